// The SampSize calculator: construction, the four calculations through the
// full chain of adjustments, stratified and not, and what a failing
// calculation leaves behind; the refusal of inputs that are not finite, by
// the calculator and by the size and power formulas behind it.
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "common.hpp"
#include <nlohmann/json.hpp>

#include "engine/size_and_power/power.hpp"
#include "engine/size_and_power/size.hpp"
#include "oru/size/base.hpp"
#include "support/numbers.hpp"

namespace size_test {
namespace {

using oru::Category;
using oru::Number;
using oru::PopParam;
using oru::SampSize;
using oru::Size;
using oru::SizeCell;
using Map = oru::CategoryMap<double>;
using PopMap = oru::PopSizeValue::Map;

SizeCell whole(double x) { return Number{x}; }
SizeCell pair(double a, double b) { return std::pair<Number, Number>{Number{a}, Number{b}}; }
SizeCell int_pair(std::int64_t a, std::int64_t b) { return std::pair<Number, Number>{Number{a}, Number{b}}; }

const Size& one_row(const SampSize& s) { return std::get<Size>(*s.size()); }
const std::vector<Size>& rows(const SampSize& s) { return std::get<std::vector<Size>>(*s.size()); }

std::vector<Category> strata_of(const SampSize& s) {
  std::vector<Category> out;
  for (const auto& r : rows(s)) out.push_back(*r.stratum);
  return out;
}

// ---------------------------------------------------------------------------
// Records

TEST(SampSizeRecords, DefaultsAndMappings) {
  const Size blank;
  EXPECT_FALSE(blank.stratum.has_value());
  EXPECT_EQ(blank.n0, SizeCell(Number{std::int64_t{0}}));
  EXPECT_FALSE(blank.n1_fpc.has_value());
  EXPECT_EQ(blank.to_dict().dump(),
            R"({"type":"size","stratum":null,"n0":0,"n1_fpc":null,"n2_deff":null,"n":0})");
  const oru::TargetTwoProps two{.p1 = 0.5, .p2 = 0.3};
  EXPECT_EQ(two.to_dict().dump(),
            R"({"type":"two_prop","p1":0.5,"p2":0.3,"alloc_ratio":1.0,"alpha":0.05,"power":0.8})");
  EXPECT_EQ(oru::SampSizeConfigs{}.to_dict().dump(),
            R"({"stratified":false,"pop_size":null,"deff":1.0,"resp_rate":1.0,"alloc_unit":1})");
  // The four tags of the tagged records differ.
  const std::vector<std::string_view> tags{oru::TargetProp::tag, oru::TargetMean::tag, oru::TargetTwoProps::tag,
                                           oru::TargetTwoMeans::tag, Size::tag};
  for (std::size_t i = 0; i < tags.size(); ++i)
    for (std::size_t j = i + 1; j < tags.size(); ++j) EXPECT_NE(tags[i], tags[j]);

  SampSize s({.stratified = true, .n_strata = 2});
  s.compare_props(Map{{0, 0.5}, {1, 0.5}}, 0.3);
  EXPECT_EQ(rows(s)[0].to_dict().dump(),
            R"({"type":"size","stratum":0,"n0":[91,91],"n1_fpc":[91.0,91.0],"n2_deff":[91.0,91.0],"n":[91.0,91.0]})");
}

// ---------------------------------------------------------------------------
// Construction

TEST(SampSizeConstruction, StoredSettings) {
  const SampSize plain;
  EXPECT_EQ(plain.configs(), oru::SampSizeConfigs{});
  EXPECT_FALSE(plain.configs().stratified);
  EXPECT_TRUE(plain.configs().pop_size.is_unset());
  EXPECT_EQ(plain.configs().alloc_unit.as_given(), Number{std::int64_t{1}});
  EXPECT_FALSE(plain.size().has_value());
  EXPECT_FALSE(plain.param().has_value());
  EXPECT_FALSE(plain.target().has_value());

  const SampSize counted({.pop_size = 1000, .stratified = true, .n_strata = 3});
  const auto& c = counted.configs();
  EXPECT_TRUE(c.stratified);
  EXPECT_EQ(c.pop_size.map(), (PopMap{{0, 1000.0}, {1, 1000.0}, {2, 1000.0}}));
  EXPECT_EQ(c.deff.map(), (Map{{0, 1.0}, {1, 1.0}, {2, 1.0}}));
  EXPECT_EQ(c.resp_rate.map(), (Map{{0, 1.0}, {1, 1.0}, {2, 1.0}}));
  EXPECT_EQ(c.alloc_unit.map(), (Map{{0, 1.0}, {1, 1.0}, {2, 1.0}}));

  // Without a population size the count form holds unset entries.
  const SampSize no_pop({.stratified = true, .n_strata = 2});
  EXPECT_EQ(no_pop.configs().pop_size.map(), (PopMap{{0, std::nullopt}, {1, std::nullopt}}));

  // Map form: the first map's keys and order; numbers spread; an unset
  // population size stays unset; n_strata ignored.
  const SampSize mapped({.pop_size = Map{{"b", 500}, {"a", 800}}, .deff = 1.2, .stratified = true, .n_strata = 0});
  EXPECT_EQ(mapped.configs().pop_size.map().keys(), (std::vector<Category>{"b", "a"}));
  EXPECT_EQ(mapped.configs().deff.map().keys(), (std::vector<Category>{"b", "a"}));
  EXPECT_EQ(mapped.configs().deff.map().at("a"), 1.2);
  const SampSize no_pop_map({.deff = Map{{"a", 1.2}}, .resp_rate = Map{{"a", 0.8}}, .stratified = true, .n_strata = 7});
  EXPECT_TRUE(no_pop_map.configs().pop_size.is_unset());
  EXPECT_EQ(no_pop_map.configs().deff.map().keys(), (std::vector<Category>{"a"}));
}

TEST(SampSizeConstruction, Refusals) {
  struct Case {
    SampSize::Options options;
    std::string message;
  };
  const std::string n_strata =
      "n_strata must be a positive integer when stratified=True and all other parameters are scalar";
  const std::vector<Case> cases{
      {{.deff = Map{{"north", 1.2}, {"south", 1.5}}},
       "pop_size, deff, resp_rate, and alloc_unit must be scalar when stratified=False"},
      {{.stratified = true}, n_strata},
      {{.stratified = true, .n_strata = 0}, n_strata},
      {{.stratified = true, .n_strata = -2}, n_strata},
      // More strata than memory holds: refused before anything is allocated
      // (std::length_error "vector::reserve" before).
      {{.stratified = true, .n_strata = std::numeric_limits<std::int64_t>::max()},
       "n_strata is too large: 9223372036854775807 strata would not fit in memory"},
      {{.pop_size = Map{{"a", 10}}, .deff = Map{{"a", 1.0}, {"b", 2.0}}, .stratified = true},
       "Keys of 'deff' do not match 'pop_size'. extra: ['b']"},
      {{.pop_size = Map{}, .stratified = true}, "Argument 'pop_size' is an empty mapping."},
  };
  for (const auto& c : cases) {
    expect_error<oru::ValueError>([&] { SampSize s(c.options); }, c.message);
  }
}

// ---------------------------------------------------------------------------
// One group, not stratified

TEST(SampSizeOneGroup, FullChainForProportionAndMean) {
  SampSize s({.pop_size = 5000, .deff = 1.5, .resp_rate = 0.8});
  SampSize& same = s.estimate_prop(0.5, 0.05);
  EXPECT_EQ(&same, &s);
  EXPECT_EQ(s.param(), PopParam::PROP);
  // 385 -> 5000 * 385 / 5384 = 357.5 -> 537.x -> 671.25
  EXPECT_EQ(one_row(s), (Size{std::nullopt, whole(385), whole(358), whole(537), whole(672)}));

  s.estimate_mean(10, 5);
  EXPECT_EQ(s.param(), PopParam::MEAN);
  // 16 -> 5000 * 16 / 5015 -> 16 -> 24 -> 30
  EXPECT_EQ(one_row(s), (Size{std::nullopt, whole(16), whole(16), whole(24), whole(30)}));

  s.estimate_prop(0.1, 0.05, {.method = "Fleiss"});
  EXPECT_EQ(std::get<Number>(one_row(s).n0), Number{216.0});
}

TEST(SampSizeOneGroup, NoPopulationSizeSkipsTheCorrection) {
  for (const oru::PopSizeValue& pop : {oru::PopSizeValue{}, oru::PopSizeValue{0}}) {
    SampSize s({.pop_size = pop, .deff = 1.1});
    s.estimate_prop(0.5, 0.05);
    EXPECT_EQ(one_row(s), (Size{std::nullopt, whole(385), whole(385), whole(424), whole(424)}));
  }
  // The rounding rule at the design-effect stage: 100 x 1.1 gives 111.
  SampSize s({.deff = 1.1});
  s.estimate_mean(10, 1.96);
  EXPECT_EQ(std::get<Number>(one_row(s).n0), Number{100.0});
  EXPECT_EQ(std::get<Number>(one_row(s).n), Number{111.0});
}

TEST(SampSizeOneGroup, MethodsAndShapes) {
  SampSize s;
  expect_error<oru::ValueError>([&] { s.estimate_prop(0.5, 0.05, {.method = oru::OnePropSizeMethod::WILSON}); },
                                "Invalid method: Wilson");
  expect_error<oru::ValueError>(
      [&] { s.estimate_prop(0.5, 0.05, {.method = oru::OnePropSizeMethod::AGRESTI_COULL}); },
      "Invalid method: Agresti-Coull");
  expect_error<oru::ValueError>(
      [&] { s.estimate_prop(0.5, 0.05, {.method = oru::OnePropSizeMethod::CLOPPER_PEARSON}); },
      "Invalid method: Clopper-Pearson");
  expect_error<oru::NotImplementedError>(
      [&] { s.estimate_mean(10, 5, {.method = oru::OnePropSizeMethod::FLEISS}); },
      "Fleiss method is not implemented for the mean.");
  EXPECT_EQ(s.param(), PopParam::MEAN);
  expect_error<oru::AssertionError>([&] { s.estimate_prop(Map{{"a", 0.5}}, 0.05); },
                                    "All inputs must be scalars when not stratified.");
  expect_error<oru::ValueError>([&] { s.estimate_prop(0.5, 0.05, {.alpha = 1.0}); }, "alpha must be in (0,1)");
  EXPECT_FALSE(s.size().has_value());
}

TEST(SampSizeOneGroup, FailedCalculationKeepsTheEarlierResult) {
  SampSize s;
  s.estimate_prop(0.5, 0.05);
  const Size before = one_row(s);
  EXPECT_THROW(s.estimate_mean(10, 5, {.method = "Fleiss"}), oru::NotImplementedError);
  EXPECT_EQ(s.param(), PopParam::MEAN);
  EXPECT_EQ(one_row(s), before);
  // A second successful call replaces the result as a whole.
  s.estimate_mean(10, 5);
  EXPECT_EQ(std::get<Number>(one_row(s).n), Number{16.0});
}

TEST(SampSizeOneGroup, ConfigsAreLiveAndAllocUnitIsNotRead) {
  SampSize s;
  s.estimate_prop(0.5, 0.05);
  s.configs().deff = 2.0;
  s.estimate_prop(0.5, 0.05);
  EXPECT_EQ(std::get<Number>(one_row(s).n), Number{770.0});
  s.configs().alloc_unit = 10;
  s.estimate_prop(0.5, 0.05);
  EXPECT_EQ(std::get<Number>(one_row(s).n), Number{770.0});
}

// Invalid adjustment settings are refused, not silently ignored, and the
// earlier result stays.
TEST(SampSizeOneGroup, InvalidAdjustmentSettingsAreRefused) {
  struct Case {
    oru::SizeValue deff, resp_rate;
    std::string one_group, two_groups;
  };
  const std::vector<Case> cases{
      {1.0, 0, "Invalid response rate: 0 (must be in (0,1]).",
       "Invalid response rate: 0.0 (must be finite and in (0, 1])."},
      {1.0, 80, "Invalid response rate: 80 (must be in (0,1]).",
       "Invalid response rate: 80.0 (must be finite and in (0, 1])."},
      {1.0, -0.5, "Invalid response rate: -0.5 (must be in (0,1]).",
       "Invalid response rate: -0.5 (must be finite and in (0, 1])."},
      {-2, 1.0, "Invalid design effect: -2 (must be finite and >= 0).",
       "Invalid design effect: -2.0 (must be finite and >= 0)."},
      {std::nan(""), 1.0, "Invalid design effect: nan (must be finite and >= 0).",
       "Invalid design effect: nan (must be finite and >= 0)."},
      {HUGE_VAL, 1.0, "Invalid design effect: inf (must be finite and >= 0).",
       "Invalid design effect: inf (must be finite and >= 0)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.one_group);
    SampSize s;
    s.estimate_prop(0.5, 0.05);
    const Size before = one_row(s);
    s.configs().deff = c.deff;
    s.configs().resp_rate = c.resp_rate;
    expect_error<oru::ValueError>([&] { s.estimate_prop(0.3, 0.05); }, c.one_group);
    expect_error<oru::ValueError>([&] { s.compare_props(0.5, 0.3); }, c.two_groups);
    EXPECT_EQ(one_row(s), before);
  }
}

// Inputs outside their range are refused naming the argument and the range,
// never turned into a negative, huge or infinite size; the earlier result stays.
TEST(SampSizeInputs, OutOfRangeInputsAreRefusedNamingTheArgument) {
  struct Case {
    std::function<void(SampSize&)> call;
    std::string message;
  };
  const std::vector<Case> cases{
      // A percentage given for a proportion, a proportion above 1, at 0 or 1.
      {[](SampSize& s) { s.estimate_prop(50, 5); }, "p must be in (0,1); got 50"},
      {[](SampSize& s) { s.estimate_prop(1.5, 0.05); }, "p must be in (0,1); got 1.5"},
      {[](SampSize& s) { s.estimate_prop(0.0, 0.05, {.method = oru::OnePropSizeMethod::FLEISS}); },
       "p must be in (0,1); got 0.0"},
      {[](SampSize& s) { s.estimate_prop(0.5, 0); }, "moe must be finite and > 0; got 0"},
      {[](SampSize& s) { s.estimate_prop(0.5, -0.05); }, "moe must be finite and > 0; got -0.05"},
      {[](SampSize& s) { s.estimate_prop(0.5, std::nan("")); }, "moe must be finite and > 0; got nan"},
      // A margin given in percent, or of 1: a size of 1 otherwise.
      {[](SampSize& s) { s.estimate_prop(0.5, 5); }, "moe must be in (0,1); got 5"},
      {[](SampSize& s) { s.estimate_prop(0.5, 1); }, "moe must be in (0,1); got 1"},
      {[](SampSize& s) { s.estimate_prop(0.5, 1.0, {.method = oru::OnePropSizeMethod::FLEISS}); },
       "moe must be in (0,1); got 1.0"},
      {[](SampSize& s) { s.estimate_mean(0, 5); }, "sigma must be finite and > 0; got 0"},
      {[](SampSize& s) { s.estimate_mean(-1.0, 5); }, "sigma must be finite and > 0; got -1.0"},
      {[](SampSize& s) { s.estimate_mean(10, 0.0); }, "moe must be finite and > 0; got 0.0"},
      {[](SampSize& s) { s.compare_props(50, 30); }, "p1 must be in (0,1); got 50"},
      {[](SampSize& s) { s.compare_props(0.5, 1.0); }, "p2 must be in (0,1); got 1.0"},
      // A power given as a percentage, and the powers that need infinite sizes.
      {[](SampSize& s) { s.compare_props(0.5, 0.3, {.power = 80}); }, "power must be in (0,1); got 80"},
      {[](SampSize& s) { s.compare_props(0.5, 0.3, {.power = 1.0}); }, "power must be in (0,1); got 1.0"},
      {[](SampSize& s) { s.compare_means(5, 7, {.power = 0, .sigma = 10}); }, "power must be in (0,1); got 0"},
      {[](SampSize& s) { s.compare_props(0.5, 0.3, {.alpha = 1.5}); }, "alpha must be in (0,1)"},
      // Equal groups, or groups apart by exactly the margin: infinite sizes.
      {[](SampSize& s) { s.compare_props(0.5, 0.5); },
       "p1 (0.5) and p2 (0.5) differ by exactly delta (0.0): the sample size would be infinite"},
      {[](SampSize& s) { s.compare_props(0.5, 0.3, {.delta = 0.2}); },
       "p1 (0.5) and p2 (0.3) differ by exactly delta (0.2): the sample size would be infinite"},
      {[](SampSize& s) { s.compare_means(5, 5, {.sigma = 10}); },
       "mu1 (5.0) and mu2 (5.0) are equal: the sample size would be infinite"},
      {[](SampSize& s) { s.compare_means(5, 7, {.sigma = 0}); }, "sigma must be finite and > 0; got 0"},
      // Finite means whose difference is beyond a real's range: named as the
      // caller gave them (the infinite difference was named "epsilon").
      {[](SampSize& s) { s.compare_means(1e308, -1e308, {.sigma = 1}); },
       "the difference of the means (mu1 - mu2) is too large: mu1 (1e+308) and mu2 (-1e+308) differ by more than "
       "the largest real number"},
      // Allocation ratios that leave a group empty or negative (0 gave a group
      // of 164,826,474,421,520).
      {[](SampSize& s) { s.compare_props(0.5, 0.3, {.alloc_ratio = 0}); }, "alloc_ratio must be finite and > 0; got 0"},
      {[](SampSize& s) { s.compare_props(0.5, 0.3, {.alloc_ratio = -2.0}); },
       "alloc_ratio must be finite and > 0; got -2.0"},
      {[](SampSize& s) { s.compare_props(0.5, 0.3, {.alloc_ratio = std::nan("")}); },
       "alloc_ratio must be finite and > 0; got nan"},
      {[](SampSize& s) { s.compare_means(5, 7, {.alloc_ratio = 0.0, .sigma = 10}); },
       "alloc_ratio must be finite and > 0; got 0.0"},
      {[](SampSize& s) { s.compare_means(5, 7, {.alloc_ratio = std::numeric_limits<double>::infinity(), .sigma = 10}); },
       "alloc_ratio must be finite and > 0; got inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    SampSize s;
    s.estimate_prop(0.5, 0.05);
    const Size before = one_row(s);
    expect_error<oru::ValueError>([&] { c.call(s); }, c.message);
    EXPECT_EQ(one_row(s), before);
  }

  // Per stratum, the stratum is named.
  SampSize strat({.stratified = true, .n_strata = 2});
  expect_error<oru::ValueError>([&] { strat.estimate_prop(Map{{0, 0.5}, {1, 50.0}}, 0.05); },
                                "p[1] must be in (0,1); got 50.0");
  expect_error<oru::ValueError>(
      [&] { strat.compare_props(Map{{0, 0.5}, {1, 0.4}}, 0.3, {.alloc_ratio = Map{{0, 1.0}, {1, 0.0}}}); },
      "alloc_ratio[1] must be finite and > 0; got 0.0");
  expect_error<oru::ValueError>([&] { strat.compare_props(Map{{0, 0.5}, {1, 0.4}}, Map{{0, 0.3}, {1, 0.4}}); },
                                "p1[1] (0.4) and p2[1] (0.4) differ by exactly delta[1] (0.0): the sample size "
                                "would be infinite");
  expect_error<oru::ValueError>(
      [&] { strat.compare_means(Map{{0, 1.0}, {1, -1.5e308}}, Map{{0, 2.0}, {1, 1.5e308}}, {.sigma = 1}); },
      "the difference of the means (mu1[1] - mu2[1]) is too large: mu1[1] (-1.5e+308) and mu2[1] (1.5e+308) differ "
      "by more than the largest real number");
  EXPECT_FALSE(strat.size().has_value());
}

// ---------------------------------------------------------------------------
// One group, stratified

TEST(SampSizeStratified, KeysSpreadingAndChecks) {
  SampSize counted({.stratified = true, .n_strata = 3});
  counted.estimate_prop(Map{{0, 0.5}, {1, 0.1}, {2, 0.2}}, 0.05);
  EXPECT_EQ(strata_of(counted), (std::vector<Category>{0, 1, 2}));
  for (const auto& r : rows(counted)) EXPECT_EQ(r.n1_fpc, std::optional<SizeCell>(r.n0));
  EXPECT_EQ(std::get<Number>(rows(counted)[1].n), Number{139.0});

  // Keys other than the calculator's fail at the first adjustment.
  expect_error<oru::ValueError>(
      [&] { counted.estimate_prop(Map{{"a", 0.5}, {"b", 0.5}, {"c", 0.5}}, 0.05); },
      "Domain key mismatch: missing in pop_size={'a', 'b', 'c'}, missing in n0={0, 1, 2}");
  expect_error<oru::ValueError>(
      [&] { counted.estimate_prop(0.5, 0.05); },
      "At least one of p, moe, method, or alpha must be a dictionary when stratified sampling is used.");

  // Only alpha per stratum: its keys and order; the rest spread.
  SampSize s({.deff = Map{{"y", 1.0}, {"x", 2.0}}, .stratified = true});
  s.estimate_prop(0.5, 0.05, {.alpha = Map{{"y", 0.05}, {"x", 0.1}}});
  EXPECT_EQ(strata_of(s), (std::vector<Category>{"y", "x"}));
  EXPECT_EQ(std::get<Number>(rows(s)[1].n), Number{542.0});  // 271 x 2

  expect_error<oru::ValueError>([&] { s.estimate_prop(Map{{"a", 0.5}, {"b", 0.5}}, Map{{"a", 0.05}, {"c", 0.05}}); },
                                "Keys of 'moe' do not match 'p'. missing: ['b']; extra: ['c']");
}

TEST(SampSizeStratified, FullChainPerStratum) {
  SampSize s({.pop_size = Map{{"north", 5000}, {"south", 1000}},
              .deff = Map{{"north", 1.5}, {"south", 1.2}},
              .resp_rate = Map{{"north", 0.8}, {"south", 0.9}},
              .stratified = true});
  s.estimate_prop(Map{{"north", 0.5}, {"south", 0.5}}, 0.05);
  ASSERT_EQ(rows(s).size(), 2U);
  EXPECT_EQ(rows(s)[0], (Size{Category("north"), whole(385), whole(358), whole(537), whole(672)}));
  // 385 -> 1000 * 385 / 1384 -> 279 -> 334.8 -> 371.1
  EXPECT_EQ(rows(s)[1], (Size{Category("south"), whole(385), whole(279), whole(335), whole(373)}));

  s.estimate_mean(Map{{"north", 10}, {"south", 20}}, 5);
  EXPECT_EQ(s.param(), PopParam::MEAN);
  EXPECT_EQ(std::get<Number>(rows(s)[1].n0), Number{62.0});

  s.compare_props(Map{{"north", 0.5}, {"south", 0.4}}, 0.3);
  EXPECT_EQ(s.param(), PopParam::PROP);
  const auto& north = rows(s)[0];
  EXPECT_EQ(north.n0, int_pair(91, 91));
  // 91 -> 5000 * 91 / 5090 = 89.4 -> 90 -> 135 -> 168.75
  EXPECT_EQ(north.n1_fpc, std::optional<SizeCell>(pair(90, 90)));
  EXPECT_EQ(north.n2_deff, std::optional<SizeCell>(pair(135, 135)));
  EXPECT_EQ(north.n, pair(169, 169));
}

// ---------------------------------------------------------------------------
// Two proportions

TEST(SampSizeCompareProps, PairsThroughTheChain) {
  SampSize s;
  s.compare_props(0.5, 0.3);
  // Equal groups: the unpooled closed form, from R.
  const auto want = static_cast<std::int64_t>(std::ceil(ref("two_prop_size_equal_0.5_0.3")));
  EXPECT_EQ(one_row(s).n0, int_pair(want, want));
  // Without a population size n1_fpc is the base pair of integers itself.
  EXPECT_EQ(one_row(s).n1_fpc, std::optional<SizeCell>(int_pair(want, want)));
  EXPECT_EQ(one_row(s).n, pair(static_cast<double>(want), static_cast<double>(want)));

  SampSize chain({.pop_size = 5000, .deff = 1.5, .resp_rate = 0.8});
  chain.compare_props(0.5, 0.3, {.alloc_ratio = 2.0, .var_mode = oru::PropVarMode::ALT_PROPS});
  EXPECT_EQ(one_row(chain).n0, int_pair(132, 66));
  EXPECT_EQ(one_row(chain).n1_fpc, std::optional<SizeCell>(pair(129, 66)));
  EXPECT_EQ(one_row(chain).n2_deff, std::optional<SizeCell>(pair(194, 99)));
  EXPECT_EQ(one_row(chain).n, pair(243, 124));
  chain.compare_props(0.5, 0.3, {.method = "Wald (closed-form)", .var_mode = "Maximum Variance"});
  EXPECT_EQ(one_row(chain).n0, int_pair(99, 99));
}

TEST(SampSizeCompareProps, RefusalsKeepTheEarlierResult) {
  SampSize s;
  s.estimate_mean(10, 5);
  const Size before = one_row(s);
  // Equal proportions: zero effect, an infinite size.
  EXPECT_THROW(s.compare_props(0.5, 0.5), oru::ValueError);
  EXPECT_EQ(s.param(), PopParam::PROP);
  EXPECT_EQ(one_row(s), before);
  struct Case {
    oru::MethodChoice method;
    std::string message;
  };
  for (const auto& c : std::vector<Case>{
           {oru::TwoPropsSizeMethod::NEWCOMBE, "NEWCOMBE method is not implemented yet."},
           {oru::TwoPropsSizeMethod::MIETTINEN_NURMINEN, "MIETTINEN_NURMINEN method is not implemented yet."},
           {oru::TwoPropsSizeMethod::FARRINGTON_MANNING, "FARRINGTON_MANNING method is not implemented yet."}}) {
    expect_error<oru::NotImplementedError>([&] { s.compare_props(0.5, 0.3, {.method = c.method}); }, c.message);
  }
  expect_error<oru::ValueError>([&] { s.compare_props(0.5, 0.3, {.method = oru::OnePropSizeMethod::WALD}); },
                                "Invalid method: Wald");
  expect_error<oru::AssertionError>([&] { s.compare_props(0.5, 0.3, {.power = Map{{1, 0.8}}}); },
                                    "All inputs must be scalars when not stratified.");
  EXPECT_EQ(one_row(s), before);

  SampSize strat({.stratified = true, .n_strata = 2});
  expect_error<oru::ValueError>([&] { strat.compare_props(0.5, 0.3); },
                                "At least one of p1, p2, delta, alloc_ratio, alpha, or power must be a dictionary "
                                "when stratified sampling is used.");
  // Only power per stratum: every other input spread, one difference per stratum.
  strat.compare_props(0.5, 0.3, {.power = Map{{0, 0.8}, {1, 0.9}}});
  EXPECT_EQ(strata_of(strat), (std::vector<Category>{0, 1}));
  EXPECT_EQ(rows(strat)[0].n0, one_row(SampSize().compare_props(0.5, 0.3)).n0);
  EXPECT_EQ(rows(strat)[1].n0, one_row(SampSize().compare_props(0.5, 0.3, {.power = 0.9})).n0);
}

// ---------------------------------------------------------------------------
// Two means

// compare_means computes two-mean sizes when it has a standard deviation,
// and otherwise refuses without touching the calculator.
TEST(SampSizeCompareMeans, SizesFromTheStandardDeviation) {
  SampSize s;
  s.estimate_prop(0.5, 0.05);
  const Size before = one_row(s);
  expect_error<oru::ValueError>(
      [&] { s.compare_means(100, 105); },
      "compare_means needs the standard deviation of the groups: pass sigma, or call estimate_mean on this "
      "calculator first.");
  EXPECT_EQ(s.param(), PopParam::PROP);
  EXPECT_EQ(one_row(s), before);

  // From an explicit sigma: 2 sigma^2 (z_a/2 + z_b)^2 / eps^2 per group.
  s.compare_means(100, 105, {.sigma = oru::SizeValue(10)});
  const auto want = static_cast<std::int64_t>(std::ceil(ref("two_mean_size_5_10")));
  EXPECT_EQ(s.param(), PopParam::MEAN);
  EXPECT_EQ(one_row(s).n0, int_pair(want, want));

  // From the standard deviation of the last estimate_mean.
  SampSize m({.deff = 2.0});
  m.estimate_mean(8, 2);
  m.compare_means(50, 47, {.alpha = 0.01, .power = 0.9});
  const auto want2 = static_cast<std::int64_t>(std::ceil(ref("two_mean_size_3_8_a0.01_p0.9")));
  EXPECT_EQ(one_row(m).n0, int_pair(want2, want2));
  EXPECT_EQ(one_row(m).n, pair(2.0 * static_cast<double>(want2), 2.0 * static_cast<double>(want2)));
  expect_error<oru::ValueError>([&] { m.compare_means(1, 2, {.method = oru::OnePropSizeMethod::FLEISS}); },
                                "Invalid method: Fleiss");

  // Stratified: the per-stratum deviations of estimate_mean.
  SampSize strat({.stratified = true, .n_strata = 2});
  strat.estimate_mean(Map{{0, 10}, {1, 20}}, 5);
  strat.compare_means(Map{{0, 100}, {1, 100}}, 105);
  EXPECT_EQ(rows(strat)[0].n0, int_pair(want, want));
  EXPECT_EQ(rows(strat)[1].n0, one_row(SampSize().compare_means(0, 5, {.sigma = oru::SizeValue(20)})).n0);
}

// ---------------------------------------------------------------------------
// Inputs that are not finite, and sizes below 1

// The kind of a library error, as its class name.
std::string kind_of(const std::exception& e) {
  if (dynamic_cast<const oru::ValueError*>(&e)) return "ValueError";
  if (dynamic_cast<const oru::OverflowError*>(&e)) return "OverflowError";
  if (dynamic_cast<const oru::RuntimeError*>(&e)) return "RuntimeError";
  if (dynamic_cast<const oru::ZeroDivisionError*>(&e)) return "ZeroDivisionError";
  return "other";
}

// A NaN or infinite input is refused, naming the argument (per stratum,
// element or key), before anything changes: never a size of 0, a power of 0,
// or a message about something else. A size too large to compute is refused
// as such, and an unknown variance mode like an unknown method.
TEST(SizeInputs, NonFiniteInputsAreRefusedAtEveryEntry) {
  namespace sz = oru::engine::size_and_power;
  using oru_test::kInf;
  using oru_test::kNaN;
  using PowerMap = sz::PowerMap;
  using PowerArray = sz::PowerArray;
  struct Case {
    std::function<void(SampSize&)> call;
    std::string kind;
    std::string fragment;
  };
  const std::vector<Case> cases{
      // The calculator.
      {[](SampSize& s) { s.compare_means(kInf, 12, {.sigma = oru::SizeValue(2)}); }, "ValueError",
       "mu1 must be a finite number; got inf"},
      {[](SampSize& s) { s.compare_means(10, -kInf, {.sigma = oru::SizeValue(2)}); }, "ValueError",
       "mu2 must be a finite number; got -inf"},
      {[](SampSize& s) { s.compare_means(kNaN, 12, {.sigma = oru::SizeValue(2)}); }, "ValueError",
       "mu1 must be a finite number; got nan"},
      {[](SampSize& s) { s.compare_props(0.5, 0.3, {.delta = kNaN}); }, "ValueError",
       "delta must be a finite number; got nan"},
      {[](SampSize& s) { s.compare_props(0.5, 0.3, {.delta = kInf}); }, "ValueError",
       "delta must be a finite number; got inf"},
      {[](SampSize& s) { s.compare_props(0.5, 0.3, {.var_mode = "bogus"}); }, "ValueError", "Invalid var_mode: bogus"},
      {[](SampSize& s) { s.compare_props(0.5, 0.3, {.method = "bogus"}); }, "ValueError", "Invalid method: bogus"},
      {[](SampSize& s) {
         s.configs().pop_size = kNaN;
         s.estimate_prop(0.3, 0.05);
       },
       "ValueError", "Invalid population size: nan (must be finite)."},
      {[](SampSize& s) {
         s.configs().pop_size = kInf;
         s.compare_props(0.5, 0.3);
       },
       "ValueError", "Invalid population size: inf (must be finite)."},
      {[](SampSize&) {
         SampSize strat({.stratified = true, .n_strata = 2});
         strat.compare_means(Map{{0, 1.0}, {1, kInf}}, 2, {.sigma = oru::SizeValue(1)});
       },
       "ValueError", "mu1[1] must be a finite number; got inf"},
      // Finite inputs whose size is beyond the range of a real number.
      {[](SampSize& s) { s.estimate_mean(1e200, 1e-200); }, "OverflowError", "The sample size is too large to compute"},
      // The size formulas.
      {[](SampSize&) { (void)sz::_wilson_sample_size_prop_scalar(kNaN, 0.05, 0.05); }, "ValueError",
       "target must be a finite number; got nan"},
      {[](SampSize&) { (void)sz::_wald_sample_size_one_mean_scalar(true, kNaN, 0, 2, 0.05, 0.8); }, "ValueError",
       "epsilon must be a finite number; got nan"},
      {[](SampSize&) { (void)sz::_wald_sample_size_one_mean_scalar(true, 1, kInf, 2, 0.05, 0.8); }, "ValueError",
       "delta must be a finite number; got inf"},
      {[](SampSize&) { (void)sz::_wald_sample_size_one_mean_scalar(true, 1, 0, kNaN, 0.05, 0.8); }, "ValueError",
       "sigma must be a finite number; got nan"},
      {[](SampSize&) { (void)sz::_wald_sample_size_two_props_scalar(true, 0.2, 0.5, 0.3, kNaN, 0.05, 0.8); },
       "ValueError", "delta must be a finite number; got nan"},
      {[](SampSize&) { (void)sz::_wald_sample_size_two_props_scalar(true, 0.2, 0.5, 0.3, 0, 0.05, 0.8, kNaN); },
       "ValueError", "kappa must be a finite number; got nan"},
      {[](SampSize&) { (void)sz::_wald_sample_size_two_means_scalar(true, kInf, 0, 2, 0.05, 0.8); }, "ValueError",
       "epsilon must be a finite number; got inf"},
      {[](SampSize&) {
         (void)sz::_wald_sample_size_two_props_scalar(true, 0.2, 0.5, 0.3, 0, 0.05, 0.8, std::nullopt, "bogus");
       },
       "ValueError", "Invalid var_mode: bogus"},
      {[](SampSize&) {
         (void)sz::_wald_sample_size_two_means_scalar(true, 5, 0, 10, 0.05, 0.8, std::nullopt, std::nullopt, "bogus");
       },
       "ValueError", "Invalid var_mode: bogus"},
      {[](SampSize&) { (void)sz::_apply_fpc_srswor({.n0 = 385, .pop_size = kInf}); }, "ValueError",
       "Invalid population size: inf (must be finite)."},
      {[](SampSize&) { (void)sz::_apply_fpc_srswor_pair({.n0 = sz::SizePair{100, 80}, .pop_size = kNaN}); },
       "ValueError", "Invalid population size: nan (must be finite)."},
      // The power functions.
      {[](SampSize&) { (void)sz::calculate_power(true, kNaN, 1, 30, 0.05); }, "ValueError",
       "delta must be a finite number; got nan"},
      {[](SampSize&) {
         (void)sz::calculate_power(true, PowerArray{0.5, kInf}, PowerArray{1.0}, PowerArray{30.0}, 0.05);
       },
       "ValueError", "delta[1] must be a finite number; got inf"},
      {[](SampSize&) {
         (void)sz::calculate_power(true, PowerMap{{"a", 0.5}}, PowerMap{{"a", kNaN}}, PowerMap{{"a", 30.0}}, 0.05);
       },
       "ValueError", "sigma['a'] must be a finite number; got nan"},
      {[](SampSize&) { (void)sz::power_for_one_proportion(0.5, 0.6, kNaN); }, "ValueError",
       "samp_size must be a finite number; got nan"},
      {[](SampSize&) { (void)sz::power_for_one_proportion_number(0.5, 0.6, kInf, {.arcsin = false}); }, "ValueError",
       "samp_size must be a finite number; got inf"},
      {[](SampSize&) {
         (void)sz::power_for_one_proportion(PowerMap{{1, kNaN}}, PowerMap{{1, 0.6}}, PowerMap{{1, 100.0}});
       },
       "ValueError", "prop_0[1] must be a finite number; got nan"},
      {[](SampSize&) {
         (void)sz::power_for_one_proportion(PowerArray{0.5}, PowerArray{kInf}, PowerArray{100.0});
       },
       "ValueError", "prop_1[0] must be a finite number; got inf"},
      {[](SampSize&) { (void)sz::power_for_two_proportions(kNaN, 0.4, {.samp_size = 200}); }, "ValueError",
       "prop_a must be a finite number; got nan"},
      {[](SampSize&) { (void)sz::power_for_two_proportions(0.5, 0.4, {.samp_size = kInf}); }, "ValueError",
       "samp_size must be a finite number; got inf"},
      {[](SampSize&) {
         (void)sz::power_for_two_proportions(PowerArray{0.5}, PowerArray{0.4},
                                             {.samp_size_a = PowerArray{100.0}, .samp_size_b = PowerArray{kNaN}});
       },
       "ValueError", "samp_size_b[0] must be a finite number; got nan"},
      {[](SampSize&) { (void)sz::power_for_one_mean(kNaN, 105, 15, 50); }, "ValueError",
       "mean_0 must be a finite number; got nan"},
      {[](SampSize&) {
         (void)sz::power_for_one_mean(PowerMap{{"k", 100.0}}, PowerMap{{"k", kInf}}, PowerMap{{"k", 15.0}},
                                      PowerMap{{"k", 50.0}});
       },
       "ValueError", "mean_1['k'] must be a finite number; got inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fragment);
    SampSize s;
    s.estimate_prop(0.5, 0.05);
    const Size before = one_row(s);
    try {
      c.call(s);
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      EXPECT_EQ(kind_of(e), c.kind) << e.what();
      EXPECT_THAT(e.what(), testing::HasSubstr(c.fragment));
    }
    EXPECT_EQ(one_row(s), before);
  }
}

// The same problem stated in another unit gives the same sizes: the sizes
// depend only on the ratios the formulas use, so a value far below 1 (or far
// above it) is neither raised to a floor nor lost in a square. The sizes are
// R's closed forms, rounded up.
TEST(SizeUnits, SameProblemInAnotherUnitGivesTheSameSizes) {
  struct Case {
    std::string name;
    std::function<void(SampSize&)> call, in_other_unit;
    double n1, n2;  // the base sizes (n2 = n1 for one group)
  };
  // A subnormal unit: 2^-1070, whose multiples by small integers are exact.
  const double tiny = std::ldexp(1.0, -1070);
  const double mean_n = std::ceil(ref("mean_size_1_0.1"));
  const double two_n = std::ceil(ref("two_mean_size_1_1"));
  const auto sized = [](double sigma, double moe) { return [=](SampSize& s) { s.estimate_mean(sigma, moe); }; };
  const auto compared = [](double mu1, double mu2, double sigma) {
    return [=](SampSize& s) { s.compare_means(mu1, mu2, {.sigma = oru::SizeValue(sigma)}); };
  };
  const std::vector<Case> cases{
      // 4 with sigma and moe raised to 1e-12.
      {"estimate_mean in 1e-13", sized(1e-13, 1e-14), sized(1, 0.1), mean_n, mean_n},
      {"estimate_mean in 1e-200", sized(1e-200, 1e-201), sized(1, 0.1), mean_n, mean_n},
      {"estimate_mean in 2^-1070", sized(10 * tiny, tiny), sized(10, 1), mean_n, mean_n},
      {"estimate_mean in 1e300", sized(1e300, 1e299), sized(1, 0.1), mean_n, mean_n},
      // A proportion is a mean of standard deviation sqrt(p q): 9.6e23 with
      // the margin raised to 1e-12.
      {"estimate_prop 0.5 within 1e-13", [](SampSize& s) { s.estimate_prop(0.5, 1e-13); }, sized(0.5, 1e-13),
       ref("cochran_0.5_1e-13"), ref("cochran_0.5_1e-13")},
      // Refused as equal means before.
      {"compare_means in 1e-13", compared(1e-13, 2e-13, 1e-13), compared(1, 2, 1), two_n, two_n},
      {"compare_means in 1e-200", compared(1e-200, 2e-200, 1e-200), compared(1, 2, 1), two_n, two_n},
      {"compare_means in 2^-1070", compared(tiny, 2 * tiny, tiny), compared(1, 2, 1), two_n, two_n},
      // An overflow error (the variance is infinite) before.
      {"compare_means in 1e300", compared(1e300, 2e300, 1e300), compared(1, 2, 1), two_n, two_n},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SampSize s;
    SampSize other;
    c.call(s);
    c.in_other_unit(other);
    EXPECT_EQ(one_row(s), one_row(other));
    const SizeCell& n0 = one_row(s).n0;
    const auto [n1, n2] = std::holds_alternative<Number>(n0)
                              ? std::pair<Number, Number>(std::get<Number>(n0), std::get<Number>(n0))
                              : std::get<std::pair<Number, Number>>(n0);
    EXPECT_NEAR(oru::number_to_double(n1), c.n1, c.n1 * 1e-12);
    EXPECT_NEAR(oru::number_to_double(n2), c.n2, c.n2 * 1e-12);
  }

  // An allocation ratio of 1e-13 gives groups in that ratio (1.04e-12 before,
  // the ratio raised to 1e-12).
  SampSize s;
  s.compare_props(0.5, 0.3, {.alloc_ratio = 1e-13});
  const auto [n1, n2] = std::get<std::pair<Number, Number>>(one_row(s).n0);
  const double want = std::ceil(ref("two_prop_size_n2_0.5_0.3_k1e-13"));
  EXPECT_NEAR(oru::number_to_double(n2), want, want * 1e-12);
  EXPECT_EQ(oru::number_to_double(n1), std::ceil(1e-13 * oru::number_to_double(n2)));
}

// A size is a number of units: at least 1. A margin enormous beside the
// variance, a difference enormous beside the deviation, or critical values
// that add to 0 make the formulas' values fall below 1 (or underflow to 0),
// and no objective is met by fewer than one unit. Values whose squares
// leave the range of a real while their ratio does not give the ratio's size.
TEST(SizeFloor, ComputedSizesAreAtLeastOne) {
  namespace sz = oru::engine::size_and_power;
  SampSize s;
  s.estimate_mean(10, 1e300);
  EXPECT_EQ(one_row(s), (Size{.n0 = whole(1), .n1_fpc = whole(1), .n2_deff = whole(1), .n = whole(1)}));
  // sigma / moe = 1: z^2 = 3.84 gives 4, whatever the scale.
  s.estimate_mean(1e200, 1e200);
  EXPECT_EQ(one_row(s).n0, whole(4));
  EXPECT_EQ(one_row(SampSize().estimate_mean(1e-200, 1e-200)).n0, whole(4));
  // A Fleiss margin beyond 0.5 covers every proportion.
  s.estimate_prop(0.5, 0.9, {.method = oru::OnePropSizeMethod::FLEISS});
  EXPECT_EQ(one_row(s).n, whole(1));

  s.compare_means(1e300, 0, {.sigma = oru::SizeValue(1)});
  EXPECT_EQ(one_row(s).n0, int_pair(1, 1));
  EXPECT_EQ(one_row(s).n, pair(1, 1));
  // One-sided at alpha 0.5 and power 0.5: both critical values are 0.
  s.compare_props(0.5, 0.3, {.two_sides = false, .alpha = 0.5, .power = 0.5});
  EXPECT_EQ(one_row(s).n0, int_pair(1, 1));
  // The same with a design effect below 1 and a population.
  SampSize small({.pop_size = 10, .deff = 0.5});
  small.compare_means(0, 1e300, {.sigma = oru::SizeValue(1)});
  EXPECT_EQ(one_row(small).n, pair(1, 1));

  // The formulas themselves.
  EXPECT_EQ(sz::_wald_sample_size_mean_scalar(1e300, 10, 0.05), 1.0);
  EXPECT_EQ(sz::_wald_sample_size_one_mean_scalar(true, 1e300, 0, 1, 0.05, 0.8), 1.0);
  EXPECT_EQ(sz::_fleiss_sample_size_prop_scalar(0.5, 0.9, 0.05), 1.0);
  EXPECT_EQ(sz::_wald_sample_size_two_means_scalar(true, 1e300, 0, 1, 0.05, 0.8), sz::IntPair(1, 1));
  EXPECT_EQ(sz::_wald_sample_size_two_props_scalar(false, 0.2, 0.5, 0.3, 0, 0.5, 0.5, 1.0), sz::IntPair(1, 1));
}

}  // namespace
}  // namespace size_test
