#include "oru/core/constants.hpp"

#include <string>
#include <unordered_set>

namespace oru {

// The composed names must agree with the prefixes they are built from.
static_assert(ORU_ROW_INDEX.starts_with(ORU_PREFIX) && ORU_ROW_INDEX.substr(ORU_PREFIX.size()) == "row_index");
static_assert(ORU_HIT.starts_with(ORU_PREFIX) && ORU_HIT.substr(ORU_PREFIX.size()) == "number_of_hits");
static_assert(ORU_PROB.starts_with(ORU_PREFIX) && ORU_PROB.substr(ORU_PREFIX.size()) == "prob_selection");
static_assert(ORU_WEIGHT.starts_with(ORU_PREFIX) && ORU_WEIGHT.substr(ORU_PREFIX.size()) == "sample_weight");
static_assert(ORU_NUMBER_OF_HITS == ORU_HIT && ORU_PROB_SELECTION == ORU_PROB);
static_assert(detail::INTERNAL_PREFIX == ORU_PRIV_PREFIX);

std::string rep_col(std::int64_t i) {
  // The magnitude as unsigned, so that the most negative integer has one too.
  const bool negative = i < 0;
  const std::uint64_t magnitude =
      negative ? std::uint64_t{0} - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i);
  const std::string digits = std::to_string(magnitude);
  // The sign counts towards the width of three.
  const std::size_t width = negative ? 2 : 3;

  std::string out(ORU_PREFIX);
  out += "rep_wgt_";
  if (negative) out += '-';
  if (digits.size() < width) out.append(width - digits.size(), '0');
  out += digits;
  return out;
}

std::string tmp_col(std::string_view tag) {
  std::string out(ORU_PRIV_PREFIX);
  out += "tmp_";
  out += tag;
  return out;
}

std::string ensure_new_col(std::span<const std::string> cols, std::string_view name) {
  std::unordered_set<std::string_view> used;
  used.reserve(cols.size());
  for (const auto& c : cols) used.insert(c);
  if (!used.contains(name)) return std::string(name);

  // At most cols.size() candidates can be taken, so the loop ends.
  for (std::uint64_t k = 1;; ++k) {
    std::string candidate(name);
    candidate += '_';
    candidate += std::to_string(k);
    if (!used.contains(candidate)) return candidate;
  }
}

}  // namespace oru
