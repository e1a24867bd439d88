// The tabulation engine: level labels and their order, cells from estimate
// rows, the rule between proportions and totals, and the tests of
// independence on small tables worked by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numeric>
#include <type_traits>
#include <string>
#include <vector>

#include "categorical/table_display.hpp"
#include "engine/categorical/tabulation.hpp"
#include "oru/exceptions.hpp"

namespace {

namespace tab = oru::engine::categorical;
namespace est = oru::engine::estimation;
using oru::Category;
using oru::number_to_double;

est::Labels texts(const std::vector<std::string>& v) { return est::Labels::from(std::span<const std::string>(v)); }
est::Labels ints(const std::vector<std::int64_t>& v) { return est::Labels::from(std::span<const std::int64_t>(v)); }

double num(const oru::Number& n) { return number_to_double(n); }

TEST(TabulationLabels, CanonicalLabels) {
  struct Case {
    std::optional<Category> value;
    std::optional<std::string> want;
  };
  // Plain decimals are trimmed and rewritten as numbers: " 007 " becomes "7" and ".5" becomes
  // "0.5". Texts with an exponent or a bare trailing point stay as they are, so "1e3" and "3." do
  // not change. The twenty-digit text passes through a double, whose neighbours are 2048 apart at
  // that size, and so ends in 168 and not 890.
  const std::vector<Case> cases{
      {Category(3.0), "3"},        {Category("3.50"), "3.5"},   {Category(" 007 "), "7"},
      {Category("-0"), "0"},       {Category("1e3"), "1e3"},    {Category(0.00001), "1e-05"},
      {Category("0.00001"), "1e-05"}, {Category(true), "1"},   {Category(" x "), "x"},
      {Category(".5"), "0.5"},     {Category("+2.50"), "2.5"},  {Category("3."), "3."},
      {Category(-2.5), "-2.5"},    {Category("12345678901234567890"), "12345678901234567168"},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tab::_norm_label(c.value), c.want) << (c.value ? c.value->repr() : "null");
  }
}

