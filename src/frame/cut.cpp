// Binning by binary search: one pass over the values, log2(edges) compares each.
// Integers that a real cannot hold, and integer edges that a real cannot hold,
// are compared exactly.
#include "oru/frame/cut.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "detail/number_compare.hpp"
#include "oru/exceptions.hpp"

namespace oru::frame {

namespace {

using oru::detail::compare_int_real;
using oru::detail::compare_real_real;
using oru::detail::compare_uint_real;

/// Three-way comparison of two edges, exact between integers and reals.
int compare_edges(const Number& a, const Number& b) {
  const auto* ai = std::get_if<std::int64_t>(&a);
  const auto* bi = std::get_if<std::int64_t>(&b);
  if (ai && bi) return *ai < *bi ? -1 : (*ai > *bi ? 1 : 0);
  if (ai) return compare_int_real(*ai, std::get<double>(b));
  // The helper takes the integer first, so the operands are swapped and the sign is turned back.
  if (bi) return -compare_int_real(*bi, std::get<double>(a));
  return compare_real_real(std::get<double>(a), std::get<double>(b));
}

void check_edges(std::span<const Number> edges) {
  if (edges.size() < 2) throw ValueError("cut needs at least two edges");
  for (std::size_t i = 0; i < edges.size(); ++i) {
    // This runs before the comparison with the previous edge, which was tested one round earlier,
    // so compare_edges never meets a NaN. Infinite edges are accepted.
    if (const auto* d = std::get_if<double>(&edges[i]); d && std::isnan(*d)) {
      throw ValueError("cut edges must not be NaN");
    }
    // Both searches below rely on this order. Equality counts across types too: the edges 1 and
    // 1.0 are rejected as equal.
    if (i > 0 && compare_edges(edges[i], edges[i - 1]) <= 0) throw ValueError("cut edges must be strictly increasing");
  }
}

// The number of edges below v (right: e < v; left: e <= v), by a binary
// search whose steps are conditional moves, not branches: the values are
// unordered, so a branching search would mispredict at almost every step.
template <bool Right>
std::size_t edges_below(const double* edges, std::size_t n, double v) {
  // The answer stays between base - edges and base - edges + len. With edges 0, 10, 20, v = 15 and
  // Right, 10 < 15 moves base to index 1, 20 < 15 fails, and the last test on 10 adds one, giving
  // 2. At least one edge is needed, since *base is read even when the loop does not run.
  const double* base = edges;
  std::size_t len = n;
  while (len > 1) {
    const std::size_t half = len / 2;
    const bool up = Right ? (base[half] < v) : (base[half] <= v);
    base += up ? half : 0;
    // The length shrinks by the same amount whichever way the test goes, so the number of rounds
    // depends on n alone.
    len -= half;
  }
  const bool last = Right ? (*base < v) : (*base <= v);
  return static_cast<std::size_t>(base - edges) + (last ? 1U : 0U);
}

// Three-way comparisons of a value with an edge, exact for integers beyond
// the reals' 53-bit precision.
int compare_value(std::int64_t v, const Number& e) {
  if (const auto* i = std::get_if<std::int64_t>(&e)) return v < *i ? -1 : (v > *i ? 1 : 0);
  return compare_int_real(v, std::get<double>(e));
}
int compare_value(std::uint64_t v, const Number& e) {
  if (const auto* i = std::get_if<std::int64_t>(&e)) {
    // A negative edge must be settled before the cast, which would turn -1 into the largest
    // unsigned value and place it above v.
    if (*i < 0) return 1;
    const auto u = static_cast<std::uint64_t>(*i);
    return v < u ? -1 : (v > u ? 1 : 0);
  }
  return compare_uint_real(v, std::get<double>(e));
}
int compare_value(double v, const Number& e) {
  if (const auto* i = std::get_if<std::int64_t>(&e)) return -compare_int_real(*i, v);
  return compare_real_real(v, std::get<double>(e));
}

/// The edges as reals when each one is a real or an integer a real holds
/// exactly; nothing otherwise.
std::optional<std::vector<double>> real_edges(std::span<const Number> edges) {
  std::vector<double> out;
  out.reserve(edges.size());
  for (const Number& e : edges) {
    if (const auto* i = std::get_if<std::int64_t>(&e)) {
      const auto d = static_cast<double>(*i);
      // One edge that would be rounded gives up the table for the whole call. For example,
      // 9007199254740993 would become 9007199254740992 and move the boundary by one. Larger
      // integers still qualify when they convert exactly, such as 2^60.
      if (!oru::detail::int_equals_real(*i, d)) return std::nullopt;
      out.push_back(d);
    } else {
      out.push_back(std::get<double>(e));
    }
  }
  return out;
}

/// Whether a real holds the value exactly (64-bit integers within ±2^53).
template <class T>
bool exact_as_real(T v) {
  constexpr std::int64_t kTwo53 = std::int64_t{1} << 53;
  if constexpr (std::is_same_v<T, std::int64_t>) {
    return v <= kTwo53 && v >= -kTwo53;
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return v <= static_cast<std::uint64_t>(kTwo53);
  } else {
    // Floats and integers of at most 32 bits always fit a double exactly.
    return true;
  }
}

// Writes a code only for values that fall in an interval and leaves the other slots alone, so out
// must already hold -1 everywhere and be as long as xs. Right is a template parameter so that the
// side is not tested again for each value.
template <bool Right, class T>
void bin_values_as(std::span<const T> xs, std::span<const std::uint8_t> valid, std::span<const Number> edges,
                   const std::optional<std::vector<double>>& reals, std::vector<std::int32_t>& out) {
  const std::size_t n_edges = edges.size();
  const double* fast_edges = reals ? reals->data() : nullptr;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    // An empty validity span means that no value is null, so it must not be indexed.
    if (!valid.empty() && valid[i] == 0) continue;
    const T x = xs[i];
    if constexpr (std::is_floating_point_v<T>) {
      // Comparisons with NaN are all false, so it has no place among the edges; its slot keeps -1.
      if (std::isnan(x)) continue;
    }
    // k counts the edges below x. With edges 0, 10, 20, the value 10 gives k = 1 and code 0 when
    // right, but k = 2 and code 1 when left. At the ends, 0 has no interval when right (k = 0) and
    // 20 has none when left (k = 3).
    std::size_t k = 0;
    if (fast_edges != nullptr && exact_as_real(x)) {
      k = edges_below<Right>(fast_edges, n_edges, static_cast<double>(x));
    } else {
      // Integers a real cannot hold, or edges a real cannot hold: compared exactly.
      using V = std::conditional_t<std::is_floating_point_v<T>, double,
                                   std::conditional_t<std::is_signed_v<T>, std::int64_t, std::uint64_t>>;
      const auto v = static_cast<V>(x);
      // Needs the predicate to be true for a leading run of edges and false after it, which the
      // strict order ensures. c > 0 means e < v and c >= 0 means e <= v, so the result agrees with
      // edges_below.
      const auto it = std::partition_point(edges.begin(), edges.end(), [&](const Number& e) {
        const int c = compare_value(v, e);
        return Right ? c > 0 : c >= 0;
      });
      k = static_cast<std::size_t>(it - edges.begin());
    }
    // Interval k - 1 closes at edge k; none below the first edge or past the last.
    if (k > 0 && k < n_edges) out[i] = static_cast<std::int32_t>(k - 1);
  }
}

template <class T>
void bin_values(std::span<const T> xs, std::span<const std::uint8_t> valid, std::span<const Number> edges,
                const std::optional<std::vector<double>>& reals, bool right, std::vector<std::int32_t>& out) {
  if (right) {
    bin_values_as<true>(xs, valid, edges, reals, out);
  } else {
    bin_values_as<false>(xs, valid, edges, reals, out);
  }
}

std::vector<Number> as_numbers(std::span<const double> edges) { return {edges.begin(), edges.end()}; }

}  // namespace

