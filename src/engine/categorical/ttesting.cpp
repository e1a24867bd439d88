// The t-test engine: design degrees of freedom, p-values, the one-sample and
// two-group tests, and the tests by domain.
#include "engine/categorical/ttesting.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "oru/estimation/estimate.hpp"
#include "oru/exceptions.hpp"
#include "oru/utils/distributions.hpp"
#include "oru/value.hpp"

namespace oru::engine::categorical {

namespace est = oru::engine::estimation;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
/// Above this many (domain, stratum, unit) cells the distinct pairs are
/// counted by sorting instead of a table of flags.
constexpr std::size_t kMaxFlagCells = std::size_t{1} << 24;

void check_length(std::size_t n, std::size_t got, const char* what) {
  if (got != n) throw ValueError(fmt::format("{} must have the same length as y.", what));
}

void check_lengths(const TTestArgs& a) {
  const std::size_t n = a.y.size();
  check_length(n, a.wgt.size(), "wgt");
  if (a.stratum) check_length(n, a.stratum->size(), "stratum");
  if (a.psu) check_length(n, a.psu->size(), "psu");
  if (a.ssu) check_length(n, a.ssu->size(), "ssu");
  if (a.group) check_length(n, a.group->size(), "group");
  if (a.by) check_length(n, a.by->size(), "by");
}

est::EstimateTaylorArgs taylor_args(const TTestArgs& a) {
  est::EstimateTaylorArgs t;
  t.param = PopParam::MEAN;
  t.y = a.y;
  t.y_name = a.y_name;
  t.wgt = a.wgt;
  t.stratum = a.stratum;
  t.psu = a.psu;
  t.ssu = a.ssu;
  t.fpc = a.fpc;
  t.alpha = a.alpha;
  t.design_index = a.design_index;
  return t;
}

/// The statistics of a test with `df` design degrees of freedom (primary
/// units minus strata, not raised to 1): without any (fewer than two units in
/// every stratum) the design gives no variance to test against, so t and the
/// p-values are NaN and df is reported as it is. A standard error of 0 or one
/// that is not finite leaves nothing to refer t to either: t keeps its value
/// (+/-infinity, 0 or NaN) and the p-values are NaN.
TTestStats make_stats(double t, double df, double se) {
  if (!(df > 0.0)) {
    return TTestStats{.df = df, .value = kNaN, .p_value = ComparisonProb{kNaN, kNaN, kNaN}};
  }
  if (!(se > 0.0) || !std::isfinite(se)) {
    return TTestStats{.df = df, .value = t, .p_value = ComparisonProb{kNaN, kNaN, kNaN}};
  }
  return TTestStats{.df = df, .value = t, .p_value = _p_values(t, df)};
}

/// The variance of the difference of two means; 0 when rounding made it
/// slightly negative, not a number when it is.
double se_of_difference(double v1, double v2, double c12) {
  const double v = v1 + v2 - 2.0 * c12;
  if (std::isnan(v)) return kNaN;
  return v > 0.0 ? std::sqrt(v) : 0.0;
}

const Category& first_level(const ParamEst& row) {
  if (!row.by_level || row.by_level->empty()) throw RuntimeError("domain estimate without a domain level");
  return row.by_level->front();
}

}  // namespace

// ---------------------------------------------------------------------------
// Degrees of freedom and p-values

namespace {
std::vector<double> subpop_df(est::LabelsRef stratum, est::LabelsRef psu, const std::uint32_t* domain_codes,
                              std::size_t n, std::size_t n_domains);

/// Design degrees of freedom of the tests: units minus strata as they are
/// (0 or below when no stratum has two units; 0 for no rows).
std::vector<double> test_df(est::LabelsRef stratum, est::LabelsRef psu, const std::uint32_t* domain_codes,
                            std::size_t n, std::size_t n_domains);
}  // namespace

std::vector<double> _get_subpop_df_by(est::LabelsRef stratum, est::LabelsRef psu,
                                      std::span<const std::uint32_t> domain, std::size_t n_domains) {
  return subpop_df(stratum, psu, domain.data(), domain.size(), n_domains);
}

