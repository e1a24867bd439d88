/*
 * Checks how a logger gets its handler and level from enable_logging and enable_debug, and how
 * temporary_log_level puts a level back. Loggers and environment variables belong to the whole
 * process, so each test runs in a fixture that takes snapshots first, empties the root logger and
 * restores everything on the way out. Handlers are compared by identity, which shows whether a
 * call kept, returned or replaced one. Tests that look at output capture standard error while the
 * record is logged.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "oru/exceptions.hpp"
#include "oru/logging/logging.hpp"
#include "oru/ui/console.hpp"
#include "oru/utils/logconfig.hpp"
#include "support/process_state.hpp"

namespace {

namespace logging = oru::logging;
using oru_test::CaptureCerr;
using oru_test::EnvGuard;

// The state of one logger, restored when the snapshot goes out of scope.
class LoggerSnapshot {
 public:
  // Copying the list of shared pointers keeps the handlers alive even after a test detaches them
  // from the logger.
  explicit LoggerSnapshot(logging::Logger& logger)
      : logger_(logger), level_(logger.level()), handlers_(logger.handlers()), propagate_(logger.propagate()) {}
  // A copy would restore the same logger a second time, possibly over changes made in between.
  LoggerSnapshot(const LoggerSnapshot&) = delete;
  LoggerSnapshot& operator=(const LoggerSnapshot&) = delete;
  ~LoggerSnapshot() {
    // Clearing comes first: the handlers a test attached must go, and the saved ones would
    // otherwise be added beside those still there. Adding them back in list order keeps their
    // order.
    logger_.clear_handlers();
    for (const auto& h : handlers_) logger_.add_handler(h);
    logger_.set_level(level_);
    logger_.set_propagate(propagate_);
  }

 private:
  // Held by reference, so the logger has to outlive the snapshot.
  logging::Logger& logger_;
  int level_;
  std::vector<std::shared_ptr<logging::Handler>> handlers_;
  bool propagate_;
};

// Every test starts with a root logger without handlers, and leaves the root
// and the library's logger as it found them. ORU_USE_RICH=0 makes the
// automatic choice plain.
class LoggingSetup : public ::testing::Test {
 protected:
  // Members are initialised before the body runs, so the snapshot of the root logger still holds
  // the handlers that the body then removes.
  LoggingSetup() : root_(logging::root_logger()), oru_(logging::get_logger("oru")) {
    logging::root_logger().clear_handlers();
  }
  LoggerSnapshot root_;
  LoggerSnapshot oru_;
  EnvGuard env_{{"ORU_USE_RICH", "0"}};
};

// Needs both the type and the format to match. A null pointer fails the cast, and the && then
// stops before the formatter is read.
bool is_plain(const std::shared_ptr<logging::Handler>& h) {
  return dynamic_cast<logging::StreamHandler*>(h.get()) != nullptr &&
         h->formatter()->format_string() == "%(levelname)s: %(message)s";
}

TEST_F(LoggingSetup, EnableLoggingOnTheRootLogger) {
  logging::Logger& root = logging::root_logger();
  const auto first = oru::enable_logging();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(is_plain(first));
  // Comparing the lists compares pointers, so this holds only if the one handler attached is the
  // very object returned.
  EXPECT_EQ(root.handlers(), std::vector<std::shared_ptr<logging::Handler>>{first});
  EXPECT_EQ(root.level(), logging::INFO);

  // A second call adds nothing and returns the same handler.
  root.set_level(logging::WARNING);
  // The level was moved to WARNING just before, so finding INFO afterwards shows that a repeated
  // call still sets the level although it adds no handler.
  const auto second = oru::enable_logging();
  EXPECT_EQ(second, first);
  EXPECT_EQ(root.handlers().size(), 1U);
  EXPECT_EQ(root.level(), logging::INFO);

  // The plain handler writes "LEVEL: message" to standard error.
  const CaptureCerr capture;
  // This logger is given no handler here; the record travels up to the root logger's handler. That
  // handler was attached before the capture began.
  logging::get_logger("oru_test.plain").warning("disk %s", "full");
  EXPECT_EQ(capture.text(), "WARNING: disk full\n");
}

TEST_F(LoggingSetup, ExistingHandlersAreKept) {
  logging::Logger& root = logging::root_logger();
  const auto host = std::make_shared<logging::CapturingHandler>();
  const auto other = std::make_shared<logging::CapturingHandler>();
  root.add_handler(host);
  root.add_handler(other);
  root.set_level(logging::WARNING);

  // With several handlers present the first one in the list is returned, not the one added last.
  EXPECT_EQ(oru::enable_logging(logging::DEBUG), host);
  EXPECT_EQ(root.handlers().size(), 2U);
  EXPECT_EQ(root.level(), logging::DEBUG);

  // An unset level leaves the level as it is.
  EXPECT_EQ(oru::enable_logging(std::nullopt), host);
  EXPECT_EQ(root.level(), logging::DEBUG);

  // Replacing detaches them all and attaches exactly one new handler; the
  // root logger's propagation is not touched.
  const auto fresh = oru::enable_logging(logging::INFO, {.use_styled = false, .replace_handlers = true, .logger_name = ""});
  EXPECT_NE(fresh, host);
  EXPECT_EQ(root.handlers(), std::vector<std::shared_ptr<logging::Handler>>{fresh});
  EXPECT_TRUE(root.propagate());
}

TEST_F(LoggingSetup, TheLibraryLoggerKeepsItsDiscardingHandler) {
  logging::Logger& lib = logging::get_logger("oru");
  // The logger already has a handler, so nothing is attached and the discarding one comes back.
  // Just the level changes.
  const auto found = oru::enable_logging(logging::INFO, {.use_styled = std::nullopt, .replace_handlers = false, .logger_name = "oru"});
  EXPECT_NE(dynamic_cast<logging::NullHandler*>(found.get()), nullptr);
  EXPECT_EQ(lib.handlers().size(), 1U);
  EXPECT_EQ(lib.level(), logging::INFO);
  EXPECT_TRUE(lib.propagate());

  const auto fresh = oru::enable_logging(logging::INFO, {.use_styled = false, .replace_handlers = true, .logger_name = "oru"});
  EXPECT_TRUE(is_plain(fresh));
  EXPECT_EQ(lib.handlers(), std::vector<std::shared_ptr<logging::Handler>>{fresh});
  // Replacing the handlers of a named logger also turns its propagation off, so a record is not
  // handled again by the root logger's handlers.
  EXPECT_FALSE(lib.propagate());
  EXPECT_TRUE(logging::root_logger().handlers().empty());
}

TEST_F(LoggingSetup, EnableDebug) {
  const auto handler = oru::enable_debug();
  EXPECT_EQ(logging::root_logger().level(), logging::DEBUG);
  EXPECT_EQ(logging::root_logger().handlers().size(), 1U);
  EXPECT_TRUE(is_plain(handler));

  logging::Logger& named = logging::get_logger("oru_test.enable_debug");
  // The fixture covers the root and "oru" loggers only, so any other logger whose handlers change
  // needs a snapshot of its own.
  const LoggerSnapshot saved(named);
  // replace_handlers is false, yet a handler is attached because the logger has none, and
  // propagation is turned off in this case too.
  const auto attached = oru::enable_debug({.use_styled = false, .replace_handlers = false, .logger_name = "oru_test.enable_debug"});
  EXPECT_EQ(named.level(), logging::DEBUG);
  EXPECT_EQ(named.handlers(), std::vector<std::shared_ptr<logging::Handler>>{attached});
  EXPECT_FALSE(named.propagate());
}

TEST_F(LoggingSetup, StyledHandlerDrawsRecords) {
  // An explicit use_styled wins over the ORU_USE_RICH=0 set by the fixture.
  const auto handler = oru::enable_logging(logging::INFO, {.use_styled = true, .replace_handlers = false, .logger_name = ""});
  EXPECT_FALSE(is_plain(handler));
  EXPECT_NE(dynamic_cast<logging::CallbackHandler*>(handler.get()), nullptr);

  const CaptureCerr capture;
  logging::Logger& logger = logging::get_logger("oru_test.styled");
  logger.info("loaded [bold]%d[/bold] rows", 12);
  try {
    throw oru::ValueError("broken input");
  } catch (const oru::ValueError&) {
    // Has to be called inside the catch block, where the exception is still the current one and
    // its message can be added to the record.
    logger.exception("step failed");
  }
  // Escape sequences could fall in the middle of the texts searched for, so they are removed
  // first.
  const std::string text = oru::console::strip_ansi(capture.text());
  EXPECT_NE(text.find("INFO"), std::string::npos);
  EXPECT_NE(text.find("loaded [bold]12[/bold] rows"), std::string::npos);  // messages are never markup
  EXPECT_NE(text.find("ERROR"), std::string::npos);
  EXPECT_NE(text.find("broken input"), std::string::npos);
  EXPECT_EQ(text.front(), '[');  // the time column
}

TEST_F(LoggingSetup, AutomaticChoiceFollowsTheDecision) {
  {
    // Hides the fixture's value for this block only. When the guard goes, the value 0 is back and
    // the same call below chooses the plain handler.
    const EnvGuard env{{"ORU_USE_RICH", "1"}};
    const auto styled = oru::enable_logging(logging::INFO, {.use_styled = std::nullopt, .replace_handlers = true, .logger_name = ""});
    EXPECT_FALSE(is_plain(styled));
  }
  const auto plain = oru::enable_logging(logging::INFO, {.use_styled = std::nullopt, .replace_handlers = true, .logger_name = ""});
  EXPECT_TRUE(is_plain(plain));
}

TEST_F(LoggingSetup, TemporaryLogLevelRestoresTheOwnLevel) {
  logging::Logger& named = logging::get_logger("oru_test.temporary");
  const LoggerSnapshot saved(named);
  // Gives the parent a level that differs from the ones used below, so an inherited level can be
  // told from one set on the logger itself.
  logging::get_logger("oru_test").set_level(logging::WARNING);
  named.set_level(logging::NOTSET);
  {
    const oru::temporary_log_level outer(logging::DEBUG, "oru_test.temporary");
    EXPECT_EQ(named.level(), logging::DEBUG);
    {
      // Each scope remembers the level it found: this one DEBUG, the outer one NOTSET. Leaving
      // them in reverse order therefore gives ERROR, DEBUG, NOTSET.
      const oru::temporary_log_level inner(logging::ERROR, "oru_test.temporary");
      EXPECT_EQ(named.level(), logging::ERROR);
    }
    EXPECT_EQ(named.level(), logging::DEBUG);
  }
  // No level of its own again: it inherits from its parent.
  EXPECT_EQ(named.level(), logging::NOTSET);
  EXPECT_EQ(named.effective_level(), logging::WARNING);
  // The parent has no snapshot, so its level is cleared by hand.
  logging::get_logger("oru_test").set_level(logging::NOTSET);

  // A failing block restores the level and the failure passes through.
  named.set_level(logging::INFO);
  EXPECT_THROW(
      {
        const oru::temporary_log_level scope(logging::DEBUG, "oru_test.temporary");
        throw std::runtime_error("inside");
      },
      std::runtime_error);
  EXPECT_EQ(named.level(), logging::INFO);

  // A level the logging facility refuses: the error reaches the caller and the level stays.
  EXPECT_THROW(oru::temporary_log_level(-1, "oru_test.temporary"), oru::ValueError);
  // An object whose constructor throws is never destroyed, so no destructor could put the level
  // back; the constructor itself must leave it at INFO.
  EXPECT_EQ(named.level(), logging::INFO);

  // No name (or an empty one): the root logger.
  logging::root_logger().set_level(logging::WARNING);
  {
    const oru::temporary_log_level scope(logging::DEBUG);
    EXPECT_EQ(logging::root_logger().level(), logging::DEBUG);
  }
  EXPECT_EQ(logging::root_logger().level(), logging::WARNING);
}

}  // namespace
