#pragma once
// Power of large-sample z tests: one proportion, two proportions, one mean
// with a known standard deviation, and a mean difference.
//
// Every function takes its planning values in one of three forms and answers
// in the same form:
//   a number          -> one power (double)
//   a numeric array   -> one power per element (std::vector<double>)
//   a per-domain map  -> one power per domain (CategoryMap<double>)
// The data arguments of one call must all be of one kind; mixed kinds are
// refused with oru::TypeError. Arrays combine element by element; an array of
// one element, or a number given as an option, applies to every element.
//
//   using namespace oru::engine::size_and_power;
//   double p = std::get<double>(power_for_one_proportion(0.5, 0.6, 100));         // 0.521415
//   auto per_domain = power_for_one_mean(CategoryMap<double>{{"a", 100.0}}, ...);  // a map
//
// Testing types are "two-sided", "less" and "greater". The one-proportion and
// one-mean functions and the helpers match them exactly (letter case
// included); the two-proportion function lower-cases first. A text that
// matches none is refused with oru::ValueError; it never selects a tail.
//
// A planning value (proportion, mean, difference, standard deviation, size)
// that is NaN or infinite is refused in every form with oru::ValueError
// "mean_0 must be a finite number; got nan" (per element as mean_0[1], per
// key as mean_0['a']); for the mean difference after the level's check.
//
// A power that cannot be computed is NaN. The map forms, and the number forms
// of the two-proportion, one-mean and mean-difference functions, report
// min(1, max(0, power)), which turns NaN into 0; the number form of the
// one-proportion power is not clamped; the array forms clip to [0, 1] and
// keep NaN. Sizes are reals and are never rounded.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "oru/category.hpp"
#include "engine/size_and_power/zcrit.hpp"

namespace oru::engine::size_and_power {

using PowerArray = std::vector<double>;
using PowerMap = CategoryMap<double>;
/// A number, an array of reals or a per-domain map of reals.
using PowerResult = std::variant<double, PowerArray, PowerMap>;

/// One data argument (or option) of the power functions: a number, a numeric
/// array or a per-domain map of numbers. Values are held as 64-bit reals.
class PowerArg {
 public:
  template <class T>
    requires std::is_arithmetic_v<T>
  PowerArg(T x) : v_(static_cast<double>(x)) {}  // NOLINT(google-explicit-constructor)
  PowerArg(PowerArray a) : v_(std::move(a)) {}   // NOLINT(google-explicit-constructor)
  PowerArg(std::span<const double> a) : v_(PowerArray(a.begin(), a.end())) {}  // NOLINT
  template <class T>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, double>)
  PowerArg(const std::vector<T>& a) : v_(PowerArray(a.begin(), a.end())) {}  // NOLINT
  PowerArg(PowerMap m) : v_(std::move(m)) {}  // NOLINT(google-explicit-constructor)
  template <class T>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, double>)
  PowerArg(const CategoryMap<T>& m) : v_(PowerMap{}) {  // NOLINT
    auto& out = std::get<PowerMap>(v_);
    for (const auto& [k, v] : m) out.set(k, static_cast<double>(v));
  }
  PowerArg(PowerResult r) : v_(std::move(r)) {}  // NOLINT(google-explicit-constructor)

  [[nodiscard]] bool is_number() const noexcept { return std::holds_alternative<double>(v_); }
  [[nodiscard]] bool is_array() const noexcept { return std::holds_alternative<PowerArray>(v_); }
  [[nodiscard]] bool is_map() const noexcept { return std::holds_alternative<PowerMap>(v_); }
  [[nodiscard]] double number() const { return std::get<double>(v_); }
  [[nodiscard]] const PowerArray& array() const { return std::get<PowerArray>(v_); }
  [[nodiscard]] const PowerMap& map() const { return std::get<PowerMap>(v_); }
  [[nodiscard]] const PowerResult& value() const noexcept { return v_; }

 private:
  PowerResult v_;
};

// ---------------------------------------------------------------------------
// Helpers shared by the array forms

/// The critical value of a testing type: the upper-tail quantile of alpha / 2
/// for "two-sided", of alpha for "less" and "greater". A number gives a
/// double, an array an array of the same length. oru::ValueError "alpha must
/// be in (0,1)" for any level outside (0, 1), NaN included; oru::ValueError
/// for any other testing type (exact match); oru::TypeError for a map.
[[nodiscard]] PowerResult _zcrit_from_type(const PowerArg& alpha, std::string_view testing_type);

/// The power of a z test from its standardised effect and critical value,
/// element by element: "two-sided" Φ(λ − zc) + Φ(−λ − zc), "greater"
/// 1 − Φ(zc − λ), "less" Φ(−zc − λ); clipped to [0, 1], NaN kept.
/// oru::ValueError for any other testing type.
[[nodiscard]] PowerArray _power_from_lam_array(const PowerArg& lam, const PowerArg& zc,
                                               std::string_view testing_type);

