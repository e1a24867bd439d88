// The design-based sandwich covariance and the engine entry of the survey GLM.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_set>

#include "engine/design_kernels.hpp"
#include "engine/regression/glm_internal.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/aggregate.hpp"
#include "utils/argument_normalizers.hpp"
#include "oru/value.hpp"

namespace oru::engine::regression {

namespace est = engine::estimation;

namespace detail {

namespace {
// It marks the coefficients and covariances of columns that were left out of the fit, and a
// dispersion that has no weight to divide by.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}

// Returns one factor per stratum level, in level order, or a single one without strata. A plain
// number is repeated for each level. A map is searched by the level, then by a numeric level's
// text, then by "__all__", and a level that matches none keeps 1.0. With levels a, b, c and a map
// holding a = 0.9 and "__all__" = 0.5 the result is 0.9, 0.5, 0.5.
std::vector<double> stratum_factors(const est::Labels* strata, const est::Fpc& fpc) {
  const std::size_t H = strata ? strata->n_levels() : 1;
  if (!fpc.is_map()) return std::vector<double>(H, fpc.number());
  std::vector<double> out(H, 1.0);
  const auto& map = fpc.map();
  const double* all = map.find(Category(std::string("__all__")));
  for (std::size_t h = 0; h < H; ++h) {
    // Without strata every record has the stratum code 0.0.
    const Category code = strata ? strata->levels()[h] : Category(0.0);
    const double* f = map.find(code);
    // A numeric level may have its key stored as text. The exact lookup goes first, so a key of
    // the level's own type wins.
    if (!f && code.is_number()) f = map.find(Category(code.str()));
    if (!f) f = all;
    if (f) out[h] = *f;
  }
  return out;
}

// sandwich_with asks this before it builds the totals. A single record-level flag in the index
// sends the whole design down the record-by-record path.
bool UnitTotals::applies(const est::detail::DesignIndex& design, std::size_t p) noexcept {
  return design.n_units() > 0 && !design.any_record_level && p > 0;
}

// T_ holds one row of p totals per unit, all starting at zero. X and the design are kept by
// pointer, so both must outlive this object.
UnitTotals::UnitTotals(const XSource& X, const est::detail::DesignIndex& design)
    : X_(&X), design_(&design), p_(X.cols()), T_(design.n_units() * X.cols(), 0.0) {
  // Each factor gets two banks of one sum per level. They start at zero, and add_run leaves them
  // at zero, which its next call relies on.
  if (const CodedColumns* c = X.coded())
    for (const auto& f : c->factors) by_level_.emplace_back(2 * f.column.size(), 0.0);
}

// Adds rows [b, b + m) to the totals. f and blk are indexed from the start of the block, while the
// design is indexed by row of the whole table. A unit may spread over several blocks, since its
// row of T_ just keeps accumulating.
void UnitTotals::add(std::size_t b, std::size_t m, const double* f, const double* blk) {
  const est::detail::DesignIndex& design = *design_;
  if (!design.run_begin.empty()) {
    // The index keeps the runs (records grouped by unit): those that meet
    // rows [b, b + m).
    const auto& begin = design.run_begin;
    // The run holding row b is the one before the first run that begins after b. With begins 0, 5,
    // 9 and b = 6, upper_bound stops at index 2, so r is 1 and the run is [5, 9). The last entry
    // of begin serves as an end mark, hence the r + 1 in the loop condition.
    auto r = static_cast<std::size_t>(std::upper_bound(begin.begin(), begin.end(), b) - begin.begin()) - 1;
    for (; r + 1 < begin.size() && begin[r] < b + m; ++r) {
      // The run is cut to the block and made relative to b. For the run [5, 9) and a block of rows
      // 6 and 7, k0 is 0 and k1 is 2; the row left over is added with the next block.
      const std::size_t k0 = std::max(begin[r], b) - b;
      const std::size_t k1 = std::min(begin[r + 1], b + m) - b;
      add_run(b, k0, k1, design.run_unit[r], f, blk);
    }
    return;
  }
  // Otherwise runs of records of one unit (both in unit-level strata) are
  // found here.
  auto same_unit = [&](std::size_t i, std::size_t j) {
    // Without unit codes a unit is the pair of stratum and psu, so equal psu codes in different
    // strata stay apart.
    if (!design.unit.empty()) return design.unit[i] == design.unit[j];
    return design.psu[i] == design.psu[j] && (!design.stratum || design.stratum[i] == design.stratum[j]);
  };
  // The records need not be sorted by unit. Units 3, 3, 1, 3 give three runs, and the last adds to
  // the row of unit 3 once more; sorting only makes the runs longer.
  for (std::size_t k0 = 0; k0 < m;) {
    std::size_t k1 = k0 + 1;
    while (k1 < m && same_unit(b + k1, b + k0)) ++k1;
    add_run(b, k0, k1, design.unit_of(b + k0), f, blk);
    k0 = k1;
  }
}

// Adds the sum of f[k] x[k, j] over k in [k0, k1) to entry j of the unit's row. Plain data comes
// from blk; coded data comes from X itself at row b + k, so blk may then be null.
void UnitTotals::add_run(std::size_t b, std::size_t k0, std::size_t k1, std::int32_t unit, const double* f,
                         const double* blk) {
  const CodedColumns* coded = X_->coded();
  const std::size_t p = p_;
  const std::size_t len = k1 - k0;
  using Vec = Eigen::Map<const Eigen::VectorXd>;
  // sum_k a_k x_k over the run: a short one directly, a long one vectorised.
  auto dot = [len](const double* a, const double* x) {
    if (len < 8) {
      double s = 0.0;
      for (std::size_t k = 0; k < len; ++k) s += a[k] * x[k];
      return s;
    }
    const auto L = static_cast<Eigen::Index>(len);
    return Vec(a, L).dot(Vec(x, L));
  };
  double* t = T_.data() + static_cast<std::size_t>(unit) * p;
  if (!coded) {
    // Column j of blk starts at j * kRowBlock even in a shorter last block, because the stride is
    // fixed.
    for (std::size_t j = 0; j < p; ++j) t[j] += dot(f + k0, blk + j * kRowBlock + k0);
    return;
  }
  for (const auto& d : coded->dense) {
    if (d.reals) {
      t[d.col] += dot(f + k0, d.reals + b + k0);
    } else {
      // A dense column without values is a column of ones, so its product with f is the plain sum
      // of f.
      double s = 0.0;
      for (std::size_t k = k0; k < k1; ++k) s += f[k];
      t[d.col] += s;
    }
  }
  constexpr std::size_t kLongRun = 32;
  for (std::size_t q = 0; q < coded->factors.size(); ++q) {
    const auto& fc = coded->factors[q];
    const std::uint32_t* codes = fc.codes + b;
    const std::int64_t* column = fc.column.data();
    if (len < kLongRun) {
      for (std::size_t k = k0; k < k1; ++k) {
        // In a factor's columns a record has a single 1, at its own level, so f[k] goes to one
        // entry at most. A negative column number means that the level has no column in X, and the
        // record adds nothing here.
        const std::int64_t j = column[codes[k]];
        if (j >= 0) t[j] += f[k];
      }
      continue;
    }
    // A long run's sums by level first, in two banks so that records of one
    // level in a row do not wait on each other.
    const std::size_t levels = fc.column.size();
    double* acc = by_level_[q].data();
    // Even k go to the first bank and odd k to the second. With 3 levels, a record of level 1 at k
    // = 5 lands in acc[4].
    for (std::size_t k = k0; k < k1; ++k) acc[(k & 1) * levels + codes[k]] += f[k];
    for (std::size_t l = 0; l < levels; ++l) {
      if (column[l] >= 0) t[column[l]] += acc[l] + acc[levels + l];
      // The banks are cleared for the next run, also for levels without a column, since those were
      // summed above as well.
      acc[l] = 0.0;
      acc[levels + l] = 0.0;
    }
  }
}

// To be called once the last block has been added; before that the units' rows are incomplete.
Eigen::MatrixXd UnitTotals::covariance() {
  const auto P = static_cast<Eigen::Index>(p_);
  est::detail::CovRowMat G = est::detail::CovRowMat::Zero(P, P);
  est::detail::add_unit_covariance(*design_, T_.data(), p_, G);
  return G;
}

namespace {

/// G, the stratified covariance of the records' scores f_i x_i.
/// `factors(b, m, blk, f)` writes f_i for rows [b, b + m) into f; blk is
/// their block of X when it was read, null otherwise. When every stratum
/// holds two primary units or more the units' totals are summed block by
/// block (UnitTotals); otherwise the kernel asks for records in ascending
/// order and a stratum with a single primary unit has no within-stratum
/// variation.
template <class Factors>
Eigen::MatrixXd sandwich_with(const XSource& X, const est::detail::DesignIndex& design, const Factors& factors) {
  const std::size_t n = X.rows();
  const std::size_t p = X.cols();
  const CodedColumns* coded = X.coded();
  // Room for one block of X by columns, each kRowBlock entries long.
  std::vector<double> blk(kRowBlock * p);
  std::array<double, kRowBlock> f{};
  if (UnitTotals::applies(design, p)) {
    UnitTotals totals(X, design);
    for (std::size_t b = 0; b < n; b += kRowBlock) {
      const std::size_t m = std::min(kRowBlock, n - b);
      // A coded X is not expanded here. The null block tells `factors` to form the predictor from
      // the codes, and add reads the codes as well.
      if (!coded) X.block(b, m, blk.data(), kRowBlock);
      factors(b, m, coded ? nullptr : blk.data(), f.data());
      totals.add(b, m, f.data(), coded ? nullptr : blk.data());
    }
    return totals.covariance();
  }

  // Single-unit strata are zeroed only where the design has primary units.
  const bool zero_lonely = design.has_psu;
  std::size_t blk_begin = 0;
  std::size_t blk_rows = 0;
  const Matrix G = est::detail::stratified_covariance(design, 1, p, nullptr, [&](std::size_t i, double* z) {
    // This comes before the block is read, so a record of such a stratum costs no read of X.
    // Without strata the single count sits at index 0.
    if (zero_lonely && design.n_psus[design.stratum ? design.stratum[i] : 0] <= 1) {
      std::fill(z, z + p, 0.0);
      return;
    }
    // The buffer starts at the record asked for, not at a multiple of kRowBlock, so skipped
    // records are not read first. Ascending requests hit the buffer until it runs out; a step back
    // would read a new block. A coded X is expanded here too, as a whole row of scores is wanted.
    if (i < blk_begin || i >= blk_begin + blk_rows) {
      blk_begin = i;
      blk_rows = std::min(kRowBlock, n - i);
      X.block(blk_begin, blk_rows, blk.data(), kRowBlock);
      factors(blk_begin, blk_rows, blk.data(), f.data());
    }
    const double fi = f[i - blk_begin];
    const double* x = blk.data() + (i - blk_begin);
    for (std::size_t k = 0; k < p; ++k) z[k] = x[k * kRowBlock] * fi;
  });
  // The Map only views G, but the return type is a matrix that owns its values, so they are copied
  // out before G is destroyed.
  return Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(
      G.data.data(), static_cast<Eigen::Index>(p), static_cast<Eigen::Index>(p));
}

// The loops index the design by row without further checks, so a mismatch in length has to stop
// here.
void check_design(const est::detail::DesignIndex& design, std::size_t n) {
  if (design.n != n) {
    throw ValueError("sandwich: the design index covers " + std::to_string(design.n) + " rows, the model " +
                     std::to_string(n) + ".");
  }
}

}  // namespace

// Computes D G D, with D the bread and G the covariance of the scores. The means and working
// weights are given row by row and the means are used as they stand, without the binomial guard. A
// score_cov from the fit replaces the pass over the records; it must belong to the same columns,
// in the same order.
Eigen::MatrixXd sandwich(const XSource& X, std::span<const double> y, std::span<const double> mu,
                         std::span<const double> w_samp, std::span<const double> w_irls,
                         const est::detail::DesignIndex& design, DistFamily family, LinkFunction link, const Eigen::MatrixXd* xtwx,
                         const Eigen::MatrixXd* score_cov) {
  check_design(design, X.rows());
  const Eigen::MatrixXd G =
      score_cov ? *score_cov : sandwich_with(X, design, [&](std::size_t b, std::size_t m, const double*, double* f) {
        score_factors(y.data() + b, mu.data() + b, w_samp.data() + b, m, family, link, false, f);
      });
  Eigen::MatrixXd D;
  // The bread comes from the stored cross products only if they exist, no working weight is
  // negative, X has a column and bread_from_cross_products succeeds. In all other cases it is
  // formed from X and the working weights, which overwrites D.
  if (!(xtwx && !any_negative(w_irls) && X.cols() > 0 && bread_from_cross_products(*xtwx, D))) D = bread(X, w_irls);
  const Eigen::MatrixXd DG = D * G;
  return DG * D;
}

// Gives the same product as sandwich, but from the coefficients alone: predictors and means are
// rebuilt one block at a time, so no n-sized mean is needed. Only the fallback for the bread
// allocates n-sized arrays.
Eigen::MatrixXd sandwich_at(const XSource& X, std::span<const double> y, std::span<const double> w_samp,
                            const IrlsOut& fit, const est::detail::DesignIndex& design, DistFamily family, LinkFunction link) {
  const std::size_t n = X.rows();
  const std::size_t p = X.cols();
  check_design(design, n);
  const Eigen::VectorXd& beta = fit.beta;
  Eigen::MatrixXd G;
  if (fit.has_score_cov) {
    G = fit.score_cov;
  } else {
    const Predictor predict(X, beta);
    const auto P = static_cast<Eigen::Index>(p);
    std::array<double, kRowBlock> eta{};
    std::array<double, kRowBlock> mu{};
    G = sandwich_with(X, design, [&](std::size_t b, std::size_t m, const double* blk, double* f) {
      const auto M = static_cast<Eigen::Index>(m);
      // A block that was already read is multiplied directly, with the stride of kRowBlock that
      // X.block wrote it with. Otherwise the predictor is formed from the coded columns.
      if (blk) {
        const Eigen::Map<const Eigen::MatrixXd, 0, Eigen::OuterStride<>> Xb(
            blk, M, P, Eigen::OuterStride<>(static_cast<Eigen::Index>(kRowBlock)));
        Eigen::Map<Eigen::VectorXd>(eta.data(), M).noalias() = Xb * beta;
      } else {
        predict(b, m, eta.data(), nullptr);
      }
      inverse_link_block(eta.data(), m, link, mu.data());
      // The guard keeps a rebuilt binomial mean away from 0 and 1, where the link's derivative
      // would divide by zero.
      score_factors(y.data() + b, mu.data(), w_samp.data() + b, m, family, link, true, f);
    });
  }
  // The working weights are negative exactly where the sampling weights are.
  Eigen::MatrixXd D;
  // The n-sized route runs when the fit left no cross products, had negative weights, has no
  // columns or could not be turned into a bread. It rebuilds each row's working weight from its
  // predictor.
  if (!(fit.has_xtwx && !fit.negative_weights && p > 0 && bread_from_cross_products(fit.xtwx, D))) {
    std::vector<double> eta_all(n);
    times(X, beta, eta_all.data());
    std::vector<double> w_irls(n);
    for (std::size_t i = 0; i < n; ++i) w_irls[i] = final_row(eta_all[i], w_samp[i], family, link).w_irls;
    D = bread(X, w_irls);
  }
  const Eigen::MatrixXd DG = D * G;
  return DG * D;
}

// Returns the deviance at a given beta, times `scale`, without keeping per-row means. The block
// sums leave out the family's constant factor, which is applied once at the end.
double deviance_at(const XSource& X, std::span<const double> y, std::span<const double> w, double scale,
                   const Eigen::VectorXd& beta, DistFamily family, LinkFunction link) {
  const std::size_t n = X.rows();
  if (y.size() != n || w.size() != n) {
    throw ValueError("deviance_at: the response and the weights need " + std::to_string(n) + " entries.");
  }
  // The terms of these two families divide by y or take its logarithm, so one response at or below
  // zero settles the result before any block is read.
  if ((family == DistFamily::GAMMA || family == DistFamily::INVERSE_GAUSSIAN) &&
      std::any_of(y.begin(), y.end(), [](double v) { return v <= 0; })) {
    return 0.0;
  }
  const Predictor predict(X, beta);
  std::vector<double> blk(X.coded() ? 0 : kRowBlock * X.cols());
  std::array<double, kRowBlock> eta{};
  std::array<double, kRowBlock> mu{};
  double s = 0.0;
  for (std::size_t b = 0; b < n; b += kRowBlock) {
    const std::size_t m = std::min(kRowBlock, n - b);
    predict(b, m, eta.data(), blk.data());
    // The last argument turns clipping off, so the means follow the predictor as it is.
    inverse_link_block(eta.data(), m, link, mu.data(), false);
    s += weighted_deviance_block(y.data() + b, mu.data(), w.data() + b, m, family);
  }
  return deviance_factor(family) * scale * s;
}

void check_irls_controls(double tol, std::int64_t max_iter) {
  // Written as a negation so that a NaN tolerance is refused too; tol <= 0 would let it pass.
  if (!(tol > 0)) throw ValueError("tol must be a number above 0; got " + format_real(tol) + ".");
  if (max_iter < 1) throw ValueError("max_iter must be at least 1; got " + std::to_string(max_iter) + ".");
}

// Fits the model, refits it without aliased columns, and spreads the results back over all p
// columns. With an index given, strata, psu and fpc are not read. With caller_stats the result
// stops at the dispersion, and deviances, R squared, AIC and BIC are not set.
GLMEngineResult fit_arrays(const XSource& X, std::span<const double> y, std::span<const double> w,
                           std::string_view family, std::string_view link, const est::Labels* strata,
                           const est::Labels* psu, const est::Fpc& fpc, double tol, std::int64_t max_iter,
                           bool has_intercept, const est::detail::DesignIndex* index, bool caller_stats) {
  check_irls_controls(tol, max_iter);
  const std::size_t n = X.rows();
  const std::size_t p = X.cols();
  if (y.size() != n || w.size() != n) {
    throw ValueError("fit_glm_engine: the response and the weights need " + std::to_string(n) + " entries.");
  }
  if (index && index->n != n) {
    throw ValueError("fit_glm_engine: the design index needs " + std::to_string(n) + " rows.");
  }
  if (!index && ((strata && strata->size() != n) || (psu && psu->size() != n))) {
    throw ValueError("fit_glm_engine: the stratum and psu codes need " + std::to_string(n) + " entries.");
  }

  est::detail::DesignIndex own;
  if (!index) {
    // The index is built with a default correction, and the factors found by stratum_factors are
    // then put in its place.
    own = est::detail::index_design(n, strata, psu, est::Fpc{});
    own.fpc = stratum_factors(strata, fpc);
  }
  const est::detail::DesignIndex& design = index ? *index : own;

  // Columns that repeat earlier ones carry no coefficient of their own: the
  // model is fitted without them and they are reported as NaN. The engine's
  // own statistics need the means row by row; a caller that forms its own
  // needs nothing n-sized.
  std::vector<bool> aliased;
  IrlsOut fit = irls(X, y, w, family, link, tol, max_iter, !caller_stats, &aliased, &design);
  std::vector<std::size_t> kept;
  for (std::size_t j = 0; j < p; ++j)
    if (!aliased[j]) kept.push_back(j);
  const ColumnSubset subset(X, kept);
  // With nothing aliased the original X is used and the first fit stands.
  const XSource& Xr = kept.size() == p ? X : static_cast<const XSource&>(subset);
  // The refit is needed because beta, the cross products and the score covariance must all refer
  // to the columns of Xr, in the order of `kept`.
  if (kept.size() != p) fit = irls(Xr, y, w, family, link, tol, max_iter, !caller_stats, nullptr, &design);
  const DistFamily fam = require_family(family);
  const LinkFunction lnk = require_link(link);

  const Eigen::MatrixXd cov_r =
      caller_stats ? sandwich_at(Xr, y, w, fit, design, fam, lnk)
                   : sandwich(Xr, y, fit.mu, w, fit.w_irls, design, fam, lnk, fit.has_xtwx ? &fit.xtwx : nullptr,
                              fit.has_score_cov ? &fit.score_cov : nullptr);

  GLMEngineResult r;
  // Everything starts as NaN and only kept columns are filled in. With p = 3 and column 1 aliased,
  // kept is 0, 2, so beta(1) goes to params[2] and cov_r(0, 1) to entry 0 * 3 + 2 of the
  // covariance.
  r.params.assign(p, kNaN);
  r.cov_params = Matrix(p, p, kNaN);
  for (std::size_t a = 0; a < kept.size(); ++a) {
    r.params[kept[a]] = fit.beta(static_cast<Eigen::Index>(a));
    for (std::size_t b = 0; b < kept.size(); ++b)
      r.cov_params.data[kept[a] * p + kept[b]] = cov_r(static_cast<Eigen::Index>(a), static_cast<Eigen::Index>(b));
  }
  // Never below 1, even when the design leaves no degrees of freedom.
  r.df_resid = std::max(1.0, static_cast<double>(design.df));
  r.n_obs = static_cast<std::int64_t>(n);
  r.iterations = fit.iterations;

  // Dispersion: the weighted mean of the squared Pearson residuals, so that
  // it does not grow with the scale of the weights.
  const double w_total = fit.w_sum;
  if (fam == DistFamily::GAUSSIAN || fam == DistFamily::GAMMA || fam == DistFamily::INVERSE_GAUSSIAN) {
    double pearson = 0.0;
    // The sum is taken from the cheapest source there is: the one the fit formed along with its
    // cross products, then the stored means, then means rebuilt from beta block by block.
    if (fit.has_xtwx) {
      pearson = fit.pearson;
    } else if (!fit.mu.empty()) {
      for (std::size_t i = 0; i < n; ++i) {
        const double res = y[i] - fit.mu[i];
        pearson += w[i] * res * res / variance(fit.mu[i], fam);
      }
    } else {
      std::array<double, kRowBlock> eb{};
      for (std::size_t b = 0; b < n; b += kRowBlock) {
        const std::size_t m = std::min(kRowBlock, n - b);
        const Eigen::MatrixXd Xb = [&] {
          Eigen::MatrixXd blk(static_cast<Eigen::Index>(m), static_cast<Eigen::Index>(Xr.cols()));
          // The matrix is exactly m rows high, so the stride here is m and not kRowBlock.
          Xr.block(b, m, blk.data(), m);
          return blk;
        }();
        Eigen::Map<Eigen::VectorXd>(eb.data(), static_cast<Eigen::Index>(m)).noalias() = Xb * fit.beta;
        for (std::size_t k = 0; k < m; ++k) {
          // Only the mean is used, so a weight of 1.0 will do.
          const double mu = final_row(eb[k], 1.0, fam, lnk).mu;
          const double res = y[b + k] - mu;
          pearson += w[b + k] * res * res / variance(mu, fam);
        }
      }
    }
    // Weights 2, 2 with residuals 1, 3 and variance 1 give 20 / 4 = 5; doubling the weights gives
    // 40 / 8 = 5 again.
    r.scale = w_total > 0 ? pearson / w_total : kNaN;
  } else {
    r.scale = 1.0;
  }
  // This return has to come before the code below, which reads fit.mu for every row; a fit made
  // for caller_stats was not asked to keep the means.
  if (caller_stats) return r;

  const std::span<const double> mu(fit.mu);
  r.deviance = deviance(y, mu, w, fam);
  double wy = 0.0;
  double wyy = 0.0;
  double plain = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    wy += w[i] * y[i];
    wyy += w[i] * y[i] * y[i];
    plain += y[i];
  }
  // The null model predicts one mean for all rows: the weighted mean of y, or the plain one when
  // the weights do not sum to a positive number.
  const double null_mean = w_total > 0 ? wy / w_total : plain / static_cast<double>(n);
  double null_sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) null_sum += w[i] * deviance_term(y[i], null_mean, fam);
  r.null_deviance = deviance_factor(fam) * null_sum;

