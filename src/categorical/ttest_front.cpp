// The Categorical accessor's t-tests: column collection, missing values, the
// sample's design arrays, the analysis vector (or paired differences), the
// group and domain codes, and the t-test engine.
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "categorical/front_internal.hpp"
#include "core/sample_internals.hpp"
#include "oru/categorical/base.hpp"
#include "oru/core/sample.hpp"
#include "engine/categorical/ttesting.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/cast.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/utils/checks.hpp"

namespace oru {

namespace {

namespace est = engine::estimation;
namespace ttest_engine = engine::categorical;

bool given(const std::optional<std::string>& name) { return name && !name->empty(); }

/// The values of a numeric analysis column: a view of the column's reals, or
/// of `owned` when they had to be converted.
std::span<const double> numeric_values(const frame::DataFrame& work, const std::string& name,
                                       std::vector<double>& owned) {
  const frame::Column& c = work.column(name).column();
  if (!c.dtype().is_numeric() && c.dtype().id() != frame::TypeId::Boolean)
    throw TypeError("column '" + name + "' must be numeric for a t-test");
  return detail::column_reals(c, owned);
}

/// Domains of per-domain tests: labels whose level order is the text order
/// of the column's values, and per level its text and the column's value.
/// When the values already sort as their texts do, the column's codes serve
/// as they are and only the levels of the results are rewritten as texts.
struct Domains {
  std::shared_ptr<const est::Labels> labels{};
  std::vector<Category> texts{};
  std::vector<Category> values{};

  /// The position of a level of `labels`, or none.
  [[nodiscard]] std::optional<std::size_t> find(const Category& level) const {
    const auto& levels = labels->levels();
    for (std::size_t k = 0; k < levels.size(); ++k)
      if (levels[k] == level && levels[k].kind() == level.kind()) return k;
    return std::nullopt;
  }
  /// The text of a level of `labels`.
  [[nodiscard]] Category text_of(const Category& level) const {
    const std::optional<std::size_t> k = find(level);
    return k ? texts[*k] : level;
  }
  /// The column's value of a level of `labels`.
  [[nodiscard]] Category value_of(const Category& level) const {
    const std::optional<std::size_t> k = find(level);
    return k ? values[*k] : level;
  }
};

Domains text_domains(const frame::Column& column, std::shared_ptr<const est::Labels> native) {
  std::vector<std::string> level_texts = detail::level_texts(*native, column);
  // Text order of the levels, and each native code's place in it.
  std::vector<std::uint32_t> order(level_texts.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = static_cast<std::uint32_t>(k);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return level_texts[a] < level_texts[b]; });
  const bool same_order = std::is_sorted(order.begin(), order.end());
  Domains d;
  if (same_order) {
    d.values = native->levels();
    d.labels = std::move(native);
    for (auto& t : level_texts) d.texts.emplace_back(std::move(t));
    return d;
  }
  std::vector<std::uint32_t> rank(order.size());
  std::vector<Category> levels;
  levels.reserve(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    rank[order[k]] = static_cast<std::uint32_t>(k);
    levels.emplace_back(std::move(level_texts[order[k]]));
    d.values.push_back(native->levels()[order[k]]);
  }
  const auto codes = native->codes();
  std::vector<std::uint32_t> out(codes.size());
  for (std::size_t i = 0; i < codes.size(); ++i) out[i] = rank[codes[i]];
  d.labels = std::make_shared<const est::Labels>(est::Labels::from_codes(std::move(out), std::move(levels)));
  d.texts = d.labels->levels();
  return d;
}

/// The domain levels of per-domain results written as texts.
void relabel_domains(std::vector<TTestItem>& items, const Domains& domains) {
  for (auto& item : items) {
    if (auto* one = std::get_if<TTestOneGroup>(&item)) {
      for (auto& e : one->estimates)
        if (e.group_level) e.group_level = domains.text_of(*e.group_level);
    } else {
      for (auto& e : std::get<TTestTwoGroups>(item).estimates)
        if (e.by_level) e.by_level = domains.text_of(*e.by_level);
    }
  }
}

const TTestStats* stats_of(const TTestItem& item) {
  if (const auto* one = std::get_if<TTestOneGroup>(&item)) return one->stats ? &*one->stats : nullptr;
  const auto& two = std::get<TTestTwoGroups>(item);
  if (!two.stats) return nullptr;
  return two.stats->equal_var ? &*two.stats->equal_var : (two.stats->unequal_var ? &*two.stats->unequal_var : nullptr);
}

/// Records on the sample that some tests had no design degrees of freedom
/// (fewer than two primary units in every stratum of their rows), so that a
/// NaN statistic does not go unexplained. Tests of domains without weight
/// (`weightless`, per item) have their own warning.
void warn_without_df(Sample& sample, const std::vector<TTestItem>& items, const std::vector<bool>& weightless,
                     const std::string& y, const std::string& where) {
  std::size_t n_bad = 0;
  double df = 0.0;
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (weightless[k]) continue;
    const TTestStats* st = stats_of(items[k]);
    if (st && !(number_to_double(st->df) > 0.0)) {
      ++n_bad;
      df = number_to_double(st->df);
    }
  }
  if (n_bad == 0) return;
  std::string detail;
  if (items.size() == 1) {
    detail = "The design has too few degrees of freedom (" + number_repr(Number(df)) + ") for the t-test of " +
             repr_text(y) + ": no stratum has two primary units among its rows. Its statistic and p-values are NaN.";
  } else {
    detail = std::to_string(n_bad) + " of the " + std::to_string(items.size()) + " t-tests of " + repr_text(y) +
             " have too few degrees of freedom: no stratum has two primary units among their rows. Their statistics "
             "and p-values are NaN.";
  }
  sample.warn("TTEST_NONPOSITIVE_DF", "T-test unavailable", std::move(detail), where);
}

