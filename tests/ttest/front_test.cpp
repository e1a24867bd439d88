// Categorical::ttest_one_group and Categorical::ttest on a sample: the roads
// by option, paired names, domains as texts, missing values, design columns,
// refused combinations, and the sample left as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "oru/categorical/base.hpp"
#include "oru/core/sample.hpp"
#include "oru/core/warnings.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/frame/errors.hpp"

namespace {

using oru::Category;
using oru::Design;
using oru::Sample;
using oru::TTestOneGroup;
using oru::TTestTwoGroups;
using oru::number_to_double;
namespace fr = oru::frame;

fr::DataFrame people() {
  return fr::DataFrame::from_json(R"({
    "stratum": [1, 1, 1, 1, 2, 2, 2, 2, 2, 2],
    "psu":     [1, 1, 2, 2, 1, 1, 2, 2, 3, 3],
    "w":       [2.0, 3.0, 2.5, 1.5, 4.0, 2.0, 3.0, 1.0, 2.0, 3.0],
    "x":       [10.0, 12.0, 9.0, 14.0, 11.0, 13.0, 8.0, 15.0, 12.0, 10.0],
    "x0":      [9.0, 12.5, 8.0, 13.0, 11.0, 12.0, 8.5, 14.0, 11.0, 10.0],
    "sex":     ["f", "m", "f", "m", "m", "f", "f", "m", "f", "m"],
    "three":   ["a", "b", "c", "a", "b", "c", "a", "b", "c", "a"],
    "region":  [1, 2, 3, 4, 1, 2, 3, 4, 10, 10]
  })");
}

Design design() { return Design({.stratum = "stratum", .wgt = "w", .psu = "psu"}); }

TEST(TTestFront, RoadsByOption) {
  Sample s(people(), design());
  // y alone: one one-sample test against the integer 0.
  const oru::TTestResults only = s.categorical().ttest("x");
  ASSERT_EQ(only.size(), 1U);
  const auto& t0 = std::get<TTestOneGroup>(only[0]);
  EXPECT_EQ(t0.mean_h0, oru::Number(std::int64_t{0}));
  EXPECT_EQ(s.categorical().ttest_one_group("x", std::int64_t{0}), t0);
  // PSUs 1, 2 in stratum 1 and 1, 2, 3 in stratum 2: 5 units minus 2 strata.
  EXPECT_EQ(t0.stats->df, oru::Number(3.0));

  // Paired: the mean of the differences under the paired name.
  const auto p = std::get<TTestOneGroup>(s.categorical().ttest("x", {.y_pair = "x0"})[0]);
  EXPECT_EQ(p.y, "oru_x_minus_x0");
  EXPECT_EQ(p.estimates[0].y, "oru_x_minus_x0");
  const double diff = (2 * 1.0 + 3 * -0.5 + 2.5 * 1.0 + 1.5 * 1.0 + 0 + 2 * 1.0 + 3 * -0.5 + 1 * 1.0 + 2 * 1.0 + 0) / 24.0;
  EXPECT_NEAR(number_to_double(p.estimates[0].est), diff, 1e-12);

  // Two groups: levels in the column's own type, first minus second.
  const auto g = std::get<TTestTwoGroups>(s.categorical().ttest("x", {.group = "sex"})[0]);
  EXPECT_EQ(g.groups->var, "sex");
  EXPECT_EQ(g.groups->levels, (std::vector<Category>{"f", "m"}));
  EXPECT_FALSE(g.paired);
  const auto ng = std::get<TTestTwoGroups>(s.categorical().ttest("x", {.group = "stratum"})[0]);
  EXPECT_EQ(ng.groups->levels, (std::vector<Category>{1, 2}));

  // Empty group and pair names count as absent.
  EXPECT_EQ(std::get<TTestOneGroup>(s.categorical().ttest("x", {.group = "", .y_pair = ""})[0]), t0);

  // Domains written as texts, in text order ("10" before "2").
  const oru::TTestResults dom = s.categorical().ttest("x", {.mean_h0 = 11.0, .by = "region"});
  ASSERT_EQ(dom.size(), 5U);
  std::vector<Category> levels;
  for (const auto& item : dom) levels.push_back(*std::get<TTestOneGroup>(item).estimates[0].group_level);
  EXPECT_EQ(levels, (std::vector<Category>{"1", "10", "2", "3", "4"}));

  // Group and domains together: two groups within each domain.
  const oru::TTestResults within = s.categorical().ttest("x", {.group = "sex", .by = "stratum"});
  ASSERT_EQ(within.size(), 2U);
  for (const auto& item : within) EXPECT_EQ(std::get<TTestTwoGroups>(item).groups->var, "sex");
}

