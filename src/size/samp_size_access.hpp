#pragma once
// The size calculator's internal steps (its rows, plain-text table, number
// and key formats, panel and width settings), for the library's own code and
// its tests; callers of the library reach none of them.
#include <optional>
#include <string>
#include <string_view>

#include "oru/size/base.hpp"

namespace oru::detail {

struct SampSizeAccess {
  [[nodiscard]] static std::string _format_table_ascii(const SampSize& s) { return s._format_table_ascii(); }
  [[nodiscard]] static std::string _fmt_num(const Value& x) { return SampSize::_fmt_num(x); }
  [[nodiscard]] static std::string _fmt_num(double x) { return SampSize::_fmt_num(x); }
  [[nodiscard]] static SampSize::NatKey _nat_key(const std::optional<Category>& label) {
    return SampSize::_nat_key(label);
  }
  [[nodiscard]] static std::string _pad_and_surround(std::string_view text, int indent = 2, bool surround = false) {
    return SampSize::_pad_and_surround(text, indent, surround);
  }
  [[nodiscard]] static SampSize::PanelSettings _panel_settings_for(
      const SampSize& obj, std::string_view feature_key = "sampsize.results") {
    return SampSize::_panel_settings_for(obj, feature_key);
  }
  [[nodiscard]] static int _resolve_width_for(const SampSize& obj, int default_ = 88) {
    return SampSize::_resolve_width_for(obj, default_);
  }
};

}  // namespace oru::detail
