#include "engine/io/csv_dtypes.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/io/csv_texts.hpp"
#include "frame/detail/column_impl.hpp"
#include "frame/detail/temporal.hpp"
#include "oru/exceptions.hpp"

namespace oru::engine::io::detail {

using frame::Column;
using frame::DataType;
using frame::TimeUnit;
using frame::TypeId;

bool converted_strictly(const DataType& dtype) {
  switch (dtype.id()) {
    case TypeId::Boolean:
    case TypeId::Int8:
    case TypeId::Int16:
    case TypeId::Int32:
    case TypeId::Int64:
    case TypeId::UInt8:
    case TypeId::UInt16:
    case TypeId::UInt32:
    case TypeId::UInt64:
    case TypeId::Float32:
    case TypeId::Float64:
    case TypeId::String:
    case TypeId::Categorical:
    case TypeId::Enum:
    case TypeId::Date:
    case TypeId::Datetime:
    case TypeId::Time: return true;
    default: return false;
  }
}

namespace {
// A folder's sources may be compiled as one unit: the names of this file
// stay in a namespace of their own.
namespace strict_impl {

using Kind = StrictText::Kind;

constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

[[noreturn]] void refuse_dtype(const DataType& dtype) {
  throw oru::TypeError("the texts of a CSV column are not converted to " + dtype.to_string() + " by the reader");
}

// ---- flags ----

/// As DuckDB converts a text to BOOLEAN: no blanks, any case.
Kind flag_text(std::string_view s, std::uint8_t& out) noexcept {
  if (equals_folded(s, "true") || equals_folded(s, "t") || equals_folded(s, "yes") || equals_folded(s, "y") ||
      s == "1") {
    out = 1;
    return Kind::Value;
  }
  if (equals_folded(s, "false") || equals_folded(s, "f") || equals_folded(s, "no") || equals_folded(s, "n") ||
      s == "0") {
    out = 0;
    return Kind::Value;
  }
  return Kind::Unread;
}

// ---- integers ----

/// The integer a text holds exactly, in any form DuckDB reads an integer
/// in: a sign, leading zeros, a fraction of zeros, an exponent.
struct ExactInteger {
  bool negative = false;
  std::uint64_t magnitude = 0;
};

std::optional<ExactInteger> exact_integer(std::string_view s) noexcept {
  s = trimmed(s);
  std::size_t pos = 0;
  bool negative = false;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) negative = s[pos++] == '-';
  // The significant digits (from the first that is not 0) are the integer
  // `kept` followed by `zeros` zeros, `count` digits in all; `overflow` once
  // `kept` passes 64 bits.
  std::uint64_t kept = 0;
  std::int64_t zeros = 0;
  std::int64_t count = 0;
  bool overflow = false;
  std::int64_t fraction = 0;  // digits after the point
  bool any = false;
  const auto digit = [&](char c) {
    any = true;
    if (count == 0 && c == '0') return;
    ++count;
    if (c == '0') {
      ++zeros;
      return;
    }
    for (std::int64_t k = 0; k <= zeros && !overflow; ++k) overflow = __builtin_mul_overflow(kept, 10U, &kept);
    if (!overflow) overflow = __builtin_add_overflow(kept, static_cast<unsigned>(c - '0'), &kept);
    zeros = 0;
  };
  while (pos < s.size() && ascii_digit(s[pos])) digit(s[pos++]);
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    while (pos < s.size() && ascii_digit(s[pos])) {
      digit(s[pos++]);
      ++fraction;
    }
  }
  if (!any) return std::nullopt;
  std::int64_t exponent = 0;
  if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
    ++pos;
    bool exp_negative = false;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) exp_negative = s[pos++] == '-';
    const std::size_t begin = pos;
    while (pos < s.size() && ascii_digit(s[pos])) {
      if (exponent < 1'000'000) exponent = exponent * 10 + (s[pos] - '0');
      ++pos;
    }
    if (pos == begin) return std::nullopt;
    if (exp_negative) exponent = -exponent;
  }
  if (pos != s.size()) return std::nullopt;
  if (count == 0) return ExactInteger{};
  // The power of ten the significant digits stand at; zeros that a fraction
  // ends on do not make it one.
  const std::int64_t scale = exponent - fraction;
  if (scale + zeros < 0 || count + scale > 20 || overflow) return std::nullopt;
  std::uint64_t v = kept;
  for (std::int64_t k = 0; k < scale + zeros; ++k)
    if (__builtin_mul_overflow(v, 10U, &v)) return std::nullopt;
  return ExactInteger{negative, v};
}

