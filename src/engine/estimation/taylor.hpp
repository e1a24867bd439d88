#pragma once
// The Taylor-linearization engine: design-based point estimates, linearized
// scores, the stratified with-replacement variance of primary-unit score
// totals, domain estimation, degrees of freedom, confidence limits and the
// estimate rows, all over plain arrays.
//
// Labels of any kind (strata, primary and secondary units, domains, the
// categories of an analysis variable) come in as `Labels`: one integer code
// per record and the ordered levels the codes point into, made once by the
// caller. The engine then works on codes and contiguous arrays.
//
// Arguments are passed in one args struct per function, filled with
// designated initialisers:
//
//   namespace est = oru::engine::estimation;
//   auto region = est::Labels::from(region_codes);
//   auto res = est::_estimate_taylor({.param = oru::PopParam::MEAN, .y = income, .y_name = "income",
//                                     .wgt = weights, .stratum = strata, .psu = psus, .by = region,
//                                     .by_name = std::vector<std::string>{"region"}});
//   // res.rows: one ParamEst per domain, res.covariance: their covariance
//
// Views (spans, ValuesRef, LabelsRef) refer to the caller's data, which must
// outlive the call; the engine keeps nothing after it returns.
//
// Failures are the standard error kinds (ValueError, ZeroDivisionError,
// NotImplementedError, TypeError, IndexError) with fixed messages; nothing is
// caught, so the first failure ends a call with no partial result.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "oru/category.hpp"
#include "oru/core/enumerations.hpp"
#include "oru/core/matrix.hpp"
#include "oru/core/types.hpp"
#include "oru/estimation/estimate.hpp"

namespace oru::engine::estimation {

namespace detail {
/// Strata, primary units and correction factors prepared once (the engine's
/// internal design index; a sample keeps one for all its rows).
struct DesignIndex;
/// Values sorted ascending with their weights and cumulative shares.
struct SortedValues;
}  // namespace detail

// ---------------------------------------------------------------------------
// Labels, values and factors

/// One label per record as an integer code, and the distinct labels (levels)
/// the codes point into.
///
/// Invariants, established by every factory: each code is below the number
/// of levels; the levels are distinct, every one is used by some record, and
/// they are sorted ascending (numbers by value, then texts by code point; the
/// order of oru::category_less). So code 0 is the smallest label, and the
/// domains of a domain estimate come out in code order.
///
/// Equal values of different kinds are one label (1, 1.0 and true); the first
/// one met is kept as the level. Not-a-number values form one label, after
/// every number.
class Labels {
 public:
  /// No records.
  Labels() = default;

  static Labels from(std::span<const double> values);
  static Labels from(std::span<const std::int64_t> values);
  static Labels from(std::span<const std::string> values);
  static Labels from(std::span<const std::string_view> values);
  static Labels from(std::span<const Category> values);
  /// From codes the caller already holds (for instance a dictionary-coded
  /// column) and the levels they point into, in any order. ValueError when a
  /// code is not below the number of levels. Levels no record uses are
  /// dropped, equal levels merged, and the rest sorted.
  static Labels from_codes(std::vector<std::uint32_t> codes, std::vector<Category> levels);

  [[nodiscard]] std::size_t size() const noexcept { return codes_.size(); }
  [[nodiscard]] std::size_t n_levels() const noexcept { return levels_.size(); }
  [[nodiscard]] std::span<const std::uint32_t> codes() const noexcept { return codes_; }
  [[nodiscard]] const std::vector<Category>& levels() const noexcept { return levels_; }
  /// The label of record `i` (unchecked).
  [[nodiscard]] const Category& label(std::size_t i) const noexcept { return levels_[codes_[i]]; }

  friend bool operator==(const Labels&, const Labels&) = default;

 private:
  Labels(std::vector<std::uint32_t> codes, std::vector<Category> levels)
      : codes_(std::move(codes)), levels_(std::move(levels)) {}
  friend struct LabelsAccess;

