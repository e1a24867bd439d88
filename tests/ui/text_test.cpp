// Styles, markup, data text and cell widths.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "ui/test_util.hpp"
#include "oru/exceptions.hpp"
#include "oru/ui/console.hpp"

namespace oru::console {
namespace {

using testing::plain;
using testing::styled;

// ---- Styles ----

struct StyleCase {
  // Style words as a user writes them; case and extra blanks do not matter.
  const char* definition;
  const char* sgr;  // what switching the style on writes ("" for none)
};

// The instantiated cases run as "Definitions/StyleParsing", so the plain tests below can use the
// same suite name.
class StyleParsing : public ::testing::TestWithParam<StyleCase> {};

// Draws a single "x" in the parsed style and compares the raw output, then sends the style through
// its text form and back.
TEST_P(StyleParsing, WritesTheExpectedSgrAndReadsBack) {
  const auto& c = GetParam();
  const Style style = Style::parse(c.definition);
  const std::string out = styled(Text::plain("x", style), 10);
  // A style without effect must write no escape at all, not even the reset. "bold red" gives
  // `\x1b[1;31m`, the "x" and `\x1b[0m`.
  const std::string expected = std::string(c.sgr).empty() ? "x" : std::string(c.sgr) + "x\x1b[0m";
  EXPECT_EQ(out, expected);
  // Compares styles, not texts, since the text form need not repeat the spelling of the
  // definition.
  EXPECT_EQ(Style::parse(style.to_string()), style) << style.to_string();
}

// Attribute codes come out in ascending order, ahead of colours, however they were written:
// "italic dim" gives 2;3. Of two foreground colours the last one counts, so "red green" gives 32.
INSTANTIATE_TEST_SUITE_P(
    Definitions, StyleParsing,
    ::testing::Values(StyleCase{"bold", "\x1b[1m"}, StyleCase{"bold red", "\x1b[1;31m"},
                      StyleCase{"BOLD Cyan", "\x1b[1;36m"}, StyleCase{"italic dim", "\x1b[2;3m"},
                      StyleCase{"underline reverse strike", "\x1b[4;7;9m"}, StyleCase{"bright_cyan", "\x1b[96m"},
                      StyleCase{"white on red", "\x1b[37;41m"}, StyleCase{"on bright_black", "\x1b[100m"},
                      StyleCase{"#ff8000", "\x1b[38;2;255;128;0m"}, StyleCase{"red green", "\x1b[32m"},
                      StyleCase{"default on default", "\x1b[39;49m"}, StyleCase{"  bold   ", "\x1b[1m"},
                      StyleCase{"", ""}, StyleCase{"none", ""}));

// One bad word spoils the whole definition, and "none" cannot be joined with other words. `parse`
// and `try_parse` must agree on what is refused.
TEST(StyleParsing, RefusesWhatItDoesNotKnow) {
  for (const char* bad : {"bld", "bold purple", "on", "on purple", "link", "#12345", "#12345g", "none bold",
                          "bold none", "bright_", "red on"}) {
    EXPECT_THROW((void)Style::parse(bad), ValueError) << bad;
    EXPECT_FALSE(Style::try_parse(bad).has_value()) << bad;
  }
}

// The right side's blue replaces red, but the white background stays because the right side sets
// none.
TEST(StyleParsing, CombiningKeepsBothAttributesAndTheLaterColours) {
  const Style s = Style("bold red on white") + Style("italic blue");
  EXPECT_EQ(s, Style("bold italic blue on white"));
  EXPECT_TRUE((Style() + Style()).is_null());
}

// ---- Markup ----

using SpanView = std::tuple<std::size_t, std::size_t, std::string>;

// Turns spans into tuples with the style as text, so a whole list can be compared in one
// expectation.
std::vector<SpanView> spans_of(const Text& t) {
  std::vector<SpanView> out;
  for (const auto& s : t.spans()) out.emplace_back(s.start, s.end, s.style.to_string());
  return out;
}

struct MarkupCase {
  const char* markup;
  const char* text;
  // Start and end are half-open offsets into the text without tags: "[bold cyan]x[/]y" has a span
  // from 0 to 1.
  std::vector<SpanView> spans;
};

class Markup : public ::testing::TestWithParam<MarkupCase> {};

TEST_P(Markup, GivesTextAndSpans) {
  const auto& c = GetParam();
  const Text t = Text::from_markup(c.markup);
  EXPECT_EQ(t.str(), c.text) << c.markup;
  EXPECT_EQ(spans_of(t), c.spans) << c.markup;
}

// A pair of backslashes gives one and `\[` gives a literal bracket, while a single backslash
// before a letter or at the end stays. So `\\\[bold]x` reads as `\[bold]x`. Brackets such as
// "[0.025" or "[A]" are kept as text, a tag left open runs to the end, and a tag pair around
// nothing leaves no span.
INSTANTIATE_TEST_SUITE_P(
    Cases, Markup,
    ::testing::Values(
        MarkupCase{"Estimate: [bold]MEAN[/bold] (TAYLOR)", "Estimate: MEAN (TAYLOR)", {{10, 14, "bold"}}},
        MarkupCase{"[bold cyan]x[/]y", "xy", {{0, 1, "bold cyan"}}},
        MarkupCase{"[bold]a[italic]b[/italic]c[/bold]", "abc", {{0, 3, "bold"}, {1, 2, "italic"}}},
        // A closing tag may name the first word of the tag it closes, and
        // need not close the innermost one.
        MarkupCase{"[bold cyan]a[dim]b[/bold]c[/]", "abc", {{0, 2, "bold cyan"}, {1, 3, "dim"}}},
        MarkupCase{"[bold]open to the end", "open to the end", {{0, 15, "bold"}}},
        MarkupCase{"\\[bold]x", "[bold]x", {}},
        MarkupCase{"\\\\[bold]x[/]", "\\x", {{1, 2, "bold"}}},
        MarkupCase{"\\\\\\[bold]x", "\\[bold]x", {}},
        MarkupCase{"a\\b", "a\\b", {}},
        MarkupCase{"a\\\\b\\", "a\\b\\", {}},
        MarkupCase{"[0.025", "[0.025", {}},
        MarkupCase{"Groups: sex = ['F' vs 'M']", "Groups: sex = ['F' vs 'M']", {}},
        MarkupCase{"[A] [] [1, 2]", "[A] [] [1, 2]", {}},
        MarkupCase{"[[bold]x[/bold]]", "[x]", {{1, 2, "bold"}}},
        MarkupCase{"[link https://example.org/a?b=1]docs[/link]", "docs", {{0, 4, "link https://example.org/a?b=1"}}},
        MarkupCase{"[bold][/bold]empty", "empty", {}},
        MarkupCase{"one\ntwo\r\nthree", "one\ntwo\nthree", {}},
        MarkupCase{"a\x1b[31mb\x07", "a[31mb", {}}));

// "[x]" and "[n=5]" look like tags and are refused, though "[A]" above is plain text. Data placed
// in markup therefore needs `escape_markup` first.
TEST(Markup, RefusesUnknownStylesAndStrayClosingTags) {
  for (const char* bad : {"[bld]x", "x[/]", "[/bold]x", "[bold]x[/italic]", "[x]", "[n=5]", "[link]x"}) {
    EXPECT_THROW((void)Text::from_markup(bad), ValueError) << bad;
  }
}

TEST(Markup, EscapedDataReadsBackVerbatim) {
  // The value ending in a backslash matters most: left unescaped, that backslash would turn the
  // "[" of the tag joined on below into text.
  for (const std::string data : {"a[b]", "[bold]x[/]", "\\[x", "ends\\", "\\\\[bold]", "[/]", "plain"}) {
    const Text back = Text::from_markup(escape_markup(data));
    EXPECT_EQ(back.str(), data);
    EXPECT_TRUE(back.spans().empty()) << data;
    // A tag written right after the escaped text still opens.
    const Text joined = Text::from_markup(escape_markup(data) + "[bold]x[/bold]");
    EXPECT_EQ(joined.str(), data + "x");
    // Offsets count the unescaped data, so for "a[b]" the span runs from 4 to 5.
    EXPECT_EQ(spans_of(joined), (std::vector<SpanView>{{data.size(), data.size() + 1, "bold"}}));
  }
}

// ---- Data text ----

TEST(DataText, IsNeverMarkupAndLosesControlCharacters) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // Control characters vanish without a blank in their place, so "tab\there" becomes "tabhere". Of
  // an escape sequence only the escape character goes; its printable rest stays. Controls that
  // take two bytes in UTF-8, such as `\xc2\x85`, are removed whole, and an invalid byte becomes
  // U+FFFD.
  const std::vector<Case> cases = {
      {"[bold]x[/bold]", "[bold]x[/bold]"},
      {"a\x1b[31mb", "a[31mb"},
      {"tab\there", "tabhere"},
      {"line\nbreak\r\n", "linebreak"},
      {"del\x7f nel\xc2\x85 csi\xc2\x9b", "del nel csi"},
      {"bad \xff byte", "bad \xef\xbf\xbd byte"},
      {"H\xe2\x82\x80: \xce\xbc \xe2\x89\xa0 \xe2\x9d\x8c", "H\xe2\x82\x80: \xce\xbc \xe2\x89\xa0 \xe2\x9d\x8c"},
  };
  for (const auto& c : cases) {
    const Text t = Text::plain(c.input);
    EXPECT_EQ(t.str(), c.expected);
    EXPECT_TRUE(t.spans().empty());
    // Drawn verbatim, with nothing styled.
    EXPECT_EQ(styled(Renderable(c.input), 80), c.expected);
  }
}

TEST(DataText, BlocksKeepTheirLineBreaks) {
  // CR LF and a lone CR each become one line feed.
  EXPECT_EQ(Text::plain_block("a\r\nb\rc\n\x1b[0md").str(), "a\nb\nc\n[0md");
  EXPECT_EQ(plain(Text::plain_block("  Number of rows: 12\n  Number of PSUs: None"), 80),
            "  Number of rows: 12\n  Number of PSUs: None");
}

TEST(DataText, AppendingKeepsEachPartsStyle) {
  Text t = Text::plain("Y = ");
  t.append("[x]", "bold");
  t.append(Text::from_markup("[dim]!![/dim]", "red"));
  EXPECT_EQ(t.str(), "Y = [x]!!");
  // The base style of the appended text becomes a span of its own, placed before the inner one.
  // Both start at 7, after the 4 characters of "Y = " and the 3 of "[x]".
  EXPECT_EQ(spans_of(t), (std::vector<SpanView>{{4, 7, "bold"}, {7, 9, "red"}, {7, 9, "dim"}}));
  // Overlapping spans are merged into one escape, 2;31, and the unstyled start gets none.
  EXPECT_EQ(styled(t, 20), "Y = \x1b[1m[x]\x1b[0m\x1b[2;31m!!\x1b[0m");
}

// ---- Widths ----

TEST(CellWidth, CountsTerminalCells) {
  struct Case {
    const char* text;
    int cells;
  };
  // Counts cells, not bytes or characters: a combining accent adds 0, a wide character 2 and an
  // invalid byte 1.
  for (const auto& c : {Case{"", 0}, Case{"abc", 3}, Case{"\xe2\x9d\x8c", 2},       // ❌
                        Case{"\xe2\x80\x94", 1}, Case{"\xe2\x80\xa6", 1},            // — …
                        Case{"\xc2\xb7", 1}, Case{"\xc2\xb1", 1}, Case{"\xe2\x88\x9e", 1},  // · ± ∞
                        Case{"e\xcc\x81", 1},                                         // e + combining acute
                        Case{"\xe4\xb8\xad\xe6\x96\x87", 4},                          // 中文
                        Case{"\xef\xbc\xa1", 2},                                      // fullwidth A
                        Case{"\x1b", 0}, Case{"\xff", 1}}) {
    EXPECT_EQ(cell_width(c.text), c.cells) << c.text;
  }
  // The widest line decides: three wide characters take 6 cells, "ab" takes 2.
  EXPECT_EQ(Text::plain_block("ab\n\xe4\xb8\xad\xe6\x96\x87\xe6\x96\x87").cell_width(), 6);
}

TEST(CellWidth, WideAndCombiningCharactersKeepColumnsAligned) {
  Table t;
  t.add_column("mark");
  t.add_column("label");
  t.add_row({"\xe2\x9d\x8c", "\xe4\xb8\xad\xe6\x96\x87"});
  t.add_row({"ok", "cafe\xcc\x81"});
  t.add_row({"\xe2\x80\x94", "\xe2\x80\xa6"});
  const auto lines = testing::split_lines(plain(t, 40));
  // Top border, header, rule, three rows and bottom border. Fatal on mismatch because rows are
  // indexed below.
  ASSERT_EQ(lines.size(), 7U);
  for (const auto& line : lines) EXPECT_EQ(cell_width(line), cell_width(lines.front())) << line;
  // The "mark" column is 4 cells wide. The cross takes 2, so 2 blanks of padding and 1 of margin
  // follow it.
  EXPECT_EQ(lines[3], "│ \xe2\x9d\x8c   │ \xe4\xb8\xad\xe6\x96\x87  │");
  EXPECT_EQ(lines[4], "│ ok   │ cafe\xcc\x81  │");
}

}  // namespace
}  // namespace oru::console
