// CSV and Parquet through the public file functions.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/sample_internals.hpp"
#include "engine/io/frame_files.hpp"
#include "fixture.hpp"
#include "oru/core/constants.hpp"
#include "oru/frame/expr.hpp"
#include "oru/frame/lazy.hpp"
#include "oru/io/io.hpp"

namespace oru::io_test {
namespace {

// Writes frames and samples to CSV and Parquet files and checks what comes back through eager
// reads, lazy scans and the functions that create samples. Many tests run one body over both
// formats by looping over the table from formats(), whose entries pair a writer with its reader
// and its scan. The rest check the log lines, the options, and the code, title, place and words of
// the IoError a failing call throws. Files are made at the fixture's path(), and a test that
// expects a refusal also looks, where it matters, at what the failed call left on disk.
class CsvParquet : public IoTest {};

// One format's writer and reader of frames.
struct Format {
  // More than a label for traces: tests compare it with "csv" to choose a branch, and one builds
  // the expected place of an error as "io.scan_" + name. Renaming a format breaks both.
  const char* name;
  const char* file;
  // Takes a DataFrame, so a Sample cannot go through it. Tests that write samples call write_csv
  // or write_parquet directly.
  std::function<void(const DataFrame&, const fs::path&)> write;
  std::function<DataFrame(const fs::path&)> read;
  std::function<frame::LazyFrame(const fs::path&)> scan;
};

// Lambdas rather than plain function pointers: the call inside picks the overload for frames and
// fills in the default options.
std::vector<Format> formats() {
  return {
      {"csv", "survey.csv", [](const DataFrame& df, const fs::path& p) { write_csv(df, p); },
       [](const fs::path& p) { return read_csv(p); }, [](const fs::path& p) { return scan_csv(p); }},
      {"parquet", "survey.parquet", [](const DataFrame& df, const fs::path& p) { write_parquet(df, p); },
       [](const fs::path& p) { return read_parquet(p); }, [](const fs::path& p) { return scan_parquet(p); }},
  };
}

// Row 0 of income holds 10.5, row 1 NaN and row 2 null, and all three must stay distinct in both
// formats.
TEST_F(CsvParquet, RoundTripKeepsNullApartFromNaN) {
  for (const Format& f : formats()) {
    SCOPED_TRACE(f.name);
    const fs::path p = path(f.file);
    f.write(survey_frame(), p);
    const DataFrame back = f.read(p);
    ASSERT_EQ(back.columns(), (std::vector<std::string>{"id", "region", "income", "town"}));
    const frame::Column& income = back.column("income").column();
    EXPECT_EQ(income.value(0), Value(10.5));
    // Validity is checked apart from the value, so a NaN that came back as a null is caught here.
    EXPECT_TRUE(income.is_valid(1));
    EXPECT_TRUE(std::isnan(income.value(1).as_real()));
    EXPECT_TRUE(income.is_null(2));
    const frame::Column& town = back.column("town").column();
    EXPECT_EQ(town.value(0), Value("Köln"));
    EXPECT_TRUE(town.is_null(1));
    // The CSV reader takes an empty field as null by default (null_values is ['']), so an empty
    // text must come back from the file as text, unlike the null in row 1.
    EXPECT_EQ(town.value(3), Value(""));

    // The lazy scan reads the same rows, and only when collected.
    const frame::LazyFrame lazy = f.scan(p).filter(frame::col("region") == frame::lit(2));
    const DataFrame two = lazy.collect();
    EXPECT_EQ(two.column("id").to_values(), (std::vector<Value>{Value(2), Value(3)}));
  }
}

// Version `round` of a small file in format `format`: every version gives a
// file of one byte size, and each has other values, and most another column
// name or type, than the one before. A reader that trusts a file's size and
// time of change to tell versions apart would give back an earlier one.
DataFrame same_size_version(const std::string& format, int round) {
  // Rounds 0 to 29 give 300 to 329, and r + 2 is at most 331, so the integers keep their width.
  const std::int64_t r = 300 + round;  // three digits
  const auto ints = [&](const char* name) { return DataFrame({Series(name, Column::from_int64({r, r + 1, r + 2}))}); };
  const auto texts = [&](const char* name, const std::string& tail) {
    // A CSV text must be as wide as a three-digit integer: round 3 has r = 303, and 303 % 100 + 10
    // = 13 gives "a13". The sum stays at two digits for rounds below 90. In Parquet the same round
    // gives "a303x", where the tail helps to even out the size.
    const std::string mid = format == "csv" ? std::to_string(r % 100 + 10) : std::to_string(r) + tail;
    return DataFrame({Series(name, Column::from_optional_strings({"a" + mid, "b" + mid, "c" + mid}))});
  };
  // In CSV a real must take three characters too. The remainder is 0 to 6, so the values run from
  // 0.5 to 8.5; round 1 has 301 % 7 = 0 and writes 0.5, 1.5 and 2.5.
  const double d = format == "csv" ? static_cast<double>(r % 7) : static_cast<double>(r);
  // Four shapes in turn. In CSV: integers named v, reals named v, integers named w, then texts
  // named v. A stale schema therefore shows up as well as stale values.
  switch (round % 4) {
    case 0: return ints("v");
    case 1:  // Parquet stores a real in one byte less than an integer
      return DataFrame({Series(format == "csv" ? "v" : "vv", Column::from_double({d + 0.5, d + 1.5, d + 2.5}))});
    case 2: return ints("w");
    default: return format == "csv" ? texts("v", "") : texts("label", "x");
  }
}

// Writes a new version at the same path in each round and reads it back at once. Since the size
// never changes, a reader that kept anything from the earlier file would return a frame unequal to
// the version just written.
TEST_F(CsvParquet, AReadSeesTheFileOnDiskAfterItWasReplacedBySomethingOfTheSameSize) {
  struct Case {
    const char* name;
    bool lazy;
    bool other_file_between;  // another file stands at the path between two versions
  };
  const Case cases[] = {
      {"read", false, false},
      {"read, another file between", false, true},
      {"scan", true, false},
      {"scan, another file between", true, true},
  };
  // Thirty rounds pass through each of the four shapes at least seven times.
  constexpr int kRounds = 30;
  for (const Format& f : formats()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(f.name) + ", " + c.name);
      const fs::path p = path(f.file);
      std::uintmax_t size = 0;
      for (int round = 0; round < kRounds; ++round) {
        const DataFrame version = same_size_version(f.name, round);
        std::error_code ec;
        // The first case finds no file here, and later ones find the last version of the case
        // before. The error code overload reports a failure in ec instead of throwing.
        fs::remove(p, ec);
        if (c.other_file_between) {
          write_text(f.file, "another file, of another size");
          fs::remove(p);
        }
        f.write(version, p);
        if (round == 0) size = fs::file_size(p);
        // Guards the premise of the test: with differing sizes a reader could tell the versions
        // apart by size alone. A failed ASSERT leaves the whole test, not just this round.
        ASSERT_EQ(fs::file_size(p), size) << "round " << round << ": the versions must share their byte size";
        // A throwing read is recorded as a failure of its round, and the remaining rounds still
        // run.
        try {
          const DataFrame back = c.lazy ? f.scan(p).collect() : f.read(p);
          EXPECT_TRUE(back.equals(version)) << "round " << round << " read\n"
                                            << back.to_string() << "\ninstead of\n"
                                            << version.to_string();
        } catch (const std::exception& e) {
          ADD_FAILURE() << "round " << round << ": " << e.what();
        }
      }
    }
  }
}

