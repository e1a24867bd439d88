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
#include <variant>
#include <vector>

#include "oru/category.hpp"
#include "utils/helpers.hpp"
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
