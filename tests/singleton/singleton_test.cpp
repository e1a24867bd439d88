// Singleton strata: detection on the sample's key columns, its views, and
// the certainty, skip and combine repairs, with the repaired variances checked
// against R's survey package (tests/data/singleton/reference.R).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/sample_internals.hpp"
#include "core/singleton_access.hpp"
#include "estimation/csv.hpp"
#include "oru/categorical/base.hpp"
#include "oru/categorical/table.hpp"
#include "oru/categorical/ttest.hpp"
#include "oru/core/accessors.hpp"
#include "oru/core/design_changes.hpp"
#include "oru/core/sample.hpp"
#include "oru/core/singleton.hpp"
#include "engine/estimation/taylor.hpp"
#include "oru/errors/singleton_errors.hpp"
#include "oru/estimation/base.hpp"
#include "oru/estimation/estimate.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/regression/glm.hpp"

namespace oru {
namespace {

namespace fr = oru::frame;
namespace est = oru::engine::estimation;

// The sample keeps its joined stratum and PSU keys in these columns beside the user's own. The
// tests look them up by name, so renaming them in the library breaks the lookups here.
const std::string kStratumKey = "stratum_oru_internal_cols_concatenated";
const std::string kPsuKey = "psu_oru_internal_cols_concatenated";

fr::DataFrame table(std::string_view json) { return fr::DataFrame::from_json(json); }

/// Four strata: 1 and 2 with several PSUs, 3 (three rows) and 4 (two rows)
/// each in one PSU. The same data as tests/data/singleton/reference.R.
fr::DataFrame survey() {
  // Row positions matter to the tests below: stratum 1 is rows 0-3, stratum 2 is rows 4-8, stratum
  // 3 is rows 9-11 and stratum 4 is rows 12-13. There are seven PSUs, two in stratum 1, three in
  // stratum 2 and one in each of the others.
  return table(R"({"stratum": [1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 4, 4],
                   "psu":     [1, 1, 2, 2, 3, 4, 4, 5, 5, 6, 6, 6, 7, 7],
                   "w":       [2.0, 3.0, 2.0, 4.0, 1.0, 5.0, 2.0, 3.0, 2.0, 4.0, 1.0, 2.0, 3.0, 6.0],
                   "y":       [4.5, 3.1, 6.2, 5.0, 7.7, 2.4, 3.9, 8.8, 1.6, 5.5, 9.1, 4.2, 6.6, 2.9]})");
}

Design survey_design() { return Design({.stratum = "stratum", .wgt = "w", .psu = "psu"}); }

/// The reference numbers: (case, stat) -> (estimate, standard error).
std::map<std::pair<std::string, std::string>, std::pair<double, double>> reference() {
  // The columns are read by position as case, statistic, estimate and standard error. A repeated
  // pair would keep its last row, and the tests look pairs up with at(), so a missing one throws
  // instead of yielding zeros.
  const auto t = estimation_test::read_csv_text(std::string(ORU_TEST_DATA_DIR) + "/singleton/reference.csv");
  std::map<std::pair<std::string, std::string>, std::pair<double, double>> out;
  for (const auto& r : t.rows) out[{r[0], r[1]}] = {std::stod(r[2]), std::stod(r[3])};
  return out;
}

// Renders each value as text, so integer, string and categorical columns can be compared with the
// same kind of expected list.
std::vector<std::string> texts(const fr::Column& c) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < c.size(); ++i) out.push_back(c.value(i).str());
  return out;
}

// Collects the keys into a set, for checks where the order of detection is not the point.
std::set<std::string> keys_of(const std::vector<SingletonInfo>& found) {
  std::set<std::string> out;
  for (const auto& s : found) out.insert(s.stratum_key);
  return out;
}

// Reads the first estimate only, which suits results with a single row; at(0) throws if there are
// none.
double first_se(const Estimate& e) { return number_to_double(e.estimates.at(0).se); }
double first_est(const Estimate& e) { return number_to_double(e.estimates.at(0).est); }

// ---------------------------------------------------------------------------
// Detection

TEST(SingletonDetection, StrataWithPsusReportsEachSingleStratumWithItsValues) {
  Sample s(survey(), survey_design());
  const std::vector<SingletonInfo> found = s.singleton().detected();
  // The entries are indexed right after this, so a wrong count has to stop the test.
  ASSERT_EQ(found.size(), 2U);
  EXPECT_EQ(found[0].stratum_key, "3");
  EXPECT_EQ(found[0].psu_key, "6");
  EXPECT_EQ(found[0].n_observations, 3);
  // stratum_key is text, while stratum_values keeps the original typed value: the integer 3, not
  // "3".
  EXPECT_EQ(found[0].stratum_values, (ValueDict{{"stratum", 3}}));
  EXPECT_EQ(found[1].stratum_key, "4");
  EXPECT_EQ(found[1].psu_key, "7");
  EXPECT_EQ(found[1].n_observations, 2);
  EXPECT_EQ(s.singleton().keys(), (std::vector<std::string>{"3", "4"}));

  // The ordered JSON type keeps insertion order, so comparing the dumped text also fixes the order
  // of the fields.
  const nlohmann::ordered_json j = found[0].to_dict();
  EXPECT_EQ(j.dump(), R"({"stratum_key":"3","stratum_values":{"stratum":3},"psu_key":"6","n_observations":3})");
}

