// A scan that was used reads its file as it is at each later use: once the
// file changed, schema(), columns() and collect() of the same scan give what
// a read of the file gives then, or fail as that read fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fixture.hpp"
#include "oru/frame/expr.hpp"
#include "oru/frame/lazy.hpp"
#include "oru/io/io.hpp"

namespace oru::io_test::scan_changes {
namespace {

class ScanChanges : public IoTest {};

/// One format's reader and scanner, and the writer of a version of its file
/// at a path.
struct Format {
  const char* name;
  const char* file;
  std::function<DataFrame(const fs::path&)> read;
  std::function<frame::LazyFrame(const fs::path&)> scan;
};

const Format kCsv{"csv", "s.csv", [](const fs::path& p) { return read_csv(p); },
                  [](const fs::path& p) { return scan_csv(p); }};
const Format kParquet{"parquet", "s.parquet", [](const fs::path& p) { return read_parquet(p); },
                      [](const fs::path& p) { return scan_parquet(p); }};

std::string bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put_bytes(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

/// The bytes of `df` written as a Parquet file.
std::string parquet_bytes(const DataFrame& df, const fs::path& scratch) {
  write_parquet(df, scratch);
  std::string bytes = bytes_of(scratch);
  fs::remove(scratch);
  return bytes;
}

std::int64_t written_ns(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
}

/// Sets the time of last writing of `p` to `ns`; false when the file system
/// does not keep it to the nanosecond.
bool set_written_ns(const fs::path& p, std::int64_t ns) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<std::time_t>(ns / 1'000'000'000);
  times[1].tv_nsec = static_cast<long>(ns % 1'000'000'000);
  EXPECT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  return written_ns(p) == ns;
}

/// How the file changes: replaced by another file renamed over it (as a
/// writer replaces a file), or rewritten in place to as many bytes with a
/// time of last writing one nanosecond later (the same file, the same size).
enum class How { Renamed, InPlace };

void change_to(const fs::path& p, const std::string& bytes, How how) {
  if (how == How::Renamed) {
    const fs::path next = p.parent_path() / "next.tmp";
    put_bytes(next, bytes);
    fs::rename(next, p);
    return;
  }
  ASSERT_EQ(fs::file_size(p), bytes.size()) << "an in-place change keeps the size";
  const std::int64_t before = written_ns(p);
  put_bytes(p, bytes);
  // Set, not waited for: the time the rewrite gets may equal the one before.
  if (!set_written_ns(p, before + 1)) {
    ASSERT_TRUE(set_written_ns(p, before + 1'000'000'000));
  }
}

/// The path an error names, if it names one.
Value path_of(const IoError& e) {
  const Value* path = e.extra() ? e.extra()->find(Value("path")) : nullptr;
  return path != nullptr ? *path : Value();
}

std::string schema_text(const frame::FrameSchema& schema) {
  std::string out;
  for (const auto& [name, dtype] : schema) out += (out.empty() ? "" : ", ") + name + ": " + dtype.to_string();
  return out;
}

/// One use of a scan, compared with the same of the frame a read gives.
enum class Use { Collect, Schema, Columns, SelectFirst };

const char* use_name(Use use) {
  switch (use) {
    case Use::Collect: return "collect";
    case Use::Schema: return "schema";
    case Use::Columns: return "columns";
    case Use::SelectFirst: return "select";
  }
  return "";
}

/// Expects `use` of `scan` to give what a read of `p` gives now, or to fail
/// as the read fails (with the scan's operation as where()).
void expect_as_read(const Format& f, const frame::LazyFrame& scan, Use use, const fs::path& p) {
  SCOPED_TRACE(use_name(use));
  std::optional<DataFrame> read;
  std::optional<IoError> refused;
  try {
    read = f.read(p);
  } catch (const IoError& e) {
    refused = e;
  }
  // The first column of the file read, or of the first version when it fails.
  const std::string first = read && read->width() > 0 ? read->columns().front() : "a";
  const auto call = [&] {
    switch (use) {
      case Use::Collect: {
        const DataFrame got = scan.collect();
        EXPECT_TRUE(read && got.equals(*read)) << got.to_string() << "\ninstead of\n"
                                               << (read ? read->to_string() : refused->detail());
        break;
      }
      case Use::Schema: {
        const frame::FrameSchema got = scan.schema();
        EXPECT_TRUE(read && got == read->schema()) << schema_text(got);
        break;
      }
      case Use::Columns: {
        const std::vector<std::string> got = scan.columns();
        EXPECT_TRUE(read && got == read->columns()) << testing::PrintToString(got);
        break;
      }
      case Use::SelectFirst: {
        const DataFrame got = scan.select(std::vector<std::string>{first}).collect();
        EXPECT_TRUE(read && got.equals(read->select({first}))) << got.to_string();
        break;
      }
    }
  };
  if (!refused) {
    try {
      call();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "a read gives a frame, the scan fails: " << e.what();
    }
    return;
  }
  std::optional<IoError> failed;
  try {
    failed = io_error(call);
  } catch (const std::exception&) {  // reported by io_error
    return;
  }
  const IoError& got = *failed;
  EXPECT_EQ(got.code(), refused->code());
  EXPECT_EQ(got.title(), refused->title());
  EXPECT_EQ(got.detail(), refused->detail());
  EXPECT_EQ(got.where(), std::string("io.scan_") + f.name);
  EXPECT_EQ(path_of(got), Value(p.string()));
}

/// A CSV file's first and next contents.
struct CsvCase {
  const char* name;
  std::string first;
  std::string next;
};

std::vector<CsvCase> csv_cases() {
  return {
      // Columns of datetimes: microseconds, then a value of nine fraction
      // digits (or of ten, which no column holds), and back.
      {"more fraction digits", "t\n2020-01-01 00:00:00.123456\n2020-01-01 00:00:00.12345\n",
       "t\n2020-01-01 00:00:00.123456789\n2020-01-01 00:00:00.12\n"},
      {"three fraction digits, then nine", "t\n2020-01-01 00:00:00.123\n", "t\n2020-01-01 00:00:00.123456789\n"},
      {"ten non-zero fraction digits", "t\n2020-01-01 00:00:00.123456\n2020-01-01 00:00:00.12345\n",
       "t\n2020-01-01 00:00:00.1234567891\n2020-01-01 00:00:00.1\n"},
      {"fewer fraction digits", "t\n2020-01-01 00:00:00.123456789\n2020-01-01 00:00:00.12\n",
       "t\n2020-01-01 00:00:00.123456\n2020-01-01 00:00:00.12345\n"},
      // Flags, then texts that DuckDB would take for flags, and back.
      {"t/f texts", "b\ntrue\ntrue\n", "b\nt\nf\nt\nf\nf\n"},
      {"yes/no texts", "b\ntrue\nfalse\n", "b\nyes\nno\nyes\n"},
      {"yes/no, then flags", "b\nyes\nno\nyes\n", "b\ntrue\nfalse\n"},
      // Headers that DuckDB would rename.
      {"header a,A", "a,b\n1,2\n", "a,A\n1,2\n"},
      {"header a,a", "a,b\n1,2\n", "a,a\n1,2\n"},
      {"header a,A, then a,b", "a,A\n1,2\n", "a,b\n1,2\n"},
      {"replaced by columns p, q", "a,b\n1,2\n", "p,q\n3,4\n"},
      // Emptied.
      {"emptied", "a\n1\n", ""},
      {"only a newline", "a\n1\n", "\n"},
      {"only a newline, after a header alone", "a", "\n"},
      {"only blanks", "a\n1\n", "    "},
      {"only a byte-order mark", "a\n1", "\xEF\xBB\xBF"},
  };
}

/// A Parquet file's first and next frames.
struct ParquetCase {
  const char* name;
  DataFrame first;
  std::optional<DataFrame> next;  // nothing: `next_bytes` instead
  std::string next_bytes;
  bool same_size = false;  // the two files have one size, so that the file can change in place
};

std::vector<ParquetCase> parquet_cases() {
  const auto ints = [](const char* name, std::vector<std::int64_t> v) {
    return DataFrame({Series(name, Column::from_int64(std::move(v)))});
  };
  DataFrame pq({Series("p", Column::from_double({0.5, 1.5})),
                Series("q", Column::from_optional_strings({std::string("x"), std::nullopt}))});
  DataFrame texts({Series("v", Column::from_optional_strings({std::string("one"), std::string("two")}))});
  return {
      {"replaced by columns p, q", survey_frame(), pq, ""},
      // Files of one size (Parquet stores a real in a byte less than an integer).
      {"another column name", ints("v", {300, 301, 302}), ints("w", {302, 303, 304}), "", true},
      {"another column name and type", ints("v", {300, 301, 302}),
       DataFrame({Series("vv", Column::from_double({301.5, 302.5, 303.5}))}), "", true},
      {"another column type", ints("v", {1, 2}), texts, ""},
      {"emptied", survey_frame(), std::nullopt, ""},
      {"not Parquet", survey_frame(), std::nullopt, "a,b\n1,2\n"},
  };
}

TEST_F(ScanChanges, AChangedFileIsReadAsItIsNowForEachUseOfOneScan) {
  // Each case: the format, its first version's bytes and its next ones.
  struct Case {
    std::string name;
    const Format* format;
    std::string first;
    std::string next;
  };
  std::vector<Case> cases;
  for (const CsvCase& c : csv_cases()) cases.push_back({std::string("csv, ") + c.name, &kCsv, c.first, c.next});
  for (const ParquetCase& c : parquet_cases()) {
    cases.push_back({std::string("parquet, ") + c.name, &kParquet, parquet_bytes(c.first, path("scratch.parquet")),
                     c.next ? parquet_bytes(*c.next, path("scratch.parquet")) : c.next_bytes});
    if (c.same_size) {
      ASSERT_EQ(cases.back().first.size(), cases.back().next.size()) << c.name;
    }
  }
  for (const Case& c : cases) {
    for (const How how : {How::Renamed, How::InPlace}) {
      if (how == How::InPlace && c.first.size() != c.next.size()) continue;
      for (const Use use : {Use::Collect, Use::Schema, Use::Columns, Use::SelectFirst}) {
        SCOPED_TRACE(c.name + (how == How::Renamed ? ", renamed over" : ", rewritten in place"));
        const Format& f = *c.format;
        const fs::path p = path(f.file);
        put_bytes(p, c.first);
        const frame::LazyFrame scan = f.scan(p);
        // The first use plans the scan for the first version.
        expect_as_read(f, scan, Use::Collect, p);
        expect_as_read(f, scan, Use::Schema, p);
        change_to(p, c.next, how);
        expect_as_read(f, scan, use, p);
        fs::remove(p);
      }
    }
  }
}

TEST_F(ScanChanges, AUsedScanWhoseFileIsGoneOrUnreadableFailsAsAReadOfItWould) {
  for (const Format* f : {&kCsv, &kParquet}) {
    for (const auto& [change_name, change] : kFileChanges) {
      // Root reads every file whatever its mode.
      if (change == FileChange::Unreadable && running_as_root()) continue;
      for (const Use use : {Use::Collect, Use::Schema, Use::Columns, Use::SelectFirst}) {
        SCOPED_TRACE(std::string(f->name) + ", " + change_name);
        const fs::path p = path(f->file);
        if (f == &kCsv) {
          write_csv(survey_frame(), p);
        } else {
          write_parquet(survey_frame(), p);
        }
        const frame::LazyFrame scan = f->scan(p);
        expect_as_read(*f, scan, Use::Collect, p);
        expect_as_read(*f, scan, Use::Schema, p);
        after_change(p, change, [&] { expect_as_read(*f, scan, use, p); });
      }
    }
  }
}

TEST_F(ScanChanges, AColumnTheChangedFileLacksIsRefusedNamingTheFile) {
  const DataFrame first({Series("a", Column::from_int64({1, 2})), Series("b", Column::from_int64({3, 4}))});
  const DataFrame next({Series("p", Column::from_int64({5, 6})), Series("q", Column::from_int64({7, 8}))});
  struct Plan {
    const char* name;
    std::function<void(const frame::LazyFrame&)> call;
  };
  const Plan plans[] = {
      {"select, schema", [](const frame::LazyFrame& lf) { (void)lf.select(std::vector<std::string>{"a"}).schema(); }},
      {"select, collect",
       [](const frame::LazyFrame& lf) { (void)lf.select(std::vector<std::string>{"p", "a"}).collect(); }},
      {"filter, collect", [](const frame::LazyFrame& lf) { (void)lf.filter(frame::col("a") == 1).collect(); }},
      {"sort, columns", [](const frame::LazyFrame& lf) { (void)lf.sort({{.column = "a"}}).columns(); }},
  };
  for (const Format* f : {&kCsv, &kParquet}) {
    const fs::path p = path(f->file);
    const std::string kind = f == &kCsv ? "CSV" : "Parquet";
    for (const Plan& plan : plans) {
      SCOPED_TRACE(std::string(f->name) + ", " + plan.name);
      const auto write = [&](const DataFrame& df) {
        const fs::path next = path(std::string("next.") + f->name);
        if (f == &kCsv) {
          write_csv(df, next);
        } else {
          write_parquet(df, next);
        }
        fs::rename(next, p);
      };
      write(first);
      const frame::LazyFrame scan = f->scan(p);
      EXPECT_TRUE(scan.select(std::vector<std::string>{"a"}).collect().equals(first.select({"a"})));
      write(next);
      EXPECT_TRUE(scan.select(std::vector<std::string>{"p"}).collect().equals(next.select({"p"})));
      const IoError e = io_error([&] { plan.call(scan); });
      EXPECT_EQ(e.code(), "IO_READ_FAILED");
      EXPECT_EQ(e.where(), std::string("io.scan_") + f->name);
      EXPECT_EQ(path_of(e), Value(p.string()));
      EXPECT_EQ(e.detail(), "column not found: 'a' in the " + kind + " file " + repr_text(p.string()) +
                                ", whose columns are ['p', 'q']");
    }
  }
}

TEST_F(ScanChanges, AColumnThatAFileRewrittenUnnoticedLacksIsRefusedNamingTheFile) {
  // Rewritten in place within one tick of the clock, to as many bytes: the
  // scan cannot tell the file from the version it planned for, until the
  // file lacks a column of the plan.
  const auto rewrite_unnoticed = [](const fs::path& p, const std::string& bytes) {
    ASSERT_EQ(fs::file_size(p), bytes.size());
    const std::int64_t before = written_ns(p);
    put_bytes(p, bytes);
    ASSERT_TRUE(set_written_ns(p, before));
  };
  const DataFrame first({Series("k", Column::from_int64({1, 2})), Series("v", Column::from_int64({3, 4}))});
  const DataFrame next({Series("p", Column::from_int64({1, 2})), Series("v", Column::from_int64({3, 4}))});
  struct Plan {
    const char* name;
    std::function<DataFrame(const frame::LazyFrame&)> call;
  };
  const Plan plans[] = {
      {"filter", [](const frame::LazyFrame& lf) { return lf.filter(frame::col("k") == 1).collect(); }},
      {"select", [](const frame::LazyFrame& lf) { return lf.select(std::vector<std::string>{"k"}).collect(); }},
      {"filter, select", [](const frame::LazyFrame& lf) {
         return lf.filter(frame::col("k") > 0).select(std::vector<std::string>{"v"}).collect();
       }},
  };
  for (const Format* f : {&kCsv, &kParquet}) {
    const fs::path p = path(f->file);
    const bool csv = f == &kCsv;
    const std::string old_bytes = csv ? "k,v\n1,3\n2,4\n" : parquet_bytes(first, path("scratch.parquet"));
    const std::string new_bytes = csv ? "p,v\n1,3\n2,4\n" : parquet_bytes(next, path("scratch.parquet"));
    for (const Plan& plan : plans) {
      SCOPED_TRACE(std::string(f->name) + ", " + plan.name);
      put_bytes(p, old_bytes);
      const frame::LazyFrame scan = f->scan(p);
      EXPECT_TRUE(plan.call(scan).height() > 0);
      rewrite_unnoticed(p, new_bytes);
      const IoError e = io_error([&] { (void)plan.call(scan); });
      EXPECT_EQ(e.code(), "IO_READ_FAILED");
      EXPECT_EQ(e.where(), std::string("io.scan_") + f->name);
      EXPECT_EQ(path_of(e), Value(p.string()));
      EXPECT_EQ(e.detail(), "column not found: 'k' in the " + std::string(csv ? "CSV" : "Parquet") + " file " +
                                repr_text(p.string()) + ", whose columns are ['p', 'v']");
      // Planned again on the file as it is.
      try {
        EXPECT_TRUE(scan.select(std::vector<std::string>{"p"}).collect().equals(next.select({"p"})));
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
      fs::remove(p);
    }
  }
}

TEST_F(ScanChanges, OneScanUsedFromSeveralThreadsAfterItsFileChangedReadsTheNewFile) {
  const fs::path p = path("s.csv");
  put_bytes(p, "a,A\n1,2\n");
  const frame::LazyFrame scan = scan_csv(p);
  (void)scan.collect();
  change_to(p, "b\nyes\nno\nyes\n", How::Renamed);
  const DataFrame expected = read_csv(p);
  std::vector<int> same(6, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < same.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 4; ++i) {
        try {
          same[t] += (t % 2 == 0 ? scan.collect().equals(expected) : scan.schema() == expected.schema()) ? 1 : 0;
        } catch (const std::exception&) {  // counted as a difference
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const int n : same) EXPECT_EQ(n, 4);
}

}  // namespace
}  // namespace oru::io_test::scan_changes

namespace oru::io_test::scan_changes {
namespace {

/// Two versions of a CSV file whose texts call for other types: A's `e`
/// holds a text, B's are all whole numbers; A's `a` holds reals, B's whole
/// numbers (25,000-row versions of `x` and `y` alike).
std::string version_text(bool a, std::size_t rows) {
  std::string out = "k,a,e\n";
  for (std::size_t i = 0; i < rows; ++i) {
    out += std::to_string(i) + ',' + (a ? std::to_string(i) + ".5" : std::to_string(i * 3)) + ',' +
           (a && i == rows / 2 ? std::string("x1") : std::to_string(i % 7)) + '\n';
  }
  return out;
}

TEST_F(ScanChanges, AFileReplacedWhileItIsReadGivesOneVersionsFrameOrFailsNamingTheFile) {
  const fs::path p = path("swapped.csv");
  struct Version {
    std::string bytes;
    DataFrame whole;
    DataFrame filtered;
  };
  const auto filter = frame::col("k") >= frame::lit(std::int64_t{1});
  std::vector<Version> versions;
  for (const auto& [a, rows] : {std::pair<bool, std::size_t>{true, 200}, {false, 150}, {true, 25'000}, {false, 25'000}}) {
    Version v{version_text(a, rows), DataFrame(), DataFrame()};
    put_bytes(p, v.bytes);
    v.whole = read_csv(p);
    v.filtered = v.whole.filter(filter).select({"a", "e"});
    versions.push_back(std::move(v));
  }
  // A writer replaces the file by renaming a whole version over it, again
  // and again, while the reads below run: the path always names a version.
  for (const std::size_t first : {0, 2}) {
    SCOPED_TRACE(first == 0 ? "versions of 200 and 150 rows" : "versions of 25,000 rows");
    const std::vector<const Version*> pair = {&versions[first], &versions[first + 1]};
    put_bytes(p, pair[0]->bytes);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
      const fs::path next = p.parent_path() / "swapped.tmp";
      for (std::size_t i = 1; !stop.load(); ++i) {
        put_bytes(next, pair[i % 2]->bytes);
        fs::rename(next, p);
      }
    });
    const frame::LazyFrame kept = scan_csv(p);
    int failures = 0;
    for (int i = 0; i < 60; ++i) {
      for (int how = 0; how < 4; ++how) {
        try {
          const bool filtered = how == 3;
          const DataFrame got = how == 0   ? read_csv(p)
                                : how == 1 ? scan_csv(p).collect()
                                : how == 2 ? kept.collect()
                                           : scan_csv(p).filter(filter).select(std::vector<std::string>{"a", "e"}).collect();
          const bool one = std::any_of(pair.begin(), pair.end(), [&](const Version* v) {
            return got.equals(filtered ? v->filtered : v->whole);
          });
          EXPECT_TRUE(one) << "read " << how << ", round " << i << ":\n" << got.head(3).to_string();
        } catch (const IoError& e) {
          // Only a file that kept changing may fail, and the failure says so.
          ++failures;
          EXPECT_NE(e.detail().find("changed while it was read"), std::string::npos) << e.detail();
          EXPECT_EQ(path_of(e), Value(p.string()));
        }
      }
    }
    stop = true;
    writer.join();
    EXPECT_LT(failures, 60) << "most reads give a version";
  }
}

}  // namespace
}  // namespace oru::io_test::scan_changes
