// The library's expressions: what each operator and method builds in the
// frame engine, what it evaluates to on a small frame, conversion of every
// accepted form, conditionals, and SAFE_FUNCS.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/expr_access.hpp"
#include "oru/core/expr.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/frame/expr.hpp"

namespace oru {
namespace {

namespace fr = oru::frame;

// Converts to the frame engine's expression and prints it, so tests compare the structure that was
// built without evaluating it on data.
std::string native(const Expr& e) { return to_frame_expr(e).to_string(); }

// Builds a fresh frame on each call, so no test can disturb another. The nulls are spread out: a
// and s are null in the third row, b in the fourth, and f in none, which lets a case pair a null
// with a known value.
fr::DataFrame fixture() {
  return fr::DataFrame({
      fr::Series("a", fr::Column::from_optional_int64({1, 2, std::nullopt, 4})),
      fr::Series("b", fr::Column::from_optional_doubles({0.5, 2.0, 3.0, std::nullopt})),
      fr::Series("s", fr::Column::from_optional_strings({"north", "south", std::nullopt, "northeast"})),
      fr::Series("f", fr::Column::from_bool({1, 0, 1, 0})),
  });
}

// Uses repr, so the text carries the type as well as the value: an integer prints as 1, a real as
// 1.0, text in quotes and a null as None.
std::vector<std::string> show(const fr::Column& c) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < c.size(); ++i) out.push_back(c.value(i).repr());
  return out;
}

// The alias gives the result a known name to fetch it by, whatever name the expression would take
// by itself.
std::vector<std::string> evaluate(const Expr& e) {
  const fr::DataFrame out = fixture().with_columns({to_frame_expr(e.alias("out"))});
  return show(out.column("out").column());
}

// ---- what each operator and method builds ----

struct Translation {
  // Also becomes part of the test's name through the lambda at the end of the table, so it must be
  // unique there and hold only letters, digits and underscores.
  std::string label;
  Expr expr;
  std::string expected;
};

// Prints the label on failure; GoogleTest finds the function through the namespace of Translation.
void PrintTo(const Translation& t, std::ostream* os) { *os << t.label; }

class Translates : public ::testing::TestWithParam<Translation> {};

TEST_P(Translates, ToTheNativeExpression) { EXPECT_EQ(native(GetParam().expr), GetParam().expected); }

// A frame engine expression, not the library's own Expr; cases use it to show that both kinds mix
// as operands.
const fr::Expr kNative = fr::col("b");

