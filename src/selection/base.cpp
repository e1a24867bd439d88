// The selection accessor: gathers and checks the needed columns, orders the
// working rows, builds the selection groups and their sizes, runs the
// selection engine on row positions, and commits the selected rows with their
// probabilities, hits and weights to the sample in one step.
#include "oru/core/design_changes.hpp"
#include "oru/selection/base.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/sample_internals.hpp"
#include "engine/sampling/common.hpp"
#include "oru/core/constants.hpp"
#include "engine/sampling/pps.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/aggregate.hpp"
#include "oru/frame/cast.hpp"
#include "oru/rng/seed_sequence.hpp"
#include "oru/utils/checks.hpp"
#include "oru/core/sample.hpp"
#include "selection/selection_access.hpp"

namespace oru {

// Defined beside the accessor, not with the sample, so that the sample's
// sources do not depend on the analysis fronts.
Selection Sample::sampling() { return Selection(*this); }

namespace es = engine::sampling;

namespace {

constexpr std::string_view KEY_SEP = "__by__";
constexpr std::string_view NULL_TOKEN = "__Null__";

/// The name when set and not empty.
std::optional<std::string> named(const std::optional<std::string>& name) {
  if (name && !name->empty()) return name;
  return std::nullopt;
}

std::vector<std::string> names_of(const ColumnsArg& spec) {
  std::vector<std::string> out;
  for (const auto& n : spec.names()) out.push_back(n);
  return out;
}

/// The by columns as the group keys need them: empty names refused.
std::vector<std::string> by_columns(const ColumnsArg& by) {
  if (by.is_unset()) return {};
  for (const auto& n : by.names()) {
    if (n.empty()) throw ValueError("column names must not be empty strings");
  }
  return by.names();
}

/// The distinct texts of a key column, in order of first appearance.
std::vector<std::string> distinct_texts(const frame::Column& col) {
  if (col.dtype().id() == frame::TypeId::Categorical && !col.has_nulls()) {
    const auto codes = col.values<std::uint32_t>();
    const auto& dict = col.categories();
    std::vector<std::uint8_t> seen(dict.size(), 0);
    std::vector<std::string> out;
    for (const std::uint32_t c : codes) {
      if (seen[c]) continue;
      seen[c] = 1;
      out.push_back(dict[c]);
    }
    return out;
  }
  const frame::Column* keys[] = {&col};
  const frame::Groups g = frame::group_rows(keys);
  return detail::SelectionAccess::_unique_as_str(col.take(g.first_row).to_values());
}

/// A name for the row-position column that no needed column uses.
std::string position_column(const std::vector<std::string>& cols) {
  std::unordered_set<std::string> used(cols.begin(), cols.end());
  std::string name = "__oru_selection_row_position";
  while (used.count(name)) name += "_";
  return name;
}

std::string quoted_list(const std::vector<std::string>& names) { return repr_list(names); }

/// One whole number of a size value.
std::int64_t whole(const Number& n) { return es::detail::whole_number(n); }

/// Without replacement no group gives more units than it has rows, as the
/// simple random road refuses too (the PPS methods would take every row).
/// Sizes the engine refuses itself (missing, negative) are left to it.
void refuse_sizes_beyond_groups(const SampleSize& n, const std::optional<frame::Column>& groups, std::size_t rows) {
  const std::string message = "Cannot sample more than population size without replacement.";
  if (!groups) {
    if (!n.is_map() && whole(n.number()) > static_cast<std::int64_t>(rows)) throw ValueError(message);
    return;
  }
  if (!n.is_map()) return;
  const auto& levels = groups->categories();
  std::vector<std::int64_t> count(levels.size(), 0);
  for (const std::uint32_t c : groups->values<std::uint32_t>()) ++count[c];
  for (std::size_t k = 0; k < levels.size(); ++k) {
    const Number* size = n.map().find(Category(levels[k]));
    if (size != nullptr && count[k] > 0 && whole(*size) > count[k]) throw ValueError(message);
  }
}

/// A size counts units: a real with a fraction is refused rather than cut
/// (2.5 would take 2). Reals that are not finite are left to the engine.
void refuse_fractional_sizes(const SampleSize& n) {
  auto check = [](const Number& v, const std::string& of) {
    const auto* d = std::get_if<double>(&v);
    if (d != nullptr && std::isfinite(*d) && *d != std::trunc(*d))
      throw ValueError("'n' must be a whole number" + of + "; got " + format_real(*d) + ".");
  };
  if (!n.is_map()) {
    check(n.number(), "");
    return;
  }
  for (const auto& [key, v] : n.map()) check(v, " for " + key.repr());
}

/// What one selection needs from the sample and the caller.
struct Road {
  bool pps = false;
  PPSMethod method = PPSMethod::SYS;
  ColumnsArg by{};
  bool wr = false;
  ColumnsArg sort_by{};
  bool shuffle = false;
  RandomState rstate{};
  bool drop_nulls = false;
};

/// Runs one selection on `sample` and commits it; nothing changes on failure.
Sample& run(Sample& sample, const SampleSize& n, const Road& road) {
  refuse_fractional_sizes(n);
  // Row index: on the table and in the design, committed with the result.
  frame::DataFrame df = detail::internals(sample)._data();
  if (!df.has_column(ORU_ROW_INDEX)) df = df.with_row_index(std::string(ORU_ROW_INDEX));
  Design design = detail::internals(sample)._design();
  if (design.row_index() != std::optional<std::string>(std::string(ORU_ROW_INDEX))) {
    design = design.fill_missing({.row_index = std::string(ORU_ROW_INDEX)});
  }

  // The needed columns.
  const InternalDesign& internal = detail::internals(sample)._internal_design();
  std::vector<std::string> cols = design.specified_fields();
  for (const auto& c : names_of(road.by)) cols.push_back(c);
  if (road.pps) {
    for (const auto& c : names_of(road.sort_by)) cols.push_back(c);
  }
  for (const auto* key : {&internal.stratum, &internal.psu, &internal.ssu}) {
    if (*key) cols.push_back(**key);
  }
  if (road.pps && design.mos()) cols.push_back(*design.mos());
  cols = detail::_dedup_preserve_order(cols);

  std::vector<std::string> missing;
  for (const auto& c : cols) {
    if (!df.has_column(c)) missing.push_back(c);
  }
  if (!missing.empty()) {
    std::vector<std::string> available = df.columns();
    std::sort(available.begin(), available.end());
    throw KeyError("missing columns " + quoted_list(missing) + "; available: " + quoted_list(available));
  }

  // The working table: the needed columns and every row's position in df.
  const std::string pos_col = position_column(cols);
  std::vector<std::int64_t> all_pos(df.height());
  std::iota(all_pos.begin(), all_pos.end(), std::int64_t{0});
  frame::DataFrame data =
      df.select(cols).with_column(frame::Series(pos_col, frame::Column::from_int64(std::move(all_pos))));
  if (road.drop_nulls) {
    data = drop_missing(data, cols, {.treat_infinite_as_missing = true});
  } else {
    assert_no_missing(data, cols);
  }
  // Earlier stages' probabilities multiply into this stage's, and the weight
  // is the inverse of the product: each must be a probability above 0.
  if (const std::optional<std::string> earlier = named(design.prob())) {
    const std::vector<double> p = data.to_doubles(*earlier);
    for (const double x : p)
      if (!(x > 0.0 && x <= 1.0))
        throw ValueError("Earlier-stage selection probabilities in " + repr_text(*earlier) +
                         " must be in (0, 1]; got " + format_real(x) + ".");
  }

  const auto rng = resolve_random_state(road.rstate);
  const std::optional<std::int64_t> seed = seed_from_random_state(road.rstate);
  auto shuffle_seed = [&]() -> std::uint64_t {
    if (seed) return static_cast<std::uint64_t>(*seed);
    return rng::SeedSequence::from_os_entropy().generate_state_u64(1)[0];
  };

  // Row order: systematic selection walks the rows as they are presented, and
  // every method maps its draws to rows by position.
  const std::vector<std::string> sort_cols = road.pps ? names_of(road.sort_by) : std::vector<std::string>{};
  auto sorted = [&](const frame::DataFrame& t) {
    std::vector<frame::SortKey> keys;
    for (const auto& c : sort_cols) keys.push_back({.column = c});
    return keys.empty() ? t : t.sort(keys);
  };
  if (!sort_cols.empty() && road.shuffle) {
    // Ties in a seeded random order: shuffle, then a stable sort.
    data = sorted(data.shuffle(shuffle_seed()));
  } else if (road.pps && !road.sort_by.is_unset()) {
    data = sorted(data);
  } else if (road.shuffle) {
    data = data.shuffle(shuffle_seed());
  }

  // Selection groups and their sizes.
  GroupKeys gk = detail::SelectionAccess::_build_group_keys(
      data, {.stratum_col = internal.stratum, .by_cols = by_columns(road.by), .suffix = internal.suffix});
  const SampleSize n_norm = detail::SelectionAccess::_normalize_n_for_groups(n, gk.G, gk.B, gk.S);
  data = std::move(gk.data);

  const std::string row_col = named(design.row_index()).value_or(std::string(ORU_ROW_INDEX));
  std::vector<double> mos;
  if (road.pps) {
    if (!named(design.mos())) throw ValueError("Missing mandatory MOS for PPS sampling. Please update the design!");
    if (!road.wr) refuse_sizes_beyond_groups(n_norm, gk.stratum_by_arr, data.height());
    mos = data.to_doubles(*design.mos());
  }

  // The engine draws working rows; the units it returns are rows of df.
  const auto frame_pos = data.column(pos_col).column().values<std::int64_t>();
  std::optional<es::Strata> strata;
  std::vector<Category> levels;
  if (gk.stratum_by_arr) {
    for (const auto& t : gk.stratum_by_arr->categories()) levels.emplace_back(t);
    strata = es::Strata{gk.stratum_by_arr->values<std::uint32_t>(), levels};
  }
  es::SelectionResult sel;
  if (road.pps) {
    sel = es::_select_pps({.frame = frame_pos,
                           .n = n_norm,
                           .mos = mos,
                           .stratum = strata,
                           .method = road.method,
                           .rstate = RandomState(rng)});
  } else {
    sel = es::_select_srs(frame_pos, n_norm, strata, {.wr = road.wr, .rstate = RandomState(rng)});
  }

  // Selected rows in the table's order.
  std::vector<std::size_t> order(sel.units.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return sel.units[a] < sel.units[b]; });
  std::vector<std::size_t> rows(order.size());
  std::vector<std::int64_t> hits(order.size());
  std::vector<double> probs(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    rows[i] = static_cast<std::size_t>(sel.units[order[i]]);
    hits[i] = sel.hits[order[i]];
    probs[i] = sel.probs[order[i]];
  }
  for (std::size_t i = 1; i < rows.size(); ++i) {
    if (rows[i] == rows[i - 1]) throw RuntimeError("the selection returned a row twice");
  }

