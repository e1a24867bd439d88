// T-test records: defaults, estimate rows from Taylor rows, mapping forms and
// the tag "kind", the collection's operations, and the checks run before printing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "categorical/ttest_render_blocks.hpp"
#include "oru/categorical/ttest.hpp"
#include "oru/errors/dimension_errors.hpp"
#include "oru/errors/method_errors.hpp"
#include "oru/estimation/estimate.hpp"
#include "oru/exceptions.hpp"

namespace {

using oru::Category;
using oru::GroupLevels;
using oru::TtestEst;
using oru::TTestOneGroup;
using oru::TTestResults;
using oru::TTestTwoGroups;
namespace ttests = oru::ttests;

// Rows differ in group, level and estimate alone. The standard error, CV and limits stay constant
// whatever `e` is, so these rows suit tests of labels and presence, not of whether the numbers
// agree.
TtestEst ttest_est(std::optional<std::string> group, std::optional<Category> level, double e = 1.0) {
  return TtestEst{.group = std::move(group), .group_level = std::move(level), .y = "y", .est = e, .se = 0.1,
                  .cv = 0.1, .lci = 0.8, .uci = 1.2};
}

// The level list goes into the record unchecked, which lets a test build a record with three
// levels and leave it to the validator to reject it.
TTestTwoGroups two(std::vector<TtestEst> ests, std::vector<Category> levels = {"F", "M"}) {
  return TTestTwoGroups{.y = "y", .groups = GroupLevels{.var = "sex", .levels = std::move(levels)},
                        .estimates = std::move(ests)};
}

TEST(TTestRecords, DefaultsAndEstimateRows) {
  const TTestOneGroup one{.y = "y"};
  EXPECT_EQ(one.mean_h0, oru::Number(0.0));
  EXPECT_TRUE(one.estimates.empty());
  EXPECT_FALSE(one.stats.has_value());
  EXPECT_EQ(one.alpha, 0.05);
  const TTestTwoGroups t{.y = "y", .groups = GroupLevels{.var = "g", .levels = {1, 2}}};
  EXPECT_FALSE(t.paired);
  EXPECT_FALSE(t.stats.has_value());
  // The extra parentheses keep the comma inside the braces from being read as a separator of macro
  // arguments.
  EXPECT_EQ(oru::TwoVarianceStats{}, (oru::TwoVarianceStats{std::nullopt, std::nullopt}));

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const oru::ParamEst domain_row{.by = std::vector<std::string>{"sex"}, .by_level = std::vector<Category>{"F"},
                                 .y = "income", .est = 2.0, .se = nan, .cv = 0.5,
                                 .lci = -std::numeric_limits<double>::infinity(), .uci = 3.0};
  // The conversion moves the domain into the group fields: by = {"sex"} with by_level = {"F"}
  // becomes group "sex", level "F", and the new row's own `by` and `by_level` stay unset.
  const TtestEst e = TtestEst::from_param(domain_row);
  EXPECT_EQ(e.group, std::optional<std::string>("sex"));
  EXPECT_EQ(e.group_level, std::optional<Category>("F"));
  EXPECT_FALSE(e.by.has_value());
  EXPECT_FALSE(e.by_level.has_value());
  // NaN compares unequal to itself, so it needs isnan; the minus infinity on the next line can be
  // compared directly.
  EXPECT_TRUE(std::isnan(oru::number_to_double(e.se)));
  EXPECT_EQ(e.lci, oru::Number(-std::numeric_limits<double>::infinity()));
  const TtestEst whole = TtestEst::from_param({.y = "y", .est = 1.0, .se = 0.1, .cv = 0.1, .lci = 0.8, .uci = 1.2});
  EXPECT_FALSE(whole.group.has_value());
  EXPECT_FALSE(whole.group_level.has_value());
}

TEST(TTestRecords, MappingFormsCarryTheKind) {
  const TTestOneGroup one{.y = "y", .mean_h0 = std::int64_t{3}, .estimates = {ttest_est(std::nullopt, std::nullopt)},
                          .stats = oru::TTestStats{.df = 4.0, .value = 2.5,
                                                   .p_value = {.less_than = 0.9, .greater_than = 0.1,
                                                               .not_equal = 0.2}}};
  const nlohmann::ordered_json d1 = one.to_dict();
  // An ordered_json keeps insertion order, so its first entry shows that the tag is written ahead
  // of the other fields.
  EXPECT_EQ(d1.begin().key(), "kind");
  EXPECT_EQ(d1["kind"], "one");
  const TTestTwoGroups t = two({ttest_est("sex", Category("F"))});
  EXPECT_EQ(t.to_dict()["kind"], "two");
  // std::get throws if the tag led to the wrong record type, so these two lines check the choice
  // of type as well as the round trip of the field values.
  EXPECT_EQ(std::get<TTestOneGroup>(oru::ttest_from_dict(d1)), one);
  EXPECT_EQ(std::get<TTestTwoGroups>(oru::ttest_from_dict(t.to_dict())), t);
  nlohmann::ordered_json bad = d1;
  bad["kind"] = "three";
  EXPECT_THROW((void)oru::ttest_from_dict(bad), oru::ValueError);
}

TEST(TTestRecords, CollectionOperations) {
  const TTestResults empty;
  EXPECT_EQ(empty.size(), 0U);
  EXPECT_EQ(empty.begin(), empty.end());
  EXPECT_THROW((void)empty[0], oru::IndexError);
  const TTestResults three({TTestOneGroup{.y = "a"}, TTestOneGroup{.y = "b"}, two({})});
  EXPECT_EQ(three.size(), 3U);
  // Negative indexes count from the end: with three tests, -1 is position 2 and -3 is position 0.
  // Valid indexes run from -3 to 2, so 3 and -4 are the first ones outside on either side.
  EXPECT_TRUE(std::holds_alternative<TTestTwoGroups>(three[-1]));
  EXPECT_EQ(std::get<TTestOneGroup>(three[-3]).y, "a");
  EXPECT_THROW((void)three[3], oru::IndexError);
  EXPECT_THROW((void)three[-4], oru::IndexError);
  // Slices take a half-open range and clamp it instead of throwing: (1, 10) gives positions 1 and
  // 2, (-2, -1) becomes 1 up to but not including 2, and a start past the end gives an empty
  // collection.
  EXPECT_EQ(three.slice(1, 10).size(), 2U);
  EXPECT_EQ(std::get<TTestOneGroup>(three.slice(-2, -1)[0]).y, "b");
  EXPECT_TRUE(three.slice(2, 1).empty());
}

TEST(TTestChecks, OneGroup) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Both ends of the range are excluded. NaN has its own entry because comparisons such as alpha
  // <= 0 are false for it, so a check written only that way would let it through.
  for (const double alpha : {0.0, 1.0, -0.1, 1.5, nan}) {
    const TTestOneGroup t{.y = "y", .estimates = {ttest_est(std::nullopt, std::nullopt)}, .alpha = alpha};
    try {
      ttests::_validate_one_sample(t);
      ADD_FAILURE() << alpha;
    } catch (const oru::MethodError& e) {
      EXPECT_EQ(e.code(), "INVALID_RANGE");
      EXPECT_EQ(e.where(), std::optional<std::string>("TTestOneGroup"));
      EXPECT_EQ(e.detail(), "Parameter 'alpha' is out of range.");
    }
  }
  // A bad alpha is reported before the missing estimates.
  EXPECT_THROW(ttests::_validate_one_sample(TTestOneGroup{.y = "y", .alpha = 1.0}), oru::MethodError);
  // With the default alpha of 0.05 the range check passes, and the empty estimates are what gets
  // reported, as a different exception type.
  try {
    ttests::_validate_one_sample(TTestOneGroup{.y = "y"});
    ADD_FAILURE();
  } catch (const oru::DimensionError& e) {
    EXPECT_EQ(e.code(), "EMPTY_ESTIMATES");
    EXPECT_EQ(e.where(), std::optional<std::string>("TTestOneGroup"));
  }
  EXPECT_NO_THROW(ttests::_validate_one_sample(TTestOneGroup{.y = "y", .estimates = {ttest_est(std::nullopt, std::nullopt)}}));
}

