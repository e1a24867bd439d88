#pragma once
// DimensionError: shape, column, count and size problems.
//
// Raised for shape/schema/value-size problems: missing columns, incompatible
// dimensions, invalid counts (e.g., n < 0), or sampling size > available rows.
//
// An error built without a code (or with "ORU_ERROR") carries
// "DIMENSION_ERROR". The factories return the error for the caller to throw:
//
//   throw oru::DimensionError::missing_columns("wrangling.mutate", "columns", {"age"});
//
// A factory instantiated for a subtype of DimensionError builds that subtype:
// DimensionError::missing_columns<MyError>(...).
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "oru/category.hpp"
#include "oru/errors/base_errors.hpp"

namespace oru {

namespace dimension_errors {

struct InvalidNOptions {
  std::optional<Value> expected = Value("n >= 0 or None");
  std::optional<std::string> hint = "Use None to select all rows.";
  std::optional<std::string> docs_url{};
};
struct MissingColumnsOptions {
  /// The columns that exist; the first 50 go into extra["available_preview"].
  std::optional<std::vector<std::string>> available{};
  std::optional<std::string> hint = "Check spelling or inspect df.columns.";
  std::optional<std::string> docs_url{};
};
struct SampleTooLargeOptions {
  std::string param = "n";
  std::optional<std::string> hint = "When sampling without replacement, ensure n \u2264 number of rows.";
  std::optional<std::string> docs_url{};
};
struct EmptyEstimatesOptions {
  std::string param = "estimates";
  std::optional<std::string> hint = "Run an analysis first or pass non-empty estimates.";
  std::optional<std::string> docs_url{};
};
struct DomainKeysMismatchOptions {
  std::optional<std::string> hint = "Align your provided levels/controls with the domain categories.";
  std::optional<std::string> docs_url{};
};
struct GroupLevelsMismatchOptions {
  std::optional<std::string> hint = "Ensure estimates only include the two requested levels.";
  std::optional<std::string> docs_url{};
};

// The error of each factory, before its type is chosen.
ErrorInit invalid_n(std::optional<std::string> where, Value got, InvalidNOptions options);
ErrorInit missing_columns(std::optional<std::string> where, std::string param, const std::vector<std::string>& missing,
                          MissingColumnsOptions options);
ErrorInit sample_too_large(std::optional<std::string> where, std::int64_t n, std::int64_t available_rows,
                           SampleTooLargeOptions options);
ErrorInit empty_estimates(std::optional<std::string> where, EmptyEstimatesOptions options);
ErrorInit domain_keys_mismatch(std::optional<std::string> where, const std::string& domain,
                               const std::vector<Category>& expected_keys, const std::vector<Category>& got_keys,
                               DomainKeysMismatchOptions options);
ErrorInit group_levels_mismatch(std::optional<std::string> where, const std::string& var,
                                const std::vector<Category>& expected_levels,
                                const std::vector<Category>& got_levels, GroupLevelsMismatchOptions options);

}  // namespace dimension_errors

class DimensionError : public OruError {
 public:
  DimensionError(std::string title, std::string detail, ErrorOptions options = {});
  explicit DimensionError(ErrorInit init);

  [[nodiscard]] std::string_view type_name() const noexcept override { return "DimensionError"; }
  [[nodiscard]] std::string repr() const override { return full_repr(); }

  /// "Invalid row count" for a bad `n` (code INVALID_N, param "n").
  template <std::derived_from<DimensionError> Self = DimensionError>
  static Self invalid_n(std::optional<std::string> where, Value got, dimension_errors::InvalidNOptions options = {}) {
    return Self(dimension_errors::invalid_n(std::move(where), std::move(got), std::move(options)));
  }
  /// "Column(s) not found" (code MISSING_COLUMNS); got lists the missing names.
  template <std::derived_from<DimensionError> Self = DimensionError>
  static Self missing_columns(std::optional<std::string> where, std::string param,
                              const std::vector<std::string>& missing,
                              dimension_errors::MissingColumnsOptions options = {}) {
    return Self(dimension_errors::missing_columns(std::move(where), std::move(param), missing, std::move(options)));
  }
  /// "Sampling failed" when n exceeds the rows (code SAMPLE_TOO_LARGE).
  template <std::derived_from<DimensionError> Self = DimensionError>
  static Self sample_too_large(std::optional<std::string> where, std::int64_t n, std::int64_t available_rows,
                               dimension_errors::SampleTooLargeOptions options = {}) {
    return Self(dimension_errors::sample_too_large(std::move(where), n, available_rows, std::move(options)));
  }
  /// "No estimates to display" (code EMPTY_ESTIMATES).
  template <std::derived_from<DimensionError> Self = DimensionError>
  static Self empty_estimates(std::optional<std::string> where, dimension_errors::EmptyEstimatesOptions options = {}) {
    return Self(dimension_errors::empty_estimates(std::move(where), std::move(options)));
  }
  /// "Domain keys mismatch" (code DOMAIN_KEYS_MISMATCH); both key sets
  /// de-duplicated and sorted in the library's category order.
  template <std::derived_from<DimensionError> Self = DimensionError>
  static Self domain_keys_mismatch(std::optional<std::string> where, const std::string& domain,
                                   const std::vector<Category>& expected_keys, const std::vector<Category>& got_keys,
                                   dimension_errors::DomainKeysMismatchOptions options = {}) {
    return Self(dimension_errors::domain_keys_mismatch(std::move(where), domain, expected_keys, got_keys,
                                                       std::move(options)));
  }
  /// "Group levels mismatch" (code GROUP_LEVELS_MISMATCH).
  template <std::derived_from<DimensionError> Self = DimensionError>
  static Self group_levels_mismatch(std::optional<std::string> where, const std::string& var,
                                    const std::vector<Category>& expected_levels,
                                    const std::vector<Category>& got_levels,
                                    dimension_errors::GroupLevelsMismatchOptions options = {}) {
    return Self(dimension_errors::group_levels_mismatch(std::move(where), var, expected_levels, got_levels,
                                                        std::move(options)));
  }
};

}  // namespace oru
