#pragma once
// Text helpers of the error and warning renderings. Lengths and cuts count
// Unicode code points, not bytes; an invalid UTF-8 byte counts as one.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "oru/value.hpp"

namespace oru::errors_detail {

/// Number of code points.
std::size_t code_points(std::string_view s) noexcept;
/// The first `n` code points of `s` (all of it when shorter).
std::string_view first_code_points(std::string_view s, std::size_t n) noexcept;
/// `s` unchanged when it has at most `max_len` code points, else its first
/// `keep` code points followed by "…".
std::string cut(std::string_view s, std::size_t max_len, std::size_t keep);

/// Removes white space (as the Unicode white-space characters) from both ends.
std::string_view strip_space(std::string_view s) noexcept;
/// Puts `indent` spaces before every line that holds more than white space;
/// every line boundary (LF, CR, CR LF, VT, FF, FS, GS, RS, NEL, LS, PS) and
/// every line ending is kept.
std::string indent_lines(std::string_view text, std::size_t indent);

/// Lower- and upper-casing by Unicode simple case mapping.
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);

/// A Value as JSON: tuples become arrays, mapping keys their text form,
/// non-finite reals stay reals (written as null when dumped).
nlohmann::ordered_json to_json(const Value& v);
/// Concatenation by appending (avoids building "literal" + temporary chains).
template <class... Parts>
std::string cat(const Parts&... parts) {
  std::string out;
  (out.append(std::string_view(parts)), ...);
  return out;
}

/// The text form of `x` ("None" when null), cut to at most `limit`
/// characters: the first limit − 1 followed by "…".
[[nodiscard]] std::string _short(const Value& x, std::size_t limit = 120);
/// The text form of `x` with &, <, > and " escaped for HTML; "" when null.
[[nodiscard]] std::string _escape(const Value& x);

/// The text form of an optional text ("None" when unset).
inline std::string text_or_none(const std::optional<std::string>& s) { return s ? *s : std::string("None"); }

}  // namespace oru::errors_detail
