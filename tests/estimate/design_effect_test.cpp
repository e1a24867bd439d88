#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/estimation/design_effect.hpp"
#include "support/numbers.hpp"

namespace {

namespace est = oru::engine::estimation;
using est::Labels;
using oru::Category;
using oru::DomainScalarMap;
using oru::PopParam;
using Reals = std::vector<double>;

using oru_test::kNaN;

Labels labels(const std::vector<Category>& values) { return Labels::from(std::span<const Category>(values)); }

/// Expected values keyed by label; NaN expects NaN.
void expect_map(const DomainScalarMap& got, const std::vector<std::pair<Category, double>>& expected,
                const std::string& what) {
  ASSERT_EQ(got.size(), expected.size()) << what;
  for (const auto& [k, v] : expected) {
    const double* g = got.find(k);
    ASSERT_NE(g, nullptr) << what << ": no entry " << k.repr();
    if (std::isnan(v)) {
      EXPECT_TRUE(std::isnan(*g)) << what << " " << k.repr() << ": " << *g;
    } else {
      EXPECT_NEAR(*g, v, 1e-12) << what << " " << k.repr();
    }
  }
}

void expect_value(double got, double expected, const std::string& what) {
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(got)) << what << ": " << got;
  } else {
    EXPECT_NEAR(got, expected, 1e-12) << what;
  }
}

// ---------------------------------------------------------------------------
// Comparator variance

TEST(WeightedS2Test, KishVariancePerGroup) {
  // Group 0: y 1, 3, 100 with weights 1, 1, 0: the zero weight still counts in
  // n (correction 3/2): W = 2, mu = 2, SS = 2, s2 = 2 / 2 x 3/2 = 1.5.
  // Group 1: one record: 0. Group 2: no records: 0.
  const Reals y{1, 3, 100, 7};
  const Reals w{1, 1, 0, 5};
  const std::vector<std::uint32_t> g{0, 0, 0, 1};
  const oru::FloatArray s2 = est::_weighted_s2_vectorized(y, w, g, 3);
  ASSERT_EQ(s2.size(), 3U);
  EXPECT_DOUBLE_EQ(s2[0], 1.5);
  EXPECT_EQ(s2[1], 0.0);
  EXPECT_EQ(s2[2], 0.0);

  EXPECT_THROW((void)est::_weighted_s2_vectorized(y, Reals{1, 1}, g, 3), oru::ValueError);
  EXPECT_THROW((void)est::_weighted_s2_vectorized(y, w, g, 1), oru::ValueError);
}

struct SrsCase {
  const char* name;
  PopParam param;
  Reals y;
  std::optional<Reals> x;
  std::optional<Reals> wgt;
  double expected;
};

TEST(SrsVarianceWorTest, WholeSampleComparators) {
  // Ratio: R = 15 / 6 = 2.5, residuals -0.5, -1, 1.5, s2e = 3.5 / 3 x 3/2 =
  // 1.75, xbar = 2, so 1.75 / (3 x 4).
  const SrsCase cases[] = {
      {"mean_1_3", PopParam::MEAN, {1, 3}, std::nullopt, std::nullopt, 1.0},
      {"prop_indicator", PopParam::PROP, {1, 0, 0, 1}, std::nullopt, std::nullopt, (4.0 / 3.0 * 0.25) / 4.0},
      {"total_1_3", PopParam::TOTAL, {1, 3}, std::nullopt, std::nullopt, 4.0},
      {"total_weighted", PopParam::TOTAL, {1, 3}, std::nullopt, Reals{2, 2}, 16.0 / 2.0 * 2.0},
      {"equal_values", PopParam::MEAN, {5, 5}, std::nullopt, std::nullopt, 0.0},
      {"one_record", PopParam::TOTAL, {5}, std::nullopt, Reals{3}, 0.0},
      {"ratio", PopParam::RATIO, {2, 4, 9}, Reals{1, 2, 3}, std::nullopt, 1.75 / 12.0},
      {"ratio_one_record", PopParam::RATIO, {2}, Reals{1}, std::nullopt, 0.0},
      {"ratio_one_record_x_zero", PopParam::RATIO, {2}, Reals{0}, std::nullopt, kNaN},
      {"ratio_zero_weight", PopParam::RATIO, {2}, Reals{1}, Reals{0}, kNaN},
      {"empty_mean", PopParam::MEAN, {}, std::nullopt, std::nullopt, 0.0},
      {"empty_total", PopParam::TOTAL, {}, std::nullopt, std::nullopt, 0.0},
      {"empty_ratio", PopParam::RATIO, {}, Reals{}, std::nullopt, kNaN},
      {"nan_in_y", PopParam::MEAN, {1, kNaN}, std::nullopt, std::nullopt, kNaN},
      {"nan_single_record", PopParam::MEAN, {kNaN}, std::nullopt, std::nullopt, 0.0},
  };
  for (const auto& c : cases) {
    est::SrsVarianceWorArgs args{.param = c.param, .y = c.y};
    if (c.x) args.x = *c.x;
    if (c.wgt) args.wgt = *c.wgt;
    expect_value(est::_srs_variance_wor(args), c.expected, c.name);
  }
}

