#pragma once
// Pieces shared by the simple random and the PPS selection engines.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "oru/engine/sampling/srs.hpp"
#include "oru/rng/generator.hpp"
#include "oru/utils/random_state.hpp"

namespace oru::engine::sampling::detail {

/// A size as a whole number: reals truncated toward zero; a real that is not
/// finite is a ValueError, one beyond the 64-bit range an OverflowError.
[[nodiscard]] std::int64_t whole_number(const Number& n);

/// One child generator per non-empty stratum, in the groups' (ascending)
/// order, derived from the generator that `rstate` resolves to without
/// drawing from it. No strata: nothing is resolved.
[[nodiscard]] std::vector<std::shared_ptr<rng::Generator>> child_streams(const RandomState& rstate,
                                                                         const StratumGroups& groups,
                                                                         const Strata& stratum);

/// values[positions[i]] for every i.
[[nodiscard]] std::vector<std::int64_t> gather(std::span<const std::int64_t> values,
                                               std::span<const std::size_t> positions);
[[nodiscard]] std::vector<double> gather(std::span<const double> values, std::span<const std::size_t> positions);

/// The units whose count is above 0, with their counts and probabilities, in
/// frame order (the three inputs are aligned with the frame).
[[nodiscard]] SelectionResult from_counts(std::span<const std::int64_t> frame, std::span<const std::int64_t> counts,
                                          std::span<const double> probs);

}  // namespace oru::engine::sampling::detail
