#pragma once
// Sample: the data table of one survey bound to its Design, its column
// Schema, its value labels, its own warning store, its finite-population
// correction and its print width.
//
//   oru::frame::DataFrame df = ...;
//   oru::Sample s(df, oru::Design({.stratum = "region", .wgt = "w", .psu = "cluster"}));
//   s.n_records();                 // rows
//   s.data();                      // the table without the internal key columns
//   s.estimation().mean("y", ...); // analyses go through accessors
//
// The stored table holds the caller's columns (NaN of real columns turned
// into nulls), the row-index column `oru_row_index` (added first when absent,
// UInt32 0, 1, 2, ...) and one Categorical key column per declared design
// group: "stratum_oru_internal_cols_concatenated", then the psu and ssu ones.
// A key joins the texts of the group's columns with "__by__", a null written
// "__Null__" (a stratum of a = 3 and b = null has the key "3__by____Null__").
//
// A Sample is movable, not copyable: `clone` builds an independent copy.
// Frames share their buffers, so the tables handed out cost O(columns).
// A sample is not for concurrent mutation; read-only analyses of one sample
// may run in parallel.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include "oru/category.hpp"
#include "oru/core/design.hpp"
#include "oru/core/enumerations.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/frame/dtype.hpp"

namespace oru::ui::printing {
class PrintWidthSetting;
}  // namespace oru::ui::printing

namespace oru::frame {
class Expr;
}  // namespace oru::frame

namespace oru::engine::estimation {
class Labels;
namespace detail {
struct SortedValues;
}  // namespace detail
}  // namespace oru::engine::estimation

namespace oru {

namespace detail {
template <class S>
class SampleInternalsOf;
/// What a sample holds (defined with the library's sources).
struct SampleState;
/// The design factorised once for all rows of a sample (see Sample::_design_index).
struct EstimationCache;
}  // namespace detail

// The accessor classes of the analysis areas (defined with their areas).
class Estimation;
class Categorical;
class Weighting;
class Selection;
class Wrangling;
class Singleton;
class GLM;
// The result of Sample::describe (defined with the column description).
class DescribeResult;
// Types the declarations below name (defined in their own headers: the
// option structs in oru/core/sample_options.hpp, LabelMap with the value
// labels, the warnings with the warning store).
class Expr;
class ColumnsArg;
class Schema;
class LabelMap;
class WarningCode;
class OruWarning;
class WarningStore;
struct ShowDataOptions;
struct ShowRecordsOptions;
struct WarnOptions;
struct DescribeOptions;
struct CloneOptions;
struct SetCategoriesSampleOptions;
// What the internal steps of a sample take and give (not installed).
struct DescribeArgs;
struct RemoveInvalidWeightOptions;
struct RemoveInvalidWeightResult;

// ---------------------------------------------------------------------------
// Column types accepted by design validation

/// The eight integer column types (signed and unsigned, 8 to 64 bits).
inline constexpr std::array<frame::TypeId, 8> INTEGER_DTYPES{
    frame::TypeId::Int8,  frame::TypeId::Int16,  frame::TypeId::Int32,  frame::TypeId::Int64,
    frame::TypeId::UInt8, frame::TypeId::UInt16, frame::TypeId::UInt32, frame::TypeId::UInt64};
/// The two real column types.
inline constexpr std::array<frame::TypeId, 2> FLOAT_DTYPES{frame::TypeId::Float32, frame::TypeId::Float64};

// ---------------------------------------------------------------------------
// Values a sample holds

/// The finite-population correction handed to the variance engines of tables,
/// t-tests and regression: one factor for every stratum, or one factor per
/// stratum keyed by the stratum's key text (a stratum without an entry counts 1).
using Fpc = std::variant<Number, CategoryMap<Number>>;

// ---------------------------------------------------------------------------
// Arguments

/// One condition of a record filter: a library expression or a native one.
using FilterExpr = std::variant<Expr, frame::Expr>;
/// Wanted values by column: a list or tuple value asks for membership, any
/// other value for equality. Conditions hold together, in this order.
using WhereMapping = std::vector<std::pair<std::string, Value>>;
/// The filter of show_records: nothing, a mapping, a list of expressions
/// (all must hold), or one expression.
using WhereArg = std::variant<std::monostate, WhereMapping, std::vector<FilterExpr>, Expr, frame::Expr>;

// ---------------------------------------------------------------------------
// Sample

class Sample {
 public:
  /// Builds the sample (see the header comment). Throws, leaving nothing:
  /// KeyError for a stratum, psu or ssu column the table lacks; ValueError and
  /// TypeError for a design that does not fit the data (absent, mistyped or
  /// badly filled columns); ValueError when two distinct values of a design
  /// group would share one key text; ValueError/TypeError for a pop_size
  /// column that gives no valid population sizes.
  explicit Sample(frame::DataFrame data, std::optional<Design> design = std::nullopt);

