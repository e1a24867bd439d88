/*
 * Turns a wanted precision, or a wanted level and power, into sample sizes for proportions and
 * means, then adjusts sizes for a finite population, a design effect and nonresponse. Each size
 * formula sits in a scalar function; its map form checks that the domain keys agree and calls the
 * scalar once per key, and an entry function chooses between the two by the kinds of its
 * arguments. Formula results leave through base_size or base_size_int, which round up to at least
 * 1 and refuse what is not finite. The adjustments round up on every call, so chaining them in
 * another order can change the result.
 */
#include "engine/size_and_power/size.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <unordered_set>

#include <fmt/format.h>

#include "oru/exceptions.hpp"
#include "oru/utils/distributions.hpp"
#include "oru/value.hpp"

namespace oru::engine::size_and_power {

namespace {

// Marks a needed size without bound; base_size_int turns it into an OverflowError.
constexpr double kInf = std::numeric_limits<double>::infinity();

// x / d² for a positive d: as written while d² is a normal real, else divided
// by d twice, so a half-width whose square loses its digits (below about
// 1e-154) gives the formula's value, or an infinite one beyond a real's range.
double over_square(double x, double d) {
  // With x = 1e-50 and d = 1e-170 the square underflows to 0 and x / dd would be infinite, while x
  // / d / d goes through 1e120 to 1e290. A square that overflows is not normal either and takes
  // the same path.
  const double dd = d * d;
  return std::isnormal(dd) ? x / dd : x / d / d;
}

// (k · s / d)² for positive s and d: as written while k · s is a normal real,
// else with s / d taken first, so a deviation of a tiny or huge unit gives the
// size it gives in any other unit.
double scaled_square(double k, double s, double d) {
  // With k = 3 and s = d = 1e308 the product k · s overflows, so s / d = 1 is taken first and the
  // result is 9. A k of 0 also takes the second form and still gives 0.
  const double ks = k * s;
  return std::pow(std::isnormal(ks) ? ks / d : k * (s / d), 2);
}

std::string real_repr(double x) { return Value(x).repr(); }

// An integer prints without a decimal point, so an error shows the value in the form the caller
// gave it.
std::string number_text(const Number& n) {
  if (const auto* i = std::get_if<std::int64_t>(&n)) return std::to_string(*i);
  return real_repr(std::get<double>(n));
}

// "{'a', 1}" ("{}" when empty).
std::string keys_repr(const std::vector<Category>& keys) {
  std::string out = "{";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i) out += ", ";
    out += keys[i].repr();
  }
  out += '}';
  return out;
}

// The keys of a that b lacks. An empty result only says that a's keys are contained in b's;
// equality needs the reverse call or a comparison of sizes as well.
template <class A, class B>
std::vector<Category> missing_from(const CategoryMap<A>& a, const CategoryMap<B>& b) {
  std::vector<Category> out;
  for (const auto& [k, v] : a) {
    if (!b.contains(k)) out.push_back(k);
  }
  return out;
}

// ValueError "Domain key mismatch: missing in deff={'b'}, missing in n={}"
// when the key sets differ.
template <class A, class B>
void check_domain_keys(const CategoryMap<A>& a, const CategoryMap<B>& b, std::string_view a_name,
                       std::string_view b_name) {
  // Both directions are collected before throwing, so one message lists every mismatch. The names
  // cross over in the text: a key found only in a is reported as missing in b.
  const auto a_only = missing_from(a, b);
  const auto b_only = missing_from(b, a);
  if (a_only.empty() && b_only.empty()) return;
  throw ValueError(fmt::format("Domain key mismatch: missing in {}={}, missing in {}={}", b_name, keys_repr(a_only),
                               a_name, keys_repr(b_only)));
}

// The level or power of one domain: the map's value at the key (KeyError
// naming the key when missing), or the number itself.
double value_at(const DomainValue& v, const Category& key) {
  // A plain number applies to every domain. Extra keys in a map go unnoticed here, since only the
  // requested key is looked up.
  if (!v.is_map()) return v.number();
  const double* x = v.map().find(key);
  if (!x) throw KeyError(key.repr());
  return *x;
}

// The reference is obtained from v, so v has to outlive its use; the callers pass members of their
// own arguments.
const SizeMap& map_or_type_error(const DomainValue& v, std::string_view name) {
  if (!v.is_map()) throw TypeError(fmt::format("{} must be a per-domain map here, got a number", name));
  return v.map();
}

std::string type_text(const DomainValue& v) {
  if (v.is_map()) return "dict";
  return std::holds_alternative<std::int64_t>(v.as_given()) ? "int" : "float";
}

// A base size: the formula's value rounded up, and at least 1.
double base_size(double x) { return std::max(1.0, _ceil_size(x)); }
// The same floor as a whole number: 0.3 gives 1 and -4.2 gives 1. NaN, infinity and values beyond
// 64 bits throw before the maximum is taken, so they cannot pass as 1.
std::int64_t base_size_int(double x) { return std::max<std::int64_t>(1, _ceil_size_int(x)); }

// One-group per-value rules.
double fpc_one(double n0, std::optional<double> pop) {
  // An infinite population would make the correction inf / inf.
  if (pop && !std::isfinite(*pop))
    throw ValueError("Invalid population size: " + real_repr(*pop) + " (must be finite).");
  // An unset population becomes 0, which the test below reads as "no correction".
  const double big_n = pop.value_or(0.0);
  const double d = (big_n + n0) - 1.0;
  // The correction is N · n0 / (N + n0 − 1): N = 1000 and n0 = 385 give 385000 / 1384 = 278.2, so
  // 279. A denominator of 0 or less, as with N = 1 and n0 = 0, would make the quotient
  // meaningless, so n0 is then only rounded up.
  if (big_n <= 0.0 || d <= 0.0) return _ceil_size(n0);
  return _ceil_size((big_n * n0) / d);
}

