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
             std::string_view link, double tol, std::int64_t max_iter) {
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
  const std::optional<Fam> fam = family_of(family);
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
  // The means are always the inverse link of the predictor, so only the
  // predictor is kept (two n-sized buffers for the whole fit); means,
  // working weights and responses are formed block by block where they are
  // used. Each iteration makes one pass over the design matrix: it forms the
  // new predictor, its deviance and, ahead of time, the cross-products of
  // the next step (used when the full step is taken, as it nearly always is).
  std::vector<double> eta(n);
  std::vector<double> eta_full(n);
  const Fam f = require_family(family);
  const bool canon = canonical(f, lnk);
  // The working weight and response of one record at predictor e.
  auto working = [&](std::size_t i, double e, double& wo, double& zo) {
    double mu = inverse_link(e, lnk);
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
  // The final means and working weights (with the raw sampling weights).
  auto final_weights = [&](double e, double w_raw, double& mu_out, double& w_out) {
    double mu = inverse_link(e, lnk);
    if (f == Fam::binomial) mu = std::clamp(mu, kBinomLo, kBinomHi);
    double g = deriv_link(mu, lnk);
    if (std::fabs(g) < 1e-10) g = 1e-10;
    double V = variance(mu, f);
    if (V < 1e-10) V = 1e-10;
    mu_out = mu;
    w_out = w_raw / (V * g * g);
  };
  // The running-weight deviance at the predictor mixing eta and eta_full
  // with weight s on the latter (s = 0: eta alone; s = 1: eta_full alone).
  auto deviance_at = [&](double s) {
    if (!fam) return 0.0;
    double d = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double e = s == 0.0 ? eta[i] : (s == 1.0 ? eta_full[i] : eta[i] * (1.0 - s) + eta_full[i] * s);
      d += w_samp[i] * wf * deviance_term(y[i], inverse_link(e, lnk), *fam);
    }
    return deviance_factor(*fam) * d;
  };

  std::vector<double> blk(kRowBlock * p);
  std::array<double, kRowBlock> wb{};
  std::array<double, kRowBlock> zb{};
  const auto ld = static_cast<Eigen::Index>(kRowBlock);
  // One pass: target = X b block by block; with `cp`, the cross-products at
  // the new predictor; with `fin`, the final means and working weights
  // (into mu_out and w_out) and their cross-product. Returns the deviance
  // at the new predictor when `dev`.
  auto pass = [&](const Eigen::VectorXd& bvec, std::vector<double>& target, CrossProducts* cp, CrossProducts* fin,
                  double* mu_out, double* w_out, bool dev) {
    if (cp) cp->reset(p);
    if (fin) fin->reset(p);
    double d = 0.0;
    for (std::size_t b = 0; b < n; b += kRowBlock) {
      const std::size_t m = std::min(kRowBlock, n - b);
      const auto M = static_cast<Eigen::Index>(m);
      X.block(b, m, blk.data(), kRowBlock);
      const Eigen::Map<const Eigen::MatrixXd, 0, Eigen::OuterStride<>> Xb(blk.data(), M, P, Eigen::OuterStride<>(ld));
      Eigen::Map<Eigen::VectorXd>(target.data() + b, M).noalias() = Xb * bvec;
      const double* e = target.data() + b;
      if (dev && fam) {
        for (std::size_t k = 0; k < m; ++k)
          d += w_samp[b + k] * wf * deviance_term(y[b + k], inverse_link(e[k], lnk), *fam);
      }
      if (cp) {
        for (std::size_t k = 0; k < m; ++k) working(b + k, e[k], wb[k], zb[k]);
        cp->add(blk.data(), kRowBlock, m, wb.data(), zb.data());
      }
      if (fin) {
        for (std::size_t k = 0; k < m; ++k) final_weights(e[k], w_samp[b + k], mu_out[b + k], w_out[b + k]);
        fin->add(blk.data(), kRowBlock, m, w_out + b, nullptr);
      }
    }
    if (cp) cp->finish();
    if (fin) fin->finish();
    return fam ? deviance_factor(*fam) * d : 0.0;
  };
  // The working weights at the current predictor, for the rare QR road.
  const BlockWeights wz_now = [&](std::size_t b, std::size_t m, double* wo, double* zo) {
    double unused = 0.0;
    for (std::size_t k = 0; k < m; ++k) working(b + k, eta[b + k], wo[k], zo ? zo[k] : unused);
  };

  CrossProducts cur;
  CrossProducts next;
  CrossProducts fin;
  IrlsOut out;
  bool fin_valid = false;
  double dev_old = pass(beta, eta, &cur, nullptr, nullptr, nullptr, true);

  bool converged = false;
  double diff = 0.0;
  std::int64_t it = 0;
  for (it = 0; it < max_iter; ++it) {
    Eigen::VectorXd beta_new = Eigen::VectorXd::Zero(P);
    if (p > 0 && !solve_from_cross_products(cur.XtWX, cur.XtWz, beta_new)) beta_new = solve_wls_qr(X, wz_now);

    // A full step below the tolerance ends the fit whatever the step halving
    // does (a halved step is shorter still): its pass forms the final means
    // and working weights instead of the next step's cross-products.
    const bool last = (beta_new - beta).norm() < tol;
    if (last) {
      out.mu.resize(n);
      out.w_irls.resize(n);
    }
    const double dev_full = pass(beta_new, eta_full, last ? nullptr : &next, last ? &fin : nullptr,
                                 last ? out.mu.data() : nullptr, last ? out.w_irls.data() : nullptr, true);

    // Step halving on the deviance. The predictor is linear in the
    // coefficients, so each candidate's predictor mixes those of beta and
    // beta_new without another pass over X.
    double s = 1.0;
    Eigen::VectorXd cand = beta_new;
    double dev_new = dev_old;
    for (int t = 0; t < 10; ++t) {
      dev_new = t == 0 ? dev_full : deviance_at(s);
      if (dev_new < dev_old + 1e-05) break;
      s *= 0.5;
      cand = beta * (1.0 - s) + beta_new * s;
    }
    diff = (cand - beta).norm();
    beta = cand;
    if (s == 1.0) {
      eta.swap(eta_full);
      if (last) {
        fin_valid = true;
      } else {
        std::swap(cur, next);
      }
    } else {
      for (std::size_t i = 0; i < n; ++i) eta[i] = eta[i] * (1.0 - s) + eta_full[i] * s;
      if (!(diff < tol)) weighted_cross_products(X, wz_now, true, cur.XtWX, cur.XtWz);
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

  if (!fin_valid) {
    out.mu.resize(n);
    out.w_irls.resize(n);
    for (std::size_t i = 0; i < n; ++i) final_weights(eta[i], w_samp[i], out.mu[i], out.w_irls[i]);
  } else {
    out.xtwx = std::move(fin.XtWX);
    out.has_xtwx = true;
  }
  out.beta = std::move(beta);
  out.eta = std::move(eta);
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
