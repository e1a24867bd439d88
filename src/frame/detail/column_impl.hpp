#pragma once
// The representation behind Column, for the frame's own kernels.
#include <cstddef>
#include <memory>
#include <type_traits>
#include <vector>

#include "oru/frame/column.hpp"

namespace oru::frame {

struct Column::Impl {
  DataType dtype;
  std::size_t length = 0;
  std::size_t null_count = 0;
  std::shared_ptr<const Validity> validity;  // null when every entry is valid
  std::shared_ptr<const Buffer> buffer;      // never null
};

namespace detail {

struct ColumnAccess {
  /// A column over `buffer` without validating it; the validity is normalised
  /// (all valid → empty) and the null count computed.
  static Column make(DataType dtype, std::shared_ptr<const Column::Buffer> buffer, Validity validity,
                     std::size_t length);
  static const std::shared_ptr<const Column::Buffer>& buffer_ptr(const Column& c) noexcept {
    return c.impl_->buffer;
  }
};

/// Unchecked builders for kernels that produce well-formed buffers.
Column make_column(DataType dtype, std::shared_ptr<const Column::Buffer> buffer, Validity validity,
                   std::size_t length);
Column make_column(DataType dtype, Column::Buffer buffer, Validity validity);

std::size_t buffer_length(const Column::Buffer& b) noexcept;

void advise_huge_pages(const void* data, std::size_t bytes) noexcept;  // frame/detail/keys.hpp

/// A vector of n value-initialised entries whose buffer, when large, is
/// advised for huge pages before it is first touched.
template <class T>
std::vector<T> large_vector(std::size_t n) {
  std::vector<T> v;
  v.reserve(n);
  advise_huge_pages(v.data(), n * sizeof(T));
  v.resize(n);
  return v;
}

/// Room for `n` entries in `v`, its pages advised for huge pages before
/// they are first touched: a fresh buffer of a million rows otherwise costs
/// thousands of page faults.
template <class V>
void reserve_large(V& v, std::size_t n) {
  if (n <= v.capacity()) return;
  V fresh;
  fresh.reserve(n);
  advise_huge_pages(fresh.data(), n * sizeof(typename V::value_type));
  fresh.insert(fresh.end(), v.begin(), v.end());
  v.swap(fresh);
}

/// True for the Buffer alternatives that hold plain numbers (std::vector<arithmetic>).
template <class B>
inline constexpr bool is_numeric_buffer = false;
template <class T>
inline constexpr bool is_numeric_buffer<std::vector<T>> = std::is_arithmetic_v<T>;

}  // namespace detail
}  // namespace oru::frame
