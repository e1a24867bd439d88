#pragma once
// What the library's own analyses, engines and tests reach inside a Sample:
// its stored table, design, key columns and caches, the helpers that build
// key columns, and the steps of construction and description. Not installed:
// a user meets only Sample's public members.
//
//   const frame::DataFrame& df = detail::internals(sample)._data();
//   detail::internals(sample)._set_data(std::move(df));   // a mutable sample only
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "oru/core/constants.hpp"
#include "oru/core/sample.hpp"
#include "oru/core/sample_options.hpp"
#include "oru/core/schema.hpp"
#include "oru/core/types.hpp"
#include "oru/core/warnings.hpp"
#include "oru/extensions.hpp"
#include "oru/frame/lazy.hpp"
#include "oru/questionnaire/labels.hpp"

namespace oru {

/// The key columns a sample's constructor built: their names, or unset for a
/// group the design does not declare, and the suffix they were named with.
struct InternalDesign {
  std::optional<std::string> stratum{};
  std::optional<std::string> psu{};
  std::optional<std::string> ssu{};
  std::string suffix = std::string(detail::INTERNAL_CONCAT_SUFFIX);

  friend bool operator==(const InternalDesign&, const InternalDesign&) = default;
};

/// One group that holds a single unit: the key column's name and the group's key text.
struct SingletonKey {
  std::string column{};
  std::string key{};

  friend bool operator==(const SingletonKey&, const SingletonKey&) = default;
};

/// What the column-description engine receives from Sample::describe.
struct DescribeArgs {
  /// The stored table (hidden columns included; only `columns` are described).
  frame::DataFrame df{};
  /// The sample's schema, aligned to `df`.
  Schema schema{};
  /// Unset: every column of `df`, in table order.
  std::optional<std::vector<std::string>> columns{};
  bool weighted = false;
  std::optional<std::string> weight_col{};
  bool drop_nulls = true;
  std::int64_t top_k = 10;
  std::vector<double> percentiles{};
};

/// The column-description engine, defined with the column description: each
/// listed column of `args.df` summarised by the measurement type of its
/// schema entry. KeyError "Weight column 'w' not found." for a named weight
/// column the table lacks.
[[nodiscard]] DescribeResult run_describe(const DescribeArgs& args);

/// Options of _concatenate_cols.
struct ConcatOptions {
  std::string sep = "__by__";
  std::string null_token = "\u2205";
  bool categorical = true;
  bool drop_original = false;
  std::string rename_suffix = "_key";
};

/// Groups of _concatenate_cols, in order: group name and its columns.
using ConcatGroups = std::vector<std::pair<std::string, std::vector<std::string>>>;

/// Options of _create_concatenated_cols_from_lists.
struct ConcatListsOptions {
  NameSpec by{};
  std::string null_token = "__Null__";
  std::string suffix = std::string(detail::INTERNAL_CONCAT_SUFFIX);
  bool categorical = true;
  bool drop_original = false;
};

/// The table with its key columns and the column lists of the four groups
/// (each as given, repeats kept; empty for a group that is not declared).
struct ConcatenatedCols {
  frame::DataFrame data{};
  std::vector<std::string> by{};
  std::vector<std::string> stratum{};
  std::vector<std::string> psu{};
  std::vector<std::string> ssu{};
};

/// Arguments of _design_arrays_from_concat.
struct DesignArraysArgs {
  frame::DataFrame data{};
  Design design{};
  /// Unset: no domains. Given (even as an empty tuple): the "by" key is read.
  NameSpec by{};
  std::string null_token = "__Null__";
  std::string suffix = std::string(detail::INTERNAL_CONCAT_SUFFIX);
};

/// Per-row design keys: Categorical columns of key texts (codes in order of
/// first occurrence), and for psu without a declared PSU the row positions
/// 0 … n − 1 as an Int64 column.
struct DesignArrays {
  frame::DataFrame data{};
  std::optional<frame::Column> stratum{};
  frame::Column psu{};
  std::optional<frame::Column> ssu{};
  std::optional<frame::Column> by{};
};

struct RemoveInvalidWeightOptions {
  /// Unset: the sample's stored table.
  std::optional<frame::DataFrame> df{};
  /// Unset: nothing is removed.
  std::optional<std::string> wgt_col{};
};

struct WeightRowCounts {
  std::int64_t n_in = 0;
  std::int64_t n_out = 0;
  std::int64_t n_removed = 0;

