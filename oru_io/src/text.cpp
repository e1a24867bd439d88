/*
 * Checks, case-folds and converts texts, and turns numbers and codes into the forms that labels
 * and messages use. The functions share no state. fold_case relies on is_valid_utf8 to choose
 * between Unicode folding and an ASCII fallback, while convert_text leaves the checking of
 * non-ASCII input to iconv. numeric_code picks the alternative of Code that code_text later
 * prints.
 */
#include "text.hpp"

#include <iconv.h>
#include <utf8proc.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <sstream>
#include <vector>

namespace oru_io::detail {

bool is_valid_utf8(std::string_view s) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // Tested before any continuation byte is read, so a lone C3 at the end is refused without
    // reading past the text.
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 3 * 64 + 0x29 = 0xE9.
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

std::string fold_case(std::string_view s) {
  if (is_valid_utf8(s)) {
    utf8proc_uint8_t* folded = nullptr;
    const utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                                            static_cast<utf8proc_ssize_t>(s.size()), &folded, UTF8PROC_CASEFOLD);
    // Owns the malloc'd buffer before anything below can throw.
    const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(folded, &std::free);
    if (n == UTF8PROC_ERROR_NOMEM) throw std::bad_alloc();
    if (n >= 0) return std::string(reinterpret_cast<const char*>(folded), static_cast<std::size_t>(n));
  }
  // Also reached when utf8proc fails for a reason other than memory.
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<std::string> convert_text(std::string_view s, const char* from, const char* to) {
  bool ascii = true;
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  // Empty texts leave here too, before the set names are looked up.
  if (ascii) return std::string(s);
  iconv_t cd = ::iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::vector<char> in(s.begin(), s.end());
  char* src = in.data();
  std::size_t src_left = in.size();
  std::string out;
  char chunk[4096];
  bool ok = true;
  while (src_left > 0) {
    char* dst = chunk;
    std::size_t dst_left = sizeof chunk;
    const std::size_t rc = ::iconv(cd, &src, &src_left, &dst, &dst_left);
    out.append(chunk, sizeof chunk - dst_left);
    // E2BIG only means the chunk is full: src has advanced, so the next round goes on from there.
    if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
      ok = false;
      break;
    }
  }
  ::iconv_close(cd);
  if (!ok) return std::nullopt;
  return out;
}

Code numeric_code(double x) noexcept {
  constexpr double kExact = 9007199254740992.0;  // 2^53
  // The bound also keeps the cast within int64 range; 3.0 becomes the integer 3, 2.5 stays real.
  if (std::isfinite(x) && x == std::trunc(x) && std::fabs(x) <= kExact) {
    return static_cast<std::int64_t>(x);
  }
  return x;
}

std::string code_text(const Code& code) {
  if (const auto* i = std::get_if<std::int64_t>(&code)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&code)) {
    std::ostringstream os;
    // 17 digits tell any two doubles apart, so 0.1 prints as 0.10000000000000001.
    os.precision(17);
    os << *d;
    return os.str();
  }
  if (const auto* s = std::get_if<std::string>(&code)) return "'" + *s + "'";
  const char tag = std::get<MissingTag>(code).tag;
  return tag ? std::string(".") + tag : std::string(".");
}

}  // namespace oru_io::detail
