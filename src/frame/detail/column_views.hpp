#pragma once
// A column's contents read without copying them: its reals in place, and the
// identity of its buffers, by which caches tell that a column is the one
// they were computed from.
#include <cstddef>
#include <span>
#include <vector>

#include "oru/frame/column.hpp"

namespace oru::frame::detail {

/// The identity of a column's contents: its value and validity buffers,
/// length and type. Columns are immutable and share their buffers, so the
/// same identity means the same values; a cache that keeps the column alive
/// keeps its buffers' addresses from being reused by a new column. A cast
/// may hand the same buffer on under another type (a date's day counts as
/// integers), whose values then read differently: the type is part of it.
struct ColumnIdentity {
  const void* buffer = nullptr;
  const void* validity = nullptr;
  std::size_t size = 0;
  std::size_t null_count = 0;
  DataType dtype{};

  static ColumnIdentity of(const Column& c) {
    return ColumnIdentity{.buffer = &c.buffer(),
                          .validity = c.validity().data(),
                          .size = c.size(),
                          .null_count = c.null_count(),
                          .dtype = c.dtype()};
  }
  friend bool operator==(const ColumnIdentity&, const ColumnIdentity&) = default;
};

/// Reals of a column (nulls read as NaN, as Column::to_doubles reads them):
/// a view of its own buffer when it holds reals without nulls, else `owned`,
/// filled with the converted entries.
inline std::span<const double> column_reals(const Column& column, std::vector<double>& owned) {
  if (column.dtype().id() == TypeId::Float64 && !column.has_nulls()) return column.values<double>();
  owned = column.to_doubles();
  return owned;
}

}  // namespace oru::frame::detail
