#pragma once
// Simple random selection of units: with or without replacement, over a whole
// frame or independently within strata (one random stream per stratum).
//
//   namespace es = oru::engine::sampling;
//   std::vector<std::int64_t> units = {10, 11, 12, 13, 14};
//   es::SelectionResult r = es::_select_srs(units, 2, std::nullopt, {.rstate = 42});
//   // r.units: two of the five values, in frame order; r.hits: 1, 1; r.probs: 0.4, 0.4
//
//   std::vector<std::uint32_t> codes = {0, 1, 0, 1, 1};
//   std::vector<oru::Category> levels = {"A", "B"};
//   es::Strata strata{codes, levels};
//   auto s = es::_select_srs(units, es::SampleSize::of({{"A", 1}, {"B", 2}}), strata, {.rstate = 42});
//
// A frame is a list of unit identifiers (the selection accessor passes row
// positions); what is drawn is a unit's position, what is returned its value.
// Every selection returns three aligned arrays: the units drawn at least once
// (each once, in frame order within a stratum, strata in ascending order),
// how often each was drawn, and its inclusion probability.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "oru/category.hpp"
#include "oru/selection/sample_size.hpp"
#include "oru/utils/random_state.hpp"

namespace oru::engine::sampling {

/// The most draws one selection with replacement makes: every draw is held
/// until it is counted, so a larger size is refused before anything is drawn.
inline constexpr std::int64_t MAX_DRAWS = std::numeric_limits<std::int32_t>::max();

/// Sizes per stratum (or per selection group), keyed by the stratum value.
using SizeMap = CategoryMap<Number>;

/// A sample size: one number (every stratum the same), or one per stratum
/// (oru/selection/sample_size.hpp).
using SampleSize = ::oru::SampleSize;

/// The stratum of every unit as a code into `levels` (distinct stratum
/// values, in any order; the selection runs them in ascending order).
struct Strata {
  std::span<const std::uint32_t> codes{};
  std::span<const Category> levels{};
};

/// The units drawn at least once, their numbers of draws and their inclusion
/// probabilities; three arrays of one length.
struct SelectionResult {
  std::vector<std::int64_t> units{};
  std::vector<std::int64_t> hits{};
  std::vector<double> probs{};
};

struct SrsOptions {
  /// Draw with replacement.
  bool wr = false;
  /// Unset: fresh entropy. A generator passed in is used and advanced.
  RandomState rstate{};
};

/// The entry: unstratified when `stratum` is unset (then `n` must be a whole
/// number: AssertionError "n must be an integer when stratum is None"),
/// else one selection per stratum.
[[nodiscard]] SelectionResult _select_srs(std::span<const std::int64_t> frame, const SampleSize& n,
                                          const std::optional<Strata>& stratum, const SrsOptions& options = {});

/// One simple random sample of `n` of the frame's units. ValueError: "Cannot
/// sample from an empty frame." (also for n = 0), "'n' must be
/// non-negative.", "Cannot sample more than population size without
/// replacement.", and with replacement more than MAX_DRAWS draws.
/// Probability n / N without replacement, 1 − (1 − 1/N)^n with.
/// The random state is resolved after the checks; nothing is drawn for n = 0.
[[nodiscard]] SelectionResult _select_srs_unstratified(std::span<const std::int64_t> frame, std::int64_t n,
                                                       const SrsOptions& options = {});

/// One independent selection per stratum, strata in ascending order, each on
/// its own child stream of the random state. A number `n` is truncated and
/// applies to every stratum (ValueError "'n' must be non-negative" when
/// negative); a mapping gives each stratum its size (KeyError naming a stratum
/// it lacks; a size that is a real other than 0 is a TypeError). ValueError
/// "Length mismatch: frame=N vs stratum=M" and for codes outside the levels.
[[nodiscard]] SelectionResult _select_srs_stratified(std::span<const std::int64_t> frame, const SampleSize& n,
                                                     const Strata& stratum, const SrsOptions& options = {});

}  // namespace oru::engine::sampling
