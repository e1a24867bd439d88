// Writing frames as CSV and Parquet files.
//
// The frame is shown to DuckDB as a stream of Arrow batches that point into
// the frame's own buffers (only validity bits, flags, a few rescaled time
// columns and the values the writer spells itself, spelled_here, are
// converted), so DuckDB's COPY reads the columns in place, in
// parallel and in order, into a temporary file beside the target; the
// temporary file replaces the target only once it is complete.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "engine/io/frame_files_internal.hpp"
#include "frame/detail/temporal.hpp"
#include "oru/value.hpp"
#include "oru_io/atomic_file.hpp"
#include "oru_io/error.hpp"

namespace oru::engine::io::detail {

namespace {

namespace fs = std::filesystem;
using frame::Column;
using frame::DataType;
using frame::TimeUnit;
using frame::TypeId;

char unit_letter(TimeUnit u) {
  switch (u) {
    case TimeUnit::Milliseconds: return 'm';
    case TimeUnit::Microseconds: return 'u';
    case TimeUnit::Nanoseconds: return 'n';
  }
  return 'u';
}

/// A count of `unit` as microseconds: floored when finer, exact when coarser.
std::int64_t to_micros(std::int64_t v, TimeUnit unit, const std::string& column, const FileOptions& of) {
  const std::int64_t from = per_second(unit);
  if (from == 1'000'000) return v;
  if (from > 1'000'000) {
    const std::int64_t f = from / 1'000'000;
    std::int64_t q = v / f;
    if (v % f != 0 && v < 0) --q;
    return q;
  }
  std::int64_t out = 0;
  if (__builtin_mul_overflow(v, 1'000'000 / from, &out)) {
    of.refuse("column " + repr_text(column) + " holds a time too far from 1970 to be written");
  }
  return out;
}

// ---- what the files can hold ----
//
// DuckDB writes whatever it is given, but its readers refuse text that is not
// UTF-8 and timestamps outside its own range (or read its infinity markers,
// the largest values, as something else): such values are refused before
// anything is written, so that every file written here reads back.

/// Whether every byte is ASCII (eight at a time).
bool all_ascii(std::string_view s) noexcept {
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, s.data() + i, 8);
    if ((word & 0x8080808080808080ULL) != 0) return false;
  }
  for (; i < s.size(); ++i)
    if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
  return true;
}

/// Whether the text is valid UTF-8 (no stray bytes, overlong forms,
/// surrogates or code points past U+10FFFF).
bool valid_utf8(std::string_view s) noexcept {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  std::size_t i = 0;
  while (i < s.size()) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    utf8proc_int32_t cp = 0;
    const auto left = static_cast<utf8proc_ssize_t>(std::min<std::size_t>(s.size() - i, 4));
    const auto len = utf8proc_iterate(p + i, left, &cp);
    if (len <= 0) return false;
    i += static_cast<std::size_t>(len);
  }
  return true;
}

[[noreturn]] void not_utf8(const FileOptions& of, const std::string& column, const std::string& what) {
  of.refuse("column " + repr_text(column) + " holds " + what +
            ", which a CSV or Parquet file cannot hold; fix or remove it first");
}

/// DuckDB's timestamps: microseconds from 290309-12-22 BC 00:00:00 to
/// 294247-01-10 04:00:54.775806; the next value is its infinity marker.
constexpr std::int64_t kFirstMicros = -9'223'372'022'400'000'000LL;
constexpr std::int64_t kLastMicros = INT64_MAX - 1;

/// DuckDB's dates: days from 5877642-06-25 BC to 5881580-07-10; the values
/// beyond are its infinity markers (written "infinity") or dates its readers
/// refuse.
constexpr std::int32_t kFirstDay = -(INT32_MAX - 1);
constexpr std::int32_t kLastDay = INT32_MAX - 1;

constexpr std::int64_t kNanosPerDay = kMicrosPerDay * 1000;

/// A CSV file holds a duration as an interval text. DuckDB spells one of
/// microseconds alone as a time ("HH:MM:SS.ffffff"), whose hours it reads
/// back only below a billion; longer durations are spelled here.
constexpr std::int64_t kLastCsvDurationMicros = 3'599'999'999'999'999'999LL;

/// The first naive datetime in nanoseconds that DuckDB writes as text
/// (1677-09-22 00:00:00): it cannot spell the hours before.
constexpr std::int64_t kFirstCsvNanos = -9'223'286'400'000'000'000LL;

/// The days of the year 0 (1 BC): DuckDB spells them "0001-MM-DD (BC)",
/// where read_csv reads ISO 8601's "0000-MM-DD" as a date without a dtype.
constexpr std::int64_t kFirstDayOfYear0 = frame::detail::days_from_civil(0, 1, 1);
constexpr std::int64_t kFirstDayOfYear1 = frame::detail::days_from_civil(1, 1, 1);

/// DuckDB spells a zoned instant through its milliseconds held in a double,
/// which holds every whole number of them up to 2^53 only (283458 BC to
/// 287396): past them it may spell the next even millisecond, with a
/// datetime_format or without one.
constexpr std::int64_t kLastExactMillis = std::int64_t{1} << 53;

/// The first and last zoned datetimes of `unit` (milli- or microseconds)
/// that DuckDB spells exactly.
std::pair<std::int64_t, std::int64_t> exactly_spelled_zoned(TimeUnit unit) {
  const std::int64_t per_milli = per_second(unit) / 1000;
  return {-kLastExactMillis * per_milli, (kLastExactMillis + 1) * per_milli - 1};
}

