// The Categorical accessor's t-tests: column collection, missing values, the
// sample's design arrays, the analysis vector (or paired differences), the
// group and domain codes, and the t-test engine.
#include <memory>

#include "estimation/base_internal.hpp"
#include "oru/categorical/base.hpp"
#include "oru/core/sample.hpp"
#include "oru/engine/categorical/ttesting.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/cast.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/utils/checks.hpp"

namespace oru {

namespace {

namespace est = engine::estimation;
namespace ttest_engine = engine::categorical;

bool given(const std::optional<std::string>& name) { return name && !name->empty(); }

/// The analysed rows of a request and the design over them.
struct Prepared {
  frame::DataFrame work{};
  std::shared_ptr<const detail::EstimationCache> cache{};
};

Prepared prepare(const Sample& sample, std::vector<std::string> cols, bool drop_nulls) {
  const frame::DataFrame& data = sample._data();
  const Design& design = sample._design();
  const std::vector<std::string> design_cols = design.specified_fields();
  cols.insert(cols.end(), design_cols.begin(), design_cols.end());
  cols = Sample::_dedup_preserve_order(cols);

  Prepared p;
  p.work = data.select(cols);
  if (drop_nulls) {
    p.work = drop_missing(p.work, cols, {.treat_infinite_as_missing = true});
  } else {
    assert_no_missing(p.work, cols);
  }
  // Every row analysed: the sample's own design index; otherwise one over the kept rows.
  p.cache = p.work.height() == data.height() ? sample._design_index()
                                              : detail::build_estimation_cache(p.work, design, sample._fpc());
  return p;
}

/// The values of a numeric analysis column.
std::vector<double> numeric_values(const frame::DataFrame& work, const std::string& name) {
  const frame::Column& c = work.column(name).column();
  if (!c.dtype().is_numeric() && c.dtype().id() != frame::TypeId::Boolean)
    throw TypeError("column '" + name + "' must be numeric for a t-test");
  std::vector<double> owned;
  const std::span<const double> v = detail::column_reals(c, owned);
  if (owned.empty() && !v.empty()) return {v.begin(), v.end()};
  return owned;
}

/// Domains as the texts of the column's values, in text order.
est::Labels text_labels(const frame::Column& column) {
  const est::Labels native = detail::column_labels(column);
  std::vector<Value> values;
  values.reserve(native.n_levels());
  for (const auto& l : native.levels()) values.push_back(l.to_value());
  const frame::DataType& dt = column.dtype();
  const bool coded = dt.id() == frame::TypeId::Categorical || dt.id() == frame::TypeId::Enum;
  const frame::Column level_col = coded ? frame::Column::from_values(values) : frame::Column::from_values(values, dt);
  const frame::Column texts = frame::cast(level_col, frame::DataType::String(), false);
  std::vector<Category> levels;
  levels.reserve(native.n_levels());
  for (std::size_t k = 0; k < native.n_levels(); ++k) levels.emplace_back(std::string(texts.str(k)));
  const auto codes = native.codes();
  return est::Labels::from_codes({codes.begin(), codes.end()}, std::move(levels));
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
  if (options.by) {
    (void)Sample::_to_cols(NameSpec(*options.by));  // an empty name: "column names must not be empty strings"
    throw ValueError("ttest_one_group runs one test over all rows; use ttest(y, {.by = ...}) for one test per domain");
  }
  const Prepared p = prepare(_sample, {y}, options.drop_nulls);
  const std::vector<double> values = numeric_values(p.work, y);
  ttest_engine::TTestArgs a = design_args(*p.cache);
  a.y = values;
  a.y_name = y;
  a.mean_h0 = mean_h0;
  a.alpha = options.alpha;
  return ttest_engine::_one_sample_one_group(a);
}

TTestResults Categorical::ttest(const std::string& y, const TTestOptions& options) const {
  const bool paired = given(options.y_pair);
  const bool grouped = given(options.group);
  if (options.by) (void)Sample::_to_cols(NameSpec(*options.by));  // refuses an empty name
  const bool by_domain = options.by.has_value();

  std::vector<std::string> cols{y};
  if (paired) cols.push_back(*options.y_pair);
  if (grouped) cols.push_back(*options.group);
  if (by_domain) cols.push_back(*options.by);
  const Prepared p = prepare(_sample, cols, options.drop_nulls);

  std::vector<double> values = numeric_values(p.work, y);
  std::string y_name = y;
  if (paired) {
    const std::vector<double> other = numeric_values(p.work, *options.y_pair);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] -= other[i];
    y_name = "oru_" + y + "_minus_" + *options.y_pair;
  }
  std::optional<est::Labels> group;
  if (grouped) group = detail::column_labels(p.work.column(*options.group).column());
  std::optional<est::Labels> by;
  if (by_domain) by = text_labels(p.work.column(*options.by).column());

  ttest_engine::TTestArgs a = design_args(*p.cache);
  a.y = values;
  a.y_name = y_name;
  a.mean_h0 = options.mean_h0;
  if (group) {
    a.group = *group;
    a.group_name = *options.group;
  }
  if (by) {
    a.by = *by;
    a.by_name = *options.by;
  }
  a.alpha = options.alpha;
  return TTestResults(ttest_engine::_ttest_by(a));
}

}  // namespace oru