TEST(SrsVarianceWorTest, PerDomain) {
  // a: y 1, 3 with weights 2: W = 4, s2 = 2.  b: y 2, 4, 6, unit weights:
  // W = 3, s2 = 4.  c: one record.  d: y 1, NaN.
  const Reals y{1, 3, 2, 4, 6, 8, 1, kNaN};
  const Reals w{2, 2, 1, 1, 1, 1, 1, 1};
  const Labels by = labels({"a", "a", "b", "b", "b", "c", "d", "d"});
  expect_map(est::_srs_variance_wor({.param = PopParam::MEAN, .y = y, .wgt = w}, by),
             {{"a", 1.0}, {"b", 4.0 / 3.0}, {"c", 0.0}, {"d", kNaN}}, "mean");
  expect_map(est::_srs_variance_wor({.param = PopParam::TOTAL, .y = y, .wgt = w}, by),
             {{"a", 16.0}, {"b", 12.0}, {"c", 0.0}, {"d", kNaN}}, "total");
  const DomainScalarMap keys = est::_srs_variance_wor({.param = PopParam::MEAN, .y = y, .wgt = w}, by);
  EXPECT_EQ(keys.keys(), (std::vector<Category>{"a", "b", "c", "d"}));

  // One label: the whole-sample value under that key.
  const Reals y1{1, 3, 8};
  const DomainScalarMap one = est::_srs_variance_wor({.param = PopParam::MEAN, .y = y1}, labels({7, 7, 7}));
  expect_map(one, {{7, est::_srs_variance_wor({.param = PopParam::MEAN, .y = y1})}}, "one label");

  // Ratio by domain: a domain whose weighted mean of x is 0 gets NaN.
  const Reals ry{2, 4, 9, 1, 2};
  const Reals rx{1, 2, 3, 0, 0};
  expect_map(est::_srs_variance_wor({.param = PopParam::RATIO, .y = ry, .x = rx}, labels({1, 1, 1, 2, 2})),
             {{1, 1.75 / 12.0}, {2, kNaN}}, "ratio");

  EXPECT_TRUE(est::_srs_variance_wor({.param = PopParam::MEAN, .y = Reals{}}, Labels()).empty());
}

TEST(SrsVarianceWorTest, RefusesWhatItCannotCompute) {
  const Reals y{1, 2, 3};
  const Labels by = labels({1, 1, 2});
  auto message = [](auto&& call) -> std::string {
    try {
      call();
    } catch (const oru::ValueError& e) {
      return e.what();
    }
    return "no error";
  };
  EXPECT_EQ(message([&] { (void)est::_srs_variance_wor({.param = PopParam::MEDIAN, .y = y}); }),
            "Unsupported PopParam: Median");
  EXPECT_EQ(message([&] { (void)est::_srs_variance_wor({.param = PopParam::MEDIAN, .y = y}, by); }),
            "Unsupported PopParam: Median");
  EXPECT_EQ(message([&] { (void)est::_srs_variance_wor({.param = PopParam::RATIO, .y = y}); }),
            "x must be provided for RATIO");
  EXPECT_THROW((void)est::_srs_variance_wor({.param = PopParam::MEAN, .y = y, .wgt = Reals{1, 1}}), oru::ValueError);
  EXPECT_THROW((void)est::_srs_variance_wor({.param = PopParam::RATIO, .y = y, .x = Reals{1}}), oru::ValueError);
  EXPECT_THROW((void)est::_srs_variance_wor({.param = PopParam::MEAN, .y = y}, labels({1, 2})), oru::ValueError);
}

