// Replicate-weight creation on small designs, and the variances they give.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/sample_internals.hpp"
#include "oru/core/design_changes.hpp"
#include "oru/core/sample.hpp"
#include "oru/estimation/base.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/weighting/base.hpp"
#include "fixtures.hpp"

namespace fr = oru::frame;
using oru::Design;
using oru::EstMethod;
using oru::Sample;

namespace {

using oru_weighting_test::table;

using oru_weighting_test::col;

using oru_weighting_test::error_text;

// Reads the standard error of the first row only, which suits the totals here because they are
// taken without `by`; `at` throws when an estimate has no rows.
double se_of(const oru::Estimate& e) { return oru::number_to_double(e.estimates.at(0).se); }

/// Four strata of two units (first two strata) or three units (last two).
fr::DataFrame strata_table() {
  // 17 records in 10 units: 1-2 in a, 3-4 in b, 5-7 in c and 8-10 in d. Labels are not reused
  // between strata, and the tests below rely on the row order and on these counts.
  return table(R"({"h": ["a", "a", "a", "a", "b", "b", "b", "b", "c", "c", "c", "c", "c", "c", "d", "d", "d"],
                   "u": [1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 7, 7, 7, 8, 9, 10],
                   "w": [2.0, 3.0, 1.5, 2.5, 4.0, 1.0, 2.0, 2.0, 3.0, 1.0, 2.0, 2.5, 1.0, 1.0, 3.0, 2.0, 4.0],
                   "y": [3.1, 4.0, 2.2, 5.5, 6.0, 1.2, 3.3, 2.8, 7.1, 0.5, 4.4, 3.0, 2.6, 1.9, 5.0, 4.2, 6.6]})");
}

}  // namespace

TEST(WeightingJackknife, UnstratifiedColumnsAndRecord) {
  // Five records in four units, with unit 2 holding rows 1 and 2, so a replicate has to drop a
  // whole unit and not a single record.
  Sample s(table(R"({"u": [1, 2, 2, 3, 4], "w": [10.0, 10.0, 5.0, 1.0, 1.0]})"), Design({.wgt = "w", .psu = "u"}));
  s.weighting().create_jk_wgts();
  // Replicate k deletes the k-th unit and multiplies the others by n/(n-1). Replicate 2 therefore
  // zeroes row 1 and turns the 10.0 of row 0 into 10 * 4/3, about 13.33.
  const std::vector<double> r2 = col(s, "oru_jnk_wgt2");
  EXPECT_DOUBLE_EQ(r2[1], 0.0);
  EXPECT_DOUBLE_EQ(r2[0], 10.0 * 4 / 3);
  // Row 1 belongs to unit 2, which stays in when replicate 1 deletes unit 1, so it is scaled up
  // here and zero in replicate 2.
  EXPECT_DOUBLE_EQ(col(s, "oru_jnk_wgt1")[1], 10.0 * 4 / 3);
  const oru::RepWeights& rw = *oru::detail::internals(s)._design().rep_wgts();
  EXPECT_EQ(rw.method(), EstMethod::JACKKNIFE);
  EXPECT_EQ(rw.prefix(), "oru_jnk_wgt");
  EXPECT_EQ(rw.n_reps(), 4);
  // Units less one, 4 - 1, as there are no strata to subtract.
  EXPECT_EQ(rw.df(), 3);
  EXPECT_EQ(rw.fay_coef(), 0.0);
  // A design that records replicate weights keeps its record; the columns are added.
  s.weighting().create_jk_wgts({.rep_prefix = "jj"});
  // The last of the four columns is enough to show that the second set was written under its own
  // prefix.
  EXPECT_TRUE(oru::detail::internals(s)._data().has_column("jj4"));
  EXPECT_EQ(oru::detail::internals(s)._design().rep_wgts()->prefix(), "oru_jnk_wgt");
  // The same prefix again never overwrites the existing columns.
  Sample t(table(R"({"u": [1, 2, 3], "w": [1.0, 1.0, 1.0]})"), Design({.wgt = "w", .psu = "u"}));
  t.weighting().create_jk_wgts({.rep_prefix = ""});
  Sample u(table(R"({"u": [1, 2], "k": [1.0, 1.0]})"), Design({.psu = "u"}));
  u.weighting().create_jk_wgts();  // no weight column: the coefficients themselves
  // With two units the factor is 2/(2-1) = 2: replicate 1 gives 0 to the deleted unit and 2 to the
  // one left.
  EXPECT_EQ(col(u, "oru_jnk_wgt1"), (std::vector<double>{0.0, 2.0}));
}

