// The outward forms of a Table: display rows and their order, the plain-text
// grid, the styled panel at two widths, the text form, the short
// representation, printing.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "categorical/table_access.hpp"
#include "categorical/table_display.hpp"
#include "oru/categorical/table.hpp"
#include "oru/ui/console.hpp"
#include "oru/ui/printing.hpp"
#include "support/process_state.hpp"

namespace {

using oru::CellEst;
using oru::Table;
using oru::detail::TableAccess;
namespace tables = oru::tables;

// The defaults suit an estimate of 0.25: 0.02 / 0.25 = 0.08, and the limits lie 0.04 either side.
// Tests that care only about labels or order pass other estimates and leave the rest, so those
// cells need not be consistent.
CellEst render_cell(std::string row, std::string col, double est, double se = 0.02, double cv = 0.08, double lci = 0.21,
             double uci = 0.29) {
  return CellEst{.rowvar = std::move(row), .colvar = std::move(col), .est = est, .se = se, .cv = cv, .lci = lci,
                 .uci = uci};
}

/// A two-way table whose first row label is too long for 88 columns.
Table households() {
  // The label has 50 characters. It is cut with an ellipsis at width 88 and fits whole at width
  // 120, so one table exercises both layouts.
  const std::string couple = "Couple with children under eighteen living at home";
  return Table::two_way({.rowvar = "household type",
                         .colvar = "region",
                         .estimates = {render_cell(couple, "North", 0.25), render_cell(couple, "South", 0.25),
                                       render_cell("Single", "North", 0.3, 0.021, 0.07, 0.26, 0.34),
                                       render_cell("Single", "South", 0.2, 0.0123456, 0.0617, 0.176, 0.2243)}});
}

// The second coefficient of variation, 0.0266..., is there for rounding: it shows as 0.02667 in
// the plain form with five decimals and as 0.027 with three.
Table regions() {
  return Table::one_way({.rowvar = "region",
                         .estimates = {render_cell("North", "", 0.25, 0.02, 0.08, 0.21, 0.29),
                                       render_cell("South", "", 0.75, 0.02, 0.02666666666, 0.71, 0.79)}});
}

// The panel is 88 columns wide and the two-space indent comes on top of that. When space is short,
// labels are cut with an ellipsis but numbers are folded onto a second line, so 0.0200 appears as
// 0.020 above 0 and no digit is lost.
const char* const kGolden88 = R"(  ╭─────────────────────────────────────── Table ────────────────────────────────────────╮
  │ Type=Two-Way                                                                         │
  │ Alpha=0.05                                                                           │
  │                                                                                      │
  │ Row                                   Col    Estimat     Std      CV   Lower   Upper │
  │                                                    e     Err                         │
  │ ──────────────────────────────────────────────────────────────────────────────────── │
  │ Couple with children under eightee…   Nor…    0.2500   0.020   0.080   0.210   0.290 │
  │                                                            0       0       0       0 │
  │ Couple with children under eightee…   Sou…    0.2500   0.020   0.080   0.210   0.290 │
  │                                                            0       0       0       0 │
  │ Single                                Nor…    0.3000   0.021   0.070   0.260   0.340 │
  │                                                            0       0       0       0 │
  │ Single                                Sou…    0.2000   0.012   0.061   0.176   0.224 │
  │                                                            3       7       0       3 │
  ╰──────────────────────────────────────────────────────────────────────────────────────╯)";

// The panel fits its content and is not stretched to the allowed width: the columns need 106
// characters and the frame 4, which makes 110 of the 120.
const char* const kGolden120 = R"(  ╭────────────────────────────────────────────────── Table ───────────────────────────────────────────────────╮
  │ Type=Two-Way                                                                                               │
  │ Alpha=0.05                                                                                                 │
  │                                                                                                            │
  │ Row                                                  Col     Estimate   Std Err       CV    Lower    Upper │
  │ ────────────────────────────────────────────────────────────────────────────────────────────────────────── │
  │ Couple with children under eighteen living at home   North     0.2500    0.0200   0.0800   0.2100   0.2900 │
  │ Couple with children under eighteen living at home   South     0.2500    0.0200   0.0800   0.2100   0.2900 │
  │ Single                                               North     0.3000    0.0210   0.0700   0.2600   0.3400 │
  │ Single                                               South     0.2000    0.0123   0.0617   0.1760   0.2243 │
  ╰────────────────────────────────────────────────────────────────────────────────────────────────────────────╯)";

