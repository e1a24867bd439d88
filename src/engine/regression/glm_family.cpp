// Families, links, variance functions and deviances of the GLM engine, and
// their forms over a block of rows.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "engine/regression/glm_internal.hpp"
#include "oru/exceptions.hpp"

#ifdef ORU_GLM_AVX2
#include <immintrin.h>
#endif

namespace oru::engine::regression {

namespace detail {

namespace {

// Every pass of the IRLS forms a mean and a deviance term per row: exp and
// log over a block of rows, four rows at a time where the processor has
// AVX2 and FMA (within an ulp or so of the C library's), one at a time with
// the C library's otherwise.
#ifdef ORU_GLM_AVX2

/// exp over four lanes with |x| <= 708: x = k ln2 + r with |r| <= ln2 / 2,
/// e^r by its Taylor polynomial of degree 13, 2^k written into the exponent.
__attribute__((target("avx2,fma"))) __m256d exp4(__m256d x) {
  // Adding 1.5 * 2^52 pushes the fraction out of the mantissa, so x / ln 2 is rounded to the
  // nearest integer, and subtracting it again gives k as a double. For x = 1 the quotient is about
  // 1.443, so k = 1 and r is about 0.307.
  const __m256d shift = _mm256_set1_pd(0x1.8p52);
  const __m256d kd = _mm256_fmadd_pd(x, _mm256_set1_pd(0x1.71547652b82fep+0), shift);
  const __m256d k = _mm256_sub_pd(kd, shift);
  __m256d r = _mm256_fnmadd_pd(k, _mm256_set1_pd(0x1.62e42fefa39efp-1), x);
  // The second constant holds the part of ln 2 that the first one rounds off. Taking it away
  // separately keeps r accurate when k is large.
  r = _mm256_fnmadd_pd(k, _mm256_set1_pd(0x1.abc9e3b39803fp-56), r);
  // The coefficients run from 1/13! down to 1/0!, the order in which Horner's scheme uses them.
  static constexpr std::array<double, 14> kInvFact = {
      1.0 / 6227020800.0, 1.0 / 479001600.0, 1.0 / 39916800.0, 1.0 / 3628800.0, 1.0 / 362880.0,
      1.0 / 40320.0,      1.0 / 5040.0,      1.0 / 720.0,      1.0 / 120.0,     1.0 / 24.0,
      1.0 / 6.0,          0.5,               1.0,              1.0};
  __m256d p = _mm256_set1_pd(kInvFact[0]);
  for (std::size_t i = 1; i < kInvFact.size(); ++i) p = _mm256_fmadd_pd(p, r, _mm256_set1_pd(kInvFact[i]));
  // The low bits of kd hold k: (k + 1023) << 52 is 2^k.
  const __m256i bias = _mm256_sub_epi64(_mm256_set1_epi64x(1023), _mm256_castpd_si256(shift));
  // Subtracting the bits of `shift` leaves k as an integer, and 1023 is the exponent bias of a
  // double. At |x| = 708 k is 1021 or -1021, so the biased exponent stays between 2 and 2044 and
  // the scale is a normal number. Beyond the range the shifted bits would no longer be a valid
  // power of two.
  const __m256i scale = _mm256_slli_epi64(_mm256_add_epi64(_mm256_castpd_si256(kd), bias), 52);
  return _mm256_mul_pd(p, _mm256_castsi256_pd(scale));
}

/// log over four lanes of positive normal numbers: x = 2^e m with m in
/// [sqrt(1/2), sqrt(2)), log m = 2 atanh(s) with s = (m - 1) / (m + 1),
/// written as f - s (f - R(s^2)) with f = m - 1 so the leading term is exact.
__attribute__((target("avx2,fma"))) __m256d log4(__m256d x) {
  const __m256i bits = _mm256_castpd_si256(x);
  const __m256d two52 = _mm256_set1_pd(0x1p52);
  // AVX2 has no conversion from 64-bit integers to doubles, so the biased exponent is placed in
  // the mantissa of 2^52 and the subtraction turns it into a number. For x = 8 the biased exponent
  // is 1026 and e is 3. The sign bit must be clear, as it would be shifted in with the exponent.
  __m256d e = _mm256_sub_pd(
      _mm256_castsi256_pd(_mm256_or_si256(_mm256_srli_epi64(bits, 52), _mm256_castpd_si256(two52))),
      _mm256_set1_pd(0x1p52 + 1023.0));
  // The fraction bits are kept and given the exponent of 1.0, which puts m in [1, 2).
  __m256d m = _mm256_castsi256_pd(_mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi64x(0x000fffffffffffffLL)),
                                                  _mm256_castpd_si256(_mm256_set1_pd(1.0))));
  // An m above sqrt(2) is halved and e raised by one, to keep f small. For x = 3.5, m = 1.75 and e
  // = 1 become 0.875 and 2.
  const __m256d big = _mm256_cmp_pd(m, _mm256_set1_pd(0x1.6a09e667f3bcdp+0), _CMP_GT_OQ);
  m = _mm256_blendv_pd(m, _mm256_mul_pd(m, _mm256_set1_pd(0.5)), big);
  e = _mm256_add_pd(e, _mm256_and_pd(big, _mm256_set1_pd(1.0)));
  const __m256d f = _mm256_sub_pd(m, _mm256_set1_pd(1.0));
  const __m256d s = _mm256_div_pd(f, _mm256_add_pd(f, _mm256_set1_pd(2.0)));
  const __m256d z = _mm256_mul_pd(s, s);
  // Horner's scheme over the atanh series, from 2/21 down to 2/3. The multiplication by z
  // afterwards makes R start at 2z/3. The leading term 2s is left out because f - s f equals it,
  // which is why l below is f - s (f - R).
  __m256d R = _mm256_set1_pd(2.0 / 21.0);
  for (int k = 9; k >= 1; --k) R = _mm256_fmadd_pd(R, z, _mm256_set1_pd(2.0 / (2.0 * k + 1.0)));
  R = _mm256_mul_pd(R, z);
  const __m256d l = _mm256_fnmadd_pd(s, _mm256_sub_pd(f, R), f);
  // ln 2 split so that e * hi is exact.
  const __m256d lo = _mm256_fmadd_pd(e, _mm256_set1_pd(0x1.ef35793c76730p-45), l);
  return _mm256_fmadd_pd(e, _mm256_set1_pd(0x1.62e42fefa3800p-1), lo);
}

/// max(lo, min(hi, x)) per lane, a NaN left as it is.
__attribute__((target("avx2,fma"))) inline __m256d clamp4(__m256d x, __m256d lo, __m256d hi) {
  // The order of the operands matters: both instructions return their second operand when either
  // one is NaN, and x or what came from it is second in both. Swapped, a NaN would turn into a
  // bound.
  return _mm256_min_pd(hi, _mm256_max_pd(lo, x));
}

/// log over four lanes; lanes that are not positive normal numbers take the
/// C library's value.
__attribute__((target("avx2,fma"))) inline __m256d log4_checked(__m256d v) {
  // The kernel runs on all four lanes first. Its results for zero, negative, subnormal, infinite
  // or NaN lanes are meaningless and are replaced below.
  __m256d out = log4(v);
  const __m256d ok = _mm256_and_pd(_mm256_cmp_pd(v, _mm256_set1_pd(std::numeric_limits<double>::min()), _CMP_GE_OQ),
                                   _mm256_cmp_pd(v, _mm256_set1_pd(std::numeric_limits<double>::max()), _CMP_LE_OQ));
  // Ordered comparisons are false for NaN, so such a lane clears its bit and takes the slow way.
  // Usually all four bits are set and the lanes are not stored.
  if (_mm256_movemask_pd(ok) != 0xF) {
    alignas(32) std::array<double, 4> x{};
    alignas(32) std::array<double, 4> r{};
    _mm256_store_pd(x.data(), v);
    _mm256_store_pd(r.data(), out);
    for (std::size_t j = 0; j < 4; ++j)
      if (!(x[j] >= std::numeric_limits<double>::min() && x[j] <= std::numeric_limits<double>::max()))
        r[j] = std::log(x[j]);
    out = _mm256_load_pd(r.data());
  }
  return out;
}

/// exp over four lanes; lanes outside the kernel's range (NaN included)
/// take the C library's value.
__attribute__((target("avx2,fma"))) inline __m256d exp4_checked(__m256d v) {
  __m256d out = exp4(v);
  const __m256d abs_mask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
  // The "not less or equal" comparison is true for NaN as well, so NaN lanes go to std::exp too. A
  // lane of 800 becomes infinity there and one of -800 becomes 0.
  if (_mm256_movemask_pd(_mm256_cmp_pd(_mm256_and_pd(v, abs_mask), _mm256_set1_pd(708.0), _CMP_NLE_UQ)) != 0) {
    alignas(32) std::array<double, 4> x{};
    alignas(32) std::array<double, 4> r{};
    _mm256_store_pd(x.data(), v);
    _mm256_store_pd(r.data(), out);
    // The same test as the mask, lane by lane, so good lanes keep the kernel's value.
    for (std::size_t j = 0; j < 4; ++j)
      if (!(std::fabs(x[j]) <= 708.0)) r[j] = std::exp(x[j]);
    out = _mm256_load_pd(r.data());
  }
  return out;
}

/// The means of the logit (`logit`) or log link over m entries, the
/// predictor clipped first as inverse_link clips it.
__attribute__((target("avx2,fma"))) void exp_link_avx2(const double* eta, std::size_t m, bool logit, double* mu) {
  // The bounds depend on the link: symmetric for the logit, a separate low and high end for the
  // log.
  const __m256d lo = _mm256_set1_pd(logit ? -kLinkClip : kLogEtaLo);
  const __m256d hi = _mm256_set1_pd(logit ? kLinkClip : kLogEtaHi);
  const __m256d one = _mm256_set1_pd(1.0);
  std::size_t k = 0;
  for (; k + 4 <= m; k += 4) {
    const __m256d e = clamp4(_mm256_loadu_pd(eta + k), lo, hi);
    // Within the logit's clip exp4 needs no check.
    const __m256d v = logit ? _mm256_div_pd(one, _mm256_add_pd(one, exp4(_mm256_sub_pd(_mm256_setzero_pd(), e))))
                            : exp4_checked(e);
    _mm256_storeu_pd(mu + k, v);
  }
  // The last m % 4 entries use the scalar function. It has to clip as the lanes do, or a row's
  // mean would depend on its place in the block.
  for (; k < m; ++k) mu[k] = inverse_link(eta[k], logit ? LinkFunction::LOGIT : LinkFunction::LOG);
}

/// With a 0/1 response (false otherwise, nothing written): the binomial
/// deviance terms -log(m) or -log(1 - m), m the guarded mean, weighted and
/// summed over m entries into `s`.
__attribute__((target("avx2,fma"))) bool binary_deviance_avx2(const double* y, const double* mu, const double* w,
                                                               std::size_t m, double& s_out) {
  const __m256d lo = _mm256_set1_pd(kDevianceEps);
  const __m256d hi = _mm256_set1_pd(kDevianceHi);
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d zero = _mm256_setzero_pd();
  // Starts with all bits set, so with fewer than four entries the test below passes and the scalar
  // loop decides alone.
  __m256d binary = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
  std::size_t k = 0;
  for (; k + 4 <= m; k += 4) {
    const __m256d v = _mm256_loadu_pd(y + k);
    binary = _mm256_and_pd(binary, _mm256_or_pd(_mm256_cmp_pd(v, zero, _CMP_EQ_OQ), _mm256_cmp_pd(v, one, _CMP_EQ_OQ)));
  }
  // The whole block is tested before anything is summed, so on false s_out is untouched and the
  // caller can take the general formula. A NaN response equals neither value and also gives false.
  if (_mm256_movemask_pd(binary) != 0xF) return false;
  for (; k < m; ++k)
    if (!(y[k] == 0.0 || y[k] == 1.0)) return false;
  __m256d acc = _mm256_setzero_pd();
  k = 0;
  for (; k + 4 <= m; k += 4) {
    const __m256d mk = clamp4(_mm256_loadu_pd(mu + k), lo, hi);
    const __m256d is_one = _mm256_cmp_pd(_mm256_loadu_pd(y + k), one, _CMP_EQ_OQ);
    // Picks the mean where y is 1 and its complement where y is 0. With a mean of 0.8 the terms
    // are -log 0.8 = 0.223 and -log 0.2 = 1.609.
    const __m256d a = _mm256_blendv_pd(_mm256_sub_pd(one, mk), mk, is_one);
    // The negated multiply-add carries the minus sign of the term, so acc holds the positive sum.
    acc = _mm256_fnmadd_pd(_mm256_loadu_pd(w + k), log4_checked(a), acc);
  }
  alignas(32) std::array<double, 4> lanes{};
  _mm256_store_pd(lanes.data(), acc);
  double s = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
  for (; k < m; ++k) {
    const double mk = std::clamp(mu[k], kDevianceEps, kDevianceHi);
    s -= w[k] * std::log(y[k] == 1.0 ? mk : 1.0 - mk);
  }
  s_out = s;
  return true;
}

/// out = exp(x) over m entries; lanes outside the kernel's range take the
/// C library's value.
__attribute__((target("avx2,fma"))) void exp_avx2(const double* x, std::size_t m, double* out) {
  // Four values are loaded before four are stored at the same place, so out may be the same array
  // as x. exp_block passes such calls on.
  std::size_t k = 0;
  for (; k + 4 <= m; k += 4) _mm256_storeu_pd(out + k, exp4_checked(_mm256_loadu_pd(x + k)));
  for (; k < m; ++k) out[k] = std::exp(x[k]);
}

/// out = log(x) over m entries; lanes that are not positive normal numbers
/// take the C library's value.
__attribute__((target("avx2,fma"))) void log_avx2(const double* x, std::size_t m, double* out) {
  // In-place use works here as in exp_avx2; the deviance functions depend on it.
  std::size_t k = 0;
  for (; k + 4 <= m; k += 4) _mm256_storeu_pd(out + k, log4_checked(_mm256_loadu_pd(x + k)));
  for (; k < m; ++k) out[k] = std::log(x[k]);
}
#endif

}  // namespace

