// Drawing to strings and streams; terminals; errors and log records.
#include "oru/ui/console.hpp"

#include <cxxabi.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <typeinfo>

#include "ui/render_internal.hpp"
#include "oru/exceptions.hpp"

namespace oru::console {

namespace {

// Explicit widths above this bound are rejected by check_width, while a width reported by the
// terminal is clamped to it in the Console constructor.
constexpr int kMaxWidth = 100000;

void check_width(int width) {
  if (width < 1 || width > kMaxWidth) {
    throw ValueError("console width must be between 1 and " + std::to_string(kMaxWidth) + "; got " +
                     std::to_string(width));
  }
}

// Blank lines at the end go as well, so "a\n\n" becomes "a". A final style reset stops the loop,
// because the text then ends in the letter m.
std::string strip_trailing_newlines(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// The file descriptor behind a standard stream, or -1.
int stream_fd(const std::ostream& stream) noexcept {
  const std::streambuf* buf = stream.rdbuf();
  if (buf == nullptr) return -1;
  // Comparing buffers as well as addresses lets another ostream that shares the buffer of
  // std::cout count as standard output.
  if (&stream == &std::cout || buf == std::cout.rdbuf()) return STDOUT_FILENO;
  if (&stream == &std::cerr || &stream == &std::clog || buf == std::cerr.rdbuf() || buf == std::clog.rdbuf()) {
    return STDERR_FILENO;
  }
  return -1;
}

// Returns a value just when the whole string is a positive int. "80" gives 80, while "80x", " 80",
// "+80", "0", an empty string and an overflowing number give nullopt.
std::optional<int> env_positive_int(const char* name) noexcept {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  const std::string_view s(value);
  int out = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc() || ptr != s.data() + s.size() || out <= 0) return std::nullopt;
  return out;
}

bool env_colour_allowed() noexcept {
  const char* no_color = std::getenv("NO_COLOR");
  // An empty NO_COLOR counts as unset. An unset TERM does not forbid colour either.
  if (no_color != nullptr && *no_color != '\0') return false;
  const char* term = std::getenv("TERM");
  return term == nullptr || std::string_view(term) != "dumb";
}

std::string type_name(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle allocates its result with malloc, so the unique_ptr must release it with
  // std::free. If demangling fails, the raw type name is returned.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                   std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(type.name());
}

Renderable error_panel(std::string_view title, std::string_view message) {
  PanelOptions options;
  options.title = Text::plain(title, "bold red");
  options.border_style = "red";
  return Panel(Text::plain_block(message), std::move(options));
}

}  // namespace

namespace detail {

Styling automatic_styling() noexcept {
  const char* term = std::getenv("TERM");  // NOLINT(concurrency-mt-unsafe)
  // TERM=dumb is tested first and so wins over NO_COLOR: it removes all escapes, whereas NO_COLOR
  // keeps the other attributes and drops just the colours.
  if (term != nullptr && std::string_view(term) == "dumb") return Styling::none;
  const char* no_color = std::getenv("NO_COLOR");  // NOLINT(concurrency-mt-unsafe)
  if (no_color != nullptr && *no_color != '\0') return Styling::no_colours;
  return Styling::full;
}

}  // namespace detail

// Checks the width, lays the object out as lines, crops them and joins them into one string. The
// result has no trailing newline, so callers add their own ending.
std::string render_to_string(const Renderable& renderable, const RenderOptions& options) {
  check_width(options.width);
  detail::Lines lines = detail::render(renderable, options.width, detail::RenderContext{options.soft_wrap});
  // Guarantees that no line exceeds the width, even when the layout could not shrink its content
  // that far. Soft-wrapped output skips this and may hold longer lines.
  if (!options.soft_wrap) {
    for (auto& line : lines) detail::crop(line, options.width);
  }
  // The styled option is a permission, not a promise: TERM and NO_COLOR can still reduce what is
  // written.
  return strip_trailing_newlines(
      detail::emit(lines, options.styled ? detail::automatic_styling() : detail::Styling::none));
}

// Copies the text without its escape sequences, so "\x1b[1mhi\x1b[0m" becomes "hi". A sequence
// that never ends swallows the rest of the text.
std::string strip_ansi(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    if (text[i] != '\x1b') {
      out.push_back(text[i++]);
      continue;
    }
    // A lone escape byte at the very end has nothing after it to classify and is dropped.
    if (i + 1 >= n) break;
    const char kind = text[i + 1];
    if (kind == '[') {  // CSI: parameters and intermediates, then one final byte
      // The final byte lies between 0x40 and 0x7E. For "\x1b[31m" the scan passes 3 and 1, stops
      // at m and resumes after it.
      std::size_t j = i + 2;
      while (j < n && (static_cast<unsigned char>(text[j]) < 0x40 || static_cast<unsigned char>(text[j]) > 0x7E)) ++j;
      i = j < n ? j + 1 : n;
    } else if (kind == ']') {  // OSC: up to BEL or ESC backslash
      // Only the control string is skipped. The visible label of a hyperlink stands between two
      // such sequences and is therefore kept.
      std::size_t j = i + 2;
      while (j < n && text[j] != '\a' && !(text[j] == '\x1b' && j + 1 < n && text[j + 1] == '\\')) ++j;
      if (j >= n) {
        i = n;
      } else {
        // BEL is one byte long, ESC backslash two.
        i = text[j] == '\a' ? j + 1 : j + 2;
      }
    } else {  // other escapes: intermediate bytes, then one final byte
      // The scan starts at the byte after ESC, which may itself be an intermediate: "\x1b(B" loses
      // three bytes, "\x1b7" two.
      std::size_t j = i + 1;
      while (j < n && static_cast<unsigned char>(text[j]) >= 0x20 && static_cast<unsigned char>(text[j]) <= 0x2F) ++j;
      i = j < n ? j + 1 : n;
    }
  }
  return out;
}

