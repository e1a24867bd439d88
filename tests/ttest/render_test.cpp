// The outward forms of t-test results: plain text, p-value texts, the
// two-group display order, console drawings at two widths, text forms and
// show, the results panel, and the exports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "categorical/ttest_render_blocks.hpp"
#include "oru/categorical/ttest.hpp"
#include "oru/errors/dimension_errors.hpp"
#include "oru/errors/method_errors.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/ui/console.hpp"
#include "support/process_state.hpp"

namespace {

using oru::Category;
using oru::GroupLevels;
using oru::TtestEst;
using oru::TTestOneGroup;
using oru::TTestResults;
using oru::TTestTwoGroups;
namespace ttests = oru::ttests;

// The arguments run t, df, then the less-than, greater-than and two-sided p-values, while the
// record lists df before the statistic. They are plain doubles, so a swap would still compile.
oru::TTestStats stats(double t, double df, double lt, double gt, double ne) {
  return oru::TTestStats{.df = df, .value = t, .p_value = {.less_than = lt, .greater_than = gt, .not_equal = ne}};
}

/// The income test of the documentation: 12.5 (se 0.5) against 0, 29 df.
TTestOneGroup income() {
  // The numbers hang together: the CV is 0.5 / 12.5 = 0.04 and t is 12.5 / 0.5 = 25. The row has
  // no group, so its Group and Level cells come out blank.
  return TTestOneGroup{.y = "income",
                       .mean_h0 = std::int64_t{0},
                       .estimates = {TtestEst{.y = "income", .est = 12.5, .se = 0.5, .cv = 0.04, .lci = 11.4774,
                                              .uci = 13.5226}},
                       .stats = stats(25.0, 29.0, 1.0, 1e-20, 2e-20)};
}

// The limits follow the estimate at plus and minus 0.5, giving 12.0 and 13.0 for 12.5, while the
// standard error and CV are fixed.
TtestEst sex_est(Category level, double e, std::optional<Category> y_level = std::nullopt) {
  return TtestEst{.group = "sex", .group_level = std::move(level), .y = "income", .y_level = std::move(y_level),
                  .est = e, .se = 0.25, .cv = 0.02, .lci = e - 0.5, .uci = e + 0.5};
}

// M is stored before F although the levels run F, M, so a text that shows F first has been sorted,
// and one that shows M first keeps the stored order.
TTestTwoGroups by_sex() {
  const auto s = stats(2.5, 29.0, 0.99, 0.0093, 0.0186);
  return TTestTwoGroups{.y = "income",
                        .groups = GroupLevels{.var = "sex", .levels = {"F", "M"}},
                        .estimates = {sex_est("M", 11.0), sex_est("F", 12.5)},
                        .stats = oru::TwoVarianceStats{.equal_var = s, .unequal_var = s}};
}

TEST(TTestPlain, OneGroupText) {
  // Column widths come from the widest cell, header included, and trailing padding is kept, as in
  // "Upper  ". The p-values 1e-20 and 2e-20 fall below the display floor, hence "<0.0001", and the
  // text has no final line break.
  EXPECT_EQ(ttests::_plain_one_sample(income()),
            "One-sample t-test \u00b7 y='income' \u00b7 H0: \u03bc = 0 \u00b7 \u03b1=0.05\n"
            "Group | Level | y_level | Estimate | Std Err | CV     | Lower   | Upper  \n"
            "------+-------+---------+----------+---------+--------+---------+--------\n"
            "      |       |         | 12.5000  | 0.5000  | 0.0400 | 11.4774 | 13.5226\n"
            "t=25.0000, df=29.0000, p(two-sided)=<0.0001, p(<)=1.0000, p(>)=<0.0001");
  // No estimates and no statistics: title and header lines only.
  EXPECT_EQ(ttests::_plain_one_sample(TTestOneGroup{.y = "x", .mean_h0 = 1.5}),
            "One-sample t-test \u00b7 y='x' \u00b7 H0: \u03bc = 1.5 \u00b7 \u03b1=0.05\n"
            "Group | Level | y_level | Estimate | Std Err | CV | Lower | Upper\n"
            "------+-------+---------+----------+---------+----+-------+------");
}

TEST(TTestPlain, TwoGroupText) {
  TTestTwoGroups t = by_sex();
  t.stats->equal_var.reset();
  EXPECT_EQ(ttests::_plain_two_sample(t),
            "Two-sample t-test (unpaired) \u00b7 y='income' \u00b7 sex=['F' vs 'M'] \u00b7 \u03b1=0.05\n"
            "Group | Level | y_level | Estimate | Std Err | CV     | Lower   | Upper  \n"
            "------+-------+---------+----------+---------+--------+---------+--------\n"
            "sex   | F     |         | 12.5000  | 0.2500  | 0.0200 | 12.0000 | 13.0000\n"
            "sex   | M     |         | 11.0000  | 0.2500  | 0.0200 | 10.5000 | 11.5000\n"
            "unequal-var: t=2.5000, df=29.0000, p(two-sided)=0.0186");
  EXPECT_EQ(ttests::_stats_summary_line(by_sex()),
            "equal-var: t=2.5000, df=29.0000, p(two-sided)=0.0186 | "
            "unequal-var: t=2.5000, df=29.0000, p(two-sided)=0.0186");
  // Integer levels appear without quotes, text levels with them. The record has no estimate rows,
  // so just the title line is compared.
  TTestTwoGroups numeric{.y = "y", .paired = true, .groups = GroupLevels{.var = "region", .levels = {1, 2}}};
  const std::string text = ttests::_plain_two_sample(numeric);
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "Two-sample t-test (paired) \u00b7 y='y' \u00b7 region=[1 vs 2] \u00b7 \u03b1=0.05");
}

