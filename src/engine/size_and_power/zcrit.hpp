#pragma once
// What the sample-size formulas and the power functions share: the floor
// constant and the checked normal critical value.
namespace oru::engine::size_and_power {

/// What a quantity that must stay positive is taken as when it is 0, below 0
/// or NaN. A positive value is never raised to it: the sizes depend on the
/// ratios of their inputs, not on the unit they are given in.
inline constexpr double _EPS = 1e-12;

/// x when it is above 0, else _EPS: the guard of a quantity that must stay
/// positive against 0, a negative value and NaN. A positive value passes
/// unchanged however small, since a floor above it would make a size or a
/// power depend on the unit of its inputs.
[[nodiscard]] inline double _positive_or_eps(double x) { return x > 0.0 ? x : _EPS; }

/// The normal critical value of a level: the upper-tail quantile of alpha / 2
/// (two-sided) or of alpha (one-sided), about 1.959964 and 1.644854 at 0.05.
/// oru::ValueError "alpha must be in (0,1)" unless 0 < alpha < 1 (NaN fails).
[[nodiscard]] double _zcrit(double alpha, bool two_sides);

}  // namespace oru::engine::size_and_power
