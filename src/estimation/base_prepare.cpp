// Preparation of an estimation request: the needed columns and their checks,
// the missing-value policy, the domain key, the factorised design kept by the
// accessor, and the analysed rows' design arrays and replicate weights.
#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/sample_fpc.hpp"
#include "core/sample_internals.hpp"
#include "engine/estimation/taylor_internal.hpp"
#include "estimation/base_internal.hpp"
#include "oru/core/constants.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/aggregate.hpp"
#include "oru/frame/cast.hpp"
#include "oru/utils/checks.hpp"
#include "oru/value.hpp"

namespace oru {

namespace detail {

namespace {

// Text that stands for a null in a level or key. In joined_key a real text "__Null__" beside a
// null in the same position gives the same key, and that clash is refused there.
constexpr std::string_view kNullToken = "__Null__";

[[noreturn]] void refuse_infinite_weights(const std::string& name) {
  throw ValueError("Infinite values found in design columns " + repr_list({name}) + ". Weights must be finite.");
}

/// Names in order, each once.
std::vector<std::string> dedup(const std::vector<std::string>& names) {
  // First occurrences keep their place, so {"b","a","b"} gives {"b","a"}. The order matters to
  // callers that join values into a key, since the key text follows the column order.
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& n : names)
    if (seen.insert(n).second) out.push_back(n);
  return out;
}

std::vector<std::string> spec_names(const NameSpec& spec) { return spec.names(); }

/// Labels of integers. Values within a modest range are coded through a
/// table indexed by value, in ascending order, without hashing; others are
/// factorised by the engine.
template <class T>
est::Labels int_labels(std::span<const T> v) {
  const std::size_t n = v.size();
  // An empty column has no first value to start the range from.
  if (n == 0) return est::Labels();
  auto lo = static_cast<std::int64_t>(v[0]);
  auto hi = lo;
  for (const T x : v) {
    const auto y = static_cast<std::int64_t>(x);
    lo = y < lo ? y : lo;
    hi = y > hi ? y : hi;
  }
  // The subtraction is done unsigned because the distance between two int64 values can exceed the
  // int64 range; wrapping arithmetic still gives the true width.
  const auto span_width = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
  // The table has width + 1 entries, so it is used only while that stays in proportion to the
  // rows, with a floor of 1024 and a cap of 2^26. With 100 rows, values 1 to 1000 have width 999
  // and take the table; a width of 5000 goes to the engine's factorisation.
  if (span_width >= std::max<std::uint64_t>(2 * static_cast<std::uint64_t>(n), 1024) || span_width >= (1U << 26)) {
    const std::vector<std::int64_t> wide(v.begin(), v.end());
    return est::Labels::from(std::span<const std::int64_t>(wide));
  }
  // No real code can equal this marker, because the width limit keeps the number of levels far
  // below it.
  constexpr std::uint32_t kAbsent = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> slot(static_cast<std::size_t>(span_width) + 1, kAbsent);
  // This pass only marks which values occur; the 0 is a placeholder that the next loop replaces.
  // For {7,3,7}, lo is 3 and slots 0 and 4 are marked.
  for (const T x : v) slot[static_cast<std::size_t>(static_cast<std::int64_t>(x) - lo)] = 0;
  std::vector<Category> levels;
  for (std::size_t k = 0; k < slot.size(); ++k) {
    if (slot[k] == kAbsent) continue;
    // Walking the slots upwards numbers the levels in ascending order of value. For {7,3,7}, slot
    // 0 gets code 0 (level 3) and slot 4 gets code 1 (level 7), so the rows become 1, 0, 1.
    slot[k] = static_cast<std::uint32_t>(levels.size());
    levels.emplace_back(static_cast<std::int64_t>(k) + lo);
  }
  std::vector<std::uint32_t> codes(n);
  for (std::size_t i = 0; i < n; ++i) codes[i] = slot[static_cast<std::size_t>(static_cast<std::int64_t>(v[i]) - lo)];
  // Codes below the number of levels, levels distinct, used and ascending.
  return est::LabelsAccess::make(std::move(codes), std::move(levels));
}

/// Labels of any column over all its rows by grouping equal values; a null
/// is one more level, "__Null__" (such rows never reach an engine: they are
/// dropped or refused).
est::Labels grouped_labels(const frame::Column& c) {
  const frame::Column* keys[] = {&c};
  frame::Groups g = frame::group_rows(keys);
  std::vector<Category> levels;
  levels.reserve(g.count());
  for (std::size_t k = 0; k < g.count(); ++k) {
    // All rows of a group hold the same value, so its first row can speak for the whole group.
    const Value v = c.value(g.first_row[k]);
    levels.push_back(v.is_null() ? Category(std::string(kNullToken)) : Category::from_value(v));
  }
  return est::Labels::from_codes(std::move(g.ids), std::move(levels));
}

/// Labels of one column: integers and reals read directly, the codes of a
/// Categorical or Enum column used as they are, anything else grouped.
est::Labels column_labels_impl(const frame::Column& c) {
  using frame::TypeId;
  switch (c.dtype().id()) {
    case TypeId::Int64: return int_labels(c.values<std::int64_t>());
    case TypeId::Int32: return int_labels(c.values<std::int32_t>());
    case TypeId::Int16: return int_labels(c.values<std::int16_t>());
    case TypeId::Int8: return int_labels(c.values<std::int8_t>());
    case TypeId::UInt32: return int_labels(c.values<std::uint32_t>());
    case TypeId::UInt16: return int_labels(c.values<std::uint16_t>());
    case TypeId::UInt8: return int_labels(c.values<std::uint8_t>());
    case TypeId::Float64: return est::Labels::from(c.values<double>());
    case TypeId::Float32: {
      // Narrow reals are widened first, because the labels are built from doubles.
      const std::vector<double> d = c.to_doubles();
      return est::Labels::from(std::span<const double>(d));
    }
    case TypeId::Categorical:
    case TypeId::Enum: {
      const frame::DictData& dd = c.dict();
      std::vector<Category> levels;
      // One place more than the dictionary needs, for the null level that may be added below.
      levels.reserve(dd.dictionary->size() + 1);
      for (const auto& t : *dd.dictionary) levels.emplace_back(t);
      // A copy, since null entries are rewritten below and the column's own codes must stay as
      // they are.
      std::vector<std::uint32_t> codes = dd.codes;
      if (c.has_nulls()) {
        // Null entries point at a level of their own.
        const auto null_code = static_cast<std::uint32_t>(levels.size());
        levels.emplace_back(std::string(kNullToken));
        for (std::size_t i = 0; i < codes.size(); ++i)
          if (c.is_null(i)) codes[i] = null_code;
      }
      // The dictionary may hold texts that no row uses and need not be sorted, so the labels go
      // through from_codes rather than LabelsAccess::make, which int_labels calls only with used,
      // ascending levels.
      return est::Labels::from_codes(std::move(codes), std::move(levels));
    }
    default: return grouped_labels(c);
  }
}

/// The key of several columns: equal value combinations share a code, and
/// each combination's level is the texts of its values joined with "_" (a
/// null written "__Null__"). Two distinct combinations whose texts join to
/// the same key are refused rather than merged.
struct JoinedKey {
  // One code per row, with the joined texts as levels.
  est::Labels labels;
  /// Per level (in the order of first occurrence), the combination's values.
  std::vector<std::vector<Category>> tuples;
  // The joined key of each combination, indexed like tuples, so entry k of both describes the same
  // combination.
  std::vector<std::string> texts;
};

JoinedKey joined_key(const std::vector<const frame::Column*>& cols, const std::vector<std::string>& names,
                     std::string_view role) {
  // Grouping works on the values themselves, not on their joined texts. That is what lets two
  // combinations with the same text be noticed further down.
  frame::Groups g = frame::group_rows(std::span<const frame::Column* const>(cols));
  const std::size_t G = g.count();
  JoinedKey out;
  out.texts.assign(G, std::string());
  out.tuples.assign(G, std::vector<Category>());
  for (std::size_t j = 0; j < cols.size(); ++j) {
    // Only the first row of each group is taken, so the cast to text runs once per combination
    // instead of once per row.
    const frame::Column firsts = cols[j]->take(g.first_row);
    const frame::Column texts = frame::cast(firsts, frame::DataType::String(), false);
    for (std::size_t k = 0; k < G; ++k) {
      if (j > 0) out.texts[k] += '_';
      if (texts.is_null(k)) {
        out.texts[k] += kNullToken;
      } else {
        out.texts[k] += texts.str(k);
      }
      // The tuple keeps the typed value, from which the domain's original values can be given
      // back; the joined text alone could not be split again reliably.
      const Value v = firsts.value(k);
      out.tuples[k].push_back(v.is_null() ? Category(std::string(kNullToken)) : Category::from_value(v));
    }
  }
  // The map's keys are views into out.texts, so those strings must not change while it is in use.
  std::unordered_map<std::string_view, std::size_t> seen;
  for (std::size_t k = 0; k < G; ++k) {
    // For example ("a_b","c") and ("a","b_c") both join to "a_b_c". The second emplace fails and
    // leaves `it` on the first combination, which the message then names beside the current one.
    auto [it, fresh] = seen.emplace(out.texts[k], k);
    if (fresh) continue;
    auto tuple_repr = [&](std::size_t level) {
      std::vector<std::string> parts;
      for (std::size_t j = 0; j < cols.size(); ++j) parts.push_back(cols[j]->value(g.first_row[level]).repr());
      std::string s = "(";
      for (std::size_t j = 0; j < parts.size(); ++j) s += (j ? ", " : "") + parts[j];
      return s + ")";
    };
    throw ValueError(fmt::format(
        "The {} columns {} give the key {} to two different combinations of values, {} and {}; "
        "recode them so that the joined texts differ.",
        role, repr_list(names), repr_text(out.texts[k]), tuple_repr(it->second), tuple_repr(k)));
  }
  // The levels are distinct here, because the loop above has thrown on any repeated text.
  std::vector<Category> levels(out.texts.begin(), out.texts.end());
  out.labels = est::Labels::from_codes(std::move(g.ids), std::move(levels));
  return out;
}

/// One design component (strata or primary units) factorised: unset when
/// the design does not name it.
std::optional<est::Labels> process_component(const frame::DataFrame& data, const NameSpec& spec,
                                             std::string_view role,
                                             std::vector<std::pair<std::string, frame::Column>>& sources) {
  // A column named twice counts once, so a design naming the same column twice takes the
  // single-column path below and keeps that column's own levels instead of joined texts.
  const std::vector<std::string> names = dedup(spec_names(spec));
  if (names.empty()) return std::nullopt;
  std::vector<const frame::Column*> cols;
  for (const auto& n : names) {
    // Each column read is recorded, so that EstimationCache::matches can tell when one of them has
    // been replaced.
    sources.emplace_back(n, data.column(n).column());
    cols.push_back(&data.column(n).column());
  }
  // A single column keeps its typed levels, so integers stay integers; only several columns are
  // turned into joined texts.
  if (cols.size() == 1) return column_labels_impl(*cols[0]);
  return joined_key(cols, names, role).labels;
}

/// The rows of `labels` whose mask entry is set, with unused levels dropped.
est::Labels filter_labels(const est::Labels& labels, std::span<const std::uint8_t> mask) {
  // The mask must have one entry per row of the labels, as both are read by the same index.
  const auto codes = labels.codes();
  std::vector<std::uint32_t> kept;
  kept.reserve(codes.size());
  for (std::size_t i = 0; i < codes.size(); ++i)
    if (mask[i]) kept.push_back(codes[i]);
  return est::Labels::from_codes(std::move(kept), labels.levels());
}

// The kept values stay in row order, so they line up with the codes filter_labels keeps under the
// same mask.
std::vector<double> filter_reals(std::span<const double> v, std::span<const std::uint8_t> mask) {
  std::vector<double> out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i)
    if (mask[i]) out.push_back(v[i]);
  return out;
}

/// The key text of each stratum level: the texts of the level's values
/// joined as the sample's key column joins them.
std::vector<std::string> level_keys(const frame::DataFrame& data, const Design& design, const est::Labels& stratum) {
  const auto codes = stratum.codes();
  const std::size_t L = stratum.n_levels();
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  // For each level, the first row that holds it. With codes 0, 0, 1 this becomes {0, 2}, and the
  // scan stops as soon as every level has been met.
  std::vector<std::size_t> first(L, kNone);
  std::size_t found = 0;
  for (std::size_t i = 0; i < codes.size() && found < L; ++i) {
    if (first[codes[i]] == kNone) {
      first[codes[i]] = i;
      ++found;
    }
  }
  const std::vector<std::string> names = design.stratum().names();
  std::vector<std::string> texts(L);
  for (std::size_t j = 0; j < names.size(); ++j) {
    // Each level must occur in some row: a level without one would still carry kNone here, which
    // is not a row index.
    const frame::Column firsts = data.column(names[j]).column().take(first);
    const frame::Column txt = frame::cast(firsts, frame::DataType::String(), true, names[j]);
    for (std::size_t k = 0; k < L; ++k) {
      // The separator differs from the "_" of joined_key, so for several columns these keys are
      // not the stratum labels' own texts: values N and 1 give "N__by__1" here but "N_1" there.
      // The skipped strata and the per-stratum corrections are looked up by the keys made here.
      if (j > 0) texts[k] += "__by__";
      texts[k] += txt.is_null(k) ? std::string(kNullToken) : std::string(txt.strings().at(k));
    }
  }
  return texts;
}

}  // namespace

