#pragma once
// Estimation: the accessor through which a Sample gives design-based
// estimates of means, totals, proportions, ratios and medians, overall or by
// domains, with standard errors, coefficients of variation, confidence limits
// and (Taylor linearization) design effects.
//
//   oru::Sample s(df, oru::Design({.stratum = "stratum", .wgt = "weight", .psu = "psu"}));
//   oru::Estimate m = s.estimation().mean("income", {.by = "region"});
//   oru::Estimate p = s.estimation().prop("education", {.by = {"region", "area"}, .drop_nulls = true});
//   oru::Estimate r = s.estimation().ratio("expenditure", "income");
//   std::cout << m << "\n";
//
// The variance method: the request's `method` when given; else the method of
// the design's replicate weights when it has them; else Taylor
// linearization. A median always takes Taylor linearization.
//
// An accessor is bound to its sample (a reference: the sample must outlive
// it) and reads it as it is at each request; it never changes it. It keeps
// the factorised design (strata, primary and secondary units, weights) of
// its first request and reuses it for later requests while the sample's
// table and design are unchanged; a weighting, recoding or row change makes
// the next request factorise again.
//
// A Taylor result carries the covariance of its estimates when they are at
// most 1,000 (a variable's categories times its domains) and it needs at
// most 1 GiB; a variable of more levels or domains gets each estimate's
// variance computed on its own, in time linear in the records and the
// estimates, and an empty covariance.
//
// Failures are the standard error kinds with fixed messages: KeyError
// "Missing columns in data: ['income', 'region']"; ValueError "Missing values
// found in ['income']. Use drop_nulls=True to ignore." (drop_nulls is the
// option of that name); ValueError for methods, replicate weights and keys
// that cannot be used. The sample is left as it was.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "oru/core/enumerations.hpp"
#include "oru/core/sample.hpp"
#include "oru/core/types.hpp"
#include "oru/estimation/estimate.hpp"

namespace oru {

namespace detail {
struct EstimationCache;
struct PreparedRequest;
struct EstimationAccess;
}  // namespace detail

/// Options of Estimation::mean and Estimation::total.
struct MeanOptions {
  /// Domain columns: one name or several (one domain per combination).
  ColumnsArg by{};
  /// Unset: the design's replicate method, else Taylor linearization.
  std::optional<EstMethod> method{};
  /// Design effects (Taylor linearization only).
  bool deff = false;
  /// Fay's coefficient for BRR, in [0, 1); 0.0 keeps the design's.
  double fay_coef = 0.0;
  /// One estimate per category of the variable.
  bool as_factor = false;
  /// Significance level of the confidence limits.
  double alpha = 0.05;
  /// Drop rows with a missing value in the variables or the design columns
  /// instead of refusing them.
  bool drop_nulls = false;
};
using TotalOptions = MeanOptions;

/// Options of Estimation::prop and Estimation::ratio (see MeanOptions).
struct PropOptions {
  ColumnsArg by{};
  std::optional<EstMethod> method{};
  bool deff = false;
  double fay_coef = 0.0;
  double alpha = 0.05;
  bool drop_nulls = false;
};
using RatioOptions = PropOptions;

/// Options of Estimation::median (see MeanOptions).
struct MedianOptions {
  ColumnsArg by{};
  bool deff = false;
  /// The rule that picks the median among neighbouring values.
  QuantileMethod q_method = QuantileMethod::HIGHER;
  bool as_factor = false;
  double alpha = 0.05;
  bool drop_nulls = false;
};

/// What a replicate-weight estimate receives from the public operations.
struct ReplicateOptions {
  std::optional<std::string> x{};
  ColumnsArg by{};
  double fay_coef = 0.0;
  bool as_factor = false;
  double alpha = 0.05;
  bool drop_nulls = false;
};

class Estimation {
 public:
  /// Binds the accessor to `sample`; nothing is read yet.
  explicit Estimation(Sample& sample) noexcept;

  /// The bound sample.
  [[nodiscard]] Sample& sample() const noexcept { return *_sample; }

  /// The weighted mean of `y`.
  [[nodiscard]] Estimate mean(const std::string& y, const MeanOptions& options = {});
  /// The weighted total of `y`.
  [[nodiscard]] Estimate total(const std::string& y, const TotalOptions& options = {});
  /// The proportion of every category of `y` (its values taken as categories).
  [[nodiscard]] Estimate prop(const std::string& y, const PropOptions& options = {});
  /// The ratio of the totals of `y` and `x`.
  [[nodiscard]] Estimate ratio(const std::string& y, const std::string& x, const RatioOptions& options = {});
  /// The weighted median of `y` over all rows, always by Taylor
  /// linearization (Woodruff limits). There is no median by domains: a `by`,
  /// with or without as_factor, fails with NotImplementedError "Vectorized
  /// MEDIAN not supported yet." once the columns and missing values have been
  /// checked. With as_factor, `y` must hold a single category (ValueError
  /// "MEDIAN requires a single target variable (not categorical)." otherwise).
  [[nodiscard]] Estimate median(const std::string& y, const MedianOptions& options = {});

 private:
  // The steps of a request, for the operations above; the library's tests
  // reach them through detail::EstimationAccess.
  friend struct detail::EstimationAccess;

  /// The method of a request: the one given, else the design's replicate
  /// method, else TAYLOR. Nothing is checked here.
  [[nodiscard]] EstMethod _resolve_method(std::optional<EstMethod> user_method) const;
  /// The factorised design over every row of the sample's table, built on
  /// first use and reused while the table's design columns and the design
  /// are the ones it was built from.
  const detail::EstimationCache& _get_factorized_design();
  /// The analysed rows' values, domains, design arrays and (when asked)
  /// replicate weights of one request.
  [[nodiscard]] detail::PreparedRequest _prepare_data_and_design(const std::optional<std::string>& y,
                                                                 const std::optional<std::string>& x,
                                                                 const ColumnsArg& by, bool drop_nulls,
                                                                 bool with_rep_weights = false);
  /// A request by replicate weights: ValueError "Method Taylor is not a valid
  /// replication method." and "Replication weights are required for
  /// replication-based estimation.".
  [[nodiscard]] Estimate _replicate_estimate(EstMethod method, PopParam param, const std::string& y,
                                             const ReplicateOptions& options = {});
  [[nodiscard]] Estimate _taylor_mean(const std::string& y, PopParam param, const ColumnsArg& by, bool deff,
                                      bool as_factor, double alpha, bool drop_nulls);
  [[nodiscard]] Estimate _taylor_total(const std::string& y, const ColumnsArg& by, bool deff, bool as_factor,
                                       double alpha, bool drop_nulls);
  [[nodiscard]] Estimate _taylor_ratio(const std::string& y, const std::string& x, const ColumnsArg& by, bool deff,
                                       double alpha, bool drop_nulls);
  [[nodiscard]] Estimate _taylor_road(PopParam param, const std::string& y, const std::optional<std::string>& x,
                                      const ColumnsArg& by, bool deff, bool as_factor, double alpha,
                                      bool drop_nulls, std::optional<QuantileMethod> q_method);

  Sample* _sample;
  std::shared_ptr<const detail::EstimationCache> _design_cache;
};

}  // namespace oru