TEST(TabulationLabels, SortKeysOfBothModules) {
  auto sorted = [](std::vector<std::string> labels, auto key) {
    // The sort is stable, so labels with equal keys keep their input order. The bracket check
    // further down relies on it.
    std::stable_sort(labels.begin(), labels.end(),
                     [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
    return labels;
  };
  const auto engine_key = [](const std::string& s) { return tab::_numsort_key(std::string_view(s)); };
  const auto table_key = [](const std::string& s) { return oru::tables::_numkey(s); };
  const std::vector<std::string> mixed{"10", "9", "(0, 5]", "abc", "B", "(0, 1]"};
  // Numbers come first, then intervals by their bounds, then texts. Texts compare by character
  // code, which puts "B" before "abc".
  const std::vector<std::string> want{"9", "10", "(0, 1]", "(0, 5]", "B", "abc"};
  EXPECT_EQ(sorted(mixed, engine_key), want);
  EXPECT_EQ(sorted(mixed, table_key), want);
  // Exponents are numbers to the table module only.
  EXPECT_EQ(sorted({"2000", "1e3"}, engine_key), (std::vector<std::string>{"2000", "1e3"}));
  EXPECT_EQ(sorted({"2000", "1e3"}, table_key), (std::vector<std::string>{"1e3", "2000"}));
  // Bracket kinds never enter the key; malformed intervals are text.
  EXPECT_EQ(sorted({"[1, 2)", "(1, 2]"}, engine_key), (std::vector<std::string>{"[1, 2)", "(1, 2]"}));
  // A label counts as an interval only with both brackets and two numeric bounds. One that fails
  // falls to class 2, the texts.
  EXPECT_EQ(tab::_numsort_key(std::string_view("(1, 2")).cls, 2);
  EXPECT_EQ(tab::_numsort_key(std::string_view("(a, b]")).cls, 2);
  EXPECT_EQ(tab::_intervalsort_key(" ( -1.5 ,+.5 ] "), std::make_pair(-1.5, 0.5));
  EXPECT_EQ(oru::tables::_numkey(" 1_000 ").first, 1000.0);
  // NaN as a numeric key would compare false both ways with every number, and the sort needs a
  // consistent order, so "nan" is kept among the texts, as is "inf".
  EXPECT_EQ(oru::tables::_numkey("nan").cls, 2);
  EXPECT_EQ(oru::tables::_numkey("inf").cls, 2);

  // An empty list counts as sorted.
  EXPECT_TRUE(oru::tables::_is_levels_numerically_sorted({}));
  EXPECT_TRUE(oru::tables::_is_levels_numerically_sorted({"1", "2", "10"}));
  EXPECT_FALSE(oru::tables::_is_levels_numerically_sorted({"1", "10", "2"}));
  EXPECT_FALSE(oru::tables::_is_levels_numerically_sorted({"b", "a"}));
  const std::vector<std::string> levels{"1", "2", "3"};
  // A listed label takes its index in the list. One that is not listed goes to group 1, apart from
  // the listed ones.
  EXPECT_EQ(oru::tables::_level_index_key("2", &levels).position, 1U);
  EXPECT_EQ(oru::tables::_level_index_key("4", &levels).group, 1);
  // " 1" and "1" differ only by a space. The key of "1" is 1, the place of the second entry and
  // not of the first.
  const std::vector<std::string> repeated{" 1", "1"};
  EXPECT_EQ(oru::tables::_level_index_key("1", &repeated).position, 1U);
  EXPECT_EQ(oru::tables::_enum_label(oru::TableType::TWO_WAY), "Two-Way");
}

TEST(TabulationLabels, CellsFromEstimateRows) {
  auto row = [](Category level) {
    return oru::ParamEst{.y = "y", .y_level = std::move(level), .est = 0.1, .se = 0.01, .cv = 0.1, .lci = 0.0, .uci = 0.2};
  };
  // The input is deliberately out of order, so the result shows the sort as well as the split. "x"
  // has no separator and is kept whole as the row label.
  const auto two = tab::_rows_from_est({row("a__by__b__by__c"), row("x"), row("2__by__10"), row("2__by__9")}, true);
  ASSERT_EQ(two.size(), 4U);
  EXPECT_EQ(two[0].rowvar, "2");  // numbers first: (2, 9), (2, 10)
  EXPECT_EQ(two[0].colvar, "9");
  EXPECT_EQ(two[1].colvar, "10");
  EXPECT_EQ(two[2].rowvar, "");  // the level holding the separator twice
  EXPECT_EQ(two[3].rowvar, "x");
  EXPECT_EQ(two[3].colvar, "");
  // Integer levels become text labels, and the cells come out in numeric order whatever order the
  // rows arrived in.
  const auto one = tab::_rows_from_est({row(1), row(0), row(2)}, false);
  EXPECT_EQ(one[0].rowvar, "0");
  EXPECT_EQ(one[1].rowvar, "1");
  EXPECT_EQ(one[2].rowvar, "2");
}

TEST(TabulationEngine, WeightSumDecidesBetweenProportionsAndTotals) {
  const est::Labels r = texts({"a", "b", "b", "a"});
  struct Case {
    double sum;
    bool proportions;
  };
  // The limit lies between 5e-7 and 2e-6 away from 1. At 1.0000005 a total would be 0.50000025,
  // far outside the bound of 1e-12, so the check does tell the two readings apart.
  for (const Case c : {Case{1.0, true}, Case{1.0000005, true}, Case{1.000002, false}, Case{100.0, false}}) {
    const std::vector<double> w(4, c.sum / 4.0);
    // No scale is given, so the weight sum alone decides what the cells mean.
    const auto res = tab::_tabulate({.row = r, .wgt = w});
    ASSERT_EQ(res.cells.size(), 2U);
    EXPECT_FALSE(res.stats.has_value());
    const double want = c.proportions ? 0.5 : c.sum / 2.0;
    EXPECT_NEAR(num(res.cells[0].est), want, 1e-12) << c.sum;
  }
}

TEST(TabulationEngine, ScaledProportionsAreProportionsTimesTheScale) {
  // Weights summing to 100 give totals with the totals' errors; asking for
  // percentages gives 100 times the proportion cells, errors and limits alike.
  const est::Labels r = ints({1, 1, 2, 2, 2, 3});
  const est::Labels psu = ints({1, 2, 3, 4, 5, 6});
  // The weights sum to 100, and the levels hold 30, 50 and 20 of it. Dividing by 100 gives w1,
  // which sums to 1 and so yields proportions without any scale.
  const std::vector<double> w{10, 20, 10, 25, 15, 20};
  std::vector<double> w1;
  for (const double x : w) w1.push_back(x / 100.0);
  // The three tables share their data: shares from w1, the same shares times 100 through scale,
  // and plain totals of w. The last two agree on the estimates but not on the errors.
  const auto prop = tab::_tabulate({.row = r, .wgt = w1, .psu = psu});
  const auto pct = tab::_tabulate({.row = r, .wgt = w, .psu = psu, .scale = 100.0});
  const auto tot = tab::_tabulate({.row = r, .wgt = w, .psu = psu});
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_NEAR(num(pct.cells[k].est), 100.0 * num(prop.cells[k].est), 1e-10);
    EXPECT_NEAR(num(pct.cells[k].se), 100.0 * num(prop.cells[k].se), 1e-10);
    EXPECT_NEAR(num(pct.cells[k].lci), 100.0 * num(prop.cells[k].lci), 1e-10);
    EXPECT_NEAR(num(pct.cells[k].uci), 100.0 * num(prop.cells[k].uci), 1e-10);
    EXPECT_NEAR(num(pct.cells[k].cv), num(prop.cells[k].cv), 1e-12);
    EXPECT_NEAR(num(tot.cells[k].est), num(pct.cells[k].est), 1e-10);  // same point estimate
  }
  // Cell 1 by hand, every record its own unit (n = 6): the total's scores
  // 10, 20, 0, 0, 0, 0 give 6/5 * 350; the share's (p = 0.3) give 6/5 * 0.03665.
  EXPECT_NEAR(num(tot.cells[0].se), std::sqrt(420.0), 1e-10);
  // The share's scores are w * (y - 0.3): 0.07, 0.14, -0.03, -0.075, -0.045 and -0.06. They sum to
  // 0 and their squares to 0.03665. The error is about 20.97, against 20.49 for the total with the
  // same estimate of 30.
  EXPECT_NEAR(num(pct.cells[0].se), 100.0 * std::sqrt(1.2 * 0.03665), 1e-10);
}

TEST(TabulationEngine, DistinctPairsAreDistinctCells) {
  // Row and column texts that would join to the same "row__by__col" key.
  const est::Labels r = texts({"a__by__b", "a", "a__by__b", "a"});
  const est::Labels c = texts({"c", "b__by__c", "c", "b__by__c"});
  const std::vector<double> w(4, 0.25);
  const auto res = tab::_tabulate({.row = r, .col = c, .wgt = w});
  ASSERT_EQ(res.cells.size(), 2U);
  EXPECT_EQ(res.cells[0].rowvar, "a");
  EXPECT_EQ(res.cells[0].colvar, "b__by__c");
  EXPECT_EQ(res.cells[1].rowvar, "a__by__b");
  EXPECT_EQ(res.cells[1].colvar, "c");
  EXPECT_DOUBLE_EQ(num(res.cells[0].est), 0.5);
  ASSERT_TRUE(res.stats.has_value());
  // Two row levels by two column levels give (2 - 1) * (2 - 1) = 1, although only two of the four
  // cells hold records.
  EXPECT_EQ(std::get<std::int64_t>(res.stats->pearson_unadj.df()), 1);
}

TEST(TabulationEngine, LevelsThatNormaliseAlikeStayApart) {
  // "007" and "7" both normalise to "7". Using that label for both would merge two levels, so on a
  // clash the labels stay as given.
  const est::Labels r = texts({"007", "7", "7", "x"});
  const std::vector<double> w(4, 0.25);
  const auto one = tab::_tabulate({.row = r, .wgt = w});
  ASSERT_EQ(one.cells.size(), 3U);
  EXPECT_EQ(one.cells[0].rowvar, "007");
  EXPECT_DOUBLE_EQ(num(one.cells[0].est), 0.25);
  EXPECT_EQ(one.cells[1].rowvar, "7");
  EXPECT_DOUBLE_EQ(num(one.cells[1].est), 0.5);
  EXPECT_EQ(one.cells[2].rowvar, "x");
  // Without a clash the canonical form stands.
  const auto plain = tab::_tabulate({.row = texts({"007", "1.0", "1.0", "x"}), .wgt = w});
  EXPECT_EQ(plain.cells[0].rowvar, "1");
  EXPECT_EQ(plain.cells[1].rowvar, "7");
}

TEST(TabulationEngine, NumericRowLevelsInNumericOrder) {
  // Row levels 1..10 as texts; the same data coded r01..r10 give the same tests.
  std::vector<std::string> rows_num;
  std::vector<std::string> rows_pad;
  std::vector<std::string> cols;
  std::vector<std::int64_t> units;
  std::vector<double> w;
  for (int i = 0; i < 60; ++i) {
    // 7 and 10 have no common factor, so the ten levels are visited in a scrambled order and occur
    // six times each in 60 records.
    const int r = 1 + (i * 7) % 10;
    rows_num.push_back(std::to_string(r));
    // Padding makes the text order of r01 to r10 equal the numeric order of 1 to 10, so cell k is
    // the same cell in both tables.
    rows_pad.push_back((r < 10 ? "r0" : "r") + std::to_string(r));
    // i * 3 never changes the remainder, so the column goes by blocks of seven records, one block
    // of x to two of y. Level 4 falls on i = 9, 19, ..., 59, none of them in an x block, so that
    // cell is empty and the tables have 19 cells.
    cols.push_back((i * 3 + i / 7) % 3 == 0 ? "x" : "y");
    units.push_back(i / 3);
    // The weights run 1 to 5 over and over. Twelve rounds of 15 make 180, so they sum to 1 and the
    // cells are proportions.
    w.push_back((1.0 + (i % 5)) / 180.0);
  }
  const est::Labels psu = ints(units);
  const auto a = tab::_tabulate({.row = texts(rows_num), .col = texts(cols), .wgt = w, .psu = psu});
  const auto b = tab::_tabulate({.row = texts(rows_pad), .col = texts(cols), .wgt = w, .psu = psu});
  EXPECT_EQ(a.row_labels, (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}));
  EXPECT_EQ(a.cells.back().rowvar, "10");
  ASSERT_EQ(a.cells.size(), b.cells.size());
  for (std::size_t k = 0; k < a.cells.size(); ++k) EXPECT_NEAR(num(a.cells[k].se), num(b.cells[k].se), 1e-15);
  EXPECT_NEAR(num(a.stats->pearson_adj->value()), num(b.stats->pearson_adj->value()), 1e-10);
  EXPECT_NEAR(num(a.stats->lr_adj->df_num()), num(b.stats->lr_adj->df_num()), 1e-10);
  // "A" before "A0" in the cells.
  const auto t = tab::_tabulate({.row = texts({"A0", "A", "A0", "A"}), .col = texts({"x", "x", "y", "y"}),
                                 .wgt = std::vector<double>(4, 0.25)});
  EXPECT_EQ(t.cells[0].rowvar, "A");
}

