#pragma once
// Label parsing shared by the table module and the tabulation engine: the
// plain-number form (optional sign, digits with an optional fraction, or a
// point and digits) and interval labels such as "(0, 10]".
#include <optional>
#include <string_view>
#include <utility>

namespace oru::tables::detail {

/// The text without leading and trailing ASCII white space.
std::string_view trim(std::string_view s);
/// True when the whole (already trimmed) text is a plain number.
bool is_plain_number(std::string_view trimmed);
/// The value of a plain number (the text must be one).
double plain_number_value(std::string_view trimmed);
/// (lower, upper) of an interval label, blanks allowed around each part,
/// either bracket kind on either side; unset when the text is no interval.
std::optional<std::pair<double, double>> interval_bounds(std::string_view text);

}  // namespace oru::tables::detail
