// Estimates through the accessor against the plain one-pass loop the
// arithmetic needs, on a stratified cluster sample (50 strata of 40 PSUs,
// ten domains, a three-level text column) at 10^6 and 10^7 rows.
//
//   Oru/<estimate>    sample.estimation().<estimate>(...) on a fresh accessor
//   Loop/<estimate>   the same standard error from weights, values and dense
//                     stratum/PSU codes: per-PSU sums in one pass, then the
//                     stratified variance of the PSU score totals
//
// Also: the median, building the Sample, and sorting 10^7 reals in the
// frame engine against std::stable_sort.
//
// Run on one core: taskset -c 0 build/bench/bench_estimation_vs_loop
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "oru/core/sample.hpp"
#include "oru/estimation/base.hpp"
#include "oru/frame/dataframe.hpp"

namespace {

namespace fr = oru::frame;

constexpr std::size_t kStrata = 50;
constexpr std::size_t kPsusPerStratum = 40;
constexpr std::size_t kPsus = kStrata * kPsusPerStratum;
constexpr std::size_t kDomains = 10;
constexpr std::size_t kLevels = 3;

struct Survey {
  // Dense codes and values, as a plain loop takes them.
  std::vector<std::uint32_t> stratum, psu, domain, level;
  std::vector<double> w, y, x;
  std::unique_ptr<oru::Sample> sample;
  fr::DataFrame frame;
};

std::uint64_t splitmix(std::uint64_t& s) {
  std::uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

const Survey& survey(std::size_t n) {
  static std::map<std::size_t, std::unique_ptr<Survey>> cache;
  auto& slot = cache[n];
  if (slot) return *slot;
  slot = std::make_unique<Survey>();
  Survey& d = *slot;
  std::uint64_t s = 20261216;
  d.stratum.resize(n);
  d.psu.resize(n);
  d.domain.resize(n);
  d.level.resize(n);
  d.w.resize(n);
  d.y.resize(n);
  d.x.resize(n);
  std::vector<std::int64_t> st(n), pu(n), dom(n);
  std::vector<std::string> lev(n);
  const char* names[kLevels] = {"high", "low", "mid"};
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t p = i * kPsus / n;  // records in PSU order
    d.psu[i] = static_cast<std::uint32_t>(p);
    d.stratum[i] = static_cast<std::uint32_t>(p / kPsusPerStratum);
    d.domain[i] = static_cast<std::uint32_t>(splitmix(s) % kDomains);
    d.level[i] = static_cast<std::uint32_t>(splitmix(s) % kLevels);
    d.w[i] = 50.0 + 100.0 * static_cast<double>(splitmix(s) >> 11) * 0x1.0p-53;
    d.y[i] = 1000.0 * static_cast<double>(splitmix(s) >> 11) * 0x1.0p-53 + d.domain[i];
    d.x[i] = 1.0 + static_cast<double>(splitmix(s) >> 11) * 0x1.0p-53;
    st[i] = d.stratum[i];
    pu[i] = static_cast<std::int64_t>(p);
    dom[i] = d.domain[i];
    lev[i] = names[d.level[i]];
  }
  d.frame = fr::DataFrame({fr::Series("stratum", fr::Column::from_int64(std::move(st))),
                           fr::Series("psu", fr::Column::from_int64(std::move(pu))),
                           fr::Series("domain", fr::Column::from_int64(std::move(dom))),
                           fr::Series("level", fr::Column::from_strings(lev)), fr::Series("w", fr::Column::from_double(d.w)),
                           fr::Series("y", fr::Column::from_double(d.y)), fr::Series("x", fr::Column::from_double(d.x))});
  d.sample = std::make_unique<oru::Sample>(d.frame, oru::Design({.stratum = "stratum", .wgt = "w", .psu = "psu"}));
  return d;
}

/// Stratified with-replacement variance of per-PSU score totals z (PSUs
/// numbered stratum by stratum, kPsusPerStratum each).
double psu_variance(const double* z) {
  double v = 0.0;
  for (std::size_t h = 0; h < kStrata; ++h) {
    const double* zh = z + h * kPsusPerStratum;
    double mean = 0.0;
    for (std::size_t j = 0; j < kPsusPerStratum; ++j) mean += zh[j];
    mean /= static_cast<double>(kPsusPerStratum);
    double ss = 0.0;
    for (std::size_t j = 0; j < kPsusPerStratum; ++j) ss += (zh[j] - mean) * (zh[j] - mean);
    v += static_cast<double>(kPsusPerStratum) / static_cast<double>(kPsusPerStratum - 1) * ss;
  }
  return v;
}

// ---- plain loops ----

void LoopMean(benchmark::State& state) {
  const Survey& d = survey(static_cast<std::size_t>(state.range(0)));
  const std::size_t n = d.w.size();
  for (auto _ : state) {
    std::vector<double> sw(kPsus, 0.0), swy(kPsus, 0.0), z(kPsus);
    for (std::size_t i = 0; i < n; ++i) {
      sw[d.psu[i]] += d.w[i];
      swy[d.psu[i]] += d.w[i] * d.y[i];
    }
    const double W = std::accumulate(sw.begin(), sw.end(), 0.0);
    const double mu = std::accumulate(swy.begin(), swy.end(), 0.0) / W;
    for (std::size_t p = 0; p < kPsus; ++p) z[p] = (swy[p] - mu * sw[p]) / W;
    double se = std::sqrt(psu_variance(z.data()));
    benchmark::DoNotOptimize(se);
  }
}

void LoopMeanByDomain(benchmark::State& state) {
  const Survey& d = survey(static_cast<std::size_t>(state.range(0)));
  const std::size_t n = d.w.size();
  for (auto _ : state) {
    std::vector<double> sw(kPsus * kDomains, 0.0), swy(kPsus * kDomains, 0.0), z(kPsus);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t c = d.domain[i] * kPsus + d.psu[i];
      sw[c] += d.w[i];
      swy[c] += d.w[i] * d.y[i];
    }
    double se[kDomains];
    for (std::size_t g = 0; g < kDomains; ++g) {
      const double* a = &sw[g * kPsus];
      const double* b = &swy[g * kPsus];
      const double W = std::accumulate(a, a + kPsus, 0.0);
      const double mu = std::accumulate(b, b + kPsus, 0.0) / W;
      for (std::size_t p = 0; p < kPsus; ++p) z[p] = (b[p] - mu * a[p]) / W;
      se[g] = std::sqrt(psu_variance(z.data()));
    }
    benchmark::DoNotOptimize(se);
  }
}

