#pragma once
// Small samples for the GLM accessor tests.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "oru/core/sample.hpp"
#include "oru/frame/dataframe.hpp"

namespace oru::glm_test {

using frame::Column;
using frame::Series;

/// 16 rows: two strata of four PSUs (codes 1-4 in each), weights, a
/// covariate x, a text region (North, South, east), an integer grade 1-3, a
/// Gaussian response y, a 0/1 response b and a count c.
inline frame::DataFrame small_table() {
  return frame::DataFrame({
      Series("h", Column::from_int64({1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2})),
      Series("p", Column::from_int64({1, 1, 2, 2, 3, 3, 4, 4, 1, 1, 2, 2, 3, 3, 4, 4})),
      Series("w", Column::from_double({2, 2, 4, 8, 3, 3, 5, 5, 2, 6, 4, 4, 3, 7, 5, 5})),
      Series("x", Column::from_double({0.5, 1.2, 1.9, 2.4, 3.1, 0.7, 1.5, 2.2, 2.9, 3.6, 0.9, 1.7, 2.6, 3.3, 1.1, 2.0})),
      Series("region", Column::from_strings({"North", "South", "east", "North", "South", "east", "North", "South",
                                             "east", "North", "South", "east", "North", "South", "east", "North"})),
      Series("grade", Column::from_int64({1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1})),
      Series("y", Column::from_double({1.9, 3.1, 4.2, 4.4, 6.3, 2.2, 3.4, 4.9, 6.1, 7.7, 2.6, 4.0, 5.8, 7.1, 3.0, 4.3})),
      Series("b", Column::from_int64({0, 0, 1, 0, 1, 0, 1, 1, 1, 1, 0, 0, 1, 1, 0, 1})),
      Series("c", Column::from_int64({0, 1, 2, 1, 4, 0, 2, 3, 3, 5, 1, 1, 3, 4, 1, 2})),
  });
}

inline Sample small_sample() { return Sample(small_table(), Design({.stratum = "h", .wgt = "w", .psu = "p"})); }

}  // namespace oru::glm_test
