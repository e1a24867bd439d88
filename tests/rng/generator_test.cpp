/*
 * Checks a random generator from fixed reference streams down to its raw draws, bounded integers,
 * choices, permutations and state. Several tests run a second generator, copied or built from the
 * same seed, and replay the expected raw draws on it. Comparing values or whole states then
 * exposes a method that consumes more or fewer outputs than it should, even if its results look
 * plausible. The statistical checks run on fixed seeds, so they repeat exactly, with tolerances of
 * more than three standard deviations.
 */
#include "oru/rng/generator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "oru/exceptions.hpp"

namespace {

using oru::rng::Generator;
using oru::rng::SeedSequence;

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Passes only if f throws oru::ValueError with exactly this text. A normal return is recorded as a
// failure but lets the test go on; an exception of another type is not caught here and leaves the
// helper.
template <class F>
void expect_value_error(F&& f, const char* message) {
  try {
    f();
    ADD_FAILURE() << "no error, expected: " << message;
  } catch (const oru::ValueError& e) {
    // Compares characters; EXPECT_EQ on two char pointers would compare addresses.
    EXPECT_STREQ(e.what(), message);
  }
}

// Reference values of the published PCG64 + seed-sequence streams.
TEST(Generator, ReferenceStreams) {
  struct Case {
    const char* name;
    std::uint64_t seed;
    std::function<std::vector<double>(Generator&)> draw;
    std::vector<double> expected;
  };
  // Brings integer draws to the element type of the expected column. The values here are below
  // 100, so the conversion is exact and == stays meaningful.
  const auto as_doubles = [](const std::vector<std::int64_t>& v) { return std::vector<double>(v.begin(), v.end()); };
  // The integer rows capture as_doubles by reference, so it has to stay alive as long as this
  // table is used.
  const std::vector<Case> cases = {
      {"random_42", 42, [](Generator& g) { return g.random(3); },
       {0.7739560485559633, 0.4388784397520523, 0.8585979199113825}},
      {"random_0", 0, [](Generator& g) { return g.random(3); },
       {0.6369616873214543, 0.2697867137638703, 0.04097352393619469}},
      {"random_12345", 12345, [](Generator& g) { return std::vector<double>{g.random()}; }, {0.22733602246716966}},
      {"integers_10_seed_42", 42, [&](Generator& g) { return as_doubles(g.integers(0, 10, 5)); }, {0, 7, 6, 4, 4}},
      {"integers_100_seed_42", 42, [&](Generator& g) { return as_doubles(g.integers(0, 100, 10)); },
       {8, 77, 65, 43, 43, 85, 8, 69, 20, 9}},
      {"integers_10_seed_12345", 12345, [&](Generator& g) { return as_doubles(g.integers(0, 10, 3)); }, {6, 2, 7}},
      {"permutation_10_seed_42", 42, [&](Generator& g) { return as_doubles(g.permutation(10)); },
       {5, 6, 0, 7, 3, 2, 4, 9, 1, 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Generator g(c.seed);
    // A fresh generator per row keeps rows independent of their order. The comparison is exact, so
    // a difference in the last bit of a double fails.
    EXPECT_EQ(c.draw(g), c.expected);
  }
  // Seeding from the integer goes through the seed sequence of that integer.
  Generator a(42);
  Generator b(SeedSequence(42));
  EXPECT_EQ(a.state(), b.state());
}

TEST(Generator, NegativeSeedIsRefused) {
  // The sign has to be checked before a conversion to unsigned: as a std::uint64_t, -1 would
  // become 2^64 - 1, an ordinary seed.
  expect_value_error([] { Generator g(-1); }, "expected non-negative integer");
}

TEST(Generator, ThirtyTwoBitDrawsSplitOneOutputLowHalfFirst) {
  Generator g(3);
  // The copy stands at the same point of the stream, so its 64-bit draw shows the whole output
  // that g hands out in halves.
  Generator ref = g;
  const std::uint64_t full = ref.next_uint64();
  // The cast keeps the low 32 bits: an output of 0xAAAAAAAABBBBBBBB gives 0xBBBBBBBB first and
  // leaves 0xAAAAAAAA waiting.
  EXPECT_EQ(g.next_uint32(), static_cast<std::uint32_t>(full));
  EXPECT_TRUE(g.state().has_uint32);
  EXPECT_EQ(g.state().uinteger, static_cast<std::uint32_t>(full >> 32));
  // A 64-bit draw leaves the waiting half alone.
  EXPECT_EQ(g.random(), ref.random());
  // The waiting half still comes from the first output, although a second one has been consumed in
  // between.
  EXPECT_EQ(g.next_uint32(), static_cast<std::uint32_t>(full >> 32));
  EXPECT_FALSE(g.state().has_uint32);
  // Both have now consumed two outputs. ref made no 32-bit draw, so equality also requires that
  // the used half leaves no trace in the compared state.
  EXPECT_EQ(g.state(), ref.state());
}

TEST(Generator, UniformDoublesUseTheTop53Bits) {
  Generator g(11);
  Generator ref = g;
  for (int i = 0; i < 100; ++i) {
    const double u = g.random();
    // Dropping 11 of 64 bits leaves an integer k below 2^53, which a double holds exactly, and
    // ldexp scales it without rounding. The largest result is (2^53 - 1) / 2^53, so 1.0 cannot
    // occur.
    EXPECT_EQ(u, std::ldexp(static_cast<double>(ref.next_uint64() >> 11), -53));
    EXPECT_GE(u, 0.0);
    EXPECT_LT(u, 1.0);
  }
  EXPECT_TRUE(g.random(0).empty());
  expect_value_error([&] { (void)g.random(-1); }, "negative dimensions are not allowed");
}

TEST(Generator, BoundedIntegersStayInRange) {
  struct Case {
    // The numeric names give the number of possible values, not the upper bound: -1 up to but
    // excluding 2^32 makes 2^32+1 values.
    const char* name;
    std::int64_t low;
    std::int64_t high;
    bool endpoint;
  };
  // The rows sit on and next to 2^31, 2^32, 2^63 and 2^64 values, where 32-bit or signed
  // arithmetic would overflow or a different drawing path may apply.
  const std::vector<Case> cases = {
      {"one_value", 5, 6, false},
      {"one_value_endpoint", -3, -3, true},
      {"three", 0, 3, false},
      {"2^31+1", 0, (std::int64_t{1} << 31) + 1, false},
      {"2^32", 0, std::int64_t{1} << 32, false},
      {"2^32+1", -1, std::int64_t{1} << 32, false},
      {"2^63", -(std::int64_t{1} << 62), std::int64_t{1} << 62, false},
      {"2^63+1", -(std::int64_t{1} << 62), std::int64_t{1} << 62, true},
      {"2^64-1", kMin, kMax, false},
      {"full_64_bit", kMin, kMax, true},
      {"top_of_range", kMax - 2, kMax, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Generator g(2024);
    const auto values = g.integers(c.low, c.high, 2000, {.endpoint = c.endpoint});
    // Must stop the test on failure, because the iterators from minmax_element are dereferenced
    // below and an empty result would have nothing to point at.
    ASSERT_EQ(values.size(), 2000U);
    for (const auto v : values) {
      ASSERT_GE(v, c.low);
      if (c.endpoint) {
        ASSERT_LE(v, c.high);
      } else {
        ASSERT_LT(v, c.high);
      }
    }
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    // The width in unsigned arithmetic: ranges of 2^63 values and more do
    // not fit in a signed 64-bit difference.
    const std::uint64_t width = static_cast<std::uint64_t>(c.high) - static_cast<std::uint64_t>(c.low);
    // Selects the rows "three" (width 3, end excluded) and "top_of_range" (width 2, end included).
    // Both have three possible values, so 2000 draws that miss one end would point to an
    // off-by-one bound, not bad luck.
    if (width >= 2 && width < 4) {
      EXPECT_EQ(*lo, c.low);  // small ranges are covered end to end
      EXPECT_EQ(*hi, c.endpoint ? c.high : c.high - 1);
    }
  }
}

TEST(Generator, BoundedIntegerPathsByRangeWidth) {
  // A single value draws nothing.
  Generator g(9);
  // Taken before the scalar and the sized call, so one comparison afterwards covers both.
  const auto before = g.state();
  EXPECT_EQ(g.integers(5, 6), 5);
  EXPECT_EQ(g.integers(7, 7, 4, {.endpoint = true}), (std::vector<std::int64_t>{7, 7, 7, 7}));
  EXPECT_EQ(g.state(), before);

  // Ranges of exactly 2^32 and 2^64 values are single raw draws.
  Generator a(9);
  Generator ref = a;
  EXPECT_EQ(a.integers(0, std::int64_t{1} << 32), static_cast<std::int64_t>(ref.next_uint32()));
  // The offset is added in unsigned arithmetic, where wrapping is defined: kMin becomes 2^63, so a
  // raw 0 maps to kMin and a raw 2^63 wraps round to 0. ref repeats the same kinds of draw, so the
  // half left over from the line before does not put the two out of step.
  EXPECT_EQ(a.integers(kMin, kMax, {.endpoint = true}),
            static_cast<std::int64_t>(static_cast<std::uint64_t>(kMin) + ref.next_uint64()));

  // Below 2^32 values: 32-bit draws, so two draws use one 64-bit output.
  Generator c(9);
  (void)c.integers(0, 1000, 2);
  Generator d(9);
  (void)d.next_uint64();
  // Holds as long as neither draw is rejected and repeated. With 1000 values fewer than 1000 of
  // the 2^32 raw values are rejected, and the fixed seed makes the outcome repeatable.
  EXPECT_EQ(c.state(), d.state());

  // Lemire's draw is unbiased: a range of 3 over many 32-bit draws.
  Generator e(1);
  std::vector<int> counts(3, 0);
  for (const auto v : e.integers(0, 3, 30000)) ++counts[static_cast<std::size_t>(v)];
  // The expected count is 30000 / 3 with a standard deviation of about 82, so 400 is nearly five
  // of them.
  for (const int n : counts) EXPECT_NEAR(n, 10000, 400);
  // And the 64-bit path reaches the upper half of a range of 3·2^61 values.
  Generator f(1);
  // 3·2^61 still fits in a signed 64-bit integer, whereas 4·2^61 would be 2^63 and overflow.
  const std::int64_t top = 3 * (std::int64_t{1} << 61);
  int upper_third = 0;
  // Counts values in the top third, about 1000 of 3000. A plain modulo would fold the 2^64 =
  // 8·2^61 raw values onto the thirds in the ratio 3:3:2 and give about 750, well outside the
  // tolerance.
  for (const auto v : f.integers(0, top, 3000)) upper_third += v >= 2 * (std::int64_t{1} << 61) ? 1 : 0;
  EXPECT_NEAR(upper_third, 1000, 120);
}

TEST(Generator, IntegerBoundErrors) {
  struct Case {
    std::int64_t low;
    std::int64_t high;
    bool endpoint;
    const char* message;
  };
  // The wording depends on the bounds: with low equal to 0 the message speaks of 0 instead of low,
  // and endpoint turns the excluded equality into a strict comparison. So 5, 5 is an error without
  // endpoint, while 7, 7 with it is a valid single value.
  const std::vector<Case> cases = {
      {0, 0, false, "high <= 0"},   {0, -5, false, "high <= 0"}, {5, 5, false, "low >= high"},
      {kMax, kMin, false, "low >= high"}, {0, -1, true, "high < 0"}, {5, 4, true, "low > high"},
  };
  Generator g(1);
  const auto before = g.state();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // The scalar and the sized overload must refuse the same bounds with the same text.
    expect_value_error([&] { (void)g.integers(c.low, c.high, {.endpoint = c.endpoint}); }, c.message);
    expect_value_error([&] { (void)g.integers(c.low, c.high, 3, {.endpoint = c.endpoint}); }, c.message);
  }
  expect_value_error([&] { (void)g.integers(0, 5, -1); }, "negative dimensions are not allowed");
  // One generator served all the refused calls, so a single draw made before validation would show
  // here.
  EXPECT_EQ(g.state(), before);
}

TEST(Generator, UniformChoice) {
  struct Case {
    const char* name;
    std::int64_t n;
    std::int64_t k;
    bool replace;
  };
  // The checks see only the result, not which algorithm ran. The first three rows vary the
  // population and the share taken (30%, 1.8% and 5%), and the last one shows that an empty
  // population is allowed when nothing is taken.
  const std::vector<Case> cases = {
      {"floyd", 100, 30, false},          {"floyd_large_population", 50000, 900, false},
      {"tail_shuffle", 20000, 1000, false}, {"whole_population", 10, 10, false},
      {"single", 1, 1, false},            {"nothing", 5, 0, false},
      {"with_replacement", 7, 500, true}, {"with_replacement_single_unit", 1, 3, true},
      {"nothing_from_nothing", 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Generator g(77);
    const auto values = g.choice(c.n, c.k, {.replace = c.replace});
    ASSERT_EQ(values.size(), static_cast<std::size_t>(c.k));
    for (const auto v : values) {
      ASSERT_GE(v, 0);
      ASSERT_LT(v, c.n);
    }
    if (!c.replace) {
      // A set drops duplicates, so equal sizes mean that no unit was taken twice.
      EXPECT_EQ(std::set<std::int64_t>(values.begin(), values.end()).size(), values.size());
    }
    Generator again(77);
    EXPECT_EQ(again.choice(c.n, c.k, {.replace = c.replace}), values);
  }

  // With replacement the positions are integers(0, n).
  Generator a(5);
  Generator b(5);
  // Also fixes the default: without options, choice draws with replacement.
  EXPECT_EQ(a.choice(1000, 20), b.integers(0, 1000, 20));

  // Without replacement every unit is equally likely to be taken.
  Generator h(8);
  std::vector<int> taken(10, 0);
  for (int rep = 0; rep < 4000; ++rep) {
    for (const auto v : h.choice(10, 3, {.replace = false})) ++taken[static_cast<std::size_t>(v)];
  }
  // 4000 samples of 3 out of 10 take a unit 1200 times on average. This counts inclusion only and
  // says nothing about the order within a sample.
  for (const int t : taken) EXPECT_NEAR(t, 1200, 110);
}

TEST(Generator, UniformChoiceErrors) {
  struct Case {
    std::int64_t n;
    std::int64_t k;
    bool replace;
    const char* message;
  };
  // The row with -3 also asks for more than the population holds, so it fixes that the population
  // is checked before the sample size is compared with it.
  const std::vector<Case> cases = {
      {0, 1, true, "a must be a positive integer unless no samples are taken"},
      {-3, 1, false, "a must be a positive integer unless no samples are taken"},
      {3, 4, false, "Cannot take a larger sample than population when replace is False"},
      {3, -1, false, "negative dimensions are not allowed"},
      {3, -1, true, "negative dimensions are not allowed"},
  };
  Generator g(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    expect_value_error([&] { (void)g.choice(c.n, c.k, {.replace = c.replace}); }, c.message);
  }
}

TEST(Generator, WeightedChoice) {
  const std::vector<double> p{0.0, 0.5, 0.0, 0.3, 0.2};
  Generator g(3);
  std::vector<int> counts(p.size(), 0);
  for (const auto v : g.choice(p, 20000)) ++counts[static_cast<std::size_t>(v)];
  EXPECT_EQ(counts[0], 0);
  EXPECT_EQ(counts[2], 0);
  EXPECT_NEAR(counts[1], 10000, 300);
  EXPECT_NEAR(counts[3], 6000, 300);
  EXPECT_NEAR(counts[4], 4000, 300);

  // One uniform per position, located on the running sum.
  Generator a(3);
  Generator b(3);
  const auto u = b.random(50);
  const auto picks = a.choice(p, 50);
  for (std::size_t i = 0; i < u.size(); ++i) {
    // The running sums are 0, 0.5, 0.5, 0.8 and 1. The comparison is strict, so u = 0.5 already
    // goes to unit 3, and the zero-weight units 0 and 2 own no interval: not even u = 0 picks unit
    // 0.
    const std::int64_t expected = u[i] < 0.5 ? 1 : u[i] < 0.8 ? 3 : 4;
    EXPECT_EQ(picks[i], expected) << i;
  }

  // The same on a large, uneven frame (zeros, tiny and large weights).
  std::vector<double> w(1000);
  // Multiples of 7 get 0, other multiples of 5 get 1e-12, and the rest i % 13, which is 0 again at
  // 13. So i = 35 gives 0, i = 5 gives 1e-12 and i = 9 gives 9.
  for (std::size_t i = 0; i < w.size(); ++i) w[i] = i % 7 == 0 ? 0.0 : i % 5 == 0 ? 1e-12 : double(i % 13);
  double total = 0.0;
  for (const double x : w) total += x;
  // Needed because choice refuses weights that do not sum to 1.
  for (double& x : w) x /= total;
  std::vector<double> cdf(w.size());
  double running = 0.0;
  for (std::size_t i = 0; i < w.size(); ++i) cdf[i] = running += w[i];
  // cdf.back() is read afresh on each pass but changes only when the last element is divided by
  // itself. The divisor is therefore the same throughout, and the last entry becomes exactly 1,
  // above every possible u.
  for (double& x : cdf) x /= cdf.back();
  Generator big_a(8);
  Generator big_b(8);
  const auto big_u = big_b.random(5000);
  const auto big_picks = big_a.choice(w, 5000);
  for (std::size_t i = 0; i < big_u.size(); ++i) {
    // Finds the first running sum strictly above u. A zero weight repeats the sum before it and so
    // cannot be the first.
    ASSERT_EQ(big_picks[i], std::upper_bound(cdf.begin(), cdf.end(), big_u[i]) - cdf.begin()) << i;
  }

  const std::vector<double> one_hot{0.0, 0.0, 1.0};
  Generator c(1);
  EXPECT_EQ(c.choice(one_hot, 4), (std::vector<std::int64_t>{2, 2, 2, 2}));
}

TEST(Generator, WeightedChoiceWithoutReplacement) {
  // Four weights are positive, so k = 4 is the largest possible sample and has to take exactly
  // those units.
  const std::vector<double> p{0.1, 0.0, 0.4, 0.2, 0.0, 0.3};
  for (const std::int64_t k : {0, 1, 3, 4}) {
    SCOPED_TRACE(k);
    Generator g(10 + static_cast<std::uint64_t>(k));
    const auto values = g.choice(p, k, {.replace = false});
    ASSERT_EQ(values.size(), static_cast<std::size_t>(k));
    EXPECT_EQ(std::set<std::int64_t>(values.begin(), values.end()).size(), values.size());
    // at() also guards the index: a negative v becomes a huge std::size_t and throws.
    for (const auto v : values) EXPECT_GT(p.at(static_cast<std::size_t>(v)), 0.0);
  }

  // Successive draws: the first unit follows p, the second the rest rescaled.
  const std::vector<double> q{0.6, 0.3, 0.1};
  Generator h(4);
  std::vector<int> first(3, 0);
  std::vector<int> second_after_0(3, 0);
  int n_after_0 = 0;
  for (int rep = 0; rep < 20000; ++rep) {
    const auto v = h.choice(q, 2, {.replace = false});
    ++first[static_cast<std::size_t>(v[0])];
    // Only samples that start with unit 0 are counted. The remaining weights 0.3 and 0.1 then
    // rescale to 0.75 and 0.25, hence the expected share of unit 1 below.
    if (v[0] == 0) {
      ++n_after_0;
      ++second_after_0[static_cast<std::size_t>(v[1])];
    }
  }
  EXPECT_NEAR(first[0], 12000, 300);
  EXPECT_NEAR(first[2], 2000, 200);
  EXPECT_EQ(second_after_0[0], 0);
  EXPECT_NEAR(static_cast<double>(second_after_0[1]) / n_after_0, 0.75, 0.02);

  // A tiny weight beside a large one is still taken when it must be.
  const std::vector<double> lopsided{1.0, 1e-300};
  Generator t(1);
  auto both = t.choice(lopsided, 2, {.replace = false});
  std::sort(both.begin(), both.end());
  EXPECT_EQ(both, (std::vector<std::int64_t>{0, 1}));
}

TEST(Generator, WeightedChoiceErrors) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::vector<double> p;
    std::int64_t k;
    bool replace;
    const char* message;
  };
  // The rows isolate one fault or fix which is reported first. The negative weights still sum to
  // 1, so only the sign is wrong; three units out of two are reported as too large a sample, not
  // as too few non-zero entries; an empty p is a population error, not a wrong sum.
  const std::vector<Case> cases = {
      {"nan", {0.5, nan, 0.5}, 1, false, "probabilities contain NaN"},
      {"nan_with_replacement", {nan, 1.0}, 1, true, "probabilities contain NaN"},
      {"negative", {0.5, -0.1, 0.6}, 1, false, "probabilities are not non-negative"},
      {"not_summing_to_one", {0.5, 0.4}, 1, true, "probabilities do not sum to 1"},
      {"infinite", {inf, 0.0}, 1, false, "probabilities do not sum to 1"},
      {"all_zero", {0.0, 0.0}, 1, false, "probabilities do not sum to 1"},
      {"fewer_positive_than_k", {0.5, 0.0, 0.5}, 3, false, "Fewer non-zero entries in p than size"},
      {"larger_than_population", {0.5, 0.5}, 3, false,
       "Cannot take a larger sample than population when replace is False"},
      {"empty", {}, 1, true, "a must be a positive integer unless no samples are taken"},
      {"negative_size", {1.0}, -1, false, "negative dimensions are not allowed"},
  };
  Generator g(1);
  const auto before = g.state();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_value_error([&] { (void)g.choice(c.p, c.k, {.replace = c.replace}); }, c.message);
  }
  EXPECT_EQ(g.state(), before);
}

TEST(Generator, PermutationAndShuffle) {
  for (const std::int64_t n : {0, 1, 2, 1000}) {
    SCOPED_TRACE(n);
    Generator g(21);
    auto perm = g.permutation(n);
    ASSERT_EQ(perm.size(), static_cast<std::size_t>(n));
    auto sorted = perm;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::int64_t> iota(static_cast<std::size_t>(n));
    std::iota(iota.begin(), iota.end(), 0);
    // Has to come before the shuffle below, which overwrites iota.
    EXPECT_EQ(sorted, iota);

    // Shuffling 0..n-1 in place is the permutation; other types move alike.
    Generator h(21);
    h.shuffle(iota);
    EXPECT_EQ(iota, perm);
    const auto label = [](std::int64_t i) { return std::to_string(i).append("u"); };
    std::vector<std::string> labels;
    for (std::int64_t i = 0; i < n; ++i) labels.push_back(label(i));
    Generator s(21);
    s.shuffle(std::span<std::string>(labels));
    // The moves may depend only on the seed and the length, not on the element type: where perm[0]
    // is 5, the label "5u" must have moved to the front.
    for (std::size_t i = 0; i < labels.size(); ++i) EXPECT_EQ(labels[i], label(perm[i]));
  }
  Generator g(1);
  expect_value_error([&] { (void)g.permutation(-1); }, "negative dimensions are not allowed");
}

TEST(Generator, StateReadingAndCopies) {
  Generator g(99);
  (void)g.next_uint32();  // leave a half waiting, so it is part of what must carry over
  const auto s1 = g.state();
  EXPECT_EQ(g.state(), s1);
  EXPECT_EQ(g.state_text(), g.state_text());
  // PCG64 steps a linear congruential generator modulo a power of two, which reaches its full
  // period only with an odd increment.
  EXPECT_EQ(s1.inc_low & 1U, 1U);

  Generator copy = g;
  EXPECT_EQ(copy.state(), s1);
  EXPECT_EQ(copy.state_text(), g.state_text());
  // Copies continue the same stream, independently.
  const auto from_copy = copy.integers(0, 1000, 10);
  EXPECT_EQ(g.state(), s1);
  EXPECT_EQ(g.integers(0, 1000, 10), from_copy);
  EXPECT_EQ(g.state(), copy.state());

  Generator other(1);
  // other was already seeded differently, so assignment has to replace its whole stream position.
  other = g;
  EXPECT_EQ(other.random(), g.random());

  // Different states give different texts, also when only the waiting half differs.
  Generator x(5);
  Generator y(5);
  (void)y.next_uint32();
  (void)x.next_uint64();
  // Both have consumed one 64-bit output, but y took only the low half and still holds the high
  // one. A text without that half would be the same for two generators whose next 32-bit draws
  // come from different places.
  EXPECT_EQ(x.state().state_low, y.state().state_low);
  EXPECT_NE(x.state_text(), y.state_text());
  EXPECT_NE(Generator(5).state_text(), Generator(6).state_text());
  EXPECT_NE(Generator(5).state_text(), x.state_text());
}

}  // namespace
