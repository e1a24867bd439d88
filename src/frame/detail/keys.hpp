#pragma once
// Row-level key machinery of the frame engine: factorising columns into dense
// integer codes, combining the codes of several key columns, and hashing
// entries by value. Grouping, unique, joins, pivots, membership tests and row
// hashing all go through here, so they agree on which values are equal:
//
// - null is one value (a join decides separately that null keys never match);
// - all NaNs are one value, and -0.0 equals 0.0;
// - numbers compare by value whatever their type: Int32 7, UInt8 7, Int64 7
//   and the real 7.0 are one value; a real that is not integral equals no
//   integer;
// - String, Categorical and Enum entries compare by their text;
// - temporal entries compare by their count within one type (the callers make
//   sure the types agree: see check_key_types);
// - flags compare with flags only; objects by Value equality (NaN equal to NaN).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "oru/frame/column.hpp"

namespace oru::frame::detail {

inline constexpr std::uint32_t kNoCode = 0xFFFFFFFFu;

[[noreturn]] void throw_physical_mismatch(const Column& c);

/// A strong, bijective 64-bit finaliser (splitmix64).
inline std::uint64_t mix64(std::uint64_t x) noexcept {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

/// A 64-bit hash of a byte string (8 bytes at a time, finalised by mix64).
std::uint64_t hash_bytes(std::string_view s, std::uint64_t seed = 0) noexcept;

/// The bits of a real in canonical form: -0.0 as +0.0, every NaN as one NaN.
inline std::uint64_t canonical_real_bits(double x) noexcept {
  if (x != x) return 0x7ff8000000000000ULL;
  if (x == 0.0) x = 0.0;
  std::uint64_t b = 0;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

/// The physical values of a column (its buffer must hold T; TypeError otherwise).
/// Reads the shared buffer directly, so it costs nothing.
template <class T>
std::span<const T> physical(const Column& c) {
  const auto* v = std::get_if<std::vector<T>>(&c.buffer());
  if (v == nullptr || v->size() != c.size()) throw_physical_mismatch(c);
  return {v->data(), v->size()};
}

/// Asks the system to back a large buffer with huge pages (where it can): the
/// first touch of fresh memory then faults once per 2 MiB instead of once per
/// 4 KiB, which dominates a pass over tens of megabytes on many machines. A hint
/// only: nothing changes when it is refused.
void advise_huge_pages(const void* data, std::size_t bytes) noexcept;

/// `v` resized to n value-initialised entries, its buffer advised as above.
template <class T>
void resize_large(std::vector<T>& v, std::size_t n) {
  if (n > v.capacity()) {
    std::vector<T> fresh;
    fresh.reserve(n);
    advise_huge_pages(fresh.data(), n * sizeof(T));
    fresh.assign(v.begin(), v.end());
    v.swap(fresh);
  }
  v.resize(n);
}

/// Codes of one or more columns in one shared code space.
struct Codes {
  /// One code per entry, the columns' entries back to back in the order given.
  std::vector<std::uint32_t> codes;
  /// Position (in `codes`) of the first entry of each code; codes are numbered
  /// 0 .. cardinality − 1 in order of first occurrence.
  std::vector<std::size_t> first;
  /// The code of null, or kNoCode when no entry is null.
  std::uint32_t null_code = kNoCode;
  [[nodiscard]] std::uint32_t cardinality() const noexcept { return static_cast<std::uint32_t>(first.size()); }
};

/// Codes held in the fewest bytes each (1, 2 or 4) that hold every one of them.
using CompactCodeVector =
    std::variant<std::vector<std::uint8_t>, std::vector<std::uint16_t>, std::vector<std::uint32_t>>;

/// Codes of one column as Codes holds them, each code in the fewest bytes
/// that hold them all: a column of few levels over many rows gives codes a
/// quarter the size of 4-byte codes, or less.
struct CompactCodes {
  CompactCodeVector codes;
  std::vector<std::size_t> first;
  std::uint32_t null_code = kNoCode;
  [[nodiscard]] std::uint32_t cardinality() const noexcept { return static_cast<std::uint32_t>(first.size()); }
};

/// TypeError unless entries of the two types can be compared as keys: numbers
/// with numbers, texts (String, Categorical, Enum) with texts, flags with flags,
/// temporal values with the same temporal type, objects with objects; a Null
/// column goes with anything.
void check_key_types(const DataType& a, const DataType& b);

/// Factorises one column.
Codes factorize(const Column& column);
/// Factorises several columns into one code space (they must pass
/// check_key_types pairwise). Used to match keys across tables.
Codes factorize(std::span<const Column* const> columns);

/// Factorises one column as `factorize` does (the same codes), each code in
/// the fewest bytes that hold them all.
CompactCodes factorize_compact(const Column& column);

/// Row-wise codes of the tuple (a[i], b[i]) given the codes of each part:
/// `acc` becomes the codes of the pairs, numbered in first-occurrence order.
/// `acc.null_code` is reset (a tuple is not a null).
void combine_codes(Codes& acc, const Codes& next);

/// Number of distinct codes within each group: ids[i] < n_groups is the group
/// of entry i, codes[i] < cardinality its value.
std::vector<std::uint32_t> distinct_per_group(std::span<const std::uint32_t> ids, std::size_t n_groups,
                                              std::span<const std::uint32_t> codes, std::uint32_t cardinality);

/// Adds to acc[i] a hash of (name, entry i of column) for every row: strong
/// per entry, so summing over columns gives a hash of the row that does not
/// depend on the order of the columns. Equal numbers hash alike whatever their
/// type; null hashes apart from every value; all NaNs hash alike.
void add_column_hashes(std::string_view name, const Column& column, std::span<std::uint64_t> acc);

}  // namespace oru::frame::detail
