// Finite inputs whose weighted sums leave the range of reals are refused,
// naming the column, on the Taylor road and on every replicate road; a
// replicate without weight, in the analysed rows or in a domain, and a domain
// without weight on the Taylor road, are reported rather than passed on
// silently, and a standard error that is not a number
// gives no confidence limits.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/sample_internals.hpp"
#include "fixtures.hpp"
#include "oru/core/warnings.hpp"
#include "oru/exceptions.hpp"
#include "oru/ui/console.hpp"

namespace oru::estimation_test::overflow {
namespace {

/// Two strata of two PSUs, a column `big` holding 1e308 three times (its
/// weighted total overflows), a column `y` of small values, a positive `x`,
/// two domains and four bootstrap-like replicate columns.
fr::DataFrame big_values() {
  return table(R"({
    "h":   ["a", "a", "a", "a", "b", "b", "b", "b"],
    "u":   [1, 1, 2, 2, 3, 3, 4, 4],
    "w":   [1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0],
    "big": [1e308, 1.0, 1e308, 2.0, 1e308, 3.0, 4.0, 5.0],
    "y":   [1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0],
    "x":   [2.0, 1.0, 3.0, 1.0, 2.0, 2.0, 1.0, 3.0],
    "d":   ["p", "q", "p", "q", "p", "q", "p", "q"],
    "rw1": [2.0, 2.0, 0.0, 0.0, 2.0, 2.0, 0.0, 0.0],
    "rw2": [0.0, 0.0, 2.0, 2.0, 0.0, 0.0, 2.0, 2.0],
    "rw3": [2.0, 2.0, 0.0, 0.0, 0.0, 0.0, 2.0, 2.0],
    "rw4": [0.0, 0.0, 2.0, 2.0, 2.0, 2.0, 0.0, 0.0]
  })");
}

Design design_of(const std::string& weight = "w") {
  return Design({.stratum = "h",
                 .wgt = weight,
                 .psu = "u",
                 .rep_wgts = RepWeights(EstMethod::BOOTSTRAP, "rw", 4)});
}

using Call = std::function<Estimate(Estimation&, EstMethod, const ColumnsArg&)>;

struct Road {
  const char* name;
  Call call;
};

/// Every parameter, by one of the columns `y` and `x` of a call.
std::vector<Road> roads(const std::string& y, const std::string& x) {
  return {
      {"mean", [=](Estimation& e, EstMethod m, const ColumnsArg& by) { return e.mean(y, {.by = by, .method = m}); }},
      {"total", [=](Estimation& e, EstMethod m, const ColumnsArg& by) { return e.total(y, {.by = by, .method = m}); }},
      {"ratio", [=](Estimation& e, EstMethod m, const ColumnsArg& by) { return e.ratio(y, x, {.by = by, .method = m}); }},
  };
}

const std::vector<EstMethod> kMethods{EstMethod::TAYLOR, EstMethod::BOOTSTRAP, EstMethod::BRR, EstMethod::JACKKNIFE};

TEST(EstimationOverflow, WeightedTotalsThatOverflowAreRefusedNamingTheColumn) {
  Sample s(big_values(), design_of());
  const frame::DataFrame before = detail::internals(s)._data();
  struct Case {
    std::vector<Road> calls;
    std::string message;
  };
  const std::vector<Case> cases{
      {roads("big", "x"), "Numeric overflow: the weighted total of 'big' is not finite."},
      // The denominator of a ratio.
      {{roads("y", "big")[2]}, "Numeric overflow: the weighted total of 'big' is not finite."},
  };
  for (const Case& c : cases) {
    for (const Road& road : c.calls) {
      for (const EstMethod m : kMethods) {
        for (const ColumnsArg& by : {ColumnsArg(), ColumnsArg("d")}) {
          SCOPED_TRACE(std::string(road.name) + " " + std::string(enum_value(m)) + (by.names().empty() ? "" : " by d"));
          Estimation e = s.estimation();
          EXPECT_EQ(message_of<OverflowError>([&] { (void)road.call(e, m, by); }), c.message);
        }
      }
    }
  }
  EXPECT_TRUE(detail::internals(s)._data().equals(before));
  // A median reads no weighted total of its values: it stays available.
  EXPECT_TRUE(std::isfinite(num(s.estimation().median("big").estimates.at(0).est)));
}

TEST(EstimationOverflow, ReplicateTotalsThatOverflowAreRefused) {
  // Every full-sample total is finite; replicate 2 doubles the weights of
  // the three large values, and its weighted total overflows.
  fr::DataFrame df = table(R"({
    "h":   ["a", "a", "b", "b"],
    "u":   [1, 2, 3, 4],
    "w":   [1.0, 1.0, 1.0, 1.0],
    "y":   [5e307, 5e307, 5e307, 1.0],
    "rw1": [1.0, 1.0, 1.0, 1.0],
    "rw2": [2.0, 2.0, 2.0, 2.0]
  })");
  Sample s(df, Design({.stratum = "h", .wgt = "w", .psu = "u", .rep_wgts = RepWeights(EstMethod::BOOTSTRAP, "rw", 2)}));
  EXPECT_NO_THROW((void)s.estimation().mean("y", {.method = EstMethod::TAYLOR}));
  for (const EstMethod m : {EstMethod::BOOTSTRAP, EstMethod::BRR, EstMethod::JACKKNIFE}) {
    SCOPED_TRACE(enum_value(m));
    EXPECT_EQ(message_of<OverflowError>([&] { (void)s.estimation().total("y", {.method = m}); }),
              "Numeric overflow: the weighted total of 'y' is not finite.");
    EXPECT_EQ(message_of<OverflowError>([&] { (void)s.estimation().mean("y", {.by = "h", .method = m}); }),
              "Numeric overflow: the weighted total of 'y' is not finite.");
  }
}