TEST(TTestFront, RefusedRequests) {
  Sample s(people(), design());
  const std::size_t before = s.hash();
  try {
    (void)s.categorical().ttest("x", {.group = "three"});
    FAIL();
  } catch (const oru::ValueError& e) {
    EXPECT_STREQ(e.what(), "T-test requires exactly 2 groups, found 3.");
  }
  try {
    (void)s.categorical().ttest("x", {.by = ""});
    FAIL();
  } catch (const oru::ValueError& e) {
    EXPECT_STREQ(e.what(), "column names must not be empty strings");
  }
  // ttest_one_group refuses a domain rather than ignoring it.
  EXPECT_THROW((void)s.categorical().ttest_one_group("x", 0, {.by = "region"}), oru::ValueError);
  EXPECT_THROW((void)s.categorical().ttest("nope"), fr::ColumnNotFound);
  EXPECT_THROW((void)s.categorical().ttest("x", {.group = "nope"}), fr::ColumnNotFound);
  EXPECT_THROW((void)s.categorical().ttest("sex"), oru::TypeError);
  (void)s.categorical().ttest("x", {.group = "sex", .by = "stratum"});
  EXPECT_EQ(s.hash(), before);
}

// A level outside (0, 1) is refused before any work, with the library's one
// message (it once gave a lower limit above the upper one).
TEST(TTestFront, LevelOutsideTheUnitIntervalIsRefused) {
  Sample s(people(), design());
  const std::size_t before = s.hash();
  for (const double alpha : {1.5, 1.0, 0.0, -0.1, std::nan("")}) {
    SCOPED_TRACE(alpha);
    const std::vector<std::function<void()>> calls{
        [&] { (void)s.categorical().ttest_one_group("x", 0, {.alpha = alpha}); },
        [&] { (void)s.categorical().ttest("x", {.alpha = alpha}); },
        [&] { (void)s.categorical().ttest("x", {.group = "sex", .alpha = alpha}); },
        [&] { (void)s.categorical().ttest("x", {.group = "sex", .by = "stratum", .alpha = alpha}); },
    };
    for (const auto& call : calls) {
      try {
        call();
        ADD_FAILURE() << "no error";
      } catch (const oru::ValueError& e) {
        EXPECT_STREQ(e.what(), "alpha must be in (0,1)");
      }
    }
  }
  EXPECT_EQ(s.hash(), before);
  EXPECT_EQ(s.warnings().size(), 0U);
}

