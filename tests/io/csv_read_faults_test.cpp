// CSV reads that went wrong in use: a dtype that cut or rounded a value, a
// type taken from rows a read never gave, values that changed with the
// position of their row, refusals without a line, and reads that crashed or
// ran out of memory. Each file is read through read_csv, scan_csv and
// create_from_csv.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fixture.hpp"
#include "oru/errors/io_errors.hpp"
#include "oru/frame/column.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/frame/dtype.hpp"
#include "oru/frame/expr.hpp"
#include "oru/frame/lazy.hpp"
#include "oru/io/files.hpp"
#include "oru/io/options.hpp"

namespace oru::io_test {
namespace {

using frame::TimeUnit;
using io::CsvReadOptions;
using io::read_csv;
using io::read_parquet;
using io::scan_parquet;
using io::write_parquet;

class CsvReadFaults : public IoTest {};

const DataType kUtc = DataType::Datetime(TimeUnit::Microseconds, "UTC");

std::vector<Value> ints(const std::vector<std::int64_t>& v) {
  std::vector<Value> out;
  for (const std::int64_t i : v) out.emplace_back(i);
  return out;
}

std::vector<Value> texts(const std::vector<std::string>& v) {
  std::vector<Value> out;
  for (const std::string& s : v) out.emplace_back(s);
  return out;
}

/// Expects `e` to refuse the text `text` of column `column`, naming the
/// column and line `line` of the file.
void expect_refused_at(const IoError& e, std::size_t line, const std::string& text, const std::string& column) {
  const std::string detail(e.detail());
  const std::string at = "line " + std::to_string(line);
  const std::size_t found = detail.find(at);
  // "line 3", not "line 30".
  const std::size_t end = found + at.size();
  const bool names_line =
      found != std::string::npos && (end == detail.size() || detail[end] < '0' || detail[end] > '9');
  EXPECT_TRUE(names_line && detail.find("column " + repr_text(column)) != std::string::npos &&
              detail.find(repr_text(text)) != std::string::npos)
      << e.title() << ": " << detail;
}

TEST_F(CsvReadFaults, ADtypeRefusesATextItWouldCutOrRoundNamingTheLine) {
  // A dtype reads a text only when its type holds the value written: a date
  // followed by anything, a fraction of a second finer than the unit, a
  // real beyond the type's range, a text an Enum does not list and a date
  // "infinity" are refused naming the column and the line; with
  // ignore_errors only that row goes, the others kept in the type asked for.
  struct Case {
    DataType dtype;
    std::string good;  // of the rows around the odd one
    std::string odd;
    bool dropped = true;  // checked with ignore_errors
  };
  const DataType date = DataType::Date();
  const DataType ms = DataType::Datetime(TimeUnit::Milliseconds);
  const DataType us = DataType::Datetime(TimeUnit::Microseconds);
  const DataType ns = DataType::Datetime(TimeUnit::Nanoseconds);
  const std::vector<Case> cases = {
      {date, "2020-01-01", "2020-01-02 10h30"},
      {date, "2020-01-01", "2020-01-02T10"},
      {date, "2020-01-01", "2020-01-02 xyz"},
      {date, "2020-01-01", "2020-01-02T"},
      {date, "2020-01-01", "2020-01-02 Europe/Paris"},
      {date, "2020-01-01", "infinity"},
      {us, "2020-01-02 10:00:00", "2020-01-02 10:00:00.1234569"},
      {ms, "2020-01-02 10:00:00", "2020-12-31 23:59:59.9996"},
      {DataType::Datetime(TimeUnit::Milliseconds, "UTC"), "2020-01-02 10:00:00+01:00",
       "2020-01-02 10:00:00.1234+01:00"},
      // After a zone name, which DuckDB converts, as before one.
      {ms, "2020-01-02 10:00:00 Europe/Paris", "2020-12-31 23:59:59.9996 Europe/Paris"},
      {us, "2020-01-02 10:00:00 Europe/Paris", "2020-01-02 10:00:00.1234569+01:00"},
      {DataType::Datetime(TimeUnit::Microseconds, "UTC"), "2020-01-02 10:00:00 CET", "2020-01-02 10:00:00.1234569"},
      {DataType::Float32(), "1.5", "1e39"},
      {DataType::Enum({"a", "b"}), "a", "c"},
      // Only its line is asked for here.
      {ns, "2020-01-02 10:00:00", "2020-01-02 10:00:00.1234567891", false},
  };
  for (const Case& c : cases) {
    write_text("d.csv", "id,t\n1," + c.good + "\n2," + c.odd + "\n3," + c.good + "\n");
    for (const Entry& entry : entries()) {
      SCOPED_TRACE(c.dtype.to_string() + " / " + c.odd + " / " + entry.name);
      const IoError e = io_error([&] { (void)entry.read(path("d.csv"), {.dtypes = {{"t", c.dtype}}}); });
      expect_refused_at(e, 3, c.odd, "t");
      if (!c.dropped) continue;
      const std::optional<DataFrame> kept =
          read_reported(entry, path("d.csv"), {.dtypes = {{"t", c.dtype}}, .ignore_errors = true});
      if (!kept) continue;
      EXPECT_EQ(kept->column("id").column().to_values(), ints({1, 3}));
      EXPECT_EQ(kept->column("t").dtype(), c.dtype);
    }
  }
  // Zeros past the unit's digits lose nothing; a fraction of the unit's
  // digits is the value; a real within a float type's range is its nearest
  // value of that type (no binary real holds 0.1).
  struct Exact {
    DataType dtype;
    std::string text;
    std::int64_t instant;  // in the dtype's unit (Datetime)
    float real;            // Float32
  };
  const std::vector<Exact> exact = {
      {us, "2020-01-02 10:00:00.1230000", 1'577'959'200'123'000, 0},
      {ms, "2020-12-31 23:59:59.999", 1'609'459'199'999, 0},
      {DataType::Float32(), "0.1", 0, 0.1F},
  };
  for (const Exact& c : exact) {
    write_text("x.csv", "id,t\n1," + c.text + "\n");
    for (const Entry& entry : entries()) {
      SCOPED_TRACE(c.dtype.to_string() + " / " + c.text + " / " + entry.name);
      const std::optional<DataFrame> df = read_reported(entry, path("x.csv"), {.dtypes = {{"t", c.dtype}}});
      if (!df) continue;
      const Column& t = df->column("t").column();
      EXPECT_EQ(t.dtype(), c.dtype);
      if (t.dtype() != c.dtype) continue;
      if (c.dtype.id() == frame::TypeId::Float32) {
        EXPECT_EQ(t.values<float>()[0], c.real);
      } else {
        EXPECT_EQ(t.values<std::int64_t>()[0], c.instant);
      }
    }
  }
}

TEST_F(CsvReadFaults, AColumnNullThroughItsFirstChunkThenTextsTakesTheMemoryOfItsTexts) {
  // A column null in all of DuckDB's first chunk of rows (2,048) whose
  // first text is of no type is typed row by row: the memory it asks for is
  // that of its texts, whatever DuckDB left in the slots of its nulls. The
  // contents of those slots vary from read to read: the file is read many
  // times.
  constexpr std::size_t kRows = 21'000;
  constexpr std::size_t kNullRows = 3'000;
  std::string text = "id,t,n\n";
  for (std::size_t i = 0; i < kRows; ++i) {
    const std::string t = i < kNullRows || i % 3 == 0 ? "" : "text " + std::to_string(i);
    const std::string n = i % 7 == 3 ? "" : std::to_string(i % 1000);
    text += std::to_string(i) + "," + t + "," + n + "\n";
  }
  write_text("nulls.csv", text);
  for (int round = 0; round < 8; ++round) {
    for (const Entry& entry : entries()) {
      SCOPED_TRACE(std::string(entry.name) + " / read " + std::to_string(round + 1));
      const std::optional<DataFrame> df = read_reported(entry, path("nulls.csv"), {});
      if (!df) continue;
      EXPECT_EQ(df->height(), kRows);
      if (df->height() != kRows) continue;
      const Column& t = df->column("t").column();
      EXPECT_EQ(t.dtype(), DataType::String());
      EXPECT_EQ(t.null_count(), kNullRows + (kRows - kNullRows) / 3);
      EXPECT_EQ(t.value(kNullRows + 1), Value("text 3001"));
      EXPECT_EQ(t.value(kRows - 1), Value("text 20999"));
      EXPECT_EQ(df->column("n").column().value(kRows - 1), Value(std::int64_t{999}));
    }
  }
}

// Each read of datetimes with zone names takes a while: the ways of reading
// take turns over the cases.

TEST_F(CsvReadFaults, ZoneNamesInEveryRowAreInstantsHoweverManyRows) {
  // Past DuckDB's first chunk of rows (2,048) as within it.
  const std::string paris = "2020-01-01 10:00:00 Europe/Paris";
  const std::vector<Entry> ways = entries();
  const std::vector<std::size_t> counts = {2'047, 2'048, 30'000};
  for (std::size_t k = 0; k < counts.size(); ++k) {
    const std::size_t rows = counts[k];
    const Entry& entry = ways[k % ways.size()];
    SCOPED_TRACE(std::to_string(rows) + " rows / " + entry.name);
    write_text("paris.csv", id_and_t(std::vector<std::string>(rows, paris)));
    const std::optional<DataFrame> df = read_reported(entry, path("paris.csv"), {});
    if (!df) continue;
    EXPECT_EQ(df->height(), rows);
    const Column& t = df->column("t").column();
    EXPECT_EQ(t.dtype(), kUtc);
    if (t.dtype() != kUtc || t.size() != rows) continue;
    EXPECT_EQ(t.values<std::int64_t>()[0], cut_to(kTen - kHour, TimeUnit::Microseconds));
    EXPECT_EQ(t.values<std::int64_t>()[rows - 1], cut_to(kTen - kHour, TimeUnit::Microseconds));
  }
}

TEST_F(CsvReadFaults, AZoneNameAmongNaiveDatetimesIsAnInstantWhereverItStands) {
  // In the first row, past DuckDB's first chunk of rows, past its sample
  // (20,480) and in the last row alike: the column holds instants in UTC,
  // with the time written to the second or to the minute. A scan filtering
  // on another column gives that row's instant too.
  const std::string naive = "2020-01-01 10:00:00";
  constexpr std::size_t kRows = 30'000;
  const std::vector<Entry> ways = entries();
  const std::vector<std::string> zoned = {naive + " Asia/Tokyo", "2020-01-01 10:00 Asia/Tokyo"};
  const std::vector<std::size_t> positions = {0, 2'047, 10'000, 20'478, 29'999};
  const std::int64_t tokyo = cut_to(kTen - 9 * kHour, TimeUnit::Microseconds);
  std::size_t turn = 0;
  for (const std::string& text : zoned) {
    for (const std::size_t at : positions) {
      const Entry& entry = ways[turn++ % ways.size()];
      SCOPED_TRACE(text + " in row " + std::to_string(at) + " / " + entry.name);
      std::vector<std::string> rows(kRows, naive);
      rows[at] = text;
      write_text("tokyo.csv", id_and_t(rows));
      const std::optional<DataFrame> df = read_reported(entry, path("tokyo.csv"), {});
      if (!df) continue;
      EXPECT_EQ(df->height(), kRows);
      const Column& t = df->column("t").column();
      EXPECT_EQ(t.dtype(), kUtc);
      if (t.dtype() != kUtc || t.size() != kRows) continue;
      EXPECT_EQ(t.values<std::int64_t>()[at], tokyo);
      EXPECT_EQ(t.values<std::int64_t>()[at == 0 ? 1 : at - 1], cut_to(kTen, TimeUnit::Microseconds));
      if (at != 20'478) continue;
      const DataFrame one = io::scan_csv(path("tokyo.csv"))
                                .filter(frame::col("id") == frame::lit(static_cast<std::int64_t>(at)))
                                .select(std::vector<std::string>{"t"})
                                .collect();
      ASSERT_EQ(one.height(), 1u);
      EXPECT_EQ(one.column("t").column().dtype(), kUtc);
      EXPECT_EQ(one.column("t").column().value(0), t.value(at));
    }
  }
}

TEST_F(CsvReadFaults, RowsStartingWithAHashAreDataWithoutTheCommentOption) {
  // Without `comment`, no line is a comment: a row whose first field starts
  // with '#' is read as any other.
  struct Case {
    std::string what;
    std::string text;
    std::vector<std::string> first;  // the first column's texts
  };
  const std::vector<Case> cases = {
      {"a row among others", "id,b\n1,a\n#2,b\n3,c\n", {"1", "#2", "3"}},
      {"the first row", "a,b\n# x,y\n1,2\n", {"# x", "1"}},
  };
  for (const Case& c : cases) {
    write_text("hash.csv", c.text);
    for (const Entry& entry : entries()) {
      SCOPED_TRACE(c.what + " / " + entry.name);
      const std::optional<DataFrame> df = read_reported(entry, path("hash.csv"), {});
      if (!df) continue;
      EXPECT_EQ(df->height(), c.first.size());
      if (df->height() != c.first.size()) continue;
      EXPECT_EQ(df->column_at(0).column().to_values(), texts(c.first));
    }
  }
}

TEST_F(CsvReadFaults, MinusZeroReadsAsWrittenWhereverTheRealStands) {
  // A column of whole numbers with one real is Float64; "-0" in it is -0.0,
  // before the real and after it, whether the real is in DuckDB's sample or
  // past it.
  struct Case {
    std::size_t real;    // the row of the real
    std::size_t before;  // rows of "-0"
    std::size_t after;
  };
  constexpr std::size_t kRows = 30'001;
  const std::vector<Case> cases = {{25'000, 100, 27'000}, {10, 5, 29'000}};
  for (const Case& c : cases) {
    std::string text = "id,x\n";
    for (std::size_t i = 0; i < kRows; ++i) {
      const std::string x = i == c.real ? "1.5" : i == c.before || i == c.after ? "-0" : std::to_string(i);
      text += std::to_string(i) + "," + x + "\n";
    }
    write_text("zero.csv", text);
    for (const Entry& entry : entries()) {
      SCOPED_TRACE("a real in row " + std::to_string(c.real) + " / " + entry.name);
      const std::optional<DataFrame> df = read_reported(entry, path("zero.csv"), {});
      if (!df) continue;
      EXPECT_EQ(df->height(), kRows);
      if (df->height() != kRows) continue;
      const Column& x = df->column("x").column();
      EXPECT_EQ(x.dtype(), DataType::Float64());
      if (x.dtype() != DataType::Float64()) continue;
      EXPECT_EQ(x.values<double>()[c.real], 1.5);
      for (const std::size_t zero : {c.before, c.after}) {
        EXPECT_EQ(x.values<double>()[zero], 0.0) << "row " << zero;
        EXPECT_TRUE(std::signbit(x.values<double>()[zero])) << "row " << zero;
      }
    }
  }
}

TEST_F(CsvReadFaults, WholeNumbersBeyondInt64KeepTheirDigits) {
  // No Int64 holds them and the nearest Float64 is one number for both:
  // the column stays texts, each as written.
  const std::string a = "12345678901234567891";
  const std::string b = "12345678901234567892";
  const std::vector<std::pair<std::string, std::vector<std::string>>> files = {
      {"id,x\n1," + a + "\n2," + b + "\n", {a, b}},
      {"id,x\n1,7\n2," + a + "\n3," + b + "\n", {"7", a, b}},
  };
  for (const auto& [text, want] : files) {
    write_text("big.csv", text);
    for (const Entry& entry : entries()) {
      SCOPED_TRACE(std::to_string(want.size()) + " rows / " + entry.name);
      const std::optional<DataFrame> df = read_reported(entry, path("big.csv"), {});
      if (!df) continue;
      const Column& x = df->column("x").column();
      EXPECT_EQ(x.dtype(), DataType::String());
      EXPECT_EQ(x.to_values(), texts(want));
    }
  }
}

TEST_F(CsvReadFaults, NRowsTypesFromTheRowsItReadsAndReadsNoFurther) {
  // The rows past n_rows neither change a column's type nor refuse the read.
  struct Case {
    std::string what;
    std::string text;
    DataType dtype;                    // of column t
    std::vector<std::int64_t> values;  // of column t, in its type's unit
  };
  const std::vector<Case> cases = {
      {"a real after two integers", "id,t\n1,1\n2,2\n3,2.5\n", DataType::Int64(), {1, 2}},
      {"a text after two zoned datetimes",
       "id,t\n1,2020-01-01 10:00:00+01\n2,2020-01-01 11:00:00+01\n3,abc\n", kUtc,
       {cut_to(kTen - kHour, TimeUnit::Microseconds), cut_to(kTen, TimeUnit::Microseconds)}},
      {"a line of a field too many after two rows", "id,t\n1,1\n2,2\n3,3,3\n", DataType::Int64(), {1, 2}},
  };
  for (const Case& c : cases) {
    write_text("n.csv", c.text);
    for (const Entry& entry : entries()) {
      SCOPED_TRACE(c.what + " / " + entry.name);
      const std::optional<DataFrame> df = read_reported(entry, path("n.csv"), {.n_rows = 2});
      if (!df) continue;
      EXPECT_EQ(df->height(), 2u);
      if (df->height() != 2u) continue;
      EXPECT_EQ(df->column("id").column().to_values(), ints({1, 2}));
      const Column& t = df->column("t").column();
      EXPECT_EQ(t.dtype(), c.dtype);
      if (t.dtype() != c.dtype) continue;
      const auto got = t.values<std::int64_t>();
      EXPECT_EQ(std::vector<std::int64_t>(got.begin(), got.end()), c.values);
    }
  }
}

TEST_F(CsvReadFaults, AnEmptyListOfColumnsIsRefusedInTheLibrarysWords) {
  // By every read of a CSV or a Parquet file alike, naming the file.
  write_text("ab.csv", "a,b\n1,2\n");
  write_parquet(read_csv(path("ab.csv")), path("ab.parquet"));
  const std::string reason = "the option columns names no column: name at least one, or leave it unset to read them all";
  const std::vector<std::string> none;
  for (const Entry& entry : entries()) {
    SCOPED_TRACE(entry.name);
    const IoError e = io_error([&] { (void)entry.read(path("ab.csv"), {.columns = none}); });
    EXPECT_EQ(e.title(), "Read refused");
    EXPECT_EQ(e.detail(), "cannot read the CSV file " + repr_text(path("ab.csv").string()) + ": " + reason);
  }
  const std::vector<std::pair<std::string, std::function<void()>>> parquet = {
      {"read_parquet", [&] { (void)read_parquet(path("ab.parquet"), {.columns = none}); }},
      {"scan_parquet", [&] { (void)scan_parquet(path("ab.parquet"), {.columns = none}).collect(); }},
  };
  for (const auto& [name, read] : parquet) {
    SCOPED_TRACE(name);
    const IoError e = io_error(read);
    EXPECT_EQ(e.title(), "Read refused");
    EXPECT_EQ(e.detail(), "cannot read the Parquet file " + repr_text(path("ab.parquet").string()) + ": " + reason);
  }
}

TEST_F(CsvReadFaults, ZonedDatetimesToTheMinuteAreInstants) {
  // As naive datetimes to the minute are datetimes, zoned ones are instants.
  write_text("m.csv", "id,t\n1,2020-01-01 10:04Z\n2,2020-01-01 11:00+01:00\n");
  for (const Entry& entry : entries()) {
    SCOPED_TRACE(entry.name);
    const std::optional<DataFrame> df = read_reported(entry, path("m.csv"), {});
    if (!df) continue;
    const Column& t = df->column("t").column();
    EXPECT_EQ(t.dtype(), kUtc);
    if (t.dtype() != kUtc) continue;
    EXPECT_EQ(t.values<std::int64_t>()[0], cut_to(kTen + 4 * 60'000'000'000, TimeUnit::Microseconds));
    EXPECT_EQ(t.values<std::int64_t>()[1], cut_to(kTen, TimeUnit::Microseconds));
  }
}

TEST_F(CsvReadFaults, DatetimesAtTheEndsOfTheNanosecondRangeRead) {
  // Nanosecond datetimes of 1677-09-21 after the range's first instant read
  // as Datetime("ns") without a dtype; the range's last instant reads with
  // that dtype and without one.
  const DataType ns = DataType::Datetime(TimeUnit::Nanoseconds);
  struct Case {
    std::string text;
    std::int64_t instant;
    std::optional<DataType> dtype;
  };
  constexpr std::int64_t kLast = std::numeric_limits<std::int64_t>::max();
  const std::vector<Case> cases = {
      {"1677-09-21 00:12:44.000000001", -9'223'372'035'999'999'999, std::nullopt},
      {"1677-09-21 23:59:59.999999999", -9'223'286'400'000'000'001, std::nullopt},
      {"2262-04-11 23:47:16.854775807", kLast, std::nullopt},
      {"2262-04-11 23:47:16.854775807", kLast, ns},
  };
  for (const Case& c : cases) {
    write_text("ns.csv", "id,t\n1," + c.text + "\n");
    CsvReadOptions options;
    if (c.dtype) options.dtypes = {{"t", *c.dtype}};
    for (const Entry& entry : entries()) {
      SCOPED_TRACE(c.text + (c.dtype ? " / as ns / " : " / no dtype / ") + entry.name);
      const std::optional<DataFrame> df = read_reported(entry, path("ns.csv"), options);
      if (!df) continue;
      const Column& t = df->column("t").column();
      EXPECT_EQ(t.dtype(), ns);
      if (t.dtype() != ns) continue;
      EXPECT_EQ(t.values<std::int64_t>()[0], c.instant);
    }
  }
  // Past the years nanoseconds reach, datetimes in microseconds are
  // Datetime("us") through every entry (a scan took them for texts).
  write_text("far.csv", "id,t\n1,2020-01-02 10:00:00\n2,3000-01-01 00:00:00.5\n");
  for (const Entry& entry : entries()) {
    SCOPED_TRACE(std::string("year 3000 / ") + entry.name);
    const std::optional<DataFrame> df = read_reported(entry, path("far.csv"), {});
    if (!df) continue;
    const Column& t = df->column("t").column();
    EXPECT_EQ(t.dtype(), DataType::Datetime(TimeUnit::Microseconds));
    if (t.dtype() != DataType::Datetime(TimeUnit::Microseconds)) continue;
    EXPECT_EQ(t.values<std::int64_t>()[1], 32'503'680'000'500'000);
  }
}

TEST_F(CsvReadFaults, LinesEndingInCrLfThenLfReadWithoutCarriageReturns) {
  // A file whose first lines were written on one system and the rest
  // appended on another.
  const std::vector<std::string> files = {
      "a,b\r\n1,x\r\n2,y\n3,z\n",
      "a,b\r\n1,x\n2,y\n3,z\n",
  };
  for (const std::string& text : files) {
    write_text("mixed.csv", text);
    for (const Entry& entry : entries()) {
      SCOPED_TRACE(std::to_string(std::count(text.begin(), text.end(), '\r')) + " CRLF / " + entry.name);
      const std::optional<DataFrame> df = read_reported(entry, path("mixed.csv"), {});
      if (!df) continue;
      EXPECT_EQ(df->columns(), (std::vector<std::string>{"a", "b"}));
      EXPECT_EQ(df->column_at(0).column().to_values(), ints({1, 2, 3}));
      EXPECT_EQ(df->column_at(1).column().to_values(), texts({"x", "y", "z"}));
    }
  }
}

TEST_F(CsvReadFaults, AFileOfCommentLinesAloneIsEmpty) {
  write_text("c.csv", "# made by hand\n# nothing yet\n");
  for (const Entry& entry : entries()) {
    SCOPED_TRACE(entry.name);
    const IoError e = io_error([&] { (void)entry.read(path("c.csv"), {.comment = '#'}); });
    EXPECT_EQ(e.title(), "CSV parse error");
    EXPECT_NE(std::string(e.detail()).find("is empty"), std::string::npos) << e.detail();
  }
}

// Last in the file: today it ends the process.
TEST_F(CsvReadFaults, NRowsCountsTheRowsKeptWhenADtypeDropsOne) {
  // With ignore_errors, a row whose text the dtype refuses is dropped and
  // n_rows counts the rows kept, however long the file.
  struct Case {
    std::size_t rows;
    std::size_t odd;  // the row holding 1.5
    std::size_t n_rows;
  };
  const std::vector<Case> cases = {{30, 10, 20}, {3'000, 100, 200}, {30'000, 5'000, 6'000}};
  for (const Case& c : cases) {
    std::string text = "id,x\n";
    for (std::size_t i = 0; i < c.rows; ++i) {
      text += std::to_string(i) + "," + (i == c.odd ? std::string("1.5") : std::to_string(i)) + "\n";
    }
    write_text("drop.csv", text);
    const CsvReadOptions options{.dtypes = {{"x", DataType::Int64()}}, .n_rows = c.n_rows, .ignore_errors = true};
    for (const Entry& entry : entries()) {
      SCOPED_TRACE(std::to_string(c.rows) + " rows / " + entry.name);
      const std::optional<DataFrame> df = read_reported(entry, path("drop.csv"), options);
      if (!df) continue;
      EXPECT_EQ(df->height(), c.n_rows);
      if (df->height() != c.n_rows) continue;
      const Column& x = df->column("x").column();
      EXPECT_EQ(x.dtype(), DataType::Int64());
      if (x.dtype() != DataType::Int64()) continue;
      const auto id = df->column("id").column().values<std::int64_t>();
      const auto xs = x.values<std::int64_t>();
      EXPECT_EQ(id[c.odd - 1], static_cast<std::int64_t>(c.odd - 1));
      EXPECT_EQ(id[c.odd], static_cast<std::int64_t>(c.odd + 1));
      EXPECT_EQ(id[c.n_rows - 1], static_cast<std::int64_t>(c.n_rows));
      EXPECT_EQ(std::vector<std::int64_t>(xs.begin(), xs.end()), std::vector<std::int64_t>(id.begin(), id.end()));
    }
  }
}

TEST_F(CsvReadFaults, ARecordLongerThanAMegabyteReadsWhereverItStands) {
  // Files of short lines are read in small buffers, which hold no record
  // longer than a megabyte: such a record, a long field or a quoted one of
  // many short lines, reads as in any other file, first, amid or last.
  constexpr std::size_t kRows = 60'000;
  const std::string long_field(1'500'000, 'y');
  std::string quoted_lines = "\"";
  for (int i = 0; i < 30'000; ++i) quoted_lines += "line of the quoted field " + std::to_string(i) + "\n";
  quoted_lines += "\"";
  const std::string quoted_value = quoted_lines.substr(1, quoted_lines.size() - 2);
  struct Case {
    const char* name;
    const std::string* field;  // as written
    const std::string* value;  // as read
  };
  const std::vector<Case> cases = {{"long field", &long_field, &long_field},
                                   {"quoted lines", &quoted_lines, &quoted_value}};
  for (const Case& c : cases) {
    for (const std::size_t at : {std::size_t{0}, kRows / 2, kRows - 1}) {
      std::string text = "id,t\n";
      for (std::size_t i = 0; i < kRows; ++i) {
        text += std::to_string(i) + "," + (i == at ? *c.field : std::string("abc")) + "\n";
      }
      write_text("long.csv", text);
      for (const Entry& entry : entries()) {
        for (const bool ignore : {false, true}) {
          SCOPED_TRACE(std::string(c.name) + " at row " + std::to_string(at) + " / " + entry.name +
                       (ignore ? " / ignore_errors" : ""));
          const std::optional<DataFrame> df = read_reported(entry, path("long.csv"), {.ignore_errors = ignore});
          if (!df) continue;
          ASSERT_EQ(df->height(), kRows);
          const Column& t = df->column("t").column();
          EXPECT_EQ(t.value(at), Value(*c.value));
          EXPECT_EQ(t.value(at == 0 ? 1 : 0), Value(std::string("abc")));
          EXPECT_EQ(df->column("id").column().value(kRows - 1), Value(static_cast<std::int64_t>(kRows - 1)));
        }
      }
    }
  }
}

TEST_F(CsvReadFaults, AFileRefusedTwiceGivesTheSameRefusal) {
  // A value a dtype cannot hold early in a large file and a record of too
  // many fields far after it: DuckDB's refusal of the record is given,
  // read after read, however far the values were converted meanwhile.
  constexpr std::size_t kRows = 200'000;
  std::string text = "id,n\n";
  for (std::size_t i = 0; i < kRows; ++i) {
    text += std::to_string(i) + "," + (i == 5 ? std::string("x") : std::to_string(i % 97));
    text += i == kRows - 10 ? ",extra\n" : "\n";
  }
  write_text("two.csv", text);
  std::string first;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("read " + std::to_string(round));
    const IoError e = io_error([&] { (void)read_csv(path("two.csv"), {.dtypes = {{"n", DataType::Int64()}}}); });
    const std::string detail(e.detail());
    EXPECT_NE(detail.find("line " + std::to_string(kRows - 10 + 2)), std::string::npos) << detail;
    if (round == 0) first = detail;
    EXPECT_EQ(detail, first);
  }
}

}  // namespace
}  // namespace oru::io_test
