#pragma once
// Wrangling: derived, recoded and cleaned variables; its operations change the
// sample. Reached through the Sample; the accessor holds a reference to its
// sample, never a copy and never ownership.
//
//   auto w = s.wrangling();
//   w.rename_columns({{"Region", "region"}})
//    .wrangling().top_code({{"income", 250000}}, {.replace = true});
//   oru::Sample s2 = w.mutate({{"bmi", oru::col("kg") / oru::col("m").pow(2)}});
//   w.mutate({{"adult", oru::col("age") >= 18}}, oru::inplace);
//   w.filter_records(oru::col("age") >= 18, {.check_singletons = true, .on_singletons = "error"});
//
// Every operation either completes or leaves the sample exactly as it was:
// the new table, design, internal design and labels are built and checked
// first and stored together at the end. Operations change the bound sample
// and return it, except mutate without `inplace`, which returns a new sample
// sharing the design, schema, labels and warnings of the bound one.
//
// The design follows column names: renames and name cleaning re-key it and
// the labels. Columns the design depends on (its columns, the replicate
// weights, the row index and the hidden key columns) are kept unless a
// removal is forced, which then clears the design's references to them. A
// keep or remove that would leave part of the replicate weights is refused,
// forced or not: a partial set gives wrong variances.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "oru/core/design.hpp"
#include "oru/core/enumerations.hpp"
#include "oru/core/expr.hpp"
#include "oru/core/sample.hpp"
#include "oru/frame/expr.hpp"
#include "oru/frame/series.hpp"
#include "oru/questionnaire/codes.hpp"
#include "oru/value.hpp"
#include "oru/wrangling/specs.hpp"

namespace oru {

namespace detail {
struct WranglingAccess;
}  // namespace detail

// ---------------------------------------------------------------------------
// Arguments

struct KeepColumnsOptions {
  /// Drop design-referenced columns too, clearing the design's references.
  bool force = false;
};

struct CategorizeOptions {
  /// Intervals (a, b]; false: [a, b).
  bool right = true;
  bool replace = false;
  Into into{};
};

/// Value labels per column (an unset entry gives that column none).
using PerVarCategories = std::vector<std::pair<std::string, std::optional<questionnaire::ValueLabels>>>;
/// One code-to-text mapping for every listed column, or one per column.
using LabelCategories = std::variant<questionnaire::ValueLabels, PerVarCategories>;

struct ApplyLabelsOptions {
  /// Refuse listed columns that are not in the table (else skip them).
  bool strict = true;
  /// Allow replacing a column's existing label record.
  bool overwrite = true;
};

struct FilterOptions {
  /// Keep the rows that do not match.
  bool negate = false;
  /// Look for strata or units left with a single unit after filtering.
  bool check_singletons = false;
  /// "ignore", "warn" (a warning on the sample) or "error" (refused, sample
  /// unchanged); other texts act as "ignore".
  std::string on_singletons = "ignore";
};

/// The columns of the table at the start of a mutate call, by name, as native
/// column references.
class ColumnEnv {
 public:
  explicit ColumnEnv(const std::vector<std::string>& names);
  /// KeyError with the quoted name when the table has no such column.
  [[nodiscard]] const frame::Expr& at(std::string_view name) const;
  [[nodiscard]] const frame::Expr& operator[](std::string_view name) const { return at(name); }
  [[nodiscard]] bool contains(std::string_view name) const;
  /// The names in table order.
  [[nodiscard]] const std::vector<std::string>& names() const noexcept { return names_; }

