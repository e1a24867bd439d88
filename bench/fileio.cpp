// The file engine against DuckDB on its own: reading a CSV or Parquet file
// into a frame against fetching the same query's chunks without converting
// them, and writing a frame as Parquet against DuckDB copying the same rows
// from one of its tables.
//
// 10^6 rows of 7 columns: int64, double with NaNs, text, categorical, bool,
// date, double; and a CSV file of 10^6 rows and ten columns, read as its
// first rows settle its types and with one odd row near its end. The reads
// report the process's peak resident memory as peak_rss_MB, meaningful with
// one benchmark per process (scripts/bench_compare.sh).
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/io/frame_files_internal.hpp"
#include "engine/io/frame_files.hpp"
#include "oru/frame/column.hpp"
#include "oru/frame/dataframe.hpp"
#include "platform/duckdb/session.hpp"
#include "files.hpp"

namespace {

namespace fs = std::filesystem;
namespace io = oru::engine::io;
namespace duck = oru::platform::duckdb;
using oru::frame::Column;
using oru::frame::DataFrame;
using oru::frame::DataType;
using oru::frame::Series;

constexpr std::size_t kRows = 1'000'000;

DataFrame make_frame() {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<std::int64_t> ids(kRows);
  std::vector<double> x(kRows);
  std::vector<double> w(kRows);
  std::vector<std::string> text(kRows);
  std::vector<std::optional<std::string>> region(kRows);
  std::vector<std::uint8_t> flag(kRows);
  std::vector<std::int32_t> day(kRows);
  const char* regions[] = {"north", "south", "east", "west", "centre"};
  for (std::size_t i = 0; i < kRows; ++i) {
    ids[i] = static_cast<std::int64_t>(i);
    x[i] = u(rng) < 0.05 ? std::nan("") : u(rng) * 100.0;
    w[i] = 1.0 + u(rng) * 9.0;
    text[i] = "respondent " + std::to_string(rng() % 100'000);
    region[i] = regions[rng() % 5];
    flag[i] = rng() % 2;
    day[i] = 18'000 + static_cast<std::int32_t>(rng() % 2'000);
  }
  return DataFrame({Series("id", Column::from_int64(std::move(ids))), Series("x", Column::from_double(std::move(x))),
                    Series("text", Column::from_strings(text)),
                    Series("region", Column::categorical_from_strings(region)),
                    Series("flag", Column::from_bool(std::move(flag))),
                    Series("day", Column(DataType::Date(), std::move(day))),
                    Series("weight", Column::from_double(std::move(w)))});
}

/// The frame and its files, made once and removed at exit.
struct Fixture {
  fs::path dir;
  DataFrame df;
  std::string csv;
  std::string parquet;
  Fixture() {
    dir = fs::temp_directory_path() / ("oru-bench-fileio-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    df = make_frame();
    csv = (dir / "data.csv").string();
    parquet = (dir / "data.parquet").string();
    io::write_csv(df, csv);
    io::write_parquet(df, parquet);
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

/// DuckDB runs `source` (as the engine builds it) and every chunk is fetched;
/// the process's peak memory as peak_rss_MB, as read_each gives it.
void fetch_only(benchmark::State& state, const io::detail::Query& source) {
  duck::Connection con = duck::connect_shared();
  for (auto _ : state) {
    auto stmt = con.prepare("SELECT * FROM " + source.sql + " AS src");
    io::detail::bind_all(stmt, source.params);
    duck::Result r = stmt.execute();
    std::size_t rows = 0;
    while (duck::DataChunk chunk = r.next_chunk()) rows += chunk.size();
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
  state.counters["peak_rss_MB"] = oru_bench::peak_rss_mib();
}

/// read_csv of `path` into a frame, each iteration; the process's peak
/// memory as peak_rss_MB (meaningful with one benchmark per process).
void read_each(benchmark::State& state, const std::string& path, const io::CsvReadOptions& options = {}) {
  for (auto _ : state) benchmark::DoNotOptimize(io::read_csv(path, options));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
  state.counters["peak_rss_MB"] = oru_bench::peak_rss_mib();
}

void BM_ReadCsv_Frame(benchmark::State& state) { read_each(state, fixture().csv); }
void BM_ReadCsv_DuckDbFetch(benchmark::State& state) {
  const auto& f = fixture();
  fetch_only(state, io::detail::csv_source(f.csv, {}));
}

void BM_ReadCsvCategorical_Frame(benchmark::State& state) {
  read_each(state, fixture().csv, {.dtypes = {{"region", DataType::Categorical()}}});
}

void BM_ReadParquet_Frame(benchmark::State& state) {
  const auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(io::read_parquet(f.parquet));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}
void BM_ReadParquet_DuckDbFetch(benchmark::State& state) {
  const auto& f = fixture();
  fetch_only(state, io::detail::parquet_source(f.parquet));
}

void BM_WriteParquet_Frame(benchmark::State& state) {
  const auto& f = fixture();
  const std::string out = (f.dir / "out.parquet").string();
  for (auto _ : state) io::write_parquet(f.df, out);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}
void BM_WriteParquet_DuckDbCopy(benchmark::State& state) {
  const auto& f = fixture();
  const std::string out = (f.dir / "copy.parquet").string();
  duck::Connection con = duck::connect_shared();
  // The same rows and types, in a DuckDB table.
  auto load = con.prepare(
      "CREATE TEMP TABLE t AS SELECT id, x, text, region::ENUM('north', 'south', 'east', 'west', 'centre') AS region, "
      "flag, day, weight FROM read_parquet(?)");
  load.bind(1, std::string_view(f.parquet));
  (void)load.execute();
  for (auto _ : state) {
    con.query("COPY t TO " + duck::quote_literal(out) + " (FORMAT parquet, COMPRESSION 'snappy')");
  }
  // The connection goes back to the shared ones, which keep no table.
  con.query("DROP TABLE t");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}

/// A 10^6-row file of ten columns whose first rows settle every type
/// (integers, reals, texts, flags, dates, datetimes), and the same file with
/// one row near its end whose integer column holds a fraction.
struct WideFiles {
  fs::path dir;
  std::string settled;
  std::string odd;
  WideFiles() {
    dir = fs::temp_directory_path() / ("oru-bench-widecsv-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    settled = (dir / "settled.csv").string();
    odd = (dir / "odd.csv").string();
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const char* regions[] = {"north", "south", "east", "west", "centre"};
    std::string text = "id,x,text,region,flag,day,weight,code,ts,k\n";
    text.reserve(kRows * 110);
    std::size_t code_at = 0;  // where the integer field of the odd row starts
    std::size_t code_size = 0;
    for (std::size_t i = 0; i < kRows; ++i) {
      const std::size_t day = 1 + i % 28;
      text += std::to_string(i) + "," + std::to_string(u(rng) * 100.0) + ",respondent " +
              std::to_string(rng() % 100'000) + "," + regions[rng() % 5] + "," + (rng() % 2 ? "true" : "false") +
              ",2020-0" + std::to_string(1 + i % 9) + "-" + (day < 10 ? "0" : "") + std::to_string(day) + "," +
              std::to_string(1.0 + u(rng) * 9.0) + ",";
      const std::string code = std::to_string(rng() % 97);
      if (i == kRows - 10) {
        code_at = text.size();
        code_size = code.size();
      }
      text += code + ",2021-03-04 05:06:" + (i % 60 < 10 ? "0" : "") + std::to_string(i % 60) + "," +
              std::to_string(i * 31 % 1000) + "\n";
    }
    std::ofstream(settled, std::ios::binary) << text;
    text.replace(code_at, code_size, "1.5");
    std::ofstream(odd, std::ios::binary) << text;
  }
  ~WideFiles() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

WideFiles& wide_files() {
  static WideFiles f;
  return f;
}

void BM_ReadCsvWide_TypesSettledByFirstRows(benchmark::State& state) { read_each(state, wide_files().settled); }
void BM_ReadCsvWide_OddRowNearItsEnd(benchmark::State& state) { read_each(state, wide_files().odd); }
void BM_ReadCsvWide_DuckDbFetch(benchmark::State& state) {
  const auto& f = wide_files();
  fetch_only(state, io::detail::csv_source(f.settled, {}));
}

BENCHMARK(BM_ReadCsvWide_TypesSettledByFirstRows)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadCsvWide_OddRowNearItsEnd)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadCsvWide_DuckDbFetch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadCsv_Frame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadCsv_DuckDbFetch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadCsvCategorical_Frame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadParquet_Frame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadParquet_DuckDbFetch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteParquet_Frame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteParquet_DuckDbCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
