// The GLM engine: links, variance functions and deviances, the IRLS, the
// sandwich covariance and the engine entry's degrees of freedom, dispersion
// and aliased columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "engine/regression/glm.hpp"
#include "oru/errors/model_errors.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/regression/glm.hpp"
#include "regression/glm_steps.hpp"

namespace oru {
namespace {

namespace eng = engine::regression;
namespace est = engine::estimation;

// The logit means expected at 1000 and -1000 are 1 / (1 + exp(-30)) and 1 / (1 + exp(30)): the
// predictor is held within 30 of zero, so the mean stays strictly between 0 and 1. At either end
// the link derivative 1 / (mu (1 - mu)) would divide by zero.
TEST(GlmLinks, InverseLinkDerivativeAndVarianceByName) {
  struct Case {
    std::string link;
    // The derivative is that of the link, d eta / d mu, and is taken at mu = 0.5 whatever the
    // row's eta: 1 / (0.5 * 0.5) = 4 for logit, -2 / 0.5^3 = -16 for inverse_squared.
    double eta, mu, deriv_at_half;
  };
  const std::vector<Case> cases = {
      {"identity", 0.7, 0.7, 1.0},
      {"logit", 1000.0, 0.9999999999999065, 4.0},
      {"logit", -1000.0, 9.357622968839299e-14, 4.0},
      // The log link's means carry the response's unit: the predictor is
      // clipped only where exp would leave the normal reals.
      {"log", 100.0, std::exp(100.0), 2.0},
      {"log", -100.0, std::exp(-100.0), 2.0},
      {"log", 1000.0, std::numeric_limits<double>::max(), 2.0},
      {"log", -1000.0, std::numeric_limits<double>::min(), 2.0},
      {"inverse", 4.0, 0.25, -4.0},
      {"inverse_squared", 4.0, 0.5, -16.0},
  };
  // The tolerance below is relative to the mean because the expected values run from about
  // 2.2e-308 to 1.8e308; no fixed tolerance would suit both ends.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link + " at " + std::to_string(c.eta));
    const double eta[] = {c.eta};
    // The log link's largest and smallest means are those of log(DBL_MAX)
    // and log(DBL_MIN) rounded: within exp's rounding of the extremes.
    EXPECT_NEAR(eng::_inverse_link(eta, c.link)[0], c.mu, 1e-13 * c.mu);
    const double half[] = {0.5};
    EXPECT_DOUBLE_EQ(eng::_deriv_link(half, c.link)[0], c.deriv_at_half);
  }
  // The second mean lies outside (0, 1) on purpose: binomial gives 2 * (1 - 2) = -2, so the
  // variance function neither clips nor rejects its input. The powers are told apart by the same
  // two points, mu^2 giving 0.25 and 4, mu^3 giving 0.125 and 8.
  const double mu[] = {0.5, 2.0};
  struct Var {
    std::string family;
    double v0, v1;
  };
  for (const auto& v : std::vector<Var>{{"gaussian", 1, 1},
                                        {"binomial", 0.25, -2},
                                        {"poisson", 0.5, 2},
                                        {"gamma", 0.25, 4},
                                        {"inversegaussian", 0.125, 8}}) {
    const auto out = eng::_variance_family(mu, v.family);
    EXPECT_DOUBLE_EQ(out[0], v.v0) << v.family;
    EXPECT_DOUBLE_EQ(out[1], v.v1) << v.family;
  }
}

// Names are matched with case: "LOG" and "Gaussian" are refused although their lower-case forms
// are supported. The exact messages are pinned here, so rewording them breaks this test.
TEST(GlmLinks, UnknownNamesAreRefusedExceptByTheDeviance) {
  const double x[] = {0.5};
  try {
    (void)eng::_inverse_link(x, "probit");
    // FAIL returns from the test, so a missing exception ends it here and the later checks do not
    // run.
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Unsupported link: probit");
  }
  EXPECT_THROW((void)eng::_deriv_link(x, "LOG"), ValueError);
  try {
    (void)eng::_variance_family(x, "Gaussian");
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Unsupported family: Gaussian");
  }
  const double y[] = {1.0};
  const double w[] = {1.0};
  // The supported "gaussian" would give (1 - 0.5)^2 = 0.25 for these inputs, so the 0.0 shows that
  // the unknown name falls through to zero and is not treated as a spelling of the known one.
  EXPECT_EQ(eng::_calculate_deviance_vectorized(y, x, w, "Gaussian"), 0.0);
}

TEST(GlmLinks, DevianceByFamilyWithItsGuardsAndFactors) {
  struct Case {
    std::string family;
    std::vector<double> y, mu, w;
    // The expected values are written out from the formulas, including the factor 2 that only some
    // families carry. Dropping or adding that factor in the engine changes the deviance and
    // whatever is derived from it.
    double expected;
  };
  const double eps = 1e-10;
  const std::vector<Case> cases = {
      // Weighted residual sum of squares, no factor 2.
      {"gaussian", {1, 3}, {2, 2}, {1, 2}, 3.0},
      // y = 0 and mu = 0: mu clipped to 1e-10; y = 1 and mu = 1: clipped to 1 - 1e-10.
      {"binomial", {0, 1}, {0, 1}, {1, 1}, 2.0 * (std::log(1.0 / (1.0 - eps)) + std::log(1.0 / (1.0 - eps)))},
      {"binomial", {0.5}, {0.25}, {2}, 2.0 * 2.0 * (0.5 * std::log(2.0) + 0.5 * std::log(0.5 / 0.75))},
      // y = 0 contributes 2 w mu; a zero mean is raised to 1e-10 first.
      {"poisson", {0, 0, 2}, {0.3, 0, 1}, {1, 1, 1}, 2.0 * (0.3 + eps + (2 * std::log(2.0) - 1))},
      // Counts in a tiny unit: only a mean of 0 or below is raised.
      {"poisson", {0, 3e-13}, {1e-12, 2e-13}, {1, 1}, 2.0 * (1e-12 + (3e-13 * std::log(1.5) - 1e-13))},
      {"gamma", {2}, {1}, {1}, 2.0 * (-std::log(2.0) + 1.0)},
      // No factor 2.
      {"inversegaussian", {2}, {1}, {3}, 3.0 * 1.0 / 2.0},
      {"gaussian", {1, 3}, {2, 2}, {0, 0}, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.family);
    // The tolerance is purely relative. The clipped binomial case, near 4e-10, is therefore still
    // resolved to about 4e-22, and the zero-weight case must come out as exactly 0.
    EXPECT_NEAR(eng::_calculate_deviance_vectorized(c.y, c.mu, c.w, c.family), c.expected, 1e-12 * std::fabs(c.expected));
  }
}

// The front end's own inverse link and deviance: no clipping of the
// predictor, unknown names pass through, and gamma and inverse Gaussian
// give 0.0 when any response is 0 or below.
TEST(GlmFrontLinks, InverseLinkAndDevianceOfTheFrontEnd) {
  struct Link {
    std::string link;
    double eta, mu;
  };
  for (const auto& c : std::vector<Link>{{"identity", 3.5, 3.5},
                                         {"logit", 1000.0, 1.0},
                                         {"logit", -1000.0, 0.0},
                                         {"log", 800.0, std::numeric_limits<double>::infinity()},
                                         {"inverse_squared", 4.0, 0.5},
                                         {"probit", 0.3, 0.3}}) {
    const double eta[] = {c.eta};
    EXPECT_EQ(regression::_inverse_link(c.link, eta)[0], c.mu) << c.link;
  }
  // The third mean is 0 to trigger the guard. With responses 1, 2, 0 the first two Poisson rows
  // fit exactly and the third gives 2 * 1e-10, the raised mean; the Gaussian row 1, 2, 3 gives (3
  // - 0)^2 = 9 from the unguarded mean.
  const std::vector<double> mu{1.0, 2.0, 0.0};
  const std::vector<double> w{1.0, 1.0, 1.0};
  struct Dev {
    std::string family;
    std::vector<double> y;
    double expected;
  };
  for (const auto& c : std::vector<Dev>{{"gamma", {1.0, 0.0, 2.0}, 0.0},
                                        {"inversegaussian", {1.0, 2.0, -1.0}, 0.0},
                                        {"Gaussian", {1.0, 2.0, 3.0}, 0.0},
                                        {"gaussian", {1.0, 2.0, 3.0}, 9.0},
                                        {"poisson", {1.0, 2.0, 0.0}, 2.0 * 1e-10}}) {
    // The tolerance is far below 2e-10, so a Poisson result of plain 0 would fail. For gamma and
    // inverse Gaussian a single response at or below 0 zeroes the whole sum, not just its own
    // term.
    EXPECT_NEAR(regression::_calculate_deviance(c.family, c.y, mu, w), c.expected, 1e-15) << c.family;
  }
  EXPECT_EQ(mu[2], 0.0);  // the caller's means are not guarded in place
}

/// A small design: intercept and one covariate, rows in row-major order.
Matrix design(const std::vector<double>& x) {
  Matrix X(x.size(), 2);
  for (std::size_t i = 0; i < x.size(); ++i) {
    X.at(i, 0) = 1.0;
    X.at(i, 1) = x[i];
  }
  return X;
}

// With the identity link and constant variance the working response equals y and the working
// weights equal w, so the first solve already lands on the weighted least-squares solution. The
// second step finds nothing left to change, which is why the count is exactly 2.
TEST(GlmIrls, GaussianTakesTwoStepsToTheWeightedLeastSquaresSolution) {
  const std::vector<double> x{1, 2, 3, 4, 5};
  const std::vector<double> y{1.2, 1.9, 3.2, 3.8, 5.1};
  const std::vector<double> w{1, 2, 1, 2, 1};
  const Matrix X = design(x);
  const auto fit = eng::_fit_coefficients(X, y, w, "gaussian", "identity", 1e-8, 100);
  const auto wls = eng::_solve_wls(X, y, w);
  EXPECT_EQ(fit.iterations, 2);
  EXPECT_NEAR(fit.beta[0], wls[0], 1e-12);
  EXPECT_NEAR(fit.beta[1], wls[1], 1e-12);
  // Closed form of the weighted regression.
  double sw = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    sw += w[i];
    sx += w[i] * x[i];
    sy += w[i] * y[i];
    sxx += w[i] * x[i] * x[i];
    sxy += w[i] * x[i] * y[i];
  }
  // This slope is worked out without the engine's solver, so an error shared by the fit and
  // _solve_wls would still show. Here the sums give (7 * 74.3 - 21 * 20.9) / (7 * 75 - 21^2) =
  // 81.2 / 84, about 0.9667.
  const double slope = (sw * sxy - sx * sy) / (sw * sxx - sx * sx);
  EXPECT_NEAR(fit.beta[1], slope, 1e-12);
}

