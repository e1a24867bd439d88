// Binning by binary search: one pass over the values, log2(edges) compares each.
#include "oru/frame/cut.hpp"

#include <algorithm>
#include <cmath>
#include <string>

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

template <class T>
void bin_values(std::span<const T> xs, std::span<const std::uint8_t> valid, std::span<const double> edges,
                bool right, std::vector<std::int32_t>& out) {
  const auto* first = edges.data();
  const auto* last = edges.data() + edges.size();
  const auto n_edges = static_cast<std::ptrdiff_t>(edges.size());
  for (std::size_t i = 0; i < xs.size(); ++i) {
    if (!valid.empty() && valid[i] == 0) continue;
    const double v = static_cast<double>(xs[i]);
    if (std::isnan(v)) continue;
    // right: the first edge >= v closes the interval; left: the first edge > v.
    const auto* it = right ? std::lower_bound(first, last, v) : std::upper_bound(first, last, v);
    const std::ptrdiff_t k = it - first;
    if (k > 0 && k < n_edges) out[i] = static_cast<std::int32_t>(k - 1);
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
    StringData data;
    std::size_t total = 0;
    for (std::int32_t k : codes)
      if (k >= 0) total += labels[static_cast<std::size_t>(k)].as_text().size();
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
        data.push_back(labels[static_cast<std::size_t>(codes[i])].as_text());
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
