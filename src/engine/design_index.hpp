#pragma once
// The design index: a sample's strata, primary units and correction factors
// prepared once for every variance computation, and the stratified
// with-replacement covariance kernel that accumulates primary-unit score
// totals over it. The Taylor engine, the tables, the t-tests and the GLM's
// sandwich all take their design from here.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <Eigen/Core>

#include "oru/core/matrix.hpp"
#include "engine/estimation/taylor.hpp"

namespace oru::engine::estimation::detail {

// ---------------------------------------------------------------------------
// Design

/// The design prepared for the variance kernel.
///
/// A stratum is "unit level" when it holds at least two primary units: its
/// units are then the primary units, numbered contiguously stratum by
/// stratum. Otherwise (no primary units, or one) its records are its units.
struct DesignIndex {
  std::size_t n = 0;
  std::size_t n_strata = 1;
  /// Stratum code per record; null for one stratum.
  const std::uint32_t* stratum = nullptr;
  /// Primary-unit code per record and the number of unit labels; null without units.
  const std::uint32_t* psu = nullptr;
  std::size_t n_psu_labels = 0;
  /// Per (stratum, unit label) cell its unit (unit-level strata) or -1.
  std::vector<std::int32_t> cell_unit{};
  /// Per record its unit or -1, when the cells would be too many to tabulate.
  std::vector<std::int32_t> unit{};
  /// Per unit label its unit or -1, when strata are given and every label
  /// belongs to one stratum (units labelled across the whole sample): the
  /// unit of a record then follows from its label alone.
  std::vector<std::int32_t> label_unit{};
  /// Per stratum: its first unit; n_strata + 1 entries (unit-level strata only hold units).
  std::vector<std::uint32_t> unit_begin{};
  /// Per stratum: number of records, number of distinct primary units (0 without psu).
  std::vector<std::size_t> n_records{};
  std::vector<std::size_t> n_psus{};
  /// Per stratum: the correction factor.
  std::vector<double> fpc{};
  bool has_psu = false;
  bool any_record_level = false;
  std::int64_t df = 0;
  /// Runs of consecutive records of one unit, kept when records arrive
  /// grouped by unit (a file sorted by stratum and unit) and the runs are
  /// long: run r covers records run_begin[r] .. run_begin[r + 1] - 1, all of
  /// unit run_unit[r] (-1: records of record-level strata). Empty otherwise.
  std::vector<std::size_t> run_begin{};
  std::vector<std::int32_t> run_unit{};

