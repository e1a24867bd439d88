#pragma once
// Survey tables: CellEst (one cell), TableStats (the tests of independence
// of a two-way table) and Table, the result of Categorical::tabulate.
//
//   oru::Table t = sample.categorical().tabulate("sex", "region");
//   std::cout << t << "\n";                         // panel titled "Table"
//   t.set_decimals(2, {{"cv", 3}});                // presentation only
//   oru::frame::DataFrame wide = t.crosstab({"est", "se"});   // 0.512 ± 0.031
//   nlohmann::ordered_json j = t.to_dict();          // cells and tests
//
// A Table is a value: its data fields never change after construction (the
// copies update, fill_missing, add_estimate ... return new tables). Only its
// two presentation settings, decimals and print width, change in place.
//
// Rendering (render(), to_string()) needs oru/ui/console.hpp; reading
// to_frame() and crosstab() needs oru/frame/dataframe.hpp; reading to_dict()
// and to_records() needs <nlohmann/json.hpp>; setting Table::PRINT_WIDTH
// needs oru/ui/printing.hpp.
#include <array>
#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "oru/arg.hpp"
#include "oru/category.hpp"
#include "oru/core/containers.hpp"
#include "oru/core/enumerations.hpp"
#include "oru/estimation/estimate.hpp"

namespace oru::console {
class Renderable;
}  // namespace oru::console
namespace oru::frame {
class DataFrame;
}  // namespace oru::frame

namespace oru {

namespace detail {
struct TableAccess;
}  // namespace detail

/// One cell of a table: its row and column level labels ("" for the column
/// of a one-way table) and its estimate, standard error, coefficient of
/// variation and confidence limits. A plain record; nothing is checked.
struct CellEst {
  std::string rowvar;
  std::string colvar;
  Number est;
  Number se;
  Number cv;
  Number lci;
  Number uci;

  /// A cell from an estimate row: a text `y_level` split at "__by__" gives
  /// the row and column labels (two parts), or the row label alone (one
  /// part); three or more parts, or a level that is not text, give two
  /// empty labels. The values are copied unchanged.
  [[nodiscard]] static CellEst from_param(const ParamEst& param_est);
  /// {"rowvar", "colvar", "est", "se", "cv", "lci", "uci"}, values as stored.
  [[nodiscard]] nlohmann::ordered_json to_dict() const;

  friend bool operator==(const CellEst&, const CellEst&) = default;
};

/// The Pearson and likelihood-ratio tests of independence of a two-way
/// table, unadjusted (chi-square) and with the second-order Rao-Scott
/// correction (F).
struct TableStats {
  ChiSquare pearson_unadj;
  std::optional<FDist> pearson_adj;
  ChiSquare lr_unadj;
  std::optional<FDist> lr_adj;

  friend bool operator==(const TableStats&, const TableStats&) = default;
};

/// Arguments of the Table constructor.
struct TableArgs {
  TableType type = TableType::ONE_WAY;
  /// Name of the row variable.
  std::string rowvar{};
  /// Name of the column variable: unset for a one-way table, a non-empty
  /// text for a two-way table.
  std::optional<std::string> colvar{};
  std::vector<CellEst> estimates{};
  std::optional<TableStats> stats{};
  /// The row levels in their order (consulted when the cells are displayed).
  std::optional<std::vector<Category>> rowvals{};
  std::optional<std::vector<Category>> colvals{};
  /// Significance level of the cells' confidence limits, in (0, 1).
  double alpha = 0.05;
};

struct OneWayArgs {
  std::string rowvar{};
  std::vector<CellEst> estimates{};
  std::optional<TableStats> stats{};
  std::optional<std::vector<Category>> rowvals{};
  double alpha = 0.05;
};

struct TwoWayArgs {
  std::string rowvar{};
  std::string colvar{};
  std::vector<CellEst> estimates{};
  std::optional<TableStats> stats{};
  std::optional<std::vector<Category>> rowvals{};
  std::optional<std::vector<Category>> colvals{};
  double alpha = 0.05;
};

/// Fields of a copy (update, fill_missing): each not given by default.
struct TableChanges {
  /// A given row variable replaces the current one (under fill_missing too).
  std::optional<std::string> rowvar{};
  Arg<std::string> colvar{};
  Arg<std::vector<CellEst>> estimates{};
  Arg<TableStats> stats{};
  Arg<std::vector<Category>> rowvals{};
  Arg<std::vector<Category>> colvals{};
  /// A given level replaces the current one (under fill_missing too).
  std::optional<double> alpha{};
};

/// Options of Table::crosstab.
struct CrosstabOptions {
  /// Accepted; no case reads it.
  std::optional<std::string> by{};
  /// Decimals of every number in a composed cell text.
  int precision = 3;
  /// Replaces the missing values of the result when set.
  std::optional<Value> fill_missing{};
  /// "auto", "pm", "ci", "slash" or "comma" in any letter case; anything else is "auto".
  std::string cellfmt = "auto";
  bool sort_rows = true;
  bool sort_cols = true;
};

struct TableShowOptions {
  /// Decimals of the plain-text output for every column the table's own
  /// settings leave open.
  int decimals = 5;
  /// Styled output; false prints the plain-text table.
  bool use_rich = true;
};

struct TableStyleOptions {
  std::optional<DecimalsSetting> decimals{};
  std::optional<int> print_width{};
};

/// The class-wide decimals of Table (Table::DECIMALS), stored as given;
/// reads and writes are thread-safe.
class TableClassDecimals {
 public:
  constexpr TableClassDecimals() noexcept = default;
  TableClassDecimals(const TableClassDecimals&) = delete;
  TableClassDecimals& operator=(const TableClassDecimals&) = delete;

