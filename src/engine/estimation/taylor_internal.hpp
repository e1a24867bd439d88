#pragma once
// Shared pieces of the Taylor engine's sources: trusted construction of
// Labels, the prepared design (strata, primary units, correction factors),
// the prepared analysis variable and domains, and the score covariances built
// on the design's covariance kernels (design_kernels.hpp).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/design_index.hpp"
#include "engine/estimation/taylor.hpp"

namespace oru::engine::estimation {

/// Builds Labels whose invariants the caller has already established.
struct LabelsAccess {
  static Labels make(std::vector<std::uint32_t> codes, std::vector<Category> levels) {
    return Labels(std::move(codes), std::move(levels));
  }
};

namespace detail {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr std::uint32_t kEmptyId = std::numeric_limits<std::uint32_t>::max();

/// An open-addressing hash map from 64-bit keys to 32-bit ids, for
/// factorising large label arrays with few distinct values.
class FlatIdMap {
 public:
  explicit FlatIdMap(std::size_t expected = 16);
  /// The id of `key`, or `next` (inserted) when the key is new.
  std::uint32_t find_or_insert(std::uint64_t key, std::uint32_t next);

 private:
  void grow();
  std::vector<std::uint64_t> keys_;
  std::vector<std::uint32_t> ids_;  // UINT32_MAX marks an empty slot
  std::size_t size_ = 0;
  std::size_t mask_ = 0;
};

/// Labels whose levels mix texts and numbers, with every level replaced by
/// its text form (so 1 and "1" become one label); nullopt when the kinds do
/// not mix.
std::optional<Labels> text_forms_if_mixed(const Labels& labels);
/// `labels` (null when unset), or their text forms kept in `storage` when
/// their kinds mix.
const Labels* uniform_kinds(LabelsRef labels, std::optional<Labels>& storage);

/// The categories of labels in their order, and per level its category's column.
struct Categorised {
  std::vector<Category> categories{};
  std::vector<std::uint32_t> col_of_level{};
};
Categorised categorise(const Labels& labels, const Category& prop_positive, bool ensure_positive_first);

/// Categorises labels (see _get_dummies_and_categories).
Dummies dummies_of(const Labels& labels, const Category& prop_positive, bool ensure_positive_first);

/// The length check shared by the entries: ValueError with the library's
/// shared message when `n_other` differs from `n`.
void check_length(std::size_t n, std::string_view n_name, std::size_t n_other, std::string_view other_name);

// ---------------------------------------------------------------------------
// The analysis variable, domains and their sums

/// The analysis variable prepared once: reals, or categories. The category
/// of record i is col(i): read through the labels' codes and a table per
/// level, or from dummies.codes when those were materialised.
struct YData {
  YData() = default;
  // Moves keep the label buffers that level_codes may point into; copies would not.
  YData(YData&&) = default;
  YData& operator=(YData&&) = default;
  YData(const YData&) = delete;
  YData& operator=(const YData&) = delete;

