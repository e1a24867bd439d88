// The replication engine: replicate point estimates, coefficients, variances
// and the rows of the driver.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/estimation/replication.hpp"
#include "oru/exceptions.hpp"
#include "support/numbers.hpp"

namespace {

namespace est = oru::engine::estimation;
using oru::Category;
using oru::EstMethod;
using oru::Matrix;
using oru::PopParam;
using oru::QuantileMethod;
using Vec = std::vector<double>;

using oru_test::kNaN;
using oru_test::kInf;

// Runs f and compares the whole message, not a part of it. The catch is by reference, so a type
// derived from E is accepted too, while an unrelated exception leaves this helper and fails the
// calling test.
template <class E, class F>
void expect_throw_msg(F&& f, const std::string& msg) {
  try {
    f();
    ADD_FAILURE() << "no exception, expected: " << msg;
  } catch (const E& e) {
    EXPECT_EQ(std::string(e.what()), msg);
  }
}

/// Replicate weights from columns.
est::RepWeightsMatrix rw(std::vector<Vec> cols) {
  // The record count is taken from the first column before the columns are moved away. An empty
  // list gives zero records.
  const std::size_t n = cols.empty() ? 0 : cols[0].size();
  return est::RepWeightsMatrix::own(std::move(cols), n);
}

// ---------------------------------------------------------------------------
// Replicate point estimates

TEST(RepPoint, OneReplicateByParameterOverallAndByDomain) {
  // With weights 1, 1, 2 the weighted y sum is 1 + 2 + 6 = 9, the weight sum 4 and the weighted x
  // sum 1 + 1 + 4 = 6. That gives a mean of 9 / 4 = 2.25 and a ratio of 9 / 6 = 1.5.
  const Vec y{1, 2, 3};
  const Vec x{1, 1, 2};
  const auto w = rw({{1, 1, 2}});
  // Record 0 forms domain 0, and records 1 and 2 form domain 1. In domain 1 the sums are 8 for y,
  // 3 for the weights and 5 for x, hence a mean of 8 / 3 and a ratio of 8 / 5 = 1.6.
  const std::vector<std::uint32_t> ids{0, 1, 1};
  struct Case {
    PopParam param;
    double overall;
    Vec by_domain;
  };
  // PROP is expected to give the same numbers as MEAN, since at this level both are the weighted y
  // sum over the weight sum.
  for (const Case& c : {Case{PopParam::MEAN, 2.25, {1.0, 8.0 / 3.0}}, Case{PopParam::PROP, 2.25, {1.0, 8.0 / 3.0}},
                        Case{PopParam::TOTAL, 9.0, {1.0, 8.0}}, Case{PopParam::RATIO, 1.5, {1.0, 1.6}}}) {
    SCOPED_TRACE(oru::enum_value(c.param));
    const Vec all = est::_rep_point_no_domain({.param = c.param, .y = y, .rep_w = w, .x = x});
    ASSERT_EQ(all.size(), 1U);
    EXPECT_DOUBLE_EQ(all[0], c.overall);
    const Matrix dom = est::_rep_point_by_domain(
        {.param = c.param, .y = y, .rep_w = w, .domain_ids = ids, .n_domains = 2, .x = x});
    // The result has one row per domain and one column per replicate.
    ASSERT_EQ(dom.rows, 2U);
    ASSERT_EQ(dom.cols, 1U);
    EXPECT_DOUBLE_EQ(dom.at(0, 0), c.by_domain[0]);
    EXPECT_DOUBLE_EQ(dom.at(1, 0), c.by_domain[1]);
  }
}

TEST(RepPoint, ManyReplicatesMatchOneAtATime) {
  // More records than one block, several replicates and domains: every cell
  // equals the sums computed directly.
  const std::size_t n = 5000;
  const std::size_t R = 7;
  const std::size_t K = 3;
  Vec y(n);
  Vec x(n);
  std::vector<std::uint32_t> ids(n);
  std::vector<Vec> cols(R, Vec(n));
  for (std::size_t i = 0; i < n; ++i) {
    // Dividing by 7 gives values without an exact binary form, so a different order of summation
    // may change the last digits. The comparison below therefore has a tolerance.
    y[i] = static_cast<double>((i * 37) % 101) / 7.0;
    x[i] = 1.0 + static_cast<double>(i % 5);
    ids[i] = static_cast<std::uint32_t>((i * 13) % K);
    // Weights cycle through 0 to 3, shifted by replicate, so zero weights occur too. The domains
    // repeat with period 3 and the weights with period 4, so each domain meets all four weights
    // and no denominator is zero.
    for (std::size_t r = 0; r < R; ++r) cols[r][i] = static_cast<double>((i + 3 * r) % 4);
  }
  const auto w = rw(cols);
  const Matrix m = est::_rep_point_by_domain(
      {.param = PopParam::RATIO, .y = y, .rep_w = w, .domain_ids = ids, .n_domains = K, .x = x});
  for (std::size_t k = 0; k < K; ++k) {
    for (std::size_t r = 0; r < R; ++r) {
      double num = 0.0;
      double den = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        // A plain scan per domain and replicate, slow but independent of how the engine groups its
        // work.
        if (ids[i] != k) continue;
        num += y[i] * cols[r][i];
        den += x[i] * cols[r][i];
      }
      EXPECT_NEAR(m.at(k, r), num / den, 1e-12);
    }
  }
}

