// Tables of variables with many levels: a one-way table computes each
// cell's variance on its own; a two-way table whose tests would need a
// covariance beyond the memory allowed is refused, naming both variables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "oru/categorical/base.hpp"
#include "oru/core/sample.hpp"
#include "oru/estimation/base.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/dataframe.hpp"

namespace {

using oru::number_to_double;

/// n records, one per level of `a`; `b` takes n / 3 levels; a stratified
/// design of 400 primary units.
oru::frame::DataFrame many_level_records(std::size_t n) {
  std::vector<std::int64_t> a(n), b(n), stratum(n), psu(n);
  std::vector<double> w(n), first(n);
  for (std::size_t i = 0; i < n; ++i) {
    a[i] = static_cast<std::int64_t>(i);
    b[i] = static_cast<std::int64_t>(i % (n / 3));
    stratum[i] = static_cast<std::int64_t>(i % 10);
    psu[i] = static_cast<std::int64_t>(i % 400);
    w[i] = 1.0 + static_cast<double>((i * 7919) % 300) / 100.0;
    first[i] = i == 0 ? 1.0 : 0.0;
  }
  std::vector<oru::frame::Series> cols;
  cols.emplace_back("a", oru::frame::Column::from_int64(a));
  cols.emplace_back("b", oru::frame::Column::from_int64(b));
  cols.emplace_back("stratum", oru::frame::Column::from_int64(stratum));
  cols.emplace_back("psu", oru::frame::Column::from_int64(psu));
  cols.emplace_back("w", oru::frame::Column::from_double(w));
  cols.emplace_back("first", oru::frame::Column::from_double(first));
  return oru::frame::DataFrame(std::move(cols));
}

oru::Design many_levels_design() { return oru::Design({.stratum = "stratum", .wgt = "w", .psu = "psu"}); }

TEST(ManyLevelTables, OneWayTableOfTwentyThousandLevels) {
  const std::size_t n = 20000;
  oru::Sample s(many_level_records(n), many_levels_design());
  const oru::Table t = s.categorical().tabulate("a");
  ASSERT_EQ(t.estimates().size(), n);
  // The first level's proportion is the mean of its 0/1 indicator.
  const oru::Estimate m = s.estimation().mean("first");
  const double se = number_to_double(m.estimates[0].se);
  EXPECT_NEAR(number_to_double(t.estimates()[0].est), number_to_double(m.estimates[0].est), 1e-15);
  EXPECT_NEAR(number_to_double(t.estimates()[0].se), se, 1e-10 * se);
  // Counts too: the indicator's total.
  const oru::Table counts = s.categorical().tabulate("a", {.units = oru::TableUnits::COUNT});
  const double total_se = number_to_double(s.estimation().total("first").estimates[0].se);
  EXPECT_NEAR(number_to_double(counts.estimates()[0].se), total_se, 1e-10 * total_se);
}

TEST(ManyLevelTables, TestsBeyondMemoryAreRefusedNamingBothVariables) {
  // 3000 levels by 1000: the covariance of the 3,000,000 cells alone would
  // take 72 TB.
  oru::Sample s(many_level_records(3000), many_levels_design());
  const std::size_t before = s.hash();
  try {
    (void)s.categorical().tabulate("a", "b");
    ADD_FAILURE() << "not refused";
  } catch (const oru::ValueError& e) {
    const std::string m = e.what();
    EXPECT_NE(m.find("'a' (3000 levels) by 'b' (1000 levels), over 3000000 cells, would need"), std::string::npos)
        << m;
    EXPECT_NE(m.find("of memory, more than the 1.0 GiB allowed."), std::string::npos) << m;
  }
  EXPECT_EQ(s.hash(), before);
}

TEST(ManyLevelTables, ManyStrataOfRecordsDoNotCountAgainstTheMemoryLimit) {
  // 4,000 strata of two records each, whose records are their own units, and
  // a table of 20 by 25 levels: the covariance of its 500 cells is built from
  // a few sums per cell, not from a 500 x 500 block per stratum (which would
  // have been 8 GB and refused).
  const std::size_t n = 8000;
  std::vector<std::int64_t> a(n), b(n), stratum(n);
  std::vector<double> w(n), in_cell(n), in_level(n);
  for (std::size_t i = 0; i < n; ++i) {
    a[i] = static_cast<std::int64_t>((i * 7) % 20);
    b[i] = static_cast<std::int64_t>((i * 11 + i / 20) % 25);
    stratum[i] = static_cast<std::int64_t>(i / 2);
    w[i] = 1.0 + static_cast<double>((i * 7919) % 300) / 100.0;
    // The 0/1 indicators of cell (a = 3, b = 7) and of level a = 3.
    in_cell[i] = a[i] == 3 && b[i] == 7 ? 1.0 : 0.0;
    in_level[i] = a[i] == 3 ? 1.0 : 0.0;
  }
  std::vector<oru::frame::Series> cols;
  cols.emplace_back("a", oru::frame::Column::from_int64(a));
  cols.emplace_back("b", oru::frame::Column::from_int64(b));
  cols.emplace_back("stratum", oru::frame::Column::from_int64(stratum));
  cols.emplace_back("w", oru::frame::Column::from_double(w));
  cols.emplace_back("in_cell", oru::frame::Column::from_double(in_cell));
  cols.emplace_back("in_level", oru::frame::Column::from_double(in_level));
  oru::Sample s(oru::frame::DataFrame(std::move(cols)), oru::Design({.stratum = "stratum", .wgt = "w"}));
  const oru::Table t = s.categorical().tabulate("a", "b");
  ASSERT_EQ(t.estimates().size(), 500U);
  ASSERT_TRUE(t.stats().has_value() && t.stats()->pearson_adj.has_value());
  const double f = number_to_double(t.stats()->pearson_adj->value());
  EXPECT_TRUE(std::isfinite(f)) << f;
  // A cell's proportion and its standard error are those of the mean of the
  // cell's 0/1 indicator.
  const oru::Estimate cell = s.estimation().mean("in_cell");
  const double cell_se = number_to_double(cell.estimates.at(0).se);
  ASSERT_GT(cell_se, 0.0);
  std::size_t found = 0;
  for (const oru::CellEst& c : t.estimates()) {
    if (c.rowvar != "3" || c.colvar != "7") continue;
    ++found;
    EXPECT_NEAR(number_to_double(c.est), number_to_double(cell.estimates.at(0).est), 1e-15);
    EXPECT_NEAR(number_to_double(c.se), cell_se, 1e-10 * cell_se);
  }
  EXPECT_EQ(found, 1U);
  // The proportions keep their covariance between levels too, and each
  // level's standard error is its indicator's.
  const oru::Estimate p = s.estimation().prop("a");
  EXPECT_EQ(p.covariance.rows, 20U);
  const oru::Estimate level = s.estimation().mean("in_level");
  const double level_se = number_to_double(level.estimates.at(0).se);
  ASSERT_GT(level_se, 0.0);
  found = 0;
  for (const oru::ParamEst& r : p.estimates) {
    if (!(r.y_level && *r.y_level == oru::Category(3))) continue;
    ++found;
    EXPECT_NEAR(number_to_double(r.est), number_to_double(level.estimates.at(0).est), 1e-15);
    EXPECT_NEAR(number_to_double(r.se), level_se, 1e-10 * level_se);
  }
  EXPECT_EQ(found, 1U);
}

}  // namespace
