// Numeric, comparison and logical kernels of expressions.
//
// Kernels run over contiguous buffers; a one-row operand is read as a scalar.
// Validity is combined separately from the values, so the value loops have no
// branches on nulls (a null entry's value is computed from whatever its slot
// holds and then ignored).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

#include "detail/number_compare.hpp"
#include "frame/detail/column_impl.hpp"
#include "frame/expr_internal.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/cast.hpp"

namespace oru::frame::detail {

namespace {

// Either borrows or owns: view points into the column's buffer when the types match, otherwise
// into owned. A move keeps view valid because a moved vector keeps its heap storage, but a copy
// would still point into the source's owned. When borrowing, the column must outlive this object.
template <class T>
struct Numbers {
  std::vector<T> owned;
  std::span<const T> view;
};

/// The entries of a numeric, flag or temporal column as T (a view when the
/// column already holds T).
template <class T>
Numbers<T> numbers(const Column& c) {
  Numbers<T> r;
  std::visit(
      [&](const auto& b) {
        using B = std::decay_t<decltype(b)>;
        // The test is on the storage type, not on the column's DataType, so flags and temporal
        // columns pass as plain integers. A text or object buffer throws.
        if constexpr (is_numeric_buffer<B>) {
          using S = typename B::value_type;
          if constexpr (std::is_same_v<S, T>) {
            r.view = std::span<const T>(b);
          } else {
            // The whole column is converted up front with static_cast, so the kernels only see one
            // element type. Signed values read as an unsigned T wrap, and large 64-bit integers
            // read as double are rounded.
            r.owned.resize(b.size());
            for (std::size_t i = 0; i < b.size(); ++i) r.owned[i] = static_cast<T>(b[i]);
            r.view = std::span<const T>(r.owned);
          }
        } else {
          throw oru::TypeError("expected a numeric column, got " + c.dtype().to_string());
        }
      },
      c.buffer());
  return r;
}

// An empty value that carries a type into a generic lambda, which reads it back with
// decltype(tag)::type.
template <class T>
struct Tag {
  using type = T;
};

/// Calls f(Tag<T>) with the C++ type of a numeric or flag type.
template <class F>
decltype(auto) with_physical(const DataType& t, F&& f) {
  // Flags share the uint8_t case because they are stored as bytes. Temporal types throw here
  // although numbers() accepts them. The return type is deduced, so f must return the same type
  // for each tag.
  switch (t.id()) {
    case TypeId::Boolean:
    case TypeId::UInt8: return f(Tag<std::uint8_t>{});
    case TypeId::Int8: return f(Tag<std::int8_t>{});
    case TypeId::Int16: return f(Tag<std::int16_t>{});
    case TypeId::Int32: return f(Tag<std::int32_t>{});
    case TypeId::Int64: return f(Tag<std::int64_t>{});
    case TypeId::UInt16: return f(Tag<std::uint16_t>{});
    case TypeId::UInt32: return f(Tag<std::uint32_t>{});
    case TypeId::UInt64: return f(Tag<std::uint64_t>{});
    case TypeId::Float32: return f(Tag<float>{});
    case TypeId::Float64: return f(Tag<double>{});
    default: throw oru::TypeError("expected a numeric type, got " + t.to_string());
  }
}

/// A column of type `out` from computed values (narrowed when `out` is smaller).
template <class T>
Column numeric_column(const DataType& out, std::vector<T>&& v, Validity valid) {
  // The kernels compute in wide types and the result is cut down here. Integers keep their low
  // bits, so an int64 sum of 200 stored as Int8 becomes -56. When T already is the physical type
  // the vector is moved, not copied.
  return with_physical(out, [&](auto tag) -> Column {
    using P = typename decltype(tag)::type;
    if constexpr (std::is_same_v<P, T>) {
      return make_column(out, Column::Buffer(std::move(v)), std::move(valid));
    } else {
      std::vector<P> p(v.size());
      for (std::size_t i = 0; i < v.size(); ++i) p[i] = static_cast<P>(v[i]);
      return make_column(out, Column::Buffer(std::move(p)), std::move(valid));
    }
  });
}

/// Validity of a binary result: valid where both operands are.
Validity combine_validity(const Column& a, const Column& b, std::size_t n) {
  // An empty Validity stands for "no nulls", so the common case allocates nothing and later code
  // can skip the null handling. If just one side has nulls, its validity alone is the answer,
  // stretched to n rows.
  const bool an = a.has_nulls();
  const bool bn = b.has_nulls();
  if (!an && !bn) return {};
  if (!bn) return full_validity(a, n);
  if (!an) return full_validity(b, n);
  Validity v = full_validity(a, n);
  const Validity w = full_validity(b, n);
  // The entries are 0 or 1, so a bitwise and gives 1 only where both sides are valid.
  for (std::size_t i = 0; i < n; ++i) v[i] &= w[i];
  return v;
}

// True for a one-row column whose entry is null. Used as an operand it makes each result row null,
// so callers return an all-null column before its slot is read.
bool scalar_null(const Column& c) { return c.size() == 1 && !c.is_valid(0); }

// Applies f row by row, repeating a one-row operand. Each operand must have n rows or one row; no
// length is checked here, so callers settle n through common_length first.
template <class T, class R, class F>
void apply2(std::span<const T> a, std::span<const T> b, R* out, std::size_t n, F f) {
  // Tested first so that two one-row operands with n = 1 take the plain loop. The scalar is copied
  // to a local in the other branches, which keeps the loop body to one array read per row.
  if (a.size() == n && b.size() == n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = f(a[i], b[i]);
  } else if (b.size() == 1) {
    const T y = b[0];
    for (std::size_t i = 0; i < n; ++i) out[i] = f(a[i], y);
  } else {
    const T x = a[0];
    for (std::size_t i = 0; i < n; ++i) out[i] = f(x, b[i]);
  }
}

// Runs one arithmetic operation over values already converted to T. The last case of each switch
// is a catch-all: Pow for reals, Mul for integers. Div and Pow must therefore arrive with a real
// T, which depends on the result type chosen by the caller.
template <class T>
std::vector<T> arith_loop(BinaryOp op, std::span<const T> a, std::span<const T> b, std::size_t n) {
  std::vector<T> r(n);
  T* o = r.data();
  if constexpr (std::is_floating_point_v<T>) {
    switch (op) {
      case BinaryOp::Add: apply2(a, b, o, n, [](T x, T y) { return x + y; }); break;
      case BinaryOp::Sub: apply2(a, b, o, n, [](T x, T y) { return x - y; }); break;
      case BinaryOp::Mul: apply2(a, b, o, n, [](T x, T y) { return x * y; }); break;
      case BinaryOp::Div: apply2(a, b, o, n, [](T x, T y) { return x / y; }); break;
      default: apply2(a, b, o, n, [](T x, T y) { return std::pow(x, y); }); break;
    }
  } else {
    // Integers wrap around: compute in the unsigned type of the same width.
    using U = std::make_unsigned_t<T>;
    switch (op) {
      // Signed overflow would be undefined behaviour, while unsigned arithmetic is defined modulo
      // 2^64. The largest int64 plus 1 comes back as the smallest int64.
      case BinaryOp::Add: apply2(a, b, o, n, [](T x, T y) { return static_cast<T>(U(x) + U(y)); }); break;
      case BinaryOp::Sub: apply2(a, b, o, n, [](T x, T y) { return static_cast<T>(U(x) - U(y)); }); break;
      default: apply2(a, b, o, n, [](T x, T y) { return static_cast<T>(U(x) * U(y)); }); break;
    }
  }
  return r;
}

// ---- comparisons ----

// Plain operators for types with a total order; the compiler vectorises these.
template <class T>
void compare_plain(BinaryOp op, std::span<const T> a, std::span<const T> b, std::uint8_t* o, std::size_t n) {
  // The results are written as 0 or 1 bytes, the form of a Boolean column. For doubles the
  // operators follow IEEE rules: with a NaN on either side only Ne gives 1. Whatever is not one of
  // the five named operators is treated as Ge.
  switch (op) {
    case BinaryOp::Eq: apply2(a, b, o, n, [](T x, T y) -> std::uint8_t { return x == y; }); break;
    case BinaryOp::Ne: apply2(a, b, o, n, [](T x, T y) -> std::uint8_t { return x != y; }); break;
    case BinaryOp::Lt: apply2(a, b, o, n, [](T x, T y) -> std::uint8_t { return x < y; }); break;
    case BinaryOp::Le: apply2(a, b, o, n, [](T x, T y) -> std::uint8_t { return x <= y; }); break;
    case BinaryOp::Gt: apply2(a, b, o, n, [](T x, T y) -> std::uint8_t { return x > y; }); break;
    default: apply2(a, b, o, n, [](T x, T y) -> std::uint8_t { return x >= y; }); break;
  }
}

// Turns a three-way result into the answer of op, looking only at the sign of c. Callers that use
// 2 as a marker for NaN must filter it out before, since 2 would count as "greater" here.
bool op_holds(BinaryOp op, int c) {
  switch (op) {
    case BinaryOp::Eq: return c == 0;
    case BinaryOp::Ne: return c != 0;
    case BinaryOp::Lt: return c < 0;
    case BinaryOp::Le: return c <= 0;
    case BinaryOp::Gt: return c > 0;
    default: return c >= 0;
  }
}

// Compares bytes as unsigned values and does not consult a locale, so "Z" (0x5A) sorts before "a"
// (0x61). The result is normalised to -1, 0 or 1.
int three_way_text(std::string_view x, std::string_view y) {
  const int c = x.compare(y);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Chooses the cheapest way to compare two text columns: once per dictionary entry, by codes, or
// row by row. The caller has already dealt with null scalars, so reading row 0 of a one-row
// operand is meaningful.
void compare_text(BinaryOp op, const Column& a, const Column& b, std::uint8_t* o, std::size_t n) {
  // A text column that is not String is taken to hold a dictionary and codes.
  const bool a_dict = a.dtype().id() != TypeId::String;
  const bool b_dict = b.dtype().id() != TypeId::String;
  // A dictionary column against one text: decide once per dictionary entry.
  if (a_dict && a.size() == n && b.size() == 1) {
    const std::string_view y = b.str(0);
    const auto& dict = *a.dict().dictionary;
    std::vector<std::uint8_t> per(dict.size());
    // With 1,000,000 rows and 50 distinct texts this makes 50 string comparisons; the row loop
    // after it is a table lookup.
    for (std::size_t c = 0; c < dict.size(); ++c) per[c] = op_holds(op, three_way_text(dict[c], y));
    const auto& codes = a.dict().codes;
    // A code outside the dictionary has no text to look up. The bounds test keeps the read inside
    // per and writes 0 for that row.
    for (std::size_t i = 0; i < n; ++i) o[i] = codes[i] < per.size() ? per[codes[i]] : 0;
    return;
  }
  // The same shortcut with the scalar on the left. The arguments of three_way_text keep the
  // written order, so Lt and Gt need no mirroring.
  if (b_dict && b.size() == n && a.size() == 1) {
    const std::string_view x = a.str(0);
    const auto& dict = *b.dict().dictionary;
    std::vector<std::uint8_t> per(dict.size());
    for (std::size_t c = 0; c < dict.size(); ++c) per[c] = op_holds(op, three_way_text(x, dict[c]));
    const auto& codes = b.dict().codes;
    for (std::size_t i = 0; i < n; ++i) o[i] = codes[i] < per.size() ? per[codes[i]] : 0;
    return;
  }
  // Both columns point to the same dictionary object, so equal codes mean equal texts and no
  // string is read. This relies on the entries being distinct. Codes say nothing about text order,
  // so the ordering operators go on to the slower loops.
  if (a_dict && b_dict && a.size() == n && b.size() == n && a.dict().dictionary == b.dict().dictionary &&
      (op == BinaryOp::Eq || op == BinaryOp::Ne)) {
    const auto& x = a.dict().codes;
    const auto& y = b.dict().codes;
    const std::uint8_t eq = op == BinaryOp::Eq ? 1 : 0;
    // Comparing the equality flag with eq handles both operators: for Ne, eq is 0 and the result
    // is 1 exactly where the codes differ.
    for (std::size_t i = 0; i < n; ++i) o[i] = (x[i] == y[i]) == eq;
    return;
  }
  // A stride of 0 makes i * stride stay at row 0, which repeats a one-row operand without a
  // separate loop.
  const std::size_t sa = a.size() == 1 ? 0 : 1;
  const std::size_t sb = b.size() == 1 ? 0 : 1;
  if (!a_dict && !b_dict) {
    const StringData& x = a.strings();
    const StringData& y = b.strings();
    for (std::size_t i = 0; i < n; ++i) o[i] = op_holds(op, three_way_text(x.at(i * sa), y.at(i * sb)));
    return;
  }
  // Reached by a mix of String and dictionary columns, by two different dictionaries, and by
  // ordering comparisons on a shared one. str() is called per row for both sides.
  for (std::size_t i = 0; i < n; ++i) o[i] = op_holds(op, three_way_text(a.str(i * sa), b.str(i * sb)));
}

// Picks a common type in which both operands can be compared without changing their order. Where
// no built-in type can hold both sides, the last two branches compare value by value through a
// three-way result.
void compare_numbers(BinaryOp op, const Column& a, const Column& b, std::uint8_t* o, std::size_t n) {
  const DataType& ta = a.dtype();
  const DataType& tb = b.dtype();
  const bool a_real = ta.is_real();
  const bool b_real = tb.is_real();
  const bool a_u64 = ta.id() == TypeId::UInt64;
  const bool b_u64 = tb.id() == TypeId::UInt64;
  if (a_real && b_real) {
    // Float32 widens to double exactly, but keeps its own rounding: 0.1 stored as Float32 reads as
    // about 0.1000000015 and is not equal to 0.1 stored as Float64.
    const auto x = numbers<double>(a);
    const auto y = numbers<double>(b);
    compare_plain<double>(op, x.view, y.view, o, n);
  } else if (!a_real && !b_real && !a_u64 && !b_u64) {
    // With reals and UInt64 excluded, flags and the remaining integer types all fit in int64, so
    // widening loses nothing.
    const auto x = numbers<std::int64_t>(a);
    const auto y = numbers<std::int64_t>(b);
    compare_plain<std::int64_t>(op, x.view, y.view, o, n);
  } else if (a_u64 && b_u64) {
    const auto x = numbers<std::uint64_t>(a);
    const auto y = numbers<std::uint64_t>(b);
    compare_plain<std::uint64_t>(op, x.view, y.view, o, n);
  } else if (!a_real && !b_real) {
    // UInt64 against a signed integer: exact.
    const auto x = numbers<std::uint64_t>(a_u64 ? a : b);
    // x is the UInt64 side and y the other one, whichever way they were written. The mirroring
    // below makes up for the swap.
    const auto y = numbers<std::int64_t>(a_u64 ? b : a);
    const auto tw = [](std::uint64_t u, std::int64_t s) {
      // A negative s must be caught before the cast. For u = 5 and s = -1 the cast would turn s
      // into 2^64 - 1 and make 5 look smaller. A u above the int64 maximum is larger than any s.
      if (s < 0 || u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return 1;
      const auto us = static_cast<std::uint64_t>(s);
      return u < us ? -1 : (u > us ? 1 : 0);
    };
    // Keep the written order: mirror the comparison when UInt64 is on the right.
    BinaryOp eff = op;
    // Example: -1 < 5 with the UInt64 on the right. tw(5, -1) gives 1, Lt becomes Gt, and Gt holds
    // for 1, so the row is true. Eq and Ne are symmetric and stay as they are.
    if (!a_u64) {
      if (op == BinaryOp::Lt) eff = BinaryOp::Gt;
      else if (op == BinaryOp::Le) eff = BinaryOp::Ge;
      else if (op == BinaryOp::Gt) eff = BinaryOp::Lt;
      else if (op == BinaryOp::Ge) eff = BinaryOp::Le;
    }
    const std::size_t sx = x.view.size() == 1 ? 0 : 1;
    const std::size_t sy = y.view.size() == 1 ? 0 : 1;
    for (std::size_t i = 0; i < n; ++i) o[i] = op_holds(eff, tw(x.view[i * sx], y.view[i * sy]));
  } else {
    // An integer against a real: exact (no rounding of large integers).
    const bool int_left = !a_real;
    const Column& ic = int_left ? a : b;
    const Column& rc = int_left ? b : a;
    const auto r = numbers<double>(rc);
    if (ic.dtype().id() == TypeId::UInt64) {
      const auto x = numbers<std::uint64_t>(ic);
      const std::size_t si = x.view.size() == 1 ? 0 : 1;
      const std::size_t sr = r.view.size() == 1 ? 0 : 1;
      for (std::size_t i = 0; i < n; ++i) {
        const double d = r.view[i * sr];
        // 2 is a local marker for "unordered": a NaN has no place in the order, so it is kept away
        // from compare_uint_real and op_holds.
        int c = std::isnan(d) ? 2 : oru::detail::compare_uint_real(x.view[i * si], d);
        // c describes the integer against the real. If the real was written on the left the sign
        // is flipped: for 2.5 < 3, comparing 3 with 2.5 gives 1, which becomes -1, and Lt holds.
        if (!int_left && c != 2) c = -c;
        // With a NaN only Ne is true, the same answer that compare_plain gives for two reals.
        o[i] = c == 2 ? (op == BinaryOp::Ne) : op_holds(op, c);
      }
      return;
    }
    // The same loop for flags and the other integer types, which all fit in int64.
    const auto x = numbers<std::int64_t>(ic);
    const std::size_t si = x.view.size() == 1 ? 0 : 1;
    const std::size_t sr = r.view.size() == 1 ? 0 : 1;
    for (std::size_t i = 0; i < n; ++i) {
      const double d = r.view[i * sr];
      const std::int64_t k = x.view[i * si];
      int c = std::isnan(d) ? 2 : oru::detail::compare_int_real(k, d);
      if (!int_left && c != 2) c = -c;
      o[i] = c == 2 ? (op == BinaryOp::Ne) : op_holds(op, c);
    }
  }
}

// ---- rounding ----

double round_half_away(double x, int decimals) {
  // NaN and the infinities are returned unchanged, which also keeps them out of the text path.
  if (!std::isfinite(x)) return x;
  if (decimals > 15) return x;
  const double p = std::pow(10.0, decimals);
  const double y = x * p;
  // Doubles of this magnitude have no fractional bits, so there is nothing left to round.
  if (std::fabs(y) >= 4503599627370496.0) return x;  // 2^52: already whole at this scale
  const double frac = std::fabs(y - std::trunc(y));
  // Further than 1e-7 from a tie, the small error of the multiplication cannot change the
  // direction. For 2.341 at two decimals y is about 234.1 and the result is 234 / 100.
  if (std::fabs(frac - 0.5) > 1e-7) return std::round(y) / p;
  // Near a tie: decide on the shortest decimal text of x, as it reads.
  char buf[512];
  // Without a precision argument to_chars writes the shortest text that reads back as x. For 1.005
  // that is "1.005", although 1.005 * 100 is 100.49999999999999 and std::round would give 1.00.
  const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  if (res.ec != std::errc()) return std::round(y) / p;
  std::string s(buf, res.ptr);
  const bool neg = !s.empty() && s[0] == '-';
  if (neg) s.erase(0, 1);
  const auto dot = s.find('.');
  // Sign and point are taken out so that rounding works on a plain run of digits; int_len
  // remembers where the point was.
  std::string digits = dot == std::string::npos ? s : s.substr(0, dot) + s.substr(dot + 1);
  const std::size_t int_len = dot == std::string::npos ? s.size() : dot;
  // Index of the first digit to drop. For 1.005 at two decimals the digits are "1005" and keep is
  // 1 + 2 = 3, so digits[3] = '5' decides. The padding with zeros makes sure that this digit
  // exists.
  std::size_t keep = int_len + static_cast<std::size_t>(decimals);
  while (digits.size() < keep + 1) digits.push_back('0');
  // The first dropped digit alone decides, since 5 or more rounds away from zero. The sign was
  // removed before, so negative values are rounded by magnitude too.
  const bool up = digits[keep] >= '5';
  digits.resize(keep);
  // Round the kept digits up by one unit in the last place.
  if (up) {
    std::size_t i = keep;
    while (i > 0) {
      --i;
      // A 9 turns into 0 and the carry moves one digit to the left; the first other digit absorbs
      // it and ends the loop.
      if (digits[i] == '9') {
        digits[i] = '0';
      } else {
        ++digits[i];
        break;
      }
      // Reached only when all kept digits were 9. For 9.995 at two decimals "999" becomes "000"
      // and then "1000", which is read as 10.00.
      if (i == 0) {
        digits.insert(digits.begin(), '1');
        ++keep;
      }
    }
  }
  // The point is placed by counting decimals from the right, so an extra leading digit from a
  // carry falls into the integer part.
  std::string text = (neg ? "-" : "") + digits.substr(0, digits.size() - static_cast<std::size_t>(decimals));
  if (decimals > 0) text += "." + digits.substr(digits.size() - static_cast<std::size_t>(decimals));
  if (text == "-" || text.empty()) text += "0";
  double out = 0;
  // Parsing the text gives the double nearest to the rounded decimal, without a further division
  // by p.
  std::from_chars(text.data(), text.data() + text.size(), out);
  return out;
}

// ---- fused real arithmetic ----
//
// A tree of real arithmetic over columns and literals (a * 2.0 + b) is run
// block by block: intermediate results stay in small buffers that fit the
// cache, and only the final column is allocated.

constexpr std::size_t kBlock = 1024;

// One step of a fused program. kind says which of the other fields counts: leaf for Leaf, bop for
// Binary, uop for Unary.
struct FusedInstr {
  enum class Kind : std::uint8_t { Leaf, Binary, Unary } kind = Kind::Leaf;
  BinaryOp bop = BinaryOp::Add;
  UnaryOp uop = UnaryOp::Neg;
  std::size_t leaf = 0;
};

// A tree flattened by compile() and executed by run_fused(). For a * 2.0 + b the code is a, 2.0,
// Mul, b, Add, with three leaves and a depth of 2. The leaves are held here so that the views
// taken from them stay valid during the run.
struct FusedProgram {
  std::vector<FusedInstr> code;  // postfix
  std::vector<Column> leaves;
  std::size_t depth = 0;  // stack slots needed
};

// Must agree with the switch in run_fused, whose default case computes Sqrt. An operator added
// here needs its own case there.
bool fusable_unary(UnaryOp op) {
  return op == UnaryOp::Neg || op == UnaryOp::Abs || op == UnaryOp::Log || op == UnaryOp::Exp ||
         op == UnaryOp::Sqrt;
}

// Must agree with the binary switch in run_fused, whose default case computes Pow.
bool fusable_binary(BinaryOp op) {
  return op == BinaryOp::Add || op == BinaryOp::Sub || op == BinaryOp::Mul || op == BinaryOp::Div ||
         op == BinaryOp::Pow;
}

/// The type of a real arithmetic tree over columns and literals, or nothing
/// when the tree has another shape (it is then evaluated node by node).
std::optional<DataType> fused_type(const Expr& e, const DataFrame& df, std::size_t& ops) {
  // Walks the tree and counts the operators in ops; an alias is looked through and not counted. If
  // any part is rejected the whole tree is, so ops is meaningful only when a type is returned.
  const ExprNode& n = e.node();
  switch (n.kind) {
    case ExprKind::Column: {
      const auto at = df.index_of(n.name);
      // An unknown column only declines the fusion here; nothing is thrown.
      if (!at) return std::nullopt;
      return df.column_at(*at).dtype();
    }
    case ExprKind::Literal: return n.literal_column.dtype();
    case ExprKind::Alias: return fused_type(n.inputs[0], df, ops);
    case ExprKind::Binary: {
      if (!fusable_binary(n.bop)) return std::nullopt;
      const auto a = fused_type(n.inputs[0], df, ops);
      if (!a || !is_numeric_or_bool(*a)) return std::nullopt;
      const auto b = fused_type(n.inputs[1], df, ops);
      if (!b || !is_numeric_or_bool(*b)) return std::nullopt;
      const DataType t = arithmetic_dtype(n.bop, *a, *b);
      // Each inner operation must itself yield Float64, since run_fused computes everything in
      // double. An integer sum inside a real product would lose its wrap-around, and a Float32
      // step its narrower rounding.
      if (t.id() != TypeId::Float64) return std::nullopt;
      ++ops;
      return t;
    }
    case ExprKind::Unary: {
      if (!fusable_unary(n.uop)) return std::nullopt;
      const auto a = fused_type(n.inputs[0], df, ops);
      if (!a || !is_numeric_or_bool(*a)) return std::nullopt;
      const DataType t = unary_dtype(n.uop, *a);
      if (t.id() != TypeId::Float64) return std::nullopt;
      ++ops;
      return t;
    }
    default: return std::nullopt;
  }
}

// Appends the tree in postfix order and returns the stack slots this subtree needs. The tree must
// have passed fused_type first, because any kind not handled here is taken as a leaf.
std::size_t compile(const Expr& e, const DataFrame& df, FusedProgram& p) {
  const ExprNode& n = e.node();
  FusedInstr in;
  std::size_t depth = 1;
  switch (n.kind) {
    case ExprKind::Alias: return compile(n.inputs[0], df, p);
    case ExprKind::Binary: {
      const std::size_t a = compile(n.inputs[0], df, p);
      const std::size_t b = compile(n.inputs[1], df, p);
      // The left result occupies one slot while the right side runs, hence b + 1. For a + b * c
      // the right side needs 2 slots and the whole 3; for a * b + c it is 2.
      depth = std::max(a, b + 1);
      in.kind = FusedInstr::Kind::Binary;
      in.bop = n.bop;
      break;
    }
    case ExprKind::Unary:
      depth = compile(n.inputs[0], df, p);
      in.kind = FusedInstr::Kind::Unary;
      in.uop = n.uop;
      break;
    default:
      in.kind = FusedInstr::Kind::Leaf;
      in.leaf = p.leaves.size();
      // Each use of a column adds a leaf of its own, so a * a has two leaves for the same column.
      p.leaves.push_back(n.kind == ExprKind::Column ? df.column(n.name).column() : n.literal_column);
      break;
  }
  p.code.push_back(in);
  p.depth = std::max(p.depth, depth);
  return depth;
}

// o may be the same block as x or y: each row is read before it is written, and no other row is
// touched.
template <class F>
void block_binary(const double* x, const double* y, double* o, std::size_t m, F f) {
  for (std::size_t i = 0; i < m; ++i) o[i] = f(x[i], y[i]);
}

// Runs the program once per block of kBlock rows on a small stack of pointers. Nulls are left out
// of the arithmetic: the leaves' validity is merged beforehand and attached at the end.
Column run_fused(const FusedProgram& p, std::size_t n) {
  // Leaves as doubles; a one-row leaf is filled into a block once.
  std::vector<Numbers<double>> data;
  data.reserve(p.leaves.size());
  std::vector<std::vector<double>> constant(p.leaves.size());
  Validity valid;
  for (std::size_t l = 0; l < p.leaves.size(); ++l) {
    const Column& c = p.leaves[l];
    // A Float64 leaf is used in place through its view; leaves of other types are converted in
    // full once, not block by block.
    data.push_back(numbers<double>(c));
    // A repeated scalar becomes a full block, so the inner loops treat it like any other operand.
    // The same block is reused for each start.
    if (c.size() == 1) constant[l].assign(kBlock, data.back().view[0]);
    if (c.has_nulls()) {
      const std::vector<std::uint8_t> v = full_validity(c, n);
      // An empty valid means that no leaf with nulls has been seen so far. The first one supplies
      // the array and later ones are combined into it.
      if (valid.empty()) {
        valid = v;
      } else {
        for (std::size_t i = 0; i < n; ++i) valid[i] &= v[i];
      }
    }
  }
  // The result grows block by block (no zero-filling pass over it first).
  std::vector<double> out;
  out.reserve(n);
  // One block per stack position. The result at position s lives in slots at s * kBlock, and an
  // operator overwrites the slot of its first operand.
  std::vector<double> slots(p.depth * kBlock);
  std::vector<const double*> stack(p.depth);
  for (std::size_t start = 0; start < n; start += kBlock) {
    // The last block may be shorter: with n = 2500 the blocks have 1024, 1024 and 452 rows.
    const std::size_t m = std::min(kBlock, n - start);
    std::size_t top = 0;
    for (std::size_t k = 0; k < p.code.size(); ++k) {
      const FusedInstr& in = p.code[k];
      const bool last = k + 1 == p.code.size();
      if (in.kind == FusedInstr::Kind::Leaf) {
        // A leaf pushes only a pointer, with no values copied. Column data moves on with start,
        // while a constant block is read from its beginning each time.
        stack[top] = constant[in.leaf].empty() ? data[in.leaf].view.data() + start : constant[in.leaf].data();
        ++top;
        continue;
      }
      // The result goes to the lowest position the operator consumes: with top = 2 a binary
      // operator writes block 0 and a unary one writes block 1. Leaf data is never written, since
      // dst always lies in slots.
      double* dst = slots.data() + (top - (in.kind == FusedInstr::Kind::Binary ? 2 : 1)) * kBlock;
      if (in.kind == FusedInstr::Kind::Unary) {
        const double* x = stack[top - 1];
        switch (in.uop) {
          case UnaryOp::Neg: for (std::size_t i = 0; i < m; ++i) dst[i] = -x[i]; break;
          case UnaryOp::Abs: for (std::size_t i = 0; i < m; ++i) dst[i] = std::fabs(x[i]); break;
          case UnaryOp::Log: for (std::size_t i = 0; i < m; ++i) dst[i] = std::log(x[i]); break;
          case UnaryOp::Exp: for (std::size_t i = 0; i < m; ++i) dst[i] = std::exp(x[i]); break;
          default: for (std::size_t i = 0; i < m; ++i) dst[i] = std::sqrt(x[i]); break;
        }
        stack[top - 1] = dst;
      } else {
        const double* x = stack[top - 2];
        const double* y = stack[top - 1];
        switch (in.bop) {
          case BinaryOp::Add: block_binary(x, y, dst, m, [](double a, double b) { return a + b; }); break;
          case BinaryOp::Sub: block_binary(x, y, dst, m, [](double a, double b) { return a - b; }); break;
          case BinaryOp::Mul: block_binary(x, y, dst, m, [](double a, double b) { return a * b; }); break;
          case BinaryOp::Div: block_binary(x, y, dst, m, [](double a, double b) { return a / b; }); break;
          default: block_binary(x, y, dst, m, [](double a, double b) { return std::pow(a, b); }); break;
        }
        --top;
        stack[top - 1] = dst;
      }
      // Only operators reach this line, so a program must end in one. fused_real guarantees that
      // by asking for at least two operators.
      if (last) out.insert(out.end(), dst, dst + m);
    }
  }
  return make_column(DataType::Float64(), Column::Buffer(std::move(out)), std::move(valid));
}

}  // namespace

// ---- arithmetic ----

std::optional<Column> fused_real(const Expr& e, const DataFrame& df) {
  // Tries the block-wise path for an expression and returns nothing when it does not apply, so
  // that the caller evaluates the tree node by node. A single operator has no intermediate column
  // to save and is declined as well.
  std::size_t ops = 0;
  const auto t = fused_type(e, df, ops);
  if (!t || ops < 2) return std::nullopt;
  FusedProgram p;
  compile(e, df, p);
  std::size_t n = 1;
  // Takes the length of the last leaf that is not one row long, or 1 if there is none. The next
  // loop then checks the other leaves against it.
  for (const Column& c : p.leaves) n = c.size() == 1 ? n : c.size();
  for (const Column& c : p.leaves) {
    if (c.size() != 1 && c.size() != n) return std::nullopt;  // the regular path reports it
    // A null scalar makes the whole result null, which arithmetic() answers without computing any
    // values.
    if (c.dtype().id() == TypeId::Null || (c.size() == 1 && !c.is_valid(0))) return std::nullopt;
  }
  return run_fused(p, n);
}

// Evaluates one arithmetic node. The result type is settled first, both operands are converted to
// one wide type of its family, and numeric_column narrows the values at the end.
Column arithmetic(BinaryOp op, const Column& a, const Column& b) {
  const DataType out = arithmetic_dtype(op, a.dtype(), b.dtype());
  const std::size_t n = common_length({a.size(), b.size()});
  // Comes after the type and length checks, so an all-null operand does not hide a mismatch in
  // either.
  if (a.dtype().id() == TypeId::Null || b.dtype().id() == TypeId::Null || scalar_null(a) || scalar_null(b))
    return Column::nulls(n, out);
  Validity valid = combine_validity(a, b, n);
  if (out.is_real()) {
    // Float32 is computed in float, not in double and narrowed, so each operation rounds once in
    // its own type.
    if (out.id() == TypeId::Float32) {
      const auto x = numbers<float>(a);
      const auto y = numbers<float>(b);
      return numeric_column(out, arith_loop<float>(op, x.view, y.view, n), std::move(valid));
    }
    const auto x = numbers<double>(a);
    const auto y = numbers<double>(b);
    return numeric_column(out, arith_loop<double>(op, x.view, y.view, n), std::move(valid));
  }
  // All unsigned widths share the uint64 loop. Cutting the result down afterwards gives the same
  // value as wrapping at the narrow width: 200 + 100 = 300 stored as UInt8 is 44.
  if (out.is_unsigned_integer()) {
    const auto x = numbers<std::uint64_t>(a);
    const auto y = numbers<std::uint64_t>(b);
    return numeric_column(out, arith_loop<std::uint64_t>(op, x.view, y.view, n), std::move(valid));
  }
  const auto x = numbers<std::int64_t>(a);
  const auto y = numbers<std::int64_t>(b);
  return numeric_column(out, arith_loop<std::int64_t>(op, x.view, y.view, n), std::move(valid));
}

// Evaluates one comparison node to a Boolean column that is null wherever either operand is. The
// kernel is chosen from a's type alone, so check_comparable must run first to settle that b
// belongs with it.
Column compare(BinaryOp op, const Column& a, const Column& b) {
  check_comparable(op, a.dtype(), b.dtype());
  const std::size_t n = common_length({a.size(), b.size()});
  if (a.dtype().id() == TypeId::Null || b.dtype().id() == TypeId::Null || scalar_null(a) || scalar_null(b))
    return Column::nulls(n, DataType::Boolean());
  Validity valid = combine_validity(a, b, n);
  std::vector<std::uint8_t> out(n);
  const DataType& ta = a.dtype();
  if (is_numeric_or_bool(ta)) {
    compare_numbers(op, a, b, out.data(), n);
  } else if (ta.is_text_like()) {
    compare_text(op, a, b, out.data(), n);
  } else if (ta.is_temporal()) {
    // The stored integers are compared as they are, with no conversion of units, so the order is
    // right only if both columns count in the same unit.
    const auto x = numbers<std::int64_t>(a);
    const auto y = numbers<std::int64_t>(b);
    compare_plain<std::int64_t>(op, x.view, y.view, out.data(), n);
  } else {
    // Objects: equality of values.
    const auto x = a.values<Value>();
    const auto y = b.values<Value>();
    const std::size_t sa = x.size() == 1 ? 0 : 1;
    const std::size_t sb = y.size() == 1 ? 0 : 1;
    // Any operator other than Eq is handled as Ne, so ordering operators have to be turned away
    // before this point.
    for (std::size_t i = 0; i < n; ++i) out[i] = (x[i * sa] == y[i * sb]) == (op == BinaryOp::Eq);
  }
  return make_column(DataType::Boolean(), Column::Buffer(std::move(out)), std::move(valid));
}

// And / Or with three-valued logic: a null is an unknown flag, and the result is known whenever
// the known side settles it. That is why combine_validity is not used here.
Column logical(BinaryOp op, const Column& a, const Column& b) {
  check_logical(op, a.dtype(), b.dtype());
  const std::size_t n = common_length({a.size(), b.size()});
  const bool is_and = op == BinaryOp::And;
  const auto vals = [&](const Column& c) {
    // A column of Null type has no flags to read, so it stands in as zeros, with valid_of marking
    // each entry as unknown.
    if (c.dtype().id() == TypeId::Null) return std::vector<std::uint8_t>(c.size(), 0);
    const auto v = c.values<std::uint8_t>();
    return std::vector<std::uint8_t>(v.begin(), v.end());
  };
  const auto valid_of = [&](const Column& c) {
    if (c.dtype().id() == TypeId::Null) return std::vector<std::uint8_t>(c.size(), 0);
    return full_validity(c, c.size());
  };
  std::vector<std::uint8_t> out(n);
  // Without nulls the result is the plain bitwise operation and gets no validity array.
  if (!a.has_nulls() && !b.has_nulls() && a.dtype().id() != TypeId::Null && b.dtype().id() != TypeId::Null) {
    const auto x = a.values<std::uint8_t>();
    const auto y = b.values<std::uint8_t>();
    if (is_and)
      apply2(x, y, out.data(), n, [](std::uint8_t p, std::uint8_t q) -> std::uint8_t { return p & q; });
    else
      apply2(x, y, out.data(), n, [](std::uint8_t p, std::uint8_t q) -> std::uint8_t { return p | q; });
    return make_column(DataType::Boolean(), Column::Buffer(std::move(out)), {});
  }
  const std::vector<std::uint8_t> xv = vals(a);
  const std::vector<std::uint8_t> yv = vals(b);
  const std::vector<std::uint8_t> xa = valid_of(a);
  const std::vector<std::uint8_t> ya = valid_of(b);
  Validity valid(n);
  const std::size_t sa = xv.size() == 1 ? 0 : 1;
  const std::size_t sb = yv.size() == 1 ? 0 : 1;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t va = xa[i * sa];
    const std::uint8_t vb = ya[i * sb];
    // Masking with the validity clears whatever a null slot holds, so p and q are 1 only for
    // entries that are both known and true.
    const std::uint8_t p = xv[i * sa] & va;  // known true
    const std::uint8_t q = yv[i * sb] & vb;
    if (is_and) {
      // Known when both are known, or when either is known false.
      out[i] = p & q;
      // false And null: va = 1 and p = 0, so va & !p is 1 and the row is a known false. true And
      // null: p = 1 and vb = 0, all three terms are 0 and the row is null.
      valid[i] = (va & vb) | (va & !p) | (vb & !q);
    } else {
      // Known when both are known, or when either is known true.
      out[i] = p | q;
      // true Or null is a known true through p. false Or null has p = q = 0 and vb = 0, so it
      // stays null.
      valid[i] = (va & vb) | p | q;
    }
  }
  return make_column(DataType::Boolean(), Column::Buffer(std::move(out)), std::move(valid));
}

// Evaluates one unary node. The null tests turn validity into values; the other operators compute
// on whatever the slots hold and pass a's validity on.
Column unary(UnaryOp op, const Column& a) {
  const DataType out = unary_dtype(op, a.dtype());
  const std::size_t n = a.size();
  const bool null_type = a.dtype().id() == TypeId::Null;
  Validity valid(a.validity().begin(), a.validity().end());
  switch (op) {
    case UnaryOp::IsNull:
    case UnaryOp::IsNotNull: {
      std::vector<std::uint8_t> r(n);
      const bool want_null = op == UnaryOp::IsNull;
      const auto v = a.validity();
      for (std::size_t i = 0; i < n; ++i) {
        // An empty validity means no nulls, so it must be tested before v[i] is read. A Null-type
        // column counts as null in each row regardless.
        const bool is_null = null_type || (!v.empty() && !v[i]);
        r[i] = is_null == want_null;
      }
      // The answer to a null test is itself always known, hence the empty validity.
      return make_column(out, Column::Buffer(std::move(r)), {});
    }
    case UnaryOp::Not: {
      if (null_type) return Column::nulls(n, out);
      const auto v = a.values<std::uint8_t>();
      std::vector<std::uint8_t> r(n);
      // Flags are stored as 0 or 1, so flipping the lowest bit negates them.
      for (std::size_t i = 0; i < n; ++i) r[i] = v[i] ^ 1;
      return make_column(out, Column::Buffer(std::move(r)), std::move(valid));
    }
    case UnaryOp::IsNan:
    case UnaryOp::IsNotNan:
    case UnaryOp::IsFinite:
    case UnaryOp::IsInfinite: {
      // A null stays null in these tests; it is not treated as NaN.
      if (null_type) return Column::nulls(n, out);
      std::vector<std::uint8_t> r(n);
      if (a.dtype().is_real()) {
        const auto v = numbers<double>(a);
        for (std::size_t i = 0; i < n; ++i) {
          const double x = v.view[i];
          switch (op) {
            case UnaryOp::IsNan: r[i] = std::isnan(x); break;
            case UnaryOp::IsNotNan: r[i] = !std::isnan(x); break;
            case UnaryOp::IsFinite: r[i] = std::isfinite(x); break;
            default: r[i] = std::isinf(x); break;
          }
        }
      } else {
        // Integers and flags: never NaN, always finite.
        const std::uint8_t c = (op == UnaryOp::IsNotNan || op == UnaryOp::IsFinite) ? 1 : 0;
        std::fill(r.begin(), r.end(), c);
      }
      return make_column(out, Column::Buffer(std::move(r)), std::move(valid));
    }
    default: break;
  }
  if (null_type) return Column::nulls(n, out);
  if (op == UnaryOp::Log || op == UnaryOp::Exp || op == UnaryOp::Sqrt) {
    // Out-of-domain values follow the C math functions and do not become null: the log of 0 is
    // -infinity, and the square root of -1 is NaN.
    const auto v = numbers<double>(a);
    std::vector<double> r(n);
    if (op == UnaryOp::Log)
      for (std::size_t i = 0; i < n; ++i) r[i] = std::log(v.view[i]);
    else if (op == UnaryOp::Exp)
      for (std::size_t i = 0; i < n; ++i) r[i] = std::exp(v.view[i]);
    else
      for (std::size_t i = 0; i < n; ++i) r[i] = std::sqrt(v.view[i]);
    return numeric_column(out, std::move(r), std::move(valid));
  }
  // Neg, Abs: computed in the result type's domain.
  const bool neg = op == UnaryOp::Neg;
  if (out.is_real()) {
    // Float32 passes through double and back. Changing or dropping the sign is exact, so nothing
    // is lost.
    const auto v = numbers<double>(a);
    std::vector<double> r(n);
    for (std::size_t i = 0; i < n; ++i) r[i] = neg ? -v.view[i] : std::fabs(v.view[i]);
    return numeric_column(out, std::move(r), std::move(valid));
  }
  if (out.is_unsigned_integer() || out.id() == TypeId::Boolean) return a;  // abs of a non-negative type
  const auto v = numbers<std::int64_t>(a);
  std::vector<std::int64_t> r(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto u = static_cast<std::uint64_t>(v.view[i]);
    // Negation in uint64 avoids signed overflow. For -5, u is 2^64 - 5 and m is 5. The smallest
    // int64 has no positive counterpart and maps to itself.
    const std::uint64_t m = 0 - u;
    r[i] = static_cast<std::int64_t>(neg || v.view[i] < 0 ? m : u);
  }
  return numeric_column(out, std::move(r), std::move(valid));
}

// Only real columns are computed; flags and integers come back unchanged, as does a column of Null
// type.
Column round_column(const Column& a, int decimals) {
  const DataType& t = a.dtype();
  if (t.id() == TypeId::Null) return a;
  if (!is_numeric_or_bool(t)) throw oru::TypeError("round needs a numeric operand, got " + t.to_string());
  if (!t.is_real()) return a;
  const auto v = numbers<double>(a);
  std::vector<double> r(a.size());
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = round_half_away(v.view[i], decimals);
  return numeric_column(t, std::move(r), Validity(a.validity().begin(), a.validity().end()));
}

// Limits values to [lo, hi], where a missing bound leaves that side open. The result type is
// widened by each bound before any value is read, so the bounds are applied in the type of the
// result.
Column clip_column(const Column& a, const std::optional<Value>& lo, const std::optional<Value>& hi) {
  DataType t = a.dtype();
  if (!is_numeric_or_bool(t) && t.id() != TypeId::Null)
    throw oru::TypeError("clip needs a numeric operand, got " + t.to_string());
  if (lo) t = common_dtype(t, value_dtype(*lo), "clip");
  if (hi) t = common_dtype(t, value_dtype(*hi), "clip");
  // Done after the bounds have been merged into t, so an all-null column still gets the right
  // result type.
  if (a.dtype().id() == TypeId::Null) return Column::nulls(a.size(), t);
  const Column x = a.dtype() == t ? a : cast(a, t, true);
  Validity valid(a.validity().begin(), a.validity().end());
  if (t.is_real()) {
    const auto v = numbers<double>(x);
    // Infinities stand in for missing bounds: no value lies beyond them, so the loop needs no
    // separate cases.
    const double l = lo ? lo->as_real() : -std::numeric_limits<double>::infinity();
    const double h = hi ? hi->as_real() : std::numeric_limits<double>::infinity();
    std::vector<double> r(v.view.begin(), v.view.end());
    for (double& y : r) y = y < l ? l : (y > h ? h : y);  // NaN stays NaN
    return numeric_column(t, std::move(r), std::move(valid));
  }
  if (t.is_unsigned_integer()) {
    const auto v = numbers<std::uint64_t>(x);
    // Bounds of an unsigned result are flags (any other number widens the type).
    const auto bound = [](const Value& b) { return static_cast<std::uint64_t>(std::max<std::int64_t>(0, b.as_int())); };
    // 0 and the uint64 maximum are the natural limits of the type, so a missing bound changes
    // nothing. A given bound is raised to at least 0 before the cast, which would otherwise turn a
    // negative into a huge number.
    const std::uint64_t l = lo ? bound(*lo) : 0;
    const std::uint64_t h = hi ? bound(*hi) : std::numeric_limits<std::uint64_t>::max();
    std::vector<std::uint64_t> r(v.view.begin(), v.view.end());
    for (auto& y : r) y = y < l ? l : (y > h ? h : y);
    return numeric_column(t, std::move(r), std::move(valid));
  }
  const auto v = numbers<std::int64_t>(x);
  // The limits of int64 play the part of the missing bounds. Flags that are not widened by a bound
  // also take this path and are narrowed back by numeric_column.
  const std::int64_t l = lo ? lo->as_int() : std::numeric_limits<std::int64_t>::min();
  const std::int64_t h = hi ? hi->as_int() : std::numeric_limits<std::int64_t>::max();
  std::vector<std::int64_t> r(v.view.begin(), v.view.end());
  for (auto& y : r) y = y < l ? l : (y > h ? h : y);
  return numeric_column(t, std::move(r), std::move(valid));
}

}  // namespace oru::frame::detail
