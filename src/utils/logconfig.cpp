/*
 * Attaches a log handler that writes to standard error, drawn by the console renderer or as plain
 * text, to the root logger or a named one. enable_debug and enable_logging both end in
 * install_pretty_logging, which picks the handler and adjusts the logger. temporary_log_level
 * changes only a logger's level and puts the old one back at the end of its scope.
 */
#include "oru/utils/logconfig.hpp"

#include <iostream>
#include <utility>

#include "oru/ui/console.hpp"
#include "oru/utils/pretty.hpp"

namespace oru::utils {

namespace {

logging::Logger& target_logger(std::string_view name) {
  return name.empty() ? logging::root_logger() : logging::get_logger(name);
}

// Draws each record through the console renderer on standard error: the
// time, the level and the message as data text (never markup), and the error
// attached to the record drawn below it.
std::shared_ptr<logging::Handler> make_styled_handler() {
  // The callback captures this shared pointer, so the formatter lives as long as the handler. It
  // is used for the time text only.
  auto time_format = std::make_shared<const logging::Formatter>("%(message)s", "[%X]");
  return std::make_shared<logging::CallbackHandler>([time_format](const logging::LogRecord& record) {
    console::Console console(std::cerr);
    console.print(console::log_record_renderable(time_format->format_time(record), record.level_name(),
                                                 record.message()));
    if (record.exception()) console.print(console::exception_renderable(record.exception()));
  });
}

std::shared_ptr<logging::Handler> make_plain_handler() {
  auto handler = std::make_shared<logging::StreamHandler>(std::cerr);
  handler->set_formatter(std::make_shared<const logging::Formatter>("%(levelname)s: %(message)s"));
  return handler;
}

}  // namespace

// Repeated calls do not stack up handlers: when the logger already has one, only the level is
// updated and the first handler is returned, with use_styled and propagation left alone.
std::shared_ptr<logging::Handler> install_pretty_logging(std::optional<int> level, const LoggingOptions& options) {
  logging::Logger& logger = target_logger(options.logger_name);
  // Must come before the test for existing handlers, or replacing would just return the old one.
  if (options.replace_handlers) logger.clear_handlers();

  if (const auto existing = logger.handlers(); !existing.empty()) {
    if (level) logger.set_level(*level);
    return existing.front();
  }

  if (level) logger.set_level(*level);
  // An explicit choice wins over detection from the environment and the stream.
  const bool styled = options.use_styled ? *options.use_styled : should_use_styled(std::cerr);

  std::shared_ptr<logging::Handler> handler;
  if (styled) {
    try {
      console::install_uncaught_error_display(console::UncaughtErrorOptions{.width = 120, .styled = std::nullopt});
      handler = make_styled_handler();
    } catch (const std::exception&) {
      // A failure in the styled setup is not passed on; the empty pointer leads to the plain
      // handler below.
      handler.reset();
    }
  }
  if (!handler) handler = make_plain_handler();

  logger.add_handler(handler);
  // Keeps records from also being written by handlers of parent loggers.
  if (!options.logger_name.empty()) logger.set_propagate(false);
  return handler;
}

std::shared_ptr<logging::Handler> enable_logging(std::optional<int> level, const LoggingOptions& options) {
  return install_pretty_logging(level, options);
}

std::shared_ptr<logging::Handler> enable_debug(const LoggingOptions& options) {
  return enable_logging(logging::DEBUG, options);
}

// previous_ is read through logger_, so the class must declare logger_ first. The destructor does
// not run when a constructor throws, hence the level is restored by hand in the catch block.
temporary_log_level::temporary_log_level(int level, std::string_view logger_name)
    : logger_(&target_logger(logger_name)), previous_(logger_->level()) {
  try {
    logger_->set_level(level);
  } catch (...) {
    logger_->set_level(previous_);
    throw;
  }
}

// Restores the saved level whatever was set in between, so objects for the same logger must end in
// reverse order of creation.
temporary_log_level::~temporary_log_level() { logger_->set_level(previous_); }

}  // namespace oru::utils
