/*
 * Pins a set of input checks: equal lengths, usable weights, conversion to doubles, and missing
 * values in table columns. Error texts are compared word for word through error_of, which gives an
 * empty string when nothing is thrown, so one comparison covers passing and failing cases alike.
 * The missing-value tests use small tables with a known fault in a known row. drop_missing is then
 * judged by the rows it keeps, assert_no_missing by the order and kind of the faults it lists.
 */
#include "oru/utils/checks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "oru/frame/dataframe.hpp"
#include "oru/frame/errors.hpp"
#include "utils/wrangling.hpp"
#include "support/numbers.hpp"
#include "fixtures.hpp"

namespace {

using oru::frame::Column;
using oru::frame::DataFrame;
using oru::frame::Series;

using oru_test::kNaN;
using oru_test::kInf;

using oru_utils_test::error_of;

TEST(CheckSameLength, Messages) {
  // Parentheses make these five and four zeros; braces would make one element each, and both
  // lengths would be 1.
  const std::vector<double> five(5), four(4);
  struct Case {
    const char* label;
    std::vector<oru::NamedLength> arrays;
    std::string error;  // empty: passes
  };
  const Case cases[] = {
      {"no arrays", {}, ""},
      {"one array", {{four, "y"}}, ""},
      {"all equal", {{five, "y"}, {five, "w"}, {five, "x"}}, ""},
      {"last differs", {{five, "y"}, {five, "w"}, {four, "x"}}, "Arrays must share the same length: y=5, w=5, x=4"},
      // Later arrays are all listed, also those not yet compared.
      {"middle differs", {{five, "y"}, {four, "w"}, {five, "x"}}, "Arrays must share the same length: y=5, w=4, x=5"},
      {"rows given as a count", {{10, "y"}, {9, "samp_weight"}}, "Arrays must share the same length: y=10, samp_weight=9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string got = error_of([&] { oru::check_same_length(c.arrays); });
    EXPECT_EQ(got, c.error);
  }
}

TEST(CheckWeightsFinitePositive, Cases) {
  struct Case {
    std::vector<double> w;
    bool ok;
  };
  // Single zeros are fine as long as the sum is above zero: {0, 0, 1} passes with sum 1, while {0,
  // 0, 0} and the empty list fail with sum 0.
  const Case cases[] = {
      {{0, 0, 1}, true},
      {{0.5, 2.5}, true},
      {{1, -1, 5}, false},  // positive sum, but a negative weight
      {{0, 0, 0}, false},
      {{}, false},
      {{1, kNaN}, false},
      {{1, kInf}, false},
      {{1, -kInf}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.w));
    const std::string got = error_of([&] { oru::check_weights_finite_positive(c.w); });
    EXPECT_EQ(got, c.ok ? "" : "Weights must be finite and sum to a positive value.");
  }
}

// The weights case holds two faults, bad_w and a required x left out. The weight message wins, so
// weights are checked before x.
TEST(ValidateXyw, ChecksInOrder) {
  const std::vector<double> y10(10, 1.0), w10(10, 1.0), w9(9, 1.0), x8(8, 1.0), bad_w(10, -1.0);
  struct Case {
    const char* label;
    std::vector<double> y, w;
    // The options refer to the caller's x without copying it, as the data() checks below show, so
    // x8 has to outlive this table.
    oru::ValidateXywOptions options;
    std::string error;
  };
  const Case cases[] = {
      {"lengths of y and w", y10, w9, {}, "Arrays must share the same length: y=10, samp_weight=9"},
      {"weights before x", y10, bad_w, {.x = std::nullopt, .require_x = true},
       "Weights must be finite and sum to a positive value."},
      {"x required", y10, w10, {.x = std::nullopt, .require_x = true}, "Parameter x must be provided."},
      {"length of x", y10, w10, {.x = x8, .require_x = false}, "Arrays must share the same length: y=10, x=8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(error_of([&] { (void)oru::validate_xyw(c.y, c.w, c.options); }), c.error);
  }

  // NaN in y and x passes; the result views the caller's arrays.
  const std::vector<double> y = {1.0, kNaN, 3.0}, w = {1, 1, 1}, x = {kNaN, 2, 3};
  const auto r = oru::validate_xyw(y, w, {.x = x});
  // Addresses are compared, not values: equal addresses prove that nothing was copied, and NaN
  // would make a value comparison fail. The result is valid only as long as y, w and x live.
  EXPECT_EQ(r.y.data(), y.data());
  EXPECT_EQ(r.w.data(), w.data());
  ASSERT_TRUE(r.x);
  EXPECT_EQ(r.x->data(), x.data());
  EXPECT_FALSE(oru::validate_xyw(y, w).x);
}

TEST(AsFloat641d, ConvertsOnlyWhenNeeded) {
  const std::vector<double> reals = {1.5, 2.5};
  EXPECT_EQ(oru::as_float64_1d(reals).data(), reals.data());
  const std::vector<std::int32_t> ints = {1, -2, 3};
  EXPECT_EQ(oru::as_float64_1d(ints), (std::vector<double>{1.0, -2.0, 3.0}));
  // 0.5 is exact in both widths; 0.1f widened would not equal the double 0.1.
  const std::vector<float> floats = {0.5f};
  EXPECT_EQ(oru::as_float64_1d(floats), std::vector<double>{0.5});
}

// ---------------------------------------------------------------------------
// Missing values

// i: integers with a null; s: texts with a null and the text "NaN";
// x: reals with NaN and +inf; y: reals with -inf; f: 32-bit reals with NaN.
DataFrame missing_fixture() {
  // Faults by row: 0 has -inf in y, 1 a null in i and NaN in f, 2 a null in s, 3 NaN in x, 4 +inf
  // in x. No row is free of faults, which the last case of DropMissing.Rows relies on.
  return DataFrame({
      Series("i", Column::from_optional_int64({1, std::nullopt, 3, 4, 5})),
      Series("s", Column::from_optional_strings({"a", "NaN", std::nullopt, "d", "e"})),
      Series("x", Column::from_double({1.0, 2.0, 3.0, kNaN, kInf})),
      Series("y", Column::from_double({-kInf, 1.0, 1.0, 1.0, 1.0})),
      Series("f", Column(oru::frame::DataType::Float32(), std::vector<float>{1.0f, std::nanf(""), 1.0f, 1.0f, 1.0f})),
  });
}

TEST(DropMissing, Rows) {
  // Tag each row so the kept rows can be read back.
  const DataFrame df = missing_fixture().with_row_index("row");
  struct Case {
    const char* label;
    std::vector<std::string> cols;
    bool treat_inf;
    std::vector<std::uint32_t> kept;
  };
  // With i and s named, row 1 goes for the null integer and row 2 for the null text, leaving 0, 3
  // and 4. Faults in columns not named do not count.
  const Case cases[] = {
      {"nulls in integer and text columns", {"i", "s"}, false, {0, 3, 4}},
      {"the text NaN is a value", {"s"}, false, {0, 1, 3, 4}},
      {"NaN dropped, infinity kept", {"x"}, false, {0, 1, 2, 4}},
      {"infinity dropped on request", {"x"}, true, {0, 1, 2}},
      {"negative infinity", {"y"}, true, {1, 2, 3, 4}},
      {"negative infinity kept", {"y"}, false, {0, 1, 2, 3, 4}},
      {"32-bit reals", {"f"}, false, {0, 2, 3, 4}},
      {"every row has a fault", {"i", "s", "x", "y", "f"}, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const DataFrame got = oru::drop_missing(df, c.cols, {.treat_infinite_as_missing = c.treat_inf});
    std::vector<std::uint32_t> kept;
    for (const auto& v : got.to_values("row")) kept.push_back(static_cast<std::uint32_t>(v.as_int()));
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(got.columns(), df.columns());
  }
  // No columns: the table as it is, nulls and all.
  EXPECT_TRUE(oru::drop_missing(df, {}).equals(df));
}

TEST(DropMissing, NaNAlreadyTurnedNullIsDropped) {
  const DataFrame df = oru::_remove_nans(missing_fixture(), {});
  // Only row 3, whose NaN is now a null, is dropped. The infinity in row 4 stays, because by
  // default it does not count as missing.
  EXPECT_EQ(oru::drop_missing(df, {"x"}).height(), 4u);
}

TEST(DropMissing, AbsentColumns) {
  const DataFrame df = missing_fixture();
  // All absent names are listed in the order asked for; present ones such as x are left out.
  EXPECT_EQ(error_of([&] { (void)oru::drop_missing(df, {"age", "region"}); }),
            "Columns not found: ['age', 'region']");
  EXPECT_EQ(error_of([&] { (void)oru::drop_missing(df, {"x", "region"}); }), "Columns not found: ['region']");
  EXPECT_THROW((void)oru::drop_missing(df, {"nope"}), oru::KeyError);
}

const std::string kAffected =
    "Missing or invalid values found in required columns; set drop_nulls=True to automatically drop them. "
    "Affected: ";

TEST(AssertNoMissing, OneMessageForEveryFault) {
  // a: text with a null; b: real with NaN; c: real with a null and -inf.
  const DataFrame abc({
      Series("a", Column::from_optional_strings({"p", std::nullopt, "q"})),
      Series("b", Column::from_double({1.0, kNaN, 2.0})),
      Series("c", Column::from_optional_doubles({std::nullopt, -kInf, 1.0})),
      Series("ok", Column::from_double({1.0, 2.0, 3.0})),
  });
  // The infinity stands in the earlier row, so a report of NaN first shows that the kind of fault
  // sets the order, not the row.
  const DataFrame both({Series("x", Column::from_double({kInf, kNaN}))});
  const DataFrame masked = oru::_remove_nans(DataFrame({Series("x", Column::from_double({1.0, kNaN}))}), {});
  const DataFrame empty({Series("a", Column::from_double({}))});
  struct Case {
    const char* label;
    const DataFrame* df;
    std::vector<std::string> subset;
    std::string error;
  };
  // The report is built in two rounds over the subset: nulls of all columns first, then NaN and
  // infinities column by column. That is why c, with a null and -inf, appears twice with b
  // between. A table without rows passes before names are looked up, so even "zz" raises nothing.
  const Case cases[] = {
      {"nulls first, then NaN and infinities per real column", &abc, {"a", "b", "c"}, kAffected + "a (NULL), c (NULL), b (NaN), c (±∞)"},
      {"subset order", &abc, {"c", "ok", "a"}, kAffected + "c (NULL), a (NULL), c (±∞)"},
      {"NaN before infinity", &both, {"x"}, kAffected + "x (NaN), x (±∞)"},
      {"a column named twice is reported once", &abc, {"b", "b"}, kAffected + "b (NaN)"},
      {"a NaN turned null is a null", &masked, {"x"}, kAffected + "x (NULL)"},
      {"clean columns", &abc, {"ok"}, ""},
      {"empty subset", &abc, {}, ""},
      {"no rows, even for absent names", &empty, {"a", "zz"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(error_of([&] { oru::assert_no_missing(*c.df, c.subset); }), c.error);
  }
  EXPECT_THROW(oru::assert_no_missing(abc, {"a"}), oru::ValueError);
}

TEST(AssertNoMissing, AbsentColumnNamesTheFirst) {
  const DataFrame df({Series("a", Column::from_double({kNaN}))});
  // The NaN in a would be a fault by itself, yet the absent column is what gets thrown, so names
  // are checked before values. The exception is caught here because its column() is needed, not
  // only its text.
  try {
    oru::assert_no_missing(df, {"a", "zz", "yy"});
    FAIL() << "absent columns passed";
  } catch (const oru::frame::ColumnNotFound& e) {
    EXPECT_EQ(e.column(), "zz");
  }
}

}  // namespace
