// Stable multi-key sorting of frames.
//
// The keys are applied from the last to the first, each pass a stable sort of
// the current row order by one key, so that earlier keys take precedence and
// ties keep table order. Numbers, flags, temporal values, Enum and Categorical
// keys are mapped to unsigned 64-bit integers that order like the values and
// sorted by an LSD radix sort; texts are compared byte-wise. Nulls are moved
// first or last after each pass by a stable partition, independently of the
// direction.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <string>

#include "oru/exceptions.hpp"
#include "oru/frame/dataframe.hpp"

namespace oru::frame {

namespace {

constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;

/// Order-preserving map of a double: every number in IEEE order (-0.0 equal
/// to 0.0), then every NaN.
inline std::uint64_t encode_double(double d) noexcept {
  if (std::isnan(d)) return ~std::uint64_t{0};
  if (d == 0.0) d = 0.0;
  const auto bits = std::bit_cast<std::uint64_t>(d);
  return (bits & kSignBit) ? ~bits : (bits | kSignBit);
}

template <class Idx>
struct Item {
  std::uint64_t key;
  Idx idx;
};

/// Stable LSD radix sort of items by key. Key and row travel together in one
/// record so that each scatter writes one stream per bucket, not two.
template <class Idx>
void radix_sort(std::vector<Item<Idx>>& items, std::vector<Item<Idx>>& other) {
  constexpr int kBits = 11;
  constexpr std::size_t kBuckets = std::size_t{1} << kBits;
  constexpr int kPasses = (64 + kBits - 1) / kBits;
  const std::size_t n = items.size();
  if (n < 2) return;
  std::vector<std::size_t> hist(kPasses * kBuckets, 0);
  for (const auto& it : items) {
    for (int p = 0; p < kPasses; ++p) ++hist[p * kBuckets + ((it.key >> (p * kBits)) & (kBuckets - 1))];
  }
  other.resize(n);
  for (int p = 0; p < kPasses; ++p) {
    std::size_t* h = hist.data() + p * kBuckets;
    const int shift = p * kBits;
    if (h[(items[0].key >> shift) & (kBuckets - 1)] == n) continue;  // every key shares this digit
    std::size_t sum = 0;
    for (std::size_t b = 0; b < kBuckets; ++b) {
      const std::size_t c = h[b];
      h[b] = sum;
      sum += c;
    }
    for (std::size_t k = 0; k < n; ++k) {
      const Item<Idx> it = items[k];
      other[h[(it.key >> shift) & (kBuckets - 1)]++] = it;
    }
    items.swap(other);
  }
}

/// Items (order-preserving integer image, row) of a column, in the row order
/// of `perm`; false when the column does not sort by an integer image.
template <class Idx>
bool encode_keys(const Column& c, const std::vector<Idx>& perm, std::vector<Item<Idx>>& out) {
  const std::size_t n = perm.size();
  out.resize(n);
  auto fill = [&](auto&& key_of) {
    for (std::size_t k = 0; k < n; ++k) {
      const Idx i = perm[k];
      out[k] = Item<Idx>{key_of(i), i};
    }
  };
  const TypeId id = c.dtype().id();
  if (id == TypeId::Categorical) {
    // Lexical order of the dictionary's texts.
    const DictData& d = c.dict();
    const auto& dict = *d.dictionary;
    std::vector<std::uint32_t> order(dict.size());
    std::iota(order.begin(), order.end(), 0U);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return dict[a] < dict[b]; });
    std::vector<std::uint64_t> rank(dict.size());
    for (std::size_t r = 0; r < order.size(); ++r) rank[order[r]] = r;
    fill([&](Idx i) -> std::uint64_t { return d.codes[i] < rank.size() ? rank[d.codes[i]] : 0; });
    return true;
  }
  return std::visit(
      [&](const auto& b) -> bool {
        using B = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<B, DictData>) {  // Enum: declared order
          fill([&](Idx i) -> std::uint64_t { return b.codes[i]; });
          return true;
        } else if constexpr (std::is_same_v<B, std::vector<double>> || std::is_same_v<B, std::vector<float>>) {
          fill([&](Idx i) { return encode_double(static_cast<double>(b[i])); });
          return true;
        } else if constexpr (std::is_same_v<B, std::vector<std::uint8_t>> ||
                             std::is_same_v<B, std::vector<std::uint16_t>> ||
                             std::is_same_v<B, std::vector<std::uint32_t>> ||
                             std::is_same_v<B, std::vector<std::uint64_t>>) {
          fill([&](Idx i) { return static_cast<std::uint64_t>(b[i]); });
          return true;
        } else if constexpr (std::is_same_v<B, std::vector<std::int8_t>> ||
                             std::is_same_v<B, std::vector<std::int16_t>> ||
                             std::is_same_v<B, std::vector<std::int32_t>> ||
                             std::is_same_v<B, std::vector<std::int64_t>>) {
          fill([&](Idx i) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(b[i])) ^ kSignBit; });
          return true;
        } else {
          return false;
        }
      },
      c.buffer());
}