TEST(EstimationOverflow, WeightColumnsWhoseTotalOverflowsAreRefusedAsOverflow) {
  fr::DataFrame df = big_values();
  df = df.with_column(fr::Series("wb", fr::Column::from_double({1e308, 1e308, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0})));
  // Each row: the design weight, whether the large weights also stand in
  // replicate column rw1, the refusal, and the methods that read the column
  // at fault (the Taylor road reads no replicate column).
  struct Case {
    const char* name;
    std::string weight;
    bool large_first_replicate;
    std::string message;
    std::vector<EstMethod> methods;
  };
  const std::vector<Case> cases{
      {"design weight", "wb", false, "Numeric overflow: the total of the weight column 'wb' is not finite.", kMethods},
      {"replicate weight", "w", true, "Numeric overflow: the total of the weight column 'rw1' is not finite.",
       {EstMethod::BOOTSTRAP, EstMethod::BRR, EstMethod::JACKKNIFE}},
  };
  for (const Case& c : cases) {
    const fr::DataFrame data =
        c.large_first_replicate ? df.with_column(fr::Series("rw1", df.column("wb").column())) : df;
    Sample s(data, design_of(c.weight));
    for (const EstMethod m : c.methods) {
      for (const ColumnsArg& by : {ColumnsArg(), ColumnsArg("d")}) {
        SCOPED_TRACE(std::string(c.name) + " " + std::string(enum_value(m)) + (by.names().empty() ? "" : " by d"));
        Estimation e = s.estimation();
        EXPECT_EQ(message_of<OverflowError>([&] { (void)e.mean("y", {.by = by, .method = m}); }), c.message);
        EXPECT_EQ(message_of<OverflowError>([&] { (void)e.total("y", {.by = by, .method = m}); }), c.message);
        EXPECT_EQ(message_of<OverflowError>([&] { (void)e.prop("d", {.by = by, .method = m}); }), c.message);
        EXPECT_EQ(message_of<OverflowError>([&] { (void)e.ratio("y", "x", {.by = by, .method = m}); }), c.message);
        if (m == EstMethod::TAYLOR) {
          EXPECT_EQ(message_of<OverflowError>([&] { (void)e.median("y", {.by = by}); }), c.message);
        }
      }
    }
  }
}

