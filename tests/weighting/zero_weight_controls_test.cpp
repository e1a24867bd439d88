// Records of weight 0 and controls that cannot be met: raking and
// post-stratification of one sample with and without a record of weight 0,
// the weights checked against R's survey package
// (tests/data/weighting/make_weight_zero.R).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/sample_internals.hpp"
#include "estimation/csv.hpp"
#include "oru/core/design_changes.hpp"
#include "oru/core/sample.hpp"
#include "oru/estimation/base.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/weighting/base.hpp"
#include "fixtures.hpp"

namespace fr = oru::frame;
using oru::Design;
using oru::Sample;
using oru_weighting_test::col;
using oru_weighting_test::error_text;

namespace {

/// Which record follows the 24 of the fixture, if any.
enum class Extra { none, weight0, weight1 };

/// 24 records, y = 1 + (7i mod 11), w = 1 + (i mod 4), c = "a" when i mod 3
/// is 0 else "b", g = "m" for odd i else "f"; then, as `extra` says, the
/// record {y: 99, w: 0 or 1, c: "zz", g: "f"}. Two replicate columns: r1
/// equal to w, r2 equal to w except 0 on every record of c "a".
Sample sample(Extra extra, bool reps = false) {
  std::vector<double> y, w, r2;
  std::vector<std::string> c, g;
  for (int i = 0; i < 24; ++i) {
    y.push_back(1 + (7 * i) % 11);
    w.push_back(1 + i % 4);
    c.emplace_back(i % 3 == 0 ? "a" : "b");
    g.emplace_back(i % 2 == 1 ? "m" : "f");
    r2.push_back(i % 3 == 0 ? 0.0 : w.back());
  }
  if (extra != Extra::none) {
    y.push_back(99);
    w.push_back(extra == Extra::weight0 ? 0.0 : 1.0);
    c.emplace_back("zz");
    g.emplace_back("f");
    r2.push_back(w.back());
  }
  const std::vector<double> r1 = w;
  fr::DataFrame df({fr::Series("y", fr::Column::from_double(y)), fr::Series("w", fr::Column::from_double(w)),
                    fr::Series("c", fr::Column::from_strings(c)), fr::Series("g", fr::Column::from_strings(g)),
                    fr::Series("r1", fr::Column::from_double(r1)), fr::Series("r2", fr::Column::from_double(r2))});
  Design d({.wgt = "w"});
  if (reps) d = d.update_rep_weights({.method = oru::EstMethod::BOOTSTRAP, .prefix = "r", .n_reps = 2});
  return Sample(df, d);
}

/// The weights R's survey package gives the 24 records (column `name`).
std::vector<double> from_r(const std::string& name) {
  static const fr::DataFrame ref =
      oru::estimation_test::read_csv_frame(std::string(ORU_TEST_DATA_DIR) + "/weighting/weight_zero.csv");
  return ref.to_doubles(name);
}

oru::ControlsType margins(double a, double b, std::optional<double> zz, double f, double m) {
  oru::ControlsType out;
  oru::DomainScalarMap cm{{"a", a}, {"b", b}};
  if (zz) cm.set("zz", *zz);
  out.set("c", cm);
  out.set("g", oru::DomainScalarMap{{"f", f}, {"m", m}});
  return out;
}

Sample& rake(Sample& s, const oru::ControlsType& controls) {
  testing::internal::CaptureStdout();
  try {
    s.weighting().rake({.controls = controls, .tol = 1e-13, .max_iter = 1000});
  } catch (...) {
    (void)testing::internal::GetCapturedStdout();
    throw;
  }
  (void)testing::internal::GetCapturedStdout();
  return s;
}

}  // namespace

