// Weighted least squares, the pseudo-inverse of the weighted cross-product
// and the detection of aliased columns.
//
// Well-conditioned problems are solved from the p x p cross-products built in
// one blocked pass over the rows. Otherwise the square-root-weighted n x p
// matrix is reduced by a thin Householder QR to its p x p factor R, and the
// small problem is solved by SVD, so the condition number stays that of the
// scaled design instead of its square.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <Eigen/Cholesky>
#include <Eigen/Eigenvalues>
#include <Eigen/QR>
#include <Eigen/SVD>

#include "engine/regression/glm_internal.hpp"

#ifdef ORU_GLM_AVX2
#include <immintrin.h>
#endif

namespace oru::engine::regression::detail {

namespace {

using Eigen::Index;
using Eigen::MatrixXd;
using Eigen::VectorXd;

/// Reciprocal condition (of the equilibrated cross-product) below which the
/// QR road is taken: the cross-product then loses too many digits.
constexpr double kMinRcond = 1e-8;

/// The equilibrated Cholesky of a cross-product when it is positive definite
/// and well conditioned: A = S C S with S = diag(1 / sqrt(A_jj)).
struct Equilibrated {
  bool ok = false;
  VectorXd s{};
  Eigen::LLT<MatrixXd> llt{};
};

Equilibrated equilibrate(const MatrixXd& A) {
  Equilibrated e;
  const Index p = A.rows();
  e.s.resize(p);
  for (Index j = 0; j < p; ++j) {
    const double d = A(j, j);
    if (!(d > 0) || !std::isfinite(d)) return e;
    e.s(j) = 1.0 / std::sqrt(d);
  }
  const MatrixXd C = e.s.asDiagonal() * A * e.s.asDiagonal();
  e.llt.compute(C);
  e.ok = e.llt.info() == Eigen::Success && e.llt.rcond() > kMinRcond;
  return e;
}

/// sqrt(max(w, 0)) X as a dense n x p matrix, and sqrt(max(w, 0)) z.
MatrixXd scaled_dense(const XSource& X, const BlockWeights& wz, bool with_z, VectorXd* zs) {
  MatrixXd A = dense(X);
  const std::size_t n = X.rows();
  std::vector<double> w(n);
  std::vector<double> z(with_z ? n : 0);
  for (std::size_t b = 0; b < n; b += kRowBlock) {
    const std::size_t m = std::min(kRowBlock, n - b);
    wz(b, m, w.data() + b, with_z ? z.data() + b : nullptr);
  }
  VectorXd r(static_cast<Index>(n));
  for (std::size_t i = 0; i < n; ++i) r(static_cast<Index>(i)) = std::sqrt(std::max(w[i], 0.0));
  A = r.asDiagonal() * A;
  if (with_z && zs) {
    zs->resize(static_cast<Index>(n));
    for (std::size_t i = 0; i < n; ++i) (*zs)(static_cast<Index>(i)) = r(static_cast<Index>(i)) * z[i];
  }
  return A;
}

/// The p x p factor of the scaled matrix (and Q' b when asked): R of a thin
/// Householder QR; with fewer rows than columns the scaled matrix itself.
MatrixXd small_factor(const MatrixXd& A, VectorXd* b) {
  if (A.rows() < A.cols()) return A;
  Eigen::HouseholderQR<MatrixXd> qr(A);
  const Index p = A.cols();
  MatrixXd R = qr.matrixQR().topRows(p).triangularView<Eigen::Upper>();
  if (b) {
    VectorXd qtb = qr.householderQ().transpose() * (*b);
    *b = qtb.head(p);
  }
  return R;
}

/// 1 / the length of each column (1 for a column of length 0 or not
/// finite): the scaling that puts every column in one size, whatever its
/// unit of measure.
VectorXd unit_columns(const MatrixXd& R) {
  VectorXd scale(R.cols());
  for (Index j = 0; j < R.cols(); ++j) {
    const double c = R.col(j).norm();
    scale(j) = c > 0 && std::isfinite(c) ? 1.0 / c : 1.0;
  }
  return scale;
}

/// The number of singular values (in decreasing order) above eps * max(n, p)
/// times the largest.
Index rank_of(const VectorXd& s, std::size_t n, Index p) {
  if (s.size() == 0) return 0;
  const double cut =
      s(0) * std::numeric_limits<double>::epsilon() * static_cast<double>(std::max(n, static_cast<std::size_t>(p)));
  Index r = 0;
  while (r < s.size() && s(r) > cut) ++r;
  return r;
}

/// The SVD of the factor R of sqrt(W) X with its columns scaled to one size
/// (R S = U diag(s) V'), and the rank decided on it, so that a column's unit
/// of measure does not decide whether it counts. With full rank the least-
/// squares solution and the inverse of R'R come from it (S keeps the digits
/// of a column in a unit far from the others'); otherwise the solution of
/// minimum length and the pseudo-inverse come from R's own SVD, keeping its
/// `rank` largest singular values.
struct ScaledFactor {
  VectorXd scale;
  Eigen::JacobiSVD<MatrixXd> svd;
  Index rank = 0;
  ScaledFactor(const MatrixXd& R, std::size_t n)
      : scale(unit_columns(R)), svd(R * scale.asDiagonal(), Eigen::ComputeThinU | Eigen::ComputeThinV) {
    rank = rank_of(svd.singularValues(), n, R.cols());
  }
  [[nodiscard]] bool full_rank(const MatrixXd& R) const { return rank == R.cols(); }
};

/// X beta over rows [b, b + m) of a coded source, with per factor the
/// coefficient of each level.
ORU_GLM_INLINE void predict_coded(const CodedColumns& c, const VectorXd& beta,
                                  const std::vector<std::vector<double>>& level_beta, std::size_t b, std::size_t m,
                                  double* out) {
  std::fill(out, out + m, 0.0);
  for (const auto& d : c.dense) {
    const double v = beta(static_cast<Index>(d.col));
    if (const double* x = d.reals) {
      for (std::size_t k = 0; k < m; ++k) out[k] += x[b + k] * v;
    } else {
      for (std::size_t k = 0; k < m; ++k) out[k] += v;
    }
  }
  for (std::size_t f = 0; f < c.factors.size(); ++f) {
    const std::uint32_t* codes = c.factors[f].codes + b;
    const double* t = level_beta[f].data();
    for (std::size_t k = 0; k < m; ++k) out[k] += t[codes[k]];
  }
}

#ifdef ORU_GLM_AVX2
/// predict_coded four rows at a time, the terms added in the same order
/// (so with the same numbers), the levels' coefficients gathered.
__attribute__((target("avx2"))) void predict_coded_avx2(const CodedColumns& c, const VectorXd& beta,
                                                        const std::vector<std::vector<double>>& level_beta,
                                                        std::size_t b, std::size_t m, std::size_t n, double* out) {
  const std::size_t nd = c.dense.size();
  const std::size_t nf = c.factors.size();
  // The next block's columns and codes, a cache line at a time.
  for (std::size_t i = b + m; i < std::min(n, b + m + kRowBlock); i += 8) {
    for (std::size_t d = 0; d < nd; ++d)
      if (c.dense[d].reals) __builtin_prefetch(c.dense[d].reals + i);
    if ((i - b - m) % 16 == 0)
      for (std::size_t f = 0; f < nf; ++f) __builtin_prefetch(c.factors[f].codes + i);
  }
  std::size_t k = 0;
  for (; k + 4 <= m; k += 4) {
    __m256d acc = _mm256_setzero_pd();
    for (std::size_t d = 0; d < nd; ++d) {
      const __m256d v = _mm256_set1_pd(beta(static_cast<Index>(c.dense[d].col)));
      const double* x = c.dense[d].reals;
      acc = _mm256_add_pd(acc, x ? _mm256_mul_pd(_mm256_loadu_pd(x + b + k), v) : v);
    }
    for (std::size_t f = 0; f < nf; ++f) {
      const __m128i idx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c.factors[f].codes + b + k));
      const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
      acc = _mm256_add_pd(acc, _mm256_mask_i32gather_pd(_mm256_setzero_pd(), level_beta[f].data(), idx, all, 8));
    }
    _mm256_storeu_pd(out + k, acc);
  }
  if (k < m) predict_coded(c, beta, level_beta, b + k, m - k, out + k);
}
#endif