/// `v` as a T, when T holds it.
template <class T>
std::optional<T> integer_as(const ExactInteger& v) noexcept {
  if (!v.negative || v.magnitude == 0) {
    if (v.magnitude > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(v.magnitude);
  }
  if constexpr (std::is_unsigned_v<T>) {
    return std::nullopt;
  } else {
    // The magnitude of the least value, -(min + 1) + 1, without overflow.
    const auto least = static_cast<std::uint64_t>(-(std::numeric_limits<T>::min() + 1)) + 1;
    if (v.magnitude > least) return std::nullopt;
    return static_cast<T>(-static_cast<T>(v.magnitude - 1) - 1);
  }
}

template <class T>
Kind integer_text(std::string_view s, T& out) noexcept {
  // The common form first: an optional minus and up to 18 digits, which
  // 64 bits hold whatever they are.
  if (!s.empty() && s.size() <= 19) {
    const bool negative = s[0] == '-';
    const std::size_t first = negative ? 1 : 0;
    if (first < s.size() && s.size() - first <= 18 &&
        std::all_of(s.begin() + static_cast<std::ptrdiff_t>(first), s.end(), ascii_digit)) {
      std::int64_t v = 0;
      for (std::size_t i = first; i < s.size(); ++i) v = v * 10 + (s[i] - '0');
      if (negative) v = -v;
      if constexpr (std::is_unsigned_v<T>) {
        if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max()) return Kind::Unread;
      } else {
        if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return Kind::Unread;
      }
      out = static_cast<T>(v);
      return Kind::Value;
    }
  }
  const auto exact = exact_integer(s);
  const std::optional<T> v = exact ? integer_as<T>(*exact) : std::nullopt;
  if (!v) return Kind::Unread;
  out = *v;
  return Kind::Value;
}

// ---- reals ----

/// A real as a dtype reads it: real_of's forms, also with a plus sign, with
/// leading zeros, and with a sign before nan. `body` receives the text
/// without its blanks, sign and leading zeros, `out` its value as a double
/// (infinite or zero beyond the range of a double).
bool dtype_real(std::string_view s, bool& negative, std::string_view& body, double& out) noexcept {
  s = trimmed(s);
  negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // One sign, right before the number.
  if (s.empty() || s[0] == '+' || s[0] == '-' || s[0] == ' ' || s[0] == '\t') return false;
  while (s.size() > 1 && s[0] == '0' && ascii_digit(s[1])) s.remove_prefix(1);
  body = s;
  if (!real_of(s, out)) return false;
  if (negative && !std::isnan(out)) out = -out;
  return true;
}

Kind double_text(std::string_view s, double& out) noexcept {
  bool negative = false;
  std::string_view body;
  return dtype_real(s, negative, body, out) ? Kind::Value : Kind::Unread;
}

Kind float_text(std::string_view s, float& out) noexcept {
  bool negative = false;
  std::string_view body;
  double wide = 0.0;
  if (!dtype_real(s, negative, body, wide)) return Kind::Unread;
  if (std::isnan(wide)) {
    out = std::numeric_limits<float>::quiet_NaN();
    return Kind::Value;
  }
  if (equals_folded(body, "inf") || equals_folded(body, "infinity")) {
    out = negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    return Kind::Value;
  }
  float v = 0.0F;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // Beyond the largest float: no float holds it. Below the least: zero,
    // its nearest float.
    if (!(std::fabs(wide) < 1.0)) return Kind::Unread;
    v = 0.0F;
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return Kind::Unread;
  }
  out = negative ? -v : v;
  return Kind::Value;
}

// ---- dates and times ----

/// Whether the fraction of a second written in `digits` (its last
/// `fraction_digits` characters being the fraction) holds nothing past
/// digit `kept`.
bool fraction_within(std::string_view digits, int fraction_digits, int kept) noexcept {
  if (fraction_digits <= kept) return true;
  const std::string_view past = digits.substr(digits.size() - static_cast<std::size_t>(fraction_digits - kept));
  return std::all_of(past.begin(), past.end(), [](char c) { return c == '0'; });
}