// A common factor on the weights cancels from the weighted normal equations, so the coefficients
// must not move. The equal iteration counts also require a stopping rule that does not react to
// the size of the weights.
TEST(GlmIrls, ScalingTheWeightsLeavesTheFitAndScalesTheWorkingWeights) {
  const std::vector<double> x{0.1, 0.5, 0.9, 1.3, 1.7, 2.1, 2.5};
  // The responses overlap in x, with a 1 at 0.9 and a 0 at 1.3. Without such an overlap a logit
  // fit has no finite maximum and the coefficients would run off instead of converging.
  const std::vector<double> y{0, 0, 1, 0, 1, 1, 1};
  const std::vector<double> w{1, 2, 3, 1, 2, 3, 1};
  std::vector<double> w10(w);
  for (double& v : w10) v *= 10;
  const auto a = eng::_fit_coefficients(design(x), y, w, "binomial", "logit", 1e-10, 100);
  const auto b = eng::_fit_coefficients(design(x), y, w10, "binomial", "logit", 1e-10, 100);
  EXPECT_EQ(a.iterations, b.iterations);
  for (std::size_t j = 0; j < 2; ++j) EXPECT_NEAR(a.beta[j], b.beta[j], 1e-10);
  for (std::size_t i = 0; i < x.size(); ++i) {
    // The working weights do carry the factor 10, unlike the coefficients. The sandwich takes them
    // as input, so they have to stay on the same scale as the weights in the scores.
    EXPECT_NEAR(b.w_irls[i], 10 * a.w_irls[i], 1e-9);
    // Canonical link: the final working weights are w V(mu).
    EXPECT_NEAR(a.w_irls[i], w[i] * a.mu[i] * (1 - a.mu[i]), 1e-12);
  }
}

