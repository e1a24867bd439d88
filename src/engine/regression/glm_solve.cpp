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
  const Index p = static_cast<Index>(X.cols());
  MatrixXd blk(static_cast<Index>(kRowBlock), p);
  for (std::size_t b = 0; b < n; b += kRowBlock) {
    const std::size_t m = std::min(kRowBlock, n - b);
    X.block(b, m, blk.data(), kRowBlock);
    Eigen::Map<VectorXd>(out + b, static_cast<Index>(m)).noalias() = blk.topRows(static_cast<Index>(m)) * beta;
  }
}

std::vector<double> column_major(const Matrix& X) {
  std::vector<double> out(X.rows * X.cols);
  for (std::size_t i = 0; i < X.rows; ++i)
    for (std::size_t j = 0; j < X.cols; ++j) out[j * X.rows + i] = X.data[i * X.cols + j];
  return out;
}

void CrossProducts::reset(std::size_t p) {
  const auto P = static_cast<Index>(p);
  XtWX.setZero(P, P);
  XtWz.setZero(P);
  wx.resize(kRowBlock * p);
}

void CrossProducts::add(const XSource& X, std::size_t b, const double* blk, std::size_t ld, std::size_t m,
                        const double* w, const double* z) {
  if (X.add_cross_products(b, m, w, z, XtWX, XtWz)) return;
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

void CrossProducts::finish() { XtWX.triangularView<Eigen::StrictlyUpper>() = XtWX.transpose(); }

void weighted_cross_products(const XSource& X, const BlockWeights& wz, bool with_z, MatrixXd& XtWX, VectorXd& XtWz) {
  const std::size_t n = X.rows();
  const std::size_t p = X.cols();
  CrossProducts cp;
  cp.reset(p);
  std::vector<double> blk(kRowBlock * p);
  std::array<double, kRowBlock> w{};
  std::array<double, kRowBlock> z{};
  for (std::size_t b = 0; b < n; b += kRowBlock) {
    const std::size_t m = std::min(kRowBlock, n - b);
    X.block(b, m, blk.data(), kRowBlock);
    wz(b, m, w.data(), with_z ? z.data() : nullptr);
    cp.add(X, b, blk.data(), kRowBlock, m, w.data(), with_z ? z.data() : nullptr);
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
  Eigen::JacobiSVD<MatrixXd> svd(R, Eigen::ComputeThinU | Eigen::ComputeThinV);
  svd.setThreshold(std::numeric_limits<double>::epsilon() * static_cast<double>(std::max(X.rows(), X.cols())));
  return svd.solve(b);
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

MatrixXd bread(const XSource& X, std::span<const double> w) {
  const Index p = static_cast<Index>(X.cols());
  if (p == 0) return MatrixXd();
  const bool any_negative = std::any_of(w.begin(), w.end(), [](double v) { return v < 0; });
  if (!any_negative) {
    MatrixXd XtWX;
    VectorXd unused;
    const BlockWeights wz = from_spans(w, {});
    weighted_cross_products(X, wz, false, XtWX, unused);
    MatrixXd D;
    if (bread_from_cross_products(XtWX, D)) return D;
    // pinv(R'R) = V diag(1 / s^2) V' over the non-zero singular values of R.
    const MatrixXd R = small_factor(scaled_dense(X, wz, false, nullptr), nullptr);
    Eigen::JacobiSVD<MatrixXd> svd(R, Eigen::ComputeThinV);
    const VectorXd& s = svd.singularValues();
    const double cut = s.size() ? s(0) * std::numeric_limits<double>::epsilon() *
                                      static_cast<double>(std::max(X.rows(), X.cols()))
                                : 0.0;
    VectorXd inv(s.size());
    for (Index k = 0; k < s.size(); ++k) inv(k) = s(k) > cut ? 1.0 / (s(k) * s(k)) : 0.0;
    const MatrixXd& V = svd.matrixV();
    return V * inv.asDiagonal() * V.transpose();
  }
  // Negative weights: the cross-product is not a Gram matrix; its
  // pseudo-inverse from the symmetric eigen-decomposition.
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
  Eigen::SelfAdjointEigenSolver<MatrixXd> es(XtWX);
  const VectorXd& lam = es.eigenvalues();
  const double big = lam.cwiseAbs().maxCoeff();
  const double cut = 1e-15 * big;
  VectorXd inv(lam.size());
  for (Index k = 0; k < lam.size(); ++k) inv(k) = std::fabs(lam(k)) > cut ? 1.0 / lam(k) : 0.0;
  return es.eigenvectors() * inv.asDiagonal() * es.eigenvectors().transpose();
}

std::vector<bool> aliased_columns(const XSource& X, std::span<const double> w) {
  const Index p = static_cast<Index>(X.cols());
  std::vector<bool> out(X.cols(), false);
  if (p == 0) return out;
  MatrixXd G;
  VectorXd unused;
  weighted_cross_products(X, from_spans(w, {}), false, G, unused);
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
