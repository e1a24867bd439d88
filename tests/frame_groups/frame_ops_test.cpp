// DataFrame operations on keys: unique, n_unique, group_by, join, pivot, hash_rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "oru/exceptions.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/frame/expr.hpp"
#include "oru/frame/group_by.hpp"
#include "support/numbers.hpp"

namespace oru::frame {
namespace {

using oru_test::kNaN;
using oru_test::kNull;
// Null entry for the string fixtures, the counterpart of kNull in the double columns.
const std::optional<std::string> kNoText = std::nullopt;

// Boxing a column into Values lets one EXPECT_EQ check its length, order and nulls together; a
// null entry is expected as Value().
std::vector<Value> values_of(const DataFrame& df, const std::string& name) { return df.to_values(name); }

// is_real() is tested first so that as_real() is reached only for a real; a null therefore answers
// false and can't pass for a NaN. Needed because NaN == NaN is false.
bool is_nan(const Value& v) { return v.is_real() && std::isnan(v.as_real()); }

// ---- unique / n_unique --------------------------------------------------------

// a: x, y, x, null, x, null     b: 1, 2, 1, NaN, 3, NaN     c: 10 .. 15
DataFrame unique_fixture() {
  // c differs in every row, so the c values of a result tell exactly which source rows were kept
  // and in what order.
  return DataFrame({Series("a", Column::from_optional_strings({"x", "y", "x", kNoText, "x", kNoText})),
                    Series("b", Column::from_optional_doubles({1.0, 2.0, 1.0, kNaN, 3.0, kNaN})),
                    Series("c", Column::from_int64({10, 11, 12, 13, 14, 15}))});
}

TEST(Unique, FirstOccurrencesInTableOrder) {
  struct Row {
    // nullopt and an empty list are different requests: the first compares whole rows, the second
    // compares no column at all.
    std::optional<std::vector<std::string>> subset;
    std::vector<Value> c_kept;  // the c values of the rows kept
  };
  // For {"a"} the keys run x, y, x, null, x, null, so rows 0, 1 and 3 are first occurrences and c
  // is 10, 11, 13. Adding b separates (x, 3) from (x, 1), which brings in row 4 with c = 14. With
  // an empty list the rows have nothing to differ in, so the first one stands for the whole table.
  const Row rows[] = {
      {std::vector<std::string>{"a"}, {10, 11, 13}},
      {std::vector<std::string>{"a", "b"}, {10, 11, 13, 14}},  // (null, NaN) twice is one row
      {std::vector<std::string>{"b"}, {10, 11, 13, 14}},
      {std::nullopt, {10, 11, 12, 13, 14, 15}},  // c differs everywhere
      {std::vector<std::string>{}, {10}},
  };
  const DataFrame df = unique_fixture();
  for (const Row& r : rows) {
    const DataFrame u = df.unique(r.subset);
    EXPECT_EQ(u.columns(), df.columns());
    EXPECT_EQ(values_of(u, "c"), r.c_kept);
    // n_unique must use the same notion of equality as unique, so its count is checked against the
    // number of rows kept.
    EXPECT_EQ(df.n_unique(r.subset), r.c_kept.size());
  }
  EXPECT_THROW((void)df.unique(std::vector<std::string>{"zzz"}), ColumnNotFound);
  EXPECT_EQ(DataFrame().n_unique(), 0u);
}

TEST(Unique, IntegerWidthsAndSignedZero) {
  // The pairs are (1, 0.0), (2, -0.0), (1, -0.0), (2, 0.0). With the two zeros equal that makes 2
  // distinct rows; a comparison of bit patterns would find 4.
  const DataFrame df({Series("i", Column::from_int32({1, 2, 1, 2})),
                      Series("r", Column::from_double({0.0, -0.0, -0.0, 0.0}))});
  EXPECT_EQ(df.n_unique(), 2u);
  EXPECT_EQ(df.n_unique(std::vector<std::string>{"r"}), 1u);
}

// ---- group_by -----------------------------------------------------------------

TEST(GroupBy, AggregatesWithKeysFirstInFirstOccurrenceOrder) {
  // Groups by row: b has rows 0 and 2 (y = 1, 3), a has rows 1 and 4 (y = 2, null), and the null
  // key has rows 3 and 5 (y = 4, NaN). The null key forms a group of its own instead of being
  // dropped.
  const DataFrame df({Series("g", Column::from_optional_strings({"b", "a", "b", kNoText, "a", kNoText})),
                      Series("h", Column::from_int32({1, 1, 2, 1, 1, 1})),
                      Series("y", Column::from_optional_doubles({1.0, 2.0, 3.0, 4.0, kNull, kNaN}))});
  // The mean has no alias on purpose: it keeps the name of its input, so the output column is
  // called y.
  const DataFrame out = df.group_by({"g"}).agg({col("y").sum().alias("s"), col("y").mean(), col("y").count().alias("n"),
                                                col("y").last().alias("last"), col("h").n_unique().alias("nu")});
  EXPECT_EQ(out.columns(), (std::vector<std::string>{"g", "s", "y", "n", "last", "nu"}));
  EXPECT_EQ(out.column("g").dtype().id(), TypeId::String);
  EXPECT_EQ(values_of(out, "g"), (std::vector<Value>{"b", "a", Value()}));
  const auto s = values_of(out, "s");
  // Sums skip nulls but not NaNs: b gives 1 + 3 = 4, a gives 2 with its null left out, and the
  // null group gives 4 + NaN = NaN.
  EXPECT_EQ(s[0], Value(4.0));
  EXPECT_EQ(s[1], Value(2.0));
  EXPECT_TRUE(is_nan(s[2]));
  // count leaves out nulls and keeps NaNs, hence 1 for a and 2 for the null group.
  EXPECT_EQ(values_of(out, "n"), (std::vector<Value>{2, 1, 2}));
  EXPECT_EQ(values_of(out, "last")[1], Value());  // the last entry of a is null
  // h is 1, 2 within b, and 1, 1 within both other groups.
  EXPECT_EQ(values_of(out, "nu"), (std::vector<Value>{2, 1, 1}));

  // With two keys a group is a distinct (h, g) pair: (1, b), (1, a), (2, b), (1, null). b is split
  // by h, and the key columns come out in the order requested, not in table order.
  const DataFrame two = df.group_by({"h", "g"}).len();
  EXPECT_EQ(two.columns(), (std::vector<std::string>{"h", "g", "len"}));
  EXPECT_EQ(values_of(two, "h"), (std::vector<Value>{1, 1, 2, 1}));
  EXPECT_EQ(values_of(two, "g"), (std::vector<Value>{"b", "a", "b", Value()}));
  EXPECT_EQ(values_of(two, "len"), (std::vector<Value>{1, 2, 1, 2}));
}

TEST(GroupBy, ExpressionsOfAggregates) {
  const DataFrame df({Series("g", Column::from_int64({1, 2, 1, 2})), Series("y", Column::from_double({1, 2, 3, 6})),
                      Series("w", Column::from_double({1, 1, 3, 1}))});
  // Group 1 has y = 1, 3 and w = 1, 3, so wmean = (1 + 9) / 4 = 2.5; group 2 has (2 + 6) / 2 = 4.
  // For ss the group means are 2 and 4, giving 1 + 1 = 2 and 4 + 4 = 8. The mean of the whole
  // column, 3, would give 4 and 10 instead.
  const DataFrame out =
      df.group_by({"g"}).agg({((col("y") * col("w")).sum() / col("w").sum()).alias("wmean"),
                              ((col("y") - col("y").mean()).pow(2.0)).sum().alias("ss"),  // mean within the group
                              (col("g") * 10).alias("g10"), lit(1).sum().alias("ones")});
  EXPECT_EQ(values_of(out, "wmean"), (std::vector<Value>{2.5, 4.0}));
  EXPECT_EQ(values_of(out, "ss"), (std::vector<Value>{2.0, 8.0}));
  // A key may be used without an aggregate, since it has one value per group.
  EXPECT_EQ(values_of(out, "g10"), (std::vector<Value>{10, 20}));
  // The literal is repeated for the rows of the group before it is summed, so the sum is the group
  // size.
  EXPECT_EQ(values_of(out, "ones"), (std::vector<Value>{2, 2}));
}

TEST(GroupBy, Errors) {
  const DataFrame df({Series("g", Column::from_int64({1, 2})), Series("y", Column::from_double({1, 2}))});
  EXPECT_THROW((void)df.group_by({}), ValueError);
  // A repeated key is refused as a bad argument, unlike a clash among the output names below,
  // which is DuplicateColumn.
  EXPECT_THROW((void)df.group_by({"g", "g"}), ValueError);
  EXPECT_THROW((void)df.group_by({"nope"}), ColumnNotFound);
  EXPECT_THROW((void)df.group_by({"g"}).agg({col("y")}), ValueError);  // not aggregated
  // A window expression is refused inside agg even though it contains an aggregate.
  EXPECT_THROW((void)df.group_by({"g"}).agg({col("y").sum().over({"g"})}), ValueError);
  // Neither expression has an alias, so both results would be named y.
  EXPECT_THROW((void)df.group_by({"g"}).agg({col("y").sum(), col("y").mean()}), DuplicateColumn);
  // The key column g is already part of the output, so an alias may not reuse its name.
  EXPECT_THROW((void)df.group_by({"g"}).agg({col("y").sum().alias("g")}), DuplicateColumn);
}

TEST(GroupBy, EmptyFrameGivesNoGroups) {
  // No rows means no groups, but the output columns must still be there so that later steps can
  // refer to them.
  const DataFrame df({Series("g", Column::from_int64({})), Series("y", Column::from_double({}))});
  const DataFrame out = df.group_by({"g"}).agg({col("y").sum()});
  EXPECT_EQ(out.height(), 0u);
  EXPECT_EQ(out.columns(), (std::vector<std::string>{"g", "y"}));
}

// ---- joins --------------------------------------------------------------------

// left  k: 3, 1, null, 2, 1    lv: a b c d e
// right k: 1, 3, 1, null, 4    (Int32)   v: 10 30 11 99 40   lv: R1 R3 R1b Rn R4
DataFrame join_left() {
  return DataFrame({Series("k", Column::from_optional_int64({3, 1, std::nullopt, 2, 1})),
                    Series("lv", Column::from_strings({"a", "b", "c", "d", "e"}))});
}
DataFrame join_right() {
  // The second list of from_int32 marks the valid entries: the 0 in the fourth place is filler
  // under a null, not a key of 0. The narrower key type is deliberate, as join_left has Int64
  // keys.
  return DataFrame({Series("k", Column::from_int32({1, 3, 1, 0, 4}, {1, 1, 1, 0, 1})),
                    Series("v", Column::from_int64({10, 30, 11, 99, 40})),
                    Series("lv", Column::from_strings({"R1", "R3", "R1b", "Rn", "R4"}))});
}

TEST(Join, HowAndOrder) {
  struct Row {
    JoinHow how;
    std::vector<Value> lv;
    std::vector<Value> v;  // empty for semi/anti
  };
  // Results follow the left rows, and several matches of one left row follow the right table. Left
  // a (k = 3) finds v = 30; b and e (k = 1) each find 10 and then 11; c (null) and d (k = 2) find
  // nothing. Left keeps those two with a null v, while semi lists a matching left row once however
  // many matches it has. The right key 4 appears in none of the results.
  const Row rows[] = {
      {JoinHow::Inner, {"a", "b", "b", "e", "e"}, {30, 10, 11, 10, 11}},
      {JoinHow::Left, {"a", "b", "b", "c", "d", "e", "e"}, {30, 10, 11, Value(), Value(), 10, 11}},
      {JoinHow::Semi, {"a", "b", "e"}, {}},
      {JoinHow::Anti, {"c", "d"}, {}},  // a null key matches nothing
  };
  for (const Row& r : rows) {
    const DataFrame out = join_left().join(join_right(), {"k"}, {.how = r.how});
    EXPECT_EQ(values_of(out, "lv"), r.lv) << static_cast<int>(r.how);
    // An empty v stands for semi and anti, which filter the left table and add no columns from the
    // right.
    if (r.v.empty()) {
      EXPECT_EQ(out.columns(), (std::vector<std::string>{"k", "lv"}));
    } else {
      // The key appears once, and the right lv takes the default suffix because the left table
      // already has that name.
      EXPECT_EQ(out.columns(), (std::vector<std::string>{"k", "lv", "v", "lv_right"}));
      EXPECT_EQ(values_of(out, "v"), r.v);
      // The key keeps the left type although the right side is Int32.
      EXPECT_EQ(out.column("k").dtype().id(), TypeId::Int64);
    }
  }
}

TEST(Join, KeysMatchByValueAcrossTypes) {
  struct Row {
    Column left, right;
    std::vector<Value> matched;  // right "r" value per left row (left join)
  };
  // The right rows are labelled a, b, c by position, so each expectation names the right row
  // found. In the second case 1 finds 1.0 in row c, and 1.5 must not be cut down to 1. In the
  // third, NaN matches NaN and -0.0 matches 0.0, unlike a null, which matches nothing. Strings
  // meet a categorical by text, not by code: x finds row b and z finds row a.
  const Row rows[] = {
      {Column::from_int64({1, 2, -1}), Column(DataType::UInt8(), Column::Buffer(std::vector<std::uint8_t>{2, 1, 255})),
       {"b", "a", Value()}},  // -1 is not 255
      {Column::from_int64({1, 2, 3}), Column::from_double({2.0, 1.5, 1.0}), {"c", "a", Value()}},
      {Column::from_double({kNaN, -0.0, 0.5}), Column::from_double({0.0, kNaN, 0.5}), {"b", "a", "c"}},
      {Column::from_strings({"x", "y", "z"}), Column::categorical_from_strings({"z", "x", std::nullopt}),
       {"b", Value(), "a"}},
      // 2^63 + 2048: above Int64, exact as a real
      {Column(DataType::UInt64(), Column::Buffer(std::vector<std::uint64_t>{9223372036854777856ULL, 5})),
       Column::from_optional_doubles({9223372036854777856.0, 5.0, kNull}), {"a", "b"}},
  };
  for (const Row& r : rows) {
    const DataFrame left({Series("k", r.left)});
    const DataFrame right({Series("k", r.right), Series("r", Column::from_strings({"a", "b", "c"}))});
    // A left join keeps unmatched rows as nulls, and the right keys don't repeat, so there is one
    // entry per left row to compare.
    const DataFrame out = left.join(right, {"k"}, {.how = JoinHow::Left});
    EXPECT_EQ(values_of(out, "r"), r.matched) << r.left.dtype().to_string() << " / " << r.right.dtype().to_string();
  }
}

TEST(Join, SeveralKeysDifferentNamesAndSuffix) {
  // the last rows of each side agree on a and are both null in b: no match
  const DataFrame left({Series("a", Column::from_strings({"x", "x", "y", "y"})),
                        Series("b", Column::from_optional_int64({1, 2, 1, std::nullopt})),
                        Series("v", Column::from_int64({1, 2, 3, 4}))});
  // Both keys must agree in the same right row: (x, 2) finds v = 20 and (y, 1) finds 31, while (x,
  // 1) has no partner although x and 1 both occur on the right.
  const DataFrame right({Series("A", Column::from_strings({"x", "y", "x", "y"})),
                         Series("B", Column::from_int32({2, 1, 9, 0}, {1, 1, 1, 0})),
                         Series("v", Column::from_int64({20, 31, 99, 77})), Series("w", Column::from_int64({7, 8, 9, 6}))});
  const DataFrame out = left.join(right, {"a", "b"}, {"A", "B"}, {.how = JoinHow::Inner, .suffix = "_r"});
  // The keys keep their left names and A and B are dropped. Only v collides, so w keeps its name
  // without the suffix.
  EXPECT_EQ(out.columns(), (std::vector<std::string>{"a", "b", "v", "v_r", "w"}));
  EXPECT_EQ(values_of(out, "v"), (std::vector<Value>{2, 3}));
  EXPECT_EQ(values_of(out, "v_r"), (std::vector<Value>{20, 31}));
  // Anti returns the complement of the inner matches, including the left row whose b is null.
  EXPECT_EQ(values_of(left.join(right, {"a", "b"}, {"A", "B"}, {.how = JoinHow::Anti}), "v"),
            (std::vector<Value>{1, 4}));
}

TEST(Join, Errors) {
  const DataFrame left({Series("k", Column::from_int64({1})), Series("k_right", Column::from_int64({1}))});
  const DataFrame right({Series("k", Column::from_strings({"1"})), Series("k2", Column::from_int64({1}))});
  // Types are compared even though the string "1" reads like the integer 1.
  EXPECT_THROW((void)left.join(right, {"k"}), TypeError);
  // Both columns hold the same instant, 1 ms = 1000 us, yet differing units are refused instead of
  // converted. The self join below shows that datetime keys as such are accepted.
  const DataFrame ms({Series("t", Column(DataType::Datetime(TimeUnit::Milliseconds),
                                         Column::Buffer(std::vector<std::int64_t>{1})))});
  const DataFrame us({Series("t", Column(DataType::Datetime(TimeUnit::Microseconds),
                                         Column::Buffer(std::vector<std::int64_t>{1000})))});
  EXPECT_THROW((void)ms.join(us, {"t"}), TypeError);
  EXPECT_EQ(ms.join(ms, {"t"}).height(), 1u);
  using Names = std::vector<std::string>;
  // Keys are paired by position, so the two lists must have equal length, and an empty pair of
  // lists is refused too.
  EXPECT_THROW((void)left.join(right, Names{"k"}, Names{"k", "k2"}), ValueError);
  EXPECT_THROW((void)left.join(right, Names{}, Names{}), ValueError);
  EXPECT_THROW((void)left.join(right, Names{"nope"}, Names{"k"}), ColumnNotFound);
  // Joining on j leaves the right k as an ordinary column that has to be brought over.
  const DataFrame r2({Series("j", Column::from_int64({1})), Series("k", Column::from_int64({1}))});
  // k collides, and k_right is taken already
  EXPECT_THROW((void)left.join(r2, Names{"k"}, Names{"j"}), DuplicateColumn);
}

TEST(Join, EmptyRight) {
  const DataFrame right({Series("k", Column::from_int64({})), Series("s", Column::from_strings({}))});
  // The s column must exist and be entirely null even though the right table has no row to take a
  // value from.
  const DataFrame out = join_left().join(right, {"k"}, {.how = JoinHow::Left});
  EXPECT_EQ(out.height(), 5u);
  EXPECT_EQ(out.column("s").null_count(), 5u);
  EXPECT_EQ(join_left().join(right, {"k"}).height(), 0u);
}

// ---- pivot --------------------------------------------------------------------

TEST(Pivot, LevelsInOrderAndMissingCombinationsNull) {
  const DataFrame df({Series("id", Column::from_int64({1, 1, 2, 3, 2})),
                      Series("on", Column::from_optional_int64({20, 10, 10, std::nullopt, 30})),
                      Series("val", Column::from_double({1.5, 2.5, 3.5, 4.5, 5.5}))});
  // Both ids and levels keep their order of first appearance, so 20 comes before 10. A null level
  // gets a column named "null". Five values fill a 3 by 4 table; the other seven cells are null,
  // for example id 1 under 30.
  const DataFrame wide = df.pivot({"id"}, "on", "val");
  EXPECT_EQ(wide.columns(), (std::vector<std::string>{"id", "20", "10", "null", "30"}));
  EXPECT_EQ(values_of(wide, "id"), (std::vector<Value>{1, 2, 3}));
  EXPECT_EQ(values_of(wide, "20"), (std::vector<Value>{1.5, Value(), Value()}));
  EXPECT_EQ(values_of(wide, "10"), (std::vector<Value>{2.5, 3.5, Value()}));
  EXPECT_EQ(values_of(wide, "null"), (std::vector<Value>{Value(), Value(), 4.5}));
  EXPECT_EQ(values_of(wide, "30"), (std::vector<Value>{Value(), 5.5, Value()}));
}

TEST(Pivot, ColumnNamesAndDictionaryOrder) {
  struct Row {
    Column on;
    std::vector<std::string> names;
  };
  const auto dict = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"lo", "mid", "hi"});
  // Plain types keep the order of appearance, so 2.0 comes before 0.5. Enum and Categorical follow
  // their dictionary instead: codes 2, 0 appear as hi, lo but give lo, hi. In the last case lo is
  // in the dictionary but not in the data, and gets no column.
  const Row rows[] = {
      {Column::from_double({2.0, 0.5}), {"k", "2.0", "0.5"}},
      {Column::from_bool({1, 0}), {"k", "true", "false"}},
      {Column::from_codes(DataType::Enum(*dict), {2, 0}, dict), {"k", "lo", "hi"}},
      {Column::from_codes(DataType::Categorical(), {2, 1}, dict), {"k", "mid", "hi"}},
  };
  for (const Row& r : rows) {
    // Both rows share k = 1, so the two levels land in one output row and no pair is repeated.
    const DataFrame df({Series("k", Column::from_int64({1, 1})), Series("on", r.on),
                        Series("v", Column::from_int64({7, 8}))});
    EXPECT_EQ(df.pivot({"k"}, "on", "v").columns(), r.names) << r.on.dtype().to_string();
  }
}

