// Survey tables on a stratified cluster sample (50 strata, 2,000 primary
// units) at 10^5, 10^6 and 10^7 rows: the tabulation engine on factorised
// labels (a 3 x 10 two-way table of proportions with both Rao-Scott tests,
// and a one-way table of 10 levels), and Categorical::tabulate from a Sample
// (column checks, factorising, weights and the engine).
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "oru/categorical/base.hpp"
#include "oru/core/sample.hpp"
#include "engine/categorical/tabulation.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/rng/generator.hpp"

namespace {

namespace est = oru::engine::estimation;
namespace tab = oru::engine::categorical;

struct Data {
  std::vector<double> w;
  std::vector<std::int64_t> stratum, psu, r, c;
  est::Labels S, P, R, C;
  std::unique_ptr<oru::Sample> sample;
};

const Data& data(std::size_t n) {
  static std::map<std::size_t, std::unique_ptr<Data>> cache;
  auto& slot = cache[n];
  if (slot) return *slot;
  slot = std::make_unique<Data>();
  Data& d = *slot;
  oru::rng::Generator g(20261216);
  d.w.resize(n);
  d.stratum.resize(n);
  d.psu.resize(n);
  d.r.resize(n);
  d.c.resize(n);
  double total = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    // Records in PSU order, as survey files usually are; 40 units per stratum.
    const auto unit = static_cast<std::int64_t>(i * 2000 / n);
    d.psu[i] = unit;
    d.stratum[i] = unit / 40;
    d.w[i] = 50.0 + 100.0 * g.random();
    total += d.w[i];
    const double u = g.random();
    d.r[i] = u < 0.5 ? 1 : (u < 0.8 ? 2 : 3);
    d.c[i] = static_cast<std::int64_t>(g.random() * 10.0);
  }
  for (auto& x : d.w) x /= total;  // proportions: weights summing to 1
  d.S = est::Labels::from(d.stratum);
  d.P = est::Labels::from(d.psu);
  d.R = est::Labels::from(d.r);
  d.C = est::Labels::from(d.c);
  std::vector<oru::frame::Series> cols;
  cols.emplace_back("stratum", oru::frame::Column::from_int64(d.stratum));
  cols.emplace_back("psu", oru::frame::Column::from_int64(d.psu));
  cols.emplace_back("w", oru::frame::Column::from_double(d.w));
  cols.emplace_back("r", oru::frame::Column::from_int64(d.r));
  cols.emplace_back("c", oru::frame::Column::from_int64(d.c));
  d.sample = std::make_unique<oru::Sample>(oru::frame::DataFrame(std::move(cols)),
                                           oru::Design({.stratum = "stratum", .wgt = "w", .psu = "psu"}));
  return d;
}

void BM_TwoWay3x10(benchmark::State& state) {
  const Data& d = data(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto res = tab::_tabulate({.row = d.R, .col = d.C, .wgt = d.w, .stratum = d.S, .psu = d.P});
    benchmark::DoNotOptimize(res);
  }
}

void BM_OneWay10(benchmark::State& state) {
  const Data& d = data(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto res = tab::_tabulate({.row = d.C, .wgt = d.w, .stratum = d.S, .psu = d.P});
    benchmark::DoNotOptimize(res);
  }
}

void BM_TabulateTwoWayFromSample(benchmark::State& state) {
  const Data& d = data(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto t = d.sample->categorical().tabulate("r", "c");
    benchmark::DoNotOptimize(t);
  }
}

BENCHMARK(BM_TwoWay3x10)->Arg(100'000)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneWay10)->Arg(100'000)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TabulateTwoWayFromSample)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
