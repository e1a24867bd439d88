#include "engine/weighting/adj_raking.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <type_traits>
#include <variant>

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

/// Rows per block of a raking loop: the codes of a block stay in the fastest cache.
constexpr std::size_t kBlock = 2048;

/// The codes of rows [b, e) as 4-byte codes: a view of them when they are 4
/// bytes each, else their values widened into `scratch`.
const std::uint32_t* block_codes(const CodeSpan& codes, std::size_t b, std::size_t e, std::uint32_t* scratch) {
  return std::visit(
      [&](auto c) -> const std::uint32_t* {
        if constexpr (std::is_same_v<typename decltype(c)::value_type, std::uint32_t>) {
          return c.data() + b;
        } else {
          for (std::size_t i = b; i < e; ++i) scratch[i - b] = c[i];
          return scratch;
        }
      },
      codes);
}

/// The floor added to |previous| in a relative change: 1e-8 of the mean
/// absolute previous weight (`abs_sum` over `n` weights), so that weights of
/// any scale are judged alike; 1e-8 itself when every weight is 0.
double change_floor(double abs_sum, std::size_t n) {
  const double mean = n == 0 ? 0.0 : abs_sum / static_cast<double>(n);
  return mean > 0.0 ? 1e-08 * mean : 1e-08;
}

/// The codes of margins 0 .. d − 1 and their factors for the rows of one
/// block (codes indexed from the block's first row).
struct BlockFactors {
  const std::uint32_t* const* codes;
  const double* const* factors;
  std::size_t d;
};

/// Weight `v` of row k of the block times the factors of margins 0 .. d − 1,
/// in margin order, each product rounded as if stored. D is d when it is 1
/// or 2, else 0 (any d).
template <std::size_t D>
inline double scaled_weight(double v, std::size_t k, const BlockFactors& bf) {
  if constexpr (D == 1) {
    return v * bf.factors[0][bf.codes[0][k]];
  } else if constexpr (D == 2) {
    return v * bf.factors[0][bf.codes[0][k]] * bf.factors[1][bf.codes[1][k]];
  } else {
    for (std::size_t j = 0; j < bf.d; ++j) v *= bf.factors[j][bf.codes[j][k]];
    return v;
  }
}

/// Adds the `len` weights of a block, scaled by the factors of `bf`, to the
/// totals `t` of the margin whose codes are `next`.
template <std::size_t D>
void add_scaled_totals(const double* in, std::size_t len, const BlockFactors& bf, const std::uint32_t* next,
                       double* t) {
  for (std::size_t k = 0; k < len; ++k) t[next[k]] += scaled_weight<D>(in[k], k, bf);
}

/// How the last loop of a pass stands: the largest relative change so far
/// and whether one was NaN, and the sum of |weight| of the weights written.
struct PassEnd {
  double worst = 0.0;
  bool nan = false;
  double abs_sum = 0.0;
};

/// The last loop of a pass over one block: every factor applied to the
/// weights `in`, written to `out`, their relative change measured against
/// `in`, and their totals over margin 0 (codes bf.codes[0]) added to `t0`.
/// Like add_scaled_totals, called through a pointer chosen once per loop:
/// compiled on its own, away from the calls of the loop over blocks, it
/// keeps its running values in registers.
template <std::size_t D>
void finish_block(const double* in, double* out, std::size_t len, const BlockFactors& bf, double tiny, double* t0,
                  PassEnd& st) {
  double worst = st.worst;
  bool nan = st.nan;
  double abs_sum = st.abs_sum;
  const std::uint32_t* i0 = bf.codes[0];
  for (std::size_t k = 0; k < len; ++k) {
    const double p = in[k];
    const double v = scaled_weight<D>(p, k, bf);
    const double d = std::fabs(v - p) / (std::fabs(p) + tiny);
    if (d > worst) worst = d;
    if (d != d) nan = true;
    out[k] = v;
    abs_sum += std::fabs(v);
    t0[i0[k]] += v;
  }
  st = {.worst = worst, .nan = nan, .abs_sum = abs_sum};
}

}  // namespace

std::vector<MarginView> margin_views(const Margins& margins) {
  std::vector<MarginView> out;
  out.reserve(margins.size());
  for (const auto& [name, labels] : margins)
    out.push_back({.name = name, .codes = std::span<const std::uint32_t>(labels.codes), .levels = labels.levels});
  return out;
}

std::vector<MarginView> margin_views(const std::vector<std::pair<std::string, CompactLabels>>& margins) {
  std::vector<MarginView> out;
  out.reserve(margins.size());
  for (const auto& [name, labels] : margins)
    out.push_back({.name = name, .codes = labels.code_span(), .levels = labels.levels});
  return out;
}