// ---------------------------------------------------------------------------
// Cache

bool EstimationCache::matches(const frame::DataFrame& data, const Design& current,
                              const VarianceSettings& current_settings) const {
  // The cheap comparisons come first; the columns are looked at only when the row count, design
  // and settings all agree.
  if (data.height() != n_rows || !(current == design) || !(current_settings == settings)) return false;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    // A column is found again by name, so moving it to another position does not make the index
    // stale, while renaming or removing it does.
    const auto idx = data.index_of(sources[i].first);
    if (!idx) return false;
    if (!(ColumnIdentity::of(data.column_at(*idx).column()) == identities[i])) return false;
  }
  return true;
}

std::shared_ptr<const EstimationCache> build_estimation_cache(const frame::DataFrame& data, const Design& design,
                                                             const VarianceSettings& settings) {
  // The cache is allocated before it is filled because the spans and pointers taken below refer to
  // its own members, which must not move afterwards.
  auto cache = std::make_shared<EstimationCache>();
  cache->n_rows = data.height();
  cache->design = design;
  // Stratum and psu each add the columns they read to sources, so a column serving both roles is
  // listed twice; matches() then merely compares it twice.
  cache->stratum = process_component(data, design.stratum(), "stratum", cache->sources);
  cache->psu = process_component(data, design.psu(), "psu", cache->sources);
  const std::vector<std::string> ssu = dedup(spec_names(design.ssu()));
  if (ssu.size() == 1) {
    const frame::Column& c = data.column(ssu[0]).column();
    cache->sources.emplace_back(ssu[0], c);
    cache->ssu = column_labels_impl(c);
  }
  if (design.wgt()) {
    const frame::Column& c = data.column(*design.wgt()).column();
    cache->sources.emplace_back(*design.wgt(), c);
    // The weights are a span, which lies over wgt_owned when the column's values had to be
    // converted; wgt_owned therefore has to live as long as wgt.
    cache->wgt = column_reals(c, cache->wgt_owned);
    check_weight_total(cache->wgt, *design.wgt());
  } else {
    // Without a weight column each row counts as 1, so the code that follows needs no unweighted
    // case.
    cache->wgt_owned.assign(data.height(), 1.0);
    cache->wgt = cache->wgt_owned;
  }
  // Over all of a sample's rows the correction follows the population-size
  // column and the strata as they are now, so a change of either builds it anew.
  const bool derive = settings.all_rows && design.pop_size().has_value();
  // When nothing is derived, the correction comes from the settings unchanged. This is also the
  // path for settings with all_rows false, whose correction was already worked out over the whole
  // sample.
  cache->sample_fpc = derive ? population_fpc(data, design) : settings.fpc;
  // Listed only when the correction was derived from it, because otherwise a change in this column
  // has no effect on the index.
  if (derive) cache->sources.emplace_back(*design.pop_size(), data.column(*design.pop_size()).column());
  // Runs after the last source has been added: matches() reads identities[i] for each sources[i],
  // so the two lists must have the same length and order.
  for (const auto& [name, col] : cache->sources) cache->identities.push_back(ColumnIdentity::of(col));
  cache->settings = settings;
  const est::Labels* S = cache->stratum ? &*cache->stratum : nullptr;
  const est::Labels* P = cache->psu ? &*cache->psu : nullptr;

  const auto* per_key = std::get_if<CategoryMap<Number>>(&cache->sample_fpc);
  // Per-stratum corrections matter only for a design without replacement; variance_factors ignores
  // the mapping otherwise.
  const bool per_stratum = !design.wr() && per_key && !per_key->empty();
  std::vector<std::string> keys;
  // Building the keys costs a cast to text, so it is done only when something is looked up by
  // them. When they stay empty, variance_factors returns before reading any key.
  if (S && (per_stratum || !settings.skipped.empty())) keys = level_keys(data, design, *S);
  if (S && !settings.skipped.empty()) {
    if (!settings.all_rows) {
      // The list was already settled over the full sample and is taken as it is. Counting units
      // again among fewer rows could wrongly turn a stratum into a single-unit one.
      cache->left_out = settings.skipped;
    } else {
      // A skipped stratum that holds several units again (strata combined
      // since) is not left out: its variance is estimable.
      const PsuCounts units = count_psus(data.height(), S, P);
      for (std::size_t k = 0; k < keys.size(); ++k) {
        // Both conditions must hold. If "A" and "B" were skipped and "B" now has two units, only
        // "A" is left out. The binary search relies on settings.skipped being sorted.
        if (units.per_stratum[k] == 1 && std::binary_search(settings.skipped.begin(), settings.skipped.end(), keys[k]))
          cache->left_out.push_back(keys[k]);
      }
      // The keys were added in level order, which need not be text order, and variance_factors
      // searches this list by bisection.
      std::sort(cache->left_out.begin(), cache->left_out.end());
    }
  }
  // The factors must be ready before index_design below, which takes them as input.
  cache->fpc = variance_factors(S, keys, cache->sample_fpc, design.wr(), cache->left_out);
  // Strata or units mixing texts and numbers are compared by their texts in
  // the engine, which then prepares its own design.
  const bool mixed = (S && est::detail::text_forms_if_mixed(*S)) || (P && est::detail::text_forms_if_mixed(*P));
  // In the mixed case index stays unset, so users of the cache have to allow for its absence.
  if (!mixed) cache->index = est::detail::index_design(data.height(), S, P, cache->fpc, cache->wgt);
  return cache;
}

