// Covariances of the cells of a table: one pass of scores per record into
// the Taylor engine's stratified with-replacement covariance.
#include "engine/categorical/tabulation_internal.hpp"

namespace oru::engine::categorical::detail {

Matrix proportion_covariance(const estimation::detail::DesignIndex& design, std::span<const std::uint32_t> cell,
                             std::span<const double> w, std::span<const double> p, double W) {
  const std::size_t K = p.size();
  const std::uint32_t* c = cell.data();
  const double* wv = w.data();
  const double* pv = p.data();
  // z_ik = (w_i / W) (1[cell_i = k] - p_k)
  return estimation::detail::stratified_covariance(design, 1, K, nullptr, [=](std::size_t i, double* z) {
    const double a = wv[i] / W;
    for (std::size_t k = 0; k < K; ++k) z[k] = -a * pv[k];
    z[c[i]] += a;
  });
}

Matrix total_covariance(const estimation::detail::DesignIndex& design, std::span<const std::uint32_t> cell,
                        std::span<const double> w, std::size_t K) {
  const std::uint32_t* c = cell.data();
  const double* wv = w.data();
  // z_ik = w_i 1[cell_i = k]
  return estimation::detail::stratified_covariance(design, 1, K, nullptr, [=](std::size_t i, double* z) {
    for (std::size_t k = 0; k < K; ++k) z[k] = 0.0;
    z[c[i]] = wv[i];
  });
}

}  // namespace oru::engine::categorical::detail
