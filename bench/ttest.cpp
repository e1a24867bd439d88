// Design-based t-tests on a stratified cluster sample (50 strata, 2,000
// primary units) at 10^5, 10^6 and 10^7 rows: the engine on factorised
// labels (one-sample, two-group, one-sample in each of 10 domains, two
// groups within each of 10 domains) with the design prepared once, and
// Categorical::ttest from a Sample (column checks, factorising and the engine).
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/sample_internals.hpp"
#include "engine/design_index.hpp"
#include "oru/categorical/base.hpp"
#include "oru/core/sample.hpp"
#include "engine/categorical/ttesting.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/rng/generator.hpp"

namespace {

namespace est = oru::engine::estimation;
namespace tt = oru::engine::categorical;

// The index is built from S and P of the same object, so a change to either label set requires
// building it again. The raw columns feed both the labels and the frame inside sample, which keeps
// the engine and the Sample benchmarks on the same values.
struct Data {
  std::vector<double> y, w;
  std::vector<std::int64_t> stratum, psu, g, dom;
  est::Labels S, P, G, D;
  est::detail::DesignIndex index;
  std::unique_ptr<oru::Sample> sample;
};

// Built once per n and kept until the process ends. The pointers that args() takes into the
// returned object therefore stay valid for every benchmark.
const Data& data(std::size_t n) {
  static std::map<std::size_t, std::unique_ptr<Data>> cache;
  auto& slot = cache[n];
  // operator[] inserts a null pointer for a new size, so a null slot means that the data have yet
  // to be built.
  if (slot) return *slot;
  slot = std::make_unique<Data>();
  Data& d = *slot;
  oru::rng::Generator gen(20261216);
  d.y.resize(n);
  d.w.resize(n);
  d.stratum.resize(n);
  d.psu.resize(n);
  d.g.resize(n);
  d.dom.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Records in PSU order, as survey files usually are; 40 units per stratum.
    const auto unit = static_cast<std::int64_t>(i * 2000 / n);
    // Unit codes run from 0 to 1999 and do not repeat between strata. With n = 1,000,000 there are
    // 500 rows per unit, and row 123,456 falls in unit 246 of stratum 6.
    d.psu[i] = unit;
    d.stratum[i] = unit / 40;
    d.w[i] = 50.0 + 100.0 * gen.random();
    d.g[i] = gen.random() < 0.45 ? 1 : 2;
    d.dom[i] = static_cast<std::int64_t>(gen.random() * 10.0);
    // Reads d.g[i], so the group must be drawn first. Group 1 lies 0.5 higher on average, and the
    // unit adds up to 0.39, which makes the clusters differ; unit 246 adds 0.06.
    d.y[i] = 10.0 + 0.01 * static_cast<double>(unit % 40) + (d.g[i] == 1 ? 0.5 : 0.0) + 4.0 * gen.random();
  }
  d.S = est::Labels::from(d.stratum);
  d.P = est::Labels::from(d.psu);
  d.G = est::Labels::from(d.g);
  d.D = est::Labels::from(d.dom);
  // Needs S and P complete. Preparing the index here keeps its cost out of the engine benchmarks,
  // which pass it in through args().
  d.index = est::detail::index_design(n, &d.S, &d.P, est::Fpc{});
  // These names are what the Design below and the calls to ttest() refer to, so they must change
  // together.
  std::vector<oru::frame::Series> cols;
  cols.emplace_back("stratum", oru::frame::Column::from_int64(d.stratum));
  cols.emplace_back("psu", oru::frame::Column::from_int64(d.psu));
  cols.emplace_back("w", oru::frame::Column::from_double(d.w));
  cols.emplace_back("y", oru::frame::Column::from_double(d.y));
  cols.emplace_back("g", oru::frame::Column::from_int64(d.g));
  cols.emplace_back("dom", oru::frame::Column::from_int64(d.dom));
  d.sample = std::make_unique<oru::Sample>(oru::frame::DataFrame(std::move(cols)),
                                           oru::Design({.stratum = "stratum", .wgt = "w", .psu = "psu"}));
  (void)oru::detail::internals(*d.sample)._design_index();  // built once per sample, as after a first analysis
  return d;
}

// Leaves group and by unset, which is the one-sample test over all rows; the other engine
// benchmarks add to this base.
tt::TTestArgs args(const Data& d) {
  return {.y = d.y, .y_name = "y", .wgt = d.w, .stratum = d.S, .psu = d.P, .design_index = &d.index};
}

void BM_OneSample(benchmark::State& state) {
  const Data& d = data(static_cast<std::size_t>(state.range(0)));
  // Here the arguments are assembled again in every timed iteration, whereas the three benchmarks
  // below assemble them once before the loop.
  for (auto _ : state) benchmark::DoNotOptimize(tt::_ttest_by(args(d)));
}

void BM_TwoGroups(benchmark::State& state) {
  const Data& d = data(static_cast<std::size_t>(state.range(0)));
  tt::TTestArgs a = args(d);
  a.group = d.G;
  a.group_name = "g";
  for (auto _ : state) benchmark::DoNotOptimize(tt::_ttest_by(a));
}

void BM_OneSampleIn10Domains(benchmark::State& state) {
  const Data& d = data(static_cast<std::size_t>(state.range(0)));
  tt::TTestArgs a = args(d);
  a.by = d.D;
  a.by_name = "dom";
  for (auto _ : state) benchmark::DoNotOptimize(tt::_ttest_by(a));
}

// Sets both group and by, so the two groups are compared within each of the domains 0 to 9.
void BM_TwoGroupsIn10Domains(benchmark::State& state) {
  const Data& d = data(static_cast<std::size_t>(state.range(0)));
  tt::TTestArgs a = args(d);
  a.group = d.G;
  a.group_name = "g";
  a.by = d.D;
  a.by_name = "dom";
  for (auto _ : state) benchmark::DoNotOptimize(tt::_ttest_by(a));
}

// Goes through column names instead of ready labels, so the time includes the work on the columns
// that the engine benchmarks have done beforehand.
void BM_TTestTwoGroupsFromSample(benchmark::State& state) {
  const Data& d = data(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(d.sample->categorical().ttest("y", {.group = "g"}));
}

void BM_TTestTwoGroupsIn10DomainsFromSample(benchmark::State& state) {
  const Data& d = data(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(d.sample->categorical().ttest("y", {.group = "g", .by = "dom"}));
}

}  // namespace

BENCHMARK(BM_OneSample)->Arg(100'000)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoGroups)->Arg(100'000)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneSampleIn10Domains)->Arg(100'000)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoGroupsIn10Domains)->Arg(100'000)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TTestTwoGroupsFromSample)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TTestTwoGroupsIn10DomainsFromSample)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
