// A CSV file gives the same names and values through read_csv, scan_csv and
// create_from_csv, whatever dtype asks for a column.
#include <gtest/gtest.h>

#include <algorithm>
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

// The three ways of reading a CSV file into a frame (a sample's without its row index).
struct Entry {
  const char* name;
  std::function<DataFrame(const fs::path&, const CsvReadOptions&)> read;
};

std::vector<Entry> entries() {
  return {
      {"read_csv", [](const fs::path& p, const CsvReadOptions& o) { return read_csv(p, o); }},
      {"scan_csv", [](const fs::path& p, const CsvReadOptions& o) { return scan_csv(p, o).collect(); }},
      {"create_from_csv",
       [](const fs::path& p, const CsvReadOptions& o) {
         return create_from_csv(p, o).data().drop({std::string(ORU_ROW_INDEX)});
       }},
  };
}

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
  // A value that does not read, past the rows the types are chosen on, in
  // the column of a field of spaces: named column1 as the frame names it.
  const std::string em = "\u2003";
  for (const std::string& header : {"a," + em, "C1," + em}) {
    std::string text = header + "\n";
    for (int i = 0; i < 25'000; ++i) text += std::to_string(i) + "," + std::to_string(i) + "\n";
    write_text("late.csv", text + "1,x\n");
    for (const Entry& entry : entries()) {
      SCOPED_TRACE(header + " / " + entry.name);
      const IoError e = io_error([&] { (void)entry.read(path("late.csv"), {}); });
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
      {"2020-01-01 00:00:00.123456789 America/New_York", 1577854800123456789},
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
  const auto unread = [](const std::string& type, const std::string& text = "x", std::size_t line = 3) {
    return "line " + std::to_string(line) + " of the CSV file {path} holds '" + text +
           "' in column 't', which does not read as " + type +
           "; read the column as String with dtypes, list the text in null_values if it marks a missing value, or "
           "set ignore_errors to skip such lines";
  };
  // Past the rows DuckDB chooses the types on.
  constexpr std::size_t kLate = 20'480;
  const std::string unknown_zone = "2020-01-01 00:00:00 XYZ";
  const std::string datetime = "2020-01-01 00:00:00.1234567891";
  const std::string time = "12:00:00.1234567891";
  const std::string zoned = "2020-01-01 00:00:00.1234567891+01";
  const DataType ns = DataType::Datetime(TimeUnit::Nanoseconds);
  const DataType ns_utc = DataType::Datetime(TimeUnit::Nanoseconds, "UTC");
  const std::vector<Case> cases = {
      {"ten digits", datetime, std::nullopt, ten(datetime, nine)},
      {"ten digits as ns", datetime, ns, ten(datetime, nine)},
      {"ten digits as ns in UTC", datetime, ns_utc, ten(datetime, nine)},
      {"ten digits as Time", datetime, DataType::Time(), ten(datetime, nine_time)},
      {"a time of ten digits", time, std::nullopt, ten(time, nine_time)},
      {"a time of ten digits as Time", time, DataType::Time(), ten(time, nine_time)},
      {"ten digits and an offset", zoned, std::nullopt, ten(zoned, nine)},
      {"ten digits and an offset as ns", zoned, ns, ten(zoned, nine)},
      {"ten digits and an offset as ns in UTC", zoned, ns_utc, ten(zoned, nine)},
      {"ten digits and an offset as Time", zoned, DataType::Time(), ten(zoned, nine_time)},
      {"no datetime beside zoned ones as us", "x", DataType::Datetime(TimeUnit::Microseconds),
       unread("Datetime(time_unit='us', time_zone=None)")},
      {"no datetime beside zoned ones as ms", "x", DataType::Datetime(TimeUnit::Milliseconds),
       unread("Datetime(time_unit='ms', time_zone=None)")},
      {"no datetime beside zoned ones as us in UTC", "x", DataType::Datetime(TimeUnit::Microseconds, "UTC"),
       unread("Datetime(time_unit='us', time_zone='UTC')")},
      {"no datetime beside zoned ones as ms in UTC", "x", DataType::Datetime(TimeUnit::Milliseconds, "UTC"),
       unread("Datetime(time_unit='ms', time_zone='UTC')")},
      {"no datetime past the rows a column is found zoned on", "x", std::nullopt,
       unread("Datetime(time_unit='us', time_zone='UTC')", "x", kLate + 2), kLate},
      {"an unknown zone past the rows a column is found zoned on", unknown_zone, std::nullopt,
       unread("Datetime(time_unit='us', time_zone='UTC')", unknown_zone, kLate + 2), kLate},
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

TEST_F(CsvValues, ATextThatIsNoDatetimeDropsItsRowWithIgnoreErrors) {
  // Past the rows DuckDB finds a column zoned on, a text that is no datetime
  // drops its row with ignore_errors, as in any typed column; an empty field
  // stays a null.
  constexpr std::size_t kLate = 20'480;
  constexpr std::int64_t k2020 = 1'577'833'200'000'000;  // 2020-01-01 00:00:00+01, in microseconds
  for (const std::string bad : {"x", "2020-01-01 00:00:00 XYZ", "2020-02-30 00:00:00+01"}) {
    std::string text = "k,t\n";
    for (std::size_t i = 0; i < kLate; ++i) text += std::to_string(i) + ",2020-01-01 00:00:00+01\n";
    write_text("late.csv", text + "-1," + bad + "\n-2,\n-3,2020-01-01 00:00:01+01\n");
    for (const Entry& entry : entries()) {
      SCOPED_TRACE(bad + " / " + entry.name);
      const DataFrame df = entry.read(path("late.csv"), {.ignore_errors = true});
      if (df.height() != kLate + 2) {
        ADD_FAILURE() << df.height() << " rows";
        continue;
      }
      const Column& t = df.column("t").column();
      EXPECT_EQ(t.dtype(), DataType::Datetime(TimeUnit::Microseconds, "UTC"));
      EXPECT_EQ(df.column("k").column().to_values().at(kLate), Value(std::int64_t{-2}));
      EXPECT_EQ(t.null_count(), 1u);
      EXPECT_EQ(t.values<std::int64_t>()[kLate + 1], k2020 + 1'000'000);
    }
  }
}

}  // namespace
}  // namespace oru::io_test