  bool categorical = false;
  std::span<const double> reals{};
  std::vector<double> owned{};
  /// dummies.categories always holds the categories of a categorical variable.
  Dummies dummies{};
  const std::uint32_t* level_codes = nullptr;
  std::vector<std::uint32_t> col_of_level{};
  std::optional<Labels> own_labels{};
  [[nodiscard]] std::size_t K() const noexcept { return categorical ? dummies.categories.size() : 1; }
  [[nodiscard]] std::uint32_t col(std::size_t i) const noexcept {
    return level_codes ? col_of_level[level_codes[i]] : dummies.codes[i];
  }
};

/// The real a level of a numeric analysis variable stands for: a flag 1 or 0,
/// a number itself, a text read as a number. ValueError "<what> must hold
/// numbers; 'a' is not a number" otherwise (`what` names the variable).
double level_as_real(const Category& c, std::string_view what = "y");

/// Reals as they are (labels read as reals), or the categories of `y`; with
/// `materialise_codes` false the per-record categories are read through the
/// labels' codes instead of being copied.
YData prepare_y(const ValuesRef& y, bool categorical, const Category& prop_positive, bool materialise_codes = true);

/// G domains and per record its domain code; one domain without codes.
/// `by` tells the two apart: domains over no records have G = 0 and no codes.
struct Domains {
  std::size_t G = 1;
  const std::uint32_t* codes = nullptr;
  const std::vector<Category>* levels = nullptr;
  bool by = false;
};
Domains domains_of(const Labels& by);

/// Per domain, in record order: weight sums, weighted sums of y (reals) or
/// of each category's indicator (G x K), and of x when given.
struct Sums {
  std::size_t G = 1;
  std::size_t K = 1;
  std::vector<double> W{};
  std::vector<double> T{};
  std::vector<double> S{};
  std::vector<double> X{};
};
Sums domain_sums(const YData& y, std::span<const double> w, std::optional<std::span<const double>> x,
                 const Domains& dom);

/// Refuses sums that left the range of reals although every input is finite:
/// OverflowError "Numeric overflow: the weighted total of 'y' is not
/// finite." naming `y_name` (the weighted totals of y, unless `param` is a
/// median, which reads none) or `x_name` (those of x), and "Numeric overflow:
/// the total of the weights is not finite." for the weights' totals. Inputs
/// holding NaN or an infinity keep the NaN or infinite results they give.
void check_totals_finite(PopParam param, const Sums& sums, const YData& y, std::span<const double> w,
                         std::optional<std::span<const double>> x, std::string_view y_name,
                         std::string_view x_name);

/// "Numeric overflow: the weighted total of 'name' is not finite."
[[noreturn]] void refuse_total_overflow(std::string_view name);

/// True when every value is finite.
bool all_finite(std::span<const double> v);

/// The point estimates: without domains (`by_domain` false) a number or a
/// mapping per category; by domains a mapping per domain.
EstValue point_estimates(PopParam param, const YData& y, std::span<const double> w,
                         std::optional<std::span<const double>> x, std::optional<QuantileMethod> q_method,
                         const Domains& dom, const Sums& sums, bool by_domain);

/// The comparator of the design effect (see _srs_variance_wor_normalized_weights).
EstValue srs_comparator(PopParam param, const YData& y, std::span<const double> w,
                        std::optional<std::span<const double>> x, const Domains& dom, const Sums& sums,
                        bool by_domain);

/// Student t quantile at probability `prob` with `df` degrees of freedom.
double t_quantile(double df, double prob);

// ---------------------------------------------------------------------------
// Sorted values for quantiles

/// The values of the records that carry weight (weight other than 0),
/// sorted ascending (stable) with their weights, the weights' total and the
/// cumulative shares. A record of weight 0 is left out: it changes no
/// quantile, no share and no limit.
struct SortedValues {
  SortedValues() = default;
  // Moves keep the buffers the views point into; copies would not.
  SortedValues(SortedValues&&) = default;
  SortedValues& operator=(SortedValues&&) = default;
  SortedValues(const SortedValues&) = delete;
  SortedValues& operator=(const SortedValues&) = delete;

  /// The sorted values and weights: views of the input when it was already
  /// ascending, else of own_y and own_w.
  std::span<const double> ys{};
  std::span<const double> ws{};
  std::vector<double> own_y{};
  std::vector<double> own_w{};
  /// The number of records sorted, those of weight 0 included.
  std::size_t n_records = 0;
  double total = 0.0;
  /// The cumulative shares: running sums of ws divided by the total, in
  /// order; `monotone` when they never decrease (no negative weight, no NaN),
  /// so a share is found by binary search.
  std::vector<double> cdf{};
  bool monotone = true;

