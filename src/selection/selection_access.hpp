#pragma once
// The selection accessor's internal steps (row index, group keys, sizes per
// group), for the library's own code and its tests; callers of the library
// reach none of them.
#include <string>
#include <vector>

#include "oru/selection/base.hpp"

namespace oru::detail {

struct SelectionAccess {
  // By value: an accessor is a light handle on its sample.
  static void _ensure_row_index(Selection sel) { sel._ensure_row_index(); }
  [[nodiscard]] static std::vector<std::string> _unique_as_str(const std::vector<Value>& a) {
    return Selection::_unique_as_str(a);
  }
  [[nodiscard]] static GroupKeys _build_group_keys(const frame::DataFrame& data, const GroupKeyArgs& args) {
    return Selection::_build_group_keys(data, args);
  }
  [[nodiscard]] static SampleSize _normalize_n_for_groups(const SampleSize& n, const std::vector<std::string>& G,
                                                          const std::vector<std::string>& B,
                                                          const std::vector<std::string>& S) {
    return Selection::_normalize_n_for_groups(n, G, B, S);
  }
};

}  // namespace oru::detail
