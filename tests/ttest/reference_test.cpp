// One-sample, paired, two-group and per-domain t-tests of a stratified
// clustered design (PSUs numbered afresh in each stratum) against numbers made
// offline with R's survey package (tests/data/ttest/make_reference.R).
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <stdexcept>
#include <string>

#include "estimation/csv.hpp"
#include "oru/categorical/base.hpp"
#include "oru/core/sample.hpp"
#include "oru/frame/dataframe.hpp"

namespace {

using oru::number_to_double;

std::string data_path(const std::string& file) { return std::string(ORU_TEST_DATA_DIR) + "/ttest/" + file; }

// The table is read once, on the first call, and kept in a static local: the first column is the
// key, the second the number. A key that is absent throws and so fails the test, where operator[]
// on a map would yield 0.
double ref_value(const std::string& key) {
  static const std::map<std::string, double> m = [] {
    std::map<std::string, double> out;
    const auto text = oru::estimation_test::read_csv_text(data_path("ttest_reference.csv"));
    for (const auto& row : text.rows) out[row.at(0)] = std::stod(row.at(1));
    return out;
  }();
  const auto it = m.find(key);
  if (it == m.end()) throw std::runtime_error("no reference value " + key);
  return it->second;
}

// The tolerance scales with the reference value: for want = 12.5 the allowed gap is 1.25e-7. A
// reference of exactly 0 would shrink it to nothing, so there `tol` is used as an absolute bound.
void expect_rel(double got, double want, const std::string& what, double tol = 1e-8) {
  EXPECT_NEAR(got, want, tol * (want == 0.0 ? 1.0 : std::fabs(want))) << what;
}

oru::Sample sample() {
  return oru::Sample(oru::estimation_test::read_csv_frame(data_path("ttest_data.csv")),
                     oru::Design({.stratum = "stratum", .wgt = "w", .psu = "psu"}));
}

// `prefix` must carry its trailing dot, since the keys are made by plain joining: "one." and "t"
// give "one.t".
void expect_stats(const oru::TTestStats& s, const std::string& prefix) {
  expect_rel(s.value, ref_value(prefix + "t"), prefix + "t");
  expect_rel(number_to_double(s.df), ref_value(prefix + "df"), prefix + "df");
  expect_rel(s.p_value.less_than, ref_value(prefix + "p_lt"), prefix + "p_lt");
  expect_rel(s.p_value.greater_than, ref_value(prefix + "p_gt"), prefix + "p_gt");
  expect_rel(s.p_value.not_equal, ref_value(prefix + "p_ne"), prefix + "p_ne");
}

TEST(TTestReference, OneSampleAndPaired) {
  oru::Sample s = sample();
  const oru::TTestOneGroup one = s.categorical().ttest_one_group("y", 12);
  // ASSERT leaves the test on failure, which keeps the indexing below within bounds.
  ASSERT_EQ(one.estimates.size(), 1U);
  expect_rel(number_to_double(one.estimates[0].est), ref_value("one.est"), "one.est");
  expect_rel(number_to_double(one.estimates[0].se), ref_value("one.se"), "one.se");
  expect_stats(*one.stats, "one.");

  const oru::TTestResults paired = s.categorical().ttest("y", {.y_pair = "y0"});
  // A paired test comes back as a one-group record on the difference of the two columns, so it is
  // read like the one-sample result above.
  const auto& p = std::get<oru::TTestOneGroup>(paired[0]);
  EXPECT_EQ(p.y, "oru_y_minus_y0");
  expect_rel(number_to_double(p.estimates[0].est), ref_value("paired.est"), "paired.est");
  expect_rel(number_to_double(p.estimates[0].se), ref_value("paired.se"), "paired.se");
  expect_stats(*p.stats, "paired.");
}

TEST(TTestReference, TwoGroups) {
  oru::Sample s = sample();
  const oru::TTestResults res = s.categorical().ttest("y", {.group = "g"});
  ASSERT_EQ(res.size(), 1U);
  const auto& t = std::get<oru::TTestTwoGroups>(res[0]);
  // The level order matters for what follows: estimates[0] is compared with group a and
  // estimates[1] with group b.
  EXPECT_EQ(t.groups->levels, (std::vector<oru::Category>{"a", "b"}));
  expect_rel(number_to_double(t.estimates[0].est), ref_value("two.est_a"), "est a");
  expect_rel(number_to_double(t.estimates[1].est), ref_value("two.est_b"), "est b");
  expect_rel(number_to_double(t.estimates[0].se), ref_value("two.se_a"), "se a");
  expect_rel(number_to_double(t.estimates[1].se), ref_value("two.se_b"), "se b");
  expect_stats(*t.stats->equal_var, "two.");
  // This is exact equality: both variance assumptions give the same statistics here, so comparing
  // `equal_var` with the reference covers `unequal_var` too.
  EXPECT_EQ(*t.stats->equal_var, *t.stats->unequal_var);
  // R reports the second group minus the first, on degf - 1.
  expect_rel(-t.stats->equal_var->value, ref_value("two.r_t"), "R's sign");
  // R's degrees of freedom are one lower, so 29 here would match 28 there.
  expect_rel(number_to_double(t.stats->equal_var->df) - 1.0, ref_value("two.r_df"), "R's df");
}

TEST(TTestReference, OneSampleTestPerDomain) {
  oru::Sample s = sample();
  const oru::TTestResults res = s.categorical().ttest("y", {.mean_h0 = 12.0, .by = "region"});
  // There is one test per region, in region order, so position r - 1 below belongs to region r.
  ASSERT_EQ(res.size(), 3U);
  for (int r = 1; r <= 3; ++r) {
    const std::string prefix = "dom" + std::to_string(r) + ".";
    const auto& t = std::get<oru::TTestOneGroup>(res[r - 1]);
    // In a one-group test the domain sits in the row's group fields. The level is text: region 1
    // is expected as "1".
    EXPECT_EQ(t.estimates[0].group, std::optional<std::string>("region"));
    EXPECT_EQ(t.estimates[0].group_level, std::optional<oru::Category>(std::to_string(r)));
    expect_rel(number_to_double(t.estimates[0].est), ref_value(prefix + "est"), prefix + "est");
    expect_rel(number_to_double(t.estimates[0].se), ref_value(prefix + "se"), prefix + "se");
    expect_stats(*t.stats, prefix);
  }
}

TEST(TTestReference, TwoGroupsWithinEachDomain) {
  oru::Sample s = sample();
  const oru::TTestResults res = s.categorical().ttest("y", {.group = "g", .by = "region"});
  ASSERT_EQ(res.size(), 3U);
  for (int r = 1; r <= 3; ++r) {
    const std::string prefix = "domtwo" + std::to_string(r) + ".";
    const auto& t = std::get<oru::TTestTwoGroups>(res[r - 1]);
    ASSERT_EQ(t.estimates.size(), 2U);
    // Here `group` is taken by g, so the domain is kept in `by` and `by_level`, unlike the
    // one-sample rows, where it fills the group fields.
    for (const auto& e : t.estimates) {
      EXPECT_EQ(e.by, std::optional<std::string>("region"));
      EXPECT_EQ(e.by_level, std::optional<oru::Category>(std::to_string(r)));
      EXPECT_EQ(e.group, std::optional<std::string>("g"));
    }
    expect_rel(number_to_double(t.estimates[0].est), ref_value(prefix + "est_a"), prefix + "est_a");
    expect_rel(number_to_double(t.estimates[1].est), ref_value(prefix + "est_b"), prefix + "est_b");
    expect_stats(*t.stats->equal_var, prefix);
  }
}

}  // namespace
