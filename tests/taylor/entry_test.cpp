// Estimate rows and the estimation entry.
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "common.hpp"
#include "support/numbers.hpp"

namespace taylor_test {
namespace {

using QM = QuantileMethod;
using oru_test::kNaN;
using oru_test::kInf;


// One input with its expected row. The variance may be negative or not a number, and the
// comparator may be absent; an empty expected deff means the row must carry none, which differs
// from a deff of 0.
struct RowCase {
  std::string name;
  PopParam param;
  bool as_factor;
  double est;
  double var;
  std::optional<double> srs;
  // expected
  double se, cv, lci, uci;
  std::optional<double> deff;
};

TEST(TaylorRows, SingleEstimate) {
  // A round multiplier keeps the limits checkable by hand: an estimate of 10 with variance 4 has
  // standard error 2 and limits 10 -/+ 4, that is 6 and 14.
  const double t = 2.0;
  // Logit limits are built on the log-odds scale and turned back: for 0.3 with standard error 0.05
  // the half-width is 2 x 0.05 / (0.3 x 0.7) = 0.476 around -0.847, giving 0.210 and 0.408. That
  // scale has no finite value at 0 or 1, so there the limits equal the estimate. A negative
  // variance counts as 0. An estimate of 0 has an infinite cv, and a negative one a negative cv. A
  // comparator that is 0, negative or not a number gives no deff.
  const std::vector<RowCase> cases = {
      {"symmetric", PopParam::MEAN, false, 10, 4, 2.0, 2, 0.2, 6, 14, 2.0},
      {"logit limits of a proportion", PopParam::PROP, false, 0.3, 0.0025, std::nullopt, 0.05, 0.05 / 0.3,
       0.21023851062661839, 0.40827346562963657, std::nullopt},
      {"a mean of a categorical variable is a proportion", PopParam::MEAN, true, 0.3, 0.0025, std::nullopt, 0.05,
       0.05 / 0.3, 0.21023851062661839, 0.40827346562963657, std::nullopt},
      {"a total of a categorical variable is not", PopParam::TOTAL, true, 0.3, 0.0025, std::nullopt, 0.05, 0.05 / 0.3,
       0.2, 0.4, std::nullopt},
      {"negative variance", PopParam::PROP, false, 0.3, -1, 0.5, 0, 0, 0.3, 0.3, 0.0},
      {"variance not a number", PopParam::MEAN, false, 2, kNaN, std::nullopt, kNaN, kNaN, kNaN, kNaN, std::nullopt},
      // A standard error that is not a number gives no limits, in every form
      // of interval; one of 0 collapses the interval to the estimate.
      {"proportion with variance not a number", PopParam::PROP, false, 0.4, kNaN, std::nullopt, kNaN, kNaN, kNaN, kNaN,
       std::nullopt},
      {"proportion of 0 with variance not a number", PopParam::PROP, false, 0.0, kNaN, std::nullopt, kNaN, kNaN, kNaN,
       kNaN, std::nullopt},
      {"proportion of 1 with variance not a number", PopParam::PROP, false, 1.0, kNaN, std::nullopt, kNaN, kNaN, kNaN,
       kNaN, std::nullopt},
      {"category mean with variance not a number", PopParam::MEAN, true, 0.4, kNaN, std::nullopt, kNaN, kNaN, kNaN,
       kNaN, std::nullopt},
      {"total with variance not a number", PopParam::TOTAL, false, 12.0, kNaN, std::nullopt, kNaN, kNaN, kNaN, kNaN,
       std::nullopt},
      {"ratio with variance not a number", PopParam::RATIO, false, 1.5, kNaN, std::nullopt, kNaN, kNaN, kNaN, kNaN,
       std::nullopt},
      {"proportion with variance 0", PopParam::PROP, false, 0.4, 0.0, std::nullopt, 0, 0, 0.4, 0.4, std::nullopt},
      {"proportion of 0", PopParam::PROP, false, 0.0, 0.01, std::nullopt, 0.1, kInf, 0, 0, std::nullopt},
      {"proportion of 1", PopParam::PROP, false, 1.0, 0.01, std::nullopt, 0.1, 0.1, 1, 1, std::nullopt},
      {"estimate 0", PopParam::TOTAL, false, 0.0, 0.0, std::nullopt, 0, kInf, 0, 0, std::nullopt},
      {"negative estimate", PopParam::MEAN, false, -2, 1, std::nullopt, 1, -0.5, -4, 0, std::nullopt},
      {"estimate not a number", PopParam::PROP, false, kNaN, 0.01, std::nullopt, 0.1, kNaN, kNaN, kNaN, std::nullopt},
      {"comparator of 0", PopParam::MEAN, false, 1, 1, 0.0, 1, 1, -1, 3, std::nullopt},
      {"comparator negative", PopParam::MEAN, false, 1, 1, -1.0, 1, 1, -1, 3, std::nullopt},
      {"comparator not a number", PopParam::MEAN, false, 1, 1, kNaN, 1, 1, -1, 3, std::nullopt},
  };
  // The plain equality comes first because the difference of two equal infinities is not a number
  // and would fail the tolerance test. Two values that are not numbers count as equal, since that
  // is an expected result here.
  auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)) || std::fabs(a - b) <= 1e-12; };
  for (const auto& c : cases) {
    // The comparator is wrapped by hand because an absent one must reach the function as an empty
    // optional and not as a number such as 0.
    const auto rows = est::_estimate_taylor_no_domain({.param = c.param,
                                                       .y_name = "y",
                                                       .estimate = c.est,
                                                       .variance = c.var,
                                                       .variance_srswor_normalized =
                                                           c.srs ? std::optional<est::EstValue>(*c.srs) : std::nullopt,
                                                       .t_quantile = t,
                                                       .as_factor = c.as_factor});
    ASSERT_EQ(rows.size(), 1U) << c.name;
    const auto& r = rows[0];
    EXPECT_EQ(r.y, "y");
    EXPECT_FALSE(r.y_level.has_value()) << c.name;
    EXPECT_TRUE(same(r.se, c.se)) << c.name << " se " << r.se;
    EXPECT_TRUE(same(r.cv, c.cv)) << c.name << " cv " << r.cv;
    EXPECT_TRUE(same(r.lci, c.lci)) << c.name << " lci " << r.lci;
    EXPECT_TRUE(same(r.uci, c.uci)) << c.name << " uci " << r.uci;
    // Presence is compared first, and the values only when both exist, so a mismatch is reported
    // without reading an empty optional.
    EXPECT_EQ(r.deff.has_value(), c.deff.has_value()) << c.name;
    if (r.deff && c.deff) {
      EXPECT_NEAR(*r.deff, *c.deff, 1e-12) << c.name;
    }
  }
}

