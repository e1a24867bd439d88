// Result types of expressions, shared by evaluation and by output_dtype.
#include <string>

#include "frame/expr_internal.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/errors.hpp"

namespace oru::frame::detail {

namespace {

// Decides the result type of an expression from its operand types alone, and throws a TypeError
// naming the types an operation does not accept. infer_node walks the expression tree from the
// column types of a schema, infers the inputs it needs and passes their types to the rule
// functions. Those rules see neither the tree nor any data, so a kernel can call them with the
// types of actual columns, as text_kernel does with text_dtype. A changed rule must stay in step
// with the kernel that builds the column.
std::string tname(const DataType& t) { return t.to_string(); }

// Tested separately in the rules below because Null has no type of its own: it adopts the other
// operand's type in arithmetic and passes the comparison and logical checks.
bool is_null_type(const DataType& t) noexcept { return t.id() == TypeId::Null; }

// Used only to word an error message. Pow has no case of its own and takes the default.
const char* arithmetic_verb(BinaryOp op) {
  switch (op) {
    case BinaryOp::Add: return "add";
    case BinaryOp::Sub: return "subtract";
    case BinaryOp::Mul: return "multiply";
    case BinaryOp::Div: return "divide";
    default: return "raise to a power";
  }
}

}  // namespace

bool is_numeric_or_bool(const DataType& t) noexcept {
  return t.is_integer() || t.is_real() || t.id() == TypeId::Boolean;
}

const char* binary_op_symbol(BinaryOp op) noexcept {
  switch (op) {
    case BinaryOp::Add: return "+";
    case BinaryOp::Sub: return "-";
    case BinaryOp::Mul: return "*";
    case BinaryOp::Div: return "/";
    case BinaryOp::Pow: return "**";
    case BinaryOp::Eq: return "==";
    case BinaryOp::Ne: return "!=";
    case BinaryOp::Lt: return "<";
    case BinaryOp::Le: return "<=";
    case BinaryOp::Gt: return ">";
    case BinaryOp::Ge: return ">=";
    case BinaryOp::And: return "&";
    case BinaryOp::Or: return "|";
  }
  // Reached only for a value outside the listed operators.
  return "?";
}

DataType common_dtype(const DataType& a, const DataType& b, const char* what) {
  auto s = supertype(a, b);
  if (!s) throw oru::TypeError(std::string(what) + ": no common type for " + tname(a) + " and " + tname(b));
  return *s;
}

DataType arithmetic_dtype(BinaryOp op, const DataType& a0, const DataType& b0) {
  // A Null operand takes the other side's type, so Null with Int32 is treated as Int32 with Int32.
  // After these two lines a is Null only when both were. a0 and b0 are kept so that the error
  // names the types as given.
  const DataType& a = is_null_type(a0) ? b0 : a0;
  const DataType& b = is_null_type(b0) ? a0 : b0;
  if (is_null_type(a)) {
    // null with null: the result is null of the type the operation gives numbers
    return (op == BinaryOp::Div || op == BinaryOp::Pow) ? DataType::Float64() : DataType::Null();
  }
  if (!is_numeric_or_bool(a) || !is_numeric_or_bool(b))
    throw oru::TypeError(std::string("cannot ") + arithmetic_verb(op) + " " + tname(a0) + " and " + tname(b0) +
                         " (operator " + binary_op_symbol(op) + ")");
  // Dereferenced without a test, so supertype must have an answer for every pair of numeric or
  // Boolean types.
  DataType s = *supertype(a, b);
  if (op == BinaryOp::Div || op == BinaryOp::Pow) {
    // Division and powers give a real type even for integers: Int32 by Int32 gives Float64.
    // Float32 survives only when it is the common type of both operands.
    return s.id() == TypeId::Float32 ? s : DataType::Float64();
  }
  // Two Boolean operands are computed as numbers, because a result such as true + true = 2 does
  // not fit a flag.
  if (s.id() == TypeId::Boolean) return DataType::Int64();
  return s;
}

void check_comparable(BinaryOp op, const DataType& a, const DataType& b) {
  // A Null operand can be compared with any type, Object included, so this test comes before the
  // others.
  if (is_null_type(a) || is_null_type(b)) return;
  if (is_numeric_or_bool(a) && is_numeric_or_bool(b)) return;
  if (a.is_text_like() && b.is_text_like()) return;
  // Temporal operands must have equal types; two different temporal types are rejected, not
  // converted.
  if (a.is_temporal() && a == b) return;
  // Objects can be tested for equality but have no order, so the four ordering operators fall
  // through to the error.
  if (a.id() == TypeId::Object && b.id() == TypeId::Object && (op == BinaryOp::Eq || op == BinaryOp::Ne)) return;
  throw oru::TypeError("cannot compare " + tname(a) + " with " + tname(b) + " (operator " + binary_op_symbol(op) +
                       ")");
}

void check_logical(BinaryOp op, const DataType& a, const DataType& b) {
  const auto ok = [](const DataType& t) { return t.id() == TypeId::Boolean || is_null_type(t); };
  if (!ok(a) || !ok(b))
    throw oru::TypeError(std::string("logical ") + (op == BinaryOp::And ? "and" : "or") +
                         " needs Boolean operands, got " + tname(a) + " and " + tname(b));
}

DataType unary_dtype(UnaryOp op, const DataType& a) {
  switch (op) {
    case UnaryOp::Not:
      // Numbers are not taken as flags here, although arithmetic does take flags as numbers.
      if (a.id() != TypeId::Boolean && !is_null_type(a))
        throw oru::TypeError("logical not needs a Boolean operand, got " + tname(a));
      return DataType::Boolean();
    case UnaryOp::IsNull:
    case UnaryOp::IsNotNull: return DataType::Boolean();
    case UnaryOp::IsNan:
    case UnaryOp::IsNotNan:
    case UnaryOp::IsFinite:
    case UnaryOp::IsInfinite:
      if (!is_numeric_or_bool(a) && !is_null_type(a))
        throw oru::TypeError("NaN and finiteness tests need a numeric operand, got " + tname(a));
      return DataType::Boolean();
    case UnaryOp::Neg:
      if (is_null_type(a)) return a;
      if (!is_numeric_or_bool(a)) throw oru::TypeError("cannot negate " + tname(a));
      if (a.is_real() || a.is_signed_integer()) return a;
      // Left here are unsigned integers and Boolean, which cannot hold negative values. The common
      // type with Int8 brings in a sign.
      return *supertype(a, DataType::Int8());
    case UnaryOp::Abs:
      if (is_null_type(a)) return a;
      if (!is_numeric_or_bool(a)) throw oru::TypeError("abs needs a numeric operand, got " + tname(a));
      return a;
    case UnaryOp::Log:
    case UnaryOp::Exp:
    case UnaryOp::Sqrt:
      if (is_null_type(a)) return DataType::Float64();
      if (!is_numeric_or_bool(a))
        throw oru::TypeError(std::string(op == UnaryOp::Log ? "log" : op == UnaryOp::Exp ? "exp" : "sqrt") +
                             " needs a numeric operand, got " + tname(a));
      return a.id() == TypeId::Float32 ? a : DataType::Float64();
  }
  return a;
}

DataType aggregate_dtype(AggKind kind, const DataType& in) {
  switch (kind) {
    case AggKind::Sum:
      // The type of a sum does not follow the width of its input: Float32 gives Float64, while
      // integers and Boolean give Int64. A Null column sums to Float64.
      if (in.is_real() || is_null_type(in)) return DataType::Float64();
      if (in.is_integer() || in.id() == TypeId::Boolean) return DataType::Int64();
      throw oru::TypeError("sum needs a numeric column, got " + tname(in));
    case AggKind::Mean:
    case AggKind::Var:
    case AggKind::Std:
    case AggKind::Quantile:
      if (!is_numeric_or_bool(in) && !is_null_type(in))
        throw oru::TypeError("mean, var, std and quantile need a numeric column, got " + tname(in));
      return DataType::Float64();
    case AggKind::Min:
    case AggKind::Max:
      if (!is_numeric_or_bool(in) && !in.is_text_like() && !in.is_temporal() && !is_null_type(in))
        throw oru::TypeError("min and max need an ordered column, got " + tname(in));
      // The result is one of the column's own entries, so the type stays. First and last keep it
      // too, but need no order and so accept any type.
      return in;
    case AggKind::First:
    case AggKind::Last: return in;
    case AggKind::Count:
    case AggKind::NullCount:
    case AggKind::NUnique:
    case AggKind::Len: return DataType::UInt32();
  }
  return in;
}

DataType text_dtype(TextOp op, const DataType& in) {
  if (!in.is_text_like() && !is_null_type(in))
    throw oru::TypeError("text function needs a String, Categorical or Enum operand, got " + tname(in));
  switch (op) {
    case TextOp::Contains:
    case TextOp::StartsWith:
    case TextOp::EndsWith: return DataType::Boolean();
    case TextOp::LenChars: return DataType::UInt32();
    // Covers case, strip, replace, extract and slice. A Categorical or Enum operand also ends up
    // as String, which is what transform builds.
    default: return DataType::String();
  }
}

DataType value_dtype(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return DataType::Null();
    case Value::Kind::Bool: return DataType::Boolean();
    // An integer literal is Int64 whatever its size, so clipping an Int32 column by an integer
    // bound gives the common type of Int32 and Int64.
    case Value::Kind::Int: return DataType::Int64();
    case Value::Kind::Real: return DataType::Float64();
    case Value::Kind::Text: return DataType::String();
    default: throw oru::TypeError("a literal must be null, a flag, a number or a text, got " + v.repr());
  }
}