// The same data converge when 100 iterations are allowed, so the failures here come from the
// iteration limit alone and not from the data.
TEST(GlmIrls, NonConvergenceIsAModelError) {
  const std::vector<double> x{0.1, 0.5, 0.9, 1.3, 1.7, 2.1, 2.5};
  const std::vector<double> y{0, 0, 1, 0, 1, 1, 1};
  const std::vector<double> w(7, 1.0);
  struct Case {
    // A limit of 1 cannot succeed because convergence needs a step to compare with. A limit of 0
    // never enters the loop but still ends in the same error, not in a fit returned from the
    // starting values.
    std::int64_t max_iter;
    std::string detail;
  };
  for (const auto& c : std::vector<Case>{{1, "Optimization did not converge after 1 iterations."},
                                         {0, "Optimization did not converge after 0 iterations."}}) {
    try {
      (void)eng::_fit_coefficients(design(x), y, w, "binomial", "logit", 1e-8, c.max_iter);
      FAIL();
    } catch (const ModelError& e) {
      EXPECT_EQ(e.code(), "CONVERGENCE_FAILED");
      EXPECT_EQ(e.title(), "Convergence failed");
      EXPECT_EQ(e.detail(), c.detail);
      EXPECT_EQ(e.where(), "GLM Engine (IRLS)");
      EXPECT_EQ(e.hint(), "Try rescaling weights or checking for perfect separation.");
      // An assertion that ends the test is needed here because the next lines dereference the
      // optional extra data.
      ASSERT_TRUE(e.extra());
      EXPECT_EQ(e.extra()->at("tolerance"), Value(1e-8));
      // The last difference has a value known in advance only when no iteration has run: it is
      // then still at its start of 0.0.
      if (c.max_iter == 0) {
        EXPECT_EQ(e.extra()->at("last_diff"), Value(0.0));
      }
    }
  }
  // An unknown family passes the start and fails at the first iteration.
  EXPECT_THROW((void)eng::_fit_coefficients(design(x), y, w, "probit", "logit", 1e-8, 5), ValueError);
  // An unknown link fails before anything else.
  EXPECT_THROW((void)eng::_fit_coefficients(design(x), y, w, "probit", "probit", 1e-8, 0), ValueError);
}

// Both columns hold the same values 1 to 4 and so does the response, so each pair of coefficients
// summing to 1 fits exactly. The shortest such pair is (0.5, 0.5); a solver that drops a column
// would return (1, 0) or (0, 1) instead.
TEST(GlmIrls, RankDeficientLeastSquaresTakesTheMinimumLengthSolution) {
  Matrix X(4, 2);
  const std::vector<double> z{1, 2, 3, 4};
  for (std::size_t i = 0; i < 4; ++i) X.at(i, 0) = X.at(i, 1) = static_cast<double>(i + 1);
  const auto b = eng::_solve_wls(X, z, std::vector<double>{1, 1, 1, 1});
  EXPECT_NEAR(b[0], 0.5, 1e-12);
  EXPECT_NEAR(b[1], 0.5, 1e-12);
}

