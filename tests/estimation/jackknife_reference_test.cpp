// Jackknife standard errors against R's survey package (see
// tests/data/estimation/make_jackknife_reference.R): replicate weights made by
// create_jk_wgts, without strata and with strata of equal and of unequal
// numbers of PSUs; means, totals, ratios, proportions and domain means; the
// variance centred on the mean of the replicate estimates (the estimation
// road) and on the full-sample estimate (the engine's conservative form).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/sample_internals.hpp"
#include "csv.hpp"
#include "engine/estimation/replication.hpp"
#include "fixtures.hpp"
#include "oru/weighting/base.hpp"

namespace oru::estimation_test::jackknife_reference {
namespace {

namespace est = engine::estimation;

// One row of the reference table. An empty by and level mean an estimate over the whole sample, an
// empty x means no denominator, and an empty category means an estimate not split by the values of
// y. The lookups below branch on these empty texts.
struct Reference {
  std::string data, design, param, y, x, by, level, category;
  double est = 0.0;
  // Centred on the mean of the replicate estimates, while se_mse is centred on the full-sample
  // estimate. The two are checked against different roads and are not interchangeable.
  double se = 0.0;
  double se_mse = 0.0;
};

std::vector<Reference> references() {
  // Fields are taken by position, so a reordered column would land in the wrong member. The reader
  // has already refused rows whose length differs from the header's, and std::stod throws on a
  // field that does not start with a number.
  const CsvText t = read_csv_text(kDir + "jackknife_reference.csv");
  std::vector<Reference> out;
  for (const auto& r : t.rows)
    out.push_back({r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], std::stod(r[8]), std::stod(r[9]),
                   std::stod(r[10])});
  return out;
}

/// The sample of a reference row with its jackknife replicate weights.
Sample jackknife_sample(const std::string& data, const std::string& design) {
  const frame::DataFrame df = read_csv_frame(kDir + (data == "issue" ? "jackknife_issue_sample.csv" : "jackknife_sample.csv"));
  // A design label matched by neither test below leaves the stratum unset, so the PSUs are then
  // jackknifed without strata.
  DesignFields f{.wgt = "w", .psu = "psu"};
  if (design == "JKn" || design == "JKn_unequal") f.stratum = "st";
  if (design == "JKn_equal") f.stratum = "st_eq";
  Sample s(df, Design(f));
  // Changes the sample in place. The estimates take the jackknife road because of it, and
  // conservative_variance reads the replicate columns and coefficients it records.
  s.weighting().create_jk_wgts();
  return s;
}

Estimate run(Sample& s, const Reference& r) {
  const ColumnsArg by = r.by.empty() ? ColumnsArg() : ColumnsArg(r.by);
  if (r.param == "Mean") return s.estimation().mean(r.y, {.by = by});
  if (r.param == "Total") return s.estimation().total(r.y, {.by = by});
  if (r.param == "Ratio") return s.estimation().ratio(r.y, r.x, {.by = by});
  // Reached by any param other than the three tested above, so a misspelt one would be estimated
  // as a proportion.
  return s.estimation().prop(r.y, {.by = by});
}

/// A text column's values.
std::vector<std::string> texts(const frame::DataFrame& data, const std::string& name) {
  const frame::Column& c = data.column(name).column();
  std::vector<std::string> out;
  for (std::size_t i = 0; i < c.size(); ++i) out.emplace_back(c.str(i));
  return out;
}

/// The variance centred on the full-sample estimate, from the engine with
/// the sample's replicate columns and recorded coefficients.
double conservative_variance(const Sample& s, const Reference& r) {
  const frame::DataFrame& data = detail::internals(s)._data();
  // This dereference and that of rep_coefs below need a sample whose replicate weights are already
  // made, as jackknife_sample returns it.
  const RepWeights& rw = *detail::internals(s)._design().rep_wgts();
  std::vector<std::vector<double>> cols;
  for (const auto& name : rw.columns()) cols.push_back(data.to_doubles(name));
  const est::RepWeightsMatrix rep = est::RepWeightsMatrix::own(std::move(cols), data.height());
  const std::vector<double> w = data.to_doubles("w");
  const std::vector<double> coefs = *rw.rep_coefs();
  // Just one of these two is filled. They are declared outside the branches because the engine
  // call further down still needs the chosen one.
  std::vector<double> y_reals;
  std::optional<est::Labels> y_labels;
  if (r.param == "Proportion") {
    const std::vector<std::string> text = texts(data, r.y);
    y_labels = est::Labels::from(std::span<const std::string>(text));
  } else {
    y_reals = data.to_doubles(r.y);
  }
  std::vector<double> x;
  if (!r.x.empty()) x = data.to_doubles(r.x);
  std::optional<est::Labels> by;
  if (!r.by.empty()) {
    const std::vector<std::string> text = texts(data, r.by);
    by = est::Labels::from(std::span<const std::string>(text));
  }
  const PopParam param = r.param == "Mean"    ? PopParam::MEAN
                         : r.param == "Total" ? PopParam::TOTAL
                         : r.param == "Ratio" ? PopParam::RATIO
                                              : PopParam::PROP;
  const est::EstValue v = est::_get_variance(
      {.method = EstMethod::JACKKNIFE,
       .param = param,
       .y = y_labels ? est::ValuesRef(*y_labels) : est::ValuesRef(y_reals),
       .wgt = w,
       .rep_w = rep,
       .rep_coefs = coefs,
       .x = x.empty() ? std::nullopt : std::optional<std::span<const double>>(x),
       .by = by ? est::LabelsRef(*by) : est::LabelsRef(),
       .conservative = true});
  // The variance is a plain number for an undivided estimate and a map for domains or categories.
  // A row with a domain is looked up by its level alone, otherwise by its category, and at()
  // throws if the key is missing.
  if (const double* d = std::get_if<double>(&v)) return *d;
  const auto& m = std::get<DomainScalarMap>(v);
  return r.by.empty() ? m.at(Category(r.category)) : m.at(Category(r.level));
}

TEST(JackknifeReference, StandardErrorsMatchTheSurveyPackage) {
  const std::vector<Reference> refs = references();
  // Pins the size of the table, so that a file cut short cannot pass by checking fewer rows.
  ASSERT_EQ(refs.size(), 26U);
  std::map<std::string, Sample> samples;
  for (const Reference& r : refs) {
    SCOPED_TRACE(r.data + " " + r.design + " " + r.param + " " + r.y + " by " + r.by + " " + r.level + " " +
                 r.category);
    // Samples are kept by data and design, so the replicate weights are made once for each pair.
    // Elements of a std::map do not move, so the reference taken below stays valid.
    auto it = samples.find(r.data + r.design);
    if (it == samples.end()) it = samples.emplace(r.data + r.design, jackknife_sample(r.data, r.design)).first;
    Sample& s = it->second;
    const Estimate e = run(s, r);
    EXPECT_EQ(e.method, EstMethod::JACKKNIFE);
    const ParamEst* row = nullptr;
    for (const ParamEst& p : e.estimates) {
      // Without a level the estimate must carry no domain at all; with one, its domain must be
      // exactly that single value.
      const bool level_ok = r.level.empty() ? !p.by_level : p.by_level == std::vector<Category>{r.level};
      const bool cat_ok = r.category.empty() ? !p.y_level : p.y_level == Category(r.category);
      if (level_ok && cat_ok) row = &p;
    }
    ASSERT_NE(row, nullptr);
    EXPECT_NEAR(num(row->est), r.est, 1e-12 * std::fabs(r.est));
    EXPECT_NEAR(num(row->se), r.se, 1e-8);
    EXPECT_NEAR(std::sqrt(conservative_variance(s, r)), r.se_mse, 1e-8);
  }
}

}  // namespace
}  // namespace oru::estimation_test::jackknife_reference
