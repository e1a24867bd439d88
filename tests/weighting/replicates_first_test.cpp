// Replicate weights made before an adjustment are adjusted with the weight,
// which carries the adjustment into the variance (the README's recipe);
// Taylor linearization takes the adjusted weights as fixed.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "oru/core/sample.hpp"
#include "oru/estimation/base.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/weighting/base.hpp"

namespace {

using oru::EstMethod;
using oru::Sample;

double se_of(const oru::Estimate& e, std::size_t row) { return oru::number_to_double(e.estimates.at(row).se); }

TEST(WeightingReplicatesFirst, AnAdjustmentReachesTheReplicateVariance) {
  Sample s(oru::frame::DataFrame::from_json(R"({
      "region": ["a", "a", "a", "a", "b", "b", "b", "b", "c", "c", "c", "c", "c", "c"],
      "u":      [1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 7, 7, 7],
      "w":      [2.0, 3.0, 1.5, 2.5, 4.0, 1.0, 2.0, 2.0, 3.0, 1.0, 2.0, 2.5, 1.0, 1.0],
      "one":    [1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1]})"),
           oru::Design({.stratum = "region", .wgt = "w", .psu = "u"}));
  const oru::DomainKeyMap totals{{"a", 40.0}, {"b", 25.0}, {"c", 60.0}};
  s.weighting().create_bs_wgts(200, {.rstate = 2024});  // replicate weights first
  s.weighting().poststratify(totals, {.by = "region"});  // adjusts the weight and every replicate

  // Every replicate meets the totals, so the estimated domain sizes have no
  // replicate variance, while Taylor linearization sees the weights as fixed.
  const oru::Estimate replicated = s.estimation().total("one", {.by = "region"});
  const oru::Estimate taylor = s.estimation().total("one", {.by = "region", .method = EstMethod::TAYLOR});
  ASSERT_EQ(replicated.method, EstMethod::BOOTSTRAP);
  ASSERT_EQ(replicated.estimates.size(), 3U);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(oru::number_to_double(replicated.estimates[i].est), oru::number_to_double(taylor.estimates[i].est),
                1e-9);
    EXPECT_NEAR(se_of(replicated, i), 0.0, 1e-9);
    EXPECT_GT(se_of(taylor, i), 0.1);
  }
}

}  // namespace
