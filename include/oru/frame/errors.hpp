#pragma once
// Errors of the frame engine.
#include <string>

#include "oru/exceptions.hpp"

namespace oru::frame {

/// A named column does not exist. Callers tell it apart from other key errors
/// and read the missing name from column().
class ColumnNotFound : public oru::KeyError {
 public:
  explicit ColumnNotFound(std::string column)
      : oru::KeyError("column not found: '" + column + "'"), column_(std::move(column)) {}
  /// The same with a message of its own, such as one naming the file that
  /// lacks the column.
  ColumnNotFound(std::string column, const std::string& message)
      : oru::KeyError(message), column_(std::move(column)) {}
  [[nodiscard]] const std::string& column() const noexcept { return column_; }

 private:
  std::string column_;
};

/// Two names collide (duplicate output names, rename onto an existing name).
class DuplicateColumn : public oru::ValueError {
 public:
  explicit DuplicateColumn(std::string column)
      : oru::ValueError("duplicate column name: '" + column + "'"), column_(std::move(column)) {}
  [[nodiscard]] const std::string& column() const noexcept { return column_; }

 private:
  std::string column_;
};

}  // namespace oru::frame
