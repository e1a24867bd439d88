/*
 * Draws random numbers from a 128-bit PCG engine seeded by four 64-bit words of a seed sequence:
 * raw words, uniforms, bounded integers, samples and permutations. All draws go through one Impl,
 * which holds the engine and a spare 32-bit half, so the results depend on the order and kind of
 * the calls before. Bounded draws use either multiply-and-reject or mask-and-reject, and these
 * consume the stream differently. Swapping one for the other, or moving a draw, changes every
 * later result for a given seed.
 */
#include "oru/rng/generator.hpp"

#include <pcg_random.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

#include "oru/exceptions.hpp"

namespace oru::rng {
namespace {

using u128 = pcg_extras::pcg128_t;
using Engine128 = pcg_engines::setseq_xsl_rr_128_64;

// The engine with read access to its raw state. With 128-bit state the
// engine steps first and then outputs the new state, as the seeding and
// stream rules of this generator require.
class Engine : public Engine128 {
 public:
  Engine(u128 initstate, u128 initseq) : Engine128(initstate, initseq) {}
  [[nodiscard]] u128 raw_state() const { return state_; }
  [[nodiscard]] u128 raw_increment() const { return increment(); }
};

u128 join(std::uint64_t high, std::uint64_t low) { return (u128(high) << 64) | u128(low); }

// Smallest all-ones bit pattern that is >= value.
std::uint64_t smear_mask(std::uint64_t value) {
  // Each shift doubles the run of ones below the top set bit: 9 (1001) becomes 1101, then 1111,
  // which is 15. Zero stays zero.
  value |= value >> 1;
  value |= value >> 2;
  value |= value >> 4;
  value |= value >> 8;
  value |= value >> 16;
  value |= value >> 32;
  return value;
}

void check_size(std::int64_t size) {
  if (size < 0) throw ValueError("negative dimensions are not allowed");
}

// Compensated sum, as used for the tolerance check of the probabilities.
double kahan_sum(std::span<const double> values) {
  if (values.empty()) return 0.0;
  double sum = values[0];
  double c = 0.0;
  for (std::size_t i = 1; i < values.size(); ++i) {
    const double y = values[i] - c;
    const double t = sum + y;
    // c is the rounding error of sum + y; the next round subtracts it from its term, so small
    // terms are not lost against a large sum.
    c = (t - sum) - y;
    sum = t;
  }
  return sum;
}

// Running sum divided by its last element.
void normalised_cdf(std::span<const double> p, std::vector<double>& cdf) {
  cdf.resize(p.size());
  double running = 0.0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    running += p[i];
    cdf[i] = running;
  }
  // Needs a non-empty p, which choice() ensures because an empty one sums to 0 and is refused.
  // Dividing by the last entry makes that entry exactly 1, even when p sums to 1 only within the
  // tolerance.
  const double total = cdf.back();
  for (double& value : cdf) value /= total;
}

// The number of cdf entries <= u (the position that u falls on).
std::int64_t search_right(const std::vector<double>& cdf, double u) {
  // With cdf {0.2, 0.2, 1.0}, u = 0.1 gives 0 and u = 0.2 gives 2. Position 1 has no width, so an
  // entry of probability zero is not drawn.
  const auto pos = std::upper_bound(cdf.begin(), cdf.end(), u) - cdf.begin();
  // u < 1 = cdf.back(), so pos < size; clamp only guards against the impossible.
  return std::min<std::int64_t>(pos, static_cast<std::int64_t>(cdf.size()) - 1);
}

// search_right for many uniforms at once. A guide table of one bucket per
// cdf entry narrows each binary search to the entries that can hold u; the
// bracket is verified, so the answer is exactly that of the full search.
void search_right_many(const std::vector<double>& cdf, std::span<const double> u, std::vector<std::int64_t>& out) {
  const std::size_t n = cdf.size();
  // Small inputs do not repay building the table and take the plain search, with the same answers.
  if (u.size() < 64 || n < 64) {
    for (std::size_t i = 0; i < u.size(); ++i) out[i] = search_right(cdf, u[i]);
    return;
  }
  const std::size_t m = n;
  std::vector<std::size_t> guide(m + 1);
  std::size_t pos = 0;
  // guide[b] counts the cdf entries <= b/m. The edges rise with b, so pos only moves forward and
  // the table is built in one pass.
  for (std::size_t b = 0; b <= m; ++b) {
    const double edge = static_cast<double>(b) / static_cast<double>(m);
    while (pos < n && cdf[pos] <= edge) ++pos;
    guide[b] = pos;
  }
  for (std::size_t i = 0; i < u.size(); ++i) {
    const double x = u[i];
    // The product can round up to m for x just below 1; the min keeps b + 1 inside the guide
    // table.
    const std::size_t b = std::min(static_cast<std::size_t>(x * static_cast<double>(m)), m - 1);
    const std::size_t lo = guide[b];
    const std::size_t hi = guide[b + 1];
    // Rounding in x * m and in b / m can put x in a neighbouring bucket. The answer lies in [lo,
    // hi] only if the entry before lo is <= x and the entry at hi is > x; otherwise the full
    // search decides.
    const bool bracketed = (lo == 0 || cdf[lo - 1] <= x) && (hi >= n || cdf[hi] > x);
    if (!bracketed) {
      out[i] = search_right(cdf, x);
      continue;
    }
    const auto end = hi >= n ? cdf.end() : cdf.begin() + static_cast<std::ptrdiff_t>(hi) + 1;
    const auto found = std::upper_bound(cdf.begin() + static_cast<std::ptrdiff_t>(lo), end, x) - cdf.begin();
    out[i] = std::min<std::int64_t>(found, static_cast<std::int64_t>(n) - 1);
  }
}

}  // namespace

