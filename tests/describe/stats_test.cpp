// Column description: the per-type statistics, the engine's dispatch and
// failures, and Sample::describe; weighted figures checked against base R
// (tests/data/describe/reference.R).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/describe_steps.hpp"
#include "core/sample_internals.hpp"
#include "estimation/csv.hpp"
#include "oru/core/describe.hpp"
#include "oru/core/sample.hpp"
#include "oru/core/schema.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/dataframe.hpp"

namespace oru {
namespace {

namespace fr = oru::frame;
using MT = MeasurementType;

// Builds a frame from JSON that maps column names to arrays. Column types come from the values,
// and null becomes a missing entry.
fr::DataFrame table(std::string_view json) { return fr::DataFrame::from_json(json); }
// For columns that JSON cannot express, such as NaN, enum types, dates or an explicit validity
// mask.
fr::DataFrame frame_of(std::vector<fr::Series> cols) { return fr::DataFrame(std::move(cols)); }
Measurement meas(MT t) { return Measurement(t); }

// Loads the reference figures as a map from name to number, taking the first two fields of each
// row. A field that is not a number makes std::stod throw, and tests look names up with at(), so a
// missing figure fails the test instead of reading as zero.
std::map<std::string, double> reference() {
  const auto t = estimation_test::read_csv_text(std::string(ORU_TEST_DATA_DIR) + "/describe/reference.csv");
  std::map<std::string, double> out;
  for (const auto& r : t.rows) out[r[0]] = std::stod(r[1]);
  return out;
}

// Keeps the values and drops the probabilities, so a whole list of quantiles can be compared in
// one check. An unset value stays unset.
std::vector<std::optional<double>> quantile_values(const DescribeContinuous& c) {
  std::vector<std::optional<double>> out;
  for (const Quantile& q : c.percentiles) out.push_back(q.value);
  return out;
}

// One unset entry for each of the five default probabilities.
const std::vector<std::optional<double>> kNoValues(5, std::nullopt);

// ---------------------------------------------------------------------------
// Continuous

TEST(DescribeContinuousStats, OneToFourWithAndWithoutWeights) {
  // The weights total 8 and give 1 + 2 + 3 + 20 = 26, hence a weighted mean of 3.25. The column z
  // has a total weight of zero, which cannot be divided by, so the mean and sum fall back to the
  // unweighted 2.5 and 10.
  const fr::DataFrame df = table(R"({"x": [1, 2, 3, 4], "w": [1, 1, 1, 5], "z": [0, 0, 0, 0]})");
  const struct {
    const char* label;
    DescribeColumnOptions o;
    double mean;
    double sum;
    // Quantiles use the nearest rank on the sorted values, index floor((n - 1) * p + 0.5). With
    // four values, p = 0.5 gives floor(2.0) = 2 and so the value 3, and p = 0.75 gives floor(2.75)
    // = 2, again 3. Asking for weights leaves this list unset, even when the weights cannot be
    // used.
    std::vector<std::optional<double>> quantiles;
  } cases[] = {
      {"unweighted", {}, 2.5, 10.0, {1.0, 2.0, 3.0, 3.0, 4.0}},
      {"weighted", {.weighted = true, .weight_col = "w"}, 3.25, 26.0, kNoValues},
      {"zero weights", {.weighted = true, .weight_col = "z"}, 2.5, 10.0, kNoValues},
      {"no weight column", {.weighted = true}, 2.5, 10.0, kNoValues},
      {"weight column named, not weighted", {.weight_col = "w"}, 2.5, 10.0, {1.0, 2.0, 3.0, 3.0, 4.0}},
  };
  for (const auto& c : cases) {
    const DescribeContinuous r = _desc_continuous(df, "x", meas(MT::CONTINUOUS), c.o);
    EXPECT_EQ(r.mean, c.mean) << c.label;
    EXPECT_EQ(r.sum, c.sum) << c.label;
    // Variance is unweighted in every case and divides by n - 1: the squared deviations from 2.5
    // add up to 5, over 3.
    EXPECT_NEAR(*r.var, 5.0 / 3.0, 1e-15) << c.label;
    EXPECT_NEAR(*r.std, 1.2909944487358056, 1e-15) << c.label;
    // The extremes and quartiles also ignore the weights, and they are filled even when the list
    // of percentiles is not.
    EXPECT_EQ(r.min, 1.0);
    EXPECT_EQ(r.p25, 2.0);
    EXPECT_EQ(r.p50, 3.0);
    EXPECT_EQ(r.p75, 3.0);
    EXPECT_EQ(r.max, 4.0);
    EXPECT_EQ(quantile_values(r), c.quantiles) << c.label;
    // The record keeps the option as it was asked for, so it reads true even where the mean fell
    // back to the unweighted one.
    EXPECT_EQ(r.weighted, c.o.weighted);
    EXPECT_EQ(r.n, 4);
    EXPECT_EQ(r.mtype, MT::CONTINUOUS);
  }
}

// Covers columns with no value, one value and two values, the sizes at which a statistic is
// undefined or a rank falls between two entries.
TEST(DescribeContinuousStats, SmallAndMissingColumns) {
  const fr::DataFrame df = table(R"({"none": [null, null, null], "one": [null, 7.5, null], "two": [9, null, 2],
                                     "w": [1.0, 1.0, 1.0]})");
  for (const bool weighted : {false, true}) {
    const DescribeColumnOptions o{.weighted = weighted, .weight_col = "w"};
    const DescribeContinuous none = _desc_continuous(df, "none", meas(MT::CONTINUOUS), o);
    EXPECT_EQ(none.n, 3);
    EXPECT_EQ(none.n_missing, 3);
    // Without a single present value the statistics are unset, not zero or NaN. This includes the
    // sum.
    EXPECT_FALSE(none.mean || none.std || none.var || none.min || none.p25 || none.p50 || none.p75 || none.max ||
                 none.sum);
    // The five entries are still listed with their probabilities; just their values are unset.
    EXPECT_EQ(quantile_values(none), kNoValues);
    EXPECT_EQ(none.percentiles[0].p, 0.05);

    const DescribeContinuous one = _desc_continuous(df, "one", meas(MT::CONTINUOUS), o);
    // The weights of the two missing rows must not count: with them the weighted mean would be 7.5
    // / 3 = 2.5.
    for (const auto& v : {one.mean, one.min, one.max, one.p25, one.p50, one.p75, one.sum}) EXPECT_EQ(v, 7.5);
    // One value leaves n - 1 = 0 to divide by, so the spread is unset and not zero.
    EXPECT_FALSE(one.var.has_value());
    EXPECT_FALSE(one.std.has_value());
  }
  const DescribeContinuous two = _desc_continuous(df, "two", meas(MT::CONTINUOUS), {});
  // The rank for the median of two values is floor(1 * 0.5 + 0.5) = 1, so it takes the upper one,
  // 9, and does not average 2 and 9.
  EXPECT_EQ(two.p50, 9.0);
  EXPECT_EQ(two.n_missing, 1);
}

// Probabilities outside 0 to 1 keep their place in the list without a value, and repeated ones are
// not merged. NaN is a present value that carries into the mean, sum and variance.
TEST(DescribeContinuousStats, ProbabilitiesOutsideTheRangeGiveNoValueAndNanIsAValue) {
  // Built from doubles because JSON has no NaN. The entry is valid, so n_missing below stays 0.
  const fr::DataFrame df = frame_of({fr::Series("x", fr::Column::from_double({1.0, NAN, 3.0}))});
  const DescribeContinuous r =
      _desc_continuous(df, "x", meas(MT::CONTINUOUS), {.percentiles = {1.5, 0.0, -0.1, 0.9, 0.1, 0.9}});
  // Stops the test here if the size is wrong, as the lines below index into the list.
  ASSERT_EQ(r.percentiles.size(), 6U);
  EXPECT_EQ(r.percentiles[0], (Quantile{1.5, std::nullopt}));
  EXPECT_EQ(r.percentiles[1], (Quantile{0.0, 1.0}));
  EXPECT_EQ(r.percentiles[2], (Quantile{-0.1, std::nullopt}));
  // Rank floor(2 * 0.1 + 0.5) = 0 gives the smallest value. The two entries for 0.9 land on the
  // NaN at index 2 and are left out of these comparisons, since NaN is not equal to itself.
  EXPECT_EQ(r.percentiles[4], (Quantile{0.1, 1.0}));
  EXPECT_EQ(r.n_missing, 0);
  EXPECT_TRUE(std::isnan(*r.mean));
  EXPECT_TRUE(std::isnan(*r.sum));
  EXPECT_TRUE(std::isnan(*r.var));
  EXPECT_EQ(r.min, 1.0);  // NaN sorts after every number
}

// Compares the engine's quantiles with a full sort of the same values, for three differently
// shaped columns.
TEST(DescribeContinuousStats, QuantilesOfLargeColumnsFollowTheNearestRankRule) {
  // Large enough for the bucketed selection: spread, skewed, few distinct
  // values, and NaN and missing entries mixed in.
  const std::size_t n = 60'000;
  std::vector<std::vector<double>> columns(3, std::vector<double>(n));
  std::vector<std::uint8_t> valid(n);
  // A fixed start value makes the columns the same on every run, so a failure can be reproduced.
  std::uint64_t s = 12345;
  for (std::size_t i = 0; i < n; ++i) {
    // The multiplication is meant to overflow: unsigned arithmetic wraps modulo 2^64, which is
    // part of the generator.
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    // The top 53 bits scaled by 2^-53 give a double from 0 up to but not including 1, without
    // rounding.
    const double u = static_cast<double>(s >> 11) * 0x1.0p-53;
    columns[0][i] = (u - 0.5) * 1e6;
    // About one value in a hundred is huge, up to 1e10, while the rest are cubes below 1, so
    // nearly all values crowd into a tiny part of the range.
    columns[1][i] = u < 0.01 ? 1e12 * u : u * u * u;
    // Only the values 0 to 6 occur, so each rank sits inside a long run of equal values.
    columns[2][i] = static_cast<double>((s >> 20) % 7);
    // Roughly one entry in thirteen is missing. The mask is shared by the three columns.
    valid[i] = (s >> 40) % 13 != 0;
    // Only the first column gets NaN, at every 997th row, and some of those rows may also be
    // missing.
    if (i % 997 == 0) columns[0][i] = NAN;
  }
  // Both ends are included, and 0.5 must stay at index 4, because the check on p50 below reads it
  // there.
  const std::vector<double> probs{0.0, 0.01, 0.05, 0.25, 0.5, 0.75, 0.95, 0.999, 1.0};
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const fr::DataFrame df = frame_of({fr::Series("x", fr::Column::from_double(columns[c], valid))});
    const DescribeContinuous r = _desc_continuous(df, "x", meas(MT::CONTINUOUS), {.percentiles = probs});
    std::vector<double> sorted;
    for (std::size_t i = 0; i < n; ++i)
      if (valid[i]) sorted.push_back(columns[c][i]);
    // Orders NaN after every number. A plain less-than would break the strict ordering std::sort
    // requires, since NaN compares false with everything and would look equal to all values.
    std::sort(sorted.begin(), sorted.end(),
              [](double a, double b) { return std::isnan(b) && !std::isnan(a) ? true : a < b; });
    const std::size_t k = sorted.size();
    // The nearest rank with halves rounded up, worked out independently of the engine. For four
    // values and p = 0.5 it gives floor(1.5 + 0.5) = 2, the third value.
    auto rank = [&](double p) {
      return sorted[static_cast<std::size_t>(std::floor(static_cast<double>(k - 1) * p + 0.5))];
    };
    for (std::size_t j = 0; j < probs.size(); ++j) {
      const double want = rank(probs[j]);
      ASSERT_TRUE(r.percentiles[j].value.has_value());
      // NaN never compares equal, so a rank that lands on one needs its own check.
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(*r.percentiles[j].value)) << c << " p=" << probs[j];
      } else {
        EXPECT_EQ(*r.percentiles[j].value, want) << c << " p=" << probs[j];
      }
    }
    EXPECT_EQ(r.p50, r.percentiles[4].value);
    // NaN sorts last, so the front of the sorted values is the smallest number even in the first
    // column.
    EXPECT_EQ(r.min, sorted.front());
  }
}

