// Whole drawings compared with hand-written goldens: a table in a titled
// panel, and every box style.
#include <gtest/gtest.h>

#include <string>

#include "ui/test_util.hpp"
#include "oru/ui/console.hpp"

namespace oru::console {
namespace {

using testing::golden;
using testing::plain;
using testing::styled;

// A text column, a right-justified number column that never wraps, and a
// column with a long text that has to wrap when the width is short.
Renderable estimate_panel() {
  Table t;
  t.add_column("Domain");
  t.add_column("est", {.justify = Justify::right, .no_wrap = true});
  t.add_column("Note");
  t.add_row({"North", "1.2346", "first estimate"});
  t.add_row({"South", "10.5000", "a longer note that has to wrap"});
  return Panel(std::move(t), {.title = Text::plain("Estimate"), .border_style = "cyan"});
}

struct GoldenCase {
  int width;
  const char* expected;
};

class EstimatePanelGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(EstimatePanelGolden, PlainAndStyledDrawTheSameText) {
  const auto& c = GetParam();
  const std::string expected = golden(c.expected);
  EXPECT_EQ(plain(estimate_panel(), c.width), expected);
  const std::string s = styled(estimate_panel(), c.width);
  EXPECT_NE(s.find("\x1b[36m╭"), std::string::npos) << "border drawn in cyan";
  EXPECT_NE(s.find("\x1b[1m Domain"), std::string::npos) << "header drawn in bold";
  EXPECT_EQ(strip_ansi(s), expected);
}

// At 88 the panel fits its content (57 cells); at 40 the note column gives
// up width and wraps while the number column keeps its width.
INSTANTIATE_TEST_SUITE_P(Widths, EstimatePanelGolden,
                         ::testing::Values(GoldenCase{88, R"(
╭────────────────────── Estimate ───────────────────────╮
│ ╭────────┬─────────┬────────────────────────────────╮ │
│ │ Domain │     est │ Note                           │ │
│ ├────────┼─────────┼────────────────────────────────┤ │
│ │ North  │  1.2346 │ first estimate                 │ │
│ │ South  │ 10.5000 │ a longer note that has to wrap │ │
│ ╰────────┴─────────┴────────────────────────────────╯ │
╰───────────────────────────────────────────────────────╯)"},
                                           GoldenCase{40, R"(
╭────────────── Estimate ──────────────╮
│ ╭────────┬─────────┬───────────────╮ │
│ │ Domain │     est │ Note          │ │
│ ├────────┼─────────┼───────────────┤ │
│ │ North  │  1.2346 │ first         │ │
│ │        │         │ estimate      │ │
│ │ South  │ 10.5000 │ a longer note │ │
│ │        │         │ that has to   │ │
│ │        │         │ wrap          │ │
│ ╰────────┴─────────┴───────────────╯ │
╰──────────────────────────────────────╯)"}));

struct BoxCase {
  Box box;
  const char* expected;
};

class BoxGlyphs : public ::testing::TestWithParam<BoxCase> {};

TEST_P(BoxGlyphs, DrawsTheDocumentedGlyphs) {
  const auto& c = GetParam();
  Table t({.box = c.box, .show_lines = true});
  t.add_column("a");
  t.add_column("b");
  t.add_row({"1", "2"});
  t.add_row({"3", "4"});
  EXPECT_EQ(plain(t, 40), golden(c.expected)) << box_name(c.box);
  EXPECT_EQ(box_by_name(box_name(c.box)), c.box);
}

// Trailing blanks are part of the goldens: every table line is as wide as the table.
INSTANTIATE_TEST_SUITE_P(AllBoxes, BoxGlyphs,
                         ::testing::Values(BoxCase{Box::ROUNDED, R"(
╭───┬───╮
│ a │ b │
├───┼───┤
│ 1 │ 2 │
├───┼───┤
│ 3 │ 4 │
╰───┴───╯)"},
                                           BoxCase{Box::HORIZONTALS, R"(
─────────
  a   b  
─────────
  1   2  
─────────
  3   4  
─────────)"},
                                           BoxCase{Box::SIMPLE, R"(
  a   b  
 ─────── 
  1   2  
 ─────── 
  3   4  )"},
                                           BoxCase{Box::SIMPLE_HEAD, R"(
  a   b  
 ─────── 
  1   2  
 ─────── 
  3   4  )"},
                                           BoxCase{Box::SIMPLE_HEAVY, R"(
  a   b  
 ━━━━━━━ 
  1   2  
 ─────── 
  3   4  )"},
                                           BoxCase{Box::MINIMAL_HEAVY_HEAD, R"(
    ╷    
  a │ b  
 ━━━┿━━━ 
  1 │ 2  
 ───┼─── 
  3 │ 4  
    ╵    )"},
                                           BoxCase{Box::NONE, R"(
 a  b 
 1  2 
 3  4 )"}));

TEST(BoxGlyphs, WithoutEdgeTheFrameAndItsMarginGo) {
  // The layout the design and the t-tests use: horizontal rules only, no edge.
  Table t({.box = Box::HORIZONTALS, .show_edge = false, .pad_edge = false});
  t.add_column("Field", {.no_wrap = true});
  t.add_column("Value");
  t.add_row({"Stratum", "region"});
  t.add_row({"Weight", "None"});
  EXPECT_EQ(plain(t, 40), golden(R"(
Field     Value 
────────────────
Stratum   region
Weight    None  )"));
}

TEST(BoxGlyphs, NamesAreExactAndCaseSensitive) {
  EXPECT_EQ(box_by_name("SIMPLE_HEAVY"), Box::SIMPLE_HEAVY);
  EXPECT_EQ(box_by_name("MINIMAL_HEAVY_HEAD"), Box::MINIMAL_HEAVY_HEAD);
  EXPECT_FALSE(box_by_name("rounded").has_value());
  EXPECT_FALSE(box_by_name("HEAVY").has_value());
  EXPECT_FALSE(box_by_name("").has_value());
}

}  // namespace
}  // namespace oru::console
