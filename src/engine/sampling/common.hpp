#pragma once
// Pieces shared by the simple random and the PPS selection engines.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/sampling/srs.hpp"
#include "oru/rng/generator.hpp"
#include "oru/utils/random_state.hpp"

namespace oru::engine::sampling::detail {

/// Units grouped by stratum, strata in ascending order of their values.
struct StratumGroups {
  /// Stratum k (in ascending order) holds the grouped units offsets[k] .. offsets[k + 1].
  std::vector<std::size_t> offsets{};
  /// The level index of stratum k.
  std::vector<std::uint32_t> level_of{};
  /// Where the units of each level start among the grouped units (by level index).
  std::vector<std::size_t> level_start{};
};

/// Checks the codes against the frame length and the levels (ValueError:
/// "Length mismatch: frame=N vs stratum=M", codes outside the levels, equal
/// levels) and counts the strata; strata without units are left out.
[[nodiscard]] StratumGroups group_strata(std::size_t frame_size, const Strata& stratum);

/// Room for `n` selected units.
inline void reserve(SelectionResult& out, std::size_t n) {
  out.units.reserve(n);
  out.hits.reserve(n);
  out.probs.reserve(n);
}

/// Appends `part` to `out`.
void append_result(SelectionResult& out, const SelectionResult& part);

/// ValueError naming `n` when a selection with replacement would make more
/// than MAX_DRAWS draws.
void check_draws(std::int64_t n);

/// A size as a whole number: reals truncated toward zero; a real that is not
/// finite is a ValueError, one beyond the 64-bit range an OverflowError.
[[nodiscard]] std::int64_t whole_number(const Number& n);

/// One child generator per non-empty stratum, in the groups' (ascending)
/// order, derived from the generator that `rstate` resolves to without
/// drawing from it. No strata: nothing is resolved.
[[nodiscard]] std::vector<std::shared_ptr<rng::Generator>> child_streams(const RandomState& rstate,
                                                                         const StratumGroups& groups,
                                                                         const Strata& stratum);

/// The values in stratum order (the order of `groups.positions`), frame
/// order kept within a stratum; `values` is aligned with the codes.
[[nodiscard]] std::unique_ptr<std::int64_t[]> grouped(std::span<const std::int64_t> values, const Strata& stratum,
                                                      const StratumGroups& groups);

/// The units whose count is above 0, with their counts and probabilities, in
/// frame order (the three inputs are aligned with the frame).
[[nodiscard]] SelectionResult from_counts(std::span<const std::int64_t> frame, std::span<const std::int64_t> counts,
                                          std::span<const double> probs);

}  // namespace oru::engine::sampling::detail
