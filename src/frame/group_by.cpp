/*
 * Groups the rows of a frame by key columns and turns aggregate expressions into a frame with one
 * row per group. The constructor checks the keys and computes the grouping once; agg() and len()
 * both start from the key columns and append results to them. agg() works in two stages: a Lifter
 * first computes the aggregates over the full frame into temporary per-group columns, then what
 * remains of each expression is evaluated over a small frame of keys and those columns.
 */
#include "oru/frame/group_by.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "frame/expr_internal.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/expr.hpp"

namespace oru::frame {
namespace {

/// A copy of the node of `e` with other inputs.
Expr with_inputs(const Expr& e, std::vector<Expr> inputs) {
  // Nodes are shared and const once inside an Expr, so the change is made on a fresh copy and
  // other holders of the old node see nothing.
  auto node = std::make_shared<detail::ExprNode>(e.node());
  node->inputs = std::move(inputs);
  return Expr(std::shared_ptr<const detail::ExprNode>(std::move(node)));
}

/// Within an aggregate's input, a nested aggregate is taken per group: it
/// becomes a window over the keys. Explicit windows stay as written.
Expr nested_as_windows(const Expr& e, const std::vector<std::string>& keys) {
  if (e.kind() == ExprKind::Window || !e.has_aggregate()) return e;
  std::vector<Expr> inputs;
  inputs.reserve(e.inputs().size());
  for (const Expr& in : e.inputs()) inputs.push_back(nested_as_windows(in, keys));
  Expr rebuilt = with_inputs(e, std::move(inputs));
  // In `sum(x - mean(x))` the inner mean becomes `mean(x).over(keys)`, which has a value for each
  // row of the frame and can so be subtracted from x before the outer sum runs.
  return e.kind() == ExprKind::Aggregate ? rebuilt.over(keys) : rebuilt;
}

/// Turns one agg() expression into an expression over the per-group frame:
/// each aggregate is computed by group into a new per-group column and
/// replaced by a reference to it.
class Lifter {
 public:
  // Only references are kept: the frame, the groups and the keys must outlive the Lifter.
  Lifter(const DataFrame& df, const Groups& groups, const std::vector<std::string>& keys)
      : df_(df), groups_(groups), keys_(keys) {}

  // `whole` is the complete agg() expression, passed down unchanged for the error messages. The
  // recursion stops at an aggregate, since reduce() deals with everything below it.
  Expr lift(const Expr& e, const Expr& whole) {
    switch (e.kind()) {
      case ExprKind::Aggregate:
        return col(add_column(reduce(e)));
      case ExprKind::Column:
        // A key has a single value per group, and the per-group frame holds it under its own name,
        // so the reference can stay as it is.
        if (std::find(keys_.begin(), keys_.end(), e.name()) == keys_.end()) {
          throw ValueError("agg: column '" + e.name() + "' is used outside an aggregate in " + whole.to_string() +
                           "; only key columns may be");
        }
        return e;
      case ExprKind::Window:
        throw ValueError("agg: a window cannot stand outside an aggregate in " + whole.to_string());
      default: {
        if (e.inputs().empty()) return e;
        std::vector<Expr> inputs;
        inputs.reserve(e.inputs().size());
        for (const Expr& in : e.inputs()) inputs.push_back(lift(in, whole));
        return with_inputs(e, std::move(inputs));
      }
    }
  }

  [[nodiscard]] const std::vector<Series>& columns() const noexcept { return lifted_; }

 private:
  // Evaluates the input over the whole ungrouped frame, then lets aggregate_groups() fold the rows
  // by group.
  Column reduce(const Expr& e) const {
    const Expr input = nested_as_windows(e.inputs().at(0), keys_);
    Column in = input.evaluate(df_);
    const std::size_t n = df_.height();
    if (in.size() != n) {
      // A single value, as from a literal, stands for every row: in a frame of 5 rows it is
      // repeated 5 times.
      if (in.size() != 1) {
        throw ValueError("agg: the input of " + e.to_string() + " has " + std::to_string(in.size()) +
                         " rows, the frame " + std::to_string(n));
      }
      in = Column::repeat(in.value(0), n, in.dtype());
    }
    return aggregate_groups(in, groups_, e.agg_kind(), e.agg_options());
  }

