// Strata with a single primary unit: detection on the sample's key columns,
// its views, and the three repairs (certainty units, skipping, combining).
#include "oru/core/design_changes.hpp"
#include "oru/core/singleton.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/sample_internals.hpp"
#include "detail/json_values.hpp"
#include "core/sample_groups.hpp"
#include "frame/detail/keys.hpp"
#include "oru/core/constants.hpp"
#include "oru/core/sample.hpp"
#include "oru/exceptions.hpp"

namespace oru {

// Defined beside the accessor, not with the sample, so that the sample's
// sources do not depend on the analysis fronts.
Singleton Sample::singleton() { return Singleton(*this); }

namespace {

namespace fd = frame::detail;

// Marks a group for which no row has been seen. It is the largest std::size_t, so it cannot be
// mistaken for a real row position.
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

using detail::value_json;

/// The row-index column of the design (the reserved name when it names none).
std::string row_index_of(const Design& d) {
  // An empty stored name counts as no name. The result is used for column lookups without a
  // has_column() check, so the data must hold that column.
  if (d.row_index() && !d.row_index()->empty()) return *d.row_index();
  return std::string(ORU_ROW_INDEX);
}

// Converts the records to the form SingletonError::from_singletons() takes, keeping their order.
std::vector<SingletonInfoLike> info_likes(const std::vector<SingletonInfo>& singles) {
  std::vector<SingletonInfoLike> out;
  out.reserve(singles.size());
  for (const SingletonInfo& s : singles) out.push_back(s.to_info_like());
  return out;
}

/// Rows whose stratum key is one of `keys`, marked 1.
std::vector<std::uint8_t> rows_in(const frame::Column& stratum_key, const std::vector<SingletonInfo>& singles) {
  // The key text is looked up once per stratum and the answer is then copied to the rows by group
  // id. With A as group 0, B as group 1, rows A, B, A and singles {B}, hit is [0, 1] and the
  // result is 0, 1, 0.
  const detail::RowGroups g(stratum_key);
  std::unordered_set<std::string> wanted;
  // The keys match g.key() as text, so the singles must come from a detection on the same stratum
  // column.
  for (const SingletonInfo& s : singles) wanted.insert(s.stratum_key);
  std::vector<std::uint8_t> hit(g.count(), 0);
  for (std::size_t k = 0; k < g.count(); ++k) hit[k] = wanted.count(g.key(k)) ? 1 : 0;
  std::vector<std::uint8_t> out(stratum_key.size());
  const auto ids = g.ids();
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = hit[ids[i]];
  return out;
}

/// A name for a new column that the table does not hold yet, unless it is `reusable`.
std::string fresh_name(const frame::DataFrame& df, const std::string& base,
                       const std::optional<std::string>& reusable) {
  if (!df.has_column(base) || (reusable && *reusable == base)) return base;
  // Numbering starts at 2: when "x" is taken, "x_2" is tried, then "x_3". The loop ends because a
  // table has finitely many columns.
  for (int i = 2;; ++i) {
    std::string name = base + "_" + std::to_string(i);
    if (!df.has_column(name) || (reusable && *reusable == name)) return name;
  }
}

/// A column with its values replaced as `mapping` says (old value: new value),
/// in its own type when the new values fit it.
frame::Column remap_column(const frame::Column& c, const ValueDict& mapping) {
  // Each distinct value is looked up once, at the row where its code is first found, and the rows
  // then pick up the result through their codes.
  const fd::Codes codes = fd::factorize(c);
  std::vector<Value> per_code(codes.cardinality());
  bool changed = false;
  for (std::size_t k = 0; k < per_code.size(); ++k) {
    const std::size_t row = codes.first[k];
    Value v = c.value(row);
    // The lookup uses the old value and is done once, so mappings do not chain: with {a: b, b: c}
    // an "a" becomes "b", not "c", while an old "b" becomes "c".
    if (const Value* to = mapping.find(v)) {
      v = *to;
      changed = true;
    }
    per_code[k] = std::move(v);
  }
  // When no key of the mapping occurs in the column, the column is returned as it was. Mapping
  // keys that match no value have no effect and raise no error.
  if (!changed) return c;
  std::vector<Value> values(c.size());
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = per_code[codes.codes[i]];
  // The old type is tried first, so that mapping 3 to 2 in an integer column does not change its
  // type. A failure here is not an error for the caller; the second from_values() call chooses the
  // type from the values.
  try {
    return frame::Column::from_values(values, c.dtype());
  } catch (const std::exception&) {
    // New values of another kind (a text for a number): the column takes their type.
  }
  return frame::Column::from_values(values);
}

}  // namespace

// ---------------------------------------------------------------------------
// Records

nlohmann::ordered_json SingletonInfo::to_dict() const {
  // JSON object keys must be text, hence k.str(). The ordered_json type keeps the order of
  // insertion, so the fields appear in the order they are assigned here.
  nlohmann::ordered_json values = nlohmann::ordered_json::object();
  for (const auto& [k, v] : stratum_values) values[k.str()] = value_json(v);
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["stratum_key"] = stratum_key;
  out["stratum_values"] = std::move(values);
  out["psu_key"] = psu_key;
  out["n_observations"] = n_observations;
  return out;
}

SingletonInfoLike SingletonInfo::to_info_like() const {
  return SingletonInfoLike{.stratum_key = stratum_key,
                           .stratum_values = stratum_values,
                           .psu_key = psu_key,
                           .n_observations = n_observations};
}

// Used when a repair changes nothing. It keeps the address of the caller's sample instead of a
// copy, so that sample must outlive this object, and no summary is filled in.
RepairedSample::RepairedSample(Sample& same) noexcept : same_(&same) {}
// Used when a repair produced a new sample. This object owns it on the heap, so the sample keeps
// its address when the RepairedSample itself is moved.
RepairedSample::RepairedSample(Sample fresh, SingletonResult summary)
    : fresh_(std::make_unique<Sample>(std::move(fresh))), summary_(std::move(summary)) {}
RepairedSample::RepairedSample(RepairedSample&&) noexcept = default;
RepairedSample& RepairedSample::operator=(RepairedSample&&) noexcept = default;
// Defaulted in this source, where Sample is a complete type, because destroying the unique_ptr to
// it needs the full definition.
RepairedSample::~RepairedSample() = default;

// ---------------------------------------------------------------------------
// Column lists and key columns

std::vector<std::string> Singleton::_to_cols(const Value& spec) {
  // Null, an empty text and a value that is neither text nor sequence all give an empty list, so
  // callers need just one test for "no columns".
  std::vector<std::string> out;
  if (spec.is_null()) return out;
  if (spec.is_text()) {
    if (!spec.as_text().empty()) out.push_back(spec.as_text());
    return out;
  }
  if (spec.is_sequence()) {
    // Items that are not text, or are empty, are dropped without an error; the rest keep their
    // order.
    for (const Value& item : spec.items())
      if (item.is_text() && !item.as_text().empty()) out.push_back(item.as_text());
  }
  return out;
}

// Same result as the Value overload: empty names are dropped and the order is kept.
std::vector<std::string> Singleton::_to_cols(const NameSpec& spec) {
  std::vector<std::string> out;
  for (std::string& n : spec.names())
    if (!n.empty()) out.push_back(std::move(n));
  return out;
}

// The stratum is unset when the design has none, while the second name is always filled in.
// Without a PSU column the row index stands in for it, so that each row counts as its own unit and
// a stratum is then a singleton when it has a single row.
std::pair<std::optional<std::string>, std::string> Singleton::_internal_cols() const {
  const InternalDesign& internal = detail::internals(_sample)._internal_design();
  std::optional<std::string> stratum = internal.stratum;
  if (stratum && stratum->empty()) stratum.reset();
  if (internal.psu && !internal.psu->empty()) return {stratum, *internal.psu};
  return {stratum, row_index_of(detail::internals(_sample)._design())};
}

// Units are counted as pairs of stratum and PSU, because the same PSU key may occur in several
// strata. Rows (A,1), (A,1), (B,1), (B,2) give 2 strata and 3 PSUs. summarise() uses it for the
// repaired table as well.
std::pair<std::int64_t, std::int64_t> Singleton::_counts_before(const frame::DataFrame& df,
                                                                const std::string& stratum_col,
                                                                const std::string& psu_col) {
  const auto strata = static_cast<std::int64_t>(df.n_unique(std::vector<std::string>{stratum_col}));
  const auto psus = static_cast<std::int64_t>(df.n_unique(std::vector<std::string>{stratum_col, psu_col}));
  return {strata, psus};
}

// ---------------------------------------------------------------------------
// Detection

std::vector<SingletonInfo> Singleton::_detect_on_df(const frame::DataFrame& df, const Design& design) const {
  // The key column names and the skipped strata come from the sample, but the rows come from `df`.
  // A changed table, as _apply_combine() passes, must therefore carry its rebuilt keys under the
  // sample's names.
  const auto [stratum_col, psu_col] = _internal_cols();
  // Without a stratum key there are no singletons. The repairs rely on this: a non-empty result
  // means the stratum name is set, and they dereference it unchecked.
  if (!stratum_col || !df.has_column(*stratum_col)) return {};
  const frame::Column& psu = df.column(psu_col).column();
  const detail::RowGroups g(df.column(*stratum_col).column());
  const std::vector<std::uint32_t> n_psu = g.distinct_per_group(psu);

  // One pass: rows per stratum and each stratum's first row.
  const auto ids = g.ids();
  std::vector<std::int64_t> n_obs(g.count(), 0);
  std::vector<std::size_t> first(g.count(), kNone);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::uint32_t k = ids[i];
    // The count is tested before it is raised, so `first` is written at the first row of the group
    // and not again.
    if (n_obs[k]++ == 0) first[k] = i;
  }
  // A stratum the skip repair left out of the variance needs no repair.
  const std::vector<std::string>& skipped = detail::internals(_sample)._skipped_strata();
  std::vector<std::size_t> found;
  for (std::size_t k = 0; k < g.count(); ++k) {
    // Skipping groups without rows also keeps kNone out of the sort and the value lookups below.
    if (n_psu[k] != 1 || n_obs[k] == 0) continue;
    // The binary search needs a sorted list, which is why _apply_skip() sorts the keys before they
    // are stored.
    if (!skipped.empty() && std::binary_search(skipped.begin(), skipped.end(), g.key(k))) continue;
    found.push_back(k);
  }
  if (found.empty()) return {};
  // Strata are reported in the order they first appear in the data, not by group id. Two groups
  // cannot share a first row, so there are no ties.
  std::sort(found.begin(), found.end(), [&](std::size_t a, std::size_t b) { return first[a] < first[b]; });

