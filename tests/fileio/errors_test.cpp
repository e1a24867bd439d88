// Failures of the file engine: remote paths, the operating system's
// failures, malformed files, and writes that fail without damage.
#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

#include "fixture.hpp"
#include "oru/errors/io_errors.hpp"

namespace oru::fileio_test {
namespace {

using engine::io::FileEngineError;
using engine::io::FileErrorKind;

using FileErrorTest = FileTest;

// Two rows: an integer column "a" with 1 and 2, and a text column "b" with "x" and "y". As CSV it
// reads "a,b\n1,x\n2,y\n", the text the last check on failed writes compares with, so changing the
// values here means changing that text too.
DataFrame small_frame() {
  return DataFrame({Series("a", Column::from_int64({1, 2})), Series("b", Column::from_strings({"x", "y"}))});
}

/// The error code of the filesystem_error that `f` throws.
template <class F>
std::error_code os_error_of(F&& f) {
  // The filesystem_error handler has to stand before the one for std::exception, its base class;
  // in the other order the base handler would take it and the code would be lost.
  try {
    f();
  } catch (const fs::filesystem_error& e) {
    // Just the code goes back to the caller, so tests built on this helper don't depend on the
    // wording of the message or on the paths in it.
    return e.code();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "another error: " << e.what();
    // A default error_code has the value 0 and equals none of the codes the tests expect, so the
    // caller's comparison fails as well. ADD_FAILURE does not end the test, and its message tells
    // which other exception arrived.
    return {};
  }
  ADD_FAILURE() << "no error";
  return {};
}

// Runs reads, scans and writes with several URL schemes and asks for the same ValueError text from
// each call. An exception of another type, such as a network or file error, would leave the loop
// and fail the test.
TEST_F(FileErrorTest, RemotePathsAreRefusedBeforeDuckDbSeesThem) {
  const DataFrame df = small_frame();
  // The calls are stored as functions so that one loop can check them. The two writes hold `df` by
  // reference, which is sound because the list is used up while `df` still exists.
  const std::vector<std::function<void()>> calls = {
      [] { (void)engine::io::read_csv("https://example.com/data.csv"); },
      [] { (void)engine::io::read_parquet("s3://bucket/data.parquet"); },
      [] { (void)engine::io::scan_csv("http://127.0.0.1:9/x.csv"); },
      [] { (void)engine::io::scan_parquet("gcs://bucket/x.parquet"); },
      [&] { engine::io::write_csv(df, "file:///tmp/x.csv"); },
      [&] { engine::io::write_parquet(df, "hf://datasets/x.parquet"); },
  };
  for (const auto& call : calls) {
    try {
      call();
      // A nonfatal failure: the loop goes on, so one run shows each scheme that was let through.
      ADD_FAILURE() << "no error";
    } catch (const oru::ValueError& e) {
      // Compares a part of the message, so the rest of it, such as the name of the path, may vary
      // by call.
      EXPECT_NE(std::string(e.what()).find("remote paths are not supported"), std::string::npos) << e.what();
    }
  }
  // An empty path is refused with the same exception type, though the wording is left open here.
  EXPECT_THROW((void)engine::io::read_csv(""), oru::ValueError);
}

// Checks the whole message for options that conflict or make no sense. A refused read is tried
// both eagerly and through a scan, so both entry points must word the refusal alike.
TEST_F(FileErrorTest, OptionsAReadOrWriteDoesNotTakeAreRefusedNamingTheFile) {
  // Both input files exist and are well formed, so a failing read can be blamed on the option
  // under test and not on the file.
  write_text("a.csv", "a,b\n1,2\n");
  engine::io::write_parquet(small_frame(), path("a.parquet"));
  using CsvOptions = engine::io::CsvReadOptions;
  using ParquetOptions = engine::io::ParquetReadOptions;
  // Builds the eager and the lazy call for one set of options. `o` refers to a temporary in the
  // table below that is gone before the calls run, so the lambdas must copy it; capturing it by
  // reference would leave them dangling. The scan is collected inside the same call, so the test
  // passes whether the refusal comes from scan_csv or from collect.
  const auto csv_reads = [&](const CsvOptions& o) -> std::vector<std::function<void()>> {
    return {[&, o] { (void)engine::io::read_csv(path("a.csv"), o); },
            [&, o] { (void)engine::io::scan_csv(path("a.csv"), o).collect(); }};
  };
  // The same pair for Parquet, with the options copied for the same reason.
  const auto parquet_reads = [&](const ParquetOptions& o) -> std::vector<std::function<void()>> {
    return {[&, o] { (void)engine::io::read_parquet(path("a.parquet"), o); },
            [&, o] { (void)engine::io::scan_parquet(path("a.parquet"), o).collect(); }};
  };
  // Wraps one write in a list so that read and write cases share the type of `calls` and one loop
  // can run them.
  const auto write = [&](std::function<void()> f) { return std::vector<std::function<void()>>{std::move(f)}; };
  struct Case {
    std::string what;
    std::vector<std::function<void()>> calls;
    // The name also steers the expected message: the prefix "out." selects "write" over "read",
    // and the suffix ".csv" selects "CSV" over "Parquet". A new case has to follow this naming.
    std::string file;    // "a.csv" is read, "out.csv" written ...
    std::string reason;  // after "cannot read (write) the CSV (Parquet) file '<path>': "
  };
  // An explicit empty list. Writing `.columns = {}` for an optional would leave it unset, which
  // means reading all columns, and the case would no longer test an empty selection.
  const std::vector<std::string> none;
  // The reasons quote values in escaped form, on top of the escapes of C++. The null text n\a has
  // three characters and is shown as 'n\\a', with the backslash doubled, which takes four
  // backslashes in the literal. A text holding a single quote is shown in double quotes, as "it's"
  // is.
  const std::vector<Case> cases = {
      {"a separator that is a line break", csv_reads({.separator = '\n'}), "a.csv",
       "the option separator must be one ASCII character other than a line break; got '\\n'"},
      {"a quote that is the separator", csv_reads({.quote_char = ','}), "a.csv",
       "the options quote_char and separator must differ (both ',')"},
      {"an escape that is the separator", csv_reads({.escape_char = ','}), "a.csv",
       "the options escape_char and separator must differ (both ',')"},
      {"a comment that is the separator", csv_reads({.comment = ','}), "a.csv",
       "the options comment and separator must differ (both ',')"},
      {"a comment that is the quote", csv_reads({.comment = '"'}), "a.csv",
       "the options comment and quote_char must differ (both '\"')"},
      {"no null text", csv_reads({.null_values = {}}), "a.csv",
       "the option null_values must hold at least one text (the default is the empty field)"},
      {"a null text holding the separator", csv_reads({.null_values = {"n,a"}}), "a.csv",
       "the option null_values holds 'n,a', which holds the separator (now ','): no field reads so; list null texts "
       "without it"},
      {"a null text that is the quote", csv_reads({.null_values = {"\""}}), "a.csv",
       "the option null_values holds '\"', which holds the quote_char (now '\"'), which a null text must not hold; "
       "list null texts without it"},
      {"a null text holding another quote", csv_reads({.null_values = {"", "it's"}, .quote_char = '\''}), "a.csv",
       "the option null_values holds \"it's\", which holds the quote_char (now \"'\"), which a null text must not "
       "hold; list null texts without it"},
      {"a null text holding the escape", csv_reads({.null_values = {"n\\a"}, .escape_char = '\\'}), "a.csv",
       "the option null_values holds 'n\\\\a', which holds the escape_char (now '\\\\'), which a null text must "
       "not hold; list null texts without it"},
      {"a null text holding a line break", csv_reads({.null_values = {"NA", "n\na"}}), "a.csv",
       "the option null_values holds 'n\\na', which holds a line break: no field reads so; list null texts without "
       "it"},
      {"a null text that is a carriage return", csv_reads({.null_values = {"\r"}}), "a.csv",
       "the option null_values holds '\\r', which holds a line break: no field reads so; list null texts without it"},
      {"a zone no one knows",
       csv_reads({.dtypes = {{"a", DataType::Datetime(TimeUnit::Microseconds, "Mars/Olympus")}}}), "a.csv",
       "the option dtypes asks for column 'a' as Datetime(time_unit='us', time_zone='Mars/Olympus'), whose time zone "
       "'Mars/Olympus' is unknown; name a zone of the IANA database, such as 'UTC' or 'Europe/Paris'"},
      {"no column", csv_reads({.columns = none}), "a.csv",
       "the option columns names no column: name at least one, or leave it unset to read them all"},
      {"a column twice", csv_reads({.columns = std::vector<std::string>{"a", "a"}}), "a.csv",
       "the option columns names 'a' twice"},
      {"a dtype no CSV column takes", csv_reads({.dtypes = {{"a", DataType::Object()}}}), "a.csv",
       "the option dtypes asks for column 'a' as Object, which a CSV column cannot be read as"},
      {"a dtype twice", csv_reads({.dtypes = {{"a", DataType::Int64()}, {"a", DataType::String()}}}), "a.csv",
       "the option dtypes names 'a' twice"},
      {"no Parquet column", parquet_reads({.columns = none}), "a.parquet",
       "the option columns names no column: name at least one, or leave it unset to read them all"},
      {"a Parquet column twice", parquet_reads({.columns = std::vector<std::string>{"b", "b"}}), "a.parquet",
       "the option columns names 'b' twice"},
      {"a written separator that is a line break",
       write([&] { engine::io::write_csv(small_frame(), path("out.csv"), {.separator = '\r'}); }), "out.csv",
       "the option separator must be one ASCII character other than a line break; got '\\r'"},
      {"a written quote that is the separator",
       write([&] { engine::io::write_csv(small_frame(), path("out.csv"), {.quote_char = ','}); }), "out.csv",
       "the options quote_char and separator must differ (both ',')"},
      {"a written null text holding the quote",
       write([&] { engine::io::write_csv(small_frame(), path("out.csv"), {.null_value = "\"\""}); }), "out.csv",
       "the option null_value (now '\"\"') holds the quote_char (now '\"'), which a null text must not hold: it would "
       "not read back as one null field; choose another null_value"},
      {"a written null text holding a line break",
       write([&] { engine::io::write_csv(small_frame(), path("out.csv"), {.null_value = "N\nA"}); }), "out.csv",
       "the option null_value (now 'N\\nA') holds a line break, which a null text must not hold: it would not read "
       "back as one null field; choose another null_value"},
      {"a written null text that is a carriage return",
       write([&] { engine::io::write_csv(small_frame(), path("out.csv"), {.null_value = "\r"}); }), "out.csv",
       "the option null_value (now '\\r') holds a line break, which a null text must not hold: it would not read "
       "back as one null field; choose another null_value"},
      {"no row group",
       write([&] { engine::io::write_parquet(small_frame(), path("out.parquet"), {.row_group_size = 0}); }),
       "out.parquet", "the option row_group_size must be at least 1 (now 0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // For the file "out.csv" this is true, and the expected text begins "cannot write the CSV
    // file"; for "a.parquet" it is false, and the text begins "cannot read the Parquet file".
    const bool written = c.file.starts_with("out.");
    // The engine names the file by its absolute path, so the test makes the path absolute and
    // quotes it with repr_text before adding the reason.
    const std::string expected = std::string(written ? "cannot write the " : "cannot read the ") +
                                 (c.file.ends_with(".csv") ? "CSV" : "Parquet") + " file " +
                                 repr_text(fs::absolute(path(c.file)).string()) + ": " + c.reason;
    for (const auto& call : c.calls) {
      try {
        call();
        ADD_FAILURE() << "no error";
      } catch (const oru::ValueError& e) {
        EXPECT_EQ(std::string(e.what()), expected);
      }
    }
    // Refusing an option must come before the output file is created. Since neither file exists
    // when the loop starts, a target left by one case shows up at that case.
    EXPECT_FALSE(fs::exists(path("out.csv")) || fs::exists(path("out.parquet")));
  }
}

// Here the options are the defaults and the frame itself can't be written. A case runs for the
// formats its flags select, and a frame that one format accepts is left out for that format.
TEST_F(FileErrorTest, ValuesAWriteRefusesAreRefusedNamingTheFile) {
  struct Case {
    std::string what;
    DataFrame df;
    std::string reason;  // after "cannot write the CSV (Parquet) file '<path>': "
    // Both flags default to true, so a case names them just where the formats differ: a name
    // ending in a blank is refused for CSV alone, while a frame without columns and an unknown
    // time zone are refused for Parquet alone.
    bool csv = true;
    bool parquet = true;
  };
  // Rows and columns in the reasons count from 0, so the bad text in the second value is "at row
  // 1". INT32_MAX days after 1970-01-01 is 5881580-07-11, one day past the end of the range quoted
  // in the message.
  const std::vector<Case> cases = {
      {"text that is not UTF-8", DataFrame({Series("s", Column::from_strings({"ok", "bad\xff"}))}),
       "column 's' holds text that is not valid UTF-8 at row 1, which a CSV or Parquet file cannot hold; fix or "
       "remove it first"},
      {"a name that is not UTF-8", DataFrame({Series("x\xff", Column::from_int64({1}))}),
       "the column name 'x\\xff' is not valid UTF-8, which a CSV or Parquet file cannot hold; rename it first"},
      {"a date no reader takes",
       DataFrame({Series("d", Column(DataType::Date(), std::vector<std::int32_t>{INT32_MAX}))}),
       "column 'd' holds a date at row 0 outside the range a CSV or Parquet file can hold (-5877641-06-25 to "
       "5881580-07-10)"},
      {"names differing in case",
       DataFrame({Series("a", Column::from_int64({1})), Series("A", Column::from_int64({2}))}),
       "columns 'a' and 'A' differ only in case, which the CSV and Parquet writers cannot keep apart (the second "
       "would be written renamed); rename one first"},
      {"an empty name", DataFrame({Series("", Column::from_int64({1}))}),
       "column 0 has an empty name, which a CSV or Parquet file cannot hold; rename it first"},
      {"a name ending in a blank", DataFrame({Series("a ", Column::from_int64({1}))}),
       "the column name 'a ' starts or ends with a blank, which a CSV file does not keep; rename it first", true,
       false},
      {"no columns", DataFrame(), "a frame without columns cannot be written as Parquet", false, true},
      // (A CSV file holds instants in UTC, without the zone's name.)
      {"a zone no one knows",
       DataFrame({Series("t", Column(DataType::Datetime(TimeUnit::Microseconds, "Mars/Olympus"),
                                     std::vector<std::int64_t>{0}))}),
       "column 't' is of type Datetime(time_unit='us', time_zone='Mars/Olympus'), whose time zone 'Mars/Olympus' is "
       "unknown; name a zone of the IANA database, such as 'UTC' or 'Europe/Paris'",
       false, true},
  };
  for (const Case& c : cases) {
    for (const bool parquet : {false, true}) {
      // Skips the format for which the case expects no refusal; without this the write could
      // succeed and be reported as "written".
      if (!(parquet ? c.parquet : c.csv)) continue;
      SCOPED_TRACE(c.what + (parquet ? " in Parquet" : " in CSV"));
      const fs::path target = path(parquet ? "out.parquet" : "out.csv");
      try {
        // Both writers return void, so the conditional serves as a plain choice between two calls.
        parquet ? engine::io::write_parquet(c.df, target) : engine::io::write_csv(c.df, target);
        ADD_FAILURE() << "written";
      } catch (const oru::ValueError& e) {
        EXPECT_EQ(std::string(e.what()), std::string("cannot write the ") + (parquet ? "Parquet" : "CSV") + " file " +
                                             repr_text(fs::absolute(target).string()) + ": " + c.reason);
      }
      // The target was absent before the write, so finding it now would mean that a refused frame
      // had left a file behind.
      EXPECT_FALSE(fs::exists(target));
    }
  }
}

// File system failures have to surface as filesystem_error with the matching code, not as parse
// errors or ValueError, so that callers can tell a missing file from a folder or a bad path.
TEST_F(FileErrorTest, OperatingSystemFailuresKeepTheirKind) {
  const DataFrame df = small_frame();
  // The folder is named like a CSV file, so its name gives no hint that it is not one.
  fs::create_directory(path("folder.csv"));
  // A plain file that the last case uses as if it were a folder, which gives not_a_directory
  // rather than no_such_file_or_directory.
  write_text("file", "not a folder");
  struct Case {
    std::string what;
    std::function<void()> call;
    std::errc code;
  };
  const std::vector<Case> cases = {
      {"missing CSV", [&] { (void)engine::io::read_csv(path("missing.csv")); }, std::errc::no_such_file_or_directory},
      {"missing Parquet", [&] { (void)engine::io::read_parquet(path("missing.parquet")); },
       std::errc::no_such_file_or_directory},
      {"folder as CSV", [&] { (void)engine::io::read_csv(path("folder.csv")); }, std::errc::is_a_directory},
      {"folder as Parquet", [&] { (void)engine::io::read_parquet(dir_); }, std::errc::is_a_directory},
      {"write into a missing folder", [&] { engine::io::write_csv(df, path("no/such/dir/x.csv")); },
       std::errc::no_such_file_or_directory},
      {"write over a folder", [&] { engine::io::write_parquet(df, path("folder.csv")); }, std::errc::is_a_directory},
      {"write through a file", [&] { engine::io::write_csv(df, path("file/x.csv")); }, std::errc::not_a_directory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Comparing two error_code objects needs both the same number and the same category.
    // make_error_code of an errc uses the generic category, so the engine's exceptions must carry
    // that one too; the same number in the system category would not match.
    EXPECT_EQ(os_error_of(c.call), std::make_error_code(c.code));
  }
  // The error module maps them to the file errors of the library.
  try {
    (void)engine::io::read_csv(path("missing.csv"));
  } catch (...) {
    // map_os_error gets the exception through std::current_exception, which holds it just while a
    // handler is active, so the call has to stay inside the catch block. It returns the mapped
    // error instead of throwing it, and the code can be checked directly.
    const oru::IoError err = oru::map_os_error(std::current_exception(), "io.read_csv", path("missing.csv"));
    EXPECT_EQ(err.code(), "FILE_NOT_FOUND");
  }
}

TEST_F(FileErrorTest, FilesThatMayNotBeReadOrWrittenArePermissionFailures) {
  // GTEST_SKIP leaves the test at once, so none of the files below are made when running as root.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  engine::io::write_csv(small_frame(), path("locked.csv"));
  // Without a perm_options argument the permissions are replaced, so the file ends with no access
  // at all, even for its owner. It has to be written first. Deleting it later depends on the
  // rights of the folder, not on its own.
  fs::permissions(path("locked.csv"), fs::perms::none);
  EXPECT_EQ(os_error_of([&] { (void)engine::io::read_csv(path("locked.csv")); }),
            std::make_error_code(std::errc::permission_denied));
  fs::create_directory(path("ro"));
  // Read and execute let the owner list and enter the folder, but without write no entry can be
  // created in it. The folder stays empty when the write fails, so TearDown can remove it without
  // giving the right back.
  fs::permissions(path("ro"), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(os_error_of([&] { engine::io::write_parquet(small_frame(), path("ro/x.parquet")); }),
            std::make_error_code(std::errc::permission_denied));
}

// Three kinds of damage must be reported as Parse: a file that was never Parquet, one cut short,
// and one with changed bytes.
TEST_F(FileErrorTest, MalformedParquetFilesAreParseFailures) {
  write_text("text.parquet", "a,b\n1,2\n");
  engine::io::write_parquet(small_frame(), path("good.parquet"));
  const std::string good = read_text("good.parquet");
  // Parquet keeps its metadata in a footer at the end of the file, so the first half alone has
  // lost what a reader needs to begin.
  write_text("cut.parquet", good.substr(0, good.size() / 2));
  std::string damaged = good;
  // Starts at byte 4 to keep the leading magic number and stops at the middle to keep the end of
  // the file. It therefore still looks like Parquet from both ends. XOR with a nonzero value
  // changes each byte it touches.
  for (std::size_t i = 4; i < damaged.size() / 2; ++i) damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
  write_text("damaged.parquet", damaged);
  for (const std::string name : {"text.parquet", "cut.parquet", "damaged.parquet"}) {
    SCOPED_TRACE(name);
    try {
      (void)engine::io::read_parquet(path(name));
      ADD_FAILURE() << "no error";
    } catch (const FileEngineError& e) {
      EXPECT_EQ(e.kind(), FileErrorKind::Parse) << e.what();
      // path() must return the path as it was passed in, which lets a caller match the error to
      // its request.
      EXPECT_EQ(e.path(), path(name));
      // The file by the name the caller gave, never by the reader's handle on it.
      EXPECT_EQ(std::string(e.what()).find("/fd/"), std::string::npos) << e.what();
      // The two files that are not complete Parquet must be named in the message. For the damaged
      // one just the kind, path() and the absence of a handle name are required.
      if (name != "damaged.parquet") {
        EXPECT_NE(std::string(e.what()).find(path(name).string()), std::string::npos) << e.what();
      }
    }
  }
}

// Starts from two existing files, makes writes fail in different ways, and checks after each that
// both files and the listing of the folder are unchanged.
TEST_F(FileErrorTest, FailedWritesLeaveTheTargetAndNoTemporaryFile) {
  const DataFrame good = small_frame();
  // A list and a text in one column share no plain type, which gives the object column the first
  // two cases need.
  const DataFrame objects({Series("o", Column::from_values({Value::list({1, 2}), Value("x")}))});
  const DataFrame dates({Series("d", Column(DataType::Date(), std::vector<std::int32_t>{1, 2}))});
  // The length 3 is needed: built from the literal alone, the string would end at the zero byte
  // and be just "a".
  const DataFrame bad_category({Series("c", Column::categorical_from_strings({std::string("a\0b", 3)}))});
  write_text("out.csv", "old contents\n");
  write_text("out.parquet", "old contents\n");
  struct Case {
    std::string what;
    std::function<void()> call;
  };
  const std::vector<Case> cases = {
      {"object column to CSV", [&] { engine::io::write_csv(objects, path("out.csv")); }},
      {"object column to Parquet", [&] { engine::io::write_parquet(objects, path("out.parquet")); }},
      {"category DuckDB cannot take", [&] { engine::io::write_parquet(bad_category, path("out.parquet")); }},
      {"format DuckDB rejects", [&] { engine::io::write_csv(dates, path("out.csv"), {.date_format = "%Q"}); }},
      {"separator equal to the quote", [&] { engine::io::write_csv(good, path("out.csv"), {.separator = '"'}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The causes differ from case to case, so the type of the exception is left open; what counts
    // here is the state of the folder afterwards.
    EXPECT_ANY_THROW(c.call());
    EXPECT_EQ(read_text("out.csv"), "old contents\n");
    EXPECT_EQ(read_text("out.parquet"), "old contents\n");
    // The full listing is compared, so a leftover temporary file fails the test whatever its name.
    EXPECT_EQ(entries(), (std::vector<std::string>{"out.csv", "out.parquet"}));
  }
  // A write that succeeds replaces the file and leaves nothing else behind.
  engine::io::write_csv(good, path("out.csv"));
  engine::io::write_parquet(good, path("out.parquet"));
  EXPECT_EQ(read_text("out.csv"), "a,b\n1,x\n2,y\n");
  EXPECT_TRUE(engine::io::read_parquet(path("out.parquet")).equals(good));
  EXPECT_EQ(entries(), (std::vector<std::string>{"out.csv", "out.parquet"}));
}

TEST_F(FileErrorTest, PathsWithSpecialCharactersNameOneFile) {
  // Quotes, glob characters and spaces are part of the name, never SQL or a pattern.
  const DataFrame df = small_frame();
  // The first name holds a single quote, blanks and glob characters, the second a double quote.
  // Writing and reading back under the same name shows that both directions take it literally.
  for (const std::string name : {"it's [1] * ?.csv", "a\"b.parquet"}) {
    SCOPED_TRACE(name);
    if (name.ends_with(".csv")) {
      engine::io::write_csv(df, path(name));
      EXPECT_TRUE(engine::io::read_csv(path(name)).equals(df));
    } else {
      engine::io::write_parquet(df, path(name));
      EXPECT_TRUE(engine::io::read_parquet(path(name)).equals(df));
    }
  }
  // A glob pattern that matches files is not a file.
  write_text("x1.csv", "a\n1\n");
  // x1.csv exists and fits the pattern, so a reader that expanded it would return data instead of
  // this error.
  EXPECT_EQ(os_error_of([&] { (void)engine::io::read_csv(path("x*.csv")); }),
            std::make_error_code(std::errc::no_such_file_or_directory));
}

}  // namespace
}  // namespace oru::fileio_test
