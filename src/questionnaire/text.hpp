#pragma once
// Text helpers of the questionnaire package: Unicode trimming and
// lower-casing, code point counts and the literal forms used in messages.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "oru/category.hpp"

namespace oru::questionnaire::detail {

/// `s` without leading and trailing Unicode white space.
std::string_view strip_unicode_space(std::string_view s);
/// Full Unicode lower-casing: İ becomes i followed by a combining dot, and a
/// capital sigma at the end of a word becomes the final sigma. Bytes that are
/// not UTF-8 pass through unchanged.
std::string unicode_lower(std::string_view s);
/// The number of code points (a byte that is not UTF-8 counts as one).
std::size_t count_code_points(std::string_view s);
/// Codes in their short representations between square brackets: [1, 'a'].
std::string codes_repr(const std::vector<Category>& codes);

}  // namespace oru::questionnaire::detail
