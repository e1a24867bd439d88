// The texts of CSV columns that dtypes name, converted by the reader
// itself: a value reads exactly as written or not at all, and the forms
// only DuckDB reads are left to it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <type_traits>
#include <variant>
#include <vector>

#include "engine/io/csv_dtypes.hpp"
#include "oru/frame/column.hpp"
#include "oru/frame/dtype.hpp"
#include "platform/duckdb/session.hpp"

namespace oru::csv_dtypes_test {
namespace {

namespace duck = oru::platform::duckdb;
using engine::io::detail::strict_reader;
using engine::io::detail::strict_text;
using engine::io::detail::StrictRows;
using engine::io::detail::StrictText;
using frame::Column;
using frame::DataType;
using frame::TimeUnit;
using Kind = StrictText::Kind;

// Takes the variant itself, so the type of the argument picks the alternative. That is why the
// tables write std::int32_t{1} or std::uint32_t{1} in full: a number of another width would be
// another alternative and not compare equal. A std::string_view is kept as a view, so its
// characters must outlive the result; the tables pass string literals, which do.
StrictText value(StrictText::Value v) { return {Kind::Value, v}; }
// The answer for a text that the dtype does not hold; only the kind carries meaning, and the value
// is left as default-made.
const StrictText kUnread{Kind::Unread, {}};
// The answer for a text that is neither read nor refused here but left to DuckDB, such as the date
// "02/01/2020".
const StrictText kEngine{Kind::Engine, {}};

/// Equal, NaN equal to NaN.
bool same(const StrictText& a, const StrictText& b) {
  // std::get_if gives null for any alternative but the one held, so integers, flags, texts and an
  // empty value fall through to false. Float and double are asked for separately because the
  // variant keeps them apart.
  const auto nan = [](const StrictText& t) {
    if (const auto* f = std::get_if<float>(&t.value)) return std::isnan(*f);
    if (const auto* d = std::get_if<double>(&t.value)) return std::isnan(*d);
    return false;
  };
  // NaN compares unequal even to itself, so a pair with a NaN in it must be settled before the
  // plain comparison. Both must be NaN, of one kind and one alternative: a float NaN does not
  // match a double NaN. The sign of a NaN is not looked at, which is how "-nan" can be expected as
  // quiet_NaN().
  if (nan(a) || nan(b)) return a.kind == b.kind && a.value.index() == b.value.index() && nan(a) && nan(b);
  return a == b;
}

// Words for a failure message. The kind is asked first, since the value says something only when
// the kind is Value.
std::string describe(const StrictText& t) {
  if (t.kind == Kind::Unread) return "Unread";
  if (t.kind == Kind::Engine) return "Engine";
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        // Chosen at compile time for each alternative; without if constexpr the branches for other
        // types would have to compile for this one too, and std::to_string does not take a
        // std::monostate.
        if constexpr (std::is_same_v<V, std::monostate>) {
          return "no value";
        } else if constexpr (std::is_same_v<V, std::string_view>) {
          // The quotes make leading and trailing blanks visible, as in '  a b '. The view is made
          // a std::string first because it cannot be joined to a literal with + as it stands.
          return "'" + std::string(v) + "'";
        } else if constexpr (std::is_floating_point_v<V>) {
          // Nine significant digits with sign, point and exponent take far fewer than 64
          // characters. They tell any two floats apart but not any two doubles, so two unequal
          // doubles that differ only further on print alike in a message.
          char buf[64];
          std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
          return buf;
        } else {
          // Small integers are promoted to int here, so an std::int8_t prints as a number and not
          // as a character, and a flag prints as 1 or 0.
          return std::to_string(v);
        }
      },
      t.value);
}

// 18,262 days of 86,400 seconds. The date cases rest on the same count: 2020-01-02 is day 18,263.
constexpr std::int64_t k2020 = 1'577'836'800;  // 2020-01-01T00:00:00Z in seconds
constexpr std::int64_t kHour = 3600;
// One day in nanoseconds, the value expected for the time "24:00:00". It is the largest time of
// day the table accepts: "24:00:01" and "24:00:00.5" are refused.
constexpr std::int64_t kNsDay = 86'400'000'000'000;