// The kernels are compiled for both instruction sets, so both must be present. The processor is
// asked once, on the first call, and the answer is kept. Code built without ORU_GLM_AVX2 gets
// false.
bool has_avx2_fma() noexcept {
#ifdef ORU_GLM_AVX2
  static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return yes;
#else
  return false;
#endif
}

// Works for every m, and x and out may be the same array: each entry is read before it is
// overwritten. inverse_link_block uses it that way.
void exp_block(const double* x, std::size_t m, double* out) noexcept {
#ifdef ORU_GLM_AVX2
  if (has_avx2_fma()) {
    exp_avx2(x, m, out);
    return;
  }
#endif
  for (std::size_t k = 0; k < m; ++k) out[k] = std::exp(x[k]);
}

// The deviance functions replace ratios by their logarithms in place through this, so x and out
// may coincide. A ratio of 1 gives exactly the 0 they count on for a missing part.
void log_block(const double* x, std::size_t m, double* out) noexcept {
#ifdef ORU_GLM_AVX2
  if (has_avx2_fma()) {
    log_avx2(x, m, out);
    return;
  }
#endif
  for (std::size_t k = 0; k < m; ++k) out[k] = std::log(x[k]);
}

// Turns a block of predictors into means. The vector kernel for the logit and log links always
// clips, so calls without clipping go to the switch, where exp_block can still use the vector
// exponential. The buffers there hold kRowBlock entries, so m must not be larger.
void inverse_link_block(const double* eta, std::size_t m, LinkFunction link, double* mu, bool clip) noexcept {
#ifdef ORU_GLM_AVX2
  if (clip && (link == LinkFunction::LOGIT || link == LinkFunction::LOG) && has_avx2_fma()) {
    exp_link_avx2(eta, m, link == LinkFunction::LOGIT, mu);
    return;
  }
#endif
  constexpr double kInf = std::numeric_limits<double>::infinity();
  switch (link) {
    case LinkFunction::LOGIT: {
      // Infinite limits make the clamp below do nothing, so one loop serves both settings.
      const double lim = clip ? kLinkClip : kInf;
      std::array<double, kRowBlock> t{};
      // The negated predictor is stored, so that after the exponential the mean is 1 / (1 + t). A
      // predictor of 0 gives t = 1 and a mean of 0.5; unclipped, -800 gives an infinite t and a
      // mean of 0.
      for (std::size_t k = 0; k < m; ++k) t[k] = -std::clamp(eta[k], -lim, lim);
      exp_block(t.data(), m, t.data());
      for (std::size_t k = 0; k < m; ++k) mu[k] = 1.0 / (1.0 + t[k]);
      return;
    }
    case LinkFunction::LOG: {
      const double lo = clip ? kLogEtaLo : -kInf;
      const double hi = clip ? kLogEtaHi : kInf;
      std::array<double, kRowBlock> t{};
      for (std::size_t k = 0; k < m; ++k) t[k] = std::clamp(eta[k], lo, hi);
      exp_block(t.data(), m, mu);
      return;
    }
    case LinkFunction::IDENTITY: std::copy_n(eta, m, mu); return;
    // The clip flag has no effect on this link, nor on the identity and the inverse squared. A
    // predictor of 4 gives 0.25 here and 0.5 under the inverse squared.
    case LinkFunction::INVERSE:
      for (std::size_t k = 0; k < m; ++k) mu[k] = 1.0 / eta[k];
      return;
    case LinkFunction::INVERSE_SQUARED:
      for (std::size_t k = 0; k < m; ++k) mu[k] = 1.0 / std::sqrt(eta[k]);
      return;
  }
}

