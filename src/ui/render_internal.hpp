#pragma once
// Inner workings of the console renderer, shared by its source files only.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "oru/ui/renderable.hpp"
#include "oru/ui/style.hpp"
#include "oru/ui/text.hpp"

namespace oru::console::detail {

struct Node {
  std::variant<Text, Table, Panel, Group, Padding> value;
};

// ---- Unicode ----

enum class GlyphKind : std::uint8_t { normal, space, newline };

/// One code point of sanitised text: where it starts, its length in bytes,
/// its width in cells.
struct Glyph {
  std::uint32_t offset;
  std::uint8_t length;
  std::uint8_t width;
  GlyphKind kind;
};

/// Decodes sanitised UTF-8 (as held by a Text) into glyphs.
void decode(std::string_view text, std::vector<Glyph>& out);

/// Removes C0, DEL and C1 controls and replaces invalid UTF-8 by U+FFFD; with
/// keep_newlines, LF, CR LF and CR become one LF instead of being removed.
void sanitize_append(std::string_view text, bool keep_newlines, std::string& out);
std::string sanitize(std::string_view text, bool keep_newlines);

// ---- Lines of segments ----

struct Segment {
  std::string text;
  Style style;
  int width = 0;
};

struct Line {
  std::vector<Segment> segments;
  int width = 0;

  /// Appends text of a known width; merges with the last segment when the
  /// style is the same.
  void append(std::string_view text, int cells, const Style& style);
  void append_spaces(int count, const Style& style);
  void append_repeated(std::string_view glyph, int count, const Style& style);
  void append_line(const Line& other);
};
using Lines = std::vector<Line>;

/// Cuts a line to at most `width` cells; a wide character that would straddle
/// the cut is replaced by a blank.
void crop(Line& line, int width);
/// Pads a line with blanks in `style` to exactly `width` cells (cropping when wider).
void fit(Line& line, int width, const Style& style);
/// Puts `under` beneath every segment's own style.
void restyle_under(Line& line, const Style& under);

// ---- Text layout ----

struct Measurement {
  int min = 0;  ///< narrowest width without breaking inside a word
  int max = 0;  ///< natural width
};

struct TextLayout {
  int width = 80;
  Justify justify = Justify::left;
  Overflow overflow = Overflow::fold;
  bool no_wrap = false;
  /// Pad every line to `width` (with `fill`), as cells need.
  bool pad = false;
  /// Never cut or wrap (soft wrapping); width is ignored.
  bool unbounded = false;
  /// Style beneath the text's own styles, also used for the padding.
  Style fill;
};

Lines layout_text(const Text& text, const TextLayout& layout);
Measurement measure_text(const Text& text, bool no_wrap);

// ---- Renderables ----

struct RenderContext {
  bool soft_wrap = false;
};

Measurement measure(const Renderable& renderable, int max_width);
Lines render(const Renderable& renderable, int width, const RenderContext& context);

/// The ANSI sequence that switches a style on ("" for the null style).
std::string sgr_open(const Style& style, bool colours = true);
/// Writes lines joined by "\n", with or without ANSI styling.
/// What styled output may write, as the environment allows it.
enum class Styling : std::uint8_t {
  none,        // plain text
  no_colours,  // attributes (bold, italic, ...) and links, without colours
  full,
};
/// The styling of the automatic colour system: none when TERM is "dumb", no
/// colours when NO_COLOR is set to a non-empty text, else full.
Styling automatic_styling() noexcept;

std::string emit(const Lines& lines, Styling styling);

/// Numbers in plain text highlighted in "bold cyan".
Text highlight_numbers(const Text& text);

}  // namespace oru::console::detail
