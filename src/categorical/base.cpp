// The Categorical accessor's tables: column collection, missing values, the
// factorised design, weights in table units, and the tabulation engine.
#include "oru/categorical/base.hpp"

#include <cmath>
#include <memory>

#include "estimation/base_internal.hpp"
#include "oru/core/sample.hpp"
#include "oru/engine/categorical/tabulation.hpp"
#include "oru/frame/cast.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/utils/checks.hpp"
#include "oru/utils/helpers.hpp"

namespace oru {

namespace {

namespace est = engine::estimation;
namespace tab = engine::categorical;

/// The sample's finite-population correction as the engines take it.
est::Fpc engine_fpc(const Fpc& fpc) {
  if (const auto* one = std::get_if<Number>(&fpc)) return est::Fpc(number_to_double(*one));
  CategoryMap<double> per_stratum;
  for (const auto& [k, v] : std::get<CategoryMap<Number>>(fpc)) per_stratum.set(k, number_to_double(v));
  return est::Fpc(std::move(per_stratum));
}

/// The levels of a table variable written as the column's values are
/// written as text, one per level.
std::vector<std::string> level_texts(const est::Labels& labels, const frame::Column& column) {
  std::vector<Value> values;
  values.reserve(labels.n_levels());
  for (const auto& l : labels.levels()) values.push_back(l.to_value());
  const frame::DataType& dt = column.dtype();
  const bool coded = dt.id() == frame::TypeId::Categorical || dt.id() == frame::TypeId::Enum;
  const frame::Column level_col = coded ? frame::Column::from_values(values) : frame::Column::from_values(values, dt);
  const frame::Column texts = frame::cast(level_col, frame::DataType::String(), false);
  std::vector<std::string> out;
  out.reserve(labels.n_levels());
  for (std::size_t k = 0; k < labels.n_levels(); ++k) out.emplace_back(texts.str(k));
  return out;
}

}  // namespace

Table Categorical::tabulate(const std::string& rowvar, const TabulateOptions& options) const {
  return tabulate(rowvar, std::nullopt, options);
}

Table Categorical::tabulate(const std::string& rowvar, const std::optional<std::string>& colvar,
                            const TabulateOptions& options) const {
  const frame::DataFrame& data = _sample._data();
  const Design& design = _sample._design();
  const bool has_col = colvar && !colvar->empty();

  // The analysis columns, then every column the design names, each once.
  std::vector<std::string> cols{rowvar};
  if (has_col) cols.push_back(*colvar);
  const std::vector<std::string> design_cols = design.specified_fields();
  cols.insert(cols.end(), design_cols.begin(), design_cols.end());
  cols = Sample::_dedup_preserve_order(cols);

  frame::DataFrame work = data.select(cols);
  if (options.drop_nulls) {
    work = drop_missing(work, cols, {.treat_infinite_as_missing = true});
  } else {
    assert_no_missing(work, cols);
  }

  // Strata, primary units and weights of the analysed rows.
  const std::shared_ptr<const detail::EstimationCache> cache = detail::build_estimation_cache(work, design);
  const std::vector<double> wgt = _scale_weights_for_units(cache->wgt, options.units, options.count_total);
  std::optional<double> scale;
  if (options.count_total) {
    scale = *options.count_total;
  } else if (options.units == TableUnits::PERCENT) {
    scale = 100.0;
  }

  const frame::Column& row_col = work.column(rowvar).column();
  const est::Labels row_native = detail::column_labels(row_col);
  const std::vector<std::string> row_texts = level_texts(row_native, row_col);
  std::optional<est::Labels> col_native;
  std::vector<std::string> col_texts;
  if (has_col) {
    const frame::Column& c = work.column(*colvar).column();
    col_native = detail::column_labels(c);
    col_texts = level_texts(*col_native, c);
  }

  tab::TabulateResult res = tab::_tabulate({.row = row_native,
                                            .col = col_native ? est::LabelsRef(*col_native) : est::LabelsRef(),
                                            .row_texts = row_texts,
                                            .col_texts = col_texts,
                                            .wgt = wgt,
                                            .stratum = cache->stratum ? est::LabelsRef(*cache->stratum) : est::LabelsRef(),
                                            .psu = cache->psu ? est::LabelsRef(*cache->psu) : est::LabelsRef(),
                                            .ssu = cache->ssu ? est::LabelsRef(*cache->ssu) : est::LabelsRef(),
                                            .fpc = engine_fpc(_sample._fpc()),
                                            .alpha = options.alpha,
                                            .scale = scale});

  return Table(TableArgs{.type = colvar ? TableType::TWO_WAY : TableType::ONE_WAY,
                         .rowvar = rowvar,
                         .colvar = colvar,
                         .estimates = std::move(res.cells),
                         .stats = std::move(res.stats),
                         .rowvals = row_native.levels(),
                         .colvals = col_native ? std::optional<std::vector<Category>>(col_native->levels())
                                               : std::nullopt,
                         .alpha = options.alpha});
}

}  // namespace oru