/// A date as DuckDB spells it, "YYYY-MM-DD", a year before 0 as "YYYY-MM-DD
/// (BC)" (1 - the year: "0002-01-01 (BC)" for -0001-01-01), but the year 0
/// as ISO 8601 does, "0000-MM-DD".
void append_file_date(std::string& out, std::int64_t days) {
  const frame::detail::CivilDate d = frame::detail::civil_from_days(days);
  if (d.year >= 0) {
    frame::detail::append_date(out, days);
    return;
  }
  frame::detail::append_padded(out, 1 - d.year, 4);
  out.push_back('-');
  frame::detail::append_padded(out, d.month, 2);
  out.push_back('-');
  frame::detail::append_padded(out, d.day, 2);
  out += " (BC)";
}

/// A value of a column spelled_here spells, as DuckDB spells its type, the
/// fraction of a second without its trailing zeros: a date as
/// append_file_date, a datetime "YYYY-MM-DD HH:MM:SS" (its date as
/// append_file_date, "+00" after an instant of a zoned column, in UTC), a
/// time of day in nanoseconds "HH:MM:SS", a duration in milli- or
/// microseconds as an interval of whole days and a time of the same sign
/// ("1 day", "-2 days -01:00:00.5", "00:00:00").
void append_spelled(std::string& out, std::int64_t v, const DataType& t) {
  bool fraction = false;
  switch (t.id()) {
    case TypeId::Date: append_file_date(out, v); return;
    case TypeId::Datetime: {
      const frame::detail::SplitSeconds split = frame::detail::split_seconds(v, per_second(t.time_unit()));
      const std::int64_t days = frame::detail::floor_div(split.secs, 86'400);
      append_file_date(out, days);
      out.push_back(' ');
      frame::detail::append_clock(out, split.secs - days * 86'400, split.frac,
                                  frame::detail::unit_digits(t.time_unit()));
      fraction = split.frac != 0;
      break;
    }
    case TypeId::Time:
      frame::detail::append_time(out, v);
      fraction = v % 1'000'000'000 != 0;
      break;
    case TypeId::Duration: {
      // Whole milliseconds within 64 bits of microseconds (check_writable).
      const std::int64_t us = t.time_unit() == TimeUnit::Milliseconds ? v * 1000 : v;
      const std::int64_t days = us / kMicrosPerDay;
      std::int64_t rest = us % kMicrosPerDay;
      if (days != 0) {
        out += std::to_string(days);
        out += days == 1 || days == -1 ? " day" : " days";
        if (rest == 0) return;
        out.push_back(' ');
      }
      if (rest < 0) {
        out.push_back('-');
        rest = -rest;
      }
      frame::detail::append_clock(out, rest / 1'000'000, rest % 1'000'000, 6);
      fraction = rest % 1'000'000 != 0;
      break;
    }
    default: return;
  }
  if (fraction) {
    while (out.back() == '0') out.pop_back();
  }
  if (t.time_zone()) out += "+00";
}

/// The first and last datetimes of `unit` that a file holds and gives back:
/// milli- and microseconds within DuckDB's range; nanoseconds short of the
/// infinity markers, from the first whole microsecond whose nanoseconds fit
/// in 64 bits (zoned values travel as microseconds). A CSV file written with
/// a datetime_format takes naive nanoseconds from kFirstCsvNanos only.
std::pair<std::int64_t, std::int64_t> writable_datetimes(TimeUnit unit) {
  switch (unit) {
    case TimeUnit::Milliseconds: return {kFirstMicros / 1000, kLastMicros / 1000};
    case TimeUnit::Microseconds: return {kFirstMicros, kLastMicros};
    case TimeUnit::Nanoseconds: return {INT64_MIN / 1000 * 1000, INT64_MAX - 1};
  }
  return {kFirstMicros, kLastMicros};
}

/// The first valid row of `c` whose value `bad` refuses, if any.
template <class T, class Bad>
std::optional<std::size_t> first_bad_row(const Column& c, Bad bad) {
  const auto values = c.values<T>();
  for (std::size_t i = 0; i < values.size(); ++i)
    if (c.is_valid(i) && bad(values[i])) return i;
  return std::nullopt;
}

[[noreturn]] void refuse_value(const FileOptions& of, const std::string& column, const std::string& what,
                               std::size_t row, const std::string& why) {
  of.refuse("column " + repr_text(column) + " holds " + what + " at row " + std::to_string(row) + " " + why);
}

/// Whether a count of nanoseconds has a part finer than a microsecond.
bool finer_than_micros(std::int64_t ns) noexcept { return ns % 1000 != 0; }

/// Whether the writer spells the values of column `c` itself, as texts of a
/// CSV file, when `csv` (the options of a CSV file; none for Parquet): a
/// column holding a value DuckDB would not give back. Its TIME holds
/// microseconds; it spells an INTERVAL of microseconds alone as a time whose
/// hours it reads back only below a billion; without a date_format or a
/// datetime_format (which DuckDB applies) dates and datetimes in the year 0,
/// which read_csv reads back as dates only in ISO 8601's form, zoned
/// datetimes beyond kLastExactMillis, and datetimes in nanoseconds, naive
/// or zoned: it spells no TIMESTAMP_NS before 1677-09-22 (its conversion to
/// text fails on the date), takes the range's last nanosecond for its
/// infinity marker, and holds zoned instants in microseconds. (Other
/// columns DuckDB spells.)
bool spelled_here(const Column& c, const CsvWriteOptions* csv) {
  if (csv == nullptr) return false;
  const DataType& t = c.dtype();
  switch (t.id()) {
    case TypeId::Date:
      return !csv->date_format && first_bad_row<std::int32_t>(c, [](std::int32_t d) {
                                    return d >= kFirstDayOfYear0 && d < kFirstDayOfYear1;
                                  }).has_value();
    case TypeId::Time: return first_bad_row<std::int64_t>(c, finer_than_micros).has_value();
    case TypeId::Duration: {
      // Durations in nanoseconds are all shorter than a billion hours.
      if (t.time_unit() == TimeUnit::Nanoseconds) return false;
      const std::int64_t last =
          t.time_unit() == TimeUnit::Milliseconds ? kLastCsvDurationMicros / 1000 : kLastCsvDurationMicros;
      return first_bad_row<std::int64_t>(c, [&](std::int64_t v) { return v < -last || v > last; }).has_value();
    }
    case TypeId::Datetime: {
      if (csv->datetime_format) return false;
      const bool zoned = t.time_zone().has_value();
      if (t.time_unit() != TimeUnit::Nanoseconds) {  // (nanoseconds start in 1677 and end in 2262)
        const std::int64_t per_day = per_second(t.time_unit()) * 86'400;
        const std::int64_t year_0 = kFirstDayOfYear0 * per_day;
        const std::int64_t year_1 = kFirstDayOfYear1 * per_day;
        // (No structured bindings: clang 14 does not capture them in a lambda.)
        const std::pair<std::int64_t, std::int64_t> exact = exactly_spelled_zoned(t.time_unit());
        return first_bad_row<std::int64_t>(c, [&](std::int64_t v) {
                 return (v >= year_0 && v < year_1) || (zoned && (v < exact.first || v > exact.second));
               }).has_value();
      }
      const std::pair<std::int64_t, std::int64_t> range = writable_datetimes(TimeUnit::Nanoseconds);
      return first_bad_row<std::int64_t>(c, [&](std::int64_t v) {
               return zoned ? v < range.first || v > range.second || finer_than_micros(v)
                            : v < kFirstCsvNanos || v > range.second;
             }).has_value();
    }
    default: return false;
  }
}

/// Refuses a column whose name or values a file of `format` cannot hold or
/// give back as they are, in the name of the file `of`; `csv` as
/// spelled_here, `spelled` what it gives.
void check_writable(const frame::Series& s, const FileOptions& of, const CsvWriteOptions* csv, bool spelled) {
  const Format format = of.format;
  const std::string& name = s.name();
  if (!valid_utf8(name)) {
    of.refuse("the column name " + repr_text(name) +
              " is not valid UTF-8, which a CSV or Parquet file cannot hold; rename it first");
  }
  const Column& c = s.column();
  const DataType& t = c.dtype();
  const char* files = "a CSV or Parquet file";
  switch (t.id()) {
    case TypeId::String: {
      const auto& texts = c.strings();
      if (all_ascii(texts.bytes)) return;
      for (std::size_t i = 0; i < texts.size(); ++i) {
        if (c.is_valid(i) && !valid_utf8(texts.at(i))) {
          not_utf8(of, name, "text that is not valid UTF-8 at row " + std::to_string(i));
        }
      }
      return;
    }
    case TypeId::Categorical:
    case TypeId::Enum:
      for (const auto& cat : c.categories())
        if (!valid_utf8(cat)) not_utf8(of, name, "a category that is not valid UTF-8 (" + repr_text(cat) + ")");
      return;
    case TypeId::Date: {
      const auto refuse_outside = [&](std::int32_t first, const char* file, const char* advice) {
        if (const auto row =
                first_bad_row<std::int32_t>(c, [&](std::int32_t d) { return d < first || d > kLastDay; })) {
          std::string range;
          frame::detail::append_date(range, first);
          range += " to ";
          frame::detail::append_date(range, kLastDay);
          refuse_value(of, name, "a date", *row,
                       std::string("outside the range ") + file + " can hold (" + range + ")" + advice);
        }
      };
      refuse_outside(kFirstDay, files, "");
      // With a date_format DuckDB spells a year before 0 with a minus
      // ("-1-01-01"), which no reader takes.
      if (csv != nullptr && csv->date_format) {
        refuse_outside(static_cast<std::int32_t>(kFirstDayOfYear0), "a CSV file with a date_format",
                       "; write it without date_format, or as Parquet");
      }
      return;
    }
    case TypeId::Time: {
      // A time of day, which Parquet keeps in microseconds. A CSV file holds
      // nanoseconds too (spelled_here), and the end of the day, which a
      // Time dtype reads ("24:00:00").
      const bool csv_file = format == Format::Csv;
      const std::int64_t last = csv_file ? kNanosPerDay : kNanosPerDay - 1;
      if (const auto row =
              first_bad_row<std::int64_t>(c, [&](std::int64_t ns) { return ns < 0 || ns > last; })) {
        refuse_value(of, name, "a time", *row,
                     csv_file ? "outside the day (00:00:00 to 24:00:00), which a CSV file cannot hold"
                              : "outside the day (00:00:00 to 23:59:59.999999), which a Parquet file cannot hold");
      }
      if (csv_file) return;
      if (const auto row = first_bad_row<std::int64_t>(c, finer_than_micros)) {
        refuse_value(of, name, "a time", *row,
                     "with a fraction of a microsecond, which a Parquet file does not keep (it stores "
                     "microseconds); round it first");
      }
      return;
    }
    case TypeId::Datetime: {
      const TimeUnit unit = t.time_unit();
      // Every count of nanoseconds is spelled, and reads back.
      if (unit == TimeUnit::Nanoseconds && spelled) return;
      // Nanoseconds are refused only where DuckDB spells or stores them.
      if (unit == TimeUnit::Nanoseconds) {
        files = format == Format::Csv ? "a CSV file with a datetime_format" : "a Parquet file";
      }
      const auto refuse_outside = [&](std::pair<std::int64_t, std::int64_t> range_of_unit, const char* file,
                                      const char* advice) {
        const std::int64_t first = range_of_unit.first;
        const std::int64_t last = range_of_unit.second;
        if (const auto row = first_bad_row<std::int64_t>(c, [&](std::int64_t v) { return v < first || v > last; })) {
          std::string range;
          frame::detail::append_datetime(range, first, unit);
          range += " to ";
          frame::detail::append_datetime(range, last, unit);
          refuse_value(of, name, "a datetime", *row,
                       std::string("outside the range ") + file + " can hold (" + range + ")" + advice);
        }
      };
      if (format == Format::Csv && !t.time_zone() && unit == TimeUnit::Nanoseconds) {
        refuse_outside({kFirstCsvNanos, INT64_MAX - 1}, files, "; write it without datetime_format, or as Parquet");
      } else {
        refuse_outside(writable_datetimes(unit), files, "");
      }
      if (csv != nullptr && csv->datetime_format && t.time_zone() && unit != TimeUnit::Nanoseconds) {
        refuse_outside(exactly_spelled_zoned(unit), "a CSV file with a datetime_format",
                       "; write it without datetime_format, or as Parquet");
      }
      // With a datetime_format DuckDB spells a year before 0 with a minus
      // ("-1-01-01 00:00:00"), which no reader takes. (Nanoseconds start
      // in 1677.)
      if (csv != nullptr && csv->datetime_format && unit != TimeUnit::Nanoseconds) {
        const std::int64_t year_0 = kFirstDayOfYear0 * per_second(unit) * 86'400;
        const std::int64_t last =
            t.time_zone() ? exactly_spelled_zoned(unit).second : writable_datetimes(unit).second;
        refuse_outside({year_0, last}, "a CSV file with a datetime_format",
                       "; write it without datetime_format, or as Parquet");
      }
      if (t.time_zone() && unit == TimeUnit::Nanoseconds) {
        if (const auto row = first_bad_row<std::int64_t>(c, finer_than_micros)) {
          refuse_value(of, name, "a datetime", *row,
                       std::string("with a fraction of a microsecond, which ") + files +
                           " does not keep for a datetime with a time zone (it stores microseconds); round it first");
        }
      }
      return;
    }
    case TypeId::Duration: {
      if (format != Format::Csv) return;  // Parquet keeps the count itself
      // A CSV file holds microseconds, every count of them (spelled_here).
      const TimeUnit unit = t.time_unit();
      if (unit == TimeUnit::Nanoseconds) {
        if (const auto row = first_bad_row<std::int64_t>(c, finer_than_micros)) {
          refuse_value(of, name, "a duration", *row,
                       "with a fraction of a microsecond, which a CSV file does not keep (it stores "
                       "microseconds); round it first or write Parquet");
        }
      } else if (unit == TimeUnit::Milliseconds) {
        constexpr std::int64_t kLast = INT64_MAX / 1000;
        if (const auto row =
                first_bad_row<std::int64_t>(c, [](std::int64_t v) { return v < -kLast || v > kLast; })) {
          refuse_value(of, name, "a duration", *row,
                       "longer than 106751991 days 04:00:54.775, which a CSV file cannot hold (it stores "
                       "microseconds); write Parquet instead");
        }
      }
      return;
    }
    default: return;
  }
}

/// Whether `name` starts or ends with a space separator (a blank, a
/// no-break space, an em space ...), which CSV readers trim from header names.
bool blank_at_an_end(std::string_view name) { return trim_space_separators(name).size() != name.size(); }

/// Refuses names that a file of `format` would give back changed: two that
/// differ only in the case of ASCII letters (DuckDB writes the second
/// renamed, "a_1" beside "A"; from Parquet it would also come back with the
/// other's recorded type), and for CSV blanks at either end.
void check_names(const frame::DataFrame& df, const FileOptions& of) {
  const auto names = df.columns();
  std::unordered_map<std::string, std::size_t> seen;
  seen.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto [it, fresh] = seen.emplace(duckdb_name_key(names[i]), i);
    if (!fresh) {
      of.refuse("columns " + repr_text(names[it->second]) + " and " + repr_text(names[i]) +
                " differ only in case, which the CSV and Parquet writers cannot keep apart (the second "
                "would be written renamed); rename one first");
    }
    if (of.format == Format::Csv && blank_at_an_end(names[i])) {
      of.refuse("the column name " + repr_text(names[i]) +
                " starts or ends with a blank, which a CSV file does not keep; rename it first");
    }
  }
}

