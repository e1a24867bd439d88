// Replicate-weight creation: jackknife, bootstrap and BRR columns written as
// complete weights (design weight times the coefficient of the row's unit).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/sample_internals.hpp"
#include "detail/memory.hpp"
#include "engine/estimation/taylor.hpp"
#include "engine/weighting/replication.hpp"
#include "frame/detail/keys.hpp"
#include "oru/core/design_changes.hpp"
#include "oru/core/sample.hpp"
#include "oru/exceptions.hpp"
#include "oru/utils/checks.hpp"
#include "weighting/weight_update.hpp"

namespace oru {

namespace wd = weighting_detail;
namespace ew = engine::weighting;
namespace est = engine::estimation;

namespace {

constexpr std::uint32_t kNoUnit = UINT32_MAX;

/// The rows, strata and units the replicates are built on.
struct UnitsOfRows {
  /// Per row of the whole table, the canonical unit code or kNoUnit.
  std::vector<std::uint32_t> unit_of_row;
  /// Per working row: unit and stratum codes.
  std::vector<std::uint32_t> psu;
  std::vector<std::uint32_t> stratum;
  bool stratified = false;
  std::vector<Value> strata_levels;
  std::size_t n_units = 0;
};

bool row_is_missing(const frame::Column& c, std::size_t i) {
  if (c.is_null(i)) return true;
  if (c.dtype().is_real()) {
    const Value v = c.value(i);
    return !std::isfinite(v.as_real());
  }
  return false;
}

UnitsOfRows units_of_rows(const frame::DataFrame& df, const Design& design, bool drop_nulls) {
  const std::vector<std::string> strat_cols = design.stratum().names();
  const std::vector<std::string> psu_cols = design.psu().names();
  std::vector<std::string> keys = strat_cols;
  keys.insert(keys.end(), psu_cols.begin(), psu_cols.end());
  const std::size_t n = df.height();
  std::vector<std::uint8_t> keep(n, 1);
  bool dropped = false;
  if (drop_nulls) {
    std::vector<std::string> needed;
    if (design.wgt()) needed.push_back(*design.wgt());
    for (const auto& k : keys)
      if (std::find(needed.begin(), needed.end(), k) == needed.end()) needed.push_back(k);
    std::vector<std::string> absent;
    for (const auto& c : needed)
      if (!df.has_column(c)) absent.push_back(c);
    if (!absent.empty()) (void)drop_missing(df.head(0), needed);  // throws "Columns not found: [...]"
    for (const auto& name : needed) {
      const frame::Column& c = df.column(name).column();
      if (!c.has_nulls() && !c.dtype().is_real()) continue;
      if (c.dtype().is_real() && !c.has_nulls()) {
        const std::vector<double> v = c.to_doubles();
        for (std::size_t i = 0; i < n; ++i)
          if (!std::isfinite(v[i])) keep[i] = 0, dropped = true;
        continue;
      }
      for (std::size_t i = 0; i < n; ++i)
        if (keep[i] && row_is_missing(c, i)) keep[i] = 0, dropped = true;
    }
  } else {
    for (const auto& k : keys) (void)df.column(k);  // ColumnNotFound when absent
    assert_no_missing(df, keys);
  }
  frame::DataFrame work = df;
  if (dropped) work = df.select(keys).filter(frame::Column::from_bool(keep));
  UnitsOfRows out;
  const wd::DomainLabels units = wd::labels_of_columns(work, keys);
  out.psu = units.codes;
  out.n_units = units.n_groups();
  if (!strat_cols.empty()) {
    const wd::DomainLabels strata = wd::labels_of_columns(work, strat_cols);
    out.stratum = strata.codes;
    out.strata_levels = strata.levels;
    out.stratified = true;
  }
  out.unit_of_row.assign(n, kNoUnit);
  for (std::size_t i = 0, j = 0; i < n; ++i)
    if (keep[i]) out.unit_of_row[i] = out.psu[j++];
  return out;
}

/// Labels of the codes 0 .. n_levels - 1 (the codes of units or strata).
est::Labels labels_of_codes(const std::vector<std::uint32_t>& codes, std::size_t n_levels) {
  std::vector<Category> levels;
  levels.reserve(n_levels);
  for (std::size_t k = 0; k < n_levels; ++k) levels.emplace_back(static_cast<std::int64_t>(k));
  return est::Labels::from_codes(codes, std::move(levels));
}

/// The degrees of freedom the replicates record: per stratum its units that
/// hold a record of design weight other than 0, less one, summed over the
/// strata that hold such a unit; counted as the Taylor variance counts them.
/// Units and strata kept with weight 0 (nonrespondents, records out of
/// scope) change no replicate estimate, so they add no degree of freedom
/// either: a sample with and without them gets the same limits. At least 1,
/// as on the Taylor road (a sample with one weighted unit or none).
std::int64_t replicate_df(const frame::DataFrame& df, const Design& design, const UnitsOfRows& u) {
  std::vector<double> w(u.psu.size(), 1.0);
  if (design.wgt()) {
    const std::vector<double> all = df.to_doubles(*design.wgt());
    for (std::size_t i = 0, j = 0; i < all.size(); ++i)
      if (u.unit_of_row[i] != kNoUnit) w[j++] = all[i];
  }
  const est::Labels psu = labels_of_codes(u.psu, u.n_units);
  std::optional<est::Labels> stratum;
  if (u.stratified) stratum = labels_of_codes(u.stratum, u.strata_levels.size());
  const std::int64_t counted = est::_degrees_of_freedom(
      {.wgt = w, .stratum = stratum ? est::LabelsRef(*stratum) : est::LabelsRef(), .psu = psu});
  return std::max<std::int64_t>(counted, 1);
}

/// A prefix whose replicate names are all new columns: the prefix itself, or
/// prefix_1, prefix_2, … (existing columns are never overwritten).
std::string free_prefix(const frame::DataFrame& df, const std::string& prefix, std::int64_t n_reps) {
  auto clashes = [&](const std::string& p) {
    for (const auto& name : _name_rep_cols(p, n_reps))
      if (df.has_column(name)) return true;
    return false;
  };
  if (!clashes(prefix)) return prefix;
  for (std::int64_t k = 1;; ++k) {
    std::string p = prefix + "_" + std::to_string(k);
    if (!clashes(p)) return p;
  }
}

/// The table with one complete weight column per replicate.
frame::DataFrame spread(const frame::DataFrame& df, const Design& design, const UnitsOfRows& u, const Matrix& coefs,
                        const std::string& prefix) {
  const std::size_t n = df.height();
  const std::size_t R = coefs.cols;
  if (coefs.rows != u.n_units) throw RuntimeError("Replicate rows do not match number of PSUs.");
  std::vector<double> w;
  if (design.wgt()) w = df.to_doubles(*design.wgt());
  const std::vector<std::string> names = _name_rep_cols(prefix, static_cast<std::int64_t>(R));
  frame::DataFrame out = df;
  for (std::size_t r = 0; r < R; ++r) {
    // Fresh memory for every column: huge pages spare most first-touch faults.
    std::vector<double> col;
    frame::detail::resize_large(col, n);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t unit = u.unit_of_row[i];
      if (unit == kNoUnit) {
        col[i] = std::nan("");
        continue;
      }
      const double c = coefs.data[static_cast<std::size_t>(unit) * R + r];
      col[i] = w.empty() ? c : w[i] * c;
    }
    out = out.with_column(frame::Series(names[r], wd::real_column(std::move(col))));
  }
  return out;
}

/// At least 2 replicates: a variance needs two.
void check_min_reps(std::int64_t n_reps) {
  if (n_reps < 2) throw ValueError("n_reps must be >= 2. Got " + std::to_string(n_reps) + ".");
}

/// No more replicates than memory holds when each needs `per_rep` reals (its
/// column of `rows` reals, or more), checked before anything is allocated.
/// `asked` is the n_reps the caller gave, `reps` the number it leads to.
void check_reps_fit(std::int64_t asked, std::int64_t reps, std::uint64_t per_rep, std::size_t rows) {
  if (static_cast<std::uint64_t>(reps) > detail::objects_that_fit(sizeof(double)) / std::max<std::uint64_t>(per_rep, 1)) {
    throw ValueError("n_reps=" + std::to_string(asked) + " is too large: its replicate weights (" +
                     std::to_string(reps) + " columns of " + std::to_string(rows) +
                     " rows) would not fit in memory.");
  }
}

/// The bootstrap's one rule on n_reps: at least 2, and no more than memory
/// holds as columns of `rows` reals, checked before anything is drawn.
void check_bootstrap_reps(std::int64_t n_reps, std::size_t rows) {
  check_min_reps(n_reps);
  check_reps_fit(n_reps, n_reps, rows, rows);
}

std::string chosen_prefix(const std::optional<std::string>& rep_prefix, const char* fallback) {
  return rep_prefix && !rep_prefix->empty() ? *rep_prefix : std::string(fallback);
}

}  // namespace

