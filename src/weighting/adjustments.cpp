// The Weighting accessor's module functions and shared road, normalisation,
// post-stratification and non-response adjustment.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <numeric>
#include <string>
#include <unordered_set>
#include <variant>

#include "core/sample_internals.hpp"
#include "frame/detail/column_views.hpp"
#include "frame/detail/keys.hpp"
#include "oru/core/design_changes.hpp"
#include "oru/core/sample.hpp"
#include "oru/core/sample_options.hpp"
#include "engine/weighting/adj_nonresponse.hpp"
#include "engine/weighting/adj_normalization.hpp"
#include "engine/weighting/adj_poststratification.hpp"
#include "oru/errors/method_errors.hpp"
#include "oru/exceptions.hpp"
#include "oru/utils/checks.hpp"
#include "weighting/weight_update.hpp"

namespace oru {

// Defined beside the accessor, not with the sample, so that the sample's
// sources do not depend on the analysis fronts.
Weighting Sample::weighting() { return Weighting(*this); }

namespace wd = weighting_detail;
namespace ew = engine::weighting;

// ---------------------------------------------------------------------------
// Module functions

frame::DataFrame _canonical_psu_table(const frame::DataFrame& df, const std::vector<std::string>& by_cols) {
  std::vector<frame::SortKey> keys;
  for (const auto& c : by_cols) keys.push_back({.column = c, .descending = false, .nulls_last = false});
  return df.select(by_cols).unique().sort(keys);
}

std::vector<std::string> _name_rep_cols(const std::string& prefix, std::int64_t n_reps) {
  std::vector<std::string> out;
  for (std::int64_t i = 1; i <= n_reps; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

void _ensure_columns(const frame::DataFrame& df, const std::vector<std::string>& cols, const std::string& where) {
  std::vector<std::string> missing;
  for (const auto& c : cols)
    if (!df.has_column(c)) missing.push_back(c);
  if (missing.empty()) return;
  std::vector<Value> allowed;
  for (const auto& c : df.columns()) allowed.emplace_back(c);
  throw MethodError::invalid_choice(where, "columns", Value::text_list(missing), allowed,
                                    {.hint = "Check spelling or pass existing column names."});
}

std::string _unique_name(const std::string& base, const std::vector<std::string>& existing) {
  const std::unordered_set<std::string> set(existing.begin(), existing.end());
  if (!set.count(base)) return base;
  for (std::int64_t k = 1;; ++k) {
    std::string name = base + "_" + std::to_string(k);
    if (!set.count(name)) return name;
  }
}

std::vector<std::string> _extract_cols_from_term(const Feature& term) {
  if (const auto* s = term.get_if<std::string>()) return {*s};
  if (const auto* c = term.get_if<Cat>()) return {c->name()};
  if (const auto* x = term.get_if<Cross>()) {
    std::vector<std::string> out = _extract_cols_from_term(x->left());
    const std::vector<std::string> right = _extract_cols_from_term(x->right());
    out.insert(out.end(), right.begin(), right.end());
    return out;
  }
  throw TypeError("Unsupported term type for grouping: RE");
}

std::pair<int, Value> _num_sort_key_token(const Value& tok) {
  if (tok.is_number()) return {0, Value(tok.as_real())};
  if (tok.is_text()) {
    const std::string& t = tok.as_text();
    std::size_t b = t.find_first_not_of(" \t\n\r\f\v");
    std::size_t e = t.find_last_not_of(" \t\n\r\f\v");
    if (b != std::string::npos) {
      const std::string core = t.substr(b, e - b + 1);
      char* end = nullptr;
      const double d = std::strtod(core.c_str(), &end);
      if (end != nullptr && *end == '\0' && !core.empty() && core.find_first_of("xX") == std::string::npos)
        return {0, Value(d)};
    }
  }
  return {1, tok};
}

std::vector<std::pair<int, Value>> _num_sort_key_label(const Value& lbl) {
  std::vector<std::pair<int, Value>> out;
  if (lbl.is_tuple())
    for (const Value& v : lbl.items()) out.push_back(_num_sort_key_token(v));
  else
    out.push_back(_num_sort_key_token(lbl));
  return out;
}

bool _num_sort_key_less(const Value& a, const Value& b) {
  const auto ka = _num_sort_key_label(a);
  const auto kb = _num_sort_key_label(b);
  const std::size_t m = std::min(ka.size(), kb.size());
  for (std::size_t i = 0; i < m; ++i) {
    if (ka[i].first != kb[i].first) return ka[i].first < kb[i].first;
    const Value& x = ka[i].second;
    const Value& y = kb[i].second;
    if (ka[i].first == 1 && (!x.is_text() || !y.is_text()) && !(x.is_null() && y.is_null()))
      throw TypeError("'<' not supported between instances of '" + std::string(x.type_name()) + "' and '" +
                      std::string(y.type_name()) + "'");
    const int c = ew::compare_labels(x, y);
    if (c != 0) return c < 0;
  }
  return ka.size() < kb.size();
}

// ---------------------------------------------------------------------------
// Shared pieces

namespace weighting_detail {

namespace {

/// The levels of a column's codes (numbered in order of first occurrence,
/// `first` the row of each) in ascending order, and the rank of each code
/// among them; `in_order` when every code is its own rank.
struct LevelOrder {
  std::vector<Value> levels;
  std::vector<std::uint32_t> rank;
  bool in_order = true;
};

LevelOrder order_levels(const frame::Column& col, std::span<const std::size_t> first) {
  std::vector<Value> first_levels;
  first_levels.reserve(first.size());
  for (const std::size_t pos : first) first_levels.push_back(col.value(pos));
  const std::size_t k = first_levels.size();
  std::vector<std::uint32_t> order(k);
  std::iota(order.begin(), order.end(), 0U);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return ew::compare_labels(first_levels[a], first_levels[b]) < 0;
  });
  LevelOrder out;
  out.rank.resize(k);
  out.levels.reserve(k);
  for (std::size_t j = 0; j < k; ++j) {
    out.rank[order[j]] = static_cast<std::uint32_t>(j);
    out.levels.push_back(first_levels[order[j]]);
  }
  for (std::size_t j = 0; j < k; ++j) out.in_order = out.in_order && out.rank[j] == j;
  return out;
}

/// The codes become the labels' codes in place: renumbered only when the
/// sorted levels are not in order of first occurrence.
template <class T>
void renumber(std::vector<T>& codes, const LevelOrder& order) {
  if (order.in_order) return;
  for (T& c : codes) c = static_cast<T>(order.rank[c]);
}

}  // namespace

DomainLabels labels_of_column(const frame::Column& col) {
  frame::detail::Codes codes = frame::detail::factorize(col);
  LevelOrder order = order_levels(col, codes.first);
  DomainLabels out;
  out.codes = std::move(codes.codes);
  renumber(out.codes, order);
  out.levels = std::move(order.levels);
  return out;
}

ew::CompactLabels compact_labels_of_column(const frame::Column& col) {
  frame::detail::CompactCodes codes = frame::detail::factorize_compact(col);
  LevelOrder order = order_levels(col, codes.first);
  ew::CompactLabels out;
  out.codes = std::move(codes.codes);
  std::visit([&](auto& v) { renumber(v, order); }, out.codes);
  out.levels = std::move(order.levels);
  return out;
}

DomainLabels labels_of_columns(const frame::DataFrame& df, const std::vector<std::string>& cols) {
  if (cols.size() == 1) return labels_of_column(df.column(cols[0]).column());
  std::vector<DomainLabels> parts;
  parts.reserve(cols.size());
  for (const auto& c : cols) parts.push_back(labels_of_column(df.column(c).column()));
  std::vector<const DomainLabels*> ptrs;
  for (const auto& p : parts) ptrs.push_back(&p);
  return ew::combine_labels(ptrs);
}

std::optional<ByTerm> _normalize_by_term(const frame::DataFrame& df, const std::optional<Feature>& by,
                                         const std::string& param_name, const std::string& where) {
  (void)where;
  if (!by) return std::nullopt;
  const std::vector<std::string> cols = _extract_cols_from_term(*by);
  std::vector<std::string> missing;
  for (const auto& c : cols)
    if (!df.has_column(c)) missing.push_back(c);
  if (!missing.empty())
    throw TypeError("`" + param_name + "` term refers to columns not present in data: " + repr_list(missing));
  return ByTerm{cols, labels_of_columns(df, cols)};
}

frame::Column real_column(std::vector<double> v) {
  frame::Validity valid;
  for (std::size_t i = 0; i < v.size(); ++i)
    if (std::isnan(v[i])) {
      if (valid.empty()) valid.assign(v.size(), 1);
      valid[i] = 0;
      v[i] = 0.0;
    }
  return frame::Column::from_double(std::move(v), std::move(valid));
}

std::span<const double> reals_of(const frame::DataFrame& df, const std::string& col, std::vector<double>& owned) {
  return frame::detail::column_reals(df.column(col).column(), owned);
}

std::string checked_weight(const frame::DataFrame& df, const Design& design, const std::string& op) {
  if (!design.wgt()) throw TypeError("Sample weight is None! Set design.wgt before calling " + op + ".");
  const std::string& wgt = *design.wgt();
  if (!df.has_column(wgt)) throw KeyError("Weight column " + repr_text(wgt) + " not found in data.");
  return wgt;
}

void check_control_totals(const std::string& quoted_name, std::span<const double> totals, std::string_view noun) {
  for (const double t : totals)
    if (!std::isfinite(t) || t < 0.0) {
      std::string text(noun);
      if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
      throw ValueError(text + " for " + quoted_name + " must be finite and non-negative.");
    }
}

void check_not_all_zero(const std::string& quoted_name, std::span<const double> totals, std::string_view noun) {
  if (!totals.empty() && std::all_of(totals.begin(), totals.end(), [](double t) { return t == 0.0; }))
    throw ValueError("All-zero " + std::string(noun) + " for " + quoted_name + " not allowed.");
}

void check_finite_sum(const std::string& quoted_name, std::span<const double> totals) {
  double sum = 0.0;
  for (const double t : totals) sum += t;
  if (!std::isfinite(sum)) throw ValueError("Control totals for " + quoted_name + " must have a finite sum.");
}

void refuse_overflowing_weights(std::string_view what, const std::string& column, std::span<const double> before,
                                std::span<const double> after) {
  // Weights that were missing (or already not finite) stay the caller's
  // concern; only what the adjustment itself pushes past the largest finite
  // number is refused.
  double sum = 0.0;
  bool overflow = false;
  for (std::size_t i = 0; i < after.size() && !overflow; ++i) {
    if (i < before.size() && !std::isfinite(before[i])) continue;
    overflow = !std::isfinite(after[i]);
    sum += after[i];
  }
  if (overflow || !std::isfinite(sum))
    throw ValueError(std::string(what) + " would make the weights from " + repr_text(column) +
                     " or their sum exceed the largest finite number.");
}

void refuse_weightless(std::string_view op, const std::string& who, const std::string& part, double total,
                       std::string_view noun) {
  throw ValueError("Cannot " + std::string(op) + " " + who + ": it gives no weight to " + part + ", whose " +
                   std::string(noun) + " is " + format_real(total) + ".");
}

void refuse_missing_weights(std::string_view op, const std::string& who, std::span<const double> w) {
  // A quick screen first, as nearly every column holds none: a NaN spreads
  // through a sum of x·0 (so does an infinite x, which the look below then
  // tells apart), and four sums keep the pass branch-free and vectorised.
  const double* x = w.data();
  const std::size_t n = w.size();
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    s0 += x[i] * 0.0;
    s1 += x[i + 1] * 0.0;
    s2 += x[i + 2] * 0.0;
    s3 += x[i + 3] * 0.0;
  }
  for (; i < n; ++i) s0 += x[i] * 0.0;
  const double screen = s0 + s1 + s2 + s3;
  if (screen == screen) return;
  constexpr std::size_t kShown = 10;
  std::vector<std::string> first;
  std::size_t count = 0;
  for (std::size_t j = 0; j < n; ++j)
    if (std::isnan(x[j]) && count++ < kShown) first.push_back(std::to_string(j + 1));
  if (count == 0) return;  // only infinite weights: none is missing
  const std::string list = shortened_list(first, count);
  const bool one = count == 1;
  throw ValueError("Cannot " + std::string(op) + " " + who + ": it is missing in " +
                   (one ? "record " + list : std::to_string(count) + " records (" + list + ")") + ". Give " +
                   (one ? "that record a weight, or leave it out." : "those records a weight, or leave them out."));
}

std::string quoted_totals_name(const std::optional<ByTerm>& by, const std::string& fallback) {
  if (!by) return repr_text(fallback);
  return by->cols.size() == 1 ? repr_text(by->cols[0]) : repr_list(by->cols);
}

std::string shortened_list(const std::vector<std::string>& first, std::size_t total) {
  std::string list;
  for (std::size_t i = 0; i < first.size(); ++i) list += (i ? ", " : "") + first[i];
  if (total > first.size()) list += ", and " + std::to_string(total - first.size()) + " more";
  return list;
}

void commit_adjusted(Sample& s, frame::DataFrame df, const Design& design, const std::string& wgt,
                     std::vector<double> new_w, const OutputChoice& o, const FrontSpec& spec,
                     const RepKernel& rep_kernel, const std::optional<frame::Column>& keep_mask) {
  const std::vector<std::string> existing = df.columns();
  std::string target;
  if (o.replace) {
    target = wgt;
    df = df.with_column(frame::Series(target, real_column(std::move(new_w))));
  } else {
    const bool named = o.wgt_name && (spec.empty_name_counts || !o.wgt_name->empty());
    const std::string base = named ? *o.wgt_name : spec.column_prefix + wgt;
    target = _unique_name(base, existing);
    df = df.with_column(frame::Series(target, real_column(std::move(new_w))));
  }
  Design new_design =
      o.update_design_wgts ? detail::internals(s)._design().update({.wgt = target}) : detail::internals(s)._design();
  if (!o.ignore_reps && design.rep_wgts()) {
    const RepWeights& rw = *design.rep_wgts();
    const std::vector<std::string> cols = rw.columns();
    const std::string final_prefix = o.rep_wgts_prefix ? *o.rep_wgts_prefix : spec.rep_prefix + rw.prefix();
    const std::vector<std::string> names = _name_rep_cols(final_prefix, static_cast<std::int64_t>(cols.size()));
    // Replicate columns replace columns of their name, but never the weight
    // column just written: the design would name one column for both.
    if (std::find(names.begin(), names.end(), target) != names.end())
      throw ValueError("Replicate column " + repr_text(target) +
                       " would overwrite the new weight column of the same name. Choose another rep_wgts_prefix or "
                       "wgt_name.");
    std::vector<std::vector<double>> owned(cols.size());
    std::vector<std::span<const double>> spans;
    spans.reserve(cols.size());
    for (std::size_t j = 0; j < cols.size(); ++j)
      spans.push_back(reals_of(df, cols[j], owned[j]));  // ColumnNotFound when absent
    std::vector<std::vector<double>> adjusted = rep_kernel(spans);
    spans.clear();
    owned.clear();
    for (std::size_t j = 0; j < names.size(); ++j)
      df = df.with_column(frame::Series(names[j], real_column(std::move(adjusted[j]))));
    if (o.update_design_wgts)
      new_design = new_design.update_rep_weights({.method = rw.method(),
                                                  .prefix = final_prefix,
                                                  .n_reps = static_cast<std::int64_t>(cols.size()),
                                                  .fay_coef = rw.fay_coef(),
                                                  .df = rw.df() ? Arg<std::int64_t>(*rw.df()) : Arg<std::int64_t>(unset)});
  }
  if (keep_mask) df = df.filter(*keep_mask);
  // Everything is built and checked: replace table and design together.
  s.set_data(std::move(df));
  s.set_design(std::move(new_design));
}

}  // namespace weighting_detail

