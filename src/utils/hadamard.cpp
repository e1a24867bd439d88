/*
 * Builds square matrices of +1 and -1 whose rows are mutually orthogonal. hadamard chooses the
 * construction by order: sign parity for powers of two, and residues modulo a prime or doubling
 * for 12, 20, 24 and 28. Other orders throw ValueError.
 */
#include "oru/utils/hadamard.hpp"

#include <bit>
#include <cstdint>
#include <vector>

#include "oru/exceptions.hpp"
#include "utils/hadamard_orders.hpp"

namespace oru {

namespace {

// Needs n to be a power of two. The sign is the parity of the bits that i and j share: (3, 1)
// shares one and is -1, (3, 3) shares two and stays 1.
Matrix sylvester(std::size_t n) {
  Matrix m(n, n, 1.0);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j)
      if (std::popcount(static_cast<std::uint64_t>(i & j)) % 2 == 1) m.data[i * n + j] = -1.0;
  return m;
}

/// Paley's first construction in normalised form, order q + 1.
Matrix paley1(std::size_t q) {
  // Marks the nonzero squares modulo q. The construction needs q to be a prime that leaves 3 when
  // divided by 4, as 11 and 19 do.
  std::vector<int> chi(q, -1);
  for (std::size_t x = 1; x < q; ++x) chi[(x * x) % q] = 1;
  const std::size_t n = q + 1;
  Matrix m(n, n, 1.0);
  for (std::size_t i = 1; i <= q; ++i)
    for (std::size_t j = 1; j <= q; ++j) {
      // Adding q first keeps the unsigned difference from wrapping.
      const std::size_t d = (j + q - i) % q;
      m.data[i * n + j] = (d != 0 && chi[d] == 1) ? 1.0 : -1.0;
    }
  return m;
}

}  // namespace

Matrix _hadamard2() { return Matrix(2, 2, {1.0, 1.0, 1.0, -1.0}); }

Matrix _hadamard12() { return paley1(11); }

Matrix _hadamard20() { return paley1(19); }

Matrix _hadamard24() {
  const Matrix h = _hadamard12();
  Matrix m(24, 24, 1.0);
  for (std::size_t i = 0; i < 24; ++i)
    for (std::size_t j = 0; j < 24; ++j) {
      double v = h.data[(i % 12) * 12 + (j % 12)];
      // Doubles order 12 as [[H, H], [H, -H]].
      if (i >= 12 && j >= 12) v = -v;
      m.data[i * 24 + j] = v;
    }
  return m;
}

Matrix _hadamard28() {
  constexpr std::size_t q = 13;
  std::vector<int> chi(q, -1);
  // 13 leaves 1 when divided by 4, so paley1 does not apply. Instead a symmetric matrix C with
  // zero diagonal is built, and each entry expands to a 2×2 block.
  chi[0] = 0;
  for (std::size_t x = 1; x < q; ++x) chi[(x * x) % q] = 1;
  int C[14][14];
  C[0][0] = 0;
  for (std::size_t k = 1; k < 14; ++k) C[0][k] = C[k][0] = 1;
  for (std::size_t i = 0; i < q; ++i)
    for (std::size_t j = 0; j < q; ++j) C[i + 1][j + 1] = chi[(j + q - i) % q];
  Matrix m(28, 28, 1.0);
  for (std::size_t a = 0; a < 14; ++a)
    for (std::size_t b = 0; b < 14; ++b) {
      int blk[2][2];
      if (C[a][b] == 0) {
        blk[0][0] = 1, blk[0][1] = -1, blk[1][0] = -1, blk[1][1] = -1;
      } else if (C[a][b] == 1) {
        blk[0][0] = 1, blk[0][1] = 1, blk[1][0] = 1, blk[1][1] = -1;
      } else {
        blk[0][0] = -1, blk[0][1] = -1, blk[1][0] = -1, blk[1][1] = 1;
      }
      for (std::size_t r = 0; r < 2; ++r)
        for (std::size_t c = 0; c < 2; ++c) m.data[(2 * a + r) * 28 + (2 * b + c)] = blk[r][c];
    }
  return m;
}

Matrix hadamard(long long n) {
  if (n <= 0) throw ValueError("n is not valid!");
  const auto u = static_cast<std::uint64_t>(n);
  if (std::has_single_bit(u)) return sylvester(static_cast<std::size_t>(u));
  if (n % 4 == 0) {
    switch (n) {
      case 12: return _hadamard12();
      case 20: return _hadamard20();
      case 24: return _hadamard24();
      case 28: return _hadamard28();
      default: break;
    }
  }
  throw ValueError("n is not valid!");
}

Matrix normalize_hadamard(const Matrix& h) {
  // Works on a copy. Negating rows or columns keeps orthogonality. After the row pass the corner
  // is not negative, so the column pass leaves the first column alone.
  Matrix m = h;
  const std::size_t n = m.rows;
  if (n == 0 || m.cols != n) return m;
  for (std::size_t i = 0; i < n; ++i)
    if (m.data[i * n] < 0)
      for (std::size_t j = 0; j < n; ++j) m.data[i * n + j] = -m.data[i * n + j];
  for (std::size_t j = 0; j < n; ++j)
    if (m.data[j] < 0)
      for (std::size_t i = 0; i < n; ++i) m.data[i * n + j] = -m.data[i * n + j];
  return m;
}

}  // namespace oru
