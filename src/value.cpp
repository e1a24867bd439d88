/*
 * Implements a dynamically typed value, the insertion-ordered dictionary built from such values,
 * and their text forms. A value holds its scalar or text directly, while sequences and
 * dictionaries sit behind shared pointers to const data, so copies share them and nobody edits
 * them in place. kind() turns the variant's index into a kind, and printing, truth, equality and
 * hashing all branch on it. Dictionary lookups rest on value equality, and hashing has to stay in
 * step with that equality: whatever compares equal must hash alike.
 */
#include "oru/value.hpp"

#include <utf8proc.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <system_error>

#include "detail/checked_int.hpp"
#include "detail/number_compare.hpp"
#include "oru/exceptions.hpp"

namespace oru {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Writes exactly the given number of digits, highest first and zero-padded: 0x1b with 2 digits
// takes shift 4 for "1", then shift 0 for "b".
void append_hex(std::string& out, std::uint32_t v, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out.push_back(kHex[(v >> shift) & 0xFU]);
}

// Code points outside ASCII that the short representation writes escaped:
// separators, controls, format characters, surrogates, private use and
// unassigned code points. Everything else is printable and kept as it is.
bool printable_non_ascii(std::int32_t cp) {
  // The no-break space U+00A0 falls under ZS and is escaped, while a letter such as é is kept.
  // ASCII never gets here, since repr_text deals with it first.
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return false;
    default:
      return true;
  }
}

// Always throws, which is why the accessors below can end on this call without returning a value.
[[noreturn]] void wrong_kind(std::string_view wanted, const Value& v) {
  std::string msg = "expected ";
  msg += wanted;
  msg += ", got ";
  msg += v.type_name();
  throw TypeError(msg);
}

using detail::checked_unsigned;

// Numbers as one of two exact kinds: integer-like (flags count as 0/1) or real.
struct Num {
  // Selects the member that counts: d when true, i when false. The other one is only filled with
  // zero.
  bool real;
  std::int64_t i;
  double d;
};

bool numbers_equal(const Num& a, const Num& b) noexcept {
  if (!a.real && !b.real) return a.i == b.i;
  // Plain floating comparison: 0.0 equals -0.0, and NaN equals nothing, so a list holding NaN is
  // not equal even to itself.
  if (a.real && b.real) return a.d == b.d;
  // Mixed pairs are not compared by casting the integer to double, since 2^53 + 1 would round to
  // 2^53 and appear equal to it.
  return a.real ? detail::int_equals_real(b.i, a.d) : detail::int_equals_real(a.i, b.d);
}

// Starting points for the hashes of containers and null. Lists and tuples need different ones
// because they never compare equal, even with the same items.
constexpr std::size_t kListTag = 0x6c697374ULL;
constexpr std::size_t kTupleTag = 0x7475706cULL;
constexpr std::size_t kDictTag = 0x64696374ULL;
constexpr std::size_t kNullHash = 0x4e6f6e65ULL;

}  // namespace

// ---------------------------------------------------------------- text forms

