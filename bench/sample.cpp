// Building a Sample: 10^5 .. 10^7 rows with one stratum column (50 strata),
// one PSU column (2,000 PSUs nested in the strata), a weight and an
// analysis variable. Construction adds the row index, the two Categorical
// key columns, the schema and the singleton list, and validates the design.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "oru/core/sample.hpp"
#include "oru/frame/dataframe.hpp"

namespace {

using oru::frame::Column;
using oru::frame::DataFrame;
using oru::frame::Series;

DataFrame survey(std::size_t n) {
  std::vector<std::int64_t> stratum(n);
  std::vector<std::int64_t> psu(n);
  std::vector<double> w(n);
  std::vector<double> y(n);
  std::uint64_t x = 7;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    const auto unit = static_cast<std::int64_t>((x >> 33) % 2000);
    psu[i] = unit;
    stratum[i] = unit / 40;  // 40 PSUs in each of 50 strata
    w[i] = 1.0 + static_cast<double>((x >> 20) % 100) / 10.0;
    y[i] = static_cast<double>(x >> 11) * 0x1.0p-53;
  }
  return DataFrame({Series("region", Column::from_int64(std::move(stratum))),
                    Series("cluster", Column::from_int64(std::move(psu))),
                    Series("w", Column::from_double(std::move(w))), Series("y", Column::from_double(std::move(y)))});
}

void BM_SampleConstruction(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const DataFrame df = survey(n);
  const oru::Design design({.stratum = "region", .wgt = "w", .psu = "cluster"});
  for (auto _ : state) {
    oru::Sample s(df, design);
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_SampleConstruction)->Arg(100'000)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
