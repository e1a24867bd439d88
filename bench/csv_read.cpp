// Reading CSV files through the public calls only (read_csv, scan_csv and a
// lazy plan over the scan), so that the same file builds against any release
// and two builds can be compared side by side (scripts/bench_compare.sh).
//
// The shapes: wide files of three rows and thousands of columns, a
// questionnaire of 5,000 rows by 2,000 columns with nulls scattered through
// it, 10^7 rows of four columns scanned with a filter or read with a dtype on
// every column, 3 x 10^6 rows of the same four columns read with and without
// dtypes, and 10^6 rows of ten columns whose first rows settle every type,
// with and without one odd row near the end.
//
// Each benchmark reports the process's peak resident memory (VmHWM) as
// peak_rss_MB. It means something only when one benchmark runs per process
// (--benchmark_filter='^name$'): the peak is the process's, not the loop's.
// The files are written here, without the library, with a fixed seed, into a
// temporary folder removed at exit; each is made only by the benchmarks that
// read it, and streamed out so that making it adds little to the peak.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "oru/frame/dataframe.hpp"
#include "oru/frame/dtype.hpp"
#include "oru/frame/expr.hpp"
#include "oru/frame/lazy.hpp"
#include "oru/io/files.hpp"
#include "files.hpp"
#include "stream.hpp"