TEST(TaylorRows, PerCategoryAndMedianForms) {
  // Rows follow the variance's categories; a category without an estimate gets 0.
  const DomainScalarMap estimate{{1, 0.25}, {2, 0.75}};
  // The keys are deliberately out of order and include category 3, which has no estimate. The rows
  // must come out as 2, 1, 3, the order of this mapping and not of the estimates.
  const DomainScalarMap variance{{2, 0.01}, {1, 0.01}, {3, 0.0}};
  // Only category 1 is shared with the variance, so it alone can have a design effect: 0.01 / 0.02
  // = 0.5. Key 0 matches no row and adds none.
  const DomainScalarMap srs{{0, 0.02}, {1, 0.02}};
  const auto rows = est::_estimate_taylor_no_domain({.param = PopParam::PROP,
                                                     .y_name = "q",
                                                     .x_name = "d",
                                                     .estimate = estimate,
                                                     .variance = variance,
                                                     .variance_srswor_normalized = srs,
                                                     .t_quantile = 2.0});
  ASSERT_EQ(rows.size(), 3U);
  EXPECT_EQ(*rows[0].y_level, Category(2));
  EXPECT_EQ(*rows[1].y_level, Category(1));
  EXPECT_EQ(*rows[2].y_level, Category(3));
  // The absent estimate is filled with 0, and the cv of an estimate of 0 is infinite even though
  // the variance is 0 too.
  EXPECT_EQ(rows[2].est, 0.0);
  EXPECT_EQ(rows[2].cv, kInf);
  EXPECT_EQ(rows[0].x, std::optional<std::string>("d"));
  // The comparator keyed by other categories leaves those rows without deff.
  EXPECT_FALSE(rows[0].deff.has_value());
  EXPECT_NEAR(*rows[1].deff, 0.5, 1e-15);
  // A single comparator number in the per-category form is ignored.
  const auto rows2 = est::_estimate_taylor_no_domain(
      {.param = PopParam::PROP, .estimate = estimate, .variance = variance, .variance_srswor_normalized = 0.5});
  // A lone number cannot be assigned to a category, so no row may take it as its comparator.
  for (const auto& r : rows2) EXPECT_FALSE(r.deff.has_value());
  // One mapping and one number do not pair.
  EXPECT_THROW((void)est::_estimate_taylor_no_domain({.estimate = estimate, .variance = 0.1}), oru::TypeError);

  // A median with values: Woodruff limits; without, or when they fail, symmetric.
  const std::vector<double> ys = {1, 2, 3, 4};
  const std::vector<double> ws = {1, 1, 1, 1};
  // An empty span differs from an absent one in type, but must lead to the same symmetric limits.
  const std::vector<double> none;
  // Woodruff limits turn an interval of shares back into values. Four equal weights put the
  // cumulative shares 0.25, 0.5, 0.75 and 1 at the values 1 to 4; share 0.35 lies 0.10 / 0.25 =
  // 0.4 of the way from 1 to 2, giving 1.4, and 0.65 gives 2.6 in the same way. Without values the
  // limits are 2.5 -/+ 0.75, so 1.75 and 3.25.
  struct MedCase {
    std::string name;
    std::optional<std::span<const double>> raw_y;
    std::optional<double> med_se_p;
    double variance;
    double lci, uci;
  };
  // t = 1.5 for Woodruff: shares 0.35 and 0.65; with no values: 2.5 -/+ 1.5 x 0.5.
  const std::vector<MedCase> med = {
      {"Woodruff", std::span<const double>(ys), 0.1, 0.25, 1.4, 2.6},
      {"no share error: the value at 0.5", std::span<const double>(ys), std::nullopt, 0.25, 2.0, 2.0},
      {"share error not a number: no limits", std::span<const double>(ys), kNaN, 0.25, kNaN, kNaN},
      {"variance not a number: no limits", std::span<const double>(ys), 0.1, kNaN, kNaN, kNaN},
      {"no values", std::nullopt, 0.1, 0.25, 2.5 - 1.5 * 0.5, 2.5 + 1.5 * 0.5},
      {"empty values", std::span<const double>(none), 0.1, 0.25, 2.5 - 1.5 * 0.5, 2.5 + 1.5 * 0.5},
      {"no values, variance not a number", std::nullopt, 0.1, kNaN, kNaN, kNaN},
  };
  // No infinity is expected among these limits, so the equality test of the earlier helper is not
  // needed.
  auto same = [](double a, double b) { return (std::isnan(a) && std::isnan(b)) || std::fabs(a - b) <= 1e-12; };
  for (const auto& c : med) {
    // The weights are passed in every case, also where there are no values, so their presence
    // alone must not switch on the Woodruff form. A variance that is not a number leaves no limits
    // even when the share error is usable.
    const auto r = est::_estimate_taylor_no_domain({.param = PopParam::MEDIAN,
                                                    .estimate = 2.5,
                                                    .variance = c.variance,
                                                    .t_quantile = 1.5,
                                                    .raw_y = c.raw_y,
                                                    .raw_w = std::span<const double>(ws),
                                                    .med_se_p = c.med_se_p});
    EXPECT_TRUE(same(r[0].lci, c.lci)) << c.name << " lci " << r[0].lci;
    EXPECT_TRUE(same(r[0].uci, c.uci)) << c.name << " uci " << r[0].uci;
  }
}

