// Survey GLM: end-to-end fits through Sample::glm() on a stratified cluster
// sample sorted by stratum and primary unit (50 strata, 2,000 primary units)
// with one 10-level Cat term and one numeric column (11 coefficients); the
// engine's IRLS, one further IRLS iteration and the sandwich alone, both on
// the design the sample builds (category codes, no dummy columns) and on the
// same matrix written out column after column.
//
// Run on one core, several times, and read the minimum (the machine may be
// shared):
//   taskset -c 0 build/bench/bench_glm --benchmark_repetitions=5
#include <chrono>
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

/// The design the sample builds for {Cat("region"), "x"} with an intercept:
/// the intercept, the dummies of levels 1..9 read from the codes, then x.
class CodedX final : public eng::detail::XSource {
 public:
  CodedX(const std::vector<std::uint32_t>& region, const std::vector<double>& x) : region_(&region), x_(&x) {
    cols_.dense = {{0, nullptr}, {10, x.data()}};
    eng::detail::CodedColumns::Factor f{region.data(), std::vector<std::int64_t>(10, -1)};
    for (std::int64_t l = 1; l < 10; ++l) f.column[static_cast<std::size_t>(l)] = l;
    cols_.factors.push_back(std::move(f));
  }
  [[nodiscard]] std::size_t rows() const noexcept override { return x_->size(); }
  [[nodiscard]] std::size_t cols() const noexcept override { return 11; }
  void block(std::size_t b, std::size_t m, double* out, std::size_t ld) const override {
    for (std::size_t k = 0; k < m; ++k) {
      out[k] = 1.0;
      for (std::size_t l = 1; l < 10; ++l) out[l * ld + k] = (*region_)[b + k] == l ? 1.0 : 0.0;
      out[10 * ld + k] = (*x_)[b + k];
    }
  }
  [[nodiscard]] const eng::detail::CodedColumns* coded() const noexcept override { return &cols_; }

 private:
  const std::vector<std::uint32_t>* region_;
  const std::vector<double>* x_;
  eng::detail::CodedColumns cols_{};
};

