#pragma once
// The sample-size calculator: design settings (population size, design
// effect, response rate), once for the whole population or per stratum, and
// fluent calculations whose result stays on the calculator and prints as a
// table.
//
//   oru::SampSize s({.pop_size = 5000, .deff = 1.5, .resp_rate = 0.8});
//   s.estimate_prop(0.5, 0.05);                 // 385 → 358 → 537 → 672
//   std::cout << s << '\n';                     // a titled panel at width 88
//
//   oru::SampSize strat({.deff = oru::CategoryMap<double>{{"north", 1.2}, {"south", 1.5}},
//                        .stratified = true});
//   strat.compare_props(0.5, 0.3);              // one pair of group sizes per stratum
//   oru::frame::DataFrame t = strat.to_frame(); // stratum, group, n0, n1_fpc, n2_deff, n
//
// The records convert to plain mappings with to_dict() (reading the result
// needs <nlohmann/json.hpp>): one entry per field in field order, and for the
// tagged records (the targets and Size) their tag under "type".
//
// Every calculation runs its stages in one order: base size, finite-population
// correction (only with a population size), design effect, non-response; each
// stage rounds up. A calculation records its parameter first and replaces the
// stored result only when it completes: a failed one leaves the earlier result.
//
// Inputs outside their ranges are refused with oru::ValueError naming the
// argument (per stratum as p['north']) and its range: proportions and power
// in (0, 1) ("p must be in (0,1); got 50"), margins and standard deviations
// finite and > 0 (the margin of a proportion also below 1), allocation ratios
// finite and > 0, design effects finite and >= 0, alpha in (0, 1), the means
// of compare_means and the delta of compare_props finite numbers ("mu1 must
// be a finite number; got inf"), a population size finite; two groups that
// differ by exactly the margin (equal proportions or means with no margin)
// would need an infinite size and are refused naming them, and so are two
// finite means whose difference is beyond the range of a real ("the difference
// of the means (mu1 - mu2) is too large: …"). Values that differ by any
// amount are sized: the sizes depend only on the ratios of the inputs, so a
// problem stated in any unit gets the same sizes. A var_mode that is
// none of PropVarMode's members is refused like a method ("Invalid var_mode:
// bogus"). Every size is at least 1; a size too large to compute (beyond the
// range of a real number) is refused with oru::OverflowError.
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "oru/category.hpp"
#include "oru/core/enumerations.hpp"
#include "oru/size/values.hpp"
#include "oru/ui/printing.hpp"
#include "oru/ui/renderable.hpp"
#include "oru/value.hpp"

namespace oru::frame {
class DataFrame;
}  // namespace oru::frame

namespace oru {

namespace detail {
struct SampSizeAccess;
}  // namespace detail

/// The design settings of one calculator. A mutable record: a field changed
/// through SampSize::configs() changes every later calculation.
struct SampSizeConfigs {
  bool stratified = false;
  PopSizeValue pop_size{};
  SizeValue deff = 1.0;
  SizeValue resp_rate = 1.0;
  /// The allocation unit (a cluster size, a minimum take); kept, read by no calculation.
  SizeValue alloc_unit = 1;

  [[nodiscard]] nlohmann::ordered_json to_dict() const;
  friend bool operator==(const SampSizeConfigs&, const SampSizeConfigs&) = default;
};

/// Objective: estimate one proportion within a margin of error.
struct TargetProp {
  static constexpr std::string_view tag = "prop";
  double p;
  double moe;
  double alpha = 0.05;
  [[nodiscard]] nlohmann::ordered_json to_dict() const;
  friend bool operator==(const TargetProp&, const TargetProp&) = default;
};

/// Objective: estimate one mean within a margin of error.
struct TargetMean {
  static constexpr std::string_view tag = "mean";
  double sigma;
  double moe;
  double alpha = 0.05;
  [[nodiscard]] nlohmann::ordered_json to_dict() const;
  friend bool operator==(const TargetMean&, const TargetMean&) = default;
};

/// Objective: compare two proportions.
struct TargetTwoProps {
  static constexpr std::string_view tag = "two_prop";
  double p1;
  double p2;
  double alloc_ratio = 1.0;
  double alpha = 0.05;
  double power = 0.8;
  [[nodiscard]] nlohmann::ordered_json to_dict() const;
  friend bool operator==(const TargetTwoProps&, const TargetTwoProps&) = default;
};

/// Objective: compare two means.
struct TargetTwoMeans {
  static constexpr std::string_view tag = "two_mean";
  double mu1;
  double mu2;
  double alloc_ratio = 1.0;
  double alpha = 0.05;
  double power = 0.8;
  [[nodiscard]] nlohmann::ordered_json to_dict() const;
  friend bool operator==(const TargetTwoMeans&, const TargetTwoMeans&) = default;
};

using Target = std::variant<TargetProp, TargetMean, TargetTwoProps, TargetTwoMeans>;

/// One size: a whole number (one group), or the pair of group sizes of a
/// two-group comparison, group 1 first.
using SizeCell = std::variant<Number, std::pair<Number, Number>>;

/// One result row, used as a const value.
struct Size {
  static constexpr std::string_view tag = "size";
  /// The stratum key; unset for the whole population.
  std::optional<Category> stratum{};
  /// The base size.
  SizeCell n0 = Number{std::int64_t{0}};
  /// After the finite-population correction.
  std::optional<SizeCell> n1_fpc{};
  /// After the design effect.
  std::optional<SizeCell> n2_deff{};
  /// After non-response: the number of units to select.
  SizeCell n = Number{std::int64_t{0}};

