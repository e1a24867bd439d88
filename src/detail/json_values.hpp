#pragma once
// The plain-mapping (JSON) forms of numbers, categories and values that every
// record's to_dict writes: integers stay integers, reals stay reals (NaN and
// infinities as the JSON layer writes them), flags stay flags.
#include <cstdint>
#include <variant>

#include <nlohmann/json.hpp>

#include "oru/category.hpp"
#include "oru/value.hpp"

namespace oru::detail {

inline nlohmann::ordered_json number_json(const Number& n) {
  if (const auto* i = std::get_if<std::int64_t>(&n)) return *i;
  return std::get<double>(n);
}

inline nlohmann::ordered_json category_json(const Category& c) {
  switch (c.kind()) {
    case Category::Kind::Bool: return c.as_bool();
    case Category::Kind::Int: return c.as_int();
    case Category::Kind::Real: return c.as_real();
    case Category::Kind::Text: return c.as_text();
  }
  return nullptr;
}

/// A value as JSON: lists and tuples as arrays, mappings as objects keyed by
/// their keys' text forms.
inline nlohmann::ordered_json value_json(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return nullptr;
    case Value::Kind::Bool: return v.as_bool();
    case Value::Kind::Int: return v.as_int();
    case Value::Kind::Real: return v.as_real();
    case Value::Kind::Text: return v.as_text();
    case Value::Kind::List:
    case Value::Kind::Tuple: {
      nlohmann::ordered_json a = nlohmann::ordered_json::array();
      for (const Value& x : v.items()) a.push_back(value_json(x));
      return a;
    }
    case Value::Kind::Dict: {
      nlohmann::ordered_json o = nlohmann::ordered_json::object();
      for (const auto& [k, x] : v.as_dict()) o[k.str()] = value_json(x);
      return o;
    }
  }
  return nullptr;
}

}  // namespace oru::detail