// The two missing rows drop out together with their weights. The nine that remain give a weighted
// sum of 79.7 over a total weight of 16, so a mean of 4.98125.
TEST(DescribeContinuousStats, MatchesTheReference) {
  const auto ref = reference();
  const fr::DataFrame df = table(R"({"x": [3.2, null, 7.5, 1.1, 9.8, 4.4, null, 6.0, 2.7, 8.3, 5.1],
                                     "w": [1.5, 2.0, 0.5, 3.0, 1.0, 2.5, 1.0, 4.0, 0.5, 2.0, 1.0]})");
  const DescribeContinuous plain = _desc_continuous(df, "x", meas(MT::CONTINUOUS), {});
  EXPECT_NEAR(*plain.mean, ref.at("x.mean"), 1e-12);
  EXPECT_NEAR(*plain.var, ref.at("x.var"), 1e-12);
  EXPECT_NEAR(*plain.std, ref.at("x.std"), 1e-12);
  const char* keys[] = {"x.q0.05", "x.q0.25", "x.q0.50", "x.q0.75", "x.q0.95"};
  // Quantiles are compared exactly because nearest rank picks a value of the column and computes
  // nothing; the mean and variance need a tolerance for rounding.
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(plain.percentiles[i].value, ref.at(keys[i])) << keys[i];
  const DescribeContinuous w = _desc_continuous(df, "x", meas(MT::CONTINUOUS), {.weighted = true, .weight_col = "w"});
  EXPECT_NEAR(*w.mean, ref.at("x.wmean"), 1e-12);
  EXPECT_NEAR(*w.sum, ref.at("x.wsum"), 1e-12);
}