TEST(TableRender, StyledTextFormAtWidths88And120) {
  // The variable is unset for the test, because a width in the developer's environment would
  // otherwise replace the default of 88 that the first golden text depends on.
  const oru_test::EnvGuard env{{"ORU_PRINT_WIDTH", std::nullopt}};
  Table t = households();
  const std::string styled = t.to_string();
  EXPECT_NE(styled.find("\x1b["), std::string::npos);  // terminal styling codes are kept
  // The layout is compared without the styling codes, so a change of colours leaves the golden
  // text valid.
  EXPECT_EQ(oru::console::strip_ansi(styled), kGolden88);
  t.set_print_width(120);
  EXPECT_EQ(oru::console::strip_ansi(t.to_string()), kGolden120);
  EXPECT_NE(t.to_string().back(), '\n');
}

TEST(TableRender, PlainFallbackOfAOneWayTable) {
  // Five decimals in the plain form, the header line keeps its trailing blanks.
  EXPECT_EQ(TableAccess::_plain_text(regions()),
            "  One-Way \u00b7 row='region'\n"
            "  Row   | Estimate | Std Err | CV      | Lower   | Upper  \n"
            "  ------+----------+---------+---------+---------+--------\n"
            "  North | 0.25000  | 0.02000 | 0.08000 | 0.21000 | 0.29000\n"
            "  South | 0.75000  | 0.02000 | 0.02667 | 0.71000 | 0.79000");
  // A table without cells still prints its title, heading and rule, with column widths taken from
  // the headings alone. The name that holds an apostrophe is wrapped in double quotes, the other
  // in single ones.
  EXPECT_EQ(TableAccess::_plain_text(Table::two_way({.rowvar = "it's", .colvar = "b"})),
            "  Two-Way \u00b7 row=\"it's\" \u00b7 col='b'\n"
            "  Row | Col | Estimate | Std Err | CV | Lower | Upper\n"
            "  ----+-----+----------+---------+----+-------+------");
}

TEST(TableRender, DecimalsOfTheStyledAndPlainForms) {
  Table t = regions();
  // The map changes the estimate column only; the others keep the default of their form, four
  // decimals styled and five plain. The estimate 0.25 must show as 0.3, so an exact half is
  // rounded away from zero, where printf-style rounding to even would give 0.2.
  t.set_decimals(oru::DecimalsMap{{"est", 1}});
  const std::string styled = oru::console::strip_ansi(t.to_string());
  EXPECT_NE(styled.find("North        0.3    0.0200   0.0800   0.2100   0.2900"), std::string::npos) << styled;
  EXPECT_NE(TableAccess::_plain_text(t).find("North | 0.3      | 0.02000 |"), std::string::npos) << TableAccess::_plain_text(t);
}

