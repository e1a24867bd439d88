/*
 * Computes the power of normal-theory tests for a mean difference, one proportion, two proportions
 * and one mean. The public dispatchers accept numbers, arrays or per-domain maps and send each
 * call to the form that fits, refusing mixed shapes. Every form turns alpha into a critical value,
 * turns the inputs into an effect measured in standard errors, and hands both to one tail formula.
 * Non-finite planning values are checked for up front, while a finite size that admits no test
 * gives NaN in the number and map forms. The functions keep no state between calls.
 */
#include "engine/size_and_power/power.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <limits>
#include <optional>
#include <tuple>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "engine/size_and_power/size.hpp"
#include "oru/exceptions.hpp"
#include "oru/utils/checks.hpp"
#include "oru/utils/distributions.hpp"

namespace oru::engine::size_and_power {

namespace {

// The answer for finite inputs that have no power, such as a size of 0. In a map it marks one
// domain and lets the others be computed.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------------------
// Testing types

enum class Tail : unsigned char { Two, Greater, Less };

// The match is exact and case-sensitive; power_for_two_proportions lower-cases its type before it
// comes here.
Tail tail_of(std::string_view testing_type) {
  if (testing_type == "two-sided") return Tail::Two;
  if (testing_type == "greater") return Tail::Greater;
  if (testing_type == "less") return Tail::Less;
  throw ValueError("testing_type must be 'two-sided', 'less', or 'greater'.");
}

// A two-sided test puts half of alpha in each tail: alpha 0.05 gives about 1.96 two-sided and
// 1.645 one-sided.
double upper_quantile(double alpha, Tail tail) { return dist::norm_isf(tail == Tail::Two ? alpha / 2.0 : alpha); }

// Takes the signed effect lam in standard errors and a critical value zc. The two-sided form adds
// the chances of rejecting in either tail: lam = 2.8 with zc = 1.96 gives Φ(0.84) + Φ(−4.76),
// about 0.80. A NaN effect comes out as NaN.
double power_of(double lam, double zc, Tail tail) {
  switch (tail) {
    case Tail::Two:
      return dist::norm_cdf(lam - zc) + dist::norm_cdf(-lam - zc);
    case Tail::Greater:
      return dist::norm_sf(zc - lam);
    case Tail::Less:
      // Leaves the switch for the final return, where a strongly negative lam gives a power near
      // 1.
      break;
  }
  return dist::norm_cdf(-zc - lam);
}

// min(1, max(0, p)): each bound kept unless the power compares strictly
// inside it, so NaN becomes 0.
double clamp_power(double p) {
  const double lower = p > 0.0 ? p : 0.0;
  return lower < 1.0 ? lower : 1.0;
}

// [0, 1] with NaN kept.
double clip_power(double p) { return std::isnan(p) ? p : std::clamp(p, 0.0, 1.0); }

// ---------------------------------------------------------------------------
// Operands of the element-wise forms

struct Vec {
  PowerArray v;
  // A one-element operand answers every index with its only value. Longer ones are read without a
  // bounds check, so common_length has to approve the operands before a loop uses this.
  [[nodiscard]] double operator[](std::size_t i) const { return v.size() == 1 ? v[0] : v[i]; }
};

// A number becomes a one-element operand and therefore applies to every element. A map has no
// positions to line up and is refused.
Vec as_vec(const PowerArg& a) {
  if (a.is_number()) return Vec{{a.number()}};
  if (a.is_array()) return Vec{a.array()};
  throw TypeError("a per-domain map cannot be converted to an array of reals");
}

// The common length of element-wise operands: equal lengths, with a
// one-element operand applying to every element.
std::size_t common_length(std::initializer_list<const Vec*> ops) {
  // Stays unset until an operand with a length other than 1 appears, and that operand fixes the
  // length for the rest. Lengths 1, 3, 1 give 3, while 3 and 2 throw. An empty array counts as
  // length 0, so together with single values it gives an empty result.
  std::optional<std::size_t> n;
  for (const Vec* op : ops) {
    const std::size_t len = op->v.size();
    if (len == 1) continue;
    if (!n) {
      n = len;
    } else if (len != *n) {
      throw ValueError(fmt::format("arrays of lengths {} and {} cannot be combined element by element", *n, len));
    }
  }
  // Reached unset when all operands have one element, hence a result of one element.
  return n.value_or(1);
}

// Accepts an array only if it holds exactly one element; an empty one throws like a longer one.
double to_real(const PowerArg& a) {
  if (a.is_number()) return a.number();
  if (a.is_array()) {
    if (a.array().size() == 1) return a.array()[0];
    throw ValueError(fmt::format("an array of {} elements cannot be converted to one real number", a.array().size()));
  }
  throw TypeError("a per-domain map cannot be converted to one real number");
}

// Lets a critical value, which comes back in the shape of alpha, be read as one number where only
// one is usable.
double to_real(const PowerResult& r) { return to_real(PowerArg(r)); }

// With equal sizes and distinct keys, finding all of a's keys in b proves the sets equal. The
// order of the keys plays no part.
bool same_keys(const PowerMap& a, const PowerMap& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [k, v] : a) {
    if (!b.contains(k)) return false;
  }
  return true;
}

// Floating-point division by zero would quietly give an infinity or NaN; this raises an error
// instead.
double checked_div(double num, double den) {
  if (den == 0.0) throw ZeroDivisionError("division by zero");
  return num / den;
}

double checked_sqrt(double x) {
  if (x < 0.0) throw ValueError("square root of a negative variance sum");
  return std::sqrt(x);
}

// Every value of a planning input a finite number, named per element
// (name[1]) or per key (name['a']): a NaN or an infinity would otherwise come
// out as a power of 0, 1 or NaN that looks computed.
void check_finite_map(const PowerMap& m, std::string_view name) {
  for (const auto& [k, x] : m) _check_finite(x, fmt::format("{}[{}]", name, k.repr()));
}

void check_finite_arg(const PowerArg& a, std::string_view name) {
  if (a.is_number()) {
    _check_finite(a.number(), name);
  } else if (a.is_array()) {
    const PowerArray& v = a.array();
    for (std::size_t i = 0; i < v.size(); ++i) _check_finite(v[i], fmt::format("{}[{}]", name, i));
  } else {
    check_finite_map(a.map(), name);
  }
}

// The pairs hold pointers, so no operand is copied, and the inputs are examined in the order
// listed.
void check_finite_args(std::initializer_list<std::pair<const PowerArg*, std::string_view>> args) {
  for (const auto& [a, name] : args) check_finite_arg(*a, name);
}

void check_finite_maps(std::initializer_list<std::pair<const PowerMap*, std::string_view>> maps) {
  for (const auto& [m, name] : maps) check_finite_map(*m, name);
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is required, since std::tolower is undefined for negative character
  // values other than EOF.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// ---------------------------------------------------------------------------
// One proportion

double one_prop_effect(double p0, double p1, double n, bool arcsin) {
  if (arcsin) {
    // The arcsine scale makes the variance nearly independent of the proportion, so no variance
    // term follows. For p0 = 0.5, p1 = 0.6 and n = 100, h is about 0.201 and the effect 2.01.
    const double h = 2.0 * std::asin(std::sqrt(_prob_clip(p1))) - 2.0 * std::asin(std::sqrt(_prob_clip(p0)));
    return h * std::sqrt(n);
  }
  // The variance is taken at p1 alone; p0 enters only through the difference. At p1 = 0 or 1 the
  // product is 0, so it goes through _positive_or_eps before it becomes a divisor. For 0.5 against
  // 0.6 with n = 100 the effect is 0.1 / √0.0024, about 2.04.
  const double v = _positive_or_eps(p1 * (1.0 - p1));
  return checked_div(p1 - p0, std::sqrt(v / n));
}

// Both bounds are included, and NaN fails the test.
bool prop_in_range(double p) { return 0.0 <= p && p <= 1.0; }

}  // namespace

// ---------------------------------------------------------------------------

double _zcrit(double alpha, bool two_sides) {
  // Alpha is checked before the quantile is taken. The value is the same for both one-sided
  // directions, as power_of handles the sign.
  check_alpha(alpha);
  return dist::norm_isf(two_sides ? alpha / 2.0 : alpha);
}

// The result keeps the shape of alpha: a number for a number, an array for an array. A map ends in
// the TypeError of as_vec.
PowerResult _zcrit_from_type(const PowerArg& alpha, std::string_view testing_type) {
  const Tail tail = tail_of(testing_type);
  if (alpha.is_number()) {
    check_alpha(alpha.number());
    return upper_quantile(alpha.number(), tail);
  }
  Vec a = as_vec(alpha);
  // Overwrites the local copy in place, so each alpha is checked before its slot turns into a
  // critical value.
  for (double& x : a.v) {
    check_alpha(x);
    x = upper_quantile(x, tail);
  }
  return std::move(a.v);
}

PowerArray _power_from_lam_array(const PowerArg& lam, const PowerArg& zc, std::string_view testing_type) {
  const Tail tail = tail_of(testing_type);
  const Vec l = as_vec(lam);
  const Vec z = as_vec(zc);
  const std::size_t n = common_length({&l, &z});
  PowerArray out(n);
  // clip_power keeps NaN, so elements that a caller has marked as having no power stay marked;
  // clamp_power would turn them into 0.
  for (std::size_t i = 0; i < n; ++i) out[i] = clip_power(power_of(l[i], z[i], tail));
  return out;
}

// The unpooled standard error, element by element. Proportions 0.5 and 0.4 with 100 units each
// give √(0.0025 + 0.0024) = 0.07. Nothing is tested here: a negative sum becomes NaN, and
// two_props_array looks at the result.
PowerArray _se_two_props_array(const PowerArg& pa, const PowerArg& pb, const PowerArg& na, const PowerArg& nb) {
  const Vec a = as_vec(pa);
  const Vec b = as_vec(pb);
  const Vec m = as_vec(na);
  const Vec k = as_vec(nb);
  const std::size_t n = common_length({&a, &b, &m, &k});
  PowerArray out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = std::sqrt(a[i] * (1.0 - a[i]) / m[i] + b[i] * (1.0 - b[i]) / k[i]);
  return out;
}

// The ratio is the size of the second group over the first: a total of 100 with ratio 1.5 gives 40
// and 60. Without a ratio the total is halved. Group sizes stay real numbers and are not rounded.
std::pair<PowerArray, PowerArray> _split_total_to_groups_array(const PowerArg& total,
                                                               const std::optional<PowerArg>& ratio) {
  const Vec t = as_vec(total);
  if (!ratio) {
    PowerArray na(t.v.size());
    PowerArray nb(t.v.size());
    for (std::size_t i = 0; i < t.v.size(); ++i) {
      na[i] = t.v[i] / 2.0;
      nb[i] = t.v[i] - na[i];
    }
    return {std::move(na), std::move(nb)};
  }
  const Vec r = as_vec(*ratio);
  const std::size_t n = common_length({&t, &r});
  PowerArray na(n);
  PowerArray nb(n);
  for (std::size_t i = 0; i < n; ++i) {
    na[i] = t[i] / (1.0 + r[i]);
    // Taken as the remainder rather than from the ratio, so the second group absorbs what the
    // first leaves of the total.
    nb[i] = t[i] - na[i];
  }
  return {std::move(na), std::move(nb)};
}

// ---------------------------------------------------------------------------
// Mean difference

// The effect is the standardised difference times √n, the ratio taken first:
// a difference and a deviation of a tiny or a huge unit give the power they
// give in any other unit, where the product with √n would lose its digits or
// leave the range of a real.

namespace {
// A one-sided test looks in the direction of delta, so +2 and −2 give the same power. A delta of 0
// takes the upper tail, where the power equals alpha.
double mean_diff_power(bool two_sides, double delta, double lam, double zc) {
  if (two_sides) return power_of(lam, zc, Tail::Two);
  return delta >= 0.0 ? power_of(lam, zc, Tail::Greater) : power_of(lam, zc, Tail::Less);
}
}  // namespace

double calculate_power_number(bool two_sides, double delta, double sigma, double samp_size, double alpha) {
  const double zc = _zcrit(alpha, two_sides);
  _check_finite(delta, "delta");
  _check_finite(sigma, "sigma");
  _check_finite(samp_size, "samp_size");
  // Tested before the division and the square root, and after the finiteness checks, so a NaN
  // input is not mistaken for this case.
  if (samp_size <= 0.0 || sigma <= 0.0) return kNaN;
  // With delta 5, sigma 10 and 32 units this is 0.5 · √32, about 2.83, which gives a two-sided
  // power of about 0.81 at alpha 0.05.
  const double lam = (delta / sigma) * std::sqrt(samp_size);
  return clamp_power(mean_diff_power(two_sides, delta, lam, zc));
}

PowerArray calculate_power_array(bool two_sides, const PowerArg& delta, const PowerArg& sigma,
                                 const PowerArg& samp_size, double alpha) {
  const double zc = _zcrit(alpha, two_sides);
  check_finite_args({{&delta, "delta"}, {&sigma, "sigma"}, {&samp_size, "samp_size"}});
  const Vec d = as_vec(delta);
  const Vec s = as_vec(sigma);
  const Vec n = as_vec(samp_size);
  // Numbers and one-element arrays may be mixed with longer arrays when this form is called
  // directly.
  const std::size_t len = common_length({&d, &s, &n});
  PowerArray out(len);
  for (std::size_t i = 0; i < len; ++i) {
    // There is no early answer for sizes of 0 or below in this form: a negative size becomes NaN
    // in the square root, and clip_power keeps it.
    const double lam = (d[i] / s[i]) * std::sqrt(n[i]);
    // Both one-sided tails are formed; the sign of delta picks one.
    const double p = two_sides ? power_of(lam, zc, Tail::Two)
                               : (d[i] >= 0.0 ? power_of(lam, zc, Tail::Greater) : power_of(lam, zc, Tail::Less));
    out[i] = clip_power(p);
  }
  return out;
}

PowerMap calculate_power_map(bool two_sides, const PowerMap& delta, const PowerMap& sigma, const PowerMap& samp_size,
                             double alpha) {
  const double zc = _zcrit(alpha, two_sides);
  // The keys are compared before any value is read, because the loop looks up sigma and samp_size
  // by delta's keys.
  if (!same_keys(delta, sigma) || !same_keys(delta, samp_size))
    throw KeyError("delta, sigma, and samp_size must have identical keys");
  check_finite_maps({{&delta, "delta"}, {&sigma, "sigma"}, {&samp_size, "samp_size"}});
  PowerMap out;
  for (const auto& [k, dv] : delta) {
    const double n = samp_size.at(k);
    const double s = sigma.at(k);
    if (n <= 0.0 || s <= 0.0) {
      out.set(k, kNaN);
      continue;
    }
    const double lam = (dv / s) * std::sqrt(n);
    out.set(k, clamp_power(mean_diff_power(two_sides, dv, lam, zc)));
  }
  return out;
}

// All three inputs must share one shape. A number next to an array is refused here, though
// calculate_power_array itself would spread it over the elements.
PowerResult calculate_power(bool two_sides, const PowerArg& delta, const PowerArg& sigma, const PowerArg& samp_size,
                            double alpha) {
  if (delta.is_map() && sigma.is_map() && samp_size.is_map())
    return calculate_power_map(two_sides, delta.map(), sigma.map(), samp_size.map(), alpha);
  if (delta.is_array() && sigma.is_array() && samp_size.is_array())
    return calculate_power_array(two_sides, delta, sigma, samp_size, alpha);
  if (delta.is_number() && sigma.is_number() && samp_size.is_number())
    return calculate_power_number(two_sides, delta.number(), sigma.number(), samp_size.number(), alpha);
  throw TypeError("delta, sigma, samp_size must all be scalars, all ndarrays, or all dicts with identical keys.");
}

// ---------------------------------------------------------------------------
// One proportion

double power_for_one_proportion_number(double prop_0, double prop_1, double samp_size,
                                       const OnePropPowerOptions& options) {
  // Resolved first, so an unknown testing type is reported ahead of any problem with the numbers.
  const Tail tail = tail_of(options.testing_type);
  _check_finite(prop_0, "prop_0");
  _check_finite(prop_1, "prop_1");
  _check_finite(samp_size, "samp_size");
  // A finite proportion outside [0, 1] is answered with NaN and not with an exception; the array
  // form treats it differently.
  if (!(prop_in_range(prop_0) && prop_in_range(prop_1)) || samp_size <= 0.0) return kNaN;
  const double zc = to_real(_zcrit_from_type(options.alpha, options.testing_type));
  const double z = one_prop_effect(prop_0, prop_1, samp_size, options.arcsin);
  return power_of(z, zc, tail);
}

PowerArray power_for_one_proportion_array(const PowerArg& prop_0, const PowerArg& prop_1, const PowerArg& samp_size,
                                          const OnePropPowerOptions& options) {
  const Tail tail = tail_of(options.testing_type);
  check_finite_args({{&prop_0, "prop_0"}, {&prop_1, "prop_1"}, {&samp_size, "samp_size"}});
  Vec p0 = as_vec(prop_0);
  Vec p1 = as_vec(prop_1);
  Vec n = as_vec(samp_size);
  // This form has no range test that answers NaN. Proportions and sizes pass through the clipping
  // helpers instead, before they reach the square roots and divisions below.
  for (double& p : p0.v) p = _prob_clip(p);
  for (double& p : p1.v) p = _prob_clip(p);
  for (double& x : n.v) x = std::isnan(x) ? x : _positive_or_eps(x);
  // Alpha may be an array here, so the critical values join the other operands in settling the
  // common length.
  const Vec zc = as_vec(PowerArg(_zcrit_from_type(options.alpha, options.testing_type)));
  const std::size_t len = common_length({&p0, &p1, &n, &zc});
  PowerArray out(len);
  for (std::size_t i = 0; i < len; ++i) {
    // The same two effects as in one_prop_effect, written out because the operands have already
    // been clipped.
    const double z = options.arcsin
                         ? (2.0 * std::asin(std::sqrt(p1[i])) - 2.0 * std::asin(std::sqrt(p0[i]))) * std::sqrt(n[i])
                         : (p1[i] - p0[i]) / std::sqrt(p1[i] * (1.0 - p1[i]) / n[i]);
    out[i] = clip_power(power_of(z, zc[i], tail));
  }
  return out;
}

PowerMap power_for_one_proportion_map(const PowerMap& prop_0, const PowerMap& prop_1, const PowerMap& samp_size,
                                      const OnePropPowerOptions& options) {
  const Tail tail = tail_of(options.testing_type);
  if (!same_keys(prop_0, prop_1) || !same_keys(prop_0, samp_size))
    throw KeyError("prop_0, prop_1, and samp_size must share identical keys");
  check_finite_maps({{&prop_0, "prop_0"}, {&prop_1, "prop_1"}, {&samp_size, "samp_size"}});
  // One critical value serves all domains, so alpha must reduce to a single number.
  const double zc = to_real(_zcrit_from_type(options.alpha, options.testing_type));
  PowerMap out;
  for (const auto& [k, p0] : prop_0) {
    const double p1 = prop_1.at(k);
    const double n = samp_size.at(k);
    // Only this domain becomes NaN; the key is still set, so the result has the same keys as the
    // input.
    if (!(prop_in_range(p0) && prop_in_range(p1)) || n <= 0.0) {
      out.set(k, kNaN);
      continue;
    }
    out.set(k, clamp_power(power_of(one_prop_effect(p0, p1, n, options.arcsin), zc, tail)));
  }
  return out;
}

PowerResult power_for_one_proportion(const PowerArg& prop_0, const PowerArg& prop_1, const PowerArg& samp_size,
                                     const OnePropPowerOptions& options) {
  (void)tail_of(options.testing_type);
  if (prop_0.is_map() && prop_1.is_map() && samp_size.is_map()) {
    // The options are constant, so a copy carries the reduced alpha. A one-element array is
    // accepted as alpha this way, while the array form below receives alpha untouched.
    OnePropPowerOptions o = options;
    o.alpha = to_real(options.alpha);
    return power_for_one_proportion_map(prop_0.map(), prop_1.map(), samp_size.map(), o);
  }
  if (prop_0.is_array() && prop_1.is_array() && samp_size.is_array())
    return power_for_one_proportion_array(prop_0, prop_1, samp_size, options);
  if (prop_0.is_number() && prop_1.is_number() && samp_size.is_number()) {
    OnePropPowerOptions o = options;
    o.alpha = to_real(options.alpha);
    return power_for_one_proportion_number(prop_0.number(), prop_1.number(), samp_size.number(), o);
  }
  throw TypeError("prop_0, prop_1, samp_size must all be scalars, all ndarrays, or all dicts with identical keys.");
}

// ---------------------------------------------------------------------------
// Two proportions

namespace {

/// A group-size ratio splits a total between two groups: 0, a negative or a
/// non-finite ratio leaves a group with no units (or fewer than none).
void check_ratio(double r, const std::string& name) { _check_positive(r, name); }

PowerMap two_props_map(const PowerMap& prop_a, const PowerMap& prop_b, const TwoPropsPowerOptions& o,
                       const std::string& tt) {
  if (!o.alpha.is_number()) throw TypeError("For dict inputs, alpha must be a scalar Number.");
  if (!same_keys(prop_a, prop_b)) throw KeyError("prop_a and prop_b must have identical keys");

  PowerMap na;
  PowerMap nb;
  // Sizes per group count only if both are given as maps. Otherwise the split of a total is tried,
  // and samp_size becomes mandatory.
  const bool per_group = o.samp_size_a && o.samp_size_b && o.samp_size_a->is_map() && o.samp_size_b->is_map();
  if (per_group) {
    if (!same_keys(o.samp_size_a->map(), prop_a) || !same_keys(o.samp_size_b->map(), prop_a))
      throw KeyError("samp_size_a/samp_size_b keys must match prop_a/prop_b keys");
    check_finite_args({{&*o.samp_size_a, "samp_size_a"}, {&*o.samp_size_b, "samp_size_b"}});
    for (const auto& [k, v] : prop_a) {
      na.set(k, o.samp_size_a->map().at(k));
      nb.set(k, o.samp_size_b->map().at(k));
    }
  } else {
    if (!o.samp_size || !o.samp_size->is_map())
      throw TypeError(
          "For dict inputs, provide either samp_size_a & samp_size_b as dicts, or samp_size as dict (optionally with "
          "ratio as dict/number).");
    const PowerMap& total = o.samp_size->map();
    check_finite_map(total, "samp_size");
    // A ratio map must have exactly the domains of the proportions, whereas the map of totals is
    // searched key by key and may hold further domains.
    if (o.ratio && o.ratio->is_map() && !same_keys(o.ratio->map(), prop_a))
      throw KeyError("ratio dict keys must match prop_a/prop_b keys");
    if (o.ratio && o.ratio->is_array()) throw TypeError("ratio must be dict or scalar when using dict inputs");
    for (const auto& [k, v] : prop_a) {
      // Uses find so that a missing domain is reported by its own name.
      const double* t = total.find(k);
      if (!t) throw KeyError(k.repr());
      double a = *t / 2.0;
      if (o.ratio) {
        const double r = o.ratio->is_map() ? o.ratio->map().at(k) : o.ratio->number();
        // Has to precede the division, since a ratio of −1 would make the divisor 0.
        check_ratio(r, o.ratio->is_map() ? "ratio[" + k.repr() + "]" : std::string("ratio"));
        // A total of 90 with ratio 2 gives 30 here and leaves 60 for the second group.
        a = checked_div(*t, 1.0 + r);
      }
      na.set(k, a);
      nb.set(k, *t - a);
    }
  }

  const Tail tail = tail_of(tt);
  const double zc = to_real(_zcrit_from_type(o.alpha.number(), tt));
  PowerMap out;
  for (const auto& [k, pa] : prop_a) {
    const double pb = prop_b.at(k);
    const double a = na.at(k);
    const double b = nb.at(k);
    // Sizes are tested before the standard error, which divides by both of them.
    if (a <= 0.0 || b <= 0.0) {
      out.set(k, kNaN);
      continue;
    }
    const double se = checked_sqrt(pa * (1.0 - pa) / a + pb * (1.0 - pb) / b);
    // The standard error is 0 when each proportion is 0 or 1. No standardised effect exists then,
    // so the domain gets NaN.
    if (se <= 0.0 || !std::isfinite(se)) {
      out.set(k, kNaN);
      continue;
    }
    out.set(k, clamp_power(power_of((pa - pb) / se, zc, tail)));
  }
  return out;
}

PowerArray two_props_array(const PowerArg& prop_a, const PowerArg& prop_b, const TwoPropsPowerOptions& o,
                           const std::string& tt) {
  PowerArray na;
  PowerArray nb;
  // Both group sizes must be arrays for this branch; in any other combination they are passed over
  // and the total is used.
  if (o.samp_size_a && o.samp_size_b && o.samp_size_a->is_array() && o.samp_size_b->is_array()) {
    check_finite_args({{&*o.samp_size_a, "samp_size_a"}, {&*o.samp_size_b, "samp_size_b"}});
    na = o.samp_size_a->array();
    nb = o.samp_size_b->array();
  } else {
    if (!o.samp_size)
      throw TypeError("Provide samp_size (total) or both samp_size_a and samp_size_b for array inputs.");
    if (o.samp_size->is_map()) throw TypeError("samp_size must be an ndarray or a scalar for array inputs.");
    if (o.ratio && o.ratio->is_map()) throw TypeError("ratio must be ndarray, scalar, or None for array inputs.");
    check_finite_arg(*o.samp_size, "samp_size");
    if (o.ratio) {
      if (o.ratio->is_number()) {
        check_ratio(o.ratio->number(), "ratio");
      } else {
        // Safe to read as an array, because a map was refused above and a number was handled in
        // the other branch.
        const PowerArray& r = o.ratio->array();
        for (std::size_t i = 0; i < r.size(); ++i) check_ratio(r[i], "ratio[" + std::to_string(i) + "]");
      }
    }
    // A single total or ratio is spread over the other operand, so the group sizes may be longer
    // than either input alone.
    std::tie(na, nb) = _split_total_to_groups_array(*o.samp_size, o.ratio);
  }
  const PowerArray se = _se_two_props_array(prop_a, prop_b, na, nb);
  const PowerResult zc = _zcrit_from_type(o.alpha, tt);
  const Vec pa = as_vec(prop_a);
  const Vec pb = as_vec(prop_b);
  const Vec s{se};
  const std::size_t len = common_length({&pa, &pb, &s});
  PowerArray lam(len);
  // The comparison is also false for a NaN standard error, so elements with no usable spread get a
  // NaN effect, which the last step carries into the result.
  for (std::size_t i = 0; i < len; ++i) lam[i] = s[i] > 0.0 ? (pa[i] - pb[i]) / s[i] : kNaN;
  return _power_from_lam_array(lam, zc, tt);
}

double two_props_number(double pa, double pb, const TwoPropsPowerOptions& o, const std::string& tt) {
  double na = 0.0;
  double nb = 0.0;
  if (o.samp_size_a && o.samp_size_b && o.samp_size_a->is_number() && o.samp_size_b->is_number()) {
    check_finite_args({{&*o.samp_size_a, "samp_size_a"}, {&*o.samp_size_b, "samp_size_b"}});
    na = o.samp_size_a->number();
    nb = o.samp_size_b->number();
  } else {
    if (!o.samp_size)
      throw TypeError("Provide samp_size (total) or both samp_size_a and samp_size_b for scalar inputs.");
    if (!o.samp_size->is_number())
      throw TypeError("For scalar props, samp_size must be a scalar when per-group sizes aren't provided.");
    const double t = o.samp_size->number();
    _check_finite(t, "samp_size");
    na = t / 2.0;
    if (o.ratio) {
      if (!o.ratio->is_number()) throw TypeError("For scalar props, ratio must be a scalar or None.");
      check_ratio(o.ratio->number(), "ratio");
      na = checked_div(t, 1.0 + o.ratio->number());
    }
    // Applies to both the halved and the ratio-based split.
    nb = t - na;
  }
  // Returns before the divisions by the group sizes and before alpha is looked at.
  if (na <= 0.0 || nb <= 0.0) return kNaN;
  const double se = checked_sqrt(pa * (1.0 - pa) / na + pb * (1.0 - pb) / nb);
  if (se <= 0.0 || !std::isfinite(se)) return kNaN;
  const double zc = to_real(_zcrit_from_type(to_real(o.alpha), tt));
  // For 0.5 against 0.4 with a total of 200, the effect is 0.1 / 0.07, about 1.43, and the
  // two-sided power at alpha 0.05 about 0.30. A positive effect means that group a has the larger
  // proportion.
  return clamp_power(power_of((pa - pb) / se, zc, tail_of(tt)));
}

}  // namespace

PowerResult power_for_two_proportions(const PowerArg& prop_a, const PowerArg& prop_b,
                                      const TwoPropsPowerOptions& options) {
  // Makes spellings such as "Two-Sided" acceptable. The lowered text is what must be passed on,
  // since the helpers parse it again with the case-sensitive tail_of.
  const std::string tt = lower_ascii(options.testing_type);
  (void)tail_of(tt);
  check_finite_args({{&prop_a, "prop_a"}, {&prop_b, "prop_b"}});
  if (prop_a.is_map() && prop_b.is_map()) return two_props_map(prop_a.map(), prop_b.map(), options, tt);
  if (prop_a.is_array() && prop_b.is_array()) return two_props_array(prop_a, prop_b, options, tt);
  if (prop_a.is_number() && prop_b.is_number()) return two_props_number(prop_a.number(), prop_b.number(), options, tt);
  throw TypeError("prop_a/prop_b must both be scalars, both ndarrays, or both dicts (with compatible size inputs).");
}

// ---------------------------------------------------------------------------
// One mean

namespace {
// The standardised difference of two means. Finite means may differ by more
// than the largest real; their ratios to the deviation are taken first then,
// so that the effect is that of the same problem in a smaller unit.
double standardised_difference(double m0, double m1, double s) {
  const double d = m1 - m0;
  // With means −1e308 and 1e308 and a deviation of 1e308 the plain difference overflows, while the
  // separate ratios give 1 − (−1) = 2. The direct form is kept otherwise, as subtracting two large
  // ratios would lose digits.
  return std::isfinite(d) ? d / s : m1 / s - m0 / s;
}
}  // namespace

PowerResult power_for_one_mean(const PowerArg& mean_0, const PowerArg& mean_1, const PowerArg& sigma,
                               const PowerArg& samp_size, const OneMeanPowerOptions& options) {
  const std::string& tt = options.testing_type;
  const Tail tail = tail_of(tt);
  // Held as a lambda so that the map branch can compare keys first and all three branches still
  // run the same checks.
  const auto check_finite_inputs = [&] {
    check_finite_args({{&mean_0, "mean_0"}, {&mean_1, "mean_1"}, {&sigma, "sigma"}, {&samp_size, "samp_size"}});
  };
  if (mean_0.is_map() && mean_1.is_map() && sigma.is_map() && samp_size.is_map()) {
    const PowerMap& m0 = mean_0.map();
    if (!same_keys(m0, mean_1.map()) || !same_keys(m0, sigma.map()) || !same_keys(m0, samp_size.map()))
      throw KeyError("mean_0, mean_1, sigma, and samp_size must have identical keys");
    check_finite_inputs();
    const double zc = to_real(_zcrit_from_type(to_real(options.alpha), tt));
    PowerMap out;
    for (const auto& [k, a] : m0) {
      const double n = samp_size.map().at(k);
      const double s = sigma.map().at(k);
      if (n <= 0.0 || s <= 0.0) {
        out.set(k, kNaN);
        continue;
      }
      // The sign is mean_1 minus mean_0, so "greater" has high power when mean_1 lies above
      // mean_0. Unlike in the mean-difference functions, the tail comes from the testing type and
      // not from the sign of the effect.
      const double lam = standardised_difference(a, mean_1.map().at(k), s) * std::sqrt(n);
      out.set(k, clamp_power(power_of(lam, zc, tail)));
    }
    return out;
  }
  if (mean_0.is_array() && mean_1.is_array() && sigma.is_array() && samp_size.is_array()) {
    check_finite_inputs();
    const Vec m0 = as_vec(mean_0);
    const Vec m1 = as_vec(mean_1);
    const Vec s = as_vec(sigma);
    const Vec n = as_vec(samp_size);
    const std::size_t len = common_length({&m0, &m1, &s, &n});
    PowerArray lam(len);
    for (std::size_t i = 0; i < len; ++i) lam[i] = standardised_difference(m0[i], m1[i], s[i]) * std::sqrt(n[i]);
    // Alpha may be an array here and is then matched with the effects element by element.
    return _power_from_lam_array(lam, _zcrit_from_type(options.alpha, tt), tt);
  }
  if (mean_0.is_number() && mean_1.is_number() && sigma.is_number() && samp_size.is_number()) {
    check_finite_inputs();
    const double n = samp_size.number();
    const double s = sigma.number();
    if (n <= 0.0 || s <= 0.0) return kNaN;
    // Means 100 and 105 with sigma 15 and 36 units give (5 / 15) · 6 = 2, and with "greater" at
    // alpha 0.05 a power of about 0.64.
    const double lam = standardised_difference(mean_0.number(), mean_1.number(), s) * std::sqrt(n);
    const double zc = to_real(_zcrit_from_type(to_real(options.alpha), tt));
    return clamp_power(power_of(lam, zc, tail));
  }
  throw TypeError("mean_0/mean_1/sigma/samp_size must all be scalars, all ndarrays, or all dicts with identical keys.");
}

}  // namespace oru::engine::size_and_power