TEST(RepPoint, VanishingWeightsGiveNaNOrInfinityWithoutFailing) {
  const Vec y{1, -2, 3};
  const Vec x{1, 1, 0};
  // Replicate 1 has no weight at all; replicate 2 only weighs the third record.
  const auto w = rw({{0, 0, 0}, {0, 0, 2}});
  const Vec mean = est::_rep_point_no_domain({.param = PopParam::MEAN, .y = y, .rep_w = w});
  // The mean of replicate 1 is 0 / 0, which is NaN. Replicate 2 gives 3 * 2 / 2 = 3.
  EXPECT_TRUE(std::isnan(mean[0]));
  EXPECT_DOUBLE_EQ(mean[1], 3.0);
  const Vec total = est::_rep_point_no_domain({.param = PopParam::TOTAL, .y = y, .rep_w = w});
  // A total has no division, so a replicate without weight gives a plain 0 instead of NaN.
  EXPECT_EQ(total[0], 0.0);
  const Vec ratio = est::_rep_point_no_domain({.param = PopParam::RATIO, .y = y, .rep_w = w, .x = x});
  // Only the third record counts here and its x is 0, so the ratio is 6 / 0. The positive
  // numerator makes it plus infinity, not NaN.
  EXPECT_EQ(ratio[1], kInf);
  // The third record is alone in domain 1, so replicate 2 has weight there and none in domain 0.
  // Matrix indices start at 0, so replicate 2 is column 1.
  const std::vector<std::uint32_t> ids{0, 0, 1};
  const Matrix dom = est::_rep_point_by_domain(
      {.param = PopParam::MEAN, .y = y, .rep_w = w, .domain_ids = ids, .n_domains = 2});
  EXPECT_TRUE(std::isnan(dom.at(0, 1)));  // domain 0 weighs nothing in replicate 2
  EXPECT_DOUBLE_EQ(dom.at(1, 1), 3.0);
}

TEST(RepPoint, RefusesBadArguments) {
  const Vec y{1, 2, 3};
  const auto w = rw({{1, 1, 2}});
  expect_throw_msg<oru::ValueError>(
      [&] { (void)est::_rep_point_no_domain({.param = PopParam::RATIO, .y = y, .rep_w = w}); },
      "x must be provided for RATIO.");
  expect_throw_msg<oru::ValueError>(
      [&] { (void)est::_rep_point_no_domain({.param = PopParam::MEDIAN, .y = y, .rep_w = w}); },
      "Unsupported parameter for replication estimators.");
  // Four weights against three values of y. The message numbers the arrays checked against y from
  // 1.
  const auto w4 = rw({{1, 1, 2, 2}});
  expect_throw_msg<oru::ValueError>(
      [&] { (void)est::_rep_point_no_domain({.param = PopParam::MEAN, .y = y, .rep_w = w4}); },
      "Array #1 length 4 != 3.");
  // With two domains the valid ids are 0 and 1. The message gives the record by its index from 0,
  // so the bad id in second place is record 1.
  const std::vector<std::uint32_t> bad{0, 2, 1};
  expect_throw_msg<oru::IndexError>(
      [&] {
        (void)est::_rep_point_by_domain(
            {.param = PopParam::MEAN, .y = y, .rep_w = w, .domain_ids = bad, .n_domains = 2});
      },
      "domain id 2 at record 1 is not below n_domains = 2.");
  // Here the column number in the message counts from 1, unlike the record index above.
  expect_throw_msg<oru::ValueError>([&] { (void)est::RepWeightsMatrix::view({Vec{1, 2}, Vec{1}}, 2); },
                                    "Replicate weight column #2 length 1 != 2.");
}

