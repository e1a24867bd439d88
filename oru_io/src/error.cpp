/*
 * Turns error kinds into fixed lower-case phrases and builds the exception, handing the message to
 * std::runtime_error and keeping the kind, the path and both numeric codes beside it.
 */
#include "oru_io/error.hpp"

#include <utility>

namespace oru_io {

const char* to_string(ErrorKind kind) noexcept {
  switch (kind) {
    case ErrorKind::NotFound: return "not found";
    case ErrorKind::OpenFailed: return "open failed";
    case ErrorKind::ParseFailed: return "parse failed";
    case ErrorKind::Unsupported: return "unsupported";
    case ErrorKind::InvalidArgument: return "invalid argument";
    case ErrorKind::WriteFailed: return "write failed";
  }
  // Reached only by a value outside the enumerators listed above.
  return "unknown";
}

Error::Error(ErrorKind kind, const std::string& message, std::string path, int readstat_code, int os_error)
    : std::runtime_error(message),
      kind_(kind),
      path_(std::move(path)),
      readstat_code_(readstat_code),
      os_error_(os_error) {}

}  // namespace oru_io