  // The readable values come from the design's own stratum columns, not from the combined key. One
  // row is enough to read them, since the rows of a stratum share these values.
  const std::vector<std::string> vars = _to_cols(design.stratum());
  std::vector<const frame::Column*> var_cols;
  var_cols.reserve(vars.size());
  // These pointers refer to columns of `df`, which stays unchanged for the whole call.
  for (const std::string& v : vars) var_cols.push_back(&df.column(v).column());

  std::vector<SingletonInfo> out;
  out.reserve(found.size());
  for (const std::size_t k : found) {
    const std::size_t row = first[k];
    SingletonInfo info;
    info.stratum_key = g.key(k);
    for (std::size_t j = 0; j < vars.size(); ++j) info.stratum_values.set(Value(vars[j]), var_cols[j]->value(row));
    // A singleton stratum has one distinct PSU, so its first row gives the key for all its rows.
    info.psu_key = psu.value(row).str();
    info.n_observations = n_obs[k];
    out.push_back(std::move(info));
  }
  return out;
}

// Nothing is cached: each call scans the sample's current data again.
std::vector<SingletonInfo> Singleton::detected() const {
  return _detect_on_df(detail::internals(_sample)._data(), detail::internals(_sample)._design());
}

frame::DataFrame Singleton::show() const {
  const std::vector<SingletonInfo> found = detected();
  if (found.empty()) {
    // With no singletons the table still has its three fixed columns with their types, so callers
    // can select them without a special case. The stratum columns are absent here, as there are no
    // values to fill them.
    return frame::DataFrame({frame::Series("singleton_key", frame::Column::from_strings({})),
                             frame::Series("n_obs", frame::Column::from_int64({})),
                             frame::Series("psu", frame::Column::from_strings({}))});
  }
  std::vector<ValueDict> rows;
  rows.reserve(found.size());
  for (const SingletonInfo& s : found) {
    ValueDict row{{"singleton_key", s.stratum_key}, {"n_obs", s.n_observations}, {"psu", s.psu_key}};
    for (const auto& [k, v] : s.stratum_values) row.set(k, v);
    rows.push_back(std::move(row));
  }
  return frame::DataFrame::from_rows(rows);
}

