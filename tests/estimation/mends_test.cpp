// The finite population correction on the Taylor road and the design effects
// of samples that keep records of weight 0, against R's survey package, and
// the input checks of the estimation accessor: boolean levels,
// infinite weights and weight totals, NaN and infinite analysis values, and
// the significance level.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "csv.hpp"
#include "fixtures.hpp"
#include "oru/categorical/base.hpp"
#include "oru/core/sample.hpp"
#include "oru/estimation/base.hpp"
#include "oru/weighting/base.hpp"

namespace oru::estimation_test {
namespace {


// Runs the estimation accessor end to end: each test builds a frame, binds it to a Design in a
// Sample, asks for estimates and inspects the ParamEst rows or the exception that comes back.
// Expected numbers come either from reference CSV files, whose leading columns say which estimate
// a row belongs to, or from a second sample that has to give the same answer. Apart from one check
// on replicate weights, refusals are compared by their exact text, so rewording a message breaks
// tests here. No test leaves state for another, and their order does not matter.
double real(const Number& n) { return number_to_double(n); }

// Reference rows hold the design name, the parameter, a level, the estimate and the standard
// error, in that order. The level column matters only for proportions and domain means.
TEST(FinitePopulationCorrection, TaylorEstimatesMatchTheSurveyPackage) {
  const CsvText ref = read_csv_text(kDir + "fpc_reference.csv");
  ASSERT_FALSE(ref.rows.empty());
  // The name does double duty: it completes the sample's file name and selects the reference rows
  // by their first column.
  struct Case {
    std::string name;
    Design design;
  };
  // One design has strata and no PSUs, the other PSUs and no strata, so the correction is
  // exercised at both kinds of first stage.
  const std::vector<Case> cases{
      {"stratified", Design({.stratum = "stype", .wgt = "w", .pop_size = "fpc"})},
      {"cluster", Design({.wgt = "w", .psu = "cl", .pop_size = "fpc"})},
  };
  for (const Case& c : cases) {
    Sample s(read_csv_frame(kDir + "fpc_sample_" + c.name + ".csv"), c.design);
    Estimation e = s.estimation();
    // The five estimates are computed once per design and stay alive through the loop below,
    // because `row` points into their vectors.
    const Estimate mean = e.mean("y");
    const Estimate total = e.total("y");
    const Estimate ratio = e.ratio("y", "x");
    const Estimate prop = e.prop("cat");
    const Estimate by = e.mean("y", {.by = "dom"});
    for (const auto& r : ref.rows) {
      if (r[0] != c.name) continue;
      SCOPED_TRACE(c.name + " " + r[1] + " " + r[2]);
      const double want_est = std::stod(r[3]);
      const double want_se = std::stod(r[4]);
      // Stays null when the label or level of a reference row matches no estimate. The assertion
      // after the searches then stops the test instead of letting that row pass unchecked.
      const ParamEst* row = nullptr;
      if (r[1] == "mean") row = &mean.estimates.at(0);
      if (r[1] == "total") row = &total.estimates.at(0);
      if (r[1] == "ratio") row = &ratio.estimates.at(0);
      for (const ParamEst& p : prop.estimates)
        if (r[1] == "prop" && p.y_level == Category(r[2])) row = &p;
      // A domain level is a vector with one entry per `by` column, hence the comparison with a
      // vector of one element.
      for (const ParamEst& p : by.estimates)
        if (r[1] == "mean_by_dom" && p.by_level == std::vector<Category>{Category(r[2])}) row = &p;
      ASSERT_NE(row, nullptr);
      // The tolerance is relative: for an expected 200 it is 2e-7. An expected value of 0 would
      // demand exact equality.
      EXPECT_NEAR(real(row->est), want_est, 1e-9 * std::fabs(want_est));
      EXPECT_NEAR(real(row->se), want_se, 1e-9 * want_se);
    }
  }
}

TEST(FinitePopulationCorrection, WithReplacementDesignsAreNotCorrected) {
  // One frame feeds all three samples, so differences between the standard errors can come only
  // from the designs.
  const fr::DataFrame df = read_csv_frame(kDir + "fpc_sample_stratified.csv");
  Sample wor(df, Design({.stratum = "stype", .wgt = "w", .pop_size = "fpc"}));
  Sample wr(df, Design({.stratum = "stype", .wgt = "w", .pop_size = "fpc", .wr = true}));
  Sample none(df, Design({.stratum = "stype", .wgt = "w"}));
  const double se_wor = real(wor.estimation().mean("y").estimates[0].se);
  const double se_wr = real(wr.estimation().mean("y").estimates[0].se);
  const double se_none = real(none.estimation().mean("y").estimates[0].se);
  // Compared exactly, not within a tolerance: with `wr` set, the population size must have no
  // influence at all on the standard error.
  EXPECT_EQ(se_wr, se_none);
  // The strict inequality shows that the correction is really applied; without it the equality
  // above would also hold if the population size were ignored everywhere.
  EXPECT_LT(se_wor, se_none);
  // A subset of rows (missing values dropped) keeps the design's correction.
  const Estimate dropped = wor.estimation().mean("y", {.drop_nulls = true});
  EXPECT_EQ(real(dropped.estimates[0].se), se_wor);
}

/// The rows of `df` whose column `keep` is 1.
fr::DataFrame kept_rows(const fr::DataFrame& df) {
  // Row indices are collected in ascending order, so the kept records stay in the order they have
  // in `df`.
  const std::vector<double> keep = df.to_doubles("keep");
  std::vector<std::size_t> rows;
  for (std::size_t i = 0; i < keep.size(); ++i)
    if (keep[i] == 1.0) rows.push_back(i);
  return df.take(rows);
}

// Reference rows hold the sample name, the parameter (ending in "_by" when split by domain), the
// domain level, the category level and the design effect.
TEST(DesignEffects, RecordsOfWeightZeroChangeNone) {
  // R's design effects of samples that keep records of weight 0, the same
  // with and without them (tests/data/estimation/make_zero_weight_deff_reference.R).
  const CsvText ref = read_csv_text(kDir + "zero_weight_deff_reference.csv");
  ASSERT_FALSE(ref.rows.empty());
  using Call = std::function<Estimate(Estimation&, const ColumnsArg&)>;
  // Keys are the parameter labels without their "_by" ending. A label that is missing here makes
  // `calls.at` throw, so a new kind of reference row needs an entry.
  const std::map<std::string, Call> calls{
      {"mean", [](Estimation& e, const ColumnsArg& by) { return e.mean("y", {.by = by, .deff = true}); }},
      {"total", [](Estimation& e, const ColumnsArg& by) { return e.total("y", {.by = by, .deff = true}); }},
      {"ratio", [](Estimation& e, const ColumnsArg& by) { return e.ratio("y", "x", {.by = by, .deff = true}); }},
      {"prop", [](Estimation& e, const ColumnsArg& by) { return e.prop("cat", {.by = by, .deff = true}); }},
  };
  const Design design({.stratum = "h", .wgt = "w", .psu = "u"});
  /// The design effect of every reference row of `sample_name`, in their order.
  auto deffs = [&](Sample& s, const std::string& sample_name) {
    std::vector<double> out;
    Estimation e = s.estimation();
    // Caches each estimate under its full label, so "mean" and "mean_by" are kept apart and each
    // runs once however many levels the reference lists.
    std::map<std::string, Estimate> done;
    for (const auto& r : ref.rows) {
      if (r[0] != sample_name) continue;
      // The length test comes first because the sizes are unsigned: for a shorter label the
      // subtraction would wrap round. "mean_by" has 7 characters, its last 3 match, and `what`
      // becomes "mean".
      const bool by = r[1].size() > 3 && r[1].substr(r[1].size() - 3) == "_by";
      const std::string what = by ? r[1].substr(0, r[1].size() - 3) : r[1];
      // The count is checked before `emplace` because the arguments are evaluated either way;
      // without it the estimate would be recomputed for every row.
      if (done.count(r[1]) == 0) done.emplace(r[1], calls.at(what)(e, by ? ColumnsArg("dom") : ColumnsArg()));
      const ParamEst* row = nullptr;
      // Takes the first estimate that passes the filters. A mean, total or ratio without domains
      // has no filter, so its first row is used.
      for (const ParamEst& p : done.at(r[1]).estimates) {
        if (by && p.by_level != std::vector<Category>{Category(r[2])}) continue;
        if (what == "prop" && p.y_level != Category(r[3])) continue;
        row = &p;
        break;
      }
      // Records a failure and a NaN placeholder, which keeps later rows aligned. The fatal ASSERT
      // macros cannot be used here, since they return nothing and this lambda returns a vector.
      if (row == nullptr || !row->deff) {
        ADD_FAILURE() << sample_name << " " << r[1] << " " << r[2] << " " << r[3] << ": no design effect";
        out.push_back(std::nan(""));
        continue;
      }
      out.push_back(real(*row->deff));
    }
    return out;
  };
  for (const std::string name : {"six", "stratified"}) {
    const fr::DataFrame all = read_csv_frame(kDir + "zero_weight_sample_" + name + ".csv");
    const fr::DataFrame kept = kept_rows(all);
    // Guards against an empty comparison: if no record were left out, the two variants would be
    // the same data.
    ASSERT_LT(kept.height(), all.height()) << name;
    std::vector<double> want;
    // Filters the reference in the same order as `deffs`, which is what makes comparing by index
    // valid.
    for (const auto& r : ref.rows)
      if (r[0] == name) want.push_back(std::stod(r[4]));
    // Both variants are held to the same reference values, so each must agree with R and not
    // merely with the other.
    for (const auto& [variant, df] : {std::pair<std::string, fr::DataFrame>{"with weight 0", all},
                                      std::pair<std::string, fr::DataFrame>{"without", kept}}) {
      SCOPED_TRACE(name + " " + variant);
      Sample s(df, design);
      const std::vector<double> got = deffs(s, name);
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(got[k], want[k], 1e-9 * std::fabs(want[k])) << k;
    }
    // Post-stratified to the same totals, the records of weight 0 keep weight
    // 0, and the design effects stay those of the records that carry weight.
    const DomainKeyMap totals =
        name == "six" ? DomainKeyMap{{"a", 9.0}, {"b", 12.0}}
                      : DomainKeyMap{{"s1", 900.0}, {"s2", 1100.0}, {"s3", 1000.0}, {"s4", 1200.0}, {"s5", 800.0}};
    Sample ps_all(all, design);
    Sample ps_kept(kept, design);
    // Has to run before `deffs`, which takes the sample by reference and opens its estimation
    // accessor afterwards.
    ps_all.weighting().poststratify(totals, {.by = "h", .replace = true});
    ps_kept.weighting().poststratify(totals, {.by = "h", .replace = true});
    // After post-stratification the two samples are compared with each other and not with the
    // reference file, which allows the tighter tolerance of 1e-12.
    const std::vector<double> with_zero = deffs(ps_all, name);
    const std::vector<double> without = deffs(ps_kept, name);
    for (std::size_t k = 0; k < without.size(); ++k)
      EXPECT_NEAR(with_zero[k], without[k], 1e-12 * std::fabs(without[k])) << name << " post-stratified " << k;
  }
}

TEST(EstimationInputs, BooleanLevelsStayBooleans) {
  // Whatever value comes first, a flag column's categories are True and False.
  for (const std::vector<std::uint8_t>& flags :
       {std::vector<std::uint8_t>{0, 1, 0, 1}, std::vector<std::uint8_t>{1, 0, 0, 1}}) {
    // The first flag vector starts with 0 and the second with 1, yet True is expected as the first
    // level both times: the order must not follow the data.
    fr::DataFrame df({fr::Series("b", fr::Column::from_bool(flags)),
                      fr::Series("w", fr::Column::from_double({1.0, 2.0, 1.0, 1.0}))});
    Sample s(df, Design({.wgt = "w"}));
    // Proportions and means of a factor are both checked, as each has to deliver the levels as
    // booleans.
    for (const Estimate& e : {s.estimation().prop("b"), s.estimation().mean("b", {.as_factor = true})}) {
      ASSERT_EQ(e.estimates.size(), 2U);
      EXPECT_EQ(e.estimates[0].y_level, Category(true));
      EXPECT_EQ(e.estimates[0].y_level->kind(), Category::Kind::Bool);
      EXPECT_EQ(e.estimates[1].y_level->kind(), Category::Kind::Bool);
      // The type has to survive the export too: the level column must be Boolean, not text or
      // numbers.
      const fr::DataFrame out = e.to_frame();
      EXPECT_EQ(out.column("y_level").column().dtype().id(), fr::TypeId::Boolean);
    }
  }
}

TEST(EstimationInputs, InfiniteWeightsAreRefused) {
  const double inf = std::numeric_limits<double>::infinity();
  for (const double bad : {inf, -inf}) {
    fr::DataFrame df({fr::Series("y", fr::Column::from_double({1.0, 2.0, 3.0, 4.0})),
                      fr::Series("w", fr::Column::from_double({1.0, bad, 1.0, 1.0}))});
    Sample s(df, Design({.wgt = "w"}));
    // Dropping missing values must not quietly remove the record with the infinite weight, so the
    // same refusal is expected with and without it.
    for (const bool drop : {false, true}) {
      // Caught by hand so that the text can be compared. An exception of another type passes
      // through the handler and fails the test.
      try {
        (void)s.estimation().mean("y", {.drop_nulls = drop});
        ADD_FAILURE() << "an infinite weight was accepted";
      } catch (const ValueError& e) {
        EXPECT_EQ(std::string(e.what()), "Infinite values found in design columns ['w']. Weights must be finite.");
      }
    }
  }
  // Replicate weights too.
  fr::DataFrame df({fr::Series("y", fr::Column::from_double({1.0, 2.0, 3.0, 4.0})),
                    fr::Series("w", fr::Column::from_double({1.0, 1.0, 1.0, 1.0})),
                    fr::Series("r1", fr::Column::from_double({1.0, 1.0, inf, 1.0})),
                    fr::Series("r2", fr::Column::from_double({1.0, 1.0, 1.0, 1.0}))});
  // The prefix "r" and the count 2 select columns r1 and r2. The design weight is finite
  // throughout, so only the infinity in r1 can cause the refusal.
  Sample s(df, Design({.wgt = "w", .rep_wgts = RepWeights(EstMethod::BOOTSTRAP, "r", 2)}));
  EXPECT_THROW((void)s.estimation().mean("y"), ValueError);
  // The Taylor road does not read the replicate columns.
  EXPECT_NO_THROW((void)s.estimation().mean("y", {.method = EstMethod::TAYLOR}));
}

TEST(EstimationInputs, SignificanceLevelOutsideZeroOneIsRefused) {
  fr::DataFrame df({fr::Series("y", fr::Column::from_double({1.0, 2.0, 3.0, 4.0})),
                    fr::Series("x", fr::Column::from_double({1.0, 1.0, 2.0, 2.0})),
                    fr::Series("w", fr::Column::from_double({1.0, 1.0, 1.0, 1.0}))});
  Sample s(df, Design({.wgt = "w"}));
  // Both endpoints are listed because the interval is open. NaN needs its own case: it compares
  // false with everything, so a check written as `alpha <= 0 || alpha >= 1` would let it through.
  for (const double alpha : {0.0, 1.0, 1.5, -0.1, std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(alpha);
    Estimation e = s.estimation();
    // True only for a ValueError with exactly this text. No exception, or another message, gives
    // false, and other exception types propagate.
    const auto refused = [](auto&& call) {
      try {
        call();
      } catch (const ValueError& err) {
        return std::string(err.what()) == "alpha must be in (0,1)";
      }
      return false;
    };
    EXPECT_TRUE(refused([&] { (void)e.mean("y", {.alpha = alpha}); }));
    EXPECT_TRUE(refused([&] { (void)e.total("y", {.alpha = alpha}); }));
    EXPECT_TRUE(refused([&] { (void)e.prop("x", {.alpha = alpha}); }));
    EXPECT_TRUE(refused([&] { (void)e.ratio("y", "x", {.alpha = alpha}); }));
    EXPECT_TRUE(refused([&] { (void)e.median("y", {.alpha = alpha}); }));
  }
  // A level inside the interval still works and yields limits in the right order.
  const Estimate ok = s.estimation().mean("y", {.alpha = 0.1});
  EXPECT_LT(real(ok.estimates[0].lci), real(ok.estimates[0].uci));
}

// A numeric estimate of a column holding text that is no number names the
// column, on both roads, whether every row is analysed or some are dropped;
// text holding numbers still reads as numbers.
TEST(EstimationInputs, TextThatIsNoNumberNamesTheColumn) {
  // `name` holds text, `digits` holds text that reads as numbers, and the last `y` is null so that
  // one call below really loses a row.
  fr::DataFrame df = fr::DataFrame::from_json(R"({"name": ["a", "b", "c", "d"], "digits": ["1", "2", "3", "4"],
                                                  "y": [1.0, 2.0, 3.0, null], "w": [1.0, 1.0, 1.0, 1.0],
                                                  "r1": [1.0, 1.0, 1.0, 1.0], "r2": [1.0, 2.0, 1.0, 2.0]})");
  Sample s(df, Design({.wgt = "w", .rep_wgts = RepWeights(EstMethod::BOOTSTRAP, "r", 2)}));
  // The value quoted is that of the first row, which every call keeps: the null in `y` removes
  // only the last row.
  const std::string message = "Column 'name' must hold numbers; 'a' is not a number";
  // The closures capture the sample by reference and run later in the loop. Calls that name no
  // method leave the choice to the design, which carries bootstrap weights.
  const std::vector<std::function<void()>> calls{
      [&] { (void)s.estimation().mean("name", {.method = EstMethod::TAYLOR}); },
      [&] { (void)s.estimation().total("name", {.method = EstMethod::TAYLOR}); },
      [&] { (void)s.estimation().median("name"); },
      [&] { (void)s.estimation().ratio("name", "w", {.method = EstMethod::TAYLOR}); },
      [&] { (void)s.estimation().mean("name", {.by = "y", .method = EstMethod::TAYLOR, .drop_nulls = true}); },
      [&] { (void)s.estimation().mean("name"); },
      [&] { (void)s.estimation().total("name", {.by = "digits"}); },
  };
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    try {
      calls[i]();
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
  // With equal weights the mean is (1 + 2 + 3 + 4) / 4 = 2.5. The null in `y` costs no row, since
  // `y` takes no part in this call.
  EXPECT_DOUBLE_EQ(real(s.estimation().mean("digits", {.method = EstMethod::TAYLOR}).estimates[0].est), 2.5);
}

TEST(EstimationInputs, NonFiniteAnalysisValuesAreRefusedOrDroppedAsTablesDo) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> w{1.0, 2.0, 1.0, 3.0, 2.0, 1.0};
  const std::vector<double> x{1.0, 2.0, 2.0, 3.0, 1.0, 2.0};
  // Each replicate doubles the design weight of some rows and zeroes the others: r1 takes rows 0,
  // 2, 3 and 5, r2 takes rows 1 and 4. Both still carry weight once row 2 is gone.
  const std::vector<double> r1{2.0, 0.0, 2.0, 6.0, 0.0, 2.0};
  const std::vector<double> r2{0.0, 4.0, 0.0, 0.0, 4.0, 0.0};
  // Builds a sample from the chosen rows only, cutting every column alike so that values, weights
  // and replicates stay matched.
  auto sample = [&](std::vector<double> y, const std::vector<std::size_t>& rows) {
    auto pick = [&](const std::vector<double>& v) {
      std::vector<double> out;
      for (const std::size_t i : rows) out.push_back(v[i]);
      return fr::Column::from_double(out);
    };
    return Sample(fr::DataFrame({fr::Series("y", pick(y)), fr::Series("x", pick(x)), fr::Series("w", pick(w)),
                                 fr::Series("r1", pick(r1)), fr::Series("r2", pick(r2))}),
                  Design({.wgt = "w", .rep_wgts = RepWeights(EstMethod::BOOTSTRAP, "r", 2)}));
  };
  const std::vector<std::size_t> all{0, 1, 2, 3, 4, 5};
  // Leaves out index 2, the position where the infinite value is placed below.
  const std::vector<std::size_t> finite_rows{0, 1, 3, 4, 5};
  struct Road {
    std::string name;
    std::function<Estimate(Sample&, bool)> call;
  };
  const EstMethod taylor = EstMethod::TAYLOR;
  // The "denominator" entry swaps the ratio's columns, so the infinite value is met below the line
  // as well; the message must name `y` either way.
  const std::vector<Road> roads{
      {"Taylor mean",
       [&](Sample& s, bool d) { return s.estimation().mean("y", {.method = taylor, .drop_nulls = d}); }},
      {"Taylor total",
       [&](Sample& s, bool d) { return s.estimation().total("y", {.method = taylor, .drop_nulls = d}); }},
      {"Taylor ratio",
       [&](Sample& s, bool d) { return s.estimation().ratio("y", "x", {.method = taylor, .drop_nulls = d}); }},
      {"denominator",
       [&](Sample& s, bool d) { return s.estimation().ratio("x", "y", {.method = taylor, .drop_nulls = d}); }},
      {"median", [](Sample& s, bool d) { return s.estimation().median("y", {.drop_nulls = d}); }},
      {"replicate mean", [](Sample& s, bool d) { return s.estimation().mean("y", {.drop_nulls = d}); }},
      {"replicate ratio", [](Sample& s, bool d) { return s.estimation().ratio("y", "x", {.drop_nulls = d}); }},
  };
  // (A sample holds no NaN: it reads them as missing values.)
  const std::string message =
      "Missing or invalid values found in required columns; set drop_nulls=True to automatically drop them. "
      "Affected: y (\u00b1\u221e)";
  for (const double bad : {inf, -inf}) {
    std::vector<double> y{1.0, 2.0, bad, 4.0, 5.0, 6.0};
    Sample s = sample(y, all);
    Sample clean = sample(y, finite_rows);
    for (const Road& road : roads) {
      SCOPED_TRACE(road.name + " " + std::to_string(bad));
      EXPECT_EQ(message_of<ValueError>([&] { (void)road.call(s, false); }), message);
      // Under drop_nulls the row goes, as a missing value would.
      const Estimate dropped = road.call(s, true);
      // Runs without dropping on the sample that never had the row, so it gives the target that
      // the dropping call has to reach.
      const Estimate want = road.call(clean, false);
      ASSERT_EQ(dropped.estimates.size(), want.estimates.size());
      EXPECT_DOUBLE_EQ(num(dropped.estimates[0].est), num(want.estimates[0].est));
      EXPECT_DOUBLE_EQ(num(dropped.estimates[0].se), num(want.estimates[0].se));
    }
    // The tables and the t-tests say the same.
    EXPECT_EQ(message_of<ValueError>([&] { (void)s.categorical().tabulate("y"); }), message);
    EXPECT_EQ(message_of<ValueError>([&] { (void)s.categorical().ttest("y", {.mean_h0 = 0}); }), message);
  }
}

TEST(EstimationInputs, WeightsWhoseTotalOverflowsAreRefused) {
  // 1e308 + 1e308 exceeds the largest double, about 1.8e308, so the sum becomes infinite although
  // each weight can be represented.
  fr::DataFrame df({fr::Series("y", fr::Column::from_double({1.0, 2.0, 3.0})),
                    fr::Series("w", fr::Column::from_double({1e308, 1e308, 1.0}))});
  Sample s(df, Design({.wgt = "w"}));
  // Every weight is finite: the sum overflows, and the refusal says so.
  const std::string message = "Numeric overflow: the total of the weight column 'w' is not finite.";
  // The type is OverflowError here, unlike the ValueError for a weight that is itself infinite.
  EXPECT_EQ(message_of<OverflowError>([&] { (void)s.estimation().mean("y"); }), message);
  // No row has a missing value, so dropping changes nothing and the total still overflows.
  EXPECT_EQ(message_of<OverflowError>([&] { (void)s.estimation().total("y", {.drop_nulls = true}); }), message);
  EXPECT_EQ(message_of<OverflowError>([&] { (void)s.categorical().tabulate("y"); }), message);
  EXPECT_EQ(message_of<OverflowError>([&] { (void)s.categorical().ttest("y", {.mean_h0 = 0}); }), message);
  // Large weights whose total stays finite are used.
  fr::DataFrame fine({fr::Series("y", fr::Column::from_double({1.0, 3.0})),
                      fr::Series("w", fr::Column::from_double({1e300, 1e300}))});
  Sample f(fine, Design({.wgt = "w"}));
  // The weighted sum is 1e300 + 3e300 = 4e300 and the weight total 2e300, both within range, so
  // the mean is 2.
  EXPECT_DOUBLE_EQ(num(f.estimation().mean("y").estimates[0].est), 2.0);
}

}  // namespace
}  // namespace oru::estimation_test
