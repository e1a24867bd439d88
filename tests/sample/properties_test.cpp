// What a sample reports: its data without key columns, copies of its design,
// counts, distinct design units, the design effect of unequal weights; and
// the in-place setters.
#include <gtest/gtest.h>

#include <cmath>

#include "core/sample_internals.hpp"
#include "fixtures.hpp"
#include "oru/core/accessors.hpp"
#include "oru/estimation/base.hpp"
#include "oru/estimation/estimate.hpp"
#include "oru/exceptions.hpp"

namespace oru::sample_test {
namespace {

// Both strata have two psus: 3 and 4 in stratum 1, 5 and 6 in stratum 2. Psu 5 spans two rows, so
// rows and units differ, and the weights are unequal.
Sample survey() {
  return Sample(table(R"({"h": [2, 1, 1, 2, 2], "u": [5, 3, 4, 5, 6], "w": [1.0, 3.0, 1.0, 3.0, 1.0],
                          "y": [1, 2, 3, 4, 5], "z": ["a", "b", "c", "d", "e"]})"),
                Design({.stratum = "h", .wgt = "w", .psu = "u"}));
}

TEST(SampleProperties, DataLeavesOutTheKeyColumns) {
  const Sample s = survey();
  // Five given columns, the added row index and two key columns make eight. The row index is shown
  // by data(), the two keys are not.
  EXPECT_EQ(s.n_columns(), 8U);
  const fr::DataFrame d = s.data();
  EXPECT_EQ(d.columns(), (std::vector<std::string>{"oru_row_index", "h", "u", "w", "y", "z"}));
  // Frames are values: changing the copy cannot reach the sample.
  (void)d.with_column(fr::Series("y", fr::Column::from_int64({0, 0, 0, 0, 0})));
  EXPECT_EQ(reprs(s.data(), "y"), (std::vector<std::string>{"1", "2", "3", "4", "5"}));

  // The replacement table lacks the keys that are still recorded for the design, so data() cannot
  // strip them and throws instead of returning the table as it is.
  Sample gone = survey();
  gone.set_data(table(R"({"h": [1]})"));
  EXPECT_THROW((void)gone.data(), fr::ColumnNotFound);
}

// The table data() gives, stored again, gives the same sample back: its
// keys are the stored ones (its design columns are), once and twice over.
TEST(SampleProperties, DataStoredAgainKeepsTheSample) {
  struct Case {
    const char* label;
    DesignFields design;
  };
  // The cases differ in which keys exist, from a single key up to strata, psus and ssus together,
  // one of them with a stratum joined from two columns.
  const std::vector<Case> cases{
      {"strata and psus", {.stratum = "h", .wgt = "w", .psu = "u"}},
      {"two stratum columns, psus and ssus",
       {.stratum = std::vector<std::string>{"h", "z"}, .wgt = "w", .psu = "u", .ssu = "y"}},
      {"psus alone", {.wgt = "w", .psu = "u"}},
      {"strata alone", {.stratum = "h", .wgt = "w"}},
  };
  // z is constant, so joining it to h changes the key text but not the grouping. Each stratum has
  // three rows in two psus, which leaves a standard error to compare.
  const fr::DataFrame rows = table(R"({"h": [2, 1, 1, 2, 2, 1], "u": [5, 3, 4, 5, 6, 3],
                                       "w": [1.0, 3.0, 1.0, 3.0, 1.0, 2.0], "y": [1, 2, 3, 4, 5, 6],
                                       "z": ["a", "a", "a", "a", "a", "a"]})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Sample s(rows, Design(c.design));
    const fr::DataFrame before = s.data();
    // Estimated before the table is stored again, as the reference for both rounds and for the
    // fresh sample.
    const Estimate mean = s.estimation().mean("y");
    // The second round starts from a table that has already been stored once, so a loss that shows
    // only on repetition is caught too.
    for (int round = 0; round < 2; ++round) {
      s.set_data(s.data());
      const fr::DataFrame after = s.data();
      EXPECT_EQ(after.columns(), before.columns());
      EXPECT_TRUE(after.equals(before));
      const Estimate again = s.estimation().mean("y");
      ASSERT_EQ(again.estimates.size(), mean.estimates.size());
      // Compared exactly and without a tolerance: the same rows, weights and keys in the same
      // order must run through the same arithmetic.
      EXPECT_EQ(number_to_double(again.estimates.at(0).est), number_to_double(mean.estimates.at(0).est));
      // The standard error is the telling figure, since it depends on strata and psus, while the
      // mean would look right even with the keys lost.
      EXPECT_EQ(number_to_double(again.estimates.at(0).se), number_to_double(mean.estimates.at(0).se));
    }
    // A fresh sample of the same table agrees.
    Sample fresh(s.data(), Design(c.design));
    EXPECT_EQ(number_to_double(fresh.estimation().mean("y").estimates.at(0).se),
              number_to_double(mean.estimates.at(0).se));
  }
  // A table whose design columns differ has no keys to take: data() says so
  // in the caller's terms, naming no internal column.
  Sample other(rows, Design({.stratum = "h", .wgt = "w", .psu = "u"}));
  other.set_data(table(R"({"h": [1], "u": [2], "w": [1.0], "y": [1], "z": ["a"]})"));
  const std::string message = message_of<fr::ColumnNotFound>([&] { (void)other.data(); });
  EXPECT_EQ(message.find("oru_internal"), std::string::npos) << message;
  EXPECT_NE(message.find("set_data"), std::string::npos) << message;
}