// ---------------------------------------------------------------------------
// Weighting

TEST(DeffWTest, KishWeightingEffect) {
  struct Case {
    const char* name;
    Reals w;
    double expected;
  };
  const Case cases[] = {
      {"equal", {3, 3, 3}, 1.0},
      {"one_one_two_four", {1, 1, 2, 4}, 1.375},
      {"empty", {}, kNaN},
      {"all_zero", {0, 0}, kNaN},
      {"single", {7}, 1.0},
      {"nan_weight", {1, kNaN}, kNaN},
  };
  for (const auto& c : cases) expect_value(est::_deff_w(c.w), c.expected, c.name);

  // Each domain has equal weights (1.0 each) while the whole sample does not:
  // 4 x 20 / 64. A one-record domain gives 1, an all-zero domain NaN.
  const Reals w{1, 1, 3, 3, 9, 0, 0};
  const Labels by = labels({"a", "a", "b", "b", "c", "d", "d"});
  expect_map(est::_deff_w(w, by), {{"a", 1.0}, {"b", 1.0}, {"c", 1.0}, {"d", kNaN}}, "by");
  expect_value(est::_deff_w(Reals{1, 1, 3, 3}), 1.25, "overall");
  EXPECT_TRUE(est::_deff_w(Reals{}, Labels()).empty());
  EXPECT_THROW((void)est::_deff_w(Reals{1, 2}, labels({1})), oru::ValueError);
}

// ---------------------------------------------------------------------------
// Stratification

struct DeffSCase {
  const char* name;
  Reals y;
  Reals w;
  std::vector<Category> stratum;
  double expected;
};

TEST(DeffSTest, WholeSample) {
  // Singleton: A (0, 2) and B (10) with unit weights: W = 2/3, 1/3; mu_bar 4;
  // B has no variance: sigma2 = 2/3 x 2 + (2/3 x 9 + 1/3 x 36) = 58/3 and the
  // sum keeps A's term only: (4/9)(3/2)(2 / (58/3)).
  const DeffSCase cases[] = {
      {"one_stratum", {1, 2, 4}, {1, 2, 3}, {"A", "A", "A"}, 1.0},
      {"two_strata_unit_weights", {0, 2, 4, 6}, {1, 1, 1, 1}, {"A", "A", "B", "B"}, 1.0 / 3.0},
      {"unequal_allocation",
       {1, 2, 3, 10, 14},
       {2, 2, 2, 3, 3},
       {"A", "A", "A", "B", "B"},
       0.25 * (5.0 / 3.0) * (1.0 / 29.5) + 0.25 * (5.0 / 2.0) * (8.0 / 29.5)},
      {"singleton_stratum_left_out", {0, 2, 10}, {1, 1, 1}, {"A", "A", "B"}, (4.0 / 9.0) * 1.5 * (6.0 / 58.0)},
      {"only_singletons", {1, 2}, {1, 1}, {"A", "B"}, kNaN},
      {"constant_y", {5, 5, 5, 5}, {1, 2, 1, 2}, {1, 1, 2, 2}, kNaN},
      {"zero_weights", {1, 2, 3, 4}, {0, 0, 0, 0}, {1, 1, 2, 2}, kNaN},
      {"nan_in_y", {1, kNaN, 3, 4}, {1, 1, 1, 1}, {1, 1, 2, 2}, kNaN},
      {"empty", {}, {}, {}, kNaN},
  };
  for (const auto& c : cases) expect_value(est::_deff_s(c.y, c.w, labels(c.stratum)), c.expected, c.name);
  EXPECT_NEAR(est::_deff_s(Reals{1, 2, 3, 10, 14}, Reals{2, 2, 2, 3, 3}, labels({"A", "A", "A", "B", "B"})),
              0.183616, 5e-7);
}