// The sandwich for a Gaussian fit written out by hand: D = (X'WX)^-1 and G
// the centred outer products of the per-unit score totals, m / (m - 1).
// A column nearly collinear with the others (the cross-products too
// ill-conditioned for Cholesky) keeps its coefficient and its variance in
// whatever unit it is measured: the rank is decided on the columns scaled
// to one size, in the least-squares step and in the bread, also with a
// negative weight.
TEST(GlmIrls, NearlyCollinearColumnsKeepTheirRankInAnyUnit) {
  const std::size_t n = 9;
  // The third column is the second plus an offset cycling through -3e-4, 0 and 3e-4, giving
  // 0.9997, 2, 3.0003 and so on. The unit multiplies the finished column, so the geometry is
  // unchanged and only the column's size differs.
  auto design_in = [&](double unit) {
    Matrix X(n, 3);
    for (std::size_t i = 0; i < n; ++i) {
      const auto t = static_cast<double>(i + 1);
      X.at(i, 0) = 1.0;
      X.at(i, 1) = t;
      X.at(i, 2) = (t + 3e-4 * (static_cast<double>(i % 3) - 1.0)) * unit;
    }
    return X;
  };
  const Matrix X1 = design_in(1.0);
  // The vector z is an exact linear function of the design with coefficients 1, 2 and 3, so the
  // solver can be checked against known answers. The response y adds residuals of -0.25 and 0.5 by
  // turns, without which the scores and the sandwich would be zero.
  std::vector<double> z(n), y(n), mu(n);
  for (std::size_t i = 0; i < n; ++i) {
    z[i] = 1.0 + 2.0 * X1.at(i, 1) + 3.0 * X1.at(i, 2);
    y[i] = z[i] + (i % 2 ? 0.5 : -0.25);
    mu[i] = z[i];
  }
  for (const bool negative : {false, true}) {
    std::vector<double> w{1, 2, 1, 3, 1, 2, 1, 3, 2};
    if (negative) w[4] = -0.5;
    // The reference covariance is recomputed for each set of weights, in unit 1. The weights are
    // passed twice because for the Gaussian family with the identity link the working weights
    // equal the given ones.
    const Matrix V1 = eng::_compute_sandwich(X1, y, mu, w, w, nullptr, nullptr, 1.0, "gaussian", "identity");
    for (const double unit : {1.0, 1e-15, 1e15}) {
      std::ostringstream trace;
      trace << (negative ? "a negative weight, " : "") << "unit " << unit;
      SCOPED_TRACE(trace.str());
      const Matrix X = design_in(unit);
      if (!negative) {
        const auto b = eng::_solve_wls(X, z, w);
        EXPECT_NEAR(b[1], 2.0, 1e-6);
        // Measuring the column in a unit u divides its coefficient by u, so the product returns to
        // 3. With u = 1e-15 the raw coefficient is 3e15; a rank rule based on raw column sizes
        // would drop such a column and the product would be 0.
        EXPECT_NEAR(b[2] * unit, 3.0, 1e-6);
      }
      // With a negative weight the cross-product is formed, and its
      // condition number squared costs digits.
      const double tol = negative ? 1e-5 : 1e-6;
      const Matrix V = eng::_compute_sandwich(X, y, mu, w, w, nullptr, nullptr, 1.0, "gaussian", "identity");
      EXPECT_NEAR(V.at(1, 1), V1.at(1, 1), tol * V1.at(1, 1));
      // A variance scales with the square of its coefficient, hence the unit appears twice. The
      // variance of the second column, checked just before, must not react to the unit of its
      // neighbour at all.
      EXPECT_NEAR(V.at(2, 2) * unit * unit, V1.at(2, 2), tol * V1.at(2, 2));
    }
  }
}

