// GLM::fit through Sample::glm(): family and link names, rows and weights,
// domain checks, term coding, the model Wald tests, aliased coefficients,
// the not-fitted guards, print widths and the records' conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures.hpp"
#include "oru/core/warnings.hpp"
#include "oru/errors/model_errors.hpp"
#include "oru/exceptions.hpp"
#include "oru/logging/logging.hpp"
#include "oru/regression/glm.hpp"
#include "oru/ui/console.hpp"

namespace oru {
namespace {

using glm_test::Column;
using glm_test::Series;
using glm_test::small_sample;
using glm_test::small_table;

// Adds up the sample's warnings that carry this exact code. Tests compare the result with 1 to
// show that a fit warned once, and with 0 to show that it stayed quiet.
std::size_t count_code(const Sample& s, const std::string& code) {
  std::size_t k = 0;
  // The comparison binds tighter than the conditional, which binds tighter than +=, so this adds 1
  // for a match and 0 otherwise.
  for (const auto& w : s.warnings()) k += w.code() == code ? 1 : 0;
  return k;
}

// Keeps the order of coefs(), so comparing the result with a list checks the column order and the
// count as well as the names.
std::vector<std::string> terms(const GLM& m) {
  std::vector<std::string> out;
  for (const auto& c : m.coefs()) out.push_back(c.term());
  return out;
}

TEST(GlmFit, FamilyAndLinkNamesResolve) {
  Sample s = small_sample();
  // An unset link leaves the choice to the fit, so link_text then states the family's default.
  struct Case {
    std::variant<DistFamily, std::string> family;
    std::optional<std::variant<LinkFunction, std::string>> link;
    std::string y, family_text, link_text;
  };
  // Family and link are given as enum values or as text in any case, yet the fit stores one
  // spelling: "BINOMIAL" becomes "Binomial" and "LOGIT" becomes "logit". The default is logit for
  // the binomial but identity for Poisson and inverse Gaussian, which are not their canonical
  // links.
  const std::vector<Case> cases = {
      {DistFamily::INVERSE_GAUSSIAN, std::nullopt, "y", "Inversegaussian", "identity"},
      {std::string("Poisson"), std::nullopt, "c", "Poisson", "identity"},
      {std::string("BINOMIAL"), std::nullopt, "b", "Binomial", "logit"},
      {DistFamily::BINOMIAL, std::string("LOGIT"), "b", "Binomial", "logit"},
      {DistFamily::GAMMA, LinkFunction::LOG, "y", "Gamma", "log"},
      {std::string("gaussian"), std::nullopt, "y", "Gaussian", "identity"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.family_text + " " + c.link_text);
    // A new accessor for each case, so that no case can read the fit of the one before.
    GLM m = s.glm();
    m.fit(c.y, {.x = {"x"}, .family = c.family, .link = c.link});
    EXPECT_EQ(m.fitted()->family(), c.family_text);
    EXPECT_EQ(m.fitted()->link(), c.link_text);
    EXPECT_EQ(m.repr(), "<GLM: Fitted " + c.family_text + " (" + c.link_text + ") on y '" + c.y + "'>");
  }
}

TEST(GlmFit, ResponsesOutsideTheFamilysDomainAreRefused) {
  frame::DataFrame t = small_table();
  // Six distinct values here are not binary (2 to 7), while the error is expected to list five of
  // them, 2 to 6: the list of offending values is cut short.
  t = t.with_column(Series("bad_b", Column::from_int64({0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7})));
  t = t.with_column(Series("zero_y", Column::from_double({0, 1, 2, 3, 4, 5, 6, 7, 1, 1, 2, 3, 4, 5, 6, 7})));
  // Holds both 0.5 and 0, the two kinds of value the Poisson check at the end must let through.
  t = t.with_column(Series("half", Column::from_double({0.5, 1, 2, 3, 0, 5, 6, 7, 1, 1, 2, 3, 4, 5, 6, 7})));
  t = t.with_column(Series("neg", Column::from_double({-1, 1, 2, 3, 4, 5, 6, 7, 1, 1, 2, 3, 4, 5, 6, 7})));
  Sample s(t, Design({.stratum = "h", .wgt = "w", .psu = "p"}));
  struct Case {
    std::string y, family, violation, hint;
    // Set where the error also reports the offending values; cases that leave it unset do not
    // compare got().
    std::optional<Value> found;
  };
  const std::vector<Case> cases = {
      {"bad_b", "binomial", "contains non-binary values",
       "Binomial targets must be 0 or 1. Use 'Gaussian' for continuous targets.", Value::list({2, 3, 4, 5, 6})},
      {"zero_y", "gamma", "contains non-positive values (<= 0)", "Gamma models require strictly positive targets.",
       std::nullopt},
      {"zero_y", "inversegaussian", "contains non-positive values (<= 0)",
       "Inversegaussian models require strictly positive targets.", std::nullopt},
      {"neg", "poisson", "contains negative values (< 0)", "Poisson models require non-negative integer targets.",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.family);
    GLM m = s.glm();
    try {
      // The family goes in as lower-case text. The detail and the location are expected to repeat
      // it as typed, whereas the hint uses the capitalised name.
      m.fit(c.y, {.x = {"x"}, .family = c.family});
      // FAIL() returns from the whole test, so a wrongly accepted response also skips the cases
      // after it.
      FAIL();
    } catch (const ModelError& e) {
      EXPECT_EQ(e.code(), "DOMAIN_VIOLATION");
      EXPECT_EQ(e.title(), "Distribution domain violation");
      EXPECT_EQ(e.detail(), "The target data violates the requirements for family '" + c.family + "': " + c.violation + ".");
      EXPECT_EQ(e.where(), "GLM.fit(family=" + c.family + ")");
      EXPECT_EQ(e.hint(), c.hint);
      if (c.found) {
        EXPECT_EQ(e.got(), c.found);
      }
    }
    // The refusal must come before a result is stored, so the model still counts as unfitted.
    EXPECT_FALSE(m.fitted());
  }
  // Poisson accepts zeros and non-integers.
  EXPECT_NO_THROW(s.glm().fit("half", {.x = {"x"}, .family = DistFamily::POISSON}));
}

TEST(GlmFit, RowsWithUnusableWeightsGoBeforeTheLevelsAreRead) {
  frame::DataFrame t = small_table();
  // The only "east" rows get weights 0, -1, NaN, a null and infinity.
  std::vector<std::optional<double>> w = {2, 2, 0, 8, 3, -1, 5, 5, std::numeric_limits<double>::quiet_NaN(), 6, 4,
                                          std::nullopt, 3, 7, std::numeric_limits<double>::infinity(), 5};
  // Replaces the weight column in place. Rows 2, 5, 8, 11 and 14 now have weights that cannot be
  // used, which leaves 16 - 5 = 11 rows.
  t = t.with_column(Series("w", Column::from_optional_doubles(w)));
  Sample s(t, Design({.stratum = "h", .wgt = "w", .psu = "p"}));
  GLM m = s.glm();
  m.fit("y", {.x = {Cat("region")}});
  // North is the reference and South gets the one dummy. Had the levels been read before the
  // weight filter, a region_east column of zeros would appear here as well.
  EXPECT_EQ(terms(m), (std::vector<std::string>{"_intercept_", "region_South"}));
  EXPECT_EQ(m.stats().n(), 11);
  // The removed rows are counted, not dropped silently.
  std::vector<std::string> details;
  for (const auto& warning : s.warnings())
    if (warning.code() == "INVALID_WEIGHT_ROWS_REMOVED") details.push_back(warning.detail());
  // One warning covers the five rows, whatever made each weight unusable: zero, negative, NaN,
  // null or infinite.
  EXPECT_EQ(details, std::vector<std::string>{"Removed 5 row(s) where 'w' was NaN/inf/<=0."});
  // Every weight usable: no such warning.
  Sample fine = small_sample();
  fine.glm().fit("y", {.x = {"x"}});
  EXPECT_EQ(count_code(fine, "INVALID_WEIGHT_ROWS_REMOVED"), 0U);
}

TEST(GlmFit, MissingNaNAndInfiniteModelValuesAreRefusedOrDroppedNamingTheColumn) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::string lead =
      "Missing or invalid values found in required columns; set drop_nulls=True to automatically drop them. "
      "Affected: ";
  // One bad value put in one column, the terms that read that column, and the text the error must
  // end with. The text marks an infinity and a null differently.
  struct Case {
    std::string name;
    std::string column;
    std::optional<double> value;  // unset: a null
    std::vector<Feature> x;
    std::string affected;
  };
  const std::vector<Case> cases{
      {"infinite covariate", "x", inf, {"x", Cat("region")}, "x (\u00b1\u221e)"},
      {"infinite covariate in an interaction", "x", -inf, {Cross("x", Cat("region"))}, "x (\u00b1\u221e)"},
      {"infinite response", "y", inf, {"x"}, "y (\u00b1\u221e)"},
      {"null covariate", "x", std::nullopt, {"x"}, "x (NULL)"},
      {"null in a Cat column", "region", std::nullopt, {"x", Cat("region")}, "region (NULL)"},
      {"null response", "y", std::nullopt, {"x"}, "y (NULL)"},
  };
  constexpr std::size_t kRow = 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    frame::DataFrame t = small_table();
    const frame::Column& col = t.column(c.column).column();
    // Rebuilds the column cell by cell as generic values, so that the same code can plant an
    // infinity in a numeric column or a null in a text one. Passing the old dtype keeps the
    // column's type unchanged by the planted cell.
    std::vector<Value> values;
    for (std::size_t i = 0; i < col.size(); ++i) values.push_back(col.value(i));
    // Value() is the null cell; a set value goes in as a double.
    values[kRow] = c.value ? Value(*c.value) : Value();
    t = t.with_column(Series(c.column, frame::Column::from_values(values, col.dtype())));
    Sample s(t, Design({.stratum = "h", .wgt = "w", .psu = "p"}));
    GLM m = s.glm();
    try {
      m.fit("y", {.x = c.x, .drop_nulls = false});
      // ADD_FAILURE records the failure and goes on, so the drop_nulls part and the later cases
      // still run, unlike after FAIL().
      ADD_FAILURE() << "accepted";
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), lead + c.affected);
    }
    EXPECT_FALSE(m.fitted());
    // A bad value must be reported as such and not show up as a coefficient that cannot be
    // estimated.
    EXPECT_EQ(count_code(s, "GLM_ALIASED_COEFFICIENTS"), 0U);
    // Under drop_nulls the row goes: the fit is that of the other rows.
    m.fit("y", {.x = c.x});
    std::vector<std::size_t> others;
    for (std::size_t i = 0; i < t.height(); ++i)
      if (i != kRow) others.push_back(i);
    // Built from the untouched table without row 4, so it is the answer expected when the fit
    // itself drops that row.
    Sample rest(small_table().take(others), Design({.stratum = "h", .wgt = "w", .psu = "p"}));
    GLM want = rest.glm();
    want.fit("y", {.x = c.x});
    EXPECT_EQ(m.stats().n(), 15);
    // Asserted, not just expected: the loop below indexes both coefficient lists with the same j,
    // so they must have equal length.
    ASSERT_EQ(terms(m), terms(want));
    for (std::size_t j = 0; j < m.coefs().size(); ++j) {
      EXPECT_NEAR(m.coefs()[j].est(), want.coefs()[j].est(), 1e-12);
      EXPECT_NEAR(m.coefs()[j].se(), want.coefs()[j].se(), 1e-12);
    }
    EXPECT_EQ(count_code(s, "GLM_ALIASED_COEFFICIENTS"), 0U);
  }
  // A bad value in a row that the weight filter removes is never read.
  frame::DataFrame t = small_table();
  std::vector<double> x = t.column("x").to_doubles();
  std::vector<double> w = t.column("w").to_doubles();
  x[kRow] = inf;
  // Row 4 now has an infinite x and a zero weight. The weight filter runs first, so the fit
  // succeeds on 15 rows even with drop_nulls off.
  w[kRow] = 0.0;
  t = t.with_column(Series("x", Column::from_double(x))).with_column(Series("w", Column::from_double(w)));
  Sample s(t, Design({.stratum = "h", .wgt = "w", .psu = "p"}));
  GLM m = s.glm();
  m.fit("y", {.x = {"x"}, .drop_nulls = false});
  EXPECT_EQ(m.stats().n(), 15);
}

