#include "engine/weighting/adj_poststratification.hpp"

#include <algorithm>
#include <string>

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

}  // namespace

std::vector<Value> _get_unique_keys_efficient(const DomainLabels& by) { return by.levels; }

std::vector<double> _poststratify(std::span<const double> wgt, const WeightControl& control,
                                  const WeightControl& factor, const DomainLabels* by) {
  WeightControl ctl = control;
  if (ctl.is_unset() && !factor.is_unset()) {
    double sum = 0.0;
    for (const double w : wgt) sum += w;
    if (factor.is_number()) {
      ctl = WeightControl(sum * factor.number());
    } else {
      if (by == nullptr) throw ValueError("A factor mapping needs domains: pass `by`.");
      DomainKeyMap m;
      for (const auto& [k, f] : factor.map()) m.set(k, sum * f);
      ctl = WeightControl(std::move(m));
    }
  }
  if (ctl.is_map()) {
    if (by == nullptr) throw ValueError("A control mapping needs domains: pass `by`.");
    const std::vector<Value> data_keys = _get_unique_keys_efficient(*by);
    KeyMap<bool> data_set;
    for (const Value& k : data_keys) data_set.set(k, true);
    std::vector<Value> missing_in_data;
    std::vector<Value> missing_in_control;
    for (const auto& [k, v] : ctl.map())
      if (!data_set.contains(k)) missing_in_data.push_back(k);
    for (const Value& k : data_keys)
      if (!ctl.map().contains(k)) missing_in_control.push_back(k);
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
