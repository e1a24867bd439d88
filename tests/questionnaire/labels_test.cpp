/*
 * Checks the rules for category schemes outside the catalogue: how make_scheme normalises its
 * input and completes the missing set, what validate_scheme_missing refuses, and how the helpers
 * for concepts, locales and NaN behave. make_scheme runs the same validation, whereas the
 * CategoryScheme constructor and clone do not, and the tests use that to build invalid schemes on
 * purpose. Codes compare by value across integers, reals and flags, but a text never equals a
 * number. Most tests are tables of cases, with a trace naming the failing row.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "questionnaire/label_keys.hpp"
#include "support.hpp"

namespace oru::questionnaire {
namespace {

using test::kNaN;
using test::label_error_of;

// Codes 8 and 9 have texts like missing answers, but the mapping alone does not make them missing.
// Each test states that through a missing set or kinds.
const ValueLabels kYesNo{{1, "Yes"}, {2, "No"}, {8, "Don't know"}, {9, "Refused"}};

TEST(MakeScheme, NormalisesConceptLocaleAndDerivesId) {
  struct Case {
    const char* label;
    std::string concept_;
    MakeSchemeOptions options;
    std::string id;
    std::string concept_out;
    std::optional<std::string> locale;
  };
  // The concept is trimmed, lowercased and its inner blanks become underscores; the locale is
  // lowercased with hyphens. The derived id joins both with a colon: "  Employment Status " and
  // "EN_us" give "employment_status:en-us". Without a locale there is no colon. An explicit id is
  // taken as it is, even when it is empty or has blanks around it.
  const Case cases[] = {
      {"blanks and mixed case", "  Employment Status ", {.locale = "EN_us"}, "employment_status:en-us",
       "employment_status", "en-us"},
      {"no locale", "Marital Status", {}, "marital_status", "marital_status", std::nullopt},
      {"empty locale is unset", "Marital Status", {.locale = ""}, "marital_status", "marital_status", std::nullopt},
      {"explicit id verbatim", "x", {.locale = "fr", .id = " My ID "}, " My ID ", "x", "fr"},
      {"explicit empty id", "x", {.id = ""}, "", "x", std::nullopt},
      {"non-ASCII concept", "ÉTAT Civil", {.locale = "fr_CA"}, "état_civil:fr-ca", "état_civil", "fr-ca"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const CategoryScheme s = make_scheme(c.concept_, kYesNo, c.options);
    EXPECT_EQ(s.id(), c.id);
    EXPECT_EQ(s.concept_(), c.concept_out);
    EXPECT_EQ(s.locale(), c.locale);
    EXPECT_EQ(s.mapping().keys(), kYesNo.keys());
  }
}

TEST(MakeScheme, CompletesMissingFromKinds) {
  // Kinds without a missing set imply one: their keys become the set, here {9}.
  const CategoryScheme completed = make_scheme("q", kYesNo, {.missing_kinds = MissingKindMap{{9, MissingKind::REFUSED}}});
  ASSERT_TRUE(completed.missing());
  EXPECT_EQ(*completed.missing(), CodeSet({9}));

  // Empty kinds have no keys to offer, so the missing set stays unset instead of becoming a given
  // but empty set. The two differ in validation.
  const CategoryScheme empty_kinds = make_scheme("q", kYesNo, {.missing_kinds = MissingKindMap{}});
  EXPECT_FALSE(empty_kinds.missing());

  // A given set is not touched. Code 8 may be missing without having a kind; only the reverse, a
  // kind for a code outside the set, is refused.
  const CategoryScheme given = make_scheme("q", kYesNo, {.missing = CodeSet{8, 9}, .missing_kinds = MissingKindMap{{9, MissingKind::REFUSED}}});
  EXPECT_EQ(*given.missing(), CodeSet({8, 9}));
}

TEST(ValidateSchemeMissing, FailuresAndTheirFields) {
  struct Case {
    const char* label;
    ValueLabels mapping;
    std::optional<CodeSet> missing;
    std::optional<MissingKindMap> kinds;
    bool strict;
    // The empty string marks a case that must pass; param and got are then not looked at.
    std::string code;  // empty: passes
    std::string param;
    std::string got;
  };
  const ValueLabels m128{{1, "a"}, {2, "b"}, {8, "c"}};
  // The checks run in a fixed order, and the first failure is reported. With mapping {1, 2},
  // missing {1} and a kind for 7, the code 7 breaks two rules, and the one about the mapping wins
  // over the one about the missing set. Offending codes are listed with numbers ascending before
  // texts, so {"z", 99, "a", 3.5} reads [3.5, 99, 'a', 'z']. Without strict, only the NaN key is
  // still refused.
  const Case cases[] = {
      {"missing code outside the mapping", m128, CodeSet{8, 99}, std::nullopt, true, "LABEL_INVALID_MISSING_CODES",
       "missing", "[99]"},
      {"offending codes ascending", m128, CodeSet{99, 98}, std::nullopt, true, "LABEL_INVALID_MISSING_CODES", "missing",
       "[98, 99]"},
      {"numbers before texts", m128, CodeSet{"z", 99, "a", 3.5}, std::nullopt, true, "LABEL_INVALID_MISSING_CODES",
       "missing", "[3.5, 99, 'a', 'z']"},
      {"kind codes checked before consistency", {{1, "a"}, {2, "b"}}, CodeSet{1},
       MissingKindMap{{7, MissingKind::DONT_KNOW}}, true, "LABEL_INVALID_MISSING_CODES", "missing_kinds", "[7]"},
      {"kinds outside the missing set", m128, CodeSet{}, MissingKindMap{{8, MissingKind::REFUSED}}, true,
       "LABEL_INCONSISTENT_MISSING_KINDS", "missing_kinds", "[8]"},
      {"NaN key even when not strict", {{kNaN, "x"}, {1, "a"}}, std::nullopt, std::nullopt, false, "LABEL_NAN_KEY",
       "mapping", "'NaN'"},
      {"not strict passes unknown codes", m128, CodeSet{99}, MissingKindMap{{7, MissingKind::SYSTEM}}, false, "", "",
       ""},
      {"1.0 and true are the code 1", {{1, "a"}}, CodeSet{1.0, true}, std::nullopt, true, "", "", ""},
      {"text 1 is not the code 1", {{1, "a"}}, CodeSet{"1"}, std::nullopt, true, "LABEL_INVALID_MISSING_CODES",
       "missing", "['1']"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Built with the constructor because it accepts contradictory sets; make_scheme would throw
    // before the function under test is called.
    const CategoryScheme s("id", "c", c.mapping, {.missing = c.missing, .missing_kinds = c.kinds});
    if (c.code.empty()) {
      EXPECT_NO_THROW(validate_scheme_missing(s, {.strict = c.strict}));
      continue;
    }
    const auto err = label_error_of([&] { validate_scheme_missing(s, {.strict = c.strict}); });
    ASSERT_TRUE(err);
    EXPECT_EQ(err->code(), c.code);
    EXPECT_EQ(err->where(), "labels.validate_scheme_missing");
    EXPECT_EQ(err->param(), c.param);
    ASSERT_TRUE(err->got());
    // The repr keeps the quotes of texts, which tells ['1'] from [1].
    EXPECT_EQ(err->got()->repr(), c.got);
  }
}

TEST(ValidateSchemeMissing, MessagesOfTheThreeFailures) {
  // make_scheme takes no strict option here and applies the full checks, so each of the three
  // failures can be provoked through it.
  const auto nan = label_error_of([] { (void)make_scheme("c", {{kNaN, "x"}}); });
  ASSERT_TRUE(nan);
  EXPECT_EQ(nan->title(), "NaN key is not allowed");
  EXPECT_EQ(nan->detail(), "Do not use NaN as a category key in value-label mappings.");
  EXPECT_EQ(nan->hint(), "Use an explicit code (e.g., 9) for missing; do not use NaN as a dict key.");

  const auto invalid = label_error_of([] { (void)make_scheme("c", {{1, "a"}}, {.missing = CodeSet{5}}); });
  ASSERT_TRUE(invalid);
  EXPECT_EQ(invalid->title(), "Invalid missing codes");
  EXPECT_EQ(invalid->detail(), "Some missing codes are not present in the value-label mapping.");
  EXPECT_EQ(invalid->expected()->str(), "missing \u2286 mapping.keys()");

  // An empty missing set is given, so the kinds must be in it.
  const auto inconsistent = label_error_of([] {
    (void)make_scheme("c", {{9, "Refused"}}, {.missing = CodeSet{}, .missing_kinds = MissingKindMap{{9, MissingKind::REFUSED}}});
  });
  ASSERT_TRUE(inconsistent);
  EXPECT_EQ(inconsistent->title(), "Inconsistent missing kinds");
  EXPECT_EQ(inconsistent->detail(), "Keys in missing_kinds must also be listed in 'missing'.");
  EXPECT_EQ(inconsistent->got()->repr(), "[9]");
}

TEST(MissingCodesByKind, SelectsKindCodesOnly) {
  const CategoryScheme s("id", "c", kYesNo,
                         {.missing = CodeSet{1, 8, 9},
                          .missing_kinds = MissingKindMap{{8, MissingKind::DONT_KNOW}, {9, MissingKind::REFUSED}}});
  // Code 1 is in the missing set but has no kind, so no selection of kinds returns it.
  EXPECT_EQ(missing_codes_by_kind(s, {MissingKind::DONT_KNOW}), CodeSet({8}));
  EXPECT_EQ(missing_codes_by_kind(s, {MissingKind::DONT_KNOW, MissingKind::REFUSED}), CodeSet({8, 9}));
  EXPECT_TRUE(missing_codes_by_kind(s, {}).empty());
  // A scheme without kinds yields an empty set rather than an error.
  EXPECT_TRUE(missing_codes_by_kind(CategoryScheme("id", "c", kYesNo), {MissingKind::DONT_KNOW}).empty());
}

TEST(NormalisationRules, ConceptLocalePrimaryAndScore) {
  // The ends are trimmed of tabs, line ends and also Unicode spaces such as U+00A0 and U+3000.
  // Inner blanks are replaced one by one, not merged, so two blanks leave two underscores.
  EXPECT_EQ(_norm_concept("\tMarital  Status\n"), "marital__status");
  EXPECT_EQ(_norm_concept("A-B"), "a-b");
  EXPECT_EQ(_norm_concept(" \u00a0 "), "");
  EXPECT_EQ(_norm_concept("\u3000\u039f\u0394\u039f\u03a3 \u03a3\u2003"), "\u03bf\u03b4\u03bf\u03c2_\u03c3");  // final sigma at a word's end only

  // Unlike a concept, a locale is not trimmed: the leading blank survives. Empty and unset both
  // become unset.
  EXPECT_EQ(_norm_locale(" en"), " en");
  EXPECT_EQ(_norm_locale("pt_BR"), "pt-br");
  EXPECT_EQ(_norm_locale(""), std::nullopt);
  EXPECT_EQ(_norm_locale(std::nullopt), std::nullopt);

  // The primary part is the lowercased text before the first hyphen. For "-ca" that is an empty
  // but present text, while an empty locale has no primary part at all.
  EXPECT_EQ(_primary("fr-ca"), "fr");
  EXPECT_EQ(_primary("-ca"), "");
  EXPECT_EQ(_primary("DE"), "de");
  EXPECT_EQ(_primary(""), std::nullopt);

  struct Score {
    std::optional<std::string> scheme, want;
    int score;
  };
  // Three levels: 3 for an equal locale, 2 for the same primary part, 1 for everything else,
  // including a scheme without a locale or no wish at all. Nothing scores 0, so a locale ranks
  // schemes but never excludes them.
  const Score scores[] = {
      {"fr", std::nullopt, 1}, {std::nullopt, std::nullopt, 1}, {"fr-ca", "fr-ca", 3}, {"fr", "fr-ca", 2},
      {"fr-ch", "fr-ca", 2},   {"de", "fr", 1},                 {std::nullopt, "fr", 1},
  };
  for (const auto& s : scores) EXPECT_EQ(_match_score(s.scheme, s.want), s.score);
}

// The helper takes a double, a Value or a Category. Only a real number that is NaN counts; the
// text "nan", null and infinity do not.
TEST(IsNan, OnlyRealNaN) {
  EXPECT_TRUE(_is_nan(kNaN));
  EXPECT_TRUE(_is_nan(Value(kNaN)));
  EXPECT_TRUE(_is_nan(Category(kNaN)));
  EXPECT_FALSE(_is_nan(Value("nan")));
  EXPECT_FALSE(_is_nan(Value()));
  EXPECT_FALSE(_is_nan(Value(3)));
  EXPECT_FALSE(_is_nan(Value(true)));
  EXPECT_FALSE(_is_nan(Value(test::kInf)));
}

TEST(Records, CloneAndEquality) {
  const Label plain("Age");
  EXPECT_FALSE(plain.categories());
  const Label with = plain.clone({.categories = ValueLabels{{1, "Young"}}});
  EXPECT_EQ(with.label(), "Age");
  EXPECT_EQ(with.categories(), (ValueLabels{{1, "Young"}}));
  // Passing unset clears an optional field, whereas leaving it out of the options keeps the old
  // value. Clearing the categories gives back the label it was cloned from.
  EXPECT_EQ(with.clone({.categories = unset}), plain);
  // Equality ignores the order of the categories and treats 1 and 1.0 as the same code.
  EXPECT_EQ(Label("x", ValueLabels{{1, "a"}, {2, "b"}}), Label("x", ValueLabels{{2, "b"}, {1.0, "a"}}));

  const CategoryScheme s = make_scheme("c", kYesNo, {.locale = "en", .missing = CodeSet{9}});
  // A clone is not checked: it may list a missing code the mapping lacks.
  const CategoryScheme odd = s.clone({.title = "T", .missing = CodeSet{99}});
  EXPECT_EQ(odd.missing(), CodeSet({99}));
  EXPECT_EQ(odd.title(), "T");
  EXPECT_EQ(odd.id(), s.id());
  EXPECT_EQ(s.missing(), CodeSet({9}));
  EXPECT_NE(odd, s);
  // Undoing both changes gives a scheme equal to the original, which shows that the first clone
  // carried over all other compared fields.
  EXPECT_EQ(odd.clone({.title = unset, .missing = CodeSet{9}}), s);
  EXPECT_EQ(s.clone({.locale = unset}).locale(), std::nullopt);
}

}  // namespace
}  // namespace oru::questionnaire
