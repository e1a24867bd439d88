#pragma once
// T-test results: the estimate row (TtestEst), the statistics (ComparisonProb,
// TTestStats, TwoVarianceStats), the compared levels (GroupLevels), the two
// test records (TTestOneGroup, TTestTwoGroups) and the collection
// TTestResults; their checks before printing, their renderings (console,
// text form with a plain fallback, show) and their exports (records, a data
// table, Markdown).
//
// The records are aggregates built with designated initialisers; a record
// the library returns is a value the caller owns. Nothing is checked when a
// record is built: a record that cannot be shown (an alpha outside (0, 1), no
// estimates, a level pair that is not a pair) is refused when it is printed,
// with a MethodError or DimensionError.
//
//   oru::TTestResults res = sample.categorical().ttest("income", {.group = "sex"});
//   std::cout << res.to_string();
//   auto rows = oru::ttest_to_records(res[0]);
//
// Rendering needs oru/ui/console.hpp for console::Renderable; to_frame
// needs oru/frame/dataframe.hpp; to_dict needs <nlohmann/json.hpp>.
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "oru/category.hpp"
#include "oru/value.hpp"

namespace oru::console {
class Renderable;
}  // namespace oru::console
namespace oru::frame {
class DataFrame;
}  // namespace oru::frame

namespace oru {

struct ParamEst;

/// One estimated mean of the analysis variable within a group or domain, or
/// within the whole sample. Fields may be reassigned.
struct TtestEst {
  /// A by-domain variable and its level; the library's tests leave them unset,
  /// except a two-group test run within domains, whose rows name their domain here.
  std::optional<std::string> by{};
  std::optional<Category> by_level{};
  /// The grouping (or domain) variable and the level the estimate belongs to;
  /// unset for an estimate over the whole sample.
  std::optional<std::string> group{};
  std::optional<Category> group_level{};
  std::string y;
  std::optional<Category> y_level{};
  Number est;
  Number se;
  Number cv;
  Number lci;
  Number uci;

  /// The row of a Taylor estimate: its domain lands in group and group_level
  /// (the names and levels of several domain columns are joined with "__by__"),
  /// by and by_level stay unset; the numbers are copied as they are.
  [[nodiscard]] static TtestEst from_param(const ParamEst& param_est);
  [[nodiscard]] nlohmann::ordered_json to_dict() const;
  friend bool operator==(const TtestEst&, const TtestEst&) = default;
};

/// The three p-values of one t statistic.
struct ComparisonProb {
  double less_than;
  double greater_than;
  double not_equal;
  [[nodiscard]] nlohmann::ordered_json to_dict() const;
  friend bool operator==(const ComparisonProb&, const ComparisonProb&) = default;
};

/// Degrees of freedom, the t statistic and its p-values.
struct TTestStats {
  Number df;
  double value;
  ComparisonProb p_value;
  [[nodiscard]] nlohmann::ordered_json to_dict() const;
  friend bool operator==(const TTestStats&, const TTestStats&) = default;
};

/// The grouping variable and the two compared levels (first minus second).
/// `levels` should hold exactly two levels; other lengths are refused when
/// the test is printed.
struct GroupLevels {
  std::string var;
  std::vector<Category> levels;
  [[nodiscard]] nlohmann::ordered_json to_dict() const;
  friend bool operator==(const GroupLevels&, const GroupLevels&) = default;
};

/// The statistic under equal and under unequal variances; unset when not available.
struct TwoVarianceStats {
  std::optional<TTestStats> equal_var{};
  std::optional<TTestStats> unequal_var{};
  [[nodiscard]] nlohmann::ordered_json to_dict() const;
  friend bool operator==(const TwoVarianceStats&, const TwoVarianceStats&) = default;
};

struct TTestShowOptions {
  /// The styled drawing (escape codes only where the stream is a terminal);
  /// false prints the plain-text form.
  bool use_rich = true;
};

/// A one-sample test of the hypothesis that the mean of `y` equals `mean_h0`
/// (tag "one").
struct TTestOneGroup {
  std::string y;
  Number mean_h0 = 0.0;
  std::vector<TtestEst> estimates{};
  std::optional<TTestStats> stats{};
  double alpha = 0.05;

  /// The drawing: title block, estimates table, statistics block. Runs no check.
  [[nodiscard]] console::Renderable render() const;
  /// Checks the record (MethodError INVALID_RANGE, DimensionError
  /// EMPTY_ESTIMATES), then the styled drawing at the print width (default
  /// 88), or the plain text when drawing fails.
  [[nodiscard]] std::string to_string() const;
  /// Prints to standard output, or to `out`: the styled drawing, with escape
  /// codes only on a terminal (console::styles_stream), or the plain-text
  /// form when use_rich is false.
  void show(const TTestShowOptions& options = {}) const;
  void show(std::ostream& out, const TTestShowOptions& options = {}) const;
  /// The mapping form, with the tag "kind": "one" first.
  [[nodiscard]] nlohmann::ordered_json to_dict() const;
  friend bool operator==(const TTestOneGroup&, const TTestOneGroup&) = default;
};

/// A test comparing the mean of `y` between two levels of a grouping
/// variable (tag "two").
struct TTestTwoGroups {
  std::string y;
  bool paired = false;
  /// Required by the library's builders; unset is refused when printed.
  std::optional<GroupLevels> groups;
  std::vector<TtestEst> estimates{};
  std::optional<TwoVarianceStats> stats{};
  double alpha = 0.05;

