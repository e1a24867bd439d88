#pragma once
// What the benchmarks that read files share: a temporary folder of this
// process's files, a buffered writer that streams a file out without the
// library (so that writing it adds little to the peak), and the process's
// peak resident memory.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace oru_bench {

/// The folder of this process's files, removed at exit.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    path = std::filesystem::temp_directory_path() / ("oru-bench-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

/// The path of a file called `name` in this process's temporary folder.
inline std::string temp_file(const std::string& name) {
  static TempDir dir;
  return (dir.path / name).string();
}

/// Appends to a buffer flushed to the file every megabyte or so.
class Writer {
 public:
  explicit Writer(const std::string& path) : out_(path, std::ios::binary) { buf_.reserve(kFlushAt + 4096); }
  ~Writer() { flush(); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  Writer& text(std::string_view s) {
    buf_.append(s);
    if (buf_.size() >= kFlushAt) flush();
    return *this;
  }
  Writer& ch(char c) {
    buf_.push_back(c);
    return *this;
  }
  Writer& integer(std::int64_t v) {
    char tmp[24];
    auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
    return text(std::string_view(tmp, static_cast<std::size_t>(r.ptr - tmp)));
  }
  /// A real with `digits` places after the point, so that it always reads as a real.
  Writer& real(double v, int digits) {
    char tmp[40];
    auto r = std::to_chars(tmp, tmp + sizeof tmp, v, std::chars_format::fixed, digits);
    return text(std::string_view(tmp, static_cast<std::size_t>(r.ptr - tmp)));
  }

 private:
  static constexpr std::size_t kFlushAt = std::size_t{1} << 20;
  void flush() {
    out_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    buf_.clear();
  }
  std::ofstream out_;
  std::string buf_;
};

/// The process's peak resident set so far, in MiB (VmHWM), or -1 where
/// /proc does not tell. It means something only when one benchmark runs per
/// process (--benchmark_filter='^name$'): the peak is the process's.
inline double peak_rss_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;  // given in kB
  }
  return -1.0;
}

}  // namespace oru_bench
