#pragma once
// The theme: the style texts with which results are drawn on the console
// (panel borders, table headers, panel titles), with a separate set for
// errors, and the library's colour palette.
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace oru::ui::theme {

/// The style texts of a theme. A style text is a style definition of the
/// console renderer: a colour name, an attribute, or both ("bold red").
/// No field is validated.
struct Components {
  std::string panel_border = "cyan";
  std::string header_style = "bold";
  std::string title_style = "bold";
  std::string sample_border = "cyan";
  std::string estimate_border = "cyan";
  std::string ttest_border = "cyan";
  std::string size_border = "cyan";
  std::string error_border = "red";
  std::string error_header_style = "bold red";
  std::string error_title_style = "bold red";

  friend bool operator==(const Components&, const Components&) = default;
};

struct Theme {
  Components components{};

  friend bool operator==(const Theme&, const Theme&) = default;
};

/// The active theme (a copy). It starts as a Theme with all defaults.
[[nodiscard]] Theme THEME();
/// Makes `theme` the active theme for the rest of the process; every later
/// rendering reads it. Thread-safe.
void set_theme(Theme theme);

/// One shade of a colour group: its key and its colour code.
struct PaletteShade {
  std::string_view key;
  std::string_view color;
};
/// A colour group and its shades, in order.
struct PaletteGroup {
  std::string_view name;
  std::span<const PaletteShade> shades;
};

namespace detail {
inline constexpr std::array<PaletteShade, 6> brand_shades{{{"50", "#F0FDFA"},
                                                           {"100", "#CCFBF1"},
                                                           {"500", "#14B8A6"},
                                                           {"600", "#0D9488"},
                                                           {"700", "#0F766E"},
                                                           {"800", "#115E59"}}};
inline constexpr std::array<PaletteShade, 6> neutral_shades{{{"50", "#F8FAFC"},
                                                             {"100", "#F1F5F9"},
                                                             {"200", "#E2E8F0"},
                                                             {"300", "#CBD5E1"},
                                                             {"600", "#475569"},
                                                             {"900", "#0F172A"}}};
inline constexpr std::array<PaletteShade, 3> support_shades{
    {{"success", "#10B981"}, {"warning", "#F59E0B"}, {"error", "#EF4444"}}};
}  // namespace detail

/// The library's colour palette: colour group → shade key → colour code.
inline constexpr std::array<PaletteGroup, 3> PALETTE{{{"brand", detail::brand_shades},
                                                      {"neutral", detail::neutral_shades},
                                                      {"support", detail::support_shades}}};

}  // namespace oru::ui::theme

template <>
struct std::hash<oru::ui::theme::Components> {
  std::size_t operator()(const oru::ui::theme::Components& c) const noexcept;
};
template <>
struct std::hash<oru::ui::theme::Theme> {
  std::size_t operator()(const oru::ui::theme::Theme& t) const noexcept {
    return std::hash<oru::ui::theme::Components>{}(t.components);
  }
};