  [[nodiscard]] nlohmann::ordered_json to_dict() const;
  friend bool operator==(const Size&, const Size&) = default;
};

/// The stored result: one Size (not stratified) or one per stratum.
using SizeResult = std::variant<Size, std::vector<Size>>;

// Options of the calculator's construction and calculations.

struct SampSizeOptions {
  PopSizeValue pop_size{};
  SizeValue deff = 1.0;
  SizeValue resp_rate = 1.0;
  SizeValue alloc_unit = 1;
  bool stratified = false;
  /// Number of strata (keys 0 .. n_strata - 1) when stratified and no
  /// setting is a map.
  std::optional<std::int64_t> n_strata{};
};

struct EstimatePropOptions {
  /// WALD or FLEISS.
  MethodChoice method = OnePropSizeMethod::WALD;
  SizeValue alpha = 0.05;
};

struct EstimateMeanOptions {
  /// WALD only.
  MethodChoice method = OnePropSizeMethod::WALD;
  SizeValue alpha = 0.05;
};

struct ComparePropsOptions {
  bool two_sides = true;
  /// Margin of the comparison; 0 tests for a difference.
  SizeValue delta = 0.0;
  /// n1 / n2.
  SizeValue alloc_ratio = 1.0;
  MethodChoice method = TwoPropsSizeMethod::WALD;
  SizeValue alpha = 0.05;
  SizeValue power = 0.8;
  MethodChoice var_mode = PropVarMode::ALT_PROPS;
};

struct CompareMeansOptions {
  MethodChoice method = OnePropSizeMethod::WALD;
  SizeValue alloc_ratio = 1.0;
  SizeValue alpha = 0.05;
  SizeValue power = 0.8;
  /// The common standard deviation of the two groups; unset takes the one
  /// of this calculator's last successful estimate_mean.
  std::optional<SizeValue> sigma{};
};

struct SizeTableOptions {
  /// "stratum", "group", "n0", "n1_fpc", "n2_deff" or "n"; unset picks
  /// stratum, else group, else n.
  std::optional<std::string> order_by{};
  bool ascending = true;
  /// Labels in natural order (region2 before region10).
  bool natural = true;
  /// Overall-like strata ("overall", "all", "national", "") first.
  bool overall_first = true;
  /// Labels of the groups of a comparison (default g1, g2).
  std::optional<std::vector<std::string>> group_labels{};
  /// Unset: whether the calculator is stratified.
  std::optional<bool> include_stratum{};
};

class SampSize {
 public:
  using Options = SampSizeOptions;

  /// ValueError "pop_size, deff, resp_rate, and alloc_unit must be scalar
  /// when stratified=False"; ValueError "n_strata must be a positive integer
  /// when stratified=True and all other parameters are scalar"; ValueError
  /// "n_strata is too large: … strata would not fit in memory", before
  /// anything is allocated; the key errors of per-stratum maps that disagree.
  explicit SampSize(const SampSizeOptions& options = {});

  // ---- state ----
  [[nodiscard]] const SampSizeConfigs& configs() const noexcept { return configs_; }
  [[nodiscard]] SampSizeConfigs& configs() noexcept { return configs_; }
  [[nodiscard]] const std::optional<Target>& target() const noexcept { return target_; }
  [[nodiscard]] const std::optional<SizeResult>& size() const noexcept { return size_; }
  [[nodiscard]] std::optional<PopParam> param() const noexcept { return param_; }

  // ---- calculations ----
  /// Size to estimate a proportion `p` within the margin `moe`.
  SampSize& estimate_prop(const SizeValue& p, const SizeValue& moe, const EstimatePropOptions& options = {});
  /// Size to estimate a mean of standard deviation `sigma` within `moe`.
  SampSize& estimate_mean(const SizeValue& sigma, const SizeValue& moe, const EstimateMeanOptions& options = {});
  /// Group sizes to detect the difference between `p1` and `p2`.
  SampSize& compare_props(const SizeValue& p1, const SizeValue& p2, const ComparePropsOptions& options = {});
  /// Group sizes to detect the difference between the means `mu1` and `mu2`
  /// (two-sided test, equal variances). ValueError, with the calculator left
  /// unchanged, when no standard deviation is given or recorded.
  SampSize& compare_means(const SizeValue& mu1, const SizeValue& mu2, const CompareMeansOptions& options = {});

