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

constexpr std::size_t kBlock = 256;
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

/// sqrt(max(w, 0)) X as a dense n x p matrix and sqrt(max(w, 0)) z.
MatrixXd scaled_copy(const XView& X, std::span<const double> w, std::span<const double> z, VectorXd* zs) {
  const Index n = static_cast<Index>(X.n);
  const Index p = static_cast<Index>(X.p);
  VectorXd r(n);
  for (Index i = 0; i < n; ++i) r(i) = std::sqrt(std::max(w[static_cast<std::size_t>(i)], 0.0));
  MatrixXd A = r.asDiagonal() * X.map();
  if (zs) {
    zs->resize(n);
    for (Index i = 0; i < n; ++i) (*zs)(i) = r(i) * z[static_cast<std::size_t>(i)];
  }
  (void)p;
  return A;
}

/// The p x p factor of the scaled matrix (and Q' b when asked): R of a thin
/// Householder QR; with fewer rows than columns the scaled matrix itself.
MatrixXd small_factor(MatrixXd A, VectorXd* b) {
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

}  // namespace

std::vector<double> column_major(const Matrix& X) {
  std::vector<double> out(X.rows * X.cols);
  for (std::size_t i = 0; i < X.rows; ++i)
    for (std::size_t j = 0; j < X.cols; ++j) out[j * X.rows + i] = X.data[i * X.cols + j];
  return out;
}

void weighted_cross_products(const XView& X, std::span<const double> w, std::span<const double> z, MatrixXd& XtWX,
                             VectorXd& XtWz) {
  const Index p = static_cast<Index>(X.p);
  XtWX.setZero(p, p);
  XtWz.setZero(p);
  MatrixXd blk(static_cast<Index>(kBlock), p);
  VectorXd zb(static_cast<Index>(kBlock));
  std::array<double, kBlock> r{};
  for (std::size_t b = 0; b < X.n; b += kBlock) {
    const std::size_t m = std::min(kBlock, X.n - b);
    for (std::size_t i = 0; i < m; ++i) r[i] = std::sqrt(std::max(w[b + i], 0.0));
    for (Index j = 0; j < p; ++j) {
      const double* col = X.data + static_cast<std::size_t>(j) * X.n + b;
      double* out = blk.col(j).data();
      for (std::size_t i = 0; i < m; ++i) out[i] = col[i] * r[i];
    }
    const auto rows = blk.topRows(static_cast<Index>(m));
    XtWX.selfadjointView<Eigen::Lower>().rankUpdate(rows.transpose());
    if (!z.empty()) {
      for (std::size_t i = 0; i < m; ++i) zb(static_cast<Index>(i)) = z[b + i] * r[i];
      XtWz.noalias() += rows.transpose() * zb.head(static_cast<Index>(m));
    }
  }
  XtWX.triangularView<Eigen::StrictlyUpper>() = XtWX.transpose();
}

VectorXd solve_wls(const XView& X, std::span<const double> z, std::span<const double> w) {
  const Index p = static_cast<Index>(X.p);
  if (p == 0) return VectorXd();
  MatrixXd XtWX;
  VectorXd XtWz;
  weighted_cross_products(X, w, z, XtWX, XtWz);
  const Equilibrated e = equilibrate(XtWX);
  if (e.ok) return e.s.asDiagonal() * e.llt.solve(e.s.asDiagonal() * XtWz);

  VectorXd b;
  MatrixXd R = small_factor(scaled_copy(X, w, z, &b), &b);
  Eigen::JacobiSVD<MatrixXd> svd(R, Eigen::ComputeThinU | Eigen::ComputeThinV);
  svd.setThreshold(std::numeric_limits<double>::epsilon() * static_cast<double>(std::max(X.n, X.p)));
  return svd.solve(b);
}

MatrixXd bread(const XView& X, std::span<const double> w) {
  const Index p = static_cast<Index>(X.p);
  if (p == 0) return MatrixXd();
  const bool any_negative = std::any_of(w.begin(), w.end(), [](double v) { return v < 0; });
  if (!any_negative) {
    MatrixXd XtWX;
    VectorXd unused;
    weighted_cross_products(X, w, {}, XtWX, unused);
    const Equilibrated e = equilibrate(XtWX);
    if (e.ok) {
      const MatrixXd Cinv = e.llt.solve(MatrixXd::Identity(p, p));
      return e.s.asDiagonal() * Cinv * e.s.asDiagonal();
    }
    // pinv(R'R) = V diag(1 / s^2) V' over the non-zero singular values of R.
    MatrixXd R = small_factor(scaled_copy(X, w, {}, nullptr), nullptr);
    Eigen::JacobiSVD<MatrixXd> svd(R, Eigen::ComputeThinV);
    const VectorXd& s = svd.singularValues();
    const double cut = s.size() ? s(0) * std::numeric_limits<double>::epsilon() *
                                      static_cast<double>(std::max(X.n, X.p))
                                : 0.0;
    VectorXd inv(s.size());
    for (Index k = 0; k < s.size(); ++k) inv(k) = s(k) > cut ? 1.0 / (s(k) * s(k)) : 0.0;
    const MatrixXd& V = svd.matrixV();
    return V * inv.asDiagonal() * V.transpose();
  }
  // Negative weights: the cross-product is not a Gram matrix; its
  // pseudo-inverse from the symmetric eigen-decomposition.
  MatrixXd XtWX = MatrixXd::Zero(p, p);
  const auto Xm = X.map();
  for (std::size_t b = 0; b < X.n; b += kBlock) {
    const Index m = static_cast<Index>(std::min(kBlock, X.n - b));
    const auto rows = Xm.middleRows(static_cast<Index>(b), m);
    const Eigen::Map<const VectorXd> wb(w.data() + b, m);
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

std::vector<bool> aliased_columns(const XView& X, std::span<const double> w) {
  const Index p = static_cast<Index>(X.p);
  std::vector<bool> out(X.p, false);
  if (p == 0) return out;
  MatrixXd G;
  VectorXd unused;
  weighted_cross_products(X, w, {}, G, unused);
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
    // Row j of L over the kept columns.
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
