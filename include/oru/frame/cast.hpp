#pragma once
// Type conversion of columns.
//
// Nulls stay null through every cast, and casting to the column's own type
// returns the same column (shared buffers). A value that does not convert makes
// a strict cast fail with ValueError ("conversion from `Float64` to `Int32`
// failed in column 'x' for 2 out of 5 values: [2.5, 1e+20]", the first few
// offending values listed) and becomes null in a non-strict cast.
//
// Rules:
// - Numbers and flags convert to every number type and to Boolean (non-zero is
//   true; NaN does not convert). An integer must fit the target's range; a real
//   becomes an integer only when it is integral and in range (2.5, NaN and
//   infinities do not convert; nothing is truncated); a finite real beyond the
//   range of Float32 does not convert to Float32.
// - Anything converts to String: integers "17", reals in the short text form of
//   a real ("1.0", "1e+16", "nan", "inf"), flags "true"/"false", dates
//   "2024-01-31", datetimes "2024-01-31 12:00:00" (fractional seconds, with the
//   unit's number of digits, only when not zero), times "12:00:00[.fffffffff]",
//   durations as the count and the unit ("1500ms"), categorical values their
//   text, objects their plain text form.
// - String to a number: the whole text must read as one (no surrounding blanks;
//   a leading "+" is allowed; reals accept "nan" and "inf"); to Boolean "true" or
//   "false" in any letter case; to Date "YYYY-MM-DD"; to Datetime the date
//   optionally followed by "T" or a blank and "HH:MM[:SS[.f]]"; to Time
//   "HH:MM[:SS[.f]]".
// - String, numbers, flags and temporal values convert to Categorical (dictionary
//   in first-occurrence order of their text forms) and to Enum (a text outside
//   the declared categories does not convert).
// - Categorical and Enum convert to each other and to String; to UInt32 they
//   give their codes; to any other number type their texts are read as numbers.
// - Date ↔ Datetime (a datetime's date is the day it falls in), Datetime and
//   Duration between units (towards a coarser unit the value is floored), and
//   temporal ↔ integer through the stored count (days for Date).
// - Null converts to anything (all null); Object to String (plain text form of
//   each value) and to any other type when its values fit (as
//   Column::from_values with a type would take them); anything to Object.
// Other pairs (a date to a time, a flag to a date, a type no column holds)
// raise TypeError.
#include <string_view>

#include "oru/frame/column.hpp"
#include "oru/frame/dtype.hpp"

namespace oru::frame {

Column cast(const Column& column, const DataType& dtype, bool strict = true);
/// The same, naming the column in the failure message.
Column cast(const Column& column, const DataType& dtype, bool strict, std::string_view column_name);

}  // namespace oru::frame
