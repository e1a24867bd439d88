#pragma once
// Model terms: how a caller names the columns of a model or a calibration.
//
//   "age"                         a column used as it is
//   Cat("region")                 a column treated as categorical
//   Cat("sex", 2)                 … with level 2 as the reference to drop
//   Cross("region", Cat("sex"))   the interaction of two features
//   RE("county")                  the area column of a random effect
//
// Terms are passive, immutable values: they hold names, and the code that takes
// them decides what they mean. A Feature is a column name or one of the terms;
// features compare by kind and fields and hash alike when equal, so they can
// key a mapping.
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "oru/category.hpp"

namespace oru {

class Feature;

/// A column to be treated as categorical, optionally with a reference level to drop.
class Cat {
 public:
  explicit Cat(std::string name, std::optional<Category> ref = std::nullopt)
      : name_(std::move(name)), ref_(std::move(ref)) {}

  [[nodiscard]] const std::string& name() const noexcept { return name_; }
  /// The reference level; unset keeps every level.
  [[nodiscard]] const std::optional<Category>& ref() const noexcept { return ref_; }

  /// Cat('age'), Cat('sex', ref=2), Cat('age', ref='18-24'). The name is
  /// inserted as it is, without escaping.
  [[nodiscard]] std::string repr() const;
  [[nodiscard]] std::string to_string() const { return repr(); }

  friend bool operator==(const Cat& a, const Cat& b) noexcept;
  [[nodiscard]] std::size_t hash() const noexcept;

 private:
  std::string name_;
  std::optional<Category> ref_;
};

/// The interaction of two features; either side may itself be a Cross.
class Cross {
 public:
  Cross(Feature left, Feature right);

  [[nodiscard]] const Feature& left() const noexcept { return *left_; }
  [[nodiscard]] const Feature& right() const noexcept { return *right_; }

  /// Cross('region', Cat('sex')), Cross(Cross('a', 'b'), 'c').
  [[nodiscard]] std::string repr() const;
  [[nodiscard]] std::string to_string() const { return repr(); }

  friend bool operator==(const Cross& a, const Cross& b) noexcept;
  [[nodiscard]] std::size_t hash() const noexcept;

 private:
  // Shared and never changed, so copying a Cross is cheap.
  std::shared_ptr<const Feature> left_;
  std::shared_ptr<const Feature> right_;
};

/// A random-effect term: the column that gives the nesting structure (the area).
class RE {
 public:
  explicit RE(std::string name) : name_(std::move(name)) {}

  [[nodiscard]] const std::string& name() const noexcept { return name_; }

  /// RE('county'); the name is inserted as it is, without escaping.
  [[nodiscard]] std::string repr() const;
  [[nodiscard]] std::string to_string() const { return repr(); }

  friend bool operator==(const RE& a, const RE& b) noexcept;
  [[nodiscard]] std::size_t hash() const noexcept;

 private:
  std::string name_;
};

/// A column name or a term.
class Feature {
 public:
  using Variant = std::variant<std::string, Cat, Cross, RE>;

  Feature(std::string name) : v_(std::move(name)) {}       // NOLINT: implicit by design
  Feature(std::string_view name) : v_(std::string(name)) {}  // NOLINT
  Feature(const char* name) : v_(std::string(name)) {}       // NOLINT
  Feature(Cat term) : v_(std::move(term)) {}                 // NOLINT
  Feature(Cross term) : v_(std::move(term)) {}               // NOLINT
  Feature(RE term) : v_(std::move(term)) {}                  // NOLINT

  /// True when the feature is a plain column name.
  [[nodiscard]] bool is_name() const noexcept { return std::holds_alternative<std::string>(v_); }
  template <class T>
  [[nodiscard]] bool holds() const noexcept {
    return std::holds_alternative<T>(v_);
  }
  /// The alternative of type T, or null.
  template <class T>
  [[nodiscard]] const T* get_if() const noexcept {
    return std::get_if<T>(&v_);
  }
  /// For std::visit.
  [[nodiscard]] const Variant& get() const noexcept { return v_; }

  /// A name in its short representation ('age'), a term as its own.
  [[nodiscard]] std::string repr() const;
  /// A name as it is (age), a term as its short representation.
  [[nodiscard]] std::string to_string() const;

  friend bool operator==(const Feature& a, const Feature& b) noexcept;
  [[nodiscard]] std::size_t hash() const noexcept;

 private:
  Variant v_;
};

std::ostream& operator<<(std::ostream& os, const Cat& t);
std::ostream& operator<<(std::ostream& os, const Cross& t);
std::ostream& operator<<(std::ostream& os, const RE& t);
std::ostream& operator<<(std::ostream& os, const Feature& f);

}  // namespace oru

template <>
struct std::hash<oru::Cat> {
  std::size_t operator()(const oru::Cat& t) const noexcept { return t.hash(); }
};
template <>
struct std::hash<oru::Cross> {
  std::size_t operator()(const oru::Cross& t) const noexcept { return t.hash(); }
};
template <>
struct std::hash<oru::RE> {
  std::size_t operator()(const oru::RE& t) const noexcept { return t.hash(); }
};
template <>
struct std::hash<oru::Feature> {
  std::size_t operator()(const oru::Feature& f) const noexcept { return f.hash(); }
};
