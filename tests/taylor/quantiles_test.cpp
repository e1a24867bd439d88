// Weighted quantiles, medians and Woodruff limits.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common.hpp"
#include "support/numbers.hpp"

namespace taylor_test {
namespace {

using oru_test::kNaN;
using QM = QuantileMethod;

// Turns weights into cumulative shares, for example {3, 1} into {0.75, 1}. The division needs the
// final sum, hence the second pass. The last share is exactly 1 for a positive finite total;
// weights that are all zero would give NaN.
std::vector<double> cdf_of(const std::vector<double>& w) {
  std::vector<double> c;
  double s = 0;
  for (double x : w) c.push_back(s += x);
  for (double& x : c) x /= s;
  return c;
}

// The positions in want must follow the order of the rules vector in FiveRules, because one index
// r reads both.
struct RuleCase {
  std::string name;
  std::vector<double> ys;
  std::vector<double> ws;
  double p;
  // LOWER, HIGHER, NEAREST, LINEAR, MIDDLE
  std::vector<double> want;
};

// With four equal weights the shares are 0.25, 0.5, 0.75 and 1. For p = 0.6 the neighbours are 2
// and 3: LINEAR gives 2 + 0.1 / 0.25 = 2.4, MIDDLE gives 2.5, and NEAREST takes 2 because 0.1 is
// less than 0.15. When p falls exactly on an interior share, LINEAR gives the midpoint 2.5 and
// NEAREST the lower value.
TEST(TaylorQuantiles, FiveRules) {
  const std::vector<RuleCase> cases = {
      {"p on an interior cumulative share", {1, 2, 3, 4}, {1, 1, 1, 1}, 0.5, {2, 3, 2, 2.5, 2.5}},
      {"p strictly inside a step", {1, 2, 3, 4}, {1, 1, 1, 1}, 0.6, {2, 3, 2, 2.4, 2.5}},
      // The first value already covers the share: no rule leaves the data.
      {"p below the first share", {1, 2}, {3, 1}, 0.5, {1, 1, 1, 1, 1}},
      {"p = 0", {1, 2, 3, 4}, {1, 1, 1, 1}, 0.0, {1, 1, 1, 1, 1}},
      {"p = 1", {1, 2, 3, 4}, {1, 1, 1, 1}, 1.0, {4, 4, 4, 4, 4}},
      {"p on the first share of two values", {1, 2}, {1, 1}, 0.5, {1, 2, 1, 1.5, 1.5}},
      {"nearest goes right when closer", {1, 2, 3, 4}, {1, 1, 1, 1}, 0.7, {2, 3, 3, 2.8, 2.5}},
      {"a single value", {7}, {2}, 0.3, {7, 7, 7, 7, 7}},
  };
  const std::vector<QM> rules = {QM::LOWER, QM::HIGHER, QM::NEAREST, QM::LINEAR, QM::MIDDLE};
  for (const auto& c : cases) {
    const std::vector<double> cdf = cdf_of(c.ws);
    for (std::size_t r = 0; r < rules.size(); ++r) {
      // Inputs such as 0.6 and 0.7 have no exact binary form, so interpolated results can differ
      // in the last digits and need a tolerance.
      const double q = est::_weighted_quantile({.y_sorted = c.ys, .cdf = cdf, .p = c.p, .q_method = rules[r]});
      EXPECT_NEAR(q, c.want[r], 1e-12) << c.name << " rule " << r;
    }
    // No rule given behaves as LINEAR.
    EXPECT_NEAR(est::_weighted_quantile({.y_sorted = c.ys, .cdf = cdf, .p = c.p}), c.want[3], 1e-12) << c.name;
  }
}

TEST(TaylorQuantiles, RefusedShares) {
  const std::vector<double> ys = {1};
  const std::vector<double> cdf = {1};
  // NaN needs its own trial: both p < 0 and p > 1 are false for it, so a check written that way
  // would let it through.
  for (double p : {1.5, -0.1, kNaN}) {
    try {
      (void)est::_weighted_quantile({.y_sorted = ys, .cdf = cdf, .p = p});
      ADD_FAILURE() << "no error for p = " << p;
    } catch (const oru::ValueError& e) {
      EXPECT_STREQ(e.what(), "p must be in [0, 1].");
    }
  }
  // Without data and with a valid p the result is NaN, not an error.
  EXPECT_TRUE(std::isnan(est::_weighted_quantile({.p = 0.5})));
  const std::vector<double> two = {1, 2};
  // Values and shares must pair up one to one; here two values meet a single share.
  EXPECT_THROW((void)est::_weighted_quantile({.y_sorted = two, .cdf = cdf, .p = 0.5}), oru::ValueError);
}

TEST(TaylorQuantiles, WeightedMedian) {
  const std::vector<double> y = {3, 1, 2};
  const std::vector<double> w = {1, 1, 1};
  EXPECT_EQ(est::_weighted_median({.y = y, .wgt = w, .q_method = QM::HIGHER}), 2.0);
  EXPECT_EQ(est::_weighted_median({.y = y, .wgt = w, .q_method = QM::LOWER}), 1.0);
  const std::vector<double> zeros = {0, 0, 0};
  EXPECT_TRUE(std::isnan(est::_weighted_median({.y = y, .wgt = zeros, .q_method = QM::LINEAR})));
  // Empty input throws here, whereas _weighted_quantile returns NaN for it. Weights that are all
  // zero give NaN.
  EXPECT_THROW((void)est::_weighted_median({.q_method = QM::LINEAR}), oru::IndexError);
}

TEST(TaylorQuantiles, MedianMatchesAStableSortOfTheRecords) {
  // Ties with different weights, zero weights, negative values and both
  // zeros: the sorted order must keep ties in record order for every rule.
  std::uint64_t state = 7;
  // Unsigned arithmetic wraps modulo 2^64 by definition. The shift keeps the top 53 bits, which a
  // double holds exactly, and dividing by 2^53 gives a value from 0 up to but not including 1. The
  // pool index below relies on never reaching 1.
  auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  // With seven values for up to 3000 records, ties are frequent. The two zeros compare equal, so
  // they must count as a tie and not be ordered by sign.
  const std::vector<double> pool = {-3.5, -1, -0.0, 0, 2, 2.25, 7};
  for (const bool continuous : {false, true}) {
    for (const std::size_t n : {std::size_t{2}, std::size_t{7}, std::size_t{500}, std::size_t{3000}}) {
      std::vector<double> y(n), w(n);
      for (std::size_t i = 0; i < n; ++i) {
        y[i] = continuous ? 1e3 * (next() - 0.3) : pool[static_cast<std::size_t>(next() * pool.size())];
        w[i] = next() < 0.1 ? 0.0 : next();
      }
      std::vector<std::size_t> order(n);
      for (std::size_t i = 0; i < n; ++i) order[i] = i;
      // Rounding makes a running sum depend on the order of its terms. Tied records with different
      // weights must therefore be added in record order, or the shares could differ in the last
      // bit and the exact comparisons below would fail.
      std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return y[a] < y[b]; });
      std::vector<double> ys, ws;
      for (const std::size_t i : order) {
        ys.push_back(y[i]);
        ws.push_back(w[i]);
      }
      const std::vector<double> cdf = cdf_of(ws);
      for (QM q : {QM::LOWER, QM::HIGHER, QM::NEAREST, QM::LINEAR, QM::MIDDLE}) {
        const double want = est::_weighted_quantile({.y_sorted = ys, .cdf = cdf, .p = 0.5, .q_method = q});
        EXPECT_EQ(est::_weighted_median({.y = y, .wgt = w, .q_method = q}), want) << n << " " << continuous;
      }
      for (const double se : {0.01, 0.1, 0.3}) {
        const auto got = est::_quantile_ci_from_p(y, w, 0.5, se, 2.0, QM::LINEAR);
        // The same records, already sorted, must give identical limits, so the function's own
        // ordering has to agree with the stable sort.
        const auto again = est::_quantile_ci_from_p(ys, ws, 0.5, se, 2.0, QM::LINEAR);
        EXPECT_EQ(got, again) << n << " " << continuous;
      }
    }
  }
}

