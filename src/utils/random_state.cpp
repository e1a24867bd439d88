/*
 * Turns a RandomState, which holds nothing, an integer seed, a generator or a seed sequence, into
 * whichever form a caller needs. resolve_random_state gives a generator to draw from, while
 * resolve_seed_sequence gives a seed sequence and is the shared step behind spawn_child_rngs and
 * seed_from_random_state. A generator reaches that second path through its state text, which
 * _hash_to_words condenses into seed words. Only an unset state brings in operating system
 * entropy; the other forms give repeatable results.
 */
#include "oru/utils/random_state.hpp"

#include <charconv>
#include <span>
#include <system_error>

#include "oru/exceptions.hpp"
#include "oru/rng/blake2b.hpp"
#include "oru/value.hpp"
#include "utils/seed_hash.hpp"

namespace oru {
namespace {

// Personalisation used when a generator's state must be turned into a seed.
constexpr std::string_view GENERATOR_STATE_SALT = "mlt_drawsalts";

// Merges several lambdas into one visitor. std::visit then refuses to compile if some alternative
// of the variant is left without a matching lambda.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

template <std::integral T>
void feed_integer(rng::Blake2b& hasher, T value) {
  // The longest 64-bit texts, such as -9223372036854775808, take 20 characters, so to_chars cannot
  // run out of room and its error code needs no test.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  hasher.update(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
}

}  // namespace

void RandomState::throw_seed_overflow(std::uint64_t seed) {
  std::string msg = "integer ";
  msg += std::to_string(seed);
  msg += " is too large for a 64-bit signed integer";
  throw OverflowError(msg);
}

RandomState::RandomState(Generator generator) : v_(std::move(generator)) {
  // Tests the stored pointer, since the parameter is empty after the move.
  if (!std::get<Generator>(v_)) throw ValueError("random state generator must not be null");
}

const RandomState::Generator& RandomState::generator() const noexcept {
  // Gives the function something to refer to when no generator is held, so callers get a null
  // pointer rather than a dangling reference.
  static const Generator none;
  if (const auto* g = std::get_if<Generator>(&v_)) return *g;
  return none;
}

std::vector<std::uint32_t> _hash_to_words(const std::vector<HashPart>& parts, const HashToWordsOptions& options) {
  // Checked before hashing so that a bad size never yields a partial word.
  if (options.digest_size < 1 || options.digest_size > 64)
    throw ValueError("digest_size must be between 1 and 64");
  if (options.digest_size % 4 != 0) throw ValueError("digest_size must be a multiple of 4");

  rng::Blake2b hasher(options.digest_size, rng::bytes_of(options.salt));
  // Parts go in strictly in order, so swapping two different parts generally changes the words.
  // Numbers are fed as text, which keeps the hash independent of the host's byte order.
  for (const HashPart& part : parts) {
    std::visit(Overloaded{
                   [&](std::string_view text) { hasher.update(text); },
                   [&](const HashPart::Bytes& b) { hasher.update(b.data); },
                   [&](std::int64_t i) { feed_integer(hasher, i); },
                   [&](std::uint64_t u) { feed_integer(hasher, u); },
                   [&](double d) { hasher.update(format_real(d)); },
               },
               part.value());
  }
  const std::vector<std::uint8_t> digest = hasher.final();
  std::vector<std::uint32_t> words(digest.size() / 4);
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Lowest byte first, whatever the host's byte order: bytes 1, 2, 0, 0 give 1 + 2 * 256 = 513.
    // The default digest of 16 bytes yields four words.
    words[i] = static_cast<std::uint32_t>(digest[4 * i]) | (static_cast<std::uint32_t>(digest[4 * i + 1]) << 8) |
               (static_cast<std::uint32_t>(digest[4 * i + 2]) << 16) |
               (static_cast<std::uint32_t>(digest[4 * i + 3]) << 24);
  }
  return words;
}

// A generator is handed back as the same shared object, so draws from the result advance the
// caller's generator too. The other forms produce a new generator on each call: a seed or sequence
// starts the same stream again, an unset state a fresh one.
std::shared_ptr<rng::Generator> resolve_random_state(const RandomState& random_state) {
  return std::visit(Overloaded{
                        [](std::monostate) {
                          return std::make_shared<rng::Generator>(rng::SeedSequence::from_os_entropy());
                        },
                        [](std::int64_t seed) { return std::make_shared<rng::Generator>(seed); },
                        [](const RandomState::Generator& g) { return g; },
                        [](const rng::SeedSequence& seq) { return std::make_shared<rng::Generator>(seq); },
                    },
                    random_state.value());
}

rng::SeedSequence resolve_seed_sequence(const RandomState& random_state) {
  return std::visit(Overloaded{
                        [](std::monostate) { return rng::SeedSequence::from_os_entropy(); },
                        [](std::int64_t seed) { return rng::SeedSequence(seed); },
                        [](const RandomState::Generator& g) {
                          // Reading the state does not advance the caller's generator.
                          const std::string state = g->state_text();
                          // Equal states give equal sequences, so two calls with no draw in
                          // between agree. The separate salt keeps these words apart from hashes
                          // of the same text under the default salt.
                          return rng::SeedSequence(
                              _hash_to_words({HashPart(state)}, {.salt = std::string(GENERATOR_STATE_SALT)}));
                        },
                        [](const rng::SeedSequence& seq) { return seq; },
                    },
                    random_state.value());
}

// Children are matched to keys by position, so reordering the keys changes which stream each one
// gets. Passing the same generator twice, without drawing from it in between, yields the same
// children.
CategoryMap<std::shared_ptr<rng::Generator>> spawn_child_rngs(const RandomState& rng_or_state,
                                                               const std::vector<Category>& keys,
                                                               const SpawnChildRngsOptions& options) {
  CategoryMap<std::shared_ptr<rng::Generator>> out;
  // Nothing to draw for: do not even resolve, so unset costs no entropy.
  if (keys.empty()) return out;

  const rng::SeedSequence root = resolve_seed_sequence(rng_or_state);
  // A fresh salted copy of the root: its own spawn counter starts at zero, so
  // the caller's sequence is never spawned from and repeated calls agree.
  std::vector<rng::Words> spawn_key = root.spawn_key();
  // The salt is appended to the root's spawn key while the entropy stays the same, so callers with
  // different salts get separate families of children from one root.
  spawn_key.push_back(rng::integer_words_from_big_endian(rng::bytes_of(options.salt)));
  rng::SeedSequence salted(root.entropy(), {.spawn_key = std::move(spawn_key), .pool_size = root.pool_size()});

  // One child per entry of keys, so a repeated key uses up a child of its own.
  std::vector<rng::SeedSequence> children = salted.spawn(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    out.set(keys[i], std::make_shared<rng::Generator>(children[i]));
  }
  return out;
}

std::optional<std::int64_t> seed_from_random_state(const RandomState& random_state) {
  // Must come first: resolving an unset state would draw entropy and turn "no seed" into a random
  // one.
  if (random_state.is_unset()) return std::nullopt;
  // An integer seed is returned unchanged, without hashing.
  if (auto seed = random_state.seed()) return seed;
  const std::vector<std::uint32_t> word = resolve_seed_sequence(random_state).generate_state_u32(1);
  // A 32-bit unsigned word always fits, so a derived seed lies between 0 and 4294967295.
  return static_cast<std::int64_t>(word.front());
}

}  // namespace oru