TEST(TTestChecks, TwoGroups) {
  struct Case {
    const char* name;
    TTestTwoGroups record;
    const char* code;  // nullptr: passes
    std::string detail;
  };
  TTestTwoGroups unset_groups{.y = "y", .groups = std::nullopt, .estimates = {ttest_est("sex", Category("F"))}};
  TTestTwoGroups bad_alpha = two({ttest_est("sex", Category("F"))});
  bad_alpha.alpha = 0.0;
  // "other variables" also holds the undeclared level X, so its error shows that group variables
  // are checked before levels. Names are reported once and sorted: rows for treat, region and
  // region give ['region', 'treat'].
  const std::vector<Case> cases{
      {"alpha first", bad_alpha, "INVALID_RANGE", "Parameter 'alpha' is out of range."},
      {"groups unset", unset_groups, "INVALID_CHOICE",
       "Parameter 'groups.levels' must be one of ['tuple of length 2']."},
      {"three levels", two({ttest_est("sex", Category("F"))}, {"F", "M", "X"}), "INVALID_CHOICE",
       "Parameter 'groups.levels' must be one of ['tuple of length 2']."},
      {"no estimates", two({}), "EMPTY_ESTIMATES", "The table/test has no estimate rows."},
      {"other variables", two({ttest_est("sex", Category("X")), ttest_est("treat", Category(1)), ttest_est("region", Category(2)),
                               ttest_est("region", Category(3))}),
       "METHOD_NOT_APPLICABLE",
       "'estimates' cannot be used here: found estimates for other group variables ['region', 'treat']; "
       "expected only 'sex'."},
      {"undeclared level", two({ttest_est("sex", Category("M")), ttest_est("sex", Category("X")), ttest_est("sex", Category("F"))}),
       "GROUP_LEVELS_MISMATCH", "Group 'sex' expected levels ('F', 'M'), but estimates include ['F', 'M', 'X']."},
      {"one level only", two({ttest_est("sex", Category("F"))}), nullptr, ""},
      {"unset groups of rows ignored", two({ttest_est(std::nullopt, std::nullopt)}), nullptr, ""},
      {"levels equal by value", two({ttest_est("sex", Category(1.0))}, {1, 2}), nullptr, ""},
  };
  for (const auto& c : cases) {
    try {
      ttests::_validate_two_sample(c.record);
      EXPECT_EQ(c.code, nullptr) << c.name;
    } catch (const oru::OruError& e) {
      // Has to stop here for a case that should have passed: the next line compares with `c.code`,
      // which is then null.
      ASSERT_NE(c.code, nullptr) << c.name << ": " << e.detail();
      EXPECT_EQ(e.code(), c.code) << c.name;
      EXPECT_EQ(e.detail(), c.detail) << c.name;
      EXPECT_EQ(e.where(), std::optional<std::string>("TTestTwoGroups")) << c.name;
    }
  }
}

}  // namespace