  // A later stage: this stage's probability times the earlier stages'.
  const std::optional<std::string> prev_prob = named(design.prob());
  const std::string prob_col = prev_prob.value_or(std::string(ORU_PROB));
  const std::string wgt_col = named(design.wgt()).value_or(std::string(ORU_WEIGHT));
  const std::string hit_col = named(design.hit()).value_or(std::string(ORU_HIT));
  if (prev_prob) {
    const frame::Column earlier = df.column(*prev_prob).column().take(rows);
    const std::vector<double> values = earlier.to_doubles();
    for (std::size_t i = 0; i < rows.size(); ++i) probs[i] *= earlier.is_null(i) ? 1.0 : values[i];
  }

  std::vector<double> weights(probs.size());
  for (std::size_t i = 0; i < probs.size(); ++i) weights[i] = 1.0 / probs[i];
  frame::DataFrame df_new = df.take(rows);
  df_new = df_new.with_column(frame::Series(prob_col, frame::Column::from_double(std::move(probs))));
  df_new = df_new.with_column(frame::Series(hit_col, frame::Column::from_int64(std::move(hits))));
  df_new = df_new.with_column(frame::Series(wgt_col, frame::Column::from_double(std::move(weights))));
  if (road.pps) {
    // An index whose values are integers becomes a 64-bit integer column.
    // Any other index (texts, say) stays as it is: rows are selected by
    // position, never through the index.
    const frame::Column& idx = df_new.column(row_col).column();
    frame::Column as_int = frame::cast(idx, frame::DataType::Int64(), false, row_col);
    if (as_int.null_count() == idx.null_count()) df_new = df_new.with_column(frame::Series(row_col, std::move(as_int)));
  }
  Design design_new = design.fill_missing({.wgt = wgt_col, .prob = prob_col, .hit = hit_col, .wr = road.wr});

