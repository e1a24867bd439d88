#pragma once
// Shared pieces of the GLM engine's sources: family and link codes, the
// design matrix read in blocks of rows, the IRLS and the sandwich over it,
// and the array-level engine core that the front end calls directly.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <Eigen/Core>

#include "engine/estimation/taylor_internal.hpp"
#include "engine/regression/glm.hpp"

namespace oru::engine::regression::detail {

enum class Fam : std::uint8_t { gaussian, binomial, poisson, gamma, inversegaussian };
enum class Lnk : std::uint8_t { identity, logit, log, inverse, inverse_squared };

/// The family or link of a name; nullopt for a name outside the tables.
std::optional<Fam> family_of(std::string_view name) noexcept;
std::optional<Lnk> link_of(std::string_view name) noexcept;
/// The same, throwing ValueError "Unsupported family: ..." / "Unsupported link: ...".
Fam require_family(std::string_view name);
Lnk require_link(std::string_view name);

// Element-wise kernels (the engine's forms: logit and log clip eta to
// [-30, 30]); inline, as every pass over the rows calls them.
inline constexpr double kLinkClip = 30.0;
inline constexpr double kDevianceEps = 1e-10;
inline constexpr double kDevianceHi = 1.0 - 1e-10;

inline double inverse_link(double eta, Lnk link) noexcept {
  switch (link) {
    case Lnk::identity: return eta;
    case Lnk::logit: return 1.0 / (1.0 + std::exp(-std::clamp(eta, -kLinkClip, kLinkClip)));
    case Lnk::log: return std::exp(std::clamp(eta, -kLinkClip, kLinkClip));
    case Lnk::inverse: return 1.0 / eta;
    case Lnk::inverse_squared: return 1.0 / std::sqrt(eta);
  }
  return eta;
}

inline double deriv_link(double mu, Lnk link) noexcept {
  switch (link) {
    case Lnk::identity: return 1.0;
    case Lnk::logit: return 1.0 / (mu * (1.0 - mu));
    case Lnk::log: return 1.0 / mu;
    case Lnk::inverse: return -1.0 / (mu * mu);
    case Lnk::inverse_squared: return -2.0 / (mu * mu * mu);
  }
  return 1.0;
}

inline double variance(double mu, Fam family) noexcept {
  switch (family) {
    case Fam::gaussian: return 1.0;
    case Fam::binomial: return mu * (1.0 - mu);
    case Fam::poisson: return mu;
    case Fam::gamma: return mu * mu;
    case Fam::inversegaussian: return mu * mu * mu;
  }
  return 1.0;
}

/// One observation's deviance term d_i (before the weight and the factor 2),
/// with the family's guard on mu.
inline double deviance_term(double y, double mu, Fam family) noexcept {
  switch (family) {
    case Fam::gaussian: {
      const double r = y - mu;
      return r * r;
    }
    case Fam::binomial: {
      const double m = std::clamp(mu, kDevianceEps, kDevianceHi);
      const double a = y > 0 ? y * std::log(y / m) : 0.0;
      const double b = y < 1 ? (1.0 - y) * std::log((1.0 - y) / (1.0 - m)) : 0.0;
      return a + b;
    }
    case Fam::poisson: {
      const double m = std::max(mu, kDevianceEps);
      const double t = y > 0 ? y * std::log(y / m) : 0.0;
      return t - (y - m);
    }
    case Fam::gamma: {
      const double m = std::max(mu, kDevianceEps);
      return -std::log(y / m) + (y - m) / m;
    }
    case Fam::inversegaussian: {
      const double m = std::max(mu, kDevianceEps);
      const double r = y - m;
      return r * r / (y * m * m);
    }
  }
  return 0.0;
}

/// 2 for binomial, poisson and gamma; 1 otherwise.
inline double deviance_factor(Fam family) noexcept {
  return family == Fam::binomial || family == Fam::poisson || family == Fam::gamma ? 2.0 : 1.0;
}

/// The weighted deviance; 0.0 for an unknown family.
double deviance(std::span<const double> y, std::span<const double> mu, std::span<const double> w,
                std::optional<Fam> family) noexcept;

/// A design matrix read in blocks of rows, so that a matrix built from
/// category codes and columns need never be held whole.
class XSource {
 public:
  XSource() = default;
  XSource(const XSource&) = default;
  XSource& operator=(const XSource&) = default;
  virtual ~XSource() = default;
  [[nodiscard]] virtual std::size_t rows() const noexcept = 0;
  [[nodiscard]] virtual std::size_t cols() const noexcept = 0;
  /// Rows [b, b + m) into `out`, column after column with leading dimension `ld`.
  virtual void block(std::size_t b, std::size_t m, double* out, std::size_t ld) const = 0;
  /// Adds rows [b, b + m)'s share of X' diag(max(w, 0)) X (lower triangle)
  /// and, when z is given, of X' diag(max(w, 0)) z, from the source's own
  /// structure (category codes instead of dummy columns). False, with
  /// nothing added, for a source without one.
  virtual bool add_cross_products(std::size_t /*b*/, std::size_t /*m*/, const double* /*w*/, const double* /*z*/,
                                  Eigen::MatrixXd& /*XtWX*/, Eigen::VectorXd& /*XtWz*/) const {
    return false;
  }
  /// X beta over rows [b, b + m) into `out` from the source's own structure;
  /// false, with nothing written, for a source without one.
  virtual bool predict(std::size_t /*b*/, std::size_t /*m*/, const Eigen::VectorXd& /*beta*/, double* /*out*/) const {
    return false;
  }
};

/// Rows per block of the passes over a design matrix.
inline constexpr std::size_t kRowBlock = 256;

/// An n x p design matrix stored column after column.
class XView final : public XSource {
 public:
  XView(const double* data, std::size_t n, std::size_t p) noexcept : data_(data), n_(n), p_(p) {}
  [[nodiscard]] std::size_t rows() const noexcept override { return n_; }
  [[nodiscard]] std::size_t cols() const noexcept override { return p_; }
  void block(std::size_t b, std::size_t m, double* out, std::size_t ld) const override;

