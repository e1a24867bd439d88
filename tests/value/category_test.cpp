/*
 * Checks the category key type and the insertion-ordered map built on it. Equality follows the
 * number across bool, integer and real, and equal keys must hash alike, which lets the map treat
 * 1, 1.0 and true as one key. The ordering is finer: it ranks numbers before NaN before texts and
 * separates equal numbers by kind. Conversions, text forms and accessors are checked for the same
 * kinds, including the errors they raise.
 */
#include "oru/category.hpp"
#include "support/numbers.hpp"

#include <gtest/gtest.h>

#include <compare>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

using oru::Category;
using oru::CategoryMap;

using oru_test::kNaN;
using oru_test::kInf;
// From 2^53 on, the next integer may have no double of its own, so kBig + 1 shows whether an
// integer was rounded before a comparison.
constexpr auto kBig = std::int64_t{1} << 53;

Category int_cat(std::int64_t i) { return Category(static_cast<long long>(i)); }

TEST(CategoryEquality, NumericTowerExactAndHashConsistent) {
  struct Case {
    Category a;
    Category b;
    bool equal;
  };
  // The limits show why mixed comparison must be exact: int64 max cast to double rounds up to 2^63
  // and would equal 9223372036854775808.0, while int64 min is -2^63 exactly and does equal its
  // real.
  const std::vector<Case> cases = {
      {1, 1.0, true},
      {true, 1, true},
      {true, 1.0, true},
      {false, 0, true},
      {false, -0.0, true},
      {0.0, -0.0, true},
      {true, 2, false},
      {1, 1.5, false},
      {int_cat(kBig), static_cast<double>(kBig), true},
      {int_cat(kBig + 1), static_cast<double>(kBig), false},
      {int_cat(std::numeric_limits<std::int64_t>::max()), 9223372036854775808.0, false},
      {int_cat(std::numeric_limits<std::int64_t>::min()), -9223372036854775808.0, true},
      {kNaN, kNaN, false},
      {kNaN, 0, false},
      {kInf, kInf, true},
      {"1", 1, false},
      {"True", true, false},
      {"a", "a", true},
      {"a", "A", false},
      {"", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a.repr() + " vs " + c.b.repr());
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.b == c.a, c.equal);
    if (c.equal) {
      EXPECT_EQ(c.a.hash(), c.b.hash());
      EXPECT_EQ(std::hash<Category>{}(c.a), oru::CategoryHash{}(c.b));
      // Equal values of different kinds, such as 1 and 1.0, must not come out as equivalent in the
      // order, which breaks ties by kind; 0.0 and -0.0 share a kind and do.
      EXPECT_EQ(oru::category_compare(c.a, c.b) == 0, c.a.kind() == c.b.kind());
    }
  }
}

TEST(CategoryOrder, NumbersThenNaNThenTextsWithKindTieBreak) {
  // Strictly ascending under category_less.
  const std::vector<Category> ascending = {
      -kInf,
      int_cat(std::numeric_limits<std::int64_t>::min()),
      -1.5,
      false,
      0,
      0.0,
      0.5,
      true,
      1,
      1.0,
      2,
      int_cat(kBig),
      static_cast<double>(kBig),
      int_cat(kBig + 1),  // above 2^53 as a real: no rounding of the integer
      int_cat(std::numeric_limits<std::int64_t>::max()),
      9223372036854775808.0,
      1e300,
      kInf,
      kNaN,
      "",
      "10",
      "2",
      "A",
      "B",
      "a",
      "b",
      "\xc3\xa9",          // é U+00E9
      "\xe4\xb8\xad",      // U+4E2D
      "\xef\xbf\xbd",      // U+FFFD
      "\xf0\x9f\x98\x80",  // U+1F600
  };
  // Each pair is tried in both directions, so the list position alone predicts the answer: false,
  // 0 and 0.0 rank bool, integer, real, and "10" comes before "2" because texts compare by
  // character. The non-ASCII texts stand in code point order, which UTF-8 bytes also follow.
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      SCOPED_TRACE(ascending[i].repr() + " vs " + ascending[j].repr());
      EXPECT_EQ(oru::category_less(ascending[i], ascending[j]), i < j);
      const auto want = i < j ? std::weak_ordering::less
                              : (i > j ? std::weak_ordering::greater : std::weak_ordering::equivalent);
      if (!ascending[i].is_nan() || i != j) {
        EXPECT_EQ(oru::category_compare(ascending[i], ascending[j]), want);
      }
    }
  }
  EXPECT_EQ(oru::category_compare(kNaN, -kNaN), std::weak_ordering::equivalent);
  EXPECT_FALSE(oru::category_less(kNaN, kNaN));
  EXPECT_EQ(oru::category_compare(0.0, -0.0), std::weak_ordering::equivalent);
  EXPECT_TRUE(oru::CategoryLess{}(1, "1"));
}