TEST(DescribeContinuousStats, TextThatIsNotANumberFails) {
  const fr::DataFrame df = table(R"({"s": ["a", "b"]})");
  // The failure is an exception, not a result with unset statistics. The cast to void discards the
  // return value on purpose.
  EXPECT_THROW((void)_desc_continuous(df, "s", meas(MT::CONTINUOUS), {}), ValueError);
}

// ---------------------------------------------------------------------------
// Levels: discrete, nominal, ordinal

std::vector<Freq> levels_of(const DescribeItem& item) {
  if (const auto* n = std::get_if<DescribeNominal>(&item)) return n->levels;
  return std::get<DescribeOrdinal>(item).levels;
}

TEST(DescribeLevels, CountsSharesAndTopK) {
  // The last x has no weight, and the missing g has a weight of 2. A missing weight counts as
  // zero, so x weighs 1 + 1 = 2, and the kept rows weigh 5.5 in all, or 7.5 when the missing level
  // is kept.
  const fr::DataFrame df = table(R"({"g": ["x", "x", "y", "z", null, "x"], "w": [1.0, 1.0, 3.0, 0.5, 2.0, null]})");
  const struct {
    const char* label;
    DescribeColumnOptions o;
    // Levels run from the largest count down. y and z tie at 1 and stay in order of appearance,
    // which is why top 2 keeps y. Unweighted shares divide by the 5 present rows, or by all 6 when
    // missing ones are kept.
    std::vector<Freq> want;
  } cases[] = {
      {"unweighted top 2", {.top_k = 2}, {{"x", 3.0, 0.6}, {"y", 1.0, 0.2}}},
      {"missing as a level",
       {.drop_nulls = false, .top_k = 6},
       {{"x", 3.0, 0.5}, {"y", 1.0, 1.0 / 6.0}, {"z", 1.0, 1.0 / 6.0}, {Value(), 1.0, 1.0 / 6.0}}},
      // Weighted shares are of the weight of every kept row, whatever top_k keeps.
      {"weighted",
       {.weighted = true, .weight_col = "w"},
       {{"y", 3.0, 3.0 / 5.5}, {"x", 2.0, 2.0 / 5.5}, {"z", 0.5, 0.5 / 5.5}}},
      {"weighted top 1", {.weighted = true, .weight_col = "w", .top_k = 1}, {{"y", 3.0, 3.0 / 5.5}}},
      {"weighted with missing",
       {.weighted = true, .weight_col = "w", .drop_nulls = false, .top_k = 1},
       {{"y", 3.0, 3.0 / 7.5}}},
      {"weighted without weights", {.weighted = true, .top_k = 1}, {{"x", 3.0, 0.6}}},
      {"top 0", {.top_k = 0}, {}},
  };
  for (const auto& c : cases) {
    // The last argument selects the kind of record: false gives a nominal one, true an ordinal
    // one.
    const DescribeItem item = _desc_nominal_or_ordinal(df, "g", meas(MT::NOMINAL), c.o, false);
    EXPECT_EQ(levels_of(item), c.want) << c.label;
    const auto& nom = std::get<DescribeNominal>(item);
    // n_levels counts the levels listed after the cut to top_k, not the distinct values of the
    // column: top 2 gives 2, although x, y and z occur.
    EXPECT_EQ(nom.n_levels, static_cast<std::int64_t>(c.want.size())) << c.label;
    // The mode is the first listed level, so it follows the weights (y when weighted, x otherwise)
    // and is unset when top_k is 0.
    EXPECT_EQ(nom.mode, c.want.empty() ? std::nullopt : std::optional<Value>(c.want[0].level)) << c.label;
    EXPECT_FALSE(nom.truncated);
    // Both counts describe the whole column and do not change with drop_nulls or the weights.
    EXPECT_EQ(nom.n, 6);
    EXPECT_EQ(nom.n_missing, 1);
  }
}

