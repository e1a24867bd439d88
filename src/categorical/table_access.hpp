#pragma once
// A table's internal steps (resolved decimals, print width, plain-text form,
// indentation), for the library's own code and its tests; callers of the
// library reach none of them.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "oru/categorical/table.hpp"

namespace oru::detail {

struct TableAccess {
  static constexpr const auto& DECIMAL_KEYS = Table::DECIMAL_KEYS;

  [[nodiscard]] static DecimalsMap _decimals_map(const Table& t, int fallback_each) {
    return t._decimals_map(fallback_each);
  }
  [[nodiscard]] static int _resolve_print_width(const Table& t, int default_ = 88) {
    return t._resolve_print_width(default_);
  }
  [[nodiscard]] static std::string _plain_text(const Table& t) { return t._plain_text(); }
  [[nodiscard]] static std::string _pad_and_surround(std::optional<std::string_view> text, int indent = 2,
                                                     bool surround = false) {
    return Table::_pad_and_surround(text, indent, surround);
  }
};

}  // namespace oru::detail
