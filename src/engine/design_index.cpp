// The design index: per-stratum record and primary-unit counts, the
// numbering of primary units stratum by stratum, correction factors and the
// degrees of freedom, prepared once from the codes of strata and units; and
// the degrees of freedom of domains, counted the same way.
#include "engine/design_index.hpp"

#include <algorithm>
#include <limits>

#include "engine/estimation/taylor_internal.hpp"
#include "oru/exceptions.hpp"

namespace oru::engine::estimation::detail {

namespace {

/// Runs shorter than this on average are not kept: the records are then
/// summed one by one.
constexpr std::size_t kMinMeanRun = 4;
/// Records the runs of consecutive records of one unit, unless they are
/// short on average (records in no order of their units).
void index_runs(DesignIndex& d) {
  if (d.n_units() == 0 || d.n < kMinMeanRun) return;
  const std::size_t max_runs = d.n / kMinMeanRun;
  std::vector<std::size_t> begin;
  std::vector<std::int32_t> unit;
  std::int32_t prev = 0;
  for (std::size_t i = 0; i < d.n; ++i) {
    const std::int32_t u = d.unit_of(i);
    if (i > 0 && u == prev) continue;
    if (unit.size() == max_runs) return;
    begin.push_back(i);
    unit.push_back(u);
    prev = u;
  }
  begin.push_back(d.n);
  d.run_begin = std::move(begin);
  d.run_unit = std::move(unit);
}

}  // namespace

DesignIndex index_design(std::size_t n, const Labels* stratum, const Labels* psu, const Fpc& fpc,
                         std::span<const double> wgt) {
  if (!wgt.empty() && wgt.size() != n) throw ValueError("The design's weights must be one per record.");
  DesignIndex d;
  d.n = n;
  const std::size_t H = stratum ? stratum->n_levels() : 1;
  d.n_strata = H;
  d.stratum = stratum ? stratum->codes().data() : nullptr;
  d.n_records.assign(H, 0);
  d.n_psus.assign(H, 0);
  if (stratum) {
    // Counted in four interleaved tallies: on a file sorted by stratum
    // consecutive records would otherwise each wait for the count before.
    const std::uint32_t* sc = d.stratum;
    std::vector<std::size_t> tally(4 * H, 0);
    for (std::size_t i = 0; i < n; ++i) ++tally[(i & 3) * H + sc[i]];
    for (std::size_t h = 0; h < H; ++h) d.n_records[h] = tally[h] + tally[H + h] + tally[2 * H + h] + tally[3 * H + h];
  } else if (H == 1) {
    d.n_records[0] = n;
  }
  d.fpc.assign(H, 1.0);
  for (std::size_t h = 0; h < H; ++h) {
    if (!fpc.is_map()) {
      d.fpc[h] = fpc.number();
    } else if (stratum) {
      if (const double* f = fpc.map().find(stratum->levels()[h])) d.fpc[h] = *f;
    }
  }
  d.unit_begin.assign(H + 1, 0);

  if (psu) {
    d.has_psu = true;
    d.psu = psu->codes().data();
    const std::size_t P = psu->n_levels();
    d.n_psu_labels = P;
    const std::uint64_t cells = static_cast<std::uint64_t>(H) * P;
    if (cells <= std::max<std::uint64_t>(4 * static_cast<std::uint64_t>(n), 1U << 16)) {
      // A table per (stratum, unit label): mark the cells that occur, then
      // number the units of unit-level strata contiguously, stratum by stratum.
      d.cell_unit.assign(static_cast<std::size_t>(cells), -1);
      if (!stratum) {
        std::fill(d.cell_unit.begin(), d.cell_unit.end(), 0);
        d.n_psus[0] = P;
      } else {
        const std::uint32_t* sc = d.stratum;
        const std::uint32_t* pc = d.psu;
        for (std::size_t i = 0; i < n; ++i) {
          std::int32_t& cell = d.cell_unit[static_cast<std::size_t>(sc[i]) * P + pc[i]];
          if (cell < 0) {
            cell = 0;
            ++d.n_psus[sc[i]];
          }
        }
      }
      std::int32_t next = 0;
      // Per label its unit while no label is met in two strata.
      constexpr std::int32_t kUnmet = std::numeric_limits<std::int32_t>::min();
      std::vector<std::int32_t> label_unit(stratum ? P : 0, kUnmet);
      bool nested = stratum != nullptr;
      for (std::size_t h = 0; h < H; ++h) {
        const bool level = d.unit_level(h);
        // Without unit labels (no records) there are no cells to point into.
        std::int32_t* row = d.cell_unit.data() + h * P;
        for (std::size_t p = 0; p < P; ++p) {
          if (row[p] < 0) continue;
          row[p] = level ? next++ : -1;
          if (nested) {
            nested = label_unit[p] == kUnmet;
            label_unit[p] = row[p];
          }
        }
        d.unit_begin[h + 1] = static_cast<std::uint32_t>(next);
      }
      if (nested) {
        std::replace(label_unit.begin(), label_unit.end(), kUnmet, -1);
        d.label_unit = std::move(label_unit);
      }
    } else {
      // Too many cells to tabulate: provisional ids by hashing, then per record.
      const auto sc = stratum->codes();
      const auto pc = psu->codes();
      std::vector<std::uint32_t> prov(n);
      std::vector<std::uint32_t> unit_stratum;
      FlatIdMap map(1024);
      for (std::size_t i = 0; i < n; ++i) {
        const auto next = static_cast<std::uint32_t>(unit_stratum.size());
        const std::uint32_t id = map.find_or_insert(static_cast<std::uint64_t>(sc[i]) * P + pc[i], next);
        if (id == next) unit_stratum.push_back(sc[i]);
        prov[i] = id;
      }
      for (const std::uint32_t h : unit_stratum) ++d.n_psus[h];
      for (std::size_t h = 0; h < H; ++h) {
        d.unit_begin[h + 1] = d.unit_begin[h] + static_cast<std::uint32_t>(d.unit_level(h) ? d.n_psus[h] : 0);
      }
      std::vector<std::uint32_t> next(d.unit_begin.begin(), d.unit_begin.end() - 1);
      std::vector<std::int32_t> new_id(unit_stratum.size(), -1);
      for (std::size_t u = 0; u < unit_stratum.size(); ++u) {
        const std::uint32_t h = unit_stratum[u];
        if (d.unit_level(h)) new_id[u] = static_cast<std::int32_t>(next[h]++);
      }
      d.unit.resize(n);
      for (std::size_t i = 0; i < n; ++i) d.unit[i] = new_id[prov[i]];
    }
  }
  for (std::size_t h = 0; h < H; ++h) {
    if (!d.unit_level(h) && d.n_records[h] > 0) d.any_record_level = true;
    const std::size_t m = d.has_psu ? d.n_psus[h] : d.n_records[h];
    if (m > 1) d.df += static_cast<std::int64_t>(m - 1);
  }
  index_runs(d);
  if (std::find(wgt.begin(), wgt.end(), 0.0) != wgt.end()) d.df = domain_df(d, wgt, {}, 1)[0];
  return d;
}

std::vector<std::int64_t> domain_df(const DesignIndex& d, std::span<const double> wgt,
                                    std::span<const std::uint32_t> domain, std::size_t n_domains) {
  const std::size_t n = d.n;
  if (!wgt.empty() && wgt.size() != n) throw ValueError("The design's weights must be one per record.");
  if (!domain.empty() && domain.size() != n) throw ValueError("The domains must be one per record.");
  if (domain.empty() && n > 0 && n_domains == 0) throw IndexError("domain code out of range");
  for (const std::uint32_t g : domain)
    if (g >= n_domains) throw IndexError("domain code out of range");
  const std::uint32_t* dc = domain.empty() ? nullptr : domain.data();
  const double* w = wgt.empty() ? nullptr : wgt.data();
  auto dom = [dc](std::size_t i) -> std::size_t { return dc ? dc[i] : 0; };
  auto stratum = [&d](std::size_t i) -> std::size_t { return d.stratum ? d.stratum[i] : 0; };
  auto carries = [w](std::size_t i) { return w == nullptr || w[i] != 0.0; };

  // Per domain: its units holding weight less the strata holding them, a
  // stratum adding its units less one. A stratum of a single primary unit
  // adds nothing in any domain, so only the units of strata of two or more
  // are counted; without primary units every record is a unit.
  std::vector<std::size_t> units(n_domains, 0);
  std::vector<std::size_t> strata;
  if (!d.has_psu) {
    for (std::size_t i = 0; i < n; ++i)
      if (carries(i)) ++units[dom(i)];
    strata = distinct_pairs(n, n_domains, d.n_strata, [&](std::size_t i, std::size_t& a, std::size_t& b) {
      a = dom(i);
      b = stratum(i);
      return carries(i);
    });
  } else if (d.n_units() > 0) {
    auto unit_held = [&](std::size_t i, std::size_t& a, std::size_t& b) {
      if (!carries(i)) return false;
      const std::int32_t u = d.unit_of(i);
      a = dom(i);
      b = static_cast<std::size_t>(u);
      return u >= 0;
    };
    auto stratum_held = [&](std::size_t i, std::size_t& a, std::size_t& b) {
      if (!unit_held(i, a, b)) return false;
      b = stratum(i);
      return true;
    };
    units = distinct_pairs(n, n_domains, d.n_units(), unit_held);
    strata = distinct_pairs(n, n_domains, d.n_strata, stratum_held);
  } else {
    strata.assign(n_domains, 0);
  }
  std::vector<std::int64_t> df(n_domains, 0);
  for (std::size_t g = 0; g < n_domains; ++g)
    df[g] = static_cast<std::int64_t>(units[g]) - static_cast<std::int64_t>(strata[g]);
  return df;
}

}  // namespace oru::engine::estimation::detail
