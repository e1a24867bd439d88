// Weighting on large samples, one core:
//
//   Normalize/kernel, Normalize/sample      10^6 rows, 10 domains (target ≤ 10 ms)
//   Poststratify/kernel, Poststratify/sample 10^6 rows, 10 domains (target ≤ 10 ms)
//   Rake/kernel                             10^6 rows, margins of 4, 10 and 50 levels, to convergence (≤ 40 ms)
//   Calibrate/kernel                        10^6 rows, 20 auxiliary totals (≤ 50 ms)
//   Calibrate/sample                        the same through Sample::weighting().calibrate_matrix
//   Calibrate/replicates                    10^5 rows, 20 totals, design weight and 50 bootstrap replicates
//   CreateJackknife                         10^5 rows, 200 PSUs in 50 strata (time, peak memory)
//   CreateBootstrap                         10^6 rows, 100 replicates (time, peak memory)
//
// The counter peak_rss_mb is the process's peak resident memory after the run.
// Run on one core: taskset -c 0 build/bench/bench_weighting
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <string>
#include <vector>

#include "oru/core/sample.hpp"
#include "engine/weighting/adj_calibration.hpp"
#include "engine/weighting/adj_normalization.hpp"
#include "engine/weighting/adj_poststratification.hpp"
#include "engine/weighting/adj_raking.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/weighting/base.hpp"
#include "stream.hpp"