namespace {

/// Refuses the first of `weightless` (from _weightless_domains): scaling
/// leaves a part of no weight at 0, so its target cannot be met. `who` names
/// the weight column, `noun` the domains ("class"); without domains the part
/// is the whole sample. `total_noun` names the target.
void refuse_first_weightless(std::string_view op, const std::string& who, const ew::DomainLabels* labels,
                             std::string_view noun, const std::vector<std::pair<Value, double>>& weightless,
                             std::string_view total_noun = "control total") {
  if (weightless.empty()) return;
  const auto& [key, total] = weightless.front();
  const std::string part = labels != nullptr ? std::string(noun) + " " + key.repr() : std::string("the sample");
  wd::refuse_weightless(op, who, part, total, total_noun);
}

}  // namespace

// ---------------------------------------------------------------------------
// normalize

Sample& Weighting::normalize(const WeightControl& controls, const NormalizeOptions& o) {
  const frame::DataFrame df = detail::internals(_sample)._data();
  const Design design = detail::internals(_sample)._design();
  const std::string wgt = wd::checked_weight(df, design, "normalize()");
  if (o.replace && o.wgt_name) throw TypeError("Pass either replace=True or wgt_name=..., not both.");
  const std::optional<wd::ByTerm> by = wd::_normalize_by_term(df, o.by, "by", "Sample.weighting.normalize");
  const ew::DomainLabels* labels = by ? &by->labels : nullptr;
  // A target that is not a finite number of at least 0 would make weights
  // NaN, infinite or negative; targets that are all 0 would make every weight
  // 0. A 0 for some domains among others leaves those domains out. Only the
  // domains in the data take a target from a mapping. The targets the
  // domains get must also add up to a finite total.
  const std::string name = wd::quoted_totals_name(by, "controls");
  if (controls.is_number() || (controls.is_map() && labels != nullptr)) {
    std::vector<double> totals;
    std::vector<double> used;
    if (controls.is_number()) {
      totals.push_back(controls.number());
      used.assign(labels != nullptr ? labels->n_groups() : 1, controls.number());
    } else {
      for (const auto& entry : controls.map()) totals.push_back(entry.second);
      for (const Value& level : labels->levels)
        if (const double* t = controls.map().find(level)) used.push_back(*t);
    }
    wd::check_control_totals(name, totals);
    wd::check_not_all_zero(name, used);
    wd::check_finite_sum(name, used);
  }
  // A domain (or a sample) whose weights add up to 0 stays at 0: a target
  // that is not 0 for it cannot be met, and is refused rather than reported
  // as met. Finite targets can still push small weights past the largest
  // number.
  const std::string what = "Control totals for " + name;
  const std::string_view target_noun = controls.is_unset() ? "target (its row count)" : "control total";
  auto scaled = [&](const std::string& who, const std::string& col, std::span<const double> w) {
    wd::refuse_missing_weights("normalize", who, w);
    std::vector<double> out = ew::_normalize(w, controls, labels).wgt;
    refuse_first_weightless("normalize", who, labels, "domain", ew::_weightless_domains(w, controls, labels),
                            target_noun);
    wd::refuse_overflowing_weights(what, col, w, out);
    return out;
  };
  std::vector<double> owned;
  std::vector<double> new_w = scaled("weight " + repr_text(wgt), wgt, wd::reals_of(df, wgt, owned));
  owned = {};
  wd::commit_adjusted(_sample, df, design, wgt, std::move(new_w), wd::output_choice(o),
                      {.column_prefix = "oru_normalized_", .rep_prefix = "norm_"},
                      [&](const std::vector<std::span<const double>>& cols) {
                        const std::vector<std::string> names = design.rep_wgts()->columns();
                        std::vector<std::vector<double>> out;
                        out.reserve(cols.size());
                        for (std::size_t j = 0; j < cols.size(); ++j)
                          out.push_back(scaled("replicate " + repr_text(names[j]), names[j], cols[j]));
                        return out;
                      });
  return _sample;
}