TEST(EstimationReplicates, AReplicateWithoutWeightIsReportedOnTheSample) {
  fr::DataFrame df = households().with_column(
      fr::Series("rw3", fr::Column::from_double(std::vector<double>(12, 0.0))));
  Sample s(df, replicate_design());
  const Estimate e = s.estimation().mean("income");
  // The replicate's estimate is undefined, and so is the standard error.
  EXPECT_TRUE(std::isnan(num(e.estimates.at(0).se)));
  std::vector<const OruWarning*> found;
  for (const OruWarning& w : s.warnings())
    if (w.code() == "ZERO_WEIGHT") found.push_back(&w);
  ASSERT_EQ(found.size(), 1U);
  EXPECT_EQ(found[0]->var(), std::optional<std::string>("rw3"));
  EXPECT_NE(found[0]->detail().find("'rw3'"), std::string::npos) << found[0]->detail();
  // Its domains are without weight there too; the column's warning says so
  // already, and no domain gets one of its own.
  (void)s.estimation().mean("income", {.by = "region"});
  found.clear();
  for (const OruWarning& w : s.warnings())
    if (w.code() == "ZERO_WEIGHT") found.push_back(&w);
  EXPECT_EQ(found.size(), 1U);
  // Replicates that all carry weight give no such warning.
  Sample fine(households(), replicate_design());
  (void)fine.estimation().mean("income", {.by = "region"});
  for (const OruWarning& w : fine.warnings()) EXPECT_NE(w.code(), "ZERO_WEIGHT");
}

/// The warnings of code ZERO_WEIGHT on a sample.
std::vector<OruWarning> zero_weight_warnings(const Sample& s) {
  std::vector<OruWarning> out;
  for (const OruWarning& w : s.warnings())
    if (w.code() == "ZERO_WEIGHT") out.push_back(w);
  return out;
}

TEST(EstimationReplicates, AStandardErrorThatIsNotANumberGivesNoLimits) {
  // Replicate rw3 holds no weight: every estimate that divides by the
  // weights has no standard error, and so no interval, whatever its form.
  const fr::DataFrame df = households().with_column(
      fr::Series("rw3", fr::Column::from_double(std::vector<double>(12, 0.0))));
  using Call = std::function<Estimate(Estimation&, EstMethod)>;
  struct Case {
    const char* name;
    Call call;
  };
  const std::vector<Case> cases{
      {"proportions (logit limits)", [](Estimation& e, EstMethod m) { return e.prop("educ", {.method = m}); }},
      {"proportions by domain",
       [](Estimation& e, EstMethod m) { return e.prop("educ", {.by = "region", .method = m}); }},
      {"category means", [](Estimation& e, EstMethod m) { return e.mean("educ", {.method = m, .as_factor = true}); }},
      {"means", [](Estimation& e, EstMethod m) { return e.mean("income", {.method = m}); }},
      {"means by domain", [](Estimation& e, EstMethod m) { return e.mean("income", {.by = "region", .method = m}); }},
      {"ratios", [](Estimation& e, EstMethod m) { return e.ratio("income", "expend", {.method = m}); }},
  };
  for (const EstMethod m : {EstMethod::BOOTSTRAP, EstMethod::JACKKNIFE, EstMethod::BRR}) {
    Sample s(df, replicate_design(m));
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + std::string(enum_value(m)));
      Estimation est = s.estimation();
      const Estimate e = c.call(est, m);
      ASSERT_FALSE(e.estimates.empty());
      for (const ParamEst& row : e.estimates) {
        EXPECT_TRUE(std::isfinite(num(row.est)));
        EXPECT_TRUE(std::isnan(num(row.se)));
        EXPECT_TRUE(std::isnan(num(row.lci))) << num(row.lci);
        EXPECT_TRUE(std::isnan(num(row.uci))) << num(row.uci);
      }
      // Printed as "nan" whatever the sign bit of the NaN; null in the mapping's text.
      const std::string text = e.to_string();
      EXPECT_EQ(text.find("-nan"), std::string::npos) << text;
      EXPECT_NE(text.find("nan"), std::string::npos) << text;
      const std::string json = e.to_dicts().front().dump();
      EXPECT_NE(json.find(R"("se":null,"cv":null,"lci":null,"uci":null)"), std::string::npos) << json;
    }
  }
  // On the Taylor road a domain without weight has no standard error either:
  // its proportions are 0 and have no limits.
  const fr::DataFrame weightless_south = households().with_column(
      fr::Series("w", fr::Column::from_double({10.0, 0.0, 12.0, 0.0, 0.0, 8.0, 9.0, 0.0, 15.0, 0.0, 0.0, 11.0})));
  Sample taylor(weightless_south, taylor_design());
  const Estimate p = taylor.estimation().prop("educ", {.by = "region"});
  std::size_t south_rows = 0;
  for (const ParamEst& row : p.estimates) {
    if (row.by_level->front() != Category("south")) {
      EXPECT_TRUE(std::isfinite(num(row.lci)) && std::isfinite(num(row.uci)));
      continue;
    }
    ++south_rows;
    EXPECT_TRUE(std::isnan(num(row.se)));
    EXPECT_TRUE(std::isnan(num(row.lci)) && std::isnan(num(row.uci))) << num(row.lci) << " " << num(row.uci);
  }
  EXPECT_EQ(south_rows, 3U);
}

