// The weighting kernels on small hand-checked inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "engine/weighting/adj_calibration.hpp"
#include "engine/weighting/adj_nonresponse.hpp"
#include "engine/weighting/adj_normalization.hpp"
#include "engine/weighting/adj_poststratification.hpp"
#include "engine/weighting/adj_raking.hpp"
#include "engine/weighting/labels.hpp"
#include "engine/weighting/replication.hpp"
#include "oru/exceptions.hpp"
#include "oru/utils/hadamard.hpp"
#include "fixtures.hpp"

namespace ew = oru::engine::weighting;
using oru::Value;

namespace {

// Checks the weighting kernels (normalisation, post-stratification, non-response, raking,
// calibration, Hadamard matrices and replicate factors) against results small enough to work out
// by hand. Plain values first pass through this helper, which gives sorted levels and one code per
// record; the kernels then take the result as domains, classes, response statuses or margins.
// Where a kernel takes labels by pointer, nullptr stands for no domains. Refusals are compared by
// their exact message through error_text, so rewording a message breaks a test. Printed progress
// is read between a CaptureStdout and its matching GetCapturedStdout, which must stay paired. The
// tests share no data, so they can run in any order.
ew::DomainLabels labels(std::vector<Value> v) { return ew::factorize_labels(v); }

using oru_weighting_test::expect_near_all;

using oru_weighting_test::error_text;

}  // namespace

// Levels sort with null first, then numbers by value, then text: null, 1.5, 2, "a", "b". The codes
// index that sorted list, so the first record "b" gets 4 and both spellings of two get 2.
TEST(WeightingLabels, CodesFollowTheOrderOfLabels) {
  const ew::DomainLabels l = labels({Value("b"), Value(2), Value(), Value("a"), Value(1.5), Value(2.0)});
  ASSERT_EQ(l.n_groups(), 5U);  // 2 and 2.0 are one label
  EXPECT_TRUE(l.levels[0].is_null());
  EXPECT_EQ(l.levels[1], Value(1.5));
  EXPECT_EQ(l.levels[2], Value(2));
  EXPECT_EQ(l.levels[3], Value("a"));
  EXPECT_EQ(l.codes, (std::vector<std::uint32_t>{4, 2, 0, 3, 1, 2}));
  // The argument is a list of columns, not of rows. Reading across gives the records (1, 2), (1,
  // 3), (1, 2), which become two tuple levels with the first one used twice.
  const ew::DomainLabels rows = ew::factorize_label_rows({{Value(1), Value(1), Value(1)}, {Value(2), Value(3), Value(2)}});
  ASSERT_EQ(rows.n_groups(), 2U);
  EXPECT_EQ(rows.levels[0], Value::tuple({1, 2}));
  EXPECT_EQ(rows.levels[1], Value::tuple({1, 3}));
  EXPECT_EQ(rows.codes, (std::vector<std::uint32_t>{0, 1, 0}));
}

struct NormalizeCase {
  const char* name;
  std::vector<double> w;
  std::vector<Value> by;  // empty: no domains
  // Left empty, the target is the number of records: the sum of the weights becomes the row count,
  // within each domain if there are domains.
  oru::WeightControl control;
  std::vector<double> want;
};

