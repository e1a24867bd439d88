/*
 * Describes what can go wrong with value labels and label schemes as ErrorInit records, each with
 * its own LABEL_ code. The builders check nothing: the caller has found the problem and passes in
 * the offending values, which end up in got next to a short text of what was expected. Hints and
 * documentation links come from the options and are passed on unchanged, with no default filled in
 * here. LabelError turns such a record into an error and stamps the family code.
 */
#include "oru/errors/label_errors.hpp"

#include "errors/text_util.hpp"

namespace oru {

namespace ed = errors_detail;

// For errors worded by the caller; the family stamp follows the base constructor because it works
// on the finished object.
LabelError::LabelError(std::string title, std::string detail, ErrorOptions options)
    : OruError(std::move(title), std::move(detail), std::move(options)) {
  stamp_family_code("LABEL_ERROR");
}

// Accepts a record from label_errors, so a builder's result can be handed straight to this class.
LabelError::LabelError(ErrorInit init) : OruError(std::move(init)) { stamp_family_code("LABEL_ERROR"); }

namespace label_errors {
namespace {

// Keeps the caller's order and any duplicates; no codes give an empty list, not a null value.
Value code_list(const std::vector<Category>& codes) {
  Value::List items;
  items.reserve(codes.size());
  for (const Category& c : codes) items.push_back(c.to_value());
  return Value::list(std::move(items));
}

}  // namespace

ErrorInit unknown_scheme(std::optional<std::string> where, std::string param, Value got, UnknownSchemeOptions options) {
  // Built before the return statement because param is moved into the options there; reading it
  // afterwards could give an empty name.
  std::string detail = ed::cat("No label scheme found for ", param, ".");
  return {"Scheme not found", std::move(detail),
          ErrorOptions{.code = "LABEL_UNKNOWN_SCHEME",
                       .where = std::move(where),
                       .param = std::move(param),
                       .got = std::move(got),
                       .expected = Value("existing scheme id or concept"),
                       .hint = std::move(options.hint),
                       .docs_url = std::move(options.docs_url)}};
}

// The id appears in quoted form in the detail and as plain text in got, so a handler can compare
// got with its own id without stripping quotes.
ErrorInit scheme_exists(std::optional<std::string> where, const std::string& scheme_id, SchemeExistsOptions options) {
  return {"Scheme already exists", ed::cat("A label scheme with id ", repr_text(scheme_id), " already exists."),
          ErrorOptions{.code = "LABEL_SCHEME_EXISTS",
                       .where = std::move(where),
                       .param = "id",
                       .got = Value(scheme_id),
                       .expected = Value("unique id"),
                       .hint = std::move(options.hint),
                       .docs_url = std::move(options.docs_url)}};
}

// Expects only the codes that lack a label, not the full list of missing codes. With labels for 1
// and 2 and missing codes 1 and 9, the caller passes just 9, and got becomes a list holding 9. The
// detail stays general, so got is where the codes can be found.
ErrorInit invalid_missing_codes(std::optional<std::string> where, std::string param,
                                const std::vector<Category>& not_in_mapping, InvalidMissingCodesOptions options) {
  return {"Invalid missing codes", "Some missing codes are not present in the value-label mapping.",
          ErrorOptions{.code = "LABEL_INVALID_MISSING_CODES",
                       .where = std::move(where),
                       .param = std::move(param),
                       .got = code_list(not_in_mapping),
                       .expected = Value("missing \u2286 mapping.keys()"),
                       .hint = std::move(options.hint),
                       .docs_url = std::move(options.docs_url)}};
}

// The subset rule here is between missing_kinds and missing, not the label mapping: with missing
// codes 8 and 9, a kind given for 7 is the offending key. The parameter name is fixed because the
// rule concerns this one argument.
ErrorInit inconsistent_missing_kinds(std::optional<std::string> where, const std::vector<Category>& offending_keys,
                                     InconsistentMissingKindsOptions options) {
  return {"Inconsistent missing kinds", "Keys in missing_kinds must also be listed in 'missing'.",
          ErrorOptions{.code = "LABEL_INCONSISTENT_MISSING_KINDS",
                       .where = std::move(where),
                       .param = "missing_kinds",
                       .got = code_list(offending_keys),
                       .expected = Value("keys(missing_kinds) \u2286 missing"),
                       .hint = std::move(options.hint),
                       .docs_url = std::move(options.docs_url)}};
}

// Takes no got argument, as the offending key is known from the kind of error. It is recorded as
// the text "NaN", not as a floating-point NaN, which would not even compare equal to itself.
ErrorInit nan_key_forbidden(std::optional<std::string> where, NanKeyForbiddenOptions options) {
  return {"NaN key is not allowed", "Do not use NaN as a category key in value-label mappings.",
          ErrorOptions{.code = "LABEL_NAN_KEY",
                       .where = std::move(where),
                       .param = "mapping",
                       .got = Value("NaN"),
                       .expected = Value("non-NaN keys"),
                       .hint = std::move(options.hint),
                       .docs_url = std::move(options.docs_url)}};
}

// Takes got as a Value and not as a string, so a locale that is not text can be reported as it was
// given.
ErrorInit invalid_locale(std::optional<std::string> where, Value got, InvalidLocaleOptions options) {
  return {"Invalid locale", "Locale is malformed or unsupported for label scheme selection.",
          ErrorOptions{.code = "LABEL_INVALID_LOCALE",
                       .where = std::move(where),
                       .param = "locale",
                       .got = std::move(got),
                       .expected = Value("language tag, e.g., 'fr', 'fr-CA'"),
                       .hint = std::move(options.hint),
                       .docs_url = std::move(options.docs_url)}};
}

// The underscore in concept_ is needed because concept is a keyword since C++20. The detail names
// only the concept; the tied schemes go into got in the order received, so a handler can offer
// them as choices.
ErrorInit ambiguous_pick(std::optional<std::string> where, const std::string& concept_,
                         const std::vector<std::string>& candidates, AmbiguousPickOptions options) {
  return {"Ambiguous scheme selection",
          ed::cat("Multiple equally suitable schemes found for concept ", repr_text(concept_), "."),
          ErrorOptions{.code = "LABEL_AMBIGUOUS_PICK",
                       .where = std::move(where),
                       .param = "concept",
                       .got = Value::text_list(candidates),
                       .expected = Value("unique best match"),
                       .hint = std::move(options.hint),
                       .docs_url = std::move(options.docs_url)}};
}

// The whole detail is the caller's reason, with no fallback, so an empty reason leaves an empty
// detail. No param, got or expected is set because the failure is not tied to one argument;
// further facts travel in extra.
ErrorInit serialization_error(std::optional<std::string> where, std::string reason, SerializationErrorOptions options) {
  return {"Label catalog serialization failed", std::move(reason),
          ErrorOptions{.code = "LABEL_SERIALIZATION_ERROR",
                       .where = std::move(where),
                       .hint = std::move(options.hint),
                       .docs_url = std::move(options.docs_url),
                       .extra = std::move(options.extra)}};
}

// The detail does not say what the format is; that text comes from options.expected, so it must
// describe the rule the caller applied.
ErrorInit invalid_scheme_id(std::optional<std::string> where, Value got, InvalidSchemeIdOptions options) {
  return {"Invalid scheme id", "The provided scheme id does not conform to the expected format.",
          ErrorOptions{.code = "LABEL_INVALID_ID",
                       .where = std::move(where),
                       .param = "id",
                       .got = std::move(got),
                       .expected = Value(std::move(options.expected)),
                       .hint = std::move(options.hint),
                       .docs_url = std::move(options.docs_url)}};
}

}  // namespace label_errors
}  // namespace oru