bool is_terminal_fd(int fd) noexcept { return fd >= 0 && ::isatty(fd) == 1; }

bool is_terminal(const std::ostream& stream) { return is_terminal_fd(stream_fd(stream)); }

namespace {

// The slot of a stream's private storage that holds the terminal mark.
int forced_terminal_slot() {
  // xalloc hands out a new index on each call, so it must run once and the same index must serve
  // all streams.
  static const int slot = std::ios_base::xalloc();
  return slot;
}

}  // namespace

// Switching the mark off does not hide a real terminal, since styles_stream also asks is_terminal.
std::ostream& force_terminal(std::ostream& stream, bool on) {
  stream.iword(forced_terminal_slot()) = on ? 1 : 0;
  return stream;
}

bool styles_stream(const std::ostream& stream) {
  // iword() is not const: it creates the slot on first use, which changes no
  // state a caller can see.
  auto& writable = const_cast<std::ostream&>(stream);  // NOLINT(cppcoreguidelines-pro-type-const-cast)
  // A slot that was never set reads as 0, so unmarked streams are judged by their descriptor
  // alone.
  return writable.iword(forced_terminal_slot()) != 0 || is_terminal(stream);
}

std::ostream& write_styled(std::ostream& stream, std::string_view text) {
  if (styles_stream(stream)) return stream << text;
  return stream << strip_ansi(text);
}

std::optional<TerminalSize> query_terminal_size(int fd) noexcept {
  if (!is_terminal_fd(fd)) return std::nullopt;
  struct winsize ws {};
  // Some terminals answer the call but report zero columns; that counts as unknown. A zero row
  // count is passed on as 0, and terminal_size then fills it in.
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return std::nullopt;
  return TerminalSize{static_cast<int>(ws.ws_col), ws.ws_row == 0 ? 0 : static_cast<int>(ws.ws_row)};
}

// Columns and lines are resolved separately: environment first, then the terminal on standard
// output, then the fallback. With COLUMNS=100, LINES unset and an 80 by 24 terminal, the result is
// 100 by 24.
TerminalSize terminal_size(TerminalSize fallback) noexcept {
  TerminalSize out{0, 0};
  if (auto c = env_positive_int("COLUMNS")) out.columns = *c;
  if (auto l = env_positive_int("LINES")) out.lines = *l;
  if (out.columns == 0 || out.lines == 0) {
    if (auto t = query_terminal_size(STDOUT_FILENO)) {
      if (out.columns == 0) out.columns = t->columns;
      if (out.lines == 0) out.lines = t->lines;
    }
  }
  if (out.columns <= 0) out.columns = fallback.columns;
  if (out.lines <= 0) out.lines = fallback.lines;
  return out;
}

// ---- Console ----

