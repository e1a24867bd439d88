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
#include "oru/core/enumerations.hpp"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define ORU_GLM_AVX2 1
#define ORU_GLM_KERNEL_AVX2 __attribute__((target("avx2")))
#define ORU_GLM_INLINE __attribute__((always_inline)) inline
#else
#define ORU_GLM_INLINE inline
#endif

namespace oru::engine::regression::detail {


/// The family or link of a name; nullopt for a name outside the tables.
std::optional<DistFamily> family_of(std::string_view name) noexcept;
std::optional<LinkFunction> link_of(std::string_view name) noexcept;
/// The same, throwing ValueError "Unsupported family: ..." / "Unsupported link: ...".
DistFamily require_family(std::string_view name);
LinkFunction require_link(std::string_view name);

// Element-wise kernels; inline, as every pass over the rows calls them.
//
// The logit link clips eta to [-30, 30]: its means are shares, which that
// keeps within about 1e-13 of 0 and 1. The log link's means carry the
// response's unit, whatever its size, so its predictor is clipped only where
// exp would leave the normal reals: at log(DBL_MIN) below (a mean of 0 would
// have an infinite link derivative) and log(DBL_MAX) above (an infinite mean).
inline constexpr double kLinkClip = 30.0;
inline constexpr double kLogEtaLo = -0x1.6232bdd7abcd2p+9;  // log(DBL_MIN), about -708.40
inline constexpr double kLogEtaHi = 0x1.62e42fefa39efp+9;   // log(DBL_MAX), about 709.78
inline constexpr double kDevianceEps = 1e-10;
inline constexpr double kDevianceHi = 1.0 - 1e-10;
/// The clamp of binomial means in the working weights and the final means.
inline constexpr double kShareLo = 1e-10;
inline constexpr double kShareHi = 1.0 - 1e-10;
/// The floors of the working weights' link derivative and variance (see
/// floored_deriv): in the iterations and in the final working weights.
inline constexpr double kIterFloor = 1e-09;
inline constexpr double kFinalFloor = 1e-10;

inline double inverse_link(double eta, LinkFunction link) noexcept {
  switch (link) {
    case LinkFunction::IDENTITY: return eta;
    case LinkFunction::LOGIT: return 1.0 / (1.0 + std::exp(-std::clamp(eta, -kLinkClip, kLinkClip)));
    case LinkFunction::LOG: return std::exp(std::clamp(eta, kLogEtaLo, kLogEtaHi));
    case LinkFunction::INVERSE: return 1.0 / eta;
    case LinkFunction::INVERSE_SQUARED: return 1.0 / std::sqrt(eta);
  }
  return eta;
}

inline double deriv_link(double mu, LinkFunction link) noexcept {
  switch (link) {
    case LinkFunction::IDENTITY: return 1.0;
    case LinkFunction::LOGIT: return 1.0 / (mu * (1.0 - mu));
    case LinkFunction::LOG: return 1.0 / mu;
    case LinkFunction::INVERSE: return -1.0 / (mu * mu);
    case LinkFunction::INVERSE_SQUARED: return -2.0 / (mu * mu * mu);
  }
  return 1.0;
}

inline double variance(double mu, DistFamily family) noexcept {
  switch (family) {
    case DistFamily::GAUSSIAN: return 1.0;
    case DistFamily::BINOMIAL: return mu * (1.0 - mu);
    case DistFamily::POISSON: return mu;
    case DistFamily::GAMMA: return mu * mu;
    case DistFamily::INVERSE_GAUSSIAN: return mu * mu * mu;
  }
  return 1.0;
}

/// The guard on the mean of the Poisson, gamma and inverse Gaussian
/// families (deviance and working weights): their means carry the
/// response's unit, whatever its size (a count of euros, an amount in
/// billions or in billionths), so only a mean of 0 or below, outside the
/// family's domain, is raised, to kDevianceEps.
inline double positive_mean(double mu) noexcept { return mu <= 0 ? kDevianceEps : mu; }

/// The floors of the working weights on the link derivative and the
/// variance. Binomial means are shares, and there a value below `floor` is
/// raised to it (a tiny negative derivative losing its sign). The other
/// families' means carry the response's unit, which no constant fits: there
/// only a derivative of 0 or a variance of 0 or below is raised.
inline bool mean_is_share(DistFamily family) noexcept { return family == DistFamily::BINOMIAL; }
inline double floored_deriv(double g, DistFamily family, double floor) noexcept {
  if (mean_is_share(family)) return std::fabs(g) < floor ? floor : g;
  return g == 0 ? floor : g;
}
inline double floored_variance(double V, DistFamily family, double floor) noexcept {
  if (mean_is_share(family)) return V < floor ? floor : V;
  return V <= 0 ? floor : V;
}

/// One observation's deviance term d_i (before the weight and the factor 2),
/// with the family's guard on mu.
inline double deviance_term(double y, double mu, DistFamily family) noexcept {
  switch (family) {
    case DistFamily::GAUSSIAN: {
      const double r = y - mu;
      return r * r;
    }
    case DistFamily::BINOMIAL: {
      const double m = std::clamp(mu, kDevianceEps, kDevianceHi);
      const double a = y > 0 ? y * std::log(y / m) : 0.0;
      const double b = y < 1 ? (1.0 - y) * std::log((1.0 - y) / (1.0 - m)) : 0.0;
      return a + b;
    }
    case DistFamily::POISSON: {
      const double m = positive_mean(mu);
      const double t = y > 0 ? y * std::log(y / m) : 0.0;
      return t - (y - m);
    }
    case DistFamily::GAMMA: {
      const double m = positive_mean(mu);
      return -std::log(y / m) + (y - m) / m;
    }
    case DistFamily::INVERSE_GAUSSIAN: {
      const double m = positive_mean(mu);
      const double r = y - m;
      return r * r / (y * m * m);
    }
  }
  return 0.0;
}

/// Whether a null deviance is more than the rounding noise of a response
/// without variation. The noise is relative to the size of the deviance's
/// terms, so the deviance is compared with sum_wyy / V(mean) (sum_wyy the
/// weighted sum of the squared responses, V the family's variance at the
/// null mean), which carries the deviance's units and grows with the
/// weights as it does; with V(mean) at 0 (a 0/1 response of one value) any
/// positive deviance counts.
inline bool null_deviance_counts(double null_dev, double sum_wyy, double mean, DistFamily family) noexcept {
  const double V = variance(mean, family);
  const double size = V > 0 && std::isfinite(V) ? sum_wyy / V : 0.0;
  return null_dev > 1e-12 * size;
}

/// 2 for binomial, poisson and gamma; 1 otherwise.
inline double deviance_factor(DistFamily family) noexcept {
  return family == DistFamily::BINOMIAL || family == DistFamily::POISSON || family == DistFamily::GAMMA ? 2.0 : 1.0;
}

/// The weighted deviance; 0.0 for an unknown family.
double deviance(std::span<const double> y, std::span<const double> mu, std::span<const double> w,
                std::optional<DistFamily> family) noexcept;

/// The columns of a design matrix made of numeric columns, the intercept and
/// the dummies of category codes, so that the passes over the rows can read
/// the codes instead of dummy columns.
struct CodedColumns {
  struct Dense {
    std::size_t col = 0;
    /// The column's n values; null for the intercept (all ones).
    const double* reals = nullptr;
  };
  struct Factor {
    /// The n codes.
    const std::uint32_t* codes = nullptr;
    /// Per code its design-matrix column, or -1 (the reference or an unused level).
    std::vector<std::int64_t> column{};
  };
  std::vector<Dense> dense{};
  std::vector<Factor> factors{};
};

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
  /// The columns as numeric columns and category codes, when every column
  /// is one of those; null otherwise. The IRLS and sandwich passes then read
  /// these instead of blocks (block() still serves the rarer roads).
  [[nodiscard]] virtual const CodedColumns* coded() const noexcept { return nullptr; }
};

