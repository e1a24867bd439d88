// Parsing, combining and writing styles.
#include "oru/ui/style.hpp"

#include <array>
#include <cctype>
#include <string>
#include <string_view>
#include <utility>

#include "ui/render_internal.hpp"
#include "oru/exceptions.hpp"

namespace oru::console {

namespace {

// Position is the colour index 0..7, used by both parse_colour and colour_name, so reordering the
// names changes what every standard colour means.
constexpr std::array<std::string_view, 8> kColourNames = {"black", "red",     "green", "yellow",
                                                           "blue",  "magenta", "cyan",  "white"};

struct AttrName {
  std::string_view name;
  Attr attr;
};
// Read in both directions: parse_style looks words up here, and Style::to_string writes attributes
// in this order.
constexpr std::array<AttrName, 6> kAttrNames = {{{"bold", Attr::bold},
                                                 {"dim", Attr::dim},
                                                 {"italic", Attr::italic},
                                                 {"underline", Attr::underline},
                                                 {"reverse", Attr::reverse},
                                                 {"strike", Attr::strike}}};

std::string lower(std::string_view word) {
  std::string out(word);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which bytes above 0x7F have where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Returns -1 for a character that is no digit. Upper case is refused too, so parse_colour relies
// on its caller having lowered the word.
int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads "default", "#rrggbb" or one of the named colours, with or without "bright_". Leaves `out`
// untouched when it returns false, and expects a lower-case word.
bool parse_colour(std::string_view word, Color& out) {
  if (word == "default") {
    out = Color::terminal_default();
    return true;
  }
  if (word.size() == 7 && word[0] == '#') {
    std::array<int, 6> d{};
    for (std::size_t i = 0; i < 6; ++i) {
      d[i] = hex_digit(word[i + 1]);
      if (d[i] < 0) return false;
    }
    // Each channel is two hex digits, high one first: "#ff8000" gives 15*16+15 = 255, 8*16+0 = 128
    // and 0.
    out = Color::rgb(static_cast<std::uint8_t>(d[0] * 16 + d[1]), static_cast<std::uint8_t>(d[2] * 16 + d[3]),
                     static_cast<std::uint8_t>(d[4] * 16 + d[5]));
    return true;
  }
  // Bright colours are the same eight names moved up by 8: "bright_red" loses its prefix, matches
  // index 1 and becomes standard colour 9.
  int offset = 0;
  constexpr std::string_view bright = "bright_";
  if (word.starts_with(bright)) {
    word.remove_prefix(bright.size());
    offset = 8;
  }
  for (std::size_t i = 0; i < kColourNames.size(); ++i) {
    if (word == kColourNames[i]) {
      out = Color::standard(static_cast<int>(i) + offset);
      return true;
    }
  }
  return false;
}

// The inverse of parse_colour: each spelling returned for a set colour parses back to the same
// colour. An unset colour gives an empty string.
std::string colour_name(const Color& c) {
  switch (c.kind()) {
    case Color::Kind::standard: {
      const auto i = static_cast<std::size_t>(c.index());
      // Index 9 gives the prefix plus name 9 % 8 = 1, "bright_red".
      return (i >= 8 ? std::string("bright_") : std::string()) + std::string(kColourNames[i % 8]);
    }
    case Color::Kind::terminal_default:
      return "default";
    case Color::Kind::rgb: {
      constexpr std::string_view digits = "0123456789abcdef";
      std::string out = "#";
      for (const int v : {c.red(), c.green(), c.blue()}) {
        out.push_back(digits[static_cast<std::size_t>(v) / 16]);
        out.push_back(digits[static_cast<std::size_t>(v) % 16]);
      }
      return out;
    }
    case Color::Kind::none:
      break;
  }
  return {};
}

// Parses a definition; on failure returns false and says why in `error`.
bool parse_style(std::string_view definition, Style& out, std::string& error) {
  // Starts from the null style, so nothing the caller had in `out` survives. After a failure `out`
  // may hold the words read before the bad one.
  out = Style();
  std::size_t i = 0;
  const std::size_t n = definition.size();
  // Returns the next run of non-space characters as a view into `definition`, and moves `i` past
  // it. An empty view means the end, which is what stops the loop and what reveals a missing
  // operand after "link" or "on".
  auto next_word = [&]() -> std::string_view {
    while (i < n && std::isspace(static_cast<unsigned char>(definition[i])) != 0) ++i;
    const std::size_t start = i;
    while (i < n && std::isspace(static_cast<unsigned char>(definition[i])) == 0) ++i;
    return definition.substr(start, i - start);
  };
  bool any = false;
  for (std::string_view raw = next_word(); !raw.empty(); raw = next_word()) {
    const std::string word = lower(raw);
    // Only a leading "none" is special. In "bold none" the word falls through to the attribute and
    // colour lookups and is reported as unknown.
    if (word == "none" && !any) {
      // "none" alone is the null style; more words after it are refused below.
      if (!next_word().empty()) {
        error = "'none' cannot be combined with other styles";
        return false;
      }
      return true;
    }
    any = true;
    if (word == "link") {
      // Taken as written rather than lowered, since the case of an address can matter.
      const std::string_view url = next_word();
      if (url.empty()) {
        error = "'link' needs an address";
        return false;
      }
      out.link(url);
      continue;
    }
    if (word == "on") {
      // "on" consumes the following word as well, so in "red on blue" the second colour never
      // reaches the foreground branch. When a colour is given twice, the later one wins.
      const std::string colour = lower(next_word());
      Color bg;
      if (colour.empty() || !parse_colour(colour, bg)) {
        error = colour.empty() ? "'on' needs a colour" : "unknown colour '" + colour + "'";
        return false;
      }
      out.background(bg);
      continue;
    }
    bool matched = false;
    for (const auto& a : kAttrNames) {
      if (word == a.name) {
        out.set(a.attr);
        matched = true;
        break;
      }
    }
    if (matched) continue;
    Color fg;
    if (parse_colour(word, fg)) {
      out.foreground(fg);
      continue;
    }
    // Quotes `raw`, not the lowered copy, so the message shows the caller's spelling.
    error = "unknown style word '" + std::string(raw) + "'";
    return false;
  }
  return true;
}

// Appends the SGR parameters for one colour, putting a semicolon first when `out` already holds
// some. Callers must pass a set colour, because an unset one would leave that semicolon dangling.
void append_colour_params(const Color& c, bool background, std::string& out) {
  if (!out.empty()) out.push_back(';');
  switch (c.kind()) {
    case Color::Kind::standard: {
      const int i = c.index();
      // Normal colours start at 30 (foreground) or 40 (background), bright ones at 90 or 100.
      // Index 9 as foreground gives 90 + 1 = 91; index 12 as background gives 100 + 4 = 104.
      const int base = i >= 8 ? (background ? 100 : 90) : (background ? 40 : 30);
      out += std::to_string(base + i % 8);
      break;
    }
    case Color::Kind::terminal_default:
      out += background ? "49" : "39";
      break;
    case Color::Kind::rgb:
      out += background ? "48;2;" : "38;2;";
      out += std::to_string(c.red()) + ';' + std::to_string(c.green()) + ';' + std::to_string(c.blue());
      break;
    case Color::Kind::none:
      break;
  }
}

}  // namespace

// The range is checked before the index is narrowed to eight bits; otherwise 256 would wrap to 0
// and pass for black.
Color Color::standard(int index) {
  if (index < 0 || index > 15) {
    throw ValueError("standard colour index must be in 0..15; got " + std::to_string(index));
  }
  Color c;
  c.kind_ = Kind::standard;
  c.a_ = static_cast<std::uint8_t>(index);
  return c;
}

// A null pointer is replaced first because building a string_view from one is undefined. Like the
// two constructors below, this throws ValueError for a bad definition.
Style::Style(const char* definition) : Style(parse(definition == nullptr ? "" : definition)) {}
Style::Style(std::string_view definition) : Style(parse(definition)) {}
Style::Style(const std::string& definition) : Style(parse(definition)) {}

Style Style::parse(std::string_view definition) {
  Style style;
  std::string error;
  if (!parse_style(definition, style, error)) {
    throw ValueError("invalid style '" + detail::sanitize(definition, false) + "': " + error);
  }
  return style;
}

// Bad definitions come back from parse_style as a return value, so they cost no throw here. The
// catch is needed because an exception leaving a noexcept function ends the program.
std::optional<Style> Style::try_parse(std::string_view definition) noexcept {
  try {
    Style style;
    std::string error;
    if (!parse_style(definition, style, error)) return std::nullopt;
    return style;
  } catch (...) {  // only allocation can fail here
    return std::nullopt;
  }
}

// Uses the Attr value as a mask within attrs_, leaving the other bits alone. The bit operations
// promote to int, hence the cast back.
Style& Style::set(Attr attr, bool on) noexcept {
  const auto bit = static_cast<std::uint8_t>(attr);
  attrs_ = static_cast<std::uint8_t>(on ? (attrs_ | bit) : (attrs_ & ~bit));
  return *this;
}

// Replaces any earlier link. Sanitising drops control characters and line breaks, so they cannot
// reach the output through the address.
Style& Style::link(std::string_view url) {
  link_ = detail::sanitize(url, false);
  return *this;
}

Style operator+(const Style& under, const Style& over) {
  Style out = under;
  out += over;
  return out;
}

// Attributes only accumulate: adding a style without bold to a bold one keeps bold. Colours and
// link are replaced only where `over` has its own, so the order of the operands matters.
Style& Style::operator+=(const Style& over) {
  attrs_ = static_cast<std::uint8_t>(attrs_ | over.attrs_);
  if (over.fg_.is_set()) fg_ = over.fg_;
  if (over.bg_.is_set()) bg_ = over.bg_;
  if (!over.link_.empty()) link_ = over.link_;
  return *this;
}

// Writes words in an order parse_style accepts, for example "bold red on blue". The null style
// becomes "none", which parses back to the null style.
std::string Style::to_string() const {
  std::string out;
  auto add = [&out](std::string_view word) {
    if (!out.empty()) out.push_back(' ');
    out += word;
  };
  for (const auto& a : kAttrNames) {
    if (has(a.attr)) add(a.name);
  }
  if (fg_.is_set()) add(colour_name(fg_));
  if (bg_.is_set()) {
    add("on");
    add(colour_name(bg_));
  }
  if (!link_.empty()) {
    add("link");
    add(link_);
  }
  return out.empty() ? "none" : out;
}

namespace detail {

// Builds one escape sequence for the whole style: bold red on blue gives parameters 1;31;44. With
// `colours` false only the attributes are written.
std::string sgr_open(const Style& style, bool colours) {
  std::string params;
  constexpr std::array<std::pair<Attr, const char*>, 6> codes = {{{Attr::bold, "1"},
                                                                  {Attr::dim, "2"},
                                                                  {Attr::italic, "3"},
                                                                  {Attr::underline, "4"},
                                                                  {Attr::reverse, "7"},
                                                                  {Attr::strike, "9"}}};
  for (const auto& [attr, code] : codes) {
    if (style.has(attr)) {
      if (!params.empty()) params.push_back(';');
      params += code;
    }
  }
  if (colours && style.foreground().is_set()) append_colour_params(style.foreground(), false, params);
  if (colours && style.background().is_set()) append_colour_params(style.background(), true, params);
  // Without this, a style with nothing to write would produce an escape with no parameters, which
  // terminals take as a reset.
  if (params.empty()) return {};
  return "\x1b[" + params + "m";
}

}  // namespace detail
}  // namespace oru::console