// The engine and the spare half-word together form the whole state, so copying both lets a copied
// generator continue with the same numbers.
struct Generator::Impl {
  Engine engine;
  bool has_uint32 = false;
  std::uint32_t uinteger = 0;

  explicit Impl(const SeedSequence& seed) : Impl(seed.generate_state_u64(4)) {}
  // Needs at least four words: the first pair is the initial state and the second selects the
  // stream, high half first in each.
  explicit Impl(const std::vector<std::uint64_t>& s) : engine(join(s[0], s[1]), join(s[2], s[3])) {}

  std::uint64_t next64() { return engine(); }

  // One 64-bit output serves two calls, low half first. A next64() in between does not touch the
  // spare half, which is still handed out by the next 32-bit call.
  std::uint32_t next32() {
    if (has_uint32) {
      has_uint32 = false;
      const std::uint32_t value = uinteger;
      uinteger = 0;
      return value;
    }
    const std::uint64_t next = engine();
    has_uint32 = true;
    uinteger = static_cast<std::uint32_t>(next >> 32);
    return static_cast<std::uint32_t>(next & 0xffffffffU);
  }

  // Lemire's multiply-and-reject in [0, range], range < 2^32 - 1.
  std::uint32_t lemire32(std::uint32_t range) {
    // A range of 2^32 - 1 would wrap this to 0 and break the modulo below, which is why bounded()
    // handles that range itself.
    const std::uint32_t range_excl = range + 1;
    std::uint64_t m = static_cast<std::uint64_t>(next32()) * range_excl;
    auto leftover = static_cast<std::uint32_t>(m & 0xffffffffU);
    if (leftover < range_excl) {
      // This is 2^32 mod range_excl, worked out without leaving 32 bits. For range = 5 it is
      // 4294967290 % 6 = 4, so leftovers 0 to 3 are redrawn and each of the six results keeps
      // equally many draws. The threshold is below range_excl, so the outer test skips the
      // division for most draws when the range is small.
      const std::uint32_t threshold = (std::numeric_limits<std::uint32_t>::max() - range) % range_excl;
      while (leftover < threshold) {
        m = static_cast<std::uint64_t>(next32()) * range_excl;
        leftover = static_cast<std::uint32_t>(m & 0xffffffffU);
      }
    }
    return static_cast<std::uint32_t>(m >> 32);
  }

  // Lemire's multiply-and-reject in [0, range], range < 2^64 - 1.
  std::uint64_t lemire64(std::uint64_t range) {
    const std::uint64_t range_excl = range + 1;
    // The same scheme one size up: the high half of the 128-bit product is the result and the low
    // half decides on rejection.
    u128 m = u128(next64()) * range_excl;
    auto leftover = static_cast<std::uint64_t>(m);
    if (leftover < range_excl) {
      const std::uint64_t threshold = (std::numeric_limits<std::uint64_t>::max() - range) % range_excl;
      while (leftover < threshold) {
        m = u128(next64()) * range_excl;
        leftover = static_cast<std::uint64_t>(m);
      }
    }
    return static_cast<std::uint64_t>(m >> 64);
  }

