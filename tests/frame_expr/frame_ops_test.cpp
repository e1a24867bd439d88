// Aggregates, windows, text functions, and the DataFrame operations that take
// expressions (filter, select, with_columns).
#include <gtest/gtest.h>

#include "frame_expr/helpers.hpp"
#include "oru/frame/errors.hpp"
#include "oru/frame/lazy.hpp"

namespace oru::frame::test {
namespace {

using Strings = std::vector<std::string>;

// The fixtures use few enough values to check by hand. For x = 1, null, 3 the two non-null values
// give sum 4 and mean 4 / 2 = 2. The default variance divides by one less than the count, (1 + 1)
// / 1 = 2, while std_dev(0) divides by the count itself and gives sqrt(2 / 2) = 1.
TEST(Aggregates, NullIsSkippedAndNanPropagates) {
  const DataFrame df = frame({
      {"x", reals({1.0, null, 3.0})},
      {"y", reals({1.0, kNaN, 3.0})},
      {"n", ints({null, null, null})},
  });
  const DataFrame out = df.select({col("x").sum().alias("x_sum"), col("y").sum().alias("y_sum"),
                                   col("x").mean().alias("x_mean"), col("x").count().alias("x_count"),
                                   col("x").null_count().alias("x_nulls"), col("x").len().alias("x_len"),
                                   col("y").n_unique().alias("y_distinct"), col("n").sum().alias("n_sum"),
                                   col("n").mean().alias("n_mean"), col("x").var().alias("x_var"),
                                   col("x").std_dev(0).alias("x_std0"), col("x").first().alias("x_first"),
                                   col("x").max().alias("x_max"), col("x").quantile(0.5, QuantileMethod::Linear)});
  // A select made up of aggregates alone collapses to one row. The fatal assertion stops the test
  // before the lookups below read row 0 of a frame with some other height.
  ASSERT_EQ(out.height(), 1u);
  // Results are compared as printed text, which lets a NaN result be checked with plain equality;
  // as a double, NaN is unequal even to itself.
  const auto v = [&](const char* name) { return out.column(name).value(0).repr(); };
  EXPECT_EQ(v("x_sum"), "4.0");
  EXPECT_EQ(v("y_sum"), "nan");
  EXPECT_EQ(v("x_mean"), "2.0");
  EXPECT_EQ(v("x_count"), "2");
  EXPECT_EQ(v("x_nulls"), "1");
  EXPECT_EQ(v("x_len"), "3");
  // NaN counts as a distinct value of its own beside 1.0 and 3.0.
  EXPECT_EQ(v("y_distinct"), "3");
  // With no non-null input the sum falls back to 0, whereas the mean has nothing to divide by and
  // is null.
  EXPECT_EQ(v("n_sum"), "0");
  EXPECT_EQ(v("n_mean"), "None");
  EXPECT_EQ(v("x_var"), "2.0");
  EXPECT_EQ(v("x_std0"), "1.0");
  EXPECT_EQ(v("x_first"), "1.0");
  EXPECT_EQ(v("x_max"), "3.0");
  EXPECT_EQ(v("x"), "2.0");  // the quantile keeps the input's name
  // Declared types agree with the evaluated ones.
  const FrameSchema declared = df.lazy().select({col("x").sum(), col("x").count().alias("c"),
                                                 col("n").sum().alias("s"), col("x").first().alias("f")})
                                   .schema();
  const FrameSchema actual = df.select({col("x").sum(), col("x").count().alias("c"), col("n").sum().alias("s"),
                                        col("x").first().alias("f")})
                                 .schema();
  EXPECT_EQ(declared, actual);
}

TEST(Aggregates, DeclaredTypesMatchEvaluatedTypesForEveryKindAndType) {
  // One column per type, all three rows long, and several with a null or NaN so that a result type
  // cannot quietly depend on clean data. The i8 values are all different because that column also
  // serves as the window key further down.
  const DataFrame df = frame({
      {"flag", flags({true, null, false})},
      {"i8", Column(DataType::Int8(), std::vector<std::int8_t>{1, -2, 3})},
      {"u32", Column::from_uint32({1, 2, 3})},
      {"u64", Column(DataType::UInt64(), std::vector<std::uint64_t>{1, 2, 3})},
      {"f32", Column(DataType::Float32(), std::vector<float>{1.5f, 2.5f, 0.5f})},
      {"f64", reals({1.5, kNaN, null})},
      {"s", texts({"b", null, "a"})},
      {"c", cats({"x", "y", null})},
      {"d", Column(DataType::Date(), std::vector<std::int32_t>{1, 2, 3})},
      {"o", Column::from_values({Value(1), Value("a"), Value()}, DataType::Object())},
      {"nul", Column::nulls(3)},
  });
  // Captureless lambdas convert to plain function pointers, so each aggregate can be applied
  // afresh to every column, once on its own and once more inside a window.
  const std::vector<Expr (*)(const Expr&)> kinds = {
      [](const Expr& e) { return e.sum(); },       [](const Expr& e) { return e.mean(); },
      [](const Expr& e) { return e.min(); },       [](const Expr& e) { return e.max(); },
      [](const Expr& e) { return e.var(); },       [](const Expr& e) { return e.std_dev(); },
      [](const Expr& e) { return e.count(); },     [](const Expr& e) { return e.null_count(); },
      [](const Expr& e) { return e.n_unique(); },  [](const Expr& e) { return e.first(); },
      [](const Expr& e) { return e.last(); },      [](const Expr& e) { return e.quantile(0.5); },
      [](const Expr& e) { return e.len(); },
  };
  for (const auto& name : df.columns()) {
    for (const auto& kind : kinds) {
      const Expr e = kind(col(name));
      // An empty optional records that the call threw TypeError. Both paths have to agree on that
      // too: an aggregate that a type does not support must be refused by the schema check as well
      // as by evaluation. An exception of another type is not caught here and fails the test.
      std::optional<DataType> evaluated;
      std::optional<DataType> declared;
      try {
        evaluated = e.evaluate(df).dtype();
      } catch (const oru::TypeError&) {
      }
      try {
        declared = e.output_dtype(df.schema());
      } catch (const oru::TypeError&) {
      }
      // This must be the fatal form, because the block below dereferences declared after testing
      // only evaluated.
      ASSERT_EQ(evaluated.has_value(), declared.has_value()) << e.to_string();
      if (evaluated) {
        EXPECT_EQ(evaluated->to_string(), declared->to_string()) << e.to_string();
        // Partitioning by i8 puts every row in a group by itself, since 1, -2 and 3 differ. The
        // window must still report the same type as the aggregate over the whole column.
        EXPECT_EQ(kind(col(name)).over({"i8"}).evaluate(df).dtype().to_string(), evaluated->to_string())
            << e.to_string();
      }
    }
  }
}

TEST(Aggregates, BroadcastAgainstColumnsAndSpec) {
  const DataFrame df = frame({{"x", reals({1.0, 2.0, 6.0})}});
  // The mean is 9 / 3 = 3, a single value that is stretched to the column's three rows before the
  // subtraction.
  const Column centred = (col("x") - col("x").mean()).evaluate(df);
  EXPECT_EQ(show(centred), (Strings{"-2.0", "-1.0", "3.0"}));
  const Column share = (col("x") / col("x").sum()).evaluate(df);
  EXPECT_EQ(show(share), (Strings{"0.1111111111111111", "0.2222222222222222", "0.6666666666666666"}));

  // The spec is found through the alias, and its input is the expression under the aggregate. That
  // is why the input is still named x and not v.
  const auto spec = col("x").var(0).alias("v").aggregate_spec();
  ASSERT_TRUE(spec.has_value());
  EXPECT_EQ(spec->kind, AggKind::Var);
  EXPECT_EQ(spec->options.ddof, 0);
  EXPECT_EQ(spec->input.output_name(), "x");
  // Arithmetic around an aggregate means it can no longer be described by one kind and one input,
  // so there is no spec; a bare column has none either.
  EXPECT_FALSE((col("x").sum() + 1).aggregate_spec().has_value());
  EXPECT_FALSE(col("x").aggregate_spec().has_value());
  // The quantile has to lie between 0 and 1, and it is checked while the expression is built, with
  // no frame involved.
  EXPECT_THROW((void)col("x").quantile(1.5), oru::ValueError);
}

// Grouping by stratum gives a = rows 0 and 2, b = rows 1 and 4, and null = rows 3 and 5, so the
// sums of w are 4, 7 and 10. Groups are interleaved on purpose: results have to come back in the
// frame's row order, not group by group.
TEST(Windows, EachRowGetsItsGroupsResult) {
  const DataFrame df = frame({
      {"stratum", texts({"a", "b", "a", null, "b", null})},
      {"psu", ints({1, 1, 2, 1, 1, 1})},
      {"w", reals({1.0, 2.0, 3.0, 4.0, 5.0, 6.0})},
  });
  // Null is one group of its own.
  EXPECT_EQ(show(col("w").sum().over({"stratum"}).evaluate(df)),
            (Strings{"4.0", "7.0", "4.0", "10.0", "7.0", "10.0"}));
  // With two keys, a splits into (a, 1) and (a, 2) with one row each, while b and null keep two
  // rows because their psu is 1 throughout.
  EXPECT_EQ(show(col("w").count().over({"stratum", "psu"}).evaluate(df)), (Strings{"1", "2", "1", "2", "2", "2"}));
  EXPECT_EQ(show(col("psu").n_unique().over({"stratum"}).evaluate(df)), (Strings{"2", "1", "2", "1", "1", "1"}));
  // An expression around aggregates is evaluated within each group.
  EXPECT_EQ(show((col("w") / col("w").sum()).over({"stratum"}).evaluate(df)),
            (Strings{"0.25", "0.2857142857142857", "0.75", "0.4", "0.7142857142857143", "0.6"}));
  // The group means are 2, 3.5 and 5, so row 1 becomes 2 - 3.5 = -1.5 and row 4 becomes 5 - 3.5 =
  // 1.5.
  EXPECT_EQ(show((col("w") - col("w").mean()).over({"stratum"}).alias("dev").evaluate(df)),
            (Strings{"-1.0", "-1.5", "1.0", "-1.0", "1.5", "1.0"}));
  // Without an aggregate a window changes nothing.
  EXPECT_EQ(show((col("w") * 2).over({"stratum"}).evaluate(df)),
            (Strings{"2.0", "4.0", "6.0", "8.0", "10.0", "12.0"}));
  // The partition key counts as an input, listed after the aggregated column, so code that works
  // out which columns to keep also retains stratum. The output name still comes from w alone.
  const Expr e = col("w").sum().over({"stratum"});
  EXPECT_EQ(e.output_name(), "w");
  EXPECT_EQ(e.root_names(), (Strings{"w", "stratum"}));
  EXPECT_EQ(e.output_dtype(df.schema()), DataType::Float64());
  // A window returns one value per row, so it must not pass for a plain aggregate that reduces its
  // input.
  EXPECT_FALSE(e.aggregate_spec().has_value());
  const DataFrame out = df.with_columns({e.alias("w_total")});
  EXPECT_EQ(out.columns(), (Strings{"stratum", "psu", "w", "w_total"}));
  EXPECT_EQ(out.height(), 6u);
}

// The length follows the frame: no rows in means no rows out, not the single value that an
// unwindowed sum yields.
TEST(Windows, EmptyFrame) {
  const DataFrame df = frame({{"g", texts({})}, {"w", reals({})}});
  EXPECT_EQ(col("w").sum().over({"g"}).evaluate(df).size(), 0u);
  EXPECT_EQ((col("w") / col("w").sum()).over({"g"}).evaluate(df).size(), 0u);
}

// The label becomes part of the generated test name, so it must be unique and use only letters,
// digits and underscores. Expected values are in printed form: text carries quotes, which keeps
// the string 'None' apart from a null None.
struct TextCase {
  std::string label;
  Expr expr;
  std::string dtype;
  Strings expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TextCase. Without it, failures would show the parameter as raw bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.label; }

class TextFunctions : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextFunctions, OnTextAndCategorical) {
  const TextCase& c = GetParam();
  // Row 2 is null in both text columns, so each case also covers null input. The accented letters
  // take more than one byte in UTF-8, which exposes byte counting: the first text is 2 + 4 + 1 + 2
  // + 1 + 4 + 1 = 15 code points, and the fourth is 6 + 1 + 4 = 11.
  const DataFrame df = frame({
      {"s", texts({"  Caf\u00e9 au lait ", "STRASSE", null, "r\u00e9sum\u00e9 2024", "\u00a0\u2003x\u3000"})},
      {"c", cats({"Caf\u00e9", "abc", null, "Caf\u00e9", "abc"})},
      {"n", ints({1, 22, 3, null, 5})},
  });
  const Column out = c.expr.evaluate(df);
  EXPECT_EQ(out.dtype().to_string(), c.dtype);
  EXPECT_EQ(show(out), c.expected) << c.expr.to_string();
  // The type must also be known from the schema alone, without evaluating anything.
  EXPECT_EQ(c.expr.output_dtype(df.schema()).to_string(), c.dtype);
}

// A negative slice offset counts from the end, and the window is clipped only after its length is
// applied. For str_slice(-6, 3) on a four-character text, the window runs from -2 to 1 and leaves
// 'C'; on 'abc' it runs from -3 to 0 and leaves nothing. The INT64 cases guard that arithmetic
// against overflow: INT64_MIN plus INT64_MAX is -1, so the window ends one character before the
// end, giving 'Caf'. concat_str returns null if any part is null, hence the fill_null calls in the
// key case.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextFunctions,
    ::testing::Values(
        TextCase{"contains_regex", col("s").contains(R"(\d{4})"), "Boolean", {"False", "False", "None", "True", "False"}},
        TextCase{"contains_unicode_word", col("s").contains(R"(^\w+$)"), "Boolean",
                 {"False", "True", "None", "False", "False"}},
        TextCase{"contains_literal", col("s").contains("au (", true), "Boolean", {"False", "False", "None", "False", "False"}},
        TextCase{"contains_literal_dot", col("c").contains(".", true), "Boolean", {"False", "False", "None", "False", "False"}},
        TextCase{"contains_on_categorical", col("c").contains("^Caf"), "Boolean", {"True", "False", "None", "True", "False"}},
        TextCase{"starts_with", col("s").starts_with("STR"), "Boolean", {"False", "True", "None", "False", "False"}},
        TextCase{"ends_with", col("c").ends_with("\u00e9"), "Boolean", {"True", "False", "None", "True", "False"}},
        TextCase{"lowercase", col("s").to_lowercase(), "String",
                 {"'  caf\u00e9 au lait '", "'strasse'", "None", "'r\u00e9sum\u00e9 2024'", R"('\xa0\u2003x\u3000')"}},
        TextCase{"uppercase_unicode", col("c").to_uppercase(), "String", {"'CAF\u00c9'", "'ABC'", "None", "'CAF\u00c9'", "'ABC'"}},
        TextCase{"strip_unicode_space", col("s").strip(), "String",
                 {"'Caf\u00e9 au lait'", "'STRASSE'", "None", "'r\u00e9sum\u00e9 2024'", "'x'"}},
        TextCase{"len_in_code_points", col("s").len_chars(), "UInt32", {"15", "7", "None", "11", "4"}},
        TextCase{"len_of_categorical", col("c").len_chars(), "UInt32", {"4", "3", "None", "4", "3"}},
        TextCase{"replace_all_regex_groups", col("s").replace_all(R"((\w+) (\d+))", "$2-$1"), "String",
                 {"'  Caf\u00e9 au lait '", "'STRASSE'", "None", "'2024-r\u00e9sum\u00e9'", R"('\xa0\u2003x\u3000')"}},
        TextCase{"replace_all_literal", col("c").replace_all("a", "$1", true), "String",
                 {"'C$1f\u00e9'", "'$1bc'", "None", "'C$1f\u00e9'", "'$1bc'"}},
        TextCase{"replace_all_empty_literal", col("c").replace_all("", "-", true), "String",
                 {"'-C-a-f-\u00e9-'", "'-a-b-c-'", "None", "'-C-a-f-\u00e9-'", "'-a-b-c-'"}},
        TextCase{"extract_group", col("s").extract(R"((\d+))"), "String", {"None", "None", "None", "'2024'", "None"}},
        TextCase{"extract_whole_match", col("s").extract(R"(\p{Lu}+)", 0), "String",
                 {"'C'", "'STRASSE'", "None", "None", "None"}},
        TextCase{"slice_from_start", col("c").str_slice(0, 3), "String", {"'Caf'", "'abc'", "None", "'Caf'", "'abc'"}},
        TextCase{"slice_from_end", col("c").str_slice(-2), "String", {"'f\u00e9'", "'bc'", "None", "'f\u00e9'", "'bc'"}},
        TextCase{"slice_before_start", col("c").str_slice(-6, 3), "String", {"'C'", "''", "None", "'C'", "''"}},
        TextCase{"slice_past_end", col("c").str_slice(10), "String", {"''", "''", "None", "''", "''"}},
        TextCase{"slice_longest_length", col("c").str_slice(1, INT64_MAX), "String",
                 {"'af\u00e9'", "'bc'", "None", "'af\u00e9'", "'bc'"}},
        TextCase{"slice_widest_window", col("c").str_slice(INT64_MIN, INT64_MAX), "String",
                 {"'Caf'", "'ab'", "None", "'Caf'", "'ab'"}},
        TextCase{"slice_from_the_last_offset", col("c").str_slice(INT64_MAX, INT64_MAX), "String",
                 {"''", "''", "None", "''", "''"}},
        TextCase{"concat_with_separator", concat_str({col("c"), col("n"), lit("z")}, "_"), "String",
                 {"'Caf\u00e9_1_z'", "'abc_22_z'", "None", "None", "'abc_5_z'"}},
        TextCase{"concat_key_with_null_token",
                 concat_str({col("c").cast(DataType::String()).fill_null("__Null__"),
                             col("n").cast(DataType::String()).fill_null("__Null__")},
                            "__by__"),
                 "String",
                 {"'Caf\u00e9__by__1'", "'abc__by__22'", "'__Null____by__3'", "'Caf\u00e9__by____Null__'",
                  "'abc__by__5'"}}),
    [](const auto& info) { return info.param.label; });

