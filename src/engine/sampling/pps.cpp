// Selection with probability proportional to size: the entry, the stratified
// driver, the dispatch and the five method kernels.
#include "engine/sampling/pps.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "engine/sampling/common.hpp"
#include "oru/exceptions.hpp"

namespace oru::engine::sampling {

namespace {

void check_lengths(const PpsKernelArgs& a) {
  if (a.frame.size() != a.mos.size()) {
    throw ValueError("Length mismatch: frame=" + std::to_string(a.frame.size()) +
                     " vs mos=" + std::to_string(a.mos.size()));
  }
}

void check_non_negative(std::span<const double> mos) {
  for (const double x : mos) {
    if (x < 0) throw ValueError("All MOS values must be non-negative");
  }
}

double total_of(std::span<const double> mos) {
  double total = 0.0;
  for (const double x : mos) total += x;
  return total;
}

/// The total of sizes that must be positive and finite.
double positive_total(std::span<const double> mos) {
  const double total = total_of(mos);
  if (std::isnan(total) || total <= 0) throw ValueError("sum(MOS) must be > 0");
  if (!std::isfinite(total)) throw ValueError("All MOS values must be finite");
  return total;
}

/// Sizes that are each finite but whose total is beyond the largest real
/// are sizes in a unit far above the problem's: they are divided by one power
/// of two, which is exact, so that every share and every running sum is that
/// of the same sizes in a smaller unit, and they select as those would. Any
/// other sizes come back as given, for the kernel's own checks.
PpsKernelArgs in_summable_unit(const PpsKernelArgs& a, std::vector<double>& rescaled) {
  if (std::isfinite(total_of(a.mos))) return a;
  double largest = 0.0;
  for (const double x : a.mos) {
    if (!std::isfinite(x)) return a;
    largest = std::max(largest, x);
  }
  if (!(largest > 0.0)) return a;
  const int shift = std::ilogb(largest);
  rescaled.resize(a.mos.size());
  for (std::size_t i = 0; i < a.mos.size(); ++i) rescaled[i] = std::ldexp(a.mos[i], -shift);
  PpsKernelArgs out = a;
  out.mos = rescaled;
  return out;
}

/// Every unit, once, with probability 1.
SelectionResult take_all(std::span<const std::int64_t> frame) {
  SelectionResult r;
  r.units.assign(frame.begin(), frame.end());
  r.hits.assign(frame.size(), 1);
  r.probs.assign(frame.size(), 1.0);
  return r;
}

/// The first index whose running sum exceeds u · total (units of weight 0
/// are never chosen); the last unit of positive weight when rounding puts
/// the target at the very end.
std::size_t draw_from_cdf(const std::vector<double>& cdf, double u) {
  const double target = u * cdf.back();
  auto it = std::upper_bound(cdf.begin(), cdf.end(), target);
  if (it == cdf.end()) {
    std::size_t i = cdf.size() - 1;
    while (i > 0 && cdf[i] == cdf[i - 1]) --i;
    return i;
  }
  return static_cast<std::size_t>(it - cdf.begin());
}

/// Running sums of weights, for draws in proportion to them.
std::vector<double> cumulative(std::span<const double> w) {
  std::vector<double> cdf(w.size());
  double s = 0.0;
  for (std::size_t i = 0; i < w.size(); ++i) {
    s += w[i];
    cdf[i] = s;
  }
  return cdf;
}

/// Sums over a changing set of weights, for draws in proportion to them in
/// O(log N) while units leave the set.
class Fenwick {
 public:
  explicit Fenwick(std::span<const double> w) : tree_(w.size() + 1, 0.0) {
    for (std::size_t i = 0; i < w.size(); ++i) tree_[i + 1] = w[i];
    for (std::size_t i = 1; i < tree_.size(); ++i) {
      const std::size_t parent = i + (i & (~i + 1));
      if (parent < tree_.size()) tree_[parent] += tree_[i];
    }
    top_ = 1;
    while (top_ * 2 < tree_.size()) top_ *= 2;
  }
  void add(std::size_t i, double delta) {
    for (std::size_t k = i + 1; k < tree_.size(); k += k & (~k + 1)) tree_[k] += delta;
  }
  [[nodiscard]] double total() const {
    double s = 0.0;
    for (std::size_t k = tree_.size() - 1; k > 0; k -= k & (~k + 1)) s += tree_[k];
    return s;
  }
  /// The index i with prefix(i) ≤ target < prefix(i + 1), or size() when the
  /// target is at or past the total.
  [[nodiscard]] std::size_t find(double target) const {
    std::size_t pos = 0;
    for (std::size_t step = top_; step > 0; step /= 2) {
      if (pos + step < tree_.size() && tree_[pos + step] <= target) {
        pos += step;
        target -= tree_[pos];
      }
    }
    return pos;
  }
  [[nodiscard]] std::size_t size() const noexcept { return tree_.size() - 1; }

