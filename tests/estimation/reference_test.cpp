// Estimates of the example household survey, end to end through the
// accessor, against reference numbers from R's survey package (see
// tests/data/estimation/make_reference.R): Taylor linearization and the
// bootstrap, jackknife and BRR (Fay 0.5) coefficients over the same 50
// replicate-weight columns.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "csv.hpp"
#include "fixtures.hpp"
#include "oru/ui/console.hpp"

namespace oru::estimation_test {
namespace {

const std::string kSurvey = std::string(ORU_TEST_DATA_DIR) + "/../../examples/data/example_survey.csv";
const std::string kReference = std::string(ORU_TEST_DATA_DIR) + "/estimation/example_survey_reference.csv";

// One row of the reference file. An empty by, level or category means that the estimate has no
// domain or no category.
struct Reference {
  std::string method, param, y, x, by, level, category;
  double est = 0.0;
  double se = 0.0;
};

std::vector<Reference> references() {
  const CsvText t = read_csv_text(kReference);
  std::vector<Reference> out;
  // Fields are taken by position, so the column order of the file must stay method, param, y, x,
  // by, level, category, est, se.
  for (const auto& r : t.rows)
    out.push_back({r[0], r[1], r[2], r[3], r[4], r[5], r[6], std::stod(r[7]), std::stod(r[8])});
  return out;
}

Design design_for(const std::string& method) {
  const DesignFields base{.stratum = "stratum", .wgt = "weight", .psu = "psu"};
  if (method == "Taylor") return Design(base);
  DesignFields f = base;
  const EstMethod m = enum_from_value<EstMethod>(method);
  // The replicate methods share the same columns, so their standard errors differ only through the
  // coefficients. The Fay coefficient is set for BRR alone.
  f.rep_wgts = RepWeights(m, "bs", 50, {.fay_coef = m == EstMethod::BRR ? 0.5 : 0.0});
  return Design(f);
}

Estimate run(Estimation& e, const Reference& r) {
  const ColumnsArg by = r.by.empty() ? ColumnsArg() : ColumnsArg(r.by);
  if (r.param == "Mean") return e.mean(r.y, {.by = by});
  if (r.param == "Total") return e.total(r.y, {.by = by});
  if (r.param == "Ratio") return e.ratio(r.y, r.x, {.by = by});
  // A param other than Mean, Total or Ratio falls through to a proportion.
  return e.prop(r.y, {.by = by});
}

TEST(ExampleSurveyReference, EstimatesAndStandardErrorsMatchTheSurveyPackage) {
  const frame::DataFrame data = read_csv_frame(kSurvey);
  ASSERT_EQ(data.height(), 2647U);
  const std::vector<Reference> refs = references();
  // The exact row count keeps a truncated or empty reference file from passing with few or no
  // comparisons.
  ASSERT_EQ(refs.size(), 92U);
  std::map<std::string, Sample> samples;
  // The key leaves out level and category, because one estimate holds the rows of all its domains
  // and categories. Reference rows that differ only there share one run.
  std::map<std::tuple<std::string, std::string, std::string, std::string, std::string>, Estimate> results;
  for (const Reference& r : refs) {
    SCOPED_TRACE(r.method + " " + r.param + " " + r.y + " by " + r.by + " " + r.level + " " + r.category);
    auto [it, fresh] = samples.try_emplace(r.method, data, design_for(r.method));
    Estimation e = it->second.estimation();
    const auto key = std::make_tuple(r.method, r.param, r.y, r.x, r.by);
    auto found = results.find(key);
    if (found == results.end()) found = results.emplace(key, run(e, r)).first;
    const Estimate& est = found->second;
    EXPECT_EQ(enum_value(est.method), r.method);
    const ParamEst* row = nullptr;
    for (const ParamEst& p : est.estimates) {
      // An empty reference field must meet an unset optional, so an overall row cannot be mistaken
      // for a domain row. Levels are compared as text, as they come from the file.
      const bool level_ok = r.level.empty() ? !p.by_level : p.by_level == std::vector<Category>{r.level};
      const bool cat_ok = r.category.empty() ? !p.y_level : p.y_level == Category(r.category);
      if (level_ok && cat_ok) row = &p;
    }
    // This has to stop the test, since the pointer is dereferenced next.
    ASSERT_NE(row, nullptr);
    // Both tolerances are relative to the reference value: 1e-12 for the estimate and a looser
    // 1e-9 for the standard error.
    EXPECT_NEAR(num(row->est), r.est, 1e-12 * std::fabs(r.est));
    EXPECT_NEAR(num(row->se), r.se, 1e-9 * r.se);
  }
}

TEST(ExampleSurveyReference, DesignCountsOfTheSurvey) {
  const frame::DataFrame data = read_csv_frame(kSurvey);
  Sample s(data, design_for("Taylor"));
  const Estimate e = s.estimation().mean("income");
  EXPECT_EQ(e.n_strata, 8);
  EXPECT_EQ(e.strata, (std::vector<Category>{1, 2, 3, 4, 5, 6, 7, 8}));
  // The degrees of freedom are PSUs minus strata.
  EXPECT_EQ(e.degrees_freedom, e.n_psus - 8);
  Sample boot(data, design_for("Bootstrap"));
  // With a bootstrap the degrees of freedom come from the replicates, 50 - 1 = 49, and not from
  // PSUs and strata.
  EXPECT_EQ(boot.estimation().mean("income").degrees_freedom, 49);
}

TEST(ExampleSurveyReference, PrintedAsAPanel) {
  const frame::DataFrame data = read_csv_frame(kSurvey);
  Sample s(data, design_for("Bootstrap"));
  const Estimate e = s.estimation().prop("education", {.by = "region"});
  const std::string text =
      console::render_to_string(e.render(), {.width = 100, .styled = false, .soft_wrap = false});
  EXPECT_NE(text.find("Estimate: PROP (BOOTSTRAP)"), std::string::npos) << text;
  // Domain and category columns, then the estimate, its standard error and limits.
  EXPECT_NE(text.find("region"), std::string::npos) << text;
  // The spacing is part of the expected text, so this also fixes the column padding and the
  // rounding to four decimals.
  EXPECT_NE(text.find("North    Tertiary    0.3191   0.0197"), std::string::npos) << text;
  EXPECT_EQ(e.estimates.size(), 12U);
}

}  // namespace
}  // namespace oru::estimation_test
