#pragma once
// The library's column expressions: filters and derived columns written as
// values of oru::Expr, made with col, lit and when and combined with
// operators and a few methods.
//
//   auto adult_north = oru::col("age") >= 18 & oru::col("region") == "north";
//   auto high_income = oru::when(oru::col("income") > 50000).then(1).otherwise(0);
//
// An Expr wraps exactly one expression of the frame engine (a native
// expression, oru::frame::Expr) and never evaluates anything: the operations
// that filter rows or derive columns turn it into its native expression with
// to_frame_expr and hand that to the engine. Every operator and method builds a
// new Expr and leaves its operands alone, so one Expr can be reused freely.
//
// Operands. Wherever an operand is "boxed" below, an oru::Expr gives its
// native expression, a native expression is used as it is, and any plain
// value becomes the engine's literal of it: a text operand is a text literal,
// never a column name (write columns with col), and a null operand is the null
// literal. `&` and `|` take expression forms only (an Expr, a native
// expression, or an object that exposes one, see ExprSource); a plain flag on
// either side does not compile.
//
// Arithmetic with a plain value on the left keeps the written order
// (2 - col("x") is the literal minus the column); a comparison with a plain
// value on the left is built mirrored with the expression on the left
// (3 < col("x") is col("x") > 3). `==` and `!=` build element-wise
// comparisons: no operation tells whether two Expr values are alike, and an
// Expr has no truth value.
//
// The engine checks everything else (types, bounds, data types, patterns)
// when it builds or evaluates the native expression; its errors reach the
// caller unchanged.
#include <concepts>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "oru/value.hpp"

namespace oru::frame {
class Expr;
class Then;
class DataType;
enum class ClosedInterval : std::uint8_t;
}  // namespace oru::frame

namespace oru {

class Expr;

namespace detail {

template <class T>
inline constexpr bool dependent_false = false;

template <class R>
concept IsNativeExpr = std::same_as<std::remove_cvref_t<R>, frame::Expr>;

// An object of another origin exposes its native expression under one of these
// members, tried in this order: to_frame, as_frame, expr, _e. A member function
// is called without arguments; a data member is read. Only a member that gives
// a native expression counts.
template <class T>
concept ExposesToFrame = requires(const T& x) {
  { x.to_frame() } -> IsNativeExpr;
} || requires(const T& x) {
  { x.to_frame } -> IsNativeExpr;
};
template <class T>
concept ExposesAsFrame = requires(const T& x) {
  { x.as_frame() } -> IsNativeExpr;
} || requires(const T& x) {
  { x.as_frame } -> IsNativeExpr;
};
template <class T>
concept ExposesExpr = requires(const T& x) {
  { x.expr() } -> IsNativeExpr;
} || requires(const T& x) {
  { x.expr } -> IsNativeExpr;
};
template <class T>
concept ExposesE = requires(const T& x) {
  { x._e() } -> IsNativeExpr;
} || requires(const T& x) {
  { x._e } -> IsNativeExpr;
};

class When;
class Then;
class Boxed;
struct ExprAccess;

}  // namespace detail

/// An object of another origin that stands for a native expression: neither an
/// Expr nor a native expression (nor derived from one), but exposing a native
/// expression through to_frame, as_frame, expr or _e.
template <class T>
concept ForeignExprSource =
    !std::derived_from<T, Expr> && !std::derived_from<T, frame::Expr> &&
    (detail::ExposesToFrame<T> || detail::ExposesAsFrame<T> || detail::ExposesExpr<T> || detail::ExposesE<T>);

/// Everything to_frame_expr turns into a native expression without failing.
template <class T>
concept ExprSource =
    std::derived_from<T, Expr> || std::derived_from<T, frame::Expr> || ForeignExprSource<T>;

/// A column expression: an immutable value over one native expression.
class Expr {
 public:
  /// Wraps `e` as it is.
  explicit Expr(const frame::Expr& e);

