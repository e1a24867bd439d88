// The covariance of the cells' proportions of a table, for its tests of
// independence, through the Taylor engine's stratified with-replacement
// covariance.
//
// When every stratum draws its variance from two or more primary units, the
// scores enter only through their unit totals, and a cell's score is the
// record's weight in one column: one pass adds each weight to its unit's
// cell sum, and the covariance kernel then runs over the units (a few
// thousand) instead of the records, with K scores per unit formed from those
// sums. Other designs (records as units) take the records' scores in
// indicator form, in time linear in the records.
#include <algorithm>

#include "engine/categorical/tabulation_internal.hpp"
#include "engine/design_kernels.hpp"

namespace oru::engine::categorical::detail {

namespace est = estimation;

CellCovariance::CellCovariance(const est::detail::DesignIndex& design, std::span<const std::uint32_t> cell,
                               std::span<const double> w, std::size_t K)
    : design_(design), cell_(cell), w_(w), K_(K) {
  const std::size_t U = design.n_units();
  if (!design.has_psu || design.any_record_level || U == 0) return;
  const std::size_t H = design.n_strata;
  unit_sums_.assign(U * K, 0.0);
  const std::uint32_t* c = cell.data();
  const double* wv = w.data();
  est::detail::add_unit_sums(design, unit_sums_.data(), K, [=](std::size_t i, double* row) { row[c[i]] += wv[i]; });
  // A unit's weight is the sum of its cells'.
  unit_weight_.assign(U, 0.0);
  for (std::size_t u = 0; u < U; ++u)
    for (std::size_t k = 0; k < K; ++k) unit_weight_[u] += unit_sums_[u * K + k];
  // The units as records of their own design: stratum h, and the unit's
  // place within its stratum as its unit label.
  std::vector<std::uint32_t> s_codes(U);
  std::vector<std::uint32_t> p_codes(U);
  std::size_t max_units = 0;
  for (std::size_t h = 0; h < H; ++h) {
    const std::size_t b = design.unit_begin[h];
    const std::size_t e = design.unit_begin[h + 1];
    max_units = std::max(max_units, e - b);
    for (std::size_t u = b; u < e; ++u) {
      s_codes[u] = static_cast<std::uint32_t>(h);
      p_codes[u] = static_cast<std::uint32_t>(u - b);
    }
  }
  std::vector<Category> s_levels;
  std::vector<Category> p_levels;
  for (std::size_t h = 0; h < H; ++h) s_levels.emplace_back(static_cast<std::int64_t>(h));
  for (std::size_t j = 0; j < max_units; ++j) p_levels.emplace_back(static_cast<std::int64_t>(j));
  unit_strata_ = est::LabelsAccess::make(std::move(s_codes), std::move(s_levels));
  unit_labels_ = est::LabelsAccess::make(std::move(p_codes), std::move(p_levels));
  units_ = est::detail::index_design(U, design.stratum ? &*unit_strata_ : nullptr, &*unit_labels_, est::Fpc(1.0));
  units_->fpc = design.fpc;
}

Matrix CellCovariance::proportions(std::span<const double> p, double W) const {
  const std::size_t K = K_;
  const double* pv = p.data();
  if (units_) {
    const double* S = unit_sums_.data();
    const double* Wu = unit_weight_.data();
    // Unit totals of w_i (1[cell_i = k] - p_k) / W.
    return est::detail::stratified_covariance(*units_, 1, K, nullptr, [=](std::size_t u, double* z) {
      for (std::size_t k = 0; k < K; ++k) z[k] = (S[u * K + k] - Wu[u] * pv[k]) / W;
    });
  }
  const std::uint32_t* c = cell_.data();
  const double* wv = w_.data();
  // A record's scores w_i (1[cell_i = k] - p_k) / W: its weight in its own
  // cell less its share of p.
  return est::detail::indicator_covariance(design_, 1, K, nullptr, pv, [=](std::size_t i) {
    const double a = wv[i] / W;
    return est::detail::IndicatorScore{c[i], a, a};
  });
}

}  // namespace oru::engine::categorical::detail