// ---- the frame as Arrow batches ----

/// Rows per batch: DuckDB's row group size, so that batches and row groups
/// line up; a multiple of 8, so that bitmaps of a batch start on a byte.
constexpr std::size_t kBatchRows = 122'880;

/// How one frame column is shown to DuckDB.
struct ExportColumn {
  std::string name;    // positional (c0, c1, ...): DuckDB compares names without regard to case
  std::string format;  // Arrow format string
  const std::uint8_t* validity_bits = nullptr;
  const void* values = nullptr;  // fixed-width values, string offsets or dictionary codes
  std::size_t width = 0;         // bytes per value (0: bit-packed flags, or no values)
  const char* text_bytes = nullptr;
  bool is_null_type = false;
  // Buffers made for this column.
  std::vector<std::uint8_t> own_validity;
  std::vector<std::uint8_t> own_bits;
  std::vector<std::int64_t> own_values;
  // Values the writer spells (spelled_here): texts, as a String column's.
  std::vector<std::uint64_t> own_offsets;
  std::string own_texts;
  // Categorical and Enum: codes into a dictionary of texts.
  bool dictionary = false;
  std::vector<std::uint64_t> dict_offsets;
  std::string dict_bytes;
  ArrowSchema dict_schema{};
  ArrowArray dict_array{};
  const void* dict_buffers[3] = {nullptr, nullptr, nullptr};
  ArrowSchema schema{};
};