/// A factor's per-level sums over rows [0, m) of a block (see
/// CrossProducts): each row adds its ND weighted dense columns (wx, kRowBlock
/// apart), its weight and its weighted z to its level's slots, in bank k % 4.
template <std::size_t ND>
void scatter_levels(const std::uint32_t* codes, std::size_t m, const double* wx, const double* wp, const double* z,
                    std::size_t bank, double* sums) {
  constexpr std::size_t kSlots = ND + 2;
  static_assert(CrossProducts::kBanks == 4);
  for (std::size_t k = 0; k < m; ++k) {
    double* t = sums + (k & 3) * bank + codes[k] * kSlots;
    for (std::size_t a = 0; a < ND; ++a) t[a] += wx[a * kRowBlock + k];
    t[ND] += wp[k];
    if (z) t[ND + 1] += wp[k] * z[k];
  }
}

BlockWeights from_spans(std::span<const double> w, std::span<const double> z) {
  return [w, z](std::size_t b, std::size_t m, double* wo, double* zo) {
    std::copy_n(w.data() + b, m, wo);
    if (zo) std::copy_n(z.data() + b, m, zo);
  };
}

}  // namespace

void XView::block(std::size_t b, std::size_t m, double* out, std::size_t ld) const {
  for (std::size_t j = 0; j < p_; ++j) std::copy_n(data_ + j * n_ + b, m, out + j * ld);
}