std::string format_real(double x) {
  // NaN and infinities leave here, as the parsing below relies on digits and an exponent being
  // present.
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";

  // The shortest digits that read back to x, in scientific form: [-]D[.DDD]e±XX.
  char buf[64];
  // The longest shortest-form double, such as -1.7976931348623157e+308, takes 24 characters, so
  // the buffer cannot run out.
  const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));

  std::string out;
  // The sign is set aside first so that digits holds digits only; negative zero keeps it and
  // prints as "-0.0".
  if (!sci.empty() && sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const std::size_t epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos))
    if (c != '.') digits.push_back(c);
  int exp = 0;
  {
    std::string_view e = sci.substr(epos + 1);
    bool eneg = false;
    // std::from_chars does not accept a leading plus, so the sign is taken off by hand and applied
    // afterwards.
    if (!e.empty() && (e.front() == '+' || e.front() == '-')) {
      eneg = e.front() == '-';
      e.remove_prefix(1);
    }
    std::from_chars(e.data(), e.data() + e.size(), exp);
    if (eneg) exp = -exp;
  }

  const auto n = static_cast<int>(digits.size());
  // Exponents from -4 to 15 are written positionally and the rest scientifically: 1e15 gives
  // "1000000000000000.0", 1e16 gives "1e+16" and 0.00001 gives "1e-05".
  if (exp < -4 || exp >= 16) {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(exp < 0 ? '-' : '+');
    const int ax = exp < 0 ? -exp : exp;
    // The exponent has at least two digits, hence "e-05" but "e+100".
    if (ax < 10) out.push_back('0');
    out += std::to_string(ax);
  } else if (exp >= 0) {
    // The point falls inside the digits: 123.45 has digits "12345" and exponent 2, so three digits
    // go before it and two after.
    if (n > exp + 1) {
      out.append(digits, 0, static_cast<std::size_t>(exp + 1));
      out.push_back('.');
      out.append(digits, static_cast<std::size_t>(exp + 1));
    } else {
      out += digits;
      // A whole number is padded up to its units place: 1500 has digits "15" and exponent 3, so
      // two zeros follow. The ".0" keeps the text distinct from that of an integer.
      out.append(static_cast<std::size_t>(exp + 1 - n), '0');
      out += ".0";
    }
  } else {
    out += "0.";
    // 0.00123 has digits "123" and exponent -3, so two zeros come between the point and the
    // digits.
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
  }
  return out;
}

std::string repr_text(std::string_view s) {
  const bool has_single = s.find('\'') != std::string_view::npos;
  const bool has_double = s.find('"') != std::string_view::npos;
  // Double quotes are used only when they spare escaping, that is when the text holds single
  // quotes and no double ones.
  const char quote = (has_single && !has_double) ? '"' : '\'';

  std::string out;
  out.reserve(s.size() + 2);
  out.push_back(quote);
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c == '\\') {
        out += "\\\\";
      } else if (c == static_cast<unsigned char>(quote)) {
        // Reached only when the text holds both kinds of quote; the single quote is then the
        // delimiter and the double ones stay bare.
        out.push_back('\\');
        out.push_back(quote);
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else if (c == '\t') {
        out += "\\t";
      } else if (c < 0x20 || c == 0x7f) {
        out += "\\x";
        append_hex(out, c, 2);
      } else {
        out.push_back(static_cast<char>(c));
      }
      ++i;
      continue;
    }
    utf8proc_int32_t cp = -1;
    // Given the remaining length, so a sequence cut off at the end of the text is reported as an
    // error instead of being read past the end.
    const utf8proc_ssize_t len =
        utf8proc_iterate(p + i, static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    if (len <= 0 || cp < 0) {
      // Not valid UTF-8: show the byte itself.
      out += "\\x";
      append_hex(out, c, 2);
      // Moving on by one byte lets a valid character right after a stray byte still be decoded.
      ++i;
      continue;
    }
    const auto ulen = static_cast<std::size_t>(len);
    if (printable_non_ascii(cp)) {
      out.append(s.substr(i, ulen));
    } else if (cp <= 0xff) {
      out += "\\x";
      append_hex(out, static_cast<std::uint32_t>(cp), 2);
    } else if (cp <= 0xffff) {
      out += "\\u";
      append_hex(out, static_cast<std::uint32_t>(cp), 4);
    } else {
      out += "\\U";
      append_hex(out, static_cast<std::uint32_t>(cp), 8);
    }
    i += ulen;
  }
  out.push_back(quote);
  return out;
}

std::string repr_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t k = 0; k < texts.size(); ++k) {
    if (k) out += ", ";
    out += repr_text(texts[k]);
  }
  out.push_back(']');
  return out;
}

// ---------------------------------------------------------------- ValueDict

ValueDict::ValueDict() = default;
ValueDict::ValueDict(const ValueDict& other) = default;
ValueDict::ValueDict(ValueDict&& other) noexcept = default;
ValueDict& ValueDict::operator=(const ValueDict& other) = default;
ValueDict& ValueDict::operator=(ValueDict&& other) noexcept = default;
ValueDict::~ValueDict() = default;