void no_release_schema(ArrowSchema* s) { s->release = nullptr; }
void no_release_array(ArrowArray* a) { a->release = nullptr; }

std::vector<std::uint8_t> pack_bits(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> bits((bytes.size() + 7) / 8, 0);
  for (std::size_t i = 0; i < bytes.size(); ++i) bits[i >> 3] |= static_cast<std::uint8_t>((bytes[i] != 0) << (i & 7));
  return bits;
}

/// `spelled`: the writer spells the column's values (spelled_here).
void describe_column(ExportColumn& out, const Column& c, const std::string& name, const FileOptions& of,
                     bool spelled) {
  const Format format = of.format;
  const DataType& t = c.dtype();
  if (!c.validity().empty()) {
    out.own_validity = pack_bits(c.validity());
    out.validity_bits = out.own_validity.data();
  }
  if (spelled) {
    // About 10 characters a date, 18 a time, 29 a datetime and its zone of
    // 3, 32 a duration ("-106751991 days -04:00:54.775808").
    const std::size_t size = t.id() == TypeId::Date                            ? 10
                             : t.id() == TypeId::Time                          ? 18
                             : t.id() == TypeId::Datetime && !t.time_zone() ? 29
                                                                             : 32;
    const auto spell = [&](auto values) {
      out.own_offsets.reserve(values.size() + 1);
      out.own_offsets.push_back(0);
      out.own_texts.reserve(values.size() * size);
      for (std::size_t i = 0; i < values.size(); ++i) {
        if (c.is_valid(i)) append_spelled(out.own_texts, values[i], t);
        out.own_offsets.push_back(out.own_texts.size());
      }
    };
    if (t.id() == TypeId::Date) {
      spell(c.values<std::int32_t>());
    } else {
      spell(c.values<std::int64_t>());
    }
    out.format = "U";
    out.values = out.own_offsets.data();
    out.width = 8;
    out.text_bytes = out.own_texts.data();
    return;
  }
  const auto fixed = [&](const char* fmt, const void* data, std::size_t width) {
    out.format = fmt;
    out.values = data;
    out.width = width;
  };
  switch (t.id()) {
    case TypeId::Null:
      out.format = "n";
      out.is_null_type = true;
      break;
    case TypeId::Boolean:
      out.format = "b";
      out.own_bits = pack_bits(c.values<std::uint8_t>());
      out.values = out.own_bits.data();
      break;
    case TypeId::Int8: fixed("c", c.values<std::int8_t>().data(), 1); break;
    case TypeId::Int16: fixed("s", c.values<std::int16_t>().data(), 2); break;
    case TypeId::Int32: fixed("i", c.values<std::int32_t>().data(), 4); break;
    case TypeId::Int64: fixed("l", c.values<std::int64_t>().data(), 8); break;
    case TypeId::UInt8: fixed("C", c.values<std::uint8_t>().data(), 1); break;
    case TypeId::UInt16: fixed("S", c.values<std::uint16_t>().data(), 2); break;
    case TypeId::UInt32: fixed("I", c.values<std::uint32_t>().data(), 4); break;
    case TypeId::UInt64: fixed("L", c.values<std::uint64_t>().data(), 8); break;
    case TypeId::Float32: fixed("f", c.values<float>().data(), 4); break;
    case TypeId::Float64: fixed("g", c.values<double>().data(), 8); break;
    case TypeId::Date: fixed("tdD", c.values<std::int32_t>().data(), 4); break;
    case TypeId::Time: fixed("ttn", c.values<std::int64_t>().data(), 8); break;
    case TypeId::Datetime:
    case TypeId::Duration: {
      const auto values = c.values<std::int64_t>();
      const bool zoned = t.id() == TypeId::Datetime && t.time_zone().has_value();
      if (t.id() == TypeId::Duration && format == Format::Parquet) {
        // A count: Parquet's INTERVAL keeps milliseconds only.
        fixed("l", values.data(), 8);
        break;
      }
      // DuckDB holds zoned instants and intervals in microseconds; the
      // rescaling is ours, so that finer units are floored, not truncated.
      const bool rescale = (zoned || t.id() == TypeId::Duration) && t.time_unit() != TimeUnit::Microseconds;
      if (rescale) {
        out.own_values.resize(values.size());
        for (std::size_t i = 0; i < values.size(); ++i)
          out.own_values[i] = c.is_valid(i) ? to_micros(values[i], t.time_unit(), name, of) : 0;
      }
      const char unit = rescale ? 'u' : unit_letter(t.time_unit());
      if (t.id() == TypeId::Duration) {
        out.format = std::string("tD") + unit;
      } else {
        out.format = std::string("ts") + unit + ":" + (zoned ? *t.time_zone() : std::string());
      }
      out.values = rescale ? static_cast<const void*>(out.own_values.data()) : values.data();
      out.width = 8;
      break;
    }
    case TypeId::String: {
      // Frame texts are Arrow's large strings: 64-bit offsets into one buffer.
      const auto& s = c.strings();
      out.format = "U";
      out.values = s.offsets.data();
      out.width = 8;
      out.text_bytes = s.bytes.data();
      break;
    }
    case TypeId::Categorical:
    case TypeId::Enum: {
      const auto& cats = c.categories();
      out.format = "I";
      out.values = c.values<std::uint32_t>().data();
      out.width = 4;
      out.dictionary = true;
      out.dict_offsets.reserve(cats.size() + 1);
      out.dict_offsets.push_back(0);
      for (const auto& cat : cats) {
        out.dict_bytes += cat;
        out.dict_offsets.push_back(out.dict_bytes.size());
      }
      out.dict_schema = ArrowSchema{"U", "", nullptr, 2 /* nullable */, 0, nullptr, nullptr, no_release_schema, nullptr};
      out.dict_buffers[1] = out.dict_offsets.data();
      out.dict_buffers[2] = out.dict_bytes.data();
      out.dict_array = ArrowArray{static_cast<std::int64_t>(cats.size()), 0, 0, 3, 0, out.dict_buffers, nullptr,
                                  nullptr, no_release_array, nullptr};
      break;
    }
    default:
      throw oru::TypeError(of.refusal("column " + repr_text(name) + " of type " + t.to_string() +
                                      " cannot be stored in a CSV or Parquet file"));
  }
}

