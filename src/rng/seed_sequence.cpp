/*
 * Turns entropy words of any length into a fixed-size pool of hashed 32-bit words, and expands
 * that pool into as many seed words as asked for. The constructor joins entropy and spawn key and
 * mixes them once; generating state only reads the pool, so repeated calls give the same words.
 * Spawning derives children from the same entropy with a longer key and advances a counter, the
 * one member that changes after construction.
 */
#include "oru/rng/seed_sequence.hpp"

#include <limits>
#include <random>
#include <string>

namespace oru::rng {
namespace {

// Hash-mixing constants of the seed_seq design (32-bit words).
constexpr std::uint32_t kInitA = 0x43b0d7e5U;
constexpr std::uint32_t kMultA = 0x931e8875U;
constexpr std::uint32_t kInitB = 0x8b51f9ddU;
constexpr std::uint32_t kMultB = 0x58f38dedU;
constexpr std::uint32_t kMixMultL = 0xca01f9ddU;
constexpr std::uint32_t kMixMultR = 0x4973f715U;
constexpr unsigned kXShift = 16;

// Hashes one word; the multiplier evolves with every call.
std::uint32_t hashmix(std::uint32_t value, std::uint32_t& hash_const) {
  // hash_const is updated for the caller, so equal words hash differently at each call and the
  // order of the calls is part of the result.
  value ^= hash_const;
  hash_const *= kMultA;
  value *= hash_const;
  value ^= value >> kXShift;
  return value;
}

std::uint32_t mix(std::uint32_t x, std::uint32_t y) {
  // Unsigned arithmetic wraps modulo 2^32 by design. The two multipliers differ, so swapping x and
  // y changes the result.
  std::uint32_t result = kMixMultL * x - kMixMultR * y;
  result ^= result >> kXShift;
  return result;
}

// High zero words do not change the integer, so {7, 0, 0} becomes {7}. Zero and empty input both
// end as {0}.
void strip_high_zeros(Words& words) {
  while (words.size() > 1 && words.back() == 0) words.pop_back();
  if (words.empty()) words.push_back(0);
}

std::vector<std::uint32_t> mix_pool(std::size_t pool_size, const Words& entropy) {
  std::vector<std::uint32_t> pool(pool_size, 0);
  std::uint32_t hash_const = kInitA;
  // Fill the pool with the first entropy words; a short entropy keeps the hash running on zeros.
  for (std::size_t i = 0; i < pool_size; ++i) {
    pool[i] = hashmix(i < entropy.size() ? entropy[i] : 0U, hash_const);
  }
  // Let every word influence every other, so late words reach early ones.
  for (std::size_t src = 0; src < pool_size; ++src) {
    for (std::size_t dst = 0; dst < pool_size; ++dst) {
      if (src != dst) pool[dst] = mix(pool[dst], hashmix(pool[src], hash_const));
    }
  }
  // Fold in entropy beyond the pool size, each word into every pool word.
  for (std::size_t src = pool_size; src < entropy.size(); ++src) {
    for (std::size_t dst = 0; dst < pool_size; ++dst) {
      pool[dst] = mix(pool[dst], hashmix(entropy[src], hash_const));
    }
  }
  return pool;
}

}  // namespace

Words integer_words(std::uint64_t value) {
  // Least significant word first: 2^32 + 5 gives {5, 1}, and 5 gives {5}.
  Words words{static_cast<std::uint32_t>(value & 0xffffffffU), static_cast<std::uint32_t>(value >> 32)};
  strip_high_zeros(words);
  return words;
}

Words integer_words_from_big_endian(std::span<const std::uint8_t> bytes) {
  Words words((bytes.size() + 3) / 4, 0);
  // The last byte is the least significant one.
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    const std::uint8_t byte = bytes[bytes.size() - 1 - k];
    // The bytes 01 02 03 04 05 give {0x02030405, 0x00000001}: four bytes fill a word from its low
    // end, and the leading 01 starts the next.
    words[k / 4] |= static_cast<std::uint32_t>(byte) << (8 * (k % 4));
  }
  strip_high_zeros(words);
  return words;
}