TEST(WeightingNormalize, ScalesToTheTargets) {
  // Each expected weight is w times target over the sum of the domain's weights. In "mapping", a
  // has sum 4 and target 60, so its factor is 15 and 2 becomes 30; the key c has no records and is
  // ignored. When the weights sum to 0 there is no such factor, and the expected weights are 0
  // instead of infinite or NaN.
  const std::vector<NormalizeCase> cases = {
      {"row count per domain", {2, 2, 4}, {"a", "a", "b"}, {}, {1, 1, 1}},
      {"one number per domain", {2, 2, 4}, {"a", "a", "b"}, 6, {3, 3, 6}},
      {"mapping", {2, 2, 4}, {"a", "a", "b"}, oru::DomainKeyMap{{"a", 60.0}, {"b", 40.0}, {"c", 5.0}}, {30, 30, 40}},
      {"real keys match integer labels", {1, 3}, {1, 2}, oru::DomainKeyMap{{1.0, 2.0}, {2.0, 6.0}}, {2, 6}},
      {"total", {1, 3}, {}, 8, {2, 6}},
      {"row count", {1, 3}, {}, {}, {0.5, 1.5}},
      {"zero total, non-zero target", {1, -1}, {}, 5, {0, 0}},
      {"zero total, zero target", {0, 0}, {}, 0, {0, 0}},
      {"empty", {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ew::DomainLabels l = labels(c.by);
    // An empty label list is still a valid object, so the choice of nullptr is what makes the
    // kernel treat all records as one group.
    const ew::NormalizeResult r = ew::_normalize(c.w, c.control, c.by.empty() ? nullptr : &l);
    expect_near_all(r.wgt, c.want);
  }
  const ew::DomainLabels l = labels({"a", "a", "b"});
  // With no control the targets are the row counts 2 and 1. Both domains have weight 4, which
  // gives the factors 2/4 = 0.5 and 1/4 = 0.25.
  const ew::NormalizeResult r = ew::_normalize(std::vector<double>{2, 2, 4}, {}, &l);
  EXPECT_EQ(r.factors, (oru::DomainKeyMap{{"a", 0.5}, {"b", 0.25}}));
  EXPECT_EQ(r.targets, (oru::DomainKeyMap{{"a", 2.0}, {"b", 1.0}}));
  // No records and no control: the reported factor is the neutral 1 with target 0, so a caller
  // never sees 0/0.
  const ew::NormalizeResult none = ew::_normalize(std::vector<double>{}, {}, nullptr);
  EXPECT_EQ(none.factor, 1.0);
  EXPECT_EQ(none.target, 0.0);
}

// Both b and c lack a target. The message names b, the first in label order, although c comes
// first in the data.
TEST(WeightingNormalize, MissingDomainKeyNamesTheSmallest) {
  const ew::DomainLabels l = labels({"c", "b", "a"});
  EXPECT_EQ(error_text([&] { (void)ew::_normalize(std::vector<double>{1, 1, 1}, oru::DomainKeyMap{{"a", 1.0}}, &l); }),
            "Control mapping is missing key for domain: 'b'");
  // Text "1" and integer 1 are different domain keys here. Raking below is more lenient and
  // matches them.
  const ew::DomainLabels text_labels = labels({"1", "2"});
  EXPECT_THROW((void)ew::_normalize(std::vector<double>{1, 1}, oru::DomainKeyMap{{1, 1.0}, {2, 1.0}}, &text_labels),
               oru::KeyError);
}

TEST(WeightingNormalize, ControlsLikeCanonicalisesKeys) {
  oru::ControlsType x;
  // The text key "1" turns into the integer 1, and the real key 2.0 is found under the integer 2.
  // Lookups by integer therefore work however the caller wrote the key.
  x.set("region", oru::DomainScalarMap{{"1", 10.0}, {2.0, 5.0}});
  // A margin without entries is dropped from the result. If that leaves no margin at all, the
  // result is empty, the same as when no controls are given.
  x.set("empty", oru::DomainScalarMap{});
  const auto out = ew::_normalize_controls_like(x);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 1U);
  const oru::DomainScalarMap& r = out->at("region");
  ASSERT_EQ(r.size(), 2U);
  EXPECT_EQ(r.begin()->first.kind(), oru::Category::Kind::Int);
  EXPECT_EQ(r.at(1), 10.0);
  EXPECT_EQ(r.at(2), 5.0);
  oru::ControlsType only_empty;
  only_empty.set("region", oru::DomainScalarMap{});
  EXPECT_FALSE(ew::_normalize_controls_like(only_empty));
  EXPECT_FALSE(ew::_normalize_controls_like(std::nullopt));
}

TEST(WeightingPoststratify, TotalsFactorsAndMismatches) {
  const ew::DomainLabels l = labels({"a", "a", "b"});
  const std::vector<double> w{1, 1, 2};
  // Both domains weigh 2 before adjustment. Control a = 10 gives the factor 5 and control b = 30
  // gives 15, hence 5, 5 and 2·15 = 30.
  expect_near_all(ew::_poststratify(w, oru::DomainKeyMap{{"a", 10.0}, {"b", 30.0}}, {}, &l), {5, 5, 30});
  // A factor is a share of the overall weight, not a multiplier of the domain's own weight. The
  // overall weight is 4, so a gets 0.25·4 = 1, split over two records, and b gets 0.75·4 = 3.
  expect_near_all(ew::_poststratify(w, {}, oru::DomainKeyMap{{"a", 0.25}, {"b", 0.75}}, &l), {0.5, 0.5, 3});
  // A single number is the total of each domain, not of the whole sample: a and b both reach 100.
  // Without domains, as in the next check, the same 100 is spread over all records with the factor
  // 100/4 = 25.
  expect_near_all(ew::_poststratify(w, 100, {}, &l), {50, 50, 100});
  expect_near_all(ew::_poststratify(w, 100, {}, nullptr), {25, 25, 50});
  expect_near_all(ew::_poststratify(w, {}, 2, nullptr), {2, 2, 4});
  // When a control and a factor are both given, the control decides; the factor 7 leaves no trace
  // in the result.
  expect_near_all(ew::_poststratify(w, oru::DomainKeyMap{{"a", 10.0}, {"b", 30.0}}, 7, &l), {5, 5, 30});
  // A surplus key is refused here, while _normalize ignores one. Control and data must name
  // exactly the same domains.
  EXPECT_EQ(error_text([&] {
              (void)ew::_poststratify(w, oru::DomainKeyMap{{"a", 10.0}, {"b", 30.0}, {"c", 5.0}}, {}, &l);
            }),
            "Domain mismatch in post-stratification.\nKeys in control but missing in data: ['c']");
  EXPECT_EQ(error_text([&] { (void)ew::_poststratify(w, oru::DomainKeyMap{{"a", 10.0}}, {}, &l); }),
            "Domain mismatch in post-stratification.\nKeys in data but missing in control: ['b']");
  // Because text and integer labels do not match, both sides are reported: the integer keys as
  // absent from the data and the text labels as absent from the control.
  const ew::DomainLabels text12 = labels({"1", "2"});
  EXPECT_EQ(error_text([&] {
              (void)ew::_poststratify(std::vector<double>{1, 1}, oru::DomainKeyMap{{1, 1.0}, {2, 1.0}}, {}, &text12);
            }),
            "Domain mismatch in post-stratification.\nKeys in control but missing in data: [1, 2]\n"
            "Keys in data but missing in control: ['1', '2']");
  EXPECT_EQ(error_text([&] { (void)ew::_poststratify(w, {}, oru::DomainKeyMap{{"a", 1.0}}, nullptr); }),
            "A factor mapping needs domains: pass `by`.");
  EXPECT_EQ(error_text([&] { (void)ew::_poststratify(w, oru::DomainKeyMap{{"a", 1.0}}, {}, nullptr); }),
            "A control mapping needs domains: pass `by`.");
}

struct NonresponseCase {
  const char* name;
  std::vector<double> w;
  std::vector<Value> status;
  // True shares the weight of unknown cases among respondents, non-respondents and ineligibles;
  // false leaves the ineligibles out.
  bool unknown_to_inelig;
  std::vector<double> want;
};

TEST(WeightingNonresponse, MovesWeightWithinClasses) {
  // Weight of unknown cases is spread first, then that of non-respondents goes to respondents. In
  // "uk to all known", the known cases hold 6 and take on 2, so 2 becomes 8/3; the respondent then
  // adds the non-respondent's 8/3 and ends at 16/3. With false the ineligible record stays at 2
  // and the respondent collects 6. A record without a recognised status ends with weight 0, and
  // its weight is not passed on.
  const std::vector<NonresponseCase> cases = {
      {"rr rr nr in", {1, 1, 1, 1}, {"rr", "rr", "nr", "in"}, true, {1.5, 1.5, 0, 1}},
      {"uk to all known", {2, 2, 2, 2}, {"rr", "nr", "uk", "in"}, true, {16.0 / 3, 0, 0, 8.0 / 3}},
      {"uk to respondents", {2, 2, 2, 2}, {"rr", "nr", "uk", "in"}, false, {6, 0, 0, 2}},
      {"in and uk only", {1, 3, 2}, {"in", "uk", "in"}, true, {2, 0, 4}},
      {"capitals and numbers have no status", {1, 1, 1}, {"rr", "RR", 1}, true, {1, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ew::DomainLabels st = labels(c.status);
    // Statuses are matched once per distinct level and spread to the records through the codes.
    // Without a mapping, the labels must already be the lower-case codes.
    const auto statuses = ew::_response(st.levels, st.codes, std::nullopt);
    const auto out = ew::_adjust_nr({std::span<const double>(c.w)}, nullptr, statuses, c.unknown_to_inelig);
    expect_near_all(out[0], c.want);
  }
}

TEST(WeightingNonresponse, MappingsMatricesAndRefusals) {
  const ew::DomainLabels st = labels({1, 2, 9});
  testing::internal::CaptureStdout();
  // Label 9 is in no mapping entry. It gets the status None and causes a printed warning, not an
  // exception.
  const auto statuses = ew::_response(st.levels, st.codes, ew::RespMapping{{"rr", 1}, {"nr", 2}});
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Warning: Some response statuses were not mapped and will be treated as neither Respondent ('rr'), "
            "Ineligible ('in'), Nonrespondent ('nr'), nor Unknown ('uk').\n");
  EXPECT_EQ(statuses, (std::vector<ew::RespStatus>{ew::RespStatus::RR, ew::RespStatus::NR, ew::RespStatus::None}));
  // A later key wins.
  const ew::DomainLabels ones = labels({1});
  EXPECT_EQ(ew::_response(ones.levels, ones.codes, ew::RespMapping{{"rr", 1}, {"nr", 1}})[0], ew::RespStatus::NR);
  testing::internal::CaptureStdout();
  // The check for the key 'rr' comes before the warning about unmapped labels. Label 1 and label 9
  // are both unmapped here, yet nothing may be printed.
  EXPECT_EQ(error_text([&] { (void)ew::_response(st.levels, st.codes, ew::RespMapping{{"nr", 2}}); }),
            "The response dictionary must contain the key 'rr'!");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  // Each column gets its own class sums.
  const ew::DomainLabels cls = labels({"a", "a", "b", "b"});
  const ew::DomainLabels s4 = labels({"rr", "nr", "rr", "nr"});
  const auto rs = ew::_response(s4.levels, s4.codes, std::nullopt);
  // In c1 class a holds 1 + 1 = 2 and class b 1 + 3 = 4; in c2 they hold 8 and 2. Factors reused
  // from one column for the other would give wrong sums, as would sums taken across classes.
  const std::vector<double> c1{1, 1, 1, 3}, c2{2, 6, 1, 1};
  const auto out = ew::_adjust_nr({c1, c2}, &cls, rs, true);
  expect_near_all(out[0], {2, 0, 4, 0});
  expect_near_all(out[1], {8, 0, 2, 0});

  // A class with non-respondents and no respondent would lose their weight.
  const ew::DomainLabels cls2 = labels({"a", "a", "b"});
  const ew::DomainLabels s3 = labels({"rr", "nr", "nr"});
  const auto rs3 = ew::_response(s3.levels, s3.codes, std::nullopt);
  EXPECT_EQ(error_text([&] { (void)ew::_adjust_nr({std::vector<double>{1, 1, 1}}, &cls2, rs3, true); }),
            "Cannot adjust the weights for non-response: class 'b' has non-respondents but no respondent that "
            "carries weight, so their weight cannot be moved. Merge this class with another one.");

  // A zero denominator is taken as 1e-10, so 1/0 gives 1e10 instead of infinity. 0/0 stays NaN,
  // which callers have to handle themselves.
  const std::vector<double> safe = ew::_safe_div_arr(std::vector<double>{1, 0, -2}, std::vector<double>{0, 0, 4});
  EXPECT_DOUBLE_EQ(safe[0], 1e10);
  EXPECT_TRUE(std::isnan(safe[1]));
  EXPECT_DOUBLE_EQ(safe[2], -0.5);
  // A zero denominator is judged against the size of the weights.
  EXPECT_DOUBLE_EQ(ew::_safe_div_arr(std::vector<double>{2e300}, std::vector<double>{0}, 1e300)[0], 2e10);
}

// The adjusted weights follow the unit of the weights, also in a class
// without weight, whose records keep 0.
TEST(WeightingNonresponse, WeightsInAnyUnit) {
  const ew::DomainLabels cls = labels({"a", "a", "b", "b"});
  const ew::DomainLabels st = labels({"rr", "nr", "rr", "nr"});
  const auto rs = ew::_response(st.levels, st.codes, std::nullopt);
  // Class b has a respondent and a non-respondent but no weight. There is nothing to move, so it
  // is neither refused nor turned into NaN by a 0/0 factor.
  const std::vector<double> w{1, 3, 0, 0};
  const std::vector<double> at1 = ew::_adjust_nr({std::span<const double>(w)}, &cls, rs, true)[0];
  expect_near_all(at1, {4, 0, 0, 0});
  for (const double s : {1e-300, 1e-13, 1e13, 1e300}) {
    SCOPED_TRACE(s);
    std::vector<double> ws = w;
    for (double& x : ws) x *= s;
    const std::vector<double> got = ew::_adjust_nr({std::span<const double>(ws)}, &cls, rs, true)[0];
    ASSERT_EQ(got.size(), at1.size());
    // The tolerance scales with the expected value. At the extreme units a fixed one would be
    // meaningless, and where 0 is expected the tolerance is 0 too, so the result must be exactly
    // 0.
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], s * at1[i], 1e-12 * s * std::fabs(at1[i])) << i;
  }
}