/// One batch: the arrays handed to DuckDB and what they point to.
struct Batch {
  ArrowArray root{};
  std::vector<ArrowArray> children;
  std::vector<ArrowArray*> child_ptrs;
  std::vector<std::array<const void*, 3>> buffers;
  const void* root_buffers[1] = {nullptr};
};

/// The frame as an ArrowArrayStream of batches of kBatchRows rows.
class FrameStream {
 public:
  /// `spelled`: by column, whether the writer spells its values (spelled_here).
  FrameStream(const frame::DataFrame& df, const FileOptions& of, const std::vector<bool>& spelled)
      : df_(df), columns_(df.width()) {
    for (std::size_t c = 0; c < df.width(); ++c) {
      ExportColumn& col = columns_[c];
      col.name = "c" + std::to_string(c);
      describe_column(col, df.column_at(c).column(), df.column_at(c).name(), of, spelled[c]);
    }
    // Pointers into columns_ are taken once the vector no longer moves.
    for (ExportColumn& col : columns_) {
      col.schema = ArrowSchema{col.format.c_str(), col.name.c_str(), nullptr, 2 /* nullable */, 0, nullptr,
                               col.dictionary ? &col.dict_schema : nullptr, no_release_schema, nullptr};
      schema_children_.push_back(&col.schema);
    }
    stream_.get_schema = &FrameStream::get_schema;
    stream_.get_next = &FrameStream::get_next;
    stream_.get_last_error = &FrameStream::get_last_error;
    stream_.release = &FrameStream::release;
    stream_.private_data = this;
  }
  FrameStream(const FrameStream&) = delete;
  FrameStream& operator=(const FrameStream&) = delete;

