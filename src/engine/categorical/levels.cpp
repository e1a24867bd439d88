// The levels of a table variable or of a t-test's groups that carry weight.
#include "engine/categorical/levels.hpp"

#include <cstdint>
#include <utility>
#include <vector>

#include "engine/estimation/taylor_internal.hpp"
#include "oru/exceptions.hpp"

namespace oru::engine::categorical {

std::optional<estimation::Labels> _weighted_levels(const estimation::Labels& labels, std::span<const double> wgt) {
  const std::size_t n = labels.size();
  if (wgt.size() != n) throw ValueError("The weights must hold one weight per record of the levels.");
  const std::size_t L = labels.n_levels();
  const std::span<const std::uint32_t> codes = labels.codes();
  std::vector<std::uint8_t> carries(L, 0);
  for (std::size_t i = 0; i < n; ++i)
    if (wgt[i] != 0.0) carries[codes[i]] = 1;
  std::size_t kept = 0;
  for (const std::uint8_t c : carries) kept += c;
  if (kept == L || kept == 0) return std::nullopt;

  // New code of each kept level; the others take the first kept level's.
  constexpr auto kDropped = static_cast<std::uint32_t>(-1);
  std::vector<std::uint32_t> to(L, kDropped);
  std::vector<Category> levels;
  levels.reserve(kept);
  for (std::size_t k = 0; k < L; ++k) {
    if (!carries[k]) continue;
    to[k] = static_cast<std::uint32_t>(levels.size());
    levels.push_back(labels.levels()[k]);
  }
  for (auto& t : to)
    if (t == kDropped) t = 0;
  std::vector<std::uint32_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = to[codes[i]];
  return estimation::LabelsAccess::make(std::move(out), std::move(levels));
}

}  // namespace oru::engine::categorical
