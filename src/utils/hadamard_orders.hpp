#pragma once
// The base Hadamard matrices that hadamard() builds the other orders from.
#include "oru/core/matrix.hpp"

namespace oru {

[[nodiscard]] Matrix _hadamard2();
[[nodiscard]] Matrix _hadamard12();
[[nodiscard]] Matrix _hadamard20();
[[nodiscard]] Matrix _hadamard24();
[[nodiscard]] Matrix _hadamard28();

}  // namespace oru