  friend bool operator==(const WeightRowCounts&, const WeightRowCounts&) = default;
};

struct RemoveInvalidWeightResult {
  frame::DataFrame data{};
  WeightRowCounts counts{};
};

namespace detail {

/// What a sample computes once and keeps for its analyses (defined with them).
struct SampleCaches;

/// A key column as construction built it, with the design columns it was
/// built from as they were then. The columns are kept, so that their buffers
/// cannot pass to other columns: while the stored table holds all of them,
/// the key is what building it again would give.
struct BuiltKey {
  /// The key column's name (group + suffix).
  std::string name{};
  /// The group's design columns, in design order.
  std::vector<std::string> columns{};
  std::vector<frame::Column> sources{};
  frame::Column key{};
};

/// What a sample holds. Every sample has its own; the schema, the labels,
/// the warning store and its lock may be shared with the samples derived
/// from it (see _replace_data).
struct SampleState {
  frame::DataFrame data;
  Fpc fpc = Number(std::int64_t{1});
  std::vector<std::string> skipped_strata;
  Design design;
  std::shared_ptr<LabelMap> labels;
  std::shared_ptr<Schema> schema;
  std::optional<std::vector<SingletonKey>> singletons;
  InternalDesign internal_design;
  std::shared_ptr<WarningStore> warnings;
  // Serialises additions to the warning store (which takes no lock of its
  // own), so that concurrent read-only analyses may record warnings; shared
  // with the store by every sample that shares the store.
  std::shared_ptr<std::mutex> warnings_mutex = std::make_shared<std::mutex>();
  std::optional<int> print_width;
  std::optional<std::string> name;
  // The key columns of `data` that construction built, kept only while
  // `data` holds them and their design columns unchanged (see
  // _drop_keys_not_held): a clone of the same table and design takes them
  // over rather than building them again.
  std::vector<BuiltKey> built_keys;
  // A moved sample's state is moved into a new one: the registered
  // accessors (bound to the old object) stay behind, and the new object
  // builds its own.
  AccessorStore accessors;
  // Caches of the analyses. The analyses define them and make them on first
  // use, under caches_mutex, so that concurrent read-only analyses make one
  // (the sample's own layer cannot make what it does not define). A
  // moved-from sample has neither and computes afresh.
  std::shared_ptr<std::mutex> caches_mutex = std::make_shared<std::mutex>();
  std::shared_ptr<SampleCaches> caches;
};

/// In INTEGER_DTYPES.
[[nodiscard]] bool _is_integer_dtype(const frame::DataType& dt) noexcept;
/// In INTEGER_DTYPES or FLOAT_DTYPES (Decimal, Boolean and texts are not numeric here).
[[nodiscard]] bool _is_numeric_dtype(const frame::DataType& dt) noexcept;

/// The initial labels: unset for every schema.
[[nodiscard]] std::optional<LabelMap> _init_labels_from_schema(const Schema& schema);
[[nodiscard]] std::unordered_set<std::string> _schema_names(const frame::DataFrame& data);
[[nodiscard]] std::unordered_set<std::string> _schema_names(const frame::LazyFrame& data);
/// The set names of `cols` that are columns of `data`, in order, repeats kept.
[[nodiscard]] std::vector<std::string> _clean_subset(const frame::DataFrame& data,
                                                     const std::vector<std::optional<std::string>>& cols);
/// `data` with one key column (group name + rename_suffix) per non-empty
/// group: an existing name is replaced in place, others appended. KeyError
/// "group 'g' references missing columns ['x']; available: [...]";
/// ValueError when two distinct value tuples of a group get one key text.
[[nodiscard]] frame::DataFrame _concatenate_cols(const frame::DataFrame& data, const ConcatGroups& groups,
                                                 const ConcatOptions& options = {});
/// The lazy form: the keys are computed when the plan is collected.
[[nodiscard]] frame::LazyFrame _concatenate_cols(const frame::LazyFrame& data, const ConcatGroups& groups,
                                                 const ConcatOptions& options = {});
/// A specification as a list: unset []; one name [name]; a tuple its names.
/// ValueError "column names must not be empty strings".
[[nodiscard]] std::vector<std::string> _to_cols(const NameSpec& spec);
/// The same for a dynamic value: null, a text, or a list or tuple of texts;
/// TypeError "column names must be str; item 1 has type int" and
/// "invalid column spec: {...}" for anything else.
[[nodiscard]] std::vector<std::string> _to_cols(const Value& spec);
/// The key columns of by, stratum, psu and ssu (in that order) added to `data`.
[[nodiscard]] ConcatenatedCols _create_concatenated_cols_from_lists(const frame::DataFrame& data, const Design& design,
                                                                    const ConcatListsOptions& options = {});
/// A lazy table is collected.
[[nodiscard]] ConcatenatedCols _create_concatenated_cols_from_lists(const frame::LazyFrame& data, const Design& design,
                                                                    const ConcatListsOptions& options = {});
/// `data` with the key columns of `design`'s stratum, psu and ssu taken over
/// from `built`, when `data` holds each of them with the design columns it
/// was built from, unchanged; unset when any is missing or changed.
[[nodiscard]] std::optional<ConcatenatedCols> _held_keys(const frame::DataFrame& data, const Design& design,
                                                         const std::vector<BuiltKey>& built);
/// The key columns of `keys.data` built for the stratum, psu and ssu of
/// `keys`, with their design columns.
[[nodiscard]] std::vector<BuiltKey> _built_keys(const ConcatenatedCols& keys);
/// Forgets the built keys that the stored table no longer holds unchanged,
/// so that their columns are not kept beyond the table's life.
void _drop_keys_not_held(SampleState& state);
[[nodiscard]] std::vector<std::string> _dedup_preserve_order(const std::vector<std::string>& cols);
/// Per-row key arrays of the design groups and domains of any table.
[[nodiscard]] DesignArrays _design_arrays_from_concat(const DesignArraysArgs& args);

/// The row index and the key columns of `sample` (recorded, or named group +
/// suffix): the columns its views leave out.
[[nodiscard]] std::set<std::string> _hidden_columns_for_ui(const Sample& sample);

/// Sample's internal members, reached through a sample (S is Sample or
/// const Sample: the members that change the sample need a mutable one).
template <class S>
class SampleInternalsOf {
  static constexpr bool kMutable = !std::is_const_v<S>;

