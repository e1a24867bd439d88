// Estimation through the accessor on a large stratified cluster sample:
// 10^6 households in 50 strata of 40 PSUs each (2,000 PSUs), ten domains.
//
//   MeanByDomain/fresh   sample.estimation().mean("y", {.by = "domain"}): the
//                        design is factorised on every call (target < 40 ms)
//   MeanByDomain/held    the same through one held accessor, whose factorised
//                        design is reused (target < 20 ms)
//   MeanReplicate80      a mean with 80 bootstrap replicate weights (target < 60 ms)
//
// Run on one core: taskset -c 0 build/bench/bench_estimation
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "oru/core/sample.hpp"
#include "oru/estimation/base.hpp"
#include "oru/frame/dataframe.hpp"
#include "stream.hpp"

namespace {

namespace fr = oru::frame;

// The row count should stay a multiple of the 2,000 PSUs. 1,000,000 / 2,000 gives 500 rows for
// each; with a remainder, the last rows would get PSU numbers of 2,000 and up, and so a stratum
// 50.
constexpr std::size_t kRows = 1'000'000;
constexpr std::int64_t kStrata = 50;
constexpr std::int64_t kPsusPerStratum = 40;
constexpr std::int64_t kDomains = 10;
constexpr std::size_t kReps = 80;

using oru_bench::Stream;

// The five base columns are drawn before any replicate weight, so with the fixed seed they are the
// same whatever n_reps is.
fr::DataFrame households(std::size_t n_reps) {
  Stream rng{20261216};
  std::vector<std::int64_t> stratum(kRows);
  std::vector<std::int64_t> psu(kRows);
  std::vector<std::int64_t> domain(kRows);
  std::vector<double> w(kRows);
  std::vector<double> y(kRows);
  const std::size_t per_psu = kRows / static_cast<std::size_t>(kStrata * kPsusPerStratum);
  for (std::size_t i = 0; i < kRows; ++i) {
    // Rows are laid out in order of PSU and stratum: row 1,234 is in PSU 2 of stratum 0, and row
    // 20,000 opens PSU 40, the first of stratum 1.
    const auto p = static_cast<std::int64_t>(i / per_psu);
    psu[i] = p;
    stratum[i] = p / kPsusPerStratum;
    domain[i] = static_cast<std::int64_t>(rng.next() % kDomains);
    w[i] = 50.0 + 100.0 * rng.uniform();
    // Adding the domain number moves the domain means apart, by 9 between the first and the last.
    y[i] = 1000.0 * rng.uniform() + static_cast<double>(domain[i]);
  }
  // w is not moved into its column because the replicate loop below still reads it.
  std::vector<fr::Series> cols{fr::Series("stratum", fr::Column::from_int64(stratum)),
                               fr::Series("psu", fr::Column::from_int64(psu)),
                               fr::Series("domain", fr::Column::from_int64(domain)),
                               fr::Series("w", fr::Column::from_double(w)), fr::Series("y", fr::Column::from_double(y))};
  // Counting from 1 names the columns rw1 to rw80, under the prefix "rw" that replicate_sample()
  // passes to RepWeights.
  for (std::size_t r = 1; r <= n_reps; ++r) {
    std::vector<double> rw(kRows);
    // The factor is 0, 1 or 2, drawn anew for each row and replicate, so about a third of the
    // weights in a replicate are zero.
    for (std::size_t i = 0; i < kRows; ++i) rw[i] = w[i] * static_cast<double>(rng.next() % 3);
    cols.emplace_back("rw" + std::to_string(r), fr::Column::from_double(std::move(rw)));
  }
  return fr::DataFrame(cols);
}

// Built on the first call and then shared by both MeanByDomain benchmarks, which call it ahead of
// their loops to keep construction out of the timing.
oru::Sample& taylor_sample() {
  static auto s = std::make_unique<oru::Sample>(households(0),
                                                oru::Design({.stratum = "stratum", .wgt = "w", .psu = "psu"}));
  return *s;
}

// Kept apart from taylor_sample() so that the 80 extra columns, 8 MB of doubles each, are made
// only when MeanReplicate80 runs.
oru::Sample& replicate_sample() {
  static auto s = std::make_unique<oru::Sample>(
      households(kReps), oru::Design({.stratum = "stratum",
                                      .wgt = "w",
                                      .psu = "psu",
                                      .rep_wgts = oru::RepWeights(oru::EstMethod::BOOTSTRAP, "rw",
                                                                  static_cast<std::int64_t>(kReps))}));
  return *s;
}

void MeanByDomainFresh(benchmark::State& state) {
  oru::Sample& s = taylor_sample();
  for (auto _ : state) {
    oru::Estimate e = s.estimation().mean("y", {.by = "domain"});
    benchmark::DoNotOptimize(e);
  }
}
BENCHMARK(MeanByDomainFresh)->Name("MeanByDomain/fresh")->Unit(benchmark::kMillisecond)->UseRealTime();

void MeanByDomainHeld(benchmark::State& state) {
  oru::Sample& s = taylor_sample();
  // The discarded call that follows makes the accessor do its one-time work before timing starts;
  // without it the first iteration would carry that cost.
  oru::Estimation held = s.estimation();
  (void)held.mean("y", {.by = "domain"});
  for (auto _ : state) {
    oru::Estimate e = held.mean("y", {.by = "domain"});
    benchmark::DoNotOptimize(e);
  }
}
BENCHMARK(MeanByDomainHeld)->Name("MeanByDomain/held")->Unit(benchmark::kMillisecond)->UseRealTime();

void MeanReplicate80(benchmark::State& state) {
  oru::Sample& s = replicate_sample();
  // There is no call ahead of the loop here, so anything the accessor prepares on first use counts
  // in the first iteration.
  oru::Estimation held = s.estimation();
  for (auto _ : state) {
    oru::Estimate e = held.mean("y");
    benchmark::DoNotOptimize(e);
  }
}
BENCHMARK(MeanReplicate80)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