ColumnSubset::ColumnSubset(const XSource& src, std::vector<std::size_t> keep) : src_(&src), keep_(std::move(keep)) {
  const CodedColumns* c = src.coded();
  if (!c) return;
  // Each kept column under its new number; a dropped dummy's level has none.
  std::vector<std::int64_t> renumber(src.cols(), -1);
  for (std::size_t a = 0; a < keep_.size(); ++a) renumber[keep_[a]] = static_cast<std::int64_t>(a);
  CodedColumns out;
  for (const auto& d : c->dense) {
    if (renumber[d.col] >= 0) out.dense.push_back({static_cast<std::size_t>(renumber[d.col]), d.reals});
  }
  for (const auto& f : c->factors) {
    CodedColumns::Factor g{f.codes, f.column};
    for (auto& j : g.column)
      if (j >= 0) j = renumber[static_cast<std::size_t>(j)];
    out.factors.push_back(std::move(g));
  }
  coded_ = std::move(out);
}

void ColumnSubset::block(std::size_t b, std::size_t m, double* out, std::size_t ld) const {
  const std::size_t P = src_->cols();
  scratch_.resize(std::max(scratch_.size(), m * P));
  src_->block(b, m, scratch_.data(), m);
  for (std::size_t a = 0; a < keep_.size(); ++a) std::copy_n(scratch_.data() + keep_[a] * m, m, out + a * ld);
}

MatrixXd dense(const XSource& X) {
  const std::size_t n = X.rows();
  MatrixXd A(static_cast<Index>(n), static_cast<Index>(X.cols()));
  for (std::size_t b = 0; b < n; b += kRowBlock) X.block(b, std::min(kRowBlock, n - b), A.data() + b, n);
  return A;
}

void times(const XSource& X, const VectorXd& beta, double* out) {
  const std::size_t n = X.rows();
  const Predictor predict(X, beta);
  std::vector<double> blk(X.coded() ? 0 : kRowBlock * X.cols());
  for (std::size_t b = 0; b < n; b += kRowBlock) predict(b, std::min(kRowBlock, n - b), out + b, blk.data());
}

std::vector<double> column_major(const Matrix& X) {
  std::vector<double> out(X.rows * X.cols);
  for (std::size_t i = 0; i < X.rows; ++i)
    for (std::size_t j = 0; j < X.cols; ++j) out[j * X.rows + i] = X.data[i * X.cols + j];
  return out;
}