std::vector<std::string> Singleton::keys() const {
  std::vector<std::string> out;
  // detected() returns a fresh list, so the keys can be moved out of it.
  for (SingletonInfo& s : detected()) out.push_back(std::move(s.stratum_key));
  return out;
}

// Returns quietly when there are no singletons; otherwise a single error carries all of them.
void Singleton::raise_error() const {
  const std::vector<SingletonInfo> found = detected();
  if (!found.empty()) throw SingletonError::from_singletons(info_likes(found));
}

// ---------------------------------------------------------------------------
// Repairs

SingletonResult Singleton::summarise(SingletonMethod method, const std::vector<SingletonInfo>& singles,
                                     std::vector<std::string> applied, const frame::DataFrame& after) const {
  // Call this with a non-empty `singles`: the stratum name is dereferenced below, and detection
  // finds singletons only when that name is set.
  const auto [stratum_col, psu_col] = _internal_cols();
  SingletonResult r;
  r.method = method;
  r.detected = singles;
  r.applied = std::move(applied);
  r.n_singletons_detected = static_cast<std::int64_t>(singles.size());
  // Both tables carry the key columns under the sample's names.
  const auto [sb, pb] = _counts_before(detail::internals(_sample)._data(), *stratum_col, psu_col);
  r.n_strata_before = sb;
  r.n_psus_before = pb;
  // After a skip the figures equal those before it, since that repair leaves the rows and keys as
  // they are.
  const auto [sa, pa] = _counts_before(after, *stratum_col, psu_col);
  r.n_strata_after = sa;
  r.n_psus_after = pa;
  return r;
}

