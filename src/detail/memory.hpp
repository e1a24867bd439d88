#pragma once
// How many objects of a size this machine can hold: what a count given by a
// caller (replicates, strata) is checked against before anything is allocated.
#include <cstdint>

namespace oru::detail {

/// The number of objects of `bytes_each` bytes that fit in this machine's
/// physical memory, and never more than an array of them can hold (that
/// alone when the memory cannot be told).
[[nodiscard]] std::uint64_t objects_that_fit(std::uint64_t bytes_each);

}  // namespace oru::detail