TEST(GlmFit, WeightsWhoseTotalOverflowsAreRefused) {
  frame::DataFrame t = small_table();
  std::vector<double> w = t.column("w").to_doubles();
  // Each weight is finite, but 1e308 + 1e308 = 2e308 is past the largest double, about 1.8e308, so
  // the sum becomes infinity. A check of single weights would not notice.
  w[0] = w[1] = 1e308;
  t = t.with_column(Series("w", Column::from_double(w)));
  std::vector<double> w_zero = w;
  // Row 7 loses its usable weight while the two huge weights in rows 0 and 1 stay, so the total
  // still overflows.
  w_zero[7] = 0.0;
  // One stratum for all rows but row 5, whose stratum is null.
  std::vector<std::optional<std::int64_t>> h(16, 1);
  h[5] = std::nullopt;
  struct Case {
    std::string name;
    frame::DataFrame data;
  };
  // The same refusal is required whether the design columns are complete or have gaps. Rows 0 and
  // 1 keep their huge weights in all three tables.
  const std::vector<Case> cases{
      {"every row fitted", t},
      {"a row without a usable weight", t.with_column(Series("w", Column::from_double(w_zero)))},
      {"a missing stratum", t.with_column(Series("h", Column::from_optional_int64(h)))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sample s(c.data, Design({.stratum = "h", .wgt = "w", .psu = "p"}));
    GLM m = s.glm();
    try {
      m.fit("y", {.x = {"x"}});
      ADD_FAILURE() << "accepted";
    } catch (const OverflowError& e) {
      EXPECT_STREQ(e.what(), "Numeric overflow: the total of the weight column 'w' is not finite.");
    }
    EXPECT_FALSE(m.fitted());
  }
}

TEST(GlmFit, ToleranceAndIterationLimitAreCheckedUpFront) {
  Sample s = small_sample();
  struct Case {
    double tol;
    std::int64_t max_iter;
    std::string message;
  };
  // The messages print numbers in a fixed style: 0.0 keeps its point, -1e-8 becomes -1e-08 and NaN
  // is written as nan. NaN fails any comparison, so a plain "tol <= 0" test would let it through.
  const std::vector<Case> cases{
      {0.0, 100, "tol must be a number above 0; got 0.0."},
      {-1e-8, 100, "tol must be a number above 0; got -1e-08."},
      {std::numeric_limits<double>::quiet_NaN(), 100, "tol must be a number above 0; got nan."},
      {1e-8, 0, "max_iter must be at least 1; got 0."},
      {1e-8, -3, "max_iter must be at least 1; got -3."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    GLM m = s.glm();
    try {
      // A response outside the family's domain would be refused later.
      m.fit("y", {.x = {"x"}, .family = DistFamily::BINOMIAL, .tol = c.tol, .max_iter = c.max_iter});
      ADD_FAILURE() << "accepted";
    } catch (const ValueError& e) {
      // The response y is not a 0/1 column, so getting the message about the option shows that the
      // options are checked before the data.
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_FALSE(m.fitted());
  }
  // A Gaussian model with the identity link needs two passes, and may have no more.
  GLM two = s.glm();
  // The limit is inclusive: a fit that needs exactly max_iter passes succeeds and reports that
  // number.
  two.fit("y", {.x = {"x"}, .max_iter = 2});
  EXPECT_EQ(two.stats().iterations(), 2);
}

TEST(GlmFit, NoRowLeftIsAClearError) {
  // Zero is not a usable weight, so the filter removes all 16 rows although the table itself is
  // complete.
  frame::DataFrame t = small_table().with_column(Series("w", Column::from_double(std::vector<double>(16, 0.0))));
  Sample s(t, Design({.stratum = "h", .wgt = "w", .psu = "p"}));
  GLM m = s.glm();
  try {
    // With the gamma family the domain check has no value to look at; the fit must stop on the
    // empty set of rows and not go on to estimate.
    m.fit("y", {.x = {"x"}, .family = DistFamily::GAMMA});
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(),
                 "GLM.fit: no rows left to fit 'y' after removing rows with an unusable weight or a missing value.");
  }
  EXPECT_FALSE(m.fitted());
}

TEST(GlmFit, AnEmptySampleIsRefusedNamingTheResponse) {
  // Tried with a full design, with weights alone and with no design at all, so the error cannot
  // depend on a design column being there.
  for (const Design& d : {Design({.stratum = "h", .wgt = "w", .psu = "p"}), Design({.wgt = "w"}), Design()}) {
    Sample s(small_table().head(0), d);
    GLM m = s.glm();
    try {
      // A Cat over no rows has no levels to choose a reference from. The error must still be the
      // one about missing rows.
      m.fit("y", {.x = {"x", Cat("region")}});
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      // Checks just the part of the message that names the response; the rest may differ from the
      // full text tested above.
      EXPECT_NE(std::string(e.what()).find("no rows left to fit 'y'"), std::string::npos) << e.what();
    }
  }
}

TEST(GlmFit, ConcurrentFitsOnOneSampleRecordEveryWarning) {
  // Each fit has its own aliased column (twice x), so each records its own
  // warning on the shared sample while the others fit.
  constexpr int kThreads = 8;
  // 8 threads of 12 fits need 96 columns, a0 to a95, one for each fit.
  constexpr int kFits = 12;
  frame::DataFrame t = small_table();
  const std::vector<double> x = t.to_doubles("x");
  std::vector<double> twice(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) twice[i] = 2.0 * x[i];
  for (int k = 0; k < kThreads * kFits; ++k) {
    t = t.with_column(Series("a" + std::to_string(k), Column::from_double(twice)));
  }
  Sample s(t, Design({.stratum = "h", .wgt = "w", .psu = "p"}));
  GLM serial = s.glm();
  // A fit made before the threads start gives the reference figures. Index 1 is x, since index 0
  // is the intercept; the aliased column comes after x, so x keeps its estimate.
  serial.fit("y", {.x = {"x", "a0", Cat("region")}});
  const double slope = serial.coefs()[1].est();
  const double se = serial.coefs()[1].se();
  // Drops the warning of the serial fit, so the count at the end covers the threads' fits alone.
  s.warnings().clear();

  // One slot for each thread, allocated before they start, so each thread writes to its own
  // element and no lock is needed.
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int th = 0; th < kThreads; ++th) {
    // th is captured by value because the loop changes it while the threads run; the rest is
    // captured by reference and outlives them through the join below.
    threads.emplace_back([&, th] {
      for (int f = 0; f < kFits; ++f) {
        GLM m = s.glm();
        // Gives each fit a column no other fit uses: thread 2 with f = 5 takes a29, since 2 * 12 +
        // 5 = 29.
        m.fit("y", {.x = {"x", "a" + std::to_string(th * kFits + f), Cat("region")}});
        // An exact comparison is right here: the aliased columns hold identical numbers, so each
        // fit does the same arithmetic as the serial one and must give the same bits.
        if (m.coefs()[1].est() != slope || m.coefs()[1].se() != se) ++mismatches[th];
      }
    });
  }
  // The joins must come before the checks, which read what the threads wrote.
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
  EXPECT_EQ(count_code(s, "GLM_ALIASED_COEFFICIENTS"), static_cast<std::size_t>(kThreads * kFits));
}

TEST(GlmFit, WithoutAWeightEveryRowCountsOnceAndMissingValuesGo) {
  frame::DataFrame t = small_table();
  std::vector<std::optional<double>> x(16);
  // Row 3 is null and the others hold 0.1 times their index, so exactly one of the 16 rows is
  // lost.
  for (std::size_t i = 0; i < 16; ++i) x[i] = i == 3 ? std::nullopt : std::optional<double>(0.1 * static_cast<double>(i));
  t = t.with_column(Series("x", Column::from_optional_doubles(x)));
  // The design names no weight column, so no row can be removed for its weight.
  Sample s(t, Design({.stratum = "h", .psu = "p"}));
  GLM m = s.glm();
  m.fit("y", {.x = {"x"}});
  EXPECT_EQ(m.stats().n(), 15);
}

TEST(GlmFit, StoredDevianceUsesWeightsNormalisedToTheRowCount) {
  // The weights add up to 16 over 4 rows, so normalising multiplies them by 4 / 16.
  frame::DataFrame t = frame::DataFrame({Series("y", Column::from_double({1, 2, 4, 3})),
                                         Series("w", Column::from_double({2, 2, 4, 8}))});
  Sample s(t, Design({.wgt = "w"}));
  GLM m = s.glm();
  // Without terms the model is the intercept alone, whose estimate is the weighted mean. That
  // makes the deviance easy to work out by hand.
  m.fit("y");
  // Weighted mean (2 + 4 + 16 + 24) / 16; normalised weights 0.5, 0.5, 1, 2.
  const double mean = 46.0 / 16.0;
  // With the mean at 2.875 the four parts are 1.7578125, 0.3828125, 1.265625 and 0.03125, which
  // add up to 3.4375. Raw weights would give four times that, 13.75.
  const double dev = 0.5 * std::pow(1 - mean, 2) + 0.5 * std::pow(2 - mean, 2) + std::pow(4 - mean, 2) +
                     2 * std::pow(3 - mean, 2);
  EXPECT_NEAR(m.stats().deviance(), dev, 1e-12);
  EXPECT_NEAR(m.coefs()[0].est(), mean, 1e-12);
  // Gaussian criteria: n ln(deviance / n) + 2k, and BIC swaps 2k for k ln(n).
  EXPECT_NEAR(*m.stats().aic(), 4 * std::log(dev / 4) + 2, 1e-12);
  // k is 1, the intercept; the dispersion is not counted as a parameter. The penalty is therefore
  // 2 for AIC and ln(4) for BIC.
  EXPECT_NEAR(*m.stats().bic(), 4 * std::log(dev / 4) + std::log(4.0), 1e-12);
  // No terms: there is no model test, so neither test has a statistic or a
  // p-value (not F = 0 with p = 1).
  for (const FDist& w : {m.stats().wald(), m.stats().wald_adj()}) {
    EXPECT_TRUE(std::isnan(number_to_double(w.value())));
    EXPECT_EQ(number_to_double(w.df_num()), 0.0);
    EXPECT_TRUE(std::isnan(number_to_double(w.p_value())));
  }
  // The denominator df comes from the design, so it stays the same for both tests even where there
  // is nothing to test.
  EXPECT_EQ(m.stats().wald().df_den(), m.stats().wald_adj().df_den());
}

TEST(GlmFit, ModelWaldTestsAndRSquaredByHand) {
  Sample s = small_sample();
  GLM m = s.glm();
  m.fit("y", {.x = {"x", Cat("region")}});
  const GLMStats& st = m.stats();
  // df: two strata of four PSUs.
  EXPECT_EQ(number_to_double(st.wald().df_den()), 6.0);
  // The three tested coefficients are x and the two region dummies; the intercept is left out of
  // the model test. The denominator 6 is 8 PSUs less 2 strata.
  EXPECT_EQ(number_to_double(st.wald().df_num()), 3.0);
  const double F = number_to_double(st.wald().value());
  const double F_adj = number_to_double(st.wald_adj().value());
  // (df - p + 1) / (df p) W with W = 3 F.
  EXPECT_NEAR(F_adj, (6.0 - 3 + 1) / (6.0 * 3) * 3 * F, 1e-12 * F);
  // The adjusted denominator is df - p + 1 = 6 - 3 + 1 = 4. With these numbers the adjusted F is
  // two thirds of the plain F.
  EXPECT_EQ(number_to_double(st.wald_adj().df_den()), 4.0);
  // Coefficient tests: t with df 6, adjusted with df 4.
  for (const auto& c : m.coefs()) {
    EXPECT_NEAR(number_to_double(c.wald()->value()), c.est() / c.se(), 1e-12);
    EXPECT_EQ(number_to_double(c.wald_adj()->df()), 4.0);
    // The interval must have a positive width, which fails for a zero or NaN standard error.
    EXPECT_GT(c.uci(), c.est());
  }
  // Both figures are optional, so they are asserted before they are dereferenced.
  ASSERT_TRUE(st.r_squared());
  ASSERT_TRUE(st.r_squared_adj());
  // The ratio is (n - 1) / (n - p - 1) with n = 16 rows and p = 3 slopes, hence 15 / 12.
  EXPECT_NEAR(*st.r_squared_adj(), 1 - (1 - *st.r_squared()) * 15.0 / 12.0, 1e-12);
  EXPECT_EQ(st.iterations(), 2);
}

TEST(GlmFit, TestsThatCannotBeComputedAreNaNWithAWarning) {
  // Three PSUs give the covariance of three tested coefficients rank 2: the
  // model test has 2 numerator df, and the adjusted test 2 - 2 + 1. Four
  // coefficients on 2 design df leave the model 2 + 1 - 4 residual df: no
  // model test.
  frame::DataFrame t = small_table().with_column(
      Series("p3", Column::from_int64({1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3})));
  // No stratum is named, so the design df is 3 PSUs less 1 = 2.
  Sample s3(t, Design({.wgt = "w", .psu = "p3"}));
  GLM m3 = s3.glm();
  m3.fit("y", {.x = {"x", Cat("region")}});
  // Rank 2 limits the numerator to 2 although three coefficients are tested. The degrees of
  // freedom are still reported when the p-value is NaN.
  EXPECT_EQ(number_to_double(m3.stats().wald().df_num()), 2.0);
  EXPECT_EQ(number_to_double(m3.stats().wald().df_den()), 2.0);
  EXPECT_EQ(number_to_double(m3.stats().wald_adj().df_den()), 1.0);
  EXPECT_TRUE(std::isnan(number_to_double(m3.stats().wald_adj().p_value())));
  EXPECT_EQ(count_code(s3, "GLM_NONPOSITIVE_DF"), 1U);

  // One PSU: no design variation at all. Nothing can be tested.
  frame::DataFrame t1 = small_table().with_column(Series("p1", Column::from_int64(std::vector<std::int64_t>(16, 1))));
  Sample s(t1, Design({.wgt = "w", .psu = "p1"}));
  GLM m = s.glm();
  m.fit("y", {.x = {"x", Cat("region")}});
  // Pointers let one loop check both tests in place.
  for (const FDist* f : {&m.stats().wald(), &m.stats().wald_adj()}) {
    EXPECT_TRUE(std::isnan(number_to_double(f->value())));
    EXPECT_TRUE(std::isnan(number_to_double(f->p_value())));
    EXPECT_EQ(number_to_double(f->df_num()), 0.0);
  }
  for (const auto& c : m.coefs()) {
    EXPECT_TRUE(std::isnan(number_to_double(c.wald()->value())));
    EXPECT_TRUE(std::isnan(number_to_double(c.wald()->p_value())));
    EXPECT_TRUE(std::isnan(number_to_double(c.wald_adj()->p_value())));
  }
  // One warning for the whole fit, not one for each of the four coefficients; the same holds for
  // the standard-error warning below.
  EXPECT_EQ(count_code(s, "GLM_WALD_UNAVAILABLE"), 1U);
  EXPECT_EQ(count_code(s, "GLM_ZERO_STD_ERROR"), 1U);

  // A constant response: every standard error is 0.
  frame::DataFrame c = small_table().with_column(Series("y", Column::from_double(std::vector<double>(16, 3.0))));
  Sample sc(c, Design({.stratum = "h", .wgt = "w", .psu = "p"}));
  GLM mc = sc.glm();
  mc.fit("y");
  const GLMCoef& k = mc.coefs()[0];
  // The estimate itself is sound. Only its test is undefined: 3 divided by a standard error of 0
  // would be infinite, and the test must be NaN instead.
  EXPECT_NEAR(k.est(), 3.0, 1e-12);
  EXPECT_TRUE(std::isnan(number_to_double(k.wald()->value())));
  EXPECT_TRUE(std::isnan(number_to_double(k.wald()->p_value())));
  // A constant response has no variation to explain, so R-squared is unset and not a number made
  // from 0 / 0.
  EXPECT_FALSE(mc.stats().r_squared());
  EXPECT_EQ(count_code(sc, "GLM_ZERO_STD_ERROR"), 1U);
}

// A model with as many coefficients as the design has primary units leaves
// no residual degrees of freedom (design df + 1 - estimable coefficients):
// its covariance is rounding noise, which once gave F = 1e31 and p < 0.001.
// Its model tests are NaN with the design's warning, and the drawing shows
// them as missing.
TEST(GlmFit, ModelTestsWithoutResidualDegreesOfFreedomAreNaN) {
  // Six PSUs without strata: 5 design df.
  const frame::DataFrame t({
      Series("psu", Column::from_int64({1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6})),
      Series("y", Column::from_double({1.0, 2.0, 2.5, 3.5, 3.0, 5.0, 4.0, 4.5, 6.0, 7.5, 5.5, 8.0})),
      Series("w", Column::from_double({1, 2, 1, 1, 2, 1, 1, 3, 1, 1, 2, 2})),
      Series("x1", Column::from_double({0.3, 1.9, 2.2, 0.7, 1.4, 3.1, 2.8, 0.2, 1.1, 2.5, 0.9, 3.3})),
      Series("x2", Column::from_double({2.1, 0.4, 1.7, 3.0, 0.8, 2.6, 1.2, 2.2, 0.1, 1.5, 2.9, 0.6})),
      Series("x3", Column::from_double({1.2, 2.7, 0.5, 1.8, 3.2, 0.9, 2.4, 1.1, 2.0, 0.3, 1.6, 2.8})),
      Series("x4", Column::from_double({0.8, 0.2, 2.9, 1.3, 2.1, 1.7, 0.4, 3.0, 1.9, 2.3, 0.7, 1.0})),
      Series("x5", Column::from_double({3.1, 1.4, 0.6, 2.5, 1.0, 0.2, 2.7, 1.8, 2.4, 0.9, 3.3, 1.5})),
  });
  // residual_df is worked out by hand as 5 design df + 1 - coefficients: six coefficients give 0
  // and five give 1.
  struct Case {
    std::string name;
    std::vector<Feature> x;
    double residual_df;
  };
  // The first two cases reach six coefficients by different roads: five dummies from the six PSU
  // levels, or five covariates, each with the intercept. The third stops one short and must still
  // have its tests, which fixes the boundary at 0.
  const std::vector<Case> cases{
      {"one coefficient per PSU", {Cat("psu")}, 0.0},
      {"five covariates and the intercept", {"x1", "x2", "x3", "x4", "x5"}, 0.0},
      {"four covariates and the intercept", {"x1", "x2", "x3", "x4"}, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sample s(t, Design({.wgt = "w", .psu = "psu"}));
    GLM m = s.glm();
    m.fit("y", {.x = c.x});
    const GLMStats& st = m.stats();
    // The stored denominator remains the design's 5 in all three cases. It is not the residual df,
    // so it cannot tell a reader whether the test exists.
    EXPECT_EQ(number_to_double(st.wald().df_den()), 5.0);
    // Colour codes are stripped so that the pattern below meets plain text.
    const std::string text = console::strip_ansi(m.to_string());
    if (c.residual_df > 0) {
      EXPECT_TRUE(std::isfinite(number_to_double(st.wald().p_value())));
      EXPECT_TRUE(std::isfinite(number_to_double(st.wald_adj().p_value())));
      EXPECT_EQ(count_code(s, "GLM_NONPOSITIVE_DF"), 0U);
      continue;
    }
    for (const FDist* f : {&st.wald(), &st.wald_adj()}) {
      EXPECT_TRUE(std::isnan(number_to_double(f->value())));
      EXPECT_TRUE(std::isnan(number_to_double(f->p_value())));
    }
    // Exactly one warning must exist, since the loop below checks the text only of warnings it
    // finds and would pass on none.
    ASSERT_EQ(count_code(s, "GLM_NONPOSITIVE_DF"), 1U);
    for (const auto& w : s.warnings()) {
      if (w.code() != "GLM_NONPOSITIVE_DF") continue;
      EXPECT_EQ(w.detail(),
                "The design has too few degrees of freedom (5.0) for 6 estimable coefficients: the model has 0.0 "
                "residual degrees of freedom, so the model Wald tests are NaN.");
    }
    // Both the adjusted F and its p-value must be drawn as a dash. The pattern allows any number
    // of spaces, so the column widths may change.
    EXPECT_TRUE(std::regex_search(text, std::regex("F-stat \\(adj\\) +- +Prob \\(F-adj\\) +- "))) << text;
  }
}

TEST(GlmFit, TheModelWaldTestCountsTheRankOfAFewPsusCovariance) {
  // Three PSUs give the covariance of four tested coefficients rank 2; its
  // other eigenvalues are rounding noise, which here lands well above
  // m * eps of the largest.
  const frame::DataFrame t({
      Series("p", Column::from_int64({0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2})),
      Series("x", Column::from_double({0.9, 2.1, 1.9, 1, 3.4, 2.5, 3.2, 0.4, 3.7, 2.2, 1.5, 0.4, 3.1, 0.1, 2.2, 0.3, 1.6,
                                       1.5, 0.8})),
      Series("x2", Column::from_double({3.5, 1.3, 3.8, 3.7, 0.8, 2.3, 0, 3.9, 2.1, 3.2, 1, 3.8, 2, 1.3, 1.9, 0.8, 1.6,
                                        3.4, 0.6})),
      Series("r", Column::from_strings({"C", "A", "B", "A", "A", "C", "B", "C", "B", "B", "B", "B", "C", "B", "C", "C",
                                        "C", "C", "C"})),
      Series("y", Column::from_double({1.39, 3.08, 2.07, 1.64, 3.4, 4.04, 4.3, 2.14, 5.46, 2.99, 2.1, 0.89, 4.96, 1.8,
                                       4.19, 0.85, 2.93, 2.62, 1.06})),
      Series("w", Column::from_double({4, 3, 4, 4, 5, 5, 5, 3, 7, 7, 6, 8, 2, 5, 4, 1, 3, 3, 8})),
  });
  Sample s(t, Design({.wgt = "w", .psu = "p"}));
  GLM m = s.glm();
  // The four tested coefficients are x, x2 and the dummies for B and C; A is the reference.
  m.fit("y", {.x = {"x", "x2", Cat("r")}});
  // The rank cannot exceed 3 PSUs - 1 = 2. If rounding noise were counted as a real eigenvalue,
  // this would read 3 or 4.
  EXPECT_EQ(number_to_double(m.stats().wald().df_num()), 2.0);
  EXPECT_EQ(number_to_double(m.stats().wald().df_den()), 2.0);
  // The adjusted test uses the rank and not the number of coefficients: 2 - 2 + 1 = 1.
  EXPECT_EQ(number_to_double(m.stats().wald_adj().df_den()), 1.0);
}

TEST(GlmFit, AliasedColumnsAreNaNAndTheWaldTestUsesTheRank) {
  frame::DataFrame t = small_table().with_column(Series("x2", Column::from_double({1.0, 2.4, 3.8, 4.8, 6.2, 1.4, 3.0, 4.4,
                                                                                    5.8, 7.2, 1.8, 3.4, 5.2, 6.6, 2.2, 4.0})));
  // A level seen only in a row whose response is missing: its dummy is all 0.
  std::vector<std::optional<double>> y(16);
  const auto base = small_table().column("y").to_doubles();
  for (std::size_t i = 0; i < 16; ++i) y[i] = base[i];
  // Row 2 is the only row with r = "z", so dropping it for its missing response leaves that level
  // with no rows.
  y[2] = std::nullopt;
  std::vector<std::string> r = {"a", "b", "z", "a", "b", "a", "b", "a", "b", "a", "b", "a", "b", "a", "b", "a"};
  t = t.with_column(Series("y", Column::from_optional_doubles(y))).with_column(Series("r", Column::from_strings(r)));
  Sample s(t, Design({.stratum = "h", .wgt = "w", .psu = "p"}));
  GLM m = s.glm();
  m.fit("y", {.x = {"x", "x2", Cat("r")}});
  // r_z keeps its place because the levels are read before rows with a missing response go. Rows
  // with an unusable weight go earlier, which is why their levels leave no column.
  EXPECT_EQ(terms(m), (std::vector<std::string>{"_intercept_", "x", "x2", "r_b", "r_z"}));
  const auto& c = m.coefs();
  // Of two collinear columns the later one gives way: x keeps its estimate and x2 becomes NaN.
  EXPECT_TRUE(std::isnan(c[2].est()));  // x2 = 2 x
  EXPECT_TRUE(std::isnan(c[2].se()));
  EXPECT_TRUE(std::isnan(c[4].est()));  // no row left with r = z
  EXPECT_FALSE(std::isnan(c[1].est()));
  // Only x and r_b can be tested, so the numerator is 2 and not the 4 slopes in the list.
  EXPECT_EQ(number_to_double(m.stats().wald().df_num()), 2.0);
  // A single warning covers both aliased columns, x2 and r_z. The count is read before the second
  // fit below, which has its own aliased r_z on the same sample.
  EXPECT_EQ(count_code(s, "GLM_ALIASED_COEFFICIENTS"), 1U);

  // The information criteria count the 3 estimable coefficients, not the 5
  // columns: the model scores as the same model without x2.
  const GLMStats& st = m.stats();
  // Row 2 is gone, so the criteria and the adjusted R-squared work with 15 rows and not 16.
  const double n = 15.0;
  ASSERT_TRUE(st.aic() && st.bic());
  EXPECT_NEAR(*st.aic(), n * std::log(st.deviance() / n) + 2.0 * 3, 1e-12);
  EXPECT_NEAR(*st.bic(), n * std::log(st.deviance() / n) + 3 * std::log(n), 1e-12);
  GLM without = s.glm();
  without.fit("y", {.x = {"x", Cat("r")}});
  EXPECT_NEAR(*st.aic(), *without.stats().aic(), 1e-9);
  EXPECT_NEAR(*st.bic(), *without.stats().bic(), 1e-9);
  // So does the adjusted R-squared: 2 estimable slopes (x and r_b), not 4.
  ASSERT_TRUE(st.r_squared() && st.r_squared_adj() && without.stats().r_squared_adj());
  // With 2 slopes the ratio is 14 / 12; counting all 4 columns would make it 14 / 10.
  EXPECT_NEAR(*st.r_squared_adj(), 1.0 - (1.0 - *st.r_squared()) * (n - 1) / (n - 2 - 1), 1e-12);
  EXPECT_NEAR(*st.r_squared_adj(), *without.stats().r_squared_adj(), 1e-9);
}

// A stratified cluster sample of 300 rows: 5 strata of 6 PSUs of 10 rows,
// covariates x and r of unit size, a Gaussian response y, a 0/1 response b,
// a count c and a positive response g, all from a fixed pseudo-random stream.
frame::DataFrame unit_size_table() {
  // The data depend on the start value and on the order of the calls to uniform(). Adding,
  // removing or moving one draw changes the values that follow.
  std::uint64_t state = 20261217;
  auto uniform = [&state] {
    // The unsigned product wraps modulo 2^64, which is well defined and is the modulus the
    // generator relies on.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // Shifting by 11 keeps the top 53 bits, as many as a double holds exactly, and the factor
    // 2^-53 scales them to at least 0 and below 1.
    return static_cast<double>(state >> 11) * 0x1.0p-53;
  };
  std::vector<std::int64_t> h, p;
  std::vector<double> w, x, r, y, b, c, g;
  for (int s = 0; s < 5; ++s) {
    for (int u = 0; u < 6; ++u) {
      // Drawn once for each PSU and shared by its 10 rows, between -0.5 and 0.5. It makes rows of
      // a PSU alike, so the clustering affects the standard errors.
      const double unit_effect = uniform() - 0.5;
      for (int k = 0; k < 10; ++k) {
        h.push_back(s + 1);
        // PSU numbers restart at 1 in each stratum, so a PSU is told apart by h and p together.
        p.push_back(u + 1);
        // Weights run from 1 to just under 7 and grow with the stratum, so weighted and unweighted
        // results differ.
        w.push_back(1.0 + 2.0 * uniform() + s);
        const double xi = 0.5 + uniform() + 0.3 * unit_effect;
        const double ri = uniform();
        x.push_back(xi);
        r.push_back(ri);
        // The sum of two draws less 1 is noise with mean 0 between -1 and 1. The compiler may take
        // the two draws in either order, and the sum is the same.
        y.push_back(1.0 + 0.6 * xi + 0.4 * ri + unit_effect + (uniform() + uniform() - 1.0));
        const double eta = -1.0 + 1.2 * xi + 0.5 * ri + unit_effect;
        // Gives 1 with the logistic probability of eta, for example one half when eta is 0.
        b.push_back(uniform() < 1.0 / (1.0 + std::exp(-eta)) ? 1.0 : 0.0);
        // Twice a uniform draw averages 1, so the counts scatter around the exponential, and the
        // floor makes them whole numbers that may be 0.
        c.push_back(std::floor(std::exp(0.3 + 0.5 * xi + 0.3 * ri) * 2.0 * uniform()));
        // The last factor lies between 0.3 and 1.7, so g stays above 0, as the gamma and inverse
        // Gaussian families require.
        g.push_back(std::exp(0.5 + 0.3 * xi + 0.2 * ri + 0.3 * unit_effect) * (0.3 + 1.4 * uniform()));
      }
    }
  }
  return frame::DataFrame({Series("h", Column::from_int64(h)), Series("p", Column::from_int64(p)),
                           Series("w", Column::from_double(w)), Series("x", Column::from_double(x)),
                           Series("r", Column::from_double(r)), Series("y", Column::from_double(y)),
                           Series("b", Column::from_double(b)), Series("c", Column::from_double(c)),
                           Series("g", Column::from_double(g))});
}

// Estimates follow a change of unit exactly, so every scale-free figure
// (t, p, F and its degrees of freedom, R-squared, the iteration count) is
// the same whatever unit a variable is measured in.
TEST(GlmFit, ScaleFreeFiguresDoNotDependOnTheUnitOfMeasure) {
  // rescaled names the one column that is multiplied by factor. It is either the covariate x or
  // the response itself, and the two change the estimates in different ways.
  struct Case {
    std::string name;
    std::string family;
    std::optional<std::string> link;
    std::string y;
    std::string rescaled;
    double factor;
  };
  const std::vector<Case> cases{
      {"gaussian, an income in dollars", "gaussian", std::nullopt, "y", "x", 1e5},
      {"binomial, x large", "binomial", std::nullopt, "b", "x", 1e9},
      {"poisson, x large", "poisson", "log", "c", "x", 1e9},
      {"gaussian, y tiny", "gaussian", std::nullopt, "y", "y", 1e-13},
      {"gaussian, x huge", "gaussian", std::nullopt, "y", "x", 1e13},
      {"gaussian, y small", "gaussian", std::nullopt, "y", "y", 1e-9},
      {"binomial, x small", "binomial", std::nullopt, "b", "x", 1e-9},
      {"poisson, x small", "poisson", "log", "c", "x", 1e-9},
      {"gamma log, y small", "gamma", "log", "g", "g", 1e-9},
      {"gamma log, y large", "gamma", "log", "g", "g", 1e9},
      // Under the log link a response in any unit has its means anywhere in
      // the range of the reals: no floor or clip of unit size may touch them.
      {"poisson log, y tiny", "poisson", "log", "c", "c", 1e-13},
      {"poisson log, means past 1e10", "poisson", "log", "c", "c", 1e10},
      {"poisson log, means past e^30", "poisson", "log", "c", "c", 1e13},
      {"gaussian log, y tiny", "gaussian", "log", "g", "g", 1e-13},
      {"gaussian log, means past 1e10", "gaussian", "log", "g", "g", 1e10},
      {"gaussian log, means past e^30", "gaussian", "log", "g", "g", 1e13},
      {"gamma log, y tiny", "gamma", "log", "g", "g", 1e-13},
      {"gamma log, means past 1e10", "gamma", "log", "g", "g", 1e10},
      {"gamma log, means past e^30", "gamma", "log", "g", "g", 1e13},
      // The step halving's slack is in the deviance's unit, the response's
      // inverted under the inverse Gaussian.
      {"inverse gaussian log, y tiny", "inversegaussian", "log", "g", "g", 1e-13},
      {"inverse gaussian log, means past e^30", "inversegaussian", "log", "g", "g", 1e13},
      // Poisson means are counts of the response's unit, under any link.
      {"poisson identity, y tiny", "poisson", "identity", "c", "c", 1e-13},
      {"poisson identity, y large", "poisson", "identity", "c", "c", 1e10},
  };
  const frame::DataFrame base = unit_size_table();
  const Design design({.stratum = "h", .wgt = "w", .psu = "p"});
  // Fits on a Sample that ends with the call. The checks read just the stored results of the
  // returned model, its stats and coefs.
  auto fit = [&](const frame::DataFrame& t, const Case& c) {
    Sample s(t, design);
    GLM m = s.glm();
    // Copied by hand because the case holds optional text while fit takes an optional of enum or
    // text. An unset link stays unset and so tests the default.
    std::optional<std::variant<LinkFunction, std::string>> link;
    if (c.link) link = *c.link;
    m.fit(c.y, {.x = {"x", "r"}, .family = c.family, .link = link});
    return m;
  };
  // Relative comparison in which two NaNs agree and a NaN never matches a number. The floor of
  // 1e-300 stops the allowance from shrinking further for values close to underflow.
  auto same = [](double a, double b, double rel) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::fabs(a - b) <= rel * std::max({std::fabs(a), std::fabs(b), 1e-300});
  };
  auto num = [](const Number& v) { return number_to_double(v); };
  constexpr double kRel = 1e-9;
  // One case per call, so that a failed assertion ends only its own case.
  auto check = [&](const Case& c) {
    // Takes the column from the unscaled table each time, so the factors of different cases do not
    // build up.
    std::vector<double> v = base.column(c.rescaled).to_doubles();
    for (double& e : v) e *= c.factor;
    const GLM a = fit(base, c);
    const GLM b = fit(base.with_column(Series(c.rescaled, Column::from_double(v))), c);
    const GLMStats& sa = a.stats();
    const GLMStats& sb = b.stats();
    // Equal counts mean that the stopping rule does not depend on the unit: a fixed absolute
    // threshold would stop sooner or later after rescaling.
    EXPECT_EQ(sa.iterations(), sb.iterations());
    for (const auto& [fa, fb] : {std::pair{&sa.wald(), &sb.wald()}, std::pair{&sa.wald_adj(), &sb.wald_adj()}}) {
      // Two slopes are tested, x and r. A rank or alias check that depended on the unit could lose
      // one of them for a factor such as 1e-13.
      EXPECT_EQ(num(fa->df_num()), 2.0);
      EXPECT_EQ(num(fa->df_num()), num(fb->df_num()));
      EXPECT_EQ(num(fa->df_den()), num(fb->df_den()));
      EXPECT_PRED3(same, num(fa->value()), num(fb->value()), kRel);
      EXPECT_PRED3(same, num(fa->p_value()), num(fb->p_value()), kRel);
    }
    ASSERT_TRUE(sa.r_squared());
    // Asserted so that neither optional is dereferenced when empty. A failure leaves this lambda
    // only, and the next case still runs.
    ASSERT_EQ(sb.r_squared().has_value(), sa.r_squared().has_value());
    EXPECT_PRED3(same, *sa.r_squared(), *sb.r_squared(), kRel);
    ASSERT_EQ(sb.r_squared_adj().has_value(), sa.r_squared_adj().has_value());
    EXPECT_PRED3(same, *sa.r_squared_adj(), *sb.r_squared_adj(), kRel);
    ASSERT_EQ(a.coefs().size(), 3U);
    ASSERT_EQ(b.coefs().size(), 3U);
    // True when the response was rescaled, false when x was. It selects the rule that converts the
    // estimates below.
    const bool response = c.rescaled == c.y;
    for (std::size_t j = 0; j < 3; ++j) {
      const GLMCoef& ka = a.coefs()[j];
      const GLMCoef& kb = b.coefs()[j];
      SCOPED_TRACE(ka.term());
      // Under the log link a new unit of the response moves the intercept
      // by its logarithm, so only the intercept's test changes.
      if (!(response && c.link == "log" && ka.term() == "_intercept_")) {
        EXPECT_PRED3(same, num(ka.wald()->value()), num(kb.wald()->value()), kRel);
        EXPECT_PRED3(same, num(ka.wald()->p_value()), num(kb.wald()->p_value()), kRel);
        EXPECT_PRED3(same, num(ka.wald_adj()->p_value()), num(kb.wald_adj()->p_value()), kRel);
      }
      // The estimate in the new unit.
      double est = ka.est();
      double se = ka.se();
      // A covariate in larger numbers needs a smaller slope: with a factor of 1e5, a slope of 0.6
      // becomes 6e-6. The intercept and r stay as they were.
      if (!response && ka.term() == c.rescaled) {
        est /= c.factor;
        se /= c.factor;
      } else if (response && c.link == "log") {
        // The log link turns the factor into an added constant: for 1e13 the intercept rises by
        // about 29.9. The slopes and all standard errors stay the same.
        if (ka.term() == "_intercept_") est += std::log(c.factor);
      } else if (response) {
        // What remains is the identity link, where the estimates and standard errors are in the
        // response's unit and follow the factor.
        est *= c.factor;
        se *= c.factor;
      }
      EXPECT_PRED3(same, kb.est(), est, kRel);
      EXPECT_PRED3(same, kb.se(), se, kRel);
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An exception from one fit is reported under that case's name, and the loop moves on to the
    // next case.
    try {
      check(c);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

TEST(GlmFit, TermCodingNamesLevelsAndReferences) {
  frame::DataFrame t = small_table()
                           .with_column(Series("real", Column::from_double({1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2})))
                           .with_column(Series("flag", Column::from_bool({0, 1, 0, 1, 1, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1, 0})))
                           .with_column(Series("one", Column::from_strings(std::vector<std::string>(16, "k"))))
                           .with_column(Series("sex", Column::from_strings({"F", "M", "F", "M", "F", "M", "F", "M", "M", "F",
                                                                            "M", "F", "M", "F", "M", "F"})));
  Sample s(t, Design({.stratum = "h", .wgt = "w", .psu = "p"}));
  struct Case {
    std::string name;
    std::vector<Feature> x;
    std::vector<std::string> columns;
  };
  // Each category leaves out its reference, the first level unless one is named, so three levels
  // give two columns. A cross multiplies what is left: one sex dummy by two region dummies gives
  // two columns. A side with one level leaves nothing, so its cross vanishes.
  const std::vector<Case> cases = {
      {"text levels sort by character code", {Cat("region")}, {"region_South", "region_east"}},
      {"integer reference", {Cat("grade", Category(std::int64_t{3}))}, {"grade_1", "grade_2"}},
      {"a real reference equals an integer level", {Cat("grade", Category(2.0))}, {"grade_1", "grade_3"}},
      {"real levels keep their point", {Cat("real")}, {"real_2.0"}},
      {"flags", {Cat("flag")}, {"flag_True"}},
      {"one level is dropped", {Cat("one"), "x"}, {"x"}},
      {"cross of columns", {Cross("x", "grade")}, {"x:grade"}},
      {"cross of categories, left-major", {Cross(Cat("sex"), Cat("region"))}, {"sex_M:region_South", "sex_M:region_east"}},
      {"nested cross", {Cross(Cross("x", "grade"), "c")}, {"x:grade:c"}},
      {"cross with a dropped side", {Cross(Cat("one"), "x"), "grade"}, {"grade"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GLM m = s.glm();
    // Without the intercept the list holds just the coded columns. The reference level is still
    // left out, so dropping the intercept does not bring back a dummy.
    m.fit("y", {.x = c.x, .intercept = false});
    EXPECT_EQ(terms(m), c.columns);
  }
  // A cross holds the product: one regressor through the origin has the
  // coefficient sum w z y / sum w z^2 with z = x * grade.
  GLM m = s.glm();
  m.fit("y", {.x = {Cross("x", "grade")}, .intercept = false});
  const auto X = t.column("x").to_doubles();
  const auto G = t.column("grade").to_doubles();
  const auto Y = t.column("y").to_doubles();
  const auto W = t.column("w").to_doubles();
  double num = 0, den = 0;
  for (std::size_t i = 0; i < X.size(); ++i) {
    // z is the same product the cross column should hold, with grade used as a number because it
    // is named directly and not through Cat.
    const double z = X[i] * G[i];
    num += W[i] * z * Y[i];
    den += W[i] * z * z;
  }
  EXPECT_NEAR(m.coefs()[0].est(), num / den, 1e-12);

  // RE is refused both as a term of its own and inside a cross, and both give the same message.
  for (const Feature& bad : {Feature(RE("h")), Feature(Cross("x", RE("h")))}) {
    try {
      s.glm().fit("y", {.x = {bad}});
      FAIL();
    } catch (const TypeError& e) {
      EXPECT_STREQ(e.what(), "Unknown feature type: RE");
    }
  }
}

// A reference level the column does not hold was once replaced by the
// first level with only a log line; now the fit is refused, naming the level,
// the column and the levels it holds, and nothing changes.
TEST(GlmFit, AReferenceLevelTheColumnDoesNotHoldIsRefused) {
  frame::DataFrame t = small_table().with_column(Series("one", Column::from_strings(std::vector<std::string>(16, "k"))));
  Sample s(t, Design({.stratum = "h", .wgt = "w", .psu = "p"}));
  GLM m = s.glm();
  m.fit("y", {.x = {"x"}});
  // Holding the pointer lets the checks below compare identity, not just content. It also keeps
  // the old fit alive, so a new one cannot reuse its address.
  const std::shared_ptr<const GLMFit> before = m.fitted();
  const std::size_t hash = s.hash();
  const std::size_t n_warnings = s.warnings().size();
  struct Case {
    std::string name;
    Feature term;
    std::string message;
  };
  // Text levels are listed in quotes and integers without. The requested level is quoted in both
  // cases, so '3' against [1, 2, 3] shows a mismatch of type. The last case would lose its column
  // for having one level, yet its reference is still checked.
  const std::vector<Case> cases{
      {"text level", Cat("region", Category(std::string("zzz"))),
       "GLM.fit: Reference level 'zzz' not found in 'region'. Levels: ['North', 'South', 'east']."},
      {"integer level", Cat("grade", Category(std::int64_t{4})),
       "GLM.fit: Reference level '4' not found in 'grade'. Levels: [1, 2, 3]."},
      {"a text never equals a number", Cat("grade", Category(std::string("3"))),
       "GLM.fit: Reference level '3' not found in 'grade'. Levels: [1, 2, 3]."},
      {"inside a cross", Cross("x", Cat("region", Category(std::string("west")))),
       "GLM.fit: Reference level 'west' not found in 'region'. Levels: ['North', 'South', 'east']."},
      {"a column of one level", Cat("one", Category(std::string("zzz"))),
       "GLM.fit: Reference level 'zzz' not found in 'one'. Levels: ['k']."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // The valid term x comes first, so the refusal must also undo nothing: no partial fit may
      // replace the stored one.
      m.fit("y", {.x = {"x", c.term}});
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), c.message.c_str());
    }
    EXPECT_EQ(m.fitted(), before);
    // The sample's hash and its number of warnings must be the same after the refused fit as
    // before it.
    EXPECT_EQ(s.hash(), hash);
    EXPECT_EQ(s.warnings().size(), n_warnings);
  }
  // A reference the column holds, also as the real 2.0 for the integer 2.
  m.fit("y", {.x = {Cat("grade", Category(2.0))}});
  // grade_2 is absent, which shows that 2.0 was matched to the integer level and taken as the
  // reference.
  EXPECT_EQ(terms(m), (std::vector<std::string>{"_intercept_", "grade_1", "grade_3"}));
}

TEST(GlmFit, ADummyIsMissingWhereItsColumnIsAndTheRowGoes) {
  frame::DataFrame t = small_table();
  std::vector<std::optional<std::string>> r(16, std::string("u"));
  // Even rows hold "v" and odd rows "u", so row 5, set to null next, is a "u" row and both levels
  // remain.
  for (std::size_t i = 0; i < 16; i += 2) r[i] = std::string("v");
  r[5] = std::nullopt;
  t = t.with_column(Series("r", Column::from_optional_strings(r)));
  Sample s(t, Design({.stratum = "h", .wgt = "w", .psu = "p"}));
  GLM m = s.glm();
  m.fit("y", {.x = {Cat("r")}});
  EXPECT_EQ(m.stats().n(), 15);
  // u sorts first and is the reference. The null is not a level of its own, so there is no third
  // column.
  EXPECT_EQ(terms(m), (std::vector<std::string>{"_intercept_", "r_v"}));

  // A Cat dropped for having one level still removes the rows where it is missing.
  std::vector<std::optional<std::string>> one(16, std::string("k"));
  one[7] = std::nullopt;
  Sample s1(t.with_column(Series("one", Column::from_optional_strings(one))),
            Design({.stratum = "h", .wgt = "w", .psu = "p"}));
  GLM m1 = s1.glm();
  m1.fit("y", {.x = {Cat("one"), "x"}});
  // The row lost here is row 7, where "one" is null. Row 5 stays, since r is not in this model.
  EXPECT_EQ(m1.stats().n(), 15);
  EXPECT_EQ(terms(m1), (std::vector<std::string>{"_intercept_", "x"}));
}

TEST(GlmFit, AFailedRefitKeepsTheEarlierFit) {
  Sample s = small_sample();
  GLM m = s.glm();
  m.fit("y", {.x = {"x"}});
  const auto first = m.fitted();
  // Two kinds of refusal are tried, one from the data and one from an option. Both must leave the
  // same stored object, which the pointer comparison checks.
  EXPECT_THROW(m.fit("y", {.x = {"x"}, .family = DistFamily::BINOMIAL}), ModelError);
  EXPECT_EQ(m.fitted(), first);
  EXPECT_THROW(m.fit("y", {.x = {"x"}, .max_iter = 0}), ValueError);
  EXPECT_EQ(m.fitted(), first);
  m.fit("y", {.x = {"x", Cat("region")}});
  // A successful refit does replace the stored result: the intercept, x and two region dummies.
  EXPECT_EQ(m.coefs().size(), 4U);
  // A fresh accessor is unfitted.
  EXPECT_FALSE(s.glm().fitted());
}

TEST(GlmFit, TheCorrectionFollowsOneRuleOnEveryRoad) {
  // A null PSU sends the fit down the road that groups design values itself;
  // the same rows with the null written as a PSU of its own (99) take the
  // sample's design index. Both roads must agree, with or without replacement,
  // and a with-replacement design is never corrected.
  auto with_psu = [](std::optional<std::int64_t> fifth) {
    // The argument fills row 5 only. Null and 99 both set that row apart from the other PSUs, so
    // the two tables describe the same grouping.
    std::vector<std::optional<std::int64_t>> p{1, 1, 2, 2, 3, fifth, 4, 4, 1, 1, 2, 2, 3, 3, 4, 4};
    return small_table()
        .with_column(Series("p", Column::from_optional_int64(p)))
        .with_column(Series("N", Column::from_int64(std::vector<std::int64_t>(16, 20))));
  };
  // Returns the standard error of x, at index 1 after the intercept. The tight tolerance keeps the
  // stopping point of the iteration from hiding a difference between the two roads.
  auto se_of = [](const frame::DataFrame& df, DesignFields design) {
    Sample s(df, Design(design));
    GLM m = s.glm();
    m.fit("y", {.x = {"x"}, .tol = 1e-12});
    return m.coefs().at(1).se();
  };
  for (const bool wr : {false, true}) {
    SCOPED_TRACE(wr ? "with replacement" : "without replacement");
    const DesignFields design{.stratum = "h", .wgt = "w", .psu = "p", .pop_size = "N", .wr = wr};
    const double grouped = se_of(with_psu(std::nullopt), design);
    const double indexed = se_of(with_psu(99), design);
    // The allowance is scaled by the standard error, so it is a relative one.
    EXPECT_NEAR(grouped, indexed, 1e-12 * indexed);
    if (wr) {
      DesignFields uncorrected = design;
      // Removes the population size from a copy of the design. With replacement this must not
      // change the standard error, which shows that the size was ignored.
      uncorrected.pop_size = std::nullopt;
      EXPECT_NEAR(grouped, se_of(with_psu(std::nullopt), uncorrected), 1e-12 * indexed);
    }
  }
}

TEST(GlmAccessor, NotFittedGuards) {
  Sample s = small_sample();
  // Const, so the guards are tested on the const accessors, and no call here can fit the model by
  // accident.
  const GLM m = s.glm();
  // Each guard names the call that was made (they once all said 'predict').
  struct Case {
    std::string method;
    std::function<void()> call;
    std::string where;
  };
  // The first four report the shared location "GLM.stats/coefs", yet the detail must still name
  // the method that was called. predict has its own location, with or without new data.
  const std::vector<Case> cases{
      {"stats", [&] { (void)m.stats(); }, "GLM.stats/coefs"},
      {"coefs", [&] { (void)m.coefs(); }, "GLM.stats/coefs"},
      {"to_dict", [&] { (void)m.to_dict(); }, "GLM.stats/coefs"},
      {"to_frame", [&] { (void)m.to_frame(); }, "GLM.stats/coefs"},
      {"predict", [&] { (void)m.predict(); }, "GLM.predict"},
      {"predict", [&] { (void)m.predict(small_table()); }, "GLM.predict"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    try {
      c.call();
      ADD_FAILURE() << "no error";
    } catch (const ModelError& e) {
      EXPECT_EQ(e.code(), "MODEL_NOT_FITTED");
      EXPECT_EQ(e.title(), "Model not fitted");
      EXPECT_EQ(e.where(), c.where);
      EXPECT_EQ(e.detail(), "Cannot call '" + c.method + "' because the model has not been fitted yet.");
      EXPECT_EQ(e.hint(), "Call .fit() on the estimator first.");
    }
  }
  // Text output is exempt from the guard: an unfitted model can be printed without an error.
  EXPECT_EQ(m.repr(), "<GLM: Unfitted>");
  EXPECT_EQ(m.to_string(), "<GLM: Unfitted>");

  GLM f = s.glm();
  f.fit("y", {.x = {"x"}});
  const GLMPred pred = f.predict();
  // The prediction holds the same fit object as the model, not a copy. Without new data its
  // new_data() is empty.
  EXPECT_EQ(pred.fit(), f.fitted());
  EXPECT_FALSE(pred.new_data());
}

TEST(GlmAccessor, PrintWidthSetters) {
  Sample s = small_sample();
  GLM m = s.glm();
  struct Case {
    Value width;
    std::optional<int> stored;
    std::string error;
  };
  // 21 is the smallest width accepted. 100.9 loses its fraction and text holding a number is
  // converted. The flag true is refused as too small, not as a wrong type, because it counts as a
  // number.
  const std::vector<Case> cases = {
      {Value(21), 21, ""},
      {Value(100.9), 100, ""},
      {Value("120"), 120, ""},
      {Value(20), std::nullopt, "print width must be > 20 characters."},
      {Value(true), std::nullopt, "print width must be > 20 characters."},
      {Value("abc"), std::nullopt, "print width must be int or None; got 'abc'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width.repr());
    // Clears the width first, so a value left by an earlier case cannot satisfy or upset the
    // checks of this one.
    m.set_print_width(std::nullopt);
    if (c.error.empty()) {
      // Compares addresses: the setter returns the model itself, so calls can be chained.
      EXPECT_EQ(&m.set_print_width(c.width), &m);
      EXPECT_EQ(m.print_width(), c.stored);
    } else {
      try {
        m.set_print_width(c.width);
        FAIL();
      } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), c.error);
      }
      // A refused width is not stored, so the cleared state remains.
      EXPECT_FALSE(m.print_width());
    }
  }
  // The setter for the class is given just values it refuses. An accepted one would change a
  // default shared by other models.
  EXPECT_THROW(GLM::set_default_print_width(Value(20)), ValueError);
  try {
    GLM::set_default_print_width(Value("abc"));
    FAIL();
  } catch (const TypeError& e) {
    EXPECT_STREQ(e.what(), "class print width must be int or None; got 'abc'");
  }
}

TEST(GlmRecords, MappingsAndCoefficientTable) {
  Sample s = small_sample();
  GLM m = s.glm();
  m.fit("y", {.x = {"x"}});
  // ordered_json keeps keys in the order they were added, so the loops below check the order of
  // the mapping too; the plain json type would sort them.
  const nlohmann::ordered_json d = m.to_dict();
  std::vector<std::string> keys;
  for (const auto& [k, v] : d.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"y", "family", "link", "stats", "coefs"}));
  EXPECT_TRUE(d["stats"]["wald"].is_object());
  ASSERT_EQ(d["coefs"].size(), 2U);
  keys.clear();
  for (const auto& [k, v] : d["coefs"][0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"term", "est", "se", "lci", "uci", "wald", "wald_adj"}));

  const frame::DataFrame f = m.to_frame();
  // The table has longer names than the mapping, such as estimate for est, and spreads each test
  // over separate statistic, p-value and df columns.
  EXPECT_EQ(f.columns(), (std::vector<std::string>{"term", "estimate", "std_err", "conf_low", "conf_high", "statistic",
                                                   "p_value", "df", "adj_statistic", "adj_p_value", "adj_df"}));
  EXPECT_EQ(f.height(), 2U);

  // Rows built by hand: an unset test gives missing cells; no adjusted test, no adj_ columns.
  const GLMFit hand(GLMFit::Init{.y = "y",
                                 .family = "Gaussian",
                                 .link = "identity",
                                 .stats = GLMStats({.n = 3}),
                                 .coefs = {GLMCoef({.term = "a", .est = 1, .se = 0.5, .lci = 0, .uci = 2,
                                                    .wald = TDist(2.0, 2.0, 0.1)}),
                                           GLMCoef({.term = "b", .est = 2, .se = 0.5, .lci = 1, .uci = 3})}});
  const frame::DataFrame h = hand.to_frame();
  EXPECT_EQ(h.columns(), (std::vector<std::string>{"term", "estimate", "std_err", "conf_low", "conf_high", "statistic",
                                                   "p_value", "df"}));
  // Row 1 is coefficient "b", which has no test. Its cell is null, while the column exists because
  // "a" has one.
  EXPECT_TRUE(h.column("statistic").value(1).is_null());
  const nlohmann::ordered_json hs = GLMStats({.n = 3}).to_dict();
  // Unset figures stay in the mapping as null, so a reader finds the same keys whatever the model
  // provides.
  EXPECT_TRUE(hs["aic"].is_null());
  EXPECT_TRUE(hs["iterations"].is_null());
  const GLMFit empty(GLMFit::Init{.y = "y", .family = "Gaussian", .link = "identity"});
  // Without coefficients the table has no columns at all, not the usual headers over zero rows.
  EXPECT_EQ(empty.to_frame().width(), 0U);
  EXPECT_TRUE(empty.to_dict()["coefs"].empty());
}

}  // namespace
}  // namespace oru
