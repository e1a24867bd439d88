#pragma once
// Simpler variants of the rendering functions (oru::ui::printing), for code
// that wants them: a print width that also falls back to the terminal,
// styles from the theme's general fields only, panels and tables without
// style kinds or table variants, and rendering with soft wrapping. The
// library's own results render through oru::ui::printing.
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "oru/ui/printing.hpp"

namespace oru::ui {

namespace detail {
/// Environment variable and terminal once the object's own sources gave nothing.
int resolve_width(const std::optional<printing::detail::WidthSources>& obj, int default_);
printing::Styles styles_for(const printing::StyleOverrides* overrides);
console::Panel panel_with_border(std::vector<console::Renderable> children, std::string_view title,
                                 std::string_view border);
console::Table table_with_header_style(const std::vector<std::string>& header_names,
                                       const std::vector<std::string>& numeric, std::string_view header_style);
}  // namespace detail

/// The print width without an object: ORU_PRINT_WIDTH, then the terminal's
/// width (when above 20), else `default_`.
[[nodiscard]] inline int resolve_width(int default_ = 88) { return detail::resolve_width(std::nullopt, default_); }

/// The print width, first match wins: the object's own width, its type's
/// PRINT_WIDTH, its type's module setting, ORU_PRINT_WIDTH, the terminal's
/// width, else `default_` (returned unchanged). Only integers above 20 count.
/// Unlike printing::resolve_width an empty collection still counts as the object.
template <class T>
[[nodiscard]] int resolve_width(const T& obj, int default_ = 88) {
  return detail::resolve_width(printing::detail::sources_of(obj, false), default_);
}

using printing::pad;
using printing::PadOptions;

/// Styles from the theme's general fields (panel_border, header_style,
/// title_style), each replaced by the object's non-empty override.
[[nodiscard]] printing::Styles styles();
template <class T>
[[nodiscard]] printing::Styles styles(const T& obj) {
  if constexpr (std::is_same_v<T, printing::StyleOverrides>) {
    return detail::styles_for(&obj);
  } else if constexpr (printing::HasStyleOverrides<T>) {
    const printing::StyleOverrides overrides = obj.style_overrides();
    return detail::styles_for(&overrides);
  } else {
    return detail::styles_for(nullptr);
  }
}

/// Draws into text at `width` with styling; long text lines are neither
/// wrapped nor cut (soft wrapping); trailing CR/LF removed. Never fails: on
/// failure, the plain text form.
[[nodiscard]] std::string render_styled_to_str(const console::Renderable& renderable, int width) noexcept;
template <console::HasRender T>
  requires(!std::is_convertible_v<const T&, console::Renderable>)
[[nodiscard]] std::string render_styled_to_str(const T& obj, int width) noexcept {
  return printing::detail::render_or_fallback(obj, width, true);
}

/// A panel around `children` (one group) with the title (markup allowed) and
/// the border of styles(); the renderer's default padding.
[[nodiscard]] console::Panel make_panel(std::vector<console::Renderable> children, std::string_view title);
template <class T>
[[nodiscard]] console::Panel make_panel(std::vector<console::Renderable> children, std::string_view title,
                                        const T& obj) {
  return detail::panel_with_border(std::move(children), title, styles(obj).border);
}

/// A ROUNDED table with one column per header text, the header style of
/// styles(); numeric columns right-justified and never wrapped.
[[nodiscard]] console::Table make_table(const std::vector<std::string>& header_names,
                                        const std::vector<std::string>& numeric = {});
template <class T>
[[nodiscard]] console::Table make_table(const std::vector<std::string>& header_names,
                                        const std::vector<std::string>& numeric, const T& obj) {
  return detail::table_with_header_style(header_names, numeric, styles(obj).header);
}

}  // namespace oru::ui
