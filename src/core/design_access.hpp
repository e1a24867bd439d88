#pragma once
// The text pieces of a design's renderings (multi-name roles, replicate
// weights), for the library's own renderings and their tests; callers of the
// library reach them through the design's and the sample's text forms.
#include <string>

#include "oru/core/design.hpp"

namespace oru::detail {

struct DesignAccess {
  [[nodiscard]] static std::string _repweights_summary(const Design& d) { return d._repweights_summary(); }
  [[nodiscard]] static std::string _fmt_tuple_names(const NameSpec& x) { return Design::_fmt_tuple_names(x); }
};

}  // namespace oru::detail
