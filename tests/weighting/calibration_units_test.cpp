// Linear calibration stated in several units, and calibration inputs that
// could be misread: one problem with its auxiliary variable and total
// multiplied by 1e-13 ... 1e13 gives the weights R gives at unit size
// (tests/data/weighting/make_units.R); totals that the columns cannot meet
// are refused on every route; totals keyed by label reach their columns per
// domain; a missing auxiliary value is noted on the matrix route too; and
// `labels` that do not fit the matrix are named as such.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/sample_internals.hpp"
#include "engine/weighting/adj_calibration.hpp"
#include "estimation/csv.hpp"
#include "oru/core/sample.hpp"
#include "oru/core/warnings.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/weighting/base.hpp"
#include "fixtures.hpp"

namespace fr = oru::frame;
namespace ew = oru::engine::weighting;
using oru::Design;
using oru::Sample;
using oru::Value;
using oru_weighting_test::col;
using oru_weighting_test::error_text;
using oru_weighting_test::table;

namespace {

std::string units_file(const std::string& file) { return std::string(ORU_TEST_DATA_DIR) + "/weighting/" + file; }

const fr::DataFrame& units_data() {
  static const fr::DataFrame d = oru::estimation_test::read_csv_frame(units_file("units_data.csv"));
  return d;
}

const fr::DataFrame& units_weights() {
  static const fr::DataFrame d = oru::estimation_test::read_csv_frame(units_file("units_weights.csv"));
  return d;
}

/// Every weight within `rel` of the largest reference weight.
void expect_same_weights(const std::vector<double>& got, const std::vector<double>& want, double rel) {
  ASSERT_EQ(got.size(), want.size());
  double largest = 0.0;
  for (const double v : want) largest = std::max(largest, std::fabs(v));
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], rel * largest) << "record " << i + 1;
}

/// Σ_i wg_i·x_ij for each column j of X.
std::vector<double> weighted_totals(const oru::Matrix& X, const std::vector<double>& wg) {
  std::vector<double> t(X.cols, 0.0);
  for (std::size_t i = 0; i < X.rows; ++i)
    for (std::size_t j = 0; j < X.cols; ++j) t[j] += wg[i] * X.at(i, j);
  return t;
}

}  // namespace

