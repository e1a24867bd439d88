#pragma once
// Post-stratification kernel: totals or factors per domain, the domains of
// the data and of the totals checked against each other, then normalisation.
#include <span>
#include <utility>
#include <vector>

#include "engine/weighting/labels.hpp"
#include "oru/weighting/types.hpp"

namespace oru::engine::weighting {

/// The distinct domain keys of the labels, ascending.
[[nodiscard]] std::vector<Value> _get_unique_keys_efficient(const DomainLabels& by);

/// The domains of `by` whose weights in `wgt` add up to 0 while their total
/// is not 0, as the normalisation kernel's _weightless_domains names them,
/// with the totals `control`, or, unset, `factor` times the total of `wgt`.
/// Without `by` the whole input is one domain, keyed by an unset value.
[[nodiscard]] std::vector<std::pair<Value, double>> _weightless_domains(std::span<const double> wgt,
                                                                        const WeightControl& control,
                                                                        const WeightControl& factor,
                                                                        const DomainLabels* by);

/// Post-stratified weights. A factor becomes a total by multiplying it with
/// the total of `wgt`; totals win over factors. ValueError "Domain mismatch in
/// post-stratification." (with the lists of keys on further lines) when the
/// keys of a mapping and of the data differ; a domain of the data that
/// `_weightless_domains` names counts as missing from the data.
[[nodiscard]] std::vector<double> _poststratify(std::span<const double> wgt, const WeightControl& control,
                                                const WeightControl& factor, const DomainLabels* by);

}  // namespace oru::engine::weighting
