// Taylor-linearization engine: estimates with standard errors on a stratified
// cluster sample (50 strata, 2,000 primary units), at 10^5, 10^6 and 10^7
// rows. Labels are factorised once outside the timed loop, as callers do.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/estimation/taylor.hpp"

namespace {

namespace est = oru::engine::estimation;
using oru::PopParam;

// The raw columns stay beside their Labels because run() hands y, x and w to the engine as they
// are, and BM_LabelsFromInts factorises psu anew in its timed loop.
struct Data {
  std::vector<double> y, x, w;
  std::vector<std::int64_t> stratum, psu, dom, cat;
  est::Labels S, P, D, K;
};

// Builds the data for n rows on the first request and returns the same object afterwards. Google
// Benchmark may call a benchmark function several times while it settles the iteration count, so
// the cache spares a rebuild each time.
const Data& data(std::size_t n) {
  static std::map<std::size_t, std::unique_ptr<Data>> cache;
  auto& slot = cache[n];
  if (slot) return *slot;
  slot = std::make_unique<Data>();
  Data& d = *slot;
  // The state restarts here for each size, so the data for one n do not depend on which sizes were
  // built before.
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  auto uniform = [&] {
    // A linear congruential step modulo 2^64, relying on unsigned wrap-around; the top 53 bits
    // over 2^53 then give a real in [0, 1).
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  d.y.resize(n);
  d.x.resize(n);
  d.w.resize(n);
  d.stratum.resize(n);
  d.psu.resize(n);
  d.dom.resize(n);
  d.cat.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Records in PSU order, as survey files usually are; 40 units per stratum.
    const auto unit = static_cast<std::int64_t>(i * 2000 / n);
    // Codes 0 to 39 repeat in every stratum, so only stratum and code together identify a unit.
    // With n = 100,000, row 12,345 falls in unit 246, giving stratum 6 and code 6; unit 286 has
    // code 6 too, in stratum 7.
    d.psu[i] = unit % 40;
    d.stratum[i] = unit / 40;
    // The unit % 7 term shifts whole units, so that y varies between units and not only within
    // them.
    d.y[i] = 10.0 + 5.0 * uniform() + static_cast<double>(unit % 7);
    d.x[i] = 1.0 + uniform();
    d.w[i] = 50.0 + 100.0 * uniform();
    d.dom[i] = static_cast<std::int64_t>(uniform() * 10);
    const double u = uniform();
    // Both comparisons need the same draw, hence u; the shares are about 50, 30 and 20 percent.
    d.cat[i] = u < 0.5 ? 1 : (u < 0.8 ? 2 : 3);
  }
  d.S = est::Labels::from(d.stratum);
  d.P = est::Labels::from(d.psu);
  d.D = est::Labels::from(d.dom);
  d.K = est::Labels::from(d.cat);
  return d;
}

void run(benchmark::State& state, PopParam param, bool by_domain, bool categorical) {
  const Data& d = data(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // Optional inputs are filled only for the parameter that needs them: x for a ratio, the
    // quantile method for a median.
    auto res = est::_estimate_taylor(
        {.param = param,
         .y = categorical ? est::ValuesRef(d.K) : est::ValuesRef(d.y),
         .y_name = "y",
         .wgt = d.w,
         .x = param == PopParam::RATIO ? std::optional<std::span<const double>>(d.x) : std::nullopt,
         .stratum = d.S,
         .psu = d.P,
         .by = by_domain ? est::LabelsRef(d.D) : est::LabelsRef(),
         .q_method = param == PopParam::MEDIAN ? std::optional<oru::QuantileMethod>(oru::QuantileMethod::LINEAR)
                                                : std::nullopt});
    benchmark::DoNotOptimize(res);
  }
  // Rows times iterations, which the library reports as rows per second.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_Mean(benchmark::State& s) { run(s, PopParam::MEAN, false, false); }
void BM_Total(benchmark::State& s) { run(s, PopParam::TOTAL, false, false); }
void BM_Ratio(benchmark::State& s) { run(s, PopParam::RATIO, false, false); }
void BM_TenDomainMeans(benchmark::State& s) { run(s, PopParam::MEAN, true, false); }
void BM_ThreeCategoryProp(benchmark::State& s) { run(s, PopParam::PROP, false, true); }
void BM_Median(benchmark::State& s) { run(s, PopParam::MEDIAN, false, false); }

void BM_LabelsFromInts(benchmark::State& state) {
  const Data& d = data(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(est::Labels::from(d.psu));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_Mean)->Arg(100'000)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Total)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ratio)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TenDomainMeans)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThreeCategoryProp)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Median)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LabelsFromInts)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
