#pragma once
// Shared pieces of the Estimation accessor's sources: the factorised design
// kept by an accessor, the prepared request handed to the engines, and the
// result builder.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/design_index.hpp"
#include "engine/estimation/taylor_internal.hpp"
#include "oru/category.hpp"
#include "oru/core/design.hpp"
#include "engine/estimation/replication.hpp"
#include "engine/estimation/taylor.hpp"
#include "frame/detail/column_views.hpp"
#include "oru/estimation/base.hpp"
#include "oru/frame/column.hpp"
#include "oru/frame/dataframe.hpp"

namespace oru::detail {

namespace est = engine::estimation;

/// The most estimates of one Taylor request whose covariance the Estimate
/// carries. A variable of more categories (or more domains times
/// categories), or one whose covariance would need more than 1 GiB, gets
/// each estimate's variance computed on its own, in time linear in the
/// records and the estimates, and an empty covariance: on a design with
/// primary units the covariance costs the units times the square of the
/// estimates, and its memory the square of the estimates.
inline constexpr std::size_t kEstimateCovarianceUpTo = 1000;

using frame::detail::ColumnIdentity;

/// What a sample says about its variance beyond its design columns.
struct VarianceSettings {
  /// The correction: the sample's own for a design without a population
  /// size; for some of a sample's rows, the one derived for all of them.
  Fpc fpc = Number(std::int64_t{1});
  /// Key texts of the strata its singleton repair left out of the variance
  /// (ascending, each once).
  std::vector<std::string> skipped{};
  /// True for an index over all of a sample's rows: the correction then comes
  /// from the design's population-size column when it names one, and a
  /// skipped stratum is left out while it holds a single unit. False for
  /// some of its rows: `fpc` and `skipped` stand as given, as the index over
  /// all rows settled them.
  bool all_rows = true;

  friend bool operator==(const VarianceSettings&, const VarianceSettings&) = default;
};

/// The design factorised over every row of the sample's table, in table order.
struct EstimationCache {
  // ---- what it was built from ----
  std::size_t n_rows = 0;
  Design design{};
  /// Every design column read, with its identity at build time (the copies
  /// keep the buffers alive).
  std::vector<std::pair<std::string, frame::Column>> sources{};
  std::vector<ColumnIdentity> identities{};

  // ---- the factorised design ----
  /// Strata and primary units: a code per row into sorted levels. A key of
  /// several columns has the texts of its values joined with "_" as levels.
  std::optional<est::Labels> stratum{};
  std::optional<est::Labels> psu{};
  /// Secondary units, when the design names exactly one column.
  std::optional<est::Labels> ssu{};
  /// The weights (ones without a weight column): a view of the weight
  /// column's buffer, or of wgt_owned.
  std::span<const double> wgt{};
  std::vector<double> wgt_owned{};

  /// The settings it was built with; the correction as it stands for these
  /// rows (by stratum key text, as Sample::fpc gives it); the key texts of
  /// the strata left out of the variance; and the engine's factors from
  /// them: one number, or one per stratum level (the correction, none for a
  /// with-replacement design, and 0 for a stratum left out).
  VarianceSettings settings{};
  Fpc sample_fpc = Number(std::int64_t{1});
  std::vector<std::string> left_out{};
  est::Fpc fpc{};
  /// The variance design over every row (unset when the strata or units mix
  /// texts and numbers: the engine then prepares its own).
  std::optional<est::detail::DesignIndex> index{};

  /// True when `data`, `design` and `settings` are what the cache was built from.
  [[nodiscard]] bool matches(const frame::DataFrame& data, const Design& design,
                             const VarianceSettings& settings) const;
};

/// Builds the cache from a table, its design and the sample's settings.
/// ValueError when two distinct value combinations of a several-column key
/// share one key text, and the population-size column's errors (see
/// Sample::_calculate_fpc) when the correction is derived.
[[nodiscard]] std::shared_ptr<const EstimationCache> build_estimation_cache(const frame::DataFrame& data,
                                                                            const Design& design,
                                                                            const VarianceSettings& settings = {});

/// The settings of an index over some of the sample's rows: the correction
/// and the strata left out as the index over all its rows settles them.
[[nodiscard]] VarianceSettings settings_for_rows_of(const Sample& sample);

/// The factors the variance engines apply to the strata `stratum` codes,
/// level k having the key text `keys[k]` (read only for a correction per
/// stratum or strata left out): the correction `fpc` (none when
/// `with_replacement`; a stratum without an entry counts 1) and 0 for the
/// strata in `left_out` (ascending). Without strata only a number applies.
[[nodiscard]] est::Fpc variance_factors(const est::Labels* stratum, const std::vector<std::string>& keys,
                                        const Fpc& fpc, bool with_replacement,
                                        const std::vector<std::string>& left_out);

/// What a sample computes once for its analyses: the design index and the
/// category codes of analysis and domain columns, each kept with the column
/// it was computed from (so its buffers cannot be reused by another column).
struct SampleCaches {
  struct Codes {
    frame::Column column{};
    ColumnIdentity identity{};
    std::shared_ptr<const est::Labels> labels{};
  };
  std::mutex mutex{};
  std::shared_ptr<const EstimationCache> design{};
  std::unordered_map<std::string, Codes> codes{};
  /// Weight columns found finite, with the contents they were checked on.
  std::unordered_map<std::string, Codes> finite{};
  /// Per analysis column, whether it holds NaN or an infinity, with the
  /// contents it was checked on.
  struct Finiteness {
    frame::Column column{};
    ColumnIdentity identity{};
    bool non_finite = false;
  };
  std::unordered_map<std::string, Finiteness> non_finite{};
  /// Real columns sorted with the weights of a design index.
  struct Sorted {
    frame::Column column{};
    ColumnIdentity identity{};
    std::shared_ptr<const EstimationCache> design{};
    std::shared_ptr<const est::detail::SortedValues> values{};
  };
  std::unordered_map<std::string, Sorted> sorted{};
};

/// The caches of the sample that holds `state`, made on the first call;
/// null for a moved-from sample. Thread-safe.
[[nodiscard]] SampleCaches* caches_of(SampleState& state);

/// Refuses weights of column `name` whose total is not finite (every
/// estimate would be NaN): ValueError "Infinite values found in design
/// columns ['w']. Weights must be finite." for an infinite weight,
/// OverflowError "Numeric overflow: the total of the weight column 'w' is not
/// finite." for finite ones whose sum overflows. Missing (NaN) weights are
/// left to the missing-value checks.
void check_weight_total(std::span<const double> w, const std::string& name);

/// The labels of one column: integers and reals read directly, the codes of
/// a Categorical or Enum column used as they are, anything else grouped.
[[nodiscard]] est::Labels column_labels(const frame::Column& c);

/// Values of one analysis column over the analysed rows, as the engines take them.
struct AnalysisValues {
  frame::Column column{};
  std::vector<double> reals_owned{};
  std::span<const double> reals{};
  std::optional<est::Labels> labels{};
  /// The sample's kept codes of the column.
  std::shared_ptr<const est::Labels> shared_labels{};
};

/// The analysed rows of one request: values, domains, design arrays and
/// replicate weights, row-aligned. Views point into the sample's columns
/// (kept alive here) and into the accessor's cache (held here).
struct PreparedRequest {
  /// Analysed rows.
  std::size_t n = 0;
  /// False when every row of the table is analysed.
  bool masked = false;
  std::vector<std::string> by_cols{};