/// Records on the sample that some tests with degrees of freedom have no
/// p-values because their standard error is 0 or not finite (every unit with
/// the same mean, one row per group), so that an infinite t is not read as
/// overwhelming evidence.
void warn_without_se(Sample& sample, const std::vector<TTestItem>& items, const std::vector<bool>& weightless,
                     const std::string& y, const std::string& where) {
  std::size_t n_bad = 0;
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (weightless[k]) continue;
    const TTestStats* st = stats_of(items[k]);
    if (st && number_to_double(st->df) > 0.0 && std::isnan(st->p_value.not_equal)) ++n_bad;
  }
  if (n_bad == 0) return;
  std::string detail;
  if (items.size() == 1) {
    detail = "The t-test of " + repr_text(y) +
             " has a standard error of 0 or one that is not finite: there is no variation to test against. Its "
             "p-values are NaN.";
  } else {
    detail = std::to_string(n_bad) + " of the " + std::to_string(items.size()) + " t-tests of " + repr_text(y) +
             " have a standard error of 0 or one that is not finite: there is no variation to test against. Their "
             "p-values are NaN.";
  }
  sample.warn("TTEST_NO_STANDARD_ERROR", "T-test unavailable", std::move(detail), where);
}

ttest_engine::TTestArgs design_args(const detail::EstimationCache& cache) {
  ttest_engine::TTestArgs a;
  a.wgt = cache.wgt;
  a.stratum = cache.stratum ? est::LabelsRef(*cache.stratum) : est::LabelsRef();
  a.psu = cache.psu ? est::LabelsRef(*cache.psu) : est::LabelsRef();
  a.ssu = cache.ssu ? est::LabelsRef(*cache.ssu) : est::LabelsRef();
  a.fpc = cache.fpc;
  a.design_index = cache.index ? &*cache.index : nullptr;
  return a;
}

}  // namespace