namespace {

/// score_factor over m entries (see score_factors).
ORU_GLM_INLINE void score_factors_kernel(const double* y, const double* mu, const double* w, std::size_t m, DistFamily family,
                                         LinkFunction link, bool guard_binomial, double* out) noexcept {
  // Computes w (y - mu) / (V(mu) g'(mu)), the factor that multiplies a row of X in its score. The
  // mean, the link's derivative and the variance each fill an array first, which keeps the
  // switches outside the loops. The arrays limit m to kRowBlock.
  std::array<double, kRowBlock> mk{};
  std::array<double, kRowBlock> g{};
  std::array<double, kRowBlock> V{};
  // Only binomial means are guarded, and only on request. Derivative, variance and residual below
  // all use the guarded mean, so they stay consistent with each other.
  if (guard_binomial && family == DistFamily::BINOMIAL) {
    for (std::size_t k = 0; k < m; ++k) mk[k] = std::min(std::max(mu[k], kShareLo), kShareHi);
  } else {
    std::copy_n(mu, m, mk.data());
  }
  switch (link) {
    case LinkFunction::IDENTITY: std::fill_n(g.data(), m, 1.0); break;
    case LinkFunction::LOGIT:
      for (std::size_t k = 0; k < m; ++k) g[k] = 1.0 / (mk[k] * (1.0 - mk[k]));
      break;
    case LinkFunction::LOG:
      for (std::size_t k = 0; k < m; ++k) g[k] = 1.0 / mk[k];
      break;
    case LinkFunction::INVERSE:
      // The derivative of 1 / mu, so it is negative, as is the one for the inverse squared link;
      // floored_deriv has to cope with both signs.
      for (std::size_t k = 0; k < m; ++k) g[k] = -1.0 / (mk[k] * mk[k]);
      break;
    case LinkFunction::INVERSE_SQUARED:
      for (std::size_t k = 0; k < m; ++k) g[k] = -2.0 / (mk[k] * mk[k] * mk[k]);
      break;
  }
  // The variance as a function of the mean: 1, mu (1 - mu), mu, mu squared and mu cubed.
  switch (family) {
    case DistFamily::GAUSSIAN: std::fill_n(V.data(), m, 1.0); break;
    case DistFamily::BINOMIAL:
      for (std::size_t k = 0; k < m; ++k) V[k] = mk[k] * (1.0 - mk[k]);
      break;
    case DistFamily::POISSON: std::copy_n(mk.data(), m, V.data()); break;
    case DistFamily::GAMMA:
      for (std::size_t k = 0; k < m; ++k) V[k] = mk[k] * mk[k];
      break;
    case DistFamily::INVERSE_GAUSSIAN:
      for (std::size_t k = 0; k < m; ++k) V[k] = mk[k] * mk[k] * mk[k];
      break;
  }
  for (std::size_t k = 0; k < m; ++k) {
    // Both parts pass their floors before the division. For a binomial with logit link they cancel
    // when the floors leave them alone: w = 2, y = 1, mu = 0.8 gives V = 0.16, g = 6.25 and a
    // factor of 2 * 0.2 = 0.4.
    const double gk = floored_deriv(g[k], family, kFinalFloor);
    const double vk = floored_variance(V[k], family, kFinalFloor);
    out[k] = w[k] * (y[k] - mk[k]) / (vk * gk);
  }
}

#ifdef ORU_GLM_AVX2
// A wrapper around the same kernel, so a formula is changed in one place. It may be called only
// after has_avx2_fma has returned true.
ORU_GLM_KERNEL_AVX2 void score_factors_avx2(const double* y, const double* mu, const double* w, std::size_t m,
                                            DistFamily family, LinkFunction link, bool guard_binomial, double* out) noexcept {
  score_factors_kernel(y, mu, w, m, family, link, guard_binomial, out);
}
#endif

/// The weighted binomial deviance terms over m entries:
/// y log(y / m) + (1 - y) log((1 - y) / (1 - m)), a log of 1 standing for a
/// missing part.
double binomial_deviance(const double* y, const double* mu, const double* w, std::size_t m) noexcept {
  std::array<double, kRowBlock> a{};
  std::array<double, kRowBlock> b{};
  for (std::size_t k = 0; k < m; ++k) {
    const double yk = y[k];
    // The clamp keeps both divisors below above zero.
    const double mk = std::clamp(mu[k], kDevianceEps, kDevianceHi);
    a[k] = yk > 0 ? yk / mk : 1.0;
    b[k] = yk < 1 ? (1.0 - yk) / (1.0 - mk) : 1.0;
  }
  log_block(a.data(), m, a.data());
  log_block(b.data(), m, b.data());
  double s = 0.0;
  // For y = 0.25, a mean of 0.5 and weight 1, the ratios are 0.5 and 1.5, and the term is 0.25 *
  // -0.693 + 0.75 * 0.405, about 0.131.
  for (std::size_t k = 0; k < m; ++k) s += w[k] * (y[k] * a[k] + (1.0 - y[k]) * b[k]);
  return s;
}

}  // namespace

