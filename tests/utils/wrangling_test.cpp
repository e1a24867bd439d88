/*
 * Checks two table helpers on small hand-built frames: one drops the rows that lack a value in the
 * named columns and turns NaN into null in the real columns, the other lists the strata in which
 * exactly one distinct PSU occurs. Kept rows are recognised through a "row" index column, so a
 * case states just the indices it expects. An absent column name must raise ColumnNotFound in both
 * helpers.
 */
#include "utils/wrangling.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "oru/frame/dataframe.hpp"
#include "oru/frame/errors.hpp"
#include "support/numbers.hpp"

namespace {

using oru::Value;
using oru::frame::Column;
using oru::frame::DataFrame;
using oru::frame::DataType;
using oru::frame::Series;

using oru_test::kNaN;

// x: reals with a NaN; k: texts with a null; f: 32-bit reals with a NaN;
// n: integers; a row index tells the kept rows apart.
DataFrame nan_fixture() {
  // Each gap sits in a different row: f lacks row 0, x row 1 and k row 3, so the kept indices tell
  // which column caused a drop. Row 2 is complete.
  return DataFrame({
      Series("row", Column::from_int64({0, 1, 2, 3})),
      Series("x", Column::from_double({1.0, kNaN, 3.0, 4.0})),
      Series("k", Column::from_optional_strings({"a", "b", "c", std::nullopt})),
      Series("f", Column(DataType::Float32(), std::vector<float>{std::nanf(""), 1.0f, 2.0f, 3.0f})),
      Series("n", Column::from_int64({5, 6, 7, 8})),
  });
}

std::vector<std::int64_t> rows_of(const DataFrame& df) {
  std::vector<std::int64_t> out;
  for (const auto& v : df.to_values("row")) out.push_back(v.as_int());
  return out;
}

TEST(RemoveNans, DropsRowsMissingANamedValue) {
  const DataFrame df = nan_fixture();
  struct Case {
    const char* label;
    std::vector<std::optional<std::string>> names;
    std::vector<std::int64_t> rows;
  };
  // With x and k both named, rows 1 and 3 go and {0, 2} stay; f's NaN in row 0 does not count
  // there because f is not named.
  const Case cases[] = {
      {"NaN in a named real column", {"x"}, {0, 2, 3}},
      {"only the text column named", {"k"}, {0, 1, 2}},
      {"unset names are skipped", {"x", std::nullopt, "k"}, {0, 2}},
      {"32-bit reals", {"f"}, {1, 2, 3}},
      {"a name given twice", {"x", "x"}, {0, 2, 3}},
      {"no names: no row dropped", {}, {0, 1, 2, 3}},
      {"only unset names", {std::nullopt}, {0, 1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const DataFrame got = oru::_remove_nans(df, c.names);
    EXPECT_EQ(rows_of(got), c.rows);
    // Dropping rows and nulling NaN must not change the columns or their types.
    EXPECT_EQ(got.schema(), df.schema());
  }
}

TEST(RemoveNans, EveryRealColumnTurnsNaNIntoNull) {
  const DataFrame df = nan_fixture();
  // Naming k removes row 3, whose k is null, so three rows remain and x reads 1, null, 3.
  const DataFrame got = oru::_remove_nans(df, {"k"});
  ASSERT_EQ(got.height(), 3u);
  // Unnamed real columns: NaN becomes null, other values stay.
  EXPECT_EQ(got.column("x").to_values(), (std::vector<Value>{1.0, Value(), 3.0}));
  EXPECT_EQ(got.column("f").to_values(), (std::vector<Value>{Value(), 1.0, 2.0}));
  EXPECT_EQ(got.column("n").to_values(), (std::vector<Value>{5, 6, 7}));
  // The input is left alone: its NaN is still a valid value.
  EXPECT_EQ(df.column("x").null_count(), 0u);
  EXPECT_TRUE(std::isnan(df.column("x").column().values<double>()[1]));
}

// One absent name is enough to refuse the call, although x before it exists.
TEST(RemoveNans, AbsentColumn) {
  EXPECT_THROW((void)oru::_remove_nans(nan_fixture(), {"x", "missing"}), oru::frame::ColumnNotFound);
}

DataFrame design(std::vector<Value> strata, std::vector<Value> psus) {
  return DataFrame({Series("stratum", Column::from_values(strata)), Series("psu", Column::from_values(psus))});
}

TEST(SinglePsuStrata, CountsDistinctPsus) {
  struct Case {
    const char* label;
    DataFrame data;
    std::vector<Value> expected;
  };
  const Value null;
  // A stratum is listed when its count of distinct non-null PSUs is one: C has PSU 5 on two rows
  // and is listed, while D has no known PSU, counts 0 and is not.
  const Case cases[] = {
      {"two PSUs, one PSU, one PSU on two rows",
       design({"A", "A", "B", "C", "C"}, {1, 2, 7, 5, 5}),
       {"B", "C"}},
      {"a null PSU does not count",
       design({"D", "E", "E", "F", "F"}, {null, 3, null, 4, 4}),
       {"E", "F"}},
      {"order of first appearance", design({"Z", "Y", "Y", "X"}, {1, 2, 3, 4}), {"Z", "X"}},
      {"rows with a null stratum form one", design({null, null, "A", "A"}, {1, 1, 1, 2}), {null}},
      {"integer strata", design({3, 1, 1, 2}, {1, 1, 2, 9}), {3, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Series got = oru::_get_single_psu_strata(c.data, "stratum", "psu");
    EXPECT_EQ(got.name(), "stratum");
    EXPECT_EQ(got.dtype(), c.data.column("stratum").dtype());
    EXPECT_EQ(got.to_values(), c.expected);
  }
}

TEST(SinglePsuStrata, NoneGivesAnEmptySeriesOfTheStratumType) {
  // A has two PSUs and B none that is known, so neither counts exactly one; the empty result still
  // carries the String type of the stratum column.
  const Series got = oru::_get_single_psu_strata(design({"A", "A", "B", "B"}, {1, 2, Value(), Value()}), "stratum", "psu");
  EXPECT_EQ(got.size(), 0u);
  EXPECT_EQ(got.dtype(), DataType::String());
  EXPECT_EQ(oru::_get_single_psu_strata(design({}, {}), "stratum", "psu").size(), 0u);
}

TEST(SinglePsuStrata, AbsentColumns) {
  const DataFrame df = design({"A"}, {1});
  EXPECT_THROW((void)oru::_get_single_psu_strata(df, "stratum", "cluster"), oru::frame::ColumnNotFound);
  EXPECT_THROW((void)oru::_get_single_psu_strata(df, "region", "psu"), oru::frame::ColumnNotFound);
}

}  // namespace
