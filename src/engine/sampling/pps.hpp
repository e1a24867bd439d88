#pragma once
// Selection with probability proportional to a measure of size (MOS): five
// methods behind one entry, over a whole frame or independently within
// strata (one random stream per stratum, strata in ascending order).
//
//   namespace es = oru::engine::sampling;
//   std::vector<std::int64_t> units = {0, 1, 2, 3};
//   std::vector<double> mos = {4, 3, 2, 1};
//   auto r = es::_select_pps({.frame = units, .n = 2, .mos = mos, .method = oru::PPSMethod::BREWER, .rstate = 7});
//   // two distinct units; r.probs holds their inclusion probabilities (0.8, 0.6, 0.4 or 0.2)
//
// Methods:
//   SYS     systematic: n equally spaced points after one random start on the
//           units laid end to end; π = min(1, n·x/Σx); hits count the points.
//   WR      n independent draws with p = x/Σx; π = 1 − (1 − p)^n (drawn at
//           least once); hits count the draws.
//   MURPHY  two distinct units, the second drawn among the rest in
//           proportion to size; π exact for this scheme.
//   BREWER  distinct units by Brewer's draw-by-draw procedure;
//   RS      distinct units by Sampford's rejective procedure.
//
// BREWER and RS share their inclusion probabilities: units with n·x/Σx at
// the certainty threshold are taken with π = 1, the other units get
// (n − certainties)·x/Σ(their x), repeated until no further unit reaches the
// threshold. Both methods realise exactly these π, and report them.
//
// Only the shares x/Σx matter: sizes in any unit select the same units with
// the same π for one seed, also where their total is beyond the largest real
// (every kernel then divides them by one power of two first).
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "oru/core/enumerations.hpp"
#include "engine/sampling/srs.hpp"
#include "oru/utils/random_state.hpp"

namespace oru::engine::sampling {

/// A unit counts as a certainty unit from this expected number of selections on.
inline constexpr double CERTAINTY_THRESHOLD = 0.999999999999;

/// Arguments of the entry and of the stratified driver.
struct PpsArgs {
  /// Unit identifiers.
  std::span<const std::int64_t> frame{};
  /// A whole number, or (with strata) a size per stratum; reals are truncated.
  SampleSize n{};
  /// The measure of size of every unit.
  std::span<const double> mos{};
  /// Unset: one selection over the whole frame.
  std::optional<Strata> stratum{};
  PPSMethod method = PPSMethod::SYS;
  /// Unset: fresh entropy. A generator passed in is used and advanced.
  RandomState rstate{};
};

/// Arguments of one method over one frame.
struct PpsKernelArgs {
  std::span<const std::int64_t> frame{};
  std::int64_t n = 0;
  std::span<const double> mos{};
  RandomState rstate{};
};

/// The entry. Without strata `n` must be a whole number (AssertionError with
/// an empty message otherwise).
[[nodiscard]] SelectionResult _select_pps(const PpsArgs& args);
/// One selection per stratum in ascending order of the stratum values, each
/// on its own child stream. ValueError "'n' must be non-negative" for a
/// negative number, "Sample size for stratum 'A' must be non-negative" for a
/// negative mapped size; KeyError naming a stratum the mapping lacks;
/// ValueError for lengths of codes or sizes that differ from the frame's.
[[nodiscard]] SelectionResult _select_pps_stratified(const PpsArgs& args);
/// The method's kernel over the whole frame. ValueError "Unknown PPS method: "
/// for a value that is no method.
[[nodiscard]] SelectionResult _select_pps_unstratified(PPSMethod method, const PpsKernelArgs& args);

/// Systematic selection. ValueError, in order of testing: "Length mismatch:
/// frame=N vs mos=M", "All MOS values must be non-negative", "Sample size must
/// be non-negative", "sum(MOS) must be > 0" (0 < n, N; also for a NaN size),
/// "All MOS values must be finite" for an infinite size. n ≥ N selects every
/// unit with π = 1 and draws nothing.
[[nodiscard]] SelectionResult _select_pps_sys(const PpsKernelArgs& args);
/// Selection with replacement. ValueError: length, "'n' must be
/// non-negative", then (0 < n, N) more than MAX_DRAWS draws, "All MOS values
/// must be non-negative" and "sum(MOS) must be > 0".
[[nodiscard]] SelectionResult _select_pps_wr(const PpsKernelArgs& args);
/// Murphy's selection of two units. ValueError: "Murphy PPS requires n == 2",
/// length, "Murphy PPS requires at least 2 population units", negative MOS,
/// "sum(MOS) must be > 0", "Murphy PPS requires at least two units with
/// positive MOS"; RuntimeError "Invalid state: some base probability equals
/// 1." (after the draws).
[[nodiscard]] SelectionResult _select_pps_murphy(const PpsKernelArgs& args);
/// Brewer's selection. ValueError: length, negative MOS, "'n' must be
/// non-negative", then (0 < n < N) "sum(MOS) must be > 0"; n ≥ N selects every
/// unit. A draw from units that all have size 0 fails with ValueError "Fewer
/// non-zero entries in p than size".
[[nodiscard]] SelectionResult _select_pps_brewer(const PpsKernelArgs& args);
/// Sampford's rejective selection. ValueError: length, "'n' must be
/// non-negative", then (0 < n, N) negative MOS and "sum(MOS) must be > 0";
/// n ≥ N selects every unit; ValueError "Fewer non-zero entries in p than
/// size" as for Brewer, and a ValueError when no sample without repeated units
/// turns up within the limit of redraws.
[[nodiscard]] SelectionResult _select_pps_rs(const PpsKernelArgs& args);

/// The inclusion probabilities that Brewer's and Sampford's methods realise
/// for n units of sizes `mos` (see above; certainty units get 1.0). Sizes must
/// be non-negative with a positive finite total, 0 < n < N. ValueError "Fewer
/// non-zero entries in p than size" when the non-certainty units that remain
/// to be drawn all have size 0.
[[nodiscard]] std::vector<double> _inclusion_probabilities(std::span<const double> mos, std::int64_t n);

namespace detail {
/// The systematic walk: the units that receive points, ascending, with their
/// numbers of points (see systematic_hits).
[[nodiscard]] std::vector<std::pair<std::size_t, std::int64_t>> systematic_walk(std::span<const double> mos,
                                                                                std::int64_t n, double start,
                                                                                double interval);
/// The hits of the systematic walk: points start + k · interval (k = 0 …
/// n − 1) placed on the units laid end to end; a point at or past the last
/// running sum (rounding) counts for the last unit of positive size. `mos`
/// must hold a positive size.
[[nodiscard]] std::vector<std::int64_t> systematic_hits(std::span<const double> mos, std::int64_t n, double start,
                                                        double interval);
}  // namespace detail

/// How many times Sampford's procedure may redraw a sample before giving up.
inline constexpr std::int64_t SAMPFORD_MAX_ATTEMPTS = 100000;

}  // namespace oru::engine::sampling