TEST(TTestPlain, CellsAndTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct P {
    double p;
    const char* text;
  };
  // The floor is strict: 0.0001 itself is printed, 0.00009 becomes "<0.0001", and 0.99996 rounds
  // up to "1.0000". The negative NaN is there because C formatting may print its sign, as "-nan".
  for (const P& c : std::vector<P>{{0.0001, "0.0001"}, {0.00009, "<0.0001"}, {0.99996, "1.0000"},
                                   {0.00015, "0.0002"}, {nan, "nan"}, {std::copysign(nan, -1.0), "nan"}})
    EXPECT_EQ(ttests::_fmt_p(c.p), c.text) << c.p;
  // A floor passed by the caller replaces the default one and is printed in short exponent form.
  EXPECT_EQ(ttests::_fmt_p(1e-7, 1e-5), "<1e-05");
  // Level texts: every level as its value, so that each row says which group
  // it is; only an empty text (or no level) gives an empty cell.
  TTestOneGroup t{.y = "y"};
  for (const Category& level : {Category(0), Category(false), Category(0.0), Category(""), Category(true)})
    t.estimates.push_back(TtestEst{.group = "g", .group_level = level, .y = "y", .est = 1, .se = 0.0, .cv = 0.0,
                                   .lci = 1, .uci = 1});
  t.estimates.push_back(TtestEst{.group = "g", .y = "y", .est = 1, .se = 0.0, .cv = 0.0, .lci = 1, .uci = 1});
  std::vector<std::string> cells;
  for (const auto& row : ttests::_rows_for_plain(t)) cells.push_back(row[1]);
  EXPECT_EQ(cells, (std::vector<std::string>{"0", "False", "0.0", "", "True", ""}));
  // Two groups false and true: both rows name their group.
  const TTestTwoGroups flags{
      .y = "income",
      .groups = GroupLevels{.var = "urban", .levels = {false, true}},
      .estimates = {TtestEst{.group = "urban", .group_level = false, .y = "income", .est = 1, .se = 0.5, .cv = 0.5,
                             .lci = 0, .uci = 2},
                    TtestEst{.group = "urban", .group_level = true, .y = "income", .est = 2, .se = 0.5, .cv = 0.25,
                             .lci = 1, .uci = 3}}};
  const auto rows = ttests::_rows_for_plain(flags);
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[0][1], "False");
  EXPECT_EQ(rows[1][1], "True");
  // Short rows get empty cells, long rows lose their extra cells; widths count characters.
  EXPECT_EQ(ttests::_render_plain_table({"a", "b"}, {{"\u03bc\u03bc\u03bc"}, {"x", "y", "z"}}),
            "a   | b\n"
            "----+--\n"
            "\u03bc\u03bc\u03bc |  \n"
            "x   | y");
}

