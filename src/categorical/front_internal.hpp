#pragma once
// The steps the Categorical accessor's tables and t-tests share: the analysed
// rows of a request with the design over them, the category codes of an
// analysis column, and the texts of a column's levels.
#include <memory>
#include <string>
#include <vector>

#include "estimation/base_internal.hpp"
#include "oru/core/sample.hpp"
#include "oru/frame/dataframe.hpp"

namespace oru::detail {

/// The analysed rows of a request and the design over them.
struct CategoricalRows {
  /// The analysis columns and every column the design names, rows kept.
  frame::DataFrame work{};
  /// The sample's design index when every row is analysed; otherwise one
  /// over the kept rows, with the correction and the strata left out that
  /// the index over all rows settles.
  std::shared_ptr<const EstimationCache> cache{};
  bool all_rows = false;
};

/// Collects `cols` and the design's columns (each once), then drops the rows
/// with a missing, not-a-number or infinite value (`drop_nulls`) or refuses
/// such data. No row left is refused naming `cols` (see refuse_no_rows).
[[nodiscard]] CategoricalRows categorical_rows(const Sample& sample, std::vector<std::string> cols, bool drop_nulls);

/// The codes of analysis column `name` over the analysed rows: the sample's
/// kept codes when every row is analysed.
[[nodiscard]] std::shared_ptr<const engine::estimation::Labels> categorical_codes(const Sample& sample,
                                                                                 const CategoricalRows& rows,
                                                                                 const std::string& name);

/// The codes of a table variable or of a t-test's groups over the analysed
/// rows: those of categorical_codes, with the levels that only records of
/// weight 0 hold left out (engine::categorical::_weighted_levels). Such a
/// level is no row or column of a table and no group, as a level absent from
/// the data is not; its records keep their place in the design.
[[nodiscard]] std::shared_ptr<const engine::estimation::Labels> weighted_codes(const Sample& sample,
                                                                              const CategoricalRows& rows,
                                                                              const std::string& name);

/// The levels of `labels` written as the column's values are written as
/// text, one per level.
[[nodiscard]] std::vector<std::string> level_texts(const engine::estimation::Labels& labels,
                                                   const frame::Column& column);

/// A plain-text table: each cell left-aligned and padded to its column's
/// width in code points, " | " between columns, a rule of "-" joined by "-+-"
/// under the headers. A row shorter than the headers gets empty cells; cells
/// beyond the headers are not shown.
[[nodiscard]] std::string plain_table(const std::vector<std::string>& headers,
                                      const std::vector<std::vector<std::string>>& rows);

}  // namespace oru::detail