/// The unpooled standard error of a difference of two proportions,
/// sqrt(pa (1 − pa) / na + pb (1 − pb) / nb), element by element; a zero size
/// gives an infinite term, a negative sum NaN, silently.
[[nodiscard]] PowerArray _se_two_props_array(const PowerArg& pa, const PowerArg& pb, const PowerArg& na,
                                             const PowerArg& nb);

/// Splits totals between two groups with ratio r = n_b / n_a (equal halves
/// without a ratio): n_a = t / (1 + r), n_b = t − n_a. Not rounded, not checked.
[[nodiscard]] std::pair<PowerArray, PowerArray> _split_total_to_groups_array(const PowerArg& total,
                                                                             const std::optional<PowerArg>& ratio);

// ---------------------------------------------------------------------------
// Power of a mean difference (two-sided, or one-sided in the direction of the
// sign of delta). The level is checked first in every form: ValueError
// "alpha must be in (0,1)".

[[nodiscard]] double calculate_power_number(bool two_sides, double delta, double sigma, double samp_size,
                                            double alpha);
[[nodiscard]] PowerArray calculate_power_array(bool two_sides, const PowerArg& delta, const PowerArg& sigma,
                                               const PowerArg& samp_size, double alpha);
/// KeyError "delta, sigma, and samp_size must have identical keys".
[[nodiscard]] PowerMap calculate_power_map(bool two_sides, const PowerMap& delta, const PowerMap& sigma,
                                           const PowerMap& samp_size, double alpha);
/// Dispatches on the kinds of delta, sigma and samp_size; TypeError "delta,
/// sigma, samp_size must all be scalars, all ndarrays, or all dicts with
/// identical keys." for mixed kinds.
[[nodiscard]] PowerResult calculate_power(bool two_sides, const PowerArg& delta, const PowerArg& sigma,
                                          const PowerArg& samp_size, double alpha);

// ---------------------------------------------------------------------------
// Power for one proportion

struct OnePropPowerOptions {
  /// true: arcsine effect 2 asin(√p1) − 2 asin(√p0) times √n; false: the plain
  /// z statistic with the variance under p1.
  bool arcsin = true;
  std::string testing_type = "two-sided";
  /// A number; in the array form also an array (one level per element).
  PowerArg alpha = 0.05;
};

/// NaN for a proportion outside [0, 1] or a size not above 0; not clamped.
[[nodiscard]] double power_for_one_proportion_number(double prop_0, double prop_1, double samp_size,
                                                     const OnePropPowerOptions& options = {});
/// Proportions of 0 (or below) and 1 (or above) taken as ε and 1 − ε, sizes
/// not above 0 as ε; the powers clipped to [0, 1].
[[nodiscard]] PowerArray power_for_one_proportion_array(const PowerArg& prop_0, const PowerArg& prop_1,
                                                        const PowerArg& samp_size,
                                                        const OnePropPowerOptions& options = {});
/// KeyError "prop_0, prop_1, and samp_size must share identical keys".
[[nodiscard]] PowerMap power_for_one_proportion_map(const PowerMap& prop_0, const PowerMap& prop_1,
                                                    const PowerMap& samp_size,
                                                    const OnePropPowerOptions& options = {});
/// TypeError "prop_0, prop_1, samp_size must all be scalars, all ndarrays, or
/// all dicts with identical keys." for mixed kinds.
[[nodiscard]] PowerResult power_for_one_proportion(const PowerArg& prop_0, const PowerArg& prop_1,
                                                   const PowerArg& samp_size,
                                                   const OnePropPowerOptions& options = {});

// ---------------------------------------------------------------------------
// Power for two proportions (unpooled standard error)

struct TwoPropsPowerOptions {
  /// Total size of both groups, split by `ratio` (n_b / n_a; halves when unset).
  std::optional<PowerArg> samp_size{};
  /// Each value finite and > 0 where it splits a total: ValueError "ratio must
  /// be finite and > 0; got 0.0" (per element or key as ratio[1], ratio['a']).
  std::optional<PowerArg> ratio{};
  /// Per-group sizes; used (and samp_size, ratio ignored) when both are of
  /// the proportions' kind.
  std::optional<PowerArg> samp_size_a{};
  std::optional<PowerArg> samp_size_b{};
  /// "two-sided", "less" or "greater", in any letter case.
  std::string testing_type = "two-sided";
  PowerArg alpha = 0.05;
};

[[nodiscard]] PowerResult power_for_two_proportions(const PowerArg& prop_a, const PowerArg& prop_b,
                                                    const TwoPropsPowerOptions& options = {});

// ---------------------------------------------------------------------------
// Power for one mean with a known standard deviation

struct OneMeanPowerOptions {
  std::string testing_type = "two-sided";
  PowerArg alpha = 0.05;
};

[[nodiscard]] PowerResult power_for_one_mean(const PowerArg& mean_0, const PowerArg& mean_1, const PowerArg& sigma,
                                             const PowerArg& samp_size, const OneMeanPowerOptions& options = {});

}  // namespace oru::engine::size_and_power
