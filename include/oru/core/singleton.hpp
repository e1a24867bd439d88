#pragma once
// Singleton: strata with a single primary unit, finding and repairing them.
// Reached through the Sample; the accessor holds a reference to its sample,
// never a copy and never ownership.
//
//   auto found = s.singleton().detected();      // one SingletonInfo per singleton stratum
//   s.singleton().raise_error();                // SingletonError when there is any
//   oru::RepairedSample r = s.singleton().certainty();
//   r->estimation().mean("y");                  // the repaired sample (or s itself)
//
// Detection groups the rows on the sample's internal stratum key and counts
// the distinct internal PSU keys in each stratum (without a PSU, the row index
// stands in: every row is its own unit). The repairs never change the bound
// sample. Each returns a new sample, or the bound sample itself when there is
// nothing to repair:
// - certainty: every row of a singleton stratum becomes a unit of its own. The
//   new unit identifiers ("<psu key>_<row index>", other rows keeping their
//   PSU key) are written to a new column, "<psu columns>_certainty", and the
//   new sample's design names it as its PSU, so estimates, clones and written
//   files all carry the repair. The caller's PSU columns stay as they were.
// - skip: every row is kept; the singleton strata are recorded on the new
//   sample (Sample::_skipped_strata), apart from its finite-population
//   correction, and every variance leaves them out, with or without
//   replacement, while their rows still count in every total and mean. The
//   record goes with clones (and so with a later certainty or combine), and
//   detection no longer reports those strata.
// - combine: the caller remaps stratum or PSU values ({column: {old: new}});
//   the call fails unless no singleton stratum is left.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "oru/category.hpp"
#include "oru/core/design.hpp"
#include "oru/core/enumerations.hpp"
#include "oru/errors/singleton_errors.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/value.hpp"

namespace oru {

class Sample;
namespace detail {
struct SingletonAccess;
}  // namespace detail

/// One stratum whose rows all lie in one primary unit.
struct SingletonInfo {
  /// The stratum's internal key text.
  std::string stratum_key{};
  /// Each stratum variable of the design, in order, with its value in the
  /// stratum's first row; empty without stratum variables.
  ValueDict stratum_values{};
  /// The text of the stratum's single PSU key.
  std::string psu_key{};
  /// Rows of the stratum.
  std::int64_t n_observations = 0;

  /// {"stratum_key": ..., "stratum_values": {...}, "psu_key": ..., "n_observations": n}.
  [[nodiscard]] nlohmann::ordered_json to_dict() const;
  /// What SingletonError reads of the record.
  [[nodiscard]] SingletonInfoLike to_info_like() const;

  friend bool operator==(const SingletonInfo&, const SingletonInfo&) = default;
};

/// What one repair did.
struct SingletonResult {
  SingletonMethod method = SingletonMethod::CERTAINTY;
  /// The singleton strata found before the repair.
  std::vector<SingletonInfo> detected{};
  /// The stratum keys treated (certainty, skip) or the remapped columns in
  /// ascending order (combine).
  std::optional<std::vector<std::string>> applied{};
  std::int64_t n_singletons_detected = 0;
  std::int64_t n_strata_before = 0;
  std::int64_t n_strata_after = 0;
  std::int64_t n_psus_before = 0;
  std::int64_t n_psus_after = 0;

  friend bool operator==(const SingletonResult&, const SingletonResult&) = default;
};

/// A repair's answer: a new sample with the summary of the repair, or the
/// bound sample itself (is_new() false, no summary) when nothing needed it.
class RepairedSample {
 public:
  explicit RepairedSample(Sample& same) noexcept;
  RepairedSample(Sample fresh, SingletonResult summary);
  RepairedSample(RepairedSample&&) noexcept;
  RepairedSample& operator=(RepairedSample&&) noexcept;
  RepairedSample(const RepairedSample&) = delete;
  RepairedSample& operator=(const RepairedSample&) = delete;
  ~RepairedSample();

  [[nodiscard]] bool is_new() const noexcept { return fresh_ != nullptr; }
  [[nodiscard]] Sample& get() noexcept { return fresh_ ? *fresh_ : *same_; }
  [[nodiscard]] const Sample& get() const noexcept { return fresh_ ? *fresh_ : *same_; }
  [[nodiscard]] Sample& operator*() noexcept { return get(); }
  [[nodiscard]] Sample* operator->() noexcept { return &get(); }
  [[nodiscard]] const std::optional<SingletonResult>& summary() const noexcept { return summary_; }