TEST(TaylorQuantiles, RecordsOfWeightZeroChangeNoQuantile) {
  // One sample with and without records of weight 0, placed where a rule
  // would read them: every quantile under every rule, the median overall and
  // by domain, and the Woodruff limits are those of the sample without them.
  struct Case {
    std::string name;
    std::vector<double> y;
    std::vector<double> w;
  };
  // The weightless values sit where a careless rule would pick them up. With weights {1, 1, 0, 1,
  // 1} both 2 and 2.2 have the share 0.5, and HIGHER must step over 2.2 to 3. With weightless
  // values at the bottom the first shares are 0, and p = 0 must still give 1 and not -7.
  const std::vector<Case> cases = {
      {"between the neighbours", {1, 2, 2.5, 3, 4, 2.6}, {1, 1, 0, 1, 1, 0}},
      {"below every value", {-5, 1, 2, 3, 4, -7}, {0, 1, 2, 1, 1, 0}},
      {"above every value", {1, 2, 3, 4, 50, 60}, {1, 2, 1, 1, 0, 0}},
      {"after the value whose share is exactly 0.5", {1, 2, 2.2, 3, 4}, {1, 1, 0, 1, 1}},
      {"unsorted, tied with values of weight", {3, 9, 1, 3, 2, 9, 0}, {1, 0, 2, 0, 1, 1, 0}},
  };
  const std::vector<QM> rules = {QM::LOWER, QM::HIGHER, QM::NEAREST, QM::LINEAR, QM::MIDDLE};
  auto sorted = [](const std::vector<double>& y, const std::vector<double>& w) {
    std::vector<std::size_t> order(y.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return y[a] < y[b]; });
    std::pair<std::vector<double>, std::vector<double>> out;
    for (const std::size_t i : order) {
      out.first.push_back(y[i]);
      out.second.push_back(w[i]);
    }
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> ky;
    std::vector<double> kw;
    std::vector<std::string> dom;
    std::vector<std::string> kdom;
    for (std::size_t i = 0; i < c.y.size(); ++i) {
      // The domain follows from the position in the full sample and is set before the skip, so a
      // kept record has the same domain in both samples. In each case both domains keep some
      // weight; otherwise the reduced result would lack a domain and the maps could not be equal.
      dom.push_back(i % 2 == 0 ? "a" : "b");
      if (c.w[i] == 0.0) continue;
      ky.push_back(c.y[i]);
      kw.push_back(c.w[i]);
      kdom.push_back(dom.back());
    }
    const auto [ys, ws] = sorted(c.y, c.w);
    const auto [kys, kws] = sorted(ky, kw);
    // Adding a weight of 0 changes neither the running sum nor the total, so the kept records have
    // bit-identical shares in both lists. That allows exact comparison.
    const std::vector<double> cdf = cdf_of(ws);
    const std::vector<double> kcdf = cdf_of(kws);
    for (const QM q : rules) {
      EXPECT_EQ(est::_weighted_median({.y = c.y, .wgt = c.w, .q_method = q}),
                est::_weighted_median({.y = ky, .wgt = kw, .q_method = q}))
          << static_cast<int>(q);
      // The list contains both ends and several points that fall exactly on a share in some cases,
      // which is where a repeated share can mislead a rule.
      for (const double p : {0.0, 0.2, 0.25, 0.4, 0.5, 0.6, 0.75, 0.9, 1.0}) {
        EXPECT_EQ(est::_weighted_quantile({.y_sorted = ys, .cdf = cdf, .p = p, .q_method = q}),
                  est::_weighted_quantile({.y_sorted = kys, .cdf = kcdf, .p = p, .q_method = q}))
            << static_cast<int>(q) << " p " << p;
      }
      const auto by = std::get<DomainScalarMap>(
          est::_get_point_by({.param = PopParam::MEDIAN, .y = c.y, .wgt = c.w, .by = texts(dom), .q_method = q}));
      const auto kby = std::get<DomainScalarMap>(
          est::_get_point_by({.param = PopParam::MEDIAN, .y = ky, .wgt = kw, .by = texts(kdom), .q_method = q}));
      EXPECT_EQ(by, kby) << static_cast<int>(q);
    }
    for (const double se : {0.0, 0.05, 0.1, 0.2, 0.4}) {
      EXPECT_EQ(est::_quantile_ci_from_p(c.y, c.w, 0.5, se, 2.0, QM::LINEAR),
                est::_quantile_ci_from_p(ky, kw, 0.5, se, 2.0, QM::LINEAR))
          << se;
    }
  }
}

