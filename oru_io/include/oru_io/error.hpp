#pragma once
// The one exception type of oru_io.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace oru_io {

/// What went wrong, coarse enough for a caller to map onto its own error family.
enum class ErrorKind : std::uint8_t {
  NotFound,         ///< the file to read, or the folder to write into, does not exist
  OpenFailed,       ///< the path exists but cannot be opened (a folder, no permission)
  ParseFailed,      ///< the file is not a valid file of the format, or is truncated or corrupt
  Unsupported,      ///< valid input that the format or this library cannot handle
  InvalidArgument,  ///< the table, the labels or an option is malformed
  WriteFailed,      ///< the output could not be written (disk full, permission, rename)
};

/// The name of a kind, such as "parse failed".
const char* to_string(ErrorKind kind) noexcept;

/// Every failure of oru_io is an Error. `what()` is a complete sentence that
/// names the file and, for parse failures, carries ReadStat's own message.
class Error : public std::runtime_error {
 public:
  Error(ErrorKind kind, const std::string& message, std::string path = {}, int readstat_code = 0, int os_error = 0);

  ErrorKind kind() const noexcept { return kind_; }
  /// The file concerned; empty when the error is about an argument alone.
  const std::string& path() const noexcept { return path_; }
  /// ReadStat's error code, 0 when the failure did not come from ReadStat.
  int readstat_code() const noexcept { return readstat_code_; }
  /// The operating system's error number behind the failure (errno), 0 when
  /// it did not come from the operating system.
  int os_error() const noexcept { return os_error_; }

 private:
  ErrorKind kind_;
  std::string path_;
  int readstat_code_;
  int os_error_;
};

}  // namespace oru_io
