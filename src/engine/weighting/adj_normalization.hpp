#pragma once
// Normalisation kernel: weights scaled so that their total, or their total
// within each domain, equals a target; and the canonical form of raking
// controls. Pure functions over arrays and codes.
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "oru/core/types.hpp"
#include "engine/weighting/labels.hpp"
#include "oru/weighting/types.hpp"

namespace oru::engine::weighting {

struct NormalizeResult {
  /// The scaled weights, one per row.
  std::vector<double> wgt{};
  /// Without domains: the factor and the target.
  double factor = 1.0;
  double target = 0.0;
  /// With domains: per domain key (ascending), the factor and the target.
  DomainKeyMap factors{};
  DomainKeyMap targets{};
};

/// The factor that scales a weight total `current` to `target`: their ratio,
/// or, for a total of 0, 1.0 when the target is 0 and 0.0 otherwise (the
/// weights stay 0, so a target that is not 0 is then not met).
[[nodiscard]] double _scale_factor(double current, double target);

/// Scales `wgt` to `control` (unset: the row count), over the whole input or
/// within each domain of `by`; factors follow _scale_factor. KeyError "Control
/// mapping is missing key for domain: 'b'" when a mapping lacks a domain
/// present in the data; ValueError for a mapping without domains.
[[nodiscard]] NormalizeResult _normalize(std::span<const double> wgt, const WeightControl& control = {},
                                         const DomainLabels* by = nullptr);

/// The domains of `by` (ascending) whose weights in `wgt` add up to 0 while
/// their target is not 0, each with that target: scaling leaves them at 0, so
/// their target cannot be met. Targets as _normalize takes them (unset: the
/// row count), except that a domain a mapping does not name is left out.
/// Without `by` the whole input is one domain, keyed by an unset value.
[[nodiscard]] std::vector<std::pair<Value, double>> _weightless_domains(std::span<const double> wgt,
                                                                        const WeightControl& control,
                                                                        const DomainLabels* by);

/// The controls with every category key canonicalised by to_stringnumber
/// (a later key that canonicalises alike wins), empty margins left out;
/// unset when no margin is left.
[[nodiscard]] std::optional<ControlsType> _normalize_controls_like(const std::optional<ControlsType>& x);

}  // namespace oru::engine::weighting
