#pragma once
// Normalisation kernel: weights scaled so that their total, or their total
// within each domain, equals a target; and the canonical form of raking
// controls. Pure functions over arrays and codes.
#include <optional>
#include <span>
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

/// Scales `wgt` to `control` (unset: the row count), over the whole input or
/// within each domain of `by`. A zero current total gets the factor 1.0 when
/// its target is 0 and 0.0 otherwise. KeyError "Control mapping is missing key
/// for domain: 'b'" when a mapping lacks a domain present in the data;
/// ValueError for a mapping without domains.
[[nodiscard]] NormalizeResult _normalize(std::span<const double> wgt, const WeightControl& control = {},
                                         const DomainLabels* by = nullptr);

/// The controls with every category key canonicalised by to_stringnumber
/// (a later key that canonicalises alike wins), empty margins left out;
/// unset when no margin is left.
[[nodiscard]] std::optional<ControlsType> _normalize_controls_like(const std::optional<ControlsType>& x);

}  // namespace oru::engine::weighting
