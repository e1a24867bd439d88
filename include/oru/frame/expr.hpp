#pragma once
// Column expressions: immutable trees that name a computation over the columns
// of a frame, inspected without data (root_names, output_name, output_dtype,
// aggregate_spec) and evaluated over a DataFrame.
//
// An Expr is a value over a shared, immutable node: copying costs one
// reference count, and every builder returns a new Expr.
//
// Semantics, the same everywhere in the engine:
// - Null propagates: arithmetic, comparisons, text functions and is_in with a
//   null operand give null. Logic is three-valued (Kleene): false & null is
//   false, true | null is true, every other combination with null is null.
// - NaN is a valid real. Comparisons follow IEEE (NaN == NaN is false, NaN < x
//   is false). is_in is the exception: it matches by value as unique and
//   group_by do, so NaN is in a list that holds NaN.
// - Types meet at their supertype (see supertype() in dtype.hpp). A Boolean in
//   arithmetic counts as an integer (Boolean with Boolean as Int64). +, -, *
//   keep the supertype (integer arithmetic wraps around on overflow); / and pow
//   always give a real (Float32 only when both sides are Float32 or narrower).
//   Text with a number has no supertype and fails with TypeError naming both
//   types ("cannot compare String with Int64").
// - Comparisons of numbers are exact: an integer meets a real by value, not
//   at Float64, so no integer is rounded first (2^53 + 1 == 2^53 as a real is
//   false, and 2^53 + 1 > 2^53 as a real is true). The same holds for UInt64.
// - Texts compare lexically by their UTF-8 bytes; a Categorical or Enum compares
//   by its texts, also against a String.
// - Results are one entry per row of the frame, or one row for literals and
//   aggregates; a one-row operand is broadcast against a full column.
// - A column the frame lacks raises ColumnNotFound carrying the name.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "oru/frame/aggregate.hpp"
#include "oru/frame/column.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/frame/dtype.hpp"
#include "oru/value.hpp"

namespace oru::frame {

namespace detail {
struct ExprNode;
}

class Expr;

/// Which ends of a range belong to it.
enum class ClosedInterval : std::uint8_t { Both, Left, Right, None };

/// The kind of an expression node, for code that translates expressions
/// (a file scan that pushes filters down, for instance).
enum class ExprKind : std::uint8_t {
  Column,       // name()
  Literal,      // literal(), dtype: literal_dtype()
  Alias,        // inputs()[0] named name()
  Binary,       // binary_op(), inputs()[0] op inputs()[1]
  Unary,        // unary_op() of inputs()[0]
  Round,        // inputs()[0] rounded to integer_arg() decimals
  Clip,         // inputs()[0] clipped to values(): [lo or null, hi or null]
  FillNull,     // inputs()[0] with nulls replaced by inputs()[1]
  FillNan,      // inputs()[0] with NaNs replaced by inputs()[1]
  IsIn,         // inputs()[0] in values()
  Between,      // inputs()[0] between inputs()[1] and inputs()[2], closed()
  When,         // inputs(): cond1, then1, cond2, then2, ..., otherwise (always present; null literal when not given)
  Cast,         // inputs()[0] to cast_dtype(), strict()
  Text,         // text_op() of inputs()[0] with text_args()/integer_arg()/flag_arg()
  ConcatStr,    // inputs() joined by text_args()[0]
  Replace,      // inputs()[0] with values() (old0, new0, old1, new1, ...) replaced
  MapElements,  // a function of each value of inputs()[0]
  Aggregate,    // agg_kind()/agg_options() of inputs()[0]
  Window,       // inputs()[0] evaluated per group of the columns window_keys()
};

enum class BinaryOp : std::uint8_t { Add, Sub, Mul, Div, Pow, Eq, Ne, Lt, Le, Gt, Ge, And, Or };

enum class UnaryOp : std::uint8_t {
  Neg,
  Not,
  Abs,
  Log,
  Exp,
  Sqrt,
  IsNull,
  IsNotNull,
  IsNan,
  IsNotNan,
  IsFinite,
  IsInfinite,
};

enum class TextOp : std::uint8_t {
  Contains,    // text_args()[0] pattern; flag_arg(): literal
  StartsWith,  // text_args()[0]
  EndsWith,    // text_args()[0]
  ToLowercase,
  ToUppercase,
  Strip,
  LenChars,
  ReplaceAll,  // text_args(): pattern, replacement; flag_arg(): literal
  Extract,     // text_args()[0] pattern; integer_arg(): group
  Slice,       // integer_arg(): offset (code points, negative from the end); length: slice_length()
};

/// What GroupBy::agg and windows need of an aggregate expression.
struct AggregateSpec;

/// A column expression. Default-constructed, it is the null literal.
class Expr {
 public:
  Expr();