  std::vector<std::uint32_t> codes_;
  std::vector<Category> levels_;
};

/// The factorisation of labels into ascending group codes (the Labels factories).
inline Labels _factorize(std::span<const double> arr) { return Labels::from(arr); }
inline Labels _factorize(std::span<const std::int64_t> arr) { return Labels::from(arr); }
inline Labels _factorize(std::span<const std::string> arr) { return Labels::from(arr); }
inline Labels _factorize(std::span<const Category> arr) { return Labels::from(arr); }

/// One label per record from several label columns of the same length: the
/// tuple of the record's labels. Tuples order element by element; each level
/// is the tuple's short representation ("('x', 1)"). ValueError when the
/// columns differ in length or none is given.
Labels _labels1d(std::span<const Labels> columns);

/// An optional reference to Labels (absent by default).
class LabelsRef {
 public:
  LabelsRef() = default;
  LabelsRef(std::nullopt_t) noexcept {}                       // NOLINT
  LabelsRef(const Labels& labels) noexcept : p_(&labels) {}  // NOLINT
  [[nodiscard]] explicit operator bool() const noexcept { return p_ != nullptr; }
  [[nodiscard]] bool has_value() const noexcept { return p_ != nullptr; }
  [[nodiscard]] const Labels& operator*() const noexcept { return *p_; }
  [[nodiscard]] const Labels* operator->() const noexcept { return p_; }
  [[nodiscard]] const Labels* get() const noexcept { return p_; }

 private:
  const Labels* p_ = nullptr;
};

/// The values of an analysis variable: reals, or labels (for a categorical
/// variable of texts, flags or coded levels). Numeric estimates read labels
/// as reals (ValueError on a text that is not a number); categorical
/// estimates categorise reals.
class ValuesRef {
 public:
  ValuesRef() = default;
  ValuesRef(std::span<const double> reals) noexcept : reals_(reals) {}        // NOLINT
  ValuesRef(const std::vector<double>& reals) noexcept : reals_(reals) {}     // NOLINT
  ValuesRef(const Labels& labels) noexcept : labels_(&labels) {}              // NOLINT
  [[nodiscard]] bool is_labels() const noexcept { return labels_ != nullptr; }
  [[nodiscard]] std::span<const double> reals() const noexcept { return reals_; }
  [[nodiscard]] const Labels& labels() const noexcept { return *labels_; }
  [[nodiscard]] std::size_t size() const noexcept { return labels_ ? labels_->size() : reals_.size(); }

 private:
  std::span<const double> reals_{};
  const Labels* labels_ = nullptr;
};

/// Finite-population-correction factor: one number for every stratum, or a
/// number per stratum label (a stratum missing from the mapping gets 1).
/// Without strata only a number is applied.
class Fpc {
 public:
  Fpc(double f = 1.0) : v_(f) {}                                   // NOLINT
  Fpc(int f) : v_(static_cast<double>(f)) {}                       // NOLINT
  Fpc(CategoryMap<double> per_stratum) : v_(std::move(per_stratum)) {}  // NOLINT
  [[nodiscard]] bool is_map() const noexcept { return v_.index() == 1; }
  [[nodiscard]] double number() const { return std::get<0>(v_); }
  [[nodiscard]] const CategoryMap<double>& map() const { return std::get<1>(v_); }

