#pragma once
// Shared pieces of the GLM engine's sources: family and link codes, the
// column-major design matrix view, the IRLS and the sandwich over it, and
// the array-level engine core that the front end calls directly.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <Eigen/Core>

#include "engine/estimation/taylor_internal.hpp"
#include "oru/engine/regression/glm.hpp"

namespace oru::engine::regression::detail {

enum class Fam : std::uint8_t { gaussian, binomial, poisson, gamma, inversegaussian };
enum class Lnk : std::uint8_t { identity, logit, log, inverse, inverse_squared };

/// The family or link of a name; nullopt for a name outside the tables.
std::optional<Fam> family_of(std::string_view name) noexcept;
std::optional<Lnk> link_of(std::string_view name) noexcept;
/// The same, throwing ValueError "Unsupported family: ..." / "Unsupported link: ...".
Fam require_family(std::string_view name);
Lnk require_link(std::string_view name);

// Element-wise kernels (the engine's forms: logit and log clip eta to [-30, 30]).
double inverse_link(double eta, Lnk link) noexcept;
double deriv_link(double mu, Lnk link) noexcept;
double variance(double mu, Fam family) noexcept;
/// One observation's deviance term d_i (before the weight and the factor 2),
/// with the family's guard on mu.
double deviance_term(double y, double mu, Fam family) noexcept;
/// 2 for binomial, poisson and gamma; 1 otherwise.
double deviance_factor(Fam family) noexcept;
/// The weighted deviance; 0.0 for an unknown family.
double deviance(std::span<const double> y, std::span<const double> mu, std::span<const double> w,
                std::optional<Fam> family) noexcept;

/// An n x p design matrix stored column after column.
struct XView {
  const double* data = nullptr;
  std::size_t n = 0;
  std::size_t p = 0;
  [[nodiscard]] Eigen::Map<const Eigen::MatrixXd> map() const {
    return {data, static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(p)};
  }
  [[nodiscard]] double at(std::size_t i, std::size_t j) const noexcept { return data[j * n + i]; }
};

/// A row-major oru::Matrix as a column-major buffer.
std::vector<double> column_major(const Matrix& X);

/// X' diag(max(w, 0)) X and X' diag(max(w, 0)) z in one blocked pass (an
/// empty z skips the second).
void weighted_cross_products(const XView& X, std::span<const double> w, std::span<const double> z,
                             Eigen::MatrixXd& XtWX, Eigen::VectorXd& XtWz);

/// One weighted least-squares step. Well-conditioned problems are solved
/// from the cross-products; otherwise the square-root-weighted matrix is
/// reduced by a thin Householder QR and the p x p factor is solved by SVD
/// (singular values at or below eps * max(n, p) * the largest count as zero),
/// giving the solution of minimum length.
Eigen::VectorXd solve_wls(const XView& X, std::span<const double> z, std::span<const double> w);

/// The Moore-Penrose pseudo-inverse of X' diag(w) X, by the same roads.
Eigen::MatrixXd bread(const XView& X, std::span<const double> w);

/// The IRLS of _fit_coefficients over a column-major matrix. When `trace` is
/// set, the iteration's times are added to it (benchmarks).
struct IrlsOut {
  Eigen::VectorXd beta{};
  std::vector<double> w_irls{};
  std::vector<double> mu{};
  std::int64_t iterations = 0;
};
IrlsOut irls(const XView& X, std::span<const double> y, std::span<const double> w_samp, std::string_view family,
             std::string_view link, double tol, std::int64_t max_iter);

/// The per-stratum factors of `fpc` for the design's strata (see _compute_sandwich).
std::vector<double> stratum_factors(const estimation::Labels* strata, const estimation::Fpc& fpc);

/// The sandwich over a prepared design index (its fpc already set).
Eigen::MatrixXd sandwich(const XView& X, std::span<const double> y, std::span<const double> mu,
                         std::span<const double> w_samp, std::span<const double> w_irls,
                         const estimation::detail::DesignIndex& design, Fam family, Lnk link);

/// Columns of X that are linear combinations of earlier columns (under the
/// positive weights): true per aliased column.
std::vector<bool> aliased_columns(const XView& X, std::span<const double> w);

/// The engine core over arrays: X column-major, y and w of n entries, the
/// design's labels (or null). `has_intercept` says whether a column is the
/// intercept (for the adjusted R-squared).
GLMEngineResult fit_arrays(const XView& X, std::span<const double> y, std::span<const double> w,
                           std::string_view family, std::string_view link, const estimation::Labels* strata,
                           const estimation::Labels* psu, const estimation::Fpc& fpc, double tol,
                           std::int64_t max_iter, bool has_intercept);

}  // namespace oru::engine::regression::detail
