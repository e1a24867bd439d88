// The GLM engine's exp and log over blocks of rows against the C library's,
// across the kernels' ranges and at the values they hand to the library.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/regression/glm_internal.hpp"

namespace oru {
namespace {

namespace kernels = engine::regression::detail;

/// Units in the last place between a and b (finite, same sign).
double ulps_apart(double a, double b) {
  if (a == b) return 0.0;
  const double step = std::nextafter(std::fabs(b), std::numeric_limits<double>::infinity()) - std::fabs(b);
  return std::fabs(a - b) / step;
}

TEST(GlmKernels, ExpAndLogOverBlocksAgreeWithTheLibrary) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kTiny = std::numeric_limits<double>::denorm_min();
  struct Case {
    const char* what;
    std::vector<double> x;
  };
  auto spread = [](double lo, double hi, std::size_t count) {
    std::vector<double> out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = lo + (hi - lo) * static_cast<double>(i) / static_cast<double>(count - 1);
    return out;
  };
  auto powers = [](double lo, double hi, std::size_t count) {
    std::vector<double> out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = std::exp(std::log(lo) + (std::log(hi) - std::log(lo)) * static_cast<double>(i) / static_cast<double>(count - 1));
    return out;
  };
  // Runs `kernel` over the cases block by block and compares every value with
  // `library`: within 2 ulps, and identical where the library gives NaN, an
  // infinity or zero.
  auto check = [](const std::vector<Case>& cases, void (*kernel)(const double*, std::size_t, double*),
                  double (*library)(double)) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      std::vector<double> got(c.x.size());
      for (std::size_t b = 0; b < c.x.size(); b += kernels::kRowBlock) {
        const std::size_t m = std::min(kernels::kRowBlock, c.x.size() - b);
        kernel(c.x.data() + b, m, got.data() + b);
      }
      for (std::size_t i = 0; i < c.x.size(); ++i) {
        const double want = library(c.x[i]);
        if (std::isnan(want)) {
          EXPECT_TRUE(std::isnan(got[i])) << c.x[i];
        } else if (!std::isfinite(want) || want == 0.0) {
          EXPECT_EQ(got[i], want) << c.x[i];
        } else {
          EXPECT_LE(ulps_apart(got[i], want), 2.0) << c.x[i];
        }
      }
    }
  };
  // exp: the clipped predictors, the whole range, and past it.
  const std::vector<Case> exps = {
      {"clipped predictors", spread(-30.0, 30.0, 1003)},
      {"near zero", spread(-1e-3, 1e-3, 257)},
      {"whole range", spread(-708.0, 708.0, 999)},
      {"past the range and special values", {709.5, -745.0, -800.0, 1000.0, kInf, -kInf, kNaN, 0.0, -0.0}},
  };
  check(exps, kernels::exp_block, [](double x) { return std::exp(x); });
  // The log link's means over a block are exp's wherever exp gives a normal
  // real (the predictor of a response in any unit).
  const std::vector<Case> log_means = {
      {"log link, whole range", spread(-708.39, 709.78, 1001)},
      {"log link, near its edges", {-708.39, -708.0, -707.9, 708.0, 708.1, 709.0, 709.5, 709.78, kNaN}},
  };
  check(
      log_means,
      [](const double* eta, std::size_t m, double* mu) {
        kernels::inverse_link_block(eta, m, LinkFunction::LOG, mu);
      },
      [](double x) { return std::exp(x); });
  // log: the guarded means and ratios, around 1, the whole range, and the
  // values the kernel leaves to the library.
  const std::vector<Case> logs = {
      {"means", spread(1e-10, 1.0 - 1e-10, 1001)},
      {"around one", spread(0.99, 1.01, 513)},
      {"whole range", powers(1e-300, 1e300, 997)},
      {"edges and special values",
       {1.0, std::numeric_limits<double>::min(), std::numeric_limits<double>::max(), kTiny, 1e-310, 0.0, -0.0, -1.0,
        kInf, -kInf, kNaN}},
  };
  check(logs, kernels::log_block, [](double x) { return std::log(x); });
}

}  // namespace
}  // namespace oru
