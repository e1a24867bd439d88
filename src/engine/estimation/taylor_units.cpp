// The one-pass road of the Taylor engine: per (primary unit, domain) sums of
// weights and weighted values, from which the domains' estimates and the
// primary units' score totals both follow.
#include <algorithm>

#include "engine/design_kernels.hpp"
#include "engine/estimation/taylor_internal.hpp"

namespace oru::engine::estimation::detail {

bool unit_road(PopParam param, const DesignIndex& design, std::size_t G, std::size_t K) {
  if (param == PopParam::MEDIAN) return false;
  if (!design.has_psu || design.any_record_level || design.n_units() == 0) return false;
  // Unit sums must stay small beside the records they summarise.
  const std::uint64_t cells = static_cast<std::uint64_t>(design.n_units()) * G * (K + 2);
  return cells <= std::max<std::uint64_t>(2 * static_cast<std::uint64_t>(design.n), std::uint64_t{1} << 20);
}

namespace {

/// One row of sums per unit: per domain the weights, w·y or each category's
/// weight, and w·x when given.
template <bool Categorical, bool Domains_, bool HasX>
void accumulate(const YData& y, const double* w, const double* x, const std::uint32_t* dom, const DesignIndex& d,
                UnitSums& u) {
  const std::size_t G = u.G;
  const std::size_t K = u.K;
  // Places in a domain's block: the weight, then K values, then w·x.
  const std::size_t kx = Categorical ? 1 + K : 2;
  const std::size_t stride = kx + (HasX ? 1 : 0);
  const std::size_t width = G * stride;
  std::vector<double> T(u.U * width, 0.0);
  const double* yv = Categorical ? nullptr : y.reals.data();
  // The category of record i through the labels' codes, or materialised.
  const std::uint32_t* level = y.level_codes;
  const std::uint32_t* col_of_level = y.col_of_level.data();
  const std::uint32_t* col = y.dummies.codes.data();
  // Captured by value: the sums written through `row` cannot then be taken
  // to change the inputs, whose addresses stay in registers.
  auto add = [=](std::size_t i, double* row) {
    double* r = Domains_ ? row + dom[i] * stride : row;
    const double wi = w[i];
    r[0] += wi;
    if constexpr (Categorical) {
      r[1 + (level ? col_of_level[level[i]] : col[i])] += wi;
    } else {
      r[1] += wi * yv[i];
    }
    if constexpr (HasX) r[kx] += wi * x[i];
  };
  if constexpr (!Categorical && !Domains_) {
    add_unit_sums<HasX ? 3 : 2>(d, T.data(), width, add);
  } else {
    add_unit_sums(d, T.data(), width, add);
  }
  for (std::size_t unit = 0; unit < u.U; ++unit) {
    for (std::size_t g = 0; g < G; ++g) {
      const double* r = &T[unit * width + g * stride];
      const std::size_t c = unit * G + g;
      u.A[c] = r[0];
      if constexpr (Categorical) {
        for (std::size_t k = 0; k < K; ++k) u.B[c * K + k] = r[1 + k];
      } else {
        u.B[c] = r[1];
      }
      if constexpr (HasX) u.Xs[c] = r[kx];
    }
  }
}

}  // namespace

UnitSums unit_sums(const YData& y, std::span<const double> w, std::optional<std::span<const double>> x,
                   const Domains& dom, const DesignIndex& design, Sums& sums) {
  UnitSums u;
  u.U = design.n_units();
  u.G = dom.G;
  u.K = y.K();
  const std::size_t cells = u.U * u.G;
  u.A.assign(cells, 0.0);
  u.B.assign(cells * u.K, 0.0);
  if (x) u.Xs.assign(cells, 0.0);
  sums = Sums{};
  sums.G = u.G;
  sums.K = u.K;
  const double* xv = x ? x->data() : nullptr;
  const bool cat = y.categorical;
  const bool by = dom.by;
  if (cat) {
    if (by) {
      x ? accumulate<true, true, true>(y, w.data(), xv, dom.codes, design, u)
        : accumulate<true, true, false>(y, w.data(), xv, dom.codes, design, u);
    } else {
      x ? accumulate<true, false, true>(y, w.data(), xv, dom.codes, design, u)
        : accumulate<true, false, false>(y, w.data(), xv, dom.codes, design, u);
    }
  } else {
    if (by) {
      x ? accumulate<false, true, true>(y, w.data(), xv, dom.codes, design, u)
        : accumulate<false, true, false>(y, w.data(), xv, dom.codes, design, u);
    } else {
      x ? accumulate<false, false, true>(y, w.data(), xv, dom.codes, design, u)
        : accumulate<false, false, false>(y, w.data(), xv, dom.codes, design, u);
    }
  }
  // The domains' sums, unit by unit.
  const std::size_t G = u.G;
  const std::size_t K = u.K;
  sums.W.assign(G, 0.0);
  if (cat) {
    sums.S.assign(G * K, 0.0);
  } else {
    sums.T.assign(G, 0.0);
  }
  if (x) sums.X.assign(G, 0.0);
  for (std::size_t unit = 0; unit < u.U; ++unit) {
    for (std::size_t g = 0; g < G; ++g) {
      const std::size_t c = unit * G + g;
      sums.W[g] += u.A[c];
      if (cat) {
        for (std::size_t k = 0; k < K; ++k) sums.S[g * K + k] += u.B[c * K + k];
      } else {
        sums.T[g] += u.B[c];
      }
      if (x) sums.X[g] += u.Xs[c];
    }
  }
  return u;
}

Matrix unit_score_covariance(PopParam param, const YData& y, const UnitSums& u, const Sums& sums,
                             const DesignIndex& design, bool by_domain, bool has_x) {
  const std::size_t G = u.G;
  const std::size_t K = u.K;
  const std::size_t C = G * K;
  if (param == PopParam::RATIO) {
    if (!has_x) throw ValueError(by_domain ? "x required for RATIO" : "x must be provided for ratio estimation");
    if (!by_domain && sums.X[0] == 0.0) throw ZeroDivisionError("Weighted sum of x is zero in ratio estimation.");
  }
  // Per (domain, column): the score of a unit is (B - c A') / den, with A'
  // the weights (means and proportions) or the x totals (ratios), c the
  // domain's estimate and den its denominator; totals score B itself.
  std::vector<double> coef(C, 0.0);
  std::vector<double> den(G, 1.0);
  const bool cat = y.categorical;
  for (std::size_t g = 0; g < G; ++g) {
    switch (param) {
      case PopParam::MEAN:
      case PopParam::PROP:
        if (cat) {
          den[g] = by_domain && sums.W[g] == 0.0 ? 1.0 : sums.W[g];
          for (std::size_t k = 0; k < K; ++k) coef[g * K + k] = sums.S[g * K + k] / den[g];
        } else {
          const bool valid = !by_domain || sums.W[g] > 0.0;
          coef[g] = valid ? sums.T[g] / sums.W[g] : 0.0;
          den[g] = valid ? sums.W[g] : kInf;
        }
        break;
      case PopParam::RATIO: {
        const bool valid = !by_domain || sums.W[g] > 0.0;
        den[g] = valid ? sums.X[g] : kInf;
        for (std::size_t k = 0; k < K; ++k) {
          const double num = cat ? sums.S[g * K + k] : sums.T[g];
          coef[g * K + k] = valid && sums.X[g] != 0.0 ? num / sums.X[g] : 0.0;
        }
        break;
      }
      case PopParam::TOTAL:
      case PopParam::MEDIAN: break;
    }
  }
  std::vector<double> T(u.U * C);
  const bool total = param == PopParam::TOTAL;
  const std::vector<double>& base = param == PopParam::RATIO ? u.Xs : u.A;
  for (std::size_t unit = 0; unit < u.U; ++unit) {
    for (std::size_t g = 0; g < G; ++g) {
      const std::size_t cell = unit * G + g;
      const double a = base[cell];
      for (std::size_t k = 0; k < K; ++k) {
        const double b = u.B[cell * K + k];
        T[unit * C + g * K + k] = total ? b : (b - coef[g * K + k] * a) / den[g];
      }
    }
  }
  CovRowMat cov = CovRowMat::Zero(static_cast<Eigen::Index>(C), static_cast<Eigen::Index>(C));
  add_unit_covariance(design, T.data(), C, cov);
  Matrix out(C, C, 0.0);
  std::copy(cov.data(), cov.data() + C * C, out.data.begin());
  return out;
}

}  // namespace oru::engine::estimation::detail
