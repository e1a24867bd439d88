// The t-test engine: design degrees of freedom, the statistic with zero and
// undefined standard errors, p-values, dispatch and group checks, domain order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/categorical/ttesting.hpp"
#include "oru/exceptions.hpp"
#include "oru/value.hpp"
#include "support/numbers.hpp"

namespace {

namespace tt = oru::engine::categorical;
namespace est = oru::engine::estimation;
using oru::number_to_double;

using oru_test::kInf;
using oru_test::kNaN;

// Callers pass braced lists whose vector is gone once the statement ends, while Data keeps the
// labels as members, so the tests count on the result not depending on the vector passed in.
est::Labels ints(const std::vector<std::int64_t>& v) { return est::Labels::from(std::span<const std::int64_t>(v)); }

// The rule under test is distinct (stratum, unit) pairs minus strata, raised to 1 when the rows
// are not empty: 5 - 1 = 4 and 10 - 4 = 6, while 3 - 3 = 0 becomes 1.
TEST(SubpopDf, PrimaryUnitsCountWithinTheirStratum) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> stratum;  // empty: no strata
    std::vector<std::int64_t> psu;
    double df;
  };
  const std::vector<Case> cases{
      {"one stratum, 5 units", {1, 1, 1, 1, 1}, {1, 2, 3, 4, 5}, 4.0},
      {"no strata, 5 units", {}, {1, 2, 3, 4, 5}, 4.0},
      {"3 strata, 3 units: at least 1", {1, 2, 3}, {1, 2, 3}, 1.0},
      {"4 strata, 10 units", {1, 1, 1, 2, 2, 3, 3, 3, 4, 4}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 6.0},
  };
  for (const auto& c : cases) {
    const est::Labels s = ints(c.stratum);
    const est::Labels p = ints(c.psu);
    // An empty stratum vector becomes a default LabelsRef, which stands for no strata at all; the
    // units then count as lying in one stratum, giving 5 - 1 = 4.
    EXPECT_EQ(tt::_get_subpop_df({.stratum = c.stratum.empty() ? est::LabelsRef() : est::LabelsRef(s), .psu = p}),
              c.df)
        << c.name;
  }
  // Units numbered 1, 2 afresh in each of 10 strata: 20 units, df 10 (not 1).
  std::vector<std::int64_t> strata;
  std::vector<std::int64_t> units;
  // Each unit gets three rows, so the 60 records also show that repeated rows add no units.
  // Counting the unit codes alone would find 2 units, and 2 - 10 would be raised to 1.
  for (int h = 0; h < 10; ++h)
    for (int u = 1; u <= 2; ++u)
      for (int r = 0; r < 3; ++r) {
        strata.push_back(h);
        units.push_back(u);
      }
  EXPECT_EQ(tt::_get_subpop_df({.stratum = ints(strata), .psu = ints(units)}), 10.0);
}

// Unmasked, the rows hold units 1 and 2 in stratum 1 and 1, 2 and 3 in stratum 2. A mask limits
// both counts, units and strata, to the rows it marks with 1.
TEST(SubpopDf, MasksAndRowsAsUnits) {
  const est::Labels s = ints({1, 1, 1, 2, 2, 2});
  const est::Labels p = ints({1, 2, 2, 1, 2, 3});
  const std::vector<std::uint8_t> none(6, 0);
  const std::vector<std::uint8_t> all(6, 1);
  const std::vector<std::uint8_t> second{0, 0, 0, 1, 1, 1};
  // A mask that selects no row gives 0, not the minimum of 1 that applies when there are rows.
  EXPECT_EQ(tt::_get_subpop_df({.stratum = s, .psu = p, .mask = none}), 0.0);
  EXPECT_EQ(tt::_get_subpop_df({.stratum = s, .psu = p, .mask = all}), tt::_get_subpop_df({.stratum = s, .psu = p}));
  // Only stratum 2 is left, with three units: 3 - 1 = 2. Subtracting both strata of the full
  // design would give 1.
  EXPECT_EQ(tt::_get_subpop_df({.stratum = s, .psu = p, .mask = second}), 2.0);
  // Without units every record is one.
  EXPECT_EQ(tt::_get_subpop_df({.stratum = s, .mask = second}), 2.0);
  // Two unit labels against six stratum labels cannot be paired row by row, so the call must
  // throw.
  EXPECT_THROW((void)tt::_get_subpop_df({.stratum = s, .psu = ints({1, 2})}), oru::ValueError);
  // Neither strata nor units: n records minus 1.
  EXPECT_EQ(tt::_get_subpop_df({.n = 6}), 5.0);
}