TEST(TabulationEngine, EmptyCellCountsInPearsonAndNotInLikelihoodRatio) {
  // Proportions .5, .25, .25 and an empty (b, y): over the full grid
  // X2 / n = 1/9 and G2 / 2n = .5 ln(.5/.5625) + .5 ln(.25/.1875).
  const est::Labels r = texts({"a", "a", "a", "b"});
  const est::Labels c = texts({"x", "x", "y", "x"});
  const std::vector<double> w(4, 0.25);
  const auto res = tab::_tabulate({.row = r, .col = c, .wgt = w});
  ASSERT_EQ(res.cells.size(), 3U);  // no cell for (b, y)
  const double n = 4.0;
  // The margins are 0.75 and 0.25 both ways, so the empty cell has expected share 0.0625. It adds
  // (0 - 0.0625)^2 / 0.0625 = 0.0625 to X2 / n, more than half of 1/9; leaving it out would give
  // about 0.0486.
  EXPECT_NEAR(num(res.stats->pearson_unadj.value()), n / 9.0, 1e-12);
  // The empty cell's term is 0 * ln(0), taken as 0. Computed directly it would be NaN, which the
  // finite check below would catch.
  const double g2 = 2.0 * n * (0.5 * std::log(0.5 / 0.5625) + 0.5 * std::log(0.25 / 0.1875));
  EXPECT_NEAR(num(res.stats->lr_unadj.value()), g2, 1e-12);
  EXPECT_TRUE(std::isfinite(num(res.stats->lr_unadj.p_value())));
  EXPECT_EQ(std::get<std::int64_t>(res.stats->lr_unadj.df()), 1);
}