// Splits each singleton stratum into one unit per row and returns the new table with a design that
// points at the new PSU column. It needs non-empty `singles`, and the sample itself is not
// changed.
std::pair<frame::DataFrame, Design> Singleton::_apply_certainty(const std::vector<SingletonInfo>& singles) const {
  const frame::DataFrame& df = detail::internals(_sample)._data();
  const Design& design = detail::internals(_sample)._design();
  const auto [stratum_col, psu_col] = _internal_cols();
  const std::vector<std::uint8_t> single = rows_in(df.column(*stratum_col).column(), singles);
  const frame::Column& psu = df.column(psu_col).column();
  const frame::Column& row_index = df.column(row_index_of(design)).column();

  // Codes into a dictionary: every PSU key once, then one certainty key per
  // row of a singleton stratum. Only those rows build a text.
  const fd::Codes pc = fd::factorize(psu);
  auto dict = std::make_shared<std::vector<std::string>>();
  dict->reserve(pc.cardinality());
  std::unordered_map<std::string, std::uint32_t> code_of;
  // Returns the code of a text, adding the text to the dictionary when it is new. A code is the
  // text's position in `dict`, so the map and the vector must grow together.
  auto intern = [&](std::string text) -> std::uint32_t {
    const auto [it, added] = code_of.emplace(text, static_cast<std::uint32_t>(dict->size()));
    if (added) dict->push_back(std::move(text));
    return it->second;
  };
  std::vector<std::uint32_t> key_code(pc.cardinality());
  // Codes are given by text, so two PSU values that print alike share one code.
  for (std::size_t k = 0; k < key_code.size(); ++k) key_code[k] = intern(psu.value(pc.first[k]).str());
  std::vector<std::uint32_t> codes(df.height());
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const std::uint32_t own = key_code[pc.codes[i]];
    // In a singleton stratum, PSU "7" at row index 12 becomes "7_12"; in other strata the row
    // keeps the code of "7". The joined text is a new string, so intern() may grow the dictionary
    // without harming it.
    codes[i] = single[i] ? intern((*dict)[own] + "_" + row_index.value(i).str()) : own;
  }
  frame::Column ids = frame::Column::from_codes(frame::DataType::Categorical(), std::move(codes), std::move(dict));

  // The identifiers go to a real column that the new design names as its PSU.
  const std::vector<std::string> psu_cols = _to_cols(design.psu());
  // PSU columns "region" and "school" give "region_school_certainty"; a design without PSU columns
  // gives "_certainty".
  std::string base;
  for (const std::string& c : psu_cols) base += (base.empty() ? "" : "_") + c;
  base += "_certainty";
  const std::optional<std::string> current =
      design.psu().is_name() ? std::optional<std::string>(design.psu().name()) : std::nullopt;
  const std::string name = fresh_name(df, base, current);
  frame::DataFrame out = df.with_column(frame::Series(name, std::move(ids)));
  // Only the PSU is passed to update(); certainty() then hands table and design together to
  // clone(), as the design names a column that the old table lacks.
  return {std::move(out), design.update({.psu = NameSpec(name)})};
}