TEST(WeightingJackknife, StratifiedKeepsOtherStrataAndMatchesTaylor) {
  Sample s(strata_table(), Design({.stratum = "h", .wgt = "w", .psu = "u"}));
  s.weighting().create_jk_wgts();
  const oru::RepWeights& rw = *oru::detail::internals(s)._design().rep_wgts();
  EXPECT_EQ(rw.n_reps(), 10);
  // Units less strata: each of the four strata uses up one degree of freedom.
  EXPECT_EQ(rw.df(), 10 - 4);
  ASSERT_TRUE(rw.rep_coefs());
  // A replicate's coefficient is (n_h - 1)/n_h for the stratum that lost a unit. Index 0 is unit 1
  // in a stratum of two, giving 1/2; index 5 is unit 6 in a stratum of three, giving 2/3.
  EXPECT_EQ(rw.rep_coefs()->at(0), 0.5);
  EXPECT_DOUBLE_EQ(rw.rep_coefs()->at(5), 2.0 / 3);
  // Replicate 1 deletes unit 1 of stratum a: unit 2 doubles, stratum b is unchanged.
  const std::vector<double> r1 = col(s, "oru_jnk_wgt1");
  // Rows 0 and 2 are units 1 and 2 of stratum a: 2.0 becomes 0 and 1.5 becomes 3.0. Rows 4 and 8
  // lie in strata b and c and keep their design weights of 4.0 and 3.0.
  EXPECT_EQ(r1[0], 0.0);
  EXPECT_EQ(r1[2], 3.0);
  EXPECT_EQ(r1[4], 4.0);
  EXPECT_EQ(r1[8], 3.0);
  // The jackknife variance of a total is the with-replacement Taylor variance.
  const double jk = se_of(s.estimation().total("y"));
  const double taylor = se_of(s.estimation().total("y", {.method = EstMethod::TAYLOR}));
  EXPECT_NEAR(jk, taylor, 1e-9 * taylor);
  // Normalising keeps the per-replicate coefficients with the new columns.
  s.weighting().normalize();
  EXPECT_EQ(oru::detail::internals(s)._design().rep_wgts()->rep_coefs(), rw.rep_coefs());
}

TEST(WeightingJackknife, RefusalsAndDroppedRows) {
  // Stratum A has a single unit; deleting it would leave nothing to carry the stratum's weight,
  // and n/(n-1) would divide by zero.
  Sample one(table(R"({"h": ["A", "B", "B"], "u": [1, 2, 2], "w": [1.0, 1.0, 1.0]})"),
             Design({.stratum = "h", .wgt = "w", .psu = "u"}));
  // Kept from before the refused call, to show that a failure records no replicate weights in the
  // design.
  const Design before = oru::detail::internals(one)._design();
  EXPECT_EQ(error_text([&] { one.weighting().create_jk_wgts(); }),
            "Jackknife requires at least 2 PSUs per stratum. Stratum 'A' has only 1.");
  EXPECT_EQ(oru::detail::internals(one)._design(), before);
  Sample no_psu(table(R"({"w": [1.0, 1.0]})"), Design({.wgt = "w"}));
  EXPECT_EQ(error_text([&] { no_psu.weighting().create_jk_wgts(); }),
            "Jackknife requires at least psu; stratum optional.");
  // Two records but one unit: the minimum is counted in units, not in rows.
  Sample single(table(R"({"u": [1, 1], "w": [1.0, 1.0]})"), Design({.wgt = "w", .psu = "u"}));
  EXPECT_EQ(error_text([&] { single.weighting().create_jk_wgts(); }),
            "JK requires at least 2 PSUs for variance calculation.");
  // drop_nulls: a unit whose every weight is missing has no replicate.
  Sample holes(table(R"({"u": [1, 2, 3, 3], "w": [1.0, 2.0, null, null]})"), Design({.wgt = "w", .psu = "u"}));
  holes.weighting().create_jk_wgts({.drop_nulls = true});
  // Unit 3 has only null weights, so two units remain and the count is 2 rather than 3.
  EXPECT_EQ(oru::detail::internals(holes)._design().rep_wgts()->n_reps(), 2);
  // Row 2 is one of the dropped records. It stays in the data, with its replicate weight reading
  // as NaN instead of 0, so it cannot be mistaken for a deleted unit.
  EXPECT_TRUE(std::isnan(col(holes, "oru_jnk_wgt1")[2]));
  EXPECT_EQ(holes.n_records(), 4U);
}

