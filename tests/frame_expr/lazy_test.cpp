// LazyFrame: deferred plans, their schema without running, and pushdown into
// scan sources.
#include <gtest/gtest.h>

#include <memory>

#include "frame_expr/helpers.hpp"
#include "oru/frame/errors.hpp"
#include "oru/frame/lazy.hpp"

namespace oru::frame::test {
namespace {

using Strings = std::vector<std::string>;

DataFrame people() {
  return frame({
      {"id", ints({1, 2, 3, 4, 5})},
      {"region", texts({"north", "south", "north", null, "east"})},
      {"age", ints({34, 17, 52, 41, null})},
      {"w", reals({1.5, 2.0, kNaN, 1.0, 3.0})},
  });
}

struct PlanCase {
  std::string label;
  std::function<LazyFrame(LazyFrame)> build;
};

void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.label; }

class Plans : public ::testing::TestWithParam<PlanCase> {};

TEST_P(Plans, SchemaWithoutRunningEqualsTheCollectedSchema) {
  const LazyFrame plan = GetParam().build(people().lazy());
  const DataFrame out = plan.collect();
  EXPECT_EQ(plan.schema(), out.schema()) << plan.describe_plan();
  EXPECT_EQ(plan.columns(), out.columns());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Plans,
    ::testing::Values(
        PlanCase{"source", [](LazyFrame l) { return l; }},
        PlanCase{"filter", [](LazyFrame l) { return l.filter(col("age") >= 18); }},
        PlanCase{"with_columns",
                 [](LazyFrame l) {
                   return l.with_columns({(col("age") / 10).alias("age"), col("w").fill_nan(0.0).alias("w0"),
                                          when(col("region") == "north").then(1).otherwise(0).alias("is_north"),
                                          col("w").sum().over({"region"}).alias("w_region")});
                 }},
        PlanCase{"select_exprs",
                 [](LazyFrame l) {
                   return l.select({col("region").cast(DataType::Categorical()), col("age").mean().alias("mean_age"),
                                    col("region").str_slice(0, 1).alias("r1"), col("age").is_in({17, 41})});
                 }},
        PlanCase{"select_names_drop_rename",
                 [](LazyFrame l) {
                   return l.select(Strings{"w", "id", "age"}).drop({"w"}).rename({{"id", "age"}, {"age", "id"}});
                 }},
        PlanCase{"sort_slice_head_unique",
                 [](LazyFrame l) {
                   return l.sort({{.column = "age", .descending = true}}).slice(1, 3).head(2).unique(Strings{"region"});
                 }},
        PlanCase{"row_index", [](LazyFrame l) { return l.with_row_index("row", 10).filter(col("row") > 11); }}),
    [](const auto& info) { return info.param.label; });

TEST(Plans, CollectRunsEveryStepInOrder) {
  const DataFrame out = people()
                            .lazy()
                            .filter(col("age").is_not_null())
                            .with_columns({(col("age") >= 18).alias("adult")})
                            .filter(col("adult"))
                            .sort({{.column = "age"}})
                            .select(Strings{"id", "age"})
                            .collect();
  EXPECT_EQ(show(out.column("id").column()), (Strings{"1", "4", "3"}));
  // The source frame is untouched and plans are values.
  const LazyFrame base = people().lazy();
  const LazyFrame narrowed = base.filter(col("id") > 3);
  EXPECT_EQ(base.collect().height(), 5u);
  EXPECT_EQ(narrowed.collect().height(), 2u);
}

TEST(Plans, SchemaReportsTheErrorsCollectWould) {
  const LazyFrame l = people().lazy();
  EXPECT_THROW((void)l.filter(col("nope") > 1).schema(), ColumnNotFound);
  EXPECT_THROW((void)l.filter(col("age")).schema(), oru::TypeError);
  EXPECT_THROW((void)l.with_columns({col("region") + 1}).schema(), oru::TypeError);
  EXPECT_THROW((void)l.select(Strings{"id", "id"}).schema(), DuplicateColumn);
  EXPECT_THROW((void)l.rename({{"id", "age"}}).schema(), DuplicateColumn);
  EXPECT_THROW((void)l.drop({"nope"}).schema(), ColumnNotFound);
  EXPECT_NO_THROW((void)l.drop({"nope"}, false).schema());
  EXPECT_THROW((void)l.sort({{.column = "nope"}}).schema(), ColumnNotFound);
  EXPECT_THROW((void)l.with_row_index("id").schema(), DuplicateColumn);
  EXPECT_THROW((void)l.filter(col("nope") > 1).collect(), ColumnNotFound);
}

// A source that records what each scan asked for.
class RecordingSource : public ScanSource {
 public:
  RecordingSource(DataFrame data, bool filters, bool any_filter = false)
      : data_(std::move(data)), filters_(filters), any_filter_(any_filter) {}
  FrameSchema schema() const override { return data_.schema(); }
  bool accepts_filter(const Expr& predicate) const override {
    // Accepts comparisons of a column with a literal only (or anything).
    if (any_filter_) return true;
    return filters_ && predicate.kind() == ExprKind::Binary && predicate.inputs().at(0).kind() == ExprKind::Column &&
           predicate.inputs().at(1).kind() == ExprKind::Literal;
  }
  DataFrame scan(const ScanRequest& request) const override {
    requests.push_back(request);
    DataFrame out = data_;
    for (const Expr& p : request.predicates) out = out.filter(p);
    return request.columns ? out.select(*request.columns) : out;
  }
  mutable std::vector<ScanRequest> requests;