  /// "Expr(_e=" + the native expression's text form + ")".
  [[nodiscard]] std::string repr() const;
  [[nodiscard]] std::string to_string() const { return repr(); }

  // ---- unary operators ----
  /// The expression times the literal -1 (the expression's own `*`, so the
  /// result has the type that multiplication by an integer gives).
  friend Expr operator-(const Expr& a);
  /// Logical NOT.
  friend Expr operator~(const Expr& a);
  /// Absolute value; also the member abs().
  friend Expr abs(const Expr& a);
  [[nodiscard]] Expr abs() const;

  // ---- arithmetic: + - * / (true division) and pow; the other side boxed ----
  friend Expr operator+(const Expr& a, const Expr& b);
  friend Expr operator+(const Expr& a, const frame::Expr& b);
  friend Expr operator+(const Expr& a, const Value& b);
  friend Expr operator+(const Value& a, const Expr& b);
  friend Expr operator-(const Expr& a, const Expr& b);
  friend Expr operator-(const Expr& a, const frame::Expr& b);
  friend Expr operator-(const Expr& a, const Value& b);
  friend Expr operator-(const Value& a, const Expr& b);
  friend Expr operator*(const Expr& a, const Expr& b);
  friend Expr operator*(const Expr& a, const frame::Expr& b);
  friend Expr operator*(const Expr& a, const Value& b);
  friend Expr operator*(const Value& a, const Expr& b);
  friend Expr operator/(const Expr& a, const Expr& b);
  friend Expr operator/(const Expr& a, const frame::Expr& b);
  friend Expr operator/(const Expr& a, const Value& b);
  friend Expr operator/(const Value& a, const Expr& b);
  /// The power (`**`): this expression raised to the boxed exponent.
  [[nodiscard]] Expr pow(const detail::Boxed& exponent) const;
  /// The same as free functions, with the reflected form: pow(2, col("x")) is
  /// the literal 2 raised to the column.
  friend Expr pow(const Expr& base, const detail::Boxed& exponent);
  friend Expr pow(const Value& base, const Expr& exponent);

  // ---- element-wise comparisons; a plain value on the left is mirrored ----
  friend Expr operator==(const Expr& a, const Expr& b);
  friend Expr operator==(const Expr& a, const frame::Expr& b);
  friend Expr operator==(const Expr& a, const Value& b);
  friend Expr operator==(const Value& a, const Expr& b);
  friend Expr operator!=(const Expr& a, const Expr& b);
  friend Expr operator!=(const Expr& a, const frame::Expr& b);
  friend Expr operator!=(const Expr& a, const Value& b);
  friend Expr operator!=(const Value& a, const Expr& b);
  friend Expr operator<(const Expr& a, const Expr& b);
  friend Expr operator<(const Expr& a, const frame::Expr& b);
  friend Expr operator<(const Expr& a, const Value& b);
  friend Expr operator<(const Value& a, const Expr& b);
  friend Expr operator<=(const Expr& a, const Expr& b);
  friend Expr operator<=(const Expr& a, const frame::Expr& b);
  friend Expr operator<=(const Expr& a, const Value& b);
  friend Expr operator<=(const Value& a, const Expr& b);
  friend Expr operator>(const Expr& a, const Expr& b);
  friend Expr operator>(const Expr& a, const frame::Expr& b);
  friend Expr operator>(const Expr& a, const Value& b);
  friend Expr operator>(const Value& a, const Expr& b);
  friend Expr operator>=(const Expr& a, const Expr& b);
  friend Expr operator>=(const Expr& a, const frame::Expr& b);
  friend Expr operator>=(const Expr& a, const Value& b);
  friend Expr operator>=(const Value& a, const Expr& b);

  // ---- element-wise logic: the right side is an expression form ----
  friend Expr operator&(const Expr& a, const Expr& b);
  friend Expr operator&(const Expr& a, const frame::Expr& b);
  friend Expr operator|(const Expr& a, const Expr& b);
  friend Expr operator|(const Expr& a, const frame::Expr& b);