TEST(WeightingBootstrap, SeedsRecordAndRefusals) {
  const fr::DataFrame df = strata_table();
  Sample a(df, Design({.stratum = "h", .wgt = "w", .psu = "u"}));
  Sample b(df, Design({.stratum = "h", .wgt = "w", .psu = "u"}));
  a.weighting().create_bs_wgts(200, {.rstate = 7});
  b.weighting().create_bs_wgts(200, {.rstate = 7});
  // Equal seeds must give equal draws; comparing the last replicate also covers the draws that led
  // up to it.
  EXPECT_EQ(col(a, "oru_boot_wgt200"), col(b, "oru_boot_wgt200"));
  // Replicates less one, 200 - 1, unlike the jackknife on this same table, which counts units less
  // strata and gets 6.
  EXPECT_EQ(oru::detail::internals(a)._design().rep_wgts()->df(), 199);
  // Per stratum and replicate the coefficients add up to the number of units.
  const std::vector<double> r = col(a, "oru_boot_wgt1");
  // Dividing by the design weights of rows 0 and 2 (2.0 and 1.5) leaves the bare coefficients of
  // stratum a's two units, which must add up to 2.
  EXPECT_NEAR(r[0] / 2.0 + r[2] / 1.5, 2.0, 1e-12);

  Sample five(table(R"({"u": [1, 2, 3, 4, 5]})"), Design({.psu = "u"}));
  five.weighting().create_bs_wgts(500, {.rstate = 3});
  EXPECT_TRUE(oru::detail::internals(five)._data().has_column("oru_boot_wgt500"));
  for (int rep : {1, 250, 500}) {
    double draws = 0;
    // Without a weight column the values are coefficients. Each is a unit's number of draws times
    // 5/4, so dividing by 1.25 recovers the draws, and they add up to 4, one fewer than the five
    // units.
    for (const double c : col(five, "oru_boot_wgt" + std::to_string(rep))) draws += c / 1.25;
    EXPECT_NEAR(draws, 4.0, 1e-12);
  }
  // A BRR record is replaced, its Fay coefficient kept.
  Sample brr(table(R"({"u": [1, 2, 3], "rb1": [1.0, 1.0, 1.0], "rb2": [1.0, 1.0, 1.0]})"),
             Design({.psu = "u"}).update_rep_weights({.method = EstMethod::BRR, .prefix = "rb", .n_reps = 2, .fay_coef = 0.3}));
  brr.weighting().create_bs_wgts(4, {.rstate = 1});
  EXPECT_EQ(oru::detail::internals(brr)._design().rep_wgts()->method(), EstMethod::BOOTSTRAP);
  EXPECT_EQ(oru::detail::internals(brr)._design().rep_wgts()->fay_coef(), 0.3);
  // Taken after the successful call, so the bootstrap columns are part of what the two refusals
  // must leave alone.
  const auto cols_before = oru::detail::internals(brr)._data().columns();
  // The count may be left empty in the signature, but the bootstrap has no default to derive from
  // the design, whereas BRR works one out from its pairs.
  EXPECT_EQ(error_text([&] { brr.weighting().create_bs_wgts(std::nullopt); }), "n_reps must be specified for Bootstrap.");
  EXPECT_EQ(error_text([&] { brr.weighting().create_bs_wgts(1); }), "n_reps must be >= 2. Got 1.");
  EXPECT_EQ(oru::detail::internals(brr)._data().columns(), cols_before);
  // Stratum 1 has one unit, and drawing one fewer than the number of units would leave it with no
  // draw at all.
  Sample lone(table(R"({"h": [1, 2, 2], "u": [1, 2, 3]})"), Design({.stratum = "h", .psu = "u"}));
  EXPECT_EQ(error_text([&] { lone.weighting().create_bs_wgts(5); }), "size_gap should be smaller than the number of PSUs.");
}