  // ---- inspection ----
  /// The name of the result column: the alias, else the name of the first
  /// column the tree is built on (the left operand of a binary operation, the
  /// first value of a conditional); a bare literal is named "literal".
  [[nodiscard]] std::string output_name() const;
  /// Every column the tree reads (window keys included), in first-appearance
  /// order, each once.
  [[nodiscard]] std::vector<std::string> root_names() const;
  /// The result over `df`: df.height() entries, or one for literals and
  /// aggregates (callers broadcast).
  [[nodiscard]] Column evaluate(const DataFrame& df) const;
  /// The type evaluate() gives over a frame of this schema, found without data.
  /// ColumnNotFound and TypeError as evaluate() would raise them.
  [[nodiscard]] DataType output_dtype(const FrameSchema& schema) const;
  /// The aggregate at the root (aliases looked through), else nothing.
  [[nodiscard]] std::optional<AggregateSpec> aggregate_spec() const;
  /// Whether an aggregate occurs anywhere in the tree (outside windows too).
  [[nodiscard]] bool has_aggregate() const;
  /// A readable form for messages: col("a") * 2.0, col("w").sum().over(["s"]).
  [[nodiscard]] std::string to_string() const;

  // ---- node view, for translators ----
  [[nodiscard]] ExprKind kind() const noexcept;
  [[nodiscard]] const std::vector<Expr>& inputs() const noexcept;
  /// Column name (Column) or output name (Alias); empty otherwise.
  [[nodiscard]] const std::string& name() const noexcept;
  /// The literal's value (Literal); null otherwise.
  [[nodiscard]] const Value& literal() const noexcept;
  /// The declared type of a typed literal, nothing for a plain one.
  [[nodiscard]] const std::optional<DataType>& literal_dtype() const noexcept;
  [[nodiscard]] BinaryOp binary_op() const noexcept;
  [[nodiscard]] UnaryOp unary_op() const noexcept;
  [[nodiscard]] TextOp text_op() const noexcept;
  /// IsIn list, Clip bounds, Replace pairs.
  [[nodiscard]] const std::vector<Value>& values() const noexcept;
  [[nodiscard]] const std::vector<std::string>& text_args() const noexcept;
  [[nodiscard]] std::int64_t integer_arg() const noexcept;
  [[nodiscard]] bool flag_arg() const noexcept;
  [[nodiscard]] const std::optional<std::int64_t>& slice_length() const noexcept;
  [[nodiscard]] ClosedInterval closed() const noexcept;
  [[nodiscard]] const DataType& cast_dtype() const noexcept;
  [[nodiscard]] bool strict() const noexcept;
  [[nodiscard]] AggKind agg_kind() const noexcept;
  [[nodiscard]] const AggOptions& agg_options() const noexcept;
  [[nodiscard]] const std::vector<std::string>& window_keys() const noexcept;

  // ---- naming ----
  [[nodiscard]] Expr alias(std::string name) const;