TEST(GlmSandwich, DesignCasesAgainstTheClosedForm) {
  const std::vector<double> x{0.5, 1.0, 1.5, 2.0, 3.0, 3.5, 4.0, 5.0};
  const std::vector<double> y{1.0, 1.4, 2.1, 2.2, 3.3, 3.2, 4.4, 5.1};
  const std::vector<double> w{1, 2, 1, 2, 1, 2, 1, 2};
  const Matrix X = design(x);
  const auto fit = eng::_fit_coefficients(X, y, w, "gaussian", "identity", 1e-10, 100);
  const std::vector<std::int64_t> strata{1, 1, 1, 1, 2, 2, 2, 2};
  // Codes 1 and 2 occur in both strata and 3 only in the second. Pooled over the table they make
  // three units; counted within strata they make 2 + 3 = 5, so the two readings give different
  // covariances.
  const std::vector<std::int64_t> psu_reused{1, 1, 2, 2, 1, 1, 2, 3};
  const est::Labels S = est::Labels::from(std::span<const std::int64_t>(strata));
  const est::Labels P = est::Labels::from(std::span<const std::int64_t>(psu_reused));

  // Recomputes the covariance with plain loops as D G D. Strata are small non-negative integers
  // here because the number also indexes f, the multiplier of that stratum's contribution.
  auto by_hand = [&](const std::vector<int>& stratum, const std::vector<int>& unit, const std::vector<double>& f) {
    // D
    double a = 0, b = 0, c = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      a += w[i];
      b += w[i] * x[i];
      c += w[i] * x[i] * x[i];
    }
    // D is the inverse of the 2 by 2 matrix {a, b; b, c}. With these data a = 12, b = 32 and c =
    // 112, so det = 320 and D = {0.35, -0.1; -0.1, 0.0375}.
    const double det = a * c - b * b;
    const double D[2][2] = {{c / det, -b / det}, {-b / det, a / det}};
    double G[2][2] = {{0, 0}, {0, 0}};
    // The loop starts at 0 although the stratified cases use codes 1 and 2. Stratum 0 then has no
    // rows and is skipped further down, and the leading 0.0 in those cases' f is only a filler.
    for (int h = 0; h <= *std::max_element(stratum.begin(), stratum.end()); ++h) {
      // Totals and unit codes start empty for each stratum, which is what makes a code reused in
      // another stratum a separate unit.
      std::vector<std::array<double, 2>> tot;
      std::vector<int> ids;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (stratum[i] != h) continue;
        auto it = std::find(ids.begin(), ids.end(), unit[i]);
        // The position is taken before anything is appended, since push_back may invalidate the
        // iterator. For a code not seen yet it equals the current size, which is the index the new
        // total is about to get.
        std::size_t k = static_cast<std::size_t>(it - ids.begin());
        if (it == ids.end()) {
          ids.push_back(unit[i]);
          tot.push_back({0, 0});
        }
        const double s = w[i] * (y[i] - fit.mu[i]);
        tot[k][0] += s;
        tot[k][1] += s * x[i];
      }
      const double m = static_cast<double>(tot.size());
      // A stratum with one unit has no spread to measure, and m / (m - 1) would divide by zero.
      // The same test skips a stratum number without rows.
      if (m < 2) continue;
      double mean[2] = {0, 0};
      for (const auto& t : tot) {
        mean[0] += t[0] / m;
        mean[1] += t[1] / m;
      }
      // Deviations are taken from the stratum's own mean, so differences between strata add
      // nothing. The factor m / (m - 1) is 2 for a stratum of two units and 1.5 for one of three.
      for (const auto& t : tot)
        for (int r = 0; r < 2; ++r)
          for (int q = 0; q < 2; ++q) G[r][q] += f[static_cast<std::size_t>(h)] * m / (m - 1) * (t[r] - mean[r]) * (t[q] - mean[q]);
    }
    // The result is laid out row by row, entry (r, q) at r * 2 + q, to match the order of Matrix's
    // data in the comparison below.
    std::vector<double> V(4, 0.0);
    for (int r = 0; r < 2; ++r)
      for (int q = 0; q < 2; ++q)
        for (int k = 0; k < 2; ++k)
          for (int l = 0; l < 2; ++l) V[static_cast<std::size_t>(r * 2 + q)] += D[r][k] * G[k][l] * D[l][q];
    return V;
  };

  struct Case {
    std::string name;
    // A null pointer stands for no strata or no units. The integer vectors below restate the same
    // grouping for the hand calculation and must be kept in step with the labels.
    const est::Labels* strata;
    const est::Labels* psu;
    est::Fpc fpc;
    std::vector<int> stratum, unit;
    std::vector<double> f;
  };
  // The map names only the second stratum. The first one is absent and keeps the multiplier 1, as
  // the expected f of {0.0, 1.0, 0.5} states.
  CategoryMap<double> by_text;
  by_text.set(Category(std::string("2")), 0.5);  // the text form of the integer code 2
  const std::vector<Case> cases = {
      {"no strata, no units: every row a unit", nullptr, nullptr, 1.0, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7}, {1.0}},
      {"units without strata", nullptr, &P, 1.0, {0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 2, 2, 1, 1, 2, 3}, {1.0}},
      {"unit codes reused across strata are distinct units", &S, &P, 1.0, {1, 1, 1, 1, 2, 2, 2, 2},
       {1, 1, 2, 2, 1, 1, 2, 3}, {0.0, 1.0, 1.0}},
      {"fpc per stratum through the text form of the code", &S, &P, by_text, {1, 1, 1, 1, 2, 2, 2, 2},
       {1, 1, 2, 2, 1, 1, 2, 3}, {0.0, 1.0, 0.5}},
      {"fpc 0 gives the zero matrix", &S, &P, 0.0, {1, 1, 1, 1, 2, 2, 2, 2}, {1, 1, 2, 2, 1, 1, 2, 3}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Matrix V = eng::_compute_sandwich(X, y, fit.mu, w, fit.w_irls, c.strata, c.psu, c.fpc, "gaussian", "identity");
    const std::vector<double> want = by_hand(c.stratum, c.unit, c.f);
    // The absolute part of the tolerance matters where the expected entry is 0, as in the case
    // with fpc 0; a relative tolerance alone would then demand an exact match.
    for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(V.data[k], want[k], 1e-12 + 1e-10 * std::fabs(want[k]));
  }

  // Every stratum with a single unit: nothing varies.
  const std::vector<std::int64_t> one_unit_each{5, 5, 5, 5, 6, 6, 6, 6};
  const est::Labels P1 = est::Labels::from(std::span<const std::int64_t>(one_unit_each));
  const Matrix zero = eng::_compute_sandwich(X, y, fit.mu, w, fit.w_irls, &S, &P1, 1.0, "gaussian", "identity");
  for (const double v : zero.data) EXPECT_EQ(v, 0.0);
}