TEST(WeightingRaking, ConvergesPrintsAndBounds) {
  const std::vector<double> w{1, 1, 1, 1};
  ew::Margins m{{"sex", labels({"F", "F", "M", "M"})}};
  oru::ControlsType ctl;
  // F goes from 2 to 6 (ratio 3) and M stays at 2 (ratio 1). The largest relative change is
  // therefore (3 - 1)/1 = 2 in the first pass and 0 in the second, which ends the raking. X has a
  // total but no records and is ignored.
  ctl.set("sex", oru::DomainScalarMap{{"F", 6.0}, {"M", 2.0}, {"X", 9.0}});
  testing::internal::CaptureStdout();
  const std::vector<double> r = ew::_rake(w, m, ctl, {.display_iter = true});
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "  Iteration 1: Max Rel Diff = 2\n  Iteration 2: Max Rel Diff = 0\n");
  expect_near_all(r, {3, 3, 1, 1});

  // Bounds are inclusive: ratios 3 and 1 pass [1, 3] and fail up_bound 2.9.
  testing::internal::CaptureStdout();
  (void)ew::_rake(w, m, ctl, {.ll_bound = 1.0, .up_bound = 3.0});
  EXPECT_THROW((void)ew::_rake(w, m, ctl, {.up_bound = 2.9, .display_iter = true}), oru::ValueError);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Iteration 1: Bounds exceeded.\n");

  // With no pass allowed the input weights come back unchanged. The warning appears although
  // display_iter is not set, and non-convergence is not an exception.
  testing::internal::CaptureStdout();
  const std::vector<double> none = ew::_rake(w, m, ctl, {.max_iter = 0});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning: Raking did not converge after 0 iterations.\n");
  expect_near_all(none, w);

  // A text category "1" finds the integer key 1; a category without total fails.
  ew::Margins text{{"g", labels({"1", "2"})}};
  oru::ControlsType by_int;
  by_int.set("g", oru::DomainScalarMap{{1, 4.0}, {2, 6.0}});
  expect_near_all(ew::_rake(std::vector<double>{1, 1}, text, by_int), {4, 6});
  oru::ControlsType partial;
  partial.set("g", oru::DomainScalarMap{{1, 4.0}});
  EXPECT_EQ(error_text([&] { (void)ew::_rake(std::vector<double>{1, 1}, text, partial); }),
            "Control total missing for domain value '2' in margin 'g'.");

  // A largest relative difference equal to tol is not convergence.
  const double d = ew::_check_raking_convergence(std::vector<double>{1.5}, std::vector<double>{1.0}, 1.0).second;
  // The limit d is read back from the function instead of being written as 0.5, so the comparison
  // hits equality exactly whatever the rounding.
  EXPECT_FALSE(ew::_check_raking_convergence(std::vector<double>{1.5}, std::vector<double>{1.0}, d).first);
  EXPECT_TRUE(ew::_check_raking_convergence(std::vector<double>{1.5}, std::vector<double>{1.0}, d * 1.0001).first);
  // The first record goes from 0 to 5 and has no usable ratio, so it is left out of the check. The
  // second gives 1/2 = 0.5, which lies on both bounds and passes.
  EXPECT_TRUE(ew::_check_raking_bounds(std::vector<double>{5, 1}, std::vector<double>{0, 2}, 0.5, 0.5));
}

