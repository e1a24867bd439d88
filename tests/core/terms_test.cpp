/*
 * Checks the model terms Cat, Cross and RE, and Feature, which holds any of them or a plain column
 * name. The tables store their cases as Feature, so printing, equality and hashing are exercised
 * through that common holder whatever the term inside. Printing and equality keep the kind of term
 * and the nesting of a Cross, and the last test relies on equality and hash agreeing when features
 * serve as map keys.
 */
#include "oru/core/terms.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using oru::Cat;
using oru::Category;
using oru::Cross;
using oru::Feature;
using oru::RE;

TEST(Terms, ShortRepresentation) {
  struct Case {
    Feature term;
    const char* expected;
  };
  // A reference prints in the form of its own kind: 0 and 0.0 stay distinct, true prints as True,
  // and text is quoted.
  const Case cases[] = {
      {Cat("age"), "Cat('age')"},
      {Cat("age", "18-24"), "Cat('age', ref='18-24')"},
      {Cat("sex", 2), "Cat('sex', ref=2)"},
      // A falsy reference is still a reference.
      {Cat("sex", 0), "Cat('sex', ref=0)"},
      {Cat("sex", 0.0), "Cat('sex', ref=0.0)"},
      {Cat("sex", ""), "Cat('sex', ref='')"},
      {Cat("sex", 1.5), "Cat('sex', ref=1.5)"},
      {Cat("sex", true), "Cat('sex', ref=True)"},
      {Cat("sex", std::nullopt), "Cat('sex')"},
      {Cat("q", "it's"), "Cat('q', ref=\"it's\")"},
      {Cross("region", Cat("sex")), "Cross('region', Cat('sex'))"},
      {Cross(Cross("a", "b"), "c"), "Cross(Cross('a', 'b'), 'c')"},
      {Cross(Cat("x", 1), RE("area")), "Cross(Cat('x', ref=1), RE('area'))"},
      {RE("county"), "RE('county')"},
      // Names of Cat and RE are inserted unescaped; a text side of a Cross is quoted.
      {RE("o'hare"), "RE('o'hare')"},
      {Cat("o'hare"), "Cat('o'hare')"},
      {Cross("o'hare", "b\\c"), "Cross(\"o'hare\", 'b\\\\c')"},
      {Feature("age"), "'age'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(c.term.repr(), c.expected);
  }
}

TEST(Terms, TextForm) {
  // A plain name prints as itself; a term prints as its short representation.
  EXPECT_EQ(Feature("age").to_string(), "age");
  // Inside a Feature only a plain name loses its quotes. A Cat reads the same here as in its short
  // representation.
  EXPECT_EQ(Feature(Cat("age", 1)).to_string(), "Cat('age', ref=1)");
  EXPECT_EQ(Cross("a", Cat("b")).to_string(), "Cross('a', Cat('b'))");
  std::ostringstream os;
  os << Feature("age") << ' ' << Cat("sex") << ' ' << RE("county") << ' ' << Cross("a", "b");
  EXPECT_EQ(os.str(), "age Cat('sex') RE('county') Cross('a', 'b')");
}

TEST(Terms, FieldAccess) {
  const Cat cat("sex", 2);
  EXPECT_EQ(cat.name(), "sex");
  ASSERT_TRUE(cat.ref().has_value());
  // Presence is asserted first, since dereferencing an empty optional is undefined.
  EXPECT_EQ(*cat.ref(), Category(2));
  EXPECT_FALSE(Cat("sex").ref().has_value());

  const Cross cross(Cat("sex"), "region");
  // The side's kind is asserted before get_if, which returns a null pointer for another kind, as
  // the check on the right side shows.
  ASSERT_TRUE(cross.left().holds<Cat>());
  EXPECT_EQ(cross.left().get_if<Cat>()->name(), "sex");
  ASSERT_TRUE(cross.right().is_name());
  EXPECT_EQ(*cross.right().get_if<std::string>(), "region");
  EXPECT_EQ(cross.right().get_if<Cat>(), nullptr);

  EXPECT_EQ(RE("county").name(), "county");
}

TEST(Terms, EqualityAndHash) {
  struct Case {
    const char* what;
    Feature a;
    Feature b;
    bool equal;
  };
  // Kind counts before content: Cat("a"), RE("a") and the plain name a are three different
  // features. Numeric references compare by value, so 1 equals 1.0, but the text "1" equals
  // neither. A Cross compares side by side, so order and nesting matter.
  const Case cases[] = {
      {"Cat without ref and with ref unset", Cat("a"), Cat("a", std::nullopt), true},
      {"Cat with the same ref", Cat("a", "x"), Cat("a", "x"), true},
      {"Cat refs 1 and 1.0", Cat("a", 1), Cat("a", 1.0), true},
      {"Cat with different refs", Cat("a", 1), Cat("a", 2), false},
      {"Cat with and without ref", Cat("a", 0), Cat("a"), false},
      {"Cat ref text and number", Cat("a", "1"), Cat("a", 1), false},
      {"Cat and RE of the same name", Cat("a"), RE("a"), false},
      {"Cat and the plain name", Cat("a"), Feature("a"), false},
      {"RE and the plain name", RE("a"), Feature("a"), false},
      {"same Cross", Cross("a", Cat("b")), Cross("a", Cat("b")), true},
      {"Cross order matters", Cross("a", "b"), Cross("b", "a"), false},
      {"nested Cross", Cross(Cross("a", "b"), "c"), Cross(Cross("a", "b"), "c"), true},
      {"nested differently", Cross(Cross("a", "b"), "c"), Cross("a", Cross("b", "c")), false},
      {"Cross sides by kind", Cross("a", "b"), Cross(Cat("a"), "b"), false},
      {"plain names", Feature("a"), Feature(std::string("a")), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.a == c.b, c.equal);
    // Both directions are tried because equality has to be symmetric for mixed kinds too.
    EXPECT_EQ(c.b == c.a, c.equal);
    // Hashes are compared for equal pairs only, since unequal features may collide.
    if (c.equal) {
      EXPECT_EQ(c.a.hash(), c.b.hash());
    }
  }
  // A copy shares its sides and still compares equal.
  const Cross x("a", Cat("b"));
  const Cross y = x;
  EXPECT_EQ(x, y);
  EXPECT_EQ(x.hash(), y.hash());
}

TEST(Terms, FeaturesKeyAMapping) {
  std::unordered_map<Feature, double> totals;
  totals[Feature("region")] = 1.0;
  totals[Cat("sex")] = 2.0;
  totals[Cross("region", Cat("sex"))] = 3.0;
  totals[Cat("sex", std::nullopt)] = 4.0;  // the same key as Cat("sex")
  // Four assignments leave three entries: the last one replaces the 2.0 stored under Cat("sex")
  // with 4.0.
  EXPECT_EQ(totals.size(), 3U);
  EXPECT_EQ(totals.at(Cat("sex")), 4.0);
  EXPECT_EQ(totals.at(Cross("region", Cat("sex"))), 3.0);
  // The plain name region is a key, but a random effect of that name is not.
  EXPECT_FALSE(totals.contains(RE("region")));
}

}  // namespace
