// PPS selection engine: the five kernels, the stratified driver and the entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "engine/sampling/pps.hpp"
#include "oru/exceptions.hpp"
#include "oru/rng/generator.hpp"
#include "fixtures.hpp"

namespace {

namespace es = oru::engine::sampling;
using oru::Category;
using oru::PPSMethod;

// The frame is 0, 1, …, n − 1, so a selected unit's value is also its index into the sizes. Checks
// such as mos[r.units[k]] and pi[r.units[k]] depend on this.
std::vector<std::int64_t> positions(std::size_t n) {
  std::vector<std::int64_t> v(n);
  std::iota(v.begin(), v.end(), std::int64_t{0});
  return v;
}

using oru_selection_test::error_of;

// An integer for rs starts a fresh stream, so equal seeds repeat a selection. A shared Generator
// carries its state from one call to the next, which the frequency tests need and which lets a
// caller inspect the state afterwards.
es::SelectionResult run(PPSMethod m, const std::vector<double>& mos, std::int64_t n, oru::RandomState rs = 1) {
  const auto frame = positions(mos.size());
  return es::_select_pps_unstratified(m, {.frame = frame, .n = n, .mos = mos, .rstate = std::move(rs)});
}

// Many rows break two rules at once, so the expected message pins which check runs first. The
// order differs by method: sizes {1, -2} with n = -1 are refused for the sizes under SYS, but for
// n under WR.
TEST(PpsKernels, InputErrorsInOrderOfTesting) {
  struct Case {
    PPSMethod method;
    std::vector<double> mos;
    std::int64_t n;
    std::size_t frame_size;  // the frame's length (mos length when 0)
    std::string what;
  };
  // WR tests both bounds of n before it looks at the sizes: 2^40 = 1099511627776 draws are refused
  // although -2 is present too. MURPHY tests n before everything else, even the frame length. The
  // BREWER and RS rows with {5, 5, 0, 0, 0} ask for 3 units where only 2 have positive size, which
  // fails because n is still below the frame's 5 units.
  const std::vector<Case> cases{
      {PPSMethod::SYS, {1, 2}, 1, 3, "Length mismatch: frame=3 vs mos=2"},
      {PPSMethod::SYS, {1, -2}, -1, 0, "All MOS values must be non-negative"},
      {PPSMethod::SYS, {1, -2}, 0, 0, "All MOS values must be non-negative"},
      {PPSMethod::SYS, {1, 2}, -1, 0, "Sample size must be non-negative"},
      {PPSMethod::SYS, {0, 0}, 1, 0, "sum(MOS) must be > 0"},
      {PPSMethod::SYS, {0, 0}, 5, 0, "sum(MOS) must be > 0"},
      {PPSMethod::WR, {1, 2}, 1, 1, "Length mismatch: frame=1 vs mos=2"},
      {PPSMethod::WR, {1, -2}, -1, 0, "'n' must be non-negative"},
      {PPSMethod::WR, {1, -2}, std::int64_t{1} << 40, 0,
       "'n' must not exceed 2147483647 draws with replacement; got 1099511627776."},
      {PPSMethod::WR, {1, -2}, 2, 0, "All MOS values must be non-negative"},
      {PPSMethod::WR, {0, 0}, 2, 0, "sum(MOS) must be > 0"},
      {PPSMethod::WR, {1, INFINITY}, 2, 0, "sum(MOS) must be > 0"},
      {PPSMethod::WR, {1, NAN}, 2, 0, "sum(MOS) must be > 0"},
      {PPSMethod::WR, {1, -INFINITY}, 2, 0, "All MOS values must be non-negative"},
      {PPSMethod::MURPHY, {}, 1, 0, "Murphy PPS requires n == 2"},
      {PPSMethod::MURPHY, {1, 2}, 3, 0, "Murphy PPS requires n == 2"},
      {PPSMethod::MURPHY, {1, 2}, 2, 3, "Length mismatch: frame=3 vs mos=2"},
      {PPSMethod::MURPHY, {4}, 2, 0, "Murphy PPS requires at least 2 population units"},
      {PPSMethod::MURPHY, {1, -1}, 2, 0, "All MOS values must be non-negative"},
      {PPSMethod::MURPHY, {0, 0, 0}, 2, 0, "sum(MOS) must be > 0"},
      {PPSMethod::MURPHY, {0, 5, 0}, 2, 0, "Murphy PPS requires at least two units with positive MOS"},
      {PPSMethod::BREWER, {1, 2}, 1, 3, "Length mismatch: frame=3 vs mos=2"},
      {PPSMethod::BREWER, {1, -2, 3}, -1, 0, "All MOS values must be non-negative"},
      {PPSMethod::BREWER, {1, -2, 3}, 0, 0, "All MOS values must be non-negative"},
      {PPSMethod::BREWER, {1, 2, 3}, -1, 0, "'n' must be non-negative"},
      {PPSMethod::BREWER, {0, 0, 0}, 1, 0, "sum(MOS) must be > 0"},
      {PPSMethod::BREWER, {5, 5, 0, 0, 0}, 3, 0, "Fewer non-zero entries in p than size"},
      {PPSMethod::RS, {1, 2}, 1, 3, "Length mismatch: frame=3 vs mos=2"},
      {PPSMethod::RS, {1, -2, 3}, -1, 0, "'n' must be non-negative"},
      {PPSMethod::RS, {1, -2, 0}, 1, 0, "All MOS values must be non-negative"},
      {PPSMethod::RS, {0, 0, 0}, 1, 0, "sum(MOS) must be > 0"},
      {PPSMethod::RS, {0, 0, 0}, 4, 0, "sum(MOS) must be > 0"},
      {PPSMethod::RS, {1, -1}, 4, 0, "All MOS values must be non-negative"},
      {PPSMethod::RS, {5, 5, 0, 0, 0}, 3, 0, "Fewer non-zero entries in p than size"},
      {PPSMethod::RS, {5, 5, 1, 0, 0}, 4, 0, "Fewer non-zero entries in p than size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what + " / n=" + std::to_string(c.n));
    // Zero stands for "as long as mos", so a row can't pair an empty frame with non-empty sizes.
    const auto frame = positions(c.frame_size ? c.frame_size : c.mos.size());
    EXPECT_EQ(error_of<oru::ValueError>([&] {
                (void)es::_select_pps_unstratified(c.method, {.frame = frame, .n = c.n, .mos = c.mos, .rstate = 1});
              }),
              c.what);
  }
  // In double precision 1e20 + 1 equals 1e20, so the first unit's share is exactly 1 and 1 − p, a
  // divisor in the two-draw formula, is 0. Both sizes are positive, so the check for two positive
  // units passes and the failure surfaces later, as a RuntimeError instead of a ValueError.
  EXPECT_EQ(error_of<oru::RuntimeError>([] { (void)run(PPSMethod::MURPHY, {1e20, 1}, 2); }),
            "Invalid state: some base probability equals 1.");
  // The cast makes a value that matches none of the enumerators, to reach the fallback of the
  // dispatch; the message carries the number itself.
  EXPECT_EQ(error_of<oru::ValueError>([] { (void)run(static_cast<PPSMethod>(42), {1, 2}, 1); }),
            "Unknown PPS method: 42");
}

// These rows fix which shortcuts come before validation. With n = 0, WR and RS accept a negative
// size, while SYS accepts a zero total but, as the error table shows, still refuses a negative
// size. When n reaches the frame size, BREWER takes even a frame of zeros, whereas RS with {0, 0,
// 0} and n = 4 is an error.
TEST(PpsKernels, EmptyAndWholeFrameSelectionsDrawNothing) {
  struct Case {
    PPSMethod method;
    std::vector<double> mos;
    std::int64_t n;
    std::size_t expected;
  };
  const std::vector<Case> cases{
      {PPSMethod::SYS, {0, 0}, 0, 0},        {PPSMethod::SYS, {}, 3, 0},
      {PPSMethod::SYS, {2, 0, 5}, 3, 3},     {PPSMethod::SYS, {2, 0, 5}, 5, 3},
      {PPSMethod::WR, {-1, 2}, 0, 0},        {PPSMethod::WR, {}, 2, 0},
      {PPSMethod::BREWER, {0, 0}, 0, 0},     {PPSMethod::BREWER, {}, 2, 0},
      {PPSMethod::BREWER, {0, 0, 0}, 3, 3},  {PPSMethod::BREWER, {1, 0}, 7, 2},
      {PPSMethod::RS, {-1, 0}, 0, 0},        {PPSMethod::RS, {}, 1, 0},
      {PPSMethod::RS, {1, 0, 3}, 3, 3},      {PPSMethod::RS, {1, 0, 3}, 4, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.method)) + " n=" + std::to_string(c.n));
    // The generator is shared with the kernel so that its state can be compared afterwards. An
    // unchanged state means that a later selection on the same stream is not shifted by an empty
    // or complete one.
    auto g = std::make_shared<oru::rng::Generator>(3);
    const auto before = g->state();
    const auto r = run(c.method, c.mos, c.n, g);
    EXPECT_EQ(g->state(), before);
    ASSERT_EQ(r.units.size(), c.expected);
    // Whole-frame selections come back in frame order, units of size 0 included, each with one hit
    // and probability exactly 1.
    EXPECT_EQ(r.units, positions(c.expected));
    for (std::size_t i = 0; i < c.expected; ++i) {
      EXPECT_EQ(r.hits[i], 1);
      EXPECT_EQ(r.probs[i], 1.0);
    }
  }
}

