#pragma once
// Estimation results: ParamEst, one row of an estimate, and Estimate, the
// result of an estimation request with its rows, covariance matrix, design
// counts and presentation settings.
//
// Rendering an Estimate (render(), to_string()) needs oru/ui/console.hpp;
// reading its data tables (to_frame(), to_frame_printable()) needs
// oru/frame/dataframe.hpp; setting Estimate::PRINT_WIDTH needs
// oru/ui/printing.hpp; reading to_dict() needs <nlohmann/json.hpp>.
#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "oru/category.hpp"
#include "oru/core/enumerations.hpp"
#include "oru/core/matrix.hpp"
#include "oru/value.hpp"

namespace oru::console {
class Renderable;
}  // namespace oru::console
namespace oru::frame {
class DataFrame;
}  // namespace oru::frame
namespace oru::ui::printing {
class PrintWidthSetting;
}  // namespace oru::ui::printing

namespace oru {

namespace detail {
struct EstimateAccess;
}  // namespace detail

/// One estimate: a population parameter of one analysis variable, optionally
/// for one category of it and one domain, with its standard error,
/// coefficient of variation, confidence limits and design effect.
///
/// An aggregate built with designated initialisers; `y`, `est`, `se`, `cv`,
/// `lci` and `uci` must be given (they have no default, so an omitted one is
/// flagged by the compiler's missing-initialiser warning), the rest default
/// to unset. Values are stored as given, nothing is converted or checked.
/// Rows are values: a changed row is a new row built from the old one's fields.
///
///   ParamEst{.y = "income", .est = 1.5, .se = 0.1, .cv = 0.1 / 1.5, .lci = 1.3, .uci = 1.7}
struct ParamEst {
  /// Names of the domain columns; unset without domains.
  std::optional<std::vector<std::string>> by{};
  /// The domain's level in each domain column, in the order of `by`.
  std::optional<std::vector<Category>> by_level{};
  /// Name of the analysis variable.
  std::string y;
  /// The category of `y` the row estimates (proportions, categorical means and totals).
  std::optional<Category> y_level{};
  /// Name of the denominator variable of a ratio.
  std::optional<std::string> x{};
  /// Category of `x` (carried along; no estimator sets it).
  std::optional<Category> x_level{};
  /// Point estimate.
  Number est;
  /// Standard error.
  Number se;
  /// Coefficient of variation, se / est (+infinity when est is 0).
  Number cv;
  /// Lower confidence limit.
  Number lci;
  /// Upper confidence limit.
  Number uci;
  /// Design effect; unset when not asked for or not computable.
  std::optional<Number> deff{};

  /// The row as a mapping, keys in the order y, est, se, cv, lci, uci, by,
  /// by_level, y_level, x, x_level, deff. Unset fields are null, the domain
  /// tuples are arrays, integers stay integers and reals (NaN and infinities
  /// included) stay reals.
  [[nodiscard]] nlohmann::ordered_json to_dict() const;

  /// Field by field; numbers compare by kind and value (NaN equals nothing).
  friend bool operator==(const ParamEst&, const ParamEst&) = default;
};

namespace detail {
/// The value fields of a row in display order: the columns that take
/// per-column decimals and are shown right-justified.
inline constexpr std::array<std::string_view, 6> DECIMAL_KEYS{"est", "se", "lci", "uci", "cv", "deff"};
}  // namespace detail

/// Decimals per value column, by column name.
using DecimalsMap = std::map<std::string, int, std::less<>>;
/// A decimals setting: unset, one number of decimals for every value column,
/// or decimals per column (the others keep their defaults).
using DecimalsSetting = std::variant<std::monostate, int, DecimalsMap>;

/// The class-wide decimals setting of Estimate (Estimate::DECIMALS). Stored
/// as given, without checks; reads and writes are thread-safe.
class ClassDecimals {
 public:
  constexpr ClassDecimals() noexcept = default;
  ClassDecimals(const ClassDecimals&) = delete;
  ClassDecimals& operator=(const ClassDecimals&) = delete;

  [[nodiscard]] DecimalsSetting get() const;
  void set(DecimalsSetting setting);
};

/// The result of an estimation request: the estimate rows, their covariance
/// matrix, the variance method, the design counts and degrees of freedom,
/// the significance level, and the presentation settings (print width,
/// decimals, layout).
///
/// The data fields are plain public members, filled by whoever builds the
/// result; the presentation settings are validated by their setters. An
/// Estimate owns copies of its rows and its matrix.
class Estimate {
 public:
  /// An empty result for `param` at significance level `alpha` (stored as given).
  explicit Estimate(PopParam param, double alpha = 0.05) : param(param), alpha(alpha) {}

