// Families, links, variance functions and deviances of the GLM engine.
#include <algorithm>
#include <cmath>
#include <string>

#include "engine/regression/glm_internal.hpp"
#include "oru/exceptions.hpp"

namespace oru::engine::regression {

namespace detail {

std::optional<Fam> family_of(std::string_view name) noexcept {
  if (name == "gaussian") return Fam::gaussian;
  if (name == "binomial") return Fam::binomial;
  if (name == "poisson") return Fam::poisson;
  if (name == "gamma") return Fam::gamma;
  if (name == "inversegaussian") return Fam::inversegaussian;
  return std::nullopt;
}

std::optional<Lnk> link_of(std::string_view name) noexcept {
  if (name == "identity") return Lnk::identity;
  if (name == "logit") return Lnk::logit;
  if (name == "log") return Lnk::log;
  if (name == "inverse") return Lnk::inverse;
  if (name == "inverse_squared") return Lnk::inverse_squared;
  return std::nullopt;
}

Fam require_family(std::string_view name) {
  if (auto f = family_of(name)) return *f;
  throw ValueError("Unsupported family: " + std::string(name));
}

Lnk require_link(std::string_view name) {
  if (auto l = link_of(name)) return *l;
  throw ValueError("Unsupported link: " + std::string(name));
}

double deviance(std::span<const double> y, std::span<const double> mu, std::span<const double> w,
                std::optional<Fam> family) noexcept {
  if (!family) return 0.0;
  const std::size_t n = std::min({y.size(), mu.size(), w.size()});
  double s = 0.0;
  for (std::size_t i = 0; i < n; ++i) s += w[i] * deviance_term(y[i], mu[i], *family);
  return deviance_factor(*family) * s;
}

}  // namespace detail

namespace {
void check_same_length(std::size_t a, std::size_t b, std::string_view what) {
  if (a != b) {
    throw ValueError(std::string(what) + ": arrays of different lengths (" + std::to_string(a) + " and " +
                     std::to_string(b) + ").");
  }
}
}  // namespace

std::vector<double> _inverse_link(std::span<const double> eta, std::string_view link) {
  const detail::Lnk l = detail::require_link(link);
  std::vector<double> out(eta.size());
  for (std::size_t i = 0; i < eta.size(); ++i) out[i] = detail::inverse_link(eta[i], l);
  return out;
}

std::vector<double> _deriv_link(std::span<const double> mu, std::string_view link) {
  const detail::Lnk l = detail::require_link(link);
  std::vector<double> out(mu.size());
  for (std::size_t i = 0; i < mu.size(); ++i) out[i] = detail::deriv_link(mu[i], l);
  return out;
}

std::vector<double> _variance_family(std::span<const double> mu, std::string_view family) {
  const detail::Fam f = detail::require_family(family);
  std::vector<double> out(mu.size());
  for (std::size_t i = 0; i < mu.size(); ++i) out[i] = detail::variance(mu[i], f);
  return out;
}

double _calculate_deviance_vectorized(std::span<const double> y, std::span<const double> mu,
                                      std::span<const double> w, std::string_view family) {
  check_same_length(y.size(), mu.size(), "_calculate_deviance_vectorized");
  check_same_length(y.size(), w.size(), "_calculate_deviance_vectorized");
  return detail::deviance(y, mu, w, detail::family_of(family));
}

}  // namespace oru::engine::regression
