#pragma once
// The random generator of the library: draws on a PCG64 bit generator
// (128-bit state, XSL-RR output) seeded from a SeedSequence.
//
// Every draw is our own code over the raw 64-bit outputs, never a standard
// library distribution, so that a seed gives the same stream on every
// platform and compiler, and the same stream as the widely published
// generator library built on the same bit generator:
//
//   seeding       generate_state_u64(4) → s; initstate = s[0]·2^64 + s[1],
//                 initseq = s[2]·2^64 + s[3]; state = 0, inc = 2·initseq + 1,
//                 step, state += initstate, step.
//   next_uint64   step the LCG, then XSL-RR of the new state.
//   next_uint32   the low half of a 64-bit output; the high half is kept and
//                 returned by the next 32-bit draw (part of the state).
//   random        (next_uint64 >> 11) · 2^-53, a double in [0, 1).
//   integers      Lemire's multiply-and-reject on the inclusive range
//                 r = high - low (- 1 unless endpoint): r = 0 draws nothing;
//                 r < 2^32 - 1 uses 32-bit draws; r = 2^32 - 1 is one raw
//                 32-bit draw; r < 2^64 - 1 uses 64-bit draws (128-bit
//                 product); r = 2^64 - 1 is one raw 64-bit draw.
//   choice (uniform, with replacement)     integers(0, n, size).
//   choice (uniform, without replacement)  n > 10000 and size > n / 50: a
//                 Fisher-Yates tail shuffle of 0..n-1 (Lemire draws) keeping
//                 the last `size` entries; otherwise Floyd's algorithm over
//                 j = n - size … n - 1 (Lemire draws, open-addressing set),
//                 then a Fisher-Yates shuffle of the result (Lemire draws).
//   choice (weighted, with replacement)    cdf = running sum of p divided by
//                 its last element; each position is the count of cdf
//                 entries ≤ u for one uniform u.
//   choice (weighted, without replacement) rounds of size - found uniforms
//                 against the cdf of p with the units already found set to
//                 zero, keeping each round's new distinct positions in order
//                 of first appearance, until `size` are found.
//   shuffle, permutation  Fisher-Yates from the end: for i = n-1 … 1 swap
//                 element i with element random_interval(i) (masked
//                 rejection: the smallest all-ones mask ≥ i over 32-bit draws
//                 when i < 2^32, else over 64-bit draws).
//
// Counts (size, n) are signed so that a negative count is reported, not
// wrapped. A Generator is an ordinary value: a copy continues the same stream
// independently. Not for concurrent use.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "oru/rng/seed_sequence.hpp"

namespace oru::rng {

/// The whole state of a generator. Reading it does not advance the generator.
struct GeneratorState {
  std::uint64_t state_high = 0;  ///< the 128-bit LCG state, high 64 bits
  std::uint64_t state_low = 0;   ///< … and low 64 bits
  std::uint64_t inc_high = 0;    ///< the 128-bit increment (odd), high 64 bits
  std::uint64_t inc_low = 0;     ///< … and low 64 bits
  bool has_uint32 = false;       ///< a buffered 32-bit half is waiting
  std::uint32_t uinteger = 0;    ///< that half (0 when none is waiting)

  friend bool operator==(const GeneratorState&, const GeneratorState&) = default;
};

struct IntegersOptions {
  /// Include `high` in the range.
  bool endpoint = false;
};

struct ChoiceOptions {
  /// Draw with replacement.
  bool replace = true;
};

class Generator {
 public:
  /// A PCG64 bit generator seeded from `seed` (which is not changed).
  explicit Generator(const SeedSequence& seed);
  /// A PCG64 bit generator seeded from SeedSequence(seed). ValueError
  /// "expected non-negative integer" for a negative seed.
  template <std::integral T>
  explicit Generator(T seed) : Generator(SeedSequence(seed)) {}

  // Copies are deep; a moved-from generator stays usable (moves copy).
  Generator(const Generator& other);
  Generator& operator=(const Generator& other);
  ~Generator();

  /// One raw 64-bit output.
  std::uint64_t next_uint64();
  /// One raw 32-bit output (see the buffering rule above).
  std::uint32_t next_uint32();

  /// A uniform double in [0, 1).
  double random();
  /// `size` uniform doubles in [0, 1). ValueError for a negative size.
  std::vector<double> random(std::int64_t size);

  /// A uniform integer in [low, high) ([low, high] with endpoint). ValueError
  /// "low >= high" ("high <= 0" when low is 0; "low > high", "high < 0" with
  /// endpoint) for an empty range.
  std::int64_t integers(std::int64_t low, std::int64_t high, IntegersOptions options = {});
  /// `size` such integers, drawn in order (for a matrix, fill row by row).
  std::vector<std::int64_t> integers(std::int64_t low, std::int64_t high, std::int64_t size,
                                     IntegersOptions options = {});

  /// A uniform integer in [0, range] by Lemire's method (the integers() draw).
  std::uint64_t bounded_uint64(std::uint64_t range);
  /// A uniform integer in [0, max] by masked rejection (the shuffle draw).
  std::uint64_t random_interval(std::uint64_t max);

  /// `size` positions of 0 … n-1, uniformly, with or without replacement
  /// (without: distinct, in the order the algorithm above leaves them).
  /// ValueError: "a must be a positive integer unless no samples are taken"
  /// (n ≤ 0 with size > 0), "negative dimensions are not allowed",
  /// "Cannot take a larger sample than population when replace is False".
  std::vector<std::int64_t> choice(std::int64_t n, std::int64_t size, ChoiceOptions options = {});

  /// `size` positions of 0 … p.size()-1, position i with probability p[i];
  /// without replacement each next position is drawn among those not yet
  /// drawn, in proportion to p. ValueError: "probabilities contain NaN",
  /// "probabilities are not non-negative", "probabilities do not sum to 1"
  /// (tolerance sqrt(machine epsilon)), "Fewer non-zero entries in p than
  /// size", and the errors of the uniform choice.
  std::vector<std::int64_t> choice(std::span<const double> p, std::int64_t size, ChoiceOptions options = {});

  /// A random permutation of 0 … n-1. ValueError for a negative n.
  std::vector<std::int64_t> permutation(std::int64_t n);

  /// Shuffles in place (Fisher-Yates from the end, random_interval draws).
  template <class T>
  void shuffle(std::span<T> data) {
    for (std::size_t i = data.size(); i > 1; --i) {
      const auto j = static_cast<std::size_t>(random_interval(i - 1));
      using std::swap;
      swap(data[i - 1], data[j]);
    }
  }
  template <class T>
  void shuffle(std::vector<T>& data) {
    shuffle(std::span<T>(data));
  }

  /// The current state; reading it does not advance the generator.
  [[nodiscard]] GeneratorState state() const;
  /// A deterministic text form of state(): equal states give equal texts,
  /// different states different texts.
  [[nodiscard]] std::string state_text() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace oru::rng
