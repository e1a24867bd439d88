#pragma once
// The stratified with-replacement covariance kernels over the design index:
// they accumulate primary-unit score totals without forming a score matrix.
// Kept apart from design_index.hpp because they compute with Eigen: only the
// engine sources that compute a covariance include this header, so the
// fronts and the rendering code that see the design index never parse Eigen.
// The kernels stay inline templates so that each caller's score function is
// inlined into the passes over the records.
//
// Two kernels: stratified_covariance takes each record's scores densely, and
// costs the records times the square of the columns where records are their
// own units; indicator_covariance takes scores that are a category's
// indicator less a multiple of a vector shared by the record's block (the
// scores of proportions, totals and ratios of a categorical variable, and of
// a table's cells), and costs the records plus the square of the columns.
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

// ---------------------------------------------------------------------------
// The covariance of category indicators

/// A record's scores in indicator form: `a` in its own column `k` of its
/// block, less `b` times the block's shared vector in every column of the
/// block.
struct IndicatorScore {
  std::uint32_t k = 0;
  double a = 0.0;
  double b = 0.0;
};

/// stratified_covariance of the scores z_i = a_i e_{k_i} - b_i v_{g_i}:
/// record i of block g_i (`block[i]`, 0 without blocks) has `record(i)` =
/// (k_i, a_i, b_i), and `v` holds the blocks' vectors (G x K, block by
/// block), or is null when every b_i is 0. The same matrix as
/// stratified_covariance gives for those scores, without the dense scores.
///
/// Unit-level strata sum each record's a into its unit's own column and its
/// b into its unit's block; a unit's totals are then A - B v. In a stratum
/// whose records are its units (m records), the block's cross-products
/// centred on the stratum mean zb follow from per-column sums: with y_i =
/// a_i - b_i v_k - zb_k a record's centred score in its own column k, and
/// c_i = b_i - bbar its b centred on the block's mean, a record's centred
/// score in another column l is -(c_i v_l + zeta_l), zeta = bbar v + zb.
/// Per column k (over its n_k records) the kernel sums y, y c, y^2, c and
/// c^2 (Q_k), and per block (n records) c^2 (Q); the block's diagonal is
/// then
///   sum y^2 + (n - n_k) zeta_k^2 + 2 zeta_k v_k c_k' + v_k^2 Q_k'
/// with c_k' and Q_k' the sums of c and c^2 over the block's records outside
/// column k (the other columns' sums added up), and its entry (k, l), l !=
/// k, is
///   s_k v_l + s_l v_k + t_k zeta_l + t_l zeta_k + Q v_k v_l + n zeta_k zeta_l
/// with s_k = -(sum y c) - v_k Q_k - zeta_k sum c and t_k = -(sum y) -
/// zeta_k n_k - v_k sum c. The stratum's records outside the block add
/// (m - n) zb zb', and -m zb_g zb_g2' joins blocks g and g2, as in
/// stratified_covariance. Every sum is of centred values, so no large mean
/// is taken from a sum of squares. Time: the records, plus per present
/// (stratum, block) the square of K; no K x K work per record.
template <class Record>
Matrix indicator_covariance(const DesignIndex& d, std::size_t G, std::size_t K, const std::uint32_t* block,
                            const double* v, const Record& record) {
  const std::size_t C = G * K;
  CovRowMat cov = CovRowMat::Zero(static_cast<Eigen::Index>(C), static_cast<Eigen::Index>(C));
  Matrix out(C, C, 0.0);
  if (d.n == 0 || C == 0) return out;

  const std::size_t H = d.n_strata;
  const std::size_t U = d.n_units();
  // Per unit: its a in each column and, with v, its b in each block.
  const std::size_t width = v ? C + G : C;
  std::vector<double> T(U * width, 0.0);
  // The records of strata whose records are their units (two or more), in order.
  std::vector<std::uint32_t> loose;
  const std::size_t* n_records = d.n_records.data();
  const std::uint32_t* stratum = d.stratum;
  add_unit_sums(
      d, T.data(), width,
      [&record, block, K, C, with_b = v != nullptr](std::size_t i, double* row) {
        const IndicatorScore s = record(i);
        const std::size_t g = block ? block[i] : 0;
        row[g * K + s.k] += s.a;
        if (with_b) row[C + g] += s.b;
      },
      [&loose, n_records, stratum](std::size_t i) {
        if (n_records[stratum ? stratum[i] : 0] >= 2) loose.push_back(static_cast<std::uint32_t>(i));
      });

  if (U > 0) {
    if (v) {
      // The units' score totals A - B v, each row moved down to C places:
      // a row's new places lie before its old ones, so no place is written
      // before it is read.
      for (std::size_t u = 0; u < U; ++u) {
        const double* from = &T[u * width];
        double* to = &T[u * C];
        for (std::size_t g = 0; g < G; ++g) {
          const double bsum = from[C + g];
          const double* vg = v + g * K;
          for (std::size_t k = 0; k < K; ++k) to[g * K + k] = from[g * K + k] - bsum * vg[k];
        }
      }
    }
    add_unit_covariance(d, T.data(), C, cov);
  }
  if (loose.empty()) {
    std::copy(cov.data(), cov.data() + C * C, out.data.begin());
    return out;
  }
  T = std::vector<double>();

  // The loose records stratum by stratum.
  std::vector<std::size_t> first(H + 1, 0);
  if (stratum && H > 1) {
    for (const std::uint32_t i : loose) ++first[stratum[i] + 1];
    for (std::size_t h = 0; h < H; ++h) first[h + 1] += first[h];
    std::vector<std::uint32_t> sorted(loose.size());
    std::vector<std::size_t> next(first.begin(), first.end() - 1);
    for (const std::uint32_t i : loose) sorted[next[stratum[i]]++] = i;
    loose = std::move(sorted);
  } else {
    std::fill(first.begin() + 1, first.end(), loose.size());
  }

  // Per column: the stratum's sum of a, then the sums over its records
  // listed above; per block: its records, sum of b, mean of b and Q.
  struct Column {
    double a, n, y, yc, yy, c, cc;
  };
  std::vector<Column> col(C, Column{0, 0, 0, 0, 0, 0, 0});
  std::vector<double> nb(G, 0.0), bsum(G, 0.0), bbar(G, 0.0), q(G, 0.0);
  std::vector<double> zb(C, 0.0), zeta(C, 0.0);
  std::vector<double> s_k(K), t_k(K), c_rest(K), q_rest(K);
  // v, or zeros when b is 0.
  std::vector<double> zeros(v ? 0 : C, 0.0);
  const double* vv = v ? v : zeros.data();
  std::vector<std::size_t> present;

  for (std::size_t h = 0; h < H; ++h) {
    const std::size_t rb = first[h];
    const std::size_t re = first[h + 1];
    if (rb == re) continue;
    const double m = static_cast<double>(d.n_records[h]);
    const double f = d.fpc[h] * m / (m - 1.0);
    present.clear();
    // The stratum's sums, and its mean scores zb = (A - B v) / m.
    for (std::size_t r = rb; r < re; ++r) {
      const std::uint32_t i = loose[r];
      const IndicatorScore s = record(i);
      const std::size_t g = block ? block[i] : 0;
      if (nb[g] == 0.0) present.push_back(g);
      nb[g] += 1.0;
      bsum[g] += s.b;
      col[g * K + s.k].a += s.a;
    }
    for (const std::size_t g : present) {
      bbar[g] = bsum[g] / nb[g];
      for (std::size_t k = 0; k < K; ++k) {
        const std::size_t c = g * K + k;
        zb[c] = (col[c].a - bsum[g] * vv[c]) / m;
        zeta[c] = bbar[g] * vv[c] + zb[c];
      }
    }
    // The centred sums.
    for (std::size_t r = rb; r < re; ++r) {
      const std::uint32_t i = loose[r];
      const IndicatorScore s = record(i);
      const std::size_t g = block ? block[i] : 0;
      const std::size_t c = g * K + s.k;
      const double y = s.a - s.b * vv[c] - zb[c];
      const double cb = s.b - bbar[g];
      Column& x = col[c];
      x.n += 1.0;
      x.y += y;
      x.yc += y * cb;
      x.yy += y * y;
      x.c += cb;
      x.cc += cb * cb;
      q[g] += cb * cb;
    }
    for (const std::size_t g : present) {
      const std::size_t o = g * K;
      const Column* x = &col[o];
      const double* vg = vv + o;
      const double* zg = &zeta[o];
      const double* mg = &zb[o];
      const double n = nb[g];
      const double Q = q[g];
      // The sums of c and c^2 over the block's records outside column k,
      // from the other columns' own sums: a column holding nearly every
      // record would leave them as small differences of large sums.
      double c_before = 0.0;
      double q_before = 0.0;
      for (std::size_t k = 0; k < K; ++k) {
        c_rest[k] = c_before;
        q_rest[k] = q_before;
        c_before += x[k].c;
        q_before += x[k].cc;
      }
      double c_after = 0.0;
      double q_after = 0.0;
      for (std::size_t k = K; k-- > 0;) {
        c_rest[k] += c_after;
        q_rest[k] += q_after;
        c_after += x[k].c;
        q_after += x[k].cc;
      }
      for (std::size_t k = 0; k < K; ++k) {
        s_k[k] = -x[k].yc - vg[k] * x[k].cc - zg[k] * x[k].c;
        t_k[k] = -x[k].y - zg[k] * x[k].n - vg[k] * x[k].c;
      }
      // The block's records centred on the stratum's mean, and its other
      // records (m - n of them) at minus that mean.
      const double outside = m - n;
      for (std::size_t k = 0; k < K; ++k) {
        const double vk = vg[k];
        const double sk = s_k[k];
        const double tk = t_k[k];
        const double zk = zg[k];
        const double mk = mg[k];
        const double* sl = s_k.data();
        const double* tl = t_k.data();
        double* row = &cov(static_cast<Eigen::Index>(o + k), static_cast<Eigen::Index>(o));
        auto off = [=](std::size_t l) {
          return sk * vg[l] + sl[l] * vk + tk * zg[l] + tl[l] * zk + Q * vk * vg[l] + n * zk * zg[l] +
                 outside * mk * mg[l];
        };
        for (std::size_t l = 0; l < k; ++l) row[l] += f * off(l);
        for (std::size_t l = k + 1; l < K; ++l) row[l] += f * off(l);
        // The diagonal from sums of squares: the column's own records, then
        // the block's others, then the records outside the block.
        row[k] += f * (x[k].yy + (n - x[k].n) * zk * zk + 2.0 * zk * vk * c_rest[k] + vk * vk * q_rest[k] +
                       outside * mk * mk);
      }
      // Two blocks of the stratum: -m zb_g zb_g2'.
      for (const std::size_t g2 : present) {
        if (g2 == g) continue;
        const double* m2 = &zb[g2 * K];
        for (std::size_t k = 0; k < K; ++k) {
          double* row = &cov(static_cast<Eigen::Index>(o + k), static_cast<Eigen::Index>(g2 * K));
          const double fk = f * m * mg[k];
          for (std::size_t l = 0; l < K; ++l) row[l] -= fk * m2[l];
        }
      }
    }
    // Ready for the next stratum.
    for (const std::size_t g : present) {
      std::fill(col.begin() + static_cast<std::ptrdiff_t>(g * K), col.begin() + static_cast<std::ptrdiff_t>((g + 1) * K),
                Column{0, 0, 0, 0, 0, 0, 0});
      nb[g] = 0.0;
      bsum[g] = 0.0;
      q[g] = 0.0;
    }
  }
  std::copy(cov.data(), cov.data() + C * C, out.data.begin());
  return out;
}

}  // namespace oru::engine::estimation::detail