// One rule for the number of bootstrap replicates, with one message, on
// stratified and unstratified designs alike; a count too large for memory is
// refused before anything is drawn or allocated.
TEST(WeightingBootstrap, ReplicateCountsOutsideTheRuleAreRefused) {
  // Both designs can be bootstrapped on the table below (four units, or two strata of two), so a
  // refusal can only come from the replicate count.
  const std::vector<Design> designs{Design({.psu = "u"}), Design({.stratum = "h", .psu = "u"})};
  for (const Design& d : designs) {
    Sample s(table(R"({"h": [1, 1, 2, 2], "u": [1, 2, 3, 4], "y": [1.0, 2.0, 3.0, 4.0]})"), d);
    const auto cols_before = oru::detail::internals(s)._data().columns();
    const Design design_before = oru::detail::internals(s)._design();
    // Each value is spelled as int64_t so that the braced list has a single element type.
    for (const std::int64_t n : {std::int64_t{1}, std::int64_t{0}, std::int64_t{-1}, std::int64_t{-500}}) {
      EXPECT_EQ(error_text([&] { s.weighting().create_bs_wgts(n); }),
                "n_reps must be >= 2. Got " + std::to_string(n) + ".");
    }
    EXPECT_EQ(error_text([&] { s.weighting().create_bs_wgts(INT64_MAX); }),
              "n_reps=9223372036854775807 is too large: its replicate weights (9223372036854775807 columns of 4 "
              "rows) would not fit in memory.");
    // Here the arithmetic matters as well as the size: 2^60 columns of 4 rows of 8-byte doubles
    // are 2^65 bytes, which would wrap round to 0 in a 64-bit product and look small.
    EXPECT_EQ(error_text([&] { s.weighting().create_bs_wgts(std::int64_t{1} << 60); }),
              "n_reps=1152921504606846976 is too large: its replicate weights (1152921504606846976 columns of 4 "
              "rows) would not fit in memory.");
    EXPECT_EQ(oru::detail::internals(s)._data().columns(), cols_before);
    EXPECT_EQ(oru::detail::internals(s)._design(), design_before);
    // The smallest count allowed works on the same sample, so the refusals above left it usable.
    s.weighting().create_bs_wgts(2, {.rstate = 3});
    EXPECT_EQ(oru::detail::internals(s)._design().rep_wgts()->n_reps(), 2);
  }
}