void CrossProducts::reset(const XSource& X) {
  const std::size_t p = X.cols();
  const auto P = static_cast<Index>(p);
  XtWX.setZero(P, P);
  XtWz.setZero(P);
  wx.resize(kRowBlock * p);
  coded = X.coded();
  if (!coded) return;
  const std::size_t nd = coded->dense.size();
  const std::size_t slots = nd + 2;
  dense_sums.assign(nd * nd + nd, 0.0);
  level_at.clear();
  std::size_t total = 0;
  for (const auto& f : coded->factors) {
    level_at.push_back(total);
    total += kBanks * f.column.size() * slots;
  }
  level_sums.assign(total, 0.0);
  pair_at.clear();
  total = 0;
  for (std::size_t f = 0; f < coded->factors.size(); ++f) {
    for (std::size_t g = 0; g < f; ++g) {
      pair_at.push_back(total);
      total += coded->factors[f].column.size() * coded->factors[g].column.size();
    }
  }
  pair_sums.assign(total, 0.0);
}

void CrossProducts::add_coded(std::size_t b, std::size_t m, const double* w, const double* z) {
  const CodedColumns& c = *coded;
  const std::size_t nd = c.dense.size();
  const std::size_t slots = nd + 2;
  const auto M = static_cast<Index>(m);
  std::array<double, kRowBlock> wp;  // NOLINT: filled below
  for (std::size_t k = 0; k < m; ++k) wp[k] = std::max(w[k], 0.0);
  // The dense columns times the weights, and their products.
  for (std::size_t a = 0; a < nd; ++a) {
    double* v = wx.data() + a * kRowBlock;
    if (const double* x = c.dense[a].reals) {
      for (std::size_t k = 0; k < m; ++k) v[k] = wp[k] * x[b + k];
    } else {
      std::copy_n(wp.data(), m, v);
    }
  }
  using Vec = Eigen::Map<const VectorXd>;
  for (std::size_t a = 0; a < nd; ++a) {
    const Vec va(wx.data() + a * kRowBlock, M);
    for (std::size_t d = 0; d <= a; ++d) {
      const double* x = c.dense[d].reals;
      dense_sums[a * nd + d] += x ? va.dot(Vec(x + b, M)) : va.sum();
    }
    if (z) dense_sums[nd * nd + a] += va.dot(Vec(z, M));
  }
  // Each record adds to its own level's sums only.
  for (std::size_t f = 0; f < c.factors.size(); ++f) {
    const std::uint32_t* codes = c.factors[f].codes + b;
    double* sums = level_sums.data() + level_at[f];
    const std::size_t bank = c.factors[f].column.size() * slots;
    switch (nd) {
      case 0: scatter_levels<0>(codes, m, wx.data(), wp.data(), z, bank, sums); break;
      case 1: scatter_levels<1>(codes, m, wx.data(), wp.data(), z, bank, sums); break;
      case 2: scatter_levels<2>(codes, m, wx.data(), wp.data(), z, bank, sums); break;
      case 3: scatter_levels<3>(codes, m, wx.data(), wp.data(), z, bank, sums); break;
      default:
        for (std::size_t k = 0; k < m; ++k) {
          double* t = sums + (k % kBanks) * bank + codes[k] * slots;
          for (std::size_t a = 0; a < nd; ++a) t[a] += wx[a * kRowBlock + k];
          t[nd] += wp[k];
          if (z) t[nd + 1] += wp[k] * z[k];
        }
    }
  }
  std::size_t pair = 0;
  for (std::size_t f = 0; f < c.factors.size(); ++f) {
    for (std::size_t g = 0; g < f; ++g, ++pair) {
      const std::uint32_t* cf = c.factors[f].codes + b;
      const std::uint32_t* cg = c.factors[g].codes + b;
      const std::size_t levels_g = c.factors[g].column.size();
      double* sums = pair_sums.data() + pair_at[pair];
      for (std::size_t k = 0; k < m; ++k) sums[cf[k] * levels_g + cg[k]] += wp[k];
    }
  }
}

