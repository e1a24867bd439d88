#pragma once
// Design effects: the simple-random-sampling comparator variance of an
// estimate, the design effect of a Taylor estimate, and its split into the
// effects of unequal weighting, stratification and clustering
// (deff_t = deff_w x deff_c, deff_c = 1 + (n* - 1) rho).
//
// Every measure has a whole-sample form, which gives one number, and a
// domain form, which takes the domain labels and gives one number per domain
// level (a DomainScalarMap, keys in ascending label order unless said
// otherwise). Degenerate inputs (zero weight totals, constant variables,
// single records) give NaN rather than an error, except where a function
// says otherwise.
//
// These measures stand apart from the Taylor engine's own row design effects
// (ParamEst::deff), which use the engine's normalised-weight comparator.
//
//   namespace est = oru::engine::estimation;
//   double dw = est::_deff_w(weights);
//   auto dt = est::_deff_t({.param = oru::PopParam::MEAN, .y = y, .wgt = weights, .psu = psu}, region);
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "oru/core/enumerations.hpp"
#include "oru/core/types.hpp"
#include "engine/estimation/taylor.hpp"
#include "oru/estimation/estimate.hpp"

namespace oru::engine::estimation {

// ---------------------------------------------------------------------------
// Comparator variance

/// Vectorized Kish-style weighted variance per group.
/// Returns array of s2 values of shape (n_groups,).
///
/// For group g: n_g / (n_g - 1) x sum w (y - mu_g)^2 / sum w, around the
/// weighted group mean mu_g (a zero weight sum counts as 1), and 0 for a group
/// of fewer than two records. ValueError when `y`, `w` and `group_ids` differ
/// in length or a code is not below `n_groups`.
[[nodiscard]] FloatArray _weighted_s2_vectorized(std::span<const double> y, std::span<const double> w,
                                                 std::span<const std::uint32_t> group_ids, std::size_t n_groups);

struct SrsVarianceWorArgs {
  /// MEAN, PROP, TOTAL or RATIO.
  PopParam param = PopParam::MEAN;
  /// The analysis values (a 0/1 indicator for a proportion).
  std::span<const double> y{};
  /// The ratio's denominator values; required for RATIO.
  std::optional<std::span<const double>> x = std::nullopt;
  /// The weights; every record weighs 1 when absent.
  std::optional<std::span<const double>> wgt = std::nullopt;
};

/// SRS(WOR) comparator variance for MEAN/PROP/TOTAL/RATIO.
/// Vectorized implementation.
///
/// With s2 the weighted variance of _weighted_s2_vectorized and n the number
/// of records: s2 / n for MEAN and PROP, W^2 s2 / n for TOTAL (W the weight
/// sum), s2e / (n xbar^2) for RATIO (s2e over the residuals y - R x, xbar the
/// weighted mean of x). 0 below two records; for RATIO NaN when xbar is 0 (an
/// empty sample included). The finite-population factor is left to the
/// caller. ValueError "x must be provided for RATIO", "Unsupported PopParam: "
/// followed by the parameter's text (MEDIAN), or for arrays of unequal length.
[[nodiscard]] double _srs_variance_wor(const SrsVarianceWorArgs& args);
/// The same per domain of `by`: one entry per level, in ascending order.
[[nodiscard]] DomainScalarMap _srs_variance_wor(const SrsVarianceWorArgs& args, const Labels& by);

// ---------------------------------------------------------------------------
// Design effect of a Taylor estimate

struct DeffArgs {
  /// MEAN, PROP, TOTAL or RATIO (MEDIAN has no comparator).
  PopParam param = PopParam::MEAN;
  /// The analysis values.
  std::span<const double> y{};
  /// The weights; their sum stands for the population size.
  std::span<const double> wgt{};
  /// Primary units, when the design has clusters.
  LabelsRef psu{};
  /// Strata, when the design has them.
  LabelsRef stratum{};
  /// The ratio's denominator values.
  std::optional<std::span<const double>> x = std::nullopt;
  /// Finite-population correction of the design's variance (none by default).
  Fpc fpc{};
};

/// The Taylor variance of the estimate of `param` (no finite-population
/// correction) divided by the comparator of _srs_variance_wor times
/// (1 - n / sum of weights). NaN when that denominator is not positive (unit
/// weights, weights summing to n or less, a zero comparator). Errors of the
/// Taylor engine and of the comparator reach the caller unchanged.
[[nodiscard]] double _deff_t(const DeffArgs& args);
/// The same per domain of `by`, keyed by the domain levels of the Taylor rows
/// in the order of the rows: se^2 / ((1 - n_d / W_d) v_d) with the domain's
/// record count n_d, weight sum W_d and comparator v_d; NaN when W_d or v_d is
/// 0 or the factor is 0; a negative value when the domain's weights sum to
/// less than its records. For a proportion the domain's last category row
/// gives its value.
[[nodiscard]] DomainScalarMap _deff_t(const DeffArgs& args, const Labels& by);

/// The design effect of a row the caller already holds: est.se^2 divided by
/// the whole-sample comparator times (1 - n / sum of weights). NaN when the
/// weights sum to exactly 0 or the denominator is exactly 0; a negative value
/// when the weights sum to less than n. `psu` and `stratum` play no part.
[[nodiscard]] double _deff_scalar(const ParamEst& est, const DeffArgs& args);

// ---------------------------------------------------------------------------
// Weighting, stratification and clustering

/// Design effect due to weighting (Kish's approximation: 1 + CV^2 of weights).
///
/// n x sum w^2 / (sum w)^2; NaN when the weights sum to exactly 0 (no weights
/// included).
[[nodiscard]] double _deff_w(std::span<const double> wgt);
/// The same within each domain of `by` (same length as `wgt`, else ValueError).
[[nodiscard]] DomainScalarMap _deff_w(std::span<const double> wgt, const Labels& by);

/// Design effect of stratification for a mean: the variance of the stratified
/// mean, sum of W_h^2 S_h^2 / n_h, over the variance S^2 / n of a simple
/// random sample mean. W_h is the stratum's share of the weight total; S_h^2
/// the unweighted sample variance of `y` in the stratum; S^2 the within- plus
/// between-strata variance (sum W_h S_h^2 + sum W_h (mu_h - mu_bar)^2, with
/// unweighted stratum means mu_h). A stratum of one record has no variance
/// and is left out of the within-strata sums; NaN when no stratum has two
/// records, when the weights sum to exactly 0, or when `y` is constant.
/// ValueError for arrays of unequal length.
[[nodiscard]] double _deff_s(std::span<const double> y, std::span<const double> wgt, const Labels& stratum);
/// The same within each domain of `by`, over the domain's stratum cells.
[[nodiscard]] DomainScalarMap _deff_s(std::span<const double> y, std::span<const double> wgt, const Labels& stratum,
                                      const Labels& by);

/// Effective cluster size n* = sum over clusters of (sum w)^2 / sum w^2 (the
/// mean cluster size seen from a record, under equal weights). 1.0 without
/// clusters. oru::ZeroDivisionError when the squared weights sum to 0.
/// A cluster is its label alone (strata play no part).
[[nodiscard]] double _n_star(std::span<const double> wgt, LabelsRef psu);
/// The same within each domain of `by` (a cluster spread over domains counts
/// in each with its records there); NaN for a domain whose squared weights
/// sum to 0; 1.0 for every domain without clusters.
[[nodiscard]] DomainScalarMap _n_star(std::span<const double> wgt, LabelsRef psu, const Labels& by);

/// Intra-cluster correlation from deff_t = deff_w (1 + (n* - 1) rho):
/// (deff_t / deff_w - 1) / (n* - 1); 0 when n* <= 1 or deff_w is 0. Not
/// bounded to [-1, 1].
[[nodiscard]] double _rho(double deff_t, double deff_w, double n_star);
/// The same for each key of `n_star`, in its order; a domain missing from
/// `deff_t` counts 0 there, one missing from `deff_w` counts 1.
[[nodiscard]] DomainScalarMap _rho(const DomainScalarMap& deff_t, const DomainScalarMap& deff_w,
                                   const DomainScalarMap& n_star);

/// Cluster design effect 1 + (n* - 1) rho when n* > 1, else 1.
[[nodiscard]] double _deff_c(double n_star, double rho);
/// The same for each key of `n_star`, in its order; oru::KeyError naming a
/// key of `n_star` that `rho` lacks.
[[nodiscard]] DomainScalarMap _deff_c(const DomainScalarMap& n_star, const DomainScalarMap& rho);

}  // namespace oru::engine::estimation