est::Labels column_labels(const frame::Column& c) { return column_labels_impl(c); }

void check_weight_total(std::span<const double> w, const std::string& name) {
  // One sum tests the whole column, since an infinity or a NaN among the weights makes the total
  // non-finite. The slower search for the cause runs only then.
  double total = 0.0;
  for (const double v : w) total += v;
  if (std::isfinite(total)) return;
  bool missing = false;
  for (const double v : w) {
    // Infinity is looked for through the whole column, so {NaN, inf} is refused as infinite and
    // not passed over as merely missing.
    if (std::isinf(v)) refuse_infinite_weights(name);
    missing = missing || std::isnan(v);
  }
  // Missing weights are refused or dropped with the other missing values.
  if (missing) return;
  // Reached when each weight is finite but their sum is not, as with two weights of 1e308, whose
  // total exceeds the largest double.
  throw OverflowError("Numeric overflow: the total of the weight column " + repr_text(name) + " is not finite.");
}

// Settings for analysing some of a sample's rows: the correction and the left-out strata are those
// of the whole sample, and all_rows is false so that build_estimation_cache does not work them out
// again from the subset.
VarianceSettings settings_for_rows_of(const Sample& sample) {
  // With no population size and no skipped strata there is nothing to derive, so the index over
  // the full sample need not be built.
  if (!detail::internals(sample)._design().pop_size() && detail::internals(sample)._skipped_strata().empty())
    return VarianceSettings{.fpc = sample.fpc(), .skipped = {}, .all_rows = false};
  const std::shared_ptr<const EstimationCache> all = detail::internals(sample)._design_index();
  return VarianceSettings{.fpc = all->sample_fpc, .skipped = all->left_out, .all_rows = false};
}