// The expected text shows where the built form differs from the written one. A plain value on the
// left of a comparison is moved to the right and the operator mirrored, so 3 < col("a") becomes
// (col('a') > 3), while arithmetic keeps its order, so 10 - col("a") stays (10 - col('a')).
// Negation becomes a product with -1, is_not_null() a negated is_null(), and a bound left out of
// clip() prints as None. Text operands are literals, not column names.
INSTANTIATE_TEST_SUITE_P(
    Expr, Translates,
    ::testing::Values(
        // unary
        Translation{"negation_is_times_minus_one", -col("a"), "(col('a') * -1)"},
        Translation{"not", ~col("f"), "~col('f')"}, Translation{"abs", abs(col("a")), "col('a').abs()"},
        Translation{"abs_member", col("a").abs(), "col('a').abs()"},
        // arithmetic, plain value boxed as a literal
        Translation{"add", col("a") + 1, "(col('a') + 1)"}, Translation{"sub", col("a") - 1.5, "(col('a') - 1.5)"},
        Translation{"mul", col("a") * col("b"), "(col('a') * col('b'))"},
        Translation{"div", col("a") / 2, "(col('a') / 2)"},
        Translation{"pow", col("a").pow(2), "pow(col('a'), 2)"},
        Translation{"pow_free", pow(col("a"), col("b")), "pow(col('a'), col('b'))"},
        Translation{"native_operand", col("a") + kNative, "(col('a') + col('b'))"},
        Translation{"text_operand_is_a_literal", col("s") + "x", "(col('s') + 'x')"},
        // reflected arithmetic keeps the written order
        Translation{"radd", 1 + col("a"), "(1 + col('a'))"}, Translation{"rsub", 10 - col("a"), "(10 - col('a'))"},
        Translation{"rmul", 2 * col("a"), "(2 * col('a'))"}, Translation{"rdiv", 1 / col("a"), "(1 / col('a'))"},
        Translation{"rpow", pow(2, col("a")), "pow(2, col('a'))"},
        // comparisons; a plain value on the left is mirrored
        Translation{"lt", col("a") < 3, "(col('a') < 3)"}, Translation{"le", col("a") <= 3, "(col('a') <= 3)"},
        Translation{"gt", col("a") > 3, "(col('a') > 3)"}, Translation{"ge", col("a") >= 3, "(col('a') >= 3)"},
        Translation{"eq_text", col("s") == "north", "(col('s') == 'north')"},
        Translation{"ne_null", col("s") != nullptr, "(col('s') != None)"},
        Translation{"eq_columns", col("a") == col("b"), "(col('a') == col('b'))"},
        Translation{"eq_native", col("a") == kNative, "(col('a') == col('b'))"},
        Translation{"rlt", 3 < col("a"), "(col('a') > 3)"}, Translation{"rle", 3 <= col("a"), "(col('a') >= 3)"},
        Translation{"rgt", 3 > col("a"), "(col('a') < 3)"}, Translation{"rge", 3 >= col("a"), "(col('a') <= 3)"},
        Translation{"req", 3 == col("a"), "(col('a') == 3)"}, Translation{"rne", 3 != col("a"), "(col('a') != 3)"},
        // logic
        Translation{"and", (col("a") > 1) & (col("b") < 3), "((col('a') > 1) & (col('b') < 3))"},
        Translation{"or_native", (col("a") > 1) | kNative.is_null(), "((col('a') > 1) | col('b').is_null())"},
        // methods
        Translation{"alias", col("a").alias("x"), "col('a').alias('x')"},
        Translation{"fill_null_value", col("a").fill_null(0), "col('a').fill_null(0)"},
        Translation{"fill_null_expr", col("a").fill_null(col("b")), "col('a').fill_null(col('b'))"},
        Translation{"log", col("b").log(), "col('b').log()"}, Translation{"exp", col("b").exp(), "col('b').exp()"},
        Translation{"round_default", col("b").round(), "col('b').round(0)"},
        Translation{"round_2", col("b").round(2), "col('b').round(2)"},
        Translation{"cast", col("a").cast(fr::DataType::Float64()), "col('a').cast(Float64)"},
        Translation{"clip_open", col("a").clip(), "col('a').clip(None, None)"},
        Translation{"clip_both", col("a").clip(0, 3), "col('a').clip(0, 3)"},
        Translation{"clip_upper", col("a").clip(std::nullopt, 3), "col('a').clip(None, 3)"},
        Translation{"is_in", col("a").is_in({1, 4}), "col('a').is_in([1, 4])"},
        Translation{"isin", col("a").isin({1, 4}), "col('a').is_in([1, 4])"},
        Translation{"is_in_range", col("s").is_in(std::vector<std::string>{"north", "x"}),
                    "col('s').is_in(['north', 'x'])"},
        Translation{"is_null", col("a").is_null(), "col('a').is_null()"},
        Translation{"is_not_null_is_not_of_is_null", col("a").is_not_null(), "~col('a').is_null()"},
        Translation{"between", col("a").between(1, 2), "col('a').between(1, 2, 'both')"},
        Translation{"between_left", col("a").between(1, col("b"), fr::ClosedInterval::Left),
                    "col('a').between(1, col('b'), 'left')"},
        Translation{"contains_regex", col("s").contains("^no"), "col('s').contains('^no')"},
        Translation{"startswith", col("s").startswith("no"), "col('s').starts_with('no')"},
        Translation{"endswith", col("s").endswith("th"), "col('s').ends_with('th')"},
        // conditionals
        Translation{"when", when(col("a") > 1).then(1).otherwise(0), "when((col('a') > 1)).then(1).otherwise(0)"},
        Translation{"when_nested", when(col("a") > 1).then(when(col("b") > 2).then("hi").otherwise("mid")).otherwise(
                                        col("s")),
                    "when((col('a') > 1)).then(when((col('b') > 2)).then('hi').otherwise('mid')).otherwise(col('s'))"},
        Translation{"lit", lit(2.5), "2.5"}),
    [](const auto& info) { return info.param.label; });

// ---- what each evaluates to on the fixture ----

struct Evaluation {
  // Used as the test name too, under the same limits as the label of Translation.
  std::string label;
  Expr expr;
  // One repr per fixture row, in row order, so four entries.
  std::vector<std::string> expected;
};

void PrintTo(const Evaluation& t, std::ostream* os) { *os << t.label; }