// One raking problem with weights and controls at scale 1 and at 1e-13: the
// relative change between passes and the rescaling of totals derived from
// factors are judged against the weights' own size, so both scales run the
// same passes and give the same weights, scaled, meeting the controls.
TEST(WeightingRaking, WeightsOfAnyScaleRakeAlike) {
  const std::vector<double> w{1.0, 2.0, 1.5, 3.0, 1.0, 2.5, 2.0, 1.2};
  const ew::Margins m{{"sex", labels({"F", "F", "F", "M", "M", "M", "F", "M"})},
                      {"region", labels({"a", "b", "c", "a", "b", "c", "c", "a"})}};
  // Both margins add up to 14. Margins with different overall totals could not be met together,
  // and raking would move back and forth between them.
  oru::ControlsType totals;
  totals.set("sex", oru::DomainScalarMap{{"F", 6.0}, {"M", 8.0}});
  totals.set("region", oru::DomainScalarMap{{"a", 5.0}, {"b", 4.0}, {"c", 5.0}});
  oru::ControlsType factors;
  factors.set("sex", oru::DomainScalarMap{{"F", 1.2}, {"M", 0.8}});
  factors.set("region", oru::DomainScalarMap{{"a", 1.0}, {"b", 0.7}, {"c", 1.3}});
  struct Run {
    std::vector<double> w;
    oru::ControlsType controls;
    std::size_t passes = 0;
  };
  // Raking of the weights times `scale`, to the totals times `scale` or to
  // the totals the factors give; passes counted from the iteration lines.
  auto rake = [&](double scale, bool by_factors) {
    Run r;
    std::vector<double> ws = w;
    for (double& x : ws) x *= scale;
    if (by_factors) {
      // The factors are applied to the scaled weights, so the controls take on the scale by
      // themselves. Given totals have to be multiplied by hand in the other branch.
      r.controls = ew::_calculate_controls_from_factors(ws, m, factors);
    } else {
      for (const auto& [margin, inner] : totals) {
        oru::DomainScalarMap scaled;
        for (const auto& [key, t] : inner) scaled.set(key, t * scale);
        r.controls.set(margin, std::move(scaled));
      }
    }
    // The number of passes is not returned, so display_iter must stay on: each pass prints a line
    // that starts with "Iteration", and these are counted.
    testing::internal::CaptureStdout();
    r.w = ew::_rake(ws, m, r.controls, {.display_iter = true});
    const std::string out = testing::internal::GetCapturedStdout();
    for (std::size_t at = out.find("Iteration"); at != std::string::npos; at = out.find("Iteration", at + 1))
      ++r.passes;
    return r;
  };
  for (const bool by_factors : {false, true}) {
    SCOPED_TRACE(by_factors ? "factors" : "control totals");
    const double small = 1e-13;
    const Run unit = rake(1.0, by_factors);
    const Run tiny = rake(small, by_factors);
    // Controls and weights near 1e-13 would pass almost any absolute tolerance. Dividing out the
    // scale and the reference value compares them with 1 instead.
    for (const auto& [margin, inner] : unit.controls)
      for (const auto& [key, t] : inner)
        EXPECT_NEAR(tiny.controls.at(margin).at(key) / small / t, 1.0, 1e-12) << "control of " << key.repr();
    // A problem solved at once would make the equal pass counts below say little, so the unit run
    // has to need more than two passes.
    EXPECT_GT(unit.passes, 2U);
    EXPECT_EQ(tiny.passes, unit.passes);
    ASSERT_EQ(tiny.w.size(), unit.w.size());
    for (std::size_t i = 0; i < w.size(); ++i)
      EXPECT_NEAR(tiny.w[i] / small / unit.w[i], 1.0, 1e-12) << "weight " << i;
    // Adjusting one margin disturbs the one before it, and raking stops within a tolerance. The
    // margins are thus met to 1e-4 only, while the two runs must agree with each other to 1e-12.
    for (const Run* r : {&unit, &tiny})
      for (const auto& [margin, labels_of] : m) {
        const oru::DomainScalarMap& want = r->controls.at(margin);
        const std::vector<double> got = ew::sum_by_code(r->w, labels_of.codes, labels_of.n_groups());
        for (std::size_t g = 0; g < got.size(); ++g) {
          const double t = want.at(oru::Category::from_value(labels_of.levels[g]));
          EXPECT_NEAR(got[g] / t, 1.0, 1e-4) << margin << " " << labels_of.levels[g].repr() << " at scale "
                                              << (r == &unit ? 1.0 : small);
        }
      }
  }
}

