// The plain-mapping forms of the sample-size records.
#include <nlohmann/json.hpp>

#include "oru/size/base.hpp"
#include "detail/json_values.hpp"

namespace oru {

namespace {

using Json = nlohmann::ordered_json;

using detail::number_json;

using detail::category_json;

// Turns the settings, targets and results of the calculator into ordered JSON objects, whose keys
// keep the order in which they are added. A setting or a cell can hold one number or several, so
// the helpers pick the JSON shape from what is held and the to_dict methods put the pieces
// together. An unset population size, stratum or intermediate cell is written as null and not left
// out.
Json setting_json(const SizeValue& v) {
  if (!v.is_map()) return number_json(v.as_given());
  Json out = Json::object();
  for (const auto& [k, x] : v.map()) out[k.str()] = x;
  return out;
}

Json pop_size_json(const PopSizeValue& v) {
  if (v.is_unset()) return nullptr;
  if (v.is_number()) return v.number();
  Json out = Json::object();
  // A domain whose size is missing keeps its key with null, so the reader still sees that domain.
  for (const auto& [k, x] : v.map()) out[k.str()] = x ? Json(*x) : Json(nullptr);
  return out;
}

// One number stays a plain number, while a pair becomes a two-element array, as in [100, 120].
Json cell_json(const SizeCell& c) {
  if (const auto* n = std::get_if<Number>(&c)) return number_json(*n);
  const auto& p = std::get<std::pair<Number, Number>>(c);
  return Json::array({number_json(p.first), number_json(p.second)});
}

Json opt_cell_json(const std::optional<SizeCell>& c) { return c ? cell_json(*c) : Json(nullptr); }

}  // namespace

Json SampSizeConfigs::to_dict() const {
  Json out = Json::object();
  out["stratified"] = stratified;
  out["pop_size"] = pop_size_json(pop_size);
  out["deff"] = setting_json(deff);
  out["resp_rate"] = setting_json(resp_rate);
  out["alloc_unit"] = setting_json(alloc_unit);
  return out;
}

Json TargetProp::to_dict() const {
  // nlohmann reads a list made up wholly of two-item lists that start with a string as an object,
  // not as an array.
  return Json{{"type", tag}, {"p", p}, {"moe", moe}, {"alpha", alpha}};
}

Json TargetMean::to_dict() const {
  return Json{{"type", tag}, {"sigma", sigma}, {"moe", moe}, {"alpha", alpha}};
}

Json TargetTwoProps::to_dict() const {
  return Json{{"type", tag}, {"p1", p1}, {"p2", p2}, {"alloc_ratio", alloc_ratio}, {"alpha", alpha}, {"power", power}};
}

Json TargetTwoMeans::to_dict() const {
  return Json{{"type", tag}, {"mu1", mu1}, {"mu2", mu2}, {"alloc_ratio", alloc_ratio}, {"alpha", alpha}, {"power", power}};
}

Json Size::to_dict() const {
  Json out = Json::object();
  out["type"] = tag;
  out["stratum"] = stratum ? category_json(*stratum) : Json(nullptr);
  out["n0"] = cell_json(n0);
  out["n1_fpc"] = opt_cell_json(n1_fpc);
  out["n2_deff"] = opt_cell_json(n2_deff);
  out["n"] = cell_json(n);
  return out;
}

}  // namespace oru
