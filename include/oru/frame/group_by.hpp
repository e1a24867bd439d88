#pragma once
// GroupBy: the rows of a frame grouped by the values of key columns.
//
// Groups follow the rules of group_rows (aggregate.hpp): null is one key
// value, all NaNs are one, integers of any width compare by value. Results
// hold one row per group, groups in order of first occurrence, the key
// columns first (with their types), then one column per aggregate.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "oru/frame/aggregate.hpp"
#include "oru/frame/dataframe.hpp"

namespace oru::frame {

class Expr;

class GroupBy {
 public:
  /// Groups `df` by `keys` (at least one, no repeats: ValueError;
  /// ColumnNotFound for a missing one).
  GroupBy(DataFrame df, std::vector<std::string> keys);

  [[nodiscard]] const std::vector<std::string>& keys() const noexcept { return keys_; }
  [[nodiscard]] const DataFrame& frame() const noexcept { return df_; }
  /// The group of each row and the first row of each group.
  [[nodiscard]] const Groups& groups() const noexcept { return *groups_; }
  [[nodiscard]] std::size_t n_groups() const noexcept { return groups_->count(); }

  /// The key columns, then one column per expression, named by its output
  /// name. Each expression is an aggregate (col("y").sum()), or an expression
  /// of aggregates, key columns and literals (col("y").sum() / col("w").sum());
  /// an aggregate's input is evaluated over the whole frame, and aggregates
  /// nested inside it are taken within the group (as a window over the keys).
  /// A column outside an aggregate that is not a key, and windows outside an
  /// aggregate, are refused (ValueError). Duplicate output names raise
  /// DuplicateColumn.
  [[nodiscard]] DataFrame agg(const std::vector<Expr>& aggs) const;
  /// The key columns and the number of rows of each group (UInt32) named `name`.
  [[nodiscard]] DataFrame len(const std::string& name = "len") const;

 private:
  DataFrame df_;
  std::vector<std::string> keys_;
  std::shared_ptr<const Groups> groups_;
};

}  // namespace oru::frame
