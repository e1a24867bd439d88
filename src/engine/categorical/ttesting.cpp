// The t-test engine: design degrees of freedom, p-values, the one-sample and
// two-group tests, and the tests by domain.
#include "engine/categorical/ttesting.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "engine/categorical/levels.hpp"
#include "engine/design_index.hpp"
#include "engine/estimation/taylor_internal.hpp"
#include "oru/estimation/estimate.hpp"
#include "oru/exceptions.hpp"
#include "oru/utils/distributions.hpp"
#include "oru/value.hpp"

namespace oru::engine::categorical {

namespace est = oru::engine::estimation;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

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

/// The design of the tested records: the caller's index, or one prepared
/// here (labels that mix texts and numbers compared by their text forms, as
/// the Taylor engine compares them). The Taylor engine and the degrees of
/// freedom both take it.
class TestDesign {
 public:
  explicit TestDesign(const TTestArgs& a) {
    if (a.design_index) {
      if (a.design_index->n != a.y.size()) throw ValueError("The design index must cover the same records as y.");
      index_ = a.design_index;
      return;
    }
    const est::Labels* S = est::detail::uniform_kinds(a.stratum, stratum_);
    const est::Labels* P = est::detail::uniform_kinds(a.psu, psu_);
    own_ = est::detail::index_design(a.y.size(), S, P, a.fpc, a.wgt);
    index_ = &*own_;
  }
  TestDesign(const TestDesign&) = delete;
  TestDesign& operator=(const TestDesign&) = delete;

  [[nodiscard]] const est::detail::DesignIndex& index() const noexcept { return *index_; }
  /// Design degrees of freedom of all records: units less strata, of those
  /// that hold a record of weight other than 0 (0 or below when no stratum
  /// has two such units), not raised to 1.
  [[nodiscard]] double df() const noexcept { return static_cast<double>(index_->df); }
  /// The same per domain (records of domain code `domain[i]`).
  [[nodiscard]] std::vector<double> df(std::span<const double> w, std::span<const std::uint32_t> domain,
                                       std::size_t n_domains) const {
    const std::vector<std::int64_t> df = est::detail::domain_df(*index_, w, domain, n_domains);
    return {df.begin(), df.end()};
  }

