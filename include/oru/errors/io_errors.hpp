#pragma once
// IoError: structured I/O errors for reads/writes across SPSS/Stata/SAS.
//
// An error built without a code (or with "ORU_ERROR") carries "IO_ERROR".
// The factories return the error for the caller to throw; map_os_error turns
// an operating-system failure into the matching factory's error:
//
//   try { ... } catch (...) {
//     throw oru::map_os_error(std::current_exception(), "io.read_csv", path);
//   }
#include <concepts>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "oru/errors/base_errors.hpp"

namespace oru {

namespace io_errors {

struct ParseFailedOptions {
  /// The underlying reader's message; empty or unset gives a fixed detail.
  std::optional<std::string> engine_msg{};
  std::optional<std::string> hint = "Ensure the file is a valid, uncorrupted data file of the expected format.";
};
struct FailureOptions {
  /// Why the operation failed; empty or unset gives a fixed detail.
  std::optional<std::string> reason{};
};

ErrorInit not_found(std::optional<std::string> where, const std::filesystem::path& path);
ErrorInit not_a_file(std::optional<std::string> where, const std::filesystem::path& path);
ErrorInit permission_denied(std::optional<std::string> where, const std::filesystem::path& path);
ErrorInit unsupported_ext(std::optional<std::string> where, const std::filesystem::path& path,
                          const std::vector<std::string>& expected_exts);
ErrorInit parse_failed(std::optional<std::string> where, const std::string& fmt, const std::filesystem::path& path,
                       ParseFailedOptions options);
ErrorInit engine_contract_violation(std::optional<std::string> where, const Value& got);
ErrorInit read_failed(std::optional<std::string> where, const std::filesystem::path& path, FailureOptions options);
ErrorInit write_failed(std::optional<std::string> where, const std::filesystem::path& path, FailureOptions options);
ErrorInit read_refused(std::optional<std::string> where, const std::filesystem::path& path, FailureOptions options);
ErrorInit write_refused(std::optional<std::string> where, const std::filesystem::path& path, FailureOptions options);

/// The path as the details write it: separators merged, "." segments and a
/// trailing separator dropped, ".." kept, an empty path written ".".
std::string normalized_path(const std::filesystem::path& path);

}  // namespace io_errors

class IoError : public OruError {
 public:
  IoError(std::string title, std::string detail, ErrorOptions options = {});
  explicit IoError(ErrorInit init);

  [[nodiscard]] std::string_view type_name() const noexcept override { return "IoError"; }
  [[nodiscard]] std::string repr() const override { return full_repr(); }

  /// "File not found" (FILE_NOT_FOUND); extra["path"] holds the path as given.
  template <std::derived_from<IoError> Self = IoError>
  static Self not_found(std::optional<std::string> where, const std::filesystem::path& path) {
    return Self(io_errors::not_found(std::move(where), path));
  }
  /// "Not a file": a directory where a file was expected (NOT_A_FILE). The
  /// detail names a FIFO, a device or a socket found at the path instead.
  template <std::derived_from<IoError> Self = IoError>
  static Self not_a_file(std::optional<std::string> where, const std::filesystem::path& path) {
    return Self(io_errors::not_a_file(std::move(where), path));
  }
  /// "Permission denied" (PERMISSION_DENIED).
  template <std::derived_from<IoError> Self = IoError>
  static Self permission_denied(std::optional<std::string> where, const std::filesystem::path& path) {
    return Self(io_errors::permission_denied(std::move(where), path));
  }
  /// "Unsupported file extension" (UNSUPPORTED_EXTENSION); the expected
  /// extensions lower-cased, de-duplicated and sorted.
  template <std::derived_from<IoError> Self = IoError>
  static Self unsupported_ext(std::optional<std::string> where, const std::filesystem::path& path,
                              const std::vector<std::string>& expected_exts) {
    return Self(io_errors::unsupported_ext(std::move(where), path, expected_exts));
  }
  /// "<FMT> parse error" (READSTAT_PARSE_FAILED).
  template <std::derived_from<IoError> Self = IoError>
  static Self parse_failed(std::optional<std::string> where, const std::string& fmt,
                           const std::filesystem::path& path, io_errors::ParseFailedOptions options = {}) {
    return Self(io_errors::parse_failed(std::move(where), fmt, path, std::move(options)));
  }
  /// "Engine contract violation" (ENGINE_CONTRACT_VIOLATION); got is the
  /// name of the value's type, never the value.
  template <std::derived_from<IoError> Self = IoError>
  static Self engine_contract_violation(std::optional<std::string> where, const Value& got) {
    return Self(io_errors::engine_contract_violation(std::move(where), got));
  }
  /// "Unexpected read failure" (IO_READ_FAILED).
  template <std::derived_from<IoError> Self = IoError>
  static Self read_failed(std::optional<std::string> where, const std::filesystem::path& path,
                          io_errors::FailureOptions options = {}) {
    return Self(io_errors::read_failed(std::move(where), path, std::move(options)));
  }
  /// "Unexpected write failure" (IO_WRITE_FAILED): a write that failed for a
  /// reason outside the data (a full disk, a failed rename).
  template <std::derived_from<IoError> Self = IoError>
  static Self write_failed(std::optional<std::string> where, const std::filesystem::path& path,
                           io_errors::FailureOptions options = {}) {
    return Self(io_errors::write_failed(std::move(where), path, std::move(options)));
  }
  /// "Read refused" (IO_READ_FAILED, as for read_failed): a read that the
  /// reader's own checks refused because an option does not fit the file or
  /// the file holds what the reader cannot give back as written (`columns`
  /// naming a column the file does not hold, a header line the file spells
  /// twice). The detail, `reason` when it is a non-empty text, says what and
  /// where; otherwise "The file cannot be read with these options.".
  template <std::derived_from<IoError> Self = IoError>
  static Self read_refused(std::optional<std::string> where, const std::filesystem::path& path,
                           io_errors::FailureOptions options = {}) {
    return Self(io_errors::read_refused(std::move(where), path, std::move(options)));
  }
  /// "Write refused" (IO_WRITE_FAILED, as for write_failed): a write that the
  /// writer's own checks refused before touching the file, because the data,
  /// the labels or an option cannot be written to the format (a name the
  /// format does not allow, a value out of range, an unknown option value).
  /// The detail, `reason` when it is a non-empty text, says what and where;
  /// otherwise "The data cannot be written to this file.".
  template <std::derived_from<IoError> Self = IoError>
  static Self write_refused(std::optional<std::string> where, const std::filesystem::path& path,
                            io_errors::FailureOptions options = {}) {
    return Self(io_errors::write_refused(std::move(where), path, std::move(options)));
  }
};

/// Whether a failed operation was reading or writing.
enum class IoOperation : std::uint8_t { read, write };

struct MapOsErrorOptions {
  IoOperation operation = IoOperation::read;
};

/// The IoError for a failure `e` of a file operation on `path`: no such
/// file gives not_found, a directory not_a_file, EACCES or EPERM
/// permission_denied; any other failure read_failed (write_failed when the
/// operation was a write) with the failure's message as the reason. The
/// failure is kept as the error's cause.
IoError map_os_error(const std::exception_ptr& e, std::optional<std::string> where, const std::filesystem::path& path,
                     MapOsErrorOptions options = {});

}  // namespace oru
