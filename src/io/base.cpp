// The wrapper around every file operation: path checks before reads, timing,
// log lines and the mapping of failures to IoError; and the label mappings
// moving between samples and files.
#include "io/base.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <string>
#include <system_error>

#include "core/sample_internals.hpp"
#include "oru/core/constants.hpp"
#include "engine/io/frame_files.hpp"
#include "oru/errors/io_errors.hpp"
#include "oru/exceptions.hpp"
#include "oru/logging/logger.hpp"
#include "oru/value.hpp"
#include "oru_io/error.hpp"

namespace oru::io {

namespace fs = std::filesystem;

namespace {

logging::Logger& logger() {
  static logging::Logger& log = logging::get_logger("oru.io.base");
  return log;
}

std::int64_t now_ns() noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string ascii_lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The operating system's failures that name a missing, misplaced or refused path.
bool is_path_failure(const std::error_code& code) {
  return code == std::errc::no_such_file_or_directory || code == std::errc::is_a_directory ||
         code == std::errc::permission_denied || code == std::errc::operation_not_permitted;
}

// A FIFO, a device or a socket (or a link to one): what is neither read nor
// replaced. A folder the engines refuse themselves.
bool is_special_file(const fs::path& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  return fs::exists(st) && !fs::is_regular_file(st) && !fs::is_directory(st);
}

[[noreturn]] void raise(IoError err, const std::exception_ptr& cause) {
  err.set_cause(cause);
  throw err;
}

// What the mapping of one failure needs to know.
struct FailContext {
  const std::string& where;
  const std::string& fmt;
  const fs::path& path;
  bool is_write;
  const std::exception_ptr& cause;
};

// The operating system (or oru_io on its behalf) could not find the path, or
// refused it.
[[noreturn]] void path_failure(const FailContext& c, const char* message, bool missing, bool folder) {
  logger().debug("%s os error: %s", c.where, message);
  if (c.is_write && missing) raise(IoError::write_failed(c.where, c.path, {.reason = message}), c.cause);
  if (missing) raise(IoError::not_found(c.where, c.path), c.cause);
  if (folder) raise(IoError::not_a_file(c.where, c.path), c.cause);
  raise(IoError::permission_denied(c.where, c.path), c.cause);
}

// The file's contents could not be read as the format. Writes parse nothing:
// a failure of this kind there is a failed write with the engine's message.
[[noreturn]] void parse_failure(const FailContext& c, const char* message) {
  if (c.is_write) {
    logger().debug("%s failed: %s", c.where, message);
    raise(IoError::write_failed(c.where, c.path, {.reason = message}), c.cause);
  }
  logger().debug("%s parse failed: %s", c.where, message);
  raise(IoError::parse_failed(c.where, c.fmt, c.path, {.engine_msg = message}), c.cause);
}

// The CSV and Parquet engine could not read the file's contents as the
// format: the format's parse error, under the family's code of a failed read
// (the parse code of the SPSS, Stata and SAS reader names its library).
[[noreturn]] void engine_parse_failure(const FailContext& c, const char* message) {
  if (c.is_write) parse_failure(c, message);
  logger().debug("%s parse failed: %s", c.where, message);
  ErrorInit init = io_errors::parse_failed(c.where, c.fmt, c.path, {.engine_msg = message});
  init.options.code = "IO_READ_FAILED";
  raise(IoError(std::move(init)), c.cause);
}

[[noreturn]] void other_failure(const FailContext& c, const char* message) {
  logger().log_extra(logging::DEBUG, {{"exc_info", logging::describe_exception(c.cause)}}, "%s failed: %s", c.where,
                     message);
  if (c.is_write) raise(IoError::write_failed(c.where, c.path, {.reason = message}), c.cause);
  raise(IoError::read_failed(c.where, c.path, {.reason = message}), c.cause);
}

// The operation's own checks refused the data, the labels or an option (an
// option naming a column the file does not hold, a name the format does not
// allow) before a file was touched: a refusal, not an unexpected failure.
[[noreturn]] void refusal(const FailContext& c, const char* message) {
  logger().log_extra(logging::DEBUG, {{"exc_info", logging::describe_exception(c.cause)}}, "%s failed: %s", c.where,
                     message);
  if (c.is_write) raise(IoError::write_refused(c.where, c.path, {.reason = message}), c.cause);
  raise(IoError::read_refused(c.where, c.path, {.reason = message}), c.cause);
}

}  // namespace

// ---------------------------------------------------------------------------
// detail

namespace detail {

std::string last_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
  return name.substr(dot);
}

IoOpCall::IoOpCall(std::string_view op_name, std::string_view fmt, const fs::path& path,
                   std::string_view logged_options)
    : fmt_(fmt),
      where_("io." + std::string(op_name) + "_" + std::string(fmt)),
      path_(path),
      is_read_(op_name.starts_with("read")),
      is_write_(op_name.starts_with("write")) {
  logger().debug("%s: path=%s, opts=%s", where_, path_.string(), logged_options);
  // Refused in the same words by every operation, before a read looks for
  // the path as a local file.
  try {
    engine::io::check_local(path_);
  } catch (const ValueError&) {
    fail(std::current_exception());
  }
  if (is_read_) _preflight_read(path_, where_, fmt_);
  // Only a regular file is scanned or replaced: a FIFO, a device or a socket
  // at the path (or where its links lead) is neither waited on nor replaced.
  if (!is_read_ && is_special_file(path_)) throw IoError::not_a_file(where_, path_);
}

IoOpCall::IoOpCall(Resumed, std::string_view op_name, std::string_view fmt, const fs::path& path)
    : fmt_(fmt),
      where_("io." + std::string(op_name) + "_" + std::string(fmt)),
      path_(path),
      is_read_(op_name.starts_with("read")),
      is_write_(op_name.starts_with("write")) {}

IoOpCall IoOpCall::resumed(std::string_view op_name, std::string_view fmt, const fs::path& path) {
  return IoOpCall(Resumed{}, op_name, fmt, path);
}

void IoOpCall::start() noexcept { start_ns_ = now_ns(); }

double IoOpCall::elapsed_ms() const noexcept { return static_cast<double>(now_ns() - start_ns_) / 1e6; }

void IoOpCall::log_read_ok(double elapsed_ms, const std::pair<std::string, std::string>& summary) const {
  logger().debug("%s ok: rows=%s, cols=%s, elapsed=%.1f ms", where_, summary.first, summary.second, elapsed_ms);
}

void IoOpCall::log_done(double elapsed_ms) const { logger().debug("%s done in %.1f ms", where_, elapsed_ms); }

void IoOpCall::fail(const std::exception_ptr& e) const {
  const FailContext ctx{where_, fmt_, path_, is_write_, e};
  try {
    std::rethrow_exception(e);
  } catch (const std::system_error& se) {
    const std::error_code code = se.code();
    if (code == std::errc::invalid_argument && is_special_file(path_)) {
      logger().debug("%s os error: %s", where_, se.what());
      raise(IoError::not_a_file(where_, path_), e);
    }
    if (!is_path_failure(code)) other_failure(ctx, se.what());
    logger().debug("%s os error: %s", where_, se.what());
    // A write into a folder that does not exist is a failed write: there is
    // no file that the caller expected to find.
    if (is_write_ && code == std::errc::no_such_file_or_directory) {
      raise(IoError::write_failed(where_, path_, {.reason = se.what()}), e);
    }
    throw map_os_error(e, where_, path_, {.operation = is_write_ ? IoOperation::write : IoOperation::read});
  } catch (const oru_io::Error& oe) {
    std::error_code ec;
    switch (oe.kind()) {
      case oru_io::ErrorKind::NotFound: path_failure(ctx, oe.what(), true, false);
      case oru_io::ErrorKind::OpenFailed: {
        const fs::file_status st = fs::status(path_, ec);
        path_failure(ctx, oe.what(), false, fs::exists(st) && !fs::is_regular_file(st));
      }
      case oru_io::ErrorKind::ParseFailed: parse_failure(ctx, oe.what());
      case oru_io::ErrorKind::InvalidArgument:
      case oru_io::ErrorKind::Unsupported: refusal(ctx, oe.what());
      default: other_failure(ctx, oe.what());
    }
  } catch (const engine::io::FileEngineError& fe) {
    if (fe.kind() == engine::io::FileErrorKind::Parse) engine_parse_failure(ctx, fe.what());
    other_failure(ctx, fe.what());
  } catch (const RuntimeError& re) {
    parse_failure(ctx, re.what());
  } catch (const ValueError& ve) {  // the checks of the data and the options
    refusal(ctx, ve.what());
  } catch (const TypeError& te) {  // a column of a type the format cannot hold
    refusal(ctx, te.what());
  } catch (const std::exception& ex) {
    other_failure(ctx, ex.what());
  }
  // The wrapper hands over std::exceptions only, and each branch above throws.
  std::terminate();
}

namespace {

/// A scan source whose failures are those of the scan that made it.
class MappedScanSource final : public frame::ScanSource {
 public:
  MappedScanSource(std::shared_ptr<const frame::ScanSource> source, IoOpCall call)
      : source_(std::move(source)), call_(std::move(call)) {}