/// A date as DuckDB writes those beyond the years of four digits: a year
/// of more digits, or " (BC)" after the date ("5881580-07-10",
/// "0769-02-04 (BC)"). `pos` is left after it.
bool written_date(std::string_view t, std::size_t& pos, std::int64_t& days) noexcept {
  pos = 0;
  std::int64_t year = 0;
  std::int64_t month = 0;
  std::int64_t day = 0;
  if (!digits_at(t, pos, 4, 9, year) || pos >= t.size() || t[pos] != '-') return false;
  ++pos;
  if (!digits_at(t, pos, 1, 2, month) || pos >= t.size() || t[pos] != '-') return false;
  ++pos;
  if (!digits_at(t, pos, 1, 2, day)) return false;
  if (t.substr(pos, 5) == " (BC)") {
    // 1 BC is the year 0.
    if (year == 0) return false;
    year = 1 - year;
    pos += 5;
  }
  if (month < 1 || month > 12 || day < 1 ||
      day > frame::detail::days_in_month(year, static_cast<unsigned>(month))) {
    return false;
  }
  days = frame::detail::days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  return true;
}

Kind date_text(std::string_view s, std::int32_t& out) noexcept {
  TemporalValue v;
  switch (temporal_of(s, v)) {
    case Temporal::Date: out = static_cast<std::int32_t>(v.days); return Kind::Value;
    // DuckDB finds the order of the day, month and year for the whole file.
    case Temporal::EngineDate: return Kind::Engine;
    case Temporal::No: {
      const std::string_view t = trimmed(s);
      std::size_t pos = 0;
      std::int64_t days = 0;
      if (!written_date(t, pos, days) || pos != t.size() || days < std::numeric_limits<std::int32_t>::min() ||
          days > std::numeric_limits<std::int32_t>::max()) {
        return Kind::Unread;
      }
      out = static_cast<std::int32_t>(days);
      return Kind::Value;
    }
    // A time of day, a zone, other characters after the date, an infinity
    // marker: no date holds them.
    default: return Kind::Unread;
  }
}

/// The seconds east of UTC of what follows a time of day: nothing, " UTC"
/// in any case, or a UTC offset as a column without a dtype reads one
/// (utc_offset: "Z", "UTC", +HH, +HHMM, +HH:MM, +HH:MM:SS after an optional
/// blank; hours to 23, minutes and seconds to 59). Engine for a zone name
/// (after an optional blank).
Kind zone_offset(std::string_view rest, std::int64_t& seconds) noexcept {
  seconds = 0;
  if (rest.empty()) return Kind::Value;
  if (rest[0] == ' ' && equals_folded(rest.substr(1), "utc")) return Kind::Value;
  if (const std::optional<std::int64_t> offset = utc_offset(rest)) {
    seconds = *offset;
    return Kind::Value;
  }
  // A zone name: a letter, then letters, digits and / _ + - ("Europe/Paris",
  // "CET", "Etc/GMT+5").
  std::string_view name = rest[0] == ' ' ? rest.substr(1) : rest;
  if (name.empty() || !ascii_letter(name[0])) return Kind::Unread;
  const bool named = std::all_of(name.begin(), name.end(), [](char c) {
    return ascii_letter(c) || ascii_digit(c) || c == '/' || c == '_' || c == '+' || c == '-';
  });
  return named ? Kind::Engine : Kind::Unread;
}

/// A datetime as a count of units since 1970-01-01T00:00 UTC.
class DatetimeText {
 public:
  explicit DatetimeText(TimeUnit unit) noexcept
      : per_second_(unit == TimeUnit::Milliseconds   ? 1'000
                    : unit == TimeUnit::Microseconds ? 1'000'000
                                                     : kNanosPerSecond),
        digits_(unit == TimeUnit::Milliseconds ? 3 : unit == TimeUnit::Microseconds ? 6 : 9) {}

