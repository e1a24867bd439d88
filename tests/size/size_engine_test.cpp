// Sample-size formulas: base sizes for one proportion, one mean and two
// groups, the rounding rule, and the finite-population, design-effect and
// non-response adjustments for numbers, maps and group pairs.
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "common.hpp"
#include "engine/size_and_power/size.hpp"
#include "support/numbers.hpp"

namespace size_test {
namespace {

using namespace oru::engine::size_and_power;
using oru::CategoryMap;
using oru::MeanVarMode;
using oru::PropVarMode;

using oru_test::kNaN;
using oru_test::kInf;

// The rounding rule is a plain ceiling with no tolerance for floating-point noise. The other size
// tests rely on it, since their expected integers are ceilings of real-valued formulas, and an
// excess in the last digit is enough to add a whole unit.
TEST(SizeRounding, CeilingWithoutTolerance) {
  struct Case {
    double in, out;
  };
  // The first input is the finite-population result 385 / (1 + 384/1000) = 278.179, which becomes
  // 279. A value that is already whole stays as it is, -2.5 goes up to -2 rather than away from
  // zero, and 1e20 passes because this function returns a real and has no 64-bit limit.
  for (const Case c : {Case{278.179, 279}, Case{110.00000000000001, 111}, Case{385.0, 385}, Case{-2.5, -2},
                       Case{1e20, 1e20}}) {
    EXPECT_EQ(_ceil_size(c.in), c.out) << c.in;
  }
  // 100 with a design effect of 1.1 computes 110.00000000000001.
  EXPECT_EQ(_apply_deff({.n = 100, .deff = 1.1}).number(), 111.0);
  EXPECT_THROW((void)_ceil_size(kInf), oru::OverflowError);
  EXPECT_THROW((void)_ceil_size(kNaN), oru::ValueError);
  // Sizes held as integers must fit a 64-bit integer.
  EXPECT_EQ(_ceil_size_int(9.2e18), 9200000000000000000);
  // The largest signed 64-bit integer is about 9.223e18, so 9.2e18 still fits and 9.3e18 does not.
  // The range has to be tested on the real value, because converting an out-of-range double to an
  // integer is undefined in C++.
  EXPECT_THROW((void)_ceil_size_int(9.3e18), oru::OverflowError);
  EXPECT_THROW((void)_ceil_size_int(1e300), oru::OverflowError);
}

TEST(SizeCriticalValue, RangeCheck) {
  // The flag decides how alpha is spent. Two-sided splits 0.05 into 0.025 per tail and gives 1.96;
  // one-sided keeps the whole 0.05 in one tail and gives 1.645.
  EXPECT_NEAR(_zcrit(0.05, true), 1.959964, 1e-6);
  EXPECT_NEAR(_zcrit(0.05, false), 1.644854, 1e-6);
  // At 0 the normal quantile is infinite, so the ends of the interval are excluded. NaN is listed
  // because it compares false with everything: a check written as a <= 0 or a >= 1 would let it
  // through.
  for (const double a : {0.0, 1.0, -0.1, kNaN}) {
    expect_error<oru::ValueError>([a] { (void)_zcrit(a, true); }, "alpha must be in (0,1)");
  }
}

// ---------------------------------------------------------------------------
// One proportion

TEST(OnePropSize, WaldFleissWilsonTable) {
  struct Case {
    double p, d, alpha;
    double wald, fleiss, wilson;
  };
  // First row, with z² = 3.8415: Wald gives 3.8415 * 0.25 / 0.0025 = 384.15, so 385. Fleiss adds
  // 1/d - 2z² + (z + 2)/f to the factor-weighted size, here 384.15 + 20 - 7.68 + 3.96 = 400.42, so
  // 401. Wilson at p = 0.5 is the Wald size less z², 380.3, so 381.
  const std::vector<Case> cases{
      {0.5, 0.05, 0.05, 385, 401, 381},   {0.1, 0.05, 0.05, 139, 216, 141}, {0.2, 0.03, 0.05, 683, 788, 682},
      {0.05, 0.02, 0.05, 457, 683, 469},  {0.5, 0.01, 0.05, 9604, 9700, 9600}, {0.5, 0.05, 0.1, 271, 289, 268},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "p=" << c.p << " d=" << c.d << " alpha=" << c.alpha);
    const PropSizeArgs args{.target = c.p, .half_ci = c.d, .alpha = c.alpha};
    EXPECT_EQ(_wald_sample_size_prop(args).number(), c.wald);
    EXPECT_EQ(_fleiss_sample_size_prop(args).number(), c.fleiss);
    EXPECT_EQ(_wilson_sample_size_prop(args).number(), c.wilson);
  }
  // Wilson, which the calculator does not use, still takes the bounds 0 and 1.
  EXPECT_EQ(_wilson_sample_size_prop({.target = 0.0, .half_ci = 0.05}).number(), 35.0);
  // At either bound p(1 - p) is 0 and a Wald size would vanish, but the Wilson interval keeps a
  // width. Its half-width is then z² / (2(n + z²)); setting that to 0.05 gives n = 38.41 - 3.84 =
  // 34.57, so 35 at both ends by symmetry.
  EXPECT_EQ(_wilson_sample_size_prop({.target = 1.0, .half_ci = 0.05}).number(), 35.0);
  // Cochran's n0 = z^2 p (1 - p) / e^2, from R.
  EXPECT_EQ(_wald_sample_size_prop({.target = 0.5, .half_ci = 0.05}).number(), std::ceil(ref("cochran_0.5_0.05")));
  EXPECT_EQ(_wald_sample_size_prop({.target = 0.1, .half_ci = 0.05}).number(), std::ceil(ref("cochran_0.1_0.05")));
  EXPECT_EQ(_wald_sample_size_prop({.target = 0.2, .half_ci = 0.03}).number(), std::ceil(ref("cochran_0.2_0.03")));
  EXPECT_EQ(_wald_sample_size_prop({.target = 0.5, .half_ci = 0.05, .alpha = 0.1}).number(),
            std::ceil(ref("cochran_0.5_0.05_a0.1")));
}

TEST(OnePropSize, FleissFactorRules) {
  struct Case {
    double p, d, f;
  };
  // For p below 0.3 the factor is 4(p + d)(1 - p - d): p = 0.1 gives 4 * 0.15 * 0.85 = 0.51. Above
  // 0.7 it mirrors this with p - d, and from 0.3 to 0.7 it is 1. When p lies closer than d to a
  // bound it is 8d(1 - 2d), 0.36 for d = 0.05. That rule comes before the middle one: p = 0.4 with
  // d = 0.6 gives -0.96, not 1.
  for (const Case c : {Case{0.05, 0.05, 0.36}, Case{0.29, 0.05, 0.8976}, Case{0.3, 0.05, 1}, Case{0.7, 0.05, 1},
                       Case{0.71, 0.05, 0.8976}, Case{0.95, 0.05, 0.36}, Case{0.96, 0.05, 0.36}, Case{0.1, 0.05, 0.51},
                       Case{0.5, 0.5, 1}, Case{0.4, 0.6, 8 * 0.6 * (1 - 1.2)}}) {
    SCOPED_TRACE(testing::Message() << c.p << " " << c.d);
    EXPECT_NEAR(_fleiss_factor_scalar(c.p, c.d), c.f, 1e-12);
  }
  for (const double p : {1.2, -0.1, kNaN}) {
    expect_error<oru::ValueError>([p] { (void)_fleiss_factor_scalar(p, 0.05); }, "Invalid (p, d) for Fleiss factor.");
  }
  // d = 0.5: p 0.5 takes rule 4 and gives 3; p 0.2 has factor 0.
  EXPECT_EQ(_fleiss_sample_size_prop_scalar(0.5, 0.5, 0.05), 3.0);
  // The factor is 8 * 0.5 * (1 - 1) = 0 here, and the Fleiss size has a term divided by the
  // factor. The explicit error keeps an infinite value from reaching the rounding step. With p = d
  // = 0.5 the near-bound rule does not apply, because p is not below d, so that call succeeds.
  EXPECT_THROW((void)_fleiss_sample_size_prop_scalar(0.2, 0.5, 0.05), oru::ZeroDivisionError);
}

TEST(OnePropSize, EdgeValues) {
  // A half-width far below 1 is used as given (9.6e23 with it raised to
  // 1e-12 before), and one whose square loses its digits below the normal
  // range too: z² 1e-300 / 1e-320 = z² 1e20.
  EXPECT_NEAR(_wald_sample_size_prop_scalar(0.5, 1e-13, 0.05), ref("cochran_0.5_1e-13"), 1e-12 * 9.6e25);
  // The reference value is about 384.15, z² times 100, so the factor 1e18 brings it to z² 1e20.
  // The last argument is the absolute tolerance, written as a relative 1e-12 times the expected
  // magnitude, since a fixed tolerance would mean nothing at this size.
  EXPECT_NEAR(_wald_sample_size_prop_scalar(1e-300, 1e-160, 0.05), ref("mean_size_1_0.1") * 1e18, 1e-12 * 3.9e20);
  // At p = 0.5 the Wilson size is z²(1/(4h²) - 1), which reaches 0 at h = 0.5 and is negative
  // beyond it. The upper bound is therefore 0.5 and is itself excluded, unlike the limit of 1 used
  // for the Wald and Fleiss half-widths.
  for (const double h : {0.5, 0.0, -0.1, kNaN}) {
    expect_error<oru::ValueError>([h] { (void)_wilson_sample_size_prop_scalar(0.5, h, 0.05); },
                                  "Wilson requires 0 < half_ci < 0.5 for a proportion.");
  }
  // Just inside the limit 4h² is 0.9996, so the size is about 3.84 * 0.0004 = 0.0015 and the
  // ceiling makes it 1.
  EXPECT_EQ(_wilson_sample_size_prop_scalar(0.5, 0.4999, 0.05), 1.0);
  // For small half-widths the Wilson size is the Wald size (1e12 before: the
  // numerator as first written cancels to 0).
  EXPECT_EQ(_wilson_sample_size_prop_scalar(0.5, 1e-13, 0.05), _wald_sample_size_prop_scalar(0.5, 1e-13, 0.05));
  // Exact equality holds at 1e-13 because a correction of a few units disappears in the rounding
  // of 9.6e25. At 1e-6 the size is about 8.07e11, where such a correction is representable, so
  // this comparison allows a relative error of 1e-6.
  EXPECT_NEAR(_wilson_sample_size_prop_scalar(0.3, 1e-6, 0.05), _wald_sample_size_prop_scalar(0.3, 1e-6, 0.05),
              1e-6 * 8e11);
  expect_error<oru::ValueError>([] { (void)_wilson_sample_size_prop_scalar(kNaN, 0.05, 0.05); },
                                "target must be a finite number; got nan");
}

TEST(OnePropSize, EntryShapesAndMaps) {
  const SizeMap p{{"a", 0.5}, {"b", 0.1}};
  // The half-widths are listed in the opposite order to the targets, and alpha carries an extra
  // key. Values must be paired by key and not by position, and the result must follow the target's
  // keys without failing on the surplus alpha.
  const SizeMap d{{"b", 0.05}, {"a", 0.05}};
  const SizeMap alpha{{"a", 0.05}, {"b", 0.05}, {"extra", 0.5}};
  const auto m = _wald_sample_size_prop({.target = p, .half_ci = d, .alpha = alpha}).map();
  EXPECT_EQ(m.at("a"), 385.0);
  EXPECT_EQ(m.at("b"), 139.0);
  EXPECT_EQ(_fleiss_sample_size_prop({.target = p, .half_ci = d, .alpha = SizeMap{{"a", 0.05}, {"b", 0.05}}})
                .map()
                .at("b"),
            216.0);
  // A per-domain target with the default number alpha: refused by the entry,
  // accepted by the map variant.
  expect_error<oru::TypeError>([&] { (void)_wald_sample_size_prop({.target = p, .half_ci = d}); },
                               "Unsupported type for target: dict");
  expect_error<oru::ValueError>([&] { (void)_fleiss_sample_size_prop({.target = p, .half_ci = d}); },
                                "Invalid input type for Fleiss prop.");
  // The map variant applies a single alpha to each domain, which is what the entry function above
  // refuses to do when the target is a map.
  EXPECT_EQ(_wald_sample_size_prop_map(p, d, 0.05).at("a"), 385.0);
  // A number target with a map half-width fails converting it.
  EXPECT_THROW((void)_wald_sample_size_prop({.target = 0.5, .half_ci = d}), oru::TypeError);
  // Target and half-width must have the same key set; both maps hold two entries here, so
  // comparing their counts would not catch the mismatch. Alpha is held to a weaker rule: extra
  // keys are ignored, but a missing one is a key error naming the domain, as the next check shows.
  expect_error<oru::KeyError>(
      [&] { (void)_wald_sample_size_prop_map(p, SizeMap{{"a", 0.05}, {"c", 0.05}}, 0.05); },
      "All provided maps must share identical keys");
  expect_error<oru::KeyError>([&] { (void)_wald_sample_size_prop_map(p, d, SizeMap{{"a", 0.05}}); }, "'b'");
  // No domains is a valid input and gives an empty map, not an error.
  EXPECT_TRUE(_wilson_sample_size_prop_map(SizeMap{}, SizeMap{}, 0.05).empty());
}

// ---------------------------------------------------------------------------
// One mean

TEST(OneMeanSize, FromHalfWidthAndTest) {
  // The size is (z * sigma / half-width)², here 3.8415 * (10/5)² = 15.37, so 16. Only the ratio of
  // sigma to the half-width matters, which the unit tests further down rely on for the test-based
  // formulas as well.
  EXPECT_EQ(_wald_sample_size_mean({.half_ci = 5, .sigma = 10}).number(), std::ceil(ref("mean_size_5_10")));
  EXPECT_EQ(_wald_sample_size_mean({.half_ci = 0.5, .sigma = 2, .alpha = 0.01}).number(),
            std::ceil(ref("mean_size_0.5_2_a0.01")));
  // A half-width of 1e-13 is used as given (3.8e26 with it raised to 1e-12 before).
  EXPECT_NEAR(_wald_sample_size_mean_scalar(1e-13, 10, 0.05), ref("mean_size_1_0.1") * 1e26, 1e-12 * 3.9e28);

  struct Case {
    bool two_sides;
    double eps, delta, sigma, power, n;
  };
  // The size is ((z_a + z_b) * sigma / (|eps| - delta))². With no margin it is 7.849 * 4 = 31.4,
  // so 32 for either sign of eps, and 24.7, so 25, one-sided. With a margin of 1 and eps 0.5 the
  // critical values become 1.645 and 1.282, giving 8.564 * 16 = 137.02, so 138. A sigma of 0 still
  // needs one unit.
  for (const Case c : {Case{true, 1, 0, 2, 0.8, 32}, Case{true, -1, 0, 2, 0.8, 32}, Case{true, 0.5, 1, 2, 0.8, 138},
                       Case{false, 1, 0, 2, 0.8, 25}, Case{true, 1, 0, 0, 0.8, 1}}) {
    EXPECT_EQ(_wald_sample_size_one_mean_scalar(c.two_sides, c.eps, c.delta, c.sigma, 0.05, c.power), c.n);
  }
  // When the difference equals the margin, this one-mean function does not refuse the input as the
  // two-group functions do. It replaces the zero distance by 1e-12, giving (2.926 * 2 / 1e-12)² =
  // 3.4e25. The result is returned as a real, so the 64-bit limit does not apply.
  EXPECT_NEAR(_wald_sample_size_one_mean_scalar(true, 1, 1, 2, 0.05, 0.8), 3.4e25, 1e24);
  expect_error<oru::ValueError>([] { (void)_wald_sample_size_one_mean_scalar(true, 1, 0, 2, 0.05, 1.0); },
                                "power must be in (0,1); got 1.0");
  EXPECT_THROW((void)_wald_sample_size_one_mean_scalar(true, 1, 0, 2, 0.05, 1.5), oru::ValueError);

  const SizeMap e{{"a", 1.0}, {"b", 0.5}};
  const SizeMap dl{{"a", 0.0}, {"b", 1.0}};
  const SizeMap s{{"a", 2.0}, {"b", 2.0}};
  const SizeMap al{{"a", 0.05}, {"b", 0.05}};
  const SizeMap pw{{"a", 0.8}, {"b", 0.8}};
  // The initializer is positional: sidedness, difference, margin, deviation, alpha, power. In the
  // per-domain form the five numeric arguments are maps, and domains a and b reproduce the 32 and
  // 138 of the scalar table above.
  const auto m = _wald_sample_size_one_mean({true, e, dl, s, al, pw}).map();
  EXPECT_EQ(m.at("a"), 32.0);
  EXPECT_EQ(m.at("b"), 138.0);
  expect_error<oru::ValueError>([&] { (void)_wald_sample_size_one_mean({true, e, dl, s, 0.05, 0.8}); },
                                "Invalid input types");
  // Which argument is not a map decides the error. Plain numbers for alpha and power above give a
  // value error from the choice of form, whereas a number among the margins gives a type error.
  // Callers that catch one kind will not catch the other.
  EXPECT_THROW((void)_wald_sample_size_one_mean({true, e, 0.0, s, al, pw}), oru::TypeError);
  expect_error<oru::KeyError>(
      [&] { (void)_wald_sample_size_one_mean({true, e, dl, s, SizeMap{{"a", 0.05}}, pw}); },
      "All provided maps must share identical keys");
  expect_error<oru::ValueError>([&] { (void)_wald_sample_size_mean({.half_ci = e, .sigma = s}); },
                                "Invalid input types");
}

// ---------------------------------------------------------------------------
// Two groups

TEST(TwoGroupSize, ProportionsByVarianceMode) {
  struct Case {
    bool two_sides;
    double p1, p2, delta;
    std::optional<double> kappa;
    std::string mode;
    IntPair want;
  };
  // With z terms squared to 7.849 and an effect of 0.2, the scale is 196.2. The first row defaults
  // kappa to sqrt(0.25/0.21) = 1.091: n2 = (0.25/1.091 + 0.21) * 196.2 = 86.2, so 87, then n1 =
  // 1.091 * 87 = 94.9, so 95. Pooled uses 0.24 for both variances and maximum 0.25, giving 94.2
  // and 98.1. A kappa of 2 gives 65.7, so 66 and 132.
  const std::vector<Case> cases{
      {true, 0.5, 0.3, 0, std::nullopt, "Alternative Proportions", {95, 87}},
      {true, 0.5, 0.3, 0, std::nullopt, "Pooled Proportion", {95, 95}},
      {true, 0.5, 0.3, 0, std::nullopt, "Maximum Variance", {99, 99}},
      {false, 0.5, 0.3, 0, std::nullopt, "Alternative Proportions", {75, 68}},
      {true, 0.5, 0.3, 0, 2.0, "Alternative Proportions", {132, 66}},
      {true, 0.5, 0.5, 0.1, std::nullopt, "Alternative Proportions", {429, 429}},
      {false, 0.5, 0.5, 0.1, std::nullopt, "Alternative Proportions", {310, 310}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " two_sides=" << c.two_sides << " delta=" << c.delta);
    EXPECT_EQ(_wald_sample_size_two_props_scalar(c.two_sides, c.p2 - c.p1, c.p1, c.p2, c.delta, 0.05, 0.8, c.kappa,
                                                 c.mode),
              c.want);
  }
  // Equal groups and the unpooled closed form from R.
  const IntPair equal = std::get<IntPair>(_wald_sample_size_two_props(
      {.epsilon = -0.2, .prop_1 = 0.5, .prop_2 = 0.3, .kappa = DomainValue(1.0)}));
  const auto want = static_cast<std::int64_t>(std::ceil(ref("two_prop_size_equal_0.5_0.3")));
  EXPECT_EQ(equal, IntPair(want, want));
  // Members select as their display texts do.
  EXPECT_EQ(_wald_sample_size_two_props_scalar(true, 0.2, 0.5, 0.3, 0, 0.05, 0.8, std::nullopt, PropVarMode::MAX_VAR),
            IntPair(99, 99));
  // Text modes must match a full display text such as "Pooled Proportion". A shortened form is an
  // error and does not fall back to the default mode.
  expect_error<oru::ValueError>(
      [] { (void)_wald_sample_size_two_props_scalar(true, 0.2, 0.5, 0.3, 0, 0.05, 0.8, std::nullopt, "pooled"); },
      "Invalid var_mode: pooled");
  // Proportions just inside the bounds are clipped and keep a finite default ratio.
  EXPECT_NO_THROW((void)_wald_sample_size_two_props_scalar(true, 1.0 - 2e-13, 1e-13, 1.0 - 1e-13, 0, 0.05, 0.8));
}

// Zero effect, or a denominator within 1e-12, is an infinite size: refused
// naming the arguments; sizes just beyond are a clear overflow error, never
// a huge or undefined integer.
TEST(TwoGroupSize, ZeroEffectAndHugeSizesOverflow) {
  expect_error<oru::ValueError>(
      [] { (void)_wald_sample_size_two_props_scalar(true, 0.0, 0.5, 0.5, 0, 0.05, 0.8); },
      "|epsilon| (0.0) equals delta (0.0): the sample size would be infinite");
  expect_error<oru::ValueError>([] { (void)_wald_sample_size_two_means_scalar(true, 5, 5, 10, 0.05, 0.8); },
                                "|epsilon| (5.0) equals delta (5.0): the sample size would be infinite");
  // Just above the dead zone: far beyond a 64-bit integer.
  EXPECT_THROW((void)_wald_sample_size_two_props_scalar(true, 2e-12, 0.5, 0.5 + 2e-12, 0, 0.05, 0.8),
               oru::OverflowError);
  expect_error<oru::ValueError>([] { (void)_wald_sample_size_two_props_scalar(true, 0.2, 0.5, 0.3, 0, 0.05, 1.0); },
                                "power must be in (0,1); got 1.0");
  expect_error<oru::ValueError>([] { (void)_wald_sample_size_two_props_scalar(true, 0.2, 0.5, 0.3, 0, 0.05, 1.5); },
                                "power must be in (0,1); got 1.5");
  expect_error<oru::ValueError>(
      [] { (void)_wald_sample_size_two_props_scalar(true, 0.2, 0.5, 0.3, 0, 1.0, 0.8); }, "alpha must be in (0,1)");
}

TEST(TwoGroupSize, MeansAndKernel) {
  // For equal variances n = 2 * 100 * 7.849 / 25 = 62.8, so 63. A second deviation passed without
  // a variance mode changes nothing, because the default mode uses the first for both groups.
  EXPECT_EQ(_wald_sample_size_two_means_scalar(true, 5, 0, 10, 0.05, 0.8), IntPair(63, 63));
  EXPECT_EQ(_wald_sample_size_two_means_scalar(true, 5, 0, 10, 0.05, 0.8, 5.0), IntPair(63, 63));
  // Under unequal variances the default kappa is the ratio of deviations, 10/5 = 2. Then n2 =
  // (100/2 + 25) * 7.849 / 25 = 23.5, so 24, and n1 = 2 * 24 = 48.
  EXPECT_EQ(_wald_sample_size_two_means_scalar(true, 5, 0, 10, 0.05, 0.8, 5.0, std::nullopt, MeanVarMode::UNEQUAL_VAR),
            IntPair(48, 24));
  // 2 sigma^2 (z_a/2 + z_b)^2 / eps^2, from R.
  const auto want = static_cast<std::int64_t>(std::ceil(ref("two_mean_size_5_10")));
  EXPECT_EQ(std::get<IntPair>(_wald_sample_size_two_means({.epsilon = 5, .sigma_1 = 10})), IntPair(want, want));
  const auto want2 = static_cast<std::int64_t>(std::ceil(ref("two_mean_size_3_8_a0.01_p0.9")));
  EXPECT_EQ(std::get<IntPair>(_wald_sample_size_two_means({.epsilon = -3, .sigma_1 = 8, .alpha = 0.01, .power = 0.9})),
            IntPair(want2, want2));
  // equal_var false uses each group's own deviation.
  EXPECT_EQ(std::get<IntPair>(_wald_sample_size_two_means(
                {.epsilon = 5, .sigma_1 = 10, .sigma_2 = DomainValue(5), .equal_var = false})),
            IntPair(48, 24));
  // n1 comes from the rounded n2: kappa 1.5 and n2 6.2 -> 7 and 11.
  const double denom = std::sqrt(2.5 / 6.2) * (1.959963984540054 + 0.8416212335729143);
  EXPECT_EQ(_wald_two_group_sizes(1.5, 1.5, 1.5, denom, true, 0.05, 0.8, 0.0), IntPair(11, 7));
  EXPECT_EQ(_choose_kappa(std::nullopt, 2.0), 2.0);
  // Only an absent kappa takes the default. A given one that is zero, negative or NaN is raised to
  // the small positive floor, which keeps the later division by kappa finite.
  for (const double k : {0.0, -1.0, kNaN}) EXPECT_EQ(_choose_kappa(k, 2.0), _EPS);
  EXPECT_EQ(_prob_clip(0.0), _EPS);
  EXPECT_EQ(_prob_clip(1.0), 1.0 - _EPS);
  // Clipping passes NaN through unchanged, so a bad probability is not turned into a plausible one
  // near a bound.
  EXPECT_TRUE(std::isnan(_prob_clip(kNaN)));
  // A non-zero margin changes how both errors are spent even with the two-sided flag set. Alpha
  // stays whole in one tail, giving 1.645, and the type II error of 0.2 is halved, giving the 0.9
  // quantile 1.282 instead of 0.842.
  const auto [za, zb] = _zcrit_pair(true, 0.05, 0.8, 0.1);
  EXPECT_NEAR(za, 1.644854, 1e-6);
  EXPECT_NEAR(zb, 1.281552, 1e-6);
}

// The same problem stated in another unit gives the same sizes in the
// formulas the calculator does not reach: deviations, differences and margins
// far below 1 are neither raised to 1e-12 nor lost in a square, and ones far
// above it do not overflow in a square.
TEST(SizeUnits, FormulasDependOnRatiosOnly) {
  // Sizes as reals: the guarded one-mean test sizes go beyond a 64-bit integer.
  using Sizes = std::pair<double, double>;
  struct Case {
    std::string name;
    std::function<Sizes()> sizes, in_other_unit;
    Sizes want;
  };
  const auto test_size = [](double eps, double sigma, double delta = 0) {
    // The inner lambda must capture by value. It is stored in the case table and called after this
    // helper has returned, when references to the parameters would dangle.
    return [=] {
      const double n = _wald_sample_size_one_mean_scalar(true, eps, delta, sigma, 0.05, 0.8);
      return Sizes(n, n);
    };
  };
  const auto unequal = [](double eps, double sigma_1, double sigma_2) {
    return [=] {
      const IntPair n = _wald_sample_size_two_means_scalar(true, eps, 0, sigma_1, 0.05, 0.8, sigma_2, std::nullopt,
                                                           MeanVarMode::UNEQUAL_VAR);
      return Sizes(static_cast<double>(n.first), static_cast<double>(n.second));
    };
  };
  // A σ or a difference of 0 stands for 1e-12 of the problem's unit: with a
  // difference equal to the margin of 1 and σ 2e-6, ((z_a + z_b) 2e-6 / 1e-12)²;
  // with no difference and no margin, ((z_a + z_b) / 1e-12)².
  const auto ceil_square = [](double x) { return std::ceil(x * x); };
  const auto [za_m, zb_m] = _zcrit_pair(true, 0.05, 0.8, 1.0);
  // The ratio is 2e-6 / 1e-12 = 2e6, so the size is (2.926 * 2e6)², about 3.4e13. The critical
  // values are requested with a margin of 1 here and 0 below because the margin changes the pair.
  // Both expected sizes use the library's own values, since the comparisons in the loop are exact.
  const double at_margin = ceil_square((za_m + zb_m) * 2e6);
  const auto [za_0, zb_0] = _zcrit_pair(true, 0.05, 0.8, 0.0);
  const double no_difference = ceil_square((za_0 + zb_0) * 1e12);
  // A subnormal unit: 2^-1070, whose multiples by small integers are exact.
  const double tiny = std::ldexp(1.0, -1070);
  const std::vector<Case> cases{
      // 8 before: sigma and the difference raised to 1e-12.
      {"one-mean test in 1e-13", test_size(1e-13, 2e-13), test_size(1, 2), {32, 32}},
      {"one-mean test in 2^-1070", test_size(tiny, 2 * tiny), test_size(1, 2), {32, 32}},
      {"one-mean test in 1e300", test_size(1e300, 2e300), test_size(1, 2), {32, 32}},
      // 785 before: sigma 0 taken as 1e-12 whatever the unit of the difference.
      {"one-mean test with sigma 0 in 1e-13", test_size(1e-13, 0), test_size(1, 0), {1, 1}},
      // 1 and 3.4e39 before: the difference taken as 1e-12 whatever its unit.
      {"one-mean test at the margin in 1e-13", test_size(1e-13, 2e-19, 1e-13), test_size(1, 2e-6, 1),
       {at_margin, at_margin}},
      {"one-mean test at the margin in 1e13", test_size(1e13, 2e7, 1e13), test_size(1, 2e-6, 1),
       {at_margin, at_margin}},
      // 7.9e50 before.
      {"one-mean test of no difference in 1e13", test_size(0, 1e13), test_size(0, 1),
       {no_difference, no_difference}},
      // Refused as |epsilon| equal to delta before.
      {"unequal variances in 1e-13", unequal(5e-13, 10e-13, 5e-13), unequal(5, 10, 5), {48, 24}},
      // An overflow error before: the variances are infinite.
      {"unequal variances in 1e300", unequal(5e300, 10e300, 5e300), unequal(5, 10, 5), {48, 24}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.sizes(), c.in_other_unit());
    // The first comparison shows that the unit does not matter, but it would also hold if both
    // calls were wrong in the same way. This one ties them to a known size.
    EXPECT_EQ(c.sizes(), c.want);
  }
}

TEST(TwoGroupSize, PerDomainDispatch) {
  const SizeMap e{{"a", 0.2}, {"b", 0.1}};
  const SizeMap p1{{"a", 0.5}, {"b", 0.5}};
  const SizeMap p2{{"a", 0.3}, {"b", 0.4}};
  const SizeMap zero{{"a", 0.0}, {"b", 0.0}};
  const SizeMap one{{"a", 1.0}, {"b", 1.0}};
  const SizeMap al{{"a", 0.05}, {"b", 0.05}};
  const SizeMap pw{{"a", 0.8}, {"b", 0.8}};
  // Margin and kappa are given as maps of zeros and ones because the per-domain form takes no
  // plain number for the margin, as the next check shows. The results are compared with the scalar
  // function, so this test covers the choice of form and the pairing by key, not the formula.
  const auto m = std::get<IntPairMap>(_wald_sample_size_two_props(
      {.epsilon = e, .prop_1 = p1, .prop_2 = p2, .delta = zero, .kappa = DomainValue(one), .alpha = al, .power = pw}));
  EXPECT_EQ(m.at("a"), _wald_sample_size_two_props_scalar(true, 0.2, 0.5, 0.3, 0, 0.05, 0.8, 1.0));
  EXPECT_EQ(m.at("b"), _wald_sample_size_two_props_scalar(true, 0.1, 0.5, 0.4, 0, 0.05, 0.8, 1.0));
  expect_error<oru::ValueError>(
      [&] {
        (void)_wald_sample_size_two_props(
            {.epsilon = e, .prop_1 = p1, .prop_2 = p2, .delta = 0.0, .kappa = DomainValue(one), .alpha = al, .power = pw});
      },
      "Invalid input types");
  expect_error<oru::KeyError>(
      [&] {
        (void)_wald_sample_size_two_props({.epsilon = e,
                                           .prop_1 = p1,
                                           .prop_2 = p2,
                                           .delta = zero,
                                           .kappa = DomainValue(one),
                                           .alpha = SizeMap{{"a", 0.05}, {"c", 0.05}},
                                           .power = pw});
      },
      "All provided maps must share identical keys");
  // Two means per domain: alpha and power look up by key, extra keys ignored.
  const auto mm = std::get<IntPairMap>(_wald_sample_size_two_means(
      {.epsilon = SizeMap{{"a", 5.0}}, .delta = SizeMap{{"a", 0.0}}, .sigma_1 = SizeMap{{"a", 10.0}},
       .alpha = SizeMap{{"a", 0.05}, {"z", 0.5}}, .power = SizeMap{{"a", 0.8}}}));
  EXPECT_EQ(mm.at("a"), IntPair(63, 63));
  // A plain margin among maps is a type error for means but a value error for proportions. The two
  // entry functions check their arguments differently, so code that handles one must not assume
  // the other behaves alike.
  EXPECT_THROW((void)_wald_sample_size_two_means({.epsilon = SizeMap{{"a", 5.0}}, .delta = 0.0,
                                                  .sigma_1 = SizeMap{{"a", 10.0}}, .alpha = SizeMap{{"a", 0.05}},
                                                  .power = SizeMap{{"a", 0.8}}}),
               oru::TypeError);
}

// ---------------------------------------------------------------------------
// One-group adjustments

TEST(SizeAdjustments, FinitePopulation) {
  struct Case {
    double n0;
    PopSize pop;
    double want;
  };
  // The correction is n0 / (1 + (n0 - 1)/N): 50 with N = 10 gives 50/5.9 = 8.47, so 9. An unset,
  // zero or negative population means no correction, with rounding still applied. For n0 = 0 and N
  // = 1 the denominator is 0, and for 0.3 and 0.5 the formula would give -0.75; the expected 0 and
  // 1 are the ceilings of n0.
  const std::vector<Case> cases{{385, 1000, 279},  {385, std::nullopt, 385}, {385, 0, 385}, {385, -5, 385},
                                {0, 1, 0},         {1, 1, 1},                {1000, 1000, 501}, {50, 10, 9},
                                {0.3, 0.5, 1},     {100.4, std::nullopt, 101}};
  for (const auto& c : cases) {
    EXPECT_EQ(_apply_fpc_srswor({.n0 = c.n0, .pop_size = c.pop}).number(), c.want) << c.n0;
  }
  EXPECT_EQ(_apply_fpc_srswor({.n0 = 385, .pop_size = 1000}).number(), std::ceil(ref("cochran_fpc_385_1000")));
  // NaN is not a way to say that the population is unknown; only an absent value is. An infinite
  // n0 fails even without a population, because that path still goes through the rounding step.
  EXPECT_THROW((void)_apply_fpc_srswor({.n0 = 385, .pop_size = kNaN}), oru::ValueError);
  EXPECT_THROW((void)_apply_fpc_srswor({.n0 = kInf, .pop_size = std::nullopt}), oru::OverflowError);

  // A single population applies to each domain separately and is not shared out between them:
  // 100/1.099 = 90.99, so 91, and 200/1.199 = 166.8, so 167.
  const auto m = _apply_fpc_srswor({.n0 = SizeMap{{"a", 100.0}, {"b", 200.0}}, .pop_size = 1000}).map();
  EXPECT_EQ(m.keys(), (std::vector<oru::Category>{"a", "b"}));
  EXPECT_EQ(m.at("a"), 91.0);
  EXPECT_EQ(m.at("b"), 167.0);
  const auto partial = _apply_fpc_srswor(
      {.n0 = SizeMap{{"a", 100.0}, {"b", 200.0}}, .pop_size = PopSize::Map{{"a", 1000.0}, {"b", std::nullopt}}});
  EXPECT_EQ(partial.map().at("b"), 200.0);
  // An absent key differs from a key with an unset population. The latter leaves that domain
  // uncorrected, as above, while the former is an error listing the difference in both directions.
  expect_error<oru::ValueError>(
      [] {
        (void)_apply_fpc_srswor({.n0 = SizeMap{{"a", 100.0}, {"b", 200.0}}, .pop_size = PopSize::Map{{"a", 1000.0}}});
      },
      "Domain key mismatch: missing in pop_size={'b'}, missing in n0={}");
}

TEST(SizeAdjustments, DesignEffectAndNonResponse) {
  struct Case {
    double n, deff, want;
  };
  // A design effect of 0 leaves the size alone instead of multiplying it to nothing, while values
  // between 0 and 1 do reduce it. With an effect of 1 the size is still rounded up, so 100.2
  // becomes 101.
  for (const Case c : {Case{100, 1.5, 150}, Case{100, 0, 100}, Case{100, 0.5, 50}, Case{100, 1.1, 111},
                       Case{100.2, 1, 101}}) {
    EXPECT_EQ(_apply_deff({.n = c.n, .deff = c.deff}).number(), c.want) << c.deff;
  }

  struct RateCase {
    DomainValue rate;
    double want;
    std::string strict_message;  // empty: valid
  };
  // A valid rate divides: 150/0.8 = 187.5, so 188. Outside (0,1] the default is to return the size
  // without inflation, and strict mode raises the listed message. The rate keeps its integer or
  // real type in that text, so an integer 0 prints as 0, not 0.0.
  const std::vector<RateCase> rates{
      {0.8, 188, ""},
      {1, 150, ""},
      {0, 150, "Invalid response rate: 0 (must be in (0,1])."},
      {1.2, 150, "Invalid response rate: 1.2 (must be in (0,1])."},
      {-0.5, 150, "Invalid response rate: -0.5 (must be in (0,1])."},
      {2, 150, "Invalid response rate: 2 (must be in (0,1])."},
      {kNaN, 150, "Invalid response rate: nan (must be in (0,1])."},
  };
  for (const auto& r : rates) {
    SCOPED_TRACE(r.strict_message);
    EXPECT_EQ(_apply_nonresponse({.n = 150, .resp_rate = r.rate}).number(), r.want);
    if (r.strict_message.empty()) {
      EXPECT_EQ(_apply_nonresponse({.n = 150, .resp_rate = r.rate, .strict = true}).number(), r.want);
    } else {
      expect_error<oru::ValueError>([&] { (void)_apply_nonresponse({.n = 150, .resp_rate = r.rate, .strict = true}); },
                                    r.strict_message);
    }
  }
  // The rates are listed in another order than the sizes, so pairing by position would give a the
  // 2.0. The invalid 2.0 affects only its own domain, which keeps its 100.
  const auto m = _apply_nonresponse({.n = SizeMap{{"a", 150.0}, {"b", 100.0}}, .resp_rate = SizeMap{{"b", 2.0}, {"a", 0.8}}});
  EXPECT_EQ(m.map().at("a"), 188.0);
  EXPECT_EQ(m.map().at("b"), 100.0);
  // A single size with a map of rates becomes a map with the rates' keys in their order, each
  // domain starting from the full 150.
  const auto spread = _apply_nonresponse({.n = 150, .resp_rate = SizeMap{{"x", 1.0}, {"y", 0.5}}}).map();
  EXPECT_EQ(spread.keys(), (std::vector<oru::Category>{"x", "y"}));
  EXPECT_EQ(spread.at("y"), 300.0);
  EXPECT_TRUE(_apply_deff({.n = SizeMap{}, .deff = 2}).map().empty());
  expect_error<oru::ValueError>(
      [] { (void)_apply_deff({.n = SizeMap{{"a", 1.0}}, .deff = SizeMap{{"a", 1.0}, {"c", 1.0}}}); },
      "Domain key mismatch: missing in deff={}, missing in n={'c'}");
}

// A negative or non-finite design effect is refused instead of silently
// ignored (or turned into an infinite size); 0 keeps meaning "no adjustment".
TEST(SizeAdjustments, NegativeDesignEffectIsRefused) {
  struct Case {
    DomainValue n, deff;
    std::string message;
  };
  // The zero size with an infinite effect shows that the effect is checked before the product,
  // since 0 times infinity is NaN and would otherwise surface as a different error. Map values go
  // through the same check one by one.
  const std::vector<Case> cases{
      {100, -2, "Invalid design effect: -2 (must be finite and >= 0)."},
      {SizeMap{{"a", 100.0}}, SizeMap{{"a", -0.5}}, "Invalid design effect: -0.5 (must be finite and >= 0)."},
      {100, kNaN, "Invalid design effect: nan (must be finite and >= 0)."},
      {100, kInf, "Invalid design effect: inf (must be finite and >= 0)."},
      {0, kInf, "Invalid design effect: inf (must be finite and >= 0)."},
      {SizeMap{{"a", 100.0}}, SizeMap{{"a", kNaN}}, "Invalid design effect: nan (must be finite and >= 0)."},
  };
  for (const auto& c : cases) {
    expect_error<oru::ValueError>([&] { (void)_apply_deff({.n = c.n, .deff = c.deff}); }, c.message);
  }
  for (const double deff : {-1.5, kNaN, kInf})
    EXPECT_THROW((void)_apply_deff_pair({.n = SizePair{100, 80}, .deff = deff}), oru::ValueError) << deff;
  EXPECT_EQ(_apply_deff({.n = 100, .deff = 0}).number(), 100.0);
}

// The inputs of the formulas the calculator calls are refused outside their
// ranges, each naming the argument, instead of giving negative, huge or
// meaningless sizes.
TEST(SizeInputs, FormulasRefuseOutOfRangeInputs) {
  struct Case {
    std::function<void()> call;
    std::string message;
  };
  // Some rows break more than one rule, so the messages also fix the order of checks: a target of
  // 50 with a half-width of 5 reports the target. A proportion's half-width has two messages, one
  // for values that are not positive and one for values of 1 or more.
  const std::vector<Case> cases{
      {[] { (void)_wald_sample_size_prop_scalar(1.2, 0.05, 0.05); }, "target must be in (0,1); got 1.2"},
      {[] { (void)_wald_sample_size_prop_scalar(50, 5, 0.05); }, "target must be in (0,1); got 50.0"},
      {[] { (void)_wald_sample_size_prop_scalar(0.0, 0.05, 0.05); }, "target must be in (0,1); got 0.0"},
      {[] { (void)_wald_sample_size_prop_scalar(kNaN, 0.05, 0.05); }, "target must be in (0,1); got nan"},
      {[] { (void)_wald_sample_size_prop_scalar(kInf, 0.05, 0.05); }, "target must be in (0,1); got inf"},
      {[] { (void)_wald_sample_size_prop_scalar(0.5, 0.0, 0.05); }, "half_ci must be finite and > 0; got 0.0"},
      {[] { (void)_fleiss_sample_size_prop_scalar(1.0, 0.05, 0.05); }, "target must be in (0,1); got 1.0"},
      {[] { (void)_fleiss_sample_size_prop_scalar(0.5, -0.1, 0.05); }, "half_ci must be finite and > 0; got -0.1"},
      // The margin of a proportion is on its scale: a margin in percent, or 1.
      {[] { (void)_wald_sample_size_prop_scalar(0.5, 5, 0.05); }, "half_ci must be in (0,1); got 5.0"},
      {[] { (void)_wald_sample_size_prop_scalar(0.5, 1, 0.05); }, "half_ci must be in (0,1); got 1.0"},
      {[] { (void)_fleiss_sample_size_prop_scalar(0.5, 1.5, 0.05); }, "half_ci must be in (0,1); got 1.5"},
      {[] { (void)_wald_sample_size_prop({.target = SizeMap{{"a", 1.5}}, .half_ci = SizeMap{{"a", 0.05}},
                                          .alpha = SizeMap{{"a", 0.05}}}); },
       "target must be in (0,1); got 1.5"},
      {[] { (void)_wald_sample_size_mean_scalar(5, 0, 0.05); }, "sigma must be finite and > 0; got 0.0"},
      {[] { (void)_wald_sample_size_mean_scalar(5, -1, 0.05); }, "sigma must be finite and > 0; got -1.0"},
      {[] { (void)_wald_sample_size_mean_scalar(5, kInf, 0.05); }, "sigma must be finite and > 0; got inf"},
      {[] { (void)_wald_sample_size_mean_scalar(0, 10, 0.05); }, "half_ci must be finite and > 0; got 0.0"},
      {[] { (void)_wald_sample_size_two_props_scalar(true, 1.0, 0.0, 1.0, 0, 0.05, 0.8); },
       "prop_1 must be in (0,1); got 0.0"},
      {[] { (void)_wald_sample_size_two_props_scalar(true, 20, 50, 30, 0, 0.05, 0.8); },
       "prop_1 must be in (0,1); got 50.0"},
      {[] { (void)_wald_sample_size_two_props_scalar(true, 0.2, 0.5, 0.3, 0, 0.05, 80); },
       "power must be in (0,1); got 80.0"},
      {[] { (void)_wald_sample_size_two_props_scalar(true, 0.2, 0.5, 0.3, 0, 0.05, 0.0); },
       "power must be in (0,1); got 0.0"},
      {[] { (void)_wald_sample_size_two_props_scalar(true, 0.1, 0.5, 0.4, 0.1, 0.05, 0.8); },
       "|epsilon| (0.1) equals delta (0.1): the sample size would be infinite"},
      {[] { (void)_wald_sample_size_two_means_scalar(true, 5, 0, 0, 0.05, 0.8); },
       "sigma_1 must be finite and > 0; got 0.0"},
      {[] { (void)_wald_sample_size_two_means_scalar(true, 5, 0, 10, 0.05, 0.8, -1.0); },
       "sigma_2 must be finite and > 0; got -1.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    expect_error<oru::ValueError>(c.call, c.message);
  }
}

// ---------------------------------------------------------------------------
// Paired adjustments

TEST(PairAdjustments, GroupByGroup) {
  EXPECT_EQ(std::get<SizePair>(_apply_deff_pair({.n = SizePair{100, 80}, .deff = 1.5})), SizePair(150, 120));
  EXPECT_EQ(std::get<SizePair>(_apply_deff_pair({.n = SizePair{100, 80}, .deff = SizePair{1.5, 2}})),
            SizePair(150, 160));
  // A single size with a single population still returns a pair, with the same corrected value for
  // both groups, so later paired steps need no special case.
  EXPECT_EQ(std::get<SizePair>(_apply_fpc_srswor_pair({.n0 = 385, .pop_size = 1000})), SizePair(279, 279));
  // The calculator's chain on (393, 294): N 5000, deff 1.5, rate 0.8.
  const PairResult n1 = _apply_fpc_srswor_pair({.n0 = IntPair{393, 294}, .pop_size = 5000});
  EXPECT_EQ(std::get<SizePair>(n1), SizePair(365, 278));
  const PairResult n2 = _apply_deff_pair({.n = n1, .deff = 1.5});
  EXPECT_EQ(std::get<SizePair>(n2), SizePair(548, 417));
  EXPECT_EQ(std::get<SizePair>(_apply_nonresponse_pair({.n = n2, .resp_rate = 0.8})), SizePair(685, 522));

  EXPECT_EQ(std::get<SizePair>(_apply_fpc_srswor_pair({.n0 = SizePair{150.2, 99.5}, .pop_size = 0})), SizePair(151, 100));
  EXPECT_EQ(std::get<SizePair>(_apply_fpc_srswor_pair({.n0 = SizePair{100.5, 80}, .pop_size = std::nullopt})),
            SizePair(101, 80));
  // The two groups are judged separately: the first is inflated to 125, while the zero rate leaves
  // the second at 100. Strict mode refuses the whole call for that one rate, with a wording that
  // differs from the single-size function and a rate printed as a real.
  EXPECT_EQ(std::get<SizePair>(_apply_nonresponse_pair({.n = SizePair{100, 100}, .resp_rate = SizePair{0.8, 0}})),
            SizePair(125, 100));
  expect_error<oru::ValueError>(
      [] { (void)_apply_nonresponse_pair({.n = SizePair{100, 100}, .resp_rate = SizePair{0.8, 0}, .strict = true}); },
      "Invalid response rate: 0.0 (must be finite and in (0, 1]).");

  const PairResult m = _apply_deff_pair({.n = SizePairMap{{"a", {100, 80}}, {"b", {10, 20}}}, .deff = 2});
  EXPECT_EQ(std::get<SizePairMap>(m).keys(), (std::vector<oru::Category>{"a", "b"}));
  EXPECT_EQ(std::get<SizePairMap>(m).at("b"), SizePair(20, 40));
  expect_error<oru::ValueError>(
      [] {
        (void)_apply_deff_pair({.n = SizePairMap{{"a", {1, 1}}, {"b", {1, 1}}},
                                .deff = PairInput::Map{{"a", 1.0}, {"c", 1.0}}});
      },
      "Domain key mismatch: missing in deff={'b'}, missing in n={'c'}");
  // The unset population here is a value inside the map, so the keys still match and domain a is
  // only rounded up.
  const PairResult unset_pop = _apply_fpc_srswor_pair(
      {.n0 = SizePairMap{{"a", {100.5, 80}}}, .pop_size = PairInput::Map{{"a", std::nullopt}}});
  EXPECT_EQ(std::get<SizePairMap>(unset_pop).at("a"), SizePair(101, 80));
  // An unset design effect or response rate is no number.
  EXPECT_THROW((void)_apply_deff_pair({.n = SizePair{1, 1}, .deff = std::nullopt}), oru::TypeError);
}

}  // namespace
}  // namespace size_test