  // ---- arithmetic and numeric functions ----
  [[nodiscard]] Expr pow(const Expr& exponent) const;
  [[nodiscard]] Expr pow(const Value& exponent) const;
  [[nodiscard]] Expr abs() const;
  /// Natural logarithm (a real; log of a negative number is NaN, of 0 is -inf).
  [[nodiscard]] Expr log() const;
  [[nodiscard]] Expr exp() const;
  [[nodiscard]] Expr sqrt() const;
  /// Rounded to `decimals` places (0 or more), half away from zero as the value
  /// reads in its shortest decimal form: 2.5 → 3, -2.5 → -3, 2.675 → 2.68.
  /// Integers are returned unchanged. ValueError for negative `decimals`.
  [[nodiscard]] Expr round(int decimals = 0) const;
  /// Values limited to [lo, hi]; an unset bound leaves that side open. The
  /// result has the supertype of the operand and the bounds; NaN and null stay.
  [[nodiscard]] Expr clip(std::optional<Value> lo = std::nullopt, std::optional<Value> hi = std::nullopt) const;

  // ---- logic (Kleene) ----
  [[nodiscard]] Expr and_(const Expr& other) const;
  [[nodiscard]] Expr or_(const Expr& other) const;
  [[nodiscard]] Expr not_() const;

  // ---- nulls and NaN ----
  [[nodiscard]] Expr is_null() const;
  [[nodiscard]] Expr is_not_null() const;
  /// NaN tests of reals; integers and flags are never NaN and always finite.
  /// Null gives null. TypeError for other types.
  [[nodiscard]] Expr is_nan() const;
  [[nodiscard]] Expr is_not_nan() const;
  [[nodiscard]] Expr is_finite() const;
  [[nodiscard]] Expr is_infinite() const;
  /// Nulls replaced (the result has the supertype of both sides).
  [[nodiscard]] Expr fill_null(const Expr& fill) const;
  [[nodiscard]] Expr fill_null(const Value& fill) const;
  /// NaNs replaced; operands that are not reals are returned unchanged.
  [[nodiscard]] Expr fill_nan(const Expr& fill) const;
  [[nodiscard]] Expr fill_nan(const Value& fill) const;

  // ---- comparisons beyond the operators ----
  /// True where the value equals one of `values` (numbers by value whatever
  /// their kind, texts by text, NaN matching NaN); a null operand gives null;
  /// null items of the list match nothing. TypeError when the list holds a
  /// value that cannot be compared with the operand's type.
  [[nodiscard]] Expr is_in(std::vector<Value> values) const;
  [[nodiscard]] Expr between(const Expr& lo, const Expr& hi, ClosedInterval closed = ClosedInterval::Both) const;
  [[nodiscard]] Expr between(const Value& lo, const Value& hi, ClosedInterval closed = ClosedInterval::Both) const;
  [[nodiscard]] Expr between(const Expr& lo, const Value& hi, ClosedInterval closed = ClosedInterval::Both) const;
  [[nodiscard]] Expr between(const Value& lo, const Expr& hi, ClosedInterval closed = ClosedInterval::Both) const;

  // ---- types ----
  /// Conversion through cast() of cast.hpp (strict: a value that does not
  /// convert is an error; otherwise it becomes null).
  [[nodiscard]] Expr cast(const DataType& dtype, bool strict = true) const;

  // ---- text (String, Categorical and Enum operands; results are String,
  //      Boolean or UInt32; TypeError for other types) ----
  /// Whether the text holds a match of `pattern` (a regular expression unless
  /// `literal`).
  [[nodiscard]] Expr contains(std::string pattern, bool literal = false) const;
  [[nodiscard]] Expr starts_with(std::string prefix) const;
  [[nodiscard]] Expr ends_with(std::string suffix) const;
  /// Unicode simple case mapping.
  [[nodiscard]] Expr to_lowercase() const;
  [[nodiscard]] Expr to_uppercase() const;
  /// Leading and trailing Unicode white space removed.
  [[nodiscard]] Expr strip() const;
  /// Length in Unicode code points (UInt32).
  [[nodiscard]] Expr len_chars() const;
  /// Every match of `pattern` replaced. As a regular expression the
  /// replacement may refer to groups as $1 or ${name}; `literal` takes both
  /// texts as they are.
  [[nodiscard]] Expr replace_all(std::string pattern, std::string replacement, bool literal = false) const;
  /// The text of capture group `group` (0: the whole match) of the first
  /// match; null when the pattern does not match or the group took no part.
  [[nodiscard]] Expr extract(std::string pattern, std::size_t group = 1) const;
  /// Code points from `offset` (negative counts from the end), `length` of
  /// them or to the end.
  [[nodiscard]] Expr str_slice(std::int64_t offset, std::optional<std::int64_t> length = std::nullopt) const;