  // ---- methods ----
  /// Names the result column.
  [[nodiscard]] Expr alias(std::string name) const;
  /// Nulls replaced by `x`: a plain value, a native expression, or another
  /// Expr (whose values fill row by row).
  [[nodiscard]] Expr fill_null(const detail::Boxed& x) const;
  /// Natural logarithm.
  [[nodiscard]] Expr log() const;
  /// e raised to the expression.
  [[nodiscard]] Expr exp() const;
  /// Rounded to `n` decimal places.
  [[nodiscard]] Expr round(int n = 0) const;
  /// Converted to `dtype` with the engine's default (strict) conversion.
  [[nodiscard]] Expr cast(const frame::DataType& dtype) const;
  /// Limited to [min, max]; an unset bound leaves that side open.
  [[nodiscard]] Expr clip(std::optional<Value> min = std::nullopt, std::optional<Value> max = std::nullopt) const;
  /// True where the value is one of `values` (kept in their order, unboxed).
  [[nodiscard]] Expr is_in(std::vector<Value> values) const;
  template <std::ranges::input_range R>
    requires std::constructible_from<Value, std::ranges::range_reference_t<R>> &&
             (!std::same_as<std::remove_cvref_t<R>, std::vector<Value>>) &&
             (!std::convertible_to<const R&, std::string_view>)
  [[nodiscard]] Expr is_in(const R& values) const {
    std::vector<Value> list;
    for (auto&& v : values) list.emplace_back(v);
    return is_in(std::move(list));
  }
  /// The same as is_in.
  [[nodiscard]] Expr isin(std::vector<Value> values) const { return is_in(std::move(values)); }
  template <std::ranges::input_range R>
    requires std::constructible_from<Value, std::ranges::range_reference_t<R>> &&
             (!std::same_as<std::remove_cvref_t<R>, std::vector<Value>>) &&
             (!std::convertible_to<const R&, std::string_view>)
  [[nodiscard]] Expr isin(const R& values) const {
    return is_in(values);
  }
  /// True where the value is null.
  [[nodiscard]] Expr is_null() const;
  /// The logical NOT of is_null().
  [[nodiscard]] Expr is_not_null() const;
  /// Range test between the boxed bounds, both ends included.
  [[nodiscard]] Expr between(const detail::Boxed& low, const detail::Boxed& high) const;
  /// Range test; `closed` says which ends belong to the range.
  [[nodiscard]] Expr between(const detail::Boxed& low, const detail::Boxed& high,
                             frame::ClosedInterval closed) const;
  /// True where the text holds a match of the regular expression `pat`.
  [[nodiscard]] Expr contains(std::string pat) const;
  /// True where the text begins with `pref` (compared literally).
  [[nodiscard]] Expr startswith(std::string pref) const;
  /// True where the text ends with `suff` (compared literally).
  [[nodiscard]] Expr endswith(std::string suff) const;

 private:
  friend class detail::Boxed;
  friend struct detail::ExprAccess;

  /// The wrapped native expression.
  [[nodiscard]] const frame::Expr& _e() const noexcept { return *e_; }

  std::shared_ptr<const frame::Expr> e_;
};

/// Writes repr().
std::ostream& operator<<(std::ostream& os, const Expr& e);

namespace detail {

/// A boxed operand: an Expr gives its native expression, a native expression
/// is taken as it is, and a plain value becomes the engine's literal of it.
class Boxed {
 public:
  Boxed(const Expr& e) noexcept : e_(e.e_) {}  // NOLINT(google-explicit-constructor)
  Boxed(const frame::Expr& e);                // NOLINT(google-explicit-constructor)
  Boxed(const Value& v);                      // NOLINT(google-explicit-constructor)
  template <class T>
    requires(std::convertible_to<T, Value> && !std::same_as<std::remove_cvref_t<T>, Value>)
  Boxed(T&& v) : Boxed(Value(std::forward<T>(v))) {}  // NOLINT(google-explicit-constructor)

