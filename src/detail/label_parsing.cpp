// Label parsing shared by the table module and the tabulation engine: plain
// numbers and interval labels. It sits below both, so that the engine needs
// nothing from the table module.
#include "detail/label_parsing.hpp"

#include <charconv>

namespace oru::tables {

namespace detail {

namespace {
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

/// Length of a plain number at the start of `s` (optional sign, digits with
/// an optional fraction, or a point and digits), or 0.
std::size_t plain_number_length(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const std::size_t int_start = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  const bool has_int = i > int_start;
  if (i < s.size() && s[i] == '.') {
    std::size_t j = i + 1;
    while (j < s.size() && is_digit(s[j])) ++j;
    if (j > i + 1) return j;  // digits after the point
    return has_int ? i : 0;    // "3." is "3" followed by a point
  }
  return has_int ? i : 0;
}

double parse_plain(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0.0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

}  // namespace

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<std::pair<double, double>> interval_bounds(std::string_view text) {
  std::string_view s = trim(text);
  if (s.size() < 5) return std::nullopt;
  if (s.front() != '(' && s.front() != '[') return std::nullopt;
  if (s.back() != ')' && s.back() != ']') return std::nullopt;
  s = s.substr(1, s.size() - 2);
  s = trim(s);
  const std::size_t n1 = plain_number_length(s);
  if (n1 == 0) return std::nullopt;
  const double lo = parse_plain(s.substr(0, n1));
  s = trim(s.substr(n1));
  if (s.empty() || s.front() != ',') return std::nullopt;
  s = trim(s.substr(1));
  const std::size_t n2 = plain_number_length(s);
  if (n2 == 0 || n2 != s.size()) return std::nullopt;
  const double hi = parse_plain(s);
  return std::make_pair(lo, hi);
}

bool is_plain_number(std::string_view trimmed) {
  return !trimmed.empty() && plain_number_length(trimmed) == trimmed.size();
}

double plain_number_value(std::string_view trimmed) { return parse_plain(trimmed); }

}  // namespace detail

}  // namespace oru::tables
