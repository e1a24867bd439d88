// Categorical::tabulate: the tables a sample gives, its units, missing
// values, design columns, finite-population correction and failures.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "oru/categorical/base.hpp"
#include "oru/core/sample.hpp"
#include "oru/errors/method_errors.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/frame/errors.hpp"

namespace {

using oru::Category;
using oru::Design;
using oru::Sample;
using oru::Table;
using oru::TableUnits;
using oru::number_to_double;
namespace fr = oru::frame;

// Ten records in two strata and five primary units, two records to a unit. The weights sum to 24,
// of which 9 fall in stratum 1 and 15 in stratum 2, and the six pairs of sex and size all occur.
// Expected values in several tests are worked from these columns, so changing one entry here moves
// asserted numbers elsewhere.
fr::DataFrame people() {
  return fr::DataFrame::from_json(R"({
    "stratum": [1, 1, 1, 1, 2, 2, 2, 2, 2, 2],
    "psu":     [1, 1, 2, 2, 3, 3, 4, 4, 5, 5],
    "w":       [2.0, 3.0, 2.5, 1.5, 4.0, 2.0, 3.0, 1.0, 2.0, 3.0],
    "size":    [10, 2, 10, 1, 2, 2, 1, 10, 2, 1],
    "sex":     ["f", "m", "f", "m", "m", "f", "f", "m", "f", "m"],
    "mos":     [1.0, 2.0, 1.0, 2.0, 1.0, 2.0, 1.0, 2.0, 1.0, 2.0]
  })");
}

// Nothing here tabulates mos. It is in the design so that MissingValues can show a null in it
// counting against a table of another column.
Design design() { return Design({.stratum = "stratum", .wgt = "w", .mos = "mos", .psu = "psu"}); }

// The cells split the records between them, so their sum is the table's overall total: 1 for
// proportions, 24 for weighted counts of people().
double sum_est(const Table& t) {
  double s = 0.0;
  for (const auto& c : t.estimates()) s += number_to_double(c.est);
  return s;
}

TEST(Tabulate, OneWayAndTwoWayTables) {
  Sample s(people(), design());
  // The data meet the sizes in the order 10, 2, 1. The levels come back compared as numbers, 1, 2,
  // 10, where an order of texts would put "10" before "2".
  const Table one = s.categorical().tabulate("size");
  EXPECT_EQ(one.type(), oru::TableType::ONE_WAY);
  EXPECT_FALSE(one.colvals().has_value());
  EXPECT_FALSE(one.stats().has_value());
  // Integer levels keep their type in the level list; the cells carry texts.
  EXPECT_EQ(*one.rowvals(), (std::vector<Category>{1, 2, 10}));
  EXPECT_EQ(one.estimates()[2].rowvar, "10");
  EXPECT_NEAR(sum_est(one), 1.0, 1e-12);
  // Size 1 is held by the fourth, seventh and tenth records, with weights 1.5, 3 and 3, so the
  // share is 7.5 / 24 = 0.3125.
  EXPECT_NEAR(number_to_double(one.estimates()[0].est), (1.5 + 3.0 + 3.0) / 24.0, 1e-12);

  const Table two = s.categorical().tabulate("sex", "size");
  EXPECT_EQ(two.type(), oru::TableType::TWO_WAY);
  EXPECT_EQ(two.colvar(), "size");
  EXPECT_EQ(*two.rowvals(), (std::vector<Category>{"f", "m"}));
  // Two sexes by three sizes with no empty pair, so the list of cells is as long as the full grid.
  EXPECT_EQ(two.estimates().size(), 6U);
  EXPECT_TRUE(two.stats().has_value());
  EXPECT_EQ(two.alpha(), 0.05);
}

