// Column-name cleaning: per-name rules, case styles, letter cases, the
// remove pattern, unique names, and the sample kept in step.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/sample_internals.hpp"
#include "fixtures.hpp"

#include "oru/core/design_changes.hpp"

namespace oru::wrangling_test {
namespace {

using ew::CleanNamesOptions;

// Each name is cleaned twice, once with the default options and once with minimal set, so the two
// expected spellings stand side by side for comparison.
TEST(CleanNames, SingleNamesDefaultAndMinimal) {
  struct Case {
    std::string name;
    std::string defaults;
    std::string minimal;
  };
  const std::vector<Case> cases{
      {"First Name", "first_name", "first_name"},
      {"Age (years)", "age_years", "age_years"},
      {"don't know", "dont_know", "don_t_know"},
      {"Q1a-Score", "q1ascore", "q1a_score"},
      {"e-mail_Address", "email_address", "e_mail_address"},
      {"sex/gender", "sexgender", "sex_gender"},
      {"a.b", "ab", "a_b"},
      {"No. of kids", "no_of_kids", "no_of_kids"},
      {"  Leading and  trailing  ", "leading_and_trailing", "leading_and_trailing"},
      {"NET income - 2020", "net_income_2020", "net_income_2020"},
      {"% change", "change", "change"},
      {"firstName", "firstname", "firstname"},
      {"var2x", "var2x", "var2x"},
      {"_id_", "id", "id"},
      {"caf\u00e9 au lait", "caf_au_lait", "caf_au_lait"},
      {"R\u00e9gion", "r_gion", "r_gion"},
      {"???", "", ""},
      {"oru_row_index", "oru_row_index", "oru_row_index"},
      {"ORU_ROW_INDEX", "oru_row_index", "oru_row_index"},
      // Every reserved column name of the library passes unchanged.
      {"oru_sample_weight", "oru_sample_weight", "oru_sample_weight"},
      {"oru_number_of_hits", "oru_number_of_hits", "oru_number_of_hits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ew::_clean_name(c.name), c.defaults);
    EXPECT_EQ(ew::_clean_name(c.name, {.minimal = true}), c.minimal);
  }
}

// The same words are joined in four ways. Reserved names must come through all of them untouched,
// because the library looks those columns up by their exact spelling.
TEST(CleanNames, CaseStyles) {
  struct Case {
    std::string name;
    std::string snake, camel, pascal, kebab;
  };
  // Camel and pascal raise the first letter of a word even when digits come before it, so "2nd
  // place" gives "2NdPlace", while a later letter after a digit stays small: "x1y2 z" gives
  // "X1y2Z". A capital inside a word starts no new word, so "firstName" is one word. "oru_prob" is
  // not a reserved name, so it is restyled like any other, unlike "oru_prob_selection".
  const std::vector<Case> cases{
      {"First Name", "first_name", "firstName", "FirstName", "first-name"},
      {"2nd place", "2nd_place", "2ndPlace", "2NdPlace", "2nd-place"},
      {"HH_ID", "hh_id", "hhId", "HhId", "hh-id"},
      {"NET income - 2020", "net_income_2020", "netIncome2020", "NetIncome2020", "net-income-2020"},
      {"firstName", "firstname", "firstname", "Firstname", "firstname"},
      {"x1y2 z", "x1y2_z", "x1y2Z", "X1y2Z", "x1y2-z"},
      {"oru_prob_selection", "oru_prob_selection", "oru_prob_selection", "oru_prob_selection", "oru_prob_selection"},
      {"oru_row_index", "oru_row_index", "oru_row_index", "oru_row_index", "oru_row_index"},
      {"oru_prob", "oru_prob", "oruProb", "OruProb", "oru-prob"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ew::_clean_name(c.name, {.case_style = CaseStyle::SNAKE}), c.snake);
    EXPECT_EQ(ew::_clean_name(c.name, {.case_style = CaseStyle::CAMEL}), c.camel);
    EXPECT_EQ(ew::_clean_name(c.name, {.case_style = CaseStyle::PASCAL}), c.pascal);
    EXPECT_EQ(ew::_clean_name(c.name, {.case_style = CaseStyle::KEBAB}), c.kebab);
    // The letter case has no effect on camel and pascal names.
    EXPECT_EQ(ew::_clean_name(c.name, {.case_style = CaseStyle::CAMEL, .letter_case = LetterCase::UPPER}), c.camel);
  }
}

// Letter case is checked for snake and kebab names together, since those two styles differ only in
// the joining character.
TEST(CleanNames, LetterCases) {
  struct Case {
    std::string name;
    std::string lower, upper, title, original;
  };
  // Title case follows the same first-letter rule as pascal: "2nd place" gives "2Nd_Place".
  // ORIGINAL leaves the letters alone but still cleans the rest, so "e-mail_Address" loses its
  // hyphen and keeps its capital A.
  const std::vector<Case> cases{
      {"First Name", "first_name", "FIRST_NAME", "First_Name", "First_Name"},
      {"2nd place", "2nd_place", "2ND_PLACE", "2Nd_Place", "2nd_place"},
      {"HH_ID", "hh_id", "HH_ID", "Hh_Id", "HH_ID"},
      {"mIxEd cAsE", "mixed_case", "MIXED_CASE", "Mixed_Case", "mIxEd_cAsE"},
      {"e-mail_Address", "email_address", "EMAIL_ADDRESS", "Email_Address", "email_Address"},
  };
  // Derives the kebab expectation from the snake one, for example "First_Name" to "First-Name", so
  // the table needs no second set of columns. This works because the cleaned snake names hold no
  // underscore other than the joining ones.
  auto dashed = [](std::string s) {
    std::replace(s.begin(), s.end(), '_', '-');
    return s;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::pair<LetterCase, std::string>> want{{LetterCase::LOWER, c.lower},
                                                               {LetterCase::UPPER, c.upper},
                                                               {LetterCase::TITLE, c.title},
                                                               {LetterCase::ORIGINAL, c.original}};
    for (const auto& [lc, expected] : want) {
      EXPECT_EQ(ew::_clean_name(c.name, {.letter_case = lc}), expected);
      // The style is named explicitly here, while the check above relies on snake being the
      // default.
      EXPECT_EQ(ew::_clean_name(c.name, {.case_style = CaseStyle::KEBAB, .letter_case = lc}), dashed(expected));
    }
  }
}

// A remove pattern takes over the choice of which special characters are deleted; what it does not
// match becomes a separator.
TEST(CleanNames, RemovePattern) {
  struct Case {
    std::string pattern, name, result;
  };
  // The pattern is applied to special characters only: "." matches anything, yet "First Name"
  // loses just its space, and "[a-z]" deletes no letter from "x#y z". "Total_Count" has nothing to
  // delete or separate and keeps its capitals, whereas the space in "Total Count" triggers a full
  // cleaning to "total_count". The dot in "a.b" is outside "[#%]", so it turns into an underscore.
  const std::vector<Case> cases{
      {"[#%]", "#count%", "count"},
      {"[#%]", "Total_Count", "Total_Count"},
      {"[#%]", "Total Count", "total_count"},
      {"[#%]", "a.b", "a_b"},
      {".", "First Name", "firstname"},
      {"[a-z]", "x#y z", "x_y_z"},
      {"##", "a#b", "a_b"},  // matches two characters only: deletes nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern + " " + c.name);
    EXPECT_EQ(ew::_clean_name(c.name, {.remove = c.pattern}), c.result);
  }
  // Nothing deleted and only letters, digits and "_": unchanged under every style.
  EXPECT_EQ(ew::_clean_name("Total_Count", {.remove = "[#%]", .case_style = CaseStyle::PASCAL}), "Total_Count");
  // An empty pattern acts as unset, so minimal applies again.
  EXPECT_EQ(ew::_clean_name("a.b", {.minimal = true, .remove = ""}), "a_b");
  // An unclosed group cannot be compiled as a regular expression, and callers must see that as a
  // ValueError.
  EXPECT_THROW((void)ew::_clean_name("a b", {.remove = "("}), ValueError);
}

// Cleaning can map several columns to one name, and a table needs distinct names, so later columns
// receive a numbered suffix.
TEST(CleanNames, UniqueNamesOverWholeTables) {
  struct Case {
    Names columns;
    ew::Renames renames;
  };
  // Names are claimed in column order. With "X", "x " and "x_1", the first takes "x", the second
  // "x_1", and the third, finding its own name gone, becomes "x_1_1". Suffixes skip names in use,
  // so "A" beside "a" and "a_1" becomes "a_2". The number in "col_0" counts the names that cleaned
  // to nothing, not the column position: "?" in second place still starts from "col_0". Columns
  // whose name does not change are absent from the renames.
  const std::vector<Case> cases{
      {{"a b", "a_b", "A B"}, {{"a b", "a_b"}, {"a_b", "a_b_1"}, {"A B", "a_b_2"}}},
      {{"X", "x ", "x_1"}, {{"X", "x"}, {"x ", "x_1"}, {"x_1", "x_1_1"}}},
      {{"a", "a_1", "A"}, {{"A", "a_2"}}},
      {{"#", "%%", "a"}, {{"#", "col_0"}, {"%%", "col_1"}}},
      {{"?", "col_0"}, {{"?", "col_0"}, {"col_0", "col_0_1"}}},
      {{"col_0", "?"}, {{"?", "col_0_1"}}},
      {{"oru_row_index", "Oru Row Index"}, {{"Oru Row Index", "oru_row_index_1"}}},
      {{"Oru Row Index", "oru_row_index"}, {{"Oru Row Index", "oru_row_index"}, {"oru_row_index", "oru_row_index_1"}}},
      {{"first_name", "age"}, {}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    std::vector<fr::Series> cols;
    for (const std::string& n : c.columns) cols.emplace_back(n, fr::Column::from_int64({1}));
    const fr::DataFrame df(cols);
    const ew::CleanNamesResult r = ew::_clean_names(df);
    EXPECT_EQ(r.renames, c.renames);
    Names expected = c.columns;
    // Rebuilds the expected header by applying the renames to the old names, leaving unlisted
    // columns as they are.
    for (auto& n : expected)
      for (const auto& [from, to] : c.renames)
        if (n == from) {
          // Stop after the first match, because n now holds the new name and could match a later
          // entry: "a b" becomes "a_b", and the next pair would turn that into "a_b_1".
          n = to;
          break;
        }
    EXPECT_EQ(r.data.columns(), expected);
  }
}

// Kept columns never show up in the renames, while the others are still made unique among
// themselves.
TEST(CleanNames, KeptColumnsAreLeftOutAndTakenFromTheStart) {
  const fr::DataFrame df({fr::Series("Key Col", fr::Column::from_int64({1})),
                          fr::Series("KEY COL", fr::Column::from_int64({1})),
                          fr::Series("key_col", fr::Column::from_int64({1}))});
  // Both other columns clean to "KeyCol", so the second one gets the suffix.
  const ew::CleanNamesResult r = ew::_clean_names(df, {.case_style = CaseStyle::PASCAL, .keep = {"key_col"}});
  EXPECT_EQ(r.renames, (ew::Renames{{"Key Col", "KeyCol"}, {"KEY COL", "KeyCol_1"}}));
  // With "KEY COL" kept instead, "Key Col" comes first and takes "key_col". The column that
  // already had that spelling is not kept, so it has to move to "key_col_1".
  const ew::CleanNamesResult s = ew::_clean_names(df, {.keep = {"KEY COL"}});
  EXPECT_EQ(s.renames, (ew::Renames{{"Key Col", "key_col"}, {"key_col", "key_col_1"}}));
}

// Renaming columns must also update whatever refers to them by name: the design and the labels.
// The internal key columns must stay as they are.
TEST(CleanNames, SampleKeepsDesignLabelsAndKeyColumnsInStep) {
  Design d({.stratum = "Region Name", .wgt = "Weight (kg)", .psu = "PSU-ID"});
  Sample s(table(R"j({"Region Name": ["a", "a", "b", "b"], "PSU-ID": [1, 2, 3, 4], "Weight (kg)": [1.0, 2.0, 1.0, 2.0],
                    "Y Value": [1, 2, 3, 4]})j"),
           d);
  s.wrangling().apply_labels("Y Value", "Outcome");
  // A copy taken before the rename, compared afterwards to show that the internal design did not
  // move.
  const InternalDesign internal = oru::detail::internals(s)._internal_design();
  // The second argument is the remove pattern, unset here, so default deletion applies and
  // "PSU-ID" becomes "Psuid", one word.
  Sample& out = s.wrangling().clean_names(false, std::nullopt, CaseStyle::PASCAL);
  EXPECT_EQ(&out, &s);
  // Column order is preserved, and the reserved row index and the two key columns keep their names
  // even under pascal.
  EXPECT_EQ(oru::detail::internals(s)._data().columns(),
            (Names{"oru_row_index", "RegionName", "Psuid", "WeightKg", "YValue", kStratumKey, kPsuKey}));
  EXPECT_EQ(oru::detail::internals(s)._design().stratum(), NameSpec("RegionName"));
  EXPECT_EQ(oru::detail::internals(s)._design().psu(), NameSpec("Psuid"));
  EXPECT_EQ(oru::detail::internals(s)._design().wgt(), std::optional<std::string>("WeightKg"));
  EXPECT_EQ(oru::detail::internals(s)._design().row_index(), std::optional<std::string>("oru_row_index"));
  EXPECT_EQ(oru::detail::internals(s)._labels()->keys(), (Names{"YValue"}));
  EXPECT_EQ(oru::detail::internals(s)._internal_design(), internal);
  // The sample still works after the cleaning.
  oru::detail::internals(s)._check_for_singletons();
  // Each region holds two PSUs (1 and 2, 3 and 4), so a check that still finds its columns reports
  // nothing.
  EXPECT_FALSE(oru::detail::internals(s)._singletons());
}

// A design describes replicate weights by a prefix and a count, not by a list of names, so a
// rename must leave columns that one prefix can still describe.
TEST(CleanNames, ReplicateWeightsFollowTheirCleanedPrefix) {
  Design d({.wgt = "W"});
  // The updated design is returned rather than changed in place, so it has to be assigned back.
  d = d.update_rep_weights({.method = EstMethod::BOOTSTRAP, .prefix = "RW", .n_reps = 2});
  Sample s(table(R"({"W": [1.0, 2.0], "RW1": [1.0, 1.0], "RW2": [2.0, 2.0]})"), d);
  s.wrangling().clean_names();
  ASSERT_TRUE(oru::detail::internals(s)._design().rep_wgts());
  EXPECT_EQ(oru::detail::internals(s)._design().rep_wgts()->columns(), (Names{"rw1", "rw2"}));
  EXPECT_EQ(oru::detail::internals(s)._design().wgt(), std::optional<std::string>("w"));

  // Names that no longer share one prefix (R1 meets an earlier r1 and
  // becomes r1_1, R2 becomes r2) cannot describe the replicates: refused,
  // and nothing is renamed.
  Design e({.wgt = "w"});
  e = e.update_rep_weights({.method = EstMethod::BOOTSTRAP, .prefix = "R", .n_reps = 2});
  // The order matters: r1 comes before R1 and therefore keeps the contested name.
  Sample t(table(R"({"w": [1.0, 2.0], "r1": [0, 0], "R1": [1.0, 1.0], "R2": [2.0, 2.0]})"), e);
  const Snapshot before = snap(t);
  EXPECT_THROW(t.wrangling().clean_names(), ValueError);
  expect_unchanged(t, before);
}

// Both names are already clean, so the call has no renames to apply.
TEST(CleanNames, NothingToChangeLeavesTheSampleAlone) {
  Sample s(table(R"({"first_name": ["a"], "age": [3]})"));
  const Snapshot before = snap(s);
  s.wrangling().clean_names();
  expect_unchanged(s, before);
}

TEST(CleanNames, FailingCleaningLeavesTheSampleAlone) {
  // "a b" would be renamed by a successful call, so an unchanged table shows that the bad pattern
  // stopped everything.
  Sample s(table(R"({"a b": ["a"], "age": [3]})"));
  const Snapshot before = snap(s);
  EXPECT_THROW(s.wrangling().clean_names(false, std::string("[")), ValueError);
  expect_unchanged(s, before);
}

// The casts produce values outside the enumerators, to reach the branches that refuse them; the
// message carries the number.
TEST(CleanNames, UnsupportedStylesAreRefused) {
  EXPECT_EQ(message_of<ValueError>([] { (void)ew::_to_case({"a"}, static_cast<CaseStyle>(9)); }),
            "Unsupported case style: 9");
  // With no non-empty word there is nothing to style, so the result is empty and the bad style is
  // not reported.
  EXPECT_EQ(ew::_to_case({"", ""}, static_cast<CaseStyle>(9)), "");
  EXPECT_EQ(message_of<ValueError>([] { (void)ew::_apply_letter_case("a", static_cast<LetterCase>(9)); }),
            "Unsupported letter case: 9");
}

}  // namespace
}  // namespace oru::wrangling_test
