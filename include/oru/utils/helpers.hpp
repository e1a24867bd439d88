#pragma once
// Argument normalisers: loose caller arguments brought into one canonical
// form before the front layer touches data (column names, nested design
// column specifications, column selections, the agreed keys of per-stratum
// mappings, scalars spread over keys, weights in table units).
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "oru/arg.hpp"
#include "oru/category.hpp"
#include "oru/value.hpp"

namespace oru::frame {
class DataFrame;
}  // namespace oru::frame

namespace oru {

enum class TableUnits : std::uint8_t;

// ---------------------------------------------------------------------------
// Column names

/// A column-name argument as a list: unset stays unset; a text is a list of
/// that one name (an empty text included); a list or tuple gives its texts in
/// order, skipping nulls and empty texts (possibly an empty list, never
/// unset). Any other element, or any other value, raises
/// MethodError::invalid_type (code "INVALID_TYPE"), naming the element as
/// `param[i]`.
[[nodiscard]] std::optional<std::vector<std::string>> _normalize_name_seq(const Value& names, std::string_view param,
                                                                          std::string_view where);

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

/// The names of a specification, flattened depth-first in reading order;
/// unset parts and empty names are skipped, repeats kept. Unset gives an
/// empty list; a name (even an empty one) a list of that name.
[[nodiscard]] std::vector<std::string> _colspec_to_list(const ColSpec& spec);

/// A column selection as a list of names: unset or "*" gives every column of
/// `data` in table order; another text that one name; a list its names as
/// they are ("*" inside a list is not expanded, repeats stay, nothing is
/// checked against `data`).
[[nodiscard]] std::vector<std::string> _normalize_columns_arg(const frame::DataFrame& data,
                                                              const std::optional<std::vector<std::string>>& columns);
[[nodiscard]] std::vector<std::string> _normalize_columns_arg(const frame::DataFrame& data, std::string_view column);
[[nodiscard]] inline std::vector<std::string> _normalize_columns_arg(const frame::DataFrame& data,
                                                                     const char* column) {
  return _normalize_columns_arg(data, std::string_view(column));
}
[[nodiscard]] inline std::vector<std::string> _normalize_columns_arg(const frame::DataFrame& data,
                                                                     std::initializer_list<std::string> columns) {
  return _normalize_columns_arg(data, std::optional<std::vector<std::string>>(columns));
}

// ---------------------------------------------------------------------------
// Mappings

/// One named argument of _get_keys_from_maps: a mapping (its keys count) or
/// any other value (ignored).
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

/// The keys that every mapping among `args` shares, in the first mapping's
/// order. ValueError: "No dict-like arguments were provided."; "Argument
/// 'target' is an empty mapping." (the first mapping); "Keys of 'deff' do not
/// match 'target'. missing: ['b']; extra: ['c']" (keys compared as sets,
/// listed sorted; the first mismatch stops).
[[nodiscard]] std::vector<Category> _get_keys_from_maps(std::span<const MapArg> args);
[[nodiscard]] inline std::vector<Category> _get_keys_from_maps(std::initializer_list<MapArg> args) {
  return _get_keys_from_maps(std::span<const MapArg>(args.begin(), args.size()));
}

/// A copy of a mapping (keys unused), in its order.
template <class V>
[[nodiscard]] CategoryMap<V> _to_map(const std::vector<Category>& keys, const CategoryMap<V>& val) {
  (void)keys;
  return val;
}
/// Every key mapped to `val`, in the order of `keys`.
template <class V>
[[nodiscard]] CategoryMap<V> _to_map(const std::vector<Category>& keys, const V& val) {
  CategoryMap<V> out;
  for (const auto& k : keys) out.set(k, val);
  return out;
}
/// A value or a mapping of values.
template <class V>
[[nodiscard]] CategoryMap<V> _to_map(const std::vector<Category>& keys, const std::variant<V, CategoryMap<V>>& val) {
  if (const auto* m = std::get_if<CategoryMap<V>>(&val)) return *m;
  return _to_map(keys, std::get<V>(val));
}

// ---------------------------------------------------------------------------
// Weights

/// Weights in table units: scaled to sum to `count_total` when given (for any
/// units), else to 1 (PROPORTION) or 100 (PERCENT), or kept (COUNT). Weights
/// that sum to 0 are returned as they are.
[[nodiscard]] std::vector<double> _scale_weights_for_units(std::span<const double> w, TableUnits units,
                                                           std::optional<double> count_total);

}  // namespace oru
