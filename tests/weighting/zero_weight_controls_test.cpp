// Records of weight 0 and controls that cannot be met: raking,
// post-stratification, normalisation and non-response adjustment of one
// sample with and without records of weight 0, the weights checked against
// R's survey package (tests/data/weighting/make_weight_zero.R).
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

/// A record added to the 24 of the non-response fixture.
struct Rec {
  double w;
  const char* c;
  const char* st;
};

/// The 24 records of `sample` (when `base`), with the status st = "nr" when i
/// mod 4 is 1, "in" when i mod 7 is 3, else "rr"; then the records `extra`.
/// Two replicate columns: r1 equal to w except 0 on the respondents of c "a",
/// r2 equal to 0 everywhere.
Sample nr_sample(bool base, const std::vector<Rec>& extra, bool reps) {
  std::vector<double> w, r1;
  std::vector<std::string> c, st;
  for (int i = 0; base && i < 24; ++i) {
    w.push_back(1 + i % 4);
    c.emplace_back(i % 3 == 0 ? "a" : "b");
    st.emplace_back(i % 4 == 1 ? "nr" : i % 7 == 3 ? "in" : "rr");
    r1.push_back(c.back() == "a" && st.back() == "rr" ? 0.0 : w.back());
  }
  for (const Rec& r : extra) {
    w.push_back(r.w);
    c.emplace_back(r.c);
    st.emplace_back(r.st);
    r1.push_back(r.w);
  }
  const std::vector<double> r2(w.size(), 0.0);
  fr::DataFrame df({fr::Series("w", fr::Column::from_double(w)), fr::Series("c", fr::Column::from_strings(c)),
                    fr::Series("st", fr::Column::from_strings(st)), fr::Series("r1", fr::Column::from_double(r1)),
                    fr::Series("r2", fr::Column::from_double(r2))});
  Design d({.wgt = "w"});
  if (reps) d = d.update_rep_weights({.method = oru::EstMethod::BOOTSTRAP, .prefix = "r", .n_reps = 2});
  return Sample(df, d);
}

/// Runs `call` on `s`. With `want` an error text: that error, and `s` as it
/// was. Otherwise `column` holds `weights`.
void expect_outcome(Sample& s, const std::function<void(Sample&)>& call, const std::string& want,
                    const std::string& column, const std::vector<double>& weights) {
  const fr::DataFrame data = oru::detail::internals(s)._data();
  const Design design = oru::detail::internals(s)._design();
  const std::string got = error_text([&] { call(s); });
  if (!want.empty()) {
    EXPECT_EQ(got, want);
    EXPECT_TRUE(oru::detail::internals(s)._data().equals(data));
    EXPECT_EQ(oru::detail::internals(s)._design(), design);
    return;
  }
  ASSERT_EQ(got, "<no error>");
  const std::vector<double> w = col(s, column);
  ASSERT_EQ(w.size(), weights.size());
  for (std::size_t i = 0; i < w.size(); ++i) EXPECT_NEAR(w[i], weights[i], 1e-10 * weights[i]) << "row " << i;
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
      {"ps one total, weight-0 zz", Extra::weight0, false, [&](Sample& s) { s.weighting().poststratify(110.0); },
       "", "oru_poststratified_w", "ps110"},
      // Normalisation within domains: a total for a domain absent from the data
      // is not used, but one for a domain the data holds without weight cannot
      // be met; neither can the row count of such a domain.
      {"normalize zz 10, no extra", Extra::none, false,
       [&](Sample& s) { s.weighting().normalize(ps_zz, {.by = "c"}); }, "", "oru_normalized_w", "ps"},
      {"normalize zz 10, weight-0 zz", Extra::weight0, false,
       [&](Sample& s) { s.weighting().normalize(ps_zz, {.by = "c"}); },
       "Cannot normalize weight 'w': it gives no weight to domain 'zz', whose control total is 10.0.", "", {}},
      {"normalize zz 0, weight-0 zz", Extra::weight0, false,
       [&](Sample& s) { s.weighting().normalize(ps_zz0, {.by = "c"}); }, "", "oru_normalized_w", "ps"},
      {"normalize one total per domain, weight-0 zz", Extra::weight0, false,
       [&](Sample& s) { s.weighting().normalize(50.0, {.by = "c"}); },
       "Cannot normalize weight 'w': it gives no weight to domain 'zz', whose control total is 50.0.", "", {}},
      {"normalize to row counts, no extra", Extra::none, false,
       [&](Sample& s) { s.weighting().normalize({}, {.by = "c"}); }, "", "oru_normalized_w", "norm_n"},
      {"normalize to row counts, weight-0 zz", Extra::weight0, false,
       [&](Sample& s) { s.weighting().normalize({}, {.by = "c"}); },
       "Cannot normalize weight 'w': it gives no weight to domain 'zz', whose target (its row count) is 1.0.", "",
       {}},
      {"normalize, replicate without 'a'", Extra::weight0, true,
       [&](Sample& s) { s.weighting().normalize(ps_zz0, {.by = "c"}); },
       "Cannot normalize replicate 'r2': it gives no weight to domain 'a', whose control total is 40.0.", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sample s = sample(c.extra, c.reps);
    std::vector<double> want;
    if (c.ref) want = from_r(*c.ref);
    if (c.ref && c.extra != Extra::none) want.push_back(0.0);
    expect_outcome(s, c.call, c.want, c.column, want);
  }
}