// Eight threads write and read one path at the same time. A read that mixed two files would either
// throw or give a frame equal to none of the versions.
TEST_F(CsvParquet, ReadersOfAParquetFileBeingReplacedGetOneVersionWhole) {
  // Two schemas in turn, each version with values of its own.
  std::vector<DataFrame> versions;
  // The versions differ in length (40, 47, 54 and 61 rows) and in values: column a starts at 0,
  // 1000, 2000 and 3000, so parts of two versions cannot add up to a third.
  for (int v = 0; v < 4; ++v) {
    const std::size_t rows = 40 + 7 * static_cast<std::size_t>(v);
    std::vector<std::int64_t> a;
    std::vector<double> b;
    std::vector<std::optional<std::string>> s;
    for (std::size_t i = 0; i < rows; ++i) {
      a.push_back(static_cast<std::int64_t>(1000 * v) + static_cast<std::int64_t>(i));
      b.push_back(0.25 * static_cast<double>(i) - v);
      // Shifts the texts by the version number: row 0 is "level 0" in version 0 and "level 1" in
      // version 1.
      s.emplace_back("level " + std::to_string((i + static_cast<std::size_t>(v)) % 5));
    }
    // Odd versions store a as Int32 and s as categorical, so neighbouring versions differ in
    // schema too. A schema taken from one file and rows from another would not match either.
    if (v % 2 == 0) {
      versions.emplace_back(std::vector<Series>{Series("a", Column::from_int64(a)), Series("b", Column::from_double(b)),
                                                Series("s", Column::from_optional_strings(s))});
    } else {
      // The range constructor narrows each value. The largest is 3060, well within Int32.
      std::vector<std::int32_t> a32(a.begin(), a.end());
      versions.emplace_back(std::vector<Series>{Series("a", Column(DataType::Int32(), std::move(a32))),
                                                Series("b", Column::from_double(b)),
                                                Series("s", Column::categorical_from_strings(s))});
    }
  }
  const fs::path p = path("shared.parquet");
  // Puts a file in place before the threads start, so that their first writes replace one as well.
  write_parquet(versions[0], p);

  constexpr int kThreads = 8;
  constexpr int kRounds = 12;
  // Guards faults, the one container the threads change. The versions are shared without a lock
  // because they are only read.
  std::mutex mutex;
  std::vector<std::string> faults;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop changes it while threads run. The rest is captured by
    // reference, which holds because the threads are joined before those locals go out of scope.
    threads.emplace_back([&, t] {
      for (int k = 0; k < kRounds; ++k) {
        std::string fault;
        // An exception that left the thread's function would end the whole process through
        // std::terminate, so it is turned into a fault text here.
        try {
          // Threads at the same step write different versions if their numbers are neighbours:
          // thread 3 at step 2 writes version 5 % 4 = 1.
          write_parquet(versions[static_cast<std::size_t>(t + k) % versions.size()], p);
          // Every other read a lazy scan, which reads the file as read_parquet does.
          const DataFrame back = k % 2 == 0 ? read_parquet(p) : scan_parquet(p).collect();
          const auto same = [&](const DataFrame& v) { return back.equals(v); };
          // Another thread may have replaced the file between this thread's write and its read, so
          // any of the versions is a right answer, not just its own.
          if (std::none_of(versions.begin(), versions.end(), same)) {
            fault = "a frame that no writer wrote:\n" + back.to_string();
          }
        } catch (const std::exception& e) {
          fault = e.what();
        }
        if (fault.empty()) continue;
        const std::lock_guard<std::mutex> lock(mutex);
        faults.push_back(std::move(fault));
      }
    });
  }
  // Must come before faults is read below without the lock.
  for (auto& th : threads) th.join();
  // The streamed message is evaluated only when the check fails, so faults.front() is not called
  // on an empty vector. The total is 8 * 12 = 96 reads.
  EXPECT_TRUE(faults.empty()) << faults.size() << " of " << kThreads * kRounds << " reads failed, the first: "
                              << faults.front();
}