  // The fit statistics count the estimable coefficients (the rank): an
  // aliased column adds no parameter, so the model scores as the one
  // without it.
  const double k = static_cast<double>(kept.size());
  // When the null deviance does not count, both R squared values stay unset.
  if (null_deviance_counts(r.null_deviance, wyy, null_mean, fam)) {
    r.r_squared = 1.0 - r.deviance / r.null_deviance;
    const double non_intercept = has_intercept && k > 0 ? k - 1.0 : k;
    const double nn = static_cast<double>(n);
    // The condition keeps the denominator positive. With 10 rows, an intercept, two other
    // coefficients and R squared 0.8, the result is 1 - 0.2 * 9 / 7, about 0.743.
    if (nn > non_intercept + 1.0) r.r_squared_adj = 1.0 - (1.0 - *r.r_squared) * (nn - 1.0) / (nn - non_intercept - 1.0);
  }
  const double nn = static_cast<double>(n);
  r.aic = fam == DistFamily::GAUSSIAN ? nn * std::log(r.deviance / nn) + 2.0 * k : r.deviance + 2.0 * k;
  // The penalty 2k is taken off again and k log n put in its place: with k = 3 and n = 100, BIC is
  // AIC - 6 + 13.8.
  r.bic = *r.aic - 2.0 * k + k * std::log(nn);
  return r;
}

}  // namespace detail