// Nothing is evaluated here, so each error has to come from building the expression. Pattern "(a)"
// has one group, which makes group 2 invalid, and "$2" refers to a group that "a" does not have. A
// slice offset may be negative, but a length may not.
TEST(TextFunctions, BadPatternsFailWhenBuilt) {
  EXPECT_THROW((void)col("s").contains("("), oru::ValueError);
  EXPECT_THROW((void)col("s").extract("(a)", 2), oru::ValueError);
  EXPECT_THROW((void)col("s").replace_all("a", "$2"), oru::ValueError);
  EXPECT_THROW((void)col("s").str_slice(0, -1), oru::ValueError);
}

TEST(FrameOps, WithColumnsSeesTheFrameAsItWasBeforeTheBatch) {
  const DataFrame df = frame({{"a", ints({1, 2, 3})}, {"b", ints({10, 20, 30})}});
  // The order of this list would matter if expressions were applied one by one: c would then read
  // the new b and give 101, 201, 301 instead of 11, 21, 31.
  const DataFrame out = df.with_columns({(col("a") * 100).alias("b"), (col("b") + 1).alias("c"), lit(0).alias("a")});
  // b replaced in place, a replaced in place, c appended; c read the old b.
  EXPECT_EQ(out.columns(), (Strings{"a", "b", "c"}));
  EXPECT_EQ(show(out.column("a").column()), (Strings{"0", "0", "0"}));
  EXPECT_EQ(show(out.column("b").column()), (Strings{"100", "200", "300"}));
  EXPECT_EQ(show(out.column("c").column()), (Strings{"11", "21", "31"}));
  // The input is unchanged.
  EXPECT_EQ(show(df.column("b").column()), (Strings{"10", "20", "30"}));
  // Replacing a column of the frame is allowed, but two expressions of one batch may not share an
  // output name.
  EXPECT_THROW((void)df.with_columns({lit(1).alias("x"), col("a").alias("x")}), DuplicateColumn);
  EXPECT_THROW((void)df.with_columns({col("nope")}), ColumnNotFound);
  // A batch that reads a column another expression of the same batch makes fails.
  EXPECT_THROW((void)df.with_columns({lit(1).alias("d"), (col("d") + 1).alias("e")}), ColumnNotFound);
  EXPECT_EQ(show(df.with_columns({col("a").sum().alias("total")}).column("total").column()),
            (Strings{"6", "6", "6"}));
  // A frame without columns takes the height of what it is given.
  EXPECT_EQ(DataFrame().with_columns({lit(1).alias("one")}).height(), 1u);
}