// Two cases with nothing to divide by: a total weight of zero, and a column without a present
// value.
TEST(DescribeLevels, ZeroWeightsGiveZeroSharesAndAllMissingGivesNoLevels) {
  const fr::DataFrame df = table(R"({"g": ["a", "b"], "m": [null, null], "w": [0.0, null]})");
  const auto zero = std::get<DescribeNominal>(
      _desc_nominal_or_ordinal(df, "g", meas(MT::NOMINAL), {.weighted = true, .weight_col = "w"}, false));
  // The levels are still listed, with shares of 0 and not NaN. This differs from the continuous
  // mean, which falls back to the unweighted figure.
  EXPECT_EQ(zero.levels, (std::vector<Freq>{{"a", 0.0, 0.0}, {"b", 0.0, 0.0}}));
  const auto none = std::get<DescribeOrdinal>(_desc_nominal_or_ordinal(df, "m", meas(MT::ORDINAL), {}, true));
  EXPECT_TRUE(none.levels.empty());
  EXPECT_EQ(none.n_levels, 0);
  EXPECT_FALSE(none.mode.has_value());
  EXPECT_EQ(none.n_missing, 2);
  EXPECT_EQ(none.mtype, MT::ORDINAL);
}

// The enum is declared low, mid, high, yet the mode is high because it occurs twice: listing goes
// by count, not by the declared order.
TEST(DescribeLevels, OrdinalLevelsFollowFrequencyAndDiscreteKeepsNumbers) {
  fr::DataFrame df = frame_of({fr::Series("o", fr::Column::from_values({"low", "high", "high", "mid"},
                                                                       fr::DataType::Enum({"low", "mid", "high"}))),
                               fr::Series("k", fr::Column::from_int64({3, 1, 3, 2}))});
  const auto ord = std::get<DescribeOrdinal>(_desc_nominal_or_ordinal(df, "o", meas(MT::ORDINAL), {}, true));
  EXPECT_EQ(ord.mode, Value("high"));
  const DescribeDiscrete disc = _desc_discrete(df, "k", meas(MT::DISCRETE), {.top_k = 1});
  // The value 3 fills 2 of 4 rows, a share of 0.5. The cut to one level leaves the mean at 9 / 4 =
  // 2.25, since it is taken over the whole column.
  EXPECT_EQ(disc.levels, (std::vector<Freq>{{3, 2.0, 0.5}}));
  // Levels keep the integer type of the column; a level turned into a double would print as 3.0.
  EXPECT_TRUE(disc.levels[0].level.is_int());
  EXPECT_EQ(disc.mean, 2.25);
  EXPECT_EQ(disc.p50, 3.0);
}

TEST(DescribeLevels, WeightedSharesMatchTheReference) {
  const auto ref = reference();
  const fr::DataFrame df = table(R"({"g": ["a", "b", "a", "c", "b", "a", null, "d", "b", "a", "c"],
                                     "w": [1.5, 2.0, 0.5, 3.0, 1.0, 2.5, 1.0, 4.0, 0.5, 2.0, 1.0]})");
  // The same shares are expected whether the list is cut or not. The present rows weigh 18 in all,
  // of which a has 6.5, so its share stays 6.5 / 18 at top 2 as well.
  for (const std::int64_t top_k : {2, 10}) {
    const auto nom = std::get<DescribeNominal>(_desc_nominal_or_ordinal(
        df, "g", meas(MT::NOMINAL), {.weighted = true, .weight_col = "w", .top_k = top_k}, false));
    // There are four distinct levels, so asking for 10 lists 4.
    ASSERT_EQ(nom.levels.size(), static_cast<std::size_t>(std::min<std::int64_t>(top_k, 4)));
    for (const Freq& f : nom.levels) {
      // Figures are looked up by the level's text and not by position, so the order of levels with
      // equal weight, c and d at 4 each, does not matter.
      EXPECT_NEAR(f.count, ref.at("g.wcount." + f.level.str()), 1e-12);
      EXPECT_NEAR(f.prop, ref.at("g.wprop." + f.level.str()), 1e-12) << "top_k " << top_k;
    }
  }
}