  // ---- replacing values ----
  /// Values equal to an old value of `mapping` (matched as is_in matches)
  /// become its new value; others are kept. The result has the supertype of
  /// the operand and the new values. When an old value is listed twice, the
  /// later pair wins. Nulls stay null.
  [[nodiscard]] Expr replace(const std::vector<std::pair<Value, Value>>& mapping) const;
  /// `fn` applied to each non-null value (entries as Column::value gives them);
  /// the results are converted to `dtype` (an Object column keeps them as
  /// they are). Nulls stay null without a call.
  [[nodiscard]] Expr map_elements(std::function<Value(const Value&)> fn, DataType dtype) const;

  // ---- aggregates: one row (see aggregate.hpp for the rules) ----
  [[nodiscard]] Expr sum() const;
  [[nodiscard]] Expr mean() const;
  [[nodiscard]] Expr min() const;
  [[nodiscard]] Expr max() const;
  [[nodiscard]] Expr var(int ddof = 1) const;
  [[nodiscard]] Expr std_dev(int ddof = 1) const;
  [[nodiscard]] Expr count() const;
  [[nodiscard]] Expr null_count() const;
  [[nodiscard]] Expr n_unique() const;
  [[nodiscard]] Expr first() const;
  [[nodiscard]] Expr last() const;
  [[nodiscard]] Expr quantile(double q, QuantileMethod method = QuantileMethod::Nearest) const;
  [[nodiscard]] Expr len() const;
  /// Windowed: the expression evaluated within each group of rows sharing
  /// the values of `keys`, each row getting its group's result (an aggregate
  /// is broadcast over its group). Row order is kept.
  [[nodiscard]] Expr over(std::vector<std::string> keys) const;

  /// The node itself (for the engine's own code).
  [[nodiscard]] const detail::ExprNode& node() const noexcept { return *node_; }
  explicit Expr(std::shared_ptr<const detail::ExprNode> node) noexcept : node_(std::move(node)) {}

 private:
  std::shared_ptr<const detail::ExprNode> node_;
};

struct AggregateSpec {
  AggKind kind;
  AggOptions options;
  Expr input;
};

// ---- builders ----
/// A reference to the column `name`.
[[nodiscard]] Expr col(std::string name);
/// A literal: null (type Null), flag (Boolean), integer (Int64), real
/// (Float64), text (String); a list or tuple is not a column value (TypeError).
[[nodiscard]] Expr lit(const Value& value);
/// A literal of a declared type (the value converted as cast() would:
/// lit("2024-01-31", DataType::Date()), lit(3, DataType::Int32())).
[[nodiscard]] Expr lit(const Value& value, const DataType& dtype);
/// Texts of the inputs joined by `separator` (inputs of other types are cast
/// to String first); a row with a null input is null.
[[nodiscard]] Expr concat_str(const std::vector<Expr>& inputs, std::string separator = "");
[[nodiscard]] Expr pow(const Expr& base, const Expr& exponent);
[[nodiscard]] Expr pow(const Expr& base, const Value& exponent);
[[nodiscard]] Expr pow(const Value& base, const Expr& exponent);

// ---- conditionals: when(c).then(x).when(c2).then(y).otherwise(z) ----
// A null condition counts as false. Without otherwise, rows that no condition
// claims are null. The result has the supertype of the values.
class Then;

class When {
 public:
  [[nodiscard]] Then then(const Expr& value) const;
  [[nodiscard]] Then then(const Value& value) const;

