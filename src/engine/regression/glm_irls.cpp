// The IRLS fit of the survey GLM: canonical shortcut, step halving on the
// deviance, weighted least-squares steps.
#include <algorithm>
#include <array>
#include <cmath>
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

namespace {

constexpr double kBinomLo = 1e-10;
constexpr double kBinomHi = 1.0 - 1e-10;

bool canonical(Fam f, Lnk l) {
  return (f == Fam::binomial && l == Lnk::logit) || (f == Fam::poisson && l == Lnk::log) ||
         (f == Fam::gaussian && l == Lnk::identity);
}

}  // namespace

IrlsOut irls(const XSource& X, std::span<const double> y, std::span<const double> w_samp, std::string_view family,
             std::string_view link, double tol, std::int64_t max_iter, bool keep_rows) {
  const std::size_t n = y.size();
  const std::size_t p = X.cols();
  const auto P = static_cast<Eigen::Index>(p);

  // Running weights, summing to n: w_samp times `wf`.
  double w_sum = 0.0;
  for (const double v : w_samp) w_sum += v;
  const double wf = w_sum > 0 ? static_cast<double>(n) / w_sum : 1.0;

  // Start.
  double run_sum = 0.0;
  double wy = 0.0;
  double plain = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double wr = w_samp[i] * wf;
    run_sum += wr;
    wy += wr * y[i];
    plain += y[i];
  }
  const double ybar = run_sum > 0 ? wy / run_sum : plain / static_cast<double>(n);
  const Lnk lnk = require_link(link);
  Eigen::VectorXd beta = Eigen::VectorXd::Zero(P);
  if (p > 0) {
    switch (lnk) {
      case Lnk::log: beta(0) = std::log(std::max(ybar, 0.001)); break;
      case Lnk::logit: {
        const double q = std::clamp(ybar, 0.001, 0.999);
        beta(0) = std::log(q / (1.0 - q));
        break;
      }
      case Lnk::inverse: beta(0) = 1.0 / std::max(ybar, 0.001); break;
      case Lnk::inverse_squared: {
        // Under this link a zero predictor has an infinite mean: start at the
        // mean response instead.
        const double m = std::max(ybar, 0.001);
        beta(0) = 1.0 / (m * m);
        break;
      }
      case Lnk::identity: break;
    }
  }
  // Nothing n-sized is held: the means are the inverse link of the
  // predictor X beta, formed block by block where they are used together
  // with the working weights and responses. Each iteration makes one pass
  // over the design matrix: the new predictor, its deviance and, ahead of
  // time, the cross-products of the next step (used when the full step is
  // taken, as it nearly always is).
  const Fam f = require_family(family);
  const bool canon = canonical(f, lnk);
  // The working weight and response of one record at predictor e.
  auto working = [&](std::size_t i, double e, double mu_raw, double& wo, double& zo) {
    double mu = mu_raw;
    if (f == Fam::binomial) {
      mu = std::clamp(mu, kBinomLo, kBinomHi);
    } else if (f == Fam::poisson) {
      mu = std::max(mu, kBinomLo);
    }
    const double w_run = w_samp[i] * wf;
    double g;
    if (canon) {
      const double V = variance(mu, f);
      wo = w_run * V;
      g = 1.0 / V;
    } else {
      g = deriv_link(mu, lnk);
      if (std::fabs(g) < 1e-09) g = 1e-09;
      double V = variance(mu, f);
      if (V < 1e-09) V = 1e-09;
      wo = w_run / (V * g * g);
    }
    zo = e + (y[i] - mu) * g;
  };

  std::vector<double> blk(kRowBlock * p);
  std::array<double, kRowBlock> eb{};
  std::array<double, kRowBlock> eb2{};
  std::array<double, kRowBlock> mb{};
  std::array<double, kRowBlock> wb{};
  std::array<double, kRowBlock> zb{};
  const auto ld = static_cast<Eigen::Index>(kRowBlock);
  // Rows [b, b + m) of X into blk, and X bvec over them into `out`.
  auto predict = [&](std::size_t b, std::size_t m, const Eigen::VectorXd& bvec, double* out, bool fill) {
    const auto M = static_cast<Eigen::Index>(m);
    if (fill) X.block(b, m, blk.data(), kRowBlock);
    const Eigen::Map<const Eigen::MatrixXd, 0, Eigen::OuterStride<>> Xb(blk.data(), M, P, Eigen::OuterStride<>(ld));
    Eigen::Map<Eigen::VectorXd>(out, M).noalias() = Xb * bvec;
  };
  // One pass at the predictor X bvec: its running-weight deviance; with
  // `cp`, the cross-products of the next step; with `fin`, the final working
  // weights' cross-product and the Pearson sum.
  auto pass = [&](const Eigen::VectorXd& bvec, CrossProducts* cp, CrossProducts* fin, double* pearson) {
    if (cp) cp->reset(p);
    if (fin) fin->reset(p);
    double d = 0.0;
    double pe = 0.0;
    for (std::size_t b = 0; b < n; b += kRowBlock) {
      const std::size_t m = std::min(kRowBlock, n - b);
      const bool read = !X.predict(b, m, bvec, eb.data());
      if (read) predict(b, m, bvec, eb.data(), true);
      const double* xb = read ? blk.data() : nullptr;
      // The means once per row for the deviance, the working weights and
      // the final weights.
      for (std::size_t k = 0; k < m; ++k) mb[k] = inverse_link(eb[k], lnk);
      for (std::size_t k = 0; k < m; ++k) d += w_samp[b + k] * wf * deviance_term(y[b + k], mb[k], f);
      if (cp) {
        for (std::size_t k = 0; k < m; ++k) working(b + k, eb[k], mb[k], wb[k], zb[k]);
        cp->add(X, b, xb, kRowBlock, m, wb.data(), zb.data());
      }
      if (fin) {
        for (std::size_t k = 0; k < m; ++k) {
          const FinalRow r = final_row_from_mean(mb[k], w_samp[b + k], f, lnk);
          wb[k] = r.w_irls;
          const double res = y[b + k] - r.mu;
          pe += w_samp[b + k] * res * res / variance(r.mu, f);
        }
        fin->add(X, b, xb, kRowBlock, m, wb.data(), nullptr);
      }
    }
    if (cp) cp->finish();
    if (fin) fin->finish();
    if (pearson) *pearson = pe;
    return deviance_factor(f) * d;
  };
  // The deviance at the predictor mixing X beta and X beta_new with weight
  // s on the latter.
  auto deviance_mix = [&](const Eigen::VectorXd& b0, const Eigen::VectorXd& b1, double s) {
    double d = 0.0;
    for (std::size_t b = 0; b < n; b += kRowBlock) {
      const std::size_t m = std::min(kRowBlock, n - b);
      predict(b, m, b0, eb.data(), true);
      predict(b, m, b1, eb2.data(), false);
      for (std::size_t k = 0; k < m; ++k) {
        const double e = eb[k] * (1.0 - s) + eb2[k] * s;
        d += w_samp[b + k] * wf * deviance_term(y[b + k], inverse_link(e, lnk), f);
      }
    }
    return deviance_factor(f) * d;
  };
  // The working weights at the current coefficients, for the rare QR road.
  const BlockWeights wz_now = [&](std::size_t b, std::size_t m, double* wo, double* zo) {
    predict(b, m, beta, eb.data(), true);
    double unused = 0.0;
    for (std::size_t k = 0; k < m; ++k) working(b + k, eb[k], inverse_link(eb[k], lnk), wo[k], zo ? zo[k] : unused);
  };

  CrossProducts cur;
  CrossProducts next;
  CrossProducts fin;
  IrlsOut out;
  bool fin_valid = false;
  double pearson = 0.0;
  double dev_old = pass(beta, &cur, nullptr, nullptr);

  bool converged = false;
  double diff = 0.0;
  std::int64_t it = 0;
  for (it = 0; it < max_iter; ++it) {
    Eigen::VectorXd beta_new = Eigen::VectorXd::Zero(P);
    if (p > 0 && !solve_from_cross_products(cur.XtWX, cur.XtWz, beta_new)) beta_new = solve_wls_qr(X, wz_now);

    // A full step below the tolerance ends the fit whatever the step halving
    // does (a halved step is shorter still): its pass forms the final
    // working weights' cross-product instead of the next step's.
    const bool last = (beta_new - beta).norm() < tol;
    const double dev_full = pass(beta_new, last ? nullptr : &next, last ? &fin : nullptr, &pearson);

    // Step halving on the deviance. The predictor is linear in the
    // coefficients, so each candidate's predictor mixes those of beta and
    // beta_new.
    double s = 1.0;
    Eigen::VectorXd cand = beta_new;
    double dev_new = dev_old;
    for (int t = 0; t < 10; ++t) {
      dev_new = t == 0 ? dev_full : deviance_mix(beta, beta_new, s);
      if (dev_new < dev_old + 1e-05) break;
      s *= 0.5;
      cand = beta * (1.0 - s) + beta_new * s;
    }
    diff = (cand - beta).norm();
    beta = cand;
    if (s == 1.0) {
      if (last) {
        fin_valid = true;
      } else {
        std::swap(cur, next);
      }
    } else if (!(diff < tol)) {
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
    out.xtwx = std::move(fin.XtWX);
    out.has_xtwx = true;
    out.pearson = pearson;
  }
  if (keep_rows) {
    out.eta.resize(n);
    out.mu.resize(n);
    out.w_irls.resize(n);
    for (std::size_t b = 0; b < n; b += kRowBlock) predict(b, std::min(kRowBlock, n - b), beta, out.eta.data() + b, true);
    for (std::size_t i = 0; i < n; ++i) {
      const FinalRow r = final_row(out.eta[i], w_samp[i], f, lnk);
      out.mu[i] = r.mu;
      out.w_irls[i] = r.w_irls;
    }
  }
  out.beta = std::move(beta);
  out.iterations = it + 1;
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
