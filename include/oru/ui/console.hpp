#pragma once
// Drawing renderables: to a string at a given width, or onto a stream through
// a Console, with ANSI styling on or off; terminal detection and size; the
// styled log line and the display of uncaught errors.
#include <concepts>
#include <exception>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "oru/ui/renderable.hpp"
#include "oru/ui/style.hpp"
#include "oru/ui/text.hpp"

namespace oru::console {

/// Anything with a `render()` that gives a renderable (the library's results).
template <class T>
concept HasRender = requires(const T& value) {
  { value.render() } -> std::convertible_to<Renderable>;
};

struct RenderOptions {
  /// Width in terminal cells, 1 to 100000.
  int width = 80;
  /// Write ANSI styling (SGR) and hyperlinks (OSC 8); off gives plain text.
  /// Styled output follows the automatic colour system of terminal programs:
  /// NO_COLOR set to a non-empty text removes the colours (bold, italic and
  /// the other attributes stay), and TERM set to "dumb" removes all styling.
  bool styled = false;
  /// Draw top-level text (directly, or inside groups and padding) without
  /// breaking it at the width; panels and tables are still fitted.
  bool soft_wrap = false;
};

/// Draws a renderable and returns the text, lines joined by "\n", with every
/// trailing carriage return and line feed removed. Apart from soft-wrapped
/// text, no line is wider than the width. Throws oru::ValueError for a width
/// outside 1..100000.
std::string render_to_string(const Renderable& renderable, const RenderOptions& options);

template <HasRender T>
std::string render_to_string(const T& value, const RenderOptions& options) {
  return render_to_string(Renderable(value.render()), options);
}

/// Removes ANSI escape sequences (CSI such as SGR, OSC such as hyperlinks,
/// and other two-byte escapes) from text.
std::string strip_ansi(std::string_view text);

/// True when the stream is the process's standard output or standard error
/// (std::cout, std::cerr, std::clog, or a stream sharing their buffer) and
/// that file descriptor is a terminal.
bool is_terminal(const std::ostream& stream);
/// True when the file descriptor is a terminal.
bool is_terminal_fd(int fd) noexcept;

/// Marks a stream as a terminal (or, with `on` false, removes the mark), so
/// that the library's results written to it carry terminal styling although
/// it is a pipe, a file or a string stream. NO_COLOR and TERM still apply.
/// Returns the stream: `force_terminal(out) << result`.
std::ostream& force_terminal(std::ostream& stream, bool on = true);
/// True when drawings written to the stream are styled: it is marked by
/// force_terminal, or is_terminal(stream) holds.
bool styles_stream(const std::ostream& stream);
/// Writes text drawn with terminal styling onto a stream: as it is when
/// styles_stream(stream) holds, else without its escape sequences, so that
/// pipes and files receive the same layout in plain text.
std::ostream& write_styled(std::ostream& stream, std::string_view text);

struct TerminalSize {
  int columns = 80;
  int lines = 24;
};
/// The size of the terminal on a file descriptor; std::nullopt when it is not
/// a terminal or reports no size.
std::optional<TerminalSize> query_terminal_size(int fd) noexcept;
/// The terminal size: the environment variables COLUMNS and LINES when they
/// hold positive integers, else the terminal of standard output, else the
/// fallback (each dimension separately).
TerminalSize terminal_size(TerminalSize fallback = {}) noexcept;

struct ConsoleOptions {
  /// Default: the terminal's width when the stream is a terminal, else 80.
  std::optional<int> width{};
  /// Default: on when the stream is a terminal (or marked as one by
  /// force_terminal), NO_COLOR is unset or empty and TERM is not "dumb".
  std::optional<bool> styled{};
  bool soft_wrap = false;
};

/// Draws renderables onto an output stream. The stream must outlive the console.
class Console {
 public:
  /// Throws oru::ValueError for a width outside 1..100000.
  explicit Console(std::ostream& out, ConsoleOptions options = {});

  /// Writes the drawing, then `end`.
  void print(const Renderable& renderable, std::string_view end = "\n");
  template <HasRender T>
  void print(const T& value, std::string_view end = "\n") {
    print(Renderable(value.render()), end);
  }
  /// The drawing as print would write it, without `end`.
  std::string render(const Renderable& renderable) const;

  int width() const noexcept { return options_.width; }
  bool styled() const noexcept { return options_.styled; }
  bool soft_wrap() const noexcept { return options_.soft_wrap; }
  std::ostream& stream() const noexcept { return *out_; }

 private:
  std::ostream* out_;
  RenderOptions options_;
};

/// An error that knows how to draw itself; the display of uncaught errors and
/// exception_renderable use its drawing instead of the generic one.
class Printable {
 public:
  virtual ~Printable() = default;
  virtual Renderable render() const = 0;

 protected:
  Printable() = default;
  Printable(const Printable&) = default;
  Printable& operator=(const Printable&) = default;
};

/// How an exception is drawn: its own drawing when it derives from Printable,
/// else a red panel titled with its type name holding its message.
Renderable exception_renderable(const std::exception& error);
/// The same for an exception pointer (a non-standard exception gets a
/// generic message); an empty pointer draws "no exception".
Renderable exception_renderable(const std::exception_ptr& error);

/// One record of the styled log handler: the time text in "dim", the level
/// name in its level's style (DEBUG dim, INFO cyan, WARNING yellow, ERROR
/// bold red, CRITICAL bold white on red, others unstyled) padded to 8 cells,
/// and the message as data text, wrapped under itself. The message is never
/// read as markup.
Renderable log_record_renderable(std::string_view time_text, std::string_view level_name,
                                 std::string_view message);

struct UncaughtErrorOptions {
  /// Width of the drawing; 1 to 100000.
  int width = 120;
  /// Style the drawing; default: as a Console on standard error decides.
  std::optional<bool> styled{};
};
/// Installs a process-wide display of uncaught exceptions: a terminate handler
/// that draws the exception being handled (exception_renderable) onto standard
/// error, then aborts. Installing again replaces the options. Throws
/// oru::ValueError for a width outside 1..100000.
void install_uncaught_error_display(UncaughtErrorOptions options = {});

}  // namespace oru::console
