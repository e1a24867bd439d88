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

/// Stable LSD radix sort of `perm` by `keys` (keys[k] belongs to perm[k]).
template <class Idx>
void radix_sort(std::vector<std::uint64_t>& keys, std::vector<Idx>& perm) {
  constexpr int kBits = 11;
  constexpr std::size_t kBuckets = std::size_t{1} << kBits;
  constexpr int kPasses = (64 + kBits - 1) / kBits;
  const std::size_t n = keys.size();
  if (n < 2) return;
  std::vector<std::size_t> hist(kPasses * kBuckets, 0);
  for (const std::uint64_t k : keys) {
    for (int p = 0; p < kPasses; ++p) ++hist[p * kBuckets + ((k >> (p * kBits)) & (kBuckets - 1))];
  }
  std::vector<std::uint64_t> keys2(n);
  std::vector<Idx> perm2(n);
  for (int p = 0; p < kPasses; ++p) {
    std::size_t* h = hist.data() + p * kBuckets;
    const std::uint64_t first_digit = (keys[0] >> (p * kBits)) & (kBuckets - 1);
    if (h[first_digit] == n) continue;  // every key shares this digit
    std::size_t sum = 0;
    for (std::size_t b = 0; b < kBuckets; ++b) {
      const std::size_t c = h[b];
      h[b] = sum;
      sum += c;
    }
    const int shift = p * kBits;
    for (std::size_t k = 0; k < n; ++k) {
      const std::uint64_t key = keys[k];
      const std::size_t pos = h[(key >> shift) & (kBuckets - 1)]++;
      keys2[pos] = key;
      perm2[pos] = perm[k];
    }
    keys.swap(keys2);
    perm.swap(perm2);
  }
}

/// Keys of a column that sorts by an integer image, in the row order of `perm`;
/// false when the column is not such a column.
template <class Idx>
bool encode_keys(const Column& c, const std::vector<Idx>& perm, std::vector<std::uint64_t>& out) {
  const std::size_t n = perm.size();
  out.resize(n);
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
    for (std::size_t k = 0; k < n; ++k) {
      const std::uint32_t code = d.codes[perm[k]];
      out[k] = code < rank.size() ? rank[code] : 0;
    }
    return true;
  }
  return std::visit(
      [&](const auto& b) -> bool {
        using B = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<B, DictData>) {  // Enum: declared order
          for (std::size_t k = 0; k < n; ++k) out[k] = b.codes[perm[k]];
          return true;
        } else if constexpr (std::is_same_v<B, std::vector<double>> || std::is_same_v<B, std::vector<float>>) {
          for (std::size_t k = 0; k < n; ++k) out[k] = encode_double(static_cast<double>(b[perm[k]]));
          return true;
        } else if constexpr (std::is_same_v<B, std::vector<std::uint8_t>> ||
                             std::is_same_v<B, std::vector<std::uint16_t>> ||
                             std::is_same_v<B, std::vector<std::uint32_t>> ||
                             std::is_same_v<B, std::vector<std::uint64_t>>) {
          for (std::size_t k = 0; k < n; ++k) out[k] = static_cast<std::uint64_t>(b[perm[k]]);
          return true;
        } else if constexpr (std::is_same_v<B, std::vector<std::int8_t>> ||
                             std::is_same_v<B, std::vector<std::int16_t>> ||
                             std::is_same_v<B, std::vector<std::int32_t>> ||
                             std::is_same_v<B, std::vector<std::int64_t>>) {
          for (std::size_t k = 0; k < n; ++k) {
            out[k] = static_cast<std::uint64_t>(static_cast<std::int64_t>(b[perm[k]])) ^ kSignBit;
          }
          return true;
        } else {
          return false;
        }
      },
      c.buffer());
}

template <class Idx>
void sort_pass(const Column& c, const SortKey& key, std::vector<Idx>& perm, std::vector<std::uint64_t>& keys) {
  const std::size_t n = perm.size();
  if (c.null_count() == n) return;  // nothing to order
  const TypeId id = c.dtype().id();
  if (id == TypeId::Object) {
    throw TypeError("cannot sort by column '" + key.column + "' of type `Object`");
  }
  if (encode_keys(c, perm, keys)) {
    if (key.descending) {
      for (auto& k : keys) k = ~k;
    }
    radix_sort(keys, perm);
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
  std::vector<std::uint64_t> scratch;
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
