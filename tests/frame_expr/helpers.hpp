/*
 * Turns literal lists into columns and frames, and columns back into strings, so that a test can
 * write both its input and its expected result as plain literals, with null for a missing entry.
 */
#pragma once
// Small builders and readers shared by the expression tests.
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "oru/frame/dataframe.hpp"
#include "oru/frame/expr.hpp"

namespace oru::frame::test {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline const std::nullopt_t null = std::nullopt;

inline Column ints(const std::vector<std::optional<std::int64_t>>& v) { return Column::from_optional_int64(v); }
inline Column reals(const std::vector<std::optional<double>>& v) { return Column::from_optional_doubles(v); }
inline Column texts(const std::vector<std::optional<std::string>>& v) { return Column::from_optional_strings(v); }
inline Column cats(const std::vector<std::optional<std::string>>& v) { return Column::categorical_from_strings(v); }
inline Column flags(const std::vector<std::optional<bool>>& v) {
  std::vector<std::uint8_t> values;
  Validity valid;
  bool any_null = false;
  for (const auto& x : v) {
    // A null still takes a slot here, filled with 0, so that values and valid both keep one entry
    // per row.
    values.push_back(x.value_or(false) ? 1 : 0);
    valid.push_back(x ? 1 : 0);
    any_null = any_null || !x;
  }
  // The mask goes along only when some entry is null: {true, null} passes {1, 0}, while {true,
  // false} passes an empty Validity.
  return Column::from_bool(std::move(values), any_null ? valid : Validity{});
}

/// Each entry in its short representation, nulls as "None" (so NaN compares as "nan").
inline std::vector<std::string> show(const Column& c) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < c.size(); ++i) out.push_back(c.is_valid(i) ? c.value(i).repr() : "None");
  return out;
}

inline DataFrame frame(std::vector<std::pair<std::string, Column>> cols) {
  std::vector<Series> s;
  // cols is this function's own copy and the binding refers into it, so each column can be moved
  // out.
  for (auto& [name, c] : cols) s.emplace_back(name, std::move(c));
  return DataFrame(std::move(s));
}

}  // namespace oru::frame::test
