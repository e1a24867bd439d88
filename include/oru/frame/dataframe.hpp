#pragma once
// DataFrame: an eager table of equally long, uniquely named columns.
//
// Frames are values: every operation returns a new frame and leaves its input
// alone. Columns are shared, so select, drop, rename, with_column and copies
// cost O(columns), never O(rows).
//
// Semantics pinned down for the whole library (tests show each):
// - Null propagates: arithmetic and comparisons with a null give null; a null
//   predicate in filter drops the row; is_in with a null operand gives null.
// - NaN is a valid real: comparisons follow IEEE (NaN compares false), but
//   unique, n_unique, group_by and joins treat all NaNs as one value, and sorts
//   put NaN after every number (before or after nulls as asked).
// - Every sort is stable; filter, unique, group_by (groups in first-occurrence
//   order), joins (left order kept) and with_columns preserve row order.
// - A missing column raises ColumnNotFound carrying the name.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "oru/frame/column.hpp"
#include "oru/frame/errors.hpp"
#include "oru/frame/series.hpp"
#include "oru/value.hpp"

namespace oru::frame {

class Expr;
class LazyFrame;
class GroupBy;

/// Column names and types in frame order.
using FrameSchema = std::vector<std::pair<std::string, DataType>>;

struct SortKey {
  std::string column;
  bool descending = false;
  /// Nulls after every value (also when descending); default nulls first.
  bool nulls_last = false;
};

enum class JoinHow : std::uint8_t { Inner, Left, Semi, Anti };

struct JoinOptions {
  JoinHow how = JoinHow::Inner;
  /// Appended to right-hand non-key columns whose names collide with the left.
  std::string suffix = "_right";
};

class DataFrame {
 public:
  DataFrame();
  // Defined in the library, so that includers do not each compile the
  // copies of the columns.
  DataFrame(const DataFrame& other);
  DataFrame(DataFrame&& other) noexcept;
  DataFrame& operator=(const DataFrame& other);
  DataFrame& operator=(DataFrame&& other) noexcept;
  ~DataFrame();
  /// Columns of equal length with unique names (ValueError / DuplicateColumn).
  explicit DataFrame(std::vector<Series> columns);

  /// Rows given as mappings from column name (text keys) to value: columns in
  /// first-appearance order, absent keys null, integers and reals mixed in one
  /// column promoted to Float64.
  static DataFrame from_rows(const std::vector<ValueDict>& rows);
  /// JSON: an array of row objects, or an object of column arrays.
  static DataFrame from_json(std::string_view json);

  // ---- shape and access ----
  [[nodiscard]] std::size_t height() const noexcept { return height_; }
  [[nodiscard]] std::size_t width() const noexcept { return columns_.size(); }
  [[nodiscard]] bool empty() const noexcept { return columns_.empty() || height_ == 0; }
  [[nodiscard]] std::vector<std::string> columns() const;
  [[nodiscard]] FrameSchema schema() const;
  [[nodiscard]] bool has_column(std::string_view name) const noexcept;
  [[nodiscard]] std::optional<std::size_t> index_of(std::string_view name) const noexcept;
  /// ColumnNotFound when absent.
  [[nodiscard]] const Series& column(std::string_view name) const;
  [[nodiscard]] const Series& column_at(std::size_t i) const;  // IndexError
  [[nodiscard]] const std::vector<Series>& series() const noexcept { return columns_; }

  // ---- column operations ----
  /// Columns in the order given; ColumnNotFound / DuplicateColumn.
  [[nodiscard]] DataFrame select(const std::vector<std::string>& names) const;
  /// select({"a", "b"}): without this overload a braced pair of texts would also
  /// read as an iterator range for the expression overload (ambiguous call).
  [[nodiscard]] DataFrame select(std::initializer_list<std::string> names) const {
    return select(std::vector<std::string>(names));
  }
  /// Each expression evaluated on this frame, named by its output name.
  [[nodiscard]] DataFrame select(const std::vector<Expr>& exprs) const;
  /// strict: a missing name raises ColumnNotFound; else it is ignored.
  [[nodiscard]] DataFrame drop(const std::vector<std::string>& names, bool strict = true) const;
  /// All renames at once (a → b and b → a swap); positions kept; a result with
  /// duplicate names is refused (DuplicateColumn); unknown old names ColumnNotFound.
  [[nodiscard]] DataFrame rename(const std::vector<std::pair<std::string, std::string>>& mapping) const;
  /// An existing name is replaced in place, a new one appended. Length must match.
  [[nodiscard]] DataFrame with_column(Series s) const;
  /// One batch, evaluated on the frame as it was before the batch: existing
  /// names replaced in place, new names appended in order. Duplicate output
  /// names in one batch are refused.
  [[nodiscard]] DataFrame with_columns(const std::vector<Expr>& exprs) const;
  /// A new column at position `index` (0..width); DuplicateColumn when the name exists.
  [[nodiscard]] DataFrame insert_column(std::size_t index, Series s) const;
  /// A UInt32 column counting from `offset`, inserted first.
  [[nodiscard]] DataFrame with_row_index(std::string name = "index", std::uint32_t offset = 0) const;