SeedSequence::SeedSequence(Words entropy, SeedSequenceOptions options)
    : entropy_(std::move(entropy)),
      spawn_key_(std::move(options.spawn_key)),
      n_children_spawned_(options.n_children_spawned) {
  if (options.pool_size < default_pool_size) {
    throw ValueError("The size of the entropy pool should be at least " + std::to_string(default_pool_size));
  }
  for (Words& part : spawn_key_) strip_high_zeros(part);

  Words assembled = entropy_;
  // Padding keeps the key apart from the entropy. Without it, entropy {1} with key {2} would
  // assemble to the same words as entropy {1, 2} and give the same pool.
  if (!spawn_key_.empty() && assembled.size() < options.pool_size) {
    assembled.resize(options.pool_size, 0);
  }
  for (const Words& part : spawn_key_) assembled.insert(assembled.end(), part.begin(), part.end());
  pool_ = mix_pool(options.pool_size, assembled);
}

SeedSequence SeedSequence::from_integer_words(std::span<const std::uint32_t> words, SeedSequenceOptions options) {
  Words entropy(words.begin(), words.end());
  strip_high_zeros(entropy);
  return SeedSequence(std::move(entropy), std::move(options));
}

SeedSequence SeedSequence::from_os_entropy(SeedSequenceOptions options) {
  // Validate before touching the device, so a bad pool size draws nothing.
  if (options.pool_size < default_pool_size) {
    throw ValueError("The size of the entropy pool should be at least " + std::to_string(default_pool_size));
  }
  std::random_device device;
  Words entropy(options.pool_size);
  for (auto& word : entropy) word = static_cast<std::uint32_t>(device());
  return from_integer_words(entropy, std::move(options));
}

std::vector<SeedSequence> SeedSequence::spawn(std::size_t n_children) {
  // Compares by subtraction, because the sum itself could wrap and hide the overflow.
  if (n_children > std::numeric_limits<std::uint64_t>::max() - n_children_spawned_) {
    throw OverflowError("spawn counter would overflow");
  }
  std::vector<SeedSequence> children;
  children.reserve(n_children);
  for (std::uint64_t i = 0; i < n_children; ++i) {
    SeedSequenceOptions child_options{.spawn_key = spawn_key_, .pool_size = pool_.size()};
    // A child's key is its parent's key plus its running number: spawn(2) followed by spawn(3)
    // gives 0, 1 and then 2, 3, 4, so no number is used twice by this parent.
    child_options.spawn_key.push_back(integer_words(n_children_spawned_ + i));
    children.emplace_back(entropy_, std::move(child_options));
  }
  // Moves on only after all children are built, so an exception in the loop leaves the counter
  // unchanged.
  n_children_spawned_ += n_children;
  return children;
}

std::vector<std::uint32_t> SeedSequence::generate_state_u32(std::size_t n_words) const {
  std::vector<std::uint32_t> state(n_words);
  std::uint32_t hash_const = kInitB;
  for (std::size_t i = 0; i < n_words; ++i) {
    // Cycles through the pool when more words are asked for than it holds; the evolving constant
    // makes the repeats differ. A longer request begins with the same words as a shorter one.
    std::uint32_t value = pool_[i % pool_.size()];
    value ^= hash_const;
    hash_const *= kMultB;
    value *= hash_const;
    value ^= value >> kXShift;
    state[i] = value;
  }
  return state;
}

std::vector<std::uint64_t> SeedSequence::generate_state_u64(std::size_t n_words) const {
  // Keeps 2 * n_words from wrapping to a small count, which the loop below would read past.
  if (n_words > std::numeric_limits<std::size_t>::max() / 2) throw ValueError("n_words is too large");
  const std::vector<std::uint32_t> words = generate_state_u32(2 * n_words);
  std::vector<std::uint64_t> state(n_words);
  for (std::size_t i = 0; i < n_words; ++i) {
    // The earlier word is the low half, fixed by shifts and so the same on any byte order.
    state[i] = static_cast<std::uint64_t>(words[2 * i]) | (static_cast<std::uint64_t>(words[2 * i + 1]) << 32);
  }
  return state;
}

}  // namespace oru::rng