  [[nodiscard]] frame::FrameSchema schema() const override {
    try {
      return source_->schema();
    } catch (const std::exception&) {
      call_.fail(std::current_exception());
    }
  }
  [[nodiscard]] bool accepts_filter(const frame::Expr& predicate) const override {
    try {
      return source_->accepts_filter(predicate);
    } catch (const std::exception&) {
      call_.fail(std::current_exception());
    }
  }
  [[nodiscard]] frame::DataFrame scan(const frame::ScanRequest& request) const override {
    try {
      return source_->scan(request);
    } catch (const engine::io::FrameEvaluationFailure& failure) {
      std::rethrow_exception(failure.cause());
    } catch (const std::exception&) {
      call_.fail(std::current_exception());
    }
  }
  [[nodiscard]] std::optional<frame::FrameSchema> expected_schema() const override {
    try {
      return source_->expected_schema();
    } catch (const std::exception&) {
      call_.fail(std::current_exception());
    }
  }
  [[nodiscard]] bool accepts_expected_filter(const frame::Expr& predicate,
                                             const frame::FrameSchema& expected) const override {
    try {
      return source_->accepts_expected_filter(predicate, expected);
    } catch (const std::exception&) {
      call_.fail(std::current_exception());
    }
  }
  [[nodiscard]] std::optional<frame::DataFrame> scan_expecting(
      const frame::ScanRequest& request, const frame::FrameSchema& expected,
      const std::vector<std::string>& checked) const override {
    try {
      return source_->scan_expecting(request, expected, checked);
    } catch (const std::exception&) {
      call_.fail(std::current_exception());
    }
  }
  void hold(const std::function<void()>& body) const override {
    // The body's own looks fail as mapped already; the hold's failures
    // (a file gone or changed too often) are mapped here.
    std::exception_ptr from_body;
    try {
      source_->hold([&] {
        from_body = nullptr;
        try {
          body();
        } catch (...) {
          from_body = std::current_exception();
          throw;
        }
      });
    } catch (const std::exception&) {
      if (from_body && std::current_exception() == from_body) throw;
      call_.fail(std::current_exception());
    }
  }
  [[nodiscard]] std::string describe() const override { return source_->describe(); }
  [[noreturn]] void column_not_found(const std::string& column) const override {
    try {
      source_->column_not_found(column);
    } catch (const std::exception&) {
      call_.fail(std::current_exception());
    }
    std::terminate();  // the source throws, and fail() throws what it maps that to
  }