// Picks the kernel for the processor. Both ways share the formulas and the limit of kRowBlock
// entries.
void score_factors(const double* y, const double* mu, const double* w, std::size_t m, DistFamily family, LinkFunction link,
                   bool guard_binomial, double* out) noexcept {
#ifdef ORU_GLM_AVX2
  if (has_avx2_fma()) {
    score_factors_avx2(y, mu, w, m, family, link, guard_binomial, out);
    return;
  }
#endif
  score_factors_kernel(y, mu, w, m, family, link, guard_binomial, out);
}

// Returns the weighted sum of the deviance terms of one block, at most kRowBlock rows.
// deviance_factor is not included, so blocks can be added up and the factor applied once, as
// deviance_at does.
double weighted_deviance_block(const double* y, const double* mu, const double* w, std::size_t m, DistFamily family) noexcept {
  std::array<double, kRowBlock> a{};
  double s = 0.0;
  switch (family) {
    case DistFamily::GAUSSIAN:
      for (std::size_t k = 0; k < m; ++k) {
        const double r = y[k] - mu[k];
        s += w[k] * (r * r);
      }
      return s;
    case DistFamily::BINOMIAL: {
      // With a 0/1 response the term is -log(m) or -log(1 - m).
#ifdef ORU_GLM_AVX2
      if (has_avx2_fma()) return binary_deviance_avx2(y, mu, w, m, s) ? s : binomial_deviance(y, mu, w, m);
#endif
      // A single response other than 0 or 1 moves the whole block to the general formula. Blocks
      // are judged one by one, so one data set may use both.
      if (!std::all_of(y, y + m, [](double v) { return v == 0.0 || v == 1.0; })) return binomial_deviance(y, mu, w, m);
      for (std::size_t k = 0; k < m; ++k) {
        const double mk = std::clamp(mu[k], kDevianceEps, kDevianceHi);
        a[k] = y[k] == 1.0 ? mk : 1.0 - mk;
      }
      log_block(a.data(), m, a.data());
      for (std::size_t k = 0; k < m; ++k) s -= w[k] * a[k];
      return s;
    }
    case DistFamily::POISSON: {
      // A count of 0 takes the logarithm of 1, and its term comes down to the mean alone. For y =
      // 2 and a mean of 1 the term is 2 * 0.693 - 1, about 0.386.
      for (std::size_t k = 0; k < m; ++k) a[k] = y[k] > 0 ? y[k] / positive_mean(mu[k]) : 1.0;
      log_block(a.data(), m, a.data());
      for (std::size_t k = 0; k < m; ++k) {
        // The same guard as in the ratio above, so both parts of the term use one mean.
        const double mk = positive_mean(mu[k]);
        s += w[k] * (y[k] * a[k] - (y[k] - mk));
      }
      return s;
    }
    case DistFamily::GAMMA: {
      // The response has to be positive for its logarithm; deviance_at returns early when one is
      // not. With y = 2 and a mean of 1 the term is -0.693 + 1, about 0.307.
      for (std::size_t k = 0; k < m; ++k) a[k] = y[k] / positive_mean(mu[k]);
      log_block(a.data(), m, a.data());
      for (std::size_t k = 0; k < m; ++k) {
        const double mk = positive_mean(mu[k]);
        s += w[k] * (-a[k] + (y[k] - mk) / mk);
      }
      return s;
    }
    case DistFamily::INVERSE_GAUSSIAN:
      // These terms go through the scalar function one row at a time; no block form is used.
      for (std::size_t k = 0; k < m; ++k) s += w[k] * deviance_term(y[k], mu[k], family);
      return s;
  }
  // Reached only by a value outside the enumeration; s is still 0 then.
  return s;
}