TEST(CategoryText, ReprAndStr) {
  struct Case {
    Category c;
    const char* repr;
    const char* str;
  };
  // repr switches to double quotes when the text holds an apostrophe; str and stream output give
  // the bare text. A default category is the integer 0.
  const std::vector<Case> cases = {
      {"a", "'a'", "a"},
      {"it's", "\"it's\"", "it's"},
      {1, "1", "1"},
      {-7L, "-7", "-7"},
      {1.0, "1.0", "1.0"},
      {1e-05, "1e-05", "1e-05"},
      {kNaN, "nan", "nan"},
      {true, "True", "True"},
      {false, "False", "False"},
      {Category(), "0", "0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.c.repr(), c.repr);
    EXPECT_EQ(c.c.str(), c.str);
    std::ostringstream os;
    os << c.c;
    EXPECT_EQ(os.str(), c.str);
  }
}

TEST(CategoryText, NumberRepr) {
  EXPECT_EQ(oru::number_repr(oru::Number{std::int64_t{3}}), "3");
  EXPECT_EQ(oru::number_repr(oru::Number{3.0}), "3.0");
  EXPECT_EQ(oru::number_repr(oru::Number{1e16}), "1e+16");
  EXPECT_EQ(oru::number_to_double(oru::Number{std::int64_t{-4}}), -4.0);
}

TEST(CategoryConversion, FromValueAndBack) {
  struct Case {
    oru::Value v;
    Category::Kind kind;
  };
  const std::vector<Case> cases = {
      {true, Category::Kind::Bool},
      {5, Category::Kind::Int},
      {2.5, Category::Kind::Real},
      {"x", Category::Kind::Text},
  };
  for (const auto& c : cases) {
    const Category cat = Category::from_value(c.v);
    EXPECT_EQ(cat.kind(), c.kind) << c.v.repr();
    EXPECT_EQ(cat.repr(), c.v.repr());
    const oru::Value back = cat.to_value();
    // A round trip must keep the kind as well: 5 == 5.0 would hold even if the integer came back
    // as a real.
    EXPECT_EQ(back.kind(), c.v.kind());
    EXPECT_EQ(back, c.v);
  }
  // Null and containers have no category counterpart, and the message must name the type that was
  // passed.
  for (const oru::Value& bad : {oru::Value(), oru::Value::list({1}), oru::Value::tuple({}), oru::Value(oru::ValueDict{})}) {
    try {
      (void)Category::from_value(bad);
      ADD_FAILURE() << "no TypeError for " << bad.repr();
    } catch (const oru::TypeError& e) {
      EXPECT_NE(std::string(e.what()).find(std::string(bad.type_name())), std::string::npos) << e.what();
    }
  }
}

TEST(CategoryConversion, UnsignedBeyondInt64Overflows) {
  EXPECT_EQ(Category(std::size_t{3}), Category(3));
  // 2^63 - 1 is the largest unsigned value that fits; one more overflows instead of wrapping to a
  // negative number.
  EXPECT_EQ(Category(9223372036854775807ULL).as_int(), std::numeric_limits<std::int64_t>::max());
  EXPECT_THROW((void)Category(9223372036854775808ULL), oru::OverflowError);
  EXPECT_THROW((void)Category(std::numeric_limits<unsigned long>::max()), oru::OverflowError);
}

TEST(CategoryConversion, AccessorsCheckKind) {
  // Accessors widen, bool to integer and integer to real, but do not narrow or parse: 1.0 is no
  // integer here, and "1" no number.
  EXPECT_EQ(Category(true).as_int(), 1);
  EXPECT_EQ(Category(3).as_real(), 3.0);
  EXPECT_EQ(Category("x").as_text(), "x");
  EXPECT_THROW((void)Category(1).as_bool(), oru::TypeError);
  EXPECT_THROW((void)Category(1.0).as_int(), oru::TypeError);
  EXPECT_THROW((void)Category("1").as_real(), oru::TypeError);
  EXPECT_THROW((void)Category(1).as_text(), oru::TypeError);
}

TEST(CategoryMapTest, OrderIsInsertionOrderAndSurvivesResetAndErase) {
  CategoryMap<int> m{{"b", 1}, {"a", 2}, {1, 3}, {"c", 4}};
  // Setting b again changes its value to 10 and keeps its first place.
  m.set("b", 10);
  EXPECT_EQ(m.keys(), (std::vector<Category>{"b", "a", 1, "c"}));
  EXPECT_EQ(m.at("b"), 10);

  // Erasing from the middle must leave every later key reachable.
  EXPECT_TRUE(m.erase("a"));
  EXPECT_FALSE(m.erase("a"));
  EXPECT_EQ(m.keys(), (std::vector<Category>{"b", 1, "c"}));
  EXPECT_EQ(m.at("c"), 4);
  EXPECT_EQ(m.at(1), 3);
  // A key added after an erase goes to the end, not into the gap.
  m.set("d", 5);
  EXPECT_EQ(m.at("d"), 5);
  EXPECT_EQ(m.keys(), (std::vector<Category>{"b", 1, "c", "d"}));

  m["e"] += 7;  // absent: default value appended
  EXPECT_EQ(m.keys().back(), Category("e"));
  EXPECT_EQ(m.at("e"), 7);
  EXPECT_EQ(m.size(), 5U);
}

TEST(CategoryMapTest, OneKeyForOneTrueAndOnePointZero) {
  CategoryMap<std::string> m;
  m.set(1, "int");
  m.set(1.0, "real");
  m.set(true, "flag");
  ASSERT_EQ(m.size(), 1U);
  // Later sets with an equal key replace the value and leave the stored key, so the kind stays Int
  // while the value ends as "flag".
  EXPECT_EQ(m.keys().front().kind(), Category::Kind::Int) << "the first key is kept";
  for (const Category& k : {Category(1), Category(1.0), Category(true)}) {
    ASSERT_NE(m.find(k), nullptr) << k.repr();
    EXPECT_EQ(*m.find(k), "flag");
  }
  EXPECT_FALSE(m.contains("1"));
  EXPECT_FALSE(m.contains(kNaN));
}

TEST(CategoryMapTest, MissingKeyAndEquality) {
  CategoryMap<double> a{{"x", 1.0}, {2, 0.5}};
  CategoryMap<double> b{{2.0, 0.5}, {"x", 1.0}};
  EXPECT_EQ(a, b);  // order does not matter for equality
  b.set("x", 2.0);
  EXPECT_FALSE(a == b);
  try {
    (void)a.at("it's");
    FAIL() << "no KeyError";
  } catch (const oru::KeyError& e) {
    // The error text is the repr of the key, hence the double quotes around the apostrophe.
    EXPECT_STREQ(e.what(), "\"it's\"");
  }
  a.clear();
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(a.find("x"), nullptr);
}

}  // namespace
