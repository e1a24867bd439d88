#pragma once
// A schema's internal steps (the checked record lookup and the two table
// forms), for the library's own code and its tests; callers of the library
// reach the table forms through to_string().
#include <string>
#include <string_view>

#include "oru/core/schema.hpp"

namespace oru::detail {

struct SchemaAccess {
  [[nodiscard]] static const Measurement& _require(const Schema& s, std::string_view col) { return s._require(col); }
  [[nodiscard]] static std::string _repr_text(const Schema& s) { return s._repr_text(); }
  [[nodiscard]] static std::string _repr_styled(const Schema& s) { return s._repr_styled(); }
};

}  // namespace oru::detail