// Names must match exactly, in lower case. An unknown name gives an empty result, so the caller
// decides whether that is an error.
std::optional<DistFamily> family_of(std::string_view name) noexcept {
  if (name == "gaussian") return DistFamily::GAUSSIAN;
  if (name == "binomial") return DistFamily::BINOMIAL;
  if (name == "poisson") return DistFamily::POISSON;
  if (name == "gamma") return DistFamily::GAMMA;
  if (name == "inversegaussian") return DistFamily::INVERSE_GAUSSIAN;
  return std::nullopt;
}

// Like family_of, it leaves the handling of an unknown name to the caller; require_link turns it
// into an exception.
std::optional<LinkFunction> link_of(std::string_view name) noexcept {
  if (name == "identity") return LinkFunction::IDENTITY;
  if (name == "logit") return LinkFunction::LOGIT;
  if (name == "log") return LinkFunction::LOG;
  if (name == "inverse") return LinkFunction::INVERSE;
  if (name == "inverse_squared") return LinkFunction::INVERSE_SQUARED;
  return std::nullopt;
}

// For callers that cannot go on without a family; the error repeats the name as it was given.
DistFamily require_family(std::string_view name) {
  if (auto f = family_of(name)) return *f;
  throw ValueError("Unsupported family: " + std::string(name));
}