TEST(SingletonDetection, StrataWithoutPsusCountRowsAsUnits) {
  Sample s(table(R"({"h": ["a", "a", "b", "c", "c"], "y": [1, 2, 3, 4, 5]})"), Design({.stratum = "h"}));
  const auto found = s.singleton().detected();
  // With no PSU column each row is its own unit: "a" and "c" have two rows each, and only "b" is
  // left with one.
  ASSERT_EQ(found.size(), 1U);
  EXPECT_EQ(found[0].stratum_key, "b");
  EXPECT_EQ(found[0].n_observations, 1);
  EXPECT_EQ(found[0].psu_key, "2");  // the row index of the stratum's only row
}

TEST(SingletonDetection, DesignsWithoutStrataHaveNoSingletonStrata) {
  // With PSUs only (a one-row PSU included), and with no design at all.
  std::vector<Sample> samples;
  samples.emplace_back(table(R"({"p": [1, 1, 2], "y": [1, 2, 3]})"), Design({.psu = "p"}));
  samples.emplace_back(table(R"({"y": [1, 2, 3]})"));
  for (Sample& s : samples) {
    EXPECT_TRUE(s.singleton().detected().empty());
    EXPECT_TRUE(s.singleton().keys().empty());
    EXPECT_NO_THROW(s.singleton().raise_error());
    const fr::DataFrame shown = s.singleton().show();
    // The empty view still has its fixed columns and types, so code that selects them works
    // whether or not anything was found.
    EXPECT_EQ(shown.columns(), (std::vector<std::string>{"singleton_key", "n_obs", "psu"}));
    EXPECT_EQ(shown.height(), 0U);
    EXPECT_EQ(shown.column("n_obs").dtype(), fr::DataType::Int64());
    EXPECT_EQ(shown.column("psu").dtype(), fr::DataType::String());
  }
}

// Both rows of stratum 1 lack a PSU value and share the key "__Null__", so they count as one PSU
// with two rows and the stratum is a singleton. If each null were its own unit, nothing would be
// detected.
TEST(SingletonDetection, MissingPsuValuesFormOneNullKey) {
  Sample s(table(R"({"h": [1, 1, 2, 2], "p": [null, null, 5, 6]})"), Design({.stratum = "h", .psu = "p"}));
  const auto found = s.singleton().detected();
  ASSERT_EQ(found.size(), 1U);
  EXPECT_EQ(found[0].psu_key, "__Null__");
  EXPECT_EQ(found[0].n_observations, 2);
}

TEST(SingletonDetection, TwoStratumVariablesAreReportedInDesignOrder) {
  Sample s(table(R"({"r": ["n", "n", "s", "s"], "u": [1, 2, 1, 1], "p": [1, 2, 3, 4]})"),
           Design({.stratum = std::vector<std::string>{"r", "u"}, .psu = "p"}));
  // The strata are n/1, n/2 and s/1. The last has PSUs 3 and 4, so only the two "n" strata are
  // single. The key joins the values with "__by__" in the order the design names the columns.
  const auto found = s.singleton().detected();
  ASSERT_EQ(found.size(), 2U);
  EXPECT_EQ(found[0].stratum_key, "n__by__1");
  EXPECT_EQ(found[0].stratum_values, (ValueDict{{"r", "n"}, {"u", 1}}));
  // Reads the first entry directly to pin down the order of the variables, independently of how
  // two dictionaries compare.
  EXPECT_EQ(found[0].stratum_values.entries()[0].first, Value("r"));

  const fr::DataFrame shown = s.singleton().show();
  EXPECT_EQ(shown.columns(), (std::vector<std::string>{"singleton_key", "n_obs", "psu", "r", "u"}));
  EXPECT_EQ(texts(shown.column("singleton_key").column()), (std::vector<std::string>{"n__by__1", "n__by__2"}));
  EXPECT_EQ(texts(shown.column("psu").column()), (std::vector<std::string>{"1", "2"}));

  // A design without stratum variables reports no values for the same keys.
  const auto bare =
      detail::SingletonAccess::_detect_on_df(s.singleton(), oru::detail::internals(s)._data(), Design({.psu = "p"}));
  // The same two strata are found although this design names none, because detection works from
  // the key columns already stored in the table; the design only decides which variables are
  // reported as values.
  ASSERT_EQ(bare.size(), 2U);
  EXPECT_TRUE(bare[0].stratum_values.empty());
}

