#pragma once
// The table module's label keys and display pieces: numeric-aware label
// ordering, the display headers and rows, and the cross-tab cell text.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "oru/categorical/table.hpp"

namespace oru::tables {

/// A numeric-aware sort key: numbers (0) by value, then interval labels (1)
/// by lower and upper bound, then other texts (2) by code point.
struct NumKey {
  int cls = 2;
  double first = 0.0;
  double second = 0.0;
  std::string text{};
  friend bool operator<(const NumKey& a, const NumKey& b) noexcept;
  friend bool operator==(const NumKey& a, const NumKey& b) noexcept;
};

/// A key that places labels found in a level list first, in list order,
/// and the others after them by class and first element of their NumKey.
struct LevelIndexKey {
  int group = 1;
  std::size_t position = 0;
  int cls = 0;
  double first = 0.0;
  std::string text{};
  friend bool operator<(const LevelIndexKey& a, const LevelIndexKey& b) noexcept;
};

/// The text form with surrounding white space removed.
[[nodiscard]] std::string _norm_label(std::string_view x);
/// (lower, upper) of an interval label such as "(0, 10]", or unset.
[[nodiscard]] std::optional<std::pair<double, double>> _interval_key_str(std::string_view s);
/// A label read as a finite number (any real-number text, exponents and
/// digit underscores included) gives (0, value); an interval (1, lo, hi);
/// anything else (2, s).
[[nodiscard]] NumKey _numkey(std::string_view s);
/// True for no levels, or levels whose keys never decrease.
[[nodiscard]] bool _is_levels_numerically_sorted(const std::vector<std::string>& levels);
[[nodiscard]] LevelIndexKey _level_index_key(std::string_view v, const std::vector<std::string>* levels);
/// The display text of a table type ("One-Way", "Two-Way").
[[nodiscard]] std::string _enum_label(TableType e);

/// "Row", ["Col"], "Estimate", "Std Err", "CV", "Lower", "Upper".
[[nodiscard]] std::vector<std::string> _headers_for_display(const Table& tbl);
/// One row of texts per cell in display order, numbers with the decimals of
/// `dec_map` (a key it lacks, or no map, takes `default_dec`).
[[nodiscard]] std::vector<std::vector<std::string>> _rows_for_display(const Table& tbl,
                                                                      const std::optional<DecimalsMap>& dec_map = {},
                                                                      int default_dec = 5);

/// The cell formatter of the cross-tab view: unset gives "NA", a number
/// `precision` fixed decimals.
[[nodiscard]] std::string _fmt_cell(const Value& v, int precision);

}  // namespace oru::tables