TEST(Tabulate, Units) {
  Sample s(people(), design());
  struct Case {
    // total serves twice: as the expected sum of the cells, and as the factor that carries the
    // plain proportion table's errors and limits over to this case.
    oru::TabulateOptions options;
    double total;
  };
  // The last two cases show that count_total sets the sum whichever unit is asked for: proportions
  // with a total of 1000 sum to 1000, and counts with a total of 1 sum to 1 rather than 24.
  const std::vector<Case> cases{
      {{.units = TableUnits::PROPORTION}, 1.0},
      {{.units = TableUnits::PERCENT}, 100.0},
      {{.units = TableUnits::COUNT}, 24.0},
      {{.units = TableUnits::PROPORTION, .count_total = 1000.0}, 1000.0},
      {{.units = TableUnits::COUNT, .count_total = 1.0}, 1.0},
  };
  const Table prop = s.categorical().tabulate("sex", "size");
  for (const auto& c : cases) {
    const Table t = s.categorical().tabulate("sex", "size", c.options);
    EXPECT_NEAR(sum_est(t), c.total, 1e-9 * c.total);
    // Weighted counts without a count_total are left out. Their errors are those of estimated
    // totals, in which the sum of the weights varies as well, so they are not 24 times the errors
    // of the shares.
    if (c.options.units != TableUnits::COUNT || c.options.count_total) {
      // Proportion cells scaled: their standard errors and limits too.
      for (std::size_t k = 0; k < t.estimates().size(); ++k) {
        EXPECT_NEAR(number_to_double(t.estimates()[k].se), c.total * number_to_double(prop.estimates()[k].se), 1e-9);
        EXPECT_NEAR(number_to_double(t.estimates()[k].uci), c.total * number_to_double(prop.estimates()[k].uci),
                    1e-9);
      }
    }
  }
  // Counts without weights: the numbers of rows.
  Sample unweighted(people(), Design({.psu = "psu"}));
  // With no weight column a record counts as 1, and five of the ten records are "f" and five are
  // "m".
  const Table n = unweighted.categorical().tabulate("sex", {.units = TableUnits::COUNT});
  EXPECT_EQ(number_to_double(n.estimates()[0].est), 5.0);
  EXPECT_EQ(number_to_double(n.estimates()[1].est), 5.0);
  // A design whose weights already sum to 1 gives its weighted counts under
  // COUNT, which are its proportions.
  auto df = people();
  // Ten weights of 0.1 sum to 1 up to rounding, and the five "f" records together hold 0.5.
  std::vector<double> w1(10, 0.1);
  df = df.with_column(fr::Series("w1", fr::Column::from_double(w1)));
  Sample unit(df, Design({.wgt = "w1"}));
  EXPECT_NEAR(number_to_double(unit.categorical().tabulate("sex", {.units = TableUnits::COUNT}).estimates()[0].est),
              0.5, 1e-12);
}