TEST(TableRender, ShortRepresentation) {
  struct Case {
    Table table;
    std::string want;
  };
  // The count n is of cells and not of level combinations, hence 3 for a 2x2 table with one cell
  // absent. Levels come from the labels unless a list is given, and a given list wins even when
  // empty: the third case has one cell but levels=0. The last has no cells, so its rows count 0
  // while its listed columns count 3.
  const std::vector<Case> cases{
      {regions(), "Table(type=ONE_WAY, rowvar='region', levels=2, n=2, alpha=0.05)"},
      {Table::two_way({.rowvar = "sex", .colvar = "region",
                       .estimates = {render_cell("f", "n", 0.1), render_cell("f", "s", 0.2), render_cell("m", "n", 0.3)}}),
       "Table(type=TWO_WAY, rowvar='sex', colvar='region', levels=2x2, n=3, alpha=0.05)"},
      {Table::one_way({.rowvar = "a", .estimates = {render_cell("x", "", 1.0)}, .rowvals = std::vector<oru::Category>{},
                       .alpha = 0.00001}),
       "Table(type=ONE_WAY, rowvar='a', levels=0, n=1, alpha=1e-05)"},
      {Table::two_way({.rowvar = "it's", .colvar = "c", .colvals = std::vector<oru::Category>{1, 2, 3}}),
       "Table(type=TWO_WAY, rowvar=\"it's\", colvar='c', levels=0x3, n=0, alpha=0.05)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.table.repr(), c.want);
}

TEST(TableRender, DisplayOrderOfTheCells) {
  struct Case {
    const char* name;
    std::vector<std::string> labels;
    // An absent list and an empty one are different inputs, so the levels are optional; the cases
    // without levels leave the order to the labels alone.
    std::optional<std::vector<oru::Category>> rowvals;
    std::vector<std::string> want;
  };
  // Numbers come first, then intervals, then other text. Numbers compare by value, so 9 precedes
  // 10. Intervals compare by lower bound and then by upper, so [0, 5) precedes [0, 10) although a
  // text sort would swap them. With levels 1, 2, 3 the label 0 goes last, since it is not among
  // them. "1.0" and "1" are equal as numbers and stay in input order.
  const std::vector<Case> cases{
      {"numbers, intervals, text", {"10", "9", "b", "a", "[10, 20)", "(0, 10]"}, std::nullopt,
       {"9", "10", "(0, 10]", "[10, 20)", "a", "b"}},
      {"equal lower bounds", {"[0, 10)", "[0, 5)"}, std::nullopt, {"[0, 5)", "[0, 10)"}},
      {"levels not sorted are ignored", {"b", "a"}, std::vector<oru::Category>{"b", "a"}, {"a", "b"}},
      {"labels outside the levels follow", {"0", "3", "1", "2"}, std::vector<oru::Category>{1, 2, 3},
       {"1", "2", "3", "0"}},
      {"ties keep their order", {"x", "1.0", "1", "x"}, std::nullopt, {"1.0", "1", "x", "x"}},
  };
  for (const auto& c : cases) {
    std::vector<CellEst> cells;
    for (std::size_t i = 0; i < c.labels.size(); ++i) cells.push_back(render_cell(c.labels[i], "", static_cast<double>(i)));
    const Table t = Table::one_way({.rowvar = "v", .estimates = cells, .rowvals = c.rowvals});
    std::vector<std::string> got;
    for (const auto& row : tables::_rows_for_display(t)) got.push_back(row[0]);
    EXPECT_EQ(got, c.want) << c.name;
    // Sorting must work on a copy: the table's first estimate is still the first label given.
    EXPECT_EQ(t.estimates()[0].rowvar, c.labels[0]) << "the table's own order is kept";
  }
  // Two-way: by row label, then column label within it.
  const Table two = Table::two_way({.rowvar = "r", .colvar = "c",
                                    .estimates = {render_cell("2", "b", 1), render_cell("10", "a", 2), render_cell("2", "a", 3)}});
  // Row labels 2 and 10 compare as numbers, so both cells of row 2 come before row 10, and within
  // row 2 column a moves ahead of b.
  std::vector<std::string> got;
  for (const auto& row : tables::_rows_for_display(two)) got.push_back(row[0] + "/" + row[1]);
  EXPECT_EQ(got, (std::vector<std::string>{"2/a", "2/b", "10/a"}));
}

TEST(TableRender, DisplayRowDecimals) {
  const Table t = Table::one_way({.rowvar = "v", .estimates = {render_cell("a", "", 0.125, 0.5, NAN, -0.125, 1.0)}});
  // The map overrides single columns and the last argument serves the rest. Here the estimate
  // 0.125 gets two decimals and becomes 0.13, the others get five, and a value that is not a
  // number prints as nan.
  const auto rows = tables::_rows_for_display(t, oru::DecimalsMap{{"est", 2}}, 5);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"a", "0.13", "0.50000", "nan", "-0.12500", "1.00000"}));
  // A negative half is also rounded away from zero: -0.125 becomes -0.13.
  const auto rows2 = tables::_rows_for_display(t, oru::DecimalsMap{{"lci", 2}}, 1);
  EXPECT_EQ(rows2[0][4], "-0.13");
  EXPECT_EQ(tables::_rows_for_display(t, oru::DecimalsMap{}, 3)[0][1], "0.125");
  // A one-way table has no Col heading, matching its display rows, which hold six entries and no
  // column label.
  EXPECT_EQ(tables::_headers_for_display(t),
            (std::vector<std::string>{"Row", "Estimate", "Std Err", "CV", "Lower", "Upper"}));
}

