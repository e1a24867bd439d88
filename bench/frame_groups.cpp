// Grouping and joining speed: group_by sum on an Int64 key with 1,000 groups
// at 10^5 .. 10^7 rows, a two-key group_by, a left join of 10^6 rows onto
// 1,000 keys.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "oru/frame/aggregate.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/frame/expr.hpp"
#include "oru/frame/group_by.hpp"

namespace {

using namespace oru::frame;

/// Deterministic pseudo-random integers in [0, bound).
std::vector<std::int64_t> random_keys(std::size_t n, std::uint64_t bound, std::uint64_t seed) {
  std::vector<std::int64_t> out(n);
  std::uint64_t x = seed;
  for (auto& v : out) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    // Dropping 33 bits leaves a 31-bit value, so the cast cannot turn negative, and it avoids the
    // low bits of the generator, which repeat with short periods. bound must not be zero, because
    // it is the divisor.
    v = static_cast<std::int64_t>((x >> 33) % bound);
  }
  return out;
}

// Uses the same recurrence as random_keys, so callers pass a different seed for values than for
// keys; with equal seeds, both columns would be derived from the same states.
std::vector<double> random_reals(std::size_t n, std::uint64_t seed) {
  std::vector<double> out(n);
  std::uint64_t x = seed;
  for (auto& v : out) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    v = static_cast<double>(x >> 11) * 0x1.0p-53;
  }
  return out;
}

void BM_GroupBySumInt64Key(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  // Both columns are generated before the timed loop, so an iteration covers only the grouping,
  // the sum and the building and release of the result.
  const DataFrame df({Series("g", Column::from_int64(random_keys(n, 1000, 1))),
                      Series("y", Column::from_double(random_reals(n, 2)))});
  for (auto _ : state) {
    DataFrame out = df.group_by({"g"}).agg({col("y").sum()});
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_GroupBySumInt64Key)->Arg(100'000)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

// The kernels alone, without the frame around them.
void BM_GroupRowsAndSumKernels(benchmark::State& state) {
  // Seeds and key range repeat those of BM_GroupBySumInt64Key, so at 10,000,000 rows the
  // difference between the two timings reflects the work of the frame layer.
  const auto n = static_cast<std::size_t>(state.range(0));
  const Column key = Column::from_int64(random_keys(n, 1000, 1));
  const Column y = Column::from_double(random_reals(n, 2));
  for (auto _ : state) {
    // group_rows takes an array of column pointers, one per key, so a single key still needs an
    // array of one. Grouping is redone in each iteration and is therefore timed together with the
    // sum.
    const Column* keys[] = {&key};
    const Groups g = group_rows(keys);
    Column s = aggregate_groups(y, g, AggKind::Sum);
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_GroupRowsAndSumKernels)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

void BM_GroupBySumSparseInt64Key(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  auto keys = random_keys(n, 1000, 1);
  for (auto& k : keys) k *= 1'000'000'007LL;  // the same 1,000 groups, too far apart for a direct table
  // Multiplying by a nonzero constant keeps distinct keys distinct, and the largest product, 999 *
  // 1,000,000,007 = 999,000,006,993, fits easily in 64 bits. keys is moved from here and must not
  // be read afterwards.
  const DataFrame df({Series("g", Column::from_int64(std::move(keys))),
                      Series("y", Column::from_double(random_reals(n, 2)))});
  for (auto _ : state) {
    DataFrame out = df.group_by({"g"}).agg({col("y").sum()});
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_GroupBySumSparseInt64Key)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

void BM_GroupByTwoKeys(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<std::string> regions = {"north", "south", "east", "west", "centre", "islands", "coast", "hills"};
  std::vector<std::optional<std::string>> region(n);
  // The seed must differ from the one used for psu. With the same seed, both would reduce the same
  // number, and since 8 divides 1000, psu would fix the region: psu 17 would always go with region
  // 17 % 8 = 1, giving at most 1,000 pairs instead of up to 8,000.
  const auto pick = random_keys(n, regions.size(), 3);
  for (std::size_t i = 0; i < n; ++i) region[i] = regions[static_cast<std::size_t>(pick[i])];
  const DataFrame df({Series("psu", Column::from_int64(random_keys(n, 1000, 1))),
                      Series("region", Column::from_optional_strings(region)),
                      Series("y", Column::from_double(random_reals(n, 2)))});
  for (auto _ : state) {
    // The count is given its own name because it is taken over the same column as the sum.
    DataFrame out = df.group_by({"region", "psu"}).agg({col("y").sum(), col("y").count().alias("n")});
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_GroupByTwoKeys)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_LeftJoinOntoThousandKeys(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const DataFrame left({Series("k", Column::from_int64(random_keys(n, 1000, 1))),
                        Series("y", Column::from_double(random_reals(n, 2)))});
  std::vector<std::int64_t> keys(1000);
  // Keys 0 to 999 appear once each and cover the whole range of random_keys(n, 1000, 1), so each
  // left row has exactly one partner and the join neither multiplies rows nor leaves unmatched
  // ones.
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = static_cast<std::int64_t>(i);
  // The right key is 32-bit while the left one is 64-bit, so the join also has to match keys
  // across two integer widths. Narrowing loses nothing, as the values stay below 1000.
  const DataFrame right({Series("k", Column::from_int32(std::vector<std::int32_t>(keys.begin(), keys.end()))),
                         Series("w", Column::from_double(random_reals(1000, 4)))});
  for (auto _ : state) {
    DataFrame out = left.join(right, {"k"}, {.how = JoinHow::Left});
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_LeftJoinOntoThousandKeys)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
