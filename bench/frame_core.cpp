// Core frame kernels: stable sort, casts to text and to categorical, mask filter.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <random>
#include <vector>

#include "oru/frame/cast.hpp"
#include "oru/frame/dataframe.hpp"

namespace {

using oru::frame::Column;
using oru::frame::DataFrame;
using oru::frame::DataType;
using oru::frame::Series;

// The seed is fixed, so equal `n` gives equal values in each benchmark that calls this: the frame
// sorts and the std::stable_sort reference order the same data, and both filters test the same
// data. The mean is 0, so about half of the values are positive.
std::vector<double> random_doubles(std::size_t n) {
  std::mt19937_64 gen(42);
  std::normal_distribution<double> dist(0.0, 1000.0);
  std::vector<double> v(n);
  for (auto& x : v) x = dist(gen);
  return v;
}

// Draws from 0 to `distinct` - 1 with replacement, then spreads the draws 7919 apart, so different
// draws stay different. With `distinct` = 1000 the values run from -1000000 to 999 * 7919 -
// 1000000 = 6911081. `distinct` is an upper bound on the number of different values and must be at
// least 1, or the distribution's range is invalid.
std::vector<std::int64_t> random_ints(std::size_t n, std::int64_t distinct) {
  std::mt19937_64 gen(7);
  std::uniform_int_distribution<std::int64_t> dist(0, distinct - 1);
  std::vector<std::int64_t> v(n);
  for (auto& x : v) x = dist(gen) * 7919 - 1000000;
  return v;
}

void BM_SortFloat64(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  // Built before the timed loop. The second column is not a sort key, so it makes the sort carry
  // another column into the new row order.
  const DataFrame df({Series("x", Column::from_double(random_doubles(n))),
                      Series("i", Column::from_int64(random_ints(n, 1000)))});
  for (auto _ : state) {
    DataFrame sorted = df.sort({{.column = "x"}});
    benchmark::DoNotOptimize(sorted);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SortFloat64)->Arg(100'000)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

void BM_ArgSortFloat64(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const DataFrame df({Series("x", Column::from_double(random_doubles(n)))});
  for (auto _ : state) {
    // The same key as in BM_SortFloat64, but the result is the order alone, without a sorted
    // frame.
    auto order = df.arg_sort({{.column = "x"}});
    benchmark::DoNotOptimize(order);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ArgSortFloat64)->Arg(100'000)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

// Reference: std::stable_sort of the same values with their row numbers.
void BM_StdStableSortReference(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto x = random_doubles(n);
  for (auto _ : state) {
    // std::stable_sort works in place, so the pairs are rebuilt from `x` in each iteration;
    // otherwise later iterations would sort sorted data. The allocation and the fill are therefore
    // part of the measured time.
    std::vector<std::pair<double, std::uint32_t>> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = {x[i], static_cast<std::uint32_t>(i)};
    // Only the value is compared; rows with equal values keep their order because the sort is
    // stable.
    std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StdStableSortReference)->Arg(100'000)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

void BM_CastInt64ToString(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const Column c = Column::from_int64(random_ints(n, 1'000'000));
  for (auto _ : state) {
    Column t = oru::frame::cast(c, DataType::String());
    benchmark::DoNotOptimize(t);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CastInt64ToString)->Arg(100'000)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

// range(1): number of distinct values.
void BM_CastInt64ToCategorical(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const Column c = Column::from_int64(random_ints(n, state.range(1)));
  for (auto _ : state) {
    Column t = oru::frame::cast(c, DataType::Categorical());
    benchmark::DoNotOptimize(t);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// In the last pair `distinct` equals the row count. Drawing with replacement leaves about 63% of
// the values present, some 6.3 million categories, against at most 1000 in the other runs.
BENCHMARK(BM_CastInt64ToCategorical)
    ->Args({100'000, 1000})
    ->Args({1'000'000, 1000})
    ->Args({10'000'000, 1000})
    ->Args({10'000'000, 10'000'000})
    ->Unit(benchmark::kMillisecond);

void BM_CastStringToCategorical(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  // The text is made outside the loop, so only the cast from text to categorical is timed.
  const Column c = oru::frame::cast(Column::from_int64(random_ints(n, 1000)), DataType::String());
  for (auto _ : state) {
    Column t = oru::frame::cast(c, DataType::Categorical());
    benchmark::DoNotOptimize(t);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CastStringToCategorical)->Arg(100'000)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

void BM_FilterMask(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto x = random_doubles(n);
  std::vector<std::uint8_t> m(n);
  // The mask is computed ahead of the loop, so the filter's time leaves out the comparison, which
  // the plain loop below makes as it goes.
  for (std::size_t i = 0; i < n; ++i) m[i] = x[i] > 0;
  const DataFrame df({Series("x", Column::from_double(x))});
  const Column mask = Column::from_bool(m);
  for (auto _ : state) {
    DataFrame f = df.filter(mask);
    benchmark::DoNotOptimize(f);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FilterMask)->Arg(100'000)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

// The plain loop the mask filter is measured against.
void BM_FilterPlainLoop(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto x = random_doubles(n);
  for (auto _ : state) {
    std::vector<double> out;
    // Room for all `n` values, though about half pass, so push_back never reallocates.
    out.reserve(n);
    for (const double v : x) {
      if (v > 0) out.push_back(v);
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FilterPlainLoop)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