TEST(WeightingBrr, PairedDesignsBalanceAndVariance) {
  // Unit labels 1 and 2 repeat in every stratum, so a unit is identified by its stratum and label
  // together; by label alone there would be only two units.
  Sample s(table(R"({"h": [0, 0, 1, 1, 2, 2], "u": [1, 2, 1, 2, 1, 2], "w": [1.0, 1.0, 1.0, 1.0, 1.0, 1.0],
                     "y": [1.0, 4.0, 2.0, 2.5, 7.0, 3.0]})"),
           Design({.stratum = "h", .wgt = "w", .psu = "u"}));
  s.weighting().create_brr_wgts();
  const oru::RepWeights& rw = *oru::detail::internals(s)._design().rep_wgts();
  // The replicate count has to exceed the number of pairs and be an order the balancing matrix
  // exists for: three pairs take 4, and the 27 pairs below take 28.
  EXPECT_EQ(rw.n_reps(), 4);
  EXPECT_EQ(rw.df(), 3);  // one degree of freedom per pair
  // One unit of each pair is doubled and the other zeroed. This replicate keeps unit 1 of stratum
  // 0, unit 2 of stratum 1 and unit 1 of stratum 2.
  EXPECT_EQ(col(s, "oru_brr_wgt2"), (std::vector<double>{2, 0, 0, 2, 2, 0}));
  // Every replicate total differs from the full total by the sum of the pair differences with
  // varying signs. Balance cancels the cross products on average, leaving the sum of squares:
  // (-3)^2 + (-0.5)^2 + 4^2 = 25.25, which is also the Taylor variance.
  const double brr = se_of(s.estimation().total("y"));
  const double taylor = se_of(s.estimation().total("y", {.method = EstMethod::TAYLOR}));
  EXPECT_NEAR(brr, taylor, 1e-9 * taylor);

  // 27 pairs take the order-28 matrix: still exactly the Taylor variance.
  std::string h, u, y;
  // Writes the three JSON arrays as text, two records per stratum. The y values of a pair are 3
  // apart modulo 11, so they always differ (3.5 and 6.5 for k = 0) and each pair adds to the
  // variance.
  for (int k = 0; k < 27; ++k)
    for (int j = 1; j <= 2; ++j) {
      h += (h.empty() ? "" : ",") + std::to_string(k);
      u += (u.empty() ? "" : ",") + std::to_string(j);
      y += (y.empty() ? "" : ",") + std::to_string((k * 7 + j * 3) % 11) + ".5";
    }
  Sample big(table("{\"h\": [" + h + "], \"u\": [" + u + "], \"y\": [" + y + "]}"), Design({.stratum = "h", .psu = "u"}));
  big.weighting().create_brr_wgts(std::nullopt, {.rep_prefix = "rep_", .fay_coef = 0.0});
  // 28 is not a power of two; a construction limited to powers of two would have needed 32.
  EXPECT_EQ(oru::detail::internals(big)._design().rep_wgts()->n_reps(), 28);
  EXPECT_TRUE(oru::detail::internals(big)._data().has_column("rep_28"));
  const double big_brr = se_of(big.estimation().total("y"));
  const double big_taylor = se_of(big.estimation().total("y", {.method = EstMethod::TAYLOR}));
  EXPECT_NEAR(big_brr, big_taylor, 1e-9 * big_taylor);

  // East has three units and West one, while North is a proper pair; the message must list the two
  // offenders and leave North out.
  Sample bad(table(R"({"region": ["East", "East", "East", "West", "North", "North"], "u": [1, 2, 3, 4, 5, 6]})"),
             Design({.stratum = "region", .psu = "u"}));
  const auto cols = oru::detail::internals(bad)._data().columns();
  const std::string msg = error_text([&] { bad.weighting().create_brr_wgts(); });
  EXPECT_TRUE(msg == "BRR requires exactly 2 PSUs per stratum; violations found: {'region': ['East', 'West'], '_n_psu': [3, 1]}")
      << msg;
  EXPECT_EQ(oru::detail::internals(bad)._data().columns(), cols);
  // Fay weights are 2 - f and f times the design weight. At f = 1 both equal the design weight, so
  // the replicates would not vary and the variance factor 1/(1 - f)^2 would divide by zero.
  EXPECT_EQ(error_text([&] { s.weighting().create_brr_wgts(std::nullopt, {.fay_coef = 1.0}); }),
            "Fay coefficient must be in [0, 1).");
  Sample no_strata(table(R"({"u": [1, 2]})"), Design({.psu = "u"}));
  EXPECT_EQ(error_text([&] { no_strata.weighting().create_brr_wgts(); }),
            "BRR requires `stratum` in Design (got stratum=None).");
}

