// Failures: bad paths, truncated and corrupt files, refused tables and
// options, and what a failed write leaves behind.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "oru_io/oru_io.hpp"
#include "support.hpp"
#include "support/numbers.hpp"

namespace {

using namespace oru_io;
using oru_io_test::error_kind;
using oru_io_test::fixture;
using oru_io_test::kSystem;
using oru_io_test::slurp;
using oru_io_test::spit;
using oru_io_test::TempDir;

using oru_test::kNaN;

using Reader = ReadResult (*)(const std::string&, const ReadOptions&);

// Each reader is handed a path or a file it cannot read, and the test checks two things about the
// resulting error: its kind and a fragment of its message. The distinction between kinds is the
// point: a missing path must give NotFound, a folder OpenFailed, and a file with the wrong content
// ParseFailed. A new row in the table is enough to cover another case.
TEST(ReadErrors, BadPathsAndForeignFiles) {
  TempDir dir;
  // The empty file is passed to read_stata and also to read_sas. The SAS row expects ParseFailed
  // for a path ending in .dta, so that extension must not be turned into a different kind of
  // error.
  spit(dir.file("empty.dta"), "");
  spit(dir.file("text.sav"), "id,name\n1,a\n2,b\n");
  // The folder carries a SAS extension, so the name looks readable and the reader has to find out
  // from the file system that it is no file. It must report OpenFailed here, not a parse error.
  std::filesystem::create_directory(dir.file("folder.sas7bdat"));
  struct Case {
    const char* label;
    // The three readers share one signature, so a plain function pointer can hold read_stata,
    // read_spss or read_sas and the loop below can call them alike.
    Reader read;
    std::string path;
    ReadOptions options;
    ErrorKind kind;
    // A fragment that must occur somewhere in the error text, not the whole text. For the empty
    // files it is the file's own name, which checks that the message tells the user which file
    // failed.
    const char* message;
  };
  const Case cases[] = {
      {"no such file", read_stata, dir.file("none.dta"), {}, ErrorKind::NotFound, "no such file"},
      {"no such file", read_spss, dir.file("none.sav"), {}, ErrorKind::NotFound, "cannot read SPSS file"},
      {"no such file", read_sas, dir.file("none.xpt"), {}, ErrorKind::NotFound, "cannot read SAS file"},
      {"a folder", read_sas, dir.file("folder.sas7bdat"), {}, ErrorKind::OpenFailed, "it is a folder"},
      {"empty file", read_stata, dir.file("empty.dta"), {}, ErrorKind::ParseFailed, "empty.dta"},
      {"empty file", read_sas, dir.file("empty.dta"), {}, ErrorKind::ParseFailed, "empty.dta"},
      {"CSV text", read_spss, dir.file("text.sav"), {}, ErrorKind::ParseFailed, "not an SPSS system file"},
      {"CSV text", read_sas, dir.file("text.sav"), {}, ErrorKind::ParseFailed, "ends early or is not a SAS file"},
      {"Stata file to SPSS", read_spss, fixture("pandas_labels.dta"), {}, ErrorKind::ParseFailed, "not an SPSS"},
      {"SPSS file to Stata", read_stata, fixture("pspp_labels.sav"), {}, ErrorKind::ParseFailed, "not a Stata file"},
      {"SPSS file to SAS", read_sas, fixture("pspp_labels.sav"), {}, ErrorKind::ParseFailed, "SAS file"},
      {"unknown encoding",
       read_spss,
       fixture("pspp_labels.sav"),
       {.encoding = "NO-SUCH-CHARSET"},
       ErrorKind::Unsupported,
       "NO-SUCH-CHARSET"},
  };
  for (const Case& c : cases) {
    // Several rows share a label, such as the three for a missing file, so the path is added to
    // tell them apart when one fails.
    SCOPED_TRACE(std::string(c.label) + ": " + c.path);
    std::string message;
    // The lambda drops the result because the call is expected to throw. error_kind hands back the
    // kind for the comparison and fills message for the check that follows.
    EXPECT_EQ(error_kind([&] { (void)c.read(c.path, c.options); }, &message), c.kind);
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
  }
}

// A file that reads without error as it stands, together with the reader and options that it
// needs. The truncation and corruption tests start from such files, so that a failure there comes
// from the damage done to them.
struct SampleFile {
  std::string name;
  Reader read;
  ReadOptions options;
};

// One file of each kind, from the fixtures and from our own writers.
std::vector<SampleFile> sample_files(const TempDir& dir) {
  // Three short columns that cover different encodings of a cell: plain integers, a text with
  // letters outside ASCII, and numbers with a NaN in the middle row.
  Table t;
  t.columns = {Column::numeric("id", {1, 2, 3}), Column::text("name", {"a", "Ærø", "c"}),
               Column::numeric("w", {0.5, kNaN, 2})};
  // No format is given for the two SAS files, so the extension decides between sas7bdat and XPORT.
  write_sas(t, dir.file("own.sas7bdat"));
  write_sas(t, dir.file("own.xpt"));
  write_spss(t, dir.file("own.zsav"));
  // Version 8 is a Stata release number and gives dta format 113, as the refused-name case for the
  // same version further down also shows. The file name has to keep its ending 113.dta, because
  // the truncation test recognises the old format by it.
  write_stata(t, dir.file("own113.dta"), {.version = 8});
  // The entries hold paths, not contents, and four of them lie in the caller's temporary
  // directory. That directory must therefore outlive the use of the list.
  return {
      {fixture("pandas_labels.dta"), read_stata, {}},
      {fixture("pspp_labels.sav"), read_spss, {}},
      {fixture("pspp_labels.zsav"), read_spss, {}},
      {fixture("handmade_v5.xpt"), read_sas, {.encoding = "WINDOWS-1252"}},
      {dir.file("own.sas7bdat"), read_sas, {}},
      {dir.file("own.xpt"), read_sas, {}},
      {dir.file("own.zsav"), read_spss, {}},
      {dir.file("own113.dta"), read_stata, {}},
  };
}

// Cuts each sample at many lengths and reads what is left. A cut file must end in ParseFailed,
// apart from the two formats whose shortened files can still be complete. An exception of another
// type would leave the loop and fail the test.
TEST(ReadErrors, TruncatedFiles) {
  TempDir dir;
  for (const SampleFile& f : sample_files(dir)) {
    SCOPED_TRACE(f.name);
    const std::string bytes = slurp(f.name);
    // Both exceptions to the rule are recognised by the end of the file name, so a new sample of
    // one of these formats has to be named accordingly.
    const bool xport = f.name.ends_with(".xpt");
    const bool old_dta = f.name.ends_with("113.dta");  // no closing tag to miss
    const std::string cut = dir.file("cut.bin");
    std::vector<std::size_t> lengths;
    // The step grows with the file, which keeps the count at 150 lengths or fewer. A file of 1500
    // bytes gets a step of 1 + 10 = 11 and the lengths 0, 11, 22 up to 1496, 137 in all; a file
    // below 150 bytes is cut at every length.
    for (std::size_t n = 0; n < bytes.size(); n += 1 + bytes.size() / 150) lengths.push_back(n);
    // The last 24 bytes are cut one by one, since a missing end mark is easiest to overlook there.
    // The second condition stops k from exceeding the size, where the unsigned subtraction would
    // wrap to a huge length. A length already in the list is just tried twice.
    for (std::size_t k = 1; k <= 24 && k <= bytes.size(); ++k) lengths.push_back(bytes.size() - k);
    // Shortening one copy is much cheaper than writing each cut anew.
    std::sort(lengths.rbegin(), lengths.rend());
    // The copy starts out complete and is then shortened in place. The sort over reverse iterators
    // has put the lengths in descending order, which this depends on.
    spit(cut, bytes);
    for (const std::size_t n : lengths) {
      // With descending lengths each call only drops bytes from the end. If a length were larger
      // than the one before, the file would grow again and be filled with zeros instead of its
      // former bytes, and the test would no longer be about truncation.
      std::filesystem::resize_file(cut, n);
      try {
        const ReadResult r = f.read(cut, f.options);
        // An XPORT file cut at a record boundary, or an old dta cut after its
        // data, is a shorter valid file; the rest must not read.
        EXPECT_TRUE((xport && n % 80 == 0) || old_dta) << "read " << n << " of " << bytes.size() << " bytes";
      } catch (const Error& e) {
        // Reaching this handler is the normal outcome, but the kind matters too: a cut file exists
        // and can be opened, so NotFound or OpenFailed would mislead the user.
        EXPECT_EQ(e.kind(), ErrorKind::ParseFailed) << n << ": " << e.what();
      }
    }
  }
}

// Reads each sample 150 times with three bytes overwritten, 1200 reads for the eight samples. A
// result and an oru_io Error are both accepted, so the test fails only on a crash, on an exception
// of another type, or when the damaged copy cannot be written.
TEST(ReadErrors, CorruptFilesGiveErrorsNotCrashes) {
  TempDir dir;
  // The fixed seed makes the damage the same in each run, so a failure can be repeated. The
  // sequence runs on from file to file, at 6 draws a round and 900 a file; a sample inserted into
  // the list therefore changes the bytes that the later ones receive.
  std::uint32_t seed = 12345;
  const auto next = [&seed] {
    // A linear congruential generator whose product wraps modulo 2^32, which is well defined for
    // unsigned numbers. The first step gives 12345 * 1664525 + 1013904223, which wraps to
    // 87628868.
    seed = seed * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after very few steps, the lowest one merely
    // alternating, so they are dropped. The first draw becomes 87628868 / 256 = 342300, and in a
    // file of 1000 bytes that selects position 300.
    return seed >> 8;
  };
  for (const SampleFile& f : sample_files(dir)) {
    SCOPED_TRACE(f.name);
    const std::string bytes = slurp(f.name);
    const std::string bad = dir.file("bad.bin");
    spit(bad, bytes);
    // Opening for both reading and writing keeps the existing content, whereas an output mode
    // alone would empty the file. Binary mode keeps positions and bytes exact.
    std::fstream io(bad, std::ios::in | std::ios::out | std::ios::binary);
    for (int round = 0; round < 150; ++round) {
      // Three bytes changed in place, then put back.
      std::size_t at[3];
      for (std::size_t& p : at) {
        // The remainder needs a file that is not empty. Two of the three positions may coincide,
        // and the new byte may equal the old one; such a round is merely a milder one.
        p = next() % bytes.size();
        // The cast keeps the low eight bits of a second draw, so any byte value can turn up.
        const char c = static_cast<char>(next());
        io.seekp(static_cast<std::streamoff>(p));
        io.write(&c, 1);
      }
      // The reader opens the file by its path and cannot see what still sits in this stream's
      // buffer. Without the flush it could read the file undamaged.
      io.flush();
      try {
        (void)f.read(bad, f.options);  // a byte in the data may change only a value
      } catch (const Error&) {
      }
      // The original bytes come from the copy in memory, not from a value saved before the change.
      // The file is therefore restored correctly even when one position was hit twice in the
      // round.
      for (const std::size_t p : at) {
        io.seekp(static_cast<std::streamoff>(p));
        io.write(&bytes[p], 1);
      }
      io.flush();
    }
    // A failed seek or write sets a state that stays set, and later writes through the stream then
    // do nothing. One check after the loop is thus enough to show that the rounds did not run on
    // an unchanged file.
    ASSERT_TRUE(io.good());
  }
}

// ---- writing ----

Column num(const char* name, std::vector<double> v, StorageType t = StorageType::Double) {
  // Double is the default type, so cases that do not name a type are not stopped by the range of a
  // smaller one. Cases about type limits pass the type explicitly.
  return Column::numeric(name, std::move(v), t);
}
Column txt(const char* name, std::vector<std::string> v) { return Column::text(name, std::move(v)); }
Table table_of(std::vector<Column> columns) {
  Table t;
  t.columns = std::move(columns);
  return t;
}
// Takes the column by value and returns it, so it can be wrapped around num or txt inside a table
// expression. The format is stored as given; its check is left to the writers, which is what the
// format cases rely on.
Column formatted(Column c, std::string format) {
  c.format = std::move(format);
  return c;
}
// The flag is set apart from the cell's number or text, which stays in the column. Some cases
// below depend on that, for example a flagged cell whose number is still stored.
Column with_missing(Column c, std::size_t row, Missing m) {
  c.set_missing(row, m);
  return c;
}
// Builds metadata for a single variable. A single missing value is written as a range whose two
// ends are equal, so {1, 1} is one value and {1, 2} a true range.
Metadata missing_decl(const char* name, std::vector<MissingRange> ranges) {
  Metadata m;
  m.variables = {{.name = name, .missing = std::move(ranges)}};
  return m;
}
// The counterpart of missing_decl for value labels. SPSS takes them through the metadata, while
// many Stata cases use the separate value_labels option.
Metadata value_decl(const char* name, ValueLabels values) {
  Metadata m;
  m.variables = {{.name = name, .values = std::move(values)}};
  return m;
}
using oru_io_test::i;
using oru_io_test::s;

// SPSS keeps this number, its negative and the real next to the negative for missing values, so
// the cases built on it expect a refusal for cells, declarations and value labels alike.
constexpr double kDblMax = std::numeric_limits<double>::max();
// A table with nothing but a text column, for the cases about blank rows in XPORT files. Only
// blank rows at the end are refused: for a, blank, b, blank, blank the message names rows 3 to 4
// and leaves out row 1.
Table texts_with(std::vector<std::string> values) { return table_of({txt("t", std::move(values))}); }

// Each case tries a write that must be refused, in a folder of its own. The loop at the end checks
// the kind, a fragment of the message and that the folder is still empty. InvalidArgument marks
// input that breaks a rule, and Unsupported mostly what the format cannot store. Many cases sit
// one step past a limit, so changing a limit in the library means changing the numbers here as
// well.
TEST(WriteErrors, RefusedTablesLabelsAndOptions) {
  const Table one = table_of({num("x", {1, 2})});
  const Table texts = table_of({txt("t", {"a", "b"})});
  struct Case {
    const char* label;
    // Receives the folder rather than a finished path, since the case chooses the extension and
    // with it the SAS format. The cases about the path itself also need this freedom: one passes
    // the folder as the target, another ignores it.
    std::function<void(const std::string& folder)> write;
    ErrorKind kind;
    const char* message;
  };
  // Joins folder and file name. The lambdas in the table capture it and the two small tables by
  // reference, which holds because they run before this test returns.
  const auto f = [](const std::string& folder, const char* name) { return folder + "/" + name; };
  const Case cases[] = {
      // the table
      {"unequal lengths",
       [&](auto& d) {
         // The first column sets the expected length, so the message blames column b with its 1
         // row against 2.
         write_stata(table_of({num("a", {1, 2}), num("b", {1})}), f(d, "o.dta"));
       },
       ErrorKind::InvalidArgument, "column 'b' has 1 rows, the first column 2"},
      {"repeated name",
       [&](auto& d) {
         // The names are identical here, which gets a different message from names that differ in
         // case.
         write_spss(table_of({num("a", {1}), num("a", {2})}), f(d, "o.sav"));
       },
       ErrorKind::InvalidArgument, "'a' appears more than once"},
      {"names differ in case",
       [&](auto& d) {
         write_spss(table_of({num("a", {1}), num("A", {2})}), f(d, "o.sav"));
       },
       ErrorKind::InvalidArgument,
       "columns 'a' and 'A' differ only in case, which SPSS files cannot tell apart; rename one first"},
      {"names differ in case beyond ASCII",
       [&](auto& d) {
         // The two clashing names differ in accented letters and have another column between them.
         // Folding ASCII letters only, or comparing neighbours only, would let them through.
         write_spss(table_of({num("\u00e9t\u00e9", {1}), num("x", {2}), num("\u00c9T\u00c9", {3})}), f(d, "o.zsav"));
       },
       ErrorKind::InvalidArgument,
       "columns '\u00e9t\u00e9' and '\u00c9T\u00c9' differ only in case, which SPSS files cannot tell apart; "
       "rename one first"},
      {"empty name", [&](auto& d) { write_sas(table_of({num("", {1})}), f(d, "o.xpt")); }, ErrorKind::InvalidArgument,
       "empty name"},
      {"missing flags of the wrong length",
       [&](auto& d) {
         // The list of flags is either empty or as long as the column. One flag for two rows fits
         // neither, and it is set directly on the field because set_missing would size the list
         // properly.
         Column c = num("a", {1, 2});
         c.missing = {Missing{}};
         write_stata(table_of({c}), f(d, "o.dta"));
       },
       ErrorKind::InvalidArgument, "1 missing flags for 2 rows"},
      {"numbers in a text column",
       [&](auto& d) {
         // Column::text would not produce this mixture, so the numbers are put into the field by
         // hand to reach the writer's own check.
         Column c = txt("a", {"x"});
         c.numbers = {1};
         write_stata(table_of({c}), f(d, "o.dta"));
       },
       ErrorKind::InvalidArgument, "holds text but has numbers"},
      {"tagged missing in SPSS",
       [&](auto& d) {
         write_spss(table_of({with_missing(num("a", {kNaN}), 0, {MissingKind::Tagged, 'a'})}), f(d, "o.sav"));
       },
       ErrorKind::Unsupported, "SPSS files have no tagged missing values"},
      {"tagged missing in dta 112",
       [&](auto& d) {
         // The tag sits in the last row of the second column, behind a NaN that has no flag. The
         // message must still find the right column and name its tag, .b.
         const Column x = with_missing(num("x", {1, kNaN, kNaN}), 2, {MissingKind::Tagged, 'b'});
         write_stata(table_of({num("y", {1, 2, 3}), x}), f(d, "o.dta"), {.version = 112});
       },
       ErrorKind::Unsupported,
       "column 'x' holds tagged missing values (.b), which dta 112 cannot store; use version 113 or later"},
      {"tagged missing in dta 104",
       [&](auto& d) {
         write_stata(table_of({with_missing(num("x", {kNaN}), 0, {MissingKind::Tagged, 'a'})}), f(d, "o.dta"),
                     {.version = 104});
       },
       ErrorKind::Unsupported,
       "column 'x' holds tagged missing values (.a), which dta 104 cannot store; use version 113 or later"},
      {"tagged code in dta 108 value labels",
       [&](auto& d) {
         // The data hold no tagged value here; the tag appears only as a code among the value
         // labels, which has to be checked separately.
         write_stata(one, f(d, "o.dta"),
                     {.value_labels = ValueLabelsByColumn{{"x", {{i(1), "one"}, {MissingTag{'a'}, "refused"}}}},
                      .version = 108});
       },
       ErrorKind::Unsupported,
       "value labels of column 'x', code .a: dta 108 cannot store tagged missing values; use version 113 or later"},
      {"upper-case Stata tag",
       [&](auto& d) {
         // Stata tags are lower-case letters and SAS tags upper-case letters or an underscore, so
         // the next case refuses for SAS what Stata takes.
         write_stata(table_of({with_missing(num("a", {kNaN}), 0, {MissingKind::Tagged, 'A'})}), f(d, "o.dta"));
       },
       ErrorKind::InvalidArgument, "'a' to 'z'"},
      {"lower-case SAS tag",
       [&](auto& d) {
         write_sas(table_of({with_missing(num("a", {kNaN}), 0, {MissingKind::Tagged, 'a'})}), f(d, "o.xpt"));
       },
       ErrorKind::InvalidArgument, "'A' to 'Z' and '_'"},
      {"tag missing",
       [&](auto& d) {
         // A tagged missing value with the tag 0 names no letter at all and gets its own message
         // rather than the one about the allowed letters.
         write_sas(table_of({with_missing(num("a", {kNaN}), 0, {MissingKind::Tagged, 0})}), f(d, "o.xpt"));
       },
       ErrorKind::InvalidArgument, "needs a tag"},
      {"int8 overflow",
       [&](auto& d) {
         // Two limits apply to such a column. 200 exceeds 127 and does not fit int8 at all, while
         // 101 in a later case fits int8 but lies above 100, where Stata's missing values begin.
         // Rows are counted from 0, so the second cell is row 1.
         write_stata(table_of({num("a", {1, 200}, StorageType::Int8)}), f(d, "o.dta"));
       },
       ErrorKind::InvalidArgument, "column 'a', row 1: 200 does not fit the column's type int8"},
      {"fraction in int32",
       [&](auto& d) { write_stata(table_of({num("a", {1.5}, StorageType::Int32)}), f(d, "o.dta")); },
       ErrorKind::InvalidArgument, "does not fit the column's type int32"},
      {"Stata's reserved byte values",
       [&](auto& d) { write_stata(table_of({num("a", {101}, StorageType::Int8)}), f(d, "o.dta")); },
       ErrorKind::InvalidArgument,
       "column 'a', row 0: 101 is above 100, the largest number Stata files hold in a column of type int8 (the "
       "values above it stand for missing values)"},
      {"Stata's reserved int16 values in dta 110",
       [&](auto& d) {
         // 32767 is the largest int16, so the type itself holds it and only the limit of the file
         // format, 32766 in this old version, refuses it.
         write_stata(table_of({num("a", {1, 32767}, StorageType::Int16)}), f(d, "o.dta"), {.version = 110});
       },
       ErrorKind::InvalidArgument, "column 'a', row 1: 32767 is above 32766, the largest number"},
      {"Stata's reserved int32 values",
       [&](auto& d) { write_stata(table_of({num("a", {2147483621}, StorageType::Int32)}), f(d, "o.dta")); },
       ErrorKind::InvalidArgument, "2147483621 is above 2147483620, the largest number Stata files hold"},
      {"Stata's reserved float values",
       [&](auto& d) { write_stata(table_of({num("a", {1, 2e38}, StorageType::Float)}), f(d, "o.dta")); },
       ErrorKind::InvalidArgument,
       "column 'a', row 1: 2e+38 is above 1.7014117331926443e+38, the largest number Stata files "
       "hold in a column of type float"},
      {"Stata's reserved double values",
       [&](auto& d) { write_stata(table_of({num("a", {1e308})}), f(d, "o.dta"), {.version = 113}); },
       ErrorKind::InvalidArgument, "column 'a', row 0: 1e+308 is above 8.9884656743115785e+307"},
      {"Stata infinity",
       [&](auto& d) { write_stata(table_of({num("a", {std::numeric_limits<double>::infinity()})}), f(d, "o.dta")); },
       ErrorKind::InvalidArgument, "column 'a', row 0: inf is above 8.9884656743115785e+307"},
      {"float overflow",
       [&](auto& d) { write_stata(table_of({num("a", {1e300}, StorageType::Float)}), f(d, "o.dta")); },
       ErrorKind::InvalidArgument, "too large for the column's type float"},
      {"XPORT overflow",
       [&](auto& d) {
         // The bound 2^249 is about 9.05e74, so 1e75 lies just above it although a double holds it
         // easily. The 1 in row 0 shows that the message names the offending row.
         write_sas(table_of({num("a", {1, 1e75})}), f(d, "o.xpt"));
       },
       ErrorKind::InvalidArgument, "column 'a', row 1: XPORT files hold numbers of magnitude below 2^249"},
      {"XPORT infinity",
       [&](auto& d) { write_sas(table_of({num("a", {-std::numeric_limits<double>::infinity()})}), f(d, "o.xpt")); },
       ErrorKind::InvalidArgument, "below 2^249"},
      {"Stata reserved word", [&](auto& d) { write_stata(table_of({num("int", {1})}), f(d, "o.dta")); },
       ErrorKind::InvalidArgument, "column 'int'"},
      {"Stata name starting with a digit", [&](auto& d) { write_stata(table_of({num("1x", {1})}), f(d, "o.dta")); },
       ErrorKind::InvalidArgument, "column '1x'"},
      {"SAS name too long",
       [&](auto& d) { write_sas(table_of({num(std::string(33, 'n').c_str(), {1})}), f(d, "o.sas7bdat")); },
       ErrorKind::InvalidArgument, "too long"},
      {"XPORT v5 name",
       [&](auto& d) { write_sas(table_of({num("ninechars", {1})}), f(d, "o.xpt"), {.format = "xpt5"}); },
       ErrorKind::InvalidArgument, "XPORT v5 names have at most 8 bytes"},
      {"XPORT v5 label",
       [&](auto& d) {
         Metadata m;
         m.variables = {{.name = "x", .label = std::string(41, 'l')}};
         // The format is spelled xport5 here and xpt5 in other cases. Both must be accepted as
         // version 5, or this case would fail with the message about an unknown format instead.
         write_sas(one, f(d, "o.xpt"), {.metadata = m, .format = "xport5"});
       },
       ErrorKind::InvalidArgument, "the label of column 'x' has 41 bytes; SAS files take at most 40"},
      {"XPORT v5 text",
       [&](auto& d) { write_sas(table_of({txt("t", {std::string(201, 't')})}), f(d, "o.xpt"), {.format = "xpt5"}); },
       ErrorKind::Unsupported, "201 bytes"},
      {"dta 114 text",
       [&](auto& d) { write_stata(table_of({txt("t", {std::string(245, 't')})}), f(d, "o.dta"), {.version = 114}); },
       ErrorKind::Unsupported, "Stata 13 and later take long texts"},
      {"SPSS text too long",
       [&](auto& d) { write_spss(table_of({txt("t", {std::string(32768, 't')})}), f(d, "o.sav")); },
       ErrorKind::Unsupported, "32768 bytes"},
      {"SPSS text of 32767 bytes",
       [&](auto& d) { write_spss(table_of({txt("t", {std::string(32767, 't')})}), f(d, "o.sav")); },
       ErrorKind::Unsupported, "column 't': a text of 32767 bytes is longer than SPSS files allow (32766)"},
      {"SPSS labelled text of 32505 bytes",
       [&](auto& d) {
         // Value labels lower the limit for a text from 32766 to 32504 bytes. The 32505 bytes here
         // are one too many for a labelled column but would be within the limit without the label.
         write_spss(table_of({txt("t", {std::string(32505, 't')})}), f(d, "o.sav"),
                    {.metadata = value_decl("t", {{s("a"), "A"}})});
       },
       ErrorKind::Unsupported,
       "a text of 32505 bytes is longer than SPSS files allow (32504 in a column with value labels)"},
      {"invalid UTF-8",
       [&](auto& d) {
         // The byte C3 opens a two-byte sequence, and the bracket after it is no continuation
         // byte. The valid text in row 0 makes sure that the message counts rows.
         write_spss(table_of({txt("t", {"ok", "\xC3("})}), f(d, "o.sav"));
       },
       ErrorKind::InvalidArgument, "column 't', row 1: the text is not valid UTF-8"},
      {"NUL in a text", [&](auto& d) { write_sas(table_of({txt("t", {std::string("a\0b", 3)})}), f(d, "o.xpt")); },
       ErrorKind::InvalidArgument, "NUL"},
      {"invalid UTF-8 label",
       [&](auto& d) {
         // The byte FF cannot occur anywhere in UTF-8, so this label is invalid by itself.
         write_stata(one, f(d, "o.dta"), {.var_labels = VarLabels{{"x", "\xFF"}}});
       },
       ErrorKind::InvalidArgument, "label of column 'x'"},
      // labels longer than the format keeps
      {"Stata label of 81 characters",
       [&](auto& d) {
         // The default Stata format measures a label in characters, the older one in the next case
         // in bytes. For plain ASCII both come to 81, so the unit named in the message is what
         // tells the two rules apart.
         write_stata(one, f(d, "o.dta"), {.var_labels = VarLabels{{"x", std::string(81, 'l')}}});
       },
       ErrorKind::InvalidArgument, "the label of column 'x' has 81 characters; Stata files take at most 80"},
      {"old Stata label of 81 bytes",
       [&](auto& d) {
         write_stata(one, f(d, "o.dta"), {.var_labels = VarLabels{{"x", std::string(81, 'l')}}, .version = 12});
       },
       ErrorKind::InvalidArgument, "81 bytes"},
      {"Stata file label", [&](auto& d) { write_stata(one, f(d, "o.dta"), {.file_label = std::string(81, 'f')}); },
       ErrorKind::InvalidArgument, "the file label has 81 characters"},
      {"Stata value label text",
       [&](auto& d) {
         write_stata(one, f(d, "o.dta"),
                     {.value_labels = ValueLabelsByColumn{{"x", {{i(1), std::string(32001, 'v')}}}}});
       },
       ErrorKind::InvalidArgument, "32001 bytes; Stata files take at most 32000"},
      {"SPSS label",
       [&](auto& d) {
         Metadata m;
         m.variables = {{.name = "x", .label = std::string(257, 'l')}};
         write_spss(one, f(d, "o.sav"), {.metadata = m});
       },
       ErrorKind::InvalidArgument, "257 bytes; SPSS files take at most 256"},
      {"SPSS value label text",
       [&](auto& d) {
         write_spss(one, f(d, "o.sav"), {.metadata = value_decl("x", {{i(1), std::string(121, 'v')}})});
       },
       ErrorKind::InvalidArgument, "121 bytes; SPSS files take at most 120"},
      {"SPSS file label", [&](auto& d) { write_spss(one, f(d, "o.sav"), {.file_label = std::string(65, 'f')}); },
       ErrorKind::InvalidArgument, "the file label has 65 bytes"},
      {"SAS label",
       [&](auto& d) {
         Metadata m;
         m.variables = {{.name = "x", .label = std::string(257, 'l')}};
         write_sas(one, f(d, "o.sas7bdat"), {.metadata = m});
       },
       ErrorKind::InvalidArgument, "257 bytes; SAS files take at most 256"},
      {"XPORT file label", [&](auto& d) { write_sas(one, f(d, "o.xpt"), {.file_label = std::string(41, 'f')}); },
       ErrorKind::InvalidArgument, "the file label has 41 bytes"},
      // value labels
      {"Stata labels on texts",
       [&](auto& d) {
         write_stata(texts, f(d, "o.dta"), {.value_labels = ValueLabelsByColumn{{"t", {{s("a"), "A"}}}}});
       },
       ErrorKind::Unsupported, "numeric columns only"},
      {"Stata text code",
       [&](auto& d) {
         // The column is numeric but the code is a text, the reverse of the case before, where the
         // column was the obstacle.
         write_stata(one, f(d, "o.dta"), {.value_labels = ValueLabelsByColumn{{"x", {{s("a"), "A"}}}}});
       },
       ErrorKind::Unsupported, "code 'a'"},
      {"Stata fractional code",
       [&](auto& d) {
         write_stata(one, f(d, "o.dta"), {.value_labels = ValueLabelsByColumn{{"x", {{1.5, "A"}}}}});
       },
       ErrorKind::Unsupported, "code 1.5: Stata value labels take integers"},
      {"Stata code in the missing range",
       [&](auto& d) {
         // The limit for codes is the one for int32 cells: 2147483620 is the largest number, and
         // the value one above it already counts as missing.
         write_stata(one, f(d, "o.dta"), {.value_labels = ValueLabelsByColumn{{"x", {{i(2147483621), "A"}}}}});
       },
       ErrorKind::Unsupported, "2147483621"},
      {"code labelled twice",
       [&](auto& d) {
         // One code is an integer and the other a double, but they are the same number. Duplicates
         // are therefore found by value, not by the type in which a code is held.
         write_stata(one, f(d, "o.dta"), {.value_labels = ValueLabelsByColumn{{"x", {{i(1), "A"}, {1.0, "B"}}}}});
       },
       ErrorKind::InvalidArgument, "labelled twice"},
      {"SPSS text code on numbers",
       [&](auto& d) {
         write_spss(one, f(d, "o.sav"), {.metadata = value_decl("x", {{s("a"), "A"}})});
       },
       ErrorKind::InvalidArgument, "numeric codes only"},
      {"SPSS number code on texts",
       [&](auto& d) {
         write_spss(texts, f(d, "o.sav"), {.metadata = value_decl("t", {{i(1), "A"}})});
       },
       ErrorKind::InvalidArgument, "text codes only"},
      {"SPSS tagged code",
       [&](auto& d) {
         write_spss(one, f(d, "o.sav"), {.metadata = value_decl("x", {{MissingTag{'a'}, "A"}})});
       },
       ErrorKind::Unsupported, "no tagged missing values"},
      {"SPSS NaN code",
       [&](auto& d) {
         // A NaN cannot serve as a code, since it does not even equal itself; SPSS codes have to
         // be finite.
         write_spss(one, f(d, "o.sav"), {.metadata = value_decl("x", {{kNaN, "A"}})});
       },
       ErrorKind::InvalidArgument, "finite"},
      // missing-value declarations
      {"four missing values",
       [&](auto& d) {
         // All four entries are single values, because their ends are equal. One more than the
         // permitted three is enough for the refusal.
         write_spss(one, f(d, "o.sav"),
                    {.metadata = missing_decl("x", {{i(1), i(1)}, {i(2), i(2)}, {i(3), i(3)}, {i(4), i(4)}})});
       },
       ErrorKind::InvalidArgument, "up to 3 values, or one range and one value"},
      {"two ranges",
       [&](auto& d) {
         write_spss(one, f(d, "o.sav"), {.metadata = missing_decl("x", {{i(1), i(2)}, {i(5), i(6)}})});
       },
       ErrorKind::InvalidArgument, "one range and one value"},
      {"range and two values",
       [&](auto& d) {
         // Three entries do not exceed the count of three, yet this is refused: once there is a
         // true range, here 1 to 2, just one single value may stand beside it.
         write_spss(one, f(d, "o.sav"), {.metadata = missing_decl("x", {{i(1), i(2)}, {i(5), i(5)}, {i(7), i(7)}})});
       },
       ErrorKind::InvalidArgument, "one range and one value"},
      {"range upside down",
       [&](auto& d) {
         // The start is 5 and the end 1. The order is not swapped silently; the declaration is
         // refused.
         write_spss(one, f(d, "o.sav"), {.metadata = missing_decl("x", {{i(5), i(1)}})});
       },
       ErrorKind::InvalidArgument, "ends below its start"},
      {"text range",
       [&](auto& d) {
         write_spss(texts, f(d, "o.sav"), {.metadata = missing_decl("t", {{s("a"), s("c")}})});
       },
       ErrorKind::Unsupported, "no ranges of missing texts"},
      {"long missing text",
       [&](auto& d) {
         // The nine bytes are one over the limit of 8. Both ends are equal, so this counts as a
         // single text and the error is about its length, not about ranges.
         write_spss(texts, f(d, "o.sav"), {.metadata = missing_decl("t", {{s("ninechars"), s("ninechars")}})});
       },
       ErrorKind::Unsupported, "at most 8 bytes"},
      {"number declared on texts",
       [&](auto& d) {
         write_spss(texts, f(d, "o.sav"), {.metadata = missing_decl("t", {{i(1), i(1)}})});
       },
       ErrorKind::InvalidArgument, "text missing values only"},
      {"SAS declaration",
       [&](auto& d) {
         write_sas(one, f(d, "o.xpt"), {.metadata = missing_decl("x", {{i(1), i(1)}})});
       },
       ErrorKind::Unsupported, "SAS files cannot declare missing values"},
      // names in the labels
      {"metadata for no column", [&](auto& d) { write_spss(one, f(d, "o.sav"), {.metadata = value_decl("y", {})}); },
       ErrorKind::InvalidArgument, "metadata name 'y', which is not a column"},
      {"metadata twice",
       [&](auto& d) {
         Metadata m;
         // Both entries name an existing column, so the repetition itself is the error. Neither
         // label wins over the other.
         m.variables = {{.name = "x", .label = "a"}, {.name = "x", .label = "b"}};
         write_sas(one, f(d, "o.xpt"), {.metadata = m});
       },
       ErrorKind::InvalidArgument, "metadata name 'x' twice"},
      {"var_labels for no column",
       [&](auto& d) {
         write_stata(one, f(d, "o.dta"), {.var_labels = VarLabels{{"y", "Y"}}});
       },
       ErrorKind::InvalidArgument, "var_labels name 'y'"},
      {"value_labels for no column",
       [&](auto& d) {
         // The set of labels is empty, but the name is checked all the same, so a misspelt column
         // does not go unnoticed.
         write_stata(one, f(d, "o.dta"), {.value_labels = ValueLabelsByColumn{{"y", {}}}});
       },
       ErrorKind::InvalidArgument, "value_labels name 'y'"},
      // options
      {"SAS encoding", [&](auto& d) { write_sas(one, f(d, "o.xpt"), {.encoding = "latin1"}); }, ErrorKind::Unsupported,
       "written in UTF-8, not 'latin1'"},
      {"SPSS encoding", [&](auto& d) { write_spss(one, f(d, "o.sav"), {.encoding = "cp1252"}); },
       ErrorKind::Unsupported, "not 'cp1252'"},
      {"SAS format", [&](auto& d) { write_sas(one, f(d, "o.xpt"), {.format = "csv"}); }, ErrorKind::Unsupported,
       "unknown format 'csv'"},
      {"SAS extension", [&](auto& d) { write_sas(one, f(d, "o.sas")); }, ErrorKind::InvalidArgument, "give the format"},
      {"Stata release 7", [&](auto& d) { write_stata(one, f(d, "o.dta"), {.version = 7}); }, ErrorKind::Unsupported,
       "version 7"},
      {"Stata release 19", [&](auto& d) { write_stata(one, f(d, "o.dta"), {.version = 19}); }, ErrorKind::Unsupported,
       "version 19"},
      {"dta format 120", [&](auto& d) { write_stata(one, f(d, "o.dta"), {.version = 120}); }, ErrorKind::Unsupported,
       "version 120"},
      {"dta format 116", [&](auto& d) { write_stata(one, f(d, "o.dta"), {.version = 116}); }, ErrorKind::Unsupported,
       "dta format 116 does not exist"},
      // what a format's version cannot hold
      {"Stata name of 9 bytes in dta 104",
       [&](auto& d) { write_stata(table_of({num("ninechars", {1})}), f(d, "o.dta"), {.version = 104}); },
       ErrorKind::InvalidArgument, "column 'ninechars': dta 104 names have at most 8 bytes"},
      {"Stata name of 33 bytes in dta 113",
       [&](auto& d) { write_stata(table_of({num(std::string(33, 'n').c_str(), {1})}), f(d, "o.dta"), {.version = 8}); },
       ErrorKind::InvalidArgument, "dta 113 names have at most 32 bytes"},
      {"Stata name of 33 bytes in dta 117",
       [&](auto& d) {
         // Release 13 is written as dta 117, and the message speaks of the format rather than the
         // release that was asked for. Its limit of 32 bytes for a name rises to 128 in dta 118.
         write_stata(table_of({num(std::string(33, 'n').c_str(), {1})}), f(d, "o.dta"), {.version = 13});
       },
       ErrorKind::InvalidArgument, "dta 117 names have at most 32 bytes"},
      {"Stata name of 129 bytes in dta 118",
       [&](auto& d) { write_stata(table_of({num(std::string(129, 'n').c_str(), {1})}), f(d, "o.dta")); },
       ErrorKind::InvalidArgument, "dta 118 names have at most 128 bytes"},
      {"Stata name of 129 bytes in dta 119",
       [&](auto& d) {
         write_stata(table_of({num(std::string(129, 'n').c_str(), {1})}), f(d, "o.dta"), {.version = 119});
       },
       ErrorKind::InvalidArgument, "dta 119 names have at most 128 bytes"},
      {"dta 105 variable label of 33 bytes",
       [&](auto& d) {
         write_stata(one, f(d, "o.dta"), {.var_labels = VarLabels{{"x", std::string(33, 'l')}}, .version = 105});
       },
       ErrorKind::InvalidArgument, "the label of column 'x' has 33 bytes; dta 105 files take at most 32"},
      {"dta 104 file label of 33 bytes",
       [&](auto& d) { write_stata(one, f(d, "o.dta"), {.version = 104, .file_label = std::string(33, 'f')}); },
       ErrorKind::InvalidArgument, "the file label has 33 bytes; dta 104 files take at most 32"},
      {"dta 104 value label of 9 bytes",
       [&](auto& d) {
         // Format 104 holds value labels of at most 8 bytes, so ninechars, with 9, is just too
         // long. The code 1 is within the permitted range and cannot be the cause.
         write_stata(one, f(d, "o.dta"),
                     {.value_labels = ValueLabelsByColumn{{"x", {{i(1), "ninechars"}}}}, .version = 104});
       },
       ErrorKind::InvalidArgument, "value labels of column 'x', code 1 has 9 bytes; dta 104 files take at most 8"},
      {"dta 104 empty value label",
       [&](auto& d) {
         write_stata(one, f(d, "o.dta"), {.value_labels = ValueLabelsByColumn{{"x", {{i(0), ""}}}}, .version = 104});
       },
       ErrorKind::Unsupported, "code 0: dta 104 files cannot store an empty value label"},
      {"dta 104 code above 1024",
       [&](auto& d) {
         // One above the top of the range 0 to 1024 that dta 104 takes for codes; the next case
         // tests the lower end with -1.
         write_stata(one, f(d, "o.dta"),
                     {.value_labels = ValueLabelsByColumn{{"x", {{i(1025), "a"}}}}, .version = 104});
       },
       ErrorKind::Unsupported,
       "value labels of column 'x', code 1025: dta 104 value labels take integers from 0 to 1024"},
      {"dta 104 negative code",
       [&](auto& d) {
         write_stata(one, f(d, "o.dta"),
                     {.value_labels = ValueLabelsByColumn{{"x", {{i(-1), "a"}}}}, .version = 104});
       },
       ErrorKind::Unsupported, "from 0 to 1024"},
      {"SPSS cell of DBL_MAX",
       [&](auto& d) { write_spss(table_of({num("a", {1, kDblMax})}), f(d, "o.sav")); }, ErrorKind::InvalidArgument,
       "column 'a', row 1: 1.7976931348623157e+308 is one of the values SPSS keeps for missing values"},
      {"SPSS cell of -DBL_MAX",
       [&](auto& d) { write_spss(table_of({num("a", {-kDblMax})}), f(d, "o.zsav")); }, ErrorKind::InvalidArgument,
       "column 'a', row 0: -1.7976931348623157e+308 is one of the values SPSS keeps"},
      {"SPSS cell of the real above -DBL_MAX",
       [&](auto& d) { write_spss(table_of({num("a", {std::nextafter(-kDblMax, 0.0)})}), f(d, "o.sav")); },
       ErrorKind::InvalidArgument, "column 'a', row 0: -1.7976931348623155e+308 is one of the values SPSS keeps"},
      {"SPSS user-missing cell of -DBL_MAX",
       [&](auto& d) {
         // The cell is flagged and its value is declared as missing, so the two agree with each
         // other. The value is still refused, and the message speaks of the declaration rather
         // than of row 0.
         write_spss(table_of({with_missing(num("a", {-kDblMax}), 0, {MissingKind::User, 0})}), f(d, "o.sav"),
                    {.metadata = missing_decl("a", {{-kDblMax, -kDblMax}})});
       },
       ErrorKind::InvalidArgument, "missing values of column 'a': -1.7976931348623157e+308 is one of the values"},
      {"SPSS missing range up to DBL_MAX",
       [&](auto& d) { write_spss(one, f(d, "o.sav"), {.metadata = missing_decl("x", {{i(5), kDblMax}})}); },
       ErrorKind::InvalidArgument, "1.7976931348623157e+308 is one of the values SPSS keeps for missing values "
                                   "(-DBL_MAX, the next real above it, and DBL_MAX); an open end is -inf or inf"},
      {"SPSS missing range from the real above -DBL_MAX",
       [&](auto& d) {
         // nextafter steps from -DBL_MAX towards zero to the neighbouring double,
         // -1.7976931348623155e+308. A range that is meant to be open has to use an infinity
         // instead, as the message says.
         write_spss(one, f(d, "o.sav"), {.metadata = missing_decl("x", {{std::nextafter(-kDblMax, 0.0), i(5)}})});
       },
       ErrorKind::InvalidArgument, "an open end is -inf or inf"},
      {"SPSS value label of DBL_MAX",
       [&](auto& d) { write_spss(one, f(d, "o.sav"), {.metadata = value_decl("x", {{kDblMax, "top"}})}); },
       ErrorKind::InvalidArgument,
       "value labels of column 'x', code 1.7976931348623157e+308: 1.7976931348623157e+308 is"},
      {"XPORT blank last row",
       [&](auto& d) { write_sas(texts_with({"a", ""}), f(d, "o.xpt")); }, ErrorKind::Unsupported,
       "row 1 holds only blanks at the end of the table: XPORT files cannot tell such rows from their padding, and "
       "readers drop them"},
      {"XPORT blank last rows",
       [&](auto& d) { write_sas(texts_with({"a", "", "b", "  ", ""}), f(d, "o.xpt"), {.format = "xpt5"}); },
       ErrorKind::Unsupported, "rows 3 to 4 hold only blanks"},
      {"XPORT rows all blank",
       [&](auto& d) {
         Table t = texts_with({"", "", "", ""});
         // The last row holds an x in this second column, but its system-missing flag makes the
         // cell count as blank. That is why the expected range runs from row 0 to row 3 and does
         // not stop at row 2.
         t.columns.push_back(with_missing(txt("u", {"", "", "", "x"}), 3, kSystem));
         write_sas(t, f(d, "o.xpt"));
       },
       ErrorKind::Unsupported, "rows 0 to 3 hold only blanks"},
      {"XPORT number stored as blanks",
       [&](auto& d) {
         // The IBM real of this number is eight blanks.
         const double blanks = std::ldexp(static_cast<double>(0x20202020202020ULL), -184);
         // An IBM real has a sign and exponent byte followed by 56 fraction bits. If all eight
         // bytes are hex 20, the ASCII blank, the exponent is 32 - 64 = -32 in powers of 16, or
         // 2^-128, and the fraction is 0x20202020202020 / 2^56. Together this is 0x20202020202020
         // * 2^-184, which a double holds exactly, so a row with a real number can look like
         // padding.
         write_sas(table_of({num("a", {1, blanks})}), f(d, "o.xpt"));
       },
       ErrorKind::Unsupported, "row 1 holds only blanks"},
      {"XPORT user-missing number stored as blanks",
       [&](auto& d) {
         // The same number, written as a hexadecimal floating literal. A user-missing flag does
         // not replace the stored number, so the row again consists of blanks and is refused.
         const double blanks = 0x20202020202020p-184;
         write_sas(table_of({with_missing(num("a", {1, blanks}), 1, {MissingKind::User, 0})}), f(d, "o.xpt"));
       },
       ErrorKind::Unsupported, "row 1 holds only blanks"},
      {"no columns in SAS", [&](auto& d) { write_sas(Table{}, f(d, "o.sas7bdat")); }, ErrorKind::Unsupported,
       "at least one column"},
      // display formats that XPORT files cannot keep as they are
      {"XPORT format that is none",
       [&](auto& d) { write_sas(table_of({formatted(num("x", {1}), "DATE9.x")}), f(d, "o.xpt")); },
       ErrorKind::InvalidArgument, "column 'x': the format 'DATE9.x' is not a SAS format"},
      {"XPORT format starting with a digit",
       [&](auto& d) { write_sas(table_of({formatted(num("x", {1}), "9X.")}), f(d, "o.xpt")); },
       ErrorKind::InvalidArgument, "column 'x': the format '9X.' is not a SAS format"},
      {"XPORT format with a blank",
       [&](auto& d) { write_sas(table_of({formatted(num("x", {1}), "DATE9. ")}), f(d, "o.xpt"), {.format = "xpt5"}); },
       ErrorKind::InvalidArgument, "the format 'DATE9. ' is not a SAS format"},
      {"XPORT format name of two characters",
       [&](auto& d) { write_sas(table_of({formatted(num("x", {1}), "PD4.")}), f(d, "o.xpt")); },
       ErrorKind::InvalidArgument,
       "column 'x': the format 'PD4.' has a name of two characters, which this library cannot write to XPORT files"},
      {"XPORT text format with decimals",
       [&](auto& d) { write_sas(table_of({formatted(txt("t", {"a"}), "$CHAR8.2")}), f(d, "o.xpt")); },
       ErrorKind::InvalidArgument, "column 't': the format '$CHAR8.2' gives decimals to a text format"},
      {"XPORT v5 format name of 9 bytes",
       [&](auto& d) {
         // The dollar sign counts as part of the name: $ABCDEFGH has 9 bytes, one above the limit,
         // and the 9 before the period is the width.
         write_sas(table_of({formatted(txt("t", {"a"}), "$ABCDEFGH9.")}), f(d, "o.xpt"), {.format = "xpt5"});
       },
       ErrorKind::InvalidArgument,
       "column 't': the format '$ABCDEFGH9.' has a name of 9 bytes; XPORT v5 files hold format names of at most 8"},
      {"XPORT format name of 32 bytes",
       [&](auto& d) {
         // The name is the 32 letters without the trailing 8, which is the width. Version 8 files
         // take 31 bytes, so this is one too many.
         write_sas(table_of({formatted(num("x", {1}), std::string(32, 'F') + "8.")}), f(d, "o.xpt"));
       },
       ErrorKind::InvalidArgument, "has a name of 32 bytes; XPORT files hold format names of at most 31"},
      {"XPORT format width above 32767",
       [&](auto& d) { write_sas(table_of({formatted(num("x", {1}), "X70000.")}), f(d, "o.xpt")); },
       ErrorKind::InvalidArgument, "column 'x': the format 'X70000.' has a width or decimals above 32767"},
      {"XPORT format decimals above 32767",
       [&](auto& d) { write_sas(table_of({formatted(num("x", {1}), "F8.65536")}), f(d, "o.xpt"), {.format = "xpt5"}); },
       ErrorKind::InvalidArgument, "column 'x': the format 'F8.65536' has a width or decimals above 32767"},
      // display formats that SPSS and Stata files cannot keep as they are
      {"SPSS format of no SPSS name",
       [&](auto& d) { write_spss(table_of({formatted(num("x", {1}), "XYZ8.2")}), f(d, "o.sav")); },
       ErrorKind::InvalidArgument,
       "': column 'x': the format 'XYZ8.2' is not an SPSS format: SPSS has no format named 'XYZ'; SPSS formats are a "
       "name such as F, COMMA, DATE or DATETIME, a width, and a period followed by the decimals where there are any, "
       "such as F8.2, COMMA10.2 or DATE11"},
      {"SPSS format of one letter",
       [&](auto& d) { write_spss(table_of({num("a", {1}), formatted(num("x", {1}), "Q1")}), f(d, "o.zsav")); },
       ErrorKind::InvalidArgument,
       "': column 'x': the format 'Q1' is not an SPSS format: SPSS has no format named 'Q'"},
      {"SAS format to SPSS",
       [&](auto& d) { write_spss(table_of({formatted(num("x", {}), "BEST12")}), f(d, "o.sav")); },
       ErrorKind::InvalidArgument, "': column 'x': the format 'BEST12' is not an SPSS format"},
      {"SPSS text format on numbers",
       [&](auto& d) { write_spss(table_of({formatted(num("x", {1}), "A8")}), f(d, "o.sav")); },
       ErrorKind::InvalidArgument,
       "': column 'x': the format 'A8' is a text format, and the column holds numbers; SPSS numbers take formats "
       "such as F8.2, COMMA10.2 or DATE11"},
      {"sas7bdat text format on numbers",
       [&](auto& d) { write_sas(table_of({formatted(num("x", {1}), "$CHAR10.")}), f(d, "o.sas7bdat")); },
       ErrorKind::InvalidArgument,
       "': column 'x': the format '$CHAR10.' is a text format, and the column holds numbers; SAS numbers take "
       "formats such as BEST12., 8.2 or DATE9."},
      {"XPORT text format on numbers",
       [&](auto& d) {
         write_sas(table_of({txt("t", {"a"}), formatted(num("x", {1}), "$10.")}), f(d, "o.xpt"), {.format = "xpt5"});
       },
       ErrorKind::InvalidArgument, "': column 'x': the format '$10.' is a text format, and the column holds numbers"},
      {"Stata text format on numbers",
       [&](auto& d) { write_stata(table_of({formatted(num("x", {1}), "%-30s")}), f(d, "o.dta")); },
       ErrorKind::InvalidArgument,
       "': column 'x': the format '%-30s' is a text format, and the column holds numbers; Stata numbers take formats "
       "such as %9.0g, %10.2f or %td"},
      {"Stata centred text format on numbers in dta 104",
       [&](auto& d) {
         write_stata(table_of({formatted(num("x", {1}, StorageType::Int8), "%~12s")}), f(d, "o.dta"), {.version = 104});
       },
       ErrorKind::InvalidArgument, "': column 'x': the format '%~12s' is a text format, and the column holds numbers"},
      {"SPSS format width above 255",
       [&](auto& d) { write_spss(table_of({formatted(num("x", {1}), "F300.2")}), f(d, "o.sav")); },
       ErrorKind::InvalidArgument,
       "': column 'x': the format 'F300.2' has a width or decimals above 255, the most SPSS files hold"},
      {"SPSS format decimals above 255",
       [&](auto& d) { write_spss(table_of({formatted(num("x", {1}), "f8.0256")}), f(d, "o.zsav")); },
       ErrorKind::InvalidArgument, "column 'x': the format 'f8.0256' has a width or decimals above 255"},
      {"SPSS format of width 0",
       [&](auto& d) { write_spss(table_of({formatted(num("x", {1}), "DATE0")}), f(d, "o.sav")); },
       ErrorKind::InvalidArgument, "': column 'x': the format 'DATE0' has a width of 0, which SPSS files cannot hold"},
      {"SPSS format of width 00 with decimals",
       [&](auto& d) { write_spss(table_of({num("a", {1}), formatted(num("x", {1}), "f00.12")}), f(d, "o.zsav")); },
       ErrorKind::InvalidArgument, "': column 'x': the format 'f00.12' has a width of 0, which SPSS files cannot hold"},
      {"Stata format of 8 bytes in dta 104",
       [&](auto& d) {
         // The count covers the whole format, including the percent sign and the minus: %-10.0gc
         // has 8 bytes, and dta 104 has room for 7.
         write_stata(table_of({formatted(num("x", {1}), "%-10.0gc")}), f(d, "o.dta"), {.version = 104});
       },
       ErrorKind::InvalidArgument,
       "column 'x': the format '%-10.0gc' has 8 bytes; dta 104 files hold display formats of at most 7"},
      {"Stata format of 13 bytes in dta 113",
       [&](auto& d) {
         write_stata(table_of({formatted(num("x", {1}), "%tdDD/NN/CCYY")}), f(d, "o.dta"), {.version = 113});
       },
       ErrorKind::InvalidArgument,
       "column 'x': the format '%tdDD/NN/CCYY' has 13 bytes; dta 113 files hold display formats of at most 12"},
      {"Stata format of 13 characters in dta 105",
       [&](auto& d) {
         // The accented letter takes two bytes in UTF-8, so the string has 14 bytes in memory. The
         // expected message says 13, which shows that the length is taken after conversion to the
         // file's own character set, where the letter is a single byte.
         write_stata(table_of({formatted(num("x", {1}), "%tdDD\u00e9NN/CCYY")}), f(d, "o.dta"), {.version = 105});
       },
       ErrorKind::InvalidArgument, "has 13 bytes; dta 105 files hold display formats of at most 12"},
      {"Stata format of 50 bytes in dta 117",
       [&](auto& d) {
         // The percent sign and 49 digits make 50 bytes, one above the limit of dta 117.
         write_stata(table_of({formatted(num("x", {1}), "%" + std::string(49, '9'))}), f(d, "o.dta"), {.version = 13});
       },
       ErrorKind::InvalidArgument, "has 50 bytes; dta 117 files hold display formats of at most 49"},
      {"Stata format of 58 bytes",
       [&](auto& d) {
         // The limit for dta 118 is 57 bytes, and the percent sign brings this format to 58. The
         // column holds text, so the letter s is not itself a reason to refuse it.
         write_stata(table_of({formatted(txt("t", {"a"}), "%" + std::string(57, 's'))}), f(d, "o.dta"));
       },
       ErrorKind::InvalidArgument, "has 58 bytes; dta 118 files hold display formats of at most 57"},
      {"Stata format ending with a blank",
       [&](auto& d) { write_stata(table_of({formatted(num("x", {1}), "%9.0g ")}), f(d, "o.dta")); },
       ErrorKind::InvalidArgument, "column 'x': the format '%9.0g ' ends with a blank, which readers of the file drop"},
      {"Stata format of another character set",
       [&](auto& d) {
         // The character has no place in the character set of a dta 117 file. This is Unsupported
         // and not InvalidArgument, since the format is valid UTF-8 and merely cannot be stored in
         // this version.
         write_stata(table_of({formatted(num("x", {1}), "%9.0g\u4e00")}), f(d, "o.dta"), {.version = 13});
       },
       ErrorKind::Unsupported, "the format of column 'x': the text has characters that dta 117 files cannot store"},
      {"sas7bdat format ending with a blank",
       [&](auto& d) { write_sas(table_of({formatted(num("x", {1}), "DATE9. ")}), f(d, "o.sas7bdat")); },
       ErrorKind::InvalidArgument, "column 'x': the format 'DATE9. ' ends with a blank"},
      {"sas7bdat format of 256 bytes",
       [&](auto& d) {
         // 254 letters and the two characters of the width make 256 bytes, one above what the
         // library writes.
         write_sas(table_of({formatted(num("x", {1}), std::string(254, 'F') + "8.")}), f(d, "o.sas7bdat"));
       },
       ErrorKind::InvalidArgument, "has 256 bytes; this library writes display formats of at most 255"},
      {"XPORT format of 256 bytes",
       [&](auto& d) {
         // The leading zeros make the format long without making the width large: the name is just
         // F and the width is still 8. Neither the limit for names nor the one for widths applies,
         // so the total of 1 + 253 + 2 = 256 bytes has to be caught on its own.
         write_sas(table_of({formatted(num("x", {1}), "F" + std::string(253, '0') + "8.")}), f(d, "o.xpt"));
       },
       ErrorKind::InvalidArgument, "has 256 bytes; this library writes display formats of at most 255"},
      {"format holding a NUL",
       [&](auto& d) {
         // The explicit length of 5 keeps the zero byte inside the string. Built from the literal
         // alone, the string would end before it and be the harmless F8.
         write_sas(table_of({formatted(num("x", {1}), std::string("F8\0.2", 5))}), f(d, "o.sas7bdat"));
       },
       ErrorKind::InvalidArgument, "the format of column 'x': the text holds a NUL byte"},
      {"format that is not UTF-8",
       [&](auto& d) { write_stata(table_of({formatted(num("x", {1}), "%9.0g\xFF")}), f(d, "o.dta")); },
       ErrorKind::InvalidArgument, "the format of column 'x': the text is not valid UTF-8"},
      // the path
      {"no such folder", [&](auto& d) { write_stata(one, f(d, "none/o.dta")); }, ErrorKind::NotFound, "does not exist"},
      {"target is a folder", [&](auto& d) { write_spss(one, d); }, ErrorKind::OpenFailed, "it is a folder"},
      {"empty path", [&](auto&) { write_stata(one, ""); }, ErrorKind::InvalidArgument, "names no file"},
  };
  // All cases run through the same checks, and a failed expectation does not stop the loop, so one
  // run reports each case that goes wrong.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new directory for each case, so that a file left behind by one cannot be blamed on
    // another.
    TempDir dir;
    std::string message;
    EXPECT_EQ(error_kind([&] { c.write(dir.path().string()); }, &message), c.kind) << message;
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    // The writers have to give their own explanation, with column and row, instead of passing on
    // the general wording of the ReadStat library.
    EXPECT_EQ(message.find("A provided"), std::string::npos) << "ReadStat's words: " << message;
    // Holds whether the refusal comes before a file is opened or halfway through the writing; in
    // the second case the temporary file must be gone as well.
    EXPECT_TRUE(dir.entries().empty()) << "a failed write left a file behind";
  }
}