/// Rows per block of the passes over a design matrix.
inline constexpr std::size_t kRowBlock = 256;

/// Whether the processor runs the AVX2 and FMA forms of the block kernels.
/// The element-wise kernels are written once and compiled twice, for the
/// baseline instruction set and (ORU_GLM_KERNEL_AVX2) for AVX2 without FMA,
/// so that both give the same numbers.
bool has_avx2_fma() noexcept;

/// exp and log over m entries, four at a time where the processor allows.
void exp_block(const double* x, std::size_t m, double* out) noexcept;
void log_block(const double* x, std::size_t m, double* out) noexcept;
/// inverse_link over m (at most kRowBlock) entries; without `clip` the
/// predictor is not clipped first.
void inverse_link_block(const double* eta, std::size_t m, LinkFunction link, double* mu, bool clip = true) noexcept;
/// The sum of w_k deviance_term(y_k, mu_k) over m (at most kRowBlock) entries.
double weighted_deviance_block(const double* y, const double* mu, const double* w, std::size_t m,
                               DistFamily family) noexcept;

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
  ColumnSubset(const XSource& src, std::vector<std::size_t> keep);
  [[nodiscard]] std::size_t rows() const noexcept override { return src_->rows(); }
  [[nodiscard]] std::size_t cols() const noexcept override { return keep_.size(); }
  void block(std::size_t b, std::size_t m, double* out, std::size_t ld) const override;
  [[nodiscard]] const CodedColumns* coded() const noexcept override { return coded_ ? &*coded_ : nullptr; }

 private:
  const XSource* src_;
  std::vector<std::size_t> keep_;
  /// The source's codes with the columns renumbered, when it has them.
  std::optional<CodedColumns> coded_{};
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

