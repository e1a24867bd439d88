// SAFE_FUNCS: the functions a caller may offer to a small formula language
// built on the library's expressions (absolute value, minimum, maximum,
// logarithm, exponential and the three builders).
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "detail/number_compare.hpp"
#include "oru/core/expr.hpp"
#include "oru/exceptions.hpp"

namespace oru {

namespace {

/// The type name a message shows for an argument.
std::string_view kind_name(const SafeValue& v) {
  // Plain values report their own type name; what is neither a value nor an Expr is taken for the
  // open stage of a conditional.
  if (const auto* value = std::get_if<Value>(&v)) return value->type_name();
  if (std::holds_alternative<Expr>(v)) return "Expr";
  return "_When";
}

// Returns a reference into args, so it is valid only as long as the caller's vector. Two arguments
// to abs give "abs() takes exactly one argument (2 given)".
const SafeValue& one_argument(std::string_view fn, const std::vector<SafeValue>& args) {
  if (args.size() != 1) throw TypeError(fmt::format("{}() takes exactly one argument ({} given)", fn, args.size()));
  return args.front();
}

/// The plain number of a math function's argument (flags count as 0 and 1).
double real_argument(const SafeValue& v) {
  // Expressions are refused here too, so callers that accept a column must handle it before asking
  // for a number.
  const auto* value = std::get_if<Value>(&v);
  if (value == nullptr || !value->is_number())
    throw TypeError(fmt::format("must be real number, not {}", kind_name(v)));
  return value->as_real();
}

SafeValue safe_abs(const std::vector<SafeValue>& args) {
  const SafeValue& x = one_argument("abs", args);
  if (const auto* e = std::get_if<Expr>(&x)) return abs(*e);
  const auto* value = std::get_if<Value>(&x);
  if (value != nullptr) {
    // Flags take the integer road, so the absolute value of a true flag is the integer 1.
    if (value->is_bool() || value->is_int()) {
      const std::int64_t i = value->as_int();
      // The smallest 64-bit integer has no positive counterpart, and negating it would be
      // undefined behaviour, so it is refused first.
      if (i == std::numeric_limits<std::int64_t>::min()) throw OverflowError("integer overflow in abs()");
      return Value(i < 0 ? -i : i);
    }
    if (value->is_real()) return Value(std::fabs(value->as_real()));
  }
  throw TypeError(fmt::format("bad operand type for abs(): '{}'", kind_name(x)));
}

/// a < b for two plain values of comparable kinds: numbers by
/// exact value (NaN is never less nor greater), texts by code point.
bool plain_less(const Value& a, const Value& b) {
  if (a.is_number() && b.is_number()) {
    const bool a_real = a.is_real();
    const bool b_real = b.is_real();
    if (!a_real && !b_real) return a.as_int() < b.as_int();
    if (a_real && b_real) return a.as_real() < b.as_real();
    // A mixed pair is not compared by turning the integer into a double, which would round:
    // 9007199254740993 would become 9007199254740992 and look equal to it. The helper takes the
    // integer first, so with the real on the left the test is for a positive result.
    if (a_real) {
      const double d = a.as_real();
      return !std::isnan(d) && detail::compare_int_real(b.as_int(), d) > 0;
    }
    const double d = b.as_real();
    return !std::isnan(d) && detail::compare_int_real(a.as_int(), d) < 0;
  }
  if (a.is_text() && b.is_text()) return a.as_text() < b.as_text();  // UTF-8 bytes order as code points
  throw TypeError(
      fmt::format("'<' not supported between instances of '{}' and '{}'", a.type_name(), b.type_name()));
}

// Shared by min and max. Several arguments are compared with each other, while a single one must
// be a sequence whose items are compared. For min of 3, 1 and 2, best goes from 3 to 1 and stays
// there.
SafeValue extreme(std::string_view fn, const std::vector<SafeValue>& args, bool want_max) {
  if (args.empty()) throw TypeError(fmt::format("{} expected at least 1 argument, got 0", fn));
  std::vector<Value> items;
  for (const SafeValue& a : args) {
    const auto* value = std::get_if<Value>(&a);
    if (value == nullptr) throw TypeError(fmt::format("{}() takes plain values, not {}", fn, kind_name(a)));
    items.push_back(*value);
  }
  if (items.size() == 1) {
    if (!items.front().is_sequence())
      throw TypeError(fmt::format("'{}' object is not iterable", items.front().type_name()));
    // The list is copied out first, because assigning to items replaces the very value that holds
    // it.
    const Value::List seq = items.front().items();
    items = seq;
    if (items.empty()) throw ValueError(fmt::format("{}() arg is an empty sequence", fn));
  }
  // The first extreme item wins ties, as a scan with a strict comparison gives.
  Value best = items.front();
  for (std::size_t i = 1; i < items.size(); ++i) {
    // Because NaN is never less, it wins only from the first place: min of NaN and 1 is NaN, min
    // of 1 and NaN is 1.
    if (want_max ? plain_less(best, items[i]) : plain_less(items[i], best)) best = items[i];
  }
  return best;
}

SafeValue safe_min(const std::vector<SafeValue>& args) { return extreme("min", args, false); }
SafeValue safe_max(const std::vector<SafeValue>& args) { return extreme("max", args, true); }

SafeValue safe_log(const std::vector<SafeValue>& args) {
  const SafeValue& x = one_argument("log", args);
  if (const auto* e = std::get_if<Expr>(&x)) return e->log();
  const double d = real_argument(x);
  // Zero and negative numbers are refused; NaN fails this comparison and comes back as NaN.
  if (d <= 0.0) throw ValueError("math domain error");
  return Value(std::log(d));
}

SafeValue safe_exp(const std::vector<SafeValue>& args) {
  const SafeValue& x = one_argument("exp", args);
  if (const auto* e = std::get_if<Expr>(&x)) return e->exp();
  const double d = real_argument(x);
  const double r = std::exp(d);
  // Only a finite argument can overflow: 1000 raises the error, while an infinite argument rightly
  // gives infinity.
  if (std::isinf(r) && std::isfinite(d)) throw OverflowError("math range error");
  return Value(r);
}

// The name must be text, so an expression or a number is refused instead of being converted.
SafeValue safe_col(const std::vector<SafeValue>& args) {
  const SafeValue& x = one_argument("col", args);
  const auto* value = std::get_if<Value>(&x);
  if (value == nullptr || !value->is_text())
    throw TypeError(fmt::format("col() takes a column name as text, got '{}'", kind_name(x)));
  return col(value->as_text());
}

SafeValue safe_lit(const std::vector<SafeValue>& args) {
  const SafeValue& x = one_argument("lit", args);
  const auto* value = std::get_if<Value>(&x);
  if (value == nullptr) throw TypeError(fmt::format("lit() takes a plain value, got '{}'", kind_name(x)));
  return lit(*value);
}

// Gives back the first stage of a conditional, not an expression; the caller still has to go
// through then and otherwise.
SafeValue safe_when(const std::vector<SafeValue>& args) {
  const SafeValue& x = one_argument("when", args);
  const auto* e = std::get_if<Expr>(&x);
  if (e == nullptr) throw TypeError(fmt::format("'{}' object has no attribute '_e'", kind_name(x)));
  return when(*e);
}

constexpr SafeFunc kSafeFuncs[] = {
    SafeFunc("abs", &safe_abs), SafeFunc("min", &safe_min), SafeFunc("max", &safe_max),
    SafeFunc("log", &safe_log), SafeFunc("exp", &safe_exp), SafeFunc("col", &safe_col),
    SafeFunc("lit", &safe_lit), SafeFunc("when", &safe_when),
};

}  // namespace

// A linear scan over the short table. An unknown name gives a null pointer here, and at() turns
// that into a KeyError.
const SafeFunc* SafeFuncTable::find(std::string_view name) const noexcept {
  for (const SafeFunc& f : *this)
    if (f.name() == name) return &f;
  return nullptr;
}

const SafeFunc& SafeFuncTable::at(std::string_view name) const {
  if (const SafeFunc* f = find(name)) return *f;
  throw KeyError(repr_text(name));
}

const SafeFuncTable SAFE_FUNCS(kSafeFuncs);

}  // namespace oru
