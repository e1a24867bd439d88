#pragma once
// An unsigned integer taken into the library's signed 64-bit integers.
#include <cstdint>
#include <limits>
#include <string>

#include "oru/exceptions.hpp"

namespace oru::detail {

/// `i` as a signed 64-bit integer; OverflowError when it does not fit.
inline std::int64_t checked_unsigned(unsigned long long i) {
  if (i > static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max()))
    throw OverflowError("integer " + std::to_string(i) + " is too large for a 64-bit signed integer");
  return static_cast<std::int64_t>(i);
}

}  // namespace oru::detail
