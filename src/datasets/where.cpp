// Where-specifications: the small filter language of the dataset loader,
// turned into one boolean frame expression, and written as JSON for the
// server's preview.
#include <nlohmann/json.hpp>

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datasets/base_internal.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/column.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/frame/dtype.hpp"
#include "oru/frame/expr.hpp"

namespace oru::datasets::detail {

namespace {

using frame::Expr;

// The text of an operand as the engine's own cast to String gives it (so that
// an operand and a column's text form agree: 1.0 is "1.0", true is "true"),
// lower-cased by the engine's case mapping when asked. Null stays null.
Value engine_text(const Value& v, bool lower) {
  // A literal needs no columns, so it is evaluated against an empty frame and its single value
  // read back.
  Expr e = frame::lit(v);
  if (!v.is_text()) e = e.cast(frame::DataType::String(), false);
  if (lower) e = e.to_lowercase();
  return e.evaluate(frame::DataFrame()).value(0);
}

// The operand's text form serves as the pattern, so the number 5 searches for "5". Null has no
// text form and is refused here, which lets callers use the result as text without a check.
std::string pattern_text(const Value& v, std::string_view op) {
  const Value text = engine_text(v, false);
  if (text.is_null()) throw TypeError("The pattern of '" + std::string(op) + "' cannot be " + v.repr());
  return text.as_text();
}

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty: an empty text is found at every position and the loop
// would not end.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

// Returns a reference into the operand, not a copy, so the where spec must outlive its use.
const Value::List& sequence_operand(const Value& v, std::string_view op) {
  if (!v.is_sequence()) {
    throw TypeError("The operand of '" + std::string(op) + "' must be a list of values, got " + v.repr());
  }
  return v.items();
}

enum class Op {
  In, IIn, Eq, EqI, Contains, ILike, Between, Ge, Gt, Le, Lt, Ne,
};

// Names match exactly, case included. A form that starts with something other than a text gives no
// operator either, so condition() reports it with the same error as an unknown name.
std::optional<Op> operator_of(const Value& name) {
  if (!name.is_text()) return std::nullopt;
  const std::string& s = name.as_text();
  if (s == "in") return Op::In;
  if (s == "iin") return Op::IIn;
  if (s == "==" || s == "eq") return Op::Eq;
  if (s == "eqi") return Op::EqI;
  if (s == "contains") return Op::Contains;
  if (s == "ilike") return Op::ILike;
  if (s == "between") return Op::Between;
  if (s == ">=" || s == "ge") return Op::Ge;
  if (s == ">" || s == "gt") return Op::Gt;
  if (s == "<=" || s == "le") return Op::Le;
  if (s == "<" || s == "lt") return Op::Lt;
  if (s == "!=" || s == "ne") return Op::Ne;
  return std::nullopt;
}

// One column's condition: a plain value asks for equality, a list or tuple is
// an operator form [op, operands...].
Expr condition(const std::string& name, const Value& cond) {
  const Expr column = frame::col(name);
  const Expr text = column.cast(frame::DataType::String(), false);
  // The operand's type picks the side compared: "3" is compared with the column's text form and so
  // can match an integer column, while 3 is compared with the column itself.
  if (!cond.is_sequence()) return cond.is_text() ? text == cond : column == cond;

  const Value::List& form = cond.items();
  if (form.empty()) throw IndexError("The operator form for column '" + name + "' is empty");
  const std::optional<Op> op = operator_of(form[0]);
  if (!op) throw ValueError("Unsupported operator: " + form[0].repr());
  // Operands count from 1 because form[0] is the operator. ["between", 5] has size 2, so
  // operand(2) fails with "needs 2 operands, got 1". Surplus operands are not looked at.
  const auto operand = [&](std::size_t i) -> const Value& {
    if (i >= form.size()) {
      const std::size_t needed = *op == Op::Between ? 2 : 1;
      throw IndexError("The operator " + form[0].repr() + " for column '" + name + "' needs " +
                       std::to_string(needed) + (needed == 1 ? " operand" : " operands") + ", got " +
                       std::to_string(form.size() - 1));
    }
    return form[i];
  };

  switch (*op) {
    case Op::In: {
      const Value::List& items = sequence_operand(operand(1), "in");
      // One item that is not a text switches the whole list to the column's own values: ["1", "2"]
      // is looked up in the text form, ["1", 2] in the column. An empty list counts as all text.
      bool all_text = true;
      for (const Value& v : items) all_text = all_text && v.is_text();
      return all_text ? text.is_in(items) : column.is_in(items);
    }
    case Op::IIn: {
      const Value::List& items = sequence_operand(operand(1), "iin");
      std::vector<Value> lowered;
      lowered.reserve(items.size());
      // Items are turned to text and lower-cased one by one, so [1, "AB"] becomes ["1", "ab"],
      // matching the lower-cased text form on the other side.
      for (const Value& v : items) lowered.push_back(engine_text(v, true));
      return text.to_lowercase().is_in(std::move(lowered));
    }
    case Op::Eq: {
      const Value& v = operand(1);
      return v.is_text() ? text == v : column == v;
    }
    case Op::EqI:
      return text.to_lowercase() == engine_text(operand(1), true);
    case Op::Contains:
      return text.contains(pattern_text(operand(1), "contains"));
    case Op::ILike: {
      // "%" is any text; the search is unanchored, so the pattern may match
      // anywhere in the value.
      const std::string pattern = replace_all(pattern_text(operand(1), "ilike"), "%", ".*");
      // Lower-casing both sides makes the match ignore case: "Ab%C" becomes "Ab.*C", then "ab.*c".
      // Only "%" is translated; an underscore stays an ordinary character.
      return text.to_lowercase().contains(engine_text(Value(pattern), true).as_text());
    }
    // From here down to Ne the operands meet the column itself, even when they are texts, unlike
    // in Eq. Both bounds of a range belong to it.
    case Op::Between:
      return column.between(operand(1), operand(2), frame::ClosedInterval::Both);
    case Op::Ge:
      return column >= operand(1);
    case Op::Gt:
      return column > operand(1);
    case Op::Le:
      return column <= operand(1);
    case Op::Lt:
      return column < operand(1);
    case Op::Ne:
      return column != operand(1);
  }
  throw ValueError("Unsupported operator: " + form[0].repr());  // not reached
}

using Json = nlohmann::ordered_json;

// JSON object keys must be strings, so scalar keys are written in a text form, and lists, tuples
// and mappings are refused as keys.
std::string json_key(const Value& key) {
  switch (key.kind()) {
    case Value::Kind::Text:
      return key.as_text();
    case Value::Kind::Null:
      return "null";
    case Value::Kind::Bool:
      return key.as_bool() ? "true" : "false";
    case Value::Kind::Int:
      return std::to_string(key.as_int());
    case Value::Kind::Real:
      if (!std::isfinite(key.as_real())) {
        throw ValueError("The where spec cannot be written as JSON: the key " + key.repr() + " is not a finite number");
      }
      return format_real(key.as_real());
    default:
      throw TypeError("The where spec cannot be written as JSON: a mapping key must be a text, a number, a flag "
                      "or None, got " + key.repr());
  }
}

Json to_json(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      return nullptr;
    case Value::Kind::Bool:
      return v.as_bool();
    case Value::Kind::Int:
      return v.as_int();
    case Value::Kind::Real:
      // The JSON library writes NaN and infinities as null without an error, which would silently
      // change the condition, so they are refused first.
      if (!std::isfinite(v.as_real())) {
        throw ValueError("The where spec cannot be written as JSON: " + v.repr() + " is not a finite number");
      }
      return v.as_real();
    case Value::Kind::Text:
      return v.as_text();
    case Value::Kind::List:
    case Value::Kind::Tuple: {
      Json out = Json::array();
      for (const Value& item : v.items()) out.push_back(to_json(item));
      return out;
    }
    case Value::Kind::Dict: {
      Json out = Json::object();
      // The ordered JSON type keeps the conditions in the mapping's order. Keys with the same text
      // form, such as 1 and "1", share one entry, which holds the later value.
      for (const auto& [key, value] : v.as_dict()) out[json_key(key)] = to_json(value);
      return out;
    }
  }
  return nullptr;  // not reached
}

}  // namespace

