#pragma once
// The plain-mapping (JSON) forms of numbers and categories that every
// record's to_dict writes: integers stay integers, reals stay reals (NaN and
// infinities as the JSON layer writes them), flags stay flags.
#include <cstdint>
#include <variant>

#include <nlohmann/json.hpp>

#include "oru/category.hpp"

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

}  // namespace oru::detail
