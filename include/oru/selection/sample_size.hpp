#pragma once
// The size of a selection: one number for every group, or one per group.
//
//   s.sampling().srs(100);
//   s.sampling().srs(oru::SampleSize::of({{"North", 5}, {"South", 3}}), {.rstate = 1});
#include <cstdint>
#include <initializer_list>
#include <type_traits>
#include <utility>
#include <variant>

#include "oru/category.hpp"

namespace oru {

/// A sample size: one whole number for every group, or a mapping from
/// group key, `by` level or stratum to size. A real counts when it is whole
/// (3.0); the selection calls refuse one with a fraction (2.5).
class SampleSize {
 public:
  SampleSize() noexcept : v_(Number(std::int64_t{0})) {}
  /// A whole number (a flag counts 1 or 0).
  template <class T>
    requires std::is_integral_v<T>
  SampleSize(T n) noexcept : v_(Number(static_cast<std::int64_t>(n))) {}  // NOLINT(google-explicit-constructor)
  /// A real; whole (3.0) where a count is needed.
  SampleSize(double n) noexcept : v_(Number(n)) {}  // NOLINT(google-explicit-constructor)
  SampleSize(Number n) noexcept : v_(n) {}          // NOLINT(google-explicit-constructor)
  SampleSize(CategoryMap<Number> sizes) noexcept : v_(std::move(sizes)) {}  // NOLINT(google-explicit-constructor)
  /// A mapping from its entries: SampleSize::of({{"A", 2}, {"B", 3}}).
  static SampleSize of(std::initializer_list<CategoryMap<Number>::Entry> entries) {
    return SampleSize(CategoryMap<Number>(entries));
  }

  [[nodiscard]] bool is_map() const noexcept { return std::holds_alternative<CategoryMap<Number>>(v_); }
  /// The number (std::bad_variant_access for a mapping).
  [[nodiscard]] const Number& number() const { return std::get<Number>(v_); }
  /// The mapping (std::bad_variant_access for a number).
  [[nodiscard]] const CategoryMap<Number>& map() const { return std::get<CategoryMap<Number>>(v_); }

 private:
  std::variant<Number, CategoryMap<Number>> v_;
};

}  // namespace oru