Sample& Weighting::create_jk_wgts(const CreateJkOptions& o) {
  const frame::DataFrame df = detail::internals(_sample)._data();
  const Design design = detail::internals(_sample)._design();
  if (design.psu().is_unset()) throw ValueError("Jackknife requires at least psu; stratum optional.");
  const UnitsOfRows u = units_of_rows(df, design, o.drop_nulls);
  if (u.stratified) {
    std::vector<std::int64_t> count(u.strata_levels.size(), 0);
    std::vector<std::uint8_t> seen(u.n_units, 0);
    for (std::size_t i = 0; i < u.psu.size(); ++i)
      if (!seen[u.psu[i]]) seen[u.psu[i]] = 1, ++count[u.stratum[i]];
    for (std::size_t h = 0; h < count.size(); ++h)
      if (count[h] <= 1)
        throw ValueError("Jackknife requires at least 2 PSUs per stratum. Stratum " + u.strata_levels[h].repr() +
                         " has only " + std::to_string(count[h]) + ".");
  }
  const auto n_reps = static_cast<std::int64_t>(u.n_units);
  const std::optional<std::span<const std::uint32_t>> strat =
      u.stratified ? std::optional<std::span<const std::uint32_t>>(u.stratum) : std::nullopt;
  const Matrix coefs = ew::_jkn_replicates(n_reps, u.psu, strat);
  if (static_cast<std::int64_t>(coefs.rows) != n_reps)
    throw RuntimeError("Jackknife replicate rows do not match number of PSUs.");
  const std::vector<double> rep_coefs = ew::_jkn_rep_coefs(u.psu, strat);
  const std::string prefix = free_prefix(df, chosen_prefix(o.rep_prefix, "oru_jnk_wgt"), n_reps);
  // Variance: stratum h's replicates weigh (n_h - 1) / n_h.
  const RepWeights record(EstMethod::JACKKNIFE, prefix, n_reps,
                          {.fay_coef = 0.0, .df = replicate_df(df, design, u), .rep_coefs = rep_coefs});
  Design new_design = design.fill_missing({.rep_wgts = record});
  frame::DataFrame out = spread(df, design, u, coefs, prefix);
  _sample.set_data(std::move(out));
  _sample.set_design(std::move(new_design));
  return _sample;
}