  // Everything is built: commit table and design together.
  sample.set_data(std::move(df_new));
  sample.set_design(std::move(design_new));
  return sample;
}

}  // namespace

// ---------------------------------------------------------------------------
// Public roads

Sample& Selection::srs(const SampleSize& n, const SrsSelectionOptions& o) {
  return run(_sample, n,
             {.pps = false, .by = o.by, .wr = o.wr, .shuffle = o.shuffle, .rstate = o.rstate, .drop_nulls = o.drop_nulls});
}

Sample& Selection::_pps(const SampleSize& n, const PpsRequest& r) {
  return run(_sample, n,
             {.pps = true,
              .method = r.method,
              .by = r.by,
              .wr = r.wr,
              .sort_by = r.sort_by,
              .shuffle = r.shuffle,
              .rstate = r.rstate,
              .drop_nulls = r.drop_nulls});
}

Sample& Selection::pps_sys(const SampleSize& n, const PpsSysOptions& o) {
  return _pps(n, {.method = PPSMethod::SYS,
                  .by = o.by,
                  .wr = false,
                  .sort_by = o.sort_by,
                  .shuffle = o.shuffle,
                  .rstate = o.rstate,
                  .drop_nulls = o.drop_nulls});
}

namespace {
PpsRequest plain_request(PPSMethod method, bool wr, const PpsSelectionOptions& o) {
  return {.method = method, .by = o.by, .wr = wr, .shuffle = o.shuffle, .rstate = o.rstate, .drop_nulls = o.drop_nulls};
}
}  // namespace