  Kind operator()(std::string_view s, std::int64_t& out) const noexcept {
    TemporalValue v;
    std::int64_t offset = 0;
    switch (temporal_of(s, v)) {
      case Temporal::Date: break;
      case Temporal::Datetime:
      case Temporal::EngineDatetime: {
        const std::string_view t = trimmed(s);
        // The day or month first: DuckDB finds the order for the whole file.
        if (!year_first(t)) return Kind::Engine;
        // The time of day ends the text.
        if (!fraction_within(t, v.fraction_digits, digits_)) return Kind::Unread;
        break;
      }
      case Temporal::OffsetDatetime:
      case Temporal::ZonedDatetime:
      case Temporal::ImpossibleOffset: {
        const std::string_view t = trimmed(s);
        const Kind zoned = clock_and_zone(t, t.find_first_of(" T") + 1, v, offset);
        if (zoned != Kind::Value) return zoned;
        break;
      }
      case Temporal::EngineDate: return Kind::Engine;
      case Temporal::No: {
        const std::string_view t = trimmed(s);
        std::size_t pos = 0;
        if (!written_date(t, pos, v.days)) return Kind::Unread;
        v.nanos = 0;
        if (pos == t.size()) break;
        if (t[pos] != ' ' && t[pos] != 'T') return Kind::Unread;
        const Kind zoned = clock_and_zone(t, pos + 1, v, offset);
        if (zoned != Kind::Value) return zoned;
        break;
      }
      default: return Kind::Unread;
    }
    // Whole seconds first (they cannot overflow), then the units of the
    // fraction. Before 1970 the fraction counts back from the next second:
    // the whole seconds of the least count of nanoseconds alone pass the
    // range, which that count does not.
    std::int64_t seconds = v.days * kSecondsPerDay + v.nanos / kNanosPerSecond - offset;
    std::int64_t part = v.nanos % kNanosPerSecond / (kNanosPerSecond / per_second_);
    if (seconds < 0 && part > 0) {
      ++seconds;
      part -= per_second_;
    }
    std::int64_t units = 0;
    if (__builtin_mul_overflow(seconds, per_second_, &units) || __builtin_add_overflow(units, part, &units)) {
      return Kind::Unread;
    }
    out = units;
    return Kind::Value;
  }

 private:
  /// The time of day of `t` from `pos` into `v`, and the seconds east of UTC
  /// of the zone after it.
  Kind clock_and_zone(std::string_view t, std::size_t pos, TemporalValue& v, std::int64_t& offset) const noexcept {
    TemporalValue clock;
    if (!clock_at(t, pos, clock) || !fraction_within(t.substr(0, pos), clock.fraction_digits, digits_)) {
      return Kind::Unread;
    }
    v.nanos = clock.nanos;
    return zone_offset(t.substr(pos), offset);
  }

  /// Whether the date of `t` starts with a year of four digits.
  static bool year_first(std::string_view t) noexcept {
    std::size_t pos = 0;
    std::int64_t year = 0;
    return digits_at(t, pos, 4, 4, year);
  }

  std::int64_t per_second_;
  int digits_;
};

/// "24:00", "24:00:00" or "24:00:00.0…": the end of a day, which DuckDB's
/// TIME holds.
bool end_of_day(std::string_view t) noexcept {
  if (t.substr(0, 5) != "24:00") return false;
  t.remove_prefix(5);
  if (t.empty()) return true;
  if (t.substr(0, 3) != ":00") return false;
  t.remove_prefix(3);
  if (t.empty()) return true;
  if (t.size() < 2 || t[0] != '.') return false;
  t.remove_prefix(1);
  return std::all_of(t.begin(), t.end(), [](char c) { return c == '0'; });
}

Kind time_text(std::string_view s, std::int64_t& out) noexcept {
  TemporalValue v;
  switch (temporal_of(s, v)) {
    case Temporal::Time: break;
    case Temporal::EngineTime:
      if (!fraction_within(trimmed(s), v.fraction_digits, 9)) return Kind::Unread;
      break;
    case Temporal::No:
      if (!end_of_day(trimmed(s))) return Kind::Unread;
      v.nanos = kSecondsPerDay * kNanosPerSecond;
      break;
    default: return Kind::Unread;
  }
  out = v.nanos;
  return Kind::Value;
}

// ---- the readers ----

using frame::detail::reserve_large;