void CrossProducts::add(const XSource& X, std::size_t b, const double* blk, std::size_t ld, std::size_t m,
                        const double* w, const double* z) {
  if (coded) {
    add_coded(b, m, w, z);
    return;
  }
  const Index p = XtWX.rows();
  if (!blk) {
    block.resize(kRowBlock * static_cast<std::size_t>(p));
    X.block(b, m, block.data(), kRowBlock);
    blk = block.data();
    ld = kRowBlock;
  }
  const auto M = static_cast<Index>(m);
  using Cols = Eigen::Map<const MatrixXd, 0, Eigen::OuterStride<>>;
  const Cols Xb(blk, M, p, Eigen::OuterStride<>(static_cast<Index>(ld)));
  Eigen::Map<MatrixXd, 0, Eigen::OuterStride<>> WX(wx.data(), M, p, Eigen::OuterStride<>(static_cast<Index>(kRowBlock)));
  // Rows scaled by the square roots of the weights, as the QR road scales them.
  std::array<double, kRowBlock> r{};
  for (std::size_t i = 0; i < m; ++i) r[i] = std::sqrt(std::max(w[i], 0.0));
  const Eigen::Map<const VectorXd> rv(r.data(), M);
  for (Index j = 0; j < p; ++j) WX.col(j) = Xb.col(j).cwiseProduct(rv);
  // Only the lower triangle; the upper one is filled by finish().
  for (Index j = 0; j < p; ++j)
    for (Index k = 0; k <= j; ++k) XtWX(j, k) += WX.col(j).dot(WX.col(k));
  if (z) {
    std::array<double, kRowBlock> zr{};
    for (std::size_t i = 0; i < m; ++i) zr[i] = z[i] * r[i];
    const Eigen::Map<const VectorXd> zv(zr.data(), M);
    for (Index j = 0; j < p; ++j) XtWz(j) += WX.col(j).dot(zv);
  }
}

void CrossProducts::finish() {
  if (coded) {
    // The sums into their places in the lower triangle.
    const CodedColumns& c = *coded;
    const std::size_t nd = c.dense.size();
    const std::size_t slots = nd + 2;
    auto at = [&](std::size_t i, std::size_t j) -> double& {
      return XtWX(static_cast<Index>(std::max(i, j)), static_cast<Index>(std::min(i, j)));
    };
    for (std::size_t a = 0; a < nd; ++a) {
      for (std::size_t d = 0; d <= a; ++d) at(c.dense[a].col, c.dense[d].col) += dense_sums[a * nd + d];
      XtWz(static_cast<Index>(c.dense[a].col)) += dense_sums[nd * nd + a];
    }
    std::vector<double> total(slots);
    for (std::size_t f = 0; f < c.factors.size(); ++f) {
      const auto& column = c.factors[f].column;
      const double* sums = level_sums.data() + level_at[f];
      const std::size_t bank = column.size() * slots;
      for (std::size_t lvl = 0; lvl < column.size(); ++lvl) {
        if (column[lvl] < 0) continue;
        const auto j = static_cast<std::size_t>(column[lvl]);
        std::fill(total.begin(), total.end(), 0.0);
        for (std::size_t q = 0; q < kBanks; ++q)
          for (std::size_t s = 0; s < slots; ++s) total[s] += sums[q * bank + lvl * slots + s];
        for (std::size_t a = 0; a < nd; ++a) at(j, c.dense[a].col) += total[a];
        at(j, j) += total[nd];
        XtWz(static_cast<Index>(j)) += total[nd + 1];
      }
    }
    std::size_t pair = 0;
    for (std::size_t f = 0; f < c.factors.size(); ++f) {
      for (std::size_t g = 0; g < f; ++g, ++pair) {
        const auto& cf = c.factors[f].column;
        const auto& cg = c.factors[g].column;
        const double* sums = pair_sums.data() + pair_at[pair];
        for (std::size_t lf = 0; lf < cf.size(); ++lf) {
          if (cf[lf] < 0) continue;
          for (std::size_t lg = 0; lg < cg.size(); ++lg) {
            if (cg[lg] < 0) continue;
            at(static_cast<std::size_t>(cf[lf]), static_cast<std::size_t>(cg[lg])) += sums[lf * cg.size() + lg];
          }
        }
      }
    }
  }
  XtWX.triangularView<Eigen::StrictlyUpper>() = XtWX.transpose();
}

