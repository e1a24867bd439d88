#pragma once
// The native expressions inside column expressions and the stages of a
// conditional, for the library's own code and its tests; callers of the
// library convert with to_frame_expr.
#include "oru/core/expr.hpp"

namespace oru::detail {

struct ExprAccess {
  [[nodiscard]] static const frame::Expr& _e(const Expr& e) noexcept { return e._e(); }
  [[nodiscard]] static const frame::Expr& _cond(const When& w) noexcept { return w._cond(); }
  [[nodiscard]] static const frame::Then& _w(const Then& t) noexcept { return t._w(); }
};

}  // namespace oru::detail
