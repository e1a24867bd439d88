// Integers beyond 2^53, where a double no longer holds every integer:
// comparisons with reals and means must not round the integers first.
#include <gtest/gtest.h>

#include <cstdint>

#include "frame_expr/helpers.hpp"
#include "oru/frame/group_by.hpp"

namespace oru::frame::test {
namespace {

// From here on neighbouring doubles are 2 apart, so kTwo53 + 1 lies halfway between two of them
// and converts to kTwo53 under the default rounding to even.
constexpr std::int64_t kTwo53 = std::int64_t{1} << 53;

struct MixedCompareCase {
  const char* name;
  Expr expr;
  std::vector<std::string> expected;
};

// i = {2^53 + 1, 2^53, -(2^53 + 1)}, f = 2^53 as a real in every row.
class MixedCompare : public ::testing::TestWithParam<MixedCompareCase> {};

// In the third row f is -2^53, just above i, so i > f is False there although a rounded i would
// equal f. The same row sets the largest unsigned value against a negative real, where u > f has
// to be True.
TEST_P(MixedCompare, IntegersMeetRealsByExactValue) {
  const DataFrame df = frame({
      {"i", ints({kTwo53 + 1, kTwo53, -(kTwo53 + 1)})},
      {"f", reals({9007199254740992.0, 9007199254740992.0, -9007199254740992.0})},
      {"u", Column(DataType::UInt64(), std::vector<std::uint64_t>{(std::uint64_t{1} << 53) + 1, std::uint64_t{1} << 53,
                                                                  UINT64_MAX})},
  });
  EXPECT_EQ(show(df.select({GetParam().expr.alias("r")}).column("r").column()), GetParam().expected);
}

// The first row tells exact from rounded comparison: with i rounded to 2^53, int_eq_real would
// start with True and int_gt_real with False.
INSTANTIATE_TEST_SUITE_P(
    Exact, MixedCompare,
    ::testing::Values(MixedCompareCase{"int_eq_real", col("i") == col("f"), {"False", "True", "False"}},
                      MixedCompareCase{"real_eq_int", col("f") == col("i"), {"False", "True", "False"}},
                      MixedCompareCase{"int_gt_real", col("i") > col("f"), {"True", "False", "False"}},
                      MixedCompareCase{"real_lt_int", col("f") < col("i"), {"True", "False", "False"}},
                      MixedCompareCase{"int_ne_real", col("i") != col("f"), {"True", "False", "True"}},
                      MixedCompareCase{"uint_eq_real", col("u") == col("f"), {"False", "True", "False"}},
                      MixedCompareCase{"uint_gt_real", col("u") > col("f"), {"True", "False", "True"}},
                      MixedCompareCase{"real_ge_uint", col("f") >= col("u"), {"False", "True", "False"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LargeIntegers, FilterKeepsOnlyTheExactlyEqualRow) {
  const DataFrame df = frame({
      {"i", ints({kTwo53 + 1, kTwo53})},
      {"f", reals({9007199254740992.0, 9007199254740992.0})},
  });
  // Rounding the first i would make it equal to f as well, and two rows would be kept.
  const DataFrame kept = df.filter(col("f") == col("i"));
  ASSERT_EQ(kept.height(), 1u);
  EXPECT_EQ(kept.column("i").value(0).repr(), "9007199254740992");
}

TEST(LargeIntegers, MeanSumsExactlyBeforeDividing) {
  const DataFrame df = frame({
      {"x", ints({-1, kTwo53 + 1, 4, -(kTwo53 + 1)})},
      {"g", ints({1, 1, 1, 1})},
  });
  // The exact sum is 3, and 3 / 4 = 0.75. Adding the same entries as doubles from left to right
  // ends at 4 and would give 1.0.
  EXPECT_EQ(df.select({col("x").mean()}).column("x").value(0).repr(), "0.75");
  // Grouped, and as the centre of the variance: the same exact mean.
  const DataFrame by = df.group_by({"g"}).agg({col("x").mean().alias("m")});
  EXPECT_EQ(by.column("m").value(0).repr(), "0.75");
  // The sum, 2 * INT64_MAX - 3, does not fit in 64 signed bits, yet the mean must come out without
  // an error.
  const DataFrame small = frame({{"x", ints({INT64_MAX, INT64_MAX, -3})}});
  EXPECT_DOUBLE_EQ(small.select({col("x").mean()}).column("x").value(0).as_real(),
                   (2.0 * 9223372036854775807.0 - 3.0) / 3.0);
}

}  // namespace
}  // namespace oru::frame::test