Predictor::Predictor(const XSource& X, const VectorXd& beta) : X_(&X), beta_(beta) {
  if (const CodedColumns* c = X.coded()) {
    for (const auto& f : c->factors) {
      std::vector<double> t(f.column.size(), 0.0);
      for (std::size_t lvl = 0; lvl < t.size(); ++lvl)
        if (f.column[lvl] >= 0) t[lvl] = beta_(static_cast<Index>(f.column[lvl]));
      level_beta_.push_back(std::move(t));
    }
  }
}

const double* Predictor::operator()(std::size_t b, std::size_t m, double* out, double* blk) const {
  const CodedColumns* c = X_->coded();
  if (!c) {
    const auto M = static_cast<Index>(m);
    const auto P = static_cast<Index>(X_->cols());
    X_->block(b, m, blk, kRowBlock);
    const Eigen::Map<const MatrixXd, 0, Eigen::OuterStride<>> Xb(blk, M, P,
                                                                 Eigen::OuterStride<>(static_cast<Index>(kRowBlock)));
    Eigen::Map<VectorXd>(out, M).noalias() = Xb * beta_;
    return blk;
  }
#ifdef ORU_GLM_AVX2
  if (has_avx2_fma()) {
    predict_coded_avx2(*c, beta_, level_beta_, b, m, X_->rows(), out);
    return nullptr;
  }
#endif
  predict_coded(*c, beta_, level_beta_, b, m, out);
  return nullptr;
}

void weighted_cross_products(const XSource& X, const BlockWeights& wz, bool with_z, MatrixXd& XtWX, VectorXd& XtWz) {
  const std::size_t n = X.rows();
  const std::size_t p = X.cols();
  CrossProducts cp;
  cp.reset(X);
  const bool read = !X.coded();
  std::vector<double> blk(read ? kRowBlock * p : 0);
  std::array<double, kRowBlock> w{};
  std::array<double, kRowBlock> z{};
  for (std::size_t b = 0; b < n; b += kRowBlock) {
    const std::size_t m = std::min(kRowBlock, n - b);
    if (read) X.block(b, m, blk.data(), kRowBlock);
    wz(b, m, w.data(), with_z ? z.data() : nullptr);
    cp.add(X, b, read ? blk.data() : nullptr, kRowBlock, m, w.data(), with_z ? z.data() : nullptr);
  }
  cp.finish();
  XtWX = std::move(cp.XtWX);
  XtWz = std::move(cp.XtWz);
}

bool solve_from_cross_products(const MatrixXd& XtWX, const VectorXd& XtWz, VectorXd& beta) {
  const Equilibrated e = equilibrate(XtWX);
  if (!e.ok) return false;
  beta = e.s.asDiagonal() * e.llt.solve(e.s.asDiagonal() * XtWz);
  return true;
}

VectorXd solve_wls_qr(const XSource& X, const BlockWeights& wz) {
  VectorXd b;
  const MatrixXd R = small_factor(scaled_dense(X, wz, true, &b), &b);
  const ScaledFactor f(R, std::max(X.rows(), X.cols()));
  if (f.full_rank(R)) {
    const VectorXd c = (f.svd.matrixU().transpose() * b).cwiseQuotient(f.svd.singularValues());
    return f.scale.asDiagonal() * (f.svd.matrixV() * c);
  }
  const Eigen::JacobiSVD<MatrixXd> svd(R, Eigen::ComputeThinU | Eigen::ComputeThinV);
  const VectorXd& s = svd.singularValues();
  VectorXd c = svd.matrixU().transpose() * b;
  for (Index k = 0; k < s.size(); ++k) c(k) = k < f.rank && s(k) > 0 ? c(k) / s(k) : 0.0;
  return svd.matrixV() * c;
}

