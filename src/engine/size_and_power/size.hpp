#pragma once
// Sample sizes for survey planning: base sizes for one proportion (Wald,
// Fleiss, Wilson), one mean, and two groups (proportions or means), and their
// adjustments for a finite population, a design effect and non-response.
//
// Every formula takes plain numbers or per-domain maps (one value per
// stratum) and answers in the same shape: a number gives a number, maps give
// a new map. Every stage rounds its result up to a whole number with no
// tolerance (100 × 1.1 computes 110.00000000000001 and gives 111), and a base
// size is at least 1: no number of units below one meets an objective, so a
// formula whose value is below 1 (a huge margin, or a value that underflows
// to 0) gives 1. A size that is infinite fails with oru::OverflowError, one
// that is NaN with oru::ValueError; a two-group size beyond the range of a
// 64-bit integer fails with oru::OverflowError too. An input that is NaN or
// infinite is refused before any computation (oru::ValueError naming it).
//
//   using namespace oru::engine::size_and_power;
//   double n0 = _wald_sample_size_prop({.target = 0.5, .half_ci = 0.05}).number();  // 385
//   double n1 = _apply_fpc_srswor({.n0 = n0, .pop_size = 1000}).number();           // 279
//
// The keys of a map result follow the first map's order.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "oru/category.hpp"
#include "oru/core/enumerations.hpp"
#include "engine/size_and_power/zcrit.hpp"
#include "oru/size/values.hpp"