TEST(SingletonDetection, RaiseErrorListsTheStrata) {
  Sample s(survey(), survey_design());
  // The exception is caught by hand because its title, code, place and detail are all checked,
  // which EXPECT_THROW alone would not allow.
  try {
    s.singleton().raise_error();
    FAIL() << "no SingletonError";
  } catch (const SingletonError& e) {
    EXPECT_EQ(e.title(), "2 singleton PSU(s) detected");
    EXPECT_EQ(e.code(), "SINGLETON_ERROR");
    EXPECT_EQ(e.where(), "singleton_handling");
    // Only the first line of the list is matched, as a substring, so the surrounding wording can
    // change without breaking the test.
    EXPECT_NE(e.detail().find("  1. stratum=3 (PSU=6, n=3)"), std::string::npos);
  }
}

TEST(SingletonDetection, CountsTreatAPsuInTwoStrataAsTwoUnits) {
  const fr::DataFrame df = table(R"({"s": [1, 1, 2, 2, null], "p": ["x", "y", "x", "x", "x"]})");
  // The result is (strata, PSUs). The null stratum counts, giving 3 strata, and PSUs are distinct
  // stratum and PSU pairs: (1, x), (1, y), (2, x) and (null, x) make 4, although the column holds
  // only two distinct values.
  EXPECT_EQ(detail::SingletonAccess::_counts_before(df, "s", "p"), (std::pair<std::int64_t, std::int64_t>{3, 4}));
}

TEST(SingletonDetection, ColumnListsKeepNonEmptyTexts) {
  // Null and empty text give no columns, non-text items such as 3 are dropped from a list, and
  // duplicates are kept in place.
  const struct {
    Value spec;
    std::vector<std::string> want;
  } cases[] = {
      {Value(), {}},
      {Value(""), {}},
      {Value("a"), {"a"}},
      {Value::list({"", "a", 3, "b"}), {"a", "b"}},
      {Value::tuple({"a", "a"}), {"a", "a"}},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::SingletonAccess::_to_cols(c.spec), c.want) << c.spec.repr();
}

// ---------------------------------------------------------------------------
// certainty

TEST(SingletonCertainty, RepairReachesTheEstimatesAndMatchesTheDeclaredUnits) {
  Sample s(survey(), survey_design());
  // Taken before the repair, to show afterwards that the bound sample's table did not change.
  const fr::DataFrame before = oru::detail::internals(s)._data();
  RepairedSample r = s.singleton().certainty();
  ASSERT_TRUE(r.is_new());
  Sample& fixed = *r;

  // The identifiers live in a real column that the design names as its PSU.
  EXPECT_EQ(fixed.design().psu(), NameSpec("psu_certainty"));
  // Each row of a singleton stratum becomes its own PSU, named by the old key, an underscore and
  // the row index: PSU 6 on rows 9 to 11 turns into 6_9, 6_10 and 6_11. Rows of the other strata
  // keep their key as it was.
  EXPECT_EQ(
      texts(oru::detail::internals(fixed)._data().column("psu_certainty").column()),
      (std::vector<std::string>{"1", "1", "2", "2", "3", "4", "4", "5", "5", "6_9", "6_10", "6_11", "7_12", "7_13"}));
  // The internal key column has to agree with the column the design names. If only one of them
  // were updated, code reading the other would still see one PSU in strata 3 and 4.
  EXPECT_EQ(texts(oru::detail::internals(fixed)._data().column(kPsuKey).column()),
            texts(oru::detail::internals(fixed)._data().column("psu_certainty").column()));
  EXPECT_EQ(oru::detail::internals(fixed)._data().column(kPsuKey).dtype(), fr::DataType::Categorical());
  // The user's own PSU column is left as it was; the repair adds a column instead of rewriting it.
  EXPECT_TRUE(oru::detail::internals(fixed)._data().column("psu").column().equals(before.column("psu").column()));
  EXPECT_EQ(fixed.n_records(), s.n_records());
  EXPECT_TRUE(fixed.singleton().detected().empty());

  // The bound sample is unchanged.
  EXPECT_TRUE(oru::detail::internals(s)._data().equals(before));
  // The sample adds its row index to the design it was given, so the expected design needs the
  // same addition before the two can be equal.
  EXPECT_EQ(s.design(), survey_design().update({.row_index = std::string(ORU_ROW_INDEX)}));
  EXPECT_EQ(s.singleton().detected().size(), 2U);

  // Estimates: R's svydesign on the certainty identifiers, and the same data
  // declared with those identifiers from the start.
  const auto ref = reference();
  const Estimate mean = fixed.estimation().mean("y");
  EXPECT_NEAR(first_est(mean), ref.at({"certainty", "mean"}).first, 1e-12);
  EXPECT_NEAR(first_se(mean), ref.at({"certainty", "mean"}).second, 1e-10);
  const Estimate total = fixed.estimation().total("y");
  EXPECT_NEAR(first_se(total), ref.at({"certainty", "total"}).second, 1e-9);

  // A new sample is built from the repaired data with the identifiers declared as an ordinary PSU
  // column. Equal standard errors show that the repaired sample carries nothing extra that alters
  // the variance.
  Sample declared(fixed.data().drop({"psu"}), Design({.stratum = "stratum", .wgt = "w", .psu = "psu_certainty"}));
  EXPECT_DOUBLE_EQ(first_se(declared.estimation().mean("y")), first_se(mean));

  // A clone keeps the repair.
  Sample again = fixed.clone();
  EXPECT_EQ(again.design().psu(), NameSpec("psu_certainty"));
  EXPECT_TRUE(again.singleton().detected().empty());

  ASSERT_TRUE(r.summary().has_value());
  EXPECT_EQ(r.summary()->method, SingletonMethod::CERTAINTY);
  EXPECT_EQ(r.summary()->applied, (std::vector<std::string>{"3", "4"}));
  // Before the repair there are 2 + 3 + 1 + 1 = 7 PSUs. Afterwards strata 3 and 4 contribute their
  // three and two rows, so 2 + 3 + 3 + 2 = 10, while the number of strata stays 4.
  EXPECT_EQ(r.summary()->n_psus_before, 7);
  EXPECT_EQ(r.summary()->n_psus_after, 10);
  EXPECT_EQ(r.summary()->n_strata_after, 4);
}

