/*
 * Checks the dynamic value type: how it prints, compares, hashes, converts and serves as a
 * dictionary key. Printing builds up in layers, real numbers and quoted texts first, then the
 * lists, tuples and dictionaries that nest them, so an error in a scalar form can also show in the
 * container cases. Numbers compare across bool, integer and real without rounding, containers
 * compare by their contents, and equal values must hash alike because dictionary lookup treats
 * equal keys as one.
 */
#include "oru/value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "oru/exceptions.hpp"
#include "support/numbers.hpp"

namespace {

using oru::Value;
using oru::ValueDict;

using oru_test::kNaN;
using oru_test::kInf;

TEST(FormatReal, ShortestDigitsWithPointOrExponent) {
  struct Case {
    double x;
    const char* want;
  };
  // Plain notation runs from 0.0001 up to just below 1e16; outside this range an exponent of at
  // least two digits is written, as in 1e-05. Digits are the fewest that read back to the same
  // double, so 1/3 gives sixteen 3s, and a whole number keeps ".0" to stay distinct from an
  // integer. NaN prints without a sign.
  const std::vector<Case> cases = {
      {100000.0, "100000.0"},
      {0.0001, "0.0001"},
      {1e-05, "1e-05"},
      {1e16, "1e+16"},
      {1.5e300, "1.5e+300"},
      {2.0, "2.0"},
      {0.1, "0.1"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {123456789012345.0, "123456789012345.0"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},  // largest exponent still written plainly
      {0.00012345, "0.00012345"},
      {1.5e-05, "1.5e-05"},
      {-1.5e-07, "-1.5e-07"},
      {1e22, "1e+22"},
      {1e100, "1e+100"},
      {12.5, "12.5"},
      {0.3, "0.3"},
      {1.0 / 3.0, "0.3333333333333333"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {kNaN, "nan"},
      {-kNaN, "nan"},
      {kInf, "inf"},
      {-kInf, "-inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(oru::format_real(c.x), c.want) << "for " << c.want;
    EXPECT_EQ(Value(c.x).repr(), c.want);
    EXPECT_EQ(Value(c.x).str(), c.want);
  }
}

TEST(ReprText, QuotesAndEscapes) {
  struct Case {
    std::string text;
    const char* want;
  };
  // Single quotes are the default; double quotes are used when the text holds an apostrophe and no
  // double quote, and with both the apostrophe is escaped instead. Printable characters stay as
  // UTF-8, while controls, separators and private-use characters become escapes. The explicit
  // length 3 keeps the text from ending at its NUL byte, and "\xff" "a" is split because the hex
  // escape would otherwise swallow the a.
  const std::vector<Case> cases = {
      {"a", "'a'"},
      {"", "''"},
      {"it's", "\"it's\""},
      {"say \"hi\"", "'say \"hi\"'"},
      {"it's \"x\"", "'it\\'s \"x\"'"},
      {"a\\b", "'a\\\\b'"},
      {"line\nnext\r\tend", "'line\\nnext\\r\\tend'"},
      {std::string("a\0b", 3), "'a\\x00b'"},
      {"\x01\x1f\x7f", "'\\x01\\x1f\\x7f'"},
      {"caf\xc3\xa9", "'caf\xc3\xa9'"},                 // é kept
      {"\xe4\xb8\xad\xf0\x9f\x98\x80", "'\xe4\xb8\xad\xf0\x9f\x98\x80'"},  // CJK and emoji kept
      {"\xc2\xa0", "'\\xa0'"},                          // no-break space
      {"\xc2\x85", "'\\x85'"},                          // C1 control
      {"\xe2\x80\x8b", "'\\u200b'"},                    // zero-width space (format)
      {"\xe2\x80\xa8", "'\\u2028'"},                    // line separator
      {"\xee\x80\x80", "'\\ue000'"},                    // private use
      {"\xf3\xa0\x80\x81", "'\\U000e0001'"},            // language tag (format)
      {"\xff" "a", "'\\xffa'"},                         // invalid UTF-8 byte
      {"\xc3", "'\\xc3'"},                              // truncated sequence
  };
  for (const auto& c : cases) {
    EXPECT_EQ(oru::repr_text(c.text), c.want) << "for " << c.want;
    EXPECT_EQ(Value(c.text).repr(), c.want);
    // str hands back the text unchanged, invalid bytes included.
    EXPECT_EQ(Value(c.text).str(), c.text);
    EXPECT_EQ(Value(c.text).type_name(), "str");
  }
}

TEST(ReprList, TextsJoined) {
  EXPECT_EQ(oru::repr_list({}), "[]");
  EXPECT_EQ(oru::repr_list({"income", "region"}), "['income', 'region']");
  EXPECT_EQ(oru::repr_list({"it's"}), "[\"it's\"]");
  EXPECT_EQ(Value::text_list({"income", "region"}).repr(), "['income', 'region']");
}

TEST(ValueRepr, ScalarsAndContainers) {
  struct Case {
    Value v;
    const char* repr;
    const char* type;
  };
  // The trailing comma in ('a',) marks a tuple of one, as against a value in parentheses. nullptr
  // becomes None inside containers too, and texts in a container are quoted even by str, since str
  // of a container is its repr.
  const std::vector<Case> cases = {
      {Value(), "None", "NoneType"},
      {Value(nullptr), "None", "NoneType"},
      {Value(true), "True", "bool"},
      {Value(false), "False", "bool"},
      {Value(0), "0", "int"},
      {Value(-42L), "-42", "int"},
      {Value(std::numeric_limits<long long>::min()), "-9223372036854775808", "int"},
      {Value(2.0f), "2.0", "float"},
      {Value::list({}), "[]", "list"},
      {Value::list({"a", "b"}), "['a', 'b']", "list"},
      {Value::list({"a", 1, 2.0, true, nullptr}), "['a', 1, 2.0, True, None]", "list"},
      {Value::tuple({}), "()", "tuple"},
      {Value::tuple({"a"}), "('a',)", "tuple"},
      {Value::tuple({"a", "b"}), "('a', 'b')", "tuple"},
      {Value(ValueDict{}), "{}", "dict"},
      {Value(ValueDict{{"k", 1}, {"j", "x"}}), "{'k': 1, 'j': 'x'}", "dict"},
      {Value(ValueDict{{1, "a"}, {2.5, nullptr}}), "{1: 'a', 2.5: None}", "dict"},
      {Value::list({Value::tuple({"a", 1}), Value(ValueDict{{"k", Value::list({nullptr, 1e-05})}})}),
       "[('a', 1), {'k': [None, 1e-05]}]", "list"},
      {Value::tuple({Value::tuple({})}), "((),)", "tuple"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.v.repr(), c.repr);
    EXPECT_EQ(c.v.str(), c.repr) << "str() of a non-text equals repr()";
    EXPECT_EQ(c.v.type_name(), c.type) << c.repr;
    std::ostringstream os;
    os << c.v;
    EXPECT_EQ(os.str(), c.repr);
  }
}

TEST(ValueEquality, NumericTowerAndKinds) {
  const auto big = std::int64_t{1} << 53;
  struct Case {
    Value a;
    Value b;
    bool equal;
  };
  // Elements follow the same rules as scalars: [1, 'a'] equals [1.0, 'a'], and a list holding NaN
  // is unequal to another such list. Kind still separates a list from a tuple and an empty
  // dictionary from an empty list. Dictionaries compare by key and ignore order, with 1 and 1.0 as
  // the same key.
  const std::vector<Case> cases = {
      {1, 1.0, true},
      {1, true, true},
      {1.0, true, true},
      {0, false, true},
      {0.0, -0.0, true},
      {2, 2.5, false},
      {kNaN, kNaN, false},
      {kNaN, 0, false},
      {kInf, kInf, true},
      {static_cast<long long>(big), static_cast<double>(big), true},
      {static_cast<long long>(big + 1), static_cast<double>(big), false},  // no rounding of the integer
      {std::numeric_limits<long long>::max(), 9223372036854775808.0, false},
      {std::numeric_limits<long long>::min(), -9223372036854775808.0, true},
      {"1", 1, false},
      {"a", "a", true},
      {"a", "b", false},
      {Value(), Value(), true},
      {Value(), 0, false},
      {Value(), false, false},
      {Value(), "", false},
      {Value::list({1}), Value::tuple({1}), false},
      {Value::list({1, "a"}), Value::list({1.0, "a"}), true},
      {Value::list({1}), Value::list({1, 2}), false},
      {Value::tuple({true}), Value::tuple({1}), true},
      {Value::list({kNaN}), Value::list({kNaN}), false},
      {Value(ValueDict{{"a", 1}, {"b", 2}}), Value(ValueDict{{"b", 2}, {"a", 1}}), true},
      {Value(ValueDict{{"a", 1}}), Value(ValueDict{{"a", 2}}), false},
      {Value(ValueDict{{"a", 1}}), Value(ValueDict{{"a", 1}, {"b", 2}}), false},
      {Value(ValueDict{{1, "x"}}), Value(ValueDict{{1.0, "x"}}), true},
      {Value(ValueDict{}), Value::list({}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a.repr() + " vs " + c.b.repr());
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.b == c.a, c.equal);
    // Hashes are compared in the equal cases alone, because unequal values may share a hash.
    if (c.equal) {
      EXPECT_EQ(c.a.hash(), c.b.hash());
      EXPECT_EQ(std::hash<Value>{}(c.a), oru::ValueHash{}(c.b));
    }
  }
}

TEST(ValueAccessors, ConversionsAndWrongKinds) {
  // Widening reads succeed, true as 1 and 7 as 7.0; the opposite direction throws, even for 1 as a
  // bool, where nothing would be lost.
  EXPECT_EQ(Value(true).as_int(), 1);
  EXPECT_EQ(Value(7).as_real(), 7.0);
  EXPECT_EQ(Value(false).as_real(), 0.0);
  EXPECT_EQ(Value("x").as_text(), "x");
  EXPECT_EQ(Value::tuple({1, 2}).items().size(), 2U);
  EXPECT_EQ(Value(ValueDict{{"k", 1}}).as_dict().at("k"), Value(1));

  EXPECT_THROW((void)Value(1).as_bool(), oru::TypeError);
  EXPECT_THROW((void)Value(1.5).as_int(), oru::TypeError);
  EXPECT_THROW((void)Value("1").as_real(), oru::TypeError);
  EXPECT_THROW((void)Value(1).as_text(), oru::TypeError);
  EXPECT_THROW((void)Value(ValueDict{}).items(), oru::TypeError);
  EXPECT_THROW((void)Value::list({}).as_dict(), oru::TypeError);
  try {
    (void)Value::list({}).as_text();
    FAIL() << "no TypeError";
  } catch (const oru::TypeError& e) {
    // The message names the kind actually held.
    EXPECT_NE(std::string(e.what()).find("list"), std::string::npos) << e.what();
  }
}

TEST(ValueConstruction, UnsignedBeyondInt64Overflows) {
  EXPECT_EQ(Value(9223372036854775807ULL).as_int(), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(Value(3UL).as_int(), 3);
  // 2^63 is one past the largest signed 64-bit integer. The next check takes unsigned long to be
  // 64 bits wide; the maximum of a 32-bit one would fit and not throw.
  EXPECT_THROW((void)Value(9223372036854775808ULL), oru::OverflowError);
  EXPECT_THROW((void)Value(std::numeric_limits<unsigned long>::max()), oru::OverflowError);
}

TEST(ValueTruthy, FalseOnlyForEmptyAndZero) {
  struct Case {
    Value v;
    bool truthy;
  };
  // Containers are judged by size, not content: a tuple holding one null is true. NaN is true
  // because it differs from zero, and "0" is true as a non-empty text.
  const std::vector<Case> cases = {
      {Value(), false},      {false, false},         {true, true},
      {0, false},            {-1, true},             {0.0, false},
      {-0.0, false},         {kNaN, true},           {"", false},
      {"0", true},           {Value::list({}), false}, {Value::tuple({Value()}), true},
      {ValueDict{}, false},  {ValueDict{{"k", 0}}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.v.truthy(), c.truthy) << c.v.repr();
}

TEST(ValueDictTest, OrderLookupAndErase) {
  ValueDict d{{"b", 1}, {"a", 2}, {1, "int"}};
  d.set("b", 10);  // re-set keeps position
  d.set(1.0, "real");  // same key as 1: replaces the value, keeps the original key
  d.set(true, "flag");
  d.set("c", 3);
  // Three initial entries and four sets leave four entries, because 1.0 and true land on the key
  // 1, which still prints as 1.
  ASSERT_EQ(d.size(), 4U);
  EXPECT_EQ(Value(d).repr(), "{'b': 10, 'a': 2, 1: 'flag', 'c': 3}");
  EXPECT_TRUE(d.contains(1.0));
  EXPECT_EQ(d.at(true), Value("flag"));
  EXPECT_EQ(d.find("zzz"), nullptr);

  EXPECT_TRUE(d.erase("a"));
  EXPECT_FALSE(d.erase("a"));
  EXPECT_EQ(Value(d).repr(), "{'b': 10, 1: 'flag', 'c': 3}");
  // c stood behind a, so its lookup must still work once the removal of a has moved it up one
  // place.
  EXPECT_EQ(*d.find("c"), Value(3));

  try {
    (void)d.at("it's");
    FAIL() << "no KeyError";
  } catch (const oru::KeyError& e) {
    EXPECT_STREQ(e.what(), "\"it's\"");
  }
}

}  // namespace