Sample& Weighting::create_bs_wgts(std::optional<std::int64_t> n_reps, const CreateBsOptions& o) {
  const frame::DataFrame df = detail::internals(_sample)._data();
  const Design design = detail::internals(_sample)._design();
  if (design.psu().is_unset()) throw ValueError("Bootstrap requires at least psu; stratum optional.");
  if (!n_reps) throw ValueError("n_reps must be specified for Bootstrap.");
  check_bootstrap_reps(*n_reps, df.height());
  const UnitsOfRows u = units_of_rows(df, design, o.drop_nulls);
  const std::shared_ptr<rng::Generator> gen = resolve_random_state(o.rstate);
  const std::optional<std::span<const std::uint32_t>> strat =
      u.stratified ? std::optional<std::span<const std::uint32_t>>(u.stratum) : std::nullopt;
  const Matrix coefs = ew::_boot_replicates(*n_reps, u.psu, strat, 0.0, 1, RandomState(gen));
  if (coefs.rows != u.n_units) throw RuntimeError("Bootstrap replicate rows do not match number of PSUs.");
  const std::string prefix = free_prefix(df, chosen_prefix(o.rep_prefix, "oru_boot_wgt"), *n_reps);
  Design new_design = design.update_rep_weights(
      {.method = EstMethod::BOOTSTRAP, .prefix = prefix, .n_reps = *n_reps, .df = *n_reps - 1});
  frame::DataFrame out = spread(df, design, u, coefs, prefix);
  _sample.set_data(std::move(out));
  _sample.set_design(std::move(new_design));
  return _sample;
}

