#pragma once
// The native expressions inside column expressions and the stages of a
// conditional, and the stricter conversion, for the library's own code and
// its tests; callers of the library convert with to_frame_expr.
#include "oru/core/expr.hpp"

namespace oru::detail {

struct ExprAccess {
  [[nodiscard]] static const frame::Expr& _e(const Expr& e) noexcept { return e._e(); }
  [[nodiscard]] static const frame::Expr& _cond(const When& w) noexcept { return w._cond(); }
};

}  // namespace oru::detail

namespace oru {

/// The stricter conversion: an Expr or a native expression only.
[[nodiscard]] frame::Expr _compile_to_frame(const frame::Expr& e);
[[nodiscard]] frame::Expr _compile_to_frame(const Expr& e);
/// TypeError "Unsupported expression type: <class 'int'>".
[[nodiscard]] frame::Expr _compile_to_frame(const Value& e);

}  // namespace oru
