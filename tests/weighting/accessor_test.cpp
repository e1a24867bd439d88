// The Weighting accessor on small samples: output columns, design updates,
// replicate columns, refusals that leave the sample unchanged.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sample_internals.hpp"
#include "oru/core/design_changes.hpp"
#include "oru/core/sample.hpp"
#include "oru/core/warnings.hpp"
#include "oru/errors/dimension_errors.hpp"
#include "oru/errors/method_errors.hpp"
#include "oru/estimation/base.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/weighting/base.hpp"
#include "weighting/weighting_steps.hpp"
#include "fixtures.hpp"

namespace fr = oru::frame;
using oru::Design;
using oru::Sample;
using oru::Value;

namespace {

using oru_weighting_test::table;

using oru_weighting_test::col;

using oru_weighting_test::expect_near_all;

using oru_weighting_test::error_text;

/// Three records with weights 2, 2, 4 and two replicate columns p1, p2.
Sample three(bool with_reps = false) {
  // The weights sum to 8, 4 in each region; p1 also sums to 8 and p2 to 6. Expected numbers in
  // many tests below follow from these totals, so a new value here means recomputing them.
  fr::DataFrame df = table(R"({"w": [2.0, 2.0, 4.0], "region": ["a", "a", "b"], "sex": ["m", "f", "m"],
                              "p1": [1.0, 3.0, 4.0], "p2": [2.0, 2.0, 2.0]})");
  Design d({.wgt = "w"});
  // The Fay coefficient 0.2 and the 7 degrees of freedom are read back after normalize, which must
  // carry them over to the replicate columns it creates.
  if (with_reps)
    d = d.update_rep_weights({.method = oru::EstMethod::BOOTSTRAP, .prefix = "p", .n_reps = 2, .fay_coef = 0.2,
                              .df = 7});
  return Sample(df, d);
}

/// Snapshot of what an operation may change.
struct State {
  std::vector<std::string> columns;
  Design design;
  std::size_t rows;
};
// Takes column names, design and row count by value, so the snapshot stays put while the sample
// changes. It holds no cell values: an edit inside an existing column would go unseen here, which
// is why expect_refused also compares the whole table.
State state(const Sample& s) {
  return {oru::detail::internals(s)._data().columns(), oru::detail::internals(s)._design(), s.n_records()};
}
void expect_unchanged(const Sample& s, const State& before) {
  EXPECT_EQ(oru::detail::internals(s)._data().columns(), before.columns);
  EXPECT_EQ(oru::detail::internals(s)._design(), before.design);
  EXPECT_EQ(s.n_records(), before.rows);
}

/// A call on a sample that must fail with the message `want`, leaving the
/// sample, its table included, as it was.
struct Refusal {
  std::string want;
  // Not owned: the sample must outlive the list of cases, and several cases may point to the same
  // one. Sharing works because a refused call leaves it as it was.
  Sample* sample;
  std::function<void(Sample&)> call;
};
void expect_refused(const std::vector<Refusal>& cases) {
  for (const auto& k : cases) {
    SCOPED_TRACE(k.want);
    // Both snapshots are taken before the call, because the checks that follow compare the sample
    // with how it stood then. Samples are not rebuilt between cases, so a change made by one case
    // would reach the next one that uses the same sample.
    const State before = state(*k.sample);
    const fr::DataFrame data = oru::detail::internals(*k.sample)._data();
    EXPECT_EQ(error_text([&] { k.call(*k.sample); }), k.want);
    expect_unchanged(*k.sample, before);
    EXPECT_TRUE(oru::detail::internals(*k.sample)._data().equals(data));
  }
}

/// Sixteen records in two regions with sex coded 1/2 and agegrp coded 1/2/3
/// (codes the two columns share), an age, a weight and two replicates.
fr::DataFrame shared_codes() {
  // The first eight records are N and the last eight S, and sex alternates 1, 2. A test below
  // repeats the regions as a plain vector in this order, so rows cannot be moved here alone.
  return table(R"({
      "region": ["N", "N", "N", "N", "N", "N", "N", "N", "S", "S", "S", "S", "S", "S", "S", "S"],
      "sex": [1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2],
      "agegrp": [1, 2, 3, 1, 2, 3, 2, 3, 3, 2, 1, 3, 1, 2, 1, 2],
      "age": [23.0, 41.0, 67.0, 72.0, 38.0, 19.0, 45.0, 58.0, 81.0, 34.0, 27.0, 52.0, 61.0, 29.0, 44.0, 70.0],
      "w": [4.2, 3.8, 5.1, 4.6, 3.3, 4.9, 5.4, 3.7, 4.1, 4.4, 5.0, 3.9, 4.8, 3.5, 4.3, 5.2],
      "rep1": [4.6, 3.4, 5.6, 4.1, 3.6, 4.4, 5.9, 3.3, 4.5, 4.0, 5.5, 3.5, 5.3, 3.2, 4.7, 4.7],
      "rep2": [3.8, 4.2, 4.6, 5.1, 3.0, 5.4, 4.9, 4.1, 3.7, 4.8, 4.5, 4.3, 4.3, 3.9, 3.9, 5.7]})");
}

}  // namespace