TEST(TabulationEngine, EdgeCasesOfTheTests) {
  // Proportions equal to the products of their margins.
  {
    const est::Labels r = texts({"a", "a", "b", "b", "a", "a", "b", "b"});
    const est::Labels c = texts({"x", "y", "x", "y", "x", "y", "x", "y"});
    const est::Labels psu = ints({1, 2, 3, 4, 5, 6, 7, 8});
    // The four cells hold 0.25 each and the margins are 0.5, so observed and expected shares agree
    // and both statistics vanish.
    const auto res = tab::_tabulate({.row = r, .col = c, .wgt = std::vector<double>(8, 0.125), .psu = psu});
    EXPECT_NEAR(num(res.stats->pearson_unadj.value()), 0.0, 1e-12);
    EXPECT_NEAR(num(res.stats->lr_unadj.value()), 0.0, 1e-12);
    EXPECT_NEAR(num(res.stats->pearson_unadj.p_value()), 1.0, 1e-12);
  }
  // One row level: no degrees of freedom, adjusted records all 0 with NaN p.
  {
    const auto res = tab::_tabulate({.row = texts({"a", "a", "a"}), .col = texts({"x", "y", "y"}),
                                     .wgt = std::vector<double>(3, 1.0 / 3.0)});
    EXPECT_EQ(std::get<std::int64_t>(res.stats->pearson_unadj.df()), 0);
    EXPECT_TRUE(std::isnan(num(res.stats->pearson_unadj.p_value())));
    EXPECT_NEAR(num(res.stats->pearson_unadj.value()), 0.0, 1e-12);
    // Compared exactly and not within a bound: with no degrees of freedom there is nothing to
    // divide by, and the record must hold plain zeros.
    EXPECT_EQ(num(res.stats->pearson_adj->value()), 0.0);
    EXPECT_EQ(num(res.stats->pearson_adj->df_num()), 0.0);
    EXPECT_TRUE(std::isnan(num(res.stats->lr_adj->p_value())));
  }
  // One primary unit per stratum: no design degrees of freedom for F.
  {
    const est::Labels r = texts({"a", "b", "a", "b"});
    const est::Labels c = texts({"x", "x", "y", "x"});
    const est::Labels strata = ints({1, 1, 2, 2});
    const est::Labels psu = ints({1, 1, 2, 2});
    const auto res = tab::_tabulate(
        {.row = r, .col = c, .wgt = std::vector<double>{0.1, 0.2, 0.3, 0.4}, .stratum = strata, .psu = psu});
    // Design degrees of freedom are units less strata, here 2 - 2 = 0, so F has no denominator and
    // its p-value is NaN.
    EXPECT_EQ(num(res.stats->pearson_adj->df_den()), 0.0);
    EXPECT_TRUE(std::isnan(num(res.stats->pearson_adj->p_value())));
  }
}