// ---------------------------------------------------------------------------
// poststratify

Sample& Weighting::poststratify(const WeightControl& controls, const PoststratifyOptions& o) {
  if (controls.is_unset() && o.factors.is_unset()) throw ValueError("control or factor must be specified.");
  const frame::DataFrame df = detail::internals(_sample)._data();
  const Design design = detail::internals(_sample)._design();
  const std::string wgt = wd::checked_weight(df, design, "poststratify()");
  if (o.replace && o.wgt_name) throw ValueError("Pass either replace=True or wgt_name=..., not both.");
  const std::optional<wd::ByTerm> by = wd::_normalize_by_term(df, o.by, "by", "Sample.weighting.poststratify");
  const ew::DomainLabels* labels = by ? &by->labels : nullptr;
  // Totals are checked as raking checks its margins: a NaN, infinite or
  // negative total would spread into every weight of its domain, and totals
  // that are all 0 would make every weight 0. So are factors, which are used
  // only without totals. A 0 for some domains among others is a population
  // without those domains, and stays allowed.
  auto numbers_of = [](const WeightControl& c) {
    std::vector<double> out;
    if (c.is_number()) {
      out.push_back(c.number());
    } else if (c.is_map()) {
      for (const auto& entry : c.map()) out.push_back(entry.second);
    }
    return out;
  };
  std::string what;
  if (!controls.is_unset()) {
    const std::vector<double> totals = numbers_of(controls);
    const std::string name = wd::quoted_totals_name(by, "controls");
    wd::check_control_totals(name, totals);
    wd::check_not_all_zero(name, totals);
    // A total per domain: with a single number, each domain gets it.
    std::vector<double> per_domain = totals;
    if (controls.is_number() && labels != nullptr) per_domain.assign(labels->n_groups(), controls.number());
    wd::check_finite_sum(name, per_domain);
    what = "Control totals for " + name;
  } else {
    const std::vector<double> factors = numbers_of(o.factors);
    const std::string name = wd::quoted_totals_name(by, "factors");
    wd::check_control_totals(name, factors, "factors");
    wd::check_not_all_zero(name, factors, "factors");
    what = "Factors for " + name;
  }
  // An infinite weight would make its domain's total infinite and every
  // weight of the domain 0 or NaN.
  auto check_finite = [](const std::string& col, std::span<const double> w) {
    if (std::any_of(w.begin(), w.end(), [](double x) { return std::isinf(x); }))
      throw ValueError("Weight column " + repr_text(col) + " contains infinite values.");
  };
  std::vector<double> owned;
  const std::span<const double> w = wd::reals_of(df, wgt, owned);
  wd::refuse_missing_weights("post-stratify", "weight " + repr_text(wgt), w);
  check_finite(wgt, w);
  std::vector<double> new_w = ew::_poststratify(w, controls, o.factors, labels);
  // With domains, a class of no weight is refused above as missing from the
  // data; a single total for weights that add up to 0 cannot be met either.
  if (labels == nullptr)
    refuse_first_weightless("post-stratify", "weight " + repr_text(wgt), labels, "class",
                            ew::_weightless_domains(w, controls, o.factors, labels));
  wd::refuse_overflowing_weights(what, wgt, w, new_w);
  wd::commit_adjusted(_sample, df, design, wgt, std::move(new_w), wd::output_choice(o),
                      {.column_prefix = "oru_poststratified_", .rep_prefix = "ps_"},
                      [&](const std::vector<std::span<const double>>& cols) {
                        const std::vector<std::string> names = design.rep_wgts()->columns();
                        std::vector<std::vector<double>> out;
                        out.reserve(cols.size());
                        for (std::size_t j = 0; j < cols.size(); ++j) {
                          wd::refuse_missing_weights("post-stratify", "replicate " + repr_text(names[j]), cols[j]);
                          check_finite(names[j], cols[j]);
                          // A replicate can leave a class (or the sample) without weight that the
                          // design weight holds: name the replicate rather than call the class missing.
                          refuse_first_weightless("post-stratify", "replicate " + repr_text(names[j]), labels,
                                                  "class",
                                                  ew::_weightless_domains(cols[j], controls, o.factors, labels));
                          out.push_back(ew::_poststratify(cols[j], controls, o.factors, labels));
                          wd::refuse_overflowing_weights(what, names[j], cols[j], out.back());
                        }
                        return out;
                      });
  return _sample;
}

