#pragma once
// Grouping helpers of the sample: the group of each row of a key column and
// the number of distinct units per group, reading the codes of a Categorical
// key directly instead of factorising it again.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "oru/frame/column.hpp"

namespace oru::detail {

/// The groups of one key column: a group id per row, and the text of each group.
class RowGroups {
 public:
  explicit RowGroups(const frame::Column& key);
  RowGroups(const RowGroups&) = delete;
  RowGroups& operator=(const RowGroups&) = delete;

  /// The group of each row (below count()).
  [[nodiscard]] std::span<const std::uint32_t> ids() const noexcept { return ids_; }
  [[nodiscard]] std::size_t count() const noexcept { return count_; }
  /// The plain text of group k's key value.
  [[nodiscard]] std::string key(std::size_t k) const;
  /// The number of rows of each group (a group may have none).
  [[nodiscard]] std::vector<std::uint32_t> rows_per_group() const;
  /// The number of distinct values of `inner` within each group.
  [[nodiscard]] std::vector<std::uint32_t> distinct_per_group(const frame::Column& inner) const;

 private:
  const frame::Column* column_;
  std::span<const std::uint32_t> ids_;
  std::size_t count_ = 0;
  std::vector<std::uint32_t> owned_;
  std::vector<std::size_t> first_row_;
  const std::vector<std::string>* dict_ = nullptr;
};

/// Whether the column is the numbering 0, 1, …, n − 1 (UInt32, no nulls).
[[nodiscard]] bool is_plain_row_numbering(const frame::Column& c);

}  // namespace oru::detail
