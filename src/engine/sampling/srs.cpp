// Simple random selection: one choice of positions per frame or stratum, a
// count per position, the units with a count in frame order.
#include "engine/sampling/srs.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <string>

#include "engine/sampling/common.hpp"
#include "oru/exceptions.hpp"

namespace oru::engine::sampling {

namespace detail {

// Checks the codes, counts the units of each level and lays the non-empty levels out as
// consecutive runs in ascending order of value. With codes {1, 0, 1} and levels {"B", "A"}, the
// counts are {1, 2}, level_of is {1, 0}, offsets is {0, 2, 3} and level_start is {2, 0}.
StratumGroups group_strata(std::size_t frame_size, const Strata& stratum) {
  if (stratum.codes.size() != frame_size) {
    throw ValueError("Length mismatch: frame=" + std::to_string(frame_size) +
                     " vs stratum=" + std::to_string(stratum.codes.size()));
  }
  const std::size_t n_levels = stratum.levels.size();
  std::vector<std::size_t> counts(n_levels, 0);
  for (const std::uint32_t c : stratum.codes) {
    // Must come before the increment, as the code is used as an index into the counts.
    if (c >= n_levels) {
      throw ValueError("stratum code " + std::to_string(c) + " is out of range for " + std::to_string(n_levels) +
                       " stratum levels");
    }
    ++counts[c];
  }
  // Levels in ascending order of their values; equal levels would make two
  // strata of one value.
  std::vector<std::uint32_t> order(n_levels);
  std::iota(order.begin(), order.end(), std::uint32_t{0});
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return category_less(stratum.levels[a], stratum.levels[b]);
  });
  // Equal values are neighbours after the sort, so comparing adjacent entries finds a duplicate,
  // even among levels that hold no units.
  for (std::size_t k = 1; k < order.size(); ++k) {
    if (stratum.levels[order[k - 1]] == stratum.levels[order[k]]) {
      throw ValueError("stratum levels must be distinct; " + stratum.levels[order[k]].repr() + " appears twice");
    }
  }

  StratumGroups g;
  std::vector<std::size_t> start(n_levels, 0);
  // The leading 0 makes offsets one longer than level_of, so run k spans offsets[k] to offsets[k +
  // 1], the last run included.
  g.offsets.push_back(0);
  for (const std::uint32_t lv : order) {
    // A level without units gets no run, and so no random stream and no selection. Its start stays
    // 0 and is not read, since no code points to it.
    if (counts[lv] == 0) continue;
    start[lv] = g.offsets.back();
    g.level_of.push_back(lv);
    g.offsets.push_back(g.offsets.back() + counts[lv]);
  }
  g.level_start = std::move(start);
  return g;
}

void append_result(SelectionResult& out, const SelectionResult& part) {
  out.units.insert(out.units.end(), part.units.begin(), part.units.end());
  out.hits.insert(out.hits.end(), part.hits.begin(), part.hits.end());
  out.probs.insert(out.probs.end(), part.probs.begin(), part.probs.end());
}

void check_draws(std::int64_t n) {
  if (n > MAX_DRAWS) {
    throw ValueError("'n' must not exceed " + std::to_string(MAX_DRAWS) + " draws with replacement; got " +
                     std::to_string(n) + ".");
  }
}

// Truncates towards zero: 2.9 gives 2, and -0.5 gives 0, which then passes a test for negative
// sizes.
std::int64_t whole_number(const Number& n) {
  if (const auto* i = std::get_if<std::int64_t>(&n)) return *i;
  const double d = std::get<double>(n);
  if (!std::isfinite(d)) throw ValueError("sample size must be a finite number; got " + format_real(d));
  // The bound is 2^63. Converting a real outside the 64-bit range is undefined, so the test has to
  // precede the cast.
  if (d >= 9.2233720368547758e18 || d <= -9.2233720368547758e18) {
    throw OverflowError("sample size " + format_real(d) + " is too large");
  }
  return static_cast<std::int64_t>(std::trunc(d));
}

// Entry k of the result belongs to level_of[k], the pairing on which the stratified loop relies.
std::vector<std::shared_ptr<rng::Generator>> child_streams(const RandomState& rstate, const StratumGroups& groups,
                                                           const Strata& stratum) {
  std::vector<std::shared_ptr<rng::Generator>> out;
  // With no units in any stratum the random state is not even resolved.
  if (groups.level_of.empty()) return out;
  std::vector<Category> keys;
  keys.reserve(groups.level_of.size());
  for (const std::uint32_t lv : groups.level_of) keys.push_back(stratum.levels[lv]);
  // The state is resolved once and all children are spawned from this one parent, keyed by stratum
  // value.
  const RandomState parent(resolve_random_state(rstate));
  const auto children = spawn_child_rngs(parent, keys);
  out.reserve(keys.size());
  for (const auto& k : keys) out.push_back(children.at(k));
  return out;
}

std::unique_ptr<std::int64_t[]> grouped(std::span<const std::int64_t> values, const Strata& stratum,
                                        const StratumGroups& groups) {
  // One sequential pass, appending each value to its stratum's run: reading
  // the frame in order keeps large frames cache-friendly.
  // Written before it is read, so not zeroed first.
  auto out = std::make_unique_for_overwrite<std::int64_t[]>(values.size());
  // A working copy of the run starts, indexed by level code and moved on with each write. Values
  // {10, 11, 12} with codes {1, 0, 1} and starts {2, 0} become {10, 12, 11}, so frame order
  // survives within a stratum.
  std::vector<std::size_t> cursor = groups.level_start;
  for (std::size_t i = 0; i < values.size(); ++i) out[cursor[stratum.codes[i]]++] = values[i];
  return out;
}


