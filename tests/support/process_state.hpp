#pragma once
// Scoped changes of process state for tests: environment variables,
// the stream behind std::cerr, and a pseudo-terminal on standard error.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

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

}  // namespace oru_test
