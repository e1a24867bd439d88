// Column description and singleton strata on 10^5 .. 10^7 rows: 50 strata
// of 40 PSUs (2,000 in all), the last stratum folded into a single PSU so
// that detection has something to report, and ten columns of mixed types
// (three reals, two small integers, two categorical, a flag, a text and a
// date) described with weights.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "oru/core/describe.hpp"
#include "oru/core/sample.hpp"
#include "oru/core/sample_options.hpp"
#include "oru/core/singleton.hpp"
#include "oru/frame/dataframe.hpp"

namespace {

using oru::frame::Column;
using oru::frame::DataFrame;
using oru::frame::DataType;
using oru::frame::Series;

// Every column is cut from one 64-bit state x that starts at a fixed seed, so the same n gives the
// same frame in each run. The columns differ by shift and modulus alone, so changing either alters
// that column's values but leaves the sequence of states as it is.
DataFrame survey(std::size_t n) {
  std::vector<std::int64_t> stratum(n), psu(n), age(n), size(n);
  std::vector<std::int32_t> day(n);
  std::vector<double> w(n), y(n), income(n), score(n);
  std::vector<std::uint8_t> flag(n), valid(n);
  std::vector<std::optional<std::string>> region(n), sector(n), comment(n);
  const std::string regions[] = {"north", "south", "east", "west", "centre", "coast", "hills", "plain"};
  const std::string sectors[] = {"public", "private", "non-profit", "informal"};
  std::uint64_t x = 7;
  for (std::size_t i = 0; i < n; ++i) {
    // Unsigned arithmetic wraps modulo 2^64, which this generator relies on. The low bits of such
    // a sequence repeat quickly, so each column shifts them away first.
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    // Units run from 0 to 1999 and unit / 40 gives the stratum: unit 1959 falls in stratum 48,
    // while 1985 is set to 1960 and falls in stratum 49.
    auto unit = static_cast<std::int64_t>((x >> 33) % 2000);
    if (unit >= 1960) unit = 1960;  // stratum 49 holds one PSU
    psu[i] = unit;
    stratum[i] = unit / 40;
    w[i] = 1.0 + static_cast<double>((x >> 20) % 100) / 10.0;
    // The shift leaves 53 bits, as many as a double holds exactly, and the factor 2^-53 scales
    // them into [0, 1).
    y[i] = static_cast<double>(x >> 11) * 0x1.0p-53;
    income[i] = 1000.0 + static_cast<double>((x >> 13) % 100000);
    score[i] = static_cast<double>((x >> 17) % 1000) / 7.0;
    age[i] = 18 + static_cast<std::int64_t>((x >> 23) % 70);
    size[i] = 1 + static_cast<std::int64_t>((x >> 29) % 9);
    flag[i] = (x >> 40) & 1U;
    valid[i] = ((x >> 41) % 20) != 0;  // about 5% missing
    region[i] = regions[(x >> 43) % 8];
    // The sector is missing in the same rows as y, size and flag, because all four go by valid[i].
    sector[i] = valid[i] ? std::optional<std::string>(sectors[(x >> 47) % 4]) : std::nullopt;
    comment[i] = "note " + std::to_string((x >> 50) % 20);
    day[i] = 19000 + static_cast<std::int32_t>((x >> 35) % 1000);
  }
  // The mask valid is passed without std::move since three columns read it; the other numeric
  // vectors are used once and can be given up.
  return DataFrame(
      {Series("region_h", Column::from_int64(std::move(stratum))),
       Series("cluster", Column::from_int64(std::move(psu))), Series("w", Column::from_double(std::move(w))),
       Series("y", Column::from_double(std::move(y), valid)), Series("income", Column::from_double(std::move(income))),
       Series("score", Column::from_double(std::move(score))), Series("age", Column::from_int64(std::move(age))),
       Series("size", Column::from_int64(std::move(size), valid)),
       Series("region", Column::categorical_from_strings(region)),
       Series("sector", Column::categorical_from_strings(sector)),
       Series("flag", Column::from_bool(std::move(flag), valid)),
       Series("comment", Column::from_optional_strings(comment)),
       Series("visit", Column(DataType::Date(), std::move(day)))});
}

// These names must match the series names built in survey(): the stratum is "region_h", whereas
// "region" is an ordinary categorical column to describe.
const oru::Design kDesign({.stratum = "region_h", .wgt = "w", .psu = "cluster"});

void BM_SingletonDetection(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  // Building the data and the sample happens before the loop and is not timed.
  oru::Sample s(survey(n), kDesign);
  for (auto _ : state) {
    auto found = s.singleton().detected();
    benchmark::DoNotOptimize(found);
  }
  // Iterations times rows lets the report show rows per second, comparable between sizes.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_SingletonDetection)->Arg(100'000)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

// The order matters: BM_DescribeOneColumn picks an entry by its position.
const std::vector<std::string> kColumns{"y",      "income", "score", "age",     "size",
                                        "region", "sector", "flag",  "comment", "visit"};

void BM_DescribeWeighted(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  oru::Sample s(survey(n), kDesign);
  const std::vector<std::string>& cols = kColumns;
  for (auto _ : state) {
    oru::DescribeResult r = s.describe(cols, {.weighted = true});
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_DescribeWeighted)->Arg(100'000)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

/// One column at a time (the second argument indexes kColumns), 10^6 rows.
void BM_DescribeOneColumn(benchmark::State& state) {
  // Being static, the sample is built on the first call and shared by all ten column runs, outside
  // the timed loop.
  static oru::Sample s(survey(1'000'000), kDesign);
  const std::vector<std::string> cols{kColumns.at(static_cast<std::size_t>(state.range(0)))};
  state.SetLabel(cols[0]);
  for (auto _ : state) {
    oru::DescribeResult r = s.describe(cols, {.weighted = true});
    benchmark::DoNotOptimize(r);
  }
}
// Both ends are included, giving one run for each entry of kColumns; an index past its end would
// make at() throw.
BENCHMARK(BM_DescribeOneColumn)->DenseRange(0, 9)->Unit(benchmark::kMillisecond);

}  // namespace
