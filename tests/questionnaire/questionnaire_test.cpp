/*
 * Checks the questionnaire model from single values up to whole forms: how a question validates
 * itself, when its conditions let it be asked, where its choices come from, and how a form turns
 * answers into rows, codebooks and error messages. Much of it is table driven: a case holds its
 * input and the expected error text, and an empty text stands for a call that throws nothing.
 * Catalogues and forms are built inside the tests, so no state passes from one test to the next.
 * The exact wording of messages is part of what is checked, so rewording an error means changing
 * the tables too.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support.hpp"

namespace oru::questionnaire {
namespace {

using test::kNaN;
using test::message_of;

// The codes show up in expected messages such as "Allowed: [1, 2]", so changing them here breaks
// the answer tests as well.
const ValueLabels kOneTwo{{1, "One"}, {2, "Two"}};

// Passing an empty mapping still gives choices with a mapping set, which is not the same as
// Choices() with nothing set.
Choices inline_choices(ValueLabels m = kOneTwo) { return Choices({.mapping = std::move(m)}); }

// Records every lookup it answers, to show when the catalogue is consulted.
class RecordingLookup : public SchemeLookup {
 public:
  // Mutable because the lookup is a const method but has to note its calls. Entries stay in call
  // order.
  mutable std::vector<std::string> calls;
  // The labels returned are the same whatever is asked, so a test that uses this class depends on
  // the arguments passed in and not on catalogue contents.
  Label to_label_by_concept(const std::string& var_label, const std::string& concept_,
                            ToLabelByConceptOptions options) const override {
    // An unset locale is written as "-", so a lookup with title T, concept c and locale de reads
    // "T|c|de", and one without a locale ends in "|-".
    calls.push_back(var_label + "|" + concept_ + "|" + options.locale.value_or("-"));
    return Label(var_label, ValueLabels{{"a", "A"}, {"b", "B"}});
  }
};

// Two text forms exist side by side: the lower-case value, which can be read back into the
// enumerator, and the qualified name used in messages and streams.
TEST(Enumerations, TextsAndTextForms) {
  EXPECT_EQ(enum_value(QuestionType::TEXT), "text");
  EXPECT_EQ(enum_value(Op::NOT_IN), "not_in");
  EXPECT_EQ(to_string(QuestionType::TEXT), "QuestionType.TEXT");
  EXPECT_EQ(to_string(Op::EQ), "Op.EQ");
  // A number without an enumerator is printed as it is instead of failing, which lets error
  // messages name a bad operator.
  EXPECT_EQ(to_string(static_cast<Op>(42)), "Op(42)");
  std::ostringstream os;
  os << Op::GE << ' ' << QuestionType::DATE;
  EXPECT_EQ(os.str(), "Op.GE QuestionType.DATE");
  EXPECT_EQ(enum_from_value<QuestionType>("multi"), QuestionType::MULTI);
}

// Faulty questions can be constructed freely; the faults surface when validate is called. This is
// what allows the table to hold them ready made.
TEST(QuestionValidate, Consistency) {
  struct Case {
    const char* label;
    Question q;
    std::string error;  // empty: passes
  };
  // Bounds are inclusive, so min 1.0 with max 1.0 passes. A numeric question with both choices and
  // reversed bounds reports the choices, which fixes the order of the checks. Choices() without
  // content still counts as having choices, as the date case shows. A name containing an
  // apostrophe is quoted with double quotes in the message.
  const Case cases[] = {
      {"boolean without choices", Question("b", "B?", QuestionType::BOOLEAN), ""},
      {"boolean with choices", Question("b", "B?", QuestionType::BOOLEAN, {.choices = inline_choices()}), ""},
      {"single without choices", Question("age", "Age?", QuestionType::SINGLE),
       "Question 'age': categorical type requires choices."},
      {"multi without choices", Question("it's", "?", QuestionType::MULTI),
       "Question \"it's\": categorical type requires choices."},
      {"text with choices", Question("t", "T?", QuestionType::TEXT, {.choices = inline_choices()}),
       "Question 't': choices not allowed for text."},
      {"reversed numeric bounds", Question("n", "N?", QuestionType::NUMERIC, {.min_value = 10.0, .max_value = 1.0}),
       "Question 'n': min_value > max_value."},
      {"equal numeric bounds", Question("n", "N?", QuestionType::NUMERIC, {.min_value = 1.0, .max_value = 1.0}), ""},
      {"only a lower bound", Question("n", "N?", QuestionType::NUMERIC, {.min_value = 5.0}), ""},
      {"choices checked first",
       Question("n", "N?", QuestionType::NUMERIC, {.choices = inline_choices(), .min_value = 10.0, .max_value = 1.0}),
       "Question 'n': choices not allowed for numeric."},
      {"bounds of another kind ignored",
       Question("s", "S?", QuestionType::SINGLE, {.choices = inline_choices(), .min_value = 10.0, .max_value = 1.0}), ""},
      {"reversed lengths", Question("t", "T?", QuestionType::TEXT, {.min_length = 3, .max_length = 2}),
       "Question 't': min_length > max_length."},
      {"date with choices", Question("d", "D?", QuestionType::DATE, {.choices = Choices()}),
       "Question 'd': choices not allowed for date."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // One comparison covers both outcomes, since message_of gives an empty text when nothing is
    // thrown.
    EXPECT_EQ(message_of<ValueError>([&] { c.q.validate(); }), c.error);
  }
}

// Conditions are judged against the recorded answers alone. A missing answer behaves like a stored
// null in these cases: EQ without a value holds for both, and IS_MISSING does too.
TEST(QuestionIsEnabled, Operators) {
  struct Case {
    const char* label;
    std::vector<EnableWhen> conditions;
    Answers answers;
    bool enabled;
  };
  // Serves both as the value of a condition and as an answer, to tell membership in a list from
  // equality with a list.
  const Value list12 = Value::list({1, 2});
  // Numbers compare across kinds, so 1, 1.0 and true are equal, while the text "1" is not. IN
  // needs a list on the condition's side: with the single code 2 it is false even for the answer
  // 2, and NOT_IN is then true. 9007199254740993 is 2^53 + 1, which a double cannot hold;
  // converting it would round to 2^53 and GT would fail, so the comparison has to be exact. Lists
  // compare at the first difference: [1, 2] is below [1, 3] because 2 is below 3.
  const Case cases[] = {
      {"no conditions", {}, {}, true},
      {"EQ 1 with 1.0", {EnableWhen("a", Op::EQ, 1)}, {{"a", 1.0}}, true},
      {"EQ 1 with true", {EnableWhen("a", Op::EQ, 1)}, {{"a", true}}, true},
      {"EQ 1 with text 1", {EnableWhen("a", Op::EQ, 1)}, {{"a", "1"}}, false},
      {"EQ null with absent answer", {EnableWhen("a", Op::EQ)}, {}, true},
      {"EQ null with stored null", {EnableWhen("a", Op::EQ)}, {{"a", Value()}}, true},
      {"EQ null with 0", {EnableWhen("a", Op::EQ)}, {{"a", 0}}, false},
      {"NE with NaN answer", {EnableWhen("a", Op::NE, kNaN)}, {{"a", kNaN}}, true},
      {"NE null with a set answer", {EnableWhen("a", Op::NE)}, {{"a", 0}}, true},
      {"IN list", {EnableWhen("a", Op::IN, list12)}, {{"a", 2}}, true},
      {"IN list, absent", {EnableWhen("a", Op::IN, list12)}, {{"a", 3}}, false},
      {"IN list, unset answer", {EnableWhen("a", Op::IN, list12)}, {}, false},
      {"IN a single code never holds", {EnableWhen("a", Op::IN, 2)}, {{"a", 2}}, false},
      {"NOT_IN a single code always holds", {EnableWhen("a", Op::NOT_IN, 2)}, {{"a", 2}}, true},
      {"a list answer is not IN by overlap", {EnableWhen("a", Op::IN, Value::list({1, 2, 3}))}, {{"a", list12}}, false},
      {"a list answer IN a list of lists", {EnableWhen("a", Op::IN, Value::list({list12}))}, {{"a", list12}}, true},
      {"GT with unanswered question", {EnableWhen("a", Op::GT, 5)}, {}, false},
      {"GT with unset value", {EnableWhen("a", Op::GT)}, {{"a", 5}}, false},
      {"LT 5 with 4.5", {EnableWhen("a", Op::LT, 5)}, {{"a", 4.5}}, true},
      {"GE 18 with 18", {EnableWhen("a", Op::GE, 18)}, {{"a", 18}}, true},
      {"LE with NaN", {EnableWhen("a", Op::LE, 5)}, {{"a", kNaN}}, false},
      {"GT true over 0", {EnableWhen("a", Op::GT, 0)}, {{"a", true}}, true},
      {"dates compare as texts", {EnableWhen("d", Op::GT, "2024-01-31")}, {{"d", "2024-02-01"}}, true},
      {"lists element by element", {EnableWhen("a", Op::LT, Value::list({1, 3}))}, {{"a", list12}}, true},
      {"a prefix is smaller", {EnableWhen("a", Op::LT, Value::list({1, 2, 0}))}, {{"a", list12}}, true},
      {"exact large integers", {EnableWhen("a", Op::GT, 9007199254740992.0)}, {{"a", 9007199254740993LL}}, true},
      {"IS_MISSING absent", {EnableWhen("a", Op::IS_MISSING)}, {}, true},
      {"IS_MISSING stored null", {EnableWhen("a", Op::IS_MISSING)}, {{"a", Value()}}, true},
      {"IS_MISSING -99 is an answer", {EnableWhen("a", Op::IS_MISSING)}, {{"a", -99}}, false},
      {"IS_MISSING empty text is an answer", {EnableWhen("a", Op::IS_MISSING)}, {{"a", ""}}, false},
      {"IS_MISSING NaN is an answer", {EnableWhen("a", Op::IS_MISSING)}, {{"a", kNaN}}, false},
      {"NOT_MISSING empty list", {EnableWhen("a", Op::NOT_MISSING)}, {{"a", Value::list({})}}, true},
      {"NOT_MISSING absent", {EnableWhen("a", Op::NOT_MISSING)}, {}, false},
      {"all must hold", {EnableWhen("a", Op::EQ, 1), EnableWhen("b", Op::EQ, 2)}, {{"a", 1}, {"b", 3}}, false},
      // The first failing condition stops the test: later ones cannot fail.
      {"first fails before a bad ordering", {EnableWhen("a", Op::EQ, 1), EnableWhen("b", Op::GT, 5)},
       {{"a", 2}, {"b", "x"}}, false},
      {"first fails before an unknown op", {EnableWhen("a", Op::EQ, 1), EnableWhen("b", static_cast<Op>(42))},
       {{"a", 2}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The question's type plays no part here; a text question is used because it is valid without
    // choices.
    const Question q("q", "Q?", QuestionType::TEXT, {.enable_when_all = c.conditions});
    EXPECT_EQ(q.is_enabled(c.answers), c.enabled);
  }
  // Here the conditions are not given at all, while the first case of the table passes an empty
  // list. Both leave the question enabled.
  EXPECT_TRUE(Question("q", "Q?", QuestionType::TEXT).is_enabled({}));
}

// Counterpart to the early-stop cases above: the faulty condition is now actually reached, so it
// throws.
TEST(QuestionIsEnabled, Failures) {
  // With a = 1 the first condition holds and evaluation moves on to b, where the text "x" has no
  // order against the number 5. With a = 2, as in the table above, the same pair gives false.
  const Question bad_order("q", "Q?", QuestionType::TEXT,
                           {.enable_when_all = std::vector{EnableWhen("a", Op::EQ, 1), EnableWhen("b", Op::GT, 5)}});
  EXPECT_THROW((void)bad_order.is_enabled({{"a", 1}, {"b", "x"}}), TypeError);
  // A list has no order against a single number either, even when its one element could be
  // compared.
  const Question list_vs_code("q", "Q?", QuestionType::TEXT,
                              {.enable_when_all = std::vector{EnableWhen("a", Op::LT, 5)}});
  EXPECT_THROW((void)list_vs_code.is_enabled({{"a", Value::list({1})}}), TypeError);
  // The operator is refused even though there is no answer for a, and the message names the
  // question that owns the condition, not the one it refers to.
  const Question unknown("q", "Q?", QuestionType::TEXT,
                         {.enable_when_all = std::vector{EnableWhen("a", static_cast<Op>(42))}});
  EXPECT_EQ(message_of<ValueError>([&] { (void)unknown.is_enabled({}); }),
            "Unsupported op Op(42) in condition for 'q'.");
}

// Follows the order in which a mapping is sought: inline first, then the concept through the given
// lookup, and an empty mapping when neither is set.
TEST(Choices, Resolution) {
  LabellingCatalog cat;
  // The same scheme name is added twice with different locales, and both stay available: the tests
  // below get "Oui" with locale fr and "Yes" without one.
  cat.add_scheme("Yes No", {{1, "Yes"}, {2, "No"}});
  cat.add_scheme("Yes No", {{1, "Oui"}, {2, "Non"}}, {.locale = "fr"});
  RecordingLookup rec;

  // The inline mapping wins without a look at the catalogue.
  const Choices both({.mapping = kOneTwo, .concept_ = "yes no"});
  // A null catalogue is accepted here because the inline mapping leaves nothing to look up.
  EXPECT_EQ(both.resolve_mapping(nullptr), kOneTwo);
  EXPECT_EQ(both.resolve_mapping(&rec), kOneTwo);
  EXPECT_TRUE(rec.calls.empty());
  // An empty mapping still counts as set. The catalogue does hold a scheme for this concept, yet
  // the result is empty.
  EXPECT_TRUE(Choices({.mapping = ValueLabels{}, .concept_ = "yes no"}).resolve_mapping(&cat).empty());
  EXPECT_TRUE(Choices().resolve_mapping(nullptr).empty());
  // Having only a concept makes the catalogue necessary, so a null one is an error here and not an
  // empty result.
  EXPECT_EQ(message_of<ValueError>([] { (void)Choices({.concept_ = "yes no"}).resolve_mapping(nullptr); }),
            "Choices reference a concept but no catalog was provided.");

  EXPECT_EQ(Choices({.concept_ = "Yes No", .locale = "fr"}).resolve_mapping(&cat), (ValueLabels{{1, "Oui"}, {2, "Non"}}));
  // The view is passed where the catalogue itself was passed before, and the lower-case concept
  // still finds the scheme added as "Yes No".
  SchemeCatalogView view(cat);
  EXPECT_EQ(Choices({.concept_ = "yes no"}).resolve_mapping(&view), (ValueLabels{{1, "Yes"}, {2, "No"}}));
  // Only the exception type and the presence of a message are checked, so the wording of the
  // catalogue's error may change freely.
  EXPECT_EQ(message_of<LabelError>([&] { (void)Choices({.concept_ = "none"}).resolve_mapping(&cat); }).empty(), false);

  // The variable label is the title when set and not empty, else the concept.
  (void)Choices({.concept_ = "c"}).resolve_mapping(&rec);
  (void)Choices({.concept_ = "c", .title = ""}).resolve_mapping(&rec);
  (void)Choices({.concept_ = "c", .locale = "de", .title = "T"}).resolve_mapping(&rec);
  // The first two entries are equal because an empty title falls back to the concept just as an
  // unset one does. The earlier inline lookups left no entries, so the list holds these three
  // calls and nothing else.
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"c|c|-", "c|c|-", "T|c|de"}));

  // A new mapping each time, in the scheme's order.
  ValueLabels got = Choices({.concept_ = "c"}).resolve_mapping(&rec);
  EXPECT_EQ(got.keys(), (std::vector<Category>{"a", "b"}));
  got.set("z", "Z");
  // A categorical question without choices resolves to an empty mapping even with no catalogue;
  // refusing such a question is left to validate.
  EXPECT_EQ(Question("q", "?", QuestionType::SINGLE).resolved_choices(nullptr).size(), 0u);
}

// Builds a chain of conditions: b is asked when a is 1, and c when b is 2. The skip logic test
// relies on these links, and the row test on the order a, b, c.
Questionnaire sample_form() {
  Questionnaire form("Survey", {.locale = "en", .version = "1"});
  form.add_question("a", "A?", QuestionType::SINGLE, {.choices = inline_choices()})
      .add_question("b", "B?", QuestionType::NUMERIC,
                    {.min_value = 0.0, .max_value = 10.0, .enable_when_all = std::vector{EnableWhen("a", Op::EQ, 1)}})
      .add_question("c", "C?", QuestionType::TEXT, {.enable_when_all = std::vector{EnableWhen("b", Op::EQ, 2)}});
  return form;
}

TEST(Questionnaire, BuildingFindingAndValidating) {
  // A form without questions is valid, and its results are empty. The answer x belongs to no
  // question and so gets no column.
  Questionnaire empty("Empty");
  EXPECT_NO_THROW(empty.validate());
  EXPECT_TRUE(empty.apply_skip_logic({}).empty());
  EXPECT_TRUE(empty.to_codebook(nullptr).empty());
  EXPECT_EQ(empty.to_row({{"x", 1}}).size(), 0u);

  // add takes questions as they are; validate finds the faults.
  Questionnaire form("F");
  // Accepts a single question or a braced list and returns the form, so calls can be chained.
  form.add(Question("a", "A?", QuestionType::TEXT)).add({Question("b", "B?", QuestionType::SINGLE)});
  EXPECT_EQ(message_of<ValueError>([&] { form.validate(); }), "Question 'b': categorical type requires choices.");
  Questionnaire dup("D");
  // Three questions share two names. Looking up a finds the earlier one, and the row has two
  // columns, not three, because it is keyed by name.
  dup.add({Question("a", "first", QuestionType::TEXT), Question("b", "B", QuestionType::TEXT),
           Question("a", "second", QuestionType::DATE)});
  EXPECT_EQ(message_of<ValueError>([&] { dup.validate(); }), "Duplicate question name: 'a'");
  EXPECT_EQ(dup.find("a").text(), "first");
  EXPECT_EQ(dup.to_row({{"a", 1}}).size(), 2u);
  // A question's own fault before it is reported before a later duplicate.
  Questionnaire dup_bad("D");
  // Validation goes through the questions in order: b fails at the second position, before the
  // repeated a at the third is seen.
  dup_bad.add({Question("a", "A", QuestionType::TEXT), Question("b", "B", QuestionType::MULTI),
               Question("a", "A", QuestionType::TEXT)});
  EXPECT_EQ(message_of<ValueError>([&] { dup_bad.validate(); }), "Question 'b': categorical type requires choices.");

  // The message is the missing name in quotes and nothing more.
  EXPECT_EQ(message_of<KeyError>([&] { (void)form.find("zz"); }), "'zz'");

  // add_question checks before appending; add_questions stops at the first fault.
  Questionnaire built("B");
  // The refused question must not stay behind, which the emptiness test after it confirms.
  EXPECT_THROW(built.add_question("s", "S?", QuestionType::SINGLE), ValueError);
  EXPECT_TRUE(built.questions.empty());
  // There is no rollback: x was already appended when y failed on its reversed bounds, and z is
  // never reached. The form keeps exactly one question.
  EXPECT_THROW(built.add_questions({{"x", "X?", QuestionType::TEXT},
                                    {"y", "Y?", QuestionType::NUMERIC, {.min_value = 2.0, .max_value = 1.0}},
                                    {"z", "Z?", QuestionType::TEXT}}),
               ValueError);
  // Stops the test here if the size is wrong, since the next line reads the first element.
  ASSERT_EQ(built.questions.size(), 1u);
  EXPECT_EQ(built.questions[0].name(), "x");

  // Two forms built separately are equal by content, conditions and choices included.
  EXPECT_EQ(sample_form(), sample_form());
  Questionnaire changed = sample_form();
  // The version takes part in equality, so changing it alone makes the forms differ.
  changed.version = "2";
  EXPECT_FALSE(changed == sample_form());
}

TEST(Questionnaire, SkipLogicCodebookAndRows) {
  const Questionnaire form = sample_form();
  // c is judged on b's recorded answer although b itself is disabled.
  EXPECT_EQ(form.apply_skip_logic({{"a", 0}, {"b", 2}}), (std::set<std::string>{"a", "c"}));
  // Now b is on but has no answer, and null does not equal 2, so c stays off.
  EXPECT_EQ(form.apply_skip_logic({{"a", 1}}), (std::set<std::string>{"a", "b"}));

  LabellingCatalog cat;
  cat.add_scheme("yes no", {{1, "Yes"}});
  Questionnaire with_concept("W");
  // The concept differs in case from the scheme's name in the catalogue and must still be found.
  with_concept.add_question("yn", "YN?", QuestionType::BOOLEAN, {.choices = Choices({.concept_ = "Yes No"})})
      .add_question("e", "E?", QuestionType::SINGLE, {.choices = inline_choices(ValueLabels{})});
  const std::vector<CodebookRow> rows = with_concept.to_codebook(&cat);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (CodebookRow{"yn", "YN?", "boolean", ValueLabels{{1, "Yes"}}}));
  // An empty mapping is reported as no choices at all, the same as for a question that never had
  // any.
  EXPECT_EQ(rows[1], (CodebookRow{"e", "E?", "single", std::nullopt}));
  // No catalogue is needed because this form's only choices are inline.
  EXPECT_EQ(form.to_codebook(nullptr).at(1), (CodebookRow{"b", "B?", "numeric", std::nullopt}));
  EXPECT_EQ(with_concept.choice_map("yn", &cat), (ValueLabels{{1, "Yes"}}));
  // The question yn refers to a concept, and one such question is enough to make the whole
  // codebook fail without a catalogue.
  EXPECT_THROW((void)with_concept.to_codebook(nullptr), ValueError);

  // The columns follow the order of the questions, not of the answers. The unknown zz is dropped
  // and the unanswered b becomes null. Values are passed through unchecked: a is a single-choice
  // question, yet its list goes into the row as it is.
  const ValueDict row = form.to_row({{"c", "hello"}, {"zz", 5}, {"a", Value::list({1, 2})}});
  ASSERT_EQ(row.size(), 3u);
  std::vector<std::string> shown;
  // Comparing the printed forms checks column order, names and value kinds in one go.
  for (const auto& [k, v] : row) shown.push_back(k.str() + "=" + v.repr());
  EXPECT_EQ(shown, (std::vector<std::string>{"a=[1, 2]", "b=None", "c='hello'"}));
}

TEST(Questionnaire, ValidateAnswer) {
  LabellingCatalog cat;
  cat.add_scheme("colours", {{"r", "Red"}, {"g", "Green"}});
  Questionnaire form("F");
  // The unknown question type goes in through add, which does not validate. Required is set on s
  // and t, so the other questions show what a null answer does when it is optional.
  form.add_question("s", "S?", QuestionType::SINGLE, {.choices = inline_choices(), .required = true})
      .add_question("b", "B?", QuestionType::BOOLEAN)
      .add_question("m", "M?", QuestionType::MULTI, {.choices = inline_choices()})
      .add_question("mc", "MC?", QuestionType::MULTI, {.choices = Choices({.concept_ = "colours"})})
      .add_question("n", "N?", QuestionType::NUMERIC, {.min_value = 0.0, .max_value = 10.0})
      .add_question("t", "T?", QuestionType::TEXT, {.required = true, .min_length = 2, .max_length = 3})
      .add_question("d", "D?", QuestionType::DATE)
      .add(Question("x", "X?", static_cast<QuestionType>(9)));

  struct Case {
    std::string name;
    Value value;
    std::string error;  // empty: accepted
  };
  // A null answer is settled first: an error when required, otherwise accepted, even for the
  // question of unknown type. Codes match as in conditions, so 1.0 and true pass for code 1 but
  // "1" does not. Multi reports each bad entry, repeats included, so [1, 5, 5] gives [5, 5]. NaN
  // is neither below 0 nor above 10 and passes. Text length counts characters, not bytes: three é
  // take six bytes in UTF-8 and still fit the maximum of 3. Dates are checked for being text, not
  // for their format.
  const Case cases[] = {
      {"s", Value(), "s is required."},
      {"s", 3, "s: invalid code 3. Allowed: [1, 2]"},
      {"s", "1", "s: invalid code '1'. Allowed: [1, 2]"},
      {"s", 1.0, ""},
      {"s", true, ""},
      {"b", Value(), ""},
      {"b", 1, "b: invalid code 1. Allowed: []"},
      {"m", Value::list({1, 5, 5}), "m: invalid codes [5, 5]. Allowed: [1, 2]"},
      {"m", Value::list({1, Value(), "2"}), "m: invalid codes [None, '2']. Allowed: [1, 2]"},
      {"m", Value::list({}), ""},
      {"m", 1, "m: expected list for MULTI."},
      {"mc", Value::list({"r", "x"}), "mc: invalid codes ['x']. Allowed: ['r', 'g']"},
      {"n", 0, ""},
      {"n", 10, ""},
      {"n", 10.0, ""},
      {"n", true, ""},
      {"n", kNaN, ""},
      {"n", -1, "n: value < min_value."},
      {"n", 11, "n: value > max_value."},
      {"n", 10.000001, "n: value > max_value."},
      {"n", "5", "n: expected numeric."},
      {"t", "", "t: text shorter than min_length."},
      {"t", "ab", ""},
      {"t", "\u00e9\u00e9\u00e9", ""},
      {"t", "a", "t: text shorter than min_length."},
      {"t", "abcd", "t: text longer than max_length."},
      {"t", 5, "t: expected text."},
      {"t", Value(), "t is required."},
      {"d", "not a date", ""},
      {"d", "", ""},
      {"d", 7, "d: expected ISO date string."},
      {"x", 1, "Unsupported question type: QuestionType(9)."},
      {"x", Value(), ""},
  };
  for (const auto& c : cases) {
    // Many cases share a question name, so the value is added to tell them apart in a failure
    // report.
    SCOPED_TRACE(c.name + " " + c.value.repr());
    EXPECT_EQ(message_of<ValueError>([&] { form.validate_answer(c.name, c.value, &cat); }), c.error);
  }

  // An unknown question is a lookup error, kept apart from the ValueError that a bad answer gives.
  EXPECT_THROW(form.validate_answer("zz", 1), KeyError);
  // A list can never be a code.
  EXPECT_THROW(form.validate_answer("s", Value::list({1})), TypeError);
  // The same holds one level down: a list inside a multi answer is a type error, not one more
  // entry among the invalid codes.
  EXPECT_THROW(form.validate_answer("m", Value::list({Value::list({1})})), TypeError);
  // Choices are resolved before the list test.
  EXPECT_EQ(message_of<ValueError>([&] { form.validate_answer("mc", 1); }),
            "Choices reference a concept but no catalog was provided.");
}

}  // namespace
}  // namespace oru::questionnaire