TEST(RepPoint, EnsureSameLength) {
  // With no arrays to compare there is nothing to refuse. In the failing call the first array
  // fits, so the second is the one named.
  EXPECT_NO_THROW(est::_ensure_same_length(3, {}));
  EXPECT_NO_THROW(est::_ensure_same_length(3, {3, 3}));
  expect_throw_msg<oru::ValueError>([] { est::_ensure_same_length(3, {3, 4}); }, "Array #2 length 4 != 3.");
}

// ---------------------------------------------------------------------------
// Coefficients

TEST(RepCoefs, ByMethodGivenAndRefused) {
  struct Case {
    EstMethod method;
    double fay;
    double coef;
  };
  // For 4 replicates the bootstrap gives 1 / 4 and the jackknife (4 - 1) / 4 = 0.75, whatever the
  // Fay coefficient. BRR gives 1 / (4 * (1 - fay)^2), so 0.5 leads to 1 / (4 * 0.25) = 1.
  for (const Case& c : {Case{EstMethod::BOOTSTRAP, 0.0, 0.25}, Case{EstMethod::BRR, 0.0, 0.25},
                        Case{EstMethod::BRR, 0.5, 1.0}, Case{EstMethod::JACKKNIFE, 0.3, 0.75}}) {
    const Vec rc = est::_rep_coefs({.method = c.method, .n_reps = 4, .fay_coef = c.fay});
    EXPECT_EQ(rc, Vec(4, c.coef));
  }
  // Given coefficients win, whatever the method and count.
  EXPECT_EQ(est::_rep_coefs({.method = EstMethod::TAYLOR, .rep_coefs = Vec{0.5, 0.2}}), (Vec{0.5, 0.2}));
  // The replicate count is checked before the method: Taylor without a count gets the message
  // about the count, and only with a valid count the one about the method.
  for (const EstMethod m : {EstMethod::BOOTSTRAP, EstMethod::TAYLOR}) {
    expect_throw_msg<oru::ValueError>([&] { (void)est::_rep_coefs({.method = m, .n_reps = 0}); },
                                      "Provide 'n_reps' > 0 when 'rep_coefs' is not given.");
    expect_throw_msg<oru::ValueError>([&] { (void)est::_rep_coefs({.method = m}); },
                                      "Provide 'n_reps' > 0 when 'rep_coefs' is not given.");
  }
  expect_throw_msg<oru::ValueError>([] { (void)est::_rep_coefs({.method = EstMethod::TAYLOR, .n_reps = 4}); },
                                    "Unsupported replication method for coefficients: Taylor");
  // A Fay coefficient of 1 makes (1 - fay)^2 zero, and this is reported as an error instead of
  // giving infinite coefficients.
  EXPECT_THROW((void)est::_rep_coefs({.method = EstMethod::BRR, .n_reps = 4, .fay_coef = 1.0}),
               oru::ZeroDivisionError);
}

// ---------------------------------------------------------------------------
// Variances from replicate estimates

TEST(RepVariance, ReplicatesOneToFourAroundTwo) {
  // The replicate mean is 2.5 and the squared deviations from it add up to 2.25 + 0.25 + 0.25 +
  // 2.25 = 5. Around the full-sample estimate 2 they add up to 1 + 0 + 1 + 4 = 6. The expected
  // variances are the coefficient times 5, or times 6 in the conservative form: for the jackknife
  // 0.75 * 5 = 3.75 and 0.75 * 6 = 4.5.
  const Matrix reps(1, 4, Vec{1, 2, 3, 4});
  struct Case {
    EstMethod method;
    double fay;
    bool conservative;
    double variance;
  };
  for (const Case& c : {Case{EstMethod::BOOTSTRAP, 0.0, false, 1.25}, Case{EstMethod::BOOTSTRAP, 0.0, true, 1.5},
                        Case{EstMethod::JACKKNIFE, 0.0, false, 3.75}, Case{EstMethod::JACKKNIFE, 0.0, true, 4.5},
                        Case{EstMethod::BRR, 0.5, false, 5.0}, Case{EstMethod::BRR, 0.0, false, 1.25}}) {
    SCOPED_TRACE(std::string(oru::enum_value(c.method)) + (c.conservative ? " conservative" : ""));
    const Vec rc = est::_rep_coefs({.method = c.method, .n_reps = 4, .fay_coef = c.fay});
    const Vec theta{2.0};
    const Vec v = est::_compute_variance_vectorized(
        {.method = c.method, .theta_hat = theta, .theta_reps = reps, .rep_coefs = rc, .conservative = c.conservative});
    ASSERT_EQ(v.size(), 1U);
    EXPECT_NEAR(v[0], c.variance, 1e-12);
  }
}