Console::Console(std::ostream& out, ConsoleOptions options) : out_(&out) {
  const int fd = stream_fd(out);
  const bool terminal = styles_stream(out);
  int width = 80;
  if (options.width) {
    width = *options.width;
  } else if (terminal) {
    // A stream marked by force_terminal may have no descriptor. The query then returns nothing and
    // the width stays 80.
    if (auto size = query_terminal_size(fd)) width = std::min(size->columns, kMaxWidth);
  }
  check_width(width);
  options_.width = width;
  // An explicit choice wins over detection. On a terminal with NO_COLOR set, the default is plain
  // text, while an explicit true still gives non-colour attributes through automatic_styling.
  options_.styled = options.styled.value_or(terminal && env_colour_allowed());
  options_.soft_wrap = options.soft_wrap;
}

std::string Console::render(const Renderable& renderable) const { return render_to_string(renderable, options_); }

void Console::print(const Renderable& renderable, std::string_view end) {
  // Rendering finishes before the first write, so an exception thrown while drawing leaves the
  // stream untouched. Unformatted writes also ignore any field width set on the stream.
  const std::string text = render(renderable);
  out_->write(text.data(), static_cast<std::streamsize>(text.size()));
  out_->write(end.data(), static_cast<std::streamsize>(end.size()));
}

// ---- Errors ----

Renderable exception_renderable(const std::exception& error) {
  // An error that also implements Printable draws itself. For the others typeid looks through the
  // reference and names the dynamic type, not std::exception.
  if (const auto* printable = dynamic_cast<const Printable*>(&error)) return printable->render();
  return error_panel(type_name(typeid(error)), error.what());
}

Renderable exception_renderable(const std::exception_ptr& error) {
  if (!error) return Text::plain("no exception");
  try {
    // An exception_ptr cannot be inspected directly, so it is rethrown and sorted by the handlers.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return exception_renderable(e);
  } catch (...) {
    // This lookup works only while the exception is being handled, so it must stay inside the
    // catch block. It may yield null for an exception of foreign origin.
    const std::type_info* type = abi::__cxa_current_exception_type();
    return error_panel(type != nullptr ? type_name(*type) : std::string("unknown exception"),
                       "an exception that does not derive from std::exception");
  }
}

// ---- Log records ----

Renderable log_record_renderable(std::string_view time_text, std::string_view level_name, std::string_view message) {
  // Level names must match exactly; any other name keeps the default style.
  Style level_style;
  if (level_name == "DEBUG") level_style = "dim";
  if (level_name == "INFO") level_style = "cyan";
  if (level_name == "WARNING") level_style = "yellow";
  if (level_name == "ERROR") level_style = "bold red";
  if (level_name == "CRITICAL") level_style = "bold white on red";
  Table grid = Table::grid(Spacing{0, 1});
  grid.add_column("", {.no_wrap = true});
  // Eight cells hold "CRITICAL", the longest of the styled names, so messages line up below each
  // other whatever the level.
  grid.add_column("", {.no_wrap = true, .min_width = 8});
  grid.add_column("", {.overflow = Overflow::fold});
  grid.add_row({Text::plain(time_text, "dim"), Text::plain(level_name, level_style), Text::plain_block(message)});
  return grid;
}

// ---- Uncaught errors ----

namespace {

// Atomics, because the terminate handler may run on a different thread from the one that installed
// it.
std::atomic<int> g_uncaught_width{120};
std::atomic<int> g_uncaught_styled{-1};  // -1: decide from standard error

// A terminate handler must not return, so each path ends in abort. Exceptions raised while drawing
// are swallowed to reach it.
[[noreturn]] void uncaught_error_handler() noexcept {
  try {
    // Null when std::terminate was called with no exception in flight, which selects the fixed
    // message below.
    const std::exception_ptr error = std::current_exception();
    const int styled = g_uncaught_styled.load();
    RenderOptions options;
    options.width = g_uncaught_width.load();
    options.styled = styled < 0 ? (is_terminal_fd(STDERR_FILENO) && env_colour_allowed()) : styled == 1;
    std::string text = error ? render_to_string(exception_renderable(error), options)
                             : std::string("terminate called without an active exception");
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  } catch (...) {  // nothing more can be done on the way out
  }
  std::abort();
}

}  // namespace

void install_uncaught_error_display(UncaughtErrorOptions options) {
  // The width is checked before anything is stored, so a rejected call leaves the earlier settings
  // and handler in place. The settings are stored before the handler that reads them is installed.
  check_width(options.width);
  g_uncaught_width.store(options.width);
  g_uncaught_styled.store(options.styled ? (*options.styled ? 1 : 0) : -1);
  std::set_terminate(uncaught_error_handler);
}

}  // namespace oru::console