// One problem in five units: [1, x] and x beside Cat(r), x and its total
// multiplied by s. Each route gives R's weights at every s and meets every
// total.
TEST(WeightingCalibrationUnits, OneProblemInEveryUnit) {
  const fr::DataFrame& df = units_data();
  const std::vector<double> x = df.to_doubles("x");
  const std::vector<double> w = df.to_doubles("w");
  const std::vector<Value> r = df.column("r").column().to_values();
  const std::size_t n = x.size();
  ASSERT_EQ(n, 300U);
  double sum_w = 0.0;
  double sum_wx = 0.0;
  oru::KeyMap<double> t_r{{"a", 0.0}, {"b", 0.0}, {"c", 0.0}};
  for (std::size_t i = 0; i < n; ++i) {
    sum_w += w[i];
    sum_wx += w[i] * x[i];
    *t_r.find(r[i]) += w[i];
  }
  const double t_one = 1.1 * sum_w;
  *t_r.find("a") *= 1.05;
  *t_r.find("b") *= 1.1;
  *t_r.find("c") *= 1.2;

  struct Route {
    const char* name;
    const char* reference;
    // The calibrated weights of a sample whose x is in the unit s, and the
    // auxiliary matrix they must meet `totals` on.
    std::function<std::vector<double>(Sample&, double s, oru::Matrix& X, std::vector<double>& totals)> run;
  };
  auto one_x = [&](double s) {
    oru::Matrix X(n, 2, 1.0);
    for (std::size_t i = 0; i < n; ++i) X.at(i, 1) = x[i] * s;
    return X;
  };
  const std::vector<Route> routes = {
      {"calibrate_matrix_weights, [1, x]", "one_x",
       [&](Sample& smp, double s, oru::Matrix& X, std::vector<double>& totals) {
         X = one_x(s);
         totals = {t_one, 1.15 * sum_wx * s};
         return smp.weighting().calibrate_matrix_weights(X, totals);
       }},
      {"calibrate_matrix, [1, x] keyed with labels", "one_x",
       [&](Sample& smp, double s, oru::Matrix& X, std::vector<double>& totals) {
         X = one_x(s);
         totals = {t_one, 1.15 * sum_wx * s};
         smp.weighting().calibrate_matrix(X, oru::KeyMap<double>{{"x", totals[1]}, {"one", totals[0]}},
                                          {.labels = std::vector<Value>{"one", "x"}});
         return col(smp, "calib_wgt");
       }},
      {"calibrate, x + Cat(r)", "x_r",
       [&](Sample& smp, double s, oru::Matrix& X, std::vector<double>& totals) {
         smp.weighting().calibrate(oru::TermTargets{{"x", 1.15 * sum_wx * s}, {oru::Cat("r"), t_r}});
         X = smp.weighting().build_aux_matrix({"x", oru::Cat("r")}).matrix;
         totals = {1.15 * sum_wx * s, t_r.at("a"), t_r.at("b"), t_r.at("c")};
         return col(smp, "calib_wgt");
       }},
  };
  for (const Route& route : routes) {
    SCOPED_TRACE(route.name);
    const std::vector<double> want = units_weights().to_doubles(route.reference);
    for (const double s : {1e-13, 1e-9, 1.0, 1e9, 1e13}) {
      SCOPED_TRACE("x in units of " + std::to_string(s));
      std::vector<double> xs(n);
      for (std::size_t i = 0; i < n; ++i) xs[i] = x[i] * s;
      Sample smp(df.with_column(fr::Series("x", fr::Column::from_double(xs))), Design({.wgt = "w"}));
      oru::Matrix X;
      std::vector<double> totals;
      std::vector<double> got;
      ASSERT_NO_THROW(got = route.run(smp, s, X, totals));
      expect_same_weights(got, want, 1e-9);
      const std::vector<double> met = weighted_totals(X, got);
      for (std::size_t j = 0; j < totals.size(); ++j)
        EXPECT_NEAR(met[j], totals[j], 1e-12 * std::fabs(totals[j])) << "total " << j;
    }
  }
}

// A per-record scale in any unit, with one record's scale 0, gives the same
// g-weights: the 0 is taken as 1e-10 of the largest scale, which is the
// kernel's documented 1e-10 for scales of unit size. Weights (1, 1, 2), one
// column of ones, total 8: λ = 4 / (2 + 2·10^10).
TEST(WeightingCalibrationUnits, ZeroScaleInAnyUnit) {
  const std::vector<double> w{1.0, 1.0, 2.0};
  const oru::Matrix ones(3, 1, 1.0);
  const double lambda = 4.0 / (2.0 + 2.0 / 1e-10);
  const std::vector<double> want{1.0 + lambda, 1.0 + lambda, 1.0 + lambda / 1e-10};
  for (const double unit : {1e-12, 1e-6, 1.0, 1e6, 1e12}) {
    SCOPED_TRACE(unit);
    const std::vector<double> g = ew::_calibrate({.samp_weight = w, .aux_vars = &ones,
                                                  .control = std::vector<double>{8.0},
                                                  .scale = std::vector<double>{unit, unit, 0.0}, .additive = true});
    expect_same_weights(g, want, 1e-12);
    EXPECT_NEAR(g[0] + g[1] + 2.0 * g[2], 8.0, 1e-12);
  }
}