  [[nodiscard]] duckdb_arrow_stream handle() noexcept { return reinterpret_cast<duckdb_arrow_stream>(&stream_); }
  [[nodiscard]] const ExportColumn& column(std::size_t c) const noexcept { return columns_[c]; }

 private:
  static FrameStream& self(ArrowArrayStream* s) { return *static_cast<FrameStream*>(s->private_data); }

  static int get_schema(ArrowArrayStream* s, ArrowSchema* out) {
    FrameStream& f = self(s);
    *out = ArrowSchema{"+s", "", nullptr, 0, static_cast<std::int64_t>(f.schema_children_.size()),
                       f.schema_children_.data(), nullptr, no_release_schema, nullptr};
    return 0;
  }

  static int get_next(ArrowArrayStream* s, ArrowArray* out) {
    FrameStream& f = self(s);
    std::lock_guard<std::mutex> lock(f.mutex_);
    const std::size_t start = f.next_row_;
    if (start >= f.df_.height()) {
      *out = ArrowArray{};  // release == nullptr: the end of the stream
      return 0;
    }
    const std::size_t n = std::min(kBatchRows, f.df_.height() - start);
    f.next_row_ += n;
    f.batches_.push_back(f.make_batch(start, n));
    *out = f.batches_.back()->root;
    return 0;
  }

  static const char* get_last_error(ArrowArrayStream*) { return nullptr; }
  static void release(ArrowArrayStream* s) { s->release = nullptr; }