TEST(TaylorEntry, CriticalValues) {
  // A single primary unit gives 0 degrees of freedom, used as 1.
  const std::vector<double> y = {1, 2, 4};
  const std::vector<double> w = {1, 1, 1};
  const est::Labels one_psu = texts({"a", "a", "a"});
  // An empty psu means that each record is its own unit, so three records leave 2 degrees of
  // freedom and a critical value of 4.303. The single named unit leaves 0, raised to 1, which
  // gives 12.706.
  struct Case {
    std::string name;
    est::LabelsRef psu;
    double alpha;
    double t;
  };
  const std::vector<Case> cases = {
      {"one unit", one_psu, 0.05, 12.706204736174694},
      {"three records", {}, 0.05, 4.3026527297494619},
      {"alpha 0.10", one_psu, 0.10, 6.3137515146750376},
  };
  for (const auto& c : cases) {
    const auto res = est::_estimate_taylor(
        {.param = PopParam::MEAN, .y = y, .y_name = "y", .wgt = w, .psu = c.psu, .alpha = c.alpha});
    ASSERT_EQ(res.rows.size(), 1U);
    const auto& r = res.rows[0];
    // The critical value is not part of the result, so it is recovered from the upper limit. This
    // works because a mean has a symmetric interval; the logit limits of a proportion would not
    // give it back. It also needs a standard error other than 0.
    EXPECT_NEAR((num(r.uci) - num(r.est)) / num(r.se), c.t, 1e-9) << c.name;
  }
}