bool bread_from_cross_products(const MatrixXd& XtWX, MatrixXd& D) {
  const Equilibrated e = equilibrate(XtWX);
  if (!e.ok) return false;
  const Index p = XtWX.rows();
  const MatrixXd Cinv = e.llt.solve(MatrixXd::Identity(p, p));
  D = e.s.asDiagonal() * Cinv * e.s.asDiagonal();
  return true;
}

VectorXd solve_wls(const XSource& X, const BlockWeights& wz) {
  const Index p = static_cast<Index>(X.cols());
  if (p == 0) return VectorXd();
  MatrixXd XtWX;
  VectorXd XtWz;
  weighted_cross_products(X, wz, true, XtWX, XtWz);
  VectorXd beta;
  if (solve_from_cross_products(XtWX, XtWz, beta)) return beta;
  return solve_wls_qr(X, wz);
}

VectorXd solve_wls(const XSource& X, std::span<const double> z, std::span<const double> w) {
  return solve_wls(X, from_spans(w, z));
}

namespace {

ORU_GLM_INLINE bool any_negative_kernel(const double* v, std::size_t n) noexcept {
  // Chunks without an early exit inside, so that each one is vectorised.
  constexpr std::size_t kChunk = 4096;
  for (std::size_t b = 0; b < n; b += kChunk) {
    const std::size_t e = std::min(n, b + kChunk);
    bool neg = false;
    for (std::size_t i = b; i < e; ++i) neg |= v[i] < 0;
    if (neg) return true;
  }
  return false;
}

#ifdef ORU_GLM_AVX2
ORU_GLM_KERNEL_AVX2 bool any_negative_avx2(const double* v, std::size_t n) noexcept {
  return any_negative_kernel(v, n);
}
#endif

}  // namespace

bool any_negative(std::span<const double> v) noexcept {
#ifdef ORU_GLM_AVX2
  if (has_avx2_fma()) return any_negative_avx2(v.data(), v.size());
#endif
  return any_negative_kernel(v.data(), v.size());
}

