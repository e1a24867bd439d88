#pragma once
// Helpers shared by the weighting tests.
#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/sample_internals.hpp"
#include "oru/core/sample.hpp"
#include "oru/frame/dataframe.hpp"
#include "support/messages.hpp"

namespace oru_weighting_test {

/// A table from a JSON object of column arrays.
inline oru::frame::DataFrame table(std::string_view json) { return oru::frame::DataFrame::from_json(json); }

/// A column of the sample's data as reals.
inline std::vector<double> col(const oru::Sample& s, const std::string& name) {
  return oru::detail::internals(s)._data().to_doubles(name);
}

inline void expect_near_all(const std::vector<double>& got, const std::vector<double>& want, double tol = 1e-12) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << "at " << i;
}

/// The message of the exception `f` throws, or "<no error>".
template <class F>
std::string error_text(F&& f) {
  return oru_test::message_of(std::forward<F>(f), "<no error>");
}

}  // namespace oru_weighting_test
