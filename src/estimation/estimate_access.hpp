#pragma once
// The formatting steps of an estimate's display table, for the library's
// tests; callers of the library reach none of them.
#include <string>
#include <string_view>

#include "oru/estimation/estimate.hpp"
#include "oru/value.hpp"

namespace oru::detail {

struct EstimateAccess {
  [[nodiscard]] static int _get_precision(const Estimate& e, std::string_view col) { return e._get_precision(col); }
  [[nodiscard]] static std::string _format_val(const Estimate& e, std::string_view col, const Value& v) {
    return e._format_val(col, v);
  }
};

}  // namespace oru::detail
