#include "questionnaire/text.hpp"

#include <utf8proc.h>

#include <cstdint>

namespace oru::questionnaire::detail {

namespace {

// One decoded unit: a code point, or a byte that is not UTF-8 (cp < 0).
struct Unit {
  std::int32_t cp;
  std::size_t pos;
  std::size_t len;
};

std::vector<Unit> decode(std::string_view s) {
  std::vector<Unit> out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    utf8proc_int32_t cp = -1;
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                    static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    if (n <= 0 || cp < 0) {
      out.push_back({-1, i, 1});
      ++i;
    } else {
      out.push_back({cp, i, static_cast<std::size_t>(n)});
      i += static_cast<std::size_t>(n);
    }
  }
  return out;
}

void encode(std::int32_t cp, std::string& out) {
  utf8proc_uint8_t buf[4];
  const auto n = utf8proc_encode_char(cp, buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// White space as text processing usually means it: the separators (Zs) and
// the characters of the white-space, segment and paragraph bidirectional
// classes (tab, line feed, carriage return, the information separators ...).
bool is_space(std::int32_t cp) {
  if (cp < 0) return false;
  const utf8proc_property_t* p = utf8proc_get_property(cp);
  return p->category == UTF8PROC_CATEGORY_ZS || p->bidi_class == UTF8PROC_BIDI_CLASS_WS ||
         p->bidi_class == UTF8PROC_BIDI_CLASS_B || p->bidi_class == UTF8PROC_BIDI_CLASS_S;
}

bool is_cased(std::int32_t cp) {
  if (cp < 0) return false;
  const auto cat = utf8proc_category(cp);
  if (cat == UTF8PROC_CATEGORY_LU || cat == UTF8PROC_CATEGORY_LL || cat == UTF8PROC_CATEGORY_LT) return true;
  return utf8proc_tolower(cp) != cp || utf8proc_toupper(cp) != cp;
}

bool is_case_ignorable(std::int32_t cp) {
  if (cp < 0) return false;
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_SK: return true;
    default: break;
  }
  switch (cp) {  // the word-internal punctuation that does not break a word
    case 0x27: case 0x2E: case 0x3A: case 0xB7: case 0x387: case 0x5F4: case 0x2018: case 0x2019:
    case 0x2024: case 0x2027: case 0xFE13: case 0xFE52: case 0xFE55: case 0xFF07: case 0xFF0E: case 0xFF1A:
      return true;
    default: return false;
  }
}

// A capital sigma ends a word when a cased letter precedes it and none
// follows it (case-ignorable characters skipped on both sides).
bool is_final_sigma(const std::vector<Unit>& u, std::size_t k) {
  std::size_t j = k;
  bool before = false;
  while (j > 0) {
    --j;
    if (is_case_ignorable(u[j].cp)) continue;
    before = is_cased(u[j].cp);
    break;
  }
  if (!before) return false;
  for (std::size_t i = k + 1; i < u.size(); ++i) {
    if (is_case_ignorable(u[i].cp)) continue;
    return !is_cased(u[i].cp);
  }
  return true;
}

}  // namespace

std::string_view strip_unicode_space(std::string_view s) {
  const std::vector<Unit> u = decode(s);
  std::size_t first = 0;
  while (first < u.size() && is_space(u[first].cp)) ++first;
  if (first == u.size()) return {};
  std::size_t last = u.size();
  while (last > first && is_space(u[last - 1].cp)) --last;
  const std::size_t begin = u[first].pos;
  const std::size_t end = u[last - 1].pos + u[last - 1].len;
  return s.substr(begin, end - begin);
}

std::string unicode_lower(std::string_view s) {
  const std::vector<Unit> u = decode(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t k = 0; k < u.size(); ++k) {
    const std::int32_t cp = u[k].cp;
    if (cp < 0) {
      out.push_back(s[u[k].pos]);
    } else if (cp < 0x80) {
      out.push_back(static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp));
    } else if (cp == 0x130) {  // capital I with dot above: i and a combining dot
      out += "i\xCC\x87";
    } else if (cp == 0x3A3) {
      encode(is_final_sigma(u, k) ? 0x3C2 : 0x3C3, out);
    } else {
      encode(utf8proc_tolower(cp), out);
    }
  }
  return out;
}

std::size_t count_code_points(std::string_view s) { return decode(s).size(); }

std::string codes_repr(const std::vector<Category>& codes) {
  std::string out = "[";
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (i) out += ", ";
    out += codes[i].repr();
  }
  out += "]";
  return out;
}

}  // namespace oru::questionnaire::detail
