// Building and inspecting column expressions.
#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>

#include "frame/expr_internal.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/cast.hpp"

namespace oru::frame {

using detail::ExprNode;

namespace {

using NodePtr = std::shared_ptr<ExprNode>;

// Returns a node that can still be changed. Builders fill in the fields of their kind and then
// hand it to wrap; after that it is reached through a pointer to const, so expressions can share
// subtrees freely.
NodePtr make(ExprKind kind, std::vector<Expr> inputs = {}) {
  auto n = std::make_shared<ExprNode>();
  n->kind = kind;
  n->inputs = std::move(inputs);
  return n;
}

Expr wrap(NodePtr n) { return Expr(std::shared_ptr<const ExprNode>(std::move(n))); }

// The operands become inputs 0 and 1 in the order written, which matters for subtraction,
// division, powers and the ordering comparisons.
Expr binary(BinaryOp op, const Expr& a, const Expr& b) {
  auto n = make(ExprKind::Binary, {a, b});
  n->bop = op;
  return wrap(std::move(n));
}

Expr unary_expr(UnaryOp op, const Expr& a) {
  auto n = make(ExprKind::Unary, {a});
  n->uop = op;
  return wrap(std::move(n));
}

Expr text_expr(TextOp op, const Expr& a, std::vector<std::string> texts = {}) {
  auto n = make(ExprKind::Text, {a});
  n->top = op;
  n->texts = std::move(texts);
  return wrap(std::move(n));
}

Expr agg_expr(AggKind kind, const Expr& a, AggOptions options = {}) {
  auto n = make(ExprKind::Aggregate, {a});
  n->agg = kind;
  n->agg_options = options;
  return wrap(std::move(n));
}

// One null literal shared by all default-constructed expressions, built on first use. Expr's
// default constructor points at it through an empty owner, so no reference is counted; the static
// pointer is what keeps the node alive for them.
const ExprNode& null_node() {
  static const std::shared_ptr<const ExprNode> node = [] {
    auto n = make(ExprKind::Literal);
    n->literal_column = Column::nulls(1);
    return std::shared_ptr<const ExprNode>(std::move(n));
  }();
  return *node;
}

// A literal of a plain value is built without the cast machinery, so that
// literals cost nothing until evaluated.
Column literal_column(const Value& v) {
  // Each accepted kind becomes a column of exactly one entry. Other kinds, such as lists, throw,
  // and Expr::replace relies on that to check its new values.
  switch (v.kind()) {
    case Value::Kind::Null: return Column::nulls(1);
    case Value::Kind::Bool: return Column::from_bool({static_cast<std::uint8_t>(v.as_bool() ? 1 : 0)});
    case Value::Kind::Int: return Column::from_int64({v.as_int()});
    case Value::Kind::Real: return Column::from_double({v.as_real()});
    case Value::Kind::Text: return Column::from_strings({v.as_text()});
    default:
      throw oru::TypeError("a literal must be null, a flag, a number or a text, got " + std::string(v.type_name()) +
                           " " + v.repr());
  }
}

// Walks the tree depth first and from left to right, so names come out in order of first use;
// `seen` drops repeats while `out` keeps the order.
void collect_roots(const Expr& e, std::vector<std::string>& out, std::unordered_set<std::string>& seen) {
  const ExprNode& n = e.node();
  if (n.kind == ExprKind::Column) {
    if (seen.insert(n.name).second) out.push_back(n.name);
    return;
  }
  for (const Expr& in : n.inputs) collect_roots(in, out, seen);
  // Window keys are plain names, not inputs, so the loop above misses them. They are added after
  // the names used inside: x summed over g gives x, then g.
  if (n.kind == ExprKind::Window) {
    for (const auto& k : n.keys)
      if (seen.insert(k).second) out.push_back(k);
  }
}


const char* unary_name(UnaryOp op) {
  switch (op) {
    case UnaryOp::Neg: return "neg";
    case UnaryOp::Not: return "not";
    case UnaryOp::Abs: return "abs";
    case UnaryOp::Log: return "log";
    case UnaryOp::Exp: return "exp";
    case UnaryOp::Sqrt: return "sqrt";
    case UnaryOp::IsNull: return "is_null";
    case UnaryOp::IsNotNull: return "is_not_null";
    case UnaryOp::IsNan: return "is_nan";
    case UnaryOp::IsNotNan: return "is_not_nan";
    case UnaryOp::IsFinite: return "is_finite";
    case UnaryOp::IsInfinite: return "is_infinite";
  }
  return "?";
}

const char* text_name(TextOp op) {
  switch (op) {
    case TextOp::Contains: return "contains";
    case TextOp::StartsWith: return "starts_with";
    case TextOp::EndsWith: return "ends_with";
    case TextOp::ToLowercase: return "to_lowercase";
    case TextOp::ToUppercase: return "to_uppercase";
    case TextOp::Strip: return "strip";
    case TextOp::LenChars: return "len_chars";
    case TextOp::ReplaceAll: return "replace_all";
    case TextOp::Extract: return "extract";
    case TextOp::Slice: return "str_slice";
  }
  return "?";
}

std::string values_repr(const std::vector<Value>& vs) { return Value::list(vs).repr(); }

// Prints the tree recursively as method calls. Binary operators get parentheses, so the text shows
// the grouping of the tree without precedence rules: a + b * c prints with b * c bracketed inside
// the sum.
std::string repr(const Expr& e) {
  const ExprNode& n = e.node();
  // Uses at(), so a node with too few inputs throws instead of reading past the end.
  const auto arg = [&](std::size_t i) { return repr(n.inputs.at(i)); };
  switch (n.kind) {
    case ExprKind::Column: return "col(" + repr_text(n.name) + ")";
    case ExprKind::Literal:
      // The type is printed only when the literal was built with one; a plain literal prints as
      // its bare value.
      return n.literal_dtype ? "lit(" + n.literal.repr() + ", " + n.literal_dtype->to_string() + ")" : n.literal.repr();
    case ExprKind::Alias: return arg(0) + ".alias(" + repr_text(n.name) + ")";
    case ExprKind::Binary: {
      if (n.bop == BinaryOp::Pow) return "pow(" + arg(0) + ", " + arg(1) + ")";
      return "(" + arg(0) + " " + detail::binary_op_symbol(n.bop) + " " + arg(1) + ")";
    }
    case ExprKind::Unary:
      if (n.uop == UnaryOp::Neg) return "-" + arg(0);
      if (n.uop == UnaryOp::Not) return "~" + arg(0);
      return arg(0) + "." + unary_name(n.uop) + "()";
    case ExprKind::Round: return arg(0) + ".round(" + std::to_string(n.integer) + ")";
    case ExprKind::Clip: return arg(0) + ".clip(" + n.values.at(0).repr() + ", " + n.values.at(1).repr() + ")";
    case ExprKind::FillNull: return arg(0) + ".fill_null(" + arg(1) + ")";
    case ExprKind::FillNan: return arg(0) + ".fill_nan(" + arg(1) + ")";
    case ExprKind::IsIn: return arg(0) + ".is_in(" + values_repr(n.values) + ")";
    case ExprKind::Between: {
      // Indexed by the numeric value of ClosedInterval, so this list must follow the order of its
      // enumerators.
      static const char* names[] = {"both", "left", "right", "none"};
      return arg(0) + ".between(" + arg(1) + ", " + arg(2) + ", " + repr_text(names[static_cast<int>(n.closed)]) +
             ")";
    }
    case ExprKind::When: {
      std::string s;
      // The inputs are condition and value pairs followed by one closing value, so their number is
      // odd: 5 inputs make 2 pairs, with the closing value at index 4.
      const std::size_t pairs = (n.inputs.size() - 1) / 2;
      for (std::size_t i = 0; i < pairs; ++i)
        s += (i ? ".when(" : "when(") + arg(2 * i) + ").then(" + arg(2 * i + 1) + ")";
      return s + ".otherwise(" + arg(n.inputs.size() - 1) + ")";
    }
    case ExprKind::Cast:
      return arg(0) + ".cast(" + n.dtype.to_string() + (n.strict ? "" : ", strict=False") + ")";
    case ExprKind::Text: {
      std::string s = arg(0) + "." + text_name(n.top) + "(";
      for (std::size_t i = 0; i < n.texts.size(); ++i) s += (i ? ", " : "") + repr_text(n.texts[i]);
      // Extract keeps its pattern in texts, so the group number needs a leading comma. Slice has
      // no texts, so its offset comes first without one.
      if (n.top == TextOp::Extract) s += ", " + std::to_string(n.integer);
      if (n.top == TextOp::Slice)
        s += std::to_string(n.integer) + ", " + (n.slice_length ? std::to_string(*n.slice_length) : "None");
      if ((n.top == TextOp::Contains || n.top == TextOp::ReplaceAll) && n.flag) s += ", literal=True";
      return s + ")";
    }
    case ExprKind::ConcatStr: {
      std::string s = "concat_str([";
      for (std::size_t i = 0; i < n.inputs.size(); ++i) s += (i ? ", " : "") + arg(i);
      return s + "], " + repr_text(n.texts.at(0)) + ")";
    }
    case ExprKind::Replace: {
      std::string s = arg(0) + ".replace({";
      // Old and new values alternate in one flat list, hence the step of 2; stopping at i + 1
      // keeps the pair access in range.
      for (std::size_t i = 0; i + 1 < n.values.size(); i += 2)
        s += (i ? ", " : "") + n.values[i].repr() + ": " + n.values[i + 1].repr();
      return s + "})";
    }
    case ExprKind::MapElements: return arg(0) + ".map_elements(<function>, " + n.dtype.to_string() + ")";
    case ExprKind::Aggregate: {
      std::string s = arg(0) + "." + agg_kind_name(n.agg) + "(";
      // Prints just the option that belongs to the aggregate: ddof for variance and standard
      // deviation, q for a quantile. The quantile method is not shown, so two different quantile
      // expressions can print alike.
      if (n.agg == AggKind::Var || n.agg == AggKind::Std) s += "ddof=" + std::to_string(n.agg_options.ddof);
      if (n.agg == AggKind::Quantile) s += format_real(n.agg_options.quantile);
      return s + ")";
    }
    case ExprKind::Window: {
      std::string s = arg(0) + ".over([";
      for (std::size_t i = 0; i < n.keys.size(); ++i) s += (i ? ", " : "") + repr_text(n.keys[i]);
      return s + "])";
    }
  }
  return "?";
}

// Searches the whole tree, inputs of windows included, so a sum turned into a window expression
// still counts as containing an aggregate.
bool contains_aggregate(const Expr& e) {
  const ExprNode& n = e.node();
  if (n.kind == ExprKind::Aggregate) return true;
  return std::any_of(n.inputs.begin(), n.inputs.end(), contains_aggregate);
}

}  // namespace

// ---- Expr ----

Expr::Expr() : node_(std::shared_ptr<const ExprNode>(std::shared_ptr<const ExprNode>{}, &null_node())) {}

// Follows the first input down to a name. Adding col("b") to col("a") is called "a", while a
// literal plus col("a") is called "literal", because the left operand decides.
std::string Expr::output_name() const {
  const ExprNode& n = *node_;
  switch (n.kind) {
    case ExprKind::Column:
    case ExprKind::Alias: return n.name;
    case ExprKind::Literal: return "literal";
    // Input 0 is the first condition; the name comes from the first `then` value at index 1.
    case ExprKind::When: return n.inputs.at(1).output_name();
    default: return n.inputs.empty() ? std::string("literal") : n.inputs.front().output_name();
  }
}

// Each name appears once, in order of first use, however often the expression refers to it.
std::vector<std::string> Expr::root_names() const {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  collect_roots(*this, out, seen);
  return out;
}

Column Expr::evaluate(const DataFrame& df) const { return detail::evaluate_node(*this, df); }

DataType Expr::output_dtype(const FrameSchema& schema) const { return detail::infer_node(*this, schema); }

// Recognises an expression that is one aggregate, possibly renamed: aliases are peeled off first.
// A sum with 1 added gives nothing, although has_aggregate is true for it. The alias is not part
// of the result, so take the name from output_name.
std::optional<AggregateSpec> Expr::aggregate_spec() const {
  const ExprNode* n = node_.get();
  while (n->kind == ExprKind::Alias) n = &n->inputs.front().node();
  if (n->kind != ExprKind::Aggregate) return std::nullopt;
  return AggregateSpec{n->agg, n->agg_options, n->inputs.front()};
}

bool Expr::has_aggregate() const { return contains_aggregate(*this); }

std::string Expr::to_string() const { return repr(*this); }

// These accessors read the node's fields without checking its kind, so a field means something
// only for the kinds whose builder sets it. The returned references point into the node and must
// not outlive the expressions that hold it.
ExprKind Expr::kind() const noexcept { return node_->kind; }
const std::vector<Expr>& Expr::inputs() const noexcept { return node_->inputs; }
const std::string& Expr::name() const noexcept { return node_->name; }
const Value& Expr::literal() const noexcept { return node_->literal; }
const std::optional<DataType>& Expr::literal_dtype() const noexcept { return node_->literal_dtype; }
BinaryOp Expr::binary_op() const noexcept { return node_->bop; }
UnaryOp Expr::unary_op() const noexcept { return node_->uop; }
TextOp Expr::text_op() const noexcept { return node_->top; }
// The layout depends on the kind: two bounds for Clip, the list items for IsIn, alternating old
// and new values for Replace.
const std::vector<Value>& Expr::values() const noexcept { return node_->values; }
// Holds the pattern, prefix or suffix of a text operation, pattern then replacement for
// ReplaceAll, or the separator of ConcatStr.
const std::vector<std::string>& Expr::text_args() const noexcept { return node_->texts; }
// One field with several uses: the decimals of Round, the group of Extract and the offset of
// Slice.
std::int64_t Expr::integer_arg() const noexcept { return node_->integer; }
bool Expr::flag_arg() const noexcept { return node_->flag; }
const std::optional<std::int64_t>& Expr::slice_length() const noexcept { return node_->slice_length; }
ClosedInterval Expr::closed() const noexcept { return node_->closed; }
// Also holds the declared result type of MapElements.
const DataType& Expr::cast_dtype() const noexcept { return node_->dtype; }
bool Expr::strict() const noexcept { return node_->strict; }
AggKind Expr::agg_kind() const noexcept { return node_->agg; }
const AggOptions& Expr::agg_options() const noexcept { return node_->agg_options; }
const std::vector<std::string>& Expr::window_keys() const noexcept { return node_->keys; }

// Puts a new node on top of this expression and leaves the original as it was, as all the building
// methods here do.
Expr Expr::alias(std::string name) const {
  auto n = make(ExprKind::Alias, {*this});
  n->name = std::move(name);
  return wrap(std::move(n));
}

Expr Expr::pow(const Expr& exponent) const { return binary(BinaryOp::Pow, *this, exponent); }
// The overloads that take a Value go through lit, so a value that cannot be a literal throws while
// the expression is built, not during evaluation.
Expr Expr::pow(const Value& exponent) const { return binary(BinaryOp::Pow, *this, lit(exponent)); }
Expr Expr::abs() const { return unary_expr(UnaryOp::Abs, *this); }
Expr Expr::log() const { return unary_expr(UnaryOp::Log, *this); }
Expr Expr::exp() const { return unary_expr(UnaryOp::Exp, *this); }
Expr Expr::sqrt() const { return unary_expr(UnaryOp::Sqrt, *this); }

Expr Expr::round(int decimals) const {
  // Only decimals after the point are supported; rounding to tens or hundreds through a negative
  // count is refused here.
  if (decimals < 0) throw oru::ValueError("round: decimals must be 0 or more, got " + std::to_string(decimals));
  auto n = make(ExprKind::Round, {*this});
  n->integer = decimals;
  return wrap(std::move(n));
}

Expr Expr::clip(std::optional<Value> lo, std::optional<Value> hi) const {
  // A missing bound and a null bound both pass; anything else that is not a number throws.
  const auto check = [](const std::optional<Value>& v) {
    if (v && !v->is_null() && !v->is_number())
      throw oru::TypeError("clip: a bound must be a number, got " + std::string(v->type_name()) + " " + v->repr());
  };
  check(lo);
  check(hi);
  auto n = make(ExprKind::Clip, {*this});
  // Always stores two values, with a default Value for a missing bound, because printing reads
  // both positions.
  n->values = {lo.value_or(Value()), hi.value_or(Value())};
  return wrap(std::move(n));
}

Expr Expr::and_(const Expr& other) const { return binary(BinaryOp::And, *this, other); }
Expr Expr::or_(const Expr& other) const { return binary(BinaryOp::Or, *this, other); }
Expr Expr::not_() const { return unary_expr(UnaryOp::Not, *this); }

Expr Expr::is_null() const { return unary_expr(UnaryOp::IsNull, *this); }
Expr Expr::is_not_null() const { return unary_expr(UnaryOp::IsNotNull, *this); }
Expr Expr::is_nan() const { return unary_expr(UnaryOp::IsNan, *this); }
Expr Expr::is_not_nan() const { return unary_expr(UnaryOp::IsNotNan, *this); }
Expr Expr::is_finite() const { return unary_expr(UnaryOp::IsFinite, *this); }
Expr Expr::is_infinite() const { return unary_expr(UnaryOp::IsInfinite, *this); }

// Input 0 is the data and input 1 the replacement. The replacement is an expression of its own, so
// it can be another column, and its names show up in root_names.
Expr Expr::fill_null(const Expr& fill) const { return wrap(make(ExprKind::FillNull, {*this, fill})); }
Expr Expr::fill_null(const Value& fill) const { return fill_null(lit(fill)); }
Expr Expr::fill_nan(const Expr& fill) const { return wrap(make(ExprKind::FillNan, {*this, fill})); }
Expr Expr::fill_nan(const Value& fill) const { return fill_nan(lit(fill)); }

// The items are kept as plain values in the node, not as inputs. Each is checked before the node
// is made, so one bad item rejects the whole list; an empty list is accepted.
Expr Expr::is_in(std::vector<Value> values) const {
  for (const Value& v : values)
    if (!v.is_null() && !v.is_number() && !v.is_text())
      throw oru::TypeError("is_in: list items must be null, flags, numbers or texts, got " +
                           std::string(v.type_name()) + " " + v.repr());
  auto n = make(ExprKind::IsIn, {*this});
  n->values = std::move(values);
  return wrap(std::move(n));
}

// The inputs are the tested expression, the lower bound and the upper bound, in that order. The
// overloads below wrap plain values with lit and end up here.
Expr Expr::between(const Expr& lo, const Expr& hi, ClosedInterval closed) const {
  auto n = make(ExprKind::Between, {*this, lo, hi});
  n->closed = closed;
  return wrap(std::move(n));
}
Expr Expr::between(const Value& lo, const Value& hi, ClosedInterval closed) const {
  return between(lit(lo), lit(hi), closed);
}
Expr Expr::between(const Expr& lo, const Value& hi, ClosedInterval closed) const {
  return between(lo, lit(hi), closed);
}
Expr Expr::between(const Value& lo, const Expr& hi, ClosedInterval closed) const {
  return between(lit(lo), hi, closed);
}

// Only records the target type and the mode; nothing is converted until the expression is
// evaluated.
Expr Expr::cast(const DataType& dtype, bool strict) const {
  auto n = make(ExprKind::Cast, {*this});
  n->dtype = dtype;
  n->strict = strict;
  return wrap(std::move(n));
}

Expr Expr::contains(std::string pattern, bool literal) const {
  auto n = make(ExprKind::Text, {*this});
  n->top = TextOp::Contains;
  n->flag = literal;
  // Compiles the pattern once for all rows, and must come before the next line moves the string
  // away. A literal search leaves regex unset, so code that uses it has to look at the flag first.
  if (!literal) n->regex = std::make_shared<const oru::Regex>(pattern);
  n->texts = {std::move(pattern)};
  return wrap(std::move(n));
}
Expr Expr::starts_with(std::string prefix) const { return text_expr(TextOp::StartsWith, *this, {std::move(prefix)}); }
Expr Expr::ends_with(std::string suffix) const { return text_expr(TextOp::EndsWith, *this, {std::move(suffix)}); }
Expr Expr::to_lowercase() const { return text_expr(TextOp::ToLowercase, *this); }
Expr Expr::to_uppercase() const { return text_expr(TextOp::ToUppercase, *this); }
Expr Expr::strip() const { return text_expr(TextOp::Strip, *this); }
Expr Expr::len_chars() const { return text_expr(TextOp::LenChars, *this); }

Expr Expr::replace_all(std::string pattern, std::string replacement, bool literal) const {
  auto n = make(ExprKind::Text, {*this});
  n->top = TextOp::ReplaceAll;
  n->flag = literal;
  // The trial run on an empty text needs both strings intact, so they are moved into texts only
  // after this block.
  if (!literal) {
    n->regex = std::make_shared<const oru::Regex>(pattern);
    (void)n->regex->replace_all("", replacement);  // a bad group reference fails here, not per row
  }
  n->texts = {std::move(pattern), std::move(replacement)};
  return wrap(std::move(n));
}

Expr Expr::extract(std::string pattern, std::size_t group) const {
  auto n = make(ExprKind::Text, {*this});
  n->top = TextOp::Extract;
  n->regex = std::make_shared<const oru::Regex>(pattern);
  // Group numbers run from 0 to the group count inclusive: a pattern with two groups accepts 0, 1
  // and 2, and 3 throws. The pattern is still needed for the message, so it is moved only further
  // down.
  if (group > n->regex->group_count())
    throw oru::ValueError("extract: the pattern " + repr_text(pattern) + " has " +
                          std::to_string(n->regex->group_count()) + " capture group(s), group " +
                          std::to_string(group) + " asked");
  n->integer = static_cast<std::int64_t>(group);
  n->texts = {std::move(pattern)};
  return wrap(std::move(n));
}

Expr Expr::str_slice(std::int64_t offset, std::optional<std::int64_t> length) const {
  // The offset is stored unchecked and may be negative. A missing length is kept apart from a
  // length of 0, and prints as None.
  if (length && *length < 0)
    throw oru::ValueError("str_slice: length must be 0 or more, got " + std::to_string(*length));
  auto n = make(ExprKind::Text, {*this});
  n->top = TextOp::Slice;
  n->integer = offset;
  n->slice_length = length;
  return wrap(std::move(n));
}

Expr Expr::replace(const std::vector<std::pair<Value, Value>>& mapping) const {
  auto n = make(ExprKind::Replace, {*this});
  // Two entries per pair, since the mapping is flattened into old, new, old, new. The order of the
  // pairs is kept, and a repeated old value is not refused here.
  n->values.reserve(mapping.size() * 2);
  for (const auto& [old_value, new_value] : mapping) {
    if (!old_value.is_null() && !old_value.is_number() && !old_value.is_text())
      throw oru::TypeError("replace: old values must be null, flags, numbers or texts, got " +
                           std::string(old_value.type_name()) + " " + old_value.repr());
    (void)literal_column(new_value);  // refuses values that cannot be column entries
    n->values.push_back(old_value);
    n->values.push_back(new_value);
  }
  return wrap(std::move(n));
}

// An empty function is refused here, because calling it later would throw from inside the
// evaluation. The result type must be declared by the caller and is stored beside the function.
Expr Expr::map_elements(std::function<Value(const Value&)> fn, DataType dtype) const {
  if (!fn) throw oru::ValueError("map_elements: no function given");
  auto n = make(ExprKind::MapElements, {*this});
  n->fn = std::move(fn);
  n->dtype = std::move(dtype);
  return wrap(std::move(n));
}

Expr Expr::sum() const { return agg_expr(AggKind::Sum, *this); }
Expr Expr::mean() const { return agg_expr(AggKind::Mean, *this); }
Expr Expr::min() const { return agg_expr(AggKind::Min, *this); }
Expr Expr::max() const { return agg_expr(AggKind::Max, *this); }
Expr Expr::var(int ddof) const {
  // The check is made while building, so a bad ddof is reported at the call that gave it. The
  // other aggregate options keep their defaults.
  if (ddof < 0) throw oru::ValueError("var: ddof must be 0 or more, got " + std::to_string(ddof));
  return agg_expr(AggKind::Var, *this, {.ddof = ddof});
}
Expr Expr::std_dev(int ddof) const {
  if (ddof < 0) throw oru::ValueError("std_dev: ddof must be 0 or more, got " + std::to_string(ddof));
  return agg_expr(AggKind::Std, *this, {.ddof = ddof});
}
Expr Expr::count() const { return agg_expr(AggKind::Count, *this); }
Expr Expr::null_count() const { return agg_expr(AggKind::NullCount, *this); }
Expr Expr::n_unique() const { return agg_expr(AggKind::NUnique, *this); }
Expr Expr::first() const { return agg_expr(AggKind::First, *this); }
Expr Expr::last() const { return agg_expr(AggKind::Last, *this); }
Expr Expr::quantile(double q, QuantileMethod method) const {
  // Written as a negated range test so that NaN is refused too: each comparison with NaN is false,
  // so the negation is true and the call throws.
  if (!(q >= 0.0 && q <= 1.0)) throw oru::ValueError("quantile: q must lie in [0, 1], got " + format_real(q));
  return agg_expr(AggKind::Quantile, *this, {.quantile = q, .method = method});
}
Expr Expr::len() const { return agg_expr(AggKind::Len, *this); }

// The keys are column names, not expressions, so they go into their own field instead of the
// inputs. An empty list throws; repeated names are kept as given.
Expr Expr::over(std::vector<std::string> keys) const {
  if (keys.empty()) throw oru::ValueError("over: at least one key column is needed");
  auto n = make(ExprKind::Window, {*this});
  n->keys = std::move(keys);
  return wrap(std::move(n));
}

// ---- builders ----

Expr col(std::string name) {
  // The name is not looked up here, as no table is known yet; it only has meaning once the
  // expression meets a frame or a schema.
  auto n = make(ExprKind::Column);
  n->name = std::move(name);
  return wrap(std::move(n));
}

Expr lit(const Value& value) {
  auto n = make(ExprKind::Literal);
  // Throws for a kind that cannot be a column entry. The value itself is kept as well, since
  // printing and literal() use it rather than the column.
  n->literal_column = literal_column(value);
  n->literal = value;
  return wrap(std::move(n));
}

Expr lit(const Value& value, const DataType& dtype) {
  auto n = make(ExprKind::Literal);
  Column c = literal_column(value);
  // Casts in strict mode while building, and only when the type differs from the natural one: an
  // integer given as Int64 is used as it is, given as Int8 it is cast.
  n->literal_column = c.dtype() == dtype ? c : cast(c, dtype, true);
  // Keeps the value as the caller gave it, before the cast; the type beside it tells printing to
  // show both.
  n->literal = value;
  n->literal_dtype = dtype;
  return wrap(std::move(n));
}

Expr concat_str(const std::vector<Expr>& inputs, std::string separator) {
  // Without inputs there would be nothing to join and no first input to take the output name from.
  if (inputs.empty()) throw oru::ValueError("concat_str: at least one input is needed");
  auto n = make(ExprKind::ConcatStr, inputs);
  n->texts = {std::move(separator)};
  return wrap(std::move(n));
}

// Free functions, so that the base may be a plain value too; the member versions always take the
// expression as the base.
Expr pow(const Expr& base, const Expr& exponent) { return binary(BinaryOp::Pow, base, exponent); }
Expr pow(const Expr& base, const Value& exponent) { return binary(BinaryOp::Pow, base, lit(exponent)); }
Expr pow(const Value& base, const Expr& exponent) { return binary(BinaryOp::Pow, lit(base), exponent); }

// ---- conditionals ----

When when(const Expr& condition) { return When({}, condition); }

// Works on a copy of the branches, so the same When can be continued in several ways. The
// condition goes in before its value, the order that printing and output_name rely on.
Then When::then(const Expr& value) const {
  std::vector<Expr> b = branches_;
  b.push_back(condition_);
  b.push_back(value);
  return Then(std::move(b));
}
Then When::then(const Value& value) const { return then(lit(value)); }

// Makes an unfinished conditional usable as an expression by closing it with a null. The base
// class is initialised before branches_, so the lambda copies the list while it is still intact
// and the move comes afterwards.
Then::Then(std::vector<Expr> branches) : Expr([&] {
    auto n = make(ExprKind::When, branches);
    n->inputs.push_back(Expr());
    return std::shared_ptr<const ExprNode>(std::move(n));
  }()), branches_(std::move(branches)) {}

// Continues from branches_, which has no closing null, so the placeholder never ends up between
// two pairs.
When Then::when(const Expr& condition) const { return When(branches_, condition); }

// Builds a fresh node from the pairs alone instead of adding to this expression's inputs, which
// already end in a null. Two pairs c1, v1, c2, v2 closed with v3 give five inputs with v3 last.
Expr Then::otherwise(const Expr& value) const {
  auto n = make(ExprKind::When, branches_);
  n->inputs.push_back(value);
  return wrap(std::move(n));
}
Expr Then::otherwise(const Value& value) const { return otherwise(lit(value)); }

// ---- operators ----

Expr operator+(const Expr& a, const Expr& b) { return binary(BinaryOp::Add, a, b); }
// With a plain value on either side, the value becomes a literal on that same side, so the operand
// order is kept: 1 - x stays different from x - 1.
Expr operator+(const Expr& a, const Value& b) { return binary(BinaryOp::Add, a, lit(b)); }
Expr operator+(const Value& a, const Expr& b) { return binary(BinaryOp::Add, lit(a), b); }
Expr operator-(const Expr& a, const Expr& b) { return binary(BinaryOp::Sub, a, b); }
Expr operator-(const Expr& a, const Value& b) { return binary(BinaryOp::Sub, a, lit(b)); }
Expr operator-(const Value& a, const Expr& b) { return binary(BinaryOp::Sub, lit(a), b); }
Expr operator*(const Expr& a, const Expr& b) { return binary(BinaryOp::Mul, a, b); }
Expr operator*(const Expr& a, const Value& b) { return binary(BinaryOp::Mul, a, lit(b)); }
Expr operator*(const Value& a, const Expr& b) { return binary(BinaryOp::Mul, lit(a), b); }
Expr operator/(const Expr& a, const Expr& b) { return binary(BinaryOp::Div, a, b); }
Expr operator/(const Expr& a, const Value& b) { return binary(BinaryOp::Div, a, lit(b)); }
Expr operator/(const Value& a, const Expr& b) { return binary(BinaryOp::Div, lit(a), b); }
Expr operator-(const Expr& a) { return unary_expr(UnaryOp::Neg, a); }

// Builds an expression and does not compare the two trees, so it cannot answer whether two
// expressions are the same. Algorithms that expect a true or false from this operator cannot be
// used on Expr.
Expr operator==(const Expr& a, const Expr& b) { return binary(BinaryOp::Eq, a, b); }
Expr operator==(const Expr& a, const Value& b) { return binary(BinaryOp::Eq, a, lit(b)); }
Expr operator==(const Value& a, const Expr& b) { return binary(BinaryOp::Eq, lit(a), b); }
Expr operator!=(const Expr& a, const Expr& b) { return binary(BinaryOp::Ne, a, b); }
Expr operator!=(const Expr& a, const Value& b) { return binary(BinaryOp::Ne, a, lit(b)); }
Expr operator!=(const Value& a, const Expr& b) { return binary(BinaryOp::Ne, lit(a), b); }
Expr operator<(const Expr& a, const Expr& b) { return binary(BinaryOp::Lt, a, b); }
Expr operator<(const Expr& a, const Value& b) { return binary(BinaryOp::Lt, a, lit(b)); }
Expr operator<(const Value& a, const Expr& b) { return binary(BinaryOp::Lt, lit(a), b); }
Expr operator<=(const Expr& a, const Expr& b) { return binary(BinaryOp::Le, a, b); }
Expr operator<=(const Expr& a, const Value& b) { return binary(BinaryOp::Le, a, lit(b)); }
Expr operator<=(const Value& a, const Expr& b) { return binary(BinaryOp::Le, lit(a), b); }
Expr operator>(const Expr& a, const Expr& b) { return binary(BinaryOp::Gt, a, b); }
Expr operator>(const Expr& a, const Value& b) { return binary(BinaryOp::Gt, a, lit(b)); }
Expr operator>(const Value& a, const Expr& b) { return binary(BinaryOp::Gt, lit(a), b); }
Expr operator>=(const Expr& a, const Expr& b) { return binary(BinaryOp::Ge, a, b); }
Expr operator>=(const Expr& a, const Value& b) { return binary(BinaryOp::Ge, a, lit(b)); }
Expr operator>=(const Value& a, const Expr& b) { return binary(BinaryOp::Ge, lit(a), b); }

// Same nodes as and_, or_ and not_. In C++ these bind more loosely than comparisons, so a > 1 & b
// < 2 groups as intended, but more loosely than + as well, and ~ applies before a comparison: ~a
// == b negates only a.
Expr operator&(const Expr& a, const Expr& b) { return binary(BinaryOp::And, a, b); }
Expr operator|(const Expr& a, const Expr& b) { return binary(BinaryOp::Or, a, b); }
Expr operator~(const Expr& a) { return unary_expr(UnaryOp::Not, a); }

}  // namespace oru::frame
