/*
 * Checks the text that the three column-name helpers return. Padded names and collision-free names
 * run through tables of cases, with a trace naming the row that fails, while the temporary name is
 * compared directly. Expectations are written out as literals, so a change of prefix or padding
 * shows up here. The tests share no state and can run in any order.
 */
#include "oru/core/constants.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using oru::ensure_new_col;
using oru::rep_col;
using oru::tmp_col;

TEST(Constants, RepColPadsToThreeCharacters) {
  struct Case {
    std::int64_t i;
    const char* expected;
  };
  // Short numbers are filled with zeros and long ones are not cut: 42 becomes 042, 1000 keeps four
  // digits. The smallest 64-bit value has no positive counterpart, so code that negated it first
  // would overflow.
  const Case cases[] = {
      {1, "oru_rep_wgt_001"},
      {42, "oru_rep_wgt_042"},
      {999, "oru_rep_wgt_999"},
      {1000, "oru_rep_wgt_1000"},
      {0, "oru_rep_wgt_000"},
      // The minus sign counts towards the three characters.
      {-5, "oru_rep_wgt_-05"},
      {-12, "oru_rep_wgt_-12"},
      {-123, "oru_rep_wgt_-123"},
      {std::numeric_limits<std::int64_t>::max(), "oru_rep_wgt_9223372036854775807"},
      {std::numeric_limits<std::int64_t>::min(), "oru_rep_wgt_-9223372036854775808"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.i);
    EXPECT_EQ(rep_col(c.i), c.expected);
  }
}

TEST(Constants, TmpColPrefixesTheTag) {
  EXPECT_EQ(tmp_col("w"), std::string(oru::ORU_PRIV_PREFIX) + "tmp_w");
  // The literal catches a change of the prefix constant, which the comparison above would follow
  // silently.
  EXPECT_EQ(tmp_col("w"), "__oru__tmp_w");
  EXPECT_EQ(tmp_col(""), "__oru__tmp_");
}

TEST(Constants, EnsureNewColTakesTheFirstFreeNumber) {
  struct Case {
    const char* what;
    std::vector<std::string> cols;
    std::string name;
    std::string expected;
  };
  // Candidates are tried in the order name, name_1, name_2. With a and a_2 taken, a_1 is free and
  // wins.
  const Case cases[] = {
      {"free name kept", {"b", "c"}, "a", "a"},
      {"first free suffix", {"a", "a_1", "a_2"}, "a", "a_3"},
      {"a gap is filled first", {"a", "a_2"}, "a", "a_1"},
      {"suffixed names do not block the plain one", {"a_1"}, "a", "a"},
      {"names are case-sensitive", {"A"}, "a", "a"},
      {"empty list", {}, "a", "a"},
      {"empty name, empty list", {}, "", ""},
      {"empty name taken", {""}, "", "_1"},
      {"the highest number in use does not matter", {"x", "x_1", "x_7"}, "x", "x_2"},
      {"repeats in the list", {"a", "a", "a_1", "a_1"}, "a", "a_2"},
      {"a name that already ends in a number", {"a_1", "a_1_1"}, "a_1", "a_1_2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ensure_new_col(c.cols, c.name), c.expected);
    // Nothing is remembered between calls.
    EXPECT_EQ(ensure_new_col(c.cols, c.name), c.expected);
  }
}

TEST(Constants, EnsureNewColWhenEveryCandidateUpToTheListSizeIsTaken) {
  // name, name_1 … name_99 are all taken: the search must reach name_100.
  std::vector<std::string> cols{"v"};
  // With v itself the list holds 100 entries, so a search that gave up at suffix 99 would find
  // nothing free.
  for (int k = 1; k < 100; ++k) cols.push_back("v_" + std::to_string(k));
  EXPECT_EQ(ensure_new_col(cols, "v"), "v_100");
}

}  // namespace