// Turns counts per position into the three aligned arrays, leaving out positions without a hit.
// The frame and the probabilities must be at least as long as the counts.
SelectionResult from_counts(std::span<const std::int64_t> frame, std::span<const std::int64_t> counts,
                            std::span<const double> probs) {
  SelectionResult r;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (counts[i] <= 0) continue;
    r.units.push_back(frame[i]);
    r.hits.push_back(counts[i]);
    r.probs.push_back(probs[i]);
  }
  return r;
}

}  // namespace detail

SelectionResult _select_srs_unstratified(std::span<const std::int64_t> frame, std::int64_t n,
                                         const SrsOptions& options) {
  const auto big_n = static_cast<std::int64_t>(frame.size());
  if (big_n == 0) throw ValueError("Cannot sample from an empty frame.");
  if (n < 0) throw ValueError("'n' must be non-negative.");
  if (!options.wr && n > big_n) throw ValueError("Cannot sample more than population size without replacement.");
  // Needed only with replacement; without it, n is already bounded by the frame's length.
  if (options.wr) detail::check_draws(n);
  const auto rng = resolve_random_state(options.rstate);

  SelectionResult r;
  if (n == 0) return r;
  std::vector<std::int64_t> counts(frame.size(), 0);
  // Repeated positions add up here, which is how a unit drawn twice comes to be listed once with 2
  // hits.
  for (const std::int64_t pos : rng->choice(big_n, n, {.replace = options.wr})) ++counts[static_cast<std::size_t>(pos)];
  // For N = 5 and n = 2 this is 1 − 0.8² = 0.36 with replacement and 2 / 5 = 0.4 without.
  const double pi = options.wr ? 1.0 - std::pow(1.0 - 1.0 / static_cast<double>(big_n), static_cast<double>(n))
                               : static_cast<double>(n) / static_cast<double>(big_n);
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (counts[i] == 0) continue;
    r.units.push_back(frame[i]);
    r.hits.push_back(counts[i]);
    r.probs.push_back(pi);
  }
  return r;
}

SelectionResult _select_srs_stratified(std::span<const std::int64_t> frame, const SampleSize& n,
                                       const Strata& stratum, const SrsOptions& options) {
  const detail::StratumGroups groups = detail::group_strata(frame.size(), stratum);
  // Set only when one number serves every stratum; left unset, each stratum looks up its own size
  // in the loop.
  std::optional<std::int64_t> common;
  if (!n.is_map()) {
    common = detail::whole_number(n.number());
    if (*common < 0) throw ValueError("'n' must be non-negative");
  }
  const auto children = detail::child_streams(options.rstate, groups, stratum);

  const auto units_by_stratum = detail::grouped(frame, stratum, groups);
  SelectionResult out;
  // A unit is listed at most once, so the result cannot be longer than the frame.
  if (common) detail::reserve(out, std::min<std::size_t>(frame.size(), static_cast<std::size_t>(*common) * groups.level_of.size()));
  for (std::size_t k = 0; k < groups.level_of.size(); ++k) {
    const Category& level = stratum.levels[groups.level_of[k]];
    std::int64_t size = 0;
    if (common) {
      size = *common;
    } else {
      const Number* given = n.map().find(level);
      if (given == nullptr) throw KeyError(level.repr());
      // Whole sizes go on untested, because the unstratified call below refuses negative and too
      // large ones.
      if (const auto* i = std::get_if<std::int64_t>(given)) {
        size = *i;
      } else {
        // A real size is not rounded: only 0.0 is read as a size.
        const double d = std::get<double>(*given);
        const auto n_h = static_cast<double>(groups.offsets[k + 1] - groups.offsets[k]);
        // The order of these tests decides which error a real size raises: -1.5 is a ValueError,
        // while 2.0 in a stratum of 5 units passes both range tests and ends as the TypeError.
        if (d < 0) throw ValueError("'n' must be non-negative.");
        if (!options.wr && d > n_h) throw ValueError("Cannot sample more than population size without replacement.");
        if (d != 0.0) {
          throw TypeError("sample size for stratum " + level.repr() + " must be a whole number; got " + format_real(d));
        }
      }
    }
    // A view into the grouped buffer, which must stay alive until the loop ends.
    const std::span<const std::int64_t> units(units_by_stratum.get() + groups.offsets[k],
                                              groups.offsets[k + 1] - groups.offsets[k]);
    detail::append_result(out, _select_srs_unstratified(units, size, {.wr = options.wr, .rstate = children[k]}));
  }
  return out;
}

SelectionResult _select_srs(std::span<const std::int64_t> frame, const SampleSize& n,
                            const std::optional<Strata>& stratum, const SrsOptions& options) {
  if (!stratum) {
    // A real such as 2.0 is refused here, although the stratified path would truncate it.
    if (n.is_map() || !std::holds_alternative<std::int64_t>(n.number())) {
      throw AssertionError("n must be an integer when stratum is None");
    }
    return _select_srs_unstratified(frame, std::get<std::int64_t>(n.number()), options);
  }
  return _select_srs_stratified(frame, n, *stratum, options);
}

}  // namespace oru::engine::sampling
