#pragma once
// The numeric engine of the survey GLM: families and links, the IRLS fit,
// the design-based sandwich covariance and the engine entry.
//
// Families and links are chosen by lower-case names: "gaussian", "binomial",
// "poisson", "gamma", "inversegaussian" and "identity", "logit", "log",
// "inverse", "inverse_squared".
//
//   GLMEngineResult r = fit_glm_engine({.data = df, .y = "y", .features = {"_intercept_", "x"},
//                                       .weight = "w", .family = "binomial", .link = "logit",
//                                       .stratum = Value("region"), .psu = Value("cluster")});
//
// Design matrices cross this header as oru::Matrix (row-major); the engine
// works on column-major buffers internally.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "oru/core/matrix.hpp"
#include "engine/estimation/taylor.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/value.hpp"

namespace oru::engine::regression {

/// Container for the raw numerical results of the GLM fit.
struct GLMEngineResult {
  /// One coefficient per feature; NaN for a column aliased with earlier ones.
  std::vector<double> params{};
  /// p x p design-based covariance; NaN rows and columns for aliased columns.
  Matrix cov_params{};
  double scale = 1.0;
  /// Design degrees of freedom (at least 1.0).
  double df_resid = 1.0;
  std::int64_t n_obs = 0;
  double deviance = 0.0;
  double null_deviance = 0.0;
  std::optional<double> aic{};
  std::optional<double> bic{};
  std::optional<double> r_squared{};
  std::optional<double> r_squared_adj{};
  std::optional<std::int64_t> iterations{};
};

// ---------------------------------------------------------------------------
// Families and links

/// Means from linear predictors; "logit" clips eta to [-30, 30], "log" to
/// [log(DBL_MIN), log(DBL_MAX)] (only where exp would leave the normal reals).
/// ValueError "Unsupported link: <name>" for another name.
[[nodiscard]] std::vector<double> _inverse_link(std::span<const double> eta, std::string_view link);
/// d(eta)/d(mu); ValueError "Unsupported link: <name>" for another name.
[[nodiscard]] std::vector<double> _deriv_link(std::span<const double> mu, std::string_view link);
/// V(mu); ValueError "Unsupported family: <name>" for another name.
[[nodiscard]] std::vector<double> _variance_family(std::span<const double> mu, std::string_view family);
/// The weighted deviance (0.0 for a family it does not know).
[[nodiscard]] double _calculate_deviance_vectorized(std::span<const double> y, std::span<const double> mu,
                                                    std::span<const double> w, std::string_view family);

// ---------------------------------------------------------------------------
// Fitting

/// What the IRLS returns: coefficients, final working weights (with the raw
/// sampling weights), final means and the iteration count.
struct CoefficientFit {
  std::vector<double> beta{};
  std::vector<double> w_irls{};
  std::vector<double> mu{};
  std::int64_t iterations = 0;
};

/// IRLS with step halving. ModelError "Convergence failed" when it does not
/// converge within max_iter iterations. ValueError when the lengths of X's
/// rows, y and w_samp differ.
[[nodiscard]] CoefficientFit _fit_coefficients(const Matrix& X, std::span<const double> y,
                                               std::span<const double> w_samp, std::string_view family,
                                               std::string_view link, double tol, std::int64_t max_iter);

/// One weighted least-squares step: the coefficients minimising
/// sum w_i (z_i - x_i b)^2 (negative weights count as 0); the solution of
/// minimum length when the problem is rank-deficient.
[[nodiscard]] std::vector<double> _solve_wls(const Matrix& X, std::span<const double> z, std::span<const double> w);

/// The design-based sandwich D G D: D the pseudo-inverse of X'diag(w_irls)X,
/// G the stratified with-replacement covariance of the primary units' score
/// totals (units counted within their stratum; strata with one unit add
/// nothing), each stratum's share times its factor. The score of record i is
/// w_i (y_i - mu_i) / (V(mu_i) g'(mu_i)) x_i, the derivative of the weighted
/// quasi-likelihood. Without strata the sample is one stratum; without units
/// every record is its own unit. `fpc` is one factor, or a factor per
/// stratum (looked up by the stratum's label, then its text form, then the
/// key "__all__"; 1.0 when none matches).
[[nodiscard]] Matrix _compute_sandwich(const Matrix& X, std::span<const double> y, std::span<const double> mu,
                                       std::span<const double> w_samp, std::span<const double> w_irls,
                                       const estimation::Labels* strata, const estimation::Labels* psu,
                                       const estimation::Fpc& fpc, std::string_view family, std::string_view link);

// ---------------------------------------------------------------------------
// Engine entry

struct GlmEngineArgs {
  frame::DataFrame data{};
  std::string y{};
  /// Design-matrix columns in order; "_intercept_" marks the intercept.
  std::vector<std::string> features{};
  std::string weight{};
  std::string family{};
  std::string link{};
  /// Unset, one column name, or a list of names (only the first groups).
  Value stratum{};
  Value psu{};
  estimation::Fpc fpc = 1.0;
  double tol = 1e-08;
  std::int64_t max_iter = 100;
  /// The design already prepared over every row of `data` (its correction
  /// set): used instead of indexing `stratum`, `psu` and `fpc` again.
  const estimation::detail::DesignIndex* design_index = nullptr;
};

/// Fits the model on the table's columns and returns its raw numbers.
[[nodiscard]] GLMEngineResult fit_glm_engine(const GlmEngineArgs& args);

}  // namespace oru::engine::regression
