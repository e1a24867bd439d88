#pragma once
// Number texts for printed results.
//
// _fmt_fixed writes a number with a fixed count of decimals, rounding the
// number's shortest decimal text exactly, ties away from zero: 2.675 with two
// decimals is "2.68" (not the "2.67" of its base-2 value), -2.5 with none is
// "-3". _fmt_num writes a number with significant digits or fixed decimals
// under the ordinary rounding of real numbers.
#include <concepts>
#include <cstdint>
#include <string>

#include "utils/formats.hpp"
#include "oru/value.hpp"

namespace oru::utils {

/// A real with exactly `dec` decimals, positional notation, never an
/// exponent. Not-a-number and the infinities give "nan", "inf" and "-inf".
/// A negative value that rounds to zero, and -0.0, keep the minus sign. A
/// value whose rounded digits would exceed 28 significant digits is written
/// from its exact base-2 value instead (ties to even, no grouping).
/// oru::ValueError for a negative `dec`.
[[nodiscard]] std::string _fmt_fixed(double x, FixedOptions options = {});
/// An integer, every digit kept (flags count as 1 and 0).
[[nodiscard]] std::string _fmt_fixed(std::int64_t x, FixedOptions options = {});
template <std::integral I>
[[nodiscard]] std::string _fmt_fixed(I x, FixedOptions options = {}) {
  return _fmt_fixed(static_cast<std::int64_t>(x), options);
}
/// Any value: null gives the empty text, a flag, integer or real is written
/// as above, anything else as its plain text form (a text unchanged).
[[nodiscard]] std::string _fmt_fixed(const Value& x, FixedOptions options = {});

/// A real: "nan", "inf", "-inf"; with `dec`, fixed decimals from the exact
/// base-2 value (ties to even); else with `sig`, the general format with `sig`
/// significant digits ("1234568", "1.234568e+07", "1.2345e-05"); else its
/// shortest text form ("5.5", "100.0", "1e+16"). oru::ValueError for a
/// negative `dec` or `sig`.
[[nodiscard]] std::string _fmt_num(double x, NumOptions options = {});
/// An integer: converted to a real for `dec` and `sig`, else in decimal (a
/// flag then gives "True" or "False").
[[nodiscard]] std::string _fmt_num(std::int64_t x, NumOptions options = {});
template <std::integral I>
[[nodiscard]] std::string _fmt_num(I x, NumOptions options = {}) {
  if constexpr (std::same_as<I, bool>) {
    if (!options.dec && !options.sig) return x ? "True" : "False";
  }
  return _fmt_num(static_cast<std::int64_t>(x), options);
}
/// Any value: null gives the empty text, numbers as above, anything else its
/// plain text form.
[[nodiscard]] std::string _fmt_num(const Value& x, NumOptions options = {});

}  // namespace oru::utils
