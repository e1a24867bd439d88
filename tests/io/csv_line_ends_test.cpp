// Which bytes of a CSV file are read: line ends of more than one kind read as
// the file whose lines end in "\n", line ends within quoted fields kept as
// written, comment lines left out wherever they stand (and not counted among
// the lines skip_rows skips), a byte order mark before a comment line, blank
// lines where the header is expected, and NUL bytes. Each file reads alike
// through read_csv, scan_csv and create_from_csv.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "fixture.hpp"

namespace oru::io_test {
namespace {

using io::CsvReadOptions;

class CsvLineEnds : public IoTest {};

/// What reading a file gives: its frame, or its refusal's title and words.
struct ReadOutcome {
  std::optional<DataFrame> frame;
  std::string title;
  std::string refusal;
};

ReadOutcome read_outcome(const Entry& entry, const fs::path& p, const CsvReadOptions& o) {
  try {
    return {entry.read(p, o), {}, {}};
  } catch (const IoError& e) {
    return {std::nullopt, e.title(), std::string(e.detail())};
  } catch (const std::exception& e) {
    return {std::nullopt, "not an IoError", e.what()};
  }
}

/// "a: Int64 [1, 2]; b: String ['x', None]" for each column of `df`.
std::string shown(const DataFrame& df) {
  std::string out;
  for (std::size_t c = 0; c < df.width(); ++c) {
    const Series& s = df.column_at(c);
    out += (c ? "; " : "") + s.name() + ": " + s.dtype().to_string() + " [";
    const std::vector<Value> values = s.column().to_values();
    for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + values[i].repr();
    out += "]";
  }
  return out;
}

std::string shown(const ReadOutcome& o) { return o.frame ? shown(*o.frame) : "refused: " + o.title + ": " + o.refusal; }

TEST_F(CsvLineEnds, FilesReadAsTheirBytesSay) {
  // Each file reads as `want` shows it (a part of the refusal, after
  // "refused: "), through every entry.
  struct Case {
    std::string what;
    std::string text;
    CsvReadOptions options;
    std::string want;
  };
  const CsvReadOptions comment{.comment = '#'};
  const std::string nuls("h1,h2\n,,,\0\0\n\0\0002020-01-02#\n2020-01-02\n\n", 38);
  const std::vector<Case> cases = {
      // Lines ending in "\r\n" and "\n" where DuckDB does not refuse them.
      {"a comment line ending in LF among CRLF lines", "name,age\r\nann,31\r\n#c\nbob,42\r\ncy,7\r\n", comment,
       "name: String ['ann', 'bob', 'cy']; age: Int64 [31, 42, 7]"},
      {"one column, a comment line ending in LF", "h\r\n12\r\n#c\n34\r\n56\r\n", comment, "h: Int64 [12, 34, 56]"},
      {"one column, a comment line ending in CRLF", "a\n1\n#c\r\n3\n", comment, "a: Int64 [1, 3]"},
      {"a comment line ending in LF after the header", "h,g\r\n#c\n1,2", comment, "h: Int64 [1]; g: Int64 [2]"},
      {"one column, a last line after a comment", "h\r\n#c\n12", comment, "h: Int64 [12]"},
      {"a comment character within a line", "name,age\r\nann#1,31\r\n#c\nbob,42\r\ncy,7\r\n", comment,
       "name: String ['ann#1', 'bob', 'cy']; age: Int64 [31, 42, 7]"},
      {"a control byte in a field, a comment character within a line", "a,b\n\x01x,1#2\n#c\n3,4\n", comment,
       "a: String ['\\x01x', '3']; b: String ['1#2', '4']"},
      {"one column, a comment character within a line", "a\n1#\n#c\r\n3\n", comment, "a: String ['1#', '3']"},
      {"a ragged line ending in CRLF, ignore_errors", "b\n#,,,,\r\n", {.ignore_errors = true}, "b: String ['#']"},
      {"no header, a comment line ending in LF", "a\r\n#\n\xc3\xa9", {.has_header = false, .comment = '#'},
       "column0: String ['a', 'é']"},
      // Bytes within quotes are data.
      {"a CRLF within quotes, lines ending in LF", "a,b\r\n1,\"x\r\ny\"\n2,z\n", {},
       "a: Int64 [1, 2]; b: String ['x\\r\\ny', 'z']"},
      {"an LF within quotes of a CRLF file", "a,b\r\n1,\"x\ny\"\r\n2,z\r\n", {},
       "a: Int64 [1, 2]; b: String ['x\\ny', 'z']"},
      {"a last line ending in a lone CR", "a,b\r\n1,2\n3,4\r", {}, "a: Int64 [1, 3]; b: Int64 [2, 4]"},
      // The header below comment lines and a blank line.
      {"a blank line below a comment line", "#a\n\na,b\n1,x\n", comment,
       "refused: CSV parse error: line 2 of the CSV file"},
      {"blank and comment lines", "#a\n\n#b\n\na,b\n1,x\n", comment, "set the option skip_rows to 2 (now 0)"},
      {"the advice taken", "#a\n\n#b\n\na,b\n1,x\n", {.skip_rows = 2, .comment = '#'},
       "a: Int64 [1]; b: String ['x']"},
      {"a line skipped below a comment line", "#c\njunk\na,b\n1,2\n3\n4,5\n", {.skip_rows = 1, .comment = '#'},
       "refused: CSV parse error: line 5 of the CSV file"},
      {"comment and blank lines alone, no header", "#a\n\n#b\n\n", {.has_header = false, .comment = '#'},
       "refused: CSV parse error: the CSV file"},
      // A byte order mark before a comment line.
      {"a byte order mark before a comment line", "\xEF\xBB\xBF#c\na,b\n1,2\n", comment,
       "a: Int64 [1]; b: Int64 [2]"},
      {"a byte order mark before a comment line, ignore_errors", "\xEF\xBB\xBF#c\na,b\n1,2\n",
       {.comment = '#', .ignore_errors = true}, "a: Int64 [1]; b: Int64 [2]"},
      // A NUL byte is data: a line with a field past the header's holding
      // one is skipped under ignore_errors, as one holding "xx" is.
      {"NUL bytes in a field past the header's", nuls, {.ignore_errors = true}, "h1: String []; h2: String []"},
      {"NUL bytes in a field past the header's, comment", nuls, {.comment = '#', .ignore_errors = true},
       "h1: String []; h2: String []"},
      {"a NUL byte alone past the header's fields", std::string("a,b\n1,2\n5,6,\0\n", 14), {.ignore_errors = true},
       "a: Int64 [1]; b: Int64 [2]"},
      {"a NUL byte in a field", std::string("a,b\n1,2\n5,\0\n", 12), {.ignore_errors = true},
       "a: Int64 [1, 5]; b: String ['2', '\\x00']"},
  };
  for (const Case& c : cases) {
    write_text("ends.csv", c.text);
    // DuckDB's threads share a file's lines out otherwise from one read to
    // the next: a file with NUL bytes is read several times.
    const int times = c.text.find('\0') != std::string::npos ? 8 : 1;
    for (const Entry& entry : entries()) {
      for (int t = 0; t < times; ++t) {
        SCOPED_TRACE(c.what + " / " + entry.name);
        const ReadOutcome got = read_outcome(entry, path("ends.csv"), c.options);
        if (c.want.starts_with("refused: ") || c.want.starts_with("set ")) {
          EXPECT_FALSE(got.frame) << shown(got);
          EXPECT_NE(shown(got).find(c.want), std::string::npos) << shown(got);
          EXPECT_EQ(shown(got).find("/proc/"), std::string::npos) << shown(got);
          continue;
        }
        EXPECT_EQ(shown(got), c.want);
      }
    }
  }
}

TEST_F(CsvLineEnds, EmptyFileRefusedAsEmpty) {
  write_text("e.csv", "#a\n\n#b\n\n");
  for (const Entry& entry : entries()) {
    SCOPED_TRACE(entry.name);
    const ReadOutcome got = read_outcome(entry, path("e.csv"), {.has_header = false, .comment = '#'});
    EXPECT_NE(got.refusal.find("is empty"), std::string::npos) << shown(got);
  }
}

/// `n` comment lines, each ending in `end`.
std::string comment_lines(std::size_t n, const std::string& end = "\n") {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += "# note " + std::to_string(i) + end;
  return out;
}

TEST_F(CsvLineEnds, RefusalsAfterRunsOfCommentLinesNameTheFilesLine) {
  // A file whose comment character stands within a line ("x#y"), with runs
  // of comment lines above the line it is refused on: the refusal names
  // that line as the file numbers it, as it does for the same file with
  // "xy" in its place, and a read within n_rows is not refused for a line
  // below the rows it reads.
  struct Case {
    std::string what;
    std::string text;  // holds "x#y" once
    CsvReadOptions options;
    std::string want;  // a part of the refusal; empty: the file reads
    std::size_t rows = 0;  // when it reads
  };
  const CsvReadOptions comment{.comment = '#'};
  const std::string head = "a,b\n1,x#y\n";
  // Comment lines "#\n" up to two bytes before the end of the first block
  // of 1 MiB that the file is read in: a short run of lines ending in
  // "\r\n" stands across it, its first "\r" the block's last byte.
  std::string across = head;
  for (std::size_t i = 0; i < 524'280; ++i) across += "#\n";
  across += "2,z\n#\r\n#\r\n#\r\n3\n4,w\n";
  std::string long_run = head;
  for (std::size_t i = 0; i < 600'000; ++i) long_run += "#\n";
  long_run += "3\n";
  const std::vector<Case> cases = {
      {"a line of one field", head + comment_lines(30) + "2,z\n" + comment_lines(40) + "3\n4,w\n", comment,
       "line 74 of the CSV file"},
      {"a line of one field, lines ending in CRLF",
       "a,b\r\n1,x#y\r\n" + comment_lines(30, "\r\n") + "2,z\r\n" + comment_lines(40, "\r\n") + "3\r\n4,w\r\n",
       comment, "line 74 of the CSV file"},
      {"a line of one field, lines ending in CRLF and LF",
       head + comment_lines(30, "\r\n") + "2,z\n" + comment_lines(40) + comment_lines(9, "\r\n") + "3\n4,w\n",
       comment, "line 83 of the CSV file"},
      {"a line of one field, short runs among long ones",
       head + comment_lines(3) + "2,z\n" + comment_lines(20) + "\n" + comment_lines(7) + "5,v\n" +
           comment_lines(8) + "3\n",
       comment, "line 44 of the CSV file"},
      {"a quote never closed", head + comment_lines(50) + "2,\"open\n3,z\n", comment,
       "line 53 of the CSV file '"},
      {"a text a Duration dtype does not hold",
       "a,b\n1 day,x#y\n" + comment_lines(25) + "2 days,z\n" + comment_lines(25) + "zz,q\n",
       {.dtypes = {{"a", DataType::Duration(frame::TimeUnit::Microseconds)}}, .comment = '#'},
       "line 54 of the CSV file"},
      {"a text an Int64 dtype does not hold", head + comment_lines(25) + "2,z\n" + comment_lines(25) + "zz,q\n",
       {.dtypes = {{"a", DataType::Int64()}}, .comment = '#'}, "line 54 of the CSV file"},
      {"a byte order mark before a run at the top",
       "\xEF\xBB\xBF" + comment_lines(20) + head + comment_lines(10) + "3\n", comment, "line 33 of the CSV file"},
      {"a run below a quoted field across lines",
       "a,b\n1,\"p\nq\"\n2,x#y\n" + comment_lines(25) + "3\n", comment, "of the CSV file"},
      {"a run below skipped lines", "#c\njunk\n" + head + comment_lines(20) + "3\n",
       {.skip_rows = 1, .comment = '#'}, "line 25 of the CSV file"},
      {"a long run across blocks of the file", long_run, comment, "line 600003 of the CSV file"},
      {"a short run across blocks of the file", across, comment, "line 524287 of the CSV file"},
      {"a text a Duration dtype does not hold below the rows n_rows reads",
       "a,b\n1 day,x#y\n" + comment_lines(30) + "2 days,z\n" + comment_lines(30) + "zz,q\n",
       {.dtypes = {{"a", DataType::Duration(frame::TimeUnit::Microseconds)}}, .n_rows = 2, .comment = '#'}, "", 2},
      {"a NUL byte past the header's fields between runs, ignore_errors",
       head + comment_lines(20) + std::string("2,z,\0\n", 6) + comment_lines(20) + "3,w\n",
       {.comment = '#', .ignore_errors = true}, "", 2},
  };
  for (const Case& c : cases) {
    std::string plain = c.text;
    const std::size_t within = plain.find("x#y");
    ASSERT_NE(within, std::string::npos) << c.what;
    plain.replace(within, 3, "xy");
    for (const Entry& entry : entries()) {
      SCOPED_TRACE(c.what + " / " + entry.name);
      write_text("runs.csv", plain);
      const ReadOutcome want = read_outcome(entry, path("runs.csv"), c.options);
      write_text("runs.csv", c.text);
      const ReadOutcome got = read_outcome(entry, path("runs.csv"), c.options);
      if (c.want.empty()) {
        ASSERT_TRUE(got.frame) << shown(got);
        EXPECT_EQ(got.frame->height(), c.rows);
        EXPECT_TRUE(want.frame) << shown(want);
        continue;
      }
      EXPECT_FALSE(got.frame) << shown(got);
      EXPECT_NE(got.refusal.find(c.want), std::string::npos) << got.refusal;
      EXPECT_EQ(got.refusal, want.refusal);
    }
  }
}

// ---- generated files ----

/// A small random CSV-like text: a header of names and rows of fields
/// (numbers, texts, empty, quoted with doubled quotes and line breaks
/// within), comment lines, blank lines, a byte order mark and line ends of
/// every kind.
class CsvGenerator {
 public:
  explicit CsvGenerator(std::uint64_t seed) : rng_(seed) {}

  std::string file(bool mixed_ends) {
    const std::size_t columns = 1 + pick(3);
    ends_ = {"\n", "\r\n"};
    if (mixed_ends && pick(4) == 0) ends_.emplace_back("\r");
    std::string out = pick(8) == 0 ? "\xEF\xBB\xBF" : "";
    const std::size_t lines = 1 + pick(7);
    bool header = false;  // the first record names the columns
    for (std::size_t l = 0; l < lines; ++l) {
      const std::size_t kind = pick(10);
      if (kind == 0) {
        // A comment line: its text holds no line break.
        std::string text = field();
        while (text.find_first_of("\r\n") != std::string::npos) text = field();
        out += "#" + text + end();
      } else if (kind == 1 && l > 0) {
        out += end();  // a blank line
      } else {
        // A record, now and then of other fields than the header.
        const std::size_t n = pick(12) == 0 ? 1 + pick(4) : columns;
        for (std::size_t f = 0; f < n; ++f) out += (f ? "," : "") + (header ? field() : "h" + std::to_string(f));
        out += end();
        header = true;
      }
    }
    if (pick(4) == 0 && !out.empty() && out.back() == '\n') {
      out.pop_back();  // no line end at the end
      if (!out.empty() && out.back() == '\r') out.pop_back();
    }
    return out;
  }

 private:
  std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }
  std::string end() { return ends_[pick(ends_.size())]; }
  std::string field() {
    static const char* const kFields[] = {"1",  "22",       "-3",          "x",    "",           "a b",
                                          "#",  "1#2",      "\"q\"",       "\"\"", "\"a\"\"b\"", "\"p\r\nq\"",
                                          "\"c\nd\"", "\"e\rf\"", "\"g,h\"", "2.5",  "\"#i\""};
    return kFields[pick(std::size(kFields))];
  }

  std::mt19937_64 rng_;
  std::vector<std::string> ends_;
};

/// The lines of `text` outside quoted fields, each with its line end ("" for
/// the last without one); with `comments`, a line starting with '#' ends at
/// its first line break, quotes or not.
std::vector<std::pair<std::string, std::string>> lines_of(const std::string& text, bool comments) {
  std::vector<std::pair<std::string, std::string>> out;
  std::string line;
  bool quoted = false;
  bool comment = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool starts = line.empty() || line == "\xEF\xBB\xBF";
    if (comments && !quoted && starts && c == '#') comment = true;
    if (c == '"' && !comment) quoted = !quoted;
    if (!quoted && (c == '\n' || c == '\r')) {
      const bool crlf = c == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
      out.emplace_back(line, crlf ? "\r\n" : std::string(1, c));
      if (crlf) ++i;
      line.clear();
      comment = false;
      continue;
    }
    line += c;
  }
  if (!line.empty()) out.emplace_back(line, "");
  return out;
}

/// `text` whose line ends outside quotes are all "\n".
std::string one_kind(const std::string& text) {
  std::string out;
  for (const auto& [line, end] : lines_of(text, false)) out += line + (end.empty() ? "" : "\n");
  return out;
}

/// `text` without its comment lines (those starting with '#', a byte order
/// mark before the first kept where it stands).
std::string without_comments(const std::string& text) {
  std::string out;
  std::string mark;
  bool first = true;
  for (auto [line, end] : lines_of(text, true)) {
    if (first && line.starts_with("\xEF\xBB\xBF")) {
      mark = "\xEF\xBB\xBF";
      line.erase(0, 3);
    }
    first = false;
    if (line.starts_with("#")) continue;
    out += line + end;
  }
  return mark + out;
}

TEST_F(CsvLineEnds, GeneratedFilesReadAsTheirOneKindAndCommentFreeBytes) {
  // A file whose line ends mix reads as its bytes with one kind, values and
  // refusals alike (their words too: the lines keep their numbers); a file
  // read with a comment character reads as its bytes without the comment
  // lines (values and the kind of refusal: the lines are numbered otherwise).
  const std::vector<Entry> all = entries();
  const std::vector<Entry> ways = {all[0], all[1]};  // read_csv, scan_csv
  CsvGenerator gen(20260518);
  std::size_t mixed_files = 0;
  std::size_t read_files = 0;
  for (int i = 0; i < 300; ++i) {
    const bool comments = i % 2 == 1;
    const std::string text = gen.file(!comments);
    const CsvReadOptions options{.comment = comments ? std::optional<char>('#') : std::nullopt,
                                 .ignore_errors = i % 3 == 0};
    const std::string same = comments ? without_comments(text) : one_kind(text);
    if (same == text) continue;
    mixed_files += comments ? 0 : 1;
    for (const Entry& way : ways) {
      write_text("g.csv", same);
      const CsvReadOptions plain{.ignore_errors = options.ignore_errors};
      const ReadOutcome want = read_outcome(way, path("g.csv"), comments ? plain : options);
      write_text("g.csv", text);
      const ReadOutcome got = read_outcome(way, path("g.csv"), options);
      read_files += got.frame ? 1 : 0;
      const std::string shown_got = got.frame ? shown(*got.frame) : "refused: " + got.title;
      const std::string shown_want = want.frame ? shown(*want.frame) : "refused: " + want.title;
      EXPECT_EQ(shown_got, shown_want) << "file " << i << " " << repr_text(text) << " as " << repr_text(same)
                                       << " / " << way.name << "\n"
                                       << got.refusal << "\n"
                                       << want.refusal;
      if (!comments && !got.frame && !want.frame) {
        EXPECT_EQ(got.refusal, want.refusal);
      }
    }
  }
  // The files are of both kinds, and most of them read.
  EXPECT_GT(mixed_files, 50U);
  EXPECT_GT(read_files, 200U);
}

}  // namespace
}  // namespace oru::io_test
