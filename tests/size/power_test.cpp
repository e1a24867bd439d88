// Power functions: one proportion, two proportions, one mean and a mean
// difference, in their number, array and per-domain forms, against reference
// numbers from R's pwr package and closed forms.
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "common.hpp"
#include "engine/size_and_power/power.hpp"
#include "support/numbers.hpp"

namespace size_test {
namespace {

using namespace oru::engine::size_and_power;
using oru::Category;
using oru::CategoryMap;

using oru_test::kNaN;
using oru_test::kInf;

// A subnormal unit, 2^-1070: its multiples by small integers are exact.
const double kTiny = std::ldexp(1.0, -1070);

// std::get throws std::bad_variant_access when the result holds another alternative, so num, arr
// and map also check that a call answers in the form it was asked in.
double num(const PowerResult& r) { return std::get<double>(r); }
// The reference points into the argument. When that is a temporary result it dies at the end of
// the full expression, so tests either index it at once or copy it with `const auto a = arr(...)`;
// binding `const auto&` instead would dangle.
const PowerArray& arr(const PowerResult& r) { return std::get<PowerArray>(r); }
const PowerMap& map(const PowerResult& r) { return std::get<PowerMap>(r); }

// ---------------------------------------------------------------------------
// One proportion

struct OnePropCase {
  // Sizes are real numbers here as in the functions under test, which accept fractional sizes such
  // as 50.5.
  double p0, p1, n;
  std::string testing_type;
  double alpha;
  // Key into reference(), not a number. The names spell the two-sided type with a dot,
  // "two.sided", while testing_type uses a hyphen, so the key cannot be built from testing_type
  // unchanged.
  std::string reference;
};

// Each case runs as plain numbers, as arrays of one element and as maps of one domain, and the
// three answers are held to one reference value. A form that drifts from the others by more than
// 1e-12 fails here.
TEST(PowerOneProportion, MatchesReferenceInEveryForm) {
  // For 0.5 against 0.6 the arcsine effect is 2*asin(sqrt(0.6)) - 2*asin(sqrt(0.5)) = 0.20136, and
  // times sqrt(100) it is 2.0136. "greater" looks in that direction; "less" looks in the wrong one
  // and must give a power near 0.0001 rather than the mirrored value. The 0.4 case puts the effect
  // on the side "less" tests.
  const std::vector<OnePropCase> cases{
      {0.5, 0.6, 100, "two-sided", 0.05, "prop1_arcsin_0.5_0.6_100_two.sided"},
      {0.5, 0.6, 100, "greater", 0.05, "prop1_arcsin_0.5_0.6_100_greater"},
      {0.5, 0.6, 100, "less", 0.05, "prop1_arcsin_0.5_0.6_100_less"},
      {0.5, 0.4, 100, "less", 0.05, "prop1_arcsin_0.5_0.4_100_less"},
      {0.3, 0.45, 80, "two-sided", 0.1, "prop1_arcsin_0.3_0.45_80_two.sided_a0.1"},
  };
  for (const auto& c : cases) {
    // Adds the reference name to any failure below, since the assertions look the same for each
    // case.
    SCOPED_TRACE(c.reference);
    const double want = ref(c.reference);
    // Designated initializers must follow the order in which the options are declared, so new
    // fields have to be slotted in at the right place.
    const OnePropPowerOptions o{.arcsin = true, .testing_type = c.testing_type, .alpha = c.alpha};
    EXPECT_NEAR(num(power_for_one_proportion(c.p0, c.p1, c.n, o)), want, 1e-12);
    const auto a = arr(power_for_one_proportion(PowerArray{c.p0}, PowerArray{c.p1}, PowerArray{c.n}, o));
    // ASSERT rather than EXPECT: it leaves the test before a[0] could read past the end of an
    // empty array.
    ASSERT_EQ(a.size(), 1U);
    EXPECT_NEAR(a[0], want, 1e-12);
    const auto m = map(power_for_one_proportion(PowerMap{{"d", c.p0}}, PowerMap{{"d", c.p1}}, PowerMap{{"d", c.n}}, o));
    EXPECT_NEAR(m.at("d"), want, 1e-12);
  }
}

TEST(PowerOneProportion, PlainEffectUsesTheVarianceUnderTheAlternative) {
  // z = 0.1 / sqrt(0.6 * 0.4 / 100) = 2.041241
  const OnePropPowerOptions o{.arcsin = false};
  // Both tails count: Phi(2.041241 - 1.959964) = 0.53239 and Phi(-2.041241 - 1.959964) = 0.00003
  // add up to 0.532421. Dropping the far tail would miss the expected value by more than the
  // tolerance.
  EXPECT_NEAR(num(power_for_one_proportion(0.5, 0.6, 100, o)), 0.532421, 1e-6);
  // p1 = 1: variance floored at 1e-12, z = 1e6, power 1.
  EXPECT_DOUBLE_EQ(num(power_for_one_proportion(0.9, 1.0, 100, o)), 1.0);
  // Proportions and a variance far below 1 but above 0 are used as given:
  // z = -2 (the variance raised to 1e-12 gave z = -0.63, and the array form's
  // proportions raised to 1e-12 gave power alpha).
  const std::string tiny_props = "prop1_plain_3e-13_1e-13_1e13_two.sided";
  // The variance is about 1e-13 / 1e13 = 1e-26, so the standard error is 1e-13 and the difference
  // of -2e-13 gives z = -2. The floor may therefore act only on a variance of zero, not on one
  // that is merely small.
  EXPECT_NEAR(num(power_for_one_proportion(3e-13, 1e-13, 1e13, o)), ref(tiny_props), 1e-12);
  EXPECT_NEAR(arr(power_for_one_proportion(PowerArray{3e-13}, PowerArray{1e-13}, PowerArray{1e13}, o))[0],
              ref(tiny_props), 1e-12);
  // An infinite size is refused, not divided by.
  expect_error<oru::ValueError>([&] { (void)power_for_one_proportion_number(0.5, 0.6, kInf, o); },
                                "samp_size must be a finite number; got inf");
}

// Finite values that make no sense for a plan give NaN in the number and map forms, while values
// that are not finite throw. The array form follows a third rule and pulls bad values into range.
TEST(PowerOneProportion, InvalidPlanningValuesPerForm) {
  struct Case {
    double p0, p1, n;
  };
  // One fault at a time: a proportion below 0, a proportion above 1, a size of zero and a negative
  // size. The remaining values are valid, so each NaN can be put down to a single input.
  for (const Case c : {Case{-0.1, 0.5, 100}, Case{0.5, 1.2, 100}, Case{0.5, 0.6, 0}, Case{0.5, 0.6, -5}}) {
    SCOPED_TRACE(testing::Message() << c.p0 << " " << c.p1 << " " << c.n);
    EXPECT_TRUE(std::isnan(num(power_for_one_proportion(c.p0, c.p1, c.n))));
    // One bad domain leaves the others computed.
    const auto m = map(power_for_one_proportion(PowerMap{{"bad", c.p0}, {"ok", 0.5}}, PowerMap{{"bad", c.p1}, {"ok", 0.6}},
                                                PowerMap{{"bad", c.n}, {"ok", 100.0}}));
    // The "ok" domain is checked next to the bad one because a shared early return would turn both
    // into NaN.
    EXPECT_TRUE(std::isnan(m.at("bad")));
    EXPECT_NEAR(m.at("ok"), ref("prop1_arcsin_0.5_0.6_100_two.sided"), 1e-12);
  }
  // A proportion that is not a number is refused, naming the domain.
  expect_error<oru::ValueError>([] { (void)power_for_one_proportion(kNaN, 0.5, 100); },
                                "prop_0 must be a finite number; got nan");
  // Unlike an impossible but finite value, a NaN in one domain stops the whole call, so "ok" gets
  // no result either. A text key is quoted in the message.
  expect_error<oru::ValueError>(
      [] {
        (void)power_for_one_proportion(PowerMap{{"bad", kNaN}, {"ok", 0.5}}, PowerMap{{"bad", 0.5}, {"ok", 0.6}},
                                       PowerMap{{"bad", 100.0}, {"ok", 100.0}});
      },
      "prop_0['bad'] must be a finite number; got nan");
  // The array form clips instead: a size of zero becomes 1e-12, power ~ alpha.
  EXPECT_NEAR(arr(power_for_one_proportion(PowerArray{0.5}, PowerArray{0.6}, PowerArray{0.0}))[0], 0.05, 1e-6);
  // Both proportions lie outside [0, 1] on opposite sides. Only the absence of NaN is checked,
  // because the exact power would depend on how closely the clip approaches 0 and 1.
  EXPECT_FALSE(std::isnan(arr(power_for_one_proportion(PowerArray{-0.1}, PowerArray{1.2}, PowerArray{100.0}))[0]));
}

TEST(PowerOneProportion, ClampingDiffersBetweenForms) {
  // A NaN size is refused in every form (the map form once reported power 0).
  expect_error<oru::ValueError>([] { (void)power_for_one_proportion(0.5, 0.6, kNaN); },
                                "samp_size must be a finite number; got nan");
  // For arrays the bracket holds the position counted from 0.
  expect_error<oru::ValueError>(
      [] { (void)power_for_one_proportion(PowerArray{0.5}, PowerArray{0.6}, PowerArray{kNaN}); },
      "samp_size[0] must be a finite number; got nan");
  // For maps the bracket holds the key. The single domain sits at position 0 but is keyed 1, so
  // the text shows that the key is reported, without quotes for an integer.
  expect_error<oru::ValueError>(
      [] { (void)power_for_one_proportion(PowerMap{{1, 0.5}}, PowerMap{{1, 0.6}}, PowerMap{{1, kNaN}}); },
      "samp_size[1] must be a finite number; got nan");
  // A size of 0: NaN in the number and map forms, alpha in the clipped array form.
  EXPECT_TRUE(std::isnan(num(power_for_one_proportion(0.5, 0.6, 0))));
  // The array form has no such mask: there the same zero size is clipped and still yields a
  // number.
  EXPECT_TRUE(std::isnan(map(power_for_one_proportion(PowerMap{{1, 0.5}}, PowerMap{{1, 0.6}}, PowerMap{{1, 0.0}})).at(1)));
  // Equal proportions: power alpha.
  EXPECT_NEAR(num(power_for_one_proportion(0.3, 0.3, 100)), 0.05, 1e-12);
}

TEST(PowerOneProportion, ArrayLevelsAndMapLevels) {
  // Levels pair with the other arrays by position: the first element is tested at 0.05 with size
  // 100, the second at 0.1 with size 80. Swapping the levels would miss both references.
  const auto a = arr(power_for_one_proportion(PowerArray{0.5, 0.3}, PowerArray{0.6, 0.45}, PowerArray{100, 80},
                                              {.alpha = PowerArray{0.05, 0.1}}));
  // These are the same references as in the one-element test, so a longer array must not change
  // the result of an element.
  EXPECT_NEAR(a[0], ref("prop1_arcsin_0.5_0.6_100_two.sided"), 1e-12);
  EXPECT_NEAR(a[1], ref("prop1_arcsin_0.3_0.45_80_two.sided_a0.1"), 1e-12);
  // Number and map forms take alpha as one real: one element works, two fail.
  EXPECT_NEAR(num(power_for_one_proportion(0.5, 0.6, 100, {.alpha = PowerArray{0.05}})),
              ref("prop1_arcsin_0.5_0.6_100_two.sided"), 1e-12);
  // The two levels are valid in themselves; it is their count that is refused, since one power
  // cannot be computed at two levels.
  EXPECT_THROW((void)power_for_one_proportion(0.5, 0.6, 100, {.alpha = PowerArray{0.05, 0.1}}), oru::ValueError);
  // A map does not spread an array of levels over its domains, because keys give no position to
  // match them by.
  EXPECT_THROW((void)power_for_one_proportion(PowerMap{{1, 0.5}}, PowerMap{{1, 0.6}}, PowerMap{{1, 9.0}},
                                              {.alpha = PowerArray{0.05, 0.1}}),
               oru::ValueError);
  // Arrays of lengths that do not combine.
  EXPECT_THROW((void)power_for_one_proportion(PowerArray{0.5, 0.5, 0.5}, PowerArray{0.6, 0.6}, PowerArray{100.0}),
               oru::ValueError);
}

TEST(PowerOneProportion, ShapeAndKeyChecks) {
  // One text covers each mixture of forms, whichever argument is the odd one out: the map comes
  // first in one call below and the array last in the other.
  const std::string mixed = "prop_0, prop_1, samp_size must all be scalars, all ndarrays, or all dicts with identical keys.";
  expect_error<oru::TypeError>([] { (void)power_for_one_proportion(PowerMap{{1, 0.5}}, 0.6, 100); }, mixed);
  expect_error<oru::TypeError>([] { (void)power_for_one_proportion(0.5, 0.6, PowerArray{100.0}); }, mixed);
  const std::string keys = "prop_0, prop_1, and samp_size must share identical keys";
  // Only prop_1 has a different key, so comparing just the first and last maps would let this
  // through.
  expect_error<oru::KeyError>(
      [] { (void)power_for_one_proportion(PowerMap{{"a", 0.5}}, PowerMap{{"b", 0.6}}, PowerMap{{"a", 9.0}}); }, keys);
  // Keys in another order are the same key set; empty maps give an empty map.
  const auto m = map(power_for_one_proportion(PowerMap{{"a", 0.5}, {"b", 0.5}}, PowerMap{{"b", 0.6}, {"a", 0.6}},
                                              PowerMap{{"b", 100.0}, {"a", 100.0}}));
  // The size is checked first so that pairing the maps in differing order cannot add or drop
  // domains unnoticed.
  EXPECT_EQ(m.size(), 2U);
  // Both domains hold the same three inputs, so the powers must agree exactly; hence the tolerance
  // of 0.
  EXPECT_NEAR(m.at("a"), m.at("b"), 0.0);
  EXPECT_TRUE(map(power_for_one_proportion(PowerMap{}, PowerMap{}, PowerMap{})).empty());
}

// A testing type that matches no member is refused in every power function;
// it never selects a tail.
TEST(PowerTestingType, UnknownTextsAreRefused) {
  // The same wording is expected from the public functions and from the helpers they share, so
  // changing it in one place breaks this test.
  const std::string message = "testing_type must be 'two-sided', 'less', or 'greater'.";
  // One-proportion and one-mean calls match the type by exact case, so even "LESS" is unknown to
  // them. The loop variable is a std::string because it is passed on as one.
  for (const std::string tt : {"Two-Sided", "LESS", "Greater", "two_sided", "", "two sided"}) {
    SCOPED_TRACE(tt);
    expect_error<oru::ValueError>([&] { (void)power_for_one_proportion(0.5, 0.6, 100, {.testing_type = tt}); },
                                  message);
    expect_error<oru::ValueError>(
        [&] { (void)power_for_one_proportion_number(0.5, 0.6, 100, {.testing_type = tt}); }, message);
    expect_error<oru::ValueError>(
        [&] {
          (void)power_for_one_proportion(PowerArray{0.5}, PowerArray{0.6}, PowerArray{100.0}, {.testing_type = tt});
        },
        message);
    expect_error<oru::ValueError>([&] { (void)power_for_one_mean(100, 105, 15, 50, {.testing_type = tt}); }, message);
    // The helpers are called directly as well: each must refuse an unknown text on its own and not
    // rely on a caller having checked it.
    expect_error<oru::ValueError>([&] { (void)_zcrit_from_type(0.05, tt); }, message);
    // A plain number stands in for the array argument here; the refusal does not depend on the
    // effect or the critical value, which are both ordinary.
    expect_error<oru::ValueError>([&] { (void)_power_from_lam_array(2.0, 1.96, tt); }, message);
  }
  // The two-proportion function lower-cases first; texts that stay unknown
  // are refused before the inputs are looked at.
  for (const std::string tt : {"two sided", "", "two_sided"}) {
    // A map against a number with no sizes at all would raise a TypeError by itself. Getting the
    // ValueError instead proves the order of the checks.
    expect_error<oru::ValueError>(
        [&] { (void)power_for_two_proportions(PowerMap{}, 0.5, {.testing_type = tt}); }, message);
  }
  // An even split of 200 gives 100 and 100, which is why the references for two groups of 100
  // apply to a total.
  EXPECT_NEAR(num(power_for_two_proportions(0.5, 0.4, {.samp_size = 200, .testing_type = "Two-Sided"})),
              ref("prop2_0.5_0.4_100_100_two.sided"), 1e-12);
  EXPECT_NEAR(num(power_for_two_proportions(0.5, 0.4, {.samp_size = 200, .testing_type = "GREATER"})),
              ref("prop2_0.5_0.4_100_100_greater"), 1e-12);
  EXPECT_NEAR(num(power_for_two_proportions(0.5, 0.4, {.samp_size = 200, .testing_type = "Less"})),
              ref("prop2_0.5_0.4_100_100_less"), 1e-12);
}

// ---------------------------------------------------------------------------
// Two proportions

TEST(PowerTwoProportions, MatchesTheUnpooledClosedForm) {
  // The sizes arrive by different routes on purpose: per-group sizes for numbers, a total of 200
  // for arrays and maps. With no ratio given the total splits evenly, so each route must reach the
  // same power.
  for (const std::string tt : {"two-sided", "greater", "less"}) {
    // Turns the testing type into the spelling used by the reference names. The explicit
    // std::string keeps both branches of the conditional the same type.
    const std::string r = "prop2_0.5_0.4_100_100_" + (tt == "two-sided" ? std::string("two.sided") : tt);
    // For the two-sided case the standard error is sqrt(0.25/100 + 0.24/100) = 0.07, so the effect
    // is 0.1/0.07 = 1.4286 and the power 0.297925.
    const double want = ref(r);
    EXPECT_NEAR(num(power_for_two_proportions(0.5, 0.4, {.samp_size_a = 100, .samp_size_b = 100, .testing_type = tt})),
                want, 1e-12);
    EXPECT_NEAR(arr(power_for_two_proportions(PowerArray{0.5}, PowerArray{0.4},
                                              {.samp_size = PowerArray{200.0}, .testing_type = tt}))[0],
                want, 1e-12);
    EXPECT_NEAR(map(power_for_two_proportions(PowerMap{{"x", 0.5}}, PowerMap{{"x", 0.4}},
                                              {.samp_size = PowerMap{{"x", 200.0}}, .testing_type = tt}))
                    .at("x"),
                want, 1e-12);
  }
  // Ratio 3 splits 200 into 50 and 150.
  EXPECT_NEAR(num(power_for_two_proportions(0.5, 0.4, {.samp_size = 200, .ratio = 3})),
              ref("prop2_0.5_0.4_50_150_two.sided"), 1e-12);
  // The first group gets 200 / (1 + 3) = 50 and the second 150. Domain 2 appears only in the
  // sizes: a total may carry domains the proportions lack, and they are ignored.
  EXPECT_NEAR(map(power_for_two_proportions(PowerMap{{1, 0.5}}, PowerMap{{1, 0.4}},
                                            {.samp_size = PowerMap{{1, 200.0}, {2, 5.0}}, .ratio = PowerMap{{1, 3.0}}}))
                  .at(1),
              ref("prop2_0.5_0.4_50_150_two.sided"), 1e-12);
}

// Covers which size arguments each form accepts and which win. The rules differ by form, so the
// messages differ too.
TEST(PowerTwoProportions, SizeSources) {
  // 101 is split into 50.5 and 50.5, without rounding.
  EXPECT_NEAR(num(power_for_two_proportions(0.5, 0.4, {.samp_size = 101})),
              num(power_for_two_proportions(0.5, 0.4, {.samp_size_a = 50.5, .samp_size_b = 50.5})), 0.0);
  // Per-group sizes win over a total.
  EXPECT_NEAR(num(power_for_two_proportions(0.5, 0.4, {.samp_size = 10, .samp_size_a = 100, .samp_size_b = 100})),
              ref("prop2_0.5_0.4_100_100_two.sided"), 1e-12);
  // One group size alone is not completed by guessing the other.
  expect_error<oru::TypeError>([] { (void)power_for_two_proportions(0.5, 0.4, {.samp_size_a = 100}); },
                               "Provide samp_size (total) or both samp_size_a and samp_size_b for scalar inputs.");
  // Number sizes for each group are not spread over array proportions, although a number total is
  // accepted with arrays elsewhere in these tests.
  expect_error<oru::TypeError>(
      [] {
        (void)power_for_two_proportions(PowerArray{0.5}, PowerArray{0.4}, {.samp_size_a = 100, .samp_size_b = 100});
      },
      "Provide samp_size (total) or both samp_size_a and samp_size_b for array inputs.");
  // An array of one element is not unwrapped into a number here, nor is it for the ratio in the
  // next check.
  expect_error<oru::TypeError>(
      [] { (void)power_for_two_proportions(0.5, 0.4, {.samp_size = PowerArray{100.0}}); },
      "For scalar props, samp_size must be a scalar when per-group sizes aren't provided.");
  expect_error<oru::TypeError>(
      [] { (void)power_for_two_proportions(0.5, 0.4, {.samp_size = 100, .ratio = PowerArray{1.0}}); },
      "For scalar props, ratio must be a scalar or None.");
  // A single total is refused for maps rather than applied to each domain; a ratio, in contrast,
  // may be a number.
  expect_error<oru::TypeError>(
      [] { (void)power_for_two_proportions(PowerMap{{1, 0.5}}, PowerMap{{1, 0.4}}, {.samp_size = 100}); },
      "For dict inputs, provide either samp_size_a & samp_size_b as dicts, or samp_size as dict (optionally with "
      "ratio as dict/number).");
  // Even one element is too many here, whereas the number form of power_for_one_proportion accepts
  // a one-element array as its level.
  expect_error<oru::TypeError>(
      [] {
        (void)power_for_two_proportions(PowerMap{{1, 0.5}}, PowerMap{{1, 0.4}},
                                        {.samp_size = PowerMap{{1, 9.0}}, .alpha = PowerArray{0.05}});
      },
      "For dict inputs, alpha must be a scalar Number.");
  // Only the first group's keys are wrong, so each size map has to be compared with the
  // proportions separately.
  expect_error<oru::KeyError>(
      [] {
        (void)power_for_two_proportions(PowerMap{{1, 0.5}}, PowerMap{{1, 0.4}},
                                        {.samp_size_a = PowerMap{{2, 9.0}}, .samp_size_b = PowerMap{{1, 9.0}}});
      },
      "samp_size_a/samp_size_b keys must match prop_a/prop_b keys");
  // The empty size map would lack the domains as well. Expecting this message fixes the order:
  // proportion keys are compared before sizes are looked up.
  expect_error<oru::KeyError>(
      [] { (void)power_for_two_proportions(PowerMap{{1, 0.5}}, PowerMap{{2, 0.4}}, {.samp_size = PowerMap{}}); },
      "prop_a and prop_b must have identical keys");
  // A domain missing from the total is reported by its quoted key alone, without a sentence around
  // it.
  expect_error<oru::KeyError>(
      [] {
        (void)power_for_two_proportions(PowerMap{{"a", 0.5}}, PowerMap{{"a", 0.4}},
                                        {.samp_size = PowerMap{{"b", 9.0}}});
      },
      "'a'");
  expect_error<oru::TypeError>([] { (void)power_for_two_proportions(PowerMap{{1, 0.5}}, 0.4, {.samp_size = 9}); },
                               "prop_a/prop_b must both be scalars, both ndarrays, or both dicts (with compatible size "
                               "inputs).");
}

// A ratio that splits a total into an empty or negative group (or divides by
// zero at -1) is refused in every form, naming the element or key.
TEST(PowerTwoProportions, RatiosThatEmptyAGroupAreRefused) {
  // Each lambda has its own type, so std::function is what lets them share one table.
  struct Case {
    std::function<void()> call;
    std::string message;
  };
  // Splitting 200 as 200 / (1 + ratio) and the rest shows why these are refused: ratio 0 gives 200
  // and 0, -0.5 gives 400 and -200, -2 gives -200 and 400. An integer ratio is reported as a real,
  // so -1 reads "-1.0". A ratio given as one number is named without a bracket even when the
  // proportions are arrays or maps.
  const std::vector<Case> cases{
      {[] { (void)power_for_two_proportions(0.5, 0.4, {.samp_size = 200, .ratio = 0.0}); },
       "ratio must be finite and > 0; got 0.0"},
      {[] { (void)power_for_two_proportions(0.5, 0.4, {.samp_size = 200, .ratio = -0.5}); },
       "ratio must be finite and > 0; got -0.5"},
      {[] { (void)power_for_two_proportions(0.5, 0.4, {.samp_size = 200, .ratio = -1}); },
       "ratio must be finite and > 0; got -1.0"},
      {[] { (void)power_for_two_proportions(0.5, 0.4, {.samp_size = 200, .ratio = -2.0}); },
       "ratio must be finite and > 0; got -2.0"},
      {[] { (void)power_for_two_proportions(0.5, 0.4, {.samp_size = 200, .ratio = kNaN}); },
       "ratio must be finite and > 0; got nan"},
      {[] { (void)power_for_two_proportions(0.5, 0.4, {.samp_size = 200, .ratio = kInf}); },
       "ratio must be finite and > 0; got inf"},
      {[] {
         (void)power_for_two_proportions(PowerArray{0.5, 0.5}, PowerArray{0.4, 0.4},
                                         {.samp_size = 200, .ratio = PowerArray{3.0, 0.0}});
       },
       "ratio[1] must be finite and > 0; got 0.0"},
      {[] {
         (void)power_for_two_proportions(PowerArray{0.5}, PowerArray{0.4}, {.samp_size = 200, .ratio = -1.0});
       },
       "ratio must be finite and > 0; got -1.0"},
      {[] {
         (void)power_for_two_proportions(PowerMap{{"a", 0.5}}, PowerMap{{"a", 0.4}},
                                         {.samp_size = PowerMap{{"a", 200.0}}, .ratio = PowerMap{{"a", -1.0}}});
       },
       "ratio['a'] must be finite and > 0; got -1.0"},
      {[] {
         (void)power_for_two_proportions(PowerMap{{"a", 0.5}}, PowerMap{{"a", 0.4}},
                                         {.samp_size = PowerMap{{"a", 200.0}}, .ratio = 0});
       },
       "ratio must be finite and > 0; got 0.0"},
  };
  for (const auto& c : cases) {
    // The message doubles as the label of the case, though some texts occur twice in the table.
    SCOPED_TRACE(c.message);
    expect_error<oru::ValueError>(c.call, c.message);
  }
  // Per-group sizes make the ratio unused: it is not read.
  EXPECT_NEAR(num(power_for_two_proportions(0.5, 0.4, {.ratio = 0.0, .samp_size_a = 100, .samp_size_b = 100})),
              0.297925, 1e-6);
}

TEST(PowerTwoProportions, DegenerateSizesAndProportions) {
  // Equal proportions: power alpha; both 0: se 0, NaN (also masked in arrays).
  EXPECT_NEAR(num(power_for_two_proportions(0.3, 0.3, {.samp_size = 200})), 0.05, 1e-12);
  // The difference and the standard error are both 0, so no effect can be formed; this differs
  // from equal proportions strictly between 0 and 1, where the effect is 0.
  EXPECT_TRUE(std::isnan(num(power_for_two_proportions(0.0, 0.0, {.samp_size = 200}))));
  EXPECT_TRUE(std::isnan(arr(power_for_two_proportions(PowerArray{0.0}, PowerArray{0.0}, {.samp_size = 200}))[0]));
  // Array form, zero size in one group: infinite se gives power alpha; with a
  // proportion of 0 there, NaN.
  const auto a = arr(power_for_two_proportions(PowerArray{0.5, 0.0}, PowerArray{0.4, 0.4},
                                               {.samp_size_a = PowerArray{0.0, 0.0}, .samp_size_b = PowerArray{100, 100}}));
  // 0.5 * 0.5 / 0 is infinite, and 0.1 divided by an infinite standard error is an effect of 0,
  // which leaves just the level of 0.05.
  EXPECT_NEAR(a[0], 0.05, 1e-12);
  // Here the variance term is 0 * 1 / 0, which is NaN and carries through to the result.
  EXPECT_TRUE(std::isnan(a[1]));
}

// ---------------------------------------------------------------------------
// One mean

TEST(PowerOneMean, MatchesReferenceInEveryForm) {
  struct Case {
    double m0, m1, s, n;
    std::string tt;
    double alpha;
    std::string reference;
  };
  // The first rows have an effect of 5/15 * sqrt(50) = 2.357. The rescaled rows reuse references
  // of unit-scale problems: 5e307/1e308 is 0.5, but multiplying 5e307 by sqrt(30) first would give
  // 2.7e308, beyond the range of a double. The division by the deviation therefore has to come
  // before the multiplication.
  const std::vector<Case> cases{
      {100, 105, 15, 50, "two-sided", 0.05, "mean1_100_105_15_50_two.sided"},
      {100, 105, 15, 50, "greater", 0.05, "mean1_100_105_15_50_greater"},
      {100, 105, 15, 50, "less", 0.05, "mean1_100_105_15_50_less"},
      {10, 9, 4, 120, "two-sided", 0.01, "mean1_10_9_4_120_two.sided_a0.01"},
      // The same problems in other units: a subnormal one, 2^-1070 (whose
      // product with sqrt(n) lost digits), and one near the largest real
      // (whose product overflowed, giving power 1).
      {100 * kTiny, 105 * kTiny, 15 * kTiny, 50, "two-sided", 0.05, "mean1_100_105_15_50_two.sided"},
      {0, 5e307, 1e308, 30, "two-sided", 0.05, "meandiff_two_0.5_1_30"},
      {1e-13, 1.5e-13, 1e-13, 30, "greater", 0.05, "meandiff_one_0.5_1_30"},
  };
  // The rescaled rows also tie this function to calculate_power, since they must reproduce that
  // function's mean-difference references.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    const OneMeanPowerOptions o{.testing_type = c.tt, .alpha = c.alpha};
    EXPECT_NEAR(num(power_for_one_mean(c.m0, c.m1, c.s, c.n, o)), ref(c.reference), 1e-12);
    EXPECT_NEAR(arr(power_for_one_mean(PowerArray{c.m0}, PowerArray{c.m1}, PowerArray{c.s}, PowerArray{c.n}, o))[0],
                ref(c.reference), 1e-12);
    EXPECT_NEAR(map(power_for_one_mean(PowerMap{{"k", c.m0}}, PowerMap{{"k", c.m1}}, PowerMap{{"k", c.s}},
                                       PowerMap{{"k", c.n}}, o))
                    .at("k"),
                ref(c.reference), 1e-12);
  }
  // Means whose difference is beyond the largest real, with a deviation that
  // makes the effect 1.25: the power of the same problem in units 1e308
  // times smaller, not 1.
  const OneMeanPowerOptions o{};
  // The effect is 2/1.6 = 1.25, and times sqrt(5) it is 2.795, large enough for real power but
  // well short of certainty.
  const double unit = num(power_for_one_mean(-1.0, 1.0, 1.6, 5, o));
  // Guards the comparisons that follow: if the expected power were practically 1, an overflow that
  // yields 1 would pass unnoticed.
  EXPECT_LT(unit, 0.9999);
  // 1e308 - (-1e308) overflows to infinity, so the means have to be scaled before they are
  // subtracted.
  EXPECT_NEAR(num(power_for_one_mean(-1e308, 1e308, 1.6e308, 5, o)), unit, 1e-12);
  EXPECT_NEAR(arr(power_for_one_mean(PowerArray{-1e308}, PowerArray{1e308}, PowerArray{1.6e308}, PowerArray{5.0}, o))[0],
              unit, 1e-12);
  EXPECT_NEAR(map(power_for_one_mean(PowerMap{{"k", -1e308}}, PowerMap{{"k", 1e308}}, PowerMap{{"k", 1.6e308}},
                                     PowerMap{{"k", 5.0}}, o))
                  .at("k"),
              unit, 1e-12);
}

TEST(PowerOneMean, EdgeValuesPerForm) {
  // With equal means the effect is 0 and only the false-alarm rate remains, which is the default
  // level.
  EXPECT_NEAR(num(power_for_one_mean(7, 7, 2, 30)), 0.05, 1e-12);
  // Zero and negative sizes, then zero and negative deviations: the number and map forms answer
  // NaN for each, unlike the array form further down.
  for (const auto& [s, n] : std::vector<std::pair<double, double>>{{15, 0}, {15, -5}, {0, 50}, {-1, 50}}) {
    EXPECT_TRUE(std::isnan(num(power_for_one_mean(100, 105, s, n))));
    EXPECT_TRUE(std::isnan(
        map(power_for_one_mean(PowerMap{{1, 100.0}}, PowerMap{{1, 105.0}}, PowerMap{{1, s}}, PowerMap{{1, n}})).at(1)));
  }
  // The array form does not mask: size 0 gives alpha, a negative size NaN,
  // sigma 0 an infinite effect (power 1), equal means with sigma 0 NaN.
  const auto a = arr(power_for_one_mean(PowerArray{100, 100, 100, 100}, PowerArray{105, 105, 105, 100},
                                        PowerArray{15, 15, 0, 0}, PowerArray{0, -5, 50, 50}));
  EXPECT_NEAR(a[0], 0.05, 1e-12);
  // The square root of -5 is NaN, and it must come through rather than turn into a power of 0.
  EXPECT_TRUE(std::isnan(a[1]));
  EXPECT_DOUBLE_EQ(a[2], 1.0);
  // With no difference to divide by the zero deviation, 0/0 has no value, whereas 5/0 in the
  // element before is infinite.
  EXPECT_TRUE(std::isnan(a[3]));
  // A NaN mean is refused (the number form once reported power 0).
  expect_error<oru::ValueError>([] { (void)power_for_one_mean(kNaN, 105, 15, 50); },
                                "mean_0 must be a finite number; got nan");
  // The mismatch sits in the last map only, so comparing the three others is not enough.
  expect_error<oru::KeyError>(
      [] {
        (void)power_for_one_mean(PowerMap{{1, 1.0}}, PowerMap{{1, 1.0}}, PowerMap{{1, 1.0}}, PowerMap{{2, 1.0}});
      },
      "mean_0, mean_1, sigma, and samp_size must have identical keys");
  expect_error<oru::TypeError>(
      [] { (void)power_for_one_mean(1.0, 2.0, 1.0, PowerArray{10.0}); },
      "mean_0/mean_1/sigma/samp_size must all be scalars, all ndarrays, or all dicts with identical keys.");
}

// ---------------------------------------------------------------------------
// Mean difference

TEST(CalculatePower, MatchesReference) {
  // The direction is a flag here instead of a testing type text, and the level is passed as a
  // plain number after the sizes.
  struct Case {
    bool two_sides;
    double delta, sigma, n;
    std::string reference;
  };
  // A two-sided test ignores the sign of delta, so 0.5 and -0.5 share a reference; the one-sided
  // test does not, and -0.5 has its own. Tiny and huge units keep delta/sigma at 0.5 or -0.5 and
  // must leave the power unchanged.
  for (const Case& c : std::vector<Case>{{true, 0.5, 1, 30, "meandiff_two_0.5_1_30"},
                                         {true, -0.5, 1, 30, "meandiff_two_0.5_1_30"},
                                         {false, 0.5, 1, 30, "meandiff_one_0.5_1_30"},
                                         {false, -0.5, 1, 30, "meandiff_one_-0.5_1_30"},
                                         {true, 0.2, 1, 100, "meandiff_two_0.2_1_100"},
                                         // The same problems in other units (see PowerOneMean).
                                         {true, 0.5 * kTiny, kTiny, 30, "meandiff_two_0.5_1_30"},
                                         {true, 5e307, 1e308, 30, "meandiff_two_0.5_1_30"},
                                         {false, -0.5e-13, 1e-13, 30, "meandiff_one_-0.5_1_30"}}) {
    SCOPED_TRACE(c.reference);
    EXPECT_NEAR(num(calculate_power(c.two_sides, c.delta, c.sigma, c.n, 0.05)), ref(c.reference), 1e-12);
    EXPECT_NEAR(arr(calculate_power(c.two_sides, PowerArray{c.delta}, PowerArray{c.sigma}, PowerArray{c.n}, 0.05))[0],
                ref(c.reference), 1e-12);
    EXPECT_NEAR(
        map(calculate_power(c.two_sides, PowerMap{{0, c.delta}}, PowerMap{{0, c.sigma}}, PowerMap{{0, c.n}}, 0.05)).at(0),
        ref(c.reference), 1e-12);
  }
}

TEST(CalculatePower, FormsChecksAndEdges) {
  // One delta and one sigma are stretched over three sizes, so arrays of length one combine with
  // longer ones and the result takes the longer length.
  const auto a = arr(calculate_power(true, PowerArray{0.5}, PowerArray{1.0}, PowerArray{0, 30, -5}, 0.05));
  ASSERT_EQ(a.size(), 3U);
  EXPECT_NEAR(a[0], 0.05, 1e-12);
  EXPECT_NEAR(a[1], ref("meandiff_two_0.5_1_30"), 1e-12);
  EXPECT_TRUE(std::isnan(a[2]));
  // The array form gave the level for this same zero size; the number form masks it as NaN.
  EXPECT_TRUE(std::isnan(calculate_power_number(true, 0.5, 1, 0, 0.05)));
  EXPECT_TRUE(std::isnan(calculate_power_number(true, 0.5, -1, 30, 0.05)));
  expect_error<oru::ValueError>([] { (void)calculate_power_number(true, kNaN, 1, 30, 0.05); },
                                "delta must be a finite number; got nan");
  // Per-domain one-sided powers follow each domain's sign.
  const auto m = map(calculate_power(false, PowerMap{{"up", 0.5}, {"down", -0.5}, {"none", 0.5}},
                                     PowerMap{{"up", 1.0}, {"down", 1.0}, {"none", 1.0}},
                                     PowerMap{{"up", 30.0}, {"down", 30.0}, {"none", 0.0}}, 0.05));
  EXPECT_NEAR(m.at("up"), ref("meandiff_one_0.5_1_30"), 1e-12);
  EXPECT_NEAR(m.at("down"), ref("meandiff_one_-0.5_1_30"), 1e-12);
  // The size of 0 affects only its own domain, and the map form masks it just as the number form
  // does.
  EXPECT_TRUE(std::isnan(m.at("none")));
  // The level is checked first, in every form.
  for (const double alpha : {0.0, 1.0, kNaN, -0.1}) {
    // The size of 0 would otherwise produce NaN without an error, so the exception shows that the
    // level is looked at before the masking. A NaN level fails both comparisons with 0 and 1, so
    // the check must demand that the level lies inside the range, not reject it for lying outside.
    expect_error<oru::ValueError>([&] { (void)calculate_power(true, 0.5, 1, 0, alpha); }, "alpha must be in (0,1)");
    // The keys do not match either, which would be a KeyError; the level's error has to win.
    expect_error<oru::ValueError>(
        [&] { (void)calculate_power(true, PowerMap{{1, 0.5}}, PowerMap{{2, 1.0}}, PowerMap{{1, 3.0}}, alpha); },
        "alpha must be in (0,1)");
    expect_error<oru::ValueError>(
        [&] { (void)calculate_power(true, PowerArray{0.5}, PowerArray{1.0}, PowerArray{3.0}, alpha); },
        "alpha must be in (0,1)");
  }
  // An extra domain in sigma is refused, unlike the extra domain in a two-proportion total.
  expect_error<oru::KeyError>(
      [] { (void)calculate_power(true, PowerMap{{1, 0.5}}, PowerMap{{1, 1.0}, {2, 1.0}}, PowerMap{{1, 3.0}}, 0.05); },
      "delta, sigma, and samp_size must have identical keys");
  expect_error<oru::TypeError>(
      [] { (void)calculate_power(true, 0.5, PowerMap{{1, 1.0}}, 30, 0.05); },
      "delta, sigma, samp_size must all be scalars, all ndarrays, or all dicts with identical keys.");
  EXPECT_TRUE(map(calculate_power(true, PowerMap{}, PowerMap{}, PowerMap{}, 0.05)).empty());
}

// A level outside (0, 1) is refused by every power function in every form
// (it once gave powers above 1), with the library's one message.
TEST(PowerLevels, OutOfRangeLevelsAreRefusedInEveryForm) {
  // These maps serve several roles below: p0 and p1 stand for proportions or means, and n for
  // totals, sizes and even the deviation. That is enough because the level is refused whatever the
  // plan.
  const PowerMap p0{{"a", 0.5}};
  const PowerMap p1{{"a", 0.6}};
  const PowerMap n{{"a", 100.0}};
  for (const double alpha : {1.5, 1.0, 0.0, -0.1, kNaN}) {
    SCOPED_TRACE(alpha);
    // The lambdas hold references to alpha and the maps, so the list is rebuilt for each level and
    // must not outlive the iteration. Equal proportions are included since an effect of 0 must not
    // bypass the check, and the level arrays hide the bad value behind a good one, which catches a
    // check of the first element only.
    const std::vector<std::function<void()>> calls{
        [&] { (void)power_for_one_proportion(0.5, 0.6, 100, {.alpha = alpha}); },
        [&] { (void)power_for_one_proportion(0.5, 0.5, 100, {.arcsin = false, .alpha = alpha}); },
        [&] { (void)power_for_one_proportion(p0, p1, n, {.alpha = alpha}); },
        [&] { (void)power_for_one_proportion(PowerArray{0.5}, PowerArray{0.6}, PowerArray{100.0}, {.alpha = alpha}); },
        [&] {
          (void)power_for_one_proportion(PowerArray{0.5, 0.5}, PowerArray{0.6, 0.6}, PowerArray{100.0, 100.0},
                                         {.alpha = PowerArray{0.05, alpha}});
        },
        [&] { (void)power_for_two_proportions(0.5, 0.4, {.samp_size = 200, .alpha = alpha}); },
        [&] { (void)power_for_two_proportions(p0, p1, {.samp_size = n, .alpha = alpha}); },
        [&] { (void)power_for_two_proportions(PowerArray{0.5}, PowerArray{0.4}, {.samp_size = 200, .alpha = alpha}); },
        [&] { (void)power_for_one_mean(100, 105, 15, 50, {.alpha = alpha}); },
        [&] { (void)power_for_one_mean(p0, p1, n, n, {.alpha = alpha}); },
        [&] {
          (void)power_for_one_mean(PowerArray{100}, PowerArray{105}, PowerArray{15}, PowerArray{50}, {.alpha = alpha});
        },
        [&] { (void)_zcrit_from_type(alpha, "less"); },
        [&] { (void)_zcrit_from_type(PowerArray{0.05, alpha}, "two-sided"); },
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
      // Many calls share the same error text, so the position in the list is what identifies a
      // failing one.
      SCOPED_TRACE(i);
      expect_error<oru::ValueError>(calls[i], "alpha must be in (0,1)");
    }
  }
}

// ---------------------------------------------------------------------------
// Helpers

TEST(PowerHelpers, CriticalValuesEffectsAndSplits) {
  // The two-sided type halves the level first, putting 0.025 in each tail; the one-sided types
  // keep 0.05 in one tail and so get the smaller value.
  EXPECT_NEAR(num(_zcrit_from_type(0.05, "two-sided")), 1.959963984540054, 1e-12);
  EXPECT_NEAR(num(_zcrit_from_type(0.05, "greater")), 1.6448536269514729, 1e-12);
  // "less" also returns a positive value. The side is applied later by _power_from_lam_array, so
  // negating it here would apply it twice.
  EXPECT_NEAR(num(_zcrit_from_type(0.05, "less")), 1.6448536269514729, 1e-12);
  const auto z = arr(_zcrit_from_type(PowerArray{0.05, 0.10}, "two-sided"));
  EXPECT_NEAR(z[0], 1.959963984540054, 1e-12);
  // Two-sided at 0.10 leaves 0.05 in each tail, the same as one-sided at 0.05.
  EXPECT_NEAR(z[1], 1.6448536269514729, 1e-12);

  // Phi(2 - 1.959964) = 0.515968 plus the far tail Phi(-2 - 1.959964) = 0.000037.
  EXPECT_NEAR(_power_from_lam_array(2.0, 1.959964, "two-sided")[0], 0.516005, 1e-6);
  EXPECT_NEAR(_power_from_lam_array(2.0, 1.644854, "greater")[0], 0.638760, 1e-6);
  // "less" computes Phi(-1.644854 - lam): for -2 that is Phi(0.355146), the mirror image of the
  // "greater" case.
  EXPECT_NEAR(_power_from_lam_array(-2.0, 1.644854, "less")[0], 0.638760, 1e-6);
  // An effect on the wrong side gives Phi(-3.644854), close to 0, and is not treated as its
  // absolute value.
  EXPECT_NEAR(_power_from_lam_array(2.0, 1.644854, "less")[0], 0.000134, 1e-6);
  // Comparisons with NaN are false, so a formula built on them could report 0; the NaN has to
  // survive.
  EXPECT_TRUE(std::isnan(_power_from_lam_array(kNaN, 1.96, "two-sided")[0]));

  // sqrt(0.25/100 + 0.21/100) = sqrt(0.0046) = 0.067823, with each group keeping its own variance
  // instead of a pooled one.
  EXPECT_NEAR(_se_two_props_array(0.5, 0.3, 100, 100)[0], 0.067823, 1e-6);
  EXPECT_EQ(_se_two_props_array(0.5, 0.5, 0, 100)[0], kInf);
  // A proportion of 0 makes the first term 0/0, so the zero size gives NaN here and not infinity.
  EXPECT_TRUE(std::isnan(_se_two_props_array(0.0, 0.5, 0, 100)[0]));

  // Without a ratio each total is halved, and an odd total stays fractional.
  const auto [a, b] = _split_total_to_groups_array(PowerArray{100, 101}, std::nullopt);
  EXPECT_EQ(a, (PowerArray{50, 50.5}));
  EXPECT_EQ(b, (PowerArray{50, 50.5}));
  // A single ratio applies to each total: 100 / (1 + 3) = 25 leaves 75, and 200 gives 50 and 150.
  // These values are exact in binary, so the arrays can be compared with EXPECT_EQ.
  const auto [c, d] = _split_total_to_groups_array(PowerArray{100, 200}, PowerArg(3));
  EXPECT_EQ(c, (PowerArray{25, 50}));
  EXPECT_EQ(d, (PowerArray{75, 150}));
}

}  // namespace
}  // namespace size_test