  [[nodiscard]] const frame::Expr& native() const noexcept { return *e_; }

 private:
  std::shared_ptr<const frame::Expr> e_;
};

}  // namespace detail

/// A reference to the column `name`.
[[nodiscard]] Expr col(std::string name);
/// The engine's literal of `value` (null, flag, integer, real, text).
[[nodiscard]] Expr lit(const Value& value);

namespace detail {

/// The first stage of a conditional, made by when(): it holds the condition
/// and offers only then(). It is not an expression.
class When {
 public:
  explicit When(const frame::Expr& cond);

  /// The second stage, with the boxed `x` for the rows where the condition
  /// holds. This stage is unchanged and can be finished again.
  [[nodiscard]] Then then(const Boxed& x) const;

 private:
  friend struct ExprAccess;

  /// The held condition.
  [[nodiscard]] const frame::Expr& _cond() const noexcept { return *cond_; }

  std::shared_ptr<const frame::Expr> cond_;
};

/// The second stage of a conditional: it offers only otherwise(), which
/// finishes it into an Expr. It is not an expression: to_frame_expr and the
/// logical operators refuse it at compile time.
class Then {
 public:
  explicit Then(const frame::Then& w);

  /// The finished conditional: the then-value where the condition holds,
  /// the boxed `x` on all other rows.
  [[nodiscard]] Expr otherwise(const Boxed& x) const;

 private:
  /// The engine's unfinished conditional.
  [[nodiscard]] const frame::Then& _w() const noexcept { return *w_; }

  std::shared_ptr<const frame::Then> w_;
};

/// The native expression an object of another origin exposes (first member
/// in the order of ForeignExprSource that gives one).
template <ForeignExprSource T>
auto probe_native(const T& x) {
  if constexpr (requires { { x.to_frame() } -> IsNativeExpr; }) {
    return x.to_frame();
  } else if constexpr (requires { { x.to_frame } -> IsNativeExpr; }) {
    return x.to_frame;
  } else if constexpr (requires { { x.as_frame() } -> IsNativeExpr; }) {
    return x.as_frame();
  } else if constexpr (requires { { x.as_frame } -> IsNativeExpr; }) {
    return x.as_frame;
  } else if constexpr (requires { { x.expr() } -> IsNativeExpr; }) {
    return x.expr();
  } else if constexpr (requires { { x.expr } -> IsNativeExpr; }) {
    return x.expr;
  } else if constexpr (requires { { x._e() } -> IsNativeExpr; }) {
    return x._e();
  } else {
    return x._e;
  }
}

}  // namespace detail

/// Starts a conditional on `condition`: when(c).then(x).otherwise(y). Several
/// branches are written by nesting a finished conditional as a value.
[[nodiscard]] detail::When when(const Expr& condition);
/// The same for an object of another origin that exposes `_e`.
template <class T>
  requires(!std::derived_from<T, Expr> && detail::ExposesE<T>)
[[nodiscard]] detail::When when(const T& condition) {
  if constexpr (requires { { condition._e() } -> detail::IsNativeExpr; }) {
    return detail::When(condition._e());
  } else {
    return detail::When(condition._e);
  }
}

// ---- conversion to native expressions ----

/// The native expression `x` stands for: a native expression itself, the
/// wrapped expression of an Expr, or what an object of another origin exposes.
[[nodiscard]] frame::Expr to_frame_expr(const frame::Expr& x);
[[nodiscard]] frame::Expr to_frame_expr(const Expr& x);
template <ForeignExprSource T>
[[nodiscard]] auto to_frame_expr(const T& x) {
  return detail::probe_native(x);
}
/// A plain value stands for no expression (a text is not a column name):
/// TypeError "Unsupported expression type: 'int'" (the value's type name).
[[nodiscard]] frame::Expr to_frame_expr(const Value& x);
/// An unfinished conditional is refused when the program is compiled.
template <class T>
  requires std::same_as<T, detail::Then>
auto to_frame_expr(const T&) {
  static_assert(detail::dependent_false<T>,
                "Incomplete conditional expression: call .otherwise(...) to finalize your when(...).then(...) "
                "expression.");
}

/// `&` and `|` with an object of another origin on the right.
template <ForeignExprSource T>
[[nodiscard]] Expr operator&(const Expr& a, const T& b) {
  return a & detail::probe_native(b);
}
template <ForeignExprSource T>
[[nodiscard]] Expr operator|(const Expr& a, const T& b) {
  return a | detail::probe_native(b);
}
template <class T>
  requires std::same_as<T, detail::Then>
auto operator&(const Expr&, const T&) {
  static_assert(detail::dependent_false<T>,
                "Incomplete conditional expression: call .otherwise(...) to finalize your when(...).then(...) "
                "expression.");
}
template <class T>
  requires std::same_as<T, detail::Then>
auto operator|(const Expr&, const T&) {
  static_assert(detail::dependent_false<T>,
                "Incomplete conditional expression: call .otherwise(...) to finalize your when(...).then(...) "
                "expression.");
}

// ---- SAFE_FUNCS ----

/// What the SAFE_FUNCS functions take and give: plain values, expressions, and
/// the first stage of a conditional (which "when" gives).
using SafeValue = std::variant<Value, Expr, detail::When>;

/// One entry of SAFE_FUNCS: a name and a function of SafeValue arguments.
class SafeFunc {
 public:
  using Fn = SafeValue (*)(const std::vector<SafeValue>& args);
  constexpr SafeFunc(std::string_view name, Fn fn) noexcept : name_(name), fn_(fn) {}