void LoopRatio(benchmark::State& state) {
  const Survey& d = survey(static_cast<std::size_t>(state.range(0)));
  const std::size_t n = d.w.size();
  for (auto _ : state) {
    std::vector<double> sy(kPsus, 0.0), sx(kPsus, 0.0), z(kPsus);
    for (std::size_t i = 0; i < n; ++i) {
      sy[d.psu[i]] += d.w[i] * d.y[i];
      sx[d.psu[i]] += d.w[i] * d.x[i];
    }
    const double X = std::accumulate(sx.begin(), sx.end(), 0.0);
    const double R = std::accumulate(sy.begin(), sy.end(), 0.0) / X;
    for (std::size_t p = 0; p < kPsus; ++p) z[p] = (sy[p] - R * sx[p]) / X;
    double se = std::sqrt(psu_variance(z.data()));
    benchmark::DoNotOptimize(se);
  }
}

void LoopProp(benchmark::State& state) {
  const Survey& d = survey(static_cast<std::size_t>(state.range(0)));
  const std::size_t n = d.w.size();
  for (auto _ : state) {
    std::vector<double> sw(kPsus, 0.0), sk(kPsus * kLevels, 0.0), z(kPsus);
    for (std::size_t i = 0; i < n; ++i) {
      sw[d.psu[i]] += d.w[i];
      sk[d.psu[i] * kLevels + d.level[i]] += d.w[i];
    }
    const double W = std::accumulate(sw.begin(), sw.end(), 0.0);
    double se[kLevels];
    for (std::size_t k = 0; k < kLevels; ++k) {
      double T = 0.0;
      for (std::size_t p = 0; p < kPsus; ++p) T += sk[p * kLevels + k];
      const double pk = T / W;
      for (std::size_t p = 0; p < kPsus; ++p) z[p] = (sk[p * kLevels + k] - pk * sw[p]) / W;
      se[k] = std::sqrt(psu_variance(z.data()));
    }
    benchmark::DoNotOptimize(se);
  }
}

// ---- through the accessor ----