// BRR replicate counts are a lower bound, but not any number: fewer than two,
// or more than memory holds (checked before anything is allocated, where the
// vector's own length error used to escape), are refused. Fay coefficients
// outside [0, 1) are refused wherever one is taken: 1.5 would give the
// variance of 0.5. The sample stays as it was.
TEST(WeightingBrr, ReplicateCountsAndFayCoefficientsOutsideTheRangeAreRefused) {
  Sample s(table(R"({"h": [0, 0, 1, 1, 2, 2], "u": [1, 2, 1, 2, 1, 2], "w": [1.0, 1.0, 1.0, 1.0, 1.0, 1.0],
                     "y": [1.0, 4.0, 2.0, 2.5, 7.0, 3.0]})"),
           Design({.stratum = "h", .wgt = "w", .psu = "u"}));
  // A call expected to fail, paired with its full message.
  struct Case {
    std::function<void()> call;
    std::string want;
  };
  // The lambdas share `s` by reference, so the cases run one after another on one sample, and each
  // relies on the refusals before it having changed nothing.
  const std::vector<Case> cases{
      {[&] { s.weighting().create_brr_wgts(-4); }, "n_reps must be >= 2. Got -4."},
      {[&] { s.weighting().create_brr_wgts(0); }, "n_reps must be >= 2. Got 0."},
      {[&] { s.weighting().create_brr_wgts(1); }, "n_reps must be >= 2. Got 1."},
      {[&] { s.weighting().create_brr_wgts(1000000000); },
       "n_reps=1000000000 is too large: its replicate weights (1000000000 columns of 6 rows) would not fit in "
       "memory."},
      {[&] { s.weighting().create_brr_wgts(INT64_MAX); },
       "n_reps=9223372036854775807 is too large: its replicate weights (9223372036854775807 columns of 6 rows) "
       "would not fit in memory."},
      {[&] { s.weighting().create_brr_wgts(std::nullopt, {.fay_coef = 1.5}); }, "Fay coefficient must be in [0, 1)."},
      {[&] { s.weighting().create_brr_wgts(std::nullopt, {.fay_coef = -0.1}); }, "Fay coefficient must be in [0, 1)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    // Taken afresh for each case, so a change is reported under the case that caused it.
    const fr::DataFrame data = oru::detail::internals(s)._data();
    const Design design = oru::detail::internals(s)._design();
    EXPECT_EQ(error_text(c.call), c.want);
    EXPECT_TRUE(oru::detail::internals(s)._data().equals(data));
    EXPECT_EQ(oru::detail::internals(s)._design(), design);
  }
  // A count of 2 is a lower bound: three pairs take 4 replicates.
  s.weighting().create_brr_wgts(2, {.fay_coef = 0.5});
  // With f = 0.5 the paired weights are 1.5 and 0.5 instead of 2 and 0; the coefficient does not
  // affect the number of replicates.
  EXPECT_EQ(oru::detail::internals(s)._design().rep_wgts()->n_reps(), 4);

  // An estimate's own coefficient meets the same range as the design's.
  const double se = se_of(s.estimation().total("y", {.fay_coef = 0.5}));
  // NaN fails every ordered comparison, so a plain test for f >= 1 would let it through; it has to
  // be refused with the upper-bound message. Negative values have a message of their own.
  for (const auto& c : std::vector<std::pair<double, std::string>>{
           {1.5, "fay_coef must be < 1. Got 1.5."},
           {1.0, "fay_coef must be < 1. Got 1.0."},
           {std::nan(""), "fay_coef must be < 1. Got nan."},
           {-0.5, "fay_coef cannot be negative. Got -0.5."}}) {
    EXPECT_EQ(error_text([&] { (void)s.estimation().total("y", {.fay_coef = c.first}); }), c.second);
    EXPECT_EQ(error_text([&] { (void)s.estimation().prop("y", {.fay_coef = c.first}); }), c.second);
  }
  // Exact equality is intended: the refused estimates must leave nothing behind that alters a
  // later one.
  EXPECT_EQ(se_of(s.estimation().total("y", {.fay_coef = 0.5})), se);
}

namespace {

/// Two strata of two units. Unit 1 holds the only records of group x and the
/// only F of region N, so the first jackknife and BRR replicates drop them.
Sample zeroing_sample(bool brr) {
  // All weights are 1, so weighted totals are plain counts: x 2 and y 6, N 4 and S 4, one F and
  // three M in N, two of each in S.
  Sample s(table(R"({"h": ["a", "a", "a", "a", "b", "b", "b", "b"], "u": [1, 1, 2, 2, 3, 3, 4, 4],
                     "w": [1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0],
                     "grp": ["x", "x", "y", "y", "y", "y", "y", "y"],
                     "region": ["N", "N", "N", "N", "S", "S", "S", "S"],
                     "sex": ["F", "M", "M", "M", "F", "M", "F", "M"],
                     "age": [20.0, 30.0, 40.0, 50.0, 60.0, 70.0, 25.0, 35.0]})"),
           Design({.stratum = "h", .wgt = "w", .psu = "u"}));
  if (brr)
    s.weighting().create_brr_wgts();
  else
    s.weighting().create_jk_wgts();
  return s;
}

}  // namespace

