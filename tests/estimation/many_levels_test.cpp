// Estimates of variables with many levels or many domains: each estimate's
// variance is computed on its own, equal to the diagonal of the covariance
// the engine computes for fewer estimates; a covariance beyond the memory
// allowed is refused naming the variable and its levels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/estimation/taylor.hpp"
#include "oru/core/sample.hpp"
#include "oru/estimation/base.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/dataframe.hpp"

namespace {

namespace est = oru::engine::estimation;
using oru::PopParam;
using oru::number_to_double;

/// A small generator, the same on every platform.
struct Lcg {
  std::uint64_t s;
  std::uint64_t next() {
    // Unsigned overflow wraps modulo 2^64 by definition, which makes the sequence the same
    // everywhere. The shift keeps the upper 31 bits, because the low bits of such a generator
    // repeat after short periods.
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return s >> 33;
  }
};

// Parallel columns: entry i of each vector belongs to record i.
struct Records {
  std::vector<std::int64_t> stratum, psu, cat, dom;
  std::vector<double> w, y, x;
};

/// Five strata: three of 2 to 5 primary units, one of a single unit (its
/// records are then its units) and one of a single record.
Records records(std::size_t levels, std::size_t domains) {
  // The fixed seed makes the data repeatable. The values also depend on the order of the draws, so
  // adding or moving a call to next() changes all the records after it.
  Lcg g{7};
  Records r;
  std::int64_t unit = 0;
  for (std::int64_t h = 0; h < 5; ++h) {
    // Strata 0 to 2 draw a remainder of 0 to 3 and so get 2 to 5 units; strata 3 and 4 get one
    // unit without using up a draw.
    const std::uint64_t units = h < 3 ? 2 + g.next() % 4 : 1;
    // The unit number runs on across strata and is not reset, so a label names one unit even in
    // the cases that leave the strata out.
    for (std::uint64_t j = 0; j < units; ++j, ++unit) {
      const std::uint64_t size = h == 4 ? 1 : 1 + g.next() % 12;
      for (std::uint64_t k = 0; k < size; ++k) {
        r.stratum.push_back(h);
        r.psu.push_back(unit);
        r.cat.push_back(static_cast<std::int64_t>(g.next() % levels));
        r.dom.push_back(static_cast<std::int64_t>(g.next() % domains));
        r.w.push_back(1.0 + static_cast<double>(g.next() % 900) / 100.0);
        r.y.push_back(static_cast<double>(g.next() % 1000) / 10.0);
        // Between 1.0 and 50.9, never 0, so a ratio's denominator can vanish only through zero
        // weights.
        r.x.push_back(1.0 + static_cast<double>(g.next() % 500) / 10.0);
      }
    }
  }
  return r;
}

TEST(ManyLevels, EachVarianceOnItsOwnIsTheCovarianceDiagonal) {
  const Records r = records(6, 4);
  const est::Labels S = est::Labels::from(r.stratum);
  const est::Labels P = est::Labels::from(r.psu);
  const est::Labels cat = est::Labels::from(r.cat);
  const est::Labels dom = est::Labels::from(r.dom);
  // Records of domain 2 stay in the data with weight 0 instead of being removed, so the domain
  // still exists but has a weight sum of 0.
  std::vector<double> some_zero = r.w;
  for (std::size_t i = 0; i < some_zero.size(); ++i)
    if (r.dom[i] == 2) some_zero[i] = 0.0;  // a domain without weight
  // One analysis to run both ways. The flags choose which labels are passed to the engine, and w
  // points to one of the two weight vectors above, which outlive the cases.
  struct Case {
    const char* name;
    PopParam param;
    bool categorical;
    bool by;
    bool strata;
    bool psu;
    oru::engine::estimation::Fpc fpc;
    const std::vector<double>* w;
  };
  const std::vector<Case> cases{
      {"proportions, records as units", PopParam::PROP, true, false, false, false, 1.0, &r.w},
      {"proportions, strata and units", PopParam::PROP, true, false, true, true, 1.0, &r.w},
      {"proportions, records as units in strata", PopParam::PROP, true, false, true, false, 0.8, &r.w},
      {"proportions by domain", PopParam::PROP, true, true, true, true, 1.0, &r.w},
      {"proportions by domain, one without weight", PopParam::PROP, true, true, true, true, 1.0, &some_zero},
      {"category totals", PopParam::TOTAL, true, false, true, true, 0.9, &r.w},
      {"category totals by domain", PopParam::TOTAL, true, true, false, true, 1.0, &r.w},
      {"proportions by domain, units without strata", PopParam::PROP, true, true, false, true, 0.7, &r.w},
      {"ratios by domain, units without strata", PopParam::RATIO, false, true, false, true, 1.0, &r.w},
      {"category means by domain", PopParam::MEAN, true, true, true, false, 1.0, &r.w},
      {"category ratios by domain", PopParam::RATIO, true, true, true, true, 1.0, &r.w},
      {"means by domain", PopParam::MEAN, false, true, true, true, 1.0, &r.w},
      {"means by domain, one without weight", PopParam::MEAN, false, true, true, true, 1.0, &some_zero},
      {"totals by domain", PopParam::TOTAL, false, true, true, false, 1.0, &r.w},
      {"ratios by domain", PopParam::RATIO, false, true, true, true, 0.5, &r.w},
  };
  // Every unit two records of one weight, one of each category: the same
  // share in every unit, so every score total is 0 and the variances too.
  std::vector<std::int64_t> pair_cat, pair_psu;
  std::vector<double> pair_w;
  for (std::int64_t unit = 0; unit < 12; ++unit) {
    for (std::int64_t k = 0; k < 2; ++k) {
      pair_cat.push_back(k);
      pair_psu.push_back(unit);
      // Weights differ between units but not within one. In unit 3 both records weigh 2.11, so
      // with a share of 0.5 the scores of a category are proportional to 2.11 * 0.5 and -2.11 *
      // 0.5 and cancel.
      pair_w.push_back(1.0 + static_cast<double>(unit) * 0.37);
    }
  }
  {
    const est::Labels pc = est::Labels::from(pair_cat);
    const est::Labels pp = est::Labels::from(pair_psu);
    // The unset value leaves the engine's own limit in force, and 0 asks for variances without a
    // covariance, so the zero result is checked on both roads.
    for (const auto up_to : {std::optional<std::size_t>{}, std::optional<std::size_t>{0}}) {
      const est::TaylorResult res = est::_estimate_taylor(
          {.param = PopParam::PROP, .y = pc, .y_name = "y", .wgt = pair_w, .psu = pp, .covariance_up_to = up_to});
      for (const auto& row : res.rows) EXPECT_NEAR(number_to_double(row.se), 0.0, 1e-14);
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The arguments are built once and only covariance_up_to changes between the two runs, so a
    // difference in the results can come only from how the variance is computed. The x values are
    // passed in all cases, not just for ratios.
    est::EstimateTaylorArgs a{.param = c.param,
                              .y = c.categorical ? est::ValuesRef(cat) : est::ValuesRef(r.y),
                              .y_name = "y",
                              .wgt = *c.w,
                              .x = r.x,
                              .stratum = c.strata ? est::LabelsRef(S) : est::LabelsRef(),
                              .psu = c.psu ? est::LabelsRef(P) : est::LabelsRef(),
                              .by = c.by ? est::LabelsRef(dom) : est::LabelsRef(),
                              .fpc = c.fpc,
                              .as_factor = c.categorical};
    const est::TaylorResult full = est::_estimate_taylor(a);
    a.covariance_up_to = 0;
    const est::TaylorResult own = est::_estimate_taylor(a);
    EXPECT_TRUE(own.covariance.empty());
    // Makes sure that the first run did take the covariance road; otherwise the comparison would
    // set one road against itself.
    ASSERT_FALSE(full.covariance.empty());
    ASSERT_EQ(own.rows.size(), full.rows.size());
    for (std::size_t i = 0; i < own.rows.size(); ++i) {
      const double want = number_to_double(full.rows[i].se);
      const double got = number_to_double(own.rows[i].se);
      // NaN compares unequal to everything, so EXPECT_NEAR would fail even when both runs agree.
      // An undefined standard error must be undefined in both.
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got)) << i;
        continue;
      }
      // The small absolute term keeps the tolerance above 0 when the expected standard error is
      // itself 0.
      EXPECT_NEAR(got, want, 1e-12 * want + 1e-15) << i;
      EXPECT_NEAR(number_to_double(own.rows[i].lci), number_to_double(full.rows[i].lci), 1e-12) << i;
    }
  }
}

