// Samples and tables derived from a sample: rows with invalid weights
// removed, shallow copies with another table, clones, and the
// finite-population correction taken from a population-size column.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/sample_internals.hpp"
#include "fixtures.hpp"
#include "oru/core/design_changes.hpp"
#include "oru/exceptions.hpp"
#include "oru/extensions.hpp"
#include "oru/weighting/base.hpp"
#include "support/numbers.hpp"

namespace oru::sample_test {
namespace {

using questionnaire::Label;

using oru_test::kNaN;
using oru_test::kInf;

// Of the seven weights only 1.5 and 3.0 are usable: 0.0, -2.0, NaN, infinity and the sixth entry,
// which is null through its validity flag, all go. That leaves y = 1 and 7 and the counts 7 in, 2
// out, 5 removed.
TEST(RemoveInvalidWeight, KeepsFinitePositiveWeights) {
  Sample s(table(R"({"y": [1]})"));
  const fr::DataFrame df({
      fr::Series("y", fr::Column::from_int64({1, 2, 3, 4, 5, 6, 7})),
      fr::Series("w", fr::Column::from_double({1.5, 0.0, -2.0, kNaN, kInf, 0.0, 3.0}, {1, 1, 1, 1, 1, 0, 1})),
  });
  // The frame passed in is filtered instead of the sample's own one-row table; the sample serves
  // here as the place where the warning is recorded.
  const auto [out, counts] = oru::detail::internals(s)._remove_invalid_weight({.df = df, .wgt_col = "w"});
  EXPECT_EQ(reprs(out, "y"), (std::vector<std::string>{"1", "7"}));
  EXPECT_EQ(counts, (WeightRowCounts{7, 2, 5}));
  // Fatal on failure, because the next line dereferences the first entry of the store.
  ASSERT_EQ(s.warnings().size(), 1U);
  const OruWarning& w = *s.warnings().begin();
  EXPECT_EQ(w.code(), "INVALID_WEIGHT_ROWS_REMOVED");
  EXPECT_EQ(w.title(), "Rows removed due to invalid weights");
  EXPECT_EQ(w.detail(), "Removed 5 row(s) where 'w' was NaN/inf/<=0.");
  EXPECT_EQ(w.where(), "sample._remove_invalid_weight");
  EXPECT_EQ(w.level(), Severity::INFO);
  EXPECT_EQ(w.param(), "w");
  EXPECT_EQ(w.extra(), (ValueDict{{"n_in", 7}, {"n_out", 2}, {"n_removed", 5}}));

  // The same removal again is a repeat the store drops.
  (void)oru::detail::internals(s)._remove_invalid_weight({.df = df, .wgt_col = "w"});
  EXPECT_EQ(s.warnings().size(), 1U);
}

// Covers a weight column held as text, a table with nothing to remove, a call without arguments
// and an unknown column name.
TEST(RemoveInvalidWeight, OtherInputs) {
  // Text weights are judged by the number they spell: "2.5" passes and "abc" does not. The quoted
  // result '2.5' shows that the surviving entry is still a string, so the column is tested but not
  // converted.
  Sample s(table(R"({"w": [2.0, 1.0], "t": ["2.5", "abc"]})"));
  const auto text = oru::detail::internals(s)._remove_invalid_weight({.df = std::nullopt, .wgt_col = "t"});
  EXPECT_EQ(reprs(text.data, "t"), (std::vector<std::string>{"'2.5'"}));

  // With no row removed there must be no warning either, so an empty store is part of the expected
  // result.
  Sample clean(table(R"({"w": [2.0, 1.0]})"));
  const auto all = oru::detail::internals(clean)._remove_invalid_weight({.df = std::nullopt, .wgt_col = "w"});
  EXPECT_EQ(all.counts, (WeightRowCounts{2, 2, 0}));
  EXPECT_TRUE(clean.warnings().empty());

  // This sample has no design weight, so a call that names no column has nothing to test: the
  // whole table comes back and the counts read 2, 2, 0.
  const auto none = oru::detail::internals(clean)._remove_invalid_weight();
  EXPECT_EQ(none.counts, (WeightRowCounts{2, 2, 0}));
  EXPECT_TRUE(none.data.equals(oru::detail::internals(clean)._data()));

  EXPECT_EQ(message_of<ValueError>([&] {
              (void)oru::detail::internals(clean)._remove_invalid_weight({.df = std::nullopt, .wgt_col = "x"});
            }),
            "Weight column 'x' not found in data.");
  EXPECT_EQ(clean.n_records(), 2U);
}

// The copy has its own table but points to the same warning store, schema and label map as its
// source, so a change made inside one of those objects through the copy is seen in the source.
TEST(ReplaceData, SharesStateButNotTheTable) {
  Sample s(table(R"({"h": [1, 1, 2], "u": [1, 2, 3]})"), Design({.stratum = "h", .psu = "u"}));
  oru::detail::internals(s)._set_labels(LabelMap{{"h", Label("Stratum")}});
  // The head keeps both rows of stratum 1 and loses the only row of stratum 2. The stored table
  // already has its key columns, so the copy has them too.
  Sample copy = oru::detail::internals(s)._replace_data(oru::detail::internals(s)._data().head(2));
  EXPECT_EQ(copy.n_records(), 2U);
  EXPECT_EQ(s.n_records(), 3U);
  EXPECT_EQ(copy.design(), s.design());
  EXPECT_EQ(oru::detail::internals(copy)._internal_design(), oru::detail::internals(s)._internal_design());
  // Stratum 2 has the single psu 3 and is recorded as a singleton of the source. The copy no
  // longer has a row of that stratum yet reports the same list: it is carried over, not worked out
  // again.
  EXPECT_EQ(oru::detail::internals(copy)._singletons(), oru::detail::internals(s)._singletons());

  // The warning is raised on the copy and counted on the source, which shows one store behind
  // both.
  copy.warn("X", "t", "d", "sample.test");
  EXPECT_EQ(s.warnings().size(), 1U);
  copy.set_type("u", MeasurementType::NOMINAL);
  EXPECT_EQ(s.schema().get("u")->mtype(), MeasurementType::NOMINAL);
  copy.labels()->set("u", Label("Unit"));
  EXPECT_TRUE(s.labels()->contains("u"));
  // Replacing a field of one leaves the other alone.
  oru::detail::internals(copy)._set_labels(std::nullopt);
  EXPECT_NE(s.labels(), nullptr);
}

// A minimal accessor that remembers which sample it was built for. It does not own that sample, so
// the pointer is only good while the sample lives at the same address.
struct BoundProbe {
  explicit BoundProbe(Sample& s) : sample(&s) {}
  Sample* sample;
};

TEST(ReplaceData, CopyBuildsItsOwnRegisteredAccessor) {
  register_sample_accessor<BoundProbe>("sample_test_probe");
  Sample s(table(R"({"a": [1, 2]})"));
  BoundProbe& mine = s.accessor<BoundProbe>("sample_test_probe");
  EXPECT_EQ(mine.sample, &s);
  // Were the cached accessor carried over with the rest of the state, the copy's probe would still
  // point at s. The copy has to build its own, while s goes on returning the object it built
  // first.
  Sample copy = oru::detail::internals(s)._replace_data(oru::detail::internals(s)._data());
  BoundProbe& theirs = copy.accessor<BoundProbe>("sample_test_probe");
  EXPECT_NE(&theirs, &mine);
  EXPECT_EQ(theirs.sample, &copy);
  EXPECT_EQ(&s.accessor<BoundProbe>("sample_test_probe"), &mine);
}

// Source for the clone tests. Each stratum has two psus, and the label, the warning and the print
// width are set so that a clone can be checked for what it takes over and what it starts without.
Sample labelled() {
  Sample s(table(R"({"h": [1, 1, 2, 2], "u": [1, 2, 3, 4], "y": [1.0, 2.0, 3.0, 4.0],
                     "rw1": [1, 1, 1, 1], "rw2": [2, 2, 2, 2]})"),
           Design({.stratum = "h", .psu = "u", .rep_wgts = RepWeights(EstMethod::BOOTSTRAP, "rw", 2)}));
  oru::detail::internals(s)._set_labels(LabelMap{{"y", Label("Income")}});
  s.warn("X", "t", "d", "sample.test");
  s.set_print_width(80);
  return s;
}

TEST(Clone, WithoutArguments) {
  const Sample src = labelled();
  // Leaving the data option out and setting it to unset mean the same: the clone keeps the table
  // of the source.
  for (const CloneOptions& opts : {CloneOptions{}, CloneOptions{.data = unset}}) {
    const Sample c = src.clone(opts);
    EXPECT_TRUE(oru::detail::internals(c)._data().equals(oru::detail::internals(src)._data()));
    EXPECT_EQ(c.design(), src.design());
    EXPECT_EQ(c.rep_wgts(), src.rep_wgts());
    ASSERT_NE(c.labels(), nullptr);
    // Equal contents but different addresses: the label map is copied, unlike in _replace_data,
    // where both samples share it.
    EXPECT_EQ(*c.labels(), *src.labels());
    EXPECT_NE(c.labels(), src.labels());
    EXPECT_EQ(c.fpc(), src.fpc());
    // Warnings and print width belong to the one sample and are not cloned, although the source
    // has both.
    EXPECT_TRUE(c.warnings().empty());
    EXPECT_FALSE(c.print_width().has_value());
  }
}

// The clone starts from the stored table, keys included. Without a design no key is recorded as
// internal, so data() has no reason to strip the old stratum key and shows it like any other
// column.
TEST(Clone, WithoutDesignKeepsOldKeysAsColumns) {
  const Sample src = labelled();
  const Sample c = src.clone({.design = unset});
  EXPECT_EQ(c.design(), Design(DesignFields{.row_index = "oru_row_index"}));
  EXPECT_TRUE(oru::detail::internals(c)._data().has_column(kStratumKey));
  EXPECT_EQ(oru::detail::internals(c)._internal_design(), InternalDesign{});
  EXPECT_TRUE(c.data().has_column(kStratumKey));
}

// The type set by hand on the source is lost: y holds floating-point values, so inference gives
// CONTINUOUS again.
TEST(Clone, SchemaIsInferredAnew) {
  Sample src = labelled();
  src.set_type("y", MeasurementType::NOMINAL);
  EXPECT_EQ(src.clone().schema().get("y")->mtype(), MeasurementType::CONTINUOUS);
}

// Unset drops the replicate weights and a given value replaces them. The columns are looked up as
// prefix plus number, so prefix "br" with 2 replicates needs br1 and br2, which the table lacks.
TEST(Clone, ReplicateWeights) {
  const Sample src = labelled();
  EXPECT_FALSE(src.clone({.rep_wgts = unset}).rep_wgts().has_value());
  EXPECT_EQ(src.clone({.rep_wgts = RepWeights(EstMethod::JACKKNIFE, "rw", 2)}).rep_wgts(),
            RepWeights(EstMethod::JACKKNIFE, "rw", 2));
  EXPECT_EQ(message_of<ValueError>([&] { (void)src.clone({.rep_wgts = RepWeights(EstMethod::BRR, "br", 2)}); }),
            "Replicate weight columns not in data: ['br1', 'br2']");
}

TEST(Clone, Labels) {
  const Sample src = labelled();
  // Labels are taken over by default, so removing the labelled column y is enough to make the
  // clone fail unless the labels are changed in the same call.
  const fr::DataFrame without_y = oru::detail::internals(src)._data().drop({"y"});
  const Design d = src.design().update({.rep_wgts = unset});
  EXPECT_EQ(message_of<ValueError>([&] { (void)src.clone({.data = without_y, .design = d}); }),
            "Labels refer to unknown columns: ['y']");
  // Unset and an empty map are different requests: the first leaves the clone with no label map at
  // all, a null pointer, and the second gives it a map without entries.
  EXPECT_EQ(src.clone({.data = without_y, .design = d, .labels = unset}).labels(), nullptr);
  const Sample empty = src.clone({.data = without_y, .design = d, .labels = LabelMap{}});
  ASSERT_NE(empty.labels(), nullptr);
  EXPECT_TRUE(empty.labels()->empty());
  // Both checks would fail: the labels are reported.
  EXPECT_EQ(message_of<ValueError>([&] {
              (void)src.clone({.data = oru::detail::internals(src)._data().drop({"y", "rw2"}),
                               .design = d,
                               .rep_wgts = RepWeights(EstMethod::BRR, "rw", 2)});
            }),
            "Labels refer to unknown columns: ['y']");
}

// A clone of the same table and design takes over the key columns built for
// them, and only while the table holds the columns they were built from: its
// keys are always those a new sample of its table and design builds.
TEST(Clone, TakesOverKeysOnlyWhileTheyHold) {
  // The flag shared tells whether the clone's stratum key must use the very buffer of the source's
  // key. The change is a plain function pointer, so the lambdas in the table cannot capture
  // anything.
  struct Case {
    const char* name;
    void (*change)(Sample&);
    bool shared;
  };
  // Normalising touches only weights, so the keys still hold. A new stratum column, new values in
  // h, or h rebuilt as a new column with equal values each force a rebuild: equal contents alone
  // are not enough for the keys to be taken over.
  const Case cases[] = {
      {"unchanged", [](Sample&) {}, true},
      {"after weighting", [](Sample& s) { (void)s.weighting().normalize(2.0); }, true},
      {"another design", [](Sample& s) { s.set_design(s.design().update({.stratum = "g"})); }, false},
      {"stratum values replaced in place",
       [](Sample& s) {
         // Only h is swapped here, so the stored key still spells the old strata 1, 1, 2, 2 while
         // h now reads 2, 2, 1, 1. A clone that took the key over would group rows by values that
         // are gone.
         oru::detail::internals(s)._set_data(
             oru::detail::internals(s)._data().with_column(fr::Series("h", fr::Column::from_int64({2, 2, 1, 1}))));
       },
       false},
      {"stratum column rebuilt with the same values",
       [](Sample& s) {
         s.set_data(oru::detail::internals(s)._data().with_column(fr::Series("h", fr::Column::from_int64({1, 1, 2, 2}))));
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sample src(table(R"({"h": [1, 1, 2, 2], "g": [1, 2, 1, 2], "u": [1, 2, 3, 4], "w": [1.0, 2.0, 3.0, 4.0]})"),
               Design({.stratum = "h", .wgt = "w", .psu = "u"}));
    c.change(src);
    const Sample clone = src.clone();
    // The reference: a sample built from the same table and design through the ordinary
    // constructor. The clone must equal it whether its keys were taken over or rebuilt.
    const Sample fresh(oru::detail::internals(src)._data(), src.design());
    const fr::DataFrame& got = oru::detail::internals(clone)._data();
    EXPECT_TRUE(got.equals(oru::detail::internals(fresh)._data()));
    const fr::Column& key = got.column(kStratumKey).column();
    // Buffer addresses are compared because contents cannot tell a shared key from a rebuilt one
    // with the same text.
    EXPECT_EQ(&key.buffer() == &oru::detail::internals(src)._data().column(kStratumKey).column().buffer(), c.shared);
    EXPECT_EQ(texts(key), texts(oru::detail::internals(fresh)._data().column(kStratumKey).column()));
  }
}

TEST(Clone, IsIndependent) {
  Sample src = labelled();
  Sample c = src.clone();
  c.set_data(table(R"({"a": [1]})")).set_design(Design());
  EXPECT_EQ(src.n_records(), 4U);
  EXPECT_EQ(src.design().stratum(), NameSpec("h"));
}

// Stratum 1 has 3 rows in 2 psus with N = 10, stratum 2 has 2 rows in 2 psus with N = 4. M is 5 on
// every row, which suits designs without strata: 5 rows, 4 psus.
fr::DataFrame pop_table() {
  return table(R"({"h": [1, 1, 1, 2, 2], "u": [1, 2, 2, 3, 4], "N": [10, 10, 10, 4, 4], "M": [5, 5, 5, 5, 5]})");
}

TEST(FinitePopulationCorrection, FromAPopulationSizeColumn) {
  // The correction is 1 - n/N with n the distinct psus of the stratum: 1 - 2/10 = 0.8 and 1 - 2/4
  // = 0.5.
  const Sample strat(pop_table(), Design({.stratum = "h", .psu = "u", .pop_size = "N"}));
  EXPECT_EQ(strat.fpc(), Fpc(CategoryMap<Number>{{"1", Number(0.8)}, {"2", Number(0.5)}}));

  // Without psus the rows are the units, so 5 rows out of a population of 5 give 1 - 5/5 = 0.
  const Sample rows(pop_table(), Design({.pop_size = "M"}));
  EXPECT_EQ(rows.fpc(), Fpc(Number(0.0)));
  const Sample units(pop_table(), Design({.psu = "u", .pop_size = "M"}));
  // Written as the calculation and not as 0.2, since 1.0 - 0.8 in doubles is not the same number
  // as the literal.
  EXPECT_EQ(units.fpc(), Fpc(Number(1.0 - 4.0 / 5.0)));
  // Rows count as units within strata as well: 1 - 3/10 = 0.7 and 1 - 2/4 = 0.5.
  const Sample by_rows(pop_table(), Design({.stratum = "h", .pop_size = "N"}));
  EXPECT_EQ(by_rows.fpc(), Fpc(CategoryMap<Number>{{"1", Number(0.7)}, {"2", Number(0.5)}}));
}

// The sizes are checked while the sample is constructed, so each bad column stops the constructor
// with a message naming the column or the stratum at fault.
TEST(FinitePopulationCorrection, RefusesUnusableSizes) {
  struct Case {
    const char* label;
    fr::DataFrame df;
    DesignFields design;
    std::string message;
  };
  const fr::DataFrame base = pop_table();
  const std::vector<Case> cases{
      {"absent column", base, {.pop_size = "NN"}, "Design references columns not found in data: ['NN']"},
      {"not constant", base.with_column(fr::Series("N", fr::Column::from_int64({10, 10, 12, 4, 4}))),
       {.stratum = "h", .pop_size = "N"},
       "Population size column 'N' must be constant within each stratum; stratum '1' holds 10 and 12."},
      {"one value without strata", base, {.pop_size = "N"},
       "Population size column 'N' must hold one value for a design without strata; found 10 and 4."},
      {"missing value", base.with_column(fr::Series("N", fr::Column::from_optional_int64({10, 10, 10, 4, std::nullopt}))),
       {.stratum = "h", .pop_size = "N"}, "Population size column 'N' is missing in stratum '2'."},
      {"smaller than the sample", base.with_column(fr::Series("N", fr::Column::from_int64({10, 10, 10, 1, 1}))),
       {.stratum = "h", .psu = "u", .pop_size = "N"},
       "Population size of stratum '2' (1) is smaller than the 2 sampled unit(s)."},
      {"not positive", base.with_column(fr::Series("N", fr::Column::from_double({10, 10, 10, -4, -4}))),
       {.stratum = "h", .pop_size = "N"},
       "Population size of stratum '2' must be a finite number above 0; got -4.0."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message_of<ValueError>([&] { (void)Sample(c.df, Design(c.design)); }), c.message) << c.label;
  }
  // Kept apart from the loop because message_of catches only the exception type it is given, and a
  // text column is a TypeError.
  EXPECT_EQ(message_of<TypeError>([&] {
              (void)Sample(base.with_column(fr::Series("N", fr::Column::from_strings({"a", "a", "a", "b", "b"}))),
                           Design({.pop_size = "N"}));
            }),
            "pop_size must be a Number or a dict[Category, Number]; column 'N' holds String values.");
}

TEST(FinitePopulationCorrection, FromGivenSizes) {
  const Sample s(pop_table(), Design({.stratum = "h", .psu = "u"}));
  // A single number is set against all units of the sample, not those of each stratum: 4 distinct
  // psus out of 8 give 1 - 4/8 = 0.5.
  EXPECT_EQ(oru::detail::internals(s)._calculate_fpc(Number(std::int64_t{8})), Fpc(Number(0.5)));
  // The result follows the keys of the map: stratum 2 gives 1 - 2/8 = 0.75, stratum 9 has no
  // sampled unit and stays at 1.0, and stratum 1, which is not in the map, gets no entry.
  EXPECT_EQ(
      oru::detail::internals(s)._calculate_fpc(CategoryMap<Number>{{"2", Number(std::int64_t{8})}, {"9", Number(2.0)}}),
      Fpc(CategoryMap<Number>{{"2", Number(0.75)}, {"9", Number(1.0)}}));
  // Sizes by stratum make no sense for a design without strata and are refused.
  const Sample flat(pop_table());
  EXPECT_THROW((void)oru::detail::internals(flat)._calculate_fpc(CategoryMap<Number>{{"1", Number(3.0)}}), ValueError);
}

TEST(FinitePopulationCorrection, CloneRecomputesForNewDataOrDesign) {
  const Sample src(pop_table(), Design({.stratum = "h", .psu = "u", .pop_size = "N"}));
  // Four rows leave stratum 2 with psu 3 alone, so its correction rises from 0.5 to 1 - 1/4 =
  // 0.75, while stratum 1 stays at 0.8.
  const Fpc fewer = src.clone({.data = oru::detail::internals(src)._data().head(4)}).fpc();
  EXPECT_EQ(fewer, Fpc(CategoryMap<Number>{{"1", Number(0.8)}, {"2", Number(0.75)}}));
  // The new design names no population size, so the correction falls back to 1, meaning no
  // reduction.
  EXPECT_EQ(src.clone({.design = Design({.stratum = "h"})}).fpc(), Fpc(Number(std::int64_t{1})));
  EXPECT_EQ(src.clone().fpc(), src.fpc());
}

}  // namespace
}  // namespace oru::sample_test
