// A CSV file gives the same names and values through read_csv, scan_csv and
// create_from_csv, whatever dtype asks for a column, with or without
// ignore_errors and n_rows, wherever a value's row stands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "oru/core/constants.hpp"
#include "oru/frame/lazy.hpp"
#include "oru/io/io.hpp"

namespace oru::io_test {
namespace {

using frame::TimeUnit;
using io::CsvReadOptions;

class CsvValues : public IoTest {};

TEST_F(CsvValues, HeaderFieldsOfUnicodeSpacesAreNamedByPosition) {
  // A field of spaces names its column column<i>, whatever spaces they are
  // and whatever the other columns are called (DuckDB names such a field
  // C<i> itself, beside a column of that name).
  const std::string nbsp = "\u00a0";
  const std::string em = "\u2003";
  const std::string ideographic = "\u3000";
  struct Case {
    std::string what;
    std::string header;
    CsvReadOptions options;
    std::vector<std::string> names;
    std::vector<Value> values;  // of the one row "0,1,...", by name
  };
  const auto ints = [](std::vector<std::int64_t> v) {
    std::vector<Value> out;
    for (const std::int64_t i : v) out.emplace_back(i);
    return out;
  };
  const std::vector<Case> cases = {
      {"an em space beside C1", "C1," + em, {}, {"C1", "column1"}, ints({0, 1})},
      {"a no-break space beside c1", "c1," + nbsp, {}, {"c1", "column1"}, ints({0, 1})},
      {"an ideographic space before C0", ideographic + ",C0", {}, {"column0", "C0"}, ints({0, 1})},
      {"an em space between x and C1", "x," + em + ",C1", {}, {"x", "column1", "C1"}, ints({0, 1, 2})},
      {"two fields of em spaces", em + "," + em, {}, {"column0", "column1"}, ints({0, 1})},
      {"an em space beside C1, its column asked for", "C1," + em,
       {.columns = std::vector<std::string>{"column1"}, .dtypes = {{"column1", DataType::String()}}},
       {"column1"},
       {Value("1")}},
      {"a no-break space named in dtypes", nbsp + ",b", {.dtypes = {{"column0", DataType::String()}}},
       {"column0", "b"},
       {Value("0"), Value(std::int64_t{1})}},
  };
  for (const Case& c : cases) {
    std::string row;
    for (std::size_t i = 0; i <= static_cast<std::size_t>(std::count(c.header.begin(), c.header.end(), ',')); ++i) {
      row += (i ? "," : "") + std::to_string(i);
    }
    write_text("h.csv", c.header + "\n" + row + "\n");
    for (const Entry& entry : entries()) {
      SCOPED_TRACE(c.what + " / " + entry.name);
      DataFrame df;
      try {
        df = entry.read(path("h.csv"), c.options);
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        continue;
      }
      EXPECT_EQ(df.columns(), c.names);
      // Each name holds its own column's value, in the type asked for.
      for (std::size_t i = 0; i < c.names.size() && i < df.width(); ++i) {
        EXPECT_EQ(df.column_at(i).column().to_values(), std::vector<Value>{c.values[i]}) << c.names[i];
      }
    }
  }
}

TEST_F(CsvValues, FailuresNameTheColumnsOfUnicodeSpaceFieldsAsTheFileDoes) {
  // A value that does not read as the dtype asks, past DuckDB's sample, in
  // the column of a field of spaces: named column1 as the frame names it.
  const std::string em = "\u2003";
  for (const std::string& header : {"a," + em, "C1," + em}) {
    std::string text = header + "\n";
    for (int i = 0; i < 25'000; ++i) text += std::to_string(i) + "," + std::to_string(i) + "\n";
    write_text("late.csv", text + "1,x\n");
    for (const Entry& entry : entries()) {
      SCOPED_TRACE(header + " / " + entry.name);
      const IoError e =
          io_error([&] { (void)entry.read(path("late.csv"), {.dtypes = {{"column1", DataType::Int64()}}}); });
      EXPECT_EQ(e.detail(), "line 25002 of the CSV file " + repr_text(fs::absolute(path("late.csv")).string()) +
                                " holds 'x' in column 'column1', which does not read as Int64; read the column as "
                                "String with dtypes, list the text in null_values if it marks a missing value, or "
                                "set ignore_errors to skip such lines");
    }
  }
}

TEST_F(CsvValues, DatetimesAreTheSameInstantsInEveryUnit) {
  // A datetime with an offset or a zone name is read as its instant in UTC,
  // and one written day first in the form DuckDB finds for the file as that
  // datetime, as a column without a dtype reads it, whatever unit the dtype
  // asks, naive or zoned.
  struct Case {
    std::string text;
    std::int64_t utc_ns;  // the instant, in nanoseconds since 1970
  };
  constexpr std::int64_t ms = 1'000'000;
  const std::vector<Case> cases = {
      {"2020-01-01 00:00:00+01", 1577833200000 * ms},
      {"2020-01-01 00:00:00.5+05:30", 1577817000500 * ms},
      {"2020-01-01 00:00:00Z", 1577836800000 * ms},
      {"2020-01-01 00:00:00-0800", 1577865600000 * ms},
      {"2020-01-01 00:00:00", 1577836800000 * ms},
      {"2020-01-01 00:00:00 CET", 1577833200000 * ms},
      {"2020-07-01 00:00:00.25 Europe/Paris", 1593554400250 * ms},
      {"2020-01-01 12:00:00 GMT", 1577880000000 * ms},
      // An offset after a blank, and a zone after a time to the minute.
      {"2020-01-01 00:00:00 +01:00", 1577833200000 * ms},
      {"2020-01-01 00:00:00 +0100", 1577833200000 * ms},
      {"2020-01-01 00:00:00.5 -05:30", 1577856600500 * ms},
      {"2020-01-01 00:00:00 Z", 1577836800000 * ms},
      {"2020-01-01 00:00 Europe/Paris", 1577833200000 * ms},
      {"2020-01-01T00:00 CET", 1577833200000 * ms},
      {"2020-01-01 00:00 +01", 1577833200000 * ms},
      // (Whole milliseconds: a digit past a dtype's unit that is not 0 is refused.)
      {"2020-01-01 00:00:00.123000000 America/New_York", 1577854800123000000},
      {"13/02/2020 10:00:00", 1581588000000 * ms},
      {"01/02/2020 10:00:00", 1580551200000 * ms},
      {"13.02.2020 23:59:59", 1581638399000 * ms},
  };
  // The instant in `unit`, cut to it.
  const auto in_unit = [](std::int64_t ns, TimeUnit unit) {
    return ns / (unit == TimeUnit::Nanoseconds ? 1 : unit == TimeUnit::Microseconds ? 1'000 : 1'000'000);
  };
  for (const Case& c : cases) {
    write_text("z.csv", "k,t\n0," + c.text + "\n");
    std::vector<std::optional<DataType>> dtypes = {std::nullopt};
    for (const TimeUnit unit : {TimeUnit::Nanoseconds, TimeUnit::Microseconds, TimeUnit::Milliseconds}) {
      dtypes.emplace_back(DataType::Datetime(unit));
      dtypes.emplace_back(DataType::Datetime(unit, "UTC"));
    }
    for (const std::optional<DataType>& dtype : dtypes) {
      CsvReadOptions options;
      if (dtype) options.dtypes = {{"t", *dtype}};
      for (const Entry& entry : entries()) {
        SCOPED_TRACE(c.text + " / " + (dtype ? dtype->to_string() : std::string("no dtype")) + " / " + entry.name);
        DataFrame df;
        try {
          df = entry.read(path("z.csv"), options);
        } catch (const std::exception& e) {
          ADD_FAILURE() << e.what();
          continue;
        }
        // Without a dtype, in the unit the reader chose for the column.
        const Column& t = df.column("t").column();
        ASSERT_EQ(t.dtype().id(), frame::TypeId::Datetime);
        if (dtype) {
          EXPECT_EQ(t.dtype(), *dtype);
        }
        EXPECT_EQ(t.values<std::int64_t>()[0], in_unit(c.utc_ns, t.dtype().time_unit()));
      }
    }
  }
}

TEST_F(CsvValues, ValuesBeyondTheFinestUnitAreRefusedWhateverTheDtype) {
  // A fraction with a non-zero digit past the ninth fits no type, and a
  // text that is no datetime fits no Datetime: the read is refused naming
  // the column, whichever type reads it, with a dtype or without one (also
  // past the rows DuckDB finds a column zoned on), never cut or made a null.
  struct Case {
    std::string what;
    std::string text;
    std::optional<DataType> dtype;
    std::string detail;  // {path} stands for the file
    std::size_t earlier = 1;  // rows before the text's
  };
  const std::string nine =
      "whose fraction of a second has more than nine digits; a Datetime holds nanoseconds at the finest: round the "
      "values in the file to nine fraction digits, or read the column as String with dtypes";
  const std::string nine_time =
      "whose fraction of a second has more than nine digits; a Time holds nanoseconds at the finest: round the "
      "values in the file to nine fraction digits, or read the column as String with dtypes";
  const auto ten = [](const std::string& text, const std::string& why) {
    return "column 't' of the CSV file {path} holds '" + text + "', " + why;
  };
  // Under a dtype, whose reader converts each text itself, the line too.
  const auto ten_at = [](const std::string& text, const std::string& why) {
    return "line 3 of the CSV file {path} holds '" + text + "' in column 't', " + why;
  };
  const auto unread = [](const std::string& type) {
    return "line 3 of the CSV file {path} holds 'x' in column 't', which does not read as " + type +
           "; read the column as String with dtypes, list the text in null_values if it marks a missing value, or "
           "set ignore_errors to skip such lines";
  };
  const std::string datetime_as_time =
      "line 2 of the CSV file {path} holds '2020-01-01 00:00:00+01' in column 't', which does not read as Time; read "
      "the column as String with dtypes, list the text in null_values if it marks a missing value, or set "
      "ignore_errors to skip such lines";
  const std::string datetime = "2020-01-01 00:00:00.1234567891";
  const std::string time = "12:00:00.1234567891";
  const std::string zoned = "2020-01-01 00:00:00.1234567891+01";
  const DataType ns = DataType::Datetime(TimeUnit::Nanoseconds);
  const DataType ns_utc = DataType::Datetime(TimeUnit::Nanoseconds, "UTC");
  const std::vector<Case> cases = {
      {"ten digits", datetime, std::nullopt, ten(datetime, nine)},
      {"ten digits as ns", datetime, ns, ten_at(datetime, nine)},
      {"ten digits as ns in UTC", datetime, ns_utc, ten_at(datetime, nine)},
      // A datetime is no time of day: the one before it is refused first.
      {"ten digits as Time", datetime, DataType::Time(), datetime_as_time},
      {"a time of ten digits", time, std::nullopt, ten(time, nine_time)},
      {"a time of ten digits as Time", time, DataType::Time(), ten_at(time, nine_time)},
      {"ten digits and an offset", zoned, std::nullopt, ten(zoned, nine)},
      {"ten digits and an offset as ns", zoned, ns, ten_at(zoned, nine)},
      {"ten digits and an offset as ns in UTC", zoned, ns_utc, ten_at(zoned, nine)},
      {"ten digits and an offset as Time", zoned, DataType::Time(), datetime_as_time},
      {"no datetime beside zoned ones as us", "x", DataType::Datetime(TimeUnit::Microseconds),
       unread("Datetime(time_unit='us', time_zone=None)")},
      {"no datetime beside zoned ones as ms", "x", DataType::Datetime(TimeUnit::Milliseconds),
       unread("Datetime(time_unit='ms', time_zone=None)")},
      {"no datetime beside zoned ones as us in UTC", "x", DataType::Datetime(TimeUnit::Microseconds, "UTC"),
       unread("Datetime(time_unit='us', time_zone='UTC')")},
      {"no datetime beside zoned ones as ms in UTC", "x", DataType::Datetime(TimeUnit::Milliseconds, "UTC"),
       unread("Datetime(time_unit='ms', time_zone='UTC')")},
  };
  const std::string file = repr_text(fs::absolute(path("v.csv")).string());
  for (const Case& c : cases) {
    // Beside a value of the same kind, read as that kind.
    const std::string before = c.text.find('-') == std::string::npos && c.text != "x" ? "11:00:00" : "2020-01-01 00:00:00+01";
    std::string text = "k,t\n";
    for (std::size_t i = 0; i < c.earlier; ++i) text += std::to_string(i) + "," + before + "\n";
    write_text("v.csv", text + std::to_string(c.earlier) + "," + c.text + "\n");
    CsvReadOptions options;
    if (c.dtype) options.dtypes = {{"t", *c.dtype}};
    std::string detail = c.detail;
    detail.replace(detail.find("{path}"), 6, file);
    for (const Entry& entry : entries()) {
      SCOPED_TRACE(c.what + " / " + entry.name);
      const IoError e = io_error([&] { (void)entry.read(path("v.csv"), options); });
      EXPECT_EQ(e.title(), "CSV parse error");
      EXPECT_EQ(e.detail(), detail);
    }
  }
}

TEST_F(CsvValues, ATextThatIsNoDatetimeKeepsItsZonedColumnTexts) {
  // Past the rows DuckDB finds a column zoned on, a text that is no datetime
  // (nor an instant DuckDB can place) makes the column one of texts, each as
  // written, with ignore_errors or without: no row is dropped, and an empty
  // field stays a null.
  constexpr std::size_t kLate = 20'480;
  for (const std::string bad : {"x", "2020-01-01 00:00:00 XYZ", "2020-02-30 00:00:00+01"}) {
    std::string text = "k,t\n";
    for (std::size_t i = 0; i < kLate; ++i) text += std::to_string(i) + ",2020-01-01 00:00:00+01\n";
    write_text("late.csv", text + "-1," + bad + "\n-2,\n-3,2020-01-01 00:00:01+01\n");
    for (const bool ignore : {false, true}) {
      for (const Entry& entry : entries()) {
        SCOPED_TRACE(bad + " / " + entry.name + (ignore ? " / ignore_errors" : ""));
        const std::optional<DataFrame> read = read_reported(entry, path("late.csv"), {.ignore_errors = ignore});
        if (!read) continue;
        const DataFrame& df = *read;
        if (df.height() != kLate + 3) {
          ADD_FAILURE() << df.height() << " rows";
          continue;
        }
        const Column& t = df.column("t").column();
        EXPECT_EQ(t.dtype(), DataType::String());
        EXPECT_EQ(t.value(kLate), Value(bad));
        EXPECT_EQ(t.null_count(), 1u);
        EXPECT_EQ(t.value(kLate + 2), Value("2020-01-01 00:00:01+01"));
      }
    }
  }
}

TEST_F(CsvValues, AFileReadsTheSameWhereverItsOddRowSits) {
  // DuckDB chooses a column's type on the first 20,480 rows and converts the
  // rest to it. A value past them that the type does not hold as written
  // gives the column the type the whole file calls for, as when that row
  // comes first: every value as written, by every way of reading, with
  // ignore_errors or without.
  constexpr int kRows = 30'000;
  struct Case {
    std::string first;  // the text of every row but one
    std::string odd;    // the text of the other row, as the file holds it
    DataType dtype;
    Value first_value;
    Value odd_value;
  };
  const DataType str = DataType::String();
  const DataType f64 = DataType::Float64();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {"7", "1.5", f64, Value(7.0), Value(1.5)},
      {"7", "2.5", f64, Value(7.0), Value(2.5)},
      {"7", "-0.5", f64, Value(7.0), Value(-0.5)},
      {"7", "1.4999", f64, Value(7.0), Value(1.4999)},
      {"7", "1e3", f64, Value(7.0), Value(1000.0)},
      {"7", "9223372036854775808", f64, Value(7.0), Value(9223372036854775808.0)},
      {"7", "NaN", f64, Value(7.0), Value(nan)},
      {"7", "-inf", f64, Value(7.0), Value(-std::numeric_limits<double>::infinity())},
      {"7", "007", str, Value("7"), Value("007")},
      {"7", "abc", str, Value("7"), Value("abc")},
      {"7", "\"1,5\"", str, Value("7"), Value("1,5")},
      {"1.5", "abc", str, Value("1.5"), Value("abc")},
      {"true", "yes", str, Value("true"), Value("yes")},
      {"true", "abc", str, Value("true"), Value("abc")},
      {"2020-01-01", "2020-01-01 10:00:00", str, Value("2020-01-01"), Value("2020-01-01 10:00:00")},
      {"2020-01-01 10:00:00", "2020-01-01", str, Value("2020-01-01 10:00:00"), Value("2020-01-01")},
      {"2020-01-01", "2020-13-01", str, Value("2020-01-01"), Value("2020-13-01")},
      {"2020-01-01", "01/02/2020", str, Value("2020-01-01"), Value("01/02/2020")},
      {"2020-01-01", "abc", str, Value("2020-01-01"), Value("abc")},
      {"2020-01-01 10:00:00", "abc", str, Value("2020-01-01 10:00:00"), Value("abc")},
      {"10:00:00", "25:00:00", str, Value("10:00:00"), Value("25:00:00")},
      {"10:00:00", "abc", str, Value("10:00:00"), Value("abc")},
      // Values the first rows' type holds read in it, wherever they sit.
      {"7", "-8", DataType::Int64(), Value(std::int64_t{7}), Value(std::int64_t{-8})},
      {"2020-01-01", "2021-02-03", DataType::Date(), Value("2020-01-01"), Value("2021-02-03")},
      {"10:00:00", "11:30:00.5", DataType::Time(), Value("10:00:00"), Value("11:30:00.500000000")},
  };
  // (A sample keeps a NaN as a missing value.)
  const auto same = [](const Value& got, const Value& want) {
    if (want.is_real() && std::isnan(want.as_real())) return got.is_null() || (got.is_real() && std::isnan(got.as_real()));
    return got == want;
  };
  for (const Case& c : cases) {
    std::string rows;
    for (int i = 1; i <= kRows; ++i) rows += std::to_string(i) + "," + c.first + "\n";
    const std::string odd = std::to_string(kRows + 1) + "," + c.odd + "\n";
    write_text("last.csv", "id,t\n" + rows + odd);
    write_text("first.csv", "id,t\n" + odd + rows);
    for (const bool ignore : {false, true}) {
      for (const Entry& entry : entries()) {
        for (const auto& [file, odd_row] : {std::pair<std::string, std::size_t>{"last.csv", kRows},
                                            std::pair<std::string, std::size_t>{"first.csv", 0}}) {
          SCOPED_TRACE(c.first + " then " + c.odd + " / " + entry.name + " / " + file + (ignore ? " / ignore" : ""));
          const std::optional<DataFrame> read = read_reported(entry, path(file), {.ignore_errors = ignore});
          if (!read) continue;
          const DataFrame& df = *read;
          ASSERT_EQ(df.height(), std::size_t{kRows + 1});
          const Column& t = df.column("t").column();
          EXPECT_EQ(t.dtype(), c.dtype);
          EXPECT_TRUE(same(t.value(odd_row), c.odd_value)) << t.value(odd_row).repr();
          EXPECT_TRUE(same(t.value(odd_row == 0 ? 1 : 0), c.first_value)) << t.value(odd_row == 0 ? 1 : 0).repr();
        }
      }
    }
  }
  // A filter on such a column sees the values as they are read.
  write_text("last.csv", "id,t\n" + [] {
    std::string rows;
    for (int i = 1; i <= kRows; ++i) rows += std::to_string(i) + ",7\n";
    return rows;
  }() + "0,1.5\n");
  const DataFrame small = scan_csv(path("last.csv")).filter(frame::col("t") < frame::lit(2.0)).collect();
  ASSERT_EQ(small.height(), 1u);
  EXPECT_EQ(small.column("t").column().value(0), Value(1.5));
}

TEST_F(CsvValues, ADtypeRefusesAValueItCannotHoldExactly) {
  // A dtype reads a text that holds a value of its type in any form DuckDB
  // reads it; a fraction under an integer type, or a time of day under
  // Date, is refused naming the column and the line (ignore_errors drops
  // just that row), where DuckDB would round it or cut it off.
  struct Case {
    DataType dtype;
    std::string odd;
    std::string type;  // as the message names it
  };
  const std::vector<Case> cases = {
      {DataType::Int64(), "1.5", "Int64"},          {DataType::Int32(), "2.5", "Int32"},
      {DataType::Int16(), "-0.5", "Int16"},         {DataType::UInt16(), "1.4999", "UInt16"},
      {DataType::UInt8(), "-1", "UInt8"},           {DataType::Int8(), "128", "Int8"},
      {DataType::Int64(), "1e-3", "Int64"},         {DataType::Date(), "2020-01-02 10:00:00", "Date"},
      {DataType::Date(), "2020-01-02 00:00:00", "Date"},
  };
  const std::string file = repr_text(fs::absolute(path("d.csv")).string());
  for (const Case& c : cases) {
    const std::string good = c.dtype.id() == frame::TypeId::Date ? "2020-01-01" : "7";
    write_text("d.csv", "id,t\n1," + good + "\n2," + c.odd + "\n3," + good + "\n");
    for (const Entry& entry : entries()) {
      SCOPED_TRACE(c.type + " / " + c.odd + " / " + entry.name);
      const IoError e = io_error([&] { (void)entry.read(path("d.csv"), {.dtypes = {{"t", c.dtype}}}); });
      EXPECT_EQ(e.title(), "CSV parse error");
      EXPECT_EQ(e.detail(), "line 3 of the CSV file " + file + " holds " + repr_text(c.odd) +
                                " in column 't', which does not read as " + c.type +
                                "; read the column as String with dtypes, list the text in null_values if it marks a "
                                "missing value, or set ignore_errors to skip such lines");
      DataFrame kept;
      try {
        kept = entry.read(path("d.csv"), {.dtypes = {{"t", c.dtype}}, .ignore_errors = true});
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        continue;
      }
      EXPECT_EQ(kept.column("id").column().to_values(), (std::vector<Value>{Value(std::int64_t{1}), Value(std::int64_t{3})}));
      EXPECT_EQ(kept.column("t").dtype(), c.dtype);
      // The row limit counts the rows kept.
      const DataFrame two = entry.read(path("d.csv"), {.dtypes = {{"t", c.dtype}}, .n_rows = 2, .ignore_errors = true});
      EXPECT_EQ(two.height(), 2u);
    }
  }
  // Integers in other forms hold their values exactly.
  write_text("i.csv", "t\n1.0\n1e3\n007\n+5\n -2 \n100e-2\n");
  for (const Entry& entry : entries()) {
    SCOPED_TRACE(entry.name);
    const DataFrame df = entry.read(path("i.csv"), {.dtypes = {{"t", DataType::Int32()}}});
    EXPECT_EQ(df.column("t").column().to_values(),
              (std::vector<Value>{Value(std::int64_t{1}), Value(std::int64_t{1000}), Value(std::int64_t{7}),
                                  Value(std::int64_t{5}), Value(std::int64_t{-2}), Value(std::int64_t{1})}));
  }
}

// Every way of asking for the datetime column t of a file: each way of
// reading it, without a dtype and with a Datetime of each unit, naive and in
// UTC, with and without ignore_errors (on top of `base`). For large files
// the dtypes take turns: each is asked for once with ignore_errors and once
// without, by two of the ways of reading, and no dtype by every one.
struct Asking {
  std::string what;
  Entry entry;
  CsvReadOptions options;
};

enum class Dtypes : std::uint8_t { Every, ByTurns };

std::vector<Asking> askings(const CsvReadOptions& base = {}, Dtypes which = Dtypes::Every) {
  std::vector<std::optional<DataType>> dtypes = {std::nullopt};
  for (const TimeUnit unit : {TimeUnit::Nanoseconds, TimeUnit::Microseconds, TimeUnit::Milliseconds}) {
    dtypes.emplace_back(DataType::Datetime(unit));
    dtypes.emplace_back(DataType::Datetime(unit, "UTC"));
  }
  std::vector<Asking> out;
  const std::vector<Entry> ways = entries();
  for (std::size_t way = 0; way < ways.size(); ++way) {
    const Entry& entry = ways[way];
    for (std::size_t d = 0; d < dtypes.size(); ++d) {
      const std::optional<DataType>& dtype = dtypes[d];
      for (const bool ignore : {false, true}) {
        const std::size_t turn = 2 * way + (ignore ? 1 : 0);
        if (which == Dtypes::ByTurns && dtype && turn % 3 != d % 3) continue;
        CsvReadOptions options = base;
        if (dtype) options.dtypes = {{"t", *dtype}};
        options.ignore_errors = ignore;
        out.push_back({std::string(entry.name) + " / " + (dtype ? dtype->to_string() : std::string("no dtype")) +
                           (ignore ? " / ignore_errors" : ""),
                       entry, options});
      }
    }
  }
  return out;
}

/// The frame `asking` reads from `p`; nothing, the failure reported, when it fails.
std::optional<DataFrame> read_asked(const Asking& asking, const fs::path& p) {
  return read_reported(asking.entry, p, asking.options);
}

TEST_F(CsvValues, ZonedDatetimesPastTheSampledRowsAreTheirInstantsHoweverAskedFor) {
  // DuckDB chooses a column's type on its first 20,480 rows. A datetime with
  // a zone after them is read as its instant in UTC whichever way the file
  // is read, in every unit, and its row is never dropped for it; a column
  // without a dtype holds instants in UTC, as where the zone comes first
  // (nanoseconds for seven fraction digits).
  struct Case {
    std::string what;
    std::string earlier;  // the text of every row before the last
    std::int64_t earlier_ns;
    std::size_t rows;  // before the last
    std::string last;
    std::int64_t last_ns;
    DataType unasked;  // the type without a dtype
  };
  const DataType us = DataType::Datetime(TimeUnit::Microseconds, "UTC");
  const DataType ns = DataType::Datetime(TimeUnit::Nanoseconds, "UTC");
  const std::vector<Case> cases = {
      {"a zone name after 21,000 naive datetimes", "2020-01-01 10:00:00", kTen, 21'000,
       "2020-01-01 10:00:00 Europe/Paris", kTen - kHour, us},
      {"GMT after 21,000 datetimes of seven fraction digits", "2020-01-01 10:00:00.1230000", kTen + 123'000'000,
       21'000, "2020-01-01 10:00:00 GMT", kTen, ns},
      {"a zone name to the minute after 21,000 naive datetimes", "2020-01-01 10:00:00", kTen, 21'000,
       "2020-01-01 10:00 Europe/Paris", kTen - kHour, us},
  };
  for (const Case& c : cases) {
    std::vector<std::string> texts(c.rows, c.earlier);
    texts.push_back(c.last);
    write_text("late.csv", id_and_t(texts));
    for (const Asking& asking : askings({}, Dtypes::ByTurns)) {
      SCOPED_TRACE(c.what + " / " + asking.what);
      const std::optional<DataFrame> df = read_asked(asking, path("late.csv"));
      if (!df) continue;
      ASSERT_EQ(df->height(), c.rows + 1);
      const Column& t = df->column("t").column();
      EXPECT_EQ(t.dtype(), asking.options.dtypes.empty() ? c.unasked : asking.options.dtypes[0].second);
      const TimeUnit unit = t.dtype().time_unit();
      EXPECT_EQ(t.values<std::int64_t>()[0], cut_to(c.earlier_ns, unit));
      EXPECT_EQ(t.values<std::int64_t>()[c.rows - 1], cut_to(c.earlier_ns, unit));
      EXPECT_EQ(t.values<std::int64_t>()[c.rows], cut_to(c.last_ns, unit));
    }
  }
}

TEST_F(CsvValues, ADatetimeWithoutAZoneIsTheTimeInUtcWhateverZoneCameBefore) {
  // DuckDB's conversion of texts to instants reads a text without a zone in
  // the zone that an earlier text of the column named. Every text without a
  // zone is read as the others are, as the time in UTC, in every unit, with
  // a dtype or without, wherever the zone names stand.
  struct Case {
    std::string what;
    std::size_t naive_before;  // rows "2020-01-01 10:00:00" before `texts`
    std::vector<std::pair<std::string, std::int64_t>> texts;  // with their instants in nanoseconds
  };
  const std::string naive = "2020-01-01 10:00:00";
  // Nine digits that every unit holds (a dtype refuses a digit past its unit that is not 0).
  const std::string fine = "2020-01-01 10:00:00.123000000";
  constexpr std::int64_t kFine = kTen + 123'000'000;
  const std::vector<Case> cases = {
      {"zone names between naive datetimes", 0,
       {{naive, kTen},
        {naive + " Asia/Tokyo", kTen - 9 * kHour},
        {naive, kTen},
        {naive + "Z", kTen},
        {naive, kTen},
        {naive + " EST", kTen + 5 * kHour},
        {naive, kTen},
        {naive + "+01", kTen - kHour},
        {naive, kTen}}},
      {"zone names between naive datetimes of nine fraction digits", 0,
       {{fine, kFine}, {fine + " Asia/Tokyo", kFine - 9 * kHour}, {fine, kFine}, {fine + " CET", kFine - kHour},
        {fine, kFine}}},
      {"a zone name past the sampled rows", 21'000,
       {{naive + " Asia/Tokyo", kTen - 9 * kHour}, {naive, kTen}, {naive + " EST", kTen + 5 * kHour}, {naive, kTen}}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> texts(c.naive_before, naive);
    for (const auto& text : c.texts) texts.push_back(text.first);
    write_text("z.csv", id_and_t(texts));
    for (const Asking& asking : askings({}, c.naive_before > 0 ? Dtypes::ByTurns : Dtypes::Every)) {
      SCOPED_TRACE(c.what + " / " + asking.what);
      const std::optional<DataFrame> df = read_asked(asking, path("z.csv"));
      if (!df) continue;
      ASSERT_EQ(df->height(), texts.size());
      const Column& t = df->column("t").column();
      const TimeUnit unit = t.dtype().time_unit();
      if (c.naive_before > 0) {
        EXPECT_EQ(t.values<std::int64_t>()[0], cut_to(kTen, unit));
      }
      for (std::size_t i = 0; i < c.texts.size(); ++i) {
        EXPECT_EQ(t.values<std::int64_t>()[c.naive_before + i], cut_to(c.texts[i].second, unit)) << c.texts[i].first;
      }
    }
  }
}

TEST_F(CsvValues, NRowsReadsTheRowsItAsksForWhateverComesAfter) {
  // A zone after the rows n_rows asks for is not read, with a dtype or
  // without: DuckDB converts the rows around the limit as well, which must
  // not refuse a text the read does not give.
  struct Case {
    std::string what;
    std::size_t rows;  // naive datetimes before `last`, all asked for
    std::string last;
  };
  const std::vector<Case> cases = {
      {"three rows before a zone name", 3, "2020-01-01 10:00:00 Europe/Paris"},
      {"three rows before an offset that no zone has", 3, "2020-01-01 10:00:00+25:00"},
      {"the sampled rows and one more before a zone name", 20'481, "2020-01-01 10:00:00 Europe/Paris"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> texts(c.rows, "2020-01-01 10:00:00");
    texts.push_back(c.last);
    write_text("n.csv", id_and_t(texts));
    for (const Asking& asking : askings({.n_rows = c.rows}, c.rows > 3 ? Dtypes::ByTurns : Dtypes::Every)) {
      SCOPED_TRACE(c.what + " / " + asking.what);
      const std::optional<DataFrame> df = read_asked(asking, path("n.csv"));
      if (!df) continue;
      ASSERT_EQ(df->height(), c.rows);
      const Column& t = df->column("t").column();
      const std::int64_t ten = cut_to(kTen, t.dtype().time_unit());
      const auto values = t.values<std::int64_t>();
      EXPECT_TRUE(std::all_of(values.begin(), values.end(), [&](std::int64_t v) { return v == ten; }));
    }
  }
}

TEST_F(CsvValues, UtcOffsetsThatNoZoneHasAreRefused) {
  // DuckDB shifts a datetime by any offset ("+25:00" by a day and an hour).
  // An offset whose hours pass 23, or whose minutes or seconds pass 59, is
  // refused naming the line and the column, in a column of naive, zoned or
  // nanosecond datetimes, with a dtype or without; ignore_errors drops just
  // its row.
  const std::vector<std::string> offsets = {"+25:00", "+12:75", "+99:59", "-48:00", "+00:60", "+2400", "-0075",
                                            "+01:00:60"};
  struct Context {
    std::string what;
    std::string text;  // of the rows around the offset's
  };
  const std::vector<Context> contexts = {
      {"naive", "2020-01-01 10:00:00"},
      {"zoned", "2020-01-01 10:00:00+01"},
      // Nine digits, whole milliseconds: every dtype's unit holds them.
      {"nanoseconds", "2020-01-01 10:00:00.123000000"},
  };
  const std::string file = repr_text(fs::absolute(path("o.csv")).string());
  for (const Context& context : contexts) {
    for (std::size_t k = 0; k < offsets.size(); ++k) {
      const std::string bad = "2020-01-01 10:00:00" + offsets[k];
      write_text("o.csv", id_and_t({context.text, bad, context.text}));
      // Each offset without a dtype; the ways with one take turns.
      const std::vector<Asking> all = askings();
      for (std::size_t a = 0; a < all.size(); ++a) {
        const Asking& asking = all[a];
        if (!asking.options.dtypes.empty() && a % offsets.size() != k) continue;
        SCOPED_TRACE(context.what + " / " + bad + " / " + asking.what);
        if (asking.options.ignore_errors) {
          const std::optional<DataFrame> df = read_asked(asking, path("o.csv"));
          if (!df) continue;
          EXPECT_EQ(df->column("id").column().to_values(),
                    (std::vector<Value>{Value(std::int64_t{0}), Value(std::int64_t{2})}));
          continue;
        }
        const IoError e = io_error([&] { (void)asking.entry.read(path("o.csv"), asking.options); });
        EXPECT_EQ(e.title(), "CSV parse error");
        const std::string detail(e.detail());
        const std::string head = "line 3 of the CSV file " + file + " holds " + repr_text(bad) +
                                 " in column 't', which does not read as ";
        const std::string end =
            " (its UTC offset is out of range: at most 23 hours, 59 minutes and 59 seconds); read the column as "
            "String with dtypes, list the text in null_values if it marks a missing value, or set ignore_errors to "
            "skip such lines";
        EXPECT_TRUE(detail.starts_with(head) && detail.ends_with(end)) << detail;
      }
    }
  }
}

TEST_F(CsvValues, AnOffsetThatNoZoneHasIsFoundWhereverItsBytesStand) {
  // read_csv keeps what DuckDB read in a column it found zoned unless the
  // file's bytes, looked at in blocks of 1 MiB, hold an offset that no zone
  // has: one cut by the end of a block is found too.
  const std::string file = repr_text(fs::absolute(path("b.csv")).string());
  constexpr std::size_t kBlock = std::size_t{1} << 20;
  for (std::size_t shift = 0; shift < 16; ++shift) {
    SCOPED_TRACE(shift);
    // The ':' before the seconds of the second row's datetime stands `shift`
    // bytes after the tenth before the end of the first block.
    const std::string first = "id,t,pad\n0,2020-01-01 10:00:00+01,";
    const std::size_t pad = kBlock - 10 + shift - (first.size() + 1 + 18);
    write_text("b.csv", first + std::string(pad, 'x') + "\n1,2020-01-01 10:00:00+25:00,x\n");
    const IoError e = io_error([&] { (void)read_csv(path("b.csv"), {}); });
    EXPECT_EQ(e.detail(),
              "line 3 of the CSV file " + file +
                  " holds '2020-01-01 10:00:00+25:00' in column 't', which does not read as Datetime(time_unit='us', "
                  "time_zone='UTC') (its UTC offset is out of range: at most 23 hours, 59 minutes and 59 seconds); "
                  "read the column as String with dtypes, list the text in null_values if it marks a missing value, "
                  "or set ignore_errors to skip such lines");
    const DataFrame kept = read_csv(path("b.csv"), {.ignore_errors = true});
    EXPECT_EQ(kept.column("id").column().to_values(), std::vector<Value>{Value(std::int64_t{0})});
  }
}

TEST_F(CsvValues, EverySpellingOfUtcGivesTheSameType) {
  // A column whose datetimes carry a zone in the rows DuckDB chooses the
  // types on is zoned in UTC, however UTC is spelled (DuckDB finds " UTC"
  // naive where it finds "Z" zoned), in microseconds or, for seven fraction
  // digits, nanoseconds; and so is one whose zones come past those rows.
  const std::vector<std::string> spellings = {"Z", " UTC", " utc", " GMT", "+00", "+00:00", " Etc/UTC"};
  const std::vector<std::string> some = {"Z", " UTC", " GMT"};
  struct Case {
    std::string what;
    std::size_t naive_before;
    std::string fraction;
    DataType type;
    const std::vector<std::string>* spellings;
  };
  const std::vector<Case> cases = {
      {"beside a naive datetime", 1, "", DataType::Datetime(TimeUnit::Microseconds, "UTC"), &spellings},
      {"beside a naive datetime of seven fraction digits", 1, ".1234567",
       DataType::Datetime(TimeUnit::Nanoseconds, "UTC"), &spellings},
      {"alone", 0, "", DataType::Datetime(TimeUnit::Microseconds, "UTC"), &spellings},
      {"past the sampled rows", 21'000, "", DataType::Datetime(TimeUnit::Microseconds, "UTC"), &some},
  };
  for (const Case& c : cases) {
    for (const std::string& utc : *c.spellings) {
      std::vector<std::string> texts(c.naive_before, "2020-01-01 10:00:00" + c.fraction);
      texts.push_back("2020-01-01 11:00:00" + c.fraction + utc);
      write_text("u.csv", id_and_t(texts));
      for (const Entry& entry : entries()) {
        for (const bool ignore : {false, true}) {
          SCOPED_TRACE(c.what + " / '" + utc + "' / " + entry.name + (ignore ? " / ignore_errors" : ""));
          const std::optional<DataFrame> read = read_reported(entry, path("u.csv"), {.ignore_errors = ignore});
          if (!read) continue;
          const DataFrame& df = *read;
          const Column& t = df.column("t").column();
          EXPECT_EQ(t.dtype(), c.type);
          const std::int64_t fraction = c.fraction.empty() ? 0 : 123'456'700;
          EXPECT_EQ(t.values<std::int64_t>().back(), cut_to(kTen + kHour + fraction, c.type.time_unit()));
        }
      }
    }
  }
}

TEST_F(CsvValues, AScanKeepsItsTypesForRowsWhoseValuesAreNull) {
  // A scan finds its columns' types on the whole file; a filtered read whose
  // rows hold only nulls in a column keeps the column's type. (The date and
  // the time are written in forms of the reader's own, so that the reader,
  // not the statement, converts them; the filter on a column of a dtype is
  // applied as the file is read.)
  write_text("n.csv", "id,d,t,b\n1,2020-1-5,9:00:00,true\n2,,,\n");
  const frame::LazyFrame scan = scan_csv(path("n.csv"), {.dtypes = {{"id", DataType::Float64()}}});
  const DataFrame all = scan.collect();
  EXPECT_EQ(all.column("d").dtype(), DataType::Date());
  EXPECT_EQ(all.column("t").dtype(), DataType::Time());
  const DataFrame nulls = scan.filter(frame::col("id") == 2.0).collect();
  ASSERT_EQ(nulls.height(), 1u);
  for (const std::string name : {"d", "t", "b"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(nulls.column(name).dtype(), all.column(name).dtype());
    EXPECT_TRUE(nulls.column(name).column().is_null(0));
  }
}

TEST_F(CsvValues, ATextOfNoDatetimeBesideZonedOnesKeepsTheColumnTextsWherever) {
  // Datetimes with zones, one of an offset that no zone has among them, and
  // a text that is no datetime: the column is texts as written, wherever the
  // text sits, before DuckDB's sample ends or past it.
  constexpr std::size_t kMany = 21'000;
  const std::string zoned = "2020-01-01 10:00:00+01";
  const std::string impossible = "2020-01-01 10:00:00+25:00";
  std::string many;
  for (std::size_t i = 0; i < kMany; ++i) many += zoned + "\n";
  const std::vector<std::pair<std::string, std::size_t>> files = {
      {"t\nabc\n" + many + impossible + "\n", 0},
      {"t\n" + many + "abc\n" + impossible + "\n", kMany},
      {"t\n" + many + impossible + "\nabc\n", kMany + 1},
  };
  for (const auto& [text, at] : files) {
    write_text("z.csv", text);
    for (const Entry& entry : entries()) {
      SCOPED_TRACE(std::string(entry.name) + " / abc in row " + std::to_string(at));
      const std::optional<DataFrame> df = read_reported(entry, path("z.csv"), {});
      if (!df) continue;
      EXPECT_EQ(df->column("t").dtype(), DataType::String());
      EXPECT_EQ(df->column("t").column().value(at), Value("abc"));
    }
  }
}

}  // namespace
}  // namespace oru::io_test

namespace oru::io_test {
namespace {

TEST_F(CsvValues, DtypesOfNumbersAndFlagsReadAlikeWhateverTheReadAsksFor) {
  // The columns of such dtypes are converted as the file is read: the names
  // the header gives (two alike but for case), the columns asked for in any
  // order, a row limit and a filter on another column read the same values,
  // nulls included.
  write_text("d.csv",
             "id,ID,w,ok,t\n"
             "1,007,1.5,true,a\n"
             "2,,-0.25,N,b\n"
             "3,+5,,,c\n"
             "4,1e3,1e2,1,d\n");
  const CsvReadOptions typed{
      .dtypes = {{"id", DataType::Int64()}, {"ID", DataType::Int32()}, {"w", DataType::Float32()},
                 {"ok", DataType::Boolean()}}};
  const DataFrame expected(std::vector<Series>{
      Series("id", Column::from_int64({1, 2, 3, 4})),
      Series("ID", Column(DataType::Int32(), std::vector<std::int32_t>{7, 0, 5, 1000}, {1, 0, 1, 1})),
      Series("w", Column(DataType::Float32(), std::vector<float>{1.5F, -0.25F, 0.0F, 100.0F}, {1, 1, 0, 1})),
      Series("ok", Column(DataType::Boolean(), std::vector<std::uint8_t>{1, 0, 0, 1}, {1, 1, 0, 1})),
      Series("t", Column::from_strings({"a", "b", "c", "d"})),
  });
  struct Case {
    std::string what;
    CsvReadOptions options;
    DataFrame expected;
  };
  CsvReadOptions picked = typed;
  picked.columns = std::vector<std::string>{"ok", "ID"};
  CsvReadOptions limited = typed;
  limited.n_rows = 2;
  const std::vector<Case> cases = {
      {"every column", typed, expected},
      {"two columns, in another order", picked, expected.select({"ok", "ID"})},
      {"two rows", limited, expected.head(2)},
  };
  for (const Case& c : cases) {
    for (const Entry& entry : entries()) {
      SCOPED_TRACE(c.what + " / " + entry.name);
      const std::optional<DataFrame> df = read_reported(entry, path("d.csv"), c.options);
      if (!df) continue;
      EXPECT_TRUE(df->equals(c.expected)) << df->to_string() << "\nexpected\n" << c.expected.to_string();
    }
  }
  // A filter on the scan, on a column read as texts.
  const DataFrame filtered = io::scan_csv(path("d.csv"), typed).filter(frame::col("t") != "b").collect();
  EXPECT_TRUE(filtered.equals(expected.filter(frame::col("t") != "b")));
}

}  // namespace
}  // namespace oru::io_test