TEST(TaylorEntry, RowsAndMatrixOrder) {
  // The values are only 0 and 1, so the same data serve as a number for the mean and as two
  // categories for the proportion.
  const std::vector<double> y = {1, 0, 1, 1, 0, 1};
  const std::vector<double> w = {1, 2, 1, 1, 2, 1};
  // Without domains: one row; categories with 1 first.
  auto m = est::_estimate_taylor({.param = PopParam::MEAN, .y = y, .y_name = "v", .wgt = w});
  ASSERT_EQ(m.rows.size(), 1U);
  EXPECT_EQ(m.covariance.rows, 1U);
  EXPECT_FALSE(m.rows[0].by.has_value());
  // The row and the matrix must describe the same estimate: the squared standard error is the
  // diagonal entry.
  EXPECT_NEAR(num(m.rows[0].se) * num(m.rows[0].se), m.covariance.data[0], 1e-15);

  auto p = est::_estimate_taylor({.param = PopParam::PROP, .y = y, .y_name = "v", .wgt = w});
  ASSERT_EQ(p.rows.size(), 2U);
  // Category 1 leads although 0 sorts before it, and the matrix uses the same order, so swapping
  // the rows alone would pair them with the wrong variances.
  EXPECT_EQ(*p.rows[0].y_level, Category(1));
  EXPECT_EQ(*p.rows[1].y_level, Category(0));
  EXPECT_EQ(p.covariance.rows, 2U);

  // By three domains, two categories: domain outer, category inner.
  const est::Labels by = texts({"z", "x", "y", "x", "z", "y"});
  // The domains are given as z, x, y but come out sorted. Row and matrix position are 2 x domain +
  // category: domain y is number 1 and category 0 comes second, so the pair sits at 2 x 1 + 1 = 3.
  auto d = est::_estimate_taylor({.param = PopParam::PROP,
                                  .y = y,
                                  .y_name = "v",
                                  .wgt = w,
                                  .by = by,
                                  .by_name = std::vector<std::string>{"region"}});
  ASSERT_EQ(d.rows.size(), 6U);
  EXPECT_EQ(d.covariance.rows, 6U);
  const std::vector<std::string> doms = {"x", "x", "y", "y", "z", "z"};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(*d.rows[i].by, std::vector<std::string>{"region"});
    EXPECT_EQ(*d.rows[i].by_level, std::vector<Category>{doms[i]});
    EXPECT_EQ(*d.rows[i].y_level, Category(i % 2 == 0 ? 1 : 0));
    // The diagonal of a 6 by 6 row-major matrix lies at i x 6 + i, so row 3 reads entry 21.
    EXPECT_NEAR(num(d.rows[i].se) * num(d.rows[i].se), d.covariance.data[i * 6 + i], 1e-15);
  }
  // No by_name: the domain rows have no by.
  auto nb = est::_estimate_taylor({.param = PopParam::MEAN, .y = y, .y_name = "v", .wgt = w, .by = by});
  EXPECT_FALSE(nb.rows[0].by.has_value());
  // The level is kept without a name, so a caller can still tell the domain rows apart.
  EXPECT_TRUE(nb.rows[0].by_level.has_value());

  // Domain labels of mixed kinds are compared by their text forms.
  const est::Labels mixed = cats({1, "1", 2, 2, "1", 1});
  // The number 1 and the text "1" fall into one domain holding records 0, 1, 4 and 5, and the
  // number 2 forms the other, so there are two rows and not three.
  auto mk = est::_estimate_taylor({.param = PopParam::MEAN, .y = y, .y_name = "v", .wgt = w, .by = mixed});
  ASSERT_EQ(mk.rows.size(), 2U);
  // The merged domain is reported as text although its first record holds the number.
  EXPECT_EQ((*mk.rows[0].by_level)[0].kind(), Category::Kind::Text);
  EXPECT_EQ((*mk.rows[0].by_level)[0], Category("1"));
}

