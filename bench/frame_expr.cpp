// Expression evaluation against plain loops over the same arrays.
//   filter:       rows where x > 0.5, of a frame of two real columns
//   with_columns: a * 2.0 + b appended to a frame of two real columns
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "oru/frame/dataframe.hpp"
#include "oru/frame/expr.hpp"

namespace {

using oru::frame::col;
using oru::frame::Column;
using oru::frame::DataFrame;
using oru::frame::Series;

// A 64-bit linear congruential generator whose arithmetic wraps modulo 2^64. The output depends on
// n and seed alone, so the expression benchmarks and the plain loops can each build their own copy
// and still work on equal values.
std::vector<double> uniform(std::size_t n, std::uint64_t seed) {
  std::vector<double> v(n);
  std::uint64_t s = seed;
  for (auto& x : v) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    // The shift keeps the top 53 bits, which a double holds exactly, and the factor 2^-53 scales
    // them into [0, 1). The largest case, (2^53 - 1) * 2^-53, is still below 1.
    x = static_cast<double>(s >> 11) * 0x1.0p-53;
  }
  return v;
}

// Seeds 1 and 2 must stay the same as in the loop benchmarks, which call uniform(n, 1) and
// uniform(n, 2) directly; otherwise the two sides would filter or add different data.
DataFrame make_frame(const char* a, const char* b, std::size_t n) {
  return DataFrame({Series(a, Column::from_double(uniform(n, 1))), Series(b, Column::from_double(uniform(n, 2)))});
}

void BM_FilterExpr(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const DataFrame df = make_frame("x", "y", n);
  // Built once outside the timed loop, so an iteration pays for evaluating the predicate but not
  // for constructing it.
  const auto pred = col("x") > 0.5;
  for (auto _ : state) {
    DataFrame out = df.filter(pred);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void BM_FilterLoop(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<double> x = uniform(n, 1);
  const std::vector<double> y = uniform(n, 2);
  for (auto _ : state) {
    std::vector<double> ox;
    std::vector<double> oy;
    // Room for all n rows means push_back never reallocates, although only about half of the
    // uniform values pass 0.5. The allocation itself is repeated and timed in each iteration.
    ox.reserve(n);
    oy.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (x[i] > 0.5) {
        ox.push_back(x[i]);
        oy.push_back(y[i]);
      }
    }
    benchmark::DoNotOptimize(ox.data());
    benchmark::DoNotOptimize(oy.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

// The same without branches: every row is written, the cursor advances on a match.
void BM_FilterLoopBranchFree(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<double> x = uniform(n, 1);
  const std::vector<double> y = uniform(n, 2);
  for (auto _ : state) {
    std::vector<double> ox(n);
    std::vector<double> oy(n);
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i) {
      // k never exceeds i, so the write stays in bounds, and a row that fails is overwritten by
      // the next one. For x = {0.2, 0.9, 0.4}, ox[0] takes 0.2 and then 0.9, k becomes 1, ox[1]
      // takes 0.4, and resize(1) leaves {0.9}.
      ox[k] = x[i];
      oy[k] = y[i];
      k += x[i] > 0.5 ? 1 : 0;
    }
    ox.resize(k);
    oy.resize(k);
    benchmark::DoNotOptimize(ox.data());
    benchmark::DoNotOptimize(oy.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void BM_WithColumnsExpr(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const DataFrame df = make_frame("a", "b", n);
  const auto e = (col("a") * 2.0 + col("b")).alias("c");
  for (auto _ : state) {
    DataFrame out = df.with_columns({e});
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void BM_WithColumnsLoop(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<double> a = uniform(n, 1);
  const std::vector<double> b = uniform(n, 2);
  for (auto _ : state) {
    std::vector<double> c(n);
    // The same arithmetic as the expression in BM_WithColumnsExpr; c was zero-filled when
    // constructed, and that cost is timed too.
    for (std::size_t i = 0; i < n; ++i) c[i] = a[i] * 2.0 + b[i];
    benchmark::DoNotOptimize(c.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

}  // namespace

BENCHMARK(BM_FilterExpr)->RangeMultiplier(10)->Range(100'000, 10'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterLoop)->RangeMultiplier(10)->Range(100'000, 10'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterLoopBranchFree)->RangeMultiplier(10)->Range(100'000, 10'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WithColumnsExpr)->RangeMultiplier(10)->Range(100'000, 10'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WithColumnsLoop)->RangeMultiplier(10)->Range(100'000, 10'000'000)->Unit(benchmark::kMillisecond);