TEST(RepVariance, FullSampleNaNMattersOnlyWhereTheFormulaUsesIt) {
  const Matrix reps(1, 4, Vec{1, 2, 3, 4});
  const Vec theta{kNaN};
  const Vec c{0.25};
  // The bootstrap centres on the mean of the replicates, so the missing full-sample estimate does
  // not reach the result.
  EXPECT_DOUBLE_EQ(est::_compute_variance_vectorized(
                       {.method = EstMethod::BOOTSTRAP, .theta_hat = theta, .theta_reps = reps, .rep_coefs = c})[0],
                   1.25);
  const Vec cj{0.75};
  // The jackknife carries a NaN full-sample estimate into its variance, even though the
  // conservative form is not asked for.
  EXPECT_TRUE(std::isnan(est::_compute_variance_vectorized(
      {.method = EstMethod::JACKKNIFE, .theta_hat = theta, .theta_reps = reps, .rep_coefs = cj})[0]));
  // A NaN replicate is not skipped: it makes the variance NaN, so a variance from fewer replicates
  // cannot pass unnoticed.
  const Matrix with_nan(1, 4, Vec{1, kNaN, 3, 4});
  const Vec two{2.0};
  EXPECT_TRUE(std::isnan(est::_compute_variance_vectorized(
      {.method = EstMethod::BOOTSTRAP, .theta_hat = two, .theta_reps = with_nan, .rep_coefs = c})[0]));
}

TEST(RepVariance, CoefficientsPerReplicateAndPerDomain) {
  // Two domains at once; a single coefficient serves every replicate.
  const Matrix reps(2, 4, Vec{1, 2, 3, 4, 2, 2, 2, 6});
  const Vec theta{2.0, 3.0};
  const Vec one{0.25};
  const Vec v = est::_compute_variance_vectorized(
      {.method = EstMethod::BOOTSTRAP, .theta_hat = theta, .theta_reps = reps, .rep_coefs = one});
  EXPECT_DOUBLE_EQ(v[0], 1.25);
  EXPECT_DOUBLE_EQ(v[1], 0.25 * (1 + 1 + 1 + 9));
  // A stratified jackknife: replicates of a stratum with n_h PSUs weigh
  // (n_h - 1) / n_h. Strata of 2 and 3 PSUs: sum_h c_h sum_r (theta_r - mean)^2
  // when every stratum's replicates centre alike.
  const Matrix jk(1, 5, Vec{1, 3, 2, 2, 2});
  const Vec cj{0.5, 0.5, 2.0 / 3.0, 2.0 / 3.0, 2.0 / 3.0};
  const Vec two{2.0};
  EXPECT_NEAR(est::_compute_variance_vectorized(
                  {.method = EstMethod::JACKKNIFE, .theta_hat = two, .theta_reps = jk, .rep_coefs = cj})[0],
              0.5 * (1 + 1), 1e-12);
  // Strata whose replicates centre apart: every replicate deviates from the
  // mean of all replicate estimates (2.6), weighted by its own coefficient;
  // the conservative form deviates from the full-sample estimate.
  const Matrix apart(1, 5, Vec{1, 3, 2, 2, 5});
  // By hand, the centred sum is 0.5 * (2.56 + 0.16) + 2/3 * (0.36 + 0.36 + 5.76) = 5.68. Around 2
  // it is 0.5 * (1 + 1) + 2/3 * 9 = 7. The two forms are far enough apart that mixing them up
  // would fail.
  double centred = 0.0;
  double around_two = 0.0;
  for (std::size_t r = 0; r < 5; ++r) {
    centred += cj[r] * (apart.data[r] - 2.6) * (apart.data[r] - 2.6);
    around_two += cj[r] * (apart.data[r] - 2.0) * (apart.data[r] - 2.0);
  }
  for (const bool conservative : {false, true}) {
    EXPECT_NEAR(est::_compute_variance_vectorized({.method = EstMethod::JACKKNIFE,
                                                   .theta_hat = two,
                                                   .theta_reps = apart,
                                                   .rep_coefs = cj,
                                                   .conservative = conservative})[0],
                conservative ? around_two : centred, 1e-12);
  }
  // Three coefficients for four replicates are neither one shared value nor one per replicate, so
  // they are refused.
  const Vec three{0.1, 0.2, 0.3};
  EXPECT_THROW((void)est::_compute_variance_vectorized(
                   {.method = EstMethod::BOOTSTRAP, .theta_hat = theta, .theta_reps = reps, .rep_coefs = three}),
               oru::ValueError);
  // Each row of replicates needs its own full-sample estimate. One value for two rows is refused,
  // not shared as a single coefficient would be.
  const Vec one_theta{2.0};
  EXPECT_THROW((void)est::_compute_variance_vectorized(
                   {.method = EstMethod::BOOTSTRAP, .theta_hat = one_theta, .theta_reps = reps, .rep_coefs = one}),
               oru::ValueError);
}