  [[nodiscard]] DecimalsSetting get() const;
  void set(DecimalsSetting setting);
};

class Table {
 public:
  /// Builds a table. MethodError (code "INVALID_RANGE") unless 0 < alpha < 1;
  /// MethodError (code "METHOD_NOT_APPLICABLE") when a ONE_WAY table has a
  /// colvar ("ONE_WAY tables must have colvar=None") or a TWO_WAY table has
  /// none or an empty one ("TWO_WAY tables must have a non-empty colvar").
  explicit Table(TableArgs args);
  [[nodiscard]] static Table one_way(OneWayArgs args);
  [[nodiscard]] static Table two_way(TwoWayArgs args);

  [[nodiscard]] TableType type() const noexcept { return type_; }
  [[nodiscard]] const std::string& rowvar() const noexcept { return rowvar_; }
  [[nodiscard]] const std::optional<std::string>& colvar() const noexcept { return colvar_; }
  [[nodiscard]] const std::vector<CellEst>& estimates() const noexcept { return estimates_; }
  [[nodiscard]] const std::optional<TableStats>& stats() const noexcept { return stats_; }
  [[nodiscard]] double alpha() const noexcept { return alpha_; }
  [[nodiscard]] const std::optional<std::vector<Category>>& rowvals() const noexcept { return rowvals_; }
  [[nodiscard]] const std::optional<std::vector<Category>>& colvals() const noexcept { return colvals_; }
  /// True exactly for a TWO_WAY table.
  [[nodiscard]] bool is_crosstab() const noexcept { return type_ == TableType::TWO_WAY; }

  // ---- presentation settings (the only state that changes) ----

  /// The per-table decimals setting, as stored.
  [[nodiscard]] const DecimalsSetting& decimals() const noexcept { return decimals_; }
  /// Stores a decimals setting as given (a mapping's keys are read only when rendering).
  Table& set_decimals(DecimalsSetting setting);
  /// Every key `every` decimals (when given), then each override. Neither:
  /// the setting is cleared. ValueError "Unknown key 'x'; allowed: ('est',
  /// 'se', 'cv', 'lci', 'uci')" for another key, the setting unchanged.
  Table& set_decimals(std::optional<int> every, const std::vector<std::pair<std::string, int>>& overrides);
  /// The per-table print width.
  [[nodiscard]] std::optional<int> print_width() const noexcept { return print_width_; }
  /// Unset clears; ValueError "print_width must be > 20 or None" for 20 or less.
  Table& set_print_width(std::optional<int> width);
  /// Applies the decimals, then the print width (each when given).
  Table& style(const TableStyleOptions& options);

  /// The class-wide print width and decimals.
  static ui::printing::PrintWidthSetting PRINT_WIDTH;
  static TableClassDecimals DECIMALS;

  // ---- copies ----

  [[nodiscard]] Table update(const TableChanges& changes = {}) const;
  [[nodiscard]] Table fill_missing(const TableChanges& changes = {}) const;
  [[nodiscard]] Table add_estimate(const CellEst& cell) const;
  [[nodiscard]] Table extend_estimates(const std::vector<CellEst>& cells) const;
  [[nodiscard]] Table add_param(const ParamEst& param_est) const;
  [[nodiscard]] Table extend_params(const std::vector<ParamEst>& params) const;
  /// Unset clears the statistics.
  [[nodiscard]] Table set_stats(std::optional<TableStats> stats) const;
  /// Replaces the level lists given; an unset one is kept.
  [[nodiscard]] Table set_levels(std::optional<std::vector<Category>> rowvals = std::nullopt,
                                 std::optional<std::vector<Category>> colvals = std::nullopt) const;

