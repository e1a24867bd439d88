#pragma once
// Aggregation kernels and row grouping, shared by whole-column aggregates,
// group_by, window expressions, unique and joins.
//
// Null entries are skipped by every aggregate except first/last (which return
// the entry as it is, null included) and null_count. NaN is a value: it
// propagates through sum, mean, var, std, min, max and quantile, and counts as
// one distinct value in n_unique.
//
// Types: sum, mean, var, std and quantile take numbers and flags (sum also a
// Duration, giving a Duration); min and max also take texts (String and
// Categorical by their UTF-8 bytes, an Enum by its declared order) and temporal
// values; counts, first and last take anything. Anything else is a TypeError.
// An integer sum that leaves Int64 is an OverflowError, never a wrapped value.
// A column of type Null aggregates as an all-null Float64 column (sum 0.0),
// keeping type Null for min, max, first and last.
// Quantiles sort the non-null values x[0..n-1] and read position h = q·(n−1):
// lower x[floor h], higher x[ceil h], midpoint their mean, linear the linear
// interpolation, nearest x[round h] with halves rounded away from zero (the
// nearest-rank rule: q = 0.5 over 1, 2, 3, 4 gives 3). q outside [0, 1] and a
// negative ddof are ValueErrors.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "oru/frame/column.hpp"

namespace oru::frame {

enum class AggKind : std::uint8_t {
  Sum,        // integers → Int64, Boolean → Int64, reals → Float64; all null → 0
  Mean,       // Float64; no valid entry → null
  Min,        // the column's type; no valid entry → null
  Max,
  Var,        // Float64, divisor n − ddof; fewer than ddof + 1 entries → null
  Std,
  Count,      // non-null entries (UInt32)
  NullCount,  // null entries (UInt32)
  NUnique,    // distinct values, null counted as one (UInt32)
  First,
  Last,
  Quantile,   // Float64
  Len,        // entries, nulls included (UInt32)
};

enum class QuantileMethod : std::uint8_t { Nearest, Lower, Higher, Midpoint, Linear };

/// The aggregate's name as expressions print it ("sum", "null_count", ...).
const char* agg_kind_name(AggKind kind) noexcept;

struct AggOptions {
  int ddof = 1;
  double quantile = 0.5;
  QuantileMethod method = QuantileMethod::Nearest;
};

/// The aggregate of a whole column, as a one-row column.
Column aggregate(const Column& values, AggKind kind, const AggOptions& options = {});

/// Rows grouped by key columns.
struct Groups {
  std::vector<std::uint32_t> ids;        // group of each row
  std::vector<std::size_t> first_row;    // first row of each group; groups in first-occurrence order
  [[nodiscard]] std::size_t count() const noexcept { return first_row.size(); }
};

/// Groups rows by the tuple of their key values: null is one value, all NaNs
/// are one value (and -0.0 equals 0.0), integer columns compare by value
/// whatever their width, Categorical and Enum keys by their texts. At least one
/// key, all of one length (ValueError).
Groups group_rows(std::span<const Column* const> keys);

/// The aggregate of each group, one row per group in group order. The groups
/// must cover the column (ValueError) with ids below count() (IndexError); a
/// group without rows aggregates as an empty column.
Column aggregate_groups(const Column& values, const Groups& groups, AggKind kind,
                        const AggOptions& options = {});

}  // namespace oru::frame
