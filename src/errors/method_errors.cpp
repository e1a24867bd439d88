/*
 * Builds the errors for wrong arguments to a statistical method: bad choices, types, ranges and
 * mapping keys, and column transformations that depend on each other. As with the other families,
 * the functions return ErrorInit records and MethodError adds the family stamp. Where a list or
 * range is part of the message, it is put into text here, so callers pass raw values and not
 * finished sentences.
 */
#include "oru/errors/method_errors.hpp"

#include "errors/text_util.hpp"

namespace oru {

namespace ed = errors_detail;

// Passes everything on to the base before stamping, so the stamp sees the code given in options,
// if there is one.
MethodError::MethodError(std::string title, std::string detail, ErrorOptions options)
    : OruError(std::move(title), std::move(detail), std::move(options)) {
  stamp_family_code("METHOD_ERROR");
}

MethodError::MethodError(ErrorInit init) : OruError(std::move(init)) { stamp_family_code("METHOD_ERROR"); }

namespace method_errors {
namespace {

// Keeps order and duplicates, so the report lists the keys just as the caller collected them.
Value key_list(const std::vector<Category>& keys) {
  Value::List items;
  items.reserve(keys.size());
  for (const Category& k : keys) items.push_back(k.to_value());
  return Value::list(std::move(items));
}

}  // namespace

ErrorInit invalid_choice(std::optional<std::string> where, const std::string& param, Value got,
                         const std::vector<Value>& allowed, HintOptions options) {
  // One Value serves both the sentence and the expected field, so the two cannot list different
  // choices.
  const Value choices = Value::list(allowed);
  return {"Invalid option", ed::cat("Parameter '", param, "' must be one of ", choices.repr(), "."),
          ErrorOptions{.code = "INVALID_CHOICE",
                       .where = std::move(where),
                       .param = param,
                       .got = std::move(got),
                       .expected = choices,
                       .hint = std::move(options.hint),
                       .docs_url = std::move(options.docs_url)}};
}

// The reason is placed between a colon and a full stop, so it should be a phrase without its own
// closing mark: "no strata" ends the sentence as "cannot be used here: no strata."
ErrorInit not_applicable(std::optional<std::string> where, const std::string& method, const std::string& reason,
                         NotApplicableOptions options) {
  return {"Method not applicable", ed::cat("'", method, "' cannot be used here: ", reason, "."),
          ErrorOptions{.code = "METHOD_NOT_APPLICABLE",
                       .where = std::move(where),
                       .param = std::move(options.param),
                       .hint = std::move(options.hint),
                       .docs_url = std::move(options.docs_url)}};
}

// Unlike its neighbours it takes where from the options, and its hint is fixed, so a caller cannot
// replace the advice.
ErrorInit mutate_cycle(const Value& cycle_list, MutateCycleOptions options) {
  return {"Column transformation failed",
          ed::cat("Dependency cycle or unresolved forward reference among: ", cycle_list.str()),
          ErrorOptions{.code = "MUTATE_CYCLE",
                       .where = std::move(options.where),
                       .hint = "Split into multiple mutate calls or remove circular references."}};
}

ErrorInit invalid_range(std::optional<std::string> where, const std::string& param, Value got,
                        InvalidRangeOptions options) {
  // Both bounds must be present and not null, with presence tested before the value is read.
  // Bounds 0 and 1 for "alpha" give "0 < alpha < 1"; with only one bound the text is just "valid
  // range".
  const bool both = options.min_ && !options.min_->is_null() && options.max_ && !options.max_->is_null();
  std::string expected =
      both ? ed::cat(options.min_->str(), " < ", param, " < ", options.max_->str()) : std::string("valid range");
  return {"Invalid numeric range", ed::cat("Parameter '", param, "' is out of range."),
          ErrorOptions{.code = "INVALID_RANGE",
                       .where = std::move(where),
                       .param = param,
                       .got = std::move(got),
                       .expected = Value(std::move(expected)),
                       .hint = std::move(options.hint),
                       .docs_url = std::move(options.docs_url)}};
}

ErrorInit invalid_type(std::optional<std::string> where, const std::string& param, const Value& got,
                       std::string expected, HintOptions options) {
  std::optional<Value> type_of_got;
  // For a null value got stays unset; otherwise it holds the name of the type, not the value.
  if (!got.is_null()) type_of_got = Value(got.type_name());
  return {"Invalid type", ed::cat("Parameter '", param, "' has the wrong type."),
          ErrorOptions{.code = "INVALID_TYPE",
                       .where = std::move(where),
                       .param = param,
                       .got = std::move(type_of_got),
                       .expected = Value(std::move(expected)),
                       .hint = std::move(options.hint),
                       .docs_url = std::move(options.docs_url)}};
}

ErrorInit invalid_mapping_keys(std::optional<std::string> where, const std::string& param,
                               InvalidMappingKeysOptions options) {
  // Both lists are built even when empty, so got has a "missing" and an "extra" entry in each case
  // and readers need not test for them.
  const Value missing = key_list(options.missing);
  const Value extra = key_list(options.extra);
  std::string detail;
  if (!options.missing.empty()) detail = ed::cat("Missing keys: ", missing.repr(), ".");
  if (!options.extra.empty()) {
    // The space joins the two sentences only when the first one exists, so a report of unexpected
    // keys alone does not begin with a blank.
    if (!detail.empty()) detail += ' ';
    detail += ed::cat("Unexpected keys: ", extra.repr(), ".");
  }
  // Covers a call where neither list was filled.
  if (detail.empty()) detail = "Keys do not match the expected set.";
  std::optional<std::string> hint = options.hint;
  // An empty hint counts as no hint, so the reader gets the general advice instead of a blank
  // line.
  if (!hint || hint->empty()) hint = "Ensure your mapping keys exactly match the domain categories.";
  return {"Mapping keys mismatch", std::move(detail),
          ErrorOptions{.code = "INVALID_MAPPING_KEYS",
                       .where = std::move(where),
                       .param = param,
                       .got = Value(ValueDict{{"missing", missing}, {"extra", extra}}),
                       .expected = Value("exact match of domain keys"),
                       .hint = std::move(hint),
                       .docs_url = std::move(options.docs_url)}};
}

}  // namespace method_errors
}  // namespace oru
