#pragma once
// Estimation results: ParamEst, one row of an estimate, and Estimate, the
// result of an estimation request with its rows, covariance matrix, design
// counts and presentation settings.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "oru/category.hpp"

namespace oru {

/// One estimate: a population parameter of one analysis variable, optionally
/// for one category of it and one domain, with its standard error,
/// coefficient of variation, confidence limits and design effect.
///
/// An aggregate built with designated initialisers; `y`, `est`, `se`, `cv`,
/// `lci` and `uci` must be given (they have no default, so an omitted one is
/// flagged by the compiler's missing-initialiser warning), the rest default
/// to unset. Values are stored as given, nothing is converted or checked.
/// Rows are values: results hand them out const, a changed row is a new row.
///
///   ParamEst{.y = "income", .est = 1.5, .se = 0.1, .cv = 0.1 / 1.5, .lci = 1.3, .uci = 1.7}
struct ParamEst {
  /// Names of the domain columns; unset without domains.
  std::optional<std::vector<std::string>> by{};
  /// The domain's level in each domain column, in the order of `by`.
  std::optional<std::vector<Category>> by_level{};
  /// Name of the analysis variable.
  std::string y;
  /// The category of `y` the row estimates (proportions, categorical means and totals).
  std::optional<Category> y_level{};
  /// Name of the denominator variable of a ratio.
  std::optional<std::string> x{};
  /// Category of `x` (carried along; no estimator sets it).
  std::optional<Category> x_level{};
  /// Point estimate.
  Number est;
  /// Standard error.
  Number se;
  /// Coefficient of variation, se / est (+infinity when est is 0).
  Number cv;
  /// Lower confidence limit.
  Number lci;
  /// Upper confidence limit.
  Number uci;
  /// Design effect; unset when not asked for or not computable.
  std::optional<Number> deff{};

  /// The row as a mapping, keys in the order y, est, se, cv, lci, uci, by,
  /// by_level, y_level, x, x_level, deff. Unset fields are null, the domain
  /// tuples are arrays, integers stay integers and reals (NaN and infinities
  /// included) stay reals.
  [[nodiscard]] nlohmann::ordered_json to_dict() const;
};

/// The value fields of a row in display order: the columns that take
/// per-column decimals and are shown right-justified.
inline constexpr std::array<std::string_view, 6> _DECIMAL_KEYS{"est", "se", "lci", "uci", "cv", "deff"};

}  // namespace oru