// Turns the sample's correction into the engine's form: one factor for all rows, or one per
// stratum level. When a mapping or a left-out list is in force, keys must hold one text per level,
// in level order.
est::Fpc variance_factors(const est::Labels* stratum, const std::vector<std::string>& keys, const Fpc& fpc,
                          bool with_replacement, const std::vector<std::string>& left_out) {
  // A with-replacement design is not corrected; a mapping applies per stratum only.
  const auto* one = std::get_if<Number>(&fpc);
  // A mapping leaves this at 1.0, which then serves as the factor of strata the mapping does not
  // name.
  const double all = with_replacement || !one ? 1.0 : number_to_double(*one);
  if (!stratum) return est::Fpc(all);
  const CategoryMap<Number>* per_key = with_replacement || one ? nullptr : &std::get<CategoryMap<Number>>(fpc);
  // An empty mapping corrects nothing and is handled as if there were none.
  if (per_key && per_key->empty()) per_key = nullptr;
  // If no stratum differs from the others, a single factor is enough and the keys are not touched.
  if (!per_key && left_out.empty()) return est::Fpc(all);
  CategoryMap<double> factors;
  for (std::size_t k = 0; k < stratum->n_levels(); ++k) {
    double f = all;
    if (per_key) {
      if (const Number* given = per_key->find(Category(keys[k]))) f = number_to_double(*given);
    }
    // Being left out overrides a given correction: a factor of 0 removes the stratum's variance
    // contribution. With mapping {"A": 0.9} and "C" left out, strata A, B and C get 0.9, 1.0 and
    // 0.0.
    if (std::binary_search(left_out.begin(), left_out.end(), keys[k])) f = 0.0;
    // The lookups above use the key text, but the result is stored under the stratum's own level,
    // which is what the engine's labels hold.
    factors.set(stratum->levels()[k], f);
  }
  return est::Fpc(std::move(factors));
}

