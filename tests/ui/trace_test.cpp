/*
 * Checks `log_step`, which runs a callable between a start line and a done or failed line, and the
 * key=value text that `_kv` makes from fields. The logging tests share one named logger; the
 * fixture attaches a capturing handler to it, and each test runs a step and then reads the
 * captured records back. Debug level controls the start and done lines, while failures are logged
 * as errors.
 */
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "oru/exceptions.hpp"
#include "oru/logging/logging.hpp"
#include "oru/utils/trace.hpp"
#include "utils/trace_fields.hpp"

namespace {

namespace logging = oru::logging;
using oru::Value;
using oru::utils::_kv;
using oru::utils::log_step;

// A logger of its own with a capturing handler, not propagating.
class TimedStep : public ::testing::Test {
 protected:
  // `capture_` has its initializer at its declaration, so it is ready before this body runs. Old
  // handlers go first, leaving this one alone to receive records.
  TimedStep() : logger_(logging::get_logger("oru_test.trace")) {
    logger_.clear_handlers();
    logger_.add_handler(capture_);
    logger_.set_propagate(false);
    logger_.set_level(logging::DEBUG);
  }
  // The logger outlives the fixture, so its level, propagation and handlers must be put back or
  // they would affect later tests.
  ~TimedStep() override {
    logger_.clear_handlers();
    logger_.set_level(logging::NOTSET);
    logger_.set_propagate(true);
  }
  logging::Logger& logger_;
  std::shared_ptr<logging::CapturingHandler> capture_ = std::make_shared<logging::CapturingHandler>();
};

TEST_F(TimedStep, StartAndDoneLines) {
  const int result = log_step(logger_, "show_data", {{"how", "head"}, {"n", 5}}, [] { return 42; });
  EXPECT_EQ(result, 42);
  const auto records = capture_->records();
  ASSERT_EQ(records.size(), 2U);
  EXPECT_EQ(records[0].level(), logging::DEBUG);
  EXPECT_EQ(records[0].message(), "show_data start how=head n=5");
  EXPECT_EQ(records[1].level(), logging::DEBUG);
  // The elapsed time varies, so the pattern checks only its form: digits, a point and one decimal.
  EXPECT_TRUE(std::regex_match(records[1].message(), std::regex(R"(show_data done ms=\d+\.\d how=head n=5)")))
      << records[1].message();

  // Without fields both lines end in a blank.
  capture_->clear();
  log_step(logger_, "step", [] {});
  const auto bare = capture_->messages();
  ASSERT_EQ(bare.size(), 2U);
  EXPECT_EQ(bare[0], "step start ");
  EXPECT_TRUE(std::regex_match(bare[1], std::regex(R"(step done ms=\d+\.\d )"))) << bare[1];
}

TEST_F(TimedStep, FailureIsLoggedAndRethrown) {
  // The return type is spelled out because a body that only throws would deduce void; this covers
  // a step that has a result.
  EXPECT_THROW(log_step(logger_, "load", {{"path", "a b=c"}}, []() -> int { throw oru::ValueError("bad file"); }),
               oru::ValueError);
  const auto records = capture_->records();
  ASSERT_EQ(records.size(), 2U);
  EXPECT_EQ(records[0].message(), "load start path=a b=c");
  EXPECT_EQ(records[1].level(), logging::ERROR);
  EXPECT_EQ(records[1].message(), "load failed path=a b=c");
  // `std::rethrow_exception` must not be given a null pointer, so a missing exception ends the
  // test here.
  ASSERT_TRUE(records[1].exception());
  try {
    std::rethrow_exception(records[1].exception());
  } catch (const oru::ValueError& e) {
    EXPECT_STREQ(e.what(), "bad file");
  }
}

// The debug level is looked at once, before the step runs, so a done line never appears without
// its start line.
TEST_F(TimedStep, DebugDecidedAtTheStart) {
  logger_.set_level(logging::INFO);
  log_step(logger_, "quiet", [] {});
  EXPECT_EQ(capture_->size(), 0U);

  // Debug switched on while the step runs: still no done line.
  log_step(logger_, "late", [this] { logger_.set_level(logging::DEBUG); });
  EXPECT_EQ(capture_->size(), 0U);

  // A failure is logged whether or not debug was on.
  logger_.set_level(logging::INFO);
  EXPECT_THROW(log_step(logger_, "fails", {{"n", 1}}, [] { throw std::runtime_error("x"); }), std::runtime_error);
  const auto records = capture_->records();
  // Only the failure: the start line was held back at INFO.
  ASSERT_EQ(records.size(), 1U);
  EXPECT_EQ(records[0].level(), logging::ERROR);
  EXPECT_EQ(records[0].message(), "fails failed n=1");
  EXPECT_TRUE(records[0].exception());
}

TEST(KeyValueText, PlainFormsCutAt120Characters) {
  const std::string s120(120, 'a');
  // One character over the limit. The cut keeps 117 characters and adds one ellipsis, 118 in all.
  const std::string s121(121, 'b');
  std::string accents;
  // Each accented letter takes two bytes in UTF-8, so a cut at 117 bytes would fall in the middle
  // of the 59th.
  for (int i = 0; i < 121; ++i) accents += "\u00e9";
  std::string accents_cut;
  for (int i = 0; i < 117; ++i) accents_cut += "\u00e9";

  struct Case {
    const char* name;
    logging::Fields fields;
    std::string expected;
  };
  const Case cases[] = {
      {"none", {}, ""},
      {"in order", {{"how", "head"}, {"n", 5}}, "how=head n=5"},
      {"plain text forms",
       {{"r", 2.0}, {"none", Value()}, {"flag", true}, {"cols", Value::text_list({"a", "b"})}},
       "r=2.0 none=None flag=True cols=['a', 'b']"},
      {"nothing escaped", {{"k", "x y=z"}}, "k=x y=z"},
      {"120 characters stay whole", {{"v", s120}}, "v=" + s120},
      {"121 characters are cut", {{"v", s121}}, "v=" + std::string(117, 'b') + "\u2026"},
      {"characters, not bytes", {{"v", accents}}, "v=" + accents_cut + "\u2026"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(_kv(c.fields), c.expected);
  }
}

}  // namespace
