#include "engine/weighting/adj_poststratification.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "engine/weighting/adj_normalization.hpp"
#include "oru/exceptions.hpp"

namespace oru::engine::weighting {

namespace {

std::string listing(std::vector<Value> keys) {
  std::stable_sort(keys.begin(), keys.end(), [](const Value& a, const Value& b) { return compare_labels(a, b) < 0; });
  std::string out = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i) out += ", ";
    out += keys[i].repr();
  }
  out += "]";
  return out;
}

/// The totals: `control`, or, when it is unset, `factor` times the total of
/// `wgt` (a mapping of factors needs domains).
WeightControl totals_of(std::span<const double> wgt, const WeightControl& control, const WeightControl& factor,
                        const DomainLabels* by) {
  if (!control.is_unset() || factor.is_unset()) return control;
  double sum = 0.0;
  for (const double w : wgt) sum += w;
  if (factor.is_number()) return WeightControl(sum * factor.number());
  if (by == nullptr) throw ValueError("A factor mapping needs domains: pass `by`.");
  DomainKeyMap m;
  for (const auto& [k, f] : factor.map()) m.set(k, sum * f);
  return WeightControl(std::move(m));
}

}  // namespace

std::vector<Value> _get_unique_keys_efficient(const DomainLabels& by) { return by.levels; }

std::vector<std::pair<Value, double>> _weightless_domains(std::span<const double> wgt, const WeightControl& control,
                                                          const WeightControl& factor, const DomainLabels* by) {
  const WeightControl totals = totals_of(wgt, control, factor, by);
  if (totals.is_unset()) return {};
  return _weightless_domains(wgt, totals, by);
}

std::vector<double> _poststratify(std::span<const double> wgt, const WeightControl& control,
                                  const WeightControl& factor, const DomainLabels* by) {
  const WeightControl ctl = totals_of(wgt, control, factor, by);
  if (ctl.is_map() && by == nullptr) throw ValueError("A control mapping needs domains: pass `by`.");
  if (by != nullptr && !ctl.is_unset()) {
    // A domain whose weights add up to 0 keeps them at 0 whatever its total,
    // so a positive total for it can no more be met than one for a domain
    // absent from the data: it is refused the same way.
    std::vector<Value> missing_in_data;
    for (auto& entry : _weightless_domains(wgt, ctl, by)) missing_in_data.push_back(std::move(entry.first));
    std::vector<Value> missing_in_control;
    if (ctl.is_map()) {
      const std::vector<Value> data_keys = _get_unique_keys_efficient(*by);
      KeyMap<bool> data_set;
      for (const Value& k : data_keys) data_set.set(k, true);
      for (const auto& [k, v] : ctl.map())
        if (!data_set.contains(k)) missing_in_data.push_back(k);
      for (const Value& k : data_keys)
        if (!ctl.map().contains(k)) missing_in_control.push_back(k);
    }
    if (!missing_in_data.empty() || !missing_in_control.empty()) {
      std::string msg = "Domain mismatch in post-stratification.";
      if (!missing_in_data.empty()) msg += "\nKeys in control but missing in data: " + listing(missing_in_data);
      if (!missing_in_control.empty())
        msg += "\nKeys in data but missing in control: " + listing(missing_in_control);
      throw ValueError(msg);
    }
  }
  return _normalize(wgt, ctl, by).wgt;
}

}  // namespace oru::engine::weighting
