#pragma once
// The building blocks of the t-test renderings (checks, display order, plain
// rows and tables, the statistics line, widths), shared by the plain text,
// the console drawing and the Markdown export.
#include <string>
#include <vector>

#include "oru/categorical/ttest.hpp"

namespace oru {

namespace ttests {
// Building blocks of the renderings, shared by the plain text, the console
// drawing and the Markdown export.

/// ValueError/MethodError/DimensionError of the render-time checks.
void _validate_one_sample(const TTestOneGroup& tt);
void _validate_two_sample(const TTestTwoGroups& tt);
/// "<0.0001" below `small`, else four decimals; "nan" for not-a-number.
[[nodiscard]] std::string _fmt_p(double p, double small = 0.0001);
/// The two-group display order: the first level's estimates, the second's,
/// then the rest, each sorted by (y_level, group, group_level) texts.
/// ValueError "not enough values to unpack" / "too many values to unpack"
/// when `order` is not a pair and there are estimates.
[[nodiscard]] std::vector<TtestEst> _iter_estimates_sorted(const std::vector<TtestEst>& ests,
                                                           const std::string& group_var,
                                                           const std::vector<Category>& order);
/// Eight cells per estimate (group, level, y_level, est, se, cv, lci, uci).
[[nodiscard]] std::vector<std::vector<std::string>> _rows_for_plain(const TTestOneGroup& tt, int dec = 4);
[[nodiscard]] std::vector<std::vector<std::string>> _rows_for_plain(const TTestTwoGroups& tt, int dec = 4);
/// Left-justified columns joined by " | " with a "-+-" rule under the header.
[[nodiscard]] std::string _render_plain_table(const std::vector<std::string>& headers,
                                              const std::vector<std::vector<std::string>>& rows);
[[nodiscard]] std::string _stats_summary_line(const TTestOneGroup& tt);
[[nodiscard]] std::string _stats_summary_line(const TTestTwoGroups& tt);
[[nodiscard]] std::string _plain_one_sample(const TTestOneGroup& tt);
[[nodiscard]] std::string _plain_two_sample(const TTestTwoGroups& tt);
/// The print width of a t-test result (default 88).
[[nodiscard]] int _resolve_width_for(const TTestOneGroup& obj, int default_ = 88);
[[nodiscard]] int _resolve_width_for(const TTestTwoGroups& obj, int default_ = 88);
[[nodiscard]] int _resolve_width_for(const TTestResults& obj, int default_ = 88);
}  // namespace ttests

}  // namespace oru