ValueDict::ValueDict(std::initializer_list<Entry> entries) {
  entries_.reserve(entries.size());
  // Going through set() keeps keys unique: a:1, b:2, a:3 ends as a:3, b:2, with the first position
  // and the last value.
  for (const auto& e : entries) set(e.first, e.second);
}

// A linear search by value equality, so 1, 1.0 and true are one key. On a match only the value
// changes; the stored key and its position stay. A NaN key matches no entry and is appended.
void ValueDict::set(Value key, Value value) {
  for (auto& e : entries_) {
    if (e.first == key) {
      e.second = std::move(value);
      return;
    }
  }
  entries_.emplace_back(std::move(key), std::move(value));
}

// The pointer leads into the entry storage, so a later set() that appends, or an erase(), can
// leave it dangling.
const Value* ValueDict::find(const Value& key) const {
  for (const auto& e : entries_)
    if (e.first == key) return &e.second;
  return nullptr;
}

const Value& ValueDict::at(const Value& key) const {
  if (const Value* v = find(key)) return *v;
  // The message is the key's repr, so a missing text key appears in quotes.
  throw KeyError(key.repr());
}

bool ValueDict::erase(const Value& key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first == key) {
      // Later entries move up and keep their order. The loop must end here, as the erase
      // invalidates the iterator.
      entries_.erase(it);
      return true;
    }
  }
  return false;
}

// Insertion order does not matter. With equal sizes and unique keys, finding each key of a in b is
// enough, and no search the other way is needed.
bool operator==(const ValueDict& a, const ValueDict& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [k, v] : a.entries_) {
    const Value* other = b.find(k);
    if (!other || !(*other == v)) return false;
  }
  return true;
}

// ---------------------------------------------------------------- Value

// The constructors and special members are defined here rather than in the
// header: each instantiates the machinery of the variant, which every file
// that includes the header would otherwise compile again.
Value::Value() noexcept = default;
Value::Value(std::nullptr_t) noexcept {}
Value::Value(bool b) noexcept : v_(b) {}
Value::Value(int i) noexcept : v_(static_cast<std::int64_t>(i)) {}
Value::Value(long i) noexcept : v_(static_cast<std::int64_t>(i)) {}
Value::Value(long long i) noexcept : v_(static_cast<std::int64_t>(i)) {}
Value::Value(unsigned i) noexcept : v_(static_cast<std::int64_t>(i)) {}
// These types can exceed the range of std::int64_t, so they go through checked_unsigned instead of
// a plain cast, and the constructors are not noexcept.
Value::Value(unsigned long i) : v_(checked_unsigned(i)) {}
Value::Value(unsigned long long i) : v_(checked_unsigned(i)) {}
Value::Value(double d) noexcept : v_(d) {}
Value::Value(float d) noexcept : v_(static_cast<double>(d)) {}
// Needs a non-null pointer. Without this overload a string literal would pick the bool
// constructor, since pointer to bool is a built-in conversion and wins over one to a class.
Value::Value(const char* s) : v_(std::string(s)) {}
Value::Value(std::string s) noexcept : v_(std::move(s)) {}
Value::Value(std::string_view s) : v_(std::string(s)) {}
Value::Value(ValueDict d) : v_(std::make_shared<const ValueDict>(std::move(d))) {}
Value::Value(const Value& other) = default;
Value::Value(Value&& other) noexcept = default;
Value& Value::operator=(const Value& other) = default;
Value& Value::operator=(Value&& other) noexcept = default;
Value::~Value() = default;

Value Value::list(std::initializer_list<Value> items) { return list(List(items)); }
Value Value::tuple(std::initializer_list<Value> items) { return tuple(List(items)); }
Value Value::dict(ValueDict d) { return Value(std::move(d)); }

// Lists and tuples share one variant alternative and differ only in the flag set here, which
// kind() reads back.
Value Value::list(List items) {
  Value v;
  v.v_ = std::make_shared<const Seq>(Seq{std::move(items), false});
  return v;
}

Value Value::tuple(List items) {
  Value v;
  v.v_ = std::make_shared<const Seq>(Seq{std::move(items), true});
  return v;
}