 private:
  std::variant<double, CategoryMap<double>> v_;
};

/// A number, a mapping per category (or per domain), or per domain a mapping
/// per category: the shapes of point estimates, variances and comparators.
using EstValue = std::variant<double, DomainScalarMap, DomainCatMap>;

/// A variance (in the shape of its estimates) and the covariance matrix of
/// every quantity estimated in the same call.
struct VarianceResult {
  EstValue variance = 0.0;
  Matrix covariance{};
};

// ---------------------------------------------------------------------------
// Categories and grouping helpers

/// A categorical variable: per record the index of its category, and the
/// categories in their fixed order. The indicator matrix (one 0/1 column per
/// category) is implicit: row i has its 1 in column codes[i].
struct Dummies {
  std::vector<std::uint32_t> codes{};
  std::vector<Category> categories{};
  /// The n x K indicator matrix.
  [[nodiscard]] Matrix indicator() const;
};

struct GetDummiesArgs {
  ValuesRef y{};
  Category prop_positive = 1;
  bool ensure_positive_first = true;
};

/// The categories of `y` and its indicator columns. Values are normalised
/// (whole reals and numeric texts become numbers); categories sort numbers
/// ascending, then numeric-looking texts by value, then other texts by code
/// point (flags as "True"/"False"); ties keep their first occurrence. With
/// `ensure_positive_first`, the normalised `prop_positive` goes to the front
/// when it equals a category. ValueError when a value is NaN.
Dummies _get_dummies_and_categories(const GetDummiesArgs& args);

/// Per group the column sums of `values` (n x k): an n_groups x k matrix.
/// ValueError when the number of codes is not n or a code is not below
/// n_groups.
Matrix _sum_by_group_indices(const Matrix& values, std::span<const std::uint32_t> group_indices,
                             std::size_t n_groups);

// ---------------------------------------------------------------------------
// Weighted quantiles

struct WeightedQuantileArgs {
  std::span<const double> y_sorted{};
  std::span<const double> cdf{};
  double p = 0.5;
  /// Absent behaves as LINEAR.
  std::optional<QuantileMethod> q_method = std::nullopt;
};

/// The value at share `p` of the weight, read off ascending values and their
/// normalised cumulative weights. A share below the first cumulative share
/// gives the smallest value and one at or above the last share the largest,
/// under every rule; otherwise the rules pick from the neighbours left and
/// right with cdf[left] <= p < cdf[right]. A value of no weight (a
/// cumulative share equal to the one before it, or of 0) is never read: the
/// left neighbour is the value that brought the share to cdf[left], and the
/// smallest and largest values are those that carry weight, so records of
/// weight 0 change no quantile. ValueError "p must be in [0, 1]."
/// outside [0, 1] (NaN included); NaN for no values; ValueError when the
/// arrays differ in length.
double _weighted_quantile(const WeightedQuantileArgs& args);

struct WeightedMedianArgs {
  std::span<const double> y{};
  std::span<const double> wgt{};
  std::optional<QuantileMethod> q_method = std::nullopt;
};

/// The weighted median (share 0.5) under `q_method`, of the values whose
/// weight is not 0. NaN when the weights sum to exactly 0; IndexError for no
/// values.
double _weighted_median(const WeightedMedianArgs& args);

/// Woodruff limits of a quantile: the interval p0 -/+ tcrit x se_p on the
/// share scale (clipped to [0, 1]) mapped back through the weighted empirical
/// distribution, interpolating linearly between neighbouring sorted values
/// of the records whose weight is not 0. A standard error that is not a
/// number gives NaN limits. `q_method` is accepted and not used. IndexError for no values, ValueError
/// for weights that do not sum to a positive value or arrays of different
/// lengths.
std::pair<double, double> _quantile_ci_from_p(std::span<const double> y, std::span<const double> w, double p0,
                                              double se_p, double tcrit, QuantileMethod q_method);

// ---------------------------------------------------------------------------
// Point estimators

struct PointArgs {
  std::span<const double> y{};
  std::span<const double> wgt{};
};
/// Weighted mean; ZeroDivisionError "Sum of weights is zero." when the
/// weights sum to exactly 0.
double _point_mean(const PointArgs& args);
/// Weighted total.
double _point_total(const PointArgs& args);

struct PointRatioArgs {
  std::span<const double> y{};
  std::span<const double> wgt{};
  std::span<const double> x{};
};
/// Ratio of weighted totals; ZeroDivisionError "Weighted sum of x is zero in
/// ratio estimation." when the weighted sum of x is exactly 0.
double _point_ratio(const PointRatioArgs& args);

struct PointScalarArgs {
  PopParam param = PopParam::MEAN;
  std::span<const double> y{};
  std::span<const double> wgt{};
  std::optional<std::span<const double>> x = std::nullopt;
  std::optional<QuantileMethod> q_method = std::nullopt;
};
/// One estimate of `param`. RATIO needs x (ValueError "x required for
/// RATIO"); MEDIAN needs q_method (ValueError "q_method required for MEDIAN.").
double _get_point_scalar(const PointScalarArgs& args);

struct PointNoDomainArgs {
  PopParam param = PopParam::MEAN;
  ValuesRef y{};
  std::span<const double> wgt{};
  std::optional<std::span<const double>> x = std::nullopt;
  std::optional<QuantileMethod> q_method = std::nullopt;
  bool as_factor = false;
  Category prop_positive = 1;
};
/// The whole-sample estimate: a number, or for PROP and as_factor a mapping
/// from category (in category order) to estimate.
EstValue _get_point_no_domain(const PointNoDomainArgs& args);

struct PointByArgs {
  PopParam param = PopParam::MEAN;
  ValuesRef y{};
  std::span<const double> wgt{};
  LabelsRef by{};
  std::optional<std::span<const double>> x = std::nullopt;
  std::optional<QuantileMethod> q_method = std::nullopt;
  bool as_factor = false;
  Category prop_positive = 1;
};
/// Per domain (ascending) the estimate, or for PROP and as_factor a mapping
/// per category holding every category of the whole variable. A domain whose
/// weights sum to 0 or less gets NaN. ValueError "domain must be the same
/// length as y." when `by` has another length than `y`.
EstValue _get_point_by(const PointByArgs& args);

// ---------------------------------------------------------------------------
// Linearization scores (dense; the engine itself forms scores on the fly)

struct ScoresArgs {
  Matrix y{};
  std::span<const double> wgt{};
};
/// w_i (y_ij - mu_j) / W: the scores of means and proportions.
Matrix _scores_mean(const ScoresArgs& args);
/// w_i y_ij: the scores of totals.
Matrix _scores_total(const ScoresArgs& args);

struct ScoresRatioArgs {
  Matrix y{};
  std::span<const double> wgt{};
  /// One column shared by every column of y, or one per column of y.
  Matrix x{};
};
/// w_i (y_ij - R_j x_ij) / X_j; ZeroDivisionError "Weighted sum of x is zero
/// in ratio estimation." when some X_j is exactly 0.
Matrix _scores_ratio(const ScoresRatioArgs& args);

struct ScoreVariableArgs {
  PopParam param = PopParam::MEAN;
  Matrix y{};
  std::span<const double> wgt{};
  std::optional<Matrix> x = std::nullopt;
};
/// Scores of MEAN, PROP, TOTAL or RATIO. ValueError "x must be provided for
/// ratio estimation"; NotImplementedError "Scores for MEDIAN are not
/// implemented via this path.".
Matrix _score_variable(const ScoreVariableArgs& args);

struct ScoresForVarianceArgs {
  PopParam param = PopParam::MEAN;
  Matrix Y{};
  std::span<const double> wgt{};
  std::optional<Matrix> x = std::nullopt;
  std::optional<QuantileMethod> q_method = std::nullopt;
};
/// Scores of any parameter; for MEDIAN the n x 1 scores (w / W)(1[y > q] - 0.5)
/// of the share above the weighted median q.
Matrix _scores_for_variance(const ScoresForVarianceArgs& args);

// ---------------------------------------------------------------------------
// Stratified with-replacement variance and degrees of freedom

struct VarianceStratumArgs {
  Matrix y_score_s{};
  std::optional<std::span<const std::uint32_t>> psu_indices = std::nullopt;
  std::size_t n_psus = 0;
};
/// The covariance of one stratum's score totals, before its correction
/// factor: over primary units when there are more than one, else over records.
Matrix _variance_stratum_between_optimized(const VarianceStratumArgs& args);

struct TaylorVarianceArgs {
  Matrix y_score{};
  LabelsRef stratum{};
  LabelsRef psu{};
  Fpc fpc{};
};
/// The k x k covariance of the score totals under a stratified design of
/// primary units drawn with replacement. ValueError "stratum must have the
/// same length as y_score." (and for a psu of another length).
Matrix _taylor_variance(const TaylorVarianceArgs& args);

struct BlockDiagArgs {
  std::vector<Matrix> blocks{};
};
/// The block-diagonal matrix of square blocks (ValueError for a block that is not square).
Matrix _block_diag(const BlockDiagArgs& args);

struct DegreesOfFreedomArgs {
  std::span<const double> wgt{};
  LabelsRef stratum{};
  LabelsRef psu{};
};
/// Sum over strata of (primary units - 1), no stratum below 0; records count
/// as primary units when there are none. Only records whose weight is not 0
/// count: a unit, or a stratum, all of whose records weigh 0 adds nothing.
std::int64_t _degrees_of_freedom(const DegreesOfFreedomArgs& args);

// ---------------------------------------------------------------------------
// Variances

struct VarianceNoDomainArgs {
  PopParam param = PopParam::MEAN;
  ValuesRef y{};
  std::span<const double> wgt{};
  std::optional<std::span<const double>> x = std::nullopt;
  LabelsRef stratum{};
  LabelsRef psu{};
  LabelsRef ssu{};
  std::optional<QuantileMethod> q_method = std::nullopt;
  Fpc fpc{};
  bool as_factor = false;
};
/// The variance of a whole-sample estimate (a number, or per category) and
/// the covariance matrix; for MEDIAN the squared Woodruff standard error.
VarianceResult _get_variance_no_domain(const VarianceNoDomainArgs& args);

struct VarianceByArgs {
  PopParam param = PopParam::MEAN;
  ValuesRef y{};
  std::span<const double> wgt{};
  LabelsRef by{};
  std::optional<std::span<const double>> x = std::nullopt;
  LabelsRef stratum{};
  LabelsRef psu{};
  LabelsRef ssu{};
  std::optional<QuantileMethod> q_method = std::nullopt;
  Fpc fpc{};
  bool as_factor = false;
  Category prop_positive = 1;
};
/// Per domain (ascending) the variance (per category for a categorical
/// estimate), and the covariance of all of them, domains outer and
/// categories inner. A domain whose weights sum to 0 or less gets NaN.
/// NotImplementedError "Vectorized MEDIAN not supported yet.".
VarianceResult _get_variance_by(const VarianceByArgs& args);

struct SrsVarianceArgs {
  PopParam param = PopParam::MEAN;
  ValuesRef y{};
  std::span<const double> wgt{};
  std::optional<std::span<const double>> x = std::nullopt;
  LabelsRef by{};
  bool as_factor = false;
  Category prop_positive = 1;
};
/// The variance under simple random sampling without replacement of as many
/// records from a population of the weights' total, the denominator of the
/// design effect. The records counted (n in n - 1 and in 1 - n / W) are
/// those whose weight is not 0: a record of weight 0 changes no estimate and
/// no design effect. A group with fewer than two such records gets NaN. For PROP and as_factor it is computed per category from
/// that category's indicator, keyed like the estimates. Without `by`: a
/// number (NaN below 2 records) or a mapping per category; with `by`: per
/// domain (empty below 2 records).
EstValue _srs_variance_wor_normalized_weights(const SrsVarianceArgs& args);

// ---------------------------------------------------------------------------
// Rows

/// One estimate row, fields in the order of the row mapping.
struct EstimateRow {
  std::optional<std::vector<std::string>> by = std::nullopt;
  std::optional<std::vector<Category>> by_level = std::nullopt;
  std::string y{};
  std::optional<Category> y_level = std::nullopt;
  std::optional<std::string> x = std::nullopt;
  std::optional<Category> x_level = std::nullopt;
  double est = 0.0;
  double se = 0.0;
  double cv = 0.0;
  double lci = 0.0;
  double uci = 0.0;
  std::optional<double> deff = std::nullopt;