// The log shows which options a call ended up with, so defaults and given values are checked
// through its text, and the returned data shows that they took effect.
TEST_F(CsvParquet, OptionsReachTheEngineAndTheLog) {
  write_text("semi.txt", "a;b\n1;x\n2;y\n3;z\n");
  const fs::path p = path("semi.txt");
  const DataFrame df = read_csv(p, {.separator = ';'});
  EXPECT_EQ(df.columns(), (std::vector<std::string>{"a", "b"}));
  const auto lines = messages();
  ASSERT_EQ(lines.size(), 2U);
  // The options appear in Python's spelling (True, None) and in a fixed order, defaults included.
  // A new option or a changed default alters this text.
  EXPECT_EQ(lines[0], "io.read_csv: path=" + p.string() + ", opts={'source': '" + p.string() +
                          "', 'separator': ';', 'has_header': True, 'columns': None, 'dtypes': {}, "
                          "'null_values': [''], 'skip_rows': 0, 'n_rows': None, 'quote_char': '\"', "
                          "'escape_char': None, 'encoding': 'utf8', 'comment': None, 'ignore_errors': False}");
  // The elapsed time differs from run to run, so the line is matched by pattern; regex_match
  // requires the whole line to fit.
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(io\.read_csv ok: rows=3, cols=2, elapsed=\d+\.\d ms)")))
      << lines[1];

  write_parquet(df, path("s.parquet"), {.compression = io::ParquetCompression::Zstd});
  // Drops the lines of the write above, so that message 0 below belongs to the read.
  clear_log();
  const DataFrame some = read_parquet(path("s.parquet"), {.columns = std::vector<std::string>{"b"}, .n_rows = 2});
  // Both options show in the result: column b alone, and the first two of its three rows.
  EXPECT_EQ(some.column("b").to_values(), (std::vector<Value>{Value("x"), Value("y")}));
  EXPECT_EQ(messages().at(0), "io.read_parquet: path=" + path("s.parquet").string() + ", opts={'source': '" +
                                  path("s.parquet").string() + "', 'columns': ['b'], 'n_rows': 2}");

  clear_log();
  write_parquet(df, path("t.parquet"));
  (void)scan_csv(p, {.separator = ';'});
  const auto done = messages();
  // Two lines from the write and two from the scan. The scan logs its end although its frame is
  // never collected, and that line gives no row count.
  ASSERT_EQ(done.size(), 4U);
  // No options were passed, so this pins the defaults of the writer.
  EXPECT_EQ(done[0], "io.write_parquet: path=" + path("t.parquet").string() + ", opts={'file': '" +
                         path("t.parquet").string() + "', 'compression': 'snappy', 'row_group_size': 122880}");
  EXPECT_TRUE(std::regex_match(done[1], std::regex(R"(io\.write_parquet done in \d+\.\d ms)"))) << done[1];
  EXPECT_TRUE(std::regex_match(done[3], std::regex(R"(io\.scan_csv done in \d+\.\d ms)"))) << done[3];
}

