#include "engine/weighting/adj_raking.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>

#include "frame/detail/column_impl.hpp"
#include "oru/exceptions.hpp"
#include "oru/utils/checks.hpp"

namespace oru::engine::weighting {

namespace {

/// The control (or factor) of a category: under its own key, else under its
/// canonical key.
const double* lookup(const DomainScalarMap& m, const Value& level, Category* key_out) {
  Category key = level.is_text() || level.is_number() ? Category::from_value(level) : Category(level.str());
  if (const double* v = m.find(key)) {
    *key_out = key;
    return v;
  }
  const Category canon = to_stringnumber(level);
  *key_out = canon;
  return m.find(canon);
}

std::string level_text(const Value& v) { return v.str(); }

/// The floor added to |previous| in a relative change: 1e-8 of the mean
/// absolute previous weight (`abs_sum` over `n` weights), so that weights of
/// any scale are judged alike; 1e-8 itself when every weight is 0.
double change_floor(double abs_sum, std::size_t n) {
  const double mean = n == 0 ? 0.0 : abs_sum / static_cast<double>(n);
  return mean > 0.0 ? 1e-08 * mean : 1e-08;
}

}  // namespace

std::vector<MarginStruct> _prepare_margins(std::size_t n, const Margins& margins, const ControlsType& control) {
  std::vector<MarginStruct> out;
  out.reserve(margins.size());
  for (const auto& [name, labels] : margins) {
    if (labels.n_rows() != n)
      throw ValueError("Margin '" + name + "' length mismatch. Expected " + std::to_string(n) + ", got " +
                       std::to_string(labels.n_rows()) + ".");
    const DomainScalarMap* ctl = control.find(Category(name));
    if (ctl == nullptr) throw KeyError(repr_text(name));
    MarginStruct m;
    m.indices = labels.codes;
    m.n_groups = labels.n_groups();
    m.targets.resize(m.n_groups);
    for (std::size_t g = 0; g < m.n_groups; ++g) {
      Category key;
      const double* t = lookup(*ctl, labels.levels[g], &key);
      if (t == nullptr)
        throw ValueError("Control total missing for domain value '" + level_text(labels.levels[g]) + "' in margin '" +
                         name + "'.");
      m.targets[g] = *t;
    }
    out.push_back(std::move(m));
  }
  return out;
}

std::pair<bool, double> _check_raking_convergence(std::span<const double> current_wgts,
                                                  std::span<const double> prev_weights, double tol) {
  if (current_wgts.size() != prev_weights.size()) throw ValueError("Weight vectors must have the same length.");
  double mx = current_wgts.empty() ? 0.0 : -std::numeric_limits<double>::infinity();
  bool nan = false;
  double abs_sum = 0.0;
  for (const double p : prev_weights) abs_sum += std::fabs(p);
  const double tiny = change_floor(abs_sum, prev_weights.size());
  for (std::size_t i = 0; i < current_wgts.size(); ++i) {
    const double d = std::fabs(current_wgts[i] - prev_weights[i]) / (std::fabs(prev_weights[i]) + tiny);
    if (std::isnan(d)) nan = true;
    if (d > mx) mx = d;
  }
  if (nan) mx = std::numeric_limits<double>::quiet_NaN();
  return {mx < tol, mx};
}

bool _check_raking_bounds(std::span<const double> raked_wgts, std::span<const double> initial_wgts,
                          std::optional<double> ll_bound, std::optional<double> up_bound) {
  if (!ll_bound && !up_bound) return true;
  if (raked_wgts.size() != initial_wgts.size()) throw ValueError("Weight vectors must have the same length.");
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  bool any = false;
  bool nan = false;
  for (std::size_t i = 0; i < raked_wgts.size(); ++i) {
    if (initial_wgts[i] == 0.0) continue;
    any = true;
    const double r = raked_wgts[i] / initial_wgts[i];
    if (std::isnan(r)) nan = true;
    lo = std::min(lo, r);
    hi = std::max(hi, r);
  }
  if (!any || nan) return true;  // NaN ratios compare false with any bound
  if (ll_bound && lo < *ll_bound) return false;
  if (up_bound && hi > *up_bound) return false;
  return true;
}

std::vector<double> _rake(std::span<const double> wgt, const Margins& margins, const ControlsType& control,
                          const RakeArgs& args, RakeReport* report) {
  const std::size_t n = wgt.size();
  const std::vector<MarginStruct> ms = _prepare_margins(n, margins, control);
  const std::size_t M = ms.size();
  // The raked weights: room that the first pass fills in order from the
  // weights given, and every later pass rewrites in place.
  std::vector<double> w;
  frame::detail::reserve_large(w, n);
  std::int64_t pass = 0;
  bool converged = false;
  // Per pass, one loop per margin over the start-of-pass weights: loop m
  // sums the totals of margin m with the factors of margins 0 .. m − 1
  // applied on the way, and the last one applies every margin's factors,
  // writes the weights and measures the relative change. A weight is
  // multiplied by the factors in margin order, each product rounded as it
  // would be if stored, so the arithmetic per weight is that of raking
  // margin by margin; but the weights are written once per pass, and the
  // start-of-pass weights need no copy.
  std::vector<std::vector<double>> totals(M);
  std::vector<std::vector<double>> fac(M);
  for (std::size_t m = 0; m < M; ++m) fac[m].resize(ms[m].n_groups);
  auto factors_of = [&](std::size_t m) {
    const MarginStruct& mg = ms[m];
    for (std::size_t g = 0; g < mg.n_groups; ++g) {
      const double sum = totals[m][g];
      fac[m][g] = sum == 0.0 ? (mg.targets[g] == 0.0 ? 1.0 : 0.0) : mg.targets[g] / sum;
    }
  };
  std::vector<const std::uint32_t*> idx(M);
  std::vector<const double*> f(M);
  for (std::size_t m = 0; m < M; ++m) {
    idx[m] = ms[m].indices.data();
    f[m] = fac[m].data();
  }
  // The weight of record i with the factors of margins 0 .. d − 1 applied.
  auto scaled = [&](double v, std::size_t i, std::size_t d) {
    switch (d) {
      case 0: return v;
      case 1: return v * f[0][idx[0][i]];
      case 2: return v * f[0][idx[0][i]] * f[1][idx[1][i]];
      default:
        for (std::size_t j = 0; j < d; ++j) v *= f[j][idx[j][i]];
        return v;
    }
  };
  double max_diff = std::numeric_limits<double>::quiet_NaN();
  while (!converged && pass < args.max_iter) {
    ++pass;
    max_diff = 0.0;
    bool nan = false;
    // The start-of-pass weights: those given in the first pass.
    const double* src = pass == 1 ? wgt.data() : w.data();
    if (M == 0) {
      if (pass == 1) w.assign(wgt.begin(), wgt.end());
      max_diff = _check_raking_convergence(w, w, args.tol).second;
    } else {
      totals[0].assign(ms[0].n_groups, 0.0);
      double abs_sum = 0.0;
      {
        double* t = totals[0].data();
        const std::uint32_t* i0 = idx[0];
        for (std::size_t i = 0; i < n; ++i) {
          abs_sum += std::fabs(src[i]);
          t[i0[i]] += src[i];
        }
      }
      const double tiny = change_floor(abs_sum, n);
      for (std::size_t m = 0; m < M; ++m) {
        factors_of(m);
        if (m + 1 < M) {
          totals[m + 1].assign(ms[m + 1].n_groups, 0.0);
          double* t = totals[m + 1].data();
          const std::uint32_t* nidx = idx[m + 1];
          for (std::size_t i = 0; i < n; ++i) t[nidx[i]] += scaled(src[i], i, m + 1);
        } else {
          auto measure = [&](double p, double v) {
            const double d = std::fabs(v - p) / (std::fabs(p) + tiny);
            if (d > max_diff) max_diff = d;
            if (d != d) nan = true;
          };
          if (pass == 1) {
            for (std::size_t i = 0; i < n; ++i) {
              const double v = scaled(src[i], i, M);
              measure(src[i], v);
              w.push_back(v);
            }
          } else {
            for (std::size_t i = 0; i < n; ++i) {
              const double v = scaled(w[i], i, M);
              measure(w[i], v);
              w[i] = v;
            }
          }
        }
      }
    }
    if (nan) max_diff = std::numeric_limits<double>::quiet_NaN();
    converged = max_diff < args.tol;
    if ((args.ll_bound || args.up_bound) && !_check_raking_bounds(w, wgt, args.ll_bound, args.up_bound)) {
      if (args.display_iter) std::cout << "Iteration " << pass << ": Bounds exceeded." << std::endl;
      throw ValueError("Raking failed: Weight ratios exceeded specified bounds. Check `ll_bound` and `up_bound`.");
    }
    if (args.display_iter) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.6g", max_diff);
      std::cout << "  Iteration " << pass << ": Max Rel Diff = " << buf << std::endl;
    }
  }
  // No pass ran: the weights as given.
  if (pass == 0) w.assign(wgt.begin(), wgt.end());
  if (!converged) std::cout << "Warning: Raking did not converge after " << args.max_iter << " iterations." << std::endl;
  if (report != nullptr) *report = {.converged = converged, .max_rel_diff = max_diff};
  return w;
}

