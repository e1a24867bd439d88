/*
 * Validates arrays, weights, parameters and data frame columns, and turns tokens of several types
 * into one kind of key. The array checks share check_same_length and report a failure by throwing.
 * The to_stringnumber overloads meet in two places: reals go through whole_to_int, and text goes
 * through text_key, which reads digits of any script and falls back to the text itself when it
 * spells no usable number. The missing-value functions scan columns by their validity flags and,
 * for real columns, by value too, either building a row mask or naming the affected columns in an
 * error.
 */
#include "oru/utils/checks.hpp"

#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>
#include <unordered_set>

#include "oru/exceptions.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/frame/errors.hpp"

namespace oru {

// ---------------------------------------------------------------------------
// Arrays and weights

void check_same_length(std::initializer_list<NamedLength> arrays) {
  // The span borrows the list's backing array, which outlives this call.
  check_same_length(std::span<const NamedLength>(arrays.begin(), arrays.size()));
}

void check_same_length(std::span<const NamedLength> arrays) {
  // An empty list has no front() to read and nothing to compare. A single array passes as well.
  if (arrays.empty()) return;
  const std::size_t n = arrays.front().length;
  const bool all_equal =
      std::all_of(arrays.begin() + 1, arrays.end(), [n](const NamedLength& a) { return a.length == n; });
  if (all_equal) return;
  // The message names each array with its length, not just the odd one, for example "y=3, x=2".
  std::string msg = "Arrays must share the same length: ";
  for (std::size_t i = 0; i < arrays.size(); ++i) {
    if (i) msg += ", ";
    msg += arrays[i].name;
    msg += '=';
    msg += std::to_string(arrays[i].length);
  }
  throw ValueError(msg);
}

void check_alpha(double alpha) {
  // The test is negated so that NaN, which fails both comparisons, is refused along with 0 and 1.
  if (!(alpha > 0.0 && alpha < 1.0)) throw ValueError("alpha must be in (0,1)");
}

void check_weights_finite_positive(std::span<const double> w) {
  double sum = 0.0;
  bool ok = true;
  for (const double x : w) {
    // `!(x >= 0)` also catches NaN; the infinity test covers +inf.
    if (!(x >= 0.0) || std::isinf(x)) {
      ok = false;
      break;
    }
    sum += x;
  }
  // Single zeros are accepted, but weights that are all zero, or an empty span, leave the sum at 0
  // and are refused here.
  if (!ok || !(sum > 0.0)) {
    throw ValueError("Weights must be finite and sum to a positive value.");
  }
}

XywArrays validate_xyw(std::span<const double> y, std::span<const double> w, const ValidateXywOptions& options) {
  // Lengths are compared before the weights are examined, so a mismatch is reported first. For y
  // and x nothing but the length is checked here.
  check_same_length({{y, "y"}, {w, "samp_weight"}});
  check_weights_finite_positive(w);
  if (!options.x) {
    if (options.require_x) throw ValueError("Parameter x must be provided.");
    return {y, w, std::nullopt};
  }
  check_same_length({{y, "y"}, {*options.x, "x"}});
  return {y, w, options.x};
}

std::shared_ptr<rng::Generator> check_random_state(const RandomState& rstate) {
  // A seed sequence is refused up front; the other forms are left to resolve_random_state.
  if (rstate.seed_sequence() != nullptr) throw TypeError("Unsupported random state type: SeedSequence");
  return resolve_random_state(rstate);
}

// ---------------------------------------------------------------------------
// Number keys

namespace {

constexpr double kTwo63 = 9223372036854775808.0;  // 2^63

// A whole real inside the 64-bit range, as that integer.
std::optional<std::int64_t> whole_to_int(double x) {
  if (!std::isfinite(x) || std::trunc(x) != x) return std::nullopt;
  // The bounds are uneven because -2^63 fits in the integer type while 2^63 does not. Without this
  // test the cast below would be undefined for large values.
  if (x < -kTwo63 || x >= kTwo63) return std::nullopt;
  return static_cast<std::int64_t>(x);
}

// Decodes one code point of strict UTF-8 at `pos`; advances `pos`. Returns -1
// on an invalid sequence (overlong forms, surrogates and values beyond
// U+10FFFF included).
std::int32_t decode_utf8(std::string_view s, std::size_t& pos) {
  // Plain char may be signed, so bytes go through an unsigned type before the bit tests.
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t b0 = byte(pos);
  std::size_t len = 0;
  std::int32_t cp = 0;
  // The smallest value that needs this sequence length. Bytes C0 80 decode to 0, below 0x80, and
  // are rejected at the end as overlong.
  std::int32_t min = 0;
  if (b0 < 0x80) {
    ++pos;
    return b0;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  if (pos + len > s.size()) return -1;
  for (std::size_t k = 1; k < len; ++k) {
    const std::uint8_t b = byte(pos + k);
    if ((b & 0xC0) != 0x80) return -1;
    // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes (3 << 6) | 0x29 = 0xE9.
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  // The position moves only on success, so after a failure it still points at the first byte of
  // the bad sequence.
  pos += len;
  return cp;
}

// Code points of valid UTF-8 text (the text type of the library is UTF-8).
// Invalid bytes give std::nullopt.
std::optional<std::u32string> code_points(std::string_view s) {
  std::u32string out;
  // A code point takes at least one byte, so the byte count is enough room.
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::int32_t cp = decode_utf8(s, pos);
    if (cp < 0) return std::nullopt;
    out.push_back(static_cast<char32_t>(cp));
  }
  return out;
}

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// The value of a decimal digit of any script, or -1. Decimal digits come in
// runs of ten, zero first, so the value is the distance from the start of the
// run (counted modulo ten where runs of several styles adjoin).
int digit_value(char32_t c) {
  if (is_ascii_digit(c)) return static_cast<int>(c - U'0');
  if (c < 0x80) return -1;
  const auto cp = static_cast<utf8proc_int32_t>(c);
  if (utf8proc_category(cp) != UTF8PROC_CATEGORY_ND) return -1;
  utf8proc_int32_t start = cp;
  while (start > 0 && utf8proc_category(start - 1) == UTF8PROC_CATEGORY_ND) --start;
  // U+0663 lies 3 past the run start U+0660, giving 3. U+1D7D9 lies 11 past U+1D7CE, in the second
  // of several adjoining styles, and the modulo gives 1.
  return static_cast<int>((cp - start) % 10);
}

// The characters parse_real trims from both ends of a text. The zero width space U+200B lies just
// past the range in the default branch and is not trimmed.
bool is_space(char32_t c) {
  switch (c) {
    case U' ': case U'\t': case U'\n': case U'\v': case U'\f': case U'\r':
    case 0x1C: case 0x1D: case 0x1E: case 0x1F: case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// A code point from a character of either view (ASCII text is read as bytes).
char32_t cp_of(char c) { return static_cast<unsigned char>(c); }
char32_t cp_of(char32_t c) { return c; }

// Folds the case of `s` alone, so `word` must be given in lower case.
template <class C>
bool iequals_ascii(std::basic_string_view<C> s, std::string_view word) {
  if (s.size() != word.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = cp_of(s[i]);
    if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
    if (c != static_cast<char32_t>(word[i])) return false;
  }
  return true;
}

// Reads a run of digits with single underscores between digits into `out`
// (as ASCII). Returns the number of digits read.
template <class C>
std::size_t read_digits(std::basic_string_view<C> s, std::size_t& i, std::string& out) {
  // For "1_000" this appends "1000" and returns 4. In "1__0" it stops at the first underscore,
  // since no digit follows it, and parse_real then rejects the text for its unread remainder.
  std::size_t count = 0;
  while (i < s.size()) {
    const int d = digit_value(cp_of(s[i]));
    if (d >= 0) {
      out.push_back(static_cast<char>('0' + d));
      ++count;
      ++i;
    } else if (cp_of(s[i]) == U'_' && count > 0 && i + 1 < s.size() && digit_value(cp_of(s[i + 1])) >= 0) {
      ++i;
    } else {
      break;
    }
  }
  return count;
}

// A real number by the grammar of the number keys, or std::nullopt.
template <class C>
std::optional<double> parse_real(std::basic_string_view<C> s) {
  while (!s.empty() && is_space(cp_of(s.front()))) s.remove_prefix(1);
  while (!s.empty() && is_space(cp_of(s.back()))) s.remove_suffix(1);
  if (s.empty()) return std::nullopt;

  bool negative = false;
  std::size_t i = 0;
  if (cp_of(s[0]) == U'+' || cp_of(s[0]) == U'-') {
    negative = cp_of(s[0]) == U'-';
    ++i;
  }
  // The special words are compared after the sign, so "-inf" and "+Infinity" are accepted. A
  // signed "nan" gives the same NaN as an unsigned one.
  const std::basic_string_view<C> body = s.substr(i);
  if (iequals_ascii(body, "inf") || iequals_ascii(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (iequals_ascii(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

  std::string int_digits;
  std::string frac_digits;
  read_digits(s, i, int_digits);
  if (i < s.size() && cp_of(s[i]) == U'.') {
    ++i;
    read_digits(s, i, frac_digits);
  }
  // One side of the point may be empty, as in "5." or ".5", but not both.
  if (int_digits.empty() && frac_digits.empty()) return std::nullopt;

  std::string exp_digits;
  bool exp_negative = false;
  if (i < s.size() && (cp_of(s[i]) == U'e' || cp_of(s[i]) == U'E')) {
    ++i;
    if (i < s.size() && (cp_of(s[i]) == U'+' || cp_of(s[i]) == U'-')) {
      exp_negative = cp_of(s[i]) == U'-';
      ++i;
    }
    // An exponent mark must be followed by digits, so "1e" and "1e+" are not numbers.
    if (read_digits(s, i, exp_digits) == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;

  // Rebuilds the number in plain ASCII, without underscores, plus signs or foreign digits, in a
  // form std::from_chars accepts. ".5" becomes "0.5".
  std::string text;
  text.reserve(int_digits.size() + frac_digits.size() + exp_digits.size() + 4);
  if (negative) text += '-';
  text += int_digits.empty() ? std::string("0") : int_digits;
  if (!frac_digits.empty()) {
    text += '.';
    text += frac_digits;
  }
  if (!exp_digits.empty()) {
    text += exp_negative ? "e-" : "e";
    text += exp_digits;
  }

  double value = 0.0;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (res.ec == std::errc()) return value;
  if (res.ec != std::errc::result_out_of_range) return std::nullopt;

  // Out of range: overflow to an infinity or underflow to zero, told apart by
  // the decimal exponent of the leading significant digit.
  const std::string digits = int_digits + frac_digits;
  const std::size_t lead = digits.find_first_not_of('0');
  if (lead == std::string::npos) return negative ? -0.0 : 0.0;
  long long exponent = 0;
  for (const char c : exp_digits) {
    // The cap keeps a very long exponent from overflowing; one step past it still fits in long
    // long.
    exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000LL);
  }
  if (exp_negative) exponent = -exponent;
  // For "1e400" this is 1 - 0 - 1 + 400 = 400, an overflow to infinity. For "0.001e-400" the
  // digits are "0001" with lead 3, so 1 - 3 - 1 - 400 = -403, an underflow to zero.
  const long long magnitude = static_cast<long long>(int_digits.size()) - static_cast<long long>(lead) - 1 + exponent;
  if (magnitude > 0) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  return negative ? -0.0 : 0.0;
}

// The key of text `s`, read through the characters `chars` (the bytes of
// ASCII text, else its code points).
template <class C>
Category text_key_of(std::basic_string_view<C> chars, std::string_view s) {
  // Only decimal digits: the integer they spell, without a real parse.
  if (!chars.empty()) {
    // Leading zeros vanish on this path, so "007" and "7" share the key 7. Going through integers
    // also keeps digits that a double would round away.
    bool all_digits = true;
    bool overflow = false;
    std::uint64_t value = 0;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    for (const C c : chars) {
      const int d = digit_value(cp_of(c));
      if (d < 0) {
        all_digits = false;
        break;
      }
      // Tests before multiplying, so `value` cannot wrap. With 922337203685477580 read so far, a
      // final 7 just fits the signed maximum and a final 8 sets the flag. The loop continues after
      // an overflow because a later non-digit still sends the text to parse_real.
      if (value > (kMax - static_cast<unsigned>(d)) / 10) {
        overflow = true;
      } else {
        value = value * 10 + static_cast<unsigned>(d);
      }
    }
    if (all_digits) {
      // Beyond the 64-bit range the text stays its own key.
      if (overflow) return Category(std::string(s));
      return Category(static_cast<std::int64_t>(value));
    }
  }

  const std::optional<double> real = parse_real(chars);
  // Text such as "nan", "inf" or "1e400" keys as its own spelling rather than as a special real.
  if (!real || std::isnan(*real) || std::isinf(*real)) return Category(std::string(s));
  // "2.0", "1e3" and "-5" become the integers 2, 1000 and -5, while "1.50" ends as the real 1.5.
  if (const auto i = whole_to_int(*real)) return Category(*i);
  if (std::trunc(*real) == *real) return Category(std::string(s));  // whole, beyond 64 bits
  return Category(*real);
}

Category text_key(std::string_view s) {
  // ASCII text is read in place as bytes, which spares the conversion to code points.
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return text_key_of(s, s);
  }
  const std::optional<std::u32string> cps = code_points(s);
  // Text that is not UTF-8 cannot spell a number; it keys as itself.
  if (!cps) return Category(std::string(s));
  return text_key_of(std::u32string_view(*cps), s);
}

}  // namespace

// A boolean stays a boolean key and is not merged with 0 or 1.
Category to_stringnumber(bool token) { return Category(token); }

Category to_stringnumber(std::int64_t token) { return Category(token); }

// A whole real takes the integer key, so 2.0 and the text "2" agree. Fractions, NaN, infinities
// and whole values beyond 64 bits stay real.
Category to_stringnumber(double token) {
  if (const auto i = whole_to_int(token)) return Category(*i);
  return Category(token);
}

Category to_stringnumber(std::string_view token) { return text_key(token); }

// Bytes must be valid UTF-8 here, whereas the text overload keys invalid input as itself. The
// whole input is verified before the key is built, and the error gives the offset where the bad
// sequence starts.
Category to_stringnumber(std::span<const std::uint8_t> token) {
  const std::string_view s(reinterpret_cast<const char*>(token.data()), token.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t at = pos;
    if (decode_utf8(s, pos) < 0) {
      throw ValueError(fmt::format("invalid UTF-8 byte 0x{:02x} at position {}", static_cast<unsigned>(token[at]), at));
    }
  }
  return text_key(s);
}

// Brings an existing key to the common form: a text key "3" turns into the integer 3 and a real
// key 3.0 does too.
Category to_stringnumber(const Category& token) {
  switch (token.kind()) {
    case Category::Kind::Bool: return token;
    case Category::Kind::Int: return token;
    case Category::Kind::Real: return to_stringnumber(token.as_real());
    case Category::Kind::Text: return text_key(token.as_text());
  }
  return token;
}

Category to_stringnumber(const Value& token) {
  switch (token.kind()) {
    case Value::Kind::Null: return Category("None");
    case Value::Kind::Bool: return Category(token.as_bool());
    case Value::Kind::Int: return Category(token.as_int());
    case Value::Kind::Real: return to_stringnumber(token.as_real());
    case Value::Kind::Text: return text_key(token.as_text());
    // Other kinds key by their printed form, which is not parsed as a number.
    default: return Category(token.str());
  }
}

// ---------------------------------------------------------------------------
// Missing values

namespace {

// Calls `f(row, value)` for rows that are not null. An empty validity span means that no row is
// null. A type other than Float64 is read as float, so callers must test is_real() first.
template <class F>
void for_each_valid_real(const frame::Column& c, F&& f) {
  const auto valid = c.validity();
  const auto visit = [&](auto values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (valid.empty() || valid[i]) f(i, static_cast<double>(values[i]));
    }
  };
  if (c.dtype().id() == frame::TypeId::Float64) {
    visit(c.values<double>());
  } else {
    visit(c.values<float>());
  }
}

}  // namespace

std::vector<std::uint8_t> rows_without_missing(const frame::DataFrame& df, const std::vector<std::string>& cols,
                                               const DropMissingOptions& options) {
  // Absent names are gathered before throwing, so one error lists them all.
  std::vector<std::string> absent;
  for (const auto& name : cols) {
    if (!df.has_column(name)) absent.push_back(name);
  }
  if (!absent.empty()) throw KeyError("Columns not found: " + repr_list(absent));

  const std::size_t n = df.height();
  std::vector<std::uint8_t> keep(n, 1);
  bool dropped = false;
  for (const auto& name : cols) {
    const frame::Column& c = df.column(name).column();
    // The validity span may be empty when there are no nulls, so it is indexed only behind this
    // test.
    if (c.null_count() != 0) {
      const auto valid = c.validity();
      // The flags are combined with AND across columns: a row survives only if it is valid in each
      // of them.
      for (std::size_t i = 0; i < n; ++i) keep[i] &= valid[i];
      dropped = true;
    }
    if (c.dtype().is_real()) {
      for_each_valid_real(c, [&](std::size_t i, double x) {
        if (std::isnan(x) || (options.treat_infinite_as_missing && std::isinf(x))) {
          keep[i] = 0;
          dropped = true;
        }
      });
    }
  }
  // An empty mask is the signal that no row has to go, which lets drop_missing skip the filter.
  // Callers must not read it as a mask of zero rows.
  if (!dropped) keep.clear();
  return keep;
}

frame::DataFrame drop_missing(const frame::DataFrame& df, const std::vector<std::string>& cols,
                              const DropMissingOptions& options) {
  if (cols.empty()) return df;
  std::vector<std::uint8_t> keep = rows_without_missing(df, cols, options);
  if (keep.empty()) return df;
  return df.filter(frame::Column::from_bool(std::move(keep)));
}

void assert_no_missing(const frame::DataFrame& df, const std::vector<std::string>& subset) {
  // A frame without rows passes before the names are looked up, so absent columns are not reported
  // for it.
  if (subset.empty() || df.height() == 0) return;

  // One mention per column: a column named twice is checked and reported once.
  std::vector<std::string> names;
  std::unordered_set<std::string> seen;
  for (const auto& name : subset) {
    if (seen.insert(name).second) names.push_back(name);
  }
  for (const auto& name : names) {
    // Stops at the first absent name, unlike rows_without_missing, which lists them together.
    if (!df.has_column(name)) throw frame::ColumnNotFound(name);
  }

  // What was found in one column; the entries run parallel to `names`. Infinity counts here
  // unconditionally, while rows_without_missing makes it an option.
  struct Flags {
    bool null = false;
    bool nan = false;
    bool inf = false;
  };
  std::vector<Flags> flags(names.size());
  for (std::size_t k = 0; k < names.size(); ++k) {
    const frame::Column& c = df.column(names[k]).column();
    flags[k].null = c.null_count() != 0;
    if (c.dtype().is_real()) {
      for_each_valid_real(c, [&](std::size_t, double x) {
        if (std::isnan(x)) flags[k].nan = true;
        else if (std::isinf(x)) flags[k].inf = true;
      });
    }
  }

  std::vector<std::string> items;
  // Nulls are listed for all columns before any NaN or infinity, so infinities in a and nulls in b
  // read "b (NULL), a (±∞)".
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (flags[k].null) items.push_back(names[k] + " (NULL)");
  }
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (flags[k].nan) items.push_back(names[k] + " (NaN)");
    if (flags[k].inf) items.push_back(names[k] + " (±∞)");
  }
  if (items.empty()) return;

  std::string msg =
      "Missing or invalid values found in required columns; set drop_nulls=True to automatically drop them. "
      "Affected: ";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) msg += ", ";
    msg += items[i];
  }
  throw ValueError(msg);
}

}  // namespace oru