  /// The drawing; runs the two-group check first.
  [[nodiscard]] console::Renderable render() const;
  [[nodiscard]] std::string to_string() const;
  void show(const TTestShowOptions& options = {}) const;
  void show(std::ostream& out, const TTestShowOptions& options = {}) const;
  [[nodiscard]] nlohmann::ordered_json to_dict() const;
  friend bool operator==(const TTestTwoGroups&, const TTestTwoGroups&) = default;
};

/// One test of either kind.
using TTestItem = std::variant<TTestOneGroup, TTestTwoGroups>;

/// A test record from its mapping form, the kind chosen by "kind" ("one" or
/// "two"). ValueError for another kind; KeyError for a missing required field.
[[nodiscard]] TTestItem ttest_from_dict(const nlohmann::ordered_json& dict);

/// An ordered collection of tests, printed inside one panel "t-test results".
class TTestResults {
 public:
  TTestResults() = default;
  explicit TTestResults(std::vector<TTestItem> items) : items_(std::move(items)) {}

  [[nodiscard]] const std::vector<TTestItem>& items() const noexcept { return items_; }
  [[nodiscard]] std::size_t size() const noexcept { return items_.size(); }
  [[nodiscard]] bool empty() const noexcept { return items_.empty(); }
  [[nodiscard]] auto begin() const noexcept { return items_.begin(); }
  [[nodiscard]] auto end() const noexcept { return items_.end(); }
  /// The test at position i; negative positions count from the end.
  /// IndexError "tuple index out of range" outside.
  [[nodiscard]] const TTestItem& operator[](std::ptrdiff_t i) const;
  /// The tests from start to stop (clamped like a slice; negatives count from the end).
  [[nodiscard]] std::vector<TTestItem> slice(std::ptrdiff_t start, std::ptrdiff_t stop) const;

  [[nodiscard]] console::Renderable render() const;
  [[nodiscard]] std::string to_string() const;
  friend bool operator==(const TTestResults&, const TTestResults&) = default;

 private:
  std::vector<TTestItem> items_;
};

/// Writes the text form, with its escape codes only where the stream is a
/// terminal (console::write_styled).
std::ostream& operator<<(std::ostream& os, const TTestOneGroup& t);
std::ostream& operator<<(std::ostream& os, const TTestTwoGroups& t);
std::ostream& operator<<(std::ostream& os, const TTestResults& t);

// ---- export ----

struct TTestRecordsOptions {
  bool include_meta = true;
};
struct TTestMarkdownOptions {
  int dec = 4;
};

/// One mapping per estimate, in stored order: y, y_level, group, group_level,
/// by, by_level, est, se, cv, lci, uci and, with include_meta, kind, alpha and
/// mean_h0 (one group) or paired and group_var (two groups). No statistics.
[[nodiscard]] std::vector<ValueDict> ttest_to_records(const TTestOneGroup& tt, const TTestRecordsOptions& options = {});
[[nodiscard]] std::vector<ValueDict> ttest_to_records(const TTestTwoGroups& tt,
                                                      const TTestRecordsOptions& options = {});
/// The records with their metadata as a data table (no rows and no columns without estimates).
[[nodiscard]] frame::DataFrame ttest_to_frame(const TTestOneGroup& tt);
[[nodiscard]] frame::DataFrame ttest_to_frame(const TTestTwoGroups& tt);
/// A Markdown table of the estimate rows and, below it, the statistics line.
[[nodiscard]] std::string ttest_to_markdown(const TTestOneGroup& tt, const TTestMarkdownOptions& options = {});
[[nodiscard]] std::string ttest_to_markdown(const TTestTwoGroups& tt, const TTestMarkdownOptions& options = {});

}  // namespace oru

namespace oru {

/// Options of Categorical::ttest_one_group.
struct TTestOneGroupOptions {
  /// Not supported: per-domain tests are Categorical::ttest with `by`; a
  /// given name is refused (ValueError) rather than ignored.
  std::optional<std::string> by{};
  /// Significance level of the confidence limits, kept in the record.
  double alpha = 0.05;
  /// Drop rows with a missing, not-a-number or infinite value in the used
  /// columns (design columns included) instead of refusing them.
  bool drop_nulls = false;
};

/// Options of Categorical::ttest.
struct TTestOptions {
  /// The hypothesised mean (of y, of the paired differences, of each
  /// domain), or with a group the hypothesised difference first minus second.
  Number mean_h0 = std::int64_t{0};
  /// A column with exactly two levels whose means are compared (within each
  /// domain when `by` is given too), counting the levels that a record of
  /// weight other than 0 holds. Empty counts as absent.
  std::optional<std::string> group{};
  /// The column paired with y: the test runs on y minus y_pair. Empty counts as absent.
  std::optional<std::string> y_pair{};
  /// A column whose levels are the domains of per-domain tests; a domain
  /// without weight keeps its test, NaN (with a group: of the two groups).
  std::optional<std::string> by{};
  double alpha = 0.05;
  bool drop_nulls = false;
};

}  // namespace oru
