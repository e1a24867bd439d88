/*
 * Reports strata that hold a single PSU in two forms: a readable summary and a full list of
 * records. The summary stops after five entries, while extra carries every singleton, so code
 * should read the records and not the text.
 */
#include "oru/errors/singleton_errors.hpp"

#include "errors/text_util.hpp"

namespace oru::singleton_errors {

namespace ed = errors_detail;

namespace {

// Prefers the named values, joined as "region=1, urban=0"; the stratum key is used when they are
// absent or empty, and a placeholder when that is missing too.
std::string describe_stratum(const SingletonInfoLike& s) {
  if (s.stratum_values && !s.stratum_values->empty()) {
    std::string out;
    for (const auto& [key, value] : *s.stratum_values) {
      if (!out.empty()) out += ", ";
      out += ed::cat(key.str(), "=", value.str());
    }
    return out;
  }
  return s.stratum_key.value_or("<unknown>");
}

// Writes null for unknown fields, so each record has the same four keys. The summary shows an
// unknown count as n=0 instead.
Value payload(const SingletonInfoLike& s) {
  auto opt_text = [](const std::optional<std::string>& t) { return t ? Value(*t) : Value(); };
  return Value(ValueDict{{"stratum_key", opt_text(s.stratum_key)},
                         {"stratum_values", s.stratum_values ? Value(*s.stratum_values) : Value()},
                         {"psu_key", opt_text(s.psu_key)},
                         {"n_observations", s.n_observations ? Value(*s.n_observations) : Value()}});
}

}  // namespace

ErrorInit from_singletons(const std::vector<SingletonInfoLike>& singletons, std::optional<std::string> where) {
  const std::size_t n = singletons.size();
  std::string detail = ed::cat("Found ", std::to_string(n), " singleton PSU(s) in the following strata:");
  // With 7 singletons this prints entries 1 to 5, and the line below adds "... and 2 more".
  for (std::size_t i = 0; i < n && i < 5; ++i) {
    const SingletonInfoLike& s = singletons[i];
    detail += ed::cat("\n  ", std::to_string(i + 1), ". ", describe_stratum(s), " (PSU=",
                      s.psu_key.value_or("<unknown>"), ", n=", std::to_string(s.n_observations.value_or(0)), ")");
  }
  if (n > 5) detail += ed::cat("\n  ... and ", std::to_string(n - 5), " more");
  detail +=
      "\n\nVariance cannot be estimated with singleton PSUs."
      "\nConsider using one of these handling methods:"
      "\n  \u2022 sample.singleton.certainty()"
      "\n  \u2022 sample.singleton.skip()"
      "\n  \u2022 sample.singleton.combine(mapping)";

  Value::List records;
  records.reserve(n);
  for (const SingletonInfoLike& s : singletons) records.push_back(payload(s));
  return {ed::cat(std::to_string(n), " singleton PSU(s) detected"), std::move(detail),
          ErrorOptions{.code = "SINGLETON_ERROR",
                       .where = std::move(where),
                       .extra = ValueDict{{"singletons", Value::list(std::move(records))}}}};
}

}  // namespace oru::singleton_errors
