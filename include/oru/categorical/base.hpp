#pragma once
// Categorical: survey tables and t-tests of a sample.
// Reached through the Sample; the accessor holds a reference to its sample,
// never a copy and never ownership, keeps no state and never changes the
// sample.
//
//   oru::Table one = sample.categorical().tabulate("region");
//   oru::Table two = sample.categorical().tabulate("sex", "region", {.units = oru::TableUnits::PERCENT});
//   oru::Table n   = sample.categorical().tabulate("sex", "region", {.count_total = 1000.0});
//
// Failures reach the caller unchanged: frame::ColumnNotFound for a column
// that is not in the data; ValueError "Missing or invalid values found in
// required columns; ... Affected: age (NULL)" for missing, not-a-number or
// infinite values when drop_nulls is false; ValueError "alpha must be in
// (0,1)" for a level outside (0, 1) and "count_total must be finite and > 0;
// got -5.0" for a count total that is not a positive number, before any
// work; MethodError from the Table for an empty colvar; ZeroDivisionError
// "Sum of weights is zero."; ValueError for a two-way table whose tests
// would need more than 1 GiB of memory (the covariance of its row levels
// times column levels cells), naming both variables and their numbers of
// levels. One-way tables and the cells' standard errors need no such
// covariance: each cell's variance is computed on its own.
#include <optional>
#include <string>

#include "oru/categorical/table.hpp"
#include "oru/categorical/ttest.hpp"
#include "oru/core/enumerations.hpp"

namespace oru {

class Sample;

/// Options of Categorical::tabulate.
struct TabulateOptions {
  /// Proportions, percentages (proportions times 100) or estimated counts.
  TableUnits units = TableUnits::PROPORTION;
  /// Given: counts scaled to this total (the proportions times it), whatever
  /// `units` is. It must be finite and > 0.
  std::optional<double> count_total{};
  /// Significance level of the confidence limits, stored in the Table.
  double alpha = 0.05;
  /// Drop rows with a missing, not-a-number or infinite value in the table
  /// variables or any design column instead of refusing them.
  bool drop_nulls = false;
};

class Categorical {
 public:
  explicit Categorical(Sample& sample) noexcept : _sample(sample) {}
  [[nodiscard]] Sample& sample() const noexcept { return _sample; }

  // ---- tables ----
  // The rows and columns of a table (and the groups of a t-test) are the
  // levels the analysed records hold, less those that only records of weight
  // 0 hold (nonrespondents kept at weight 0): such a level, like a level
  // absent from the data, is no row, column or group, and such records make
  // no cell of their own. They keep their place in the design.

  /// A one-way table of the levels of `rowvar`.
  [[nodiscard]] Table tabulate(const std::string& rowvar, const TabulateOptions& options = {}) const;
  /// A two-way table of `rowvar` by `colvar` with the tests of independence;
  /// an unset colvar gives a one-way table.
  [[nodiscard]] Table tabulate(const std::string& rowvar, const std::optional<std::string>& colvar,
                               const TabulateOptions& options = {}) const;

  // ---- t-tests ----
  // Both refuse a mean_h0 that is NaN or infinite before any work (ValueError
  // "mean_h0 must be a finite number; got nan"). A test without design
  // degrees of freedom, or whose standard error is 0 or not finite, has NaN
  // p-values and records a warning on the sample ("TTEST_NONPOSITIVE_DF",
  // "TTEST_NO_STANDARD_ERROR"). A domain of `by` without weight keeps its
  // test, NaN, and records a "ZERO_WEIGHT" warning naming it instead.

  /// The one-sample test of the design-based mean of `y` against `mean_h0`.
  [[nodiscard]] TTestOneGroup ttest_one_group(const std::string& y, Number mean_h0,
                                              const TTestOneGroupOptions& options = {}) const;
  /// One-sample, paired (y_pair), two-group (group) and per-domain (by)
  /// tests; with group and by, the two-group test within each domain.
  [[nodiscard]] TTestResults ttest(const std::string& y, const TTestOptions& options = {}) const;

 private:
  Sample& _sample;
};

}  // namespace oru
