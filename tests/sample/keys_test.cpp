// Key columns built from design groups, the column-list helpers, the per-row
// design arrays and the detection of groups holding a single unit.
#include <gtest/gtest.h>

#include "core/sample_internals.hpp"
#include "fixtures.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/expr.hpp"
#include "oru/frame/lazy.hpp"

namespace oru::sample_test {
namespace {

// Rows 0 and 2 agree on a and b but differ in x, and a is null in row 1, so one table covers
// repeated keys, null parts and a column outside the groups.
fr::DataFrame abx() {
  return fr::DataFrame({fr::Series("a", fr::Column::from_optional_int64({1, std::nullopt, 1})),
                        fr::Series("b", fr::Column::from_strings({"p", "q", "p"})),
                        fr::Series("x", fr::Column::from_double({0.5, 1.0, 1.5}))});
}

TEST(ConcatenateCols, DefaultsNameTheKeyAndMarkNulls) {
  // With default options the group name gets the suffix "_key", parts are joined with "__by__" and
  // a null part is written as the empty-set sign. The key goes behind the existing columns.
  const fr::DataFrame out = oru::detail::_concatenate_cols(abx(), {{"g", {"a", "b"}}});
  EXPECT_EQ(out.columns(), (std::vector<std::string>{"a", "b", "x", "g_key"}));
  EXPECT_EQ(out.column("g_key").dtype(), fr::DataType::Categorical());
  EXPECT_EQ(texts(out.column("g_key").column()), (std::vector<std::string>{"1__by__p", "\u2205__by__q", "1__by__p"}));
  // Codes follow first occurrence: equal tuples share one code.
  const auto codes = out.column("g_key").column().values<std::uint32_t>();
  EXPECT_EQ(std::vector<std::uint32_t>(codes.begin(), codes.end()), (std::vector<std::uint32_t>{0, 1, 0}));
}

TEST(ConcatenateCols, Options) {
  // Parts are joined in the order the group lists them, b before a, and not in table order: row 1
  // becomes "q|NA". With categorical off the key is a plain string column.
  const fr::DataFrame plain = oru::detail::_concatenate_cols(
      abx(), {{"g", {"b", "a"}}},
      {.sep = "|", .null_token = "NA", .categorical = false, .drop_original = false, .rename_suffix = "_k"});
  EXPECT_EQ(plain.column("g_k").dtype(), fr::DataType::String());
  EXPECT_EQ(texts(plain.column("g_k").column()), (std::vector<std::string>{"p|1", "q|NA", "p|1"}));

  // Dropping the originals removes a and b once both keys exist, and x stays because no group uses
  // it. The group without columns adds no key.
  const fr::DataFrame dropped = oru::detail::_concatenate_cols(
      abx(), {{"g", {"a"}}, {"h", {"b"}}, {"empty", {}}},
      {.sep = "__by__", .null_token = "-", .categorical = true, .drop_original = true, .rename_suffix = "_key"});
  EXPECT_EQ(dropped.columns(), (std::vector<std::string>{"x", "g_key", "h_key"}));
}

// The old values 9 are overwritten and the column keeps its position, so the column list is
// unchanged. A group of one column gives the bare value, with no separator.
TEST(ConcatenateCols, ReplacesAColumnOfTheKeyNameInPlace) {
  const fr::DataFrame df = abx().with_column(fr::Series("g_key", fr::Column::from_int64({9, 9, 9})));
  const fr::DataFrame out = oru::detail::_concatenate_cols(df, {{"g", {"b"}}});
  EXPECT_EQ(out.columns(), df.columns());
  EXPECT_EQ(texts(out.column("g_key").column()), (std::vector<std::string>{"p", "q", "p"}));
}

// The first group could be built, but one bad group fails the whole call. The message names only
// the absent column x, not y, and lists the available columns sorted, though the table has y
// first.
TEST(ConcatenateCols, MissingColumnsStopEveryGroup) {
  const fr::DataFrame df = table(R"({"y": [1], "a": [2]})");
  EXPECT_EQ(message_of<KeyError>([&] {
              (void)oru::detail::_concatenate_cols(df, {{"first", {"a"}}, {"grp", {"x", "y"}}});
            }),
            "group 'grp' references missing columns ['x']; available: ['a', 'y']");
}

// A lazy frame gives back a lazy frame, whose collected keys match those of the eager call.
TEST(ConcatenateCols, LazyStaysLazy) {
  const fr::LazyFrame lazy = oru::detail::_concatenate_cols(abx().lazy(), {{"g", {"a", "b"}}});
  const fr::DataFrame out = lazy.collect();
  EXPECT_EQ(texts(out.column("g_key").column()), (std::vector<std::string>{"1__by__p", "\u2205__by__q", "1__by__p"}));
  // The missing column is reported by the call itself: nothing is collected here, so the names are
  // checked against the schema up front.
  EXPECT_THROW((void)oru::detail::_concatenate_cols(abx().lazy(), {{"g", {"zz"}}}), KeyError);

  // This helper returns an eager table even for lazy input. The by key is added ahead of the
  // stratum key, and a null reads "__Null__" here, not the empty-set sign that _concatenate_cols
  // uses by default.
  const ConcatenatedCols eager =
      oru::detail::_create_concatenated_cols_from_lists(abx().lazy(), Design({.stratum = "b"}), {.by = "a"});
  EXPECT_EQ(eager.data.columns(),
            (std::vector<std::string>{"a", "b", "x", "by_oru_internal_cols_concatenated", kStratumKey}));
  EXPECT_EQ(texts(eager.data.column("by_oru_internal_cols_concatenated").column()),
            (std::vector<std::string>{"1", "__Null__", "1"}));
}

TEST(CreateConcatenatedCols, ListsGroupsAsGiven) {
  // The repeated b is not removed: the list comes back as given and the key repeats the part, so
  // the first row reads p, 1, p. Groups that are not set get an empty list and no key column.
  const Design d({.stratum = std::vector<std::string>{"b", "a", "b"}, .psu = "x"});
  const ConcatenatedCols r = oru::detail::_create_concatenated_cols_from_lists(abx(), d);
  EXPECT_TRUE(r.by.empty());
  EXPECT_EQ(r.stratum, (std::vector<std::string>{"b", "a", "b"}));
  EXPECT_EQ(r.psu, (std::vector<std::string>{"x"}));
  EXPECT_TRUE(r.ssu.empty());
  EXPECT_EQ(r.data.columns(), (std::vector<std::string>{"a", "b", "x", kStratumKey, kPsuKey}));
  EXPECT_EQ(texts(r.data.column(kStratumKey).column()).front(), "p__by__1__by__p");

  // With no group at all the table comes back without any added column.
  const ConcatenatedCols none = oru::detail::_create_concatenated_cols_from_lists(abx(), Design());
  EXPECT_EQ(none.data.columns(), abx().columns());
}

// Names may come as a NameSpec or as a dynamic Value. An absent specification means no columns,
// while an empty string is an error, alone or inside a list. Repeats and order are kept.
TEST(ToCols, NormalisesSpecifications) {
  EXPECT_TRUE(oru::detail::_to_cols(NameSpec()).empty());
  EXPECT_EQ(oru::detail::_to_cols(NameSpec("a")), (std::vector<std::string>{"a"}));
  EXPECT_EQ(oru::detail::_to_cols(NameSpec(std::vector<std::string>{"a", "b", "a"})),
            (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_TRUE(oru::detail::_to_cols(Value()).empty());
  EXPECT_EQ(oru::detail::_to_cols(Value::tuple({"a", "b"})), (std::vector<std::string>{"a", "b"}));

  EXPECT_EQ(message_of<ValueError>([] { (void)oru::detail::_to_cols(NameSpec("")); }),
            "column names must not be empty strings");
  EXPECT_EQ(message_of<ValueError>([] {
              (void)oru::detail::_to_cols(Value::list({"a", ""}));
            }),
            "column names must not be empty strings");
  // Items are counted from 0, so the number 2 in second place is reported as item 1.
  EXPECT_EQ(message_of<TypeError>([] {
              (void)oru::detail::_to_cols(Value::list({"a", 2}));
            }),
            "column names must be str; item 1 has type int");
  EXPECT_EQ(message_of<TypeError>([] { (void)oru::detail::_to_cols(Value(3)); }), "invalid column spec: 3");
}

// Removing duplicates keeps the first occurrence of each name, so b, a, b, c, a becomes b, a, c.
TEST(ColumnListHelpers, DedupAndCleanSubset) {
  EXPECT_EQ(oru::detail::_dedup_preserve_order({"b", "a", "b", "c", "a"}), (std::vector<std::string>{"b", "a", "c"}));
  // Null, empty and unknown names are dropped silently, but order and repeats survive: this helper
  // filters and does not deduplicate, hence x appears twice.
  EXPECT_EQ(oru::detail::_clean_subset(abx(), {"x", std::nullopt, "", "zz", "a", "x"}),
            (std::vector<std::string>{"x", "a", "x"}));
  EXPECT_EQ(oru::detail::_schema_names(abx().lazy()), (std::unordered_set<std::string>{"a", "b", "x"}));
}

TEST(DesignArrays, KeysAndDefaultUnits) {
  // Without a psu each row is its own unit, numbered from 0 as Int64. The numbers are returned
  // beside the table and not added to it as a column.
  const DesignArrays bare = oru::detail::_design_arrays_from_concat({.data = abx(), .design = Design()});
  EXPECT_EQ(bare.data.columns(), abx().columns());
  EXPECT_FALSE(bare.stratum || bare.ssu || bare.by);
  EXPECT_EQ(bare.psu.dtype(), fr::DataType::Int64());
  EXPECT_EQ(texts(bare.psu), (std::vector<std::string>{"0", "1", "2"}));

  // Stratum and by are present only when asked for. In row 1 the null token meets the separator,
  // which gives the run of four underscores in "__Null____by__q".
  const DesignArrays keyed = oru::detail::_design_arrays_from_concat(
      {.data = abx(), .design = Design({.stratum = std::vector<std::string>{"a", "b"}, .psu = "b"}), .by = "a"});
  // Fatal on failure, since the lines below dereference both optionals.
  ASSERT_TRUE(keyed.stratum && keyed.by);
  EXPECT_EQ(texts(*keyed.stratum), (std::vector<std::string>{"1__by__p", "__Null____by__q", "1__by__p"}));
  EXPECT_EQ(texts(keyed.psu), (std::vector<std::string>{"p", "q", "p"}));
  EXPECT_EQ(texts(*keyed.by), (std::vector<std::string>{"1", "__Null__", "1"}));
  EXPECT_FALSE(keyed.ssu);

  // An empty table is valid input and gives an empty unit array.
  const DesignArrays none = oru::detail::_design_arrays_from_concat({.data = abx().head(0), .design = Design()});
  EXPECT_EQ(none.psu.size(), 0U);

  // An empty by list is not the same as no by: the grouping was asked for but yields no key
  // column, and reading that column fails.
  EXPECT_THROW((void)oru::detail::_design_arrays_from_concat(
                   {.data = abx(), .design = Design(), .by = std::vector<std::string>{}}),
               fr::ColumnNotFound);
  // A missing design column is reported under the name of its group, here psu, so the caller can
  // tell which part of the design is wrong.
  EXPECT_EQ(message_of<KeyError>(
                [] { (void)oru::detail::_design_arrays_from_concat({.data = abx(), .design = Design({.psu = "u"})}); }),
            "group 'psu' references missing columns ['u']; available: ['a', 'b', 'x']");
}

// An expected value of nullopt means that no singleton was recorded; the sample does not use an
// empty list for that.
struct SingletonCase {
  const char* label;
  const char* json;
  DesignFields design;
  std::optional<std::vector<SingletonKey>> expected;
};

class Singletons : public ::testing::TestWithParam<SingletonCase> {};

// No check is called here: constructing the sample already fills in the list.
TEST_P(Singletons, AreRecorded) {
  const auto& c = GetParam();
  const Sample s(table(c.json), Design(c.design));
  EXPECT_EQ(oru::detail::internals(s)._singletons(), c.expected);
}

// With strata and psus, a stratum counts when it has one distinct psu, however many rows: stratum
// 2 has three rows, all in psu 20. With only one of the two, a group counts when it has a single
// row, as psu 7 does. A null part forms a group of its own, so the key "1__by____Null__" with psu
// 3 alone is reported.
INSTANTIATE_TEST_SUITE_P(
    Sample, Singletons,
    ::testing::Values(
        SingletonCase{"stratum with one psu", R"({"h": [1, 1, 2, 2, 2], "u": [10, 11, 20, 20, 20]})",
                      {.stratum = "h", .psu = "u"}, std::vector<SingletonKey>{{kStratumKey, "2"}}},
        SingletonCase{"two psus everywhere", R"({"h": [1, 1, 2, 2, 2], "u": [10, 11, 20, 21, 20]})",
                      {.stratum = "h", .psu = "u"}, std::nullopt},
        SingletonCase{"psu with one row", R"({"u": [7, 8, 8, 9, 9]})", {.psu = "u"},
                      std::vector<SingletonKey>{{kPsuKey, "7"}}},
        SingletonCase{"stratum with one row", R"({"h": ["a", "b", "b", "c"]})", {.stratum = "h"},
                      std::vector<SingletonKey>{{kStratumKey, "a"}, {kStratumKey, "c"}}},
        SingletonCase{"null stratum part", R"({"h": [1, 1, 1], "g": ["x", "x", null], "u": [1, 2, 3]})",
                      {.stratum = std::vector<std::string>{"h", "g"}, .psu = "u"},
                      std::vector<SingletonKey>{{kStratumKey, "1__by____Null__"}}},
        SingletonCase{"no groups", R"({"w": [1.0, 2.0]})", {.wgt = "w"}, std::nullopt}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in parameter names, so the spaces
      // are replaced. A new label has to avoid other punctuation and stay unique.
      std::string name = info.param.label;
      for (char& ch : name) {
        if (ch == ' ') ch = '_';
      }
      return name;
    });

TEST(Singletons, ARecheckReplacesTheList) {
  // Stratum 2 has only psu 20, so the list starts out filled.
  Sample s(table(R"({"h": [1, 1, 2], "u": [10, 11, 20]})"), Design({.stratum = "h", .psu = "u"}));
  ASSERT_TRUE(oru::detail::internals(s)._singletons().has_value());
  // The new table is taken from a temporary sample of the same design because the check reads key
  // columns, which a raw table does not have. Stratum 2 now has psus 20 and 21, so the list must
  // be emptied.
  oru::detail::internals(s)._set_data(
      oru::detail::internals(Sample(table(R"({"h": [1, 1, 2, 2], "u": [10, 11, 20, 21]})"), s.design()))._data());
  oru::detail::internals(s)._check_for_singletons();
  EXPECT_FALSE(oru::detail::internals(s)._singletons().has_value());

  // Rows filtered away leave the key's dictionary as it was: only strata that
  // still have rows count.
  Sample f(table(R"({"h": [1, 1, 2, 2, 3], "u": [10, 11, 20, 21, 30]})"), Design({.stratum = "h", .psu = "u"}));
  // The filter removes psus 21 and 30. Stratum 2 is left with psu 20 alone and is listed, whereas
  // stratum 3, a singleton before, has no rows left and must not appear.
  oru::detail::internals(f)._set_data(oru::detail::internals(f)._data().filter(fr::col("u") < Value(21)));
  oru::detail::internals(f)._check_for_singletons();
  EXPECT_EQ(oru::detail::internals(f)._singletons(), (std::vector<SingletonKey>{{kStratumKey, "2"}}));

  // A key column replaced by plain values is grouped by its values.
  oru::detail::internals(f)._set_data(
      oru::detail::internals(f)._data().with_column(fr::Series(kStratumKey, fr::Column::from_int64({1, 1, 1}))));
  // All three rows now fall in stratum 1 with psus 10, 11 and 20, so nothing is recorded.
  oru::detail::internals(f)._check_for_singletons();
  EXPECT_FALSE(oru::detail::internals(f)._singletons().has_value());
  oru::detail::internals(f)._set_data(
      oru::detail::internals(f)._data().with_column(fr::Series(kStratumKey, fr::Column::from_int64({1, 1, 2}))));
  // With keys 1, 1, 2 the last row is alone in stratum 2, which is recorded as the text "2"
  // although the column holds integers.
  oru::detail::internals(f)._check_for_singletons();
  EXPECT_EQ(oru::detail::internals(f)._singletons(), (std::vector<SingletonKey>{{kStratumKey, "2"}}));

  // A table without the key columns fails and keeps the last list.
  Sample t(table(R"({"h": [1, 1, 2], "u": [10, 11, 20]})"), Design({.stratum = "h", .psu = "u"}));
  // This table has the design columns but different rows, so no keys come with it. The check
  // throws before it touches the recorded list.
  t.set_data(table(R"({"h": [1], "u": [10]})"));
  EXPECT_THROW(oru::detail::internals(t)._check_for_singletons(), fr::ColumnNotFound);
  EXPECT_TRUE(oru::detail::internals(t)._singletons().has_value());
}

}  // namespace
}  // namespace oru::sample_test