TEST(WeightingRaking, ControlsFromFactors) {
  const std::vector<double> w{10, 30};
  ew::Margins m{{"g", labels({"a", "b"})}};
  oru::ControlsType f;
  // The raw products are 10·2 = 20 and 30·1 = 30, together 50. They are rescaled by 40/50 = 0.8 to
  // keep the original sum of 40, which gives 16 and 24. The category zz has no records and does
  // not enter the sum.
  f.set("g", oru::DomainScalarMap{{"a", 2.0}, {"b", 1.0}, {"zz", 3.0}});
  const oru::ControlsType c = ew::_calculate_controls_from_factors(w, m, f);
  EXPECT_NEAR(c.at("g").at("a"), 16.0, 1e-12);
  EXPECT_NEAR(c.at("g").at("b"), 24.0, 1e-12);
  oru::ControlsType neg;
  neg.set("g", oru::DomainScalarMap{{"a", -1.0}, {"b", 1.0}});
  EXPECT_EQ(error_text([&] { (void)ew::_calculate_controls_from_factors(w, m, neg); }),
            "Invalid factor -1.0 for category 'a'.");
  // Zero weights leave no total to share out by factors, so they are refused before any division.
  EXPECT_EQ(error_text([&] { (void)ew::_calculate_controls_from_factors(std::vector<double>{0, 0}, m, f); }),
            "Initial sum of weights must be positive for factor calculation.");
  EXPECT_EQ(error_text([&] { (void)ew::_calculate_controls_from_factors(w, m, oru::ControlsType{}); }),
            "Missing factors for margin 'g'.");
}

