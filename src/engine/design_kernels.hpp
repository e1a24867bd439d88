#pragma once
// The stratified with-replacement covariance kernels over the design index:
// they accumulate primary-unit score totals without forming a score matrix.
// Kept apart from design_index.hpp because they compute with Eigen: only the
// engine sources that compute a covariance include this header, so the
// fronts and the rendering code that see the design index never parse Eigen.
// The kernels stay inline templates so that each caller's score function is
// inlined into the passes over the records.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <Eigen/Core>

#include "engine/design_index.hpp"
#include "oru/core/matrix.hpp"

namespace oru::engine::estimation::detail {

// ---------------------------------------------------------------------------
// The covariance kernel

using CovRowMat = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

/// Writes into `cov` (C x C, zero on entry) the covariance of the primary
/// units' score totals `T` (n_units() x C, row-major, units numbered as the
/// index numbers them): each unit's totals are centred on its stratum's mean
/// and scaled by sqrt(|f m / (m - 1)|), and the covariance is then one rank
/// update per sign. `T` is changed in place.
inline void add_unit_covariance(const DesignIndex& d, double* T, std::size_t C, CovRowMat& cov) {
  const std::size_t H = d.n_strata;
  const std::size_t U = d.n_units();
  Eigen::Map<CovRowMat> Tm(T, static_cast<Eigen::Index>(U), static_cast<Eigen::Index>(C));
  bool any_negative = false;
  for (std::size_t h = 0; h < H; ++h) {
    const auto b = static_cast<Eigen::Index>(d.unit_begin[h]);
    const auto m = static_cast<Eigen::Index>(d.unit_begin[h + 1] - d.unit_begin[h]);
    if (m == 0) continue;
    auto rows = Tm.middleRows(b, m);
    const Eigen::RowVectorXd mean = rows.colwise().mean();
    rows.rowwise() -= mean;
    const double alpha = d.fpc[h] * static_cast<double>(m) / static_cast<double>(m - 1);
    if (alpha < 0) any_negative = true;
    rows *= std::sqrt(std::fabs(alpha));
  }
  if (!any_negative) {
    cov.selfadjointView<Eigen::Lower>().rankUpdate(Tm.transpose(), 1.0);
  } else {
    for (std::size_t h = 0; h < H; ++h) {
      const auto b = static_cast<Eigen::Index>(d.unit_begin[h]);
      const auto m = static_cast<Eigen::Index>(d.unit_begin[h + 1] - d.unit_begin[h]);
      if (m == 0) continue;
      const double sign = d.fpc[h] < 0 ? -1.0 : 1.0;
      cov.selfadjointView<Eigen::Lower>().rankUpdate(Tm.middleRows(b, m).transpose(), sign);
    }
  }
  cov.template triangularView<Eigen::StrictlyUpper>() = cov.transpose();
}

/// The stratified with-replacement covariance of score totals.
///
/// Every record i belongs to one block g (a domain; 0 without domains) and
/// has K scores, written by `scores(i, z)`; they sit in columns g*K .. g*K+K-1
/// of a G*K-column score matrix that is never formed. Unit-level strata
/// accumulate the units' totals (units x columns); record-level strata
/// accumulate, per stratum and block, the scores' sums and then their
/// cross-products centred on the stratum mean, from which the stratum's
/// covariance follows exactly (a record outside block g contributes the
/// squared mean there, and -m times the product of the means across blocks).
template <class Scores>
Matrix stratified_covariance(const DesignIndex& d, std::size_t G, std::size_t K, const std::uint32_t* block,
                             const Scores& scores) {
  const std::size_t C = G * K;
  CovRowMat cov = CovRowMat::Zero(static_cast<Eigen::Index>(C), static_cast<Eigen::Index>(C));
  Matrix out(C, C, 0.0);
  if (d.n == 0 || C == 0) return out;

  const std::size_t H = d.n_strata;
  const std::size_t U = d.n_units();
  const bool has_units = U > 0;
  std::vector<double> T(has_units ? U * C : 0, 0.0);
  std::vector<double> zsum(d.any_record_level ? H * C : 0, 0.0);
  std::vector<double> zcount(d.any_record_level ? H * G : 0, 0.0);
  std::vector<double> z(K, 0.0);

  // Pass 1: unit totals, and per (stratum, block) sums of record-level scores.
  add_unit_sums(
      d, T.data(), C,
      [&scores, zp = z.data(), block, K](std::size_t i, double* row) {
        scores(i, zp);
        double* t = row + (block ? block[i] : 0) * K;
        for (std::size_t k = 0; k < K; ++k) t[k] += zp[k];
      },
      [&](std::size_t i) {
        const std::size_t g = block ? block[i] : 0;
        scores(i, z.data());
        const std::size_t h = d.stratum ? d.stratum[i] : 0;
        double* s = &zsum[h * C + g * K];
        for (std::size_t k = 0; k < K; ++k) s[k] += z[k];
        zcount[h * G + g] += 1.0;
      });

  // Unit-level strata.
  if (has_units) add_unit_covariance(d, T.data(), C, cov);

  if (d.any_record_level) {
    // Stratum means of the record-level scores.
    std::vector<double> zbar(H * C, 0.0);
    for (std::size_t h = 0; h < H; ++h) {
      if (d.unit_level(h) || d.n_records[h] < 2) continue;
      const double m = static_cast<double>(d.n_records[h]);
      for (std::size_t c = 0; c < C; ++c) zbar[h * C + c] = zsum[h * C + c] / m;
    }
    // Pass 2: centred cross-products within each (stratum, block).
    std::vector<double> B(H * G * K * K, 0.0);
    for (std::size_t i = 0; i < d.n; ++i) {
      if (has_units && d.unit_of(i) >= 0) continue;
      const std::size_t h = d.stratum ? d.stratum[i] : 0;
      if (d.n_records[h] < 2) continue;
      const std::size_t g = block ? block[i] : 0;
      scores(i, z.data());
      const double* zb = &zbar[h * C + g * K];
      for (std::size_t k = 0; k < K; ++k) z[k] -= zb[k];
      double* b = &B[(h * G + g) * K * K];
      for (std::size_t k = 0; k < K; ++k) {
        const double zk = z[k];
        for (std::size_t l = 0; l < K; ++l) b[k * K + l] += zk * z[l];
      }
    }
    std::vector<std::size_t> present;
    for (std::size_t h = 0; h < H; ++h) {
      if (d.unit_level(h) || d.n_records[h] < 2) continue;
      const double m = static_cast<double>(d.n_records[h]);
      const double alpha = d.fpc[h] * m / (m - 1.0);
      present.clear();
      for (std::size_t g = 0; g < G; ++g)
        if (zcount[h * G + g] > 0) present.push_back(g);
      const double* zb = &zbar[h * C];
      for (const std::size_t g : present) {
        const double rest = m - zcount[h * G + g];
        const double* b = &B[(h * G + g) * K * K];
        for (std::size_t k = 0; k < K; ++k) {
          for (std::size_t l = 0; l < K; ++l) {
            const auto r = static_cast<Eigen::Index>(g * K + k);
            const auto c = static_cast<Eigen::Index>(g * K + l);
            cov(r, c) += alpha * (b[k * K + l] + rest * zb[g * K + k] * zb[g * K + l]);
          }
        }
        for (const std::size_t g2 : present) {
          if (g2 == g) continue;
          for (std::size_t k = 0; k < K; ++k) {
            for (std::size_t l = 0; l < K; ++l) {
              const auto r = static_cast<Eigen::Index>(g * K + k);
              const auto c = static_cast<Eigen::Index>(g2 * K + l);
              cov(r, c) -= alpha * m * zb[g * K + k] * zb[g2 * K + l];
            }
          }
        }
      }
    }
  }

  std::copy(cov.data(), cov.data() + C * C, out.data.begin());
  return out;
}

}  // namespace oru::engine::estimation::detail