std::vector<std::int32_t> cut_codes(const Column& values, std::span<const Number> edges, bool right) {
  check_edges(edges);
  // Worked out once per call, since it depends on the edges alone. The exact edges are passed
  // along as well, for values that must not be rounded.
  const std::optional<std::vector<double>> reals = real_edges(edges);
  // -1 marks a row without an interval: null, NaN or outside the edges. A column of type Null
  // therefore needs no further work.
  std::vector<std::int32_t> out(values.size(), -1);
  const auto valid = values.validity();
  switch (values.dtype().id()) {
    case TypeId::Null: break;
    case TypeId::Boolean: bin_values(values.values<std::uint8_t>(), valid, edges, reals, right, out); break;
    case TypeId::Int8: bin_values(values.values<std::int8_t>(), valid, edges, reals, right, out); break;
    case TypeId::Int16: bin_values(values.values<std::int16_t>(), valid, edges, reals, right, out); break;
    case TypeId::Int32: bin_values(values.values<std::int32_t>(), valid, edges, reals, right, out); break;
    case TypeId::Int64: bin_values(values.values<std::int64_t>(), valid, edges, reals, right, out); break;
    case TypeId::UInt8: bin_values(values.values<std::uint8_t>(), valid, edges, reals, right, out); break;
    case TypeId::UInt16: bin_values(values.values<std::uint16_t>(), valid, edges, reals, right, out); break;
    case TypeId::UInt32: bin_values(values.values<std::uint32_t>(), valid, edges, reals, right, out); break;
    case TypeId::UInt64: bin_values(values.values<std::uint64_t>(), valid, edges, reals, right, out); break;
    case TypeId::Float32: bin_values(values.values<float>(), valid, edges, reals, right, out); break;
    case TypeId::Float64: bin_values(values.values<double>(), valid, edges, reals, right, out); break;
    default: {
      // The values are copied, but nulls are still recognised by the column's own validity.
      const std::vector<double> xs = values.to_doubles();  // TypeError for the other types
      bin_values(std::span<const double>(xs), valid, edges, reals, right, out);
    }
  }
  return out;
}