TEST_F(CsvParquet, AnUnexpectedExtensionWarnsAndReadsAllTheSame) {
  write_text("survey.dat", "a\n1\n2\n");
  const DataFrame df = read_csv(path("survey.dat"));
  EXPECT_EQ(df.height(), 2U);
  // The whole list is compared, so a second warning would fail the test as well.
  EXPECT_EQ(messages_at(logging::WARNING),
            std::vector<std::string>{"File extension '.dat' may not match format 'csv' (expected ['.csv', '.tsv', "
                                     "'.txt'])"});
}

// Several failures share the code IO_READ_FAILED, so the title is checked too: a file that cannot
// be parsed gives a parse error, while an unknown or doubled column gives "Read refused".
TEST_F(CsvParquet, FailuresAreIoErrors) {
  write_text("empty.csv", "");
  write_text("not.parquet", "this is no parquet file");
  write_text("ok.csv", "a,b\n1,2\n");
  write_text("twice.csv", "a,a\n1,2\n");
  write_parquet(survey_frame(), path("ok.parquet"));
  // A folder is refused as such by the Parquet reader, even though its name ends in .csv.
  fs::create_directory(path("folder.csv"));
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* code;
    const char* where;
    const char* title;
  };
  // A scan of a missing file fails without being collected. The scan of an unknown column is
  // collected inside its lambda, so the refusal counts whichever of the two steps throws it.
  const Case cases[] = {
      {"missing file", [&] { (void)read_csv(path("nope.csv")); }, "FILE_NOT_FOUND", "io.read_csv", "File not found"},
      {"folder", [&] { (void)read_parquet(path("folder.csv")); }, "NOT_A_FILE", "io.read_parquet", "Not a file"},
      {"empty csv", [&] { (void)read_csv(path("empty.csv")); }, "IO_READ_FAILED", "io.read_csv", "CSV parse error"},
      {"not parquet", [&] { (void)read_parquet(path("not.parquet")); }, "IO_READ_FAILED", "io.read_parquet",
       "PARQUET parse error"},
      {"unknown column", [&] { (void)read_csv(path("ok.csv"), {.columns = std::vector<std::string>{"zz"}}); },
       "IO_READ_FAILED", "io.read_csv", "Read refused"},
      {"a header naming a column twice", [&] { (void)read_csv(path("twice.csv")); }, "IO_READ_FAILED", "io.read_csv",
       "Read refused"},
      {"unknown parquet column",
       [&] { (void)read_parquet(path("ok.parquet"), {.columns = std::vector<std::string>{"zz"}}); }, "IO_READ_FAILED",
       "io.read_parquet", "Read refused"},
      {"scan of an unknown parquet column",
       [&] { (void)scan_parquet(path("ok.parquet"), {.columns = std::vector<std::string>{"id", "zz"}}).collect(); },
       "IO_READ_FAILED", "io.scan_parquet", "Read refused"},
      {"scan of a missing file", [&] { (void)scan_csv(path("nope.csv")); }, "FILE_NOT_FOUND", "io.scan_csv",
       "File not found"},
      {"csv into a missing folder", [&] { write_csv(survey_frame(), path("no/such/dir/x.csv")); },
       "IO_WRITE_FAILED", "io.write_csv", "Unexpected write failure"},
      {"parquet into a missing folder", [&] { write_parquet(stratified_sample(), path("no/x.parquet")); },
       "IO_WRITE_FAILED", "io.write_parquet", "Unexpected write failure"},
      {"remote scan", [&] { (void)scan_parquet("s3://bucket/x.parquet"); }, "IO_READ_FAILED", "io.scan_parquet",
       "Read refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const IoError e = io_error(c.call);
    EXPECT_EQ(e.code(), c.code);
    EXPECT_EQ(e.where(), c.where);
    EXPECT_EQ(e.title(), c.title);
  }
  // Two cases above write below this folder. Neither may create it on the way to failing.
  EXPECT_FALSE(fs::exists(path("no")));
  // A Parquet read names what its columns option asks for that the file lacks, as a CSV read does.
  const std::string detail =
      io_error([&] { (void)read_parquet(path("ok.parquet"), {.columns = std::vector<std::string>{"zz"}}); }).detail();
  // rfind from position 0 can match only at the start, so this asks whether the text begins with
  // these words.
  EXPECT_EQ(detail.rfind("the option columns names a column that the Parquet file ", 0), 0U) << detail;
  EXPECT_NE(detail.find("does not have: 'zz'; its columns are ["), std::string::npos) << detail;
}

