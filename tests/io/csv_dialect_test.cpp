// How a CSV file's lines are told apart: lines ending in "\r\n" and in "\n"
// in one file, comment lines, and bytes no reader expects (NUL). Each file
// reads alike through read_csv and scan_csv, whole and filtered, and a file
// refused is refused alike through each.
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "oru/frame/expr.hpp"
#include "oru/frame/lazy.hpp"

namespace oru::io_test {
namespace {

using frame::col;
using frame::Expr;
using io::CsvReadOptions;

class CsvDialect : public IoTest {};

/// The ways of asking for a file's rows: whole, and only those `keep` holds for.
struct Way {
  std::string name;
  bool filtered;
  std::function<DataFrame(const fs::path&, const CsvReadOptions&)> read;
};

std::vector<Way> ways(const Expr& keep) {
  return {
      {"read_csv", false, [](const fs::path& p, const CsvReadOptions& o) { return io::read_csv(p, o); }},
      {"scan_csv", false, [](const fs::path& p, const CsvReadOptions& o) { return io::scan_csv(p, o).collect(); }},
      {"read_csv, filtered", true,
       [keep](const fs::path& p, const CsvReadOptions& o) { return io::read_csv(p, o).filter(keep); }},
      {"scan_csv, filtered", true,
       [keep](const fs::path& p, const CsvReadOptions& o) { return io::scan_csv(p, o).filter(keep).collect(); }},
  };
}

/// What reading a file gives: its frame, or the account of its refusal.
struct Outcome {
  std::optional<DataFrame> frame;
  std::string refusal;
};

Outcome outcome(const Way& way, const fs::path& p, const CsvReadOptions& o) {
  try {
    return {way.read(p, o), {}};
  } catch (const IoError& e) {
    return {std::nullopt, e.title() + ": " + std::string(e.detail())};
  } catch (const std::exception& e) {
    return {std::nullopt, std::string("not an IoError: ") + e.what()};
  }
}

std::vector<Value> text_values(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

std::vector<Value> int_values(const std::vector<std::int64_t>& v) { return {v.begin(), v.end()}; }

/// Expects `got` to be the frame of columns `names` holding `first` and
/// `second`, only the rows that `keep` holds for when given.
void expect_columns(const DataFrame& got, const std::vector<std::string>& names, const std::vector<Value>& first,
                    const std::vector<Value>& second, const std::optional<Expr>& keep) {
  std::vector<Series> s;
  s.emplace_back(names.at(0), Column::from_values(first));
  s.emplace_back(names.at(1), Column::from_values(second));
  DataFrame want(std::move(s));
  if (keep) want = want.filter(*keep);
  EXPECT_TRUE(got.equals(want)) << got << want;
}

/// `text` with every "\r\n" that ends a line made "\n" (one within quotes is data).
std::string lf_only(const std::string& text) {
  std::string out;
  bool quoted = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    quoted = quoted != (text[at] == '"');
    if (!quoted && text.compare(at, 2, "\r\n") == 0) continue;
    out += text[at];
  }
  return out;
}

TEST_F(CsvDialect, LinesEndingInCrLfAndLfReadAsTheFileWithOneKind) {
  // Lines written on one system and lines appended on another: the file
  // reads as the same bytes with "\n" alone, its values and its refusals
  // alike (DuckDB's lenient reading took a comment line for a row and a
  // malformed line for one, left doubled quotes doubled, and refused a
  // ragged line under ignore_errors).
  struct Case {
    std::string what;
    std::string text;
    CsvReadOptions options;
    Expr keep;
    std::vector<Value> a;  // read as the file with "\n" alone; none when it is refused
    std::vector<Value> b;
    std::string refusal;  // a part of the refusal
  };
  const std::vector<Case> cases = {
      {"a comment line", "a,b\r\n1,x\n#d\n2,y\n", {.comment = '#'}, col("a") > 1, int_values({1, 2}),
       text_values({"x", "y"}), {}},
      {"doubled quotes", "a,b\r\n1,\"say \"\"hi\"\"\"\n2,z\n", {}, col("a") < 2, int_values({1, 2}),
       text_values({"say \"hi\"", "z"}), {}},
      {"a quote closed before the field ends", "a,b\r\n1,2\n\"3\"x,4\n6,7\n", {}, col("a") > 1, {}, {},
       "line 3 of the CSV file"},
      {"a ragged line, ignore_errors", "a,b\r\n1,2\n3\n4,5\n", {.ignore_errors = true}, col("a") > 1,
       int_values({1, 4}), int_values({2, 5}), {}},
      {"LF then CRLF", "a,b\n1,x\r\n2,y\r\n", {}, col("b") == "y", int_values({1, 2}), text_values({"x", "y"}), {}},
      {"CRLF within quotes", "a,b\r\n1,\"p\r\nq\"\n2,r\n", {}, col("a") == 2, int_values({1, 2}),
       text_values({"p\r\nq", "r"}), {}},
  };
  for (const Case& c : cases) {
    for (const Way& way : ways(c.keep)) {
      SCOPED_TRACE(c.what + " / " + way.name);
      write_text("ends.csv", lf_only(c.text));
      const Outcome one_kind = outcome(way, path("ends.csv"), c.options);
      write_text("ends.csv", c.text);
      const Outcome mixed = outcome(way, path("ends.csv"), c.options);
      EXPECT_EQ(mixed.refusal, one_kind.refusal);
      if (c.a.empty()) {
        EXPECT_NE(mixed.refusal.find(c.refusal), std::string::npos) << mixed.refusal;
        continue;
      }
      EXPECT_TRUE(mixed.frame && one_kind.frame) << mixed.refusal << " / " << one_kind.refusal;
      if (!mixed.frame || !one_kind.frame) continue;
      EXPECT_TRUE(mixed.frame->equals(*one_kind.frame)) << *mixed.frame << *one_kind.frame;
      expect_columns(*mixed.frame, {"a", "b"}, c.a, c.b, way.filtered ? std::optional(c.keep) : std::nullopt);
    }
  }
}

TEST_F(CsvDialect, OnlyLinesStartingWithTheCommentCharacterAreComments) {
  // A comment character within a line is data, in any field and in the
  // header; the lines starting with it are skipped, and a line that does
  // not split as the others is named by its line in the file.
  struct Case {
    std::string what;
    std::string text;
    char comment;
    Expr keep;
    std::vector<std::string> names;
    std::vector<Value> first;  // none when it is refused
    std::vector<Value> second;
    std::string refusal;  // a part of the refusal
  };
  const std::vector<Case> cases = {
      {"after a field's text", "a,b\n1,x#y\n2,z\n", '#', col("a") == 1, {"a", "b"}, int_values({1, 2}),
       text_values({"x#y", "z"}), {}},
      {"after a blank", "a,b\n#c\n1,x #note\n2,z\n", '#', col("b") == "z", {"a", "b"}, int_values({1, 2}),
       text_values({"x #note", "z"}), {}},
      {"within the first field", "a,b\n1#2,x\n#c\n3,y\n", '#', col("b") == "y", {"a", "b"}, text_values({"1#2", "3"}),
       text_values({"x", "y"}), {}},
      {"a field of it alone", "id,b\n1,a\n2,c\n", 'a', col("id") == 2, {"id", "b"}, int_values({1, 2}),
       text_values({"a", "c"}), {}},
      {"in the header", "a#1,b\n#c\n1,2\n", '#', col("b") == 2, {"a#1", "b"}, int_values({1}), int_values({2}), {}},
      {"starting a line within quotes", "a,b\n1,\"p\n#q\"\n#c\n2,x#y\n", '#', col("a") == 2, {"a", "b"},
       int_values({1, 2}), text_values({"p\n#q", "x#y"}), {}},
      {"after a quote closed on a line starting with it", "a,b\n\"x\n#y\",z#w\nv,u\n", '#', col("b") == "u",
       {"a", "b"}, text_values({"x\n#y", "v"}), text_values({"z#w", "u"}), {}},
      {"after quotes escaped by a backslash", "a,b\n1,\"x\\\"y\"\n#c\n2,z#w\n", '#', col("a") == 2, {"a", "b"},
       int_values({1, 2}), text_values({"x\"y", "z#w"}), {}},
      {"a line of one field after comments", "a,b\n#c\n1,x#y\n2\n3,4\n", '#', col("a") == 1, {}, {}, {},
       "line 4 of the CSV file"},
      {"with lines ending in CRLF and LF", "a,b\r\n#c\r\n1,x#y\n2\n3,4\n", '#', col("a") == 1, {}, {}, {},
       "line 4 of the CSV file"},
  };
  for (const Case& c : cases) {
    write_text("comments.csv", c.text);
    for (const Way& way : ways(c.keep)) {
      SCOPED_TRACE(c.what + " / " + way.name);
      const Outcome got = outcome(way, path("comments.csv"), {.comment = c.comment});
      if (c.first.empty()) {
        EXPECT_FALSE(got.frame);
        EXPECT_NE(got.refusal.find(c.refusal), std::string::npos) << got.refusal;
        continue;
      }
      EXPECT_TRUE(got.frame) << got.refusal;
      if (!got.frame) continue;
      expect_columns(*got.frame, c.names, c.first, c.second, way.filtered ? std::optional(c.keep) : std::nullopt);
    }
  }
}

TEST_F(CsvDialect, FilesThatCannotNameTheirColumnsAreRefusedNamingTheFile) {
  // A header of comment and blank lines alone names nothing: the file is
  // empty. No column name holds a NUL byte (DuckDB cut the name there, and a
  // scan took the file for one that changed while it was read).
  struct Case {
    std::string what;
    std::string text;
    CsvReadOptions options;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"comment and blank lines", "#a\n\n#b\n\n", {.comment = '#'}, "is empty"},
      {"comment lines", "#a\n#b\n", {.comment = '#'}, "is empty"},
      {"a NUL byte in a name", std::string("a\0b,c\n1,2\n", 10), {}, "line 1 of the CSV file"},
      {"a NUL byte in a name after a comment", std::string("#x\na\0b,c\n1,2\n", 13), {.comment = '#'},
       "line 2 of the CSV file"},
  };
  for (const Case& c : cases) {
    write_text("names.csv", c.text);
    for (const Way& way : ways(col("c") == 2)) {
      SCOPED_TRACE(c.what + " / " + way.name);
      const Outcome got = outcome(way, path("names.csv"), c.options);
      EXPECT_FALSE(got.frame);
      EXPECT_NE(got.refusal.find(c.refusal), std::string::npos) << got.refusal;
      EXPECT_NE(got.refusal.find(repr_text(path("names.csv").string())), std::string::npos) << got.refusal;
      EXPECT_EQ(got.refusal.find("changed while it was read"), std::string::npos) << got.refusal;
    }
  }
  // A NUL byte in a value is kept, through every way.
  write_text("values.csv", std::string("a,b\n1,x\0y\n2,z\n", 14));
  for (const Way& way : ways(col("b") != "z")) {
    SCOPED_TRACE(way.name);
    const Outcome got = outcome(way, path("values.csv"), {});
    EXPECT_TRUE(got.frame) << got.refusal;
    if (!got.frame) continue;
    EXPECT_EQ(got.frame->height(), way.filtered ? 1U : 2U);
    if (got.frame->height() == 0) continue;
    EXPECT_EQ(got.frame->column("b").column().to_values()[0], Value(std::string("x\0y", 3)));
  }
}

}  // namespace
}  // namespace oru::io_test
