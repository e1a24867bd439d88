// The IRLS fit of the survey GLM: canonical shortcut, step halving on the
// deviance, weighted least-squares steps.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>

#include "engine/regression/glm_internal.hpp"
#include "oru/errors/model_errors.hpp"
#include "oru/exceptions.hpp"
#include "oru/logging/logger.hpp"

namespace oru::engine::regression {

namespace {

const logging::Logger& logger() {
  static const logging::Logger& l = logging::get_logger("oru.engine.regression.glm");
  return l;
}

void check_rows(std::size_t n, std::size_t other, std::string_view what) {
  if (n != other) {
    throw ValueError("_fit_coefficients: " + std::string(what) + " has " + std::to_string(other) +
                     " entries, expected " + std::to_string(n) + ".");
  }
}

}  // namespace

namespace detail {

namespace est = estimation::detail;

namespace {

bool canonical(DistFamily f, LinkFunction l) {
  return (f == DistFamily::BINOMIAL && l == LinkFunction::LOGIT) || (f == DistFamily::POISSON && l == LinkFunction::LOG) ||
         (f == DistFamily::GAUSSIAN && l == LinkFunction::IDENTITY);
}

struct Sums {
  double w = 0.0;
  double wy = 0.0;
  double y = 0.0;
  bool negative = false;
};

/// The sums of w, w y and y, in four interleaved parts so that the
/// additions do not wait on one another, and whether any w is below 0.
Sums sums_of(std::span<const double> y, std::span<const double> w) {
  const std::size_t n = y.size();
  std::array<double, 4> sw{};
  std::array<double, 4> swy{};
  std::array<double, 4> sy{};
  bool negative = false;
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    for (std::size_t j = 0; j < 4; ++j) {
      sw[j] += w[i + j];
      swy[j] += w[i + j] * y[i + j];
      sy[j] += y[i + j];
      negative |= w[i + j] < 0;
    }
  }
  for (; i < n; ++i) {
    sw[0] += w[i];
    swy[0] += w[i] * y[i];
    sy[0] += y[i];
    negative |= w[i] < 0;
  }
  return {(sw[0] + sw[1]) + (sw[2] + sw[3]), (swy[0] + swy[1]) + (swy[2] + swy[3]),
          (sy[0] + sy[1]) + (sy[2] + sy[3]), negative};
}

/// Asks for the response and the weights of the block from `b` on ahead of
/// their use, a cache line at a time.
void prefetch_rows(const double* y, const double* w, std::size_t b, std::size_t n) {
  const std::size_t e = std::min(n, b + kRowBlock);
  for (std::size_t i = b; i < e; i += 8) {
    __builtin_prefetch(y + i);
    __builtin_prefetch(w + i);
  }
}

}  // namespace

IrlsOut irls(const XSource& X, std::span<const double> y, std::span<const double> w_samp, std::string_view family,
             std::string_view link, double tol, std::int64_t max_iter, bool keep_rows, std::vector<bool>* aliased,
             const est::DesignIndex* design) {
  const std::size_t n = y.size();
  const std::size_t p = X.cols();
  const auto P = static_cast<Eigen::Index>(p);

  // Running weights, summing to n: w_samp times `wf`. The start is the
  // weighted mean response (the plain mean when the weights sum to 0 or less).
  const Sums sums = sums_of(y, w_samp);
  const double w_sum = sums.w;
  const double wf = w_sum > 0 ? static_cast<double>(n) / w_sum : 1.0;
  const double ybar = w_sum > 0 ? sums.wy / w_sum : sums.y / static_cast<double>(n);
  const LinkFunction lnk = require_link(link);
  // The start mean: the floor 0.001 keeps the log and the inverse finite.
  // It suits shares; a response that carries a unit of its own (a count or
  // an amount, in billions or in billionths) starts from its mean whenever
  // that is above 0.
  const std::optional<DistFamily> fam_start = family_of(family);
  const double m0 = (!fam_start || mean_is_share(*fam_start) || !(ybar > 0)) ? std::max(ybar, 0.001) : ybar;
  Eigen::VectorXd beta = Eigen::VectorXd::Zero(P);
  if (p > 0) {
    switch (lnk) {
      case LinkFunction::LOG: beta(0) = std::log(m0); break;
      case LinkFunction::LOGIT: {
        const double q = std::clamp(ybar, 0.001, 0.999);
        beta(0) = std::log(q / (1.0 - q));
        break;
      }
      case LinkFunction::INVERSE: beta(0) = 1.0 / m0; break;
      case LinkFunction::INVERSE_SQUARED:
        // Under this link a zero predictor has an infinite mean: start at the
        // mean response instead.
        beta(0) = 1.0 / (m0 * m0);
        break;
      case LinkFunction::IDENTITY: break;
    }
  }
  // Nothing n-sized is held: the means are the inverse link of the
  // predictor X beta, formed block by block where they are used together
  // with the working weights and responses. Each iteration makes one pass
  // over the design matrix: the new predictor, its deviance and, ahead of
  // time, the cross-products of the next step (used when the full step is
  // taken, as it nearly always is).
  const DistFamily f = require_family(family);
  const bool canon = canonical(f, lnk);
  // The working weight of a record is its running weight times fac(mu),
  // its working response e + (y - mu) g(mu). A binomial mean, a share, is
  // clamped first; the other families' means carry the response's unit and
  // stand as they are (a variance of 0 or below is floored in fac).
  auto guard = [&](double mu) { return f == DistFamily::BINOMIAL ? std::clamp(mu, kShareLo, kShareHi) : mu; };
  auto factors = [&](double mu, double& fac, double& g) {
    if (canon) {
      const double V = variance(mu, f);
      fac = V;
      g = 1.0 / V;
    } else {
      g = floored_deriv(deriv_link(mu, lnk), f, kIterFloor);
      const double V = floored_variance(variance(mu, f), f, kIterFloor);
      fac = 1.0 / (V * g * g);
    }
  };
  // The working weights and responses of rows [b, b + m).
  auto working = [&](std::size_t b, std::size_t m, const double* e, const double* mu_raw, double* wo, double* zo) {
    const double* ys = y.data() + b;
    const double* ws = w_samp.data() + b;
    if (canon && f == DistFamily::BINOMIAL) {
      for (std::size_t k = 0; k < m; ++k) {
        const double mu = std::clamp(mu_raw[k], kShareLo, kShareHi);
        const double V = mu * (1.0 - mu);
        wo[k] = ws[k] * wf * V;
        zo[k] = e[k] + (ys[k] - mu) / V;
      }
      return;
    }
    if (canon && f == DistFamily::GAUSSIAN) {
      for (std::size_t k = 0; k < m; ++k) {
        wo[k] = ws[k] * wf;
        zo[k] = e[k] + (ys[k] - mu_raw[k]);
      }
      return;
    }
    for (std::size_t k = 0; k < m; ++k) {
      const double mu = guard(mu_raw[k]);
      double fac = 0.0;
      double g = 0.0;
      factors(mu, fac, g);
      wo[k] = ws[k] * wf * fac;
      zo[k] = e[k] + (ys[k] - mu) * g;
    }
  };

  std::vector<double> blk(X.coded() ? 0 : kRowBlock * p);
  std::vector<double> blk2(X.coded() ? 0 : kRowBlock * p);
  std::array<double, kRowBlock> eb{};
  std::array<double, kRowBlock> eb2{};
  std::array<double, kRowBlock> mb{};
  std::array<double, kRowBlock> wb{};
  std::array<double, kRowBlock> zb{};
  std::array<double, kRowBlock> sf{};
  // One pass at the predictor X bvec: its running-weight deviance; with
  // `cp`, the cross-products of the next step; with `fin`, the final working
  // weights' cross-product; with `pearson`, the Pearson sum; with `totals`,
  // the units' totals of the scores. `constant`, when given, says whether
  // the predictor is the same in every row.
  auto pass = [&](const Eigen::VectorXd& bvec, CrossProducts* cp, CrossProducts* fin, double* pearson,
                  bool* constant = nullptr, UnitTotals* totals = nullptr, double* w_irls_sum = nullptr) {
    if (cp) cp->reset(X);
    if (fin) fin->reset(X);
    const Predictor predict(X, bvec);
    double d = 0.0;
    double pe = 0.0;
    bool same = true;
    double first = 0.0;
    for (std::size_t b = 0; b < n; b += kRowBlock) {
      const std::size_t m = std::min(kRowBlock, n - b);
      prefetch_rows(y.data(), w_samp.data(), b + kRowBlock, n);
      const double* xb = predict(b, m, eb.data(), blk.data());
      if (constant) {
        if (b == 0 && m > 0) first = eb[0];
        for (std::size_t k = 0; k < m; ++k) same = same && eb[k] == first;
      }
      // The means once per row for the deviance, the working weights and
      // the final weights.
      inverse_link_block(eb.data(), m, lnk, mb.data());
      d += weighted_deviance_block(y.data() + b, mb.data(), w_samp.data() + b, m, f);
      if (cp) {
        working(b, m, eb.data(), mb.data(), wb.data(), zb.data());
        cp->add(X, b, xb, kRowBlock, m, wb.data(), zb.data());
        if (w_irls_sum) {
          for (std::size_t k = 0; k < m; ++k) *w_irls_sum += std::max(wb[k], 0.0);
        }
      }
      if (fin || pearson) {
        for (std::size_t k = 0; k < m; ++k) {
          const FinalRow r = final_row_from_mean(mb[k], w_samp[b + k], f, lnk);
          wb[k] = r.w_irls;
          const double res = y[b + k] - r.mu;
          pe += w_samp[b + k] * res * res / variance(r.mu, f);
        }
        if (fin) fin->add(X, b, xb, kRowBlock, m, wb.data(), nullptr);
      }
      if (totals) {
        score_factors(y.data() + b, mb.data(), w_samp.data() + b, m, f, lnk, true, sf.data());
        totals->add(b, m, sf.data(), xb);
      }
    }
    if (cp) cp->finish();
    if (fin) fin->finish();
    if (pearson) *pearson = pe;
    if (constant) *constant = same;
    return deviance_factor(f) * wf * d;
  };
  // The deviance at the predictor mixing X beta and X beta_new with weight
  // s on the latter.
  auto deviance_mix = [&](const Eigen::VectorXd& b0, const Eigen::VectorXd& b1, double s) {
    const Predictor p0(X, b0);
    const Predictor p1(X, b1);
    double d = 0.0;
    for (std::size_t b = 0; b < n; b += kRowBlock) {
      const std::size_t m = std::min(kRowBlock, n - b);
      p0(b, m, eb.data(), blk.data());
      p1(b, m, eb2.data(), blk2.data());
      for (std::size_t k = 0; k < m; ++k) eb[k] = eb[k] * (1.0 - s) + eb2[k] * s;
      inverse_link_block(eb.data(), m, lnk, mb.data());
      d += weighted_deviance_block(y.data() + b, mb.data(), w_samp.data() + b, m, f);
    }
    return deviance_factor(f) * wf * d;
  };
  // The working weights at the current coefficients, for the rare QR road.
  const BlockWeights wz_now = [&](std::size_t b, std::size_t m, double* wo, double* zo) {
    const Predictor predict(X, beta);
    predict(b, m, eb.data(), blk.data());
    inverse_link_block(eb.data(), m, lnk, mb.data());
    working(b, m, eb.data(), mb.data(), wo, zo ? zo : zb.data());
  };

  // Under the Gaussian family with the identity link the working weights
  // are the running weights and the working responses the responses
  // whatever the coefficients: the cross-products of the first pass serve
  // every step, and over wf they are those of the final working weights
  // (the sampling weights). The later passes form only the deviance.
  const bool fixed = f == DistFamily::GAUSSIAN && lnk == LinkFunction::IDENTITY;
  CrossProducts cur;
  CrossProducts next;
  CrossProducts fin;
  IrlsOut out;
  bool fin_valid = false;
  double pearson = 0.0;
  bool constant = false;
  double w_irls_sum = 0.0;
  double dev_old = pass(beta, &cur, nullptr, nullptr, aliased ? &constant : nullptr, nullptr, &w_irls_sum);
  // The convergence test measures a step of the coefficients in the units
  // of the linear predictor, each coefficient times the size of its column
  // (its root mean square under the first working weights), and that
  // against one unit of the predictor: 1 under the logit and log links, and
  // under the others, for responses that carry a unit of their own, the
  // link of the responses' root mean square. Columns and responses of unit
  // size give the plain length of the step; data in other units give the
  // same iterations as in unit size.
  Eigen::VectorXd col_size = Eigen::VectorXd::Ones(P);
  for (Eigen::Index j = 0; j < P && w_irls_sum > 0 && std::isfinite(w_irls_sum); ++j) {
    const double g = cur.XtWX(j, j);
    if (g >= 0 && std::isfinite(g)) col_size(j) = std::sqrt(g / w_irls_sum);
  }
  double eta_unit = 1.0;
  if (!mean_is_share(f) && (lnk == LinkFunction::IDENTITY || lnk == LinkFunction::INVERSE ||
                             lnk == LinkFunction::INVERSE_SQUARED)) {
    double wyy = 0.0;
    double yy = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      wyy += w_samp[i] * y[i] * y[i];
      yy += y[i] * y[i];
    }
    const double rms = std::sqrt(w_sum > 0 ? wyy / w_sum : yy / static_cast<double>(n));
    if (rms > 0 && std::isfinite(rms)) {
      eta_unit = lnk == LinkFunction::IDENTITY ? rms : lnk == LinkFunction::INVERSE ? 1.0 / rms : 1.0 / (rms * rms);
    }
  }
  auto step_size = [&](const Eigen::VectorXd& step) { return step.cwiseProduct(col_size).norm() / eta_unit; };
  // The step halving accepts a step whose deviance rises by less than 1e-05
  // deviance units. The binomial and gamma deviances have no unit. The
  // Gaussian, Poisson and inverse Gaussian ones carry the response's unit
  // (squared, as it is, inverted): there the unit is the deviance per unit
  // of running weight of the constant-mean model, the response's own spread,
  // so that a step is judged alike in any unit of the response.
  double dev_unit = 1.0;
  if ((f == DistFamily::GAUSSIAN || f == DistFamily::POISSON || f == DistFamily::INVERSE_GAUSSIAN) && n > 0) {
    mb.fill(ybar);
    double d = 0.0;
    for (std::size_t b = 0; b < n; b += kRowBlock) {
      d += weighted_deviance_block(y.data() + b, mb.data(), w_samp.data() + b, std::min(kRowBlock, n - b), f);
    }
    const double u = deviance_factor(f) * wf * d / static_cast<double>(n);
    if (u > 0 && std::isfinite(u)) dev_unit = u;
  }
  const double dev_slack = 1e-05 * dev_unit;
  if (aliased) {
    // With one predictor in every row the working weights are the sampling
    // weights times one positive number, and the check is scale-free.
    double fac = 0.0;
    double g = 0.0;
    if (constant && n > 0) {
      const Predictor predict(X, beta);
      predict(0, 1, eb.data(), blk.data());
      inverse_link_block(eb.data(), 1, lnk, mb.data());
      factors(guard(mb[0]), fac, g);
    }
    const bool usable = constant && n > 0 && p > 0 && fac > 0 && std::isfinite(fac);
    *aliased = usable ? aliased_from_cross_products(cur.XtWX) : aliased_columns(X, w_samp);
    if (std::find(aliased->begin(), aliased->end(), true) != aliased->end()) {
      out.w_sum = w_sum;
      out.negative_weights = sums.negative;
      return out;
    }
  }

