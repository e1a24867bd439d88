/*
 * Pairs a name with a Column and answers questions about type, size, nulls and values by
 * forwarding to that column; there are no setters, so a different name means a new Series.
 */
#pragma once
// Series: a named column.
#include <string>
#include <utility>

#include "oru/frame/column.hpp"

namespace oru::frame {

class Series {
 public:
  Series() = default;
  Series(std::string name, Column column) : name_(std::move(name)), column_(std::move(column)) {}

  // The reference points into this Series, so a reference kept from a temporary, as in
  // `s.rename("x").name()`, dangles once the full expression ends.
  [[nodiscard]] const std::string& name() const noexcept { return name_; }
  [[nodiscard]] const Column& column() const noexcept { return column_; }
  [[nodiscard]] const DataType& dtype() const noexcept { return column_.dtype(); }
  [[nodiscard]] std::size_t size() const noexcept { return column_.size(); }
  [[nodiscard]] std::size_t null_count() const noexcept { return column_.null_count(); }
  // The index is passed on as it is, with no range check at this level.
  [[nodiscard]] Value value(std::size_t i) const { return column_.value(i); }
  [[nodiscard]] std::vector<Value> to_values() const { return column_.to_values(); }
  [[nodiscard]] std::vector<double> to_doubles() const { return column_.to_doubles(); }
  // Copy-constructs the column into the result, leaving this Series and its name unchanged.
  [[nodiscard]] Series rename(std::string name) const { return Series(std::move(name), column_); }

 private:
  std::string name_;
  Column column_;
};

}  // namespace oru::frame
