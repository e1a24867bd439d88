/*
 * Turns stored integer counts into calendar text and back, using integer arithmetic only.
 * Formatting floors a count into whole seconds and a remainder, floors the seconds into days and a
 * second of the day, and appends each piece to the caller's string. Parsing runs the other way:
 * the helpers in the parse namespace move one shared position through the text, and the public
 * parsers succeed only when that position ends at the end of the text. Malformed text gives false,
 * not an exception.
 */
#pragma once
// Calendar arithmetic, ISO 8601 text forms and parsing of the frame's temporal
// types. Dates are days since 1970-01-01 in the proleptic Gregorian calendar;
// datetimes are counts of a time unit since 1970-01-01T00:00; times are
// nanoseconds since midnight.
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "oru/frame/dtype.hpp"

namespace oru::frame::detail {

/// Days since 1970-01-01 of the civil date y-m-d (month 1..12, day 1..31).
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) noexcept {
  // Counts years from March, so that a leap day is the last day of its year; January and February
  // belong to the year before.
  y -= m <= 2 ? 1 : 0;
  // Floors to a 400-year era also for negative years: y = -1 gives (-1 - 399) / 400 = -1, which
  // keeps yoe in 0..399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // (153 * k + 2) / 5 is the number of days before the k-th month counted from March: 0 for March,
  // 31 for April, 61 for May.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For 1970-01-01:
  // era 4, doe 135080, and 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Inverse of days_from_civil: undoes the same steps in reverse order, with the same March-based
// year.
constexpr CivilDate civil_from_days(std::int64_t z) noexcept {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365. On the last day of an era, 146096 - 100 + 4 -
  // 1 = 145999, which gives year 399 and not 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2 ? 1 : 0), m, d};
}

constexpr bool is_leap(std::int64_t y) noexcept { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be in 1..12, since it indexes the table; date_part checks it first.
constexpr unsigned days_in_month(std::int64_t y, unsigned m) noexcept {
  constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

constexpr std::int64_t units_per_second(TimeUnit u) noexcept {
  switch (u) {
    case TimeUnit::Nanoseconds:
      return 1'000'000'000;
    case TimeUnit::Microseconds:
      return 1'000'000;
    case TimeUnit::Milliseconds:
      return 1'000;
  }
  return 1'000'000;
}

constexpr int unit_digits(TimeUnit u) noexcept {
  switch (u) {
    case TimeUnit::Nanoseconds:
      return 9;
    case TimeUnit::Microseconds:
      return 6;
    case TimeUnit::Milliseconds:
      return 3;
  }
  return 6;
}

// Division rounded towards minus infinity, where C++ truncates towards zero: -1 by 86400 gives -1,
// not 0.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// The width counts digits only, so a minus sign comes on top: -5 at width 4 becomes "-0005".
// Longer numbers are not cut.
inline void append_padded(std::string& out, std::int64_t v, int width) {
  char buf[24];
  if (v < 0) {
    out.push_back('-');
    v = -v;
  }
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  for (auto len = static_cast<int>(res.ptr - buf); len < width; ++len) out.push_back('0');
  out.append(buf, res.ptr);
}

/// "YYYY-MM-DD".
inline void append_date(std::string& out, std::int64_t days) {
  const CivilDate c = civil_from_days(days);
  append_padded(out, c.year, 4);
  out.push_back('-');
  append_padded(out, c.month, 2);
  out.push_back('-');
  append_padded(out, c.day, 2);
}

/// "HH:MM:SS", then "." and `digits` digits of `frac` when it is not zero.
inline void append_clock(std::string& out, std::int64_t seconds_of_day, std::int64_t frac, int digits) {
  append_padded(out, seconds_of_day / 3600, 2);
  out.push_back(':');
  append_padded(out, (seconds_of_day / 60) % 60, 2);
  out.push_back(':');
  append_padded(out, seconds_of_day % 60, 2);
  // The padding restores leading zeros of the fraction: 5 ms prints as ".005". Trailing zeros
  // stay, so 500 ms prints as ".500".
  if (frac != 0) {
    out.push_back('.');
    append_padded(out, frac, digits);
  }
}

/// A count of units as whole seconds (floored) and the units left over, in
/// [0, per_sec). The remainder is taken directly: floored seconds times
/// per_sec would leave 64 bits near the lowest values.
struct SplitSeconds {
  std::int64_t secs;
  std::int64_t frac;
};
// A value of -1 at 1000 units per second first splits into 0 and -1, then is corrected to -1 and
// 999.
constexpr SplitSeconds split_seconds(std::int64_t value, std::int64_t per_sec) noexcept {
  SplitSeconds out{value / per_sec, value % per_sec};
  if (out.frac < 0) {
    --out.secs;
    out.frac += per_sec;
  }
  return out;
}

/// "YYYY-MM-DD HH:MM:SS[.fff…]" with the unit's number of fractional digits.
inline void append_datetime(std::string& out, std::int64_t value, TimeUnit unit) {
  const SplitSeconds t = split_seconds(value, units_per_second(unit));
  // Must floor, so that the second of the day is never negative: -1 s is day -1, second 86399,
  // printed as 1969-12-31 23:59:59.
  const std::int64_t days = floor_div(t.secs, 86400);
  append_date(out, days);
  out.push_back(' ');
  append_clock(out, t.secs - days * 86400, t.frac, unit_digits(unit));
}

/// "HH:MM:SS[.fffffffff]" from nanoseconds since midnight.
inline void append_time(std::string& out, std::int64_t ns) {
  const SplitSeconds t = split_seconds(ns, 1'000'000'000);
  append_clock(out, t.secs, t.frac, 9);
}

namespace parse {

// Reads exactly n digits; pos and out change only on success.
inline bool digits(std::string_view s, std::size_t& pos, std::size_t n, std::int64_t& out) {
  if (pos + n > s.size()) return false;
  std::int64_t v = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const char c = s[pos + k];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  pos += n;
  out = v;
  return true;
}

inline bool date_part(std::string_view s, std::size_t& pos, std::int64_t& days) {
  std::int64_t y = 0, m = 0, d = 0;
  if (!digits(s, pos, 4, y) || pos >= s.size() || s[pos++] != '-' || !digits(s, pos, 2, m) || pos >= s.size() ||
      s[pos++] != '-' || !digits(s, pos, 2, d))
    return false;
  // The month is tested before days_in_month uses it as an index, which the short circuit
  // guarantees.
  if (m < 1 || m > 12 || d < 1 || d > days_in_month(y, static_cast<unsigned>(m))) return false;
  days = days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
  return true;
}

/// "HH:MM[:SS[.f…]]" as nanoseconds since midnight.
inline bool clock_part(std::string_view s, std::size_t& pos, std::int64_t& ns) {
  std::int64_t h = 0, mi = 0, se = 0, frac = 0;
  if (!digits(s, pos, 2, h) || pos >= s.size() || s[pos++] != ':' || !digits(s, pos, 2, mi)) return false;
  if (pos < s.size() && s[pos] == ':') {
    ++pos;
    if (!digits(s, pos, 2, se)) return false;
    if (pos < s.size() && s[pos] == '.') {
      ++pos;
      int n = 0;
      while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        // Digits after the ninth are consumed but dropped, so a longer fraction is truncated to
        // nanoseconds.
        if (n < 9) {
          frac = frac * 10 + (s[pos] - '0');
          ++n;
        }
        ++pos;
      }
      if (n == 0) return false;
      // Scales a short fraction up to nanoseconds: ".5" has n = 1 and becomes 500000000.
      for (; n < 9; ++n) frac *= 10;
    }
  }
  // Hour 24 and second 60 are refused.
  if (h > 23 || mi > 59 || se > 59) return false;
  ns = ((h * 60 + mi) * 60 + se) * 1'000'000'000 + frac;
  return true;
}

}  // namespace parse

/// "YYYY-MM-DD" exactly.
inline bool parse_date(std::string_view s, std::int32_t& out) {
  std::size_t pos = 0;
  std::int64_t days = 0;
  if (!parse::date_part(s, pos, days) || pos != s.size()) return false;
  // The cast cannot lose anything, as a four-digit year keeps the count within a few million days.
  out = static_cast<std::int32_t>(days);
  return true;
}

/// "YYYY-MM-DD", optionally followed by "T" or a blank and "HH:MM[:SS[.f…]]".
/// Fractions finer than the unit are truncated.
inline bool parse_datetime(std::string_view s, TimeUnit unit, std::int64_t& out) {
  std::size_t pos = 0;
  std::int64_t days = 0, ns = 0;
  if (!parse::date_part(s, pos, days)) return false;
  if (pos < s.size()) {
    if (s[pos] != 'T' && s[pos] != ' ') return false;
    ++pos;
    if (!parse::clock_part(s, pos, ns) || pos != s.size()) return false;
  }
  const std::int64_t per_sec = units_per_second(unit);
  std::int64_t base = 0;
  // Fails when the count leaves 64 bits: in nanoseconds, dates after April 2262 do not fit.
  return !__builtin_mul_overflow(days, 86400 * per_sec, &base) &&
         !__builtin_add_overflow(base, ns / (1'000'000'000 / per_sec), &out);
}

/// "HH:MM[:SS[.f…]]" as nanoseconds since midnight.
inline bool parse_time(std::string_view s, std::int64_t& out) {
  std::size_t pos = 0;
  // The time may already be in out when trailing text makes the result false, so callers should
  // use it only after true.
  return parse::clock_part(s, pos, out) && pos == s.size();
}

}  // namespace oru::frame::detail