  std::unique_ptr<Batch> make_batch(std::size_t start, std::size_t n) const {
    auto b = std::make_unique<Batch>();
    const std::size_t width = columns_.size();
    b->children.resize(width);
    b->buffers.resize(width);
    b->child_ptrs.resize(width);
    for (std::size_t c = 0; c < width; ++c) {
      const ExportColumn& col = columns_[c];
      const Column& data = df_.column_at(c).column();
      ArrowArray& a = b->children[c];
      auto& buf = b->buffers[c];
      a.length = static_cast<std::int64_t>(n);
      if (col.is_null_type) {
        a.null_count = a.length;
        a.n_buffers = 0;
      } else {
        std::int64_t nulls = 0;
        if (col.validity_bits != nullptr) {
          const auto v = data.validity();
          for (std::size_t i = start; i < start + n; ++i) nulls += v[i] == 0 ? 1 : 0;
        }
        a.null_count = nulls;
        buf[0] = nulls > 0 ? col.validity_bits + start / 8 : nullptr;
        if (col.width == 0) {
          buf[1] = static_cast<const std::uint8_t*>(col.values) + start / 8;  // flags, bit-packed
        } else {
          buf[1] = static_cast<const char*>(col.values) + start * col.width;
        }
        a.n_buffers = 2;
        if (col.text_bytes != nullptr) {  // offsets stay absolute into the shared bytes
          buf[2] = col.text_bytes;
          a.n_buffers = 3;
        }
      }
      a.offset = 0;
      a.n_children = 0;
      a.buffers = buf.data();
      a.children = nullptr;
      a.dictionary = col.dictionary ? const_cast<ArrowArray*>(&col.dict_array) : nullptr;
      a.release = no_release_array;
      a.private_data = nullptr;
      b->child_ptrs[c] = &a;
    }
    b->root = ArrowArray{static_cast<std::int64_t>(n), 0, 0, 1, static_cast<std::int64_t>(width), b->root_buffers,
                         b->child_ptrs.data(), nullptr, no_release_array, nullptr};
    return b;
  }

  const frame::DataFrame& df_;
  std::vector<ExportColumn> columns_;
  std::vector<ArrowSchema*> schema_children_;
  ArrowArrayStream stream_{};
  std::mutex mutex_;
  std::size_t next_row_ = 0;
  std::deque<std::unique_ptr<Batch>> batches_;
};

/// The SQL that turns the stream's column `c` back into what is written.
std::string output_expr(const ExportColumn& col, const Column& c, Format format) {
  const std::string ref = col.name;
  if (col.is_null_type) return "CAST(" + ref + " AS INTEGER)";
  if (col.dictionary && format == Format::Parquet && !c.categories().empty()) {
    // ENUM columns are stored with their dictionary, whatever the row count.
    std::string type = "ENUM(";
    const auto& cats = c.categories();
    for (std::size_t i = 0; i < cats.size(); ++i) type += (i ? ", " : "") + duck::quote_literal(cats[i]);
    return "CAST(" + ref + " AS " + type + "))";
  }
  return ref;
}

/// A view over a stream in the shared database, dropped on destruction.
class StreamView {
 public:
  StreamView(duck::Connection& con, FrameStream& stream) : con_(con) {
    static std::atomic<std::uint64_t> counter{0};
    name_ = "oru_frame_" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1));
    if (duckdb_arrow_scan(con.get(), name_.c_str(), stream.handle()) != DuckDBSuccess) {
      throw oru::RuntimeError("DuckDB could not scan the frame");
    }
  }
  StreamView(const StreamView&) = delete;
  StreamView& operator=(const StreamView&) = delete;
  ~StreamView() {
    try {
      con_.query("DROP VIEW IF EXISTS " + duck::quote_identifier(name_));
    } catch (...) {  // NOLINT(bugprone-empty-catch): a view left behind only takes a catalog entry
    }
  }
  [[nodiscard]] const std::string& name() const noexcept { return name_; }

 private:
  duck::Connection& con_;
  std::string name_;
};

/// The temporary file beside `target` that DuckDB writes into, opened
/// through the one atomic-write helper. Its refusals reach the caller as the
/// operating system's failures (filesystem_error), like every other failure
/// of a path here.
std::unique_ptr<oru_io::detail::AtomicFile> open_target(const std::string& target) {
  try {
    return std::make_unique<oru_io::detail::AtomicFile>(target);
  } catch (const oru_io::Error& e) {
    const int err = e.os_error() != 0 ? e.os_error() : EIO;
    os_failure("cannot write the file", target, err);
  }
}

/// Moves the finished file over the target.
void commit_target(oru_io::detail::AtomicFile& file) {
  try {
    file.commit();
  } catch (const oru_io::Error& e) {
    const int err = e.os_error() != 0 ? e.os_error() : EIO;
    os_failure("cannot replace the file", file.target(), err);
  }
}

const char* compression_name(ParquetCompression c) {
  switch (c) {
    case ParquetCompression::Snappy: return "snappy";
    case ParquetCompression::Zstd: return "zstd";
    case ParquetCompression::Gzip: return "gzip";
    case ParquetCompression::Uncompressed: return "uncompressed";
  }
  return "snappy";
}

