/*
 * Builds small frames in memory, runs one DataFrame operation at a time and compares the result
 * with literal expectations. Many tests start from small() and read a column back through vals(),
 * which yields a vector of Values, so a single comparison covers both contents and row order.
 * Operations return new frames and leave their input alone, which is why one const frame can serve
 * a whole test. Sorting is checked twice: against hand-written tables that pin nulls, NaN and
 * ties, and on random data against std::stable_sort.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "oru/exceptions.hpp"
#include "oru/frame/dataframe.hpp"
#include "support/numbers.hpp"

namespace oru::frame {
namespace {

using oru_test::kNaN;

// Three rows with three different types, so that a mix-up of columns shows up in the dtype as well
// as in the values. Tests below rely on the exact names, order and height.
DataFrame small() {
  return DataFrame({Series("a", Column::from_int64({1, 2, 3})), Series("b", Column::from_strings({"x", "y", "z"})),
                    Series("c", Column::from_double({0.5, 1.5, 2.5}))});
}

// Goes through to_values, so an unknown name throws ColumnNotFound instead of giving an empty
// vector.
std::vector<Value> vals(const DataFrame& df, const std::string& name) { return df.to_values(name); }

TEST(DataFrameTest, ConstructorChecksShapeAndNames) {
  // The names differ and the lengths are 1 and 2, so the height check alone can raise this error.
  EXPECT_THROW(DataFrame({Series("a", Column::from_int64({1})), Series("b", Column::from_int64({1, 2}))}),
               ValueError);
  // Here the lengths agree, which leaves the repeated name as the cause.
  EXPECT_THROW(DataFrame({Series("a", Column::from_int64({1})), Series("a", Column::from_int64({2}))}),
               DuplicateColumn);
  const DataFrame df = small();
  EXPECT_EQ(df.height(), 3U);
  EXPECT_EQ(df.width(), 3U);
  EXPECT_EQ(df.columns(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(df.schema()[1], (std::pair<std::string, DataType>{"b", DataType::String()}));
  EXPECT_EQ(df.index_of("c"), 2U);
  // An unknown name gives an empty optional here, whereas column() throws for it.
  EXPECT_FALSE(df.index_of("zz").has_value());
  EXPECT_TRUE(DataFrame().empty());
  // With a width of 3 the valid positions are 0 to 2, so 3 is the first one refused.
  EXPECT_THROW((void)df.column_at(3), IndexError);
}

TEST(DataFrameTest, MissingColumnsRaiseColumnNotFoundWithName) {
  const DataFrame df = small();
  // The lambdas hold df by reference and run inside this test, while df is alive. In the select
  // call "a" exists and "nope" does not, so the error has to carry the missing name and not merely
  // the first one requested.
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"column", [&] { (void)df.column("nope"); }},
      {"select", [&] { (void)df.select({"a", "nope"}); }},
      {"drop", [&] { (void)df.drop({"nope"}); }},
      {"rename", [&] { (void)df.rename({{"nope", "q"}}); }},
      {"sort", [&] { (void)df.sort({{.column = "nope"}}); }},
      {"to_doubles", [&] { (void)df.to_doubles("nope"); }},
      {"to_values", [&] { (void)df.to_values("nope"); }},
  };
  for (const auto& [what, call] : calls) {
    SCOPED_TRACE(what);
    try {
      call();
      // ADD_FAILURE records the failure without leaving the test, so the remaining calls still
      // run. An exception of another type is not caught here and fails the test.
      ADD_FAILURE() << "no error";
    } catch (const ColumnNotFound& e) {
      EXPECT_EQ(e.column(), "nope");
    }
  }
  // Passing false turns off the check for unknown names: "nope" is skipped and "a" is still
  // dropped.
  EXPECT_NO_THROW((void)df.drop({"nope", "a"}, false));
  EXPECT_EQ(df.drop({"nope", "a"}, false).columns(), (std::vector<std::string>{"b", "c"}));
}

TEST(DataFrameTest, SelectAndDrop) {
  const DataFrame df = small();
  // The result follows the order of the request, c then a, not the order in the frame.
  const DataFrame s = df.select({"c", "a"});
  EXPECT_EQ(s.columns(), (std::vector<std::string>{"c", "a"}));
  // Compares the addresses of the two buffers; equal contents would not be enough to pass.
  EXPECT_EQ(&s.column("a").column().buffer(), &df.column("a").column().buffer());  // shared, not copied
  EXPECT_THROW((void)df.select({"a", "a"}), DuplicateColumn);
  EXPECT_EQ(df.drop({"b"}).columns(), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(df.columns().size(), 3U);  // input untouched
}

TEST(DataFrameTest, RenameAllAtOnce) {
  const DataFrame df = small();
  // A swap works only if the old names are looked up together. Applied one after the other, a to b
  // would collide with the existing b before that one is renamed.
  const DataFrame swapped = df.rename({{"a", "b"}, {"b", "a"}});
  EXPECT_EQ(swapped.columns(), (std::vector<std::string>{"b", "a", "c"}));
  // The data has to travel with its new name: "b" now holds the integers and "a" the texts.
  EXPECT_EQ(vals(swapped, "b")[0], Value(1));
  EXPECT_EQ(vals(swapped, "a")[0], Value("x"));
  // "c" is not part of the mapping and keeps its name, so the new name clashes with it.
  EXPECT_THROW((void)df.rename({{"a", "c"}}), DuplicateColumn);
  // One old name with two targets is ambiguous, and is reported as a bad argument, not as a clash
  // between columns.
  EXPECT_THROW((void)df.rename({{"a", "p"}, {"a", "q"}}), ValueError);
  // Renaming a column to itself must not count as a duplicate.
  EXPECT_EQ(df.rename({{"a", "a"}}).columns(), df.columns());
}

TEST(DataFrameTest, WithColumnAndInsert) {
  const DataFrame df = small();
  // An existing name is replaced where it stands, and the type may change with it: String becomes
  // Int64 while the column order stays a, b, c.
  const DataFrame replaced = df.with_column(Series("b", Column::from_int64({7, 8, 9})));
  EXPECT_EQ(replaced.columns(), df.columns());
  EXPECT_EQ(replaced.column("b").dtype(), DataType::Int64());
  const DataFrame appended = df.with_column(Series("d", Column::from_bool({1, 0, 1})));
  EXPECT_EQ(appended.columns().back(), "d");
  EXPECT_THROW((void)df.with_column(Series("d", Column::from_int64({1}))), ValueError);
  // A frame without columns puts no limit on the height, so the first column sets it, here to 2.
  EXPECT_EQ(DataFrame().with_column(Series("z", Column::from_int64({1, 2}))).height(), 2U);

  EXPECT_EQ(df.insert_column(0, Series("first", Column::from_int64({0, 0, 0}))).columns().front(), "first");
  // Position 3 equals the width and means append; 4 is past the end and throws below.
  EXPECT_EQ(df.insert_column(3, Series("last", Column::from_int64({0, 0, 0}))).columns().back(), "last");
  EXPECT_EQ(df.insert_column(1, Series("mid", Column::from_int64({0, 0, 0}))).columns()[1], "mid");
  EXPECT_THROW((void)df.insert_column(4, Series("q", Column::from_int64({0, 0, 0}))), IndexError);
  // Unlike with_column, insert_column refuses a name that is already present instead of replacing
  // it.
  EXPECT_THROW((void)df.insert_column(0, Series("a", Column::from_int64({0, 0, 0}))), DuplicateColumn);
  EXPECT_THROW((void)df.insert_column(0, Series("q", Column::from_int64({0}))), ValueError);

  // The second argument is the first index value, so three rows get 10, 11 and 12.
  const DataFrame idx = df.with_row_index("i", 10);
  EXPECT_EQ(idx.columns().front(), "i");
  EXPECT_EQ(idx.column("i").dtype(), DataType::UInt32());
  EXPECT_EQ(vals(idx, "i"), (std::vector<Value>{10, 11, 12}));
  EXPECT_THROW((void)df.with_row_index("a"), DuplicateColumn);
  // The index is UInt32 and 4294967295 is that type's maximum. Three rows would need numbers up to
  // 4294967297, so the call must throw instead of wrapping round to 0.
  EXPECT_THROW((void)df.with_row_index("i", 4294967295U), ValueError);
}

TEST(DataFrameTest, FilterByMask) {
  const DataFrame df = small();
  // The second list is the validity: 0 makes the first entry null although its stored value is 1.
  const Column mask = Column::from_bool({1, 1, 1}, {0, 1, 1});  // null, true, true
  // Row 0 is null over a stored 1, row 1 is a plain false and row 2 is true, so one row survives.
  // A filter that read the stored values and ignored the validity would keep row 0 too.
  const DataFrame f = df.filter(Column::from_bool({1, 0, 1}, {0, 1, 1}));
  EXPECT_EQ(f.height(), 1U);
  EXPECT_EQ(vals(f, "b"), (std::vector<Value>{"z"}));
  EXPECT_EQ(vals(df.filter(mask), "a"), (std::vector<Value>{2, 3}));
  EXPECT_EQ(vals(df.filter(Column::from_bool({1, 0, 1})), "c"), (std::vector<Value>{0.5, 2.5}));
  EXPECT_EQ(df.filter(Column::from_bool({0, 0, 0})).height(), 0U);
  // Integers holding 0 and 1 are not taken as a mask; the type has to be Boolean.
  EXPECT_THROW((void)df.filter(Column::from_int64({1, 0, 1})), TypeError);
  // A mask of one entry is not stretched over the three rows.
  EXPECT_THROW((void)df.filter(Column::from_bool({1})), ValueError);
  // Nulls in the filtered columns stay with their rows.
  const DataFrame n({Series("v", Column::from_optional_doubles({std::nullopt, kNaN, 1.0}))});
  // Keeps rows 0 and 1, a null and a NaN. The two must stay distinct after the copy: the first is
  // null, the second is a valid value.
  const DataFrame kept = n.filter(Column::from_bool({1, 1, 0}));
  EXPECT_TRUE(kept.column("v").column().is_null(0));
  EXPECT_FALSE(kept.column("v").column().is_null(1));
}

TEST(DataFrameTest, SortTable) {
  // Rows carry their position in "id" so the order shows stability.
  const DataFrame df({
      Series("id", Column::from_int64({0, 1, 2, 3, 4, 5, 6})),
      Series("g", Column::from_optional_strings({"b", "a", std::nullopt, "b", "a", "c", "a"})),
      Series("x", Column::from_optional_doubles({2.0, kNaN, 1.0, std::nullopt, -1.0, 2.0, 2.0})),
      Series("k", Column::from_int64({1, 1, 1, 1, 1, 1, 1})),
  });
  struct Case {
    const char* what;
    std::vector<SortKey> keys;
    // Expected "id" column after the sort. As id equals the input position, the same list is also
    // the expected result of arg_sort.
    std::vector<Value> ids;
  };
  // Take x ascending: null (row 3), -1.0 (4), 1.0 (2), the three 2.0 rows in input order (0, 5,
  // 6), then NaN (1). Descending is not simply the reverse: the ties still read 0, 5, 6, and the
  // null stays first because nulls_last alone moves it. With g ascending and x descending, the "a"
  // rows 1, 4, 6 hold NaN, -1.0, 2.0 and come out as 1, 6, 4.
  const std::vector<Case> cases = {
      {"stable on ties", {{.column = "k"}}, {0, 1, 2, 3, 4, 5, 6}},
      {"reals ascending: nulls first, NaN after numbers", {{.column = "x"}}, {3, 4, 2, 0, 5, 6, 1}},
      {"reals ascending nulls last", {{.column = "x", .nulls_last = true}}, {4, 2, 0, 5, 6, 1, 3}},
      {"reals descending: NaN first among values, nulls still first",
       {{.column = "x", .descending = true}},
       {3, 1, 0, 5, 6, 2, 4}},
      {"reals descending nulls last", {{.column = "x", .descending = true, .nulls_last = true}}, {1, 0, 5, 6, 2, 4, 3}},
      {"texts", {{.column = "g"}}, {2, 1, 4, 6, 0, 3, 5}},
      {"texts descending nulls last", {{.column = "g", .descending = true, .nulls_last = true}}, {5, 0, 3, 1, 4, 6, 2}},
      {"two keys", {{.column = "g"}, {.column = "x", .descending = true}}, {2, 1, 6, 4, 3, 0, 5}},
      {"two keys, second ascending", {{.column = "g", .nulls_last = true}, {.column = "x"}}, {4, 6, 1, 3, 0, 5, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(vals(df.sort(c.keys), "id"), c.ids);
    const auto order = df.arg_sort(c.keys);
    // A fatal check, because the loop below indexes c.ids with positions taken from order.
    ASSERT_EQ(order.size(), c.ids.size());
    for (std::size_t k = 0; k < order.size(); ++k) EXPECT_EQ(Value(static_cast<long long>(order[k])), c.ids[k]);
  }
  // With no keys there is nothing to compare, so the rows keep their order.
  EXPECT_TRUE(df.sort({}).equals(df));
}

TEST(DataFrameTest, SortOrderOfEachType) {
  struct Case {
    const char* what;
    Column column;
    std::vector<Value> ascending;
  };
  // Sorting by dictionary position would give pear, apple, apple, fig. The expected order is by
  // text, with pear last.
  auto cat = Column::categorical_from_strings({"pear", "apple", "fig", "apple"});  // dictionary: pear, apple, fig
  // An enum sorts by its declared order: low, mid, high. By text, high would come first.
  const DataType e = DataType::Enum({"low", "mid", "high"});
  // The values sit at the edges of each type. 4000000000 would be negative if read as a signed
  // 32-bit number, and the smallest int64 has no positive counterpart. Texts compare as unsigned
  // bytes, so "B" comes before "a", and "ä", whose first UTF-8 byte is above the ASCII range,
  // comes last.
  const std::vector<Case> cases = {
      {"integers with negatives", Column::from_int64({3, -5, 0, std::numeric_limits<std::int64_t>::min()}),
       {std::numeric_limits<std::int64_t>::min(), -5, 0, 3}},
      {"unsigned", Column::from_uint32({4000000000U, 1, 7}), {1, 7, 4000000000LL}},
      {"flags", Column::from_bool({1, 0, 1}), {false, true, true}},
      {"reals with infinities and signed zero",
       Column::from_double({0.0, -std::numeric_limits<double>::infinity(), -0.0, 1e300}),
       {-std::numeric_limits<double>::infinity(), 0.0, -0.0, 1e300}},
      {"texts by bytes", Column::from_strings({"b", "B", "a", "ä", ""}), {"", "B", "a", "b", "ä"}},
      {"categorical by text", cat, {"apple", "apple", "fig", "pear"}},
      {"enum by declared order", Column::from_values({"high", "low", "mid"}, e), {"low", "mid", "high"}},
      {"dates", Column::from_values({"2024-01-02", "1960-05-01"}, DataType::Date()), {"1960-05-01", "2024-01-02"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const DataFrame df({Series("v", c.column)});
    const auto got = vals(df.sort({{.column = "v"}}), "v");
    ASSERT_EQ(got.size(), c.ascending.size());
    // Compares printed forms because 0.0 and -0.0 are equal as doubles. They tie in the sort and
    // must keep their input order, which the sign in the text reveals.
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].repr(), c.ascending[i].repr());
  }
  // A list next to an integer makes an Object column, for which no order is defined.
  const DataFrame obj({Series("o", Column::from_values({Value::list({1}), 2}))});
  EXPECT_THROW((void)obj.sort({{.column = "o"}}), TypeError);
}

TEST(DataFrameTest, SliceHeadTail) {
  const DataFrame df({Series("a", Column::from_int64({0, 1, 2, 3, 4}))});
  struct Case {
    std::int64_t offset;
    std::optional<std::size_t> length;
    std::vector<Value> want;
  };
  // With five rows, offset -2 starts at row 3. Offset -9 is first clamped to row 0 and the length
  // counted from there, so a length of 2 gives rows 0 and 1. An offset past the end gives no rows
  // instead of an error, and a length of 100 stops at the last row.
  const std::vector<Case> cases = {
      {1, 2, {1, 2}},  {3, std::nullopt, {3, 4}}, {-2, std::nullopt, {3, 4}}, {-2, 1, {3}},
      {-9, 2, {0, 1}}, {9, 2, {}},                 {2, 100, {2, 3, 4}},       {0, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(vals(df.slice(c.offset, c.length), "a"), c.want);
  }
  EXPECT_EQ(vals(df.head(2), "a"), (std::vector<Value>{0, 1}));
  EXPECT_EQ(vals(df.tail(2), "a"), (std::vector<Value>{3, 4}));
  EXPECT_EQ(df.head(50).height(), 5U);
  EXPECT_EQ(df.tail(50).height(), 5U);
  EXPECT_EQ(df.head(0).height(), 0U);
  // Zero rows still leave the column in place.
  EXPECT_EQ(df.head(0).width(), 1U);
}

TEST(DataFrameTest, TakeAndVstack) {
  const DataFrame df = small();
  // Positions may repeat and come in any order; the output follows them one for one.
  const std::vector<std::size_t> idx = {2, 0, 2};
  EXPECT_EQ(vals(df.take(idx), "b"), (std::vector<Value>{"z", "x", "z"}));
  // The height is 3, so 3 is the first position out of range.
  const std::vector<std::size_t> bad = {3};
  EXPECT_THROW((void)df.take(bad), IndexError);
  const DataFrame both = df.vstack(df);
  EXPECT_EQ(both.height(), 6U);
  // Row 3 is the first row of the second copy.
  EXPECT_EQ(vals(both, "a")[3], Value(1));
  // The names are the same but in another order; vstack refuses them and does not realign the
  // columns.
  EXPECT_THROW((void)df.vstack(df.select({"a", "c", "b"})), ValueError);
  // Int64 under Float64 is refused too: stacking does not widen types.
  EXPECT_THROW((void)df.vstack(df.with_column(Series("a", Column::from_double({1, 2, 3})))), TypeError);
  EXPECT_TRUE(DataFrame().vstack(df).equals(df));
}

TEST(DataFrameTest, ShuffleAndSampleAreSeeded) {
  std::vector<std::int64_t> v(50);
  // Distinct ascending values, so a changed row order is visible and sorting by "a" restores the
  // input exactly.
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::int64_t>(i);
  const DataFrame df({Series("a", Column::from_int64(v))});
  const DataFrame s1 = df.shuffle(7);
  EXPECT_TRUE(s1.equals(df.shuffle(7)));
  EXPECT_FALSE(s1.equals(df));
  EXPECT_FALSE(s1.equals(df.shuffle(8)));
  EXPECT_TRUE(s1.sort({{.column = "a"}}).equals(df));  // a permutation of the rows

  // Takes 10 rows with seed 3; the same count and seed must pick the same rows again.
  const DataFrame smp = df.sample(10, 3);
  EXPECT_EQ(smp.height(), 10U);
  EXPECT_TRUE(smp.equals(df.sample(10, 3)));
  EXPECT_TRUE(smp.sort({{.column = "a"}}).equals(smp));  // table order kept
  // Rows are drawn without replacement: all 50 can be taken, but 51 of 50 throws.
  EXPECT_EQ(df.sample(50, 1).height(), 50U);
  EXPECT_EQ(df.sample(0, 1).height(), 0U);
  EXPECT_THROW((void)df.sample(51, 1), ValueError);
}

TEST(DataFrameTest, FromRows) {
  // Columns appear in the order in which their keys are first met: a and b in the first row, c in
  // the second. Column a sees 1 and 2.5 and so becomes Float64, which makes the 1 print as 1.0. A
  // key absent from a row gives a null there, such as a in the last row and c in the first.
  const DataFrame df = DataFrame::from_rows({
      ValueDict{{"a", 1}, {"b", "x"}},
      ValueDict{{"c", true}, {"a", 2.5}},
      ValueDict{{"b", Value()}},
  });
  EXPECT_EQ(df.columns(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(df.column("a").dtype(), DataType::Float64());
  EXPECT_EQ(df.column("b").dtype(), DataType::String());
  EXPECT_EQ(df.column("c").dtype(), DataType::Boolean());
  EXPECT_EQ(vals(df, "a")[0].repr(), "1.0");
  EXPECT_TRUE(df.column("a").column().is_null(2));
  EXPECT_TRUE(df.column("c").column().is_null(0));
  EXPECT_EQ(df.height(), 3U);
  EXPECT_EQ(DataFrame::from_rows({}).width(), 0U);
  // The key is the integer 1, and column names have to be text.
  EXPECT_THROW((void)DataFrame::from_rows({ValueDict{{1, 2}}}), TypeError);
  // Rows come back as mappings.
  EXPECT_EQ(df.row(0), (ValueDict{{"a", 1.0}, {"b", "x"}, {"c", Value()}}));
  EXPECT_EQ(df.rows().size(), 3U);
  EXPECT_THROW((void)df.row(3), IndexError);
}

TEST(DataFrameTest, FromJsonBothShapes) {
  // An array of objects is read row by row. The list in "n" cannot live in a scalar type, so that
  // column becomes Object, and "c", which holds nothing but nulls, gets the Null type.
  const DataFrame rows = DataFrame::from_json(R"([{"a": 1, "b": "x", "n": [1, 2]}, {"a": 2.5, "c": null}])");
  EXPECT_EQ(rows.columns(), (std::vector<std::string>{"a", "b", "n", "c"}));
  EXPECT_EQ(rows.column("a").dtype(), DataType::Float64());
  EXPECT_EQ(rows.column("n").dtype(), DataType::Object());
  EXPECT_EQ(rows.column("n").value(0), Value::list({1, 2}));
  EXPECT_EQ(rows.column("c").dtype(), DataType::Null());

  // An object of arrays is read column by column. The keys keep the order of the text, z, y, x,
  // and a null inside "z" leaves it Int64 instead of widening it.
  const DataFrame cols = DataFrame::from_json(R"({"z": [1, null, 3], "y": [true, false, null], "x": ["p", "q", "r"]})");
  EXPECT_EQ(cols.columns(), (std::vector<std::string>{"z", "y", "x"}));
  EXPECT_EQ(cols.column("z").dtype(), DataType::Int64());
  EXPECT_EQ(cols.column("y").dtype(), DataType::Boolean());
  EXPECT_EQ(cols.column("z").null_count(), 1U);
  EXPECT_EQ(DataFrame::from_json("[]").width(), 0U);

  // In turn: cut-off text, a bare number, rows that are not objects, a column that is not an
  // array, columns of unequal length, and an integer beyond the int64 range.
  for (const char* bad : {"{", "3", R"([1, 2])", R"({"a": 1})", R"({"a": [1], "b": [1, 2]})",
                          R"([{"a": 18446744073709551615}])"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW((void)DataFrame::from_json(bad), ValueError);
  }
}

TEST(DataFrameTest, TextForm) {
  const DataFrame df({Series("n", Column::from_optional_int64({1, std::nullopt, 100})),
                      Series("name", Column::from_strings({"a", "bb", "c"})),
                      Series("r", Column::from_double({1.0, kNaN, 1e16}))});
  // A column is as wide as its widest entry among name, type and cells: "null" gives n four places
  // and 1e+16 gives r five. Numbers are aligned right and texts left, with their quotes counted in
  // the width.
  const std::string want =
      "shape: (3, 3)\n"
      "┌──────┬──────┬───────┐\n"
      "│ n    │ name │ r     │\n"
      "│ i64  │ str  │ f64   │\n"
      "├──────┼──────┼───────┤\n"
      "│    1 │ \"a\"  │   1.0 │\n"
      "│ null │ \"bb\" │   nan │\n"
      "│  100 │ \"c\"  │ 1e+16 │\n"
      "└──────┴──────┴───────┘";
  EXPECT_EQ(df.to_string(), want);
  std::ostringstream os;
  os << df;
  EXPECT_EQ(os.str(), want);

  // Twelve rows are more than the text shows: the first five and the last five appear, and one
  // line with an ellipsis stands for rows 5 and 6.
  std::vector<std::int64_t> many(12);
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<std::int64_t>(i);
  const std::string tall = DataFrame({Series("i", Column::from_int64(many))}).to_string();
  EXPECT_EQ(tall,
            "shape: (12, 1)\n"
            "┌─────┐\n│ i   │\n│ i64 │\n├─────┤\n"
            "│   0 │\n│   1 │\n│   2 │\n│   3 │\n│   4 │\n│ …   │\n"
            "│   7 │\n│   8 │\n│   9 │\n│  10 │\n│  11 │\n"
            "└─────┘");
  EXPECT_EQ(DataFrame().to_string(), "shape: (0, 0)\n┌┐\n└┘");
}

TEST(DataFrameTest, EqualsComparesNamesTypesAndContents) {
  const DataFrame df = small();
  EXPECT_TRUE(df.equals(small()));
  EXPECT_FALSE(df.equals(df.rename({{"a", "q"}})));
  EXPECT_FALSE(df.equals(df.head(2)));
  EXPECT_FALSE(df.equals(df.select({"b", "a", "c"})));
  // equals is a comparison of contents, so NaN in the same place counts as equal, unlike NaN ==
  // NaN.
  const DataFrame n({Series("v", Column::from_double({kNaN}))});
  EXPECT_TRUE(n.equals(DataFrame({Series("v", Column::from_double({kNaN}))})));
}

}  // namespace
}  // namespace oru::frame

namespace oru::frame {
namespace {

// The radix passes against a plain comparison sort on random data with ties,
// negative values, NaN and nulls, in both directions and null placements.
TEST(DataFrameTest, SortMatchesComparisonSortOnRandomData) {
  // A fixed seed gives the same data on each run. The generator relies on unsigned overflow
  // wrapping modulo 2^64, and the shift drops the low bits, which have short periods in a
  // generator of this kind.
  std::uint64_t state = 12345;
  auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 33;
  };
  const std::size_t n = 5000;
  std::vector<double> x(n);
  std::vector<std::int64_t> k(n);
  Validity xv(n, 1), kv(n, 1);
  for (std::size_t i = 0; i < n; ++i) {
    const auto r = next();
    // About one value in 17 is NaN. The others come from 2001 multiples of 1000 between -1e6 and
    // 1e6, so 5000 rows must contain ties. The cast to signed comes before subtracting 1000, since
    // an unsigned result would wrap.
    x[i] = r % 17 == 0 ? kNaN : static_cast<double>(static_cast<std::int64_t>(r % 2001) - 1000) * 1e3;
    // Small numbers from -3 to 3, some raised by 2^40, so that keys differ in both the low and the
    // high bytes.
    k[i] = static_cast<std::int64_t>(next() % 7) - 3 + (next() % 5 == 0 ? (std::int64_t{1} << 40) : 0);
    // The number stays stored under a null, so a sort that looked at it would put the row in the
    // wrong place.
    xv[i] = next() % 11 != 0;
    kv[i] = next() % 13 != 0;
  }
  const DataFrame df({Series("k", Column::from_int64(k, kv)), Series("x", Column::from_double(x, xv))});
  // -1 / 0 / 1 comparison of one key, nulls and NaN placed as documented.
  auto cmp_x = [&](std::size_t a, std::size_t b, const SortKey& key) {
    // Null placement is settled before the direction is applied, so descending does not move
    // nulls. With a null and nulls_last false, true != false gives -1 and a goes first.
    if (!xv[a] || !xv[b]) {
      if (xv[a] == xv[b]) return 0;
      return (!xv[a]) != key.nulls_last ? -1 : 1;
    }
    const bool na = std::isnan(x[a]), nb = std::isnan(x[b]);
    // NaN ranks above the numbers and ties with another NaN. Negating for a descending key then
    // puts it ahead of them.
    int c = na || nb ? (na == nb ? 0 : (na ? 1 : -1)) : (x[a] < x[b] ? -1 : (x[b] < x[a] ? 1 : 0));
    return key.descending ? -c : c;
  };
  // The same rules as cmp_x, without the NaN case that integers do not have.
  auto cmp_k = [&](std::size_t a, std::size_t b, const SortKey& key) {
    if (!kv[a] || !kv[b]) {
      if (kv[a] == kv[b]) return 0;
      return (!kv[a]) != key.nulls_last ? -1 : 1;
    }
    const int c = k[a] < k[b] ? -1 : (k[b] < k[a] ? 1 : 0);
    return key.descending ? -c : c;
  };
  // Two directions and two null placements for each of the two keys give 16 combinations.
  for (const bool desc_k : {false, true}) {
    for (const bool last_k : {false, true}) {
      for (const bool desc_x : {false, true}) {
        for (const bool last_x : {false, true}) {
          const SortKey sk{"k", desc_k, last_k};
          const SortKey sx{"x", desc_x, last_x};
          std::vector<std::size_t> want(n);
          for (std::size_t i = 0; i < n; ++i) want[i] = i;
          // x decides only where k ties, and the stable sort leaves full ties in row order. That
          // makes the expected permutation unique, so it can be compared exactly.
          std::stable_sort(want.begin(), want.end(), [&](std::size_t a, std::size_t b) {
            const int c = cmp_k(a, b, sk);
            return c != 0 ? c < 0 : cmp_x(a, b, sx) < 0;
          });
          EXPECT_EQ(df.arg_sort({sk, sx}), want) << desc_k << last_k << desc_x << last_x;
        }
      }
    }
  }
}

}  // namespace
}  // namespace oru::frame
