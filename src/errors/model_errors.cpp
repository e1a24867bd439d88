/*
 * Covers failures around fitting a model: use before fitting, data outside a family's domain,
 * separation, singular matrices, lack of convergence and too few observations. The builders turn
 * counts and names into sentences and also keep them in got, expected or extra, where code can
 * read them without parsing the detail. No numeric test is made here; the caller has already
 * decided that the condition holds. ModelError wraps the resulting record and stamps the family
 * code.
 */
#include "oru/errors/model_errors.hpp"

#include "errors/text_util.hpp"

namespace oru {

namespace ed = errors_detail;

// Stamps once the base has taken the options, the same order as in the constructor from a record.
ModelError::ModelError(std::string title, std::string detail, ErrorOptions options)
    : OruError(std::move(title), std::move(detail), std::move(options)) {
  stamp_family_code("MODEL_ERROR");
}

ModelError::ModelError(ErrorInit init) : OruError(std::move(init)) { stamp_family_code("MODEL_ERROR"); }

namespace model_errors {

// The method name comes from the options and is put in quotes here, so it should be passed bare.
ErrorInit not_fitted(std::optional<std::string> where, NotFittedOptions options) {
  return {"Model not fitted",
          ed::cat("Cannot call '", options.method, "' because the model has not been fitted yet."),
          ErrorOptions{.code = "MODEL_NOT_FITTED", .where = std::move(where), .hint = std::move(options.hint)}};
}

ErrorInit domain_violation(std::optional<std::string> where, const std::string& family, const std::string& violation,
                           DomainViolationOptions options) {
  std::optional<std::string> hint = std::move(options.hint);
  // An empty hint is replaced just like an absent one, so this error always carries advice.
  if (!hint || hint->empty()) hint = "Check your target variable or filter invalid rows.";
  return {"Distribution domain violation",
          ed::cat("The target data violates the requirements for family '", family, "': ", violation, "."),
          ErrorOptions{.code = "DOMAIN_VIOLATION",
                       .where = std::move(where),
                       .param = "family",
                       .got = std::move(options.found_values),
                       .expected = Value(ed::cat("valid range for ", family)),
                       .hint = std::move(hint)}};
}

// Uses the variable's own name as param, so the error points at the column and not at an argument
// of the call.
ErrorInit perfect_separation(std::optional<std::string> where, const std::string& var_name,
                             PerfectSeparationOptions options) {
  return {"Perfect separation detected", ed::cat("Variable '", var_name, "' perfectly predicts the outcome."),
          ErrorOptions{.code = "PERFECT_SEPARATION",
                       .where = std::move(where),
                       .param = var_name,
                       .hint = std::move(options.hint)}};
}

// The detail carries no numbers; they stand in got and expected. Rank 3 with dimension 5 gives
// "rank 3" against "full rank (5)".
ErrorInit singular_matrix(std::optional<std::string> where, std::int64_t rank, std::int64_t dim,
                          SingularMatrixOptions options) {
  return {"Singular design matrix",
          "The design matrix is singular (not invertible); parameters cannot be estimated uniquely.",
          ErrorOptions{.code = "SINGULAR_MATRIX",
                       .where = std::move(where),
                       .got = Value(ed::cat("rank ", std::to_string(rank))),
                       .expected = Value(ed::cat("full rank (", std::to_string(dim), ")")),
                       .hint = std::move(options.hint)}};
}

// The sentence gives only the iteration count. The tolerance goes into extra beside last_diff,
// whose key is present even when the last change is unknown; its value is then null. A reader can
// compare the two to see how near the run came.
ErrorInit convergence_failed(std::optional<std::string> where, std::int64_t iterations, double tol,
                             ConvergenceFailedOptions options) {
  return {"Convergence failed",
          ed::cat("Optimization did not converge after ", std::to_string(iterations), " iterations."),
          ErrorOptions{.code = "CONVERGENCE_FAILED",
                       .where = std::move(where),
                       .param = "max_iter",
                       .hint = std::move(options.hint),
                       .extra = ValueDict{{"tolerance", tol},
                                          {"last_diff", options.last_diff ? Value(*options.last_diff) : Value()}}}};
}

// The requirement is strict: with 5 parameters expected reads "n > 5", so 5 observations are still
// too few. got keeps the count as a number, while expected is text.
ErrorInit insufficient_dof(std::optional<std::string> where, std::int64_t n_obs, std::int64_t n_params,
                           InsufficientDofOptions options) {
  return {"Insufficient degrees of freedom",
          ed::cat("Number of observations (", std::to_string(n_obs), ") is too small for the number of parameters (",
                  std::to_string(n_params), ")."),
          ErrorOptions{.code = "INSUFFICIENT_DOF",
                       .where = std::move(where),
                       .got = Value(n_obs),
                       .expected = Value(ed::cat("n > ", std::to_string(n_params))),
                       .hint = std::move(options.hint)}};
}

}  // namespace model_errors
}  // namespace oru