Sample& Selection::pps_wr(const SampleSize& n, const PpsSelectionOptions& o) {
  return _pps(n, plain_request(PPSMethod::WR, true, o));
}
Sample& Selection::pps_brewer(const SampleSize& n, const PpsSelectionOptions& o) {
  return _pps(n, plain_request(PPSMethod::BREWER, false, o));
}
Sample& Selection::pps_murphy(const SampleSize& n, const PpsSelectionOptions& o) {
  return _pps(n, plain_request(PPSMethod::MURPHY, false, o));
}
Sample& Selection::pps_rs(const SampleSize& n, const PpsSelectionOptions& o) {
  return _pps(n, plain_request(PPSMethod::RS, false, o));
}

// ---------------------------------------------------------------------------
// Row index, group keys, sizes

void Selection::_ensure_row_index() {
  if (!detail::internals(_sample)._data().has_column(ORU_ROW_INDEX)) {
    _sample.set_data(detail::internals(_sample)._data().with_row_index(std::string(ORU_ROW_INDEX)));
  }
  const Design& d = detail::internals(_sample)._design();
  if (d.row_index() != std::optional<std::string>(std::string(ORU_ROW_INDEX))) {
    _sample.set_design(d.fill_missing({.row_index = std::string(ORU_ROW_INDEX)}));
  }
}

std::vector<std::string> Selection::_unique_as_str(const std::vector<Value>& a) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& v : a) {
    std::string t = v.is_null() ? std::string("None") : v.str();
    if (seen.insert(t).second) out.push_back(std::move(t));
  }
  return out;
}