TEST(Pivot, DuplicatePairIsAnError) {
  // (a, F) occurs twice with values 1 and 2, so one cell would have to hold both.
  const DataFrame df({Series("id", Column::from_strings({"a", "a"})), Series("on", Column::from_strings({"F", "F"})),
                      Series("v", Column::from_int64({1, 2}))});
  try {
    (void)df.pivot({"id"}, "on", "v");
    FAIL() << "expected ValueError";
  } catch (const ValueError& e) {
    // The message has to quote both the index value and the level, so that a user can find the
    // offending rows.
    const std::string msg = e.what();
    EXPECT_NE(msg.find("'a'"), std::string::npos) << msg;
    EXPECT_NE(msg.find("'F'"), std::string::npos) << msg;
  }
  EXPECT_THROW((void)df.pivot({}, "on", "v"), ValueError);
  // One column can't serve as index and as source of the new column names.
  EXPECT_THROW((void)df.pivot({"id"}, "id", "v"), ValueError);
}

// ---- hash_rows ----------------------------------------------------------------

TEST(HashRows, ColumnOrderIndependentValueAndNameSensitive) {
  const Column a = Column::from_optional_int64({1, 2, std::nullopt, 0});
  const Column b = Column::from_optional_strings({"x", "y", "z", kNoText});
  const auto base = DataFrame({Series("a", a), Series("b", b)}).hash_rows();
  ASSERT_EQ(base.size(), 4u);
  // Reordering the columns must leave the hashes unchanged, so a row's hash may not depend on
  // column position.
  EXPECT_EQ(DataFrame({Series("b", b), Series("a", a)}).hash_rows(), base);
  // equal values of another integer width hash alike
  EXPECT_EQ(DataFrame({Series("a", Column::from_int32({1, 2, 0, 0}, {1, 1, 0, 1})), Series("b", b)}).hash_rows(), base);
  // another name
  const auto renamed = DataFrame({Series("A", a), Series("b", b)}).hash_rows();
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NE(renamed[i], base[i]);
  // null hashes apart from 0, and values swapped between columns change the hash
  EXPECT_NE(base[2], base[3]);
  // Because position doesn't count, the name has to tie a value to its column; otherwise {a: 1, b:
  // 2} and {a: 2, b: 1} would hash alike.
  const auto swapped = DataFrame({Series("a", Column::from_int64({1})), Series("b", Column::from_int64({2}))}).hash_rows();
  const auto swapped2 = DataFrame({Series("a", Column::from_int64({2})), Series("b", Column::from_int64({1}))}).hash_rows();
  EXPECT_NE(swapped[0], swapped2[0]);
  // all NaNs alike; different values differ
  const auto r = DataFrame({Series("r", Column::from_double({kNaN, -kNaN, 1.0, 2.0}))}).hash_rows();
  EXPECT_EQ(r[0], r[1]);
  EXPECT_NE(r[2], r[3]);
  EXPECT_NE(r[0], r[2]);
}