class Evaluates : public ::testing::TestWithParam<Evaluation> {};

// Compares whole vectors, so a wrong null, type or row order fails as well as a wrong number.
TEST_P(Evaluates, OnTheFixture) { EXPECT_EQ(evaluate(GetParam().expr), GetParam().expected); }

using V = std::vector<std::string>;

// Nulls mostly carry through, but logic follows three-valued rules. In and_kleene the third row is
// null & False, which is False, and the fourth is True & null, which is None. In the last case a
// null condition takes the otherwise branch, giving -1.0 in the third row, whereas the None in the
// fourth comes from b itself. For round, 2.0 * 1.26 is 2.52 and gives 2.5. Powers and division
// return reals even for integer input.
INSTANTIATE_TEST_SUITE_P(
    Expr, Evaluates,
    ::testing::Values(
        Evaluation{"negation", -col("a"), V{"-1", "-2", "None", "-4"}},
        Evaluation{"negated_flag_is_an_integer", -col("f"), V{"-1", "0", "-1", "0"}},
        Evaluation{"not", ~col("f"), V{"False", "True", "False", "True"}},
        Evaluation{"abs", abs(col("a") - 3), V{"2", "1", "None", "1"}},
        Evaluation{"add", col("a") + col("b"), V{"1.5", "4.0", "None", "None"}},
        Evaluation{"rsub", 10 - col("a"), V{"9", "8", "None", "6"}},
        Evaluation{"rdiv", 1 / col("a"), V{"1.0", "0.5", "None", "0.25"}},
        Evaluation{"rpow", pow(2, col("a")), V{"2.0", "4.0", "None", "16.0"}},
        Evaluation{"pow", col("a").pow(2), V{"1.0", "4.0", "None", "16.0"}},
        Evaluation{"mirrored_lt", 2 < col("a"), V{"False", "False", "None", "True"}},
        Evaluation{"mirrored_ge", 2 >= col("a"), V{"True", "True", "None", "False"}},
        Evaluation{"text_literal_not_column", col("s") == "north", V{"True", "False", "None", "False"}},
        Evaluation{"and_kleene", (col("a") > 1) & (col("b") < 3), V{"False", "True", "False", "None"}},
        Evaluation{"or", (col("a") > 1) | col("f"), V{"True", "True", "True", "True"}},
        Evaluation{"fill_null_from_expr", col("a").fill_null(col("b")), V{"1.0", "2.0", "3.0", "4.0"}},
        Evaluation{"log_exp", col("b").log().exp().round(9), V{"0.5", "2.0", "3.0", "None"}},
        Evaluation{"round", (col("b") * 1.26).round(1), V{"0.6", "2.5", "3.8", "None"}},
        Evaluation{"cast", col("a").cast(fr::DataType::Float64()), V{"1.0", "2.0", "None", "4.0"}},
        Evaluation{"clip", col("a").clip(2, 3), V{"2", "2", "None", "3"}},
        Evaluation{"is_in", col("a").is_in({1, 4}), V{"True", "False", "None", "True"}},
        Evaluation{"is_not_null", col("s").is_not_null(), V{"True", "True", "False", "True"}},
        Evaluation{"between_both_ends", col("a").between(2, 4), V{"False", "True", "None", "True"}},
        Evaluation{"between_open", col("a").between(2, 4, fr::ClosedInterval::None), V{"False", "False", "None",
                                                                                          "False"}},
        Evaluation{"contains_regex", col("s").contains("th$"), V{"True", "True", "None", "False"}},
        Evaluation{"startswith_literal", col("s").startswith("no"), V{"True", "False", "None", "True"}},
        Evaluation{"endswith_literal", col("s").endswith("east"), V{"False", "False", "None", "True"}},
        Evaluation{"when", when(col("a") > 1).then(col("b")).otherwise(-1.0), V{"-1.0", "2.0", "-1.0", "None"}}),
    [](const auto& info) { return info.param.label; });

TEST(ExprEval, FilterKeepsRowsWhereTheConditionHolds) {
  // The first two rows fail the condition, the third has null in both a and s, and the fourth
  // passes. A null condition therefore drops the row just as False does.
  const fr::DataFrame out = fixture().filter(to_frame_expr((col("a") >= 2) & col("s").startswith("north")));
  EXPECT_EQ(show(out.column("a").column()), (V{"4"}));
}

