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
#include <mutex>

// The conversion of the columns that dtypes name (converted_strictly,
// strict_texts_as) reads texts in the forms below.
#include "engine/io/csv_dtypes.hpp"
#include "engine/io/frame_files_internal.hpp"
#include "oru/frame/column.hpp"
#include "oru/frame/dtype.hpp"

namespace oru::engine::io::detail {

// ---- the forms of texts ----

// Inline: called once or more for every text of a file.
inline bool ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }
inline bool ascii_letter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
/// `s` without the blanks (spaces and tabs) at its ends.
inline std::string_view trimmed(std::string_view s) noexcept {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}
/// Whether `s` equals `lower` (ASCII lower case) without regard to case.
inline bool equals_folded(std::string_view s, std::string_view lower) noexcept {
  if (s.size() != lower.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
    if (c != lower[i]) return false;
  }
  return true;
}

/// A real as written (blanks aside): an optional minus, then 0 or digits
/// that do not start with 0, or none before a point; an optional fraction
/// and exponent; or NaN, inf or infinity (with an optional minus) in any
/// case. Values beyond the range of a double are infinite or zero, as
/// DuckDB reads them.
bool real_of(std::string_view s, double& out) noexcept;

/// The digits of `s` from `pos`, at least `min` and at most `max` of them,
/// not followed by another digit; `pos` is left after those read.
inline bool digits_at(std::string_view s, std::size_t& pos, std::size_t min, std::size_t max,
                      std::int64_t& out) noexcept {
  std::size_t n = 0;
  std::int64_t v = 0;
  while (pos < s.size() && n < max && ascii_digit(s[pos])) {
    v = v * 10 + (s[pos] - '0');
    ++pos;
    ++n;
  }
  out = v;
  return n >= min && !(pos < s.size() && ascii_digit(s[pos]));
}

/// What a text is as a date, a datetime or a time of day.
enum class Temporal : std::uint8_t {
  No,
  Date,      // a date in ISO order (year, month, day)
  Datetime,  // an ISO date and a time of day, without a zone
  Time,      // a time of day
  OffsetDatetime,  // an ISO datetime with a UTC offset, "Z" or " UTC" (offset_seconds)
  // Forms left to DuckDB: read as it reads them, or refused as it refuses them.
  EngineDate,      // a date with the day or month first
  EngineDatetime,  // a datetime with the day or month first, or digits past the ninth
  ZonedDatetime,   // a datetime with a zone name
  ImpossibleOffset,  // a datetime with a UTC offset that no zone has, which its reading refuses
  EngineTime,      // a time of day with digits past the ninth
  Infinite,        // an infinity marker: no date, though DuckDB reads it as one
};

struct TemporalValue {
  std::int64_t days = 0;
  std::int64_t nanos = 0;  // of the day
  int fraction_digits = 0;
  /// OffsetDatetime: the seconds east of UTC of its offset.
  std::int64_t offset_seconds = 0;
};

/// The UTC offset in seconds that `rest` (what follows a time of day)
/// spells: after an optional blank, "Z", "UTC", or a sign and hours with
/// optional minutes and seconds ("+01", "+0130", "-05:30", "+01:00:30").
/// Nothing when `rest` is no such offset, or one that no zone has (hours
/// past 23, minutes or seconds past 59).
std::optional<std::int64_t> utc_offset(std::string_view rest) noexcept;

/// A time of day "H:MM[:SS[.f…]]" from `pos`, leaving `pos` after it.
/// Returns false when `s` holds none there; `fraction_digits` may pass 9
/// (`nanos` holds the first nine).
bool clock_at(std::string_view s, std::size_t& pos, TemporalValue& v) noexcept;

/// The form of `s` (blanks aside) as a date, a datetime or a time of day,
/// and its value: the days of its date (ISO order), the nanoseconds of its
/// time of day.
Temporal temporal_of(std::string_view s, TemporalValue& v) noexcept;

/// The text of a VARCHAR vector entry.
inline std::string_view duckdb_text(const duckdb_string_t& s) noexcept {
  const std::uint32_t len = s.value.inlined.length;
  return len <= 12 ? std::string_view(s.value.inlined.inlined, len) : std::string_view(s.value.pointer.ptr, len);
}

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
  /// Typed as Float64: every text is a finite real within a double's range
  /// (no NaN, infinity, overflow or underflow), which DuckDB's conversion
  /// reads as the reader does.
  bool plain_reals = true;
  /// Typed: no text has a blank at either end.
  bool unpadded = true;
};

/// Where a column stands on the ladder of text_typing while its texts are
/// read: no text yet, texts (String), flags, whole numbers, reals, dates,
/// datetimes or times, the forms left to DuckDB, or lost (String, the
/// texts of earlier rows converted and not kept).
enum class TextRung : std::uint8_t { None, Texts, Flags, Ints, Reals, Temporal, Engine, Lost };

/// The rung of a column whose first text is `text`.
TextRung first_rung(std::string_view text) noexcept;
/// The rung of a column of type `known`, found before.
TextRung known_rung(const frame::DataType& known) noexcept;