namespace {

namespace fr = oru::frame;
namespace ew = oru::engine::weighting;

using oru_bench::Stream;

// On Linux ru_maxrss is in KiB, so dividing by 1024 gives MiB. It is a high-water mark of the
// whole process and never falls, so it also covers benchmarks that ran earlier in the same
// process.
double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// Weights lie in [1, 10) with a mean near 5.5, so a million of them add up to about 5.5e6; the
// calibration targets further down rest on that.
std::vector<double> weights(std::size_t n, std::uint64_t seed) {
  Stream st{seed};
  std::vector<double> w(n);
  for (auto& x : w) x = 1.0 + 9.0 * st.uniform();
  return w;
}

// Draws a code below `levels` for each row, and labels code g with the whole number g, so that a
// code is also the index of its label. `levels` must not be zero, as it is the divisor: with 4
// levels, a draw of 10 gives code 2.
ew::DomainLabels codes(std::size_t n, std::uint32_t levels, std::uint64_t seed) {
  Stream st{seed};
  ew::DomainLabels l;
  l.codes.resize(n);
  for (auto& c : l.codes) c = static_cast<std::uint32_t>(st.next() % levels);
  for (std::uint32_t g = 0; g < levels; ++g) l.levels.emplace_back(static_cast<std::int64_t>(g));
  return l;
}

// Strata are contiguous blocks of rows, while the PSU is drawn at random within the stratum, so
// the rows of one PSU are scattered over its block. With n = 1,000,000, 50 strata and 40 PSUs
// each, row 123,456 is in stratum 6 and its PSU is one of 240 to 279.
oru::Sample big_sample(std::size_t n, std::int64_t strata, std::int64_t psus_per_stratum) {
  Stream st{42};
  std::vector<std::int64_t> h(n), u(n), dom(n);
  std::vector<double> w(n);
  for (std::size_t i = 0; i < n; ++i) {
    h[i] = static_cast<std::int64_t>(i * static_cast<std::size_t>(strata) / n);
    // The offset by stratum keeps PSU codes distinct across the whole sample.
    u[i] = h[i] * psus_per_stratum + static_cast<std::int64_t>(st.next() % static_cast<std::uint64_t>(psus_per_stratum));
    dom[i] = static_cast<std::int64_t>(st.next() % 10);
    w[i] = 1.0 + 9.0 * st.uniform();
  }
  fr::DataFrame df({fr::Series("h", fr::Column::from_int64(h)), fr::Series("u", fr::Column::from_int64(u)),
                    fr::Series("dom", fr::Column::from_int64(dom)), fr::Series("w", fr::Column::from_double(w))});
  return oru::Sample(df, oru::Design({.stratum = "h", .wgt = "w", .psu = "u"}));
}

constexpr std::size_t kRows = 1'000'000;

void NormalizeKernel(benchmark::State& state) {
  const std::vector<double> w = weights(kRows, 1);
  const ew::DomainLabels by = codes(kRows, 10, 2);
  for (auto _ : state) benchmark::DoNotOptimize(ew::_normalize(w, 1000.0, &by));
}
BENCHMARK(NormalizeKernel)->Name("Normalize/kernel")->Unit(benchmark::kMillisecond);

void NormalizeSample(benchmark::State& state) {
  oru::Sample s = big_sample(kRows, 50, 40);
  for (auto _ : state) {
    // Each iteration works on a fresh clone, so that it starts from the unadjusted sample, and the
    // copying is not timed. The clone is destroyed at the end of the loop body, after timing has
    // resumed, so its release does count.
    state.PauseTiming();
    oru::Sample t = s.clone();
    state.ResumeTiming();
    t.weighting().normalize(1000.0, {.by = "dom"});
  }
}
BENCHMARK(NormalizeSample)->Name("Normalize/sample")->Unit(benchmark::kMillisecond);

void PoststratifyKernel(benchmark::State& state) {
  const std::vector<double> w = weights(kRows, 3);
  const ew::DomainLabels by = codes(kRows, 10, 4);
  oru::DomainKeyMap totals;
  // Targets of 100, 200, up to 1000, keyed 0 to 9 to match the labels that codes() gives the ten
  // domains.
  for (std::int64_t g = 0; g < 10; ++g) totals.set(g, 100.0 * static_cast<double>(g + 1));
  for (auto _ : state) benchmark::DoNotOptimize(ew::_poststratify(w, totals, {}, &by));
}
BENCHMARK(PoststratifyKernel)->Name("Poststratify/kernel")->Unit(benchmark::kMillisecond);

void PoststratifySample(benchmark::State& state) {
  oru::Sample s = big_sample(kRows, 50, 40);
  oru::DomainKeyMap totals;
  // The keys must cover the values of the column `dom`, which big_sample() draws from 0 to 9.
  for (std::int64_t g = 0; g < 10; ++g) totals.set(g, 100.0 * static_cast<double>(g + 1));
  for (auto _ : state) {
    state.PauseTiming();
    oru::Sample t = s.clone();
    state.ResumeTiming();
    t.weighting().poststratify(totals, {.by = "dom"});
  }
}
BENCHMARK(PoststratifySample)->Name("Poststratify/sample")->Unit(benchmark::kMillisecond);

void RakeKernel(benchmark::State& state) {
  const std::vector<double> w = weights(kRows, 5);
  ew::Margins margins{{"a", codes(kRows, 4, 6)}, {"b", codes(kRows, 10, 7)}, {"c", codes(kRows, 50, 8)}};
  oru::ControlsType ctl;
  // Controls are stored under the names taken from the margins themselves, so the two stay matched
  // if a margin is added or renamed.
  for (const auto& [name, l] : margins) {
    oru::DomainScalarMap m;
    for (std::size_t g = 0; g < l.n_groups(); ++g)
      m.set(static_cast<std::int64_t>(g), 1e6 * (1.0 + 0.1 * static_cast<double>(g % 3)) / static_cast<double>(l.n_groups()));
    ctl.set(name, m);
  }
  for (auto _ : state) benchmark::DoNotOptimize(ew::_rake(w, margins, ctl, {.tol = 1e-6, .max_iter = 100}));
}
BENCHMARK(RakeKernel)->Name("Rake/kernel")->Unit(benchmark::kMillisecond);

void CalibrateKernel(benchmark::State& state) {
  constexpr std::size_t k = 20;
  const std::vector<double> w = weights(kRows, 9);
  Stream st{10};
  oru::Matrix X(kRows, k, 0.0);
  for (auto& x : X.data) x = st.uniform();
  std::vector<double> tx(k);
  // Auxiliary values average 0.5 and weights 5.5, so each weighted total is near 2.75e6. The
  // targets run from 2.6e6 to 2.79e6, close enough that the weights need only a modest adjustment.
  for (std::size_t j = 0; j < k; ++j) tx[j] = 2.6e6 + 1e4 * static_cast<double>(j);
  for (auto _ : state) benchmark::DoNotOptimize(ew::_calibrate({.samp_weight = w, .aux_vars = &X, .control = tx}));
}
BENCHMARK(CalibrateKernel)->Name("Calibrate/kernel")->Unit(benchmark::kMillisecond);

// Uses the same seed and order of draws as CalibrateKernel, so for equal dimensions the matrix is
// the same.
oru::Matrix aux_matrix(std::size_t n, std::size_t k) {
  Stream st{10};
  oru::Matrix X(n, k, 0.0);
  for (auto& x : X.data) x = st.uniform();
  return X;
}

// Shared by the two benchmarks below; with reps at 0 the sample carries its design weight alone.
void calibrate_sample(benchmark::State& state, std::size_t n, std::size_t reps) {
  constexpr std::size_t k = 20;
  oru::Sample s = big_sample(n, 50, 40);
  // Replicates are made on the base sample before the loop, so every clone has them and their
  // creation is not timed. The fixed rstate keeps them the same from run to run.
  if (reps > 0) s.weighting().create_bs_wgts(static_cast<std::int64_t>(reps), {.rstate = 1});
  const oru::Matrix X = aux_matrix(n, k);
  std::vector<double> tx(k);
  // Scaled by n so that the targets suit either sample size: for 100,000 rows they run from
  // 260,000 to 309,400, around an expected weighted total of 275,000.
  for (std::size_t j = 0; j < k; ++j) tx[j] = 2.6 * static_cast<double>(n) * (1.0 + 0.01 * static_cast<double>(j));
  for (auto _ : state) {
    state.PauseTiming();
    oru::Sample t = s.clone();
    state.ResumeTiming();
    t.weighting().calibrate_matrix(X, tx, {.wgt_name = "cw"});
  }
}

void CalibrateSample(benchmark::State& state) { calibrate_sample(state, kRows, 0); }
BENCHMARK(CalibrateSample)->Name("Calibrate/sample")->Unit(benchmark::kMillisecond);

void CalibrateReplicates(benchmark::State& state) { calibrate_sample(state, 100'000, 50); }
BENCHMARK(CalibrateReplicates)->Name("Calibrate/replicates")->Unit(benchmark::kMillisecond);

void CreateJackknife(benchmark::State& state) {
  // 50 strata of 4 PSUs give the 200 PSUs of this case.
  oru::Sample s = big_sample(100'000, 50, 4);
  for (auto _ : state) {
    state.PauseTiming();
    oru::Sample t = s.clone();
    state.ResumeTiming();
    t.weighting().create_jk_wgts();
  }
  // Read after the loop, so that the peak includes the replicate weights as well as the base
  // sample and its clone.
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
// A fixed iteration count replaces the library's own search for one, which bounds the running time
// of a costly case.
BENCHMARK(CreateJackknife)->Unit(benchmark::kMillisecond)->Iterations(3);

void CreateBootstrap(benchmark::State& state) {
  oru::Sample s = big_sample(kRows, 50, 40);
  for (auto _ : state) {
    state.PauseTiming();
    oru::Sample t = s.clone();
    state.ResumeTiming();
    // 100 replicates over a million rows come to 100 million weights per iteration, which is why
    // only two iterations are run.
    t.weighting().create_bs_wgts(100, {.rstate = 1});
  }
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(CreateBootstrap)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