TEST(TabulationEngine, Failures) {
  const est::Labels r = texts({"a", "b"});
  EXPECT_THROW((void)tab::_tabulate({.row = r, .wgt = std::vector<double>{0.0, 0.0}}), oru::ZeroDivisionError);
  // EXPECT_THROW checks the type and this second call reads the message. If nothing were thrown
  // the try block would pass silently, but the check above would already have failed.
  try {
    (void)tab::_tabulate({.row = r, .wgt = std::vector<double>{0.0, 0.0}});
  } catch (const oru::ZeroDivisionError& e) {
    EXPECT_STREQ(e.what(), "Sum of weights is zero.");
  }
  // The weights, column labels and unit labels must be as long as the rows; a wrong length is
  // refused, whether shorter or longer.
  EXPECT_THROW((void)tab::_tabulate({.row = r, .wgt = std::vector<double>{0.5}}), oru::ValueError);
  EXPECT_THROW((void)tab::_tabulate({.row = r, .col = texts({"x"}), .wgt = std::vector<double>{0.5, 0.5}}),
               oru::ValueError);
  EXPECT_THROW((void)tab::_tabulate({.row = r, .wgt = std::vector<double>{0.5, 0.5}, .psu = ints({1, 2, 3})}),
               oru::ValueError);
  EXPECT_THROW(
      (void)tab::_rao_scott_adjustments({.cell_rows = {oru::CellEst{"q", "x", 1.0, 0.0, 0.0, 0.0, 0.0}},
                                         .tbl_est_cov_prop = oru::Matrix(1, 1),
                                         .unique_rows = {"a"},
                                         .unique_cols = {"x"},
                                         .n_obs = 1}),
      oru::ValueError);
  // A cell given twice would count twice on the grid.
  EXPECT_THROW((void)tab::_rao_scott_adjustments({.cell_rows = {oru::CellEst{"a", "x", 0.5, 0.0, 0.0, 0.0, 0.0},
                                                                oru::CellEst{"a", "x", 0.5, 0.0, 0.0, 0.0, 0.0}},
                                                  .tbl_est_cov_prop = oru::Matrix(2, 2),
                                                  .unique_rows = {"a"},
                                                  .unique_cols = {"x"},
                                                  .n_obs = 2}),
               oru::ValueError);
}

