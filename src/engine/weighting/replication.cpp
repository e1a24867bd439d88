/*
 * Builds matrices of replicate coefficients, one row per primary unit and one column per
 * replicate, for the delete-one jackknife, for resampling with replacement and for balanced
 * half-samples. The first two reduce row codes to a unit count and first unit per stratum through
 * strata_units, then write each stratum's block of rows from that first unit on, which depends on
 * a stratum's units having consecutive codes. For half-samples, _brr_nb_reps turns the design into
 * a replicate count that can serve as the Hadamard order in _brr_replicates. The matrices are
 * filled row by row, entry (i, j) lying at i * columns + j.
 */
#include "engine/weighting/replication.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "oru/exceptions.hpp"
#include "oru/rng/generator.hpp"
#include "oru/utils/hadamard.hpp"

namespace oru::engine::weighting {

namespace {

/// Units of each stratum: per stratum code, the number of distinct units and
/// the first unit code (unit codes are canonical, so a stratum's units are
/// consecutive).
struct StrataUnits {
  std::vector<std::int64_t> count;
  std::vector<std::uint32_t> first;
  // Highest unit code plus one, or 0 without rows.
  std::uint32_t n_units = 0;
};

// Rows with psu {0, 0, 1, 2, 3} and stratum {0, 0, 0, 1, 1} give count {2, 2}, first {0, 2} and
// n_units 4. Without strata, the whole sample is one stratum starting at unit 0.
StrataUnits strata_units(std::span<const std::uint32_t> psu, std::optional<std::span<const std::uint32_t>> stratum) {
  StrataUnits out;
  std::uint32_t max_psu = 0;
  for (const std::uint32_t p : psu) max_psu = std::max(max_psu, p + 1);
  out.n_units = psu.empty() ? 0 : max_psu;
  if (!stratum) {
    std::vector<std::uint8_t> seen(out.n_units, 0);
    std::int64_t c = 0;
    for (const std::uint32_t p : psu)
      if (!seen[p]) seen[p] = 1, ++c;
    out.count = {c};
    out.first = {0};
    return out;
  }
  if (stratum->size() != psu.size()) throw ValueError("psu and stratum must have the same length.");
  std::uint32_t H = 0;
  for (const std::uint32_t h : *stratum) H = std::max(H, h + 1);
  // The value -1 marks unit codes that no row carries; the loop below skips them, so they count in
  // no stratum.
  std::vector<std::int64_t> unit_stratum(out.n_units, -1);
  // The last row of a unit decides its stratum, so the rows of one unit must agree on it.
  for (std::size_t i = 0; i < psu.size(); ++i) unit_stratum[psu[i]] = (*stratum)[i];
  out.count.assign(H, 0);
  out.first.assign(H, UINT32_MAX);
  for (std::uint32_t u = 0; u < out.n_units; ++u) {
    if (unit_stratum[u] < 0) continue;
    const auto h = static_cast<std::size_t>(unit_stratum[u]);
    ++out.count[h];
    out.first[h] = std::min(out.first[h], u);
  }
  return out;
}

}  // namespace

// Column i drops unit i and scales the others by n / (n - 1), so each column still sums to n. With
// 4 units the entries are 0 and 4/3. A single unit is refused because the divisor would be 0.
Matrix _jkn_psus_replicates(std::int64_t n_psus) {
  if (n_psus <= 1) throw ValueError("JK requires at least 2 PSUs for variance calculation.");
  const auto n = static_cast<std::size_t>(n_psus);
  const double scale = static_cast<double>(n_psus) / static_cast<double>(n_psus - 1);
  Matrix m(n, n, scale);
  for (std::size_t i = 0; i < n; ++i) m.data[i * n + i] = 0.0;
  return m;
}

Matrix _jkn_replicates(std::int64_t n_reps, std::span<const std::uint32_t> psu,
                       std::optional<std::span<const std::uint32_t>> stratum) {
  const StrataUnits su = strata_units(psu, stratum);
  if (!stratum) {
    if (su.count[0] != n_reps)
      throw ValueError(
          "For unstratified JK, n_reps must equal the number of PSUs or the design must be explicitly specified as "
          "stratified.");
    return _jkn_psus_replicates(su.count[0]);
  }
  std::int64_t total = 0;
  for (std::size_t h = 0; h < su.count.size(); ++h) {
    // This also stops a stratum code without units, whose first still holds UINT32_MAX and could
    // not serve as an offset below.
    if (su.count[h] <= 1)
      throw ValueError("Jackknife requires at least 2 PSUs per stratum. Stratum " + std::to_string(h) + " has only " +
                       std::to_string(su.count[h]) + ".");
    total += su.count[h];
  }
  if (total != n_reps)
    throw ValueError("Total number of PSUs (" + std::to_string(total) + ") does not match expected replicates (" +
                     std::to_string(n_reps) + "). Check PSU definitions.");
  const auto n = static_cast<std::size_t>(total);
  // Every other stratum keeps its weights in a replicate: coefficient 1.
  Matrix m(n, n, 1.0);
  for (std::size_t h = 0; h < su.count.size(); ++h) {
    // The block sits at the same offset in rows and columns, so column f + j drops unit f + j.
    // Strata of 2 and 3 units give a 5 by 5 matrix: a block of 0 and 2, a block of 0 and 1.5, and
    // ones elsewhere.
    const Matrix blk = _jkn_psus_replicates(su.count[h]);
    const std::size_t f = su.first[h];
    for (std::size_t i = 0; i < blk.rows; ++i)
      for (std::size_t j = 0; j < blk.cols; ++j) m.data[(f + i) * n + (f + j)] = blk.data[i * blk.cols + j];
  }
  return m;
}

// One coefficient per unit, in the same order as the columns of _jkn_replicates. Strata of 2 and 3
// units give 1/2 twice, then 2/3 three times.
FloatArr _jkn_rep_coefs(std::span<const std::uint32_t> psu, std::optional<std::span<const std::uint32_t>> stratum) {
  const StrataUnits su = strata_units(psu, stratum);
  FloatArr out(su.n_units, 0.0);
  if (!stratum) {
    const double n = static_cast<double>(su.count[0]);
    std::fill(out.begin(), out.end(), (n - 1.0) / n);
    return out;
  }
  for (std::size_t h = 0; h < su.count.size(); ++h) {
    const double nh = static_cast<double>(su.count[h]);
    for (std::int64_t j = 0; j < su.count[h]; ++j) out[su.first[h] + static_cast<std::size_t>(j)] = (nh - 1.0) / nh;
  }
  return out;
}

Matrix _boot_psus_replicates(std::int64_t n_psus, std::int64_t n_reps, double samp_rate, std::int64_t size_gap,
                             const RandomState& rstate) {
  // Keeps m, the number of units drawn per replicate, at 1 or more, as it is a divisor below.
  if (n_psus <= size_gap) throw ValueError("size_gap should be smaller than the number of PSUs.");
  if (n_reps < 0) throw ValueError("n_reps must be >= 0.");
  const std::shared_ptr<rng::Generator> gen = resolve_random_state(rstate);
  const std::int64_t m = n_psus - size_gap;
  // All draws come from one call; replicate r owns the m consecutive draws starting at r * m.
  const std::vector<std::int64_t> draws = gen->integers(0, n_psus, n_reps * m);
  const auto np = static_cast<std::size_t>(n_psus);
  const auto R = static_cast<std::size_t>(n_reps);
  Matrix counts(np, R, 0.0);
  for (std::size_t r = 0; r < R; ++r)
    for (std::int64_t d = 0; d < m; ++d) counts.data[static_cast<std::size_t>(draws[r * static_cast<std::size_t>(m) + static_cast<std::size_t>(d)]) * R + r] += 1.0;
  // With 5 units, size_gap 1 and samp_rate 0, m is 4, ratio_sqrt is 1 and scale is 1.25, so a unit
  // drawn twice gets 2.5 and one never drawn gets 0.
  const double ratio_sqrt = std::sqrt((1.0 - samp_rate) * static_cast<double>(m) / (static_cast<double>(n_psus) - 1.0));
  const double scale = ratio_sqrt * (static_cast<double>(n_psus) / static_cast<double>(m));
  // The m draws of a column make its coefficients sum to n_psus whatever ratio_sqrt is. An undrawn
  // unit gets 1 - ratio_sqrt, which is negative once ratio_sqrt exceeds 1.
  for (double& c : counts.data) c = (1.0 - ratio_sqrt) + scale * c;
  return counts;
}

Matrix _boot_replicates(std::int64_t n_reps, std::span<const std::uint32_t> psu,
                        std::optional<std::span<const std::uint32_t>> stratum, double samp_rate, std::int64_t size_gap,
                        const RandomState& rstate) {
  const StrataUnits su = strata_units(psu, stratum);
  if (!stratum) return _boot_psus_replicates(su.count[0], n_reps, samp_rate, size_gap, rstate);
  // A negative n_reps is clamped only to size the matrix; with at least one stratum,
  // _boot_psus_replicates still rejects it.
  const auto R = static_cast<std::size_t>(std::max<std::int64_t>(0, n_reps));
  Matrix out(su.n_units, R, 0.0);
  if (su.count.empty()) return out;
  const std::shared_ptr<rng::Generator> parent = resolve_random_state(rstate);
  std::vector<Category> keys;
  keys.reserve(su.count.size());
  for (std::size_t h = 0; h < su.count.size(); ++h) keys.emplace_back(static_cast<std::int64_t>(h));
  // Each stratum draws from the child generator stored under its code, not from the parent
  // directly.
  const CategoryMap<std::shared_ptr<rng::Generator>> kids = spawn_child_rngs(RandomState(parent), keys);
  for (std::size_t h = 0; h < su.count.size(); ++h) {
    const Matrix blk = _boot_psus_replicates(su.count[h], n_reps, samp_rate, size_gap, RandomState(kids.at(keys[h])));
    // Both matrices have R columns, so a stratum's rows form one contiguous run starting at
    // first[h] * R.
    std::copy(blk.data.begin(), blk.data.end(), out.data.begin() + static_cast<std::ptrdiff_t>(su.first[h] * R));
  }
  return out;
}

std::int64_t _brr_nb_reps(std::optional<std::int64_t> n_reps, std::span<const std::uint32_t> psu,
                          std::optional<std::span<const std::uint32_t>> stratum) {
  std::int64_t H = 0;
  if (stratum) {
    if (stratum->size() != psu.size()) throw ValueError("psu and stratum must have the same length.");
    const StrataUnits su = strata_units(psu, stratum);
    H = static_cast<std::int64_t>(su.count.size());
    std::int64_t pairs = 0;
    for (const std::int64_t c : su.count) pairs += c;
    if (pairs != 2 * H)
      throw ValueError("BRR requires a paired design: Number of PSUs must be twice the number of strata.");
  } else {
    const StrataUnits su = strata_units(psu, std::nullopt);
    // Without strata, units are taken in pairs and an odd one out counts as a pair: 5 units give
    // 3.
    H = (su.count[0] + 1) / 2;
  }
  // At least one replicate more than strata is needed, because _brr_replicates leaves out column
  // 0. A requested n_reps can raise the count but not lower it.
  const std::int64_t m = n_reps ? std::max(H + 1, *n_reps) : H + 1;
  // Up to 28 the count rounds up to a multiple of 4, beyond that to a power of two: 6 becomes 8,
  // 29 becomes 32 and 33 becomes 64.
  if (m <= 28) return ((m + 3) / 4) * 4;
  return static_cast<std::int64_t>(std::bit_ceil(static_cast<std::uint64_t>(m)));
}

Matrix _brr_replicates(std::int64_t n_reps, std::int64_t n_strata, double fay_coef) {
  // Written as a negated range so that NaN is rejected too.
  if (!(fay_coef >= 0.0 && fay_coef < 1.0)) throw ValueError("Fay coefficient must be in [0, 1).");
  // Column s + 1 is read for the last stratum, so n_strata must stay below the order of the
  // matrix.
  if (n_strata < 0 || n_strata >= n_reps) throw ValueError("BRR needs more replicates than strata.");
  // Normalised so that every column used is balanced (order 28 is not as built).
  const Matrix h = normalize_hadamard(hadamard(n_reps));
  const auto R = static_cast<std::size_t>(n_reps);
  const auto H = static_cast<std::size_t>(n_strata);
  Matrix out(2 * H, R, 0.0);
  const double lo = fay_coef;
  // lo and hi add up to 2, so each pair keeps its total in every replicate: a coefficient of 0.3
  // gives 0.3 and 1.7, and 0 gives a plain half-sample of 0 and 2.
  const double hi = 2.0 - fay_coef;
  for (std::size_t s = 0; s < H; ++s)
    for (std::size_t r = 0; r < R; ++r) {
      // Column 0 is all ones after normalisation and would favour the same unit in every
      // replicate, hence s + 1. Rows 2s and 2s + 1 are the two units of stratum s and always
      // receive opposite values.
      const bool plus = h.data[r * R + s + 1] > 0;
      out.data[(2 * s) * R + r] = plus ? lo : hi;
      out.data[(2 * s + 1) * R + r] = plus ? hi : lo;
    }
  return out;
}

}  // namespace oru::engine::weighting
