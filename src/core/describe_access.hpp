#pragma once
// A description's plain-text fallback, for the library's own code and its
// tests; callers of the library reach it only through to_string().
#include <string>

#include "oru/core/describe.hpp"

namespace oru::detail {

struct DescribeResultAccess {
  [[nodiscard]] static std::string _plain_text(const DescribeResult& r) { return r._plain_text(); }
};

}  // namespace oru::detail
