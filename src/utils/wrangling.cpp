/*
 * Works on whole columns and returns new tables, leaving the input as it was. NaN is first folded
 * into the validity mask of each real column, so the row filter after it has to look at nulls
 * alone. The strata search groups rows twice, by stratum and by (stratum, PSU), then counts the
 * second groups inside the first.
 */
#include "utils/wrangling.hpp"

#include <cmath>
#include <cstdint>
#include <span>

#include "oru/frame/aggregate.hpp"
#include "oru/frame/dataframe.hpp"

namespace oru {
namespace {

// The column with NaN entries turned into nulls, or nothing when it has none.
template <class T>
std::optional<frame::Column> nan_to_null(const frame::Column& c) {
  const std::span<const T> values = c.values<T>();
  const auto valid = c.validity();
  frame::Validity out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // An entry that is already null is passed over whatever its slot holds, so NaN under a null
    // does not cause a new column.
    if (!std::isnan(values[i]) || (!valid.empty() && !valid[i])) continue;
    // Built at the first NaN only. An empty validity means no nulls, so the mask starts as all
    // ones; otherwise it starts from the old mask, which keeps the earlier nulls.
    if (out.empty()) out = valid.empty() ? frame::Validity(values.size(), 1) : frame::Validity(valid.begin(), valid.end());
    out[i] = 0;
  }
  if (out.empty()) return std::nullopt;
  return c.with_validity(std::move(out));
}

}  // namespace

frame::DataFrame _remove_nans(const frame::DataFrame& data, const std::vector<std::optional<std::string>>& cols_null) {
  std::vector<std::string> names;
  for (const auto& n : cols_null) {
    if (n) names.push_back(*n);
  }
  // Every name must exist before anything is computed.
  for (const auto& n : names) (void)data.column(n);

  frame::DataFrame out = data;
  for (const frame::Series& s : data.series()) {
    std::optional<frame::Column> replaced;
    if (s.dtype().id() == frame::TypeId::Float64) replaced = nan_to_null<double>(s.column());
    else if (s.dtype().id() == frame::TypeId::Float32) replaced = nan_to_null<float>(s.column());
    if (replaced) out = out.with_column(frame::Series(s.name(), std::move(*replaced)));
  }

  const std::size_t n = out.height();
  std::vector<std::uint8_t> keep(n, 1);
  bool dropped = false;
  for (const auto& name : names) {
    const frame::Column& c = out.column(name).column();
    if (c.null_count() == 0) continue;
    const auto valid = c.validity();
    // Columns without nulls were skipped above, because their validity may be empty and could not
    // be indexed here.
    for (std::size_t i = 0; i < n; ++i) keep[i] &= valid[i];
    dropped = true;
  }
  if (!dropped) return out;
  return out.filter(frame::Column::from_bool(std::move(keep)));
}

frame::Series _get_single_psu_strata(const frame::DataFrame& data, std::string_view stratum, std::string_view psu) {
  const frame::Series& strata = data.column(stratum);
  const frame::Column& psus = data.column(psu).column();

  const frame::Column* stratum_key[] = {&strata.column()};
  const frame::Groups by_stratum = frame::group_rows(stratum_key);
  const frame::Column* pair_key[] = {&strata.column(), &psus};
  const frame::Groups by_pair = frame::group_rows(pair_key);

  // Distinct PSU values per stratum: one per (stratum, PSU) group, nulls aside.
  std::vector<std::size_t> n_psus(by_stratum.count(), 0);
  for (const std::size_t row : by_pair.first_row) {
    // With PSUs 1, 1 and null in stratum A the pair groups are (A, 1) and (A, null); only the
    // first counts, so A has one PSU and is returned.
    if (psus.is_valid(row)) ++n_psus[by_stratum.ids[row]];
  }
  std::vector<std::size_t> rows;
  for (std::size_t g = 0; g < by_stratum.count(); ++g) {
    if (n_psus[g] == 1) rows.push_back(by_stratum.first_row[g]);
  }
  return frame::Series(strata.name(), strata.column().take(rows));
}

}  // namespace oru
