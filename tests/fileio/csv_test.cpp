// CSV files: round trips of every column type, the reader's options and the
// writer's.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>

#include "engine/io/frame_files_internal.hpp"
#include "fixture.hpp"
#include "frame/detail/temporal.hpp"
#include "oru/frame/errors.hpp"
#include "oru/frame/expr.hpp"
#include "oru/frame/lazy.hpp"
#include "oru/value.hpp"

namespace oru::fileio_test {
namespace {

using engine::io::CsvEncoding;
using engine::io::CsvReadOptions;
using engine::io::CsvWriteOptions;
using engine::io::FileEngineError;
using engine::io::FileErrorKind;
using engine::io::read_csv;
using engine::io::write_csv;

using CsvTest = FileTest;

/// The message of the FileEngineError of kind Parse that `read` throws.
std::string parse_failure(const std::function<void()>& read) {
  // Three outcomes are told apart. A FileEngineError yields its text, an exception of another type
  // passes through and fails the test that called, and a read that succeeds records a failure and
  // returns an empty string, so the caller's comparison fails as well.
  try {
    read();
  } catch (const FileEngineError& e) {
    // EXPECT does not stop the function, so an error of the wrong kind is reported and its message
    // still reaches the caller, which then shows both differences at once.
    EXPECT_EQ(e.kind(), FileErrorKind::Parse);
    return e.what();
  }
  ADD_FAILURE() << "no error";
  return {};
}

/// The message of the ValueError with which write_csv refuses `df` before
/// anything is written to `file`.
std::string refused_write(const DataFrame& df, const fs::path& file, const engine::io::CsvWriteOptions& options) {
  // The path must name a file that does not exist yet, since the check in the handler cannot tell
  // a file left by an earlier write from one that this refused write began. The callers pass
  // "f.csv", a name their tests write nowhere else.
  try {
    write_csv(df, file, options);
  } catch (const oru::ValueError& e) {
    EXPECT_FALSE(fs::exists(file));
    return e.what();
  }
  ADD_FAILURE() << "written";
  return {};
}

// The frame is written once and read twice. The first read declares the types and must give the
// columns back, the second declares none and shows what detection makes of the same text, for
// instance Int64 for the column i8.
TEST_F(CsvTest, EveryColumnTypeRoundTripsThroughText) {
  const DataFrame df = all_types_frame();
  write_csv(df, path("all.csv"));
  // CSV carries no types: integers read back as Int64 and texts as String
  // unless the reader is told otherwise. The declared types give every
  // column back as it was written.
  CsvReadOptions typed;
  for (const auto& [name, dtype] : df.schema()) {
    // A column of type Null gets no entry here, so the loop below cannot expect its dtype back and
    // compares only its count of nulls.
    if (dtype.id() != frame::TypeId::Null) typed.dtypes.emplace_back(name, dtype);
  }
  const DataFrame back = read_csv(path("all.csv"), typed);
  for (const auto& [name, dtype] : df.schema()) {
    SCOPED_TRACE(name);
    const Column& got = back.column(name).column();
    const Column& want = df.column(name).column();
    if (name == "nil") {
      EXPECT_EQ(got.null_count(), 4u);  // an all-empty column has no type to detect
      continue;
    }
    EXPECT_EQ(got.dtype(), want.dtype());
    // The dtype is checked on its own line before the values, so a failure tells a wrongly typed
    // column from one with wrong values. The text of the one column is printed because the trace
    // gives only its name.
    EXPECT_TRUE(got.equals(want)) << back.select({name}).to_string();
  }
  // Without declared types the detected ones apply.
  const DataFrame plain = read_csv(path("all.csv"));
  EXPECT_EQ(plain.column("i8").dtype(), DataType::Int64());
  EXPECT_EQ(plain.column("cat").dtype(), DataType::String());
  EXPECT_EQ(plain.column("b").dtype(), DataType::Boolean());
  EXPECT_EQ(plain.column("d").dtype(), DataType::Date());
  EXPECT_EQ(plain.column("ts_us").dtype(), DataType::Datetime(TimeUnit::Microseconds));
  EXPECT_TRUE(plain.column("s").column().equals(df.column("s").column()));
  // Null and NaN stay apart.
  const auto& f64 = plain.column("f64").column();
  // NaN is unequal to itself, so EXPECT_EQ could not check this cell. Validity is checked first
  // because the value buffer alone does not say whether a row is null.
  EXPECT_TRUE(f64.is_valid(0) && std::isnan(f64.values<double>()[0]));
  EXPECT_TRUE(f64.is_null(2));
  EXPECT_EQ(f64.values<double>()[3], -std::numeric_limits<double>::infinity());
}

// Row 0 is an empty text, row 1 a null and row 2 the text "NA". Each of the two null markers tried
// below therefore equals a real text of the column, and the frame comes back equal only if the
// file spells the null differently from that text.
TEST_F(CsvTest, NullsEmptyTextsAndAwkwardTextsRoundTrip) {
  const DataFrame df({Series("s", Column::from_optional_strings({std::string(""), std::nullopt, std::string("NA"),
                                                                 std::string("a,b"), std::string("say \"hi\""),
                                                                 std::string("two\nlines"), std::string("ünï ✓")}))});
  for (const std::string null_value : {"", "NA"}) {
    SCOPED_TRACE(null_value);
    write_csv(df, path("s.csv"), {.null_value = null_value});
    // The reader must be given the marker the writer used. With the marker "NA" the list replaces
    // the default of one empty text, so an empty field no longer means null in that round.
    const DataFrame back = read_csv(path("s.csv"), {.null_values = {null_value}});
    EXPECT_TRUE(back.equals(df)) << back.to_string();
  }
  // Other separators and quotes.
  write_csv(df, path("s.tsv"), {.separator = '\t', .quote_char = '\''});
  // With a tab and a single quote as the special characters, the comma and the double quotes
  // inside the texts are ordinary characters, while the line break still needs care. The options
  // of the read must match those of the write.
  EXPECT_TRUE(read_csv(path("s.tsv"), {.separator = '\t', .quote_char = '\''}).equals(df));
}

TEST_F(CsvTest, EmptyFramesRoundTrip) {
  const DataFrame df({Series("a", Column::from_int64({})), Series("b", Column::from_strings({}))});
  write_csv(df, path("empty.csv"));
  // The header line is written even when there are no rows, and it is what carries the column
  // names through the round trip.
  EXPECT_EQ(read_text("empty.csv"), "a,b\n");
  const DataFrame back = read_csv(path("empty.csv"));
  // Only height and names are compared, not the whole frame: with no rows there is no text from
  // which the reader could find that a was Int64.
  EXPECT_EQ(back.height(), 0u);
  EXPECT_EQ(back.columns(), (std::vector<std::string>{"a", "b"}));
  // A frame without columns writes an empty file.
  write_csv(DataFrame(), path("nothing.csv"));
  EXPECT_EQ(read_text("nothing.csv"), "");
}

// The raw numbers are chosen to be checked by hand. 19753 days after 1970-01-01 is 2024-01-31,
// 1704110400000000 microseconds is 2024-01-01 12:00, and the zeros in the second row give
// 1970-01-01 in both columns.
TEST_F(CsvTest, WriterOptionsShapeTheText) {
  const DataFrame df({Series("name", Column::from_strings({"a;b", "c"})),
                      Series("x", Column::from_optional_doubles({1.5, std::nullopt})),
                      Series("d", Column(DataType::Date(), std::vector<std::int32_t>{19753, 0})),
                      Series("t", Column(DataType::Datetime(TimeUnit::Microseconds),
                                         std::vector<std::int64_t>{1704110400000000, 0}))});
  write_csv(df, path("o.csv"),
            {.separator = ';', .include_header = false, .quote_char = '\'', .null_value = "NULL",
             .date_format = "%d/%m/%Y", .datetime_format = "%Y%m%d %H%M"});
  // Only the name that contains the separator is quoted; "c" and the numbers stay bare. The null x
  // is written as NULL, and without a header the first line is already data.
  EXPECT_EQ(read_text("o.csv"), "'a;b';1.5;31/01/2024;20240101 1200\nc;NULL;01/01/1970;19700101 0000\n");
  write_csv(df.select({"name", "x"}), path("p.csv"));
  // The same name needs no quotes once the separator is a comma, since a semicolon is then plain
  // text. The null in x leaves an empty field after the last comma, the default marker.
  EXPECT_EQ(read_text("p.csv"), "name,x\na;b,1.5\nc,\n");
}

TEST_F(CsvTest, ReaderOptionsSelectRowsColumnsAndTypes) {
  write_text("o.csv",
             "# produced by hand\n"
             "junk line\n"
             "id|name|score|when\n"
             "1|'a|b'|NA|2024-01-31\n"
             "2|'it''s'|2.5|2024-02-01\n"
             "3|c|-|2024-02-02\n"
             "4|d|4|2024-02-03\n");
  // Two lines stand above the header while skip_rows is 1, and neither the comment line nor the
  // junk line appears in the result expected below. The options are kept as a base that the later
  // reads copy and change.
  const CsvReadOptions base{.separator = '|',
                            .has_header = true,
                            .null_values = {"NA", "-"},
                            .skip_rows = 1,
                            .quote_char = '\'',
                            .comment = '#'};
  const DataFrame all = read_csv(path("o.csv"), base);
  EXPECT_EQ(all.columns(), (std::vector<std::string>{"id", "name", "score", "when"}));
  EXPECT_EQ(all.height(), 4u);
  // The separator inside quotes belongs to the text. In the next row the doubled quote stands for
  // one quote character, which works without an escape_char.
  EXPECT_EQ(all.column("name").column().str(0), "a|b");
  EXPECT_EQ(all.column("name").column().str(1), "it's");
  // The score column becomes numeric only because "NA" and "-" are both null markers. What remains
  // is 2.5 and 4, which gives Float64 with two nulls.
  EXPECT_EQ(all.column("score").dtype(), DataType::Float64());
  EXPECT_EQ(all.column("score").null_count(), 2u);
  EXPECT_EQ(all.column("when").dtype(), DataType::Date());

  CsvReadOptions some = base;
  // The result follows the order asked for, score before id, although the file has id first.
  some.columns = std::vector<std::string>{"score", "id"};
  some.n_rows = 2;
  // The types for name and when are given although this read leaves both columns out. That is
  // accepted, because the file has them; a type for a column the file lacks is refused in
  // ReaderRefusesBadOptionsAndMissingColumns.
  some.dtypes = {{"id", DataType::UInt8()}, {"name", DataType::Categorical()}, {"when", DataType::String()}};
  const DataFrame part = read_csv(path("o.csv"), some);
  EXPECT_EQ(part.columns(), (std::vector<std::string>{"score", "id"}));
  EXPECT_EQ(part.height(), 2u);
  EXPECT_EQ(part.column("id").dtype(), DataType::UInt8());

  // Lifting the column choice and the row limit while keeping the dtypes brings name and when into
  // the result, so their declared types can now be checked.
  some.columns = std::nullopt;
  some.n_rows = std::nullopt;
  const DataFrame typed = read_csv(path("o.csv"), some);
  EXPECT_EQ(typed.column("name").dtype(), DataType::Categorical());
  EXPECT_EQ(typed.column("when").dtype(), DataType::String());
  some.dtypes = {{"name", DataType::Enum({"a|b", "it's", "c", "d", "e"})}};
  // An Enum stores the position of each text in its category list as a 32-bit code. Row 3 holds
  // "d", the fourth category, hence code 3. The category "e" occurs in no row and must not disturb
  // the codes.
  EXPECT_EQ(read_csv(path("o.csv"), some).column("name").column().values<std::uint32_t>()[3], 3u);
}

TEST_F(CsvTest, ReaderOptionsForHeaderlessEscapedAndEncodedFiles) {
  write_text("h.csv", "1,x\n2,y\n");
  // Without a header the first line is data, so both lines count as rows and the columns are
  // numbered from 0.
  const DataFrame h = read_csv(path("h.csv"), {.has_header = false});
  EXPECT_EQ(h.columns(), (std::vector<std::string>{"column0", "column1"}));
  EXPECT_EQ(h.height(), 2u);

  write_text("e.csv", "a,b\n\"x\\\"y\",1\n");
  // The field in the file is a quoted x, backslash, quote, y. The backslash makes the inner quote
  // part of the text, so the field ends at the last quote and the backslash itself is dropped.
  EXPECT_EQ(read_csv(path("e.csv"), {.escape_char = '\\'}).column("a").column().str(0), "x\"y");

  write_text("nq.csv", "a,b\n\"x,1\n");
  // With quote_char set to nullopt a quote is an ordinary character. The same field would
  // otherwise open a quoted text that is never closed, which is a parse failure.
  const DataFrame nq = read_csv(path("nq.csv"), {.quote_char = std::nullopt});
  EXPECT_EQ(nq.column("a").column().str(0), "\"x");

  write_text("l1.csv", std::string("a\nz\xfcrich\n"));  // latin-1 ü
  // The single Latin-1 byte 0xFC must come back as the two UTF-8 bytes 0xC3 0xBC, as texts are
  // held in UTF-8.
  EXPECT_EQ(read_csv(path("l1.csv"), {.encoding = CsvEncoding::Latin1}).column("a").column().str(0),
            "z\xc3\xbcrich");
  // The length 10 is passed because the text contains zero bytes, at which a plain C string would
  // end. It counts a two-byte mark and four characters of two bytes each. The literal is split
  // after \xfe because the following "a" would otherwise be taken as another hex digit.
  write_text("u16.csv", std::string("\xff\xfe" "a\0\n\0x\0\n\0", 10));
  EXPECT_EQ(read_csv(path("u16.csv"), {.encoding = CsvEncoding::Utf16}).column("a").column().str(0), "x");

  write_text("bad.csv", "a,b\n1,2\nx,3\n4,5\n");
  CsvReadOptions ints{.dtypes = {{"a", DataType::Int64()}}};
  // The declared type makes "x" a failure. Undeclared, the column could simply be detected as text
  // and nothing would be refused.
  EXPECT_THROW((void)read_csv(path("bad.csv"), ints), FileEngineError);
  ints.ignore_errors = true;
  // Of the three data lines only the one with "x" is dropped, which leaves 1,2 and 4,5.
  EXPECT_EQ(read_csv(path("bad.csv"), ints).height(), 2u);
}

TEST_F(CsvTest, ReaderRefusesBadOptionsAndMissingColumns) {
  write_text("a.csv", "a,b\n1,2\n");
  // Each entry differs from the valid defaults just enough to break one rule. Some clash only with
  // a default: the comment ',' equals the default separator, and the null marker "n,a" contains
  // it. Others repeat a column name, leave null_values empty or ask for the type Object.
  const std::vector<CsvReadOptions> invalid = {
      {.separator = '\n'},
      {.separator = '\0'},
      {.separator = '"'},
      {.quote_char = '\r'},
      {.comment = ','},
      {.quote_char = '#', .comment = '#'},
      {.escape_char = ','},
      {.escape_char = '\\', .comment = '\\'},
      {.null_values = {}},
      {.null_values = {"NA", "n,a"}},
      {.separator = ';', .null_values = {";"}},
      {.columns = std::vector<std::string>{"a", "a"}},
      {.dtypes = {{"a", DataType::Int64()}, {"a", DataType::Int32()}}},
      {.dtypes = {{"a", DataType::Object()}}},
  };
  for (std::size_t i = 0; i < invalid.size(); ++i) {
    SCOPED_TRACE(invalid[i].to_string());
    // The file itself is well formed, so a ValueError can only come from the options. The trace
    // prints the options as text, since an index alone would not tell which entry was accepted.
    EXPECT_THROW((void)read_csv(path("a.csv"), invalid[i]), oru::ValueError);
  }
  // A column the file lacks is an invalid option too (its message: ReadFailuresNameTheFileTheLineAndTheOption).
  for (const auto& opts : {CsvReadOptions{.columns = std::vector<std::string>{"b", "zz"}},
                           CsvReadOptions{.dtypes = {{"zz", DataType::Int64()}}}}) {
    EXPECT_THROW((void)read_csv(path("a.csv"), opts), oru::ValueError);
  }
}

TEST_F(CsvTest, AFolderNamedLikeAPartitionAddsNoColumn) {
  // A folder spelled like key=value is a folder: no column is made up from it.
  const DataFrame df({Series("v", Column::from_int64({1, 2}))});
  // Both the direct read and the scan go through the folder, and both must equal the one-column
  // frame. An added column named year would make either comparison fail.
  fs::create_directories(path("year=2020"));
  const fs::path p = path("year=2020") / "p.csv";
  write_csv(df, p);
  EXPECT_TRUE(read_csv(p).equals(df)) << read_csv(p).to_string();
  EXPECT_TRUE(engine::io::scan_csv(p).collect().equals(df));
}

TEST_F(CsvTest, DatetimesKeepTheFractionDigitsTheFileHolds) {
  // DuckDB reads datetimes in microseconds and drops further digits; a column
  // holding more than six fraction digits is read in nanoseconds.
  std::string late = "t\n";
  // The 25,000 rows with one fraction digit come first, so the type cannot be settled from the
  // start of the file alone. The single value with nine digits is the last row.
  for (int i = 0; i < 25'000; ++i) late += "2020-01-01 00:00:00.5\n";  // past the rows DuckDB detects types from
  late += "2020-01-01 00:00:00.000000001\n";
  const auto us = DataType::Datetime(TimeUnit::Microseconds);
  const auto ns = DataType::Datetime(TimeUnit::Nanoseconds);
  const auto utc_ns = DataType::Datetime(TimeUnit::Nanoseconds, "UTC");
  constexpr std::int64_t k2020 = 1'577'836'800'000'000'000;  // 2020-01-01 in nanoseconds
  struct Case {
    std::string what;
    std::string contents;
    CsvReadOptions options;
    DataType dtype;
    // This may be shorter than the column. The loop compares as many rows as are listed, which
    // keeps the case with 25,001 rows to one value here; its last row is checked after the loops.
    std::vector<std::int64_t> first_values;  // in the column's unit
  };
  // The expected values are offsets from k2020. For example, 03:04:05.123456789+02:00 is
  // 01:04:05.123456789 in UTC, or 3,845 seconds and the fraction after midnight. The offset -02:30
  // goes the other way: 00:00:00.5 becomes 02:30:00.5, which is 9,000.5 seconds. Half a second
  // past the row limit case, n_rows of 3 keeps the late value out of sight, so the column stays in
  // microseconds.
  const std::vector<Case> cases = {
      {"nanoseconds", "t\n2020-01-01 00:00:00.000000001\n2020-01-01 00:00:00.000000002\n", {}, ns,
       {k2020 + 1, k2020 + 2}},
      {"seven digits beside fewer", "t\n2020-01-01 00:00:00.5\n1969-12-31 23:59:59.9999999\n", {}, ns,
       {k2020 + 500'000'000, -100}},
      {"nine digits that are whole microseconds", "t\n2020-01-01T00:00:00.123456000\n", {}, ns,
       {k2020 + 123'456'000}},
      {"microseconds keep their type", "t\n2020-01-01 00:00:00.123456\n2020-01-01 00:00:01\n", {}, us,
       {k2020 / 1000 + 123'456, k2020 / 1000 + 1'000'000}},
      {"nanoseconds after the detected rows", late, {}, ns, {k2020 + 500'000'000}},
      {"nanoseconds beyond the row limit", late, {.n_rows = 3}, us, {k2020 / 1000 + 500'000}},
      // (A digit other than 0 past the unit's is refused: the dtype cannot hold it.)
      {"a column with a dtype is read as asked", "t\n2020-01-01 00:00:00.001000000\n",
       {.dtypes = {{"t", DataType::Datetime(TimeUnit::Milliseconds)}}}, DataType::Datetime(TimeUnit::Milliseconds),
       {k2020 / 1'000'000 + 1}},
      // With an offset or "Z", the instant in UTC.
      {"an offset", "t\n2020-01-01T03:04:05.123456789+02:00\n2020-01-01 00:00:00Z\n", {}, utc_ns,
       {k2020 + 3'845'123'456'789, k2020}},
      {"Z", "t\n2020-01-01T00:00:00.000000001Z\n", {}, utc_ns, {k2020 + 1}},
      {"a negative offset beside fewer digits", "t\n2020-01-01 00:00:00.5-02:30\n2020-01-01 00:00:00.1234567+00\n",
       {}, utc_ns, {k2020 + 9'000'500'000'000, k2020 + 123'456'700}},
      {"offsets of microseconds keep their type", "t\n2020-01-01T00:00:00.123456+01:00\n", {},
       DataType::Datetime(TimeUnit::Microseconds, "UTC"), {k2020 / 1000 - 3'600'000'000 + 123'456}},
      {"a zoned dtype in nanoseconds", "t\n2020-01-01T00:00:00.000000001Z\n",
       {.dtypes = {{"t", utc_ns}}}, utc_ns, {k2020 + 1}},
      // Times of day.
      {"times of day", "t\n03:04:05.123456789\n23:59:59.9999999\n00:00:00\n", {}, DataType::Time(),
       {11'045'123'456'789, 86'399'999'999'900, 0}},
      {"times of microseconds", "t\n03:04:05.123456\n", {}, DataType::Time(), {11'045'123'456'000}},
      {"a Time dtype", "t\n00:00:00.000000001\n", {.dtypes = {{"t", DataType::Time()}}}, DataType::Time(), {1}},
      // Digits past the ninth that are zeros are no finer than nanoseconds.
      {"ten digits ending in 0", "t\n2020-01-01 00:00:00.0000000010\n", {}, ns, {k2020 + 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_text("t.csv", c.contents);
    const DataFrame df = read_csv(path("t.csv"), c.options);
    const Column& t = df.column("t").column();
    // The dtype is checked before the numbers because the same instant is a different integer in
    // each unit: half a second is 500,000 in microseconds and 500,000,000 in nanoseconds.
    EXPECT_EQ(t.dtype(), c.dtype);
    for (std::size_t i = 0; i < c.first_values.size(); ++i) EXPECT_EQ(t.values<std::int64_t>()[i], c.first_values[i]);
    const frame::LazyFrame scan = engine::io::scan_csv(path("t.csv"), c.options);
    // The schema is asked for before any rows are collected, so the scan must already have settled
    // on the finer unit by then, and the rows must agree with it afterwards.
    EXPECT_EQ(scan.schema(), df.schema());
    EXPECT_TRUE(scan.collect().equals(df));
  }
  // Whatever the place of such a datetime (or of one with an offset or a
  // zone name) in the file, the bytes read in blocks, it is found.
  for (std::size_t shift = 0; shift < 16; ++shift) {
    // The filler shrinks by one byte per round, so the text after the line break starts at 1 MiB +
    // 1 - shift. In round 0 it lies wholly past the 1 MiB mark, and in round 15 it starts 14 bytes
    // before it, so the mark falls at a different place within the text each time.
    SCOPED_TRACE(shift);
    const std::string before(std::size_t{1} << 20, 'x');
    const auto texts = [&] { return engine::io::detail::time_texts(path("n.txt").string()); };
    write_text("n.txt", before.substr(shift) + "\n00:00:00.000000001\n");
    EXPECT_TRUE(texts().nanos);
    EXPECT_FALSE(texts().zones);
    write_text("n.txt", before.substr(shift) + "\n00:00:00.123456 00:00:00.1234 12.3456789\n");
    // None of these may count as nanoseconds: the two times have six and four fraction digits, and
    // 12.3456789 has seven but is a plain number, not a time of day.
    EXPECT_FALSE(texts().nanos);
    write_text("n.txt", before.substr(shift) + "\n00:00:00.5+05:30\n");
    EXPECT_TRUE(texts().zones);
    write_text("n.txt", before.substr(shift) + "\n00:00,+1 00:00:00 -x 2020-01-01\n");
    // A plus after a comma, a minus before a letter and the minuses within a date all look a
    // little like offsets, yet none directly follows a time as an offset would.
    EXPECT_FALSE(texts().zones);
    write_text("n.txt", before.substr(shift) + "\n00:00:00.5 Europe/Paris\n");
    EXPECT_TRUE(texts().zones);
    write_text("n.txt", before.substr(shift) + "\n10:30:00 AM 12:00:00PM 00:00:00Z\n");
    // AM, PM and a trailing Z follow a time of day but do not set the zones flag. Letters after a
    // time are therefore not enough; compare the zone name in the previous step, which does set
    // it.
    EXPECT_FALSE(texts().zones);
  }
  // The last row of the late case.
  write_text("t.csv", late);
  // This read has no row limit, so the one fine value at the very end decides the unit of all the
  // rows before it.
  EXPECT_EQ(read_csv(path("t.csv")).column("t").column().values<std::int64_t>().back(), k2020 + 1);
  // Nanoseconds do not reach datetimes beyond 2262, microseconds do not hold
  // a ninth fraction digit: no unit holds both, and the texts stay as written.
  write_text("far.csv", "t\n2020-01-01 00:00:00.000000001\n3000-01-01 00:00:00\n");
  const DataFrame far = read_csv(path("far.csv"));
  // The first row needs nanoseconds and the second lies past their range, so falling back to text
  // is the only choice that loses neither value.
  EXPECT_EQ(far.column("t").dtype(), DataType::String());
  EXPECT_EQ(far.column("t").column().value(1), Value("3000-01-01 00:00:00"));
  // What the writer writes reads back as it was, zoned datetimes and times of day among it.
  const DataFrame written({Series("z", Column(utc_ns, std::vector<std::int64_t>{k2020 + 1000, -1000})),
                           Series("t", Column(DataType::Time(), std::vector<std::int64_t>{11'045'123'456'000, 0}))});
  write_csv(written, path("w.csv"));
  // The types are declared because the values are whole microseconds, k2020 + 1000 being one
  // microsecond past midnight. The file holds no finer digits that would lead the reader to
  // nanoseconds by itself.
  EXPECT_TRUE(read_csv(path("w.csv"), {.dtypes = {{"z", utc_ns}, {"t", DataType::Time()}}}).equals(written));
  // A digit other than 0 past the ninth is finer than nanoseconds: refused, naming the column.
  struct Finer {
    std::string contents;
    std::string value;  // the one named
    std::string type;
  };
  // Each case has more than nine fraction digits with something other than zero past the ninth. In
  // the second case the first row is fine and the second is not, so the message must name the
  // value that is at fault and not merely the first one.
  const std::vector<Finer> finer = {
      {"t\n2020-01-01 00:00:00.1234567891\n", "2020-01-01 00:00:00.1234567891", "Datetime"},
      {"t\n2020-01-01T00:00:00.5Z\n2020-01-01T00:00:00.0000000001+02:00\n", "2020-01-01T00:00:00.0000000001+02:00",
       "Datetime"},
      {"t\n03:04:05.123456789000001\n", "03:04:05.123456789000001", "Time"},
  };
  for (const Finer& f : finer) {
    SCOPED_TRACE(f.contents);
    write_text("t.csv", f.contents);
    // The whole message is compared, so any change to its wording has to be made here too. The
    // path in it is absolute and quoted by repr_text, and the type word is Datetime for zoned
    // values as well.
    const std::string expected = "column 't' of the CSV file " + repr_text(fs::absolute(path("t.csv")).string()) +
                                 " holds " + repr_text(f.value) +
                                 ", whose fraction of a second has more than nine digits; a " + f.type +
                                 " holds nanoseconds at the finest: round the values in the file to nine fraction "
                                 "digits, or read the column as String with dtypes";
    EXPECT_EQ(parse_failure([&] { (void)read_csv(path("t.csv")); }), expected);
    EXPECT_EQ(parse_failure([&] { (void)engine::io::scan_csv(path("t.csv")).collect(); }), expected);
    // This follows the advice in the message. The substring skips the header "t" and its line
    // break and ends at the next break, so it is the first data row; in the second case that is
    // not the refused value.
    EXPECT_EQ(read_csv(path("t.csv"), {.dtypes = {{"t", DataType::String()}}}).column("t").column().str(0),
              f.contents.substr(2, f.contents.find('\n', 2) - 2));
  }
}

TEST_F(CsvTest, NaiveNanosecondsRoundTripExactly) {
  // Every naive datetime in nanoseconds that a file takes, the ends of the
  // range among them, reads back as written, with or without a dtype.
  const std::vector<std::int64_t> values = {INT64_MIN,
                                            -9'223'329'599'876'543'211 /* 1677-09-21 12:00:00.123456789 */,
                                            -9'223'286'400'000'000'001,
                                            -9'223'286'400'000'000'000 /* 1677-09-22 */,
                                            -9'223'286'399'999'999'999,
                                            -1,
                                            0,
                                            1,
                                            1'577'836'800'000'000'001,
                                            INT64_MAX - 1,
                                            INT64_MAX};
  const DataFrame df({Series("t", Column(DataType::Datetime(TimeUnit::Nanoseconds), values))});
  write_csv(df, path("ns.csv"));
  const DataFrame back = read_csv(path("ns.csv"));
  // No dtype is given here: several of the values end in nonzero nanoseconds, so the written text
  // has more than six fraction digits and the reader finds the unit itself.
  EXPECT_TRUE(back.equals(df)) << back.to_string();
  const CsvReadOptions typed{.dtypes = {{"t", DataType::Datetime(TimeUnit::Nanoseconds)}}};
  EXPECT_TRUE(read_csv(path("ns.csv"), typed).equals(df));
  EXPECT_TRUE(engine::io::scan_csv(path("ns.csv")).collect().equals(df));
}

TEST_F(CsvTest, NanosecondsReadFromAFileAreWrittenAndReadBackAsTheyWere) {
  // What a file holds in nanoseconds, naive or as instants, over the whole
  // range (DuckDB spells no such datetime before 1677-09-22, takes the last
  // for its infinity marker and keeps instants in microseconds), is written
  // as it was read, and reads back the same, with a dtype or without one.
  const std::vector<std::string> texts = {"1677-09-21 00:12:43.145224192", "1677-09-21 12:00:00.123456789",
                                          "1677-09-21 23:59:59.999999999", "",
                                          "1970-01-01 00:00:00.000000001", "2262-04-11 23:47:16.854775807"};
  // Entry 3 belongs to the empty text. Its 0 is only a filler under the validity flag 0 further
  // down and stands for no instant.
  const std::vector<std::int64_t> values = {INT64_MIN, -9'223'329'599'876'543'211, -9'223'286'400'000'000'001, 0, 1,
                                            INT64_MAX};
  // Without a zone the texts are naive datetimes, with "UTC" they are instants. The expected
  // integers are the same in both rounds, as the added Z means an offset of zero.
  for (const auto& zone : {std::optional<std::string>(), std::optional<std::string>("UTC")}) {
    const DataType ns = DataType::Datetime(TimeUnit::Nanoseconds, zone);
    for (const bool with_dtype : {false, true}) {
      SCOPED_TRACE(ns.to_string() + (with_dtype ? " / asked" : " / found"));
      std::string text = "k,t\n";
      // The column k keeps the row with the null from becoming a blank line. The Z is added only
      // to texts that are not empty, because a lone Z would no longer be the empty field that
      // reads as null.
      for (std::size_t i = 0; i < texts.size(); ++i)
        text += std::to_string(i) + "," + texts[i] + (zone && !texts[i].empty() ? "Z" : "") + "\n";
      write_text("in.csv", text);
      CsvReadOptions options;
      if (with_dtype) options.dtypes = {{"t", ns}};
      const DataFrame read = read_csv(path("in.csv"), options);
      // A wrong dtype ends the test at once, since the comparisons of values and of the written
      // file below would only repeat that failure.
      ASSERT_EQ(read.column("t").dtype(), ns);
      EXPECT_TRUE(read.column("t").column().equals(Column(ns, values, {1, 1, 1, 0, 1, 1})))
          << read.to_string();
      write_csv(read, path("out.csv"));
      EXPECT_TRUE(read_csv(path("out.csv"), options).equals(read)) << read_csv(path("out.csv"), options).to_string();
      // The file just written is read both ways, directly and through a scan, with the options of
      // the first read. In the rounds without a dtype the written text alone must lead back to
      // nanoseconds.
      EXPECT_TRUE(engine::io::scan_csv(path("out.csv"), options).collect().equals(read));
    }
  }
  // So are times of day in nanoseconds (DuckDB's hold microseconds), and the
  // end of the day, which the dtype Time reads; written as DuckDB spells
  // times, the fraction without its trailing zeros.
  struct Times {
    std::string what;
    std::string text;  // also the text written
    std::vector<std::int64_t> values;
    frame::Validity valid;
    bool dtype_only;  // without a dtype "24:00:00" is a text
  };
  // The expected values count nanoseconds from midnight: 10:00:00.123456789 is 36,000 seconds and
  // the fraction, 12:00:00.5 is 43,200.5 seconds, and 24:00:00 is the full 86,400 seconds, one
  // nanosecond past the largest value of the first case.
  const std::vector<Times> times = {
      {"nanoseconds",
       "k,t\n0,00:00:00.000000001\n1,23:59:59.999999999\n2,\n3,10:00:00.123456789\n4,12:00:00.5\n5,00:00:00\n",
       {1, 86'399'999'999'999, 0, 36'000'123'456'789, 43'200'500'000'000, 0}, {1, 1, 0, 1, 1, 1}, false},
      {"the end of the day", "k,t\n0,24:00:00\n1,\n2,12:00:00.5\n", {86'400'000'000'000, 0, 43'200'500'000'000},
       {1, 0, 1}, true},
      {"the end of the day beside nanoseconds", "k,t\n0,24:00:00\n1,00:00:00.000000001\n",
       {86'400'000'000'000, 1}, {1, 1}, true},
  };
  for (const Times& c : times) {
    for (const bool with_dtype : {false, true}) {
      // Cases with 24:00:00 run only with the Time dtype. Without it the column would be read as
      // text and could not equal the expected Time column.
      if (c.dtype_only && !with_dtype) continue;
      SCOPED_TRACE(c.what + (with_dtype ? " / asked" : " / found"));
      write_text("in.csv", c.text);
      CsvReadOptions options;
      if (with_dtype) options.dtypes = {{"t", DataType::Time()}};
      const DataFrame read = read_csv(path("in.csv"), options);
      ASSERT_TRUE(read.column("t").column().equals(Column(DataType::Time(), c.values, c.valid)))
          << read.to_string();
      write_csv(read, path("out.csv"));
      // The output must match the input byte for byte, header, row numbers and empty field
      // included. The inputs are therefore spelled as the writer spells them, with .5 and not
      // .500.
      EXPECT_EQ(read_text("out.csv"), c.text);
      EXPECT_TRUE(read_csv(path("out.csv"), options).equals(read));
      EXPECT_TRUE(engine::io::scan_csv(path("out.csv"), options).collect().equals(read));
    }
  }
  // Written with a datetime_format, they are DuckDB's to spell: those it
  // cannot are refused before anything is written.
  const DataFrame early(
      {Series("t", Column(DataType::Datetime(TimeUnit::Nanoseconds), std::vector<std::int64_t>{INT64_MIN}))});
  // The earliest value, INT64_MIN, lies before the range the message gives. The upper end ends in
  // 806 and not 807, because the last nanosecond value is outside what such a file can hold.
  EXPECT_EQ(refused_write(early, path("f.csv"), {.datetime_format = "%Y-%m-%d %H:%M:%S"}),
            "cannot write the CSV file " + repr_text(fs::absolute(path("f.csv")).string()) +
                ": column 't' holds a datetime at row 0 outside the range a CSV file with a datetime_format can hold "
            "(1677-09-22 00:00:00 to 2262-04-11 23:47:16.854775806); write it without datetime_format, or as "
            "Parquet");
}

TEST_F(CsvTest, DurationsReadFromAFileAreWrittenAndReadBackAsTheyWere) {
  // A Duration dtype reads intervals of days as long as 64 bits of
  // microseconds hold; DuckDB reads a billion hours or more back only as
  // days and a time, as they are written, and the other columns as it
  // spells them.
  struct Case {
    std::string what;
    DataType dtype;
    std::string text;
    // Kept apart from the input text because durations can be spelled in several ways: a billion
    // hours goes in as hours and comes out as days and a time.
    std::string written;
    std::vector<std::int64_t> values;
    frame::Validity valid;
  };
  const DataType us = DataType::Duration(TimeUnit::Microseconds);
  const DataType ms = DataType::Duration(TimeUnit::Milliseconds);
  // A billion hours is 41,666,666 days and 16 hours, which is the spelling expected back. The
  // texts of 106,751,991 days are the two ends of the 64-bit range in microseconds. The last case
  // stays one microsecond short of a billion hours, so its column keeps the hour form and -2 days
  // -00:00:00.5 comes out as -48:00:00.5.
  const std::vector<Case> cases = {
      {"long durations", us,
       "k,t\n0,100000000 days\n1,-1000000000 hours\n2,\n3,-00:00:00.5\n4,1 day 00:00:00.000001\n"
       "5,106751991 days 04:00:54.775807\n6,-106751991 days -04:00:54.775808\n",
       "k,t\n0,100000000 days\n1,-41666666 days -16:00:00\n2,\n3,-00:00:00.5\n4,1 day 00:00:00.000001\n"
       "5,106751991 days 04:00:54.775807\n6,-106751991 days -04:00:54.775808\n",
       {8'640'000'000'000'000'000, -3'600'000'000'000'000'000, 0, -500'000, 86'400'000'001, INT64_MAX, INT64_MIN},
       {1, 1, 0, 1, 1, 1, 1}},
      {"long durations in milliseconds", ms, "k,t\n0,-1 day\n1,106751991 days 04:00:54.775\n2,1000000000 hours\n",
       "k,t\n0,-1 day\n1,106751991 days 04:00:54.775\n2,41666666 days 16:00:00\n",
       {-86'400'000, INT64_MAX / 1000, 3'600'000'000'000'000}, {1, 1, 1}},
      {"short durations", us, "k,t\n0,999999999:59:59.999999\n1,-2 days -00:00:00.5\n",
       "k,t\n0,999999999:59:59.999999\n1,-48:00:00.5\n", {3'599'999'999'999'999'999, -172'800'500'000}, {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_text("in.csv", c.text);
    // The dtype is declared in each case, for the first read as well as for the two that read the
    // written file back.
    const CsvReadOptions options{.dtypes = {{"t", c.dtype}}};
    const DataFrame read = read_csv(path("in.csv"), options);
    ASSERT_TRUE(read.column("t").column().equals(Column(c.dtype, c.values, c.valid))) << read.to_string();
    write_csv(read, path("out.csv"));
    // The text is compared before the file is read back. A reader that undid a wrong spelling
    // would otherwise hide it.
    EXPECT_EQ(read_text("out.csv"), c.written);
    EXPECT_TRUE(read_csv(path("out.csv"), options).equals(read));
    EXPECT_TRUE(engine::io::scan_csv(path("out.csv"), options).collect().equals(read));
  }
}

TEST_F(CsvTest, DatesAndDatetimesDuckDbMisspellsAreWrittenAsTheyAreRead) {
  // DuckDB spells the year 0 (1 BC) "0001-01-01 (BC)", which a column
  // without a dtype reads as a text: it is written as read, "0000-01-01",
  // and the years before as DuckDB spells them, which dtypes read. DuckDB
  // spells a zoned instant past 2^53 milliseconds from 1970 (287396 AD,
  // 283458 BC) to an even millisecond: it is written as read too.
  struct Case {
    std::string what;
    // Empty means that the reader has to find the type, so those cases also prove that the written
    // spelling can be detected again, not just parsed on request.
    std::optional<DataType> dtype;  // none: found
    std::string text;               // also the text written
    DataType type;
  };
  const DataType us = DataType::Datetime(TimeUnit::Microseconds);
  // Years near and before 0 appear in three spellings: plain 0000 for the year 0, a date with (BC)
  // for the years before it, and (BC) between the date and the time in a datetime. The last two
  // cases lie at the far ends of zoned datetimes and hold odd sub-second digits, which rounding to
  // an even millisecond would change.
  const std::vector<Case> cases = {
      {"dates", std::nullopt, "k,t\n0,0000-01-01\n1,\n2,0000-12-31\n3,2020-02-29\n", DataType::Date()},
      {"datetimes", std::nullopt, "k,t\n0,0000-06-01 10:00:00.5\n1,2020-01-01 00:00:00\n", us},
      {"zoned datetimes", std::nullopt, "k,t\n0,0000-06-01 00:00:00+00\n1,2020-01-01 00:00:00+00\n",
       DataType::Datetime(TimeUnit::Microseconds, "UTC")},
      {"a Date dtype", DataType::Date(), "k,t\n0,0000-03-01\n1,5877642-06-25 (BC)\n2,5881580-07-10\n",
       DataType::Date()},
      {"a Datetime dtype", DataType::Datetime(TimeUnit::Milliseconds),
       "k,t\n0,0000-01-01 00:00:00.123\n1,0002-12-31 (BC) 23:59:59.999\n",
       DataType::Datetime(TimeUnit::Milliseconds)},
      {"the first zoned microseconds", DataType::Datetime(TimeUnit::Microseconds, "UTC"),
       "k,t\n0,290309-12-22 (BC) 00:00:00.001001+00\n1,2020-01-01 00:00:00+00\n",
       DataType::Datetime(TimeUnit::Microseconds, "UTC")},
      {"the last zoned milliseconds", DataType::Datetime(TimeUnit::Milliseconds, "UTC"),
       "k,t\n0,294247-01-10 04:00:54.775+00\n1,287396-10-12 08:59:00.993+00\n",
       DataType::Datetime(TimeUnit::Milliseconds, "UTC")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_text("in.csv", c.text);
    CsvReadOptions options;
    if (c.dtype) options.dtypes = {{"t", *c.dtype}};
    const DataFrame read = read_csv(path("in.csv"), options);
    ASSERT_EQ(read.column("t").dtype(), c.type);
    write_csv(read, path("out.csv"));
    // The input is already in the writer's spelling, so one text serves as both the source and the
    // expected output. A new case has to be spelled the same way.
    EXPECT_EQ(read_text("out.csv"), c.text);
    EXPECT_TRUE(read_csv(path("out.csv"), options).equals(read));
    EXPECT_TRUE(engine::io::scan_csv(path("out.csv"), options).collect().equals(read));
  }
  // Written with a datetime_format, they are DuckDB's to spell: zoned ones
  // past 2^53 milliseconds are refused before anything is written.
  const DataFrame far({Series("t", Column(DataType::Datetime(TimeUnit::Microseconds, "UTC"),
                                          std::vector<std::int64_t>{0, 9'007'199'254'740'993'000}))});
  // Row 1 is 2^53 + 1 milliseconds, written in microseconds. It reads 287396-10-12 08:59:00.993,
  // one microsecond past the upper end in the message. Row 0 is 1970 and in range, which shows
  // that the message names the row at fault.
  EXPECT_EQ(refused_write(far, path("f.csv"), {.datetime_format = "%Y-%m-%d %H:%M:%S.%f"}),
            "cannot write the CSV file " + repr_text(fs::absolute(path("f.csv")).string()) +
                ": column 't' holds a datetime at row 1 outside the range a CSV file with a datetime_format can hold "
            "(-283457-03-21 15:00:59.008000 to 287396-10-12 08:59:00.992999); write it without datetime_format, "
            "or as Parquet");
}

TEST_F(CsvTest, APatternWritesNoYearBefore0) {
  // DuckDB spells a year before 0 with a minus under a pattern
  // ("-1-01-01"), which no reader takes: it is refused before anything is
  // written, naming the column and the file. The year 0 reads back.
  const std::int64_t year_0 = frame::detail::days_from_civil(0, 1, 1);
  const std::int64_t june_0 = frame::detail::days_from_civil(0, 6, 1);
  // Dates are stored as 32-bit day counts, while the day numbers above are 64-bit. That is why the
  // callers cast before they pass them in.
  const auto dates = [](std::vector<std::int32_t> days) {
    return DataFrame({Series("d", Column(DataType::Date(), std::move(days)))});
  };
  const auto datetimes = [](TimeUnit unit, std::optional<std::string> zone, std::vector<std::int64_t> values) {
    return DataFrame({Series("t", Column(DataType::Datetime(unit, std::move(zone)), std::move(values)))});
  };
  // Multiplying a day number by this gives midnight of that day in microseconds, so year_0 *
  // us_per_day - 1 is the last microsecond before the year 0.
  const std::int64_t us_per_day = 86'400'000'000;
  struct Case {
    std::string what;
    DataFrame df;
    CsvWriteOptions options;
    std::string reason;  // after "cannot write the CSV file '<path>': "
  };
  const CsvWriteOptions date_format{.date_format = "%Y-%m-%d"};
  const CsvWriteOptions datetime_format{.datetime_format = "%Y-%m-%d %H:%M:%S"};
  // The year 0 is 1 BC, so 500 BC is passed as the year -499. Subtracting 400 from year_0 goes
  // back 400 days, not years, which still lands before the year 0. The upper ends of the ranges
  // depend on the unit, and the zoned case has a lower one, just past 2^53 milliseconds.
  const std::vector<Case> cases = {
      {"the last day of the year -1", dates({0, static_cast<std::int32_t>(year_0 - 1)}), date_format,
       "column 'd' holds a date at row 1 outside the range a CSV file with a date_format can hold (0000-01-01 to "
       "5881580-07-10); write it without date_format, or as Parquet"},
      {"a day in 500 BC", dates({static_cast<std::int32_t>(frame::detail::days_from_civil(-499, 3, 1))}), date_format,
       "column 'd' holds a date at row 0 outside the range a CSV file with a date_format can hold (0000-01-01 to "
       "5881580-07-10); write it without date_format, or as Parquet"},
      {"microseconds", datetimes(TimeUnit::Microseconds, std::nullopt, {0, year_0 * us_per_day - 1}), datetime_format,
       "column 't' holds a datetime at row 1 outside the range a CSV file with a datetime_format can hold "
       "(0000-01-01 00:00:00 to 294247-01-10 04:00:54.775806); write it without datetime_format, or as Parquet"},
      {"milliseconds", datetimes(TimeUnit::Milliseconds, std::nullopt, {(year_0 - 400) * 86'400'000}),
       datetime_format,
       "column 't' holds a datetime at row 0 outside the range a CSV file with a datetime_format can hold "
       "(0000-01-01 00:00:00 to 294247-01-10 04:00:54.775); write it without datetime_format, or as Parquet"},
      {"zoned microseconds", datetimes(TimeUnit::Microseconds, "UTC", {(year_0 - 1) * us_per_day}), datetime_format,
       "column 't' holds a datetime at row 0 outside the range a CSV file with a datetime_format can hold "
       "(0000-01-01 00:00:00 to 287396-10-12 08:59:00.992999); write it without datetime_format, or as Parquet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case uses the same file name. That works only because a refusal leaves no file behind;
    // a case that did write one would also make the existence check of the following refusals
    // fail.
    EXPECT_EQ(refused_write(c.df, path("f.csv"), c.options),
              "cannot write the CSV file " + repr_text(fs::absolute(path("f.csv")).string()) + ": " + c.reason);
  }
  // The year 0 is written as ISO 8601 spells it, and reads back.
  const DataFrame first_dates = dates({static_cast<std::int32_t>(june_0), 0});
  write_csv(first_dates, path("d.csv"), date_format);
  // The year keeps its four digits, 0000, which lets the read below recognise the column as dates
  // without a dtype.
  EXPECT_EQ(read_text("d.csv"), "d\n0000-06-01\n1970-01-01\n");
  EXPECT_TRUE(read_csv(path("d.csv")).equals(first_dates));
  // The first value is midnight of 1 June in the year 0, so this is the datetime counterpart of
  // the dates just checked, written through the other pattern option.
  const DataFrame first_times = datetimes(TimeUnit::Microseconds, std::nullopt, {june_0 * us_per_day, 0});
  write_csv(first_times, path("t.csv"), datetime_format);
  EXPECT_EQ(read_text("t.csv"), "t\n0000-06-01 00:00:00\n1970-01-01 00:00:00\n");
  EXPECT_TRUE(read_csv(path("t.csv")).equals(first_times));
}

TEST_F(CsvTest, TheDtypesTheReaderTakesAreTheOnesItsOptionsList) {
  // The words of CsvReadOptions::dtypes that name the types a column may be
  // read as, in step with what the reader takes.
  std::ifstream in(fs::path(ORU_TEST_DATA_DIR) / ".." / ".." / "include" / "oru" / "io" / "options.hpp");
  // The source text of a header is the data of this test: the list of types in the comment on
  // dtypes is compared with what read_csv does. Rewording the sentence that starts the list breaks
  // the test even if the reader stays the same.
  const std::string header{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::string intro = "Types of some columns instead of the detected ones (";
  const std::size_t from = header.find(intro);
  // This has to stop the test. If the header could not be opened the text is empty and the search
  // fails, and the position computed next from such a result would be meaningless.
  ASSERT_NE(from, std::string::npos);
  // The list is what stands between the opening bracket and the next closing one, so the comment
  // must not use a closing bracket within the list.
  std::string listed = header.substr(from + intro.size(), header.find(')', from) - from - intro.size());
  std::replace(listed.begin(), listed.end(), '\n', ' ');
  // A word counts only if it begins the list or follows a space, and ends the list or is followed
  // by a comma. "Date" is therefore not found inside "Datetime". The search goes on after a
  // partial match, as the whole word may come later.
  const auto named = [&](const std::string& word) {
    for (std::size_t at = listed.find(word); at != std::string::npos; at = listed.find(word, at + 1)) {
      const std::size_t end = at + word.size();
      if ((at == 0 || listed[at - 1] == ' ') && (end == listed.size() || listed[end] == ',')) return true;
    }
    return false;
  };
  struct Case {
    DataType dtype;
    std::string word;  // as the options name it
  };
  // Several types can share a word, as Int8 and UInt64 do with "integers". The last four kinds
  // have words as well, so the comparison works both ways: a type listed but refused fails, and so
  // does one taken but not listed.
  const std::vector<Case> cases = {
      {DataType::Boolean(), "Boolean"},
      {DataType::Int8(), "integers"},
      {DataType::UInt64(), "integers"},
      {DataType::Float32(), "reals"},
      {DataType::Float64(), "reals"},
      {DataType::String(), "String"},
      {DataType::Categorical(), "Categorical"},
      {DataType::Enum({"1"}), "Enum"},
      {DataType::Date(), "Date"},
      {DataType::Datetime(), "Datetime"},
      {DataType::Time(), "Time"},
      {DataType::Duration(), "Duration"},
      {DataType::Decimal(10, 2), "Decimal"},
      {DataType::Binary(), "Binary"},
      {DataType::Object(), "Object"},
      {DataType::Null(), "Null"},
      {DataType::List(DataType::Int64()), "List"},
  };
  write_text("one.csv", "a\n1\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dtype.to_string());
    bool taken = true;
    try {
      (void)read_csv(path("one.csv"), {.dtypes = {{"a", c.dtype}}});
    } catch (const std::exception& e) {
      // Only the message about a type that no CSV column can have counts as a refusal. The cell
      // "1" is no valid Date, for example, but an error about that value means the type itself was
      // accepted.
      taken = std::string(e.what()).find("which a CSV column cannot be read as") == std::string::npos;
    }
    EXPECT_EQ(named(c.word), taken);
  }
}

TEST_F(CsvTest, HeaderNamesAreReadAsTheFileSpellsThem) {
  // DuckDB compares names without regard to case and renames "id" beside
  // "ID" to "id_1"; the reader gives the file's names back, and options,
  // filters and messages take them.
  write_text("case.csv",
             "ID, id ,x,x_1,X,flag,when\n"
             "1,10,a,b,c,Yes,2020-01-01 00:00:00.000000001\n"
             "2,20,d,e,f,No,2020-01-01 00:00:00\n"
             "3,30,g,h,i,Yes,2020-01-01 00:00:00\n");
  // The file has blanks around id, which are dropped, and a real column x_1, the name that a
  // renamed X would get beside x. Each of these names must still lead to its own column.
  const std::vector<std::string> names = {"ID", "id", "x", "x_1", "X", "flag", "when"};
  const DataFrame df = read_csv(path("case.csv"));
  EXPECT_EQ(df.columns(), names);
  // The values, not only the names, are compared. ID holds 1, 2, 3 and id holds 10, 20, 30, so two
  // columns swapped by a search that ignores case would be noticed.
  EXPECT_EQ(df.column("id").column().to_values(), (std::vector<Value>{Value(10), Value(20), Value(30)}));
  EXPECT_EQ(df.column("X").column().to_values(), (std::vector<Value>{Value("c"), Value("f"), Value("i")}));
  EXPECT_EQ(df.column("flag").dtype(), DataType::String());
  EXPECT_EQ(df.column("when").dtype(), DataType::Datetime(TimeUnit::Nanoseconds));

  const frame::LazyFrame scan = engine::io::scan_csv(path("case.csv"));
  EXPECT_EQ(scan.columns(), names);
  EXPECT_TRUE(scan.collect().equals(df));
  const DataFrame twenty =
      scan.filter(frame::col("id") == frame::lit(20)).select(std::vector<std::string>{"X", "id"}).collect();
  // The filter uses id == 20, a value that ID never has. One row with X equal to "f" proves that
  // both the filter and the selection reached the columns as the file spells them.
  EXPECT_EQ(twenty.columns(), (std::vector<std::string>{"X", "id"}));
  EXPECT_EQ(twenty.column("X").column().to_values(), (std::vector<Value>{Value("f")}));

  // Options name the columns as the file does.
  CsvReadOptions some{.columns = std::vector<std::string>{"id", "X"}, .dtypes = {{"id", DataType::String()}}};
  // One name serves two options here: id is selected and also read as String. Its cells come back
  // as the texts "10", "20" and "30", and X, which differs from x only in case, is the other
  // column.
  const DataFrame part = read_csv(path("case.csv"), some);
  EXPECT_EQ(part.columns(), (std::vector<std::string>{"id", "X"}));
  EXPECT_EQ(part.column("id").column().to_values(), (std::vector<Value>{Value("10"), Value("20"), Value("30")}));
  EXPECT_TRUE(engine::io::scan_csv(path("case.csv"), some).collect().equals(part));
  EXPECT_EQ(read_csv(path("case.csv"), {.dtypes = {{"id", DataType::String()}}}).column("ID").dtype(),
            DataType::Int64());

  // Failures name the column as the file does.
  write_text("bad.csv", "ID,id\n1,2\n3,x\n");
  // The bad cell is in the second column, and ID beside it reads well. The message has to say
  // 'id', the file's own spelling, and not a name made up to keep the two apart.
  EXPECT_EQ(parse_failure([&] { (void)read_csv(path("bad.csv"), {.dtypes = {{"id", DataType::Int64()}}}); }),
            "line 3 of the CSV file " + repr_text(fs::absolute(path("bad.csv")).string()) +
                " holds 'x' in column 'id', which does not read as Int64; read the column as String with dtypes, list "
                "the text in null_values if it marks a missing value, or set ignore_errors to skip such lines");

  write_text("inf.csv", "D,d\n2020-01-01,2020-01-01\n2020-01-02,infinity\n");
  // Column D holds the same kind of data but no marker, so naming it instead of d would send the
  // user to a column with nothing wrong in it.
  EXPECT_EQ(parse_failure([&] { (void)read_csv(path("inf.csv"), {.dtypes = {{"d", DataType::Date()}}}); }),
            "the CSV file " + repr_text(fs::absolute(path("inf.csv")).string()) +
                " holds 'infinity' in column 'd' at line 3, which is no date; list it in the option null_values to "
                "read it as a null, or read the column as String with dtypes");

  // Two columns of one name cannot both be kept: refused, naming both.
  write_text("twice.csv", "# made by hand\na,b,a\n1,2,3\n");
  const CsvReadOptions commented{.comment = '#'};
  // Works like parse_failure, but for ValueError: a header with a repeated name is reported as a
  // matter of names and options and not as a FileEngineError of kind Parse.
  const auto refusal = [](const std::function<void()>& read) -> std::string {
    try {
      read();
    } catch (const oru::ValueError& e) {
      return e.what();
    }
    ADD_FAILURE() << "no refusal";
    return {};
  };
  const std::string twice =
      "the header of the CSV file " + repr_text(fs::absolute(path("twice.csv")).string()) +
      " (line 2) names columns 1 and 3 both 'a', and a frame holds one column of a name; rename one in the "
      "file, or set the options has_header to False and skip_rows to 2 (now 0) to read the columns as "
      "column0, column1, ...";
  EXPECT_EQ(refusal([&] { (void)read_csv(path("twice.csv"), commented); }), twice);
  EXPECT_EQ(refusal([&] { (void)engine::io::scan_csv(path("twice.csv"), commented).collect(); }), twice);
  const DataFrame unnamed = read_csv(path("twice.csv"), {.has_header = false, .skip_rows = 2});
  EXPECT_EQ(unnamed.columns(), (std::vector<std::string>{"column0", "column1", "column2"}));
}

TEST_F(CsvTest, HeaderNamesAreTheFilesWhateverDuckDbMakesOfThem) {
  // DuckDB makes up names for empty header fields (renaming a real column
  // that has the made-up name) and trims spaces other than blanks too (then
  // renaming a name that equals another but for case): the file's names
  // are kept, by position, and an empty field's made-up name yields.
  const std::string nbsp = "\u00a0";
  const std::string em = "\u2003";
  const std::string ideographic = "\u3000";
  struct Case {
    std::string what;
    std::string header;
    std::vector<std::string> names;
  };
  // In the third case the empty field is at position 1, so its made-up name would be column1. That
  // name and column1_1 are both real columns, so it becomes column1_2. Spaces around names are
  // trimmed even when they are not plain blanks, but the last case shows that a tab is kept as
  // part of the name.
  const std::vector<Case> cases = {
      {"an empty quoted name beside column0", "\"\",column0", {"column0_1", "column0"}},
      {"an empty name beside column1", "b,,column1", {"b", "column1_1", "column1"}},
      {"an empty name beside its made-up name and the next", "column1,,column1_1",
       {"column1", "column1_2", "column1_1"}},
      {"an empty name", "a,,b", {"a", "column1", "b"}},
      {"a no-break space before a name", "a," + nbsp + "A", {"a", "A"}},
      {"a blank after a name", "a ,A", {"a", "A"}},
      {"em spaces around a name", em + "x" + em + ",X", {"x", "X"}},
      {"ideographic spaces around names", ideographic + "id,ID" + ideographic + ",y", {"id", "ID", "y"}},
      {"a name of spaces only", "a," + nbsp + " " + ideographic + ",b", {"a", "column1", "b"}},
      {"a tab stays", "a,\tA", {"a", "\tA"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string row;
    // Cell i holds the number i, so a value tells which position of the file it came from. This is
    // what lets the loop below notice names that are right but attached to the wrong columns.
    for (std::size_t i = 0; i < c.names.size(); ++i) row += (i ? "," : "") + std::to_string(i);
    write_text("h.csv", c.header + "\n" + row + "\n");
    const DataFrame df = read_csv(path("h.csv"));
    EXPECT_EQ(df.columns(), c.names);
    // Each name holds its own column's values.
    for (std::size_t i = 0; i < c.names.size() && i < df.width(); ++i) {
      // The loop is also bounded by the width of the frame, because the check of the names above
      // does not stop the test and a frame with too few columns must not be read past its end.
      EXPECT_EQ(df.column_at(i).column().to_values(), std::vector<Value>{Value(static_cast<std::int64_t>(i))});
    }
    const frame::LazyFrame scan = engine::io::scan_csv(path("h.csv"));
    EXPECT_EQ(scan.columns(), c.names);
    EXPECT_TRUE(scan.collect().equals(df));
    // Options and filters take the names.
    const std::string last = c.names.back();
    const CsvReadOptions asked{.columns = std::vector<std::string>{last}, .dtypes = {{last, DataType::String()}}};
    // The last column is asked for by name and as String. Its only cell is the text of its own
    // position, for instance "2" when there are three names.
    EXPECT_EQ(read_csv(path("h.csv"), asked).column(last).column().str(0), std::to_string(c.names.size() - 1));
    // The filter uses the first name, which in two cases was made up for an empty header field,
    // and must find the one row of the file.
    EXPECT_EQ(scan.filter(frame::col(c.names.front()).is_not_null()).collect().height(), 1u);
  }
}

TEST_F(CsvTest, FlagsAreReadOnlyFromTrueAndFalse) {
  // Spreadsheets and R write labels such as "Yes"/"No" and "T"/"F": they stay texts.
  write_text("flags.csv",
             "yes_no,y_n,t_f,true_false,mixed_case,words,num\n"
             "\"Yes\",Y,T,true,TRUE,true,1\n"
             "\"No\",N,F,false,False,no,0\n"
             ",N,T,true,,yes,1\n");
  using Cells = std::vector<Value>;
  struct Case {
    std::string column;
    DataType dtype;
    Cells cells;
  };
  // The column words is the telling case: its first cell "true" would pass for a flag, but "no"
  // and "yes" below make the whole column text. The case of the letters does not matter, as TRUE
  // and False are accepted, and the numbers 1 and 0 stay integers.
  const std::vector<Case> cases = {
      {"yes_no", DataType::String(), {Value("Yes"), Value("No"), Value()}},
      {"y_n", DataType::String(), {Value("Y"), Value("N"), Value("N")}},
      {"t_f", DataType::String(), {Value("T"), Value("F"), Value("T")}},
      {"true_false", DataType::Boolean(), {Value(true), Value(false), Value(true)}},
      {"mixed_case", DataType::Boolean(), {Value(true), Value(false), Value()}},
      {"words", DataType::String(), {Value("true"), Value("no"), Value("yes")}},
      {"num", DataType::Int64(), {Value(1), Value(0), Value(1)}},
  };
  const DataFrame df = read_csv(path("flags.csv"));
  const frame::LazyFrame scan = engine::io::scan_csv(path("flags.csv"));
  const frame::FrameSchema scanned = scan.schema();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    const Column& got = df.column(c.column).column();
    EXPECT_EQ(got.dtype(), c.dtype);
    EXPECT_EQ(got.to_values(), c.cells);
    // The schema is searched for the name and the type as a pair, so a column that is present with
    // another type does not count as found.
    EXPECT_EQ(std::find(scanned.begin(), scanned.end(), std::pair{c.column, c.dtype}) != scanned.end(), true);
  }
  // A scan filters the texts as texts, and gives what the read gives.
  const DataFrame yes = scan.filter(frame::col("yes_no") == frame::lit("Yes")).collect();
  // Had the scan treated yes_no as a flag, comparing it with the text "Yes" would not select this
  // row. Only the first of the three rows matches.
  EXPECT_EQ(yes.height(), 1u);
  EXPECT_TRUE(scan.collect().equals(df));
  // The first rows alone decide with n_rows; a type asked for is kept.
  EXPECT_EQ(read_csv(path("flags.csv"), {.n_rows = 1}).column("words").dtype(), DataType::Boolean());
  const DataFrame asked = read_csv(path("flags.csv"), {.dtypes = {{"yes_no", DataType::Boolean()}}});
  // A declared Boolean accepts more than detection does: "Yes" and "No" become true and false, and
  // the empty cell stays null. The column t_f was not declared and is still text.
  EXPECT_EQ(asked.column("yes_no").column().to_values(), (Cells{Value(true), Value(false), Value()}));
  EXPECT_EQ(asked.column("t_f").dtype(), DataType::String());
  // A scan keeps the asked flag type too, and settles only the columns left to it.
  const frame::LazyFrame asked_scan =
      engine::io::scan_csv(path("flags.csv"), {.dtypes = {{"yes_no", DataType::Boolean()}}});
  EXPECT_EQ(asked_scan.schema(), asked.schema());
  EXPECT_TRUE(asked_scan.collect().equals(asked));
}

TEST_F(CsvTest, MalformedFilesAreParseFailures) {
  write_text("ragged.csv", "a,b\n1,2\n3,4,5,6\n");
  try {
    (void)read_csv(path("ragged.csv"));
    ADD_FAILURE() << "no error";
  } catch (const FileEngineError& e) {
    EXPECT_EQ(e.kind(), FileErrorKind::Parse);
    // The error carries the path as a field of its own, in absolute form, so callers need not take
    // it out of the message.
    EXPECT_EQ(e.path(), fs::absolute(path("ragged.csv")));
    EXPECT_EQ(std::string(e.what()).find("LINE 1:"), std::string::npos) << e.what();  // no SQL in messages
  }
}

TEST_F(CsvTest, MalformedFilesNameTheLineTheCauseAndTheOptionsThatHelp) {
  std::string late = "a,b\n";
  for (int i = 0; i < 25'000; ++i) late += "1,2\n";  // past the rows DuckDB detects the dialect from
  late += "1,2,3\n";
  const std::string dialect = "check the options separator (now ','), quote_char (now '\"'), escape_char (now None), "
                              "comment (now None) and skip_rows (now 0), or set ignore_errors to skip such lines";
  struct Case {
    std::string what;
    std::string contents;
    CsvReadOptions options;
    std::string message;  // after "line ... of the CSV file '<path>'"
  };
  const std::vector<Case> cases = {
      {"a field too many", "a,b\n1,2\n3,4,5\n6,7\n", {}, "line 3 @ has 3 fields where the header has 2; " + dialect},
      {"a field too few", "a,b\n1,2\n3\n", {}, "line 3 @ has 1 field where the header has 2; " + dialect},
      {"another separator", "a;b\n1,5;2\n3;4\n", {}, "line 2 @ has 2 fields where the header has 1; " + dialect},
      {"a bad line after the detection", late, {}, "line 25002 @ has 3 fields where the header has 2; " + dialect},
      {"no header", "1,2\n3,4,5\n", {.has_header = false},
       "line 2 @ has 3 fields where the first line has 2; " + dialect},
      {"lines skipped", "title\na,b\n1,2\n3,4,5\n", {.skip_rows = 1},
       "line 4 @ has 3 fields where the header has 2; check the options separator (now ','), quote_char (now '\"'), "
       "escape_char (now None), comment (now None) and skip_rows (now 1), or set ignore_errors to skip such lines"},
      {"an unclosed quote", "a,b\n1,\"2\n3,4\n", {},
       "line 2 @ opens a quoted field that is never closed; check the options quote_char (now '\"') and escape_char "
       "(now None), or set quote_char to None to read quotes as text"},
      {"Latin-1 text", "name,city\n1,paris\n2,caf\xe9\n", {},
       "line 3 @ is not valid UTF-8; set the option encoding to the file's (now CsvEncoding::Utf8; "
       "CsvEncoding::Latin1 reads Latin-1 files, CsvEncoding::Utf16 UTF-16 files)"},
      {"a text in a typed column", "a\n1\nx\n", {.dtypes = {{"a", DataType::Int64()}}},
       "line 3 @ holds 'x' in column 'a', which does not read as Int64; read the column as String with dtypes, list "
       "the text in null_values if it marks a missing value, or set ignore_errors to skip such lines"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_text("bad.csv", c.contents);
    std::string expected = c.message;
    // Only the first '@' is replaced, so each message must contain one; without it the position
    // passed to replace would be out of range and throw.
    expected.replace(expected.find('@'), 1, "of the CSV file " + repr_text(fs::absolute(path("bad.csv")).string()));
    EXPECT_EQ(parse_failure([&] { (void)read_csv(path("bad.csv"), c.options); }), expected);
    // The scan has to end in the same message as the read. It is collected here because some of
    // these errors may only be met once rows are asked for.
    EXPECT_EQ(parse_failure([&] { (void)engine::io::scan_csv(path("bad.csv"), c.options).collect(); }), expected);
  }
  // What the messages point to reads the files.
  write_text("latin1.csv", "name,city\n2,caf\xe9\n");
  EXPECT_EQ(read_csv(path("latin1.csv"), {.encoding = CsvEncoding::Latin1}).column("city").column().str(0),
            "caf\u00e9");
  write_text("ragged.csv", "a,b\n1,2\n3,4,5\n6,7\n");
  // Only the line with three fields is dropped, which leaves two of the three data rows.
  EXPECT_EQ(read_csv(path("ragged.csv"), {.ignore_errors = true}).height(), 2U);
}

TEST_F(CsvTest, ReadFailuresNameTheFileTheLineAndTheOption) {
  // Widens ASCII to UTF-16 by adding a zero byte to each character, before it for big-endian and
  // after it for little-endian order. That is correct for ASCII only, so the texts passed in must
  // not contain anything else.
  const auto utf16 = [](const std::string& ascii, bool big_endian, bool mark) {
    std::string out = mark ? (big_endian ? "\xfe\xff" : "\xff\xfe") : "";
    for (const char c : ascii) {
      // The zero byte is built as a string of length 1. A literal "\0" appended as a C string
      // would add nothing.
      out += big_endian ? std::string(1, '\0') + c : std::string(1, c) + '\0';
    }
    return out;
  };
  const std::string two_columns = "a,b\n1,2\n3,4\n";
  // Tells which exception a case expects: Parse for a FileEngineError of that kind, when the
  // content of the file or the place to start reading is at fault, and Value for a ValueError,
  // when names do not fit.
  enum class Kind { Parse, Value };
  struct Case {
    std::string what;
    std::string contents;
    CsvReadOptions options;
    Kind kind;
    std::string message;  // '@' stands for "the CSV file '<path>'"
  };
  const std::string le = "@ is UTF-16 (little-endian), not UTF-8; set the option encoding to CsvEncoding::Utf16 (now "
                         "CsvEncoding::Utf8)";
  const std::string be = "@ is UTF-16 in big-endian byte order, which the reader does not take (the option encoding, "
                         "now CsvEncoding::Utf8, reads UTF-8, Latin-1 or little-endian UTF-16); convert the file to "
                         "UTF-8 first";
  // The line counts do not depend on a final line break: "a,b\n1,2" has 2 lines, and the
  // three-line file that ends in a break has 3, not 4. A first line of spaces and a carriage
  // return counts as blank. Missing columns are listed in the order of the option, and 'A' is
  // missing although the file has 'a'.
  const std::vector<Case> cases = {
      {"UTF-16 with a byte order mark", utf16(two_columns, false, true), {}, Kind::Parse, le},
      {"UTF-16 without a byte order mark", utf16(two_columns, false, false), {}, Kind::Parse, le},
      {"UTF-16 of one column", utf16("a\n1\n", false, true), {}, Kind::Parse, le},
      {"UTF-16 read as Latin-1", utf16(two_columns, false, true), {.encoding = CsvEncoding::Latin1}, Kind::Parse,
       "@ is UTF-16 (little-endian), not Latin-1; set the option encoding to CsvEncoding::Utf16 (now "
       "CsvEncoding::Latin1)"},
      {"big-endian UTF-16 with a byte order mark", utf16(two_columns, true, true), {}, Kind::Parse, be},
      {"big-endian UTF-16 without a byte order mark", utf16(two_columns, true, false), {}, Kind::Parse, be},
      {"big-endian UTF-16 read as UTF-16", utf16(two_columns, true, true), {.encoding = CsvEncoding::Utf16},
       Kind::Parse,
       "@ is UTF-16 in big-endian byte order, which the reader does not take (the option encoding, now "
       "CsvEncoding::Utf16, reads UTF-8, Latin-1 or little-endian UTF-16); convert the file to UTF-8 first"},
      {"skip_rows past the end", two_columns, {.skip_rows = 5}, Kind::Parse,
       "the option skip_rows (now 5) skips past the end of @, which has 3 lines; nothing is left to read"},
      {"skip_rows to the end", "a,b\n1,2", {.skip_rows = 2}, Kind::Parse,
       "the option skip_rows (now 2) skips past the end of @, which has 2 lines; nothing is left to read"},
      {"UTF-16 with skip_rows past the end", utf16(two_columns, false, true),
       {.skip_rows = 5, .encoding = CsvEncoding::Utf16}, Kind::Parse,
       "the option skip_rows (now 5) skips past the end of @, which has 3 lines; nothing is left to read"},
      {"UTF-16 without a mark, skip_rows to the end", utf16("a,b\r\n1,2", false, false),
       {.skip_rows = 2, .encoding = CsvEncoding::Utf16}, Kind::Parse,
       "the option skip_rows (now 2) skips past the end of @, which has 2 lines; nothing is left to read"},
      {"UTF-16 with a blank first line", utf16("\na,b\n1,2\n", false, true), {.encoding = CsvEncoding::Utf16},
       Kind::Parse,
       "line 1 of @ is blank where the header is expected: the column names below it would be read as data; set the "
       "option skip_rows to 1 (now 0) to skip the blank line, or remove it from the file"},
      {"a blank first line", "\na,b\n1,2\n", {}, Kind::Parse,
       "line 1 of @ is blank where the header is expected: the column names below it would be read as data; set the "
       "option skip_rows to 1 (now 0) to skip the blank line, or remove it from the file"},
      {"a blank first line over one column", "  \r\na\n1\n", {}, Kind::Parse,
       "line 1 of @ is blank where the header is expected: the column names below it would be read as data; set the "
       "option skip_rows to 1 (now 0) to skip the blank line, or remove it from the file"},
      {"a blank line after the skipped ones", "title\n\na,b\n1,2\n", {.skip_rows = 1}, Kind::Parse,
       "line 2 of @ is blank where the header is expected: the column names below it would be read as data; set the "
       "option skip_rows to 2 (now 1) to skip the blank line, or remove it from the file"},
      {"a column the file lacks", two_columns, {.columns = std::vector<std::string>{"b", "nope"}}, Kind::Value,
       "the option columns names a column that @ does not have: 'nope'; its columns are ['a', 'b']"},
      {"columns the file lacks", two_columns, {.columns = std::vector<std::string>{"x", "b", "A"}}, Kind::Value,
       "the option columns names columns that @ does not have: 'x', 'A'; its columns are ['a', 'b']"},
      {"a dtype of a column the file lacks", two_columns, {.dtypes = {{"a", DataType::Int32()}, {"nope",
       DataType::String()}}}, Kind::Value,
       "the option dtypes names a column that @ does not have: 'nope'; its columns are ['a', 'b']"},
      {"a header naming a column twice", "a,b,a\n1,2,3\n", {}, Kind::Value,
       "the header of @ (line 1) names columns 1 and 3 both 'a', and a frame holds one column of a name; rename one "
       "in the file, or set the options has_header to False and skip_rows to 1 (now 0) to read the columns as "
       "column0, column1, ..."},
      {"a header naming a column twice once trimmed", "a,\u3000a\n1,2\n", {}, Kind::Value,
       "the header of @ (line 1) names columns 1 and 2 both 'a', and a frame holds one column of a name; rename one "
       "in the file, or set the options has_header to False and skip_rows to 1 (now 0) to read the columns as "
       "column0, column1, ..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_text("bad.csv", c.contents);
    std::string expected = c.message;
    expected.replace(expected.find('@'), 1, "the CSV file " + repr_text(fs::absolute(path("bad.csv")).string()));
    // A scan refuses alike, when it is made or when it is first asked for rows.
    for (const bool scan : {false, true}) {
      SCOPED_TRACE(scan ? "scan" : "read");
      // Both ways in go through one callable, so the checks below are written once and a scan that
      // worded an error differently would fail them.
      const auto call = [&] {
        if (scan) {
          (void)engine::io::scan_csv(path("bad.csv"), c.options).collect();
        } else {
          (void)read_csv(path("bad.csv"), c.options);
        }
      };
      // Errors of kind Parse are left to parse_failure, which knows only FileEngineError. The try
      // block after it serves the cases that expect a ValueError.
      if (c.kind == Kind::Parse) {
        EXPECT_EQ(parse_failure(call), expected);
        continue;
      }
      try {
        call();
        ADD_FAILURE() << "no error";
      } catch (const oru::ValueError& e) {
        EXPECT_EQ(std::string(e.what()), expected);
      }
    }
  }
  // What the messages point to reads the files.
  write_text("u16.csv", utf16(two_columns, false, false));
  // The file has no byte order mark, so naming the encoding in the options must be enough to read
  // it.
  EXPECT_EQ(read_csv(path("u16.csv"), {.encoding = CsvEncoding::Utf16}).height(), 2U);
  write_text("blank.csv", "\na,b\n1,2\n");
  EXPECT_EQ(read_csv(path("blank.csv"), {.skip_rows = 1}).columns(), (std::vector<std::string>{"a", "b"}));
  // Without a header a blank first line is no header line: it is skipped as DuckDB does.
  EXPECT_EQ(read_csv(path("blank.csv"), {.has_header = false}).height(), 2U);
}

TEST_F(CsvTest, InfiniteDatesAreNoDates) {
  // DuckDB reads "infinity" and "-infinity" as dates and datetimes, stored
  // as the extreme values; a column a dtype asks to read as dates or
  // datetimes refuses them, naming the line.
  struct Case {
    std::string what;
    std::string contents;
    CsvReadOptions options;
    std::string message;  // after "the CSV file '<path>'"
  };
  const std::string help = "; list it in the option null_values to read it as a null, or read the column as String "
                           "with dtypes";
  const std::vector<Case> cases = {
      {"a date asked for", "d\n2020-01-01\n-infinity\n", {.dtypes = {{"d", DataType::Date()}}},
       " holds '-infinity' in column 'd' at line 3, which is no date" + help},
      {"a datetime asked for after a comment and a blank line",
       "# note\nd,t\n2020-01-01,2020-01-01 10:00:00\n\n2021-01-01,-infinity\n",
       {.dtypes = {{"t", DataType::Datetime()}}, .comment = '#'},
       " holds '-infinity' in column 't' at line 5, which is no datetime" + help},
      {"a datetime asked for after a text over two lines", "s,t\n\"a\nb\",2020-01-01 00:00:00\nc,infinity\n",
       {.dtypes = {{"t", DataType::Datetime()}}}, " holds 'infinity' in column 't' at line 4, which is no datetime" + help},
      {"nanoseconds asked for", "t\n-infinity\n", {.dtypes = {{"t", DataType::Datetime(TimeUnit::Nanoseconds)}}},
       " holds '-infinity' in column 't' at line 2, which is no datetime" + help},
  };
  // Without a dtype the marker is a text that is no date: its column is read as written.
  for (const std::string contents : {"d\n2020-01-01\ninfinity\n", "t\n2020-01-01 00:00:00+00\ninfinity\n",
                                     "t\n2020-01-01 10:00:00\n-infinity\n"}) {
    SCOPED_TRACE(contents);
    write_text("inf.csv", contents);
    const DataFrame df = read_csv(path("inf.csv"));
    EXPECT_EQ(df.column_at(0).dtype(), DataType::String());
    // The expected text is cut from the last line. Searching backwards from size - 2 passes over
    // the final line break and finds the one before it. For a 22-character file whose last break
    // but one is at 12, the text starts at 13 and is 22 - 2 - 12 = 8 long, the length of
    // "infinity".
    EXPECT_EQ(df.column_at(0).column().value(1), Value(contents.substr(contents.rfind('\n', contents.size() - 2) + 1,
                                                                      contents.size() - 2 - contents.rfind('\n', contents.size() - 2))));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_text("inf.csv", c.contents);
    const std::string expected = "the CSV file " + repr_text(fs::absolute(path("inf.csv")).string()) + c.message;
    EXPECT_EQ(parse_failure([&] { (void)read_csv(path("inf.csv"), c.options); }), expected);
    // A scan finds the line too, whatever it filters (its first use reads
    // the whole file, which its columns' types depend on).
    EXPECT_EQ(parse_failure([&] {
                const frame::LazyFrame scan = engine::io::scan_csv(path("inf.csv"), c.options);
                // The filter is on the first column, which in two of the cases is not the one with
                // the marker. The error must appear even though the filter does not ask about the
                // bad column.
                const std::string first = scan.columns().front();
                (void)scan.filter(frame::col(first).is_not_null()).collect();
              }),
              expected);
  }
  // The way out the message names: the markers read as nulls.
  write_text("inf.csv", "d\n2020-01-01\ninfinity\n-infinity\n");
  // The empty text is listed again because giving null_values replaces the default list. Both
  // markers then become nulls, and the remaining cell is enough for the column to be found as Date
  // without a dtype.
  const DataFrame df = read_csv(path("inf.csv"), {.null_values = {"", "infinity", "-infinity"}});
  EXPECT_EQ(df.column("d").dtype(), DataType::Date());
  const Column& d = df.column("d").column();
  EXPECT_EQ(d.value(0).str(), "2020-01-01");
  EXPECT_TRUE(d.is_null(1));
  EXPECT_TRUE(d.is_null(2));
}

TEST_F(CsvTest, AnEmptyFileIsAParseFailure) {
  write_text("zero.csv", "");
  // The scan is only made and never collected, so an empty file has to be refused as soon as the
  // scan is created.
  for (const auto& read : std::vector<std::function<void()>>{
           [&] { (void)read_csv(path("zero.csv")); }, [&] { (void)engine::io::scan_csv(path("zero.csv")); }}) {
    try {
      read();
      ADD_FAILURE() << "no error";
    } catch (const FileEngineError& e) {
      EXPECT_EQ(e.kind(), FileErrorKind::Parse);
      EXPECT_NE(std::string(e.what()).find("is empty"), std::string::npos) << e.what();
    }
  }
}

TEST_F(CsvTest, AFileEmptiedWhileItIsReadIsEmptyNotAMadeUpColumn) {
  namespace detail = engine::io::detail;
  // A writer that rewrites the file in place empties it first: a read may
  // meet it empty after planning on its lines. DuckDB makes up a text column
  // "column0" for an empty file; no state of the file gives that.
  const std::string file = path("k.csv").string();
  const std::string empty = "the CSV file " + repr_text(file) + " is empty";
  const auto ints = DataType::Int64();
  struct Case {
    const char* name;
    CsvReadOptions options;
    bool settled;  // the plan settled on the file (as a scan settles it on first use)
    std::function<void(const detail::ReadPlan&)> read;  // of the plan made before the file was emptied
  };
  // The two callables stand for the two uses of a plan: running it for rows, and finding its
  // schema and settling it. Both results are dropped, since only the error matters here.
  const auto run = [](const detail::ReadPlan& plan) { (void)detail::run_plan(plan, std::nullopt, {}, {}); };
  const auto schema = [](const detail::ReadPlan& plan) {
    (void)detail::settle_csv(plan, detail::plan_schema(plan));
  };
  const CsvReadOptions no_header{.has_header = false};
  const CsvReadOptions k{.columns = std::vector<std::string>{"k"}};
  // The made-up name column0 is also the reader's own name for the first column of a file without
  // a header. The cases without a header therefore check that an emptied file is told apart from a
  // real one even when the names agree.
  const Case cases[] = {
      {"read", {}, false, run},
      {"read without a header", no_header, false, run},
      {"read of columns", k, false, run},
      {"read with dtypes", {.dtypes = {{"k", ints}}}, false, run},
      {"schema", {}, false, schema},
      {"schema of columns", k, false, schema},
      {"read of a settled plan", {}, true, run},
      {"read of a settled plan without a header", no_header, true, run},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_text("k.csv", "k,v\n1,2\n");
    // The order is the point of the test. The plan is made, and settled if the case asks for it,
    // while the file has its two lines; only then is the file emptied and the plan used. Settling
    // later would meet the empty file too early.
    detail::ReadPlan plan = detail::csv_plan(file, c.options);
    if (c.settled) plan = detail::settle_csv(plan, detail::plan_schema(plan));
    fs::resize_file(file, 0);
    try {
      c.read(plan);
      ADD_FAILURE() << "read";
    } catch (const FileEngineError& e) {
      // This handler must stand before the general one, which would otherwise catch the expected
      // error as well. The general one turns any other exception into a recorded failure, so the
      // remaining cases still run.
      EXPECT_EQ(e.kind(), FileErrorKind::Parse);
      EXPECT_EQ(e.what(), empty);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
  // Read while empty, written again since: DuckDB's names are not the header's.
  write_text("k.csv", "k,v\n1,2\n");
  // The file is whole again when the plan is made, so its header says k and v, while the name
  // passed in is the one made up for an empty file. That mismatch must be reported as an empty
  // file and not accepted as a column called column0.
  EXPECT_EQ(parse_failure([&] {
              (void)detail::settle_names(detail::csv_plan(file, {}), std::vector<std::string>{"column0"});
            }),
            empty);
  // Nor does a byte-order mark alone hold a line.
  write_text("k.csv", "\xEF\xBB\xBF");
  // The file is three bytes long here, so a test of its size alone would not find it empty.
  EXPECT_EQ(parse_failure([&] { (void)read_csv(file); }), empty);
  // A file whose header names its one column so is read as it is.
  write_text("k.csv", "column0\n");
  const DataFrame header_only = read_csv(file);
  // The counterpart of the checks above: here column0 really is in the header, so the name by
  // itself must not be taken as the sign of an empty file. The result has one column and no rows.
  EXPECT_EQ(header_only.columns(), std::vector<std::string>{"column0"});
  EXPECT_EQ(header_only.height(), 0U);
}

TEST_F(CsvTest, OptionTextForms) {
  // The texts follow the spelling of Python literals: True, None, quoted strings and a dict in
  // braces. The encoding is shown as a lower-case word and an unset option as None, so each option
  // is listed even at its default.
  EXPECT_EQ(CsvReadOptions{}.to_string(),
            "{'separator': ',', 'has_header': True, 'columns': None, 'dtypes': {}, 'null_values': [''], "
            "'skip_rows': 0, 'n_rows': None, 'quote_char': '\"', 'escape_char': None, 'encoding': 'utf8', "
            "'comment': None, 'ignore_errors': False}");
  // Each option is given a value other than its default, so an option that to_string left out or
  // printed from a fixed text would be noticed.
  const CsvReadOptions custom{.separator = '\t',
                              .has_header = false,
                              .columns = std::vector<std::string>{"a"},
                              .dtypes = {{"a", DataType::Int32()}, {"b", DataType::Enum({"x"})}},
                              .null_values = {"NA", ""},
                              .skip_rows = 2,
                              .n_rows = 10,
                              .quote_char = std::nullopt,
                              .escape_char = '\\',
                              .encoding = CsvEncoding::Latin1,
                              .comment = '#',
                              .ignore_errors = true};
  // Special characters are shown escaped: a tab as a backslash and t, and a single backslash as
  // two. The null markers keep the order in which they were given.
  EXPECT_EQ(custom.to_string(),
            "{'separator': '\\t', 'has_header': False, 'columns': ['a'], 'dtypes': {'a': Int32, 'b': "
            "Enum(categories=['x'])}, 'null_values': ['NA', ''], 'skip_rows': 2, 'n_rows': 10, 'quote_char': None, "
            "'escape_char': '\\\\', 'encoding': 'latin1', 'comment': '#', 'ignore_errors': True}");
  EXPECT_EQ(CsvWriteOptions{}.to_string(),
            "{'separator': ',', 'include_header': True, 'quote_char': '\"', 'null_value': '', 'date_format': None, "
            "'datetime_format': None}");
  // The outer parentheses are needed because the preprocessor splits macro arguments at commas
  // inside braces. The quote character also tests the quoting itself: a single quote is shown
  // within double quotes, the other texts within single ones.
  EXPECT_EQ((CsvWriteOptions{.separator = ';', .include_header = false, .quote_char = '\'', .null_value = "NA",
                             .date_format = "%d/%m/%Y", .datetime_format = std::nullopt}
                 .to_string()),
            "{'separator': ';', 'include_header': False, 'quote_char': \"'\", 'null_value': 'NA', 'date_format': "
            "'%d/%m/%Y', 'datetime_format': None}");
}

}  // namespace
}  // namespace oru::fileio_test
