// Binning by binary search: one pass over the values, log2(edges) compares each.
#include "oru/frame/cut.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "oru/exceptions.hpp"

namespace oru::frame {

namespace {

void check_edges(std::span<const double> edges) {
  if (edges.size() < 2) throw ValueError("cut needs at least two edges");
  for (std::size_t i = 0; i < edges.size(); ++i) {
    if (std::isnan(edges[i])) throw ValueError("cut edges must not be NaN");
    if (i > 0 && !(edges[i] > edges[i - 1])) throw ValueError("cut edges must be strictly increasing");
  }
}

// The number of edges below v (right: e < v; left: e <= v), by a binary
// search whose steps are conditional moves, not branches: the values are
// unordered, so a branching search would mispredict at almost every step.
template <bool Right>
std::size_t edges_below(const double* edges, std::size_t n, double v) {
  const double* base = edges;
  std::size_t len = n;
  while (len > 1) {
    const std::size_t half = len / 2;
    const bool up = Right ? (base[half] < v) : (base[half] <= v);
    base += up ? half : 0;
    len -= half;
  }
  const bool last = Right ? (*base < v) : (*base <= v);
  return static_cast<std::size_t>(base - edges) + (last ? 1U : 0U);
}

template <bool Right, class T>
void bin_values_as(std::span<const T> xs, std::span<const std::uint8_t> valid, std::span<const double> edges,
                   std::vector<std::int32_t>& out) {
  const std::size_t n_edges = edges.size();
  for (std::size_t i = 0; i < xs.size(); ++i) {
    if (!valid.empty() && valid[i] == 0) continue;
    const double v = static_cast<double>(xs[i]);
    if (std::isnan(v)) continue;
    // Interval k - 1 closes at edge k; none below the first edge or past the last.
    const std::size_t k = edges_below<Right>(edges.data(), n_edges, v);
    if (k > 0 && k < n_edges) out[i] = static_cast<std::int32_t>(k - 1);
  }
}

template <class T>
void bin_values(std::span<const T> xs, std::span<const std::uint8_t> valid, std::span<const double> edges,
                bool right, std::vector<std::int32_t>& out) {
  if (right) {
    bin_values_as<true>(xs, valid, edges, out);
  } else {
    bin_values_as<false>(xs, valid, edges, out);
  }
}

}  // namespace

std::vector<std::int32_t> cut_codes(const Column& values, std::span<const double> edges, bool right) {
  check_edges(edges);
  std::vector<std::int32_t> out(values.size(), -1);
  const auto valid = values.validity();
  switch (values.dtype().id()) {
    case TypeId::Null: break;
    case TypeId::Boolean: bin_values(values.values<std::uint8_t>(), valid, edges, right, out); break;
    case TypeId::Int8: bin_values(values.values<std::int8_t>(), valid, edges, right, out); break;
    case TypeId::Int16: bin_values(values.values<std::int16_t>(), valid, edges, right, out); break;
    case TypeId::Int32: bin_values(values.values<std::int32_t>(), valid, edges, right, out); break;
    case TypeId::Int64: bin_values(values.values<std::int64_t>(), valid, edges, right, out); break;
    case TypeId::UInt8: bin_values(values.values<std::uint8_t>(), valid, edges, right, out); break;
    case TypeId::UInt16: bin_values(values.values<std::uint16_t>(), valid, edges, right, out); break;
    case TypeId::UInt32: bin_values(values.values<std::uint32_t>(), valid, edges, right, out); break;
    case TypeId::UInt64: bin_values(values.values<std::uint64_t>(), valid, edges, right, out); break;
    case TypeId::Float32: bin_values(values.values<float>(), valid, edges, right, out); break;
    case TypeId::Float64: bin_values(values.values<double>(), valid, edges, right, out); break;
    default: {
      const std::vector<double> xs = values.to_doubles();  // TypeError for the other types
      bin_values(std::span<const double>(xs), valid, edges, right, out);
    }
  }
  return out;
}

Column cut(const Column& values, std::span<const double> edges, const std::vector<Value>& labels, bool right) {
  if (labels.size() + 1 != edges.size()) throw ValueError("cut needs one label fewer than edges");
  const std::vector<std::int32_t> codes = cut_codes(values, edges, right);
  const bool texts = std::all_of(labels.begin(), labels.end(), [](const Value& v) { return v.is_text(); });
  if (texts) {
    std::vector<std::string_view> texts;
    texts.reserve(labels.size());
    for (const Value& v : labels) texts.emplace_back(v.as_text());
    StringData data;
    std::size_t total = 0;
    for (std::int32_t k : codes)
      if (k >= 0) total += texts[static_cast<std::size_t>(k)].size();
    data.reserve(codes.size(), total);
    Validity valid;
    bool any_null = false;
    for (std::int32_t k : codes) any_null = any_null || k < 0;
    if (any_null) valid.assign(codes.size(), 1);
    for (std::size_t i = 0; i < codes.size(); ++i) {
      if (codes[i] < 0) {
        valid[i] = 0;
        data.push_back({});
      } else {
        data.push_back(texts[static_cast<std::size_t>(codes[i])]);
      }
    }
    return Column(DataType::String(), std::move(data), std::move(valid));
  }
  std::vector<Value> out(codes.size());
  for (std::size_t i = 0; i < codes.size(); ++i)
    if (codes[i] >= 0) out[i] = labels[static_cast<std::size_t>(codes[i])];
  return Column::from_values(out);
}

}  // namespace oru::frame