TEST(TStatistic, ZeroAndUndefinedStandardErrors) {
  struct Case {
    double est, h0, se, t, lt, gt, ne;
  };
  // With a standard error of 0 the sign of est - h0 decides t: 5 - 3 gives +infinity, 1 - 3 gives
  // -infinity, and 3 - 3 gives 0 where plain division would give NaN. A NaN estimate or standard
  // error carries through to t and all three p-values.
  const std::vector<Case> cases{
      {5.0, 3.0, 0.0, kInf, 1.0, 0.0, 0.0},
      {1.0, 3.0, 0.0, -kInf, 0.0, 1.0, 0.0},
      {3.0, 3.0, 0.0, 0.0, 0.5, 0.5, 1.0},
      {5.0, 3.0, kNaN, kNaN, kNaN, kNaN, kNaN},
      {kNaN, 3.0, 1.0, kNaN, kNaN, kNaN, kNaN},
  };
  for (const auto& c : cases) {
    const double t = tt::_t_statistic(c.est, c.h0, c.se);
    // Called directly, this function turns an infinite t into the limits 0 and 1. The full tests
    // further down report NaN p-values for a zero standard error instead, so that rule must hold
    // outside this function.
    const oru::ComparisonProb p = tt::_p_values(t, 5.0);
    // NaN compares unequal to itself, so the undefined cases need isnan rather than EXPECT_EQ.
    if (std::isnan(c.t)) {
      EXPECT_TRUE(std::isnan(t) && std::isnan(p.less_than) && std::isnan(p.greater_than) && std::isnan(p.not_equal))
          << c.est << " " << c.se;
    } else {
      EXPECT_EQ(t, c.t);
      EXPECT_EQ(p.less_than, c.lt);
      EXPECT_EQ(p.greater_than, c.gt);
      EXPECT_EQ(p.not_equal, c.ne);
    }
  }
  // No degrees of freedom (an empty domain): no p-values.
  EXPECT_TRUE(std::isnan(tt::_p_values(1.0, 0.0).less_than));
  // The upper tail is computed directly, not as 1 - lower.
  const oru::ComparisonProb far = tt::_p_values(40.0, 30.0);
  // This tail is far smaller than the spacing of doubles near 1, so 1 - lower would round to
  // exactly 0 and fail here.
  EXPECT_GT(far.greater_than, 0.0);
  EXPECT_LT(far.greater_than, 1e-25);
}

// Eight rows in two strata, with units numbered 1 and 2 afresh in each, make four units and 4 - 2
// = 2 degrees of freedom. The weights add up to 10.5.
struct Data {
  std::vector<double> y{3.0, 5.0, 4.0, 8.0, 6.0, 7.0, 2.0, 9.0};
  std::vector<double> w{1.0, 2.0, 1.0, 1.5, 1.0, 2.0, 1.0, 1.0};
  est::Labels stratum = ints({1, 1, 1, 1, 2, 2, 2, 2});
  est::Labels psu = ints({1, 1, 2, 2, 1, 1, 2, 2});
  // Callers keep the Data object, and any labels they add, in named locals for as long as the
  // arguments are in use, and change y before calling this.
  tt::TTestArgs args() const {
    return {.y = y, .y_name = "y", .wgt = w, .stratum = stratum, .psu = psu};
  }
};

TEST(TTestEngine, OneSampleRecord) {
  const Data d;
  tt::TTestArgs a = d.args();
  a.mean_h0 = 4.0;
  a.alpha = 0.1;
  const oru::TTestOneGroup r = tt::_one_sample_one_group(a);
  EXPECT_EQ(r.y, "y");
  EXPECT_EQ(r.mean_h0, oru::Number(4.0));
  EXPECT_EQ(r.alpha, 0.1);
  ASSERT_EQ(r.estimates.size(), 1U);
  EXPECT_FALSE(r.estimates[0].group.has_value());
  const double mean = number_to_double(r.estimates[0].est);
  // The numerator is the sum of weight times y, 60, so the mean is about 5.714; an unweighted mean
  // would be 5.5.
  EXPECT_NEAR(mean, (3 + 10 + 4 + 12 + 6 + 14 + 2 + 9) / 10.5, 1e-12);
  EXPECT_NEAR(r.stats->value, (mean - 4.0) / number_to_double(r.estimates[0].se), 1e-12);
  // (stratum, unit) pairs 4 minus 2 strata.
  EXPECT_EQ(r.stats->df, oru::Number(2.0));
}

