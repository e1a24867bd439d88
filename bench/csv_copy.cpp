// Reading CSV files that DuckDB cannot read as their bytes stand, through the
// public calls only (read_csv, scan_csv), so that the same file builds
// against any release and two builds can be compared side by side
// (scripts/bench_compare.sh): lines ending in "\r\n" and in "\n" alone in
// one file, the comment character within lines, and a file made mostly of
// short comment lines.
//
// Memory: a reader may hold a view of the file that is no part of the
// process's resident set (a memory file, counted as shared memory). Each
// benchmark reports as peak_rss_MB the larger of the process's peak resident
// set (VmHWM) and the peak, sampled every millisecond by a thread, of its
// resident set (VmRSS) plus the bytes held by the memory files it has open
// (/proc/self/fd entries named "/memfd:...", their allocated blocks, each
// file once);
// copy_MB is the peak of those bytes alone. It means something only when one
// benchmark runs per process (--benchmark_filter='^name$').
//
// The files are written here, without the library, with a fixed seed, into a
// temporary folder removed at exit; each is made only by the benchmarks that
// read it.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "files.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/frame/lazy.hpp"
#include "oru/io/files.hpp"
#include "stream.hpp"

namespace {

using oru::frame::DataFrame;

using oru_bench::Stream;
using oru_bench::temp_file;
using oru_bench::Writer;


// ---- memory ----

/// A value in kB of /proc/self/status, in bytes.
std::int64_t status_bytes(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string_view k(key);
  while (std::getline(status, line)) {
    if (line.compare(0, k.size(), k) == 0) return std::stoll(line.substr(k.size())) * 1024;
  }
  return -1;
}

/// The bytes allocated to the memory files this process has open, each
/// counted once however many descriptors open it (DuckDB opens its own).
std::int64_t memfd_bytes() {
  std::int64_t total = 0;
  std::vector<std::pair<dev_t, ino_t>> seen;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  const int own = ::dirfd(dir);
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const std::string name = std::string("/proc/self/fd/") + e->d_name;
    char target[256];
    const ::ssize_t n = ::readlink(name.c_str(), target, sizeof target - 1);
    if (n <= 0 || std::atoi(e->d_name) == own) continue;
    if (std::string_view(target, static_cast<std::size_t>(n)).rfind("/memfd:", 0) != 0) continue;
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) continue;
    const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
    seen.push_back(id);
    total += static_cast<std::int64_t>(st.st_blocks) * 512;
  }
  ::closedir(dir);
  return total;
}

/// Samples the resident set plus the memory files held, from construction
/// to stop().
class MemorySampler {
 public:
  MemorySampler() : thread_([this] { run(); }) {}
  ~MemorySampler() { stop(); }
  MemorySampler(const MemorySampler&) = delete;
  MemorySampler& operator=(const MemorySampler&) = delete;
  void stop() {
    if (!thread_.joinable()) return;
    done_ = true;
    thread_.join();
  }
  [[nodiscard]] double peak_mib() const {
    const double hwm = static_cast<double>(status_bytes("VmHWM:"));
    return std::max(hwm, static_cast<double>(peak_total_.load())) / (1024.0 * 1024.0);
  }
  [[nodiscard]] double copy_mib() const { return static_cast<double>(peak_copy_.load()) / (1024.0 * 1024.0); }