// Cat("sex") + Cat("agegrp"): each term's indicators add up to 1, so the five
// columns are exactly dependent. Sex totals that add up to 930 while the age
// totals add up to 880 cannot be met: every route refuses them and leaves
// the sample as it was. On these 38 records rounding once made the system
// look regular and the totals were returned missed by several percent.
TEST(WeightingCalibrationUnits, InconsistentTotalsOfDependentColumnsAreRefused) {
  const fr::DataFrame df = table(R"({
      "sex": [2, 1, 2, 1, 2, 2, 1, 2, 2, 2, 2, 1, 1, 2, 1, 1, 1, 1, 1, 1, 2, 1, 1, 2, 2, 1, 2, 2, 2, 1, 2, 2, 1, 1, 2,
              1, 1, 2],
      "agegrp": [2, 1, 1, 2, 1, 1, 1, 2, 1, 1, 3, 2, 1, 1, 1, 2, 2, 3, 1, 3, 1, 1, 1, 2, 3, 3, 1, 3, 1, 1, 1, 1, 2, 1,
                 3, 2, 1, 3],
      "w": [3.03, 2.67, 1.86, 4.79, 3.14, 3.94, 4.89, 1.51, 1.35, 3.27, 3.98, 2.15, 1.44, 1.01, 1.31, 2.62, 2.00, 2.94,
            2.44, 4.59, 2.55, 3.53, 4.66, 1.51, 4.42, 2.63, 2.15, 2.85, 2.39, 3.38, 2.11, 3.85, 3.03, 4.02, 4.64, 4.27,
            1.70, 3.97]})");
  const std::vector<oru::Feature> x{oru::Cat("sex"), oru::Cat("agegrp")};
  using Targets = oru::KeyMap<double>;
  struct Case {
    const char* name;
    Targets sex;
    bool consistent;
  };
  const Targets agegrp{{1, 300.0}, {2, 280.0}, {3, 300.0}};
  const std::vector<Case> cases = {{"sex adds up to 930", {{1, 480.0}, {2, 450.0}}, false},
                                   {"sex adds up to 880", {{1, 430.0}, {2, 450.0}}, true}};
  struct Route {
    const char* name;
    std::function<void(Sample&, const Case&)> run;
  };
  auto totals = [&](const Case& c) {
    return std::vector<double>{c.sex.at(1), c.sex.at(2), agegrp.at(1), agegrp.at(2), agegrp.at(3)};
  };
  const std::vector<Route> routes = {
      {"calibrate_matrix, template keyed with labels",
       [&](Sample& s, const Case& c) {
         oru::AuxMatrix aux = s.weighting().build_aux_matrix(x);
         const std::vector<double> t = totals(c);
         std::size_t j = 0;
         for (auto& entry : aux.template_global) entry.second = t[j++];
         s.weighting().calibrate_matrix(aux.matrix, aux.template_global, {.labels = aux.template_global.keys()});
       }},
      {"calibrate_matrix, vector",
       [&](Sample& s, const Case& c) {
         s.weighting().calibrate_matrix(s.weighting().build_aux_matrix(x).matrix, totals(c));
       }},
      {"calibrate, per term",
       [&](Sample& s, const Case& c) {
         s.weighting().calibrate(oru::TermTargets{{oru::Cat("sex"), c.sex}, {oru::Cat("agegrp"), agegrp}});
       }},
  };
  const std::string refusal = "Calibration cannot meet the control totals: the auxiliary columns are ";
  for (const Case& c : cases)
    for (const Route& route : routes) {
      SCOPED_TRACE(std::string(c.name) + ", " + route.name);
      Sample s(df, Design({.wgt = "w"}));
      const std::vector<std::string> columns = oru::detail::internals(s)._data().columns();
      const std::string err = error_text([&] { route.run(s, c); });
      if (!c.consistent) {
        EXPECT_EQ(err.substr(0, refusal.size()), refusal) << err;
        EXPECT_EQ(oru::detail::internals(s)._data().columns(), columns);
        continue;
      }
      ASSERT_EQ(err, "<no error>");
      const oru::Matrix X = s.weighting().build_aux_matrix(x).matrix;
      const std::vector<double> met = weighted_totals(X, col(s, "calib_wgt"));
      const std::vector<double> want = totals(c);
      for (std::size_t j = 0; j < want.size(); ++j) EXPECT_NEAR(met[j], want[j], 1e-9 * want[j]) << "total " << j;
    }
}

