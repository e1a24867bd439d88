/*
 * Text helpers for building error messages, working in code points and not bytes so that a cut or
 * a case change does not split a character. Nearly everything rests on decode, which steps at
 * least one byte at a time even through invalid UTF-8, so the loops end on any input. White space
 * and line breaks go beyond ASCII.
 */
#include "errors/text_util.hpp"

#include <utf8proc.h>

#include <cstdint>

#include "detail/json_values.hpp"

namespace oru::errors_detail {
namespace {

// Length in bytes of the UTF-8 sequence at s[i], and its code point; an
// invalid byte is one code point of its own (reported as U+FFFD, which is
// neither white space nor a line break).
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp) noexcept {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i);
  const std::size_t left = s.size() - i;
  utf8proc_int32_t value = 0;
  // At most four bytes are offered, the longest UTF-8 sequence, and never more than remain in s.
  const auto len = utf8proc_iterate(p, static_cast<utf8proc_ssize_t>(left < 4 ? left : 4), &value);
  if (len <= 0) {
    cp = 0xFFFD;
    return 1;
  }
  cp = static_cast<char32_t>(value);
  return static_cast<std::size_t>(len);
}

void encode(char32_t cp, std::string& out) {
  utf8proc_uint8_t buf[4];
  const auto len = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
}

bool is_space(char32_t c) noexcept {
  switch (c) {
    case U'\t': case U'\n': case 0x0B: case 0x0C: case U'\r':
    case 0x1C: case 0x1D: case 0x1E: case 0x1F: case U' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool is_line_break(char32_t c) noexcept {
  switch (c) {
    case U'\n': case U'\r': case 0x0B: case 0x0C: case 0x1C: case 0x1D: case 0x1E:
    case 0x85: case 0x2028: case 0x2029:
      return true;
    default:
      return false;
  }
}

// True for an empty string as well, which is how indent_lines recognises blank lines.
bool only_space(std::string_view s) noexcept { return strip_space(s).empty(); }

template <class Map>
std::string map_case(std::string_view s, Map map) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const std::size_t n = decode(s, i, cp);
    // A single byte of 0x80 or above can only be an invalid one. A real U+FFFD in the text takes
    // three bytes and goes through the mapping.
    if (n == 1 && static_cast<unsigned char>(s[i]) >= 0x80) {
      out.push_back(s[i]);  // keep an invalid byte as it is
    } else {
      encode(static_cast<char32_t>(map(static_cast<utf8proc_int32_t>(cp))), out);
    }
    i += n;
  }
  return out;
}

}  // namespace

std::size_t code_points(std::string_view s) noexcept {
  std::size_t count = 0;
  char32_t cp = 0;
  for (std::size_t i = 0; i < s.size(); i += decode(s, i, cp)) ++count;
  return count;
}

// Returns a view into s, so it is valid only as long as the text behind it.
std::string_view first_code_points(std::string_view s, std::size_t n) noexcept {
  std::size_t i = 0;
  char32_t cp = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) i += decode(s, i, cp);
  return s.substr(0, i);
}

// max_len decides whether to cut, keep how much remains; the ellipsis comes on top of keep.
std::string cut(std::string_view s, std::size_t max_len, std::size_t keep) {
  if (code_points(s) <= max_len) return std::string(s);
  std::string out(first_code_points(s, keep));
  out += "\u2026";
  return out;
}

std::string_view strip_space(std::string_view s) noexcept {
  std::size_t begin = 0;
  char32_t cp = 0;
  while (begin < s.size()) {
    const std::size_t n = decode(s, begin, cp);
    if (!is_space(cp)) break;
    begin += n;
  }
  // Scan forward, remembering where the last non-space code point ends.
  std::size_t end = begin;
  for (std::size_t i = begin; i < s.size();) {
    i += decode(s, i, cp);
    if (!is_space(cp)) end = i;
  }
  return s.substr(begin, end - begin);
}

std::string indent_lines(std::string_view text, std::size_t indent) {
  const std::string prefix(indent, ' ');
  std::string out;
  out.reserve(text.size() + 16 * indent);
  std::size_t start = 0;
  // Copies one line with its original break, and leaves blank lines without a prefix so no
  // trailing spaces arise. With indent 2, "a\r\n\nb" becomes "  a\r\n\n  b".
  auto flush = [&](std::size_t line_end, std::size_t next) {
    const std::string_view content = text.substr(start, line_end - start);
    if (!only_space(content)) out += prefix;
    out.append(text.substr(start, next - start));
    start = next;
  };
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t n = decode(text, i, cp);
    if (is_line_break(cp)) {
      std::size_t next = i + n;
      // Takes "\r\n" as one break; otherwise the "\n" would count as an extra blank line.
      if (cp == U'\r' && next < text.size() && text[next] == '\n') ++next;
      flush(i, next);
      i = next;
    } else {
      i += n;
    }
  }
  // Handles a last line without a break; text that ends in a break has nothing left here.
  if (start < text.size()) flush(text.size(), text.size());
  return out;
}

std::string to_lower(std::string_view s) { return map_case(s, utf8proc_tolower); }
std::string to_upper(std::string_view s) { return map_case(s, utf8proc_toupper); }

nlohmann::ordered_json to_json(const Value& v) { return detail::value_json(v); }

}  // namespace oru::errors_detail
