#pragma once
// The singleton accessor's internal steps (column lists, counts, detection
// on a given table, the combine remapping), for the library's own code and
// its tests; callers of the library reach none of them.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "oru/core/singleton.hpp"

namespace oru::detail {

struct SingletonAccess {
  [[nodiscard]] static std::vector<std::string> _to_cols(const Value& spec) { return Singleton::_to_cols(spec); }
  [[nodiscard]] static std::vector<std::string> _to_cols(const NameSpec& spec) { return Singleton::_to_cols(spec); }
  [[nodiscard]] static std::pair<std::int64_t, std::int64_t> _counts_before(const frame::DataFrame& df,
                                                                            const std::string& stratum_col,
                                                                            const std::string& psu_col) {
    return Singleton::_counts_before(df, stratum_col, psu_col);
  }
  [[nodiscard]] static std::vector<SingletonInfo> _detect_on_df(const Singleton& s, const frame::DataFrame& df,
                                                                const Design& design) {
    return s._detect_on_df(df, design);
  }
  [[nodiscard]] static std::pair<frame::DataFrame, Design> _apply_combine(
      const Singleton& s, const CombineMapping& mapping, const std::vector<SingletonInfo>& singles) {
    return s._apply_combine(mapping, singles);
  }
};

}  // namespace oru::detail
