// Tests of independence of a two-way table: Pearson and likelihood-ratio
// chi-square statistics, and their second-order Rao-Scott corrections in F
// form from the generalised design-effect matrix of the interaction
// contrasts (first level of each classification the reference).
#include <cmath>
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

TableStats rao_scott(std::size_t nr, std::size_t nc, const std::vector<std::pair<std::size_t, std::size_t>>& pos,
                     const std::vector<double>& p, const Matrix& cov, double n_obs, double n_strata, double n_psus) {
  const auto K = static_cast<Eigen::Index>(p.size());
  if (cov.rows != p.size() || cov.cols != p.size() || pos.size() != p.size())
    throw ValueError("the cell covariance must be square with one row per cell");
  const auto [X1, X2] = model_matrices(nr, nc, pos);
  const Eigen::Map<const Eigen::VectorXd> pv(p.data(), K);
  const Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>> V(cov.data.data(), K,
                                                                                                     K);
  const Mat Vsrs = (Mat(pv.asDiagonal()) - pv * pv.transpose()) / n_obs;
  const Mat A = X1.transpose() * Vsrs * X1;
  const Mat B = X1.transpose() * Vsrs * X2;
  const Mat X2t = X2 - X1 * (pinv_symmetric(A) * B);
  const Mat Cm = X2t.transpose() * Vsrs * X2t;
  const Mat delta = pinv_symmetric(Cm) * (X2t.transpose() * Mat(V) * X2t);

  // Pearson and likelihood-ratio statistics over the whole grid: a level
  // pair without a cell has proportion 0 (its term in G2 is 0 ln 0 = 0).
  std::vector<double> grid(nr * nc, 0.0);
  for (std::size_t k = 0; k < pos.size(); ++k) grid[pos[k].first * nc + pos[k].second] = p[k];
  std::vector<double> row_m(nr, 0.0);
  std::vector<double> col_m(nc, 0.0);
  for (std::size_t r = 0; r < nr; ++r)
    for (std::size_t c = 0; c < nc; ++c) {
      row_m[r] += grid[r * nc + c];
      col_m[c] += grid[r * nc + c];
    }
  double x2 = 0.0;
  double g2 = 0.0;
  for (std::size_t r = 0; r < nr; ++r) {
    for (std::size_t c = 0; c < nc; ++c) {
      const double o = grid[r * nc + c];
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
    df_den = (n_psus - n_strata) * df_num;
  }
  const auto dfb = static_cast<double>(df_base);
  return TableStats{.pearson_unadj = ChiSquare(df_base, x2, dist::chi2_sf(x2, dfb)),
                    .pearson_adj = FDist(df_num, df_den, f_p, dist::f_sf(f_p, df_num, df_den)),
                    .lr_unadj = ChiSquare(df_base, g2, dist::chi2_sf(g2, dfb)),
                    .lr_adj = FDist(df_num, df_den, f_lr, dist::f_sf(f_lr, df_num, df_den))};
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
  std::unordered_map<std::string, std::size_t> r_map;
  std::unordered_map<std::string, std::size_t> c_map;
  for (std::size_t i = 0; i < nr; ++i) r_map[args.unique_rows[i]] = i;
  for (std::size_t i = 0; i < nc; ++i) c_map[args.unique_cols[i]] = i;
  std::vector<std::pair<std::size_t, std::size_t>> pos;
  std::vector<double> p;
  pos.reserve(args.cell_rows.size());
  for (const auto& cell : args.cell_rows) {
    const auto ri = r_map.find(cell.rowvar);
    const auto ci = c_map.find(cell.colvar);
    if (ri == r_map.end() || ci == c_map.end())
      throw ValueError("the cell (" + repr_text(cell.rowvar) + ", " + repr_text(cell.colvar) +
                       ") is not among the table's levels");
    pos.emplace_back(ri->second, ci->second);
    p.push_back(number_to_double(cell.est));
  }
  const std::size_t n = args.psu ? args.psu->size() : (args.stratum ? args.stratum->size() : args.n_obs);
  const estimation::detail::DesignIndex d =
      estimation::detail::index_design(n, args.stratum.get(), args.psu.get(), estimation::Fpc(1.0));
  std::size_t n_psus = 0;
  for (std::size_t h = 0; h < d.n_strata; ++h) n_psus += d.has_psu ? d.n_psus[h] : d.n_records[h];
  return detail::rao_scott(nr, nc, pos, p, args.tbl_est_cov_prop, static_cast<double>(args.n_obs),
                           static_cast<double>(d.n_strata), static_cast<double>(n_psus));
}

}  // namespace oru::engine::categorical
