// Point estimators overall, per category and per domain.
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "common.hpp"

namespace taylor_test {
namespace {

using QM = QuantileMethod;

// With these inputs the weighted sum of y is 1 + 2 + 6 = 9 and the weights add up to 4, so the
// mean is 9 / 4 = 2.25. The weighted sum of x is 2 + 2 + 4 = 8, so the ratio is 9 / 8 = 1.125.
TEST(TaylorPoints, ScalarsOfEachParameter) {
  const std::vector<double> y = {1, 2, 3};
  const std::vector<double> w = {1, 1, 2};
  const std::vector<double> x = {2, 2, 2};
  struct Case {
    PopParam param;
    double want;
  };
  for (const auto& c : std::vector<Case>{{PopParam::MEAN, 2.25}, {PopParam::TOTAL, 9.0}, {PopParam::RATIO, 1.125}}) {
    // The result is a variant, and std::get<double> throws if it holds a map, so this also checks
    // that a plain parameter gives a single number. x is passed in each case but changes only the
    // ratio.
    EXPECT_DOUBLE_EQ(std::get<double>(est::_get_point_no_domain({.param = c.param, .y = y, .wgt = w, .x = x})),
                     c.want);
    EXPECT_DOUBLE_EQ(est::_get_point_scalar({.param = c.param, .y = y, .wgt = w, .x = x}), c.want);
  }
  // The cumulative shares are 0.25, 0.5 and 1. The median's share of 0.5 falls exactly on the
  // second value, and LOWER stays on it.
  EXPECT_DOUBLE_EQ(std::get<double>(est::_get_point_no_domain(
                       {.param = PopParam::MEDIAN, .y = y, .wgt = w, .q_method = QM::LOWER})),
                   2.0);
  // Numeric labels read as reals.
  const est::Labels coded = texts({"1", "2", "3"});
  EXPECT_DOUBLE_EQ(std::get<double>(est::_get_point_no_domain({.param = PopParam::MEAN, .y = coded, .wgt = w})), 2.25);
}

// Without domains, a proportion comes back as a map keyed by category, in the order that the
// category tests fix: 1 first when it occurs, otherwise sorted order, so "no" comes before "yes".
TEST(TaylorPoints, CategoriesInTheirOrder) {
  const std::vector<double> y = {1, 0, 1, 1};
  const std::vector<double> w = {1, 1, 1, 1};
  const auto p = std::get<DomainScalarMap>(est::_get_point_no_domain({.param = PopParam::PROP, .y = y, .wgt = w}));
  EXPECT_EQ(p.keys(), (std::vector<Category>{1, 0}));
  EXPECT_DOUBLE_EQ(p.at(1), 0.75);
  EXPECT_DOUBLE_EQ(p.at(0), 0.25);

  const est::Labels yes_no = texts({"yes", "no", "yes", "yes"});
  const auto t = std::get<DomainScalarMap>(est::_get_point_no_domain({.param = PopParam::PROP, .y = yes_no, .wgt = w}));
  EXPECT_EQ(t.keys(), (std::vector<Category>{"no", "yes"}));
  EXPECT_DOUBLE_EQ(t.at("yes"), 0.75);

  // The mean of a factor is the share of each category, so it must equal the PROP result for the
  // same data.
  EXPECT_EQ(std::get<DomainScalarMap>(
                est::_get_point_no_domain({.param = PopParam::MEAN, .y = y, .wgt = w, .as_factor = true})),
            p);
  const std::vector<double> w2 = {2, 1, 1, 3};
  const auto counts = std::get<DomainScalarMap>(
      est::_get_point_no_domain({.param = PopParam::TOTAL, .y = y, .wgt = w2, .as_factor = true}));
  // The total of a factor is the sum of weights in each category: 2 + 1 + 3 = 6 for the records
  // with 1, and 1 for the single record with 0.
  EXPECT_DOUBLE_EQ(counts.at(1), 6.0);
  EXPECT_DOUBLE_EQ(counts.at(0), 1.0);
}

// Domains come back sorted, although b is the first one in the data. Domain a holds the records 0
// and 1, giving a mean of 0.5, and domain b holds two ones.
TEST(TaylorPoints, ByDomain) {
  const std::vector<double> y = {1, 0, 1, 1, 2};
  const std::vector<double> w = {1, 1, 1, 1, 1};
  const est::Labels by = texts({"b", "a", "b", "a", "c"});
  const auto m = std::get<DomainScalarMap>(est::_get_point_by({.param = PopParam::MEAN, .y = y, .wgt = w, .by = by}));
  EXPECT_EQ(m.keys(), (std::vector<Category>{"a", "b", "c"}));
  EXPECT_DOUBLE_EQ(m.at("a"), 0.5);
  EXPECT_DOUBLE_EQ(m.at("b"), 1.0);

  // Every domain carries every category, 0 where it does not occur.
  const auto p = std::get<DomainCatMap>(est::_get_point_by({.param = PopParam::PROP, .y = y, .wgt = w, .by = by}));
  EXPECT_EQ(p.keys(), (std::vector<Category>{"a", "b", "c"}));
  // The value 2 occurs only in domain c, yet a and b list it too. The categories come from the
  // whole sample, not from the records of one domain.
  for (const auto& [d, inner] : p) EXPECT_EQ(inner.keys(), (std::vector<Category>{1, 0, 2})) << d;
  EXPECT_DOUBLE_EQ(p.at("b").at(2), 0.0);
  EXPECT_DOUBLE_EQ(p.at("c").at(2), 1.0);

  const std::vector<double> med_y = {5, 1, 9, 3, 7};
  const auto med = std::get<DomainScalarMap>(
      est::_get_point_by({.param = PopParam::MEDIAN, .y = med_y, .wgt = w, .by = by, .q_method = QM::HIGHER}));
  // Domain a holds 1 and 3 with equal weights, so the share 0.5 falls exactly on 1 and HIGHER
  // steps up to 3. In the same way b, with 5 and 9, gives 9. A single record, as in c, is its own
  // median.
  EXPECT_DOUBLE_EQ(med.at("a"), 3.0);
  EXPECT_DOUBLE_EQ(med.at("b"), 9.0);
  EXPECT_DOUBLE_EQ(med.at("c"), 7.0);
}

// A sum of weights of zero is treated differently by domain and overall. A domain without weight
// gives NaN for the mean, the total and each proportion, and leaves the other domains intact.
// Overall, the mean throws, the total is 0 and the median is NaN.
TEST(TaylorPoints, ZeroWeights) {
  const std::vector<double> y = {1, 2, 3, 4};
  const std::vector<double> w = {0, 0, 1, 1};
  const est::Labels by = texts({"a", "a", "b", "b"});
  for (PopParam param : {PopParam::MEAN, PopParam::TOTAL}) {
    const auto m = std::get<DomainScalarMap>(est::_get_point_by({.param = param, .y = y, .wgt = w, .by = by}));
    EXPECT_TRUE(std::isnan(m.at("a")));
    EXPECT_FALSE(std::isnan(m.at("b")));
  }
  const auto p = std::get<DomainCatMap>(est::_get_point_by({.param = PopParam::PROP, .y = y, .wgt = w, .by = by}));
  for (const auto& [k, v] : p.at("a")) EXPECT_TRUE(std::isnan(v)) << k;

  const std::vector<double> zeros = {0, 0, 0, 0};
  // The message is part of what is checked, and EXPECT_THROW would look at the type alone.
  // ADD_FAILURE catches the case where nothing is thrown.
  try {
    (void)est::_get_point_no_domain({.param = PopParam::MEAN, .y = y, .wgt = zeros});
    ADD_FAILURE();
  } catch (const oru::ZeroDivisionError& e) {
    EXPECT_STREQ(e.what(), "Sum of weights is zero.");
  }
  EXPECT_EQ(std::get<double>(est::_get_point_no_domain({.param = PopParam::TOTAL, .y = y, .wgt = zeros})), 0.0);
  EXPECT_TRUE(std::isnan(std::get<double>(
      est::_get_point_no_domain({.param = PopParam::MEDIAN, .y = y, .wgt = zeros, .q_method = QM::LINEAR}))));
}

TEST(TaylorPoints, Errors) {
  const std::vector<double> y = {1, 2, 3};
  const std::vector<double> w = {1, 1, 1};
  const std::vector<double> x0 = {0, 0, 0};
  const std::vector<double> short_w = {1, 1};
  const est::Labels by_short = texts({"a", "b"});
  const est::Labels bad_text = texts({"1", "abc", "2"});
  // The calls are stored and run later in the loop. Their lambdas capture by reference, so the
  // vectors and labels above must be declared before the table and outlive it.
  struct Case {
    std::string name;
    std::function<void()> call;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"ratio without x", [&] { (void)est::_get_point_no_domain({.param = PopParam::RATIO, .y = y, .wgt = w}); },
       "x required for RATIO"},
      {"median without rule", [&] { (void)est::_get_point_no_domain({.param = PopParam::MEDIAN, .y = y, .wgt = w}); },
       "q_method required for MEDIAN."},
      {"ratio over a zero x",
       [&] { (void)est::_get_point_no_domain({.param = PopParam::RATIO, .y = y, .wgt = w, .x = x0}); },
       "Weighted sum of x is zero in ratio estimation."},
      {"domains of another length",
       [&] { (void)est::_get_point_by({.param = PopParam::MEAN, .y = y, .wgt = w, .by = by_short}); },
       "domain must be the same length as y."},
      {"weights of another length",
       [&] { (void)est::_get_point_no_domain({.param = PopParam::MEAN, .y = y, .wgt = short_w}); },
       "Arrays must share the same length: y=3, samp_weight=2"},
      {"text that is not a number",
       [&] { (void)est::_get_point_no_domain({.param = PopParam::MEAN, .y = bad_text, .wgt = w}); },
       "y must hold numbers; 'abc' is not a number"},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      // Reached only when the call returns normally. The handler below takes any std::exception,
      // so a row fixes the exact message but not the exception type.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.name;
    }
  }
}

}  // namespace
}  // namespace taylor_test