 public:
  explicit SampleInternalsOf(S& sample) noexcept : s_(&sample) {}

  // ---- construction and key columns ----
  [[nodiscard]] Fpc _calculate_fpc(const Fpc& pop_size) const { return s_->_calculate_fpc(pop_size); }
  void _check_for_singletons() const requires kMutable { s_->_check_for_singletons(); }

  // ---- validation ----
  void _validate_design() const { s_->_validate_design(); }
  void _check_labels_against_df(const LabelMap& labels) const { s_->_check_labels_against_df(labels); }
  void _check_rep_wgts_against_df(const std::optional<RepWeights>& rw) const { s_->_check_rep_wgts_against_df(rw); }

  // ---- data replacement ----
  [[nodiscard]] Sample _replace_data(frame::DataFrame data) const { return s_->_replace_data(std::move(data)); }
  [[nodiscard]] frame::DataFrame _with_current_keys(frame::DataFrame data) const {
    return s_->_with_current_keys(std::move(data));
  }
  RemoveInvalidWeightResult _remove_invalid_weight(
      const RemoveInvalidWeightOptions& options = {}) const requires kMutable {
    return s_->_remove_invalid_weight(options);
  }

  // ---- views, description and text form ----
  [[nodiscard]] std::set<std::string> _hidden_columns_for_ui() const { return detail::_hidden_columns_for_ui(*s_); }
  [[nodiscard]] DescribeArgs _describe_args(const std::optional<std::vector<std::string>>& columns,
                                            const DescribeOptions& options) const requires kMutable {
    return s_->_describe_args(columns, options);
  }
  [[nodiscard]] std::vector<std::pair<std::string, std::string>> _design_summary() const {
    return s_->_design_summary();
  }

