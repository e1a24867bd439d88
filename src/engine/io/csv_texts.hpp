#pragma once
// The types of CSV columns, found from every text of a column. DuckDB
// chooses a column's type on the first rows of a file and then converts the
// others to it, rounding a fraction into an integer, dropping leading zeros
// and the time of a datetime read as a date. The reader therefore takes the
// texts as they stand and gives each column the first type of
//   Boolean, Int64, Float64, Date, Datetime, Time, String
// whose form every text of the column takes, converted exactly: one file
// reads the same whatever the order of its rows.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <memory>

#include "engine/io/frame_files_internal.hpp"
#include "oru/frame/column.hpp"
#include "oru/frame/dtype.hpp"

namespace oru::engine::io::detail {

/// What the texts of a column call for.
struct TextTyping {
  enum class Kind : std::uint8_t {
    /// A frame type every text takes the form of: `dtype`.
    Typed,
    /// Datetimes, dates or times in forms that DuckDB reads and the reader
    /// leaves to it: a zone after the time, the day or month before the
    /// year, more than nine fraction digits, an infinity marker.
    Engine,
  };
  Kind kind = Kind::Typed;
  frame::DataType dtype = frame::DataType::String();
  /// The texts as `dtype`, for Typed other than String.
  std::optional<frame::Column> column = std::nullopt;
  /// Engine: a text carries a zone (the column holds instants).
  bool zoned = false;
  /// Engine: a text carries a UTC offset that no zone has, which the
  /// reading refuses (or drops its row with ignore_errors).
  bool refused = false;
  /// Engine: a text has more than six fraction digits.
  bool nanos = false;
};

/// The type that every text of `texts` (a String column, nulls aside) calls
/// for, and the texts converted to it. A column without a text stays String.
TextTyping text_typing(const frame::Column& texts);

/// `texts` as `dtype`, one of the types text_typing gives, which every text
/// takes the form of (checked: nothing when one does not).
std::optional<frame::Column> texts_as(const frame::Column& texts, const frame::DataType& dtype);

/// What a typing reader (typing_reader) found of its column.
struct TypingOutcome {
  enum class Kind : std::uint8_t {
    /// The column holds the texts converted to the type they call for.
    Typed,
    /// Datetimes in forms the reader leaves to DuckDB (TextTyping::Kind::Engine).
    Engine,
    /// The texts call for String, but those of earlier rows were converted
    /// and not kept: the column is to be read again as texts.
    Lost,
  };
  Kind kind = Kind::Typed;
  /// Engine: a text carries a zone (the column holds instants).
  bool zoned = false;
  /// Engine: a text carries a UTC offset that no zone has (TextTyping).
  bool refused = false;
  /// Engine: a text has more than six fraction digits.
  bool nanos = false;
};

/// The reader of a column of texts (a VARCHAR result column) that converts
/// each text as it comes to the type the texts so far call for, as
/// text_typing finds it for the whole column, without keeping the texts: a
/// column of integers and then reals becomes reals exactly, a column whose
/// first text is of no type keeps its texts. `known`, a type found before,
/// is converted to and not widened (a text it does not take loses the
/// column). `outcome` receives what it found when the column is finished.
/// `texts_reader`, the usual reader of the column's texts, reads a column
/// whose first text is of no type.
/// `keep` false finds the type alone: the column it gives holds nulls of
/// that type, and a text of no type costs nothing to keep.
std::unique_ptr<ColumnReader> typing_reader(std::optional<frame::DataType> known,
                                            std::shared_ptr<TypingOutcome> outcome,
                                            std::unique_ptr<ColumnReader> texts_reader, bool keep = true);

/// A column that a dtype asks to read as an integer type or as Date, whose
/// texts the reader converts itself: DuckDB would round a fraction into an
/// integer and drop the time of a datetime read as a date.
bool converted_strictly(const frame::DataType& dtype);

/// `texts` converted to `dtype` (converted_strictly): every text that holds
/// a value the type holds exactly (an integer written with a zero fraction,
/// an exponent, leading zeros or a sign; a date without a time of day).
/// `unread` receives the rows whose texts do not, in order; they are null.
/// Nothing when a text is written in a form the reader leaves to DuckDB (a
/// date with the day or month before the year).
std::optional<frame::Column> strict_texts_as(const frame::Column& texts, const frame::DataType& dtype,
                                             std::vector<std::size_t>& unread);

}  // namespace oru::engine::io::detail
