/*
 * Builds columns that keep their values in either a number or a text vector, as the storage type
 * decides, and finds columns and variables by name. The factories check only that the type fits
 * the kind of values. Rules between columns, such as equal lengths and unique names, are left to
 * validate, which has to run again after a table is changed.
 */
#include "oru_io/table.hpp"

#include <unordered_set>
#include <utility>

#include "oru_io/error.hpp"
#include "oru_io/metadata.hpp"

namespace oru_io {

const char* to_string(StorageType t) noexcept {
  switch (t) {
    case StorageType::Int8: return "int8";
    case StorageType::Int16: return "int16";
    case StorageType::Int32: return "int32";
    case StorageType::Float: return "float";
    case StorageType::Double: return "double";
    case StorageType::String: return "string";
    case StorageType::LongString: return "strL";
  }
  return "unknown";
}

Column Column::numeric(std::string name, std::vector<double> values, StorageType type) {
  // The qualified name calls the free function on a type; unqualified, it would find the member,
  // which takes no argument.
  if (!oru_io::is_numeric(type)) {
    throw Error(ErrorKind::InvalidArgument,
                "column '" + name + "': a numeric column cannot have the text type " + to_string(type));
  }
  Column c;
  c.name = std::move(name);
  c.type = type;
  c.numbers = std::move(values);
  return c;
}

Column Column::text(std::string name, std::vector<std::string> values, StorageType type) {
  if (oru_io::is_numeric(type)) {
    throw Error(ErrorKind::InvalidArgument,
                "column '" + name + "': a text column cannot have the numeric type " + to_string(type));
  }
  Column c;
  c.name = std::move(name);
  c.type = type;
  c.strings = std::move(values);
  return c;
}

// A row past the end is ignored. The first flag in a column of five rows creates five default
// entries and then replaces the one asked for. The stored value itself is untouched.
void Column::set_missing(std::size_t row, Missing m) {
  const std::size_t n = size();
  if (row >= n) return;
  if (missing.size() < n) missing.resize(n);
  missing[row] = m;
}

// Searches in order, so the first of several equal names wins. The pointer goes stale when the
// columns vector reallocates.
const Column* Table::find(std::string_view name) const noexcept {
  for (const Column& c : columns) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

Column* Table::find(std::string_view name) noexcept {
  for (Column& c : columns) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// Stops at the first broken rule, going through the columns in order.
void Table::validate() const {
  const auto fail = [](const std::string& message) { throw Error(ErrorKind::InvalidArgument, message); };
  const std::size_t rows = row_count();
  // Holds views of the columns' own names, which stay put while this const method runs.
  std::unordered_set<std::string_view> seen;
  for (const Column& c : columns) {
    if (c.name.empty()) fail("a column has an empty name");
    if (!seen.insert(c.name).second) fail("column name '" + c.name + "' appears more than once");
    const std::string where = "column '" + c.name + "'";
    if (c.is_numeric() && !c.strings.empty()) fail(where + " is numeric but holds texts");
    if (!c.is_numeric() && !c.numbers.empty()) fail(where + " holds text but has numbers");
    if (c.size() != rows) {
      fail(where + " has " + std::to_string(c.size()) + " rows, the first column " + std::to_string(rows));
    }
    if (!c.missing.empty() && c.missing.size() != rows) {
      fail(where + " has " + std::to_string(c.missing.size()) + " missing flags for " + std::to_string(rows) + " rows");
    }
    for (std::size_t i = 0; i < c.missing.size(); ++i) {
      const Missing m = c.missing[i];
      if (m.kind == MissingKind::Tagged && m.tag == 0) {
        fail(where + " row " + std::to_string(i) + ": a tagged missing value needs a tag");
      }
      if (m.kind == MissingKind::Tagged && !c.is_numeric()) {
        fail(where + " row " + std::to_string(i) + ": a text cannot be a tagged missing value");
      }
    }
  }
}

const Variable* Metadata::find(std::string_view name) const noexcept {
  for (const Variable& v : variables) {
    if (v.name == name) return &v;
  }
  return nullptr;
}

}  // namespace oru_io
