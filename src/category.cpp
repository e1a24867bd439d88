/*
 * Holds one category value as a bool, 64-bit integer, double or string in a single variant, and
 * converts, prints, hashes and compares it. Constructors and from_value put a value in, the as_
 * accessors and to_value take it out, and an accessor asked for a kind it cannot give throws
 * TypeError. Two comparisons exist side by side and differ: operator== treats numbers by value and
 * NaN as unequal to itself, while category_compare orders all values, NaN included, and breaks
 * numeric ties by kind. Both rest on compare_numbers, which requires that neither side is NaN.
 */
#include "oru/category.hpp"

#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <string>

#include "detail/checked_int.hpp"
#include "detail/number_compare.hpp"

namespace oru {

namespace {

std::string_view kind_name(Category::Kind k) noexcept {
  switch (k) {
    case Category::Kind::Bool: return "bool";
    case Category::Kind::Int: return "int";
    case Category::Kind::Real: return "float";
    case Category::Kind::Text: return "str";
  }
  // Reached only if k holds a value outside the four enumerators.
  return "str";
}

// Being [[noreturn]], it lets the accessors end on this call without a return statement.
[[noreturn]] void wrong_kind(std::string_view wanted, Category::Kind got) {
  std::string msg = "expected ";
  msg += wanted;
  msg += " category, got ";
  msg += kind_name(got);
  throw TypeError(msg);
}

using detail::checked_unsigned;

}  // namespace

// The constructors and special members are defined here rather than in the
// header: each instantiates the machinery of the variant, which every file
// that includes the header would otherwise compile again.
Category::Category() : v_(std::int64_t{0}) {}
Category::Category(bool b) : v_(b) {}
Category::Category(int i) : v_(static_cast<std::int64_t>(i)) {}
Category::Category(long i) : v_(static_cast<std::int64_t>(i)) {}
Category::Category(long long i) : v_(static_cast<std::int64_t>(i)) {}
Category::Category(unsigned i) : v_(static_cast<std::int64_t>(i)) {}
// An unsigned long may exceed the int64_t range, so it goes through checked_unsigned instead of a
// plain cast.
Category::Category(unsigned long i) : v_(checked_unsigned(i)) {}
Category::Category(unsigned long long i) : v_(checked_unsigned(i)) {}
Category::Category(double d) : v_(d) {}
// s must point to a null-terminated string; its characters are copied.
Category::Category(const char* s) : v_(std::string(s)) {}
Category::Category(std::string s) : v_(std::move(s)) {}
Category::Category(std::string_view s) : v_(std::string(s)) {}
Category::Category(const Category& other) = default;
Category::Category(Category&& other) noexcept = default;
Category& Category::operator=(const Category& other) = default;
Category& Category::operator=(Category&& other) noexcept = default;
Category::~Category() = default;

std::string number_repr(const Number& n) {
  if (const auto* i = std::get_if<std::int64_t>(&n)) return std::to_string(*i);
  return format_real(std::get<double>(n));
}

// Any kind other than these four, an empty value included, leaves the switch and throws a
// TypeError that quotes the value's type and repr.
Category Category::from_value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Bool: return Category(v.as_bool());
    case Value::Kind::Int: return Category(static_cast<long long>(v.as_int()));
    case Value::Kind::Real: return Category(v.as_real());
    case Value::Kind::Text: return Category(v.as_text());
    default: break;
  }
  std::string msg = "a category must be a str, int, float or bool, got ";
  msg += v.type_name();
  msg += ": ";
  msg += v.repr();
  throw TypeError(msg);
}

bool Category::is_nan() const noexcept {
  const double* d = std::get_if<double>(&v_);
  return d != nullptr && std::isnan(*d);
}

// Strict: an integer 1 is refused, although as_int accepts a bool.
bool Category::as_bool() const {
  if (const bool* b = std::get_if<bool>(&v_)) return *b;
  wrong_kind("a bool", kind());
}

// A flag counts as 0 or 1, but a real is refused even when integral, so 3.0 throws.
std::int64_t Category::as_int() const {
  if (const auto* i = std::get_if<std::int64_t>(&v_)) return *i;
  if (const bool* b = std::get_if<bool>(&v_)) return *b ? 1 : 0;
  wrong_kind("an int", kind());
}

// Integers beyond 2^53 in magnitude may be rounded here, which is why compare_numbers avoids it
// for integer operands.
double Category::as_real() const {
  if (const double* d = std::get_if<double>(&v_)) return *d;
  if (const auto* i = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*i);
  if (const bool* b = std::get_if<bool>(&v_)) return *b ? 1.0 : 0.0;
  wrong_kind("a numeric", kind());
}