/// Cross-products accumulated block by block: X' diag(max(w, 0)) X and
/// X' diag(max(w, 0)) z, complete after finish().
struct CrossProducts {
  Eigen::MatrixXd XtWX{};
  Eigen::VectorXd XtWz{};
  std::vector<double> wx{};
  /// The block, when the caller did not read it.
  std::vector<double> block{};
  /// For a coded source, its columns and the sums that finish() places:
  /// per pair of dense columns and per dense column with z; per factor,
  /// level and bank, the sums of each weighted dense column, of the weights
  /// and of the weighted z; per pair of factors and pair of levels, the
  /// weights. Consecutive rows go to different banks, so that a run of one
  /// level does not wait on its own sums.
  const CodedColumns* coded = nullptr;
  std::vector<double> dense_sums{};
  std::vector<double> level_sums{};
  std::vector<std::size_t> level_at{};
  std::vector<double> pair_sums{};
  std::vector<std::size_t> pair_at{};
  static constexpr std::size_t kBanks = 4;
  void reset(const XSource& X);
  /// Rows [b, b + m) of X (at most kRowBlock), held in blk column after
  /// column with leading dimension ld (blk null: not read yet; not read
  /// for a coded source); z may be null.
  void add(const XSource& X, std::size_t b, const double* blk, std::size_t ld, std::size_t m, const double* w,
           const double* z);
  void finish();

 private:
  void add_coded(std::size_t b, std::size_t m, const double* w, const double* z);
};

/// X beta block by block: from the codes of a coded source, otherwise from
/// the block of X read for it.
class Predictor {
 public:
  Predictor(const XSource& X, const Eigen::VectorXd& beta);
  /// X beta over rows [b, b + m) (at most kRowBlock) into `out`. Without
  /// codes the block is read into `blk` (kRowBlock rows, column after
  /// column) and blk is returned; with codes, null.
  const double* operator()(std::size_t b, std::size_t m, double* out, double* blk) const;

 private:
  const XSource* X_;
  Eigen::VectorXd beta_;
  /// Per factor, per level its coefficient (0 for a level without a column).
  std::vector<std::vector<double>> level_beta_{};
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
/// reduced by a thin Householder QR and the p x p factor is solved by SVD.
/// The rank is decided on the factor with its columns scaled to one size
/// (singular values at or below eps * max(n, p) * the largest count as
/// zero), so no column's unit decides it; a rank-deficient problem gets the
/// solution of minimum length.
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
  /// The sum of the sampling weights, and whether any is below 0.
  double w_sum = 0.0;
  bool negative_weights = false;
  /// The stratified covariance of the scores at the final coefficients
  /// (see UnitTotals), when a pass at them formed it.
  Eigen::MatrixXd score_cov{};
  bool has_score_cov = false;
};
/// `keep_rows`: fill the per-row eta, mu and w_irls (otherwise nothing
/// n-sized is allocated). `aliased`, when given, receives the columns that
/// aliased_columns(X, w_samp) names, found first (from the cross-products
/// of the first pass when its predictor is the same in every row, as the
/// working weights are then the sampling weights times one number); when
/// any column is aliased nothing is fitted (iterations 0). `design`, when
/// given, lets the pass at the final coefficients form the scores'
/// covariance too (see UnitTotals).
IrlsOut irls(const XSource& X, std::span<const double> y, std::span<const double> w_samp, std::string_view family,
             std::string_view link, double tol, std::int64_t max_iter, bool keep_rows = true,
             std::vector<bool>* aliased = nullptr, const estimation::detail::DesignIndex* design = nullptr);