// The refused cases reject latin1 and cp1252; this is the other side of that rule. Capital
// letters, a hyphen or an underscore in the name of UTF-8 must make no difference to either
// writer.
TEST(WriteErrors, UnicodeEncodingNamesAreAccepted) {
  TempDir dir;
  const Table t = table_of({num("x", {1})});
  for (const char* e : {"UTF-8", "utf8", "Utf_8", ""}) {
    write_sas(t, dir.file("a.sas7bdat"), {.encoding = e});
    write_spss(t, dir.file("a.sav"), {.encoding = e});
  }
  // All rounds write to the same two names, so exactly two entries may remain. A temporary file
  // from any of the eight writes would show up here.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.sas7bdat", "a.sav"}));
}

// Follows one path through a first write, a failed one and a successful replacement, then writes a
// new file. After each step it looks at the content, the permissions or the list of files in the
// folder. The steps build on each other: the failed write needs an existing file to protect.
TEST(AtomicWrite, FailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
  TempDir dir;
  const std::string path = dir.file("out.dta");
  write_stata(table_of({num("x", {1, 2, 3}, StorageType::Int8)}), path);
  const std::string before = slurp(path);
  // The bad value is in the last row: the temporary file is well under way when it fails.
  std::vector<double> many(5000, 1.0);
  // 1000 does not fit int8, while the 4999 values before it do.
  many.back() = 1000.0;
  EXPECT_EQ(error_kind([&] { write_stata(table_of({num("x", many, StorageType::Int8)}), path); }),
            ErrorKind::InvalidArgument);
  // The old file must be the same byte for byte, not merely still readable. This requires that the
  // new content is not written straight into the target.
  EXPECT_EQ(slurp(path), before);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.dta"});

  // A successful write replaces the file and keeps its permissions.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  // The mode 0640 was chosen to differ from both 0600 and 0644, so neither a temporary file's mode
  // nor the usual default could pass the check by chance.
  write_stata(table_of({num("x", {7, 8}, StorageType::Int8)}), path);
  EXPECT_EQ(read_stata(path).data.columns[0].numbers, (std::vector<double>{7, 8}));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask removes the bits for the file type, which st_mode holds along with the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.dta"});

  // A new file gets the permissions of any newly created file, not mkstemp's 0600.
  const mode_t mask = ::umask(022);
  // With a umask of 022 a new file gets 0666 without the bits 022, which is 0644. The umask
  // belongs to the whole process, so it is set just before this write and put back right after it,
  // before any check can leave the test.
  write_spss(table_of({num("x", {1})}), dir.file("new.sav"));
  ::umask(mask);
  ASSERT_EQ(::stat(dir.file("new.sav").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// Checks the rules of Column and Table that the writers and the cases above build on: when flags
// exist, what happens outside the rows, how columns are found, and which types the factories
// refuse.
TEST(TableBasics, MissingFlagsAndLookup) {
  Column c = Column::numeric("x", {1, 2, 3});
  // A column without missing values carries no flags at all, and an empty list means that no cell
  // is flagged.
  EXPECT_TRUE(c.missing.empty());
  EXPECT_FALSE(c.is_missing(1));
  c.set_missing(1, {MissingKind::Tagged, 'b'});
  // The first flag makes the list as long as the column, with the other cells left unflagged. This
  // keeps the rule that the list is either empty or has one entry per row.
  EXPECT_EQ(c.missing.size(), 3u);
  EXPECT_EQ(c.missing_at(1), (Missing{MissingKind::Tagged, 'b'}));
  EXPECT_FALSE(c.is_missing(0));
  c.set_missing(7, {MissingKind::System, 0});  // past the end: ignored
  EXPECT_EQ(c.missing.size(), 3u);
  // Asking about a row past the end is answered with false, in line with set_missing, which
  // ignores such a row.
  EXPECT_FALSE(c.is_missing(7));

  Table t = table_of({c, Column::text("s", {"a", "b", "c"})});
  EXPECT_EQ(t.row_count(), 3u);
  // The result points into the table's own columns, so it must not be used after the list of
  // columns has been changed.
  EXPECT_EQ(t.find("s"), &t.columns[1]);
  // The lookup distinguishes upper and lower case, and a name that is not there gives a null
  // pointer instead of an exception.
  EXPECT_EQ(t.find("S"), nullptr);
  // The number of rows comes from the columns, so a table without any has 0 rows.
  EXPECT_EQ(Table{}.row_count(), 0u);

  // Each factory refuses a type of the other sort, a text type for numbers or a numeric type for
  // texts. The empty data show that the type itself is checked and not the values.
  EXPECT_EQ(error_kind([] { (void)Column::numeric("x", {}, StorageType::String); }), ErrorKind::InvalidArgument);
  EXPECT_EQ(error_kind([] { (void)Column::text("x", {}, StorageType::Int8); }), ErrorKind::InvalidArgument);
}

}  // namespace
