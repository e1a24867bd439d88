// Record filtering: the forms of the filter, negation, and the three
// singleton policies, with the check run before anything is stored.
#include <gtest/gtest.h>

#include "core/sample_internals.hpp"
#include "fixtures.hpp"

namespace oru::wrangling_test {
namespace {

// Strata n (clusters 1, 2) and s (clusters 3, 4); q has a null.
Sample survey() {
  // Each stratum has two clusters, so there are no singletons until a filter removes one. Cluster
  // 4 has two rows, and cluster 2 only the row with y equal to 2.
  return Sample(table(R"({"region": ["n", "n", "s", "s", "s"], "cluster": [1, 2, 3, 4, 4], "y": [1, 2, 3, 4, 5],
                         "q": ["a", "b", null, "a", "b"]})"),
                Design({.stratum = "region", .psu = "cluster"}));
}

// y is different in every row of the survey, so its values identify which rows survived.
Names ys(const Sample& s) { return reprs(oru::detail::internals(s)._data(), "y"); }

// The accepted forms must select the same way whether given as a mapping, a single expression or a
// list.
TEST(Filter, FormsOfTheFilter) {
  struct Case {
    std::string name;
    WhereArg where;
    bool negate;
    Names rows;
  };
  // Entries of a mapping and expressions in a list are joined with "and": region "s" leaves rows 3
  // to 5, and q "b" narrows them to 5. A list or tuple means membership, not a range, so (1, 5)
  // keeps 1 and 5 only, and a value absent from the data, such as "x", is harmless. Row 3 has a
  // null q, so it neither matches "a" nor its negation. Keeping no row is a valid result.
  const std::vector<Case> cases{
      {"mapping to a list", WhereMapping{{"region", Value::list({"s", "x"})}}, false, {"3", "4", "5"}},
      {"mapping to one value", WhereMapping{{"region", "n"}}, false, {"1", "2"}},
      {"mapping of two entries", WhereMapping{{"region", "s"}, {"q", "b"}}, false, {"5"}},
      {"mapping to a tuple", WhereMapping{{"y", Value::tuple({1, 5})}}, false, {"1", "5"}},
      {"list of expressions", std::vector<FilterExpr>{col("y") > 1, frame::col("y") < 5}, false, {"2", "3", "4"}},
      {"one expression", col("q") == "a", false, {"1", "4"}},
      {"negated: nulls dropped both ways", WhereMapping{{"q", "a"}}, true, {"2", "5"}},
      {"negated expression", frame::col("y") >= 3, true, {"1", "2"}},
      {"keeps every row", col("y") > 0, false, {"1", "2", "3", "4", "5"}},
      {"keeps no row", col("y") > 10, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sample s = survey();
    // Filtering removes rows only; the number of columns must not change.
    const std::size_t width = oru::detail::internals(s)._data().width();
    EXPECT_EQ(&s.wrangling().filter_records(c.where, {.negate = c.negate}), &s);
    EXPECT_EQ(ys(s), c.rows);
    EXPECT_EQ(oru::detail::internals(s)._data().width(), width);
  }
}

TEST(Filter, NothingAskedChangesNothing) {
  // Three ways to ask for nothing: no filter, an empty mapping and an empty list.
  for (const WhereArg& where : {WhereArg(), WhereArg(WhereMapping{}), WhereArg(std::vector<FilterExpr>{})}) {
    // Stratum n holds one cluster here, yet no check runs.
    Sample s(table(R"({"region": ["n", "s", "s"], "cluster": [1, 3, 4]})"), Design({.stratum = "region", .psu = "cluster"}));
    // Begins without stored findings. With the "error" policy, a check that ran would refuse this
    // sample, so a quiet return shows it was skipped.
    oru::detail::internals(s)._set_singletons(std::nullopt);
    const Snapshot before = snap(s);
    s.wrangling().filter_records(where, {.check_singletons = true, .on_singletons = "error"});
    expect_unchanged(s, before);
  }
}

TEST(Filter, FailuresAreWrappedAndLeaveTheRows) {
  Sample s = survey();
  const Snapshot before = snap(s);
  // The error raised by the table layer is wrapped in a MethodError, which carries the original
  // message as its detail and keeps the original as its cause.
  const auto err = error_of<MethodError>([&] { s.wrangling().filter_records(col("nope") > 1); });
  ASSERT_TRUE(err);
  EXPECT_EQ(err->code(), "FILTER_FAILED");
  EXPECT_EQ(err->title(), "Filter failed");
  EXPECT_EQ(err->where(), "wrangling.filter_records");
  EXPECT_EQ(err->detail(), "column not found: 'nope'");
  EXPECT_FALSE(err->hint());
  EXPECT_TRUE(err->cause());
  expect_unchanged(s, before);
  // Comparing a text column with a number is an error, not a filter that matches nothing.
  EXPECT_THROW(s.wrangling().filter_records(WhereMapping{{"region", 1}}), MethodError);  // text against number
  expect_unchanged(s, before);
}

// The policy decides what follows a finding: refuse, warn or carry on. An unknown policy such as
// "anything" acts like "ignore".
TEST(Filter, SingletonPolicies) {
  struct Case {
    std::string policy;
    bool refused;
    std::size_t warnings;
  };
  for (const Case& c : {Case{"ignore", false, 0}, Case{"anything", false, 0}, Case{"warn", false, 1},
                        Case{"error", true, 0}}) {
    SCOPED_TRACE(c.policy);
    Sample s = survey();
    // No findings exist beforehand, so those seen later must come from the filter call.
    ASSERT_FALSE(oru::detail::internals(s)._singletons());
    const Snapshot before = snap(s);
    // Without y == 2, stratum n keeps cluster 1 only.
    auto call = [&] {
      s.wrangling().filter_records(col("y") != 2, {.check_singletons = true, .on_singletons = c.policy});
    };
    // Under "error" the check comes before storing, so the rows and design stay as they were. The
    // remaining checks describe a successful call and are skipped.
    if (c.refused) {
      const auto err = error_of<MethodError>(call);
      ASSERT_TRUE(err);
      EXPECT_EQ(err->code(), "SINGLETONS_AFTER_FILTER");
      EXPECT_EQ(err->title(), "Singletons detected after filtering");
      EXPECT_EQ(err->detail(), "Found 1 singleton group(s).");
      EXPECT_EQ(err->where(), "wrangling.filter_records");
      EXPECT_EQ(err->hint(), "Collapse strata, adjust PSUs, or handle via the singleton utilities.");
      expect_unchanged(s, before);
      continue;
    }
    call();
    EXPECT_EQ(ys(s), (Names{"1", "3", "4", "5"}));
    // The findings are stored even when the policy is to ignore them. The assertion also guards
    // the access that follows.
    ASSERT_TRUE(oru::detail::internals(s)._singletons());
    EXPECT_EQ(oru::detail::internals(s)._singletons()->size(), 1U);
    const auto warnings = s.warnings().list();
    // Stops the test on a wrong count, so front() below is not called on an empty list.
    ASSERT_EQ(warnings.size(), c.warnings);
    if (c.warnings) {
      EXPECT_EQ(warnings.front().code(), "SINGLETONS_DETECTED");
      EXPECT_EQ(warnings.front().title(), "Singleton PSUs/strata detected after filtering");
      EXPECT_EQ(warnings.front().detail(), "Found 1 singleton group(s).");
    }
  }
}

// The same filter as in the policy test leaves stratum n with one cluster, but the check was not
// requested, so no finding is recorded.
TEST(Filter, WithoutTheCheckFindingsAreNotRefreshed) {
  Sample s = survey();
  s.wrangling().filter_records(col("y") != 2);
  EXPECT_FALSE(oru::detail::internals(s)._singletons());
}

// Each call filters what the previous one left. The row index is not renumbered: y values 3, 4 and
// 5 keep their original zero-based positions 2, 3 and 4.
TEST(Filter, SuccessiveCallsNarrowTheRows) {
  Sample s = survey();
  s.wrangling().filter_records(col("y") > 1).wrangling().filter_records(WhereMapping{{"region", "s"}});
  EXPECT_EQ(ys(s), (Names{"3", "4", "5"}));
  EXPECT_EQ(reprs(oru::detail::internals(s)._data(), "oru_row_index"), (Names{"2", "3", "4"}));
}

}  // namespace
}  // namespace oru::wrangling_test