// Builds two expressions from the same operand. If + changed a in place, the product would print
// with the + 1 inside it.
TEST(ExprEval, OperandsAreLeftUnchanged) {
  const Expr a = col("a");
  const Expr sum = a + 1;
  const Expr prod = a * 2;
  EXPECT_EQ(native(a), "col('a')");
  EXPECT_EQ(native(sum), "(col('a') + 1)");
  EXPECT_EQ(native(prod), "(col('a') * 2)");
  // The library's repr wraps the engine's text, which is why the other checks go through native().
  EXPECT_EQ(a.repr(), "Expr(_e=col('a'))");
}

// ---- conditionals ----

TEST(ExprWhen, EachStageCanBeFinishedAgainIndependently) {
  // One condition feeds two then() calls, and t1 is finished twice. Each stage must return a new
  // object: if then(2) wrote into w, or otherwise(0) into t1, a later line would show the wrong
  // branch value.
  const auto w = when(col("a") > 1);
  const auto t1 = w.then(1);
  const auto t2 = w.then(2);
  EXPECT_EQ(native(t1.otherwise(0)), "when((col('a') > 1)).then(1).otherwise(0)");
  EXPECT_EQ(native(t1.otherwise(9)), "when((col('a') > 1)).then(1).otherwise(9)");
  EXPECT_EQ(native(t2.otherwise(0)), "when((col('a') > 1)).then(2).otherwise(0)");
  // Reads the stored condition through the access helper, after all the chaining, to show that it
  // still stands as written.
  EXPECT_EQ(detail::ExprAccess::_cond(w).to_string(), "(col('a') > 1)");
}

// The builders are not expressions; only otherwise() finishes a conditional.
static_assert(!ExprSource<detail::When>);
static_assert(!ExprSource<detail::Then>);
// Rules out implicit conversion, so an unfinished conditional cannot slip in where an Expr is
// expected.
static_assert(!std::is_convertible_v<detail::Then, Expr>);
// An expression has no truth value; conditions combine with & and |.
static_assert(!std::is_constructible_v<bool, Expr>);
// Evaluated by the compiler alone; declval supplies a Then without constructing one.
static_assert(std::is_same_v<decltype(std::declval<detail::Then>().otherwise(0)), Expr>);
// Turns "does this call compile" into a bool, so that a refusal can be asserted; written as a
// plain call, a refused argument would stop the build.
template <class C>
concept WhenAccepts = requires(const C& c) { oru::when(c); };
// Takes both operands as const references, so the operator must work without changing them.
template <class L, class R>
concept AndAccepts = requires(const L& l, const R& r) { l & r; };
template <class L, class R>
concept OrAccepts = requires(const L& l, const R& r) { l | r; };
// A condition must be an Expr: a native expression or a flag is refused.
static_assert(WhenAccepts<Expr>);
// The refusal is specific to the engine's own type: a foreign object that carries an engine
// expression is accepted by when(), as the ToFrameExpr tests show.
static_assert(!WhenAccepts<fr::Expr>);
static_assert(!WhenAccepts<bool>);
// & and | take expression forms only, with an Expr on the left.
static_assert(AndAccepts<Expr, fr::Expr>);
// A flag is refused on either side, so it cannot be boxed as a literal here the way a plain value
// is in arithmetic.
static_assert(!AndAccepts<Expr, bool>);
static_assert(!AndAccepts<bool, Expr>);
static_assert(!OrAccepts<Expr, int>);

// ---- conversion ----

struct WithToFrame {
  // Offers two ways to reach an expression with different columns, so the printed text tells which
  // one was used.
  fr::Expr to_frame() const { return fr::col("x"); }
  // Would print as col('never') if the member were chosen ahead of to_frame().
  fr::Expr expr = fr::col("never");
};
struct WithExprMember {
  fr::Expr expr = fr::col("y");
};
struct ToFrameGivesSomethingElse {
  // Has a matching name but returns an int, so the conversion must pass over it and go on to _e.
  int to_frame() const { return 1; }
  fr::Expr _e = fr::col("z");
};
struct WithAsFrame {
  // Returns a literal and not a column, which prints as a bare 7.
  fr::Expr as_frame() const { return fr::lit(Value(7)); }
};

// The concept is for outside types that carry an expression; the library's Expr and the engine's
// own are excluded by the next two lines.
static_assert(ForeignExprSource<WithToFrame>);
static_assert(!ForeignExprSource<Expr>);
static_assert(!ForeignExprSource<fr::Expr>);
// A Value is no expression source, yet to_frame_expr() still compiles for it and refuses it at run
// time with a TypeError.
static_assert(!ExprSource<Value>);

