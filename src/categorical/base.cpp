// The Categorical accessor's tables: column collection, missing values, the
// factorised design, weights in table units, and the tabulation engine.
#include "oru/categorical/base.hpp"

#include <cmath>
#include <memory>
#include <unordered_set>

#include "categorical/front_internal.hpp"
#include "oru/core/sample.hpp"
#include "engine/categorical/tabulation.hpp"
#include "engine/size_and_power/size.hpp"
#include "oru/frame/cast.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/utils/checks.hpp"
#include "utils/argument_normalizers.hpp"

namespace oru {

// Defined beside the accessor, not with the sample, so that the sample's
// sources do not depend on the analysis fronts.
Categorical Sample::categorical() { return Categorical(*this); }

namespace {

namespace est = engine::estimation;
namespace tab = engine::categorical;

/// The levels of a table variable (those of `labels`) in the column's order:
/// ascending (the factorised levels), or for coded text columns the order of
/// their categories.
std::vector<Category> level_values(const est::Labels& labels, const frame::Column& column) {
  const frame::TypeId id = column.dtype().id();
  if (id != frame::TypeId::Categorical && id != frame::TypeId::Enum) return labels.levels();
  std::unordered_set<std::string> used;
  for (const auto& l : labels.levels()) used.insert(l.str());
  std::vector<Category> out;
  out.reserve(used.size());
  for (const auto& t : *column.dict().dictionary)
    if (used.count(t) != 0) out.emplace_back(t);
  return out;
}

}  // namespace

Table Categorical::tabulate(const std::string& rowvar, const TabulateOptions& options) const {
  return tabulate(rowvar, std::nullopt, options);
}

Table Categorical::tabulate(const std::string& rowvar, const std::optional<std::string>& colvar,
                            const TabulateOptions& options) const {
  check_alpha(options.alpha);
  // Cells scaled to a total that is not a positive number would come out
  // negative, NaN or infinite, standard errors and all.
  if (options.count_total) engine::size_and_power::_check_positive(Number(*options.count_total), "count_total");
  const bool has_col = colvar && !colvar->empty();
  std::vector<std::string> cols{rowvar};
  if (has_col) cols.push_back(*colvar);
  const detail::CategoricalRows rows = detail::categorical_rows(_sample, std::move(cols), options.drop_nulls);
  const frame::DataFrame& work = rows.work;
  const std::shared_ptr<const detail::EstimationCache>& cache = rows.cache;
  const std::vector<double> wgt = _scale_weights_for_units(cache->wgt, options.units, options.count_total);
  std::optional<double> scale;
  if (options.count_total) {
    scale = *options.count_total;
  } else if (options.units == TableUnits::PERCENT) {
    scale = 100.0;
  }

  const frame::Column& row_col = work.column(rowvar).column();
  // The levels of the table: those that carry weight.
  const std::shared_ptr<const est::Labels> row_codes = detail::weighted_codes(_sample, rows, rowvar);
  const est::Labels& row_native = *row_codes;
  const std::vector<std::string> row_texts = detail::level_texts(row_native, row_col);
  std::shared_ptr<const est::Labels> col_native;
  std::vector<std::string> col_texts;
  if (has_col) {
    col_native = detail::weighted_codes(_sample, rows, *colvar);
    col_texts = detail::level_texts(*col_native, work.column(*colvar).column());
  }

  tab::TabulateResult res = tab::_tabulate({.row = row_native,
                                            .col = col_native ? est::LabelsRef(*col_native) : est::LabelsRef(),
                                            .row_texts = row_texts,
                                            .col_texts = col_texts,
                                            .wgt = wgt,
                                            .stratum = cache->stratum ? est::LabelsRef(*cache->stratum) : est::LabelsRef(),
                                            .psu = cache->psu ? est::LabelsRef(*cache->psu) : est::LabelsRef(),
                                            .ssu = cache->ssu ? est::LabelsRef(*cache->ssu) : est::LabelsRef(),
                                            .fpc = cache->fpc,
                                            .alpha = options.alpha,
                                            .design_index = cache->index ? &*cache->index : nullptr,
                                            .scale = scale,
                                            .units = options.units,
                                            .row_name = rowvar,
                                            .col_name = has_col ? *colvar : std::string()});

  return Table(TableArgs{.type = colvar ? TableType::TWO_WAY : TableType::ONE_WAY,
                         .rowvar = rowvar,
                         .colvar = colvar,
                         .estimates = std::move(res.cells),
                         .stats = std::move(res.stats),
                         .rowvals = level_values(row_native, row_col),
                         .colvals = col_native ? std::optional<std::vector<Category>>(
                                                     level_values(*col_native, work.column(*colvar).column()))
                                               : std::nullopt,
                         .alpha = options.alpha});
}

}  // namespace oru