namespace {

using oru::frame::col;
using oru::frame::DataFrame;
using oru::frame::DataType;

using oru_bench::temp_file;
using oru_bench::Writer;

/// Three letters, a short text.
void short_text(Writer& w, oru_bench::Stream& rng) {
  const std::uint64_t r = rng.next();
  const char t[3] = {static_cast<char>('a' + r % 26), static_cast<char>('a' + (r >> 8) % 26),
                     static_cast<char>('a' + (r >> 16) % 26)};
  w.text(std::string_view(t, 3));
}

/// Three rows of `cols` whole numbers; with `reals_row`, the last row holds a
/// fraction in every column.
std::string wide_file(std::size_t cols, bool reals_row) {
  const std::string path =
      temp_file("wide_3x" + std::to_string(cols) + (reals_row ? "_reals" : "_ints") + ".csv");
  oru_bench::Stream rng{11};
  Writer w(path);
  for (std::size_t c = 0; c < cols; ++c) {
    if (c) w.ch(',');
    w.text("c").integer(static_cast<std::int64_t>(c));
  }
  w.ch('\n');
  for (int row = 0; row < 3; ++row) {
    for (std::size_t c = 0; c < cols; ++c) {
      if (c) w.ch(',');
      const auto v = static_cast<std::int64_t>(rng.next() % 1000);
      if (reals_row && row == 2) {
        w.integer(v).text(".5");
      } else {
        w.integer(v);
      }
    }
    w.ch('\n');
  }
  return path;
}

/// 5,000 answers to 2,000 questions: codes 1..9 in most columns, a weight
/// (a real) in every tenth, a short text in every twenty-fifth, and about 5%
/// of the fields empty.
std::string questionnaire_file() {
  static const std::string path = [] {
    constexpr std::size_t kRows = 5'000;
    constexpr std::size_t kCols = 2'000;
    const std::string p = temp_file("questionnaire_5000x2000.csv");
    oru_bench::Stream rng{23};
    Writer w(p);
    for (std::size_t c = 0; c < kCols; ++c) {
      if (c) w.ch(',');
      w.text("q").integer(static_cast<std::int64_t>(c));
    }
    w.ch('\n');
    for (std::size_t i = 0; i < kRows; ++i) {
      for (std::size_t c = 0; c < kCols; ++c) {
        if (c) w.ch(',');
        if (rng.uniform() < 0.05) continue;  // a null
        if (c % 25 == 24) {
          short_text(w, rng);
        } else if (c % 10 == 9) {
          w.real(0.2 + rng.uniform() * 4.0, 4);
        } else {
          w.integer(static_cast<std::int64_t>(1 + rng.next() % 9));
        }
      }
      w.ch('\n');
    }
    return p;
  }();
  return path;
}

/// `rows` rows: id (0, 1, ...), x (a real), k (0..99), t (a short text).
std::string long_file(std::int64_t rows) {
  const std::string p = temp_file("long_" + std::to_string(rows) + "x4.csv");
  oru_bench::Stream rng{5};
  Writer w(p);
  w.text("id,x,k,t\n");
  for (std::int64_t i = 0; i < rows; ++i) {
    w.integer(i).ch(',').real(rng.uniform() * 100.0, 4).ch(',');
    w.integer(static_cast<std::int64_t>(rng.next() % 100)).ch(',');
    short_text(w, rng);
    w.ch('\n');
  }
  return p;
}

/// 10^7 rows of long_file.
std::string long_file() {
  static const std::string path = long_file(10'000'000);
  return path;
}

/// 10^6 rows of ten columns whose first rows settle every type (integers,
/// reals, texts, flags, dates, datetimes); with `odd_row`, the integer column
/// "code" holds 1.5 ten rows before the end.
std::string ten_column_file(bool odd_row) {
  constexpr std::int64_t kRows = 1'000'000;
  const std::string p = temp_file(odd_row ? "ten_1e6_odd.csv" : "ten_1e6.csv");
  oru_bench::Stream rng{7};
  Writer w(p);
  const char* regions[] = {"north", "south", "east", "west", "centre"};
  w.text("id,x,k,t,region,flag,day,weight,code,ts\n");
  for (std::int64_t i = 0; i < kRows; ++i) {
    w.integer(i).ch(',').real(rng.uniform() * 100.0, 4).ch(',');
    w.integer(static_cast<std::int64_t>(rng.next() % 100)).ch(',');
    short_text(w, rng);
    w.ch(',').text(regions[rng.next() % 5]).ch(',').text(rng.next() % 2 ? "true" : "false");
    const std::int64_t month = 1 + i % 9;
    const std::int64_t day = 1 + i % 28;
    w.text(",2020-0").integer(month).ch('-').text(day < 10 ? "0" : "").integer(day).ch(',');
    w.real(1.0 + rng.uniform() * 9.0, 3).ch(',');
    const auto code = static_cast<std::int64_t>(rng.next() % 97);
    if (odd_row && i == kRows - 10) {
      w.text("1.5");
    } else {
      w.integer(code);
    }
    const std::int64_t sec = i % 60;
    w.text(",2021-03-04 05:06:").text(sec < 10 ? "0" : "").integer(sec).ch('\n');
  }
  return p;
}

std::string ten_column_settled() {
  static const std::string path = ten_column_file(false);
  return path;
}

/// Runs `read` each iteration; reports the rows and columns of its last frame
/// and the peak memory. A failure of the library ends the benchmark with its
/// message, so that a build which refuses a file shows it in the comparison.
template <class Read>
void run(benchmark::State& state, Read read) {
  DataFrame last;
  for (auto _ : state) {
    try {
      last = read();
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
    benchmark::DoNotOptimize(last);
  }
  state.counters["rows"] = static_cast<double>(last.height());
  state.counters["cols"] = static_cast<double>(last.width());
  state.counters["peak_rss_MB"] = oru_bench::peak_rss_mib();
}

void BM_CsvWide_3x4000_Ints(benchmark::State& state) {
  const std::string path = wide_file(4'000, false);
  run(state, [&] { return oru::io::read_csv(path); });
}

void BM_CsvWide_3x4000_RealsRow(benchmark::State& state) {
  const std::string path = wide_file(4'000, true);
  run(state, [&] { return oru::io::read_csv(path); });
}

void BM_CsvWide_3x1000_Ints(benchmark::State& state) {
  const std::string path = wide_file(1'000, false);
  run(state, [&] { return oru::io::read_csv(path); });
}

/// read_csv of a wide file once per process, as the first use of the file:
/// what a scan's first collect() of some of its columns is held to.
void read_wide_once(benchmark::State& state, std::size_t cols) {
  const std::string path = wide_file(cols, false);
  run(state, [&] { return oru::io::read_csv(path); });
}
void BM_CsvWideOnce_3x1000_Ints(benchmark::State& state) { read_wide_once(state, 1'000); }
void BM_CsvWideOnce_3x4000_Ints(benchmark::State& state) { read_wide_once(state, 4'000); }
void BM_CsvWideOnce_3x5000_Ints(benchmark::State& state) { read_wide_once(state, 5'000); }

/// A scan's first collect() of a plan that names two columns of a wide file:
/// it should cost no more than reading every column (BM_CsvWideOnce_*).
/// Once per process: later scans of the unchanged file reuse its types.
void scan_two_of_wide(benchmark::State& state, std::size_t cols) {
  const std::string path = wide_file(cols, false);
  run(state, [&] { return oru::io::scan_csv(path).select(std::vector<std::string>{"c0", "c1"}).collect(); });
}
void BM_ScanWideTwoColumns_3x1000(benchmark::State& state) { scan_two_of_wide(state, 1'000); }
void BM_ScanWideTwoColumns_3x4000(benchmark::State& state) { scan_two_of_wide(state, 4'000); }
void BM_ScanWideTwoColumns_3x5000(benchmark::State& state) { scan_two_of_wide(state, 5'000); }

void BM_CsvQuestionnaire_5000x2000(benchmark::State& state) {
  const std::string path = questionnaire_file();
  run(state, [&] { return oru::io::read_csv(path); });
}

void BM_ScanFilterSelect_1e7x4(benchmark::State& state) {
  const std::string path = long_file();
  run(state, [&] { return oru::io::scan_csv(path).filter(col("id") > 5e6).select({"x"}).collect(); });
}

// The same scan once: the first use of a file, which finds its types.
void BM_ScanFilterSelectOnce_1e7x4(benchmark::State& state) { BM_ScanFilterSelect_1e7x4(state); }

void BM_ScanFilterSelect_1e6x10(benchmark::State& state) {
  const std::string path = ten_column_settled();
  run(state, [&] { return oru::io::scan_csv(path).filter(col("k") > 50).select({"x"}).collect(); });
}

void BM_ScanCollect_1e6x10(benchmark::State& state) {
  const std::string path = ten_column_settled();
  run(state, [&] { return oru::io::scan_csv(path).collect(); });
}

/// The dtypes of every column of long_file.
oru::io::CsvReadOptions long_file_dtypes() {
  return {.dtypes = {{"id", DataType::Int64()},
                     {"x", DataType::Float64()},
                     {"k", DataType::Int32()},
                     {"t", DataType::String()}}};
}

void BM_ReadDtypes_1e7x4(benchmark::State& state) {
  const std::string path = long_file();
  const oru::io::CsvReadOptions options = long_file_dtypes();
  run(state, [&] { return oru::io::read_csv(path, options); });
}

void BM_ReadOddRow_1e6x10(benchmark::State& state) {
  const std::string path = ten_column_file(true);
  run(state, [&] { return oru::io::read_csv(path); });
}

void BM_ReadNoOddRow_1e6x10(benchmark::State& state) {
  const std::string path = ten_column_settled();
  run(state, [&] { return oru::io::read_csv(path); });
}

// One read per process, so that the peak is that of a read alone (the loops
// above hold the last frame while the next is read): the memory a plain read
// costs, beside its file.
void BM_ReadOnce_1e6x10(benchmark::State& state) { BM_ReadNoOddRow_1e6x10(state); }
void BM_CsvQuestionnaireOnce_5000x2000(benchmark::State& state) { BM_CsvQuestionnaire_5000x2000(state); }

void BM_ReadOnce_3e6x4(benchmark::State& state) {
  const std::string path = long_file(3'000'000);
  run(state, [&] { return oru::io::read_csv(path); });
}

void BM_ReadDtypesOnce_3e6x4(benchmark::State& state) {
  const std::string path = long_file(3'000'000);
  const oru::io::CsvReadOptions options = long_file_dtypes();
  run(state, [&] { return oru::io::read_csv(path, options); });
}

// A read of the wide files or of the questionnaire may take seconds: few
// iterations, the rounds of bench_compare.sh give the spread.
BENCHMARK(BM_CsvWide_3x4000_Ints)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_CsvWide_3x4000_RealsRow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CsvWide_3x1000_Ints)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CsvWideOnce_3x1000_Ints)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CsvWideOnce_3x4000_Ints)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CsvWideOnce_3x5000_Ints)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ScanWideTwoColumns_3x1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ScanWideTwoColumns_3x4000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ScanWideTwoColumns_3x5000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CsvQuestionnaire_5000x2000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ScanFilterSelect_1e7x4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ScanFilterSelectOnce_1e7x4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ScanFilterSelect_1e6x10)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ScanCollect_1e6x10)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ReadDtypes_1e7x4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ReadOddRow_1e6x10)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ReadNoOddRow_1e6x10)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ReadOnce_1e6x10)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CsvQuestionnaireOnce_5000x2000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ReadOnce_3e6x4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ReadDtypesOnce_3e6x4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
