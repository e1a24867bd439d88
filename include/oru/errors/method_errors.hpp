#pragma once
// MethodError: a method or option that is invalid or not applicable in the
// current context (a bad enumeration value, an unsupported `how` mode, an
// incompatible estimator).
//
// An error built without a code (or with "ORU_ERROR") carries "METHOD_ERROR".
// The factories return the error for the caller to throw:
//
//   throw oru::MethodError::invalid_choice("tabulate", "units", units, {"count", "percent"});
#include <concepts>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "oru/category.hpp"
#include "oru/errors/base_errors.hpp"

namespace oru {

namespace method_errors {

struct HintOptions {
  std::optional<std::string> hint{};
  std::optional<std::string> docs_url{};
};
struct NotApplicableOptions {
  std::optional<std::string> param{};
  std::optional<std::string> hint{};
  std::optional<std::string> docs_url{};
};
struct MutateCycleOptions {
  std::optional<std::string> where{};
};
struct InvalidRangeOptions {
  /// Bounds of the range; with both set, expected reads "min_ < param < max_".
  std::optional<Value> min_{};
  std::optional<Value> max_{};
  std::optional<std::string> hint{};
  std::optional<std::string> docs_url{};
};
struct InvalidMappingKeysOptions {
  std::vector<Category> missing{};
  std::vector<Category> extra{};
  /// Unset or empty gives "Ensure your mapping keys exactly match the domain categories.".
  std::optional<std::string> hint{};
  std::optional<std::string> docs_url{};
};

ErrorInit invalid_choice(std::optional<std::string> where, const std::string& param, Value got,
                         const std::vector<Value>& allowed, HintOptions options);
ErrorInit not_applicable(std::optional<std::string> where, const std::string& method, const std::string& reason,
                         NotApplicableOptions options);
ErrorInit mutate_cycle(const Value& cycle_list, MutateCycleOptions options);
ErrorInit invalid_range(std::optional<std::string> where, const std::string& param, Value got,
                        InvalidRangeOptions options);
ErrorInit invalid_type(std::optional<std::string> where, const std::string& param, const Value& got,
                       std::string expected, HintOptions options);
ErrorInit invalid_mapping_keys(std::optional<std::string> where, const std::string& param,
                               InvalidMappingKeysOptions options);

}  // namespace method_errors

class MethodError : public OruError {
 public:
  MethodError(std::string title, std::string detail, ErrorOptions options = {});
  explicit MethodError(ErrorInit init);

  [[nodiscard]] std::string_view type_name() const noexcept override { return "MethodError"; }
  [[nodiscard]] std::string repr() const override { return full_repr(); }

  /// "Invalid option" (INVALID_CHOICE); expected lists the allowed values.
  template <std::derived_from<MethodError> Self = MethodError>
  static Self invalid_choice(std::optional<std::string> where, const std::string& param, Value got,
                             const std::vector<Value>& allowed, method_errors::HintOptions options = {}) {
    return Self(method_errors::invalid_choice(std::move(where), param, std::move(got), allowed, std::move(options)));
  }
  /// "Method not applicable" (METHOD_NOT_APPLICABLE).
  template <std::derived_from<MethodError> Self = MethodError>
  static Self not_applicable(std::optional<std::string> where, const std::string& method, const std::string& reason,
                             method_errors::NotApplicableOptions options = {}) {
    return Self(method_errors::not_applicable(std::move(where), method, reason, std::move(options)));
  }
  /// "Column transformation failed" (MUTATE_CYCLE): a dependency cycle among
  /// derived columns; `cycle_list` is a text or a list of names.
  template <std::derived_from<MethodError> Self = MethodError>
  static Self mutate_cycle(const Value& cycle_list, method_errors::MutateCycleOptions options = {}) {
    return Self(method_errors::mutate_cycle(cycle_list, std::move(options)));
  }
  /// "Invalid numeric range" (INVALID_RANGE).
  template <std::derived_from<MethodError> Self = MethodError>
  static Self invalid_range(std::optional<std::string> where, const std::string& param, Value got,
                            method_errors::InvalidRangeOptions options = {}) {
    return Self(method_errors::invalid_range(std::move(where), param, std::move(got), std::move(options)));
  }
  /// "Invalid type" (INVALID_TYPE); got is the name of the value's type.
  template <std::derived_from<MethodError> Self = MethodError>
  static Self invalid_type(std::optional<std::string> where, const std::string& param, const Value& got,
                           std::string expected, method_errors::HintOptions options = {}) {
    return Self(method_errors::invalid_type(std::move(where), param, got, std::move(expected), std::move(options)));
  }
  /// "Mapping keys mismatch" (INVALID_MAPPING_KEYS); got holds the missing
  /// and the unexpected keys.
  template <std::derived_from<MethodError> Self = MethodError>
  static Self invalid_mapping_keys(std::optional<std::string> where, const std::string& param,
                                   method_errors::InvalidMappingKeysOptions options = {}) {
    return Self(method_errors::invalid_mapping_keys(std::move(where), param, std::move(options)));
  }
};

}  // namespace oru