TEST(Tabulate, CountsScaleWithTheWeights) {
  // The same table in counts with the weights as they are (sum 24), scaled
  // to sum 1, and to sum 1.000002: estimates, standard errors and limits
  // scale by the weights' factor; coefficients of variation and the tests do
  // not change.
  const std::vector<double> w = people().to_doubles("w");
  // The last two factors fall on either side of the engine's limit between proportions and totals,
  // which takes a weight sum of 1 for proportions and 1.000002 for totals. Counts must not jump
  // there: the errors have to follow the weights smoothly through it.
  const std::vector<double> factors{1.0, 1.0 / 24.0, 1.000002 / 24.0};
  auto table = [&](double factor, bool two_way) {
    std::vector<double> scaled(w);
    for (double& x : scaled) x *= factor;
    // The scaled column goes in under the name "w", which the design reads, so the design stays
    // the same and just the weights differ between tables.
    Sample s(people().with_column(fr::Series("w", fr::Column::from_double(scaled))), design());
    return two_way ? s.categorical().tabulate("sex", "size", {.units = TableUnits::COUNT})
                   : s.categorical().tabulate("size", {.units = TableUnits::COUNT});
  };
  auto same = [](const oru::Number& got, double want, const std::string& what) {
    // The tolerance is relative, so one bound suits weights summing to 24 and to 1. A wanted value
    // of exactly 0 leaves no room and has to be met exactly.
    EXPECT_NEAR(number_to_double(got), want, 1e-12 * std::fabs(want)) << what;
  };
  for (const bool two_way : {false, true}) {
    // The reference uses the weights as they stand, so the first factor compares a table with a
    // second run of itself and the others test the scaling.
    const Table base = table(1.0, two_way);
    for (const double f : factors) {
      SCOPED_TRACE((two_way ? "two-way, factor " : "one-way, factor ") + std::to_string(f));
      const Table t = table(f, two_way);
      ASSERT_EQ(t.estimates().size(), base.estimates().size());
      for (std::size_t k = 0; k < t.estimates().size(); ++k) {
        const auto& got = t.estimates()[k];
        const auto& want = base.estimates()[k];
        same(got.est, f * number_to_double(want.est), "est");
        same(got.se, f * number_to_double(want.se), "se");
        same(got.lci, f * number_to_double(want.lci), "lci");
        same(got.uci, f * number_to_double(want.uci), "uci");
        // An error divided by its estimate loses the common factor, so the wanted value is not
        // multiplied by f. The same holds for the F values further down.
        same(got.cv, number_to_double(want.cv), "cv");
      }
      if (two_way) {
        ASSERT_TRUE(t.stats() && base.stats());
        same(t.stats()->pearson_adj->value(), number_to_double(base.stats()->pearson_adj->value()), "F");
        same(t.stats()->lr_adj->value(), number_to_double(base.stats()->lr_adj->value()), "F of G2");
      }
    }
  }
}

TEST(Tabulate, MissingValues) {
  auto df = people();
  // The null sits in the second record, whose weight is 3. The infinite x goes into the third,
  // whose weight is 2.5, so each loss can be told apart in the sums below.
  std::vector<std::optional<double>> mos{1.0, std::nullopt, 1.0, 2.0, 1.0, 2.0, 1.0, 2.0, 1.0, 2.0};
  df = df.with_column(fr::Series("mos", fr::Column::from_optional_doubles(mos)));
  std::vector<double> x{1.0, 2.0, INFINITY, 1.0, 2.0, 1.0, 2.0, 1.0, 2.0, 1.0};
  df = df.with_column(fr::Series("x", fr::Column::from_double(x)));
  Sample s(df, design());
  // A null in a design column the table does not use still counts.
  try {
    (void)s.categorical().tabulate("sex");
    // Reached only if nothing was thrown. FAIL leaves the test at once, so the later checks do not
    // run after a missing refusal.
    FAIL();
  } catch (const oru::ValueError& e) {
    EXPECT_NE(std::string(e.what()).find("Affected: mos (NULL)"), std::string::npos) << e.what();
  }
  // The second record has a sex but is dropped for its null mos, which leaves 24 - 3 = 21.
  const Table t = s.categorical().tabulate("sex", {.units = TableUnits::COUNT, .drop_nulls = true});
  EXPECT_NEAR(sum_est(t), 24.0 - 3.0, 1e-12);
  // An infinite value in the table variable is missing on both roads.
  try {
    (void)s.categorical().tabulate("x");
    FAIL();
  } catch (const oru::ValueError& e) {
    // The message is searched and not compared whole, because mos still holds its null in this
    // sample and may be named beside x.
    EXPECT_NE(std::string(e.what()).find("x (\u00b1\u221e)"), std::string::npos) << e.what();
  }
  // Two records go, one for the null mos and one for the infinite x, leaving 18.5. Two levels
  // remain, 1 and 2, so infinity has not become a level of its own.
  const Table xt = s.categorical().tabulate("x", {.units = TableUnits::COUNT, .drop_nulls = true});
  EXPECT_NEAR(sum_est(xt), 24.0 - 3.0 - 2.5, 1e-12);
  EXPECT_EQ(xt.estimates().size(), 2U);
}

