#pragma once
// Keys of the labelling catalogue: normalised concepts and locales, the
// locale match score, and the NaN test of the missing-value rules.
#include <optional>
#include <string>
#include <string_view>

#include "oru/questionnaire/labels.hpp"

namespace oru::questionnaire {

/// Trimmed (Unicode white space), lower-cased, blanks turned into "_".
[[nodiscard]] std::string _norm_concept(std::string_view s);
/// Unset or "" gives unset; otherwise "_" becomes "-", then lower-cased.
[[nodiscard]] std::optional<std::string> _norm_locale(const std::optional<std::string>& loc);
/// The part before the first "-", lower-cased; unset for unset or "".
[[nodiscard]] std::optional<std::string> _primary(const std::optional<std::string>& lang);
/// 3 for the same locale, 2 for the same primary subtag, 1 otherwise and
/// whenever `want` is unset.
[[nodiscard]] int _match_score(const std::optional<std::string>& s_locale, const std::optional<std::string>& want);
/// True only for a real NaN.
[[nodiscard]] bool _is_nan(const Value& x) noexcept;
[[nodiscard]] bool _is_nan(const Category& x) noexcept;
[[nodiscard]] bool _is_nan(double x) noexcept;

}  // namespace oru::questionnaire