// Made by the first analysis that asks for them; a moved-from sample has no
// lock and its analyses compute afresh.
SampleCaches* caches_of(SampleState& state) {
  if (!state.caches_mutex) return nullptr;
  // This lock covers only the creation of the cache object. Its entries are guarded by the
  // separate mutex inside SampleCaches, which callers take themselves.
  const std::lock_guard<std::mutex> lock(*state.caches_mutex);
  if (!state.caches) state.caches = std::make_shared<SampleCaches>();
  return state.caches.get();
}

// ---------------------------------------------------------------------------
// Values

namespace {
// Integers and reals are read as numbers even for a categorical estimate, while a Boolean becomes
// labels there and a number elsewhere.
bool read_as_reals(const frame::DataType& dt, bool categorical) {
  return dt.is_integer() || dt.is_real() || (dt.id() == frame::TypeId::Boolean && !categorical);
}
}  // namespace

est::ValuesRef request_values(const Sample& sample, const PreparedRequest& p, const std::string& name,
                              bool categorical, AnalysisValues& out) {
  est::ValuesRef values;
  if (p.masked || !p.y || read_as_reals(p.y->dtype(), categorical)) {
    values = analysis_values(*p.y, categorical, out);
  } else {
    out.column = *p.y;
    // These codes cover all of the sample's rows, so this path is open only to a request without a
    // mask. The shared pointer in `out` keeps them alive while the returned reference is used.
    out.shared_labels = detail::internals(sample)._column_codes(name);
    values = est::ValuesRef(*out.shared_labels);
  }
  // A numeric estimate of a column of labels: every level must read as a
  // number, and a refusal names the column.
  if (!categorical && values.is_labels()) {
    const std::string what = "Column " + repr_text(name);
    // Called for its refusal alone; the number it returns is not needed here.
    for (const Category& level : values.labels().levels()) (void)est::detail::level_as_real(level, what);
  }
  return values;
}

est::ValuesRef analysis_values(const frame::Column& column, bool categorical, AnalysisValues& out) {
  // The caller's `out` holds the column, any converted values and the labels behind the returned
  // reference, so it must outlive that reference.
  out.column = column;
  const frame::DataType& dt = column.dtype();
  if (read_as_reals(dt, categorical)) {
    out.reals = column_reals(column, out.reals_owned);
    return est::ValuesRef(out.reals);
  }
  out.labels = column_labels_impl(column);
  return est::ValuesRef(*out.labels);
}

const est::Labels* PreparedRequest::stratum() const noexcept {
  if (stratum_owned) return &*stratum_owned;
  // The cached labels cover all rows and would not line up with filtered arrays, so a masked
  // request does not fall back on them. The same rule holds for psu and ssu below.
  return cache && cache->stratum && !masked ? &*cache->stratum : nullptr;
}
const est::Labels* PreparedRequest::psu() const noexcept {
  if (psu_owned) return &*psu_owned;
  return cache && cache->psu && !masked ? &*cache->psu : nullptr;
}
const est::Labels* PreparedRequest::ssu() const noexcept {
  if (ssu_owned) return &*ssu_owned;
  return cache && cache->ssu && !masked ? &*cache->ssu : nullptr;
}

// Takes the row counts after and before dropping, so that an empty sample and one emptied by
// missing values get different messages.
void refuse_no_rows(std::size_t n_kept, std::size_t n_rows, const std::vector<std::string>& variables) {
  if (n_kept > 0) return;
  // Every estimate over no rows is undefined; the engines need at least one.
  if (n_rows == 0) throw ValueError("No rows to analyse for " + repr_list(variables) + ": the sample has no rows.");
  throw ValueError("No rows left to analyse for " + repr_list(variables) +
                   " after dropping rows with missing values.");
}

}  // namespace detail

// ---------------------------------------------------------------------------
// The accessor's preparation

