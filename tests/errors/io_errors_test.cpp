/*
 * Checks how I/O errors are built, both directly through the factories and by translating a caught
 * exception. The factory table pairs each built error with a full set of expected fields and hands
 * both to expect_fields. The mapping table wraps exceptions in exception_ptr, passes them to
 * map_os_error with a fixed location and path, and checks code, detail, location, path and cause.
 * A separate table pins the path clean-up that the detail texts rely on.
 */
#include "oru/errors/io_errors.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "errors/fields.hpp"

namespace {

using oru::IoError;
using oru::ValueDict;
using oru::errors_testing::expect_fields;
using oru::errors_testing::Fields;

// Fields that a row leaves out keep their defaults in Fields and are still compared, so a factory
// that starts to set a hint or a param by itself fails here.
TEST(IoError, Factories) {
  // Expected wherever parse_failed is called without naming a hint. Passing hint as nullopt is
  // different from leaving it out: that row expects no hint at all.
  const char* parse_hint = "Ensure the file is a valid, uncorrupted data file of the expected format.";
  struct Case {
    const char* name;
    IoError error;
    // The designated initialisers below must follow the declaration order in Fields, so reordering
    // its members breaks the rows at compile time.
    Fields expected;
  };
  // The detail shows cleaned values, while extra keeps the path as the caller gave it:
  // data//x/./y.csv reads data/x/y.csv in the detail only. Extensions are cleaned in both places,
  // so .CSV, .csv and .Tsv become ('.csv', '.tsv'), and a single one prints with a trailing comma,
  // as a Python tuple does. An empty engine message or reason falls back to the default sentence,
  // yet extra still records the empty engine message as '' and an absent one as None.
  const std::vector<Case> cases = {
      {"not_found: detail normalised, extra as given", IoError::not_found("io.read_csv", "data//x/./y.csv"),
       {.title = "File not found",
        .detail = "No file at data/x/y.csv",
        .code = "FILE_NOT_FOUND",
        .where = "io.read_csv",
        .extra = "{'path': 'data//x/./y.csv'}"}},
      {"not_found with an empty path", IoError::not_found(std::nullopt, ""),
       {.title = "File not found", .detail = "No file at .", .code = "FILE_NOT_FOUND", .extra = "{'path': ''}"}},
      {"not_a_file", IoError::not_a_file("io.read_sav", std::filesystem::path("dir/")),
       {.title = "Not a file",
        .detail = "Expected a file, got directory: dir",
        .code = "NOT_A_FILE",
        .where = "io.read_sav",
        .extra = "{'path': 'dir/'}"}},
      {"permission_denied", IoError::permission_denied("io.write_dta", "/root/x.dta"),
       {.title = "Permission denied",
        .detail = "Access refused for path: /root/x.dta",
        .code = "PERMISSION_DENIED",
        .where = "io.write_dta",
        .extra = "{'path': '/root/x.dta'}"}},
      {"unsupported_ext: lower-cased, distinct, sorted",
       IoError::unsupported_ext("io.read", "a.txt", {".CSV", ".csv", ".Tsv"}),
       {.title = "Unsupported file extension",
        .detail = "Path a.txt does not match expected extensions ('.csv', '.tsv').",
        .code = "UNSUPPORTED_EXTENSION",
        .where = "io.read",
        .extra = "{'path': 'a.txt', 'expected_exts': ('.csv', '.tsv')}"}},
      {"unsupported_ext with one extension", IoError::unsupported_ext("io.read", "a.txt", {"SAV"}),
       {.title = "Unsupported file extension",
        .detail = "Path a.txt does not match expected extensions ('sav',).",
        .code = "UNSUPPORTED_EXTENSION",
        .where = "io.read",
        .extra = "{'path': 'a.txt', 'expected_exts': ('sav',)}"}},
      {"unsupported_ext with none", IoError::unsupported_ext(std::nullopt, "a", {}),
       {.title = "Unsupported file extension",
        .detail = "Path a does not match expected extensions ().",
        .code = "UNSUPPORTED_EXTENSION",
        .extra = "{'path': 'a', 'expected_exts': ()}"}},
      {"parse_failed with the defaults", IoError::parse_failed("io.read_sav", "sav", "f.sav"),
       {.title = "SAV parse error",
        .detail = "The underlying reader failed to parse the file.",
        .code = "READSTAT_PARSE_FAILED",
        .where = "io.read_sav",
        .hint = parse_hint,
        .extra = "{'path': 'f.sav', 'format': 'sav', 'engine_msg': None}"}},
      {"parse_failed with an empty message and no hint",
       IoError::parse_failed("io.read_sav", "sav", "f.sav", {.engine_msg = "", .hint = std::nullopt}),
       {.title = "SAV parse error",
        .detail = "The underlying reader failed to parse the file.",
        .code = "READSTAT_PARSE_FAILED",
        .where = "io.read_sav",
        .extra = "{'path': 'f.sav', 'format': 'sav', 'engine_msg': ''}"}},
      {"parse_failed with the reader's message", IoError::parse_failed("w", "Stata", "f.dta", {.engine_msg = "bad"}),
       {.title = "STATA parse error",
        .detail = "bad",
        .code = "READSTAT_PARSE_FAILED",
        .where = "w",
        .hint = parse_hint,
        .extra = "{'path': 'f.dta', 'format': 'Stata', 'engine_msg': 'bad'}"}},
      {"engine_contract_violation names the type", IoError::engine_contract_violation("w", ValueDict{{"a", 1}}),
       {.title = "Engine contract violation",
        .detail = "Adapter returned an unexpected shape or payload.",
        .code = "ENGINE_CONTRACT_VIOLATION",
        .where = "w",
        .got = "'dict'"}},
      {"engine_contract_violation of nothing", IoError::engine_contract_violation("w", oru::Value()),
       {.title = "Engine contract violation",
        .detail = "Adapter returned an unexpected shape or payload.",
        .code = "ENGINE_CONTRACT_VIOLATION",
        .where = "w",
        .got = "'NoneType'"}},
      {"read_failed with an empty reason", IoError::read_failed("w", "p", {.reason = ""}),
       {.title = "Unexpected read failure",
        .detail = "Read failed for an unknown reason.",
        .code = "IO_READ_FAILED",
        .where = "w",
        .extra = "{'path': 'p'}"}},
      {"write_failed with a reason", IoError::write_failed("w", "p", {.reason = "disk full"}),
       {.title = "Unexpected write failure",
        .detail = "disk full",
        .code = "IO_WRITE_FAILED",
        .where = "w",
        .extra = "{'path': 'p'}"}},
      {"write_failed without a reason", IoError::write_failed("w", "p"),
       {.title = "Unexpected write failure",
        .detail = "Write failed for an unknown reason.",
        .code = "IO_WRITE_FAILED",
        .where = "w",
        .extra = "{'path': 'p'}"}},
      {"read_refused without a reason", IoError::read_refused("w", "p"),
       {.title = "Read refused",
        .detail = "The file cannot be read with these options.",
        .code = "IO_READ_FAILED",
        .where = "w",
        .extra = "{'path': 'p'}"}},
      {"write_refused with a reason", IoError::write_refused("w", "p", {.reason = "column 'x': too long"}),
       {.title = "Write refused",
        .detail = "column 'x': too long",
        .code = "IO_WRITE_FAILED",
        .where = "w",
        .extra = "{'path': 'p'}"}},
      {"write_refused without a reason", IoError::write_refused("w", "p"),
       {.title = "Write refused",
        .detail = "The data cannot be written to this file.",
        .code = "IO_WRITE_FAILED",
        .where = "w",
        .extra = "{'path': 'p'}"}},
  };
  for (const Case& c : cases) expect_fields(c.error, c.expected, c.name);
}

TEST(IoError, NormalisedPaths) {
  // The clean-up is purely textual. Repeated slashes, single dots and a trailing slash go, but a
  // parent step stays: ./a/../b gives a/../b, not b, since dropping a would change the target if a
  // were a symbolic link. When nothing remains the result is a single dot, and a leading double
  // slash becomes one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a//b/", "a/b"},   {"./a/../b", "a/../b"}, {"/", "/"},  {"//x///y", "/x/y"},
      {"", "."},          {".", "."},             {"./", "."}, {"a/./.", "a"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(oru::io_errors::normalized_path(in), out) << in;
}

// Wraps an errno value as a system_error without throwing it. The generic category is the one
// whose values are errno numbers, so the result compares equal to the matching std::errc
// condition.
std::exception_ptr os_error(int err) {
  return std::make_exception_ptr(std::system_error(err, std::generic_category(), "open"));
}

TEST(IoError, MapOsError) {
  const auto fs_missing = std::make_exception_ptr(std::filesystem::filesystem_error(
      "cannot open", "x.csv", std::make_error_code(std::errc::no_such_file_or_directory)));
  // The message behind an error number depends on the platform's library, so the expected text is
  // taken from an equal exception instead of being written out.
  const std::string disk_full = std::system_error(ENOSPC, std::generic_category(), "open").what();
  struct Case {
    const char* name;
    std::exception_ptr e;
    // Matters only when no specific code fits: a full disk gives IO_READ_FAILED or IO_WRITE_FAILED
    // by operation, while EACCES during a write is still PERMISSION_DENIED.
    oru::IoOperation operation;
    const char* code;
    std::string detail;
  };
  // The rows run from recognised conditions to ever less information. Missing file, directory and
  // refused access get their own codes, in whichever exception class or category they arrive.
  // Other standard exceptions pass their what() text on as the detail. An empty text, a thrown int
  // and a null pointer all end in the default sentence for the operation.
  const std::vector<Case> cases = {
      {"filesystem error, no such file", fs_missing, oru::IoOperation::read, "FILE_NOT_FOUND", "No file at x.csv"},
      {"ENOENT", os_error(ENOENT), oru::IoOperation::read, "FILE_NOT_FOUND", "No file at x.csv"},
      {"EISDIR", os_error(EISDIR), oru::IoOperation::read, "NOT_A_FILE", "Expected a file, got directory: x.csv"},
      {"EACCES", os_error(EACCES), oru::IoOperation::write, "PERMISSION_DENIED", "Access refused for path: x.csv"},
      {"EPERM", os_error(EPERM), oru::IoOperation::read, "PERMISSION_DENIED", "Access refused for path: x.csv"},
      {"system error in the system category",
       std::make_exception_ptr(std::system_error(ENOENT, std::system_category())), oru::IoOperation::read,
       "FILE_NOT_FOUND", "No file at x.csv"},
      {"full disk while reading", os_error(ENOSPC), oru::IoOperation::read, "IO_READ_FAILED", disk_full},
      {"full disk while writing is a write failure", os_error(ENOSPC), oru::IoOperation::write, "IO_WRITE_FAILED",
       disk_full},
      {"any other failure", std::make_exception_ptr(std::runtime_error("boom")), oru::IoOperation::read,
       "IO_READ_FAILED", "boom"},
      {"a failure without a message", std::make_exception_ptr(std::runtime_error("")), oru::IoOperation::read,
       "IO_READ_FAILED", "Read failed for an unknown reason."},
      {"not a standard exception", std::make_exception_ptr(42), oru::IoOperation::write, "IO_WRITE_FAILED",
       "Write failed for an unknown reason."},
      {"no exception", nullptr, oru::IoOperation::read, "IO_READ_FAILED", "Read failed for an unknown reason."},
  };
  for (const Case& c : cases) {
    // The mapped error is returned, not thrown, so the caller decides whether to raise it, and
    // even a null exception_ptr yields a usable error.
    const IoError e = oru::map_os_error(c.e, "io.op", "x.csv", {.operation = c.operation});
    EXPECT_EQ(e.code(), c.code) << c.name;
    EXPECT_EQ(e.detail(), c.detail) << c.name;
    EXPECT_EQ(e.where(), "io.op") << c.name;
    EXPECT_EQ(e.extra()->at("path"), oru::Value("x.csv")) << c.name;
    // Two exception_ptr values are equal only if both are null or both refer to the same exception
    // object, so this proves that the original is kept as the cause and not rebuilt.
    EXPECT_EQ(e.cause(), c.e) << c.name;
  }
}

}  // namespace
