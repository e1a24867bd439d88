// Distribution functions over Boost.Math with a policy that returns NaN or
// infinity instead of throwing, so callers test for them as the IEEE rules say.
#include "oru/utils/distributions.hpp"

#include <cmath>
#include <limits>

#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/fisher_f.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/students_t.hpp>

namespace oru::dist {
namespace {

namespace bm = boost::math;
using Policy = bm::policies::policy<bm::policies::domain_error<bm::policies::ignore_error>,
                                    bm::policies::pole_error<bm::policies::ignore_error>,
                                    bm::policies::overflow_error<bm::policies::ignore_error>,
                                    bm::policies::underflow_error<bm::policies::ignore_error>,
                                    bm::policies::evaluation_error<bm::policies::ignore_error>,
                                    bm::policies::rounding_error<bm::policies::ignore_error>,
                                    bm::policies::promote_double<false>>;
using Normal = bm::normal_distribution<double, Policy>;
using StudentT = bm::students_t_distribution<double, Policy>;
using ChiSq = bm::chi_squared_distribution<double, Policy>;
using FisherF = bm::fisher_f_distribution<double, Policy>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Negated so that NaN, which fails both comparisons, counts as bad; 0 and 1 themselves pass.
bool bad_prob(double p) noexcept { return !(p >= 0.0 && p <= 1.0); }
bool bad_df(double df) noexcept { return !(df > 0.0); }  // NaN too

}  // namespace

double norm_pdf(double x) noexcept {
  if (std::isnan(x)) return kNaN;
  // The density vanishes at both infinities, so the sign does not matter.
  if (std::isinf(x)) return 0.0;
  return bm::pdf(Normal(), x);
}
double norm_cdf(double x) noexcept {
  if (std::isnan(x)) return kNaN;
  if (std::isinf(x)) return x > 0 ? 1.0 : 0.0;
  return bm::cdf(Normal(), x);
}
// Takes the upper tail from the complement instead of computing 1 - cdf. At x = 10 the cdf rounds
// to 1 and the subtraction would give 0, while the tail is about 7.6e-24.
double norm_sf(double x) noexcept {
  if (std::isnan(x)) return kNaN;
  if (std::isinf(x)) return x > 0 ? 0.0 : 1.0;
  return bm::cdf(bm::complement(Normal(), x));
}
double norm_ppf(double p) noexcept {
  if (bad_prob(p)) return kNaN;
  // The ends of the probability range map to the infinite ends of the line and are answered
  // without calling the quantile.
  if (p == 0.0) return -kInf;
  if (p == 1.0) return kInf;
  return bm::quantile(Normal(), p);
}
// Inverts norm_sf, so the ends are swapped against norm_ppf: q = 0 gives +infinity. Using the
// complement keeps tiny q accurate, where 1 - q would round to 1.
double norm_isf(double q) noexcept {
  if (bad_prob(q)) return kNaN;
  if (q == 0.0) return kInf;
  if (q == 1.0) return -kInf;
  return bm::quantile(bm::complement(Normal(), q));
}

double t_pdf(double x, double df) noexcept {
  if (std::isnan(x) || bad_df(df)) return kNaN;
  // With infinite degrees of freedom the t distribution is the normal one. An infinite x is
  // handled by the normal function in that case, so this test can come first.
  if (std::isinf(df)) return norm_pdf(x);
  if (std::isinf(x)) return 0.0;
  return bm::pdf(StudentT(df), x);
}
double t_cdf(double x, double df) noexcept {
  if (std::isnan(x) || bad_df(df)) return kNaN;
  if (std::isinf(df)) return norm_cdf(x);
  if (std::isinf(x)) return x > 0 ? 1.0 : 0.0;
  return bm::cdf(StudentT(df), x);
}
// Same complement approach as norm_sf, to keep small upper tails.
double t_sf(double x, double df) noexcept {
  if (std::isnan(x) || bad_df(df)) return kNaN;
  if (std::isinf(df)) return norm_sf(x);
  if (std::isinf(x)) return x > 0 ? 0.0 : 1.0;
  return bm::cdf(bm::complement(StudentT(df), x));
}
double t_ppf(double p, double df) noexcept {
  if (bad_prob(p) || bad_df(df)) return kNaN;
  // The limit is taken before the end points because norm_ppf maps 0 and 1 itself.
  if (std::isinf(df)) return norm_ppf(p);
  if (p == 0.0) return -kInf;
  if (p == 1.0) return kInf;
  return bm::quantile(StudentT(df), p);
}
double t_isf(double q, double df) noexcept {
  if (bad_prob(q) || bad_df(df)) return kNaN;
  if (std::isinf(df)) return norm_isf(q);
  if (q == 0.0) return kInf;
  if (q == 1.0) return -kInf;
  return bm::quantile(bm::complement(StudentT(df), q));
}

double chi2_cdf(double x, double df) noexcept {
  // Infinite degrees of freedom give NaN here, unlike in the t functions, which have a normal
  // limit to fall back on.
  if (std::isnan(x) || bad_df(df) || std::isinf(df)) return kNaN;
  // The distribution has no mass below 0. This also takes -infinity, so the next test sees only
  // +infinity.
  if (x <= 0.0) return 0.0;
  if (std::isinf(x)) return 1.0;
  return bm::cdf(ChiSq(df), x);
}
double chi2_sf(double x, double df) noexcept {
  if (std::isnan(x) || bad_df(df) || std::isinf(df)) return kNaN;
  if (x <= 0.0) return 1.0;
  if (std::isinf(x)) return 0.0;
  return bm::cdf(bm::complement(ChiSq(df), x));
}
double chi2_ppf(double p, double df) noexcept {
  if (bad_prob(p) || bad_df(df) || std::isinf(df)) return kNaN;
  // The lower end is 0, not -infinity, because the support starts there.
  if (p == 0.0) return 0.0;
  if (p == 1.0) return kInf;
  return bm::quantile(ChiSq(df), p);
}

double f_cdf(double x, double df1, double df2) noexcept {
  // An infinite df1 gives NaN, but an infinite df2 is accepted and handled below.
  if (std::isnan(x) || bad_df(df1) || bad_df(df2) || std::isinf(df1)) return kNaN;
  if (x <= 0.0) return 0.0;
  if (std::isinf(x)) return 1.0;
  // As df2 grows, df1 times the F variable tends to a chi-squared variable with df1 degrees of
  // freedom, so f_cdf(2, 3, inf) is chi2_cdf(6, 3).
  if (std::isinf(df2)) return chi2_cdf(x * df1, df1);
  return bm::cdf(FisherF(df1, df2), x);
}
double f_sf(double x, double df1, double df2) noexcept {
  if (std::isnan(x) || bad_df(df1) || bad_df(df2) || std::isinf(df1)) return kNaN;
  if (x <= 0.0) return 1.0;
  if (std::isinf(x)) return 0.0;
  if (std::isinf(df2)) return chi2_sf(x * df1, df1);
  return bm::cdf(bm::complement(FisherF(df1, df2), x));
}
double f_ppf(double p, double df1, double df2) noexcept {
  if (bad_prob(p) || bad_df(df1) || bad_df(df2) || std::isinf(df1)) return kNaN;
  if (p == 0.0) return 0.0;
  if (p == 1.0) return kInf;
  // The same limit solved for x: the chi-squared quantile is divided by df1 to return to the F
  // scale.
  if (std::isinf(df2)) return chi2_ppf(p, df1) / df1;
  return bm::quantile(FisherF(df1, df2), p);
}

}  // namespace oru::dist