std::shared_ptr<const detail::EstimationCache> Sample::_design_index() const {
  // all_rows is true here, so the correction is derived from the population-size column if there
  // is one, and skipped strata are checked again against their present units.
  const detail::VarianceSettings settings{.fpc = state_->fpc, .skipped = state_->skipped_strata, .all_rows = true};
  detail::SampleCaches* const caches = detail::caches_of(*state_);
  if (!caches) return detail::build_estimation_cache(state_->data, state_->design, settings);
  // Held during the build as well, so simultaneous callers wait and share one index. The mutex is
  // not recursive: nothing called by the build may ask for this sample's caches.
  const std::lock_guard<std::mutex> lock(caches->mutex);
  if (caches->design && caches->design->matches(state_->data, state_->design, settings))
    return caches->design;
  // A stale index goes first; the new one is kept only once complete.
  caches->design.reset();
  caches->design = detail::build_estimation_cache(state_->data, state_->design, settings);
  return caches->design;
}

Fpc Sample::fpc() const {
  // A population size is read against the strata and units as they are now.
  if (!state_->design.pop_size()) return state_->fpc;
  // The index holds the correction derived from the current columns, so the first call after a
  // change pays for a rebuild and later ones reuse it.
  return _design_index()->sample_fpc;
}

std::shared_ptr<const engine::estimation::Labels> Sample::_column_codes(const std::string& name) const {
  const frame::Column& c = state_->data.column(name).column();
  detail::SampleCaches* const caches = detail::caches_of(*state_);
  if (!caches) return std::make_shared<const engine::estimation::Labels>(detail::column_labels(c));
  const detail::ColumnIdentity id = detail::ColumnIdentity::of(c);
  // The lock stays held while the labels are made, so two analyses asking for the same column do
  // the work once.
  const std::lock_guard<std::mutex> lock(caches->mutex);
  auto it = caches->codes.find(name);
  // The name alone is not enough, since a column can be replaced under the same name; on a
  // different identity the entry is recomputed and overwritten below.
  if (it != caches->codes.end() && it->second.identity == id) return it->second.labels;
  auto labels = std::make_shared<const engine::estimation::Labels>(detail::column_labels(c));
  caches->codes[name] = detail::SampleCaches::Codes{.column = c, .identity = id, .labels = labels};
  return labels;
}

namespace {
// Columns of other types cannot hold an infinity and pass at once. The test is the one for weight
// totals, so finite values whose sum overflows are refused too.
void refuse_infinite(const frame::Column& c, const std::string& name) {
  if (!c.dtype().is_real()) return;
  std::vector<double> owned;
  detail::check_weight_total(detail::column_reals(c, owned), name);
}

bool scan_non_finite(const frame::Column& c) {
  if (!c.dtype().is_real()) return false;
  std::vector<double> owned;
  const std::span<const double> v = detail::column_reals(c, owned);
  for (std::size_t i = 0; i < v.size(); ++i) {
    // Null entries are passed over, because the null checks of the preparation deal with them.
    if (!std::isfinite(v[i]) && !c.is_null(i)) return true;
  }
  return false;
}
}  // namespace

void Sample::_check_finite_weights(const std::string& name) const {
  const frame::Column& c = state_->data.column(name).column();
  detail::SampleCaches* const caches = detail::caches_of(*state_);
  if (!caches) return refuse_infinite(c, name);
  const detail::ColumnIdentity id = detail::ColumnIdentity::of(c);
  {
    const std::lock_guard<std::mutex> lock(caches->mutex);
    const auto it = caches->finite.find(name);
    // Only columns that passed are recorded, so finding an entry of the same identity is itself
    // the answer.
    if (it != caches->finite.end() && it->second.identity == id) return;
  }
  // The scan runs without the lock. Two threads may both do it, but they reach the same result. If
  // it throws, nothing is recorded and the next call refuses again.
  refuse_infinite(c, name);
  const std::lock_guard<std::mutex> lock(caches->mutex);
  caches->finite[name] = detail::SampleCaches::Codes{.column = c, .identity = id, .labels = nullptr};
}

bool Sample::_has_non_finite(const std::string& name) const {
  const frame::Column& c = state_->data.column(name).column();
  // Answered before the caches are touched: a column that is not real cannot hold a NaN or an
  // infinity.
  if (!c.dtype().is_real()) return false;
  detail::SampleCaches* const caches = detail::caches_of(*state_);
  if (!caches) return scan_non_finite(c);
  const detail::ColumnIdentity id = detail::ColumnIdentity::of(c);
  {
    const std::lock_guard<std::mutex> lock(caches->mutex);
    const auto it = caches->non_finite.find(name);
    if (it != caches->non_finite.end() && it->second.identity == id) return it->second.non_finite;
  }
  const bool found = scan_non_finite(c);
  const std::lock_guard<std::mutex> lock(caches->mutex);
  // Both outcomes are stored here, unlike in _check_finite_weights, because finding such values is
  // an ordinary answer and not an error.
  caches->non_finite[name] = detail::SampleCaches::Finiteness{.column = c, .identity = id, .non_finite = found};
  return found;
}

