/*
 * Turns file and operating system failures into errors with a fixed code, title and wording. The
 * functions in io_errors only fill ErrorInit records and throw nothing themselves on purpose; an
 * IoError built from such a record gets the family stamp in its constructor. map_os_error goes the
 * other way round: it starts from a caught exception, picks the matching kind by error code and
 * keeps the exception as the cause. Messages show a tidied path, while the extra data keeps the
 * path as the caller gave it.
 */
#include "oru/errors/io_errors.hpp"

#include <set>
#include <system_error>

#include "errors/text_util.hpp"

namespace oru {

namespace ed = errors_detail;

// The base takes over the arguments first, so the stamp is applied to a complete OruError.
IoError::IoError(std::string title, std::string detail, ErrorOptions options)
    : OruError(std::move(title), std::move(detail), std::move(options)) {
  stamp_family_code("IO_ERROR");
}

// Route for records from the builders below; it stamps the same family as the other constructor,
// so both ways of creating the error agree.
IoError::IoError(ErrorInit init) : OruError(std::move(init)) { stamp_family_code("IO_ERROR"); }

namespace io_errors {
namespace {

ValueDict path_extra(const std::filesystem::path& path) { return ValueDict{{"path", path.string()}}; }

// Shared by the builders whose detail is a fixed phrase followed by the path. For "a//b.csv",
// not_found yields the detail "No file at a/b.csv", while extra still holds "a//b.csv".
ErrorInit path_error(std::optional<std::string> where, const std::filesystem::path& path, const char* title,
                     const char* detail_head, const char* code) {
  return {title, ed::cat(detail_head, normalized_path(path)),
          ErrorOptions{.code = code, .where = std::move(where), .extra = path_extra(path)}};
}

// The reason when it says something, else the fixed text.
std::string reason_or(const std::optional<std::string>& reason, const char* fallback) {
  return reason && !reason->empty() ? *reason : std::string(fallback);
}

}  // namespace

// Works on the text alone and never touches the disk, so it also suits paths that do not exist.
// Empty and "." parts are dropped, but ".." stays, since resolving it could be wrong across
// symbolic links. "/data//./x/" becomes "/data/x".
std::string normalized_path(const std::filesystem::path& path) {
  const std::string s = path.string();
  // The leading slash is noted here because the loop drops the empty part in front of it.
  const bool absolute = !s.empty() && s.front() == '/';
  std::string out = absolute ? "/" : "";
  bool first = true;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t slash = s.find('/', i);
    const std::size_t end = slash == std::string::npos ? s.size() : slash;
    const std::string_view part(s.data() + i, end - i);
    if (!part.empty() && part != ".") {
      // Tests the flag and not out.empty(): for an absolute path out already holds "/", and a
      // second slash would give "//data".
      if (!first) out += '/';
      out += part;
      first = false;
    }
    // After the last part end equals s.size(), so this steps past the end and stops the loop.
    i = end + 1;
  }
  // Reached for "", "." and "./", where no part was kept; "/" does not come here because out
  // already holds the slash.
  if (out.empty()) return ".";
  return out;
}

ErrorInit not_found(std::optional<std::string> where, const std::filesystem::path& path) {
  return path_error(std::move(where), path, "File not found", "No file at ", "FILE_NOT_FOUND");
}

ErrorInit not_a_file(std::optional<std::string> where, const std::filesystem::path& path) {
  // Name what stands at the path; a folder, or nothing that can be looked
  // at, reads as a directory.
  std::error_code ec;
  // The overload with ec reports a failed lookup through the returned type instead of throwing, so
  // describing one error does not raise a file system error. It follows symbolic links, so the
  // target's type is named.
  const std::filesystem::file_type type = std::filesystem::status(path, ec).type();
  const char* head = "Expected a file, got directory: ";
  switch (type) {
    case std::filesystem::file_type::fifo: head = "Expected a file, got FIFO: "; break;
    case std::filesystem::file_type::character:
    case std::filesystem::file_type::block: head = "Expected a file, got device: "; break;
    case std::filesystem::file_type::socket: head = "Expected a file, got socket: "; break;
    default: break;
  }
  return path_error(std::move(where), path, "Not a file", head, "NOT_A_FILE");
}

ErrorInit permission_denied(std::optional<std::string> where, const std::filesystem::path& path) {
  return path_error(std::move(where), path, "Permission denied", "Access refused for path: ", "PERMISSION_DENIED");
}

ErrorInit unsupported_ext(std::optional<std::string> where, const std::filesystem::path& path,
                          const std::vector<std::string>& expected_exts) {
  // The set also removes duplicates that differ only in case: ".SAV", ".csv", ".sav" becomes
  // ".csv", ".sav", whatever order the caller used.
  std::set<std::string> exts;  // byte order of UTF-8 is code-point order
  for (const std::string& e : expected_exts) exts.insert(ed::to_lower(e));
  Value::List items(exts.begin(), exts.end());
  const Value tuple = Value::tuple(std::move(items));
  return {"Unsupported file extension",
          ed::cat("Path ", normalized_path(path), " does not match expected extensions ", tuple.repr(), "."),
          ErrorOptions{.code = "UNSUPPORTED_EXTENSION",
                       .where = std::move(where),
                       .extra = ValueDict{{"path", path.string()}, {"expected_exts", tuple}}}};
}

ErrorInit parse_failed(std::optional<std::string> where, const std::string& fmt, const std::filesystem::path& path,
                       ParseFailedOptions options) {
  // Null when the engine gave no message. An empty message is kept as empty in extra, although the
  // detail then shows the fixed sentence.
  Value engine_msg = options.engine_msg ? Value(*options.engine_msg) : Value();
  return {ed::cat(ed::to_upper(fmt), " parse error"),
          reason_or(options.engine_msg, "The underlying reader failed to parse the file."),
          ErrorOptions{.code = "READSTAT_PARSE_FAILED",
                       .where = std::move(where),
                       .hint = std::move(options.hint),
                       .extra = ValueDict{{"path", path.string()}, {"format", fmt}, {"engine_msg", engine_msg}}}};
}

// Records only the type name of got, so the payload itself is not carried along in the error.
ErrorInit engine_contract_violation(std::optional<std::string> where, const Value& got) {
  return {"Engine contract violation", "Adapter returned an unexpected shape or payload.",
          ErrorOptions{.code = "ENGINE_CONTRACT_VIOLATION",
                       .where = std::move(where),
                       .got = Value(got.type_name())}};
}

ErrorInit read_failed(std::optional<std::string> where, const std::filesystem::path& path, FailureOptions options) {
  return {"Unexpected read failure", reason_or(options.reason, "Read failed for an unknown reason."),
          ErrorOptions{.code = "IO_READ_FAILED", .where = std::move(where), .extra = path_extra(path)}};
}

ErrorInit write_failed(std::optional<std::string> where, const std::filesystem::path& path, FailureOptions options) {
  return {"Unexpected write failure", reason_or(options.reason, "Write failed for an unknown reason."),
          ErrorOptions{.code = "IO_WRITE_FAILED", .where = std::move(where), .extra = path_extra(path)}};
}

// Shares its code with read_failed, so code that handles errors by code sees both alike; the title
// and the fallback detail tell them apart.
ErrorInit read_refused(std::optional<std::string> where, const std::filesystem::path& path, FailureOptions options) {
  return {"Read refused", reason_or(options.reason, "The file cannot be read with these options."),
          ErrorOptions{.code = "IO_READ_FAILED", .where = std::move(where), .extra = path_extra(path)}};
}

// Pairs with write_failed in the same way, under IO_WRITE_FAILED.
ErrorInit write_refused(std::optional<std::string> where, const std::filesystem::path& path, FailureOptions options) {
  return {"Write refused", reason_or(options.reason, "The data cannot be written to this file."),
          ErrorOptions{.code = "IO_WRITE_FAILED", .where = std::move(where), .extra = path_extra(path)}};
}

}  // namespace io_errors

