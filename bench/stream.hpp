#pragma once
// The reproducible pseudo-random stream (splitmix64) that benchmarks and
// tests make their data with: the same data on every platform and run, with
// no generator of the library under test.
#include <cstdint>

namespace oru_bench {

struct Stream {
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  /// A real in [0, 1) from the top 53 bits.
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
};

}  // namespace oru_bench