Expr _to_frame_expr(const Value& where) {
  if (!where.is_dict()) throw TypeError("Invalid where spec: " + where.repr());
  const ValueDict& spec = where.as_dict();

  // A combination mapping: "and" wins over "or"; its other keys play no part.
  const Value* members = spec.find(Value("and"));
  // "or" is looked up only when "and" is absent, so a malformed "and" fails below instead of
  // falling back to "or".
  const bool conjunction = members != nullptr;
  if (members == nullptr) members = spec.find(Value("or"));
  if (members != nullptr) {
    const char* key = conjunction ? "and" : "or";
    if (!members->is_sequence()) {
      throw TypeError(std::string("The value under '") + key + "' must be a list of where specs, got " +
                      members->repr());
    }
    const Value::List& items = members->items();
    if (items.empty()) throw IndexError(std::string("The '") + key + "' list of the where spec is empty");
    // Each member is a full where spec and may nest further combinations. The fold starts from the
    // first member, hence the check for an empty list, and groups to the left: [a, b, c] under
    // "or" gives (a | b) | c.
    Expr result = _to_frame_expr(items[0]);
    for (std::size_t i = 1; i < items.size(); ++i) {
      result = conjunction ? (result & _to_frame_expr(items[i])) : (result | _to_frame_expr(items[i]));
    }
    return result;
  }

  // A condition mapping: every column's condition, joined with AND in order.
  if (spec.empty()) throw IndexError("The where spec holds no condition");
  // Unset until the first condition is built, since there is no neutral expression to start from.
  // The check for an empty spec guarantees that it is set when dereferenced at the end.
  std::optional<Expr> result;
  for (const auto& [key, cond] : spec) {
    if (!key.is_text()) throw TypeError("Column names in a where spec must be texts, got " + key.repr());
    Expr c = condition(key.as_text(), cond);
    result = result ? (*result & c) : std::move(c);
  }
  return *result;
}

std::string where_to_json(const Value& where) {
  const Json doc = to_json(where);
  try {
    return doc.dump(-1, ' ', true);
  } catch (const Json::type_error& e) {
    throw ValueError(std::string("The where spec cannot be written as JSON: ") + e.what());
  }
}

}  // namespace oru::datasets::detail