  /// The estimated parameter.
  PopParam param;
  /// Quantile rule of the result.
  QuantileMethod q_method = QuantileMethod::LINEAR;
  /// Significance level of the confidence limits.
  double alpha;
  /// The result rows, in the order the builder gives them.
  std::vector<ParamEst> estimates{};
  /// Covariance of the estimates, in row order; 0 x 0 when not computed:
  /// on the replicate road, and for a Taylor request of more than 1,000
  /// estimates (a variable's categories times its domains) or of a
  /// covariance that would need more than 1 GiB, whose variances are then
  /// computed estimate by estimate.
  Matrix covariance{};
  /// The design's strata.
  std::vector<Category> strata{};
  /// Strata with a single primary unit.
  std::vector<Category> singletons{};
  /// The domain values.
  std::vector<Category> domains{};
  /// Variance estimation method.
  EstMethod method = EstMethod::TAYLOR;
  /// Number of strata.
  std::int64_t n_strata = 0;
  /// Number of primary sampling units.
  std::int64_t n_psus = 0;
  /// Design degrees of freedom.
  std::int64_t degrees_freedom = 0;
  /// Whether the analysis variable was taken as categorical.
  bool as_factor = false;

  // ---- presentation settings ----

  /// Sets (or, with std::nullopt, clears) this result's print width; oru::ValueError
  /// "print width must be > 20 characters." for 20 or less, the setting unchanged.
  Estimate& set_print_width(std::optional<int> width);
  /// This result's own width setting (not the width rendering will use).
  [[nodiscard]] std::optional<int> print_width() const noexcept { return print_width_; }
  /// Sets (or clears) PRINT_WIDTH, the width of every Estimate without its own;
  /// oru::ValueError "class print width must be > 20 characters." for 20 or less.
  static void set_default_print_width(std::optional<int> width);

  /// The stored decimals setting.
  [[nodiscard]] const DecimalsSetting& decimals() const noexcept;
  /// Stores a decimals setting. A mapping may name only the columns of
  /// detail::DECIMAL_KEYS (oru::ValueError "Unknown decimals key; allowed: ('est',
  /// 'se', 'lci', 'uci', 'cv', 'deff')" otherwise, the setting unchanged);
  /// values are not checked (a negative one makes rendering fail).
  void set_decimals(DecimalsSetting setting);

  /// The layout preference: "auto", "horizontal" or "vertical".
  [[nodiscard]] const std::string& layout() const noexcept { return layout_; }
  /// oru::ValueError "layout must be 'auto', 'horizontal', or 'vertical'" for
  /// anything else (case matters). The drawing is the same for every layout.
  void set_layout(std::string_view layout);

  /// The class-wide print width (see set_default_print_width).
  static ui::printing::PrintWidthSetting PRINT_WIDTH;
  /// The class-wide decimals, used while a result has no setting of its own.
  static ClassDecimals DECIMALS;

  // ---- export and rendering ----

  /// The mapping of every row (ParamEst::to_dict), in row order.
  [[nodiscard]] std::vector<nlohmann::ordered_json> to_dicts() const;
  /// One table row per estimate row, the twelve row fields as columns (in
  /// the order of ParamEst::to_dict), unset values null. No rows: an empty table.
  [[nodiscard]] frame::DataFrame to_frame() const;
  /// The display table: the domain columns named by the first row's `by`
  /// (the levels' texts, "None" for a row without levels), a category column
  /// named after `y` (proportions, or as_factor), then est, se, lci, uci, cv
  /// and deff where some row has them. No rows: an empty table.
  [[nodiscard]] frame::DataFrame to_frame_printable() const;
  /// The display table inside a panel titled "Estimate: [bold]MEAN[/bold]
  /// (TAYLOR)"; without rows the italic dim text "<no estimates>".
  [[nodiscard]] console::Renderable render() const;
  /// The drawing as styled terminal text at the resolved print width (120
  /// unless set otherwise); the short representation when drawing fails.
  [[nodiscard]] std::string to_string() const noexcept;
  /// Estimate(param=Mean, levels=2, df=30)
  [[nodiscard]] std::string repr() const;

 private:
  // Formatting steps of the display table; the library's tests reach them
  // through detail::EstimateAccess.
  friend struct detail::EstimateAccess;
  /// Decimals of a column: the setting in force (this result's, else
  /// DECIMALS): an integer for every column, or the mapping's value for
  /// `col`; else 2 for "cv" and 4 for any other column.
  [[nodiscard]] int _get_precision(std::string_view col) const;
  /// The text of one display cell: null gives ""; an integer its digits with
  /// thousands separators; a real fixed-point with _get_precision(col)
  /// decimals, correctly rounded (ties to even), "cv" in percent, est, se,
  /// lci and uci with thousands separators, "nan", "inf", "-inf" as such;
  /// anything else its text form. oru::ValueError for negative decimals.
  [[nodiscard]] std::string _format_val(std::string_view col, const Value& v) const;

  std::optional<int> print_width_{};
  // Null while unset. Held behind a pointer (replaced, never changed in
  // place) so that this header need not compile the setting's variant.
  std::shared_ptr<const DecimalsSetting> decimals_{};
  std::string layout_ = "auto";
};

/// Writes the text form, with its escape codes only where the stream is a
/// terminal (console::write_styled).
std::ostream& operator<<(std::ostream& os, const Estimate& e);

}  // namespace oru
