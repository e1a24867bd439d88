#pragma once
// Small text and number helpers shared by the readers and writers.

#include <optional>
#include <string>
#include <string_view>

#include "oru_io/metadata.hpp"

namespace oru_io::detail {

bool is_valid_utf8(std::string_view s) noexcept;

/// The UTF-8 text with its case folded (Unicode full case folding: "É" and
/// "é" give one text), for comparing names that ignore case. A text that is
/// not valid UTF-8 comes back with only its ASCII letters folded.
std::string fold_case(std::string_view s);

/// The text converted between two iconv character sets, or nullopt when a
/// character has no form in the target (or is not valid in the source, or
/// iconv does not know a set). ASCII texts are returned unchanged.
std::optional<std::string> convert_text(std::string_view s, const char* from, const char* to);

/// The UTF-8 text in Windows-1252, or nullopt when a character has no
/// Windows-1252 form (or the text is not valid UTF-8).
inline std::optional<std::string> utf8_to_windows1252(std::string_view s) {
  return convert_text(s, "UTF-8", "WINDOWS-1252");
}

/// A numeric label key or missing-value bound as a Code: an integer when the
/// real is integral and exactly representable, else the real.
Code numeric_code(double x) noexcept;

/// Short text form of a code for messages: 3, 2.5, 'N', .a
std::string code_text(const Code& code);

}  // namespace oru_io::detail
