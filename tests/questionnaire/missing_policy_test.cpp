/*
 * Checks which values count as missing and how they are replaced or shown, first for single values
 * and sequences, then for data frame expressions. Null and NaN are missing by default without any
 * scheme; codes are missing only by a scheme, through its missing set or, when kinds are selected,
 * through the kind of the code. is_missing_value decides for one value, and recode_for_analysis
 * turns such values into null. The frame functions build expressions that apply similar rules to a
 * column when select evaluates them. Two shared schemes serve the tests: one with a missing set
 * and one with kinds only.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "oru/frame/dataframe.hpp"
#include "oru/frame/expr.hpp"
#include "questionnaire/label_keys.hpp"
#include "support.hpp"

namespace oru::questionnaire {
namespace {

using test::kNaN;

// Missing set {8, 9}; 9 refused, 8 don't know; 1 and 2 are answers.
const CategoryScheme kScheme("q", "q", {{1, "Yes"}, {2, "No"}, {8, "Don't know"}, {9, "Refused"}},
                             {.missing = CodeSet{8, 9},
                              .missing_kinds = MissingKindMap{{9, MissingKind::REFUSED}, {8, MissingKind::DONT_KNOW}}});
// Kinds but no missing set (as a directly built scheme may have).
const CategoryScheme kKindsOnly("k", "k", {{1, "Yes"}, {9, "Refused"}},
                                {.missing_kinds = MissingKindMap{{9, MissingKind::REFUSED}}});

TEST(IsMissingValue, Policy) {
  struct Case {
    const char* label;
    Value value;
    // Without a scheme no code can be missing, so 9 is then an ordinary number.
    std::optional<CategoryScheme> scheme;
    // Left at their defaults, the options treat null and NaN as missing and select no kinds, so
    // the missing set decides about codes.
    MissingPolicyOptions options;
    bool missing;
  };
  // Given kinds replace the missing set as the test for codes. Code 9 of kKindsOnly is not missing
  // by default, as that scheme has no set, but is once REFUSED is selected. With REFUSED alone,
  // code 8 of kScheme is not missing although its set lists it. An empty selection is not the same
  // as none: it matches no code, while null still counts. Codes match by value, so 9.0 is the code
  // 9 but the text "9" is not.
  const Case cases[] = {
      {"null", Value(), std::nullopt, {}, true},
      {"null not treated", Value(), std::nullopt, {.treat_null = false}, false},
      {"NaN", kNaN, std::nullopt, {}, true},
      {"NaN not treated", kNaN, std::nullopt, {.treat_nan = false}, false},
      {"NaN not treated, scheme", kNaN, kScheme, {.treat_nan = false}, false},
      {"no scheme", 9, std::nullopt, {}, false},
      {"missing code", 9, kScheme, {}, true},
      {"as a real", 9.0, kScheme, {}, true},
      {"as a text", "9", kScheme, {}, false},
      {"an answer", 1, kScheme, {}, false},
      {"true is 1", true, CategoryScheme("s", "s", {{1, "a"}}, {.missing = CodeSet{1}}), {}, true},
      {"kinds but no missing set", 9, kKindsOnly, {}, false},
      {"kinds decide when given", 9, kKindsOnly, {.kinds = MissingKindSet{MissingKind::REFUSED}}, true},
      {"refused selected", 9, kScheme, {.kinds = MissingKindSet{MissingKind::REFUSED}}, true},
      {"don't know not selected", 8, kScheme, {.kinds = MissingKindSet{MissingKind::REFUSED}}, false},
      {"empty kinds: no code", 9, kScheme, {.kinds = MissingKindSet{}}, false},
      {"empty kinds: null still", Value(), kScheme, {.kinds = MissingKindSet{}}, true},
      {"a list is no code", Value::list({9}), kScheme, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(is_missing_value(c.value, c.scheme, c.options), c.missing);
  }
}

TEST(RecodeForAnalysis, ReplacesMissingByNull) {
  const std::vector<Value> seq{1, Value(), 9, kNaN, "9"};
  // The result keeps the length and positions of the input: null, the code 9 and NaN become null,
  // while 1 and the text "9" pass through.
  const std::vector<Value> out = recode_for_analysis(seq, kScheme);
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0], Value(1));
  EXPECT_TRUE(out[1].is_null());
  EXPECT_TRUE(out[2].is_null());
  EXPECT_TRUE(out[3].is_null());
  EXPECT_EQ(out[4], Value("9"));

  // Switching NaN off leaves it in place as NaN; codes and null are still handled as before.
  const std::vector<Value> kept = recode_for_analysis(seq, kScheme, {.treat_nan = false});
  EXPECT_TRUE(_is_nan(kept[3]));
  EXPECT_EQ(seq[2], Value(9));  // the input is unchanged
}

TEST(DisplayText, TextsAndTextForms) {
  struct Case {
    Value value;
    std::optional<CategoryScheme> scheme;
    std::string null_text;
    std::string text;
  };
  // Null and NaN give null_text. A code with a text gives that text, also when it arrives as 9.0.
  // Anything else falls back to its own text form, so 5 has no entry and shows "5", and the text
  // "9" shows itself. Reals keep a decimal point or exponent: 2.0 gives "2.0" and 1e-5 gives
  // "1e-05".
  const Case cases[] = {
      {Value(), std::nullopt, "", ""},        {Value(), kScheme, "NA", "NA"},  {kNaN, kScheme, "", ""},
      {9, kScheme, "", "Refused"},            {9.0, kScheme, "", "Refused"},   {"9", kScheme, "", "9"},
      {5, kScheme, "", "5"},                  {2.0, std::nullopt, "", "2.0"},  {true, std::nullopt, "", "True"},
      {1e-5, std::nullopt, "", "1e-05"},      {1e16, std::nullopt, "", "1e+16"},
      {-test::kInf, std::nullopt, "", "-inf"}, {"text", std::nullopt, "", "text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.repr());
    EXPECT_EQ(display_text(c.value, c.scheme, {.null_text = c.null_text}), c.text);
  }
}

// Five rows with the codes 8 and 9 in an integer and in a real column. q1 has a null in its third
// row; x has NaN in the second and null in the fourth, so both kinds of absence can be told apart
// by position.
frame::DataFrame survey() {
  using frame::Column;
  return frame::DataFrame({
      frame::Series("q1", Column::from_optional_int64({1, 9, std::nullopt, 8, 2})),
      frame::Series("x", Column::from_optional_doubles({1.0, kNaN, 9.0, std::nullopt, 8.0})),
  });
}

// Writes each cell as text so that columns of different types compare with one list. Validity is
// tested before the value is read. The repr keeps quotes, so the text '1' of a cast column differs
// from the integer 1.
std::vector<std::string> shown(const frame::Column& c) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < c.size(); ++i) out.push_back(c.is_valid(i) ? c.value(i).repr() : "None");
  return out;
}

TEST(FrameMissingPolicy, MaskAnalysisAndDisplay) {
  const frame::DataFrame df = survey();
  using V = std::vector<std::string>;
  struct Case {
    const char* label;
    frame::Expr expr;
    std::string name;
    V values;
  };
  const std::optional<CategoryScheme> none;
  // Here the missing set is given but empty, so no code is missing and the mask marks only the
  // null row.
  const CategoryScheme empty_missing = kScheme.clone({.missing = CodeSet{}});
  // For q1 = 1, 9, null, 8, 2 the missing set marks rows two to four, while DONT_KNOW alone marks
  // the null and the 8. A frame null is marked whatever kinds are selected. Analysis keeps the
  // column name unless an alias with text is given. Display appends "_label" to a column given by
  // name and uses plain "label" for an expression. In display, a code without a text is shown as
  // its number, and null stays null.
  const Case cases[] = {
      {"mask without scheme", frame_mask("q1", none), "q1", {"False", "False", "True", "False", "False"}},
      {"mask of a real column", frame_mask("x", none), "x", {"False", "True", "False", "True", "False"}},
      {"mask with the missing set", frame_mask("q1", kScheme), "q1", {"False", "True", "True", "True", "False"}},
      {"mask with an empty missing set", frame_mask("q1", empty_missing), "q1",
       {"False", "False", "True", "False", "False"}},
      {"mask with kinds", frame_mask("q1", kScheme, MissingKindSet{MissingKind::DONT_KNOW}), "q1",
       {"False", "False", "True", "True", "False"}},
      {"mask with empty kinds", frame_mask("q1", kScheme, MissingKindSet{}), "q1",
       {"False", "False", "True", "False", "False"}},
      {"integer codes on a real column", frame_mask(frame::col("x") * 1.0, kScheme), "x",
       {"False", "True", "True", "True", "True"}},
      {"analysis keeps the name", frame_to_analysis("q1", kScheme), "q1", {"1", "None", "None", "None", "2"}},
      {"analysis with an alias", frame_to_analysis("q1", kScheme, std::nullopt, "q1_a"), "q1_a",
       {"1", "None", "None", "None", "2"}},
      {"analysis with an empty alias", frame_to_analysis("q1", kScheme, std::nullopt, ""), "q1",
       {"1", "None", "None", "None", "2"}},
      {"analysis of an expression", frame_to_analysis(frame::col("x").alias("y"), kScheme), "y",
       {"1.0", "None", "None", "None", "None"}},
      {"analysis by kind", frame_to_analysis("q1", kScheme, MissingKindSet{MissingKind::REFUSED}), "q1",
       {"1", "None", "None", "8", "2"}},
      {"display", frame_to_display("q1", kScheme), "q1_label", {"'Yes'", "'Refused'", "None", "'Don\\'t know'", "'No'"}},
      {"display of an expression", frame_to_display(frame::col("q1") + 0, kScheme), "label",
       {"'Yes'", "'Refused'", "None", "'Don\\'t know'", "'No'"}},
      {"display with an alias", frame_to_display("q1", kScheme, "txt"), "txt",
       {"'Yes'", "'Refused'", "None", "'Don\\'t know'", "'No'"}},
      {"display without scheme casts", frame_to_display("q1", none), "q1_label", {"'1'", "'9'", "None", "'8'", "'2'"}},
      {"display of codes without text", frame_to_display("q1", CategoryScheme("s", "s", {{9, "R"}})), "q1_label",
       {"'1'", "'R'", "None", "'8'", "'2'"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each expression is evaluated alone, so the frame has exactly one column. Its name is
    // asserted first because the next step fetches the column by that name.
    const frame::DataFrame out = df.select(std::vector<frame::Expr>{c.expr});
    ASSERT_EQ(out.columns(), std::vector<std::string>{c.name});
    const V got = shown(out.column(c.name).column());
    // repr() of a text with a single quote switches to double quotes.
    V want = c.values;
    for (auto& w : want)
      if (w == "'Don\\'t know'") w = "\"Don't know\"";
    EXPECT_EQ(got, want);
  }
}

}  // namespace
}  // namespace oru::questionnaire
