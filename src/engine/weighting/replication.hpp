#pragma once
// Replicate-weight kernels: coefficient matrices with one row per primary
// sampling unit (strata ascending, units ascending within their stratum) and
// one column per replicate, for the jackknife, the rescaling bootstrap and
// balanced repeated replication.
//
// Units and strata arrive as codes: psu[i] numbers the unit of row i (codes
// in canonical unit order), stratum[i] its stratum (ascending codes).
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "oru/core/matrix.hpp"
#include "oru/utils/random_state.hpp"

namespace oru::engine::weighting {

using FloatArr = std::vector<double>;

/// The block of one group of n units: 0 on the diagonal, n / (n − 1) elsewhere.
/// ValueError "JK requires at least 2 PSUs for variance calculation.".
[[nodiscard]] Matrix _jkn_psus_replicates(std::int64_t n_psus);

/// The jackknife coefficients of the design: replicate k deletes unit k, the
/// other units of its stratum get n_h / (n_h − 1) and every other stratum
/// keeps its weights (coefficient 1).
[[nodiscard]] Matrix _jkn_replicates(std::int64_t n_reps, std::span<const std::uint32_t> psu,
                                     std::optional<std::span<const std::uint32_t>> stratum);

/// The variance coefficient of every jackknife replicate: (n_h − 1) / n_h of
/// the stratum whose unit the replicate deletes.
[[nodiscard]] FloatArr _jkn_rep_coefs(std::span<const std::uint32_t> psu,
                                      std::optional<std::span<const std::uint32_t>> stratum);

/// Rescaled bootstrap coefficients of one group: n_psus × n_reps.
/// ValueError "size_gap should be smaller than the number of PSUs.".
[[nodiscard]] Matrix _boot_psus_replicates(std::int64_t n_psus, std::int64_t n_reps, double samp_rate = 0.0,
                                           std::int64_t size_gap = 1, const RandomState& rstate = {});

/// The bootstrap coefficients of the design, strata stacked; each stratum
/// draws from its own child generator.
[[nodiscard]] Matrix _boot_replicates(std::int64_t n_reps, std::span<const std::uint32_t> psu,
                                      std::optional<std::span<const std::uint32_t>> stratum, double samp_rate = 0.0,
                                      std::int64_t size_gap = 1, const RandomState& rstate = {});

/// The number of BRR replicates: a multiple of four up to 28, a power of two
/// above, never below the number of strata + 1 nor below `n_reps`.
[[nodiscard]] std::int64_t _brr_nb_reps(std::optional<std::int64_t> n_reps, std::span<const std::uint32_t> psu,
                                        std::optional<std::span<const std::uint32_t>> stratum);

/// BRR coefficients with Fay's coefficient f: 2H rows, R columns; the signs of
/// stratum h come from column h + 1 of the normalised Hadamard matrix of order
/// R, so every stratum's first unit gets f in exactly half of the replicates.
/// ValueError "Fay coefficient must be in [0, 1).".
[[nodiscard]] Matrix _brr_replicates(std::int64_t n_reps, std::int64_t n_strata, double fay_coef);

}  // namespace oru::engine::weighting
