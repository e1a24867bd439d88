#pragma once
// Named loggers in a dotted hierarchy.
//
// get_logger("oru.io.base") returns the same logger for the same name, for
// the life of the process, from any thread; its ancestors ("oru.io", "oru")
// are created with it, and every logger sits below the root logger.
//
// Levels: a logger lets a record through when the record's level is at or
// above its effective level: its own level when it has one, else the level of
// its nearest ancestor that has one, else NOTSET (everything). The root logger
// starts at WARNING. The test is one atomic read, so a disabled call costs
// next to nothing and never formats its message.
//
// Handlers: a record that gets through goes to the handlers of the logger,
// then, while propagation is on, to those of each ancestor in turn; each
// handler applies its own level. Ancestors' levels play no part once a record
// is through.
//
// Last resort: when a record meets no handler at all on its way (no logger of
// the chain has one), it goes to the last-resort handler, which by default
// writes the messages of WARNING and above to std::cerr, one per line, so that
// errors are not lost while logging is unconfigured. A handler of any level
// anywhere on the way (a NullHandler included) keeps the last resort silent.
//
// The library's logger: "oru" starts with one NullHandler, no level of its own
// and propagation on. The library's records therefore print nothing until the
// caller attaches a handler to "oru" or to the root logger (or sets up logging
// through enable_logging), and they never reach the last resort.
//
// Handlers that throw: the exception is caught, a note goes to std::cerr, and
// the remaining handlers still run; a logging call never fails because of a handler.
#include <array>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "oru/logging/handler.hpp"
#include "oru/logging/record.hpp"

namespace oru::logging {

class Logger {
 public:
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  /// The dotted name; "root" for the root logger.
  [[nodiscard]] const std::string& name() const noexcept { return name_; }
  /// The logger one level up; null for the root logger.
  [[nodiscard]] Logger* parent() const noexcept { return parent_; }

  /// Sets the logger's own level; NOTSET removes it, so the logger inherits
  /// again. ValueError for a negative level.
  void set_level(int level);
  /// The logger's own level, NOTSET when it has none.
  [[nodiscard]] int level() const noexcept { return level_.load(std::memory_order_relaxed); }
  [[nodiscard]] int effective_level() const noexcept { return effective_.load(std::memory_order_relaxed); }
  [[nodiscard]] bool is_enabled_for(int level) const noexcept { return level >= effective_level(); }

  /// Appends a handler; a handler already attached stays where it is.
  /// ValueError for a null handler.
  void add_handler(std::shared_ptr<Handler> handler);
  /// Detaches a handler; nothing happens when it is not attached.
  void remove_handler(const std::shared_ptr<Handler>& handler);
  void clear_handlers();
  [[nodiscard]] std::vector<std::shared_ptr<Handler>> handlers() const;

  /// Whether records go on to the ancestors' handlers (default true).
  void set_propagate(bool propagate) noexcept { propagate_.store(propagate, std::memory_order_relaxed); }
  [[nodiscard]] bool propagate() const noexcept { return propagate_.load(std::memory_order_relaxed); }

  /// Logs at a level, with printf-style arguments (see format_message). The
  /// arguments are formatted only when a handler needs the text.
  template <class... Args>
  void log(int level, std::string_view format, const Args&... args) const {
    if (is_enabled_for(level)) dispatch(level, format, pack(args...), nullptr, nullptr);
  }
  template <class... Args>
  void debug(std::string_view format, const Args&... args) const {
    log(DEBUG, format, args...);
  }
  template <class... Args>
  void info(std::string_view format, const Args&... args) const {
    log(INFO, format, args...);
  }
  template <class... Args>
  void warning(std::string_view format, const Args&... args) const {
    log(WARNING, format, args...);
  }
  template <class... Args>
  void error(std::string_view format, const Args&... args) const {
    log(ERROR, format, args...);
  }
  template <class... Args>
  void critical(std::string_view format, const Args&... args) const {
    log(CRITICAL, format, args...);
  }
  /// Logs with extra fields attached to the record.
  template <class... Args>
  void log_extra(int level, const Fields& extra, std::string_view format, const Args&... args) const {
    if (is_enabled_for(level)) dispatch(level, format, pack(args...), &extra, nullptr);
  }
  /// Logs at ERROR with the exception being handled (std::current_exception())
  /// attached; meant for catch blocks.
  template <class... Args>
  void exception(std::string_view format, const Args&... args) const {
    if (is_enabled_for(ERROR)) dispatch(ERROR, format, pack(args...), nullptr, std::current_exception());
  }

 private:
  friend struct Registry;
  Logger(std::string name, Logger* parent);

  template <class... Args>
  static std::array<detail::FormatArg, sizeof...(Args)> pack(const Args&... args) {
    return {detail::make_arg(args)...};
  }
  void dispatch(int level, std::string_view format, std::span<const detail::FormatArg> args, const Fields* extra,
                std::exception_ptr exception) const;

  using HandlerList = std::vector<std::shared_ptr<Handler>>;
  std::string name_;
  Logger* parent_;
  std::atomic<int> level_{NOTSET};
  std::atomic<int> effective_{NOTSET};
  std::atomic<bool> propagate_{true};
  mutable std::mutex handlers_mutex_;
  std::shared_ptr<const HandlerList> handlers_;
};

/// The logger of that name; the empty name gives the root logger. ValueError
/// for a name with an empty part ("a..b", ".a", "a.").
[[nodiscard]] Logger& get_logger(std::string_view name);
[[nodiscard]] Logger& root_logger();

/// Replaces the last-resort handler; null turns the last resort off.
void set_last_resort(std::shared_ptr<Handler> handler);
[[nodiscard]] std::shared_ptr<Handler> last_resort();

}  // namespace oru::logging