/// The final mean (binomial means clamped to [kShareLo, kShareHi]) and
/// working weight w / (V g'^2) (g' and V floored at kFinalFloor, see
/// floored_deriv) of one record.
struct FinalRow {
  double mu;
  double w_irls;
};
inline FinalRow final_row_from_mean(double mu, double w_raw, DistFamily f, LinkFunction lnk) noexcept {
  if (f == DistFamily::BINOMIAL) mu = std::clamp(mu, kShareLo, kShareHi);
  const double g = floored_deriv(deriv_link(mu, lnk), f, kFinalFloor);
  const double V = floored_variance(variance(mu, f), f, kFinalFloor);
  return {mu, w_raw / (V * g * g)};
}
inline FinalRow final_row(double eta, double w_raw, DistFamily f, LinkFunction lnk) noexcept {
  return final_row_from_mean(inverse_link(eta, lnk), w_raw, f, lnk);
}

/// The score factor of one record, w (y - mu) / (V(mu) g'(mu)), with g' and
/// V floored at kFinalFloor (see floored_deriv).
inline double score_factor(double y, double mu, double w, DistFamily f, LinkFunction lnk) noexcept {
  const double g = floored_deriv(deriv_link(mu, lnk), f, kFinalFloor);
  const double V = floored_variance(variance(mu, f), f, kFinalFloor);
  return w * (y - mu) / (V * g);
}

/// score_factor over m (at most kRowBlock) entries; with `guard_binomial`
/// binomial means are first clamped as final_row_from_mean clamps them.
void score_factors(const double* y, const double* mu, const double* w, std::size_t m, DistFamily family, LinkFunction link,
                   bool guard_binomial, double* out) noexcept;

/// Whether any of the values is below 0.
bool any_negative(std::span<const double> v) noexcept;

/// The primary units' totals of the records' scores f_i x_i, summed block
/// by block in record order (as the passes over the rows form the scores), a
/// run of records of one unit at a time (the design index's runs on a file
/// sorted by stratum and unit, whose sums then stay in registers), and for a
/// coded source from the codes. For designs whose every stratum holds two
/// primary units or more.
class UnitTotals {
 public:
  static bool applies(const estimation::detail::DesignIndex& design, std::size_t p) noexcept;
  UnitTotals(const XSource& X, const estimation::detail::DesignIndex& design);
  /// Rows [b, b + m) (at most kRowBlock) with score factors f; blk is their
  /// block of X (kRowBlock rows, column after column) for a source without
  /// codes, and not read otherwise.
  void add(std::size_t b, std::size_t m, const double* f, const double* blk);
  /// The stratified covariance of the totals (changes them).
  Eigen::MatrixXd covariance();

 private:
  /// Rows [b + k0, b + k1), all of `unit`.
  void add_run(std::size_t b, std::size_t k0, std::size_t k1, std::int32_t unit, const double* f, const double* blk);
  const XSource* X_;
  const estimation::detail::DesignIndex* design_;
  std::size_t p_;
  std::vector<double> T_;
  /// Per factor, a long run's sums by level, in two banks.
  std::vector<std::vector<double>> by_level_{};
};

/// The deviance at X beta with the weights w_i * scale and the means of the
/// predictor not clipped; 0.0 for the gamma and inverse Gaussian families
/// when any response is 0 or below.
double deviance_at(const XSource& X, std::span<const double> y, std::span<const double> w, double scale,
                   const Eigen::VectorXd& beta, DistFamily family, LinkFunction link);

/// The per-stratum factors of `fpc` for the design's strata (see _compute_sandwich).
std::vector<double> stratum_factors(const estimation::Labels* strata, const estimation::Fpc& fpc);

/// The sandwich of a fit given by its coefficients: means and working
/// weights are formed from X beta block by block, unless the fit formed
/// X' diag(w_irls) X or the scores' covariance already.
Eigen::MatrixXd sandwich_at(const XSource& X, std::span<const double> y, std::span<const double> w_samp,
                            const IrlsOut& fit, const estimation::detail::DesignIndex& design, DistFamily family, LinkFunction link);

/// The sandwich over a prepared design index (its fpc already set).
/// `xtwx`, when given, is X' diag(w_irls) X already formed; `score_cov`,
/// when given, the scores' covariance already formed.
Eigen::MatrixXd sandwich(const XSource& X, std::span<const double> y, std::span<const double> mu,
                         std::span<const double> w_samp, std::span<const double> w_irls,
                         const estimation::detail::DesignIndex& design, DistFamily family, LinkFunction link,
                         const Eigen::MatrixXd* xtwx = nullptr, const Eigen::MatrixXd* score_cov = nullptr);

/// Columns of X that are linear combinations of earlier columns (under the
/// positive weights): true per aliased column.
std::vector<bool> aliased_columns(const XSource& X, std::span<const double> w);
/// The same from X' diag(max(w, 0)) X already formed.
std::vector<bool> aliased_from_cross_products(const Eigen::MatrixXd& G);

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