 private:
  const double* data_;
  std::size_t n_;
  std::size_t p_;
};

/// Some columns of another source, in the given order.
class ColumnSubset final : public XSource {
 public:
  ColumnSubset(const XSource& src, std::vector<std::size_t> keep) : src_(&src), keep_(std::move(keep)) {}
  [[nodiscard]] std::size_t rows() const noexcept override { return src_->rows(); }
  [[nodiscard]] std::size_t cols() const noexcept override { return keep_.size(); }
  void block(std::size_t b, std::size_t m, double* out, std::size_t ld) const override;

 private:
  const XSource* src_;
  std::vector<std::size_t> keep_;
  /// The source's block, reused from block to block (a source serves one fit).
  mutable std::vector<double> scratch_{};
};

/// The whole matrix, column-major (for the rare roads that need it).
Eigen::MatrixXd dense(const XSource& X);
/// X beta into `out` (n entries), block by block.
void times(const XSource& X, const Eigen::VectorXd& beta, double* out);

/// A row-major oru::Matrix as a column-major buffer.
std::vector<double> column_major(const Matrix& X);

/// Per block of rows [b, b + m): the weights into w and the working
/// responses into z (z may be null when not needed).
using BlockWeights = std::function<void(std::size_t b, std::size_t m, double* w, double* z)>;

/// X' diag(max(w, 0)) X and, when `with_z`, X' diag(max(w, 0)) z, in one
/// blocked pass.
void weighted_cross_products(const XSource& X, const BlockWeights& wz, bool with_z, Eigen::MatrixXd& XtWX,
                             Eigen::VectorXd& XtWz);

/// Cross-products accumulated block by block: X' diag(max(w, 0)) X (lower
/// triangle until finish()) and X' diag(max(w, 0)) z.
struct CrossProducts {
  Eigen::MatrixXd XtWX{};
  Eigen::VectorXd XtWz{};
  std::vector<double> wx{};
  /// The block, when the caller did not read it.
  std::vector<double> block{};
  void reset(std::size_t p);
  /// Rows [b, b + m) of X (at most kRowBlock), held in blk column after
  /// column with leading dimension ld (blk null: not read yet); z may be null.
  void add(const XSource& X, std::size_t b, const double* blk, std::size_t ld, std::size_t m, const double* w,
           const double* z);
  void finish();
};

/// The weighted least-squares solution from well-conditioned cross-products;
/// false (beta untouched) when they are not.
bool solve_from_cross_products(const Eigen::MatrixXd& XtWX, const Eigen::VectorXd& XtWz, Eigen::VectorXd& beta);
/// The QR road of solve_wls.
Eigen::VectorXd solve_wls_qr(const XSource& X, const BlockWeights& wz);
/// The inverse of a well-conditioned cross-product; false when it is not.
bool bread_from_cross_products(const Eigen::MatrixXd& XtWX, Eigen::MatrixXd& D);

/// One weighted least-squares step. Well-conditioned problems are solved
/// from the cross-products; otherwise the square-root-weighted matrix is
/// reduced by a thin Householder QR and the p x p factor is solved by SVD
/// (singular values at or below eps * max(n, p) * the largest count as zero),
/// giving the solution of minimum length.
Eigen::VectorXd solve_wls(const XSource& X, const BlockWeights& wz);
Eigen::VectorXd solve_wls(const XSource& X, std::span<const double> z, std::span<const double> w);

/// The Moore-Penrose pseudo-inverse of X' diag(w) X, by the same roads.
Eigen::MatrixXd bread(const XSource& X, std::span<const double> w);

/// The IRLS of _fit_coefficients.
struct IrlsOut {
  Eigen::VectorXd beta{};
  std::vector<double> w_irls{};
  std::vector<double> mu{};
  /// The final linear predictor. eta, mu and w_irls are filled only when
  /// the rows are kept.
  std::vector<double> eta{};
  /// X' diag(max(w_irls, 0)) X and the Pearson sum over the final means
  /// (sum w (y - mu)^2 / V(mu)) when the last pass formed them.
  Eigen::MatrixXd xtwx{};
  double pearson = 0.0;
  bool has_xtwx = false;
  std::int64_t iterations = 0;
};
/// `keep_rows`: fill the per-row eta, mu and w_irls (otherwise nothing
/// n-sized is allocated).
IrlsOut irls(const XSource& X, std::span<const double> y, std::span<const double> w_samp, std::string_view family,
             std::string_view link, double tol, std::int64_t max_iter, bool keep_rows = true);

/// The final mean (binomial means clamped to [1e-10, 1 - 1e-10]) and working
/// weight w / (V g'^2) (g' and V guarded at 1e-10) of one record.
struct FinalRow {
  double mu;
  double w_irls;
};
inline FinalRow final_row_from_mean(double mu, double w_raw, Fam f, Lnk lnk) noexcept {
  if (f == Fam::binomial) mu = std::clamp(mu, 1e-10, 1.0 - 1e-10);
  double g = deriv_link(mu, lnk);
  if (std::fabs(g) < 1e-10) g = 1e-10;
  double V = variance(mu, f);
  if (V < 1e-10) V = 1e-10;
  return {mu, w_raw / (V * g * g)};
}
inline FinalRow final_row(double eta, double w_raw, Fam f, Lnk lnk) noexcept {
  return final_row_from_mean(inverse_link(eta, lnk), w_raw, f, lnk);
}

/// The score factor of one record, w (y - mu) / (V(mu) g'(mu)), with g' and
/// V guarded at 1e-10.
inline double score_factor(double y, double mu, double w, Fam f, Lnk lnk) noexcept {
  double g = deriv_link(mu, lnk);
  if (std::fabs(g) < 1e-10) g = 1e-10;
  double V = variance(mu, f);
  if (V < 1e-10) V = 1e-10;
  return w * (y - mu) / (V * g);
}

/// The per-stratum factors of `fpc` for the design's strata (see _compute_sandwich).
std::vector<double> stratum_factors(const estimation::Labels* strata, const estimation::Fpc& fpc);

/// The sandwich of a fit given by its coefficients: means and working
/// weights are formed from X beta block by block. `xtwx`, when given, is
/// X' diag(w_irls) X already formed.
Eigen::MatrixXd sandwich_at(const XSource& X, std::span<const double> y, std::span<const double> w_samp,
                            const Eigen::VectorXd& beta, const estimation::detail::DesignIndex& design, Fam family,
                            Lnk link, const Eigen::MatrixXd* xtwx);

/// The sandwich over a prepared design index (its fpc already set).
/// `xtwx`, when given, is X' diag(w_irls) X already formed.
Eigen::MatrixXd sandwich(const XSource& X, std::span<const double> y, std::span<const double> mu,
                         std::span<const double> w_samp, std::span<const double> w_irls,
                         const estimation::detail::DesignIndex& design, Fam family, Lnk link,
                         const Eigen::MatrixXd* xtwx = nullptr);

/// Columns of X that are linear combinations of earlier columns (under the
/// positive weights): true per aliased column.
std::vector<bool> aliased_columns(const XSource& X, std::span<const double> w);

/// ValueError unless `tol` is above 0 (NaN is not) and `max_iter` at least 1.
void check_irls_controls(double tol, std::int64_t max_iter);

/// The engine core over arrays: X by blocks of rows, y and w of n entries, the
/// design's labels (or null). `has_intercept` says whether a column is the
/// intercept (for the adjusted R-squared). `index`, when given, is the
/// design already prepared over the n rows (its correction set); the labels
/// and `fpc` are then not read. With `caller_stats` the deviance, null
/// deviance, R-squared and criteria are left unset for the caller to form.
GLMEngineResult fit_arrays(const XSource& X, std::span<const double> y, std::span<const double> w,
                           std::string_view family, std::string_view link, const estimation::Labels* strata,
                           const estimation::Labels* psu, const estimation::Fpc& fpc, double tol,
                           std::int64_t max_iter, bool has_intercept,
                           const estimation::detail::DesignIndex* index = nullptr, bool caller_stats = false);

}  // namespace oru::engine::regression::detail