template <class Idx>
struct Scratch {
  std::vector<Item<Idx>> items;
  std::vector<Item<Idx>> other;
};

template <class Idx>
void sort_pass(const Column& c, const SortKey& key, std::vector<Idx>& perm, Scratch<Idx>& scratch) {
  const std::size_t n = perm.size();
  if (c.null_count() == n) return;  // nothing to order
  const TypeId id = c.dtype().id();
  if (id == TypeId::Object) {
    throw TypeError("cannot sort by column '" + key.column + "' of type `Object`");
  }
  if (encode_keys(c, perm, scratch.items)) {
    if (key.descending) {
      for (auto& it : scratch.items) it.key = ~it.key;
    }
    radix_sort(scratch.items, scratch.other);
    for (std::size_t k = 0; k < n; ++k) perm[k] = scratch.items[k].idx;
  } else {
    const StringData& s = c.strings();
    if (key.descending) {
      std::stable_sort(perm.begin(), perm.end(), [&](Idx a, Idx b) { return s.at(b) < s.at(a); });
    } else {
      std::stable_sort(perm.begin(), perm.end(), [&](Idx a, Idx b) { return s.at(a) < s.at(b); });
    }
  }
  if (c.has_nulls()) {
    const auto valid = c.validity();
    if (key.nulls_last) {
      std::stable_partition(perm.begin(), perm.end(), [&](Idx i) { return valid[i] != 0; });
    } else {
      std::stable_partition(perm.begin(), perm.end(), [&](Idx i) { return valid[i] == 0; });
    }
  }
}

template <class Idx>
std::vector<std::size_t> arg_sort_impl(const std::vector<const Column*>& cols, const std::vector<SortKey>& keys,
                                       std::size_t n) {
  std::vector<Idx> perm(n);
  std::iota(perm.begin(), perm.end(), Idx{0});
  Scratch<Idx> scratch;
  for (std::size_t k = keys.size(); k-- > 0;) sort_pass(*cols[k], keys[k], perm, scratch);
  if constexpr (std::is_same_v<Idx, std::size_t>) {
    return perm;
  } else {
    return std::vector<std::size_t>(perm.begin(), perm.end());
  }
}

}  // namespace

std::vector<std::size_t> DataFrame::arg_sort(const std::vector<SortKey>& keys) const {
  std::vector<const Column*> cols;
  cols.reserve(keys.size());
  for (const auto& k : keys) cols.push_back(&column(k.column).column());
  if (height_ <= std::numeric_limits<std::uint32_t>::max()) {
    return arg_sort_impl<std::uint32_t>(cols, keys, height_);
  }
  return arg_sort_impl<std::size_t>(cols, keys, height_);
}

DataFrame DataFrame::sort(const std::vector<SortKey>& keys) const {
  if (keys.empty()) return *this;
  const std::vector<std::size_t> order = arg_sort(keys);
  return take(order);
}

}  // namespace oru::frame