 private:
  Sample* same_ = nullptr;
  std::unique_ptr<Sample> fresh_;
  std::optional<SingletonResult> summary_;
};

/// Remappings of combine: column name to {old value: new value}; the inner
/// value must be a mapping (a Value holding a ValueDict).
using CombineMapping = ValueDict;

class Singleton {
 public:
  explicit Singleton(Sample& sample) noexcept : _sample(sample) {}
  [[nodiscard]] Sample& sample() const noexcept { return _sample; }

  // ---- detection ----
  /// The singleton strata of the sample as it is now, in order of first
  /// appearance; strata that a skip repair left out of the variance are not
  /// reported.
  [[nodiscard]] std::vector<SingletonInfo> detected() const;
  /// A table of detected(): "singleton_key", "n_obs", "psu", then the stratum
  /// variables; the three columns alone (String, Int64, String) when none.
  [[nodiscard]] frame::DataFrame show() const;
  /// The stratum keys of detected(), in the same order.
  [[nodiscard]] std::vector<std::string> keys() const;
  /// Throws SingletonError ("N singleton PSU(s) detected") when there is any.
  void raise_error() const;

  // ---- repairs (the bound sample is never changed) ----
  [[nodiscard]] RepairedSample certainty() const;
  [[nodiscard]] RepairedSample skip() const;
  /// ValueError "mapping cannot be empty"; TypeError for a column whose value
  /// is not a mapping; ValueError for columns that are not stratum or PSU
  /// columns of the design, or not in the table (also when there is no
  /// singleton to repair); SingletonError (where "singleton.combine") when a
  /// singleton stratum is left.
  [[nodiscard]] RepairedSample combine(const CombineMapping& mapping) const;

 private:
  friend struct detail::SingletonAccess;

  // ---- the steps of the repairs ----
  /// Unset: none; a text: itself (none when empty); a list or tuple: its
  /// non-empty texts in order (anything else dropped).
  [[nodiscard]] static std::vector<std::string> _to_cols(const Value& spec);
  /// The declared names, empty ones dropped.
  [[nodiscard]] static std::vector<std::string> _to_cols(const NameSpec& spec);
  /// The stratum key column (unset without strata) and the PSU key column
  /// (the row index when the design has no PSU).
  [[nodiscard]] std::pair<std::optional<std::string>, std::string> _internal_cols() const;
  /// Distinct strata and distinct (stratum, PSU) pairs; a null is one value.
  [[nodiscard]] static std::pair<std::int64_t, std::int64_t> _counts_before(const frame::DataFrame& df,
                                                                            const std::string& stratum_col,
                                                                            const std::string& psu_col);
  /// The detection on any table carrying the sample's key columns; the
  /// design supplies only the stratum variables reported. Strata the sample
  /// leaves out of the variance are not reported.
  [[nodiscard]] std::vector<SingletonInfo> _detect_on_df(const frame::DataFrame& df, const Design& design) const;
  /// The table with the certainty PSU column and the design naming it.
  [[nodiscard]] std::pair<frame::DataFrame, Design> _apply_certainty(const std::vector<SingletonInfo>& singles) const;
  /// The key texts of the strata the repaired sample leaves out of the
  /// variance: those the sample leaves out already and the singleton strata
  /// (ascending, each once).
  [[nodiscard]] std::vector<std::string> _apply_skip(const std::vector<SingletonInfo>& singles) const;
  /// The remapped table (key columns rebuilt) and a copy of the design.
  [[nodiscard]] std::pair<frame::DataFrame, Design> _apply_combine(const CombineMapping& mapping,
                                                                   const std::vector<SingletonInfo>& singles) const;
  /// The mapping's columns and their {old: new} mappings, in order.
  [[nodiscard]] static std::vector<std::pair<std::string, ValueDict>> _require_per_column_mapping(
      const CombineMapping& mapping);
  /// The same, each column checked to be a stratum or PSU column of the
  /// design and a column of the table (the errors of combine).
  [[nodiscard]] std::vector<std::pair<std::string, ValueDict>> _check_combine_mapping(
      const CombineMapping& mapping) const;

  [[nodiscard]] SingletonResult summarise(SingletonMethod method, const std::vector<SingletonInfo>& singles,
                                          std::vector<std::string> applied, const frame::DataFrame& after) const;

  Sample& _sample;
};

}  // namespace oru
