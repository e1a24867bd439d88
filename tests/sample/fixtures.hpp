#pragma once
// Small tables and readers shared by the sample tests.
#include <string>
#include <string_view>
#include <vector>

#include "oru/core/sample.hpp"
#include "oru/frame/dataframe.hpp"

namespace oru::sample_test {

namespace fr = oru::frame;

/// A table from a JSON object of column arrays.
inline fr::DataFrame table(std::string_view json) { return fr::DataFrame::from_json(json); }

/// The entries of a column in their short representation ("None" for null).
inline std::vector<std::string> reprs(const fr::DataFrame& df, std::string_view col) {
  std::vector<std::string> out;
  const fr::Column& c = df.column(col).column();
  for (std::size_t i = 0; i < c.size(); ++i) out.push_back(c.value(i).repr());
  return out;
}

/// The entries of a column in their plain text form.
inline std::vector<std::string> texts(const fr::Column& c) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < c.size(); ++i) out.push_back(c.value(i).str());
  return out;
}

inline const std::string kStratumKey = "stratum_oru_internal_cols_concatenated";
inline const std::string kPsuKey = "psu_oru_internal_cols_concatenated";
inline const std::string kSsuKey = "ssu_oru_internal_cols_concatenated";

/// The message of the exception `fn` throws, or "no exception".
template <class E, class F>
std::string message_of(F&& fn) {
  try {
    fn();
  } catch (const E& e) {
    return e.what();
  }
  return "no exception";
}

}  // namespace oru::sample_test
