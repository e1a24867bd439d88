// CSV files that DuckDB reads through a copy of their bytes (lines ending in
// "\r\n" and "\n" alone, the comment character within lines): what a scan
// holds between its uses, what each use reads, and how such a read fails
// where the process may not write a file that large or where /proc is not
// mounted. The limits run in a child process (this test program run again),
// so that they bind it alone.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fixture.hpp"
#include "oru/errors/io_errors.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/frame/expr.hpp"
#include "oru/frame/lazy.hpp"
#include "oru/io/files.hpp"
#include "oru/io/options.hpp"

namespace oru::io_test {
namespace {

using io::CsvReadOptions;

void put_bytes(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

/// The files read through a copy, listed for the child, each bigger than 4 kB.
struct ListedFile {
  const char* name;
  char comment;
  std::string bytes;
};

std::vector<ListedFile> listed_files() {
  std::string mixed = "a,b\r\n";
  std::string within = "a,b\n#c\n";
  for (int i = 0; i < 1000; ++i) {
    mixed += std::to_string(i) + (i % 2 ? ",x\n" : ",y\r\n");
    within += std::to_string(i) + ",x#y\n";
  }
  return {{"mixed line ends", '-', mixed}, {"comment character within lines", '#', within}};
}

class CsvCopy : public IoTest {
 protected:
  /// Writes `files` and the list of their reads for the child.
  fs::path write_list(const std::vector<ListedFile>& files, std::vector<std::string>& paths) const {
    const fs::path list_path = path("list.txt");
    std::ofstream list(list_path);
    for (std::size_t i = 0; i < files.size(); ++i) {
      const fs::path p = path("file" + std::to_string(i) + ".csv");
      put_bytes(p, files[i].bytes);
      paths.push_back(p.string());
      list << files[i].comment << '\t' << p.string() << '\n';
    }
    return list_path;
  }
};

/// The memory files this process holds open (a copy of a file is one).
int open_memory_files() {
  int n = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    char target[256];
    const std::string name = std::string("/proc/self/fd/") + e->d_name;
    const ::ssize_t len = ::readlink(name.c_str(), target, sizeof target - 1);
    if (len > 0 && std::string_view(target, static_cast<std::size_t>(len)).starts_with("/memfd:")) ++n;
  }
  ::closedir(dir);
  return n;
}

/// The file's bytes and options of each kind of file read through a copy.
struct CopiedFile {
  const char* name;
  std::string first;
  /// Another file of the same size and columns, other values.
  std::string next;
  CsvReadOptions options;
};

std::vector<CopiedFile> copied_files() {
  CsvReadOptions comment;
  comment.comment = '#';
  return {
      {"comment character within a line", "a,b\n#c\n1,x#y\n2,z\n", "a,b\n#c\n7,x#q\n8,w\n", comment},
      {"comment lines only, with comment", "a,b\n#c\n1,x\n2,z\n", "a,b\n#c\n5,u\n6,v\n", comment},
      {"mixed line ends", "a,b\r\n1,x\n2,z\r\n", "a,b\r\n3,q\n4,w\r\n", {}},
  };
}

TEST_F(CsvCopy, AScanBetweenItsUsesHoldsNoDescriptorAndNoCopy) {
  const int before = open_memory_files();
  ASSERT_GE(before, 0);
  for (const CopiedFile& f : copied_files()) {
    SCOPED_TRACE(f.name);
    const fs::path p = path("data.csv");
    put_bytes(p, f.first);
    std::vector<frame::LazyFrame> scans;
    for (int i = 0; i < 4; ++i) scans.push_back(io::scan_csv(p, f.options));
    EXPECT_EQ(open_memory_files(), before) << "made";
    for (const frame::LazyFrame& scan : scans) EXPECT_TRUE(scan.collect().equals(io::read_csv(p, f.options)));
    EXPECT_EQ(open_memory_files(), before) << "used";
    // Replaced by another version: a scan keeps nothing of either.
    const fs::path next = path("next.tmp");
    put_bytes(next, f.next);
    fs::rename(next, p);
    for (const frame::LazyFrame& scan : scans) {
      EXPECT_TRUE(
          scan.filter(frame::col("a") > frame::lit(std::int64_t{0})).collect().equals(io::read_csv(p, f.options)));
    }
    EXPECT_EQ(open_memory_files(), before) << "used after the file was replaced";
  }
}

TEST_F(CsvCopy, AScanReadsWhatTheFileHoldsAtEachUseThoughItsTimeWasPutBack) {
  // An edited copy put back with its time of writing (cp -p, rsync -t).
  for (const CopiedFile& f : copied_files()) {
    SCOPED_TRACE(f.name);
    ASSERT_EQ(f.first.size(), f.next.size());
    const fs::path p = path("data.csv");
    put_bytes(p, f.first);
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    const frame::LazyFrame scan = io::scan_csv(p, f.options);
    EXPECT_TRUE(scan.collect().equals(io::read_csv(p, f.options)));
    put_bytes(p, f.next);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    ASSERT_EQ(fs::file_size(p), f.first.size());
    const DataFrame now = io::read_csv(p, f.options);
    EXPECT_TRUE(scan.collect().equals(now)) << scan.collect() << now;
    EXPECT_TRUE(scan.select({"a"}).collect().equals(now.select({"a"})));
  }
}

// ---- reads in a child process under limits ----

/// The outcome of a read as the child prints it: "rows N" or "<code>: <detail>".
std::string outcome(const std::function<DataFrame()>& read) {
  try {
    return "rows " + std::to_string(read().height());
  } catch (const IoError& e) {
    return e.code() + ": " + e.detail();
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
}

/// Run by the child alone (ORU_CSV_COPY_CHILD names the file listing its
/// reads, one a line: the comment character or '-', a tab, the path): prints
/// the outcome of read_csv and of a scan of each.
TEST(CsvCopyChild, ReadsTheListedFiles) {
  const char* list = std::getenv("ORU_CSV_COPY_CHILD");
  if (list == nullptr) GTEST_SKIP() << "run by CsvCopy tests in a child process";
  std::ifstream in(list);
  std::string line;
  while (std::getline(in, line)) {
    CsvReadOptions o;
    if (line[0] != '-') o.comment = line[0];
    const std::string p = line.substr(2);
    std::string read = outcome([&] { return io::read_csv(p, o); });
    std::string scanned = outcome([&] { return io::scan_csv(p, o).collect(); });
    for (std::string* s : {&read, &scanned})
      for (char& c : *s)
        if (c == '\n') c = ' ';
    std::cout << "@@ " << read << "\n@@ " << scanned << "\n" << std::flush;
  }
}

/// What the child printed and how it ended.
struct ChildRun {
  int status = 0;
  std::vector<std::string> outcomes;
};

/// This test program run again for the reads `list` (see ReadsTheListedFiles),
/// `setup` run in the child before it starts; nothing when the child could
/// not be set up (exit code 77).
std::optional<ChildRun> run_child(const fs::path& list, const std::function<bool()>& setup) {
  char exe[4096];
  const ::ssize_t len = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (len <= 0) return std::nullopt;
  exe[len] = '\0';
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    if (!setup()) ::_exit(77);
    ::setenv("ORU_CSV_COPY_CHILD", list.c_str(), 1);
    char filter[] = "--gtest_filter=CsvCopyChild.*";
    char* args[] = {exe, filter, nullptr};
    ::execv(exe, args);
    ::_exit(76);
  }
  ::close(out[1]);
  std::string text;
  char buf[4096];
  for (::ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  ChildRun run;
  ::waitpid(pid, &run.status, 0);
  if (WIFEXITED(run.status) && WEXITSTATUS(run.status) == 77) return std::nullopt;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("@@ ")) run.outcomes.push_back(line.substr(3));
  return run;
}

TEST_F(CsvCopy, AFileSizeLimitBelowTheFileRefusesTheReadNamingTheLimitAndTheFile) {
  std::vector<std::string> paths;
  const std::vector<ListedFile> files = listed_files();
  const fs::path list = write_list(files, paths);
  const std::optional<ChildRun> run = run_child(list, [] {
    const struct rlimit limit { 1024, 1024 };
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  });
  ASSERT_TRUE(run.has_value());
  ASSERT_TRUE(WIFEXITED(run->status)) << "the child ended by signal " << WTERMSIG(run->status);
  ASSERT_EQ(run->outcomes.size(), 2 * files.size());
  for (std::size_t i = 0; i < run->outcomes.size(); ++i) {
    SCOPED_TRACE(std::string(files[i / 2].name) + (i % 2 ? ", scanned" : ", read"));
    const std::string& got = run->outcomes[i];
    EXPECT_NE(got.find(paths[i / 2]), std::string::npos) << got;
    EXPECT_NE(got.find("file-size limit (ulimit -f) is 1024 bytes"), std::string::npos) << got;
  }
}

TEST_F(CsvCopy, WithoutProcAFileReadThroughACopyReadsAsWithIt) {
  std::vector<std::string> paths;
  std::vector<ListedFile> files = listed_files();
  files.push_back({"plain", '-', "a,b\n1,x\n2,y\n"});
  const fs::path list = write_list(files, paths);
  const std::optional<ChildRun> run = run_child(list, [] {
    // /proc hidden under an empty file system of this child's own mounts.
    if (::unshare(CLONE_NEWNS) != 0) return false;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    if (::mount("none", "/proc", "tmpfs", 0, nullptr) != 0) return false;
    return !fs::exists("/proc/self/fd");
  });
  if (!run) GTEST_SKIP() << "no mount namespace of its own for a child here";
  ASSERT_TRUE(WIFEXITED(run->status)) << "the child ended by signal " << WTERMSIG(run->status);
  ASSERT_EQ(run->outcomes.size(), 2 * files.size());
  for (std::size_t i = 0; i < run->outcomes.size(); ++i) {
    SCOPED_TRACE(std::string(files[i / 2].name) + (i % 2 ? ", scanned" : ", read"));
    CsvReadOptions o;
    if (files[i / 2].comment != '-') o.comment = files[i / 2].comment;
    EXPECT_EQ(run->outcomes[i], "rows " + std::to_string(io::read_csv(paths[i / 2], o).height()));
  }
  // Nor a temporary folder to write to: refused saying what is missing.
  const std::optional<ChildRun> bare = run_child(list, [this] {
    if (::unshare(CLONE_NEWNS) != 0) return false;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    if (::mount("none", "/proc", "tmpfs", 0, nullptr) != 0) return false;
    return ::setenv("TMPDIR", path("no such folder").c_str(), 1) == 0;
  });
  ASSERT_TRUE(bare.has_value());
  ASSERT_TRUE(WIFEXITED(bare->status)) << "the child ended by signal " << WTERMSIG(bare->status);
  ASSERT_EQ(bare->outcomes.size(), 2 * files.size());
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(std::string(files[i / 2].name) + (i % 2 ? ", scanned" : ", read") + ", no temporary folder");
    const std::string& got = bare->outcomes[i];
    EXPECT_NE(got.find(paths[i / 2]), std::string::npos) << got;
    EXPECT_NE(got.find("needs /proc (not mounted here) or a temporary folder"), std::string::npos) << got;
    EXPECT_EQ(got.find("No file at"), std::string::npos) << got;
  }
  EXPECT_EQ(bare->outcomes[4], run->outcomes[4]) << "a file read as it stands needs neither";
}

TEST_F(CsvCopy, AFileThatCannotBeReadIsRefusedInTheLibrarysWordsNamingItsPath) {
  struct Case {
    const char* name;
    std::string bytes;
    bool comment;
    bool ignore_errors;
    /// What the refusal says, when one is expected.
    const char* says;
  };
  const std::vector<Case> cases = {
      {"unclosed quote", "\"\"\"", false, false, "opens a quoted field that is never closed"},
      {"unclosed quote, with comment", "\"\"\"", true, false, "opens a quoted field that is never closed"},
      {"unclosed quote, with comment, ignoring errors", "\"\"\"", true, true, nullptr},
      {"a byte of no character, with comment, ignoring errors", "\xff", true, true, nullptr},
      {"a byte of no character, with comment", "\xff", true, false, nullptr},
      {"unclosed quote after the comment character within a line", "a,b\n1,x#y\n\"\"\"\n", true, false,
       "opens a quoted field that is never closed"},
      {"unclosed quote after mixed line ends", "a,b\r\n1,x\n\"\"\"\n", false, false,
       "opens a quoted field that is never closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = path("data.csv");
    put_bytes(p, c.bytes);
    CsvReadOptions o;
    if (c.comment) o.comment = '#';
    o.ignore_errors = c.ignore_errors;
    for (const bool scanned : {false, true}) {
      SCOPED_TRACE(scanned ? "scanned" : "read");
      try {
        const DataFrame df = scanned ? io::scan_csv(p, o).collect() : io::read_csv(p, o);
        EXPECT_EQ(c.says, nullptr) << "read " << df.height() << " rows";
      } catch (const IoError& e) {
        const std::string detail(e.detail());
        EXPECT_NE(e.code(), "READSTAT_PARSE_FAILED") << detail;
        EXPECT_NE(detail.find(p.string()), std::string::npos) << detail;
        EXPECT_EQ(detail.find("/proc/"), std::string::npos) << detail;
        EXPECT_EQ(detail.find("/dev/fd"), std::string::npos) << detail;
        EXPECT_EQ(detail.find("memfd"), std::string::npos) << detail;
        if (c.says != nullptr) {
          EXPECT_EQ(e.code(), "IO_READ_FAILED");
          EXPECT_NE(detail.find(c.says), std::string::npos) << detail;
        }
      }
    }
  }
}

TEST_F(CsvCopy, AFilterOverAFileReplacedWithOtherTypesFailsAsOverTheFrameOfIt) {
  // Planned on whole numbers, used after the file was replaced by one whose
  // column holds texts: the frame of the file refuses the comparison.
  struct Case {
    const char* name;
    std::string first;
    std::string next;
    bool comment;
  };
  const std::vector<Case> cases = {
      {"plain", "x\n60\n40\n", "x\nab\ncd\n", false},
      {"comment character within a line", "x,y\n#c\n60,a#\n40,b\n", "x,y\n#c\nab,a#\ncd,b\n", true},
      {"mixed line ends", "x\r\n60\n40\r\n", "x\r\nab\ncd\r\n", false},
  };
  for (const Case& c : cases) {
    for (const bool renamed : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (renamed ? ", replaced by rename" : ", rewritten with its time put back"));
      const fs::path p = path("data.csv");
      put_bytes(p, c.first);
      CsvReadOptions o;
      if (c.comment) o.comment = '#';
      const frame::LazyFrame scan = io::scan_csv(p, o).filter(frame::col("x") > frame::lit(std::int64_t{50}));
      EXPECT_EQ(scan.collect().height(), 1U);
      ASSERT_EQ(c.first.size(), c.next.size());
      struct stat st {};
      ASSERT_EQ(::stat(p.c_str(), &st), 0);
      if (renamed) {
        const fs::path next = path("next.tmp");
        put_bytes(next, c.next);
        fs::rename(next, p);
      } else {
        put_bytes(p, c.next);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
      }
      std::string frame_says;
      try {
        (void)io::read_csv(p, o).filter(frame::col("x") > frame::lit(std::int64_t{50}));
        ADD_FAILURE() << "the frame compared texts with a number";
      } catch (const TypeError& e) {
        frame_says = e.what();
      }
      try {
        (void)scan.collect();
        ADD_FAILURE() << "the scan compared texts with a number";
      } catch (const TypeError& e) {
        EXPECT_EQ(std::string(e.what()), frame_says);
      } catch (const IoError& e) {
        ADD_FAILURE() << "the scan failed otherwise than the frame: " << e.code() << ": " << e.detail();
      }
    }
  }
}

}  // namespace
}  // namespace oru::io_test