std::vector<MarginStruct> _prepare_margins(std::size_t n, std::span<const MarginView> margins,
                                           const ControlsType& control) {
  std::vector<MarginStruct> out;
  out.reserve(margins.size());
  for (const MarginView& mv : margins) {
    const std::string& name = mv.name;
    if (code_count(mv.codes) != n)
      throw ValueError("Margin '" + name + "' length mismatch. Expected " + std::to_string(n) + ", got " +
                       std::to_string(code_count(mv.codes)) + ".");
    const DomainScalarMap* ctl = control.find(Category(name));
    if (ctl == nullptr) throw KeyError(repr_text(name));
    MarginStruct m;
    m.indices = mv.codes;
    m.n_groups = mv.levels.size();
    m.targets.resize(m.n_groups);
    for (std::size_t g = 0; g < m.n_groups; ++g) {
      Category key;
      const double* t = lookup(*ctl, mv.levels[g], &key);
      if (t == nullptr)
        throw ValueError("Control total missing for domain value '" + level_text(mv.levels[g]) + "' in margin '" +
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
  return _rake(wgt, margin_views(margins), control, args, report);
}

std::vector<double> _rake(std::span<const double> wgt, std::span<const MarginView> margins,
                          const ControlsType& control, const RakeArgs& args, RakeReport* report) {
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
  // start-of-pass weights need no copy. The last loop also sums, in row
  // order as the first loop of the next pass would, the totals of margin 0
  // and the absolute weights of what it writes, so that a later pass starts
  // at its second loop.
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
  std::vector<const double*> f(M);
  for (std::size_t m = 0; m < M; ++m) f[m] = fac[m].data();
  // Loops run block by block: the codes of margins 0 .. d − 1 for the rows
  // of a block, as 4-byte codes (narrower codes widened into a scratch
  // buffer that stays in cache).
  std::vector<std::uint32_t> scratch(M * kBlock);
  std::vector<double> fresh(M == 0 ? 0 : kBlock);
  std::vector<const std::uint32_t*> idx(M);
  auto load = [&](std::size_t d, std::size_t b, std::size_t e) {
    for (std::size_t j = 0; j < d; ++j) idx[j] = block_codes(ms[j].indices, b, e, scratch.data() + j * kBlock);
  };
  double max_diff = std::numeric_limits<double>::quiet_NaN();
  double abs_sum = 0.0;  // of the start-of-pass weights
  bool summed = false;   // totals[0] and abs_sum hold those of the start-of-pass weights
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
      if (!summed) {
        totals[0].assign(ms[0].n_groups, 0.0);
        double* t = totals[0].data();
        double abs_block = 0.0;
        for (std::size_t b = 0; b < n; b += kBlock) {
          const std::size_t e = std::min(n, b + kBlock);
          load(1, b, e);
          const std::uint32_t* i0 = idx[0];
          const double* sb = src + b;
          for (std::size_t k = 0; k < e - b; ++k) {
            abs_block += std::fabs(sb[k]);
            t[i0[k]] += sb[k];
          }
        }
        abs_sum = abs_block;
      }
      const double tiny = change_floor(abs_sum, n);
      for (std::size_t m = 0; m < M; ++m) {
        factors_of(m);
        const BlockFactors bf{.codes = idx.data(), .factors = f.data(), .d = m + 1};
        if (m + 1 < M) {
          totals[m + 1].assign(ms[m + 1].n_groups, 0.0);
          double* t = totals[m + 1].data();
          const auto add = m == 0 ? &add_scaled_totals<1> : m == 1 ? &add_scaled_totals<2> : &add_scaled_totals<0>;
          for (std::size_t b = 0; b < n; b += kBlock) {
            const std::size_t e = std::min(n, b + kBlock);
            load(m + 2, b, e);
            add(src + b, e - b, bf, idx[m + 1], t);
          }
        } else {
          // Margin 0's factors are taken: its totals make room for the next pass's.
          totals[0].assign(ms[0].n_groups, 0.0);
          double* t0 = totals[0].data();
          PassEnd st;
          const auto end = M == 1 ? &finish_block<1> : M == 2 ? &finish_block<2> : &finish_block<0>;
          for (std::size_t b = 0; b < n; b += kBlock) {
            const std::size_t e = std::min(n, b + kBlock);
            load(M, b, e);
            // The first pass appends the weights it writes, block by block.
            double* out = pass == 1 ? fresh.data() : w.data() + b;
            end(src + b, out, e - b, bf, tiny, t0, st);
            if (pass == 1) w.insert(w.end(), out, out + (e - b));
          }
          max_diff = st.worst;
          nan = st.nan;
          abs_sum = st.abs_sum;
          summed = true;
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
  return _calculate_controls_from_factors(wgts, margin_views(margins), factors);
}

ControlsType _calculate_controls_from_factors(std::span<const double> wgts, std::span<const MarginView> margins,
                                              const ControlsType& factors) {
  double T = 0.0;
  for (const double w : wgts) T += w;
  if (!(T > 0.0)) throw ValueError("Initial sum of weights must be positive for factor calculation.");
  ControlsType out;
  for (const MarginView& mv : margins) {
    const std::string& name = mv.name;
    const std::size_t k = mv.levels.size();
    const DomainScalarMap* fm = factors.find(Category(name));
    if (fm == nullptr) throw ValueError("Missing factors for margin '" + name + "'.");
    const std::vector<double> W = sum_by_code(wgts, mv.codes, k);
    std::vector<double> targets(k);
    std::vector<Category> keys(k);
    double S = 0.0;
    for (std::size_t g = 0; g < k; ++g) {
      const Value& level = mv.levels[g];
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
