#pragma once
// The levels of a table variable or of a t-test's groups: those that carry
// weight.
//
// A record of weight 0 (a nonrespondent that non-response adjustment keeps in
// the data) adds nothing to the figures of its level. A level that only such
// records hold ("refused", answered by nonrespondents alone) is therefore no
// row or column of a table and no group of a t-test, just as a level absent
// from the data is not: it would add a row of zeros to a table, whose tests
// then have no expected counts to divide by, or a third group to a
// two-group comparison.
#include <optional>
#include <span>

#include "engine/estimation/taylor.hpp"

namespace oru::engine::categorical {

/// `labels` over the same records with the levels that no record of weight
/// other than 0 holds left out, the others in their order. The records of a
/// level left out weigh 0, so they add nothing to any level: they are coded
/// with the first level kept, and keep their place in the design (their
/// stratum and unit). Unset when every level carries weight, or none does
/// (the caller keeps `labels`; weights that sum to 0 are refused or give
/// NaN as they do without this step). ValueError when `wgt` is not as long
/// as `labels`.
[[nodiscard]] std::optional<estimation::Labels> _weighted_levels(const estimation::Labels& labels,
                                                                 std::span<const double> wgt);

}  // namespace oru::engine::categorical