// ---------------------------------------------------------------------------
// _get_variance

/// Six records, two domains, four replicates.
struct Small {
  // As y is 0 or 1, its mean is also the share of category 1. The full-sample mean is (1 + 1 + 2)
  // / 8 = 0.5.
  Vec y{1, 0, 1, 1, 0, 0};
  Vec w{1, 2, 1, 2, 1, 1};
  est::RepWeightsMatrix rep = rw({{2, 0, 1, 2, 1, 2}, {0, 2, 1, 2, 2, 0}, {1, 2, 0, 4, 1, 1}, {1, 2, 2, 0, 1, 1}});
  // The bootstrap coefficient 1 / 4 for each of the four replicates, matching what hand_variance
  // divides by.
  Vec rc = Vec(4, 0.25);
  std::vector<std::int64_t> dom{1, 1, 1, 2, 2, 2};
  // Members are initialised in the order of their declaration, so this one must stay below dom,
  // which it reads.
  est::Labels by = est::Labels::from(std::span<const std::int64_t>(dom));
};

/// The bootstrap variance of a mean by hand.
double hand_variance(const Vec& y, const est::RepWeightsMatrix& rep, const std::vector<bool>& in) {
  // One weighted mean per replicate over the records marked in `in`, then the mean squared
  // deviation from their average. Dividing by the number of replicates, not by one less, matches
  // the coefficient 1 / R. A replicate without weight among the marked records would make the
  // result NaN.
  Vec th;
  for (std::size_t r = 0; r < rep.n_reps(); ++r) {
    double num = 0.0;
    double den = 0.0;
    for (std::size_t i = 0; i < y.size(); ++i) {
      if (!in[i]) continue;
      num += y[i] * rep.column(r)[i];
      den += rep.column(r)[i];
    }
    th.push_back(num / den);
  }
  double mean = 0.0;
  for (double t : th) mean += t / static_cast<double>(th.size());
  double v = 0.0;
  for (double t : th) v += (t - mean) * (t - mean) / static_cast<double>(th.size());
  return v;
}

TEST(GetVariance, ProportionsPerCategoryOverallAndByDomain) {
  const Small s;
  const auto all = est::_get_variance(
      {.method = EstMethod::BOOTSTRAP, .param = PopParam::PROP, .y = s.y, .wgt = s.w, .rep_w = s.rep, .rep_coefs = s.rc});
  const auto& m = std::get<oru::DomainScalarMap>(all);
  // The key order is checked too: category 1 comes before 0, which is not ascending.
  ASSERT_EQ(m.keys(), (std::vector<Category>{1, 0}));
  const double expected = hand_variance(s.y, s.rep, std::vector<bool>(6, true));
  EXPECT_NEAR(m.at(1), expected, 1e-12);
  // The shares of the two categories add up to 1 in each replicate, so they deviate by equal
  // amounts in opposite directions and have the same variance.
  EXPECT_NEAR(m.at(0), expected, 1e-12);

  const auto by = est::_get_variance({.method = EstMethod::BOOTSTRAP,
                                      .param = PopParam::PROP,
                                      .y = s.y,
                                      .wgt = s.w,
                                      .rep_w = s.rep,
                                      .rep_coefs = s.rc,
                                      .by = s.by});
  const auto& d = std::get<oru::DomainCatMap>(by);
  ASSERT_EQ(d.keys(), (std::vector<Category>{1, 2}));
  EXPECT_NEAR(d.at(1).at(1), hand_variance(s.y, s.rep, {true, true, true, false, false, false}), 1e-12);
  // The helper works on the share of category 1, but with two categories the variance for category
  // 0 is the same.
  EXPECT_NEAR(d.at(2).at(0), hand_variance(s.y, s.rep, {false, false, false, true, true, true}), 1e-12);
}

