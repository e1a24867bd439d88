// Every file the writers make reads back: values no reader takes are refused
// before anything is written, and values no well-formed file holds are read
// as malformed files.
#include <gtest/gtest.h>

#include <functional>

#include "engine/io/frame_files_internal.hpp"
#include "fixture.hpp"

namespace oru::fileio_test {
namespace {

namespace duck = platform::duckdb;
using engine::io::CsvReadOptions;
using engine::io::FileEngineError;
using engine::io::FileErrorKind;
using engine::io::read_csv;
using engine::io::read_parquet;
using engine::io::write_csv;
using engine::io::write_parquet;

using ReadBackTest = FileTest;

// Elements of a braced list can only be copied, so a vector carries the moved column into the
// frame.
DataFrame one_column(const std::string& name, Column c) {
  std::vector<Series> s;
  s.emplace_back(name, std::move(c));
  return DataFrame(std::move(s));
}

// Row 0 holds the epoch and row 1 the value under test, counted in `unit`. The good first row is
// why the expected messages say "at row 1": the writers have to look past it and report the right
// index.
DataFrame datetimes(TimeUnit unit, std::optional<std::string> zone, std::int64_t value) {
  return one_column("t", Column(DataType::Datetime(unit, std::move(zone)), std::vector<std::int64_t>{0, value}));
}

DataFrame times(std::int64_t ns) { return one_column("t", Column(DataType::Time(), std::vector<std::int64_t>{0, ns})); }

// Days since 1970-01-01 in 32 bits, so the tests can name the ends of the range directly through
// INT32_MIN and INT32_MAX.
DataFrame dates(std::int32_t days) {
  return one_column("d", Column(DataType::Date(), std::vector<std::int32_t>{0, days}));
}

DataFrame durations(TimeUnit unit, std::int64_t value) {
  return one_column("t", Column(DataType::Duration(unit), std::vector<std::int64_t>{0, value}));
}

// One single-row column for each name, in the given order. The cell is the same throughout, so a
// refusal can only come from the names.
DataFrame named(std::vector<std::string> names) {
  std::vector<Series> s;
  for (auto& name : names) s.emplace_back(std::move(name), Column::categorical_from_strings({std::string("x")}));
  return DataFrame(std::move(s));
}

// Runs each case against the formats it applies to and wants three things: a ValueError, its exact
// text, and an empty folder afterwards. The values sit right at the limits, and
// TheEndsOfTheWritableRangesReadBack covers the last values still accepted, so a moved limit fails
// one of the two tests.
TEST_F(ReadBackTest, WritersRefuseWhatNoReaderTakes) {
  // The bad text comes third, after a valid non-ASCII text and a null. The message must therefore
  // name row 2: the null counts as a row, and the valid multi-byte letter must not be reported.
  const auto texts = [](std::string bad) {
    return one_column("s", Column::from_optional_strings({std::string("z\u00fcrich"), std::nullopt, bad}));
  };
  constexpr std::int64_t kMax = INT64_MAX;
  constexpr std::int64_t kMin = INT64_MIN;
  // Which writers must refuse the case. Where the two formats differ, a value gets a case for one
  // format alone, or two cases with different messages.
  enum class Formats { Both, CsvOnly, ParquetOnly };
  struct Case {
    std::string what;
    DataFrame df;
    std::string message;
    Formats formats = Formats::Both;
  };
  // Parquet keeps times in microseconds, so its last one is 23:59:59.999999 and 24:00:00 is
  // already refused. The CSV writer takes 24:00:00 itself, which is why 86'400'000'000'000 ns is a
  // Parquet case and the CSV case lies 1 ns later.
  const std::string outside_day = "column 't' holds a time at row 1 outside the day (00:00:00 to 23:59:59.999999), "
                                   "which a Parquet file cannot hold";
  const std::string outside_day_csv =
      "column 't' holds a time at row 1 outside the day (00:00:00 to 24:00:00), which a CSV file cannot hold";
  const std::string time_fraction = "column 't' holds a time at row 1 with a fraction of a microsecond, which a "
                                    "Parquet file does not keep (it stores microseconds); round it first";
  // The dates named here are the days -(INT32_MAX - 1) and INT32_MAX - 1. That leaves out three
  // 32-bit values, INT32_MIN, -INT32_MAX and INT32_MAX, and each has a case below.
  const std::string date_range = "column 'd' holds a date at row 1 outside the range a CSV or Parquet file can hold "
                                 "(-5877641-06-25 to 5881580-07-10)";
  const std::string duration_fraction = "column 't' holds a duration at row 1 with a fraction of a microsecond, which "
                                        "a CSV file does not keep (it stores microseconds); round it first or write "
                                        "Parquet";
  // The limit is INT64_MAX / 1000 = 9223372036854775 ms, which is 106751991 days of 86400000 ms
  // plus 14454775 ms, or 04:00:54.775. One millisecond more no longer fits 64 bits once multiplied
  // by 1000.
  const std::string long_duration = "column 't' holds a duration at row 1 longer than 106751991 days 04:00:54.775, "
                                    "which a CSV file cannot hold (it stores microseconds); write Parquet instead";
  const std::string text_at_2 = "column 's' holds text that is not valid UTF-8 at row 2, which a CSV or Parquet file "
                                "cannot hold; fix or remove it first";
  // The limits come from microseconds even for a column in milliseconds. The upper one is
  // 9223372036854775 ms, since 9223372036854776 * 1000 exceeds INT64_MAX. The lower one is
  // -9223372022400000 ms, exactly 106751991 days before the epoch, hence its midnight.
  const std::string ms_range = "column 't' holds a datetime at row 1 outside the range a CSV or Parquet file can hold "
                               "(-290308-12-22 00:00:00 to 294247-01-10 04:00:54.775)";
  // The five text cases break UTF-8 in different ways: an impossible byte, a sequence that stops
  // early, two bytes for U+0000, the surrogate U+D800, and U+110000. The smallest duration in ns
  // ends in 808 ns, so it fails for its fraction and not for its length: divided by 1000 it fits
  // easily. Among the names, 'x' stands first so that the message has to pick out the clashing
  // pair 'A' and 'a'.
  const std::vector<Case> cases = {
      {"a stray byte", texts("bad\xff"), text_at_2},
      {"a cut sequence", texts("\xe2\x82"), text_at_2},
      {"an overlong form", texts("\xc0\x80"), text_at_2},
      {"a surrogate", texts("\xed\xa0\x80"), text_at_2},
      {"past U+10FFFF", texts("\xf4\x90\x80\x80"), text_at_2},
      {"a category", one_column("c", Column::categorical_from_strings({std::string("a"), std::string("b\xfe")})),
       "column 'c' holds a category that is not valid UTF-8 ('b\\xfe'), which a CSV or Parquet file cannot hold; "
       "fix or remove it first"},
      {"a column name", one_column("x\xff", Column::from_strings({"a"})),
       "the column name 'x\\xff' is not valid UTF-8, which a CSV or Parquet file cannot hold; rename it first"},
      {"milliseconds after year 294,247", datetimes(TimeUnit::Milliseconds, std::nullopt, 9223372036854776), ms_range},
      {"the largest milliseconds", datetimes(TimeUnit::Milliseconds, std::nullopt, kMax), ms_range},
      {"milliseconds before 290309 BC", datetimes(TimeUnit::Milliseconds, std::nullopt, -9223372022400001), ms_range},
      {"the largest microseconds", datetimes(TimeUnit::Microseconds, std::nullopt, kMax),
       "column 't' holds a datetime at row 1 outside the range a CSV or Parquet file can hold "
       "(-290308-12-22 00:00:00 to 294247-01-10 04:00:54.775806)"},
      {"the smallest microseconds", datetimes(TimeUnit::Microseconds, "UTC", kMin),
       "column 't' holds a datetime at row 1 outside the range a CSV or Parquet file can hold "
       "(-290308-12-22 00:00:00 to 294247-01-10 04:00:54.775806)"},
      // (A CSV file holds every datetime in nanoseconds, spelled by the writer.)
      {"the largest nanoseconds", datetimes(TimeUnit::Nanoseconds, std::nullopt, kMax),
       "column 't' holds a datetime at row 1 outside the range a Parquet file can hold "
       "(1677-09-21 00:12:43.145225000 to 2262-04-11 23:47:16.854775806)",
       Formats::ParquetOnly},
      {"the smallest zoned nanoseconds", datetimes(TimeUnit::Nanoseconds, "UTC", kMin),
       "column 't' holds a datetime at row 1 outside the range a Parquet file can hold "
       "(1677-09-21 00:12:43.145225000 to 2262-04-11 23:47:16.854775806)",
       Formats::ParquetOnly},
      {"a zoned datetime of 1 ns", datetimes(TimeUnit::Nanoseconds, "UTC", 1),
       "column 't' holds a datetime at row 1 with a fraction of a microsecond, which a Parquet file does not "
       "keep for a datetime with a time zone (it stores microseconds); round it first",
       Formats::ParquetOnly},
      // (A CSV file holds the end of the day and nanoseconds, spelled by the writer.)
      {"a time before midnight", times(-1'999'000'000), outside_day, Formats::ParquetOnly},
      {"a time before midnight", times(-1'999'000'000), outside_day_csv, Formats::CsvOnly},
      {"a time of -1 ns", times(-1), outside_day, Formats::ParquetOnly},
      {"a time of -1 ns", times(-1), outside_day_csv, Formats::CsvOnly},
      {"a time of 24 h", times(86'400'000'000'000), outside_day, Formats::ParquetOnly},
      {"a time of 24 h and 1 ns", times(86'400'000'000'001), outside_day_csv, Formats::CsvOnly},
      {"a time of 25 h", times(90'000'000'000'000), outside_day, Formats::ParquetOnly},
      {"a time of 25 h", times(90'000'000'000'000), outside_day_csv, Formats::CsvOnly},
      {"a time of 6.1e18 ns", times(6'100'000'000'000'000'000), outside_day, Formats::ParquetOnly},
      {"a time of 6.1e18 ns", times(6'100'000'000'000'000'000), outside_day_csv, Formats::CsvOnly},
      {"a time of 1 ns", times(1), time_fraction, Formats::ParquetOnly},
      {"the smallest date", dates(INT32_MIN), date_range},
      {"the date DuckDB takes for minus infinity", dates(-INT32_MAX), date_range},
      {"the largest date", dates(INT32_MAX), date_range},
      {"a duration of 1 ns", durations(TimeUnit::Nanoseconds, 1), duration_fraction, Formats::CsvOnly},
      {"the smallest duration in ns", durations(TimeUnit::Nanoseconds, kMin), duration_fraction, Formats::CsvOnly},
      // (A CSV file holds every duration of 64 bits of microseconds, the
      // longest spelled by the writer.)
      {"the smallest duration in ms", durations(TimeUnit::Milliseconds, kMin), long_duration, Formats::CsvOnly},
      {"a duration in ms past 64 bits of microseconds", durations(TimeUnit::Milliseconds, kMax / 1000 + 1),
       long_duration, Formats::CsvOnly},
      {"names differing in case", named({"x", "A", "a"}),
       "columns 'A' and 'a' differ only in case, which the CSV and Parquet writers cannot keep apart (the second "
       "would be written renamed); rename one first"},
      {"a name with a leading blank", named({"ok", " a"}),
       "the column name ' a' starts or ends with a blank, which a CSV file does not keep; rename it first",
       Formats::CsvOnly},
      {"a name with a trailing no-break space", named({"b\u00a0"}),
       "the column name 'b\\xa0' starts or ends with a blank, which a CSV file does not keep; rename it first",
       Formats::CsvOnly},
  };
  for (const Case& c : cases) {
    for (const bool parquet : {false, true}) {
      // The condition reads differently for each format: a Parquet run skips the CsvOnly cases, a
      // CSV run skips the ParquetOnly ones.
      if (parquet ? c.formats == Formats::CsvOnly : c.formats == Formats::ParquetOnly) continue;
      SCOPED_TRACE(c.what + (parquet ? " in Parquet" : " in CSV"));
      const fs::path target = path(parquet ? "out.parquet" : "out.csv");
      try {
        parquet ? write_parquet(c.df, target) : write_csv(c.df, target);
        // Reached only if the writer returned normally. Without this line a value that was
        // silently accepted would show up just as a leftover file below.
        ADD_FAILURE() << "written";
      } catch (const oru::ValueError& e) {
        // The whole text is compared: the format, the absolute path in quoted form, then the
        // reason. For "a time of 1 ns" that is "cannot write the Parquet file '...out.parquet':
        // column 't' holds a time at row 1 with a fraction ...".
        EXPECT_EQ(std::string(e.what()), std::string("cannot write the ") + (parquet ? "Parquet" : "CSV") + " file " +
                                             repr_text(fs::absolute(target).string()) + ": " + c.message);
      }
      // The folder must hold nothing at all, neither the target nor a temporary file. As the
      // folder is shared by the whole loop, this also shows that the next case starts from an
      // empty one.
      EXPECT_TRUE(entries().empty());
    }
  }
  // Nothing that was refused reached DuckDB: the next write and read work.
  const DataFrame good = times(86'399'999'999'000);
  write_csv(good, path("good.csv"));
  // The time is 23:59:59.999999, the last whole microsecond of the day, which both formats take.
  // CSV text carries no types, so the reader is told to expect a time; the Parquet read below gets
  // no such help.
  EXPECT_TRUE(read_csv(path("good.csv"), {.dtypes = {{"t", DataType::Time()}}}).equals(good));
  write_parquet(good, path("good.parquet"));
  EXPECT_TRUE(read_parquet(path("good.parquet")).equals(good));
}

// The counterpart of WritersRefuseWhatNoReaderTakes: values on the accepted side of each limit
// must come back equal in value, type and name. For microseconds, INT64_MAX - 1 is written here
// and INT64_MAX is refused there.
TEST_F(ReadBackTest, TheEndsOfTheWritableRangesReadBack) {
  struct Case {
    std::string what;
    DataFrame df;
    // Has no default, so each case must say whether CSV takes it. Those marked false are durations
    // with a fraction of a microsecond and names with blanks at their ends, both refused by the
    // CSV writer.
    bool csv;             // also through CSV
    bool parquet = true;  // also through Parquet
  };
  // 1 marks a valid row and 0 a null, so row 1 is null and the values beside it still have to
  // survive.
  const frame::Validity null_at_1{1, 0, 1};
  // 2^53 is 9007199254740992, from where a double no longer holds each whole number. In
  // microseconds, 9007199254740992999 still belongs to that millisecond and 9007199254740993000
  // starts the next, so the cases stand on both sides of the step. Day -719'528 is 0000-01-01, and
  // -62'167'219'200'000'000 is the same midnight in microseconds. INT64_MIN / 1000 * 1000
  // truncates toward zero to -9223372036854775000, which drops the 808 ns a CSV file cannot keep.
  // A billion hours is 3.6e18 us, and the case ending in 999 is 1 us short of it.
  const std::vector<Case> cases = {
      {"first milliseconds", datetimes(TimeUnit::Milliseconds, std::nullopt, -9223372022400000), true},
      {"last milliseconds", datetimes(TimeUnit::Milliseconds, std::nullopt, 9223372036854775), true},
      {"first microseconds", datetimes(TimeUnit::Microseconds, std::nullopt, -9223372022400000000), true},
      {"last microseconds", datetimes(TimeUnit::Microseconds, std::nullopt, INT64_MAX - 1), true},
      {"first zoned microseconds", datetimes(TimeUnit::Microseconds, "UTC", -9223372022400000000), true},
      // (Zoned ones past 2^53 milliseconds are spelled by the writer.)
      {"zoned microseconds past 2^53 milliseconds",
       one_column("t", Column(DataType::Datetime(TimeUnit::Microseconds, "UTC"),
                              std::vector<std::int64_t>{-9223372022399998999, -9007199254740992001,
                                                        -9007199254740992000, 9007199254740992999,
                                                        9007199254740993000, INT64_MAX - 1})),
       true},
      {"zoned microseconds at 2^53 milliseconds",
       one_column("t", Column(DataType::Datetime(TimeUnit::Microseconds, "UTC"),
                              std::vector<std::int64_t>{-9007199254740992000, -9007199254740991001,
                                                        9007199254740992999})),
       true},
      {"zoned milliseconds past 2^53", one_column("t", Column(DataType::Datetime(TimeUnit::Milliseconds, "UTC"),
                                                              std::vector<std::int64_t>{-9223372022399999,
                                                                                        -9007199254740993, 0,
                                                                                        9007199254740993,
                                                                                        9223372036854775})),
       true},
      {"first nanoseconds", datetimes(TimeUnit::Nanoseconds, std::nullopt, -9223372036854775000), true},
      {"first zoned nanoseconds", datetimes(TimeUnit::Nanoseconds, "UTC", -9223372036854775000), true},
      {"last nanoseconds", datetimes(TimeUnit::Nanoseconds, std::nullopt, INT64_MAX - 1), true},
      {"whole microseconds of a zoned nanosecond datetime", datetimes(TimeUnit::Nanoseconds, "UTC", -1000), true},
      {"texts", one_column("s\u00e9", Column::from_strings({"\U0010ffff", "\xef\xbf\xbd", "\u00e9\u4eac"})), true},
      {"first date", dates(-(INT32_MAX - 1)), true},
      // (A column holding the year 0 is spelled by the writer, the other
      // years as DuckDB spells them.)
      {"the ends of the dates beside the year 0",
       one_column("d",
                  Column(DataType::Date(), std::vector<std::int32_t>{-(INT32_MAX - 1), -719'528, INT32_MAX - 1})),
       true},
      {"the ends of the datetimes beside the year 0",
       one_column("t", Column(DataType::Datetime(TimeUnit::Microseconds),
                              std::vector<std::int64_t>{-9223372022400000000, -62'167'219'200'000'000 + 1,
                                                        INT64_MAX - 1})),
       true},
      {"the ends of the zoned datetimes beside the year 0",
       one_column("t", Column(DataType::Datetime(TimeUnit::Microseconds, "UTC"),
                              std::vector<std::int64_t>{-9223372022400000000, -62'167'219'200'000'000 + 1,
                                                        INT64_MAX - 1})),
       true},
      {"the ends of the datetimes in ms beside the year 0",
       one_column("t", Column(DataType::Datetime(TimeUnit::Milliseconds),
                              std::vector<std::int64_t>{-9223372022400000, -62'167'219'200'000 + 1,
                                                        9223372036854775})),
       true},
      {"last date", dates(INT32_MAX - 1), true},
      {"last time of the day", times(86'399'999'999'000), true},
      {"first nanosecond of the day", times(1), true, false},
      {"last nanosecond of the day", times(86'399'999'999'999), true, false},
      {"nine fraction digits", times(45'296'123'456'789), true, false},
      {"the end of the day", times(86'400'000'000'000), true, false},
      {"nanoseconds beside a null",
       one_column("t", Column(DataType::Time(), std::vector<std::int64_t>{1, 0, 86'400'000'000'000}, null_at_1)),
       true, false},
      {"a duration of 1 ns", durations(TimeUnit::Nanoseconds, 1), false},
      {"the smallest duration in ns", durations(TimeUnit::Nanoseconds, INT64_MIN), false},
      {"the longest duration in ns that a CSV file takes", durations(TimeUnit::Nanoseconds, INT64_MIN / 1000 * 1000),
       true},
      {"the longest duration in us that DuckDB spells",
       durations(TimeUnit::Microseconds, -3'599'999'999'999'999'999), true},
      {"the longest duration in ms that DuckDB spells", durations(TimeUnit::Milliseconds, 3'599'999'999'999'999),
       true},
      {"the smallest duration in us", durations(TimeUnit::Microseconds, INT64_MIN), true},
      {"the largest duration in us", durations(TimeUnit::Microseconds, INT64_MAX), true},
      {"a billion hours in us", durations(TimeUnit::Microseconds, -3'600'000'000'000'000'000), true},
      {"a billion hours in ms", durations(TimeUnit::Milliseconds, 3'600'000'000'000'000), true},
      {"the longest durations in ms that a CSV file takes",
       one_column("t", Column(DataType::Duration(TimeUnit::Milliseconds),
                              std::vector<std::int64_t>{-(INT64_MAX / 1000), 0, INT64_MAX / 1000}, null_at_1)),
       true},
      {"names with blanks at their ends", named({" a", "b ", "\u3000c"}), false},
      {"names differing in a letter beyond ASCII", named({"\u00c9", "\u00e9"}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.parquet) {
      // The same two file names serve each case, so from the second one on a write also has to
      // replace the earlier file completely.
      write_parquet(c.df, path("t.parquet"));
      // No types are passed, so the unit, the time zone and the category type have to come from
      // the file itself.
      const DataFrame back = read_parquet(path("t.parquet"));
      EXPECT_TRUE(back.equals(c.df)) << back.to_string();
    }
    if (!c.csv) continue;
    write_csv(c.df, path("t.csv"));
    CsvReadOptions typed;
    // The schema of the written frame becomes the read options. Left to guess, the reader could
    // not tell from the text whether a datetime was kept in milliseconds or microseconds, and
    // equals would fail on the type.
    for (const auto& [name, dtype] : c.df.schema()) typed.dtypes.emplace_back(name, dtype);
    const DataFrame csv_back = read_csv(path("t.csv"), typed);
    EXPECT_TRUE(csv_back.equals(c.df)) << csv_back.to_string();
  }
}

/// A one-column Arrow stream of 64-bit values with the given Arrow format,
/// which DuckDB takes as it is: the way to put values into a file that
/// DuckDB's own SQL would refuse.
class Int64Stream {
 public:
  // Fills in the C callbacks of an Arrow stream. They are lambdas without captures, as only those
  // convert to plain function pointers, so each finds its object again through private_data.
  Int64Stream(std::string format, std::vector<std::int64_t> values)
      : format_(std::move(format)), values_(std::move(values)) {
    stream_.private_data = this;
    // Describes a struct ("+s") with one child, the form in which Arrow passes a table. The child
    // is the column "t" in the caller's format, and its flag 2 means nullable. The structs point
    // into this object, so it must outlive the consumer.
    stream_.get_schema = [](ArrowArrayStream* s, ArrowSchema* out) {
      auto& self = *static_cast<Int64Stream*>(s->private_data);
      self.child_schema_ = ArrowSchema{self.format_.c_str(), "t", nullptr, 2, 0, nullptr, nullptr, release, nullptr};
      self.child_schemas_[0] = &self.child_schema_;
      *out = ArrowSchema{"+s", "", nullptr, 0, 1, self.child_schemas_, nullptr, release, nullptr};
      return 0;
    };
    stream_.get_next = [](ArrowArrayStream* s, ArrowArray* out) {
      auto& self = *static_cast<Int64Stream*>(s->private_data);
      // The values go out as one batch. From the second call on, an array whose release is null
      // tells the consumer that the stream has ended; the return value 0 only means that no error
      // occurred.
      if (self.sent_) {
        *out = ArrowArray{};
        return 0;
      }
      self.sent_ = true;
      const auto n = static_cast<std::int64_t>(self.values_.size());
      // Slot 0, the validity bitmap, stays null, which Arrow allows when the null count is 0. Slot
      // 1 points straight at the vector, so the values reach DuckDB uncopied and unchecked by this
      // class.
      self.buffers_[1] = self.values_.data();
      self.child_ = ArrowArray{n, 0, 0, 2, 0, self.buffers_, nullptr, nullptr, release, nullptr};
      self.children_[0] = &self.child_;
      *out = ArrowArray{n, 0, 0, 1, 1, self.root_buffers_, self.children_, nullptr, release, nullptr};
      return 0;
    };
    // The callbacks above return 0 on each path, so there is no error text to give.
    stream_.get_last_error = [](ArrowArrayStream*) -> const char* { return nullptr; };
    stream_.release = [](ArrowArrayStream* s) { s->release = nullptr; };
  }
  // The stream, the child pointers and the buffers refer to this very object, so a copy would hand
  // out pointers into the original. Declaring these also keeps the class from getting a move
  // constructor.
  Int64Stream(const Int64Stream&) = delete;
  Int64Stream& operator=(const Int64Stream&) = delete;

  /// Writes the stream as a Parquet file.
  void write_parquet(const fs::path& target) { write(target, "parquet"); }
  /// Writes the stream as a file of DuckDB's `format` (csv, parquet).
  void write(const fs::path& target, const std::string& format) {
    // Registers the stream as a view, copies the view to the file and drops it. An object serves
    // one write: sent_ is never set back, so a second write would find no rows. The tests make a
    // temporary for each file.
    duck::Connection con = duck::connect_shared();
    // The address of the object makes the name unique among streams alive at the same time.
    const std::string view = "oru_test_stream_" + std::to_string(reinterpret_cast<std::uintptr_t>(this));
    // ASSERT_EQ returns from this function alone, so after a failed registration the test goes on
    // without its file. It also requires that the function return void.
    ASSERT_EQ(duckdb_arrow_scan(con.get(), view.c_str(), reinterpret_cast<duckdb_arrow_stream>(&stream_)),
              DuckDBSuccess);
    con.query("COPY (SELECT * FROM " + duck::quote_identifier(view) + ") TO " + duck::quote_literal(target.string()) +
              " (FORMAT " + format + ")");
    // The view refers to stream_ by pointer and must not outlive this object. If the COPY throws,
    // this line is not reached.
    con.query("DROP VIEW " + duck::quote_identifier(view));
  }

 private:
  // Setting release to null is how Arrow marks a struct as released. Nothing is freed, since the
  // members own the memory. The two overloads let the same name fit both the schema and the array
  // field.
  static void release(ArrowSchema* s) { s->release = nullptr; }
  static void release(ArrowArray* a) { a->release = nullptr; }

  std::string format_;
  std::vector<std::int64_t> values_;
  bool sent_ = false;
  ArrowArrayStream stream_{};
  ArrowSchema child_schema_{};
  ArrowSchema* child_schemas_[1] = {nullptr};
  ArrowArray child_{};
  ArrowArray* children_[1] = {nullptr};
  // The validity bitmap, then the values, in the order Arrow lays down for fixed-width columns. A
  // struct has the bitmap alone, hence the single slot in root_buffers_.
  const void* buffers_[2] = {nullptr, nullptr};
  const void* root_buffers_[1] = {nullptr};
};

// The writers refuse such times, so the files are made from a raw stream. "ttu" is Arrow's format
// for a 64-bit time in microseconds.
TEST_F(ReadBackTest, ATimeBeyondTheDayIsAMalformedFile) {
  constexpr std::int64_t kDay = 86'400'000'000;  // microseconds
  // One value far beyond the day, then the nearest wrong value on each side: 86400000001 and -1.
  for (const std::int64_t bad : {std::int64_t{1} << 60, kDay + 1, std::int64_t{-1}}) {
    SCOPED_TRACE(bad);
    Int64Stream({"ttu"}, {0, bad}).write_parquet(path("time.parquet"));
    for (const bool scan : {false, true}) {
      try {
        // The full read and the lazy scan must fail with the same error. The casts to void give
        // both branches one type and drop the frames.
        scan ? (void)engine::io::scan_parquet(path("time.parquet")).collect() : (void)read_parquet(path("time.parquet"));
        ADD_FAILURE() << "read";
      } catch (const FileEngineError& e) {
        EXPECT_EQ(e.kind(), FileErrorKind::Parse);
        EXPECT_EQ(e.path(), path("time.parquet"));
        // The text names the column and the raw number, for example "column 't' holds the TIME
        // value -1 microseconds, ...". The path is not part of it; the handler gets that from
        // path().
        EXPECT_EQ(std::string(e.what()), "column 't' holds the TIME value " + std::to_string(bad) +
                                             " microseconds, outside a day (0 to 86400000000)");
      }
    }
  }
  // The end of the day itself is a time DuckDB writes ("24:00:00").
  Int64Stream({"ttu"}, {0, kDay}).write_parquet(path("time.parquet"));
  const DataFrame day = read_parquet(path("time.parquet"));
  // The file counts microseconds and the column nanoseconds, so 86'400'000'000 comes back as
  // 86'400'000'000'000.
  EXPECT_EQ(day.column("t").column().values<std::int64_t>()[1], kDay * 1000);
}

TEST_F(ReadBackTest, AFailureInsideDuckDbLeavesLaterCallsWorking) {
  // A negative TIME makes DuckDB's CSV writer fail one of its own internal
  // checks, after which DuckDB refuses every statement of that database. The
  // writers refuse such a time before DuckDB sees it; the raw stream hands
  // it over anyway.
  try {
    // "ttn" is a 64-bit time in nanoseconds, here 1.999 seconds before midnight.
    Int64Stream({"ttn"}, {0, -1'999'000'000}).write(path("bad.csv"), "csv");
    ADD_FAILURE() << "written";
  } catch (const duck::Error& e) {
    // The error type matters: an ordinary error would not put the database into the state from
    // which the calls below have to recover.
    EXPECT_EQ(e.type(), DUCKDB_ERROR_INTERNAL) << e.what();
  }
  const DataFrame df = one_column("a", Column::from_int64({1, 2}));
  write_csv(df, path("ok.csv"));
  EXPECT_TRUE(read_csv(path("ok.csv")).equals(df));
  write_parquet(df, path("ok.parquet"));
  EXPECT_TRUE(read_parquet(path("ok.parquet")).equals(df));
  EXPECT_TRUE(engine::io::scan_csv(path("ok.csv")).collect().equals(df));
}

TEST_F(ReadBackTest, InfiniteTimestampsOfOtherToolsPrint) {
  // DuckDB (and other tools) mark infinite timestamps by the ends of the
  // 64-bit range; they read as the extreme datetimes.
  duck::Connection con = duck::connect_shared();
  // DuckDB writes this file itself, because write_parquet refuses such datetimes.
  con.query("COPY (SELECT * FROM (VALUES ('-infinity'::TIMESTAMP), ('infinity'::TIMESTAMP)) v(t)) TO " +
            duck::quote_literal(path("inf.parquet").string()) + " (FORMAT parquet)");
  const DataFrame df = read_parquet(path("inf.parquet"));
  // This is -INT64_MAX microseconds, about four hours below the earliest datetime the writers
  // accept. The infinity in the next row is INT64_MAX, one microsecond past the latest.
  EXPECT_EQ(df.column("t").column().value(0).str(), "-290308-12-21 19:59:05.224193");
  EXPECT_EQ(df.column("t").column().value(1).str(), "294247-01-10 04:00:54.775807");
  EXPECT_NE(df.to_string().find("-290308-12-21 19:59:05.224193"), std::string::npos) << df.to_string();
}

}  // namespace
}  // namespace oru::fileio_test
