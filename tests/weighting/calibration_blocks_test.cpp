// Linear calibration over many records: the normal matrix is built a block of
// records at a time, so the totals must be met whatever the number of
// columns (padded or not), block boundaries, negative weights inside a block,
// per-record scales and domains.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/weighting/adj_calibration.hpp"

namespace ew = oru::engine::weighting;

namespace {

/// A smooth, full-rank auxiliary matrix: an intercept and k − 1 oscillating columns.
oru::Matrix aux(std::size_t n, std::size_t k) {
  oru::Matrix X(n, k, 1.0);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 1; j < k; ++j)
      X.data[i * k + j] = 1.5 + std::sin(0.37 * static_cast<double>(i + 1) * static_cast<double>(j) + 0.1 * static_cast<double>(j));
  return X;
}

/// Σ w·g·x over the selected records (all when `code` < 0).
std::vector<double> totals(const oru::Matrix& X, const std::vector<double>& wg, const std::vector<std::uint32_t>& codes,
                           long code) {
  std::vector<double> t(X.cols, 0.0);
  for (std::size_t i = 0; i < X.rows; ++i)
    if (code < 0 || codes[i] == static_cast<std::uint32_t>(code))
      for (std::size_t j = 0; j < X.cols; ++j) t[j] += wg[i] * X.data[i * X.cols + j];
  return t;
}

}  // namespace

TEST(WeightingCalibration, ManyRecordsMeetTheTotals) {
  struct Case {
    std::size_t n, k;
    bool negative, per_record_scale;
  };
  const std::vector<Case> cases{{1000, 1, false, false}, {1000, 5, false, false}, {1000, 8, false, true},
                                {517, 7, true, false},   {517, 13, true, true},   {300, 20, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("n=" + std::to_string(c.n) + " k=" + std::to_string(c.k));
    const oru::Matrix X = aux(c.n, c.k);
    std::vector<double> w(c.n);
    for (std::size_t i = 0; i < c.n; ++i) w[i] = 1.0 + static_cast<double>((i * 7) % 11);
    if (c.negative)
      for (std::size_t i = 130; i < 133; ++i) w[i] = -0.5;
    std::vector<double> s(c.n, 1.0);
    if (c.per_record_scale)
      for (std::size_t i = 0; i < c.n; ++i) s[i] = 0.5 + static_cast<double>(i % 3) * 0.25;
    const std::vector<std::uint32_t> none;
    std::vector<double> tx = totals(X, w, none, -1);
    for (std::size_t j = 0; j < c.k; ++j) tx[j] *= 1.03 + 0.01 * static_cast<double>(j % 4);
    const ew::ScaleArg scale = c.per_record_scale ? ew::ScaleArg(s) : ew::ScaleArg(1.0);
    const std::vector<double> wg = ew::_calibrate({.samp_weight = w, .aux_vars = &X, .control = tx, .scale = scale});
    const std::vector<double> got = totals(X, wg, none, -1);
    for (std::size_t j = 0; j < c.k; ++j) EXPECT_NEAR(got[j] / tx[j], 1.0, 1e-10) << "column " << j;
    // The additive form is the same adjustment divided by w.
    const std::vector<double> g =
        ew::_calibrate({.samp_weight = w, .aux_vars = &X, .control = tx, .scale = scale, .additive = true});
    for (std::size_t i = 0; i < c.n; ++i) EXPECT_NEAR(g[i] * w[i], wg[i], 1e-9 * std::fabs(wg[i]) + 1e-12) << "at " << i;
  }
}

TEST(WeightingCalibration, ManyRecordsPerDomain) {
  const std::size_t n = 900;
  const std::size_t k = 6;
  const oru::Matrix X = aux(n, k);
  std::vector<double> w(n);
  for (std::size_t i = 0; i < n; ++i) w[i] = 2.0 + static_cast<double>(i % 5);
  ew::DomainLabels dom;
  dom.codes.resize(n);
  for (std::size_t i = 0; i < n; ++i) dom.codes[i] = static_cast<std::uint32_t>((i * 13) % 3);
  dom.levels = {oru::Value("a"), oru::Value("b"), oru::Value("c")};
  oru::KeyMap<oru::DomainControl> per;
  std::vector<std::vector<double>> want(2);
  for (std::uint32_t d = 0; d < 2; ++d) {
    want[d] = totals(X, w, dom.codes, d);
    oru::KeyMap<double> m;
    for (std::size_t j = 0; j < k; ++j) {
      want[d][j] *= 0.95 + 0.02 * static_cast<double>(j + d);
      m.set(oru::Value("x" + std::to_string(j)), want[d][j]);
    }
    per.set(dom.levels[d], oru::DomainControl(std::move(m)));
  }
  const std::vector<double> wg = ew::_calibrate({.samp_weight = w, .aux_vars = &X, .control = per, .domain = &dom});
  for (std::uint32_t d = 0; d < 2; ++d) {
    const std::vector<double> got = totals(X, wg, dom.codes, d);
    for (std::size_t j = 0; j < k; ++j) EXPECT_NEAR(got[j] / want[d][j], 1.0, 1e-10) << "domain " << d << " column " << j;
  }
  // Domain c has no control: its records keep their weights.
  for (std::size_t i = 0; i < n; ++i)
    if (dom.codes[i] == 2) {
      EXPECT_EQ(wg[i], w[i]) << "at " << i;
    }
}