TEST(GetVariance, TextCategoriesAsOnTheTaylorRoad) {
  const Small s;
  // "yes" stands exactly where y is 1, so the variance computed from the numeric y applies to the
  // text labels as well.
  const std::vector<std::string> text{"yes", "no", "yes", "yes", "no", "no"};
  const est::Labels labels = est::Labels::from(std::span<const std::string>(text));
  const auto v = est::_get_variance({.method = EstMethod::BOOTSTRAP,
                                     .param = PopParam::PROP,
                                     .y = labels,
                                     .wgt = s.w,
                                     .rep_w = s.rep,
                                     .rep_coefs = s.rc});
  const auto& m = std::get<oru::DomainScalarMap>(v);
  ASSERT_EQ(m.size(), 2U);
  EXPECT_NEAR(m.at("yes"), hand_variance(s.y, s.rep, std::vector<bool>(6, true)), 1e-12);
}

TEST(GetVariance, AbsentCategoryAndWeightlessDomain) {
  // Category 1 is absent from domain 2: its share there is 0 in every replicate.
  const Vec y{1, 0, 1, 0, 0, 0};
  const Small s;
  const auto v = std::get<oru::DomainCatMap>(est::_get_variance({.method = EstMethod::BOOTSTRAP,
                                                                  .param = PopParam::PROP,
                                                                  .y = y,
                                                                  .wgt = s.w,
                                                                  .rep_w = s.rep,
                                                                  .rep_coefs = s.rc,
                                                                  .by = s.by}));
  // The category still has an entry in domain 2 although no record there holds it. Its share is
  // constant, so the variance is exactly 0.
  EXPECT_EQ(v.at(2).at(1), 0.0);
  // Domain 2 weighs nothing in replicate 1: NaN for a mean, finite for a total.
  const auto rep = rw({{1, 1, 1, 0, 0, 0}, {1, 2, 1, 1, 1, 1}});
  // A single coefficient for both replicates: 1 / 2, the bootstrap value for two.
  const Vec rc{0.5};
  // The domain and the replicate are reported for every estimate that divides.
  std::vector<est::WeightlessDomain> weightless;
  const auto mean = std::get<oru::DomainScalarMap>(
      est::_get_variance({.method = EstMethod::BOOTSTRAP, .param = PopParam::MEAN, .y = s.y, .wgt = s.w, .rep_w = rep,
                          .rep_coefs = rc, .by = s.by, .weightless_domains = &weightless}));
  EXPECT_TRUE(std::isnan(mean.at(2)));
  EXPECT_FALSE(std::isnan(mean.at(1)));
  // Domain 1 has weight in both replicates, so domain 2 is the only entry. Replicates are reported
  // by index from 0, so replicate 1 appears as 0.
  ASSERT_EQ(weightless.size(), 1U);
  EXPECT_EQ(weightless[0].domain, Category(2));
  EXPECT_EQ(weightless[0].replicates, std::vector<std::size_t>{0});
  for (const PopParam param : {PopParam::RATIO, PopParam::PROP}) {
    // Emptied before each call, so that the size below counts the entries of that call alone.
    weightless.clear();
    (void)est::_get_variance({.method = EstMethod::BOOTSTRAP, .param = param, .y = y, .wgt = s.w, .rep_w = rep,
                              .rep_coefs = rc, .x = s.w, .by = s.by, .weightless_domains = &weightless});
    ASSERT_EQ(weightless.size(), 1U);
    EXPECT_EQ(weightless[0].domain, Category(2));
    EXPECT_EQ(weightless[0].replicates, std::vector<std::size_t>{0});
  }
  weightless.clear();
  const auto total = std::get<oru::DomainScalarMap>(
      est::_get_variance({.method = EstMethod::BOOTSTRAP, .param = PopParam::TOTAL, .y = s.y, .wgt = s.w, .rep_w = rep,
                          .rep_coefs = rc, .by = s.by, .weightless_domains = &weightless}));
  // In domain 2 only the first record has y = 1. It weighs 0 in replicate 1 and 1 in replicate 2,
  // so the totals are 0 and 1, both 0.5 from their mean, and the variance is 0.25.
  EXPECT_DOUBLE_EQ(total.at(2), 0.5 * (0.5 * 0.5 + 0.5 * 0.5));
  // A total does not divide by the weights, so the weightless replicate is a valid 0 and is not
  // reported.
  EXPECT_TRUE(weightless.empty());
}

