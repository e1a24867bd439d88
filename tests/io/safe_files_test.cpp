// What every file function does with paths that are not plain files, with
// links, with targets it may not replace, with long names and with names
// holding pattern characters.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "core/sample_internals.hpp"
#include "fixture.hpp"
#include "oru/io/io.hpp"

namespace oru::io_test {
namespace {

// Runs readers, scanners and writers of the library against real files in the fixture's folder
// `dir_`, and checks both the error raised and what is left on disk. Most tests loop over a table
// of named calls or over `writers()`, with the entry's name in a SCOPED_TRACE so that a failure
// tells which one broke. `slurp` and `entries` show the folder afterwards: content kept or
// rewritten, and no stray file beside it. The permission test runs its writes in a child process,
// because modes do not bind the superuser.
class SafeFiles : public IoTest {
 protected:
  // A file that cannot be opened gives an empty string, not an error, so compare the result with
  // content known not to be empty.
  std::string slurp(const fs::path& p) const {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Sorted because a directory iterator gives its entries in no set order.
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Every writer of the library, by its extension.
struct Writer {
  const char* name;
  const char* ext;
  std::function<void(const fs::path&)> write;
};

// The write functions take their format from the function called, so a test must build its file
// names from `ext` to keep the two in step.
std::vector<Writer> writers() {
  return {
      {"csv", ".csv", [](const fs::path& p) { write_csv(survey_frame(), p); }},
      {"parquet", ".parquet", [](const fs::path& p) { write_parquet(survey_frame(), p); }},
      {"spss", ".sav", [](const fs::path& p) { write_spss(stratified_sample(), p); }},
      {"stata", ".dta", [](const fs::path& p) { write_stata(stratified_sample(), p); }},
      {"sas", ".sas7bdat", [](const fs::path& p) { write_sas(stratified_sample(), p); }},
  };
}

// stat follows links, so for a link this is the mode of its target. The mask drops the file type
// bits: a regular file's 0100600 becomes 0600.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST_F(SafeFiles, AFifoOrADeviceIsNotAFile) {
  // Nothing holds the other end of this pipe, so a function that opened it before checking its
  // type would block and hang the test.
  ASSERT_EQ(::mkfifo(path("pipe.csv").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* detail;
  };
  const std::string pipe = path("pipe.csv").string();
  const std::vector<Case> cases = {
      {"read a fifo", [&] { (void)read_csv(pipe); }, "Expected a file, got FIFO: "},
      {"scan a fifo", [&] { (void)scan_parquet(pipe); }, "Expected a file, got FIFO: "},
      {"create from a fifo", [&] { (void)create_from_csv(pipe); }, "Expected a file, got FIFO: "},
      {"read a device", [&] { (void)read_csv("/dev/null"); }, "Expected a file, got device: "},
      {"write a fifo as csv", [&] { write_csv(survey_frame(), pipe); }, "Expected a file, got FIFO: "},
      {"write a fifo as stata", [&] { write_stata(stratified_sample(), pipe); }, "Expected a file, got FIFO: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const IoError e = io_error(c.call);
    EXPECT_EQ(e.code(), "NOT_A_FILE");
    EXPECT_EQ(e.title(), "Not a file");
    EXPECT_NE(e.detail().find(c.detail), std::string::npos) << e.detail();
  }
  // A writer that renamed a finished file over the path would have turned the pipe into a regular
  // file.
  EXPECT_TRUE(fs::is_fifo(fs::status(path("pipe.csv"))));
  EXPECT_EQ(entries(), std::vector<std::string>{"pipe.csv"});
}

TEST_F(SafeFiles, ARemotePathIsRefusedInOneMessageByEveryFunction) {
  const std::string url = "http://127.0.0.1:9/x.csv";
  struct Case {
    const char* name;
    std::function<void()> call;
    bool write;
  };
  const std::vector<Case> cases = {
      {"read_csv", [&] { (void)read_csv(url); }, false},
      {"read_parquet", [&] { (void)read_parquet(url); }, false},
      {"scan_csv", [&] { (void)scan_csv(url); }, false},
      {"scan_parquet", [&] { (void)scan_parquet(url); }, false},
      {"create_from_csv", [&] { (void)create_from_csv(url); }, false},
      {"read_spss", [&] { (void)read_spss(url); }, false},
      {"read_stata", [&] { (void)read_stata(url); }, false},
      {"read_sas", [&] { (void)read_sas(url); }, false},
      {"write_csv", [&] { write_csv(survey_frame(), url); }, true},
      {"write_parquet", [&] { write_parquet(stratified_sample(), url); }, true},
      {"write_spss", [&] { write_spss(stratified_sample(), url); }, true},
      {"write_stata", [&] { write_stata(stratified_sample(), url); }, true},
      {"write_sas", [&] { write_sas(stratified_sample(), url); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each call, so that the warnings checked below are this call's own.
    clear_log();
    const IoError e = io_error(c.call);
    EXPECT_EQ(e.code(), c.write ? "IO_WRITE_FAILED" : "IO_READ_FAILED");
    EXPECT_EQ(e.title(), c.write ? "Write refused" : "Read refused");
    EXPECT_EQ(e.detail(), "remote paths are not supported: 'http://127.0.0.1:9/x.csv'; only local files can be read "
                          "or written");
    EXPECT_EQ(e.extra()->at("path"), Value(url));
    EXPECT_TRUE(messages_at(logging::WARNING).empty());  // no word on its extension
  }
}

TEST_F(SafeFiles, WritersKeepTheModeAndWriteThroughLinks) {
  for (const Writer& w : writers()) {
    SCOPED_TRACE(w.name);
    const fs::path target = path(std::string("target") + w.ext);
    const fs::path link = path(std::string("link") + w.ext);
    w.write(target);
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    // The second write replaces a file whose mode was narrowed; a new file put in its place would
    // get default permissions unless the mode is carried over.
    w.write(target);
    EXPECT_EQ(mode_of(target), 0600u);
    // The link holds a bare file name, which resolves against the link's own folder.
    fs::create_symlink(target.filename(), link);
    const std::string before = slurp(target);
    // Emptied first, so that the size check below passes only if the write through the link
    // reached the target.
    fs::resize_file(target, 0);
    w.write(link);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_EQ(slurp(target).size(), before.size());
    EXPECT_EQ(mode_of(target), 0600u);
  }
  EXPECT_EQ(entries().size(), 2 * writers().size());  // no temporary file is left
}

TEST_F(SafeFiles, ANameAsLongAsTheFileSystemAllowsCanBeWritten) {
  for (const Writer& w : writers()) {
    SCOPED_TRACE(w.name);
    // The extension counts towards the limit: 251 x's before .csv, 246 before .sas7bdat. A
    // temporary name made by lengthening this one would be too long.
    const std::string name = std::string(255 - std::string(w.ext).size(), 'x') + w.ext;  // 255 bytes
    w.write(path(name));
    // Once to create the file, once more to replace it.
    w.write(path(name));
    EXPECT_TRUE(fs::is_regular_file(path(name)));
  }
  EXPECT_EQ(entries().size(), writers().size());
}

// Runs `check` in a child process as an ordinary user (the superuser may
// write anything); the child's exit code is 0 when the check holds.
void expect_as_unprivileged(const std::function<int()>& check) {
  // In this style the child starts the test program anew and runs the test again up to this point,
  // so the code before the call must bear repeating.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The group is dropped before the user, since an ordinary user may no longer change it. _Exit
  // skips destructors, so the child does not clean up the fixture the parent still uses.
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(3);
        std::_Exit(check());
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(SafeFiles, ATargetThatMayNotBeWrittenIsRefused) {
  // The folder allows new files; the targets themselves are read-only.
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  for (const Writer& w : writers()) {
    SCOPED_TRACE(w.name);
    const fs::path target = path(std::string("locked") + w.ext);
    {
      std::ofstream out(target);
      out << "old\n";
    }
    ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
    // The exit code tells the outcome: 0 refused as expected, 1 another IoError code, 2 another
    // exception, 3 privileges not dropped, 4 the write went through.
    expect_as_unprivileged([&] {
      try {
        w.write(target);
      } catch (const IoError& e) {
        return e.code() == "PERMISSION_DENIED" ? 0 : 1;
      } catch (...) {
        return 2;
      }
      return 4;
    });
    EXPECT_EQ(slurp(target), "old\n");
  }
}

TEST_F(SafeFiles, PatternCharactersInAPathAreLiteral) {
  write_csv(survey_frame(), path("wave[1].csv"));
  write_csv(survey_frame().head(1), path("wave1.csv"));
  write_parquet(survey_frame(), path("w?.parquet"));
  write_parquet(survey_frame().head(1), path("w1.parquet"));
  write_parquet(survey_frame().head(2), path("w2.parquet"));
  // Read as a pattern, wave[1].csv would match wave1.csv and give 1 row instead of 4.
  EXPECT_EQ(read_csv(path("wave[1].csv")).height(), 4u);
  EXPECT_EQ(oru::detail::internals(create_from_csv(path("wave[1].csv")))._data().height(), 4u);
  // Read as a pattern, w?.parquet would match all three Parquet files, 4 + 1 + 2 = 7 rows.
  EXPECT_EQ(scan_parquet(path("w?.parquet")).collect().height(), 4u);
  EXPECT_EQ(oru::detail::internals(create_from_parquet(path("w?.parquet")))._data().height(), 4u);
  // No file has this exact name, though as a pattern it would match wave1.csv.
  EXPECT_EQ(io_error([&] { (void)read_csv(path("wave?.csv")); }).code(), "FILE_NOT_FOUND");
}

TEST_F(SafeFiles, AnEmptyColumnNameIsTheLibrarysWriteError) {
  const DataFrame df({Series("", Column::from_int64({1}))});
  for (const Writer& w : writers()) {
    // Compared as strings, since comparing the char pointers would compare addresses.
    if (std::string(w.name) != "csv" && std::string(w.name) != "parquet") continue;
    SCOPED_TRACE(w.name);
    const IoError e = io_error([&] {
      if (std::string(w.name) == "csv") {
        write_csv(df, path("x.csv"));
      } else {
        write_parquet(df, path("x.parquet"));
      }
    });
    EXPECT_EQ(e.code(), "IO_WRITE_FAILED");
    const std::string reason = e.detail();
    EXPECT_NE(reason.find("empty name"), std::string::npos) << reason;
    EXPECT_EQ(reason.find("Parser"), std::string::npos) << reason;
  }
  // A refused write leaves neither a target nor a temporary file.
  EXPECT_TRUE(entries().empty());
}

}  // namespace
}  // namespace oru::io_test
