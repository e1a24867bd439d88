// The family mechanism (codes, short representations) and the dimension factories.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "errors/fields.hpp"
#include "oru/core/warnings.hpp"
#include "oru/errors/errors.hpp"
#include "oru/errors/io_errors.hpp"
#include "oru/errors/singleton_errors.hpp"

namespace {

using oru::Category;
using oru::DimensionError;
using oru::ErrorOptions;
using oru::OruError;
using oru::Value;
using oru::errors_testing::expect_fields;
using oru::errors_testing::Fields;

// Builds an error of one type from a title, a detail and options.
using Make = std::function<OruError(ErrorOptions)>;
// Turns a constructor into a plain function, so that unrelated error types fit in one table. E
// must be OruError or derive from it, and must accept a title, a detail and options.
template <class E>
Make make() {
  // The declared return type keeps only the OruError part of an E. The code survives, because it
  // was settled while E was being constructed, but an overridden type_name does not. That is
  // enough for the code checks and unfit for checks of the short representation.
  return [](ErrorOptions o) -> OruError { return E("T", "D", std::move(o)); };
}

// Checks what each type does with its code at construction, for three inputs: no code, the general
// ORU_ERROR, and a specific code.
TEST(ErrorFamilies, CodeStep) {
  struct Case {
    const char* type;
    Make build;
    const char* family_code;  // what a missing or "ORU_ERROR" code becomes
  };
  // The rows from DimensionError to ModelError put in a code of their own; the others stay at
  // ORU_ERROR. The last two share their names with families but live in other_errors, and they do
  // not take the family code.
  const std::vector<Case> cases = {
      {"OruError", make<OruError>(), "ORU_ERROR"},
      {"DimensionError", make<DimensionError>(), "DIMENSION_ERROR"},
      {"IoError", make<oru::IoError>(), "IO_ERROR"},
      {"LabelError", make<oru::LabelError>(), "LABEL_ERROR"},
      {"MethodError", make<oru::MethodError>(), "METHOD_ERROR"},
      {"ModelError", make<oru::ModelError>(), "MODEL_ERROR"},
      {"SingletonError", make<oru::SingletonError>(), "ORU_ERROR"},
      {"SinglePSUError", make<oru::SinglePSUError>(), "ORU_ERROR"},
      {"ProbError", make<oru::ProbError>(), "ORU_ERROR"},
      {"CertaintyError", make<oru::CertaintyError>(), "ORU_ERROR"},
      {"OruWarningsError", make<oru::OruWarningsError>(), "ORU_ERROR"},
      {"plain MethodError", make<oru::other_errors::MethodError>(), "ORU_ERROR"},
      {"plain DimensionError", make<oru::other_errors::DimensionError>(), "ORU_ERROR"},
  };
  for (const Case& c : cases) {
    // Each check builds a new error, so no code set earlier can leak into the next one.
    EXPECT_EQ(c.build({}).code(), c.family_code) << c.type;
    // Passing the general code counts as passing none: a DimensionError given ORU_ERROR still ends
    // up with DIMENSION_ERROR.
    EXPECT_EQ(c.build({.code = "ORU_ERROR"}).code(), c.family_code) << c.type;
    // A specific code is kept by all the types in the table.
    EXPECT_EQ(c.build({.code = "MARGIN_NA"}).code(), "MARGIN_NA") << c.type;
    // The step runs at construction only.
    OruError e = c.build({});
    // For the DimensionError row the code goes from DIMENSION_ERROR back to ORU_ERROR here and
    // stays there.
    e.set_code("ORU_ERROR");
    EXPECT_EQ(e.code(), "ORU_ERROR") << c.type;
  }
}

// Checks the two forms of repr: one lists every field with its full text, the other shows title,
// detail and code and cuts a long detail.
TEST(ErrorFamilies, ShortRepresentations) {
  // Long enough to be cut in the short form, so a family row that shortened its detail would fail.
  const std::string long_detail(300, 'd');
  // What follows the detail when only the code is set. It starts with the comma after the closing
  // quote and ends with the bracket, so a row adds it straight to its detail. Unset fields print
  // as None, http_status prints its default of 400, and the three style overrides come last under
  // names with an underscore.
  const std::string all_fields_tail =
      ", code='C', where=None, param=None, got=None, expected=None, hint=None, docs_url=None, extra=None, "
      "http_status=400, _PANEL_BORDER=None, _HEADER_STYLE=None, _TITLE_STYLE=None)";
  struct Case {
    const char* name;
    std::string repr;  // taken from the error of its own type (a copy into OruError would slice it)
    std::string expected;
  };
  // SingletonError uses the full form although it has no family code, so the two traits are
  // independent. In the cut form the limit applies to the quoted text: the opening quote, 118
  // letters and the ellipsis make 120 characters, and the closing quote is lost. Texts as short as
  // D are shown whole.
  const std::vector<Case> cases = {
      {"families show every field in full", DimensionError("T", long_detail, {.code = "C"}).repr(),
       "DimensionError(title='T', detail='" + long_detail + "'" + all_fields_tail},
      {"IoError", oru::IoError("T", long_detail, {.code = "C"}).repr(),
       "IoError(title='T', detail='" + long_detail + "'" + all_fields_tail},
      {"LabelError", oru::LabelError("T", "D", {.code = "C"}).repr(), "LabelError(title='T', detail='D'" + all_fields_tail},
      {"MethodError", oru::MethodError("T", "D", {.code = "C"}).repr(),
       "MethodError(title='T', detail='D'" + all_fields_tail},
      {"ModelError", oru::ModelError("T", "D", {.code = "C"}).repr(), "ModelError(title='T', detail='D'" + all_fields_tail},
      {"SingletonError", oru::SingletonError("T", "D", {.code = "C"}).repr(),
       "SingletonError(title='T', detail='D'" + all_fields_tail},
      {"got before expected, overrides shown",
       DimensionError("T", "D", {.code = "C", .where = "w", .got = 1, .expected = Value::list({"a"}),
                                 .extra = oru::ValueDict{{"k", 1}}, .http_status = 500,
                                 .panel_border_override = "green"})
           .repr(),
       "DimensionError(title='T', detail='D', code='C', where='w', param=None, got=1, expected=['a'], hint=None, "
       "docs_url=None, extra={'k': 1}, http_status=500, _PANEL_BORDER='green', _HEADER_STYLE=None, "
       "_TITLE_STYLE=None)"},
      {"plain classes have the cut form under their own name", oru::SinglePSUError("T", long_detail).repr(),
       "SinglePSUError(title='T', detail='" + std::string(118, 'd') + "\u2026, code='ORU_ERROR')"},
      {"ProbError", oru::ProbError("T", "D", {.code = "P"}).repr(), "ProbError(title='T', detail='D', code='P')"},
      {"CertaintyError", oru::CertaintyError("T", "D").repr(), "CertaintyError(title='T', detail='D', code='ORU_ERROR')"},
      {"OruWarningsError", oru::OruWarningsError("T", "D").repr(),
       "OruWarningsError(title='T', detail='D', code='ORU_ERROR')"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.repr, c.expected) << c.name;
}

// Checks that a family changes nothing in the rendered output when its fields equal those of the
// base.
TEST(ErrorFamilies, FamiliesRenderLikeTheBase) {
  // The code has to be given: without it the base would hold ORU_ERROR and the family
  // METHOD_ERROR, and the two would no longer have equal fields.
  const ErrorOptions o{.code = "C", .where = "w", .got = 1, .hint = "h"};
  const OruError base("T", "D", o);
  const oru::MethodError family("T", "D", o);
  // repr is missing from these comparisons because it starts with the type name and so must
  // differ.
  EXPECT_EQ(family.to_string(), base.to_string());
  EXPECT_EQ(family.summary(), base.summary());
  EXPECT_EQ(family.ansi(), base.ansi());
  EXPECT_EQ(family.markdown(), base.markdown());
  EXPECT_EQ(family.html(), base.html());
  EXPECT_EQ(family.to_dict(), base.to_dict());
}

// A caller's own subtype: the factories build it, with the factory's code.
class ColumnsError : public DimensionError {
 public:
  using DimensionError::DimensionError;
  // This name is what repr prints in front of the fields; without the override the inherited name
  // would be used.
  [[nodiscard]] std::string_view type_name() const noexcept override { return "ColumnsError"; }
};

// Checks that a factory can return a caller's type, chosen by the template argument, and that
// codes work as they do in the parent.
TEST(DimensionError, FactoryBuildsASubtype) {
  const ColumnsError e = DimensionError::missing_columns<ColumnsError>("w", "columns", {"a"});
  EXPECT_EQ(e.code(), "MISSING_COLUMNS");
  // Searching backwards from position 0 can match only at the very start, so this tests for a
  // prefix and leaves the rest of the text open.
  EXPECT_EQ(e.repr().rfind("ColumnsError(title='Column(s) not found'", 0), 0U);
  // The inherited constructor runs the parent's code step, so a subtype without a code gets the
  // parent's family code.
  EXPECT_EQ(ColumnsError("T", "D").code(), "DIMENSION_ERROR");
}

// Checks the dimension factories, with most rows spent on how lists of keys, levels and columns
// are reduced and printed.
TEST(DimensionError, Factories) {
  struct Case {
    const char* name;
    DimensionError error;
    Fields expected;
  };
  // Domain keys are made distinct and sorted, so 2, 1, 2 becomes [1, 2]. Numbers go before texts,
  // which gives [1, '1'], and equal values count once with the first one kept, so 1.0 and true
  // give [1.0]. Expected group levels keep the caller's order and print as a tuple in the detail,
  // hence ('M',) for one level, but as a list in the expected field. An empty list of available
  // columns still produces a preview, while leaving it out produces no extra.
  const std::vector<Case> cases = {
      {"invalid_n", DimensionError::invalid_n("sample.head", -1),
       {.title = "Invalid row count",
        .detail = "Parameter 'n' must be a non-negative integer or None.",
        .code = "INVALID_N",
        .where = "sample.head",
        .param = "n",
        .got = "-1",
        .expected = "'n >= 0 or None'",
        .hint = "Use None to select all rows."}},
      {"invalid_n with unset defaults and a docs address",
       DimensionError::invalid_n(std::nullopt, "x", {.expected = std::nullopt, .hint = std::nullopt, .docs_url = "u"}),
       {.title = "Invalid row count",
        .detail = "Parameter 'n' must be a non-negative integer or None.",
        .code = "INVALID_N",
        .param = "n",
        .got = "'x'",
        .docs_url = "u"}},
      {"missing_columns", DimensionError::missing_columns("wrangling.mutate", "columns", {"age", "sex"}),
       {.title = "Column(s) not found",
        .detail = "Missing: 'age', 'sex'.",
        .code = "MISSING_COLUMNS",
        .where = "wrangling.mutate",
        .param = "columns",
        .got = "['age', 'sex']",
        .expected = "'subset of dataframe columns'",
        .hint = "Check spelling or inspect df.columns."}},
      {"missing_columns with nothing missing and no columns available",
       DimensionError::missing_columns("w", "p", {}, {.available = std::vector<std::string>{}}),
       {.title = "Column(s) not found",
        .detail = "Missing: .",
        .code = "MISSING_COLUMNS",
        .where = "w",
        .param = "p",
        .got = "[]",
        .expected = "'subset of dataframe columns'",
        .hint = "Check spelling or inspect df.columns.",
        .extra = "{'available_preview': []}"}},
      {"sample_too_large", DimensionError::sample_too_large("sampling.srs", 10, 5),
       {.title = "Sampling failed",
        .detail = "Requested n=10 exceeds available rows=5 for sampling without replacement.",
        .code = "SAMPLE_TOO_LARGE",
        .where = "sampling.srs",
        .param = "n",
        .got = "10",
        .expected = "'n \u2264 5'",
        .hint = "When sampling without replacement, ensure n \u2264 number of rows."}},
      {"empty_estimates", DimensionError::empty_estimates("TTestOneGroup"),
       {.title = "No estimates to display",
        .detail = "The table/test has no estimate rows.",
        .code = "EMPTY_ESTIMATES",
        .where = "TTestOneGroup",
        .param = "estimates",
        .hint = "Run an analysis first or pass non-empty estimates."}},
      {"domain_keys_mismatch: distinct and sorted",
       DimensionError::domain_keys_mismatch("calibrate", "region", {2, 1, 2}, {3, 1}),
       {.title = "Domain keys mismatch",
        .detail = "For domain 'region', expected keys [1, 2], got [1, 3].",
        .code = "DOMAIN_KEYS_MISMATCH",
        .where = "calibrate",
        .param = "region",
        .got = "[1, 3]",
        .expected = "[1, 2]",
        .hint = "Align your provided levels/controls with the domain categories."}},
      {"domain_keys_mismatch: texts beside numbers still report",
       DimensionError::domain_keys_mismatch("calibrate", "region", {"1", 1}, {1.0, true}),
       {.title = "Domain keys mismatch",
        .detail = "For domain 'region', expected keys [1, '1'], got [1.0].",
        .code = "DOMAIN_KEYS_MISMATCH",
        .where = "calibrate",
        .param = "region",
        .got = "[1.0]",
        .expected = "[1, '1']",
        .hint = "Align your provided levels/controls with the domain categories."}},
      {"group_levels_mismatch",
       DimensionError::group_levels_mismatch("TTestTwoGroups", "sex", {"M", "F"}, {"F", "M", "X", "F"}),
       {.title = "Group levels mismatch",
        .detail = "Group 'sex' expected levels ('M', 'F'), but estimates include ['F', 'M', 'X'].",
        .code = "GROUP_LEVELS_MISMATCH",
        .where = "TTestTwoGroups",
        .param = "sex",
        .got = "['F', 'M', 'X']",
        .expected = "['M', 'F']",
        .hint = "Ensure estimates only include the two requested levels."}},
      {"group_levels_mismatch with one level", DimensionError::group_levels_mismatch("w", "sex", {"M"}, {"M", "M"}),
       {.title = "Group levels mismatch",
        .detail = "Group 'sex' expected levels ('M',), but estimates include ['M'].",
        .code = "GROUP_LEVELS_MISMATCH",
        .where = "w",
        .param = "sex",
        .got = "['M']",
        .expected = "['M']",
        .hint = "Ensure estimates only include the two requested levels."}},
  };
  for (const Case& c : cases) expect_fields(c.error, c.expected, c.name);
}

// Checks the cap on the preview with 120 columns, well above the fifty that are kept.
TEST(DimensionError, AvailablePreviewKeepsTheFirstFifty) {
  std::vector<std::string> available;
  // The names run from c0 to c119, so each one tells its position.
  for (int i = 0; i < 120; ++i) available.push_back(std::string("c").append(std::to_string(i)));
  const auto e = DimensionError::missing_columns("w", "p", {"x"}, {.available = available});
  const Value& preview = e.extra()->at("available_preview");
  // Fatal, unlike the other checks, because front and back below need a list that is not empty.
  ASSERT_EQ(preview.items().size(), 50U);
  EXPECT_EQ(preview.items().front(), Value("c0"));
  // The last entry proves which end was kept: the final fifty columns would have been c70 to c119.
  EXPECT_EQ(preview.items().back(), Value("c49"));
}

}  // namespace