/// Values of a fixed width, converted by `Conv` (Kind(std::string_view, T&)).
template <class T, class Conv>
class FixedValues {
 public:
  explicit FixedValues(Conv conv) : conv_(std::move(conv)) {}
  void reserve(std::size_t rows) { reserve_large(values_, rows); }
  void expect(const duckdb_string_t*, const std::uint64_t*, std::size_t, std::size_t) {}
  Kind push(std::string_view s) {
    T v{};
    const Kind kind = conv_(s, v);
    if (kind == Kind::Value) values_.push_back(v);
    return kind;
  }
  void push_null() { values_.push_back(T{}); }
  void release() { values_ = {}; }
  Column finish(const DataType& dtype, frame::Validity valid) {
    return Column(dtype, std::move(values_), std::move(valid));
  }

 private:
  Conv conv_;
  std::vector<T> values_;
};

template <class T, class Conv>
FixedValues<T, Conv> fixed(Conv conv) {
  return FixedValues<T, Conv>(std::move(conv));
}

/// The texts as they stand.
class TextValues {
 public:
  void reserve(std::size_t rows) {
    rows_ = rows;
    reserve_large(data_.offsets, rows + 1);
  }
  /// Room for the texts of a chunk of `n` rows, `base` rows read before.
  void expect(const duckdb_string_t* data, const std::uint64_t* bits, std::size_t n, std::size_t base) {
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < n; ++i)
      if (duck::row_valid(bits, i)) bytes += data[i].value.inlined.length;
    if (base == 0 && rows_ > n && n > 0) {
      // The first chunk's texts foretell the rest: room for all of them at once.
      const std::size_t rest = bytes / n * rows_;
      reserve_large(data_.bytes, rest + rest / 8);
    }
    if (data_.bytes.size() + bytes > data_.bytes.capacity()) {
      reserve_large(data_.bytes, std::max(2 * data_.bytes.capacity(), data_.bytes.size() + bytes));
    }
  }
  Kind push(std::string_view s) {
    data_.bytes.append(s);
    data_.offsets.push_back(data_.bytes.size());
    return Kind::Value;
  }
  void push_null() { data_.offsets.push_back(data_.bytes.size()); }
  void release() { data_ = {}; }
  Column finish(const DataType& dtype, frame::Validity valid) {
    return Column(dtype, std::move(data_), std::move(valid));
  }

 private:
  frame::StringData data_;
  std::size_t rows_ = 0;
};

/// Hash and equality that look texts up by string_view without copying.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using CodeMap = std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>>;

/// Texts as codes: a Categorical's dictionary grows in the order texts first
/// come, an Enum's is its categories (another text does not read).
class CodeValues {
 public:
  explicit CodeValues(const DataType& dtype) : fixed_(dtype.id() == TypeId::Enum) {
    if (fixed_) {
      const auto& cats = dtype.enum_categories();
      for (std::uint32_t i = 0; i < cats.size(); ++i) codes_of_.emplace(cats[i], i);
    }
  }
  void reserve(std::size_t rows) { reserve_large(codes_, rows); }
  void expect(const duckdb_string_t*, const std::uint64_t*, std::size_t, std::size_t) {}
  Kind push(std::string_view s) {
    auto it = codes_of_.find(s);
    if (it == codes_of_.end()) {
      if (fixed_) return Kind::Unread;
      it = codes_of_.emplace(std::string(s), static_cast<std::uint32_t>(dictionary_.size())).first;
      dictionary_.emplace_back(s);
    }
    codes_.push_back(it->second);
    return Kind::Value;
  }
  void push_null() { codes_.push_back(0); }
  void release() {
    codes_ = {};
    codes_of_ = {};
    dictionary_ = {};
  }
  Column finish(const DataType& dtype, frame::Validity valid) {
    auto dict = fixed_ ? dtype.enum_categories_ptr()
                       : std::make_shared<const std::vector<std::string>>(std::move(dictionary_));
    return Column::from_codes(dtype, std::move(codes_), std::move(dict), std::move(valid));
  }

 private:
  bool fixed_;
  CodeMap codes_of_;
  std::vector<std::string> dictionary_;
  std::vector<std::uint32_t> codes_;
};

/// A strict reader, which strict_texts_as also feeds with the texts of a
/// String column.
class StrictColumn : public ColumnReader {
 public:
  virtual void feed(const Column& texts) = 0;
};

