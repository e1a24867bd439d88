// The replication engine: replicate point estimates, coefficients, variances
// and the driver that turns them into estimate rows.
#include "engine/estimation/replication.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "engine/estimation/taylor_internal.hpp"
#include "oru/exceptions.hpp"

namespace oru::engine::estimation {

namespace {


// Rows per block: the block's values and codes stay in the second-level
// cache while every replicate column streams over it, in runs long enough
// for the hardware prefetcher.
constexpr std::size_t kBlock = 32768;

/// Per (group, replicate) weighted sums, row-major [g * R + r].
struct RepSums {
  std::size_t G = 1;
  std::size_t R = 0;
  /// sum over the group's records of a_i w_ir (a_i = 1 when no values are given).
  std::vector<double> A{};
  /// The same for b, when asked for.
  std::vector<double> B{};
};

/// One pass over the replicate weights accumulating, per group and replicate,
/// sum a_i w_ir and (with want_b) sum b_i w_ir. A null `a` or `b` stands for
/// ones; a null `gid` puts every record in one group.
RepSums accumulate(const RepWeightsMatrix& rw, const double* a, bool want_b, const double* b,
                   const std::uint32_t* gid, std::size_t G) {
  const std::size_t n = rw.n_rows();
  const std::size_t R = rw.n_reps();
  RepSums out;
  out.G = G;
  out.R = R;
  out.A.assign(G * R, 0.0);
  if (want_b) out.B.assign(G * R, 0.0);
  if (R == 0 || n == 0) return out;

  if (gid == nullptr) {
    // Both sums in one pass over each weight, four partial sums apiece.
    for (std::size_t s = 0; s < n; s += kBlock) {
      const std::size_t len = std::min(kBlock, n - s);
      const double* av = a ? a + s : nullptr;
      const double* bv = b ? b + s : nullptr;
      for (std::size_t r = 0; r < R; ++r) {
        const double* w = rw.column(r).data() + s;
        double sa[4] = {0.0, 0.0, 0.0, 0.0};
        double sb[4] = {0.0, 0.0, 0.0, 0.0};
        std::size_t i = 0;
        for (; i + 4 <= len; i += 4) {
          for (std::size_t k = 0; k < 4; ++k) {
            sa[k] += (av ? av[i + k] : 1.0) * w[i + k];
            sb[k] += (bv ? bv[i + k] : 1.0) * w[i + k];
          }
        }
        for (; i < len; ++i) {
          sa[0] += (av ? av[i] : 1.0) * w[i];
          sb[0] += (bv ? bv[i] : 1.0) * w[i];
        }
        out.A[r] += (sa[0] + sa[1]) + (sa[2] + sa[3]);
        if (want_b) out.B[r] += (sb[0] + sb[1]) + (sb[2] + sb[3]);
      }
    }
    return out;
  }

  // Two interleaved copies of the accumulators, so that neighbouring records
  // of one group do not wait on each other's additions.
  std::vector<double> accA(2 * G * R, 0.0);
  std::vector<double> accB(want_b ? 2 * G * R : 0, 0.0);
  for (std::size_t s = 0; s < n; s += kBlock) {
    const std::size_t e = std::min(kBlock, n - s) + s;
    for (std::size_t r = 0; r < R; ++r) {
      const double* w = rw.column(r).data();
      double* a0 = &accA[r * 2 * G];
      double* a1 = a0 + G;
      std::size_t i = s;
      if (!want_b) {
        for (; i + 1 < e; i += 2) {
          a0[gid[i]] += (a ? a[i] : 1.0) * w[i];
          a1[gid[i + 1]] += (a ? a[i + 1] : 1.0) * w[i + 1];
        }
        for (; i < e; ++i) a0[gid[i]] += (a ? a[i] : 1.0) * w[i];
      } else {
        double* b0 = &accB[r * 2 * G];
        double* b1 = b0 + G;
        for (; i + 1 < e; i += 2) {
          a0[gid[i]] += (a ? a[i] : 1.0) * w[i];
          b0[gid[i]] += (b ? b[i] : 1.0) * w[i];
          a1[gid[i + 1]] += (a ? a[i + 1] : 1.0) * w[i + 1];
          b1[gid[i + 1]] += (b ? b[i + 1] : 1.0) * w[i + 1];
        }
        for (; i < e; ++i) {
          a0[gid[i]] += (a ? a[i] : 1.0) * w[i];
          b0[gid[i]] += (b ? b[i] : 1.0) * w[i];
        }
      }
    }
  }
  for (std::size_t r = 0; r < R; ++r) {
    for (std::size_t g = 0; g < G; ++g) {
      out.A[g * R + r] = accA[r * 2 * G + g] + accA[r * 2 * G + G + g];
      if (want_b) out.B[g * R + r] = accB[r * 2 * G + g] + accB[r * 2 * G + G + g];
    }
  }
  return out;
}

/// The names of the analysis variables in the replicate road's messages.
struct VarNames {
  std::string_view y = "y";
  std::string_view x = "x";
};

/// Refuses replicate sums that left the range of reals although their inputs
/// (the values a or b, replicate r's weights) are finite. `a` null: A holds
/// weights alone; `b` null: B does.
void check_rep_sums(const RepSums& s, const RepWeightsMatrix& rw, const double* a, const double* b,
                    const VarNames& names) {
  const std::size_t n = rw.n_rows();
  auto refuse = [&](const double* v, std::size_t r, std::string_view name) {
    if (!detail::all_finite(rw.column(r)) || (v && !detail::all_finite(std::span<const double>(v, n)))) return;
    if (v) detail::refuse_total_overflow(name);
    throw OverflowError(fmt::format("Numeric overflow: the total of replicate weight column #{} is not finite.", r + 1));
  };
  for (std::size_t j = 0; j < s.A.size(); ++j)
    if (!std::isfinite(s.A[j])) refuse(a, j % s.R, names.y);
  for (std::size_t j = 0; j < s.B.size(); ++j)
    if (!std::isfinite(s.B[j])) refuse(b, j % s.R, names.x);
}

void check_ratio_x(PopParam param, const std::optional<std::span<const double>>& x) {
  if (param == PopParam::RATIO && !x) throw ValueError("x must be provided for RATIO.");
}

void check_param(PopParam param) {
  if (param == PopParam::MEDIAN) throw ValueError("Unsupported parameter for replication estimators.");
}

/// Per group, the replicates in which it holds no weight, from the
/// denominators of its replicate estimates (G x R), each 0 where the group's
/// weight is. A denominator that is not the weight (a ratio's weighted sum of
/// x) sends the weights through one more pass, taken only when one is 0.
std::vector<std::vector<std::size_t>> weightless_groups(const std::vector<double>& den, bool den_is_weight,
                                                        const RepWeightsMatrix& rw, const std::uint32_t* gid,
                                                        std::size_t G) {
  const std::size_t R = rw.n_reps();
  std::vector<std::vector<std::size_t>> out(G);
  if (std::none_of(den.begin(), den.end(), [](double v) { return v == 0.0; })) return out;
  std::vector<double> own;
  if (!den_is_weight) own = accumulate(rw, nullptr, false, nullptr, gid, G).A;
  const std::vector<double>& wsum = den_is_weight ? den : own;
  for (std::size_t g = 0; g < G; ++g)
    for (std::size_t r = 0; r < R; ++r)
      if (wsum[g * R + r] == 0.0) out[g].push_back(r);
  return out;
}

/// The replicate estimates of a real variable, per group (G x R). With
/// `weightless`, also the replicates in which each group holds no weight
/// (left empty for a total, which divides by nothing).
Matrix rep_estimates_reals(PopParam param, std::span<const double> y, const RepWeightsMatrix& rw,
                           std::optional<std::span<const double>> x, const std::uint32_t* gid, std::size_t G,
                           const VarNames& names = {},
                           std::vector<std::vector<std::size_t>>* weightless = nullptr) {
  check_param(param);
  check_ratio_x(param, x);
  const std::size_t R = rw.n_reps();
  const bool divide = param != PopParam::TOTAL;
  const double* b = param == PopParam::RATIO ? x->data() : nullptr;
  const RepSums s = accumulate(rw, y.data(), divide, b, gid, G);
  check_rep_sums(s, rw, y.data(), b, names);
  if (weightless) {
    *weightless = divide ? weightless_groups(s.B, b == nullptr, rw, gid, G) : std::vector<std::vector<std::size_t>>(G);
  }
  Matrix out(G, R, 0.0);
  for (std::size_t j = 0; j < G * R; ++j) out.data[j] = divide ? s.A[j] / s.B[j] : s.A[j];
  return out;
}

/// The replicate estimates of every (group, category) of a categorical
/// variable: (G * C) x R, group outer, category inner. MEAN and PROP give
/// the category's share of the group's weight, TOTAL the category's
/// weighted count, RATIO that count over the group's weighted sum of x.
/// `weightless` as for rep_estimates_reals.
Matrix rep_estimates_categories(PopParam param, const Dummies& d, const RepWeightsMatrix& rw,
                                std::optional<std::span<const double>> x, const std::uint32_t* dom,
                                std::size_t G, const VarNames& names,
                                std::vector<std::vector<std::size_t>>* weightless = nullptr) {
  check_param(param);
  check_ratio_x(param, x);
  const std::size_t n = d.codes.size();
  const std::size_t C = d.categories.size();
  const std::size_t R = rw.n_reps();
  std::vector<std::uint32_t> gid(n);
  for (std::size_t i = 0; i < n; ++i)
    gid[i] = static_cast<std::uint32_t>((dom ? dom[i] : 0) * C + d.codes[i]);
  const bool ratio = param == PopParam::RATIO;
  const RepSums s = accumulate(rw, nullptr, ratio, ratio ? x->data() : nullptr, gid.data(), G * C);
  check_rep_sums(s, rw, nullptr, ratio ? x->data() : nullptr, names);
  Matrix out(G * C, R, 0.0);
  if (param == PopParam::TOTAL) {
    if (weightless) *weightless = std::vector<std::vector<std::size_t>>(G);
    out.data = s.A;
    return out;
  }
  // Every record falls in exactly one category, so a group's weight (or its
  // weighted sum of x) is the sum over its categories.
  const std::vector<double>& den_src = ratio ? s.B : s.A;
  std::vector<double> den(G * R, 0.0);
  for (std::size_t g = 0; g < G; ++g)
    for (std::size_t c = 0; c < C; ++c)
      for (std::size_t r = 0; r < R; ++r) den[g * R + r] += den_src[(g * C + c) * R + r];
  if (weightless) *weightless = weightless_groups(den, !ratio, rw, dom, G);
  for (std::size_t g = 0; g < G; ++g)
    for (std::size_t c = 0; c < C; ++c)
      for (std::size_t r = 0; r < R; ++r) {
        const std::size_t j = (g * C + c) * R + r;
        out.data[j] = s.A[j] / den[g * R + r];
      }
  return out;
}

double est_number(const EstValue& v) {
  if (const double* d = std::get_if<double>(&v)) return *d;
  throw TypeError("the full-sample estimate must be a number here");
}

const DomainScalarMap& est_map(const EstValue& v) {
  if (const auto* m = std::get_if<DomainScalarMap>(&v)) return *m;
  throw TypeError("the full-sample estimates must be a mapping here");
}

const DomainCatMap& est_catmap(const EstValue& v) {
  if (const auto* m = std::get_if<DomainCatMap>(&v)) return *m;
  throw TypeError("the full-sample estimates must be a mapping per domain here");
}

/// The full-sample estimate of the replicate road, as _get_point_no_domain
/// or _get_point_by give it, with weighted totals that overflow refused.
EstValue full_sample_estimate(const EstimateReplicatesArgs& args) {
  const std::size_t n = args.y.size();
  if (args.by && args.by->size() != n) throw ValueError("domain must be the same length as y.");
  detail::check_length(n, "y", args.wgt.size(), "samp_weight");
  if (args.x) detail::check_length(n, "y", args.x->size(), "x");
  const bool categorical = args.param == PopParam::PROP || args.as_factor;
  const detail::YData y = detail::prepare_y(args.y, categorical, Category(1), false);
  const std::optional<std::span<const double>> x = args.param == PopParam::RATIO ? args.x : std::nullopt;
  const detail::Domains dom = args.by ? detail::domains_of(*args.by) : detail::Domains{};
  const detail::Sums sums = detail::domain_sums(y, args.wgt, x, dom);
  detail::check_totals_finite(args.param, sums, y, args.wgt, x, args.y_name.empty() ? "y" : args.y_name,
                              args.x_name.value_or("x"));
  return detail::point_estimates(args.param, y, args.wgt, x, args.q_method, dom, sums, static_cast<bool>(args.by));
}

double students_t_quantile(std::int64_t df, double alpha) {
  const double df_eff = static_cast<double>(std::max<std::int64_t>(df, 1));
  return detail::t_quantile(df_eff, 1.0 - alpha / 2.0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Replicate weights

RepWeightsMatrix RepWeightsMatrix::view(std::vector<std::span<const double>> columns, std::size_t n_rows) {
  for (std::size_t r = 0; r < columns.size(); ++r) {
    if (columns[r].size() != n_rows)
      throw ValueError(
          fmt::format("Replicate weight column #{} length {} != {}.", r + 1, columns[r].size(), n_rows));
  }
  RepWeightsMatrix m;
  m.cols_ = std::move(columns);
  m.n_rows_ = n_rows;
  return m;
}

RepWeightsMatrix RepWeightsMatrix::own(std::vector<std::vector<double>> columns, std::size_t n_rows) {
  auto owned = std::make_shared<const std::vector<std::vector<double>>>(std::move(columns));
  std::vector<std::span<const double>> views;
  views.reserve(owned->size());
  for (const auto& c : *owned) views.emplace_back(c);
  RepWeightsMatrix m = view(std::move(views), n_rows);
  m.owned_ = std::move(owned);
  return m;
}

RepWeightsMatrix RepWeightsMatrix::from_matrix(const Matrix& m) {
  std::vector<std::vector<double>> cols(m.cols, std::vector<double>(m.rows));
  for (std::size_t i = 0; i < m.rows; ++i)
    for (std::size_t r = 0; r < m.cols; ++r) cols[r][i] = m.data[i * m.cols + r];
  return own(std::move(cols), m.rows);
}

// ---------------------------------------------------------------------------
// Checks

void _ensure_same_length(std::size_t n, std::initializer_list<std::size_t> lengths) {
  std::size_t i = 0;
  for (const std::size_t len : lengths) {
    ++i;
    if (len != n) throw ValueError(fmt::format("Array #{} length {} != {}.", i, len, n));
  }
}

// ---------------------------------------------------------------------------
// Replicate point estimates

std::vector<double> _rep_point_no_domain(const RepPointNoDomainArgs& args) {
  check_param(args.param);
  check_ratio_x(args.param, args.x);
  const std::size_t n = args.y.size();
  _ensure_same_length(n, {args.rep_w.n_rows()});
  if (args.param == PopParam::RATIO) _ensure_same_length(n, {args.rep_w.n_rows(), args.x->size()});
  return rep_estimates_reals(args.param, args.y, args.rep_w, args.x, nullptr, 1).data;
}

Matrix _rep_point_by_domain(const RepPointByDomainArgs& args) {
  check_param(args.param);
  check_ratio_x(args.param, args.x);
  const std::size_t n = args.y.size();
  _ensure_same_length(n, {args.rep_w.n_rows(), args.domain_ids.size()});
  if (args.param == PopParam::RATIO) _ensure_same_length(n, {args.rep_w.n_rows(), args.x->size()});
  for (std::size_t i = 0; i < n; ++i) {
    if (args.domain_ids[i] >= args.n_domains)
      throw IndexError(fmt::format("domain id {} at record {} is not below n_domains = {}.", args.domain_ids[i], i,
                                   args.n_domains));
  }
  return rep_estimates_reals(args.param, args.y, args.rep_w, args.x, args.domain_ids.data(), args.n_domains);
}

// ---------------------------------------------------------------------------
// Coefficients and variances

std::vector<double> _rep_coefs(const RepCoefsArgs& args) {
  if (args.rep_coefs) return *args.rep_coefs;
  if (!args.n_reps || *args.n_reps <= 0) throw ValueError("Provide 'n_reps' > 0 when 'rep_coefs' is not given.");
  const auto R = static_cast<double>(*args.n_reps);
  const auto n = static_cast<std::size_t>(*args.n_reps);
  switch (args.method) {
    case EstMethod::BOOTSTRAP: return std::vector<double>(n, 1.0 / R);
    case EstMethod::BRR: {
      const double rho = args.fay_coef;
      const double den = R * (1.0 - rho) * (1.0 - rho);
      if (den == 0.0)
        throw ZeroDivisionError(
            fmt::format("BRR coefficient 1/(R x (1 - fay_coef)^2) divides by zero: fay_coef is {}.", format_real(rho)));
      return std::vector<double>(n, 1.0 / den);
    }
    case EstMethod::JACKKNIFE: return std::vector<double>(n, (R - 1.0) / R);
    case EstMethod::TAYLOR: break;
  }
  throw ValueError(fmt::format("Unsupported replication method for coefficients: {}", enum_value(args.method)));
}

std::vector<double> _compute_variance_vectorized(const ComputeVarianceArgs& args) {
  const std::size_t K = args.theta_hat.size();
  const std::size_t R = args.theta_reps.cols;
  if (args.theta_reps.rows != K)
    throw ValueError(fmt::format("theta_reps has {} rows; expected one per full-sample estimate ({}).",
                                 args.theta_reps.rows, K));
  if (args.rep_coefs.size() != R && args.rep_coefs.size() != 1)
    throw ValueError(fmt::format("rep_coefs has {} entries; expected 1 or one per replicate ({}).",
                                 args.rep_coefs.size(), R));
  auto coef = [&](std::size_t r) { return args.rep_coefs.size() == 1 ? args.rep_coefs[0] : args.rep_coefs[r]; };
  const bool jackknife = args.method == EstMethod::JACKKNIFE;
  std::vector<double> variance(K, 0.0);
  std::vector<double> diffs(R);
  for (std::size_t k = 0; k < K; ++k) {
    const double th = args.theta_hat[k];
    const double* reps = &args.theta_reps.data[k * R];
    if (jackknife) {
      // Pseudo-values th f_r - theta_r (f_r - 1), f_r = 1 / (1 - c_r), each
      // centred on the pseudo-value that the centre estimate (th, or the mean
      // of the replicate estimates) gives under the same factor. With equal
      // factors that is the mean of the pseudo-values; with a stratum's own
      // factor per replicate (unequal numbers of PSUs) it keeps every
      // replicate's deviation theta_r - mean, where the mean of the
      // pseudo-values would mix the strata's factors into one centre.
      double sum = 0.0;
      for (std::size_t r = 0; r < R; ++r) sum += reps[r];
      const double mean = sum / static_cast<double>(R);
      for (std::size_t r = 0; r < R; ++r) {
        const double f = 1.0 / (1.0 - coef(r));
        const double pseudo = th * f - reps[r] * (f - 1.0);
        const double center = args.conservative ? th : th * f - mean * (f - 1.0);
        diffs[r] = (pseudo - center) / (f - 1.0);
      }
    } else {
      double sum = 0.0;
      for (std::size_t r = 0; r < R; ++r) sum += reps[r];
      const double center = args.conservative ? th : sum / static_cast<double>(R);
      for (std::size_t r = 0; r < R; ++r) diffs[r] = reps[r] - center;
    }
    double v = 0.0;
    for (std::size_t r = 0; r < R; ++r) v += diffs[r] * diffs[r] * coef(r);
    variance[k] = v;
  }
  return variance;
}

EstValue _get_variance(const GetVarianceArgs& args) {
  const std::size_t n = args.y.size();
  _ensure_same_length(n, {args.wgt.size(), args.rep_w.n_rows()});
  check_param(args.param);
  check_ratio_x(args.param, args.x);
  const std::optional<std::span<const double>> x = args.param == PopParam::RATIO ? args.x : std::nullopt;
  if (x) _ensure_same_length(n, {args.wgt.size(), args.rep_w.n_rows(), x->size()});
  if (args.by && args.by->size() != n) throw ValueError("domain must be the same length as y.");

  const bool categorical = args.param == PopParam::PROP || args.as_factor;
  const bool by_domain = static_cast<bool>(args.by);
  EstValue est_full = args.est_full ? *args.est_full
                      : by_domain   ? _get_point_by({.param = args.param,
                                                     .y = args.y,
                                                     .wgt = args.wgt,
                                                     .by = args.by,
                                                     .x = x,
                                                     .as_factor = args.as_factor})
                                    : _get_point_no_domain(
                                        {.param = args.param, .y = args.y, .wgt = args.wgt, .x = x, .as_factor = args.as_factor});

  const detail::YData yd = detail::prepare_y(args.y, categorical, Category(1));
  const VarNames names{.y = args.y_name, .x = args.x_name};
  const std::uint32_t* dom = by_domain ? args.by->codes().data() : nullptr;
  const std::size_t G = by_domain ? args.by->n_levels() : 1;
  const std::vector<Category>* domains = by_domain ? &args.by->levels() : nullptr;
  std::vector<std::vector<std::size_t>> weightless;
  std::vector<std::vector<std::size_t>>* want_weightless =
      by_domain && args.weightless_domains ? &weightless : nullptr;
  auto report_weightless = [&] {
    if (!want_weightless) return;
    args.weightless_domains->clear();
    for (std::size_t g = 0; g < weightless.size(); ++g)
      if (!weightless[g].empty()) args.weightless_domains->push_back({(*domains)[g], std::move(weightless[g])});
  };

  if (!categorical) {
    const Matrix reps = rep_estimates_reals(args.param, yd.reals, args.rep_w, x, dom, G, names, want_weightless);
    report_weightless();
    std::vector<double> theta(G);
    for (std::size_t g = 0; g < G; ++g)
      theta[g] = by_domain ? est_map(est_full).at((*domains)[g]) : est_number(est_full);
    const std::vector<double> var = _compute_variance_vectorized(
        {.method = args.method, .theta_hat = theta, .theta_reps = reps, .rep_coefs = args.rep_coefs,
         .conservative = args.conservative});
    if (!by_domain) return var[0];
    DomainScalarMap out;
    for (std::size_t g = 0; g < G; ++g) out.set((*domains)[g], var[g]);
    return out;
  }

  const std::vector<Category>& cats = yd.dummies.categories;
  const std::size_t C = cats.size();
  const Matrix reps = rep_estimates_categories(args.param, yd.dummies, args.rep_w, x, dom, G, names, want_weightless);
  report_weightless();
  std::vector<double> theta(G * C);
  for (std::size_t g = 0; g < G; ++g) {
    const DomainScalarMap& m = by_domain ? est_catmap(est_full).at((*domains)[g]) : est_map(est_full);
    for (std::size_t c = 0; c < C; ++c) theta[g * C + c] = m.at(cats[c]);
  }
  const std::vector<double> var = _compute_variance_vectorized(
      {.method = args.method, .theta_hat = theta, .theta_reps = reps, .rep_coefs = args.rep_coefs,
       .conservative = args.conservative});
  auto per_category = [&](std::size_t g) {
    DomainScalarMap m;
    for (std::size_t c = 0; c < C; ++c) m.set(cats[c], var[g * C + c]);
    return m;
  };
  if (!by_domain) return per_category(0);
  DomainCatMap out;
  for (std::size_t g = 0; g < G; ++g) out.set((*domains)[g], per_category(g));
  return out;
}

// ---------------------------------------------------------------------------
// Driver

std::vector<ParamEst> _estimate_replicates(const EstimateReplicatesArgs& args) {
  if (args.param == PopParam::RATIO && !args.x) throw ValueError("x must be provided for ratio estimation.");
  const std::vector<double> rc = _rep_coefs(
      {.method = args.method, .rep_coefs = args.rep_coefs, .n_reps = args.n_reps, .fay_coef = args.fay_coef});
  const bool by_domain = static_cast<bool>(args.by);
  const EstValue estimate = full_sample_estimate(args);
  const EstValue variance = _get_variance({.method = args.method,
                                           .param = args.param,
                                           .y = args.y,
                                           .wgt = args.wgt,
                                           .rep_w = args.rep_w,
                                           .rep_coefs = rc,
                                           .x = args.x,
                                           .by = args.by,
                                           .conservative = args.conservative,
                                           .est_full = estimate,
                                           .as_factor = args.as_factor,
                                           .y_name = args.y_name.empty() ? "y" : args.y_name,
                                           .x_name = args.x_name.value_or("x"),
                                           .weightless_domains = args.weightless_domains});
  const double t_q = students_t_quantile(args.degrees_of_freedom, args.alpha);
  const QuantileMethod q_rows = args.q_method.value_or(QuantileMethod::MIDDLE);

  auto rows_of = [&](const EstValue& est, const EstValue& var) {
    return _estimate_taylor_no_domain({.param = args.param,
                                       .y_name = args.y_name,
                                       .x_name = args.x_name,
                                       .estimate = est,
                                       .variance = var,
                                       .variance_srswor_normalized = std::nullopt,
                                       .t_quantile = t_q,
                                       .q_method = q_rows,
                                       .as_factor = args.as_factor});
  };

  std::vector<ParamEst> out;
  if (!by_domain) {
    for (const EstimateRow& row : rows_of(estimate, variance)) out.push_back(row.to_param_est());
    return out;
  }

  // Per domain: the domain's estimate and variance (a number, or a mapping
  // per category), rows labelled with the domain.
  auto domain_value = [](const EstValue& v, const Category& d) -> EstValue {
    if (const auto* m = std::get_if<DomainScalarMap>(&v)) return m->at(d);
    if (const auto* m = std::get_if<DomainCatMap>(&v)) return m->at(d);
    throw TypeError("estimates by domain must be a mapping per domain");
  };
  const std::vector<Category> domains = std::visit(
      [](const auto& v) -> std::vector<Category> {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, double>) {
          return {};
        } else {
          return v.keys();
        }
      },
      variance);
  for (const Category& d : domains) {
    for (const EstimateRow& row : rows_of(domain_value(estimate, d), domain_value(variance, d))) {
      EstimateRow r = row;
      r.by = args.by_name;
      r.by_level = std::vector<Category>{d};
      out.push_back(r.to_param_est());
    }
  }
  return out;
}

}  // namespace oru::engine::estimation
