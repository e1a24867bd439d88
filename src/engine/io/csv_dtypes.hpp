#pragma once
// The texts of CSV columns that dtypes name, converted to those types. The
// reader takes every field as a text and converts it itself, so that a value
// is read exactly as written or not at all: DuckDB would round a fraction
// into an integer, drop the time (or whatever follows the date) of a text
// read as a date, drop fraction digits finer than a datetime's unit or
// round them up into the next second, drop a UTC offset, and read a real
// beyond the range of Float32 as infinite.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/io/frame_files_internal.hpp"
#include "oru/frame/column.hpp"
#include "oru/frame/dtype.hpp"

namespace oru::engine::io::detail {

/// Whether the reader converts the texts of a column that a dtype asks to
/// read as `dtype` itself (strict_text): Boolean, the integer types,
/// Float32, Float64, String, Categorical, Enum, Date, Datetime (any unit,
/// naive or zoned) and Time.
bool converted_strictly(const frame::DataType& dtype);

/// A text read as a type.
struct StrictText {
  enum class Kind : std::uint8_t {
    /// The text holds `value`.
    Value,
    /// The type holds no value that the text is exactly: the row does not
    /// read (a fraction under an integer type, a time of day under Date, a
    /// fraction finer than a datetime's unit, a real beyond Float32 ...).
    Unread,
    /// A form that only DuckDB reads: a date or datetime with the day or
    /// month before the year (DuckDB finds the order for the whole file), a
    /// datetime with a zone name ("Europe/Paris", "CET").
    Engine,
  };
  /// The value as the column stores it: bool (Boolean), the integer type
  /// itself (Int8 ... UInt64), float (Float32), double (Float64), the text
  /// (String and Categorical: a view of the text given), the position among
  /// the categories as std::uint32_t (Enum), days since 1970-01-01 as
  /// std::int32_t (Date), units since 1970-01-01T00:00 UTC as std::int64_t
  /// (Datetime of any zone), nanoseconds since midnight as std::int64_t (Time).
  using Value = std::variant<std::monostate, bool, std::int8_t, std::int16_t, std::int32_t, std::int64_t,
                             std::uint8_t, std::uint16_t, std::uint32_t, std::uint64_t, float, double,
                             std::string_view>;
  Kind kind = Kind::Unread;
  Value value{};

  friend bool operator==(const StrictText&, const StrictText&) = default;
};

/// `text`, a field of a CSV file (not a null), read as `dtype` (one that
/// converted_strictly takes; TypeError for another):
///   - Boolean: true, t, yes, y, 1 and false, f, no, n, 0, in any case and
///     without blanks, as DuckDB's conversion of a text to BOOLEAN takes them.
///   - Integer types: an integer in any form DuckDB reads one in, if the type
///     holds it: blanks around it, a sign, leading zeros, a fraction of
///     zeros, an exponent ("1.0", "1e3", "007", "+5", " -2 ", "100e-2").
///   - Float32, Float64: a real (blanks around it, a sign, leading zeros, a
///     fraction, an exponent) as the nearest value of the type; inf,
///     infinity and nan in any case with an optional sign. A real beyond the
///     range of Float32 does not read as one; one beyond the range of a
///     double reads as Float64 as a column without a dtype reads it,
///     infinite, and one too small as zero.
///   - String, Categorical: the text as it stands.
///   - Enum: the text, if it is one of the categories.
///   - Date: a date in ISO order (year, month, day) and nothing else; also
///     as DuckDB writes a year past 9999 or before 1 ("5881580-07-10",
///     "0769-02-04 (BC)"), so that what the writer writes reads back.
///   - Datetime: such a date, then 'T' or a blank and a time of day with an
///     optional fraction of a second, and an optional UTC offset (+HH,
///     +HHMM, +HH:MM, +HH:MM:SS), "Z" or "UTC", after a blank or not: the
///     instant in UTC, for a naive dtype too; without a zone, the time in
///     UTC. A date alone is midnight. Fraction digits finer than the unit
///     must be 0, and the instant within the range of the unit (all of it,
///     in nanoseconds).
///   - Time: a time of day, with fraction digits past the ninth all 0;
///     24:00:00 is the end of the day.
/// Infinity markers are neither dates nor times.
StrictText strict_text(std::string_view text, const frame::DataType& dtype);

/// What a strict reader found of its rows, which are numbered from 0 over
/// every row appended.
struct StrictRows {
  /// The rows whose texts do not read (StrictText::Kind::Unread), in order:
  /// they are null in the column.
  std::vector<std::size_t> unread;
  /// The text of the first of them.
  std::string first_text;
  /// A text in a form only DuckDB reads (StrictText::Kind::Engine) was met:
  /// the column is to be read another way, and the reader's column (of
  /// nulls, from that row on it converts no more) is not it.
  bool engine = false;
};

/// The reader of a VARCHAR result column that converts its texts to `dtype`
/// as strict_text does, row by row as chunks come, keeping no texts but
/// those of a String column. `rows` (not null) receives the rows that do
/// not read. TypeError for a dtype that converted_strictly refuses.
std::unique_ptr<ColumnReader> strict_reader(const frame::DataType& dtype, std::shared_ptr<StrictRows> rows);

/// `texts` (a String column) converted to `dtype` (converted_strictly) as
/// strict_reader converts them. `unread` receives the rows whose texts do
/// not read, in order; they are null. Nothing when a text is in a form only
/// DuckDB reads.
std::optional<frame::Column> strict_texts_as(const frame::Column& texts, const frame::DataType& dtype,
                                             std::vector<std::size_t>& unread);

/// The SQL function that converts a VARCHAR column to `dtype` as
/// strict_text does, inside DuckDB's statement (on its threads, so that
/// the result holds the values rather than their texts); nothing for the
/// dtypes it does not serve (those but Boolean, the integer types, Float32
/// and Float64). A text the dtype does not hold fails the statement with a
/// message holding kExactRefusal; a null stays null. The functions are
/// known to the shared databases once add_exact_sql_functions has run.
std::optional<std::string> exact_sql_function(const frame::DataType& dtype);
/// Makes the functions of exact_sql_function known to the shared databases.
void add_exact_sql_functions();

/// What the failure of a statement holds when a function of
/// exact_sql_function met a text its dtype does not hold.
inline constexpr std::string_view kExactRefusal = "oru: a text its dtype does not hold";

}  // namespace oru::engine::io::detail
