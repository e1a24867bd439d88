#pragma once
// Comparison module
// The module implements comparisons of groups using design-based t-tests.
//
// Every test takes its means, standard errors and their covariance from one
// Taylor-linearization call on the full design (domains are subpopulations,
// never subsets of the data) and refers the statistic to Student's t with
// design degrees of freedom: the (stratum, primary unit) pairs among the
// tested rows of weight other than 0 minus their strata (0 for no rows); a
// record of weight 0 adds nothing to a mean, so neither does its unit. A
// test with 0 degrees of freedom or fewer (no stratum with two units among
// its rows) has no variance to test against: its statistic and p-values are
// NaN.
//
// A statistic whose standard error is 0 is +infinity, -infinity or 0 by the
// sign of the estimate minus the hypothesised value; a standard error that is
// not a number gives a t that is not a number. Either way, and for an
// infinite standard error, the test has no p-values: they are NaN.
//
// The hypothesised value must be a finite number (ValueError "mean_h0 must
// be a finite number; got nan"); every test entry checks it before any work.
//
//   namespace tt = oru::engine::categorical;
//   auto res = tt::_ttest_by({.y = income, .y_name = "income", .group = sex, .group_name = "sex",
//                             .wgt = w, .stratum = strata, .psu = psus});
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "oru/categorical/ttest.hpp"
#include "engine/estimation/taylor.hpp"

namespace oru::engine::categorical {

struct SubpopDfArgs {
  estimation::LabelsRef stratum{};
  /// Unset: every record is its own primary unit.
  estimation::LabelsRef psu{};
  /// Records to count (non-zero); unset: every record.
  std::optional<std::span<const std::uint8_t>> mask = std::nullopt;
  /// The number of records, read when neither units, strata nor a mask are given.
  std::size_t n = 0;
};

/// Design degrees of freedom of the selected records: distinct (stratum,
/// primary unit) pairs minus distinct strata (1 without strata), at least
/// 1.0; 0.0 when no record is selected. ValueError when the arrays differ in
/// length.
[[nodiscard]] double _get_subpop_df(const SubpopDfArgs& args);

/// Per domain (code of `domain`, n_domains of them) the degrees of freedom of
/// its records, in one pass.
[[nodiscard]] std::vector<double> _get_subpop_df_by(estimation::LabelsRef stratum, estimation::LabelsRef psu,
                                                    std::span<const std::uint32_t> domain, std::size_t n_domains);

/// The three p-values of t with df degrees of freedom: the lower tail, the
/// upper tail (computed directly) and twice the smaller. Not a number when t
/// or df is (df 0 included).
[[nodiscard]] ComparisonProb _p_values(double t, double df);

/// ValueError "mean_h0 must be a finite number; got <value>" for NaN or an infinity.
void check_mean_h0(const Number& mean_h0);

/// (est - mean_h0) / se; with se 0 (or below) +/-infinity by the sign of the
/// difference, 0 when it is 0; not a number when se or the difference is.
[[nodiscard]] double _t_statistic(double est, double mean_h0, double se);

struct TTestArgs {
  std::span<const double> y{};
  std::string y_name{};
  Number mean_h0 = std::int64_t{0};
  /// Group of each record for a two-group test; unset for a one-sample test.
  estimation::LabelsRef group{};
  std::optional<std::string> group_name = std::nullopt;
  std::span<const double> wgt{};
  estimation::LabelsRef stratum{};
  estimation::LabelsRef psu{};
  estimation::LabelsRef ssu{};
  /// Domain of each record; given: one test per domain.
  estimation::LabelsRef by{};
  std::optional<std::string> by_name = std::nullopt;
  estimation::Fpc fpc{};
  double alpha = 0.05;
  /// The design prepared once for exactly these records, from `stratum`,
  /// `psu`, `fpc` and `wgt` (optional).
  const estimation::detail::DesignIndex* design_index = nullptr;
  /// Given, with `by`: set to the domains (levels of `by`, ascending) whose
  /// tests are NaN because they hold no weight.
  std::vector<Category>* weightless_domains = nullptr;
};

/// The one-sample test of the mean of `y` against mean_h0 (group and by not used).
[[nodiscard]] TTestOneGroup _one_sample_one_group(const TTestArgs& args);
/// The two-group test of the first group's mean minus the second's against
/// mean_h0, the variance of the difference from the covariance of the two
/// domain means. ValueError "T-test requires exactly 2 groups, found k.".
[[nodiscard]] TTestTwoGroups _one_sample_two_groups(const TTestArgs& args);
/// One-sample test without a group, else the two-group test (ValueError
/// "group_name must be provided when group is provided" without a name).
[[nodiscard]] TTestItem _ttest(const TTestArgs& args);
/// Vectorized T-Test execution across domains.
/// Without `by`: the one result of _ttest. With `by`: per domain (ascending)
/// a one-sample test of the domain mean, or, with a group, the two-group
/// test within the domain (its rows name the domain in `by`/`by_level`).
/// All domains come from one Taylor call and one pass for the degrees of
/// freedom. Within a domain, a group that only records of weight 0 hold is
/// no group. A domain without weight keeps its place, its estimates and
/// statistics NaN (with a group: those of the two groups of `group`), and
/// is named in `weightless_domains`. ValueError "T-test requires exactly 2
/// groups, found k." when a domain that holds weight holds another number
/// of groups, or one without weight when `group` has other than two levels.
[[nodiscard]] std::vector<TTestItem> _ttest_by(const TTestArgs& args);

}  // namespace oru::engine::categorical