IoError map_os_error(const std::exception_ptr& e, std::optional<std::string> where, const std::filesystem::path& path,
                     MapOsErrorOptions options) {
  // Stays at its zero default unless the exception carries a code; zero matches none of the
  // conditions below, so such failures end as a general read or write failure.
  std::error_code code;
  std::string reason;
  if (e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::system_error& se) {  // filesystem_error and ios_base::failure too
      code = se.code();
      reason = se.what();
    } catch (const std::exception& ex) {
      reason = ex.what();
    } catch (...) {  // NOLINT(bugprone-empty-catch): a failure without a message gets the fixed detail
    }
  }
  IoError err = [&] {
    // Comparing with std::errc goes through the error category, so native codes match their
    // portable condition. These three tests come before the operation is looked at: a missing
    // folder during a write is still reported as not found.
    if (code == std::errc::no_such_file_or_directory) return IoError::not_found(where, path);
    if (code == std::errc::is_a_directory) return IoError::not_a_file(where, path);
    if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted) {
      return IoError::permission_denied(where, path);
    }
    // A failure of a write is a write failure, whatever its kind.
    if (options.operation == IoOperation::write) return IoError::write_failed(where, path, {.reason = reason});
    return IoError::read_failed(where, path, {.reason = reason});
  }();
  // Set after the choice, so every mapped kind carries the original exception.
  err.set_cause(e);
  return err;
}

}  // namespace oru