  // ---- fields ----
  [[nodiscard]] const frame::DataFrame& _data() const noexcept { return s_->state_->data; }
  void _set_data(frame::DataFrame data) const requires kMutable {
    s_->state_->data = std::move(data);
    _drop_keys_not_held(*s_->state_);
  }
  [[nodiscard]] const Design& _design() const noexcept { return s_->state_->design; }
  void _set_design(Design design) const requires kMutable { s_->state_->design = std::move(design); }
  [[nodiscard]] const InternalDesign& _internal_design() const noexcept { return s_->state_->internal_design; }
  void _set_internal_design(InternalDesign internal) const requires kMutable {
    s_->state_->internal_design = std::move(internal);
  }
  [[nodiscard]] Fpc _fpc() const { return s_->fpc(); }
  /// The correction of a design that names no population size (one that
  /// names it derives its own).
  void _set_fpc(Fpc fpc) const requires kMutable { s_->state_->fpc = std::move(fpc); }
  /// The key texts of the strata left out of every variance by the singleton
  /// repair `skip` (ascending); such a stratum is left out, and not reported
  /// as a singleton, while it holds a single unit.
  [[nodiscard]] const std::vector<std::string>& _skipped_strata() const noexcept { return s_->state_->skipped_strata; }
  /// Replaces them (sorted, each once) and records the singletons anew.
  void _set_skipped_strata(std::vector<std::string> keys) const requires kMutable {
    s_->_set_skipped_strata(std::move(keys));
  }
  [[nodiscard]] const LabelMap* _labels() const noexcept { return s_->state_->labels.get(); }
  /// Unset clears; a mapping becomes this sample's own (not shared).
  void _set_labels(std::optional<LabelMap> labels) const requires kMutable { s_->_set_labels(std::move(labels)); }
  [[nodiscard]] const std::optional<std::vector<SingletonKey>>& _singletons() const noexcept {
    return s_->state_->singletons;
  }
  void _set_singletons(std::optional<std::vector<SingletonKey>> found) const requires kMutable {
    s_->state_->singletons = std::move(found);
  }

  // ---- what the analyses compute once per sample ----
  [[nodiscard]] std::shared_ptr<const EstimationCache> _design_index() const { return s_->_design_index(); }
  [[nodiscard]] std::shared_ptr<const engine::estimation::Labels> _column_codes(const std::string& name) const {
    return s_->_column_codes(name);
  }
  void _check_finite_weights(const std::string& name) const { s_->_check_finite_weights(name); }
  [[nodiscard]] bool _has_non_finite(const std::string& name) const { return s_->_has_non_finite(name); }
  [[nodiscard]] std::shared_ptr<const engine::estimation::detail::SortedValues> _sorted_values(
      const std::string& name) const {
    return s_->_sorted_values(name);
  }

 private:
  S* s_;
};

/// The internal members of `sample`.
[[nodiscard]] inline SampleInternalsOf<Sample> internals(Sample& sample) noexcept {
  return SampleInternalsOf<Sample>(sample);
}
/// The internal members of a read-only sample (those that change it are refused).
[[nodiscard]] inline SampleInternalsOf<const Sample> internals(const Sample& sample) noexcept {
  return SampleInternalsOf<const Sample>(sample);
}

}  // namespace detail
}  // namespace oru
