#pragma once
// LazyFrame: a deferred plan of frame operations over a source, run by
// collect(). The source is an in-memory DataFrame or a ScanSource (a file
// reader). A plan is an immutable value: every operation returns a new plan.
//
// schema() answers from the plan alone, without reading data, and raises the
// errors collect() would raise for missing columns and type mismatches.
//
// Over a ScanSource, collect() asks the source only for the columns the plan
// needs (projection pushdown), and hands it the filters that come first in
// the plan so that it may apply them while reading (predicate pushdown).
// A plan over a ScanSource that names a column which neither the source nor
// an earlier step provides fails as the source says (ScanSource::
// column_not_found), so that a file's scan names the file. collect() fails
// as the same plan fails over the source's rows, step after step: a step
// that fails on the values it meets (a cast) fails before a later step that
// fails on its types.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "oru/frame/dataframe.hpp"
#include "oru/frame/errors.hpp"
#include "oru/frame/expr.hpp"

namespace oru::frame {

/// What a plan asks of a scan source.
struct ScanRequest {
  /// The columns to read, in source order; nothing means every column.
  std::optional<std::vector<std::string>> columns;
  /// Filters to apply while reading (their conjunction). Each one was
  /// accepted by ScanSource::accepts_filter, and each may read columns that
  /// are not in `columns`. A row for which a predicate is null is dropped.
  std::vector<Expr> predicates;
};

/// A source of rows that a LazyFrame can scan, such as a CSV or Parquet file.
/// Implementations must be safe to call from several plans; a scan must not
/// change the source.
class ScanSource {
 public:
  virtual ~ScanSource() = default;
  /// The names and types of the source's columns, without reading its rows.
  [[nodiscard]] virtual FrameSchema schema() const = 0;
  /// Whether the source can apply `predicate` while reading. The plan applies
  /// every other filter itself, after the scan. The default accepts none.
  [[nodiscard]] virtual bool accepts_filter(const Expr& predicate) const {
    (void)predicate;
    return false;
  }
  /// The rows that pass every predicate of the request, with the requested
  /// columns (all of them, in source order, when none are named), rows in
  /// source order.
  [[nodiscard]] virtual DataFrame scan(const ScanRequest& request) const = 0;
  /// Types the source expects its columns to have, told without reading
  /// every row, while schema() would have to read them all (a CSV file not
  /// yet typed); nothing otherwise. A plan checked on them is read by
  /// scan_expecting, in one pass where schema() and scan() make two.
  [[nodiscard]] virtual std::optional<FrameSchema> expected_schema() const { return std::nullopt; }
  /// Whether the source can apply `predicate` while reading, its columns of
  /// the types `expected` (expected_schema()) gives them. The default
  /// accepts none.
  [[nodiscard]] virtual bool accepts_expected_filter(const Expr& predicate, const FrameSchema& expected) const {
    (void)predicate;
    (void)expected;
    return false;
  }
  /// scan(request) of a plan checked on `expected` (expected_schema()), if
  /// every column of `checked` (each one the plan names or reads) has the
  /// type `expected` gives it; nothing when one has another, and the plan is
  /// then checked on schema() and scanned. Its predicates were accepted by
  /// accepts_expected_filter.
  [[nodiscard]] virtual std::optional<DataFrame> scan_expecting(const ScanRequest& request,
                                                                const FrameSchema& expected,
                                                                const std::vector<std::string>& checked) const {
    (void)request;
    (void)expected;
    (void)checked;
    return std::nullopt;
  }
  /// Runs `body`, which looks at the source more than once (what it
  /// expects, then its rows), on one state of the source where the source
  /// can hold one, so that the looks share what each would make of it (a
  /// file is held open, and read through one copy, once). The default runs
  /// `body` as it is.
  virtual void hold(const std::function<void()>& body) const { body(); }
  /// A short description for plan listings, such as the file name.
  [[nodiscard]] virtual std::string describe() const { return "scan"; }
  /// The failure of a plan that names `column`, which the source does not
  /// have (a column a file no longer holds, say). The default is the plain
  /// ColumnNotFound; a file's source names the file and its columns.
  [[noreturn]] virtual void column_not_found(const std::string& column) const { throw ColumnNotFound(column); }
};

class LazyFrame {
 public:
  /// A plan over an empty frame.
  LazyFrame();
  explicit LazyFrame(DataFrame source);
  explicit LazyFrame(std::shared_ptr<const ScanSource> source);

  [[nodiscard]] LazyFrame filter(const Expr& predicate) const;
  [[nodiscard]] LazyFrame with_columns(std::vector<Expr> exprs) const;
  [[nodiscard]] LazyFrame select(std::vector<Expr> exprs) const;
  [[nodiscard]] LazyFrame select(const std::vector<std::string>& names) const;
  [[nodiscard]] LazyFrame drop(std::vector<std::string> names, bool strict = true) const;
  [[nodiscard]] LazyFrame rename(std::vector<std::pair<std::string, std::string>> mapping) const;
  [[nodiscard]] LazyFrame sort(std::vector<SortKey> keys) const;
  [[nodiscard]] LazyFrame head(std::size_t n = 5) const;
  [[nodiscard]] LazyFrame slice(std::int64_t offset, std::optional<std::size_t> length = std::nullopt) const;
  [[nodiscard]] LazyFrame unique(std::optional<std::vector<std::string>> subset = std::nullopt) const;
  [[nodiscard]] LazyFrame with_row_index(std::string name = "index", std::uint32_t offset = 0) const;

  /// Runs the plan.
  [[nodiscard]] DataFrame collect() const;
  /// The schema collect() would give, found without running the plan.
  [[nodiscard]] FrameSchema schema() const;
  [[nodiscard]] std::vector<std::string> columns() const;
  /// One line per step, source first.
  [[nodiscard]] std::string describe_plan() const;

  struct Step;

 private:
  struct Plan;
  explicit LazyFrame(std::shared_ptr<const Plan> plan) : plan_(std::move(plan)) {}
  [[nodiscard]] LazyFrame then(Step step) const;
  std::shared_ptr<const Plan> plan_;
};

}  // namespace oru::frame
