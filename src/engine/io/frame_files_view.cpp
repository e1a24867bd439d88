// The copies of CSV files that DuckDB reads in their place (CsvView): made
// from the version of the file a read holds, when the read first asks for
// one, and dropped when the read ends, so that nothing between reads keeps
// a descriptor or a copy of a file.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/io/frame_files_internal.hpp"
#include "oru/value.hpp"

namespace oru::engine::io::detail {

namespace {

/// "the CSV file '...' is read through a copy of its bytes with ...": why
/// a read of the file at `path` writes a file.
std::string copied_file(const std::string& path, const CsvView& view) {
  const CopyChanges& c = view.changes();
  std::string why;
  const auto add = [&](bool made, const char* change) {
    if (made) why += std::string(why.empty() ? "" : " and ") + change;
  };
  add(c.line_ends_made_one_kind, "its line ends made one kind");
  add(c.comment_lines_marked, "its comment lines marked or left out");
  add(c.mark_dropped, "the byte order mark before its first comment line left out");
  add(c.nul_past_columns > 0, "the NUL bytes of fields past its first record's replaced");
  return "the CSV file " + repr_text(path) + " is read through a copy of its bytes with " + why;
}

/// The refusal of a copy that the process's file-size limit does not let it write.
[[noreturn]] void refuse_size_limit(const std::string& path, const CsvView& view, std::uint64_t limit) {
  throw FileEngineError(FileErrorKind::Io, path,
                        copied_file(path, view) + ", which this process may not write: its file-size limit " +
                            "(ulimit -f) is " + std::to_string(limit) +
                            " bytes; raise the limit above the size of the file");
}

/// One copy of a file's bytes, open for the read that made it.
class HeldCsvCopy {
 public:
  HeldCsvCopy(const std::string& path, const CsvView& view) : path_(path), view_(view) {
    open_file();
    try {
      struct rlimit limit {};
      const bool limited = ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
      std::uint64_t written = 0;
      // The limit is checked before each write: writing past it would end
      // the process (SIGXFSZ), where a read of a file may only fail.
      comment_ = write_csv_view(path, view, [&](std::string_view bytes) {
        if (limited && written + bytes.size() > limit.rlim_cur) refuse_size_limit(path_, view_, limit.rlim_cur);
        write_all(bytes, limited ? limit.rlim_cur : 0);
        written += bytes.size();
      }, [&] {
        if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
          os_failure("cannot hold a copy of the CSV file", path_, errno);
        }
        written = 0;
      }, lines_);
    } catch (...) {
      close_file();
      throw;
    }
  }
  HeldCsvCopy(const HeldCsvCopy&) = delete;
  HeldCsvCopy& operator=(const HeldCsvCopy&) = delete;
  ~HeldCsvCopy() { close_file(); }

  [[nodiscard]] const std::string& name() const noexcept { return name_; }
  [[nodiscard]] const std::optional<char>& comment() const noexcept { return comment_; }
  [[nodiscard]] const CopyLines& lines() const noexcept { return lines_; }

 private:
  /// A memory file, by its name in /proc; where the system has no such
  /// names, a temporary file, by its path until the copy is dropped.
  void open_file() {
    fd_ = ::memfd_create("oru-csv", MFD_CLOEXEC);
    if (fd_ >= 0) {
      name_ = name_of_open_file(fd_);
      if (!name_.empty()) return;
      ::close(fd_);
      fd_ = -1;
    } else if (errno == EMFILE || errno == ENFILE || errno == ENOMEM) {
      os_failure("cannot hold a copy of the CSV file", path_, errno);
    }
    // The folder TMPDIR names, as the system's tools take it, else /tmp.
    const char* tmpdir = std::getenv("TMPDIR");
    const std::filesystem::path folder = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    std::string name = folder / "oru-csv-XXXXXX";
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) {
      const int err = errno;
      throw FileEngineError(FileErrorKind::Io, path_,
                            copied_file(path_, view_) +
                                ", which needs /proc (not mounted here) or a temporary folder this process may "
                                "write to (" +
                                repr_text(folder.string()) + ": " + std::generic_category().message(err) +
                                "); mount /proc, or set TMPDIR to a folder this process may write to");
    }
    name_ = std::move(name);
    temporary_ = true;
  }