Sample& Weighting::create_brr_wgts(std::optional<std::int64_t> n_reps, const CreateBrrOptions& o) {
  const frame::DataFrame df = detail::internals(_sample)._data();
  const Design design = detail::internals(_sample)._design();
  if (design.stratum().is_unset()) throw ValueError("BRR requires `stratum` in Design (got stratum=None).");
  if (design.psu().is_unset()) throw ValueError("BRR requires `psu` in Design (got psu=None).");
  const UnitsOfRows u = units_of_rows(df, design, o.drop_nulls);
  std::vector<std::int64_t> count(u.strata_levels.size(), 0);
  {
    std::vector<std::uint8_t> seen(u.n_units, 0);
    for (std::size_t i = 0; i < u.psu.size(); ++i)
      if (!seen[u.psu[i]]) seen[u.psu[i]] = 1, ++count[u.stratum[i]];
  }
  std::vector<Value> bad_strata;
  std::vector<Value> bad_counts;
  for (std::size_t h = 0; h < count.size(); ++h)
    if (count[h] != 2) {
      const Value& lv = u.strata_levels[h];
      bad_strata.push_back(lv.is_tuple() && lv.items().size() == 1 ? lv.items()[0] : lv);
      bad_counts.emplace_back(count[h]);
    }
  if (!bad_strata.empty()) {
    const std::vector<std::string> sc = design.stratum().names();
    std::string col = sc.size() == 1 ? sc[0] : design.stratum().repr();
    ValueDict d;
    d.set(Value(col), Value::list(bad_strata));
    d.set(Value("_n_psu"), Value::list(bad_counts));
    throw ValueError("BRR requires exactly 2 PSUs per stratum; violations found: " + Value(d).repr());
  }
  const auto H = static_cast<std::int64_t>(count.size());
  // n_reps is a lower bound on the number of replicates, which is then
  // rounded up to an order of the sign matrices (at most doubled). Each
  // replicate takes a column of the table and a row of the R by R sign
  // matrix, so both are sized before anything is built.
  if (n_reps) {
    check_min_reps(*n_reps);
    check_reps_fit(*n_reps, *n_reps, std::max<std::uint64_t>(df.height(), static_cast<std::uint64_t>(*n_reps)),
                   df.height());
  }
  const std::int64_t R = ew::_brr_nb_reps(n_reps, u.psu, std::span<const std::uint32_t>(u.stratum));
  check_reps_fit(n_reps.value_or(R), R, std::max<std::uint64_t>(df.height(), static_cast<std::uint64_t>(R)),
                 df.height());
  const Matrix coefs = ew::_brr_replicates(R, H, o.fay_coef);
  if (coefs.rows != u.n_units) throw RuntimeError("BRR replicate rows do not match number of PSUs.");
  const std::string prefix = free_prefix(df, chosen_prefix(o.rep_prefix, "oru_brr_wgt"), R);
  // A pair adds a degree of freedom when both its units hold weight.
  const RepWeights record(EstMethod::BRR, prefix, R, {.fay_coef = o.fay_coef, .df = replicate_df(df, design, u)});
  Design new_design = design.fill_missing({.rep_wgts = record});
  frame::DataFrame out = spread(df, design, u, coefs, prefix);
  _sample.set_data(std::move(out));
  _sample.set_design(std::move(new_design));
  return _sample;
}

}  // namespace oru