  [[nodiscard]] constexpr std::string_view name() const noexcept { return name_; }
  SafeValue operator()(const std::vector<SafeValue>& args) const { return fn_(args); }
  template <class... A>
    requires(sizeof...(A) != 1 || !(std::same_as<std::remove_cvref_t<A>, std::vector<SafeValue>> && ...))
  SafeValue operator()(A&&... args) const {
    return fn_(std::vector<SafeValue>{SafeValue(std::forward<A>(args))...});
  }

 private:
  std::string_view name_;
  Fn fn_;
};

/// A read-only table of SafeFunc by name, in a fixed order.
class SafeFuncTable {
 public:
  template <std::size_t N>
  explicit constexpr SafeFuncTable(const SafeFunc (&entries)[N]) noexcept : entries_(entries), size_(N) {}

  /// KeyError with the name's short representation when absent.
  [[nodiscard]] const SafeFunc& at(std::string_view name) const;
  [[nodiscard]] const SafeFunc& operator[](std::string_view name) const { return at(name); }
  [[nodiscard]] const SafeFunc* find(std::string_view name) const noexcept;
  [[nodiscard]] bool contains(std::string_view name) const noexcept { return find(name) != nullptr; }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] const SafeFunc* begin() const noexcept { return entries_; }
  [[nodiscard]] const SafeFunc* end() const noexcept { return entries_ + size_; }

 private:
  const SafeFunc* entries_;
  std::size_t size_;
};

/// Eight functions, in this order:
///   "abs"   an Expr's absolute value, or a number's (an integer stays one)
///   "min"   the least of plain values, or of the items of one list or tuple
///   "max"   the greatest, likewise
///   "log"   an Expr's log(), or the natural logarithm of a number
///           (ValueError "math domain error" when it is not above zero)
///   "exp"   an Expr's exp(), or e raised to a number
///           (OverflowError "math range error" when that is too large)
///   "col", "lit", "when"
/// A wrong kind or number of arguments is a TypeError.
extern const SafeFuncTable SAFE_FUNCS;

}  // namespace oru
