#pragma once
// Opt-in logging. The library logs through loggers below "oru", which
// discards records until the caller switches output on with enable_logging
// or enable_debug (one handler on standard error, styled or plain), or
// changes a level for a scope with temporary_log_level.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "oru/logging/logging.hpp"

namespace oru::utils {

struct LoggingOptions {
  /// The styled handler (true), the plain one (false), or, unset, the choice
  /// of should_use_styled() for standard error.
  std::optional<bool> use_styled{};
  /// Detach the target's handlers first (they are not closed).
  bool replace_handlers = false;
  /// The logger to configure; empty means the root logger. A named logger
  /// that gets a new handler stops propagating to the root logger.
  std::string logger_name{};
};

/// Configures one logger with one handler on standard error and returns the
/// handler active on it afterwards.
///
/// When the logger already has handlers (and replace_handlers is off), they
/// are kept: only the level is set (when given) and the first handler is
/// returned. Otherwise the level is set (when given) and a new handler is
/// attached: the styled one draws each record through the console renderer
/// (time "[%X]", level, message as plain text, the error of a record drawn
/// under it) and installs the display of uncaught errors at width 120; the
/// plain one writes "%(levelname)s: %(message)s". Should the styled handler
/// be unavailable, the plain one is used.
std::shared_ptr<logging::Handler> install_pretty_logging(std::optional<int> level = logging::INFO,
                                                         const LoggingOptions& options = {});

/// install_pretty_logging with the same arguments.
std::shared_ptr<logging::Handler> enable_logging(std::optional<int> level = logging::INFO,
                                                 const LoggingOptions& options = {});

/// enable_logging at the debug level.
std::shared_ptr<logging::Handler> enable_debug(const LoggingOptions& options = {});

/// Sets a logger's level for the lifetime of the guard and then restores the
/// logger's own level (or its lack of one, so it inherits again). An empty
/// name means the root logger.
class temporary_log_level {
 public:
  explicit temporary_log_level(int level, std::string_view logger_name = {});
  ~temporary_log_level();
  temporary_log_level(const temporary_log_level&) = delete;
  temporary_log_level& operator=(const temporary_log_level&) = delete;

 private:
  logging::Logger* logger_;
  int previous_;
};

}  // namespace oru::utils

namespace oru {
using utils::enable_debug;
using utils::enable_logging;
using utils::temporary_log_level;
}  // namespace oru