  // Uniform in [0, range], choosing the path by the width of the range.
  std::uint64_t bounded(std::uint64_t range) {
    // A range of 0 has one possible result and consumes nothing from the stream. The two
    // full-width ranges return raw words because range + 1 would wrap to 0. Ranges up to 2^32 - 1
    // use 32-bit halves, larger ones whole outputs.
    if (range == 0) return 0;
    if (range < 0xffffffffULL) return lemire32(static_cast<std::uint32_t>(range));
    if (range == 0xffffffffULL) return next32();
    if (range == std::numeric_limits<std::uint64_t>::max()) return next64();
    return lemire64(range);
  }

  std::uint64_t interval(std::uint64_t max) {
    if (max == 0) return 0;
    // Masked rejection: for max = 9 the mask is 15, and draws of 10 to 15 are repeated. The mask
    // is less than twice max + 1, so more than half of the candidates are accepted.
    const std::uint64_t mask = smear_mask(max);
    std::uint64_t value = 0;
    if (max <= 0xffffffffULL) {
      while ((value = (next32() & mask)) > max) {
      }
    } else {
      while ((value = (next64() & mask)) > max) {
      }
    }
    return value;
  }

  // The top 53 bits times 2^-53 give evenly spaced doubles from 0 to 1 - 2^-53, so 1.0 cannot
  // occur, as search_right expects.
  double uniform() { return static_cast<double>(next64() >> 11) * (1.0 / 9007199254740992.0); }

  // Fisher-Yates over data[first..n-1] from the end, with Lemire draws.
  void shuffle_tail(std::vector<std::int64_t>& data, std::size_t first) {
    // Position i - 1 receives a uniform pick from 0..i-1 and is then final. Stopping at first
    // leaves only the tail finished; the entries before it are leftovers. Stopping at 1 saves a
    // draw that could only swap an entry with itself.
    for (std::size_t i = data.size(); i > first && i > 1; --i) {
      const auto j = static_cast<std::size_t>(bounded(i - 1));
      std::swap(data[i - 1], data[j]);
    }
  }
};

Generator::Generator(const SeedSequence& seed) : impl_(std::make_unique<Impl>(seed)) {}
// Copies the state into a separate Impl: both generators then give the same numbers, and drawing
// from one does not advance the other.
Generator::Generator(const Generator& other) : impl_(std::make_unique<Impl>(*other.impl_)) {}
Generator& Generator::operator=(const Generator& other) {
  if (this != &other) *impl_ = *other.impl_;
  return *this;
}
Generator::~Generator() = default;

std::uint64_t Generator::next_uint64() { return impl_->next64(); }
std::uint32_t Generator::next_uint32() { return impl_->next32(); }
double Generator::random() { return impl_->uniform(); }

std::vector<double> Generator::random(std::int64_t size) {
  check_size(size);
  std::vector<double> out(static_cast<std::size_t>(size));
  for (double& value : out) value = impl_->uniform();
  return out;
}

std::uint64_t Generator::bounded_uint64(std::uint64_t range) { return impl_->bounded(range); }
std::uint64_t Generator::random_interval(std::uint64_t max) { return impl_->interval(max); }

namespace {

// The inclusive range and offset of integers(), or the bounds error.
std::pair<std::uint64_t, std::uint64_t> integer_range(std::int64_t low, std::int64_t high, bool endpoint) {
  // An exclusive high needs low < high, while an inclusive one also allows low == high, which
  // gives a range of 0.
  const bool empty = endpoint ? low > high : low >= high;
  if (empty) {
    if (low == 0) throw ValueError(endpoint ? "high < 0" : "high <= 0");
    throw ValueError(endpoint ? "low > high" : "low >= high");
  }
  // Unsigned subtraction gives the right width even where high - low overflows a signed 64-bit
  // integer. From the smallest to the largest value with endpoint set, it is 2^64 - 1.
  std::uint64_t range = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low);
  if (!endpoint) range -= 1;
  return {range, static_cast<std::uint64_t>(low)};
}

}  // namespace