void check_match_values(const DataType& t, const std::vector<Value>& values, const char* what) {
  if (t.id() == TypeId::Null || t.id() == TypeId::Object) return;
  for (const Value& v : values) {
    // Nulls are skipped before the type is looked at, so a list holding nothing but nulls passes
    // for every column type, even one that the last branch rejects.
    if (v.is_null()) continue;
    bool ok = false;
    if (is_numeric_or_bool(t))
      ok = v.is_number();
    else if (t.is_text_like())
      ok = v.is_text();
    else if (t.is_temporal())
      ok = v.is_text() || v.is_int();
    else
      throw oru::TypeError(std::string(what) + ": values of type " + tname(t) + " cannot be matched");
    if (!ok)
      throw oru::TypeError(std::string(what) + ": cannot compare " + tname(t) + " with the " +
                           std::string(v.type_name()) + " " + v.repr());
  }
}

DataType infer_node(const Expr& e, const FrameSchema& schema) {
  const ExprNode& n = e.node();
  // Each call walks the whole subtree of input i again, so cases that need a type more than once
  // keep it in a local. A missing input makes at() throw.
  const auto in = [&](std::size_t i) { return infer_node(n.inputs.at(i), schema); };
  switch (n.kind) {
    case ExprKind::Column:
      for (const auto& [name, dtype] : schema)
        if (name == n.name) return dtype;
      throw ColumnNotFound(n.name);
    case ExprKind::Literal: return n.literal_column.dtype();
    case ExprKind::Alias: return in(0);
    case ExprKind::Binary: {
      const DataType a = in(0);
      const DataType b = in(1);
      switch (n.bop) {
        case BinaryOp::Add:
        case BinaryOp::Sub:
        case BinaryOp::Mul:
        case BinaryOp::Div:
        case BinaryOp::Pow: return arithmetic_dtype(n.bop, a, b);
        case BinaryOp::And:
        case BinaryOp::Or: check_logical(n.bop, a, b); return DataType::Boolean();
        // What remains are the six comparisons, which give Boolean for any pair of types that
        // passes the check.
        default: check_comparable(n.bop, a, b); return DataType::Boolean();
      }
    }
    case ExprKind::Unary: return unary_dtype(n.uop, in(0));
    case ExprKind::Round: {
      const DataType a = in(0);
      if (!is_numeric_or_bool(a) && !is_null_type(a)) throw oru::TypeError("round needs a numeric operand, got " + tname(a));
      return a;
    }
    case ExprKind::Clip: {
      DataType a = in(0);
      if (!is_numeric_or_bool(a) && !is_null_type(a)) throw oru::TypeError("clip needs a numeric operand, got " + tname(a));
      // Each bound that is not null may widen the result; a null bound leaves the type alone.
      for (const Value& b : n.values)
        if (!b.is_null()) a = common_dtype(a, value_dtype(b), "clip");
      return a;
    }
    case ExprKind::FillNull: return common_dtype(in(0), in(1), "fill_null");
    case ExprKind::FillNan: {
      const DataType a = in(0);
      // Only real types can hold NaN, so any other column keeps its type and the fill value has no
      // say in it.
      if (!a.is_real()) return a;
      return common_dtype(a, in(1), "fill_nan");
    }
    case ExprKind::IsIn: check_match_values(in(0), n.values, "is_in"); return DataType::Boolean();
    case ExprKind::Between: {
      const DataType a = in(0);
      // Ge and Le stand in for both bounds whatever n.closed holds, since the check only tells
      // equality operators from ordering ones.
      check_comparable(BinaryOp::Ge, a, in(1));
      check_comparable(BinaryOp::Le, a, in(2));
      return DataType::Boolean();
    }
    case ExprKind::When: {
      // Inputs are condition and value pairs followed by the fallback value. With 5 inputs there
      // are 2 pairs: conditions at 0 and 2, values at 1 and 3, fallback at 4. The result is the
      // common type of the fallback and all the values.
      const std::size_t pairs = (n.inputs.size() - 1) / 2;
      DataType out = in(n.inputs.size() - 1);
      for (std::size_t i = 0; i < pairs; ++i) {
        const DataType c = in(2 * i);
        if (c.id() != TypeId::Boolean && !is_null_type(c))
          throw oru::TypeError("when: a condition must be Boolean, got " + tname(c));
        out = common_dtype(out, in(2 * i + 1), "when/then");
      }
      return out;
    }
    // The operand's type is dropped, but inferring it still reports an unknown column or a type
    // error deeper in the tree.
    case ExprKind::Cast: (void)in(0); return n.dtype;
    case ExprKind::Text: return text_dtype(n.top, in(0));
    case ExprKind::ConcatStr:
      // Any input type is accepted, as concat_text casts its inputs to String; the walk is there
      // only for the errors it may raise.
      for (std::size_t i = 0; i < n.inputs.size(); ++i) (void)in(i);
      return DataType::String();
    case ExprKind::Replace: {
      DataType out = in(0);
      std::vector<Value> olds;
      // values alternates old and new: even positions hold what to look for, odd ones what to put
      // in its place.
      for (std::size_t i = 0; i < n.values.size(); i += 2) olds.push_back(n.values[i]);
      // The old values are checked against the column's own type, so this must run before the loop
      // below widens out with the types of the new values.
      check_match_values(out, olds, "replace");
      for (std::size_t i = 1; i < n.values.size(); i += 2) out = common_dtype(out, value_dtype(n.values[i]), "replace");
      return out;
    }
    case ExprKind::MapElements: (void)in(0); return n.dtype;
    case ExprKind::Aggregate: return aggregate_dtype(n.agg, in(0));
    case ExprKind::Window: {
      // Keys are column names and not expressions, so they are looked up in the schema directly.
      // They affect only the errors; the result type is that of the input.
      for (const auto& k : n.keys) {
        bool found = false;
        for (const auto& entry : schema) found = found || entry.first == k;
        if (!found) throw ColumnNotFound(k);
      }
      return in(0);
    }
  }
  return DataType::Null();
}

}  // namespace oru::frame::detail
