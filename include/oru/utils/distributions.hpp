#pragma once
// The library's one home for the distribution functions its tests and
// intervals use: the standard normal, Student's t, chi-square and F.
//
// Every function is total: it never throws. Arguments outside a
// distribution's domain (NaN, a non-positive degree of freedom, a probability
// outside [0, 1]) give NaN; quantiles at probability 0 or 1 give the
// distribution's infinite (or zero) end; an infinite t degree of freedom is
// the normal. Upper tails (`*_sf`, the survival function) are computed
// directly, not as 1 - cdf, so small p-values keep their precision.
//
//   double p = oru::dist::t_sf(std::fabs(t), df) * 2.0;   // two-sided p-value
//   double z = oru::dist::norm_ppf(1.0 - alpha / 2.0);     // 1.959963984540054 at 0.05

namespace oru::dist {

// Standard normal.
[[nodiscard]] double norm_pdf(double x) noexcept;
[[nodiscard]] double norm_cdf(double x) noexcept;
[[nodiscard]] double norm_sf(double x) noexcept;
/// The quantile: norm_cdf(norm_ppf(p)) == p.
[[nodiscard]] double norm_ppf(double p) noexcept;
/// The upper quantile: norm_sf(norm_isf(q)) == q.
[[nodiscard]] double norm_isf(double q) noexcept;

// Student's t with `df` degrees of freedom (df > 0; infinity is the normal).
[[nodiscard]] double t_pdf(double x, double df) noexcept;
[[nodiscard]] double t_cdf(double x, double df) noexcept;
[[nodiscard]] double t_sf(double x, double df) noexcept;
[[nodiscard]] double t_ppf(double p, double df) noexcept;
[[nodiscard]] double t_isf(double q, double df) noexcept;

// Chi-square with `df` degrees of freedom (df > 0); x below 0 has cdf 0.
[[nodiscard]] double chi2_cdf(double x, double df) noexcept;
[[nodiscard]] double chi2_sf(double x, double df) noexcept;
[[nodiscard]] double chi2_ppf(double p, double df) noexcept;

// F with `df1` and `df2` degrees of freedom (both > 0; df2 may be infinite,
// the limit chi-square(df1) / df1); x below 0 has cdf 0.
[[nodiscard]] double f_cdf(double x, double df1, double df2) noexcept;
[[nodiscard]] double f_sf(double x, double df1, double df2) noexcept;
[[nodiscard]] double f_ppf(double p, double df1, double df2) noexcept;

}  // namespace oru::dist