// Totals keyed by label, per domain: each reaches the column its key names
// (through `labels`), whatever the order of the keys; without `labels` the
// call is refused, and `labels` that do not name each column once are named
// as what does not fit.
TEST(WeightingCalibrationUnits, KeyedTotalsReachTheirColumns) {
  const fr::DataFrame df = table(R"({"sex": [1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2],
      "g": ["a", "a", "a", "a", "a", "a", "b", "b", "b", "b", "b", "b"],
      "w": [1.0, 2.0, 1.5, 2.5, 3.0, 1.0, 2.0, 1.0, 1.5, 2.0, 2.5, 3.0]})");
  const std::vector<Value> sex = df.column("sex").column().to_values();
  const std::vector<Value> g = df.column("g").column().to_values();
  // Keys set 2 before 1.
  oru::KeyMap<oru::DomainControl> reversed;
  reversed.set("a", oru::DomainControl(oru::KeyMap<double>{{2, 25.0}, {1, 15.0}}));
  reversed.set("b", oru::DomainControl(oru::KeyMap<double>{{2, 35.0}, {1, 45.0}}));
  oru::KeyMap<oru::DomainControl> unknown = reversed;
  unknown.set("a", oru::DomainControl(oru::KeyMap<double>{{3, 25.0}, {1, 15.0}}));
  const std::vector<Value> labels{1, 2};
  const std::string needs_labels =
      "A control keyed by label needs `labels`, the label of each column of aux_vars in column order (for a matrix "
      "from build_aux_matrix, the keys of its template), so that each total reaches the column its key names.";
  struct Case {
    const char* name;
    std::function<oru::KeyMap<oru::DomainControl>(const oru::AuxMatrix&)> control;
    std::optional<std::vector<Value>> labels;
    std::string refusal;  // empty: met
  };
  auto filled_template = [](const oru::AuxMatrix& aux) {
    const std::vector<std::pair<Value, std::vector<double>>> totals{{"a", {15.0, 25.0}}, {"b", {45.0, 35.0}}};
    oru::KeyMap<oru::DomainControl> out;
    for (const auto& [domain, t] : totals) {
      oru::KeyMap<double> tpl = aux.template_by.at(domain);
      std::size_t j = 0;
      for (auto& entry : tpl) entry.second = t[j++];
      out.set(domain, oru::DomainControl(std::move(tpl)));
    }
    return out;
  };
  const std::vector<Case> cases = {
      {"keys 2 then 1, labels", [&](const oru::AuxMatrix&) { return reversed; }, labels, ""},
      {"template filled in place, labels", filled_template, labels, ""},
      {"keys 2 then 1, no labels", [&](const oru::AuxMatrix&) { return reversed; }, std::nullopt, needs_labels},
      {"template filled in place, no labels", filled_template, std::nullopt, needs_labels},
      {"a key that is no label", [&](const oru::AuxMatrix&) { return unknown; }, labels,
       "Control keys mismatch for domain 'a'. Missing: [2], Extra: [3]"},
      {"labels too short", [&](const oru::AuxMatrix&) { return reversed; }, std::vector<Value>{1},
       "`labels` must give one label per column of aux_vars: 1 labels for 2 columns."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sample s(df, Design({.wgt = "w"}));
    const oru::AuxMatrix aux = s.weighting().build_aux_matrix({oru::Cat("sex")}, {.by = oru::Feature("g")});
    const std::vector<std::string> columns = oru::detail::internals(s)._data().columns();
    const oru::CalibrateMatrixOptions o{.by = oru::Feature("g"), .labels = c.labels};
    const std::string err = error_text([&] { s.weighting().calibrate_matrix(aux.matrix, c.control(aux), o); });
    if (!c.refusal.empty()) {
      EXPECT_EQ(err, c.refusal);
      EXPECT_EQ(oru::detail::internals(s)._data().columns(), columns);
      continue;
    }
    ASSERT_EQ(err, "<no error>");
    const std::vector<double> cw = col(s, "calib_wgt");
    // Domain a: sex 1 to 15, sex 2 to 25; domain b: sex 1 to 45, sex 2 to 35.
    double met[2][3] = {};
    for (std::size_t i = 0; i < cw.size(); ++i) met[g[i] == Value("a") ? 0 : 1][sex[i].as_int()] += cw[i];
    EXPECT_NEAR(met[0][1], 15.0, 1e-9);
    EXPECT_NEAR(met[0][2], 25.0, 1e-9);
    EXPECT_NEAR(met[1][1], 45.0, 1e-9);
    EXPECT_NEAR(met[1][2], 35.0, 1e-9);
  }
}