// A non-canonical link: the score carries (dmu/deta) / V(mu). For the gamma
// family with the log link that is 1 / mu, so the sandwich is D G D with
// scores w (y - mu) / mu x and D from the working weights w.
TEST(GlmSandwich, NonCanonicalScoreIsTheQuasiLikelihoodDerivative) {
  const std::vector<double> x{0.5, 1.0, 1.5, 2.0, 3.0, 3.5};
  const std::vector<double> y{1.2, 0.8, 2.5, 1.9, 4.1, 2.9};
  const std::vector<double> w{1, 2, 1, 2, 1, 2};
  const Matrix X = design(x);
  // For gamma with the log link the variance mu^2 and the squared derivative (1 / mu)^2 cancel, so
  // the working weights reduce to w. That is why the sums below use w and not the fitted means.
  const auto fit = eng::_fit_coefficients(X, y, w, "gamma", "log", 1e-12, 100);
  const Matrix V = eng::_compute_sandwich(X, y, fit.mu, w, fit.w_irls, nullptr, nullptr, 1.0, "gamma", "log");
  double a = 0, b = 0, c = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    a += w[i];
    b += w[i] * x[i];
    c += w[i] * x[i] * x[i];
  }
  const double det = a * c - b * b;
  const double D[2][2] = {{c / det, -b / det}, {-b / det, a / det}};
  // No strata or units are passed, so each of the six rows is its own unit and the correction is 6
  // / 5.
  const double n = 6;
  double mean[2] = {0, 0};
  std::vector<std::array<double, 2>> s;
  for (std::size_t i = 0; i < x.size(); ++i) {
    // The variance mu^2 divides the residual and the mean's derivative mu multiplies it, leaving
    // one division by mu. Leaving out the derivative would divide by mu twice, which the
    // comparison at the end would catch.
    const double f = w[i] * (y[i] - fit.mu[i]) / fit.mu[i];
    s.push_back({f, f * x[i]});
    mean[0] += f / n;
    mean[1] += f * x[i] / n;
  }
  double G[2][2] = {{0, 0}, {0, 0}};
  for (const auto& t : s)
    for (int r = 0; r < 2; ++r)
      for (int q = 0; q < 2; ++q) G[r][q] += n / (n - 1) * (t[r] - mean[r]) * (t[q] - mean[q]);
  for (int r = 0; r < 2; ++r) {
    for (int q = 0; q < 2; ++q) {
      double v = 0;
      for (int k = 0; k < 2; ++k)
        for (int l = 0; l < 2; ++l) v += D[r][k] * G[k][l] * D[l][q];
      EXPECT_NEAR(V.at(static_cast<std::size_t>(r), static_cast<std::size_t>(q)), v, 1e-10 * std::fabs(v));
    }
  }
}

// The rows repeat y, w and x from the sandwich test. The other columns set up special cases: x2 is
// exactly twice x, p reuses codes 1 and 2 in both strata of h, p3 gives each row its own code, and
// q puts the whole table under a single code.
frame::DataFrame engine_table() {
  using frame::Column;
  using frame::Series;
  const std::vector<double> one(8, 1.0);
  return frame::DataFrame({Series("y", Column::from_double({1.0, 1.4, 2.1, 2.2, 3.3, 3.2, 4.4, 5.1})),
                           Series("w", Column::from_double({1, 2, 1, 2, 1, 2, 1, 2})),
                           Series("_intercept_", Column::from_double(one)),
                           Series("x", Column::from_double({0.5, 1.0, 1.5, 2.0, 3.0, 3.5, 4.0, 5.0})),
                           Series("zero", Column::from_double(std::vector<double>(8, 0.0))),
                           Series("x2", Column::from_double({1.0, 2.0, 3.0, 4.0, 6.0, 7.0, 8.0, 10.0})),
                           Series("h", Column::from_int64({1, 1, 1, 1, 2, 2, 2, 2})),
                           Series("p", Column::from_int64({1, 1, 2, 2, 1, 1, 2, 2})),
                           Series("p3", Column::from_int64({1, 2, 3, 4, 5, 6, 7, 8})),
                           Series("q", Column::from_int64(std::vector<std::int64_t>(8, 7)))});
}

