// Variances of the estimates of a categorical variable one by one, and the
// memory a covariance of many estimates would need.
//
// The score of a record is non-zero in its own domain's columns only, and a
// primary unit's score total in column (g, k) is its weight in category k of
// domain g (a) less the column's share of its weight in domain g (beta u).
// The centred sum of squares of a - beta u in a stratum is that of a, less
// 2 beta times the cross-products of a and u, plus beta^2 times that of u;
// a is non-zero only in the units holding records of the column, and u's
// part is the domain's, computed once. So the records are sorted once by
// column and each column costs its own records and the domain's strata: no
// matrix of units by columns, no covariance between columns. When every
// stratum has primary units and the units by columns are few beside the
// records, one pass summing the records into their units serves instead.
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "engine/estimation/taylor_internal.hpp"

namespace oru::engine::estimation::detail {

namespace {

constexpr std::uint32_t kNoLevelUnit = std::numeric_limits<std::uint32_t>::max();

/// The units a variance is taken over: the primary units of the strata that
/// hold two or more, and the records of the other strata that hold two
/// records or more (a stratum of one record adds nothing).
struct LevelUnits {
  /// Per record its unit, or kNoLevelUnit.
  std::vector<std::uint32_t> of_record{};
  /// Per unit its stratum.
  std::vector<std::uint32_t> stratum{};
  /// Per stratum its number of units and its factor f m / (m - 1).
  std::vector<double> m{};
  std::vector<double> alpha{};
};

LevelUnits level_units(const DesignIndex& d) {
  LevelUnits out;
  const std::size_t H = d.n_strata;
  const std::size_t U = d.n_units();
  out.m.assign(H, 0.0);
  out.alpha.assign(H, 0.0);
  out.stratum.resize(U);
  for (std::size_t h = 0; h < H; ++h) {
    for (std::size_t u = d.unit_begin[h]; u < d.unit_begin[h + 1]; ++u) out.stratum[u] = static_cast<std::uint32_t>(h);
    if (d.unit_begin[h + 1] > d.unit_begin[h]) out.m[h] = static_cast<double>(d.unit_begin[h + 1] - d.unit_begin[h]);
  }
  out.of_record.assign(d.n, kNoLevelUnit);
  for (std::size_t i = 0; i < d.n; ++i) {
    if (U > 0) {
      const std::int32_t u = d.unit_of(i);
      if (u >= 0) {
        out.of_record[i] = static_cast<std::uint32_t>(u);
        continue;
      }
    }
    const std::size_t h = d.stratum ? d.stratum[i] : 0;
    if (d.n_records[h] < 2) continue;
    out.of_record[i] = static_cast<std::uint32_t>(out.stratum.size());
    out.stratum.push_back(static_cast<std::uint32_t>(h));
    out.m[h] = static_cast<double>(d.n_records[h]);
  }
  for (std::size_t h = 0; h < H; ++h)
    if (out.m[h] >= 2.0) out.alpha[h] = d.fpc[h] * out.m[h] / (out.m[h] - 1.0);
  return out;
}

/// `a` times `b`, or UINT64_MAX when the product does not fit.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

/// Whether every stratum draws its variance from its primary units and a
/// table of units by columns stays small beside the records.
bool unit_sums_serve(const DesignIndex& d, std::size_t C, std::size_t G) {
  if (!d.has_psu || d.any_record_level || d.n_units() == 0) return false;
  const std::uint64_t cells = saturating_mul(d.n_units(), saturating_add(C, G));
  return cells <= std::max<std::uint64_t>(2 * static_cast<std::uint64_t>(d.n), std::uint64_t{1} << 20);
}

/// level_variances through one pass of per-unit sums: per unit each
/// column's w y and each domain's w x, then per column the centred sum of
/// squares of the units' score totals in each stratum.
std::vector<double> unit_level_variances(const DesignIndex& d, const LevelScores& sc) {
  const std::size_t K = sc.K;
  const std::size_t G = sc.G;
  const std::size_t C = G * K;
  const std::size_t width = C + G;
  const std::size_t U = d.n_units();
  std::vector<double> T(U * width, 0.0);
  const double* w = sc.w.data();
  const std::uint32_t* col = sc.col.empty() ? nullptr : sc.col.data();
  const std::uint32_t* dom = sc.dom;
  const double* yv = sc.y.empty() ? nullptr : sc.y.data();
  const double* xv = sc.x.empty() ? nullptr : sc.x.data();
  add_unit_sums(d, T.data(), width, [=](std::size_t i, double* row) {
    const std::size_t g = dom ? dom[i] : 0;
    row[g * K + (col ? col[i] : 0)] += yv ? w[i] * yv[i] : w[i];
    row[C + g] += xv ? w[i] * xv[i] : w[i];
  });
  std::vector<double> var(C, 0.0);
  std::vector<double> t;
  for (std::size_t h = 0; h < d.n_strata; ++h) {
    const std::size_t b = d.unit_begin[h];
    const std::size_t e = d.unit_begin[h + 1];
    if (e - b < 2) continue;
    const double m = static_cast<double>(e - b);
    const double alpha = d.fpc[h] * m / (m - 1.0);
    t.resize(e - b);
    for (std::size_t c = 0; c < C; ++c) {
      const std::size_t g = c / K;
      const double beta = sc.share.empty() ? 0.0 : sc.share[c];
      const double dn = sc.den.empty() ? 1.0 : sc.den[g];
      double total = 0.0;
      for (std::size_t u = b; u < e; ++u) {
        const double* row = &T[u * width];
        t[u - b] = (row[c] - beta * row[C + g]) / dn;
        total += t[u - b];
      }
      const double mean = total / m;
      double ss = 0.0;
      for (const double x : t) ss += (x - mean) * (x - mean);
      var[c] += alpha * ss;
    }
  }
  return var;
}

}  // namespace

std::vector<double> level_variances(const DesignIndex& d, const LevelScores& sc) {
  const std::size_t n = d.n;
  const std::size_t K = sc.K;
  const std::size_t G = sc.G;
  const std::size_t C = G * K;
  const std::span<const double> w = sc.w;
  const std::span<const double> share = sc.share;
  const std::span<const double> den = sc.den;
  const std::uint32_t* col = sc.col.empty() ? nullptr : sc.col.data();
  const std::uint32_t* dom = sc.dom;
  const double* yv = sc.y.empty() ? nullptr : sc.y.data();
  const double* xv = sc.x.empty() ? nullptr : sc.x.data();
  std::vector<double> var(C, 0.0);
  if (n == 0 || C == 0) return var;
  if (w.size() != n || (col && sc.col.size() != n) || (!col && K != 1) || (yv && sc.y.size() != n) ||
      (xv && sc.x.size() != n))
    throw ValueError("the weights, categories and values must cover the design's records");
  if ((!share.empty() && share.size() != C) || (!den.empty() && den.size() != G))
    throw ValueError("the shares must be one per column and the denominators one per domain");
  if (unit_sums_serve(d, C, G)) return unit_level_variances(d, sc);
  const LevelUnits lu = level_units(d);
  const std::size_t H = d.n_strata;
  const std::size_t E = lu.stratum.size();

  // The records of each column (domain outer, category inner), in record order.
  std::vector<std::size_t> start(C + 1, 0);
  auto column_of = [&](std::size_t i) -> std::size_t { return (dom ? dom[i] * K : 0) + (col ? col[i] : 0); };
  for (std::size_t i = 0; i < n; ++i)
    if (lu.of_record[i] != kNoLevelUnit) ++start[column_of(i) + 1];
  for (std::size_t c = 0; c < C; ++c) start[c + 1] += start[c];
  std::vector<std::uint32_t> order(start[C]);
  {
    std::vector<std::size_t> next(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < n; ++i)
      if (lu.of_record[i] != kNoLevelUnit) order[next[column_of(i)]++] = static_cast<std::uint32_t>(i);
  }

  // Per domain: its units (slots, numbered in the order met), each unit's
  // weight in the domain (w x), and the domain's strata with their units.
  std::vector<std::uint32_t> slot_of(E, 0);
  std::vector<std::uint32_t> seen_in(E, std::numeric_limits<std::uint32_t>::max());
  std::vector<std::uint32_t> slots;
  std::vector<double> u;
  std::vector<std::uint32_t> slot_j;
  std::vector<std::uint32_t> j_of(H, std::numeric_limits<std::uint32_t>::max());
  std::vector<std::uint32_t> strata;
  std::vector<std::size_t> j_begin;
  std::vector<std::uint32_t> j_slots;
  std::vector<double> m, alpha, ubar, suu;
  // Per column: the weights of its units (a), the units it touches, and per
  // stratum of the domain the sums over those units.
  std::vector<double> a;
  std::vector<std::size_t> mark;
  std::vector<std::uint32_t> touched;
  std::vector<double> sum_a, n_a, saa, sau;

  for (std::size_t g = 0; g < G; ++g) {
    const std::size_t b = start[g * K];
    const std::size_t e = start[(g + 1) * K];
    if (b == e) continue;
    slots.clear();
    u.clear();
    slot_j.clear();
    for (const std::uint32_t h : strata) j_of[h] = std::numeric_limits<std::uint32_t>::max();
    strata.clear();
    for (std::size_t r = b; r < e; ++r) {
      const std::uint32_t i = order[r];
      const std::uint32_t unit = lu.of_record[i];
      if (seen_in[unit] != g) {
        seen_in[unit] = static_cast<std::uint32_t>(g);
        slot_of[unit] = static_cast<std::uint32_t>(slots.size());
        slots.push_back(unit);
        u.push_back(0.0);
        const std::uint32_t h = lu.stratum[unit];
        if (j_of[h] == std::numeric_limits<std::uint32_t>::max()) {
          j_of[h] = static_cast<std::uint32_t>(strata.size());
          strata.push_back(h);
        }
        slot_j.push_back(j_of[h]);
      }
      u[slot_of[unit]] += xv ? w[i] * xv[i] : w[i];
    }
    const std::size_t S = slots.size();
    const std::size_t J = strata.size();
    // The domain's units stratum by stratum; per stratum the centred sum of
    // squares of the units' weights, the stratum's other units weighing 0.
    j_begin.assign(J + 1, 0);
    for (std::size_t s = 0; s < S; ++s) ++j_begin[slot_j[s] + 1];
    for (std::size_t jj = 0; jj < J; ++jj) j_begin[jj + 1] += j_begin[jj];
    j_slots.resize(S);
    {
      std::vector<std::size_t> next(j_begin.begin(), j_begin.end() - 1);
      for (std::size_t s = 0; s < S; ++s) j_slots[next[slot_j[s]]++] = static_cast<std::uint32_t>(s);
    }
    m.resize(J);
    alpha.resize(J);
    ubar.resize(J);
    suu.resize(J);
    for (std::size_t jj = 0; jj < J; ++jj) {
      m[jj] = lu.m[strata[jj]];
      alpha[jj] = lu.alpha[strata[jj]];
      double total = 0.0;
      for (std::size_t q = j_begin[jj]; q < j_begin[jj + 1]; ++q) total += u[j_slots[q]];
      ubar[jj] = total / m[jj];
      double ss = 0.0;
      for (std::size_t q = j_begin[jj]; q < j_begin[jj + 1]; ++q) {
        const double dev = u[j_slots[q]] - ubar[jj];
        ss += dev * dev;
      }
      suu[jj] = ss + (m[jj] - static_cast<double>(j_begin[jj + 1] - j_begin[jj])) * ubar[jj] * ubar[jj];
    }
    a.assign(S, 0.0);
    mark.assign(S, C);
    sum_a.assign(J, 0.0);
    n_a.assign(J, 0.0);
    saa.assign(J, 0.0);
    sau.assign(J, 0.0);
    const double dn = den.empty() ? 1.0 : den[g];

    for (std::size_t k = 0; k < K; ++k) {
      const std::size_t c = g * K + k;
      const double beta = share.empty() ? 0.0 : share[c];
      touched.clear();
      for (std::size_t r = start[c]; r < start[c + 1]; ++r) {
        const std::uint32_t i = order[r];
        const std::uint32_t s = slot_of[lu.of_record[i]];
        if (mark[s] != c) {
          mark[s] = c;
          touched.push_back(s);
        }
        a[s] += yv ? w[i] * yv[i] : w[i];
      }
      // A unit's score total is a - beta u: the units the column touches
      // hold a, the others only -beta u. Per stratum, the centred sum of
      // squares splits into those of a and of u and their cross-products,
      // the first two over the touched units only:
      //   SS = S_aa - 2 beta S_au + beta^2 S_uu.
      for (const std::uint32_t s : touched) {
        sum_a[slot_j[s]] += a[s];
        n_a[slot_j[s]] += 1.0;
      }
      for (const std::uint32_t s : touched) {
        const std::uint32_t jj = slot_j[s];
        const double dev = a[s] - sum_a[jj] / m[jj];
        saa[jj] += dev * dev;
        sau[jj] += a[s] * (u[s] - ubar[jj]);
      }
      double v = 0.0;
      for (std::size_t jj = 0; jj < J; ++jj) {
        double ss = beta * beta * suu[jj];
        if (n_a[jj] > 0.0) {
          const double mean_a = sum_a[jj] / m[jj];
          const double s_aa = saa[jj] + (m[jj] - n_a[jj]) * mean_a * mean_a;
          ss = s_aa - 2.0 * beta * sau[jj] + beta * beta * suu[jj];
          if (beta != 0.0 && !(ss > 1e-8 * (s_aa + beta * beta * suu[jj]))) {
            // The column's weights follow the units' weights so closely
            // that the split loses digits: the score totals themselves.
            const double mean = (sum_a[jj] - beta * ubar[jj] * m[jj]) / m[jj];
            ss = 0.0;
            for (std::size_t q = j_begin[jj]; q < j_begin[jj + 1]; ++q) {
              const std::uint32_t s = j_slots[q];
              const double dev = a[s] - beta * u[s] - mean;
              ss += dev * dev;
            }
            ss += (m[jj] - static_cast<double>(j_begin[jj + 1] - j_begin[jj])) * mean * mean;
          }
          sum_a[jj] = 0.0;
          n_a[jj] = 0.0;
          saa[jj] = 0.0;
          sau[jj] = 0.0;
        }
        v += alpha[jj] * ss;
      }
      var[c] = v / (dn * dn);
      for (const std::uint32_t s : touched) a[s] = 0.0;
    }
  }
  return var;
}

std::uint64_t covariance_bytes(const DesignIndex& d, std::size_t G, std::size_t K) {
  const std::uint64_t C = saturating_mul(G, K);
  const std::uint64_t square = saturating_mul(C, C);
  // The matrix and its copy, the units' score totals and, for strata whose
  // records are their units, a few sums per column (a level's indicators) or
  // one cross-product per (stratum, domain) (a numeric score).
  std::uint64_t reals = saturating_add(saturating_mul(2, square), saturating_mul(2, saturating_mul(d.n_units(), C)));
  if (d.any_record_level)
    reals = saturating_add(reals, saturating_add(saturating_mul(d.n_strata, G), saturating_mul(8, C)));
  return saturating_mul(reals, sizeof(double));
}

std::uint64_t add_bytes(std::uint64_t a, std::uint64_t b) { return saturating_add(a, b); }

std::uint64_t real_bytes(std::uint64_t rows, std::uint64_t cols) {
  return saturating_mul(saturating_mul(rows, cols), sizeof(double));
}

std::string memory_text(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double x = static_cast<double>(bytes) / 1024.0;
  std::size_t u = 0;
  while (x >= 1024.0 && u + 1 < std::size(kUnits)) {
    x /= 1024.0;
    ++u;
  }
  return fmt::format("{:.1f} {}", x, kUnits[u]);
}

void check_covariance_bytes(std::uint64_t bytes, std::string_view what) {
  if (bytes <= kMaxCovarianceBytes) return;
  throw ValueError(fmt::format("{} would need {} of memory, more than the {} allowed.", what, memory_text(bytes),
                               memory_text(kMaxCovarianceBytes)));
}

}  // namespace oru::engine::estimation::detail
