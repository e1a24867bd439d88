// Raking: the margin template and the raking of the design weight and of
// every replicate column to the same controls.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/sample_internals.hpp"
#include "oru/core/sample.hpp"
#include "engine/weighting/adj_normalization.hpp"
#include "engine/weighting/adj_raking.hpp"
#include "frame/detail/column_views.hpp"
#include "oru/errors/dimension_errors.hpp"
#include "oru/exceptions.hpp"
#include "utils/number_formats.hpp"
#include "weighting/weight_update.hpp"

namespace oru {

namespace wd = weighting_detail;
namespace ew = engine::weighting;

namespace {

std::string quoted(const Category& c) { return c.repr(); }

std::string quoted_list(const std::vector<Category>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += items[i].repr();
  }
  return out + "]";
}

/// The text form of a column's entry, as a cast to text writes it.
std::string text_of(const frame::Column& c, std::size_t i) {
  if (c.dtype().is_text_like()) return std::string(c.str(i));
  const Value v = c.value(i);
  if (v.is_bool()) return v.as_bool() ? "true" : "false";
  if (v.is_real()) return format_real(v.as_real());
  return v.str();
}

/// Per margin and category: whether it can take weight (`reach`), and its
/// plain weight total (`held`).
struct WeightReach {
  std::vector<std::vector<std::uint8_t>> reach;
  std::vector<std::vector<double>> held;
};

/// Which categories of every margin can take weight from `w`: those whose
/// records that are not sent to 0 add up to a weight other than 0. Raking
/// sends a record to 0 for good when its weight is 0, or when it falls in a
/// category whose control total is 0 (that category's factor is 0 in the
/// first pass); a category left with no other record stays at 0 whatever
/// its control total.
WeightReach categories_with_weight(std::span<const double> w, const std::vector<ew::MarginStruct>& prepared) {
  const std::size_t n = w.size();
  // Without a control total of 0 no record is sent to 0: every weight is live.
  const bool any_zero = std::any_of(prepared.begin(), prepared.end(), [](const ew::MarginStruct& mg) {
    return std::find(mg.targets.begin(), mg.targets.end(), 0.0) != mg.targets.end();
  });
  std::vector<double> live_buffer;
  if (any_zero) {
    live_buffer.assign(w.begin(), w.end());
    for (const ew::MarginStruct& mg : prepared)
      std::visit(
          [&](auto codes) {
            for (std::size_t i = 0; i < n; ++i)
              if (mg.targets[codes[i]] == 0.0) live_buffer[i] = 0.0;
          },
          mg.indices);
  }
  const std::span<const double> live = any_zero ? std::span<const double>(live_buffer) : w;
  WeightReach out;
  for (const ew::MarginStruct& mg : prepared) {
    std::vector<double> held = ew::sum_by_code(w, mg.indices, mg.n_groups);
    const std::vector<double> sums = any_zero ? ew::sum_by_code(live, mg.indices, mg.n_groups) : held;
    std::vector<std::uint8_t> reach(mg.n_groups);
    for (std::size_t g = 0; g < mg.n_groups; ++g) reach[g] = sums[g] != 0.0 ? 1 : 0;  // NaN spreads, as in raking
    out.reach.push_back(std::move(reach));
    out.held.push_back(std::move(held));
  }
  return out;
}

/// Refuses raking a weight column (the design weight or a replicate, as
/// `who` names it) when a positive control total cannot be met: its category
/// takes no weight (see categories_with_weight), so raking would leave it at
/// 0 and report the other margins met without it.
void refuse_unreachable(const std::string& who, std::span<const ew::MarginView> margins,
                        const std::vector<ew::MarginStruct>& prepared, const WeightReach& r) {
  for (std::size_t m = 0; m < prepared.size(); ++m) {
    const ew::MarginStruct& mg = prepared[m];
    for (std::size_t g = 0; g < mg.n_groups; ++g) {
      if (r.reach[m][g] || mg.targets[g] == 0.0) continue;
      const std::string category =
          "category " + margins[m].levels[g].repr() + " of margin " + repr_text(margins[m].name);
      if (r.held[m][g] == 0.0) wd::refuse_weightless("rake", who, category, mg.targets[g]);
      throw ValueError("Cannot rake " + who + ": every record of " + category +
                       " that carries weight is in a category whose control total is 0, so its control total " +
                       format_real(mg.targets[g]) + " cannot be met.");
    }
  }
}

/// Refuses controls whose margins add up to different totals over the
/// categories that can take weight (`reach`): raking cannot meet them all,
/// and its passes would end on the last margin's total. A category that
/// takes no weight stays at 0 whatever its total, so it counts for nothing.
void refuse_disagreeing_margins(std::span<const ew::MarginView> margins, const std::vector<ew::MarginStruct>& prepared,
                                const std::vector<std::vector<std::uint8_t>>& reach, double tol) {
  std::vector<double> sums(prepared.size(), 0.0);
  for (std::size_t m = 0; m < prepared.size(); ++m)
    for (std::size_t g = 0; g < prepared[m].n_groups; ++g)
      if (reach[m][g]) sums[m] += prepared[m].targets[g];
  for (std::size_t m = 1; m < prepared.size(); ++m) {
    const double scale = std::max(sums[0], sums[m]);
    if (scale > 0.0 && std::fabs(sums[m] - sums[0]) / scale > tol)
      throw ValueError("Margin totals disagree: " + repr_text(margins[0].name) + " sums to " +
                       format_real(sums[0]) + " but " + repr_text(margins[m].name) + " sums to " +
                       format_real(sums[m]) + " over the categories that carry weight; raking cannot meet both. "
                       "Give every margin the same total.");
  }
}

}  // namespace