LinkFunction require_link(std::string_view name) {
  if (auto l = link_of(name)) return *l;
  throw ValueError("Unsupported link: " + std::string(name));
}

// The row-by-row form, with the family's factor included. An empty family gives 0.0, and when the
// lengths differ only the common first rows are summed, so callers that want an error must check
// first.
double deviance(std::span<const double> y, std::span<const double> mu, std::span<const double> w,
                std::optional<DistFamily> family) noexcept {
  if (!family) return 0.0;
  const std::size_t n = std::min({y.size(), mu.size(), w.size()});
  double s = 0.0;
  for (std::size_t i = 0; i < n; ++i) s += w[i] * deviance_term(y[i], mu[i], *family);
  return deviance_factor(*family) * s;
}

}  // namespace detail

namespace {
// Compares two lengths; `what` names the calling function in the message.
void check_same_length(std::size_t a, std::size_t b, std::string_view what) {
  if (a != b) {
    throw ValueError(std::string(what) + ": arrays of different lengths (" + std::to_string(a) + " and " +
                     std::to_string(b) + ").");
  }
}
}  // namespace

// The name is resolved before the loop, so an unknown link throws even for an empty input.
std::vector<double> _inverse_link(std::span<const double> eta, std::string_view link) {
  const LinkFunction l = detail::require_link(link);
  std::vector<double> out(eta.size());
  for (std::size_t i = 0; i < eta.size(); ++i) out[i] = detail::inverse_link(eta[i], l);
  return out;
}

