#pragma once
// What the sample-size formulas and the power functions share: the floor
// constant and the checked normal critical value.
namespace oru::engine::size_and_power {

/// Floor of quantities that must stay positive, and the bound under which a
/// denominator counts as zero.
inline constexpr double _EPS = 1e-12;

/// The normal critical value of a level: the upper-tail quantile of alpha / 2
/// (two-sided) or of alpha (one-sided), about 1.959964 and 1.644854 at 0.05.
/// oru::ValueError "alpha must be in (0,1)" unless 0 < alpha < 1 (NaN fails).
[[nodiscard]] double _zcrit(double alpha, bool two_sides);

}  // namespace oru::engine::size_and_power