ControlsType Weighting::controls_margins_template(const std::vector<std::pair<std::string, std::string>>& margins,
                                                  const MarginsTemplateOptions& o) {
  const std::string where = "Sample.weighting.controls_margins_template";
  const frame::DataFrame data = _sample.data();
  for (const auto& [margin, col] : margins)
    if (!data.has_column(col))
      throw KeyError(where + ": column " + repr_text(col) + " (for margin " + repr_text(margin) + ") not found.");
  ControlsType out;
  for (const auto& [margin, col] : margins) {
    const frame::Column& c = data.column(col).column();
    if (o.cat_na != "error" && o.cat_na != "level")
      throw ValueError(where + ": cat_na must be 'error' or 'level'.");
    if (o.cat_na == "error" && c.has_nulls())
      throw DimensionError("Missing values in margin column",
                           "Nulls found in " + repr_text(col) + ". Choose cat_na='level' or fix data.",
                           {.code = "MARGIN_NA",
                            .where = where,
                            .param = col,
                            .hint = "Use cat_na='level' to include a missing category."});
    const wd::DomainLabels labels = wd::labels_of_column(c);
    std::vector<Value> texts;
    // One text per distinct value (first row of each code).
    std::vector<std::size_t> first(labels.n_groups(), SIZE_MAX);
    for (std::size_t i = 0; i < labels.codes.size(); ++i)
      if (first[labels.codes[i]] == SIZE_MAX) first[labels.codes[i]] = i;
    for (std::size_t g = 0; g < labels.n_groups(); ++g) {
      const std::size_t i = first[g];
      std::string t = c.is_null(i) ? o.na_label : text_of(c, i);
      if (std::find(texts.begin(), texts.end(), Value(t)) == texts.end()) texts.emplace_back(std::move(t));
    }
    std::stable_sort(texts.begin(), texts.end(), _num_sort_key_less);
    DomainScalarMap m;
    for (const Value& t : texts) m.set(Category(t.as_text()), std::nan(""));
    out.set(Category(margin), std::move(m));
  }
  return out;
}