std::int64_t Generator::integers(std::int64_t low, std::int64_t high, IntegersOptions options) {
  const auto [range, offset] = integer_range(low, high, options.endpoint);
  // The sum wraps modulo 2^64, which restores negative results: low = -3 is stored as 2^64 - 3,
  // and a draw of 5 gives 2.
  return static_cast<std::int64_t>(offset + impl_->bounded(range));
}

std::vector<std::int64_t> Generator::integers(std::int64_t low, std::int64_t high, std::int64_t size,
                                              IntegersOptions options) {
  check_size(size);
  // Returns before the bounds are checked, so an empty request succeeds with any bounds and draws
  // nothing.
  if (size == 0) return {};
  const auto [range, offset] = integer_range(low, high, options.endpoint);
  std::vector<std::int64_t> out(static_cast<std::size_t>(size));
  for (auto& value : out) value = static_cast<std::int64_t>(offset + impl_->bounded(range));
  return out;
}

std::vector<std::int64_t> Generator::choice(std::int64_t n, std::int64_t size, ChoiceOptions options) {
  if (n <= 0 && size != 0) throw ValueError("a must be a positive integer unless no samples are taken");
  if (options.replace) {
    check_size(size);
    if (size == 0) return {};
    return integers(0, n, size);
  }
  if (size > n) throw ValueError("Cannot take a larger sample than population when replace is False");
  check_size(size);

  const auto pop = static_cast<std::uint64_t>(n);
  const auto k = static_cast<std::uint64_t>(size);
  // For n = 20000 the limit is 400: a size of 401 shuffles a full index array, while 400 takes the
  // set-based road, whose memory grows with the sample instead of the population.
  if (pop > 10000 && k > pop / 50) {
    // Large share of a large population: shuffle the tail of 0..n-1.
    std::vector<std::int64_t> idx(static_cast<std::size_t>(pop));
    for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<std::int64_t>(i);
    impl_->shuffle_tail(idx, static_cast<std::size_t>(std::max<std::uint64_t>(pop - k, 1)));
    return {idx.end() - static_cast<std::ptrdiff_t>(k), idx.end()};
  }

  // Floyd's algorithm with an open-addressing set of the values taken.
  std::vector<std::int64_t> idx(static_cast<std::size_t>(k));
  if (k > 0) {
    // For k = 10 this gives 12, smeared to 15, so 16 slots. The table has at least k + 1 slots, so
    // probing reaches an empty one, and its power-of-two size lets the mask do the wrapping.
    const std::uint64_t mask = smear_mask(static_cast<std::uint64_t>(1.2 * static_cast<double>(k)));
    constexpr std::uint64_t kEmpty = std::numeric_limits<std::uint64_t>::max();
    std::vector<std::uint64_t> set(static_cast<std::size_t>(mask + 1), kEmpty);
    // Each round draws from 0..j and adds exactly one new value. For n = 5 and k = 2, j = 3 may
    // give 2; if j = 4 gives 2 again, 4 is taken instead. Every value is below n, so none can
    // equal kEmpty.
    for (std::uint64_t j = pop - k; j < pop; ++j) {
      const std::uint64_t val = impl_->bounded(j);
      std::uint64_t loc = val & mask;
      while (set[loc] != kEmpty && set[loc] != val) loc = (loc + 1) & mask;
      std::uint64_t taken = val;
      if (set[loc] == kEmpty) {
        set[loc] = val;
      } else {
        // val was taken before, so j itself (new by construction) goes in.
        loc = j & mask;
        while (set[loc] != kEmpty) loc = (loc + 1) & mask;
        set[loc] = j;
        taken = j;
      }
      idx[static_cast<std::size_t>(j - (pop - k))] = static_cast<std::int64_t>(taken);
    }
  }
  // Floyd's method gives a random set but not a random order, since large values can only enter in
  // late rounds. The shuffle evens out the order.
  impl_->shuffle_tail(idx, 1);
  return idx;
}