TEST(GetVariance, RefusesMismatchedInputs) {
  const Small s;
  // In these messages array 1 is the full-sample weight and array 2 the replicate weights, each
  // compared with the six values of y.
  const Vec w5{1, 1, 1, 1, 1};
  expect_throw_msg<oru::ValueError>(
      [&] {
        (void)est::_get_variance({.method = EstMethod::BOOTSTRAP, .param = PopParam::MEAN, .y = s.y, .wgt = w5,
                                  .rep_w = s.rep, .rep_coefs = s.rc});
      },
      "Array #1 length 5 != 6.");
  const auto rep5 = rw({w5});
  expect_throw_msg<oru::ValueError>(
      [&] {
        (void)est::_get_variance({.method = EstMethod::BOOTSTRAP, .param = PopParam::MEAN, .y = s.y, .wgt = s.w,
                                  .rep_w = rep5, .rep_coefs = s.rc});
      },
      "Array #2 length 5 != 6.");
  expect_throw_msg<oru::ValueError>(
      [&] {
        (void)est::_get_variance({.method = EstMethod::BOOTSTRAP, .param = PopParam::RATIO, .y = s.y, .wgt = s.w,
                                  .rep_w = s.rep, .rep_coefs = s.rc});
      },
      "x must be provided for RATIO.");
  const std::vector<std::int64_t> short_dom{1, 2};
  const auto short_by = est::Labels::from(std::span<const std::int64_t>(short_dom));
  expect_throw_msg<oru::ValueError>(
      [&] {
        (void)est::_get_variance({.method = EstMethod::BOOTSTRAP, .param = PopParam::MEAN, .y = s.y, .wgt = s.w,
                                  .rep_w = s.rep, .rep_coefs = s.rc, .by = short_by});
      },
      "domain must be the same length as y.");
  // Full-sample estimates that lack a domain.
  oru::DomainScalarMap partial;
  // Only the first of the two domains gets an estimate. The lookup of the other must fail, not
  // fall back to a default.
  partial.set(s.by.levels().front(), 0.5);
  EXPECT_THROW((void)est::_get_variance({.method = EstMethod::BOOTSTRAP, .param = PopParam::MEAN, .y = s.y,
                                         .wgt = s.w, .rep_w = s.rep, .rep_coefs = s.rc, .by = s.by,
                                         .est_full = est::EstValue(partial)}),
               oru::KeyError);
}

// ---------------------------------------------------------------------------
// Driver

TEST(EstimateReplicates, RowsOverallPerCategoryAndPerDomain) {
  const Small s;
  // A mean: one row, nothing but the numbers set.
  auto rows = est::_estimate_replicates({.method = EstMethod::BOOTSTRAP, .param = PopParam::MEAN, .y = s.y,
                                         .y_name = "y", .wgt = s.w, .rep_w = s.rep, .n_reps = 4,
                                         .degrees_of_freedom = 3});
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].y, "y");
  // The optional fields must be unset, not empty, because a caller tells an overall row from a
  // domain or category row by their presence.
  EXPECT_FALSE(rows[0].y_level || rows[0].by || rows[0].by_level || rows[0].x || rows[0].x_level || rows[0].deff);
  EXPECT_NEAR(oru::number_to_double(rows[0].est), 0.5, 1e-12);
  EXPECT_NEAR(oru::number_to_double(rows[0].se), std::sqrt(hand_variance(s.y, s.rep, std::vector<bool>(6, true))),
              1e-12);

  // A proportion of a 0/1 variable: category 1 first, then 0.
  rows = est::_estimate_replicates({.method = EstMethod::BOOTSTRAP, .param = PopParam::PROP, .y = s.y,
                                    .y_name = "y", .wgt = s.w, .rep_w = s.rep, .n_reps = 4, .degrees_of_freedom = 3});
  // One row per category, even though y is passed as plain numbers: PROP makes categories of the
  // values by itself.
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[0].y_level, Category(1));
  EXPECT_EQ(rows[1].y_level, Category(0));

  // By domain with one name: the name in `by`, the plain domain value in
  // `by_level`, domains ascending, categories inner.
  rows = est::_estimate_replicates({.method = EstMethod::BOOTSTRAP, .param = PopParam::PROP, .y = s.y,
                                    .y_name = "y", .wgt = s.w, .rep_w = s.rep, .n_reps = 4, .degrees_of_freedom = 3,
                                    .by = s.by, .by_name = std::vector<std::string>{"region"}});
  // Two domains times two categories, in the order (1, 1), (1, 0), (2, 1), (2, 0) of domain and
  // category. The last row is therefore domain 2 with category 0.
  ASSERT_EQ(rows.size(), 4U);
  EXPECT_EQ(rows[0].by, (std::vector<std::string>{"region"}));
  EXPECT_EQ(rows[0].by_level, (std::vector<Category>{1}));
  EXPECT_EQ(rows[3].by_level, (std::vector<Category>{2}));
  EXPECT_EQ(rows[3].y_level, Category(0));

  // Domains without names: `by` stays unset.
  rows = est::_estimate_replicates({.method = EstMethod::BOOTSTRAP, .param = PopParam::MEAN, .y = s.y,
                                    .y_name = "y", .wgt = s.w, .rep_w = s.rep, .n_reps = 4, .degrees_of_freedom = 3,
                                    .by = s.by});
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_FALSE(rows[0].by);
  EXPECT_EQ(rows[1].by_level, (std::vector<Category>{2}));
}

