#pragma once
// What the file functions of oru/io/files.hpp are built from: the wrapper
// that checks, times, logs and maps every file operation, the label
// mappings moving between samples and files, and the readers that return a
// file's labels and facts beside its data.
#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/io/core.hpp"
#include "oru/io/files.hpp"

namespace oru::io {

namespace detail {

inline constexpr std::array<std::string_view, 2> SPSS_EXTS{".sav", ".zsav"};
inline constexpr std::array<std::string_view, 1> STATA_EXTS{".dta"};
inline constexpr std::array<std::string_view, 2> SAS_EXTS{".sas7bdat", ".xpt"};
inline constexpr std::array<std::string_view, 3> CSV_EXTS{".csv", ".tsv", ".txt"};
inline constexpr std::array<std::string_view, 2> PARQUET_EXTS{".parquet", ".pqt"};

/// One format key and its expected extensions (lower case, with the dot).
struct FormatExts {
  std::string_view fmt;
  std::span<const std::string_view> exts;
};

/// The expected file extensions of each format.
inline constexpr std::array<FormatExts, 5> EXPECTED_EXTS{{
    {"spss", SPSS_EXTS},
    {"stata", STATA_EXTS},
    {"sas", SAS_EXTS},
    {"csv", CSV_EXTS},
    {"parquet", PARQUET_EXTS},
}};

/// The extension of a path's last name component, from its last dot, as
/// written: empty for a name without a dot, one whose only dot is its first
/// character, and one that ends in its dot.
[[nodiscard]] std::string last_extension(const std::filesystem::path& path);

/// One file operation under way: its name, its log lines and its failures.
class IoOpCall {
 public:
  /// Logs "%s: path=%s, opts=%s"; refuses a remote path (anything with
  /// "://") as fail() maps the engines' refusal of it, before anything else;
  /// for a read, runs _preflight_read (whose IoError leaves the constructor
  /// unmapped); a scan or a write whose path names a FIFO, a device or a
  /// socket is refused with not_a_file.
  IoOpCall(std::string_view op_name, std::string_view fmt, const std::filesystem::path& path,
           std::string_view logged_options);
  /// The operation again, after it returned, for the failures of what it
  /// returned (the file read of a lazy frame's plan): neither logs nor checks.
  [[nodiscard]] static IoOpCall resumed(std::string_view op_name, std::string_view fmt,
                                        const std::filesystem::path& path);

  [[nodiscard]] const std::string& where() const noexcept { return where_; }
  [[nodiscard]] bool is_read() const noexcept { return is_read_; }
  /// Reads the clock.
  void start() noexcept;
  /// Milliseconds since start().
  [[nodiscard]] double elapsed_ms() const noexcept;
  /// "%s ok: rows=%s, cols=%s, elapsed=%.1f ms".
  void log_read_ok(double elapsed_ms, const std::pair<std::string, std::string>& summary) const;
  /// "%s done in %.1f ms".
  void log_done(double elapsed_ms) const;
  /// Logs the failure `e` of the engine at DEBUG and throws the IoError it
  /// maps to, with `e` as its cause:
  ///   - a missing path, a folder, a refused path (std::system_error with
  ///     ENOENT, EISDIR, EACCES or EPERM; oru_io's NotFound and OpenFailed):
  ///     "%s os error: %s", then not_found, not_a_file or permission_denied,
  ///     except that a write into a missing folder is write_failed; EINVAL
  ///     while a FIFO, a device or a socket is at the path (the engines'
  ///     refusal to open one) is not_a_file too;
  ///   - contents that do not parse (oru::RuntimeError, the file engine's
  ///     Parse kind, oru_io's ParseFailed): "%s parse failed: %s", then
  ///     parse_failed, whose code is IO_READ_FAILED for the file engine's
  ///     failures (a write: "%s failed: %s", then write_failed);
  ///   - anything else (the file engine's Io and Other kinds included):
  ///     "%s failed: %s" with the exception attached as the field
  ///     "exc_info", then read_failed or write_failed with its message.
  [[noreturn]] void fail(const std::exception_ptr& e) const;

 private:
  struct Resumed {};
  IoOpCall(Resumed, std::string_view op_name, std::string_view fmt, const std::filesystem::path& path);

