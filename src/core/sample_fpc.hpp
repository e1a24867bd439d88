#pragma once
// The finite-population correction that a design's population-size column
// gives a table, for the sample's design index.
#include "oru/core/design.hpp"
#include "oru/core/sample.hpp"
#include "oru/frame/dataframe.hpp"

namespace oru::detail {

/// The correction that the population-size column of `design` gives the
/// strata of `data` as its stratum and PSU columns hold them now (see
/// Sample::_calculate_fpc): per stratum key text, or one factor without
/// strata. The population-size column's errors when it gives no valid sizes.
[[nodiscard]] Fpc population_fpc(const frame::DataFrame& data, const Design& design);

}  // namespace oru::detail
