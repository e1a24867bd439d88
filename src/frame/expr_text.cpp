// Text kernels of expressions. A Categorical or Enum operand is worked on
// through its dictionary: each distinct text is handled once, then the
// results are spread over the rows by their codes.
#include <utf8proc.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "frame/detail/column_impl.hpp"
#include "frame/expr_internal.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/cast.hpp"

namespace oru::frame::detail {

namespace {

// Computes text functions over whole columns: matching, length, case, stripping, replacing,
// extracting, slicing and joining. text_kernel checks the operand's type, then hands a small
// per-text function either to predicate, which gathers Boolean results, or to transform, which
// gathers texts and may turn a row null; length has its own loop of the same shape. The UTF-8
// helpers measure in code points or bytes, and slicing converts from one to the other. concat_text
// stands apart and joins several columns row by row.
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Counts the bytes that start a code point, so nothing is decoded. "né" takes three bytes, n, 0xC3
// and 0xA9; the last is a continuation byte, so the count is 2.
std::uint32_t count_code_points(std::string_view s) {
  std::uint32_t n = 0;
  for (const char c : s) n += is_continuation(static_cast<unsigned char>(c)) ? 0 : 1;
  return n;
}

/// Byte offset of code point `k` (k at most the number of code points).
std::size_t byte_of_code_point(std::string_view s, std::size_t k) {
  std::size_t i = 0;
  std::size_t seen = 0;
  while (i < s.size()) {
    if (!is_continuation(static_cast<unsigned char>(s[i]))) {
      if (seen == k) return i;
      ++seen;
    }
    ++i;
  }
  // Reached when k equals the number of code points, which makes the end of the text a valid slice
  // bound. For the three bytes of "né", k = 1 gives 1 and k = 2 gives 3.
  return s.size();
}

// Unicode White_Space.
bool is_space(std::int32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

/// The code point starting at byte i and its length (invalid bytes count as one
/// byte that is no white space).
std::pair<std::int32_t, std::size_t> decode(std::string_view s, std::size_t i) {
  utf8proc_int32_t cp = -1;
  const auto len = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                    static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
  // Malformed UTF-8 yields a negative length. Callers add the returned length to their offset, so
  // 1 keeps them moving forward, and -1 tells a bad byte from a real code point.
  if (len <= 0) return {-1, 1};
  return {cp, static_cast<std::size_t>(len)};
}

// The result is a view into s and lives only as long as the bytes behind s. For text that is all
// white space, b reaches the end, the second loop does not run and the view is empty.
std::string_view strip_view(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    const auto [cp, len] = decode(s, b);
    if (!is_space(cp)) break;
    b += len;
  }
  // Scan back code point by code point.
  std::size_t e = s.size();
  while (e > b) {
    // Step back over continuation bytes to the byte that leads the last code point. Stopping at b
    // keeps the walk out of the part already stripped.
    std::size_t start = e - 1;
    while (start > b && is_continuation(static_cast<unsigned char>(s[start]))) --start;
    const auto [cp, len] = decode(s, start);
    // The decoded code point must end exactly at e. In "a", space, 0x80 the walk back lands on the
    // space, but 1 + 1 is not 3, so the stray byte and the space before it are kept.
    if (!is_space(cp) || start + len != e) break;
    e = start;
  }
  return s.substr(b, e - b);
}

void change_case(std::string_view s, bool upper, std::string& out) {
  out.clear();
  const bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    out.assign(s);
    for (char& c : out) {
      if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return;
  }
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto [cp, len] = decode(s, i);
    if (cp < 0) {
      // A byte that does not decode is copied as it is, so malformed input passes through
      // unchanged.
      out.push_back(s[i]);
    } else {
      const utf8proc_int32_t m = upper ? utf8proc_toupper(cp) : utf8proc_tolower(cp);
      // Four bytes is the longest UTF-8 sequence. The mapped code point may need more or fewer
      // bytes than the one read, so k is appended while i advances by len.
      utf8proc_uint8_t buf[4];
      const auto k = utf8proc_encode_char(m, buf);
      out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(k));
    }
    i += len;
  }
}

void replace_literal(std::string_view s, std::string_view pattern, std::string_view repl, std::string& out) {
  out.clear();
  if (pattern.empty()) {
    // An empty pattern matches between every two code points and at both ends.
    out.append(repl);
    for (std::size_t i = 0; i < s.size(); ++i) {
      out.push_back(s[i]);
      // Insert only where the next byte starts a code point, so that no character is split. With
      // "-" as repl, "ab" becomes "-a-b-" and an empty text becomes "-".
      if (i + 1 == s.size() || !is_continuation(static_cast<unsigned char>(s[i + 1]))) out.append(repl);
    }
    return;
  }
  std::size_t at = 0;
  while (true) {
    const std::size_t hit = s.find(pattern, at);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(at, hit - at));
    out.append(repl);
    // Resume after the match in the source, so matches do not overlap and inserted text is not
    // searched again: replacing "aa" by "b" in "aaa" gives "ba".
    at = hit + pattern.size();
  }
  out.append(s.substr(at));
}

