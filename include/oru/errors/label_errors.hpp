/*
 * Builds the errors for label and label-scheme failures in two steps. A factory on the class moves
 * or forwards its arguments to the function of the same name in label_errors, which returns an
 * ErrorInit not yet tied to an error type. The factory then constructs the requested type from
 * that ErrorInit and returns it by value, so nothing is raised until the caller throws the result.
 * Optional settings travel in one small struct per failure, whose member initializers supply the
 * default hint. The factories share no state and can be called in any order.
 */
#pragma once
// LabelError: failures around variable labels, value labels and label
// schemes: scheme creation, validation, lookup, locale resolution and
// (de)serialization.
//
// An error built without a code (or with "ORU_ERROR") carries "LABEL_ERROR".
// The factories return the error for the caller to throw. An explicitly unset
// hint or docs address leaves the field unset.
#include <concepts>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "oru/category.hpp"
#include "oru/errors/base_errors.hpp"

namespace oru {

namespace label_errors {

// Leaving the argument out, or setting just docs_url as in {.docs_url = url}, keeps the default
// hint. Designated initializers must follow declaration order, so reordering these members would
// break callers that name more than one.
struct UnknownSchemeOptions {
  std::optional<std::string> hint = "Use catalog.list() or catalog.search() to discover available schemes.";
  std::optional<std::string> docs_url{};
};
struct SchemeExistsOptions {
  std::optional<std::string> hint = "Pass overwrite=True or choose a different id.";
  std::optional<std::string> docs_url{};
};
struct InvalidMissingCodesOptions {
  std::optional<std::string> hint = "Ensure every missing code appears as a key in mapping.";
  std::optional<std::string> docs_url{};
};
struct InconsistentMissingKindsOptions {
  std::optional<std::string> hint = "Add these codes to 'missing' or remove their kind assignment.";
  std::optional<std::string> docs_url{};
};
struct NanKeyForbiddenOptions {
  std::optional<std::string> hint = "Use an explicit code (e.g., 9) for missing; do not use NaN as a dict key.";
  std::optional<std::string> docs_url{};
};
struct InvalidLocaleOptions {
  std::optional<std::string> hint = "Use primary subtags or BCP-47 style locales (e.g., 'en', 'en-US').";
  std::optional<std::string> docs_url{};
};
struct AmbiguousPickOptions {
  std::optional<std::string> hint = "Specify a concrete locale or scheme id to disambiguate.";
  std::optional<std::string> docs_url{};
};
struct SerializationErrorOptions {
  // Comes first, so an unnamed first initializer sets extra here, whereas in the structs above it
  // sets the hint.
  std::optional<ValueDict> extra{};
  std::optional<std::string> hint = "Ensure mapping keys are JSON-serializable and sets are encoded as lists/tuples.";
  std::optional<std::string> docs_url{};
};
struct InvalidSchemeIdOptions {
  // A plain string, not an optional: a caller can replace it or make it empty but cannot unset it
  // as it can the hint.
  std::string expected = "normalized id or 'concept:locale'";
  std::optional<std::string> hint = "Use make_scheme() to derive an id or pass a normalized id.";
  std::optional<std::string> docs_url{};
};

ErrorInit unknown_scheme(std::optional<std::string> where, std::string param, Value got, UnknownSchemeOptions options);
ErrorInit scheme_exists(std::optional<std::string> where, const std::string& scheme_id, SchemeExistsOptions options);
// Takes the offending codes already worked out, since the mapping itself is not passed. With
// mapping keys 1, 2 and 9 and missing codes 9 and 99, the caller passes just 99.
ErrorInit invalid_missing_codes(std::optional<std::string> where, std::string param,
                                const std::vector<Category>& not_in_mapping, InvalidMissingCodesOptions options);
// Concerns codes that have a kind but are not declared missing. If 8 and 9 have kinds and just 9
// is in 'missing', the caller passes 8.
ErrorInit inconsistent_missing_kinds(std::optional<std::string> where, const std::vector<Category>& offending_keys,
                                     InconsistentMissingKindsOptions options);
ErrorInit nan_key_forbidden(std::optional<std::string> where, NanKeyForbiddenOptions options);
ErrorInit invalid_locale(std::optional<std::string> where, Value got, InvalidLocaleOptions options);
// The trailing underscore is needed because concept is a keyword in C++20.
ErrorInit ambiguous_pick(std::optional<std::string> where, const std::string& concept_,
                         const std::vector<std::string>& candidates, AmbiguousPickOptions options);
ErrorInit serialization_error(std::optional<std::string> where, std::string reason, SerializationErrorOptions options);
ErrorInit invalid_scheme_id(std::optional<std::string> where, Value got, InvalidSchemeIdOptions options);

}  // namespace label_errors

// Self appears in no factory parameter, so it cannot be deduced: calling a factory through a
// subtype without a template argument still gives a LabelError. To get the subtype, name it, as in
// LabelError::invalid_locale<MyError>(...). MyError must derive publicly from LabelError and have
// a public constructor that accepts an ErrorInit.
class LabelError : public OruError {
 public:
  LabelError(std::string title, std::string detail, ErrorOptions options = {});
  // Being explicit, it does not let an ErrorInit turn silently into an error; the factories name
  // the type in Self(...) for this reason.
  explicit LabelError(ErrorInit init);