 private:
  std::vector<double> tree_;
  std::size_t top_ = 1;
};

/// Brewer's draw-by-draw procedure on units with inclusion probabilities
/// `pi` (each below 1, summing to m): at draw i, with a the sum of the π
/// already drawn and r = m − i + 1 draws left, a unit k not yet drawn is
/// taken with probability proportional to π_k (m − a − π_k) / (m − a − r π_k).
/// Its inclusion probabilities are exactly π.
///
/// Each draw proposes a unit in proportion to π from a Fenwick tree and
/// accepts it with probability ratio_k / bound, the ratio (m − a − π)/(m − a −
/// r π) growing with π: the accepted unit has exactly the draw's distribution.
/// After a run of rejections one exact pass over the units settles the draw.
std::vector<std::size_t> brewer_draws(std::span<const double> pi, std::int64_t m, rng::Generator& g) {
  const std::size_t n_units = pi.size();
  Fenwick tree(pi);
  std::vector<std::uint8_t> taken(n_units, 0);
  const double pi_max = *std::max_element(pi.begin(), pi.end());
  double a = 0.0;
  std::vector<std::size_t> picks;
  picks.reserve(static_cast<std::size_t>(m));
  std::vector<double> w;
  for (std::int64_t i = 1; i <= m; ++i) {
    const auto r = static_cast<double>(m - i + 1);
    const double c = static_cast<double>(m) - a;
    auto ratio = [&](double p) {
      const double den = c - r * p;
      return den > 0 ? (c - p) / den : std::numeric_limits<double>::infinity();
    };
    const double bound = ratio(pi_max);
    std::size_t chosen = n_units;
    if (std::isfinite(bound)) {
      constexpr int max_trials = 64;
      for (int t = 0; t < max_trials && chosen == n_units; ++t) {
        const std::size_t k = tree.find(g.random() * tree.total());
        const double u = g.random();
        if (k >= n_units || taken[k] || pi[k] <= 0) continue;
        if (u * bound < ratio(pi[k])) chosen = k;
      }
    }
    if (chosen == n_units) {
      // The exact draw over every unit left.
      w.assign(n_units, 0.0);
      for (std::size_t k = 0; k < n_units; ++k) {
        if (taken[k] || pi[k] <= 0) continue;
        const double den = std::max(c - r * pi[k], std::numeric_limits<double>::min());
        w[k] = pi[k] * (c - pi[k]) / den;
      }
      const std::vector<double> cdf = cumulative(w);
      if (!(cdf.back() > 0)) throw ValueError("Fewer non-zero entries in p than size");
      chosen = draw_from_cdf(cdf, g.random());
    }
    taken[chosen] = 1;
    a += pi[chosen];
    tree.add(chosen, -pi[chosen]);
    picks.push_back(chosen);
  }
  return picks;
}

/// Sampford's rejective procedure on units with inclusion probabilities `pi`
/// (each below 1, summing to m): one unit drawn with probabilities π/m, m − 1
/// more with replacement with probabilities proportional to π/(1 − π); a
/// sample in which a unit repeats is discarded whole and drawn again. Its
/// inclusion probabilities are exactly π.
std::vector<std::size_t> sampford_draws(std::span<const double> pi, std::int64_t m, rng::Generator& g) {
  const std::vector<double> first_cdf = cumulative(pi);
  std::vector<double> odds(pi.size());
  for (std::size_t k = 0; k < pi.size(); ++k) odds[k] = pi[k] / (1.0 - pi[k]);
  const std::vector<double> rest_cdf = cumulative(odds);
  std::vector<std::int64_t> stamp(pi.size(), 0);
  std::vector<std::size_t> picks;
  picks.reserve(static_cast<std::size_t>(m));
  for (std::int64_t attempt = 1; attempt <= SAMPFORD_MAX_ATTEMPTS; ++attempt) {
    picks.clear();
    std::size_t k = draw_from_cdf(first_cdf, g.random());
    stamp[k] = attempt;
    picks.push_back(k);
    bool repeated = false;
    for (std::int64_t j = 1; j < m; ++j) {
      k = draw_from_cdf(rest_cdf, g.random());
      if (stamp[k] == attempt) {
        repeated = true;
        break;
      }
      stamp[k] = attempt;
      picks.push_back(k);
    }
    if (!repeated) return picks;
  }
  throw ValueError("Rao-Sampford selection found no sample without a repeated unit in " +
                   std::to_string(SAMPFORD_MAX_ATTEMPTS) +
                   " attempts: the sizes are too unequal for this sample size (Brewer's method selects with the "
                   "same inclusion probabilities)");
}

enum class WithoutReplacement : std::uint8_t { Brewer, Sampford };

/// Brewer's and Sampford's kernels after their own input checks: certainty
/// units first, then the method's draws among the others.
SelectionResult select_without_replacement(const PpsKernelArgs& a, WithoutReplacement how) {
  const std::vector<double> pi = _inclusion_probabilities(a.mos, a.n);
  const auto rng = resolve_random_state(a.rstate);

  std::vector<std::int64_t> hits(a.frame.size(), 0);
  std::vector<std::size_t> pool;
  std::vector<double> pool_pi;
  for (std::size_t i = 0; i < pi.size(); ++i) {
    if (pi[i] >= 1.0) {
      hits[i] = 1;
    } else {
      pool.push_back(i);
      pool_pi.push_back(pi[i]);
    }
  }
  const auto m = a.n - static_cast<std::int64_t>(a.frame.size() - pool.size());
  if (m > 0) {
    const std::vector<std::size_t> drawn =
        how == WithoutReplacement::Brewer ? brewer_draws(pool_pi, m, *rng) : sampford_draws(pool_pi, m, *rng);
    for (const std::size_t k : drawn) hits[pool[k]] = 1;
  }
  return detail::from_counts(a.frame, hits, pi);
}

}  // namespace

namespace detail {

std::vector<std::pair<std::size_t, std::int64_t>> systematic_walk(std::span<const double> mos, std::int64_t n,
                                                                   double start, double interval) {
  std::vector<std::pair<std::size_t, std::int64_t>> out;
  const std::size_t n_units = mos.size();
  if (n_units == 0 || n <= 0) return out;
  std::size_t last_positive = n_units - 1;
  while (last_positive > 0 && !(mos[last_positive] > 0)) --last_positive;

  // Points and running sums both ascend: one walk places every point, unit i
  // covering [sum before i, sum through i). A point at or past the last
  // running sum (the start may round up to the interval, and the points'
  // arithmetic differs from the running sums in the last bits) belongs to the
  // last unit of positive size, never to a unit past the end.
  std::size_t i = 0;
  double upper = mos[0];
  for (std::int64_t k = 0; k < n; ++k) {
    const double point = start + interval * static_cast<double>(k);
    while (i < n_units && upper <= point) {
      ++i;
      if (i < n_units) upper += mos[i];
    }
    const std::size_t unit = i < n_units ? i : last_positive;
    if (!out.empty() && out.back().first == unit) {
      ++out.back().second;
    } else {
      out.emplace_back(unit, 1);
    }
  }
  return out;
}

std::vector<std::int64_t> systematic_hits(std::span<const double> mos, std::int64_t n, double start,
                                          double interval) {
  std::vector<std::int64_t> hits(mos.size(), 0);
  for (const auto& [unit, count] : systematic_walk(mos, n, start, interval)) hits[unit] += count;
  return hits;
}

}  // namespace detail

std::vector<double> _inclusion_probabilities(std::span<const double> mos, std::int64_t n) {
  const std::size_t n_units = mos.size();
  std::vector<double> pi(n_units, 0.0);
  std::vector<std::uint8_t> certain(n_units, 0);
  std::int64_t n_certain = 0;
  while (true) {
    const std::int64_t m = n - n_certain;
    if (m <= 0) break;
    double rest = 0.0;
    for (std::size_t i = 0; i < n_units; ++i) {
      if (!certain[i]) rest += mos[i];
    }
    if (!(rest > 0)) throw ValueError("Fewer non-zero entries in p than size");
    bool more = false;
    for (std::size_t i = 0; i < n_units; ++i) {
      if (certain[i]) continue;
      pi[i] = static_cast<double>(m) * (mos[i] / rest);
      if (pi[i] >= CERTAINTY_THRESHOLD) {
        certain[i] = 1;
        ++n_certain;
        more = true;
      }
    }
    if (!more) break;
  }
  for (std::size_t i = 0; i < n_units; ++i) {
    if (certain[i]) {
      pi[i] = 1.0;
    } else if (n_certain >= n) {
      pi[i] = 0.0;
    }
  }
  return pi;
}

SelectionResult _select_pps_sys(const PpsKernelArgs& args) {
  std::vector<double> rescaled;
  const PpsKernelArgs a = in_summable_unit(args, rescaled);
  check_lengths(a);
  check_non_negative(a.mos);
  if (a.n < 0) throw ValueError("Sample size must be non-negative");
  if (a.n == 0 || a.frame.empty()) return {};
  const double total = positive_total(a.mos);
  const auto n_units = static_cast<std::int64_t>(a.frame.size());
  if (a.n >= n_units) return take_all(a.frame);

  const double interval = total / static_cast<double>(a.n);
  const auto rng = resolve_random_state(a.rstate);
  const double start = rng->random() * interval;

  SelectionResult r;
  for (const auto& [unit, count] : detail::systematic_walk(a.mos, a.n, start, interval)) {
    r.units.push_back(a.frame[unit]);
    r.hits.push_back(count);
    r.probs.push_back(std::min(1.0, static_cast<double>(a.n) * a.mos[unit] / total));
  }
  return r;
}

SelectionResult _select_pps_wr(const PpsKernelArgs& args) {
  std::vector<double> rescaled;
  const PpsKernelArgs a = in_summable_unit(args, rescaled);
  check_lengths(a);
  if (a.n < 0) throw ValueError("'n' must be non-negative");
  if (a.n == 0 || a.frame.empty()) return {};
  detail::check_draws(a.n);
  check_non_negative(a.mos);
  const double total = total_of(a.mos);
  if (!std::isfinite(total) || total <= 0) throw ValueError("sum(MOS) must be > 0");

  std::vector<double> p0(a.mos.size());
  for (std::size_t i = 0; i < p0.size(); ++i) p0[i] = a.mos[i] / total;
  const auto rng = resolve_random_state(a.rstate);
  std::vector<std::int64_t> hits(a.frame.size(), 0);
  for (const std::int64_t pos : rng->choice(p0, a.n, {.replace = true})) ++hits[static_cast<std::size_t>(pos)];
  std::vector<double> probs(p0.size());
  for (std::size_t i = 0; i < p0.size(); ++i) probs[i] = 1.0 - std::pow(1.0 - p0[i], static_cast<double>(a.n));
  return detail::from_counts(a.frame, hits, probs);
}

SelectionResult _select_pps_murphy(const PpsKernelArgs& args) {
  std::vector<double> rescaled;
  const PpsKernelArgs a = in_summable_unit(args, rescaled);
  if (a.n != 2) throw ValueError("Murphy PPS requires n == 2");
  check_lengths(a);
  if (a.frame.size() < 2) throw ValueError("Murphy PPS requires at least 2 population units");
  check_non_negative(a.mos);
  const double total = total_of(a.mos);
  if (!std::isfinite(total) || total <= 0) throw ValueError("sum(MOS) must be > 0");
  if (std::count_if(a.mos.begin(), a.mos.end(), [](double x) { return x > 0; }) < 2) {
    throw ValueError("Murphy PPS requires at least two units with positive MOS");
  }

  const std::size_t n_units = a.frame.size();
  std::vector<double> p0(n_units);
  for (std::size_t i = 0; i < n_units; ++i) p0[i] = a.mos[i] / total;
  const auto rng = resolve_random_state(a.rstate);
  const auto first = static_cast<std::size_t>(rng->choice(p0, 1, {.replace = true})[0]);
  std::vector<std::size_t> rest;
  std::vector<double> q;
  rest.reserve(n_units - 1);
  q.reserve(n_units - 1);
  double rest_sum = 0.0;
  for (std::size_t i = 0; i < n_units; ++i) {
    if (i == first) continue;
    rest.push_back(i);
    q.push_back(p0[i]);
    rest_sum += p0[i];
  }
  for (double& x : q) x /= rest_sum;
  const std::size_t second = rest[static_cast<std::size_t>(rng->choice(q, 1, {.replace = true})[0])];

  std::vector<std::int64_t> hits(n_units, 0);
  hits[first] = 1;
  hits[second] = 1;
  double s = 0.0;
  for (std::size_t i = 0; i < n_units; ++i) {
    const double d = 1.0 - p0[i];
    if (d <= 0) throw RuntimeError("Invalid state: some base probability equals 1.");
    s += p0[i] / d;
  }
  std::vector<double> probs(n_units);
  for (std::size_t i = 0; i < n_units; ++i) {
    probs[i] = std::clamp(p0[i] * (1.0 + s - p0[i] / (1.0 - p0[i])), 0.0, 1.0);
  }
  return detail::from_counts(a.frame, hits, probs);
}

SelectionResult _select_pps_brewer(const PpsKernelArgs& args) {
  std::vector<double> rescaled;
  const PpsKernelArgs a = in_summable_unit(args, rescaled);
  check_lengths(a);
  check_non_negative(a.mos);
  if (a.n < 0) throw ValueError("'n' must be non-negative");
  if (a.n == 0 || a.frame.empty()) return {};
  if (a.n >= static_cast<std::int64_t>(a.frame.size())) return take_all(a.frame);
  positive_total(a.mos);
  return select_without_replacement(a, WithoutReplacement::Brewer);
}

SelectionResult _select_pps_rs(const PpsKernelArgs& args) {
  std::vector<double> rescaled;
  const PpsKernelArgs a = in_summable_unit(args, rescaled);
  check_lengths(a);
  if (a.n < 0) throw ValueError("'n' must be non-negative");
  if (a.n == 0 || a.frame.empty()) return {};
  check_non_negative(a.mos);
  positive_total(a.mos);
  if (a.n >= static_cast<std::int64_t>(a.frame.size())) return take_all(a.frame);
  return select_without_replacement(a, WithoutReplacement::Sampford);
}

SelectionResult _select_pps_unstratified(PPSMethod method, const PpsKernelArgs& args) {
  switch (method) {
    case PPSMethod::SYS:
      return _select_pps_sys(args);
    case PPSMethod::BREWER:
      return _select_pps_brewer(args);
    case PPSMethod::WR:
      return _select_pps_wr(args);
    case PPSMethod::RS:
      return _select_pps_rs(args);
    case PPSMethod::MURPHY:
      return _select_pps_murphy(args);
  }
  throw ValueError("Unknown PPS method: " + std::to_string(static_cast<int>(method)));
}

SelectionResult _select_pps_stratified(const PpsArgs& args) {
  const detail::StratumGroups groups = detail::group_strata(args.frame.size(), *args.stratum);
  if (args.mos.size() != args.frame.size()) {
    throw ValueError("Length mismatch: frame=" + std::to_string(args.frame.size()) +
                     " vs mos=" + std::to_string(args.mos.size()));
  }
  std::optional<std::int64_t> common;
  if (!args.n.is_map()) {
    common = detail::whole_number(args.n.number());
    if (*common < 0) throw ValueError("'n' must be non-negative");
  }
  const auto children = detail::child_streams(args.rstate, groups, *args.stratum);

  // Units and sizes in stratum order, in one pass and one buffer (written
  // before it is read, so it is not zeroed first).
  struct UnitSize {
    std::int64_t unit;
    double mos;
  };
  const auto by_stratum = std::make_unique_for_overwrite<UnitSize[]>(args.frame.size());
  {
    std::vector<std::size_t> cursor = groups.level_start;
    for (std::size_t i = 0; i < args.frame.size(); ++i) {
      by_stratum[cursor[args.stratum->codes[i]]++] = {args.frame[i], args.mos[i]};
    }
  }
  std::vector<std::int64_t> units;
  std::vector<double> mos;
  SelectionResult out;
  if (common) detail::reserve(out, std::min<std::size_t>(args.frame.size(), static_cast<std::size_t>(*common) * groups.level_of.size()));
  for (std::size_t k = 0; k < groups.level_of.size(); ++k) {
    const Category& level = args.stratum->levels[groups.level_of[k]];
    std::int64_t size = 0;
    if (common) {
      size = *common;
    } else {
      const Number* given = args.n.map().find(level);
      if (given == nullptr) throw KeyError(level.repr());
      size = detail::whole_number(*given);
      if (size < 0) throw ValueError("Sample size for stratum " + level.repr() + " must be non-negative");
    }
    units.clear();
    mos.clear();
    for (std::size_t j = groups.offsets[k]; j < groups.offsets[k + 1]; ++j) {
      units.push_back(by_stratum[j].unit);
      mos.push_back(by_stratum[j].mos);
    }
    detail::append_result(out,
                          _select_pps_unstratified(args.method, {.frame = units, .n = size, .mos = mos, .rstate = children[k]}));
  }
  return out;
}

SelectionResult _select_pps(const PpsArgs& args) {
  if (!args.stratum) {
    if (args.n.is_map() || !std::holds_alternative<std::int64_t>(args.n.number())) throw AssertionError("");
    return _select_pps_unstratified(
        args.method,
        {.frame = args.frame, .n = std::get<std::int64_t>(args.n.number()), .mos = args.mos, .rstate = args.rstate});
  }
  return _select_pps_stratified(args);
}

}  // namespace oru::engine::sampling