 private:
  std::optional<est::Labels> stratum_{};
  std::optional<est::Labels> psu_{};
  std::optional<est::detail::DesignIndex> own_{};
  const est::detail::DesignIndex* index_ = nullptr;
};

est::EstimateTaylorArgs taylor_args(const TTestArgs& a, const TestDesign& design) {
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
  t.design_index = &design.index();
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

/// Degrees of freedom per domain, at least 1 for a domain with rows; a null
/// `domain` puts every record in domain 0.
std::vector<double> subpop_df(est::LabelsRef stratum, est::LabelsRef psu, const std::uint32_t* domain_codes,
                              std::size_t n, std::size_t n_domains) {
  if (stratum && stratum->size() != n) throw ValueError("stratum must have the same length as the domains.");
  if (psu && psu->size() != n) throw ValueError("psu must have the same length as the domains.");
  const est::detail::DesignIndex design = est::detail::index_design(n, stratum.get(), psu.get(), est::Fpc{});
  const std::span<const std::uint32_t> domain =
      domain_codes ? std::span<const std::uint32_t>(domain_codes, n) : std::span<const std::uint32_t>();
  const std::vector<std::int64_t> design_df = est::detail::domain_df(design, {}, domain, n_domains);
  std::vector<std::size_t> rows(n_domains, 0);
  for (std::size_t i = 0; i < n; ++i) ++rows[domain_codes ? domain_codes[i] : 0];
  std::vector<double> df(n_domains, 0.0);
  for (std::size_t d = 0; d < n_domains; ++d)
    if (rows[d] > 0) df[d] = std::max(1.0, static_cast<double>(design_df[d]));
  return df;
}

}  // namespace

std::vector<double> _get_subpop_df_by(est::LabelsRef stratum, est::LabelsRef psu,
                                      std::span<const std::uint32_t> domain, std::size_t n_domains) {
  return subpop_df(stratum, psu, domain.data(), domain.size(), n_domains);
}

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
  const TestDesign design(args);
  const est::TaylorResult res = est::_estimate_taylor(taylor_args(args, design));
  if (res.rows.empty()) throw RuntimeError("the mean estimate returned no row");
  const ParamEst& row = res.rows.front();
  const double se = number_to_double(row.se);
  const double t = _t_statistic(number_to_double(row.est), number_to_double(args.mean_h0), se);
  const double df = design.df();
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
  const TestDesign design(args);
  est::EstimateTaylorArgs ta = taylor_args(args, design);
  ta.by = args.group;
  if (args.group_name) ta.by_name = std::vector<std::string>{*args.group_name};
  const est::TaylorResult res = est::_estimate_taylor(ta);
  if (res.rows.size() != 2)
    throw ValueError(fmt::format("T-test requires exactly 2 groups, found {}.", res.rows.size()));
  const Matrix& cov = res.covariance;
  const double se = se_of_difference(cov.at(0, 0), cov.at(1, 1), cov.at(0, 1));
  const double diff = number_to_double(res.rows[0].est) - number_to_double(res.rows[1].est);
  const double t = _t_statistic(diff, number_to_double(args.mean_h0), se);
  const TTestStats stats = make_stats(t, design.df(), se);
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
  const TestDesign design(args);
  est::EstimateTaylorArgs ta = taylor_args(args, design);
  ta.by = args.by;
  if (args.by_name) ta.by_name = std::vector<std::string>{*args.by_name};
  est::TaylorResult res = est::_estimate_taylor(ta);
  const est::Labels& by = *args.by;
  if (res.rows.size() != by.n_levels()) throw RuntimeError("the domain estimate returned an unexpected row count");
  if (args.weightless_domains) *args.weightless_domains = std::move(res.weightless_domains);
  const std::vector<double> df = design.df(args.wgt, by.codes(), by.n_levels());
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

/// The test of a domain that holds no weight: the two groups of `group`
/// with NaN estimates, and NaN statistics with the domain's degrees of
/// freedom (none).
TTestTwoGroups weightless_two_groups(const TTestArgs& args, const Category& domain, double df) {
  const est::Labels& group = *args.group;
  if (group.n_levels() != 2)
    throw ValueError(fmt::format("T-test requires exactly 2 groups, found {}.", std::size_t{0}));
  std::vector<TtestEst> ests;
  for (const Category& level : group.levels()) {
    ests.push_back(TtestEst{.by = args.by_name,
                            .by_level = domain,
                            .group = args.group_name,
                            .group_level = level,
                            .y = args.y_name,
                            .est = kNaN,
                            .se = kNaN,
                            .cv = kNaN,
                            .lci = kNaN,
                            .uci = kNaN});
  }
  const TTestStats stats = make_stats(kNaN, df, kNaN);
  return TTestTwoGroups{.y = args.y_name,
                        .groups = GroupLevels{.var = args.group_name.value_or(""), .levels = group.levels()},
                        .estimates = std::move(ests),
                        .stats = TwoVarianceStats{.equal_var = stats, .unequal_var = stats},
                        .alpha = args.alpha};
}

/// Two-group tests within every domain: one Taylor call over the cells
/// (domain, group) that hold weight, the difference of each domain's two
/// cell means from their covariance.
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
  std::vector<std::uint8_t> weighted(D, 0);
  for (std::size_t i = 0; i < n; ++i)
    if (args.wgt[i] != 0.0) weighted[bc[i]] = 1;
  // Cell levels are their own codes, so sorting keeps domain-major order. A
  // group of a domain that only records of weight 0 hold is no group there.
  std::vector<Category> cell_levels;
  cell_levels.reserve(D * G);
  for (std::size_t c = 0; c < D * G; ++c) cell_levels.emplace_back(static_cast<std::int64_t>(c));
  est::Labels cells = est::Labels::from_codes(std::move(cell), std::move(cell_levels));
  if (std::optional<est::Labels> kept = _weighted_levels(cells, args.wgt)) cells = std::move(*kept);

  const TestDesign design(args);
  est::EstimateTaylorArgs ta = taylor_args(args, design);
  ta.by = cells;
  const est::TaylorResult res = est::_estimate_taylor(ta);
  if (res.rows.size() != cells.n_levels()) throw RuntimeError("the domain estimate returned an unexpected row count");
  const std::vector<double> df = design.df(args.wgt, bc, D);
  const double h0 = number_to_double(args.mean_h0);

  // Rows per domain, in ascending (domain, group) order.
  std::vector<std::vector<std::size_t>> rows_of(D);
  for (std::size_t k = 0; k < res.rows.size(); ++k) {
    const auto c = static_cast<std::size_t>(cells.levels()[k].as_int());
    rows_of[c / G].push_back(k);
  }
  std::vector<TTestItem> out;
  out.reserve(D);
  if (args.weightless_domains) args.weightless_domains->clear();
  for (std::size_t d = 0; d < D; ++d) {
    if (!weighted[d]) {
      out.emplace_back(weightless_two_groups(args, by.levels()[d], df[d]));
      if (args.weightless_domains) args.weightless_domains->push_back(by.levels()[d]);
      continue;
    }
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
