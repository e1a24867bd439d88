#include "engine/io/csv_texts.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <span>
#include <type_traits>
#include <unordered_map>

#include "frame/detail/temporal.hpp"

namespace oru::engine::io::detail {

using frame::Column;
using frame::DataType;
using frame::TypeId;

namespace {

constexpr std::int64_t kNanosPerDay = 86'400'000'000'000;

/// Nanoseconds since 1970 of `nanos` into day `days`, when 64 bits hold
/// them. Before 1970 the day is counted from its end, so that the first
/// day nanoseconds reach (1677-09-21) is not lost to the product overflowing.
bool epoch_nanos(std::int64_t days, std::int64_t nanos, std::int64_t& out) noexcept {
  if (days < 0) {
    ++days;
    nanos -= kNanosPerDay;
  }
  return !__builtin_mul_overflow(days, kNanosPerDay, &out) && !__builtin_add_overflow(out, nanos, &out);
}

}  // namespace

namespace {

// ---- the forms of the types ----

std::optional<bool> flag_of(std::string_view s) noexcept {
  s = trimmed(s);
  if (equals_folded(s, "true")) return true;
  if (equals_folded(s, "false")) return false;
  return std::nullopt;
}

/// An integer as written: an optional minus, then 0 or digits that do not
/// start with 0 (a code such as 007 keeps its zeros as a text).
enum class IntForm : std::uint8_t { No, Fits, TooLarge };

IntForm int_of(std::string_view s, std::int64_t& out) noexcept {
  s = trimmed(s);
  std::size_t pos = 0;
  const bool negative = !s.empty() && s[0] == '-';
  if (negative) ++pos;
  if (pos == s.size()) return IntForm::No;
  if (s[pos] == '0' && pos + 1 != s.size()) return IntForm::No;
  if (s.size() - pos <= 18) {
    // Eighteen digits never overflow: no check needed on the way.
    std::int64_t v = 0;
    for (; pos < s.size(); ++pos) {
      if (!ascii_digit(s[pos])) return IntForm::No;
      v = v * 10 + (s[pos] - '0');
    }
    out = negative ? -v : v;
    return IntForm::Fits;
  }
  // Accumulated as a negative number, which reaches INT64_MIN.
  std::int64_t v = 0;
  bool too_large = false;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (; pos < s.size(); ++pos) {
    const char c = s[pos];
    if (!ascii_digit(c)) return IntForm::No;
    const int d = c - '0';
    if (too_large || v < (kMin + d) / 10) {
      too_large = true;
      continue;
    }
    v = v * 10 - d;
  }
  if (too_large) return IntForm::TooLarge;
  if (!negative) {
    if (v == kMin) return IntForm::TooLarge;
    v = -v;
  }
  out = v;
  return IntForm::Fits;
}

}  // namespace

/// A real as written: an integer part as int_of takes it (or none before a
/// point), an optional fraction and exponent; or NaN, inf or infinity (with
/// an optional minus) in any case, as the writer spells them. Values
/// beyond the range of a double are infinite or zero, as DuckDB reads them.
bool real_of(std::string_view s, double& out) noexcept {
  s = trimmed(s);
  if (equals_folded(s, "nan")) {
    out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  std::size_t pos = 0;
  const bool negative = !s.empty() && s[0] == '-';
  if (negative) ++pos;
  if (const std::string_view rest = s.substr(pos); equals_folded(rest, "inf") || equals_folded(rest, "infinity")) {
    out = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return true;
  }
  const std::size_t int_begin = pos;
  while (pos < s.size() && ascii_digit(s[pos])) ++pos;
  const std::size_t int_digits = pos - int_begin;
  if (int_digits > 1 && s[int_begin] == '0') return false;
  std::size_t frac_digits = 0;
  std::size_t frac_zeros = 0;  // zeros leading the fraction
  bool frac_nonzero = false;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    while (pos < s.size() && ascii_digit(s[pos])) {
      if (s[pos] != '0') frac_nonzero = true;
      if (!frac_nonzero) ++frac_zeros;
      ++pos;
      ++frac_digits;
    }
  }
  if (int_digits == 0 && frac_digits == 0) return false;
  std::int64_t exponent = 0;
  if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
    ++pos;
    bool exp_negative = false;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) exp_negative = s[pos++] == '-';
    const std::size_t exp_begin = pos;
    while (pos < s.size() && ascii_digit(s[pos])) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (s[pos] - '0');
      ++pos;
    }
    if (pos == exp_begin) return false;
    if (exp_negative) exponent = -exponent;
  }
  if (pos != s.size()) return false;
  const auto [end, ec] = std::from_chars(s.data() + (negative ? 1 : 0), s.data() + s.size(), out);
  if (ec == std::errc::result_out_of_range) {
    // The power of ten of the leading digit tells overflow from underflow.
    const bool int_nonzero = int_digits > 0 && s[int_begin] != '0';
    const std::int64_t magnitude =
        int_nonzero ? static_cast<std::int64_t>(int_digits) + exponent : exponent - static_cast<std::int64_t>(frac_zeros);
    out = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || end != s.data() + s.size()) {
    return false;
  }
  if (negative) out = -out;
  return true;
}

/// Whether `s`, a text real_of read as `r`, is a whole number written
/// without a fraction or an exponent that `r` does not hold exactly (a
/// number past 2^53 that no double holds): such a text is no real, so that
/// two ids never become one value.
bool inexact_whole(std::string_view s, double r) noexcept {
  s = trimmed(s);
  if (!s.empty() && s[0] == '-') s.remove_prefix(1);
  // Up to 15 digits every double holds exactly.
  if (s.size() <= 15 || !std::all_of(s.begin(), s.end(), ascii_digit)) return false;
  char buf[400];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(r), std::chars_format::fixed, 0);
  return ec != std::errc() || std::string_view(buf, static_cast<std::size_t>(end - buf)) != s;
}

/// Whether the double nearest to `v` is `v`.
bool exact_as_double(std::int64_t v) noexcept {
  constexpr std::int64_t kExact = std::int64_t{1} << 53;  // every integer up to 2^53 is a double
  if (v >= -kExact && v <= kExact) return true;
  const double d = static_cast<double>(v);
  // 2^63 is past the range of int64: INT64_MAX and its neighbours round to it.
  if (d >= 9223372036854775808.0) return false;
  return static_cast<std::int64_t>(d) == v;
}

