#pragma once
// The description's internal steps: the cell formatters and width of its
// rendering, and the per-type summaries the description runs.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "oru/core/describe.hpp"

namespace oru {

// ---------------------------------------------------------------------------
// Cell formatters of the rendering

/// 6 significant digits, general format ("2.5e+06", "3", "0.1"); "—" for unset;
/// a text is read as a real when it can be, else shown as it is.
[[nodiscard]] std::string _f(const std::optional<Value>& x);
/// The plain text form; "—" for unset.
[[nodiscard]] std::string _s(const std::optional<Value>& x);
/// 100 x with two decimals and "%" ("12.35%"); "—" for unset or a value that
/// is not a number.
[[nodiscard]] std::string _perc(const std::optional<Value>& x);
/// ISO 8601: "2024-01-02T03:04:05+00:00" (whole seconds; the offset for an
/// instant of a zone-aware column, written in UTC), "2024-01-02",
/// "03:04:05[.ffffff]"; "—" for unset.
[[nodiscard]] std::string _fmt_dt(const std::optional<TemporalValue>& x);
/// The generation time, always in UTC: "2025-03-04T10:11:12+00:00".
[[nodiscard]] std::string _fmt_dt(DescribeResult::TimePoint t);
/// The print width of a description: DescribeResult::PRINT_WIDTH, the module
/// setting, ORU_PRINT_WIDTH, then `default_` (each only above 20).
[[nodiscard]] int _resolve_width_for(const DescribeResult& obj, int default_ = 88);

// ---------------------------------------------------------------------------
// The engine's steps (run_describe is declared with the sample's internals)

/// Options of the per-type summaries; each summary reads what it needs.
struct DescribeColumnOptions {
  bool weighted = false;
  std::optional<std::string> weight_col{};
  bool drop_nulls = true;
  std::int64_t top_k = 10;
  std::vector<double> percentiles{DEFAULT_PERCENTILES.begin(), DEFAULT_PERCENTILES.end()};
};

[[nodiscard]] DescribeContinuous _desc_continuous(const frame::DataFrame& df, const std::string& col,
                                                  const Measurement& m, const DescribeColumnOptions& options);
[[nodiscard]] DescribeDiscrete _desc_discrete(const frame::DataFrame& df, const std::string& col, const Measurement& m,
                                              const DescribeColumnOptions& options);
/// A DescribeOrdinal when `ordinal`, else a DescribeNominal.
[[nodiscard]] DescribeItem _desc_nominal_or_ordinal(const frame::DataFrame& df, const std::string& col,
                                                    const Measurement& m, const DescribeColumnOptions& options,
                                                    bool ordinal);
[[nodiscard]] DescribeBoolean _desc_boolean(const frame::DataFrame& df, const std::string& col, const Measurement& m,
                                            const DescribeColumnOptions& options);
[[nodiscard]] DescribeDatetime _desc_datetime(const frame::DataFrame& df, const std::string& col, const Measurement& m,
                                              const DescribeColumnOptions& options);
[[nodiscard]] DescribeString _desc_string(const frame::DataFrame& df, const std::string& col, const Measurement& m,
                                          const DescribeColumnOptions& options);

/// The columns to describe: all of `df` in order when unset; else the given
/// names in order (repeats kept). KeyError "Column 'age' not found in data."
[[nodiscard]] std::vector<std::string> _resolve_columns(const frame::DataFrame& df,
                                                        const std::optional<std::vector<std::string>>& columns);

}  // namespace oru
