#pragma once
// Binning numbers into intervals by binary search over sorted edges.
//
// n strictly increasing edges define n - 1 intervals; interval i lies between
// edges[i] and edges[i + 1]. With `right` the intervals are (a, b], else
// [a, b). A value in no interval, a NaN and a null fall in none.
#include <cstdint>
#include <span>
#include <vector>

#include "oru/category.hpp"
#include "oru/frame/column.hpp"
#include "oru/value.hpp"

namespace oru::frame {

/// The interval of each entry of a numeric (or Boolean) column, -1 for none.
/// ValueError when fewer than two edges are given or they are not strictly
/// increasing (a NaN edge included); TypeError for a column that is not
/// numeric. Integers and integer edges are compared exactly, also beyond
/// 2^53 where a real no longer holds every integer.
[[nodiscard]] std::vector<std::int32_t> cut_codes(const Column& values, std::span<const Number> edges,
                                                  bool right = true);
[[nodiscard]] std::vector<std::int32_t> cut_codes(const Column& values, std::span<const double> edges,
                                                  bool right = true);

/// The label of each entry's interval, null for none. Texts give a String
/// column; labels of other kinds a column of their common type (as
/// Column::from_values types them, the nulls included). ValueError when the
/// number of labels is not one fewer than the number of edges.
[[nodiscard]] Column cut(const Column& values, std::span<const Number> edges, const std::vector<Value>& labels,
                         bool right = true);
[[nodiscard]] Column cut(const Column& values, std::span<const double> edges, const std::vector<Value>& labels,
                         bool right = true);

}  // namespace oru::frame