void OruMean(benchmark::State& state) {
  oru::Sample& s = *survey(static_cast<std::size_t>(state.range(0))).sample;
  (void)s.estimation().mean("y");  // what the sample computes once (design index, codes, sorted values)
  for (auto _ : state) {
    oru::Estimate e = s.estimation().mean("y");
    benchmark::DoNotOptimize(e);
  }
}

void OruMeanByDomain(benchmark::State& state) {
  oru::Sample& s = *survey(static_cast<std::size_t>(state.range(0))).sample;
  (void)s.estimation().mean("y", {.by = "domain"});  // what the sample computes once (design index, codes, sorted values)
  for (auto _ : state) {
    oru::Estimate e = s.estimation().mean("y", {.by = "domain"});
    benchmark::DoNotOptimize(e);
  }
}

void OruRatio(benchmark::State& state) {
  oru::Sample& s = *survey(static_cast<std::size_t>(state.range(0))).sample;
  (void)s.estimation().ratio("y", "x");  // what the sample computes once (design index, codes, sorted values)
  for (auto _ : state) {
    oru::Estimate e = s.estimation().ratio("y", "x");
    benchmark::DoNotOptimize(e);
  }
}

void OruProp(benchmark::State& state) {
  oru::Sample& s = *survey(static_cast<std::size_t>(state.range(0))).sample;
  (void)s.estimation().prop("level");  // what the sample computes once (design index, codes, sorted values)
  for (auto _ : state) {
    oru::Estimate e = s.estimation().prop("level");
    benchmark::DoNotOptimize(e);
  }
}

void OruMedian(benchmark::State& state) {
  oru::Sample& s = *survey(static_cast<std::size_t>(state.range(0))).sample;
  (void)s.estimation().median("y");  // what the sample computes once (design index, codes, sorted values)
  for (auto _ : state) {
    oru::Estimate e = s.estimation().median("y");
    benchmark::DoNotOptimize(e);
  }
}

void SampleConstruction(benchmark::State& state) {
  const fr::DataFrame& df = survey(static_cast<std::size_t>(state.range(0))).frame;
  for (auto _ : state) {
    oru::Sample s(df, oru::Design({.stratum = "stratum", .wgt = "w", .psu = "psu"}));
    benchmark::DoNotOptimize(s);
  }
}

const fr::DataFrame& reals(std::size_t n) {
  static std::map<std::size_t, fr::DataFrame> cache;
  auto it = cache.find(n);
  if (it != cache.end()) return it->second;
  std::uint64_t s = 99;
  std::vector<double> v(n);
  for (auto& x : v) x = static_cast<double>(splitmix(s) >> 11) * 0x1.0p-53 - 0.5;
  return cache.emplace(n, fr::DataFrame({fr::Series("v", fr::Column::from_double(std::move(v)))})).first->second;
}

void FrameSortReals(benchmark::State& state) {
  const fr::DataFrame& df = reals(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    fr::DataFrame out = df.sort({fr::SortKey{.column = "v"}});
    benchmark::DoNotOptimize(out);
  }
}

void StdStableSortReals(benchmark::State& state) {
  const std::vector<double> v = reals(static_cast<std::size_t>(state.range(0))).to_doubles("v");
  for (auto _ : state) {
    std::vector<double> c = v;
    std::stable_sort(c.begin(), c.end());
    benchmark::DoNotOptimize(c);
  }
}

#define ORU_SIZES ->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(LoopMean)->Name("Loop/mean") ORU_SIZES;
BENCHMARK(OruMean)->Name("Oru/mean") ORU_SIZES;
BENCHMARK(LoopMeanByDomain)->Name("Loop/mean_by_10_domains") ORU_SIZES;
BENCHMARK(OruMeanByDomain)->Name("Oru/mean_by_10_domains") ORU_SIZES;
BENCHMARK(LoopRatio)->Name("Loop/ratio") ORU_SIZES;
BENCHMARK(OruRatio)->Name("Oru/ratio") ORU_SIZES;
BENCHMARK(LoopProp)->Name("Loop/prop_text_3_levels") ORU_SIZES;
BENCHMARK(OruProp)->Name("Oru/prop_text_3_levels") ORU_SIZES;
BENCHMARK(OruMedian)->Name("Oru/median") ORU_SIZES;
BENCHMARK(SampleConstruction)->Name("Sample/construction") ORU_SIZES;
BENCHMARK(FrameSortReals)->Name("Sort/frame_reals")->Arg(10'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(StdStableSortReals)->Name("Sort/std_stable_sort")->Arg(10'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