TEST(TabulationEngine, DesignMatrices) {
  // The first level on each side is the reference and gets no column. X1 has an intercept, two
  // columns for b and c and one for y, so (b, y) is 1, 1, 0, 1.
  const auto m = tab::_build_design_matrix_vectorized({{"a", "x"}, {"b", "y"}, {"c", "y"}, {"zz", "x"}},
                                                      {"a", "b", "c"}, {"x", "y"});
  EXPECT_EQ(m.nr, 3U);
  EXPECT_EQ(m.nc, 2U);
  ASSERT_EQ(m.X1.rows, 3U);  // the unplaced pair is left out
  EXPECT_EQ(m.X1.cols, 4U);
  EXPECT_EQ(m.X1.data, (std::vector<double>{1, 0, 0, 0, 1, 1, 0, 1, 1, 0, 1, 1}));
  // X2 holds the interaction, (3 - 1) * (2 - 1) = 2 columns. (b, y) sets the first, (c, y) the
  // second, and (a, x) neither, being at the reference levels.
  EXPECT_EQ(m.X2.cols, 2U);
  EXPECT_EQ(m.X2.data, (std::vector<double>{0, 0, 1, 0, 0, 1}));
}

TEST(TabulationEngine, RecordsGroupedByUnitOrNotGiveOneTable) {
  // Units of 1 to 40 records, stratum by stratum, and the same records
  // shuffled: the cells' weights are summed run by run in the one and record
  // by record in the other. Proportions (weights summing to 1) and totals.
  std::uint64_t s = 11;
  // A generator with a fixed seed, so the data are the same on every run and platform. Unsigned
  // overflow wraps by definition. The data depend on the order of the draws, so adding or moving a
  // call changes them all.
  auto next = [&s] {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return s >> 33;
  };
  std::vector<std::int64_t> stratum, psu, row, col;
  std::vector<double> w;
  std::int64_t unit = 0;
  for (std::int64_t h = 0; h < 5; ++h) {
    // m is drawn once, when the loop starts, and gives 2 to 5 units a stratum, so no stratum is
    // left with a single unit. unit is not reset between strata, so an id belongs to one stratum.
    for (std::uint64_t j = 0, m = 2 + next() % 4; j < m; ++j, ++unit) {
      for (std::uint64_t k = 0, size = 1 + next() % 40; k < size; ++k) {
        stratum.push_back(h);
        psu.push_back(unit);
        row.push_back(static_cast<std::int64_t>(next() % 2));
        col.push_back(static_cast<std::int64_t>(next() % 3));
        w.push_back(1.0 + static_cast<double>(next() % 1000) / 100.0);
      }
    }
  }
  std::vector<std::size_t> order(w.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Shuffles by swapping each place, from the last down, with a drawn place at or before it, so
  // order stays a permutation and no record is lost or repeated.
  for (std::size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[next() % i]);
  // One order is applied to every column, so a record keeps its stratum, unit, levels and weight
  // together. Shuffling the columns separately would make different data.
  auto permute = [&order](const auto& v) {
    std::remove_cvref_t<decltype(v)> out;
    for (const std::size_t i : order) out.push_back(v[i]);
    return out;
  };
  const double total = std::accumulate(w.begin(), w.end(), 0.0);
  std::vector<double> shares = w;
  // The shares sum to 1 up to rounding, which sends them down the proportions road; the raw
  // weights are at least 1 each and go down the totals road.
  for (double& x : shares) x /= total;
  for (const bool proportions : {true, false}) {
    const std::vector<double>& wa = proportions ? shares : w;
    const std::vector<double> wb = permute(wa);
    const auto a = tab::_tabulate(
        {.row = ints(row), .col = ints(col), .wgt = wa, .stratum = ints(stratum), .psu = ints(psu)});
    const auto b = tab::_tabulate({.row = ints(permute(row)),
                                   .col = ints(permute(col)),
                                   .wgt = wb,
                                   .stratum = ints(permute(stratum)),
                                   .psu = ints(permute(psu))});
    // Two row levels by three column levels. Asserted before the loop, which indexes six cells in
    // both tables.
    ASSERT_EQ(a.cells.size(), 6U);
    ASSERT_EQ(b.cells.size(), 6U);
    for (std::size_t k = 0; k < 6; ++k) {
      const double est = num(a.cells[k].est);
      // The bound is absolute for estimates below 1 and relative above. Adding in another order
      // changes the rounding, so the two tables agree closely but need not be identical.
      EXPECT_NEAR(num(b.cells[k].est), est, 1e-12 * std::max(1.0, std::fabs(est))) << k;
      EXPECT_NEAR(num(b.cells[k].se), num(a.cells[k].se), 1e-12 * std::max(1.0, std::fabs(est))) << k;
    }
    ASSERT_TRUE(a.stats && b.stats);
    // The bound is wider here, since the adjusted statistics are built from the whole covariance
    // matrix and gather more rounding than a single cell.
    EXPECT_NEAR(num(b.stats->pearson_adj->value()), num(a.stats->pearson_adj->value()), 1e-9);
    EXPECT_NEAR(num(b.stats->lr_adj->value()), num(a.stats->lr_adj->value()), 1e-9);
  }
}

}  // namespace