  // ---- row operations ----
  /// Rows where the predicate is true (null and false drop the row); order kept.
  [[nodiscard]] DataFrame filter(const Expr& predicate) const;
  /// Rows whose Boolean mask entry is true (null drops the row).
  [[nodiscard]] DataFrame filter(const Column& mask) const;
  /// Stable multi-key sort (earlier keys first; ties keep table order).
  /// Order of values: numbers ascending with -0.0 equal to 0.0 and NaN after
  /// every number (descending reverses the value order, so NaN comes first
  /// among the values); false before true; texts by their UTF-8 bytes;
  /// Categorical by its texts (lexical, not by code); Enum by declared order;
  /// temporal values by time. Nulls go first or last as the key says, in either
  /// direction. Object columns cannot be sorted (TypeError).
  [[nodiscard]] DataFrame sort(const std::vector<SortKey>& keys) const;
  /// The stable order of rows that sort() would produce.
  [[nodiscard]] std::vector<std::size_t> arg_sort(const std::vector<SortKey>& keys) const;
  [[nodiscard]] DataFrame head(std::size_t n = 5) const;
  [[nodiscard]] DataFrame tail(std::size_t n = 5) const;
  /// Rows from `offset` (negative counts from the end), `length` rows or to the end.
  [[nodiscard]] DataFrame slice(std::int64_t offset, std::optional<std::size_t> length = std::nullopt) const;
  [[nodiscard]] DataFrame take(std::span<const std::size_t> indices) const;
  /// Rows of both frames (same names and types, in the same order).
  [[nodiscard]] DataFrame vstack(const DataFrame& other) const;
  /// All rows in an order drawn from `seed`.
  [[nodiscard]] DataFrame shuffle(std::uint64_t seed) const;
  /// n distinct rows drawn from `seed`, kept in table order (ValueError when n > height).
  [[nodiscard]] DataFrame sample(std::size_t n, std::uint64_t seed) const;

  // ---- keys, groups, joins ----
  /// First occurrence of each distinct row over `subset` (all columns when
  /// unset), in table order. Null is a value; all NaNs are one value.
  [[nodiscard]] DataFrame unique(const std::optional<std::vector<std::string>>& subset = std::nullopt) const;
  /// Number of distinct rows over `subset` (null counts as one value).
  [[nodiscard]] std::size_t n_unique(const std::optional<std::vector<std::string>>& subset = std::nullopt) const;
  [[nodiscard]] GroupBy group_by(std::vector<std::string> keys) const;
  /// Joins on equal keys: null keys never match; integer keys of different
  /// widths and signedness match by value; inner and left keep the left order
  /// (then right order within a left row); semi and anti return left rows only.
  /// Numbers match by value across integers and reals (1 matches 1.0, 1.5
  /// matches no integer), all NaNs match each other, texts match across String,
  /// Categorical and Enum; other pairs of key types (a text with a number, a
  /// Date with a Datetime) are a TypeError. The result holds the left columns,
  /// then the right non-key columns (a name the left already has gets the
  /// suffix; DuplicateColumn if it still collides); the right key columns are
  /// dropped, the left ones carry the key. left_on and right_on: the same
  /// number of names, at least one, none repeated (ValueError).
  [[nodiscard]] DataFrame join(const DataFrame& right, const std::vector<std::string>& left_on,
                               const std::vector<std::string>& right_on, const JoinOptions& options = {}) const;
  [[nodiscard]] DataFrame join(const DataFrame& right, const std::vector<std::string>& on,
                               const JoinOptions& options = {}) const {
    return join(right, on, on, options);
  }
  /// Long to wide without aggregation: one row per distinct `index` tuple (first-
  /// occurrence order), one column per level of `on` (in level order: first
  /// occurrence, or the dictionary order of a Categorical/Enum), holding `values`.
  /// A duplicate (index, on) pair is a ValueError naming the pair. Levels are
  /// the values that occur; a missing combination is null. Column names are the
  /// levels' text forms: integers "1", reals "2.0" (oru::format_real), flags
  /// "true"/"false", texts as they are, a null level "null".
  [[nodiscard]] DataFrame pivot(const std::vector<std::string>& index, const std::string& on,
                                const std::string& values) const;
  /// A 64-bit hash per row that depends on the names and values, not on the
  /// order of the columns. Values hash as they compare in keys: equal numbers
  /// alike whatever their type or width, texts alike whether String or
  /// Categorical, all NaNs alike; null apart from every value.
  [[nodiscard]] std::vector<std::uint64_t> hash_rows() const;

  // ---- conversions ----
  [[nodiscard]] LazyFrame lazy() const;
  /// Numeric column as contiguous doubles (null → NaN).
  [[nodiscard]] std::vector<double> to_doubles(std::string_view name) const;
  [[nodiscard]] std::vector<Value> to_values(std::string_view name) const;
  [[nodiscard]] ValueDict row(std::size_t i) const;  // text keys
  [[nodiscard]] std::vector<ValueDict> rows() const;
  /// A boxed table: shape line, header with names and types, up to 10 rows
  /// (first 5 and last 5 with an ellipsis row when longer), nulls as "null".
  [[nodiscard]] std::string to_string() const;
  /// Same names, types and contents (NaN equal to NaN).
  [[nodiscard]] bool equals(const DataFrame& other) const;

 private:
  std::vector<Series> columns_;
  std::size_t height_ = 0;
};

std::ostream& operator<<(std::ostream& os, const DataFrame& df);

}  // namespace oru::frame
