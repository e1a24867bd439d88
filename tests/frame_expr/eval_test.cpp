// Element-wise evaluation: every operator on a small frame with nulls and NaN,
// checking the values, the result type, and that output_dtype agrees.
#include <gtest/gtest.h>

#include "frame_expr/helpers.hpp"
#include "oru/frame/cast.hpp"
#include "oru/frame/errors.hpp"

namespace oru::frame::test {
namespace {

// Four rows for the parameterised cases, with nulls at different positions so that a result shows
// which operand caused its null. 9007199254740993 is 2^53 + 1, which a double cannot represent,
// and the columns big and u64 also hold the largest int64 and uint64. Expected lists throughout
// the suites below depend on these exact values.
DataFrame fixture() {
  return frame({
      {"a", ints({1, 2, null, 4})},
      {"b", reals({0.5, kNaN, 2.0, null})},
      {"i", Column::from_int32({1, -2, 3, 4})},
      {"f", flags({true, false, null, true})},
      {"s", texts({"a", "B", null, "d\u00e9j\u00e0"})},
      {"c", cats({"x", "y", "x", null})},
      {"u", Column(DataType::UInt8(), std::vector<std::uint8_t>{0, 1, 200, 255})},
      {"big", ints({9007199254740993LL, -1, 0, 9223372036854775807LL})},
      {"u64", Column(DataType::UInt64(), std::vector<std::uint64_t>{18446744073709551615ULL, 0, 5, 1})},
  });
}

struct Case {
  // Also becomes the test name, so it has to be unique within its suite and made of letters,
  // digits and underscores.
  std::string label;
  Expr expr;
  std::string dtype;
  // Printed form of each row, with None for null and quotes around texts. Text lets NaN be
  // compared, which would fail with ==.
  std::vector<std::string> expected;
};

// GoogleTest finds this through argument-dependent lookup and prints the label in place of the raw
// bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

// The instantiations are reported with a prefix, such as Arithmetic/Evaluate, so the plain tests
// further down can use the same suite name.
class Evaluate : public ::testing::TestWithParam<Case> {};

// Runs each case through two paths: evaluate computes a column from the data, while output_dtype
// works from the schema alone. Both have to name the same type.
TEST_P(Evaluate, ValuesTypeAndDeclaredType) {
  const Case& c = GetParam();
  const DataFrame df = fixture();
  const Column out = c.expr.evaluate(df);
  EXPECT_EQ(out.dtype().to_string(), c.dtype) << c.expr.to_string();
  EXPECT_EQ(show(out), c.expected) << c.expr.to_string();
  EXPECT_EQ(c.expr.output_dtype(df.schema()).to_string(), c.dtype) << c.expr.to_string();
}

// One entry for each of the four fixture rows.
const std::vector<std::string> kAllNull = {"None", "None", "None", "None"};

// Division gives Float64 even for two integers, so 1 / 2 is 0.5 and 1 / 0 is inf. Integer sums
// keep their width and wrap: in UInt8, 200 + 200 = 400 becomes 144, and the largest int64 plus 1
// becomes the smallest. Negating an unsigned column widens it, because -255 needs Int16. Adding
// two flags counts in Int64, while negating one gives Int8. An untyped integer literal counts as
// Int64, so clipping the Int32 column i at 2 yields Int64.
INSTANTIATE_TEST_SUITE_P(
    Arithmetic, Evaluate,
    ::testing::Values(
        Case{"int_plus_literal", col("a") + 1, "Int64", {"2", "3", "None", "5"}},
        Case{"int_plus_real", col("a") + col("b"), "Float64", {"1.5", "nan", "None", "None"}},
        Case{"int_true_division", col("a") / 2, "Float64", {"0.5", "1.0", "None", "2.0"}},
        Case{"literal_over_column", 10 / col("a"), "Float64", {"10.0", "5.0", "None", "2.5"}},
        Case{"division_by_zero_is_infinite", col("a") / 0, "Float64", {"inf", "inf", "None", "inf"}},
        Case{"widths_meet_at_supertype", col("a") * col("i"), "Int64", {"1", "-4", "None", "16"}},
        Case{"same_width_stays", col("i") + col("i"), "Int32", {"2", "-4", "6", "8"}},
        Case{"reflected_subtraction_keeps_order", 1 - col("a"), "Int64", {"0", "-1", "None", "-3"}},
        Case{"negation", -col("a"), "Int64", {"-1", "-2", "None", "-4"}},
        Case{"flag_negation_is_signed", -col("f"), "Int8", {"-1", "0", "None", "-1"}},
        Case{"unsigned_negation_widens", -col("u"), "Int16", {"0", "-1", "-200", "-255"}},
        Case{"flag_plus_flag_counts", col("f") + col("f"), "Int64", {"2", "0", "None", "2"}},
        Case{"flag_plus_int_is_int", col("f") + col("a"), "Int64", {"2", "2", "None", "5"}},
        Case{"unsigned_wraps", col("u") + col("u"), "UInt8", {"0", "2", "144", "254"}},
        Case{"int64_wraps", col("big") + 1, "Int64",
             {"9007199254740994", "0", "1", "-9223372036854775808"}},
        Case{"pow_is_real", pow(col("a"), 2), "Float64", {"1.0", "4.0", "None", "16.0"}},
        Case{"pow_reflected", pow(2, col("a")), "Float64", {"2.0", "4.0", "None", "16.0"}},
        Case{"abs_keeps_type", col("i").abs(), "Int32", {"1", "2", "3", "4"}},
        Case{"log", col("b").log(), "Float64", {"-0.6931471805599453", "nan", "0.6931471805599453", "None"}},
        Case{"sqrt", col("b").sqrt(), "Float64", {"0.7071067811865476", "nan", "1.4142135623730951", "None"}},
        Case{"exp_of_int", col("i").exp(), "Float64",
             {"2.718281828459045", "0.1353352832366127", "20.085536923187668", "54.598150033144236"}},
        Case{"clip_both_sides", col("a").clip(2, 3), "Int64", {"2", "2", "None", "3"}},
        Case{"clip_keeps_nan", col("b").clip(1.0), "Float64", {"1.0", "nan", "2.0", "None"}},
        Case{"clip_real_bound_on_int", col("a").clip(1.5), "Float64", {"1.5", "2.0", "None", "4.0"}},
        Case{"clip_upper_only", col("i").clip(std::nullopt, 2), "Int64", {"1", "-2", "2", "2"}},
        Case{"null_literal_propagates", lit(nullptr) + col("a"), "Int64", kAllNull},
        Case{"null_literal_division", col("a") / lit(nullptr), "Float64", kAllNull}),
    [](const auto& info) { return info.param.label; });

// Integers and reals are compared exactly: 9007199254740993 is not equal to 9007199254740992.0,
// though converting it to double first would make them equal. Signed and unsigned are compared by
// value as well; read as int64, the largest uint64 would be -1 and the first row of u64 > a would
// be False. Comparisons with NaN are False except for !=, and a null on either side gives null.
// Categoricals compare by their text.
INSTANTIATE_TEST_SUITE_P(
    Comparison, Evaluate,
    ::testing::Values(
        Case{"int_greater", col("a") > 1, "Boolean", {"False", "True", "None", "True"}},
        Case{"int_equals_real_exactly", col("a") == 2.0, "Boolean", {"False", "True", "None", "False"}},
        Case{"mirrored_literal_on_left", 2 < col("a"), "Boolean", {"False", "False", "None", "True"}},
        Case{"nan_not_equal_to_itself", col("b") == col("b"), "Boolean", {"True", "False", "True", "None"}},
        Case{"nan_unequal_to_itself", col("b") != col("b"), "Boolean", {"False", "True", "False", "None"}},
        Case{"nan_not_ordered", col("b") < 1, "Boolean", {"True", "False", "False", "None"}},
        Case{"against_nan_literal", col("b") >= kNaN, "Boolean", {"False", "False", "False", "None"}},
        Case{"large_int_against_real_is_exact", col("big") == 9007199254740992.0, "Boolean",
             {"False", "False", "False", "False"}},
        Case{"large_int_ordering_is_exact", col("big") > 9007199254740992.0, "Boolean",
             {"True", "False", "False", "True"}},
        Case{"uint64_against_int64", col("u64") > col("a"), "Boolean", {"True", "False", "None", "False"}},
        Case{"int64_against_uint64", col("a") >= col("u64"), "Boolean", {"False", "True", "None", "True"}},
        Case{"text_bytes_order", col("s") < "b", "Boolean", {"True", "True", "None", "False"}},
        Case{"text_equality", col("s") == "a", "Boolean", {"True", "False", "None", "False"}},
        Case{"categorical_with_text_literal", col("c") == "x", "Boolean", {"True", "False", "True", "None"}},
        Case{"categorical_orders_by_text", col("c") > "x", "Boolean", {"False", "True", "False", "None"}},
        Case{"text_literal_left_of_categorical", "y" <= col("c"), "Boolean", {"False", "True", "False", "None"}},
        Case{"categorical_with_text_column", col("c") != col("s"), "Boolean", {"True", "True", "None", "None"}},
        Case{"flag_equality", col("f") == true, "Boolean", {"True", "False", "None", "True"}},
        Case{"flag_with_int", col("f") < col("a"), "Boolean", {"False", "True", "None", "True"}},
        Case{"null_literal_compares_null", col("a") == lit(nullptr), "Boolean", kAllNull}),
    [](const auto& info) { return info.param.label; });

// Null and NaN are separate things. is_null answers True or False, but is_nan leaves a null as
// null. fill_null passes over NaN, and fill_nan passes over nulls, though it may write one when
// given a null literal. Filling an Int64 column with 0.5 turns the whole column into Float64, so
// its untouched rows print as 1.0 and 2.0. For (b / 0), 0.5 gives inf and NaN stays NaN, which is
// not infinite.
INSTANTIATE_TEST_SUITE_P(
    NullsAndNan, Evaluate,
    ::testing::Values(
        Case{"is_null", col("a").is_null(), "Boolean", {"False", "False", "True", "False"}},
        Case{"is_not_null", col("s").is_not_null(), "Boolean", {"True", "True", "False", "True"}},
        Case{"is_nan_null_stays_null", col("b").is_nan(), "Boolean", {"False", "True", "False", "None"}},
        Case{"is_not_nan", col("b").is_not_nan(), "Boolean", {"True", "False", "True", "None"}},
        Case{"is_nan_of_int_is_false", col("a").is_nan(), "Boolean", {"False", "False", "None", "False"}},
        Case{"is_finite", (col("a") / 0).is_finite(), "Boolean", {"False", "False", "None", "False"}},
        Case{"is_infinite", (col("b") / 0).is_infinite(), "Boolean", {"True", "False", "True", "None"}},
        Case{"fill_null_with_value", col("a").fill_null(0), "Int64", {"1", "2", "0", "4"}},
        Case{"fill_null_widens", col("a").fill_null(0.5), "Float64", {"1.0", "2.0", "0.5", "4.0"}},
        Case{"fill_null_from_column", col("a").fill_null(col("i")), "Int64", {"1", "2", "3", "4"}},
        Case{"fill_null_keeps_nan", col("b").fill_null(9.0), "Float64", {"0.5", "nan", "2.0", "9.0"}},
        Case{"fill_nan_keeps_null", col("b").fill_nan(0.0), "Float64", {"0.5", "0.0", "2.0", "None"}},
        Case{"fill_nan_with_null", col("b").fill_nan(lit(nullptr)), "Float64", {"0.5", "None", "2.0", "None"}},
        Case{"fill_nan_of_int_is_identity", col("a").fill_nan(0), "Int64", {"1", "2", "None", "4"}},
        Case{"fill_null_text", col("s").fill_null("?"), "String", {"'a'", "'B'", "'?'", "'d\u00e9j\u00e0'"}}),
    [](const auto& info) { return info.param.label; });

// A null operand gives null, even with an empty list. A null item in the list is ignored: 2 in
// {null, 1} is False, not null. is_in treats NaN as equal to NaN, unlike ==. In
// between_column_bounds the lower bound comes from a, row by row: 1 lies in 1 to 3, -2 is below 2,
// the null bound makes the third row null, and 4 lies outside 4 to 3.
INSTANTIATE_TEST_SUITE_P(
    Membership, Evaluate,
    ::testing::Values(
        Case{"null_operand_gives_null", col("a").is_in({1, 4}), "Boolean", {"True", "False", "None", "True"}},
        Case{"integers_match_reals_by_value", col("a").is_in({2.0, 3.5}), "Boolean",
             {"False", "True", "None", "False"}},
        Case{"nan_matches_nan", col("b").is_in({kNaN}), "Boolean", {"False", "True", "False", "None"}},
        Case{"null_item_matches_nothing", col("a").is_in({nullptr, 1}), "Boolean", {"True", "False", "None", "False"}},
        Case{"categorical_by_text", col("c").is_in({"y", "z"}), "Boolean", {"False", "True", "False", "None"}},
        Case{"text_whole_value_only", col("s").is_in({"ab", "a"}), "Boolean", {"True", "False", "None", "False"}},
        Case{"empty_list", col("a").is_in({}), "Boolean", {"False", "False", "None", "False"}},
        Case{"flags", col("f").is_in({false}), "Boolean", {"False", "True", "None", "False"}},
        Case{"between_both", col("a").between(2, 4), "Boolean", {"False", "True", "None", "True"}},
        Case{"between_left", col("a").between(2, 4, ClosedInterval::Left), "Boolean",
             {"False", "True", "None", "False"}},
        Case{"between_right", col("a").between(2, 4, ClosedInterval::Right), "Boolean",
             {"False", "False", "None", "True"}},
        Case{"between_none", col("a").between(1, 4, ClosedInterval::None), "Boolean",
             {"False", "True", "None", "False"}},
        Case{"between_nan_is_false", col("b").between(0.0, 10.0), "Boolean", {"True", "False", "True", "None"}},
        Case{"between_column_bounds", col("i").between(col("a"), 3), "Boolean", {"True", "False", "None", "False"}}),
    [](const auto& info) { return info.param.label; });

// Branches are tried in order and the first true condition wins: i = 3 satisfies both > 2 and > 0
// and gives 'big'. A null condition counts as false, and rows that no branch takes become null if
// there is no otherwise. The type is settled across the branches, not per row, so mixing Int32 i
// with Float64 b prints i as 1.0. A null literal adds no type of its own and leaves Int32 in
// place.
INSTANTIATE_TEST_SUITE_P(
    Conditionals, Evaluate,
    ::testing::Values(
        Case{"otherwise", when(col("a") > 1).then(1).otherwise(0), "Int64", {"0", "1", "0", "1"}},
        Case{"null_condition_counts_as_false", when(col("f")).then(col("a")).otherwise(-1), "Int64",
             {"1", "-1", "-1", "4"}},
        Case{"without_otherwise_is_null", when(col("a") > 1).then(col("a")), "Int64", {"None", "2", "None", "4"}},
        Case{"first_true_branch_wins",
             when(col("i") > 2).then("big").when(col("i") > 0).then("small").otherwise("negative"), "String",
             {"'small'", "'negative'", "'big'", "'big'"}},
        Case{"branches_meet_at_supertype", when(col("i") > 0).then(col("i")).otherwise(col("b")), "Float64",
             {"1.0", "nan", "3.0", "4.0"}},
        Case{"nested", when(col("i") > 0).then(when(col("i") > 3).then(2).otherwise(1)).otherwise(0), "Int64",
             {"1", "0", "1", "2"}},
        Case{"null_value_branch", when(col("i") < 0).then(lit(nullptr)).otherwise(col("i")), "Int32",
             {"1", "None", "3", "4"}},
        Case{"categorical_and_text_give_text", when(col("i") > 2).then(col("c")).otherwise("other"), "String",
             {"'other'", "'other'", "'x'", "None"}},
        Case{"top_coding", when(col("i") >= 3).then(3).otherwise(col("i")), "Int64", {"1", "-2", "3", "3"}}),
    [](const auto& info) { return info.param.label; });

// The false argument makes the cast lenient, so texts that are not integers become null; the
// strict form throws and is tested further down. A literal given the type Int32 keeps the sum in
// Int32, where a plain 3 would bring in Int64.
INSTANTIATE_TEST_SUITE_P(
    Casts, Evaluate,
    ::testing::Values(
        Case{"int_to_real", col("a").cast(DataType::Float64()), "Float64", {"1.0", "2.0", "None", "4.0"}},
        Case{"int_to_text", col("i").cast(DataType::String()), "String", {"'1'", "'-2'", "'3'", "'4'"}},
        Case{"lenient_text_to_int", col("s").cast(DataType::Int64(), false), "Int64", kAllNull},
        Case{"typed_literal", lit(3, DataType::Int32()) + col("i"), "Int32", {"4", "1", "6", "7"}}),
    [](const auto& info) { return info.param.label; });

// Values without a mapping pass through, nulls stay null, and when an old value is listed twice
// the later pair counts: 1 becomes 20. Replacements can widen the column, as 2.5 does, or write a
// null. A categorical comes out as String. map_elements is told its result type, which
// output_dtype needs because it has no data to run the function on.
INSTANTIATE_TEST_SUITE_P(
    Replace, Evaluate,
    ::testing::Values(
        Case{"unmapped_values_kept", col("a").replace({{1, 10}, {4, 40}}), "Int64", {"10", "2", "None", "40"}},
        Case{"later_pair_wins", col("a").replace({{1, 10}, {1, 20}}), "Int64", {"20", "2", "None", "4"}},
        Case{"new_values_widen", col("a").replace({{2, 2.5}}), "Float64", {"1.0", "2.5", "None", "4.0"}},
        Case{"text_replacement", col("s").replace({{"a", "A"}, {"B", nullptr}}), "String",
             {"'A'", "None", "None", "'d\u00e9j\u00e0'"}},
        Case{"categorical_to_text", col("c").replace({{"x", "ex"}}), "String", {"'ex'", "'y'", "'ex'", "None"}},
        Case{"map_elements", col("a").map_elements([](const Value& v) { return Value(v.as_int() * 100); },
                                                   DataType::Int64()),
             "Int64", {"100", "200", "None", "400"}},
        Case{"map_elements_to_objects",
             col("a").map_elements([](const Value& v) { return v.as_int() > 1 ? Value("many") : v; },
                                   DataType::Object()),
             "Object", {"1", "'many'", "None", "'many'"}}),
    [](const auto& info) { return info.param.label; });

// A null means unknown, so the result is null unless the other operand already decides it.
TEST(Evaluate, KleeneTruthTable) {
  // Every pair of true, false and null.
  const DataFrame df = frame({
      {"p", flags({true, true, true, false, false, false, null, null, null})},
      {"q", flags({true, false, null, true, false, null, true, false, null})},
  });
  // False decides an and: false with null is False, while true with null stays null.
  EXPECT_EQ(show((col("p") & col("q")).evaluate(df)),
            (std::vector<std::string>{"True", "False", "None", "False", "False", "False", "None", "False", "None"}));
  // True decides an or: null with true is True, while null with false stays null.
  EXPECT_EQ(show((col("p") | col("q")).evaluate(df)),
            (std::vector<std::string>{"True", "True", "True", "True", "False", "None", "True", "None", "None"}));
  EXPECT_EQ(show((~col("p")).evaluate(df)),
            (std::vector<std::string>{"False", "False", "False", "True", "True", "True", "None", "None", "None"}));
  // The named methods have to behave exactly like the operators.
  EXPECT_EQ(show(col("p").and_(col("q")).evaluate(df)), show((col("p") & col("q")).evaluate(df)));
  // The literal is true in each row, so the null rows of p come out True as well.
  EXPECT_EQ(show(col("p").or_(lit(true)).evaluate(df)), std::vector<std::string>(9, "True"));
  EXPECT_EQ(show(col("p").and_(lit(false)).evaluate(df)), std::vector<std::string>(9, "False"));
  // With null on the right, the three rows where p is false stay False and the other six become
  // null.
  EXPECT_EQ(show(col("p").and_(lit(nullptr)).evaluate(df)),
            (std::vector<std::string>{"None", "None", "None", "False", "False", "False", "None", "None", "None"}));
}

TEST(Evaluate, RoundsHalfAwayFromZeroAsTheDecimalReads) {
  // Exact halves of both signs, numbers whose stored double lies slightly below the decimal they
  // print as, and the special values.
  const DataFrame df =
      frame({{"r", reals({2.5, -2.5, 2.675, 0.125, 1.005, 0.5, -0.5, 1.5, 2.4999, kNaN, kInf, null, 1234.5678})}});
  // Halves move away from zero, so 2.5 gives 3.0 and -0.5 gives -1.0. Rounding half to even would
  // give 2.0 for the first. NaN, infinity and null pass through.
  EXPECT_EQ(show(col("r").round().evaluate(df)),
            (std::vector<std::string>{"3.0", "-3.0", "3.0", "0.0", "1.0", "1.0", "-1.0", "2.0", "2.0", "nan", "inf",
                                      "None", "1235.0"}));
  // The double for 1.005 is slightly less than 1.005, so rounding the binary value would give 1.0.
  // Rounding works on the decimal as printed, which gives 1.01, and 2.675 gives 2.68 in the same
  // way.
  EXPECT_EQ(show(col("r").round(2).evaluate(df)),
            (std::vector<std::string>{"2.5", "-2.5", "2.68", "0.13", "1.01", "0.5", "-0.5", "1.5", "2.5", "nan", "inf",
                                      "None", "1234.57"}));
  // Integers have no decimals to round: the values and their integer form stay as they are.
  const DataFrame whole = frame({{"a", ints({1, null, -7})}});
  EXPECT_EQ(show(col("a").round(1).evaluate(whole)), (std::vector<std::string>{"1", "None", "-7"}));
  // Thrown while the expression is being built; no frame is involved.
  EXPECT_THROW((void)col("r").round(-1), oru::ValueError);
}

// An expression whose operand types do not fit, tried against the same fixture as the cases above.
struct Failure {
  std::string label;
  Expr expr;
  // Looked for as a part of the error text, so the message may say more around it.
  std::string message;
};

void PrintTo(const Failure& c, std::ostream* os) { *os << c.label; }

class EvaluateFails : public ::testing::TestWithParam<Failure> {};

// The mismatch must be found by evaluation and also from the schema alone, so that a caller learns
// of it without touching the data.
TEST_P(EvaluateFails, WithTypeErrorBothWhenEvaluatedAndWhenTyped) {
  const Failure& f = GetParam();
  const DataFrame df = fixture();
  try {
    (void)f.expr.evaluate(df);
    // FAIL leaves the test at once, so the output_dtype check below does not run for a case that
    // evaluated without an error.
    FAIL() << "no error for " << f.expr.to_string();
  } catch (const oru::TypeError& e) {
    EXPECT_NE(std::string(e.what()).find(f.message), std::string::npos) << e.what();
  }
  EXPECT_THROW((void)f.expr.output_dtype(df.schema()), oru::TypeError);
}

// Literals take part with their own types, 1 as Int64 and "3" as String, and the messages name
// those. For the conditional, the type of the otherwise branch is named before that of the then
// branch. The text in the numeric list is reported by its value, since the list as a whole has no
// single type.
INSTANTIATE_TEST_SUITE_P(
    Types, EvaluateFails,
    ::testing::Values(
        Failure{"compare_text_with_int", col("s") == col("a"), "cannot compare String with Int64"},
        Failure{"compare_int_with_text_literal", col("a") < "3", "cannot compare Int64 with String"},
        Failure{"add_text", col("s") + 1, "cannot add String and Int64"},
        Failure{"logic_on_ints", col("a") & col("f"), "logical and needs Boolean operands, got Int64 and Boolean"},
        Failure{"not_on_int", ~col("a"), "logical not needs a Boolean operand, got Int64"},
        Failure{"branches_without_supertype", when(col("f")).then(col("s")).otherwise(col("a")),
                "no common type for Int64 and String"},
        Failure{"condition_not_boolean", when(col("a")).then(1).otherwise(0), "a condition must be Boolean"},
        Failure{"text_in_numeric_list", col("a").is_in({1, "1"}), "cannot compare Int64 with the str '1'"},
        Failure{"text_function_on_number", col("a").to_lowercase(), "needs a String, Categorical or Enum"},
        Failure{"nan_test_on_text", col("s").is_nan(), "need a numeric operand, got String"},
        Failure{"sum_of_text", col("s").sum(), "sum needs a numeric column, got String"}),
    [](const auto& info) { return info.param.label; });

// Guards the agreement of the two type paths without listing expected types: it only asks that
// evaluate and output_dtype say the same. With 11 columns paired with each other and 18
// operations, this covers 2178 expressions.
TEST(Evaluate, DeclaredTypesMatchEvaluatedTypesForEveryPairOfTypes) {
  // Two rows are enough, as types are the subject here. A new column type added to this list is
  // combined with the others automatically.
  const DataFrame df = frame({
      {"flag", flags({true, null})},
      {"i8", Column(DataType::Int8(), std::vector<std::int8_t>{1, -2})},
      {"u16", Column(DataType::UInt16(), std::vector<std::uint16_t>{1, 2})},
      {"i32", Column::from_int32({7, 8})},
      {"u64", Column(DataType::UInt64(), std::vector<std::uint64_t>{1, 2})},
      {"f32", Column(DataType::Float32(), std::vector<float>{1.5f, 2.5f})},
      {"f64", reals({1.5, kNaN})},
      {"s", texts({"b", null})},
      {"c", cats({"x", "y"})},
      {"d", Column(DataType::Date(), std::vector<std::int32_t>{1, 2})},
      {"nul", Column::nulls(2)},
  });
  using Builder = Expr (*)(const Expr&, const Expr&);
  // Lambdas without captures convert to plain function pointers, which lets one vector hold them.
  // The entries with an unnamed second parameter are unary, so they repeat the same check for each
  // y.
  const std::vector<Builder> ops = {
      [](const Expr& a, const Expr& b) { return a + b; },
      [](const Expr& a, const Expr& b) { return a - b; },
      [](const Expr& a, const Expr& b) { return a * b; },
      [](const Expr& a, const Expr& b) { return a / b; },
      [](const Expr& a, const Expr& b) { return pow(a, b); },
      [](const Expr& a, const Expr& b) { return a < b; },
      [](const Expr& a, const Expr& b) { return a == b; },
      [](const Expr& a, const Expr& b) { return a & b; },
      [](const Expr& a, const Expr& b) { return a.fill_null(b); },
      [](const Expr& a, const Expr& b) { return when(lit(true)).then(a).otherwise(b); },
      [](const Expr& a, const Expr& b) { return a.between(b, b); },
      [](const Expr& a, const Expr&) { return -a; },
      [](const Expr& a, const Expr&) { return a.abs(); },
      [](const Expr& a, const Expr&) { return a.sqrt(); },
      [](const Expr& a, const Expr&) { return a.round(1); },
      [](const Expr& a, const Expr&) { return a.clip(0, 1); },
      [](const Expr& a, const Expr&) { return a.is_nan(); },
      [](const Expr& a, const Expr&) { return a.len_chars(); },
  };
  // Walks ordered pairs, so each combination is tried both ways round, and a column is also paired
  // with itself.
  for (const auto& x : df.columns()) {
    for (const auto& y : df.columns()) {
      for (const Builder op : ops) {
        const Expr e = op(col(x), col(y));
        // Stays empty when a TypeError is thrown. The comparison at the end therefore accepts two
        // refusals or two equal types, and fails if one path refuses what the other accepts.
        std::optional<std::string> evaluated;
        std::optional<std::string> declared;
        try {
          // An exception other than TypeError is not caught and ends the test as a failure.
          evaluated = e.evaluate(df).dtype().to_string();
        } catch (const oru::TypeError&) {
        }
        try {
          declared = e.output_dtype(df.schema()).to_string();
        } catch (const oru::TypeError&) {
        }
        EXPECT_EQ(evaluated, declared) << e.to_string();
      }
    }
  }
}

TEST(Evaluate, MissingColumnRaisesColumnNotFoundWithItsName) {
  const DataFrame df = fixture();
  // The alias renames the result, but the error must carry the name of the column that was looked
  // up, "nope" and not "z".
  const Expr e = (col("a") + col("nope")).alias("z");
  try {
    (void)e.evaluate(df);
    FAIL();
  } catch (const ColumnNotFound& err) {
    EXPECT_EQ(err.column(), "nope");
  }
  try {
    (void)e.output_dtype(df.schema());
    FAIL();
  } catch (const ColumnNotFound& err) {
    EXPECT_EQ(err.column(), "nope");
  }
  // Keys given to over are looked up as well, both during evaluation and when working out the
  // type.
  EXPECT_THROW((void)col("a").sum().over({"missing_key"}).evaluate(df), ColumnNotFound);
  EXPECT_THROW((void)col("a").sum().over({"missing_key"}).output_dtype(df.schema()), ColumnNotFound);
}

TEST(Evaluate, RealFormulasOfSeveralOperations) {
  // Trees of real arithmetic run in one blocked pass; they must agree with
  // the node-by-node rules for nulls, NaN, integers and literals.
  const DataFrame df = frame({{"x", reals({1.5, null, kNaN, -2.0})}, {"k", ints({1, 2, 3, null})}});
  // Checks that the result is Float64 and returns its printed rows, so the expectations below list
  // values alone.
  const auto eval = [&](const Expr& e) {
    EXPECT_EQ(e.evaluate(df).dtype(), DataType::Float64()) << e.to_string();
    return show(e.evaluate(df));
  };
  using S = std::vector<std::string>;
  // Row 0 is 1.5 * 2 + 1 = 4. Row 1 is null through x, row 2 carries the NaN on, and row 3 is null
  // through k although x has a value there.
  EXPECT_EQ(eval(col("x") * 2.0 + col("k")), (S{"4.0", "None", "nan", "None"}));
  EXPECT_EQ(eval(((col("x") - 1.0) / col("k")).abs().sqrt()), (S{"0.7071067811865476", "None", "nan", "None"}));
  EXPECT_EQ(eval(-(col("x") * col("x"))), (S{"-2.25", "None", "nan", "-4.0"}));
  // The base may be negative: (-2)^2 + 1 = 5 in the last row.
  EXPECT_EQ(eval(pow(col("x"), 2.0) + 1.0), (S{"3.25", "None", "nan", "5.0"}));
  // Both operands of the inner sum are literals, so its value 3.0 has to be spread over the rows
  // of x.
  EXPECT_EQ(eval((lit(1.0) + 2.0) * col("x")), (S{"4.5", "None", "nan", "-6.0"}));
  // The integers turn into reals at the division, so 1 / 2 * 2 gives 1.0 back and not 0.
  EXPECT_EQ(eval((col("k") / 2) * 2), (S{"1.0", "2.0", "3.0", "None"}));
  // A null literal anywhere in the formula makes each row null, the NaN row included.
  EXPECT_EQ(eval(col("x") * 2.0 + lit(nullptr)), (S{"None", "None", "None", "None"}));
  // Without a column there is nothing to set the length, so the result stays at one row.
  EXPECT_EQ(show((lit(1.0) + 2.0).evaluate(df)), (S{"3.0"}));

  // Across block boundaries.
  std::vector<std::optional<double>> big;
  // Puts a null at rows 7, 1007 and 2007, which is where the count of 3 below comes from.
  for (int i = 0; i < 3001; ++i) big.emplace_back(i % 1000 == 7 ? std::nullopt : std::optional<double>(i));
  const DataFrame wide = frame({{"x", reals(big)}});
  const Column out = (col("x") * 2.0 + 1.0).evaluate(wide);
  ASSERT_EQ(out.size(), 3001u);
  EXPECT_EQ(out.value(0).repr(), "1.0");
  // Rows 1023 and 1024 sit on both sides of a power of two. 2 * 1023 + 1 = 2047 and 2 * 1024 + 1 =
  // 2049, so a value dropped or repeated at a block edge there would show.
  EXPECT_EQ(out.value(1023).repr(), "2047.0");
  EXPECT_EQ(out.value(1024).repr(), "2049.0");
  // The last row falls in a partly filled block, as 3001 is odd.
  EXPECT_EQ(out.value(3000).repr(), "6001.0");
  EXPECT_TRUE(out.is_null(2007));
  EXPECT_EQ(out.null_count(), 3u);
}

TEST(Evaluate, DatesCompareWithTypedLiteralsAndMatchIsoTexts) {
  const DataFrame df = frame({{"d", cast(texts({"2023-12-31", "2024-01-01", null, "2024-03-15"}), DataType::Date())}});
  // The literal is given the Date type; the same text without a type is refused further down.
  EXPECT_EQ(show((col("d") >= lit("2024-01-01", DataType::Date())).evaluate(df)),
            (std::vector<std::string>{"False", "True", "None", "True"}));
  // is_in is more lenient than the comparison operators: it matches dates against ISO texts.
  EXPECT_EQ(show(col("d").is_in({"2024-03-15", "2020-01-01"}).evaluate(df)),
            (std::vector<std::string>{"False", "False", "None", "True"}));
  EXPECT_EQ(show(col("d").between(lit("2024-01-01", DataType::Date()), lit("2024-12-31", DataType::Date()))
                     .evaluate(df)),
            (std::vector<std::string>{"False", "True", "None", "True"}));
  // A date against a text or a number is refused: dates compare with dates.
  EXPECT_THROW((void)(col("d") > "2024-01-01").evaluate(df), oru::TypeError);
  // The number 1 carries no unit such as days, so adding it to a date is a type error.
  EXPECT_THROW((void)(col("d") + 1).evaluate(df), oru::TypeError);
  // The text is parsed when the literal is made, so a malformed date fails before any evaluation.
  EXPECT_THROW((void)lit("not a date", DataType::Date()), oru::ValueError);
}

TEST(Evaluate, StrictCastFailsAndLiteralsBroadcast) {
  const DataFrame df = fixture();
  // A strict cast throws ValueError, not TypeError: casting String to Int64 is allowed, and it is
  // the contents that fail.
  EXPECT_THROW((void)col("s").cast(DataType::Int64()).evaluate(df), oru::ValueError);
  // A literal stays one row: callers broadcast.
  EXPECT_EQ(lit(5).evaluate(df).size(), 1u);
  // Literals combined with each other stay at one row; a column in the expression, as on the next
  // line, brings the result to the four rows of the frame.
  EXPECT_EQ((lit(2) * 3).evaluate(df).size(), 1u);
  EXPECT_EQ((lit(2) * col("a")).evaluate(df).size(), 4u);
  // A list is not a scalar and has no place in a literal.
  EXPECT_THROW((void)lit(Value::list({1, 2})), oru::TypeError);
  // A default-constructed Expr behaves as a null literal: one null row of type Null.
  EXPECT_EQ(show(Expr().evaluate(df)), (std::vector<std::string>{"None"}));
  EXPECT_EQ(Expr().output_dtype(df.schema()), DataType::Null());
}

}  // namespace
}  // namespace oru::frame::test