MatrixXd bread(const XSource& X, std::span<const double> w) {
  const Index p = static_cast<Index>(X.cols());
  if (p == 0) return MatrixXd();
  if (!any_negative(w)) {
    MatrixXd XtWX;
    VectorXd unused;
    const BlockWeights wz = from_spans(w, {});
    weighted_cross_products(X, wz, false, XtWX, unused);
    MatrixXd D;
    if (bread_from_cross_products(XtWX, D)) return D;
    // pinv(R'R) = V diag(1 / s^2) V' over the non-zero singular values of R.
    const MatrixXd R = small_factor(scaled_dense(X, wz, false, nullptr), nullptr);
    const ScaledFactor f(R, std::max(X.rows(), X.cols()));
    if (f.full_rank(R)) {
      // (R S)'(R S) = V diag(s^2) V', so (R'R)^-1 = S V diag(1 / s^2) V' S.
      const MatrixXd SV = f.scale.asDiagonal() * f.svd.matrixV();
      return SV * f.svd.singularValues().array().square().inverse().matrix().asDiagonal() * SV.transpose();
    }
    // pinv(R'R) = V diag(1 / s^2) V' over the kept singular values of R.
    const Eigen::JacobiSVD<MatrixXd> svd(R, Eigen::ComputeThinV);
    const VectorXd& s = svd.singularValues();
    VectorXd inv(s.size());
    for (Index k = 0; k < s.size(); ++k) inv(k) = k < f.rank && s(k) > 0 ? 1.0 / (s(k) * s(k)) : 0.0;
    const MatrixXd& V = svd.matrixV();
    return V * inv.asDiagonal() * V.transpose();
  }
  // Negative weights: the cross-product A is not a Gram matrix; its
  // pseudo-inverse from the symmetric eigen-decomposition. The rank is that
  // of the cross-product with its rows and columns scaled by 1 / sqrt(|A_jj|)
  // (eigenvalues above 1e-15 of the largest in size), so that the columns'
  // units do not decide it; with full rank the inverse comes from that
  // scaled form, otherwise A's largest eigenvalues (in size) are kept.
  const std::size_t n = X.rows();
  MatrixXd XtWX = MatrixXd::Zero(p, p);
  MatrixXd blk(static_cast<Index>(kRowBlock), p);
  for (std::size_t b = 0; b < n; b += kRowBlock) {
    const std::size_t m = std::min(kRowBlock, n - b);
    X.block(b, m, blk.data(), kRowBlock);
    const auto rows = blk.topRows(static_cast<Index>(m));
    const Eigen::Map<const VectorXd> wb(w.data() + b, static_cast<Index>(m));
    XtWX.noalias() += rows.transpose() * (wb.asDiagonal() * rows);
  }
  VectorXd d(p);
  for (Index j = 0; j < p; ++j) {
    const double a = std::fabs(XtWX(j, j));
    d(j) = a > 0 && std::isfinite(a) ? 1.0 / std::sqrt(a) : 1.0;
  }
  const Eigen::SelfAdjointEigenSolver<MatrixXd> eq(d.asDiagonal() * XtWX * d.asDiagonal());
  const VectorXd size = eq.eigenvalues().cwiseAbs();
  const double cut = 1e-15 * size.maxCoeff();
  const auto rank = static_cast<std::size_t>((size.array() > cut).count());
  if (rank == static_cast<std::size_t>(p)) {
    const MatrixXd DQ = d.asDiagonal() * eq.eigenvectors();
    return DQ * eq.eigenvalues().cwiseInverse().asDiagonal() * DQ.transpose();
  }
  Eigen::SelfAdjointEigenSolver<MatrixXd> es(XtWX);
  const VectorXd& lam = es.eigenvalues();
  std::vector<Index> order(static_cast<std::size_t>(lam.size()));
  for (Index k = 0; k < lam.size(); ++k) order[static_cast<std::size_t>(k)] = k;
  std::stable_sort(order.begin(), order.end(), [&](Index a, Index b) { return std::fabs(lam(a)) > std::fabs(lam(b)); });
  VectorXd inv = VectorXd::Zero(lam.size());
  for (std::size_t k = 0; k < rank && k < order.size(); ++k) {
    const Index i = order[k];
    if (lam(i) != 0) inv(i) = 1.0 / lam(i);
  }
  return es.eigenvectors() * inv.asDiagonal() * es.eigenvectors().transpose();
}

std::vector<bool> aliased_columns(const XSource& X, std::span<const double> w) {
  if (X.cols() == 0) return {};
  MatrixXd G;
  VectorXd unused;
  weighted_cross_products(X, from_spans(w, {}), false, G, unused);
  return aliased_from_cross_products(G);
}

std::vector<bool> aliased_from_cross_products(const MatrixXd& G) {
  const Index p = G.rows();
  std::vector<bool> out(static_cast<std::size_t>(p), false);
  // Cholesky in column order that sets aside every column whose part not
  // explained by the earlier kept columns is (relatively) nil.
  constexpr double kTol = 1e-11;
  MatrixXd L = MatrixXd::Zero(p, p);
  std::vector<Index> kept;
  for (Index j = 0; j < p; ++j) {
    const double gjj = G(j, j);
    if (!(gjj > 0) || !std::isfinite(gjj)) {
      out[static_cast<std::size_t>(j)] = true;
      continue;
    }
    double d = gjj;
    for (std::size_t a = 0; a < kept.size(); ++a) {
      const Index k = kept[a];
      double v = G(j, k);
      for (std::size_t b = 0; b < a; ++b) v -= L(j, kept[b]) * L(k, kept[b]);
      v /= L(k, k);
      L(j, k) = v;
      d -= v * v;
    }
    if (!(d > kTol * gjj)) {
      out[static_cast<std::size_t>(j)] = true;
      continue;
    }
    L(j, j) = std::sqrt(d);
    kept.push_back(j);
  }
  return out;
}

}  // namespace oru::engine::regression::detail