TEST(GlmEngineEntry, DesignDegreesOfFreedomCountUnitsWithinStrata) {
  struct Case {
    std::string name;
    Value stratum, psu;
    double df;
  };
  // Degrees of freedom are units minus strata, with a floor of 1: h with p has 4 - 2 = 2, while h
  // with q has 2 - 2 = 0 and is raised to 1. Grouping by p3 in the list case would make eight
  // strata and end at the floor, so the 2 shows that h was used.
  const std::vector<Case> cases = {
      {"neither strata nor units: n - 1", Value(), Value(), 7.0},
      {"units without strata: units - 1", Value(), Value("p3"), 7.0},
      {"strata without units: n - strata", Value("h"), Value(), 6.0},
      {"unit codes 1, 2 in both strata are four units", Value("h"), Value("p"), 2.0},
      {"one unit per stratum: at least 1", Value("h"), Value("q"), 1.0},
      {"a list of stratum names groups by the first", Value::list({"h", "p3"}), Value("p"), 2.0},
      {"a list of unset and empty names is no stratum", Value::list({Value(), ""}), Value("p"), 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = eng::fit_glm_engine({.data = engine_table(),
                                        .y = "y",
                                        .features = {"_intercept_", "x"},
                                        .weight = "w",
                                        .family = "gaussian",
                                        .link = "identity",
                                        .stratum = c.stratum,
                                        .psu = c.psu});
    // The value follows the design and not the number of coefficients: without strata or units it
    // is 8 - 1 = 7, where the usual count for a two-column model would be 8 - 2 = 6.
    EXPECT_EQ(r.df_resid, c.df);
  }
}

TEST(GlmEngineEntry, ScaleDoesNotGrowWithTheWeights) {
  frame::DataFrame t = engine_table();
  const auto a = eng::fit_glm_engine(
      {.data = t, .y = "y", .features = {"_intercept_", "x"}, .weight = "w", .family = "gaussian", .link = "identity"});
  std::vector<double> w10 = t.column("w").to_doubles();
  for (double& v : w10) v *= 10;
  // The table keeps the tenfold weights from here on, so the mean of squared residuals below is
  // formed with them. The factor cancels between numerator and denominator, and the result can
  // still be compared with the first fit's scale.
  t = t.with_column(frame::Series("w", frame::Column::from_double(w10)));
  const auto b = eng::fit_glm_engine(
      {.data = t, .y = "y", .features = {"_intercept_", "x"}, .weight = "w", .family = "gaussian", .link = "identity"});
  EXPECT_NEAR(a.scale, b.scale, 1e-12 * a.scale);
  // The weighted mean of the squared residuals.
  const std::vector<double> y = t.column("y").to_doubles(), x = t.column("x").to_doubles();
  double num = 0, den = 0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    const double r = y[i] - a.params[0] - a.params[1] * x[i];
    num += w10[i] * r * r;
    den += w10[i];
  }
  // The divisor is the sum of the weights, 120 here, with no correction for the number of
  // coefficients.
  EXPECT_NEAR(a.scale, num / den, 1e-12);
  // For the binomial family the dispersion is fixed at 1 and not estimated from residuals, so the
  // comparison can be exact. The zeros and ones overlap in x, which keeps the logit fit finite.
  const auto bin = eng::fit_glm_engine({.data = t.with_column(frame::Series("y", frame::Column::from_double({0, 1, 0, 1, 1, 0, 1, 1}))),
                                        .y = "y",
                                        .features = {"_intercept_", "x"},
                                        .weight = "w",
                                        .family = "binomial",
                                        .link = "logit"});
  EXPECT_EQ(bin.scale, 1.0);
}

TEST(GlmEngineEntry, AliasedColumnsAreNaNAndTheRestIsTheReducedFit) {
  const frame::DataFrame t = engine_table();
  // The order of the features matters: x comes before x2, so x keeps its coefficient and the later
  // column is the one reported as aliased.
  const auto full = eng::fit_glm_engine({.data = t,
                                         .y = "y",
                                         .features = {"_intercept_", "x", "zero", "x2"},
                                         .weight = "w",
                                         .family = "gaussian",
                                         .link = "identity",
                                         .stratum = Value("h"),
                                         .psu = Value("p")});
  const auto reduced = eng::fit_glm_engine({.data = t,
                                            .y = "y",
                                            .features = {"_intercept_", "x"},
                                            .weight = "w",
                                            .family = "gaussian",
                                            .link = "identity",
                                            .stratum = Value("h"),
                                            .psu = Value("p")});
  ASSERT_EQ(full.params.size(), 4U);
  EXPECT_NEAR(full.params[0], reduced.params[0], 1e-10);
  EXPECT_NEAR(full.params[1], reduced.params[1], 1e-10);
  EXPECT_TRUE(std::isnan(full.params[2]));
  EXPECT_TRUE(std::isnan(full.params[3]));  // x2 = 2 x (aliased with x)
  // One row and one column are walked, row 2 for the zero column and column 3 for x2. Aliased
  // entries are NaN rather than 0, so they cannot be mistaken for a coefficient known without
  // error.
  for (std::size_t j = 0; j < 4; ++j) {
    EXPECT_TRUE(std::isnan(full.cov_params.at(2, j)));
    EXPECT_TRUE(std::isnan(full.cov_params.at(j, 3)));
  }
  EXPECT_NEAR(full.cov_params.at(1, 1), reduced.cov_params.at(1, 1), 1e-12);
  // The fit statistics count the 2 estimable coefficients, not the 4
  // columns: the model scores as the reduced one.
  ASSERT_TRUE(full.aic && full.bic && full.r_squared && full.r_squared_adj);
  ASSERT_TRUE(reduced.aic && reduced.bic && reduced.r_squared_adj);
  EXPECT_NEAR(*full.aic, *reduced.aic, 1e-9);
  EXPECT_NEAR(*full.bic, *reduced.bic, 1e-9);
  EXPECT_NEAR(*full.r_squared_adj, *reduced.r_squared_adj, 1e-12);
  // Only one estimable covariate counts besides the intercept, so the penalty is 7 / 6. Counting
  // the aliased columns as well would make it 7 / 4 and lower the adjusted value.
  EXPECT_NEAR(*full.r_squared_adj, 1.0 - (1.0 - *full.r_squared) * (8.0 - 1) / (8.0 - 1 - 1), 1e-12);
}

