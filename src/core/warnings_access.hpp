#pragma once
// A warning's error form, for the library's own code and its tests; callers
// of the library reach it through the warning's renderings.
#include "oru/core/warnings.hpp"

namespace oru::detail {

struct OruWarningAccess {
  [[nodiscard]] static OruError _as_error(const OruWarning& w) { return w._as_error(); }
};

}  // namespace oru::detail
