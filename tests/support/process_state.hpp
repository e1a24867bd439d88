#pragma once
// Scoped changes of process state for tests: environment variables,
// the stream behind std::cerr, a pseudo-terminal on standard error, a pipe on
// standard output, and streams marked as terminals.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <iostream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "oru/ui/console.hpp"

namespace oru_test {

/// Sets (a value) or unsets (nullopt) environment variables and restores
/// every one of them when it goes out of scope.
class EnvGuard {
 public:
  using Setting = std::pair<std::string, std::optional<std::string>>;
  EnvGuard(std::initializer_list<Setting> settings) {
    for (const auto& [name, value] : settings) set(name, value);
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  ~EnvGuard() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
  }
  void set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    apply(name, value);
  }

 private:
  static void apply(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::vector<Setting> saved_;
};

/// Everything written to std::cerr goes to a string while it lives.
class CaptureCerr {
 public:
  CaptureCerr() : old_(std::cerr.rdbuf(buffer_.rdbuf())) {}
  CaptureCerr(const CaptureCerr&) = delete;
  CaptureCerr& operator=(const CaptureCerr&) = delete;
  ~CaptureCerr() { std::cerr.rdbuf(old_); }
  std::string text() const { return buffer_.str(); }

 private:
  std::ostringstream buffer_;
  std::streambuf* old_;
};

/// Puts a pseudo-terminal (100 columns) on file descriptor 2 while it lives,
/// so that std::cerr counts as a terminal. ok() is false when no
/// pseudo-terminal could be opened.
class StderrTerminal {
 public:
  StderrTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const char* name = ::ptsname(master_);
    if (name == nullptr) return;
    slave_ = ::open(name, O_RDWR | O_NOCTTY);
    if (slave_ < 0) return;
    struct winsize ws {};
    ws.ws_col = 100;
    ws.ws_row = 30;
    ::ioctl(slave_, TIOCSWINSZ, &ws);
    std::cerr.flush();
    saved_ = ::dup(2);
    if (saved_ < 0 || ::dup2(slave_, 2) < 0) return;
    ok_ = true;
  }
  StderrTerminal(const StderrTerminal&) = delete;
  StderrTerminal& operator=(const StderrTerminal&) = delete;
  ~StderrTerminal() {
    if (ok_) ::dup2(saved_, 2);
    for (int fd : {saved_, slave_, master_})
      if (fd >= 0) ::close(fd);
  }
  bool ok() const { return ok_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  int saved_ = -1;
  bool ok_ = false;
};

/// Makes file descriptor 1 the write end of a pipe while it lives, so that
/// std::cout writes into a pipe as in `program | less`. finish() restores
/// standard output and gives everything written meanwhile. ok() is false
/// when no pipe could be made.
class StdoutPipe {
 public:
  StdoutPipe() {
    int fds[2] = {-1, -1};
    if (::pipe(fds) != 0) return;
    std::cout.flush();
    std::fflush(stdout);
    saved_ = ::dup(1);
    if (saved_ < 0 || ::dup2(fds[1], 1) < 0) {
      for (int fd : {fds[0], fds[1], saved_})
        if (fd >= 0) ::close(fd);
      saved_ = -1;
      return;
    }
    ::close(fds[1]);
    read_end_ = fds[0];
    // Read while the test writes, so that a full pipe never blocks it.
    reader_ = std::thread([this] {
      char buf[4096];
      for (ssize_t n; (n = ::read(read_end_, buf, sizeof buf)) > 0;) text_.append(buf, static_cast<std::size_t>(n));
    });
    ok_ = true;
  }
  StdoutPipe(const StdoutPipe&) = delete;
  StdoutPipe& operator=(const StdoutPipe&) = delete;
  ~StdoutPipe() { (void)finish(); }
  bool ok() const { return ok_; }
  std::string finish() {
    if (!ok_) return text_;
    ok_ = false;
    std::cout.flush();
    std::fflush(stdout);
    ::dup2(saved_, 1);  // closes the last write end: the reader sees the end
    ::close(saved_);
    reader_.join();
    ::close(read_end_);
    return text_;
  }

 private:
  int saved_ = -1;
  int read_end_ = -1;
  std::thread reader_;
  std::string text_;
  bool ok_ = false;
};

/// Marks a stream as a terminal (console::force_terminal) while it lives.
class ForcedTerminal {
 public:
  explicit ForcedTerminal(std::ostream& stream) : stream_(stream) { oru::console::force_terminal(stream_); }
  ForcedTerminal(const ForcedTerminal&) = delete;
  ForcedTerminal& operator=(const ForcedTerminal&) = delete;
  ~ForcedTerminal() { oru::console::force_terminal(stream_, false); }

 private:
  std::ostream& stream_;
};

}  // namespace oru_test