/// Whether `s`, a text real_of read as `r`, is a finite real written with
/// digits, within a double's range: no NaN or infinity, no overflow to
/// infinity or underflow to 0 (DuckDB refuses such a text where the reader
/// takes it).
bool plain_real(std::string_view s, double r) noexcept {
  if (!std::isfinite(r)) return false;
  s = trimmed(s);
  // Digits on both sides of a point: forms every reader of reals takes.
  const std::size_t point = s.find('.');
  if (point != std::string_view::npos &&
      (point == 0 || !ascii_digit(s[point - 1]) || point + 1 == s.size() || !ascii_digit(s[point + 1]))) {
    return false;
  }
  if (r != 0.0) return true;
  for (const char c : s) {
    if (c == 'e' || c == 'E') break;
    if (c >= '1' && c <= '9') return false;  // a value that fell to 0
  }
  return true;
}

/// Whether `s` reads as a negative zero integer ("-0"), which a real keeps.
bool negative_zero(std::string_view s) noexcept { return trimmed(s) == "-0"; }

/// The hours, minutes and seconds of a UTC offset after its sign ("01",
/// "0130", "01:30", "01:30:15"), each of at least `least` digits, into
/// `parts`; false when `rest` starts with none. `pos` is left after them.
bool offset_parts(std::string_view rest, std::size_t least, std::int64_t (&parts)[3], std::size_t& pos) noexcept {
  std::int64_t digits = 0;
  if (!digits_at(rest, pos, least, 4, digits)) return false;
  std::size_t n = 0;
  if (pos > 2) {  // HHMM
    parts[n++] = digits / 100;
    parts[n++] = digits % 100;
  } else {
    parts[n++] = digits;
  }
  while (n < 3 && pos < rest.size() && rest[pos] == ':') {
    ++pos;
    if (!digits_at(rest, pos, least, 2, parts[n++])) return false;
  }
  return true;
}

