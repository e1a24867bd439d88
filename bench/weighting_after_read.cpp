// Weighting as an analysis does it: a sample of 10^6 rows (50 strata of 40
// PSUs, a weight, domains of 4, 10 and 50 levels and a real), and per
// iteration a clone of it and one operation on the clone:
//
//   Poststratify   totals per domain of 10 levels
//   Rake           margins of 4, 10 and 50 levels, to convergence
//   Calibrate      the total of the real
//   Normalize      a total per domain of 10 levels
//   TopCode        the real capped at a bound (a wrangling operation)
//   Calibrate1..3  the totals of 1, 2 or 3 terms: the count (a column
//                  `one` of 1s), then the total of x, then of y
//   RakeText       margins of a whole-number domain of 10 levels and a
//                  text column of 3 levels, at the default tolerance
//
// The last four run on the same survey with three more columns (y, one,
// t), read from a file of their own, so that the others keep their frame.
//
// Each comes in two variants: _InMemory builds the frame in memory;
// _AfterRead reads the same values from a CSV file (written here once,
// without the library, into a temporary folder removed at exit) before the
// sample is built, as every analysis of a file does. What the read leaves
// behind in the allocator must not change what the operations cost.
//
// The calls are the public ones only, so that the same file builds against
// older releases and two builds can be compared side by side
// (scripts/bench_compare.sh). Each benchmark reports the process's peak
// resident memory as peak_rss_MB (meaningful with one benchmark per process)
// and the shape of the operation's last table as rows and cols.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "files.hpp"
#include "oru/core/sample.hpp"
#include "oru/core/terms.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/io/files.hpp"
#include "oru/weighting/base.hpp"
#include "oru/wrangling/base.hpp"
#include "stream.hpp"

