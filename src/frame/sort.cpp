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
#include <memory>
#include <span>
#include <utility>
#include <numeric>
#include <string>

#include "frame/detail/column_impl.hpp"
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

/// Scratch storage left uninitialised (every entry is written before it is
/// read), advised for huge pages when large.
template <class T>
class RawBuffer {
 public:
  void ensure(std::size_t n) {
    if (n <= size_) return;
    data_.reset(new T[n]);  // default-initialised: no zeroing pass
    detail::advise_huge_pages(data_.get(), n * sizeof(T));
    size_ = n;
  }
  T* data() noexcept { return data_.get(); }
  void swap(RawBuffer& other) noexcept {
    data_.swap(other.data_);
    std::swap(size_, other.size_);
  }

 private:
  std::unique_ptr<T[]> data_;
  std::size_t size_ = 0;
};

/// Stable LSD radix sort of items by key. Key and row travel together in one
/// record so that each scatter writes one stream per bucket, not two.
template <class Idx>
void radix_sort(RawBuffer<Item<Idx>>& items_buf, RawBuffer<Item<Idx>>& other_buf, std::size_t n) {
  constexpr int kBits = 11;
  constexpr std::size_t kBuckets = std::size_t{1} << kBits;
  constexpr int kPasses = (64 + kBits - 1) / kBits;
  if (n < 2) return;
  std::vector<std::size_t> hist(kPasses * kBuckets, 0);
  const Item<Idx>* in = items_buf.data();
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint64_t key = in[k].key;
    for (int p = 0; p < kPasses; ++p) ++hist[p * kBuckets + ((key >> (p * kBits)) & (kBuckets - 1))];
  }
  other_buf.ensure(n);
  for (int p = 0; p < kPasses; ++p) {
    std::size_t* h = hist.data() + p * kBuckets;
    const int shift = p * kBits;
    Item<Idx>* items = items_buf.data();
    Item<Idx>* other = other_buf.data();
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
    items_buf.swap(other_buf);
  }
}

/// Items (order-preserving integer image, row) of a column, in the row order
/// of `perm`; false when the column does not sort by an integer image.
template <class Idx>
bool encode_keys(const Column& c, std::span<const Idx> perm, RawBuffer<Item<Idx>>& buf) {
  const std::size_t n = perm.size();
  buf.ensure(n);
  Item<Idx>* out = buf.data();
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
  RawBuffer<Item<Idx>> items;
  RawBuffer<Item<Idx>> other;
};

template <class Idx>
void sort_pass(const Column& c, const SortKey& key, std::vector<Idx>& perm, Scratch<Idx>& scratch) {
  const std::size_t n = perm.size();
  if (c.null_count() == n) return;  // nothing to order
  const TypeId id = c.dtype().id();
  if (id == TypeId::Object) {
    throw TypeError("cannot sort by column '" + key.column + "' of type `Object`");
  }
  // Valid rows first (order kept), then only they are sorted: the physical
  // values under nulls are meaningless and must not reorder the null rows.
  std::size_t m = n;
  if (c.has_nulls()) {
    const auto valid = c.validity();
    m = static_cast<std::size_t>(
        std::stable_partition(perm.begin(), perm.end(), [&](Idx i) { return valid[i] != 0; }) - perm.begin());
  }
  const std::span<Idx> rows(perm.data(), m);
  if (encode_keys(c, std::span<const Idx>(rows), scratch.items)) {
    if (key.descending) {
      Item<Idx>* items = scratch.items.data();
      for (std::size_t k = 0; k < m; ++k) items[k].key = ~items[k].key;
    }
    radix_sort(scratch.items, scratch.other, m);
    const Item<Idx>* items = scratch.items.data();
    for (std::size_t k = 0; k < m; ++k) rows[k] = items[k].idx;
  } else {
    const StringData& s = c.strings();
    if (key.descending) {
      std::stable_sort(rows.begin(), rows.end(), [&](Idx a, Idx b) { return s.at(b) < s.at(a); });
    } else {
      std::stable_sort(rows.begin(), rows.end(), [&](Idx a, Idx b) { return s.at(a) < s.at(b); });
    }
  }
  if (m < n && !key.nulls_last) std::rotate(perm.begin(), perm.begin() + static_cast<std::ptrdiff_t>(m), perm.end());
}

// Rows travel as std::size_t: a key and a 32-bit row would pad to the same
// 16 bytes, and the order is returned without a conversion.
std::vector<std::size_t> arg_sort_impl(const std::vector<const Column*>& cols, const std::vector<SortKey>& keys,
                                       std::size_t n) {
  std::vector<std::size_t> perm = detail::large_vector<std::size_t>(n);
  std::iota(perm.begin(), perm.end(), std::size_t{0});
  Scratch<std::size_t> scratch;
  for (std::size_t k = keys.size(); k-- > 0;) sort_pass(*cols[k], keys[k], perm, scratch);
  return perm;
}

}  // namespace

std::vector<std::size_t> DataFrame::arg_sort(const std::vector<SortKey>& keys) const {
  std::vector<const Column*> cols;
  cols.reserve(keys.size());
  for (const auto& k : keys) cols.push_back(&column(k.column).column());
  return arg_sort_impl(cols, keys, height_);
}

DataFrame DataFrame::sort(const std::vector<SortKey>& keys) const {
  if (keys.empty()) return *this;
  const std::vector<std::size_t> order = arg_sort(keys);
  return take(order);
}

}  // namespace oru::frame