// Names match by exact case, and the refusal is the same through all three ways of reading.
TEST_F(CsvParquet, TheParquetColumnsOptionNamesColumnsAsTheFileSpellsThem) {
  const fs::path p = path("ages.parquet");
  const DataFrame df({Series("Age", Column::from_int64({30, 41})), Series("w", Column::from_double({1.5, 2.5}))});
  write_parquet(df, p);
  using Columns = std::vector<std::string>;
  struct Reader {
    const char* name;
    std::function<DataFrame(const Columns&)> read;
    const char* where;
  };
  const Reader readers[] = {
      {"read_parquet", [&](const Columns& c) { return read_parquet(p, {.columns = c}); }, "io.read_parquet"},
      {"scan_parquet", [&](const Columns& c) { return scan_parquet(p, {.columns = c}).collect(); },
       "io.scan_parquet"},
      {"create_from_parquet",
       [&](const Columns& c) {
         // Creating a sample adds a row index column. It is dropped so that the frame can be
         // compared with what the plain readers give.
         return oru::detail::internals(create_from_parquet(p, {.columns = c}))._data().drop({std::string(ORU_ROW_INDEX)});
       },
       "io.read_parquet"},
  };
  // Stands in for the '@' of the refusals below, since the path is known only at run time.
  const std::string file = "the Parquet file " + repr_text(p.string());
  struct Case {
    Columns columns;
    const char* refusal;  // nothing: the columns are read
  };
  // A refusal lists just the names the file lacks, in the order asked: of Age, W and AGE it names
  // 'W' and 'AGE'. The case {"w", "Age"} checks that the result follows the order asked for, not
  // the file's.
  const Case cases[] = {
      {{"Age"}, nullptr},
      {{"w", "Age"}, nullptr},
      {{"age"}, "names a column that @ does not have: 'age'; its columns are ['Age', 'w']"},
      {{"Age", "W", "AGE"}, "names columns that @ does not have: 'W', 'AGE'; its columns are ['Age', 'w']"},
  };
  for (const Reader& r : readers) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(r.name) + " " + testing::PrintToString(c.columns));
      if (c.refusal == nullptr) {
        const DataFrame got = r.read(c.columns);
        EXPECT_TRUE(got.equals(df.select(c.columns))) << got.to_string();
        continue;
      }
      const IoError e = io_error([&] { (void)r.read(c.columns); });
      std::string detail = std::string("the option columns ") + c.refusal;
      // The '@' is looked up before the path goes in, so one within the path does no harm. A
      // refusal without '@' would make replace throw.
      detail.replace(detail.find('@'), 1, file);
      EXPECT_EQ(e.title(), "Read refused");
      EXPECT_EQ(e.where(), r.where);
      EXPECT_EQ(e.detail(), detail);
    }
  }
}

