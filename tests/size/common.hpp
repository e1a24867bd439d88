#pragma once
// Shared by the sample-size and power tests: the reference numbers computed
// offline with R (tests/data/size/make_reference.R), and error checks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "oru/category.hpp"
#include "oru/exceptions.hpp"

namespace size_test {

/// Reference values by case name.
inline const std::map<std::string, double>& reference() {
  static const std::map<std::string, double> table = [] {
    std::map<std::string, double> out;
    std::ifstream in(std::string(ORU_TEST_DATA_DIR) + "/size/reference.csv");
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const auto comma = line.find(',');
      if (comma == std::string::npos) continue;
      out.emplace(line.substr(0, comma), std::stod(line.substr(comma + 1)));
    }
    return out;
  }();
  return table;
}

inline double ref(const std::string& name) {
  const auto& t = reference();
  const auto it = t.find(name);
  if (it == t.end()) {
    ADD_FAILURE() << "no reference value " << name;
    return 0.0;
  }
  return it->second;
}

/// Runs `f`, expecting exception type E with exactly `message`.
template <class E, class F>
void expect_error(F&& f, const std::string& message) {
  try {
    f();
    ADD_FAILURE() << "expected an error: " << message;
  } catch (const E& e) {
    EXPECT_EQ(std::string(e.what()), message);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "wrong error kind: " << e.what() << " (expected: " << message << ")";
  }
}

}  // namespace size_test
