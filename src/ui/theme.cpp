/*
 * Holds one theme for the whole process behind a mutex, and hashes theme components. THEME copies
 * the theme out and set_theme moves a new one in under the same lock, so a reader sees either the
 * old theme or the new one, never a mixture.
 */
#include "oru/ui/theme.hpp"

#include <functional>
#include <mutex>
#include <utility>

namespace oru::ui::theme {

namespace {

struct ActiveTheme {
  std::mutex mutex;
  Theme theme;
};

ActiveTheme& active() {
  static ActiveTheme state;
  return state;
}

}  // namespace

Theme THEME() {
  ActiveTheme& state = active();
  const std::lock_guard lock(state.mutex);
  // The copy is made before the lock is released.
  return state.theme;
}

void set_theme(Theme theme) {
  ActiveTheme& state = active();
  const std::lock_guard lock(state.mutex);
  state.theme = std::move(theme);
}

}  // namespace oru::ui::theme

std::size_t std::hash<oru::ui::theme::Components>::operator()(const oru::ui::theme::Components& c) const noexcept {
  std::size_t seed = 0;
  const std::hash<std::string> h;
  for (const std::string* field : {&c.panel_border, &c.header_style, &c.title_style, &c.sample_border,
                                   &c.estimate_border, &c.ttest_border, &c.size_border, &c.error_border,
                                   &c.error_header_style, &c.error_title_style}) {
    seed ^= h(*field) + 0x9e3779b97f4a7c15ULL + (seed << 6U) + (seed >> 2U);
  }
  return seed;
}
