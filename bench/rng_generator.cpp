// Draw throughput of the random generator at 10^5, 10^6 and 10^7 units.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "oru/rng/generator.hpp"

namespace {

// The generator is seeded once, before the loop, so successive iterations continue one stream and
// draw new values, while a rerun with the same iteration count repeats the same sequence.
void BM_Random(benchmark::State& state) {
  oru::rng::Generator g(42);
  for (auto _ : state) benchmark::DoNotOptimize(g.random(state.range(0)));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Integers(benchmark::State& state) {
  oru::rng::Generator g(42);
  // The argument serves both as the limit of the values and as the number of draws, so the value
  // range grows along with the output.
  for (auto _ : state) benchmark::DoNotOptimize(g.integers(0, state.range(0), state.range(0)));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Permutation(benchmark::State& state) {
  oru::rng::Generator g(42);
  for (auto _ : state) benchmark::DoNotOptimize(g.permutation(state.range(0)));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// A 1% simple random sample without replacement (Floyd's algorithm).
void BM_ChoiceWithoutReplacement(benchmark::State& state) {
  oru::rng::Generator g(42);
  for (auto _ : state) {
    // Integer division sets the sample size: 100,000 units give 1,000 draws.
    benchmark::DoNotOptimize(g.choice(state.range(0), state.range(0) / 100, {.replace = false}));
  }
  // Counts the units of the population, not the draws, so the reported rate is a hundred times the
  // number of values actually drawn per second.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Weighted draws with replacement over a frame of the given size.
void BM_WeightedChoice(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  // Equal weights that sum to 1 up to rounding. The vector is filled once outside the timing, but
  // whatever choice does with it is timed in each iteration.
  const std::vector<double> p(n, 1.0 / static_cast<double>(n));
  oru::rng::Generator g(42);
  for (auto _ : state) benchmark::DoNotOptimize(g.choice(p, state.range(0)));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_Random)->RangeMultiplier(10)->Range(100000, 10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Integers)->RangeMultiplier(10)->Range(100000, 10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Permutation)->RangeMultiplier(10)->Range(100000, 10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChoiceWithoutReplacement)->RangeMultiplier(10)->Range(100000, 10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WeightedChoice)->RangeMultiplier(10)->Range(100000, 10000000)->Unit(benchmark::kMillisecond);