  // The count of lifted columns keeps the names apart across all expressions of one agg() call.
  // The literal is in two pieces because the `a` would otherwise be read as part of the hex
  // escape.
  std::string add_column(Column c) {
    // A name no caller writes; temporary columns never reach the result.
    std::string name = "\x1f" "agg";
    name += std::to_string(lifted_.size());
    while (std::find(keys_.begin(), keys_.end(), name) != keys_.end()) name.insert(name.begin(), '\x1f');
    lifted_.emplace_back(name, std::move(c));
    return name;
  }

  const DataFrame& df_;
  const Groups& groups_;
  const std::vector<std::string>& keys_;
  std::vector<Series> lifted_;
};

// The result points into the tree of `e`, which must stay alive while it is used.
const Expr& strip_alias(const Expr& e) {
  const Expr* p = &e;
  while (p->kind() == ExprKind::Alias) p = &p->inputs().at(0);
  return *p;
}

}  // namespace

GroupBy::GroupBy(DataFrame df, std::vector<std::string> keys) : df_(std::move(df)), keys_(std::move(keys)) {
  if (keys_.empty()) throw ValueError("group_by needs at least one key column");
  std::vector<const Column*> cols;
  cols.reserve(keys_.size());
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    // Searches only the keys before position i: for a, b, a the check fails at i = 2.
    if (std::find(keys_.begin(), keys_.begin() + static_cast<std::ptrdiff_t>(i), keys_[i]) !=
        keys_.begin() + static_cast<std::ptrdiff_t>(i)) {
      throw ValueError("group_by: key column '" + keys_[i] + "' is given twice");
    }
    cols.push_back(&df_.column(keys_[i]).column());
  }
  groups_ = std::make_shared<const Groups>(group_rows(cols));
}

namespace {
std::vector<Series> key_columns(const DataFrame& df, const std::vector<std::string>& keys, const Groups& g) {
  std::vector<Series> out;
  out.reserve(keys.size());
  for (const std::string& k : keys) {
    const Series& s = df.column(k);
    // Rows of a group agree on their keys, so the first row can speak for the group.
    out.emplace_back(k, s.column().take(g.first_row));
  }
  return out;
}
}  // namespace

DataFrame GroupBy::agg(const std::vector<Expr>& aggs) const {
  const Groups& g = *groups_;
  const std::size_t ng = g.count();
  std::vector<Series> out = key_columns(df_, keys_, g);

  Lifter lifter(df_, g, keys_);
  std::vector<Expr> lifted;
  lifted.reserve(aggs.size());
  // All expressions are lifted before the per-group frame is built, as that frame needs the
  // complete set of lifted columns.
  for (const Expr& e : aggs) lifted.push_back(lifter.lift(e, e));

  // The per-group frame: keys and the aggregated columns.
  std::vector<Series> per_group = out;
  for (const Series& s : lifter.columns()) per_group.push_back(s);
  const DataFrame groups_frame(std::move(per_group));

  for (std::size_t i = 0; i < aggs.size(); ++i) {
    const Expr& core = strip_alias(lifted[i]);
    Column c;
    // `sum(x).alias("s")` is by now just an alias of a lifted column, which is taken directly
    // without evaluation.
    if (core.kind() == ExprKind::Column) {
      c = groups_frame.column(core.name()).column();
    } else {
      c = lifted[i].evaluate(groups_frame);
      if (c.size() != ng) {
        // An expression without aggregates or keys, such as a literal, may give one value; it is
        // repeated for each group.
        if (c.size() != 1) {
          throw ValueError("agg: " + aggs[i].to_string() + " gave " + std::to_string(c.size()) + " rows for " +
                           std::to_string(ng) + " groups");
        }
        c = Column::repeat(c.value(0), ng, c.dtype());
      }
    }
    // The name comes from the expression as given, since the lifted one may carry a temporary
    // column name.
    out.emplace_back(aggs[i].output_name(), std::move(c));
  }
  return DataFrame(std::move(out));
}

DataFrame GroupBy::len(const std::string& name) const {
  const Groups& g = *groups_;
  std::vector<Series> out = key_columns(df_, keys_, g);
  std::vector<std::uint32_t> counts(g.count(), 0);
  // `ids` holds the group of each row: ids 0, 1, 0 give the counts 2 and 1.
  for (const std::uint32_t id : g.ids) ++counts[id];
  out.emplace_back(name, Column::from_uint32(std::move(counts)));
  return DataFrame(std::move(out));
}

}  // namespace oru::frame
