/*
 * Turns numbers into text with fixed decimals or significant digits. _fmt_fixed first rounds in
 * decimal: decimal_of gives digits and exponent, and exact_fixed rounds ties away from zero; when
 * that needs over 28 digits, ordinary_fixed formats the double instead. _fmt_num uses the double's
 * own value for fixed decimals, so the two families can differ on ties. The Value overloads pick
 * the number overload by kind, give empty text for null and print other kinds as they are.
 */
#include "utils/number_formats.hpp"

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>
#include <vector>

#include "oru/exceptions.hpp"

namespace oru::utils {

namespace {

// The exact road works on decimal values with a working precision of 28
// significant digits; a rounded value that needs more takes the ordinary road.
constexpr std::size_t kPrecision = 28;

// An exact decimal: (-1)^negative × digits × 10^exponent, digits without
// leading zeros ("0" for zero).
struct Decimal {
  // 2.675 is held as digits "2675" with exponent -3.
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

Decimal decimal_of(std::int64_t x) {
  Decimal d;
  d.negative = x < 0;
  // The magnitude as unsigned, so that INT64_MIN works too.
  std::uint64_t magnitude = d.negative ? 0U - static_cast<std::uint64_t>(x) : static_cast<std::uint64_t>(x);
  d.digits = std::to_string(magnitude);
  return d;
}

// The shortest decimal text that reads back as the same real, as an exact decimal.
Decimal decimal_of(double x) {
  // Expects a finite x, as the parsing below relies on an 'e' in the text; _fmt_fixed filters out
  // NaN and infinities beforehand.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  Decimal d;
  if (!sci.empty() && sci.front() == '-') {
    d.negative = true;
    sci.remove_prefix(1);
  }
  const std::size_t epos = sci.find('e');
  for (const char c : sci.substr(0, epos))
    if (c != '.') d.digits.push_back(c);
  int exp10 = 0;
  std::string_view e = sci.substr(epos + 1);
  // std::from_chars does not accept a leading plus sign.
  if (!e.empty() && e.front() == '+') e.remove_prefix(1);
  std::from_chars(e.data(), e.data() + e.size(), exp10);
  // Dropping the point turns the mantissa into an integer, so the exponent falls by the digits
  // after the point: 2.675e+00 gives 0 - 4 + 1 = -3.
  d.exponent = exp10 - static_cast<int>(d.digits.size()) + 1;
  return d;
}

void check_count(int count, const char* what) {
  if (count < 0) {
    std::string message(what);
    message += " must be a non-negative integer";
    throw ValueError(message);
  }
}

// Fixed-point text of a real from its exact base-2 value, ties to even.
std::string ordinary_fixed(double x, int dec) {
  // Room for the decimals plus the largest double, which has 309 integer digits, a sign and a
  // point.
  std::vector<char> buf(static_cast<std::size_t>(dec) + 330);
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed, dec);
  return std::string(buf.data(), res.ptr);
}

// Rounds `d` to `dec` decimals, ties away from zero, and writes it in
// positional notation; nullopt when the result needs more than 28 digits.
std::optional<std::string> exact_fixed(Decimal d, int dec, bool thousands) {
  // Scale to an integer coefficient of units of 10^-dec.
  const long long shift = static_cast<long long>(d.exponent) + dec;
  std::string coef;
  // No rounding is needed, just padding: 2.5 with three decimals has shift 2 and becomes "2500".
  // Zero is kept apart so that it is not padded into a row of zeros.
  if (shift >= 0) {
    if (d.digits != "0") {
      if (d.digits.size() + static_cast<std::size_t>(shift) > kPrecision) return std::nullopt;
      coef = d.digits;
      coef.append(static_cast<std::size_t>(shift), '0');
    } else {
      coef = "0";
    }
  } else {
    const auto drop = static_cast<std::size_t>(-shift);
    const std::size_t n = d.digits.size();
    bool round_up = false;
    if (drop < n) {
      coef = d.digits.substr(0, n - drop);
      // The first dropped digit decides. For 2.675 with two decimals, drop is 1, the coefficient
      // is "267" and the digit 5 lifts it to "268", giving 2.68.
      round_up = d.digits[n - drop] >= '5';
    } else {
      coef = "0";
      // When all digits are dropped, the result can still round up to one unit if the first digit
      // sits right after the cut: 0.05 with one decimal gives 0.1, with none it gives 0.
      round_up = drop == n && d.digits[0] >= '5';
    }
    if (round_up) {
      std::size_t i = coef.size();
      while (i > 0) {
        --i;
        if (coef[i] == '9') {
          coef[i] = '0';
        } else {
          ++coef[i];
          break;
        }
        // The carry ran through all digits, so one more is needed: 9.995 with two decimals goes
        // from "999" to "1000", that is 10.00.
        if (i == 0) coef.insert(coef.begin(), '1');
      }
    }
    const std::size_t lead = coef.find_first_not_of('0');
    coef = lead == std::string::npos ? "0" : coef.substr(lead);
    if (coef.size() > kPrecision) return std::nullopt;
  }

  // Split into integer and decimal digits.
  const auto ndec = static_cast<std::size_t>(dec);
  // Pads so that at least one integer digit remains: 0.05 with two decimals goes from "5" to
  // "005", split as "0" and "05".
  if (coef.size() <= ndec) coef.insert(0, ndec + 1 - coef.size(), '0');
  const std::string int_part = coef.substr(0, coef.size() - ndec);
  const std::string frac_part = coef.substr(coef.size() - ndec);

  std::string out;
  if (d.negative) out.push_back('-');
  if (thousands) {
    const std::size_t n = int_part.size();
    for (std::size_t i = 0; i < n; ++i) {
      // A comma goes in where the digits left are a multiple of three: 1234567 gets them before
      // indexes 1 and 4.
      if (i > 0 && (n - i) % 3 == 0) out.push_back(',');
      out.push_back(int_part[i]);
    }
  } else {
    out += int_part;
  }
  if (dec > 0) {
    out.push_back('.');
    out += frac_part;
  }
  return out;
}

std::string general(double x, int sig) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, sig == 0 ? 1 : sig);
  return std::string(buf, res.ptr);
}