  /// The quantile rule at share p (the total must not be 0).
  [[nodiscard]] double quantile(double p, std::optional<QuantileMethod> q_method) const;
  /// The value at share p, interpolating linearly between neighbours (at
  /// least one value; the total must not be 0).
  [[nodiscard]] double value_at_share(double p) const;
  /// The first position whose cumulative share is above p (n when none).
  [[nodiscard]] std::size_t first_above(double p) const;
};

/// Sorts the records of `y` whose weight in `w` is not 0 with their weights
/// (stable; `w` has at least as many entries as `y`). The result may view
/// the inputs, which must outlive it.
SortedValues sort_values(std::span<const double> y, std::span<const double> w);

/// The quantile rule on sorted values (no argument checks). A value whose
/// cumulative share equals the one before it (or is 0) carries no weight and
/// is never read as a neighbour.
double quantile_rule(std::span<const double> ys, std::span<const double> cdf, double p,
                     std::optional<QuantileMethod> q_method);


/// The covariance of the estimates of every (domain, category) from the
/// scores of `param`: by domains (`by_domain`) with the domain rules (records
/// of domains without positive weight score 0), otherwise the whole-sample
/// scores. MEDIAN is not handled here.
Matrix score_covariance(PopParam param, const YData& y, std::span<const double> w,
                        std::optional<std::span<const double>> x, const Domains& dom, const Sums& sums,
                        const DesignIndex& design, bool by_domain);

/// Per (primary unit, domain) sums from one pass over the records: the
/// weights (A), w·y or each category's weight (B, K per cell) and w·x (Xs).
/// They serve designs whose every stratum holds at least two primary units:
/// the scores of a mean, total, proportion or ratio are linear in them, so
/// their unit totals follow without a second pass.
struct UnitSums {
  std::size_t U = 0;
  std::size_t G = 1;
  std::size_t K = 1;
  std::vector<double> A{};
  std::vector<double> B{};
  std::vector<double> Xs{};
};

/// Whether unit sums serve `param` on `design` with G domains and K columns.
bool unit_road(PopParam param, const DesignIndex& design, std::size_t G, std::size_t K);

/// The unit sums and, summed from them unit by unit, the domains' Sums.
UnitSums unit_sums(const YData& y, std::span<const double> w, std::optional<std::span<const double>> x,
                   const Domains& dom, const DesignIndex& design, Sums& sums);

/// score_covariance from unit sums: the same scores, totalled per unit.
Matrix unit_score_covariance(PopParam param, const YData& y, const UnitSums& units, const Sums& sums,
                             const DesignIndex& design, bool by_domain, bool has_x);

// ---------------------------------------------------------------------------
// Variances estimate by estimate, and the memory of a covariance

/// The scores of estimates by (domain g, column k), K columns per domain:
/// record i, of column col[i] < K (column 0 without `col`) and domain
/// dom[i] < G (domain 0 without `dom`), scores in the column (g, k) of its
/// own domain g
///   w_i (y_i 1[col_i = k] - share[g K + k] x_i) / den[g],
/// and 0 in the other domains' columns; y_i and x_i are 1 where `y` or `x`
/// is empty, `den` is 1 when empty, and without `share` the score is
/// w_i y_i 1[col_i = k] (totals). Categories score their indicators (no y;
/// x for ratios), a numeric variable its values in one column.
struct LevelScores {
  std::span<const double> w{};
  std::span<const std::uint32_t> col{};
  std::size_t K = 1;
  const std::uint32_t* dom = nullptr;
  std::size_t G = 1;
  std::span<const double> y{};
  std::span<const double> x{};
  std::span<const double> share{};
  std::span<const double> den{};
};

/// The variance of every estimate on its own: the diagonal of the stratified
/// with-replacement covariance of the scores (as score_covariance gives it),
/// without that covariance. Time linear in the records and in the columns
/// times the units of each domain; memory linear in the records, the units
/// and the columns.
std::vector<double> level_variances(const DesignIndex& design, const LevelScores& scores);

/// The most memory a covariance between estimates may need, with the work
/// arrays it is computed with (and for a table's tests the matrices built
/// from it): 1 GiB. Beyond it the request is refused before anything is
/// allocated.
inline constexpr std::uint64_t kMaxCovarianceBytes = std::uint64_t{1} << 30;

/// The bytes the covariance of G x K columns takes to compute over the
/// design (the matrix, the units' score totals, the record-level strata's
/// sums), saturating at UINT64_MAX.
std::uint64_t covariance_bytes(const DesignIndex& design, std::size_t G, std::size_t K);
/// The bytes of a rows x cols matrix of reals, and a sum of byte counts,
/// both saturating at UINT64_MAX.
std::uint64_t real_bytes(std::uint64_t rows, std::uint64_t cols);
std::uint64_t add_bytes(std::uint64_t a, std::uint64_t b);
/// Bytes in binary units with one decimal: "6.0 GiB".
std::string memory_text(std::uint64_t bytes);
/// ValueError "<what> would need 6.0 GiB of memory, more than the 1.0 GiB
/// allowed." when `bytes` is above kMaxCovarianceBytes.
void check_covariance_bytes(std::uint64_t bytes, std::string_view what);

/// The median's variance without domains by Woodruff's method, from values
/// already sorted with their weights; returns (variance, 1 x 1 covariance).
VarianceResult median_variance(std::span<const double> y, std::span<const double> w, const SortedValues& sorted,
                               std::optional<QuantileMethod> q_method, const DesignIndex& design);

}  // namespace detail
}  // namespace oru::engine::estimation
