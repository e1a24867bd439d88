#pragma once
// Styled text for the console renderer, and widths in terminal cells.
//
// A Text is UTF-8 content plus style spans. It comes from one of two places,
// and the two never mix:
//
//  * Text::plain / Text::plain_block take text from data (column names,
//    labels, values). It is never read as markup: brackets stay brackets.
//  * Text::from_markup takes text written by the library, with inline tags:
//      "[bold]MEAN[/bold]"            a style until its closing tag
//      "[bold cyan]x[/]"              any style definition; "[/]" closes the last tag,
//                                     "[/bold]" the last one whose text or first word is "bold"
//      "[link https://a.b]docs[/link]" a hyperlink (OSC 8 when styled)
//      "\[not a tag]"                 a backslash makes the next "[" or "\" literal:
//                                     "\\[bold]" is one backslash, then a tag; a
//                                     backslash before anything else is itself
//    A bracket opens a tag only when it is followed, up to the next "]" and
//    without another "[" in between, by text that starts with a lower-case
//    letter, "#" or "/". Such a tag must name a valid style (see style.hpp)
//    or close an open tag; anything else is refused with oru::ValueError, so a
//    misspelt style shows up at once instead of leaking into the output.
//    Any other bracket ("[0.025", "['F' vs 'M']", "[A]") is literal.
//    Tags left open at the end close there. Use escape_markup to splice data
//    into markup.
//
// Every constructor removes control characters: C0 (U+0000..U+001F), DEL and
// C1 (U+0080..U+009F). Only plain_block and from_markup keep line breaks
// (LF, CR LF and CR all become one line feed). Invalid UTF-8 becomes U+FFFD.
// No escape sequence can therefore reach the terminal through a Text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "oru/ui/style.hpp"

namespace oru::console {

/// Width of one code point in terminal cells: 0 for combining marks and other
/// zero-width characters, 2 for wide East Asian characters and emoji such as
/// U+274C, 1 otherwise (East Asian ambiguous characters count as 1).
int char_width(char32_t code_point) noexcept;

/// Width of UTF-8 text in terminal cells (the sum over its code points;
/// invalid bytes count one cell each). Line breaks are not interpreted.
int cell_width(std::string_view utf8) noexcept;

/// Escapes text so that from_markup shows it literally ("a[b]" -> "a\[b]").
std::string escape_markup(std::string_view text);

class Text {
 public:
  /// A style applied to the byte range [start, end) of the content.
  struct Span {
    std::size_t start = 0;
    std::size_t end = 0;
    Style style;
  };

  Text() = default;

  /// One line of text from data; line breaks are removed with the other
  /// control characters.
  static Text plain(std::string_view text, Style style = {});
  /// Text from data that may hold several lines.
  static Text plain_block(std::string_view text, Style style = {});
  /// Text with inline markup; throws oru::ValueError on an unknown style or a
  /// closing tag that matches no open tag.
  static Text from_markup(std::string_view markup, Style style = {});

  /// Appends data text (control characters and line breaks removed).
  Text& append(std::string_view text, Style style = {});
  /// Appends another text with its styles; its base style becomes a span.
  Text& append(const Text& other);

  /// The content without styles.
  const std::string& str() const noexcept { return text_; }
  const std::vector<Span>& spans() const noexcept { return spans_; }
  /// The base style under all spans.
  const Style& style() const noexcept { return style_; }
  Text& set_style(Style style) {
    style_ = std::move(style);
    return *this;
  }
  bool empty() const noexcept { return text_.empty(); }
  /// Width in cells of the widest line.
  int cell_width() const noexcept;

 private:
  std::string text_;
  std::vector<Span> spans_;
  Style style_;
};

}  // namespace oru::console