// ---------------------------------------------------------------------------
// Boolean, datetime, string

TEST(DescribeBooleanStats, CountsAndShares) {
  // Under w the column b has 3 + 3 = 6 for true and 1 for false, so the shares are over 7. In m
  // the missing flags carry weights 3 and 1, which enter the total of 7 when they are kept.
  const fr::DataFrame df = table(R"({"b": [true, true, true, false], "m": [true, null, false, null],
                                     "w": [3.0, 3.0, 0.0, 1.0], "z": [0.0, 0.0, 0.0, 0.0], "none": [null, null, null, null]})");
  const struct {
    const char* label;
    const char* col;
    DescribeColumnOptions o;
    // Unset means that no share was recorded at all, as for a column with nothing but missing
    // flags. A total weight of zero is different: both records exist with count and share 0.
    std::optional<Freq> f;
    std::optional<Freq> t;
  } cases[] = {
      {"unweighted", "b", {}, Freq{false, 1.0, 0.25}, Freq{true, 3.0, 0.75}},
      {"weighted", "b", {.weighted = true, .weight_col = "w"}, Freq{false, 1.0, 1.0 / 7.0}, Freq{true, 6.0, 6.0 / 7.0}},
      // A missing flag is not a false one: it only counts in the denominator.
      {"missing kept", "m", {.drop_nulls = false}, Freq{false, 1.0, 0.25}, Freq{true, 1.0, 0.25}},
      {"missing kept, weighted",
       "m",
       {.weighted = true, .weight_col = "w", .drop_nulls = false},
       Freq{false, 0.0, 0.0},
       Freq{true, 3.0, 3.0 / 7.0}},
      {"missing dropped", "m", {}, Freq{false, 1.0, 0.5}, Freq{true, 1.0, 0.5}},
      {"zero weights", "b", {.weighted = true, .weight_col = "z"}, Freq{false, 0.0, 0.0}, Freq{true, 0.0, 0.0}},
      {"all missing", "none", {}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const DescribeBoolean r = _desc_boolean(df, c.col, meas(MT::BOOLEAN), c.o);
    EXPECT_EQ(r.false_, c.f) << c.label;
    EXPECT_EQ(r.true_, c.t) << c.label;
    EXPECT_EQ(r.n, 4);
  }
  // The missing count stays at 2 even though the default options drop those rows from the shares.
  EXPECT_EQ(_desc_boolean(df, "m", meas(MT::BOOLEAN), {}).n_missing, 2);
}

// Uses a zoned datetime, a plain date and a column without values, each with a gap or entirely
// empty.
TEST(DescribeDatetimeStats, ExtremesWithoutTimeZoneField) {
  const fr::DataFrame df =
      frame_of({fr::Series("t", fr::Column::from_values({"2024-03-01T10:00:00", Value(), "2023-12-31T23:59:59"},
                                                        fr::DataType::Datetime(fr::TimeUnit::Microseconds, "UTC"))),
                fr::Series("d", fr::Column::from_values({"2024-01-02", "2020-05-06", Value()}, fr::DataType::Date())),
                fr::Series("e", fr::Column::nulls(3, fr::DataType::Date()))});
  // The weight column named here does not exist. Describing a datetime takes no weights, so the
  // name must be ignored and not looked up.
  const DescribeDatetime t = _desc_datetime(df, "t", meas(MT::DATETIME), {.weight_col = "absent"});
  ASSERT_TRUE(t.min && t.max);
  EXPECT_EQ(_fmt_dt(t.min), "2023-12-31T23:59:59+00:00");
  EXPECT_EQ(_fmt_dt(t.max), "2024-03-01T10:00:00+00:00");
  // The zone travels inside min and max, which is where the +00:00 above comes from; the record's
  // tz field is left unset.
  EXPECT_FALSE(t.tz.has_value());
  EXPECT_EQ(t.n_missing, 1);
  const DescribeDatetime d = _desc_datetime(df, "d", meas(MT::DATETIME), {});
  // Dates keep their own kind and print without a time of day.
  EXPECT_EQ(_fmt_dt(d.min), "2020-05-06");
  EXPECT_EQ(_fmt_dt(d.max), "2024-01-02");
  const DescribeDatetime e = _desc_datetime(df, "e", meas(MT::DATETIME), {});
  // With no present value neither extreme is set.
  EXPECT_FALSE(e.min || e.max);
}