TEST(SingletonCertainty, ReturnsTheBoundSampleWhenRowsAreAlreadyUnits) {
  // No strata; strata without PSUs (one-row singletons); one-row singletons with distinct PSUs.
  std::vector<Sample> samples;
  samples.emplace_back(table(R"({"p": [1, 1, 2], "y": [1, 2, 3]})"), Design({.psu = "p"}));
  samples.emplace_back(table(R"({"h": [1, 2, 2], "y": [1, 2, 3]})"), Design({.stratum = "h"}));
  // Strata 1 and 2 are singletons here, but each is one row with a PSU value of its own, so
  // splitting PSUs into rows would change nothing.
  samples.emplace_back(table(R"({"h": [1, 2, 3, 3], "p": [1, 2, 3, 4]})"), Design({.stratum = "h", .psu = "p"}));
  for (Sample& s : samples) {
    RepairedSample r = s.singleton().certainty();
    EXPECT_FALSE(r.is_new());
    // The result refers to the very same object rather than a copy, so changes made through r
    // would show in s.
    EXPECT_EQ(&r.get(), &s);
    EXPECT_FALSE(r.summary().has_value());
  }
}

TEST(SingletonCertainty, OneRowStrataSharingAPsuValueStaySingletons) {
  // Strata 1 and 2 each have one row and both use PSU value 7. The rows get separate identifiers,
  // 7_0 and 7_1, so a new sample is returned, yet each stratum still holds a single unit.
  Sample s(table(R"({"h": [1, 2, 3, 3], "p": [7, 7, 1, 2]})"), Design({.stratum = "h", .psu = "p"}));
  RepairedSample r = s.singleton().certainty();
  ASSERT_TRUE(r.is_new());
  EXPECT_EQ(texts(oru::detail::internals(*r)._data().column("p_certainty").column()),
            (std::vector<std::string>{"7_0", "7_1", "1", "2"}));
  // Certainty does not guarantee that detection comes back empty: a stratum of one row cannot be
  // split any further.
  EXPECT_EQ(keys_of(r->singleton().detected()), (std::set<std::string>{"1", "2"}));
}

TEST(SingletonCertainty, TwoPsuColumnsJoinTheirKeyAndAnExistingNameIsNotOverwritten) {
  // Stratum 1 has the pair x/1 on both rows, so it is one PSU; stratum 2 has two. The new column's
  // name is built from both PSU columns, and the input already holds a column with that name.
  Sample s(table(R"({"h": [1, 1, 2, 2], "a": ["x", "x", "u", "v"], "b": [1, 1, 1, 1],
                     "a_b_certainty": [0, 0, 0, 0]})"),
           Design({.stratum = "h", .psu = std::vector<std::string>{"a", "b"}}));
  RepairedSample r = s.singleton().certainty();
  ASSERT_TRUE(r.is_new());
  // The name a_b_certainty is taken, so a numeric suffix is added.
  EXPECT_EQ(r->design().psu(), NameSpec("a_b_certainty_2"));
  EXPECT_EQ(texts(oru::detail::internals(*r)._data().column("a_b_certainty_2").column()),
            (std::vector<std::string>{"x__by__1_0", "x__by__1_1", "u__by__1", "v__by__1"}));
  EXPECT_EQ(texts(oru::detail::internals(*r)._data().column("a_b_certainty").column()),
            (std::vector<std::string>{"0", "0", "0", "0"}));
}

// ---------------------------------------------------------------------------
// skip

