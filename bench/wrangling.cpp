// Wrangling operations on a survey table of 10^5 and 10^6 rows: a filter by
// an expression (with and without the singleton check on a design of 50
// strata and 2,000 PSUs), top and bottom coding, categorizing into 20 bins,
// a mutate pass of three derived columns, a conditional recode of numbers
// and the recodes of a text column and of numbers into texts.
//
// Every iteration works on a fresh shallow copy of the sample (O(columns)),
// so each call sees the same table.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/sample_internals.hpp"
#include "engine/wrangling/cleaning.hpp"
#include "oru/core/sample.hpp"
#include "oru/rng/generator.hpp"
#include "oru/wrangling/base.hpp"

namespace {

namespace fr = oru::frame;

// Survey columns: x real, y integer 0-99, region a dictionary-coded text of 20
// levels (a String copy for the text recode), the design's stratum, PSU and
// weight; the sample adds its row index and two key columns.
std::unique_ptr<oru::Sample> make_sample(std::size_t n, bool text_region) {
  oru::rng::Generator g(20260101);
  const auto rows = static_cast<std::int64_t>(n);
  std::vector<double> x = g.random(rows);
  std::vector<std::int64_t> y = g.integers(0, 100, rows);
  std::vector<std::int64_t> psu = g.integers(0, 2000, rows);
  std::vector<std::int64_t> stratum(n);
  std::vector<std::string> region(n);
  for (std::size_t i = 0; i < n; ++i) {
    stratum[i] = psu[i] % 50;  // 40 PSUs in each of 50 strata
    region[i] = "region_" + std::to_string(y[i] % 20);
  }
  std::vector<double> w(n, 1.5);
  fr::DataFrame df({fr::Series("x", fr::Column::from_double(std::move(x))),
                    fr::Series("y", fr::Column::from_int64(std::move(y))),
                    fr::Series("stratum", fr::Column::from_int64(std::move(stratum))),
                    fr::Series("psu", fr::Column::from_int64(std::move(psu))),
                    fr::Series("w", fr::Column::from_double(std::move(w))),
                    fr::Series("region", text_region ? fr::Column::from_strings(region)
                                                     : fr::Column::categorical_from_strings(
                                                           {region.begin(), region.end()}))});
  return std::make_unique<oru::Sample>(std::move(df), oru::Design({.stratum = "stratum", .wgt = "w", .psu = "psu"}));
}

const oru::Sample& sample(std::size_t n, bool text_region) {
  static std::map<std::pair<std::size_t, bool>, std::unique_ptr<oru::Sample>> cache;
  auto& slot = cache[{n, text_region}];
  if (!slot) slot = make_sample(n, text_region);
  return *slot;
}

template <class F>
void run(benchmark::State& state, F&& op, bool text_region = false) {
  const oru::Sample& base = sample(static_cast<std::size_t>(state.range(0)), text_region);
  for (auto _ : state) {
    state.PauseTiming();
    oru::Sample s = oru::detail::internals(base)._replace_data(oru::detail::internals(base)._data());
    state.ResumeTiming();
    op(s);
    benchmark::DoNotOptimize(oru::detail::internals(s)._data().height());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_FilterExpression(benchmark::State& state) {
  run(state, [](oru::Sample& s) { s.wrangling().filter_records(oru::col("x") > 0.3); });
}

void BM_FilterWithSingletonCheck(benchmark::State& state) {
  run(state, [](oru::Sample& s) {
    s.wrangling().filter_records(oru::col("x") > 0.3, {.check_singletons = true, .on_singletons = "warn"});
  });
}

void BM_TopCode(benchmark::State& state) {
  run(state, [](oru::Sample& s) { s.wrangling().top_code({{"x", 0.9}}); });
}

void BM_BottomAndTopCode(benchmark::State& state) {
  run(state, [](oru::Sample& s) { s.wrangling().bottom_and_top_code({{"x", oru::Value::tuple({0.1, 0.9})}}); });
}

void BM_Categorize20Bins(benchmark::State& state) {
  std::vector<oru::Value> edges;
  for (int i = 0; i <= 20; ++i) edges.emplace_back(i / 20.0);
  run(state, [&](oru::Sample& s) { s.wrangling().categorize("x", edges); });
}

void BM_MutateThreeColumns(benchmark::State& state) {
  const oru::MutateSpecs specs{{"x2", oru::col("x") * 2},
                               {"xy", oru::col("x") + oru::col("y")},
                               {"hi", oru::when(oru::col("x") > 0.5).then(1).otherwise(0)}};
  run(state, [&](oru::Sample& s) { s.wrangling().mutate(specs, oru::inplace); });
}

void BM_RecodeConditional(benchmark::State& state) {
  const oru::engine::wrangling::Recodes recodes{{-1, oru::Value::list({0, 1, 2, 3})},
                                                {-2, oru::Value::list({10, 11, 12})},
                                                {-3, 50},
                                                {-4, oru::Value::list({60, 70, 80, 90})},
                                                {-5, 99}};
  run(state, [&](oru::Sample& s) { s.wrangling().recode("y", recodes); });
}

void BM_RecodeTextColumn(benchmark::State& state) {
  const oru::engine::wrangling::Recodes recodes{{"north", oru::Value::list({"region_0", "region_1", "region_2"})},
                                                {"south", oru::Value::list({"region_3", "region_4"})},
                                                {"west", "region_19"}};
  run(
      state, [&](oru::Sample& s) { s.wrangling().recode("region", recodes); }, true);
}

void BM_RecodeNumbersToTexts(benchmark::State& state) {
  const oru::engine::wrangling::Recodes recodes{{"low", oru::Value::list({0, 1, 2, 3})}, {"high", 99}};
  run(state, [&](oru::Sample& s) { s.wrangling().recode("y", recodes); });
}

}  // namespace

BENCHMARK(BM_FilterExpression)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterWithSingletonCheck)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TopCode)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BottomAndTopCode)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Categorize20Bins)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MutateThreeColumns)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecodeConditional)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecodeTextColumn)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecodeNumbersToTexts)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