  std::string fmt_;
  std::string where_;
  std::filesystem::path path_;
  bool is_read_ = false;
  bool is_write_ = false;
  std::int64_t start_ns_ = 0;
};

/// The options text of a log line with the path first under `key`:
/// {'source': 'a.csv', 'separator': ',', ...}.
[[nodiscard]] std::string options_with_path(std::string_view key, const std::filesystem::path& path,
                                            std::string_view options_text);

/// A lazy frame over `source`, a file engine's scan of `path` in format
/// `fmt`, whose failures when a plan finds the schema or reads the rows are
/// mapped as those of the operation "io.scan_<fmt>" (IoOpCall::fail): a file
/// removed, replaced or spoilt since the scan fails as a read of it would.
[[nodiscard]] frame::LazyFrame mapped_scan(std::shared_ptr<const frame::ScanSource> source, std::string_view fmt,
                                           const std::filesystem::path& path);

/// The sample's stored table without the internal key columns of its design
/// groups: what the writers write.
[[nodiscard]] frame::DataFrame data_to_write(const Sample& sample);

}  // namespace detail

/// Checks a path before a read: IoError::not_found when nothing is there,
/// IoError::not_a_file when it is not a regular file; a warning "File
/// extension '%s' may not match format '%s' (expected %s)" when its last
/// extension (in lower case) is none of the format's. A format without
/// expected extensions is not checked.
void _preflight_read(const std::filesystem::path& path, std::string_view where, std::string_view fmt);

/// Rows and columns of a table, for the success line of a read: a frame gives
/// its height and width, a lazy frame "lazy" and the width of its schema
/// (("?", "?") when the schema cannot be found), anything else ("?", "?").
[[nodiscard]] std::pair<std::string, std::string> _summarize_df(const frame::DataFrame& df);
[[nodiscard]] std::pair<std::string, std::string> _summarize_df(const frame::LazyFrame& lf) noexcept;
template <class T>
[[nodiscard]] std::pair<std::string, std::string> _summarize_df(const T& /*anything*/) {
  return {"?", "?"};
}

/// "all" for no selection; else the count and the first five names:
/// "7 (preview=['a', 'b', 'c', 'd', 'e'])".
[[nodiscard]] std::string _summarize_columns(const std::optional<std::vector<std::string>>& cols);

/// Runs one file operation: `op_name` is "read", "scan" or "write", `fmt` a
/// format key, `engine_fn` the engine call (path and options bound), and
/// `logged_options` the text of its options for the first log line (without
/// the table and the labels a writer is handed). Returns what `engine_fn`
/// returns. The operation's name, "io.<op_name>_<fmt>", heads every log line
/// and is the where() of every IoError thrown. A read is checked by
/// _preflight_read first, whose errors pass unmapped; every std::exception
/// of the engine becomes an IoError (see IoOpCall::fail); anything else
/// passes through untouched.
template <class F>
auto _wrap_io_op(std::string_view op_name, std::string_view fmt, const std::filesystem::path& path, F&& engine_fn,
                 std::string_view logged_options) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  detail::IoOpCall call(op_name, fmt, path, logged_options);
  call.start();
  if constexpr (std::is_void_v<R>) {
    try {
      engine_fn();
    } catch (const std::exception&) {
      call.fail(std::current_exception());
    }
    call.log_done(call.elapsed_ms());
  } else {
    std::optional<R> result;
    try {
      result.emplace(engine_fn());
    } catch (const std::exception&) {
      call.fail(std::current_exception());
    }
    const double ms = call.elapsed_ms();
    if (call.is_read()) {
      if constexpr (requires { result->data; }) {
        call.log_read_ok(ms, _summarize_df(result->data));
      } else {
        call.log_read_ok(ms, _summarize_df(*result));
      }
    } else {
      call.log_done(ms);
    }
    return std::move(*result);
  }
}

/// Merges labels into the sample's own: a column's label is replaced, the
/// others stay; names are not checked against the columns. A sample without
/// labels gets a copy of `labels_by_var`.
void _attach_labels(Sample& sample, const LabelMap& labels_by_var);

/// The sample's own labels (the mapping it holds, not a copy), or an empty
/// mapping when it has none.
[[nodiscard]] const LabelMap& _collect_labels(const Sample& sample);

/// A sample built from what `reader` returns: a frame, or a labelled read
/// whose labels (when there are any) are merged into the new sample's and
/// whose file facts are dropped. The sample has the default design.
template <class Reader>
[[nodiscard]] Sample _create_sample_generic(Reader&& reader, std::optional<std::string> name = std::nullopt) {
  auto result = reader();
  if constexpr (std::is_same_v<decltype(result), engine::io::LabelledRead>) {
    Sample sample(std::move(result.data));
    if (!result.labels.empty()) _attach_labels(sample, result.labels);
    sample.set_name(std::move(name));
    return sample;
  } else {
    Sample sample(std::move(result));
    sample.set_name(std::move(name));
    return sample;
  }
}

/// The readers that also return the file's labels (one per variable of the
/// file, whatever the column choice) and its facts.
[[nodiscard]] engine::io::LabelledRead read_spss_with_labels(const std::filesystem::path& path,
                                                             const LabelledReadOptions& options = {});
[[nodiscard]] engine::io::LabelledRead read_stata_with_labels(const std::filesystem::path& path,
                                                              const LabelledReadOptions& options = {});
[[nodiscard]] engine::io::LabelledRead read_sas_with_labels(const std::filesystem::path& path,
                                                            const LabelledReadOptions& options = {});

}  // namespace oru::io