// A record of weight 0 changes no weight and no refusal, and a positive
// control for a category or class that holds no weight is refused rather
// than reported as met; a control of 0 for it keeps working.
TEST(WeightingZeroWeight, UnmeetableControlsAreRefused) {
  const std::string disagree =
      "Margin totals disagree: 'c' sums to 100.0 but 'g' sums to 110.0 over the categories that carry weight; "
      "raking cannot meet both. Give every margin the same total.";
  const std::string zz_missing = "Domain mismatch in post-stratification.\nKeys in control but missing in data: ['zz']";
  const oru::DomainKeyMap ps_zz{{"a", 40.0}, {"b", 60.0}, {"zz", 10.0}};
  const oru::DomainKeyMap ps_zz0{{"a", 40.0}, {"b", 60.0}, {"zz", 0.0}};
  const oru::DomainKeyMap ps_ab{{"a", 40.0}, {"b", 60.0}};
  struct Case {
    const char* name;
    Extra extra;
    bool reps;
    std::function<void(Sample&)> call;
    std::string want;               // the error, or empty when the call succeeds
    std::string column;             // the new weight column
    std::optional<std::string> ref;  // R's weights of the 24 records (the extra record gets 0)
  };
  const std::vector<Case> cases = {
      // Raking: the controls, c adds up to 100 over the categories with weight, g to 110.
      {"rake zz 10 / g 110, no extra", Extra::none, false,
       [&](Sample& s) { rake(s, margins(40, 60, 10, 55, 55)); }, disagree, "", {}},
      {"rake zz 10 / g 110, weight-0 zz", Extra::weight0, false,
       [&](Sample& s) { rake(s, margins(40, 60, 10, 55, 55)); },
       "Cannot rake weight 'w': it gives no weight to category 'zz' of margin 'c', whose control total is 10.0.", "",
       {}},
      // Margins that agree over the categories with weight: zz's 10 cannot be met.
      {"rake zz 10 / g 100, no extra (zz ignored)", Extra::none, false,
       [&](Sample& s) { rake(s, margins(40, 60, 10, 50, 50)); }, "", "oru_raked_w", "rake"},
      {"rake zz 10 / g 100, weight-0 zz", Extra::weight0, false,
       [&](Sample& s) { rake(s, margins(40, 60, 10, 50, 50)); },
       "Cannot rake weight 'w': it gives no weight to category 'zz' of margin 'c', whose control total is 10.0.", "",
       {}},
      {"rake zz 0, weight-0 zz", Extra::weight0, false, [&](Sample& s) { rake(s, margins(40, 60, 0, 50, 50)); }, "",
       "oru_raked_w", "rake"},
      // zz holds weight only in g 'f', whose control is 0: raking zeroes it in its first pass.
      {"rake zz 10 / f 0, m 110, weighted zz", Extra::weight1, false,
       [&](Sample& s) { rake(s, margins(40, 60, 10, 0, 110)); },
       "Cannot rake weight 'w': every record of category 'zz' of margin 'c' that carries weight is in a category "
       "whose control total is 0, so its control total 10.0 cannot be met.",
       "", {}},
      // zz 0 and a weight-0 zz: the margins disagree over the categories with weight.
      {"rake zz 0 / g 110, weight-0 zz", Extra::weight0, false,
       [&](Sample& s) { rake(s, margins(40, 60, 0, 55, 55)); }, disagree, "", {}},
      {"rake zz 10 / f 0, weighted zz", Extra::weight1, false,
       [&](Sample& s) { rake(s, margins(40, 60, 10, 0, 100)); },
       "Cannot rake weight 'w': every record of category 'zz' of margin 'c' that carries weight is in a category "
       "whose control total is 0, so its control total 10.0 cannot be met.",
       "", {}},
      // A replicate without weight in 'a' is refused as before, the design weight passing.
      {"rake, replicate without 'a'", Extra::weight0, true,
       [&](Sample& s) { rake(s, margins(40, 60, 0, 50, 50)); },
       "Cannot rake replicate 'r2': it gives no weight to category 'a' of margin 'c', whose control total is 40.0.",
       "", {}},
      // Post-stratification.
      {"ps zz 10, no extra", Extra::none, false, [&](Sample& s) { s.weighting().poststratify(ps_zz, {.by = "c"}); },
       zz_missing, "", {}},
      {"ps zz 10, weight-0 zz", Extra::weight0, false,
       [&](Sample& s) { s.weighting().poststratify(ps_zz, {.by = "c"}); }, zz_missing, "", {}},
      {"ps zz 0, weight-0 zz", Extra::weight0, false,
       [&](Sample& s) { s.weighting().poststratify(ps_zz0, {.by = "c"}); }, "", "oru_poststratified_w", "ps"},
      {"ps a, b, no extra", Extra::none, false, [&](Sample& s) { s.weighting().poststratify(ps_ab, {.by = "c"}); },
       "", "oru_poststratified_w", "ps"},
      {"ps factors, weight-0 zz", Extra::weight0, false,
       [&](Sample& s) {
         s.weighting().poststratify(std::nullopt,
                                    {.factors = oru::DomainKeyMap{{"a", 0.4}, {"b", 0.6}, {"zz", 0.1}}, .by = "c"});
       },
       zz_missing, "", {}},
      {"ps one total per class, weight-0 zz", Extra::weight0, false,
       [&](Sample& s) { s.weighting().poststratify(50.0, {.by = "c"}); }, zz_missing, "", {}},
      {"ps, replicate without 'a'", Extra::weight0, true,
       [&](Sample& s) { s.weighting().poststratify(ps_zz0, {.by = "c"}); },
       "Cannot post-stratify replicate 'r2': it gives no weight to class 'a', whose control total is 40.0.", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sample s = sample(c.extra, c.reps);
    const fr::DataFrame data = oru::detail::internals(s)._data();
    const Design design = oru::detail::internals(s)._design();
    const std::string got = error_text([&] { c.call(s); });
    if (!c.want.empty()) {
      EXPECT_EQ(got, c.want);
      EXPECT_TRUE(oru::detail::internals(s)._data().equals(data));
      EXPECT_EQ(oru::detail::internals(s)._design(), design);
      continue;
    }
    ASSERT_EQ(got, "<no error>");
    std::vector<double> want = from_r(*c.ref);
    if (c.extra != Extra::none) want.push_back(0.0);
    const std::vector<double> w = col(s, c.column);
    ASSERT_EQ(w.size(), want.size());
    for (std::size_t i = 0; i < w.size(); ++i) EXPECT_NEAR(w[i], want[i], 1e-10 * want[i]) << "row " << i;
  }
}