  void close_file() noexcept {
    if (fd_ < 0) return;
    if (temporary_) ::unlink(name_.c_str());
    ::close(fd_);
    fd_ = -1;
  }

  void write_all(std::string_view bytes, std::uint64_t limit) {
    while (!bytes.empty()) {
      const ::ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      // Past a file-size limit that SIGXFSZ does not end the process at.
      if (n < 0 && errno == EFBIG) refuse_size_limit(path_, view_, limit);
      if (n < 0) os_failure("cannot hold a copy of the CSV file", path_, errno);
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  std::string path_;
  CsvView view_;
  int fd_ = -1;
  std::string name_;
  bool temporary_ = false;
  std::optional<char> comment_;
  CopyLines lines_;
};

/// A copy made by this thread's read of the file at `path`, for the view
/// read with `options` that makes `changes`.
struct CopyEntry {
  std::string path;
  std::string options;  // the view's, as text
  CopyChanges changes;
  std::shared_ptr<const HeldCsvCopy> copy;
};

/// The copies this thread's reads hold: one per file, the latest view
/// asked for (a read that turns to another view of its file does not come
/// back to the first).
std::vector<CopyEntry>& held_copies() {
  thread_local std::vector<CopyEntry> copies;
  return copies;
}

/// The names every copy made for the file at `path` by this thread's read
/// had, for its messages.
std::vector<std::pair<std::string, std::string>>& copy_names() {
  thread_local std::vector<std::pair<std::string, std::string>> names;
  return names;
}

}  // namespace

namespace {

/// The copy of the file at `path` that `view` describes, held by this
/// thread's read: made when the read first asks for it.
const HeldCsvCopy& held_copy(const std::string& path, const CsvView& view) {
  std::string options = view.options().to_string();
  std::vector<CopyEntry>& copies = held_copies();
  for (const CopyEntry& entry : copies) {
    if (entry.path == path && entry.changes == view.changes() && entry.options == options) return *entry.copy;
  }
  // A copy of another view of the file is no longer read: dropped first,
  // so that a read holds one copy of its file at a time.
  std::erase_if(copies, [&](const CopyEntry& entry) { return entry.path == path; });
  auto copy = std::make_shared<const HeldCsvCopy>(path, view);
  copy_names().emplace_back(path, copy->name());
  copies.push_back({path, std::move(options), view.changes(), copy});
  return *copy;
}

}  // namespace

CsvCopyName csv_copy(const std::string& path, const CsvView& view) {
  const HeldCsvCopy& copy = held_copy(path, view);
  return {copy.name(), copy.comment()};
}

std::size_t csv_file_line(const std::string& path, const CsvView& view, std::size_t line) {
  // Only a copy whose comment lines are marked leaves any out.
  if (!view.comment_lines_marked()) return line;
  // DuckDB names a line of the copy it has just read, which the read holds
  // still; one released since is made again, as a statement would.
  return held_copy(path, view).lines().file_line(line);
}

void release_csv_copies(const std::string& path) noexcept {
  std::erase_if(held_copies(), [&](const CopyEntry& entry) { return entry.path == path; });
}

void drop_csv_copies(const std::string& path) noexcept {
  release_csv_copies(path);
  std::erase_if(copy_names(), [&](const auto& entry) { return entry.first == path; });
}

std::string without_copy_names(const std::string& path, std::string message) {
  for (const auto& [file, name] : copy_names()) {
    if (file == path) message = renamed_in(std::move(message), name, path);
  }
  return message;
}

}  // namespace oru::engine::io::detail