TEST(Tabulate, DesignColumns) {
  // Without primary units every row is its own unit.
  auto df = people();
  // Ten different ids make ten units of one record, which is what a design without a psu column
  // has to amount to. Repeating an id would merge two records and break the comparison.
  std::vector<std::int64_t> ids{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  df = df.with_column(fr::Series("id", fr::Column::from_int64(ids)));
  Sample rows(df, Design({.stratum = "stratum", .wgt = "w"}));
  Sample units(df, Design({.stratum = "stratum", .wgt = "w", .psu = "id"}));
  const Table a = rows.categorical().tabulate("sex", "size");
  const Table b = units.categorical().tabulate("sex", "size");
  for (std::size_t k = 0; k < a.estimates().size(); ++k)
    EXPECT_NEAR(number_to_double(a.estimates()[k].se), number_to_double(b.estimates()[k].se), 1e-14);
  // The denominator degrees of freedom depend on how many units the design counts, so this catches
  // a wrong unit count that equal standard errors might not show.
  EXPECT_NEAR(number_to_double(a.stats()->pearson_adj->df_den()), number_to_double(b.stats()->pearson_adj->df_den()),
              1e-12);

  // The stratum column tabulated itself.
  Sample s(people(), design());
  // One column acts both as the design's strata and as the table variable. Stratum 1 holds weights
  // 2, 3, 2.5 and 1.5, together 9 of 24, or 0.375.
  const Table st = s.categorical().tabulate("stratum");
  EXPECT_EQ(st.estimates().size(), 2U);
  EXPECT_NEAR(number_to_double(st.estimates()[0].est), 9.0 / 24.0, 1e-12);
}

TEST(Tabulate, FinitePopulationCorrection) {
  auto df = people();
  // The population size is a column with one value per record, here 50 throughout, and no strata
  // are declared, so a single fraction applies to the whole sample.
  df = df.with_column(fr::Series("N", fr::Column::from_double(std::vector<double>(10, 50.0))));
  Sample plain(df, Design({.wgt = "w", .psu = "psu"}));
  Sample fpc(df, Design({.wgt = "w", .psu = "psu", .pop_size = "N"}));
  const Table a = plain.categorical().tabulate("sex");
  const Table b = fpc.categorical().tabulate("sex");
  // Five primary units out of 50: every variance times 1 - 5/50.
  EXPECT_NEAR(number_to_double(b.estimates()[0].se), number_to_double(a.estimates()[0].se) * std::sqrt(0.9), 1e-12);
}

TEST(Tabulate, FailuresLeaveTheSampleAsItWas) {
  Sample s(people(), design());
  // The hash taken before the calls is compared at the end, after the refused tables and one that
  // succeeds, so a call that altered the sample on either road would show.
  const std::size_t before = s.hash();
  EXPECT_THROW((void)s.categorical().tabulate("nope"), fr::ColumnNotFound);
  EXPECT_THROW((void)s.categorical().tabulate("sex", std::string("")), oru::MethodError);
  // A level outside (0, 1) is refused before any work, with the library's one message.
  for (const double alpha : {1.5, 1.0, 0.0, -0.1, std::nan("")}) {
    try {
      (void)s.categorical().tabulate("sex", "size", {.alpha = alpha});
      // ADD_FAILURE records the failure and goes on, so the remaining levels are still tried.
      ADD_FAILURE() << alpha;
    } catch (const oru::ValueError& e) {
      EXPECT_STREQ(e.what(), "alpha must be in (0,1)");
    }
  }
  auto zero = people();
  zero = zero.with_column(fr::Series("w", fr::Column::from_double(std::vector<double>(10, 0.0))));
  Sample z(zero, Design({.wgt = "w"}));
  // With weights summing to 0 there is no share to form. COUNT divides by nothing in principle but
  // is refused in the same way, so the three units behave alike.
  for (const auto u : {TableUnits::PROPORTION, TableUnits::PERCENT, TableUnits::COUNT})
    EXPECT_THROW((void)z.categorical().tabulate("sex", {.units = u}), oru::ZeroDivisionError);
  (void)s.categorical().tabulate("sex", "size", {.units = TableUnits::PERCENT});
  EXPECT_EQ(s.hash(), before);
}

TEST(Tabulate, CountTotalMustBeFiniteAndPositive) {
  Sample s(people(), design());
  const std::size_t before = s.hash();
  struct Case {
    double total;
    // The number as the message prints it: whole values keep one decimal, as in "-5.0", and the
    // special values read "nan", "inf" and "-inf".
    const char* shown;
  };
  // Zero is refused along with the negative totals. Positive infinity passes a test for > 0 and
  // needs the finite check, and NaN has to be caught as well.
  for (const Case& c : {Case{-5.0, "-5.0"}, Case{0.0, "0.0"}, Case{std::nan(""), "nan"}, Case{INFINITY, "inf"},
                        Case{-INFINITY, "-inf"}}) {
    SCOPED_TRACE(c.shown);
    for (const bool two_way : {false, true}) {
      try {
        (void)(two_way ? s.categorical().tabulate("sex", "size", {.count_total = c.total})
                       : s.categorical().tabulate("sex", {.count_total = c.total}));
        ADD_FAILURE() << "not refused";
      } catch (const oru::ValueError& e) {
        EXPECT_EQ(std::string(e.what()), std::string("count_total must be finite and > 0; got ") + c.shown);
      }
    }
  }
  EXPECT_EQ(s.hash(), before);
  // A small positive total is a total like any other.
  EXPECT_NEAR(sum_est(s.categorical().tabulate("sex", {.count_total = 1e-3})), 1e-3, 1e-15);
}

TEST(Tabulate, LevelsOfOtherColumnKinds) {
  auto df = people();
  df = df.with_column(fr::Series("r", fr::Column::from_double({1.0, 2.5, 1.0, 2.5, 1.0, 2.5, 1.0, 2.5, 1.0, 2.5})));
  df = df.with_column(fr::Series("b", fr::Column::from_bool({1, 0, 1, 0, 1, 0, 1, 0, 1, 0})));
  Sample s(df, design());
  const Table r = s.categorical().tabulate("r");
  // Real levels are labelled in their shortest form, so 1.0 gives "1" and not "1.0".
  EXPECT_EQ(r.estimates()[0].rowvar, "1");
  EXPECT_EQ(r.estimates()[1].rowvar, "2.5");
  const Table b = s.categorical().tabulate("b");
  ASSERT_EQ(b.estimates().size(), 2U);
  EXPECT_EQ(*b.rowvals(), (std::vector<Category>{false, true}));

  // Coded text columns list their levels in category order; the cells keep
  // the label order.
  auto coded = people();
  coded = coded.with_column(fr::Series(
      "grade", fr::Column::categorical_from_strings({"mid", "low", "high", "low", "mid", "high", "low", "mid",
                                                     "high", "low"})));
  Sample c(coded, design());
  const Table g = c.categorical().tabulate("grade");
  // The category order is that of first appearance: mid, low, high. The cells start with "high",
  // so for coded columns the level list and the cells must not be paired by position.
  EXPECT_EQ(*g.rowvals(), (std::vector<Category>{"mid", "low", "high"}));
  EXPECT_EQ(g.estimates()[0].rowvar, "high");
}

// The cross-tab view finds every cell of a tabulated table, whatever the type
// of the levels: flags (whose cells are labelled "false" and "true"), integers,
// reals, texts and coded texts, as rows and as columns.
TEST(Tabulate, CrosstabFindsTheCellsOfEveryLevelType) {
  auto df = people();
  // Every pair of levels of any two of these columns has rows.
  df = df.with_column(fr::Series("b", fr::Column::from_bool({1, 0, 0, 1, 1, 0, 0, 0, 1, 0})));
  df = df.with_column(fr::Series("r", fr::Column::from_double({1.0, 2.5, 1.0, 2.5, 1.0, 2.5, 1.0, 2.5, 1.0, 2.5})));
  // The last entry is "high" here. With "low" in its place "high" would occur for "f" alone, and
  // the cell of "high" and "m" would be empty.
  df = df.with_column(fr::Series(
      "grade", fr::Column::categorical_from_strings({"mid", "low", "high", "low", "mid", "high", "low", "mid",
                                                     "high", "high"})));
  Sample s(df, design());
  for (const char* var : {"b", "size", "r", "sex", "grade"}) {
    SCOPED_TRACE(var);
    const Table one = s.categorical().tabulate(var);
    const fr::DataFrame wide = one.crosstab("est");
    ASSERT_EQ(wide.height(), one.estimates().size());
    EXPECT_EQ(wide.column("est").column().null_count(), 0U);
    double total = 0.0;
    for (double v : wide.column("est").column().to_doubles()) total += v;
    EXPECT_NEAR(total, 1.0, 1e-12);
    for (const char* other : {"sex", "b"}) {
      // A variable is not crossed with itself, as the cells off the diagonal would be empty.
      if (std::string(other) == var) continue;
      SCOPED_TRACE(other);
      // Both orientations are tried, since row levels and column levels are matched to the cells
      // separately.
      for (const Table& two : {s.categorical().tabulate(var, std::string(other)),
                               s.categorical().tabulate(other, std::string(var))}) {
        const fr::DataFrame cross = two.crosstab("est");
        double sum = 0.0;
        // Column 0 holds the row levels; the estimates start at column 1, one column to a level of
        // the column variable.
        for (std::size_t j = 1; j < cross.width(); ++j) {
          EXPECT_EQ(cross.column_at(j).column().null_count(), 0U) << cross.column_at(j).name();
          for (double v : cross.column_at(j).column().to_doubles()) sum += v;
        }
        EXPECT_NEAR(sum, 1.0, 1e-12);
      }
    }
  }
  // The flags keep their type in the row column.
  const fr::DataFrame flags = s.categorical().tabulate("b").crosstab("est");
  EXPECT_EQ(flags.column("b").column().dtype().id(), fr::TypeId::Boolean);
  // false sorts before true, so index 1 is the true row. Its records are the first, fourth, fifth
  // and ninth: 2 + 1.5 + 4 + 2 = 9.5.
  EXPECT_NEAR(flags.column("est").column().to_doubles()[1], 9.5 / 24.0, 1e-12);
}

TEST(Tabulate, NoRowsToTabulateIsRefusedNamingTheVariables) {
  // An empty sample, or every row dropped for a missing value.
  auto holes = people();
  // The vector is built from a length alone, so its optionals are empty and sex is null in every
  // row.
  holes = holes.with_column(fr::Series("sex", fr::Column::from_optional_strings(
                                                  std::vector<std::optional<std::string>>(holes.height()))));
  struct Case {
    std::string name;
    fr::DataFrame data;
    Design design;
    std::string reason;
  };
  // The two reasons tell a sample that had no rows from one that lost them to dropping. Both
  // designs appear for each, so the refusal does not hang on strata or units being present.
  const std::vector<Case> cases{
      {"empty, full design", people().head(0), design(), "the sample has no rows"},
      {"empty, no design", people().head(0), Design(), "the sample has no rows"},
      {"all dropped, full design", holes, design(), "after dropping rows with missing values"},
      {"all dropped, weights only", holes, Design({.wgt = "w"}), "after dropping rows with missing values"},
  };
  for (const Case& c : cases) {
    Sample s(c.data, c.design);
    for (const bool two_way : {false, true}) {
      SCOPED_TRACE(c.name + (two_way ? ", two-way" : ", one-way"));
      // An absent column variable makes the same call a one-way table, so one call serves both
      // shapes.
      const std::optional<std::string> colvar = two_way ? std::optional<std::string>("stratum") : std::nullopt;
      try {
        (void)s.categorical().tabulate("sex", colvar, {.drop_nulls = true});
        ADD_FAILURE() << "no error";
      } catch (const oru::ValueError& e) {
        const std::string msg = e.what();
        EXPECT_NE(msg.find("'sex'"), std::string::npos) << msg;
        EXPECT_NE(msg.find(c.reason), std::string::npos) << msg;
      }
    }
  }
}

}  // namespace
