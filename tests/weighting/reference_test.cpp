// Weights and standard errors against numbers computed offline with R's
// survey package (tests/data/weighting/make_reference.R): post-stratification,
// raking, linear calibration (overall and by domain), jackknife replicate
// weights and the standard errors of jackknife and BRR totals.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "core/sample_internals.hpp"
#include "estimation/csv.hpp"
#include "oru/core/sample.hpp"
#include "oru/estimation/base.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/utils/hadamard.hpp"
#include "oru/weighting/base.hpp"

namespace fr = oru::frame;
using oru::Design;
using oru::Sample;

namespace {

std::string path(const std::string& file) { return std::string(ORU_TEST_DATA_DIR) + "/weighting/" + file; }

// The added column of ones lets a calibration control the sum of the weights as an ordinary
// numeric term: the total of "one" under the new weights is that sum. The by-region calibration
// below names it as a term.
fr::DataFrame data() {
  fr::DataFrame df = oru::estimation_test::read_csv_frame(path("data.csv"));
  return df.with_column(fr::Series("one", fr::Column::from_double(std::vector<double>(df.height(), 1.0))));
}

// Each call reads the data again and builds a separate Sample. The adjustments store their weights
// in the sample they run on, so a fresh one keeps one result from feeding the next.
Sample sample() { return Sample(data(), Design({.stratum = "stratum", .wgt = "w", .psu = "psu"})); }

// Read on the first call and kept for the rest of the run, so the returned reference stays valid
// between calls.
const fr::DataFrame& weights() {
  static const fr::DataFrame w = oru::estimation_test::read_csv_frame(path("weights.csv"));
  return w;
}

// Looks the figure up by a scan over the "name" column. A missing name throws, so a misspelt one
// fails the test instead of comparing against a default.
double reference(const std::string& name) {
  static const fr::DataFrame se = oru::estimation_test::read_csv_frame(path("se.csv"));
  for (std::size_t i = 0; i < se.height(); ++i)
    if (se.column("name").value(i).as_text() == name) return se.column("value").value(i).as_real();
  throw std::runtime_error("no reference " + name);
}

// The tolerance scales with each expected value: for 250 at the default rel it is 2.5e-8, and for
// an expected 0 the result must match exactly. A size mismatch ends only this helper, before any
// element is read; the calling test goes on.
void expect_rel(const std::vector<double>& got, const std::vector<double>& want, double rel = 1e-10) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], rel * std::fabs(want[i])) << "row " << i;
}

// With no method given, the choice is left to the estimation, so what is measured depends on the
// replicate weights created on the sample beforehand.
double se_total(Sample& s, std::optional<oru::EstMethod> m = std::nullopt) {
  return oru::number_to_double(s.estimation().total("y", {.method = m}).estimates.at(0).se);
}

}  // namespace

TEST(WeightingReference, PoststratifyRakeAndCalibrate) {
  const oru::DomainKeyMap region{{"N", 400.0}, {"S", 350.0}, {"W", 250.0}};
  Sample ps = sample();
  ps.weighting().poststratify(region, {.by = "region"});
  expect_rel(oru::detail::internals(ps)._data().to_doubles("oru_poststratified_w"), weights().to_doubles("ps"));

  // Both margins add up to 1000 (520 + 480 and 400 + 350 + 250). Raking can meet them together
  // only if their sums agree.
  oru::ControlsType controls;
  controls.set("sex", oru::DomainScalarMap{{"F", 520.0}, {"M", 480.0}});
  controls.set("region", oru::DomainScalarMap{{"N", 400.0}, {"S", 350.0}, {"W", 250.0}});
  Sample rk = sample();
  // The stopping tolerance lies far below the 1e-10 of the comparison, so that what is left of the
  // iteration error does not show up as a difference from the reference.
  rk.weighting().rake({.controls = controls, .tol = 1e-14, .max_iter = 1000});
  expect_rel(oru::detail::internals(rk)._data().to_doubles("oru_raked_w"), weights().to_doubles("rake"));
  expect_rel(oru::detail::internals(rk)._data().to_doubles("oru_raked_w"), weights().to_doubles("cal_raking"));

  Sample lin = sample();
  lin.weighting().calibrate(
      oru::TermTargets{{"age", 45000.0}, {oru::Cat("sex"), oru::KeyMap<double>{{"F", 520.0}, {"M", 480.0}}}});
  expect_rel(oru::detail::internals(lin)._data().to_doubles("calib_wgt"), weights().to_doubles("linear"));
  // These totals are matched by position, so they follow the matrix columns: age, then the levels
  // F and M of sex. The weights are returned here and compared directly, not read from a column of
  // the sample.
  const std::vector<double> g = lin.weighting().calibrate_matrix_weights(
      lin.weighting().build_aux_matrix({"age", oru::Cat("sex")}).matrix, std::vector<double>{45000.0, 520.0, 480.0},
      {.additive = true});
  expect_rel(g, weights().to_doubles("linear_g"));

  Sample dom = sample();
  oru::KeyMap<oru::TermTargets> per;
  // The age total is written as count times mean age: 400 * 44 = 17600 for N. "one" holds the
  // region's weights to the same count of 400.
  per.set("N", oru::TermTargets{{"one", 400.0}, {"age", 400.0 * 44}});
  per.set("S", oru::TermTargets{{"one", 350.0}, {"age", 350.0 * 46}});
  per.set("W", oru::TermTargets{{"one", 250.0}, {"age", 250.0 * 43}});
  dom.weighting().calibrate(per, {.by = "region"});
  expect_rel(oru::detail::internals(dom)._data().to_doubles("calib_wgt"), weights().to_doubles("linear_dom"));
  Sample dom_g = sample();
  dom_g.weighting().calibrate(per, {.by = "region", .additive = true});
  expect_rel(oru::detail::internals(dom_g)._data().to_doubles("calib_wgt"), weights().to_doubles("linear_dom_g"));
}

