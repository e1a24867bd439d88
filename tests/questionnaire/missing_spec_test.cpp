/*
 * Checks MissingSpec, which holds seven lists of missing codes, one for each kind of missing
 * answer. Construction refuses flags; after that the lists can be printed, merged into one set of
 * codes, asked about a single value or compared. NaN needs care: it is left out of the merged set,
 * yet is_missing_code recognises it when a list holds it.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "support.hpp"

namespace oru::questionnaire {
namespace {

using test::kInf;
using test::kNaN;
using test::message_of;

TEST(MissingSpec, EmptySpec) {
  const MissingSpec spec;
  EXPECT_TRUE(spec.dont_know().empty());
  EXPECT_TRUE(spec.missing_by_design().empty());
  EXPECT_EQ(spec.to_string(),
            "MissingSpec(dont_know=[], refusal=[], skipped=[], system_missing=[], not_applicable=[], "
            "prefer_not_to_answer=[], missing_by_design=[])");
  EXPECT_TRUE(spec.get_all_missing_codes().empty());
  EXPECT_FALSE(spec.is_missing_code(0));
  // NaN is not missing by itself here; it has to be listed, unlike in is_missing_value, where it
  // counts by default.
  EXPECT_FALSE(spec.is_missing_code(kNaN));
  EXPECT_FALSE(spec.is_missing_code("x"));
}

TEST(MissingSpec, FlagsAreRefusedNamingTheFirstKind) {
  // One flag among valid codes refuses the whole specification. When several lists hold flags, the
  // message names only the first, so refusal is reported and missing_by_design is not.
  EXPECT_EQ(message_of<TypeError>([] { MissingSpec({.skipped = {1, true}}); }),
            "'skipped' must be a list of strings, integers, or floats (including NaN); bool is not allowed.");
  EXPECT_EQ(message_of<TypeError>([] { MissingSpec({.refusal = {false}, .missing_by_design = {true}}); }),
            "'refusal' must be a list of strings, integers, or floats (including NaN); bool is not allowed.");
}

TEST(MissingSpec, CodesTextFormAndMembership) {
  const MissingSpec spec({.dont_know = {-1, 1}, .refusal = {"DK", 1.0}, .skipped = {kNaN, 2.5}, .system_missing = {kInf}});
  EXPECT_EQ(spec.to_string(),
            "MissingSpec(dont_know=[-1, 1], refusal=['DK', 1.0], skipped=[nan, 2.5], system_missing=[inf], "
            "not_applicable=[], prefer_not_to_answer=[], missing_by_design=[])");
  EXPECT_EQ(spec.repr(), spec.to_string());
  std::ostringstream os;
  os << spec;
  EXPECT_EQ(os.str(), spec.to_string());

  // NaN is left out of the set; 1 and 1.0 are one code, the first kept.
  const CodeSet all = spec.get_all_missing_codes();
  // The lists hold -1, 1, "DK", 1.0, NaN, 2.5 and infinity in turn. Dropping NaN and folding 1.0
  // into the earlier 1 leaves five codes.
  EXPECT_EQ(all, CodeSet({-1, 1, "DK", 2.5, kInf}));
  // Set equality cannot tell 1 from 1.0, so the kind of the second code is checked to show that
  // the integer, which came first, was kept.
  EXPECT_EQ(all.codes().at(1).kind(), Category::Kind::Int);

  struct Case {
    Category value;
    bool missing;
  };
  // NaN is found although the merged set lacks it, because the skipped list has it. True equals
  // the code 1 and is missing; false equals 0, which is not listed. Texts are compared with letter
  // case.
  const Case cases[] = {{1, true},      {1.0, true},  {true, true}, {"1", false}, {-1.0, true},
                        {"DK", true},   {"dk", false}, {kNaN, true}, {kInf, true}, {false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.repr());
    EXPECT_EQ(spec.is_missing_code(c.value), c.missing);
  }
  EXPECT_FALSE(MissingSpec({.dont_know = {1}}).is_missing_code(kNaN));
}

TEST(MissingSpec, Equality) {
  struct Case {
    const char* label;
    MissingSpecArgs a, b;
    bool equal;
  };
  // Each list is compared with its counterpart, element by element, so order, repeats and the kind
  // a code stands under all count. This is stricter than the merged set, which would fold {1, 1}
  // into {1}. Within a list, NaN equals NaN and 1 equals 1.0.
  const Case cases[] = {
      {"NaN matches NaN", {.dont_know = {kNaN}}, {.dont_know = {kNaN}}, true},
      {"1 matches 1.0", {.dont_know = {1}}, {.dont_know = {1.0}}, true},
      {"order counts", {.dont_know = {1, 2}}, {.dont_know = {2, 1}}, false},
      {"repeats count", {.dont_know = {1, 1}}, {.dont_know = {1}}, false},
      {"kinds count", {.dont_know = {1}}, {.refusal = {1}}, false},
      {"text is not a number", {.skipped = {"1"}}, {.skipped = {1}}, false},
      {"empty", {}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(MissingSpec(c.a) == MissingSpec(c.b), c.equal);
    EXPECT_EQ(MissingSpec(c.a) != MissingSpec(c.b), !c.equal);
  }
}

}  // namespace
}  // namespace oru::questionnaire
