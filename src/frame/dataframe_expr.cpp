// The DataFrame operations that take expressions.
#include <string>
#include <unordered_set>

#include "frame/expr_internal.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/frame/expr.hpp"
#include "oru/frame/lazy.hpp"

namespace oru::frame {

namespace {

// Fills names in expression order and throws on the first repeat. Both callers run it before
// evaluating anything, so a name clash costs no computation.
void refuse_duplicates(const std::vector<Expr>& exprs, std::vector<std::string>& names) {
  std::unordered_set<std::string> seen;
  names.reserve(exprs.size());
  for (const Expr& e : exprs) {
    names.push_back(e.output_name());
    if (!seen.insert(names.back()).second) throw DuplicateColumn(names.back());
  }
}

}  // namespace

// A Boolean mask of full length goes on to the Column overload. A one-row predicate on a longer or
// empty frame decides for all rows at once, and a predicate of type Null keeps none.
DataFrame DataFrame::filter(const Expr& predicate) const {
  Column mask = predicate.evaluate(*this);
  const DataType& t = mask.dtype();
  if (t.id() != TypeId::Boolean && t.id() != TypeId::Null)
    throw oru::TypeError("filter: the predicate must be Boolean, got " + t.to_string() + " (" +
                         predicate.to_string() + ")");
  if (mask.size() != height_) {
    if (mask.size() != 1)
      throw oru::ValueError("filter: the predicate has " + std::to_string(mask.size()) + " rows, the frame " +
                            std::to_string(height_));
    // The type and validity tests must come before the value is read. False or null falls through
    // to head(0), which keeps the columns but no rows.
    if (mask.dtype().id() != TypeId::Null && mask.is_valid(0) && mask.values<std::uint8_t>()[0]) return *this;
    return head(0);
  }
  if (t.id() == TypeId::Null) return head(0);
  return filter(mask);
}

DataFrame DataFrame::select(const std::vector<Expr>& exprs) const {
  std::vector<std::string> names;
  refuse_duplicates(exprs, names);
  std::vector<Column> cols;
  cols.reserve(exprs.size());
  // The height comes from the first result whose size is not 1. Sizes 1, 3, 1 give n = 3 and the
  // single rows are broadcast; sizes 3 and 2 throw. Size 0 counts as a full size too.
  std::size_t n = 1;
  bool full = false;
  for (const Expr& e : exprs) {
    cols.push_back(e.evaluate(*this));
    const std::size_t len = cols.back().size();
    if (len != 1) {
      if (full && len != n)
        throw oru::ValueError("select: column " + repr_text(e.output_name()) + " has " + std::to_string(len) +
                              " rows, others " + std::to_string(n));
      n = len;
      full = true;
    }
  }
  // With only one-row results (aggregates, literals) the frame has one row.
  std::vector<Series> out;
  out.reserve(cols.size());
  for (std::size_t i = 0; i < cols.size(); ++i) out.emplace_back(names[i], detail::broadcast(cols[i], n));
  return DataFrame(std::move(out));
}

// All expressions are evaluated against the original frame before any result is attached, so one
// expression cannot see a column that another creates in the same call.
DataFrame DataFrame::with_columns(const std::vector<Expr>& exprs) const {
  std::vector<std::string> names;
  refuse_duplicates(exprs, names);
  std::vector<Column> cols;
  cols.reserve(exprs.size());
  // A frame without columns takes its height from the new ones.
  std::size_t n = height_;
  if (width() == 0) {
    n = 1;
    for (const Expr& e : exprs) {
      cols.push_back(e.evaluate(*this));
      // The last size other than 1 wins here, and the check below catches disagreement: sizes 3
      // and 2 give n = 2, and the first column then throws.
      if (cols.back().size() != 1) n = cols.back().size();
    }
  } else {
    for (const Expr& e : exprs) cols.push_back(e.evaluate(*this));
  }
  DataFrame out = *this;
  for (std::size_t i = 0; i < cols.size(); ++i) {
    if (cols[i].size() != n && cols[i].size() != 1)
      throw oru::ValueError("with_columns: column " + repr_text(names[i]) + " has " +
                            std::to_string(cols[i].size()) + " rows, the frame " + std::to_string(n));
  }
  if (width() == 0) {
    std::vector<Series> series;
    for (std::size_t i = 0; i < cols.size(); ++i) series.emplace_back(names[i], detail::broadcast(cols[i], n));
    return DataFrame(std::move(series));
  }
  // Replaces a column of the same name in place or appends a new one.
  for (std::size_t i = 0; i < cols.size(); ++i) out = out.with_column(Series(names[i], detail::broadcast(cols[i], n)));
  return out;
}

LazyFrame DataFrame::lazy() const { return LazyFrame(*this); }

}  // namespace oru::frame