GroupKeys Selection::_build_group_keys(const frame::DataFrame& data, const GroupKeyArgs& args) {
  GroupKeys out;
  std::vector<std::string> grouping;
  if (args.stratum_col) grouping.push_back(*args.stratum_col);
  grouping.insert(grouping.end(), args.by_cols.begin(), args.by_cols.end());

  const ConcatOptions opts{.sep = std::string(KEY_SEP),
                           .null_token = std::string(NULL_TOKEN),
                           .categorical = true,
                           .drop_original = false,
                           .rename_suffix = args.suffix};
  out.data = data;
  if (!grouping.empty()) {
    out.data = detail::_concatenate_cols(out.data, {{"stratum_by", grouping}}, opts);
    out.stratum_by_col = "stratum_by" + args.suffix;
    out.stratum_by_arr = out.data.column(*out.stratum_by_col).column();
    out.G = distinct_texts(*out.stratum_by_arr);
  }
  if (!args.by_cols.empty()) {
    out.data = detail::_concatenate_cols(out.data, {{"only_by", args.by_cols}}, opts);
    out.B = distinct_texts(out.data.column("only_by" + args.suffix).column());
  }
  if (args.stratum_col) out.S = distinct_texts(out.data.column(*args.stratum_col).column());
  return out;
}

SampleSize Selection::_normalize_n_for_groups(const SampleSize& n, const std::vector<std::string>& G,
                                              const std::vector<std::string>& B, const std::vector<std::string>& S) {
  if (!n.is_map()) {
    const std::int64_t value = whole(n.number());
    if (G.empty()) return value;
    es::SizeMap out;
    for (const auto& g : G) out.set(Category(g), value);
    return out;
  }

  // Keys as texts (a later key of the same text wins), values as whole numbers.
  std::vector<std::pair<std::string, std::int64_t>> converted;
  std::unordered_map<std::string, std::size_t> at;
  for (const auto& [key, value] : n.map()) {
    std::string text = key.str();
    const std::int64_t v = whole(value);
    if (auto it = at.find(text); it != at.end()) {
      converted[it->second].second = v;
    } else {
      at.emplace(text, converted.size());
      converted.emplace_back(std::move(text), v);
    }
  }
  if (G.empty()) {
    std::int64_t total = 0;
    for (const auto& kv : converted) total += kv.second;
    return total;
  }

  auto subset_of = [&](const std::vector<std::string>& levels) {
    const std::unordered_set<std::string> have(levels.begin(), levels.end());
    return std::all_of(converted.begin(), converted.end(), [&](const auto& kv) { return have.count(kv.first) != 0; });
  };
  auto value_or_zero = [&](const std::string& key) -> std::int64_t {
    auto it = at.find(key);
    return it == at.end() ? 0 : converted[it->second].second;
  };

  es::SizeMap out;
  const std::set<std::string> keys_set(G.begin(), G.end());
  if (converted.size() == keys_set.size() && subset_of(G)) {
    for (const auto& [k, v] : converted) out.set(Category(k), v);
    return out;
  }
  if (subset_of(G)) {
    for (const auto& g : G) out.set(Category(g), value_or_zero(g));
    return out;
  }
  if (!B.empty() && subset_of(B)) {
    if (S.empty()) {
      for (const auto& b : B) out.set(Category(b), value_or_zero(b));
      return out;
    }
    for (const auto& s : S) {
      for (const auto& b : B) out.set(Category(s + std::string(KEY_SEP) + b), value_or_zero(b));
    }
    return out;
  }
  if (!S.empty() && subset_of(S)) {
    if (B.empty()) {
      for (const auto& s : S) out.set(Category(s), value_or_zero(s));
      return out;
    }
    for (const auto& s : S) {
      for (const auto& b : B) out.set(Category(s + std::string(KEY_SEP) + b), value_or_zero(s));
    }
    return out;
  }

  std::vector<std::string> keys;
  for (const auto& kv : converted) keys.push_back(kv.first);
  std::sort(keys.begin(), keys.end());
  throw ValueError(
      "The keys of `n` must match either the combined groups (stratum\u00d7by), or be a (full or partial) subset of the "
      "by-levels (to broadcast within each stratum), or be a (full or partial) subset of the stratum levels (to "
      "broadcast across by). Got keys=" +
      quoted_list(keys) + ", combined=" + quoted_list(G) + ", by=" + quoted_list(B) + ", stratum=" + quoted_list(S) +
      ".");
}

}  // namespace oru