/// Eight records in two strata of two PSUs; domain `d` = 'p' lies inside PSU
/// 1. Jackknife replicates delete one PSU each (jk1 deletes PSU 1), BRR
/// half-samples take one PSU per stratum (brr2 and brr4 leave PSU 1 out),
/// and bootstrap replicates bs1 and bs4 do not draw PSU 1.
fr::DataFrame domain_in_one_psu() {
  return table(R"({
    "h":    ["a", "a", "a", "a", "b", "b", "b", "b"],
    "u":    [1, 1, 2, 2, 3, 3, 4, 4],
    "w":    [1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0],
    "y":    [1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0],
    "x":    [2.0, 1.0, 3.0, 1.0, 2.0, 2.0, 1.0, 3.0],
    "c":    ["s", "t", "s", "t", "t", "s", "t", "s"],
    "d":    ["p", "p", "q", "q", "q", "q", "q", "q"],
    "jk1":  [0.0, 0.0, 2.0, 2.0, 1.0, 1.0, 1.0, 1.0],
    "jk2":  [2.0, 2.0, 0.0, 0.0, 1.0, 1.0, 1.0, 1.0],
    "jk3":  [1.0, 1.0, 1.0, 1.0, 0.0, 0.0, 2.0, 2.0],
    "jk4":  [1.0, 1.0, 1.0, 1.0, 2.0, 2.0, 0.0, 0.0],
    "brr1": [2.0, 2.0, 0.0, 0.0, 2.0, 2.0, 0.0, 0.0],
    "brr2": [0.0, 0.0, 2.0, 2.0, 2.0, 2.0, 0.0, 0.0],
    "brr3": [2.0, 2.0, 0.0, 0.0, 0.0, 0.0, 2.0, 2.0],
    "brr4": [0.0, 0.0, 2.0, 2.0, 0.0, 0.0, 2.0, 2.0],
    "bs1":  [0.0, 0.0, 2.0, 2.0, 2.0, 2.0, 0.0, 0.0],
    "bs2":  [2.0, 2.0, 0.0, 0.0, 1.0, 1.0, 1.0, 1.0],
    "bs3":  [1.0, 1.0, 1.0, 1.0, 2.0, 2.0, 0.0, 0.0],
    "bs4":  [0.0, 0.0, 2.0, 2.0, 0.0, 0.0, 2.0, 2.0]
  })");
}

