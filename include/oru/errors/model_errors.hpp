#pragma once
// ModelError: statistical modelling failures: convergence issues, violations
// of a distribution's domain (negative values for the Gamma family, values
// other than 0 and 1 for the Binomial family), singular matrices, and a model
// used before it was fitted.
//
// An error built without a code (or with "ORU_ERROR") carries "MODEL_ERROR".
// The factories return the error for the caller to throw.
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "oru/errors/base_errors.hpp"

namespace oru {

namespace model_errors {

struct NotFittedOptions {
  std::string method = "predict";
  std::optional<std::string> hint = "Call .fit() on the estimator first.";
};
struct DomainViolationOptions {
  std::optional<Value> found_values{};
  /// Unset or empty gives "Check your target variable or filter invalid rows.".
  std::optional<std::string> hint{};
};
struct PerfectSeparationOptions {
  std::optional<std::string> hint = "Try penalization or removing the variable.";
};
struct SingularMatrixOptions {
  std::optional<std::string> hint = "Check for perfect multicollinearity among predictors.";
};
struct ConvergenceFailedOptions {
  std::optional<double> last_diff{};
  std::optional<std::string> hint = "Increase max_iter or check for data issues.";
};
struct InsufficientDofOptions {
  std::optional<std::string> hint = "Reduce the number of predictors or increase sample size.";
};

ErrorInit not_fitted(std::optional<std::string> where, NotFittedOptions options);
ErrorInit domain_violation(std::optional<std::string> where, const std::string& family, const std::string& violation,
                           DomainViolationOptions options);
ErrorInit perfect_separation(std::optional<std::string> where, const std::string& var_name,
                             PerfectSeparationOptions options);
ErrorInit singular_matrix(std::optional<std::string> where, std::int64_t rank, std::int64_t dim,
                          SingularMatrixOptions options);
ErrorInit convergence_failed(std::optional<std::string> where, std::int64_t iterations, double tol,
                             ConvergenceFailedOptions options);
ErrorInit insufficient_dof(std::optional<std::string> where, std::int64_t n_obs, std::int64_t n_params,
                           InsufficientDofOptions options);

}  // namespace model_errors

class ModelError : public OruError {
 public:
  ModelError(std::string title, std::string detail, ErrorOptions options = {});
  explicit ModelError(ErrorInit init);

  [[nodiscard]] std::string_view type_name() const noexcept override { return "ModelError"; }
  [[nodiscard]] std::string repr() const override { return full_repr(); }

  /// "Model not fitted" (MODEL_NOT_FITTED).
  template <std::derived_from<ModelError> Self = ModelError>
  static Self not_fitted(std::optional<std::string> where, model_errors::NotFittedOptions options = {}) {
    return Self(model_errors::not_fitted(std::move(where), std::move(options)));
  }
  /// "Distribution domain violation" (DOMAIN_VIOLATION); param is "family".
  template <std::derived_from<ModelError> Self = ModelError>
  static Self domain_violation(std::optional<std::string> where, const std::string& family,
                               const std::string& violation, model_errors::DomainViolationOptions options = {}) {
    return Self(model_errors::domain_violation(std::move(where), family, violation, std::move(options)));
  }
  /// "Perfect separation detected" (PERFECT_SEPARATION).
  template <std::derived_from<ModelError> Self = ModelError>
  static Self perfect_separation(std::optional<std::string> where, const std::string& var_name,
                                 model_errors::PerfectSeparationOptions options = {}) {
    return Self(model_errors::perfect_separation(std::move(where), var_name, std::move(options)));
  }
  /// "Singular design matrix" (SINGULAR_MATRIX).
  template <std::derived_from<ModelError> Self = ModelError>
  static Self singular_matrix(std::optional<std::string> where, std::int64_t rank, std::int64_t dim,
                              model_errors::SingularMatrixOptions options = {}) {
    return Self(model_errors::singular_matrix(std::move(where), rank, dim, std::move(options)));
  }
  /// "Convergence failed" (CONVERGENCE_FAILED); extra holds "tolerance" and "last_diff".
  template <std::derived_from<ModelError> Self = ModelError>
  static Self convergence_failed(std::optional<std::string> where, std::int64_t iterations, double tol,
                                 model_errors::ConvergenceFailedOptions options = {}) {
    return Self(model_errors::convergence_failed(std::move(where), iterations, tol, std::move(options)));
  }
  /// "Insufficient degrees of freedom" (INSUFFICIENT_DOF).
  template <std::derived_from<ModelError> Self = ModelError>
  static Self insufficient_dof(std::optional<std::string> where, std::int64_t n_obs, std::int64_t n_params,
                               model_errors::InsufficientDofOptions options = {}) {
    return Self(model_errors::insufficient_dof(std::move(where), n_obs, n_params, std::move(options)));
  }
};

}  // namespace oru
