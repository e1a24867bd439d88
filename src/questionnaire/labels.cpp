// Labels and category schemes: the records, the concept and locale rules, and
// the validation of a scheme's missing-value semantics.
#include "oru/questionnaire/labels.hpp"

#include <algorithm>
#include <cmath>

#include "oru/errors/label_errors.hpp"
#include "questionnaire/label_keys.hpp"
#include "questionnaire/text.hpp"

namespace oru::questionnaire {

namespace {

// Passed to each LabelError that validate_scheme_missing raises, so a scheme rejected inside
// make_scheme reports this place too.
constexpr const char* kValidateWhere = "labels.validate_scheme_missing";

// Codes in ascending order: numbers by value, then texts by code point.
std::vector<Category> ascending(std::vector<Category> codes) {
  // Sorting makes the codes handed to the error independent of the order in which the scheme lists
  // them.
  std::stable_sort(codes.begin(), codes.end(), CategoryLess{});
  return codes;
}

}  // namespace

// ---- records ----

Label Label::clone(Changes changes) const {
  // An unset label keeps the current text. The changes come in by value, so a new text can be
  // moved out of them.
  return Label(changes.label ? std::move(*changes.label) : label_, changes.categories.apply_to(categories_));
}

// The fields go into one const record behind a shared pointer, so a scheme is never edited in
// place. Nothing is checked or normalised here; make_scheme does both before it calls this.
CategoryScheme::CategoryScheme(std::string id, std::string concept_, ValueLabels mapping, SchemeOptions options)
    : d_(std::make_shared<const Data>(Data{std::move(id), std::move(concept_), std::move(mapping), std::move(options)})) {}

// Lays the changes over the current fields and builds a new record. No validation runs, so a clone
// with a smaller mapping can keep missing codes that have lost their label; run
// validate_scheme_missing on such a result.
CategoryScheme CategoryScheme::clone(Changes changes) const {
  SchemeOptions o{
      .locale = changes.locale.apply_to(locale()),
      .title = changes.title.apply_to(title()),
      .ordered = changes.ordered.value_or(ordered()),
      .missing = changes.missing.apply_to(missing()),
      .missing_kinds = changes.missing_kinds.apply_to(missing_kinds()),
  };
  // The id is not derived again. A scheme "sex:de" cloned with only a new locale "en" is still
  // called "sex:de".
  return CategoryScheme(changes.id ? std::move(*changes.id) : id(),
                        changes.concept_ ? std::move(*changes.concept_) : concept_(),
                        changes.mapping ? std::move(*changes.mapping) : mapping(), std::move(o));
}

bool operator==(const CategoryScheme& a, const CategoryScheme& b) {
  // Two schemes that share one record are equal without a look at the fields.
  if (a.d_ == b.d_) return true;
  return a.id() == b.id() && a.concept_() == b.concept_() && a.mapping() == b.mapping() &&
         a.locale() == b.locale() && a.title() == b.title() && a.ordered() == b.ordered() &&
         a.missing() == b.missing() && a.missing_kinds() == b.missing_kinds();
}

// ---- concept and locale rules ----

std::string _norm_concept(std::string_view s) {
  // Trimming comes before the replacement, otherwise outer blanks would turn into underscores: "
  // Marital Status " gives "marital_status".
  std::string out = detail::unicode_lower(detail::strip_unicode_space(s));
  // Only the plain space is replaced, one for one, so "a  b" with two spaces gives "a__b" and an
  // inner tab stays.
  std::replace(out.begin(), out.end(), ' ', '_');
  return out;
}

std::optional<std::string> _norm_locale(const std::optional<std::string>& loc) {
  if (!loc || loc->empty()) return std::nullopt;
  std::string out = *loc;
  // "de_AT" becomes "de-AT" here and "de-at" after lower-casing.
  std::replace(out.begin(), out.end(), '_', '-');
  return detail::unicode_lower(out);
}

std::optional<std::string> _primary(const std::optional<std::string>& lang) {
  if (!lang || lang->empty()) return std::nullopt;
  // Without a dash, find gives npos and substr takes the whole text. "de-at" gives "de", but
  // "de_AT" gives "de_at", so normalise the locale first.
  const std::size_t dash = lang->find('-');
  return detail::unicode_lower(lang->substr(0, dash));
}

int _match_score(const std::optional<std::string>& s_locale, const std::optional<std::string>& want) {
  if (!want) return 1;
  // This comparison is exact, so both sides should be normalised already: "de-AT" against "de-at"
  // misses it and scores only 2.
  if (s_locale == want) return 3;
  if (_primary(s_locale) == _primary(want)) return 2;
  return 1;
}

bool _is_nan(double x) noexcept { return std::isnan(x); }
bool _is_nan(const Category& x) noexcept { return x.is_nan(); }
bool _is_nan(const Value& x) noexcept {
  // The kind is tested first, so as_real is asked only of real values.
  return x.kind() == Value::Kind::Real && std::isnan(x.as_real());
}

// ---- building and checking schemes ----

void validate_scheme_missing(const CategoryScheme& s, ValidateSchemeOptions options) {
  const ValueLabels& mapping = s.mapping();
  // A NaN key is refused even when strict is off; the checks further down run only in strict mode.
  for (const auto& entry : mapping)
    if (entry.first.is_nan()) throw LabelError::nan_key_forbidden(kValidateWhere);
  if (!options.strict) return;

  if (s.missing()) {
    std::vector<Category> bad;
    for (const Category& c : *s.missing())
      if (!mapping.contains(c)) bad.push_back(c);
    // The bad codes are collected before throwing, so one error names them all.
    if (!bad.empty()) throw LabelError::invalid_missing_codes(kValidateWhere, "missing", ascending(std::move(bad)));
  }
  if (s.missing_kinds()) {
    std::vector<Category> bad;
    for (const auto& entry : *s.missing_kinds())
      if (!mapping.contains(entry.first)) bad.push_back(entry.first);
    if (!bad.empty())
      throw LabelError::invalid_missing_codes(kValidateWhere, "missing_kinds", ascending(std::move(bad)));
  }
  // With both fields set, each code that has a kind must also be listed as missing: missing {8, 9}
  // with kinds for 7 and 9 reports 7. The reverse is allowed, so 8 may go without a kind. A
  // missing set that is present but empty rejects every kind.
  if (s.missing_kinds() && s.missing()) {
    std::vector<Category> bad;
    for (const auto& entry : *s.missing_kinds())
      if (!s.missing()->contains(entry.first)) bad.push_back(entry.first);
    if (!bad.empty()) throw LabelError::inconsistent_missing_kinds(kValidateWhere, ascending(std::move(bad)));
  }
}

CategoryScheme normalize_scheme_missing(const CategoryScheme& s) {
  // A missing set that is present wins, even an empty one. It is derived only when unset and there
  // are kinds to derive it from.
  if (s.missing() || !s.missing_kinds() || s.missing_kinds()->empty()) return s;
  CodeSet codes;
  for (const auto& entry : *s.missing_kinds()) codes.insert(entry.first);
  return s.clone({.missing = std::move(codes)});
}

// Looks only at missing_kinds, so a code that is listed as missing but has no kind is not
// returned.
CodeSet missing_codes_by_kind(const CategoryScheme& s, const MissingKindSet& kinds) {
  CodeSet out;
  if (!s.missing_kinds()) return out;
  for (const auto& [code, kind] : *s.missing_kinds())
    if (kinds.count(kind) != 0) out.insert(code);
  return out;
}

CategoryScheme make_scheme(std::string concept_, ValueLabels mapping, MakeSchemeOptions options) {
  std::string concept_norm = _norm_concept(concept_);
  std::optional<std::string> locale = _norm_locale(options.locale);
  std::string id;
  if (options.id) {
    // A given id is taken as it stands, without normalising.
    id = std::move(*options.id);
  } else {
    // The derived id uses the normalised parts: "Marital Status" with locale "de_AT" gives
    // "marital_status:de-at", and without a locale just "marital_status".
    id = concept_norm;
    if (locale) {
      id += ':';
      id += *locale;
    }
  }
  CategoryScheme s(std::move(id), std::move(concept_norm), std::move(mapping),
                   SchemeOptions{.locale = std::move(locale),
                                 .title = std::move(options.title),
                                 .ordered = options.ordered,
                                 .missing = std::move(options.missing),
                                 .missing_kinds = std::move(options.missing_kinds)});
  // Validation runs first, so the missing set that normalising may derive holds only codes known
  // to be in the mapping.
  validate_scheme_missing(s, {.strict = true});
  return normalize_scheme_missing(s);
}

}  // namespace oru::questionnaire