TEST(ToFrameExpr, AcceptedForms) {
  const fr::Expr n = fr::col("a") + Value(1);
  // Equal node addresses prove that the tree is shared, where equal text would also allow a
  // rebuilt copy.
  EXPECT_EQ(&to_frame_expr(n).node(), &n.node());  // the very same expression
  const Expr e = col("a") * 2;
  // Conversion of the library's Expr hands out the node it already holds.
  EXPECT_EQ(&to_frame_expr(e).node(), &detail::ExprAccess::_e(e).node());
  EXPECT_EQ(to_frame_expr(WithToFrame{}).to_string(), "col('x')");  // first name wins
  EXPECT_EQ(to_frame_expr(WithExprMember{}).to_string(), "col('y')");
  EXPECT_EQ(to_frame_expr(ToFrameGivesSomethingElse{}).to_string(), "col('z')");
  EXPECT_EQ(to_frame_expr(WithAsFrame{}).to_string(), "7");
  // Foreign objects also work as the right operand of & and, on the next line, as the condition of
  // when().
  EXPECT_EQ(native((col("a") > 1) & WithExprMember{}), "((col('a') > 1) & col('y'))");
  EXPECT_EQ(native(when(ToFrameGivesSomethingElse{}).then(1).otherwise(0)), "when(col('z')).then(1).otherwise(0)");
  EXPECT_EQ(_compile_to_frame(e).to_string(), "(col('a') * 2)");
  EXPECT_EQ(&_compile_to_frame(n).node(), &n.node());
}

// Covers the kinds of plain value one by one. The type names in the messages are those of Python,
// so a null is 'NoneType' and text is 'str'.
TEST(ToFrameExpr, PlainValuesAreRefused) {
  const std::vector<std::pair<Value, std::string>> cases = {
      {Value(1), "'int'"},       {Value(true), "'bool'"},          {Value("age"), "'str'"},
      {Value(2.5), "'float'"},   {Value(), "'NoneType'"},          {Value::list({1}), "'list'"},
      {Value(ValueDict{}), "'dict'"},
  };
  for (const auto& [value, name] : cases) {
    try {
      (void)to_frame_expr(value);
      // Reached only when nothing was thrown. It records a failure and lets the loop go on to the
      // remaining values.
      ADD_FAILURE() << value.repr();
    } catch (const TypeError& err) {
      EXPECT_EQ(std::string(err.what()), "Unsupported expression type: " + name);
    }
  }
  try {
    (void)_compile_to_frame(Value(1));
    ADD_FAILURE();
  } catch (const TypeError& err) {
    // This entry point words the type as <class 'int'>, unlike to_frame_expr(), which gives just
    // 'int'.
    EXPECT_STREQ(err.what(), "Unsupported expression type: <class 'int'>");
  }
}

// The first two fail while the expression is being built. The unknown column can be found out only
// once there is a frame to look in, so its KeyError comes with with_columns().
TEST(ExprEngineErrors, ReachTheCallerUnchanged) {
  EXPECT_THROW((void)lit(Value::list({1})), TypeError);
  EXPECT_THROW((void)col("a").round(-1), ValueError);
  EXPECT_THROW((void)fixture().with_columns({to_frame_expr(col("missing") + 1)}), KeyError);
}

// ---- SAFE_FUNCS ----

double real_of(const SafeValue& v) { return std::get<Value>(v).as_real(); }

// Iteration must follow this fixed order, and a name outside the table raises KeyError instead of
// yielding an empty entry.
TEST(SafeFuncs, NamesInOrder) {
  std::vector<std::string> names;
  for (const SafeFunc& f : SAFE_FUNCS) names.emplace_back(f.name());
  EXPECT_EQ(names, (V{"abs", "min", "max", "log", "exp", "col", "lit", "when"}));
  EXPECT_THROW((void)SAFE_FUNCS.at("sqrt"), KeyError);
}

