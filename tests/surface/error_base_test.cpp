// One catch for every error of the library, and exactly one standard
// exception under each.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "oru/oru.hpp"

namespace {

// One case of the table below. The label only names the case in failure messages, and kind is the
// type_name() the caught error must report. catch_both calls fn twice, so fn has to throw the same
// way each time.
struct Thrower {
  std::string label;
  std::function<void()> fn;
  std::string kind;
};

/// How a throw is caught: as oru::Error (with its kind and message) and, in a
/// second run, as std::exception (with what()).
struct Caught {
  bool as_error = false;
  std::string kind;
  std::string message;
  bool as_std = false;
  std::string what;
};

// Runs fn twice because a thrown exception is taken by the first handler that matches, so one run
// could not show both ways of catching it. Anything else is swallowed by the catch-all handlers. A
// function that throws nothing therefore gives a Caught with both flags false and empty strings.
Caught catch_both(const std::function<void()>& fn) {
  Caught c;
  try {
    fn();
  } catch (const oru::Error& e) {
    c.as_error = true;
    // Copied into a string of its own, as the exception object does not outlive the handler.
    c.kind = std::string(e.type_name());
    c.message = e.message();
  } catch (...) {
  }
  try {
    fn();
  } catch (const std::exception& e) {
    c.as_std = true;
    c.what = e.what();
  } catch (...) {
  }
  return c;
}

TEST(ErrorBase, EveryKindIsCaughtOnceAsTheLibrarysErrorAndOnceAsAStandardException) {
  const std::vector<Thrower> cases = {
      {"ValueError", [] { throw oru::ValueError("v"); }, "ValueError"},
      {"KeyError", [] { throw oru::KeyError("k"); }, "KeyError"},
      {"TypeError", [] { throw oru::TypeError("t"); }, "TypeError"},
      {"RuntimeError", [] { throw oru::RuntimeError("r"); }, "RuntimeError"},
      {"NotImplementedError", [] { throw oru::NotImplementedError("n"); }, "NotImplementedError"},
      {"ZeroDivisionError", [] { throw oru::ZeroDivisionError("z"); }, "ZeroDivisionError"},
      {"IndexError", [] { throw oru::IndexError("i"); }, "IndexError"},
      {"AssertionError", [] { throw oru::AssertionError("a"); }, "AssertionError"},
      {"OverflowError", [] { throw oru::OverflowError("o"); }, "OverflowError"},
      {"OruError", [] { throw oru::OruError("Title", "Detail."); }, "OruError"},
      {"IoError", [] { throw oru::IoError("Title", "Detail."); }, "IoError"},
      {"ModelError", [] { throw oru::ModelError("Title", "Detail."); }, "ModelError"},
      {"a frame error keeps its standard kind",
       [] {
         // The frame's only column is "a", so looking up "nope" has to fail.
         const auto df = oru::frame::DataFrame::from_rows({{{"a", 1}}});
         (void)df.column("nope");
       },
       "KeyError"},
      {"a missing file",
       [] { (void)oru::io::read_csv(std::filesystem::temp_directory_path() / "oru-error-base-no-such-file.csv"); },
       "IoError"},
      {"a malformed t-test record",
       [] { (void)oru::ttest_from_dict(nlohmann::ordered_json{{"kind", 3}}); },
       "ValueError"},
  };
  for (const Thrower& c : cases) {
    const Caught got = catch_both(c.fn);
    EXPECT_TRUE(got.as_error) << c.label;
    EXPECT_EQ(got.kind, c.kind) << c.label;
    EXPECT_TRUE(got.as_std) << c.label;
    // Two empty strings would also be equal; the as_error and as_std checks above show that both
    // handlers really ran.
    EXPECT_EQ(got.message, got.what) << c.label;
  }
}

TEST(ErrorBase, OtherExceptionsAreNotTheLibrarys) {
  // The first run ends in the catch-all handler and leaves as_error false; the second is caught as
  // std::exception.
  const Caught got = catch_both([] { throw std::runtime_error("not ours"); });
  EXPECT_FALSE(got.as_error);
  EXPECT_TRUE(got.as_std);
}

}  // namespace
