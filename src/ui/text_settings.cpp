/*
 * Reads integers leniently from text and shapes text blocks for printing. env_print_width passes
 * the environment value through parse_int_text and then limits it to the range of int, so a bad
 * setting looks the same as an unset one. pad uses boundary_at to find where lines end and rejoins
 * them with LF. The parsers report failure as nullopt and do not throw.
 */
#include "ui/text_settings.hpp"

#include <cstdlib>
#include <limits>

namespace oru::ui::internal {

namespace {

bool is_blank(char ch) noexcept {
  // The ASCII white space, including the information separators 0x1C..0x1F.
  return ch == ' ' || (ch >= '\t' && ch <= '\r') || (ch >= '\x1c' && ch <= '\x1f');
}

bool is_digit(char ch) noexcept { return ch >= '0' && ch <= '9'; }

}  // namespace

std::optional<std::int64_t> parse_int_text(std::string_view text) noexcept {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Checking both ends here rules out a leading or trailing underscore and a second sign, so the
  // loop only has to catch doubled underscores.
  if (text.empty() || !is_digit(text.front()) || !is_digit(text.back())) return std::nullopt;
  // Magnitudes are accumulated as negative numbers so that INT64_MIN fits.
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  std::int64_t acc = 0;
  char previous = '0';
  for (const char ch : text) {
    if (ch == '_') {
      if (previous == '_') return std::nullopt;
      previous = ch;
      continue;
    }
    if (!is_digit(ch)) return std::nullopt;
    const int digit = ch - '0';
    // Tests before multiplying, as signed overflow is undefined. The limit for digit 8 is
    // -922337203685477580, which still lets INT64_MIN through; for digit 9 it is one closer to
    // zero.
    if (acc < (min + digit) / 10) return std::nullopt;
    acc = acc * 10 - digit;
    previous = ch;
  }
  if (negative) return acc;
  // The magnitude 9223372036854775808 exists only as a negative number, so negating it would
  // overflow.
  if (acc == min) return std::nullopt;
  return -acc;
}

std::optional<std::int64_t> env_print_width() noexcept {
  const char* raw = std::getenv("ORU_PRINT_WIDTH");  // NOLINT(concurrency-mt-unsafe)
  if (raw == nullptr) return std::nullopt;
  const auto value = parse_int_text(raw);
  // Lets callers cast the result to int without losing anything.
  if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max()) {
    return std::nullopt;
  }
  return value;
}

void strip_trailing_line_ends(std::string& text) noexcept {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
}

namespace {

// Length in bytes of the line boundary starting at `i`, or 0: LF, CR, CR LF,
// VT, FF, the separators 0x1C..0x1E, NEL (U+0085), LINE SEPARATOR (U+2028)
// and PARAGRAPH SEPARATOR (U+2029).
std::size_t boundary_at(std::string_view s, std::size_t i) noexcept {
  // Compared as unsigned because the UTF-8 lead bytes below would be negative where char is
  // signed. `i` must be inside `s`.
  const auto c = static_cast<unsigned char>(s[i]);
  // CR LF counts as one boundary; taken separately, the pair would make pad add a blank line.
  if (c == '\r') return (i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
  if (c == '\n' || c == '\v' || c == '\f' || c == 0x1C || c == 0x1D || c == 0x1E) return 1;
  if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) return 2;
  if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80) {
    const auto c2 = static_cast<unsigned char>(s[i + 2]);
    if (c2 == 0xA8 || c2 == 0xA9) return 3;
  }
  return 0;
}

}  // namespace

// Indents every line, blank ones included, and turns each boundary into LF: "a\r\nb" with indent 2
// becomes "  a\n  b". With an indent of 0 or less the inner boundaries stay as they are. A missing
// text gives an empty string even with `surround`, while an empty one still gets its two newlines.
std::string pad(std::optional<std::string_view> text, int indent, bool surround) {
  if (!text) return {};
  std::string_view body = *text;
  while (!body.empty() && body.back() == '\n') body.remove_suffix(1);
  std::string out;
  if (indent > 0) {
    const std::string blanks(static_cast<std::size_t>(indent), ' ');
    std::size_t start = 0;
    std::size_t i = 0;
    bool first = true;
    while (i < body.size()) {
      const std::size_t len = boundary_at(body, i);
      if (len == 0) {
        ++i;
        continue;
      }
      if (!first) out.push_back('\n');
      first = false;
      out += blanks;
      out.append(body.substr(start, i - start));
      i += len;
      start = i;
    }
    // Handles a last line with no boundary after it. A body that ends in a boundary such as CR has
    // nothing left here and gains no extra line.
    if (start < body.size()) {
      if (!first) out.push_back('\n');
      out += blanks;
      out.append(body.substr(start));
    }
  } else {
    out.assign(body);
  }
  if (surround) {
    out.insert(out.begin(), '\n');
    out.push_back('\n');
  }
  return out;
}

}  // namespace oru::ui::internal