TEST(SingletonSkip, KeepsEveryRowAndTakesTheStrataOutOfTheVariance) {
  Sample s(survey(), survey_design());
  const fr::DataFrame before = oru::detail::internals(s)._data();
  RepairedSample r = s.singleton().skip();
  ASSERT_TRUE(r.is_new());
  Sample& fixed = *r;
  // Skip changes neither the rows nor the design; the repair lives only in the list of skipped
  // strata checked below.
  EXPECT_TRUE(oru::detail::internals(fixed)._data().equals(before));
  EXPECT_EQ(fixed.design(), s.design());
  // The strata are recorded apart from the correction, which stays as it was.
  EXPECT_EQ(fixed.fpc(), s.fpc());
  // The list holds stratum keys as text, in the same form that detection reports them.
  EXPECT_EQ(oru::detail::internals(fixed)._skipped_strata(), (std::vector<std::string>{"3", "4"}));
  EXPECT_TRUE(oru::detail::internals(s)._skipped_strata().empty());  // the bound sample is unchanged

  // A clone keeps the record.
  Sample again = fixed.clone();
  EXPECT_EQ(oru::detail::internals(again)._skipped_strata(), oru::detail::internals(fixed)._skipped_strata());

  // The Taylor engine with the singleton strata at 0 matches R's "remove".
  std::vector<std::string> strata = texts(oru::detail::internals(fixed)._data().column(kStratumKey).column());
  std::vector<std::string> psus = texts(oru::detail::internals(fixed)._data().column(kPsuKey).column());
  // The labels are built from spans, which do not own their strings, so the two vectors are named
  // locals that stay alive through the engine call.
  const est::Labels S = est::Labels::from(std::span<const std::string>(strata));
  const est::Labels P = est::Labels::from(std::span<const std::string>(psus));
  // The factor scales each stratum's share of the variance: 1.0 leaves strata 1 and 2 whole, and
  // 0.0 removes strata 3 and 4 while their rows still enter the estimate.
  const CategoryMap<double> per{{"1", 1.0}, {"2", 1.0}, {"3", 0.0}, {"4", 0.0}};
  const std::vector<double> y = oru::detail::internals(fixed)._data().to_doubles("y");
  const std::vector<double> w = oru::detail::internals(fixed)._data().to_doubles("w");
  const auto ref = reference();
  // The engine is called directly first, so a mismatch can be traced either to the variance
  // formula or to the way the accessor passes the skipped strata on.
  for (const auto& [param, stat] : {std::pair{PopParam::MEAN, "mean"}, std::pair{PopParam::TOTAL, "total"}}) {
    const est::TaylorResult res = est::_estimate_taylor(
        {.param = param, .y = y, .y_name = "y", .wgt = w, .stratum = S, .psu = P, .fpc = est::Fpc(per)});
    EXPECT_NEAR(number_to_double(res.rows.at(0).est), ref.at({"skip", stat}).first, 1e-9) << stat;
    EXPECT_NEAR(number_to_double(res.rows.at(0).se), ref.at({"skip", stat}).second, 1e-9) << stat;
  }
  // Every row still counts: the mean is the full-sample mean.
  EXPECT_NEAR(first_est(fixed.estimation().mean("y")), ref.at({"skip", "mean"}).first, 1e-12);
  // The accessor leaves the strata out: its standard errors are R's "remove" ones too.
  const double se_mean = number_to_double(fixed.estimation().mean("y").estimates.at(0).se);
  const double se_total = number_to_double(fixed.estimation().total("y").estimates.at(0).se);
  // The tolerance is relative to the reference value, so the mean and the much larger total are
  // held to the same number of digits.
  EXPECT_NEAR(se_mean, ref.at({"skip", "mean"}).second, 1e-9 * ref.at({"skip", "mean"}).second);
  EXPECT_NEAR(se_total, ref.at({"skip", "total"}).second, 1e-9 * ref.at({"skip", "total"}).second);
}

TEST(SingletonSkip, KeepsAnExistingCorrectionOfTheOtherStrata) {
  Sample s(survey(), survey_design());
  // Puts one correction of 0.9 on the sample before the repair, to check that skipping does not
  // overwrite it.
  oru::detail::internals(s)._set_fpc(Number(0.9));
  RepairedSample r = s.singleton().skip();
  EXPECT_EQ(r->fpc(), Fpc(Number(0.9)));
  EXPECT_EQ(oru::detail::internals(*r)._skipped_strata(), (std::vector<std::string>{"3", "4"}));
  // The other strata keep 0.9; the singleton strata add nothing.
  std::vector<std::string> strata = texts(oru::detail::internals(*r)._data().column(kStratumKey).column());
  std::vector<std::string> psus = texts(oru::detail::internals(*r)._data().column(kPsuKey).column());
  const est::Labels S = est::Labels::from(std::span<const std::string>(strata));
  const est::Labels P = est::Labels::from(std::span<const std::string>(psus));
  // Spells out what the single correction and the skipped list should amount to together: 0.9 for
  // the strata that remain and 0 for the two that are skipped.
  const CategoryMap<double> per{{"1", 0.9}, {"2", 0.9}, {"3", 0.0}, {"4", 0.0}};
  const est::TaylorResult want = est::_estimate_taylor({.param = PopParam::MEAN,
                                                        .y = oru::detail::internals(*r)._data().to_doubles("y"),
                                                        .y_name = "y",
                                                        .wgt = oru::detail::internals(*r)._data().to_doubles("w"),
                                                        .stratum = S,
                                                        .psu = P,
                                                        .fpc = est::Fpc(per)});
  // No reference file is involved here; the accessor's standard error is compared with the
  // engine's own result for the expected factors.
  EXPECT_NEAR(first_se(r->estimation().mean("y")), number_to_double(want.rows.at(0).se), 1e-12);
}