  // The view refers to a string literal, so it stays valid after the error is destroyed. A subtype
  // that does not override this reports "LabelError" too.
  [[nodiscard]] std::string_view type_name() const noexcept override { return "LabelError"; }
  [[nodiscard]] std::string repr() const override { return full_repr(); }

  /// "Scheme not found" (LABEL_UNKNOWN_SCHEME); the detail names `param`,
  /// `got` carries the value looked for.
  template <std::derived_from<LabelError> Self = LabelError>
  static Self unknown_scheme(std::optional<std::string> where, std::string param, Value got,
                             label_errors::UnknownSchemeOptions options = {}) {
    // The label_errors:: qualifier is required: inside the class the bare name would find this
    // factory itself instead of the function that builds the ErrorInit. The same holds for each
    // factory below.
    return Self(label_errors::unknown_scheme(std::move(where), std::move(param), std::move(got), std::move(options)));
  }
  /// "Scheme already exists" (LABEL_SCHEME_EXISTS).
  template <std::derived_from<LabelError> Self = LabelError>
  static Self scheme_exists(std::optional<std::string> where, const std::string& scheme_id,
                            label_errors::SchemeExistsOptions options = {}) {
    return Self(label_errors::scheme_exists(std::move(where), scheme_id, std::move(options)));
  }
  /// "Invalid missing codes" (LABEL_INVALID_MISSING_CODES); got lists the codes.
  template <std::derived_from<LabelError> Self = LabelError>
  static Self invalid_missing_codes(std::optional<std::string> where, std::string param,
                                    const std::vector<Category>& not_in_mapping,
                                    label_errors::InvalidMissingCodesOptions options = {}) {
    return Self(label_errors::invalid_missing_codes(std::move(where), std::move(param), not_in_mapping,
                                                    std::move(options)));
  }
  /// "Inconsistent missing kinds" (LABEL_INCONSISTENT_MISSING_KINDS).
  template <std::derived_from<LabelError> Self = LabelError>
  static Self inconsistent_missing_kinds(std::optional<std::string> where, const std::vector<Category>& offending_keys,
                                         label_errors::InconsistentMissingKindsOptions options = {}) {
    return Self(label_errors::inconsistent_missing_kinds(std::move(where), offending_keys, std::move(options)));
  }
  /// "NaN key is not allowed" (LABEL_NAN_KEY).
  template <std::derived_from<LabelError> Self = LabelError>
  static Self nan_key_forbidden(std::optional<std::string> where, label_errors::NanKeyForbiddenOptions options = {}) {
    // No offending value is passed in; the caller supplies just the place and the options.
    return Self(label_errors::nan_key_forbidden(std::move(where), std::move(options)));
  }
  /// "Invalid locale" (LABEL_INVALID_LOCALE).
  template <std::derived_from<LabelError> Self = LabelError>
  static Self invalid_locale(std::optional<std::string> where, Value got,
                             label_errors::InvalidLocaleOptions options = {}) {
    return Self(label_errors::invalid_locale(std::move(where), std::move(got), std::move(options)));
  }
  /// "Ambiguous scheme selection" (LABEL_AMBIGUOUS_PICK); got lists the candidates.
  template <std::derived_from<LabelError> Self = LabelError>
  static Self ambiguous_pick(std::optional<std::string> where, const std::string& concept_,
                             const std::vector<std::string>& candidates,
                             label_errors::AmbiguousPickOptions options = {}) {
    return Self(label_errors::ambiguous_pick(std::move(where), concept_, candidates, std::move(options)));
  }
  /// "Label catalog serialization failed" (LABEL_SERIALIZATION_ERROR); the
  /// detail is `reason` as given.
  template <std::derived_from<LabelError> Self = LabelError>
  static Self serialization_error(std::optional<std::string> where, std::string reason,
                                  label_errors::SerializationErrorOptions options = {}) {
    // reason is taken by value and moved on, so a caller that passes a temporary text or moves its
    // own avoids a copy.
    return Self(label_errors::serialization_error(std::move(where), std::move(reason), std::move(options)));
  }
  /// "Invalid scheme id" (LABEL_INVALID_ID).
  template <std::derived_from<LabelError> Self = LabelError>
  static Self invalid_scheme_id(std::optional<std::string> where, Value got,
                                label_errors::InvalidSchemeIdOptions options = {}) {
    return Self(label_errors::invalid_scheme_id(std::move(where), std::move(got), std::move(options)));
  }
};

}  // namespace oru