TEST(WeightingReference, JackknifeAndBrrReplicates) {
  Sample jk = sample();
  jk.weighting().create_jk_wgts();
  const fr::DataFrame rw = oru::estimation_test::read_csv_frame(path("jk_repweights.csv"));
  // A wrong number of replicates stops the test before the columns are read. The loop's 16 is
  // written out separately, so a change to the data's design must be carried over to it too.
  ASSERT_EQ(oru::detail::internals(jk)._design().rep_wgts()->n_reps(),
            static_cast<std::int64_t>(reference("n_jk_reps")));
  for (int r = 1; r <= 16; ++r) {
    SCOPED_TRACE(r);
    expect_rel(oru::detail::internals(jk)._data().to_doubles("oru_jnk_wgt" + std::to_string(r)),
               rw.to_doubles("r" + std::to_string(r)));
  }
  EXPECT_NEAR(se_total(jk), reference("jk_total_y"), 1e-10 * reference("jk_total_y"));
  // The same sample still carries its jackknife weights; naming TAYLOR must override them.
  EXPECT_NEAR(se_total(jk, oru::EstMethod::TAYLOR), reference("taylor_total_y"), 1e-10 * reference("taylor_total_y"));
  const double jk_mean = oru::number_to_double(jk.estimation().mean("y").estimates.at(0).se);
  EXPECT_NEAR(jk_mean, reference("jk_mean_y"), 1e-10 * reference("jk_mean_y"));

  Sample brr = sample();
  brr.weighting().create_brr_wgts();
  EXPECT_NEAR(se_total(brr), reference("brr_total_y"), 1e-10 * reference("brr_total_y"));
}

TEST(WeightingReference, HadamardOrdersAreOrthogonal) {
  const fr::DataFrame h = oru::estimation_test::read_csv_frame(path("hadamard.csv"));
  for (std::size_t i = 0; i < h.height(); ++i) {
    const auto order = h.column("order").value(i).as_int();
    SCOPED_TRACE(order);
    const oru::Matrix m = oru::hadamard(order);
    double worst = 0;
    for (std::size_t a = 0; a < m.rows; ++a)
      for (std::size_t b = 0; b < m.rows; ++b) {
        double dot = 0;
        for (std::size_t k = 0; k < m.cols; ++k) dot += m.at(a, k) * m.at(b, k);
        // Every pair of rows is checked, a row with itself included: for order 4 the product must
        // be 4 on the diagonal and 0 elsewhere.
        worst = std::max(worst, std::fabs(dot - (a == b ? static_cast<double>(order) : 0.0)));
      }
    // Exact equality is fair here, since the entries of a Hadamard matrix are 1 and -1 and their
    // sums are whole numbers that a double holds exactly.
    EXPECT_EQ(worst, 0.0);
    // The flag may arrive as a logical value or as the text "TRUE", depending on how the CSV
    // column is read; either is accepted.
    EXPECT_TRUE(h.column("orthogonal").value(i).truthy() || h.column("orthogonal").value(i).str() == "TRUE");
  }
}

