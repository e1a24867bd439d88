#pragma once
// Selection: draws a sample from the rows of a Sample (Sample::sampling()).
//
//   oru::Sample s(frame_df, oru::Design({.stratum = "region", .mos = "size"}));
//   s.sampling().srs(100, {.by = "sex", .rstate = 42});        // 100 per region × sex
//   s.sampling().srs(oru::SampleSize::of({{"North", 5}, {"South", 3}}), {.rstate = 1});
//   s.sampling().pps_sys(20, {.sort_by = "size", .rstate = 7});
//   s.sampling().pps_brewer(10, {.rstate = 7});
//
// A selection runs independently within every selection group: the design's
// strata crossed with the `by` columns. Each group draws on its own random
// stream (derived from `rstate`, groups in ascending order of their keys), so
// an integer `rstate` reproduces the selection.
//
// A group's key is its stratum key text followed by the text of each `by`
// value, joined with "__by__" (a missing value written "__Null__"). A size
// mapping may be keyed by those combined keys, by `by` levels (applied within
// every stratum) or by strata (applied to every `by` level); groups it does
// not name get 0.
//
// The sample changes in place and is returned: its table keeps the selected
// rows only (in their earlier order) and gains the probability, hit and
// weight columns, and its design names them and records `wr`. A sample whose
// design already names a probability column is a later stage: the recorded
// probability is the product of the earlier stages' and this one's. On any
// failure the sample is left exactly as it was.
//
// The accessor holds a reference to its sample, never a copy or ownership.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "oru/core/enumerations.hpp"
#include "oru/core/sample.hpp"
#include "oru/core/types.hpp"
#include "oru/selection/sample_size.hpp"
#include "oru/utils/random_state.hpp"

namespace oru {

namespace detail {
struct SelectionAccess;
}  // namespace detail

struct SrsSelectionOptions {
  /// Domain columns; with the design's strata they form the selection groups.
  ColumnsArg by{};
  /// Select with replacement.
  bool wr = false;
  /// Present the rows to the draws in a seeded random order.
  bool shuffle = false;
  RandomState rstate{};
  /// Leave out rows with a missing (null, NaN or infinite) value in a needed
  /// column instead of refusing them.
  bool drop_nulls = false;
};

struct PpsSysOptions {
  ColumnsArg by{};
  /// Columns that order the rows before the systematic walk (ties in a seeded
  /// random order when `shuffle` is set).
  ColumnsArg sort_by{};
  bool shuffle = false;
  RandomState rstate{};
  bool drop_nulls = false;
};

struct PpsSelectionOptions {
  ColumnsArg by{};
  bool shuffle = false;
  RandomState rstate{};
  bool drop_nulls = false;
};

/// Everything one PPS selection needs besides the size.
struct PpsRequest {
  PPSMethod method = PPSMethod::SYS;
  ColumnsArg by{};
  bool wr = false;
  ColumnsArg sort_by{};
  bool shuffle = false;
  RandomState rstate{};
  bool drop_nulls = false;
};

/// Arguments of Selection::_build_group_keys.
struct GroupKeyArgs {
  /// The stratum key column, or unset without strata.
  std::optional<std::string> stratum_col{};
  std::vector<std::string> by_cols{};
  std::string suffix{};
};

/// The selection groups of a table.
struct GroupKeys {
  /// The combined key column's name, unset when nothing is grouped.
  std::optional<std::string> stratum_by_col{};
  /// The combined key of every row (Categorical), unset when nothing is grouped.
  std::optional<frame::Column> stratum_by_arr{};
  /// Distinct combined keys, `by` keys and strata, in order of first appearance.
  std::vector<std::string> G{};
  std::vector<std::string> B{};
  std::vector<std::string> S{};
  /// The table with the key columns added.
  frame::DataFrame data{};
};

class Selection {
 public:
  explicit Selection(Sample& sample) noexcept : _sample(sample) {}
  [[nodiscard]] Sample& sample() const noexcept { return _sample; }

  /// Simple random sample of `n` rows per group (see the header comment).
  /// Errors: KeyError "missing columns ['y']; available: [...]"; ValueError
  /// for missing values (unless drop_nulls), for size keys that match no
  /// groups, and the engine's ("Cannot sample more than population size
  /// without replacement.", "'n' must be non-negative.").
  Sample& srs(const SampleSize& n, const SrsSelectionOptions& options = {});
  /// Systematic PPS on the design's measure of size.
  Sample& pps_sys(const SampleSize& n, const PpsSysOptions& options = {});
  /// PPS with replacement.
  Sample& pps_wr(const SampleSize& n, const PpsSelectionOptions& options = {});
  /// Brewer's PPS without replacement.
  Sample& pps_brewer(const SampleSize& n, const PpsSelectionOptions& options = {});
  /// Murphy's PPS of two units per group.
  Sample& pps_murphy(const SampleSize& n, const PpsSelectionOptions& options = {});
  /// Sampford's (Rao-Sampford) PPS without replacement.
  Sample& pps_rs(const SampleSize& n, const PpsSelectionOptions& options = {});

 private:
  friend struct detail::SelectionAccess;

  /// The shared PPS road. ValueError "Missing mandatory MOS for PPS sampling.
  /// Please update the design!" when the design has no measure of size;
  /// without replacement, "Cannot sample more than population size without
  /// replacement." for a group asked for more units than it has rows. A row
  /// index whose values are integers becomes a 64-bit integer column; any
  /// other stays as it is (rows are selected by position).
  Sample& _pps(const SampleSize& n, const PpsRequest& request);

  /// Adds the row-index column (numbered from 0) when the table lacks it and
  /// names it in the design when the design names no row index.
  void _ensure_row_index();
  /// The texts of the values, each once, in order of first appearance.
  [[nodiscard]] static std::vector<std::string> _unique_as_str(const std::vector<Value>& a);
  /// The combined and `by`-only key columns ("stratum_by" and "only_by"
  /// followed by the suffix) and the distinct groups, `by` keys and strata.
  [[nodiscard]] static GroupKeys _build_group_keys(const frame::DataFrame& data, const GroupKeyArgs& args);
  /// One whole number when nothing is grouped (a mapping gives the sum of its
  /// sizes), else a size for every group key (see the header comment).
  /// ValueError "The keys of `n` must match either the combined groups ..."
  [[nodiscard]] static SampleSize _normalize_n_for_groups(const SampleSize& n, const std::vector<std::string>& G,
                                                          const std::vector<std::string>& B,
                                                          const std::vector<std::string>& S);

  Sample& _sample;
};

}  // namespace oru