TEST(DeffSTest, PerDomainUsesEachDomainsOwnTotals) {
  // Domain 1 holds the two-strata example, domain 2 the unequal allocation
  // (both with strata A and B), domain 3 weights of zero.
  const Reals y{0, 2, 4, 6, 1, 2, 3, 10, 14, 1, 2};
  const Reals w{1, 1, 1, 1, 2, 2, 2, 3, 3, 0, 0};
  const Labels stratum = labels({"A", "A", "B", "B", "A", "A", "A", "B", "B", "A", "A"});
  const Labels by = labels({1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3});
  const double d2 = 0.25 * (5.0 / 3.0) * (1.0 / 29.5) + 0.25 * (5.0 / 2.0) * (8.0 / 29.5);
  expect_map(est::_deff_s(y, w, stratum, by), {{1, 1.0 / 3.0}, {2, d2}, {3, kNaN}}, "by");

  // A stratum absent from a domain plays no part there.
  const Reals y2{1, 2, 4, 6, 3, 5};
  const Labels s2 = labels({"A", "A", "B", "B", "A", "A"});
  const Labels b2 = labels({"x", "x", "x", "x", "y", "y"});
  expect_map(est::_deff_s(y2, Reals(6, 1.0), s2, b2), {{"x", est::_deff_s(Reals{1, 2, 4, 6}, Reals(4, 1.0),
                                                                           labels({"A", "A", "B", "B"}))},
                                                       {"y", 1.0}},
             "absent stratum");
  EXPECT_TRUE(est::_deff_s(Reals{}, Reals{}, Labels(), Labels()).empty());
  EXPECT_THROW((void)est::_deff_s(Reals{1, 2}, Reals{1, 1}, labels({1})), oru::ValueError);
  EXPECT_THROW((void)est::_deff_s(Reals{1, 2}, Reals{1, 1}, labels({1, 1}), labels({1})), oru::ValueError);
}

// ---------------------------------------------------------------------------
// Clustering

TEST(NStarTest, EffectiveClusterSize) {
  struct Case {
    const char* name;
    Reals w;
    std::vector<Category> psu;
    double expected;
  };
  const Case cases[] = {
      {"sizes_2_and_4", {1, 1, 1, 1, 1, 1}, {"a", "a", "b", "b", "b", "b"}, 20.0 / 6.0},
      {"weighted_two_clusters", {1, 1, 2, 4}, {"A", "A", "B", "B"}, 40.0 / 22.0},
      {"one_cluster", {1, 1, 2, 4}, {"A", "A", "A", "A"}, 64.0 / 22.0},
      {"own_clusters", {1, 1, 2, 4}, {1, 2, 3, 4}, 1.0},
  };
  for (const auto& c : cases) {
    const Labels psu = labels(c.psu);
    expect_value(est::_n_star(c.w, psu), c.expected, c.name);
  }
  EXPECT_EQ(est::_n_star(Reals{1, 2}, std::nullopt), 1.0);
  EXPECT_THROW((void)est::_n_star(Reals{}, Labels()), oru::ZeroDivisionError);
  EXPECT_THROW((void)est::_n_star(Reals{0, 0}, labels({1, 1})), oru::ZeroDivisionError);
  EXPECT_THROW((void)est::_n_star(Reals{1, 1}, labels({1})), oru::ValueError);
}

TEST(NStarTest, PerDomain) {
  // Cluster "c" spans both domains and counts in each with its own records.
  const Reals w{1, 1, 2, 4, 1, 0, 0};
  const Labels psu = labels({"c", "c", "c", "d", "c", "e", "e"});
  const Labels by = labels({1, 1, 2, 2, 2, 3, 3});
  // Domain 1: one cluster of two unit weights: 4 / 2. Domain 2: c holds 2 and
  // 1, d holds 4: (9 + 16) / (4 + 1 + 16). Domain 3: zero weights: NaN.
  expect_map(est::_n_star(w, psu, by), {{1, 2.0}, {2, 25.0 / 21.0}, {3, kNaN}}, "by");
  // Without clusters every domain gets 1, so the result can feed _rho and _deff_c.
  expect_map(est::_n_star(w, std::nullopt, by), {{1, 1.0}, {2, 1.0}, {3, 1.0}}, "no psu");
  EXPECT_TRUE(est::_n_star(Reals{}, Labels(), Labels()).empty());
}