// The design taken earlier is a value of its own and still names stratum h after the sample has
// moved to another design.
TEST(SampleProperties, DesignCopies) {
  Sample s = survey();
  const Design before = s.design();
  s.set_design(Design({.wgt = "w"}));
  EXPECT_EQ(before.stratum(), NameSpec("h"));
  EXPECT_FALSE(s.rep_wgts().has_value());
  // The table has no rw columns, yet the setter accepts the design: it records what it is given
  // without checking it against the data.
  s.set_design(Design({.rep_wgts = RepWeights(EstMethod::JACKKNIFE, "rw", 3)}));
  EXPECT_EQ(s.rep_wgts(), RepWeights(EstMethod::JACKKNIFE, "rw", 3));
}

// Five rows give four distinct pairs of a and b, because (1, z) occurs twice. They are sorted by
// a, then b, with null ahead of the numbers.
TEST(SampleProperties, DistinctUnitsSortedNullsFirst) {
  const Sample s(table(R"({"a": [2, null, 1, 2, 1], "b": ["y", "x", "z", "x", "z"], "u": [1, 2, 3, 4, 3],
                           "v": [1, 1, 1, 2, 2]})"),
                 Design({.stratum = std::vector<std::string>{"a", "b"}, .psu = "u", .ssu = "v"}));
  const fr::DataFrame st = s.strata();
  EXPECT_EQ(st.columns(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(reprs(st, "a"), (std::vector<std::string>{"None", "1", "2", "2"}));
  EXPECT_EQ(reprs(st, "b"), (std::vector<std::string>{"'x'", "'z'", "'x'", "'y'"}));
  // Units are listed together with the columns of the levels above them. Psu 3 repeats within (1,
  // z), giving 4 psus, but its two rows differ in v, giving 5 ssus.
  EXPECT_EQ(s.psus().columns(), (std::vector<std::string>{"a", "b", "u"}));
  EXPECT_EQ(s.psus().height(), 4U);
  EXPECT_EQ(s.ssus().columns(), (std::vector<std::string>{"a", "b", "u", "v"}));
  EXPECT_EQ(s.ssus().height(), 5U);

  // A level the design does not name gives a table with no columns. Column v exists in the data,
  // but ssus() goes by the design.
  const Sample no_stratum(table(R"({"u": [3, 1, 3], "v": [1, 2, 3]})"), Design({.psu = "u"}));
  EXPECT_EQ(no_stratum.strata().width(), 0U);
  EXPECT_EQ(reprs(no_stratum.psus(), "u"), (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(no_stratum.ssus().width(), 0U);
  // With ssus but no psu, the missing level is left out and the ssus are listed under their
  // stratum alone.
  const Sample ssu_only(table(R"({"h": [1, 1], "v": [1, 2]})"), Design({.stratum = "h", .ssu = "v"}));
  EXPECT_EQ(ssu_only.psus().width(), 0U);
  EXPECT_EQ(ssu_only.ssus().columns(), (std::vector<std::string>{"h", "v"}));
}

// The expected values follow n times the sum of squared weights over the squared sum: weights 1
// and 3 give 2 * 10 / 16 = 1.25. Equal weights, or none, give 1.
TEST(SampleProperties, DesignEffectOfWeighting) {
  struct Case {
    const char* json;
    DesignFields design;
    double expected;
  };
  const std::vector<Case> cases{
      {R"({"w": [2.0, 2.0, 2.0]})", {.wgt = "w"}, 1.0},
      {R"({"w": [1.0, 3.0]})", {.wgt = "w"}, 1.25},
      {R"({"w": [1, 2, 3, 4]})", {.wgt = "w"}, 4.0 * 30.0 / 100.0},
      {R"({"y": [1, 2]})", {}, 1.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(Sample(table(c.json), Design(c.design)).deff_w(), c.expected) << c.json;
  // A null weight is not skipped; it makes the whole result NaN. Weights summing to zero and a
  // table without rows give NaN as well, the latter even though no weight is named.
  EXPECT_TRUE(std::isnan(Sample(table(R"({"w": [1.0, null]})"), Design({.wgt = "w"})).deff_w()));
  EXPECT_TRUE(std::isnan(Sample(table(R"({"w": [0.0, 0.0]})"), Design({.wgt = "w"})).deff_w()));
  EXPECT_TRUE(std::isnan(Sample(table(R"({"y": [1]})").head(0)).deff_w()));
}

TEST(SampleSetters, DataAndDesignInPlace) {
  Sample s = survey();
  // The setters return the sample itself so that calls can be chained. The table gets a row index
  // in front because it has none, but no key columns are built.
  Sample& same = s.set_data(table(R"({"a": [1, 2], "b": [3, 4]})"));
  EXPECT_EQ(&same, &s);
  EXPECT_EQ(oru::detail::internals(s)._data().columns(), (std::vector<std::string>{"oru_row_index", "a", "b"}));
  // A table that brings its own row index keeps it: 10, 11 and 12 are not renumbered.
  s.update_data(table(R"({"oru_row_index": [10, 11, 12], "a": [1, 2, 3]})"));
  EXPECT_EQ(reprs(oru::detail::internals(s)._data(), "oru_row_index"), (std::vector<std::string>{"10", "11", "12"}));
  // Nothing is rebuilt: the key names stay recorded, the design is taken as given.
  EXPECT_EQ(oru::detail::internals(s)._internal_design().stratum, kStratumKey);
  // An unknown weight column is accepted here, and the row index name recorded earlier is not
  // carried into the new design.
  EXPECT_EQ(&s.set_design(Design({.wgt = "absent"})), &s);
  EXPECT_FALSE(s.design().row_index().has_value());
}

TEST(SampleSetters, Schema) {
  Sample s = survey();
  // Storing a table does not add schema entries for new columns, so categories cannot be set until
  // set_type has created the entry.
  s.set_data(oru::detail::internals(s)._data().with_column(fr::Series("new", fr::Column::from_int64({1, 1, 1, 1, 1}))));
  EXPECT_THROW(s.set_categories("new", {1}), KeyError);
  // Ordered categories turn the continuous column into an ordinal one, overriding the type set
  // just before.
  s.set_type("new", MeasurementType::CONTINUOUS).set_categories("new", {Value(1), Value(2)}, {.ordered = true});
  EXPECT_EQ(s.schema().get("new")->mtype(), MeasurementType::ORDINAL);
  // A boolean column keeps its type when it is given categories, unlike the continuous one above.
  s.set_type("z", MeasurementType::BOOLEAN).set_categories("z", {Value("a")});
  EXPECT_EQ(s.schema().get("z")->mtype(), MeasurementType::BOOLEAN);
  s.set_na_as_level("z");
  EXPECT_TRUE(s.schema().get("z")->na_as_level());
  s.set_na_as_level("z", false);
  EXPECT_FALSE(s.schema().get("z")->na_as_level());
}

TEST(SampleHiddenColumns, RowIndexKeysAndSuffixedNames) {
  Sample s = survey();
  EXPECT_EQ(oru::detail::internals(s)._hidden_columns_for_ui(),
            (std::set<std::string>{"oru_row_index", kStratumKey, kPsuKey}));
  const auto suffix = std::string(detail::INTERNAL_CONCAT_SUFFIX);
  fr::DataFrame df = oru::detail::internals(s)._data();
  // The suffix alone does not hide a column: the name must also start like a design group, as
  // "psu_extra" and "by" do. The name starting with "other" and the bare suffix stay visible.
  for (const auto& name : {"psu_extra" + suffix, "by" + suffix, "other" + suffix, suffix}) {
    df = df.with_column(fr::Series(name, fr::Column::from_int64({1, 1, 1, 1, 1})));
  }
  // The psu key is dropped although the design still records it; hidden names are reported only
  // for columns the table really has.
  oru::detail::internals(s)._set_data(df.drop({kPsuKey}));
  EXPECT_EQ(oru::detail::internals(s)._hidden_columns_for_ui(),
            (std::set<std::string>{"oru_row_index", kStratumKey, "psu_extra" + suffix, "by" + suffix}));

  // A row index supplied by the caller is hidden just like one the sample added.
  const Sample own_index(table(R"({"oru_row_index": [1, 2]})"));
  EXPECT_EQ(oru::detail::internals(own_index)._hidden_columns_for_ui(), (std::set<std::string>{"oru_row_index"}));
}

TEST(SampleDescribe, PreparesTheEngineCall) {
  Sample s = survey();
  // No column list means every visible column, so row index and keys are left out. The weight
  // column is taken from the design because weighting is asked for, and the percentiles and top 10
  // are defaults.
  const DescribeArgs all = oru::detail::internals(s)._describe_args(std::nullopt, {.weighted = true});
  EXPECT_EQ(all.columns, (std::vector<std::string>{"h", "u", "w", "y", "z"}));
  EXPECT_EQ(all.weight_col, "w");
  EXPECT_EQ(all.top_k, 10);
  EXPECT_EQ(all.percentiles, (std::vector<double>{0.05, 0.25, 0.5, 0.75, 0.95}));

  // The unknown name is dropped without an error. A weight column given by the caller is passed on
  // even though weighting stays off.
  const DescribeArgs some =
      oru::detail::internals(s)._describe_args(std::vector<std::string>{"y", "nope"}, {.weight_col = "u"});
  EXPECT_EQ(some.columns, (std::vector<std::string>{"y"}));
  EXPECT_EQ(some.weight_col, "u");
  EXPECT_FALSE(some.weighted);

  // The row index exists but is hidden, so the selection ends up empty, and that is an error, not
  // an empty description.
  EXPECT_EQ(message_of<ValueError>(
                [&] { (void)oru::detail::internals(s)._describe_args(std::vector<std::string>{"oru_row_index"}, {}); }),
            "No visible columns to describe after excluding internal design columns.");

  // A column added later gains an inferred schema entry, which stays.
  oru::detail::internals(s)._set_data(
      oru::detail::internals(s)._data().with_column(fr::Series("late", fr::Column::from_double({1, 2, 3, 4, 5}))));
  (void)oru::detail::internals(s)._describe_args(std::nullopt, {});
  EXPECT_EQ(s.schema().get("late")->mtype(), MeasurementType::CONTINUOUS);

  // Asking for weights on a sample without a design weight is not an error; the engine call simply
  // gets no weight column.
  Sample unweighted(table(R"({"y": [1]})"));
  EXPECT_FALSE(
      oru::detail::internals(unweighted)._describe_args(std::nullopt, {.weighted = true}).weight_col.has_value());
}

// The second call counts as a repeat although its title and rows differ. Each call returns the
// warning it was given, but the store keeps the first one. Rows come back as passed, neither
// sorted nor deduplicated.
TEST(SampleWarn, RecordsAndReturns) {
  Sample s = survey();
  const OruWarning first = s.warn("CODE", "Title", "detail", "sample.test",
                                  {.param = "p", .var = "y", .rows = std::vector<std::int64_t>{3, 1, 3}});
  const OruWarning again = s.warn("CODE", "Other title", "detail", "sample.test", {.param = "p", .var = "y"});
  EXPECT_EQ(first.rows(), (std::vector<std::int64_t>{3, 1, 3}));
  EXPECT_FALSE(again.rows().has_value());
  EXPECT_EQ(again.title(), "Other title");
  ASSERT_EQ(s.warnings().size(), 1U);
  EXPECT_EQ(s.warnings().list().front().title(), "Title");
}

}  // namespace
}  // namespace oru::sample_test