std::optional<std::int64_t> utc_offset(std::string_view rest) noexcept {
  if (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
  if (rest == "Z" || rest == "UTC") return 0;
  if (rest.size() < 2 || (rest[0] != '+' && rest[0] != '-')) return std::nullopt;
  const bool negative = rest[0] == '-';
  rest.remove_prefix(1);
  std::int64_t parts[3] = {0, 0, 0};
  std::size_t pos = 0;
  if (!offset_parts(rest, 2, parts, pos) || pos == 3 || pos != rest.size()) return std::nullopt;
  // No zone is that far from UTC (impossible_offset).
  if (parts[0] > 23 || parts[1] > 59 || parts[2] > 59) return std::nullopt;
  const std::int64_t seconds = (parts[0] * 60 + parts[1]) * 60 + parts[2];
  return negative ? -seconds : seconds;
}

/// A time of day "H:MM[:SS[.f…]]" from `pos`, leaving `pos` after it.
/// Returns false when `s` holds none there; `fraction_digits` may pass 9.
bool clock_at(std::string_view s, std::size_t& pos, TemporalValue& v) noexcept {
  std::int64_t h = 0;
  std::int64_t m = 0;
  std::int64_t sec = 0;
  std::int64_t frac = 0;
  if (!digits_at(s, pos, 1, 2, h) || pos >= s.size() || s[pos] != ':') return false;
  ++pos;
  if (!digits_at(s, pos, 2, 2, m)) return false;
  v.fraction_digits = 0;
  if (pos < s.size() && s[pos] == ':') {
    ++pos;
    if (!digits_at(s, pos, 2, 2, sec)) return false;
    if (pos < s.size() && s[pos] == '.') {
      ++pos;
      int n = 0;
      while (pos < s.size() && ascii_digit(s[pos])) {
        if (n < 9) frac = frac * 10 + (s[pos] - '0');
        ++n;
        ++pos;
      }
      if (n == 0) return false;
      for (int k = n; k < 9; ++k) frac *= 10;
      v.fraction_digits = n;
    }
  }
  if (h > 23 || m > 59 || sec > 59) return false;
  v.nanos = ((h * 60 + m) * 60 + sec) * 1'000'000'000 + frac;
  return true;
}

namespace {

/// Whether `rest` (what follows a time of day) is a zone: "Z", a UTC offset
/// or a zone name, after an optional blank.
bool zone_text(std::string_view rest) noexcept {
  if (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
  if (rest.empty()) return false;
  if (rest[0] == '+' || rest[0] == '-') return rest.size() > 1 && ascii_digit(rest[1]);
  return ascii_letter(rest[0]);
}

/// Whether `rest` (a zone_text) is a UTC offset that no zone has: hours past
/// 23, minutes or seconds past 59 ("+25:00", "-0075", "+01:00:60").
bool impossible_offset(std::string_view rest) noexcept {
  if (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
  if (rest.empty() || (rest[0] != '+' && rest[0] != '-')) return false;
  rest.remove_prefix(1);
  std::int64_t parts[3] = {0, 0, 0};
  std::size_t pos = 0;
  if (!offset_parts(rest, 1, parts, pos)) return false;
  return parts[0] > 23 || parts[1] > 59 || parts[2] > 59;
}

}  // namespace

Temporal temporal_of(std::string_view s, TemporalValue& v) noexcept {
  s = trimmed(s);
  if (s.empty()) return Temporal::No;
  {
    std::string_view bare = s;
    if (bare[0] == '-' || bare[0] == '+') bare.remove_prefix(1);
    if (equals_folded(bare, "inf") || equals_folded(bare, "infinity")) return Temporal::Infinite;
  }
  std::size_t pos = 0;
  std::int64_t first = 0;
  if (!digits_at(s, pos, 1, 4, first)) return Temporal::No;
  const std::size_t first_digits = pos;
  if (pos < s.size() && s[pos] == ':') {
    pos = 0;
    if (!clock_at(s, pos, v)) return Temporal::No;
    if (pos == s.size()) return v.fraction_digits > 9 ? Temporal::EngineTime : Temporal::Time;
    return Temporal::No;
  }
  if (pos >= s.size()) return Temporal::No;
  const char sep = s[pos];
  if (sep != '-' && sep != '/' && sep != '.') return Temporal::No;
  ++pos;
  std::int64_t second = 0;
  std::int64_t third = 0;
  if (!digits_at(s, pos, 1, 2, second) || pos >= s.size() || s[pos] != sep) return Temporal::No;
  ++pos;
  const std::size_t third_begin = pos;
  if (!digits_at(s, pos, 1, 4, third)) return Temporal::No;
  const bool iso = first_digits == 4 && pos - third_begin <= 2;
  if (!iso) {
    // The day or month first: DuckDB finds the order for the whole file.
    const bool date_like = first_digits <= 2 && (pos - third_begin == 2 || pos - third_begin == 4);
    if (!date_like) return Temporal::No;
    if (pos == s.size()) return Temporal::EngineDate;
    if (s[pos] != ' ' && s[pos] != 'T') return Temporal::No;
    ++pos;
    TemporalValue clock;
    return clock_at(s, pos, clock) ? Temporal::EngineDatetime : Temporal::No;
  }
  if (second < 1 || second > 12 || third < 1 ||
      third > frame::detail::days_in_month(first, static_cast<unsigned>(second))) {
    return Temporal::No;
  }
  v.days = frame::detail::days_from_civil(first, static_cast<unsigned>(second), static_cast<unsigned>(third));
  v.nanos = 0;
  v.fraction_digits = 0;
  if (pos == s.size()) return Temporal::Date;
  if (s[pos] != ' ' && s[pos] != 'T') return Temporal::No;
  ++pos;
  if (!clock_at(s, pos, v)) return Temporal::No;
  if (pos == s.size()) return v.fraction_digits > 9 ? Temporal::EngineDatetime : Temporal::Datetime;
  if (!zone_text(s.substr(pos))) return Temporal::No;
  if (impossible_offset(s.substr(pos))) return Temporal::ImpossibleOffset;
  if (const std::optional<std::int64_t> offset = utc_offset(s.substr(pos)); offset && v.fraction_digits <= 9) {
    v.offset_seconds = *offset;
    return Temporal::OffsetDatetime;
  }
  return Temporal::ZonedDatetime;
}

// ---- the type of a column, told without its values ----

namespace {

/// Whether texts of form `kind` are DuckDB's to read (TextTyping::Kind::Engine).
bool engine_form(Temporal kind) noexcept {
  return kind == Temporal::EngineDate || kind == Temporal::EngineDatetime || kind == Temporal::ZonedDatetime ||
         kind == Temporal::ImpossibleOffset || kind == Temporal::EngineTime;
}

bool padded(std::string_view s) noexcept {
  return !s.empty() && (s.front() == ' ' || s.front() == '\t' || s.back() == ' ' || s.back() == '\t');
}

/// Whether `s` is a real in the commonest form, told without converting it:
/// an optional minus, then 0 or digits not starting with 0, and a point with
/// digits after it, or up to 15 digits without one. Such a text is a plain
/// real (plain_real) that a double holds as near as it holds any.
bool plain_decimal(std::string_view s) noexcept {
  std::size_t pos = !s.empty() && s[0] == '-' ? 1 : 0;
  const std::size_t int_begin = pos;
  while (pos < s.size() && ascii_digit(s[pos])) ++pos;
  const std::size_t int_digits = pos - int_begin;
  if (int_digits == 0 || (int_digits > 1 && s[int_begin] == '0')) return false;
  if (pos == s.size()) return int_digits <= 15;
  if (s[pos] != '.') return false;
  const std::size_t frac_begin = ++pos;
  while (pos < s.size() && ascii_digit(s[pos])) ++pos;
  return pos == s.size() && pos > frac_begin;
}

/// `v`, read from a datetime with a UTC offset, as the instant in UTC: the
/// time of day less the offset, across midnight.
void to_utc(TemporalValue& v) noexcept {
  const std::int64_t nanos = v.nanos - v.offset_seconds * 1'000'000'000;
  const std::int64_t shift = nanos < 0 ? -((-nanos + kNanosPerDay - 1) / kNanosPerDay) : nanos / kNanosPerDay;
  v.days += shift;
  v.nanos = nanos - shift * kNanosPerDay;
}

}  // namespace

TextRung first_rung(std::string_view s) noexcept {
  std::int64_t integer = 0;
  double real = 0.0;
  TemporalValue when;
  if (flag_of(s)) return TextRung::Flags;
  if (int_of(s, integer) == IntForm::Fits) return TextRung::Ints;
  if (real_of(s, real)) return inexact_whole(s, real) ? TextRung::Texts : TextRung::Reals;
  const Temporal kind = temporal_of(s, when);
  return kind == Temporal::No || kind == Temporal::Infinite ? TextRung::Texts : TextRung::Temporal;
}

TextRung known_rung(const DataType& known) noexcept {
  switch (known.id()) {
    case TypeId::Boolean: return TextRung::Flags;
    case TypeId::Int64: return TextRung::Ints;
    case TypeId::Float64: return TextRung::Reals;
    case TypeId::Date:
    case TypeId::Datetime:
    case TypeId::Time: return TextRung::Temporal;
    default: return TextRung::Texts;
  }
}

TypeFinder::TypeFinder(const std::optional<DataType>& known) noexcept {
  if (!known) return;
  fixed_ = true;
  mode_ = known_rung(*known);
}

bool TemporalKinds::note(Temporal kind) noexcept {
  switch (kind) {
    case Temporal::Date:
    case Temporal::EngineDate: dates = true; break;
    case Temporal::ImpossibleOffset: refused = true; [[fallthrough]];
    case Temporal::ZonedDatetime: zoned = true; [[fallthrough]];
    case Temporal::Datetime:
    case Temporal::OffsetDatetime:
    case Temporal::EngineDatetime: datetimes = true; break;
    case Temporal::Time:
    case Temporal::EngineTime: times = true; break;
    case Temporal::No:
    case Temporal::Infinite: return false;
  }
  return count() <= 1;
}

void TemporalKinds::join(const TemporalKinds& other) noexcept {
  dates = dates || other.dates;
  datetimes = datetimes || other.datetimes;
  times = times || other.times;
  zoned = zoned || other.zoned;
  refused = refused || other.refused;
}

void TypeFinder::see(std::string_view s) noexcept {
  if (mode_ == Mode::Texts) return;
  if (unpadded_ && padded(s)) unpadded_ = false;
  if (mode_ == Mode::None) mode_ = first_rung(s);
  switch (mode_) {
    case Mode::None:
    case Mode::Texts:
    case Mode::Lost: return;
    case Mode::Flags:
      if (!flag_of(s)) mode_ = Mode::Texts;
      return;
    case Mode::Ints: {
      std::int64_t v = 0;
      if (int_of(s, v) == IntForm::Fits) {
        if (!exact_as_double(v)) inexact_ints_ = true;
        return;
      }
      // Integers and reals are reals, when each integer is one exactly.
      if (!fixed_ && !inexact_ints_ && plain_decimal(s)) {
        mode_ = Mode::Reals;
        return;
      }
      double r = 0.0;
      if (fixed_ || !real_of(s, r) || inexact_whole(s, r) || inexact_ints_) {
        mode_ = Mode::Texts;
        return;
      }
      if (!plain_real(s, r)) plain_reals_ = false;
      mode_ = Mode::Reals;
      return;
    }
    case Mode::Reals: {
      if (plain_decimal(s)) return;
      double r = 0.0;
      if (real_of(s, r) && !inexact_whole(s, r)) {
        if (plain_reals_ && !plain_real(s, r)) plain_reals_ = false;
      } else {
        mode_ = Mode::Texts;
      }
      return;
    }
    case Mode::Temporal:
    case Mode::Engine: {
      TemporalValue v;
      const Temporal kind = temporal_of(s, v);
      if (!kinds_.note(kind)) {
        mode_ = Mode::Texts;
        return;
      }
      digits_ = static_cast<std::uint8_t>(std::max<int>(digits_, std::min(v.fraction_digits, 255)));
      // Left to DuckDB if every text is a date, a datetime or a time of one kind.
      if (mode_ == Mode::Engine) return;
      if (engine_form(kind)) {
        mode_ = Mode::Engine;
        return;
      }
      if (kind == Temporal::OffsetDatetime) {
        offsets_ = true;
        to_utc(v);
      }
      if (within_nanos_ && kind != Temporal::Date && kind != Temporal::Time) {
        std::int64_t ns = 0;
        within_nanos_ = epoch_nanos(v.days, v.nanos, ns);
      }
      return;
    }
  }
}

void TypeFinder::join(const TypeFinder& other) noexcept {
  unpadded_ = unpadded_ && other.unpadded_;
  plain_reals_ = plain_reals_ && other.plain_reals_;
  inexact_ints_ = inexact_ints_ || other.inexact_ints_;
  kinds_.join(other.kinds_);
  offsets_ = offsets_ || other.offsets_;
  within_nanos_ = within_nanos_ && other.within_nanos_;
  digits_ = std::max(digits_, other.digits_);
  const Mode a = mode_;
  const Mode b = other.mode_;
  const auto either = [&](Mode m) { return a == m || b == m; };
  if (b == Mode::None || a == b) {
    // the same mode, or nothing seen on the other side
  } else if (a == Mode::None) {
    mode_ = b;
  } else if (either(Mode::Texts)) {
    mode_ = Mode::Texts;
  } else if (either(Mode::Ints) && either(Mode::Reals)) {
    mode_ = fixed_ || inexact_ints_ ? Mode::Texts : Mode::Reals;
  } else if (either(Mode::Temporal) && either(Mode::Engine)) {
    mode_ = Mode::Engine;
  } else {
    mode_ = Mode::Texts;
  }
  if ((mode_ == Mode::Temporal || mode_ == Mode::Engine) && kinds_.count() > 1) mode_ = Mode::Texts;
}

DataType TypeFinder::found(const std::optional<DataType>& known, TypingOutcome& outcome) const {
  outcome.kind = TypingOutcome::Kind::Typed;
  outcome.plain_reals = plain_reals_;
  outcome.unpadded = unpadded_;
  switch (mode_) {
    case Mode::None: return known ? *known : DataType::String();
    case Mode::Texts:
    case Mode::Lost: return DataType::String();
    case Mode::Flags: return DataType::Boolean();
    case Mode::Ints: return DataType::Int64();
    case Mode::Reals: return DataType::Float64();
    case Mode::Engine:
      outcome.kind = TypingOutcome::Kind::Engine;
      outcome.zoned = kinds_.zoned;
      outcome.refused = kinds_.refused;
      outcome.nanos = digits_ > 6;
      return DataType::String();
    case Mode::Temporal: break;
  }
  // A column of nulls read as a type found before keeps it.
  if (known && kinds_.count() == 0) return *known;
  if (kinds_.dates) return DataType::Date();
  if (kinds_.times) return DataType::Time();
  const bool in_nanos = known ? known->time_unit() == frame::TimeUnit::Nanoseconds : digits_ > 6;
  // Finer than the unit found before, or beyond the years nanoseconds reach.
  if ((!in_nanos && digits_ > 6) || (in_nanos && !within_nanos_)) return DataType::String();
  const frame::TimeUnit unit = in_nanos ? frame::TimeUnit::Nanoseconds : frame::TimeUnit::Microseconds;
  // A type found before for the whole file holds for some of its rows.
  const bool utc = offsets_ || (known && known->id() == TypeId::Datetime && known->time_zone());
  return utc ? DataType::Datetime(unit, "UTC") : DataType::Datetime(unit);
}

std::uint64_t TypeFinder::bits() const noexcept {
  std::uint64_t b = static_cast<std::uint64_t>(mode_) | (static_cast<std::uint64_t>(digits_) << 8);
  const bool flags[] = {fixed_,       inexact_ints_,     plain_reals_,   unpadded_,    kinds_.dates, kinds_.datetimes,
                        kinds_.times, offsets_,          within_nanos_,  kinds_.zoned, kinds_.refused};
  for (std::size_t i = 0; i < std::size(flags); ++i) b |= static_cast<std::uint64_t>(flags[i]) << (16 + i);
  return b;
}

void TypeFinder::see(duckdb_vector texts, std::size_t n) noexcept {
  const auto* data = static_cast<const duckdb_string_t*>(duckdb_vector_get_data(texts));
  const std::uint64_t* bits = duckdb_vector_get_validity(texts);
  for (std::size_t i = 0; i < n; ++i)
    if (duck::row_valid(bits, i)) see(duckdb_text(data[i]));
}

TypeFinder TypeFinder::from_bits(std::uint64_t b) noexcept {
  TypeFinder f;
  f.mode_ = static_cast<Mode>(b & 0xFF);
  f.digits_ = static_cast<std::uint8_t>((b >> 8) & 0xFF);
  bool* flags[] = {&f.fixed_,       &f.inexact_ints_, &f.plain_reals_,  &f.unpadded_,    &f.kinds_.dates,
                   &f.kinds_.datetimes, &f.kinds_.times,  &f.offsets_,      &f.within_nanos_, &f.kinds_.zoned,
                   &f.kinds_.refused};
  for (std::size_t i = 0; i < std::size(flags); ++i) *flags[i] = ((b >> (16 + i)) & 1U) != 0;
  return f;
}

namespace {

// The callbacks of text_type_aggregate: its state is a TypeFinder.
static_assert(std::is_trivially_copyable_v<TypeFinder> && std::is_trivially_destructible_v<TypeFinder>);

TypeFinder& finder(duckdb_aggregate_state state) noexcept { return *reinterpret_cast<TypeFinder*>(state); }

idx_t finder_size(duckdb_function_info) { return sizeof(TypeFinder); }

void finder_init(duckdb_function_info, duckdb_aggregate_state state) { new (state) TypeFinder(); }

void finder_update(duckdb_function_info, duckdb_data_chunk input, duckdb_aggregate_state* states) {
  const std::size_t n = duckdb_data_chunk_get_size(input);
  duckdb_vector v = duckdb_data_chunk_get_vector(input, 0);
  const auto* data = static_cast<const duckdb_string_t*>(duckdb_vector_get_data(v));
  const std::uint64_t* bits = duckdb_vector_get_validity(v);
  for (std::size_t i = 0; i < n; ++i) {
    if (!duck::row_valid(bits, i)) continue;
    finder(states[i]).see(duckdb_text(data[i]));
  }
}

void finder_combine(duckdb_function_info, duckdb_aggregate_state* source, duckdb_aggregate_state* target,
                    idx_t count) {
  for (idx_t i = 0; i < count; ++i) finder(target[i]).join(finder(source[i]));
}

void finder_finalize(duckdb_function_info, duckdb_aggregate_state* source, duckdb_vector result, idx_t count,
                     idx_t offset) {
  auto* out = static_cast<std::uint64_t*>(duckdb_vector_get_data(result));
  for (idx_t i = 0; i < count; ++i) out[offset + i] = finder(source[i]).bits();
}

}  // namespace

const duck::AggregateFunction& text_type_aggregate() {
  static const duck::AggregateFunction function{
      "oru_text_type", DUCKDB_TYPE_VARCHAR, DUCKDB_TYPE_UBIGINT, finder_size, finder_init,
      finder_update,   finder_combine,      finder_finalize};
  return function;
}

// ---- texts seen by a statement ----

namespace {

/// The SeenTexts alive, by key.
struct SeenRegistry {
  std::mutex mutex;
  std::uint64_t next = 1;
  std::unordered_map<std::uint64_t, SeenTexts*> seen;
};

SeenRegistry& seen_registry() {
  static auto* const registry = new SeenRegistry();
  return *registry;
}

void texts_seen(duckdb_function_info info, duckdb_data_chunk input, duckdb_vector output) {
  const std::size_t n = duckdb_data_chunk_get_size(input);
  const std::size_t columns = duckdb_data_chunk_get_column_count(input);
  const auto key = static_cast<const std::uint64_t*>(duckdb_vector_get_data(duckdb_data_chunk_get_vector(input, 0)));
  SeenTexts* seen = nullptr;
  if (n > 0) {
    SeenRegistry& registry = seen_registry();
    const std::lock_guard<std::mutex> lock(registry.mutex);
    const auto it = registry.seen.find(key[0]);
    if (it != registry.seen.end()) seen = it->second;
  }
  if (n > 0 && (seen == nullptr || seen->columns() + 2 != columns)) {
    duckdb_scalar_function_set_error(info, "oru_seen_texts: no statement of this key reads these texts");
    return;
  }
  for (std::size_t c = 2; c < columns && n > 0; ++c) {
    TypeFinder finder;
    finder.see(duckdb_data_chunk_get_vector(input, c), n);
    seen->join(c - 2, finder);
  }
  duckdb_vector keep = duckdb_data_chunk_get_vector(input, 1);
  const auto* flags = static_cast<const bool*>(duckdb_vector_get_data(keep));
  const std::uint64_t* bits = duckdb_vector_get_validity(keep);
  auto* out = static_cast<bool*>(duckdb_vector_get_data(output));
  std::uint64_t* out_bits = nullptr;
  for (std::size_t i = 0; i < n; ++i) {
    if (duck::row_valid(bits, i)) {
      out[i] = flags[i];
    } else {
      duck::set_row_null(output, out_bits, i);
    }
  }
}

}  // namespace

SeenTexts::SeenTexts(std::size_t columns) : finders_(columns) {
  SeenRegistry& registry = seen_registry();
  const std::lock_guard<std::mutex> lock(registry.mutex);
  key_ = registry.next++;
  registry.seen.emplace(key_, this);
}

SeenTexts::~SeenTexts() {
  SeenRegistry& registry = seen_registry();
  const std::lock_guard<std::mutex> lock(registry.mutex);
  registry.seen.erase(key_);
}

TypeFinder SeenTexts::finder(std::size_t column) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return finders_.at(column);
}

void SeenTexts::join(std::size_t column, const TypeFinder& seen) {
  const std::lock_guard<std::mutex> lock(mutex_);
  finders_.at(column).join(seen);
}

const duck::ScalarFunction& texts_seen_function() {
  static const duck::ScalarFunction function{
      "oru_seen_texts", DUCKDB_TYPE_UBIGINT, DUCKDB_TYPE_BOOLEAN, &texts_seen, {DUCKDB_TYPE_BOOLEAN},
      DUCKDB_TYPE_VARCHAR, true};
  return function;
}

// ---- zoned datetimes as DuckDB reads them ----

namespace {

/// `text` as zoned_text_function gives it, into `out`; false when it stands
/// as it is.
bool zoned_text(std::string_view text, std::string& out) {
  TemporalValue v;
  const Temporal kind = temporal_of(text, v);
  if (kind != Temporal::OffsetDatetime && kind != Temporal::ZonedDatetime) return false;
  const std::string_view t = trimmed(text);
  // An ISO date holds no blank and no 'T': the time of day follows the first.
  std::size_t pos = t.find_first_of(" T") + 1;
  const std::size_t clock_begin = pos;
  TemporalValue clock;
  if (!clock_at(t, pos, clock)) return false;
  const std::string_view time_of_day = t.substr(clock_begin, pos - clock_begin);
  const bool seconds = time_of_day.find(':') != time_of_day.rfind(':');
  std::string_view zone = t.substr(pos);
  if (kind == Temporal::ZonedDatetime && zone.size() > 1 && zone[0] == ' ' && (zone[1] == '+' || zone[1] == '-')) {
    zone.remove_prefix(1);  // an offset after more than nine fraction digits
  }
  out.assign(t.substr(0, pos));
  if (!seconds) out += ":00";
  if (kind == Temporal::ZonedDatetime) {
    out += zone;
    return true;
  }
  const std::int64_t east = v.offset_seconds;
  const std::int64_t magnitude = east < 0 ? -east : east;
  out += east < 0 ? '-' : '+';
  frame::detail::append_clock(out, magnitude, 0, 0);
  return true;
}

void zoned_texts(duckdb_function_info, duckdb_data_chunk input, duckdb_vector output) {
  const std::size_t n = duckdb_data_chunk_get_size(input);
  duckdb_vector texts = duckdb_data_chunk_get_vector(input, 0);
  const auto* data = static_cast<const duckdb_string_t*>(duckdb_vector_get_data(texts));
  const std::uint64_t* bits = duckdb_vector_get_validity(texts);
  std::uint64_t* out_bits = nullptr;
  std::string spelled;
  for (std::size_t i = 0; i < n; ++i) {
    if (!duck::row_valid(bits, i)) {
      duck::set_row_null(output, out_bits, i);
      continue;
    }
    const std::string_view text = duckdb_text(data[i]);
    const std::string_view out = zoned_text(text, spelled) ? std::string_view(spelled) : text;
    duckdb_vector_assign_string_element_len(output, i, out.data(), out.size());
  }
}

}  // namespace

const duck::ScalarFunction& zoned_text_function() {
  static const duck::ScalarFunction function{"oru_zoned_text", DUCKDB_TYPE_VARCHAR, DUCKDB_TYPE_VARCHAR,
                                             &zoned_texts};
  return function;
}

// ---- columns ----


namespace {

class TypingReader final : public ColumnReader {
 public:
  TypingReader(std::optional<DataType> known, std::shared_ptr<TypingOutcome> outcome,
               std::unique_ptr<ColumnReader> texts_reader, bool keep = true)
      : known_(std::move(known)), outcome_(std::move(outcome)), texts_reader_(std::move(texts_reader)), keep_(keep) {
    if (!keep_) {
      texts_reader_.reset();
      finder_ = TypeFinder(known_);
      return;
    }
    if (known_ && known_->id() == TypeId::String && texts_reader_) {
      mode_ = Mode::Texts;
      delegated_ = true;
      return;
    }
    if (known_) mode_ = known_rung(*known_);
  }
  [[nodiscard]] const DataType& dtype() const noexcept override { return dtype_; }
  /// One row of a column of texts held in memory: its text, or a null.
  void add(std::optional<std::string_view> text) {
    if (text) {
      push(*text);
    } else {
      push_null();
    }
    ++rows_;
  }
  void reserve(std::size_t rows) override {
    reserve_ = rows;
    valid_.reserve(rows);
  }
  void append(duckdb_vector v, std::size_t n) override {
    if (!keep_) {
      finder_.see(v, n);
      rows_ += n;
      return;
    }
    const auto* data = static_cast<const duckdb_string_t*>(duckdb_vector_get_data(v));
    const std::uint64_t* bits = duckdb_vector_get_validity(v);
    if (mode_ == Mode::None && rows_ == 0 && texts_reader_) {
      // A column whose first text is of no type is a column of texts: its
      // chunks go to the reader of texts whole.
      for (std::size_t i = 0; i < n; ++i) {
        if (!duck::row_valid(bits, i)) continue;
        if (first_rung(duckdb_text(data[i])) != TextRung::Texts) break;
        mode_ = Mode::Texts;
        delegated_ = true;
        if (reserve_ > 0) texts_reader_->reserve(reserve_);
        break;
      }
    }
    if (delegated_) {
      texts_reader_->append(v, n);
      rows_ += n;
      return;
    }
    if (mode_ == Mode::Texts) {
      append_texts(data, bits, n);
      return;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (!duck::row_valid(bits, i)) {
        push_null();
      } else {
        push(duckdb_text(data[i]));
      }
      ++rows_;
    }
  }
  Column finish() override {
    if (!keep_) return Column::nulls(rows_, finder_.found(known_, *outcome_));
    if (delegated_) {
      outcome_->kind = TypingOutcome::Kind::Typed;
      return texts_reader_->finish();
    }
    const bool nulls = std::find(valid_.begin(), valid_.end(), 0) != valid_.end();
    frame::Validity valid = nulls ? std::move(valid_) : frame::Validity{};
    std::optional<Column> out;
    switch (mode_) {
      case Mode::None: out = Column::nulls(rows_, DataType::String()); break;
      case Mode::Texts: out = Column(DataType::String(), std::move(texts_), std::move(valid)); break;
      case Mode::Flags: out = Column::from_bool(std::move(flags_), std::move(valid)); break;
      case Mode::Ints: out = Column::from_int64(std::move(ints_), std::move(valid)); break;
      case Mode::Reals: out = Column::from_double(std::move(reals_), std::move(valid)); break;
      case Mode::Temporal: out = temporal(std::move(valid)); break;
      case Mode::Engine:
        outcome_->kind = TypingOutcome::Kind::Engine;
        outcome_->zoned = kinds_.zoned;
        outcome_->refused = kinds_.refused;
        outcome_->nanos = digits_ > 6;
        break;
      case Mode::Lost: outcome_->kind = TypingOutcome::Kind::Lost; break;
    }
    if (!out) {
      if (mode_ != Mode::Engine) outcome_->kind = TypingOutcome::Kind::Lost;
      return Column::nulls(rows_, DataType::String());
    }
    if (known_ && !(out->dtype() == *known_)) {
      outcome_->kind = TypingOutcome::Kind::Lost;
      return Column::nulls(rows_, DataType::String());
    }
    outcome_->kind = TypingOutcome::Kind::Typed;
    outcome_->plain_reals = plain_reals_;
    outcome_->unpadded = unpadded_;
    return std::move(*out);
  }

 private:
  using Mode = TextRung;

  void push_null() {
    valid_.push_back(0);
    switch (mode_) {
      case Mode::Texts: texts_.offsets.push_back(texts_.bytes.size()); break;
      case Mode::Flags: flags_.push_back(0); break;
      case Mode::Ints: ints_.push_back(0); break;
      case Mode::Reals: reals_.push_back(0.0); break;
      case Mode::Temporal:
        days_.push_back(0);
        nanos_.push_back(0);
        break;
      default: break;
    }
  }

  /// The mode of a column whose first text is `s`, as text_typing's ladder.
  void choose(std::string_view s) {
    mode_ = first_rung(s);
    // The rows before were null.
    switch (mode_) {
      case Mode::Texts: texts_.offsets.assign(rows_ + 1, 0); break;
      case Mode::Flags: flags_.assign(rows_, 0); break;
      case Mode::Ints: ints_.assign(rows_, 0); break;
      case Mode::Reals: reals_.assign(rows_, 0.0); break;
      case Mode::Temporal:
        days_.assign(rows_, 0);
        nanos_.assign(rows_, 0);
        break;
      default: break;
    }
    if (reserve_ > rows_) {
      switch (mode_) {
        case Mode::Flags: flags_.reserve(reserve_); break;
        case Mode::Ints: ints_.reserve(reserve_); break;
        case Mode::Reals: reals_.reserve(reserve_); break;
        case Mode::Texts: texts_.offsets.reserve(reserve_ + 1); break;
        case Mode::Temporal:
          days_.reserve(reserve_);
          nanos_.reserve(reserve_);
          break;
        default: break;
      }
    }
  }

  /// Rows [0, n) of a chunk of a column of texts: copied as they stand.
  void append_texts(const duckdb_string_t* data, const std::uint64_t* bits, std::size_t n) {
    // A null slot's contents are undefined: only valid slots are counted.
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (duck::row_valid(bits, i)) bytes += data[i].value.inlined.length;
    }
    if (texts_.bytes.empty() && n > 0 && reserve_ > rows_ + n) {
      // The first chunk's texts foretell the rest: room for all of them at once.
      const std::size_t rest = bytes / n * reserve_;
      texts_.bytes.reserve(rest + rest / 8);
      texts_.offsets.reserve(reserve_ + 1);
    }
    if (texts_.bytes.capacity() < texts_.bytes.size() + bytes) {
      texts_.bytes.reserve(std::max(2 * texts_.bytes.capacity(), texts_.bytes.size() + bytes));
    }
    if (texts_.offsets.capacity() < texts_.offsets.size() + n) {
      texts_.offsets.reserve(std::max({2 * texts_.offsets.capacity(), texts_.offsets.size() + n, reserve_ + 1}));
    }
    const std::size_t base = valid_.size();
    valid_.resize(base + n, 1);
    for (std::size_t i = 0; i < n; ++i) {
      if (!duck::row_valid(bits, i)) {
        valid_[base + i] = 0;
      } else {
        texts_.bytes.append(duckdb_text(data[i]));
      }
      texts_.offsets.push_back(texts_.bytes.size());
    }
    rows_ += n;
  }

  /// A text the column's type so far does not take: the texts call for
  /// String, and those of the rows before are gone.
  void lose() {
    mode_ = Mode::Lost;
    flags_ = {};
    ints_ = {};
    negative_zeros_ = {};
    reals_ = {};
    days_ = {};
    nanos_ = {};
  }

  void push(std::string_view s) {
    if (unpadded_ && padded(s)) unpadded_ = false;
    if (mode_ == Mode::None) choose(s);
    switch (mode_) {
      case Mode::Texts:
        texts_.bytes.append(s);
        texts_.offsets.push_back(texts_.bytes.size());
        break;
      case Mode::Flags:
        if (const auto flag = flag_of(s)) {
          flags_.push_back(*flag ? 1 : 0);
        } else {
          lose();
        }
        break;
      case Mode::Ints: {
        std::int64_t v = 0;
        if (int_of(s, v) == IntForm::Fits) {
          if (v == 0 && negative_zero(s)) negative_zeros_.push_back(ints_.size());
          if (!exact_as_double(v)) inexact_ints_ = true;
          ints_.push_back(v);
          break;
        }
        double r = 0.0;
        if (known_ || !real_of(s, r) || inexact_whole(s, r) || inexact_ints_) {
          lose();
          break;
        }
        // Integers and reals: reals, each integer exactly as its text reads
        // ("-0" too, which a real keeps).
        reals_.reserve(std::max(reserve_, ints_.size() + 1));
        for (std::size_t i = 0; i < ints_.size(); ++i) reals_.push_back(static_cast<double>(ints_[i]));
        for (const std::size_t i : negative_zeros_) reals_[i] = -0.0;
        ints_ = {};
        negative_zeros_ = {};
        if (!plain_real(s, r)) plain_reals_ = false;
        reals_.push_back(r);
        mode_ = Mode::Reals;
        break;
      }
      case Mode::Reals: {
        double r = 0.0;
        if (real_of(s, r) && !inexact_whole(s, r)) {
          if (plain_reals_ && !plain_real(s, r)) plain_reals_ = false;
          reals_.push_back(r);
        } else {
          lose();
        }
        break;
      }
      case Mode::Temporal: {
        TemporalValue v;
        const Temporal kind = temporal_of(s, v);
        if (!kinds_.note(kind)) {
          lose();
          return;
        }
        if (engine_form(kind)) {
          mode_ = Mode::Engine;
          digits_ = std::max(digits_, v.fraction_digits);
          return;
        }
        digits_ = std::max(digits_, v.fraction_digits);
        if (kind == Temporal::OffsetDatetime) {
          zoned_ = true;
          to_utc(v);
        }
        if (within_nanos_) {
          std::int64_t ns = 0;
          within_nanos_ = epoch_nanos(v.days, v.nanos, ns);
        }
        days_.push_back(v.days);
        nanos_.push_back(v.nanos);
        break;
      }
      case Mode::Engine: {
        // Left to DuckDB if every text is a date, a datetime or a time of
        // one kind; a text that is none keeps the column texts.
        TemporalValue v;
        if (!kinds_.note(temporal_of(s, v))) lose();
        digits_ = std::max(digits_, v.fraction_digits);
        return;
      }
      case Mode::None:
      case Mode::Lost: return;
    }
    valid_.push_back(1);
  }

  /// The type of a column of datetimes: in UTC when a text carried an offset.
  [[nodiscard]] DataType datetime_type(bool in_nanos) const {
    const frame::TimeUnit unit = in_nanos ? frame::TimeUnit::Nanoseconds : frame::TimeUnit::Microseconds;
    // A type found before for the whole file holds for some of its rows.
    const bool zoned = zoned_ || (known_ && known_->id() == TypeId::Datetime && known_->time_zone());
    return zoned ? DataType::Datetime(unit, "UTC") : DataType::Datetime(unit);
  }

  std::optional<Column> temporal(frame::Validity valid) {
    const std::size_t n = days_.size();
    // A column of nulls read as a type found before keeps it.
    if (known_ && kinds_.count() == 0) {
      kinds_.dates = known_->id() == TypeId::Date;
      kinds_.times = known_->id() == TypeId::Time;
    }
    if (kinds_.dates) {
      std::vector<std::int32_t> out(n);
      for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::int32_t>(days_[i]);
      return Column(DataType::Date(), std::move(out), std::move(valid));
    }
    if (kinds_.times) return Column(DataType::Time(), std::move(nanos_), std::move(valid));
    const bool in_nanos = known_ ? known_->time_unit() == frame::TimeUnit::Nanoseconds : digits_ > 6;
    if (!in_nanos && digits_ > 6) return std::nullopt;
    std::vector<std::int64_t> out(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (!in_nanos) {
        out[i] = days_[i] * 86'400'000'000 + nanos_[i] / 1000;
      } else if (!epoch_nanos(days_[i], nanos_[i], out[i])) {
        // Beyond the years nanoseconds reach: no unit holds the column.
        mode_ = Mode::Lost;
        return std::nullopt;
      }
    }
    return Column(datetime_type(in_nanos), std::move(out), std::move(valid));
  }

  std::optional<DataType> known_;
  std::shared_ptr<TypingOutcome> outcome_;
  /// The reader of a column of texts, which keeps them as they stand.
  std::unique_ptr<ColumnReader> texts_reader_;
  bool delegated_ = false;
  DataType dtype_ = DataType::String();
  Mode mode_ = Mode::None;
  std::size_t rows_ = 0;
  std::size_t reserve_ = 0;
  frame::Validity valid_;
  frame::StringData texts_;
  std::vector<std::uint8_t> flags_;
  std::vector<std::int64_t> ints_;
  /// The rows of ints_ written "-0": negative zeros should the column become reals.
  std::vector<std::size_t> negative_zeros_;
  /// Whether a value of ints_ is one that no double holds.
  bool inexact_ints_ = false;
  /// Whether every real so far is plain (plain_real).
  bool plain_reals_ = true;
  /// Whether no text so far has a blank at either end.
  bool unpadded_ = true;
  std::vector<double> reals_;
  std::vector<std::int64_t> days_;
  std::vector<std::int64_t> nanos_;
  TemporalKinds kinds_;
  /// Whether every datetime so far is within the years nanoseconds reach.
  bool within_nanos_ = true;
  bool keep_ = true;
  /// What a reader that keeps no value found.
  TypeFinder finder_;
  /// Whether a datetime so far carried a UTC offset: the column holds instants in UTC.
  bool zoned_ = false;
  int digits_ = 0;
};

/// The texts of `texts` (a String column) typed by a TypingReader, with what it found.
Column typed_in_memory(const Column& texts, std::optional<DataType> known, TypingOutcome& found) {
  auto outcome = std::make_shared<TypingOutcome>();
  TypingReader reader(std::move(known), outcome, nullptr);
  reader.reserve(texts.size());
  const frame::StringData& data = texts.strings();
  const std::span<const std::uint8_t> valid = texts.validity();
  const std::string_view bytes(data.bytes);
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (!valid.empty() && valid[i] == 0) {
      reader.add(std::nullopt);
    } else {
      reader.add(bytes.substr(data.offsets[i], data.offsets[i + 1] - data.offsets[i]));
    }
  }
  Column column = reader.finish();
  found = *outcome;
  return column;
}

}  // namespace