TEST(FrameOps, SelectNamesBroadcastsAndRefusesDuplicates) {
  const DataFrame df = frame({{"a", ints({1, 2, 3})}, {"b", reals({0.5, 1.5, kNaN})}});
  // An aggregate keeps its input's name, so col("a").max() comes out as a, and the doubled column
  // needs its own alias to avoid a clash. The full-length columns set the height to 3, and the two
  // single values are repeated to fit.
  const DataFrame out = df.select({col("b"), (col("a") * 2).alias("a2"), col("a").max(), lit("k")});
  EXPECT_EQ(out.columns(), (Strings{"b", "a2", "a", "literal"}));
  EXPECT_EQ(out.height(), 3u);
  EXPECT_EQ(show(out.column("a").column()), (Strings{"3", "3", "3"}));
  EXPECT_EQ(show(out.column("literal").column()), (Strings{"'k'", "'k'", "'k'"}));
  // With no full-length column in the list, nothing is stretched and the result stays at one row.
  EXPECT_EQ(df.select({col("a").sum(), col("b").max()}).height(), 1u);
  EXPECT_THROW((void)df.select({col("a"), col("a")}), DuplicateColumn);
  EXPECT_EQ(df.select(std::vector<Expr>{}).width(), 0u);
}

TEST(FrameOps, FilterKeepsRowsWhereThePredicateIsTrue) {
  const DataFrame df = frame({{"a", ints({1, null, 3, 4})}, {"s", texts({"x", "y", null, "x"})}});
  // The comparison gives false, null, true, true, so the null row goes the same way as the false
  // one.
  EXPECT_EQ(show(df.filter(col("a") > 1).column("a").column()), (Strings{"3", "4"}));
  // A null predicate drops the row, also when negated.
  EXPECT_EQ(df.filter(col("s") == "x").height(), 2u);
  // The two filters keep 2 + 1 = 3 of the 4 rows; the row with a null s is in neither, so a filter
  // and its negation do not partition a frame.
  EXPECT_EQ(df.filter(~(col("s") == "x")).height(), 1u);
  // A single-value predicate applies to the whole frame, so a literal keeps or drops all rows at
  // once, and a null literal behaves like false.
  EXPECT_EQ(df.filter(lit(true)).height(), 4u);
  EXPECT_EQ(df.filter(lit(false)).height(), 0u);
  EXPECT_EQ(df.filter(lit(nullptr)).height(), 0u);
  // The mean skips the null: 8 / 3 is about 2.67, which leaves 3 and 4.
  EXPECT_EQ(df.filter(col("a") > col("a").mean()).height(), 2u);
  EXPECT_EQ(df.filter(col("a") > 100).columns(), df.columns());
  // The predicate must be boolean; integers are not treated as true when nonzero.
  EXPECT_THROW((void)df.filter(col("a")), oru::TypeError);
  EXPECT_THROW((void)df.filter(col("zz") > 1), ColumnNotFound);
}