TTestOneGroup Categorical::ttest_one_group(const std::string& y, Number mean_h0,
                                           const TTestOneGroupOptions& options) const {
  check_alpha(options.alpha);
  ttest_engine::check_mean_h0(mean_h0);
  if (options.by) {
    (void)detail::_to_cols(NameSpec(*options.by));  // an empty name: "column names must not be empty strings"
    throw ValueError("ttest_one_group runs one test over all rows; use ttest(y, {.by = ...}) for one test per domain");
  }
  const detail::CategoricalRows p = detail::categorical_rows(_sample, {y}, options.drop_nulls);
  std::vector<double> owned;
  const std::span<const double> values = numeric_values(p.work, y, owned);
  ttest_engine::TTestArgs a = design_args(*p.cache);
  a.y = values;
  a.y_name = y;
  a.mean_h0 = mean_h0;
  a.alpha = options.alpha;
  TTestOneGroup out = ttest_engine::_one_sample_one_group(a);
  warn_without_df(_sample, {out}, {false}, y, "Categorical.ttest_one_group");
  warn_without_se(_sample, {out}, {false}, y, "Categorical.ttest_one_group");
  return out;
}

TTestResults Categorical::ttest(const std::string& y, const TTestOptions& options) const {
  check_alpha(options.alpha);
  ttest_engine::check_mean_h0(options.mean_h0);
  const bool paired = given(options.y_pair);
  const bool grouped = given(options.group);
  if (options.by) (void)detail::_to_cols(NameSpec(*options.by));  // refuses an empty name
  const bool by_domain = options.by.has_value();

  std::vector<std::string> cols{y};
  if (paired) cols.push_back(*options.y_pair);
  if (grouped) cols.push_back(*options.group);
  if (by_domain) cols.push_back(*options.by);
  const detail::CategoricalRows p = detail::categorical_rows(_sample, cols, options.drop_nulls);

  std::vector<double> owned;
  std::span<const double> values = numeric_values(p.work, y, owned);
  std::string y_name = y;
  std::vector<double> differences;
  if (paired) {
    std::vector<double> other_owned;
    const std::span<const double> other = numeric_values(p.work, *options.y_pair, other_owned);
    differences.resize(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) differences[i] = values[i] - other[i];
    values = differences;
    y_name = "oru_" + y + "_minus_" + *options.y_pair;
  }
  // Group codes: the levels that carry weight. Domains keep every level: one
  // without weight has its NaN tests and a warning, as an estimate by domain.
  std::shared_ptr<const est::Labels> group;
  if (grouped) {
    group = detail::weighted_codes(_sample, p, *options.group);
  }
  std::optional<Domains> by;
  if (by_domain) by = text_domains(p.work.column(*options.by).column(), detail::categorical_codes(_sample, p, *options.by));

  ttest_engine::TTestArgs a = design_args(*p.cache);
  a.y = values;
  a.y_name = y_name;
  a.mean_h0 = options.mean_h0;
  if (group) {
    a.group = *group;  // kept alive by `group` until the engine returns
    a.group_name = *options.group;
  }
  if (by) {
    a.by = *by->labels;
    a.by_name = *options.by;
  }
  a.alpha = options.alpha;
  std::vector<Category> weightless_domains;
  if (by) a.weightless_domains = &weightless_domains;
  std::vector<TTestItem> items = ttest_engine::_ttest_by(a);
  // Per item, whether its domain holds no weight (items follow the domains).
  std::vector<bool> weightless(items.size(), false);
  for (const Category& d : weightless_domains) {
    const std::optional<std::size_t> k = by->find(d);
    if (k && *k < items.size()) weightless[*k] = true;
    detail::warn_weightless_domain(_sample, by->value_of(d).repr(), repr_text(*options.by),
                                   "its estimates, their standard errors and its test", "Categorical.ttest",
                                   *options.by);
  }
  if (by) relabel_domains(items, *by);
  warn_without_df(_sample, items, weightless, y, "Categorical.ttest");
  warn_without_se(_sample, items, weightless, y, "Categorical.ttest");
  return TTestResults(std::move(items));
}

}  // namespace oru