/// The kinds of date and time texts of a column, and what its datetimes carry.
struct TemporalKinds {
  bool dates = false;
  bool datetimes = false;
  bool times = false;
  /// A datetime carried a zone name (TypingOutcome::zoned).
  bool zoned = false;
  /// A datetime carried an offset that no zone has (TypingOutcome::refused).
  bool refused = false;
  /// Notes a text of form `kind`: false when the column cannot be one of
  /// dates, datetimes or times (a text that is none, or a second kind).
  bool note(Temporal kind) noexcept;
  void join(const TemporalKinds& other) noexcept;
  [[nodiscard]] int count() const noexcept {
    return static_cast<int>(dates) + static_cast<int>(datetimes) + static_cast<int>(times);
  }
};

/// The type that the texts of a column call for, found one text at a time
/// without keeping any: the ladder of text_typing, told by what it has seen.
/// Two finders that saw two parts of a column join into the finder of the
/// whole, whatever the order of the rows, so that the parts may be seen on
/// several threads. A plain value (trivially copyable), so that DuckDB can
/// hold it as an aggregate's state.
class TypeFinder {
 public:
  TypeFinder() noexcept = default;
  /// A finder of the texts of a column of type `known`, found before: it is
  /// not widened (a text it does not take makes the column String).
  explicit TypeFinder(const std::optional<frame::DataType>& known) noexcept;
  void see(std::string_view text) noexcept;
  /// Sees the texts of rows [0, n) of a VARCHAR vector, nulls skipped.
  void see(duckdb_vector texts, std::size_t n) noexcept;
  void join(const TypeFinder& other) noexcept;
  /// The type found (String for a column without a text, unless `known`,
  /// which must be the one the finder was made with), and what else was
  /// found into `outcome`.
  [[nodiscard]] frame::DataType found(const std::optional<frame::DataType>& known, TypingOutcome& outcome) const;
  /// The finder as 64 bits, and back.
  [[nodiscard]] std::uint64_t bits() const noexcept;
  [[nodiscard]] static TypeFinder from_bits(std::uint64_t bits) noexcept;

 private:
  using Mode = TextRung;  // never Lost: a text of no type makes the column Texts

  Mode mode_ = Mode::None;
  /// A type found before: a column of integers does not become reals.
  bool fixed_ = false;
  /// A whole number that no double holds.
  bool inexact_ints_ = false;
  bool plain_reals_ = true;
  bool unpadded_ = true;
  TemporalKinds kinds_;
  /// A datetime carried a UTC offset: the column holds instants in UTC.
  bool offsets_ = false;
  /// Every datetime is within the years nanoseconds reach.
  bool within_nanos_ = true;
  std::uint8_t digits_ = 0;
};

/// The aggregate function "oru_text_type" (VARCHAR to UBIGINT): the
/// TypeFinder of a column's texts, as its bits. Nulls are skipped.
const duck::AggregateFunction& text_type_aggregate();

/// The types of the texts of some columns, found by a statement as it reads
/// them (texts_seen_function): a TypeFinder a column, the finders of DuckDB's
/// threads joined. The function finds it by its key while it lives.
class SeenTexts {
 public:
  explicit SeenTexts(std::size_t columns);
  ~SeenTexts();
  SeenTexts(const SeenTexts&) = delete;
  SeenTexts& operator=(const SeenTexts&) = delete;

  [[nodiscard]] std::uint64_t key() const noexcept { return key_; }
  /// The finder of the `column`th texts given to the function.
  [[nodiscard]] TypeFinder finder(std::size_t column) const;
  /// Adds what `seen` saw of the `column`th texts.
  void join(std::size_t column, const TypeFinder& seen);
  [[nodiscard]] std::size_t columns() const noexcept { return finders_.size(); }

 private:
  std::uint64_t key_;
  mutable std::mutex mutex_;
  std::vector<TypeFinder> finders_;
};

/// The scalar function "oru_seen_texts"(UBIGINT key, BOOLEAN keep,
/// VARCHAR...) to BOOLEAN: `keep`, once every text of the row (nulls
/// skipped) was told to the finders of the SeenTexts of `key`, in order.
/// DuckDB calls it for every row it reads, so that a statement filtering
/// them still types them all. A key that no SeenTexts has fails the
/// statement.
const duck::ScalarFunction& texts_seen_function();

/// The scalar function "oru_zoned_text" (VARCHAR to VARCHAR): a datetime
/// with a zone (Temporal::OffsetDatetime or ZonedDatetime) in a form that
/// DuckDB's conversion to TIMESTAMP WITH TIME ZONE reads as the reader reads
/// the text: its seconds written out ("10:00 CET" as "10:00:00 CET"), and a
/// UTC offset spelled "+HH:MM:SS" (DuckDB reads no blank before an offset,
/// nor "+HHMM:SS" or "UTC" right after the time). Any other text as it
/// stands.
const duck::ScalarFunction& zoned_text_function();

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

}  // namespace oru::engine::io::detail