  Sample(Sample&& other) noexcept;
  Sample& operator=(Sample&& other) noexcept;
  Sample(const Sample&) = delete;
  Sample& operator=(const Sample&) = delete;
  ~Sample();

  // ---- panel settings of the text form, shared by all samples ----
  /// Whether the text form is drawn in a panel (true by default).
  static std::atomic<bool> PRINT_PANEL;
  static constexpr std::string_view PANEL_TITLE = "Sample";
  static constexpr std::string_view PANEL_BORDER = "cyan";
  /// The print width of every sample without one of its own (unset by default).
  static ui::printing::PrintWidthSetting PRINT_WIDTH;

  // ---- hash: from the content (rows in order, columns in any order, design) ----
  [[nodiscard]] std::size_t hash() const;

  // ---- analysis accessors (each read builds a new accessor bound to this sample) ----
  [[nodiscard]] Weighting weighting();
  [[nodiscard]] Wrangling wrangling();
  /// The selection accessor.
  [[nodiscard]] Selection sampling();
  [[nodiscard]] Singleton singleton();
  [[nodiscard]] Estimation estimation();
  [[nodiscard]] Categorical categorical();
  [[nodiscard]] GLM glm();
  /// The accessor registered under `name`, built on first use and kept by
  /// this sample. TypeError when `name` was registered with another type,
  /// KeyError when nothing is registered under it.
  template <class T>
  [[nodiscard]] T& accessor(const std::string& name) {
    return *static_cast<T*>(_registered_accessor(name, typeid(T)).get());
  }

  // ---- properties ----
  /// The stored table without the recorded key columns (ColumnNotFound when
  /// one is gone from the table).
  [[nodiscard]] frame::DataFrame data() const;
  [[nodiscard]] Design design() const;
  [[nodiscard]] std::optional<RepWeights> rep_wgts() const;
  /// The finite-population correction. A design naming a population size
  /// gets it from that column and the strata and units as the data hold
  /// them now (derived with the design index, so a recoded stratum column
  /// or new population sizes give the new correction); otherwise the
  /// sample's own (1 unless set). The errors of the design index when the
  /// data no longer fit the design.
  [[nodiscard]] Fpc fpc() const;
  /// The sample's own labels, or null when unset.
  [[nodiscard]] LabelMap* labels() noexcept;
  [[nodiscard]] const LabelMap* labels() const noexcept;
  [[nodiscard]] std::size_t n_records() const noexcept;
  /// Every stored column, row index and key columns included.
  [[nodiscard]] std::size_t n_columns() const noexcept;
  /// 1 + relative variance of the weights (divisor n); NaN for no rows.
  [[nodiscard]] double deff_w() const;
  /// Distinct stratum values, sorted, nulls first (no columns without strata).
  [[nodiscard]] frame::DataFrame strata() const;
  /// Distinct (stratum, psu) values, sorted (no columns without psu).
  [[nodiscard]] frame::DataFrame psus() const;
  /// Distinct (stratum, psu, ssu) values, sorted (no columns without ssu).
  [[nodiscard]] frame::DataFrame ssus() const;
  [[nodiscard]] Schema& schema() noexcept;
  [[nodiscard]] const Schema& schema() const noexcept;
  [[nodiscard]] WarningStore& warnings() noexcept;
  [[nodiscard]] const WarningStore& warnings() const noexcept;

  // The calls below that take an options struct (oru/core/sample_options.hpp)
  // have a shorter form without it, which takes the defaults.
  // ---- setters (in place, chained; nothing is rebuilt or checked beyond the key columns) ----
  Sample& set_type(const std::string& col, MeasurementType mtype);
  /// KeyError when the schema has no entry for `col`.
  Sample& set_categories(const std::string& col, Categories categories);
  Sample& set_categories(const std::string& col, Categories categories, const SetCategoriesSampleOptions& options);
  Sample& set_na_as_level(const std::string& col, bool flag = true);
  /// Stores `data` as it is, adding the row-index column when it lacks one;
  /// the key columns it holds are rebuilt when its design columns hold new
  /// values (ValueError, and the sample unchanged, when they cannot form keys).
  /// A table without them whose design columns are the stored ones (such as
  /// the one data() gives) takes the stored keys: s.set_data(s.data()) leaves
  /// the sample as it was.
  Sample& set_data(frame::DataFrame data);
  Sample& update_data(frame::DataFrame data);
  Sample& set_design(Design design);
  Sample& update_design(Design design);

