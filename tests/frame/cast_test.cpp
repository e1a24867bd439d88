/*
 * Runs `cast` over tables of source columns and compares the outcome with values written out by
 * hand. Each table row goes through `check`, which casts leniently first, where a value that does
 * not convert becomes null, and then strictly, where such a value makes the whole cast throw
 * ValueError. Pairs of types with no conversion between them throw TypeError instead and are
 * tested outside the tables. Further assertions cover what a table row cannot show: dictionary
 * order, shared buffers and the exact wording of error messages.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "oru/exceptions.hpp"
#include "oru/frame/cast.hpp"
#include "support/numbers.hpp"

namespace oru::frame {
namespace {

using oru_test::kNaN;
using oru_test::kInf;

// Builds through the typed `from_values`, which parses texts for temporal types, so "2024-01-31"
// with Date is stored as day 19753. A source that does not fit its type throws while the table is
// being built, before `cast` is reached.
Column col(std::vector<Value> v, const DataType& t) { return Column::from_values(v, t); }

// Each case: a source column, a target type, and the values expected from a
// non-strict cast (null where the value does not convert). `fails` says
// whether the strict cast must refuse.
struct CastCase {
  const char* what;
  Column source;
  DataType target;
  // Written the way `value()` returns them: temporal, Categorical and Enum entries appear as text,
  // not as stored counts or codes.
  std::vector<Value> want;
  bool fails;
};

// Checks the lenient result in full first, then uses it as the reference for the strict one.
void check(const CastCase& c) {
  SCOPED_TRACE(c.what);
  const Column loose = cast(c.source, c.target, false);
  EXPECT_EQ(loose.dtype(), c.target);
  // A fatal assertion leaves only this function. It keeps the loop below from reading past the end
  // of a short result, while the caller goes on to its next case.
  ASSERT_EQ(loose.size(), c.want.size());
  for (std::size_t i = 0; i < c.want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(loose.is_null(i), c.want[i].is_null());
    // Comparing printed forms also lets an expected NaN match a NaN in the result.
    EXPECT_EQ(loose.value(i).repr(), c.want[i].repr());  // kinds too: 1 is not 1.0
  }
  if (c.fails) {
    // One bad value is enough: the strict cast returns no partial column.
    EXPECT_THROW((void)cast(c.source, c.target, true), ValueError);
  } else {
    // When nothing fails, the two modes must agree in type, nulls and values.
    EXPECT_TRUE(cast(c.source, c.target, true).equals(loose));
  }
}

// Covers range limits, fractions and the special floating-point values between numeric types.
TEST(CastTest, Numbers) {
  // A value converts only if the target can hold it. For Int8, -128 passes while 300 and -129 do
  // not. A fraction such as 2.5 is refused, not truncated to 2. 1e19 lies above 2^63, about
  // 9.22e18, so it does not fit Int64. 1e300 is too large for Float32, yet NaN passes between
  // float types. Any non-zero number, 0.5 included, becomes true, but NaN becomes neither true nor
  // false.
  const std::vector<CastCase> cases = {
      {"int64 to int8 in range", col({1, -128, Value()}, DataType::Int64()), DataType::Int8(), {1, -128, Value()},
       false},
      {"int64 to int8 overflow", col({1, 300, -129}, DataType::Int64()), DataType::Int8(), {1, Value(), Value()},
       true},
      {"negative to unsigned", col({-1, 5}, DataType::Int32()), DataType::UInt16(), {Value(), 5}, true},
      {"int to float", col({3, Value()}, DataType::Int16()), DataType::Float64(), {3.0, Value()}, false},
      {"float integral to int", col({2.0, -7.0}, DataType::Float64()), DataType::Int32(), {2, -7}, false},
      {"float fractional to int", col({2.5, 1.0}, DataType::Float64()), DataType::Int64(), {Value(), 1}, true},
      {"nan and inf to int", col({kNaN, kInf, 0.0}, DataType::Float64()), DataType::Int64(), {Value(), Value(), 0},
       true},
      {"huge float to int64", col({1e19}, DataType::Float64()), DataType::Int64(), {Value()}, true},
      {"negative float to uint64", col({-1.0, 3.0}, DataType::Float64()), DataType::UInt64(), {Value(), 3}, true},
      {"float64 to float32", col({0.5, 1e300, kNaN}, DataType::Float64()), DataType::Float32(),
       {0.5, Value(), kNaN}, true},
      {"bool to int", col({true, false}, DataType::Boolean()), DataType::UInt8(), {1, 0}, false},
      {"int to bool", col({0, 2, Value()}, DataType::Int64()), DataType::Boolean(), {false, true, Value()}, false},
      {"nan to bool", col({kNaN, 0.5}, DataType::Float64()), DataType::Boolean(), {Value(), true}, true},
      {"uint64 beyond int64", Column(DataType::UInt64(), Column::Buffer(std::vector<std::uint64_t>{1ULL << 63, 4})),
       DataType::Int64(), {Value(), 4}, true},
      {"float32 to float64", col({0.5}, DataType::Float32()), DataType::Float64(), {0.5}, false},
  };
  for (const auto& c : cases) check(c);
  // The same 1e19 that Int64 refuses fits UInt64, whose maximum is about 1.8e19. It is exactly
  // representable as a double, so the result can be compared digit for digit.
  EXPECT_EQ(cast(col({1e19}, DataType::Float64()), DataType::UInt64()).values<std::uint64_t>()[0],
            10000000000000000000ULL);
  // 2^63 is one more than the largest int64. Being a power of two it is exact as a double, so the
  // comparison below needs no tolerance.
  const Column u(DataType::UInt64(), Column::Buffer(std::vector<std::uint64_t>{1ULL << 63}));
  EXPECT_EQ(cast(u, DataType::Float64()).values<double>()[0], std::ldexp(1.0, 63));
  // With the third argument left out the cast is strict, which the two-argument calls expecting an
  // exception depend on.
  try {
    (void)cast(u, DataType::Int64());
    FAIL();
  } catch (const ValueError& e) {
    // The value must be printed as unsigned; read as int64, the same bits would show as a negative
    // number.
    EXPECT_NE(std::string(e.what()).find("[9223372036854775808]"), std::string::npos) << e.what();
  }
}

TEST(CastTest, ToTextForms) {
  // Floats print in the shortest form that still shows they are floats: 1.0 keeps its ".0", and a
  // Float32 0.1 prints as "0.1" without the extra digits that widening to double would reveal.
  // Fractions of a second appear only when non-zero, padded to the unit: six digits for the
  // default datetime, nine for Time. In an Object column a text stands bare, while a text inside a
  // list is quoted.
  const std::vector<CastCase> cases = {
      {"integers", col({17, -3, Value(), std::numeric_limits<std::int64_t>::min(), 0}, DataType::Int64()),
       DataType::String(), {"17", "-3", Value(), "-9223372036854775808", "0"}, false},
      {"narrow integers", col({-128, 5}, DataType::Int8()), DataType::String(), {"-128", "5"}, false},
      {"unsigned", col({255}, DataType::UInt8()), DataType::String(), {"255"}, false},
      {"reals", col({1.0, 1e16, 0.1, 1e-5, kNaN, -kInf}, DataType::Float64()), DataType::String(),
       {"1.0", "1e+16", "0.1", "1e-05", "nan", "-inf"}, false},
      {"float32 shortest", col({0.1}, DataType::Float32()), DataType::String(), {"0.1"}, false},
      {"flags", col({true, false}, DataType::Boolean()), DataType::String(), {"true", "false"}, false},
      {"dates", col({"2024-01-31", "1900-03-01"}, DataType::Date()), DataType::String(),
       {"2024-01-31", "1900-03-01"}, false},
      {"datetimes", col({"2024-01-31 12:00:00", "2024-01-31T12:00:00.25"}, DataType::Datetime()),
       DataType::String(), {"2024-01-31 12:00:00", "2024-01-31 12:00:00.250000"}, false},
      {"times", col({"08:30", "23:59:59.5"}, DataType::Time()), DataType::String(),
       {"08:30:00", "23:59:59.500000000"}, false},
      {"categorical", Column::categorical_from_strings({"b", std::nullopt}), DataType::String(), {"b", Value()},
       false},
      {"objects", col({Value::list({1, "a"}), 2.0, "t"}, DataType::Object()), DataType::String(),
       {"[1, 'a']", "2.0", "t"}, false},
      {"null", Column::nulls(2), DataType::String(), {Value(), Value()}, false},
  };
  for (const auto& c : cases) check(c);
  // A duration prints as its count followed by its unit and is not split into seconds: 1500 stays
  // 1500.
  const Column dur(DataType::Duration(TimeUnit::Milliseconds), Column::Buffer(std::vector<std::int64_t>{1500}));
  EXPECT_EQ(cast(dur, DataType::String()).str(0), "1500ms");
}

// Parsing has to consume the whole text. Nothing is trimmed, and a text that cannot be parsed
// counts as a failure, unlike a null, which passes through.
TEST(CastTest, FromText) {
  const auto s = [](std::vector<Value> v) { return col(std::move(v), DataType::String()); };
  // "+4" and "-0" are integers, but " 1", "" and "1e3" are not, although reals do accept an
  // exponent. Flags are read in upper case too, while "yes" is not a flag. Dates need two-digit
  // months and days and must exist, so 2024-1-1 and 2024-02-30 both fail. A date without a time is
  // midnight when read as a datetime.
  const std::vector<CastCase> cases = {
      {"integers", s({"12", "+4", "-0", Value()}), DataType::Int64(), {12, 4, 0, Value()}, false},
      {"not integers", s({"1.5", " 1", "1 ", "", "x", "1e3"}), DataType::Int32(),
       {Value(), Value(), Value(), Value(), Value(), Value()}, true},
      {"int out of range", s({"128"}), DataType::Int8(), {Value()}, true},
      {"reals", s({"2.5", "1e-3", "nan", "-inf", "7"}), DataType::Float64(), {2.5, 0.001, kNaN, -kInf, 7.0}, false},
      {"bad real", s({"2,5"}), DataType::Float64(), {Value()}, true},
      {"flags", s({"true", "FALSE", "yes"}), DataType::Boolean(), {true, false, Value()}, true},
      {"dates", s({"2024-01-31", "2024-02-30", "2024-1-1"}), DataType::Date(),
       {"2024-01-31", Value(), Value()}, true},
      {"datetimes", s({"2024-01-31", "2024-01-31T08:00:01"}), DataType::Datetime(),
       {"2024-01-31 00:00:00", "2024-01-31 08:00:01"}, false},
      {"times", s({"25:00"}), DataType::Time(), {Value()}, true},
  };
  for (const auto& c : cases) check(c);
}

TEST(CastTest, CategoricalAndEnum) {
  // The declared order sets the codes: "lo" is 0 and "hi" is 1.
  const DataType e = DataType::Enum({"lo", "hi"});
  const auto s = [](std::vector<Value> v) { return col(std::move(v), DataType::String()); };
  // The numeric target decides what is converted. UInt32 receives the codes, so q, p, q gives 0,
  // 1, 0; Float64 parses the texts, so "1.5" gives 1.5 and "x" fails. Numbers and flags go to
  // Categorical or Enum through their text forms, hence "1.0" for the real 1.
  const std::vector<CastCase> cases = {
      {"string to categorical", s({"b", "a", Value(), "b"}), DataType::Categorical(), {"b", "a", Value(), "b"},
       false},
      {"string to enum", s({"hi", "mid", "lo"}), e, {"hi", Value(), "lo"}, true},
      {"categorical to enum", Column::categorical_from_strings({"hi", "lo"}), e, {"hi", "lo"}, false},
      {"categorical to enum outside", Column::categorical_from_strings({"x", "lo"}), e, {Value(), "lo"}, true},
      {"enum to categorical", col({"hi", "lo", "hi"}, e), DataType::Categorical(), {"hi", "lo", "hi"}, false},
      {"categorical to codes", Column::categorical_from_strings({"q", "p", "q"}), DataType::UInt32(), {0, 1, 0},
       false},
      {"enum to codes", col({"hi", Value()}, e), DataType::UInt32(), {1, Value()}, false},
      {"categorical texts to numbers", Column::categorical_from_strings({"1.5", "x"}), DataType::Float64(),
       {1.5, Value()}, true},
      {"integers to categorical", col({30, 10, 30, Value(), -2}, DataType::Int64()), DataType::Categorical(),
       {"30", "10", "30", Value(), "-2"}, false},
      {"reals to categorical", col({1.0, 0.5}, DataType::Float64()), DataType::Categorical(), {"1.0", "0.5"},
       false},
      {"flags to enum", col({true}, DataType::Boolean()), DataType::Enum({"true", "false"}), {"true"}, false},
  };
  for (const auto& c : cases) check(c);
  // Dictionaries come out in first-occurrence order.
  EXPECT_EQ(cast(s({"b", "a", "b"}), DataType::Categorical()).categories(), (std::vector<std::string>{"b", "a"}));
  // Numbers follow the same rule, so 30 comes before 10: the dictionary is not sorted.
  EXPECT_EQ(cast(col({30, 10, 30}, DataType::Int64()), DataType::Categorical()).categories(),
            (std::vector<std::string>{"30", "10"}));
  // The Enum's own order, lo then hi, is not carried over; the dictionary is built anew from the
  // rows.
  EXPECT_EQ(cast(col({"hi", "lo"}, e), DataType::Categorical()).categories(),
            (std::vector<std::string>{"hi", "lo"}));
}

TEST(CastTest, Temporal) {
  // 23:00 on 1969-12-31 is one hour below zero, so rounding towards zero would give 1970-01-01;
  // flooring keeps the right day. Going to a coarser unit drops digits, .123456 to .123, and is
  // not a failure even when strict. Nanoseconds in an int64 end in the year 2262, so 2500 does not
  // fit. 2^40 days exceeds the int32 that stores a Date.
  const std::vector<CastCase> cases = {
      {"date to datetime", col({"2024-01-31", Value()}, DataType::Date()), DataType::Datetime(TimeUnit::Milliseconds),
       {"2024-01-31 00:00:00", Value()}, false},
      {"datetime to date floors", col({"1969-12-31 23:00:00", "2024-01-31 12:00:00"}, DataType::Datetime()),
       DataType::Date(), {"1969-12-31", "2024-01-31"}, false},
      {"datetime to coarser unit", col({"2024-01-31 12:00:00.123456"}, DataType::Datetime()),
       DataType::Datetime(TimeUnit::Milliseconds), {"2024-01-31 12:00:00.123"}, false},
      {"datetime to nanoseconds overflows", col({"2500-01-01"}, DataType::Datetime(TimeUnit::Milliseconds)),
       DataType::Datetime(TimeUnit::Nanoseconds), {Value()}, true},
      {"date to days", col({"1970-01-02"}, DataType::Date()), DataType::Int64(), {1}, false},
      {"days to date", col({19753}, DataType::Int64()), DataType::Date(), {"2024-01-31"}, false},
      {"too many days", col({Value(std::int64_t{1} << 40)}, DataType::Int64()), DataType::Date(), {Value()}, true},
  };
  for (const auto& c : cases) check(c);
  // These pairs have no conversion at all, so the error is a TypeError about the types and not a
  // ValueError about the value.
  EXPECT_THROW((void)cast(col({"2024-01-31"}, DataType::Date()), DataType::Time()), TypeError);
  EXPECT_THROW((void)cast(col({"2024-01-31"}, DataType::Date()), DataType::Boolean()), TypeError);
  EXPECT_THROW((void)cast(col({true}, DataType::Boolean()), DataType::Date()), TypeError);
}

TEST(CastTest, NullObjectAndIdentity) {
  // A column of nulls converts to any of these targets, since there is no value that could fail.
  // Object entries convert one by one by their own kind: 1, 2.0 and true become 1, 2 and 1, while
  // "x" and 2.5 fail as they would in a typed column.
  const std::vector<CastCase> cases = {
      {"null to int", Column::nulls(2), DataType::Int32(), {Value(), Value()}, false},
      {"null to enum", Column::nulls(1), DataType::Enum({"a"}), {Value()}, false},
      {"objects to int", col({1, 2.0, true, Value()}, DataType::Object()), DataType::Int64(), {1, 2, 1, Value()},
       false},
      {"objects to int failing", col({1, "x", 2.5}, DataType::Object()), DataType::Int64(), {1, Value(), Value()},
       true},
      {"anything to object", col({1, Value()}, DataType::Int64()), DataType::Object(), {1, Value()}, false},
  };
  for (const auto& c : cases) check(c);
  const Column a = Column::from_int64({1, 2});
  const Column same = cast(a, DataType::Int64());
  EXPECT_EQ(&same.buffer(), &a.buffer());  // shared, not copied
  // List has no column storage of its own, so it cannot be a target, and a column holding a real
  // text cannot become Null.
  EXPECT_THROW((void)cast(a, DataType::List(DataType::Int64())), TypeError);
  EXPECT_THROW((void)cast(Column::from_strings({"a"}), DataType::Null()), TypeError);
}

TEST(CastTest, FailureMessageNamesColumnAndValues) {
  // Only 1.0 converts to Int32: 1e20 is out of range and the other five have fractions. That makes
  // 6 failures out of 7, one more than the message lists.
  const Column c = col({2.5, 1.0, 1e20, 3.5, 4.5, 5.5, 6.5}, DataType::Float64());
  try {
    (void)cast(c, DataType::Int32(), true, "w");
    FAIL();
  } catch (const ValueError& e) {
    // The whole text is compared: at most five values are shown, and an ellipsis stands for the
    // rest.
    EXPECT_STREQ(e.what(),
                 "conversion from `Float64` to `Int32` failed in column 'w' for 6 out of 7 values: "
                 "[2.5, 1e+20, 3.5, 4.5, 5.5, …]");
  }
  try {
    (void)cast(col({"a"}, DataType::String()), DataType::Int64());
    FAIL();
  } catch (const ValueError& e) {
    // Without a column name the "in column" part is left out, and a list that is complete has no
    // ellipsis. Text values are quoted.
    EXPECT_STREQ(e.what(), "conversion from `String` to `Int64` failed for 1 out of 1 values: ['a']");
  }
}

}  // namespace
}  // namespace oru::frame