TEST(TaylorEntry, DomainsOverNoRecordsGiveNoRows) {
  // No records: no domain, so no row and an empty covariance, whatever the
  // design; never a domain-less estimate over nothing.
  const std::vector<double> none;
  // An empty label list is still a given list. Passing it as the domain is what asks for estimates
  // by domain, in contrast to leaving the argument out.
  const est::Labels no_labels = texts({});
  struct DesignCase {
    std::string name;
    est::LabelsRef stratum;
    est::LabelsRef psu;
  };
  const std::vector<DesignCase> designs{
      {"no design", {}, {}}, {"units", {}, no_labels}, {"strata and units", no_labels, no_labels}};
  // Every design is crossed with four parameters, as each combination could fail on empty input in
  // its own way. The median is left out because it is not supported by domain.
  for (const auto& d : designs) {
    for (const PopParam param : {PopParam::MEAN, PopParam::TOTAL, PopParam::PROP, PopParam::RATIO}) {
      SCOPED_TRACE(d.name + " " + std::to_string(static_cast<int>(param)));
      // The x values are passed for all parameters because a ratio is refused without them, and
      // deff is switched on so that the comparator variance also meets the empty input.
      const auto r = est::_estimate_taylor({.param = param,
                                            .y = none,
                                            .y_name = "v",
                                            .wgt = none,
                                            .x = none,
                                            .stratum = d.stratum,
                                            .psu = d.psu,
                                            .by = no_labels,
                                            .deff = true});
      EXPECT_TRUE(r.rows.empty());
      EXPECT_EQ(r.covariance.rows, 0U);
    }
  }
}

TEST(TaylorEntry, CorrectionFactorsAndDesignEffects) {
  const std::vector<double> y = {3, 5, 2, 8, 6, 1};
  const std::vector<double> w = {2, 2, 3, 3, 1, 1};
  const est::Labels strata = texts({"a", "a", "b", "b", "b", "a"});
  // This run without a correction is the baseline that the corrected variances are measured
  // against, and it also shows that deff is absent unless requested.
  auto base = est::_estimate_taylor({.param = PopParam::TOTAL, .y = y, .y_name = "y", .wgt = w, .stratum = strata});
  // A single factor applies to every stratum, so the whole variance shrinks by it.
  auto f09 = est::_estimate_taylor(
      {.param = PopParam::TOTAL, .y = y, .y_name = "y", .wgt = w, .stratum = strata, .fpc = 0.9});
  EXPECT_NEAR(f09.covariance.data[0], 0.9 * base.covariance.data[0], 1e-10);
  // The mapping names stratum a only. Its factor of 0 removes that stratum's share of the
  // variance, while stratum b, which has no entry, is left uncorrected.
  auto fa = est::_estimate_taylor({.param = PopParam::TOTAL,
                                   .y = y,
                                   .y_name = "y",
                                   .wgt = w,
                                   .stratum = strata,
                                   .fpc = oru::CategoryMap<double>{{"a", 0.0}}});
  // Only stratum b remains.
  auto only_b = est::_taylor_variance(
      {.y_score = Matrix(3, 1, std::vector<double>{6, 24, 6}), .stratum = {}, .psu = {}});
  // The scores of a total are weight times value: the three records of stratum b give 3 x 2 = 6, 3
  // x 8 = 24 and 1 x 6 = 6. Their variance taken alone must equal the stratified result with
  // stratum a removed.
  EXPECT_NEAR(fa.covariance.data[0], only_b.data[0], 1e-10);
  // Without strata a single factor still applies, here to the whole sample treated as one group.
  auto nostrata = est::_estimate_taylor({.param = PopParam::TOTAL, .y = y, .y_name = "y", .wgt = w, .fpc = 0.5});
  auto nostrata1 = est::_estimate_taylor({.param = PopParam::TOTAL, .y = y, .y_name = "y", .wgt = w});
  EXPECT_NEAR(nostrata.covariance.data[0], 0.5 * nostrata1.covariance.data[0], 1e-10);

  // deff only when asked; for proportions of text categories on every row.
  EXPECT_FALSE(base.rows[0].deff.has_value());
  const est::Labels words = texts({"x", "y", "z", "x", "y", "x"});
  auto pd = est::_estimate_taylor(
      {.param = PopParam::PROP, .y = words, .y_name = "w", .wgt = w, .stratum = strata, .deff = true});
  ASSERT_EQ(pd.rows.size(), 3U);
  // For a proportion the comparator variance is one number per category, so the mapping
  // alternative must be the one held; std::get throws otherwise.
  const auto srs = std::get<DomainScalarMap>(
      est::_srs_variance_wor_normalized_weights({.param = PopParam::PROP, .y = words, .wgt = w}));
  for (std::size_t k = 0; k < 3; ++k) {
    ASSERT_TRUE(pd.rows[k].deff.has_value()) << k;
    const double v = pd.covariance.data[k * 3 + k];
    // The comparator is looked up by the row's category and not by position, so the check does not
    // depend on the two results sharing an order. The numerator is the design variance on the
    // diagonal of the 3 by 3 matrix.
    EXPECT_NEAR(num(*pd.rows[k].deff), v / srs.at(*pd.rows[k].y_level), 1e-12);
  }
  auto md = est::_estimate_taylor({.param = PopParam::MEAN, .y = y, .y_name = "y", .wgt = w, .by = strata, .deff = true});
  for (const auto& r : md.rows) EXPECT_TRUE(r.deff.has_value());
}

