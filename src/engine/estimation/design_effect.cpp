// Design effects of weighting, stratification and clustering, and the
// simple-random-sampling comparator variance. Every per-group quantity is
// one pass of bin sums over integer group codes.
#include "engine/estimation/design_effect.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "engine/estimation/taylor_internal.hpp"
#include "oru/exceptions.hpp"

namespace oru::engine::estimation {

namespace {

using detail::kNaN;

// Guards loops that read several arrays with one index and make no bounds check of their own.
void check_length(std::size_t got, std::size_t n, const char* name) {
  if (got != n) throw ValueError(fmt::format("{} must have the same length as y ({} != {}).", name, got, n));
}

/// Per group the sum of `v` (or of 1 when `v` is empty).
std::vector<double> bin_sum(std::span<const std::uint32_t> codes, std::span<const double> v, std::size_t n_groups) {
  // A group that no record names keeps its 0.0. Every code must be below `n_groups`, since it is
  // used as a subscript unchecked. Codes {0, 1, 0} with `v` {2, 3, 4} give {6, 3}.
  std::vector<double> out(n_groups, 0.0);
  if (v.empty()) {
    for (const std::uint32_t g : codes) out[g] += 1.0;
  } else {
    for (std::size_t i = 0; i < codes.size(); ++i) out[codes[i]] += v[i];
  }
  return out;
}

// Record counts are kept as integers, so the tests for fewer than two records are exact.
std::vector<std::int64_t> bin_count(std::span<const std::uint32_t> codes, std::size_t n_groups) {
  std::vector<std::int64_t> out(n_groups, 0);
  for (const std::uint32_t g : codes) ++out[g];
  return out;
}

/// Groups of record pairs (outer label, inner label): a compact code per
/// occurring pair and, per pair group, its outer code.
struct PairGroups {
  // One entry per record, numbered from 0 in order of first appearance.
  std::vector<std::uint32_t> codes;
  // One entry per pair group, so its size is the number of groups. Callers pass it on as the map
  // from cell to domain.
  std::vector<std::uint32_t> outer;
};

// Outer {0, 1, 0} and inner {2, 2, 2} with `n_inner` 3 have the keys 2, 5, 2, which become codes
// {0, 1, 0} and outer {0, 1}. Pairs that never occur take no code, so arrays sized by the result
// stay no longer than the sample.
PairGroups pair_groups(std::span<const std::uint32_t> outer, std::size_t n_outer, std::span<const std::uint32_t> inner,
                       std::size_t n_inner) {
  PairGroups g;
  g.codes.resize(outer.size());
  const std::uint64_t n_pairs = static_cast<std::uint64_t>(n_outer) * n_inner;
  // UINT32_MAX marks a pair not met yet. The slot is taken by reference, so the first record of a
  // pair stores the new code in the table and later records read it back.
  auto add = [&](std::size_t i, std::uint32_t& slot) {
    if (slot == UINT32_MAX) {
      slot = static_cast<std::uint32_t>(g.outer.size());
      g.outer.push_back(outer[i]);
    }
    g.codes[i] = slot;
  };
  // A flat table of all possible pairs is used while it stays within four slots per record or
  // 65536 slots, whichever is larger: 1000 records allow 65536 pairs, a million allow four
  // million. Beyond that a hash map keeps memory tied to the records instead of the product of the
  // level counts.
  if (n_pairs <= std::max<std::uint64_t>(4 * outer.size(), 1U << 16U)) {
    std::vector<std::uint32_t> slot(static_cast<std::size_t>(n_pairs), UINT32_MAX);
    // outer * n_inner + inner is unique to a pair only because each inner code is below `n_inner`.
    for (std::size_t i = 0; i < outer.size(); ++i) add(i, slot[static_cast<std::size_t>(outer[i]) * n_inner + inner[i]]);
  } else {
    std::unordered_map<std::uint64_t, std::uint32_t> slot;
    slot.reserve(outer.size());
    for (std::size_t i = 0; i < outer.size(); ++i) {
      // try_emplace leaves an existing entry alone, so a repeated pair arrives in `add` with its
      // code already set.
      auto [it, added] = slot.try_emplace(static_cast<std::uint64_t>(outer[i]) * n_inner + inner[i], UINT32_MAX);
      add(i, it->second);
    }
  }
  return g;
}

/// Codes of the one group of a whole sample.
std::vector<std::uint32_t> one_group(std::size_t n) { return std::vector<std::uint32_t>(n, 0U); }

// Position g in `values` must belong to level g of `by`, which holds when the values were binned
// by the codes of the same labels.
DomainScalarMap keyed(const Labels& by, const std::vector<double>& values) {
  DomainScalarMap out;
  for (std::size_t g = 0; g < values.size(); ++g) out.set(by.levels()[g], values[g]);
  return out;
}

// ---- comparator ----

std::vector<double> srs_variance(const SrsVarianceWorArgs& args, std::span<const std::uint32_t> codes,
                                 std::size_t n_groups) {
  // Both public forms end here. `codes` must have one entry per record: the whole-sample form
  // builds it that way and the domain form checks its labels first.
  const std::span<const double> y = args.y;
  const std::size_t n = y.size();
  // Declared outside the branch because `w` may view it for the rest of the function.
  std::vector<double> ones;
  std::span<const double> w;
  if (args.wgt) {
    check_length(args.wgt->size(), n, "wgt");
    w = *args.wgt;
  } else {
    ones.assign(n, 1.0);
    w = ones;
  }
  if (args.x) check_length(args.x->size(), n, "x");
  const std::vector<std::int64_t> n_g = bin_count(codes, n_groups);

  std::vector<double> v(n_groups, 0.0);
  if (args.param == PopParam::MEAN || args.param == PopParam::PROP || args.param == PopParam::TOTAL) {
    const FloatArray s2 = _weighted_s2_vectorized(y, w, codes, n_groups);
    const std::vector<double> W = bin_sum(codes, w, n_groups);
    for (std::size_t g = 0; g < n_groups; ++g) {
      // Keeps an empty group from dividing by zero; its result is set to 0 below.
      const double nsafe = n_g[g] == 0 ? 1.0 : static_cast<double>(n_g[g]);
      // With y {1, 3} and weights {2, 2}, s2 is 2 and W is 4: the mean's variance is 2 / 2 = 1 and
      // the total's is 16 / 2 * 2 = 16.
      v[g] = args.param == PopParam::TOTAL ? W[g] * W[g] / nsafe * s2[g] : s2[g] / nsafe;
      if (n_g[g] < 2) v[g] = 0.0;
    }
    return v;
  }
  if (args.param == PopParam::RATIO) {
    if (!args.x) throw ValueError("x must be provided for RATIO");
    const std::span<const double> x = *args.x;
    std::vector<double> wy(n_groups, 0.0);
    std::vector<double> wx(n_groups, 0.0);
    std::vector<double> W(n_groups, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      wy[codes[i]] += w[i] * y[i];
      wx[codes[i]] += w[i] * x[i];
      W[codes[i]] += w[i];
    }
    std::vector<double> r(n_groups);
    for (std::size_t g = 0; g < n_groups; ++g) r[g] = wy[g] / (wx[g] == 0.0 ? 1.0 : wx[g]);
    std::vector<double> e(n);
    // Within a group whose weighted sum of x is not 0, the weighted residuals sum to 0 up to
    // rounding, so their variance is taken around zero. With x equal to 1 throughout, r is the
    // weighted mean and the result matches that of MEAN.
    for (std::size_t i = 0; i < n; ++i) e[i] = y[i] - r[codes[i]] * x[i];
    const FloatArray s2e = _weighted_s2_vectorized(e, w, codes, n_groups);
    for (std::size_t g = 0; g < n_groups; ++g) {
      const double xbar = wx[g] / (W[g] == 0.0 ? 1.0 : W[g]);
      const double denom = static_cast<double>(n_g[g]) * xbar * xbar;
      v[g] = s2e[g] / (denom == 0.0 ? 1.0 : denom);
      if (n_g[g] < 2) v[g] = 0.0;
      // Comes after the small-group rule so that NaN wins: an empty group has a zero denominator
      // and gives NaN, while a single record with nonzero x and weight gives 0.
      if (denom == 0.0) v[g] = kNaN;
    }
    return v;
  }
  throw ValueError(fmt::format("Unsupported PopParam: {}", enum_value(args.param)));
}

// ---- stratification ----

struct CellStats {
  // The weights enter the cell statistics only here; the means and variances below count each
  // record once.
  std::vector<double> N_h;
  std::vector<std::int64_t> n_h;
  std::vector<double> mu_h;
  std::vector<double> sigma2_h;  // NaN below two records
};

// The means need a full pass before the squared deviations can be summed. A cell with y {1, 3}
// gets mean 2, squares 2 and variance 2 / (2 - 1) = 2, whatever its weights.
CellStats cell_stats(std::span<const double> y, std::span<const double> w, std::span<const std::uint32_t> cells,
                     std::size_t n_cells) {
  CellStats s;
  s.N_h = bin_sum(cells, w, n_cells);
  s.n_h = bin_count(cells, n_cells);
  std::vector<double> sum_y = bin_sum(cells, y, n_cells);
  s.mu_h.resize(n_cells);
  // pair_groups opens a cell only at a record that falls in it, so its cells always have a count
  // of at least 1 here.
  for (std::size_t c = 0; c < n_cells; ++c) s.mu_h[c] = sum_y[c] / static_cast<double>(s.n_h[c]);
  std::vector<double> ss(n_cells, 0.0);
  for (std::size_t i = 0; i < y.size(); ++i) {
    const double d = y[i] - s.mu_h[cells[i]];
    ss[cells[i]] += d * d;
  }
  s.sigma2_h.resize(n_cells);
  for (std::size_t c = 0; c < n_cells; ++c)
    s.sigma2_h[c] = s.n_h[c] > 1 ? ss[c] / static_cast<double>(s.n_h[c] - 1) : kNaN;
  return s;
}

/// deff_s of each domain from its cells (`domain_of` gives a cell's domain).
std::vector<double> deff_s_by_domain(const CellStats& s, std::span<const std::uint32_t> domain_of,
                                     std::size_t n_domains) {
  const std::size_t n_cells = s.N_h.size();
  std::vector<double> N(n_domains, 0.0);
  std::vector<double> n(n_domains, 0.0);
  for (std::size_t c = 0; c < n_cells; ++c) {
    // Domain totals must be complete before any share N_h / N is formed in the loops below.
    N[domain_of[c]] += s.N_h[c];
    n[domain_of[c]] += static_cast<double>(s.n_h[c]);
  }
  std::vector<double> mu_bar(n_domains, 0.0);
  for (std::size_t c = 0; c < n_cells; ++c) mu_bar[domain_of[c]] += s.mu_h[c] * s.N_h[c] / N[domain_of[c]];
  std::vector<double> sigma2(n_domains, 0.0);
  std::vector<bool> has_variance(n_domains, false);
  for (std::size_t c = 0; c < n_cells; ++c) {
    const std::uint32_t d = domain_of[c];
    const double W_h = s.N_h[c] / N[d];
    const double between = s.mu_h[c] - mu_bar[d];
    // The between-strata part takes every cell, single records included, since a mean exists for
    // them too.
    sigma2[d] += W_h * between * between;
    // A single-record cell has a NaN variance, which would turn the whole domain's sum into NaN if
    // it were added.
    if (s.n_h[c] > 1) {
      sigma2[d] += W_h * s.sigma2_h[c];
      has_variance[d] = true;
    }
  }
  std::vector<double> deff(n_domains, 0.0);
  for (std::size_t c = 0; c < n_cells; ++c) {
    if (s.n_h[c] < 2) continue;
    const std::uint32_t d = domain_of[c];
    const double W_h = s.N_h[c] / N[d];
    // Strata {1, 3} and {5, 7} with equal weights have means 2 and 6, variances 2 and shares 0.5.
    // The total variance is 2 within plus 4 between, so each stratum adds 0.25 * (4 / 2) * (2 / 6)
    // and deff is 1/3. A constant `y` makes the last factor 0 / 0, hence NaN.
    deff[d] += W_h * W_h * (n[d] / static_cast<double>(s.n_h[c])) * (s.sigma2_h[c] / sigma2[d]);
  }
  // A domain whose cells were all skipped still holds 0, which would read as a perfect
  // stratification; NaN replaces it.
  for (std::size_t d = 0; d < n_domains; ++d)
    if (N[d] == 0.0 || !has_variance[d]) deff[d] = kNaN;
  return deff;
}

// ---- clustering ----

/// Per cluster cell, (sum w)^2 and sum w^2, added up per domain.
void n_star_sums(std::span<const double> w, std::span<const std::uint32_t> cells, std::size_t n_cells,
                 std::span<const std::uint32_t> domain_of, std::vector<double>& num, std::vector<double>& den) {
  // Results are added to `num` and `den`, so the caller passes them zeroed, with one entry per
  // domain.
  std::vector<double> sw(n_cells, 0.0);
  std::vector<double> sw2(n_cells, 0.0);
  for (std::size_t i = 0; i < w.size(); ++i) {
    sw[cells[i]] += w[i];
    sw2[cells[i]] += w[i] * w[i];
  }
  for (std::size_t c = 0; c < n_cells; ++c) {
    // Unit weights in clusters of 3 and 1 records give 9 + 1 = 10 over 3 + 1 = 4, an n* of 2.5.
    // The larger cluster counts for more than in the plain mean size of 2.
    num[domain_of[c]] += sw[c] * sw[c];
    den[domain_of[c]] += sw2[c];
  }
}

// The early return also keeps both divisors away from zero. A deff_t of 3, deff_w of 1.5 and n* of
// 5 give (2 - 1) / 4 = 0.25.
double rho_rule(double dt, double dw, double m) {
  if (m <= 1.0 || dw == 0.0) return 0.0;
  return (dt / dw - 1.0) / (m - 1.0);
}

// Inverts rho_rule: n* 5 and rho 0.25 give 2, and 2 times a deff_w of 1.5 restores the deff_t of
// 3.
double deff_c_rule(double m, double r) { return m > 1.0 ? 1.0 + (m - 1.0) * r : 1.0; }

}  // namespace

FloatArray _weighted_s2_vectorized(std::span<const double> y, std::span<const double> w,
                                   std::span<const std::uint32_t> group_ids, std::size_t n_groups) {
  check_length(w.size(), y.size(), "w");
  check_length(group_ids.size(), y.size(), "group_ids");
  // The codes serve as unchecked subscripts from here on, so all of them are tested before the
  // first sum.
  for (const std::uint32_t g : group_ids)
    if (g >= n_groups) throw ValueError(fmt::format("group id {} is not below n_groups ({}).", g, n_groups));

  std::vector<double> W(n_groups, 0.0);
  std::vector<double> wy(n_groups, 0.0);
  for (std::size_t i = 0; i < y.size(); ++i) {
    W[group_ids[i]] += w[i];
    wy[group_ids[i]] += w[i] * y[i];
  }
  std::vector<double> mu(n_groups);
  for (std::size_t g = 0; g < n_groups; ++g) {
    // The replacement stays in `W` and is also the divisor of the final variance, so neither
    // division meets a zero.
    if (W[g] == 0.0) W[g] = 1.0;
    mu[g] = wy[g] / W[g];
  }
  std::vector<double> ss(n_groups, 0.0);
  for (std::size_t i = 0; i < y.size(); ++i) {
    const double d = y[i] - mu[group_ids[i]];
    ss[group_ids[i]] += w[i] * d * d;
  }
  const std::vector<std::int64_t> n_g = bin_count(group_ids, n_groups);
  FloatArray s2(n_groups, 0.0);
  for (std::size_t g = 0; g < n_groups; ++g) {
    if (n_g[g] > 1) {
      const auto n = static_cast<double>(n_g[g]);
      // n counts records, not weight, so a record of weight 0 still counts. With y {1, 3} and w
      // {1, 3} the mean is 2.5, the weighted squares sum to 3, and s2 is 3 / 4 * 2 = 1.5.
      s2[g] = ss[g] / W[g] * (n / (n - 1.0));
    }
  }
  return s2;
}

// The group count is fixed at 1, so element 0 exists even for an empty sample.
double _srs_variance_wor(const SrsVarianceWorArgs& args) {
  const std::vector<std::uint32_t> codes = one_group(args.y.size());
  return srs_variance(args, codes, 1)[0];
}

DomainScalarMap _srs_variance_wor(const SrsVarianceWorArgs& args, const Labels& by) {
  check_length(by.size(), args.y.size(), "by");
  return keyed(by, srs_variance(args, by.codes(), by.n_levels()));
}

// Weights {1, 3} give 2 * 10 / 16 = 1.25. Multiplying all weights by one constant leaves the
// result unchanged, up to rounding.
double _deff_w(std::span<const double> wgt) {
  double s = 0.0;
  double q = 0.0;
  for (const double w : wgt) {
    s += w;
    q += w * w;
  }
  if (s == 0.0) return kNaN;
  return static_cast<double>(wgt.size()) * q / (s * s);
}

DomainScalarMap _deff_w(std::span<const double> wgt, const Labels& by) {
  if (by.size() != wgt.size())
    throw ValueError(fmt::format("by must have the same length as wgt ({} != {}).", by.size(), wgt.size()));
  const std::size_t g_count = by.n_levels();
  std::vector<double> s(g_count, 0.0);
  std::vector<double> q(g_count, 0.0);
  const auto codes = by.codes();
  for (std::size_t i = 0; i < wgt.size(); ++i) {
    s[codes[i]] += wgt[i];
    q[codes[i]] += wgt[i] * wgt[i];
  }
  // The factor is the domain's own record count, not the sample's.
  const std::vector<std::int64_t> m = bin_count(codes, g_count);
  std::vector<double> out(g_count);
  for (std::size_t g = 0; g < g_count; ++g)
    out[g] = s[g] == 0.0 ? kNaN : static_cast<double>(m[g]) * q[g] / (s[g] * s[g]);
  return keyed(by, out);
}

double _deff_s(std::span<const double> y, std::span<const double> wgt, const Labels& stratum) {
  check_length(wgt.size(), y.size(), "wgt");
  check_length(stratum.size(), y.size(), "stratum");
  if (y.empty()) return kNaN;
  const CellStats s = cell_stats(y, wgt, stratum.codes(), stratum.n_levels());
  // One entry per stratum, not per record: it places every stratum in the single domain 0.
  const std::vector<std::uint32_t> domain_of = one_group(stratum.n_levels());
  return deff_s_by_domain(s, domain_of, 1)[0];
}

DomainScalarMap _deff_s(std::span<const double> y, std::span<const double> wgt, const Labels& stratum,
                        const Labels& by) {
  check_length(wgt.size(), y.size(), "wgt");
  check_length(stratum.size(), y.size(), "stratum");
  check_length(by.size(), y.size(), "by");
  // The domain must be the outer label, because `cells.outer` then gives each cell's domain code.
  // Records of one stratum in two domains form two separate cells.
  const PairGroups cells = pair_groups(by.codes(), by.n_levels(), stratum.codes(), stratum.n_levels());
  const CellStats s = cell_stats(y, wgt, cells.codes, cells.outer.size());
  return keyed(by, deff_s_by_domain(s, cells.outer, by.n_levels()));
}

double _n_star(std::span<const double> wgt, LabelsRef psu) {
  if (!psu) return 1.0;
  if (psu->size() != wgt.size())
    throw ValueError(fmt::format("psu must have the same length as wgt ({} != {}).", psu->size(), wgt.size()));
  std::vector<double> num(1, 0.0);
  std::vector<double> den(1, 0.0);
  const std::vector<std::uint32_t> domain_of = one_group(psu->n_levels());
  n_star_sums(wgt, psu->codes(), psu->n_levels(), domain_of, num, den);
  if (den[0] == 0.0) throw ZeroDivisionError("n_star: the squared weights sum to zero.");
  return num[0] / den[0];
}

DomainScalarMap _n_star(std::span<const double> wgt, LabelsRef psu, const Labels& by) {
  if (by.size() != wgt.size())
    throw ValueError(fmt::format("by must have the same length as wgt ({} != {}).", by.size(), wgt.size()));
  const std::size_t n_domains = by.n_levels();
  // With n* at 1, rho_rule gives 0 and deff_c_rule gives 1, so an unclustered design shows no
  // cluster effect.
  if (!psu) return keyed(by, std::vector<double>(n_domains, 1.0));
  if (psu->size() != wgt.size())
    throw ValueError(fmt::format("psu must have the same length as wgt ({} != {}).", psu->size(), wgt.size()));
  const PairGroups cells = pair_groups(by.codes(), n_domains, psu->codes(), psu->n_levels());
  std::vector<double> num(n_domains, 0.0);
  std::vector<double> den(n_domains, 0.0);
  n_star_sums(wgt, cells.codes, cells.outer.size(), cells.outer, num, den);
  std::vector<double> out(n_domains);
  // Unlike the whole-sample form this does not throw, so one domain without weight leaves the
  // others' results intact.
  for (std::size_t d = 0; d < n_domains; ++d) out[d] = den[d] == 0.0 ? kNaN : num[d] / den[d];
  return keyed(by, out);
}

double _rho(double deff_t, double deff_w, double n_star) { return rho_rule(deff_t, deff_w, n_star); }

DomainScalarMap _rho(const DomainScalarMap& deff_t, const DomainScalarMap& deff_w, const DomainScalarMap& n_star) {
  DomainScalarMap out;
  for (const auto& [k, m] : n_star) {
    const double* dt = deff_t.find(k);
    const double* dw = deff_w.find(k);
    // With both entries missing and n* 5, the result is (0 / 1 - 1) / 4 = -0.25.
    out.set(k, rho_rule(dt ? *dt : 0.0, dw ? *dw : 1.0, m));
  }
  return out;
}

double _deff_c(double n_star, double rho) { return deff_c_rule(n_star, rho); }

DomainScalarMap _deff_c(const DomainScalarMap& n_star, const DomainScalarMap& rho) {
  DomainScalarMap out;
  // The map that _rho builds from the same `n_star` has every key this lookup needs.
  for (const auto& [k, m] : n_star) out.set(k, deff_c_rule(m, rho.at(k)));
  return out;
}

}  // namespace oru::engine::estimation
