// Weighted quantiles and Woodruff limits.
#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/estimation/taylor_internal.hpp"

namespace oru::engine::estimation {

namespace detail {

SortedValues sort_values(std::span<const double> y, std::span<const double> w) {
  const std::size_t n = y.size();
  std::vector<std::pair<double, std::uint32_t>> keyed(n);
  for (std::size_t i = 0; i < n; ++i) keyed[i] = {y[i], static_cast<std::uint32_t>(i)};
  // Ties (and NaN, placed last) keep their record order, as a stable sort would.
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    const bool an = std::isnan(a.first);
    const bool bn = std::isnan(b.first);
    if (an != bn) return bn;
    if (!an && a.first != b.first) return a.first < b.first;
    return a.second < b.second;
  });
  SortedValues s;
  s.ys.resize(n);
  s.ws.resize(n);
  s.cdf.resize(n);
  double run = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    s.ys[i] = keyed[i].first;
    s.ws[i] = w[keyed[i].second];
    run += s.ws[i];
    s.cdf[i] = run;
  }
  s.total = run;
  if (run == 0.0) {
    s.cdf.clear();
  } else {
    for (auto& c : s.cdf) c /= run;
  }
  return s;
}

double quantile_rule(std::span<const double> ys, std::span<const double> cdf, double p,
                     std::optional<QuantileMethod> q_method) {
  const std::size_t n = ys.size();
  if (n == 0) return kNaN;
  if (n == 1) return ys[0];
  const std::size_t idx = static_cast<std::size_t>(std::upper_bound(cdf.begin(), cdf.end(), p) - cdf.begin());
  // A share the first value already covers is that value; a share reached
  // only by the last one is the largest value, whatever the rule.
  if (idx == 0) return ys[0];
  if (idx >= n) return ys[n - 1];
  const std::size_t left = idx - 1;
  const std::size_t right = idx;
  switch (q_method.value_or(QuantileMethod::LINEAR)) {
    case QuantileMethod::LOWER: return ys[left];
    case QuantileMethod::HIGHER: return ys[right];
    case QuantileMethod::MIDDLE: return (ys[left] + ys[right]) / 2.0;
    case QuantileMethod::NEAREST: {
      const double dl = std::fabs(p - cdf[left]);
      const double dr = std::fabs(cdf[right] - p);
      return dl <= dr ? ys[left] : ys[right];
    }
    case QuantileMethod::LINEAR: break;
  }
  const double denom = cdf[right] - cdf[left];
  if (!(denom > 0.0)) return ys[left];
  if (p == cdf[left]) return (ys[left] + ys[right]) / 2.0;
  const double f = (p - cdf[left]) / denom;
  return (1.0 - f) * ys[left] + f * ys[right];
}

}  // namespace detail

double _weighted_quantile(const WeightedQuantileArgs& args) {
  if (!(args.p >= 0.0 && args.p <= 1.0)) throw ValueError("p must be in [0, 1].");
  detail::check_length(args.y_sorted.size(), "y_sorted", args.cdf.size(), "cdf");
  return detail::quantile_rule(args.y_sorted, args.cdf, args.p, args.q_method);
}

double _weighted_median(const WeightedMedianArgs& args) {
  if (args.y.empty()) throw IndexError("the weighted median needs at least one value");
  detail::check_length(args.y.size(), "y", args.wgt.size(), "samp_weight");
  const detail::SortedValues s = detail::sort_values(args.y, args.wgt);
  if (s.total == 0.0) return detail::kNaN;
  return detail::quantile_rule(s.ys, s.cdf, 0.5, args.q_method);
}

namespace {

double value_at_share(const std::vector<double>& ys, const std::vector<double>& cdf, double p) {
  const std::size_t n = ys.size();
  if (p <= cdf[0]) return ys[0];
  if (p >= cdf[n - 1]) return ys[n - 1];
  // Weights of mixed sign leave cdf unordered; keep both neighbours inside.
  const std::size_t idx = std::clamp<std::size_t>(
      static_cast<std::size_t>(std::upper_bound(cdf.begin(), cdf.end(), p) - cdf.begin()), 1, n - 1);
  const double x0 = cdf[idx - 1];
  const double x1 = cdf[idx];
  const double y0 = ys[idx - 1];
  const double y1 = ys[idx];
  if (p == x0) return y0;
  const double f = (p - x0) / (x1 - x0);
  return (1.0 - f) * y0 + f * y1;
}

}  // namespace

std::pair<double, double> _quantile_ci_from_p(std::span<const double> y, std::span<const double> w, double p0,
                                              double se_p, double tcrit, QuantileMethod /*q_method*/) {
  if (y.empty()) throw IndexError("quantile limits need at least one value");
  detail::check_length(y.size(), "y", w.size(), "w");
  const detail::SortedValues s = detail::sort_values(y, w);
  if (!(s.total > 0.0)) throw ValueError("Weights must sum to a positive value.");
  const double p_lo = std::max(0.0, p0 - tcrit * se_p);  // NaN gives 0.0
  const double p_hi = std::min(1.0, p0 + tcrit * se_p);  // NaN gives 1.0
  return {value_at_share(s.ys, s.cdf, p_lo), value_at_share(s.ys, s.cdf, p_hi)};
}

}  // namespace oru::engine::estimation
