/*
 * Checks when output is styled and how an error is printed in either form. The decisions depend on
 * environment variables and on whether the stream is a terminal, so each case sets the variables
 * through a guard and uses either a pseudo-terminal on standard error or a string stream, which is
 * no terminal. The error tests then look at the text that arrives, including the fallback when a
 * drawing fails.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "oru/exceptions.hpp"
#include "oru/ui/console.hpp"
#include "oru/utils/pretty.hpp"
#include "support/process_state.hpp"
#include "utils/styled_output.hpp"

namespace {

using oru_test::EnvGuard;
using oru_test::StderrTerminal;
using Env = std::optional<std::string>;

// Every variable the decisions read, set as the case says (nullopt: unset).
struct Environment {
  // Unset and empty are different inputs here, which is why the fields are optional strings: an
  // unset TERM and an empty one lead to different results for log handlers.
  Env use_rich;
  Env ci;
  Env no_color;
  Env term;
};

// The caller has to keep the returned guard in a variable for as long as the settings are needed,
// since its destruction ends them.
EnvGuard apply(const Environment& e) {
  return EnvGuard{{"ORU_USE_RICH", e.use_rich}, {"CI", e.ci}, {"NO_COLOR", e.no_color}, {"TERM", e.term}};
}

TEST(StyledOutputDecision, ErrorPrintingAndLogHandlers) {
  struct Case {
    const char* name;
    Environment env;
    bool terminal;
    bool error_styled;  // should_use_styled_for_errors
    bool log_styled;    // should_use_styled
  };
  // A recognised ORU_USE_RICH settles both answers, whatever the other variables and the stream
  // say; blanks around it and letter case do not matter. Otherwise a non-empty CI or NO_COLOR, a
  // TERM of exactly "dumb" or a stream that is no terminal turns styling off. The two answers
  // differ in a single row: with TERM unset on a terminal, errors are styled and logs are not.
  const Case cases[] = {
      {"forced on beats everything", {" YeS ", "1", "1", "dumb"}, false, true, true},
      {"forced off on a terminal", {"OFF", {}, {}, "xterm"}, true, false, false},
      {"forced on with 1", {"1", {}, {}, {}}, false, true, true},
      {"forced off with 0", {"0", {}, {}, "xterm"}, true, false, false},
      {"a number other than 0/1 is unset", {"2", {}, {}, "xterm"}, true, true, true},
      {"a word is unset", {"maybe", {}, {}, "xterm"}, false, false, false},
      {"empty is unset", {"", {}, {}, "xterm"}, true, true, true},
      {"CI=0 still counts", {{}, "0", {}, "xterm"}, true, false, false},
      {"CI=false still counts", {{}, "false", {}, "xterm"}, true, false, false},
      {"empty CI does not count", {{}, "", {}, "xterm"}, true, true, true},
      {"NO_COLOR counts", {{}, {}, "1", "xterm"}, true, false, false},
      {"empty NO_COLOR does not count", {{}, {}, "", "xterm"}, true, true, true},
      {"TERM unset: errors styled, logs plain", {{}, {}, {}, {}}, true, true, false},
      {"TERM dumb", {{}, {}, {}, "dumb"}, true, false, false},
      {"TERM DUMB is not dumb", {{}, {}, {}, "DUMB"}, true, true, true},
      {"TERM empty is not dumb", {{}, {}, {}, ""}, true, true, true},
      {"not a terminal", {{}, {}, {}, "xterm"}, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EnvGuard env = apply(c.env);
    if (c.terminal) {
      const StderrTerminal tty;
      // Skipping returns from the whole test, so the cases after this one are not run either.
      if (!tty.ok()) GTEST_SKIP() << "no pseudo-terminal available";
      EXPECT_TRUE(oru::utils::_tty(std::cerr));
      EXPECT_EQ(oru::utils::detail::should_use_styled_for_errors(std::cerr), c.error_styled);
      EXPECT_EQ(oru::utils::should_use_styled(std::cerr), c.log_styled);
      EXPECT_EQ(oru::utils::should_use_styled(), c.log_styled);  // standard error by default
      // Tests whether the flag is missing, not whether it is false: rows with "2", "maybe" or an
      // empty value count as unset and are compared, rows with "0" or "1" are not.
      if (!oru::utils::_env_flag("ORU_USE_RICH")) {
        EXPECT_EQ(oru::utils::want_styled_default(std::cerr), c.log_styled);
      }
    } else {
      std::ostringstream stream;
      EXPECT_FALSE(oru::utils::_tty(stream));
      EXPECT_EQ(oru::utils::detail::should_use_styled_for_errors(stream), c.error_styled);
      EXPECT_EQ(oru::utils::should_use_styled(stream), c.log_styled);
      // False even in the rows that force styling on, because this default leaves ORU_USE_RICH out
      // of account.
      EXPECT_FALSE(oru::utils::want_styled_default(stream));
    }
  }
}

TEST(StyledOutputDecision, EnvFlag) {
  struct Case {
    Env value;
    std::optional<bool> flag;
  };
  // Three outcomes: true, false, or no value for anything not recognised. Blanks are removed at
  // the ends only, so " off " is false while "o n" has no value.
  const Case cases[] = {
      {std::nullopt, std::nullopt}, {"1", true},       {" TRUE\t", true}, {"Yes", true},         {"on", true},
      {"0", false},                 {"False", false},  {"NO", false},     {" off ", false},      {"", std::nullopt},
      {"2", std::nullopt},          {"y", std::nullopt}, {"o n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    const EnvGuard env{{"ORU_TEST_FLAG", c.value}};
    EXPECT_EQ(oru::utils::_env_flag("ORU_TEST_FLAG"), c.flag);
  }
}

// An error that draws itself and has a text form of its own.
struct DrawnError {
  // Chooses between a drawing that works and one that throws, so one type serves both the styled
  // path and its fallback.
  bool fails;
  oru::console::Renderable render() const {
    if (fails) throw std::runtime_error("cannot draw");
    return oru::console::Text::plain("drawn error");
  }
  std::string to_string() const { return "Error: text form"; }
};

TEST(PrintError, PlainOrStyled) {
  // ORU_USE_RICH is unset here, which leaves the automatic choice to the stream.
  const EnvGuard env = apply({{}, {}, {}, "xterm"});
  const oru::ValueError err("bad value");
  {
    std::ostringstream out;
    oru::utils::print_error(err, {.stream = &out, .prefer_styled = false});
    EXPECT_EQ(out.str(), "bad value\n");
  }
  {
    // Automatic choice on a stream that is no terminal: plain.
    std::ostringstream out;
    oru::utils::print_error(err, {.stream = &out, .prefer_styled = std::nullopt});
    EXPECT_EQ(out.str(), "bad value\n");
  }
  {
    // Styled: drawn by a console on the stream (a panel holding the message).
    std::ostringstream out;
    oru::utils::print_error(err, {.stream = &out, .prefer_styled = true});
    EXPECT_NE(out.str(), "bad value\n");
    EXPECT_NE(out.str().find("bad value"), std::string::npos);
    // The first line feed is not the last character, so the drawing has more than one line, as a
    // panel does.
    EXPECT_NE(out.str().find('\n'), out.str().size() - 1);
  }
  {
    std::ostringstream out;
    oru::utils::print_error(DrawnError{false}, {.stream = &out, .prefer_styled = true});
    // The error's own drawing is used as it is, with no panel around it and not its text form.
    EXPECT_EQ(out.str(), "drawn error\n");
  }
  {
    // A drawing that fails falls back to the text form, raising nothing.
    std::ostringstream out;
    oru::utils::print_error(DrawnError{true}, {.stream = &out, .prefer_styled = true});
    EXPECT_EQ(out.str(), "Error: text form\n");
  }
  {
    // On a terminal with prefer_styled false: the text form, unstyled.
    const StderrTerminal tty;
    if (tty.ok()) {
      const oru_test::CaptureCerr capture;
      // A null stream stands for standard error, which is why the output shows up in the capture.
      oru::utils::print_error(err, {.stream = nullptr, .prefer_styled = false});
      EXPECT_EQ(capture.text(), "bad value\n");
    }
  }
  {
    // ORU_USE_RICH decides the automatic choice on standard error.
    const EnvGuard forced{{"ORU_USE_RICH", "on"}};
    const oru_test::CaptureCerr capture;
    // A string is accepted in place of an error and comes out as a single line, even with styling
    // forced on.
    oru::utils::print_error(std::string("plain message"));
    EXPECT_EQ(oru::console::strip_ansi(capture.text()), "plain message\n");
  }
}

}  // namespace
