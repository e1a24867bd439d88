// Derived columns: dependency order, passes, the output forms, missing
// columns and circular definitions, and where the result goes.
#include <gtest/gtest.h>

#include "core/sample_internals.hpp"
#include "fixtures.hpp"

namespace oru::wrangling_test {
namespace {

// The design names only a weight, so the table gains just oru_row_index in front and no key
// columns. That is why every expected column list below starts with the row index followed by a, w
// and t.
Sample five() {
  return Sample(table(R"({"a": [1, 2, 3, 4, 5], "w": [1.0, 1.0, 2.0, 2.0, 3.0], "t": ["p", "q", "r", "s", "t"]})"),
                Design({.wgt = "w"}));
}

// Outputs whose inputs are all available are computed together in one pass and written to the
// table before the next pass begins. Replaced columns keep their position and new ones are
// appended pass by pass, not in the order of the specs.
TEST(Mutate, DependencyOrderAndPlacement) {
  struct Case {
    std::string name;
    MutateSpecs specs;
    Names columns;
    std::string check_col;
    Names check_values;
  };
  // In the second case c is listed first but needs b, so b is computed and appended before it: a =
  // 1 gives b = 2 and c = 3. Where b copies a while a becomes 0, both belong to the same pass, so
  // b still gets 1 to 5. A column that reads itself is no cycle when the table already holds it,
  // as with a and w.
  const std::vector<Case> cases{
      {"one pass, appended", {{"x2", col("a") * 2}}, {"oru_row_index", "a", "w", "t", "x2"}, "x2",
       {"2", "4", "6", "8", "10"}},
      {"second pass after its input",
       {{"c", col("b") + 1}, {"b", col("a") * 2}},
       {"oru_row_index", "a", "w", "t", "b", "c"},
       "c",
       {"3", "5", "7", "9", "11"}},
      {"replaced in place", {{"a", col("a") + 1}}, {"oru_row_index", "a", "w", "t"}, "a", {"2", "3", "4", "5", "6"}},
      {"same pass reads old values",
       {{"b", col("a")}, {"a", lit(0)}},
       {"oru_row_index", "a", "w", "t", "b"},
       "b",
       {"1", "2", "3", "4", "5"}},
      {"literal broadcast", {{"k", lit(7)}}, {"oru_row_index", "a", "w", "t", "k"}, "k", {"7", "7", "7", "7", "7"}},
      {"conditional", {{"big", when(col("a") > 3).then("y").otherwise("n")}}, {"oru_row_index", "a", "w", "t", "big"},
       "big", {"'n'", "'n'", "'n'", "'y'", "'y'"}},
      {"callable over the columns",
       {{"s", MutateFn([](const ColumnEnv& env) -> MutateOutput { return env["a"] + env["w"]; })}},
       {"oru_row_index", "a", "w", "t", "s"},
       "s",
       {"2.0", "3.0", "5.0", "6.0", "8.0"}},
      {"values", {{"v", std::vector<Value>{1, "x", 2.5, Value(), true}}}, {"oru_row_index", "a", "w", "t", "v"}, "v",
       {"1", "'x'", "2.5", "None", "True"}},
      {"numbers", {{"d", std::vector<double>{1, 2, 3, 4, 5}}}, {"oru_row_index", "a", "w", "t", "d"}, "d",
       {"1.0", "2.0", "3.0", "4.0", "5.0"}},
      {"series replacing a column read in the same pass",
       {{"b", col("a") * 10}, {"a", fr::Series("x", fr::Column::from_int64({0, 0, 0, 0, 0}))}},
       {"oru_row_index", "a", "w", "t", "b"},
       "b",
       {"10", "20", "30", "40", "50"}},
      {"weight column replaced without refusal", {{"w", col("w") * 2}}, {"oru_row_index", "a", "w", "t"}, "w",
       {"2.0", "2.0", "4.0", "4.0", "6.0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sample s = five();
    const Snapshot before = snap(s);
    // Without the inplace tag the result is a separate sample, so s must match its snapshot
    // afterwards.
    Sample out = s.wrangling().mutate(c.specs);
    EXPECT_EQ(oru::detail::internals(out)._data().columns(), c.columns);
    EXPECT_EQ(reprs(oru::detail::internals(out)._data(), c.check_col), c.check_values);
    expect_unchanged(s, before);
    // The design is carried over as it was, even in the case that replaces the weight column it
    // names.
    EXPECT_EQ(oru::detail::internals(out)._design(), oru::detail::internals(s)._design());
  }
}

TEST(Mutate, InPlaceStoresInTheBoundSample) {
  Sample s = five();
  // The inplace tag selects the form that returns a reference to the bound sample itself.
  Sample& out = s.wrangling().mutate({{"x2", col("a") * 2}}, inplace);
  EXPECT_EQ(&out, &s);
  EXPECT_TRUE(oru::detail::internals(s)._data().has_column("x2"));
  // Empty specs still produce a new sample, with a table equal to the current one, x2 included.
  Sample copy = s.wrangling().mutate({});
  EXPECT_NE(&copy, &s);
  EXPECT_TRUE(oru::detail::internals(copy)._data().equals(oru::detail::internals(s)._data()));
}

TEST(Mutate, CompileFailures) {
  const std::string hint =
      "Check names, syntax, that array/series lengths match n_rows, and finalize when/then with .otherwise(...).";
  struct Case {
    std::string name;
    MutateSpecs specs;
    std::string detail;
  };
  // Given values must match the five rows exactly; a single number in a list is not broadcast the
  // way lit is. A callable looks up its columns while it runs, so its unknown name surfaces as a
  // compile failure, whereas an expression over col("nope") is reported as a missing column.
  const std::vector<Case> cases{
      {"series length", {{"z", fr::Series("z", fr::Column::from_int64({1, 2, 3}))}}, "Series length 3 != n_rows 5 for 'z'"},
      {"sequence length", {{"z", std::vector<Value>{1, 2}}}, "Sequence length 2 != n_rows 5 for 'z'"},
      {"numbers length", {{"z", std::vector<double>{1}}}, "Sequence length 1 != n_rows 5 for 'z'"},
      {"callable looks up a missing name",
       {{"z", MutateFn([](const ColumnEnv& env) -> MutateOutput { return env["nope"] + 1; })}},
       "'nope'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sample s = five();
    const Snapshot before = snap(s);
    // Running in place makes the snapshot meaningful, since a partly applied change would show up
    // in s.
    const auto err = error_of<MethodError>([&] { (void)s.wrangling().mutate(c.specs, inplace); });
    ASSERT_TRUE(err);
    EXPECT_EQ(err->code(), "MUTATE_COMPILE_FAILED");
    EXPECT_EQ(err->title(), "Column transformation failed");
    EXPECT_EQ(err->where(), "wrangling.mutate");
    EXPECT_EQ(err->hint(), hint);
    EXPECT_EQ(err->detail(), c.detail);
    // The error that was wrapped stays reachable as the cause.
    EXPECT_TRUE(err->cause());
    expect_unchanged(s, before);
  }
}

// Specs are compiled in the order they are listed, so the failure of y means that z is never
// called.
TEST(Mutate, CompilingStopsAtTheFirstFailure) {
  Sample s = five();
  int third_calls = 0;
  const MutateSpecs specs{
      {"x", col("a")},
      {"y", MutateFn([](const ColumnEnv&) -> MutateOutput {
         // Even an error that is already a MethodError is wrapped: its own code gives way to the
         // compile failure, and its text survives inside the detail.
         throw MethodError("Inner", "inner failure", {.code = "INNER"});
       })},
      {"z", MutateFn([&third_calls](const ColumnEnv& env) -> MutateOutput {
         // The counter is captured by reference and outlives the specs, so it still reads 0 after
         // the failure only if this body never ran.
         ++third_calls;
         return env["a"];
       })},
  };
  const auto err = error_of<MethodError>([&] { (void)s.wrangling().mutate(specs); });
  ASSERT_TRUE(err);
  EXPECT_EQ(err->code(), "MUTATE_COMPILE_FAILED");
  EXPECT_NE(err->detail().find("inner failure"), std::string::npos);
  EXPECT_EQ(third_calls, 0);
}

TEST(Mutate, MissingColumnsAndCycles) {
  struct Case {
    std::string name;
    MutateSpecs specs;
    std::string code;
    std::string detail;
  };
  // The message lists the stuck outputs with only the inputs that are still unresolved, so in the
  // last case p shows r but not b, which an earlier pass had supplied. z reads itself but is not
  // in the table, so it can never become available. A name that is neither column nor output is
  // reported ahead of any cycle.
  const std::vector<Case> cases{
      {"missing outside", {{"y", col("nope") + 1}}, "MISSING_COLUMNS", "Missing: 'nope'."},
      {"cycle", {{"p", col("r")}, {"r", col("p")}}, "MUTATE_DEPENDENCY_ERROR",
       "Circular or mutually dependent outputs: {'p': ['r'], 'r': ['p']}"},
      {"reads itself", {{"z", col("z") + 1}}, "MUTATE_DEPENDENCY_ERROR",
       "Circular or mutually dependent outputs: {'z': ['z']}"},
      {"missing wins over the cycle", {{"p", col("r")}, {"r", col("p")}, {"c", col("q") + col("a")}}, "MISSING_COLUMNS",
       "Missing: 'q'."},
      {"cycle after a resolved pass", {{"b", col("a")}, {"p", col("r") + col("b")}, {"r", col("p")}},
       "MUTATE_DEPENDENCY_ERROR", "Circular or mutually dependent outputs: {'p': ['r'], 'r': ['p']}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sample s = five();
    const Snapshot before = snap(s);
    const auto err = error_of<OruError>([&] { (void)s.wrangling().mutate(c.specs, inplace); });
    ASSERT_TRUE(err);
    EXPECT_EQ(err->code(), c.code);
    EXPECT_EQ(err->detail(), c.detail);
    EXPECT_EQ(err->where(), "wrangling.mutate");
    if (c.code == "MISSING_COLUMNS") {
      EXPECT_EQ(err->param(), "specs");
      // This has to be an ASSERT, because the next line dereferences the extra fields.
      ASSERT_TRUE(err->extra());
      EXPECT_TRUE(err->extra()->contains("available_preview"));
    } else {
      EXPECT_EQ(err->title(), "Dependency resolution failed");
      EXPECT_EQ(err->hint(), "Split into multiple mutate() calls or break the circular reference.");
    }
    expect_unchanged(s, before);
  }
}

TEST(Mutate, EngineFailureWhileAddingIsWrapped) {
  Sample s = five();
  const Snapshot before = snap(s);
  // t exists and the expression itself is well formed, so the first two stages pass. Multiplying
  // text by 2 fails only when the engine evaluates it, which gives a different code and no hint.
  const auto err = error_of<MethodError>([&] { (void)s.wrangling().mutate({{"bad", col("t") * 2}}, inplace); });
  ASSERT_TRUE(err);
  EXPECT_EQ(err->code(), "MUTATE_WITH_COLUMNS_FAILED");
  EXPECT_EQ(err->title(), "Column transformation failed");
  EXPECT_FALSE(err->hint());
  EXPECT_TRUE(err->cause());
  expect_unchanged(s, before);
}

}  // namespace
}  // namespace oru::wrangling_test