TEST(TTestPlain, TwoGroupDisplayOrder) {
  // First level, second level, the rest; each sorted by (y_level, group, level) texts, stably.
  const std::vector<TtestEst> ests{sex_est("X", 1.0),        sex_est("M", 2.0),
                                   sex_est("F", 3.0, 9),      sex_est("F", 4.0, 10),
                                   sex_est("F", 5.0, 10),     TtestEst{.y = "income", .est = 6.0, .se = 0, .cv = 0,
                                                                   .lci = 0, .uci = 0}};
  // The estimates serve as row labels. F gives 4, 5, 3: its two "10" rows keep their stored order
  // and come before "9". Then M gives 2, and the rest gives 6 and 1.
  std::vector<double> order;
  for (const auto& e : ttests::_iter_estimates_sorted(ests, "sex", {"F", "M"}))
    order.push_back(oru::number_to_double(e.est));
  // "10" sorts before "9"; in the rest an empty group ("") before "sex".
  EXPECT_EQ(order, (std::vector<double>{4.0, 5.0, 3.0, 2.0, 6.0, 1.0}));
  // An empty list returns without complaint about the number of levels; with rows present the same
  // kind of three-level list throws.
  EXPECT_TRUE(ttests::_iter_estimates_sorted({}, "sex", {"a", "b", "c"}).empty());
  EXPECT_THROW((void)ttests::_iter_estimates_sorted(ests, "sex", {"a", "b", "c"}), oru::ValueError);
}

std::string plain(const std::string& s) { return oru::console::strip_ansi(s); }

/// Compares with the reviewed drawing in tests/data/ttest/<name>.txt;
/// ORU_UPDATE_GOLDEN=1 rewrites the file instead.
void expect_golden(const std::string& name, const std::string& text) {
  const std::string path = std::string(ORU_TEST_DATA_DIR) + "/ttest/" + name + ".txt";
  // Just the exact value "1" rewrites the file. In that mode nothing is compared, so a wrong
  // drawing passes and becomes the new reference. getenv may return null, hence the test of `u`
  // before a string is built from it.
  if (const char* u = std::getenv("ORU_UPDATE_GOLDEN"); u && std::string(u) == "1") {
    // Binary mode, here and in the read below, keeps line breaks as written, with no translation
    // on Windows.
    std::ofstream(path, std::ios::binary) << text;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  // ASSERT returns from this helper, not from the calling test, so the drawings that follow are
  // still compared.
  ASSERT_TRUE(in.good()) << path;
  // The iterators copy the raw bytes, blanks included, which formatted extraction would skip. The
  // extra parentheses stop the line from being parsed as a function declaration.
  const std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, want) << name;
}

TEST(TTestConsole, OneGroupAtTwoWidths) {
  // With the width variable unset the default of 88 columns applies, so the drawing does not
  // depend on the shell the tests run in.
  const oru_test::EnvGuard env{{"ORU_PRINT_WIDTH", std::nullopt}, {"ORU_PRINT_PANEL", "off"}};
  const std::string text = income().to_string();
  // to_string styles its text even though no terminal is involved, so the text must differ from
  // its stripped form.
  EXPECT_NE(text, plain(text));  // styling codes
  EXPECT_NE(text.back(), '\n');
  expect_golden("one_group_88", plain(text));
  const std::string wide = oru::console::render_to_string(
      TTestResults({income()}).render(), {.width = 120, .styled = false, .soft_wrap = true});
  expect_golden("results_one_120", wide);
}

TEST(TTestConsole, TwoGroupsAndCollection) {
  const oru_test::EnvGuard env{{"ORU_PRINT_WIDTH", std::nullopt}};
  expect_golden("two_groups_88", plain(by_sex().to_string()));
  // The row added below goes to the front of the stored list, so its place after the two groups in
  // the drawing comes from sorting.
  TTestTwoGroups one_stat = by_sex();
  one_stat.stats->equal_var.reset();
  // A row outside the groups with level 0 and a y level: its Level cell
  // shows 0, the y_level column appears, and it comes after the two groups.
  one_stat.estimates.insert(one_stat.estimates.begin(),
                            TtestEst{.group_level = Category(0), .y = "income", .y_level = Category("lo"), .est = 1.0,
                                     .se = 0.5, .cv = 0.5, .lci = 0.0, .uci = 2.0});
  expect_golden("two_groups_unequal_only_88", plain(one_stat.to_string()));
  const TTestResults res({income(), by_sex()});
  expect_golden("results_88", plain(res.to_string()));
  {
    // The same collection is drawn again at 120, which shows that the width is looked up when the
    // text is made, not stored with the results. The guard covers this block alone.
    const oru_test::EnvGuard wide{{"ORU_PRINT_WIDTH", "120"}};
    expect_golden("results_120", plain(res.to_string()));
  }
  // Levels too long for 88 columns: the groups line runs past the width,
  // the Level column is cut with an ellipsis; at 120 both fit.
  TTestTwoGroups long_levels = by_sex();
  const std::string a = "Couple with children under eighteen living at home, owner occupied";
  const std::string b = "Single adult renting from a private landlord";
  // Levels and rows have to change together: to_string validates first, and rows still labelled F
  // and M would be rejected as undeclared levels.
  long_levels.groups->levels = {a, b};
  long_levels.estimates = {sex_est(a, 12.5), sex_est(b, 11.0)};
  expect_golden("two_groups_long_88", plain(long_levels.to_string()));
  const oru_test::EnvGuard wide{{"ORU_PRINT_WIDTH", "120"}};
  expect_golden("two_groups_long_120", plain(long_levels.to_string()));
}

