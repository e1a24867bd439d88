#include "engine/weighting/adj_normalization.hpp"

#include <algorithm>
#include <string>

#include "frame/detail/keys.hpp"
#include "oru/exceptions.hpp"
#include "oru/utils/checks.hpp"

namespace oru::engine::weighting {

namespace {

double zero_rule(double current, double target) {
  if (current == 0.0) return target == 0.0 ? 1.0 : 0.0;
  return target / current;
}

}  // namespace

NormalizeResult _normalize(std::span<const double> wgt, const WeightControl& control, const DomainLabels* by) {
  NormalizeResult out;
  frame::detail::resize_large(out.wgt, wgt.size());
  std::copy(wgt.begin(), wgt.end(), out.wgt.begin());
  if (by == nullptr) {
    if (control.is_map()) throw TypeError("A control mapping needs domains: pass `by`.");
    double sum = 0.0;
    for (const double w : wgt) sum += w;
    const double target = control.is_number() ? control.number() : static_cast<double>(wgt.size());
    const double f = zero_rule(sum, target);
    for (double& w : out.wgt) w *= f;
    out.factor = f;
    out.target = target;
    return out;
  }
  if (by->n_rows() != wgt.size()) throw ValueError("Domain labels and weights must have the same length.");
  const std::size_t k = by->n_groups();
  const std::vector<double> sums = sum_by_code(wgt, by->codes, k);
  std::vector<double> targets(k, 0.0);
  if (control.is_unset()) {
    for (const std::uint32_t c : by->codes) targets[c] += 1.0;
  } else if (control.is_map()) {
    for (std::size_t g = 0; g < k; ++g) {
      const double* t = control.map().find(by->levels[g]);
      if (t == nullptr) throw KeyError("Control mapping is missing key for domain: " + by->levels[g].repr());
      targets[g] = *t;
    }
  } else {
    for (auto& t : targets) t = control.number();
  }
  std::vector<double> factors(k);
  for (std::size_t g = 0; g < k; ++g) factors[g] = zero_rule(sums[g], targets[g]);
  for (std::size_t i = 0; i < out.wgt.size(); ++i) out.wgt[i] *= factors[by->codes[i]];
  for (std::size_t g = 0; g < k; ++g) {
    out.factors.set(by->levels[g], factors[g]);
    out.targets.set(by->levels[g], targets[g]);
  }
  return out;
}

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