// ---------------------------------------------------------------------------
// adjust_nr

Sample& Weighting::adjust_nr(const std::string& resp_status, const std::optional<Feature>& by,
                             const AdjustNrOptions& o) {
  const frame::DataFrame df = detail::internals(_sample)._data();
  const Design design = detail::internals(_sample)._design();
  const std::string wgt = wd::checked_weight(df, design, "adjust()");
  if (!df.has_column(resp_status))
    throw TypeError("`resp_status` must be a string representing an existing column name. Got: " +
                    repr_text(resp_status));
  if (o.replace && o.wgt_name) throw TypeError("Pass either replace=True or wgt_name=..., not both.");
  const std::optional<wd::ByTerm> cls = wd::_normalize_by_term(df, by, "by", "Sample.weighting.adjust_nr");
  const ew::DomainLabels* labels = cls ? &cls->labels : nullptr;
  std::vector<double> owned;
  const std::span<const double> w = wd::reals_of(df, wgt, owned);
  const ew::DomainLabels status = wd::labels_of_column(df.column(resp_status).column());
  const std::vector<ew::RespStatus> st = ew::_response(status.levels, status.codes, o.resp_mapping);
  const std::vector<std::string> who{"weight " + repr_text(wgt)};
  std::vector<double> new_w =
      std::move(ew::_adjust_nr({w}, labels, st, o.unknown_to_inelig, who)[0]);

  // Respondents are the rows whose status equals the code mapped to "rr".
  const Value* rr_code = nullptr;
  const Value rr_text("rr");
  if (o.resp_mapping) {
    for (const auto& [k, v] : *o.resp_mapping)
      if (k == "rr") {
        rr_code = &v;
        break;
      }
  }
  if (rr_code == nullptr) rr_code = &rr_text;
  // Without a single respondent every weight would be 0 (and, keeping
  // respondents, every row gone): the column's codes are not the statuses.
  if (std::none_of(st.begin(), st.end(), [](ew::RespStatus x) { return x == ew::RespStatus::RR; })) {
    constexpr std::size_t kShown = 10;
    std::string found = "[";
    for (std::size_t j = 0; j < std::min(status.n_groups(), kShown); ++j)
      found += (j ? ", " : "") + status.levels[j].repr();
    if (status.n_groups() > kShown)
      found += ", ...] (" + std::to_string(status.n_groups()) + " distinct)";
    else
      found += "]";
    throw ValueError("No row of " + repr_text(resp_status) + " is a respondent: its values are " + found +
                     (o.resp_mapping ? ", and none is the respondent code " + rr_code->repr() + " (resp_mapping 'rr')."
                                     : ", and none is 'rr'. Map the column's codes with resp_mapping."));
  }

  std::optional<frame::Column> keep;
  if (o.keep_resp) {
    std::vector<std::uint8_t> level_is_resp(status.n_groups(), 0);
    for (std::size_t j = 0; j < status.n_groups(); ++j) {
      const Value& lv = status.levels[j];
      if (lv.is_null()) continue;
      bool hit = false;
      if (rr_code->is_sequence()) {
        for (const Value& c : rr_code->items()) hit = hit || lv == c;
      } else {
        hit = lv == *rr_code;
      }
      level_is_resp[j] = hit ? 1 : 0;
    }
    std::vector<std::uint8_t> mask(status.n_rows());
    for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = level_is_resp[status.codes[i]];
    keep = frame::Column::from_bool(std::move(mask));
  }
  wd::commit_adjusted(_sample, df, design, wgt, std::move(new_w), wd::output_choice(o),
                      {.column_prefix = "oru_adjusted_", .rep_prefix = "adj_", .empty_name_counts = true},
                      [&](const std::vector<std::span<const double>>& cols) {
                        const std::vector<ew::RespStatus> st2 =
                            ew::_response(status.levels, status.codes, o.resp_mapping);
                        std::vector<std::string> reps;
                        for (const auto& name : design.rep_wgts()->columns())
                          reps.push_back("replicate " + repr_text(name));
                        return ew::_adjust_nr(cols, labels, st2, o.unknown_to_inelig, reps);
                      },
                      keep);
  // Rows without a status got weight 0: the sample keeps a note of it, mapped or not.
  if (std::any_of(st.begin(), st.end(), [](ew::RespStatus x) { return x == ew::RespStatus::None; }))
    _sample.warn("UNMAPPED_RESP_STATUS", "Response statuses not mapped",
                 "Some response statuses were not mapped and will be treated as neither Respondent ('rr'), "
                 "Ineligible ('in'), Nonrespondent ('nr'), nor Unknown ('uk').",
                 "Sample.weighting.adjust_nr",
                 {.param = "resp_status",
                  .hint = "Map every code of the column with resp_mapping, or use the codes 'rr', 'nr', 'in' and "
                          "'uk'.",
                  .var = resp_status});
  return _sample;
}

}  // namespace oru