  std::optional<frame::Column> y{};
  std::optional<frame::Column> x{};

  /// Domain key per analysed row (sorted levels: the internal keys) and, per
  /// key, the caller's levels of the `by` columns.
  std::optional<est::Labels> by{};
  /// The same from the sample's kept codes (every row analysed).
  std::shared_ptr<const est::Labels> by_cached{};
  CategoryMap<std::vector<Category>> domain_map{};

  std::shared_ptr<const EstimationCache> cache{};
  std::optional<est::Labels> stratum_owned{};
  std::optional<est::Labels> psu_owned{};
  std::optional<est::Labels> ssu_owned{};
  std::vector<double> wgt_owned{};
  std::span<const double> wgt{};
  std::optional<est::RepWeightsMatrix> rep_weights{};
  /// Replicate columns read in place.
  std::vector<frame::Column> rep_columns{};

  [[nodiscard]] const est::Labels* stratum() const noexcept;
  [[nodiscard]] const est::Labels* psu() const noexcept;
  [[nodiscard]] const est::Labels* ssu() const noexcept;
  [[nodiscard]] const est::Labels* by_labels() const noexcept { return by ? &*by : by_cached.get(); }
  /// The sample's prepared variance design when every row is analysed.
  [[nodiscard]] const est::detail::DesignIndex* design_index() const noexcept {
    return cache && cache->index && !masked ? &*cache->index : nullptr;
  }
  /// The engine's correction factors.
  [[nodiscard]] est::Fpc fpc() const { return cache ? cache->fpc : est::Fpc{}; }
};

/// The values of a column for the engines: reals for a numeric variable (or
/// a numeric one taken as categories), labels for texts, flags and other
/// kinds. `out` keeps what the reference points into.
[[nodiscard]] est::ValuesRef analysis_values(const frame::Column& column, bool categorical, AnalysisValues& out);
/// The values of the request's analysis column `name`: as analysis_values,
/// with the sample's kept codes when every row is analysed.
[[nodiscard]] est::ValuesRef request_values(const Sample& sample, const PreparedRequest& p, const std::string& name,
                                            bool categorical, AnalysisValues& out);
using frame::detail::column_reals;

/// The Estimate of a request: rows re-keyed to the caller's domain levels,
/// strata (ascending), domains, the design's PSU count (units whose records
/// all weigh 0 included) and the degrees of freedom the limits were built
/// with.
[[nodiscard]] Estimate _build_estimate_result(std::vector<ParamEst> est_list, Matrix est_cov, PopParam param,
                                              double alpha, const PreparedRequest& prepared, bool as_factor,
                                              EstMethod method, std::int64_t degrees_of_freedom);

/// Records on `sample` that a domain holds no weight in the analysed rows
/// (warning ZERO_WEIGHT, "Domain without weight"): "Domain <domain> of <by>
/// holds no weight in the analysed rows: <nan_figures> are NaN.", with
/// `domain` and `by` as a message names them ('p'; ('p', 1); 'd'; ['d',
/// 'h']) and `var` the one `by` column, when there is one.
void warn_weightless_domain(Sample& sample, const std::string& domain, const std::string& by,
                            std::string_view nan_figures, const std::string& where, std::optional<std::string> var);

/// ValueError naming `variables` when no row is left to analyse (`n_kept`
/// is 0): the sample has no rows (`n_rows` 0), or dropping rows with missing
/// values removed them all.
void refuse_no_rows(std::size_t n_kept, std::size_t n_rows, const std::vector<std::string>& variables);

/// Per stratum (one stratum without strata) the number of PSUs (rows
/// without PSUs) among the analysed rows; and their total.
struct PsuCounts {
  std::vector<std::size_t> per_stratum{};
  std::size_t total = 0;
};
[[nodiscard]] PsuCounts count_psus(std::size_t n, const est::Labels* stratum, const est::Labels* psu);

}  // namespace oru::detail