// Joins the strata skipped earlier with the new ones, so a second skip does not lose the first:
// [B] and new singles C, A give [A, B, C].
std::vector<std::string> Singleton::_apply_skip(const std::vector<SingletonInfo>& singles) const {
  std::vector<std::string> keys = detail::internals(_sample)._skipped_strata();
  for (const SingletonInfo& s : singles) keys.push_back(s.stratum_key);
  // unique() removes only neighbouring duplicates, so the sort must come first. The binary search
  // in _detect_on_df() depends on the same order.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

std::vector<std::pair<std::string, ValueDict>> Singleton::_require_per_column_mapping(const CombineMapping& mapping) {
  if (mapping.empty()) throw ValueError("mapping cannot be empty");
  std::vector<std::pair<std::string, ValueDict>> out;
  out.reserve(mapping.size());
  for (const auto& [col, inner] : mapping) {
    // Catches a flat {old: new} mapping: in {"A": "B"} the value "B" is a text, not a dict, and
    // the error names the expected shape.
    if (!inner.is_dict()) {
      throw TypeError("combine() expects {column: {old: new}}. Value for " + repr_text(col.str()) + " was " +
                      std::string(inner.type_name()) + ", expected dict.");
    }
    out.emplace_back(col.str(), inner.as_dict());
  }
  return out;
}

// Checks run from shape to design to data, so a column outside the design is reported as such even
// when the data lacks it too.
std::vector<std::pair<std::string, ValueDict>> Singleton::_check_combine_mapping(const CombineMapping& mapping) const {
  const Design& design = detail::internals(_sample)._design();
  std::vector<std::pair<std::string, ValueDict>> per_col = _require_per_column_mapping(mapping);
  std::vector<std::string> allowed = _to_cols(design.stratum());
  const std::vector<std::string> psus = _to_cols(design.psu());
  allowed.insert(allowed.end(), psus.begin(), psus.end());
  // Sorted for the binary search below. A column may serve as both stratum and PSU, so duplicates
  // are removed to list it once in the error text.
  std::sort(allowed.begin(), allowed.end());
  allowed.erase(std::unique(allowed.begin(), allowed.end()), allowed.end());

  // All offending columns are collected first, so one error names them together.
  std::vector<std::string> outside;
  for (const auto& [col, m] : per_col)
    if (!std::binary_search(allowed.begin(), allowed.end(), col)) outside.push_back(col);
  if (!outside.empty()) {
    throw ValueError("Combine mapping refers to columns not in design.stratum/psu: " + repr_list(outside) +
                     ". Allowed: " + repr_list(allowed));
  }
  const frame::DataFrame& df = detail::internals(_sample)._data();
  for (const auto& [col, m] : per_col)
    if (!df.has_column(col)) throw ValueError("Column " + repr_text(col) + " not found in data.");
  return per_col;
}

std::pair<frame::DataFrame, Design> Singleton::_apply_combine(const CombineMapping& mapping,
                                                              const std::vector<SingletonInfo>& /*singles*/) const {
  const Design& design = detail::internals(_sample)._design();
  const std::vector<std::pair<std::string, ValueDict>> per_col = _check_combine_mapping(mapping);
  const std::vector<std::string> strata = _to_cols(design.stratum());
  const std::vector<std::string> psus = _to_cols(design.psu());

  frame::DataFrame df = detail::internals(_sample)._data();
  std::vector<frame::Series> replaced;
  // The new columns are all computed from the unchanged table before the first one is put in.
  for (const auto& [col, m] : per_col) replaced.emplace_back(col, remap_column(df.column(col).column(), m));
  for (frame::Series& s : replaced) df = df.with_column(std::move(s));

  // True when the mapping names at least one column of the group; only then must the key built
  // from that group be made again.
  auto touches = [&](const std::vector<std::string>& group) {
    return std::any_of(per_col.begin(), per_col.end(),
                       [&](const auto& e) { return std::find(group.begin(), group.end(), e.first) != group.end(); });
  };
  const InternalDesign& internal = detail::internals(_sample)._internal_design();
  // The sample's own suffix is passed on so that the rebuilt keys get the names _internal_cols()
  // looks up.
  const ConcatOptions keys{.sep = "__by__",
                           .null_token = "__Null__",
                           .categorical = true,
                           .drop_original = false,
                           .rename_suffix = internal.suffix};
  // Detection groups on the combined key, not on the source columns. Without this step it would
  // still see the old strata after the merge.
  if (!strata.empty() && touches(strata)) df = detail::_concatenate_cols(df, {{"stratum", strata}}, keys);
  if (!psus.empty() && touches(psus)) df = detail::_concatenate_cols(df, {{"psu", psus}}, keys);

  // The merge must leave no singleton. Joining S3 to S2, which has two other PSUs, gives three
  // units and passes; joining two singletons that both use PSU key "1" still gives one distinct
  // unit and throws. The sample is untouched in that case, since the work is done on a separate
  // table.
  const std::vector<SingletonInfo> left = _detect_on_df(df, design);
  if (!left.empty()) throw SingletonError::from_singletons(info_likes(left), "singleton.combine");
  return {std::move(df), design};
}

RepairedSample Singleton::certainty() const {
  const std::vector<SingletonInfo> singles = detected();
  if (singles.empty()) return RepairedSample(_sample);
  const auto [stratum_col, psu_col] = _internal_cols();
  const frame::DataFrame& df = detail::internals(_sample)._data();

  // Nothing to do when every row of the singleton strata already is a unit of its own.
  const std::vector<std::uint8_t> single = rows_in(df.column(*stratum_col).column(), singles);
  const frame::Column keys = df.column(psu_col).column().filter(single);
  const fd::Codes distinct = fd::factorize(keys);
  // One key per row means there is nothing left to split. Two one-row strata with PSUs p1 and p2
  // give 2 keys for 2 rows and return the same sample; if the second stratum has 3 rows, it is 2
  // keys for 4 rows and the repair goes on.
  if (distinct.cardinality() == keys.size()) return RepairedSample(_sample);

  auto [table, design] = _apply_certainty(singles);
  Sample fresh = _sample.clone({.data = std::move(table), .design = std::move(design)});
  std::vector<std::string> applied;
  for (const SingletonInfo& s : singles) applied.push_back(s.stratum_key);
  // The summary reads the table of the new sample, so it must be made before `fresh` is moved into
  // the result.
  SingletonResult summary =
      summarise(SingletonMethod::CERTAINTY, singles, std::move(applied), detail::internals(fresh)._data());
  return RepairedSample(std::move(fresh), std::move(summary));
}

RepairedSample Singleton::skip() const {
  const std::vector<SingletonInfo> singles = detected();
  if (singles.empty()) return RepairedSample(_sample);
  // Same data, same design: the clone keeps every row, the labels and the
  // correction; the singleton strata are recorded apart from the correction,
  // so every variance leaves them out whether the design corrects or not.
  Sample fresh = _sample.clone();
  // Detection on the new sample reads this list, so the strata skipped here are no longer reported
  // there.
  detail::internals(fresh)._set_skipped_strata(_apply_skip(singles));
  std::vector<std::string> applied;
  for (const SingletonInfo& s : singles) applied.push_back(s.stratum_key);
  SingletonResult summary =
      summarise(SingletonMethod::SKIP, singles, std::move(applied), detail::internals(fresh)._data());
  return RepairedSample(std::move(fresh), std::move(summary));
}

RepairedSample Singleton::combine(const CombineMapping& mapping) const {
  // The mapping is checked even when there is nothing to repair, so that a
  // mapping naming no stratum or unit column is never silently accepted.
  (void)_check_combine_mapping(mapping);
  // Detection comes before the merge because the summary needs the singletons as they were in the
  // original sample.
  const std::vector<SingletonInfo> singles = detected();
  if (singles.empty()) return RepairedSample(_sample);
  auto [table, design] = _apply_combine(mapping, singles);
  Sample fresh = _sample.clone({.data = std::move(table), .design = std::move(design)});
  // Here `applied` holds the names of the mapped columns, whereas certainty() and skip() put
  // stratum keys in it. It is sorted so that the order of the mapping does not show in the result.
  std::vector<std::string> applied;
  for (const auto& [col, m] : mapping) applied.push_back(col.str());
  std::sort(applied.begin(), applied.end());
  SingletonResult summary =
      summarise(SingletonMethod::COMBINE, singles, std::move(applied), detail::internals(fresh)._data());
  return RepairedSample(std::move(fresh), std::move(summary));
}

}  // namespace oru
