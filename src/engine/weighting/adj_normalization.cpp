/*
 * Scales weights to a target total, for the whole input or domain by domain. _normalize and
 * _weightless_domains derive sums and targets through the same helpers, so they agree on what each
 * domain should reach. _normalize multiplies by the resulting factors and raises nothing when a
 * weightless domain misses its target; _weightless_domains is how a caller learns of that.
 */
#include "engine/weighting/adj_normalization.hpp"

#include <algorithm>
#include <string>

#include "frame/detail/keys.hpp"
#include "oru/exceptions.hpp"
#include "oru/utils/checks.hpp"

namespace oru::engine::weighting {

namespace {

/// The target of the whole input: `control` when it is a number, else the
/// row count (unset) or 0 (a mapping, which names no domain here).
double whole_target(const WeightControl& control, std::size_t n_rows) {
  if (control.is_number()) return control.number();
  // _normalize refuses a mapping before it gets here, so the 0 serves _weightless_domains, which
  // then reports nothing.
  return control.is_unset() ? static_cast<double>(n_rows) : 0.0;
}

/// Each domain's target: its row count (unset), the number, or the mapping's
/// value. A domain the mapping lacks is refused with a KeyError when
/// `require_all`, else gets 0.
std::vector<double> domain_targets(const WeightControl& control, const DomainLabels& by, bool require_all) {
  std::vector<double> targets(by.n_groups(), 0.0);
  if (control.is_unset()) {
    // Rows of weight 0 count too. Weights 2 and 6 in one domain get the target 2, hence the factor
    // 0.25 and a mean weight of 1.
    for (const std::uint32_t c : by.codes) targets[c] += 1.0;
  } else if (control.is_map()) {
    // Runs over the domains of the data, so mapping keys that the data lack are ignored here;
    // _poststratify checks for those itself.
    for (std::size_t g = 0; g < targets.size(); ++g) {
      const double* t = control.map().find(by.levels[g]);
      if (t != nullptr)
        targets[g] = *t;
      else if (require_all)
        throw KeyError("Control mapping is missing key for domain: " + by.levels[g].repr());
    }
  } else {
    // Each domain gets the full number, not a share of it: 100 over three domains aims at 300 in
    // all.
    for (auto& t : targets) t = control.number();
  }
  return targets;
}

}  // namespace

// The zero total is handled first, so the division never meets it; 40 scaled to 100 gives 2.5.
// _adjust_nr also relies on the 1.0 for classes without weight.
double _scale_factor(double current, double target) {
  if (current == 0.0) return target == 0.0 ? 1.0 : 0.0;
  return target / current;
}

NormalizeResult _normalize(std::span<const double> wgt, const WeightControl& control, const DomainLabels* by) {
  NormalizeResult out;
  // The scaled weights are written once, straight from the input.
  if (by == nullptr) {
    if (control.is_map()) throw TypeError("A control mapping needs domains: pass `by`.");
    double sum = 0.0;
    for (const double w : wgt) sum += w;
    const double target = whole_target(control, wgt.size());
    const double f = _scale_factor(sum, target);
    frame::detail::resize_large(out.wgt, wgt.size());
    for (std::size_t i = 0; i < wgt.size(); ++i) out.wgt[i] = wgt[i] * f;
    out.factor = f;
    out.target = target;
    return out;
  }
  if (by->n_rows() != wgt.size()) throw ValueError("Domain labels and weights must have the same length.");
  const std::size_t k = by->n_groups();
  const std::vector<double> sums = sum_by_code(wgt, by->codes, k);
  const std::vector<double> targets = domain_targets(control, *by, true);
  std::vector<double> factors(k);
  for (std::size_t g = 0; g < k; ++g) factors[g] = _scale_factor(sums[g], targets[g]);
  frame::detail::resize_large(out.wgt, wgt.size());
  for (std::size_t i = 0; i < wgt.size(); ++i) out.wgt[i] = wgt[i] * factors[by->codes[i]];
  // With domains only these maps are filled; the scalar factor and target keep their defaults.
  for (std::size_t g = 0; g < k; ++g) {
    out.factors.set(by->levels[g], factors[g]);
    out.targets.set(by->levels[g], targets[g]);
  }
  return out;
}

std::vector<std::pair<Value, double>> _weightless_domains(std::span<const double> wgt, const WeightControl& control,
                                                          const DomainLabels* by) {
  std::vector<std::pair<Value, double>> out;
  if (by == nullptr) {
    double sum = 0.0;
    for (const double w : wgt) sum += w;
    const double target = whole_target(control, wgt.size());
    // Empty input counts as weightless: it is reported for a control of 10, but not for an unset
    // control, whose target is then 0 rows.
    if (sum == 0.0 && target != 0.0) out.emplace_back(Value(), target);
    return out;
  }
  if (by->n_rows() != wgt.size()) throw ValueError("Domain labels and weights must have the same length.");
  const std::vector<double> sums = sum_by_code(wgt, by->codes, by->n_groups());
  const std::vector<double> targets = domain_targets(control, *by, false);
  for (std::size_t g = 0; g < by->n_groups(); ++g)
    if (sums[g] == 0.0 && targets[g] != 0.0) out.emplace_back(by->levels[g], targets[g]);
  return out;
}

// Raking finds these canonical keys through the second step of its lookup, when a level's own key
// is absent.
std::optional<ControlsType> _normalize_controls_like(const std::optional<ControlsType>& x) {
  if (!x) return std::nullopt;
  ControlsType out;
  for (const auto& [margin, inner] : *x) {
    DomainScalarMap m;
    for (const auto& [key, value] : inner) m.set(to_stringnumber(key), value);
    if (!m.empty()) out.set(margin, std::move(m));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace oru::engine::weighting
