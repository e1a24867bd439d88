#pragma once
// A file written under a temporary name beside its target and renamed over
// the target only once complete.

#include <cstddef>
#include <string>
#include <vector>

namespace oru_io::detail {

class AtomicFile {
 public:
  /// Creates the temporary file in the folder of `target`. Throws Error
  /// (NotFound when the folder does not exist, OpenFailed when `target` is a
  /// folder, WriteFailed otherwise).
  explicit AtomicFile(std::string target);
  /// Removes the temporary file unless `commit` succeeded.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  /// Buffers and writes bytes; false after the first failure (see `failure`).
  bool write(const void* data, std::size_t len) noexcept;
  /// Why writing failed, or empty.
  const std::string& failure() const noexcept { return failure_; }
  /// Flushes, syncs and renames over the target. Throws Error(WriteFailed).
  void commit();

  const std::string& target() const noexcept { return target_; }

 private:
  bool write_all(const char* data, std::size_t len) noexcept;
  bool flush() noexcept;
  void discard() noexcept;

  std::string target_;
  std::string temp_;
  int fd_ = -1;
  bool committed_ = false;
  std::vector<char> buffer_;
  std::string failure_;
};

}  // namespace oru_io::detail
