#pragma once
// Hadamard matrices: square matrices of +1 and −1 whose rows are mutually
// orthogonal (H·Hᵀ = n·I), the sign patterns of balanced repeated replication.
// Orders: 1 and every power of two (Sylvester's doubling), 12 and 20
// (Paley's first construction), 24 (Kronecker product of orders 2 and 12)
// and 28 (Paley's second construction, not in normalised form).
#include "oru/core/matrix.hpp"

namespace oru {

/// The matrix of order n. ValueError "n is not valid!" for any other order
/// (0 and negative orders included).
[[nodiscard]] Matrix hadamard(long long n);

/// A copy with every row and column sign-flipped so that the first row and the
/// first column hold +1 only: every other column then holds as many +1 as −1.
[[nodiscard]] Matrix normalize_hadamard(const Matrix& h);

}  // namespace oru