// A lazy frame outlives the state of the file it was made from. Whatever first touches the changed
// file must report what a fresh read reports, differing only in the place named.
TEST_F(CsvParquet, AScannedFileChangedBeforeItIsReadFailsAsAReadOfItWould) {
  struct Entry {
    const char* name;
    std::function<void(const frame::LazyFrame&)> call;
  };
  // schema and columns are here because they also need the file, though they return no rows.
  const Entry entries[] = {
      {"collect", [](const frame::LazyFrame& lf) { (void)lf.collect(); }},
      {"collect with a filter", [](const frame::LazyFrame& lf) {
         (void)lf.filter(frame::col("region") == frame::lit(2)).select(std::vector<std::string>{"id"}).collect();
       }},
      {"schema", [](const frame::LazyFrame& lf) { (void)lf.schema(); }},
      {"columns", [](const frame::LazyFrame& lf) { (void)lf.columns(); }},
  };
  for (const Format& f : formats()) {
    for (const auto& [change_name, change] : kFileChanges) {
      // Root reads every file whatever its mode.
      if (change == FileChange::Unreadable && running_as_root()) continue;
      for (const Entry& entry : entries) {
        SCOPED_TRACE(std::string(f.name) + ", " + change_name + ", " + entry.name);
        const fs::path p = path(f.file);
        // Written anew for each entry, so that the scan starts from a good file whatever the pass
        // before did to it. The scan must come before the change.
        f.write(survey_frame(), p);
        const frame::LazyFrame lf = f.scan(p);
        after_change(p, change, [&] {
          // The fresh read sets the expected code and words, so the test needs no table of
          // messages for each kind of change.
          const IoError want = io_error([&] { (void)f.read(p); });
          const IoError got = io_error([&] { entry.call(lf); });
          EXPECT_EQ(got.code(), want.code());
          EXPECT_EQ(got.title(), want.title());
          EXPECT_EQ(got.detail(), want.detail());
          EXPECT_EQ(got.where(), std::string("io.scan_") + f.name);
          EXPECT_EQ(got.extra()->at("path"), Value(p.string()));
        });
      }
    }
  }
}