 private:
  std::vector<std::string> names_;
  std::unordered_map<std::string, frame::Expr> refs_;
};

/// What a column definition gives: an expression (native or the library's), a
/// ready column, or one value per row (numbers, or values of any kind).
using MutateOutput = std::variant<frame::Expr, Expr, frame::Series, std::vector<double>, std::vector<Value>>;
/// A definition that builds its output from the columns.
using MutateFn = std::function<MutateOutput(const ColumnEnv&)>;
/// A definition of one derived column.
using MutateValue =
    std::variant<frame::Expr, Expr, frame::Series, std::vector<double>, std::vector<Value>, MutateFn>;
/// Output column name to definition, in order.
using MutateSpecs = std::vector<std::pair<std::string, MutateValue>>;

/// Selects the in-place form of Wrangling::mutate.
struct InPlace {};
inline constexpr InPlace inplace{};

// ---------------------------------------------------------------------------
// Wrangling

class Wrangling {
 public:
  explicit Wrangling(Sample& sample) noexcept : _sample(sample) {}
  [[nodiscard]] Sample& sample() const noexcept { return _sample; }

  /// Every column name cleaned to one identifier form, unique and never
  /// empty; labels and design re-keyed. The row-index and hidden key columns
  /// keep their names.
  Sample& clean_names(bool minimal = false, std::optional<std::string> remove = std::nullopt,
                      CaseStyle case_style = CaseStyle::SNAKE, LetterCase letter_case = LetterCase::LOWER);
  /// Drops the columns (unset or "*": every column). MethodError
  /// "DROP_PROTECTED_COLUMNS" for design-referenced columns unless forced.
  Sample& remove_columns(const ColumnsArg& columns, const KeepColumnsOptions& options = {});
  /// Keeps exactly these columns, in this order. MethodError
  /// "KEEP_DROPS_PROTECTED" when design-referenced columns would go, unless forced.
  Sample& keep_columns(const ColumnsArg& columns, const KeepColumnsOptions& options = {});
  Sample& top_code(const CodeBounds& top_codes, const CodeOptions& options = {});
  Sample& bottom_code(const CodeBounds& bottom_codes,
                      const CodeOptions& options = {});
  /// Bounds per column: Value::tuple({bottom, top}).
  Sample& bottom_and_top_code(const CodeBounds& bottom_and_top_codes,
                              const CodeOptions& options = {});
  Sample& recode(const ColumnsArg& cols, const Recodes& recodes,
                 const CodeOptions& options = {});
  Sample& categorize(const std::string& col, std::optional<std::vector<Value>> bins,
                     std::optional<std::vector<Value>> labels = std::nullopt, const CategorizeOptions& options = {});
  /// Old name to new name, applied at once to the table, labels and design.
  Sample& rename_columns(const Renames& renames);
  /// One variable label per column (a text or a list of texts, paired by
  /// position), with optional value labels. Every pair is checked before any
  /// column is relabelled.
  Sample& apply_labels(const ColumnsArg& cols, const ColumnsArg& labels,
                       const std::optional<LabelCategories>& categories = std::nullopt,
                       const ApplyLabelsOptions& options = {});
  /// Keeps the rows matching `where` (or not matching, with `negate`).
  Sample& filter_records(const WhereArg& where = {}, const FilterOptions& options = {});
  /// A new sample whose table holds the derived columns, added in dependency
  /// order; the bound sample is unchanged.
  [[nodiscard]] Sample mutate(const MutateSpecs& specs);
  /// The same, stored in the bound sample.
  Sample& mutate(const MutateSpecs& specs, InPlace);

 private:
  friend struct detail::WranglingAccess;

  /// The columns of the current table that the design depends on.
  [[nodiscard]] std::set<std::string> _required_columns() const;
  /// Clears the design's and the internal design's references to columns
  /// that are not in the current table.
  void _auto_clean_design();
  /// The predicate of a filter, or unset when it asks for nothing.
  [[nodiscard]] std::optional<frame::Expr> _compile_where_to_frame_expr(const WhereArg& where) const;
  [[nodiscard]] frame::DataFrame _mutated_table(const MutateSpecs& specs) const;
  Sample& _commit_columns(frame::DataFrame data, const std::vector<std::string>& dropped_protected,
                          std::string_view where);
  Sample& _with_data(frame::DataFrame data);

  Sample& _sample;
};

}  // namespace oru