template <class Values>
class StrictReader final : public StrictColumn {
 public:
  StrictReader(DataType dtype, std::shared_ptr<StrictRows> rows, Values values)
      : dtype_(std::move(dtype)), rows_(std::move(rows)), values_(std::move(values)) {}
  [[nodiscard]] const DataType& dtype() const noexcept override { return dtype_; }
  void reserve(std::size_t rows) override {
    reserve_ = rows;
    if (rows_->engine) return;
    values_.reserve(rows);
    if (!valid_.empty()) reserve_large(valid_, rows);
  }
  void append(duckdb_vector v, std::size_t n) override {
    if (rows_->engine) {
      count_ += n;
      return;
    }
    const auto* data = static_cast<const duckdb_string_t*>(duckdb_vector_get_data(v));
    const std::uint64_t* bits = duckdb_vector_get_validity(v);
    values_.expect(data, bits, n, count_);
    const std::size_t end = count_ + n;
    for (std::size_t i = 0; i < n; ++i) {
      if (duck::row_valid(bits, i) ? !add(duckdb_text(data[i])) : !add_null()) {
        count_ = end;
        return;
      }
    }
  }
  void feed(const Column& texts) override {
    const frame::StringData& data = texts.strings();
    const std::span<const std::uint8_t> valid = texts.validity();
    const std::string_view bytes(data.bytes);
    for (std::size_t i = 0; i < data.size(); ++i) {
      const bool ok = !valid.empty() && valid[i] == 0
                          ? add_null()
                          : add(bytes.substr(data.offsets[i], data.offsets[i + 1] - data.offsets[i]));
      if (!ok) {
        count_ += data.size() - i;
        return;
      }
    }
  }
  Column finish() override {
    if (rows_->engine) return Column::nulls(count_, dtype_);
    return values_.finish(dtype_, std::move(valid_));
  }

 private:
  /// One row's text; false once the column is DuckDB's to read (the row is
  /// not counted).
  bool add(std::string_view s) {
    switch (values_.push(s)) {
      case Kind::Value:
        if (!valid_.empty()) valid_.push_back(1);
        break;
      case Kind::Unread:
        if (rows_->unread.empty()) rows_->first_text.assign(s);
        rows_->unread.push_back(count_);
        values_.push_null();
        mark_null();
        break;
      case Kind::Engine:
        rows_->engine = true;
        values_.release();
        valid_ = {};
        return false;
    }
    ++count_;
    return true;
  }
  bool add_null() {
    values_.push_null();
    mark_null();
    ++count_;
    return true;
  }
  /// The validity of the rows so far, every one valid until the first null.
  void mark_null() {
    if (valid_.empty()) {
      reserve_large(valid_, std::max(reserve_, count_ + 1));
      valid_.assign(count_, 1);
    }
    valid_.push_back(0);
  }

  DataType dtype_;
  std::shared_ptr<StrictRows> rows_;
  Values values_;
  frame::Validity valid_;
  std::size_t count_ = 0;
  std::size_t reserve_ = 0;
};

template <class Values>
std::unique_ptr<StrictColumn> reader_of(const DataType& dtype, std::shared_ptr<StrictRows> rows, Values values) {
  return std::make_unique<StrictReader<Values>>(dtype, std::move(rows), std::move(values));
}

