#pragma once
// The values the sample-size calculator and its formulas take: a number or a
// per-stratum map of numbers, a population size that may be unset, and a
// method named by its enumeration member or its display text.
//
//   oru::SizeValue deff = oru::CategoryMap<double>{{"north", 1.2}, {"south", 1.5}};
//   oru::PopSizeValue pop = 5000;
//   oru::MethodChoice method = "Fleiss";
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "oru/category.hpp"
#include "oru/core/enumerations.hpp"

namespace oru {

/// A number or a per-stratum (per-domain) map of numbers. A number keeps whether it was
/// given as an integer (for messages and records); formulas use it as a real.
class SizeValue {
 public:
  SizeValue() : v_(Number{std::int64_t{0}}) {}
  template <class T>
    requires std::is_integral_v<T>
  SizeValue(T x) : v_(Number{static_cast<std::int64_t>(x)}) {}  // NOLINT(google-explicit-constructor)
  template <class T>
    requires std::is_floating_point_v<T>
  SizeValue(T x) : v_(Number{static_cast<double>(x)}) {}  // NOLINT(google-explicit-constructor)
  SizeValue(Number x) : v_(x) {}  // NOLINT(google-explicit-constructor)
  SizeValue(CategoryMap<double> m) : v_(std::move(m)) {}  // NOLINT(google-explicit-constructor)
  template <class T>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, double>)
  SizeValue(const CategoryMap<T>& m) : v_(CategoryMap<double>{}) {  // NOLINT(google-explicit-constructor)
    auto& out = std::get<CategoryMap<double>>(v_);
    for (const auto& [k, v] : m) out.set(k, static_cast<double>(v));
  }

  [[nodiscard]] bool is_number() const noexcept { return std::holds_alternative<Number>(v_); }
  [[nodiscard]] bool is_map() const noexcept { return std::holds_alternative<CategoryMap<double>>(v_); }
  /// The number as a real; oru::TypeError for a map.
  [[nodiscard]] double number() const;
  /// The number as given (integer or real); oru::TypeError for a map.
  [[nodiscard]] Number as_given() const;
  /// The map; oru::TypeError for a number.
  [[nodiscard]] const CategoryMap<double>& map() const;

  friend bool operator==(const SizeValue& a, const SizeValue& b);

 private:
  std::variant<Number, CategoryMap<double>> v_;
};

/// A population size: unset (no correction), a number, or a per-domain map
/// whose entries may be unset (no correction for that domain).
class PopSizeValue {
 public:
  using Map = CategoryMap<std::optional<double>>;

  PopSizeValue() = default;
  PopSizeValue(std::nullopt_t) {}  // NOLINT(google-explicit-constructor)
  template <class T>
    requires std::is_arithmetic_v<T>
  PopSizeValue(T x) : v_(static_cast<double>(x)) {}  // NOLINT(google-explicit-constructor)
  PopSizeValue(Map m) : v_(std::move(m)) {}  // NOLINT(google-explicit-constructor)
  template <class T>
    requires std::is_arithmetic_v<T>
  PopSizeValue(const CategoryMap<T>& m) : v_(Map{}) {  // NOLINT(google-explicit-constructor)
    auto& out = std::get<Map>(v_);
    for (const auto& [k, v] : m) out.set(k, static_cast<double>(v));
  }

  [[nodiscard]] bool is_unset() const noexcept { return std::holds_alternative<std::monostate>(v_); }
  [[nodiscard]] bool is_number() const noexcept { return std::holds_alternative<double>(v_); }
  [[nodiscard]] bool is_map() const noexcept { return std::holds_alternative<Map>(v_); }
  [[nodiscard]] double number() const { return std::get<double>(v_); }
  [[nodiscard]] const Map& map() const { return std::get<Map>(v_); }

  friend bool operator==(const PopSizeValue& a, const PopSizeValue& b) { return a.v_ == b.v_; }

 private:
  std::variant<std::monostate, double, Map> v_;
};

/// A method or variance mode: a member of a text enumeration or its display
/// text, matched by the display text ("Fleiss" selects
/// OnePropSizeMethod::FLEISS).
class MethodChoice {
 public:
  template <TextEnum E>
  MethodChoice(E member) : text_(enum_value(member)) {}  // NOLINT(google-explicit-constructor)
  MethodChoice(std::string text) : text_(std::move(text)) {}  // NOLINT(google-explicit-constructor)
  MethodChoice(const char* text) : text_(text) {}             // NOLINT(google-explicit-constructor)

  [[nodiscard]] const std::string& text() const noexcept { return text_; }
  template <TextEnum E>
  [[nodiscard]] bool is(E member) const noexcept {
    return text_ == enum_value(member);
  }

 private:
  std::string text_;
};

}  // namespace oru
