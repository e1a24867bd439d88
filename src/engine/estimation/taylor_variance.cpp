// Stratified with-replacement variance of linearized scores, degrees of
// freedom, the variances without and by domains, and the SRS comparator.
#include <algorithm>
#include <cmath>

#include <Eigen/Core>
#include <fmt/format.h>

#include "engine/design_kernels.hpp"
#include "engine/estimation/taylor_internal.hpp"
#include "oru/utils/distributions.hpp"

namespace oru::engine::estimation {

namespace detail {

// The order of the arguments changes on the way: t_ppf takes the probability first.
double t_quantile(double df, double prob) { return oru::dist::t_ppf(prob, df); }

// Turns the domain sums into estimates and denominators, then hands a design kernel a callback
// that gives the score of record i. The sums must come from the same y, w, x and domains, since
// the scores are centred on them. Row and column g * K + k of the result stand for category k of
// domain g.
Matrix score_covariance(PopParam param, const YData& y, std::span<const double> w,
                        std::optional<std::span<const double>> x, const Domains& dom, const Sums& sums,
                        const DesignIndex& design, bool by_domain) {
  const std::size_t G = dom.G;
  const std::size_t K = y.K();
  const std::uint32_t* codes = dom.codes;
  // Null codes mean that the records form one domain, number 0.
  auto gof = [codes](std::size_t i) -> std::size_t { return codes ? codes[i] : 0; };
  const double* wv = w.data();

  // x is tested first, as sums.X[0] has a meaning only when x was given. The zero test applies
  // without domains, where domain 0 is the whole sample.
  auto require_x = [&] {
    if (!x) throw ValueError(by_domain ? "x required for RATIO" : "x must be provided for ratio estimation");
    if (!by_domain && sums.X[0] == 0.0) throw ZeroDivisionError("Weighted sum of x is zero in ratio estimation.");
  };

  if (y.categorical) {
    // A category's scores are the record's weight in its own column less a
    // multiple of the domain's estimates: the indicator kernel's form.
    switch (param) {
      case PopParam::MEAN:
      case PopParam::PROP: {
        // Share of each category in its domain; a domain of zero weight divides by 1.
        std::vector<double> den(G);
        std::vector<double> P(G * K);
        for (std::size_t g = 0; g < G; ++g) {
          den[g] = by_domain && sums.W[g] == 0.0 ? 1.0 : sums.W[g];
          for (std::size_t k = 0; k < K; ++k) P[g * K + k] = sums.S[g * K + k] / den[g];
        }
        // Both factors are w / den, so a record scores a (1 - P) in its own column and -a P in the
        // others. With w = 2, den = 10 and shares 0.3 and 0.7, a record of the first category
        // scores 0.14 and -0.14.
        return indicator_covariance(design, G, K, codes, P.data(), [&](std::size_t i) {
          const double a = wv[i] / den[gof(i)];
          return IndicatorScore{y.col(i), a, a};
        });
      }
      // Totals are not centred: the multiple is 0, so no estimates are passed and a record scores
      // its weight in its own column alone.
      case PopParam::TOTAL:
        return indicator_covariance(design, G, K, codes, nullptr,
                                    [&](std::size_t i) { return IndicatorScore{y.col(i), wv[i], 0.0}; });
      case PopParam::RATIO: {
        require_x();
        const double* xv = x->data();
        std::vector<double> den(G);
        std::vector<double> R(G * K);
        for (std::size_t g = 0; g < G; ++g) {
          // A domain without positive weight gets an infinite denominator, so its records score w
          // / inf = 0 and add nothing, where a division by zero could spread NaN.
          const bool valid = !by_domain || sums.W[g] > 0.0;
          den[g] = valid ? sums.X[g] : kInf;
          for (std::size_t k = 0; k < K; ++k) {
            R[g * K + k] = valid && sums.X[g] != 0.0 ? sums.S[g * K + k] / sums.X[g] : 0.0;
          }
        }
        // The multiple carries x, which makes the score w (1 - R x) / X in the record's own column
        // and -w R x / X in the others.
        return indicator_covariance(design, G, K, codes, R.data(), [&](std::size_t i) {
          const double a = wv[i] / den[gof(i)];
          return IndicatorScore{y.col(i), a, a * xv[i]};
        });
      }
      case PopParam::MEDIAN: break;
    }
    throw NotImplementedError("Scores for MEDIAN are not implemented via this path.");
  }

  const double* yv = y.reals.data();
  switch (param) {
    case PopParam::MEAN:
    case PopParam::PROP: {
      std::vector<double> mean(G);
      std::vector<double> den(G);
      for (std::size_t g = 0; g < G; ++g) {
        // Without domains the estimate is formed whatever the weights. By domain, one without
        // positive weight takes mean 0 and an infinite denominator, which brings the scores of its
        // finite values to 0.
        const bool valid = !by_domain || sums.W[g] > 0.0;
        mean[g] = valid ? sums.T[g] / sums.W[g] : 0.0;
        den[g] = valid ? sums.W[g] : kInf;
      }
      // The callback for domains reads codes[i] directly, so the case without domains needs its
      // own, with the mean and denominator held as scalars.
      if (!dom.by) {
        const double m = mean[0];
        const double dn = den[0];
        return stratified_covariance(design, 1, 1, nullptr,
                                     [&](std::size_t i, double* z) { z[0] = wv[i] * (yv[i] - m) / dn; });
      }
      return stratified_covariance(design, G, 1, codes, [&](std::size_t i, double* z) {
        const std::size_t g = codes[i];
        z[0] = wv[i] * (yv[i] - mean[g]) / den[g];
      });
    }
    case PopParam::TOTAL:
      return stratified_covariance(design, G, 1, codes, [&](std::size_t i, double* z) { z[0] = wv[i] * yv[i]; });
    case PopParam::RATIO: {
      require_x();
      const double* xv = x->data();
      std::vector<double> R(G);
      std::vector<double> den(G);
      for (std::size_t g = 0; g < G; ++g) {
        const bool valid = !by_domain || sums.W[g] > 0.0;
        R[g] = valid && sums.X[g] != 0.0 ? sums.T[g] / sums.X[g] : 0.0;
        den[g] = valid ? sums.X[g] : kInf;
      }
      // The residual y - R x is divided by the x total of the record's own domain. The lookup goes
      // through gof because this one callback also serves null codes.
      return stratified_covariance(design, G, 1, codes, [&](std::size_t i, double* z) {
        const std::size_t g = gof(i);
        z[0] = wv[i] * (yv[i] - R[g] * xv[i]) / den[g];
      });
    }
    case PopParam::MEDIAN: break;
  }
  throw NotImplementedError("Scores for MEDIAN are not implemented via this path.");
}

// Carries the error of a share over to the median: the variance of the share above the median
// gives limits around 0.5, the quantiles at those limits give an interval, and its width gives the
// standard error. With se_p = 0.05 and t = 2 the limits are 0.4 and 0.6; quantiles of 10 and 14
// there give se_q = 4 / 4 = 1. The sorted values must be those of y and w.
VarianceResult median_variance(std::span<const double> y, std::span<const double> w, const SortedValues& sorted,
                               std::optional<QuantileMethod> q_method, const DesignIndex& design) {
  const double W = sorted.total;
  const double q = sorted.quantile(0.5, q_method);
  // Scores of the share of weight above the median, centred on the fixed 0.5.
  const Matrix cov = stratified_covariance(design, 1, 1, nullptr, [&](std::size_t i, double* z) {
    z[0] = (w[i] / W) * ((y[i] > q ? 1.0 : 0.0) - 0.5);
  });
  double var_p = cov.data[0];
  // A variance that is not finite or is negative counts as 0. Both limits then fall on 0.5 and the
  // median's variance comes out as 0.
  if (!std::isfinite(var_p) || var_p < 0.0) var_p = 0.0;
  const double se_p = std::sqrt(var_p);
  // The t quantile needs positive degrees of freedom, so a design that leaves none is taken to
  // have 1.
  const double df = static_cast<double>(std::max<std::int64_t>(design.df, 1));
  const double t = t_quantile(df, 0.975);
  // Shares live in [0, 1]. When a limit is cut off here the interval is no longer symmetric in p,
  // but the width is still divided by 2 t.
  const double p_lo = std::max(0.0, 0.5 - t * se_p);
  const double p_hi = std::min(1.0, 0.5 + t * se_p);
  // The limits follow the same rule as the median itself, so all three are read from the sorted
  // values in one way.
  const double q_lo = sorted.quantile(p_lo, q_method);
  const double q_hi = sorted.quantile(p_hi, q_method);
  const double se_q = (q_hi - q_lo) / (2.0 * t);
  return {se_q * se_q, Matrix(1, 1, se_q * se_q)};
}

// The variance a simple random sample would give, per domain and category. One branch by parameter
// fills V, the finite-population factor scales it, and the end packs it by category, by domain or
// both. Entries that cannot be estimated stay NaN from the start.
EstValue srs_comparator(PopParam param, const YData& y, std::span<const double> w,
                        std::optional<std::span<const double>> x, const Domains& dom, const Sums& sums,
                        bool by_domain) {
  const std::size_t n = w.size();
  // This counts all records, weightless ones included; group_ok later applies the stricter test on
  // those that carry weight.
  if (n < 2) return by_domain ? EstValue(DomainScalarMap{}) : EstValue(kNaN);
  const std::size_t G = dom.G;
  const std::size_t K = y.K();
  const std::uint32_t* codes = dom.codes;
  auto gof = [codes](std::size_t i) -> std::size_t { return codes ? codes[i] : 0; };
  if (param == PopParam::RATIO && !x) throw ValueError("x required for RATIO");

  // The comparator samples the records that carry weight: a record of weight
  // 0 (a nonrespondent kept in the data) changes no estimate, so it counts
  // neither in the n - 1 of the variance nor in the factor 1 - n / W.
  std::vector<std::size_t> carried(G, 0);
  for (std::size_t i = 0; i < n; ++i)
    if (w[i] != 0.0) ++carried[gof(i)];

  // s2 of each (domain, category), already divided as the parameter needs.
  std::vector<double> V(G * K, kNaN);
  // Two carried records are needed because k / (k - 1) divides by zero at k = 1, and the weight
  // must be positive because the estimates divide by it.
  auto group_ok = [&](std::size_t g) { return carried[g] >= 2 && sums.W[g] > 0.0; };

  if (param == PopParam::MEDIAN) {
    // No comparator for a median.
  } else if (y.categorical && param != PopParam::RATIO) {
    for (std::size_t g = 0; g < G; ++g) {
      if (!group_ok(g)) continue;
      const double k = static_cast<double>(carried[g]);
      const double W = sums.W[g];
      for (std::size_t c = 0; c < K; ++c) {
        // The weighted variance of a 0/1 indicator with share p is p (1 - p).
        const double p = sums.S[g * K + c] / W;
        // With k = 5 and p = 0.4, s2 is 1.25 * 0.24 = 0.3. The share's variance is then 0.3 / 5 =
        // 0.06, and for W = 50 the total's is 2500 / 5 * 0.3 = 150, both before the
        // finite-population factor.
        const double s2 = k / (k - 1.0) * (p * (1.0 - p));
        V[g * K + c] = param == PopParam::TOTAL ? W * W / k * s2 : s2 / k;
      }
    }
  } else if (param == PopParam::RATIO) {
    // e = y - R x with R = ybar / xbar, its weighted variance in two passes.
    const double* xv = x->data();
    std::vector<double> R(G * K, 0.0);
    std::vector<char> ok(G, 0);
    for (std::size_t g = 0; g < G; ++g) {
      if (!group_ok(g)) continue;
      const double xbar = sums.X[g] / sums.W[g];
      // A zero mean of x leaves ok at 0, so both passes skip the domain and its V stays NaN.
      if (xbar == 0.0) continue;
      ok[g] = 1;
      for (std::size_t c = 0; c < K; ++c) {
        const double ybar = (y.categorical ? sums.S[g * K + c] : sums.T[g]) / sums.W[g];
        R[g * K + c] = ybar / xbar;
      }
    }
    // A categorical y enters as the 0/1 indicator of category c, so one residual formula serves
    // both kinds of variable.
    auto e_of = [&](std::size_t i, std::size_t g, std::size_t c) {
      const double yy = y.categorical ? (y.col(i) == c ? 1.0 : 0.0) : y.reals[i];
      return yy - R[g * K + c] * xv[i];
    };
    // R is the ratio of the weighted totals, so a domain's weighted residuals sum to zero up to
    // rounding. The second pass subtracts their mean all the same, which takes out what rounding
    // leaves.
    std::vector<double> esum(G * K, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t g = gof(i);
      if (!ok[g]) continue;
      for (std::size_t c = 0; c < K; ++c) esum[g * K + c] += w[i] * e_of(i, g, c);
    }
    std::vector<double> ss(G * K, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t g = gof(i);
      if (!ok[g]) continue;
      for (std::size_t c = 0; c < K; ++c) {
        const double d = e_of(i, g, c) - esum[g * K + c] / sums.W[g];
        ss[g * K + c] += w[i] * d * d;
      }
    }
    for (std::size_t g = 0; g < G; ++g) {
      if (!ok[g]) continue;
      const double k = static_cast<double>(carried[g]);
      const double xbar = sums.X[g] / sums.W[g];
      for (std::size_t c = 0; c < K; ++c) {
        const double s2 = k / (k - 1.0) * (ss[g * K + c] / sums.W[g]);
        // Dividing by xbar squared turns the variance of the mean residual into that of the ratio.
        V[g * K + c] = s2 / (k * xbar * xbar);
      }
    }
  } else {
    // MEAN or TOTAL of reals: weighted variance around the domain mean.
    const double* yv = y.reals.data();
    std::vector<double> ss(G, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t g = gof(i);
      // In a domain of zero weight this division can give NaN, but it reaches only that domain's
      // ss, which the loop below does not read.
      const double d = yv[i] - sums.T[g] / sums.W[g];
      ss[g] += w[i] * d * d;
    }
    for (std::size_t g = 0; g < G; ++g) {
      if (!group_ok(g)) continue;
      const double k = static_cast<double>(carried[g]);
      const double s2 = k / (k - 1.0) * (ss[g] / sums.W[g]);
      V[g] = param == PopParam::TOTAL ? sums.W[g] * sums.W[g] / k * s2 : s2 / k;
    }
  }
  // The finite-population factor 1 - k / W, not clipped.
  for (std::size_t g = 0; g < G; ++g) {
    if (!group_ok(g)) continue;
    // For k = 5 and W = 50 the factor is 0.9. It is 0 when the weights sum to k and negative when
    // they sum to less.
    const double f = 1.0 - static_cast<double>(carried[g]) / sums.W[g];
    for (std::size_t c = 0; c < K; ++c) V[g * K + c] *= f;
  }

  auto per_category = [&](std::size_t g) {
    DomainScalarMap m;
    for (std::size_t c = 0; c < K; ++c) m.set(y.dummies.categories[c], V[g * K + c]);
    return m;
  };
  // Without domains the result is read from domain 0, as a scalar or a map over categories. By
  // domain it is keyed by level, and levels[g] must be in the order of the codes that index V.
  if (!by_domain) return y.categorical ? EstValue(per_category(0)) : EstValue(V[0]);
  if (y.categorical) {
    DomainCatMap out;
    for (std::size_t g = 0; g < G; ++g) out.set((*dom.levels)[g], per_category(g));
    return out;
  }
  DomainScalarMap out;
  for (std::size_t g = 0; g < G; ++g) out.set((*dom.levels)[g], V[g]);
  return out;
}

}  // namespace detail

namespace {

using RowMat = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Labels that were not given are skipped, since each part of the design is optional.
void check_design_lengths(std::size_t n, LabelsRef stratum, LabelsRef psu, LabelsRef ssu) {
  if (stratum && stratum->size() != n) throw ValueError("stratum must have the same length as y_score.");
  if (psu) detail::check_length(n, "samp_weight", psu->size(), "psu");
  if (ssu) detail::check_length(n, "samp_weight", ssu->size(), "ssu");
}

void check_values_lengths(std::size_t n, const ValuesRef& y, std::optional<std::span<const double>> x) {
  detail::check_length(y.size(), "y", n, "samp_weight");
  if (x) detail::check_length(y.size(), "y", x->size(), "x");
}

}  // namespace

// Covariance between the units of one stratum: m / (m - 1) times the cross products of the centred
// unit totals. Unit totals of 3 and 7 have mean 5 and deviations -2 and 2, so the result is 2 * 8
// = 16.
Matrix _variance_stratum_between_optimized(const VarianceStratumArgs& args) {
  const Matrix& Y = args.y_score_s;
  const std::size_t n = Y.rows;
  const std::size_t k = Y.cols;
  Matrix out(k, k, 0.0);
  if (n == 0) return out;
  const Eigen::Map<const RowMat> Ym(Y.data.data(), static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(k));
  RowMat D;
  double m = 0.0;
  // Without codes, or with n_psus at 1 or below, each row counts as a unit of its own.
  if (args.psu_indices && args.n_psus > 1) {
    const auto codes = *args.psu_indices;
    if (codes.size() != n) {
      throw ValueError(fmt::format("psu_indices must have one code per row: {} codes for {} rows", codes.size(), n));
    }
    // A unit that no row names keeps a total of zero and still counts in the mean and in m.
    D = RowMat::Zero(static_cast<Eigen::Index>(args.n_psus), static_cast<Eigen::Index>(k));
    for (std::size_t i = 0; i < n; ++i) {
      // Checked before the row is added, since a larger code would write outside D.
      if (codes[i] >= args.n_psus) {
        throw ValueError(fmt::format("psu index {} is not below n_psus ({})", codes[i], args.n_psus));
      }
      D.row(codes[i]) += Ym.row(static_cast<Eigen::Index>(i));
    }
    m = static_cast<double>(args.n_psus);
  } else {
    // One row has no spread to measure and would make m - 1 zero, so the zero matrix is returned.
    if (n <= 1) return out;
    D = Ym;
    m = static_cast<double>(n);
  }
  // The named type forces the mean to be computed here. Kept as an unevaluated expression, it
  // would refer to D while the next line changes D.
  const Eigen::RowVectorXd mean = D.colwise().mean();
  D.rowwise() -= mean;
  const RowMat cov = (m / (m - 1.0)) * (D.transpose() * D);
  std::copy(cov.data(), cov.data() + k * k, out.data.begin());
  return out;
}

// The scores are used as given, all k columns in one domain, so the result is k by k. Empty input
// returns zeros before the design is indexed.
Matrix _taylor_variance(const TaylorVarianceArgs& args) {
  const Matrix& Y = args.y_score;
  const std::size_t n = Y.rows;
  const std::size_t k = Y.cols;
  if (n == 0) return Matrix(k, k, 0.0);
  check_design_lengths(n, args.stratum, args.psu, std::nullopt);
  const detail::DesignIndex design = detail::index_design(n, args.stratum.get(), args.psu.get(), args.fpc);
  const double* yv = Y.data.data();
  return detail::stratified_covariance(design, 1, k, nullptr, [&](std::size_t i, double* z) {
    for (std::size_t c = 0; c < k; ++c) z[c] = yv[i * k + c];
  });
}

// The first pass checks the shapes and sums the sizes; the second copies each block at offset o,
// leaving zeros elsewhere. For blocks of size 2 and 1 the total is 3, and the second block lands
// at row 2, column 2, index 8.
Matrix _block_diag(const BlockDiagArgs& args) {
  std::size_t total = 0;
  for (const auto& b : args.blocks) {
    if (b.rows != b.cols) throw ValueError(fmt::format("_block_diag needs square blocks, got {} x {}", b.rows, b.cols));
    total += b.rows;
  }
  Matrix out(total, total, 0.0);
  std::size_t o = 0;
  for (const auto& b : args.blocks) {
    for (std::size_t i = 0; i < b.rows; ++i)
      for (std::size_t j = 0; j < b.cols; ++j) out.data[(o + i) * total + o + j] = b.data[i * b.cols + j];
    o += b.rows;
  }
  return out;
}

std::int64_t _degrees_of_freedom(const DegreesOfFreedomArgs& args) {
  const std::size_t n = args.wgt.size();
  if (args.stratum) detail::check_length(n, "samp_weight", args.stratum->size(), "stratum");
  if (args.psu) detail::check_length(n, "samp_weight", args.psu->size(), "psu");
  // Placed after the length checks, so labels that do not match an empty weight vector still
  // throw.
  if (n == 0) return 0;
  return detail::index_design(n, args.stratum.get(), args.psu.get(), Fpc{}, args.wgt).df;
}

// The lengths of all inputs are checked before anything is indexed by record. The median then
// takes its own path; other parameters go through the domain sums, the score covariance and its
// diagonal.
VarianceResult _get_variance_no_domain(const VarianceNoDomainArgs& args) {
  const std::size_t n = args.wgt.size();
  check_values_lengths(n, args.y, args.x);
  check_design_lengths(n, args.stratum, args.psu, args.ssu);
  const bool categorical = args.param == PopParam::PROP || args.as_factor;
  // x is dropped unless a ratio is asked for, though its length has been checked above in any
  // case.
  const std::optional<std::span<const double>> x = args.param == PopParam::RATIO ? args.x : std::nullopt;
  const detail::YData y = detail::prepare_y(args.y, categorical, Category(1), false);
  const detail::DesignIndex design = detail::index_design(n, args.stratum.get(), args.psu.get(), args.fpc, args.wgt);

  if (args.param == PopParam::MEDIAN) {
    if (y.K() != 1) throw ValueError("MEDIAN requires a single target variable (not categorical).");
    if (!args.q_method) throw ValueError("q_method required for MEDIAN.");
    // A categorical variable of one category is the constant 1.
    const std::vector<double> ones = categorical ? std::vector<double>(n, 1.0) : std::vector<double>{};
    // The span only views ones or the reals in y, so both must outlive the median computation
    // below.
    const std::span<const double> values = categorical ? std::span<const double>(ones) : y.reals;
    const detail::SortedValues sorted = detail::sort_values(values, args.wgt);
    if (!(sorted.total > 0.0)) throw ValueError("Weights must sum to a positive value.");
    VarianceResult r = detail::median_variance(values, args.wgt, sorted, args.q_method, design);
    // median_variance gives a scalar, but a categorical result is keyed by category, so the same
    // number is wrapped in a map.
    if (categorical) r.variance = DomainScalarMap{{y.dummies.categories[0], std::get<double>(r.variance)}};
    return r;
  }

  // A default Domains puts the records in one domain, so the covariance is K by K and category k
  // has its variance at k * K + k.
  const detail::Domains dom;
  const detail::Sums sums = detail::domain_sums(y, args.wgt, x, dom);
  VarianceResult r;
  r.covariance = detail::score_covariance(args.param, y, args.wgt, x, dom, sums, design, false);
  if (categorical) {
    DomainScalarMap m;
    const std::size_t K = y.K();
    for (std::size_t k = 0; k < K; ++k) m.set(y.dummies.categories[k], r.covariance.data[k * K + k]);
    r.variance = std::move(m);
  } else {
    r.variance = r.covariance.data[0];
  }
  return r;
}

// Follows the path without domains, with one covariance matrix across all domains and categories.
// The variances are read off its diagonal, and the whole matrix is returned with them.
VarianceResult _get_variance_by(const VarianceByArgs& args) {
  if (!args.by) throw ValueError("by is required for estimates by domain");
  const std::size_t n = args.wgt.size();
  if (args.by->size() != args.y.size()) throw ValueError("domain must be the same length as y.");
  check_values_lengths(n, args.y, args.x);
  check_design_lengths(n, args.stratum, args.psu, args.ssu);
  // Refused before any sums are formed, as score_covariance has no scores for a median.
  if (args.param == PopParam::MEDIAN) throw NotImplementedError("Vectorized MEDIAN not supported yet.");
  const bool categorical = args.param == PopParam::PROP || args.as_factor;
  const std::optional<std::span<const double>> x = args.param == PopParam::RATIO ? args.x : std::nullopt;
  const detail::YData y = detail::prepare_y(args.y, categorical, args.prop_positive, false);
  const detail::Domains dom = detail::domains_of(*args.by);
  const detail::Sums sums = detail::domain_sums(y, args.wgt, x, dom);
  const detail::DesignIndex design = detail::index_design(n, args.stratum.get(), args.psu.get(), args.fpc);
  VarianceResult r;
  r.covariance = detail::score_covariance(args.param, y, args.wgt, x, dom, sums, design, true);
  const std::size_t K = y.K();
  // The matrix has C rows, so the diagonal entry of category k in domain g is at (g * K + k) * (C
  // + 1). With G = 2 and K = 3, the last one is 5 * 7 = 35 of indices 0 to 35.
  const std::size_t C = dom.G * K;
  if (categorical) {
    DomainCatMap out;
    for (std::size_t g = 0; g < dom.G; ++g) {
      DomainScalarMap m;
      for (std::size_t k = 0; k < K; ++k) {
        // A domain without positive weight has no estimate, so its variance is reported as NaN
        // while the covariance matrix keeps the number computed for it.
        const double v = sums.W[g] > 0.0 ? r.covariance.data[(g * K + k) * C + g * K + k] : detail::kNaN;
        m.set(y.dummies.categories[k], v);
      }
      out.set((*dom.levels)[g], std::move(m));
    }
    r.variance = std::move(out);
  } else {
    DomainScalarMap out;
    for (std::size_t g = 0; g < dom.G; ++g) {
      out.set((*dom.levels)[g], sums.W[g] > 0.0 ? r.covariance.data[g * C + g] : detail::kNaN);
    }
    r.variance = std::move(out);
  }
  return r;
}

// Prepares y, the domains and their sums, then leaves the variance to srs_comparator. Whether by
// was given, not the number of domains found, decides if the result is keyed by domain.
EstValue _srs_variance_wor_normalized_weights(const SrsVarianceArgs& args) {
  const std::size_t n = args.wgt.size();
  check_values_lengths(n, args.y, args.x);
  if (args.by && args.by->size() != n) throw ValueError("domain must be the same length as y.");
  const bool categorical = args.param == PopParam::PROP || args.as_factor;
  const std::optional<std::span<const double>> x = args.param == PopParam::RATIO ? args.x : std::nullopt;
  if (args.param == PopParam::RATIO && !x) throw ValueError("x required for RATIO");
  const detail::YData y = detail::prepare_y(args.y, categorical, args.prop_positive, false);
  const detail::Domains dom = args.by ? detail::domains_of(*args.by) : detail::Domains{};
  const detail::Sums sums = detail::domain_sums(y, args.wgt, x, dom);
  return detail::srs_comparator(args.param, y, args.wgt, x, dom, sums, args.by.has_value());
}

}  // namespace oru::engine::estimation
