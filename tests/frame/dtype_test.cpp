/*
 * Pins down the DataType value class: its printed form, its classification queries, equality, the
 * parameters it refuses, and the supertype function that finds a common type for two inputs. The
 * tests hold no shared state and work from tables of literal cases. The supertype table is run in
 * both argument orders, so a new rule has to be symmetric to pass.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "oru/exceptions.hpp"
#include "oru/frame/dtype.hpp"

namespace oru::frame {
namespace {

TEST(DataTypeTest, TextForms) {
  struct Case {
    DataType type;
    std::string text;
  };
  // Datetime() without arguments prints microseconds and no time zone, which pins the defaults.
  // Parameters belong to the text, so two types that differ in unit or categories also print
  // differently.
  const std::vector<Case> cases = {
      {DataType::Int64(), "Int64"},
      {DataType::UInt8(), "UInt8"},
      {DataType::Float32(), "Float32"},
      {DataType::String(), "String"},
      {DataType::Boolean(), "Boolean"},
      {DataType::Categorical(), "Categorical"},
      {DataType::Enum({"a", "b"}), "Enum(categories=['a', 'b'])"},
      {DataType::Date(), "Date"},
      {DataType::Datetime(), "Datetime(time_unit='us', time_zone=None)"},
      {DataType::Datetime(TimeUnit::Nanoseconds, "UTC"), "Datetime(time_unit='ns', time_zone='UTC')"},
      {DataType::Duration(TimeUnit::Milliseconds), "Duration(time_unit='ms')"},
      {DataType::Null(), "Null"},
      {DataType::Object(), "Object"},
      {DataType::Decimal(10, 2), "Decimal(precision=10, scale=2)"},
      {DataType::List(DataType::Int64()), "List(Int64)"},
      {DataType::Struct({{"a", DataType::Int64()}}), "Struct({'a': Int64})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.type.to_string(), c.text);
}

TEST(DataTypeTest, Taxonomy) {
  EXPECT_TRUE(DataType::Int8().is_signed_integer());
  EXPECT_FALSE(DataType::UInt8().is_signed_integer());
  EXPECT_TRUE(DataType::UInt64().is_unsigned_integer());
  EXPECT_TRUE(DataType::UInt64().is_integer());
  // Boolean is neither integer nor numeric here, although supertype further down lets it merge
  // with numbers.
  EXPECT_FALSE(DataType::Boolean().is_integer());
  EXPECT_FALSE(DataType::Boolean().is_numeric());
  EXPECT_TRUE(DataType::Float32().is_real());
  EXPECT_TRUE(DataType::Decimal(5, 1).is_numeric());
  EXPECT_TRUE(DataType::Duration().is_temporal());
  EXPECT_TRUE(DataType::Enum({"x"}).is_text_like());
  EXPECT_FALSE(DataType::Object().is_text_like());
  EXPECT_TRUE(DataType::List(DataType::String()).is_nested());
  EXPECT_EQ(DataType::Int16().byte_width(), 2);
  EXPECT_EQ(DataType::Float64().byte_width(), 8);
  // Zero stands for a type without a fixed width per value.
  EXPECT_EQ(DataType::String().byte_width(), 0);
  EXPECT_EQ(DataType::List(DataType::String()).inner(), DataType::String());
}

TEST(DataTypeTest, EqualityComparesParameters) {
  EXPECT_EQ(DataType::Enum({"a", "b"}), DataType::Enum({"a", "b"}));
  // The order of the categories is part of an enum's identity, as it also decides how its values
  // sort.
  EXPECT_NE(DataType::Enum({"a", "b"}), DataType::Enum({"b", "a"}));
  EXPECT_NE(DataType::Datetime(TimeUnit::Milliseconds), DataType::Datetime());
  EXPECT_NE(DataType::Datetime(TimeUnit::Microseconds, "UTC"), DataType::Datetime());
  EXPECT_NE(DataType::Decimal(10, 2), DataType::Decimal(10, 3));
  EXPECT_EQ(DataType(), DataType::Null());
  // Asking a type that is not an enum for its categories gives an empty list, not an error.
  EXPECT_TRUE(DataType::String().enum_categories().empty());
}

TEST(DataTypeTest, InvalidParametersRefused) {
  EXPECT_THROW((void)DataType::Enum({"a", "a"}), ValueError);
  EXPECT_THROW((void)DataType::Decimal(0, 0), ValueError);
  // The scale may not exceed the precision: 6 decimal places do not fit into 5 digits. A precision
  // of 0 is refused above.
  EXPECT_THROW((void)DataType::Decimal(5, 6), ValueError);
}

TEST(SupertypeTest, Table) {
  struct Case {
    DataType a, b;
    // An empty optional means that the two types have no common type.
    std::optional<DataType> want;
  };
  // The result must hold both ranges. Int8 with UInt8 needs -128 and 255, hence Int16; Int64 with
  // UInt64 has no wider integer left and falls back to Float64. Int16 fits exactly into a Float32,
  // whose significand has 24 bits, but Int32 does not and moves to Float64. Text merges with
  // categoricals and enums, but not with numbers, dates or flags.
  const std::vector<Case> cases = {
      {DataType::Int64(), DataType::Int64(), DataType::Int64()},
      {DataType::Null(), DataType::String(), DataType::String()},
      {DataType::Date(), DataType::Null(), DataType::Date()},
      {DataType::Int8(), DataType::Int32(), DataType::Int32()},
      {DataType::UInt8(), DataType::UInt64(), DataType::UInt64()},
      {DataType::Int8(), DataType::UInt8(), DataType::Int16()},
      {DataType::UInt16(), DataType::Int16(), DataType::Int32()},
      {DataType::Int32(), DataType::UInt32(), DataType::Int64()},
      {DataType::Int64(), DataType::UInt32(), DataType::Int64()},
      {DataType::Int64(), DataType::UInt64(), DataType::Float64()},
      {DataType::Int32(), DataType::Float64(), DataType::Float64()},
      {DataType::Int16(), DataType::Float32(), DataType::Float32()},
      {DataType::UInt8(), DataType::Float32(), DataType::Float32()},
      {DataType::Int32(), DataType::Float32(), DataType::Float64()},
      {DataType::Float32(), DataType::Float64(), DataType::Float64()},
      {DataType::Boolean(), DataType::Int8(), DataType::Int8()},
      {DataType::Float32(), DataType::Boolean(), DataType::Float32()},
      {DataType::Categorical(), DataType::String(), DataType::String()},
      {DataType::String(), DataType::Enum({"a"}), DataType::String()},
      {DataType::String(), DataType::Int64(), std::nullopt},
      {DataType::Date(), DataType::String(), std::nullopt},
      {DataType::Boolean(), DataType::String(), std::nullopt},
      {DataType::Date(), DataType::Int32(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a.to_string() + " with " + c.b.to_string());
    EXPECT_EQ(supertype(c.a, c.b), c.want);
    EXPECT_EQ(supertype(c.b, c.a), c.want);  // symmetric
  }
}

}  // namespace
}  // namespace oru::frame
