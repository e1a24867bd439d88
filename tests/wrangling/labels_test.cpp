// Variable and value labels: forms of the categories, checks by measurement
// type, and every pair checked before any column is relabelled.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "core/sample_internals.hpp"
#include "fixtures.hpp"

namespace oru::wrangling_test {
namespace {

using questionnaire::Label;
using questionnaire::ValueLabels;

// a, b and c are nominal, age is an integer (discrete), inc real (continuous).
Sample people() {
  // The three text columns are set to NOMINAL so that they accept value labels. age and inc keep
  // the types the sample gives them, and age being DISCRETE is what the refusal tests rely on.
  Sample s(table(R"({"a": ["x", "y"], "b": ["u", "v"], "c": ["p", "q"], "age": [30, 40], "inc": [1.5, 2.5]})"));
  for (const char* name : {"a", "b", "c"}) s.set_type(name, MeasurementType::NOMINAL);
  return s;
}

// The calls build on one another in a single sample, so each step also shows how a new label
// record replaces the one before it.
TEST(Labels, VariableLabelsAndGlobalAndPerVariableForms) {
  Sample s = people();
  // A sample has no label map at all until the first labelling; the pointer is null, not a pointer
  // to an empty map.
  EXPECT_EQ(oru::detail::internals(s)._labels(), nullptr);
  EXPECT_EQ(&s.wrangling().apply_labels("a", "Alpha"), &s);
  ASSERT_NE(oru::detail::internals(s)._labels(), nullptr);
  EXPECT_EQ(oru::detail::internals(s)._labels()->at("a"), Label("Alpha"));

  const ValueLabels yes_no{{1, "Yes"}, {0, "No"}};
  // A plain mapping applies to all the listed columns, so a and b both get the same two value
  // labels.
  s.wrangling().apply_labels(ColumnsArg({"a", "b"}), ColumnsArg({"A", "B"}), LabelCategories(yes_no));
  EXPECT_EQ(oru::detail::internals(s)._labels()->at("a"), Label("A", yes_no));
  EXPECT_EQ(oru::detail::internals(s)._labels()->at("b"), Label("B", yes_no));

  // In the per-variable form a null entry, as for b, and no entry, as for c, both mean a label
  // without value labels. The record is replaced whole, so b does not keep the yes and no labels
  // of the previous call.
  const PerVarCategories per_var{{"a", ValueLabels{{1, "one"}}}, {"b", std::nullopt}};
  s.wrangling().apply_labels(ColumnsArg({"a", "b", "c"}), ColumnsArg({"A2", "B2", "C2"}), LabelCategories(per_var));
  EXPECT_EQ(oru::detail::internals(s)._labels()->at("a"), Label("A2", ValueLabels{{1, "one"}}));
  EXPECT_EQ(oru::detail::internals(s)._labels()->at("b"), Label("B2"));  // the old value labels are gone
  EXPECT_EQ(oru::detail::internals(s)._labels()->at("c"), Label("C2"));
  EXPECT_EQ(oru::detail::internals(s)._labels()->keys(), (Names{"a", "b", "c"}));

  // Empty mappings give no value labels, whatever the type.
  s.wrangling().apply_labels("age", "Age", LabelCategories(ValueLabels{}));
  EXPECT_EQ(oru::detail::internals(s)._labels()->at("age"), Label("Age"));
}

TEST(Labels, MeasurementTypeDecidesValueLabels) {
  Sample s = people();
  // age was never given a type by the test, so DISCRETE in the message is the type taken from its
  // integers.
  const auto err = error_of<MethodError>(
      [&] { s.wrangling().apply_labels("age", "Age", LabelCategories(ValueLabels{{1, "x"}})); });
  ASSERT_TRUE(err);
  EXPECT_EQ(err->code(), "METHOD_NOT_APPLICABLE");
  EXPECT_EQ(err->detail(), "'value labels' cannot be used here: variable 'age' is measured as DISCRETE.");
  EXPECT_EQ(err->param(), "age");
  EXPECT_EQ(err->where(), "wrangling.apply_labels");
  EXPECT_EQ(err->hint(),
            "Value labels are supported for NOMINAL/ORDINAL/BOOLEAN only. Remove `categories` or convert the "
            "measurement type.");

  struct Case {
    MeasurementType type;
    bool allowed;
  };
  // inc holds 1.5 and 2.5 in every round and only its declared type changes. The code 1 matches
  // neither value and is still accepted for the last three types, so the type alone decides and
  // the data are not consulted.
  for (const Case& c : {Case{MeasurementType::CONTINUOUS, false}, Case{MeasurementType::STRING, false},
                        Case{MeasurementType::DATETIME, false}, Case{MeasurementType::NOMINAL, true},
                        Case{MeasurementType::ORDINAL, true}, Case{MeasurementType::BOOLEAN, true}}) {
    SCOPED_TRACE(std::string(enum_name(c.type)));
    Sample t = people();
    t.set_type("inc", c.type);
    // Wrapping the call in a lambda lets both branches test exactly the same request.
    auto call = [&] { t.wrangling().apply_labels("inc", "Income", LabelCategories(ValueLabels{{1, "x"}})); };
    if (c.allowed) {
      EXPECT_NO_THROW(call());
    } else {
      EXPECT_THROW(call(), MethodError);
    }
  }
  // A column the schema has no record of takes value labels.
  Sample t = people();
  // mutate adds the column without giving it a measurement type, and the check refuses only known
  // unsuitable types. The code 60 is the first age doubled, 30 * 2.
  Sample u = t.wrangling().mutate({{"new", frame::col("age") * 2}});
  u.wrangling().apply_labels("new", "New", LabelCategories(ValueLabels{{60, "sixty"}}));
  EXPECT_TRUE(oru::detail::internals(u)._labels()->at("new").categories());
}

// Several cases pair a valid column with a bad one listed after it, so writing labels while
// checking would leave the valid column relabelled and fail the snapshot comparison.
TEST(Labels, RefusalsComeBeforeAnyRecordIsWritten) {
  const double nan = std::nan("");
  struct Case {
    std::string name;
    // The accessor is passed by value but stays bound to its sample, so whatever a case does shows
    // up in s.
    std::function<void(Wrangling)> call;
    std::string code;
    std::string where;
    // An empty detail means that the text is not compared for that case.
    std::string detail;
  };
  // The mapping for "smoker" is checked although that column is neither listed nor in the table,
  // and the location names it. With overwrite off, b collides with the label set in the loop,
  // while c listed twice collides with itself: its second entry counts as already labelled.
  const std::vector<Case> cases{
      {"lengths", [](Wrangling w) { w.apply_labels(ColumnsArg({"a", "b"}), "Age"); }, "LABELS_LENGTH_MISMATCH",
       "wrangling.apply_labels", "Lengths differ: vars=2 labels=1"},
      {"missing column", [](Wrangling w) { w.apply_labels(ColumnsArg({"a", "nope"}), ColumnsArg({"A", "N"})); },
       "MISSING_COLUMNS", "wrangling.apply_labels", "Missing: 'nope'."},
      {"NaN code, global", [nan](Wrangling w) { w.apply_labels("a", "A", LabelCategories(ValueLabels{{1, "x"}, {nan, "y"}})); },
       "LABEL_NAN_KEY", "wrangling.apply_labels:global", ""},
      {"NaN code of a column not listed",
       [nan](Wrangling w) {
         w.apply_labels("a", "A", LabelCategories(PerVarCategories{{"a", ValueLabels{{1, "x"}}}, {"smoker", ValueLabels{{nan, "y"}}}}));
       },
       "LABEL_NAN_KEY", "wrangling.apply_labels (smoker)", ""},
      {"type of a later column",
       [](Wrangling w) {
         w.apply_labels(ColumnsArg({"a", "age"}), ColumnsArg({"A", "Age"}), LabelCategories(ValueLabels{{1, "x"}}));
       },
       "METHOD_NOT_APPLICABLE", "wrangling.apply_labels", ""},
      {"overwrite off, later column labelled",
       [](Wrangling w) { w.apply_labels(ColumnsArg({"c", "b"}), ColumnsArg({"C", "B"}), std::nullopt, {.overwrite = false}); },
       "METHOD_NOT_APPLICABLE", "wrangling.apply_labels",
       "'apply_labels' cannot be used here: variable 'b' already has labels; set overwrite=True to replace."},
      {"overwrite off, column listed twice",
       [](Wrangling w) { w.apply_labels(ColumnsArg({"c", "c"}), ColumnsArg({"C", "D"}), std::nullopt, {.overwrite = false}); },
       "METHOD_NOT_APPLICABLE", "wrangling.apply_labels", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sample s = people();
    // b is labelled before the snapshot, which gives the overwrite case something to collide with
    // and makes sure that an existing map survives each refusal.
    s.wrangling().apply_labels("b", "Bee");
    const Snapshot before = snap(s);
    // Catching the common base type lets one loop cover all the refusals; the code tells them
    // apart.
    const auto err = error_of<OruError>([&] { c.call(s.wrangling()); });
    ASSERT_TRUE(err);
    EXPECT_EQ(err->code(), c.code);
    EXPECT_EQ(err->where(), c.where);
    if (!c.detail.empty()) {
      EXPECT_EQ(err->detail(), c.detail);
    }
    expect_unchanged(s, before);
  }
  // The first refusal on a sample without labels leaves them unset.
  Sample s = people();
  EXPECT_THROW(s.wrangling().apply_labels(ColumnsArg({"a", "b"}), "A"), MethodError);
  // The map must stay null here, whereas a non-strict call that skips all its columns does create
  // an empty one.
  EXPECT_EQ(oru::detail::internals(s)._labels(), nullptr);
}

TEST(Labels, LengthMismatchFields) {
  Sample s = people();
  const auto err = error_of<MethodError>([&] { s.wrangling().apply_labels(ColumnsArg({"a", "b"}), "Age"); });
  ASSERT_TRUE(err);
  EXPECT_EQ(err->title(), "Label assignment mismatch");
  EXPECT_EQ(err->expected(), Value("len(vars) == len(labels)"));
  // The counts are reported as a dictionary, and a single text counts as a list of one: two
  // variables against one label.
  EXPECT_EQ(err->got(), Value::dict(ValueDict{{"vars", 2}, {"labels", 1}}));
  EXPECT_EQ(err->hint(), "Provide one label per variable name.");
}

TEST(Labels, NonStrictSkipsMissingColumns) {
  Sample s = people();
  // nope is skipped and a, listed after it, is still labelled.
  s.wrangling().apply_labels(ColumnsArg({"nope", "a"}), ColumnsArg({"N", "A"}), std::nullopt, {.strict = false});
  EXPECT_EQ(oru::detail::internals(s)._labels()->keys(), (Names{"a"}));
  Sample t = people();
  // The NaN code would be refused for a column that exists. Here the only column is skipped, so
  // its categories are never judged and the call succeeds with an empty map.
  t.wrangling().apply_labels("nope", "N", LabelCategories(ValueLabels{{std::nan(""), "x"}}), {.strict = false});
  ASSERT_NE(oru::detail::internals(t)._labels(), nullptr);
  EXPECT_TRUE(oru::detail::internals(t)._labels()->empty());
}

TEST(Labels, TextCodeNaNIsAnOrdinaryCode) {
  Sample s = people();
  // Only a numeric NaN is refused as a code; the text "NaN" compares equal to itself like any
  // other text.
  s.wrangling().apply_labels("a", "A", LabelCategories(ValueLabels{{"NaN", "missing"}}));
  EXPECT_EQ(oru::detail::internals(s)._labels()->at("a").categories()->size(), 1U);
}

TEST(Labels, SharedWithSamplesMadeByMutate) {
  Sample s = people();
  // s is labelled before the mutate so that a map already exists to be shared.
  s.wrangling().apply_labels("a", "A");
  Sample t = s.wrangling().mutate({});
  t.wrangling().apply_labels("b", "B");
  // Both samples refer to one label map, so labelling t also changes s, even though mutate gave t
  // a table of its own.
  EXPECT_TRUE(oru::detail::internals(s)._labels()->contains("b"));
}

}  // namespace
}  // namespace oru::wrangling_test