std::unique_ptr<StrictColumn> make_strict(const DataType& dtype, std::shared_ptr<StrictRows> rows) {
  if (!rows) rows = std::make_shared<StrictRows>();
  switch (dtype.id()) {
    case TypeId::Boolean: return reader_of(dtype, std::move(rows), fixed<std::uint8_t>(&flag_text));
    case TypeId::Int8: return reader_of(dtype, std::move(rows), fixed<std::int8_t>(&integer_text<std::int8_t>));
    case TypeId::Int16: return reader_of(dtype, std::move(rows), fixed<std::int16_t>(&integer_text<std::int16_t>));
    case TypeId::Int32: return reader_of(dtype, std::move(rows), fixed<std::int32_t>(&integer_text<std::int32_t>));
    case TypeId::Int64: return reader_of(dtype, std::move(rows), fixed<std::int64_t>(&integer_text<std::int64_t>));
    case TypeId::UInt8: return reader_of(dtype, std::move(rows), fixed<std::uint8_t>(&integer_text<std::uint8_t>));
    case TypeId::UInt16:
      return reader_of(dtype, std::move(rows), fixed<std::uint16_t>(&integer_text<std::uint16_t>));
    case TypeId::UInt32:
      return reader_of(dtype, std::move(rows), fixed<std::uint32_t>(&integer_text<std::uint32_t>));
    case TypeId::UInt64:
      return reader_of(dtype, std::move(rows), fixed<std::uint64_t>(&integer_text<std::uint64_t>));
    case TypeId::Float32: return reader_of(dtype, std::move(rows), fixed<float>(&float_text));
    case TypeId::Float64: return reader_of(dtype, std::move(rows), fixed<double>(&double_text));
    case TypeId::String: return reader_of(dtype, std::move(rows), TextValues{});
    case TypeId::Categorical:
    case TypeId::Enum: return reader_of(dtype, std::move(rows), CodeValues(dtype));
    case TypeId::Date: return reader_of(dtype, std::move(rows), fixed<std::int32_t>(&date_text));
    case TypeId::Datetime:
      return reader_of(dtype, std::move(rows), fixed<std::int64_t>(DatetimeText(dtype.time_unit())));
    case TypeId::Time: return reader_of(dtype, std::move(rows), fixed<std::int64_t>(&time_text));
    default: refuse_dtype(dtype);
  }
}

/// `conv` of `s`, its value as a T.
template <class T, class Conv>
StrictText text_as(std::string_view s, Conv conv) {
  T v{};
  const Kind kind = conv(s, v);
  if (kind != Kind::Value) return {kind, {}};
  return {kind, StrictText::Value(std::in_place_type<T>, v)};
}

}  // namespace strict_impl
}  // namespace

StrictText strict_text(std::string_view text, const DataType& dtype) {
  using namespace strict_impl;
  switch (dtype.id()) {
    case TypeId::Boolean: {
      std::uint8_t flag = 0;
      const Kind kind = flag_text(text, flag);
      if (kind != Kind::Value) return {kind, {}};
      return {kind, StrictText::Value(flag != 0)};
    }
    case TypeId::Int8: return text_as<std::int8_t>(text, &integer_text<std::int8_t>);
    case TypeId::Int16: return text_as<std::int16_t>(text, &integer_text<std::int16_t>);
    case TypeId::Int32: return text_as<std::int32_t>(text, &integer_text<std::int32_t>);
    case TypeId::Int64: return text_as<std::int64_t>(text, &integer_text<std::int64_t>);
    case TypeId::UInt8: return text_as<std::uint8_t>(text, &integer_text<std::uint8_t>);
    case TypeId::UInt16: return text_as<std::uint16_t>(text, &integer_text<std::uint16_t>);
    case TypeId::UInt32: return text_as<std::uint32_t>(text, &integer_text<std::uint32_t>);
    case TypeId::UInt64: return text_as<std::uint64_t>(text, &integer_text<std::uint64_t>);
    case TypeId::Float32: return text_as<float>(text, &float_text);
    case TypeId::Float64: return text_as<double>(text, &double_text);
    case TypeId::String:
    case TypeId::Categorical: return {Kind::Value, StrictText::Value(text)};
    case TypeId::Enum: {
      const auto& cats = dtype.enum_categories();
      const auto it = std::find(cats.begin(), cats.end(), text);
      if (it == cats.end()) return {Kind::Unread, {}};
      return {Kind::Value, StrictText::Value(static_cast<std::uint32_t>(it - cats.begin()))};
    }
    case TypeId::Date: return text_as<std::int32_t>(text, &date_text);
    case TypeId::Datetime: return text_as<std::int64_t>(text, DatetimeText(dtype.time_unit()));
    case TypeId::Time: return text_as<std::int64_t>(text, &time_text);
    default: refuse_dtype(dtype);
  }
}