TEST(PpsKernels, SystematicWalk) {
  // Sizes 1, 1, 8, n = 2: step 5; the big unit always, with 1 or 2 points;
  // at most one of the small ones, each with probability 0.2.
  for (int seed = 0; seed < 50; ++seed) {
    // The points are s and s + 5 with s in [0, 5), and the big unit covers [2, 10). The second
    // point therefore lands in it whatever s is, and the first joins it once s ≥ 2. A small unit
    // is hit with probability 2·1/10 = 0.2.
    const auto r = run(PPSMethod::SYS, {1, 1, 8}, 2, seed);
    ASSERT_FALSE(r.units.empty());
    EXPECT_EQ(r.units.back(), 2);
    EXPECT_EQ(r.probs.back(), 1.0);
    EXPECT_LE(r.units.size(), 2U);
    // It is the hits that add up to n, not the units: a unit holding both points is listed once
    // with 2 hits.
    EXPECT_EQ(std::accumulate(r.hits.begin(), r.hits.end(), std::int64_t{0}), 2);
    if (r.units.size() == 2) {
      EXPECT_DOUBLE_EQ(r.probs[0], 0.2);
    }
  }
  // Sizes 6, 4 with n = 1: the one point is 10u; the first unit when 10u < 6.
  for (int seed = 0; seed < 20; ++seed) {
    // A second generator with the same seed predicts the kernel's start, so this also fixes that
    // SYS takes its start from the first random() of the stream. For example, u = 0.3 gives point
    // 3 and unit 0, and u = 0.7 gives point 7 and unit 1.
    oru::rng::Generator copy(seed);
    const double u = copy.random();
    const auto r = run(PPSMethod::SYS, {6, 4}, 1, seed);
    ASSERT_EQ(r.units.size(), 1U);
    EXPECT_EQ(r.units[0], 10 * u < 6 ? 0 : 1);
    EXPECT_DOUBLE_EQ(r.probs[0], r.units[0] == 0 ? 0.6 : 0.4);
  }
  // Units of size 0 never get a point; a point on an edge belongs to the unit
  // starting there; hits add up to n.
  for (int seed = 0; seed < 30; ++seed) {
    // The total is 10 and the step 10/3. The positive units cover [0, 3), [3, 5) and [5, 10); the
    // zero-size units cover empty intervals, at the front, in the middle and at the end.
    const auto r = run(PPSMethod::SYS, {0, 3, 0, 2, 5, 0}, 3, seed);
    EXPECT_EQ(std::accumulate(r.hits.begin(), r.hits.end(), std::int64_t{0}), 3);
    for (const auto u : r.units) EXPECT_TRUE(u == 1 || u == 3 || u == 4);
  }
  // The last two arguments are the start and the step. The points 0, 1 and 2 sit exactly on the
  // left edges, so each unit gets one. If an edge belonged to the unit ending there, the result
  // would be {2, 1, 0}.
  EXPECT_EQ(es::detail::systematic_hits(std::vector<double>{1, 1, 1}, 3, 0.0, 1.0),
            (std::vector<std::int64_t>{1, 1, 1}));
}

