#include "oru/estimation/estimate.hpp"

#include <cstdint>
#include <variant>

#include <nlohmann/json.hpp>

namespace oru {

namespace {

nlohmann::ordered_json number_json(const Number& n) {
  if (const auto* i = std::get_if<std::int64_t>(&n)) return *i;
  return std::get<double>(n);
}

nlohmann::ordered_json category_json(const Category& c) {
  switch (c.kind()) {
    case Category::Kind::Bool:
      return c.as_bool();
    case Category::Kind::Int:
      return c.as_int();
    case Category::Kind::Real:
      return c.as_real();
    case Category::Kind::Text:
      return c.as_text();
  }
  return nullptr;
}

template <class T, class F>
nlohmann::ordered_json optional_json(const std::optional<T>& v, F&& conv) {
  if (!v) return nullptr;
  return conv(*v);
}

}  // namespace

nlohmann::ordered_json ParamEst::to_dict() const {
  nlohmann::ordered_json d = nlohmann::ordered_json::object();
  d["y"] = y;
  d["est"] = number_json(est);
  d["se"] = number_json(se);
  d["cv"] = number_json(cv);
  d["lci"] = number_json(lci);
  d["uci"] = number_json(uci);
  d["by"] = optional_json(by, [](const std::vector<std::string>& names) { return nlohmann::ordered_json(names); });
  d["by_level"] = optional_json(by_level, [](const std::vector<Category>& levels) {
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    for (const auto& l : levels) a.push_back(category_json(l));
    return a;
  });
  d["y_level"] = optional_json(y_level, category_json);
  d["x"] = optional_json(x, [](const std::string& s) { return nlohmann::ordered_json(s); });
  d["x_level"] = optional_json(x_level, category_json);
  d["deff"] = optional_json(deff, number_json);
  return d;
}

}  // namespace oru