ControlsType _calculate_controls_from_factors(std::span<const double> wgts, const Margins& margins,
                                              const ControlsType& factors) {
  double T = 0.0;
  for (const double w : wgts) T += w;
  if (!(T > 0.0)) throw ValueError("Initial sum of weights must be positive for factor calculation.");
  ControlsType out;
  for (const auto& [name, labels] : margins) {
    const DomainScalarMap* fm = factors.find(Category(name));
    if (fm == nullptr) throw ValueError("Missing factors for margin '" + name + "'.");
    const std::vector<double> W = sum_by_code(wgts, labels.codes, labels.n_groups());
    std::vector<double> targets(labels.n_groups());
    std::vector<Category> keys(labels.n_groups());
    double S = 0.0;
    for (std::size_t g = 0; g < labels.n_groups(); ++g) {
      const Value& level = labels.levels[g];
      const Category canon = to_stringnumber(level);
      const double* f = fm->find(canon);
      if (f == nullptr) {
        Category own;
        f = lookup(*fm, level, &own);
      }
      if (f == nullptr)
        throw ValueError("Factor missing for category '" + level_text(level) + "' in margin '" + name + "'.");
      if (*f < 0.0)
        throw ValueError("Invalid factor " + format_real(*f) + " for category '" + level_text(level) + "'.");
      const double P = W[g] / T;
      targets[g] = T * P * *f;
      keys[g] = canon;
      S += targets[g];
    }
    // Rescaled unless the targets already add up to T within rounding, judged
    // relative to T so that weights of any scale are treated alike.
    if (S > 0.0 && std::fabs(S - T) > 1e-08 * T)
      for (double& t : targets) t *= T / S;
    DomainScalarMap m;
    for (std::size_t g = 0; g < targets.size(); ++g) m.set(keys[g], targets[g]);
    out.set(Category(name), std::move(m));
  }
  return out;
}

}  // namespace oru::engine::weighting