 private:
  DataFrame data_;
  bool filters_;
  bool any_filter_;
};

TEST(Scan, OnlyTheColumnsThePlanNeedsAreRead) {
  auto source = std::make_shared<RecordingSource>(people(), false);
  const LazyFrame plan = LazyFrame(source).filter(col("age") > 20).select({(col("w") * 2).alias("w2")});
  const DataFrame out = plan.collect();
  ASSERT_EQ(source->requests.size(), 1u);
  ASSERT_TRUE(source->requests[0].columns.has_value());
  EXPECT_EQ(*source->requests[0].columns, (Strings{"age", "w"}));  // in source order
  EXPECT_TRUE(source->requests[0].predicates.empty());
  EXPECT_EQ(show(out.column("w2").column()), (Strings{"3.0", "nan", "2.0"}));
  EXPECT_EQ(plan.schema(), out.schema());

  // A plan that keeps every column asks for all of them.
  source->requests.clear();
  (void)LazyFrame(source).filter(col("id") > 0).collect();
  EXPECT_FALSE(source->requests.at(0).columns.has_value());
}

TEST(Scan, ProjectionFollowsRenamesDropsAndReplacedColumns) {
  auto source = std::make_shared<RecordingSource>(people(), false);
  // region is replaced in place: it must still be read, so that it keeps its place.
  const LazyFrame plan = LazyFrame(source)
                             .rename({{"w", "weight"}})
                             .with_columns({lit("x").alias("region")})
                             .drop({"age"})
                             .select(Strings{"region", "weight"});
  const DataFrame out = plan.collect();
  EXPECT_EQ(*source->requests.at(0).columns, (Strings{"region", "w"}));
  EXPECT_EQ(out.columns(), (Strings{"region", "weight"}));
  EXPECT_TRUE(out.equals(people().lazy()
                             .rename({{"w", "weight"}})
                             .with_columns({lit("x").alias("region")})
                             .drop({"age"})
                             .select(Strings{"region", "weight"})
                             .collect()));
  // A rename or drop of a column the plan does not read is skipped.
  source->requests.clear();
  const DataFrame ids = LazyFrame(source).rename({{"w", "weight"}}).drop({"age"}).select(Strings{"id"}).collect();
  EXPECT_EQ(*source->requests.at(0).columns, (Strings{"id"}));
  EXPECT_EQ(ids.columns(), (Strings{"id"}));
  // unique over all columns needs all of them.
  source->requests.clear();
  (void)LazyFrame(source).unique().select(Strings{"id"}).collect();
  EXPECT_FALSE(source->requests.at(0).columns.has_value());
}

TEST(Scan, LeadingRowWiseFiltersTheSourceAcceptsArePushedDown) {
  auto source = std::make_shared<RecordingSource>(people(), true);
  const LazyFrame plan = LazyFrame(source)
                             .filter(col("age") >= 18)
                             .filter(col("region") == "north")
                             .filter(col("w").is_not_nan())  // not accepted: stays in the plan
                             .filter(col("id") < 5)           // after a kept filter: stays too
                             .select(Strings{"id"});
  const DataFrame out = plan.collect();
  const ScanRequest& r = source->requests.at(0);
  ASSERT_EQ(r.predicates.size(), 2u);
  EXPECT_EQ(r.predicates[0].to_string(), "(col('age') >= 18)");
  EXPECT_EQ(r.predicates[1].to_string(), "(col('region') == 'north')");
  EXPECT_EQ(*r.columns, (Strings{"id", "w"}));
  EXPECT_EQ(show(out.column("id").column()), (Strings{"1"}));

  // A filter that depends on the whole column is never pushed down, even
  // to a source that takes any filter.
  auto eager = std::make_shared<RecordingSource>(people(), true, true);
  const DataFrame above = LazyFrame(eager).filter(col("age") > col("age").mean()).filter(col("id") > 0).collect();
  EXPECT_TRUE(eager->requests.at(0).predicates.empty());
  EXPECT_EQ(above.height(), 2u);
}

TEST(Scan, APlanFailsAsItsStepsComeAsOverTheFrame) {
  // Each plan's first steps pass their checks and fail on the values (a
  // text cast to a number), a later step fails its checks: over a scan the
  // plan fails on the values, as over the frame, and the scan reads what the
  // first steps need.
  const auto cast = col("region").cast(DataType::Int64()).alias("c");
  struct Case {
    std::string what;
    LazyFrame (*plan)(const LazyFrame&, const Expr&);
    std::optional<Strings> columns;  // that the scan reads
  };
  const std::vector<Case> cases = {
      {"then a sum of a number and a text",
       [](const LazyFrame& l, const Expr& c) {
         return l.filter(col("age") >= 18).select({c}).with_columns({col("c") + lit("x")});
       },
       Strings{"region"}},
      {"then a filter that is no flag",
       [](const LazyFrame& l, const Expr& c) { return l.with_columns({c}).filter(col("w") + lit(1)); }, std::nullopt},
      {"then a column no step gives",
       [](const LazyFrame& l, const Expr& c) { return l.select({c, col("id")}).select(Strings{"nope"}); },
       Strings{"id", "region"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW((void)c.plan(people().lazy(), cast).collect(), oru::ValueError);
    auto source = std::make_shared<RecordingSource>(people(), true);
    EXPECT_THROW((void)c.plan(LazyFrame(source), cast).collect(), oru::ValueError);
    ASSERT_EQ(source->requests.size(), 1u);
    EXPECT_EQ(source->requests[0].columns, c.columns);
  }
  // The filter before them runs inside the scan.
  auto source = std::make_shared<RecordingSource>(people(), true);
  EXPECT_THROW((void)cases[0].plan(LazyFrame(source), cast).collect(), oru::ValueError);
  EXPECT_EQ(source->requests.at(0).predicates.size(), 1u);
  // A plan whose values pass fails on the later step's types, before
  // anything is read when its first step fails.
  const LazyFrame numbers = LazyFrame(source).select({col("id").cast(DataType::Int64()).alias("c")});
  EXPECT_THROW((void)numbers.with_columns({col("c") + lit("x")}).collect(), oru::TypeError);
  source->requests.clear();
  EXPECT_THROW((void)LazyFrame(source).with_columns({col("region") + lit(1)}).collect(), oru::TypeError);
  EXPECT_TRUE(source->requests.empty());
}

}  // namespace
}  // namespace oru::frame::test