  [[nodiscard]] ParamEst to_param_est() const;
};

struct EstimateNoDomainArgs {
  PopParam param = PopParam::MEAN;
  std::string y_name{};
  std::optional<std::string> x_name = std::nullopt;
  EstValue estimate = 0.0;
  EstValue variance = 0.0;
  std::optional<EstValue> variance_srswor_normalized = std::nullopt;
  double t_quantile = 1.959963984540054;
  QuantileMethod q_method = QuantileMethod::MIDDLE;
  bool as_factor = false;
  std::optional<std::span<const double>> raw_y = std::nullopt;
  std::optional<std::span<const double>> raw_w = std::nullopt;
  std::optional<double> med_se_p = std::nullopt;
  std::optional<double> p_target = std::nullopt;
};

/// Rows from finished estimates and variances: standard errors, coefficients
/// of variation, design effects and confidence limits (logit limits for
/// proportions, Woodruff limits for a median with values, Student-t limits
/// otherwise; NaN limits, in every form, where the standard error is not a
/// number). `estimate` and `variance` are both numbers or both mappings
/// per category (TypeError otherwise); with mappings the rows follow the
/// categories of `variance`.
std::vector<EstimateRow> _estimate_taylor_no_domain(const EstimateNoDomainArgs& args);

// ---------------------------------------------------------------------------
// Entry

struct EstimateTaylorArgs {
  PopParam param = PopParam::MEAN;
  ValuesRef y{};
  std::string y_name{};
  std::span<const double> wgt{};
  std::optional<std::span<const double>> x = std::nullopt;
  std::optional<std::string> x_name = std::nullopt;
  LabelsRef stratum{};
  LabelsRef psu{};
  /// Secondary units play no part in the with-replacement variance; only
  /// their length is checked.
  LabelsRef ssu{};
  LabelsRef by{};
  /// Copied into the `by` field of every domain row.
  std::optional<std::vector<std::string>> by_name = std::nullopt;
  bool deff = false;
  Fpc fpc{};
  std::optional<QuantileMethod> q_method = std::nullopt;
  bool as_factor = false;
  double alpha = 0.05;
  /// The design prepared once for exactly these records (from `stratum`,
  /// `psu`, `fpc` and `wgt`); unset: prepared here. ValueError when it
  /// covers another number of records.
  const detail::DesignIndex* design_index = nullptr;
  /// For a median without domains: `y` sorted ascending (stably) with `wgt`,
  /// prepared once by the caller; unset: sorted here. ValueError when it
  /// was sorted from another number of records.
  const detail::SortedValues* sorted = nullptr;
  /// The most estimates (domains times categories) whose covariance is
  /// computed. With more, or when the covariance would need more memory than
  /// detail::kMaxCovarianceBytes (1 GiB), each estimate's variance is
  /// computed on its own, in time linear in the records and the estimates,
  /// and the covariance is left 0 x 0 (a median is left as it is: it takes
  /// no domains). Unset: the covariance is always computed, and refused with
  /// a ValueError naming y, its levels and its domains when it would need
  /// more memory than that.
  std::optional<std::size_t> covariance_up_to = std::nullopt;
};

struct TaylorResult {
  /// One row per estimate: without domains one row or one per category; by
  /// domains domain by domain in ascending label order, categories inner.
  std::vector<ParamEst> rows{};
  /// The covariance of the estimates, in the order of the rows; 0 x 0 when
  /// their variances were computed each on its own (see `covariance_up_to`).
  Matrix covariance{};
  /// By domains: the domains whose weights sum to 0, in ascending label
  /// order. Their estimates and standard errors are NaN.
  std::vector<Category> weightless_domains{};
  /// The degrees of freedom of the limits: the design's (its units and
  /// strata that hold a record of weight other than 0), at least 1.
  std::int64_t degrees_of_freedom = 1;
};

/// Design-based estimates with standard errors, confidence limits,
/// coefficients of variation, design effects and their covariance matrix,
/// overall or by domain. Label arrays that mix texts and numbers are compared
/// by their text forms. Lengths are checked first: ValueError
/// "domain must be the same length as y." for `by`, "stratum must have the
/// same length as y_score." for `stratum`, and the shared length message for
/// the others.
TaylorResult _estimate_taylor(const EstimateTaylorArgs& args);

}  // namespace oru::engine::estimation