  const bool scores = design && design->n == n && UnitTotals::applies(*design, p);
  Eigen::MatrixXd score_cov;
  Eigen::VectorXd score_beta;
  bool have_scores = false;
  bool converged = false;
  double diff = 0.0;
  std::int64_t it = 0;
  for (it = 0; it < max_iter; ++it) {
    Eigen::VectorXd beta_new = Eigen::VectorXd::Zero(P);
    if (p > 0 && !solve_from_cross_products(cur.XtWX, cur.XtWz, beta_new)) beta_new = solve_wls_qr(X, wz_now);

    // A full step below the tolerance ends the fit whatever the step halving
    // does (a halved step is shorter still): its pass forms the final
    // working weights' cross-product instead of the next step's.
    const bool last = step_size(beta_new - beta) < tol;
    double dev_full = dev_old;
    if (fixed && beta_new == beta) {
      // The same cross-products gave the same coefficients: the pass would
      // repeat the last one, whose deviance over wf is the Pearson sum.
      pearson = dev_old / wf;
    } else {
      // The pass at the final coefficients forms the scores' covariance
      // too; with fixed working weights the first step's is final as a rule.
      std::optional<UnitTotals> totals;
      if (scores && (last || fixed)) totals.emplace(X, *design);
      dev_full = pass(beta_new, last || fixed ? nullptr : &next, last && !fixed ? &fin : nullptr,
                      last ? &pearson : nullptr, nullptr, totals ? &*totals : nullptr);
      if (totals) {
        score_cov = totals->covariance();
        score_beta = beta_new;
        have_scores = true;
      }
    }

    // Step halving on the deviance. The predictor is linear in the
    // coefficients, so each candidate's predictor mixes those of beta and
    // beta_new.
    double s = 1.0;
    Eigen::VectorXd cand = beta_new;
    double dev_new = dev_old;
    for (int t = 0; t < 10; ++t) {
      dev_new = t == 0 ? dev_full : deviance_mix(beta, beta_new, s);
      if (dev_new < dev_old + dev_slack) break;
      s *= 0.5;
      cand = beta * (1.0 - s) + beta_new * s;
    }
    diff = step_size(cand - beta);
    beta = cand;
    if (s == 1.0) {
      if (last) {
        fin_valid = true;
      } else if (!fixed) {
        std::swap(cur, next);
      }
    } else if (!(diff < tol) && !fixed) {
      (void)pass(beta, &cur, nullptr, nullptr);
    }
    logger().debug("IRLS Iter %03d | Diff: %.6f | Deviance: %.4f -> %.4f | Step: %.4f", it + 1, diff, dev_old,
                   dev_new, s);
    dev_old = dev_new;
    if (diff < tol) {
      converged = true;
      break;
    }
  }
  if (!converged) {
    throw ModelError::convergence_failed("GLM Engine (IRLS)", max_iter, tol,
                                         {.last_diff = diff,
                                          .hint = "Try rescaling weights or checking for perfect separation."});
  }

