// The labelling catalogue: registration under a re-entrant lock, and lookups
// on immutable snapshots of the scheme table.
#include <algorithm>
#include <exception>
#include <utility>

#include "oru/errors/label_errors.hpp"
#include "oru/questionnaire/labels.hpp"
#include "questionnaire/catalog_state.hpp"
#include "questionnaire/label_keys.hpp"
#include "questionnaire/text.hpp"

namespace oru::questionnaire {

namespace {

using detail::CatalogState;
using detail::SchemeTable;

// The (concept, locale) key of the default sort; an unset locale sorts as "".
void sort_by_concept_locale(std::vector<CategoryScheme>& v) {
  // The sort is stable, so schemes that tie on both concept and locale keep the order they have in
  // the table.
  std::stable_sort(v.begin(), v.end(), [](const CategoryScheme& a, const CategoryScheme& b) {
    if (a.concept_() != b.concept_()) return a.concept_() < b.concept_();
    // One lasting empty string lets la and lb be references in both cases, so a comparison never
    // copies a locale.
    static const std::string empty;
    const std::string& la = a.locale() ? *a.locale() : empty;
    const std::string& lb = b.locale() ? *b.locale() : empty;
    return la < lb;
  });
}

// The catalogue and its view both look ids up here. The index gives the scheme's position in the
// order vector, and the result is a copy, so it stays valid after the snapshot is released.
CategoryScheme get_in(const CatalogState& st, const std::string& scheme_id) {
  const auto table = st.snapshot();
  if (auto it = table->index.find(scheme_id); it != table->index.end()) return table->order[it->second];
  // The caller sees a LabelError, and the KeyError attached as its cause keeps the plain failed
  // lookup available to handlers that inspect it.
  LabelError err = LabelError::unknown_scheme("labels.LabellingCatalog.get", "scheme_id", Value(scheme_id));
  err.set_cause(std::make_exception_ptr(KeyError(repr_text(scheme_id))));
  throw err;
}

// Filters first and sorts second. Without a locale the result follows concept and locale; with
// one, the best locale matches come first and no scheme is dropped for matching badly.
std::vector<CategoryScheme> list_in(const CatalogState& st, const ListOptions& options) {
  const auto table = st.snapshot();
  std::vector<CategoryScheme> out;
  out.reserve(table->order.size());
  // The filter is normalised once, before the loop, and then compared for exact equality with each
  // scheme's concept.
  const std::optional<std::string> concept_key =
      options.concept_ ? std::optional<std::string>(_norm_concept(*options.concept_)) : std::nullopt;
  for (const CategoryScheme& s : table->order) {
    if (concept_key && s.concept_() != *concept_key) continue;
    if (options.ordered && s.ordered() != *options.ordered) continue;
    out.push_back(s);
  }
  if (!options.locale) {
    sort_by_concept_locale(out);
  } else {
    const std::optional<std::string> want = _norm_locale(options.locale);
    // Scores are computed once per scheme and sorted as light (score, index) pairs, so whole
    // schemes are not moved about during the sort. With scores 0, 2, 2 at indices 0, 1, 2 the
    // stable descending sort gives the order 1, 2, 0.
    std::vector<std::pair<int, std::size_t>> keys;
    keys.reserve(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) keys.emplace_back(_match_score(out[i].locale(), want), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<CategoryScheme> sorted;
    sorted.reserve(out.size());
    for (const auto& k : keys) sorted.push_back(out[k.second]);
    out = std::move(sorted);
  }
  return out;
}

// Only the text is lower-cased here, so q must already be in lower case or its capitals will never
// match. An empty q is found in any text.
bool contains_lower(std::string_view text, const std::string& q) {
  return detail::unicode_lower(text).find(q) != std::string::npos;
}

// A query that is empty after lower-casing hits every scheme through its id, so the search then
// returns the whole table in sorted order.
std::vector<CategoryScheme> search_in(const CatalogState& st, std::string_view q) {
  const auto table = st.snapshot();
  const std::string query = detail::unicode_lower(q);
  std::vector<CategoryScheme> out;
  for (const CategoryScheme& s : table->order) {
    bool hit = contains_lower(s.id(), query) || contains_lower(s.concept_(), query) ||
               (s.title() && !s.title()->empty() && contains_lower(*s.title(), query));
    if (!hit) {
      // The value labels are scanned only when id, concept and title have all missed, and the scan
      // stops at the first hit. The codes themselves are not searched.
      for (const auto& entry : s.mapping()) {
        if (contains_lower(entry.second, query)) {
          hit = true;
          break;
        }
      }
    }
    if (hit) out.push_back(s);
  }
  sort_by_concept_locale(out);
  return out;
}

// Chooses among the schemes of one concept by locale score. A locale given in the call takes the
// place of the default one, which is read only when the call names none.
CategoryScheme pick_in(const CatalogState& st, const std::string& concept_, const PickOptions& options) {
  const std::optional<std::string> want = options.locale ? _norm_locale(options.locale) : st.default_locale();
  const std::string key = _norm_concept(concept_);
  const auto table = st.snapshot();
  // Points into the snapshot's vector. The local table pointer keeps that vector alive until the
  // return statement has copied the scheme, even if a writer publishes a new table meanwhile.
  const CategoryScheme* best = nullptr;
  int best_score = 0;
  for (const CategoryScheme& s : table->order) {
    if (s.concept_() != key) continue;
    const int score = _match_score(s.locale(), want);
    // The null test accepts the first scheme of the concept whatever its score, so a concept with
    // no fitting locale still yields a scheme. The strict comparison lets the earlier one win a
    // tie: scores 1, 3, 3 pick the second scheme.
    if (best == nullptr || score > best_score) {
      best = &s;
      best_score = score;
    }
  }
  // The error reports the concept as the caller wrote it, not its normalised key.
  if (best == nullptr) throw LabelError::unknown_scheme("labels.LabellingCatalog.pick", "concept", Value(concept_));
  return *best;
}

// Overrides are applied after the scheme's own labels and to a copy of its mapping, so the scheme
// in the catalogue is unchanged.
Label label_from(const std::string& var_label, const CategoryScheme& s, const std::optional<ValueLabels>& overrides) {
  ValueLabels categories = s.mapping();
  if (overrides)
    for (const auto& [code, text] : *overrides) categories.set(code, text);
  return Label(var_label, std::move(categories));
}

}  // namespace

// ---- construction ----

LabellingCatalog::LabellingCatalog(std::vector<CategoryScheme> schemes, std::string name, CatalogOptions options)
    : state_(std::make_shared<CatalogState>(std::move(name))) {
  // The table is filled privately and published with one store. Schemes go in through put alone,
  // so unlike register_ this neither throws for a repeated id nor runs validate_scheme_missing;
  // callers that need those checks make them beforehand, as from_bytes does.
  auto table = std::make_shared<SchemeTable>();
  for (const CategoryScheme& s : schemes) table->put(s);
  state_->table.store(std::move(table));
  state_->set_default_locale(_norm_locale(options.locale));
}

// The moved-from catalogue receives a fresh state named "default" instead of a null pointer,
// because its methods dereference state_ without a test. Creating that state allocates, so a move
// can throw.
LabellingCatalog::LabellingCatalog(LabellingCatalog&& other)
    : SchemeLookup(other), state_(std::exchange(other.state_, std::make_shared<CatalogState>("default"))) {}

LabellingCatalog& LabellingCatalog::operator=(LabellingCatalog&& other) {
  // As in the move constructor, the source is left with a fresh state it can go on using.
  if (this != &other) state_ = std::exchange(other.state_, std::make_shared<CatalogState>("default"));
  return *this;
}

LabellingCatalog::~LabellingCatalog() = default;

std::string LabellingCatalog::name() const { return state_->name; }
std::optional<std::string> LabellingCatalog::locale() const { return state_->default_locale(); }
void LabellingCatalog::set_locale(const std::optional<std::string>& locale) {
  // pick_in hands the stored default to _match_score as it is, so every path that sets it must
  // normalise it first.
  state_->set_default_locale(_norm_locale(locale));
}

// ---- registration ----

LabellingCatalog& LabellingCatalog::register_(const CategoryScheme& scheme, RegisterOptions options) {
  // The lock covers reading the table, copying it and publishing the copy. Without it two writers
  // could start from the same snapshot, and the later store would drop the earlier one's scheme.
  // Readers take only a snapshot and do not wait for this lock.
  std::lock_guard<std::recursive_mutex> guard(state_->lock);
  const auto current = state_->snapshot();
  // The id is tested before the scheme is validated, so a taken id is reported as such even when
  // the scheme's missing codes are also invalid.
  if (!options.overwrite && current->index.count(scheme.id()) != 0)
    throw LabelError::scheme_exists("labels.LabellingCatalog.register", scheme.id());
  // Validation comes before anything is published, so a refused scheme leaves the catalogue as it
  // was.
  validate_scheme_missing(scheme, {.strict = true});
  // Published tables are never edited, since readers may still hold them. Each registration
  // therefore copies the whole table, and its cost grows with the number of schemes.
  auto next = std::make_shared<SchemeTable>(*current);
  next->put(scheme);
  state_->table.store(std::move(next));
  return *this;
}

LabellingCatalog& LabellingCatalog::register_many(const std::vector<CategoryScheme>& schemes,
                                                  RegisterOptions options) {
  // Each scheme is locked, checked and published separately. If the third one throws, the first
  // two stay registered, and readers may see the batch half done.
  for (const CategoryScheme& s : schemes) register_(s, options);
  return *this;
}

LabellingCatalog& LabellingCatalog::add_scheme(std::string concept_, ValueLabels mapping, AddSchemeOptions options) {
  std::optional<std::string> locale = options.locale;
  // An empty locale counts as unset here, and both take the catalogue's default at the time of the
  // call.
  if (!locale || locale->empty()) locale = state_->default_locale();
  CategoryScheme s = make_scheme(std::move(concept_), std::move(mapping),
                                 MakeSchemeOptions{.locale = std::move(locale),
                                                   .title = std::move(options.title),
                                                   .ordered = options.ordered,
                                                   .missing = std::move(options.missing),
                                                   .missing_kinds = std::move(options.missing_kinds),
                                                   .id = std::move(options.id)});
  return register_(s, {.overwrite = options.overwrite});
}

LabellingCatalog& LabellingCatalog::add_schemes(const std::vector<SchemeDefinition>& definitions,
                                                RegisterOptions options) {
  for (const SchemeDefinition& d : definitions) {
    // The definitions are const and are copied, so the caller can reuse them. As with
    // register_many, definitions added before a failure remain.
    add_scheme(d.concept_, d.mapping,
               AddSchemeOptions{.locale = d.options.locale,
                                .title = d.options.title,
                                .ordered = d.options.ordered,
                                .missing = d.options.missing,
                                .missing_kinds = d.options.missing_kinds,
                                .id = d.options.id,
                                .overwrite = options.overwrite});
  }
  return *this;
}

LabellingCatalog& LabellingCatalog::remove(const std::string& scheme_id) {
  std::lock_guard<std::recursive_mutex> guard(state_->lock);
  const auto current = state_->snapshot();
  // Removing an unknown id is not an error, and no new table is published.
  if (current->index.count(scheme_id) == 0) return *this;
  // The index stores positions, and these shift after a removal: dropping position 1 of three
  // schemes moves the last from 2 to 1. Putting the remaining schemes into an empty table rebuilds
  // the index to match.
  auto next = std::make_shared<SchemeTable>();
  // The subtraction cannot wrap, because the id was found in the index and so the table holds at
  // least one scheme.
  next->order.reserve(current->order.size() - 1);
  for (const CategoryScheme& s : current->order)
    if (s.id() != scheme_id) next->put(s);
  state_->table.store(std::move(next));
  return *this;
}

// ---- reading ----

CategoryScheme LabellingCatalog::get(const std::string& scheme_id) const { return get_in(*state_, scheme_id); }
std::vector<CategoryScheme> LabellingCatalog::list(ListOptions options) const { return list_in(*state_, options); }
std::vector<CategoryScheme> LabellingCatalog::search(std::string_view q) const { return search_in(*state_, q); }
CategoryScheme LabellingCatalog::pick(const std::string& concept_, PickOptions options) const {
  return pick_in(*state_, concept_, options);
}
Label LabellingCatalog::to_label(const std::string& var_label, const std::string& scheme_id,
                                 ToLabelOptions options) const {
  return label_from(var_label, get_in(*state_, scheme_id), options.overrides);
}
Label LabellingCatalog::to_label_by_concept(const std::string& var_label, const std::string& concept_,
                                            ToLabelByConceptOptions options) const {
  // An unset locale reaches pick_in as unset, which then falls back to the catalogue's default.
  return label_from(var_label, pick_in(*state_, concept_, {.locale = options.locale}), options.overrides);
}

// ---- the view ----

SchemeCatalogView::SchemeCatalogView(LabellingCatalog& catalog) : state_(catalog.state_) {}

// The view works on the catalogue's own state, so a locale set through either one is seen by both,
// and so are later registrations.
std::optional<std::string> SchemeCatalogView::locale() const { return state_->default_locale(); }
void SchemeCatalogView::set_locale(const std::optional<std::string>& locale) {
  state_->set_default_locale(_norm_locale(locale));
}
// The reading methods call the same helpers as LabellingCatalog, which keeps the results and
// errors of the two alike.
std::vector<CategoryScheme> SchemeCatalogView::list(ListOptions options) const { return list_in(*state_, options); }
std::vector<CategoryScheme> SchemeCatalogView::search(std::string_view q) const { return search_in(*state_, q); }
CategoryScheme SchemeCatalogView::get(const std::string& scheme_id) const { return get_in(*state_, scheme_id); }
CategoryScheme SchemeCatalogView::pick(const std::string& concept_, PickOptions options) const {
  return pick_in(*state_, concept_, options);
}
Label SchemeCatalogView::to_label(const std::string& var_label, const std::string& scheme_id,
                                  ToLabelOptions options) const {
  return label_from(var_label, get_in(*state_, scheme_id), options.overrides);
}
Label SchemeCatalogView::to_label_by_concept(const std::string& var_label, const std::string& concept_,
                                             ToLabelByConceptOptions options) const {
  return label_from(var_label, pick_in(*state_, concept_, {.locale = options.locale}), options.overrides);
}

}  // namespace oru::questionnaire
