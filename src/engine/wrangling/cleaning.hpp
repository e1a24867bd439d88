#pragma once
// The cleaning engine: plain functions over data tables that rename, recode,
// cap, categorize and clean the columns of a table. They know nothing of
// samples; the Wrangling accessor (oru/wrangling/base.hpp) runs them on a
// sample's table and keeps its design and labels in step.
//
// No function changes the table it receives: each returns a new table (or
// the same one when there is nothing to do). Failures are the standard error
// kinds (ValueError, KeyError, TypeError) with fixed messages.
//
// Output columns. Top, bottom and two-sided coding, recoding and categorizing
// either overwrite their source column (`replace`) or write a new column,
// named through `into` or else "oru_" + source + "_" + the operation's suffix
// ("top_coded", "bottom_coded", "bottom_and_top_coded", "recoded",
// "categorized"). A new output column is appended; an output name that
// already names a column is refused.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "oru/core/enumerations.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/value.hpp"
#include "oru/wrangling/specs.hpp"

namespace oru {
class LabelMap;
}  // namespace oru

namespace oru::engine::wrangling {

// The specs the wrangling front takes (oru/wrangling/specs.hpp).
using Renames = ::oru::Renames;
using Into = ::oru::Into;
using CodeOptions = ::oru::CodeOptions;
using CodeBounds = ::oru::CodeBounds;
using Recodes = ::oru::Recodes;

/// Source column to output name, after normalisation (only non-empty names).
using IntoMap = std::vector<std::pair<std::string, std::string>>;

// ---------------------------------------------------------------------------
// Output columns

/// `into` as one mapping: nothing for nothing; a text gives {cols[0]: into}
/// (ValueError "into as a string is only valid when a single input column is
/// provided." unless `cols` holds exactly one name); a mapping keeps its
/// entries with a non-empty name, in order.
[[nodiscard]] std::optional<IntoMap> _normalize_into(const Into& into, const std::vector<std::string>& cols);

struct TargetNameArgs {
  const frame::DataFrame& data;
  const std::string& src_col;
  bool replace;
  const std::optional<IntoMap>& into_map;
  std::string_view auto_suffix;
};

/// The output column of one source column: the source itself under
/// `replace`; else its name in `into_map`; else "oru_" + src + "_" + suffix.
/// ValueError "Output column 'x' already exists. Choose a different name via
/// into=." when that name is a column of `data` (replace excepted).
[[nodiscard]] std::string _target_name(const TargetNameArgs& args);

// ---------------------------------------------------------------------------
// Top and bottom coding

/// Cap values >= bound at bound. KeyError "Column not found for top-code: 'x'";
/// ValueError "Bound for 'x' in top_codes must be a number. Got nan." for a
/// NaN or missing bound (as for bottom_codes).
[[nodiscard]] frame::DataFrame _top_code(const frame::DataFrame& data, const CodeBounds& top_codes,
                                         const CodeOptions& options = {});
/// Floor values <= bound at bound. KeyError "Column not found for bottom-code: 'x'".
[[nodiscard]] frame::DataFrame _bottom_code(const frame::DataFrame& data, const CodeBounds& bottom_codes,
                                            const CodeOptions& options = {});
/// Clamp each column to [bottom, top]; the bounds are a list or tuple of two
/// numbers, bottom first. KeyError "Column not found for clamp: 'x'";
/// ValueError for bounds that are not two ("Bounds for 'x' must be a tuple or
/// list of length 2 (bottom, top)."), a null bound ("Both bottom and top
/// values must be provided for 'x'."), a NaN bound ("Bounds for 'x' in
/// bottom_and_top_codes must be numbers. Got (nan, 5).") and bottom above top
/// ("bottom must not be > top"); TypeError for a bound that is not a number.
[[nodiscard]] frame::DataFrame _bottom_and_top_code(const frame::DataFrame& data, const CodeBounds& bottom_and_top_codes,
                                                    const CodeOptions& options = {});

// ---------------------------------------------------------------------------
// Recoding

/// The old values of one entry: the items of a list or tuple, the keys of a
/// mapping, else the value itself.
[[nodiscard]] std::vector<Value> _as_iterable(const Value& x);

struct RecodeArgs {
  /// Source columns; `cols` wins when both are given.
  std::optional<std::vector<std::string>> varnames{};
  Recodes recodes{};
  bool replace = false;
  Into into{};
  std::optional<std::vector<std::string>> cols{};
};

/// Listed values replaced, others kept, nulls kept. Text new values for a
/// source that is not a String column give an Object column (texts and
/// untouched values side by side); otherwise the column has the common type
/// of the source and the new values. New values that have none with the
/// source (numbers for a text column) go to a new column of their own type
/// (Object when untouched values of another kind remain); with `replace`
/// they are refused with TypeError naming the column and the rule.
/// ValueError "You must provide either `varnames` or `cols`."; KeyError
/// "recode: 'x'".
[[nodiscard]] frame::DataFrame _recode(const frame::DataFrame& data, const RecodeArgs& args);

// ---------------------------------------------------------------------------
// Categorizing

struct CategorizeArgs {
  /// Source column; `col` wins when both are given.
  std::optional<std::string> varname{};
  /// At least two strictly increasing numbers (±inf allowed, NaN refused).
  std::optional<std::vector<Value>> bins{};
  /// One label per interval; unset: "(a, b]" or "[a, b)" from the edges.
  std::optional<std::vector<Value>> labels{};
  /// Intervals closed on the right, (a, b]; false: [a, b).
  bool right = true;
  bool replace = false;
  Into into{};
  std::optional<std::string> col{};
};

/// Each value replaced by the label of the interval holding it; values in no
/// interval and nulls give null. Text labels give a String column.
/// ValueError "You must provide `col` (preferred) or `varname`).", "Bins
/// must contain at least two edges.", "Labels must be one fewer than number
/// of bin edges.", "Bin edges must be strictly increasing." (NaN edges
/// included); KeyError "Column not found for categorize: 'x'"; TypeError
/// "Bin edges must be numbers." for an edge that is not a number.
[[nodiscard]] frame::DataFrame _categorize(const frame::DataFrame& data, const CategorizeArgs& args);

/// The label text of one interval edge: integers as digits, reals in the
/// short round-trip form with a point or an exponent (10.0, 1e-05, inf).
[[nodiscard]] std::string _edge_text(const Value& edge);

// ---------------------------------------------------------------------------
// Renaming

/// The table with its columns renamed at once (a → b and b → a swap).
/// ValueError "Duplicate source column in renames mapping" and "Duplicate
/// destination names in renames: ['b', 'b']" (every new name); KeyError
/// "Columns not found: ['x']"; frame::DuplicateColumn when a new name
/// equals a column that keeps its name.
[[nodiscard]] frame::DataFrame _rename(const frame::DataFrame& data, const Renames& renames);

/// The labels re-keyed through `renames` in one step (no chaining); a key
/// written twice keeps its first position and the later label. Unset stays
/// unset.
[[nodiscard]] std::optional<LabelMap> _update_label_keys(const LabelMap* labels, const Renames& renames);

// ---------------------------------------------------------------------------
// Column-name cleaning

struct CleanNamesOptions {
  /// Punctuation separates words instead of being deleted.
  bool minimal = false;
  /// A pattern naming characters to delete, matched against one character at
  /// a time (letters, digits and "_" are never deleted); empty counts as unset.
  std::optional<std::string> remove{};
  CaseStyle case_style = CaseStyle::SNAKE;
  /// Only for SNAKE and KEBAB.
  LetterCase letter_case = LetterCase::LOWER;
  /// Columns left out of the cleaning: they keep their names, which count as
  /// taken from the start.
  std::vector<std::string> keep{};
};

/// The names returned unchanged by the per-name cleaning: the library's
/// reserved column names.
[[nodiscard]] const std::vector<std::string>& _reserved_clean_names();

/// One cleaned name (possibly empty).
[[nodiscard]] std::string _clean_name(std::string_view name, const CleanNamesOptions& options = {});
/// Words joined in `style` ("" without words). ValueError "Unsupported case
/// style: ..." for a value outside the enumeration.
[[nodiscard]] std::string _to_case(const std::vector<std::string>& words, CaseStyle style);
/// ValueError "Unsupported letter case: ..." for a value outside the enumeration.
[[nodiscard]] std::string _apply_letter_case(std::string_view name, LetterCase casing);

struct CleanNamesResult {
  frame::DataFrame data;
  /// The columns whose name changed, in column order.
  Renames renames;
};

/// Every name cleaned, blanks named col_0, col_1, ..., repeats suffixed _1,
/// _2, ...; the table renamed in one step (returned as it came when no name
/// changes).
[[nodiscard]] CleanNamesResult _clean_names(const frame::DataFrame& data, const CleanNamesOptions& options = {});

}  // namespace oru::engine::wrangling
