#include "atomic_file.hpp"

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

}  // namespace

AtomicFile::AtomicFile(std::string target) : target_(std::move(target)) {
  const fs::path target_path(target_);
  if (target_.empty() || !target_path.has_filename()) {
    throw Error(ErrorKind::InvalidArgument, "cannot write '" + target_ + "': the path names no file", target_);
  }
  std::error_code ec;
  if (fs::is_directory(target_path, ec)) {
    throw Error(ErrorKind::OpenFailed, "cannot write '" + target_ + "': it is a folder", target_);
  }
  fs::path folder = target_path.parent_path();
  if (folder.empty()) folder = ".";
  if (!fs::is_directory(folder, ec)) {
    throw Error(ErrorKind::NotFound,
                "cannot write '" + target_ + "': the folder '" + folder.string() + "' does not exist", target_);
  }

  std::string pattern = (folder / ("." + target_path.filename().string() + ".tmp-XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) {
    const int err = errno;
    throw Error(ErrorKind::WriteFailed, "cannot write '" + target_ + "': " + errno_text(err), target_);
  }
  temp_.assign(name.data());

  // mkstemp creates the file readable by its owner only; give the result the
  // permissions of the file it replaces, or those of a newly created file.
  struct stat st {};
  const mode_t mode = ::stat(target_.c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~current_umask());
  if (::fchmod(fd_, mode) != 0) {
    const int err = errno;
    discard();
    throw Error(ErrorKind::WriteFailed, "cannot write '" + target_ + "': " + errno_text(err), target_);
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
  const auto fail = [this](const std::string& why) {
    discard();
    throw Error(ErrorKind::WriteFailed, "cannot write '" + target_ + "': " + why, target_);
  };
  if (!failure_.empty()) fail(failure_);
  if (!flush()) fail(failure_);
  if (::fsync(fd_) != 0) fail(errno_text(errno));
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) fail(errno_text(errno));
  if (::rename(temp_.c_str(), target_.c_str()) != 0) fail(errno_text(errno));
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
