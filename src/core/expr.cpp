// The library's column expressions over the frame engine's expressions.
#include "oru/core/expr.hpp"

#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include "core/expr_access.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/expr.hpp"

namespace oru {

namespace {

using frame::BinaryOp;

// The way back from the engine: operators and methods here compute on native expressions and pass
// the result through this.
Expr wrap(frame::Expr e) { return Expr(e); }

// The pointee is const, so several holders can share one native expression without seeing it
// change.
std::shared_ptr<const frame::Expr> share(frame::Expr e) {
  return std::make_shared<const frame::Expr>(std::move(e));
}

}  // namespace

// ---- Expr ----

Expr::Expr(const frame::Expr& e) : e_(share(e)) {}

std::string Expr::repr() const {
  std::string s = "Expr(_e=";
  s += e_->to_string();
  s += ')';
  return s;
}

std::ostream& operator<<(std::ostream& os, const Expr& e) { return os << e.repr(); }

// The name is moved on to the engine; no table is at hand here, so whether the column exists is
// not checked at this point.
Expr col(std::string name) { return wrap(frame::col(std::move(name))); }
Expr lit(const Value& value) { return wrap(frame::lit(value)); }

// Negation is multiplication by the literal -1 rather than the engine's own
// negation: the result type is whatever `* -1` gives (a flag becomes an
// integer), the same as writing `x * -1`.
Expr operator-(const Expr& a) { return a * Value(-1); }
Expr operator~(const Expr& a) { return wrap(a._e().not_()); }
Expr abs(const Expr& a) { return wrap(a._e().abs()); }
Expr Expr::abs() const { return oru::abs(*this); }

// ---- arithmetic ----

#define ORU_EXPR_ARITH(OP)                                                                           \
  Expr operator OP(const Expr& a, const Expr& b) { return wrap(a._e() OP b._e()); }                \
  Expr operator OP(const Expr& a, const frame::Expr& b) { return wrap(a._e() OP b); }              \
  Expr operator OP(const Expr& a, const Value& b) { return wrap(a._e() OP frame::lit(b)); }        \
  Expr operator OP(const Value& a, const Expr& b) { return wrap(frame::lit(a) OP b._e()); }

// Each use defines four overloads. A plain value on either side becomes a literal, and the
// operands keep their order, which matters for - and /: 2 - x is built as lit(2) - x.
ORU_EXPR_ARITH(+)
ORU_EXPR_ARITH(-)
ORU_EXPR_ARITH(*)
ORU_EXPR_ARITH(/)
#undef ORU_EXPR_ARITH

Expr Expr::pow(const detail::Boxed& exponent) const { return wrap(frame::pow(*e_, exponent.native())); }
Expr pow(const Expr& base, const detail::Boxed& exponent) { return base.pow(exponent); }
// The member pow needs an Expr as its base, so a plain base has its own overload: pow(2, x) raises
// the literal 2 to the column.
Expr pow(const Value& base, const Expr& exponent) { return wrap(frame::pow(frame::lit(base), exponent._e())); }

// ---- comparisons: a plain value on the left is mirrored ----

#define ORU_EXPR_CMP(OP, MIRRORED)                                                                   \
  Expr operator OP(const Expr& a, const Expr& b) { return wrap(a._e() OP b._e()); }                \
  Expr operator OP(const Expr& a, const frame::Expr& b) { return wrap(a._e() OP b); }              \
  Expr operator OP(const Expr& a, const Value& b) { return wrap(a._e() OP frame::lit(b)); }        \
  Expr operator OP(const Value& a, const Expr& b) { return wrap(b._e() MIRRORED frame::lit(a)); }

// The second operator is the one that holds with the sides swapped, not the negated one: 3 < x
// becomes x > 3, and 3 <= x becomes x >= 3.
ORU_EXPR_CMP(==, ==)
ORU_EXPR_CMP(!=, !=)
ORU_EXPR_CMP(<, >)
ORU_EXPR_CMP(<=, >=)
ORU_EXPR_CMP(>, <)
ORU_EXPR_CMP(>=, <=)
#undef ORU_EXPR_CMP

// ---- logic ----

Expr operator&(const Expr& a, const Expr& b) { return wrap(a._e() & b._e()); }
Expr operator&(const Expr& a, const frame::Expr& b) { return wrap(a._e() & b); }
Expr operator|(const Expr& a, const Expr& b) { return wrap(a._e() | b._e()); }
Expr operator|(const Expr& a, const frame::Expr& b) { return wrap(a._e() | b); }

// ---- methods ----

Expr Expr::alias(std::string name) const { return wrap(e_->alias(std::move(name))); }
// Boxed has already turned a plain value into a literal, so one signature serves both values and
// expressions.
Expr Expr::fill_null(const detail::Boxed& x) const { return wrap(e_->fill_null(x.native())); }
Expr Expr::log() const { return wrap(e_->log()); }
Expr Expr::exp() const { return wrap(e_->exp()); }
Expr Expr::round(int n) const { return wrap(e_->round(n)); }
Expr Expr::cast(const frame::DataType& dtype) const { return wrap(e_->cast(dtype)); }
Expr Expr::clip(std::optional<Value> min, std::optional<Value> max) const {
  return wrap(e_->clip(std::move(min), std::move(max)));
}
Expr Expr::is_in(std::vector<Value> values) const { return wrap(e_->is_in(std::move(values))); }
Expr Expr::is_null() const { return wrap(e_->is_null()); }
// Built as the negation of is_null, so the two cannot disagree on a row.
Expr Expr::is_not_null() const { return wrap(e_->is_null().not_()); }
// Both ends count unless the caller says otherwise: between 1 and 3 keeps 1 and 3 themselves.
Expr Expr::between(const detail::Boxed& low, const detail::Boxed& high) const {
  return between(low, high, frame::ClosedInterval::Both);
}
Expr Expr::between(const detail::Boxed& low, const detail::Boxed& high, frame::ClosedInterval closed) const {
  return wrap(e_->between(low.native(), high.native(), closed));
}
Expr Expr::contains(std::string pat) const { return wrap(e_->contains(std::move(pat), false)); }
Expr Expr::startswith(std::string pref) const { return wrap(e_->starts_with(std::move(pref))); }
Expr Expr::endswith(std::string suff) const { return wrap(e_->ends_with(std::move(suff))); }

// ---- boxing and conditionals ----

namespace detail {

Boxed::Boxed(const frame::Expr& e) : e_(share(e)) {}
// Literals are made on construction, so native() yields an expression whichever constructor ran.
Boxed::Boxed(const Value& v) : e_(share(frame::lit(v))) {}

// First stage of a conditional: it only stores the condition. then() adds the value for matching
// rows, and otherwise() closes the chain and gives back an Expr.
When::When(const frame::Expr& cond) : cond_(share(cond)) {}

// Starts a fresh native conditional from the stored condition on each call, so one When can serve
// several different branches.
Then When::then(const Boxed& x) const { return Then(frame::when(*cond_).then(x.native())); }

Then::Then(const frame::Then& w) : w_(std::make_shared<const frame::Then>(w)) {}

Expr Then::otherwise(const Boxed& x) const { return wrap(w_->otherwise(x.native())); }

}  // namespace detail

detail::When when(const Expr& condition) { return detail::When(detail::ExprAccess::_e(condition)); }

// ---- conversion ----

frame::Expr to_frame_expr(const frame::Expr& x) { return x; }
frame::Expr to_frame_expr(const Expr& x) { return detail::ExprAccess::_e(x); }
// This overload exists to refuse: a plain value is not quietly made a literal. An integer gives
// "Unsupported expression type: 'int'", and the caller has to use lit for a constant.
frame::Expr to_frame_expr(const Value& x) {
  std::string msg = "Unsupported expression type: '";
  msg += x.type_name();
  msg += '\'';
  throw TypeError(msg);
}

frame::Expr _compile_to_frame(const frame::Expr& e) { return e; }
frame::Expr _compile_to_frame(const Expr& e) { return detail::ExprAccess::_e(e); }
// Refuses plain values like to_frame_expr, but words the type as <class 'int'>; the two messages
// differ, so they cannot share one helper as they stand.
frame::Expr _compile_to_frame(const Value& e) {
  std::string msg = "Unsupported expression type: <class '";
  msg += e.type_name();
  msg += "'>";
  throw TypeError(msg);
}

}  // namespace oru