// NaN in lo means that both limits are expected to be NaN.
struct LimitsCase {
  std::string name;
  std::vector<double> y;
  std::vector<double> w;
  double p0;
  double se_p;
  double tcrit;
  double lo;
  double hi;
};

// The limits are found on the scale of shares, as p0 minus and plus tcrit * se_p, and then read
// back as values. In the first row the shares are 0.25, 0.75 and 1 and the bounds 0.4 and 0.6, so
// the limits are 10 + 10 * 0.15 / 0.5 = 13 and 10 + 10 * 0.35 / 0.5 = 17. With se_p = 0.4 the
// bounds -0.3 and 1.3 are cut to 0 and 1, which gives the smallest and largest value.
TEST(TaylorQuantiles, WoodruffLimits) {
  const std::vector<LimitsCase> cases = {
      {"interpolated on both sides", {10, 20, 30}, {1, 2, 1}, 0.5, 0.05, 2.0, 13.0, 17.0},
      {"input order does not matter", {4, 1, 3, 2}, {1, 1, 1, 1}, 0.5, 0.1, 2.0, 1.2, 2.8},
      {"no spread: the value at p0", {1, 2, 3, 4}, {1, 1, 1, 1}, 0.5, 0.0, 2.0, 2.0, 2.0},
      {"clipped to the extremes", {1, 2, 3, 4}, {1, 1, 1, 1}, 0.5, 0.4, 2.0, 1.0, 4.0},
      {"se not a number: no limits", {5, 1, 9}, {1, 1, 1}, 0.5, kNaN, 2.0, kNaN, kNaN},
      {"a single value", {3}, {2}, 0.5, 0.2, 2.0, 3.0, 3.0},
  };
  for (const auto& c : cases) {
    // HIGHER is passed, yet the expected limits are interpolated, so this rule does not turn them
    // into observed values. With no spread the limit is the value 2 itself, not the midpoint that
    // LINEAR gives for a quantile on a share.
    const auto [lo, hi] = est::_quantile_ci_from_p(c.y, c.w, c.p0, c.se_p, c.tcrit, QM::HIGHER);
    // NaN fails any EXPECT_NEAR, so this row is checked on its own and skips the comparisons
    // below.
    if (std::isnan(c.lo)) {
      EXPECT_TRUE(std::isnan(lo) && std::isnan(hi)) << c.name << " " << lo << " " << hi;
      continue;
    }
    EXPECT_NEAR(lo, c.lo, 1e-12) << c.name;
    EXPECT_NEAR(hi, c.hi, 1e-12) << c.name;
  }
  EXPECT_THROW((void)est::_quantile_ci_from_p({}, {}, 0.5, 0.1, 2.0, QM::LINEAR), oru::IndexError);
  const std::vector<double> y = {1, 2};
  const std::vector<double> zero = {0, 0};
  // Weights that are all zero throw here, whereas _weighted_median returns NaN for them. Empty
  // input throws IndexError in both.
  EXPECT_THROW((void)est::_quantile_ci_from_p(y, zero, 0.5, 0.1, 2.0, QM::LINEAR), oru::ValueError);
}

}  // namespace
}  // namespace taylor_test