struct Data {
  oru::frame::DataFrame df;
  std::vector<double> X;  // column-major, n x 11
  std::vector<double> x, y_g, y_b, w;
  std::vector<std::uint32_t> region;
  est::Labels S, P;
  std::unique_ptr<CodedX> coded;
  est::detail::DesignIndex design;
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
  d.x.resize(n);
  d.y_g.resize(n);
  d.y_b.resize(n);
  d.w.resize(n);
  d.region.resize(n);
  d.X.assign(n * 11, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    const auto unit = static_cast<std::int64_t>(i * 2000 / n);
    psu[i] = unit % 40;
    stratum[i] = unit / 40;
    region[i] = static_cast<std::int64_t>(uniform() * 10);
    d.region[i] = static_cast<std::uint32_t>(region[i]);
    d.x[i] = 1.0 + 2.0 * uniform();
    const double eta = -0.5 + 0.3 * d.x[i] + 0.1 * static_cast<double>(region[i]) + 0.05 * static_cast<double>(unit % 7);
    d.y_g[i] = 3.0 * eta + uniform();
    d.y_b[i] = uniform() < 1.0 / (1.0 + std::exp(-eta)) ? 1.0 : 0.0;
    d.w[i] = 50.0 + 100.0 * uniform();
    d.X[i] = 1.0;
    if (region[i] > 0) d.X[static_cast<std::size_t>(region[i]) * n + i] = 1.0;
    d.X[10 * n + i] = d.x[i];
  }
  using oru::frame::Column;
  using oru::frame::Series;
  d.df = oru::frame::DataFrame({Series("stratum", Column::from_int64(stratum)), Series("psu", Column::from_int64(psu)),
                                Series("w", Column::from_double(d.w)), Series("region", Column::from_int64(region)),
                                Series("x", Column::from_double(d.x)), Series("y_g", Column::from_double(d.y_g)),
                                Series("y_b", Column::from_double(d.y_b))});
  d.S = est::Labels::from(stratum);
  d.P = est::Labels::from(psu);
  d.coded = std::make_unique<CodedX>(d.region, d.x);
  d.design = est::detail::index_design(n, &d.S, &d.P, est::Fpc{});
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

/// One further IRLS iteration of the logistic fit from the sample: the time
/// of a fit to a tight tolerance less that of a fit to a loose one, per
/// iteration more.
void BM_LogisticFitFurtherIteration(benchmark::State& state) {
  const Data& d = data(static_cast<std::size_t>(state.range(0)));
  oru::Sample s(d.df, oru::Design({.stratum = "stratum", .wgt = "w", .psu = "psu"}));
  using Clock = std::chrono::steady_clock;
  std::int64_t extra = 0;
  for (auto _ : state) {
    oru::GLM loose = s.glm();
    oru::GLM tight = s.glm();
    const auto t0 = Clock::now();
    loose.fit("y_b", {.x = {oru::Cat("region"), "x"}, .family = std::string("binomial"), .tol = 1e-2});
    const auto t1 = Clock::now();
    tight.fit("y_b", {.x = {oru::Cat("region"), "x"}, .family = std::string("binomial"), .tol = 1e-10});
    const auto t2 = Clock::now();
    benchmark::DoNotOptimize(loose);
    benchmark::DoNotOptimize(tight);
    extra = *tight.stats().iterations() - *loose.stats().iterations();
    const double diff = std::chrono::duration<double>((t2 - t1) - (t1 - t0)).count();
    state.SetIterationTime(extra > 0 ? std::max(diff, 0.0) / static_cast<double>(extra) : 0.0);
  }
  state.counters["extra_iterations"] = static_cast<double>(extra);
}

const eng::detail::XSource& source(const Data& d, bool coded, std::unique_ptr<eng::detail::XView>& dense) {
  if (coded) return *d.coded;
  dense = std::make_unique<eng::detail::XView>(d.X.data(), d.w.size(), 11);
  return *dense;
}

/// The logistic IRLS alone; time per iteration is the time divided by
/// irls_iterations (the first pass included).
void irls_alone(benchmark::State& state, bool coded) {
  const Data& d = data(static_cast<std::size_t>(state.range(0)));
  std::unique_ptr<eng::detail::XView> dense;
  const eng::detail::XSource& X = source(d, coded, dense);
  std::int64_t iterations = 0;
  for (auto _ : state) {
    auto r = eng::detail::irls(X, d.y_b, d.w, "binomial", "logit", 1e-8, 100, false);
    iterations = r.iterations;
    benchmark::DoNotOptimize(r);
  }
  state.counters["irls_iterations"] = static_cast<double>(iterations);
}

void BM_LogisticIrls(benchmark::State& s) { irls_alone(s, false); }
void BM_LogisticIrlsCoded(benchmark::State& s) { irls_alone(s, true); }

/// One further logistic IRLS iteration: the time of a fit to a tight
/// tolerance less that of a fit to a loose one, per iteration more.
void further_iteration(benchmark::State& state, bool coded) {
  const Data& d = data(static_cast<std::size_t>(state.range(0)));
  std::unique_ptr<eng::detail::XView> dense;
  const eng::detail::XSource& X = source(d, coded, dense);
  using Clock = std::chrono::steady_clock;
  std::int64_t extra = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto loose = eng::detail::irls(X, d.y_b, d.w, "binomial", "logit", 1e-2, 100, false);
    const auto t1 = Clock::now();
    auto tight = eng::detail::irls(X, d.y_b, d.w, "binomial", "logit", 1e-10, 100, false);
    const auto t2 = Clock::now();
    benchmark::DoNotOptimize(loose);
    benchmark::DoNotOptimize(tight);
    extra = tight.iterations - loose.iterations;
    const double diff = std::chrono::duration<double>((t2 - t1) - (t1 - t0)).count();
    state.SetIterationTime(extra > 0 ? std::max(diff, 0.0) / static_cast<double>(extra) : 0.0);
  }
  state.counters["extra_iterations"] = static_cast<double>(extra);
}

void BM_LogisticFurtherIteration(benchmark::State& s) { further_iteration(s, false); }
void BM_LogisticFurtherIterationCoded(benchmark::State& s) { further_iteration(s, true); }

/// The sandwich at the logistic fit, as the sample's fit forms it when the
/// fit did not form the scores' covariance: from the coefficients and the
/// final working weights' cross-product.
void sandwich(benchmark::State& state, bool coded) {
  const Data& d = data(static_cast<std::size_t>(state.range(0)));
  std::unique_ptr<eng::detail::XView> dense;
  const eng::detail::XSource& X = source(d, coded, dense);
  // Fitted without the design, so the fit leaves the scores to the sandwich.
  const auto r = eng::detail::irls(X, d.y_b, d.w, "binomial", "logit", 1e-8, 100, false);
  for (auto _ : state) {
    auto V = eng::detail::sandwich_at(X, d.y_b, d.w, r, d.design, oru::DistFamily::BINOMIAL,
                                      oru::LinkFunction::LOGIT);
    benchmark::DoNotOptimize(V);
  }
}

void BM_Sandwich(benchmark::State& s) { sandwich(s, false); }
void BM_SandwichCoded(benchmark::State& s) { sandwich(s, true); }

BENCHMARK(BM_GaussianFit)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogisticFit)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogisticFitFurtherIteration)->Arg(1'000'000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogisticIrlsCoded)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogisticIrls)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogisticFurtherIterationCoded)->Arg(1'000'000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogisticFurtherIteration)->Arg(1'000'000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SandwichCoded)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sandwich)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
