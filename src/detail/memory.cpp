/*
 * Divides physical memory (pages times page size) by the object size, capped by the largest
 * ptrdiff_t, which alone decides when sysconf gives no positive figure.
 */
#include "detail/memory.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <limits>

namespace oru::detail {

std::uint64_t objects_that_fit(std::uint64_t bytes_each) {
  // Size 0 counts as 1, so neither division is by zero.
  const std::uint64_t each = std::max<std::uint64_t>(bytes_each, 1);
  const std::uint64_t most = static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()) / each;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return most;
  const std::uint64_t bytes = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
  return std::min(most, bytes / each);
}

}  // namespace oru::detail
