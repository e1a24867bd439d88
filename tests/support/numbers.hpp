#pragma once
// Special reals that many tests spell out.
#include <limits>
#include <optional>

namespace oru_test {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();
/// A missing real in a list of optional reals.
inline constexpr std::optional<double> kNull = std::nullopt;

}  // namespace oru_test