TEST(EstimateReplicates, CategoryMeansAndTotals) {
  const Small s;
  const auto mean = est::_estimate_replicates({.method = EstMethod::BOOTSTRAP, .param = PopParam::MEAN, .y = s.y,
                                               .y_name = "y", .wgt = s.w, .rep_w = s.rep, .n_reps = 4,
                                               .degrees_of_freedom = 3, .as_factor = true});
  const auto prop = est::_estimate_replicates({.method = EstMethod::BOOTSTRAP, .param = PopParam::PROP, .y = s.y,
                                               .y_name = "y", .wgt = s.w, .rep_w = s.rep, .n_reps = 4,
                                               .degrees_of_freedom = 3});
  ASSERT_EQ(mean.size(), 2U);
  // Whole rows are compared, so a mean by category must agree with a proportion in its labels and
  // limits as well as in the estimate and its error.
  EXPECT_EQ(mean, prop);
  const auto total = est::_estimate_replicates({.method = EstMethod::BOOTSTRAP, .param = PopParam::TOTAL, .y = s.y,
                                                .y_name = "y", .wgt = s.w, .rep_w = s.rep, .n_reps = 4,
                                                .degrees_of_freedom = 3, .as_factor = true});
  ASSERT_EQ(total.size(), 2U);
  EXPECT_EQ(total[0].y_level, Category(1));
  // Category 1 holds records 0, 2 and 3: total 1 + 1 + 2; replicate totals 5, 3, 5, 3.
  EXPECT_DOUBLE_EQ(oru::number_to_double(total[0].est), 4.0);
  // The replicate totals have mean 4 and each lies 1 away from it, so the variance is 0.25 * 4 =
  // 1.
  const double var = 0.25 * (1 + 1 + 1 + 1);
  EXPECT_NEAR(oru::number_to_double(total[0].se), std::sqrt(var), 1e-12);
}

TEST(EstimateReplicates, IntervalsAndRefusals) {
  const Small s;
  // No degrees of freedom: the intervals use one (t = 12.706 at alpha 0.05).
  const auto rows = est::_estimate_replicates({.method = EstMethod::BOOTSTRAP, .param = PopParam::TOTAL, .y = s.y,
                                               .y_name = "y", .wgt = s.w, .rep_w = s.rep, .n_reps = 4,
                                               .degrees_of_freedom = 0});
  const double se = oru::number_to_double(rows[0].se);
  // Half the width of the interval is t times the standard error. Dividing by the error leaves the
  // t value alone, whatever the data.
  const double half = (oru::number_to_double(rows[0].uci) - oru::number_to_double(rows[0].lci)) / 2.0;
  EXPECT_NEAR(half / se, 12.706204736174698, 1e-9);

  // The ratio check comes before anything else, also before the coefficients.
  expect_throw_msg<oru::ValueError>(
      [&] {
        (void)est::_estimate_replicates({.method = EstMethod::BOOTSTRAP, .param = PopParam::RATIO, .y = s.y,
                                         .y_name = "y", .wgt = s.w, .rep_w = s.rep, .n_reps = 0});
      },
      "x must be provided for ratio estimation.");
  // All other inputs fit here, so the refusal is due to the parameter itself. Giving a quantile
  // method does not make the median available.
  expect_throw_msg<oru::ValueError>(
      [&] {
        (void)est::_estimate_replicates({.method = EstMethod::BOOTSTRAP, .param = PopParam::MEDIAN, .y = s.y,
                                         .y_name = "y", .wgt = s.w, .rep_w = s.rep, .n_reps = 4,
                                         .q_method = QuantileMethod::MIDDLE});
      },
      "Unsupported parameter for replication estimators.");
  // A coefficient vector that does not fit the replicate columns.
  EXPECT_THROW((void)est::_estimate_replicates({.method = EstMethod::BOOTSTRAP, .param = PopParam::MEAN, .y = s.y,
                                                .y_name = "y", .wgt = s.w, .rep_w = s.rep, .n_reps = 5}),
               oru::ValueError);
}

}  // namespace