// A constant response has no variation around its mean, so R-squared would divide by zero. It is
// left unset together with its adjusted form, while AIC and BIC are still filled in; callers must
// test the optional before reading it.
TEST(GlmEngineEntry, ConstantResponseLeavesRSquaredUnset) {
  const frame::DataFrame t =
      engine_table().with_column(frame::Series("y", frame::Column::from_double(std::vector<double>(8, 2.0))));
  const auto r = eng::fit_glm_engine(
      {.data = t, .y = "y", .features = {"_intercept_", "x"}, .weight = "w", .family = "gaussian", .link = "identity"});
  EXPECT_FALSE(r.r_squared);
  EXPECT_FALSE(r.r_squared_adj);
  EXPECT_TRUE(r.aic);
  EXPECT_TRUE(r.bic);
}

// The engine's own R-squared, like the front end's, does not depend on the
// unit of the response or on the size of the weights.
TEST(GlmEngineEntry, RSquaredDoesNotDependOnTheUnitOfTheResponse) {
  struct Case {
    std::string name;
    // Squared residuals scale with y_factor^2 * w_factor, so the second case shrinks the deviance
    // by 1e-14 * 1e-6 = 1e-20. A check for zero variation or for convergence against a fixed small
    // number would misfire at that size.
    double y_factor, w_factor;
  };
  const frame::DataFrame t = engine_table();
  const auto base = eng::fit_glm_engine(
      {.data = t, .y = "y", .features = {"_intercept_", "x"}, .weight = "w", .family = "gaussian", .link = "identity"});
  ASSERT_TRUE(base.r_squared && base.r_squared_adj);
  for (const Case& c : std::vector<Case>{{"y in billionths", 1e-9, 1.0},
                                         {"y tiny, weights small", 1e-7, 1e-6},
                                         {"y in billions", 1e9, 1.0}}) {
    SCOPED_TRACE(c.name);
    std::vector<double> y = t.column("y").to_doubles();
    for (double& v : y) v *= c.y_factor;
    std::vector<double> w = t.column("w").to_doubles();
    for (double& v : w) v *= c.w_factor;
    const frame::DataFrame u = t.with_column(frame::Series("y", frame::Column::from_double(y)))
                                   .with_column(frame::Series("w", frame::Column::from_double(w)));
    const auto r = eng::fit_glm_engine(
        {.data = u, .y = "y", .features = {"_intercept_", "x"}, .weight = "w", .family = "gaussian", .link = "identity"});
    ASSERT_TRUE(r.r_squared);
    ASSERT_TRUE(r.r_squared_adj);
    EXPECT_NEAR(*r.r_squared, *base.r_squared, 1e-9);
    EXPECT_NEAR(*r.r_squared_adj, *base.r_squared_adj, 1e-9);
    // An equal count shows that the stopping rule is relative too: a change compared with a fixed
    // threshold would end the tiny cases early and keep the billions case running longer.
    EXPECT_EQ(r.iterations, base.iterations);
    // The slope carries the unit of y and scales with it, so its tolerance is relative, unlike the
    // unit-free R-squared values above.
    EXPECT_NEAR(r.params[1], base.params[1] * c.y_factor, 1e-9 * std::fabs(base.params[1] * c.y_factor));
  }
}

// The entry rejects a limit of 0 with a ValueError, whereas _fit_coefficients called directly with
// 0 reports a convergence failure. The messages print the value by type, 0.0 for the tolerance and
// 0 for the count.
TEST(GlmEngineEntry, ToleranceAndIterationLimitAreCheckedBeforeFitting) {
  struct Case {
    double tol;
    std::int64_t max_iter;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{{0.0, 100, "tol must be a number above 0; got 0.0."},
                                         {1e-8, 0, "max_iter must be at least 1; got 0."}}) {
    SCOPED_TRACE(c.message);
    try {
      (void)eng::fit_glm_engine({.data = engine_table(),
                                 .y = "y",
                                 .features = {"_intercept_", "x"},
                                 .weight = "w",
                                 .family = "gaussian",
                                 .link = "identity",
                                 .tol = c.tol,
                                 .max_iter = c.max_iter});
      // ADD_FAILURE records the problem without returning, so the remaining case is still tried.
      ADD_FAILURE() << "accepted";
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
}  // namespace oru