TEST(WeightingCalibration, GlobalDomainsAndSingularSystems) {
  const std::vector<double> w{1, 1, 2};
  const oru::Matrix ones(3, 1, 1.0);
  // With one column of ones, λ = (8 - 4)/4 = 1 and each g-weight is 1 + 1 = 2, so the weights
  // double. With additive = true the kernel returns the g-weights themselves, 2 for each record,
  // not multiplied by w.
  expect_near_all(ew::_calibrate({.samp_weight = w, .aux_vars = &ones, .control = std::vector<double>{8}}), {2, 2, 4});
  expect_near_all(ew::_calibrate({.samp_weight = w, .aux_vars = &ones, .control = std::vector<double>{8}, .additive = true}),
                  {2, 2, 2});
  // A scale common to all records cancels out: λ grows to 5 and is divided by 5 again, so g stays
  // 2.
  expect_near_all(ew::_calibrate({.samp_weight = w, .aux_vars = &ones, .control = std::vector<double>{8},
                                  .scale = std::vector<double>{5, 5, 5}}),
                  {2, 2, 4});
  // Domains a, b, a: only a is calibrated; b keeps its weight.
  const ew::DomainLabels dom = labels({"a", "b", "a"});
  oru::KeyMap<oru::DomainControl> per;
  // Domain a holds the first and third record with weight 1 + 2 = 3, to be raised to 4. Domain b
  // has no entry, which is allowed and leaves its weight untouched.
  per.set("a", oru::DomainControl(oru::KeyMap<double>{{"N", 4.0}}));
  const std::vector<double> got = ew::_calibrate({.samp_weight = w, .aux_vars = &ones, .control = per, .domain = &dom});
  EXPECT_NEAR(got[0] + got[2], 4.0, 1e-12);
  EXPECT_DOUBLE_EQ(got[1], 1.0);
  // Two identical columns with consistent totals: the pseudo-inverse meets both.
  const oru::Matrix twin(3, 2, 1.0);
  const std::vector<double> pw = ew::_calibrate({.samp_weight = w, .aux_vars = &twin, .control = std::vector<double>{8, 8}});
  EXPECT_NEAR(pw[0] + pw[1] + pw[2], 8.0, 1e-9);
  // ... with inconsistent totals the miss is refused, never returned.
  EXPECT_THROW((void)ew::_calibrate({.samp_weight = w, .aux_vars = &twin, .control = std::vector<double>{8, 9}}),
               oru::ValueError);
  EXPECT_EQ(error_text([&] {
              (void)ew::_calibrate({.samp_weight = w, .aux_vars = &ones, .control = std::vector<double>{1, 2}});
            }),
            "The control totals (2) must match the auxiliary columns (1): give one total per column.");
  // The option is refused outright, so a caller cannot take unbounded weights for bounded ones.
  EXPECT_EQ(error_text([&] {
              (void)ew::_calibrate({.samp_weight = w, .aux_vars = &ones, .control = std::vector<double>{8}, .bounded = true});
            }),
            "bounded=True is not implemented in the core engine function.");
  oru::KeyMap<oru::DomainControl> bad;
  bad.set("a", oru::DomainControl(std::monostate{}));
  EXPECT_EQ(error_text([&] {
              (void)ew::_calibrate({.samp_weight = w, .aux_vars = &ones, .control = std::vector<double>{8}, .domain = &dom});
            }),
            "With `by`, `control` must map each domain key to its totals.");
}