// A standard error of 0 leaves nothing to refer t to: t is the signed
// infinity (or 0), and the test has no p-values (it once gave p = 0 for an
// infinite t), on every road.
TEST(TTestEngine, ZeroStandardErrorGivesSignedInfinityAndNoPValues) {
  auto no_p = [](const oru::TTestStats& st) {
    EXPECT_TRUE(std::isnan(st.p_value.less_than));
    EXPECT_TRUE(std::isnan(st.p_value.greater_than));
    EXPECT_TRUE(std::isnan(st.p_value.not_equal));
  };
  // Every unit has the same mean: no between-unit variation.
  Data d;
  d.y = {5, 5, 5, 5, 5, 5, 5, 5};
  tt::TTestArgs a = d.args();
  // The mean is 5, so t is (5 - 4) / 0, +infinity; the degrees of freedom stay 2 because they come
  // from the design and not from the values.
  a.mean_h0 = 4;
  const oru::TTestOneGroup r = tt::_one_sample_one_group(a);
  EXPECT_EQ(r.stats->value, kInf);
  EXPECT_EQ(r.stats->df, oru::Number(2.0));
  no_p(*r.stats);
  // Now the numerator is 0 as well: t is 0, yet the p-values must still be NaN, not the 0.5, 0.5
  // and 1 of an ordinary t of 0.
  a.mean_h0 = 5;
  EXPECT_EQ(tt::_one_sample_one_group(a).stats->value, 0.0);
  no_p(*tt::_one_sample_one_group(a).stats);
  // Per domain alike.
  const est::Labels dom = est::Labels::from(std::vector<std::string>{"a", "a", "a", "a", "b", "b", "b", "b"});
  a.by = dom;
  a.by_name = "dom";
  for (const auto& item : tt::_ttest_by(a)) no_p(*std::get<oru::TTestOneGroup>(item).stats);
  // Two groups, each the same value in every unit: the difference has no variance.
  Data g;
  // Group a is 1 in every row and group b is 3, so the difference, first minus second, is -2 and t
  // is -infinity.
  g.y = {1, 3, 1, 3, 1, 3, 1, 3};
  const est::Labels two = est::Labels::from(std::vector<std::string>{"a", "b", "a", "b", "a", "b", "a", "b"});
  tt::TTestArgs b = g.args();
  b.group = two;
  b.group_name = "g";
  const auto two_groups = std::get<oru::TTestTwoGroups>(tt::_ttest(b));
  EXPECT_EQ(two_groups.stats->equal_var->value, -kInf);
  no_p(*two_groups.stats->equal_var);
  no_p(*two_groups.stats->unequal_var);
  // The groups alternate by row, so each domain of four rows still holds both groups, as a
  // two-group test requires.
  b.by = dom;
  b.by_name = "dom";
  for (const auto& item : tt::_ttest_by(b)) no_p(*std::get<oru::TTestTwoGroups>(item).stats->equal_var);
}

TEST(TTestEngine, ANullValueThatIsNotFiniteIsRefused) {
  const Data d;
  const est::Labels two = est::Labels::from(std::vector<std::string>{"b", "b", "a", "a", "b", "a", "b", "a"});
  for (const double h0 : {kNaN, kInf, -kInf}) {
    tt::TTestArgs a = d.args();
    a.mean_h0 = h0;
    const std::string message = "mean_h0 must be a finite number; got " + oru::format_real(h0);
    // The whole message is compared, and an exception of another type is not caught here, so it
    // fails the test.
    auto refused = [&](auto&& call) {
      try {
        call();
        ADD_FAILURE() << "no error for " << h0;
      } catch (const oru::ValueError& e) {
        EXPECT_EQ(std::string(e.what()), message);
      }
    };
    refused([&] { (void)tt::_one_sample_one_group(a); });
    refused([&] { (void)tt::_ttest_by(a); });
    // The first two calls run without a group, on the one-sample road; from here on the same null
    // value goes through the two-group road.
    a.group = two;
    a.group_name = "g";
    refused([&] { (void)tt::_one_sample_two_groups(a); });
    refused([&] { (void)tt::_ttest(a); });
  }
}

