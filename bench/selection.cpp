// Sample selection: stratified simple random and systematic PPS selections
// over 10^5 … 10^7 rows in 1,000 strata (10 % of every stratum), Brewer's
// method on 10^5 units, and the whole road through Sample::sampling().
#include <benchmark/benchmark.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "oru/core/accessors.hpp"
#include "oru/core/sample.hpp"
#include "engine/sampling/pps.hpp"
#include "engine/sampling/srs.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/rng/generator.hpp"

namespace {

namespace es = oru::engine::sampling;
// Used both to generate the stratum codes and to divide the total sample into a size per stratum,
// so the two stay in step when it changes.
constexpr std::uint32_t kStrata = 1000;

// units, codes and mos are parallel arrays with one entry per row. levels has one entry per
// stratum instead, and a code is the position of its label in levels.
struct Frame {
  std::vector<std::int64_t> units;
  std::vector<std::uint32_t> codes;
  std::vector<oru::Category> levels;
  std::vector<double> mos;
};

Frame make_frame(std::size_t n) {
  Frame f;
  f.units.resize(n);
  std::iota(f.units.begin(), f.units.end(), std::int64_t{0});
  f.codes.resize(n);
  f.mos.resize(n);
  oru::rng::Generator g(1);
  for (std::size_t i = 0; i < n; ++i) {
    // The argument is the largest code wanted, 999, so that codes stay inside levels. Rows fall
    // into strata at random, so stratum sizes vary around n / 1000.
    f.codes[i] = static_cast<std::uint32_t>(g.bounded_uint64(kStrata - 1));
    // The offset keeps every size measure at 1 or more, so no unit enters a PPS selection with
    // zero probability.
    f.mos[i] = 1.0 + 99.0 * g.random();
  }
  for (std::uint32_t k = 0; k < kStrata; ++k) f.levels.emplace_back("s" + std::to_string(k));
  return f;
}

void BM_StratifiedSrs(benchmark::State& state) {
  const Frame f = make_frame(static_cast<std::size_t>(state.range(0)));
  // The size drawn from each stratum, not the total: 100,000 rows give 100,000 / 10 / 1000 = 10
  // per stratum, 10,000 in all. Integer division would turn it into 0 below 10,000 rows.
  const auto n = static_cast<std::int64_t>(state.range(0) / 10 / kStrata);
  for (auto _ : state) {
    // The fixed rstate makes each iteration repeat the same selection, so timings do not vary with
    // the draw.
    benchmark::DoNotOptimize(es::_select_srs(f.units, n, es::Strata{f.codes, f.levels}, {.rstate = 7}));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StratifiedSystematicPps(benchmark::State& state) {
  const Frame f = make_frame(static_cast<std::size_t>(state.range(0)));
  const auto n = static_cast<std::int64_t>(state.range(0) / 10 / kStrata);
  for (auto _ : state) {
    benchmark::DoNotOptimize(es::_select_pps({.frame = f.units,
                                              .n = n,
                                              .mos = f.mos,
                                              .stratum = es::Strata{f.codes, f.levels},
                                              .method = oru::PPSMethod::SYS,
                                              .rstate = 7}));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// One frame of N units, n drawn without replacement.
void BM_Unstratified(benchmark::State& state, oru::PPSMethod method) {
  const Frame f = make_frame(static_cast<std::size_t>(state.range(0)));
  // Here the second benchmark argument is the sample size itself, not a share of the rows; the
  // stratum codes made by make_frame are not passed on.
  const std::int64_t n = state.range(1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(es::_select_pps_unstratified(method, {.frame = f.units, .n = n, .mos = f.mos, .rstate = 7}));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The accessor's road: working table, missing-value check, group keys, the
// engine and the new table; the sample is rebuilt outside the timing.
void BM_SampleSrsRoad(benchmark::State& state) {
  const Frame f = make_frame(static_cast<std::size_t>(state.range(0)));
  // The codes are widened to 64 bits because the column is built with from_int64.
  std::vector<std::int64_t> stratum(f.codes.begin(), f.codes.end());
  const oru::frame::DataFrame df({oru::frame::Series("stratum", oru::frame::Column::from_int64(stratum)),
                                  oru::frame::Series("size", oru::frame::Column::from_double(f.mos))});
  const auto n = static_cast<std::int64_t>(state.range(0) / 10 / kStrata);
  for (auto _ : state) {
    state.PauseTiming();
    // The selection's return value is dropped and s itself is read afterwards, so each iteration
    // starts from a newly built sample rather than one that has already been through a selection.
    oru::Sample s(df, oru::Design({.stratum = "stratum", .mos = "size"}));
    state.ResumeTiming();
    // The second argument picks the method: 0 runs simple random sampling, anything else
    // systematic PPS.
    if (state.range(1) == 0) {
      s.sampling().srs(n, {.rstate = 7});
    } else {
      s.sampling().pps_sys(n, {.rstate = 7});
    }
    benchmark::DoNotOptimize(s.n_records());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_StratifiedSrs)->Arg(100000)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StratifiedSystematicPps)->Arg(100000)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
// The capture supplies the method as the second parameter of BM_Unstratified, while Args supplies
// the frame size and then n, here 1,000 out of 100,000 units.
BENCHMARK_CAPTURE(BM_Unstratified, brewer, oru::PPSMethod::BREWER)
    ->Args({100000, 1000})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Unstratified, sampford, oru::PPSMethod::RS)->Args({100000, 100})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Unstratified, systematic, oru::PPSMethod::SYS)
    ->Args({1000000, 100000})
    ->Unit(benchmark::kMillisecond);
// Both runs use 1,000,000 rows, hence 100 units per stratum; the trailing 0 or 1 is the method
// switch read through range(1).
BENCHMARK(BM_SampleSrsRoad)->Args({1000000, 0})->Args({1000000, 1})->Unit(benchmark::kMillisecond);
