#include "oru/rng/seed_sequence.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "oru/exceptions.hpp"

namespace {

using oru::rng::integer_words;
using oru::rng::integer_words_from_big_endian;
using oru::rng::SeedSequence;
using oru::rng::Words;

struct StateCase {
  const char* name;
  std::function<SeedSequence()> make;
  std::vector<std::uint32_t> expected;  // the first 4 state words
};

// Reference words of the seed-sequence algorithm (the first row is the
// published state of the seed 42; the others follow from the padding rule
// for spawn keys and were checked against a separate implementation).
const std::vector<StateCase>& state_cases() {
  static const std::vector<StateCase> cases = {
      {"seed_42", [] { return SeedSequence(42); }, {3444837047U, 2669555309U, 2046530742U, 3581440988U}},
      {"seed_42_first_child", [] { return SeedSequence(42).spawn(1).at(0); },
       {2684470948U, 3757501821U, 1691896351U, 1126406280U}},
      {"seed_42_second_child", [] { return SeedSequence(42).spawn(2).at(1); },
       {4091952314U, 31242083U, 366899054U, 1794014678U}},
      // A spawn key pads the entropy to the pool size, so this is the same
      // pool as the word list 42, 0, 0, 0, 0 without a key.
      {"explicit_key_0", [] { return SeedSequence(42, {.spawn_key = {{0}}}); },
       {2684470948U, 3757501821U, 1691896351U, 1126406280U}},
      {"padded_word_list", [] { return SeedSequence(Words{42, 0, 0, 0, 0}); },
       {2684470948U, 3757501821U, 1691896351U, 1126406280U}},
      {"key_element_high_zeros_dropped", [] { return SeedSequence(42, {.spawn_key = {{1, 0, 0}}}); },
       {4091952314U, 31242083U, 366899054U, 1794014678U}},
  };
  return cases;
}

TEST(SeedSequence, ReferenceStateWords) {
  for (const auto& c : state_cases()) {
    SCOPED_TRACE(c.name);
    const SeedSequence seq = c.make();
    EXPECT_EQ(seq.generate_state_u32(4), c.expected);
    // Generating does not consume the pool.
    EXPECT_EQ(seq.generate_state_u32(4), c.expected);
  }
}

TEST(SeedSequence, LongerStatesCycleThroughThePoolAndU64PairsLowWordFirst) {
  const SeedSequence seq(42);
  const auto words = seq.generate_state_u32(10);
  ASSERT_EQ(words.size(), 10U);
  EXPECT_EQ(std::vector<std::uint32_t>(words.begin(), words.begin() + 4), seq.generate_state_u32(4));
  EXPECT_EQ(words[4], 1691623607U);  // the fifth word reuses pool word 0 under a new multiplier

  const auto wide = seq.generate_state_u64(5);
  ASSERT_EQ(wide.size(), 5U);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(wide[i], std::uint64_t{words[2 * i]} | (std::uint64_t{words[2 * i + 1]} << 32)) << i;
  }
  EXPECT_TRUE(seq.generate_state_u32(0).empty());
}

TEST(SeedSequence, IntegerAndWordListEntropy) {
  struct Case {
    const char* name;
    SeedSequence a;
    SeedSequence b;
    bool same;
  };
  const std::vector<Case> cases = {
      {"integer_is_its_words", SeedSequence(std::uint64_t{1} << 32), SeedSequence(Words{0, 1}), true},
      {"integer_words_drop_high_zeros", SeedSequence::from_integer_words(Words{5, 0}), SeedSequence(5), true},
      // Within the pool size a missing word and a zero word hash alike …
      {"short_lists_run_on_zeros", SeedSequence(Words{5, 0}), SeedSequence(5), true},
      {"zero_is_one_word", SeedSequence(0), SeedSequence(Words{0}), true},
      // … beyond it a list keeps its trailing zeros, an integer has none.
      {"word_list_keeps_trailing_zeros", SeedSequence(Words{1, 2, 3, 4, 0}),
       SeedSequence::from_integer_words(Words{1, 2, 3, 4, 0}), false},
      // Entropy beyond the pool size is folded in, so the last word counts.
      {"words_past_the_pool_count", SeedSequence(Words{1, 2, 3, 4, 5, 6}), SeedSequence(Words{1, 2, 3, 4, 5, 7}),
       false},
      {"wide_integers_count_whole", SeedSequence::from_integer_words(Words{7, 0, 0, 0, 0, 0, 1}),
       SeedSequence(7), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a.generate_state_u32(4) == c.b.generate_state_u32(4), c.same);
  }
  EXPECT_EQ(SeedSequence(std::uint64_t{1} << 32).entropy(), (Words{0, 1}));
  EXPECT_EQ(SeedSequence(true).entropy(), (Words{1}));
  EXPECT_EQ(SeedSequence(Words{5, 0}).entropy(), (Words{5, 0}));
}