TEST(WeightingModule, NamesKeysAndTerms) {
  // The suffix counts up until a free name is found: w and w_1 are taken, so w_2 results, while v
  // is free and stays bare.
  EXPECT_EQ(oru::_unique_name("w", {"w", "w_1"}), "w_2");
  EXPECT_EQ(oru::_unique_name("v", {"w"}), "v");
  // Replicate numbers start at 1 and are not zero-padded, so the first is r1 and the twelfth r12.
  const std::vector<std::string> names = oru::_name_rep_cols("r", 12);
  EXPECT_EQ(names.front(), "r1");
  EXPECT_EQ(names.back(), "r12");
  EXPECT_TRUE(oru::_name_rep_cols("r", 0).empty());
  // Columns come out left to right through the nested Cross, and a repeated one is kept, so the
  // caller gets a twice here.
  EXPECT_EQ(oru::_extract_cols_from_term(oru::Cross(oru::Cross("a", oru::Cat("b", 1)), "a")),
            (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_EQ(error_text([] { (void)oru::_extract_cols_from_term(oru::RE("area")); }),
            "Unsupported term type for grouping: RE");
  // Texts that read as numbers sort by value and precede other texts, giving 2 before 10. Tuples
  // compare element by element with the same rule, so ("x", "9") precedes ("x", "10"). A null has
  // no place in the order and throws.
  std::vector<Value> labels{"10", "b", "2", "a", "1.5"};
  std::stable_sort(labels.begin(), labels.end(), oru::_num_sort_key_less);
  EXPECT_EQ(labels, (std::vector<Value>{"1.5", "2", "10", "a", "b"}));
  EXPECT_TRUE(oru::_num_sort_key_less(Value::tuple({"x", "9"}), Value::tuple({"x", "10"})));
  EXPECT_THROW((void)oru::_num_sort_key_less(Value(), Value("a")), oru::TypeError);
  // The four rows hold (1, 3) twice; the table keeps it once and sorts by s, then p, to (1, 3),
  // (2, 4), (2, 5).
  const fr::DataFrame psu = oru::_canonical_psu_table(table(R"({"s": [2, 1, 2, 1], "p": [5, 3, 4, 3]})"), {"s", "p"});
  EXPECT_EQ(psu.to_doubles("s"), (std::vector<double>{1, 2, 2}));
  EXPECT_EQ(psu.to_doubles("p"), (std::vector<double>{3, 4, 5}));
  EXPECT_THROW(oru::_ensure_columns(psu, {"s", "zz"}, "here"), oru::MethodError);
}

TEST(WeightingNormalize, ColumnsDesignAndReplicates) {
  Sample s = three(true);
  // Without a control the target is the number of records: 3 / 8 = 0.375 scales 2, 2, 4 to 0.75,
  // 0.75, 1.5. Replicates are scaled to the same target; p1 sums to 8 too, so it gets the same
  // factor and 1, 3, 4 becomes 0.375, 1.125, 1.5.
  s.weighting().normalize();
  expect_near_all(col(s, "oru_normalized_w"), {0.75, 0.75, 1.5});
  EXPECT_EQ(oru::detail::internals(s)._design().wgt(), "oru_normalized_w");
  // The assertion ends the test before the optional replicate settings are dereferenced without a
  // value.
  ASSERT_TRUE(oru::detail::internals(s)._design().rep_wgts());
  EXPECT_EQ(oru::detail::internals(s)._design().rep_wgts()->prefix(), "norm_p");
  EXPECT_EQ(oru::detail::internals(s)._design().rep_wgts()->n_reps(), 2);
  EXPECT_EQ(oru::detail::internals(s)._design().rep_wgts()->fay_coef(), 0.2);
  EXPECT_EQ(oru::detail::internals(s)._design().rep_wgts()->df(), 7);
  EXPECT_EQ(oru::detail::internals(s)._design().rep_wgts()->method(), oru::EstMethod::BOOTSTRAP);
  expect_near_all(col(s, "norm_p1"), {0.375, 1.125, 1.5});
  EXPECT_TRUE(oru::detail::internals(s)._data().has_column("p1"));
  // The design now points at oru_normalized_w, so a second call starts from that column and its
  // default name gains the prefix again.
  s.weighting().normalize();
  EXPECT_TRUE(oru::detail::internals(s)._data().has_column("oru_normalized_oru_normalized_w"));

  Sample t = three(true);
  // With the design update switched off, this result does not become the input of the next call;
  // both start from w. Here 16 / 8 = 2 turns 2, 2, 4 into 4, 4, 8.
  t.weighting().normalize(16, {.update_design_wgts = false});
  // Region by sex puts each record in a cell of its own, so a scalar control of 10 gives 10 to
  // each cell and thus to each record. The default name is taken by the first call, hence the _1.
  t.weighting().normalize(10, {.by = oru::Cross("region", "sex"), .rep_wgts_prefix = "r", .update_design_wgts = false});
  expect_near_all(col(t, "oru_normalized_w"), {4, 4, 8});
  expect_near_all(col(t, "oru_normalized_w_1"), {10, 10, 10});
  EXPECT_TRUE(oru::detail::internals(t)._data().has_column("r1"));
  // Compared with a freshly built sample, since t's own design is what might have changed.
  EXPECT_EQ(oru::detail::internals(t)._design(), oru::detail::internals(three(true))._design());

  Sample u = three(true);
  // Region a's 60 is split in proportion to 2 and 2, and region b's 40 goes to its one record.
  // replace writes over w itself, and ignore_reps leaves the p columns and their prefix in the
  // design alone.
  u.weighting().normalize(oru::DomainKeyMap{{"a", 60.0}, {"b", 40.0}},
                          {.by = "region", .replace = true, .ignore_reps = true});
  expect_near_all(col(u, "w"), {30, 30, 40});
  EXPECT_EQ(oru::detail::internals(u)._design().wgt(), "w");
  EXPECT_EQ(oru::detail::internals(u)._design().rep_wgts()->prefix(), "p");
  EXPECT_FALSE(oru::detail::internals(u)._data().has_column("norm_p1"));
  EXPECT_TRUE(oru::detail::internals(u)._data().has_column("w"));

  Sample v = three();
  // A requested name that exists is not overwritten without replace; the result goes to w_1.
  v.weighting().normalize({}, {.wgt_name = "w"});
  EXPECT_TRUE(oru::detail::internals(v)._data().has_column("w_1"));
}

TEST(WeightingNormalize, RefusalsLeaveTheSampleAsItWas) {
  Sample s = three(true);
  const State before = state(s);
  struct Case {
    const char* want;
    std::function<void()> call;
  };
  // The empty wgt_name in the first case counts as given, so it clashes with replace just like a
  // longer name. The lambdas capture s by reference, and one sample can serve the whole list
  // because no refused call may change it.
  const std::vector<Case> cases = {
      {"Pass either replace=True or wgt_name=..., not both.",
       [&] { s.weighting().normalize({}, {.wgt_name = "", .replace = true}); }},
      {"Control mapping is missing key for domain: 'b'",
       [&] { s.weighting().normalize(oru::DomainKeyMap{{"a", 1.0}}, {.by = "region"}); }},
      {"`by` term refers to columns not present in data: ['x']", [&] { s.weighting().normalize({}, {.by = "x"}); }},
      {"Domain mismatch in post-stratification.\nKeys in data but missing in control: ['b']",
       [&] { s.weighting().poststratify(oru::DomainKeyMap{{"a", 1.0}}, {.by = "region"}); }},
      {"control or factor must be specified.", [&] { s.weighting().poststratify(); }},
      {"RepWeights 'prefix' cannot be empty or whitespace.",
       [&] { s.weighting().normalize({}, {.rep_wgts_prefix = "  "}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(error_text(c.call), c.want);
    expect_unchanged(s, before);
  }
  // The design has no weight here. In the rake call the controls are empty as well, which brings a
  // different message when a weight is set, so the weight has to be checked first.
  Sample no_wgt(table(R"({"x": [1.0, 2.0]})"));
  EXPECT_EQ(error_text([&] { no_wgt.weighting().normalize(); }),
            "Sample weight is None! Set design.wgt before calling normalize().");
  EXPECT_EQ(error_text([&] { no_wgt.weighting().rake({.controls = oru::ControlsType{}}); }),
            "Sample weight is None! Set design.wgt before calling rake().");
}

TEST(WeightingPoststratify, TotalsFactorsAndReplicates) {
  Sample s = three(true);
  // Region a weighs 4 and must reach 10, a factor of 2.5; region b goes from 4 to 30. In p1 the
  // regions also weigh 4 and 4, so 1, 3, 4 becomes 2.5, 7.5, 30.
  s.weighting().poststratify(oru::DomainKeyMap{{"a", 10.0}, {"b", 30.0}}, {.by = "region"});
  expect_near_all(col(s, "oru_poststratified_w"), {5, 5, 30});
  expect_near_all(col(s, "ps_p1"), {2.5, 7.5, 30});
  EXPECT_EQ(oru::detail::internals(s)._design().rep_wgts()->prefix(), "ps_p");
  Sample t = three();
  // A bare factor multiplies the current total: 2.0 times 8 gives 16, spread over the weights as
  // 4, 4, 8.
  t.weighting().poststratify({}, {.factors = 2.0, .rep_wgts_prefix = "adj"});
  expect_near_all(col(t, "oru_poststratified_w"), {4, 4, 8});
  EXPECT_EQ(error_text([&] { t.weighting().poststratify(1, {.wgt_name = "", .replace = true}); }),
            "Pass either replace=True or wgt_name=..., not both.");
}

TEST(WeightingPoststratify, NonFiniteOrNegativeTotalsAndInfiniteWeightsAreRefused) {
  const double inf = std::numeric_limits<double>::infinity();
  Sample s = three(true);
  // The base table comes from a fresh sample, and replacing a column in it yields new tables while
  // s stays as built. inf_w has the infinity in the design weight; inf_rep has it in replicate p2
  // beside a finite design weight.
  const fr::DataFrame base = oru::detail::internals(three(true))._data();
  Sample inf_w(base.with_column(fr::Series("w", fr::Column::from_double({2.0, inf, 4.0}))), Design({.wgt = "w"}));
  Sample inf_rep(base.with_column(fr::Series("p2", fr::Column::from_double({2.0, inf, 2.0}))),
                 oru::detail::internals(three(true))._design());
  struct Case {
    const char* want;
    Sample* sample;
    std::function<void(Sample&)> call;
  };
  const std::vector<Case> cases = {
      {"Control totals for 'controls' must be finite and non-negative.", &s,
       [](Sample& x) { x.weighting().poststratify(std::nan("")); }},
      {"Control totals for 'controls' must be finite and non-negative.", &s,
       [](Sample& x) { x.weighting().poststratify(-3.0); }},
      {"Control totals for 'region' must be finite and non-negative.", &s,
       [](Sample& x) { x.weighting().poststratify(oru::DomainKeyMap{{"a", -1.0}, {"b", 5.0}}, {.by = "region"}); }},
      {"Control totals for ['region', 'sex'] must be finite and non-negative.", &s,
       [&](Sample& x) {
         // A Cross domain is keyed by a tuple in the order of the Cross terms, region first. The
         // three keys are the three cells that occur in the data.
         x.weighting().poststratify(
             oru::DomainKeyMap{{Value::tuple({"a", "m"}), inf}, {Value::tuple({"a", "f"}), 1.0},
                               {Value::tuple({"b", "m"}), 1.0}},
             {.by = oru::Cross("region", "sex")});
       }},
      {"Weight column 'w' contains infinite values.", &inf_w, [](Sample& x) { x.weighting().poststratify(10.0); }},
      {"Weight column 'p2' contains infinite values.", &inf_rep,
       [](Sample& x) { x.weighting().poststratify(oru::DomainKeyMap{{"a", 1.0}, {"b", 2.0}}, {.by = "region"}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    // The design weight of inf_rep is finite, so its refusal comes from a replicate; the unchanged
    // sample shows that no column for the main weight is left behind.
    const State before = state(*c.sample);
    EXPECT_EQ(error_text([&] { c.call(*c.sample); }), c.want);
    expect_unchanged(*c.sample, before);
  }
}

// Targets that cannot be right: weights NaN, infinite or negative, every
// weight 0, or no pass at all. Each is refused and the sample stays as it was;
// a 0 for some domains among others stays allowed.
TEST(WeightingTargets, TargetsThatWouldSpoilEveryWeightAreRefused) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::nan("");
  oru::ControlsType controls;
  controls.set("region", oru::DomainScalarMap{{"a", 5.0}, {"b", 5.0}});
  const fr::DataFrame cal = table(R"({"w": [1.0, 2.0, 1.0, 2.0], "age": [20.0, 30.0, 40.0, 50.0],
                                      "sex": ["F", "M", "F", "M"], "region": ["N", "S", "N", "S"]})");
  Sample s = three(true);
  Sample c(cal, Design({.wgt = "w"}));
  // TermTargets is a list of pairs, not a map, so it can hold the same term twice. Finding the
  // repeat is therefore up to calibrate, and here it occurs inside domain S alone.
  oru::KeyMap<oru::TermTargets> twice;
  twice.set("N", oru::TermTargets{{"age", 300.0}});
  twice.set("S", oru::TermTargets{{"age", 200.0}, {"age", 200.0}});
  oru::KeyMap<oru::TermTargets> nan_in_domain;
  nan_in_domain.set("N", oru::TermTargets{{"age", 300.0}});
  nan_in_domain.set("S", oru::TermTargets{{"age", nan}});
  // Finite totals whose sum, or whose product with small weights, passes the
  // largest finite number.
  const double big = 1e308;
  // Each total is finite, but 1e308 + 1e308 passes the largest double, about 1.8e308, and would
  // become infinite.
  oru::ControlsType huge;
  huge.set("region", oru::DomainScalarMap{{"a", big}, {"b", big}});
  // p2 sums to 3e-300, so reaching a target of 1e10 needs a factor near 3e309, beyond the range of
  // a double, although the design weight can reach that target.
  Sample tiny_rep(oru::detail::internals(s)._data().with_column(
                      fr::Series("p2", fr::Column::from_double({1e-300, 1e-300, 1e-300}))),
                  oru::detail::internals(s)._design());
  const std::string overflow = " would make the weights from 'w' or their sum exceed the largest finite number.";
  // F and M each ask for 1e308, so the weights would have to sum to 2e308.
  const oru::TermTargets huge_sex{{oru::Cat("sex"), oru::KeyMap<double>{{"F", big}, {"M", big}}}};
  // With one auxiliary column, N's single number fits while S brings two totals, so the message
  // must name S.
  oru::KeyMap<oru::DomainControl> short_s;
  short_s.set("N", oru::DomainControl(3.0));
  short_s.set("S", oru::DomainControl(oru::KeyMap<double>{{"x", 1.0}, {"y", 2.0}}));
  // Maps a domain to its totals and is passed without by, where plain numbers per column are
  // expected.
  oru::KeyMap<oru::DomainControl> nested;
  nested.set("N", oru::DomainControl(oru::KeyMap<double>{{"x", 1.0}}));
  oru::Matrix nan_aux(4, 2, 1.0);
  // Indices count from 0 here, while the messages count records and columns from 1: row 2, column
  // 1 is reported as record 3, column 2.
  nan_aux.at(2, 1) = nan;
  const std::vector<Refusal> cases = {
      {"All-zero control totals for 'controls' not allowed.", &s, [](Sample& x) { x.weighting().normalize(0); }},
      {"Control totals for 'controls' must be finite and non-negative.", &s,
       [](Sample& x) { x.weighting().normalize(-5.0); }},
      {"Control totals for 'controls' must be finite and non-negative.", &s,
       [&](Sample& x) { x.weighting().normalize(nan); }},
      {"Control totals for 'controls' must be finite and non-negative.", &s,
       [&](Sample& x) { x.weighting().normalize(inf); }},
      {"All-zero control totals for 'region' not allowed.", &s,
       [](Sample& x) { x.weighting().normalize(0.0, {.by = "region"}); }},
      // The total of a domain absent from the data does not count.
      {"All-zero control totals for 'region' not allowed.", &s,
       [](Sample& x) {
         x.weighting().normalize(oru::DomainKeyMap{{"a", 0.0}, {"b", 0.0}, {"c", 5.0}}, {.by = "region"});
       }},
      {"Control totals for 'region' must be finite and non-negative.", &s,
       [](Sample& x) { x.weighting().normalize(oru::DomainKeyMap{{"a", -1.0}, {"b", 2.0}}, {.by = "region"}); }},
      {"All-zero control totals for 'controls' not allowed.", &s, [](Sample& x) { x.weighting().poststratify(0.0); }},
      {"Factors for 'factors' must be finite and non-negative.", &s,
       [](Sample& x) { x.weighting().poststratify({}, {.factors = -2.0}); }},
      {"Factors for 'factors' must be finite and non-negative.", &s,
       [&](Sample& x) { x.weighting().poststratify({}, {.factors = nan}); }},
      {"Factors for 'factors' must be finite and non-negative.", &s,
       [&](Sample& x) { x.weighting().poststratify({}, {.factors = inf}); }},
      {"All-zero factors for 'factors' not allowed.", &s,
       [](Sample& x) { x.weighting().poststratify({}, {.factors = 0.0}); }},
      {"All-zero factors for 'region' not allowed.", &s,
       [](Sample& x) {
         x.weighting().poststratify({}, {.factors = oru::DomainKeyMap{{"a", 0.0}, {"b", 0.0}}, .by = "region"});
       }},
      {"Factors for 'region' must be finite and non-negative.", &s,
       [](Sample& x) {
         // The negative factor is refused for its sign; that 0.5 and -0.5 sum to 0 does not turn
         // the message into the all-zero one.
         x.weighting().poststratify({}, {.factors = oru::DomainKeyMap{{"a", 0.5}, {"b", -0.5}}, .by = "region"});
       }},
      {"max_iter must be >= 1. Got 0.", &s, [&](Sample& x) { x.weighting().rake({.controls = controls, .max_iter = 0}); }},
      {"max_iter must be >= 1. Got -3.", &s,
       [&](Sample& x) { x.weighting().rake({.controls = controls, .max_iter = -3}); }},
      {"Control total for 'age' must be finite. Got nan.", &c,
       [&](Sample& x) { x.weighting().calibrate(oru::TermTargets{{"age", nan}}); }},
      {"Control total for 'M' must be finite. Got inf.", &c,
       [&](Sample& x) {
         // An infinite target is reported under its level, M, because each level of a Cat term is
         // a column with its own total.
         x.weighting().calibrate(oru::TermTargets{{oru::Cat("sex"), oru::KeyMap<double>{{"F", 2.0}, {"M", inf}}}});
       }},
      {"Control total for 'age' in domain 'S' must be finite. Got nan.", &c,
       [&](Sample& x) { x.weighting().calibrate(nan_in_domain, {.by = "region"}); }},
      {"Control total for column 2 must be finite. Got nan.", &c,
       [&](Sample& x) { x.weighting().calibrate_matrix(oru::Matrix(4, 2, 1.0), std::vector<double>{1.0, nan}); }},
      {"Term 'age' is given more than once in `controls`.", &c,
       [](Sample& x) { x.weighting().calibrate(oru::TermTargets{{"age", 100.0}, {"age", 100.0}}); }},
      {"Term 'age' is given more than once in `controls` for domain 'S'.", &c,
       [&](Sample& x) { x.weighting().calibrate(twice, {.by = "region"}); }},
      {"Control totals for 'region' must have a finite sum.", &s,
       [&](Sample& x) { x.weighting().poststratify(oru::DomainKeyMap{{"a", big}, {"b", big}}, {.by = "region"}); }},
      {"Control totals for 'region' must have a finite sum.", &s,
       [&](Sample& x) { x.weighting().poststratify(big, {.by = "region"}); }},
      {"Control totals for 'region' must have a finite sum.", &s,
       [&](Sample& x) { x.weighting().normalize(oru::DomainKeyMap{{"a", big}, {"b", big}}, {.by = "region"}); }},
      {"Control totals for 'region' must have a finite sum.", &s,
       [&](Sample& x) { x.weighting().normalize(big, {.by = "region"}); }},
      {"Control totals for 'region' must have a finite sum.", &s,
       [&](Sample& x) { x.weighting().rake({.controls = huge}); }},
      {"Factors for 'factors'" + overflow, &s,
       [&](Sample& x) { x.weighting().poststratify({}, {.factors = big}); }},
      {"Control totals for 'controls' would make the weights from 'p2' or their sum exceed the largest finite number.",
       &tiny_rep, [](Sample& x) { x.weighting().normalize(1e10); }},
      {"Control totals" + overflow, &c, [&](Sample& x) { x.weighting().calibrate(huge_sex); }},
      // Options that a NaN would silently switch off.
      {"tol must be a positive finite number. Got nan.", &s,
       [&](Sample& x) { x.weighting().rake({.controls = controls, .tol = nan}); }},
      {"tol must be a positive finite number. Got 0.0.", &s,
       [&](Sample& x) { x.weighting().rake({.controls = controls, .tol = 0.0}); }},
      // Met by the first pass whatever it left.
      {"tol must be a positive finite number. Got inf.", &s,
       [&](Sample& x) { x.weighting().rake({.controls = controls, .tol = inf, .max_iter = 1}); }},
      {"ll_bound must be a number. Got nan.", &s,
       [&](Sample& x) { x.weighting().rake({.controls = controls, .ll_bound = nan}); }},
      {"up_bound must be a number. Got nan.", &s,
       [&](Sample& x) { x.weighting().rake({.controls = controls, .up_bound = nan}); }},
      {"scale must be a finite number. Got nan.", &c,
       [&](Sample& x) { x.weighting().calibrate(oru::TermTargets{{"age", 300.0}}, {.scale = nan}); }},
      {"scale of record 2 must be a finite number. Got inf.", &c,
       [&](Sample& x) {
         x.weighting().calibrate(oru::TermTargets{{"age", 300.0}}, {.scale = std::vector<double>{1.0, inf, 1.0, 1.0}});
       }},
      {"Auxiliary column 2 holds nan in record 3; calibration needs finite values.", &c,
       [&](Sample& x) { x.weighting().calibrate_matrix(nan_aux, std::vector<double>{6.0, 6.0}); }},
      // The kernel's refusals in the library's terms.
      {"scale must be one number or one per record (4 records). Got 3.", &c,
       [&](Sample& x) {
         x.weighting().calibrate(oru::TermTargets{{"age", 300.0}}, {.scale = std::vector<double>{1.0, 1.0, 1.0}});
       }},
      {"The control totals (2) must match the auxiliary columns (1): give one total per column.", &c,
       [&](Sample& x) { x.weighting().calibrate_matrix(oru::Matrix(4, 1, 1.0), std::vector<double>{1.0, 2.0}); }},
      {"The control totals of domain 'S' (2) must match the auxiliary columns (1): give one total per column.", &c,
       [&](Sample& x) { x.weighting().calibrate_matrix(oru::Matrix(4, 1, 1.0), short_s, {.by = "region"}); }},
      {"With `by`, `control` must map each domain key to its totals.", &c,
       [&](Sample& x) {
         x.weighting().calibrate_matrix(oru::Matrix(4, 1, 1.0), std::vector<double>{6.0}, {.by = "region"});
       }},
      {"Without `by`, `control` must hold one number per auxiliary column.", &c,
       [&](Sample& x) { x.weighting().calibrate_matrix(oru::Matrix(4, 1, 1.0), nested); }},
  };
  // The cases run in order on the shared samples, so a trace left by one refusal could also upset
  // a later case.
  expect_refused(cases);

  // A 0 for one domain among others leaves that domain out.
  Sample n = three();
  // Region b's 4 becomes 10, and region a gets weight 0 but keeps its rows.
  n.weighting().normalize(oru::DomainKeyMap{{"a", 0.0}, {"b", 10.0}}, {.by = "region"});
  expect_near_all(col(n, "oru_normalized_w"), {0, 0, 10});
  Sample p = three();
  // A factor by domain is not simply multiplied into the domain's own weight: region b ends at 8,
  // the total of the whole sample, where 1.0 times its own 4 would give 4.
  p.weighting().poststratify({}, {.factors = oru::DomainKeyMap{{"a", 0.0}, {"b", 1.0}}, .by = "region"});
  expect_near_all(col(p, "oru_poststratified_w"), {0, 0, 8});
}

TEST(WeightingTargets, MissingWeightsAreRefusedNamingTheirRecords) {
  // Record 2's weight is missing; so is record 4's, alone in region c, where
  // no other weight could take it up.
  const fr::DataFrame df = table(R"({"w": [2.0, null, 4.0, 3.0, 1.0], "region": ["a", "a", "b", "b", "c"],
                                     "age": [20.0, 30.0, 40.0, 50.0, 60.0], "p1": [1.0, 2.0, 3.0, 4.0, 5.0],
                                     "p2": [1.0, 2.0, null, 4.0, 5.0]})");
  const fr::DataFrame alone = table(R"({"w": [2.0, 2.0, 4.0, null], "region": ["a", "a", "b", "c"],
                                        "age": [20.0, 30.0, 40.0, 50.0]})");
  Sample one(df, Design({.wgt = "w"}));
  Sample single(alone, Design({.wgt = "w"}));
  // Replicate p2 misses record 3; the design weight holds every record.
  Sample reps(df.with_column(fr::Series("w", fr::Column::from_double({2.0, 2.0, 4.0, 3.0, 1.0}))),
              Design({.wgt = "w"}).update_rep_weights(
                  {.method = oru::EstMethod::BOOTSTRAP, .prefix = "p", .n_reps = 2}));
  // Twelve of fourteen weights missing: the first ten are named.
  std::vector<std::optional<double>> many(14);
  // Indices 0 and 13 get weights, leaving 1 to 12 empty. These are records 2 to 13: ten are
  // listed, 2 to 11, and "2 more" stands for 12 and 13.
  many[0] = 1.0;
  many[13] = 2.0;
  Sample lots(fr::DataFrame({fr::Series("w", fr::Column::from_optional_doubles(many)),
                             fr::Series("region", fr::Column::from_strings(std::vector<std::string>(14, "a")))}),
              Design({.wgt = "w"}));
  // The totals cover each region in the data, so that the missing weight is the one reason left to
  // refuse the raking.
  oru::ControlsType by_region;
  by_region.set("region", oru::DomainScalarMap{{"a", 5.0}, {"b", 5.0}, {"c", 2.0}});
  oru::ControlsType region_a;
  region_a.set("region", oru::DomainScalarMap{{"a", 5.0}});
  // The strings start after the verb; the cases put "Cannot normalize", "Cannot rake" and so on
  // before them, so one text per record serves several operations.
  const std::string record2 = "weight 'w': it is missing in record 2. Give that record a weight, or leave it out.";
  const std::string record4 = "weight 'w': it is missing in record 4. Give that record a weight, or leave it out.";
  const std::string rep3 = "replicate 'p2': it is missing in record 3. Give that record a weight, or leave it out.";
  const std::string twelve = "weight 'w': it is missing in 12 records (2, 3, 4, 5, 6, 7, 8, 9, 10, 11, and 2 more). "
                             "Give those records a weight, or leave them out.";
  const std::vector<Refusal> cases = {
      {"Cannot normalize " + record2, &one, [](Sample& x) { x.weighting().normalize(); }},
      {"Cannot normalize " + record2, &one, [](Sample& x) { x.weighting().normalize(10.0, {.by = "region"}); }},
      {"Cannot post-stratify " + record2, &one,
       [](Sample& x) { x.weighting().poststratify(oru::DomainKeyMap{{"a", 5.0}, {"b", 5.0}, {"c", 2.0}}, {.by = "region"}); }},
      {"Cannot post-stratify " + record2, &one, [](Sample& x) { x.weighting().poststratify(20.0); }},
      {"Cannot rake " + record2, &one, [&](Sample& x) { x.weighting().rake({.controls = by_region}); }},
      {"Cannot rake " + record2, &one, [&](Sample& x) { x.weighting().rake({.factors = by_region}); }},
      {"Cannot calibrate " + record2, &one,
       [](Sample& x) { x.weighting().calibrate(oru::TermTargets{{"age", 600.0}}); }},
      {"Cannot calibrate " + record2, &one,
       [](Sample& x) { x.weighting().calibrate_matrix(oru::Matrix(5, 1, 1.0), std::vector<double>{12.0}); }},
      // Alone in its domain, the missing weight spoils no other weight.
      {"Cannot normalize " + record4, &single, [](Sample& x) { x.weighting().normalize(10.0, {.by = "region"}); }},
      {"Cannot post-stratify " + record4, &single,
       [](Sample& x) { x.weighting().poststratify(oru::DomainKeyMap{{"a", 5.0}, {"b", 5.0}, {"c", 2.0}}, {.by = "region"}); }},
      {"Cannot calibrate " + record4, &single,
       [](Sample& x) {
         // Each region gets targets, so that a domain mismatch cannot be the reason for the
         // refusal.
         oru::KeyMap<oru::TermTargets> per;
         per.set("a", oru::TermTargets{{"age", 100.0}});
         per.set("b", oru::TermTargets{{"age", 100.0}});
         per.set("c", oru::TermTargets{{"age", 100.0}});
         x.weighting().calibrate(per, {.by = "region"});
       }},
      {"Cannot normalize " + rep3, &reps, [](Sample& x) { x.weighting().normalize(); }},
      {"Cannot post-stratify " + rep3, &reps, [](Sample& x) { x.weighting().poststratify(20.0); }},
      {"Cannot rake " + rep3, &reps, [&](Sample& x) { x.weighting().rake({.controls = by_region}); }},
      {"Cannot calibrate " + rep3, &reps,
       [](Sample& x) { x.weighting().calibrate(oru::TermTargets{{"age", 600.0}}); }},
      {"Cannot normalize " + twelve, &lots, [](Sample& x) { x.weighting().normalize(); }},
      {"Cannot post-stratify " + twelve, &lots, [](Sample& x) { x.weighting().poststratify(20.0); }},
      {"Cannot rake " + twelve, &lots, [&](Sample& x) { x.weighting().rake({.controls = region_a}); }},
  };
  expect_refused(cases);
}

TEST(WeightingAdjustNr, ClassesStatusesAndRespondents) {
  const fr::DataFrame df = table(R"({"w": [1.0, 1.0, 1.0, 1.0], "st": [1, 1, 2, 3], "rw1": [1.0, 3.0, 2.0, 2.0],
                                     "rw2": [1.0, 1.0, 1.0, 1.0]})");
  // The codes in st have no meaning of their own; the mapping ties 1 to respondents, 2 to
  // non-respondents and 3 to ineligible units. keep_resp is off so that the four rows stay and the
  // zeroed weight can be seen.
  const oru::AdjustNrOptions mapping{.resp_mapping = {{{"rr", 1}, {"nr", 2}, {"in", 3}}}, .keep_resp = false};
  Sample all(df, Design({.wgt = "w"}).update_rep_weights(
                     {.method = oru::EstMethod::JACKKNIFE, .prefix = "rw", .n_reps = 2, .df = 1}));
  // Respondents take over the non-respondent's weight: (2 + 1) / 2 = 1.5. The ineligible unit
  // keeps its 1, and the total stays 4. For rw1 the factor is (4 + 2) / 4 = 1.5, applied to 1 and
  // 3.
  all.weighting().adjust_nr("st", std::nullopt, mapping);
  expect_near_all(col(all, "oru_adjusted_w"), {1.5, 1.5, 0, 1});
  expect_near_all(col(all, "adj_rw1"), {1.5, 4.5, 0, 2});
  EXPECT_EQ(oru::detail::internals(all)._design().wgt(), "oru_adjusted_w");
  EXPECT_EQ(oru::detail::internals(all)._design().rep_wgts()->prefix(), "adj_rw");
  EXPECT_EQ(all.n_records(), 4U);

  Sample kept(df, Design({.wgt = "w"}));
  oru::AdjustNrOptions keep = mapping;
  // With keep_resp the non-respondent's and the ineligible unit's rows leave the table, so two of
  // the four records remain.
  keep.keep_resp = true;
  keep.wgt_name = "";
  keep.update_design_wgts = false;
  kept.weighting().adjust_nr("st", std::nullopt, keep);
  EXPECT_EQ(kept.n_records(), 2U);
  // An empty wgt_name is a name for this operation.
  expect_near_all(col(kept, ""), {1.5, 1.5});

  Sample s(df, Design({.wgt = "w"}));
  const State before = state(s);
  EXPECT_EQ(error_text([&] { s.weighting().adjust_nr("status2", std::nullopt); }),
            "`resp_status` must be a string representing an existing column name. Got: 'status2'");
  // A mapping may leave out other statuses, but without "rr" no code could mark a respondent.
  EXPECT_EQ(error_text([&] { s.weighting().adjust_nr("st", std::nullopt, {.resp_mapping = {{{"nr", 2}}}}); }),
            "The response dictionary must contain the key 'rr'!");
  expect_unchanged(s, before);
}

// A status column whose codes are not the statuses would leave no respondent:
// every weight 0 and, keeping respondents, no row. Refused naming the column
// and its values; rows left without a status are noted on the sample.
TEST(WeightingAdjustNr, NoRespondentIsRefusedAndUnmappedStatusesAreNoted) {
  const fr::DataFrame df = table(R"({"w": [1.0, 2.0, 3.0, 4.0], "sex": ["m", "f", "m", "f"], "st": [3, 4, 3, 4]})");
  struct Case {
    const char* want;
    std::function<void(Sample&)> call;
  };
  const std::vector<Case> cases = {
      {"No row of 'sex' is a respondent: its values are ['f', 'm'], and none is 'rr'. Map the column's codes "
       "with resp_mapping.",
       [](Sample& x) { x.weighting().adjust_nr("sex", std::nullopt); }},
      {"No row of 'sex' is a respondent: its values are ['f', 'm'], and none is 'rr'. Map the column's codes "
       "with resp_mapping.",
       [](Sample& x) { x.weighting().adjust_nr("sex", std::nullopt, {.keep_resp = false}); }},
      {"No row of 'st' is a respondent: its values are [3, 4], and none is the respondent code 1 (resp_mapping "
       "'rr').",
       [](Sample& x) { x.weighting().adjust_nr("st", std::nullopt, {.resp_mapping = {{{"rr", 1}, {"nr", 2}}}}); }},
  };
  // The sample is built inside the loop, so each case starts without warnings and none can come
  // from an earlier one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    Sample s(df, Design({.wgt = "w"}));
    const State before = state(s);
    const fr::DataFrame data = oru::detail::internals(s)._data();
    // Anything the call prints is captured and dropped, so it does not reach the test log. The
    // capture has to be ended before the next case starts another one.
    testing::internal::CaptureStdout();
    const std::string got = error_text([&] { c.call(s); });
    (void)testing::internal::GetCapturedStdout();
    EXPECT_EQ(got, c.want);
    expect_unchanged(s, before);
    EXPECT_TRUE(oru::detail::internals(s)._data().equals(data));
    EXPECT_TRUE(s.warnings().empty());
  }

  // Rows without a status, with or without a mapping: one warning on the sample.
  const std::string unmapped =
      "Some response statuses were not mapped and will be treated as neither Respondent ('rr'), Ineligible "
      "('in'), Nonrespondent ('nr'), nor Unknown ('uk').";
  // The status xx here, and the code 9 under the mapping below, belong to no status group. By
  // default respondents alone are kept, so each sample goes from three rows to one.
  Sample plain(table(R"({"w": [1.0, 1.0, 1.0], "st": ["rr", "nr", "xx"]})"), Design({.wgt = "w"}));
  plain.weighting().adjust_nr("st", std::nullopt);
  Sample mapped(table(R"({"w": [1.0, 1.0, 1.0], "st": [1, 2, 9]})"), Design({.wgt = "w"}));
  testing::internal::CaptureStdout();
  mapped.weighting().adjust_nr("st", std::nullopt, {.resp_mapping = {{{"rr", 1}, {"nr", 2}}}});
  (void)testing::internal::GetCapturedStdout();
  for (Sample* x : {&plain, &mapped}) {
    // Both routes must end in the same single warning, and the size is asserted before begin() is
    // dereferenced.
    ASSERT_EQ(x->warnings().size(), 1U);
    const oru::OruWarning& w = *x->warnings().begin();
    EXPECT_EQ(w.code(), "UNMAPPED_RESP_STATUS");
    EXPECT_EQ(w.detail(), unmapped);
    EXPECT_EQ(w.where(), "Sample.weighting.adjust_nr");
    EXPECT_EQ(w.var(), "st");
    EXPECT_EQ(x->n_records(), 1U);
  }
  Sample all_mapped(table(R"({"w": [1.0, 1.0], "st": ["rr", "nr"]})"), Design({.wgt = "w"}));
  all_mapped.weighting().adjust_nr("st", std::nullopt);
  EXPECT_TRUE(all_mapped.warnings().empty());
}

TEST(WeightingAdjustNr, ClassWithoutRespondentIsRefused) {
  // Class x can pass its non-respondent's 2 to its respondent; class y holds a non-respondent and
  // nobody to receive its 3. One such class is enough to refuse the whole call, class x included.
  Sample s(table(R"({"w": [1.0, 2.0, 3.0], "st": ["rr", "nr", "nr"], "c": ["x", "x", "y"]})"), Design({.wgt = "w"}));
  const State before = state(s);
  EXPECT_EQ(error_text([&] { s.weighting().adjust_nr("st", "c"); }),
            "Cannot adjust weight 'w' for non-response: class 'y' has non-respondents but no respondent that carries "
            "weight, so their weight cannot be moved. Merge this class with another one.");
  expect_unchanged(s, before);
}

TEST(WeightingAdjustNr, UnknownEligibilityWithoutReceiverIsRefused) {
  // Class y: its units of unknown eligibility have nobody to take their weight.
  struct Case {
    const char* statuses;
    bool unknown_to_inelig;
    const char* want;
  };
  // The flag decides who may receive the weight of units of unknown eligibility. In the first case
  // it is true, but class y holds nobody of known eligibility. In the second, class y has an
  // ineligible unit that could take the weight if the flag were true; with false a respondent is
  // required.
  const std::vector<Case> cases = {
      {R"(["rr", "nr", "uk", "uk"])", true,
       "Cannot adjust weight 'w' for non-response: class 'y' has units of unknown eligibility but no respondent, "
       "non-respondent or ineligible unit that carries weight, so their weight cannot be moved. Merge this class "
       "with another one."},
      {R"(["rr", "nr", "in", "uk"])", false,
       "Cannot adjust weight 'w' for non-response: class 'y' has units of unknown eligibility but no respondent "
       "that carries weight, so their weight cannot be moved. Merge this class with another one."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    // The statuses are a JSON array spliced into the table text, hence the closing brace added
    // after them.
    Sample s(table(std::string(R"({"w": [3.0, 3.0, 4.0, 2.0], "c": ["x", "x", "y", "y"], "st": )") + c.statuses +
                   "}"),
             Design({.wgt = "w"}));
    const State before = state(s);
    EXPECT_EQ(error_text([&] { s.weighting().adjust_nr("st", "c", {.unknown_to_inelig = c.unknown_to_inelig}); }),
              c.want);
    expect_unchanged(s, before);
  }
  // With the unknown weight spread over known eligibility, the ineligible unit
  // of class y takes it: no weight is lost.
  Sample s(table(R"({"w": [3.0, 3.0, 4.0, 2.0], "c": ["x", "x", "y", "y"], "st": ["rr", "nr", "in", "uk"]})"),
           Design({.wgt = "w"}));
  // The flag is left at its default here and behaves as true: in class y the 2 of unknown
  // eligibility joins the ineligible unit's 4 to give 6, and in class x the respondent takes 3 + 3
  // = 6. The total stays 12.
  s.weighting().adjust_nr("st", "c", {.keep_resp = false});
  expect_near_all(col(s, "oru_adjusted_w"), {6, 0, 6, 0});
}

TEST(WeightingFront, ReplicateNamedLikeTheNewWeightIsRefused) {
  oru::ControlsType controls;
  controls.set("region", oru::DomainScalarMap{{"a", 5.0}, {"b", 5.0}});
  // This sample has the status column that adjust_nr needs and three() lacks, with two p
  // replicates of its own.
  Sample nr(table(R"({"w": [1.0, 1.0], "st": ["rr", "nr"], "p1": [1.0, 2.0], "p2": [2.0, 1.0]})"),
            Design({.wgt = "w"}).update_rep_weights(
                {.method = oru::EstMethod::BOOTSTRAP, .prefix = "p", .n_reps = 2}));
  Sample s = three(true);
  struct Case {
    const char* want;
    Sample* sample;
    std::function<void(Sample&)> call;
  };
  // With prefix r the replicates become r1 and r2, so a new weight named r1 or r2 would share its
  // column with one of them. The second case uses r2 to show that the comparison does not stop at
  // the first replicate.
  const std::vector<Case> cases = {
      {"Replicate column 'r1' would overwrite the new weight column of the same name. Choose another "
       "rep_wgts_prefix or wgt_name.",
       &s, [](Sample& x) { x.weighting().normalize({}, {.wgt_name = "r1", .rep_wgts_prefix = "r"}); }},
      {"Replicate column 'r2' would overwrite the new weight column of the same name. Choose another "
       "rep_wgts_prefix or wgt_name.",
       &s, [](Sample& x) { x.weighting().poststratify(10.0, {.wgt_name = "r2", .rep_wgts_prefix = "r"}); }},
      {"Replicate column 'r1' would overwrite the new weight column of the same name. Choose another "
       "rep_wgts_prefix or wgt_name.",
       &s, [&](Sample& x) { x.weighting().rake({.controls = controls, .wgt_name = "r1", .rep_wgts_prefix = "r"}); }},
      {"Replicate column 'adj1' would overwrite the new weight column of the same name. Choose another "
       "rep_wgts_prefix or wgt_name.",
       &nr,
       [](Sample& x) {
         x.weighting().adjust_nr("st", std::nullopt, {.wgt_name = "adj1", .rep_wgts_prefix = "adj"});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    const State before = state(*c.sample);
    const fr::DataFrame data = oru::detail::internals(*c.sample)._data();
    EXPECT_EQ(error_text([&] { c.call(*c.sample); }), c.want);
    expect_unchanged(*c.sample, before);
    EXPECT_TRUE(oru::detail::internals(*c.sample)._data().equals(data));
  }
}

TEST(WeightingRake, ControlsNamesReplicatesAndTemplate) {
  Sample s = three(true);
  // Both margins add up to 10, as raking needs. With one record in region b the solution is
  // unique: record 3 is 5, record 1 is 6 - 5 = 1 and record 2 is 4.
  oru::ControlsType controls;
  controls.set("sex", oru::DomainScalarMap{{"m", 6.0}, {"f", 4.0}});
  controls.set("region", oru::DomainScalarMap{{"a", 5.0}, {"b", 5.0}});
  s.weighting().rake({.controls = controls});
  const std::vector<double> r = col(s, "oru_raked_w");
  // Records 1 and 3 make up margin m, records 1 and 2 region a. The bound is as wide as 1e-3
  // because raking stops once the weights change little from pass to pass, not when the margins
  // are exact.
  EXPECT_NEAR(r[0] + r[2], 6.0, 1e-3);
  EXPECT_NEAR(r[0] + r[1], 5.0, 1e-3);
  EXPECT_EQ(oru::detail::internals(s)._design().wgt(), "oru_raked_w");
  EXPECT_EQ(oru::detail::internals(s)._design().rep_wgts()->prefix(), "oru_raked_p");
  // Replicates are raked to the same control totals from their own starting weights.
  const std::vector<double> r1 = col(s, "oru_raked_p1");
  EXPECT_NEAR(r1[0] + r1[2], 6.0, 1e-3);
  // The design weight is now oru_raked_w, so the margins are nearly met already; what counts here
  // is that the new name is built from the current weight.
  s.weighting().rake({.controls = controls});
  EXPECT_TRUE(oru::detail::internals(s)._data().has_column("oru_raked_oru_raked_w"));

  Sample t = three();
  const State before = state(t);
  oru::ControlsType bad;
  bad.set("region", oru::DomainScalarMap{{"a", -1.0}, {"b", 1.0}});
  oru::ControlsType zero;
  zero.set("region", oru::DomainScalarMap{{"a", 0.0}, {"b", 0.0}});
  oru::ControlsType absent;
  // The key is the integer 5, not a text, so the message prints it without quotes.
  absent.set(5, oru::DomainScalarMap{{"a", 1.0}});
  oru::ControlsType disagree;
  // sex adds up to 10 and region to 300; no set of weights can have both totals.
  disagree.set("sex", oru::DomainScalarMap{{"m", 6.0}, {"f", 4.0}});
  disagree.set("region", oru::DomainScalarMap{{"a", 150.0}, {"b", 150.0}});
  struct Case {
    const char* want;
    oru::RakeOptions o;
  };
  // An empty set of controls is treated as not specified, the same as leaving it out. For the
  // bounds, 1.5 lies above 1.2, so no value could satisfy both.
  const std::vector<Case> cases = {
      {"Either 'control' or 'factor' must be specified.", {.controls = oru::ControlsType{}}},
      {"Provide exactly one of 'control' or 'factor'.", {.controls = controls, .factors = controls}},
      {"ll_bound cannot be greater than up_bound.", {.controls = controls, .ll_bound = 1.5, .up_bound = 1.2}},
      {"Control totals for 'region' must be finite and non-negative.", {.controls = bad}},
      {"All-zero control totals for 'region' not allowed.", {.controls = zero}},
      {"Margin totals disagree: 'sex' sums to 10.0 but 'region' sums to 300.0 over the categories that carry weight; "
       "raking cannot meet both. Give every margin the same total.",
       {.controls = disagree}},
      {"Raking column 5 not found in data.", {.controls = absent}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(error_text([&] { t.weighting().rake(c.o); }), c.want);
    expect_unchanged(t, before);
  }
  // Totals that differ by less than the tolerance are raked.
  oru::ControlsType close;
  close.set("sex", oru::DomainScalarMap{{"m", 6.0}, {"f", 4.0}});
  // region sums to 10.0005 against 10 for sex, a relative gap of 5e-5.
  close.set("region", oru::DomainScalarMap{{"a", 5.0}, {"b", 5.0005}});
  t.weighting().rake({.controls = close});
  EXPECT_TRUE(oru::detail::internals(t)._data().has_column("oru_raked_w"));

  Sample g(table(R"({"w": [1.0, 1.0, 1.0, 1.0], "agegrp": [10, 2, 1, null]})"), Design({.wgt = "w"}));
  // The template is keyed by the margin name "age", while its categories come from the column
  // agegrp. Codes become texts in numeric order, so "10" follows "2", and the record without a
  // group gets "__NA__" at the end. The values are NaN until the caller fills them in.
  const oru::ControlsType tpl = g.weighting().controls_margins_template({{"age", "agegrp"}});
  std::vector<std::string> keys;
  for (const auto& [k, v] : tpl.at("age")) {
    keys.push_back(k.as_text());
    EXPECT_TRUE(std::isnan(v));
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"1", "2", "10", "__NA__"}));
  try {
    (void)g.weighting().controls_margins_template({{"age", "agegrp"}}, {.cat_na = "error"});
    ADD_FAILURE() << "no error";
  } catch (const oru::DimensionError& e) {
    // With "error" the missing value is refused, and param names the column that has it, not the
    // margin.
    EXPECT_EQ(e.code(), "MARGIN_NA");
    EXPECT_EQ(e.param(), "agegrp");
  }
}

TEST(WeightingCalibrate, TermsDomainsReplicatesAndRefusals) {
  const fr::DataFrame df = table(R"({"w": [1.0, 2.0, 1.0, 2.0, 1.0, 3.0], "age": [20.0, 30.0, 40.0, 50.0, 60.0, 70.0],
      "sex": ["F", "M", "F", "M", "F", "M"], "region": ["N", "S", "N", "S", "S", "N"],
      "rep1": [1.0, 2.0, 1.0, 2.0, 1.0, 3.0], "rep2": [2.0, 1.0, 2.0, 1.0, 2.0, 1.0]})");
  const Design d = Design({.wgt = "w"}).update_rep_weights({.method = oru::EstMethod::BOOTSTRAP, .prefix = "rep", .n_reps = 2});
  Sample s(df, d);
  // age is numeric and takes one total; Cat("sex") expands to an indicator per level, so it takes
  // a map from level to total.
  const oru::TermTargets targets{{"age", 500.0}, {oru::Cat("sex"), oru::KeyMap<double>{{"F", 6.0}, {"M", 4.0}}}};
  s.weighting().calibrate(targets);
  const std::vector<double> cw = col(s, "calib_wgt");
  double age = 0, f = 0, m = 0;
  const std::vector<double> ages{20, 30, 40, 50, 60, 70};
  // Sex alternates F, M, so even indices add to f and odd ones to m.
  for (std::size_t i = 0; i < 6; ++i) {
    age += cw[i] * ages[i];
    (i % 2 == 0 ? f : m) += cw[i];
  }
  // The totals are expected up to rounding error, far tighter than the 1e-3 used for raking.
  EXPECT_NEAR(age, 500.0, 1e-9);
  EXPECT_NEAR(f, 6.0, 1e-9);
  EXPECT_NEAR(m, 4.0, 1e-9);
  EXPECT_EQ(oru::detail::internals(s)._design().wgt(), "w");  // replace false: the design keeps its weight
  // Every replicate is calibrated to the same totals.
  for (const char* rc : {"calib_wgt_rep1", "calib_wgt_rep2"}) {
    const std::vector<double> rw = col(s, rc);
    double ra = 0;
    for (std::size_t i = 0; i < 6; ++i) ra += rw[i] * ages[i];
    EXPECT_NEAR(ra, 500.0, 1e-9) << rc;
  }
  // calib_wgt is already there from the first call, and replace does not permit overwriting it; it
  // just moves the design to the newly created column.
  EXPECT_THROW(s.weighting().calibrate(targets, {.replace = true}), oru::MethodError);
  // A second calibration with the default name: the error says that the
  // column exists and how to name another one, not "must be one of [every
  // column]"; the sample stays as it was.
  const State calibrated = state(s);
  for (const bool replace : {false, true}) {
    try {
      s.weighting().calibrate(targets, {.replace = replace});
      ADD_FAILURE() << "no error";
    } catch (const oru::MethodError& e) {
      EXPECT_EQ(e.code(), "COLUMN_EXISTS");
      EXPECT_EQ(e.param(), "wgt_name");
      EXPECT_EQ(e.detail(),
                "Column 'calib_wgt' already exists in the data; calibration writes its weights to a new column "
                "named by wgt_name ('calib_wgt').");
      EXPECT_EQ(e.hint(), "Choose a new column name with wgt_name=... (or drop the existing one first); "
                          "replace=True then makes the new column the design's weight.");
      EXPECT_EQ(e.expected(), std::nullopt);
    }
    expect_unchanged(s, calibrated);
  }

  Sample t(df, d);
  // With replace the design moves to cw, and its replicates follow under cw_rep, the new name
  // joined to the old prefix.
  t.weighting().calibrate(targets, {.wgt_name = "cw", .replace = true});
  EXPECT_EQ(oru::detail::internals(t)._design().wgt(), "cw");
  EXPECT_EQ(oru::detail::internals(t)._design().rep_wgts()->prefix(), "cw_rep");

  // By region: each domain meets its own totals.
  Sample u(df, Design({.wgt = "w"}));
  oru::KeyMap<oru::TermTargets> per;
  per.set("N", oru::TermTargets{{"age", 300.0}});
  per.set("S", oru::TermTargets{{"age", 200.0}});
  u.weighting().calibrate(per, {.by = "region"});
  const std::vector<double> uw = col(u, "calib_wgt");
  // Indices 0, 2 and 5 are region N and 1, 3 and 4 region S; their ages are written into the sums.
  EXPECT_NEAR(uw[0] * 20 + uw[2] * 40 + uw[5] * 70, 300.0, 1e-9);
  EXPECT_NEAR(uw[1] * 30 + uw[3] * 50 + uw[4] * 60, 200.0, 1e-9);

  // Three columns result: age, F and M. With by the matrix still has one row per record and no
  // extra columns; the domains show up in the template, which holds one set of keys per region.
  const oru::AuxMatrix aux = u.weighting().build_aux_matrix({"age", oru::Cat("sex")}, {.by = "region"});
  EXPECT_EQ(aux.matrix.rows, 6U);
  EXPECT_EQ(aux.matrix.cols, 3U);
  EXPECT_EQ(aux.template_by.keys(), (std::vector<Value>{"N", "S"}));
  EXPECT_EQ(aux.template_by.at("N").keys(), (std::vector<Value>{"age", "F", "M"}));

  Sample v(df, Design({.wgt = "w"}));
  const State before = state(v);
  // Adds a domain W that no record belongs to, so no weight could meet its total.
  oru::KeyMap<oru::TermTargets> extra = per;
  extra.set("W", oru::TermTargets{{"age", 1.0}});
  struct Case {
    const char* want;
    std::function<void()> call;
  };
  const std::vector<Case> cases = {
      {"Domain mismatch in controls. Missing=set(), Extra={'W'}",
       [&] { v.weighting().calibrate(extra, {.by = "region"}); }},
      {"When `by` is used, `controls` values must be dictionaries of targets. Got float.",
       [&] { v.weighting().calibrate(oru::TermTargets{{"age", 1.0}}, {.by = "region"}); }},
      {"Scalar target provided for term 'Cat('sex')' which expanded to 2 columns. Use a dict mapping labels to values.",
       [&] { v.weighting().calibrate(oru::TermTargets{{oru::Cat("sex"), 1.0}}); }},
      {"Missing targets for term 'Cat('sex')': ['M']",
       [&] { v.weighting().calibrate(oru::TermTargets{{oru::Cat("sex"), oru::KeyMap<double>{{"F", 1.0}}}}); }},
      {"Sample.weighting.build_aux_matrix: Cat variable 'zz' not found.",
       [&] { v.weighting().calibrate(oru::TermTargets{{oru::Cat("zz"), 1.0}}); }},
      {"Control keys mismatch. Missing: [], Extra: ['b']",
       [&] {
         // The matrix has one column, labelled a, so the total for key b has no column to go to.
         const oru::Matrix one(6, 1, 1.0);
         v.weighting().calibrate_matrix(one, oru::KeyMap<double>{{"a", 1.0}, {"b", 2.0}}, {.labels = {{"a"}}});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(error_text(c.call), c.want);
    expect_unchanged(v, before);
  }
  // Five rows cannot be matched to six records; the three totals do fit the three columns, so the
  // row count is what fails.
  try {
    (void)v.weighting().calibrate_matrix(oru::Matrix(5, 3, 1.0), std::vector<double>{1, 2, 3});
    ADD_FAILURE() << "no error";
  } catch (const oru::DimensionError& e) {
    EXPECT_EQ(e.code(), "SHAPE_MISMATCH");
  }
  // weights_only: the vector alone, even under an existing name; a control
  // keyed by label follows the order of the labels.
  oru::Matrix blocks(6, 2, 0.0);
  // Column 0 marks the first three records and column 1 the last three. The labels call them b and
  // a, so b's 2.0 goes to records 1 to 3 and a's 20.0 to the rest; matching by the order of the
  // map would swap the two.
  for (std::size_t i = 0; i < 6; ++i) blocks.at(i, i < 3 ? 0 : 1) = 1.0;
  const std::vector<double> only = v.weighting().calibrate_matrix_weights(
      blocks, oru::KeyMap<double>{{"a", 20.0}, {"b", 2.0}}, {.wgt_name = "w", .labels = {{"b", "a"}}});
  EXPECT_NEAR(only[0] + only[1] + only[2], 2.0, 1e-9);
  EXPECT_NEAR(only[3] + only[4] + only[5], 20.0, 1e-9);
  expect_unchanged(v, before);
}

// Two Cat terms whose levels share codes (sex 1/2, agegrp 1/2/3) beside a
// numeric term: each term's targets go to its own indicator columns, overall
// and per domain, for the design weight and every replicate.
TEST(WeightingCalibrate, CatTermsSharingCodesMeetEveryTarget) {
  const fr::DataFrame df = shared_codes();
  const Design d =
      Design({.wgt = "w"}).update_rep_weights({.method = oru::EstMethod::BOOTSTRAP, .prefix = "rep", .n_reps = 2});
  using Targets = oru::KeyMap<double>;
  // Keeps the term order age, sex, agegrp, on which expect_met relies when it reads t[0], t[1] and
  // t[2].
  auto terms = [](double age, Targets sex, Targets agegrp) {
    return oru::TermTargets{{"age", age}, {oru::Cat("sex"), std::move(sex)}, {oru::Cat("agegrp"), std::move(agegrp)}};
  };
  // Both categorical margins must share one total, as each is a split of the same weights: 40 + 35
  // = 75 = 25 + 27 + 23. In N both give 37 and in S both 38.
  const oru::TermTargets overall = terms(3450.0, {{1, 40.0}, {2, 35.0}}, {{1, 25.0}, {2, 27.0}, {3, 23.0}});
  oru::KeyMap<oru::TermTargets> per_region;
  per_region.set("N", terms(1628.0, {{1, 19.0}, {2, 18.0}}, {{1, 11.0}, {2, 13.0}, {3, 13.0}}));
  per_region.set("S", terms(1824.0, {{1, 21.0}, {2, 17.0}}, {{1, 14.0}, {2, 13.0}, {3, 11.0}}));

  const std::vector<double> age = df.to_doubles("age");
  const std::vector<double> sex = df.to_doubles("sex");
  const std::vector<double> agegrp = df.to_doubles("agegrp");
  // In the row order of shared_codes: eight N, then eight S.
  const std::vector<Value> region = {"N", "N", "N", "N", "N", "N", "N", "N", "S", "S", "S", "S", "S", "S", "S", "S"};
  // Each target against the weighted sum of its own column in `domain` (all
  // records when null).
  auto expect_met = [&](const std::vector<double>& cw, const oru::TermTargets& t, const Value& domain) {
    double a = 0.0;
    // The codes serve as indices, so the vectors have one slot more than there are levels and slot
    // 0 stays unused.
    std::vector<double> by_sex(3, 0.0);
    std::vector<double> by_age(4, 0.0);
    for (std::size_t i = 0; i < cw.size(); ++i) {
      if (!domain.is_null() && !(region[i] == domain)) continue;
      a += cw[i] * age[i];
      by_sex[static_cast<std::size_t>(sex[i])] += cw[i];
      by_age[static_cast<std::size_t>(agegrp[i])] += cw[i];
    }
    EXPECT_NEAR(a, std::get<double>(t[0].second), 1e-9);
    // A mix-up of sex 1 with agegrp 1 would show here, since the overall targets for them are 40
    // and 25.
    for (int l = 1; l <= 2; ++l) EXPECT_NEAR(by_sex[l], std::get<Targets>(t[1].second).at(l), 1e-9) << "sex " << l;
    for (int l = 1; l <= 3; ++l) EXPECT_NEAR(by_age[l], std::get<Targets>(t[2].second).at(l), 1e-9) << "agegrp " << l;
  };
  struct Case {
    const char* name;
    oru::CalibrationControls controls;
    std::optional<oru::Feature> by;
  };
  const std::vector<Case> cases = {{"overall", overall, std::nullopt}, {"by region", per_region, oru::Feature("region")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sample s(df, d);
    // In the overall case by is nullopt, and the whole sample is one domain.
    s.weighting().calibrate(c.controls, {.by = c.by});
    // The replicates start from other weights than w, so each needs a solution of its own to reach
    // the same totals.
    for (const char* name : {"calib_wgt", "calib_wgt_rep1", "calib_wgt_rep2"}) {
      SCOPED_TRACE(name);
      const std::vector<double> cw = col(s, name);
      if (c.by) {
        for (const auto& [key, t] : per_region) expect_met(cw, t, key);
      } else {
        expect_met(cw, overall, Value());
      }
    }
  }

  // A refused call names the term's own column and leaves the sample as it was.
  Sample v(df, d);
  const State before = state(v);
  oru::KeyMap<oru::TermTargets> short_s = per_region;
  // S lacks a total for agegrp 3 while N is complete; one incomplete domain refuses the call.
  short_s.set("S", terms(1824.0, {{1, 21.0}, {2, 17.0}}, {{1, 14.0}, {2, 13.0}}));
  // Code 1 belongs to both terms, so its label is a pair of term and code, which lets the message
  // say whose 1 had the NaN. Code 3 is agegrp's alone and appears bare.
  const std::vector<std::pair<std::string, std::function<void()>>> refused = {
      {"Control total for (\"Cat('agegrp')\", 1) must be finite. Got nan.",
       [&] {
         v.weighting().calibrate(
             terms(3450.0, {{1, 40.0}, {2, 35.0}}, {{1, std::nan("")}, {2, 27.0}, {3, 23.0}}));
       }},
      {"Missing targets for term 'Cat('agegrp')': [3]", [&] { v.weighting().calibrate(short_s, {.by = "region"}); }},
  };
  for (const auto& [want, call] : refused) {
    SCOPED_TRACE(want);
    EXPECT_EQ(error_text(call), want);
    expect_unchanged(v, before);
  }
}

// A calibration variable missing in some records counts as 0 there (those
// records do not help meet its totals): the calibration goes on and notes
// the column and the records on the sample, also inside a Cross; a refused
// calibration notes nothing.
TEST(WeightingCalibrate, MissingCalibrationVariableIsNoted) {
  const double nan = std::nan("");
  const fr::DataFrame df =
      table(R"({"w": [1.0, 2.0, 1.0, 2.0, 1.0, 3.0], "sex": ["F", "M", "F", "M", "F", "M"],
                "region": ["N", "S", "N", "S", "S", "N"]})")
          .with_column(fr::Series("age", fr::Column::from_double({20.0, nan, 40.0, 50.0, nan, 70.0})));
  const std::string detail =
      "'age' is missing in 2 records (2, 5); calibration counts it as 0 there, so those records do not help meet the "
      "totals of 'age'.";
  struct Case {
    const char* name;
    oru::TermTargets targets;
    std::string refusal;  // empty: calibrated
  };
  // An empty refusal means that the call should succeed. In the Cross case age makes one column
  // per region, keyed by a pair such as ("age", "N"), yet the missing ages are to be reported
  // once. In region S record 4 is the one with an age, so its 50 must carry the total of 100.
  const std::vector<Case> cases = {
      {"age", {{"age", 300.0}, {oru::Cat("sex"), oru::KeyMap<double>{{"F", 6.0}, {"M", 4.0}}}}, ""},
      {"age by region",
       {{oru::Cross(oru::Feature("age"), oru::Cat("region")),
         oru::KeyMap<double>{{Value::tuple({"age", "N"}), 200.0}, {Value::tuple({"age", "S"}), 100.0}}}},
       ""},
      {"refused", {{"age", 300.0}, {"age", 300.0}}, "Term 'age' is given more than once in `controls`."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new sample per case starts with an empty warning list and without a calib_wgt column.
    Sample s(df, Design({.wgt = "w"}));
    const State before = state(s);
    if (!c.refusal.empty()) {
      EXPECT_EQ(error_text([&] { s.weighting().calibrate(c.targets); }), c.refusal);
      expect_unchanged(s, before);
      EXPECT_TRUE(s.warnings().empty());
      continue;
    }
    s.weighting().calibrate(c.targets);
    const std::vector<oru::OruWarning> got = s.warnings().list();
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0].code(), "MISSING_AUX_VALUES");
    EXPECT_EQ(got[0].where(), "Sample.weighting.calibrate");
    EXPECT_EQ(got[0].var(), "age");
    EXPECT_EQ(got[0].detail(), detail);
  }
  // Without missing values nothing is noted.
  Sample full(df.with_column(fr::Series("age", fr::Column::from_double({20.0, 30.0, 40.0, 50.0, 60.0, 70.0}))),
              Design({.wgt = "w"}));
  full.weighting().calibrate(oru::TermTargets{{"age", 300.0}});
  EXPECT_TRUE(full.warnings().empty());
}

// The template of Cat terms whose levels share codes has one entry per matrix
// column, keyed as calibrate names the columns, so that sex 1 and agegrp 1
// differ; filled in and handed to calibrate_matrix it is met column by
// column, overall and per domain.
TEST(WeightingCalibrate, TemplateOfCatTermsSharingCodesHasOneEntryPerColumn) {
  const fr::DataFrame df = shared_codes();
  // Two levels of sex and three of agegrp make five columns; the keys and totals below are listed
  // in this column order.
  const std::vector<oru::Feature> x{oru::Cat("sex"), oru::Cat("agegrp")};
  auto key = [](const char* term, int code) { return Value::tuple({Value(term), Value(code)}); };
  // Codes 1 and 2 are both terms': paired with the term; 3 is agegrp's alone.
  const std::vector<Value> keys{key("Cat('sex')", 1), key("Cat('sex')", 2), key("Cat('agegrp')", 1),
                                key("Cat('agegrp')", 2), Value(3)};
  // Totals of sex and of agegrp add up alike (75 and 37 + 38).
  const std::vector<double> overall{40.0, 35.0, 25.0, 27.0, 23.0};
  const std::vector<std::pair<Value, std::vector<double>>> per_region{{"N", {19.0, 18.0, 11.0, 13.0, 13.0}},
                                                                      {"S", {21.0, 17.0, 14.0, 13.0, 11.0}}};
  const std::vector<Value> region = df.column("region").column().to_values();
  // The weighted total of each column of `aux` over the records of `domain`
  // (all when null) against the filled template.
  auto expect_met = [&](const std::vector<double>& cw, const oru::Matrix& aux, const oru::KeyMap<double>& filled,
                        const Value& domain) {
    // The template is walked in step with the columns through j, which works because its entries
    // are stored in column order. A failed ASSERT in a lambda returns from the lambda alone, so a
    // size mismatch is reported without ending the test.
    ASSERT_EQ(filled.size(), aux.cols);
    std::size_t j = 0;
    for (const auto& [label, want] : filled) {
      double total = 0.0;
      for (std::size_t i = 0; i < aux.rows; ++i)
        if (domain.is_null() || region[i] == domain) total += cw[i] * aux.at(i, j);
      EXPECT_NEAR(total, want, 1e-9) << label.repr() << " in " << domain.repr();
      ++j;
    }
  };
  // Fills by position, so totals needs at least as many entries as the template. The loop takes
  // each entry by reference; with a copy the template would stay unfilled.
  auto fill = [](oru::KeyMap<double>& tpl, const std::vector<double>& totals) {
    std::size_t j = 0;
    for (auto& entry : tpl) entry.second = totals[j++];
  };

  Sample s(df, Design({.wgt = "w"}));
  // Not const, as its template is filled in place before it is handed on as the control.
  oru::AuxMatrix aux = s.weighting().build_aux_matrix(x);
  ASSERT_EQ(aux.matrix.cols, 5U);
  EXPECT_EQ(aux.template_global.keys(), keys);
  // The template can also be had from control_aux_template; its keys must agree, or totals filled
  // in there would not fit the columns of this matrix.
  EXPECT_EQ(s.weighting().control_aux_template(x).template_global.keys(), keys);
  fill(aux.template_global, overall);
  s.weighting().calibrate_matrix(aux.matrix, aux.template_global, {.labels = keys});
  expect_met(col(s, "calib_wgt"), aux.matrix, aux.template_global, Value());
  // Matched by key when the keys are given as labels.
  const std::vector<double> by_label = s.weighting().calibrate_matrix_weights(
      aux.matrix, aux.template_global, {.labels = aux.template_global.keys()});
  expect_near_all(by_label, col(s, "calib_wgt"), 1e-9);

  // Totals keyed by label reach the column their key names, whatever the
  // order of the keys; keys that name no column, or totals keyed by label
  // without the labels of the columns, are refused.
  oru::KeyMap<double> swapped;
  // sex 2 is inserted before sex 1, but each key keeps its own total; matching by position would
  // give sex 1 the 35 meant for sex 2.
  for (const std::size_t j : {1U, 0U, 2U, 3U, 4U}) swapped.set(keys[j], overall[j]);
  oru::KeyMap<double> unknown;
  // The keys 10 to 14 match the columns in number but name none of them, so counting the totals is
  // not enough to accept a control.
  for (std::size_t j = 0; j < keys.size(); ++j) unknown.set(Value(static_cast<int>(10 + j)), overall[j]);
  const std::string needs_labels =
      "A control keyed by label needs `labels`, the label of each column of aux_vars in column order (for a matrix "
      "from build_aux_matrix, the keys of its template), so that each total reaches the column its key names.";
  struct Keyed {
    const char* name;
    const oru::KeyMap<double>* control;
    std::optional<std::vector<Value>> labels;
    std::string refusal;  // empty: the totals are met
  };
  const std::vector<Keyed> keyed = {
      {"template, labels", &aux.template_global, keys, ""},
      {"keys in another order, labels", &swapped, keys, ""},
      {"template, no labels", &aux.template_global, std::nullopt, needs_labels},
      {"keys in another order, no labels", &swapped, std::nullopt, needs_labels},
      {"unknown keys, no labels", &unknown, std::nullopt, needs_labels},
      {"unknown keys, labels", &unknown, keys,
       "Control keys mismatch. Missing: [(\"Cat('sex')\", 1), (\"Cat('sex')\", 2), (\"Cat('agegrp')\", 1), "
       "(\"Cat('agegrp')\", 2), 3], Extra: [10, 11, 12, 13, 14]"},
  };
  for (const Keyed& k : keyed) {
    SCOPED_TRACE(k.name);
    const State unchanged = state(s);
    // No column named "keyed" may appear: the weights-only call returns its vector without storing
    // it, and the other calls are refused, so the sample must be unchanged after each case.
    const oru::CalibrateMatrixOptions o{.wgt_name = "keyed", .labels = k.labels};
    if (k.refusal.empty()) {
      expect_met(s.weighting().calibrate_matrix_weights(aux.matrix, *k.control, o), aux.matrix, aux.template_global,
                 Value());
    } else {
      // Both entry points are tried, since the one that stores a column and the one that returns
      // the vector have to refuse in the same words.
      EXPECT_EQ(error_text([&] { s.weighting().calibrate_matrix(aux.matrix, *k.control, o); }), k.refusal);
      EXPECT_EQ(error_text([&] { (void)s.weighting().calibrate_matrix_weights(aux.matrix, *k.control, o); }),
                k.refusal);
    }
    expect_unchanged(s, unchanged);
  }

  // With by, each region has a template of its own, which is filled with that region's totals and
  // put into control; the matrix stays one table over the whole sample.
  oru::AuxMatrix dom = s.weighting().build_aux_matrix(x, {.by = "region"});
  oru::KeyMap<oru::DomainControl> control;
  for (const auto& [k, totals] : per_region) {
    ASSERT_TRUE(dom.template_by.contains(k));
    oru::KeyMap<double>& tpl = *dom.template_by.find(k);
    EXPECT_EQ(tpl.keys(), keys);
    fill(tpl, totals);
    control.set(k, oru::DomainControl(tpl));
  }
  // A name of its own is given because calib_wgt exists from the call above.
  s.weighting().calibrate_matrix(dom.matrix, control, {.by = "region", .wgt_name = "cal_region", .labels = keys});
  for (const auto& [k, totals] : per_region) expect_met(col(s, "cal_region"), dom.matrix, dom.template_by.at(k), k);

  // Labels no two terms share stay as they are; a term given twice is refused.
  EXPECT_EQ(s.weighting().build_aux_matrix({"age", oru::Cat("region")}).template_global.keys(),
            (std::vector<Value>{"age", "N", "S"}));
  const State before = state(s);
  EXPECT_EQ(error_text([&] { (void)s.weighting().build_aux_matrix({oru::Cat("sex"), "age", oru::Cat("sex")}); }),
            "Term 'Cat('sex')' is given more than once in `x`.");
  expect_unchanged(s, before);
}

// A raking that stops at max_iter without converging is noted on the sample,
// once for the design weight and once for the replicates that missed, and
// only when the whole operation succeeds; a converged raking notes nothing.
TEST(WeightingRake, MissedConvergenceIsNotedOnTheSample) {
  oru::ControlsType controls;
  controls.set("sex", oru::DomainScalarMap{{"m", 6.0}, {"f", 4.0}});
  controls.set("region", oru::DomainScalarMap{{"a", 5.0}, {"b", 5.0}});
  struct Case {
    const char* name;
    std::int64_t max_iter;
    std::vector<std::string> details;  // the warnings' details, in order
  };
  // One pass does sex, then region. The weights go from 2, 2, 4 to 2, 4, 4 and then, with factors
  // 5/6 and 5/4, to 1.667, 3.333, 5. Record 2 moved most: 3.333 / 2 - 1 = 0.666667, far above the
  // tolerance.
  const std::string missed_w =
      "Raking of 'w' did not converge after 1 iterations: the largest relative change of a weight in the last pass "
      "was 0.666667 (tol 0.0001), so the raked weights may miss the controls.";
  // The replicates share one warning that reports the largest change among them. It is p2's: 2, 2,
  // 2 becomes 3, 4, 3 by sex and 2.143, 2.857, 5 by region, so record 3 changed by 5 / 2 - 1 =
  // 1.5.
  const std::string missed_reps =
      "Raking of 2 replicates ('p1', 'p2') did not converge after 1 iterations: the largest relative change of a "
      "weight in the last pass was 1.5 (tol 0.0001), so the raked weights may miss the controls.";
  const std::vector<Case> cases = {{"one pass", 1, {missed_w, missed_reps}}, {"enough passes", 100, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sample s = three(true);
    testing::internal::CaptureStdout();
    s.weighting().rake({.controls = controls, .max_iter = c.max_iter});
    (void)testing::internal::GetCapturedStdout();
    const std::vector<oru::OruWarning> got = s.warnings().list();
    // The order is fixed too: the design weight's warning first, then the one for the replicates.
    ASSERT_EQ(got.size(), c.details.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].code(), "CONVERGENCE_FAILED");
      EXPECT_EQ(got[i].level(), oru::Severity::WARNING);
      EXPECT_EQ(got[i].where(), "Sample.weighting.rake");
      EXPECT_EQ(got[i].param(), "max_iter");
      EXPECT_EQ(got[i].detail(), c.details[i]);
    }
    if (c.max_iter == 1) {
      EXPECT_EQ(got[0].var(), "w");
      // The second warning speaks for several columns, so var stays empty and the detail lists
      // them.
      EXPECT_EQ(got[1].var(), std::nullopt);
      // One pass leaves sex 'm' at 5/6·2 + 5/4·4 = 6.667 against its 6.
      const std::vector<double> raked = col(s, "oru_raked_w");
      EXPECT_GT(std::fabs(raked[0] + raked[2] - 6.0), 0.5);
    }
  }

  // A replicate refused after the design weight missed: nothing is noted.
  Sample r(table(R"({"w": [2.0, 2.0, 4.0], "region": ["a", "a", "b"], "sex": ["m", "f", "m"],
                     "p1": [1.0, 3.0, 4.0], "p2": [2.0, 0.0, 2.0]})"),
           Design({.wgt = "w"}).update_rep_weights({.method = oru::EstMethod::BOOTSTRAP, .prefix = "p", .n_reps = 2}));
  // After one pass w has missed; then p2 turns out to give category f weight 0, which no factor
  // can raise to 4. The warning about w must be dropped with the rest of the operation, or the
  // sample would carry a note on weights it does not hold.
  const State before = state(r);
  testing::internal::CaptureStdout();
  EXPECT_EQ(error_text([&] { r.weighting().rake({.controls = controls, .max_iter = 1}); }),
            "Cannot rake replicate 'p2': it gives no weight to category 'f' of margin 'sex', whose control total is "
            "4.0.");
  (void)testing::internal::GetCapturedStdout();
  expect_unchanged(r, before);
  EXPECT_TRUE(r.warnings().empty());
}

TEST(WeightingRake, FactorsAndQuietReplicates) {
  Sample s(table(R"({"w": [1.0, 1.0, 1.0, 1.0], "sex": ["m", "f", "m", "f"], "q1": [1.0, 2.0, 1.0, 2.0],
                     "q2": [2.0, 2.0, 2.0, 2.0]})"),
           Design({.wgt = "w"}).update_rep_weights({.method = oru::EstMethod::BOOTSTRAP, .prefix = "q", .n_reps = 2}));
  oru::ControlsType factors;
  // Factors act as relative shares of the current total: m gets 2/3 and f 1/3 of 4, that is 8/3
  // and 4/3, each over two records.
  factors.set("sex", oru::DomainScalarMap{{"m", 2.0}, {"f", 1.0}});
  // The first pass moves the weights from 1 to 4/3 and 2/3, a change of 1/3, and the second finds
  // nothing left to move, which gives the two printed lines.
  testing::internal::CaptureStdout();
  s.weighting().rake({.factors = factors, .rep_wgts_prefix = "rq", .display_iter = true});
  const std::string out = testing::internal::GetCapturedStdout();
  // Iteration lines for the design weight only: two passes, none for the replicates.
  EXPECT_EQ(out, "  Iteration 1: Max Rel Diff = 0.333333\n  Iteration 2: Max Rel Diff = 0\n");
  // The same numbers are expected in rq1: taken from q1's own total of 6, the shares would give 2,
  // 1, 2, 1 instead.
  expect_near_all(col(s, "oru_raked_w"), {4.0 / 3, 2.0 / 3, 4.0 / 3, 2.0 / 3});
  // Replicates are raked to the totals derived from the design weight.
  expect_near_all(col(s, "rq1"), {4.0 / 3, 2.0 / 3, 4.0 / 3, 2.0 / 3});
  EXPECT_EQ(oru::detail::internals(s)._design().rep_wgts()->prefix(), "rq");
}