Sample& Weighting::rake(const RakeOptions& o) {
  const frame::DataFrame df = detail::internals(_sample)._data();
  const Design design = detail::internals(_sample)._design();
  const std::string wgt = wd::checked_weight(df, design, "rake()");
  if (o.replace && o.wgt_name) throw TypeError("Pass either replace=True or wgt_name=..., not both.");
  const std::optional<ControlsType> controls = ew::_normalize_controls_like(o.controls);
  const std::optional<ControlsType> factors = ew::_normalize_controls_like(o.factors);
  if (!controls && !factors) throw ValueError("Either 'control' or 'factor' must be specified.");
  if (controls && factors) throw ValueError("Provide exactly one of 'control' or 'factor'.");
  // A NaN compares false with everything: a NaN tolerance would never be met
  // (every pass run, then "did not converge" over exact weights), and a NaN
  // bound would never be checked. A tolerance of 0 or less is never met
  // either, and an infinite one is met by the first pass, whatever it left.
  if (!(o.tol > 0.0) || !std::isfinite(o.tol))
    throw ValueError("tol must be a positive finite number. Got " + format_real(o.tol) + ".");
  if (o.ll_bound && std::isnan(*o.ll_bound)) throw ValueError("ll_bound must be a number. Got nan.");
  if (o.up_bound && std::isnan(*o.up_bound)) throw ValueError("up_bound must be a number. Got nan.");
  if (o.ll_bound && o.up_bound && *o.ll_bound > *o.up_bound)
    throw ValueError("ll_bound cannot be greater than up_bound.");
  // No pass would leave the weights as they are and call it a failure to converge.
  if (o.max_iter < 1) throw ValueError("max_iter must be >= 1. Got " + std::to_string(o.max_iter) + ".");
  const ControlsType& given = controls ? *controls : *factors;
  std::vector<double> owned;
  const std::span<const double> w0 = wd::reals_of(df, wgt, owned);
  // The margins' codes take the fewest bytes that hold them: a margin of few
  // levels over many rows then costs a quarter of the memory or less.
  std::vector<std::pair<std::string, ew::CompactLabels>> labels;
  for (const auto& [name, inner] : given) {
    (void)inner;
    if (!name.is_text() || !df.has_column(name.as_text()))
      throw KeyError("Raking column " + quoted(name) + " not found in data.");
    const frame::Column& c = df.column(name.as_text()).column();
    if (c.size() != w0.size()) throw ValueError("Raking column " + quoted(name) + " length mismatch.");
    bool nulls = c.has_nulls();
    if (!nulls && c.dtype().is_real()) {
      std::vector<double> converted;
      const std::span<const double> v = frame::detail::column_reals(c, converted);
      nulls = std::any_of(v.begin(), v.end(), [](double x) { return std::isnan(x); });
    }
    if (nulls) throw ValueError("Raking column " + quoted(name) + " contains nulls.");
    labels.emplace_back(name.as_text(), wd::compact_labels_of_column(c));
  }
  const std::vector<ew::MarginView> processed = ew::margin_views(labels);
  // Before factors turn into totals: a missing weight would make them all NaN.
  wd::refuse_missing_weights("rake", "weight " + repr_text(wgt), w0);
  const ControlsType control_final =
      controls ? *controls : ew::_calculate_controls_from_factors(w0, processed, *factors);
  std::vector<Category> missing;
  std::vector<Category> extra;
  for (const ew::MarginView& mv : processed)
    if (!control_final.contains(Category(mv.name))) missing.emplace_back(mv.name);
  for (const auto& entry : control_final) {
    const Category& margin = entry.first;
    const bool is_col = margin.is_text() &&
                        std::any_of(processed.begin(), processed.end(),
                                    [&](const ew::MarginView& p) { return p.name == margin.as_text(); });
    if (!is_col) extra.push_back(margin);
  }
  if (!missing.empty() || !extra.empty())
    throw ValueError("Control totals must be provided for all specified raking columns (missing=" +
                     quoted_list(missing) + ", extra=" + quoted_list(extra) + ").");
  for (const auto& [name, inner] : control_final) {
    if (inner.empty()) throw ValueError("Control for column " + quoted(name) + " must be a non-empty mapping.");
    std::vector<double> totals;
    totals.reserve(inner.size());
    for (const auto& entry : inner) totals.push_back(entry.second);
    wd::check_control_totals(quoted(name), totals);
    wd::check_not_all_zero(quoted(name), totals);
    wd::check_finite_sum(quoted(name), totals);
  }
  // The targets of the categories present in the data, margin by margin.
  const std::vector<ew::MarginStruct> prepared = ew::_prepare_margins(w0.size(), processed, control_final);
  {
    // Controls that cannot be met are refused before the sample changes.
    // Totals derived from factors add up to the current total by
    // construction, and give a category without weight a total of 0.
    // A category that cannot take weight is named first: its positive
    // control is the cause, and the margins may well agree without it.
    const WeightReach r = categories_with_weight(w0, prepared);
    refuse_unreachable("weight " + repr_text(wgt), processed, prepared, r);
    if (controls) refuse_disagreeing_margins(processed, prepared, r.reach, o.tol);
  }
  const ew::RakeArgs args{.ll_bound = o.ll_bound,
                          .up_bound = o.up_bound,
                          .tol = o.tol,
                          .max_iter = o.max_iter,
                          .display_iter = o.display_iter};
  std::vector<Category> margin_names;
  for (const auto& entry : control_final) margin_names.push_back(entry.first);
  const std::string what = std::string(controls ? "Control totals" : "Factors") + " for " +
                           (margin_names.size() == 1 ? quoted(margin_names[0]) : quoted_list(margin_names));
  // How the raking of the design weight ended, and the replicates that
  // stopped at max_iter without converging with the largest last change
  // among them; noted on the sample once the whole operation succeeded.
  ew::RakeReport report;
  std::vector<std::string> missed_reps;
  double rep_diff = 0.0;
  std::vector<double> raked = ew::_rake(w0, processed, control_final, args, &report);
  wd::refuse_overflowing_weights(what, wgt, w0, raked);
  ew::RakeArgs rep_args = args;
  rep_args.display_iter = false;
  wd::commit_adjusted(_sample, df, design, wgt, std::move(raked), wd::output_choice(o),
                      {.column_prefix = "oru_raked_", .rep_prefix = "oru_raked_"},
                      [&](const std::vector<std::span<const double>>& cols) {
                        const std::vector<std::string> names = design.rep_wgts()->columns();
                        std::vector<std::vector<double>> out;
                        out.reserve(cols.size());
                        for (std::size_t j = 0; j < cols.size(); ++j) {
                          wd::refuse_missing_weights("rake", "replicate " + repr_text(names[j]), cols[j]);
                          refuse_unreachable("replicate " + repr_text(names[j]), processed, prepared,
                                             categories_with_weight(cols[j], prepared));
                          ew::RakeReport rep_report;
                          out.push_back(ew::_rake(cols[j], processed, control_final, rep_args, &rep_report));
                          wd::refuse_overflowing_weights(what, names[j], cols[j], out.back());
                          if (!rep_report.converged) {
                            missed_reps.push_back(names[j]);
                            // NaN (a replicate holding NaN) wins: it says most.
                            if (!(rep_report.max_rel_diff <= rep_diff)) rep_diff = rep_report.max_rel_diff;
                          }
                        }
                        return out;
                      });
  // One warning for the design weight and one for all replicates that
  // missed, so that many replicates do not crowd out other warnings.
  auto note = [&](const std::string& what_missed, double last_diff, std::optional<std::string> var,
                  const std::vector<std::string>& columns) {
    Value::List cols;
    for (const std::string& c : columns) cols.emplace_back(c);
    _sample.warn("CONVERGENCE_FAILED", "Raking did not converge",
                 "Raking of " + what_missed + " did not converge after " + std::to_string(o.max_iter) +
                     " iterations: the largest relative change of a weight in the last pass was " +
                     utils::_fmt_num(last_diff, {.sig = 6}) + " (tol " + format_real(o.tol) +
                     "), so the raked weights may miss the controls.",
                 "Sample.weighting.rake",
                 {.param = "max_iter",
                  .hint = "Increase max_iter, or check that the controls can be met together.",
                  .extra = ValueDict{{"tolerance", Value(o.tol)},
                                     {"last_diff", Value(last_diff)},
                                     {"columns", Value::list(std::move(cols))}},
                  .var = std::move(var)});
  };
  if (!report.converged) note(repr_text(wgt), report.max_rel_diff, wgt, {wgt});
  if (!missed_reps.empty()) {
    std::vector<std::string> first;
    for (std::size_t i = 0; i < missed_reps.size() && i < 5; ++i) first.push_back(repr_text(missed_reps[i]));
    const std::string list = wd::shortened_list(first, missed_reps.size());
    if (missed_reps.size() == 1)
      note("replicate " + list, rep_diff, missed_reps[0], missed_reps);
    else
      note(std::to_string(missed_reps.size()) + " replicates (" + list + ")", rep_diff, std::nullopt, missed_reps);
  }
  return _sample;
}

}  // namespace oru