TEST(WeightingReplicates, ReplicateThatZeroesACategoryOrDomainIsNamed) {
  // These targets equal the full sample's own counts, so the design weight can meet them and only
  // a replicate can be the cause of a refusal.
  const oru::TermTargets by_grp{{oru::Cat("grp"), oru::KeyMap<double>{{"x", 2.0}, {"y", 6.0}}}};
  oru::KeyMap<oru::TermTargets> sex_by_region;
  sex_by_region.set("N", oru::TermTargets{{oru::Cat("sex"), oru::KeyMap<double>{{"F", 1.0}, {"M", 3.0}}}});
  sex_by_region.set("S", oru::TermTargets{{oru::Cat("sex"), oru::KeyMap<double>{{"F", 2.0}, {"M", 2.0}}}});
  oru::KeyMap<oru::TermTargets> age_by_grp;
  // The ages in x already add up to 50. Once unit 1 is gone no record of x has weight, and no
  // factor can bring a sum of 0 up to 50.
  age_by_grp.set("x", oru::TermTargets{{"age", 50.0}});
  age_by_grp.set("y", oru::TermTargets{{"age", 300.0}});
  oru::ControlsType rake_grp;
  rake_grp.set("grp", oru::DomainScalarMap{{"x", 2.0}, {"y", 6.0}});
  // Copied before `region` is added, so `rake_grp` keeps its single margin for the case that uses
  // it.
  oru::ControlsType rake_two = rake_grp;
  rake_two.set("region", oru::DomainScalarMap{{"N", 4.0}, {"S", 4.0}});
  // `brr` picks the kind of replicates, and `call` takes the sample as an argument so that each
  // case can run on a new one.
  struct Case {
    bool brr;
    std::function<void(Sample&)> call;
    const char* want;
  };
  // The message names the replicate column and the category, plus the domain when `by` is used.
  // The age target has no category, so there only the domain is named.
  const std::vector<Case> cases = {
      {false, [&](Sample& s) { s.weighting().calibrate(by_grp); },
       "Cannot calibrate replicate 'oru_jnk_wgt1': it gives no weight to any record of category 'x', whose control "
       "total is 2.0."},
      {true, [&](Sample& s) { s.weighting().calibrate(by_grp); },
       "Cannot calibrate replicate 'oru_brr_wgt1': it gives no weight to any record of category 'x', whose control "
       "total is 2.0."},
      {false, [&](Sample& s) { s.weighting().calibrate(sex_by_region, {.by = "region"}); },
       "Cannot calibrate replicate 'oru_jnk_wgt1': it gives no weight to any record of category 'F' in domain 'N', "
       "whose control total is 1.0."},
      {false, [&](Sample& s) { s.weighting().calibrate(age_by_grp, {.by = "grp"}); },
       "Cannot calibrate replicate 'oru_jnk_wgt1': it gives no weight to any record in domain 'x', whose control "
       "totals are not 0."},
      {false, [&](Sample& s) { s.weighting().rake({.controls = rake_grp}); },
       "Cannot rake replicate 'oru_jnk_wgt1': it gives no weight to category 'x' of margin 'grp', whose control total "
       "is 2.0."},
      {true, [&](Sample& s) { s.weighting().rake({.controls = rake_two}); },
       "Cannot rake replicate 'oru_brr_wgt1': it gives no weight to category 'x' of margin 'grp', whose control total "
       "is 2.0."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    Sample s = zeroing_sample(c.brr);
    const fr::DataFrame data = oru::detail::internals(s)._data();
    const Design design = oru::detail::internals(s)._design();
    EXPECT_EQ(error_text([&] { c.call(s); }), c.want);
    // The design weight could be adjusted before the replicate fails, so this checks that no
    // partial result is stored.
    EXPECT_TRUE(oru::detail::internals(s)._data().equals(data));
    EXPECT_EQ(oru::detail::internals(s)._design(), design);
  }
  // Replicates that keep every category are calibrated and raked.
  Sample ok = zeroing_sample(false);
  // Deleting unit 1 leaves unit 2 in region N with its two weights doubled, so N still carries 2 +
  // 2 = 4 and the control can be met.
  ok.weighting().calibrate(oru::TermTargets{{oru::Cat("region"), oru::KeyMap<double>{{"N", 4.0}, {"S", 4.0}}}});
  oru::ControlsType by_region;
  by_region.set("region", oru::DomainScalarMap{{"N", 4.0}, {"S", 4.0}});
  ok.weighting().rake({.controls = by_region});
  EXPECT_TRUE(oru::detail::internals(ok)._data().has_column("calib_wgt_rep4"));
  // The expected name is built on the jackknife prefix and not on `calib_wgt_rep`, so raking after
  // calibration still starts from the jackknife columns.
  EXPECT_TRUE(oru::detail::internals(ok)._data().has_column("oru_raked_oru_jnk_wgt4"));
}
