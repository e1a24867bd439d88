#pragma once
// Options of the number texts of printed results: fixed decimals, or
// significant digits.
#include <optional>

namespace oru::utils {

struct FixedOptions {
  /// Count of decimals, 0 or more.
  int dec = 5;
  /// Group the integer digits by thousands with ",".
  bool thousands = false;
};

struct NumOptions {
  /// Significant digits for the general format, or none.
  std::optional<int> sig = 7;
  /// Fixed decimals (wins over `sig`), or none.
  std::optional<int> dec{};
};

}  // namespace oru::utils