TEST(ManyLevels, ACovarianceBeyondMemoryIsRefusedNamingTheVariable) {
  // 20,000 levels: the covariance alone would take 3.2 GB.
  const std::size_t n = 20000;
  // Each record is a level of its own, which gives 20000 * 20000 entries of 8 bytes, or 3.2e9
  // bytes, about 2.98 GiB.
  std::vector<std::int64_t> ids(n);
  for (std::size_t i = 0; i < n; ++i) ids[i] = static_cast<std::int64_t>(i);
  const est::Labels id = est::Labels::from(ids);
  const std::vector<double> w(n, 1.0);
  // No covariance_up_to is given here, so the engine is asked for the full covariance. An
  // exception of another type is not caught and fails the test as well.
  try {
    (void)est::_estimate_taylor({.param = PopParam::PROP, .y = id, .y_name = "id", .wgt = w});
    ADD_FAILURE() << "not refused";
  } catch (const oru::ValueError& e) {
    EXPECT_NE(std::string(e.what()).find("The covariance of the 20000 levels of 'id' would need"),
              std::string::npos)
        << e.what();
    EXPECT_NE(std::string(e.what()).find("more than the 1.0 GiB allowed."), std::string::npos) << e.what();
  }
}

// One record per id, with indicator columns that are 1 for the first or the last id alone, so that
// a level's estimate can be recomputed from an ordinary numeric variable.
oru::frame::DataFrame many_ids(std::size_t n) {
  Lcg g{3};
  std::vector<std::int64_t> id(n), stratum(n), psu(n);
  std::vector<double> w(n), first(n), last(n);
  for (std::size_t i = 0; i < n; ++i) {
    id[i] = static_cast<std::int64_t>(i);
    stratum[i] = static_cast<std::int64_t>(i % 10);
    // Since 10 divides 400, records that share a unit also share a stratum: unit 399 holds records
    // 399, 799 and so on, all in stratum 9. With 20000 records each stratum has 40 units of 50
    // records.
    psu[i] = static_cast<std::int64_t>(i % 400);
    w[i] = 1.0 + static_cast<double>(g.next() % 300) / 100.0;
    first[i] = i == 0 ? 1.0 : 0.0;
    last[i] = i == n - 1 ? 1.0 : 0.0;
  }
  std::vector<oru::frame::Series> cols;
  cols.emplace_back("id", oru::frame::Column::from_int64(id));
  cols.emplace_back("stratum", oru::frame::Column::from_int64(stratum));
  cols.emplace_back("psu", oru::frame::Column::from_int64(psu));
  cols.emplace_back("w", oru::frame::Column::from_double(w));
  cols.emplace_back("first", oru::frame::Column::from_double(first));
  cols.emplace_back("last", oru::frame::Column::from_double(last));
  return oru::frame::DataFrame(std::move(cols));
}