namespace oru::engine::size_and_power {

using SizeMap = CategoryMap<double>;

// The values the formulas take and return (oru/size/values.hpp).
using DomainValue = ::oru::SizeValue;
using PopSize = ::oru::PopSizeValue;
using MemberText = ::oru::MethodChoice;

// ---------------------------------------------------------------------------
// Shared rules

/// Rounds a size up (no tolerance). OverflowError for an infinite size,
/// ValueError for NaN.
[[nodiscard]] double _ceil_size(double x);
/// The same, held as an integer; OverflowError beyond the 64-bit range.
[[nodiscard]] std::int64_t _ceil_size_int(double x);

/// ValueError "<name> must be in (0,1); got <x>" unless 0 < x < 1 (NaN
/// fails): a proportion, or a power, given as a percentage is refused here
/// instead of turning into a negative or infinite size.
void _check_open_unit(const Number& x, std::string_view name);
/// ValueError "<name> must be finite and > 0; got <x>" (NaN fails).
void _check_positive(const Number& x, std::string_view name);
/// ValueError "<name> must be a finite number; got <x>" for NaN and the
/// infinities: a mean, a difference or a margin of any sign.
void _check_finite(const Number& x, std::string_view name);

/// The key set of the first key list given (nullptr entries skipped);
/// KeyError "All provided maps must share identical keys" when another
/// differs as a set. Empty when none is given.
[[nodiscard]] std::vector<Category> _ensure_same_keys(std::initializer_list<const SizeMap*> maps);

// ---------------------------------------------------------------------------
// One-group adjustments

struct FpcArgs {
  DomainValue n0;
  PopSize pop_size;
};
/// N · n0 / (N + n0 − 1), rounded up; an unset, zero or negative N (or a
/// non-positive denominator) leaves n0 rounded up. ValueError "Invalid
/// population size: nan (must be finite)." for a NaN or infinite N.
[[nodiscard]] DomainValue _apply_fpc_srswor(const FpcArgs& args);

struct DeffArgs {
  DomainValue n;
  DomainValue deff;
};
/// deff · n rounded up when deff > 0; a deff of 0 leaves n rounded up.
/// ValueError for a design effect that is negative or not finite.
[[nodiscard]] DomainValue _apply_deff(const DeffArgs& args);

struct NonresponseArgs {
  DomainValue n;
  DomainValue resp_rate;
  /// Refuse a rate outside (0, 1] (ValueError) instead of leaving n unadjusted.
  bool strict = false;
};
/// n / resp_rate rounded up for a rate in (0, 1].
[[nodiscard]] DomainValue _apply_nonresponse(const NonresponseArgs& args);

// ---------------------------------------------------------------------------
// One-proportion and one-mean base sizes

struct PropSizeArgs {
  /// The expected proportion.
  DomainValue target;
  /// The half-width of the two-sided confidence interval.
  DomainValue half_ci;
  DomainValue alpha = 0.05;
};

/// n0 = z² p (1 − p) / d². The Wald and Fleiss sizes refuse a target outside
/// (0, 1) and a half-width that is not finite and above 0 (ValueError naming
/// the argument).
[[nodiscard]] DomainValue _wald_sample_size_prop(const PropSizeArgs& args);
[[nodiscard]] double _wald_sample_size_prop_scalar(double target, double half_ci, double alpha);
[[nodiscard]] SizeMap _wald_sample_size_prop_map(const SizeMap& target, const DomainValue& half_ci,
                                                 const DomainValue& alpha);

/// The Fleiss factor of (p, d); ValueError "Invalid (p, d) for Fleiss factor."
[[nodiscard]] double _fleiss_factor_scalar(double p, double d);
[[nodiscard]] DomainValue _fleiss_sample_size_prop(const PropSizeArgs& args);
[[nodiscard]] double _fleiss_sample_size_prop_scalar(double target, double half_ci, double alpha);
[[nodiscard]] SizeMap _fleiss_sample_size_prop_map(const SizeMap& target, const DomainValue& half_ci,
                                                   const DomainValue& alpha);

/// The size at which the Wilson score interval has half-width d; ValueError
/// for a target that is not a finite number.
[[nodiscard]] DomainValue _wilson_sample_size_prop(const PropSizeArgs& args);
[[nodiscard]] double _wilson_sample_size_prop_scalar(double target, double half_ci, double alpha);
[[nodiscard]] SizeMap _wilson_sample_size_prop_map(const SizeMap& target, const DomainValue& half_ci,
                                                   const DomainValue& alpha);

struct MeanSizeArgs {
  DomainValue half_ci;
  DomainValue sigma;
  DomainValue alpha = 0.05;
};
/// n0 = z² σ² / d²; ValueError unless the half-width and σ are finite and above 0.
[[nodiscard]] DomainValue _wald_sample_size_mean(const MeanSizeArgs& args);
[[nodiscard]] double _wald_sample_size_mean_scalar(double half_ci, double sigma, double alpha);
[[nodiscard]] SizeMap _wald_sample_size_mean_map(const SizeMap& half_ci, const SizeMap& sigma,
                                                 const DomainValue& alpha);

struct OneMeanTestSizeArgs {
  bool two_sides;
  DomainValue epsilon;
  DomainValue delta;
  DomainValue sigma;
  DomainValue alpha;
  DomainValue power;
};
/// n0 = ((z_a + z_b) σ / |delta − |epsilon||)², with a σ or a denominator of
/// 0 (or below) taken as _EPS times the problem's unit (the larger of |delta|
/// and |epsilon|, else σ, else 1), so that the size is the same in any unit;
/// ValueError for an epsilon, delta or σ that is not a finite number.
[[nodiscard]] DomainValue _wald_sample_size_one_mean(const OneMeanTestSizeArgs& args);
[[nodiscard]] double _wald_sample_size_one_mean_scalar(bool two_sides, double epsilon, double delta, double sigma,
                                                       double alpha, double power);
[[nodiscard]] SizeMap _wald_sample_size_one_mean_map(bool two_sides, const DomainValue& epsilon,
                                                     const DomainValue& delta, const DomainValue& sigma,
                                                     const DomainValue& alpha, const DomainValue& power);

// ---------------------------------------------------------------------------
// Two-group base sizes: pairs (n1, n2), group 1 first, n1 = ceil(kappa · n2).

using IntPair = std::pair<std::int64_t, std::int64_t>;
using IntPairMap = CategoryMap<IntPair>;
using TwoGroupSizes = std::variant<IntPair, IntPairMap>;

/// The critical values (z_a, z_b) of a two-group or one-mean test.
/// ValueError "power must be in (0,1); got …" for a power outside (0, 1): a
/// power of 0 or 1 would need an infinite size.
[[nodiscard]] std::pair<double, double> _zcrit_pair(bool two_sides, double alpha, double power, double delta);
/// The allocation ratio: the caller's when given, else the default; _EPS when
/// that is 0, negative or NaN (a positive ratio is kept however small).
[[nodiscard]] double _choose_kappa(std::optional<double> user_kappa, double default_kappa);
/// A probability of 0 (or below) taken as _EPS, one of 1 (or above) as
/// 1 − _EPS, so that it keeps a non-zero variance; any other value, NaN
/// included, passes unchanged.
[[nodiscard]] double _prob_clip(double p);
/// n2 = ceil((v1 / kappa + v2) ((z_a + z_b) / denom)²), n1 = ceil(kappa n2),
/// each at least 1; a denom of 0 (or NaN) gives an infinite size
/// (OverflowError).
[[nodiscard]] IntPair _wald_two_group_sizes(double v1, double v2, double kappa, double denom, bool two_sides,
                                            double alpha, double power, double delta);

// The two-group sizes refuse proportions outside (0, 1), standard deviations
// that are not finite and above 0, an epsilon, delta or kappa that is not a
// finite number, a difference whose size equals the margin (|epsilon| =
// delta, which needs an infinite size), and a var_mode that is none of the
// mode's members ("Invalid var_mode: <text>"), each with a ValueError.

struct TwoPropsSizeArgs {
  bool two_sides = true;
  /// The expected difference; only its size counts.
  DomainValue epsilon;
  DomainValue prop_1;
  DomainValue prop_2;
  /// The margin; 0 tests for no difference.
  DomainValue delta = 0.0;
  /// n1 / n2; unset takes the variance mode's default.
  std::optional<DomainValue> kappa{};
  DomainValue alpha = 0.05;
  DomainValue power = 0.8;
  MemberText var_mode = PropVarMode::ALT_PROPS;
};
[[nodiscard]] TwoGroupSizes _wald_sample_size_two_props(const TwoPropsSizeArgs& args);
[[nodiscard]] IntPair _wald_sample_size_two_props_scalar(bool two_sides, double epsilon, double p1, double p2,
                                                         double delta, double alpha, double power,
                                                         std::optional<double> kappa = std::nullopt,
                                                         const MemberText& var_mode = PropVarMode::ALT_PROPS);
[[nodiscard]] IntPairMap _wald_sample_size_two_props_map(bool two_sides, const SizeMap& epsilon, const SizeMap& p1,
                                                         const SizeMap& p2, const SizeMap& delta,
                                                         const SizeMap& kappa, const DomainValue& alpha,
                                                         const DomainValue& power,
                                                         const MemberText& var_mode = PropVarMode::ALT_PROPS);

struct TwoMeansSizeArgs {
  bool two_sides = true;
  DomainValue epsilon;
  DomainValue delta = 0.0;
  DomainValue sigma_1;
  /// Unset: the same as sigma_1.
  std::optional<DomainValue> sigma_2{};
  /// true: both groups with sigma_1's variance; false: each its own.
  bool equal_var = true;
  /// n1 / n2; unset takes the variance assumption's default (1, or sigma_1 / sigma_2).
  std::optional<DomainValue> alloc_ratio{};
  DomainValue alpha = 0.05;
  DomainValue power = 0.8;
};
[[nodiscard]] TwoGroupSizes _wald_sample_size_two_means(const TwoMeansSizeArgs& args);
[[nodiscard]] IntPair _wald_sample_size_two_means_scalar(bool two_sides, double epsilon, double delta, double sigma_1,
                                                         double alpha, double power,
                                                         std::optional<double> sigma_2 = std::nullopt,
                                                         std::optional<double> kappa = std::nullopt,
                                                         const MemberText& var_mode = MeanVarMode::EQUAL_VAR);
[[nodiscard]] IntPairMap _wald_sample_size_two_means_map(bool two_sides, const SizeMap& epsilon, const SizeMap& delta,
                                                         const SizeMap& sigma_1, const SizeMap* sigma_2,
                                                         const SizeMap* kappa, const DomainValue& alpha,
                                                         const DomainValue& power,
                                                         const MemberText& var_mode = MeanVarMode::EQUAL_VAR);

// ---------------------------------------------------------------------------
// Paired adjustments: the one-group rules applied to each group of a pair.

using SizePair = std::pair<double, double>;
using SizePairMap = CategoryMap<SizePair>;
using PairResult = std::variant<SizePair, SizePairMap>;

/// The sizes to adjust: a pair, a number (the same for both groups) or a
/// per-domain map of pairs.
class PairSizes {
 public:
  template <class T>
    requires std::is_arithmetic_v<T>
  PairSizes(T x) : v_(static_cast<double>(x)) {}  // NOLINT(google-explicit-constructor)
  PairSizes(SizePair p) : v_(p) {}                 // NOLINT(google-explicit-constructor)
  PairSizes(const IntPair& p)                      // NOLINT(google-explicit-constructor)
      : v_(SizePair(static_cast<double>(p.first), static_cast<double>(p.second))) {}
  PairSizes(SizePairMap m) : v_(std::move(m)) {}  // NOLINT(google-explicit-constructor)
  PairSizes(const IntPairMap& m);                  // NOLINT(google-explicit-constructor)
  PairSizes(const PairResult& r);                  // NOLINT(google-explicit-constructor)
  PairSizes(const TwoGroupSizes& r);               // NOLINT(google-explicit-constructor)