TEST(PpsKernels, SystematicPointPastTheLastEdgeStaysInTheFrame) {
  // A start that rounded up to the step puts the last point on the total:
  // it counts for the last unit of positive size, not one past the end.
  EXPECT_EQ(es::detail::systematic_hits(std::vector<double>{1, 1, 0}, 2, 1.0, 1.0),
            (std::vector<std::int64_t>{0, 2, 0}));
  // The single point equals the total, 2, and has to fall back past the trailing zero-size unit to
  // unit 0.
  EXPECT_EQ(es::detail::systematic_hits(std::vector<double>{2, 0}, 1, 2.0, 2.0), (std::vector<std::int64_t>{1, 0}));
  // Adding 1e-17 to 0.2 is lost in rounding, so start and step are equal and the points are about
  // 0.2, 0.4 and 0.6. The first lies in unit 1, the second in unit 2, and the third, at the total
  // up to rounding, stays in unit 2.
  EXPECT_EQ(es::detail::systematic_hits(std::vector<double>{0.1, 0.2, 0.3}, 3, 0.2 + 1e-17, 0.2),
            (std::vector<std::int64_t>{0, 1, 2}));
}

// The reported probability is that of being drawn at least once, 1 − (1 − p)^n, not the expected
// number of hits. With shares 0.25 and 0.75 and n = 2 that is 1 − 0.75² = 0.4375 and 1 − 0.25² =
// 0.9375.
TEST(PpsKernels, WithReplacementProbabilitiesAndHits) {
  for (int seed = 0; seed < 20; ++seed) {
    const auto r = run(PPSMethod::WR, {1, 3}, 2, seed);
    EXPECT_EQ(std::accumulate(r.hits.begin(), r.hits.end(), std::int64_t{0}), 2);
    for (std::size_t i = 0; i < r.units.size(); ++i) EXPECT_DOUBLE_EQ(r.probs[i], r.units[i] == 0 ? 0.4375 : 0.9375);
  }
  const auto more = run(PPSMethod::WR, {1, 1}, 5, 4);
  EXPECT_EQ(std::accumulate(more.hits.begin(), more.hits.end(), std::int64_t{0}), 5);
  // Here p = 0.5 and n = 5, so 1 − 0.5^5 = 0.96875.
  for (const double p : more.probs) EXPECT_DOUBLE_EQ(p, 0.96875);
  // The only positive unit has share 1, so all four draws fall on it and its probability is
  // exactly 1.
  const auto only = run(PPSMethod::WR, {0, 5, 0}, 4, 4);
  EXPECT_EQ(only.units, std::vector<std::int64_t>{1});
  EXPECT_EQ(only.hits, std::vector<std::int64_t>{4});
  EXPECT_EQ(only.probs, std::vector<double>{1.0});
}

