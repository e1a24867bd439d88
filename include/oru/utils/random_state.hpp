#pragma once
// Reproducible random streams: one random-state argument, turned into a
// generator, a seed sequence, an integer seed for the frame engine's seeded
// shuffles and samples, or one independent generator per key (per stratum).
//
//   auto rng = oru::resolve_random_state(42);             // PCG64 seeded from 42
//   auto kids = oru::spawn_child_rngs(rng, {"A", "B"});   // one stream per stratum
//   auto seed = oru::seed_from_random_state(42);          // 42
//
// A RandomState is closed: unset, an integer seed, a shared generator or a
// seed sequence. Nothing else converts to it, so a seed can never be dropped
// in favour of fresh entropy by accident.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "oru/arg.hpp"
#include "oru/category.hpp"
#include "oru/exceptions.hpp"
#include "oru/rng/generator.hpp"
#include "oru/rng/seed_sequence.hpp"

namespace oru {

/// The random-state argument of every operation that draws.
///
/// A generator is held by shared pointer: resolving it gives back that very
/// generator, so the library's draws advance the caller's stream.
class RandomState {
 public:
  using Generator = std::shared_ptr<rng::Generator>;
  using Variant = std::variant<std::monostate, std::int64_t, Generator, rng::SeedSequence>;

  /// Unset: fresh operating-system entropy wherever a generator is needed.
  RandomState() noexcept = default;
  RandomState(std::nullopt_t) noexcept {}  // NOLINT: implicit by design
  RandomState(Unset) noexcept {}           // NOLINT

  /// An integer seed. Unsigned values above INT64_MAX cannot be held:
  /// OverflowError.
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  RandomState(T seed) : v_(to_seed(seed)) {}  // NOLINT

  /// A generator shared with the caller. ValueError for a null pointer.
  RandomState(Generator generator);  // NOLINT
  /// A seed sequence (copied; the caller's sequence is never changed).
  RandomState(rng::SeedSequence seq) noexcept : v_(std::move(seq)) {}  // NOLINT

  [[nodiscard]] bool is_unset() const noexcept { return std::holds_alternative<std::monostate>(v_); }
  /// The integer seed, when this holds one.
  [[nodiscard]] std::optional<std::int64_t> seed() const noexcept {
    if (const auto* s = std::get_if<std::int64_t>(&v_)) return *s;
    return std::nullopt;
  }
  /// The generator, when this holds one (else null).
  [[nodiscard]] const Generator& generator() const noexcept;
  /// The seed sequence, when this holds one (else null).
  [[nodiscard]] const rng::SeedSequence* seed_sequence() const noexcept { return std::get_if<rng::SeedSequence>(&v_); }
  [[nodiscard]] const Variant& value() const noexcept { return v_; }

 private:
  [[noreturn]] static void throw_seed_overflow(std::uint64_t seed);
  template <std::integral T>
  static std::int64_t to_seed(T seed) {
    if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
      if (seed > static_cast<T>(std::numeric_limits<std::int64_t>::max())) throw_seed_overflow(seed);
    }
    return static_cast<std::int64_t>(seed);
  }

  Variant v_;
};

/// A generator for the random state: the caller's generator itself; a new
/// PCG64 generator seeded from a seed sequence or from an integer seed
/// (ValueError "expected non-negative integer" for a negative one); one seeded
/// from fresh operating-system entropy when unset.
[[nodiscard]] std::shared_ptr<rng::Generator> resolve_random_state(const RandomState& random_state);

/// A seed sequence for the random state: a copy of the one given; one with an
/// integer seed as entropy (ValueError for a negative seed); for a generator,
/// one whose entropy is the 4 words of the hash of its state (read, not
/// advanced) under the salt "mlt_drawsalts"; fresh entropy when unset.
[[nodiscard]] rng::SeedSequence resolve_seed_sequence(const RandomState& random_state);

struct SpawnChildRngsOptions {
  /// Read as one big-endian unsigned integer and appended to the root's spawn
  /// key; every byte counts.
  std::string salt = "pqw_brood";
};

/// One independent generator per key, the i-th key getting the i-th child of
/// one spawn from a salted copy of the random state's seed sequence: position
/// decides, never the key's value, so pass keys in a fixed order (the sorted
/// distinct strata). A repeated key keeps its first position and the
/// generator of its last. No keys: an empty map, and nothing is resolved.
/// The caller's seed sequence and generator are never changed.
[[nodiscard]] CategoryMap<std::shared_ptr<rng::Generator>> spawn_child_rngs(
    const RandomState& rng_or_state, const std::vector<Category>& keys, const SpawnChildRngsOptions& options = {});

/// The integer seed of the frame engine's seeded operations: unset stays
/// unset, an integer seed is returned as it is (negative included), anything
/// else gives the first 32-bit state word of resolve_seed_sequence.
[[nodiscard]] std::optional<std::int64_t> seed_from_random_state(const RandomState& random_state);

}  // namespace oru