 private:
  friend When when(const Expr& condition);
  friend class Then;
  When(std::vector<Expr> branches, Expr condition) : branches_(std::move(branches)), condition_(std::move(condition)) {}
  std::vector<Expr> branches_;  // cond, value, cond, value, ...
  Expr condition_;
};

/// A finished conditional whose unclaimed rows are null; it is an Expr and
/// can take further branches or an otherwise.
class Then : public Expr {
 public:
  [[nodiscard]] When when(const Expr& condition) const;
  [[nodiscard]] Expr otherwise(const Expr& value) const;
  [[nodiscard]] Expr otherwise(const Value& value) const;

 private:
  friend class When;
  explicit Then(std::vector<Expr> branches);
  std::vector<Expr> branches_;
};

[[nodiscard]] When when(const Expr& condition);

// ---- operators: a plain value on either side is a literal ----
[[nodiscard]] Expr operator+(const Expr& a, const Expr& b);
[[nodiscard]] Expr operator+(const Expr& a, const Value& b);
[[nodiscard]] Expr operator+(const Value& a, const Expr& b);
[[nodiscard]] Expr operator-(const Expr& a, const Expr& b);
[[nodiscard]] Expr operator-(const Expr& a, const Value& b);
[[nodiscard]] Expr operator-(const Value& a, const Expr& b);
[[nodiscard]] Expr operator*(const Expr& a, const Expr& b);
[[nodiscard]] Expr operator*(const Expr& a, const Value& b);
[[nodiscard]] Expr operator*(const Value& a, const Expr& b);
[[nodiscard]] Expr operator/(const Expr& a, const Expr& b);
[[nodiscard]] Expr operator/(const Expr& a, const Value& b);
[[nodiscard]] Expr operator/(const Value& a, const Expr& b);
/// Negation keeps the type; a flag or an unsigned integer becomes the
/// smallest signed type that holds its negation.
[[nodiscard]] Expr operator-(const Expr& a);

[[nodiscard]] Expr operator==(const Expr& a, const Expr& b);
[[nodiscard]] Expr operator==(const Expr& a, const Value& b);
[[nodiscard]] Expr operator==(const Value& a, const Expr& b);
[[nodiscard]] Expr operator!=(const Expr& a, const Expr& b);
[[nodiscard]] Expr operator!=(const Expr& a, const Value& b);
[[nodiscard]] Expr operator!=(const Value& a, const Expr& b);
[[nodiscard]] Expr operator<(const Expr& a, const Expr& b);
[[nodiscard]] Expr operator<(const Expr& a, const Value& b);
[[nodiscard]] Expr operator<(const Value& a, const Expr& b);
[[nodiscard]] Expr operator<=(const Expr& a, const Expr& b);
[[nodiscard]] Expr operator<=(const Expr& a, const Value& b);
[[nodiscard]] Expr operator<=(const Value& a, const Expr& b);
[[nodiscard]] Expr operator>(const Expr& a, const Expr& b);
[[nodiscard]] Expr operator>(const Expr& a, const Value& b);
[[nodiscard]] Expr operator>(const Value& a, const Expr& b);
[[nodiscard]] Expr operator>=(const Expr& a, const Expr& b);
[[nodiscard]] Expr operator>=(const Expr& a, const Value& b);
[[nodiscard]] Expr operator>=(const Value& a, const Expr& b);

/// Kleene AND / OR / NOT of Boolean expressions.
[[nodiscard]] Expr operator&(const Expr& a, const Expr& b);
[[nodiscard]] Expr operator|(const Expr& a, const Expr& b);
[[nodiscard]] Expr operator~(const Expr& a);

}  // namespace oru::frame
