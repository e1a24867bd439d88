#pragma once
// The design index: a sample's strata, primary units and correction factors
// prepared once for every variance computation, and the one pass that sums
// records into their primary units. The Taylor engine, the tables, the
// t-tests and the GLM's sandwich all take their design from here; the
// covariance kernels that compute with it (and need Eigen) are in
// design_kernels.hpp, which only the engines' sources include.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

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
  /// Design degrees of freedom: per stratum its primary units (its records
  /// without units) that hold a record carrying weight, less one, summed
  /// over the strata that hold one. A record of weight 0 (a nonrespondent
  /// kept in the data) adds nothing to an estimate, so it adds no unit and
  /// no stratum either; its unit still counts in the variance's m / (m - 1).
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

/// Per first key (below A) the number of distinct pairs of keys (below A
/// and B) among the records for which `pair(i, a, b)` gives one.
template <class Pair>
inline std::vector<std::size_t> distinct_pairs(std::size_t n, std::size_t A, std::size_t B, const Pair& pair) {
  std::vector<std::size_t> out(A, 0);
  if (A == 0 || B == 0) return out;
  std::size_t a = 0;
  std::size_t b = 0;
  // Above 2^24 possible pairs they are counted by sorting instead of in a
  // table of flags.
  constexpr std::size_t kMaxFlagCells = std::size_t{1} << 24;
  if (A <= kMaxFlagCells / B) {
    std::vector<std::uint8_t> seen(A * B, 0);
    for (std::size_t i = 0; i < n; ++i) {
      if (!pair(i, a, b)) continue;
      std::uint8_t& f = seen[a * B + b];
      if (!f) {
        f = 1;
        ++out[a];
      }
    }
    return out;
  }
  std::vector<std::uint64_t> keys;
  for (std::size_t i = 0; i < n; ++i)
    if (pair(i, a, b)) keys.push_back(static_cast<std::uint64_t>(a) * B + b);
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  for (const std::uint64_t k : keys) ++out[static_cast<std::size_t>(k / B)];
  return out;
}

/// Prepares the design; `stratum` and `psu` must already hold n codes, and
/// `wgt` n weights, or none when every record carries weight (the records
/// of a model, whose weights of 0 are dropped before).
DesignIndex index_design(std::size_t n, const Labels* stratum, const Labels* psu, const Fpc& fpc,
                         std::span<const double> wgt = {});

/// The degrees of freedom of each domain's records, counted as DesignIndex::df
/// counts those of all records: per stratum the units holding a record of
/// the domain whose weight (in `wgt`; every record when it is empty) is not
/// 0, less one, summed. `domain` holds a code below n_domains per record
/// (IndexError "domain code out of range" otherwise), or is empty for one
/// domain of every record. ValueError when `wgt` or `domain` is not n long.
std::vector<std::int64_t> domain_df(const DesignIndex& d, std::span<const double> wgt,
                                    std::span<const std::uint32_t> domain, std::size_t n_domains);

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

}  // namespace oru::engine::estimation::detail
