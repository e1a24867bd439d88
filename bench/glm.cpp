// Survey GLM: end-to-end fits through Sample::glm() on a stratified cluster
// sample (50 strata, 2,000 primary units) with one 10-level Cat term and one
// numeric column (11 coefficients), and the engine's IRLS and sandwich alone.
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/regression/glm_internal.hpp"
#include "oru/core/sample.hpp"
#include "oru/regression/glm.hpp"

namespace {

namespace est = oru::engine::estimation;
namespace eng = oru::engine::regression;

struct Data {
  oru::frame::DataFrame df;
  std::vector<double> X;  // column-major, n x 11
  std::vector<double> y_g, y_b, w;
  est::Labels S, P;
};

const Data& data(std::size_t n) {
  static std::map<std::size_t, std::unique_ptr<Data>> cache;
  auto& slot = cache[n];
  if (slot) return *slot;
  slot = std::make_unique<Data>();
  Data& d = *slot;
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  auto uniform = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  std::vector<std::int64_t> stratum(n), psu(n), region(n);
  std::vector<double> x(n);
  d.y_g.resize(n);
  d.y_b.resize(n);
  d.w.resize(n);
  d.X.assign(n * 11, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    const auto unit = static_cast<std::int64_t>(i * 2000 / n);
    psu[i] = unit % 40;
    stratum[i] = unit / 40;
    region[i] = static_cast<std::int64_t>(uniform() * 10);
    x[i] = 1.0 + 2.0 * uniform();
    const double eta = -0.5 + 0.3 * x[i] + 0.1 * static_cast<double>(region[i]) + 0.05 * static_cast<double>(unit % 7);
    d.y_g[i] = 3.0 * eta + uniform();
    d.y_b[i] = uniform() < 1.0 / (1.0 + std::exp(-eta)) ? 1.0 : 0.0;
    d.w[i] = 50.0 + 100.0 * uniform();
    d.X[i] = 1.0;
    if (region[i] > 0) d.X[static_cast<std::size_t>(region[i]) * n + i] = 1.0;
    d.X[10 * n + i] = x[i];
  }
  using oru::frame::Column;
  using oru::frame::Series;
  d.df = oru::frame::DataFrame({Series("stratum", Column::from_int64(stratum)), Series("psu", Column::from_int64(psu)),
                                Series("w", Column::from_double(d.w)), Series("region", Column::from_int64(region)),
                                Series("x", Column::from_double(x)), Series("y_g", Column::from_double(d.y_g)),
                                Series("y_b", Column::from_double(d.y_b))});
  d.S = est::Labels::from(stratum);
  d.P = est::Labels::from(psu);
  return d;
}

void fit(benchmark::State& state, const char* y, const char* family) {
  const Data& d = data(static_cast<std::size_t>(state.range(0)));
  oru::Sample s(d.df, oru::Design({.stratum = "stratum", .wgt = "w", .psu = "psu"}));
  std::int64_t iterations = 0;
  for (auto _ : state) {
    oru::GLM m = s.glm();
    m.fit(y, {.x = {oru::Cat("region"), "x"}, .family = std::string(family)});
    iterations = *m.stats().iterations();
    benchmark::DoNotOptimize(m);
  }
  state.counters["irls_iterations"] = static_cast<double>(iterations);
}

void BM_GaussianFit(benchmark::State& s) { fit(s, "y_g", "gaussian"); }
void BM_LogisticFit(benchmark::State& s) { fit(s, "y_b", "binomial"); }

/// The logistic IRLS alone on the prepared matrix; time per iteration is
/// the time divided by irls_iterations.
void BM_LogisticIrls(benchmark::State& state) {
  const Data& d = data(static_cast<std::size_t>(state.range(0)));
  const eng::detail::XView X(d.X.data(), d.w.size(), 11);
  std::int64_t iterations = 0;
  for (auto _ : state) {
    auto r = eng::detail::irls(X, d.y_b, d.w, "binomial", "logit", 1e-8, 100);
    iterations = r.iterations;
    benchmark::DoNotOptimize(r);
  }
  state.counters["irls_iterations"] = static_cast<double>(iterations);
}

void BM_Sandwich(benchmark::State& state) {
  const Data& d = data(static_cast<std::size_t>(state.range(0)));
  const eng::detail::XView X(d.X.data(), d.w.size(), 11);
  const auto r = eng::detail::irls(X, d.y_b, d.w, "binomial", "logit", 1e-8, 100);
  est::detail::DesignIndex design = est::detail::index_design(d.w.size(), &d.S, &d.P, est::Fpc{});
  for (auto _ : state) {
    auto V = eng::detail::sandwich(X, d.y_b, r.mu, d.w, r.w_irls, design, eng::detail::Fam::binomial,
                                   eng::detail::Lnk::logit);
    benchmark::DoNotOptimize(V);
  }
}

BENCHMARK(BM_GaussianFit)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogisticFit)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogisticIrls)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sandwich)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