// These three turn whole seconds since 1970 into the count a Datetime of that unit stores, then
// add the fraction, which is already in the unit. For example us(ten, 123'000) is 10:00:00.123.
// The product must fit 64 bits: ns() reaches its limit near 9,223,372,036 seconds, and the largest
// one passed is 9,223,371,000.
std::int64_t us(std::int64_t seconds, std::int64_t micros = 0) { return seconds * 1'000'000 + micros; }
std::int64_t ms(std::int64_t seconds, std::int64_t millis = 0) { return seconds * 1'000 + millis; }
std::int64_t ns(std::int64_t seconds, std::int64_t nanos = 0) { return seconds * 1'000'000'000 + nanos; }

// Each row hands strict_text one text and one dtype and expects a value, Unread or Engine. The
// storage type is part of what is expected: a Date is an int32 count of days, a Datetime an int64
// count of its unit since 1970, a Time an int64 of nanoseconds since midnight, and an Enum a
// uint32 code. When a form is added, give it a row for the nearest text that must not read as
// well, as "127" and "128" stand together for Int8.
TEST(CsvDtypes, ATextReadsAsItsDtypeHoldsItExactly) {
  struct Case {
    DataType dtype;
    std::string text;
    StrictText expected;
  };
  const DataType b = DataType::Boolean();
  const DataType i32 = DataType::Int32();
  const DataType f32 = DataType::Float32();
  const DataType f64 = DataType::Float64();
  const DataType date = DataType::Date();
  // The three units differ in range and in how many fraction digits they can hold. "23:59:59.9996"
  // is refused in milliseconds because it is not rounded to the next second, while ".1230000"
  // reads in microseconds because the digit past the sixth is 0.
  const DataType dt_us = DataType::Datetime(TimeUnit::Microseconds);
  const DataType dt_ms = DataType::Datetime(TimeUnit::Milliseconds);
  const DataType dt_ns = DataType::Datetime(TimeUnit::Nanoseconds);
  // With a zone the stored count is still of the instant in UTC, so "10:00:00.5+01:00" is expected
  // as 09:00:00.500, and a text with no offset is taken as UTC already.
  const DataType utc_ms = DataType::Datetime(TimeUnit::Milliseconds, "UTC");
  const DataType time = DataType::Time();
  // A code is the position in this list, so "b" reads as 1. Blanks are not trimmed for an Enum: "
  // a" is no category.
  const DataType two = DataType::Enum({"a", "b"});
  // Marks the edge of rounding. "3.4028235e38" lies a little above this value but is nearest to it
  // and reads as it; "3.40282357e38" lies more than halfway to the next power of two and is
  // refused.
  const float float_max = std::numeric_limits<float>::max();
  const float float_inf = std::numeric_limits<float>::infinity();
  // A Float64 text that is too large reads as infinity, as "1e400" does, whereas a Float32 refuses
  // "1e39" and takes infinity only when it is spelled out.
  const double inf = std::numeric_limits<double>::infinity();
  // The base for most datetime cases. An offset ahead of UTC is subtracted: "10:00:00+01:30:15" is
  // ten less 3,600 and 1,815 seconds, and "-00:30" adds 1,800.
  const std::int64_t ten = k2020 + 10 * kHour;  // 2020-01-01T10:00:00Z
  // At the ends of a range the rows stand on both sides of the limit. In nanoseconds
  // "23:47:16.854775807" on 2262-04-11 is the int64 maximum and one more is refused. The limit
  // applies after the offset: 00:30 on 2262-04-12 at +01:00 is past it as written, but is 23:30
  // the day before in UTC and reads.
  const std::vector<Case> cases = {
      // Flags: what DuckDB's conversion to BOOLEAN takes, blanks refused.
      {b, "true", value(true)}, {b, "TRUE", value(true)}, {b, "t", value(true)},
      {b, "Yes", value(true)}, {b, "y", value(true)}, {b, "1", value(true)},
      {b, "False", value(false)}, {b, "F", value(false)}, {b, "no", value(false)},
      {b, "N", value(false)}, {b, "0", value(false)}, {b, " true", kUnread},
      {b, "true ", kUnread}, {b, "on", kUnread}, {b, "2", kUnread}, {b, "00", kUnread}, {b, "", kUnread},
      // Integers in any form that holds one exactly.
      {i32, "1.0", value(std::int32_t{1})}, {i32, "1e3", value(std::int32_t{1000})},
      {i32, "007", value(std::int32_t{7})}, {i32, "+5", value(std::int32_t{5})},
      {i32, " -2 ", value(std::int32_t{-2})}, {i32, "100e-2", value(std::int32_t{1})},
      {i32, "-0", value(std::int32_t{0})}, {i32, "1.5", kUnread}, {i32, "1e-3", kUnread},
      {i32, "2147483648", kUnread}, {i32, "", kUnread}, {i32, "1_000", kUnread}, {i32, "0x10", kUnread},
      {i32, "12abc", kUnread}, {i32, "1e", kUnread},
      {DataType::Int16(), "-0.5", kUnread},
      {DataType::Int8(), "127", value(std::int8_t{127})}, {DataType::Int8(), "-128", value(std::int8_t{-128})},
      {DataType::Int8(), "128", kUnread},
      {DataType::UInt8(), "255", value(std::uint8_t{255})}, {DataType::UInt8(), "256", kUnread},
      {DataType::UInt8(), "-1", kUnread}, {DataType::UInt8(), "-0", value(std::uint8_t{0})},
      {DataType::UInt16(), "1.4999", kUnread},
      {DataType::UInt32(), "4294967295", value(std::uint32_t{4'294'967'295U})},
      {DataType::Int64(), "9223372036854775807", value(std::numeric_limits<std::int64_t>::max())},
      {DataType::Int64(), "-9223372036854775808", value(std::numeric_limits<std::int64_t>::min())},
      {DataType::Int64(), "9223372036854775808", kUnread},
      {DataType::Int64(), "1.0000000000000000000000001", kUnread},
      {DataType::UInt64(), "18446744073709551615", value(std::numeric_limits<std::uint64_t>::max())},
      {DataType::UInt64(), "1e19", value(std::uint64_t{10'000'000'000'000'000'000U})},
      {DataType::UInt64(), "18446744073709551616", kUnread},
      // Reals: the nearest value of the type.
      {f32, "0.1", value(0.1F)}, {f32, " 2.5 ", value(2.5F)}, {f32, "+007.5", value(7.5F)},
      {f32, "3.4028235e38", value(float_max)}, {f32, "1e-40", value(1e-40F)}, {f32, "1e-50", value(0.0F)},
      {f32, "inf", value(float_inf)}, {f32, "-Infinity", value(-float_inf)}, {f32, "+INF", value(float_inf)},
      {f32, "NaN", value(std::numeric_limits<float>::quiet_NaN())},
      {f32, "1e39", kUnread}, {f32, "-1e39", kUnread}, {f32, "3.40282357e38", kUnread}, {f32, "1e400", kUnread},
      {f32, "abc", kUnread},
      {f64, "0.1", value(0.1)}, {f64, "1e39", value(1e39)}, {f64, "007", value(7.0)}, {f64, "+5", value(5.0)},
      {f64, "1.", value(1.0)}, {f64, ".5", value(0.5)}, {f64, "-.5e1", value(-5.0)}, {f64, "1e400", value(inf)},
      {f64, "-1e400", value(-inf)}, {f64, "1e-400", value(0.0)}, {f64, "infinity", value(inf)},
      {f64, "-nan", value(std::numeric_limits<double>::quiet_NaN())},
      {f64, ".", kUnread}, {f64, "1,5", kUnread}, {f64, "--1", kUnread}, {f64, "- 1", kUnread}, {f64, "1e", kUnread},
      {f64, "infinit", kUnread},
      // Texts as they stand.
      {DataType::String(), "  a b ", value(std::string_view("  a b "))},
      {DataType::Categorical(), "x", value(std::string_view("x"))},
      {two, "b", value(std::uint32_t{1})}, {two, "c", kUnread}, {two, " a", kUnread},
      // Dates: an ISO date and nothing after it.
      {date, "2020-01-02", value(std::int32_t{18263})}, {date, " 2020/01/02 ", value(std::int32_t{18263})},
      {date, "1969-12-31", value(std::int32_t{-1})},
      {date, "2020-01-02 10h30", kUnread}, {date, "2020-01-02T10", kUnread}, {date, "2020-01-02 xyz", kUnread},
      {date, "2020-01-02T", kUnread}, {date, "2020-01-02 Europe/Paris", kUnread},
      {date, "2020-01-02 10:00:00", kUnread}, {date, "2020-01-02 00:00:00", kUnread},
      {date, "2020-01-02T00:00:00Z", kUnread}, {date, "02/01/2020 10:00", kUnread},
      {date, "infinity", kUnread}, {date, "-infinity", kUnread}, {date, "2020-02-30", kUnread},
      {date, "02/01/2020", kEngine}, {date, "02.01.2020", kEngine},
      // Years as DuckDB writes them past four digits and before year 1.
      {date, "5881580-07-10", value(std::int32_t{2'147'483'646})},
      {date, "5877642-06-25 (BC)", value(std::int32_t{-2'147'483'646})},
      {date, "0769-02-04 (BC)", value(std::int32_t{-1'000'000})}, {date, "5881580-07-12", kUnread},
      {date, "0000-01-01 (BC)", kUnread}, {date, "2020-01-02 (BC) 10:00", kUnread},
      // Datetimes: digits finer than the unit must be 0.
      {dt_us, "2020-01-01 10:00:00", value(us(ten))}, {dt_us, "2020-01-01T10:00", value(us(ten))},
      {dt_us, "2020-01-01", value(us(k2020))}, {dt_us, "2020-01-01T10:00:00.123", value(us(ten, 123'000))},
      {dt_us, "2020-01-01 10:00:00.1230000", value(us(ten, 123'000))},
      {dt_us, "2020-01-01 10:00:00.123456000000", value(us(ten, 123'456))},
      {dt_us, "2020-01-01 10:00:00.1234569", kUnread}, {dt_us, "1969-12-31 23:59:59.5", value(std::int64_t{-500'000})},
      {dt_ms, "2020-12-31 23:59:59.999", value(ms(k2020 + 366 * 86'400 - 1, 999))},
      {dt_ms, "2020-12-31 23:59:59.9996", kUnread},
      // UTC offsets, "Z" and " UTC": the instant in UTC, naive dtype or not.
      {dt_us, "2020-01-01 10:00:00+01:00", value(us(ten - kHour))},
      {dt_us, "2020-01-01 10:00:00+0130", value(us(ten - kHour - 1800))},
      {dt_us, "2020-01-01 10:00:00+01", value(us(ten - kHour))},
      {dt_us, "2020-01-01 10:00:00-00:30", value(us(ten + 1800))},
      {dt_us, "2020-01-01 10:00:00+01:30:15", value(us(ten - kHour - 1815))},
      {dt_us, "2020-01-01T10:00:00Z", value(us(ten))}, {dt_us, "2020-01-01 10:00:00 UTC", value(us(ten))},
      {dt_us, "2020-01-01 10:00:00 utc", value(us(ten))},
      {dt_us, "2020-01-01 10:00:00.1234+01:00", value(us(ten - kHour, 123'400))},
      // After a blank too, as a column without a dtype reads them.
      {dt_us, "2020-01-01 10:00:00 +01:00", value(us(ten - kHour))},
      {dt_us, "2020-01-01 10:00:00 +0100", value(us(ten - kHour))},
      {dt_us, "2020-01-01 10:00:00 -05:30", value(us(ten + 5 * kHour + 1800))},
      {dt_us, "2020-01-01 10:00:00 Z", value(us(ten))}, {dt_us, "2020-01-01 10:00:00UTC", value(us(ten))},
      {dt_ms, "2020-01-01 10:00 +01", value(ms(ten - kHour))},
      {dt_ns, "2020-01-01 10:00:00.123456789 +0130:15", value(ns(ten - kHour - 1815, 123'456'789))},
      {utc_ms, "2020-01-01 10:00:00.5+01:00", value(ms(ten - kHour, 500))},
      {utc_ms, "2020-01-01 10:00:00", value(ms(ten))}, {utc_ms, "2020-01-01 10:00:00.1234+01:00", kUnread},
      {dt_ns, "2020-01-01 10:00:00.1234567890Z", value(ns(ten, 123'456'789))},
      {dt_ns, "2020-01-01 10:00:00.1234567891Z", kUnread},
      // Offsets that no zone has, and what is no offset.
      {dt_us, "2020-01-01 10:00:00+25:00", kUnread}, {dt_us, "2020-01-01 10:00:00+12:75", kUnread},
      {dt_us, "2020-01-01 10:00:00+01:00:60", kUnread}, {dt_us, "2020-01-01 10:00:00+1", kUnread},
      {dt_us, "2020-01-01 10:00:00+130", kUnread}, {dt_us, "2020-01-01 10:00:00  +01:00", kUnread},
      {dt_us, "2020-01-01 10:00:00 +25:00", kUnread},
      {dt_us, "2020-01-01 10:00:00+01:", kUnread}, {dt_us, "2020-01-01 10:00:00 x y", kUnread},
      // Zone names and the day or month first: DuckDB's to read.
      {dt_us, "2020-01-01 10:00:00 Europe/Paris", kEngine}, {dt_us, "2020-01-01 10:00:00 CET", kEngine},
      {dt_us, "02/01/2020 10:00:00", kEngine}, {dt_us, "02/01/2020", kEngine},
      {dt_us, "infinity", kUnread}, {dt_us, "10:00:00", kUnread}, {dt_us, "2020-01-01 24:00:00", kUnread},
      {dt_us, "2020-01-01 10h30", kUnread},
      // The whole range of nanoseconds, and no further.
      {dt_ns, "2262-04-11 23:47:16.854775807", value(std::numeric_limits<std::int64_t>::max())},
      {dt_ns, "2262-04-11 23:47:16.854775808", kUnread},
      {dt_ns, "1677-09-21 00:12:43.145224192", value(std::numeric_limits<std::int64_t>::min())},
      {dt_ns, "1677-09-21 00:12:43.145224191", kUnread},
      {dt_ns, "2262-04-12 00:30:00+01:00", value(ns(9'223'371'000))},
      {dt_us, "9999-12-31 23:59:59.999999", value(us(253'402'300'799, 999'999))},
      {dt_us, "294247-01-10 04:00:54.775806", value(std::numeric_limits<std::int64_t>::max() - 1)},
      {dt_us, "294247-01-10 04:00:54.775808", kUnread},
      {dt_ms, "290309-12-22 (BC) 00:00:00", value(std::int64_t{-9'223'372'022'400'000})},
      {DataType::Datetime(TimeUnit::Microseconds, "UTC"), "290309-12-22 (BC) 00:00:00+00",
       value(std::int64_t{-9'223'372'022'400'000'000})},
      {dt_us, "10000-01-01T10:00:00.5Z", value(us(253'402'300'800 + 10 * kHour, 500'000))},
      // Times of day.
      {time, "10:00:00", value(std::int64_t{ns(10 * kHour)})}, {time, " 1:02 ", value(std::int64_t{ns(3720)})},
      {time, "03:04:05.1234567890", value(std::int64_t{11'045'123'456'789})},
      {time, "03:04:05.1234567891", kUnread},
      {time, "24:00:00", value(kNsDay)}, {time, "24:00", value(kNsDay)}, {time, "24:00:00.000", value(kNsDay)},
      {time, "24:00:01", kUnread}, {time, "24:00:00.5", kUnread}, {time, "25:00:00", kUnread},
      {time, "10:00:00Z", kUnread}, {time, "10:00:00 AM", kUnread}, {time, "2020-01-01 10:00:00", kUnread},
      {time, "10:00:00.", kUnread},
  };
  // EXPECT and not ASSERT, so one run reports all the rows that fail.
  for (const Case& c : cases) {
    const StrictText got = strict_text(c.text, c.dtype);
    // same() stands in for EXPECT_EQ because of the NaN rows. The message must carry the dtype and
    // the text, as there is no SCOPED_TRACE to tell which row failed.
    EXPECT_TRUE(same(got, c.expected)) << c.dtype.to_string() << " '" << c.text << "': " << describe(got)
                                       << ", expected " << describe(c.expected);
  }
}

/// The column that a strict reader of `dtype` makes of the first column of `sql`.
Column read_strictly(const std::string& sql, const DataType& dtype, StrictRows& found) {
  // Runs the SQL and feeds the first vector of each chunk to one reader, so the positions it notes
  // have to be counted over the whole result.
  duck::Connection con = duck::connect_shared();
  duck::Result result = con.query(sql);
  // Shared with the reader, which notes here the rows it could not read while this function keeps
  // its own hold for the copy below.
  auto rows = std::make_shared<StrictRows>();
  const auto reader = strict_reader(dtype, rows);
  // Reserves for the whole result before the first append; the rows then arrive chunk by chunk,
  // until next_chunk() gives one that tests false.
  reader->reserve(result.row_count());
  while (duck::DataChunk chunk = result.next_chunk()) reader->append(chunk.vector(0), chunk.size());
  // By now each chunk is gone, as it lives for one turn of the loop. The column must therefore own
  // its texts and not point into DuckDB's memory.
  Column column = reader->finish();
  // Copied after finish(), so that anything noted up to the end is included.
  found = *rows;
  return column;
}

// Tests the reader over DuckDB's vectors, where the test above tests single texts. A NULL and a
// text that does not read both become nulls in the column; only the second is listed in unread,
// which is how the two are told apart.
TEST(CsvDtypes, AStrictReaderMakesNullsOfTheRowsThatDoNotRead) {
  using Ints = std::vector<std::optional<std::int64_t>>;
  using Texts = std::vector<std::optional<std::string>>;
  struct Case {
    std::string what;
    std::string sql;
    DataType dtype;
    Column expected;
    // Positions from 0 in the whole result, in rising order. For "integers" they are 2 and 4, for
    // '1.5' and 'x'; the NULL at 1 is left out.
    std::vector<std::size_t> unread;
    // The text at the first position in unread, or empty when all the rows read.
    std::string first_text;
  };
  // Over several chunks: texts of more than twelve bytes, which DuckDB does
  // not keep inline, nulls, and rows that do not read counted across chunks.
  const std::string chunks =
      "SELECT CASE WHEN i % 1000 = 999 THEN 'no number ' || i WHEN i % 7 = 0 THEN NULL "
      "ELSE CAST(i AS VARCHAR) END FROM range(5000) t(i)";
  // Starts as 5,000 nulls, and the loop fills in the rows that read. With DuckDB's usual 2,048
  // rows to a vector, the rows 999 to 4999 that do not read fall in three chunks. A reader that
  // forgot the rows before a chunk would report 2999 as 951.
  Ints many(5000);
  for (std::int64_t i = 0; i < 5000; ++i)
    if (i % 7 != 0 && i % 1000 != 999) many[static_cast<std::size_t>(i)] = i;
  // The shortest of these, "a longer text 1", has 15 characters, so none fits inline. The numbers
  // differ from row to row, so a text taken from the wrong row shows.
  Texts long_texts;
  for (int i = 0; i < 3000; ++i)
    long_texts.emplace_back(i % 5 == 0 ? std::nullopt : std::optional<std::string>("a longer text " + std::to_string(i)));
  // Where the validity list has 0, the code or day beside it is mere filler. In the enum case rows
  // 1 and 2 are nulls with code 0, while row 3 is a true 0, for "a". The dates case uses 0 in the
  // same way for its two nulls.
  const std::vector<Case> cases = {
      {"integers", "SELECT * FROM (VALUES ('1'), (NULL), ('1.5'), (' 7 '), ('x')) t(x)", DataType::Int64(),
       Column::from_optional_int64({1, std::nullopt, std::nullopt, 7, std::nullopt}), {2, 4}, "1.5"},
      {"integers over chunks", chunks, DataType::Int64(), Column::from_optional_int64(many),
       {999, 1999, 2999, 3999, 4999}, "no number 999"},
      {"texts over chunks",
       "SELECT CASE WHEN i % 5 = 0 THEN NULL ELSE 'a longer text ' || i END FROM range(3000) t(i)",
       DataType::String(), Column::from_optional_strings(long_texts), {}, ""},
      {"categories", "SELECT * FROM (VALUES ('b'), (NULL), ('a'), ('b')) t(x)", DataType::Categorical(),
       Column::categorical_from_strings({"b", std::nullopt, "a", "b"}), {}, ""},
      {"an enum", "SELECT * FROM (VALUES ('b'), ('c'), (NULL), ('a')) t(x)", DataType::Enum({"a", "b"}),
       Column::from_codes(DataType::Enum({"a", "b"}), {1, 0, 0, 0},
                          DataType::Enum({"a", "b"}).enum_categories_ptr(), {1, 0, 0, 1}),
       {1}, "c"},
      {"dates", "SELECT * FROM (VALUES ('2020-01-02'), ('2020-01-02 10:00:00'), (NULL)) t(x)", DataType::Date(),
       Column(DataType::Date(), std::vector<std::int32_t>{18263, 0, 0}, {1, 0, 0}), {1}, "2020-01-02 10:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Made anew for each case, so no positions carry over from the one before.
    StrictRows found;
    const Column got = read_strictly(c.sql, c.dtype, found);
    EXPECT_EQ(got.dtype(), c.dtype);
    EXPECT_TRUE(got.equals(c.expected));
    EXPECT_EQ(found.unread, c.unread);
    EXPECT_EQ(found.first_text, c.first_text);
    // None of these texts is in a form left to DuckDB, so the column made here is the final one.
    EXPECT_FALSE(found.engine);
  }
  // A date with the day first: the column is DuckDB's to read, whatever follows.
  StrictRows found;
  // The text to be left to DuckDB stands at row 2500, beyond the first chunk, so rows have already
  // been read when it turns up. The 'x' at 2600 would by itself be listed as unread.
  const Column got = read_strictly(
      "SELECT CASE WHEN i = 2500 THEN '02/01/2020' WHEN i = 2600 THEN 'x' ELSE '2020-01-02' END FROM range(3000) t(i)",
      DataType::Date(), found);
  EXPECT_TRUE(found.engine);
  // The column keeps its full height, but its values are not checked: once engine is set it is not
  // the answer.
  EXPECT_EQ(got.size(), 3000u);
  // The 'x' is not reported, since a column handed to DuckDB is not refused on this reader's
  // account.
  EXPECT_TRUE(found.unread.empty());
}

// Checks the SQL functions that do the same conversion inside a statement. For each dtype one
// query compares texts that read with their expected values, and a second must fail on a text that
// does not.
TEST(CsvDtypes, TheStatementsConversionReadsAsTheReaderDoes) {
  using engine::io::detail::exact_sql_function;
  using engine::io::detail::kExactRefusal;
  struct Case {
    DataType dtype;
    // DuckDB's name for the type that the expected text is cast to, so that both sides of the
    // comparison have one type.
    std::string sql_type;
    // Each text and the value it reads as, as SQL texts (NULL: a null).
    std::vector<std::pair<std::string, std::string>> read;
    // Stands in the second query beside '1', which all of these dtypes read, so the failure can
    // come only from this text.
    std::string refused;
  };
  const std::vector<Case> cases = {
      {DataType::Boolean(), "BOOLEAN", {{"'true'", "'true'"}, {"'N'", "'false'"}, {"NULL", "NULL"}}, "'2'"},
      {DataType::Int8(), "TINYINT", {{"'-128'", "'-128'"}, {"' 7 '", "'7'"}, {"NULL", "NULL"}}, "'128'"},
      {DataType::Int16(), "SMALLINT", {{"'1e3'", "'1000'"}, {"NULL", "NULL"}}, "'1.5'"},
      {DataType::Int32(), "INTEGER", {{"'007'", "'7'"}, {"'+5'", "'5'"}, {"NULL", "NULL"}}, "'2147483648'"},
      {DataType::Int64(),
       "BIGINT",
       {{"'-9223372036854775808'", "'-9223372036854775808'"}, {"'100e-2'", "'1'"}, {"NULL", "NULL"}},
       "'1.5'"},
      {DataType::UInt8(), "UTINYINT", {{"'255'", "'255'"}, {"NULL", "NULL"}}, "'-1'"},
      {DataType::UInt16(), "USMALLINT", {{"'65535'", "'65535'"}}, "'65536'"},
      {DataType::UInt32(), "UINTEGER", {{"'4294967295'", "'4294967295'"}}, "'x'"},
      {DataType::UInt64(), "UBIGINT", {{"'18446744073709551615'", "'18446744073709551615'"}}, "'-0.5'"},
      {DataType::Float32(), "FLOAT", {{"'0.1'", "'0.1'"}, {"'-inf'", "'-inf'"}, {"NULL", "NULL"}}, "'1e39'"},
      {DataType::Float64(), "DOUBLE", {{"'0.1'", "'0.1'"}, {"'1e400'", "'inf'"}, {"NULL", "NULL"}}, "'0x10'"},
  };
  // Comes before the queries, which call these functions by name.
  engine::io::detail::add_exact_sql_functions();
  duck::Connection con = duck::connect_shared();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dtype.to_string());
    const std::optional<std::string> function = exact_sql_function(c.dtype);
    // ASSERT, because the optional is dereferenced below and that is undefined when it is empty.
    ASSERT_TRUE(function.has_value());
    std::string values;
    // Builds the rows of a VALUES list, for Int16 "('1e3', '1000'), (NULL, NULL)". The entries
    // bring their own quotes, which lets NULL stand as the keyword and not as a text.
    for (const auto& [text, expected] : c.read) values += (values.empty() ? "(" : ", (") + text + ", " + expected + ")";
    // Counts the rows that differ. IS DISTINCT FROM takes two NULLs as equal and a NULL and a
    // value as different. With <> either would give NULL, which FILTER drops, and a text wrongly
    // read as NULL would go unnoticed.
    duck::Result r = con.query("SELECT count(*) FILTER (WHERE " + *function + "(t) IS DISTINCT FROM CAST(e AS " +
                               c.sql_type + ")) FROM (VALUES " + values + ") v(t, e)");
    const duck::DataChunk chunk = r.next_chunk();
    // An aggregate without GROUP BY gives one row, so a chunk is expected; ASSERT stops the test
    // before the pointer below is read without one.
    ASSERT_TRUE(static_cast<bool>(chunk));
    // count(*) is a BIGINT, hence the cast to std::int64_t. The pointer goes into the chunk's
    // memory, so the chunk must still be alive here.
    EXPECT_EQ(static_cast<const std::int64_t*>(duckdb_vector_get_data(chunk.vector(0)))[0], 0);
    // A text the dtype does not hold fails the statement, in words the read knows.
    try {
      (void)con.query("SELECT " + *function + "(t) FROM (VALUES ('1'), (" + c.refused + ")) v(t)");
      // Reached only when the query did not throw. The failure is recorded and the loop goes on to
      // the next dtype.
      ADD_FAILURE() << c.refused << " read";
    } catch (const duck::Error& e) {
      // Searches within the message and does not compare the whole, which leaves room for words
      // DuckDB puts round it.
      EXPECT_NE(std::string_view(e.what()).find(kExactRefusal), std::string_view::npos) << e.what();
    }
  }
  // A Date has no such function, so callers must test the optional before using the name.
  EXPECT_FALSE(exact_sql_function(DataType::Date()).has_value());
}

}  // namespace
}  // namespace oru::csv_dtypes_test