namespace {

/// The scalar function of exact_sql_function converting to T by `conv`.
/// DuckDB stores a BOOLEAN in a byte, as bool.
template <class T, class Stored, StrictText::Kind (*conv)(std::string_view, T&)>
void exact_function(duckdb_function_info info, duckdb_data_chunk input, duckdb_vector output) {
  const std::size_t n = duckdb_data_chunk_get_size(input);
  duckdb_vector texts = duckdb_data_chunk_get_vector(input, 0);
  const auto* data = static_cast<const duckdb_string_t*>(duckdb_vector_get_data(texts));
  const std::uint64_t* bits = duckdb_vector_get_validity(texts);
  auto* out = static_cast<Stored*>(duckdb_vector_get_data(output));
  std::uint64_t* out_bits = nullptr;
  for (std::size_t i = 0; i < n; ++i) {
    if (!duck::row_valid(bits, i)) {
      duck::set_row_null(output, out_bits, i);
      continue;
    }
    T v{};
    if (conv(duckdb_text(data[i]), v) != StrictText::Kind::Value) {
      duckdb_scalar_function_set_error(info, std::string(kExactRefusal).c_str());
      return;
    }
    out[i] = static_cast<Stored>(v);
  }
}

template <class T>
duck::ScalarFunction exact_of(const char* name, duckdb_type result) {
  return {name, DUCKDB_TYPE_VARCHAR, result, &exact_function<T, T, &strict_impl::integer_text<T>>};
}

/// The functions of exact_sql_function, by the dtypes they convert to.
const std::vector<std::pair<TypeId, duck::ScalarFunction>>& exact_functions() {
  using namespace strict_impl;
  static const std::vector<std::pair<TypeId, duck::ScalarFunction>> functions = {
      {TypeId::Boolean,
       {"oru_exact_boolean", DUCKDB_TYPE_VARCHAR, DUCKDB_TYPE_BOOLEAN,
        &exact_function<std::uint8_t, bool, &flag_text>}},
      {TypeId::Int8, exact_of<std::int8_t>("oru_exact_int8", DUCKDB_TYPE_TINYINT)},
      {TypeId::Int16, exact_of<std::int16_t>("oru_exact_int16", DUCKDB_TYPE_SMALLINT)},
      {TypeId::Int32, exact_of<std::int32_t>("oru_exact_int32", DUCKDB_TYPE_INTEGER)},
      {TypeId::Int64, exact_of<std::int64_t>("oru_exact_int64", DUCKDB_TYPE_BIGINT)},
      {TypeId::UInt8, exact_of<std::uint8_t>("oru_exact_uint8", DUCKDB_TYPE_UTINYINT)},
      {TypeId::UInt16, exact_of<std::uint16_t>("oru_exact_uint16", DUCKDB_TYPE_USMALLINT)},
      {TypeId::UInt32, exact_of<std::uint32_t>("oru_exact_uint32", DUCKDB_TYPE_UINTEGER)},
      {TypeId::UInt64, exact_of<std::uint64_t>("oru_exact_uint64", DUCKDB_TYPE_UBIGINT)},
      {TypeId::Float32,
       {"oru_exact_float", DUCKDB_TYPE_VARCHAR, DUCKDB_TYPE_FLOAT, &exact_function<float, float, &float_text>}},
      {TypeId::Float64,
       {"oru_exact_double", DUCKDB_TYPE_VARCHAR, DUCKDB_TYPE_DOUBLE, &exact_function<double, double, &double_text>}},
  };
  return functions;
}

}  // namespace

void add_exact_sql_functions() {
  for (const auto& entry : exact_functions()) duck::add_shared_function(entry.second);
}

std::optional<std::string> exact_sql_function(const DataType& dtype) {
  for (const auto& [id, function] : exact_functions())
    if (id == dtype.id()) return function.name;
  return std::nullopt;
}

std::unique_ptr<ColumnReader> strict_reader(const DataType& dtype, std::shared_ptr<StrictRows> rows) {
  return strict_impl::make_strict(dtype, std::move(rows));
}

std::optional<Column> strict_texts_as(const Column& texts, const DataType& dtype, std::vector<std::size_t>& unread) {
  unread.clear();
  auto rows = std::make_shared<StrictRows>();
  const auto reader = strict_impl::make_strict(dtype, rows);
  reader->reserve(texts.size());
  reader->feed(texts);
  if (rows->engine) return std::nullopt;
  Column column = reader->finish();
  unread = std::move(rows->unread);
  return column;
}

}  // namespace oru::engine::io::detail