TEST(EstimationReplicates, ADomainWithoutWeightInAReplicateIsReported) {
  const fr::DataFrame df = domain_in_one_psu();
  struct Method {
    EstMethod method;
    const char* prefix;
    const char* columns;  // the replicates that leave domain 'p' without weight
  };
  const std::vector<Method> methods{
      {EstMethod::JACKKNIFE, "jk", "column 'jk1'"},
      {EstMethod::BRR, "brr", "columns ['brr2', 'brr4']"},
      {EstMethod::BOOTSTRAP, "bs", "columns ['bs1', 'bs4']"},
  };
  using Call = std::function<Estimate(Estimation&, const ColumnsArg&)>;
  struct Case {
    const char* name;
    const char* where;
    Call call;
    bool divides;  // by the domain's weight: NaN and a warning; a total does not
  };
  const std::vector<Case> cases{
      {"means", "Estimation.mean", [](Estimation& e, const ColumnsArg& by) { return e.mean("y", {.by = by}); }, true},
      {"ratios", "Estimation.ratio", [](Estimation& e, const ColumnsArg& by) { return e.ratio("y", "x", {.by = by}); },
       true},
      {"proportions", "Estimation.prop", [](Estimation& e, const ColumnsArg& by) { return e.prop("c", {.by = by}); },
       true},
      {"category means", "Estimation.mean",
       [](Estimation& e, const ColumnsArg& by) { return e.mean("c", {.by = by, .as_factor = true}); }, true},
      {"totals", "Estimation.total", [](Estimation& e, const ColumnsArg& by) { return e.total("y", {.by = by}); },
       false},
      {"category totals", "Estimation.total",
       [](Estimation& e, const ColumnsArg& by) { return e.total("c", {.by = by, .as_factor = true}); }, false},
  };
  for (const Method& m : methods) {
    const Design design({.stratum = "h", .wgt = "w", .psu = "u", .rep_wgts = RepWeights(m.method, m.prefix, 4)});
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + std::string(enum_value(m.method)));
      // By one column: domain 'p' has no standard error, and one warning says why.
      {
        Sample s(df, design);
        Estimation est = s.estimation();
        const Estimate e = c.call(est, ColumnsArg("d"));
        for (const ParamEst& row : e.estimates) {
          const bool in_p = row.by_level->front() == Category("p");
          EXPECT_EQ(std::isnan(num(row.se)), in_p && c.divides) << row.by_level->front().repr();
        }
        const std::vector<OruWarning> found = zero_weight_warnings(s);
        if (!c.divides) {
          EXPECT_TRUE(found.empty());
          continue;
        }
        ASSERT_EQ(found.size(), 1U);
        EXPECT_EQ(found[0].title(), "Domain without weight in a replicate");
        EXPECT_EQ(found[0].detail(), "Domain 'p' of 'd' holds no weight in replicate weight " + std::string(m.columns) +
                                         ": its replicate estimates there divide by zero, so its standard errors "
                                         "are NaN.");
        EXPECT_EQ(found[0].where(), std::optional<std::string>(c.where));
      }
      // By two columns: the domains of stratum 'a' lie inside one PSU each;
      // each is named by its levels, and no other domain is.
      {
        Sample s(df, design);
        Estimation est = s.estimation();
        const Estimate e = c.call(est, ColumnsArg(std::vector<std::string>{"d", "h"}));
        const std::vector<OruWarning> found = zero_weight_warnings(s);
        for (const ParamEst& row : e.estimates) {
          const std::string named =
              "Domain (" + row.by_level->at(0).repr() + ", " + row.by_level->at(1).repr() + ") of ['d', 'h'] holds";
          bool warned = false;
          for (const OruWarning& w : found) warned |= w.detail().rfind(named, 0) == 0;
          EXPECT_EQ(warned, std::isnan(num(row.se))) << named;
          EXPECT_EQ(warned, c.divides && row.by_level->at(1) == Category("a")) << named;
        }
      }
    }
    // Without domains every replicate weighs the analysed rows: nothing to report.
    Sample s(df, design);
    const Estimate e = s.estimation().mean("y");
    EXPECT_TRUE(std::isfinite(num(e.estimates.at(0).se)));
    EXPECT_TRUE(zero_weight_warnings(s).empty());
  }
}