// Extremes are held in microseconds whatever the unit of the column, so nanoseconds are scaled
// down and milliseconds scaled up. Only the second can overflow 64 bits.
TEST(DescribeDatetimeStats, ExtremesAtTheEndsOfEveryTimeUnit) {
  constexpr std::int64_t kLow = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kHigh = std::numeric_limits<std::int64_t>::max();
  const struct {
    const char* label;
    fr::TimeUnit unit;
    // Raw counts in the unit of the column. 9.2e15 milliseconds becomes 9.2e18 microseconds, just
    // under the limit of about 9.223e18, while 9.3e15 would need 9.3e18 and does not fit.
    std::vector<std::int64_t> values;
    std::optional<std::string> min;  // unset: neither extreme is recorded
    std::string max;
  } cases[] = {
      {"nanoseconds at the lowest", fr::TimeUnit::Nanoseconds, {0, kLow}, "1677-09-21T00:12:43", "1970-01-01T00:00:00"},
      {"nanoseconds at both ends", fr::TimeUnit::Nanoseconds, {kHigh, kLow + 1}, "1677-09-21T00:12:43",
       "2262-04-11T23:47:16"},
      {"microseconds at both ends", fr::TimeUnit::Microseconds, {kHigh, kLow}, "-290308-12-21T19:59:05",
       "294247-01-10T04:00:54"},
      {"milliseconds that microseconds hold", fr::TimeUnit::Milliseconds,
       {9'200'000'000'000'000, -9'200'000'000'000'000}, "-289567-08-09T12:26:40", "293506-05-25T11:33:20"},
      {"milliseconds beyond microseconds", fr::TimeUnit::Milliseconds, {-9'300'000'000'000'000, 0}, std::nullopt, ""},
      {"milliseconds beyond microseconds, above", fr::TimeUnit::Milliseconds, {0, kHigh}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Passes the integers straight into the column, since parsing texts could not reach the ends
    // of the range.
    const fr::DataFrame df = frame_of({fr::Series("t", fr::Column(fr::DataType::Datetime(c.unit), c.values))});
    const DescribeDatetime r = _desc_datetime(df, "t", meas(MT::DATETIME), {});
    EXPECT_EQ(r.n, static_cast<std::int64_t>(c.values.size()));
    // One extreme that does not fit leaves both unset, even where the other one is 0 and would
    // fit. The row count is still recorded.
    if (!c.min) {
      EXPECT_FALSE(r.min || r.max);
      continue;
    }
    ASSERT_TRUE(r.min && r.max);
    // Fractions round down here too: the lowest nanosecond count lies a little after 00:12:43,
    // although it is negative.
    EXPECT_EQ(_fmt_dt(r.min), *c.min);
    EXPECT_EQ(_fmt_dt(r.max), c.max);
  }
}

// Covers lengths in characters, the distinct count, and the top list with weights and with missing
// texts.
TEST(DescribeStringStats, LengthsDistinctValuesAndTop) {
  const fr::DataFrame df = table(R"({"s": ["ab", "abc", "é", null], "four": ["a", "bb", "ccc", "dddd"],
                                     "e": ["", "", "x", null], "none": [null, null, null, null],
                                     "w": [1.0, 1.0, 5.0, 1.0]})");
  for (const bool drop : {true, false}) {
    const DescribeString r = _desc_string(df, "s", meas(MT::STRING), {.drop_nulls = drop});
    // Length counts characters and not bytes: é takes two bytes in UTF-8 but has length 1. The
    // lengths 2, 3 and 1 then give a mean and a median of 2.
    EXPECT_EQ(r.len_min, 1);
    EXPECT_EQ(r.len_max, 3);
    EXPECT_EQ(r.len_mean, 2.0);
    EXPECT_EQ(r.len_p50, 2.0);
    // When missing rows are kept, missing counts as one more distinct value, while the lengths
    // above are the same either way.
    EXPECT_EQ(r.n_unique, drop ? 3 : 4);
  }
  const DescribeString four = _desc_string(df, "four", meas(MT::STRING), {});
  EXPECT_EQ(four.len_mean, 2.5);
  // The lengths 1 to 4 follow the nearest rank rule as numbers do, so the median is 3 and not 2.5.
  EXPECT_EQ(four.len_p50, 3.0);

  const DescribeString e = _desc_string(df, "e", meas(MT::STRING), {.weighted = true, .weight_col = "w"});
  // The weights reverse the order: the empty text occurs twice but weighs 2, against 5 for x. The
  // missing row is dropped, so its weight stays out of the total of 7.
  EXPECT_EQ(e.top, (std::vector<Freq>{{"x", 5.0, 5.0 / 7.0}, {"", 2.0, 2.0 / 7.0}}));
  // An empty text is a present value of length 0, not a missing one.
  EXPECT_EQ(e.len_min, 0);
  EXPECT_EQ(e.n_unique, 2);

  const DescribeString dropped = _desc_string(df, "none", meas(MT::STRING), {});
  EXPECT_TRUE(dropped.top.empty());
  EXPECT_EQ(dropped.n_unique, 0);
  EXPECT_FALSE(dropped.len_min || dropped.len_max || dropped.len_mean || dropped.len_p50);
  const DescribeString kept = _desc_string(df, "none", meas(MT::STRING), {.drop_nulls = false});
  // Kept missing rows form a single level holding all 4 rows. They have no length, so the lengths
  // stay unset.
  EXPECT_EQ(kept.top, (std::vector<Freq>{{Value(), 4.0, 1.0}}));
  EXPECT_EQ(kept.n_unique, 1);
  EXPECT_FALSE(kept.len_min.has_value());
}

// Text statistics must work on the category texts and not on their codes. Two norths out of four
// rows, with the missing one kept, give a share of 0.5, and missing is the third distinct value.
TEST(DescribeStringStats, CategoricalColumnsCountTheirTexts) {
  const fr::DataFrame df =
      frame_of({fr::Series("c", fr::Column::categorical_from_strings({"north", "south", std::nullopt, "north"}))});
  const DescribeString r = _desc_string(df, "c", meas(MT::STRING), {.drop_nulls = false});
  EXPECT_EQ(r.n_unique, 3);
  EXPECT_EQ(r.top.front(), (Freq{"north", 2.0, 0.5}));
  EXPECT_EQ(r.len_min, 5);
  EXPECT_EQ(r.len_max, 5);
}

// ---------------------------------------------------------------------------
// Engine and Sample::describe

// The default probabilities are a compile-time constant: including the header
// builds nothing when a program starts.
static_assert(DEFAULT_PERCENTILES == std::array{0.05, 0.25, 0.5, 0.75, 0.95});

// Completes the arguments for one engine call: it sets the frame, infers a schema from it, and
// fills in the default percentiles when the list is empty. A frame or schema already in the given
// arguments is overwritten, so tests that need another schema change it afterwards.
DescribeArgs args_for(const fr::DataFrame& df, DescribeArgs a = {}) {
  a.df = df;
  a.schema = Schema::infer(df);
  if (a.percentiles.empty()) a.percentiles.assign(DEFAULT_PERCENTILES.begin(), DEFAULT_PERCENTILES.end());
  return a;
}

// Checks that the schema picks the kind of record, that items follow the requested columns, and
// that the options are recorded unchanged.
TEST(DescribeEngine, DispatchOrderAndRecordedOptions) {
  const fr::DataFrame df = table(R"({"x": [1.5, 2.0], "k": [1, 2], "s": ["a", "b"], "b": [true, false]})");
  // Both the column s and the percentile 0.9 appear twice, out of order, to show that nothing is
  // sorted or merged.
  DescribeArgs a =
      args_for(df, {.columns = std::vector<std::string>{"s", "x", "s"}, .top_k = 3, .percentiles = {0.9, 0.1, 0.9}});
  // Overrides the inferred string type. The first item is then nominal, so the schema decides and
  // not the type of the data.
  a.schema.set_type("s", MT::NOMINAL);
  const auto before = std::chrono::system_clock::now();
  const DescribeResult r = run_describe(a);
  ASSERT_EQ(r.items.size(), 3U);
  EXPECT_TRUE(std::holds_alternative<DescribeNominal>(r.items[0]));
  EXPECT_TRUE(std::holds_alternative<DescribeContinuous>(r.items[1]));
  EXPECT_EQ(r.items[0], r.items[2]);
  EXPECT_EQ(r.percentiles, (std::vector<double>{0.9, 0.1, 0.9}));
  EXPECT_EQ(r.top_k, 3);
  // The start time is cut to microseconds like generated_at. On a finer clock the uncut value
  // could lie after a timestamp taken within the same microsecond.
  EXPECT_GE(r.generated_at, std::chrono::time_point_cast<std::chrono::microseconds>(before));

  // Without a list of columns all of them are described, in the order of the frame.
  const DescribeResult all = run_describe(args_for(df));
  ASSERT_EQ(all.items.size(), 4U);
  // These indices are positions in the DescribeItem variant, so reordering its alternatives breaks
  // the checks below.
  EXPECT_EQ(all.items[0].index(), 0U);  // continuous
  EXPECT_EQ(all.items[1].index(), 1U);  // discrete
  EXPECT_EQ(all.items[2].index(), 6U);  // string
  EXPECT_EQ(all.items[3].index(), 5U);  // boolean
  // describe_base reaches the shared fields without knowing the kind of the item.
  EXPECT_EQ(describe_base(all.items[1]).name, "k");

  // An empty list asks for no columns and differs from an unset one, which means all.
  EXPECT_TRUE(run_describe(args_for(df, {.columns = std::vector<std::string>{}})).items.empty());
}

// Pins when a wrong column name is an error. The weight column is looked up just where the kind of
// column and the options call for it.
TEST(DescribeEngine, MissingColumnsAndWeightColumns) {
  const fr::DataFrame df = table(R"({"x": [1.5, 2.0], "k": [1, 2], "s": ["a", "b"]})");
  const fr::DataFrame dates =
      frame_of({fr::Series("d", fr::Column::from_values({"2024-01-02", "2020-05-06"}, fr::DataType::Date()))});
  // Turns the outcome into a text that can be compared. Only KeyError is caught, so an exception
  // of another type escapes and fails the test.
  auto message = [](const DescribeArgs& a) -> std::string {
    try {
      (void)run_describe(a);
    } catch (const KeyError& e) {
      return e.what();
    }
    return "no error";
  };
  EXPECT_EQ(message(args_for(df, {.columns = std::vector<std::string>{"x", "age"}})),
            "Column 'age' not found in data.");
  // An unweighted continuous column does not look at the weight column, and a date column does not
  // even when weights are asked for.
  EXPECT_EQ(message(args_for(df, {.columns = std::vector<std::string>{"x"}, .weight_col = "wt"})), "no error");
  EXPECT_EQ(message(args_for(dates, {.weighted = true, .weight_col = "wt"})), "no error");
  EXPECT_EQ(message(args_for(df, {.columns = std::vector<std::string>{"x"}, .weighted = true, .weight_col = "wt"})),
            "Weight column 'wt' not found.");
  // Columns described by levels, here a discrete one and below a string one, look the weight
  // column up whenever it is named, even without weighting.
  EXPECT_EQ(message(args_for(df, {.columns = std::vector<std::string>{"k"}, .weight_col = "wt"})),
            "Weight column 'wt' not found.");
  EXPECT_EQ(message(args_for(df, {.columns = std::vector<std::string>{"s"}, .weight_col = "wt"})),
            "Weight column 'wt' not found.");

  DescribeArgs no_entry = args_for(df);
  // An empty schema has no type for the columns. The engine throws and does not guess one from the
  // data.
  no_entry.schema = Schema();
  EXPECT_THROW((void)run_describe(no_entry), RuntimeError);
}

TEST(DescribeSample, VisibleColumnsDesignWeightAndAlignedSchema) {
  // The design names three of the four columns. They are the user's own data and stay visible; the
  // columns that the sample adds for itself do not.
  Sample s(table(R"({"h": [1, 1, 2], "p": [1, 2, 3], "wt": [1.0, 3.0, 2.0], "y": [2.0, 4.0, 6.0]})"),
           Design({.stratum = "h", .wgt = "wt", .psu = "p"}));
  const DescribeResult all = s.describe();
  std::vector<std::string> names;
  for (const auto& item : all.items) names.push_back(describe_base(item).name);
  EXPECT_EQ(names, (std::vector<std::string>{"h", "p", "wt", "y"}));

  // The internal row index and the unknown name are dropped without an error, because y is left to
  // describe.
  const DescribeResult w = s.describe(std::vector<std::string>{"y", "oru_row_index", "nope"}, {.weighted = true});
  ASSERT_EQ(w.items.size(), 1U);
  // The weight column was not given and comes from the design.
  EXPECT_EQ(w.weight_col, "wt");
  // The weights 1, 3 and 2 give 2 + 12 + 12 = 26 over a total of 6.
  EXPECT_EQ(std::get<DescribeContinuous>(w.items[0]).mean, 26.0 / 6.0);

  // Asking just for an internal column leaves nothing to describe, which is an error and not an
  // empty result.
  try {
    (void)s.describe(std::vector<std::string>{"psu_oru_internal_cols_concatenated"});
    FAIL() << "no error";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "No visible columns to describe after excluding internal design columns.");
  }
  // Names that are no columns, leaving nothing to describe, are named rather
  // than blamed on the design's internal columns.
  const struct {
    std::vector<std::string> columns;
    const char* message;
  } unknown[] = {
      {{"nope"}, "No visible columns to describe: 'nope' is not a column of the data."},
      {{"Y", "oru_row_index", "z"}, "No visible columns to describe: 'Y', 'z' are not columns of the data."},
  };
  for (const auto& c : unknown) {
    try {
      (void)s.describe(c.columns);
      // Records the failure and goes on with the next case, where FAIL would leave the test.
      ADD_FAILURE() << "no error: " << c.message;
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// ---------------------------------------------------------------------------
// Records

TEST(DescribeRecords, ShortRepresentation) {
  DescribeContinuous c;
  DescribeNominal nom;
  DescribeOrdinal ord;
  // Nominal and ordinal items share one count: one of each gives cat=2.
  const DescribeResult four{.items = {c, c, nom, ord},
                            .weighted = false,
                            .drop_nulls = true,
                            .top_k = 10,
                            .percentiles = {DEFAULT_PERCENTILES.begin(), DEFAULT_PERCENTILES.end()}};
  const DescribeResult seven{
      .items = {DescribeString{}, DescribeDatetime{}, ord, DescribeBoolean{}, nom, DescribeDiscrete{}, c},
      .weighted = true,
      .drop_nulls = false,
      .top_k = 5,
      .percentiles = {0.5}};
  // Without items the list of counts is empty, which leaves the bare comma and semicolon in n=0, ;
  // of the expected text.
  const DescribeResult none{.items = {}, .weighted = false, .drop_nulls = true, .top_k = 10, .percentiles = {0.5}};
  // The extreme probabilities test the number format, which follows Python: 1e-05 and 1e+16 in
  // exponent form, and 1.0 with its decimal. The options not given here show the defaults.
  const DescribeResult extreme{.items = {}, .percentiles = {1e-05, 1e16, 1.0}};
  EXPECT_EQ(four.repr(),
            "DescribeResult(n=4, cont=2, cat=2; weighted=False, drop_nulls=True, top_k=10, "
            "percentiles=(0.05, 0.25, 0.5, 0.75, 0.95))");
  EXPECT_EQ(seven.repr(),
            "DescribeResult(n=7, cont=1, disc=1, cat=2, bool=1, str=1, dt=1; weighted=True, drop_nulls=False, "
            "top_k=5, percentiles=(0.5,))");
  EXPECT_EQ(none.repr(), "DescribeResult(n=0, ; weighted=False, drop_nulls=True, top_k=10, percentiles=(0.5,))");
  EXPECT_EQ(extreme.repr(),
            "DescribeResult(n=0, ; weighted=False, drop_nulls=True, top_k=10, percentiles=(1e-05, 1e+16, 1.0))");

  // Nominal and ordinal records with equal fields are different items.
  EXPECT_NE(DescribeItem(nom), DescribeItem(ord));
  // Within one kind, equality goes by the fields, so two untouched records are equal.
  EXPECT_EQ(DescribeItem(nom), DescribeItem(DescribeNominal{}));
}

}  // namespace
}  // namespace oru
