#pragma once
// The text pieces of a design's renderings (multi-name roles, replicate
// weights), for the library's own renderings and their tests; callers of the
// library reach them through the design's and the sample's text forms. Also
// the range check of Fay's coefficient, shared with the calls that take one.
#include <string>

#include "oru/core/design.hpp"

namespace oru::detail {

/// Fay's coefficient in [0, 1): ValueError "fay_coef cannot be negative. Got
/// -0.5." below, "fay_coef must be < 1. Got 1.5." at 1 and above (NaN too).
/// The replicate-weight description checks its own with it, and so does every
/// call that takes one.
void check_fay_coef(double fay_coef);

struct DesignAccess {
  [[nodiscard]] static std::string _repweights_summary(const Design& d) { return d._repweights_summary(); }
  [[nodiscard]] static std::string _fmt_tuple_names(const NameSpec& x) { return Design::_fmt_tuple_names(x); }
};

}  // namespace oru::detail
