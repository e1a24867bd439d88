#pragma once
// Linear calibration kernel: g-weights g = 1 + (X·λ) / s such that the
// weighted column totals of X with w·g meet the given totals, over all
// records or separately per domain (one k × k solve per domain).
#include <span>
#include <variant>
#include <vector>

#include "oru/core/matrix.hpp"
#include "engine/weighting/labels.hpp"
#include "oru/weighting/types.hpp"

namespace oru::engine::weighting {

/// A scale: one number for every record, or one per record.
using ScaleArg = std::variant<double, std::vector<double>>;

struct CalibrateArgs {
  std::span<const double> samp_weight{};
  /// n × k, row-major.
  const Matrix* aux_vars = nullptr;
  MatrixControl control{};
  /// Null: one calibration over all records.
  const DomainLabels* domain = nullptr;
  ScaleArg scale = 1.0;
  bool bounded = false;
  bool additive = false;
};

/// The calibrated weights w·g (or g itself when `additive`). Records of a
/// domain without a control keep g = 1. ValueError "The control totals (2)
/// must match the auxiliary columns (1): give one total per column." (with
/// " of domain 'S'" after "totals" in a domain) and for a scale that is not
/// a finite number; a scale of 0 or less counts as 1e-10 of the largest
/// scale. When the system is singular the pseudo-inverse is used. Whatever
/// the route, if the weights miss a total by more than 1e-6 of that total's
/// own scale (Σ|x_ij·w_i| over the group, plus |t_j|), ValueError
/// "Calibration cannot meet the control totals ..." instead of returning
/// unmet controls.
[[nodiscard]] std::vector<double> _calibrate(const CalibrateArgs& args);

/// λ of one group: the solution of (Xᵀ·diag(w/s)·X)·λ = tx − Xᵀ·w; `s`
/// holds one scale per record or one for every record. `rows` selects the
/// records (all when empty). The rank is decided on the equilibrated system,
/// so that it does not depend on the unit of any column. Sets *singular when
/// the pseudo-inverse was needed.
[[nodiscard]] std::vector<double> _core_matrix(std::span<const double> w, const Matrix& X, std::span<const double> s,
                                               std::span<const double> tx, std::span<const std::size_t> rows = {},
                                               bool* singular = nullptr);

}  // namespace oru::engine::weighting
