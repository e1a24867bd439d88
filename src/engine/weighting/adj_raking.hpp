#pragma once
// Raking kernel: iterative proportional fitting of a weight vector to
// marginal control totals, with optional bounds on the ratio of raked to
// initial weights; and control totals derived from adjustment factors.
//
// Margins arrive factorised (one code per row, ascending categories), so a
// pass costs one weighted count, one division and one gather per margin.
// Codes may be 1, 2 or 4 bytes each (see CompactLabels).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "oru/core/types.hpp"
#include "engine/weighting/labels.hpp"

namespace oru::engine::weighting {

/// One prepared margin: the category code of every row (a view of the
/// margin's labels, which must outlive it), the number of categories and the
/// control total of each category.
struct MarginStruct {
  CodeSpan indices{};
  std::size_t n_groups = 0;
  std::vector<double> targets{};
};

/// Margins by name, in raking order.
using Margins = std::vector<std::pair<std::string, DomainLabels>>;

/// A margin as the kernels read it: its name, the code of every row and the
/// levels (views of labels that must outlive it).
struct MarginView {
  std::string name;
  CodeSpan codes{};
  std::span<const Value> levels{};
};

/// Views of margins, in their order.
[[nodiscard]] std::vector<MarginView> margin_views(const Margins& margins);
[[nodiscard]] std::vector<MarginView> margin_views(const std::vector<std::pair<std::string, CompactLabels>>& margins);

struct RakeArgs {
  std::optional<double> ll_bound{};
  std::optional<double> up_bound{};
  double tol = 0.0001;
  std::int64_t max_iter = 100;
  bool display_iter = false;
};

/// How a raking ended: whether the convergence test was met, and the largest
/// relative change of the last pass (NaN when none ran).
struct RakeReport {
  bool converged = false;
  double max_rel_diff = 0.0;
};

/// One MarginStruct per margin. ValueError "Margin 'm' length mismatch.
/// Expected n, got k." and "Control total missing for domain value 'v' in
/// margin 'm'."; KeyError naming a margin absent from `control`.
[[nodiscard]] std::vector<MarginStruct> _prepare_margins(std::size_t n, std::span<const MarginView> margins,
                                                         const ControlsType& control);

/// The raked weights (see RakeArgs). Prints the iteration lines when asked,
/// and "Warning: Raking did not converge after N iterations." when the
/// largest relative change never fell below tol; `report`, when given,
/// receives how the raking ended. ValueError "Raking failed: Weight ratios
/// exceeded specified bounds. Check `ll_bound` and `up_bound`.".
[[nodiscard]] std::vector<double> _rake(std::span<const double> wgt, std::span<const MarginView> margins,
                                        const ControlsType& control, const RakeArgs& args = {},
                                        RakeReport* report = nullptr);
[[nodiscard]] std::vector<double> _rake(std::span<const double> wgt, const Margins& margins,
                                        const ControlsType& control, const RakeArgs& args = {},
                                        RakeReport* report = nullptr);

/// (converged, largest relative difference |c − p| / (|p| + 1e-8·m)), m the
/// mean of |p| (1 when every p is 0), so that the test does not depend on
/// the weights' scale.
[[nodiscard]] std::pair<bool, double> _check_raking_convergence(std::span<const double> current_wgts,
                                                                std::span<const double> prev_weights, double tol);

/// True when every ratio raked / initial over rows of non-zero initial weight
/// lies within the bounds (inclusive).
[[nodiscard]] bool _check_raking_bounds(std::span<const double> raked_wgts, std::span<const double> initial_wgts,
                                        std::optional<double> ll_bound, std::optional<double> up_bound);

/// Control totals from per-category factors: each category's weighted total
/// times its factor, rescaled per margin to the current total weight (unless
/// they meet it within a relative 1e-8).
[[nodiscard]] ControlsType _calculate_controls_from_factors(std::span<const double> wgts,
                                                            std::span<const MarginView> margins,
                                                            const ControlsType& factors);
[[nodiscard]] ControlsType _calculate_controls_from_factors(std::span<const double> wgts, const Margins& margins,
                                                            const ControlsType& factors);

}  // namespace oru::engine::weighting