std::shared_ptr<const engine::estimation::detail::SortedValues> Sample::_sorted_values(const std::string& name) const {
  namespace est = engine::estimation;
  // Must come before any lock is taken below: _design_index locks the same non-recursive mutex,
  // and calling it while holding that mutex would deadlock.
  const std::shared_ptr<const detail::EstimationCache> design = _design_index();
  const frame::Column& c = state_->data.column(name).column();
  auto sort = [&] {
    std::vector<double> owned;
    const std::span<const double> y = detail::column_reals(c, owned);
    auto values = std::make_shared<est::detail::SortedValues>(est::detail::sort_values(y, design->wgt));
    // A view of a temporary would dangle: keep the values themselves.
    if (!owned.empty() && values->own_y.empty()) {
      // `owned` dies when this lambda returns. The values and weights are copied while the old
      // spans are still valid, and only then are the spans pointed at the copies.
      values->own_y.assign(values->ys.begin(), values->ys.end());
      values->own_w.assign(values->ws.begin(), values->ws.end());
      values->ys = values->own_y;
      values->ws = values->own_w;
    }
    return std::shared_ptr<const est::detail::SortedValues>(std::move(values));
  };
  detail::SampleCaches* const caches = detail::caches_of(*state_);
  if (!caches) return sort();
  const detail::ColumnIdentity id = detail::ColumnIdentity::of(c);
  {
    const std::lock_guard<std::mutex> lock(caches->mutex);
    const auto it = caches->sorted.find(name);
    // The values are sorted together with the design's weights, so an entry is good only for the
    // very index it was made with; a rebuilt index invalidates it even if the column is unchanged.
    if (it != caches->sorted.end() && it->second.identity == id && it->second.design == design)
      return it->second.values;
  }
  auto values = sort();
  const std::lock_guard<std::mutex> lock(caches->mutex);
  // The design pointer is stored with the values, which keeps the index and its weights alive as
  // long as the entry.
  caches->sorted[name] =
      detail::SampleCaches::Sorted{.column = c, .identity = id, .design = design, .values = values};
  return values;
}

const detail::EstimationCache& Estimation::_get_factorized_design() {
  // Kept in a member so that the returned reference stays valid after the sample replaces its own
  // index; it lasts until the next call here.
  _design_cache = detail::internals(*_sample)._design_index();
  return *_design_cache;
}

