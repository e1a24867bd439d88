// Example analysis of a household survey: a stratified two-stage sample of
// 2,647 households with design weights and 50 bootstrap replicate weights.
//
// Estimates of mean income, total expenditure and employment, the share of
// each education level by region, the ratio of expenditure to income and the
// median income, with standard errors by Taylor linearization and by the
// bootstrap replicate weights.
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "oru/core/sample.hpp"
#include "oru/estimation/base.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/version.hpp"

namespace {

namespace fr = oru::frame;

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> fields(1);
  for (const char ch : line) {
    if (ch == ',') {
      fields.emplace_back();
    } else if (ch != '\r') {
      fields.back() += ch;
    }
  }
  return fields;
}

bool parses_as(const std::string& s, auto& value) {
  const auto res = std::from_chars(s.data(), s.data() + s.size(), value);
  return !s.empty() && res.ec == std::errc() && res.ptr == s.data() + s.size();
}

/// A plain CSV file (header line, no quoted commas) as a table: a column of
/// whole numbers becomes Int64, of numbers Float64, anything else text.
fr::DataFrame read_plain_csv(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::string line;
  std::getline(in, line);
  const std::vector<std::string> header = split(line);
  std::vector<std::vector<std::string>> cells(header.size());
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const auto fields = split(line);
    if (fields.size() != header.size()) throw std::runtime_error("ragged line in " + path);
    for (std::size_t j = 0; j < fields.size(); ++j) cells[j].push_back(fields[j]);
  }
  std::vector<fr::Series> columns;
  for (std::size_t j = 0; j < header.size(); ++j) {
    std::vector<std::int64_t> ints;
    std::vector<double> reals;
    bool all_ints = true;
    bool all_reals = true;
    for (const auto& c : cells[j]) {
      std::int64_t i = 0;
      double d = 0.0;
      all_ints = all_ints && parses_as(c, i);
      all_reals = all_reals && parses_as(c, d);
      ints.push_back(i);
      reals.push_back(d);
    }
    if (all_ints) {
      columns.emplace_back(header[j], fr::Column::from_int64(ints));
    } else if (all_reals) {
      columns.emplace_back(header[j], fr::Column::from_double(reals));
    } else {
      columns.emplace_back(header[j], fr::Column::from_strings(cells[j]));
    }
  }
  return fr::DataFrame(columns);
}

void section(const std::string& title) { std::cout << "\n== " << title << " ==\n\n"; }

}  // namespace

int main() {
  std::cout << "oru " << oru::version_text << ": example analysis of a household survey\n";

  const fr::DataFrame households = read_plain_csv(std::string(ORU_EXAMPLE_DATA_DIR) + "/example_survey.csv");

  // The design: households in PSUs (villages or city blocks) within 8 strata,
  // weighted by the inverse of their selection probability.
  oru::Sample survey(households, oru::Design({.stratum = "stratum", .wgt = "weight", .psu = "psu"}));
  // The same households with their 50 bootstrap replicate weights bs1 ... bs50.
  oru::Sample replicated(households, oru::Design({.stratum = "stratum",
                                                  .wgt = "weight",
                                                  .psu = "psu",
                                                  .rep_wgts = oru::RepWeights(oru::EstMethod::BOOTSTRAP, "bs", 50)}));
  std::cout << "\n" << survey << "\n";

  // One accessor for several estimates: the design is factorised once.
  oru::Estimation taylor = survey.estimation();
  oru::Estimation bootstrap = replicated.estimation();

  section("Mean household income");
  std::cout << taylor.mean("income") << "\n";
  std::cout << bootstrap.mean("income") << "\n";

  section("Total expenditure and number of employed heads of household");
  std::cout << taylor.total("expenditure") << "\n";
  std::cout << bootstrap.total("employed") << "\n";

  section("Education by region");
  std::cout << taylor.prop("education", {.by = "region"}) << "\n";
  std::cout << bootstrap.prop("education", {.by = "region"}) << "\n";

  section("Ratio of expenditure to income");
  std::cout << taylor.ratio("expenditure", "income") << "\n";
  std::cout << bootstrap.ratio("expenditure", "income") << "\n";

  section("Median household income (Taylor linearization, Woodruff limits)");
  std::cout << taylor.median("income") << "\n";

  section("Mean income by area, with design effects");
  std::cout << taylor.mean("income", {.by = "area", .deff = true}) << "\n";
  return 0;
}
