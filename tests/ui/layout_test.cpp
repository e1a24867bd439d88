// Cell layout (justify, wrap, fold, ellipsis), column widths, expansion,
// panels, padding and drawing at any width.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/test_util.hpp"
#include "oru/exceptions.hpp"
#include "oru/ui/console.hpp"

namespace oru::console {
namespace {

using testing::golden;
using testing::plain;
using testing::split_lines;
using testing::styled;

// ---- One cell ----

struct CellCase {
  // Shown only when a comparison fails, so that the failing row can be told from the others.
  const char* name;
  Text text;
  ColumnOptions options;
  // Cells offered to the whole drawing, not the width of the column. The column takes what its
  // text and options ask for, so a min_width of 6 drawn at 20 still gives lines of 6 cells.
  int width;
  // The lines are joined by line feeds with none after the last, and each is filled with blanks to
  // the width of the column. Those trailing blanks are part of what is compared.
  const char* expected;
};

class CellLayout : public ::testing::TestWithParam<CellCase> {};

// A grid has no padding at its outer edges, so the drawing is the cell itself.
TEST_P(CellLayout, LaysOutTheCell) {
  const auto& c = GetParam();
  Table t = Table::grid();
  t.add_column("", c.options);
  t.add_row({c.text});
  EXPECT_EQ(plain(t, c.width), c.expected) << c.name;
}

// "alpha beta" fills 10 cells exactly, so the blank after it is dropped and "gamma" gets 5 blanks.
// With no_wrap and fold the cut is made by width alone, so that blank survives at the start of the
// second line. Three wide characters take 2 cells each: two use 4 of the 5 cells, the third would
// reach 6 and moves down whole. Three blanks of indentation plus "abcd" need 7 cells of 5, so the
// indentation is dropped and the word stays in one piece. Adjacent literals keep a hex escape from
// swallowing the letter e as another digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, CellLayout,
    ::testing::Values(
        CellCase{"wraps at blanks", Text::plain("alpha beta gamma"), {}, 10, "alpha beta\ngamma     "},
        CellCase{"folds a long word", Text::plain("abcdefghijkl"), {}, 5, "abcde\nfghij\nkl   "},
        CellCase{"folds the long word and goes on", Text::plain("ab cdefghij k"), {}, 4, "ab  \ncdef\nghij\nk   "},
        CellCase{"ellipsis cuts a long word", Text::plain("abcdefghijkl"), {.overflow = Overflow::ellipsis}, 5,
                 "abcd…"},
        CellCase{"ellipsis still wraps at blanks", Text::plain("ab cdefghij k"), {.overflow = Overflow::ellipsis},
                 4, "ab  \ncde…\nk   "},
        CellCase{"no_wrap with ellipsis", Text::plain("alpha beta gamma"),
                 {.no_wrap = true, .overflow = Overflow::ellipsis}, 10, "alpha bet…"},
        CellCase{"no_wrap with fold breaks at the width", Text::plain("alpha beta gamma"), {.no_wrap = true}, 10,
                 "alpha beta\n gamma    "},
        CellCase{"crop", Text::plain("abcdefghijkl"), {.no_wrap = true, .overflow = Overflow::crop}, 5, "abcde"},
        CellCase{"right", Text::plain("ab"), {.justify = Justify::right, .min_width = 6}, 20, "    ab"},
        CellCase{"center", Text::plain("ab"), {.justify = Justify::center, .min_width = 6}, 20, "  ab  "},
        CellCase{"left", Text::plain("ab"), {.justify = Justify::left, .min_width = 6}, 20, "ab    "},
        CellCase{"max_width wraps", Text::plain("abc def"), {.max_width = 4}, 40, "abc \ndef "},
        CellCase{"wide characters fold whole",
                 Text::plain("\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97"), {}, 5,
                 "\xe4\xb8\xad\xe6\x96\x87 \n\xe5\xad\x97   "},
        CellCase{"combining marks stay with their letter", Text::plain("e\xcc\x81" "e\xcc\x81" "e\xcc\x81"), {}, 2,
                 "e\xcc\x81" "e\xcc\x81\n" "e\xcc\x81 "},
        CellCase{"indentation and lines of a block", Text::plain_block("  x y\nz"), {}, 40, "  x y\nz    "},
        CellCase{"indentation gives way to a word", Text::plain_block("   abcd"), {}, 5, "abcd "},
        CellCase{"empty text is one empty line", Text(), {}, 10, ""},
        CellCase{"one cell wide", Text::plain("ab cd"), {}, 1, "a\nb\nc\nd"}));

// ---- Column widths ----

TEST(ColumnWidths, WrappableColumnsGiveWayInProportionToTheirSlack) {
  // Slack is the natural width less the longest word: 19 - 4 = 15 and 11 - 2 = 9. Giving up 7 and
  // 3 cells leaves columns of 12 and 8, and 12 + 1 + 8 + 1 + 9 = 31 fills the width exactly.
  Table t = Table::grid({0, 1});
  t.add_column("");
  t.add_column("");
  // This column keeps its 9 cells because the other two have enough slack to cover the whole
  // shortage.
  t.add_column("", {.no_wrap = true});
  t.add_row({"aaaa bbbb cccc dddd", "ee ff gg hh", "keep-this"});
  // Natural 19 + 11 + 9 + 2 gaps = 41; at 31 the first two give up 10 cells
  // between them, in proportion to their 15 and 9 cells of slack (7 and 3).
  EXPECT_EQ(plain(t, 31), "aaaa bbbb    ee ff gg keep-this\n"
                          "cccc dddd    hh                ");
}

TEST(ColumnWidths, NoWrapColumnsShrinkOnlyWhenNothingElseCan) {
  Table t = Table::grid({0, 1});
  t.add_column("", {.no_wrap = true, .overflow = Overflow::ellipsis});
  t.add_column("");
  t.add_row({"long label here", "x y"});
  // 15 cells of label, a gap of 1 and 3 cells of text make exactly 19, so nothing has to shrink.
  // At 16 the second column falls to 1 cell, which still needs 15 + 1 + 1 = 17, and the label is
  // cut to 14 cells including the ellipsis.
  EXPECT_EQ(plain(t, 19), "long label here x y");
  // The wrapping column goes down to its longest word first, then the
  // no_wrap column gives up the last cell and cuts with an ellipsis.
  EXPECT_EQ(plain(t, 16), "long label he… x\n               y");
}

TEST(ColumnWidths, ExpandFillsTheWidth) {
  Table t({.expand = true});
  t.add_column("a");
  t.add_column("bb", {.justify = Justify::right});
  t.add_row({"1", "2"});
  // Width is counted in cells, since a border character takes several bytes but one cell. The
  // borders are checked along with the rows, so the expansion has to reach the frame too.
  for (const auto& line : split_lines(plain(t, 30))) EXPECT_EQ(cell_width(line), 30) << line;
  // A column with a maximum width keeps it.
  Table capped({.box = Box::NONE, .show_header = false, .pad_edge = false, .expand = true});
  capped.add_column("", {.max_width = 3});
  capped.add_column("");
  capped.add_row({"a", "b"});
  // The capped column does not grow past its one cell of content. 1 cell, 2 blanks between the
  // columns and 9 cells for the second column add up to 12.
  EXPECT_EQ(plain(capped, 12), "a  b        ");
}

TEST(ColumnWidths, TitleIsCentredAndRowRulesAndRowStylesApply) {
  // The title is centred over the table, not over the 40 cells offered. The table is 7 + 3 + 3 =
  // 13 cells wide, with 3 cells between the columns, so the 5 cells of the title get 4 blanks on
  // either side.
  Table t({.title = Text::plain("Sizes"), .box = Box::SIMPLE_HEAD, .show_edge = false, .show_lines = true,
           .pad_edge = false});
  t.add_column("stratum");
  t.add_column("n", {.justify = Justify::right});
  t.add_row({"a", "10"});
  t.add_row({"b", "200"}, "bold");
  EXPECT_EQ(plain(t, 40), golden(R"(
    Sizes    
stratum     n
─────────────
a          10
─────────────
b         200)"));
  const std::string s = styled(t, 40);
  // The row style covers the padding as well as the text: "200" fills its column of 3 cells, so
  // the blank inside the bold run is the padding to its left.
  EXPECT_NE(s.find("\x1b[1m 200\x1b[0m"), std::string::npos) << s;
  // Styling may add escape sequences but must not move a cell, so removing them has to give the
  // plain drawing back.
  EXPECT_EQ(strip_ansi(s), plain(t, 40));
}

TEST(ColumnWidths, HighlightMarksNumbersInUnstyledCellsOnly) {
  Table t({.box = Box::NONE, .show_header = false, .pad_edge = false, .highlight = true});
  t.add_column("");
  t.add_column("");
  // The digit in "x2" follows a letter and is left alone, while the sign and the exponent of
  // "-3.5e-2" belong to one number. The "7" carries a style of its own, so it keeps just its
  // italic.
  t.add_row({"n=12 and -3.5e-2 but x2", Text::plain("7", "italic")});
  EXPECT_EQ(styled(t, 40),
            "n=\x1b[1;36m12\x1b[0m and \x1b[1;36m-3.5e-2\x1b[0m but x2  \x1b[3m7\x1b[0m");
}

TEST(ColumnWidths, NestedRenderablesAreMeasuredAndPlaced) {
  Table inner = Table::grid({0, 1});
  inner.add_column("", {.style = "dim"});
  inner.add_column("");
  inner.add_row({"where", "mean"});
  inner.add_row({"hint", "check the column name"});
  Table outer = Table::grid();
  outer.add_column("");
  // The backslash keeps the opening bracket as text; without it "[CODE]" would be read as a markup
  // tag and not appear in the drawing.
  outer.add_row({Text::from_markup("[bold red]\xe2\x9d\x8c Not found[/] [dim]\\[CODE][/dim]")});
  outer.add_row({inner});
  // The panel shrinks to its content although 80 cells are offered. The inner grid measures 5 + 1
  // + 21 = 27 cells, and 2 cells of padding and 2 of border make 31. The heading has to be
  // measured with its symbol as 2 cells, or the right border would be out of line in that row.
  EXPECT_EQ(plain(Panel(outer, {.border_style = "red"}), 80), golden(R"(
╭─────────────────────────────╮
│ ❌ Not found [CODE]         │
│ where mean                  │
│ hint  check the column name │
╰─────────────────────────────╯)"));
}

// ---- Panels and padding ----

struct TitleCase {
  Justify align;
  const char* top;
};

class PanelTitle : public ::testing::TestWithParam<TitleCase> {};

TEST_P(PanelTitle, SitsOnTheTopBorder) {
  // Expanding leaves 14 cells between the corners, and the title with its blanks takes 3 of them.
  // The other 11 are split 1 and 10 for left, 5 and 6 for center, and 10 and 1 for right, so an
  // odd cell goes to the right of a centred title.
  const Panel p(Text::plain("body"), {.title = Text::plain("T"), .title_align = GetParam().align, .expand = true});
  const auto lines = split_lines(plain(p, 16));
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[0], GetParam().top);
  EXPECT_EQ(lines[1], "│ body         │");
  EXPECT_EQ(lines[2], "╰──────────────╯");
}

INSTANTIATE_TEST_SUITE_P(Alignments, PanelTitle,
                         ::testing::Values(TitleCase{Justify::left, "╭─ T ──────────╮"},
                                           TitleCase{Justify::center, "╭───── T ──────╮"},
                                           TitleCase{Justify::right, "╭────────── T ─╮"}));

TEST(Panels, FitTheirContentOrTheirTitle) {
  // An empty group draws no line at all, so the two borders touch. The title alone sets the width:
  // 6 cells of text, and on each side a blank, a border character and a corner, which makes 12.
  EXPECT_EQ(plain(Panel(Group{}, {.title = Text::plain("Design")}), 60), "╭─ Design ─╮\n╰──────────╯");
  EXPECT_EQ(plain(Panel(Text::plain("x")), 60), "╭───╮\n│ x │\n╰───╯");
  // Padding is given as vertical, then horizontal: one blank line above and below, two blanks on
  // each side.
  EXPECT_EQ(plain(Panel(Text::plain("x"), {.padding = {1, 2}}), 60), "╭─────╮\n│     │\n│  x  │\n│     │\n╰─────╯");
  // A title that does not fit is cut with an ellipsis.
  EXPECT_EQ(plain(Panel(Text::plain("x"), {.title = Text::plain("Estimate")}), 12),
            "╭─ Estim… ─╮\n│ x        │\n╰──────────╯");
}

TEST(Panels, TitleTakesMarkupOverTheBorderStyle) {
  const Panel p(Text::plain("x"), {.title = Text::from_markup("Estimate: [bold]MEAN[/bold]"), .border_style = "cyan"});
  const std::string s = styled(p, 40);
  // The title starts from the border's cyan and the markup adds bold to it, hence 1;36 for the
  // marked word. The border then goes on in cyan alone, so the title's style must not leak past
  // its end.
  EXPECT_NE(s.find("─ Estimate: \x1b[0m\x1b[1;36mMEAN\x1b[0m\x1b[36m ─"), std::string::npos) << s;
  EXPECT_EQ(strip_ansi(s), plain(p, 40));
}

TEST(Padding, AddsSpaceAroundItsContent) {
  // With neither right padding nor expansion, lines are not filled out, so the top line here is
  // empty. In the next case the bottom line has 2 + 1 + 1 = 4 blanks.
  EXPECT_EQ(plain(Padding(Text::plain("x"), {.top = 1, .left = 2}), 20), "\n  x");
  EXPECT_EQ(plain(Padding(Text::plain("x"), {.right = 1, .bottom = 1, .left = 2}), 20), "  x \n    ");
  // The third argument makes the padding fill the width offered, here 5 cells.
  EXPECT_EQ(plain(Padding(Text::plain("x"), {.left = 1}, true), 5), " x   ");
  // The left padding leaves 2 of the 4 cells, so "b c" wraps, and each of its lines is indented.
  // The empty text between the two still takes a line.
  EXPECT_EQ(plain(Group{Text::plain("a"), Text(), Padding(Text::plain("b c"), {.left = 2})}, 4), "a\n\n  b\n  c");
}

TEST(Options, BadValuesAreRefused) {
  EXPECT_THROW((Table({.padding = {-1, 1}})), ValueError);
  EXPECT_THROW((Panel(Text(), {.padding = {0, -1}})), ValueError);
  EXPECT_THROW(Padding(Text(), {.left = -2}), ValueError);
  EXPECT_THROW(Padding(Text(), {.right = 100001}), ValueError);
  Table t;
  EXPECT_THROW((t.add_column("a", {.min_width = 5, .max_width = 4})), ValueError);
  EXPECT_THROW(t.add_column("a", {.max_width = -1}), ValueError);
  t.add_column("a");
  // A row may have fewer cells than there are columns but not more. Two cells are refused here
  // because the two columns refused above were not kept; with them, the table would have had room.
  EXPECT_THROW((t.add_row({"1", "2"})), ValueError);
  t.add_row({});
  // The row without cells counts, and the refused one before it left nothing behind. The missing
  // cell is filled with an empty text, which the next check reads.
  EXPECT_EQ(t.row_count(), 1U);
  EXPECT_TRUE(t.cell(0, 0).as_text() != nullptr);
  EXPECT_THROW((void)t.cell(1, 0), IndexError);
  EXPECT_THROW((void)t.cell(0, 1), IndexError);
  EXPECT_THROW((void)t.row_style(1), IndexError);
  // The columns are settled once a row exists, so they have to be added before the first row.
  EXPECT_THROW(t.add_column("b"), ValueError);
  EXPECT_THROW((void)render_to_string(t, {.width = 0}), ValueError);
  EXPECT_THROW((void)render_to_string(t, {.width = 100001}), ValueError);
}

// ---- Any width ----

std::vector<Renderable> wide_things() {
  // Puts the hard cases in one table: a column that cuts, one that may not wrap, and one whose
  // 34-letter word is longer than its maximum of 30 and has to be folded at any width.
  Table t({.box = Box::SIMPLE_HEAVY, .pad_edge = false});
  t.add_column("Domain", {.no_wrap = true, .overflow = Overflow::ellipsis});
  t.add_column("est", {.justify = Justify::right, .no_wrap = true});
  t.add_column("Note", {.max_width = 30});
  t.add_row({"North-East", "1,234.5678", "a fairly long note \xe2\x80\x94 with \xe4\xb8\xad\xe6\x96\x87 in it"});
  t.add_row({"\xe2\x9d\x8c", "-0.5", "supercalifragilisticexpialidocious"});
  Table grid = Table::grid({0, 2});
  grid.add_column("", {.style = "bold"});
  grid.add_column("", {.justify = Justify::right});
  grid.add_row({"Observations", "1200"});
  return {
      t,
      Panel(t, {.title = Text::from_markup("Estimate: [bold]MEAN[/bold] (TAYLOR)"), .border_style = "cyan"}),
      Panel(Group{Text::plain("Modeling: y", "dim"), Text(), grid, Padding(t, {.left = 2})},
            {.title = Text::plain("GLM: gaussian (identity)"), .title_align = Justify::left, .expand = true}),
      Group{Text::from_markup("[bold]One-sample t-test[/bold]"), Text::plain("Y = 'bmi'"), t},
      log_record_renderable("[12:00:00]", "INFO", "a message that is long enough to wrap"),
  };
}

TEST(AnyWidth, EveryLineFitsAndNothingHangs) {
  const auto things = wide_things();
  // The narrowest widths matter most: at 1 not even the two sides of a panel fit, nor does a
  // character two cells wide. A folding loop that cannot place such a character must still move
  // on, or this test would never end.
  for (int width = 1; width <= 30; ++width) {
    for (std::size_t k = 0; k < things.size(); ++k) {
      const std::string p = plain(things[k], width);
      for (const auto& line : split_lines(p)) {
        EXPECT_LE(cell_width(line), width) << "renderable " << k << " at width " << width << ": " << line;
      }
      // Compared at each width, because style runs are cut at the same places as the text.
      EXPECT_EQ(strip_ansi(styled(things[k], width)), p) << "renderable " << k << " at width " << width;
    }
  }
}

TEST(AnyWidth, SoftWrapLeavesTopLevelTextWhole) {
  Table t;
  t.add_column("value");
  t.add_row({"one two three four five"});
  const Group g{Text::plain("a title that is longer than the width"), t};
  // Soft wrapping spares just the text at the top level. The table in the same group is still laid
  // out within 12 cells, as the loop over the remaining lines checks.
  const auto lines = split_lines(render_to_string(g, {.width = 12, .soft_wrap = true}));
  ASSERT_GE(lines.size(), 2U);
  EXPECT_EQ(lines[0], "a title that is longer than the width");
  for (std::size_t k = 1; k < lines.size(); ++k) EXPECT_LE(cell_width(lines[k]), 12) << lines[k];
  // Without soft wrapping the title breaks at a blank: "a title that" is exactly 12 cells.
  EXPECT_EQ(split_lines(plain(g, 12))[0], "a title that");
}

}  // namespace
}  // namespace oru::console
