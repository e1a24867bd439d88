// The GLM result records: their plain mappings and the coefficient table.
#include <nlohmann/json.hpp>

#include "oru/regression/glm.hpp"

namespace oru {

namespace {

// An absent value becomes an explicit JSON null, so the key stays in the mapping. Both branches
// build an ordered_json because the conditional operator needs one common type.
nlohmann::ordered_json opt(const std::optional<double>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

// Keeps the stored alternative: an int64 3 becomes an integer Value and a double 3.0 a real one,
// so whole numbers are not widened to double.
Value number_value(const Number& n) {
  return std::holds_alternative<std::int64_t>(n) ? Value(std::get<std::int64_t>(n)) : Value(std::get<double>(n));
}

}  // namespace

// ordered_json keeps insertion order, so the order of these assignments is the key order of the
// output.
nlohmann::ordered_json GLMCoef::to_dict() const {
  nlohmann::ordered_json j;
  j["term"] = v_.term;
  j["est"] = v_.est;
  j["se"] = v_.se;
  j["lci"] = v_.lci;
  j["uci"] = v_.uci;
  j["wald"] = v_.wald ? v_.wald->to_dict() : nlohmann::ordered_json(nullptr);
  j["wald_adj"] = v_.wald_adj ? v_.wald_adj->to_dict() : nlohmann::ordered_json(nullptr);
  return j;
}

// There are two kinds of absence: a known name whose statistic is missing gives an engaged
// optional holding an empty Value, while an unknown name gives nullopt.
std::optional<Value> GLMStats::field(std::string_view name) const {
  auto real = [](const std::optional<double>& v) { return v ? Value(*v) : Value(); };
  if (name == "n") return Value(v_.n);
  // Only the test's statistic is returned here; to_dict emits the whole test record under the same
  // name.
  if (name == "wald") return number_value(v_.wald.value());
  if (name == "wald_adj") return number_value(v_.wald_adj.value());
  if (name == "scale") return Value(v_.scale);
  if (name == "deviance") return Value(v_.deviance);
  if (name == "aic") return real(v_.aic);
  if (name == "bic") return real(v_.bic);
  if (name == "r_squared") return real(v_.r_squared);
  if (name == "r_squared_adj") return real(v_.r_squared_adj);
  if (name == "iterations") return v_.iterations ? Value(*v_.iterations) : Value();
  return std::nullopt;
}

nlohmann::ordered_json GLMStats::to_dict() const {
  nlohmann::ordered_json j;
  j["n"] = v_.n;
  j["wald"] = v_.wald.to_dict();
  j["wald_adj"] = v_.wald_adj.to_dict();
  j["scale"] = v_.scale;
  j["deviance"] = v_.deviance;
  j["aic"] = opt(v_.aic);
  j["bic"] = opt(v_.bic);
  j["r_squared"] = opt(v_.r_squared);
  j["r_squared_adj"] = opt(v_.r_squared_adj);
  j["iterations"] = v_.iterations ? nlohmann::ordered_json(*v_.iterations) : nlohmann::ordered_json(nullptr);
  return j;
}

nlohmann::ordered_json GLMFit::to_dict() const {
  nlohmann::ordered_json j;
  j["y"] = v_.y;
  j["family"] = v_.family;
  j["link"] = v_.link;
  j["stats"] = v_.stats.to_dict();
  nlohmann::ordered_json coefs = nlohmann::ordered_json::array();
  for (const auto& c : v_.coefs) coefs.push_back(c.to_dict());
  j["coefs"] = std::move(coefs);
  return j;
}

// Builds one row per coefficient, in the order of the fit, with longer column names than the keys
// of GLMCoef::to_dict: est becomes estimate, lci becomes conf_low.
frame::DataFrame GLMFit::to_frame() const {
  std::vector<ValueDict> rows;
  rows.reserve(v_.coefs.size());
  for (const auto& c : v_.coefs) {
    ValueDict r;
    r.set("term", c.term());
    r.set("estimate", c.est());
    r.set("std_err", c.se());
    r.set("conf_low", c.lci());
    r.set("conf_high", c.uci());
    if (c.wald()) {
      r.set("statistic", number_value(c.wald()->value()));
      r.set("p_value", number_value(c.wald()->p_value()));
      r.set("df", number_value(c.wald()->df()));
    } else {
      // Without a Wald test the three keys are still set, to empty Values, so these columns do not
      // depend on which coefficients have a test.
      r.set("statistic", Value());
      r.set("p_value", Value());
      r.set("df", Value());
    }
    if (c.wald_adj()) {
      r.set("adj_statistic", number_value(c.wald_adj()->value()));
      r.set("adj_p_value", number_value(c.wald_adj()->p_value()));
      r.set("adj_df", number_value(c.wald_adj()->df()));
    }
    rows.push_back(std::move(r));
  }
  return frame::DataFrame::from_rows(rows);
}

// Yields the same mapping as GLMFit::to_dict, with nothing added for the model itself.
nlohmann::ordered_json GLM::to_dict() const { return _ensure_fitted("to_dict").to_dict(); }

}  // namespace oru
