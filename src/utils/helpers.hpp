#pragma once
// The argument kinds of the normalisers that bring loose caller arguments
// into one canonical form before the front layer touches data: nested design
// column specifications and named mapping arguments.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "oru/arg.hpp"
#include "oru/category.hpp"
#include "oru/value.hpp"

namespace oru {

// ---------------------------------------------------------------------------
// Column names

/// A design column specification: unset, one column name, or a list of
/// specifications nested to any depth, e.g. {"a", {"b", "c"}} for a stratum
/// named by a and by the pair b, c.
class ColSpec {
 public:
  ColSpec() noexcept = default;
  ColSpec(std::nullopt_t) noexcept {}  // NOLINT: implicit by design
  ColSpec(Unset) noexcept {}           // NOLINT
  ColSpec(const char* name) : kind_(Kind::Name), name_(name) {}             // NOLINT
  ColSpec(std::string name) noexcept : kind_(Kind::Name), name_(std::move(name)) {}  // NOLINT
  ColSpec(std::string_view name) : kind_(Kind::Name), name_(name) {}         // NOLINT
  ColSpec(const std::optional<std::string>& name) {  // NOLINT
    if (name) *this = ColSpec(*name);
  }
  ColSpec(std::initializer_list<ColSpec> items) : kind_(Kind::List), items_(items) {}
  ColSpec(std::vector<ColSpec> items) noexcept : kind_(Kind::List), items_(std::move(items)) {}  // NOLINT
  ColSpec(const std::vector<std::string>& names);  // NOLINT

  /// A specification from a dynamic value: null, a text, or a list or tuple
  /// of such values nested to any depth. TypeError "Column spec must be str
  /// or Sequence[str], got dict" for another value at the top, "Column names
  /// must be strings; got int" for another element.
  [[nodiscard]] static ColSpec from_value(const Value& spec);

  [[nodiscard]] bool is_unset() const noexcept { return kind_ == Kind::Unset; }
  [[nodiscard]] bool is_name() const noexcept { return kind_ == Kind::Name; }
  [[nodiscard]] bool is_list() const noexcept { return kind_ == Kind::List; }
  /// The name (empty unless is_name()).
  [[nodiscard]] const std::string& name() const noexcept { return name_; }
  /// The nested specifications (empty unless is_list()).
  [[nodiscard]] const std::vector<ColSpec>& items() const noexcept { return items_; }

 private:
  enum class Kind : std::uint8_t { Unset, Name, List };
  Kind kind_ = Kind::Unset;
  std::string name_;
  std::vector<ColSpec> items_;
};

// ---------------------------------------------------------------------------
// Mappings

/// One named argument of the agreed-keys normaliser: a mapping (its keys
/// count) or any other value (ignored).
class MapArg {
 public:
  template <class V>
  MapArg(std::string_view name, const CategoryMap<V>& map) : name_(name), keys_(map.keys()) {}
  /// A mapping when it holds one.
  template <class... Ts>
  MapArg(std::string_view name, const std::variant<Ts...>& value) : name_(name) {
    std::visit(
        [this](const auto& alt) {
          if constexpr (is_category_map<std::decay_t<decltype(alt)>>::value) keys_ = alt.keys();
        },
        value);
  }
  /// A mapping when it holds one.
  template <class T>
  MapArg(std::string_view name, const std::optional<T>& value) : name_(name) {
    if (value) keys_ = MapArg(name, *value).keys_;
  }
  /// A mapping when it holds a dict (whose keys must be categories: TypeError).
  MapArg(std::string_view name, const Value& value);
  /// Not a mapping.
  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, Value>)
  MapArg(std::string_view name, const T&) : name_(name) {}

  [[nodiscard]] const std::string& name() const noexcept { return name_; }
  /// The mapping's keys in its order; unset for a value that is not a mapping.
  [[nodiscard]] const std::optional<std::vector<Category>>& keys() const noexcept { return keys_; }

 private:
  template <class T>
  struct is_category_map : std::false_type {};
  template <class V>
  struct is_category_map<CategoryMap<V>> : std::true_type {};

  std::string name_;
  std::optional<std::vector<Category>> keys_;
};

}  // namespace oru