TEST(SeedSequence, IntegerWordsFromBigEndianBytes) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    Words expected;
  };
  const std::vector<Case> cases = {
      {{}, {0}},
      {{0, 0, 0}, {0}},
      {{0x01, 0x02, 0x03, 0x04, 0x05}, {0x02030405U, 0x01U}},
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x07}, {0x07U}},
      // The 9-byte salt "pqw_brood" (70 71 77 5f 62 72 6f 6f 64) as one 72-bit integer.
      {{'p', 'q', 'w', '_', 'b', 'r', 'o', 'o', 'd'}, {0x726f6f64U, 0x71775f62U, 0x70U}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(integer_words_from_big_endian(cases[i].bytes), cases[i].expected);
  }
  EXPECT_EQ(integer_words(0), (Words{0}));
  EXPECT_EQ(integer_words(0x123456789ULL), (Words{0x23456789U, 0x1U}));
}

TEST(SeedSequence, WideSpawnKeyIntegersCountWhole) {
  const std::vector<std::uint8_t> salt{'p', 'q', 'w', '_', 'b', 'r', 'o', 'o', 'd'};
  std::vector<std::uint8_t> other = salt;
  other[0] = 'x';  // differs only in the top byte of the 72-bit integer
  const SeedSequence a(42, {.spawn_key = {integer_words_from_big_endian(salt)}});
  const SeedSequence b(42, {.spawn_key = {integer_words_from_big_endian(other)}});
  EXPECT_NE(a.generate_state_u32(4), b.generate_state_u32(4));
  EXPECT_EQ(a.spawn_key().at(0).size(), 3U);
}

TEST(SeedSequence, SpawnExtendsTheKeyAndAdvancesTheCounter) {
  SeedSequence root(7, {.spawn_key = {{3}}});
  const auto first = root.spawn(2);
  EXPECT_EQ(root.n_children_spawned(), 2U);
  const auto more = root.spawn(1);
  EXPECT_EQ(root.n_children_spawned(), 3U);
  EXPECT_TRUE(root.spawn(0).empty());
  EXPECT_EQ(root.n_children_spawned(), 3U);

  ASSERT_EQ(first.size(), 2U);
  ASSERT_EQ(more.size(), 1U);
  const std::vector<SeedSequence> children{first[0], first[1], more[0]};
  for (std::size_t i = 0; i < children.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(children[i].spawn_key(), (std::vector<Words>{{3}, {static_cast<std::uint32_t>(i)}}));
    EXPECT_EQ(children[i].entropy(), root.entropy());
    EXPECT_EQ(children[i].n_children_spawned(), 0U);
    // A child equals a sequence built directly with its key.
    EXPECT_EQ(children[i].generate_state_u32(8),
              SeedSequence(7, {.spawn_key = children[i].spawn_key()}).generate_state_u32(8));
    EXPECT_NE(children[i].generate_state_u32(4), root.generate_state_u32(4));
    for (std::size_t j = 0; j < i; ++j) {
      EXPECT_NE(children[i].generate_state_u32(4), children[j].generate_state_u32(4));
    }
  }

  // A copy keeps its own counter; a sequence can start its numbering later.
  SeedSequence copy = root;
  (void)copy.spawn(5);
  EXPECT_EQ(root.n_children_spawned(), 3U);
  SeedSequence later(7, {.spawn_key = {{3}}, .n_children_spawned = 2});
  EXPECT_EQ(later.spawn(1).at(0).generate_state_u32(4), children[2].generate_state_u32(4));

  SeedSequence full(7, {.n_children_spawned = UINT64_MAX - 1});
  EXPECT_THROW((void)full.spawn(2), oru::OverflowError);
  EXPECT_EQ(full.n_children_spawned(), UINT64_MAX - 1);
}

TEST(SeedSequence, PoolSize) {
  SeedSequence big(42, {.pool_size = 8});
  EXPECT_EQ(big.pool_size(), 8U);
  EXPECT_NE(big.generate_state_u32(4), SeedSequence(42).generate_state_u32(4));
  EXPECT_EQ(big.spawn(1).at(0).pool_size(), 8U);
  EXPECT_EQ(SeedSequence(42).pool_size(), SeedSequence::default_pool_size);

  for (const std::size_t size : {std::size_t{0}, std::size_t{3}}) {
    try {
      SeedSequence bad(42, {.pool_size = size});
      ADD_FAILURE() << "no error for pool size " << size;
    } catch (const oru::ValueError& e) {
      EXPECT_STREQ(e.what(), "The size of the entropy pool should be at least 4");
    }
  }
  EXPECT_THROW((void)SeedSequence::from_os_entropy({.pool_size = 2}), oru::ValueError);
}

TEST(SeedSequence, NegativeIntegerIsRefused) {
  try {
    SeedSequence bad(-1);
    ADD_FAILURE() << "no error";
  } catch (const oru::ValueError& e) {
    EXPECT_STREQ(e.what(), "expected non-negative integer");
  }
  EXPECT_THROW(SeedSequence(std::int64_t{-5}), oru::ValueError);
}

TEST(SeedSequence, FreshEntropyDiffersBetweenCalls) {
  const SeedSequence a = SeedSequence::from_os_entropy();
  const SeedSequence b = SeedSequence::from_os_entropy();
  EXPECT_LE(a.entropy().size(), 4U);
  EXPECT_NE(a.generate_state_u32(4), b.generate_state_u32(4));
  EXPECT_TRUE(a.spawn_key().empty());
  EXPECT_EQ(SeedSequence::from_os_entropy({.pool_size = 6}).pool_size(), 6U);
}

}  // namespace