  if (fin_valid) {
    out.xtwx = fixed ? Eigen::MatrixXd(cur.XtWX / wf) : std::move(fin.XtWX);
    out.has_xtwx = true;
    out.pearson = pearson;
  }
  if (keep_rows) {
    out.eta.resize(n);
    out.mu.resize(n);
    out.w_irls.resize(n);
    times(X, beta, out.eta.data());
    for (std::size_t b = 0; b < n; b += kRowBlock) {
      const std::size_t m = std::min(kRowBlock, n - b);
      inverse_link_block(out.eta.data() + b, m, lnk, out.mu.data() + b);
    }
    for (std::size_t i = 0; i < n; ++i) {
      const FinalRow r = final_row_from_mean(out.mu[i], w_samp[i], f, lnk);
      out.mu[i] = r.mu;
      out.w_irls[i] = r.w_irls;
    }
  }
  if (have_scores && (score_beta.array() == beta.array()).all()) {
    out.score_cov = std::move(score_cov);
    out.has_score_cov = true;
  }
  out.beta = std::move(beta);
  out.iterations = it + 1;
  out.w_sum = w_sum;
  out.negative_weights = sums.negative;
  return out;
}

}  // namespace detail

CoefficientFit _fit_coefficients(const Matrix& X, std::span<const double> y, std::span<const double> w_samp,
                                 std::string_view family, std::string_view link, double tol,
                                 std::int64_t max_iter) {
  check_rows(X.rows, y.size(), "y");
  check_rows(X.rows, w_samp.size(), "w_samp");
  const std::vector<double> cm = detail::column_major(X);
  const detail::XView xv{cm.data(), X.rows, X.cols};
  detail::IrlsOut r = detail::irls(xv, y, w_samp, family, link, tol, max_iter);
  CoefficientFit out;
  out.beta.assign(r.beta.data(), r.beta.data() + r.beta.size());
  out.w_irls = std::move(r.w_irls);
  out.mu = std::move(r.mu);
  out.iterations = r.iterations;
  return out;
}

std::vector<double> _solve_wls(const Matrix& X, std::span<const double> z, std::span<const double> w) {
  if (z.size() != X.rows || w.size() != X.rows) {
    throw ValueError("_solve_wls: z and w need one entry per row of X (" + std::to_string(X.rows) + ").");
  }
  const std::vector<double> cm = detail::column_major(X);
  const Eigen::VectorXd b = detail::solve_wls(detail::XView{cm.data(), X.rows, X.cols}, z, w);
  return {b.data(), b.data() + b.size()};
}

}  // namespace oru::engine::regression
