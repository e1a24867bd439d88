// Proportions and one-way tables of a variable with many levels: each
// level's variance is computed on its own, in time linear in the records
// and in the levels times the primary units, without the covariance
// between levels (which would cost the units times the square of the
// levels, and its square in memory).
//
//   PropManyLevels/<rows>/<levels>/<design>      sample.estimation().prop("id")
//   OneWayManyLevels/<rows>/<levels>/<design>    sample.categorical().tabulate("id")
//   TwoWayManyCells/<rows>/<cells>/<design>      sample.categorical().tabulate("r", "c"),
//                                                a table of <cells> cells (10 x 20 or 20 x 50)
//                                                whose tests need the cells' covariance
//
// Up to 1,000 levels (and for a two-way table's tests) the covariance
// between levels is computed too: with primary units it costs the units
// times the square of the levels; where records are their own units, the
// records plus the square of the levels.
//
// design 0: records as their own units (weights only); design 1: 50 strata
// of 40 primary units.
//
// Run on one core: taskset -c 0 build/bench/bench_many_levels
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "oru/categorical/base.hpp"
#include "oru/core/sample.hpp"
#include "oru/estimation/base.hpp"
#include "oru/frame/dataframe.hpp"
#include "stream.hpp"

namespace {

namespace fr = oru::frame;

using oru_bench::Stream;

/// The rows of the two-way table whose cells are the levels.
std::int64_t rows_of_table(std::int64_t levels) { return levels >= 1000 ? 20 : 10; }

oru::Sample& sample(std::int64_t rows, std::int64_t levels, bool clusters) {
  static std::map<std::tuple<std::int64_t, std::int64_t, bool>, std::unique_ptr<oru::Sample>> cache;
  auto& slot = cache[{rows, levels, clusters}];
  if (slot) return *slot;
  Stream g{20261216};
  const auto n = static_cast<std::size_t>(rows);
  std::vector<std::int64_t> id(n), stratum(n), psu(n), r(n), c(n);
  const std::int64_t cols_of_table = levels / rows_of_table(levels);
  std::vector<double> w(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Every level at least once, the rest at random.
    const auto random_level = static_cast<std::int64_t>(g.next() % static_cast<std::uint64_t>(levels));
    id[i] = i < static_cast<std::size_t>(levels) ? static_cast<std::int64_t>(i) : random_level;
    psu[i] = static_cast<std::int64_t>(i * 2000 / n);
    stratum[i] = psu[i] / 40;
    w[i] = 50.0 + static_cast<double>(g.next() % 10000) / 100.0;
    // The level as a cell of a two-way table.
    r[i] = id[i] / cols_of_table;
    c[i] = id[i] % cols_of_table;
  }
  std::vector<fr::Series> cols;
  cols.emplace_back("id", fr::Column::from_int64(id));
  cols.emplace_back("stratum", fr::Column::from_int64(stratum));
  cols.emplace_back("psu", fr::Column::from_int64(psu));
  cols.emplace_back("w", fr::Column::from_double(w));
  cols.emplace_back("r", fr::Column::from_int64(r));
  cols.emplace_back("c", fr::Column::from_int64(c));
  const oru::Design design =
      clusters ? oru::Design({.stratum = "stratum", .wgt = "w", .psu = "psu"}) : oru::Design({.wgt = "w"});
  slot = std::make_unique<oru::Sample>(fr::DataFrame(std::move(cols)), design);
  return *slot;
}

void PropManyLevels(benchmark::State& state) {
  oru::Sample& s = sample(state.range(0), state.range(1), state.range(2) != 0);
  for (auto _ : state) {
    auto e = s.estimation().prop("id");
    benchmark::DoNotOptimize(e);
  }
}

void OneWayManyLevels(benchmark::State& state) {
  oru::Sample& s = sample(state.range(0), state.range(1), state.range(2) != 0);
  for (auto _ : state) {
    auto t = s.categorical().tabulate("id");
    benchmark::DoNotOptimize(t);
  }
}

void TwoWayManyCells(benchmark::State& state) {
  oru::Sample& s = sample(state.range(0), state.range(1), state.range(2) != 0);
  for (auto _ : state) {
    auto t = s.categorical().tabulate("r", "c");
    benchmark::DoNotOptimize(t);
  }
}

void Args(benchmark::internal::Benchmark* b) {
  for (const int design : {0, 1}) {
    b->Args({4'000, 4'000, design});
    b->Args({20'000, 20'000, design});
    b->Args({100'000, 20'000, design});
    b->Args({1'000'000, 20'000, design});
    // Up to 1,000 levels the estimate keeps its covariance between levels.
    b->Args({100'000, 200, design});
    b->Args({100'000, 1'000, design});
  }
}

BENCHMARK(PropManyLevels)->Apply(Args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OneWayManyLevels)->Apply(Args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(TwoWayManyCells)
    ->ArgsProduct({{100'000}, {200, 1'000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