// A two-group test run within a domain says which domain in its title block,
// in the styled, plain and Markdown forms; a test over all rows does not.
TEST(TTestConsole, TwoGroupTestsWithinADomainSayWhichOne) {
  const oru_test::EnvGuard env{{"ORU_PRINT_WIDTH", std::nullopt}, {"ORU_PRINT_PANEL", "off"}};
  TTestTwoGroups north = by_sex();
  for (auto& e : north.estimates) {
    e.by = "region";
    e.by_level = Category("north");
  }
  const std::string styled = plain(north.to_string());
  EXPECT_EQ(styled.substr(0, styled.find("\n\n")),
            "Two-sample t-test (unpaired)\nY = 'income'\nGroups: sex = ['F' vs 'M']\nDomain: region = 'north'");
  // The plain form has a one-line title, where the domain sits between the groups and alpha.
  const std::string text = ttests::_plain_two_sample(north);
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "Two-sample t-test (unpaired) \u00b7 y='income' \u00b7 sex=['F' vs 'M'] \u00b7 within region='north' "
            "\u00b7 \u03b1=0.05");
  // The Markdown form has no title, so the domain gets a line of its own, with a blank line
  // between it and the table header.
  const std::string md = oru::ttest_to_markdown(north);
  EXPECT_EQ(md.substr(0, md.find("\n| ---")),
            "Domain: region = 'north'\n\n| Group | Level | y_level | Estimate | Std Err | CV | Lower | Upper |");
  // Over all rows: no domain line anywhere.
  EXPECT_EQ(plain(by_sex().to_string()).find("Domain"), std::string::npos);
  EXPECT_EQ(ttests::_plain_two_sample(by_sex()).find("within"), std::string::npos);
  EXPECT_EQ(oru::ttest_to_markdown(by_sex()).find("Domain"), std::string::npos);
  // A collection of such tests tells them apart.
  TTestTwoGroups south = north;
  for (auto& e : south.estimates) e.by_level = Category("south");
  const std::string both = plain(TTestResults({north, south}).to_string());
  EXPECT_NE(both.find("Domain: region = 'north'"), std::string::npos);
  EXPECT_NE(both.find("Domain: region = 'south'"), std::string::npos);
}

TEST(TTestConsole, ChecksComeFirstAndShowEndsWithALineBreak) {
  const oru_test::EnvGuard env{{"ORU_PRINT_WIDTH", std::nullopt}};
  // A third level makes the record invalid for to_string, show and render alike.
  TTestTwoGroups three = by_sex();
  three.groups->levels.push_back("X");
  std::ostringstream out;
  EXPECT_THROW((void)three.to_string(), oru::MethodError);
  EXPECT_THROW(three.show(out), oru::MethodError);
  EXPECT_THROW((void)three.render(), oru::MethodError);
  EXPECT_THROW(TTestOneGroup{.y = "y"}.show(out), oru::DimensionError);
  // The checks run before output starts, so a rejected record leaves the stream untouched, with no
  // half-written table.
  EXPECT_EQ(out.str(), "");
  // The one-group drawing runs no check: a results panel shows an empty record.
  EXPECT_NO_THROW((void)oru::console::render_to_string(TTestOneGroup{.y = "y"}.render(), {.width = 88}));
  // A collection holding a failing test fails in its text form with that test's error.
  EXPECT_THROW((void)TTestResults({TTestTwoGroups{.y = "y", .groups = GroupLevels{.var = "g", .levels = {1, 2}}}})
                   .to_string(),
               oru::DimensionError);

  // Switching rich output off selects the plain text; show adds the final line break that the text
  // form leaves out.
  by_sex().show(out, {.use_rich = false});
  EXPECT_EQ(out.str(), ttests::_plain_two_sample(by_sex()) + "\n");
  std::ostringstream styled;
  // A string stream is not a terminal, so it is marked as one to get the styled form.
  income().show(oru::console::force_terminal(styled));
  EXPECT_EQ(styled.str(), income().to_string() + "\n");
  // An empty collection has no test that could fail a check, so it prints its heading instead of
  // throwing.
  EXPECT_EQ(TTestResults().to_string().find("t-test results") != std::string::npos, true);
}