detail::PreparedRequest Estimation::_prepare_data_and_design(const std::optional<std::string>& y,
                                                             const std::optional<std::string>& x,
                                                             const ColumnsArg& by, bool drop_nulls,
                                                             bool with_rep_weights) {
  const frame::DataFrame& data = detail::internals(*_sample)._data();
  const Design& design = detail::internals(*_sample)._design();
  detail::PreparedRequest p;

  // Needed columns: the variables, the domains, every design column.
  std::vector<std::string> variables;
  // An empty name is treated like an absent one, here and where the columns are fetched below.
  if (y && !y->empty()) variables.push_back(*y);
  if (x && !x->empty()) variables.push_back(*x);
  p.by_cols = by.names();
  std::vector<std::string> needed = variables;
  needed.insert(needed.end(), p.by_cols.begin(), p.by_cols.end());
  const std::vector<std::string> design_cols = design.specified_fields();
  needed.insert(needed.end(), design_cols.begin(), design_cols.end());
  needed = detail::dedup(needed);
  std::vector<std::string> missing;
  for (const auto& n : needed)
    if (!data.has_column(n)) missing.push_back(n);
  // Checked before the columns are read, so that all absent names are reported together.
  if (!missing.empty()) throw KeyError("Missing columns in data: " + repr_list(missing));

  // Done over all rows, before any are dropped, so an infinite weight is refused even in a row
  // that a missing value would remove.
  if (design.wgt()) detail::internals(*_sample)._check_finite_weights(*design.wgt());
  if (with_rep_weights && design.rep_wgts())
    for (const auto& n : design.rep_wgts()->columns()) detail::internals(*_sample)._check_finite_weights(n);
  // The call on the left of the comma refreshes _design_cache, and its shared pointer is then
  // copied.
  const std::shared_ptr<const detail::EstimationCache> cache =
      (static_cast<void>(_get_factorized_design()), _design_cache);
  // The request shares ownership of the index because p.wgt and the label accessors may point into
  // it.
  p.cache = cache;

  // Missing values. Analysis values that are NaN or infinite are treated as
  // the tables treat them: dropped with the missing ones, or refused.
  std::vector<std::string> non_finite;
  for (const auto& n : detail::dedup(variables))
    if (detail::internals(*_sample)._has_non_finite(n)) non_finite.push_back(n);
  const std::size_t N = data.height();
  std::vector<std::uint8_t> mask;
  if (drop_nulls) {
    std::size_t total = 0;
    // The null counts are summed first, so that no mask is allocated when there is nothing to
    // drop.
    for (const auto& n : needed) total += data.column(n).null_count();
    if (total > 0) {
      mask.assign(N, 1);
      for (const auto& n : needed) {
        const frame::Column& c = data.column(n).column();
        if (!c.has_nulls()) continue;
        for (std::size_t i = 0; i < N; ++i)
          if (c.is_null(i)) mask[i] = 0;
      }
    }
    if (!non_finite.empty()) {
      const std::vector<std::uint8_t> finite =
          rows_without_missing(data, non_finite, {.treat_infinite_as_missing = true});
      // The mask may still be empty if no needed column has nulls; it must have its full length
      // before the next loop indexes it.
      if (mask.empty()) mask.assign(N, 1);
      for (std::size_t i = 0; i < N && !finite.empty(); ++i) mask[i] &= finite[i];
    }
    // An empty mask means that all rows are kept. Reducing a mask of ones to it lets the request
    // use the cached arrays instead of filtered copies.
    if (std::all_of(mask.begin(), mask.end(), [](std::uint8_t m) { return m != 0; })) mask.clear();
  } else {
    // Variables and domains are checked before the design columns, so their message comes first
    // when both have gaps.
    std::vector<std::string> checked = variables;
    checked.insert(checked.end(), p.by_cols.begin(), p.by_cols.end());
    checked = detail::dedup(checked);
    for (const auto& n : checked) {
      if (data.column(n).null_count() > 0)
        throw ValueError("Missing values found in " + repr_list(checked) + ". Use drop_nulls=True to ignore.");
    }
    assert_no_missing(data, non_finite);
    // Design columns the estimate uses: a missing stratum, unit or weight has
    // no meaningful value to give the engine.
    std::vector<std::string> used = design.stratum().names();
    const auto psu = design.psu().names();
    used.insert(used.end(), psu.begin(), psu.end());
    if (design.wgt()) used.push_back(*design.wgt());
    // Gaps in replicate weights matter only when the estimate asks for those weights.
    if (with_rep_weights && design.rep_wgts()) {
      const auto rep = design.rep_wgts()->columns();
      used.insert(used.end(), rep.begin(), rep.end());
    }
    std::vector<std::string> with_nulls;
    for (const auto& n : detail::dedup(used))
      if (data.column(n).null_count() > 0) with_nulls.push_back(n);
    if (!with_nulls.empty())
      throw ValueError("Missing values found in design columns " + repr_list(with_nulls) +
                       ". Use drop_nulls=True to ignore.");
  }
  p.masked = !mask.empty();
  p.n = p.masked ? static_cast<std::size_t>(std::count(mask.begin(), mask.end(), std::uint8_t{1})) : N;
  // Stops here before any labels or arrays are built for zero rows.
  detail::refuse_no_rows(p.n, N, variables);
  auto masked_column = [&](const std::string& name) {
    const frame::Column& c = data.column(name).column();
    return p.masked ? c.filter(mask) : c;
  };

  if (y && !y->empty()) p.y = masked_column(*y);
  if (x && !x->empty()) p.x = masked_column(*x);

  // Domain key.
  if (!p.by_cols.empty()) {
    std::vector<frame::Column> cols;
    for (const auto& n : p.by_cols) cols.push_back(masked_column(n));
    if (p.by_cols.size() == 1) {
      // The sample's cached codes cover all rows, so they serve only an unmasked request;
      // otherwise the filtered column is labelled afresh.
      if (p.masked) {
        p.by = detail::column_labels_impl(cols[0]);
      } else {
        p.by_cached = detail::internals(*_sample)._column_codes(p.by_cols[0]);
      }
      for (const Category& level : p.by_labels()->levels()) p.domain_map.set(level, std::vector<Category>{level});
    } else {
      // The pointers are collected in a loop of their own, once cols is complete, since growing
      // the vector would move the columns they point to.
      std::vector<const frame::Column*> ptrs;
      for (const auto& c : cols) ptrs.push_back(&c);
      detail::JoinedKey key = detail::joined_key(ptrs, p.by_cols, "by");
      // Each joined text leads back to its separate values: region N with sex 1 is stored as "N_1"
      // with the tuple {N, 1}.
      for (std::size_t k = 0; k < key.texts.size(); ++k) p.domain_map.set(Category(key.texts[k]), key.tuples[k]);
      p.by = std::move(key.labels);
    }
  }

  // Design arrays of the analysed rows.
  if (p.masked) {
    // The cached codes are filtered rather than the columns factorised again. Strata, units and
    // weights go through the same mask, so entry i of each belongs to the same analysed row.
    if (cache->stratum) p.stratum_owned = detail::filter_labels(*cache->stratum, mask);
    if (cache->psu) p.psu_owned = detail::filter_labels(*cache->psu, mask);
    if (cache->ssu) p.ssu_owned = detail::filter_labels(*cache->ssu, mask);
    p.wgt_owned = detail::filter_reals(cache->wgt, mask);
    p.wgt = p.wgt_owned;
  } else {
    // A view of the cache's weights without a copy, valid because p.cache keeps the index alive.
    p.wgt = cache->wgt;
  }

  // Replicate weights: exactly the design's replicate columns, in order.
  if (with_rep_weights && design.rep_wgts()) {
    std::vector<std::span<const double>> views;
    std::vector<std::vector<double>> owned;
    const auto names = design.rep_wgts()->columns();
    // The matrix is either all views or all copies, so one column that is masked, not Float64 or
    // holding nulls sends every replicate column down the copying path.
    bool all_in_place = true;
    for (const auto& n : names) {
      const frame::Column& c = data.column(n).column();
      if (p.masked || c.dtype().id() != frame::TypeId::Float64 || c.has_nulls()) all_in_place = false;
    }
    if (all_in_place) {
      for (const auto& n : names) {
        // The request keeps the columns themselves beside the spans read from them.
        p.rep_columns.push_back(data.column(n).column());
        views.push_back(p.rep_columns.back().values<double>());
      }
      p.rep_weights = detail::est::RepWeightsMatrix::view(std::move(views), p.n);
    } else {
      for (const auto& n : names) {
        std::vector<double> v = data.column(n).column().to_doubles();
        // Filtered with the same mask as the main weights, so that each replicate has p.n entries
        // in the same row order.
        owned.push_back(p.masked ? detail::filter_reals(v, mask) : std::move(v));
      }
      p.rep_weights = detail::est::RepWeightsMatrix::own(std::move(owned), p.n);
    }
  }
  return p;
}

}  // namespace oru