// The reference points into this category and lasts only until it is changed or destroyed.
const std::string& Category::as_text() const {
  if (const auto* s = std::get_if<std::string>(&v_)) return *s;
  wrong_kind("a str", kind());
}

Value Category::to_value() const {
  switch (kind()) {
    case Kind::Bool: return Value(std::get<bool>(v_));
    case Kind::Int: return Value(static_cast<long long>(std::get<std::int64_t>(v_)));
    case Kind::Real: return Value(std::get<double>(v_));
    case Kind::Text: return Value(std::get<std::string>(v_));
  }
  return Value();
}

std::string Category::repr() const {
  switch (kind()) {
    case Kind::Bool: return std::get<bool>(v_) ? "True" : "False";
    case Kind::Int: return std::to_string(std::get<std::int64_t>(v_));
    case Kind::Real: return format_real(std::get<double>(v_));
    case Kind::Text: return repr_text(std::get<std::string>(v_));
  }
  return {};
}

// Text comes back as stored, without passing through repr_text.
std::string Category::str() const {
  if (const auto* s = std::get_if<std::string>(&v_)) return *s;
  return repr();
}

namespace {

// Exact three-way comparison of the values of two numeric categories, neither
// NaN. The accessors cannot throw here: each is called on a kind it accepts.
int compare_numbers(const Category& a, const Category& b) noexcept {
  const bool ra = a.kind() == Category::Kind::Real;
  const bool rb = b.kind() == Category::Kind::Real;
  if (ra && rb) return detail::compare_real_real(a.as_real(), b.as_real());
  // Flags join the integers here, since as_int reads them as 0 or 1.
  if (!ra && !rb) {
    const std::int64_t x = a.as_int();
    const std::int64_t y = b.as_int();
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  if (rb) return detail::compare_int_real(a.as_int(), b.as_real());
  // The helper takes the integer first, so the operands are swapped and the sign flipped: for a =
  // 2.5 and b = 2 it sees 2 < 2.5, and the negated result is positive.
  return -detail::compare_int_real(b.as_int(), a.as_real());
}

// Only the sign of c matters, as std::string::compare may return any magnitude.
std::weak_ordering to_ordering(int c) noexcept {
  return c < 0 ? std::weak_ordering::less : (c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent);
}

}  // namespace

bool operator==(const Category& a, const Category& b) noexcept {
  const bool ta = a.is_text();
  const bool tb = b.is_text();
  // Text equals only identical text, so "1" never equals 1.
  if (ta || tb) return ta && tb && std::get<std::string>(a.v_) == std::get<std::string>(b.v_);
  // This must come before compare_numbers, which does not accept NaN.
  if (a.is_nan() || b.is_nan()) return false;
  return compare_numbers(a, b) == 0;
}

// Equal categories must hash alike. True and 1 share hash_int, and hash_real has to agree with it
// on integral values, because 1.0 == 1 holds.
std::size_t Category::hash() const noexcept {
  switch (kind()) {
    case Kind::Bool: return detail::hash_int(std::get<bool>(v_) ? 1 : 0);
    case Kind::Int: return detail::hash_int(std::get<std::int64_t>(v_));
    case Kind::Real: return detail::hash_real(std::get<double>(v_));
    case Kind::Text: return std::hash<std::string_view>{}(std::get<std::string>(v_));
  }
  return 0;
}

std::weak_ordering category_compare(const Category& a, const Category& b) noexcept {
  // Rank: numbers, then NaN, then texts.
  auto rank = [](const Category& c) { return c.is_text() ? 2 : (c.is_nan() ? 1 : 0); };
  const int ra = rank(a);
  const int rb = rank(b);
  if (ra != rb) return ra < rb ? std::weak_ordering::less : std::weak_ordering::greater;
  // All NaNs form one equivalent group, unlike under operator==, so sorting stays consistent.
  if (ra == 1) return std::weak_ordering::equivalent;
  if (ra == 2) {
    // std::char_traits<char> compares as unsigned char: UTF-8 byte order is code point order.
    return to_ordering(a.as_text().compare(b.as_text()));
  }
  // Both are non-NaN numbers here. True, 1 and 1.0 tie by value, then sort in that order by the
  // numeric values of Kind, so reordering its enumerators would change the result.
  int c = compare_numbers(a, b);
  // Equal values of different kinds: flag < integer < real.
  if (c == 0 && a.kind() != b.kind()) c = static_cast<int>(a.kind()) < static_cast<int>(b.kind()) ? -1 : 1;
  return to_ordering(c);
}

bool category_less(const Category& a, const Category& b) noexcept { return category_compare(a, b) < 0; }

std::ostream& operator<<(std::ostream& os, const Category& c) { return os << c.str(); }

}  // namespace oru
