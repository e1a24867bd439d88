#pragma once
// The GLM front's own numeric steps and grid texts: inverse links, the
// weighted deviance, and the statistic and p-value texts of the rendering.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace oru {

namespace regression {

/// Means from linear predictors, without clipping; a name it does not know
/// gives eta back.
[[nodiscard]] std::vector<double> _inverse_link(std::string_view link, std::span<const double> eta);
/// The weighted deviance; 0.0 for a family it does not know, and for gamma
/// and inverse Gaussian when any response is 0 or below.
[[nodiscard]] double _calculate_deviance(std::string_view family, std::span<const double> y,
                                         std::span<const double> mu, std::span<const double> w);
/// A statistic for the grid: "-" when unset, "0.0000" for zero, ".4e" for
/// magnitudes of 1e6 and above or below 1e-4, ".4f" otherwise.
[[nodiscard]] std::string _fmt_smart(std::optional<double> x);
/// A p-value: "<" and `small` below `small`, else four decimals.
[[nodiscard]] std::string _fmt_p(double p, double small = 0.001);

}  // namespace regression

}  // namespace oru