// Entry for a row-major X and plain label vectors. It checks the lengths, builds the design index
// as fit_arrays does, and leaves the algebra to detail::sandwich.
Matrix _compute_sandwich(const Matrix& X, std::span<const double> y, std::span<const double> mu,
                         std::span<const double> w_samp, std::span<const double> w_irls, const est::Labels* strata,
                         const est::Labels* psu, const est::Fpc& fpc, std::string_view family,
                         std::string_view link) {
  const std::size_t n = X.rows;
  const std::size_t p = X.cols;
  if (y.size() != n || mu.size() != n || w_samp.size() != n || w_irls.size() != n) {
    throw ValueError("_compute_sandwich: y, mu, w_samp and w_irls need one entry per row of X (" +
                     std::to_string(n) + ").");
  }
  if ((strata && strata->size() != n) || (psu && psu->size() != n)) {
    throw ValueError("_compute_sandwich: the stratum and psu codes need one entry per row of X (" +
                     std::to_string(n) + ").");
  }
  const DistFamily fam = detail::require_family(family);
  const LinkFunction lnk = detail::require_link(link);
  // The view passed to sandwich points into this copy, so it has to live until the call returns.
  const std::vector<double> cm = detail::column_major(X);
  est::detail::DesignIndex design = est::detail::index_design(n, strata, psu, est::Fpc{});
  design.fpc = detail::stratum_factors(strata, fpc);
  const Eigen::MatrixXd V = detail::sandwich(detail::XView{cm.data(), n, p}, y, mu, w_samp, w_irls, design, fam, lnk);
  Matrix out(p, p);
  for (std::size_t i = 0; i < p; ++i)
    for (std::size_t j = 0; j < p; ++j) out.data[i * p + j] = V(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j));
  return out;
}