// Short texts take shortcuts in the text hash; distinct texts must still hash apart.
TEST(HashRows, DistinctShortTextsHashApart) {
  std::vector<std::string> texts = {""};
  // The NUL letter yields texts such as "a" and "a" followed by NUL, which differ just in length
  // if the missing bytes are padded with zeros. The brace list is needed because a literal would
  // end at the NUL.
  const std::string alphabet{'a', 'b', '\0', 'c'};
  for (std::size_t len = 1; len <= 4; ++len) {
    // The size is fixed before the inner loop because push_back extends the list being walked.
    const std::size_t before = texts.size();
    for (std::size_t i = 0; i < before; ++i) {
      // Extending just the texts of the previous length builds each text once: 4 + 16 + 64 + 256,
      // plus the empty one, makes 341.
      if (texts[i].size() != len - 1) continue;
      for (const char ch : alphabet) texts.push_back(texts[i] + ch);
    }
  }
  // Lengths 8, 9 and 16 with one changed byte at each position show that no byte is ignored. No
  // base contains z, so the variants differ from their base and from each other.
  for (const std::string base : {"abcdefgh", "abcdefghi", "abcdefghijklmnop"}) {
    for (std::size_t i = 0; i < base.size(); ++i) {
      std::string t = base;
      t[i] = 'z';
      texts.push_back(t);
    }
    texts.push_back(base);
  }
  const auto h = DataFrame({Series("t", Column::from_strings(texts))}).hash_rows();
  // Sorting brings equal hashes together, so a single pass over neighbours finds any collision.
  std::vector<std::uint64_t> sorted = h;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << texts.size() << " texts";
}

}  // namespace
}  // namespace oru::frame
