#pragma once
// Internals of column expressions: the node, and the kernels the evaluator
// shares between its translation units.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "oru/frame/expr.hpp"
#include "oru/regex.hpp"

namespace oru::frame::detail {

struct ExprNode {
  ExprKind kind = ExprKind::Literal;
  std::vector<Expr> inputs;
  std::string name;  // Column name, Alias name
  Value literal;
  std::optional<DataType> literal_dtype;
  Column literal_column;  // one row, built once
  BinaryOp bop = BinaryOp::Add;
  UnaryOp uop = UnaryOp::Neg;
  TextOp top = TextOp::Contains;
  std::vector<Value> values;
  std::vector<std::string> texts;
  std::int64_t integer = 0;
  bool flag = false;
  std::optional<std::int64_t> slice_length;
  ClosedInterval closed = ClosedInterval::Both;
  DataType dtype;  // Cast target, MapElements result
  bool strict = true;
  AggKind agg = AggKind::Sum;
  AggOptions agg_options;
  std::vector<std::string> keys;  // Window
  std::function<Value(const Value&)> fn;
  std::shared_ptr<const oru::Regex> regex;  // compiled once when the node is built
};

// ---- evaluation and typing of one node ----
Column evaluate_node(const Expr& e, const DataFrame& df);
DataType infer_node(const Expr& e, const FrameSchema& schema);

// ---- type rules (shared by evaluation and output_dtype) ----
const char* binary_op_symbol(BinaryOp op) noexcept;
/// Result type of + - * / pow; TypeError when the operands are not numbers.
DataType arithmetic_dtype(BinaryOp op, const DataType& a, const DataType& b);
/// TypeError unless the two types can be compared by `op`.
void check_comparable(BinaryOp op, const DataType& a, const DataType& b);
/// TypeError unless both are Boolean (or Null).
void check_logical(BinaryOp op, const DataType& a, const DataType& b);
DataType unary_dtype(UnaryOp op, const DataType& a);
/// The supertype, or TypeError "<what>: no common type for A and B".
DataType common_dtype(const DataType& a, const DataType& b, const char* what);
/// Type of an aggregate of a column of type `in`.
DataType aggregate_dtype(AggKind kind, const DataType& in);
DataType text_dtype(TextOp op, const DataType& in);
/// The Boolean or numeric type of a literal value (TypeError for containers).
DataType value_dtype(const Value& v);
/// TypeError unless every non-null value can be matched against entries of type t.
void check_match_values(const DataType& t, const std::vector<Value>& values, const char* what);
[[nodiscard]] bool is_numeric_or_bool(const DataType& t) noexcept;

// ---- kernels ----
/// A column of length n from one of length n or 1 (LengthError otherwise).
Column broadcast(const Column& c, std::size_t n);
/// The common length of operands of length n or 1 (ValueError when two full
/// lengths differ).
std::size_t common_length(std::initializer_list<std::size_t> lengths);
/// Entry i from sources[pick[i]] (each source of one type, length n or 1).
/// Categorical sources with different dictionaries are merged.
Column choose(const std::vector<Column>& sources, std::span<const std::uint32_t> pick, std::size_t n);
/// The validity of `c` as a full vector of n bytes (all 1 when it has no nulls).
std::vector<std::uint8_t> full_validity(const Column& c, std::size_t n);

Column arithmetic(BinaryOp op, const Column& a, const Column& b);
/// A tree of two or more real (Float64) arithmetic operations over columns
/// and literals, evaluated in one blocked pass; nothing for other trees.
std::optional<Column> fused_real(const Expr& e, const DataFrame& df);
Column compare(BinaryOp op, const Column& a, const Column& b);
Column logical(BinaryOp op, const Column& a, const Column& b);
Column unary(UnaryOp op, const Column& a);
Column round_column(const Column& a, int decimals);
Column clip_column(const Column& a, const std::optional<Value>& lo, const std::optional<Value>& hi);
Column text_kernel(const ExprNode& node, const Column& a);
Column concat_text(const std::vector<Column>& inputs, const std::string& separator);
/// Index of the first listed value each entry equals (-1 when none; nulls -1),
/// matched by value as group_by matches keys.
std::vector<std::int64_t> match_values(const Column& a, const std::vector<Value>& values, const char* what);

}  // namespace oru::frame::detail
