/*
 * Fixes how to_stringnumber turns text, numbers, flags, dynamic values and bytes into one Category
 * key. A whole number within 64 bits becomes an integer and another finite number a real, so
 * different spellings of a number meet in one key. What cannot be an integer or a finite real
 * keeps its input form: text stays text, and a NaN, an infinity or a huge real stays a real. Most
 * tables go through expect_key, which looks at the kind before the value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "oru/utils/checks.hpp"
#include "support/numbers.hpp"

namespace {

using oru::Category;
using oru::Value;
using Kind = Category::Kind;

using oru_test::kNaN;
using oru_test::kInf;

// Category equality follows the numeric tower (1 == 1.0 == true), so the kind
// is checked too; NaN is compared by kind and NaN-ness.
void expect_key(const Category& got, const Category& expected) {
  // This leaves only the helper when the kinds differ, so the loops that call it still run their
  // remaining cases.
  ASSERT_EQ(got.kind(), expected.kind()) << "got " << got.repr() << ", expected " << expected.repr();
  if (expected.is_nan()) {
    EXPECT_TRUE(got.is_nan());
  } else {
    EXPECT_EQ(got, expected) << "got " << got.repr();
  }
}

TEST(ToStringNumber, Texts) {
  struct Case {
    std::string token;
    // The type of the literal states the wanted kind: {"1.0", 1} asks for an integer key, and a
    // real 1.0 would fail.
    Category expected;
  };
  // An underscore counts only between two digits, so "1_000" is 1000 but "1_.5" stays text. The
  // 64-bit maximum must come out exact, which rules out a detour through double: that would round
  // it up to 2^63. Range is judged by value, not by digit count, as the long run of zeros before 1
  // shows.
  const Case cases[] = {
      {"42", 42},
      {"007", 7},
      {"-5", -5},
      {"+7", 7},
      {" 12 ", 12},
      {"\t12\n", 12},
      {"1.0", 1},
      {"1e3", 1000},
      {"1E3", 1000},
      {"1.5e1", 15},
      {"2.50", 2.5},
      {".5", 0.5},
      {"5.", 5},
      {"-0", 0},
      {"-0.0", 0},
      {"1_000", 1000},
      {"1_000.000_5", 1000.0005},
      {"1e1_0", 10000000000},
      // Underflow reads as zero, a whole number.
      {"1e-400", 0},
      {"4e-320", 4e-320},
      // Decimal digits of other scripts spell numbers too.
      {"\u0663", 3},                 // ARABIC-INDIC DIGIT THREE
      {"\uff11\uff12", 12},          // FULLWIDTH 1 2
      {"\u0661.\u0665", 1.5},
      {"\U0001D7D9", 1},             // MATHEMATICAL DOUBLE-STRUCK DIGIT ONE
      // What does not read as a number is its own key, untrimmed.
      {"1__000", "1__000"},
      {"_1", "_1"},
      {"1_", "1_"},
      {"1_.5", "1_.5"},
      {".", "."},
      {"1e", "1e"},
      {"e3", "e3"},
      {"--1", "--1"},
      {"1 2", "1 2"},
      {"0x10", "0x10"},
      {"abc", "abc"},
      {"", ""},
      {"   ", "   "},
      {"\u00b2", "\u00b2"},          // SUPERSCRIPT TWO: a digit, but no decimal one
      // NaN and infinities, also by overflow, keep the text as given.
      {"nan", "nan"},
      {"NaN", "NaN"},
      {" -Infinity", " -Infinity"},
      {"INF", "INF"},
      {"+inf", "+inf"},
      {"1e400", "1e400"},
      {"-1e400", "-1e400"},
      // Whole numbers beyond the 64-bit range stay text.
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", "9223372036854775808"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"1e20", "1e20"},
      {"-1e19", "-1e19"},
      {"1e300", "1e300"},
      {"0000000000000000000000000000001", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("token '" + c.token + "'");
    expect_key(oru::to_stringnumber(c.token), c.expected);
  }
}

TEST(ToStringNumber, NumbersAndFlags) {
  struct Case {
    const char* label;
    // The inputs differ in C++ type, so each is converted while the table is built, and the loop
    // only compares.
    Category got;
    Category expected;
  };
  // -2^63 is the lowest 64-bit integer and has an exact double, so it becomes an integer; 2^63 is
  // one past the highest and stays real.
  const Case cases[] = {
      {"integer", oru::to_stringnumber(7), 7},
      {"narrow unsigned", oru::to_stringnumber(std::uint16_t{9}), 9},
      {"flag stays a flag", oru::to_stringnumber(true), true},
      {"whole real", oru::to_stringnumber(3.0), 3},
      {"negative zero", oru::to_stringnumber(-0.0), 0},
      {"fraction", oru::to_stringnumber(2.5), 2.5},
      {"float widened", oru::to_stringnumber(0.5f), 0.5},
      {"NaN", oru::to_stringnumber(kNaN), kNaN},
      {"+inf", oru::to_stringnumber(kInf), kInf},
      {"-inf", oru::to_stringnumber(-kInf), -kInf},
      {"smallest 64-bit integer", oru::to_stringnumber(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min()},
      // Whole reals beyond the 64-bit range stay reals.
      {"2^63", oru::to_stringnumber(9223372036854775808.0), 9223372036854775808.0},
      {"1e300", oru::to_stringnumber(1e300), 1e300},
      {"-1e19", oru::to_stringnumber(-1e19), -1e19},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    expect_key(c.got, c.expected);
  }
  // Unlike a large real, an unsigned integer above the signed range has no fallback kind and is
  // refused.
  EXPECT_THROW((void)oru::to_stringnumber(std::numeric_limits<std::uint64_t>::max()), oru::OverflowError);
}

TEST(ToStringNumber, ValuesAndCategories) {
  struct Case {
    const char* label;
    Category got;
    Category expected;
  };
  // A null and a list have no number to offer and become text. Text inside a Value or Category is
  // parsed again, so Category("2.50") turns into the real 2.5.
  const Case cases[] = {
      {"null", oru::to_stringnumber(Value()), "None"},
      {"flag", oru::to_stringnumber(Value(false)), false},
      {"integer", oru::to_stringnumber(Value(4)), 4},
      {"whole real", oru::to_stringnumber(Value(4.0)), 4},
      {"text", oru::to_stringnumber(Value(" 1e0 ")), 1},
      {"list", oru::to_stringnumber(Value::list({"a", 1})), "['a', 1]"},
      {"category text", oru::to_stringnumber(Category("2.50")), 2.5},
      {"category real", oru::to_stringnumber(Category(6.0)), 6},
      {"category flag", oru::to_stringnumber(Category(true)), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    expect_key(c.got, c.expected);
  }
}

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(ToStringNumber, Bytes) {
  // The span points into a temporary vector that lives until the end of this statement. Keeping
  // the span in a variable first would leave it dangling.
  expect_key(oru::to_stringnumber(std::span<const std::uint8_t>(bytes("12"))), 12);
  expect_key(oru::to_stringnumber(std::span<const std::uint8_t>(bytes("ab"))), "ab");
  expect_key(oru::to_stringnumber(std::span<const std::uint8_t>(bytes("\u0663"))), 3);
  // Strict UTF-8: stray continuation bytes, overlong forms, surrogates and
  // truncated sequences are refused.
  for (const char* bad : {"\xff", "1\x80", "\xc0\xaf", "\xed\xa0\x80", "\xe2\x82", "\xf4\x90\x80\x80"}) {
    SCOPED_TRACE(bad);
    // Malformed bytes raise an error instead of falling back to a text key, as "ab" does.
    EXPECT_THROW((void)oru::to_stringnumber(std::span<const std::uint8_t>(bytes(bad))), oru::ValueError);
  }
}

TEST(ToStringNumber, SameNumberInDifferentFormsIsOneKey) {
  const Category one = oru::to_stringnumber(1);
  for (const Category& k : {oru::to_stringnumber(1.0), oru::to_stringnumber("1"), oru::to_stringnumber("1.0"),
                            oru::to_stringnumber("1e0"), oru::to_stringnumber(" +1 ")}) {
    EXPECT_EQ(k.kind(), Kind::Int);
    EXPECT_EQ(k, one);
  }
}

}  // namespace