 private:
  std::shared_ptr<const frame::ScanSource> source_;
  IoOpCall call_;
};

}  // namespace

frame::LazyFrame mapped_scan(std::shared_ptr<const frame::ScanSource> source, std::string_view fmt,
                             const fs::path& path) {
  return frame::LazyFrame(
      std::make_shared<const MappedScanSource>(std::move(source), IoOpCall::resumed("scan", fmt, path)));
}

std::string options_with_path(std::string_view key, const fs::path& path, std::string_view options_text) {
  std::string out = "{" + repr_text(key) + ": " + repr_text(path.string());
  if (options_text.size() > 2) {
    out += ", ";
    out += options_text.substr(1);
  } else {
    out += "}";
  }
  return out;
}

frame::DataFrame data_to_write(const Sample& sample) {
  const frame::DataFrame& data = oru::detail::internals(sample)._data();
  const InternalDesign& keys = oru::detail::internals(sample)._internal_design();
  std::vector<std::string> drop;
  for (const std::string& name : data.columns()) {
    const bool recorded = name == keys.stratum || name == keys.psu || name == keys.ssu;
    const bool suffixed = name.ends_with(oru::detail::INTERNAL_CONCAT_SUFFIX) ||
                          (!keys.suffix.empty() && name.ends_with(keys.suffix));
    if (recorded || suffixed) drop.push_back(name);
  }
  return drop.empty() ? data : data.drop(drop);
}

}  // namespace detail

