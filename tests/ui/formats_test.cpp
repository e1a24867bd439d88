/*
 * Pins the exact text that _fmt_fixed and _fmt_num give for numbers, and for the empty, text and
 * list values a Value can hold. Each formatter has a table of Value inputs checked in a loop, and
 * direct calls with plain C++ numbers that also check that negative digit counts throw. The two
 * round differently, and the tables share inputs that show it: 2.675 with two decimals is 2.68
 * from _fmt_fixed but 2.67 from _fmt_num.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "oru/exceptions.hpp"
#include "utils/number_formats.hpp"
#include "support/numbers.hpp"

namespace {

using oru::Value;
using oru::utils::_fmt_fixed;
using oru::utils::_fmt_num;
using oru::utils::FixedOptions;
using oru::utils::NumOptions;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
using oru_test::kInf;

// The double nearest 2.675 lies slightly below it, so rounding the stored value would give 2.67.
// Rounding the text "2.675" gives 2.68, and ties move away from zero on both sides: 2.5 to 3 and
// -2.5 to -3.
TEST(FmtFixed, RoundsTheShortestDecimalTextHalfAwayFromZero) {
  struct Case {
    Value x;
    FixedOptions options;
    const char* expected;
  };
  // Rounding comes before grouping, so 999.9996 carries over into 1,000.000. The sign is not
  // counted as a digit in the groups and stays even when the rest rounds to zero. Infinities, NaN,
  // text and lists ignore the options, and an empty Value gives an empty string. Without options
  // there are five decimals and no separators.
  const Case cases[] = {
      {2.5, {.dec = 0}, "3"},
      {3.5, {.dec = 0}, "4"},
      {0.5, {.dec = 0}, "1"},
      {-2.5, {.dec = 0}, "-3"},
      {2.675, {.dec = 2}, "2.68"},
      {1.005, {.dec = 2}, "1.01"},
      {0.125, {.dec = 2}, "0.13"},
      {1.25, {.dec = 1}, "1.3"},
      {-1.25, {.dec = 1}, "-1.3"},
      {9.995, {.dec = 2}, "10.00"},
      {-9.5, {.dec = 0}, "-10"},
      {999.9996, {.dec = 3, .thousands = true}, "1,000.000"},
      {1234567.891, {.dec = 2, .thousands = true}, "1,234,567.89"},
      {-1234.5, {.dec = 1, .thousands = true}, "-1,234.5"},
      {12, {.dec = 0, .thousands = true}, "12"},
      {123, {.dec = 0, .thousands = true}, "123"},
      {-123456, {.dec = 0, .thousands = true}, "-123,456"},
      {1e16, {.dec = 2, .thousands = true}, "10,000,000,000,000,000.00"},
      {0, {}, "0.00000"},
      {true, {}, "1.00000"},
      {false, {.dec = 2}, "0.00"},
      {INT64_C(9007199254740993), {.dec = 2}, "9007199254740993.00"},
      {std::numeric_limits<std::int64_t>::min(), {.dec = 0}, "-9223372036854775808"},
      {-0.0, {}, "-0.00000"},
      {-0.000001, {}, "-0.00000"},
      {0.000005, {}, "0.00001"},
      {0.0000001, {}, "0.00000"},
      {0.000004999, {}, "0.00000"},
      {1e-7, {.dec = 7}, "0.0000001"},
      {kNan, {.dec = 2, .thousands = true}, "nan"},
      {kInf, {.dec = 0}, "inf"},
      {-kInf, {.dec = 9, .thousands = true}, "-inf"},
      {Value(), {}, ""},
      {"abc", {}, "abc"},
      {Value::list({1, "a"}), {}, "[1, 'a']"},
      // Exact road up to 28 significant digits, then the base-2 value.
      {1e22, {}, "10000000000000000000000.00000"},
      {1e23, {}, "99999999999999991611392.00000"},
      {1e23, {.dec = 0, .thousands = true}, "100,000,000,000,000,000,000,000"},
      {1e23, {.dec = 5, .thousands = true}, "99999999999999991611392.00000"},
      {123.456, {.dec = 13}, "123.4560000000000"},
      {123.456, {.dec = 30}, "123.456000000000003069544618483633"},
  };
  for (const Case& c : cases) {
    // The cases have no names and some values recur, so the trace needs both the value and its
    // decimals.
    SCOPED_TRACE(c.x.repr() + " dec=" + std::to_string(c.options.dec));
    EXPECT_EQ(_fmt_fixed(c.x, c.options), c.expected);
  }
}

TEST(FmtFixed, TypedOverloadsAndErrors) {
  EXPECT_EQ(_fmt_fixed(2.675, {.dec = 2}), "2.68");
  EXPECT_EQ(_fmt_fixed(7), "7.00000");
  EXPECT_EQ(_fmt_fixed(true, {.dec = 1}), "1.0");
  EXPECT_EQ(_fmt_fixed(2.5f, {.dec = 0}), "3");
  // An 8-bit integer must print as a number, not as a character.
  EXPECT_EQ(_fmt_fixed(std::uint8_t{200}, {.dec = 0, .thousands = true}), "200");
  // 10^23: exact with 4 decimals (28 digits), from the base-2 value with 5.
  EXPECT_EQ(_fmt_fixed(1e23, {.dec = 4}), "100000000000000000000000.0000");
  // An integer of 16 digits stays exact up to 12 decimals; with 13 it takes
  // the road of the real, which cannot hold its last digit.
  EXPECT_EQ(_fmt_fixed(INT64_C(9007199254740993), {.dec = 12}), "9007199254740993.000000000000");
  // At this size doubles are 2 apart, so the odd integer falls between two of them and becomes the
  // even neighbour ending in 992.
  EXPECT_EQ(_fmt_fixed(INT64_C(9007199254740993), {.dec = 13}), "9007199254740992.0000000000000");
  EXPECT_THROW((void)_fmt_fixed(1.5, {.dec = -1}), oru::ValueError);
  EXPECT_THROW((void)_fmt_fixed(3, {.dec = -2}), oru::ValueError);
  // NaN is answered before the decimals are checked, so the negative count does not throw here.
  EXPECT_EQ(_fmt_fixed(kNan, {.dec = -1}), "nan");
}

TEST(FmtNum, SignificantDigitsOrFixedDecimals) {
  struct Case {
    Value x;
    NumOptions options;
    const char* expected;
  };
  // When both options are set, dec wins, and ties go to the even digit: 2.5 gives 2 and 3.5 gives
  // 4. With sig alone, 7 by default, trailing zeros go and an exponent appears once the digits
  // before the point exceed sig, as for 12345678, or the value is below 0.0001. A sig of 0 acts
  // like 1. With neither set, the value prints in its own form, so 100.0 keeps its ".0" and true
  // is "True" instead of "1".
  const Case cases[] = {
      {2.675, {.sig = 7, .dec = 2}, "2.67"},
      {2.5, {.sig = 7, .dec = 0}, "2"},
      {3.5, {.sig = 7, .dec = 0}, "4"},
      {5, {.sig = 7, .dec = 2}, "5.00"},
      {1234567.891, {}, "1234568"},
      {12345678, {}, "1.234568e+07"},
      {0.000012345, {}, "1.2345e-05"},
      {0.0001, {}, "0.0001"},
      {100.0, {}, "100"},
      {10000000000.0, {}, "1e+10"},
      {1234.5, {.sig = 2, .dec = std::nullopt}, "1.2e+03"},
      {0.5, {.sig = 0, .dec = std::nullopt}, "0.5"},
      {5, {.sig = std::nullopt, .dec = std::nullopt}, "5"},
      {5.5, {.sig = std::nullopt, .dec = std::nullopt}, "5.5"},
      {100.0, {.sig = std::nullopt, .dec = std::nullopt}, "100.0"},
      {1e16, {.sig = std::nullopt, .dec = std::nullopt}, "1e+16"},
      {1e-5, {.sig = std::nullopt, .dec = std::nullopt}, "1e-05"},
      {true, {.sig = std::nullopt, .dec = std::nullopt}, "True"},
      {true, {}, "1"},
      {-0.0, {}, "-0"},
      {kNan, {.sig = 7, .dec = 2}, "nan"},
      {kInf, {}, "inf"},
      {-kInf, {.sig = std::nullopt, .dec = std::nullopt}, "-inf"},
      {Value(), {}, ""},
      {"text", {}, "text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x.repr());
    EXPECT_EQ(_fmt_num(c.x, c.options), c.expected);
  }
  // Plain integers follow the same rule as a Value: eight digits do not fit into seven, so the
  // exponent form is used.
  EXPECT_EQ(_fmt_num(12345678), "1.234568e+07");
  EXPECT_EQ(_fmt_num(false, {.sig = std::nullopt, .dec = std::nullopt}), "False");
  EXPECT_EQ(_fmt_num(INT64_C(-42), {.sig = std::nullopt, .dec = std::nullopt}), "-42");
  // Each count is tested with the other one empty, so neither error can hide behind the other.
  EXPECT_THROW((void)_fmt_num(1.0, {.sig = std::nullopt, .dec = -1}), oru::ValueError);
  EXPECT_THROW((void)_fmt_num(1.0, {.sig = -1, .dec = std::nullopt}), oru::ValueError);
}

}  // namespace