// `labels` that do not fit the matrix are refused as such, not as keys that
// do not fit them: one label too few, or one label for two columns (which
// would give both columns the same total).
TEST(WeightingCalibrationUnits, LabelsThatDoNotFitTheMatrixAreNamed) {
  Sample s(table(R"({"w": [1.0, 2.0, 1.0, 2.0], "a": [1.0, 0.0, 1.0, 0.0], "b": [0.0, 1.0, 0.0, 1.0],
                     "c": [1.0, 1.0, 2.0, 2.0]})"),
           Design({.wgt = "w"}));
  const oru::Matrix X = s.weighting().build_aux_matrix({"a", "b", "c"}).matrix;
  struct Case {
    const char* name;
    oru::KeyMap<double> control;
    std::vector<Value> labels;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"two labels for three columns", {{1, 3.0}, {2, 5.0}, {3, 12.0}}, {1, 2},
       "`labels` must give one label per column of aux_vars: 2 labels for 3 columns."},
      {"four labels for three columns", {{1, 3.0}, {2, 5.0}, {3, 12.0}, {4, 1.0}}, {1, 2, 3, 4},
       "`labels` must give one label per column of aux_vars: 4 labels for 3 columns."},
      {"one label for two columns", {{1, 3.0}, {2, 5.0}}, {1, 1, 2},
       "`labels` gives the label 1 to more than one column of aux_vars; each column needs a label of its own."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> columns = oru::detail::internals(s)._data().columns();
    EXPECT_EQ(error_text([&] { s.weighting().calibrate_matrix(X, c.control, {.labels = c.labels}); }), c.want);
    EXPECT_EQ(error_text([&] { (void)s.weighting().calibrate_matrix_weights(X, c.control, {.labels = c.labels}); }),
              c.want);
    EXPECT_EQ(oru::detail::internals(s)._data().columns(), columns);
  }
}

// A column term missing in some records is 0 there in the auxiliary matrix,
// whichever route builds it; both routes note the column and the records.
TEST(WeightingCalibrationUnits, MissingAuxiliaryValueIsNotedOnEveryRoute) {
  const double nan = std::nan("");
  const fr::DataFrame df =
      table(R"({"w": [1.0, 2.0, 1.0, 2.0, 1.0, 3.0], "sex": ["F", "M", "F", "M", "F", "M"]})")
          .with_column(fr::Series("age", fr::Column::from_double({20.0, nan, 40.0, 50.0, nan, 70.0})));
  const std::string detail =
      "'age' is missing in 2 records (2, 5); calibration counts it as 0 there, so those records do not help meet the "
      "totals of 'age'.";
  struct Route {
    const char* name;
    const char* where;
    std::function<void(Sample&)> run;
  };
  const std::vector<Route> routes = {
      {"calibrate", "Sample.weighting.calibrate",
       [](Sample& s) {
         s.weighting().calibrate(
             oru::TermTargets{{"age", 300.0}, {oru::Cat("sex"), oru::KeyMap<double>{{"F", 6.0}, {"M", 4.0}}}});
       }},
      {"build_aux_matrix, calibrate_matrix", "Sample.weighting.build_aux_matrix",
       [](Sample& s) {
         const oru::AuxMatrix aux = s.weighting().build_aux_matrix({"age", oru::Cat("sex")});
         EXPECT_EQ(aux.matrix.at(1, 0), 0.0);
         s.weighting().calibrate_matrix(aux.matrix, std::vector<double>{300.0, 6.0, 4.0});
       }},
  };
  for (const Route& route : routes) {
    SCOPED_TRACE(route.name);
    Sample s(df, Design({.wgt = "w"}));
    route.run(s);
    const std::vector<oru::OruWarning> got = s.warnings().list();
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0].code(), "MISSING_AUX_VALUES");
    EXPECT_EQ(got[0].where(), route.where);
    EXPECT_EQ(got[0].var(), "age");
    EXPECT_EQ(got[0].detail(), detail);
  }
}