TEST(TTestConsole, PrintWidthSettings) {
  struct Case {
    std::optional<std::string> env;
    int width;
  };
  // Settings that are not a number, not positive or too small fall back to 88: "20" is rejected,
  // "100" is taken.
  for (const Case& c : std::vector<Case>{{std::nullopt, 88}, {"100", 100}, {"20", 88}, {"0", 88}, {"-5", 88},
                                         {"wide", 88}}) {
    const oru_test::EnvGuard env{{"ORU_PRINT_WIDTH", c.env}};
    EXPECT_EQ(ttests::_resolve_width_for(income()), c.width) << c.env.value_or("unset");
  }
  const oru_test::EnvGuard env{{"ORU_PRINT_WIDTH", std::nullopt}};
  EXPECT_EQ(ttests::_resolve_width_for(income(), 100), 100);
  // A width passed as an argument has a different fallback from the variable: 10 gives 120, not
  // 88.
  EXPECT_EQ(ttests::_resolve_width_for(income(), 10), 120);
  // The panel switch changes nothing.
  const std::string with_panel = TTestResults({income()}).to_string();
  // The first text was made before this guard, with the panel variable as the environment had it;
  // the second is made with "off".
  const oru_test::EnvGuard off{{"ORU_PRINT_PANEL", "off"}};
  EXPECT_EQ(TTestResults({income()}).to_string(), with_panel);
}

TEST(TTestExport, RecordsFrameAndMarkdown) {
  // Without the meta fields a record holds the 11 row fields; with them a one-group record has 14
  // and a two-group record 15.
  const auto one = oru::ttest_to_records(income(), {.include_meta = false});
  ASSERT_EQ(one.size(), 1U);
  // The keys are collected in iteration order, so the comparison fixes the order of the fields as
  // well as their names.
  std::vector<std::string> keys;
  for (const auto& [k, v] : one[0]) keys.push_back(k.as_text());
  EXPECT_EQ(keys, (std::vector<std::string>{"y", "y_level", "group", "group_level", "by", "by_level", "est", "se",
                                            "cv", "lci", "uci"}));
  EXPECT_EQ(oru::ttest_to_records(income())[0].size(), 14U);
  const auto two = oru::ttest_to_records(by_sex());
  ASSERT_EQ(two.size(), 2U);
  EXPECT_EQ(two[0].size(), 15U);
  // Stored order (M first), while the Markdown follows the display order.
  EXPECT_EQ(two[0].at("group_level"), oru::Value("M"));
  EXPECT_EQ(two[1].at("kind"), oru::Value("two"));
  EXPECT_EQ(two[1].at("paired"), oru::Value(false));
  EXPECT_EQ(two[1].at("group_var"), oru::Value("sex"));
  // Records come from estimate rows, so a test without rows gives an empty list, meta fields
  // included, and further down a frame with no columns.
  EXPECT_TRUE(oru::ttest_to_records(TTestOneGroup{.y = "y"}).empty());

  const oru::frame::DataFrame f = oru::ttest_to_frame(by_sex());
  EXPECT_EQ(f.height(), 2U);
  EXPECT_EQ(f.width(), 15U);
  EXPECT_EQ(oru::ttest_to_frame(TTestOneGroup{.y = "y"}).width(), 0U);

  // This record has no statistics, so its Markdown ends with the last table row, without the blank
  // line and summary seen in the two-group text.
  const TTestOneGroup md{.y = "y", .estimates = {TtestEst{.y = "y", .est = 12.5, .se = 0.25, .cv = 0.02,
                                                          .lci = 12.0, .uci = 13.0}}};
  EXPECT_EQ(oru::ttest_to_markdown(md),
            "| Group | Level | y_level | Estimate | Std Err | CV | Lower | Upper |\n"
            "| --- | --- | --- | --- | --- | --- | --- | --- |\n"
            "|  |  |  | 12.5000 | 0.2500 | 0.0200 | 12.0000 | 13.0000 |");
  // `dec` sets the decimals of the table cells; the summary line keeps four.
  const std::string two_md = oru::ttest_to_markdown(by_sex(), {.dec = 2});
  EXPECT_EQ(two_md,
            "| Group | Level | y_level | Estimate | Std Err | CV | Lower | Upper |\n"
            "| --- | --- | --- | --- | --- | --- | --- | --- |\n"
            "| sex | F |  | 12.50 | 0.25 | 0.02 | 12.00 | 13.00 |\n"
            "| sex | M |  | 11.00 | 0.25 | 0.02 | 10.50 | 11.50 |\n"
            "\n"
            "equal-var: t=2.5000, df=29.0000, p(two-sided)=0.0186 | "
            "unequal-var: t=2.5000, df=29.0000, p(two-sided)=0.0186");
}

}  // namespace
