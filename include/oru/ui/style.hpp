#pragma once
// Styles of the console renderer: text attributes, foreground and background
// colours and hyperlinks, parsed from short style definitions.
//
// A style definition is a list of words separated by blanks:
//   attributes   bold, dim, italic, underline, reverse, strike
//   colours      black red green yellow blue magenta cyan white, their
//                bright_ forms (bright_red ...), "default", or "#rrggbb"
//   background   "on" followed by a colour ("white on red")
//   hyperlink    "link" followed by an address ("link https://example.org")
//   nothing      "" or "none" give the null style
// Words are case-insensitive except the address of a link. A colour given
// twice keeps the last one. Anything else is refused with oru::ValueError.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace oru::console {

/// A terminal colour: unset, one of the sixteen standard colours, the
/// terminal's default colour, or a 24-bit colour.
class Color {
 public:
  enum class Kind : std::uint8_t { none, standard, terminal_default, rgb };

  constexpr Color() noexcept = default;
  /// Standard colours: 0..7 are black red green yellow blue magenta cyan white,
  /// 8..15 their bright forms. Throws oru::ValueError outside 0..15.
  static Color standard(int index);
  static constexpr Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) noexcept {
    Color c;
    c.kind_ = Kind::rgb;
    c.a_ = r;
    c.b_ = g;
    c.c_ = b;
    return c;
  }
  static constexpr Color terminal_default() noexcept {
    Color c;
    c.kind_ = Kind::terminal_default;
    return c;
  }

  constexpr Kind kind() const noexcept { return kind_; }
  constexpr bool is_set() const noexcept { return kind_ != Kind::none; }
  /// The standard index (0..15); meaningful for Kind::standard only.
  constexpr int index() const noexcept { return a_; }
  constexpr std::uint8_t red() const noexcept { return a_; }
  constexpr std::uint8_t green() const noexcept { return b_; }
  constexpr std::uint8_t blue() const noexcept { return c_; }

  friend constexpr bool operator==(const Color&, const Color&) noexcept = default;

 private:
  Kind kind_ = Kind::none;
  std::uint8_t a_ = 0, b_ = 0, c_ = 0;
};

/// Text attributes, combinable as bits.
enum class Attr : std::uint8_t {
  bold = 1U << 0U,
  dim = 1U << 1U,
  italic = 1U << 2U,
  underline = 1U << 3U,
  reverse = 1U << 4U,
  strike = 1U << 5U,
};

/// A style: attributes, colours and an optional hyperlink. The default style
/// is the null style, which changes nothing.
///
/// Styles convert implicitly from a style definition, so option structs read
/// naturally: `{.border_style = "cyan"}`. A definition that does not parse
/// throws oru::ValueError.
class Style {
 public:
  Style() = default;
  Style(const char* definition);         // NOLINT(google-explicit-constructor)
  Style(std::string_view definition);    // NOLINT(google-explicit-constructor)
  Style(const std::string& definition);  // NOLINT(google-explicit-constructor)

  /// Parses a style definition; throws oru::ValueError naming the word it refuses.
  static Style parse(std::string_view definition);
  /// Parses a style definition; std::nullopt when it does not parse.
  static std::optional<Style> try_parse(std::string_view definition) noexcept;

  Style& set(Attr attr, bool on = true) noexcept;
  Style& foreground(Color color) noexcept {
    fg_ = color;
    return *this;
  }
  Style& background(Color color) noexcept {
    bg_ = color;
    return *this;
  }
  /// Sets the hyperlink address (control characters are removed).
  Style& link(std::string_view url);

  bool has(Attr attr) const noexcept { return (attrs_ & static_cast<std::uint8_t>(attr)) != 0; }
  const Color& foreground() const noexcept { return fg_; }
  const Color& background() const noexcept { return bg_; }
  const std::string& link() const noexcept { return link_; }
  bool is_null() const noexcept { return attrs_ == 0 && !fg_.is_set() && !bg_.is_set() && link_.empty(); }

  /// `a + b`: the attributes of both; b's colours and link where b sets them.
  friend Style operator+(const Style& under, const Style& over);
  Style& operator+=(const Style& over);
  friend bool operator==(const Style&, const Style&) = default;

  /// The style as a definition that parses back to an equal style ("bold cyan on white").
  std::string to_string() const;

 private:
  std::uint8_t attrs_ = 0;
  Color fg_;
  Color bg_;
  std::string link_;
};

}  // namespace oru::console