  // ---- the result as a table ----
  /// Columns stratum (when included), group (comparisons), n0, n1_fpc,
  /// n2_deff, n; one row per stratum and group.
  [[nodiscard]] frame::DataFrame to_frame(const SizeTableOptions& options = {}) const;

  // ---- rendering ----
  /// The table inside a titled panel, drawn at the print width (default 88);
  /// the plain-text table when the result table cannot be built. Every line
  /// starts with two blanks; no final line break.
  [[nodiscard]] std::string to_string() const;
  /// The same as to_string().
  [[nodiscard]] std::string repr() const { return to_string(); }
  /// The result table for callers that compose their own output.
  [[nodiscard]] console::Table to_styled_table(std::optional<std::string> title = std::nullopt) const;
  /// The console drawing: the table, inside a panel when panels are on.
  [[nodiscard]] console::Renderable render() const;

  // ---- key and panel records of the rendering ----
  /// One piece of a natural-order key: text, or a run of digits (held
  /// without leading zeros, compared by value).
  struct NatChunk {
    bool number = false;
    std::string text{};
    friend bool operator==(const NatChunk&, const NatChunk&) = default;
  };
  /// Natural-order key: overall-like labels (rank 0) first, then the others by
  /// their pieces, digit runs by value.
  struct NatKey {
    int rank = 0;
    std::vector<NatChunk> chunks{};
    friend bool operator==(const NatKey&, const NatKey&) = default;
    friend bool operator<(const NatKey& a, const NatKey& b);
  };

  struct PanelSettings {
    bool show = true;
    std::optional<std::string> title{};
    std::string border{};
    friend bool operator==(const PanelSettings&, const PanelSettings&) = default;
  };

  // ---- class settings (shared by every calculator) ----
  static ui::printing::PrintWidthSetting PRINT_WIDTH;
  /// Sets (or clears) PRINT_WIDTH; ValueError "print width must be > 20 characters.".
  static void set_default_print_width(std::optional<int> width);
  [[nodiscard]] static bool print_panel();
  static void set_print_panel(bool on);
  [[nodiscard]] static std::optional<std::string> panel_title();
  /// Unset draws the panel without a title.
  static void set_panel_title(std::optional<std::string> title);
  [[nodiscard]] static std::string panel_border();
  static void set_panel_border(std::string border);

 private:
  friend struct detail::SampSizeAccess;

  /// The stored rows, flat, in stored order.
  [[nodiscard]] std::vector<Size> _iter_sizes() const;
  /// The result as plain text ("<no sizes>" when there is none).
  [[nodiscard]] std::string _format_table_ascii() const;
  /// The text of one size: a whole number (within 1e-09) without decimals,
  /// else one decimal (ties to even); anything else its plain text.
  [[nodiscard]] static std::string _fmt_num(const Value& x);
  [[nodiscard]] static std::string _fmt_num(double x) { return _fmt_num(Value(x)); }

  /// The natural-order key of a label.
  [[nodiscard]] static NatKey _nat_key(const std::optional<Category>& label);

  /// Indents every line of `text` by `indent` blanks (trailing line feeds
  /// dropped); surround adds a line feed before and after.
  [[nodiscard]] static std::string _pad_and_surround(std::string_view text, int indent = 2, bool surround = false);

  /// Panel switch, title and border of a rendering: the class settings, the
  /// panel switch and theme border of the printing module, then
  /// ORU_PRINT_PANEL ("0", "false", "off", "no" in any case: off; any other
  /// value: on).
  [[nodiscard]] static PanelSettings _panel_settings_for(const SampSize& obj, std::string_view feature_key = "sampsize.results");
  /// The print width of a rendering: the shared resolver for the calculator
  /// with `default_`, then with `default_` alone, then with its own default.
  [[nodiscard]] static int _resolve_width_for(const SampSize& obj, int default_ = 88);

  SampSizeConfigs configs_;
  std::optional<PopParam> param_{};
  std::optional<Target> target_{};
  std::optional<SizeResult> size_{};
  /// The standard deviation of the last successful estimate_mean, per
  /// stratum when stratified: what compare_means falls back on.
  std::optional<SizeValue> mean_sigma_{};
};

/// Writes the text form, with its escape codes only where the stream is a
/// terminal (console::write_styled).
std::ostream& operator<<(std::ostream& os, const SampSize& s);

}  // namespace oru
