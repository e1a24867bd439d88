#include "oru_io/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

#include "oru_io/error.hpp"

namespace oru_io::detail {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBufferSize = 1 << 16;

std::string errno_text(int err) { return std::strerror(err); }

// The process's file-creation mask, read without changing it (calling umask()
// to read it would race with other threads creating files).
mode_t current_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) {
      return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
    }
  }
  return 022;
}

// The file that `path` names once symbolic links are followed; a link to
// nothing names the file it would create. Gives up (keeping the last link)
// after as many links as the system follows itself.
std::string follow_links(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::error_code ec;
    const fs::path to = fs::read_symlink(path, ec);
    if (ec) return path;
    path = to.is_absolute() ? to.string() : (fs::path(path).parent_path() / to).lexically_normal().string();
  }
  return path;
}

}  // namespace

AtomicFile::AtomicFile(std::string target) : given_(std::move(target)) {
  const auto refuse = [this](ErrorKind kind, const std::string& why, int err) {
    throw Error(kind, "cannot write '" + given_ + "': " + why, given_, 0, err);
  };
  if (given_.empty() || !fs::path(given_).has_filename()) refuse(ErrorKind::InvalidArgument, "the path names no file", 0);
  target_ = follow_links(given_);
  const fs::path target_path(target_);

  struct stat st {};
  const bool exists = ::stat(target_.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) refuse(ErrorKind::OpenFailed, "it is a folder", EISDIR);
  if (exists && !S_ISREG(st.st_mode)) refuse(ErrorKind::OpenFailed, "it is not a regular file", EINVAL);

  fs::path folder = target_path.parent_path();
  if (folder.empty()) folder = ".";
  struct stat fst {};
  if (::stat(folder.c_str(), &fst) != 0 || !S_ISDIR(fst.st_mode)) {
    const int err = ::stat(folder.c_str(), &fst) != 0 ? errno : ENOTDIR;
    refuse(ErrorKind::NotFound, "the folder '" + folder.string() + "' does not exist", err);
  }
  // Replacing a file needs only the folder's permission; a file its owner
  // protected from writing is refused as writing into it would be.
  if (exists && ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EPERM)) {
    refuse(ErrorKind::OpenFailed, "permission denied", EACCES);
  }

  const std::string pattern = (folder / ".oru-XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) {
    const int err = errno;
    const bool refused = err == EACCES || err == EPERM;
    refuse(refused ? ErrorKind::OpenFailed : ErrorKind::WriteFailed, refused ? "permission denied" : errno_text(err),
           err);
  }
  temp_.assign(name.data());

  // mkstemp creates the file readable by its owner only; give the result the
  // permissions of the file it replaces, or those of a newly created file.
  mode_ = exists ? (st.st_mode & 07777) : (0666 & ~current_umask());
  if (::fchmod(fd_, mode_) != 0) {
    const int err = errno;
    discard();
    refuse(ErrorKind::WriteFailed, errno_text(err), err);
  }
  buffer_.reserve(kBufferSize);
}

AtomicFile::~AtomicFile() {
  if (!committed_) discard();
}

void AtomicFile::discard() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
}

bool AtomicFile::write_all(const char* data, std::size_t len) noexcept {
  std::size_t done = 0;
  while (done < len) {
    const ssize_t n = ::write(fd_, data + done, len - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      failure_ = errno_text(errno);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool AtomicFile::flush() noexcept {
  if (!failure_.empty() || fd_ < 0) return false;
  const bool ok = write_all(buffer_.data(), buffer_.size());
  buffer_.clear();
  return ok;
}

bool AtomicFile::write(const void* data, std::size_t len) noexcept {
  if (!failure_.empty() || fd_ < 0) return false;
  const char* bytes = static_cast<const char*>(data);
  if (buffer_.size() + len > kBufferSize && !flush()) return false;
  if (len >= kBufferSize) return write_all(bytes, len);
  buffer_.insert(buffer_.end(), bytes, bytes + len);
  return true;
}

void AtomicFile::commit() {
  const auto fail = [this](const std::string& why, int err) {
    discard();
    throw Error(ErrorKind::WriteFailed, "cannot write '" + given_ + "': " + why, given_, 0, err);
  };
  if (!failure_.empty()) fail(failure_, 0);
  if (!flush()) fail(failure_, 0);
  if (fd_ >= 0) {
    // A writer that opened the file by name may have replaced it: sync and
    // set the mode on whatever stands at the temporary name now.
    ::close(fd_);
    fd_ = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) fail(errno_text(errno), errno);
  }
  if (::fchmod(fd_, mode_) != 0) fail(errno_text(errno), errno);
  if (::fsync(fd_) != 0) fail(errno_text(errno), errno);
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) fail(errno_text(errno), errno);
  if (::rename(temp_.c_str(), target_.c_str()) != 0) fail(errno_text(errno), errno);
  committed_ = true;
  temp_.clear();
  // Make the rename itself durable; a failure here loses nothing already written.
  fs::path folder = fs::path(target_).parent_path();
  if (folder.empty()) folder = ".";
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace oru_io::detail