namespace {

namespace fr = oru::frame;

constexpr std::size_t kRows = 1'000'000;

/// The columns of the survey: h stratum, u PSU, w weight, a/d/c domains of
/// 4, 10 and 50 levels, x a real. Reals hold few decimals, so that the file
/// reads back the very same values.
struct Columns {
  std::vector<std::int64_t> h, u, a, d, c;
  std::vector<double> w, x;
};

/// The three more columns of the wider survey: y a real, one the count of
/// each record, t a text of 3 levels.
struct MoreColumns {
  std::vector<double> y;
  std::vector<std::int64_t> one;
  std::vector<std::string> t;
};

const Columns& columns() {
  static const Columns cols = [] {
    oru_bench::Stream st{2026};
    Columns k;
    for (auto* v : {&k.h, &k.u, &k.a, &k.d, &k.c}) v->resize(kRows);
    k.w.resize(kRows);
    k.x.resize(kRows);
    for (std::size_t i = 0; i < kRows; ++i) {
      k.h[i] = static_cast<std::int64_t>(i * 50 / kRows);
      k.u[i] = k.h[i] * 40 + static_cast<std::int64_t>(st.next() % 40);
      k.a[i] = static_cast<std::int64_t>(st.next() % 4);
      k.d[i] = static_cast<std::int64_t>(st.next() % 10);
      k.c[i] = static_cast<std::int64_t>(st.next() % 50);
      k.w[i] = static_cast<double>(1000 + st.next() % 9000) / 1000.0;
      k.x[i] = static_cast<double>(st.next() % 1'000'000) / 10'000.0;
    }
    return k;
  }();
  return cols;
}

const char* const kTexts[] = {"north", "south", "east"};

const MoreColumns& more_columns() {
  static const MoreColumns cols = [] {
    oru_bench::Stream st{57};
    MoreColumns k;
    k.y.resize(kRows);
    k.one.assign(kRows, 1);
    k.t.resize(kRows);
    for (std::size_t i = 0; i < kRows; ++i) {
      k.y[i] = static_cast<double>(st.next() % 100'000) / 1'000.0;
      k.t[i] = kTexts[st.next() % 3];
    }
    return k;
  }();
  return cols;
}

fr::DataFrame frame_in_memory() {
  const Columns& k = columns();
  return fr::DataFrame({fr::Series("h", fr::Column::from_int64(k.h)), fr::Series("u", fr::Column::from_int64(k.u)),
                        fr::Series("w", fr::Column::from_double(k.w)), fr::Series("a", fr::Column::from_int64(k.a)),
                        fr::Series("d", fr::Column::from_int64(k.d)), fr::Series("c", fr::Column::from_int64(k.c)),
                        fr::Series("x", fr::Column::from_double(k.x))});
}

fr::DataFrame frame_from_file() {
  static const std::string path = [] {
    const std::string p = oru_bench::temp_file("survey_1e6.csv");
    const Columns& k = columns();
    oru_bench::Writer out(p);
    out.text("h,u,w,a,d,c,x\n");
    for (std::size_t i = 0; i < kRows; ++i) {
      out.integer(k.h[i]).ch(',').integer(k.u[i]).ch(',').real(k.w[i], 3).ch(',');
      out.integer(k.a[i]).ch(',').integer(k.d[i]).ch(',').integer(k.c[i]).ch(',').real(k.x[i], 4).ch('\n');
    }
    return p;
  }();
  return oru::io::read_csv(path);
}

fr::DataFrame wide_frame_in_memory() {
  const MoreColumns& m = more_columns();
  return frame_in_memory()
      .with_column(fr::Series("y", fr::Column::from_double(m.y)))
      .with_column(fr::Series("one", fr::Column::from_int64(m.one)))
      .with_column(fr::Series("t", fr::Column::from_strings(m.t)));
}

fr::DataFrame wide_frame_from_file() {
  static const std::string path = [] {
    const std::string p = oru_bench::temp_file("survey_wide_1e6.csv");
    const Columns& k = columns();
    const MoreColumns& m = more_columns();
    oru_bench::Writer out(p);
    out.text("h,u,w,a,d,c,x,y,one,t\n");
    for (std::size_t i = 0; i < kRows; ++i) {
      out.integer(k.h[i]).ch(',').integer(k.u[i]).ch(',').real(k.w[i], 3).ch(',');
      out.integer(k.a[i]).ch(',').integer(k.d[i]).ch(',').integer(k.c[i]).ch(',').real(k.x[i], 4).ch(',');
      out.real(m.y[i], 3).ch(',').integer(m.one[i]).ch(',').text(m.t[i]).ch('\n');
    }
    return p;
  }();
  return oru::io::read_csv(path);
}

/// The survey as the benchmark's argument says: 0 built in memory, 1 read
/// from its file; 2 and 3 the same for the wider survey.
oru::Sample survey(std::int64_t kind) {
  fr::DataFrame df = kind == 0 ? frame_in_memory()
                     : kind == 1 ? frame_from_file()
                     : kind == 2 ? wide_frame_in_memory()
                                 : wide_frame_from_file();
  return oru::Sample(std::move(df), oru::Design({.stratum = "h", .wgt = "w", .psu = "u"}));
}

/// Totals per level 0 .. levels − 1 of a domain, unequal, adding up to `total`.
template <class Map>
Map shares(std::int64_t levels, double total) {
  double sum = 0.0;
  for (std::int64_t g = 0; g < levels; ++g) sum += 1.0 + 0.1 * static_cast<double>(g % 3);
  Map out;
  for (std::int64_t g = 0; g < levels; ++g) out.set(g, total * (1.0 + 0.1 * static_cast<double>(g % 3)) / sum);
  return out;
}

/// Clones the sample and runs `op` on the clone, every iteration; the shape
/// comes from one more run after the timed ones.
template <class Op>
void run(benchmark::State& state, Op op) {
  const oru::Sample base = survey(state.range(0));
  try {
    for (auto _ : state) {
      oru::Sample s = base.clone();
      op(s);
      benchmark::DoNotOptimize(s);
    }
    oru::Sample s = base.clone();
    op(s);
    const fr::DataFrame out = s.data();
    state.counters["rows"] = static_cast<double>(out.height());
    state.counters["cols"] = static_cast<double>(out.width());
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
  state.counters["peak_rss_MB"] = oru_bench::peak_rss_mib();
}

void Poststratify(benchmark::State& state) {
  const auto totals = shares<oru::DomainKeyMap>(10, 6e6);
  run(state, [&](oru::Sample& s) { s.weighting().poststratify(totals, {.by = "d"}); });
}

void Rake(benchmark::State& state) {
  oru::ControlsType controls;
  for (const auto& [name, levels] : {std::pair{"a", 4}, std::pair{"d", 10}, std::pair{"c", 50}}) {
    controls.set(name, shares<oru::DomainScalarMap>(levels, 6e6));
  }
  run(state, [&](oru::Sample& s) { s.weighting().rake({.controls = controls, .tol = 1e-6}); });
}

void Calibrate(benchmark::State& state) {
  const oru::TermTargets targets{{"x", 3.1e8}};
  run(state, [&](oru::Sample& s) { s.weighting().calibrate(targets); });
}

void Normalize(benchmark::State& state) {
  const auto totals = shares<oru::DomainKeyMap>(10, 1e6);
  run(state, [&](oru::Sample& s) { s.weighting().normalize(totals, {.by = "d"}); });
}

void TopCode(benchmark::State& state) {
  run(state, [](oru::Sample& s) { s.wrangling().top_code({{"x", 90.0}}); });
}

// The totals of the terms below, near what the weights give (Σw ≈ 5.5e6).
void Calibrate1(benchmark::State& state) {
  const oru::TermTargets targets{{"one", 5.6e6}};
  run(state, [&](oru::Sample& s) { s.weighting().calibrate(targets); });
}

void Calibrate2(benchmark::State& state) {
  const oru::TermTargets targets{{"one", 5.6e6}, {"x", 2.8e8}};
  run(state, [&](oru::Sample& s) { s.weighting().calibrate(targets); });
}

void Calibrate3(benchmark::State& state) {
  const oru::TermTargets targets{{"one", 5.6e6}, {"x", 2.8e8}, {"y", 2.9e8}};
  run(state, [&](oru::Sample& s) { s.weighting().calibrate(targets); });
}

void RakeText(benchmark::State& state) {
  oru::ControlsType controls;
  controls.set("d", shares<oru::DomainScalarMap>(10, 6e6));
  oru::DomainScalarMap texts;
  const double part[] = {2.1e6, 1.9e6, 2.0e6};
  for (int j = 0; j < 3; ++j) texts.set(oru::Category(std::string(kTexts[j])), part[j]);
  controls.set("t", std::move(texts));
  run(state, [&](oru::Sample& s) { s.weighting().rake({.controls = controls}); });
}

// Each operation under two names, so that a comparison tells them apart.
const bool registered = [] {
  using Fn = void (*)(benchmark::State&);
  const std::pair<const char*, Fn> ops[] = {{"Poststratify", Poststratify},
                                            {"Rake", Rake},
                                            {"Calibrate", Calibrate},
                                            {"Normalize", Normalize},
                                            {"TopCode", TopCode}};
  for (const auto& [name, fn] : ops) {
    benchmark::RegisterBenchmark((std::string(name) + "_InMemory").c_str(), fn)
        ->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark((std::string(name) + "_AfterRead").c_str(), fn)
        ->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  const std::pair<const char*, Fn> wide_ops[] = {
      {"Calibrate1", Calibrate1}, {"Calibrate2", Calibrate2}, {"Calibrate3", Calibrate3}, {"RakeText", RakeText}};
  for (const auto& [name, fn] : wide_ops) {
    benchmark::RegisterBenchmark((std::string(name) + "_InMemory").c_str(), fn)
        ->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark((std::string(name) + "_AfterRead").c_str(), fn)
        ->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  return true;
}();

}  // namespace