std::string non_finite(double x) {
  if (std::isnan(x)) return "nan";
  return x < 0 ? "-inf" : "inf";
}

}  // namespace

std::string _fmt_fixed(double x, FixedOptions options) {
  if (!std::isfinite(x)) return non_finite(x);
  check_count(options.dec, "dec");
  if (auto text = exact_fixed(decimal_of(x), options.dec, options.thousands)) return *std::move(text);
  return ordinary_fixed(x, options.dec);
}

std::string _fmt_fixed(std::int64_t x, FixedOptions options) {
  check_count(options.dec, "dec");
  if (auto text = exact_fixed(decimal_of(x), options.dec, options.thousands)) return *std::move(text);
  // Reached when digits and decimals together pass 28, such as a 19-digit integer with 10
  // decimals.
  return ordinary_fixed(static_cast<double>(x), options.dec);
}

std::string _fmt_fixed(const Value& x, FixedOptions options) {
  switch (x.kind()) {
    case Value::Kind::Null:
      return {};
    case Value::Kind::Bool:
    case Value::Kind::Int:
      return _fmt_fixed(x.as_int(), options);
    case Value::Kind::Real:
      return _fmt_fixed(x.as_real(), options);
    default:
      return x.str();
  }
}

std::string _fmt_num(double x, NumOptions options) {
  if (!std::isfinite(x)) return non_finite(x);
  // `dec` is tested first and therefore wins, which matters because `sig` has a default.
  if (options.dec) {
    check_count(*options.dec, "dec");
    return ordinary_fixed(x, *options.dec);
  }
  if (options.sig) {
    check_count(*options.sig, "sig");
    return general(x, *options.sig);
  }
  return format_real(x);
}

std::string _fmt_num(std::int64_t x, NumOptions options) {
  if (options.dec) {
    check_count(*options.dec, "dec");
    return ordinary_fixed(static_cast<double>(x), *options.dec);
  }
  if (options.sig) {
    check_count(*options.sig, "sig");
    return general(static_cast<double>(x), *options.sig);
  }
  return std::to_string(x);
}

std::string _fmt_num(const Value& x, NumOptions options) {
  switch (x.kind()) {
    case Value::Kind::Null:
      return {};
    case Value::Kind::Bool:
      // With both options cleared a boolean prints as itself; otherwise it is formatted as an
      // integer.
      if (!options.dec && !options.sig) return x.str();
      return _fmt_num(x.as_int(), options);
    case Value::Kind::Int:
      return _fmt_num(x.as_int(), options);
    case Value::Kind::Real:
      return _fmt_num(x.as_real(), options);
    default:
      return x.str();
  }
}

}  // namespace oru::utils
