// The wrapper around every file operation: path checks, log lines, results
// and the mapping of engine failures to IoError.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <system_error>
#include <vector>

#include "fixture.hpp"
#include "engine/io/frame_files.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/lazy.hpp"
#include "io/base.hpp"
#include "oru_io/error.hpp"

namespace oru::io_test {
namespace {

using io::_preflight_read;
using io::_summarize_columns;
using io::_summarize_df;
using io::_wrap_io_op;

// Adds no members to IoTest, so these tests share its set-up but report under a suite name of
// their own.
class Wrapper : public IoTest {};

// Runs the path check once per row and compares the warnings it leaves with the row's text. The
// rows show that the comparison ignores case ("SURVEY.CSV" passes) while the message quotes the
// suffix as written (".DaT"). The last suffix alone counts, so "survey.csv.gz" is judged as ".gz".
// A name that starts with its one dot, or ends in a dot, counts as having no extension.
TEST_F(Wrapper, PreflightWarnsOnUnexpectedExtensionsAndGoesOn) {
  struct Case {
    const char* file;
    const char* fmt;
    const char* warning;  // nullptr: no warning
  };
  const Case cases[] = {
      {"survey.csv", "csv", nullptr},
      {"SURVEY.CSV", "csv", nullptr},
      {"survey.tsv", "csv", nullptr},
      {"survey.txt", "csv", nullptr},
      {"survey.csv.gz", "csv", "File extension '.gz' may not match format 'csv' (expected ['.csv', '.tsv', '.txt'])"},
      {"survey", "csv", "File extension '' may not match format 'csv' (expected ['.csv', '.tsv', '.txt'])"},
      {".csv", "csv", "File extension '' may not match format 'csv' (expected ['.csv', '.tsv', '.txt'])"},
      {"survey.", "csv", "File extension '' may not match format 'csv' (expected ['.csv', '.tsv', '.txt'])"},
      {"survey.DaT", "stata", "File extension '.DaT' may not match format 'stata' (expected ['.dta'])"},
      {"survey.ZSAV", "spss", nullptr},
      {"survey.xpt", "sas", nullptr},
      {"survey.pqt", "parquet", nullptr},
      {"survey.bin", "feather", nullptr},  // a format without expected extensions is not checked
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Drops the previous row's warnings; otherwise they would count against this row.
    clear_log();
    // The file has to exist because _preflight_read throws for a missing path, and the row is
    // about a check that does not throw.
    write_text(c.file, "x\n1\n");
    EXPECT_NO_THROW(_preflight_read(path(c.file), "io.read_x", c.fmt));
    const auto warnings = messages_at(logging::WARNING);
    if (c.warning == nullptr) {
      EXPECT_TRUE(warnings.empty());
    } else {
      // Comparing the whole vector also pins the number of warnings to one.
      EXPECT_EQ(warnings, std::vector<std::string>{c.warning});
    }
  }
}

// Unlike an odd extension, a missing path or a folder stops the operation with an IoError. The
// error carries the operation name that was passed in as where(), plus the path as text in
// extra().
TEST_F(Wrapper, PreflightRefusesMissingPathsAndFolders) {
  const IoError missing = io_error([&] { _preflight_read(path("nope.csv"), "io.read_csv", "csv"); });
  EXPECT_EQ(missing.code(), "FILE_NOT_FOUND");
  EXPECT_EQ(missing.where(), "io.read_csv");
  EXPECT_EQ(missing.extra()->at("path"), Value(path("nope.csv").string()));

  // The folder's name ends in .csv, which fits the format, so what gets refused is its being a
  // folder.
  fs::create_directory(path("folder.csv"));
  const IoError folder = io_error([&] { _preflight_read(path("folder.csv"), "io.read_csv", "csv"); });
  EXPECT_EQ(folder.code(), "NOT_A_FILE");
  EXPECT_EQ(folder.title(), "Not a file");
}

// Covers the row and column texts that go into the log line. An eager frame gives both counts, a
// lazy one gives the word "lazy" in place of a row count but still its four columns, and a value
// that is no table gives "?" twice.
TEST_F(Wrapper, Summaries) {
  EXPECT_EQ(_summarize_df(survey_frame()), (std::pair<std::string, std::string>{"4", "4"}));
  EXPECT_EQ(_summarize_df(survey_frame().lazy()), (std::pair<std::string, std::string>{"lazy", "4"}));
  EXPECT_EQ(_summarize_df(42), (std::pair<std::string, std::string>{"?", "?"}));

  // No selection means "all", whereas an empty selection is reported as zero columns, so the two
  // must stay distinct.
  EXPECT_EQ(_summarize_columns(std::nullopt), "all");
  EXPECT_EQ(_summarize_columns(std::vector<std::string>{}), "0 (preview=[])");
  // The count covers the full selection, but the preview stops after five names: seven go in, and
  // 'f' and 'g' are left out.
  EXPECT_EQ(_summarize_columns(std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g"}),
            "7 (preview=['a', 'b', 'c', 'd', 'e'])");
}

// Follows the log of successful calls. The first line names the operation, path and options; the
// last gives the outcome, with a row and column count for reads and a plain duration for scans and
// writes.
TEST_F(Wrapper, LogsTheCallAndItsOutcome) {
  write_text("t.csv", "a\n1\n");
  const fs::path p = path("t.csv");

  // A read: the first line before the engine runs, the summary after.
  struct Triple {
    // The summary expected below is rows=4, cols=4 although the result is this struct, so the
    // wrapper has to look at the frame held in data.
    DataFrame data;
    int labels = 0;
  };
  // The format is "spss" but the file ends in .csv, which brings in the extension warning as the
  // middle one of three lines.
  const Triple t = _wrap_io_op("read", "spss", p, [] { return Triple{survey_frame()}; }, "{'columns': None}");
  EXPECT_EQ(t.data.height(), 4U);
  auto lines = messages();
  ASSERT_EQ(lines.size(), 3U);  // the extension warning comes between
  EXPECT_EQ(lines[0], "io.read_spss: path=" + p.string() + ", opts={'columns': None}");
  // The duration varies from run to run, so a pattern stands in for it. regex_match needs the
  // whole line to fit, so extra text at either end would fail too.
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(io\.read_spss ok: rows=4, cols=4, elapsed=\d+\.\d ms)")))
      << lines[2];

  // A read of something that is no table reports "?".
  clear_log();
  // The result comes back unchanged; the lack of a table affects just the log line.
  EXPECT_EQ(_wrap_io_op("read", "csv", p, [] { return 7; }, "{}"), 7);
  lines = messages();
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(io\.read_csv ok: rows=\?, cols=\?, elapsed=\d+\.\d ms)")))
      << lines[1];

  // Scans and writes log how long they took; neither checks the path first.
  for (const char* op : {"scan", "write"}) {
    clear_log();
    bool ran = false;
    // No such file was written, so reaching the lambda shows that the path was not checked
    // beforehand. The lambda returns nothing, which the wrapper must accept as well.
    _wrap_io_op(op, "parquet", path("absent.parquet"), [&] { ran = true; }, "{}");
    EXPECT_TRUE(ran);
    lines = messages();
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("io\\." + std::string(op) + R"(_parquet done in \d+\.\d ms)")))
        << lines[1];
  }
}

// With a read, the path check comes before the operation. The refusal is raised by the wrapper
// itself and not converted from a caught exception, which is why cause() is empty here but set in
// the engine failure tests.
TEST_F(Wrapper, ReadOfAMissingFileNeverReachesTheEngine) {
  bool ran = false;
  const IoError e = io_error([&] {
    _wrap_io_op("read", "csv", path("nope.csv"), [&] { ran = true; }, "{}");
  });
  EXPECT_FALSE(ran);
  EXPECT_EQ(e.code(), "FILE_NOT_FOUND");
  EXPECT_EQ(e.where(), "io.read_csv");
  EXPECT_FALSE(e.cause());
  EXPECT_EQ(messages().size(), 1U);  // the first line only
}

// What each failure of an engine becomes.
struct Failure {
  const char* name;
  // One of "read", "scan" or "write". It picks the mapping and also forms the "io.<op>_csv" name
  // expected in where().
  const char* op;
  // Takes the path so that the thrown error can carry the same one the wrapper was given.
  std::function<void(const fs::path&)> raise;
  const char* code;
  const char* title;
  const char* detail;      // nullptr: not checked
  const char* debug_line;  // the second log line, up to the failure's text
};

// Builds the mapping table. The result depends on the operation as well as on the exception: a
// missing file is FILE_NOT_FOUND on a read but IO_WRITE_FAILED on a write, and a RuntimeError
// counts as a parse failure on reads and scans but as a plain failure on writes.
std::vector<Failure> failures() {
  using std::errc;
  // Returns a thrower for an operating system error; the mapping turns on the error code, since
  // the text is "boom" each time.
  const auto os = [](errc e) {
    return [e](const fs::path& p) { throw fs::filesystem_error("boom", p, std::make_error_code(e)); };
  };
  const auto oruio = [](oru_io::ErrorKind k) {
    return [k](const fs::path& p) { throw oru_io::Error(k, "oru_io says no", p.string()); };
  };
  // FileEngineError takes the path before the message, the other way round from oru_io::Error
  // above.
  const auto engine = [](engine::io::FileErrorKind k) {
    return [k](const fs::path& p) { throw engine::io::FileEngineError(k, p, "duckdb says no"); };
  };
  // The rows for operating system errors end their log text at the colon because the wording of
  // filesystem_error::what() differs between standard libraries. ENOTDIR has no mapping of its own
  // and falls through to the general read failure. An IoError thrown inside the operation is
  // wrapped again and does not pass through. Parse failures share one title but not one code:
  // those from duckdb give IO_READ_FAILED, the others READSTAT_PARSE_FAILED.
  return {
      {"enoent read", "read", os(errc::no_such_file_or_directory), "FILE_NOT_FOUND", "File not found", nullptr,
       "io.read_csv os error: "},
      {"eacces read", "read", os(errc::permission_denied), "PERMISSION_DENIED", "Permission denied", nullptr,
       "io.read_csv os error: "},
      {"eperm write", "write", os(errc::operation_not_permitted), "PERMISSION_DENIED", "Permission denied", nullptr,
       "io.write_csv os error: "},
      {"eisdir scan", "scan", os(errc::is_a_directory), "NOT_A_FILE", "Not a file", nullptr,
       "io.scan_csv os error: "},
      {"enoent write", "write", os(errc::no_such_file_or_directory), "IO_WRITE_FAILED", "Unexpected write failure",
       nullptr, "io.write_csv os error: "},
      {"enotdir read", "read", os(errc::not_a_directory), "IO_READ_FAILED", "Unexpected read failure", nullptr,
       "io.read_csv failed: "},
      {"runtime read", "read", [](const fs::path&) { throw RuntimeError("bad row 3"); }, "READSTAT_PARSE_FAILED",
       "CSV parse error", "bad row 3", "io.read_csv parse failed: bad row 3"},
      {"runtime scan", "scan", [](const fs::path&) { throw RuntimeError("bad row 3"); }, "READSTAT_PARSE_FAILED",
       "CSV parse error", "bad row 3", "io.scan_csv parse failed: bad row 3"},
      {"runtime write", "write", [](const fs::path&) { throw RuntimeError("disk full"); }, "IO_WRITE_FAILED",
       "Unexpected write failure", "disk full", "io.write_csv failed: disk full"},
      {"type read", "read", [](const fs::path&) { throw TypeError("no such type"); }, "IO_READ_FAILED",
       "Read refused", "no such type", "io.read_csv failed: no such type"},
      {"type write", "write", [](const fs::path&) { throw TypeError("no such type"); }, "IO_WRITE_FAILED",
       "Write refused", "no such type", "io.write_csv failed: no such type"},
      {"value read", "read", [](const fs::path&) { throw ValueError("bad option"); }, "IO_READ_FAILED",
       "Read refused", "bad option", "io.read_csv failed: bad option"},
      {"value write", "write", [](const fs::path&) { throw ValueError("bad value"); }, "IO_WRITE_FAILED",
       "Write refused", "bad value", "io.write_csv failed: bad value"},
      {"own error read", "read", [](const fs::path&) { throw IoError("Inner", "inner detail"); }, "IO_READ_FAILED",
       "Unexpected read failure", nullptr, "io.read_csv failed: "},
      {"engine parse read", "read", engine(engine::io::FileErrorKind::Parse), "IO_READ_FAILED", "CSV parse error",
       "duckdb says no", "io.read_csv parse failed: duckdb says no"},
      {"engine parse scan", "scan", engine(engine::io::FileErrorKind::Parse), "IO_READ_FAILED", "CSV parse error",
       "duckdb says no", "io.scan_csv parse failed: duckdb says no"},
      {"engine parse write", "write", engine(engine::io::FileErrorKind::Parse), "IO_WRITE_FAILED",
       "Unexpected write failure", "duckdb says no", "io.write_csv failed: duckdb says no"},
      {"engine io read", "read", engine(engine::io::FileErrorKind::Io), "IO_READ_FAILED", "Unexpected read failure",
       "duckdb says no", "io.read_csv failed: duckdb says no"},
      {"oru_io missing read", "read", oruio(oru_io::ErrorKind::NotFound), "FILE_NOT_FOUND", "File not found", nullptr,
       "io.read_csv os error: oru_io says no"},
      {"oru_io missing folder write", "write", oruio(oru_io::ErrorKind::NotFound), "IO_WRITE_FAILED",
       "Unexpected write failure", "oru_io says no", "io.write_csv os error: oru_io says no"},
      {"oru_io open read", "read", oruio(oru_io::ErrorKind::OpenFailed), "PERMISSION_DENIED", "Permission denied",
       nullptr, "io.read_csv os error: oru_io says no"},
      {"oru_io parse read", "read", oruio(oru_io::ErrorKind::ParseFailed), "READSTAT_PARSE_FAILED", "CSV parse error",
       "oru_io says no", "io.read_csv parse failed: oru_io says no"},
      {"oru_io unsupported read", "read", oruio(oru_io::ErrorKind::Unsupported), "IO_READ_FAILED",
       "Read refused", "oru_io says no", "io.read_csv failed: oru_io says no"},
      {"oru_io invalid write", "write", oruio(oru_io::ErrorKind::InvalidArgument), "IO_WRITE_FAILED",
       "Write refused", "oru_io says no", "io.write_csv failed: oru_io says no"},
      {"oru_io unsupported write", "write", oruio(oru_io::ErrorKind::Unsupported), "IO_WRITE_FAILED",
       "Write refused", "oru_io says no", "io.write_csv failed: oru_io says no"},
      {"oru_io write failed", "write", oruio(oru_io::ErrorKind::WriteFailed), "IO_WRITE_FAILED",
       "Unexpected write failure", "oru_io says no", "io.write_csv failed: oru_io says no"},
  };
}

// Raises each failure in the table from inside the operation and checks the resulting IoError
// together with the log it leaves.
TEST_F(Wrapper, EngineFailuresBecomeIoErrorsWithTheirCause) {
  write_text("t.csv", "a\n1\n");
  // A real file is needed: on the "read" rows a missing one would be refused before raise could
  // run.
  const fs::path p = path("t.csv");
  for (const Failure& f : failures()) {
    SCOPED_TRACE(f.name);
    clear_log();
    const IoError e = io_error([&] { _wrap_io_op(f.op, "csv", p, [&] { f.raise(p); }, "{}"); });
    EXPECT_EQ(e.code(), f.code);
    EXPECT_EQ(e.title(), f.title);
    if (f.detail != nullptr) {
      EXPECT_EQ(e.detail(), f.detail);
    }
    EXPECT_EQ(e.where(), "io." + std::string(f.op) + "_csv");
    ASSERT_TRUE(e.cause());
    EXPECT_EQ(e.extra()->at("path"), Value(p.string()));
    const auto lines = messages();
    // The call line and the failure line, with no third. The assertion also guards the access to
    // lines[1] below.
    ASSERT_EQ(lines.size(), 2U) << "no timing line after a failure";
    // rfind with start position 0 can match at the very beginning only, which makes this a prefix
    // test.
    EXPECT_EQ(lines[1].rfind(f.debug_line, 0), 0U) << lines[1];
    // Failures are logged no higher than DEBUG; the caller learns of them through the exception.
    for (const auto& r : records()) EXPECT_EQ(r.level(), logging::DEBUG);
  }
}

// Checks the extras that a parse failure adds to the path: the format and the engine's own
// message, with the original exception kept as the cause.
TEST_F(Wrapper, ParseFailureKeepsTheEngineMessage) {
  write_text("t.csv", "a\n1\n");
  const IoError e = io_error([&] {
    // A lambda that just throws would be deduced as void; the stated int makes this the case of an
    // operation with a result.
    _wrap_io_op("read", "csv", path("t.csv"), []() -> int { throw RuntimeError("unterminated quote"); }, "{}");
  });
  EXPECT_EQ(e.extra()->at("format"), Value("csv"));
  EXPECT_EQ(e.extra()->at("engine_msg"), Value("unterminated quote"));
  EXPECT_TRUE(cause_is<RuntimeError>(e));
}

// In the table above, OpenFailed on a regular file becomes PERMISSION_DENIED. When the path is a
// folder, the same kind has to become NOT_A_FILE.
TEST_F(Wrapper, OruIoOpenFailureOnAFolderIsNotAFile) {
  fs::create_directory(path("d.sav"));
  const IoError e = io_error([&] {
    // "write" is used because a read would be refused by the path check before the lambda ran. The
    // error is built without a path of its own.
    _wrap_io_op("write", "spss", path("d.sav"), [] { throw oru_io::Error(oru_io::ErrorKind::OpenFailed, "folder"); },
                "{}");
  });
  EXPECT_EQ(e.code(), "NOT_A_FILE");
  EXPECT_TRUE(cause_is<oru_io::Error>(e));
}

// An int is not a std::exception, so it reaches the caller unconverted and no failure line is
// logged after the call line.
TEST_F(Wrapper, ExceptionsOutsideTheStandardHierarchyPassThrough) {
  write_text("t.csv", "a\n1\n");
  EXPECT_THROW(_wrap_io_op("read", "csv", path("t.csv"), [] { throw 42; }, "{}"), int);
  EXPECT_EQ(messages().size(), 1U);
}

}  // namespace
}  // namespace oru::io_test
