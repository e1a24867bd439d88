// The Estimation accessor: method resolution and the two roads, the
// preparation of a request (columns, missing values, domains, design arrays,
// replicate weights), the design cache and the Estimate it returns.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/sample_internals.hpp"
#include "estimation/base_internal.hpp"
#include "estimation/estimation_access.hpp"
#include "fixtures.hpp"
#include "engine/estimation/replication.hpp"
#include "engine/estimation/taylor.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/cast.hpp"

namespace oru::estimation_test {
namespace {

namespace est = oru::engine::estimation;
using Names = std::vector<std::string>;
using Levels = std::vector<Category>;

/// Half the interval width over the standard error: the t quantile used.
double t_used(const ParamEst& row) { return (num(row.uci) - num(row.lci)) / (2.0 * num(row.se)); }

// ---------------------------------------------------------------------------
// Method resolution and roads

TEST(EstimationMethod, ResolvedFromTheCallThenTheDesign) {
  // An empty design_method builds the plain Taylor design without replicate weights. An empty
  // asked leaves the method to the design, so the two optionals together cover a default, an
  // inherited and an overridden method.
  struct Case {
    const char* name;
    std::optional<EstMethod> design_method;
    std::optional<EstMethod> asked;
    EstMethod expected;
  };
  const std::vector<Case> cases{
      {"no replicate weights", std::nullopt, std::nullopt, EstMethod::TAYLOR},
      {"bootstrap design", EstMethod::BOOTSTRAP, std::nullopt, EstMethod::BOOTSTRAP},
      {"BRR design", EstMethod::BRR, std::nullopt, EstMethod::BRR},
      {"jackknife design", EstMethod::JACKKNIFE, std::nullopt, EstMethod::JACKKNIFE},
      {"Taylor asked on a bootstrap design", EstMethod::BOOTSTRAP, EstMethod::TAYLOR, EstMethod::TAYLOR},
      {"jackknife asked on a bootstrap design", EstMethod::BOOTSTRAP, EstMethod::JACKKNIFE, EstMethod::JACKKNIFE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sample s(households(), c.design_method ? replicate_design(*c.design_method) : taylor_design());
    Estimation e = s.estimation();
    // The resolver is checked on its own first, then through the four estimators below, because a
    // correct resolver proves nothing if an estimator takes the other road.
    EXPECT_EQ(detail::EstimationAccess::_resolve_method(e, c.asked), c.expected);
    const bool taylor = c.expected == EstMethod::TAYLOR;
    const std::vector<Estimate> results{
        e.mean("income", {.method = c.asked}), e.total("income", {.method = c.asked}),
        e.prop("educ", {.method = c.asked}), e.ratio("expend", "income", {.method = c.asked})};
    for (const Estimate& r : results) {
      EXPECT_EQ(r.method, c.expected);
      // The replicate road has no covariance between estimates.
      EXPECT_EQ(r.covariance.empty(), !taylor);
    }
    // A median is always a Taylor estimate.
    EXPECT_EQ(e.median("income").method, EstMethod::TAYLOR);
  }
}

// The order of the checks is part of the contract here. Each call breaks one or two rules at once,
// and the message shows which check ran first.
TEST(EstimationMethod, ReplicateRoadRefusals) {
  Sample plain(households(), taylor_design());
  // A replicate method on a design without replicate weights: the columns are
  // checked first, then the weights are asked for.
  EXPECT_EQ(message_of<KeyError>([&] { (void)plain.estimation().mean("nope", {.method = EstMethod::BRR}); }),
            "Missing columns in data: ['nope']");
  EXPECT_EQ(message_of<ValueError>([&] { (void)plain.estimation().mean("income", {.method = EstMethod::BRR}); }),
            "Replication weights are required for replication-based estimation.");
  // Taylor is no replication method, whatever the columns.
  EXPECT_EQ(message_of<ValueError>(
                [&] {
                  (void)detail::EstimationAccess::_replicate_estimate(plain.estimation(), EstMethod::TAYLOR,
                                                                      PopParam::MEAN, "nope");
                }),
            "Method Taylor is not a valid replication method.");
  // The design names replicate columns the table lacks.
  fr::DataFrame no_reps = households().drop({"rw3", "rw4"});
  // The table without rw3 and rw4 starts with a design that names only the weight, and the
  // replicate design is put in afterwards. The gap is then reported by the estimate call, which
  // lists both absent columns in one message.
  Sample s(no_reps, Design({.wgt = "w"}));
  s.set_design(replicate_design());
  EXPECT_EQ(message_of<KeyError>([&] { (void)s.estimation().mean("income"); }),
            "Missing columns in data: ['rw3', 'rw4']");
}

// Each road is run twice, once through the accessor and once by calling the engine with arrays
// built by hand. The rows are compared for equality, so a wrong row order, label or weight vector
// on the way to the engine shows up as a difference.
TEST(EstimationMethod, RoadsHandTheEnginesTheSampleArrays) {
  Sample s(households(), replicate_design());
  const fr::DataFrame& d = oru::detail::internals(s)._data();
  const std::vector<double> y = d.to_doubles("income");
  const std::vector<double> w = d.to_doubles("w");
  // These labels are written out by hand to match the strata and PSUs of the household table. PSU
  // codes 1 and 2 repeat in each stratum, so a PSU is identified only together with its stratum: 3
  // strata with 2 codes each make 6 PSUs. A change to the fixture needs the same change here.
  const std::vector<std::string> strata_text{"c", "c", "c", "c", "a", "a", "a", "a", "b", "b", "b", "b"};
  const std::vector<std::int64_t> psu_codes{1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2};
  const est::Labels strata = est::Labels::from(std::span<const std::string>(strata_text));
  const est::Labels psus = est::Labels::from(std::span<const std::int64_t>(psu_codes));

  const Estimate taylor = s.estimation().mean("income", {.method = EstMethod::TAYLOR, .deff = true});
  const auto direct = est::_estimate_taylor({.param = PopParam::MEAN, .y = y, .y_name = "income", .wgt = w,
                                             .stratum = strata, .psu = psus, .deff = true});
  // The size is asserted, not expected, because the deff check below indexes the first row and
  // must not run on an empty vector.
  ASSERT_EQ(taylor.estimates.size(), 1U);
  EXPECT_EQ(taylor.estimates, direct.rows);
  EXPECT_TRUE(taylor.estimates[0].deff.has_value());

  std::vector<std::vector<double>> cols;
  for (const char* n : {"rw1", "rw2", "rw3", "rw4"}) cols.push_back(d.to_doubles(n));
  // The second argument is the number of rows, taken from y, since each replicate column must hold
  // one weight per analysed row.
  const auto rep = est::RepWeightsMatrix::own(cols, y.size());
  // deff is asked for but the replicate road has none to give.
  const Estimate boot = s.estimation().mean("income", {.deff = true});
  // Four replicates give 4 - 1 = 3 degrees of freedom. The engine takes them as an input, so the
  // accessor has to arrive at the same 3 for the intervals in the rows to agree.
  const auto rows = est::_estimate_replicates({.method = EstMethod::BOOTSTRAP, .param = PopParam::MEAN, .y = y,
                                               .y_name = "income", .wgt = w, .rep_w = rep, .n_reps = 4,
                                               .degrees_of_freedom = 3});
  EXPECT_EQ(boot.estimates, rows);
  EXPECT_FALSE(boot.estimates[0].deff.has_value());
}

TEST(EstimationMethod, FayCoefficientFromTheCallElseTheDesign) {
  // The three standard errors separate the sources of the coefficient: the design's 0.5 alone, a
  // call with 0.0 and a call with 0.3.
  Sample s(households(), replicate_design(EstMethod::BRR, {.fay_coef = 0.5}));
  const double se_design = num(s.estimation().mean("income").estimates[0].se);
  const double se_zero = num(s.estimation().mean("income", {.fay_coef = 0.0}).estimates[0].se);
  const double se_call = num(s.estimation().mean("income", {.fay_coef = 0.3}).estimates[0].se);
  // A coefficient of 0.0 in the call counts as not given, so the design's 0.5 still applies. A
  // caller cannot switch the design's coefficient off by passing zero.
  EXPECT_DOUBLE_EQ(se_zero, se_design);
  // The BRR variance scales as 1 / (1 - fay)^2.
  EXPECT_NEAR(se_call / se_design, 0.5 / 0.7, 1e-12);
  // The coefficient never reaches the Taylor road.
  EXPECT_EQ(s.estimation().mean("income", {.method = EstMethod::TAYLOR, .fay_coef = 0.3}).estimates,
            s.estimation().mean("income", {.method = EstMethod::TAYLOR}).estimates);
}

// ---------------------------------------------------------------------------
// Columns and missing values

TEST(EstimationPrepare, MissingColumnsAndMissingValues) {
  {
    // Both the target and the domain column are gone, so the message must collect the two names,
    // target first, instead of stopping at the first one.
    Sample s(households().drop({"income", "region"}), replicate_design());
    EXPECT_EQ(message_of<KeyError>([&] { (void)s.estimation().mean("income", {.by = "region"}); }),
              "Missing columns in data: ['income', 'region']");
    // An empty name is refused with its own ValueError on both roads. It does not come out as a
    // KeyError about a column called ''.
    for (const auto method : {EstMethod::TAYLOR, EstMethod::BOOTSTRAP}) {
      EXPECT_EQ(message_of<ValueError>([&] { (void)s.estimation().mean("", {.method = method}); }),
                "y must name a column.");
    }
    // A ratio without a denominator column.
    EXPECT_EQ(message_of<ValueError>([&] { (void)s.estimation().ratio("expend", ""); }),
              "x must be provided for ratio estimation.");
  }
  fr::DataFrame df = households();
  // The gaps sit in different rows, income in row 2 and region in row 4 counting from 0, so
  // dropping on one column alone would leave a row that should go.
  df = df.with_column(fr::Series("income", fr::Column::from_optional_doubles(
                                               {30.0, 42.0, std::nullopt, 51.0, 60.0, 38.0, 44.0, 29.0, 33.0, 47.0,
                                                52.0, 36.0})));
  df = df.with_column(fr::Series("region", fr::Column::from_optional_strings(
                                               {"north", "south", "north", "south", std::nullopt, "north", "north",
                                                "south", "north", "south", "south", "north"})));
  Sample s(df, taylor_design());
  // The calls are stored as functions so that the loop runs each one inside message_of. They
  // capture the sample by reference, which is fine as long as the cases live in the same scope as
  // s.
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string message;
  };
  const std::vector<Case> cases{
      {"y and by", [&] { (void)s.estimation().mean("income", {.by = "region"}); },
       "Missing values found in ['income', 'region']. Use drop_nulls=True to ignore."},
      {"only by holds one, every checked column named", [&] { (void)s.estimation().ratio("expend", "w", {.by = "region"}); },
       "Missing values found in ['expend', 'w', 'region']. Use drop_nulls=True to ignore."},
      {"y also a by column, named once", [&] { (void)s.estimation().prop("region", {.by = "region"}); },
       "Missing values found in ['region']. Use drop_nulls=True to ignore."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(message_of<ValueError>(c.call), c.message);
  }
  // Dropping them: the estimate of the rows left.
  const Estimate dropped = s.estimation().mean("income", {.by = "region", .drop_nulls = true});
  // Rows 2 and 4 are left out by hand. Equal estimates then show that the weights, strata and PSUs
  // were cut with the same mask as income and region, as a vector left at 12 rows would no longer
  // line up.
  Sample complete(households().take(std::vector<std::size_t>{0, 1, 3, 5, 6, 7, 8, 9, 10, 11}), taylor_design());
  EXPECT_EQ(dropped.estimates, complete.estimation().mean("income", {.by = "region"}).estimates);
}

// One gap is planted in the weight at row 5 and one in replicate weight rw3 at row 9, so that the
// two roads have different columns to complain about.
TEST(EstimationPrepare, MissingDesignValuesAreRefusedOrDropped) {
  fr::DataFrame df = households();
  df = df.with_column(fr::Series(
      "w", fr::Column::from_optional_doubles({10.0, 10.0, 12.0, 12.0, 8.0, std::nullopt, 9.0, 9.0, 15.0, 15.0, 11.0, 11.0})));
  df = df.with_column(fr::Series(
      "rw3", fr::Column::from_optional_doubles({10.0, 10.0, 12.0, 12.0, 16.0, 16.0, 0.0, 0.0, 15.0, std::nullopt, 11.0, 11.0})));
  Sample s(df, replicate_design());
  const fr::DataFrame before = oru::detail::internals(s)._data();
  // Taylor does not use the replicate weights, so its refusal names w alone. The bootstrap refusal
  // after it names rw3 as well.
  EXPECT_EQ(message_of<ValueError>([&] { (void)s.estimation().mean("income", {.method = EstMethod::TAYLOR}); }),
            "Missing values found in design columns ['w']. Use drop_nulls=True to ignore.");
  EXPECT_EQ(message_of<ValueError>([&] { (void)s.estimation().mean("income"); }),
            "Missing values found in design columns ['w', 'rw3']. Use drop_nulls=True to ignore.");
  // Neither the refused calls nor their checks may alter the sample's own table, which is compared
  // with the copy taken before them.
  EXPECT_TRUE(oru::detail::internals(s)._data().equals(before));

  // Dropped: the rows with a missing weight or replicate weight leave every
  // vector, replicate weights included.
  Sample complete(households().take(std::vector<std::size_t>{0, 1, 2, 3, 4, 6, 7, 8, 10, 11}), replicate_design());
  // The comparison sample lacks row 9 for Taylor too, although the gap planted there is in rw3,
  // which the Taylor refusal does not name. Dropping therefore removes the same rows on both
  // roads, and their estimates rest on the same 10 observations.
  for (const auto method : {EstMethod::TAYLOR, EstMethod::BOOTSTRAP}) {
    EXPECT_EQ(s.estimation().mean("income", {.method = method, .drop_nulls = true}).estimates,
              complete.estimation().mean("income", {.method = method}).estimates);
  }
  const detail::PreparedRequest p =
      detail::EstimationAccess::_prepare_data_and_design(s.estimation(), "income", std::nullopt, {}, true, true);
  // Of 12 rows, 5 and 9 are dropped, which leaves 10. The count and the vectors are checked
  // separately because each could keep its old length on its own.
  EXPECT_EQ(p.n, 10U);
  EXPECT_EQ(p.wgt.size(), 10U);
  EXPECT_EQ(p.rep_weights->n_rows(), 10U);
  EXPECT_EQ(p.stratum()->size(), 10U);
}

TEST(EstimationPrepare, ReplicateColumnsAreExactlyTheDesignsOwn) {
  // Columns that merely start with the prefix are not replicates.
  Sample with_extra(households(), replicate_design());
  // Both extra columns would change the result if they were picked up. The name rw5 even follows
  // the numbering of real replicates, so only the design's count of 4 keeps it out.
  with_extra.set_data(oru::detail::internals(with_extra)
                          ._data()
                          .with_column(fr::Series("rw_total", fr::Column::from_double(std::vector<double>(12, 1000.0))))
                          .with_column(fr::Series("rw5", fr::Column::from_double(std::vector<double>(12, 0.0)))));
  Sample plain(households(), replicate_design());
  EXPECT_EQ(with_extra.estimation().mean("income").estimates, plain.estimation().mean("income").estimates);
  const detail::PreparedRequest p =
      detail::EstimationAccess::_prepare_data_and_design(with_extra.estimation(), "income", std::nullopt, {}, false,
                                                         true);
  // The count is asserted before column 3 is read, since that index is valid only if all four
  // replicates are present.
  ASSERT_EQ(p.rep_weights->n_reps(), 4U);
  EXPECT_EQ(p.rep_weights->column(3)[0], 20.0);  // rw4, in place
  // Equal addresses prove that the replicate weights are a view of the table's column and not a
  // copy. This holds here because no row is dropped, so the matrix depends on the sample keeping
  // its table.
  EXPECT_EQ(p.rep_weights->column(3).data(),
            oru::detail::internals(with_extra)._data().column("rw4").column().values<double>().data());
}

// ---------------------------------------------------------------------------
// Domains

TEST(EstimationDomains, OneAndSeveralColumns) {
  Sample s(households(), taylor_design());
  // The fields by_names and first_level are what a result row reports, while domains is the list
  // on the Estimate. They differ once several columns are joined: the row keeps the typed levels 1
  // and "north", and the list holds the text "1_north".
  struct Case {
    const char* name;
    ColumnsArg by;
    Names by_names;
    Levels first_level;
    Levels domains;
  };
  const std::vector<Case> cases{
      {"integer column", "sex", {"sex"}, {1}, {1, 2}},
      {"one-element list", ColumnsArg(Names{"region"}), {"region"}, {"north"}, {"north", "south"}},
      {"two columns", ColumnsArg(Names{"sex", "region"}), {"sex", "region"}, {1, "north"},
       {"1_north", "1_south", "2_north", "2_south"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both roads must label the domains alike, so one replicate design serves for both and only
    // the method changes.
    for (const auto method : {EstMethod::TAYLOR, EstMethod::BOOTSTRAP}) {
      Sample r(households(), replicate_design());
      const Estimate e = r.estimation().mean("income", {.by = c.by, .method = method});
      EXPECT_EQ(e.domains, c.domains);
      ASSERT_EQ(e.estimates.size(), c.domains.size());
      EXPECT_EQ(e.estimates[0].by, c.by_names);
      EXPECT_EQ(e.estimates[0].by_level, c.first_level);
    }
  }
  // Domain rows of a proportion keep their categories inside each domain.
  const Estimate p = s.estimation().prop("educ", {.by = "region"});
  // Three education categories in two regions make 6 rows. Rows 0 to 2 belong to north and rows 3
  // to 5 to south, which is why rows 0 and 3 are looked at.
  ASSERT_EQ(p.estimates.size(), 6U);
  EXPECT_EQ(p.estimates[0].by_level, (Levels{"north"}));
  EXPECT_EQ(p.estimates[3].by_level, (Levels{"south"}));
  // No columns at all: no domains.
  const Estimate none = s.estimation().mean("income", {.by = ColumnsArg(Names{})});
  ASSERT_EQ(none.estimates.size(), 1U);
  EXPECT_FALSE(none.estimates[0].by.has_value());
  EXPECT_TRUE(none.domains.empty());
}

TEST(EstimationDomains, JoinedKeysThatCollideAreRefused) {
  // Rows 0 and 1 both join to "a_b_c", from "a_b" with "c" and from "a" with "b_c". Row 2 repeats
  // the pair of row 0, which is no collision, so the check has to compare the combinations behind
  // a key and not count its occurrences.
  Sample s(table(R"({"y": [1.0, 2.0, 3.0], "a": ["a_b", "a", "a_b"], "b": ["c", "b_c", "c"]})"));
  EXPECT_EQ(message_of<ValueError>([&] { (void)s.estimation().mean("y", {.by = {"a", "b"}}); }),
            "The by columns ['a', 'b'] give the key 'a_b_c' to two different combinations of values, "
            "('a_b', 'c') and ('a', 'b_c'); recode them so that the joined texts differ.");
  // Strata of several columns are keyed the same way.
  Sample strata(table(R"({"y": [1.0, 2.0, 3.0, 4.0], "a": ["x", "x", "y", "y"], "b": [1, 2, 1, 2]})"),
                Design({.stratum = std::vector<std::string>{"a", "b"}}));
  // The integer part of the key is written as plain text, so "x" and 1 give "x_1". The four rows
  // hold four different pairs and so four strata.
  const Estimate e = strata.estimation().mean("y");
  EXPECT_EQ(e.strata, (Levels{"x_1", "x_2", "y_1", "y_2"}));
}

// ---------------------------------------------------------------------------
// Strata, PSUs and degrees of freedom

fr::DataFrame rows_with_strata(std::size_t n, std::size_t n_strata, std::size_t n_reps = 0) {
  std::vector<fr::Series> cols;
  std::vector<std::int64_t> h(n);
  std::vector<double> y(n);
  std::vector<std::int64_t> psu(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Strata run in a cycle from 1 to n_strata, so row 0 is in stratum 1 and, with 4 strata, row 4
    // is in stratum 1 again. The modulus requires n_strata to be at least 1.
    h[i] = static_cast<std::int64_t>(i % n_strata) + 1;
    // The target is a fixed pattern, not a random one, so reruns give the same numbers: rows 0, 1
    // and 2 get 0, 7 and 1. It has to vary, because t_used divides by the standard error.
    y[i] = static_cast<double>((i * 7) % 13);
    psu[i] = static_cast<std::int64_t>(i % 10);
  }
  cols.emplace_back("h", fr::Column::from_int64(h));
  cols.emplace_back("psu", fr::Column::from_int64(psu));
  cols.emplace_back("y", fr::Column::from_double(y));
  // Replicates are numbered from 1 to match the names a design with prefix "rw" looks for. With
  // n_reps at 0 the loop adds no column.
  for (std::size_t r = 1; r <= n_reps; ++r) {
    std::vector<double> w(n);
    // The weights stay between 1 and 5, so no row drops out of a replicate. Row 0 of replicate 1
    // gets 1 + 17 % 5 = 3 and of replicate 2 gets 1 + 34 % 5 = 5, and this difference between
    // replicates gives the variance something to measure.
    for (std::size_t i = 0; i < n; ++i) w[i] = 1.0 + static_cast<double>((i * 31 + r * 17) % 5);
    cols.emplace_back("rw" + std::to_string(r), fr::Column::from_double(w));
  }
  return fr::DataFrame(cols);
}

TEST(EstimationResult, StrataPsusAndDegreesOfFreedom) {
  // The t value is the two-sided 95% quantile for df, so the stored degrees of freedom and those
  // used in the intervals are tested independently.
  struct Case {
    const char* name;
    fr::DataFrame data;
    Design design;
    Levels strata;
    std::int64_t n_psus;
    std::int64_t df;
    double t;
  };
  // Degrees of freedom are PSUs minus strata: 100 - 4 = 96 when each row stands as its own PSU, 6
  // - 3 = 3, and 10 - 1 = 9 when the whole sample counts as one stratum. With neither strata nor
  // PSUs the 12 rows give 11, although n_psus is then reported as 0.
  const std::vector<Case> cases{
      {"integer strata 1-4, no PSUs, 100 rows", rows_with_strata(100, 4), Design({.stratum = "h"}),
       {1, 2, 3, 4}, 100, 96, 1.9849843115224570},
      {"text strata given unsorted, two PSUs each", households(), taylor_design(), {"a", "b", "c"}, 6, 3,
       3.1824463052837078},
      {"ten PSUs without strata", rows_with_strata(100, 1), Design({.psu = "psu"}), {}, 10, 9, 2.2621571627982049},
      {"neither strata nor PSUs", households(), Design({.wgt = "w"}), {}, 0, 11, 2.2009851600916388},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sample s(c.data, c.design);
    // The generated tables call their target y and the household table calls it income, so the
    // column is chosen by what the table holds.
    const std::string y = c.data.has_column("income") ? "income" : "y";
    const Estimate e = s.estimation().mean(y);
    EXPECT_EQ(e.strata, c.strata);
    EXPECT_EQ(e.n_strata, static_cast<std::int64_t>(c.strata.size()));
    EXPECT_EQ(e.n_psus, c.n_psus);
    // The stored degrees of freedom are those of the printed intervals.
    EXPECT_EQ(e.degrees_freedom, c.df);
    EXPECT_NEAR(t_used(e.estimates[0]), c.t, 1e-9);
  }
}

TEST(EstimationResult, ReplicateDegreesOfFreedomAndCovariance) {
  // The df field is the value recorded with the replicate weights. When it is empty, the number of
  // replicates minus one applies: 80 gives 79 and 2 gives 1, while a recorded 50 wins over 79.
  struct Case {
    const char* name;
    std::int64_t n_reps;
    std::optional<std::int64_t> df;
    std::int64_t expected;
    double t;
  };
  for (const Case& c : {Case{"80 replicates", 80, std::nullopt, 79, 1.9904502102301285},
                        Case{"80 replicates, df 50 recorded", 80, 50, 50, 2.0085591121007607},
                        Case{"2 replicates", 2, std::nullopt, 1, 12.7062047361746941}}) {
    SCOPED_TRACE(c.name);
    // The design also has strata, whose 60 - 3 = 57 degrees of freedom would apply on the Taylor
    // road. The expected values show that the replicate road does not use them.
    Sample s(rows_with_strata(60, 3, static_cast<std::size_t>(c.n_reps)),
             Design({.stratum = "h", .rep_wgts = RepWeights(EstMethod::BOOTSTRAP, "rw", c.n_reps, {.df = c.df})}));
    const Estimate e = s.estimation().mean("y", {.by = "h"});
    EXPECT_EQ(e.method, EstMethod::BOOTSTRAP);
    EXPECT_EQ(e.degrees_freedom, c.expected);
    EXPECT_EQ(e.covariance.rows, 0U);
    EXPECT_EQ(e.covariance.cols, 0U);
    EXPECT_EQ(e.strata, (Levels{1, 2, 3}));
    // Strata and PSU counts still describe the design on the replicate road. Without a PSU column
    // each of the 60 rows counts as one.
    EXPECT_EQ(e.n_psus, 60);
    EXPECT_NEAR(t_used(e.estimates[0]), c.t, 1e-9);
  }
}

TEST(EstimationResult, MedianRecordsItsRuleAndRefusesDomains) {
  Sample s(households(), replicate_design());
  // HIGHER is the rule when the call names none, and the result records the rule used so that a
  // reader can tell how ties between two values were settled.
  EXPECT_EQ(s.estimation().median("income").q_method, QuantileMethod::HIGHER);
  EXPECT_EQ(s.estimation().median("income", {.q_method = QuantileMethod::LOWER}).q_method, QuantileMethod::LOWER);
  // The preparation's checks come first.
  EXPECT_EQ(message_of<KeyError>([&] { (void)s.estimation().median("income", {.by = "nope"}); }),
            "Missing columns in data: ['nope']");
  EXPECT_EQ(message_of<NotImplementedError>([&] { (void)s.estimation().median("income", {.by = "region"}); }),
            "Vectorized MEDIAN not supported yet.");
  // as_factor opens no road by domains.
  EXPECT_EQ(message_of<NotImplementedError>(
                [&] { (void)s.estimation().median("income", {.by = "region", .as_factor = true}); }),
            "Vectorized MEDIAN not supported yet.");
  // Without domains the categorical request gets its own message. With both, as in the call
  // before, the refusal of domains comes first.
  EXPECT_EQ(message_of<ValueError>([&] { (void)s.estimation().median("income", {.as_factor = true}); }),
            "MEDIAN requires a single target variable (not categorical).");
}

TEST(EstimationResult, TextProportionsOnBothRoads) {
  Sample s(households(), replicate_design());
  const Estimate boot = s.estimation().prop("educ");
  const Estimate taylor = s.estimation().prop("educ", {.method = EstMethod::TAYLOR});
  ASSERT_EQ(boot.estimates.size(), 3U);
  ASSERT_EQ(taylor.estimates.size(), 3U);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(boot.estimates[i].y_level, taylor.estimates[i].y_level);
    // Both roads take the point estimate from the full-sample weights and differ in the variance
    // alone. The comparison allows a few units of rounding because the sums may be formed in a
    // different order.
    EXPECT_DOUBLE_EQ(num(boot.estimates[i].est), num(taylor.estimates[i].est));
    EXPECT_TRUE(boot.estimates[i].y_level->is_text());
  }
  // The call did not ask for as_factor, yet the result reports it, since the proportions of a text
  // column are proportions of its categories.
  EXPECT_TRUE(boot.as_factor);
}

TEST(EstimationResult, BuiltFromEngineRows) {
  // Rows re-keyed through the domain map; a key the map lacks keeps itself.
  detail::PreparedRequest p;
  // The request is filled by hand with just the fields the builder reads here, so the test needs
  // neither a sample nor an engine run.
  p.n = 3;
  p.by_cols = {"sex", "region"};
  const std::vector<std::string> keys{"1_north", "2_south", "1_north"};
  p.by = est::Labels::from(std::span<const std::string>(keys));
  // Only one of the two keys is mapped. The other exercises the fallback, where the joined text
  // itself becomes the level.
  p.domain_map.set(Category("1_north"), Levels{1, "north"});
  const std::vector<double> w{1.0, 1.0, 1.0};
  // The request views the weights instead of owning them, so w must outlive p.
  p.wgt = w;
  std::vector<ParamEst> rows{
      ParamEst{.by_level = Levels{"1_north"}, .y = "y", .est = 1.0, .se = 0.1, .cv = 0.1, .lci = 0.8, .uci = 1.2},
      ParamEst{.by_level = Levels{"2_south"}, .y = "y", .est = 2.0, .se = 0.1, .cv = 0.05, .lci = 1.8, .uci = 2.2}};
  const Estimate e = detail::_build_estimate_result(rows, Matrix(2, 2, 0.5), PopParam::MEAN, 0.1, p, false,
                                                    EstMethod::JACKKNIFE, 0);
  // The engine rows carry no column names. The builder fills them in from by_cols, for the
  // unmapped key as well.
  EXPECT_EQ(e.estimates[0].by, (Names{"sex", "region"}));
  EXPECT_EQ(e.estimates[0].by_level, (Levels{1, "north"}));
  EXPECT_EQ(e.estimates[1].by_level, (Levels{"2_south"}));
  // The domain list keeps the joined keys, each once although "1_north" occurs in two rows. The
  // typed levels go into the rows alone.
  EXPECT_EQ(e.domains, (Levels{"1_north", "2_south"}));
  EXPECT_EQ(e.covariance, Matrix(2, 2, 0.5));
  EXPECT_EQ(e.method, EstMethod::JACKKNIFE);
  EXPECT_EQ(e.alpha, 0.1);
  // Degrees of freedom given by the road are kept, even 0; no design, no counts.
  EXPECT_EQ(e.degrees_freedom, 0);
  EXPECT_EQ(e.n_psus, 0);
  EXPECT_TRUE(e.strata.empty());
}

TEST(EstimationPrepare, DesignArraysOfTheAnalysedRows) {
  // Strata in an unsigned 16-bit column: their values are the levels.
  fr::DataFrame df = households().with_column(fr::Series(
      "h16", fr::Column(fr::DataType::UInt16(), std::vector<std::uint16_t>{7, 7, 7, 7, 3, 3, 3, 3, 9, 9, 9, 9})));
  Sample s(df, Design({.stratum = "h16", .wgt = "w", .psu = "psu", .ssu = std::vector<std::string>{"sex", "region"}}));
  Estimation e = s.estimation();
  // The levels come out as sorted numbers, 3 before 7, although the table starts with 7.
  EXPECT_EQ(e.mean("income").strata, (Levels{3, 7, 9}));
  // Nothing to drop: the design vectors are the cache's own.
  const detail::PreparedRequest p =
      detail::EstimationAccess::_prepare_data_and_design(e, "income", std::nullopt, {}, true);
  // An unmasked request is what allows the views below. Had rows been dropped, the vectors would
  // need storage of their own, and their addresses would differ from the cache's.
  EXPECT_FALSE(p.masked);
  EXPECT_EQ(p.wgt.data(), detail::EstimationAccess::_get_factorized_design(e).wgt.data());
  // The address of the labels inside the cache's optional is compared, so an equal but copied set
  // of labels would fail.
  EXPECT_EQ(p.stratum(), &*detail::EstimationAccess::_get_factorized_design(e).stratum);
  // Two secondary-unit columns: none handed on.
  EXPECT_EQ(p.ssu(), nullptr);
}

// ---------------------------------------------------------------------------
// Design cache

TEST(EstimationCache, ReusedWhileDataAndDesignStandRebuiltAfterChanges) {
  Sample s(households(), taylor_design());
  // This accessor is kept through all the changes below. It must look at the sample's current data
  // and design on each call and not at those it was made with.
  Estimation held = s.estimation();
  const Estimate first = held.mean("income");
  // Only the address is kept, to be compared while the sample is unchanged. The reference behind
  // it should not be read after set_data or set_design, which make the accessor rebuild the
  // design.
  const detail::EstimationCache* cache = &detail::EstimationAccess::_get_factorized_design(held);
  (void)held.mean("expend", {.by = "region"});
  EXPECT_EQ(&detail::EstimationAccess::_get_factorized_design(held), cache);

  // New weights, same number of rows: the held accessor sees them.
  fr::DataFrame reweighted = oru::detail::internals(s)._data().with_column(
      fr::Series("w", fr::Column::from_double({1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 100.0})));
  s.set_data(reweighted);
  const Estimate second = held.mean("income");
  // The last row now weighs 100 against 1 for the others, so the mean moves clearly. A cache
  // checked by row count alone would return the first estimate again.
  EXPECT_NE(num(second.estimates[0].est), num(first.estimates[0].est));
  EXPECT_EQ(second.estimates, s.estimation().mean("income").estimates);

  // Recoded strata, same number of rows.
  s.set_data(oru::detail::internals(s)._data().with_column(
      fr::Series("stratum", fr::Column::from_strings({"a", "a", "a", "a", "a", "a", "b", "b", "b", "b", "b", "b"}))));
  EXPECT_EQ(held.mean("income").strata, (Levels{"a", "b"}));

  // A new design.
  s.set_design(Design({.row_index = "oru_row_index", .wgt = "w"}));
  // The new design has neither strata nor PSUs, so anything left over from the old cache would
  // show in the two checks that follow.
  const Estimate third = held.mean("income");
  EXPECT_TRUE(third.strata.empty());
  EXPECT_EQ(third.n_psus, 0);
}

TEST(EstimationCache, RebuiltAfterACastThatKeepsTheBuffer) {
  // Strata held as dates, then cast to their day counts.
  const fr::Column days = fr::Column::from_int64({18262, 18262, 18262, 18262, 18263, 18263, 18263, 18263, 18264,
                                                  18264, 18264, 18264});
  const fr::Column dates = fr::cast(days, fr::DataType::Date(), true);
  Sample s(households().with_column(fr::Series("stratum", dates)), taylor_design());
  Estimation held = s.estimation();
  const Estimate as_dates = held.mean("income");
  ASSERT_EQ(as_dates.strata.size(), 3U);

  const fr::Column counts =
      fr::cast(oru::detail::internals(s)._data().column("stratum").column(), fr::DataType::Int32(), true);
  // This is the precondition of the test: the cast changes the type but keeps the same buffer. If
  // it copied, the address would change too, and the test would no longer show that the cache
  // notices a change of type alone.
  ASSERT_EQ(&counts.buffer(), &oru::detail::internals(s)._data().column("stratum").column().buffer());
  s.set_data(oru::detail::internals(s)._data().with_column(fr::Series("stratum", counts)));
  const Estimate as_counts = held.mean("income");
  // The levels must be the integer day counts. Date levels here would mean that the labels from
  // before the cast had been reused.
  EXPECT_EQ(as_counts.strata, (Levels{18262, 18263, 18264}));
  EXPECT_NE(as_counts.strata, as_dates.strata);
  EXPECT_EQ(as_counts.estimates, s.estimation().mean("income").estimates);
}

}  // namespace
}  // namespace oru::estimation_test
