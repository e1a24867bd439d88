/*
 * Builds panels and tables in the styles of the active theme, works out the print width and
 * renders to a string. The public functions fetch styles through styles_for, which takes a fresh
 * copy of the theme, and hand them to the detail builders. A theme change therefore affects what
 * is built afterwards.
 */
#include "oru/ui/ui.hpp"

#include "oru/ui/theme.hpp"
#include "ui/text_settings.hpp"

namespace oru::ui {

namespace detail {

namespace {
constexpr int kMinWidth = 21;
}

// Tries the object's own width, its class, its module setting, the environment and the terminal,
// in that order. A width under kMinWidth counts as absent rather than being raised: own 10 with
// class 80 gives 80. `default_` is returned as it is, even when smaller.
int resolve_width(const std::optional<printing::detail::WidthSources>& obj, int default_) {
  if (obj) {
    if (obj->own && *obj->own >= kMinWidth) return *obj->own;
    if (obj->class_width && *obj->class_width >= kMinWidth) return *obj->class_width;
    if (obj->type != nullptr) {
      // A failing module lookup must not stop printing, so it is treated like a missing setting.
      try {
        if (const std::optional<Value> setting = printing::detail::module_print_width(*obj->type)) {
          const auto w = printing::detail::as_int(*setting);
          if (w && *w >= kMinWidth) return static_cast<int>(*w);
        }
      } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): go on with the environment
      }
    }
  }
  if (const auto w = internal::env_print_width(); w && *w >= kMinWidth) return static_cast<int>(*w);
  const console::TerminalSize size = console::terminal_size(console::TerminalSize{.columns = default_, .lines = 24});
  if (size.columns >= kMinWidth) return size.columns;
  return default_;
}

printing::Styles styles_for(const printing::StyleOverrides* overrides) {
  // A local copy, which must outlive the reference `c` below; it also keeps all three styles from
  // the same theme.
  const theme::Theme active = theme::THEME();
  const theme::Components& c = active.components;
  printing::Styles s{c.panel_border, c.header_style, c.title_style};
  // Overrides apply field by field, and an empty one means keep the theme's style.
  if (overrides != nullptr) {
    if (!overrides->panel_border.empty()) s.border = overrides->panel_border;
    if (!overrides->header_style.empty()) s.header = overrides->header_style;
    if (!overrides->title_style.empty()) s.title = overrides->title_style;
  }
  return s;
}

// The title is read as markup, so literal brackets in it need escape_markup. A bad tag in the
// title or a bad border definition throws ValueError.
console::Panel panel_with_border(std::vector<console::Renderable> children, std::string_view title,
                                 std::string_view border) {
  console::PanelOptions options;
  options.title = console::Text::from_markup(title);
  options.border_style = console::Style(border);
  return console::Panel(console::Group(std::move(children)), std::move(options));
}

console::Table table_with_header_style(const std::vector<std::string>& header_names,
                                       const std::vector<std::string>& numeric, std::string_view header_style) {
  console::TableOptions options;
  options.box = console::Box::ROUNDED;
  options.show_header = true;
  options.header_style = console::Style(header_style);
  options.pad_edge = false;
  options.expand = false;
  console::Table table(std::move(options));
  for (const std::string& name : header_names) {
    bool is_numeric = false;
    for (const std::string& n : numeric) {
      if (n == name) {
        is_numeric = true;
        break;
      }
    }
    console::ColumnOptions column;
    // Numeric columns are right-aligned and never wrapped, which keeps digits lined up and numbers
    // whole. Names in `numeric` that match no header have no effect.
    column.justify = is_numeric ? console::Justify::right : console::Justify::left;
    column.no_wrap = is_numeric;
    column.overflow = console::Overflow::fold;
    table.add_column(std::string_view(name), column);
  }
  return table;
}

}  // namespace detail

printing::Styles styles() { return detail::styles_for(nullptr); }

// Falls back to plain text when styled rendering yields no result. Being noexcept, it would end
// the program if either call let an exception out.
std::string render_styled_to_str(const console::Renderable& renderable, int width) noexcept {
  if (auto text = printing::detail::try_render_styled(renderable, width, true)) return *std::move(text);
  return printing::detail::plain_text_of(renderable);
}

console::Panel make_panel(std::vector<console::Renderable> children, std::string_view title) {
  return detail::panel_with_border(std::move(children), title, styles().border);
}

console::Table make_table(const std::vector<std::string>& header_names, const std::vector<std::string>& numeric) {
  return detail::table_with_header_style(header_names, numeric, styles().header);
}

}  // namespace oru::ui
