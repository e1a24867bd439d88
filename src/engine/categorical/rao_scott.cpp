// Tests of independence of a two-way table: Pearson and likelihood-ratio
// chi-square statistics, and their second-order Rao-Scott corrections in F
// form from the generalised design-effect matrix of the interaction
// contrasts on the log scale (first level of each classification the
// reference). All of them stand on the full grid of row by column levels,
// an empty cell counting with proportion 0 and no variance: design effects
// of the observed cells alone would be those of another model than the one
// X2 and G2 test.
#include <cmath>
#include <cstdint>
#include <unordered_map>

#include <Eigen/Dense>

#include "engine/categorical/tabulation_internal.hpp"
#include "oru/utils/distributions.hpp"

namespace oru::engine::categorical {

namespace {

using Mat = Eigen::MatrixXd;

/// The pseudo-inverse of a symmetric matrix: eigenvalues whose magnitude is
/// not above 1e-12 times the largest count as zero.
Mat pinv_symmetric(const Mat& m) {
  if (m.rows() == 0) return m;
  const Eigen::SelfAdjointEigenSolver<Mat> es(m);
  const Eigen::VectorXd& ev = es.eigenvalues();
  const double cutoff = 1e-12 * ev.cwiseAbs().maxCoeff();
  Eigen::VectorXd inv(ev.size());
  for (Eigen::Index i = 0; i < ev.size(); ++i) inv(i) = std::fabs(ev(i)) > cutoff ? 1.0 / ev(i) : 0.0;
  return es.eigenvectors() * inv.asDiagonal() * es.eigenvectors().transpose();
}

/// X1 (ones, row indicators, column indicators) and X2 (their products) of
/// cells at grid positions `pos`.
std::pair<Mat, Mat> model_matrices(std::size_t nr, std::size_t nc,
                                   const std::vector<std::pair<std::size_t, std::size_t>>& pos) {
  const auto n = static_cast<Eigen::Index>(pos.size());
  const auto r1 = static_cast<Eigen::Index>(nr > 0 ? nr - 1 : 0);
  const auto c1 = static_cast<Eigen::Index>(nc > 0 ? nc - 1 : 0);
  Mat X1 = Mat::Zero(n, 1 + r1 + c1);
  Mat X2 = Mat::Zero(n, r1 * c1);
  for (Eigen::Index i = 0; i < n; ++i) {
    const auto [r, c] = pos[static_cast<std::size_t>(i)];
    X1(i, 0) = 1.0;
    if (r > 0) X1(i, static_cast<Eigen::Index>(r)) = 1.0;
    if (c > 0) X1(i, r1 + static_cast<Eigen::Index>(c)) = 1.0;
    if (r > 0 && c > 0) X2(i, static_cast<Eigen::Index>(r - 1) * c1 + static_cast<Eigen::Index>(c - 1)) = 1.0;
  }
  return {std::move(X1), std::move(X2)};
}

Matrix to_matrix(const Mat& m) {
  Matrix out(static_cast<std::size_t>(m.rows()), static_cast<std::size_t>(m.cols()));
  for (Eigen::Index i = 0; i < m.rows(); ++i)
    for (Eigen::Index j = 0; j < m.cols(); ++j) out.data[static_cast<std::size_t>(i) * out.cols + static_cast<std::size_t>(j)] = m(i, j);
  return out;
}

}  // namespace

namespace detail {

TableStats rao_scott(std::size_t nr, std::size_t nc, std::span<const double> p, const Matrix& cov, double n_obs,
                     double design_df) {
  const std::size_t G = nr * nc;
  if (p.size() != G || cov.rows != G || cov.cols != G)
    throw ValueError("the cell proportions and their covariance must cover the table's grid");
  // Every cell of the grid, an empty one with proportion 0 and no variance:
  // the design effects, X2 and G2 all stand on the same cells.
  std::vector<std::pair<std::size_t, std::size_t>> pos(G);
  for (std::size_t g = 0; g < G; ++g) pos[g] = {g / nc, g % nc};
  const auto [X1, X2] = model_matrices(nr, nc, pos);
  const auto K = static_cast<Eigen::Index>(G);
  const Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>> V(cov.data.data(), K,
                                                                                                     K);
  // The design effects of the interactions on the log scale: the
  // interaction columns with the main effects projected out (Cc, so that
  // Cc' 1 = 0), the covariance of Cc' ln p under simple random sampling,
  // Cc' diag(1/p) Cc / n, and under the design, Cc' diag(1/p) V diag(1/p) Cc.
  // An empty cell has no variance either way: its 1/p counts as 0.
  const Mat Cc = X2 - X1 * (pinv_symmetric(X1.transpose() * X1) * (X1.transpose() * X2));
  Eigen::VectorXd inv_p(K);
  for (Eigen::Index g = 0; g < K; ++g) {
    const double pg = p[static_cast<std::size_t>(g)];
    inv_p(g) = pg == 0.0 ? 0.0 : 1.0 / pg;
  }
  const Mat M = inv_p.asDiagonal() * Cc;
  const Mat srs = (Cc.transpose() * M) / n_obs;
  const Mat design = M.transpose() * (V * M);
  const Mat delta = pinv_symmetric(srs) * design;

  // Pearson and likelihood-ratio statistics: an empty cell adds its
  // expected share to X2 and nothing to G2 (0 ln 0 = 0).
  std::vector<double> row_m(nr, 0.0);
  std::vector<double> col_m(nc, 0.0);
  for (std::size_t r = 0; r < nr; ++r)
    for (std::size_t c = 0; c < nc; ++c) {
      row_m[r] += p[r * nc + c];
      col_m[c] += p[r * nc + c];
    }
  double x2 = 0.0;
  double g2 = 0.0;
  for (std::size_t r = 0; r < nr; ++r) {
    for (std::size_t c = 0; c < nc; ++c) {
      const double o = p[r * nc + c];
      const double e = row_m[r] * col_m[c];
      x2 += (o - e) * (o - e) / e;
      if (o != 0.0) g2 += o * std::log(o / e);
    }
  }
  x2 *= n_obs;
  g2 *= 2.0 * n_obs;

  const auto df_base = static_cast<std::int64_t>((nr > 0 ? nr - 1 : 0) * (nc > 0 ? nc - 1 : 0));
  const double trace_delta = delta.trace();
  double f_p = 0.0;
  double f_lr = 0.0;
  double df_num = 0.0;
  double df_den = 0.0;
  if (trace_delta > 1e-9) {
    f_p = x2 / trace_delta;
    f_lr = g2 / trace_delta;
    const double sum_sq_delta = (delta * delta).trace();
    df_num = trace_delta * trace_delta / sum_sq_delta;
    df_den = design_df * df_num;
  }
  const auto dfb = static_cast<double>(df_base);
  return TableStats{.pearson_unadj = ChiSquare(df_base, x2, dist::chi2_sf(x2, dfb)),
                    .pearson_adj = FDist(df_num, df_den, f_p, dist::f_sf(f_p, df_num, df_den)),
                    .lr_unadj = ChiSquare(df_base, g2, dist::chi2_sf(g2, dfb)),
                    .lr_adj = FDist(df_num, df_den, f_lr, dist::f_sf(f_lr, df_num, df_den))};
}

std::uint64_t rao_scott_bytes(const estimation::detail::DesignIndex& design, std::size_t nr, std::size_t nc) {
  namespace ed = estimation::detail;
  const std::uint64_t G = static_cast<std::uint64_t>(nr) * nc;
  const std::uint64_t D = static_cast<std::uint64_t>(nr > 0 ? nr - 1 : 0) * (nc > 0 ? nc - 1 : 0);
  // The cells' covariance as it is computed; then the design effects: five
  // cells-by-contrasts matrices (X2, its projection, the products) and seven
  // contrasts-by-contrasts ones (the two covariances, the pseudo-inverse
  // and its eigenvectors, D, D D).
  std::uint64_t bytes = ed::covariance_bytes(design, 1, static_cast<std::size_t>(G));
  for (int i = 0; i < 5; ++i) bytes = ed::add_bytes(bytes, ed::real_bytes(G, D));
  for (int i = 0; i < 7; ++i) bytes = ed::add_bytes(bytes, ed::real_bytes(D, D));
  return bytes;
}

}  // namespace detail

DesignMatrices _build_design_matrix_vectorized(const std::vector<std::pair<std::string, std::string>>& observed_pairs,
                                               const std::vector<std::string>& unique_r,
                                               const std::vector<std::string>& unique_c) {
  std::unordered_map<std::string, std::size_t> r_map;
  std::unordered_map<std::string, std::size_t> c_map;
  for (std::size_t i = 0; i < unique_r.size(); ++i) r_map[unique_r[i]] = i;
  for (std::size_t i = 0; i < unique_c.size(); ++i) c_map[unique_c[i]] = i;
  std::vector<std::pair<std::size_t, std::size_t>> pos;
  pos.reserve(observed_pairs.size());
  for (const auto& [r, c] : observed_pairs) {
    const auto ri = r_map.find(r);
    const auto ci = c_map.find(c);
    if (ri == r_map.end() || ci == c_map.end()) continue;
    pos.emplace_back(ri->second, ci->second);
  }
  const auto [X1, X2] = model_matrices(unique_r.size(), unique_c.size(), pos);
  return DesignMatrices{.X1 = to_matrix(X1), .X2 = to_matrix(X2), .nr = unique_r.size(), .nc = unique_c.size()};
}

TableStats _rao_scott_adjustments(const RaoScottArgs& args) {
  const std::size_t nr = args.unique_rows.size();
  const std::size_t nc = args.unique_cols.size();
  const std::size_t K = args.cell_rows.size();
  if (args.tbl_est_cov_prop.rows != K || args.tbl_est_cov_prop.cols != K)
    throw ValueError("the cell covariance must be square with one row per cell");
  std::unordered_map<std::string, std::size_t> r_map;
  std::unordered_map<std::string, std::size_t> c_map;
  for (std::size_t i = 0; i < nr; ++i) r_map[args.unique_rows[i]] = i;
  for (std::size_t i = 0; i < nc; ++i) c_map[args.unique_cols[i]] = i;
  // The cells placed on the grid of the levels; the grid's other cells are
  // empty.
  const std::size_t G = nr * nc;
  std::vector<std::size_t> at(K);
  std::vector<double> p(G, 0.0);
  std::vector<std::uint8_t> placed(G, 0);
  for (std::size_t k = 0; k < K; ++k) {
    const CellEst& cell = args.cell_rows[k];
    const auto ri = r_map.find(cell.rowvar);
    const auto ci = c_map.find(cell.colvar);
    if (ri == r_map.end() || ci == c_map.end())
      throw ValueError("the cell (" + repr_text(cell.rowvar) + ", " + repr_text(cell.colvar) +
                       ") is not among the table's levels");
    at[k] = ri->second * nc + ci->second;
    if (placed[at[k]])
      throw ValueError("the cell (" + repr_text(cell.rowvar) + ", " + repr_text(cell.colvar) + ") is given twice");
    placed[at[k]] = 1;
    p[at[k]] = number_to_double(cell.est);
  }
  Matrix cov(G, G, 0.0);
  for (std::size_t i = 0; i < K; ++i)
    for (std::size_t j = 0; j < K; ++j) cov.data[at[i] * G + at[j]] = args.tbl_est_cov_prop.data[i * K + j];
  const std::size_t n = args.psu ? args.psu->size() : (args.stratum ? args.stratum->size() : args.n_obs);
  const estimation::detail::DesignIndex d =
      estimation::detail::index_design(n, args.stratum.get(), args.psu.get(), estimation::Fpc(1.0), args.wgt);
  return detail::rao_scott(nr, nc, p, cov, static_cast<double>(args.n_obs), static_cast<double>(d.df));
}

}  // namespace oru::engine::categorical