TEST(TableRender, PlainGrid) {
  // With no rows the result is the heading and the rule, without a final line break.
  EXPECT_EQ(tables::render_plain_table({"Row", "Estimate"}, {}), "Row | Estimate\n----+---------");
  // Widths count characters and not bytes: the accented label takes three bytes in UTF-8 but two
  // columns, so the other entries of that column are padded to two. The last column is padded as
  // well, which leaves trailing blanks.
  EXPECT_EQ(tables::render_plain_table({"a", "b"}, {{"x\u00e9", "1"}, {"y", "22"}}),
            "a  | b \n---+---\nx\u00e9 | 1 \ny  | 22");
}

TEST(TableRender, ShowPlainAndStyled) {
  Table t = regions();
  t.set_decimals(oru::DecimalsMap{{"se", 2}});
  std::ostringstream plain;
  // The decimals option fills in only where the table sets none: the standard error keeps its own
  // two decimals and the other columns take three.
  tables::show_table(t, {.decimals = 3, .use_rich = false}, plain);
  EXPECT_EQ(plain.str(),
            "Row   | Estimate | Std Err | CV    | Lower | Upper\n"
            "------+----------+---------+-------+-------+------\n"
            "North | 0.250    | 0.02    | 0.080 | 0.210 | 0.290\n"
            "South | 0.750    | 0.02    | 0.027 | 0.710 | 0.790\n");
  // The styled output keeps the table's own decimals (4 where it sets none).
  std::ostringstream styled;
  tables::show_table(t, {.decimals = 3, .use_rich = true}, styled);
  const std::string s = oru::console::strip_ansi(styled.str());
  EXPECT_NE(s.find("North     0.2500      0.02   0.0800   0.2100   0.2900"), std::string::npos) << s;
  EXPECT_EQ(s.back(), '\n');
}

TEST(TableRender, PrintWidthResolution) {
  // The class-wide width is shared by all tables in the process, so it is cleared by a destructor,
  // which also runs if the test is left early by an exception.
  struct Restore {
    ~Restore() { Table::PRINT_WIDTH.set(std::nullopt); }
  } restore;
  struct Case {
    std::optional<std::string> env;
    std::optional<int> own;
    std::optional<int> cls;
    int def;
    int want;
  };
  // The table's own width beats both the environment and the class-wide width, as the case with
  // 132, 100 and 99 gives 100. An environment value that is not a number, or is as small as 20, is
  // passed over for the default. A default of 15 is not used either and gives 120.
  const std::vector<Case> cases{
      {std::nullopt, std::nullopt, std::nullopt, 88, 88}, {std::nullopt, 100, std::nullopt, 88, 100},
      {"132", std::nullopt, std::nullopt, 88, 132},        {"20", std::nullopt, std::nullopt, 88, 88},
      {"wide", std::nullopt, std::nullopt, 88, 88},        {std::nullopt, std::nullopt, 99, 88, 99},
      {"132", 100, 99, 88, 100},                           {std::nullopt, std::nullopt, std::nullopt, 15, 120},
  };
  for (const auto& c : cases) {
    // The guard lives for one pass of the loop, so a case never sees the variable of the one
    // before it. The class-wide width is likewise set in each pass, including to nothing.
    const oru_test::EnvGuard env{{"ORU_PRINT_WIDTH", c.env}};
    Table t = regions();
    t.set_print_width(c.own);
    Table::PRINT_WIDTH.set(c.cls);
    EXPECT_EQ(TableAccess::_resolve_print_width(t, c.def), c.want);
  }
}

TEST(TableRender, PadAndSurround) {
  // Blank lines inside the text are indented too, while the final line break is dropped.
  EXPECT_EQ(TableAccess::_pad_and_surround("a\n\nb\n"), "  a\n  \n  b");
  // The flag adds a line break before and after the text, and a carriage return with line feed
  // counts as one break, not two.
  EXPECT_EQ(TableAccess::_pad_and_surround("a\r\nb", 1, true), "\n a\n b\n");
  // All trailing blank lines go, not just the last break.
  EXPECT_EQ(TableAccess::_pad_and_surround("a\n\n", 0), "a");
  EXPECT_EQ(TableAccess::_pad_and_surround(std::nullopt), "");
  // The Unicode line separator also splits lines, so the text after it gets its own indent.
  EXPECT_EQ(TableAccess::_pad_and_surround("x\u2028y"), "  x\n  y");
}

}  // namespace