TEST(TaylorEntry, Median) {
  const std::vector<double> y = {4, 1, 3, 2};
  const std::vector<double> w = {1, 1, 1, 1};
  // The values are unsorted on purpose. In order they are 1, 2, 3, 4, and the linear rule takes
  // the middle of 2 and 3.
  auto r = est::_estimate_taylor({.param = PopParam::MEDIAN, .y = y, .y_name = "y", .wgt = w, .q_method = QM::LINEAR});
  ASSERT_EQ(r.rows.size(), 1U);
  EXPECT_DOUBLE_EQ(num(r.rows[0].est), 2.5);
  // The share below 2.5 has se 0.2887; times t(3) the share interval covers [0, 1].
  EXPECT_DOUBLE_EQ(num(r.rows[0].lci), 1.0);
  EXPECT_DOUBLE_EQ(num(r.rows[0].uci), 4.0);
  EXPECT_NEAR(r.covariance.data[0], 0.22215717710178662, 1e-14);

  // Twenty values: the limits come from the share interval, interpolated.
  std::vector<double> y20(20);
  // The values run down from 20 to 1, so the limits can be right only if the weights are
  // accumulated over sorted values.
  for (std::size_t i = 0; i < 20; ++i) y20[i] = static_cast<double>(20 - i);
  const std::vector<double> w20(20, 1.0);
  // With an even count the half-way point lies between 10 and 11, and this rule takes the upper of
  // the two.
  auto r20 = est::_estimate_taylor({.param = PopParam::MEDIAN, .y = y20, .y_name = "y", .wgt = w20, .q_method = QM::HIGHER});
  EXPECT_DOUBLE_EQ(num(r20.rows[0].est), 11.0);
  // These bounds show that the limits did not run out to the extremes as with four values, and the
  // next two that they enclose the middle, 10.5. Exact limits are not pinned.
  EXPECT_GT(num(r20.rows[0].lci), 1.0);
  EXPECT_LT(num(r20.rows[0].uci), 20.0);
  EXPECT_LT(num(r20.rows[0].lci), 10.5);
  EXPECT_GT(num(r20.rows[0].uci), 10.5);

  // Nothing strictly below the half-way value: the limits collapse onto it.
  const std::vector<double> mostly0 = {0, 0, 0, 5};
  // Three of the four equal weights sit on 0, so the cumulative share is already 0.75 there and
  // the share 0.5 falls on the value 0 as well.
  auto r0 = est::_estimate_taylor({.param = PopParam::MEDIAN, .y = mostly0, .y_name = "y", .wgt = w, .q_method = QM::LOWER});
  EXPECT_DOUBLE_EQ(num(r0.rows[0].lci), 0.0);
  EXPECT_DOUBLE_EQ(num(r0.rows[0].uci), 0.0);
}