// ---------------------------------------------------------------------------

void _preflight_read(const fs::path& path, std::string_view where, std::string_view fmt) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (!fs::exists(st)) throw IoError::not_found(std::string(where), path);
  if (!fs::is_regular_file(st)) throw IoError::not_a_file(std::string(where), path);

  const auto entry = std::find_if(detail::EXPECTED_EXTS.begin(), detail::EXPECTED_EXTS.end(),
                                  [&](const detail::FormatExts& f) { return f.fmt == fmt; });
  if (entry == detail::EXPECTED_EXTS.end()) return;
  const std::string ext = detail::last_extension(path);
  const std::string lower = ascii_lower(ext);
  if (std::find(entry->exts.begin(), entry->exts.end(), lower) != entry->exts.end()) return;
  const std::vector<std::string> expected(entry->exts.begin(), entry->exts.end());
  logger().warning("File extension '%s' may not match format '%s' (expected %s)", ext, fmt, repr_list(expected));
}

std::pair<std::string, std::string> _summarize_df(const frame::DataFrame& df) {
  return {std::to_string(df.height()), std::to_string(df.width())};
}

std::pair<std::string, std::string> _summarize_df(const frame::LazyFrame& lf) noexcept {
  try {
    return {"lazy", std::to_string(lf.columns().size())};
  } catch (...) {  // a summary never fails its read
    return {"?", "?"};
  }
}

std::string _summarize_columns(const std::optional<std::vector<std::string>>& cols) {
  if (!cols) return "all";
  const std::size_t shown = std::min<std::size_t>(cols->size(), 5);
  const std::vector<std::string> preview(cols->begin(), cols->begin() + static_cast<std::ptrdiff_t>(shown));
  return std::to_string(cols->size()) + " (preview=" + repr_list(preview) + ")";
}

void _attach_labels(Sample& sample, const LabelMap& labels_by_var) {
  LabelMap* own = sample.labels();
  if (own == nullptr) {
    oru::detail::internals(sample)._set_labels(labels_by_var);
    return;
  }
  for (const auto& [name, label] : labels_by_var) own->set(name, label);
}

const LabelMap& _collect_labels(const Sample& sample) {
  static const LabelMap empty;
  const LabelMap* own = sample.labels();
  return own != nullptr ? *own : empty;
}

}  // namespace oru::io