  // ---- cloning ----
  /// A new, independent sample built by the constructor from the chosen data
  /// and design; replicate weights and labels attached and checked after.
  /// The fpc is carried over unless a new design or new data is given, in
  /// which case the constructor's fpc for the new combination stands. The
  /// strata a singleton repair left out of the variance stay left out.
  [[nodiscard]] Sample clone() const;
  [[nodiscard]] Sample clone(const CloneOptions& options) const;

  // ---- views ----
  [[nodiscard]] frame::DataFrame show_data() const;
  [[nodiscard]] frame::DataFrame show_data(const ColumnsArg& columns) const;
  [[nodiscard]] frame::DataFrame show_data(const ColumnsArg& columns, const ShowDataOptions& options) const;
  [[nodiscard]] frame::DataFrame show_records() const;
  [[nodiscard]] frame::DataFrame show_records(const WhereArg& where) const;
  [[nodiscard]] frame::DataFrame show_records(const WhereArg& where, const ShowRecordsOptions& options) const;

  // ---- warnings and description ----
  /// Builds the warning, offers it to the store (which may drop a repeat) and
  /// returns it. Safe to call from concurrent analyses of one sample.
  OruWarning warn(WarningCode code, std::string title, std::string detail, std::string where);
  OruWarning warn(WarningCode code, std::string title, std::string detail, std::string where,
                  const WarnOptions& options);
  /// Describes the visible columns: run_describe(_describe_args(columns,
  /// options)), defined with the column description, whose result type it needs.
  [[nodiscard]] DescribeResult describe();
  [[nodiscard]] DescribeResult describe(const std::optional<std::vector<std::string>>& columns);
  [[nodiscard]] DescribeResult describe(const std::optional<std::vector<std::string>>& columns,
                                        const DescribeOptions& options);

  // ---- print width and text form ----
  /// Unset (std::nullopt) clears. The value is converted to an integer
  /// (reals truncated, texts read); TypeError "print width must be int or
  /// None; got ..." when it cannot be, ValueError "print width must be > 20
  /// characters." for 20 or less.
  Sample& set_print_width(const Value& width);
  Sample& set_print_width(std::nullopt_t);
  /// The same for PRINT_WIDTH, with "class print width ..." messages.
  static void set_default_print_width(const Value& width);
  static void set_default_print_width(std::nullopt_t);
  [[nodiscard]] std::optional<int> print_width() const noexcept;
  /// The name a sample was given when it was created from a file (unset when
  /// none, or when it was empty).
  [[nodiscard]] const std::optional<std::string>& name() const noexcept;
  /// Names the sample; an unset or empty name removes it.
  Sample& set_name(std::optional<std::string> name);
  /// The counts and the design summary, styled in a panel (plain text when
  /// the drawing fails); every line led by two blanks, no final line break.
  [[nodiscard]] std::string to_string() const;

 private:
  // What the library's analyses and engines reach inside a sample: only
  // through detail::internals (a header of the library's own sources).
  template <class S>
  friend class detail::SampleInternalsOf;

  // ---- construction ----
  /// Builds the sample as the public constructor does, taking over the key
  /// columns that `built_by` (a sample's state, or null) built where the
  /// table holds them and their design columns unchanged.
  Sample(frame::DataFrame data, std::optional<Design> design, const detail::SampleState* built_by);
  /// Factors 1 − n_h / N_h from population sizes: one N for the whole sample
  /// (a number back), or N_h per stratum key text (a mapping with the same
  /// keys back). n_h counts the distinct PSUs of the stratum, or its rows when
  /// the design declares no PSU, as the design's columns hold them now.
  /// ValueError for N_h < n_h, N_h not finite and positive, or a mapping for
  /// a design without strata.
  [[nodiscard]] Fpc _calculate_fpc(const Fpc& pop_size) const;

  // ---- key columns ----
  /// Records the groups holding a single unit (see SingletonKey); strata
  /// left out of the variance (_skipped_strata) are not recorded.
  void _check_for_singletons();