// Non-response adjustment judges a class by the weight its records carry: a
// respondent of weight 0 takes no weight, a non-respondent (or a unit of
// unknown eligibility) of weight 0 has none to give, a class of no weight
// keeps its records at 0; so records of weight 0 change no refusal and no
// weight. The same holds for each replicate, which is named. A single total
// for weights that add up to 0 cannot be met either; a total of 0 can.
TEST(WeightingZeroWeight, NonResponseAndSingleTotalsJudgeByWeight) {
  auto adjust = [](bool unknown_to_inelig) {
    return [unknown_to_inelig](Sample& s) {
      s.weighting().adjust_nr("st", "c", {.unknown_to_inelig = unknown_to_inelig, .keep_resp = false});
    };
  };
  const std::string cannot = "Cannot adjust weight 'w' for non-response: class 'zz' has ";
  const std::string moved = " that carries weight, so their weight cannot be moved. Merge this class with another one.";
  const std::string nr_zz = cannot + "non-respondents but no respondent" + moved;
  const std::string uk_zz =
      cannot + "units of unknown eligibility but no respondent, non-respondent or ineligible unit" + moved;
  const std::string uk_rr_zz = cannot + "units of unknown eligibility but no respondent" + moved;
  const std::vector<Rec> weightless{{0, "zz", "rr"}, {0, "zz", "nr"}};
  struct Case {
    const char* name;
    bool base;  // the 24 records
    std::vector<Rec> extra;
    bool reps;
    std::function<void(Sample&)> call;
    std::string want;                // the error, or empty when the call succeeds
    std::string column;              // the new weight column
    std::optional<std::string> ref;  // R's weights of the 24 records (each extra record gets 0)
  };
  const std::vector<Case> cases = {
      {"nr, no extra", true, {}, false, adjust(true), "", "oru_adjusted_w", "nr"},
      {"nr, weight-0 records in a and b", true, {{0, "a", "nr"}, {0, "a", "in"}, {0, "b", "rr"}, {0, "b", "uk"}},
       false, adjust(true), "", "oru_adjusted_w", "nr"},
      {"nr, weight-0 non-respondent alone in zz", true, {{0, "zz", "nr"}}, false, adjust(true), "", "oru_adjusted_w",
       "nr"},
      {"nr, zz of weight 0", true, weightless, false, adjust(true), "", "oru_adjusted_w", "nr"},
      {"nr, weighted non-respondent in zz", true, {{2, "zz", "nr"}}, false, adjust(true), nr_zz, "", {}},
      {"nr, weighted non-respondent and weight-0 respondent in zz", true, {{2, "zz", "nr"}, {0, "zz", "rr"}}, false,
       adjust(true), nr_zz, "", {}},
      {"uk, weighted alone in zz", true, {{2, "zz", "uk"}}, false, adjust(true), uk_zz, "", {}},
      {"uk, weighted, weight-0 respondent and ineligible in zz", true,
       {{2, "zz", "uk"}, {0, "zz", "rr"}, {0, "zz", "in"}}, false, adjust(true), uk_zz, "", {}},
      {"uk, weight-0 alone in zz", true, {{0, "zz", "uk"}}, false, adjust(true), "", "oru_adjusted_w", "nr"},
      {"uk to respondents, weighted uk and ineligible in zz", true, {{2, "zz", "uk"}, {1, "zz", "in"}}, false,
       adjust(false), uk_rr_zz, "", {}},
      {"uk to respondents, weighted uk, ineligible and weight-0 respondent in zz", true,
       {{2, "zz", "uk"}, {1, "zz", "in"}, {0, "zz", "rr"}}, false, adjust(false), uk_rr_zz, "", {}},
      {"uk to respondents, weight-0 uk alone in zz", true, {{0, "zz", "uk"}}, false, adjust(false), "",
       "oru_adjusted_w", "nr"},
      {"nr, replicate without respondents in a", true, {}, true, adjust(true),
       "Cannot adjust replicate 'r1' for non-response: class 'a' has non-respondents but no respondent" + moved, "",
       {}},
      // Without domains: a sample of weight 0, and a replicate of weight 0.
      {"ps one total, sample of weight 0", false, weightless, false,
       [](Sample& s) { s.weighting().poststratify(110.0); },
       "Cannot post-stratify weight 'w': it gives no weight to the sample, whose control total is 110.0.", "", {}},
      {"normalize one total, sample of weight 0", false, weightless, false,
       [](Sample& s) { s.weighting().normalize(110.0); },
       "Cannot normalize weight 'w': it gives no weight to the sample, whose control total is 110.0.", "", {}},
      {"normalize to the row count, sample of weight 0", false, weightless, false,
       [](Sample& s) { s.weighting().normalize(); },
       "Cannot normalize weight 'w': it gives no weight to the sample, whose target (its row count) is 2.0.", "",
       {}},
      {"ps factor, sample of weight 0", false, weightless, false,
       [](Sample& s) { s.weighting().poststratify({}, {.factors = 1.1}); }, "", "oru_poststratified_w", {}},
      {"ps one total, replicate of weight 0", true, {}, true, [](Sample& s) { s.weighting().poststratify(110.0); },
       "Cannot post-stratify replicate 'r2': it gives no weight to the sample, whose control total is 110.0.", "",
       {}},
      {"normalize one total, replicate of weight 0", true, {}, true,
       [](Sample& s) { s.weighting().normalize(110.0); },
       "Cannot normalize replicate 'r2': it gives no weight to the sample, whose control total is 110.0.", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sample s = nr_sample(c.base, c.extra, c.reps);
    std::vector<double> want;
    if (c.ref) want = from_r(*c.ref);
    want.resize(want.size() + c.extra.size(), 0.0);
    expect_outcome(s, c.call, c.want, c.column, want);
  }
}