TEST(EstimationTaylor, ADomainWithoutWeightIsReported) {
  // Domain 'p' of 'd' holds only records of weight 0: its estimates and
  // standard errors stay NaN, and one warning per domain says why.
  const fr::DataFrame df = domain_in_one_psu().with_column(
      fr::Series("w", fr::Column::from_double({0.0, 0.0, 1.0, 2.0, 1.0, 1.5, 1.0, 2.0})));
  const Design design({.stratum = "h", .wgt = "w", .psu = "u"});
  using Call = std::function<Estimate(Estimation&, const ColumnsArg&)>;
  struct Case {
    const char* name;
    const char* where;
    Call call;
  };
  const std::vector<Case> cases{
      {"means", "Estimation.mean", [](Estimation& e, const ColumnsArg& by) { return e.mean("y", {.by = by}); }},
      {"totals", "Estimation.total", [](Estimation& e, const ColumnsArg& by) { return e.total("y", {.by = by}); }},
      {"proportions", "Estimation.prop", [](Estimation& e, const ColumnsArg& by) { return e.prop("c", {.by = by}); }},
      {"ratios", "Estimation.ratio", [](Estimation& e, const ColumnsArg& by) { return e.ratio("y", "x", {.by = by}); }},
      {"category means", "Estimation.mean",
       [](Estimation& e, const ColumnsArg& by) { return e.mean("c", {.by = by, .as_factor = true}); }},
      {"category totals", "Estimation.total",
       [](Estimation& e, const ColumnsArg& by) { return e.total("c", {.by = by, .as_factor = true}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      Sample s(df, design);
      Estimation est = s.estimation();
      const Estimate e = c.call(est, ColumnsArg("d"));
      for (const ParamEst& row : e.estimates) {
        const bool in_p = row.by_level->front() == Category("p");
        EXPECT_EQ(std::isnan(num(row.est)), in_p) << row.by_level->front().repr();
        EXPECT_EQ(std::isnan(num(row.se)), in_p) << row.by_level->front().repr();
      }
      const std::vector<OruWarning> found = zero_weight_warnings(s);
      ASSERT_EQ(found.size(), 1U);
      EXPECT_EQ(found[0].title(), "Domain without weight");
      EXPECT_EQ(found[0].detail(),
                "Domain 'p' of 'd' holds no weight in the analysed rows: its estimates and their standard errors "
                "are NaN.");
      EXPECT_EQ(found[0].where(), std::optional<std::string>(c.where));
      EXPECT_EQ(found[0].var(), std::optional<std::string>("d"));
    }
    // By two columns: the one weightless domain is named by its levels.
    {
      Sample s(df, design);
      Estimation est = s.estimation();
      (void)c.call(est, ColumnsArg(std::vector<std::string>{"d", "h"}));
      const std::vector<OruWarning> found = zero_weight_warnings(s);
      ASSERT_EQ(found.size(), 1U);
      EXPECT_EQ(found[0].detail().rfind("Domain ('p', 'a') of ['d', 'h'] holds no weight", 0), 0U)
          << found[0].detail();
      EXPECT_FALSE(found[0].var().has_value());
    }
  }
  // Every domain carrying weight: nothing to report.
  Sample s(domain_in_one_psu(), design);
  const Estimate e = s.estimation().mean("y", {.by = "d"});
  for (const ParamEst& row : e.estimates) EXPECT_TRUE(std::isfinite(num(row.se)));
  EXPECT_TRUE(zero_weight_warnings(s).empty());
}

}  // namespace
}  // namespace oru::estimation_test::overflow