namespace {

/// Degrees of freedom per domain, at least 1 for a domain with rows; a null
/// `domain` puts every record in domain 0.
std::vector<double> subpop_df(est::LabelsRef stratum, est::LabelsRef psu, const std::uint32_t* domain_codes,
                              std::size_t n, std::size_t n_domains) {
  std::vector<double> df = test_df(stratum, psu, domain_codes, n, n_domains);
  std::vector<std::size_t> rows(n_domains, 0);
  for (std::size_t i = 0; i < n; ++i) ++rows[domain_codes ? domain_codes[i] : 0];
  for (std::size_t d = 0; d < n_domains; ++d)
    if (rows[d] > 0) df[d] = std::max(1.0, df[d]);
  return df;
}

std::vector<double> test_df(est::LabelsRef stratum, est::LabelsRef psu, const std::uint32_t* domain_codes,
                            std::size_t n, std::size_t n_domains) {
  if (stratum && stratum->size() != n) throw ValueError("stratum must have the same length as the domains.");
  if (psu && psu->size() != n) throw ValueError("psu must have the same length as the domains.");
  if (domain_codes)
    for (std::size_t i = 0; i < n; ++i)
      if (domain_codes[i] >= n_domains) throw IndexError("domain code out of range");
  auto domain = [domain_codes](std::size_t i) -> std::size_t { return domain_codes ? domain_codes[i] : 0; };

  const std::size_t H = stratum ? std::max<std::size_t>(stratum->n_levels(), 1) : 1;
  const std::size_t P = psu ? psu->n_levels() : 0;
  const std::uint32_t* h_code = stratum ? stratum->codes().data() : nullptr;
  const std::uint32_t* p_code = psu ? psu->codes().data() : nullptr;

  std::vector<std::size_t> units(n_domains, 0);
  std::vector<std::size_t> strata(n_domains, 0);
  std::vector<std::size_t> rows(n_domains, 0);

  // Strata per domain: a table of flags (domains x strata). Records are
  // counted in four interleaved tallies, so that records of one domain in a
  // row do not each wait for the count before.
  std::vector<std::uint8_t> seen_h(n_domains * H, 0);
  std::vector<std::size_t> tally(4 * n_domains, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t d = domain(i);
    ++tally[(i & 3) * n_domains + d];
    std::uint8_t& f = seen_h[d * H + (h_code ? h_code[i] : 0)];
    if (!f) {
      f = 1;
      ++strata[d];
    }
  }
  for (std::size_t d = 0; d < n_domains; ++d)
    rows[d] = tally[d] + tally[n_domains + d] + tally[2 * n_domains + d] + tally[3 * n_domains + d];
  if (!psu) {
    // Every record is its own primary unit.
    units = rows;
  } else if (n_domains * H * P <= kMaxFlagCells) {
    std::vector<std::uint8_t> seen(n_domains * H * P, 0);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t d = domain(i);
      std::uint8_t& f = seen[(d * H + (h_code ? h_code[i] : 0)) * P + p_code[i]];
      if (!f) {
        f = 1;
        ++units[d];
      }
    }
  } else {
    std::vector<std::uint64_t> keys(n);
    for (std::size_t i = 0; i < n; ++i)
      keys[i] = (static_cast<std::uint64_t>(domain(i)) * H + (h_code ? h_code[i] : 0)) * P + p_code[i];
    std::sort(keys.begin(), keys.end());
    for (std::size_t i = 0; i < n; ++i)
      if (i == 0 || keys[i] != keys[i - 1]) ++units[keys[i] / (static_cast<std::uint64_t>(H) * P)];
  }

  std::vector<double> df(n_domains, 0.0);
  for (std::size_t d = 0; d < n_domains; ++d) {
    if (rows[d] == 0) continue;
    const double s = stratum ? static_cast<double>(strata[d]) : 1.0;
    df[d] = static_cast<double>(units[d]) - s;
  }
  return df;
}

}  // namespace

double _get_subpop_df(const SubpopDfArgs& args) {
  std::size_t n = args.n;
  if (args.psu) {
    n = args.psu->size();
  } else if (args.stratum) {
    n = args.stratum->size();
  } else if (args.mask) {
    n = args.mask->size();
  }
  if (args.mask && args.mask->size() != n) throw ValueError("mask must have the same length as psu.");
  if (!args.mask) return subpop_df(args.stratum, args.psu, nullptr, n, 1)[0];
  // Unselected records go to a second, ignored domain.
  std::vector<std::uint32_t> domain(n, 0);
  for (std::size_t i = 0; i < n; ++i) domain[i] = (*args.mask)[i] ? 0 : 1;
  return subpop_df(args.stratum, args.psu, domain.data(), n, 2)[0];
}

