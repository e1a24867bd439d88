// Building a sample: the row index, NaN turned into nulls, the design copy,
// the internal key columns, the per-sample state and the content hash.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/sample_internals.hpp"
#include "fixtures.hpp"
#include "oru/core/design_changes.hpp"
#include "oru/exceptions.hpp"

namespace oru::sample_test {
namespace {

TEST(SampleConstruction, AddsRowIndexFirstAsUInt32) {
  const Sample s(table(R"({"a": [5, 6, 7], "b": ["x", "y", "z"]})"));
  // Looks at the stored table, which also holds internal columns that data() may leave out.
  const auto& df = oru::detail::internals(s)._data();
  ASSERT_EQ(df.columns(), (std::vector<std::string>{"oru_row_index", "a", "b"}));
  EXPECT_EQ(df.column("oru_row_index").dtype(), fr::DataType::UInt32());
  EXPECT_EQ(reprs(df, "oru_row_index"), (std::vector<std::string>{"0", "1", "2"}));

  // With no rows there are no index values to take a type from, yet the column must still exist as
  // UInt32.
  const Sample empty(fr::DataFrame({fr::Series("a", fr::Column::from_int64({}))}));
  EXPECT_EQ(oru::detail::internals(empty)._data().column("oru_row_index").dtype(), fr::DataType::UInt32());
  EXPECT_EQ(empty.n_records(), 0U);
}

TEST(SampleConstruction, KeepsAnExistingRowIndexWhereItIs) {
  // The index is last, is Int64 and starts at 5, so moving, casting or renumbering it would each
  // show.
  const Sample s(table(R"({"a": [1, 2, 3], "b": [1, 1, 1], "oru_row_index": [5, 6, 7]})"));
  const auto& df = oru::detail::internals(s)._data();
  EXPECT_EQ(df.columns(), (std::vector<std::string>{"a", "b", "oru_row_index"}));
  EXPECT_EQ(df.column("oru_row_index").dtype(), fr::DataType::Int64());
  EXPECT_EQ(reprs(df, "oru_row_index"), (std::vector<std::string>{"5", "6", "7"}));
}

TEST(SampleConstruction, TurnsNaNOfRealColumnsIntoNullsOnly) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Covers both floating-point widths, plus an integer column and the text "nan", which must pass
  // through unchanged.
  const fr::DataFrame caller({
      fr::Series("x", fr::Column::from_double({1.0, nan, 3.0})),
      fr::Series("f", fr::Column(fr::DataType::Float32(), std::vector<float>{std::numeric_limits<float>::quiet_NaN(), 2.0F, 3.0F})),
      fr::Series("i", fr::Column::from_int64({1, 2, 3})),
      fr::Series("t", fr::Column::from_strings({"nan", "b", "c"})),
  });
  const Sample s(caller);
  EXPECT_EQ(reprs(oru::detail::internals(s)._data(), "x"), (std::vector<std::string>{"1.0", "None", "3.0"}));
  EXPECT_EQ(reprs(oru::detail::internals(s)._data(), "f"), (std::vector<std::string>{"None", "2.0", "3.0"}));
  EXPECT_EQ(reprs(oru::detail::internals(s)._data(), "i"), (std::vector<std::string>{"1", "2", "3"}));
  // The quotes tell the text 'nan' from a null, which prints as None.
  EXPECT_EQ(reprs(oru::detail::internals(s)._data(), "t"), (std::vector<std::string>{"'nan'", "'b'", "'c'"}));
  // The caller's table still holds its NaN.
  EXPECT_TRUE(std::isnan(caller.column("x").column().values<double>()[1]));
  // The conversion must work on the sample's own data: writing nulls into a column shared with the
  // caller would change this table too.
  EXPECT_EQ(caller.column("x").null_count(), 0U);
}

TEST(SampleConstruction, WithoutDesign) {
  const Sample s(table(R"({"a": [1, 2]})"));
  // A sample built without a design still has one that names the generated row index.
  EXPECT_EQ(s.design(), Design(DesignFields{.row_index = "oru_row_index"}));
  EXPECT_EQ(s.fpc(), Fpc(Number(std::int64_t{1})));
  EXPECT_EQ(oru::detail::internals(s)._internal_design(), InternalDesign{});
  EXPECT_EQ(oru::detail::internals(s)._internal_design().suffix, "_oru_internal_cols_concatenated");
  EXPECT_FALSE(oru::detail::internals(s)._singletons().has_value());
  // The column a plus the generated row index.
  EXPECT_EQ(s.n_columns(), 2U);
  EXPECT_EQ(s.labels(), nullptr);
  EXPECT_FALSE(s.print_width().has_value());
  EXPECT_TRUE(s.warnings().empty());
}

TEST(SampleConstruction, FillsTheRowIndexOfTheDesignOnly) {
  const fr::DataFrame df = table(R"({"id": [7, 8], "h": [1, 2], "w": [1.0, 2.0]})");
  const Design given({.stratum = "h", .wgt = "w"});
  const Sample s(df, given);
  // The sample completes its own copy of the design; the caller's object stays without a row
  // index, as the next check shows.
  EXPECT_EQ(s.design(), given.update({.row_index = "oru_row_index"}));
  EXPECT_FALSE(given.row_index().has_value());

  // A row index named by the caller stays in the design, but the generated column is still added
  // in front, so the two can be different columns.
  const Sample own(df, Design({.row_index = "id", .wgt = "w"}));
  EXPECT_EQ(own.design().row_index(), "id");
  EXPECT_TRUE(oru::detail::internals(own)._data().has_column("oru_row_index"));
  EXPECT_EQ(oru::detail::internals(own)._data().columns().front(), "oru_row_index");
}

TEST(SampleConstruction, AppendsCategoricalKeysInGroupOrder) {
  const fr::DataFrame df({
      fr::Series("a", fr::Column::from_optional_int64({3, 3, 4})),
      fr::Series("b", fr::Column::from_optional_strings({std::nullopt, "x", "y"})),
      fr::Series("u", fr::Column::from_int64({17, 18, 19})),
      fr::Series("v", fr::Column::from_double({1.5, 2.0, 2.0})),
  });
  const Sample s(df, Design({.stratum = std::vector<std::string>{"a", "b"}, .psu = "u", .ssu = "v"}));
  const auto& stored = oru::detail::internals(s)._data();
  // The key columns follow the caller's columns in the fixed order stratum, PSU, SSU.
  EXPECT_EQ(stored.columns(),
            (std::vector<std::string>{"oru_row_index", "a", "b", "u", "v", kStratumKey, kPsuKey, kSsuKey}));
  for (const auto& key : {kStratumKey, kPsuKey, kSsuKey}) {
    EXPECT_EQ(stored.column(key).dtype(), fr::DataType::Categorical()) << key;
    // The null in b does not make the key null: it is written as the token __Null__, so its row
    // still belongs to a stratum.
    EXPECT_EQ(stored.column(key).null_count(), 0U) << key;
  }
  // Values are joined with __by__: 3 and a null give 3 + __by__ + __Null__, which reads
  // 3__by____Null__. The groups of one column below use the bare text of the value.
  EXPECT_EQ(texts(stored.column(kStratumKey).column()),
            (std::vector<std::string>{"3__by____Null__", "3__by__x", "4__by__y"}));
  EXPECT_EQ(texts(stored.column(kPsuKey).column()), (std::vector<std::string>{"17", "18", "19"}));
  EXPECT_EQ(texts(stored.column(kSsuKey).column()), (std::vector<std::string>{"1.5", "2.0", "2.0"}));
  EXPECT_EQ(oru::detail::internals(s)._internal_design(),
            (InternalDesign{.stratum = kStratumKey, .psu = kPsuKey, .ssu = kSsuKey}));
  // Eight is one row index, four caller columns and three keys. data() leaves out the keys and so
  // has width 5.
  EXPECT_EQ(s.n_columns(), 8U);
  EXPECT_EQ(s.data().width(), 5U);
}

TEST(SampleConstruction, RecordsOnlyTheDeclaredGroups) {
  const Sample s(table(R"({"h": [1, 2], "w": [1.0, 1.0]})"), Design({.stratum = "h", .wgt = "w"}));
  // A weight is not a group, so it gets no key column, and the PSU and SSU entries stay unset.
  EXPECT_EQ(oru::detail::internals(s)._internal_design(), (InternalDesign{.stratum = kStratumKey}));
}

TEST(SampleConstruction, AbsentGroupColumnFailsWhileBuildingKeys) {
  // The weight column is absent too, but the key step comes before validation.
  const auto msg = message_of<KeyError>([] {
    (void)Sample(table(R"({"h": [1], "b": [2]})"), Design({.stratum = "zz", .wgt = "nope"}));
  });
  // The available names are sorted, not in table order, and already include oru_row_index, so the
  // index is added before the keys are built.
  EXPECT_EQ(msg, "group 'stratum' references missing columns ['zz']; available: ['b', 'h', 'oru_row_index']");
}

TEST(SampleConstruction, RefusesKeyTextsShared) {
  struct Case {
    const char* label;
    fr::DataFrame df;
    NameSpec stratum;
    std::string expected;
  };
  // Both rows would merge different strata without notice. In the first, a__by__b with c and a
  // with b__by__c join to the same text; in the second, a real value equals the token that stands
  // for null.
  const std::vector<Case> cases{
      {"separator inside values",
       fr::DataFrame({fr::Series("a", fr::Column::from_strings({"a__by__b", "a"})),
                      fr::Series("b", fr::Column::from_strings({"c", "b__by__c"}))}),
       std::vector<std::string>{"a", "b"},
       "group 'stratum' (columns ['a', 'b']): the distinct values ('a__by__b', 'c') and ('a', 'b__by__c') would "
       "share the key 'a__by__b__by__c'; values that contain '__by__' or equal '__Null__' cannot form keys."},
      {"null token as a value",
       fr::DataFrame({fr::Series("a", fr::Column::from_optional_strings({"__Null__", std::nullopt})),
                      fr::Series("b", fr::Column::from_strings({"x", "y"}))}),
       "a",
       "group 'stratum' (columns ['a']): the distinct values ('__Null__',) and (None,) would share the key "
       "'__Null__'; values that contain '__by__' or equal '__Null__' cannot form keys."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message_of<ValueError>([&] { (void)Sample(c.df, Design({.stratum = c.stratum})); }), c.expected)
        << c.label;
  }
}

TEST(SampleConstruction, EachSampleHasItsOwnWarningStore) {
  const fr::DataFrame df = table(R"({"a": [1, 2]})");
  Sample one(df);
  const Sample two(df);
  // The warning goes to one sample only, although both were built from the same table.
  one.warn("X", "t", "d", "sample.test");
  EXPECT_EQ(one.warnings().size(), 1U);
  EXPECT_TRUE(two.warnings().empty());
}

TEST(SampleHash, FollowsContentNotColumnOrder) {
  const Design d({.stratum = "h"});
  const Sample a(table(R"({"h": [1, 1, 2], "y": [1.5, 2.5, 3.5]})"), d);
  const Sample b(table(R"({"y": [1.5, 2.5, 3.5], "h": [1, 1, 2]})"), d);
  // Holds the same index, h and y triples as a, with the first two rows exchanged. Its hash must
  // differ, so row order counts while column order does not.
  const Sample rows_swapped(
      fr::DataFrame({fr::Series("oru_row_index", fr::Column::from_uint32({1, 0, 2})),
                     fr::Series("h", fr::Column::from_int64({1, 1, 2})),
                     fr::Series("y", fr::Column::from_double({2.5, 1.5, 3.5}))}),
      d);
  const Sample other_design(table(R"({"h": [1, 1, 2], "y": [1.5, 2.5, 3.5]})"), Design({.stratum = "y"}));
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_EQ(a.hash(), std::hash<Sample>{}(a));
  EXPECT_NE(a.hash(), rows_swapped.hash());
  EXPECT_NE(a.hash(), other_design.hash());

  Sample c(table(R"({"h": [1, 1, 2], "y": [1.5, 2.5, 3.5]})"), d);
  // Hashing before the change matters: a value remembered from this call must not survive
  // set_data, which here alters a single cell from 3.5 to 9.5.
  const std::size_t before = c.hash();
  c.set_data(table(R"({"h": [1, 1, 2], "y": [1.5, 2.5, 9.5]})"));
  EXPECT_NE(c.hash(), before);
}

}  // namespace
}  // namespace oru::sample_test