TEST(PpsKernels, MurphyProbabilitiesMatchExactEnumeration) {
  // Exact two-draw enumeration: P(i) = p_i + Σ_{j≠i} p_j p_i / (1 − p_j).
  const std::vector<std::vector<double>> frames{{1, 1, 2}, {5, 1, 3, 2, 9}, {2, 0, 2}, {3, 7}};
  for (const auto& mos : frames) {
    const double total = std::accumulate(mos.begin(), mos.end(), 0.0);
    std::vector<double> exact(mos.size(), 0.0);
    // The first term is the chance of being drawn first; the loop adds the chance of being second
    // after each other unit j, whose removal leaves 1 − p_j to share. The frames have at least two
    // positive sizes, so no share is 1 and the division is defined.
    for (std::size_t i = 0; i < mos.size(); ++i) {
      const double pi = mos[i] / total;
      exact[i] += pi;
      for (std::size_t j = 0; j < mos.size(); ++j) {
        if (j != i) exact[i] += (mos[j] / total) * pi / (1.0 - mos[j] / total);
      }
    }
    for (int seed = 0; seed < 20; ++seed) {
      const auto r = run(PPSMethod::MURPHY, mos, 2, seed);
      ASSERT_EQ(r.units.size(), 2U);
      EXPECT_LT(r.units[0], r.units[1]);
      EXPECT_EQ(r.hits, (std::vector<std::int64_t>{1, 1}));
      for (std::size_t k = 0; k < 2; ++k) {
        // With two positive units, as in {2, 0, 2} and {3, 7}, both are certain and the sum is 1
        // up to rounding. The expected value is capped for that reason, and the next line requires
        // that the kernel itself does not report more than 1.
        EXPECT_NEAR(r.probs[k], std::min(1.0, exact[static_cast<std::size_t>(r.units[k])]), 1e-12);
        EXPECT_LE(r.probs[k], 1.0);
        EXPECT_GT(mos[static_cast<std::size_t>(r.units[k])], 0.0);
      }
    }
  }
  // Unit 2 has share 1/2, so 1/2 + 2·(1/4·1/2)/(3/4) = 5/6. Units come back in ascending order, so
  // back() is unit 2 only if this seed selects it; the pair {0, 1} would end with 7/12.
  EXPECT_NEAR(run(PPSMethod::MURPHY, {1, 1, 2}, 2, 0).probs.back(), 5.0 / 6.0, 1e-12);
}