/// survey() with the covariate x, the flag g and the population sizes N of
/// tests/data/singleton/reference.R.
fr::DataFrame survey_with_more() {
  // The columns line up with survey() by row position, so each needs 14 values. N is constant
  // within a stratum: 10, 12, 5 and 3.
  return survey()
      .with_column(fr::Series(
          "x", fr::Column::from_double({1.2, 0.7, 2.1, 1.6, 2.8, 0.9, 1.4, 3.0, 0.5, 1.9, 2.6, 1.1, 2.2, 0.8})))
      .with_column(fr::Series("g", fr::Column::from_strings({"lo", "lo", "hi", "lo", "hi", "lo", "lo", "hi", "lo",
                                                              "hi", "hi", "lo", "hi", "lo"})))
      .with_column(fr::Series("N", fr::Column::from_double({10, 10, 10, 10, 12, 12, 12, 12, 12, 5, 5, 5, 3, 3})));
}

TEST(SingletonSkip, EveryVarianceLeavesTheStrataOutWithOrWithoutReplacement) {
  const auto ref = reference();
  // want names the reference case each design must reproduce. Population sizes lead to a case of
  // their own without replacement, but with replacement the expected values are the plain skip
  // ones, since no finite population correction applies then.
  const struct {
    const char* name;
    DesignFields design;
    std::string want;  // the case of reference.csv
  } cases[] = {
      {"without replacement", {.stratum = "stratum", .wgt = "w", .psu = "psu"}, "skip"},
      {"with replacement", {.stratum = "stratum", .wgt = "w", .psu = "psu", .wr = true}, "skip"},
      {"population sizes", {.stratum = "stratum", .wgt = "w", .psu = "psu", .pop_size = "N"}, "skip_fpc"},
      {"population sizes, with replacement",
       {.stratum = "stratum", .wgt = "w", .psu = "psu", .pop_size = "N", .wr = true},
       "skip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sample s(survey_with_more(), Design(c.design));
    RepairedSample r = s.singleton().skip();
    ASSERT_TRUE(r.is_new());
    Sample& fixed = *r;

    // Nothing left to report on the repaired sample; the bound one still has both.
    EXPECT_TRUE(fixed.singleton().detected().empty());
    EXPECT_TRUE(fixed.singleton().keys().empty());
    EXPECT_EQ(fixed.singleton().show().height(), 0U);
    EXPECT_NO_THROW(fixed.singleton().raise_error());
    // The stored detection result is checked as well as the accessor, so that code reading the
    // internals directly does not meet the skipped strata as singletons.
    EXPECT_FALSE(oru::detail::internals(fixed)._singletons().has_value());
    EXPECT_EQ(s.singleton().detected().size(), 2U);

    // Compares standard errors only, with a tolerance relative to the reference value of the
    // current case.
    auto near = [&](double got, const std::string& stat) {
      const double want = ref.at({c.want, stat}).second;
      EXPECT_NEAR(got, want, 1e-9 * want) << stat;
    };
    const Estimate mean = fixed.estimation().mean("y");
    EXPECT_NEAR(first_est(mean), ref.at({c.want, "mean"}).first, 1e-12);
    near(first_se(mean), "mean");
    near(first_se(fixed.estimation().total("y")), "total");
    // Testing one group's mean against 0 uses the standard error of that mean, so the reference is
    // the same as for the mean itself.
    near(number_to_double(fixed.categorical().ttest_one_group("y", Number(0.0)).estimates.at(0).se), "mean");
    // Design effects are computed from the same variance.
    const Estimate with_deff = fixed.estimation().mean("y", {.deff = true});
    near(first_se(with_deff), "mean");
    // The remaining checks use the reference rows of the plain skip case, so the design with a
    // different expected variance stops here.
    if (c.want != "skip") continue;
    // The reference stores the degrees of freedom in the estimate field, hence the use of first
    // and the cast to an integer.
    EXPECT_EQ(mean.degrees_freedom, static_cast<std::int64_t>(ref.at({"skip", "df"}).first));
    const Table table = fixed.categorical().tabulate("g");
    // The flag has two levels, and "hi" must be the first row because its proportion is the one
    // compared.
    ASSERT_EQ(table.estimates().size(), 2U);
    EXPECT_EQ(table.estimates()[0].rowvar, "hi");
    near(number_to_double(table.estimates()[0].se), "prop_hi");
    GLM model = fixed.glm();
    // The fit is iterative; the tight tolerance keeps its remaining error well below the 1e-8 and
    // relative 1e-9 allowed in the comparisons.
    model.fit("y", {.x = {"x"}, .tol = 1e-13});
    EXPECT_NEAR(model.coefs().at(1).est(), ref.at({"skip", "glm_x"}).first, 1e-8);
    near(model.coefs().at(1).se(), "glm_x");
  }
}

TEST(SingletonSkip, SurvivesCloningAndALaterCertaintyOrCombine) {
  const auto ref = reference();
  Sample s(survey(), survey_design());
  RepairedSample r = s.singleton().skip();
  ASSERT_TRUE(r.is_new());

  Sample again = r->clone();
  EXPECT_TRUE(again.singleton().detected().empty());
  EXPECT_NEAR(first_se(again.estimation().mean("y")), ref.at({"skip", "mean"}).second, 1e-12);

  // PSU 2 leaves: stratum 1 is then a singleton of its own, strata 3 and 4 stay skipped.
  const fr::DataFrame stored = oru::detail::internals(*r)._data();
  // Builds a row mask that drops rows 2 and 3, the two rows of PSU 2. The values are small whole
  // numbers, so comparing them as doubles is exact.
  std::vector<std::uint8_t> keep;
  for (const double p : stored.to_doubles("psu")) keep.push_back(p != 2.0 ? 1 : 0);
  Sample fewer = r->clone({.data = stored.filter(fr::Column::from_bool(keep))});
  // The skipped list travels with the clone even though its data is replaced, so strata 3 and 4
  // are not reported again and only the newly single stratum 1 is.
  EXPECT_EQ(keys_of(fewer.singleton().detected()), (std::set<std::string>{"1"}));

  RepairedSample cert = fewer.singleton().certainty();
  ASSERT_TRUE(cert.is_new());
  EXPECT_TRUE(cert->singleton().detected().empty());
  // Certainty acts on what is detected now, so stratum 1 alone is split into rows; strata 3 and 4
  // remain skipped instead of being given new units.
  EXPECT_EQ(cert.summary()->applied, (std::vector<std::string>{"1"}));
  for (const std::string stat : {"mean", "total"}) {
    const Estimate e = stat == "mean" ? cert->estimation().mean("y") : cert->estimation().total("y");
    EXPECT_NEAR(first_est(e), ref.at({"skip_then_certainty", stat}).first, 1e-9) << stat;
    EXPECT_NEAR(first_se(e), ref.at({"skip_then_certainty", stat}).second, 1e-9) << stat;
  }

  // Starts again from fewer, not from the certainty result, so the two repairs are tested
  // independently. Stratum 1 is recoded to 2, where its one PSU joins three others.
  RepairedSample comb = fewer.singleton().combine(CombineMapping{{"stratum", Value(ValueDict{{1, 2}})}});
  ASSERT_TRUE(comb.is_new());
  EXPECT_TRUE(comb->singleton().detected().empty());
  for (const std::string stat : {"mean", "total"}) {
    const Estimate e = stat == "mean" ? comb->estimation().mean("y") : comb->estimation().total("y");
    EXPECT_NEAR(first_est(e), ref.at({"skip_then_combine", stat}).first, 1e-9) << stat;
    EXPECT_NEAR(first_se(e), ref.at({"skip_then_combine", stat}).second, 1e-9) << stat;
  }
}

TEST(SingletonSkip, ReturnsTheBoundSampleWithoutSingletons) {
  // Each stratum has two PSUs, so there is nothing to skip and no new sample is made.
  Sample s(table(R"({"h": [1, 1, 2, 2], "p": [1, 2, 3, 4]})"), Design({.stratum = "h", .psu = "p"}));
  RepairedSample r = s.singleton().skip();
  EXPECT_FALSE(r.is_new());
  EXPECT_EQ(&r.get(), &s);
}

// ---------------------------------------------------------------------------
// combine

TEST(SingletonCombine, MergesTheStrataIntoOthers) {
  Sample s(survey(), survey_design());
  const fr::DataFrame before = oru::detail::internals(s)._data();
  // Each inner mapping goes from old to new value: the rows of stratum 3 move into stratum 1 and
  // those of stratum 4 into stratum 2.
  RepairedSample r = s.singleton().combine(CombineMapping{{"stratum", Value(ValueDict{{3, 1}, {4, 2}})}});
  ASSERT_TRUE(r.is_new());
  EXPECT_TRUE(r->singleton().detected().empty());
  // The design names the same columns as before, because combining rewrites the values within them
  // instead of adding a column as certainty does.
  EXPECT_EQ(r->design(), s.design());
  EXPECT_EQ(texts(oru::detail::internals(*r)._data().column("stratum").column()),
            (std::vector<std::string>{"1", "1", "1", "1", "2", "2", "2", "2", "2", "1", "1", "1", "2", "2"}));
  EXPECT_TRUE(oru::detail::internals(s)._data().equals(before));
  // For this repair the summary lists the mapped columns, whereas certainty lists the strata it
  // treated.
  EXPECT_EQ(r.summary()->applied, (std::vector<std::string>{"stratum"}));
  EXPECT_EQ(r.summary()->n_strata_after, 2);
}

TEST(SingletonCombine, RebuildsOnlyTheKeyColumnsOfMappedColumns) {
  Sample s(survey(), survey_design());
  // Stratum 3 joins stratum 1 and its PSU becomes PSU 1 there; stratum 4 is left alone.
  try {
    (void)s.singleton().combine(
        CombineMapping{{"stratum", Value(ValueDict{{3, 1}})}, {"psu", Value(ValueDict{{6, 1}})}});
    FAIL() << "no SingletonError";
  } catch (const SingletonError& e) {
    EXPECT_EQ(e.where(), "singleton.combine");
    // Combining checks its own result: stratum 3 has been absorbed but stratum 4 still has one
    // PSU, so the call is refused with a count of the singletons that are left.
    EXPECT_EQ(e.title(), "1 singleton PSU(s) detected");
  }
  // The inner step is called directly because its table shows the rebuilt key columns. This
  // mapping also moves stratum 4, so no singleton remains.
  const auto [table_after, design] = detail::SingletonAccess::_apply_combine(
      s.singleton(), CombineMapping{{"stratum", Value(ValueDict{{3, 1}, {4, 1}})}, {"psu", Value(ValueDict{{6, 1}})}},
      s.singleton().detected());
  // Row 9 belonged to PSU 6 and now carries key 1. The next check reads row 12, formerly in
  // stratum 4, whose stratum key must follow the mapped column.
  EXPECT_EQ(texts(table_after.column(kPsuKey).column())[9], "1");
  EXPECT_EQ(texts(table_after.column(kStratumKey).column())[12], "1");
}

TEST(SingletonCombine, RefusesBadMappingsAndLeavesTheSampleAlone) {
  Sample s(survey(), survey_design());
  const fr::DataFrame before = oru::detail::internals(s)._data();
  // kind names the exception type expected, and message is its full text or, for a singleton
  // error, its title. Unknown columns are listed in the order of the mapping, and they are refused
  // even when their inner mapping is empty. An empty inner mapping for a valid column is accepted
  // but recodes nothing, so both singletons remain and that is the error raised.
  const struct {
    CombineMapping mapping;
    std::string kind;
    std::string message;
  } cases[] = {
      {CombineMapping{}, "value", "mapping cannot be empty"},
      {CombineMapping{{"stratum", Value(3)}}, "type",
       "combine() expects {column: {old: new}}. Value for 'stratum' was int, expected dict."},
      {CombineMapping{{"y", Value(ValueDict{{1, 2}})}, {"stratum", Value(ValueDict{})}, {"w", Value(ValueDict{})}},
       "value", "Combine mapping refers to columns not in design.stratum/psu: ['y', 'w']. Allowed: ['psu', 'stratum']"},
      {CombineMapping{{"stratum", Value(ValueDict{})}}, "singleton", "2 singleton PSU(s) detected"},
  };
  for (const auto& c : cases) {
    // Stays "none" if nothing is thrown, so a mapping that is wrongly accepted fails the
    // comparison below.
    std::string kind = "none";
    std::string message;
    try {
      (void)s.singleton().combine(c.mapping);
    } catch (const TypeError& e) {
      kind = "type";
      message = e.what();
    } catch (const ValueError& e) {
      kind = "value";
      message = e.what();
    } catch (const SingletonError& e) {
      kind = "singleton";
      message = e.title();
    }
    EXPECT_EQ(kind, c.kind) << c.message;
    EXPECT_EQ(message, c.message);
    // Checked after each case, so a refused mapping that had already recoded some values would be
    // caught.
    EXPECT_TRUE(oru::detail::internals(s)._data().equals(before));
  }
}

// Without singletons a valid mapping has nothing to repair and returns the
// bound sample, but a mapping that names no stratum or unit column of the
// design is refused as it is when there are singletons.
TEST(SingletonCombine, WithoutSingletonsTheMappingIsStillChecked) {
  Sample s(table(R"({"h": [1, 1, 2, 2], "p": [1, 2, 3, 4], "y": [1, 2, 3, 4]})"), Design({.stratum = "h", .psu = "p"}));
  // The mapping would merge stratum 2 into stratum 1 if it were applied. With no singleton to
  // repair it is only validated, and the strata stay separate.
  RepairedSample r = s.singleton().combine(CombineMapping{{"h", Value(ValueDict{{2, 1}})}});
  EXPECT_FALSE(r.is_new());
  EXPECT_EQ(&r.get(), &s);

  const fr::DataFrame before = oru::detail::internals(s)._data();
  const struct {
    CombineMapping mapping;
    std::string message;
  } cases[] = {
      {CombineMapping{}, "mapping cannot be empty"},
      {CombineMapping{{"y", Value(ValueDict{{1, 2}})}},
       "Combine mapping refers to columns not in design.stratum/psu: ['y']. Allowed: ['h', 'p']"},
      {CombineMapping{{"region", Value(ValueDict{{1, 2}})}, {"h", Value(ValueDict{})}},
       "Combine mapping refers to columns not in design.stratum/psu: ['region']. Allowed: ['h', 'p']"},
  };
  for (const auto& c : cases) {
    try {
      (void)s.singleton().combine(c.mapping);
      // Records the failure without leaving the loop, so the remaining mappings are still tried.
      ADD_FAILURE() << "no error: " << c.message;
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_TRUE(oru::detail::internals(s)._data().equals(before));
  }
  // The shape of the mapping is checked too: a plain value in place of an inner mapping is a type
  // error even when nothing needs repair.
  EXPECT_THROW((void)s.singleton().combine(CombineMapping{{"h", Value(3)}}), TypeError);
}

}  // namespace
}  // namespace oru