TEST(WeightingHadamard, OrdersAndProperties) {
  for (const long long n : {1LL, 2LL, 4LL, 8LL, 12LL, 16LL, 20LL, 24LL, 28LL, 32LL, 64LL}) {
    SCOPED_TRACE(n);
    const oru::Matrix h = oru::hadamard(n);
    ASSERT_EQ(h.rows, static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < h.rows; ++i)
      for (std::size_t j = 0; j < h.rows; ++j) {
        // The rows of a Hadamard matrix are orthogonal and have squared length n. All entries are
        // 1 or -1, so the sums are exact and can be compared without a tolerance.
        double dot = 0;
        for (std::size_t k = 0; k < h.cols; ++k) dot += h.at(i, k) * h.at(j, k);
        EXPECT_EQ(dot, i == j ? static_cast<double>(n) : 0.0);
      }
    // Normalised, every column but the first is balanced.
    const oru::Matrix nh = oru::normalize_hadamard(h);
    // The first column is all ones after normalisation and sums to n, so the loop starts at 1. The
    // others are orthogonal to it and therefore sum to 0.
    for (std::size_t j = 1; j < nh.cols; ++j) {
      double sum = 0;
      for (std::size_t i = 0; i < nh.rows; ++i) sum += nh.at(i, j);
      EXPECT_EQ(sum, 0.0) << "column " << j;
    }
  }
  const oru::Matrix h4 = oru::hadamard(4);
  // Orthogonality holds for many sign patterns. These checks fix the exact one for several orders,
  // since another valid matrix would change the replicate weights built from it.
  EXPECT_EQ(h4.data, (std::vector<double>{1, 1, 1, 1, 1, -1, 1, -1, 1, 1, -1, -1, 1, -1, -1, 1}));
  const oru::Matrix h12 = oru::hadamard(12);
  std::vector<std::size_t> minus11;
  for (std::size_t j = 0; j < 12; ++j)
    if (h12.at(11, j) < 0) minus11.push_back(j);
  EXPECT_EQ(minus11, (std::vector<std::size_t>{2, 6, 7, 8, 10, 11}));
  const oru::Matrix h28 = oru::hadamard(28);
  const char* row27 = "+-+--++-+--+-+-+-++-+--++---";
  for (std::size_t j = 0; j < 28; ++j) EXPECT_EQ(h28.at(27, j), row27[j] == '+' ? 1.0 : -1.0) << j;
  // The matrix comes back unnormalised at this order: its first column contains a -1.
  EXPECT_EQ(h28.at(1, 0), -1.0);
  const oru::Matrix h24 = oru::hadamard(24);
  // Order 24 is order 12 doubled, with the lower right block negated: row 13 and column 14 are row
  // 1 and column 2 of that block.
  EXPECT_EQ(h24.at(13, 14), -h12.at(1, 2));
  // A multiple of 4 is not enough: 36 and 40 are refused as well, so callers must not assume that
  // every such order exists.
  for (const long long bad : {0LL, 3LL, 6LL, 10LL, 36LL, 40LL})
    EXPECT_EQ(error_text([&] { (void)oru::hadamard(bad); }), "n is not valid!") << bad;
}

TEST(WeightingReplication, JackknifeBlocksKeepOtherStrata) {
  // Two strata with 2 and 3 units.
  const std::vector<std::uint32_t> psu{0, 1, 2, 3, 4, 4};
  const std::vector<std::uint32_t> strat{0, 0, 1, 1, 1, 1};
  // Rows are PSUs and columns are replicates. Each replicate sets one PSU to 0 and raises the
  // others of its stratum by n/(n - 1): 2/1 = 2 in the first stratum and 3/2 = 1.5 in the second.
  // Other strata keep 1. The last two records share PSU 4, so six records give five rows.
  const oru::Matrix m = ew::_jkn_replicates(5, psu, std::span<const std::uint32_t>(strat));
  const std::vector<double> want{0, 2, 1, 1, 1,  //
                                 2, 0, 1, 1, 1,  //
                                 1, 1, 0, 1.5, 1.5,
                                 1, 1, 1.5, 0, 1.5,
                                 1, 1, 1.5, 1.5, 0};
  EXPECT_EQ(m.data, want);
  // The coefficient of a replicate is (n - 1)/n for the stratum it drops a PSU from: 1/2 twice,
  // then 2/3 three times.
  EXPECT_EQ(ew::_jkn_rep_coefs(psu, std::span<const std::uint32_t>(strat)),
            (std::vector<double>{0.5, 0.5, 2.0 / 3, 2.0 / 3, 2.0 / 3}));
  EXPECT_EQ(error_text([] { (void)ew::_jkn_psus_replicates(1); }), "JK requires at least 2 PSUs for variance calculation.");
  // The jackknife drops each PSU once, so five PSUs need five replicates; asking for 4 is refused.
  EXPECT_THROW((void)ew::_jkn_replicates(4, psu, std::nullopt), oru::ValueError);
}