// The condition is written negated so that NaN, for which both comparisons are false, is refused
// too. A design effect of 0 passes and is handled by deff_one.
void check_deff(double deff, const std::string& shown) {
  if (!(deff >= 0.0 && std::isfinite(deff)))
    throw ValueError("Invalid design effect: " + shown + " (must be finite and >= 0).");
}

// A size of 101 with a design effect of 1.5 gives 151.5, so 152. An effect of 0 would wipe out the
// sample; it is taken as no adjustment instead.
double deff_one(double n, double deff) {
  if (deff > 0.0) return _ceil_size(deff * n);
  return _ceil_size(n);
}

// The rate is a divisor, so 0 is excluded; 1 means that everybody answers and changes nothing. NaN
// fails the comparisons.
bool valid_rate(double r) { return r > 0.0 && r <= 1.0; }

// A size of 279 at a rate of 0.8 gives 348.75, so 349. Without strict, a rate outside (0, 1] does
// not throw: the size is kept and only rounded up.
double nonresponse_one(double n, double r, bool strict, const std::string& shown) {
  if (valid_rate(r)) return _ceil_size(n / r);
  if (strict) throw ValueError("Invalid response rate: " + shown + " (must be in (0,1]).");
  return _ceil_size(n);
}

// The one-group shape rule: numbers, a map with a number, or two maps.
template <class Rule>
DomainValue apply_one_group(const DomainValue& a, const DomainValue& b, std::string_view a_name,
                            std::string_view b_name, Rule rule) {
  // The rule gets the text to show in an error along with the value: a plain number keeps its
  // given form, while map values are reals and print as such.
  if (!a.is_map() && !b.is_map()) return rule(a.number(), b.number(), number_text(b.as_given()));
  // Must come before the loop, which looks up each key of a in b and relies on finding it.
  if (a.is_map() && b.is_map()) check_domain_keys(a.map(), b.map(), a_name, b_name);
  SizeMap out;
  // The result carries the keys of whichever argument is a map, and a number is reused for each of
  // them. An empty map gives an empty map without the rule running, so a number beside it is not
  // checked.
  if (a.is_map()) {
    for (const auto& [k, n] : a.map()) {
      const double x = b.is_map() ? b.map().at(k) : b.number();
      out.set(k, rule(n, x, b.is_map() ? real_repr(x) : number_text(b.as_given())));
    }
  } else {
    const double n = a.number();
    for (const auto& [k, x] : b.map()) out.set(k, rule(n, x, real_repr(x)));
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared rules

double _ceil_size(double x) {
  // Rounding would let NaN and infinity through unchanged, so they are refused first, with
  // different exception types: ValueError for an undefined size, OverflowError for one too large.
  if (std::isnan(x)) throw ValueError("The sample size cannot be computed from these inputs: it is not a number.");
  if (std::isinf(x))
    throw OverflowError("The sample size is too large to compute: it is beyond the range of a real number.");
  return std::ceil(x);
}

std::int64_t _ceil_size_int(double x) {
  const double c = _ceil_size(x);
  // 2^63 is exact in a double; every double below it fits in an int64.
  if (c >= 9223372036854775808.0 || c < -9223372036854775808.0)
    throw OverflowError("Sample size " + real_repr(c) + " is beyond the range of a 64-bit integer.");
  // The range test has to come first, because casting a double outside the int64 range is
  // undefined behaviour. The lower bound itself, -2^63, is representable and therefore allowed.
  return static_cast<std::int64_t>(c);
}

// Both ends are refused, so an integer, which can only be 0 or 1 at the nearest, does not pass.
// The negated test catches NaN as well.
void _check_open_unit(const Number& x, std::string_view name) {
  const double v = number_to_double(x);
  if (!(v > 0.0 && v < 1.0)) throw ValueError(fmt::format("{} must be in (0,1); got {}", name, number_text(x)));
}

// The comparison refuses 0, negatives and NaN; the finiteness test is there for positive infinity.
void _check_positive(const Number& x, std::string_view name) {
  const double v = number_to_double(x);
  if (!(v > 0.0 && std::isfinite(v)))
    throw ValueError(fmt::format("{} must be finite and > 0; got {}", name, number_text(x)));
}

// For values where 0 and negatives are legal, such as a difference or a margin.
void _check_finite(const Number& x, std::string_view name) {
  if (!std::isfinite(number_to_double(x)))
    throw ValueError(fmt::format("{} must be a finite number; got {}", name, number_text(x)));
}

// Null pointers are skipped, so callers can pass optional maps, or null for an argument that is a
// plain number. The keys come from the first map present; with none present the result is empty.
std::vector<Category> _ensure_same_keys(std::initializer_list<const SizeMap*> maps) {
  const SizeMap* first = nullptr;
  for (const SizeMap* m : maps) {
    if (!m) continue;
    if (!first) {
      first = m;
      continue;
    }
    // Both tests are needed: {a} against {a, b} lacks nothing but differs in count, and {a, b}
    // against {a, c} has the same count but lacks b. Together they prove the sets equal without
    // the reverse search.
    if (m->size() != first->size() || !missing_from(*first, *m).empty())
      throw KeyError("All provided maps must share identical keys");
  }
  return first ? first->keys() : std::vector<Category>{};
}


// ---------------------------------------------------------------------------
// One-group adjustments

DomainValue _apply_fpc_srswor(const FpcArgs& args) {
  // Does not go through apply_one_group because a population may be unset, as a whole or for
  // single domains, and that has to reach fpc_one as an empty optional rather than as a number.
  const DomainValue& n0 = args.n0;
  const PopSize& pop = args.pop_size;
  if (!pop.is_map()) {
    const std::optional<double> big_n = pop.is_number() ? std::optional<double>(pop.number()) : std::nullopt;
    if (!n0.is_map()) return fpc_one(n0.number(), big_n);
    SizeMap out;
    for (const auto& [k, n] : n0.map()) out.set(k, fpc_one(n, big_n));
    return out;
  }
  // Guarantees that every lookup in the population map below finds its key.
  if (n0.is_map()) check_domain_keys(n0.map(), pop.map(), "n0", "pop_size");
  SizeMap out;
  if (n0.is_map()) {
    for (const auto& [k, n] : n0.map()) out.set(k, fpc_one(n, pop.map().at(k)));
  } else {
    const double n = n0.number();
    for (const auto& [k, big_n] : pop.map()) out.set(k, fpc_one(n, big_n));
  }
  return out;
}

// The check runs inside the rule, once per domain, so a bad value in a map is reported by its own
// text and no partial result is returned.
DomainValue _apply_deff(const DeffArgs& args) {
  return apply_one_group(args.n, args.deff, "n", "deff", [](double n, double deff, const std::string& shown) {
    check_deff(deff, shown);
    return deff_one(n, deff);
  });
}

DomainValue _apply_nonresponse(const NonresponseArgs& args) {
  const bool strict = args.strict;
  return apply_one_group(args.n, args.resp_rate, "n", "resp_rate",
                         [strict](double n, double r, const std::string& shown) {
                           return nonresponse_one(n, r, strict, shown);
                         });
}

// ---------------------------------------------------------------------------
// One proportion

double _wald_sample_size_prop_scalar(double target, double half_ci, double alpha) {
  _check_open_unit(target, "target");
  // Runs before the unit check so that zero, negative or infinite half-widths get the "finite and
  // > 0" message; a value of 1 or more is left for the next check.
  _check_positive(half_ci, "half_ci");
  _check_open_unit(half_ci, "half_ci");  // on the proportion's scale
  const double p = target;
  const double d = _positive_or_eps(half_ci);
  // The size is z² p (1 − p) / d². For target 0.5, half_ci 0.05 and alpha 0.05, z is about 1.96
  // and the quotient 384.15, so the result is 385.
  const double z = _zcrit(alpha, true);
  return base_size(over_square(((z * z) * p) * (1.0 - p), d));
}

// The variance factor of the Fleiss size, symmetric in p and 1 − p. With d = 0.05, p = 0.02 gives
// 8 · 0.05 · 0.9 = 0.36, and p = 0.1 or p = 0.9 gives 4 · 0.15 · 0.85 = 0.51.
double _fleiss_factor_scalar(double p, double d) {
  // Tested first on purpose: with d above 0.3 a p in the middle range can also be within d of an
  // end, and this case then wins. For p = 0.4 and d = 0.45 the factor is 0.36, not 1. At p = d it
  // agrees with the next case.
  if ((0.0 <= p && p < d) || (1.0 - d < p && p <= 1.0)) return 8.0 * d * (1.0 - 2.0 * d);
  if (d <= p && p < 0.3) return 4.0 * (p + d) * ((1.0 - p) - d);
  if (0.7 < p && p <= 1.0 - d) return 4.0 * (p - d) * ((1.0 - p) + d);
  if (0.3 <= p && p <= 0.7) return 1.0;
  // For a d in (0, 1) only a p that is NaN or outside [0, 1] gets this far.
  throw ValueError("Invalid (p, d) for Fleiss factor.");
}

double _fleiss_sample_size_prop_scalar(double target, double half_ci, double alpha) {
  _check_open_unit(target, "target");
  _check_positive(half_ci, "half_ci");
  _check_open_unit(half_ci, "half_ci");  // on the proportion's scale
  const double p = target;
  const double d = _positive_or_eps(half_ci);
  const double z = _zcrit(alpha, true);
  // The size is f z² / (4d²) + 1 / d − 2z² + (z + 2) / f. For target 0.5, half_ci 0.05 and alpha
  // 0.05, f is 1 and the terms 384.15 + 20 − 7.68 + 3.96 add up to 400.4, so 401.
  const double f = _fleiss_factor_scalar(p, d);
  // At half_ci 0.5 a target other than 0.5 falls in the first case of the factor, where 1 − 2d is
  // exactly 0, and the last term would divide by it.
  if (f == 0.0) throw ZeroDivisionError("division by zero: the Fleiss factor is 0 (half_ci 0.5)");
  // Beyond its range (a half-width above 0.5) the formula can fall below 1.
  return base_size((over_square(f * (z * z), 2.0 * d) + 1.0 / d) - (2.0 * z) * z + (z + 2.0) / f);
}

double _wilson_sample_size_prop_scalar(double target, double half_ci, double alpha) {
  // Unlike the Wald and Fleiss forms, this one accepts a target of 0 or 1. There p (1 − p) is 0
  // and the size becomes z² (1 − 2d) / (2d): 34.6, so 35, for a half-width of 0.05 at alpha 0.05.
  _check_finite(target, "target");
  const double p = target;
  const double h = half_ci;
  // Below 0.5 the factor 1 − 2d stays positive, which keeps the size positive for targets of 0 and
  // 1. NaN is refused by the negated test.
  if (!(0.0 < h && h < 0.5)) throw ValueError("Wilson requires 0 < half_ci < 0.5 for a proportion.");
  const double d = h;
  const double z = _zcrit(alpha, true);
  const double pq = p * (1.0 - p);
  // The root u = 1 / n of the score half-width equation, (pq − 2d² − √(d²(1 −
  // 2p)² + pq²)) / (2z²(d² − 1/4)), has its numerator multiplied out by the
  // conjugate: u = 2d² / (z² (pq − 2d² + √(…))). As first written the
  // numerator cancels for small half-widths (to 0 near 1e-12), so the size
  // would depend on the scale of d; in this form it keeps its digits, and n
  // is taken over d² without forming d² where it would lose them.
  const double b = (pq - 2.0 * d * d) + std::sqrt(d * d * (1.0 - 2.0 * p) * (1.0 - 2.0 * p) + pq * pq);
  // For p = 0.5, d = 0.05 and alpha 0.05, b is 0.245 + 0.25 = 0.495 and n is 3.841 · 0.495 / 2 /
  // 0.0025 = 380.3, so 381.
  const double n = over_square((z * z) * b / 2.0, d);
  // A size of 0, below 0 or NaN (a target far outside [0, 1]) takes the
  // smallest u, _EPS; an infinite one is beyond a real's range and refused.
  if (!(n > 0.0)) return base_size(1.0 / _EPS);
  return base_size(n);
}

namespace {

using PropScalar = double (*)(double, double, double);

// Only target and half_ci must share their keys. Alpha may be one number for all domains; as a map
// it needs each of these keys, and value_at throws for a missing one.
SizeMap prop_map(const SizeMap& target, const DomainValue& half_ci, const DomainValue& alpha, PropScalar scalar) {
  const SizeMap& h = map_or_type_error(half_ci, "half_ci");
  const std::vector<Category> keys = _ensure_same_keys({&target, &h});
  SizeMap out;
  for (const auto& k : keys) out.set(k, scalar(target.at(k), h.at(k), value_at(alpha, k)));
  return out;
}

// The Wald and Wilson entry rule: target and alpha decide the variant.
DomainValue prop_entry(const PropSizeArgs& a, PropScalar scalar) {
  // The kind of half_ci is not part of the choice. In the map case prop_map refuses a number for
  // it with a TypeError.
  if (a.target.is_number() && a.alpha.is_number())
    return scalar(a.target.number(), a.half_ci.number(), a.alpha.number());
  if (a.target.is_map() && a.alpha.is_map()) return prop_map(a.target.map(), a.half_ci, a.alpha, scalar);
  throw TypeError("Unsupported type for target: " + type_text(a.target));
}

}  // namespace

// Called directly, the three map forms also accept a single alpha for every domain, which their
// entry functions do not: those want a map of levels beside a map of targets.
SizeMap _wald_sample_size_prop_map(const SizeMap& target, const DomainValue& half_ci, const DomainValue& alpha) {
  return prop_map(target, half_ci, alpha, &_wald_sample_size_prop_scalar);
}
SizeMap _fleiss_sample_size_prop_map(const SizeMap& target, const DomainValue& half_ci, const DomainValue& alpha) {
  return prop_map(target, half_ci, alpha, &_fleiss_sample_size_prop_scalar);
}
SizeMap _wilson_sample_size_prop_map(const SizeMap& target, const DomainValue& half_ci, const DomainValue& alpha) {
  return prop_map(target, half_ci, alpha, &_wilson_sample_size_prop_scalar);
}

DomainValue _wald_sample_size_prop(const PropSizeArgs& args) { return prop_entry(args, &_wald_sample_size_prop_scalar); }
DomainValue _wilson_sample_size_prop(const PropSizeArgs& args) {
  return prop_entry(args, &_wilson_sample_size_prop_scalar);
}

// Stricter than prop_entry: all three arguments must be of one kind, and a mixture is refused with
// ValueError instead of TypeError, which matters to callers that catch by type.
DomainValue _fleiss_sample_size_prop(const PropSizeArgs& a) {
  if (a.target.is_number() && a.half_ci.is_number() && a.alpha.is_number())
    return _fleiss_sample_size_prop_scalar(a.target.number(), a.half_ci.number(), a.alpha.number());
  if (a.target.is_map() && a.half_ci.is_map() && a.alpha.is_map())
    return _fleiss_sample_size_prop_map(a.target.map(), a.half_ci, a.alpha);
  throw ValueError("Invalid input type for Fleiss prop.");
}

// ---------------------------------------------------------------------------
// One mean

double _wald_sample_size_mean_scalar(double half_ci, double sigma, double alpha) {
  _check_positive(half_ci, "half_ci");
  _check_positive(sigma, "sigma");
  const double d = _positive_or_eps(half_ci);
  const double s = _positive_or_eps(sigma);
  const double z = _zcrit(alpha, true);
  const double z2 = z * z;
  // For half_ci 2, sigma 10 and alpha 0.05 this is 3.841 · 100 / 4 = 96.04, so 97.
  double n0 = (z2 * std::pow(s, 2)) / (d * d);
  // s², d² or the product beyond the range of a real, or below the normal
  // range where a square loses its digits: the same value with the ratio
  // taken first, so the size depends on s / d only.
  if (!std::isnormal(s * s) || !std::isnormal(d * d) || !std::isfinite(n0)) n0 = std::pow(z * (s / d), 2);
  return base_size(n0);
}

// Alpha's keys are not compared with the others; a missing one surfaces as value_at's KeyError.
SizeMap _wald_sample_size_mean_map(const SizeMap& half_ci, const SizeMap& sigma, const DomainValue& alpha) {
  const std::vector<Category> keys = _ensure_same_keys({&half_ci, &sigma});
  SizeMap out;
  for (const auto& k : keys) out.set(k, _wald_sample_size_mean_scalar(half_ci.at(k), sigma.at(k), value_at(alpha, k)));
  return out;
}

DomainValue _wald_sample_size_mean(const MeanSizeArgs& a) {
  if (a.half_ci.is_number() && a.sigma.is_number() && a.alpha.is_number())
    return _wald_sample_size_mean_scalar(a.half_ci.number(), a.sigma.number(), a.alpha.number());
  if (a.half_ci.is_map() && a.sigma.is_map() && a.alpha.is_map())
    return _wald_sample_size_mean_map(a.half_ci.map(), a.sigma.map(), a.alpha);
  throw ValueError("Invalid input types");
}

std::pair<double, double> _zcrit_pair(bool two_sides, double alpha, double power, double delta) {
  // A power of 0 or 1 has an infinite quantile and is refused before one is taken.
  _check_open_unit(power, "power");
  if (two_sides && delta == 0.0) return {_zcrit(alpha, true), dist::norm_ppf(power)};
  // With a nonzero margin, both one-sided tests have to succeed: each uses the full alpha, and the
  // chance of failing is shared between them, so a power of 0.8 asks for the 0.9 quantile.
  if (two_sides) return {_zcrit(alpha, false), dist::norm_ppf((1.0 + power) / 2.0)};
  return {_zcrit(alpha, false), dist::norm_ppf(power)};
}

double _wald_sample_size_one_mean_scalar(bool two_sides, double epsilon, double delta, double sigma, double alpha,
                                         double power) {
  _check_finite(delta, "delta");
  _check_finite(epsilon, "epsilon");
  _check_finite(sigma, "sigma");
  const double d0 = delta;
  const double e = std::fabs(epsilon);
  // Delta is only compared with 0 here, so it can be passed before the change of unit below.
  const auto [z_a, z_b] = _zcrit_pair(two_sides, alpha, power, d0);
  // σ and the difference are taken in the problem's own unit, the larger of
  // |delta| and |epsilon| (σ when both are 0), so that the size depends on
  // their ratios only: a σ or a difference of 0 stands for _EPS of that unit,
  // not of whatever unit the caller measures in.
  const double diff = std::fabs(d0 - e);
  const double scale = std::max(std::fabs(d0), e);
  // With delta 0, epsilon 2 and sigma 10 the unit is 2, sigma becomes 5 and the difference 1. At
  // alpha 0.05, power 0.8 and two sides, the size is (2.80 · 5)² = 196.2, so 197.
  const double unit = scale > 0.0 ? scale : (sigma > 0.0 ? sigma : 1.0);
  const double s = _positive_or_eps(sigma / unit);
  // A difference far below its unit may leave the range of a real as a
  // ratio: 0 then, whose size is beyond a real's range and refused.
  const double denom = diff > 0.0 ? diff / unit : _EPS;
  return base_size(scaled_square(z_a + z_b, s, denom));
}

SizeMap _wald_sample_size_one_mean_map(bool two_sides, const DomainValue& epsilon, const DomainValue& delta,
                                       const DomainValue& sigma, const DomainValue& alpha, const DomainValue& power) {
  const SizeMap& e = map_or_type_error(epsilon, "epsilon");
  const SizeMap& d = map_or_type_error(delta, "delta");
  const SizeMap& s = map_or_type_error(sigma, "sigma");
  // Unlike in the proportion maps, alpha and power take part in the key comparison when they are
  // maps; as plain numbers they are passed as null and skipped.
  const std::vector<Category> keys = _ensure_same_keys(
      {&e, &d, &s, alpha.is_map() ? &alpha.map() : nullptr, power.is_map() ? &power.map() : nullptr});
  SizeMap out;
  for (const auto& k : keys)
    out.set(k, _wald_sample_size_one_mean_scalar(two_sides, e.at(k), d.at(k), s.at(k), value_at(alpha, k),
                                                 value_at(power, k)));
  return out;
}

DomainValue _wald_sample_size_one_mean(const OneMeanTestSizeArgs& a) {
  if (a.epsilon.is_number() && a.delta.is_number() && a.sigma.is_number() && a.alpha.is_number() &&
      a.power.is_number())
    return _wald_sample_size_one_mean_scalar(a.two_sides, a.epsilon.number(), a.delta.number(), a.sigma.number(),
                                             a.alpha.number(), a.power.number());
  // Delta and sigma are left out of this test on purpose of the message: the map form names the
  // one that is not a map in a TypeError, while other mixtures end in the ValueError below.
  if (a.epsilon.is_map() && a.alpha.is_map() && a.power.is_map())
    return _wald_sample_size_one_mean_map(a.two_sides, a.epsilon, a.delta, a.sigma, a.alpha, a.power);
  throw ValueError("Invalid input types");
}

// ---------------------------------------------------------------------------
// Two groups

double _choose_kappa(std::optional<double> user_kappa, double default_kappa) {
  // The ratio is n1 / n2. It goes through _positive_or_eps because _wald_two_group_sizes divides a
  // variance by it.
  const double k = user_kappa ? *user_kappa : default_kappa;
  return _positive_or_eps(k);
}

// Keeps p strictly between 0 and 1 so that p (1 − p) does not vanish. NaN fails both comparisons
// and is returned unchanged.
double _prob_clip(double p) {
  if (p <= 0.0) return _EPS;
  if (p >= 1.0) return 1.0 - _EPS;
  return p;
}

namespace {

// The difference, the margin and the caller's ratio are finite numbers, and
// |epsilon| equal to delta needs an infinite size: refused naming both. Values
// that differ, however little, are sized: a difference of 1e-13 in one unit is
// one of 1 in another.
void check_difference(double epsilon, double delta, std::optional<double> kappa) {
  _check_finite(epsilon, "epsilon");
  _check_finite(delta, "delta");
  if (kappa) _check_finite(*kappa, "kappa");
  // Two unequal reals do not subtract to 0 in IEEE arithmetic, so the test below refuses exact
  // equality and nothing else.
  const double denom = delta - std::fabs(epsilon);
  if (!(denom != 0.0))
    throw ValueError(fmt::format("|epsilon| ({}) equals delta ({}): the sample size would be infinite",
                                 real_repr(std::fabs(epsilon)), real_repr(delta)));
}

}  // namespace

// Expects variances and denom in the same unit, and kappa above 0. With v1 = v2 = 0.25, kappa 2,
// denom 0.1, delta 0, alpha 0.05, power 0.8 and two sides, the factor is 0.375, n2 is 0.375 ·
// 784.9 = 294.3, so 295, and n1 is 590.
IntPair _wald_two_group_sizes(double v1, double v2, double kappa, double denom, bool two_sides, double alpha,
                              double power, double delta) {
  const auto [z_a, z_b] = _zcrit_pair(two_sides, alpha, power, delta);
  const double var_factor = v1 / kappa + v2;
  // The callers refuse a zero difference, but dividing by a huge unit can still bring it to 0;
  // infinity then leads to an OverflowError instead of a division by zero.
  const double n2 = std::fabs(denom) > 0.0 ? var_factor * std::pow((z_a + z_b) / denom, 2) : kInf;
  const std::int64_t n2_whole = base_size_int(n2);
  // Taken from the rounded n2, not the real one, so that the first group does not fall below kappa
  // times the second.
  const std::int64_t n1_whole = base_size_int(kappa * static_cast<double>(n2_whole));
  return {n1_whole, n2_whole};
}

IntPair _wald_sample_size_two_props_scalar(bool two_sides, double epsilon, double p1, double p2, double delta,
                                           double alpha, double power, std::optional<double> kappa,
                                           const MemberText& var_mode) {
  _check_open_unit(p1, "prop_1");
  _check_open_unit(p2, "prop_2");
  check_difference(epsilon, delta, kappa);
  const double d0 = delta;
  const double e = std::fabs(epsilon);
  const double pa = _prob_clip(p1);
  const double pb = _prob_clip(p2);
  const double denom = d0 - e;
  double v1 = 0.0;
  double v2 = 0.0;
  double k = 1.0;
  if (var_mode.is(PropVarMode::POOLED_PROP)) {
    // The ratio must be settled first, because the pooled proportion weights the groups by it: k =
    // 2 with 0.6 and 0.3 gives 1.5 / 3 = 0.5 and a variance of 0.25.
    k = _choose_kappa(kappa, 1.0);
    const double ppool = (k * pa + pb) / (k + 1.0);
    v1 = v2 = ppool * (1.0 - ppool);
  } else if (var_mode.is(PropVarMode::ALT_PROPS)) {
    v1 = pa * (1.0 - pa);
    v2 = pb * (1.0 - pb);
    // The default √(v1 / v2) is the ratio with the smallest total for these variances. For
    // proportions 0.5 and 0.1 it is √(0.25 / 0.09) = 1.67, so the more variable group is the
    // larger.
    k = _choose_kappa(kappa, v2 > 0.0 ? std::sqrt(v1 / v2) : 1.0);
  } else if (var_mode.is(PropVarMode::MAX_VAR)) {
    // 0.25 is the largest value of p (1 − p), reached at 0.5, so in this mode the two proportions
    // are checked but do not affect the sizes.
    v1 = v2 = 0.25;
    k = _choose_kappa(kappa, 1.0);
  } else {
    throw ValueError("Invalid var_mode: " + var_mode.text());
  }
  return _wald_two_group_sizes(v1, v2, k, denom, two_sides, alpha, power, d0);
}

// Every domain needs its own kappa here; the defaults that depend on var_mode are reached only
// through the scalar form.
IntPairMap _wald_sample_size_two_props_map(bool two_sides, const SizeMap& epsilon, const SizeMap& p1,
                                           const SizeMap& p2, const SizeMap& delta, const SizeMap& kappa,
                                           const DomainValue& alpha, const DomainValue& power,
                                           const MemberText& var_mode) {
  const std::vector<Category> keys =
      _ensure_same_keys({&epsilon, &p1, &p2, &delta, &kappa, alpha.is_map() ? &alpha.map() : nullptr,
                         power.is_map() ? &power.map() : nullptr});
  IntPairMap out;
  for (const auto& k : keys)
    out.set(k, _wald_sample_size_two_props_scalar(two_sides, epsilon.at(k), p1.at(k), p2.at(k), delta.at(k),
                                                  value_at(alpha, k), value_at(power, k), kappa.at(k), var_mode));
  return out;
}

TwoGroupSizes _wald_sample_size_two_props(const TwoPropsSizeArgs& a) {
  if (a.epsilon.is_number() && a.delta.is_number() && a.prop_1.is_number() && a.prop_2.is_number() &&
      (!a.kappa || a.kappa->is_number()) && a.alpha.is_number() && a.power.is_number()) {
    return _wald_sample_size_two_props_scalar(
        a.two_sides, a.epsilon.number(), a.prop_1.number(), a.prop_2.number(), a.delta.number(), a.alpha.number(),
        a.power.number(), a.kappa ? std::optional<double>(a.kappa->number()) : std::nullopt, a.var_mode);
  }
  // A map call must supply kappa, while the number call above may leave it unset.
  if (a.epsilon.is_map() && a.delta.is_map() && a.prop_1.is_map() && a.prop_2.is_map() && a.kappa &&
      a.kappa->is_map() && a.alpha.is_map() && a.power.is_map()) {
    return _wald_sample_size_two_props_map(a.two_sides, a.epsilon.map(), a.prop_1.map(), a.prop_2.map(),
                                           a.delta.map(), a.kappa->map(), a.alpha, a.power, a.var_mode);
  }
  throw ValueError("Invalid input types");
}

// With sigma_1 10, epsilon 5, delta 0, alpha 0.05, power 0.8, two sides and equal variances, the
// difference is half a unit and each group needs 2 · 7.85 / 0.25 = 62.8, so 63.
IntPair _wald_sample_size_two_means_scalar(bool two_sides, double epsilon, double delta, double sigma_1, double alpha,
                                           double power, std::optional<double> sigma_2, std::optional<double> kappa,
                                           const MemberText& var_mode) {
  _check_positive(sigma_1, "sigma_1");
  if (sigma_2) _check_positive(*sigma_2, "sigma_2");
  check_difference(epsilon, delta, kappa);
  const double d0 = delta;
  const double e = std::fabs(epsilon);
  const double s1 = _positive_or_eps(sigma_1);
  // An unset second deviation is taken as equal to the first. In the equal-variance mode a given
  // one is checked but otherwise not used.
  const double s2 = _positive_or_eps(sigma_2 ? *sigma_2 : s1);
  const bool equal = var_mode.is(MeanVarMode::EQUAL_VAR);
  // The deviations and the difference are taken in units of the larger
  // deviation: the sizes depend on their ratios only, and a deviation of a
  // tiny or huge unit (whose square would leave the range of a real) gives
  // the sizes it gives in any other unit.
  const double unit = equal ? s1 : std::max(s1, s2);
  const double r1 = s1 / unit;
  const double r2 = s2 / unit;
  const double denom = (d0 - e) / unit;
  double v1 = 0.0;
  double v2 = 0.0;
  double k = 1.0;
  if (equal) {
    v1 = v2 = r1 * r1;
    k = _choose_kappa(kappa, 1.0);
  } else if (var_mode.is(MeanVarMode::UNEQUAL_VAR)) {
    v1 = r1 * r1;
    v2 = r2 * r2;
    // The same smallest-total ratio as for proportions, here straight from the deviations: 20 and
    // 10 give kappa 2.
    k = _choose_kappa(kappa, s1 / s2);
  } else {
    throw ValueError("Invalid var_mode: " + var_mode.text());
  }
  return _wald_two_group_sizes(v1, v2, k, denom, two_sides, alpha, power, d0);
}

IntPairMap _wald_sample_size_two_means_map(bool two_sides, const SizeMap& epsilon, const SizeMap& delta,
                                           const SizeMap& sigma_1, const SizeMap* sigma_2, const SizeMap* kappa,
                                           const DomainValue& alpha, const DomainValue& power,
                                           const MemberText& var_mode) {
  // Unset sigma_2 and kappa arrive as null and are skipped. Alpha and power are not compared; a
  // key missing there is reported by value_at.
  const std::vector<Category> keys = _ensure_same_keys({&epsilon, &delta, &sigma_1, kappa, sigma_2});
  IntPairMap out;
  for (const auto& k : keys) {
    const std::optional<double> s2 = sigma_2 ? std::optional<double>(sigma_2->at(k)) : std::nullopt;
    const std::optional<double> kp = kappa ? std::optional<double>(kappa->at(k)) : std::nullopt;
    out.set(k, _wald_sample_size_two_means_scalar(two_sides, epsilon.at(k), delta.at(k), sigma_1.at(k),
                                                  value_at(alpha, k), value_at(power, k), s2, kp, var_mode));
  }
  return out;
}

TwoGroupSizes _wald_sample_size_two_means(const TwoMeansSizeArgs& a) {
  // The flag is the only source of the variance mode, so the scalar's "Invalid var_mode" error
  // cannot arise from this entry.
  const MemberText mode = a.equal_var ? MemberText(MeanVarMode::EQUAL_VAR) : MemberText(MeanVarMode::UNEQUAL_VAR);
  if (a.epsilon.is_number() && a.delta.is_number() && a.sigma_1.is_number() &&
      (!a.sigma_2 || a.sigma_2->is_number()) && a.alpha.is_number() && a.power.is_number()) {
    std::optional<double> kappa;
    if (a.alloc_ratio) kappa = a.alloc_ratio->number();
    return _wald_sample_size_two_means_scalar(a.two_sides, a.epsilon.number(), a.delta.number(), a.sigma_1.number(),
                                              a.alpha.number(), a.power.number(),
                                              a.sigma_2 ? std::optional<double>(a.sigma_2->number()) : std::nullopt,
                                              kappa, mode);
  }
  // The remaining arguments are checked one by one below, so a number among them gives a TypeError
  // with its name.
  if (a.epsilon.is_map() && a.alpha.is_map() && a.power.is_map()) {
    const SizeMap& delta = map_or_type_error(a.delta, "delta");
    const SizeMap& sigma_1 = map_or_type_error(a.sigma_1, "sigma_1");
    // These pointers refer into the caller's arguments and are used only during this call; null
    // stands for unset.
    const SizeMap* sigma_2 = a.sigma_2 ? &map_or_type_error(*a.sigma_2, "sigma_2") : nullptr;
    const SizeMap* kappa = a.alloc_ratio ? &map_or_type_error(*a.alloc_ratio, "alloc_ratio") : nullptr;
    return _wald_sample_size_two_means_map(a.two_sides, a.epsilon.map(), delta, sigma_1, sigma_2, kappa, a.alpha,
                                           a.power, mode);
  }
  throw ValueError("Invalid input types");
}

// ---------------------------------------------------------------------------
// Paired adjustments

PairSizes::PairSizes(const IntPairMap& m) : v_(SizePairMap{}) {
  // The initialiser has already put a map in the variant, so this get cannot fail. Counts up to
  // 2^53 convert to double exactly.
  auto& out = std::get<SizePairMap>(v_);
  for (const auto& [k, p] : m) out.set(k, SizePair(static_cast<double>(p.first), static_cast<double>(p.second)));
}

PairSizes::PairSizes(const PairResult& r) {
  if (const auto* p = std::get_if<SizePair>(&r)) {
    v_ = *p;
  } else {
    v_ = std::get<SizePairMap>(r);
  }
}

PairSizes::PairSizes(const TwoGroupSizes& r) {
  // Lets the result of a two-group sizing go straight into the paired adjustments, whichever form
  // it has.
  if (const auto* p = std::get_if<IntPair>(&r)) {
    *this = PairSizes(*p);
  } else {
    *this = PairSizes(std::get<IntPairMap>(r));
  }
}

SizePair PairSizes::pair() const {
  // One number stands for two groups of that same size.
  if (const auto* x = std::get_if<double>(&v_)) return {*x, *x};
  if (const auto* p = std::get_if<SizePair>(&v_)) return *p;
  throw TypeError("expected a size pair or a number, got a per-domain map");
}

PairInput::PairInput(const DomainValue& v) {
  if (v.is_map()) {
    Map m;
    for (const auto& [k, x] : v.map()) m.set(k, Entry(x));
    v_ = std::move(m);
  } else {
    v_ = v.number();
  }
}

PairInput::PairInput(const PopSize& v) {
  if (v.is_map()) {
    Map m;
    // A domain whose population is unset keeps an empty entry, so it is distinguished from a
    // domain that is missing and later gets no correction.
    for (const auto& [k, x] : v.map()) m.set(k, x ? Entry(*x) : Entry());
    v_ = std::move(m);
  } else if (v.is_number()) {
    // An unset population assigns nothing, and the member keeps its default.
    v_ = v.number();
  }
}

// Reads the value shared by all domains; apply_pairs calls it only when the input is not a map.
PairInput::Entry PairInput::entry() const {
  if (std::holds_alternative<std::monostate>(v_)) return std::nullopt;
  if (const auto* x = std::get_if<double>(&v_)) return Entry(*x);
  if (const auto* p = std::get_if<SizePair>(&v_)) return Entry(*p);
  throw TypeError("expected a number or a pair, got a per-domain map");
}

namespace {

// A design-input entry as one value per group; unset stays unset.
std::pair<std::optional<double>, std::optional<double>> entry_pair(const PairInput::Entry& e) {
  if (!e) return {std::nullopt, std::nullopt};
  if (const auto* x = std::get_if<double>(&*e)) return {*x, *x};
  const auto& p = std::get<SizePair>(*e);
  return {p.first, p.second};
}

// An unset population has a meaning, no correction, but an unset design effect or response rate
// has none and is refused.
double required(const std::optional<double>& x, std::string_view what) {
  if (!x) throw TypeError(fmt::format("{} must be a number, not unset", what));
  return *x;
}

using PairRule = std::function<double(double, std::optional<double>)>;

PairResult apply_pairs(const PairSizes& n, const PairInput& input, std::string_view n_name,
                       std::string_view input_name, const PairRule& rule) {
  // Each group's rule runs in a statement of its own, so the first group's error is thrown first;
  // as arguments of one call their order would be unspecified.
  const auto one = [&rule](const SizePair& sizes, const PairInput::Entry& e) {
    const auto [a, b] = entry_pair(e);
    const double first = rule(sizes.first, a);
    const double second = rule(sizes.second, b);
    return SizePair(first, second);
  };
  if (!n.is_map() && !input.is_map()) return one(n.pair(), input.entry());
  if (n.is_map() && input.is_map()) check_domain_keys(n.map(), input.map(), n_name, input_name);
  SizePairMap out;
  if (n.is_map()) {
    // Two levels of "unset" meet here. The outer one means that the input is a map to be looked up
    // per key; an empty entry inside a set outer one is a shared value that is itself unset.
    const std::optional<PairInput::Entry> shared =
        input.is_map() ? std::nullopt : std::optional<PairInput::Entry>(input.entry());
    for (const auto& [k, sizes] : n.map()) out.set(k, one(sizes, shared ? *shared : input.map().at(k)));
  } else {
    // One pair of sizes is reused for every domain of the input.
    const SizePair sizes = n.pair();
    for (const auto& [k, e] : input.map()) out.set(k, one(sizes, e));
  }
  return out;
}

}  // namespace

// The correction is applied to each group with its own population, and a group whose population is
// unset is only rounded up.
PairResult _apply_fpc_srswor_pair(const PairFpcArgs& args) {
  return apply_pairs(args.n0, args.pop_size, "n0", "pop_size",
                     [](double n, std::optional<double> big_n) { return fpc_one(n, big_n); });
}

PairResult _apply_deff_pair(const PairDeffArgs& args) {
  return apply_pairs(args.n, args.deff, "n", "deff", [](double n, std::optional<double> deff) {
    const double d = required(deff, "deff");
    check_deff(d, real_repr(d));
    return deff_one(n, d);
  });
}

// Sizes (385, 300) with rates (0.5, 0.75) give (770, 400). Without strict, a bad rate in one group
// leaves that group's size unadjusted and does not affect the other.
PairResult _apply_nonresponse_pair(const PairNonresponseArgs& args) {
  const bool strict = args.strict;
  return apply_pairs(args.n, args.resp_rate, "n", "resp_rate", [strict](double n, std::optional<double> rate) {
    const double r = required(rate, "resp_rate");
    if (std::isfinite(r) && valid_rate(r)) return _ceil_size(n / r);
    if (strict) throw ValueError("Invalid response rate: " + real_repr(r) + " (must be finite and in (0, 1]).");
    return _ceil_size(n);
  });
}

}  // namespace oru::engine::size_and_power
