#pragma once
// The tabulation engine: one-way and two-way tables of cell proportions,
// percentages or totals with design-based standard errors, coefficients of
// variation and confidence limits, and for a two-way table the Pearson and
// likelihood-ratio tests of independence, unadjusted and with the
// second-order Rao-Scott correction.
//
// The table variables come in as Labels (a code per record and its levels);
// a cell is a (row level, column level) pair, coded r * C + c, so distinct
// pairs are always distinct cells. Cell labels are the levels' canonical
// texts (numbers and plain-number texts written canonically: 1.0 and "007"
// give 1 and 7, other texts trimmed); two distinct levels whose canonical
// texts coincide keep their own texts, so they stay two cells.
//
//   namespace tab = oru::engine::categorical;
//   auto res = tab::_tabulate({.row = sex, .col = region, .wgt = w, .stratum = strata, .psu = psus});
//   // res.cells in row-then-column order, res.stats the four tests
//
// Failures are the standard error kinds: ValueError for arrays of different
// lengths, ZeroDivisionError "Sum of weights is zero.", and ValueError for a
// two-way table whose tests would need more memory than 1 GiB (the
// covariance of all its cells, row levels times column levels, and the
// design-effect matrices), naming both variables and their numbers of
// levels, before anything of that size is allocated. The cells' own
// standard errors need no covariance: each cell's variance is computed on
// its own, in time linear in the records and the cells.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "categorical/table_display.hpp"
#include "oru/categorical/table.hpp"
#include "oru/core/matrix.hpp"
#include "engine/estimation/taylor.hpp"

namespace oru::engine::categorical {

using estimation::Fpc;
using estimation::Labels;
using estimation::LabelsRef;

// ---------------------------------------------------------------------------
// Labels and their order

/// A sort key: numbers (0) by value, then interval labels (1) by lower and
/// upper bound, then other texts (2) by code point.
using SortKey = tables::NumKey;

/// The canonical label of a level: a number (a flag counts as 0 or 1) as its
/// integer digits when integral, else its shortest text (exponent form below
/// 1e-4: 1e-05); a plain-number text likewise after reading it; any other
/// text trimmed.
[[nodiscard]] std::string _norm_label(std::string_view text);
[[nodiscard]] std::optional<std::string> _norm_label(const std::optional<Category>& v);
/// (lower, upper) of an interval label, or unset.
[[nodiscard]] std::optional<std::pair<double, double>> _intervalsort_key(std::string_view v);
/// Numbers and plain-number texts (0, value); intervals (1, lo, hi); other
/// texts (2, text untrimmed).
[[nodiscard]] SortKey _numsort_key(std::string_view v);
[[nodiscard]] SortKey _numsort_key(const Category& v);

/// Cells from estimate rows whose `y_level` joins the row and column labels
/// with "__by__" (two-way) or is the row label (one-way), sorted by row and
/// then column label.
[[nodiscard]] std::vector<CellEst> _rows_from_est(const std::vector<ParamEst>& est_results, bool is_two_way);

// ---------------------------------------------------------------------------
// Tests of independence

struct DesignMatrices {
  /// Main effects: ones, then indicators of the non-reference row levels,
  /// then of the non-reference column levels (one row per placed pair).
  Matrix X1{};
  /// Interactions: non-reference row level (outer) by column level (inner).
  Matrix X2{};
  std::size_t nr = 0;
  std::size_t nc = 0;
};

/// The model matrices of the cells `observed_pairs` (row label, column
/// label) over the ordered levels; the first level of each list is the
/// reference. Pairs whose labels are not among the levels are left out.
[[nodiscard]] DesignMatrices _build_design_matrix_vectorized(
    const std::vector<std::pair<std::string, std::string>>& observed_pairs, const std::vector<std::string>& unique_r,
    const std::vector<std::string>& unique_c);

struct RaoScottArgs {
  /// The cells in table order (row level, then column level).
  std::vector<CellEst> cell_rows{};
  /// The design-based covariance of the cell proportions, in cell order.
  Matrix tbl_est_cov_prop{};
  /// The row and column levels (labels) in order, every level the data hold.
  std::vector<std::string> unique_rows{};
  std::vector<std::string> unique_cols{};
  /// Number of analysed records that carry weight: X2 and G2 are those of
  /// a sample of that size (a record of weight 0 adds nothing to them).
  std::size_t n_obs = 0;
  /// Design of the analysed records (absent psu: every record its own unit).
  LabelsRef stratum{};
  LabelsRef psu{};
  /// Their weights, or none when every record carries weight: a unit or a
  /// stratum whose records all weigh 0 adds no degree of freedom.
  std::span<const double> wgt{};
};

/// Pearson X2 and likelihood-ratio G2 over the full grid of row by column
/// levels (a level pair without a cell has proportion 0 and adds its
/// expected share to X2, nothing to G2), referred to chi-square with
/// (nr - 1)(nc - 1) degrees of freedom; and both divided by the trace of the
/// generalised design-effect matrix, referred to F with the Satterthwaite
/// degrees of freedom tr(D)^2 / tr(D^2) and that times (PSUs - strata, of
/// those holding a record of weight other than 0). The
/// design effects too are those of the full grid, a level pair without a
/// cell having no variance. ValueError for a cell whose labels are not
/// among the levels, or given twice.
[[nodiscard]] TableStats _rao_scott_adjustments(const RaoScottArgs& args);

// ---------------------------------------------------------------------------
// Entry

struct TabulateArgs {
  /// The row variable; the column variable for a two-way table. Their levels
  /// are the table's rows and columns, whatever weight they hold: the
  /// caller leaves out those that carry none (_weighted_levels).
  LabelsRef row{};
  LabelsRef col{};
  /// The texts of the row (column) levels, one per level in the Labels'
  /// order, read in place of the levels themselves when given (a caller's
  /// text form of its values: "true", "7.0").
  std::span<const std::string> row_texts{};
  std::span<const std::string> col_texts{};
  std::span<const double> wgt{};
  LabelsRef stratum{};
  /// Absent: every record is its own primary unit.
  LabelsRef psu{};
  /// Secondary units play no part in the with-replacement variance; only
  /// their length is checked.
  LabelsRef ssu{};
  Fpc fpc{};
  double alpha = 0.05;
  /// The design prepared once for exactly these records (from `stratum`,
  /// `psu`, `fpc` and which weights are 0: a sample's design index); unset:
  /// prepared here.
  const estimation::detail::DesignIndex* design_index = nullptr;
  /// Given: the cells are the proportions multiplied by `scale` (estimates,
  /// standard errors and limits alike), whatever the weights sum to and
  /// whatever `units` says. Unset: as `units` says.
  std::optional<double> scale{};
  /// The units the caller asked for: COUNT gives weighted totals, with their
  /// variances, whatever the weights sum to (weights that happen to sum to 1
  /// give totals, not proportions); PROPORTION and PERCENT give proportions.
  /// Unset: proportions when the weights sum to 1 within 1e-6, else weighted
  /// totals.
  std::optional<TableUnits> units{};
  /// The names of the row and column variables, for messages.
  std::string row_name = "row";
  std::string col_name = "col";
};

struct TabulateResult {
  /// One cell per (row, column) pair that a record of weight other than 0
  /// holds, in table order.
  std::vector<CellEst> cells{};
  /// The tests of a two-way table.
  std::optional<TableStats> stats{};
  /// The level labels in table order.
  std::vector<std::string> row_labels{};
  std::vector<std::string> col_labels{};
};

[[nodiscard]] TabulateResult _tabulate(const TabulateArgs& args);

}  // namespace oru::engine::categorical