TextTyping text_typing(const Column& texts) {
  TypingOutcome found;
  Column column = typed_in_memory(texts, std::nullopt, found);
  switch (found.kind) {
    case TypingOutcome::Kind::Typed: {
      const DataType dtype = column.dtype();
      return {TextTyping::Kind::Typed, dtype, std::move(column)};
    }
    case TypingOutcome::Kind::Engine:
      return {TextTyping::Kind::Engine, DataType::String(), std::nullopt, found.zoned, found.refused, found.nanos};
    case TypingOutcome::Kind::Lost: break;
  }
  // No type takes every text: they stay as they are.
  return {TextTyping::Kind::Typed, DataType::String(), texts};
}

std::optional<Column> texts_as(const Column& texts, const DataType& dtype) {
  if (dtype.id() == TypeId::String) return texts;
  TypingOutcome found;
  Column column = typed_in_memory(texts, dtype, found);
  if (found.kind != TypingOutcome::Kind::Typed) return std::nullopt;
  return column;
}

std::unique_ptr<ColumnReader> typing_reader(std::optional<DataType> known, std::shared_ptr<TypingOutcome> outcome,
                                            std::unique_ptr<ColumnReader> texts_reader, bool keep) {
  return std::make_unique<TypingReader>(std::move(known), std::move(outcome), std::move(texts_reader), keep);
}

}  // namespace oru::engine::io::detail