TEST(SafeFuncs, PlainValuesAndExpressions) {
  // A call returns a variant: plain arguments give a Value and an expression gives an Expr.
  // std::get throws on the wrong alternative, so each line also checks which kind came back.
  const auto& f = SAFE_FUNCS;
  EXPECT_EQ(real_of(f["log"](1)), 0.0);
  EXPECT_DOUBLE_EQ(real_of(f["log"](2.718281828459045)), 1.0);
  EXPECT_EQ(native(std::get<Expr>(f["log"](col("b")))), "col('b').log()");
  EXPECT_EQ(real_of(f["exp"](0)), 1.0);
  EXPECT_EQ(native(std::get<Expr>(f["exp"](col("b")))), "col('b').exp()");
  EXPECT_EQ(std::get<Value>(f["abs"](-3)).repr(), "3");
  EXPECT_EQ(std::get<Value>(f["abs"](-2.5)).repr(), "2.5");
  // A flag is treated as an integer, so the result prints as 1 and not True.
  EXPECT_EQ(std::get<Value>(f["abs"](true)).repr(), "1");
  EXPECT_EQ(native(std::get<Expr>(f["abs"](col("a")))), "col('a').abs()");
  EXPECT_EQ(std::get<Value>(f["min"](3, 1, 2)).repr(), "1");
  // The winning argument comes back as it was passed: 3 stays an integer although it was compared
  // with 1.5.
  EXPECT_EQ(std::get<Value>(f["max"](3, 1.5, 2)).repr(), "3");
  EXPECT_EQ(std::get<Value>(f["min"](1, 1.0)).repr(), "1");  // the first of equals
  // A single list argument stands for its items, so the largest item is returned and not the list.
  EXPECT_EQ(std::get<Value>(f["max"](Value::list({"b", "a", "c"}))).repr(), "'c'");
  EXPECT_EQ(native(std::get<Expr>(f["col"]("age"))), "col('age')");
  // The same text gives a quoted literal here and a column reference from col on the line above.
  EXPECT_EQ(native(std::get<Expr>(f["lit"]("age"))), "'age'");
  // The result is an unfinished conditional, so it has to be taken out as a When before then() and
  // otherwise() can complete it.
  const SafeValue w = f["when"](col("a") > 1);
  EXPECT_EQ(native(std::get<detail::When>(w).then(1).otherwise(0)), "when((col('a') > 1)).then(1).otherwise(0)");
}

TEST(SafeFuncs, Failures) {
  struct Case {
    std::string label;
    std::string name;
    // Passed to the function as one vector, where the tests above pass separate arguments.
    std::vector<SafeValue> args;
    std::string message;
  };
  // The messages follow Python's wording. In min_mixed the later item is the left operand, "a" <
  // 1, hence 'str' before 'int'. For exp_overflow, e to the power 1000 is beyond the range of a
  // double, whose limit lies near e to the 709.
  const std::vector<Case> cases = {
      {"log_zero", "log", {Value(0)}, "math domain error"},
      {"log_negative", "log", {Value(-1.0)}, "math domain error"},
      {"log_text", "log", {Value("e")}, "must be real number, not str"},
      {"exp_overflow", "exp", {Value(1000)}, "math range error"},
      {"min_mixed", "min", {Value(1), Value("a")}, "'<' not supported between instances of 'str' and 'int'"},
      {"min_empty", "min", {Value::list({})}, "min() arg is an empty sequence"},
      {"max_expr", "max", {SafeValue(col("a")), Value(1)}, "max() takes plain values, not Expr"},
      {"when_flag", "when", {Value(true)}, "'bool' object has no attribute '_e'"},
      {"col_number", "col", {Value(1)}, "col() takes a column name as text, got 'int'"},
      {"abs_two", "abs", {Value(1), Value(2)}, "abs() takes exactly one argument (2 given)"},
      {"abs_text", "abs", {Value("x")}, "bad operand type for abs(): 'str'"},
  };
  for (const Case& c : cases) {
    try {
      (void)SAFE_FUNCS[c.name](c.args);
      // Labelled because a loop does not show which case was running when one fails.
      ADD_FAILURE() << c.label;
    } catch (const std::exception& err) {
      // The handler takes any standard exception, so this compares the text alone.
      EXPECT_EQ(std::string(err.what()), c.message) << c.label;
    }
  }
  // These three lines pin the exception types that the loop above leaves open: a domain error, an
  // overflow and a comparison of mixed types.
  EXPECT_THROW((void)SAFE_FUNCS["log"](0), ValueError);
  EXPECT_THROW((void)SAFE_FUNCS["exp"](1000), OverflowError);
  EXPECT_THROW((void)SAFE_FUNCS["min"](1, "a"), TypeError);
}

}  // namespace
}  // namespace oru
