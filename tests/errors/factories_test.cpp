// The factories of the label, method, model and singleton families.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "errors/fields.hpp"
#include "oru/errors/errors.hpp"
#include "oru/errors/singleton_errors.hpp"

namespace {

using oru::LabelError;
using oru::MethodError;
using oru::ModelError;
using oru::SingletonError;
using oru::SingletonInfoLike;
using oru::Value;
using oru::ValueDict;
using oru::errors_testing::expect_fields;
using oru::errors_testing::Fields;

// Checks the label factories with a table. Each row calls one factory while the vector is being
// filled, and the loop at the end compares the result with the row's expected fields. The entries
// for got, expected and extra hold the printed form of a value, not the value itself: the text abc
// is written with its quotes as 'abc', the number 12 stands bare, and a text that itself contains
// single quotes is wrapped in double quotes. Title, detail, code, where, param and hint are
// written as plain text.
TEST(LabelError, Factories) {
  // Case must stay copyable: the rows pass through an initializer list, whose elements are const,
  // so the vector copies them and cannot move them.
  struct Case {
    const char* name;
    // Held by value in the family's own type, so a row keeps the whole object that the factory
    // returned.
    LabelError error;
    // Rows fill this with designated initializers. C++ requires them in the order in which Fields
    // declares its members, so a new entry in a row has to go at its declared place. A row leaves
    // out what it does not expect to be set: the call that passes std::nullopt as its place has no
    // .where.
    Fields expected;
  };
  const std::vector<Case> cases = {
      {"unknown_scheme names the parameter, not the value",
       LabelError::unknown_scheme("catalog.get", "scheme_id", "abc"),
       {.title = "Scheme not found",
        .detail = "No label scheme found for scheme_id.",
        .code = "LABEL_UNKNOWN_SCHEME",
        .where = "catalog.get",
        .param = "scheme_id",
        .got = "'abc'",
        .expected = "'existing scheme id or concept'",
        .hint = "Use catalog.list() or catalog.search() to discover available schemes."}},
      {"scheme_exists quotes the id", LabelError::scheme_exists("catalog.add", "region:fr"),
       {.title = "Scheme already exists",
        .detail = "A label scheme with id 'region:fr' already exists.",
        .code = "LABEL_SCHEME_EXISTS",
        .where = "catalog.add",
        .param = "id",
        .got = "'region:fr'",
        .expected = "'unique id'",
        .hint = "Pass overwrite=True or choose a different id."}},
      {"invalid_missing_codes keeps the order given",
       LabelError::invalid_missing_codes("scheme", "missing", {9, 8, 9}),
       {.title = "Invalid missing codes",
        .detail = "Some missing codes are not present in the value-label mapping.",
        .code = "LABEL_INVALID_MISSING_CODES",
        .where = "scheme",
        .param = "missing",
        .got = "[9, 8, 9]",
        .expected = "'missing \u2286 mapping.keys()'",
        .hint = "Ensure every missing code appears as a key in mapping."}},
      {"inconsistent_missing_kinds", LabelError::inconsistent_missing_kinds(std::nullopt, {"dk"}),
       {.title = "Inconsistent missing kinds",
        .detail = "Keys in missing_kinds must also be listed in 'missing'.",
        .code = "LABEL_INCONSISTENT_MISSING_KINDS",
        .param = "missing_kinds",
        .got = "['dk']",
        .expected = "'keys(missing_kinds) \u2286 missing'",
        .hint = "Add these codes to 'missing' or remove their kind assignment."}},
      {"nan_key_forbidden carries the text NaN", LabelError::nan_key_forbidden("labels.apply"),
       {.title = "NaN key is not allowed",
        .detail = "Do not use NaN as a category key in value-label mappings.",
        .code = "LABEL_NAN_KEY",
        .where = "labels.apply",
        .param = "mapping",
        .got = "'NaN'",
        .expected = "'non-NaN keys'",
        .hint = "Use an explicit code (e.g., 9) for missing; do not use NaN as a dict key."}},
      {"invalid_locale", LabelError::invalid_locale("w", 12),
       {.title = "Invalid locale",
        .detail = "Locale is malformed or unsupported for label scheme selection.",
        .code = "LABEL_INVALID_LOCALE",
        .where = "w",
        .param = "locale",
        .got = "12",
        .expected = "\"language tag, e.g., 'fr', 'fr-CA'\"",
        .hint = "Use primary subtags or BCP-47 style locales (e.g., 'en', 'en-US')."}},
      {"ambiguous_pick with no candidates", LabelError::ambiguous_pick("w", "region", {}),
       {.title = "Ambiguous scheme selection",
        .detail = "Multiple equally suitable schemes found for concept 'region'.",
        .code = "LABEL_AMBIGUOUS_PICK",
        .where = "w",
        .param = "concept",
        .got = "[]",
        .expected = "'unique best match'",
        .hint = "Specify a concrete locale or scheme id to disambiguate."}},
      {"serialization_error keeps the reason and extra",
       LabelError::serialization_error("catalog.save", "", {.extra = ValueDict{{"key", 1.5}}}),
       {.title = "Label catalog serialization failed",
        .detail = "",
        .code = "LABEL_SERIALIZATION_ERROR",
        .where = "catalog.save",
        .hint = "Ensure mapping keys are JSON-serializable and sets are encoded as lists/tuples.",
        .extra = "{'key': 1.5}"}},
      {"invalid_scheme_id with the caller's expectation and no hint",
       LabelError::invalid_scheme_id("w", "?!", {.expected = "slug", .hint = std::nullopt, .docs_url = "u"}),
       {.title = "Invalid scheme id",
        .detail = "The provided scheme id does not conform to the expected format.",
        .code = "LABEL_INVALID_ID",
        .where = "w",
        .param = "id",
        .got = "'?!'",
        .expected = "'slug'",
        .docs_url = "u"}},
      {"invalid_scheme_id defaults", LabelError::invalid_scheme_id("w", "?!"),
       {.title = "Invalid scheme id",
        .detail = "The provided scheme id does not conform to the expected format.",
        .code = "LABEL_INVALID_ID",
        .where = "w",
        .param = "id",
        .got = "'?!'",
        .expected = "\"normalized id or 'concept:locale'\"",
        .hint = "Use make_scheme() to derive an id or pass a normalized id."}},
  };
  // One call serves all the rows, so the name goes along to tell them apart; the line of this call
  // would be the same for each of them.
  for (const Case& c : cases) expect_fields(c.error, c.expected, c.name);
}

// Checks the method factories in the same table form. Many of these build their texts from the
// arguments, so the rows come in pairs that take a different branch of the same factory, such as
// one bound against two, or some mismatched keys against none.
TEST(MethodError, Factories) {
  struct Case {
    const char* name;
    // The factories return this type directly, so the row needs no conversion to a base class.
    MethodError error;
    Fields expected;
  };
  // A range is spelled out only when both bounds are given: 0 and 1 for alpha give '0 < alpha <
  // 1', while a lower bound alone gives 'valid range'. Bounds keep their number type, so 0.0 stays
  // 0.0 in the text. For invalid_type, got is the name of the value's type, 5 becoming 'int', and
  // an empty Value leaves it unset. In mutate_cycle a text enters the detail unquoted, a list in
  // its printed form. An empty hint passed to invalid_mapping_keys yields the default hint, and
  // its got carries both key lists even when they are empty.
  const std::vector<Case> cases = {
      {"invalid_choice", MethodError::invalid_choice("tabulate", "units", "pct", {"count", "percent"}),
       {.title = "Invalid option",
        .detail = "Parameter 'units' must be one of ['count', 'percent'].",
        .code = "INVALID_CHOICE",
        .where = "tabulate",
        .param = "units",
        .got = "'pct'",
        .expected = "['count', 'percent']"}},
      {"invalid_choice with nothing allowed", MethodError::invalid_choice("w", "p", 3, {}),
       {.title = "Invalid option",
        .detail = "Parameter 'p' must be one of [].",
        .code = "INVALID_CHOICE",
        .where = "w",
        .param = "p",
        .got = "3",
        .expected = "[]"}},
      {"not_applicable", MethodError::not_applicable("ttest", "paired", "needs two columns", {.param = "y"}),
       {.title = "Method not applicable",
        .detail = "'paired' cannot be used here: needs two columns.",
        .code = "METHOD_NOT_APPLICABLE",
        .where = "ttest",
        .param = "y"}},
      {"mutate_cycle from a text", MethodError::mutate_cycle("a, b"),
       {.title = "Column transformation failed",
        .detail = "Dependency cycle or unresolved forward reference among: a, b",
        .code = "MUTATE_CYCLE",
        .hint = "Split into multiple mutate calls or remove circular references."}},
      {"mutate_cycle from a list", MethodError::mutate_cycle(Value::list({"a", "b"}), {.where = "wrangling.mutate"}),
       {.title = "Column transformation failed",
        .detail = "Dependency cycle or unresolved forward reference among: ['a', 'b']",
        .code = "MUTATE_CYCLE",
        .where = "wrangling.mutate",
        .hint = "Split into multiple mutate calls or remove circular references."}},
      {"invalid_range with both bounds", MethodError::invalid_range("w", "alpha", 1.5, {.min_ = 0, .max_ = 1}),
       {.title = "Invalid numeric range",
        .detail = "Parameter 'alpha' is out of range.",
        .code = "INVALID_RANGE",
        .where = "w",
        .param = "alpha",
        .got = "1.5",
        .expected = "'0 < alpha < 1'"}},
      {"invalid_range with real bounds", MethodError::invalid_range("w", "a", 2, {.min_ = 0.0, .max_ = 0.5}),
       {.title = "Invalid numeric range",
        .detail = "Parameter 'a' is out of range.",
        .code = "INVALID_RANGE",
        .where = "w",
        .param = "a",
        .got = "2",
        .expected = "'0.0 < a < 0.5'"}},
      {"invalid_range with one bound", MethodError::invalid_range("w", "a", 2, {.min_ = 0}),
       {.title = "Invalid numeric range",
        .detail = "Parameter 'a' is out of range.",
        .code = "INVALID_RANGE",
        .where = "w",
        .param = "a",
        .got = "2",
        .expected = "'valid range'"}},
      {"invalid_type names the type", MethodError::invalid_type("names", "columns", 5, "str or list of str"),
       {.title = "Invalid type",
        .detail = "Parameter 'columns' has the wrong type.",
        .code = "INVALID_TYPE",
        .where = "names",
        .param = "columns",
        .got = "'int'",
        .expected = "'str or list of str'"}},
      {"invalid_type of nothing leaves got unset", MethodError::invalid_type("w", "p", Value(), "str"),
       {.title = "Invalid type",
        .detail = "Parameter 'p' has the wrong type.",
        .code = "INVALID_TYPE",
        .where = "w",
        .param = "p",
        .expected = "'str'"}},
      {"invalid_mapping_keys with both kinds",
       MethodError::invalid_mapping_keys("w", "controls", {.missing = {1, 2}, .extra = {"x"}}),
       {.title = "Mapping keys mismatch",
        .detail = "Missing keys: [1, 2]. Unexpected keys: ['x'].",
        .code = "INVALID_MAPPING_KEYS",
        .where = "w",
        .param = "controls",
        .got = "{'missing': [1, 2], 'extra': ['x']}",
        .expected = "'exact match of domain keys'",
        .hint = "Ensure your mapping keys exactly match the domain categories."}},
      {"invalid_mapping_keys with neither and an empty hint",
       MethodError::invalid_mapping_keys("w", "controls", {.hint = ""}),
       {.title = "Mapping keys mismatch",
        .detail = "Keys do not match the expected set.",
        .code = "INVALID_MAPPING_KEYS",
        .where = "w",
        .param = "controls",
        .got = "{'missing': [], 'extra': []}",
        .expected = "'exact match of domain keys'",
        .hint = "Ensure your mapping keys exactly match the domain categories."}},
  };
  // The comparison covers fixed wording as well as computed parts, so a changed title or hint in a
  // method factory has to be changed in the rows too.
  for (const Case& c : cases) expect_fields(c.error, c.expected, c.name);
}

// Checks the model factories. The rows pay most attention to optional inputs: found values, the
// last difference and the hint each appear both given and not given.
TEST(ModelError, Factories) {
  struct Case {
    const char* name;
    // Built once per row and only read afterwards; no row depends on the state left by another.
    ModelError error;
    Fields expected;
  };
  // In not_fitted the quoted name is taken from the place: glm.predict gives 'predict'. The hint
  // has two ways of being blank with different results: the empty text in domain_violation brings
  // back the default, while std::nullopt in convergence_failed leaves no hint at all. The extra of
  // convergence_failed has both keys in either case, with last_diff shown as None when it was not
  // passed. Ranks are worded as texts, 'rank 3' against 'full rank (5)', whereas insufficient_dof
  // reports the bare number 4.
  const std::vector<Case> cases = {
      {"not_fitted", ModelError::not_fitted("glm.predict"),
       {.title = "Model not fitted",
        .detail = "Cannot call 'predict' because the model has not been fitted yet.",
        .code = "MODEL_NOT_FITTED",
        .where = "glm.predict",
        .hint = "Call .fit() on the estimator first."}},
      {"domain_violation without values and with an empty hint",
       ModelError::domain_violation("glm.fit", "Gamma", "negative values", {.hint = ""}),
       {.title = "Distribution domain violation",
        .detail = "The target data violates the requirements for family 'Gamma': negative values.",
        .code = "DOMAIN_VIOLATION",
        .where = "glm.fit",
        .param = "family",
        .expected = "'valid range for Gamma'",
        .hint = "Check your target variable or filter invalid rows."}},
      {"domain_violation with values", ModelError::domain_violation("w", "Binomial", "not 0/1",
                                                                    {.found_values = Value::list({2}), .hint = "h"}),
       {.title = "Distribution domain violation",
        .detail = "The target data violates the requirements for family 'Binomial': not 0/1.",
        .code = "DOMAIN_VIOLATION",
        .where = "w",
        .param = "family",
        .got = "[2]",
        .expected = "'valid range for Binomial'",
        .hint = "h"}},
      {"perfect_separation", ModelError::perfect_separation("w", "x1"),
       {.title = "Perfect separation detected",
        .detail = "Variable 'x1' perfectly predicts the outcome.",
        .code = "PERFECT_SEPARATION",
        .where = "w",
        .param = "x1",
        .hint = "Try penalization or removing the variable."}},
      {"singular_matrix", ModelError::singular_matrix("w", 3, 5),
       {.title = "Singular design matrix",
        .detail = "The design matrix is singular (not invertible); parameters cannot be estimated uniquely.",
        .code = "SINGULAR_MATRIX",
        .where = "w",
        .got = "'rank 3'",
        .expected = "'full rank (5)'",
        .hint = "Check for perfect multicollinearity among predictors."}},
      {"convergence_failed without last_diff and without hint",
       ModelError::convergence_failed("glm.irls", 25, 1e-08, {.hint = std::nullopt}),
       {.title = "Convergence failed",
        .detail = "Optimization did not converge after 25 iterations.",
        .code = "CONVERGENCE_FAILED",
        .where = "glm.irls",
        .param = "max_iter",
        .extra = "{'tolerance': 1e-08, 'last_diff': None}"}},
      {"convergence_failed with last_diff", ModelError::convergence_failed("w", 5, 0.5, {.last_diff = 0.25}),
       {.title = "Convergence failed",
        .detail = "Optimization did not converge after 5 iterations.",
        .code = "CONVERGENCE_FAILED",
        .where = "w",
        .param = "max_iter",
        .hint = "Increase max_iter or check for data issues.",
        .extra = "{'tolerance': 0.5, 'last_diff': 0.25}"}},
      {"insufficient_dof", ModelError::insufficient_dof("w", 4, 6),
       {.title = "Insufficient degrees of freedom",
        .detail = "Number of observations (4) is too small for the number of parameters (6).",
        .code = "INSUFFICIENT_DOF",
        .where = "w",
        .got = "4",
        .expected = "'n > 6'",
        .hint = "Reduce the number of predictors or increase sample size."}},
  };
  // The extra dictionary is compared as printed text, so the order of its keys and the number
  // format, such as 1e-08, are part of what is checked.
  for (const Case& c : cases) expect_fields(c.error, c.expected, c.name);
}

// Makes n records with predictable contents for the singleton test: strata(2) gives s1, p1, 1 and
// s2, p2, 2. Zero or a negative n gives an empty vector.
std::vector<SingletonInfoLike> strata(int n) {
  std::vector<SingletonInfoLike> out;
  // Counting starts at 1 so that the number inside each record equals its line number in the
  // message, as in "3. s3 (PSU=p3, n=3)". A record that was skipped or put out of order then shows
  // at once.
  for (int i = 1; i <= n; ++i) {
    std::string stratum = "s";
    std::string psu = "p";
    stratum += std::to_string(i);
    psu += std::to_string(i);
    // stratum_values is left out on purpose of the row texts: without it the message names the
    // stratum by its key, here s1, s2 and so on.
    out.push_back({.stratum_key = stratum, .psu_key = psu, .n_observations = i});
  }
  return out;
}

// The closing text shared by all expected details. It begins with two line breaks, so it can
// follow directly on the last stratum, on the "more" line, or on the heading when there are no
// strata. It is a plain character pointer, so the text in front of it must be a std::string for
// the + to work.
const char* const kRepairs =
    "\n\nVariance cannot be estimated with singleton PSUs.\nConsider using one of these handling methods:\n"
    "  \u2022 sample.singleton.certainty()\n  \u2022 sample.singleton.skip()\n  \u2022 sample.singleton.combine(mapping)";

// Checks how a list of singleton records becomes one error: a numbered message for the reader and
// the records themselves in extra. The fields are compared one by one here, and extra only by its
// number of records, with a single record examined in full at the end.
TEST(SingletonError, FromSingletons) {
  struct Case {
    const char* name;
    SingletonError error;
    std::string title;
    // The complete message, line breaks included, so spacing and numbering count as well as the
    // wording.
    std::string detail;
    // The number of records expected in extra, which can exceed the strata listed in the message:
    // seven records are kept although five are shown.
    std::size_t records;
  };
  // The first two rows sit on either side of the limit of five lines: seven strata give five lines
  // and "... and 2 more" (7 - 5), exactly five give no such line. The last row shows the order of
  // choice for naming a stratum: non-empty stratum_values come first even though the key k is
  // present, an empty dictionary falls back to the key k2, and a record with neither becomes
  // <unknown>. A count that was not given prints as n=0.
  const std::vector<Case> cases = {
      {"seven strata: five lines and a count of the rest", SingletonError::from_singletons(strata(7)),
       "7 singleton PSU(s) detected",
       std::string("Found 7 singleton PSU(s) in the following strata:\n  1. s1 (PSU=p1, n=1)\n  2. s2 (PSU=p2, n=2)\n"
                   "  3. s3 (PSU=p3, n=3)\n  4. s4 (PSU=p4, n=4)\n  5. s5 (PSU=p5, n=5)\n  ... and 2 more") +
           kRepairs,
       7},
      {"five strata: no count line", SingletonError::from_singletons(strata(5)), "5 singleton PSU(s) detected",
       std::string("Found 5 singleton PSU(s) in the following strata:\n  1. s1 (PSU=p1, n=1)\n  2. s2 (PSU=p2, n=2)\n"
                   "  3. s3 (PSU=p3, n=3)\n  4. s4 (PSU=p4, n=4)\n  5. s5 (PSU=p5, n=5)") +
           kRepairs,
       5},
      {"no strata", SingletonError::from_singletons({}), "0 singleton PSU(s) detected",
       std::string("Found 0 singleton PSU(s) in the following strata:") + kRepairs, 0},
      {"stratum values describe the stratum; missing fields show as unknown",
       SingletonError::from_singletons(
           {{.stratum_key = "k", .stratum_values = ValueDict{{"region", "North"}, {"urban", 1}}, .psu_key = "7"},
            {.stratum_key = "k2", .stratum_values = ValueDict{}},
            {}},
           "singleton.combine"),
       "3 singleton PSU(s) detected",
       std::string("Found 3 singleton PSU(s) in the following strata:\n  1. region=North, urban=1 (PSU=7, n=0)\n"
                   "  2. k2 (PSU=<unknown>, n=0)\n  3. <unknown> (PSU=<unknown>, n=0)") +
           kRepairs,
       3},
  };
  // These checks are non-fatal, so one run reports each differing field of a row and still goes on
  // to the next.
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.title(), c.title) << c.name;
    EXPECT_EQ(c.error.detail(), c.detail) << c.name;
    // This code comes from the factory. A SingletonError constructed directly without a code keeps
    // ORU_ERROR, as the family tests check.
    EXPECT_EQ(c.error.code(), "SINGLETON_ERROR") << c.name;
    // With no strata the key is still present and holds an empty list, so the same lookup works
    // for the row that expects 0.
    EXPECT_EQ(c.error.extra()->at("singletons").items().size(), c.records) << c.name;
    // The advice on handling methods is part of the detail, so the separate hint stays unset.
    EXPECT_FALSE(c.error.hint()) << c.name;
  }
  // These checks pick rows by position: 0 was built without a place and shows the default, 3
  // passed its own. A row inserted before them shifts the indexes.
  EXPECT_EQ(cases[0].error.where(), "singleton_handling");
  EXPECT_EQ(cases[3].error.where(), "singleton.combine");
  // The stored record keeps what the message smooths over: the missing count is None here, while
  // the message prints n=0. The stratum key k is also kept, though the message shows region=North,
  // urban=1 in its stead.
  EXPECT_EQ(cases[3].error.extra()->at("singletons").items()[0].repr(),
            "{'stratum_key': 'k', 'stratum_values': {'region': 'North', 'urban': 1}, 'psu_key': '7', "
            "'n_observations': None}");
}

}  // namespace