TEST(RhoDeffCTest, ScalarRules) {
  struct Case {
    const char* name;
    double dt, dw, m;
    double rho;
  };
  const Case cases[] = {
      {"model", 2.0, 1.25, 4.0, 0.2},
      {"n_star_one", 2.0, 1.25, 1.0, 0.0},
      {"n_star_below_one", 2.0, 1.25, 0.5, 0.0},
      {"deff_w_zero", 2.0, 0.0, 4.0, 0.0},
      {"deff_t_zero", 0.0, 1.0, 3.0, -0.5},
      {"nan_n_star", 2.0, 1.0, kNaN, kNaN},
      {"nan_deff_t", kNaN, 1.0, 3.0, kNaN},
  };
  for (const auto& c : cases) expect_value(est::_rho(c.dt, c.dw, c.m), c.rho, c.name);

  expect_value(est::_deff_c(4.0, 0.2), 1.6, "deff_c");
  expect_value(est::_deff_c(1.0, 0.9), 1.0, "deff_c n_star 1");
  expect_value(est::_deff_c(kNaN, 0.9), 1.0, "deff_c NaN n_star");
  expect_value(est::_deff_c(3.0, kNaN), kNaN, "deff_c NaN rho");
  EXPECT_LT(est::_deff_c(3.0, -0.2), 1.0);
  // The model holds: deff_c(n*, rho(dt, dw, n*)) = dt / dw.
  EXPECT_NEAR(est::_deff_c(3.5, est::_rho(2.7, 1.2, 3.5)), 2.7 / 1.2, 1e-12);
}

TEST(RhoDeffCTest, PerDomainFollowsTheKeysOfNStar) {
  const DomainScalarMap n_star{{"b", 3.0}, {"a", 4.0}, {"c", 2.0}};
  const DomainScalarMap deff_t{{"a", 2.0}, {"c", 1.5}, {"z", 9.0}};
  const DomainScalarMap deff_w{{"a", 1.25}, {"b", 2.0}};
  const DomainScalarMap rho = est::_rho(deff_t, deff_w, n_star);
  EXPECT_EQ(rho.keys(), (std::vector<Category>{"b", "a", "c"}));
  // b: no deff_t (0): (0 / 2 - 1) / 2; c: no deff_w (1): (1.5 - 1) / 1.
  expect_map(rho, {{"b", -0.5}, {"a", 0.2}, {"c", 0.5}}, "rho");

  const DomainScalarMap deff_c = est::_deff_c(n_star, rho);
  EXPECT_EQ(deff_c.keys(), (std::vector<Category>{"b", "a", "c"}));
  expect_map(deff_c, {{"b", 0.0}, {"a", 1.6}, {"c", 1.5}}, "deff_c");
  // Consistency with the inputs wherever both deff_t and deff_w are given.
  EXPECT_NEAR(deff_c.at("a"), deff_t.at("a") / deff_w.at("a"), 1e-12);

  try {
    (void)est::_deff_c(n_star, DomainScalarMap{{"a", 0.1}});
    FAIL() << "missing key accepted";
  } catch (const oru::KeyError& e) {
    EXPECT_NE(std::string(e.what()).find("'b'"), std::string::npos) << e.what();
  }
}

// ---------------------------------------------------------------------------
// Design effect of a Taylor estimate