std::string csv_copy_options(const CsvWriteOptions& o, const frame::DataFrame& df, const std::string& path) {
  const FileOptions of{Format::Csv, true, path};
  check_char(o.separator, "separator", of);
  check_char(o.quote_char, "quote_char", of);
  if (o.quote_char == o.separator) {
    of.refuse("the options quote_char and separator must differ (both " + repr_text(std::string(1, o.separator)) +
              ")");
  }
  // A line break would end the row where the null stands.
  if (o.null_value.find_first_of("\r\n") != std::string::npos) {
    of.refuse("the option null_value (now " + repr_text(o.null_value) +
              ") holds a line break, which a null text must not hold: it would not read back as one null field; "
              "choose another null_value");
  }
  // DuckDB refuses a null text that holds either; a reader could not tell it
  // from two fields or from a quoted value.
  for (const auto& [c, option] : {std::pair{o.separator, "separator"}, std::pair{o.quote_char, "quote_char"}}) {
    if (o.null_value.find(c) != std::string::npos) {
      of.refuse("the option null_value (now " + repr_text(o.null_value) + ") holds the " + option + " (now " +
                repr_text(std::string(1, c)) + "), which a null text must not hold: it " +
                "would not read back as one null field; choose another null_value");
    }
  }
  const std::string q = duck::quote_literal(std::string(1, o.quote_char));
  std::string sql = "FORMAT csv, DELIMITER " + duck::quote_literal(std::string(1, o.separator)) +
                    ", HEADER " + (o.include_header ? "true" : "false") + ", QUOTE " + q + ", ESCAPE " + q +
                    ", NULLSTR " + duck::quote_literal(o.null_value);
  if (o.date_format) sql += ", DATEFORMAT " + duck::quote_literal(*o.date_format);
  if (o.datetime_format) sql += ", TIMESTAMPFORMAT " + duck::quote_literal(*o.datetime_format);
  // An empty text alone on its line would make an empty line, which readers
  // skip; quoted, it stays a row.
  if (df.width() == 1 && df.column_at(0).dtype().is_text_like() && !o.null_value.empty()) sql += ", FORCE_QUOTE *";
  return sql;
}

std::string parquet_copy_options(const ParquetWriteOptions& o, const frame::DataFrame& df, const std::string& path) {
  if (o.row_group_size == 0) {
    FileOptions{Format::Parquet, true, path}.refuse("the option row_group_size must be at least 1 (now 0)");
  }
  return std::string("FORMAT parquet, COMPRESSION '") + compression_name(o.compression) +
         "', ROW_GROUP_SIZE " + std::to_string(o.row_group_size) + ", KV_METADATA {" +
         duck::quote_literal(kSchemaKey) + ": " + duck::quote_literal(encode_schema(df.schema())) + "}";
}

/// Writes `df` to `file` as `format` with DuckDB's COPY `options`;
/// `csv` as spelled_here.
void write_frame(const frame::DataFrame& df, const fs::path& file, Format format, const std::string& options,
                 const CsvWriteOptions* csv = nullptr) {
  const std::string target = local_path(file);
  // Every refusal names the file.
  const FileOptions of{format, true, target};
  // Which columns the writer spells, told once: the checks and the stream ask.
  std::vector<bool> spelled(df.width());
  for (std::size_t c = 0; c < df.width(); ++c) {  // bad columns fail before anything is touched
    const auto& s = df.column_at(c);
    if (s.name().empty()) {
      of.refuse("column " + std::to_string(c) +
                " has an empty name, which a CSV or Parquet file cannot hold; rename it first");
    }
    try {
      (void)sql_type_name(s.dtype());
    } catch (const oru::TypeError&) {
      throw oru::TypeError(of.refusal("column " + repr_text(s.name()) + " of type " + s.dtype().to_string() +
                                      " cannot be stored in a CSV or Parquet file"));
    }
    // A Parquet file keeps the zone's name, for every reader of it to look up.
    if (format == Format::Parquet) {
      if (const auto zone = unknown_time_zone(s.dtype())) {
        of.refuse("column " + repr_text(s.name()) + " is of type " + s.dtype().to_string() + ", whose time zone " +
                  repr_text(*zone) + " is unknown; name a zone of the IANA database, such as 'UTC' or " +
                  "'Europe/Paris'");
      }
    }
    spelled[c] = spelled_here(s.column(), csv);
    check_writable(s, of, csv, spelled[c]);
  }
  check_names(df, of);
  const auto temp = open_target(target);
  FrameStream stream(df, of, spelled);
  if (df.width() == 0) {  // nothing to write: an empty CSV file
    commit_target(*temp);
    return;
  }
  duck::Connection con = duck::connect_shared();
  try {
    StreamView view(con, stream);
    std::string select;
    // Only the column names travel as text, quoted; the rows never pass through SQL.
    for (std::size_t c = 0; c < df.width(); ++c) {
      const auto& s = df.column_at(c);
      select += (c ? ", " : "") + output_expr(stream.column(c), s.column(), format) + " AS " +
                duck::quote_identifier(s.name());
    }
    con.query("COPY (SELECT " + select + " FROM " + duck::quote_identifier(view.name()) + ") TO " +
              duck::quote_literal(temp->temp_path()) + " (" + options + ", USE_TMP_FILE false)");
  } catch (const duck::Error& e) {
    rethrow_engine_failure(e, target);
  }
  commit_target(*temp);
}

}  // namespace
}  // namespace oru::engine::io::detail

namespace oru::engine::io {

void write_csv(const frame::DataFrame& df, const std::filesystem::path& file, const CsvWriteOptions& options) {
  detail::write_frame(df, file, detail::Format::Csv, detail::csv_copy_options(options, df, detail::local_path(file)),
                      &options);
}

void write_parquet(const frame::DataFrame& df, const std::filesystem::path& file, const ParquetWriteOptions& options) {
  if (df.width() == 0) {
    const std::string path = detail::local_path(file);
    const detail::FileOptions of{detail::Format::Parquet, true, path};
    of.refuse("a frame without columns cannot be written as Parquet");
  }
  detail::write_frame(df, file, detail::Format::Parquet,
                      detail::parquet_copy_options(options, df, detail::local_path(file)));
}

}  // namespace oru::engine::io