TEST(TTestEngine, DispatchAndGroupChecks) {
  const Data d;
  const est::Labels two = est::Labels::from(std::vector<std::string>{"b", "b", "a", "a", "b", "a", "b", "a"});
  const est::Labels three = ints({1, 2, 3, 1, 2, 3, 1, 2});
  tt::TTestArgs a = d.args();
  // The arguments now have two faults, no group name and three levels, and the message expected
  // below shows that the name is checked first.
  a.group = three;
  try {
    (void)tt::_ttest(a);
    ADD_FAILURE() << "a missing group name must be refused";
  } catch (const oru::ValueError& e) {
    EXPECT_STREQ(e.what(), "group_name must be provided when group is provided");
  }
  a.group_name = "g";
  try {
    (void)tt::_ttest(a);
    ADD_FAILURE() << "three groups must be refused";
  } catch (const oru::ValueError& e) {
    EXPECT_STREQ(e.what(), "T-test requires exactly 2 groups, found 3.");
  }
  a.group = two;
  a.mean_h0 = 0;
  // The first row belongs to b, so taking the levels in row order would put b first and turn the
  // sign of the difference.
  const auto r = std::get<oru::TTestTwoGroups>(tt::_ttest(a));
  // Groups in ascending order: a first, whatever the row order.
  EXPECT_EQ(r.groups->var, "g");
  EXPECT_EQ(r.groups->levels, (std::vector<oru::Category>{"a", "b"}));
  EXPECT_EQ(r.estimates[0].group_level, std::optional<oru::Category>("a"));
  EXPECT_FALSE(r.paired);
  // The record carries both an equal-variance and an unequal-variance entry, and the two must be
  // identical.
  EXPECT_EQ(r.stats->equal_var, r.stats->unequal_var);
  // Testing the difference against itself gives t = 0.
  a.mean_h0 = number_to_double(r.estimates[0].est) - number_to_double(r.estimates[1].est);
  EXPECT_NEAR(std::get<oru::TTestTwoGroups>(tt::_ttest(a)).stats->equal_var->value, 0.0, 1e-12);
  // Without by, _ttest_by gives that one record.
  a.mean_h0 = 0;
  // The null value is back at 0 because r was computed with 0 and the whole records are compared.
  const auto list = tt::_ttest_by(a);
  ASSERT_EQ(list.size(), 1U);
  EXPECT_EQ(std::get<oru::TTestTwoGroups>(list[0]), r);
}

TEST(TTestEngine, DomainsInOrderWithTheirOwnDegreesOfFreedom) {
  const Data d;
  // Domain "x" lies in stratum 1 only (2 units), "y" spans both strata (4 units).
  const est::Labels by = est::Labels::from(std::vector<std::string>{"y", "x", "y", "x", "y", "y", "y", "y"});
  tt::TTestArgs a = d.args();
  a.by = by;
  a.by_name = "dom";
  a.mean_h0 = 5;
  const auto res = tt::_ttest_by(a);
  ASSERT_EQ(res.size(), 2U);
  // Domains come in ascending order, so x is first although the first row belongs to y.
  const auto& x = std::get<oru::TTestOneGroup>(res[0]);
  const auto& y = std::get<oru::TTestOneGroup>(res[1]);
  EXPECT_EQ(x.estimates[0].group_level, std::optional<oru::Category>("x"));
  EXPECT_EQ(x.estimates[0].group, std::optional<std::string>("dom"));
  // Each domain subtracts only the strata it reaches: 2 - 1 = 1 for x and 4 - 2 = 2 for y.
  EXPECT_EQ(x.stats->df, oru::Number(1.0));
  EXPECT_EQ(y.stats->df, oru::Number(2.0));
  // The domain estimate is the whole-design domain mean, not a subset estimate.
  tt::TTestArgs whole = d.args();
  // Using the domain labels as the group makes x level 0 and y level 1 of one test on all rows, so
  // the figures must match exactly.
  whole.group = by;
  whole.group_name = "dom";
  const auto two = std::get<oru::TTestTwoGroups>(tt::_ttest(whole));
  EXPECT_EQ(x.estimates[0].se, two.estimates[0].se);
  EXPECT_EQ(y.estimates[0].est, two.estimates[1].est);
}

// The sample as a whole has groups a and b, but domain 2 has only a. Levels are counted within
// each domain, and one domain that falls short refuses the whole call.
TEST(TTestEngine, GroupsWithinDomainsNeedTwoGroupsEach) {
  const Data d;
  const est::Labels by = ints({1, 1, 1, 1, 2, 2, 2, 2});
  const est::Labels g = est::Labels::from(std::vector<std::string>{"a", "b", "a", "b", "a", "a", "a", "a"});
  tt::TTestArgs a = d.args();
  a.by = by;
  a.by_name = "dom";
  a.group = g;
  a.group_name = "g";
  try {
    (void)tt::_ttest_by(a);
    ADD_FAILURE() << "a domain with one group must be refused";
  } catch (const oru::ValueError& e) {
    EXPECT_STREQ(e.what(), "T-test requires exactly 2 groups, found 1.");
  }
  a.group_name = std::nullopt;
  EXPECT_THROW((void)tt::_ttest_by(a), oru::ValueError);
}

TEST(TTestEngine, LengthsAreChecked) {
  const Data d;
  tt::TTestArgs a = d.args();
  const std::vector<double> short_w{1.0, 2.0};
  a.wgt = short_w;
  EXPECT_THROW((void)tt::_one_sample_one_group(a), oru::ValueError);
  // Starting again from the fixture restores the eight weights, leaving the two domain labels as
  // the only wrong length.
  a = d.args();
  const est::Labels short_by = ints({1, 2});
  a.by = short_by;
  EXPECT_THROW((void)tt::_ttest_by(a), oru::ValueError);
}

}  // namespace
