// Consoles, styled output, terminals, and the drawings of errors and log records.
#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "ui/test_util.hpp"
#include "oru/exceptions.hpp"
#include "oru/ui/console.hpp"
#include "support/process_state.hpp"

namespace oru::console {
namespace {

using testing::golden;
using testing::plain;
using testing::styled;

// Sets an environment variable for the scope of a test and restores it.
class EnvVar {
 public:
  // The name is kept as a pointer and read again in the destructor, so it must outlive the guard;
  // the string literals used here do. A null value unsets the variable for the scope, which is not
  // the same as setting it to "".
  EnvVar(const char* name, const char* value) : name_(name) {
    // Copy the old value before the change, because setenv and unsetenv may invalidate what getenv
    // returned. An empty old_ means the variable was not set at all.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Guards on the same variable must end in reverse order of creation, as scoped locals do, or an
  // outdated value would be put back.
  ~EnvVar() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // A copy would restore the variable a second time, possibly after a later guard had changed it.
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Has a render() member but no Printable base, so passing it to print and render_to_string shows
// that the member alone is enough.
struct Result {
  Renderable render() const { return Panel(Text::plain("42"), {.title = Text::plain("Result")}); }
};

TEST(Console, WritesToAnyStreamWithItsOptions) {
  std::ostringstream out;
  Console plain_console(out);
  EXPECT_EQ(plain_console.width(), 80);
  EXPECT_FALSE(plain_console.styled()) << "a string stream is not a terminal";
  plain_console.print(Text::from_markup("[bold]a[/bold]"));
  // The second argument replaces the line break that print adds by default, so the expected text
  // stops right after the panel's corner.
  plain_console.print(Result{}, "");
  EXPECT_EQ(out.str(), "a\n╭─ Result ─╮\n│ 42       │\n╰──────────╯");

  std::ostringstream styled_out;
  Console styled_console(styled_out, {.width = 30, .styled = true});
  // The letters a to o with their blanks take 29 cells; " p" would make 31, over the width of 30,
  // so p wraps and the blank at the break goes. The escape codes take no cells.
  styled_console.print(Text::from_markup("[bold]a[/bold] b c d e f g h i j k l m n o p"), "|");
  EXPECT_EQ(styled_out.str(), "\x1b[1ma\x1b[0m b c d e f g h i j k l m n o\np|");
  // The widths differ, 30 against 80, but the panel only takes the 12 cells it needs, so both
  // texts agree.
  EXPECT_EQ(render_to_string(Result{}, {.width = 30}), plain_console.render(Result{}.render()));
  EXPECT_THROW(Console(out, {.width = 0}), ValueError);
}

TEST(Console, TrailingLineBreaksAreDroppedButBlanksKept) {
  // The two empty texts would add blank lines at the end. Their line breaks go, while the two
  // spaces after "a" stay.
  const Group g{Text::plain("a  "), Text(), Text()};
  EXPECT_EQ(plain(g, 10), "a  ");
  EXPECT_EQ(plain(Text::plain_block("x\n\n"), 10), "x");
}

TEST(Console, LinksAreHyperlinksOnlyWhenStyled) {
  const Text t = Text::from_markup("see [link https://example.org]docs[/link]");
  EXPECT_EQ(plain(t, 40), "see docs");
  const std::string s = styled(t, 40);
  // A hyperlink opens with its target and closes with the same sequence holding an empty target;
  // both end in ESC and a backslash.
  EXPECT_EQ(s, "see \x1b]8;;https://example.org\x1b\\docs\x1b]8;;\x1b\\");
  EXPECT_EQ(strip_ansi(s), "see docs");
  // Style and link nest: bold opens first and is reset last, after the link has closed.
  EXPECT_EQ(styled(Text::plain("x", "bold link https://a.b"), 10), "\x1b[1m\x1b]8;;https://a.b\x1b\\x\x1b]8;;\x1b\\\x1b[0m");
}

TEST(StripAnsi, RemovesEscapeSequencesOnly) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Covers colour codes, links and titles ended by ESC backslash or by BEL, and a character set
  // switch. "[1m" without ESC is ordinary text, and a sequence cut short is dropped up to the end.
  // The last case is a box corner and line in UTF-8: its bytes 0x95, 0x94 and 0x80 lie in the
  // range of 8-bit control codes and must survive.
  for (const auto& c : {Case{"\x1b[1;31mred\x1b[0m", "red"}, Case{"a\x1b[38;2;1;2;3mb", "ab"},
                        Case{"\x1b]8;;https://x\x1b\\link\x1b]8;;\x1b\\", "link"}, Case{"\x1b]0;title\x07rest", "rest"},
                        Case{"\x1b(Bplain", "plain"}, Case{"no escapes [1m", "no escapes [1m"},
                        Case{"cut at the end \x1b[1", "cut at the end "}, Case{"lone \x1b", "lone "},
                        Case{"\xe2\x95\xad\xe2\x94\x80", "\xe2\x95\xad\xe2\x94\x80"}}) {
    EXPECT_EQ(strip_ansi(c.in), c.out);
  }
}

TEST(Terminal, StreamsThatAreNotStandardAreNeverTerminals) {
  std::ostringstream out;
  EXPECT_FALSE(is_terminal(out));
  // An invalid descriptor gives "no" and an empty size, not an exception.
  EXPECT_FALSE(is_terminal_fd(-1));
  EXPECT_FALSE(query_terminal_size(-1).has_value());
}

TEST(Terminal, StylingReachesTerminalsAndMarkedStreamsOnly) {
  const std::string drawn = "\x1b[1;31ma\x1b[0m \x1b]8;;https://x.y\x1b\\c\x1b]8;;\x1b\\";
  // The process id keeps test processes running at the same time from sharing the file.
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("oru-console-" + std::to_string(::getpid()) + ".txt");
  struct Case {
    const char* name;
    // Held as a function so that the writing happens inside the loop, under the trace of its own
    // case, and a redirected standard output lasts for that case only.
    std::function<std::string()> written;  // what write_styled puts on the stream
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"string stream",
       [&] {
         std::ostringstream out;
         write_styled(out, drawn);
         return out.str();
       },
       "a c"},
      {"file stream",
       [&] {
         {
           // The inner scope closes the stream, which flushes it, before the file is read back.
           std::ofstream out(file);
           write_styled(out, drawn);
         }
         std::ifstream in(file);
         return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
       },
       "a c"},
      {"standard output into a pipe",
       [&] {
         oru_test::StdoutPipe pipe;
         EXPECT_TRUE(pipe.ok());
         write_styled(std::cout, drawn);
         return pipe.finish();
       },
       "a c"},
      {"string stream marked as a terminal",
       [&] {
         std::ostringstream out;
         write_styled(force_terminal(out), drawn);
         return out.str();
       },
       drawn},
      {"pipe marked as a terminal",
       [&] {
         oru_test::StdoutPipe pipe;
         // std::cout outlives the case, unlike the local string streams, so it is marked through a
         // scoped object and not by a bare force_terminal call.
         const oru_test::ForcedTerminal forced(std::cout);
         write_styled(std::cout, drawn);
         return pipe.finish();
       },
       drawn},
      {"mark removed",
       [&] {
         std::ostringstream out;
         force_terminal(out);
         // With false the mark set one line earlier is taken off again, and the escapes are
         // stripped as on an ordinary stream.
         write_styled(force_terminal(out, false), drawn);
         return out.str();
       },
       "a c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.written(), c.expected);
  }
  // EXPECT_EQ does not leave the function, so the file is removed after a mismatch too.
  std::filesystem::remove(file);

  // A console on a marked stream styles by default, as on a terminal.
  const EnvVar no_color("NO_COLOR", nullptr);
  const EnvVar term("TERM", "xterm");
  std::ostringstream marked;
  EXPECT_TRUE(Console(force_terminal(marked)).styled());
  // A real terminal: standard error on a pseudo-terminal.
  const oru_test::StderrTerminal terminal;
  // Skipping returns from the test here, after the checks above have run.
  if (!terminal.ok()) GTEST_SKIP() << "no pseudo-terminal";
  EXPECT_TRUE(styles_stream(std::cerr));
  std::ostringstream not_marked;
  // The choice is made for each stream: standard error being a terminal does not make a string
  // stream styled.
  EXPECT_FALSE(styles_stream(not_marked));
}

TEST(Terminal, SizeComesFromTheEnvironmentThenTheFallback) {
  {
    const EnvVar columns("COLUMNS", "132");
    const EnvVar lines("LINES", "40");
    const TerminalSize size = terminal_size({88, 24});
    EXPECT_EQ(size.columns, 132);
    EXPECT_EQ(size.lines, 40);
  }
  // A real terminal could supply a size of its own, so the fallback is checked only without one.
  // "wide" is not a number and counts as if COLUMNS were not set.
  if (!is_terminal_fd(1)) {
    const EnvVar columns("COLUMNS", "wide");
    const EnvVar lines("LINES", nullptr);
    const TerminalSize size = terminal_size({88, 24});
    EXPECT_EQ(size.columns, 88);
    EXPECT_EQ(size.lines, 24);
  }
}

TEST(Console, DefaultStylingFollowsTheTerminalAndNoColor) {
  // Only testable where standard output is not a terminal (as under ctest):
  // then the default is plain whatever the environment says.
  if (is_terminal(std::cout)) GTEST_SKIP() << "standard output is a terminal";
  // Cleared so that the plain default comes from the stream and not from this variable.
  const EnvVar no_color("NO_COLOR", nullptr);
  Console c(std::cout);
  EXPECT_FALSE(c.styled());
  EXPECT_EQ(c.width(), 80);
}

TEST(Console, StyledOutputFollowsTheAutomaticColourSystem) {
  // Built once, outside the loop: colours are settled when the text is drawn, not when the markup
  // is parsed.
  const Text t = Text::from_markup("[bold red]a[/bold red] [green]b[/green] [link https://x.y]c[/link]");
  struct Case {
    const char* name;
    const char* no_color;
    const char* term;
    std::string expected;
  };
  const std::string full = "\x1b[1;31ma\x1b[0m \x1b[32mb\x1b[0m \x1b]8;;https://x.y\x1b\\c\x1b]8;;\x1b\\";
  // Without colours bold and the link stay, but the green "b" has nothing left to style and gets
  // no escapes at all.
  const std::string no_colours = "\x1b[1ma\x1b[0m b \x1b]8;;https://x.y\x1b\\c\x1b]8;;\x1b\\";
  const std::vector<Case> cases = {
      {"neither set", nullptr, "xterm", full},
      {"NO_COLOR empty does not count", "", "xterm", full},
      {"NO_COLOR removes colours only", "1", "xterm", no_colours},
      {"TERM dumb removes all styling", nullptr, "dumb", "a b c"},
      {"both", "yes", "dumb", "a b c"},
      {"TERM Dumb is not dumb", nullptr, "Dumb", full},
      {"TERM unset", nullptr, nullptr, full},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EnvVar no_color("NO_COLOR", c.no_color);
    const EnvVar term("TERM", c.term);
    EXPECT_EQ(styled(t, 40), c.expected);
    std::ostringstream out;
    // Under TERM=dumb even an explicit styled = true gives plain text.
    Console(out, {.width = 40, .styled = true}).print(t, "");
    EXPECT_EQ(out.str(), c.expected);
  }
}

// ---- Errors and log records ----

class DrawnError : public std::runtime_error, public Printable {
 public:
  // The message "drawn" must not show up in the output, since render() takes the place of the
  // panel.
  DrawnError() : std::runtime_error("drawn") {}
  Renderable render() const override { return Text::plain("my own drawing"); }
};

TEST(Errors, DrawAsAPanelOrThroughTheirOwnDrawing) {
  // The panel is as wide as its title needs, the message being shorter. "[line]" stays as written
  // because messages are not read as markup.
  EXPECT_EQ(plain(exception_renderable(std::invalid_argument("bad value\nsecond [line]")), 60), golden(R"(
╭─ std::invalid_argument ─╮
│ bad value               │
│ second [line]           │
╰─────────────────────────╯)"));
  EXPECT_NE(styled(exception_renderable(std::runtime_error("x")), 60).find("\x1b[31m╭"), std::string::npos);
  EXPECT_EQ(plain(exception_renderable(DrawnError()), 60), "my own drawing");
  EXPECT_EQ(plain(exception_renderable(std::make_exception_ptr(DrawnError())), 60), "my own drawing");
  EXPECT_EQ(plain(exception_renderable(std::exception_ptr()), 60), "no exception");
  // An int has no message to show, so the check only asks that its type is named.
  const std::string odd = plain(exception_renderable(std::make_exception_ptr(42)), 80);
  EXPECT_NE(odd.find("int"), std::string::npos) << odd;
}

TEST(Errors, UncaughtOnesAreDrawnOnStandardErrorBeforeAborting) {
  // This style starts the test program afresh for the child process instead of only forking.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs in the child, so neither the installed handler nor the abort reaches this
  // process.
  EXPECT_DEATH(
      {
        install_uncaught_error_display({.width = 60, .styled = false});
        try {
          throw std::runtime_error("kaboom");
        } catch (...) {
          // Called inside the catch block, where the exception is still the current one and the
          // handler can get at it.
          std::terminate();
        }
      },
      "std::runtime_error.*\n.*kaboom");
  EXPECT_THROW(install_uncaught_error_display({.width = 0}), ValueError);
}

TEST(LogRecords, LayTimeLevelAndMessageInColumns) {
  // Time and level take 20 cells with their gaps, leaving 30 for the message. Its first line uses
  // 27, so "long" moves to the next line, under the start of the message.
  const Renderable r = log_record_renderable("[12:00:01]", "WARNING", "[bold]not markup[/bold] and long enough to wrap");
  EXPECT_EQ(plain(r, 50), golden(R"(
[12:00:01] WARNING  [bold]not markup[/bold] and   
                    long enough to wrap           )"));
  const std::string s = styled(log_record_renderable("[12:00:01]", "ERROR", "x"), 50);
  EXPECT_NE(s.find("\x1b[2m[12:00:01]\x1b[0m"), std::string::npos) << s;
  // The reset follows the word directly, so the padding of the level column is not styled.
  EXPECT_NE(s.find("\x1b[1;31mERROR\x1b[0m"), std::string::npos) << s;
}

}  // namespace
}  // namespace oru::console
