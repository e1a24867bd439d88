// Frames from rows of values and from JSON.
#include <nlohmann/json.hpp>

#include <limits>
#include <string>
#include <unordered_map>

#include "oru/exceptions.hpp"
#include "oru/frame/dataframe.hpp"

namespace oru::frame {

namespace {

using Json = nlohmann::ordered_json;

// Calls itself for array items and object values, so the call depth follows the nesting of the
// document. Anything thrown for a nested value ends the whole conversion.
Value from_json_value(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null:
      return Value();
    case Json::value_t::boolean:
      return Value(j.get<bool>());
    case Json::value_t::number_integer:
      return Value(j.get<std::int64_t>());
    // The parser stores non-negative integers as unsigned, so a plain 5 arrives here and not in
    // the signed case. The range test must come before the cast: 9223372036854775807 passes, while
    // 9223372036854775808 throws instead of turning negative.
    case Json::value_t::number_unsigned: {
      const auto u = j.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        throw ValueError("JSON integer " + std::to_string(u) + " is too large for a 64-bit signed integer");
      }
      return Value(static_cast<std::int64_t>(u));
    }
    // The parser also falls back to this type for integers too large for 64 bits, so
    // 18446744073709551616 becomes a real and does not throw.
    case Json::value_t::number_float:
      return Value(j.get<double>());
    case Json::value_t::string:
      return Value(j.get<std::string>());
    case Json::value_t::array: {
      Value::List items;
      items.reserve(j.size());
      for (const auto& e : j) items.push_back(from_json_value(e));
      return Value::list(std::move(items));
    }
    case Json::value_t::object: {
      ValueDict d;
      for (const auto& [k, v] : j.items()) d.set(Value(k), from_json_value(v));
      return Value::dict(std::move(d));
    }
    default:
      throw ValueError("unsupported JSON value");
  }
}

}  // namespace

// Columns appear in the order in which their keys are first met, and a key missing from a row
// leaves null there. Rows {a: 1} and {b: 2} give a = [1, null] and b = [null, 2]. No rows give no
// columns.
DataFrame DataFrame::from_rows(const std::vector<ValueDict>& rows) {
  std::vector<std::string> names;
  std::unordered_map<std::string, std::size_t> position;
  std::vector<std::vector<Value>> values;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (const auto& [key, value] : rows[r]) {
      if (!key.is_text()) {
        throw TypeError("column names must be texts, got " + key.repr() + " (" + std::string(key.type_name()) + ")");
      }
      // The size is read before the name is appended, so it is the index of the new column. For a
      // known key emplace changes nothing and returns the stored index. names and values must grow
      // together for that index to fit both.
      auto [it, added] = position.emplace(key.as_text(), names.size());
      if (added) {
        names.push_back(key.as_text());
        values.emplace_back(rows.size());  // earlier rows lack the key: null
      }
      values[it->second][r] = value;
    }
  }
  std::vector<Series> cols;
  cols.reserve(names.size());
  for (std::size_t c = 0; c < names.size(); ++c) cols.emplace_back(names[c], Column::from_values(values[c]));
  return DataFrame(std::move(cols));
}

DataFrame DataFrame::from_json(std::string_view json) {
  Json doc;
  // Only syntax errors are translated here; a ValueError from from_json_value passes through
  // unchanged.
  try {
    doc = Json::parse(json.begin(), json.end());
  } catch (const Json::parse_error& e) {
    throw ValueError(std::string("invalid JSON: ") + e.what());
  }
  if (doc.is_array()) {
    std::vector<ValueDict> rows;
    rows.reserve(doc.size());
    for (std::size_t r = 0; r < doc.size(); ++r) {
      const Json& row = doc[r];
      if (!row.is_object()) {
        throw ValueError("JSON rows must be objects; row " + std::to_string(r) + " is " + row.type_name());
      }
      ValueDict d;
      for (const auto& [k, v] : row.items()) d.set(Value(k), from_json_value(v));
      rows.push_back(std::move(d));
    }
    return from_rows(rows);
  }
  if (doc.is_object()) {
    std::vector<Series> cols;
    cols.reserve(doc.size());
    // Json is the ordered variant, so columns follow the order of the document, not the alphabet.
    for (const auto& [name, arr] : doc.items()) {
      if (!arr.is_array()) {
        throw ValueError("JSON column '" + name + "' must be an array, not " + std::string(arr.type_name()));
      }
      std::vector<Value> values;
      values.reserve(arr.size());
      for (const auto& e : arr) values.push_back(from_json_value(e));
      cols.emplace_back(name, Column::from_values(values));
    }
    return DataFrame(std::move(cols));
  }
  throw ValueError(std::string("JSON must be an array of row objects or an object of column arrays, not ") +
                   doc.type_name());
}

}  // namespace oru::frame