/// Boolean per text.
template <class F>
Column predicate(const Column& a, F f) {
  const std::size_t n = a.size();
  std::vector<std::uint8_t> out(n);
  // An empty validity means the column has no nulls, so v must be tested for that before it is
  // indexed.
  const auto v = a.validity();
  if (a.dtype().id() == TypeId::String) {
    const StringData& s = a.strings();
    for (std::size_t i = 0; i < n; ++i) out[i] = (v.empty() || v[i]) ? f(s.at(i)) : 0;
  } else {
    const auto& dict = *a.dict().dictionary;
    std::vector<std::uint8_t> per(dict.size());
    // f runs once per dictionary entry, including entries that no row uses.
    for (std::size_t c = 0; c < dict.size(); ++c) per[c] = f(dict[c]);
    const auto& codes = a.dict().codes;
    // Validity is tested first, so the code of a null row is not used as an index.
    for (std::size_t i = 0; i < n; ++i) out[i] = (v.empty() || v[i]) ? per[codes[i]] : 0;
  }
  return make_column(DataType::Boolean(), Column::Buffer(std::move(out)), Validity(v.begin(), v.end()));
}

/// A text (or null, when f returns false) per text.
template <class F>
Column transform(const Column& a, F f) {
  const std::size_t n = a.size();
  const auto v = a.validity();
  StringData out;
  Validity valid(n, 1);
  bool any_null = false;
  // Shared by all calls of f, so f must overwrite it and not append to what an earlier text left
  // there.
  std::string buf;
  if (a.dtype().id() == TypeId::String) {
    const StringData& s = a.strings();
    out.reserve(n, s.bytes.size());
    for (std::size_t i = 0; i < n; ++i) {
      if ((v.empty() || v[i]) && f(s.at(i), buf)) {
        out.push_back(buf);
      } else {
        // A null row still takes an empty slot, which keeps text i lined up with valid[i].
        out.push_back({});
        valid[i] = 0;
        any_null = true;
      }
    }
  } else {
    const auto& dict = *a.dict().dictionary;
    std::vector<std::string> per(dict.size());
    std::vector<std::uint8_t> ok(dict.size());
    for (std::size_t c = 0; c < dict.size(); ++c) {
      ok[c] = f(dict[c], buf) ? 1 : 0;
      // If f returned false, buf may still hold an earlier result; ok[c] is then 0 and per[c] is
      // not read.
      per[c] = buf;
    }
    const auto& codes = a.dict().codes;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      if ((v.empty() || v[i]) && ok[codes[i]]) {
        out.push_back(per[codes[i]]);
      } else {
        out.push_back({});
        valid[i] = 0;
        any_null = true;
      }
    }
  }
  if (!any_null) valid.clear();
  return make_column(DataType::String(), Column::Buffer(std::move(out)), std::move(valid));
}

}  // namespace