TEST(WeightingReplication, BootstrapCountsAndReproducibility) {
  const std::vector<std::uint32_t> psu{0, 1, 2, 3, 4};
  const oru::Matrix a = ew::_boot_replicates(50, psu, std::nullopt, 0.0, 1, 7);
  // The same seed, 7, must reproduce the whole matrix bit for bit.
  const oru::Matrix b = ew::_boot_replicates(50, psu, std::nullopt, 0.0, 1, 7);
  EXPECT_EQ(a, b);
  for (std::size_t r = 0; r < 50; ++r) {
    double sum = 0;
    for (std::size_t i = 0; i < 5; ++i) {
      // Five PSUs with a gap of 1 mean 4 draws per replicate, and each draw adds 5/4 = 1.25 to the
      // drawn PSU. Dividing by 1.25 must give whole counts that add up to 4.
      const double draws = a.at(i, r) / 1.25;
      EXPECT_EQ(draws, std::round(draws));
      sum += draws;
    }
    EXPECT_EQ(sum, 4.0);
  }
  // A third argument of 1 removes the perturbation completely: whatever is drawn, each factor is
  // 1.
  const oru::Matrix full = ew::_boot_psus_replicates(4, 3, 1.0, 1, 3);
  for (const double c : full.data) EXPECT_EQ(c, 1.0);
  EXPECT_EQ(error_text([] { (void)ew::_boot_psus_replicates(1, 3); }), "size_gap should be smaller than the number of PSUs.");
}

TEST(WeightingReplication, BrrReplicatesAndCounts) {
  // Each stratum takes two rows, one per unit, and where one has 0 the other has 2. The signs
  // follow rows 1 to 3 of the order 4 Hadamard matrix, with + giving 0 to the first unit. Row 0 is
  // all ones and would give the same unit 0 in every replicate.
  const oru::Matrix m = ew::_brr_replicates(4, 3, 0.0);
  EXPECT_EQ(m.data, (std::vector<double>{0, 2, 0, 2, 2, 0, 2, 0,  //
                                         0, 0, 2, 2, 2, 2, 0, 0,  //
                                         0, 2, 2, 0, 2, 0, 0, 2}));
  const oru::Matrix fay = ew::_brr_replicates(4, 3, 0.5);
  // The pair is f and 2 - f, here 0.5 and 1.5, so the two factors of a stratum still average 1.
  for (const double c : fay.data) EXPECT_TRUE(c == 0.5 || c == 1.5);
  EXPECT_EQ(error_text([] { (void)ew::_brr_replicates(4, 3, 1.0); }), "Fay coefficient must be in [0, 1).");
  // Order 28: every stratum's first unit gets f in exactly half of the replicates.
  const oru::Matrix m28 = ew::_brr_replicates(28, 27, 0.0);
  for (std::size_t h = 0; h < 27; ++h) {
    int zeros = 0;
    // Row 2h is the first unit of stratum h. Half of 28 replicates is 14.
    for (std::size_t r = 0; r < 28; ++r) zeros += m28.at(2 * h, r) == 0.0;
    EXPECT_EQ(zeros, 14) << "stratum " << h;
  }
  struct Case {
    std::int64_t strata;
    std::optional<std::int64_t> n_reps;
    std::int64_t want;
  };
  // Without a request the result is the next usable order strictly above the number of strata: 3
  // gives 4, but 4 gives 8, and 32 jumps to 64. The smallest is 4, even for one stratum. A request
  // is rounded up to a usable order, 10 to 12 and 30 to 32, and is raised when it is too small for
  // the strata, as 4 is for four strata.
  for (const Case c : {Case{1, {}, 4}, Case{3, {}, 4}, Case{4, {}, 8}, Case{8, {}, 12}, Case{27, {}, 28},
                       Case{28, {}, 32}, Case{32, {}, 64}, Case{3, 10, 12}, Case{4, 4, 8}, Case{5, 28, 28},
                       Case{5, 30, 32}}) {
    std::vector<std::uint32_t> psu, strat;
    for (std::int64_t h = 0; h < c.strata; ++h)
      for (std::uint32_t k = 0; k < 2; ++k) {
        // BRR works on pairs, so stratum h gets the PSUs 2h and 2h + 1.
        psu.push_back(static_cast<std::uint32_t>(2 * h) + k);
        strat.push_back(static_cast<std::uint32_t>(h));
      }
    EXPECT_EQ(ew::_brr_nb_reps(c.n_reps, psu, std::span<const std::uint32_t>(strat)), c.want) << c.strata;
  }
  const std::vector<std::uint32_t> five{0, 1, 2, 3, 4};
  // Without strata the PSUs are not counted as strata themselves: five strata would need 8
  // replicates, while five PSUs need 4.
  EXPECT_EQ(ew::_brr_nb_reps(std::nullopt, five, std::nullopt), 4);
}