std::vector<std::int64_t> Generator::choice(std::span<const double> p, std::int64_t size, ChoiceOptions options) {
  const auto n = static_cast<std::int64_t>(p.size());
  if (n <= 0 && size != 0) throw ValueError("a must be a positive integer unless no samples are taken");

  const double atol = std::sqrt(std::numeric_limits<double>::epsilon());
  const double p_sum = kahan_sum(p);
  // Must come first: a NaN compares false in both tests below and would pass them.
  if (std::isnan(p_sum)) throw ValueError("probabilities contain NaN");
  if (std::any_of(p.begin(), p.end(), [](double v) { return v < 0.0; })) {
    throw ValueError("probabilities are not non-negative");
  }
  if (std::abs(p_sum - 1.0) > atol) throw ValueError("probabilities do not sum to 1");

  std::vector<double> cdf;
  if (options.replace) {
    check_size(size);
    std::vector<std::int64_t> out(static_cast<std::size_t>(size));
    // No uniform is drawn for an empty sample, so the generator's state stays as it was.
    if (size == 0) return out;
    normalised_cdf(p, cdf);
    // All uniforms are drawn first, then located.
    const std::vector<double> u = random(size);
    search_right_many(cdf, u, out);
    return out;
  }

  if (size > n) throw ValueError("Cannot take a larger sample than population when replace is False");
  check_size(size);
  const auto positive = std::count_if(p.begin(), p.end(), [](double v) { return v > 0.0; });
  // Without enough positive entries the loop below could not collect size distinct positions.
  if (positive < size) throw ValueError("Fewer non-zero entries in p than size");

  std::vector<double> weights(p.begin(), p.end());
  std::vector<std::int64_t> found;
  found.reserve(static_cast<std::size_t>(size));
  std::vector<char> seen(p.size(), 0);
  while (static_cast<std::int64_t>(found.size()) < size) {
    // Draws only as many uniforms as are still missing. If three draws hit 4, 1 and 4, the round
    // keeps 4 and 1, and the next one draws a single uniform with both weights set to 0 and the
    // rest rescaled.
    const std::vector<double> u = random(size - static_cast<std::int64_t>(found.size()));
    for (const std::int64_t f : found) weights[static_cast<std::size_t>(f)] = 0.0;
    normalised_cdf(weights, cdf);
    // Keep this round's new positions in order of first appearance. A
    // position found earlier has weight 0 and cannot come up again.
    std::vector<std::int64_t> round;
    for (const double x : u) {
      const std::int64_t pos = search_right(cdf, x);
      if (!seen[static_cast<std::size_t>(pos)]) {
        seen[static_cast<std::size_t>(pos)] = 1;
        round.push_back(pos);
      }
    }
    found.insert(found.end(), round.begin(), round.end());
  }
  return found;
}

std::vector<std::int64_t> Generator::permutation(std::int64_t n) {
  check_size(n);
  std::vector<std::int64_t> out(static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::int64_t>(i);
  shuffle(out);
  return out;
}

// Includes the spare half-word, without which the next 32-bit draw could not be foretold from the
// snapshot.
GeneratorState Generator::state() const {
  const u128 state = impl_->engine.raw_state();
  const u128 inc = impl_->engine.raw_increment();
  return GeneratorState{.state_high = static_cast<std::uint64_t>(state >> 64),
                        .state_low = static_cast<std::uint64_t>(state),
                        .inc_high = static_cast<std::uint64_t>(inc >> 64),
                        .inc_low = static_cast<std::uint64_t>(inc),
                        .has_uint32 = impl_->has_uint32,
                        .uinteger = impl_->uinteger};
}

std::string Generator::state_text() const {
  const GeneratorState s = state();
  // The hex fields have fixed width, so the text is at most 122 characters long and fits the
  // buffer.
  std::array<char, 160> buf{};
  const int len = std::snprintf(buf.data(), buf.size(),
                                "PCG64(state=0x%016llx%016llx, inc=0x%016llx%016llx, has_uint32=%d, uinteger=%u)",
                                static_cast<unsigned long long>(s.state_high),
                                static_cast<unsigned long long>(s.state_low),
                                static_cast<unsigned long long>(s.inc_high),
                                static_cast<unsigned long long>(s.inc_low), s.has_uint32 ? 1 : 0,
                                static_cast<unsigned>(s.uinteger));
  return std::string(buf.data(), static_cast<std::size_t>(len));
}

}  // namespace oru::rng