namespace {

/// Labels of one column: equal values share a code, a null is the level "__Null__".
est::Labels labels_of(const frame::Column& c) {
  const frame::Column* keys[] = {&c};
  frame::Groups g = frame::group_rows(keys);
  std::vector<Category> levels;
  levels.reserve(g.count());
  for (std::size_t k = 0; k < g.count(); ++k) {
    // The first row of a group stands for the whole group, as its rows share one value.
    const Value v = c.value(g.first_row[k]);
    levels.push_back(v.is_null() ? Category(std::string("__Null__")) : Category::from_value(v));
  }
  return est::Labels::from_codes(std::move(g.ids), std::move(levels));
}

}  // namespace

// Collects the columns, turns them into arrays and labels, and hands over to fit_arrays. If
// several stratum or psu names are given, all take part in the selection and the duplicate check,
// but the labels come from the first of each.
GLMEngineResult fit_glm_engine(const GlmEngineArgs& args) {
  const auto strata = _normalize_name_seq(args.stratum, "stratum", "fit_glm_engine");
  const auto psus = _normalize_name_seq(args.psu, "psu", "fit_glm_engine");
  std::vector<std::string> cols{args.y, args.weight};
  cols.insert(cols.end(), args.features.begin(), args.features.end());
  std::optional<std::string> s_col;
  std::optional<std::string> p_col;
  if (strata && !strata->empty()) {
    cols.insert(cols.end(), strata->begin(), strata->end());
    s_col = strata->front();
  }
  if (psus && !psus->empty()) {
    cols.insert(cols.end(), psus->begin(), psus->end());
    p_col = psus->front();
  }
  std::unordered_set<std::string> seen;
  for (const auto& c : cols) {
    // This also refuses a response used as a feature, or one column serving as both stratum and
    // psu.
    if (!seen.insert(c).second) throw ValueError("fit_glm_engine: column '" + c + "' is selected twice.");
  }
  const frame::DataFrame df = args.data.select(cols);
  const std::size_t n = df.height();
  const std::size_t p = args.features.size();
  const std::vector<double> y = df.column(args.y).to_doubles();
  const std::vector<double> w = df.column(args.weight).to_doubles();
  // Stored by columns: feature j fills the n entries from j * n on, in the order of args.features,
  // which is also the order of the coefficients.
  std::vector<double> X(n * p);
  for (std::size_t j = 0; j < p; ++j) {
    const std::vector<double> col = df.column(args.features[j]).to_doubles();
    std::copy(col.begin(), col.end(), X.begin() + static_cast<std::ptrdiff_t>(j * n));
  }
  std::optional<est::Labels> S;
  std::optional<est::Labels> P;
  // A ready index already describes the design, so no labels are built for it.
  if (!args.design_index) {
    if (s_col) S = labels_of(df.column(*s_col).column());
    if (p_col) P = labels_of(df.column(*p_col).column());
  }
  // The intercept is recognised by its column name alone; none is added here. In fit_arrays the
  // flag affects only the adjusted R squared.
  const bool has_intercept = std::find(args.features.begin(), args.features.end(), "_intercept_") != args.features.end();
  return detail::fit_arrays(detail::XView{X.data(), n, p}, y, w, args.family, args.link, S ? &*S : nullptr,
                            P ? &*P : nullptr, args.fpc, args.tol, args.max_iter, has_intercept, args.design_index);
}

}  // namespace oru::engine::regression