ComparisonProb _p_values(double t, double df) {
  if (std::isnan(t) || std::isnan(df) || !(df > 0.0)) return ComparisonProb{kNaN, kNaN, kNaN};
  const double lt = dist::t_cdf(t, df);
  const double gt = dist::t_sf(t, df);
  const double two = 2.0 * std::min(lt, gt);
  return ComparisonProb{.less_than = lt, .greater_than = gt, .not_equal = std::min(two, 1.0)};
}

void check_mean_h0(const Number& mean_h0) {
  const double h0 = number_to_double(mean_h0);
  if (!std::isfinite(h0)) throw ValueError("mean_h0 must be a finite number; got " + format_real(h0));
}

double _t_statistic(double est, double mean_h0, double se) {
  const double diff = est - mean_h0;
  if (std::isnan(se) || std::isnan(diff)) return kNaN;
  if (se > 0.0) return diff / se;
  if (diff == 0.0) return 0.0;
  return diff > 0.0 ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
}

// ---------------------------------------------------------------------------
// Tests

TTestOneGroup _one_sample_one_group(const TTestArgs& args) {
  check_mean_h0(args.mean_h0);
  check_lengths(args);
  const est::TaylorResult res = est::_estimate_taylor(taylor_args(args));
  if (res.rows.empty()) throw RuntimeError("the mean estimate returned no row");
  const ParamEst& row = res.rows.front();
  const double se = number_to_double(row.se);
  const double t = _t_statistic(number_to_double(row.est), number_to_double(args.mean_h0), se);
  const double df = test_df(args.stratum, args.psu, nullptr, args.y.size(), 1)[0];
  return TTestOneGroup{.y = args.y_name,
                       .mean_h0 = args.mean_h0,
                       .estimates = {TtestEst::from_param(row)},
                       .stats = make_stats(t, df, se),
                       .alpha = args.alpha};
}

TTestTwoGroups _one_sample_two_groups(const TTestArgs& args) {
  check_mean_h0(args.mean_h0);
  check_lengths(args);
  if (!args.group) throw ValueError("group must be provided for a two-group t-test");
  est::EstimateTaylorArgs ta = taylor_args(args);
  ta.by = args.group;
  if (args.group_name) ta.by_name = std::vector<std::string>{*args.group_name};
  const est::TaylorResult res = est::_estimate_taylor(ta);
  if (res.rows.size() != 2)
    throw ValueError(fmt::format("T-test requires exactly 2 groups, found {}.", res.rows.size()));
  const Matrix& cov = res.covariance;
  const double se = se_of_difference(cov.at(0, 0), cov.at(1, 1), cov.at(0, 1));
  const double diff = number_to_double(res.rows[0].est) - number_to_double(res.rows[1].est);
  const double t = _t_statistic(diff, number_to_double(args.mean_h0), se);
  const double df = test_df(args.stratum, args.psu, nullptr, args.y.size(), 1)[0];
  const TTestStats stats = make_stats(t, df, se);
  return TTestTwoGroups{
      .y = args.y_name,
      .groups = GroupLevels{.var = args.group_name.value_or(""),
                            .levels = {first_level(res.rows[0]), first_level(res.rows[1])}},
      .estimates = {TtestEst::from_param(res.rows[0]), TtestEst::from_param(res.rows[1])},
      .stats = TwoVarianceStats{.equal_var = stats, .unequal_var = stats},
      .alpha = args.alpha};
}

TTestItem _ttest(const TTestArgs& args) {
  if (!args.group) return _one_sample_one_group(args);
  if (!args.group_name) throw ValueError("group_name must be provided when group is provided");
  return _one_sample_two_groups(args);
}

