#pragma once
// A file written under a temporary name beside its target and renamed over
// the target only once complete: every writer of oru and oru_io (data files,
// the companion formats, the labelling catalogue, the dataset cache) goes
// through it, so that a failed write leaves the old file as it was and no
// temporary file behind.
//
// - A symbolic link is written through: the file it points to is replaced
//   and the link stays.
// - The new file keeps the mode of the file it replaces; a new file gets the
//   mode of any newly created file (0666 less the process's umask).
// - A target this process may not write, or a folder it may not create files
//   in, is refused before anything is written (OpenFailed, errno EACCES).
// - Something at the target that is not a regular file (a folder, a FIFO, a
//   device) is refused (OpenFailed).
// - The temporary name is short (".oru-" and six characters), so a target
//   whose name is as long as the file system allows can still be written.

#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

namespace oru_io::detail {

class AtomicFile {
 public:
  /// Creates the temporary file in the folder of `target`. Throws Error:
  /// NotFound when the folder does not exist (or a part of it is no folder),
  /// OpenFailed when `target` is not a regular file or may not be written,
  /// InvalidArgument when the path names no file, WriteFailed otherwise. The
  /// error carries the operating system's errno where there is one.
  explicit AtomicFile(std::string target);
  /// Removes the temporary file unless `commit` succeeded.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  /// Buffers and writes bytes; false after the first failure (see `failure`).
  bool write(const void* data, std::size_t len) noexcept;
  /// Writes out what `write` has buffered, so that the temporary file can be
  /// read before `commit`; false after the first failure (see `failure`).
  bool flush() noexcept;
  /// Why writing failed, or empty.
  const std::string& failure() const noexcept { return failure_; }
  /// The temporary file, for a writer that opens it by name instead of
  /// calling `write`. It exists (empty) until `commit` or destruction.
  const std::string& temp_path() const noexcept { return temp_; }
  /// Flushes, syncs and renames over the target. Throws Error(WriteFailed).
  void commit();

  /// The file replaced: the target given, or the file its links point to.
  const std::string& target() const noexcept { return target_; }

 private:
  bool write_all(const char* data, std::size_t len) noexcept;
  void discard() noexcept;

  std::string given_;   // the path as the caller gave it, for messages
  std::string target_;  // after following symbolic links
  std::string temp_;
  int fd_ = -1;
  mode_t mode_ = 0;
  bool committed_ = false;
  std::vector<char> buffer_;
  std::string failure_;
};

}  // namespace oru_io::detail