TEST(Inspection, RootNamesAndOutputNames) {
  const Expr nested = when(col("x") > col("y"))
                          .then(concat_str({col("z"), col("x")}, "-"))
                          .otherwise(col("w").fill_null(col("y")))
                          .alias("out");
  // Roots are listed once each in order of first appearance, walking condition, then-branch and
  // otherwise-branch. The second x and the second y therefore add nothing.
  EXPECT_EQ(nested.root_names(), (Strings{"x", "y", "z", "w"}));
  EXPECT_EQ(nested.output_name(), "out");
  // A conditional without an alias is named after its then-branch, not after the condition or the
  // fallback.
  EXPECT_EQ(when(col("x") > 1).then(col("z")).otherwise(col("w")).output_name(), "z");
  EXPECT_EQ((col("a") + col("b")).output_name(), "a");
  // The left operand decides the name even when it is a literal, so writing the factor first loses
  // the name b.
  EXPECT_EQ((lit(2) * col("b")).output_name(), "literal");
  EXPECT_EQ(lit(2).output_name(), "literal");
  EXPECT_EQ(Expr().output_name(), "literal");
  EXPECT_EQ(col("a").sum().alias("t").output_name(), "t");
  EXPECT_TRUE(lit(1).root_names().empty());
  EXPECT_EQ((col("a") + col("a") * col("b")).root_names(), (Strings{"a", "b"}));
  // Every binary operation prints its own parentheses, which makes the nesting explicit, and 2.0
  // keeps its decimal point to stay distinct from an integer.
  EXPECT_EQ((col("a") * 2.0 + 1).to_string(), "((col('a') * 2.0) + 1)");
  EXPECT_EQ(col("s").is_in({1, "x"}).to_string(), "col('s').is_in([1, 'x'])");
  // A node view for translators.
  const Expr cmp = col("a") >= 3;
  EXPECT_EQ(cmp.kind(), ExprKind::Binary);
  EXPECT_EQ(cmp.binary_op(), BinaryOp::Ge);
  // Operands come in source order, left then right, which matters to a translator for an operator
  // such as >= that cannot be swapped.
  EXPECT_EQ(cmp.inputs().at(0).name(), "a");
  EXPECT_EQ(cmp.inputs().at(1).literal(), Value(3));
}

TEST(Inspection, ConditionalBuildersAreReusable) {
  const DataFrame df = frame({{"a", ints({1, 5})}});
  // Each builder step returns a new object and leaves the earlier one as it was. Were state
  // shared, otherwise(-1) would alter e1, and the later then(7) would change what t yields.
  const When w = when(col("a") > 2);
  const Then t = w.then(1);
  const Expr e1 = t.otherwise(0);
  const Expr e2 = t.otherwise(-1);
  const Expr e3 = w.then(7).otherwise(8);
  EXPECT_EQ(show(e1.evaluate(df)), (Strings{"0", "1"}));
  EXPECT_EQ(show(e2.evaluate(df)), (Strings{"-1", "1"}));
  EXPECT_EQ(show(e3.evaluate(df)), (Strings{"8", "7"}));
  // A Then is usable as an expression before otherwise is called: rows that fail the condition are
  // null. Here a = 1 fails a > 2 and gives None, and adding 1 keeps it None while the other row
  // becomes 2.
  EXPECT_EQ(show(t.evaluate(df)), (Strings{"None", "1"}));
  EXPECT_EQ(show((t + 1).evaluate(df)), (Strings{"None", "2"}));
}

}  // namespace
}  // namespace oru::frame::test
