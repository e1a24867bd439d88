/*
 * Exercises the logging library from the text of a single message up to several threads sharing a
 * logger. Formatting is checked through tables of inputs and expected strings; the logger tests
 * attach handlers, log, and read back what arrived. Loggers live in a process-wide registry and
 * outlast the test that asked for them, so tests use logger names of their own and mostly reset
 * the levels and handlers they set. The fixture puts back just the root logger and the last
 * resort.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "oru/exceptions.hpp"
#include "oru/logging/logging.hpp"
#include "oru/value.hpp"

namespace {

namespace lg = oru::logging;
using lg::format_message;
using oru::Value;

// Restores the process-wide state that a test changes: the root logger and the last resort.
class Logging : public ::testing::Test {
 protected:
  // Takes a snapshot before the test body runs. The handlers are held by shared pointer, so they
  // stay alive even while a test has them detached from the root logger.
  void SetUp() override {
    root_level_ = lg::root_logger().level();
    root_handlers_ = lg::root_logger().handlers();
    last_resort_ = lg::last_resort();
  }
  void TearDown() override {
    auto& root = lg::root_logger();
    root.set_level(root_level_);
    // Clearing comes first so that handlers added by the test go away; adding the saved ones back
    // in stored order then restores the original sequence.
    root.clear_handlers();
    for (const auto& h : root_handlers_) root.add_handler(h);
    lg::set_last_resort(last_resort_);
  }

 private:
  // A placeholder until SetUp stores the real level.
  int root_level_ = lg::WARNING;
  std::vector<std::shared_ptr<lg::Handler>> root_handlers_;
  std::shared_ptr<lg::Handler> last_resort_;
};

// Sends std::cerr to a string for the life of the guard.
class CaptureCerr {
 public:
  // rdbuf(new) installs the new buffer and returns the previous one, so a single call both
  // redirects the stream and saves what the destructor needs.
  CaptureCerr() : old_(std::cerr.rdbuf(buffer_.rdbuf())) {}
  // The destructor body runs before the members are destroyed, so std::cerr lets go of buffer_
  // while it still exists.
  ~CaptureCerr() { std::cerr.rdbuf(old_); }
  // A copy would put the old buffer back a second time, so the guard cannot be copied.
  CaptureCerr(const CaptureCerr&) = delete;
  CaptureCerr& operator=(const CaptureCerr&) = delete;
  std::string text() const { return buffer_.str(); }

 private:
  // Must stay declared before old_: members are initialised in declaration order, and the
  // initialiser of old_ already uses this buffer.
  std::ostringstream buffer_;
  std::streambuf* old_;
};

// Offers a stream operator and nothing else, to show that such a type can be logged and gives the
// same text for %s and %r.
struct Streamed {
  friend std::ostream& operator<<(std::ostream& os, const Streamed&) { return os << "<streamed>"; }
};

// Counts how often its text form is built.
struct Counted {
  // A pointer to an outside counter, so copies of the object made on the way to the formatter
  // still add to the same total.
  std::atomic<int>* calls;
  std::string str() const {
    ++*calls;
    return "counted";
  }
};

// Checks the printf-style formatter against fixed strings. Values print in Python style: true as
// True, nullptr as None, 2.0 with its decimal. A faulty format yields the format itself followed
// by the reason and the arguments.
TEST(LoggingFormat, Messages) {
  struct Case {
    std::string got;
    std::string expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The expected text lists 'sep' before 'n_rows', so a dict has to print in the order given and
  // not sorted.
  const Value opts = Value::dict({{"sep", ","}, {"n_rows", 5}});
  // The calls run while this table is built, so an exception from any row would end the test here.
  // %d cuts towards zero: 2.9 gives 2 and -0.5 gives 0. %.0f of 2.5 gives 2, a tie going to the
  // even digit. Width and precision count characters, not bytes: %.2s of "héllo" keeps "hé". Zero
  // padding goes after the sign, so %05d of -42 is "-0042", but nan is padded with spaces.
  const std::vector<Case> cases = {
      {format_message("%s start %s", "show_data", ""), "show_data start "},
      {format_message("%s done ms=%.1f %s", "show_data", 0.04, "how=head n=5"), "show_data done ms=0.0 how=head n=5"},
      {format_message("%s: path=%s, opts=%s", "read_csv", std::string("/tmp/a.csv"), opts),
       "read_csv: path=/tmp/a.csv, opts={'sep': ',', 'n_rows': 5}"},
      {format_message("%s ok: rows=%s, cols=%s, elapsed=%.1f ms", "read_csv", 10, 3u, 12.36),
       "read_csv ok: rows=10, cols=3, elapsed=12.4 ms"},
      {format_message("%s %s %s %s %s %s", 2.0, 1e-05, true, nullptr, 'x', Value()), "2.0 1e-05 True None x None"},
      {format_message("%d|%i|%d|%d|%d|%d", 42, -7, true, 2.9, -0.5, Value(3.0)), "42|-7|1|2|0|3"},
      {format_message("%d", std::numeric_limits<unsigned long long>::max()), "18446744073709551615"},
      {format_message("%f|%.2f|%.0f|%.1f", 1, 2.345, 2.5, -nan), "1.000000|2.35|2|nan"},
      {format_message("%r %r %r %s", "it's", Value("a"), Value::list({"a", 1}), Value::tuple({"a"})),
       "\"it's\" 'a' ['a', 1] ('a',)"},
      {format_message("%5s|%-5s|%03d|%.2s|%08.3f|%05d", "ab", "ab", 7, "héllo", -3.14159, -42),
       "   ab|ab   |007|hé|-003.142|-0042"},
      {format_message("%3s|%05f", "é", nan), "  é|  nan"},
      {format_message("%s %r", Streamed{}, Streamed{}), "<streamed> <streamed>"},
      {format_message("100%% %s", "sure"), "100% sure"},
      {format_message("100% sure, %s"), "100% sure, %s"},  // no arguments: the text as it is
      // A bad format never throws: the format and the arguments stay visible.
      {format_message("%s and %s", "a"), "%s and %s [log format error: not enough arguments; args: 'a']"},
      {format_message("%s", "a", 2), "%s [log format error: not all arguments converted; args: 'a', 2]"},
      {format_message("%d", "x"), "%d [log format error: %d needs a number, not str; args: 'x']"},
      {format_message("%f", Value::list({})), "%f [log format error: %f needs a number, not list; args: []]"},
      {format_message("%d", nan), "%d [log format error: cannot convert nan to an integer; args: nan]"},
      {format_message("%q", 1), "%q [log format error: unsupported format character 'q'; args: 1]"},
      {format_message("50%", 1), "50% [log format error: incomplete format; args: 1]"},
      {format_message("%99999s", 1), "%99999s [log format error: width above 9999; args: 1]"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].got, cases[i].expected) << "case " << i;
  }
}

// Known levels have names, and a number without one prints as "Level N" until a name is registered
// for it.
TEST(LoggingFormat, LevelNames) {
  EXPECT_EQ(lg::level_name(lg::DEBUG), "DEBUG");
  EXPECT_EQ(lg::level_name(lg::INFO), "INFO");
  EXPECT_EQ(lg::level_name(lg::WARNING), "WARNING");
  EXPECT_EQ(lg::level_name(lg::ERROR), "ERROR");
  EXPECT_EQ(lg::level_name(lg::CRITICAL), "CRITICAL");
  EXPECT_EQ(lg::level_name(lg::NOTSET), "NOTSET");
  EXPECT_EQ(lg::level_name(25), "Level 25");
  // Registration changes a table shared by the process and is not undone here, so level 25 stays
  // "NOTICE" for tests that run later.
  lg::add_level_name(25, "NOTICE");
  EXPECT_EQ(lg::level_name(25), "NOTICE");
  // A record finds its level name through the same table, so the new name shows there too.
  EXPECT_EQ(lg::LogRecord("x", 25, "m").level_name(), "NOTICE");
  // Negative levels and empty names are refused.
  EXPECT_THROW(lg::add_level_name(-1, "NEG"), oru::ValueError);
  EXPECT_THROW(lg::add_level_name(26, ""), oru::ValueError);
}

// Covers how names form a tree and how a logger without a level of its own takes the nearest one
// set above it. The same name has to yield the same object, which is why addresses are compared.
TEST_F(Logging, RegistryAndEffectiveLevels) {
  auto& root = lg::root_logger();
  EXPECT_EQ(root.name(), "root");
  EXPECT_EQ(&lg::get_logger(""), &root);
  EXPECT_EQ(root.parent(), nullptr);
  // The deepest logger is requested before its ancestors, to show that they end up in its parent
  // chain all the same.
  auto& leaf = lg::get_logger("t_hier.a.b");
  EXPECT_EQ(&lg::get_logger("t_hier.a.b"), &leaf);
  ASSERT_NE(leaf.parent(), nullptr);
  EXPECT_EQ(leaf.parent(), &lg::get_logger("t_hier.a"));
  EXPECT_EQ(leaf.parent()->parent(), &lg::get_logger("t_hier"));
  EXPECT_EQ(lg::get_logger("t_hier").parent(), &root);
  // Dots separate the parts of a name, and an empty part is refused wherever it stands.
  for (const char* bad : {"t_hier..b", ".t_hier", "t_hier.", "."}) {
    EXPECT_THROW((void)lg::get_logger(bad), oru::ValueError) << bad;
  }
  EXPECT_THROW(leaf.set_level(-1), oru::ValueError);

  // Each step sets one logger's level, then checks the effective levels of the chain.
  struct Step {
    const char* logger;
    int level;
    // Expected effective levels for the root, t_hier, t_hier.a and t_hier.a.b, in that order.
    int root, top, mid, leaf;
  };
  // The steps build on one another, so their order matters. After step 2, t_hier.a is at ERROR and
  // the leaf inherits that. Step 3 gives the leaf 25, which wins although it is lower than its
  // parent's. Step 4 unsets t_hier.a, which falls back to DEBUG from t_hier while the leaf keeps
  // 25. In the last step no logger in the chain has a level, so the result is NOTSET throughout.
  const std::vector<Step> steps = {
      {"", lg::WARNING, lg::WARNING, lg::WARNING, lg::WARNING, lg::WARNING},
      {"t_hier", lg::DEBUG, lg::WARNING, lg::DEBUG, lg::DEBUG, lg::DEBUG},
      {"t_hier.a", lg::ERROR, lg::WARNING, lg::DEBUG, lg::ERROR, lg::ERROR},
      {"t_hier.a.b", 25, lg::WARNING, lg::DEBUG, lg::ERROR, 25},
      {"t_hier.a", lg::NOTSET, lg::WARNING, lg::DEBUG, lg::DEBUG, 25},
      {"t_hier.a.b", lg::NOTSET, lg::WARNING, lg::DEBUG, lg::DEBUG, lg::DEBUG},
      {"t_hier", lg::NOTSET, lg::WARNING, lg::WARNING, lg::WARNING, lg::WARNING},
      {"", lg::INFO, lg::INFO, lg::INFO, lg::INFO, lg::INFO},
      {"", lg::NOTSET, lg::NOTSET, lg::NOTSET, lg::NOTSET, lg::NOTSET},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto& s = steps[i];
    lg::get_logger(s.logger).set_level(s.level);
    EXPECT_EQ(root.effective_level(), s.root) << "step " << i;
    EXPECT_EQ(lg::get_logger("t_hier").effective_level(), s.top) << "step " << i;
    EXPECT_EQ(lg::get_logger("t_hier.a").effective_level(), s.mid) << "step " << i;
    EXPECT_EQ(leaf.effective_level(), s.leaf) << "step " << i;
  }
  // The table leaves the whole chain at NOTSET, so known levels are set again before the next
  // check.
  root.set_level(lg::WARNING);
  lg::get_logger("t_hier").set_level(lg::INFO);
  // A logger created later inherits at once.
  auto& late = lg::get_logger("t_hier.late.x");
  // The logger's own level stays unset; INFO comes from two levels up, past t_hier.late.
  EXPECT_EQ(late.level(), lg::NOTSET);
  EXPECT_EQ(late.effective_level(), lg::INFO);
  EXPECT_TRUE(late.is_enabled_for(lg::INFO));
  EXPECT_FALSE(late.is_enabled_for(lg::DEBUG));
  EXPECT_TRUE(late.is_enabled_for(lg::CRITICAL));
  // t_hier outlives this test, so its level is taken off again.
  lg::get_logger("t_hier").set_level(lg::NOTSET);
}

// Follows a record from the child logger to its own handlers and on to those of the parent. Two
// things decide who receives it: the propagate flag and the level of each handler.
TEST_F(Logging, PropagationAndHandlerLevels) {
  auto& parent = lg::get_logger("t_prop");
  auto& child = lg::get_logger("t_prop.child");
  // The child has no level of its own, so this one decides what it lets through.
  parent.set_level(lg::DEBUG);
  auto at_parent = std::make_shared<lg::CapturingHandler>();
  auto at_child = std::make_shared<lg::CapturingHandler>();
  auto child_errors = std::make_shared<lg::CapturingHandler>();
  // This level belongs to the handler, so it filters what child_errors receives without affecting
  // at_child on the same logger.
  child_errors->set_level(lg::ERROR);
  parent.add_handler(at_parent);
  child.add_handler(at_child);
  child.add_handler(child_errors);
  child.add_handler(at_child);  // already attached: kept once
  ASSERT_EQ(child.handlers().size(), 2u);
  EXPECT_EQ(child.handlers()[0], at_child);
  // A null handler or a negative handler level is refused with an error instead of being ignored.
  EXPECT_THROW(child.add_handler(nullptr), oru::ValueError);
  EXPECT_THROW(at_child->set_level(-5), oru::ValueError);

  struct Case {
    bool propagate;
    int level;
    std::size_t parent_gets, child_gets, errors_gets;
  };
  // The counts read parent, child, errors. An ERROR with propagation on reaches all three; a
  // CRITICAL with propagation off still reaches both child handlers but not the parent's.
  const std::vector<Case> cases = {
      {true, lg::DEBUG, 1, 1, 0},  {true, lg::ERROR, 1, 1, 1},    {false, lg::INFO, 0, 1, 0},
      {false, lg::CRITICAL, 0, 1, 1}, {true, 5, 0, 0, 0},  // below the effective level: nothing
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // Emptied before each case so that the sizes below count a single call.
    for (auto* h : {at_parent.get(), at_child.get(), child_errors.get()}) h->clear();
    child.set_propagate(c.propagate);
    EXPECT_EQ(child.propagate(), c.propagate);
    child.log(c.level, "message %d", static_cast<int>(i));
    EXPECT_EQ(at_parent->size(), c.parent_gets) << "case " << i;
    EXPECT_EQ(at_child->size(), c.child_gets) << "case " << i;
    EXPECT_EQ(child_errors->size(), c.errors_gets) << "case " << i;
  }
  child.set_propagate(true);

  // The record keeps the name of the logger that made it, wherever it is handled.
  at_parent->clear();
  child.warning("from %s", "child");
  ASSERT_EQ(at_parent->size(), 1u);
  EXPECT_EQ(at_parent->records()[0].name(), "t_prop.child");
  EXPECT_EQ(at_parent->records()[0].level(), lg::WARNING);
  EXPECT_EQ(at_parent->records()[0].level_name(), "WARNING");
  EXPECT_EQ(at_parent->messages(), std::vector<std::string>{"from child"});

  // Levels of ancestors play no part once a record is through.
  parent.set_level(lg::CRITICAL);
  // With the parent at CRITICAL, the child needs a level of its own to let the DEBUG record start
  // out. Once it has, the parent's level is not asked again and at_parent receives it.
  child.set_level(lg::DEBUG);
  at_parent->clear();
  child.debug("through");
  EXPECT_EQ(at_parent->size(), 1u);
  child.set_level(lg::NOTSET);

  child.remove_handler(at_child);
  child.remove_handler(at_child);  // not attached any more: nothing happens
  EXPECT_EQ(child.handlers(), std::vector<std::shared_ptr<lg::Handler>>{child_errors});
  // The registry keeps the loggers after the test, and with them whatever handlers are still
  // attached.
  child.clear_handlers();
  EXPECT_TRUE(child.handlers().empty());
  parent.clear_handlers();
  parent.set_level(lg::NOTSET);
}

// Covers the fallback handler, which takes a record when no handler was found on its way up. The
// test replaces it with a capturing one, then goes through the set-ups that keep it silent or
// bring it into play.
TEST_F(Logging, LastResort) {
  auto& free_logger = lg::get_logger("t_lastresort.x");
  lg::get_logger("t_lastresort").set_level(lg::DEBUG);
  // A handler left on the root logger would keep the last resort from being used in the first
  // checks.
  lg::root_logger().clear_handlers();
  {
    // By default: WARNING and above go to std::cerr as the bare message.
    CaptureCerr cerr;
    // The logger lets INFO through because t_lastresort is at DEBUG; it is the last resort's own
    // level that drops it.
    free_logger.info("quiet");
    free_logger.warning("careful %d", 1);
    free_logger.error("broken");
    EXPECT_EQ(cerr.text(), "careful 1\nbroken\n");
  }
  auto fallback = std::make_shared<lg::CapturingHandler>();
  lg::set_last_resort(fallback);
  free_logger.error("no handler");
  EXPECT_EQ(fallback->messages(), std::vector<std::string>{"no handler"});

  // Any handler on the way, whatever its level or kind, keeps the last resort silent.
  fallback->clear();
  auto strict = std::make_shared<lg::CapturingHandler>();
  // Being attached is what counts, not accepting the record: strict refuses an ERROR, and the last
  // resort stays silent as well, so neither captures it.
  strict->set_level(lg::CRITICAL);
  lg::root_logger().add_handler(strict);
  free_logger.error("seen by a handler");
  EXPECT_EQ(fallback->size(), 0u);
  EXPECT_EQ(strict->size(), 0u);

  // The library's logger has a discarding handler: its records never reach
  // the last resort, but still reach the root logger's handlers.
  lg::root_logger().clear_handlers();
  auto& library = lg::get_logger("oru.t_lastresort");
  library.error("library error");
  EXPECT_EQ(fallback->size(), 0u);
  const auto oru_handlers = lg::get_logger("oru").handlers();
  // Stops the test if the count is off, since the next line reads the first element.
  ASSERT_EQ(oru_handlers.size(), 1u);
  // The discarding handler counts as a handler found on the way, which is what keeps library
  // records from the last resort until the application adds a handler of its own.
  EXPECT_NE(dynamic_cast<lg::NullHandler*>(oru_handlers[0].get()), nullptr);
  EXPECT_EQ(lg::get_logger("oru").level(), lg::NOTSET);
  EXPECT_TRUE(lg::get_logger("oru").propagate());
  auto at_root = std::make_shared<lg::CapturingHandler>();
  lg::root_logger().add_handler(at_root);
  library.error("now visible");
  EXPECT_EQ(at_root->messages(), std::vector<std::string>{"now visible"});

  // A logger that does not propagate and has no handler uses the last resort.
  auto& isolated = lg::get_logger("t_lastresort.isolated");
  // Cuts the path to the root logger, so at_root, still attached there, no longer counts. Levels
  // are inherited regardless of this flag.
  isolated.set_propagate(false);
  isolated.critical("alone");
  EXPECT_EQ(fallback->messages(), std::vector<std::string>{"alone"});

  lg::set_last_resort(nullptr);
  isolated.critical("lost");  // the last resort is off: nothing, and no failure
  // Still one message, the "alone" from before the last resort was switched off.
  EXPECT_EQ(fallback->size(), 1u);
  lg::get_logger("t_lastresort").set_level(lg::NOTSET);
}

// Formats one record with a fixed time through a table of patterns. Patterns name their fields,
// either built in or taken from the record's extra fields.
TEST(LoggingFormatter, Fields) {
  // The expected times are in UTC. tzset makes the C library take up the new setting; without it,
  // local time could shift the hours.
  setenv("TZ", "UTC", 1);
  tzset();
  using namespace std::chrono;
  // Stands for 14:03:07.0424 on 1 May 2024. The extra 400 microseconds show that the millisecond
  // field drops what lies below it: 042.
  const auto when = sys_days{year{2024} / May / 1} + hours{14} + minutes{3} + seconds{7} + milliseconds{42} +
                    microseconds{400};
  // The extra field "name" clashes with a built-in one. The table expects "oru.io.base" for
  // %(name)s, so the built-in field has to win.
  const lg::LogRecord record("oru.io.base", lg::WARNING, "hello", {{"code", "W1"}, {"n", 3}, {"name", "shadow"}},
                             nullptr, time_point_cast<lg::LogRecord::Clock::duration>(when));
  struct Case {
    const char* format;
    const char* date_format;
    const char* expected;
  };
  // Without a date format the time ends in a comma and three digits of milliseconds; with one, it
  // holds just what that format asks for. Width works as in printf: -8 pads WARNING to eight
  // characters on the right, 9 pads it with two spaces on the left. The integer 3 under %05.1f
  // becomes "003.0".
  const std::vector<Case> cases = {
      {"%(levelname)s: %(message)s", "", "WARNING: hello"},
      {"%(name)s|%(levelno)d|%(levelname)-8s|%(levelname)9s", "", "oru.io.base|30|WARNING |  WARNING"},
      {"%(asctime)s %(message)s", "", "2024-05-01 14:03:07,042 hello"},
      {"%(asctime)s", "[%H:%M:%S]", "[14:03:07]"},
      {"%(asctime)s", "%p", "PM"},
      {"%(msecs)03d %(created).3f", "", "042 1714572187.042"},
      {"%(code)s %(n)d %(code)r %(n)05.1f", "", "W1 3 'W1' 003.0"},
      {"%(missing)s!", "", "%(missing)s!"},  // a field the record does not have stays as written
      {"100%% %(message)s", "", "100% hello"},
      {"%(message)d", "", "hello"},  // a conversion the field cannot take gives its text
      {"%(message).3s", "", "hel"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    const lg::Formatter f(c.format, c.date_format);
    EXPECT_EQ(f.format(record), c.expected) << c.format;
    EXPECT_EQ(f.format_string(), c.format);
  }
  // Without a pattern the formatter gives the bare message.
  EXPECT_EQ(lg::Formatter().format(record), "hello");
  EXPECT_EQ(lg::Formatter("%(message)s", "%H:%M").format_time(record), "14:03");

  // A malformed pattern is refused when the formatter is built, whereas format_message reports a
  // faulty format inside its result. The bad forms include an unclosed name, a missing or empty
  // name, an unknown conversion and a missing one.
  for (const char* bad : {"%(name", "%s", "%(name)q", "50%", "%()s", "%(name)"}) {
    EXPECT_THROW(lg::Formatter{bad}, oru::ValueError) << bad;
  }

  // An attached exception follows the text on its own line.
  const lg::LogRecord failed("x", lg::ERROR, "step failed", {}, std::make_exception_ptr(oru::ValueError("bad")));
  EXPECT_EQ(lg::Formatter("%(levelname)s %(message)s").format(failed), "ERROR step failed\noru::ValueError: bad");
  // A thrown value that is no std::exception has no message to show, and a null pointer gives
  // empty text, not an error.
  EXPECT_EQ(lg::describe_exception(std::make_exception_ptr(42)), "unknown exception");
  EXPECT_EQ(lg::describe_exception(nullptr), "");
}

// Sends three records through one capturing handler: one with extra fields, one with the exception
// being handled, and one with neither. The pattern asks for a code that just the first record has.
TEST_F(Logging, ExtraFieldsAndExceptions) {
  auto& logger = lg::get_logger("t_extra");
  logger.set_level(lg::DEBUG);
  // Keeps these records away from the handlers of the root logger.
  logger.set_propagate(false);
  auto capture = std::make_shared<lg::CapturingHandler>();
  capture->set_formatter(std::make_shared<lg::Formatter>("%(levelname)s [%(code)s] %(message)s"));
  logger.add_handler(capture);

  const lg::Fields payload = {{"code", "SINGLETON"}, {"level", 30}, {"var", Value()}};
  logger.log_extra(lg::WARNING, payload, "[%s] %s", "SINGLETON", "one PSU");
  try {
    throw oru::RuntimeError("disk full");
  } catch (...) {
    // Logs at ERROR and attaches the exception being handled, so the call belongs inside the catch
    // block.
    logger.exception("%s failed %s", "write_csv", "path=a.csv");
  }
  logger.error("no exception here");

  // The assertion on the size must hold before the records are read by index below.
  const auto records = capture->records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].extra(), payload);
  // field() returns a pointer that is null for an absent name, so it is checked before being
  // dereferenced.
  ASSERT_NE(records[0].field("level"), nullptr);
  EXPECT_EQ(*records[0].field("level"), Value(30));
  EXPECT_EQ(records[0].field("absent"), nullptr);
  EXPECT_EQ(records[1].level(), lg::ERROR);
  EXPECT_TRUE(records[1].exception());
  EXPECT_FALSE(records[2].exception());
  // lines() holds the text after the handler's formatter has run. In the second and third records
  // the missing code stays as "%(code)s", and the attached exception adds a line of its own.
  EXPECT_EQ(capture->lines(),
            (std::vector<std::string>{"WARNING [SINGLETON] [SINGLETON] one PSU",
                                      "ERROR [%(code)s] write_csv failed path=a.csv\noru::RuntimeError: disk full",
                                      "ERROR [%(code)s] no exception here"}));
  const auto t = records[0].time();
  // The record carries the time of the log call; a minute leaves room for a slow machine.
  EXPECT_LE(lg::LogRecord::Clock::now() - t, std::chrono::minutes(1));
}

// Counts how often an argument is turned into text. The count may rise only when a handler needs
// the message, and then once per record however many handlers share it.
TEST_F(Logging, LazyFormatting) {
  auto& logger = lg::get_logger("t_lazy");
  logger.set_propagate(false);
  std::atomic<int> calls{0};
  const Counted counted{&calls};

  // Disabled: nothing is formatted.
  logger.set_level(lg::WARNING);
  // Both calls lie below the logger's WARNING level, so they end before the argument is touched.
  logger.debug("value %s", counted);
  logger.info("value %s", counted);
  EXPECT_EQ(calls.load(), 0);

  // Enabled, but only a discarding handler: the text is never needed.
  auto null = std::make_shared<lg::NullHandler>();
  logger.add_handler(null);
  logger.set_level(lg::DEBUG);
  logger.debug("value %s", counted);
  EXPECT_EQ(calls.load(), 0);

  // Handlers that need the text: formatted once per record, however many.
  auto first = std::make_shared<lg::CapturingHandler>();
  auto second = std::make_shared<lg::CapturingHandler>();
  logger.add_handler(first);
  logger.add_handler(second);
  logger.debug("value %s", counted);
  // Three handlers are attached, the discarding one and two capturing ones, yet the count goes
  // from 0 to 1.
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(first->messages(), std::vector<std::string>{"value counted"});
  // With no formatter set, the line equals the message.
  EXPECT_EQ(second->lines(), std::vector<std::string>{"value counted"});

  // A handler whose level refuses the record does not format it either.
  logger.clear_handlers();
  auto errors_only = std::make_shared<lg::CapturingHandler>();
  errors_only->set_level(lg::ERROR);
  logger.add_handler(errors_only);
  logger.info("value %s", counted);
  // The logger is at DEBUG and passes the record on, so it is the handler's ERROR level that
  // spares the formatting; the count stays at 1.
  EXPECT_EQ(calls.load(), 1);
  logger.clear_handlers();
  logger.set_level(lg::NOTSET);
}

// Two handlers on one logger see the same records under different levels: the stream takes INFO
// and above, the callback WARNING and above.
TEST_F(Logging, StreamAndCallbackHandlers) {
  auto& logger = lg::get_logger("t_stream");
  logger.set_level(lg::INFO);
  logger.set_propagate(false);
  // The handler writes into this stream itself, which is how the test can read the output back.
  std::ostringstream out;
  auto stream = std::make_shared<lg::StreamHandler>(out);
  stream->set_formatter(std::make_shared<lg::Formatter>("%(levelname)s: %(message)s"));
  logger.add_handler(stream);
  std::vector<std::string> seen;
  auto callback = std::make_shared<lg::CallbackHandler>([&](const lg::LogRecord& r) {
    seen.push_back(r.level_name() + "/" + r.name() + "/" + r.message());
  });
  callback->set_level(lg::WARNING);
  logger.add_handler(callback);

  logger.info("%s: path=%s, opts=%s", "read_csv", "a.csv", Value::dict({}));
  logger.warning("File extension %r", ".txt");
  logger.debug("hidden");
  // The hidden DEBUG record is missing from both outputs, and the INFO record from the callback's
  // list alone.
  EXPECT_EQ(out.str(), "INFO: read_csv: path=a.csv, opts={}\nWARNING: File extension '.txt'\n");
  EXPECT_EQ(seen, std::vector<std::string>{"WARNING/t_stream/File extension '.txt'"});

  stream->set_formatter(nullptr);  // back to the bare message
  logger.error("plain");
  // Earlier output is still in the stream, so the last six characters are compared: "plain" and
  // the line break, with no level in front.
  EXPECT_EQ(out.str().substr(out.str().size() - 6), "plain\n");
  // An empty callback is refused on construction, not at the first record.
  EXPECT_THROW(lg::CallbackHandler(nullptr), oru::ValueError);
  // Both handlers refer to local variables of this test. Left on the logger, they would outlive
  // out and seen.
  logger.clear_handlers();
  logger.set_level(lg::NOTSET);
}

// An exception from a handler must not reach the code that logs, nor keep later handlers from
// their turn. It is reported on std::cerr instead.
TEST_F(Logging, FailingHandlerDoesNotBreakLogging) {
  auto& logger = lg::get_logger("t_failing");
  logger.set_propagate(false);
  // Attached first on purpose: the record has to get past this handler to reach the capturing one.
  logger.add_handler(std::make_shared<lg::CallbackHandler>([](const lg::LogRecord&) {
    throw std::runtime_error("handler broke");
  }));
  auto after = std::make_shared<lg::CapturingHandler>();
  logger.add_handler(after);
  CaptureCerr cerr;
  EXPECT_NO_THROW(logger.error("still logged"));
  EXPECT_EQ(after->messages(), std::vector<std::string>{"still logged"});
  EXPECT_NE(cerr.text().find("handler broke"), std::string::npos);
  logger.clear_handlers();
}

// Logs from four threads while levels and handlers change, then again with the set-up left alone.
// The first round allows a range of counts, the second demands the exact total.
TEST_F(Logging, ThreadsDoNotRace) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 2000;
  auto capture = std::make_shared<lg::CapturingHandler>();
  // Sized up front so that each thread writes its own element; growing the vector from several
  // threads would be a race.
  std::vector<lg::Logger*> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The loop counter is captured by value because it changes while the threads run; the rest is
    // shared by reference and outlives them, since they are joined below.
    threads.emplace_back([&, t] {
      auto& logger = lg::get_logger("t_threads.worker");  // same logger from every thread
      got[t] = &logger;
      // One thread does the set-up while the others may already be logging, so attaching a handler
      // overlaps with its use.
      if (t == 0) {
        logger.set_propagate(false);
        logger.set_level(lg::DEBUG);
        logger.add_handler(capture);
      }
      for (int i = 0; i < kPerThread; ++i) {
        logger.info("thread %d record %d", t, i);
        // Changes the parent's level during logging: to INFO at 0 and 1000, to DEBUG at 500 and
        // 1500. Either one lets the INFO records through, so the switching cannot cost a record.
        if (i % 500 == 0) lg::get_logger("t_threads").set_level(i % 1000 == 0 ? lg::INFO : lg::DEBUG);
      }
    });
  }
  for (auto& th : threads) th.join();
  // Threads asking for the same name at the same time must end up with one logger.
  for (auto* l : got) EXPECT_EQ(l, got[0]);
  // Records logged before thread 0 attached the handler are lost; from then on none is.
  const auto messages = capture->messages();
  // Thread 0 attaches the handler before its own loop, so at least its 2000 records arrive. With
  // four threads the most possible is 8000.
  EXPECT_GE(messages.size(), static_cast<std::size_t>(kPerThread));
  EXPECT_LE(messages.size(), static_cast<std::size_t>(kThreads * kPerThread));
  std::size_t from_first = 0;
  // Adds 1 for each message that begins with "thread 0 ", as the comparison gives true or false.
  for (const auto& m : messages) from_first += m.rfind("thread 0 ", 0) == 0;
  EXPECT_EQ(from_first, static_cast<std::size_t>(kPerThread));

  capture->clear();
  // The threads have been joined, which must come first: destroying a std::thread that is still
  // joinable ends the program.
  threads.clear();
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) got[0]->info("thread %d record %d", t, i);
    });
  }
  for (auto& th : threads) th.join();
  // The handler was in place before this round began, so the full 8000 records must be there.
  EXPECT_EQ(capture->size(), static_cast<std::size_t>(kThreads * kPerThread));
  // Resets the worker and its parent, both of which stay in the registry.
  got[0]->clear_handlers();
  got[0]->set_level(lg::NOTSET);
  lg::get_logger("t_threads").set_level(lg::NOTSET);
}

}  // namespace
