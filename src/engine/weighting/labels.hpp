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
#include <variant>
#include <vector>

#include "frame/detail/keys.hpp"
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

/// Row codes held in 1, 2 or 4 bytes each.
using CodeSpan =
    std::variant<std::span<const std::uint8_t>, std::span<const std::uint16_t>, std::span<const std::uint32_t>>;

/// Labels as DomainLabels holds them, each code in the fewest bytes that
/// hold them all: the labels of few levels over many rows take a quarter of
/// the memory of 4-byte codes, or less, and a pass over them reads as much
/// less.
struct CompactLabels {
  frame::detail::CompactCodeVector codes{};
  std::vector<Value> levels{};

  [[nodiscard]] CodeSpan code_span() const noexcept;
};

/// The number of codes of a CodeSpan.
[[nodiscard]] std::size_t code_count(const CodeSpan& codes) noexcept;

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
[[nodiscard]] std::vector<double> sum_by_code(std::span<const double> values, CodeSpan codes, std::size_t n_groups);

}  // namespace oru::engine::weighting
