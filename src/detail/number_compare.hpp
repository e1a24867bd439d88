#pragma once
// Exact comparison and hashing of integers and reals, shared by Value and
// Category so that both agree on which numbers are equal and how they hash.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace oru::detail {

// 2^63 as a double; every double in [-2^63, 2^63) that is integral fits int64.
inline constexpr double kTwo63 = 9223372036854775808.0;

/// The integer a real equals exactly, if any.
inline bool real_as_exact_int(double d, std::int64_t& out) noexcept {
  if (!(d >= -kTwo63 && d < kTwo63)) return false;  // also rejects NaN and infinities
  if (std::trunc(d) != d) return false;
  out = static_cast<std::int64_t>(d);
  return true;
}

/// Exact i == d (no rounding of i to double).
inline bool int_equals_real(std::int64_t i, double d) noexcept {
  std::int64_t k = 0;
  return real_as_exact_int(d, k) && k == i;
}

/// Exact three-way comparison of an integer and a real that is not NaN:
/// -1 when i < d, 0 when equal, 1 when i > d.
inline int compare_int_real(std::int64_t i, double d) noexcept {
  if (d >= kTwo63) return -1;
  if (d < -kTwo63) return 1;
  const double t = std::trunc(d);
  const auto ti = static_cast<std::int64_t>(t);
  if (i != ti) return i < ti ? -1 : 1;
  const double frac = d - t;
  return frac > 0 ? -1 : (frac < 0 ? 1 : 0);
}

/// Exact three-way comparison of an unsigned integer and a real that is not NaN.
inline int compare_uint_real(std::uint64_t u, double d) noexcept {
  if (d < 0) return 1;
  if (d >= 2 * kTwo63) return -1;
  const double t = std::trunc(d);
  const auto tu = static_cast<std::uint64_t>(t);
  if (u != tu) return u < tu ? -1 : 1;
  const double frac = d - t;
  return frac > 0 ? -1 : 0;
}

inline int compare_real_real(double a, double b) noexcept { return a < b ? -1 : (a > b ? 1 : 0); }

inline std::size_t hash_int(std::int64_t i) noexcept { return std::hash<std::int64_t>{}(i); }

/// Integral reals hash as the integer they equal, so 2 and 2.0 hash alike.
inline std::size_t hash_real(double d) noexcept {
  std::int64_t k = 0;
  if (real_as_exact_int(d, k)) return hash_int(k);
  if (std::isnan(d)) return static_cast<std::size_t>(0x7ff8'0000'0000'0001ULL);  // NaN equals nothing anyway
  return std::hash<double>{}(d);
}

inline std::size_t hash_mix(std::size_t seed, std::size_t h) noexcept {
  // The usual hash_combine step with the 64-bit golden-ratio constant.
  seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  return seed;
}

}  // namespace oru::detail
