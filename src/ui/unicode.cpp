// Cell widths and sanitising of UTF-8 text, on top of utf8proc.
#include <utf8proc.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/render_internal.hpp"
#include "oru/ui/text.hpp"

namespace oru::console {

namespace {

// Covers C0, DEL and C1 (0x80..0x9F).
bool is_control(char32_t cp) noexcept { return cp < 0x20 || (cp >= 0x7F && cp < 0xA0); }

// Decodes one code point at p (n bytes left, n >= 1). Returns its length, or
// 0 when the bytes there are not valid UTF-8.
std::size_t decode_one(const unsigned char* p, std::size_t n, char32_t& cp) noexcept {
  if (p[0] < 0x80) {
    cp = p[0];
    return 1;
  }
  utf8proc_int32_t value = 0;
  // Passes at most 4 bytes, the longest UTF-8 sequence, and never more than remain, so a sequence
  // cut off at the end is reported as invalid instead of being read past.
  const auto len = utf8proc_iterate(p, static_cast<utf8proc_ssize_t>(n < 4 ? n : 4), &value);
  if (len <= 0) return 0;
  cp = static_cast<char32_t>(value);
  return static_cast<std::size_t>(len);
}

void append_utf8(char32_t cp, std::string& out) {
  utf8proc_uint8_t buf[4];
  const auto len = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
  // utf8proc writes no terminator, so the length has to be given.
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
}

}  // namespace

int char_width(char32_t cp) noexcept {
  if (cp >= 0x20 && cp < 0x7F) return 1;
  // Controls take no columns, and values beyond the last code point are stopped before the signed
  // cast.
  if (is_control(cp) || cp > 0x10FFFF) return 0;
  return utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
}

// Counts terminal columns, not bytes or code points: a Latin letter takes 1, a CJK ideograph 2 and
// a combining mark 0. Newlines count 0, so several lines would be added together; Text::cell_width
// splits them first.
int cell_width(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  int width = 0;
  std::size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      width += (p[i] >= 0x20 && p[i] < 0x7F) ? 1 : 0;
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t len = decode_one(p + i, n - i, cp);
    if (len == 0) {
      ++width;  // an invalid byte shows as one replacement character
      ++i;
      continue;
    }
    width += char_width(cp);
    i += len;
  }
  return width;
}

namespace detail {

// Replaces the contents of `out` with one glyph per code point, holding its byte offset, byte
// length and width. The byte count reserved is an upper limit on the number of glyphs.
void decode(std::string_view text, std::vector<Glyph>& out) {
  out.clear();
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    char32_t cp = 0;
    std::size_t len = decode_one(p + i, n - i, cp);
    if (len == 0) {  // not expected in sanitised text; keep going one byte at a time
      // The length must be at least 1, or the loop would never advance.
      len = 1;
      cp = 0xFFFD;
    }
    GlyphKind kind = GlyphKind::normal;
    if (cp == U' ') kind = GlyphKind::space;
    if (cp == U'\n') kind = GlyphKind::newline;
    const int w = kind == GlyphKind::newline ? 0 : char_width(cp);
    out.push_back(Glyph{static_cast<std::uint32_t>(i), static_cast<std::uint8_t>(len),
                        static_cast<std::uint8_t>(w), kind});
    i += len;
  }
}

// Appends `text` as valid UTF-8 without control characters. An escape byte is dropped but the
// printable rest stays, so "\x1b[31m" leaves "[31m". Tabs are dropped as well.
void sanitize_append(std::string_view text, bool keep_newlines, std::string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  // Runs of clean ASCII are copied in one go.
  while (i < n) {
    std::size_t j = i;
    while (j < n && p[j] >= 0x20 && p[j] < 0x7F) ++j;
    if (j > i) {
      out.append(text.data() + i, j - i);
      i = j;
      if (i >= n) break;
    }
    if (p[i] == '\r' || p[i] == '\n') {
      // CR, LF and CR LF each become one LF, or vanish entirely: "a\r\nb" gives "ab" when newlines
      // are not kept.
      if (keep_newlines) out.push_back('\n');
      i += (p[i] == '\r' && i + 1 < n && p[i + 1] == '\n') ? 2 : 1;
      continue;
    }
    char32_t cp = 0;
    const std::size_t len = decode_one(p + i, n - i, cp);
    if (len == 0) {
      // Only one byte is skipped, so decoding can pick up again at the next valid character; each
      // bad byte gives its own U+FFFD.
      append_utf8(0xFFFD, out);
      ++i;
      continue;
    }
    if (!is_control(cp)) out.append(text.data() + i, len);
    i += len;
  }
}

std::string sanitize(std::string_view text, bool keep_newlines) {
  std::string out;
  out.reserve(text.size());
  sanitize_append(text, keep_newlines, out);
  return out;
}

}  // namespace detail
}  // namespace oru::console
