#pragma once
// Row labels factorised once into dense codes: the domain, class, margin and
// primary-unit keys every weighting kernel groups by.
//
// Codes number the distinct labels 0 .. levels − 1 in ascending order of the
// labels: null first, then numbers by value (NaN after every number), then
// texts by code point, then tuples element by element.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "oru/value.hpp"

namespace oru::engine::weighting {

struct DomainLabels {
  /// One code per row.
  std::vector<std::uint32_t> codes{};
  /// The distinct labels in ascending order (a tuple for several columns).
  std::vector<Value> levels{};

  [[nodiscard]] std::size_t n_rows() const noexcept { return codes.size(); }
  [[nodiscard]] std::size_t n_groups() const noexcept { return levels.size(); }
};

/// The order of labels described above: negative, zero or positive.
[[nodiscard]] int compare_labels(const Value& a, const Value& b);

/// Labels given as values, one per row.
[[nodiscard]] DomainLabels factorize_labels(std::span<const Value> values);
/// Labels given as rows of several columns (each column one value per row):
/// each distinct row is one label, keyed by the tuple of its values.
[[nodiscard]] DomainLabels factorize_label_rows(const std::vector<std::vector<Value>>& columns);

/// The labels of several label sets taken row by row as one tuple key per
/// row; the levels are tuples of the parts' levels (ValueError on unequal lengths).
[[nodiscard]] DomainLabels combine_labels(const std::vector<const DomainLabels*>& parts);

/// Per group, the sum of `values` over its rows (codes must be < n_groups).
[[nodiscard]] std::vector<double> sum_by_code(std::span<const double> values, std::span<const std::uint32_t> codes,
                                              std::size_t n_groups);

}  // namespace oru::engine::weighting