// Gives the derivative of the link with respect to the mean, as deriv_link defines it, without the
// floors that the score factors apply.
std::vector<double> _deriv_link(std::span<const double> mu, std::string_view link) {
  const LinkFunction l = detail::require_link(link);
  std::vector<double> out(mu.size());
  for (std::size_t i = 0; i < mu.size(); ++i) out[i] = detail::deriv_link(mu[i], l);
  return out;
}

// The variance function alone, without dispersion or weights.
std::vector<double> _variance_family(std::span<const double> mu, std::string_view family) {
  const DistFamily f = detail::require_family(family);
  std::vector<double> out(mu.size());
  for (std::size_t i = 0; i < mu.size(); ++i) out[i] = detail::variance(mu[i], f);
  return out;
}

// Unlike the functions above, an unknown family does not throw: family_of returns nothing and the
// deviance is 0.0. The length checks come first, because detail::deviance would cut to the
// shortest array without an error.
double _calculate_deviance_vectorized(std::span<const double> y, std::span<const double> mu,
                                      std::span<const double> w, std::string_view family) {
  check_same_length(y.size(), mu.size(), "_calculate_deviance_vectorized");
  check_same_length(y.size(), w.size(), "_calculate_deviance_vectorized");
  return detail::deviance(y, mu, w, detail::family_of(family));
}

}  // namespace oru::engine::regression