  [[nodiscard]] bool is_map() const noexcept { return std::holds_alternative<SizePairMap>(v_); }
  [[nodiscard]] const SizePairMap& map() const { return std::get<SizePairMap>(v_); }
  /// The pair (a number stands for both groups); TypeError for a map.
  [[nodiscard]] SizePair pair() const;

 private:
  std::variant<double, SizePair, SizePairMap> v_;
};

/// A design input of the paired adjustments: unset (population size only),
/// a number, a pair (one value per group) or a per-domain map of these.
class PairInput {
 public:
  using Entry = std::optional<std::variant<double, SizePair>>;
  using Map = CategoryMap<Entry>;

  PairInput() = default;
  PairInput(std::nullopt_t) {}  // NOLINT(google-explicit-constructor)
  template <class T>
    requires std::is_arithmetic_v<T>
  PairInput(T x) : v_(static_cast<double>(x)) {}  // NOLINT(google-explicit-constructor)
  PairInput(SizePair p) : v_(p) {}                 // NOLINT(google-explicit-constructor)
  PairInput(Map m) : v_(std::move(m)) {}           // NOLINT(google-explicit-constructor)
  PairInput(const DomainValue& v);                 // NOLINT(google-explicit-constructor)
  PairInput(const PopSize& v);                     // NOLINT(google-explicit-constructor)

  [[nodiscard]] bool is_map() const noexcept { return std::holds_alternative<Map>(v_); }
  [[nodiscard]] const Map& map() const { return std::get<Map>(v_); }
  /// The value outside a map (unset, a number or a pair); TypeError for a map.
  [[nodiscard]] Entry entry() const;

 private:
  std::variant<std::monostate, double, SizePair, Map> v_;
};

struct PairFpcArgs {
  PairSizes n0;
  PairInput pop_size;
};
[[nodiscard]] PairResult _apply_fpc_srswor_pair(const PairFpcArgs& args);

struct PairDeffArgs {
  PairSizes n;
  PairInput deff;
};
[[nodiscard]] PairResult _apply_deff_pair(const PairDeffArgs& args);

struct PairNonresponseArgs {
  PairSizes n;
  PairInput resp_rate;
  bool strict = false;
};
[[nodiscard]] PairResult _apply_nonresponse_pair(const PairNonresponseArgs& args);

}  // namespace oru::engine::size_and_power
