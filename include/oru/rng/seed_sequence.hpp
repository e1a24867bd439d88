#pragma once
// The seed-sequence entropy pool: turns a seed of any width, plus a spawn key,
// into well-mixed 32-bit state words, and spawns independent child sequences.
//
// The mixing is O'Neill's seed_seq design with a pool of (by default) four
// 32-bit words, the same algorithm and constants as the widely published
// SeedSequence, so a seed here gives the same state words as it does there.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "oru/exceptions.hpp"

namespace oru::rng {

/// A non-negative integer of any width (or a list of words), as 32-bit words,
/// low word first.
using Words = std::vector<std::uint32_t>;

/// The words of a non-negative integer, low word first, without high zero
/// words; 0 is the single word 0.
[[nodiscard]] Words integer_words(std::uint64_t value);

/// The words of the unsigned integer whose big-endian bytes are `bytes` (first
/// byte most significant), low word first, without high zero words. An empty
/// input is 0, the single word 0.
[[nodiscard]] Words integer_words_from_big_endian(std::span<const std::uint8_t> bytes);

/// The optional parts of a seed sequence.
struct SeedSequenceOptions {
  /// Non-negative integers of any width, each given as words low word first.
  /// High zero words are dropped, an empty element counts as 0.
  std::vector<Words> spawn_key{};
  /// The number of 32-bit words in the pool; at least 4.
  std::size_t pool_size = 4;
  /// Where the numbering of the next spawned children starts.
  std::uint64_t n_children_spawned = 0;
};

/// An entropy pool. Its entropy is an integer of any width or a list of 32-bit
/// words; the words that feed the pool are the entropy words followed by the
/// words of every spawn-key integer in order. When a spawn key is present and
/// the entropy has fewer words than the pool, the entropy is first padded with
/// zero words up to the pool size, so that a child's key cannot be mistaken
/// for a longer seed.
///
/// A sequence is an ordinary value; copies are independent (also their spawn
/// counters). Not for concurrent mutation.
class SeedSequence {
 public:
  static constexpr std::size_t default_pool_size = 4;

  /// Entropy from an integer (any integral type, a flag being 0 or 1).
  /// ValueError "expected non-negative integer" for a negative value.
  template <std::integral T>
  explicit SeedSequence(T entropy, SeedSequenceOptions options = {})
      : SeedSequence(integer_entropy(entropy), std::move(options)) {}

  /// Entropy from a list of 32-bit words, used as given (trailing zero words
  /// count; an empty list contributes no entropy words).
  explicit SeedSequence(Words entropy, SeedSequenceOptions options = {});

  /// Entropy from a non-negative integer of any width given as its words, low
  /// word first. Unlike the list constructor, high zero words are dropped
  /// first, so {5, 0} and {5} give the same sequence as the integer 5.
  [[nodiscard]] static SeedSequence from_integer_words(std::span<const std::uint32_t> words,
                                                       SeedSequenceOptions options = {});

  /// Fresh entropy from the operating system: 32 bits per pool word (128 bits
  /// with the default pool), taken as one integer.
  [[nodiscard]] static SeedSequence from_os_entropy(SeedSequenceOptions options = {});

  /// The entropy words (for an integer: its words, low word first).
  [[nodiscard]] const Words& entropy() const noexcept { return entropy_; }
  /// The spawn key, one word vector per integer, each without high zero words.
  [[nodiscard]] const std::vector<Words>& spawn_key() const noexcept { return spawn_key_; }
  [[nodiscard]] std::size_t pool_size() const noexcept { return pool_.size(); }
  [[nodiscard]] std::uint64_t n_children_spawned() const noexcept { return n_children_spawned_; }

  /// `n_children` new sequences with the same entropy and pool size whose
  /// spawn keys are this key extended by n_children_spawned(), +1, …; the
  /// counter then advances by `n_children`. OverflowError when the counter
  /// would pass 2^64 - 1.
  [[nodiscard]] std::vector<SeedSequence> spawn(std::size_t n_children);

  /// `n_words` 32-bit state words drawn from the pool (cycling through it).
  /// The pool is not changed: the same call gives the same words.
  [[nodiscard]] std::vector<std::uint32_t> generate_state_u32(std::size_t n_words) const;

  /// `n_words` 64-bit state words: 2 × `n_words` 32-bit words paired low word
  /// first.
  [[nodiscard]] std::vector<std::uint64_t> generate_state_u64(std::size_t n_words) const;

 private:
  template <std::integral T>
  static Words integer_entropy(T value) {
    if constexpr (std::is_signed_v<T>) {
      if (value < 0) throw ValueError("expected non-negative integer");
    }
    return integer_words(static_cast<std::uint64_t>(value));
  }

  Words entropy_;
  std::vector<Words> spawn_key_;
  std::uint64_t n_children_spawned_ = 0;
  std::vector<std::uint32_t> pool_;
};

}  // namespace oru::rng
