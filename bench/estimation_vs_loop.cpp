// Estimates through the accessor against the tight one-pass loop the
// arithmetic needs, on a stratified cluster sample (50 strata of 40 PSUs,
// ten domains, a three-level text column) at 10^6 and 10^7 rows, in two
// layouts of the same records: sorted by stratum and PSU, as survey files
// usually arrive, and shuffled.
//
//   Oru/<estimate>/<layout>    sample.estimation().<estimate>(...) on a fresh
//                              accessor
//   Loop/<estimate>/<layout>   the same standard error from weights, values
//                              and dense stratum/PSU codes: per-PSU sums in
//                              one pass, then the stratified variance of the
//                              PSU score totals. On the sorted layout the
//                              loop walks runs of one PSU code and keeps the
//                              run's sums in registers (four interleaved
//                              sums, so that no record waits for the one
//                              before it); on the shuffled layout it adds
//                              each record into its PSU's slots.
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
#include <utility>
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

enum Layout : int { kSorted = 0, kShuffled = 1 };

struct Survey {
  // Dense codes and values, as a plain loop takes them; PSU codes number the
  // PSUs stratum by stratum.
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

/// The same n records in either layout.
const Survey& survey(std::size_t n, Layout layout = kSorted) {
  static std::map<std::pair<std::size_t, int>, std::unique_ptr<Survey>> cache;
  auto& slot = cache[{n, layout}];
  if (slot) return *slot;
  slot = std::make_unique<Survey>();
  Survey& d = *slot;
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (layout == kShuffled) {
    std::uint64_t r = 7;
    for (std::size_t i = n; i > 1; --i) std::swap(order[i - 1], order[splitmix(r) % i]);
  }
  std::uint64_t s = 20261216;
  std::vector<std::uint32_t> domain(n), level(n);
  std::vector<double> w(n), y(n), x(n);
  for (std::size_t i = 0; i < n; ++i) {
    domain[i] = static_cast<std::uint32_t>(splitmix(s) % kDomains);
    level[i] = static_cast<std::uint32_t>(splitmix(s) % kLevels);
    w[i] = 50.0 + 100.0 * static_cast<double>(splitmix(s) >> 11) * 0x1.0p-53;
    y[i] = 1000.0 * static_cast<double>(splitmix(s) >> 11) * 0x1.0p-53 + domain[i];
    x[i] = 1.0 + static_cast<double>(splitmix(s) >> 11) * 0x1.0p-53;
  }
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
    const std::size_t j = order[i];
    const std::size_t p = j * kPsus / n;  // record j of the sorted file
    d.psu[i] = static_cast<std::uint32_t>(p);
    d.stratum[i] = static_cast<std::uint32_t>(p / kPsusPerStratum);
    d.domain[i] = domain[j];
    d.level[i] = level[j];
    d.w[i] = w[j];
    d.y[i] = y[j];
    d.x[i] = x[j];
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

// ---- tight loops ----

/// Per-PSU sums of N values per record (value k of record i: f(i, k)) into
/// s (kPsus x N). Sorted: runs of one PSU code, each summed in four
/// interleaved register accumulators per value. Shuffled: record by record.
template <std::size_t N, class F>
void psu_sums(const Survey& d, Layout layout, double* s, const F& f) {
  const std::size_t n = d.w.size();
  const std::uint32_t* psu = d.psu.data();
  if (layout == kShuffled) {
    for (std::size_t i = 0; i < n; ++i) {
      double* r = s + static_cast<std::size_t>(psu[i]) * N;
      for (std::size_t k = 0; k < N; ++k) r[k] += f(i, k);
    }
    return;
  }
  for (std::size_t i = 0; i < n;) {
    const std::uint32_t p = psu[i];
    double a[4][N] = {};
    std::size_t j = i;
    for (; j + 4 <= n && psu[j + 3] == p; j += 4)
      for (std::size_t l = 0; l < 4; ++l)
        for (std::size_t k = 0; k < N; ++k) a[l][k] += f(j + l, k);
    for (; j < n && psu[j] == p; ++j)
      for (std::size_t k = 0; k < N; ++k) a[0][k] += f(j, k);
    for (std::size_t k = 0; k < N; ++k) s[static_cast<std::size_t>(p) * N + k] += (a[0][k] + a[1][k]) + (a[2][k] + a[3][k]);
    i = j;
  }
}

void LoopMean(benchmark::State& state, Layout layout) {
  const Survey& d = survey(static_cast<std::size_t>(state.range(0)), layout);
  const double* w = d.w.data();
  const double* y = d.y.data();
  for (auto _ : state) {
    std::vector<double> s(kPsus * 2, 0.0), z(kPsus);
    psu_sums<2>(d, layout, s.data(), [=](std::size_t i, std::size_t k) { return k == 0 ? w[i] : w[i] * y[i]; });
    double W = 0.0;
    double T = 0.0;
    for (std::size_t p = 0; p < kPsus; ++p) {
      W += s[2 * p];
      T += s[2 * p + 1];
    }
    const double mu = T / W;
    for (std::size_t p = 0; p < kPsus; ++p) z[p] = (s[2 * p + 1] - mu * s[2 * p]) / W;
    double se = std::sqrt(psu_variance(z.data()));
    benchmark::DoNotOptimize(mu);
    benchmark::DoNotOptimize(se);
  }
}

void LoopTotal(benchmark::State& state, Layout layout) {
  const Survey& d = survey(static_cast<std::size_t>(state.range(0)), layout);
  const double* w = d.w.data();
  const double* y = d.y.data();
  for (auto _ : state) {
    std::vector<double> s(kPsus, 0.0);
    psu_sums<1>(d, layout, s.data(), [=](std::size_t i, std::size_t) { return w[i] * y[i]; });
    const double T = std::accumulate(s.begin(), s.end(), 0.0);
    double se = std::sqrt(psu_variance(s.data()));
    benchmark::DoNotOptimize(T);
    benchmark::DoNotOptimize(se);
  }
}

void LoopRatio(benchmark::State& state, Layout layout) {
  const Survey& d = survey(static_cast<std::size_t>(state.range(0)), layout);
  const double* w = d.w.data();
  const double* y = d.y.data();
  const double* x = d.x.data();
  for (auto _ : state) {
    std::vector<double> s(kPsus * 2, 0.0), z(kPsus);
    psu_sums<2>(d, layout, s.data(), [=](std::size_t i, std::size_t k) { return w[i] * (k == 0 ? y[i] : x[i]); });
    double Y = 0.0;
    double X = 0.0;
    for (std::size_t p = 0; p < kPsus; ++p) {
      Y += s[2 * p];
      X += s[2 * p + 1];
    }
    const double R = Y / X;
    for (std::size_t p = 0; p < kPsus; ++p) z[p] = (s[2 * p] - R * s[2 * p + 1]) / X;
    double se = std::sqrt(psu_variance(z.data()));
    benchmark::DoNotOptimize(R);
    benchmark::DoNotOptimize(se);
  }
}

void LoopMeanByDomain(benchmark::State& state, Layout layout) {
  // The domain changes from record to record in either layout: every record
  // adds into its (PSU, domain) slots.
  const Survey& d = survey(static_cast<std::size_t>(state.range(0)), layout);
  const std::size_t n = d.w.size();
  for (auto _ : state) {
    std::vector<double> s(kPsus * kDomains * 2, 0.0), z(kPsus);
    for (std::size_t i = 0; i < n; ++i) {
      double* c = &s[(d.psu[i] * kDomains + d.domain[i]) * 2];
      c[0] += d.w[i];
      c[1] += d.w[i] * d.y[i];
    }
    double se[kDomains];
    for (std::size_t g = 0; g < kDomains; ++g) {
      double W = 0.0;
      double T = 0.0;
      for (std::size_t p = 0; p < kPsus; ++p) {
        W += s[(p * kDomains + g) * 2];
        T += s[(p * kDomains + g) * 2 + 1];
      }
      const double mu = T / W;
      for (std::size_t p = 0; p < kPsus; ++p)
        z[p] = (s[(p * kDomains + g) * 2 + 1] - mu * s[(p * kDomains + g) * 2]) / W;
      se[g] = std::sqrt(psu_variance(z.data()));
    }
    benchmark::DoNotOptimize(se);
  }
}

void LoopProp(benchmark::State& state, Layout layout) {
  const Survey& d = survey(static_cast<std::size_t>(state.range(0)), layout);
  const std::size_t n = d.w.size();
  const std::uint32_t* psu = d.psu.data();
  const std::uint32_t* lev = d.level.data();
  const double* w = d.w.data();
  constexpr std::size_t N = 1 + kLevels;  // per PSU: the weight, then each level's
  for (auto _ : state) {
    std::vector<double> s(kPsus * N, 0.0), z(kPsus);
    if (layout == kShuffled) {
      for (std::size_t i = 0; i < n; ++i) {
        double* r = &s[psu[i] * N];
        r[0] += w[i];
        r[1 + lev[i]] += w[i];
      }
    } else {
      for (std::size_t i = 0; i < n;) {
        const std::uint32_t p = psu[i];
        double a[4][N] = {};
        std::size_t j = i;
        for (; j + 4 <= n && psu[j + 3] == p; j += 4) {
          for (std::size_t l = 0; l < 4; ++l) {
            a[l][0] += w[j + l];
            a[l][1 + lev[j + l]] += w[j + l];
          }
        }
        for (; j < n && psu[j] == p; ++j) {
          a[0][0] += w[j];
          a[0][1 + lev[j]] += w[j];
        }
        for (std::size_t k = 0; k < N; ++k) s[p * N + k] += (a[0][k] + a[1][k]) + (a[2][k] + a[3][k]);
        i = j;
      }
    }
    double W = 0.0;
    for (std::size_t p = 0; p < kPsus; ++p) W += s[p * N];
    double se[kLevels];
    for (std::size_t k = 0; k < kLevels; ++k) {
      double T = 0.0;
      for (std::size_t p = 0; p < kPsus; ++p) T += s[p * N + 1 + k];
      const double pk = T / W;
      for (std::size_t p = 0; p < kPsus; ++p) z[p] = (s[p * N + 1 + k] - pk * s[p * N]) / W;
      se[k] = std::sqrt(psu_variance(z.data()));
    }
    benchmark::DoNotOptimize(se);
  }
}

// ---- through the accessor ----

void OruMean(benchmark::State& state, Layout layout) {
  oru::Sample& s = *survey(static_cast<std::size_t>(state.range(0)), layout).sample;
  (void)s.estimation().mean("y");  // what the sample computes once (design index, codes, sorted values)
  for (auto _ : state) {
    oru::Estimate e = s.estimation().mean("y");
    benchmark::DoNotOptimize(e);
  }
}

void OruTotal(benchmark::State& state, Layout layout) {
  oru::Sample& s = *survey(static_cast<std::size_t>(state.range(0)), layout).sample;
  (void)s.estimation().total("y");  // what the sample computes once (design index, codes, sorted values)
  for (auto _ : state) {
    oru::Estimate e = s.estimation().total("y");
    benchmark::DoNotOptimize(e);
  }
}

void OruMeanByDomain(benchmark::State& state, Layout layout) {
  oru::Sample& s = *survey(static_cast<std::size_t>(state.range(0)), layout).sample;
  (void)s.estimation().mean("y", {.by = "domain"});  // what the sample computes once (design index, codes, sorted values)
  for (auto _ : state) {
    oru::Estimate e = s.estimation().mean("y", {.by = "domain"});
    benchmark::DoNotOptimize(e);
  }
}

void OruRatio(benchmark::State& state, Layout layout) {
  oru::Sample& s = *survey(static_cast<std::size_t>(state.range(0)), layout).sample;
  (void)s.estimation().ratio("y", "x");  // what the sample computes once (design index, codes, sorted values)
  for (auto _ : state) {
    oru::Estimate e = s.estimation().ratio("y", "x");
    benchmark::DoNotOptimize(e);
  }
}

void OruProp(benchmark::State& state, Layout layout) {
  oru::Sample& s = *survey(static_cast<std::size_t>(state.range(0)), layout).sample;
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
#define ORU_BOTH_LAYOUTS(fn, name)                                      \
  BENCHMARK_CAPTURE(fn, sorted, kSorted)->Name(name "/sorted") ORU_SIZES; \
  BENCHMARK_CAPTURE(fn, shuffled, kShuffled)->Name(name "/shuffled") ORU_SIZES
ORU_BOTH_LAYOUTS(LoopMean, "Loop/mean");
ORU_BOTH_LAYOUTS(OruMean, "Oru/mean");
ORU_BOTH_LAYOUTS(LoopTotal, "Loop/total");
ORU_BOTH_LAYOUTS(OruTotal, "Oru/total");
ORU_BOTH_LAYOUTS(LoopRatio, "Loop/ratio");
ORU_BOTH_LAYOUTS(OruRatio, "Oru/ratio");
ORU_BOTH_LAYOUTS(LoopProp, "Loop/prop_text_3_levels");
ORU_BOTH_LAYOUTS(OruProp, "Oru/prop_text_3_levels");
ORU_BOTH_LAYOUTS(LoopMeanByDomain, "Loop/mean_by_10_domains");
ORU_BOTH_LAYOUTS(OruMeanByDomain, "Oru/mean_by_10_domains");
BENCHMARK(OruMedian)->Name("Oru/median") ORU_SIZES;
BENCHMARK(SampleConstruction)->Name("Sample/construction") ORU_SIZES;
BENCHMARK(FrameSortReals)->Name("Sort/frame_reals")->Arg(10'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(StdStableSortReals)->Name("Sort/std_stable_sort")->Arg(10'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