  // ---- validation ----
  /// The design against the stored table; throws on the first failure.
  void _validate_design() const;
  /// ValueError "Labels refer to unknown columns: ['x']".
  void _check_labels_against_df(const LabelMap& labels) const;
  /// ValueError "Replicate weight columns not in data: ['rw2']".
  void _check_rep_wgts_against_df(const std::optional<RepWeights>& rw) const;

  // ---- data replacement ----
  /// A copy holding `data` as it is (nothing rebuilt or checked) that shares
  /// this sample's schema, labels and warning store; registered accessors are
  /// built anew for it.
  [[nodiscard]] Sample _replace_data(frame::DataFrame data) const;
  /// `data` with the key columns it holds rebuilt, as construction builds
  /// them, from the values its design columns hold, when those values differ
  /// from the stored table's; a group whose key or design columns the table
  /// lacks is left as it is. For the operations that replace the values of
  /// design columns in place, so that grouping by the keys follows the data.
  [[nodiscard]] frame::DataFrame _with_current_keys(frame::DataFrame data) const;
  /// Rows whose weight is not finite and positive removed (nulls and texts
  /// that do not read as numbers included); an INFO warning when any went.
  /// ValueError "Weight column 'w' not found in data.".
  RemoveInvalidWeightResult _remove_invalid_weight(const RemoveInvalidWeightOptions& options);

  // ---- description and text form ----
  /// Steps of describe up to the engine call: the weight column, the visible
  /// columns (ValueError "No visible columns to describe after excluding
  /// internal design columns.", or one naming the given names that are no
  /// columns when they leave nothing to describe), the schema aligned to the
  /// table.
  [[nodiscard]] DescribeArgs _describe_args(const std::optional<std::vector<std::string>>& columns,
                                            const DescribeOptions& options);
  /// (label, value) rows of the design block.
  [[nodiscard]] std::vector<std::pair<std::string, std::string>> _design_summary() const;

  // ---- settings the analyses replace ----
  /// Replaces the strata left out of the variance (sorted, each once) and
  /// records the singletons anew.
  void _set_skipped_strata(std::vector<std::string> keys);
  /// Unset clears; a mapping becomes this sample's own (not shared).
  void _set_labels(std::optional<LabelMap> labels);

  // ---- what the analyses compute once per sample ----
  /// The design index: strata, primary and secondary units as codes, the
  /// weights as reals, the finite-population correction (derived from the
  /// population-size column when the design names one) with the strata left
  /// out of the variance, and the prepared variance design, over every row.
  /// Built on first use and shared by every accessor and engine; a change of
  /// the contents or type of a design column or of the population-size
  /// column, of the design, of the correction or of the strata left out
  /// builds a new one. Safe to call from several threads reading the same
  /// sample.
  [[nodiscard]] std::shared_ptr<const detail::EstimationCache> _design_index() const;
  /// The category codes of column `name` over every row (levels sorted),
  /// computed once per column contents. KeyError for a column the table lacks.
  [[nodiscard]] std::shared_ptr<const engine::estimation::Labels> _column_codes(const std::string& name) const;
  /// ValueError when the weight column `name` holds an infinite value (a
  /// missing one is the missing-value rules' business); checked once per
  /// column contents.
  void _check_finite_weights(const std::string& name) const;
  /// True when column `name` is real and holds NaN or an infinity among its
  /// present values; computed once per column contents.
  [[nodiscard]] bool _has_non_finite(const std::string& name) const;
  /// The values of the real column `name` sorted ascending with the design's
  /// weights (for quantiles), computed once per column contents and design
  /// index. The column must hold no missing value.
  [[nodiscard]] std::shared_ptr<const engine::estimation::detail::SortedValues> _sorted_values(
      const std::string& name) const;

  Sample();
  /// The per-sample instance of a registered accessor (built on first use).
  std::shared_ptr<void> _registered_accessor(const std::string& name, const std::type_info& type);
  // The stored table, design, labels, schema, warning store, caches and
  // settings (defined with the library's sources, so that this header stays
  // light); every sample has one, a moved-from sample too.
  std::unique_ptr<detail::SampleState> state_;
};

/// Writes the text form, with its escape codes only where the stream is a
/// terminal (console::write_styled).
std::ostream& operator<<(std::ostream& os, const Sample& s);

}  // namespace oru

template <>
struct std::hash<oru::Sample> {
  std::size_t operator()(const oru::Sample& s) const { return s.hash(); }
};
