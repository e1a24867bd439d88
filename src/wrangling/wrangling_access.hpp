#pragma once
// The Wrangling accessor's internal steps, for the library's own code and its
// tests; callers of the library reach none of them.
#include <set>
#include <string>

#include "oru/wrangling/base.hpp"

namespace oru::detail {

struct WranglingAccess {
  [[nodiscard]] static std::set<std::string> _required_columns(const Wrangling& w) { return w._required_columns(); }
  // By value: an accessor is a light handle on its sample.
  static void _auto_clean_design(Wrangling w) { w._auto_clean_design(); }
};

}  // namespace oru::detail
