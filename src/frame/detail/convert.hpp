#pragma once
// Conversion of boxed values to a typed column, shared by Column::from_values
// and the casts out of Object columns.
#include <cstddef>
#include <functional>
#include <span>

#include "oru/frame/column.hpp"

namespace oru::frame::detail {

enum class ConvertFailure : unsigned char {
  WrongKind,   // the value's kind cannot become the type (a text for Int64)
  OutOfRange,  // the kind fits but the value does not (300 for Int8, 2.5 for Int64, 'x' for an Enum)
};

/// The values converted to `dtype`. Nulls stay null. A value that does not
/// convert is reported to `on_fail` (which may throw) and becomes null.
Column values_to_column(std::span<const Value> values, const DataType& dtype,
                        const std::function<void(std::size_t, ConvertFailure)>& on_fail);

/// Index of the Buffer alternative that holds values of `dtype`, or -1 when no
/// column can hold that type.
int physical_index(const DataType& dtype) noexcept;

}  // namespace oru::frame::detail