// Without design degrees of freedom (fewer than two primary units in every
// stratum) there is no variance to test against: t and the p-values are NaN,
// not an infinite t with p < 0.0001, and the sample records why.
TEST(TTestFront, NoDesignDegreesOfFreedomGiveNaNWithAWarning) {
  auto nan_stats = [](const oru::TTestStats& st) {
    EXPECT_EQ(st.df, oru::Number(0.0));
    EXPECT_TRUE(std::isnan(st.value));
    EXPECT_TRUE(std::isnan(st.p_value.less_than));
    EXPECT_TRUE(std::isnan(st.p_value.greater_than));
    EXPECT_TRUE(std::isnan(st.p_value.not_equal));
  };
  struct Case {
    const char* name;
    fr::DataFrame data;
    Design design;
  };
  const std::vector<Case> cases{
      {"one row", fr::DataFrame::from_json(R"({"y": [5.0], "w": [1.0]})"), Design({.wgt = "w"})},
      {"one unit per stratum",
       fr::DataFrame::from_json(R"({"y": [5.0, 6.0, 7.0, 9.0], "h": [1, 1, 2, 2], "p": [1, 1, 2, 2]})"),
       Design({.stratum = "h", .psu = "p"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sample s(c.data, c.design);
    nan_stats(*s.categorical().ttest_one_group("y", 0).stats);
    nan_stats(*std::get<TTestOneGroup>(s.categorical().ttest("y")[0]).stats);
    const std::vector<oru::OruWarning> w = s.warnings().list();
    ASSERT_EQ(w.size(), 2U);
    EXPECT_EQ(w[0].code(), "TTEST_NONPOSITIVE_DF");
    EXPECT_EQ(w[0].where(), "Categorical.ttest_one_group");
    EXPECT_EQ(w[0].detail(),
              "The design has too few degrees of freedom (0.0) for the t-test of 'y': no stratum has two primary "
              "units among its rows. Its statistic and p-values are NaN.");
    EXPECT_EQ(w[1].where(), "Categorical.ttest");
  }

  // By domain: the domain within one unit has none; the other is tested.
  Sample d(fr::DataFrame::from_json(R"({"y": [1.0, 2.0, 3.0, 5.0, 5.0, 6.0], "p": [1, 1, 2, 2, 3, 3],
                                        "d": ["A", "A", "A", "A", "B", "B"]})"),
           Design({.psu = "p"}));
  const oru::TTestResults by = d.categorical().ttest("y", {.by = "d"});
  ASSERT_EQ(by.size(), 2U);
  const auto& a = *std::get<TTestOneGroup>(by[0]).stats;
  EXPECT_EQ(a.df, oru::Number(1.0));
  EXPECT_TRUE(std::isfinite(a.value));
  nan_stats(*std::get<TTestOneGroup>(by[1]).stats);
  ASSERT_EQ(d.warnings().size(), 1U);
  EXPECT_EQ(d.warnings().list()[0].detail(),
            "1 of the 2 t-tests of 'y' have too few degrees of freedom: no stratum has two primary units among their "
            "rows. Their statistics and p-values are NaN.");
  // A two-group test within such a domain alike.
  Sample g(fr::DataFrame::from_json(R"({"y": [1.0, 2.0, 3.0, 5.0], "p": [1, 1, 1, 1], "sex": ["f", "m", "f", "m"]})"),
           Design({.psu = "p"}));
  nan_stats(*std::get<TTestTwoGroups>(g.categorical().ttest("y", {.group = "sex"})[0]).stats->equal_var);
  EXPECT_EQ(g.warnings().size(), 1U);
}

// A test whose standard error is 0 (one row per group, every value equal)
// once printed t = inf with p < 0.0001 and no word of warning. It has no
// p-values: they are NaN, and the sample records why.
TEST(TTestFront, AZeroStandardErrorGivesNoPValuesWithAWarning) {
  auto no_p = [](const oru::TTestStats& st) {
    EXPECT_GT(number_to_double(st.df), 0.0);
    EXPECT_TRUE(std::isnan(st.p_value.less_than));
    EXPECT_TRUE(std::isnan(st.p_value.greater_than));
    EXPECT_TRUE(std::isnan(st.p_value.not_equal));
  };
  struct Case {
    const char* name;
    fr::DataFrame data;
    std::function<oru::TTestResults(const oru::Categorical&)> run;
    double t;
    std::string detail;
  };
  const std::string one =
      "The t-test of 'y' has a standard error of 0 or one that is not finite: there is no variation to test "
      "against. Its p-values are NaN.";
  const std::vector<Case> cases{
      {"two rows, one per group", fr::DataFrame::from_json(R"({"y": [1.0, 3.0], "g": ["a", "b"]})"),
       [](const oru::Categorical& c) { return c.ttest("y", {.group = "g"}); }, -std::numeric_limits<double>::infinity(),
       one},
      {"every value the same", fr::DataFrame::from_json(R"({"y": [4.0, 4.0, 4.0], "g": ["a", "b", "a"]})"),
       [](const oru::Categorical& c) { return c.ttest("y", {.mean_h0 = 3.0}); }, std::numeric_limits<double>::infinity(),
       one},
      {"every value the hypothesised one", fr::DataFrame::from_json(R"({"y": [4.0, 4.0, 4.0], "g": ["a", "b", "a"]})"),
       [](const oru::Categorical& c) { return c.ttest("y", {.mean_h0 = 4.0}); }, 0.0, one},
      {"one domain of two", fr::DataFrame::from_json(R"({"y": [4.0, 4.0, 4.0, 1.0, 2.0, 6.0], "g": ["a", "a", "a", "b", "b", "b"]})"),
       [](const oru::Categorical& c) { return c.ttest("y", {.mean_h0 = 3.0, .by = "g"}); },
       std::numeric_limits<double>::infinity(),
       "1 of the 2 t-tests of 'y' have a standard error of 0 or one that is not finite: there is no variation to test "
       "against. Their p-values are NaN."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sample s(c.data, Design());
    const oru::TTestResults r = c.run(s.categorical());
    const oru::TTestStats& st = std::holds_alternative<TTestOneGroup>(r[0])
                                    ? *std::get<TTestOneGroup>(r[0]).stats
                                    : *std::get<TTestTwoGroups>(r[0]).stats->equal_var;
    EXPECT_EQ(st.value, c.t);
    no_p(st);
    EXPECT_EQ(r.to_string().find("<0.0001"), std::string::npos) << r.to_string();
    const std::vector<oru::OruWarning> w = s.warnings().list();
    ASSERT_EQ(w.size(), 1U);
    EXPECT_EQ(w[0].code(), "TTEST_NO_STANDARD_ERROR");
    EXPECT_EQ(w[0].title(), "T-test unavailable");
    EXPECT_EQ(w[0].where(), "Categorical.ttest");
    EXPECT_EQ(w[0].detail(), c.detail);
  }
  // The one-group entry alike.
  Sample s(fr::DataFrame::from_json(R"({"y": [4.0, 4.0, 4.0]})"), Design());
  no_p(*s.categorical().ttest_one_group("y", 3).stats);
  ASSERT_EQ(s.warnings().size(), 1U);
  EXPECT_EQ(s.warnings().list()[0].where(), "Categorical.ttest_one_group");
  // A test with variation records nothing.
  Sample fine(people(), design());
  (void)fine.categorical().ttest("x", {.group = "sex"});
  EXPECT_EQ(fine.warnings().size(), 0U);
}

// A null value that is not a finite number is refused on every road before
// any work, naming the argument; the sample is left as it was.
TEST(TTestFront, ANullValueThatIsNotFiniteIsRefused) {
  Sample s(people(), design());
  const std::size_t before = s.hash();
  for (const double h0 : {std::nan(""), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(h0);
    const std::vector<std::function<void()>> calls{
        [&] { (void)s.categorical().ttest_one_group("x", h0); },
        [&] { (void)s.categorical().ttest("x", {.mean_h0 = h0}); },
        [&] { (void)s.categorical().ttest("x", {.mean_h0 = h0, .y_pair = "x0"}); },
        [&] { (void)s.categorical().ttest("x", {.mean_h0 = h0, .group = "sex"}); },
        [&] { (void)s.categorical().ttest("x", {.mean_h0 = h0, .by = "region"}); },
        [&] { (void)s.categorical().ttest("x", {.mean_h0 = h0, .group = "sex", .by = "stratum"}); },
    };
    for (const auto& call : calls) {
      try {
        call();
        ADD_FAILURE() << "no error";
      } catch (const oru::ValueError& e) {
        EXPECT_EQ(std::string(e.what()), "mean_h0 must be a finite number; got " + oru::format_real(h0));
      }
    }
  }
  EXPECT_EQ(s.hash(), before);
  EXPECT_EQ(s.warnings().size(), 0U);
}

TEST(TTestFront, MissingValuesAndDesignColumns) {
  auto df = people();
  std::vector<std::optional<double>> x0{9.0, std::nullopt, 8.0, 13.0, 11.0, 12.0, 8.5, 14.0, 11.0, 10.0};
  df = df.with_column(fr::Series("x0", fr::Column::from_optional_doubles(x0)));
  Sample s(df, design());
  try {
    (void)s.categorical().ttest("x", {.y_pair = "x0"});
    FAIL();
  } catch (const oru::ValueError& e) {
    EXPECT_NE(std::string(e.what()).find("Affected: x0 (NULL)"), std::string::npos) << e.what();
  }
  // The row missing only its pair is dropped before the differences are formed.
  const auto p = std::get<TTestOneGroup>(s.categorical().ttest("x", {.y_pair = "x0", .drop_nulls = true})[0]);
  const double diff = (2 * 1.0 + 2.5 * 1.0 + 1.5 * 1.0 + 0 + 2 * 1.0 + 3 * -0.5 + 1 * 1.0 + 2 * 1.0 + 0) / 21.0;
  EXPECT_NEAR(number_to_double(p.estimates[0].est), diff, 1e-12);
  // Rows dropped change the design the test sees: PSU (1, 1) keeps one row.
  EXPECT_EQ(p.stats->df, oru::Number(3.0));

  // A finite-population correction: three units out of 50 scale the variance by 1 - 3/50.
  auto counted = people();
  counted = counted.with_column(fr::Series("N", fr::Column::from_double(std::vector<double>(10, 50.0))));
  Sample with_replacement(counted, Design({.wgt = "w", .psu = "psu"}));
  Sample finite(counted, Design({.wgt = "w", .psu = "psu", .pop_size = "N"}));
  const auto se_wr = with_replacement.categorical().ttest_one_group("x", 0).estimates[0].se;
  const auto se_fpc = finite.categorical().ttest_one_group("x", 0).estimates[0].se;
  EXPECT_NEAR(number_to_double(se_fpc), number_to_double(se_wr) * std::sqrt(0.94), 1e-12);
  // No primary units: every row is one; no weights: every row weighs 1.
  Sample bare(people(), Design());
  const auto b = std::get<TTestOneGroup>(bare.categorical().ttest("x")[0]);
  EXPECT_EQ(b.stats->df, oru::Number(9.0));
  EXPECT_NEAR(number_to_double(b.estimates[0].est), 11.4, 1e-12);
}

TEST(TTestFront, NoRowsToTestIsRefusedNamingTheVariable) {
  // An empty sample, or every row dropped for a missing value, on every road.
  auto holes = people();
  holes = holes.with_column(
      fr::Series("x", fr::Column::from_optional_doubles(std::vector<std::optional<double>>(holes.height()))));
  struct Data {
    std::string name;
    fr::DataFrame data;
    std::string reason;
  };
  const std::vector<Data> samples{
      {"empty", people().head(0), "the sample has no rows"},
      {"all dropped", holes, "after dropping rows with missing values"},
  };
  using Road = std::function<void(const oru::Categorical&)>;
  const std::vector<std::pair<std::string, Road>> roads{
      {"one group", [](const oru::Categorical& c) { (void)c.ttest_one_group("x", 0.0, {.drop_nulls = true}); }},
      {"one sample", [](const oru::Categorical& c) { (void)c.ttest("x", {.drop_nulls = true}); }},
      {"paired", [](const oru::Categorical& c) { (void)c.ttest("x", {.y_pair = "x0", .drop_nulls = true}); }},
      {"two groups", [](const oru::Categorical& c) { (void)c.ttest("x", {.group = "sex", .drop_nulls = true}); }},
      {"by domain", [](const oru::Categorical& c) { (void)c.ttest("x", {.by = "three", .drop_nulls = true}); }},
      {"groups by domain",
       [](const oru::Categorical& c) { (void)c.ttest("x", {.group = "sex", .by = "three", .drop_nulls = true}); }},
  };
  for (const Data& d : samples) {
    for (const Design& des : {design(), Design({.wgt = "w"})}) {
      Sample s(d.data, des);
      for (const auto& [name, road] : roads) {
        SCOPED_TRACE(d.name + ", " + name);
        try {
          road(s.categorical());
          ADD_FAILURE() << "no error";
        } catch (const oru::ValueError& e) {
          const std::string msg = e.what();
          EXPECT_NE(msg.find("'x'"), std::string::npos) << msg;
          EXPECT_NE(msg.find(d.reason), std::string::npos) << msg;
        }
      }
    }
  }
}

}  // namespace