Value Value::text_list(const std::vector<std::string>& items) {
  List out;
  out.reserve(items.size());
  for (const auto& s : items) out.emplace_back(s);
  return list(std::move(out));
}

// The numbers follow the order of the variant's alternatives, as do the std::get<5> and
// std::get<6> calls below; reordering the variant means changing them all.
Value::Kind Value::kind() const noexcept {
  switch (v_.index()) {
    case 0: return Kind::Null;
    case 1: return Kind::Bool;
    case 2: return Kind::Int;
    case 3: return Kind::Real;
    case 4: return Kind::Text;
    case 5: return std::get<5>(v_)->tuple ? Kind::Tuple : Kind::List;
    default: return Kind::Dict;
  }
}

// Flags count as numbers, which lets true equal 1 and 1.0.
bool Value::is_number() const noexcept {
  const Kind k = kind();
  return k == Kind::Bool || k == Kind::Int || k == Kind::Real;
}

bool Value::as_bool() const {
  if (const bool* b = std::get_if<bool>(&v_)) return *b;
  wrong_kind("bool", *this);
}

// Flags convert to 0 or 1, but a real is refused even when whole: 2.0 throws TypeError instead of
// being truncated.
std::int64_t Value::as_int() const {
  if (const auto* i = std::get_if<std::int64_t>(&v_)) return *i;
  if (const bool* b = std::get_if<bool>(&v_)) return *b ? 1 : 0;
  wrong_kind("int", *this);
}

double Value::as_real() const {
  if (const double* d = std::get_if<double>(&v_)) return *d;
  // Integers beyond 2^53 in magnitude may be rounded here.
  if (const auto* i = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*i);
  if (const bool* b = std::get_if<bool>(&v_)) return *b ? 1.0 : 0.0;
  wrong_kind("float", *this);
}

const std::string& Value::as_text() const {
  if (const auto* s = std::get_if<std::string>(&v_)) return *s;
  wrong_kind("str", *this);
}

// Serves lists and tuples alike. The reference points into shared storage and stays good while
// some Value still holds that sequence.
const Value::List& Value::items() const {
  if (const auto* s = std::get_if<std::shared_ptr<const Seq>>(&v_)) return (*s)->items;
  wrong_kind("list or tuple", *this);
}

const ValueDict& Value::as_dict() const {
  if (const auto* d = std::get_if<std::shared_ptr<const ValueDict>>(&v_)) return **d;
  wrong_kind("dict", *this);
}

std::string_view Value::type_name() const noexcept {
  switch (kind()) {
    case Kind::Null: return "NoneType";
    case Kind::Bool: return "bool";
    case Kind::Int: return "int";
    case Kind::Real: return "float";
    case Kind::Text: return "str";
    case Kind::List: return "list";
    case Kind::Tuple: return "tuple";
    case Kind::Dict: return "dict";
  }
  return "NoneType";
}

// Containers recurse through repr(), not str(), so text inside them is quoted and escaped at each
// depth.
std::string Value::repr() const {
  switch (kind()) {
    case Kind::Null: return "None";
    case Kind::Bool: return std::get<bool>(v_) ? "True" : "False";
    case Kind::Int: return std::to_string(std::get<std::int64_t>(v_));
    case Kind::Real: return format_real(std::get<double>(v_));
    case Kind::Text: return repr_text(std::get<std::string>(v_));
    case Kind::List:
    case Kind::Tuple: {
      const Seq& seq = *std::get<5>(v_);
      std::string out(1, seq.tuple ? '(' : '[');
      for (std::size_t k = 0; k < seq.items.size(); ++k) {
        if (k) out += ", ";
        out += seq.items[k].repr();
      }
      // A tuple of one item needs the trailing comma, as in "(1,)", to differ from a value in
      // parentheses.
      if (seq.tuple && seq.items.size() == 1) out.push_back(',');
      out.push_back(seq.tuple ? ')' : ']');
      return out;
    }
    case Kind::Dict: {
      std::string out = "{";
      bool first = true;
      for (const auto& [k, v] : *std::get<6>(v_)) {
        if (!first) out += ", ";
        first = false;
        out += k.repr();
        out += ": ";
        out += v.repr();
      }
      out.push_back('}');
      return out;
    }
  }
  return "None";
}