// The start is π = n·size/total. Units reaching 1 are fixed at 1 and leave both n and the total,
// and the rest is recomputed until no further unit reaches 1.
TEST(PpsKernels, InclusionProbabilitiesPromoteCertaintyUnitsUntilStable) {
  struct Case {
    std::vector<double> mos;
    std::int64_t n;
    std::vector<double> pi;
  };
  // Sizes {8, 3, 1, 1} with n = 2 give 16/13 for unit 0, and one draw over a total of 5 leaves
  // 0.6, 0.2, 0.2. In {5, 3, 1, 1} unit 0 is exactly 1 at once. For {100, 20, 10, 10} with n = 3,
  // unit 0 goes first (300/140), then unit 1 has 2·20/40 = 1, then 1·10/20 = 0.5 remains. In the
  // last row nothing is left to share after the two certain units, and the zeros must still come
  // out as 0.
  const std::vector<Case> cases{
      {{8, 3, 1, 1}, 2, {1, 0.6, 0.2, 0.2}},
      {{5, 3, 1, 1}, 2, {1, 0.6, 0.2, 0.2}},
      {{4, 3, 2, 1}, 2, {0.8, 0.6, 0.4, 0.2}},
      // 10·3/(10+...): the first pass makes unit 0 certain, the second unit 1.
      {{100, 20, 10, 10}, 3, {1, 1, 0.5, 0.5}},
      {{5, 5, 0, 0, 0}, 2, {1, 1, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const auto pi = es::_inclusion_probabilities(c.mos, c.n);
    ASSERT_EQ(pi.size(), c.pi.size());
    for (std::size_t i = 0; i < pi.size(); ++i) EXPECT_NEAR(pi[i], c.pi[i], 1e-12);
  }
}

/// Sampford's scheme enumerated exactly over the units below certainty: the
/// probability of every sequence of m draws (first ∝ π, the rest ∝ π/(1 −
/// π)), those with a repeat discarded, the rest renormalised; returns each
/// unit's inclusion probability (certainty units 1).
std::vector<double> sampford_exact(const std::vector<double>& all_pi, int n_total) {
  // Certainty units are set aside, since their odds π/(1 − π) would divide by zero. Each uses up
  // one of the n_total draws, leaving m for the others.
  std::vector<double> pi;
  int m = n_total;
  for (const double p : all_pi) {
    if (p < 1.0) {
      pi.push_back(p);
    } else {
      --m;
    }
  }
  const std::size_t n = pi.size();
  std::vector<double> odds(n);
  double s_pi = 0;
  double s_odds = 0;
  for (std::size_t i = 0; i < n; ++i) {
    odds[i] = pi[i] / (1 - pi[i]);
    s_pi += pi[i];
    s_odds += odds[i];
  }
  std::vector<double> incl(n, 0.0);
  double accepted = 0.0;
  std::vector<std::size_t> seq;
  // Depth-first walk over the ordered sequences of m different units, where p is the probability
  // of the draws in seq so far. It is a std::function because the lambda has to call itself. The
  // number of sequences grows roughly as n^m, so this suits only small frames.
  std::function<void(double)> rec = [&](double p) {
    if (static_cast<int>(seq.size()) == m) {
      accepted += p;
      for (const auto k : seq) incl[k] += p;
      return;
    }
    for (std::size_t k = 0; k < n; ++k) {
      // Sequences with a repeat are cut off here and their probability is added nowhere, so
      // accepted ends up as the probability that a whole attempt has no repeat.
      if (std::find(seq.begin(), seq.end(), k) != seq.end()) continue;
      seq.push_back(k);
      // The size is tested after the push, so 1 means that this is the first draw, made in
      // proportion to π; later draws use the odds.
      rec(p * (seq.size() == 1 ? pi[k] / s_pi : odds[k] / s_odds));
      seq.pop_back();
    }
  };
  rec(1.0);
  std::vector<double> out;
  std::size_t k = 0;
  // Dividing by accepted conditions on an attempt without a repeat. For π = {0.8, 0.6, 0.4, 0.2}
  // and m = 2, accepted is about 0.6558 and incl[0] about 0.5247, which gives back 0.8. The index
  // k advances only on units below certainty, in the order in which they were collected.
  for (const double p : all_pi) out.push_back(p < 1.0 ? incl[k++] / accepted : 1.0);
  return out;
}

TEST(PpsKernels, SampfordSchemeRealisesTheReportedProbabilities) {
  // The third frame also covers certainty units: with total 30, size 9 gives 4·9/30 = 1.2, then
  // size 7 gives 3·7/21 = 1, and the other five share two draws over a total of 14.
  const std::vector<std::pair<std::vector<double>, int>> frames{
      {{4, 3, 2, 1}, 2}, {{1, 2, 3, 4, 5, 6}, 3}, {{9, 1, 4, 4, 2, 7, 3}, 4}};
  for (const auto& [mos, n] : frames) {
    const auto pi = es::_inclusion_probabilities(mos, n);
    const auto exact = sampford_exact(pi, n);
    for (std::size_t i = 0; i < pi.size(); ++i) EXPECT_NEAR(exact[i], pi[i], 1e-12);
    // What the kernel reports for a selected unit is that π.
    const auto r = run(PPSMethod::RS, mos, n, 8);
    ASSERT_EQ(static_cast<int>(r.units.size()), n);
    // Compared for exact equality: the kernel has to report the very values of
    // _inclusion_probabilities, not a recomputation that differs in the last digits.
    for (std::size_t k = 0; k < r.units.size(); ++k) EXPECT_EQ(r.probs[k], pi[static_cast<std::size_t>(r.units[k])]);
  }
}

/// Selection frequencies over many draws on one stream, against π.
void expect_frequencies(PPSMethod method, const std::vector<double>& mos, std::int64_t n, int reps,
                        std::uint64_t seed) {
  const auto pi = es::_inclusion_probabilities(mos, n);
  // One generator serves all repetitions. With an integer seed inside the loop every repetition
  // would return the same sample and the frequencies would be only 0 or 1.
  auto g = std::make_shared<oru::rng::Generator>(seed);
  std::vector<int> count(mos.size(), 0);
  for (int r = 0; r < reps; ++r) {
    const auto sel = run(method, mos, n, g);
    ASSERT_EQ(static_cast<std::int64_t>(sel.units.size()), n);
    for (std::size_t k = 0; k < sel.units.size(); ++k) {
      ++count[static_cast<std::size_t>(sel.units[k])];
      ASSERT_EQ(sel.probs[k], pi[static_cast<std::size_t>(sel.units[k])]);
    }
  }
  for (std::size_t i = 0; i < mos.size(); ++i) {
    const double f = count[i] / static_cast<double>(reps);
    // Standard error of a frequency over reps draws; π = 0.6 with 100000 draws gives about
    // 0.00155, so a tolerance near 0.007. The floor keeps it positive for π of 0 or 1, yet so
    // small (about 1.4e-8 after the factor 4.5) that a single wrong selection of such a unit still
    // fails.
    const double se = std::sqrt(std::max(pi[i] * (1 - pi[i]), 1e-12) / reps);
    EXPECT_NEAR(f, pi[i], 4.5 * se) << "unit " << i;
  }
}

TEST(PpsKernels, BrewerSelectsWithItsReportedProbabilities) {
  // Without the rescaling to what remains, sizes 1 … 6 with n = 3 would be
  // selected at about .149, .296, .438, .574, .700, .843 instead of k/7.
  expect_frequencies(PPSMethod::BREWER, {1, 2, 3, 4, 5, 6}, 3, 300000, 17);
  // Includes a certainty unit: π is 1, 0.6, 0.2, 0.2, so the kernel must combine the fixed unit
  // with a single draw among the rest.
  expect_frequencies(PPSMethod::BREWER, {8, 3, 1, 1}, 2, 100000, 18);
  // A unit just below certainty (π = 0.995) and units of size 0.
  expect_frequencies(PPSMethod::BREWER, {199, 1, 0, 100, 50, 30, 20, 0}, 2, 100000, 19);
  // Total 319: sizes 120 and then 60 become certain in successive passes, and size 33 stays just
  // below with 4·33/139, about 0.95.
  expect_frequencies(PPSMethod::BREWER, {120, 60, 33, 20, 15, 11, 9, 8, 7, 6, 5, 5, 4, 4, 3, 3, 2, 2, 1, 1}, 6,
                     60000, 20);
}

TEST(PpsKernels, SampfordSelectsWithItsReportedProbabilities) {
  // Successive sampling without rejection would give .716, .608, .441, .234.
  expect_frequencies(PPSMethod::RS, {4, 3, 2, 1}, 2, 200000, 27);
  // The sizes add up to 21, so π is 3k/21 = k/7 for size k.
  expect_frequencies(PPSMethod::RS, {1, 2, 3, 4, 5, 6}, 3, 200000, 28);
  // Two units are certain and four draws remain. Size 33 has π = 132/139 and hence odds of about
  // 18.9, so it often repeats within an attempt and the rejection step is used heavily.
  expect_frequencies(PPSMethod::RS, {120, 60, 33, 20, 15, 11, 9, 8, 7, 6, 5, 5, 4, 4, 3, 3, 2, 2, 1, 1}, 6, 60000,
                     29);
}

TEST(PpsKernels, MurphySelectsWithItsReportedProbabilities) {
  // Murphy's probabilities are not proportional to size, so _inclusion_probabilities can't serve
  // as the reference. Size 6 has share 0.6, and 2·0.6 would exceed 1, while the two-draw formula
  // gives about 0.883.
  const std::vector<double> mos{1, 1, 2, 6};
  auto g = std::make_shared<oru::rng::Generator>(31);
  std::vector<int> count(mos.size(), 0);
  std::vector<double> reported(mos.size(), 0.0);
  constexpr int reps = 100000;
  for (int r = 0; r < reps; ++r) {
    const auto sel = run(PPSMethod::MURPHY, mos, 2, g);
    for (std::size_t k = 0; k < 2; ++k) {
      ++count[static_cast<std::size_t>(sel.units[k])];
      // Overwriting is enough, because a unit's reported probability depends on the sizes alone
      // and not on which other unit was drawn.
      reported[static_cast<std::size_t>(sel.units[k])] = sel.probs[k];
    }
  }
  for (std::size_t i = 0; i < mos.size(); ++i) {
    const double se = std::sqrt(reported[i] * (1 - reported[i]) / reps);
    EXPECT_NEAR(count[i] / static_cast<double>(reps), reported[i], 4.5 * se);
  }
}

// Only the shares of the sizes matter: the same frame in a tiny unit, in a
// large one (a turnover in dollars) or in one where the total is beyond the
// largest real selects the same units with the same hits and probabilities
// for one seed, the three certainty units of n = 6 included.
TEST(PpsKernels, SameSelectionInAnyUnitOfSize) {
  const std::vector<double> sizes{120, 60, 33, 20, 15, 11, 9, 8, 7, 6, 5, 5, 4, 4, 3, 3, 2, 2, 1, 1, 0, 250};
  for (const PPSMethod m : {PPSMethod::SYS, PPSMethod::WR, PPSMethod::MURPHY, PPSMethod::BREWER, PPSMethod::RS}) {
    // MURPHY accepts no other n than 2.
    const std::int64_t n = m == PPSMethod::MURPHY ? 2 : 6;
    // Refused before as "All MOS values must be finite" or "sum(MOS) must be > 0".
    for (const double unit : {1e-13, 1e13, 5e305}) {
      // With the unit 5e305 each size stays finite (250 becomes 1.25e308), but the total of 569
      // units, about 2.8e308, overflows a double. A kernel that summed the raw sizes would get
      // infinity.
      std::vector<double> scaled(sizes);
      for (double& x : scaled) x *= unit;
      for (int seed = 0; seed < 20; ++seed) {
        SCOPED_TRACE("method " + std::to_string(static_cast<int>(m)) + ", unit " + ::testing::PrintToString(unit) +
                     ", seed " + std::to_string(seed));
        const auto want = run(m, sizes, n, seed);
        es::SelectionResult got;
        ASSERT_NO_THROW(got = run(m, scaled, n, seed));
        // Units and hits must agree exactly. This one is an ASSERT because the loop below indexes
        // both results by the same k. The probabilities get a tolerance, since scaling rounds each
        // size slightly.
        ASSERT_EQ(got.units, want.units);
        EXPECT_EQ(got.hits, want.hits);
        for (std::size_t k = 0; k < want.probs.size(); ++k) EXPECT_NEAR(got.probs[k], want.probs[k], 1e-14);
      }
    }
  }
}

TEST(PpsKernels, SampfordGivesUpWhenRejectionIsHopeless) {
  // 200 of 201 units: a sample without a repeat is practically never drawn.
  std::vector<double> mos(201, 1.0);
  // One size is slightly larger, but its π, about 0.9951, stays below 1. No unit is certain, so
  // all 200 draws go through rejection, where an attempt without a repeat has a probability below
  // 1e-80. The kernel has to stop with an error instead of looping on.
  mos[0] = 1.0001;
  const std::string what = error_of<oru::ValueError>([&] { (void)run(PPSMethod::RS, mos, 200, 3); });
  EXPECT_NE(what.find("Rao-Sampford selection found no sample without a repeated unit"), std::string::npos) << what;
}

TEST(PpsDriver, StrataSizesStreamsAndErrors) {
  const auto frame = positions(8);
  const std::vector<double> mos{1, 2, 3, 4, 5, 6, 7, 8};
  // Codes index into levels, so 1 is "x" and 0 is "y": even positions belong to "x" and odd ones
  // to "y". Because levels lists "y" first, output in the order of the level indices would begin
  // with position 1.
  const std::vector<std::uint32_t> codes{1, 0, 1, 0, 1, 0, 1, 0};
  const std::vector<Category> levels{"y", "x"};
  const es::Strata strata{codes, levels};

  // Stratum "x" (even positions) first; kernel order within.
  const auto all = es::_select_pps({.frame = frame, .n = 9, .mos = mos, .stratum = strata, .method = PPSMethod::SYS});
  EXPECT_EQ(all.units, (std::vector<std::int64_t>{0, 2, 4, 6, 1, 3, 5, 7}));

  // A mapped 2.9 becomes 2, 0 selects nothing; extra keys are ignored.
  const auto mapped = es::_select_pps({.frame = frame,
                                       .n = es::SampleSize::of({{"x", 2.9}, {"y", 0}, {"w", 5}}),
                                       .mos = mos,
                                       .stratum = strata,
                                       .method = PPSMethod::BREWER,
                                       .rstate = 4});
  ASSERT_EQ(mapped.units.size(), 2U);
  for (const auto u : mapped.units) EXPECT_EQ(u % 2, 0);

  // Reproducible, and a single stratum does not repeat the unstratified draw.
  const std::vector<double> big_mos(500, 1.0);
  const auto big = positions(500);
  const std::vector<std::uint32_t> zeros(500, 0);
  const std::vector<Category> one{"only"};
  // The sizes are equal and the step is 100, so the start alone decides which five units are
  // selected. If the only stratum used the caller's stream directly, the stratified and
  // unstratified results would coincide.
  auto once = [&](bool stratified) {
    es::PpsArgs a{.frame = big, .n = 5, .mos = big_mos, .method = PPSMethod::SYS, .rstate = 77};
    if (stratified) a.stratum = es::Strata{zeros, one};
    return es::_select_pps(a).units;
  };
  EXPECT_EQ(once(true), once(true));
  EXPECT_NE(once(true), once(false));

  // Empty frame with strata: nothing, no kernel.
  const std::vector<std::int64_t> none;
  // MURPHY makes this telling: its kernel refuses fewer than two units, so an empty result without
  // an error shows that it was not run for the empty strata.
  const std::vector<double> no_mos;
  const std::vector<std::uint32_t> no_codes;
  EXPECT_TRUE(es::_select_pps({.frame = none, .n = 2, .mos = no_mos, .stratum = es::Strata{no_codes, levels},
                               .method = PPSMethod::MURPHY})
                  .units.empty());

  struct Case {
    es::SampleSize n;
    std::string what;
  };
  // A single n is refused in general terms, while a bad entry in a mapping is reported with its
  // stratum's label, even though the entry for "x" is valid.
  for (const auto& c : {Case{-1, "'n' must be non-negative"},
                        Case{es::SampleSize::of({{"x", 1}, {"y", -2}}), "Sample size for stratum 'y' must be non-negative"}}) {
    EXPECT_EQ(error_of<oru::ValueError>([&] {
                (void)es::_select_pps({.frame = frame, .n = c.n, .mos = mos, .stratum = strata, .method = PPSMethod::WR});
              }),
              c.what);
  }
  // A stratum present in the frame must have an entry in the mapping; the KeyError's message is
  // the quoted label. The opposite case, an entry without a stratum, was accepted above for "w".
  EXPECT_EQ(error_of<oru::KeyError>([&] {
              (void)es::_select_pps({.frame = frame, .n = es::SampleSize::of({{"x", 1}}), .mos = mos,
                                     .stratum = strata, .method = PPSMethod::WR});
            }),
            "'y'");
  // The message gives the full frame length, 8, and not a stratum's 4, so the lengths are compared
  // before the frame is split.
  EXPECT_EQ(error_of<oru::ValueError>([&] {
              const std::vector<double> short_mos{1, 2};
              (void)es::_select_pps({.frame = frame, .n = 1, .mos = short_mos, .stratum = strata, .method = PPSMethod::WR});
            }),
            "Length mismatch: frame=8 vs mos=2");
  // Sizes per stratum make no sense without strata; this is an AssertionError with an empty
  // message, not a ValueError.
  EXPECT_EQ(error_of<oru::AssertionError>([&] {
              (void)es::_select_pps({.frame = frame, .n = es::SampleSize::of({{"x", 1}}), .mos = mos, .method = PPSMethod::WR});
            }),
            "");
  // Murphy within strata: every stratum needs 2.
  EXPECT_EQ(error_of<oru::ValueError>([&] {
              (void)es::_select_pps({.frame = frame, .n = 3, .mos = mos, .stratum = strata, .method = PPSMethod::MURPHY});
            }),
            "Murphy PPS requires n == 2");
}

}  // namespace
