/*
 * Fixes how a random-state argument becomes a generator, a seed sequence, a plain seed or a map of
 * child generators, and which of these calls leave the caller's state alone. Streams are compared
 * by their first draws, and drawing advances a generator, so the tests compare stored draws or
 * freshly built generators. resolve_random_state and check_random_state hand back the caller's own
 * generator, while the seed and spawn helpers only read its state. The hash tests compare with
 * fixed words, so a change in byte order, salting or number formatting shows up at once.
 */
#include "oru/utils/random_state.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "oru/utils/checks.hpp"
#include "utils/seed_hash.hpp"

namespace {

using oru::Category;
using oru::HashPart;
using oru::RandomState;
using oru::rng::Generator;
using oru::rng::SeedSequence;
using Words = std::vector<std::uint32_t>;

// Advances g by n steps, so a second call on the same generator returns the next stretch of its
// stream.
std::vector<std::uint64_t> draws(Generator& g, int n = 4) {
  std::vector<std::uint64_t> out;
  for (int i = 0; i < n; ++i) out.push_back(g.next_uint64());
  return out;
}
// Draws from the shared generator itself, not from a copy; the pointer must not be null.
std::vector<std::uint64_t> draws(const std::shared_ptr<Generator>& g, int n = 4) { return draws(*g, n); }

TEST(HashToWords, KnownDigests) {
  // Reference digests from an independent BLAKE2b (digest length in the
  // parameter block, salt as personalisation), read as little-endian words.
  struct Case {
    const char* label;
    std::vector<HashPart> parts;
    const char* salt;
    std::size_t digest_size;
    // One word for four digest bytes: a size of 16 gives four words, a size of 8 gives two.
    Words expected;
  };
  const std::string bytes_ff = "\xff";
  const Case cases[] = {
      {"text, integer and real fed back to back", {"stratum", 1, 2.5}, "kqz", 16,
       {0xca3fa86a, 0xcf71c594, 0x1678eb9c, 0x40d3874f}},
      {"no parts hash the empty input", {}, "kqz", 16, {0xdfbc54da, 0x6a7e8eb6, 0x7f2d5cf1, 0xb08a1be5}},
      {"shortest real text, negative and unsigned integers, raw bytes",
       {1e-05, -7, std::numeric_limits<std::uint64_t>::max(), HashPart::bytes(bytes_ff)}, "kqz", 8,
       {0x1f08686b, 0x2ece4e61}},
      {"a 16-byte salt", {"ab"}, "0123456789abcdef", 16, {0x1985ebf4, 0x7a0c0c05, 0xdacce109, 0xe1e3ba9b}},
      {"only the first 16 bytes of a longer salt count", {"ab"}, "0123456789abcdefTAIL", 16,
       {0x1985ebf4, 0x7a0c0c05, 0xdacce109, 0xe1e3ba9b}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(oru::_hash_to_words(c.parts, {.salt = c.salt, .digest_size = c.digest_size}), c.expected);
  }
  // The default salt and size.
  EXPECT_EQ(oru::_hash_to_words({"stratum", 1, 2.5}), cases[0].expected);
}

TEST(HashToWords, PartsJoinWithoutSeparator) {
  // Both sides hash the bytes "abc", so the borders between parts leave no trace. A caller that
  // needs such lists kept apart has to add a separator part.
  EXPECT_EQ(oru::_hash_to_words({"ab", "c"}), oru::_hash_to_words({"a", "bc"}));
  EXPECT_EQ(oru::_hash_to_words({"1"}), oru::_hash_to_words({1}));
  EXPECT_EQ(oru::_hash_to_words({"2.0"}), oru::_hash_to_words({2.0}));
  // Numbers are hashed as their text: the integer is "1" and the real is "1.0".
  EXPECT_NE(oru::_hash_to_words({"1"}), oru::_hash_to_words({1.0}));
  EXPECT_NE(oru::_hash_to_words({"ab"}), oru::_hash_to_words({"ab"}, {.salt = "other"}));
  EXPECT_EQ(oru::_hash_to_words({}).size(), 4u);
  EXPECT_EQ(oru::_hash_to_words({"x"}, {.salt = "kqz", .digest_size = 64}).size(), 16u);
}

TEST(HashToWords, BadDigestSize) {
  // A size must be a multiple of four from 4 to 64, the longest BLAKE2b digest. 6 and 65 are no
  // multiples, and 68 is one but too long.
  for (std::size_t size : {0u, 6u, 65u, 68u}) {
    SCOPED_TRACE(size);
    EXPECT_THROW((void)oru::_hash_to_words({"x"}, {.salt = "kqz", .digest_size = size}), oru::ValueError);
  }
}

TEST(RandomStateArg, Construction) {
  EXPECT_TRUE(RandomState().is_unset());
  EXPECT_TRUE(RandomState(std::nullopt).is_unset());
  EXPECT_EQ(RandomState(7u).seed(), 7);
  // A negative seed can be held here; it is refused only when a generator is to be built from it.
  EXPECT_EQ(RandomState(-3).seed(), -3);
  // Seeds are kept as signed 64-bit integers, so this value fails on construction, as does a null
  // generator, which is not taken as unset.
  EXPECT_THROW((void)RandomState{std::numeric_limits<std::uint64_t>::max()}, oru::OverflowError);
  EXPECT_THROW((void)RandomState{std::shared_ptr<Generator>()}, oru::ValueError);
}

TEST(ResolveRandomState, Generators) {
  auto g = std::make_shared<Generator>(5);
  // The caller's generator itself: drawing from the result advances it.
  EXPECT_EQ(oru::resolve_random_state(g), g);

  // One integer seed, one stream; a seed sequence seeds as it would directly.
  EXPECT_EQ(draws(oru::resolve_random_state(42)), draws(oru::resolve_random_state(42)));
  EXPECT_NE(draws(oru::resolve_random_state(42)), draws(oru::resolve_random_state(43)));
  // A named variable is needed because draws takes a non-const reference, which cannot bind to a
  // temporary.
  Generator direct(SeedSequence(42));
  EXPECT_EQ(draws(oru::resolve_random_state(SeedSequence(42))), draws(direct));

  // Unset draws fresh entropy every time.
  EXPECT_NE(draws(oru::resolve_random_state({})), draws(oru::resolve_random_state({})));
  EXPECT_THROW((void)oru::resolve_random_state(-1), oru::ValueError);
}

TEST(ResolveSeedSequence, FromGeneratorReadsWithoutAdvancing) {
  auto g = std::make_shared<Generator>(11);
  const auto before = g->state();
  // The sequence is derived from the current state alone, so two calls without a draw between them
  // give the same sequence, not independent ones.
  const SeedSequence a = oru::resolve_seed_sequence(g);
  const SeedSequence b = oru::resolve_seed_sequence(g);
  EXPECT_EQ(g->state(), before);
  EXPECT_EQ(a.generate_state_u32(4), b.generate_state_u32(4));
  EXPECT_EQ(a.entropy().size(), 4u);

  // A copy in the same state gives the same sequence; a draw changes it.
  auto twin = std::make_shared<Generator>(*g);
  EXPECT_EQ(oru::resolve_seed_sequence(twin).generate_state_u32(4), a.generate_state_u32(4));
  (void)g->next_uint64();
  EXPECT_NE(oru::resolve_seed_sequence(g).generate_state_u32(4), a.generate_state_u32(4));
}

TEST(ResolveSeedSequence, OtherInputs) {
  EXPECT_EQ(oru::resolve_seed_sequence(9).generate_state_u32(4), SeedSequence(9).generate_state_u32(4));
  SeedSequence mine(3);
  (void)mine.spawn(2);
  const SeedSequence got = oru::resolve_seed_sequence(mine);
  EXPECT_EQ(got.generate_state_u32(4), mine.generate_state_u32(4));
  // The count of spawned children comes along with the sequence instead of starting again at zero.
  EXPECT_EQ(got.n_children_spawned(), 2u);
  EXPECT_NE(oru::resolve_seed_sequence({}).entropy(), oru::resolve_seed_sequence({}).entropy());
}

TEST(SeedFromRandomState, Cases) {
  EXPECT_EQ(oru::seed_from_random_state({}), std::nullopt);
  // An integer is passed through unchanged over the full signed range, even negative values that
  // resolve_random_state would refuse.
  for (std::int64_t seed : {std::int64_t{0}, std::int64_t{7}, std::int64_t{-12},
                            std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}) {
    SCOPED_TRACE(seed);
    EXPECT_EQ(oru::seed_from_random_state(seed), seed);
  }

  const SeedSequence seq(2024);
  const auto from_seq = oru::seed_from_random_state(seq);
  ASSERT_TRUE(from_seq);
  EXPECT_EQ(from_seq, oru::seed_from_random_state(seq));
  // The seed is the first 32-bit word of the sequence, widened to 64 bits, so it is never
  // negative.
  EXPECT_EQ(*from_seq, static_cast<std::int64_t>(seq.generate_state_u32(1)[0]));

  auto g = std::make_shared<Generator>(1);
  const auto from_gen = oru::seed_from_random_state(g);
  ASSERT_TRUE(from_gen);
  EXPECT_GE(*from_gen, 0);
  // The same bound holds for a generator: the seed fits in 32 bits.
  EXPECT_LE(*from_gen, std::int64_t{0xffffffff});
  EXPECT_EQ(from_gen, oru::seed_from_random_state(g));
  (void)g->next_uint32();
  EXPECT_NE(from_gen, oru::seed_from_random_state(g));
}

// The streams of a map of child generators, key by key.
std::vector<std::vector<std::uint64_t>> streams(const oru::CategoryMap<std::shared_ptr<Generator>>& m) {
  std::vector<std::vector<std::uint64_t>> out;
  // The map is const but its generators are not: drawing here advances them. A second call on the
  // same map would return later draws, which is why the tests spawn a new map for each comparison.
  for (const auto& [k, g] : m) out.push_back(draws(g));
  return out;
}

TEST(SpawnChildRngs, ChildOfPositionUnderTheSaltedRoot) {
  // Child i of seed s is the i-th spawn of the sequence keyed by the salt read
  // as a big-endian integer: "pqw_brood" is 0x70_71775f62_726f6f64.
  const auto kids = oru::spawn_child_rngs(99, {"A", "B", "C"});
  ASSERT_EQ(kids.size(), 3u);
  // The nine salt bytes are cut into 32-bit words from the end: "rood" is the lowest word, "qw_b"
  // the next, and the leading "p" fills the last one alone.
  const Words salt = {0x726f6f64, 0x71775f62, 0x70};
  std::size_t i = 0;
  for (const auto& [key, gen] : kids) {
    SCOPED_TRACE(key.str());
    // The spawn key has two parts, the salt words and then the position of the child; the key's
    // own text does not enter.
    Generator expected(SeedSequence(99, {.spawn_key = {salt, {static_cast<std::uint32_t>(i)}}}));
    EXPECT_EQ(draws(gen), draws(expected));
    ++i;
  }
  EXPECT_EQ(kids.keys(), (std::vector<Category>{"A", "B", "C"}));
}

TEST(SpawnChildRngs, Reproducibility) {
  const std::vector<Category> keys = {"north", "south", 3};
  EXPECT_EQ(streams(oru::spawn_child_rngs(42, keys)), streams(oru::spawn_child_rngs(42, keys)));
  // An integer seed and the seed sequence built from it give the same children.
  EXPECT_EQ(streams(oru::spawn_child_rngs(42, keys)), streams(oru::spawn_child_rngs(SeedSequence(42), keys)));
  EXPECT_NE(streams(oru::spawn_child_rngs(42, keys)), streams(oru::spawn_child_rngs(43, keys)));
  EXPECT_NE(streams(oru::spawn_child_rngs(42, keys)),
            streams(oru::spawn_child_rngs(42, keys, {.salt = "another salt"})));
  // Every byte of the salt counts, also beyond 16.
  EXPECT_NE(streams(oru::spawn_child_rngs(42, keys, {.salt = "0123456789abcdef-1"})),
            streams(oru::spawn_child_rngs(42, keys, {.salt = "0123456789abcdef-2"})));
  // Children differ from each other.
  const auto s = streams(oru::spawn_child_rngs(42, keys));
  EXPECT_NE(s[0], s[1]);
  EXPECT_NE(s[1], s[2]);
}

TEST(SpawnChildRngs, PositionDecidesNotValue) {
  const auto ab = oru::spawn_child_rngs(5, {"a", "b"});
  const auto ba = oru::spawn_child_rngs(5, {"b", "a"});
  // "a" is child 0 in one map and child 1 in the other, so its stream changes with the order.
  // Putting a key in front of others therefore changes their streams too.
  EXPECT_NE(draws(ab.at("a")), draws(ba.at("a")));
  EXPECT_EQ(draws(oru::spawn_child_rngs(5, {"a", "b"}).at("a")), draws(oru::spawn_child_rngs(5, {"b", "a"}).at("b")));
}

TEST(SpawnChildRngs, RepeatedKeys) {
  // A repeat keeps its first place, takes the generator of its last
  // occurrence, and still counts as a child.
  const auto dup = oru::spawn_child_rngs(8, {"a", "b", "a"});
  ASSERT_EQ(dup.size(), 2u);
  EXPECT_EQ(dup.keys(), (std::vector<Category>{"a", "b"}));
  // Three distinct keys give children 0, 1 and 2 to compare with. In dup the second "a" is child
  // 2, so it must match "z", while "b" remains child 1 and matches "y".
  const auto plain = oru::spawn_child_rngs(8, {"x", "y", "z"});
  EXPECT_EQ(draws(dup.at("a")), draws(plain.at("z")));
  EXPECT_EQ(draws(oru::spawn_child_rngs(8, {"a", "b", "a"}).at("b")), draws(oru::spawn_child_rngs(8, {"x", "y", "z"}).at("y")));
  // 1, 1.0 and true are one key.
  EXPECT_EQ(oru::spawn_child_rngs(8, {1, 1.0, true}).size(), 1u);
}

TEST(SpawnChildRngs, EmptyKeysAndCallerState) {
  EXPECT_TRUE(oru::spawn_child_rngs({}, {}).empty());
  EXPECT_TRUE(oru::spawn_child_rngs(1, {}).empty());

  // The caller's seed sequence is never spawned from.
  SeedSequence seq(77);
  const auto first = streams(oru::spawn_child_rngs(seq, {"a", "b"}));
  // Since the count does not move, spawning again from the same sequence repeats the same
  // children. New ones need another seed or salt.
  EXPECT_EQ(seq.n_children_spawned(), 0u);
  EXPECT_EQ(streams(oru::spawn_child_rngs(seq, {"a", "b"})), first);

  // A generator is read, not advanced; once it draws, the children change.
  auto g = std::make_shared<Generator>(77);
  const auto before = g->state();
  const auto from_gen = streams(oru::spawn_child_rngs(g, {"a", "b"}));
  // streams has drawn from the children by now, so an unchanged state also shows that they do not
  // share it with g.
  EXPECT_EQ(g->state(), before);
  EXPECT_EQ(streams(oru::spawn_child_rngs(g, {"a", "b"})), from_gen);
  (void)g->random();
  EXPECT_NE(streams(oru::spawn_child_rngs(g, {"a", "b"})), from_gen);
}

TEST(CheckRandomState, Cases) {
  auto g = std::make_shared<Generator>(3);
  EXPECT_EQ(oru::check_random_state(g), g);
  EXPECT_EQ(draws(oru::check_random_state(10)), draws(oru::check_random_state(10)));
  EXPECT_NE(draws(oru::check_random_state()), draws(oru::check_random_state()));
  EXPECT_THROW((void)oru::check_random_state(-5), oru::ValueError);
  // resolve_random_state accepts a seed sequence, but this function does not. The exception is
  // caught by type so that both its class and its text are checked.
  try {
    (void)oru::check_random_state(SeedSequence(1));
    FAIL() << "a seed sequence was accepted";
  } catch (const oru::TypeError& e) {
    EXPECT_STREQ(e.what(), "Unsupported random state type: SeedSequence");
  }
}

}  // namespace