// Linear calibration with two Cat terms whose levels share codes (sex 1/2,
// agegrp 1/2/3) and a numeric term, overall and by region, against R
// (tests/data/weighting/make_shared_codes.R).
TEST(WeightingReference, CalibrateCatTermsSharingCodes) {
  const fr::DataFrame df = oru::estimation_test::read_csv_frame(path("shared_codes_data.csv"));
  const fr::DataFrame want = oru::estimation_test::read_csv_frame(path("shared_codes_weights.csv"));
  using Targets = oru::KeyMap<double>;
  auto terms = [](double age, Targets sex, Targets agegrp) {
    return oru::TermTargets{{"age", age}, {oru::Cat("sex"), std::move(sex)}, {oru::Cat("agegrp"), std::move(agegrp)}};
  };
  Sample global(df, Design({.wgt = "w"}));
  // Codes 1 and 2 occur in both maps with different totals (55 and 50 against 30 and 40), so a
  // total applied to the wrong term would change the weights. Both terms add up to 105.
  global.weighting().calibrate(terms(4725.0, {{1, 55.0}, {2, 50.0}}, {{1, 30.0}, {2, 40.0}, {3, 35.0}}));
  expect_rel(oru::detail::internals(global)._data().to_doubles("calib_wgt"), want.to_doubles("global"));

  oru::KeyMap<oru::TermTargets> per;
  // Within a region the two Cat terms must agree on the count: 30 + 25 and 15 + 22 + 18 both give
  // 55 in N, and both give 50 in S.
  per.set("N", terms(55.0 * 44, {{1, 30.0}, {2, 25.0}}, {{1, 15.0}, {2, 22.0}, {3, 18.0}}));
  per.set("S", terms(50.0 * 47, {{1, 25.0}, {2, 25.0}}, {{1, 15.0}, {2, 18.0}, {3, 17.0}}));
  Sample dom(df, Design({.wgt = "w"}));
  dom.weighting().calibrate(per, {.by = "region"});
  expect_rel(oru::detail::internals(dom)._data().to_doubles("calib_wgt"), want.to_doubles("by_region"));
}

// The same calibrations through the template route: build_aux_matrix, the
// template filled in column order, calibrate_matrix (its keys as labels,
// overall and per domain).
TEST(WeightingReference, CalibrateMatrixFromTheTemplateOfSharedCodes) {
  const fr::DataFrame df = oru::estimation_test::read_csv_frame(path("shared_codes_data.csv"));
  const fr::DataFrame want = oru::estimation_test::read_csv_frame(path("shared_codes_weights.csv"));
  const std::vector<oru::Feature> x{"age", oru::Cat("sex"), oru::Cat("agegrp")};
  // Totals go in by position, in the template's iteration order, so they must be listed as the
  // terms of x are, with each term's levels in turn. The size check keeps the index within the
  // vector.
  auto fill = [](oru::KeyMap<double>& tpl, const std::vector<double>& totals) {
    ASSERT_EQ(tpl.size(), totals.size());
    std::size_t j = 0;
    for (auto& entry : tpl) entry.second = totals[j++];
  };
  Sample global(df, Design({.wgt = "w"}));
  oru::AuxMatrix aux = global.weighting().build_aux_matrix(x);
  fill(aux.template_global, {4725.0, 55.0, 50.0, 30.0, 40.0, 35.0});
  // Taking the labels from the same template that holds the totals keeps the two in one order.
  global.weighting().calibrate_matrix(aux.matrix, aux.template_global, {.labels = aux.template_global.keys()});
  expect_rel(oru::detail::internals(global)._data().to_doubles("calib_wgt"), want.to_doubles("global"));

  Sample dom(df, Design({.wgt = "w"}));
  oru::AuxMatrix per = dom.weighting().build_aux_matrix(x, {.by = "region"});
  ASSERT_EQ(per.template_by.size(), 2U);
  fill(*per.template_by.find("N"), {55.0 * 44, 30.0, 25.0, 15.0, 22.0, 18.0});
  fill(*per.template_by.find("S"), {50.0 * 47, 25.0, 25.0, 15.0, 18.0, 17.0});
  oru::KeyMap<oru::DomainControl> control;
  // The templates must be filled before this loop, as it builds the controls from the values they
  // hold now.
  for (const auto& [key, tpl] : per.template_by) control.set(key, oru::DomainControl(tpl));
  // One list of labels serves both regions, which relies on their templates having the same keys
  // in the same order.
  dom.weighting().calibrate_matrix(per.matrix, control, {.by = "region", .labels = per.template_by.at("N").keys()});
  expect_rel(oru::detail::internals(dom)._data().to_doubles("calib_wgt"), want.to_doubles("by_region"));
}
