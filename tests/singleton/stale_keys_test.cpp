// Singleton detection after a stratum or PSU column is changed in place: the
// sample's key columns follow the new values, so the detected strata, their
// keys and the certainty repair see the regrouped design.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sample_internals.hpp"
#include "oru/core/accessors.hpp"
#include "oru/core/sample.hpp"
#include "oru/core/singleton.hpp"
#include "oru/errors/singleton_errors.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/wrangling/base.hpp"

namespace oru::singleton_keys_test {
namespace {

namespace fr = oru::frame;

fr::DataFrame from_json(std::string_view json) { return fr::DataFrame::from_json(json); }

/// Four strata: 1 and 2 with two PSUs or more, 3 and 4 in one PSU each.
Sample four_strata() {
  return Sample(from_json(R"({"stratum": [1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 4, 4],
                              "psu":     [1, 1, 2, 2, 3, 4, 4, 5, 6, 6, 7, 7],
                              "w":       [2.0, 3.0, 2.0, 4.0, 1.0, 5.0, 2.0, 3.0, 4.0, 1.0, 3.0, 6.0],
                              "y":       [4.5, 3.1, 6.2, 5.0, 7.7, 2.4, 3.9, 8.8, 5.5, 9.1, 6.6, 2.9]})"),
                Design({.stratum = "stratum", .wgt = "w", .psu = "psu"}));
}

/// The stored table with one column's values replaced, the key columns kept.
fr::DataFrame with_values(const Sample& s, std::string_view json, const std::string& name) {
  return oru::detail::internals(s)._data().with_column(from_json(json).column(name));
}

TEST(SingletonKeysFollowData, RegroupedStrataAndPsusAreDetectedAnew) {
  struct Case {
    std::string name;
    std::function<void(Sample&)> change;
    std::vector<std::string> keys;
  };
  // Merging strata 3 and 4 gives one stratum of two PSUs: no singleton left.
  // Merging PSUs 1 and 2 leaves stratum 1 with one PSU: a new singleton.
  const std::vector<Case> cases{
      {"recode merges strata",
       [](Sample& s) { s.wrangling().recode("stratum", {{3, Value::list({3, 4})}}, {.replace = true}); },
       {}},
      {"recode merges psus", [](Sample& s) { s.wrangling().recode("psu", {{1, 2}}, {.replace = true}); },
       {"1", "3", "4"}},
      {"top-coding merges strata", [](Sample& s) { s.wrangling().top_code({{"stratum", 3}}, {.replace = true}); }, {}},
      {"set_data merges strata",
       [](Sample& s) {
         s.set_data(with_values(s, R"({"stratum": [1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3]})", "stratum"));
       },
       {}},
      {"set_data splits a stratum",
       [](Sample& s) {
         s.set_data(with_values(s, R"({"stratum": [1, 1, 5, 5, 2, 2, 2, 2, 3, 3, 4, 4]})", "stratum"));
       },
       {"1", "5", "3", "4"}},
      {"mutate in place merges strata",
       [](Sample& s) {
         s.wrangling().mutate({{"stratum", from_json(R"({"stratum": [1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3]})")
                                               .column("stratum")}},
                              oru::inplace);
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sample s = four_strata();
    ASSERT_EQ(s.singleton().keys(), (std::vector<std::string>{"3", "4"}));
    c.change(s);
    EXPECT_EQ(s.singleton().keys(), c.keys);
    if (c.keys.empty()) {
      EXPECT_NO_THROW(s.singleton().raise_error());
      EXPECT_FALSE(s.singleton().certainty().summary());
    } else {
      EXPECT_THROW(s.singleton().raise_error(), SingletonError);
    }
  }
}

TEST(SingletonKeysFollowData, MutateIntoANewSampleRegroupsItsKeysOnly) {
  Sample s = four_strata();
  Sample out = s.wrangling().mutate(
      {{"stratum", from_json(R"({"stratum": [1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3]})").column("stratum")}});
  EXPECT_TRUE(out.singleton().keys().empty());
  EXPECT_EQ(s.singleton().keys(), (std::vector<std::string>{"3", "4"}));
}

TEST(SingletonKeysFollowData, ValuesThatCannotFormKeysLeaveTheSampleAsItWas) {
  // A text equal to the null token and a null would share one key.
  Sample s(from_json(R"({"h": ["a", "a", "b", "b"], "p": [1, 2, 3, 4], "y": [1.0, 2.0, 3.0, 4.0]})"),
           Design({.stratum = "h", .psu = "p"}));
  const fr::DataFrame before = oru::detail::internals(s)._data();
  EXPECT_THROW(s.set_data(with_values(s, R"({"h": ["a", "__Null__", null, "b"]})", "h")), ValueError);
  EXPECT_THROW(s.wrangling().recode("h", {{"__Null__", "a"}, {Value(), "b"}}, {.replace = true}), ValueError);
  EXPECT_TRUE(oru::detail::internals(s)._data().equals(before));
  EXPECT_TRUE(s.singleton().keys().empty());
}

}  // namespace
}  // namespace oru::singleton_keys_test