TEST(ManyLevels, ProportionsAndTotalsOfTwentyThousandLevels) {
  // One record per level. The standard error of a level's proportion is
  // that of the mean of its 0/1 indicator, and its total's that of the
  // indicator's total.
  const std::size_t n = 20000;
  oru::Sample s(many_ids(n), oru::Design({.stratum = "stratum", .wgt = "w", .psu = "psu"}));
  const oru::Estimate p = s.estimation().prop("id");
  ASSERT_EQ(p.estimates.size(), n);
  EXPECT_TRUE(p.covariance.empty());
  // The ids are integers, so as_factor is needed to get a total for each level instead of one sum
  // of the ids.
  const oru::Estimate t = s.estimation().total("id", {.as_factor = true});
  ASSERT_EQ(t.estimates.size(), n);
  struct Case {
    // Points to p or t above, which must outlive the cases.
    const oru::Estimate* levels;
    std::int64_t level;
    oru::Estimate indicator;
  };
  const auto last = static_cast<std::int64_t>(n - 1);
  const std::vector<Case> cases{{&p, 0, s.estimation().mean("first")},
                                {&p, last, s.estimation().mean("last")},
                                {&t, 0, s.estimation().total("first")},
                                {&t, last, s.estimation().total("last")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    const oru::ParamEst* row = nullptr;
    // The row is searched by its level, so the check does not rest on the order of the estimates.
    // If the level is absent, row stays null and the assertion below stops the test before it is
    // used.
    for (const auto& r : c.levels->estimates)
      if (r.y_level == oru::Category(c.level)) row = &r;
    ASSERT_NE(row, nullptr);
    const double want = number_to_double(c.indicator.estimates[0].se);
    EXPECT_NEAR(number_to_double(row->est), number_to_double(c.indicator.estimates[0].est),
                1e-12 * std::fabs(number_to_double(c.indicator.estimates[0].est)));
    // A relative tolerance suits both proportions, which are tiny with 20000 levels, and totals,
    // which are as large as a single weight.
    EXPECT_NEAR(number_to_double(row->se), want, 1e-10 * want);
  }
}

TEST(ManyLevels, UpToAThousandEstimatesKeepTheirCovariance) {
  struct Case {
    std::size_t levels;
    bool by_domain;
    bool kept;
  };
  // The limit is inclusive: 1000 estimates keep their covariance and 1001 do not, whether they
  // come from levels or from domains.
  for (const Case& c : {Case{200, false, true}, Case{1000, false, true}, Case{1001, false, false},
                        Case{1001, true, false}}) {
    SCOPED_TRACE(c.levels);
    oru::Sample s(many_ids(c.levels), oru::Design({.stratum = "stratum", .wgt = "w", .psu = "psu"}));
    // As many proportions, or as many domain means.
    const oru::Estimate e = c.by_domain ? s.estimation().mean("w", {.by = "id"}) : s.estimation().prop("id");
    ASSERT_EQ(e.estimates.size(), c.levels);
    // A covariance that was not kept has no rows, so its data must not be indexed; the next line
    // skips those cases.
    EXPECT_EQ(e.covariance.rows, c.kept ? c.levels : 0U);
    if (!c.kept) continue;
    for (std::size_t k = 0; k < c.levels; ++k) {
      const double se = number_to_double(e.estimates[k].se);
      // Entry (k, k) of a square matrix stored in one run lies at k * levels + k, for example 402
      // for k = 2 and 200 levels. It must be the square of the standard error of estimate k, so
      // both follow the same order.
      EXPECT_NEAR(e.covariance.data[k * c.levels + k], se * se, 1e-15);
    }
  }
}

}  // namespace