std::vector<std::int32_t> cut_codes(const Column& values, std::span<const double> edges, bool right) {
  // The temporary vector lives until the end of this full expression, so the span stays valid
  // during the call.
  return cut_codes(values, std::span<const Number>(as_numbers(edges)), right);
}

Column cut(const Column& values, std::span<const double> edges, const std::vector<Value>& labels, bool right) {
  return cut(values, std::span<const Number>(as_numbers(edges)), labels, right);
}

Column cut(const Column& values, std::span<const Number> edges, const std::vector<Value>& labels, bool right) {
  // Adding to the labels avoids subtracting from an empty edge list, which would wrap around. One
  // edge with no labels passes here and is then rejected by cut_codes, so the code after that call
  // has at least one label.
  if (labels.size() + 1 != edges.size()) throw ValueError("cut needs one label fewer than edges");
  const std::vector<std::int32_t> codes = cut_codes(values, edges, right);
  const bool texts = std::all_of(labels.begin(), labels.end(), [](const Value& v) { return v.is_text(); });
  if (texts) {
    std::vector<std::string_view> texts;
    texts.reserve(labels.size());
    for (const Value& v : labels) texts.emplace_back(v.as_text());
    StringData data;
    // Sums the bytes of the chosen labels so that the text buffer is reserved once. Labels "ab"
    // and "c" with codes 0, 1, 0, -1 need 2 + 1 + 2 = 5 bytes.
    std::size_t total = 0;
    for (std::int32_t k : codes)
      if (k >= 0) total += texts[static_cast<std::size_t>(k)].size();
    data.reserve(codes.size(), total);
    Validity valid;
    bool any_null = false;
    for (std::int32_t k : codes) any_null = any_null || k < 0;
    // The mask is filled only when some row is null; otherwise it stays empty, the form that
    // bin_values_as reads as all valid.
    if (any_null) valid.assign(codes.size(), 1);
    for (std::size_t i = 0; i < codes.size(); ++i) {
      if (codes[i] < 0) {
        valid[i] = 0;
        // A null row still takes an empty entry, or the later texts would shift against their rows
        // and the mask.
        data.push_back({});
      } else {
        data.push_back(texts[static_cast<std::size_t>(codes[i])]);
      }
    }
    return Column(DataType::String(), std::move(data), std::move(valid));
  }
  // Rows start as null and those with code -1 stay so. from_values sees only the labels that some
  // row received, not the full list.
  std::vector<Value> out(codes.size());
  for (std::size_t i = 0; i < codes.size(); ++i)
    if (codes[i] >= 0) out[i] = labels[static_cast<std::size_t>(codes[i])];
  return Column::from_values(out);
}

}  // namespace oru::frame