 private:
  void run() {
    while (!done_) {
      sample();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    sample();
  }
  void sample() {
    const std::int64_t copy = memfd_bytes();
    const std::int64_t total = status_bytes("VmRSS:") + copy;
    peak_copy_ = std::max(peak_copy_.load(), copy);
    peak_total_ = std::max(peak_total_.load(), total);
  }
  std::atomic<bool> done_{false};
  std::atomic<std::int64_t> peak_total_{0};
  std::atomic<std::int64_t> peak_copy_{0};
  std::thread thread_;
};

void report(benchmark::State& state, const MemorySampler& memory, const DataFrame& df) {
  state.counters["peak_rss_MB"] = memory.peak_mib();
  state.counters["copy_MB"] = memory.copy_mib();
  state.counters["rows"] = static_cast<double>(df.height());
  state.counters["cols"] = static_cast<double>(df.width());
}

// ---- files ----

/// 10^6 rows of four columns (a number, a real, a short text, a code), each
/// line ending in "\r\n" but every seventh, which ends in "\n" alone: lines
/// appended on another system. About 30 MB (10^6 rows).
std::string mixed_line_ends_file(std::int64_t rows = 1'000'000) {
  const std::string path = temp_file("mixed_" + std::to_string(rows) + ".csv");
  if (std::filesystem::exists(path)) return path;
  Stream rng{21};
  Writer w(path);
  w.text("id,amount,label,code\r\n");
  for (std::int64_t i = 0; i < rows; ++i) {
    const std::uint64_t r = rng.next();
    const char label[3] = {static_cast<char>('a' + r % 26), static_cast<char>('a' + (r >> 8) % 26),
                           static_cast<char>('a' + (r >> 16) % 26)};
    w.integer(i).text(",").integer(static_cast<std::int64_t>((r >> 24) % 100000)).text(".25,");
    w.text(std::string_view(label, 3)).text(",").integer(static_cast<std::int64_t>((r >> 40) % 9 + 1));
    w.text(i % 7 == 6 ? "\n" : "\r\n");
  }
  return path;
}

/// 10^6 rows whose label holds the comment character ("a#b"), with a
/// comment line every hundred rows; read with comment = '#'. About 25 MB.
std::string comment_within_file() {
  const std::string path = temp_file("within_1e6.csv");
  if (std::filesystem::exists(path)) return path;
  Stream rng{22};
  Writer w(path);
  w.text("# exported\nid,amount,label\n");
  for (std::int64_t i = 0; i < 1'000'000; ++i) {
    const std::uint64_t r = rng.next();
    if (i % 100 == 0) w.text("# part ").integer(i / 100).text("\n");
    w.integer(i).text(",").integer(static_cast<std::int64_t>(r % 100000)).text(",");
    const char label[3] = {static_cast<char>('a' + (r >> 20) % 26), '#', static_cast<char>('a' + (r >> 28) % 26)};
    w.text(std::string_view(label, 3)).text("\n");
  }
  return path;
}

/// 20 million comment lines "#\n" (40 MB), with a data row every thousand
/// lines, one of them holding the comment character within it.
std::string comment_lines_file() {
  const std::string path = temp_file("comments_2e7.csv");
  if (std::filesystem::exists(path)) return path;
  Writer w(path);
  w.text("id,label\n1,a#b\n");
  for (std::int64_t i = 0; i < 20'000'000; ++i) {
    w.text("#\n");
    if (i % 1000 == 999) w.integer(i).text(",x\n");
  }
  return path;
}

oru::io::CsvReadOptions with_comment() {
  oru::io::CsvReadOptions o;
  o.comment = '#';
  return o;
}

void read_file(benchmark::State& state, const std::string& path, const oru::io::CsvReadOptions& options) {
  MemorySampler memory;
  DataFrame df;
  try {
    for (auto _ : state) {
      df = oru::io::read_csv(path, options);
      benchmark::DoNotOptimize(df);
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  memory.stop();
  report(state, memory, df);
}

void BM_MixedLineEnds_1e6(benchmark::State& state) { read_file(state, mixed_line_ends_file(), {}); }
// About 190 MB: a copy as large as the file.
void BM_MixedLineEnds_7e6(benchmark::State& state) { read_file(state, mixed_line_ends_file(7'000'000), {}); }
void BM_CommentWithin_1e6(benchmark::State& state) { read_file(state, comment_within_file(), with_comment()); }
void BM_CommentLines_2e7(benchmark::State& state) { read_file(state, comment_lines_file(), with_comment()); }

/// Three scans of the mixed-line-end file, each used once and all kept
/// alive: what the live scans hold between uses counts in the peak, which is
/// sampled once more after the last use.
void BM_ScansKept_3x1e6(benchmark::State& state) {
  const std::string path = mixed_line_ends_file();
  MemorySampler memory;
  DataFrame df;
  try {
    for (auto _ : state) {
      std::vector<oru::frame::LazyFrame> scans;
      for (int i = 0; i < 3; ++i) {
        scans.push_back(oru::io::scan_csv(path));
        df = scans.back().collect();
        benchmark::DoNotOptimize(df);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  memory.stop();
  report(state, memory, df);
}

}  // namespace

BENCHMARK(BM_MixedLineEnds_1e6)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_MixedLineEnds_7e6)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CommentWithin_1e6)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_CommentLines_2e7)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ScansKept_3x1e6)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
