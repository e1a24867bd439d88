// Weighted quantiles and Woodruff limits.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <utility>

#include "engine/estimation/taylor_internal.hpp"

namespace oru::engine::estimation {

namespace detail {

namespace {

/// Ascending with no NaN.
bool ascending(std::span<const double> y) {
  for (std::size_t i = 1; i < y.size(); ++i)
    if (!(y[i - 1] <= y[i])) return false;
  return y.empty() || !std::isnan(y[0]);
}

/// An unsigned key that orders like the real: negatives flipped, positives
/// above them; -0.0 is 0.0 and every NaN one key after +inf.
std::uint64_t order_key(double v) noexcept {
  if (v == 0.0) v = 0.0;
  if (std::isnan(v)) return ~std::uint64_t{0};
  const auto bits = std::bit_cast<std::uint64_t>(v);
  return (bits >> 63) ? ~bits : bits | (std::uint64_t{1} << 63);
}

double from_order_key(std::uint64_t key) noexcept {
  const std::uint64_t top = std::uint64_t{1} << 63;
  return std::bit_cast<double>((key & top) ? key & ~top : ~key);
}

struct Keyed {
  std::uint64_t key;
  double w;
};

}  // namespace

SortedValues sort_values(std::span<const double> y, std::span<const double> w) {
  SortedValues s;
  s.n_records = y.size();
  // A record of weight 0 (a nonrespondent kept in the data) is no part of
  // the weighted distribution: left in, its value would be read as a
  // neighbour of a quantile, or as the smallest or largest value.
  std::vector<double> kept_y;
  std::vector<double> kept_w;
  const bool weightless = std::find(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(y.size()), 0.0) !=
                          w.begin() + static_cast<std::ptrdiff_t>(y.size());
  if (weightless) {
    for (std::size_t i = 0; i < y.size(); ++i) {
      if (w[i] == 0.0) continue;
      kept_y.push_back(y[i]);
      kept_w.push_back(w[i]);
    }
    y = kept_y;
    w = kept_w;
  }
  const std::size_t n = y.size();
  if (ascending(y)) {
    if (weightless) {
      s.own_y = std::move(kept_y);
      s.own_w = std::move(kept_w);
      s.ys = s.own_y;
      s.ws = s.own_w;
    } else {
      s.ys = y;
      s.ws = w.first(n);
    }
  } else {
    // A stable least-significant-digit radix sort on 11-bit digits of the
    // order key, ties (and NaN, last) in record order. One pass counts every
    // digit; digits all records share are skipped; the first pass reads the
    // input and the last writes the sorted values and weights.
    constexpr int kBits = 11;
    constexpr int kDigits = (64 + kBits - 1) / kBits;
    constexpr std::uint64_t kMask = (std::uint64_t{1} << kBits) - 1;
    std::vector<std::size_t> count(static_cast<std::size_t>(kDigits) << kBits, 0);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t key = order_key(y[i]);
      for (int d = 0; d < kDigits; ++d) ++count[(static_cast<std::size_t>(d) << kBits) + ((key >> (d * kBits)) & kMask)];
    }
    std::vector<int> active;
    for (int d = 0; d < kDigits; ++d) {
      std::size_t* c = &count[static_cast<std::size_t>(d) << kBits];
      if (std::find(c, c + (std::size_t{1} << kBits), n) != c + (std::size_t{1} << kBits)) continue;
      std::size_t sum = 0;
      for (std::size_t b = 0; b < (std::size_t{1} << kBits); ++b) {
        const std::size_t t = c[b];
        c[b] = sum;
        sum += t;
      }
      active.push_back(d);
    }
    s.own_y.resize(n);
    s.own_w.resize(n);
    if (active.empty()) {
      std::copy(y.begin(), y.end(), s.own_y.begin());
      std::copy(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(n), s.own_w.begin());
    } else {
      std::vector<Keyed> a;
      std::vector<Keyed> b;
      if (active.size() > 1) a.resize(n);
      if (active.size() > 2) b.resize(n);
      for (std::size_t pass = 0; pass < active.size(); ++pass) {
        const int d = active[pass];
        std::size_t* c = &count[static_cast<std::size_t>(d) << kBits];
        const int shift = d * kBits;
        const bool last = pass + 1 == active.size();
        auto put = [&](std::uint64_t key, double wt) {
          const std::size_t at = c[(key >> shift) & kMask]++;
          if (last) {
            s.own_y[at] = from_order_key(key);
            s.own_w[at] = wt;
          } else {
            (pass % 2 == 0 ? a : b)[at] = {key, wt};
          }
        };
        if (pass == 0) {
          for (std::size_t i = 0; i < n; ++i) put(order_key(y[i]), w[i]);
        } else {
          for (const Keyed& k : (pass % 2 == 1 ? a : b)) put(k.key, k.w);
        }
      }
    }
    s.ys = s.own_y;
    s.ws = s.own_w;
  }
  double run = 0.0;
  for (const double wt : s.ws) run += wt;
  s.total = run;
  // The shares every quantile reads, accumulated once in sorted order.
  s.cdf.resize(s.ws.size());
  run = 0.0;
  for (std::size_t i = 0; i < s.ws.size(); ++i) {
    run += s.ws[i];
    s.cdf[i] = run / s.total;
    if (!(i == 0 ? !std::isnan(s.cdf[0]) : s.cdf[i - 1] <= s.cdf[i])) s.monotone = false;
  }
  return s;
}

std::size_t SortedValues::first_above(double p) const {
  if (monotone) return static_cast<std::size_t>(std::upper_bound(cdf.begin(), cdf.end(), p) - cdf.begin());
  for (std::size_t i = 0; i < cdf.size(); ++i)
    if (cdf[i] > p) return i;
  return cdf.size();
}

namespace {

/// The five rules between the neighbours left and right.
double apply_rule(std::span<const double> ys, std::size_t left, std::size_t right, double c_left, double c_right,
                  double p, std::optional<QuantileMethod> q_method) {
  switch (q_method.value_or(QuantileMethod::LINEAR)) {
    case QuantileMethod::LOWER: return ys[left];
    case QuantileMethod::HIGHER: return ys[right];
    case QuantileMethod::MIDDLE: return (ys[left] + ys[right]) / 2.0;
    case QuantileMethod::NEAREST: {
      const double dl = std::fabs(p - c_left);
      const double dr = std::fabs(c_right - p);
      return dl <= dr ? ys[left] : ys[right];
    }
    case QuantileMethod::LINEAR: break;
  }
  const double denom = c_right - c_left;
  if (!(denom > 0.0)) return ys[left];
  if (p == c_left) return (ys[left] + ys[right]) / 2.0;
  const double f = (p - c_left) / denom;
  return (1.0 - f) * ys[left] + f * ys[right];
}

}  // namespace

double SortedValues::quantile(double p, std::optional<QuantileMethod> q_method) const {
  if (monotone) return quantile_rule(ys, cdf, p, q_method);
  const std::size_t n = ys.size();
  if (n == 0) return kNaN;
  if (n == 1) return ys[0];
  // The first cumulative share above p.
  const std::size_t i = first_above(p);
  if (i == n) return ys[n - 1];
  if (i == 0) return ys[0];
  return apply_rule(ys, i - 1, i, cdf[i - 1], cdf[i], p, q_method);
}

double SortedValues::value_at_share(double p) const {
  const std::size_t n = ys.size();
  if (p <= cdf[0]) return ys[0];
  if (p >= cdf[n - 1]) return ys[n - 1];
  const std::size_t i = first_above(p);
  if (i >= n) return ys[n - 1];
  if (p == cdf[i - 1]) return ys[i - 1];
  const double f = (p - cdf[i - 1]) / (cdf[i] - cdf[i - 1]);
  return (1.0 - f) * ys[i - 1] + f * ys[i];
}

double quantile_rule(std::span<const double> ys, std::span<const double> cdf, double p,
                     std::optional<QuantileMethod> q_method) {
  const std::size_t n = ys.size();
  if (n == 0) return kNaN;
  if (n == 1) return ys[0];
  const std::size_t idx = static_cast<std::size_t>(std::upper_bound(cdf.begin(), cdf.end(), p) - cdf.begin());
  // A share the first value already covers is that value.
  if (idx == 0) return ys[0];
  // The neighbour below is the value that brought the share to cdf[idx - 1]:
  // the values after it at the same share carry no weight, and neither do
  // values at a share of 0.
  const double below = cdf[idx - 1];
  const std::size_t left =
      static_cast<std::size_t>(std::lower_bound(cdf.begin(), cdf.begin() + static_cast<std::ptrdiff_t>(idx), below) -
                               cdf.begin());
  // A share reached only by the last weighted value is the largest value,
  // whatever the rule; one below every weighted value is the smallest.
  if (idx >= n) return ys[left];
  if (below == 0.0) return ys[idx];
  return apply_rule(ys, left, idx, below, cdf[idx], p, q_method);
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
  return s.quantile(0.5, args.q_method);
}

std::pair<double, double> _quantile_ci_from_p(std::span<const double> y, std::span<const double> w, double p0,
                                              double se_p, double tcrit, QuantileMethod /*q_method*/) {
  if (y.empty()) throw IndexError("quantile limits need at least one value");
  detail::check_length(y.size(), "y", w.size(), "w");
  const detail::SortedValues s = detail::sort_values(y, w);
  if (!(s.total > 0.0)) throw ValueError("Weights must sum to a positive value.");
  // A share whose standard error is not a number gives no interval.
  if (std::isnan(se_p)) return {detail::kNaN, detail::kNaN};
  const double p_lo = std::max(0.0, p0 - tcrit * se_p);
  const double p_hi = std::min(1.0, p0 + tcrit * se_p);
  return {s.value_at_share(p_lo), s.value_at_share(p_hi)};
}

}  // namespace oru::engine::estimation
