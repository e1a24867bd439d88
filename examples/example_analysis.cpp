// Example analysis of a household survey: a stratified two-stage sample of
// 2,647 households with design weights and 50 bootstrap replicate weights.
//
// Estimates of mean income, total expenditure and employment, the share of
// each education level by region, the ratio of expenditure to income and the
// median income, with standard errors by Taylor linearization and by the
// bootstrap replicate weights.
#include <iostream>
#include <string>

#include "oru/categorical/base.hpp"
#include "oru/categorical/table.hpp"
#include "oru/categorical/ttest.hpp"
#include "oru/core/sample.hpp"
#include "oru/estimation/base.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/io/io.hpp"
#include "oru/regression/glm.hpp"
#include "oru/version.hpp"

namespace {

void section(const std::string& title) { std::cout << "\n== " << title << " ==\n\n"; }

}  // namespace

int main() {
  std::cout << "oru " << oru::version_text << ": example analysis of a household survey\n";

  const oru::frame::DataFrame households = oru::read_csv(std::string(ORU_EXAMPLE_DATA_DIR) + "/example_survey.csv");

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

  section("Education by region: a two-way table with Rao-Scott tests");
  const oru::Table table = survey.categorical().tabulate("education", "region");
  std::cout << table << "\n";
  if (const auto& stats = table.stats()) {
    std::cout << "  Pearson, unadjusted:        " << stats->pearson_unadj.to_string() << "\n";
    if (stats->pearson_adj) std::cout << "  Pearson, Rao-Scott F:       " << stats->pearson_adj->to_string() << "\n";
    std::cout << "  Likelihood ratio, unadj.:   " << stats->lr_unadj.to_string() << "\n";
    if (stats->lr_adj) std::cout << "  Likelihood ratio, Rao-Scott: " << stats->lr_adj->to_string() << "\n";
  }

  section("Mean income, urban against rural households (design-based t-test)");
  std::cout << survey.categorical().ttest("income", {.group = "area"}) << "\n";

  section("Employment by region and household size (survey logistic model)");
  oru::GLM model = survey.glm();
  model.fit("employed", {.x = {oru::Cat("region"), "hh_size"}, .family = "binomial"});
  std::cout << model << "\n";
  return 0;
}
