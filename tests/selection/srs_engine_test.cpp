// Simple random selection engine: sizes, probabilities, strata, streams and errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstdint>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "engine/sampling/srs.hpp"
#include "oru/exceptions.hpp"
#include "oru/rng/generator.hpp"
#include "fixtures.hpp"

namespace {

namespace es = oru::engine::sampling;
using oru::Category;

// Builds n consecutive unit ids starting at from; n must not be negative, since it is cast to an
// unsigned size.
std::vector<std::int64_t> iota_frame(std::int64_t n, std::int64_t from = 0) {
  std::vector<std::int64_t> v(static_cast<std::size_t>(n));
  std::iota(v.begin(), v.end(), from);
  return v;
}

using oru_selection_test::error_of;

TEST(SrsEngine, UnstratifiedSizesAndProbabilities) {
  // Ids start at 100 rather than 0, so a result holding row positions instead of frame values
  // would fail the lower bound checked below.
  const auto frame = iota_frame(10, 100);
  struct Case {
    std::int64_t n;
    bool wr;
    double pi;
  };
  // Without replacement the expected probability is n/N, such as 3/10 = 0.3. With replacement it
  // is the chance of at least one hit, 1 - (1 - 1/N)^n: four draws from ten units give 1 - 0.9^4 =
  // 0.3439, and 25 draws give about 0.928.
  for (const Case c : {Case{0, false, 0.0}, Case{3, false, 0.3}, Case{10, false, 1.0},
                       Case{25, true, 1.0 - std::pow(0.9, 25)}, Case{4, true, 1.0 - std::pow(0.9, 4)}}) {
    SCOPED_TRACE(c.n);
    const auto r = es::_select_srs(frame, c.n, std::nullopt, {.wr = c.wr, .rstate = 5});
    // The three vectors are parallel and the loop indexes them together, so unequal lengths must
    // end the test here.
    ASSERT_EQ(r.units.size(), r.hits.size());
    ASSERT_EQ(r.units.size(), r.probs.size());
    EXPECT_TRUE(std::is_sorted(r.units.begin(), r.units.end()));
    std::int64_t total_hits = 0;
    for (std::size_t i = 0; i < r.units.size(); ++i) {
      total_hits += r.hits[i];
      if (!c.wr) {
        EXPECT_EQ(r.hits[i], 1);
      }
      EXPECT_DOUBLE_EQ(r.probs[i], c.pi);
      EXPECT_GE(r.units[i], 100);
    }
    // Repeated draws of a unit are folded into one entry with a hit count. The hits therefore add
    // up to n in both modes, while the number of entries equals n only without replacement.
    EXPECT_EQ(total_hits, c.n);
    if (!c.wr) {
      EXPECT_EQ(static_cast<std::int64_t>(r.units.size()), c.n);
    }
  }
  // All of the frame without replacement: every unit, in frame order.
  EXPECT_EQ(es::_select_srs(frame, 10, std::nullopt, {.rstate = 1}).units, frame);
  // One unit drawn repeatedly.
  const auto one = es::_select_srs(std::vector<std::int64_t>{7}, 3, std::nullopt, {.wr = true, .rstate = 1});
  EXPECT_EQ(one.units, std::vector<std::int64_t>{7});
  EXPECT_EQ(one.hits, std::vector<std::int64_t>{3});
  EXPECT_DOUBLE_EQ(one.probs[0], 1.0);
}

TEST(SrsEngine, Errors) {
  const auto frame = iota_frame(3);
  const std::vector<std::int64_t> empty;
  const std::vector<std::uint32_t> codes{0, 1};
  const std::vector<Category> levels{"A", "B"};
  struct Case {
    std::string what;
    std::function<void()> f;
  };
  // Messages are compared in full, punctuation included. The callables capture the locals above by
  // reference, so they must run before this test returns. The oversized draw count is 2^40 =
  // 1099511627776, which is where the number in its message comes from.
  const std::vector<Case> value_errors{
      {"Cannot sample from an empty frame.", [&] { (void)es::_select_srs_unstratified(empty, 0); }},
      {"'n' must be non-negative.", [&] { (void)es::_select_srs_unstratified(frame, -1); }},
      {"Cannot sample more than population size without replacement.",
       [&] { (void)es::_select_srs_unstratified(frame, 4); }},
      {"'n' must not exceed 2147483647 draws with replacement; got 1099511627776.",
       [&] { (void)es::_select_srs_unstratified(frame, std::int64_t{1} << 40, {.wr = true}); }},
      {"Length mismatch: frame=3 vs stratum=2", [&] { (void)es::_select_srs(frame, 1, es::Strata{codes, levels}); }},
      {"'n' must be non-negative",
       [&] {
         // A single negative size with strata gives a message without the final period, whereas a
         // negative size inside a per-stratum mapping gives one with it.
         const std::vector<std::uint32_t> c3{0, 1, 1};
         (void)es::_select_srs(frame, -1, es::Strata{c3, levels});
       }},
      {"'n' must be non-negative.",
       [&] {
         const std::vector<std::uint32_t> c3{0, 1, 1};
         (void)es::_select_srs(frame, es::SampleSize::of({{"A", -1}, {"B", 1}}), es::Strata{c3, levels});
       }},
      {"Cannot sample more than population size without replacement.",
       [&] {
         // Codes 0, 1, 1 put one row in "A" and two in "B", so asking for two from "A" is what
         // fails.
         const std::vector<std::uint32_t> c3{0, 1, 1};
         (void)es::_select_srs(frame, es::SampleSize::of({{"A", 2}, {"B", 1}}), es::Strata{c3, levels});
       }},
  };
  for (const auto& c : value_errors) EXPECT_EQ(error_of<oru::ValueError>(c.f), c.what);

  EXPECT_EQ(error_of<oru::AssertionError>([&] { (void)es::_select_srs(frame, es::SampleSize::of({{"A", 1}}), std::nullopt); }),
            "n must be an integer when stratum is None");
  EXPECT_EQ(error_of<oru::AssertionError>([&] { (void)es::_select_srs(frame, 1.5, std::nullopt); }),
            "n must be an integer when stratum is None");
  // With these codes both levels occur in the frame, so a mapping that omits "B" fails on the
  // lookup, and the message is the quoted key.
  const std::vector<std::uint32_t> c3{0, 1, 1};
  EXPECT_EQ(error_of<oru::KeyError>([&] { (void)es::_select_srs(frame, es::SampleSize::of({{"A", 1}}), es::Strata{c3, levels}); }),
            "'B'");
  // A fractional size inside a mapping is a type error, unlike a single fractional size applied to
  // all strata, which is truncated.
  EXPECT_THROW((void)es::_select_srs(frame, es::SampleSize::of({{"A", 1}, {"B", 1.5}}), es::Strata{c3, levels}),
               oru::TypeError);
  // Code 2 points past the two levels.
  const std::vector<std::uint32_t> bad{0, 1, 2};
  EXPECT_THROW((void)es::_select_srs(frame, 1, es::Strata{bad, levels}), oru::ValueError);
}

TEST(SrsEngine, StratifiedOrderSizesAndStreams) {
  // Rows interleaved; strata come out in ascending order, frame order within.
  const auto frame = iota_frame(9);
  const std::vector<std::uint32_t> codes{0, 1, 2, 0, 1, 2, 0, 1, 2};
  // The levels are deliberately not in sorted order: code 0 is "b" and code 1 is "a", so ordering
  // by code and ordering by label give different results.
  const std::vector<Category> levels{"b", "a", "c"};
  const es::Strata strata{codes, levels};

  const auto all = es::_select_srs(frame, 3, strata, {.rstate = 3});
  // Three of three rows are taken per stratum, so the seed cannot affect the result. "a" comes
  // first with rows 1, 4, 7, then "b" with 0, 3, 6 and "c" with 2, 5, 8.
  EXPECT_EQ(all.units, (std::vector<std::int64_t>{1, 4, 7, 0, 3, 6, 2, 5, 8}));

  // A real-valued zero is accepted as a size, and the key "zz", which matches no stratum, is
  // ignored rather than refused.
  const auto mapped = es::_select_srs(frame, es::SampleSize::of({{"a", 0}, {"b", 2}, {"c", 1.0 * 0}, {"zz", 4}}),
                                      strata, {.rstate = 3});
  ASSERT_EQ(mapped.units.size(), 2U);
  for (const auto u : mapped.units) EXPECT_EQ(u % 3, 0);  // stratum "b" only
  EXPECT_DOUBLE_EQ(mapped.probs[0], 2.0 / 3.0);

  // A real size is truncated toward zero: 2.7 → 2, -0.5 → 0.
  EXPECT_EQ(es::_select_srs(frame, 2.7, strata, {.rstate = 3}).units.size(), 6U);
  // Truncation happens before the sign matters here: -0.5 becomes 0 and selects nothing instead of
  // raising the negative-size error.
  EXPECT_TRUE(es::_select_srs(frame, -0.5, strata, {.rstate = 3}).units.empty());

  // Empty frame with strata: nothing, no failure.
  const std::vector<std::int64_t> none;
  const std::vector<std::uint32_t> no_codes;
  EXPECT_TRUE(es::_select_srs(none, 1, es::Strata{no_codes, levels}).units.empty());

  // Same seed, same selection; a single stratum draws on its own child stream.
  const auto big = iota_frame(1000);
  // The one stratum covers the whole frame, so both calls choose 10 of the same 1000 units from
  // the same seed; only the random stream differs.
  const std::vector<std::uint32_t> zeros(1000, 0);
  const std::vector<Category> one_level{1};
  const auto s1 = es::_select_srs(big, 10, es::Strata{zeros, one_level}, {.rstate = 11});
  const auto s2 = es::_select_srs(big, 10, es::Strata{zeros, one_level}, {.rstate = 11});
  const auto plain = es::_select_srs(big, 10, std::nullopt, {.rstate = 11});
  EXPECT_EQ(s1.units, s2.units);
  EXPECT_NE(s1.units, plain.units);
}

TEST(SrsEngine, GeneratorPassedInAdvancesAndSkipsDrawsForZero) {
  const auto frame = iota_frame(50);
  auto g = std::make_shared<oru::rng::Generator>(9);
  // The state is compared before and after because a size of zero must consume no random numbers,
  // which keeps later selections from the same generator unaffected.
  const auto before = g->state();
  (void)es::_select_srs(frame, 0, std::nullopt, {.rstate = g});
  EXPECT_EQ(g->state(), before);
  const auto a = es::_select_srs(frame, 5, std::nullopt, {.rstate = g});
  EXPECT_NE(g->state(), before);
  // The shared generator carries its state from one call to the next; passing an integer seed
  // twice would repeat the selection.
  const auto b = es::_select_srs(frame, 5, std::nullopt, {.rstate = g});
  EXPECT_NE(a.units, b.units);
}

TEST(SrsEngine, SelectionFrequenciesAreUniform) {
  // 20000 samples of 3 of 6 without replacement: each unit about half the time.
  const auto frame = iota_frame(6);
  // One generator serves all repetitions. A fixed integer seed in the loop would draw the same
  // three units 20000 times.
  auto g = std::make_shared<oru::rng::Generator>(2024);
  std::vector<int> count(6, 0);
  constexpr int reps = 20000;
  for (int r = 0; r < reps; ++r) {
    for (const auto u : es::_select_srs(frame, 3, std::nullopt, {.rstate = g}).units) ++count[static_cast<std::size_t>(u)];
  }
  // The standard error of a proportion of 0.5 over 20000 samples is about 0.0035, so the tolerance
  // is about 0.016, or counts within roughly 318 of 10000. The seed is fixed, so the outcome is
  // repeatable.
  const double se = std::sqrt(0.25 / reps);
  for (const int c : count) EXPECT_NEAR(c / static_cast<double>(reps), 0.5, 4.5 * se);
}

}  // namespace