TEST(TaylorEntry, Errors) {
  const std::vector<double> y = {1, 2, 3, 4};
  const std::vector<double> w = {1, 1, 1, 1};
  const std::vector<double> w0 = {0, 0, 0, 0};
  const std::vector<double> w3 = {1, 1, 1};
  const est::Labels by = texts({"a", "a", "b", "b"});
  const est::Labels by3 = texts({"a", "a", "b"});
  const est::Labels cat3 = texts({"a", "b", "c", "a"});
  // The call is stored and run later inside the loop. The lambdas capture by reference, so the
  // vectors and labels above must outlive the list, as they do within this test.
  struct Case {
    std::string name;
    std::function<void()> call;
    std::string message;
  };
  auto run = [](est::EstimateTaylorArgs a) { (void)est::_estimate_taylor(a); };
  // The order of the checks is pinned too: a categorical median by domain breaks two rules and
  // must report the one about domains. In the zero x case the zero weights double as x, so the
  // weights themselves are valid and only the denominator vanishes. Length messages name both
  // arrays with their sizes.
  const std::vector<Case> cases = {
      {"median without rule", [&] { run({.param = PopParam::MEDIAN, .y = y, .wgt = w}); },
       "q_method required for MEDIAN."},
      {"median by domain", [&] { run({.param = PopParam::MEDIAN, .y = y, .wgt = w, .by = by, .q_method = QM::LOWER}); },
       "Vectorized MEDIAN not supported yet."},
      {"categorical median",
       [&] { run({.param = PopParam::MEDIAN, .y = cat3, .wgt = w, .q_method = QM::LOWER, .as_factor = true}); },
       "MEDIAN requires a single target variable (not categorical)."},
      {"categorical median by domain",
       [&] {
         run({.param = PopParam::MEDIAN, .y = cat3, .wgt = w, .by = by, .q_method = QM::LOWER, .as_factor = true});
       },
       "Vectorized MEDIAN not supported yet."},
      {"ratio without x", [&] { run({.param = PopParam::RATIO, .y = y, .wgt = w}); }, "x required for RATIO"},
      {"ratio by domain without x", [&] { run({.param = PopParam::RATIO, .y = y, .wgt = w, .by = by}); },
       "x required for RATIO"},
      {"zero weights", [&] { run({.param = PopParam::MEAN, .y = y, .wgt = w0}); }, "Sum of weights is zero."},
      {"ratio over a zero x", [&] { run({.param = PopParam::RATIO, .y = y, .wgt = w, .x = w0}); },
       "Weighted sum of x is zero in ratio estimation."},
      {"domains of another length", [&] { run({.param = PopParam::MEAN, .y = y, .wgt = w, .by = by3}); },
       "domain must be the same length as y."},
      {"strata of another length", [&] { run({.param = PopParam::MEAN, .y = y, .wgt = w, .stratum = by3}); },
       "stratum must have the same length as y_score."},
      {"units of another length", [&] { run({.param = PopParam::MEAN, .y = y, .wgt = w, .psu = by3}); },
       "Arrays must share the same length: samp_weight=4, psu=3"},
      {"weights of another length", [&] { run({.param = PopParam::MEAN, .y = y, .wgt = w3}); },
       "Arrays must share the same length: y=4, samp_weight=3"},
      {"x of another length", [&] { run({.param = PopParam::RATIO, .y = y, .wgt = w, .x = w3}); },
       "Arrays must share the same length: y=4, x=3"},
  };
  for (const auto& c : cases) {
    // The text is compared in full, which EXPECT_THROW cannot do. Any standard exception is
    // accepted, so the type is not checked here, and a call that returns normally is recorded as a
    // failure without stopping the remaining cases.
    try {
      c.call();
      ADD_FAILURE() << c.name << ": no error";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.name;
    }
  }
  // A domain of zero weight is no failure.
  const std::vector<double> wa0 = {0, 0, 1, 1};
  // Domain a has total weight 0 while the whole sample has 2. Its mean and standard error are then
  // not numbers and its row remains, whereas a zero total over the whole sample throws, as in the
  // zero weights case above.
  auto r = est::_estimate_taylor({.param = PopParam::MEAN, .y = y, .y_name = "y", .wgt = wa0, .by = by});
  EXPECT_TRUE(std::isnan(num(r.rows[0].est)));
  EXPECT_TRUE(std::isnan(num(r.rows[0].se)));
}

}  // namespace
}  // namespace taylor_test