// Only a text at the top level comes out bare: the text a gives a, while a list holding it gives
// ['a'].
std::string Value::str() const {
  if (const auto* s = std::get_if<std::string>(&v_)) return *s;
  return repr();
}

bool Value::truthy() const noexcept {
  switch (kind()) {
    case Kind::Null: return false;
    case Kind::Bool: return std::get<bool>(v_);
    case Kind::Int: return std::get<std::int64_t>(v_) != 0;
    case Kind::Real: return std::get<double>(v_) != 0.0;  // NaN is true
    case Kind::Text: return !std::get<std::string>(v_).empty();
    case Kind::List:
    case Kind::Tuple: return !std::get<5>(v_)->items.empty();
    case Kind::Dict: return !std::get<6>(v_)->empty();
  }
  return false;
}

bool operator==(const Value& a, const Value& b) {
  const Value::Kind ka = a.kind();
  const Value::Kind kb = b.kind();
  // Numbers are compared before the kinds are, or 1 and 1.0 would already differ by kind.
  if (a.is_number() && b.is_number()) {
    auto num = [](const Value& v, Value::Kind k) {
      if (k == Value::Kind::Real) return Num{true, 0, std::get<double>(v.v_)};
      if (k == Value::Kind::Bool) return Num{false, std::get<bool>(v.v_) ? 1 : 0, 0.0};
      return Num{false, std::get<std::int64_t>(v.v_), 0.0};
    };
    return numbers_equal(num(a, ka), num(b, kb));
  }
  // From here on the kinds must match, so a list never equals a tuple with the same items.
  if (ka != kb) return false;
  switch (ka) {
    case Value::Kind::Null: return true;
    case Value::Kind::Text: return std::get<std::string>(a.v_) == std::get<std::string>(b.v_);
    case Value::Kind::List:
    case Value::Kind::Tuple: {
      const auto& x = std::get<5>(a.v_)->items;
      const auto& y = std::get<5>(b.v_)->items;
      if (x.size() != y.size()) return false;
      for (std::size_t k = 0; k < x.size(); ++k)
        if (!(x[k] == y[k])) return false;
      return true;
    }
    case Value::Kind::Dict: return *std::get<6>(a.v_) == *std::get<6>(b.v_);
    default: return false;  // numbers handled above
  }
}

// Follows operator==: a flag is hashed as the integer 0 or 1, and a whole real must hash like the
// equal integer, so hash_real and hash_int have to be changed together.
std::size_t Value::hash() const noexcept {
  switch (kind()) {
    case Kind::Null: return kNullHash;
    case Kind::Bool: return detail::hash_int(std::get<bool>(v_) ? 1 : 0);
    case Kind::Int: return detail::hash_int(std::get<std::int64_t>(v_));
    case Kind::Real: return detail::hash_real(std::get<double>(v_));
    case Kind::Text: return std::hash<std::string_view>{}(std::get<std::string>(v_));
    case Kind::List:
    case Kind::Tuple: {
      const Seq& seq = *std::get<5>(v_);
      std::size_t h = seq.tuple ? kTupleTag : kListTag;
      // Each step starts from the hash so far, which brings the position of the items into the
      // result.
      for (const auto& item : seq.items) h = detail::hash_mix(h, item.hash());
      return h;
    }
    case Kind::Dict: {
      // Order-independent, as equality ignores order.
      std::size_t sum = 0;
      // Addition gives the same sum in any order, and unsigned overflow merely wraps. Key and
      // value are mixed first, so that swapping values between two keys can change the sum.
      for (const auto& [k, v] : *std::get<6>(v_)) sum += detail::hash_mix(k.hash(), v.hash());
      return detail::hash_mix(kDictTag, sum);
    }
  }
  return 0;
}

// Streams the str() form, so a text is written without quotes.
std::ostream& operator<<(std::ostream& os, const Value& v) { return os << v.str(); }

}  // namespace oru