  [[nodiscard]] std::size_t n_units() const noexcept { return unit_begin.empty() ? 0 : unit_begin.back(); }
  /// The unit of record i, or -1 in a record-level stratum (n_units() > 0).
  [[nodiscard]] std::int32_t unit_of(std::size_t i) const noexcept {
    if (!unit.empty()) return unit[i];
    if (!label_unit.empty()) return label_unit[psu[i]];
    const std::size_t h = stratum ? stratum[i] : 0;
    return cell_unit[h * n_psu_labels + psu[i]];
  }
  [[nodiscard]] bool unit_level(std::size_t h) const noexcept { return has_psu && n_psus[h] > 1; }
};

/// Prepares the design; `stratum` and `psu` must already hold n codes.
DesignIndex index_design(std::size_t n, const Labels* stratum, const Labels* psu, const Fpc& fpc);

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

// ---------------------------------------------------------------------------
// Per-unit sums

namespace unit_sums_detail {

/// Records outside unit-level strata, ignored.
struct Ignore {
  void operator()(std::size_t) const noexcept {}
};

/// Sums records b .. e - 1 into `row` through four interleaved partial rows
/// p0 .. p3 (zero on entry): each record adds to the partial row of its
/// place modulo four, so that no record waits for the sum of the one before
/// it; then the partial rows join `row`.
template <class Add>
inline void sum_lanes(double* row, std::size_t width, std::size_t b, std::size_t e, const Add& add, double* p0,
                      double* p1, double* p2, double* p3) {
  std::size_t i = b;
  for (; i + 4 <= e; i += 4) {
    add(i, p0);
    add(i + 1, p1);
    add(i + 2, p2);
    add(i + 3, p3);
  }
  for (; i < e; ++i) add(i, p0);
  for (std::size_t k = 0; k < width; ++k) row[k] += (p0[k] + p1[k]) + (p2[k] + p3[k]);
}

/// Sums one run into its unit's `row`. With a width fixed at compile time
/// the partial rows live in registers; otherwise in `scratch` (4 x width),
/// and a run shorter than its row adds into the row directly.
template <std::size_t Width, class Add>
inline void sum_run(double* row, std::size_t width, std::size_t b, std::size_t e, const Add& add, double* scratch) {
  if constexpr (Width > 0) {
    double p[4][Width] = {};
    sum_lanes(row, Width, b, e, add, p[0], p[1], p[2], p[3]);
  } else {
    if (e - b < std::max<std::size_t>(width, 4)) {
      for (std::size_t i = b; i < e; ++i) add(i, row);
      return;
    }
    std::fill(scratch, scratch + 4 * width, 0.0);
    sum_lanes(row, width, b, e, add, scratch, scratch + width, scratch + 2 * width, scratch + 3 * width);
  }
}

}  // namespace unit_sums_detail

/// Sums every record of a unit-level stratum into its unit's row: `T` holds
/// n_units() rows of `width` sums (zero, or sums to add to), and
/// `add(i, row)` adds record i's contributions to a row of `width` sums.
/// Records of record-level strata go to `other(i)` instead. Every record is
/// visited once, in ascending order.
///
/// The one pass behind every per-unit total (means, totals, ratios,
/// proportions, domains, table cells, model scores). Records grouped by unit
/// (the index holds runs) are summed run by run, each run apart and then
/// added to its unit's row; other records add into their unit's row as they
/// come. Sums thus differ from sums in record order by rounding only. Give
/// `Width` (= width) when it is known at compile time and `add` writes fixed
/// places of the row: the run's sums then stay in registers. `add` should
/// capture what it reads by value (pointers, not containers), so that the
/// compiler keeps it in registers across the sums' stores.
template <std::size_t Width = 0, class Add, class Other = unit_sums_detail::Ignore>
void add_unit_sums(const DesignIndex& d, double* T, std::size_t width, Add add, Other other = {}) {
  static_assert(Width == 0 || Width <= 8, "a fixed width is for a few sums kept in registers");
  if (Width > 0) width = Width;
  if (d.n_units() == 0) {
    for (std::size_t i = 0; i < d.n; ++i) other(i);
    return;
  }
  if (!d.run_begin.empty()) {
    std::vector<double> scratch(Width == 0 ? 4 * width : 0);
    const std::size_t R = d.run_unit.size();
    for (std::size_t r = 0; r < R; ++r) {
      const std::size_t b = d.run_begin[r];
      const std::size_t e = d.run_begin[r + 1];
      const std::int32_t u = d.run_unit[r];
      if (u < 0) {
        for (std::size_t i = b; i < e; ++i) other(i);
        continue;
      }
      unit_sums_detail::sum_run<Width>(T + static_cast<std::size_t>(u) * width, width, b, e, add, scratch.data());
    }
    return;
  }
  auto scatter = [&](const auto& unit_of) {
    for (std::size_t i = 0; i < d.n; ++i) {
      const std::int32_t u = unit_of(i);
      if (u >= 0) {
        add(i, T + static_cast<std::size_t>(u) * width);
      } else {
        other(i);
      }
    }
  };
  if (!d.unit.empty()) {
    const std::int32_t* unit = d.unit.data();
    scatter([unit](std::size_t i) { return unit[i]; });
  } else if (!d.label_unit.empty()) {
    const std::int32_t* lu = d.label_unit.data();
    const std::uint32_t* pc = d.psu;
    scatter([=](std::size_t i) { return lu[pc[i]]; });
  } else if (d.stratum) {
    const std::int32_t* cell = d.cell_unit.data();
    const std::uint32_t* sc = d.stratum;
    const std::uint32_t* pc = d.psu;
    const std::size_t P = d.n_psu_labels;
    scatter([=](std::size_t i) { return cell[static_cast<std::size_t>(sc[i]) * P + pc[i]]; });
  } else {
    const std::int32_t* cell = d.cell_unit.data();
    const std::uint32_t* pc = d.psu;
    scatter([=](std::size_t i) { return cell[pc[i]]; });
  }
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