Column text_kernel(const ExprNode& node, const Column& a) {
  // Runs first because it throws for operands that are not text. The branches below rely on this
  // when they treat a type other than String as dictionary-backed.
  const DataType out = text_dtype(node.top, a.dtype());
  if (a.dtype().id() == TypeId::Null) return Column::nulls(a.size(), out);
  switch (node.top) {
    case TextOp::Contains: {
      const std::string& pat = node.texts.at(0);
      // flag chooses a literal substring search; without it the node must carry a compiled regex.
      if (node.flag) return predicate(a, [&](std::string_view s) -> std::uint8_t { return s.find(pat) != s.npos; });
      const oru::Regex& re = *node.regex;
      return predicate(a, [&](std::string_view s) -> std::uint8_t { return re.search(s); });
    }
    case TextOp::StartsWith: {
      const std::string& p = node.texts.at(0);
      // substr stops at the end of the text, so a text shorter than p simply compares unequal.
      return predicate(a, [&](std::string_view s) -> std::uint8_t { return s.substr(0, p.size()) == p; });
    }
    case TextOp::EndsWith: {
      const std::string& p = node.texts.at(0);
      return predicate(a, [&](std::string_view s) -> std::uint8_t {
        // Here the size test must come first: for a shorter text the unsigned subtraction would
        // wrap and substr would throw.
        return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
      });
    }
    case TextOp::LenChars: {
      const std::size_t n = a.size();
      const auto v = a.validity();
      std::vector<std::uint32_t> r(n);
      if (a.dtype().id() == TypeId::String) {
        const StringData& s = a.strings();
        for (std::size_t i = 0; i < n; ++i) r[i] = count_code_points(s.at(i));
      } else {
        const auto& dict = *a.dict().dictionary;
        std::vector<std::uint32_t> per(dict.size());
        for (std::size_t c = 0; c < dict.size(); ++c) per[c] = count_code_points(dict[c]);
        const auto& codes = a.dict().codes;
        // Validity is not consulted in this loop, so the range test keeps a code outside the
        // dictionary from indexing per.
        for (std::size_t i = 0; i < n; ++i) r[i] = codes[i] < per.size() ? per[codes[i]] : 0;
      }
      return make_column(out, Column::Buffer(std::move(r)), Validity(v.begin(), v.end()));
    }
    case TextOp::ToLowercase:
    case TextOp::ToUppercase: {
      const bool upper = node.top == TextOp::ToUppercase;
      return transform(a, [&](std::string_view s, std::string& o) {
        change_case(s, upper, o);
        return true;
      });
    }
    case TextOp::Strip:
      return transform(a, [](std::string_view s, std::string& o) {
        o.assign(strip_view(s));
        return true;
      });
    case TextOp::ReplaceAll: {
      const std::string& pat = node.texts.at(0);
      const std::string& repl = node.texts.at(1);
      if (node.flag)
        return transform(a, [&](std::string_view s, std::string& o) {
          replace_literal(s, pat, repl, o);
          return true;
        });
      const oru::Regex& re = *node.regex;
      return transform(a, [&](std::string_view s, std::string& o) {
        o = re.replace_all(s, repl);
        return true;
      });
    }
    case TextOp::Extract: {
      const oru::Regex& re = *node.regex;
      const auto group = static_cast<std::size_t>(node.integer);
      return transform(a, [&](std::string_view s, std::string& o) {
        const auto m = re.find(s);
        // A text without a match and a group that took no part in the match both become null, not
        // an empty text.
        if (!m || !m->matched(group)) return false;
        o = m->str(group);
        return true;
      });
    }
    case TextOp::Slice: {
      const std::int64_t offset = node.integer;
      const auto length = node.slice_length;
      return transform(a, [&](std::string_view s, std::string& o) {
        const auto chars = static_cast<std::int64_t>(count_code_points(s));
        // Positions count code points, and a negative offset counts from the end. For "hello" with
        // offset -3 and length 2, start is 2 and end is 4, giving "ll". An offset past the end is
        // clamped to chars and gives an empty text.
        std::int64_t start = offset < 0 ? std::max<std::int64_t>(0, chars + offset) : std::min(offset, chars);
        // start + length may pass the largest integer; what is left of the text bounds it first.
        std::int64_t end = length && *length < chars - start ? start + *length : chars;
        // start was clamped to 0 here, so end is measured from the unclamped position. Offset -7
        // and length 4 on "hello" cover -2 up to 2, giving "he" and not "hell".
        if (offset < 0 && chars + offset < 0 && length) {
          // A window that starts before the text keeps only its part inside.
          end = std::max<std::int64_t>(0, std::min(chars, chars + offset + *length));
        }
        const std::size_t b = byte_of_code_point(s, static_cast<std::size_t>(start));
        const std::size_t e = byte_of_code_point(s, static_cast<std::size_t>(std::max(start, end)));
        o.assign(s.substr(b, e - b));
        return true;
      });
    }
  }
  throw oru::RuntimeError("unknown text operation");
}

Column concat_text(const std::vector<Column>& inputs, const std::string& separator) {
  std::vector<Column> texts;
  texts.reserve(inputs.size());
  std::size_t n = 1;
  bool full = false;
  for (const Column& c : inputs) {
    texts.push_back(c.dtype().id() == TypeId::String ? c : cast(c, DataType::String(), true));
    // n stays 1 until an input of another length sets it. Length 0 counts as a full length too, so
    // inputs of 0 and 1 rows give an empty result.
    if (c.size() != 1) {
      if (full && c.size() != n)
        throw oru::ValueError("concat_str: inputs of lengths " + std::to_string(n) + " and " + std::to_string(c.size()));
      n = c.size();
      full = true;
    }
  }
  Validity valid;
  for (const Column& c : texts) {
    if (!c.has_nulls()) continue;
    const std::vector<std::uint8_t> v = full_validity(c, n);
    if (valid.empty()) {
      valid = v;
    } else {
      // A row is null as soon as one input is null there; a null in a one-row input therefore
      // makes each row null.
      for (std::size_t i = 0; i < n; ++i) valid[i] &= v[i];
    }
  }
  std::size_t total = 0;
  // A one-row input is repeated on each row, so its bytes count n times. Null rows are included,
  // which can make the reservation larger than needed.
  for (const Column& c : texts) total += c.strings().bytes.size() * (c.size() == 1 ? n : 1);
  total += separator.size() * n * (texts.size() - 1);
  StringData out;
  out.reserve(n, total);
  std::string row;
  for (std::size_t i = 0; i < n; ++i) {
    if (!valid.empty() && !valid[i]) {
      out.push_back({});
      continue;
    }
    row.clear();
    for (std::size_t k = 0; k < texts.size(); ++k) {
      if (k) row += separator;
      const StringData& s = texts[k].strings();
      row += s.at(texts[k].size() == 1 ? 0 : i);
    }
    out.push_back(row);
  }
  return make_column(DataType::String(), Column::Buffer(std::move(out)), std::move(valid));
}

}  // namespace oru::frame::detail