  // ---- export ----

  /// One mapping per cell (CellEst::to_dict), followed with meta by
  /// "table_type" ("One-Way" / "Two-Way") and "alpha".
  [[nodiscard]] std::vector<nlohmann::ordered_json> to_records(bool include_meta = true) const;
  /// The records with meta, without "cv"; no cells: no rows and no columns.
  [[nodiscard]] frame::DataFrame to_frame() const;
  /// {"type", "rowvar", "colvar", "alpha", "rowvals", "colvals", "estimates", "stats"}.
  [[nodiscard]] nlohmann::ordered_json to_dict() const;
  /// Prints the table to standard output, styled or (use_rich false) as plain text.
  void show(const TableShowOptions& options = {}) const;
  /// The wide view: one row per row level and, for a two-way table, one
  /// column per column level; one statistic as numbers, several composed
  /// into one text per cell.
  [[nodiscard]] frame::DataFrame crosstab(const std::vector<std::string>& stats = {"est"},
                                          const CrosstabOptions& options = {}) const;
  /// One statistic by name: crosstab("est") (a name held in a std::string s: crosstab({s})).
  [[nodiscard]] frame::DataFrame crosstab(const char* stat, const CrosstabOptions& options = {}) const;

  // ---- rendering ----

  /// A panel titled "Table": "Type=…" and "Alpha=…" in bold, then the cells.
  [[nodiscard]] console::Renderable render() const;
  /// The styled drawing at the resolved print width, indented by two blanks;
  /// the plain-text table when the drawing fails.
  [[nodiscard]] std::string to_string() const;
  /// Table(type=TWO_WAY, rowvar='sex', colvar='region', levels=2x4, n=8, alpha=0.05)
  [[nodiscard]] std::string repr() const;

 private:
  friend struct detail::TableAccess;

  /// The value keys of a cell, in order.
  static constexpr std::array<std::string_view, 5> DECIMAL_KEYS{"est", "se", "cv", "lci", "uci"};

  /// A setting as a mapping over the value keys (in key order), or unset.
  [[nodiscard]] static std::optional<DecimalsMap> _normalize_decimals(const DecimalsSetting& conf);
  /// Decimals of the five value keys: the table's setting, else the
  /// class-wide one, else `fallback_each` (a key a setting lacks takes it too).
  [[nodiscard]] DecimalsMap _decimals_map(int fallback_each) const;
  /// update (false) and fill_missing (true).
  [[nodiscard]] Table _merge(bool only_if_none, const TableChanges& changes) const;
  /// The print width: the resolver's answer for this table (default 88).
  [[nodiscard]] int _resolve_print_width(int default_ = 88) const;
  /// The plain-text form (meta line and grid, indented), the fallback of to_string().
  [[nodiscard]] std::string _plain_text() const;
  /// Indents every line of `text` (trailing line feeds removed); surround
  /// adds a line feed before and after. Unset gives "".
  [[nodiscard]] static std::string _pad_and_surround(std::optional<std::string_view> text, int indent = 2,
                                                     bool surround = false);

  TableType type_;
  std::string rowvar_;
  std::optional<std::string> colvar_;
  std::vector<CellEst> estimates_;
  std::optional<TableStats> stats_;
  double alpha_;
  std::optional<std::vector<Category>> rowvals_;
  std::optional<std::vector<Category>> colvals_;
  DecimalsSetting decimals_{};
  std::optional<int> print_width_{};
};

/// Writes the text form, with its escape codes only where the stream is a
/// terminal (console::write_styled).
std::ostream& operator<<(std::ostream& os, const Table& t);

/// The table module's plain-text grid and printing.
namespace tables {

/// Columns left-aligned and joined by " | ", a rule of "-" joined by "-+-"
/// under the header; no line feed at the end.
[[nodiscard]] std::string render_plain_table(const std::vector<std::string>& headers,
                                             const std::vector<std::vector<std::string>>& rows);
/// Prints `tbl` to `out`: styled (escape codes only where `out` is a terminal,
/// console::styles_stream), or as the plain-text table (with one line feed)
/// when use_rich is false or the styled drawing fails.
void show_table(const Table& tbl, const TableShowOptions& options, std::ostream& out);

}  // namespace tables

}  // namespace oru