namespace taylor_deff {

// y = 1, 3, 5, 7 with weights 2: mean 4, W = 8, record scores w (y - 4) / W =
// -0.75, -0.25, 0.25, 0.75, so the with-replacement variance is
// 4/3 x 1.25 = 5/3. The comparator is s2 / n = (20/3) / 4 = 5/3 and the
// factor 1 - 4/8 = 0.5: deff = (5/3) / (5/6) = 2.
const Reals kY{1, 3, 5, 7};
const Reals kW2{2, 2, 2, 2};

TEST(DeffTTest, WholeSample) {
  EXPECT_NEAR(est::_deff_t({.param = PopParam::MEAN, .y = kY, .wgt = kW2}), 2.0, 1e-12);

  struct Case {
    const char* name;
    Reals w;
  };
  // Unit weights (S = n) and weights summing to less than n: no positive
  // denominator, NaN.
  const Case nan_cases[] = {{"unit_weights", {1, 1, 1, 1}}, {"sum_below_n", {0.5, 0.5, 0.5, 0.5}}};
  for (const auto& c : nan_cases)
    EXPECT_TRUE(std::isnan(est::_deff_t({.param = PopParam::MEAN, .y = kY, .wgt = c.w}))) << c.name;

  // Clusters and strata reach the Taylor engine: the result is its squared
  // standard error over the comparator with the factor.
  const Reals y{1, 3, 5, 7, 2, 8};
  const Reals w{2, 2, 3, 3, 1, 4};
  const Labels psu = labels({1, 1, 2, 2, 3, 4});
  const Labels stratum = labels({"s", "s", "s", "s", "t", "t"});
  const est::TaylorResult taylor = est::_estimate_taylor(
      {.param = PopParam::TOTAL, .y = y, .y_name = "y", .wgt = w, .stratum = stratum, .psu = psu});
  const double se = oru::number_to_double(taylor.rows.at(0).se);
  const double v = est::_srs_variance_wor({.param = PopParam::TOTAL, .y = y, .wgt = w});
  EXPECT_NEAR(est::_deff_t({.param = PopParam::TOTAL, .y = y, .wgt = w, .psu = psu, .stratum = stratum}),
              se * se / (v * (1.0 - 6.0 / 15.0)), 1e-12);
}

TEST(DeffTTest, PerDomain) {
  // Domain a is the whole-sample example inside a sample of 10 records: its
  // scores are those above, the variance 10/9 x 1.25 = 25/18, so
  // (25/18) / (5/6) = 5/3. Domain b has unit weights (factor 0), domain c a
  // single record (comparator 0), domain d weights summing to less than its
  // records (a negative value).
  const Reals y{1, 3, 5, 7, 2, 4, 6, 9, 1, 2};
  const Reals w{2, 2, 2, 2, 1, 1, 1, 3, 0.25, 0.25};
  const Labels by = labels({"a", "a", "a", "a", "b", "b", "b", "c", "d", "d"});
  const DomainScalarMap got = est::_deff_t({.param = PopParam::MEAN, .y = y, .wgt = w}, by);
  EXPECT_EQ(got.keys(), (std::vector<Category>{"a", "b", "c", "d"}));
  const est::TaylorResult taylor =
      est::_estimate_taylor({.param = PopParam::MEAN, .y = y, .y_name = "y", .wgt = w, .by = by});
  const double se_d = oru::number_to_double(taylor.rows.at(3).se);
  // d: y 1, 2 with weights 0.25: SS = 0.125, s2 = 0.125 / 0.5 x 2 = 0.5,
  // comparator 0.25, factor 1 - 2 / 0.5 = -3.
  expect_map(got, {{"a", 5.0 / 3.0}, {"b", kNaN}, {"c", kNaN}, {"d", se_d * se_d / (-3.0 * 0.25)}}, "mean by");
  EXPECT_LT(got.at("d"), 0.0);

  // Unit weights: every domain NaN.
  const DomainScalarMap unit = est::_deff_t({.param = PopParam::MEAN, .y = y, .wgt = Reals(10, 1.0)}, by);
  for (const auto& [k, v] : unit) EXPECT_TRUE(std::isnan(v)) << k.repr();
}

TEST(DeffTTest, ProportionGivesOneEntryPerDomain) {
  const Reals y{1, 0, 0, 1, 1, 0, 1};
  const Reals w{2, 2, 2, 2, 3, 1, 2};
  const Labels by = labels({"a", "a", "a", "a", "b", "b", "b"});
  const DomainScalarMap got = est::_deff_t({.param = PopParam::PROP, .y = y, .wgt = w}, by);
  EXPECT_EQ(got.keys(), (std::vector<Category>{"a", "b"}));

  // Each domain's value comes from its last category row.
  const est::TaylorResult taylor =
      est::_estimate_taylor({.param = PopParam::PROP, .y = y, .y_name = "y", .wgt = w, .by = by});
  const DomainScalarMap v = est::_srs_variance_wor({.param = PopParam::PROP, .y = y, .wgt = w}, by);
  DomainScalarMap expected;
  for (const oru::ParamEst& row : taylor.rows) {
    const Category& d = row.by_level->front();
    const double se = oru::number_to_double(row.se);
    const double f = d == Category("a") ? 1.0 - 4.0 / 8.0 : 1.0 - 3.0 / 6.0;
    expected.set(d, se * se / (f * v.at(d)));
  }
  expect_map(got, {{"a", expected.at("a")}, {"b", expected.at("b")}}, "prop by");
}

TEST(DeffScalarTest, WholeSampleComparatorForAGivenRow) {
  const oru::ParamEst row{.y = "y", .est = 4.0, .se = 1.5, .cv = 0.375, .lci = 1.0, .uci = 7.0};
  // Comparator 5/3, factor 0.5.
  EXPECT_NEAR(est::_deff_scalar(row, {.param = PopParam::MEAN, .y = kY, .wgt = kW2}), 2.25 / (5.0 / 6.0), 1e-12);
  // Clusters and strata play no part.
  const Labels psu = labels({1, 1, 2, 2});
  EXPECT_EQ(est::_deff_scalar(row, {.param = PopParam::MEAN, .y = kY, .wgt = kW2, .psu = psu, .stratum = psu}),
            est::_deff_scalar(row, {.param = PopParam::MEAN, .y = kY, .wgt = kW2}));
  // Weights summing to less than n: comparator 5/3, factor -1.
  EXPECT_NEAR(est::_deff_scalar(row, {.param = PopParam::MEAN, .y = kY, .wgt = Reals(4, 0.5)}), -2.25 / (5.0 / 3.0),
              1e-12);
  EXPECT_TRUE(std::isnan(est::_deff_scalar(row, {.param = PopParam::MEAN, .y = kY, .wgt = Reals(4, 1.0)})));
  EXPECT_TRUE(std::isnan(est::_deff_scalar(row, {.param = PopParam::MEAN, .y = kY, .wgt = Reals(4, 0.0)})));
}

TEST(DeffTTest, ParametersWithoutAComparatorFail) {
  const oru::ParamEst row{.y = "y", .est = 4.0, .se = 1.5, .cv = 0.375, .lci = 1.0, .uci = 7.0};
  const Labels by = labels({1, 1, 2, 2});
  const std::function<void()> median_calls[] = {
      [&] { (void)est::_deff_scalar(row, {.param = PopParam::MEDIAN, .y = kY, .wgt = kW2}); },
      [&] { (void)est::_deff_t({.param = PopParam::MEDIAN, .y = kY, .wgt = kW2}); },
      [&] { (void)est::_deff_t({.param = PopParam::MEDIAN, .y = kY, .wgt = kW2}, by); },
  };
  for (const auto& call : median_calls) {
    try {
      call();
      FAIL() << "median accepted";
    } catch (const oru::ValueError& e) {
      EXPECT_STREQ(e.what(), "Unsupported PopParam: Median");
    }
  }
  try {
    (void)est::_deff_scalar(row, {.param = PopParam::RATIO, .y = kY, .wgt = kW2});
    FAIL() << "ratio without x accepted";
  } catch (const oru::ValueError& e) {
    EXPECT_STREQ(e.what(), "x must be provided for RATIO");
  }
  EXPECT_THROW((void)est::_deff_t({.param = PopParam::RATIO, .y = kY, .wgt = kW2}), oru::ValueError);
  EXPECT_THROW((void)est::_deff_t({.param = PopParam::MEAN, .y = kY, .wgt = Reals{1, 2}}), oru::ValueError);
}

}  // namespace taylor_deff

}  // namespace