namespace {

/// One-sample tests of every domain mean.
std::vector<TTestItem> one_sample_by(const TTestArgs& args) {
  est::EstimateTaylorArgs ta = taylor_args(args);
  ta.by = args.by;
  if (args.by_name) ta.by_name = std::vector<std::string>{*args.by_name};
  const est::TaylorResult res = est::_estimate_taylor(ta);
  const est::Labels& by = *args.by;
  if (res.rows.size() != by.n_levels()) throw RuntimeError("the domain estimate returned an unexpected row count");
  const std::vector<double> df = test_df(args.stratum, args.psu, by.codes().data(), by.size(), by.n_levels());
  const double h0 = number_to_double(args.mean_h0);
  std::vector<TTestItem> out;
  out.reserve(res.rows.size());
  for (std::size_t k = 0; k < res.rows.size(); ++k) {
    const ParamEst& row = res.rows[k];
    const double se = number_to_double(row.se);
    const double t = _t_statistic(number_to_double(row.est), h0, se);
    out.emplace_back(TTestOneGroup{.y = args.y_name,
                                   .mean_h0 = args.mean_h0,
                                   .estimates = {TtestEst::from_param(row)},
                                   .stats = make_stats(t, df[k], se),
                                   .alpha = args.alpha});
  }
  return out;
}

/// Two-group tests within every domain: one Taylor call over the cells
/// (domain, group), the difference of each domain's two cell means from
/// their covariance.
std::vector<TTestItem> two_groups_by(const TTestArgs& args) {
  const est::Labels& by = *args.by;
  const est::Labels& group = *args.group;
  const std::size_t D = by.n_levels();
  const std::size_t G = group.n_levels();
  const std::size_t n = by.size();
  std::vector<std::uint32_t> cell(n);
  const auto bc = by.codes();
  const auto gc = group.codes();
  for (std::size_t i = 0; i < n; ++i) cell[i] = static_cast<std::uint32_t>(bc[i] * G + gc[i]);
  // Cell levels are their own codes, so sorting keeps domain-major order.
  std::vector<Category> cell_levels;
  cell_levels.reserve(D * G);
  for (std::size_t c = 0; c < D * G; ++c) cell_levels.emplace_back(static_cast<std::int64_t>(c));
  const est::Labels cells = est::Labels::from_codes(std::move(cell), std::move(cell_levels));

  est::EstimateTaylorArgs ta = taylor_args(args);
  ta.by = cells;
  const est::TaylorResult res = est::_estimate_taylor(ta);
  if (res.rows.size() != cells.n_levels()) throw RuntimeError("the domain estimate returned an unexpected row count");
  const std::vector<double> df = test_df(args.stratum, args.psu, bc.data(), bc.size(), D);
  const double h0 = number_to_double(args.mean_h0);

  // Rows per domain, in ascending (domain, group) order.
  std::vector<std::vector<std::size_t>> rows_of(D);
  for (std::size_t k = 0; k < res.rows.size(); ++k) {
    const auto c = static_cast<std::size_t>(cells.levels()[k].as_int());
    rows_of[c / G].push_back(k);
  }
  std::vector<TTestItem> out;
  out.reserve(D);
  for (std::size_t d = 0; d < D; ++d) {
    const auto& rs = rows_of[d];
    if (rs.size() != 2) throw ValueError(fmt::format("T-test requires exactly 2 groups, found {}.", rs.size()));
    std::vector<TtestEst> ests;
    std::vector<Category> levels;
    for (const std::size_t k : rs) {
      const auto c = static_cast<std::size_t>(cells.levels()[k].as_int());
      TtestEst e = TtestEst::from_param(res.rows[k]);
      e.by = args.by_name;
      e.by_level = by.levels()[d];
      e.group = args.group_name;
      e.group_level = group.levels()[c % G];
      levels.push_back(group.levels()[c % G]);
      ests.push_back(std::move(e));
    }
    const Matrix& cov = res.covariance;
    const double se = se_of_difference(cov.at(rs[0], rs[0]), cov.at(rs[1], rs[1]), cov.at(rs[0], rs[1]));
    const double diff = number_to_double(res.rows[rs[0]].est) - number_to_double(res.rows[rs[1]].est);
    const TTestStats stats = make_stats(_t_statistic(diff, h0, se), df[d], se);
    out.emplace_back(TTestTwoGroups{.y = args.y_name,
                                    .groups = GroupLevels{.var = args.group_name.value_or(""), .levels = levels},
                                    .estimates = std::move(ests),
                                    .stats = TwoVarianceStats{.equal_var = stats, .unequal_var = stats},
                                    .alpha = args.alpha});
  }
  return out;
}

}  // namespace

std::vector<TTestItem> _ttest_by(const TTestArgs& args) {
  check_mean_h0(args.mean_h0);
  if (!args.by) return {_ttest(args)};
  check_lengths(args);
  if (!args.group) return one_sample_by(args);
  if (!args.group_name) throw ValueError("group_name must be provided when group is provided");
  return two_groups_by(args);
}

}  // namespace oru::engine::categorical