TEST_F(CsvParquet, AFileThatIsNotItsFormatFailsAlikeReadOrScanned) {
  write_parquet(survey_frame(), path("good.parquet"));
  std::string good;
  {
    std::ifstream in(path("good.parquet"), std::ios::binary);
    good.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string damaged = good;
  // Starting at byte 4 keeps the "PAR1" that opens a Parquet file, and the second half with its
  // closing mark stays as it was. The file thus still looks like Parquet at both ends.
  for (std::size_t i = 4; i < damaged.size() / 2; ++i) damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
  struct File {
    const char* name;
    std::string contents;
    bool parquet;
  };
  // Each file breaks in another way: altered bytes, no closing mark, no bytes, plain text, an
  // unreadable footer, and a CSV header that repeats a name.
  const File files[] = {
      {"damaged.parquet", damaged, true},
      {"cut.parquet", good.substr(0, good.size() / 2), true},
      {"empty.parquet", "", true},
      {"text.parquet", "a,b\n1,2\n", true},
      // A footer of bytes that name no type of field.
      {"markers.parquet", "PAR1" + std::string(100, '\x1d') + std::string("\x40\0\0\0", 4) + "PAR1", true},
      {"twice.csv", "a,a\n1,2\n", false},
  };
  for (const File& file : files) {
    SCOPED_TRACE(file.name);
    write_text(file.name, file.contents);
    const fs::path p = path(file.name);
    // Scans anew on each call, inside io_error, so a failure counts whether it comes from the scan
    // itself or from the call after it.
    const auto scan = [&] { return file.parquet ? scan_parquet(p) : scan_csv(p); };
    const IoError read = io_error([&] { (void)(file.parquet ? read_parquet(p) : read_csv(p)); });
    const IoError collected = io_error([&] { (void)scan().collect(); });
    const IoError described = io_error([&] { (void)scan().schema(); });
    // The place is left out of the comparison, since a scan and a read name different functions.
    for (const IoError* e : {&collected, &described}) {
      EXPECT_EQ(e->code(), read.code());
      EXPECT_EQ(e->title(), read.title());
      EXPECT_EQ(e->detail(), read.detail());
      EXPECT_EQ(e->extra()->at("path"), Value(p.string()));
    }
    if (file.parquet) {
      EXPECT_EQ(read.title(), "PARQUET parse error");
      EXPECT_NE(read.detail().find(repr_text(p.string())), std::string::npos) << read.detail();
      // In the library's words, not DuckDB's category of failure.
      EXPECT_EQ(read.detail().find("Error:"), std::string::npos) << read.detail();
    }
  }
}

TEST_F(CsvParquet, CsvWriterOptionsThatCannotGoTogetherAreRefusedInOurWords) {
  // A null text holding the separator or the quote would not read back as
  // one null field; refused before the target is touched.
  write_text("out.csv", "old contents\n");
  struct Case {
    std::string what;
    io::CsvWriteOptions options;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"the separator", {.null_value = ","},
       "the option null_value (now ',') holds the separator (now ','), which a null text must not hold: it would not "
       "read back as one null field; choose another null_value"},
      {"the separator within", {.separator = ';', .null_value = "n;a"},
       "the option null_value (now 'n;a') holds the separator (now ';'), which a null text must not hold: it would "
       "not read back as one null field; choose another null_value"},
      {"the quote", {.quote_char = '\'', .null_value = "it's"},
       "the option null_value (now \"it's\") holds the quote_char (now \"'\"), which a null text must not hold: it "
       "would not read back as one null field; choose another null_value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const IoError e = io_error([&] { write_csv(survey_frame(), path("out.csv"), c.options); });
    EXPECT_EQ(e.code(), "IO_WRITE_FAILED");
    EXPECT_EQ(e.title(), "Write refused");
    EXPECT_EQ(e.where(), "io.write_csv");
    EXPECT_EQ(e.detail(), "cannot write the CSV file " + repr_text(path("out.csv").string()) + ": " + c.detail);
    // The old text must still be there after the refusal: the options are checked before the file
    // is opened for writing.
    std::ifstream in(path("out.csv"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old contents\n");
  }
  // Null texts without them are written.
  write_csv(survey_frame(), path("out.csv"), {.null_value = "N/A"});
  // The reader is told the same null text, which replaces its default of an empty field.
  EXPECT_EQ(read_csv(path("out.csv"), {.null_values = {"N/A"}}).height(), survey_frame().height());
}

TEST_F(CsvParquet, AMalformedCsvFileIsExplainedInTheLibrarysTerms) {
  write_text("ragged.csv", "a,b\n1,2\n3,4,5\n6,7\n");
  const IoError e = io_error([&] { (void)read_csv(path("ragged.csv")); });
  EXPECT_EQ(e.code(), "IO_READ_FAILED");
  EXPECT_EQ(e.title(), "CSV parse error");
  EXPECT_EQ(e.where(), "io.read_csv");
  EXPECT_EQ(e.detail(), "line 3 of the CSV file " + repr_text(fs::absolute(path("ragged.csv")).string()) +
                            " has 3 fields where the header has 2; check the options separator (now ','), quote_char "
                            "(now '\"'), escape_char (now None), comment (now None) and skip_rows (now 0), or set "
                            "ignore_errors to skip such lines");
  EXPECT_EQ(e.extra()->at("format"), Value("csv"));
  // The engine's own error stays attached as the cause, although the detail is worded anew.
  EXPECT_TRUE(cause_is<engine::io::FileEngineError>(e));
}

TEST_F(CsvParquet, ARefusedWriteLeavesLaterCallsWorking) {
  // A time before midnight once failed inside DuckDB and broke every later call.
  const DataFrame bad(
      {frame::Series("t", frame::Column(frame::DataType::Time(), std::vector<std::int64_t>{-1'999'000'000}))});
  for (const Format& f : formats()) {
    SCOPED_TRACE(f.name);
    const IoError e = io_error([&] { f.write(bad, path(f.file)); });
    EXPECT_EQ(e.code(), "IO_WRITE_FAILED");
    // The two formats allow different ranges: CSV takes a time up to and including 24:00:00,
    // Parquet only up to 23:59:59.999999. The words of the refusal differ accordingly.
    const bool csv = std::string(f.name) == "csv";
    EXPECT_EQ(e.detail(), std::string(csv ? "cannot write the CSV file " : "cannot write the Parquet file ") +
                              repr_text(path(f.file).string()) + ": " +
                              (csv ? "column 't' holds a time at row 0 outside the day (00:00:00 to 24:00:00), which "
                                     "a CSV file cannot hold"
                                   : "column 't' holds a time at row 0 outside the day (00:00:00 to "
                                     "23:59:59.999999), which a Parquet file cannot hold"));
    // The refused write leaves no file behind. The same path is then written and read to show that
    // the failure had no lasting effect.
    EXPECT_FALSE(fs::exists(path(f.file)));
    f.write(survey_frame(), path(f.file));
    EXPECT_TRUE(f.read(path(f.file)).equals(survey_frame()));
  }
}

TEST_F(CsvParquet, UnreadableFileIsPermissionDenied) {
  if (running_as_root()) GTEST_SKIP() << "root reads every file";
  write_text("locked.csv", "a\n1\n");
  fs::permissions(path("locked.csv"), fs::perms::none);
  const IoError e = io_error([&] { (void)read_csv(path("locked.csv")); });
  EXPECT_EQ(e.code(), "PERMISSION_DENIED");
  EXPECT_EQ(e.where(), "io.read_csv");
  ASSERT_TRUE(e.cause());

  fs::create_directory(path("ro"));
  // Without write permission the folder can be entered and listed, but no file can be created in
  // it.
  fs::permissions(path("ro"), fs::perms::owner_read | fs::perms::owner_exec);
  const IoError w = io_error([&] { write_parquet(survey_frame(), path("ro/x.parquet")); });
  EXPECT_EQ(w.where(), "io.write_parquet");
  EXPECT_EQ(w.code(), "PERMISSION_DENIED");
}

TEST_F(CsvParquet, SamplesAreWrittenWithoutTheirKeyColumns) {
  const Sample s = stratified_sample();
  // Checked with ASSERT because the next line dereferences the optional.
  ASSERT_TRUE(oru::detail::internals(s)._internal_design().stratum.has_value());
  const std::string key = *oru::detail::internals(s)._internal_design().stratum;
  // The key column must exist in the sample's data first; otherwise its absence from the file
  // would prove nothing.
  ASSERT_TRUE(oru::detail::internals(s)._data().has_column(key));

  for (const Format& f : formats()) {
    SCOPED_TRACE(f.name);
    const fs::path p = path(f.file);
    if (std::string(f.name) == "csv") {
      write_csv(s, p);
    } else {
      write_parquet(s, p);
    }
    const DataFrame back = f.read(p);
    // The row index is written with the survey's columns, and the stratum key is left out.
    EXPECT_EQ(back.columns(),
              (std::vector<std::string>{std::string(ORU_ROW_INDEX), "id", "region", "income", "town"}));

    // Read back under another design, the sample builds its own keys only.
    const Sample again(back, Design(DesignFields{.psu = "id"}));
    // Had the key been written, it would return here as an ordinary column of the new sample.
    for (const std::string& name : oru::detail::internals(again)._data().columns()) {
      EXPECT_NE(name, key);
    }
    EXPECT_TRUE(
        oru::detail::internals(again)._data().has_column(*oru::detail::internals(again)._internal_design().psu));
  }
}

// The counterpart of the test above: handing over the sample's inner frame instead of the sample
// writes its key columns too.
TEST_F(CsvParquet, FramesAreWrittenAsTheyAre) {
  const Sample s = stratified_sample();
  write_parquet(oru::detail::internals(s)._data(), path("all.parquet"));
  EXPECT_EQ(read_parquet(path("all.parquet")).columns(), oru::detail::internals(s)._data().columns());
}

TEST_F(CsvParquet, CreateSamples) {
  write_csv(survey_frame(), path("survey.csv"));
  write_parquet(survey_frame(), path("survey.parquet"));
  for (const Format& f : formats()) {
    SCOPED_TRACE(f.name);
    const Sample s = std::string(f.name) == "csv" ? create_from_csv(path(f.file)) : create_from_parquet(path(f.file));
    EXPECT_EQ(oru::detail::internals(s)._data().columns(),
              (std::vector<std::string>{std::string(ORU_ROW_INDEX), "id", "region", "income", "town"}));
    // Without a design given, the sample has just the row index it was built with.
    EXPECT_EQ(s.design(), Design(DesignFields{.row_index = std::string(ORU_ROW_INDEX)}));
    EXPECT_EQ(s.labels(), nullptr);
    EXPECT_EQ(s.n_records(), 4U);
  }

  // Options reach the reader; a stored row index is kept.
  const Sample first = create_from_csv(path("survey.csv"), {.n_rows = 2});
  // Two of the file's four rows, so n_rows was passed on to the reader.
  EXPECT_EQ(first.n_records(), 2U);
  EXPECT_FALSE(first.name().has_value());

  // A name is kept on the sample; an empty one leaves it unnamed.
  EXPECT_EQ(create_from_parquet(path("survey.parquet"), {}, "household survey").name(),
            std::optional<std::string>("household survey"));
  EXPECT_FALSE(create_from_csv(path("survey.csv"), {}, "").name().has_value());
  write_csv(stratified_sample(), path("indexed.csv"));
  const Sample indexed = create_from_csv(path("indexed.csv"));
  // This file already holds a row index, written with the sample. Its values 0 to 3 are used as
  // they stand.
  EXPECT_EQ(oru::detail::internals(indexed)._data().column(ORU_ROW_INDEX).to_values(),
            (std::vector<Value>{Value(0), Value(1), Value(2), Value(3)}));

  const IoError e = io_error([&] { (void)create_from_parquet(path("nope.parquet")); });
  // The error names the reader that does the work, not the function that creates the sample.
  EXPECT_EQ(e.where(), "io.read_parquet");
}

}  // namespace
}  // namespace oru::io_test
