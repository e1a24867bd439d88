// Internal key columns: one Categorical column per design group that joins
// the texts of the group's columns, the column-list helpers that go with
// them, the per-row design arrays, and singleton detection.
//
// A key column is built from the distinct value tuples of its group: the
// rows are factorised once, the text of each distinct tuple is made once, and
// the row codes become the Categorical codes. No text is built per row.
#include <algorithm>
#include <array>
#include <tuple>
#include <numeric>
#include <unordered_map>

#include "core/sample_groups.hpp"
#include "frame/detail/column_views.hpp"
#include "core/sample_internals.hpp"
#include "oru/core/sample.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/aggregate.hpp"
#include "oru/frame/cast.hpp"
#include "oru/frame/errors.hpp"

namespace oru {

namespace {

/// The key column of one group over `data` (whose columns were checked).
frame::Column build_key(const frame::DataFrame& data, const std::string& group, const std::vector<std::string>& cols,
                        const ConcatOptions& o) {
  std::vector<const frame::Column*> keycols;
  keycols.reserve(cols.size());
  // The loop stores pointers into `data`, so `data` must outlive them; they are used again below
  // for the text of each tuple and for the error message.
  for (const auto& c : cols) keycols.push_back(&data.column(c).column());
  // `g.ids` holds one group number per row and `g.first_row` one representative row per group.
  // Rows (a,1), (b,2), (a,1) give ids 0, 1, 0 and first rows 0, 1, so only two texts are made for
  // the three rows.
  frame::Groups g = frame::group_rows(keycols);
  const std::size_t ng = g.count();

  // One text per distinct tuple, from the tuple's first row.
  std::vector<std::string> dict(ng);
  for (std::size_t j = 0; j < cols.size(); ++j) {
    // Taking only the first rows keeps the cast to text proportional to the number of distinct
    // tuples, not to the number of rows. Entry k of `firsts` belongs to group k, which is why
    // `dict` can be indexed by the same k.
    const frame::Column firsts = keycols[j]->take(g.first_row);
    const frame::Column txt = frame::cast(firsts, frame::DataType::String(), true, cols[j]);
    const frame::StringData& sd = txt.strings();
    for (std::size_t k = 0; k < ng; ++k) {
      // The separator goes in front of every column but the first, so a group over a single column
      // gets the plain text of its value as key.
      if (j > 0) dict[k] += o.sep;
      // A null adds the token instead of making the whole key null, so rows with a missing value
      // still form a group of their own.
      if (txt.is_null(k)) {
        dict[k] += o.null_token;
      } else {
        dict[k] += sd.at(k);
      }
    }
  }

  // Two distinct tuples must not share a key: they would silently become one
  // stratum, unit or domain.
  {
    // The map holds views into the strings of `dict`. They stay valid because `dict` is not
    // changed in this block, and the map is gone before `dict` is moved into the column below.
    std::unordered_map<std::string_view, std::size_t> seen;
    seen.reserve(ng * 2);
    for (std::size_t k = 0; k < ng; ++k) {
      // On a clash `emplace` leaves the map alone and returns the earlier entry, so `it->second`
      // is the first group with this text and k the second. With the separator "__by__", the
      // tuples ("a__by__b", "c") and ("a", "b__by__c") both become "a__by__b__by__c" and end here.
      const auto [it, fresh] = seen.emplace(dict[k], k);
      if (fresh) continue;
      auto tuple_of = [&](std::size_t grp) {
        Value::List items;
        // The message shows the original values from the key columns, not their texts, so that the
        // two tuples can be told apart.
        for (const auto* c : keycols) items.push_back(c->value(g.first_row[grp]));
        return Value::tuple(std::move(items)).repr();
      };
      throw ValueError("group '" + group + "' (columns " + repr_list(cols) + "): the distinct values " +
                       tuple_of(it->second) + " and " + tuple_of(k) + " would share the key " + repr_text(dict[k]) +
                       "; values that contain " + repr_text(o.sep) + " or equal " + repr_text(o.null_token) +
                       " cannot form keys.");
    }
  }

  if (o.categorical) {
    // Group numbers serve directly as codes because entry k of `dict` is the text of group k. Both
    // are moved out, so neither `g.ids` nor `dict` may be read after this.
    return frame::Column::from_codes(frame::DataType::Categorical(), std::move(g.ids),
                                     std::make_shared<const std::vector<std::string>>(std::move(dict)));
  }
  frame::StringData sd;
  std::size_t bytes = 0;
  // A first pass adds up the bytes so that the string storage is reserved once. Ids 0, 1, 0 over
  // the texts "a" and "bc" need 1 + 2 + 1 = 4 bytes.
  for (const std::uint32_t id : g.ids) bytes += dict[id].size();
  sd.reserve(g.ids.size(), bytes);
  for (const std::uint32_t id : g.ids) sd.push_back(dict[id]);
  return frame::Column(frame::DataType::String(), frame::Column::Buffer(std::move(sd)));
}

// Checks the groups before any key is built. The column test is passed in as `has`, so that the
// eager and the lazy path share the same rules and messages. It throws at the first bad group, but
// names all missing columns of that group.
template <class HasColumn>
void check_groups(const ConcatGroups& groups, const std::vector<std::string>& all_columns, HasColumn&& has) {
  std::unordered_set<std::string> names;
  for (const auto& [group, cols] : groups) {
    // A group without columns produces no key, so it is skipped before its name is recorded and
    // cannot count as a duplicate.
    if (cols.empty()) continue;
    if (!names.insert(group).second) throw frame::DuplicateColumn(group);
    std::vector<std::string> missing;
    for (const auto& c : cols) {
      if (!has(c)) missing.push_back(c);
    }
    if (!missing.empty()) {
      std::vector<std::string> available = all_columns;
      std::sort(available.begin(), available.end());
      throw KeyError("group '" + group + "' references missing columns " + repr_list(missing) + "; available: " +
                     repr_list(available));
    }
  }
}

/// Used input columns that are not themselves key columns.
std::vector<std::string> used_inputs(const ConcatGroups& groups, const ConcatOptions& o) {
  // The key names are collected from all groups first, since an input column may carry the name of
  // a key that a later group makes. Dropping such a column by name would remove the key that has
  // just taken its place.
  std::unordered_set<std::string> keys;
  for (const auto& [group, cols] : groups) {
    if (!cols.empty()) keys.insert(group + o.rename_suffix);
  }
  std::vector<std::string> used;
  std::unordered_set<std::string> seen;
  for (const auto& [group, cols] : groups) {
    for (const auto& c : cols) {
      // `seen` keeps a column that serves several groups, say both stratum and psu, from being
      // listed twice.
      if (!keys.count(c) && seen.insert(c).second) used.push_back(c);
    }
  }
  return used;
}

// True as soon as one name is not empty; a spec that holds only empty strings counts as not
// declared.
bool declared(const NameSpec& spec) {
  for (const auto& n : spec.names()) {
    if (!n.empty()) return true;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Column-list helpers

std::unordered_set<std::string> detail::_schema_names(const frame::DataFrame& data) {
  const auto cols = data.columns();
  return {cols.begin(), cols.end()};
}

std::unordered_set<std::string> detail::_schema_names(const frame::LazyFrame& data) {
  const auto cols = data.columns();
  return {cols.begin(), cols.end()};
}

// Lenient filter: unset, empty and unknown names are left out without an error. Order and repeated
// names are kept.
std::vector<std::string> detail::_clean_subset(const frame::DataFrame& data,
                                               const std::vector<std::optional<std::string>>& cols) {
  std::vector<std::string> out;
  for (const auto& c : cols) {
    if (c && !c->empty() && data.has_column(*c)) out.push_back(*c);
  }
  return out;
}

// An unset spec gives an empty list, which the key builders take as "no key for this group". Empty
// names throw, and repeated names are kept.
std::vector<std::string> detail::_to_cols(const NameSpec& spec) {
  if (spec.is_unset()) return {};
  std::vector<std::string> out = spec.names();
  for (const auto& n : out) {
    if (n.empty()) throw ValueError("column names must not be empty strings");
  }
  return out;
}

// The same rules for a dynamic value: null gives no columns, a text gives one, and a sequence
// gives one per item. Any other value, or an item that is not text, is a TypeError, while an empty
// name is a ValueError.
std::vector<std::string> detail::_to_cols(const Value& spec) {
  if (spec.is_null()) return {};
  if (spec.is_text()) {
    if (spec.as_text().empty()) throw ValueError("column names must not be empty strings");
    return {spec.as_text()};
  }
  if (!spec.is_sequence()) throw TypeError("invalid column spec: " + spec.repr());
  std::vector<std::string> out;
  const auto& items = spec.items();
  out.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i].is_text()) {
      throw TypeError("column names must be str; item " + std::to_string(i) + " has type " +
                      std::string(items[i].type_name()));
    }
    if (items[i].as_text().empty()) throw ValueError("column names must not be empty strings");
    out.push_back(items[i].as_text());
  }
  return out;
}

// Keeps the first occurrence of each name: {"b", "a", "b"} becomes {"b", "a"}.
std::vector<std::string> detail::_dedup_preserve_order(const std::vector<std::string>& cols) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& c : cols) {
    if (seen.insert(c).second) out.push_back(c);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Key columns

frame::DataFrame detail::_concatenate_cols(const frame::DataFrame& data, const ConcatGroups& groups,
                                           const ConcatOptions& options) {
  // All groups are checked up front, so a missing column in the last group is reported before any
  // key is built.
  check_groups(groups, data.columns(), [&](const std::string& c) { return data.has_column(c); });
  // Every key is built from the caller's table before any is added.
  std::vector<frame::Series> keys;
  for (const auto& [group, cols] : groups) {
    if (cols.empty()) continue;
    keys.emplace_back(group + options.rename_suffix, build_key(data, group, cols, options));
  }
  frame::DataFrame out = data;
  // A key whose name is already in the table takes the place of that column, which is why
  // `used_inputs` leaves such names out of the drop below.
  for (auto& s : keys) out = out.with_column(std::move(s));
  if (options.drop_original && !keys.empty()) out = out.drop(used_inputs(groups, options), false);
  return out;
}

// Builds the keys as expressions in the plan. The column names come from the plan's schema, and
// the whole set of keys is added in one `with_columns` call.
frame::LazyFrame detail::_concatenate_cols(const frame::LazyFrame& data, const ConcatGroups& groups,
                                           const ConcatOptions& options) {
  const auto names = data.columns();
  const std::unordered_set<std::string> have(names.begin(), names.end());
  check_groups(groups, names, [&](const std::string& c) { return have.count(c) != 0; });
  std::vector<frame::Expr> exprs;
  for (const auto& [group, cols] : groups) {
    if (cols.empty()) continue;
    std::vector<frame::Expr> parts;
    parts.reserve(cols.size());
    for (const auto& c : cols) {
      // The cast comes before `fill_null` because the token is text and could not fill, for
      // example, an integer column.
      parts.push_back(frame::col(c).cast(frame::DataType::String()).fill_null(Value(options.null_token)));
    }
    frame::Expr key = frame::concat_str(parts, options.sep);
    if (options.categorical) key = key.cast(frame::DataType::Categorical());
    exprs.push_back(key.alias(group + options.rename_suffix));
  }
  if (exprs.empty()) return data;
  frame::LazyFrame out = data.with_columns(std::move(exprs));
  if (options.drop_original) out = out.drop(used_inputs(groups, options), false);
  return out;
}

// Turns the `by` spec and the three design roles into name lists and adds one key per non-empty
// list. The lists are returned with the table, so callers can see what each key was made from.
// With `by` over two columns and the token "__Null__", a row (N, null) gets the key
// "N__by____Null__".
ConcatenatedCols detail::_create_concatenated_cols_from_lists(const frame::DataFrame& data, const Design& design,
                                                              const ConcatListsOptions& options) {
  ConcatenatedCols r;
  r.by = _to_cols(options.by);
  r.stratum = _to_cols(design.stratum());
  r.psu = _to_cols(design.psu());
  r.ssu = _to_cols(design.ssu());
  const ConcatGroups groups{{"by", r.by}, {"stratum", r.stratum}, {"psu", r.psu}, {"ssu", r.ssu}};
  r.data = _concatenate_cols(data, groups,
                             {.sep = "__by__",
                              .null_token = options.null_token,
                              .categorical = options.categorical,
                              .drop_original = options.drop_original,
                              .rename_suffix = options.suffix});
  return r;
}

ConcatenatedCols detail::_create_concatenated_cols_from_lists(const frame::LazyFrame& data, const Design& design,
                                                              const ConcatListsOptions& options) {
  // Collecting first gives the same table as collecting the plan with the
  // keys, and lets the keys be built from factorised tuples.
  return _create_concatenated_cols_from_lists(data.collect(), design, options);
}

namespace {

/// The stratum, psu and ssu groups of `keys` with their key column names.
std::array<std::pair<std::string, const std::vector<std::string>*>, 3> design_groups(const ConcatenatedCols& keys) {
  const std::string suffix(detail::INTERNAL_CONCAT_SUFFIX);
  // The array points at the lists inside `keys`, so it must not outlive that object.
  return {{{"stratum" + suffix, &keys.stratum}, {"psu" + suffix, &keys.psu}, {"ssu" + suffix, &keys.ssu}}};
}

/// True when `data` holds `k`'s key and design columns as they were.
bool holds(const frame::DataFrame& data, const detail::BuiltKey& k) {
  using frame::detail::ColumnIdentity;
  auto same = [&](const std::string& name, const frame::Column& c) {
    // A name that `data` no longer has counts as not held; otherwise the columns are compared
    // through ColumnIdentity and not value by value.
    const auto i = data.index_of(name);
    return i && ColumnIdentity::of(data.column_at(*i).column()) == ColumnIdentity::of(c);
  };
  if (!same(k.name, k.key)) return false;
  for (std::size_t j = 0; j < k.columns.size(); ++j)
    if (!same(k.columns[j], k.sources[j])) return false;
  return true;
}

}  // namespace

// Returns the design lists with `data` itself when every declared role already has its key there,
// and nothing as soon as one role does not, so the caller never gets a partial set. `by` is left
// empty. A design without columns passes trivially.
std::optional<ConcatenatedCols> detail::_held_keys(const frame::DataFrame& data, const Design& design,
                                                   const std::vector<BuiltKey>& built) {
  ConcatenatedCols r;
  r.stratum = _to_cols(design.stratum());
  r.psu = _to_cols(design.psu());
  r.ssu = _to_cols(design.ssu());
  for (const auto& [name, cols] : design_groups(r)) {
    if (cols->empty()) continue;
    const bool held = std::any_of(built.begin(), built.end(), [&, &name = name, &cols = cols](const BuiltKey& k) {
      // The lists must match in order too: a key over {"a", "b"} does not serve a design over
      // {"b", "a"}, since its texts are joined the other way round.
      return k.name == name && k.columns == *cols && holds(data, k);
    });
    if (!held) return std::nullopt;
  }
  r.data = data;
  return r;
}

// Records, for each design key in the table, the key column together with the columns it came
// from, so that `holds` can later tell whether a table still carries both.
std::vector<detail::BuiltKey> detail::_built_keys(const ConcatenatedCols& keys) {
  const auto groups = design_groups(keys);
  std::vector<BuiltKey> out;
  for (const auto& [name, cols] : groups) {
    if (cols->empty() || !keys.data.has_column(name)) continue;
    // A design column that is itself a key column was replaced by its key:
    // what the key was built from is gone.
    const bool overwritten = std::any_of(cols->begin(), cols->end(), [&](const std::string& c) {
      return std::any_of(groups.begin(), groups.end(), [&](const auto& g) { return g.first == c; });
    });
    if (overwritten) continue;
    BuiltKey k{.name = name, .columns = *cols, .sources = {}, .key = keys.data.column(name).column()};
    // The sources are read from the table that has the keys, so the design columns must not have
    // been dropped from it.
    for (const std::string& c : *cols) k.sources.push_back(keys.data.column(c).column());
    out.push_back(std::move(k));
  }
  return out;
}

// Removes the records whose key or source columns are no longer those in the stored table; to be
// called after `state.data` has changed.
void detail::_drop_keys_not_held(SampleState& state) {
  std::erase_if(state.built_keys, [&](const BuiltKey& k) { return !holds(state.data, k); });
}

// Builds the keys on the given table and hands out the key columns as per-row arrays. Roles that
// are not declared stay unset, except psu, which gets a default.
DesignArrays detail::_design_arrays_from_concat(const DesignArraysArgs& args) {
  ConcatenatedCols cc = _create_concatenated_cols_from_lists(
      args.data, args.design,
      {.by = args.by, .null_token = args.null_token, .suffix = args.suffix, .categorical = true, .drop_original = false});
  DesignArrays out;
  out.data = std::move(cc.data);
  const frame::DataFrame& df = out.data;
  if (declared(args.design.stratum())) out.stratum = df.column("stratum" + args.suffix).column();
  if (declared(args.design.psu())) {
    out.psu = df.column("psu" + args.suffix).column();
  } else {
    // Without a psu each row is its own unit, numbered by position: three rows give 0, 1, 2.
    std::vector<std::int64_t> pos(df.height());
    std::iota(pos.begin(), pos.end(), std::int64_t{0});
    out.psu = frame::Column::from_int64(std::move(pos));
  }
  if (declared(args.design.ssu())) out.ssu = df.column("ssu" + args.suffix).column();
  if (!args.by.is_unset()) out.by = df.column("by" + args.suffix).column();
  return out;
}

frame::DataFrame Sample::_with_current_keys(frame::DataFrame data) const {
  const std::string& suffix = state_->internal_design.suffix;
  ConcatGroups groups;
  bool changed = false;
  std::vector<std::string> taken_back;
  const std::array<std::tuple<std::string, const std::optional<std::string>*, NameSpec>, 3> roles{{
      {"stratum", &state_->internal_design.stratum, state_->design.stratum()},
      {"psu", &state_->internal_design.psu, state_->design.psu()},
      {"ssu", &state_->internal_design.ssu, state_->design.ssu()},
  }};
  for (const auto& [group, key, spec] : roles) {
    // A role is handled only when its internal column is named as a key built from the design; any
    // other column is left as it is.
    if (!*key || **key != group + suffix) continue;
    std::vector<std::string> cols;
    for (std::string& n : spec.names())
      if (!n.empty()) cols.push_back(std::move(n));
    if (cols.empty()) continue;
    const bool present = std::all_of(cols.begin(), cols.end(), [&](const std::string& c) { return data.has_column(c); });
    // A key cannot be rebuilt from columns the table lacks, so the role is passed over and
    // whatever `data` holds for it stays.
    if (!present) continue;
    // Tables handed on from the stored one share its buffers: an unchanged
    // column compares equal at once and its key needs no rebuilding.
    const auto unchanged = [&] {
      // Heights are compared first, as the cheap test. The lambda reads `cols` by reference, so it
      // has to run before `cols` is moved into `groups`.
      return data.height() == state_->data.height() && std::all_of(cols.begin(), cols.end(), [&](const std::string& c) {
               return state_->data.has_column(c) && data.column(c).column().equals(state_->data.column(c).column());
             });
    };
    if (!data.has_column(**key)) {
      // The table data() hands out lacks the keys: where its design columns
      // are the stored ones, so is the stored key.
      if (state_->data.has_column(**key) && unchanged()) taken_back.push_back(**key);
      continue;
    }
    // Once one role has changed, the others are no longer compared. Every role that gets here is
    // queued all the same, so one change rebuilds them all.
    if (!changed) changed = !unchanged();
    groups.emplace_back(group, std::move(cols));
  }
  // Stored keys are put back before the early return, so they are present whether or not anything
  // is rebuilt. `unchanged` has already made sure that the heights agree.
  for (const std::string& name : taken_back) data = data.with_column(state_->data.column(name));
  if (!changed || groups.empty()) return data;
  // The separator must be the one `_create_concatenated_cols_from_lists` uses, or rebuilt keys
  // would no longer match the texts stored elsewhere in the state, such as the skipped strata.
  return detail::_concatenate_cols(data, groups,
                                   {.sep = "__by__",
                                    .null_token = "__Null__",
                                    .categorical = true,
                                    .drop_original = false,
                                    .rename_suffix = suffix});
}

// ---------------------------------------------------------------------------
// Singleton detection

void Sample::_check_for_singletons() {
  const auto& s = state_->internal_design.stratum;
  const auto& p = state_->internal_design.psu;
  std::vector<SingletonKey> found;
  // Groups of `outer` holding exactly one distinct value of `inner`; a
  // stratum the skip repair left out of the variance needs no repair.
  auto single = [&](const std::string& outer_name, const frame::Column& inner) {
    const detail::RowGroups groups(state_->data.column(outer_name).column());
    // Distinct values are counted, not rows. With rows (A,1), (A,2), (B,3), (B,3) the counts are 2
    // for A and 1 for B, so B is reported although it has two rows.
    const std::vector<std::uint32_t> counts = groups.distinct_per_group(inner);
    const bool strata = s && outer_name == *s;
    for (std::size_t k = 0; k < counts.size(); ++k) {
      if (counts[k] != 1) continue;
      std::string key = groups.key(k);
      // `binary_search` relies on the sorted order that `_set_skipped_strata` sets up. The
      // `strata` test keeps a psu key with the same text from being skipped by mistake.
      if (strata && std::binary_search(state_->skipped_strata.begin(), state_->skipped_strata.end(), key)) continue;
      found.push_back({outer_name, std::move(key)});
    }
  };
  // With both roles, a singleton is a stratum with one psu. With only one of them, the row index
  // is counted instead, so it is a psu or a stratum with a single index value. With neither,
  // nothing is looked for.
  if (s && p) {
    single(*s, state_->data.column(*p).column());
  } else if (p) {
    single(*p, state_->data.column(ORU_ROW_INDEX).column());
  } else if (s) {
    single(*s, state_->data.column(ORU_ROW_INDEX).column());
  }
  if (found.empty()) {
    // No findings are stored as an unset value rather than an empty list, which also clears the
    // result of an earlier check.
    state_->singletons.reset();
  } else {
    state_->singletons = std::move(found);
  }
}

void Sample::_set_skipped_strata(std::vector<std::string> keys) {
  // Sorting comes first because `unique` only removes neighbours and the lookup needs the order:
  // {"B", "A", "B"} becomes {"A", "B"}.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  state_->skipped_strata = std::move(keys);
  // The singletons depend on the skipped strata, so they are worked out again once the new list is
  // in place.
  _check_for_singletons();
}

}  // namespace oru
