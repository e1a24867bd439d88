// The console drawing of an error: a panel in the theme's error style.
#include <utility>
#include <vector>

#include "errors/text_util.hpp"
#include "oru/errors/base_errors.hpp"
#include "oru/ui/printing.hpp"

namespace oru {

namespace ed = errors_detail;

// Each override that is not set becomes an empty string, so the three fields are filled whatever
// the error class defines.
ui::printing::StyleOverrides OruError::style_overrides() const {
  return {.panel_border = panel_border_override().value_or(""),
          .header_style = header_style_override().value_or(""),
          .title_style = title_style_override().value_or("")};
}

// Stacks header, detail and context table in a one-column grid, then wraps the grid in a panel.
// Building the parts can throw, so the whole body sits in one try block.
console::Renderable OruError::render() const {
  try {
    namespace pr = ui::printing;
    const pr::Styles styles =
        pr::styles(*this, pr::StyleOptions{.kind = "error", .title = {}, .border = {}, .header = {}});
    const console::Style title_style = console::Style::parse(styles.title);

    console::Text header;
    header.append("\u274C ", title_style);
    header.append(title(), title_style);
    header.append(ed::cat(" [", code(), "]"), console::Style("dim"));

    console::Table context = console::Table::grid(console::Spacing{0, 1});
    context.add_column(std::string_view{});
    context.add_column(std::string_view{});
    // Skips empty values, so an absent where or param leaves no label standing alone. It fills
    // context by reference, so every call must come before context is moved into content.
    auto row = [&context](std::string_view label, console::Text value) {
      if (value.empty()) return;
      context.add_row({console::Text::plain(label, console::Style("dim")), std::move(value)});
    };
    auto plain = [](const std::optional<std::string>& s) {
      return s ? console::Text::plain_block(*s) : console::Text();
    };
    row("where", plain(where()));
    row("param", plain(param()));
    if (expected()) row("expected", console::Text::plain_block(expected()->str()));
    // A value of up to 120 code points is shown whole; one of 121 becomes its first 117 plus an
    // ellipsis, 118 in all.
    if (got()) row("got", console::Text::plain_block(ed::cut(got()->str(), 120, 117)));
    if (hint() && !hint()->empty()) row("hint", console::Text::plain_block(*hint(), console::Style("green")));
    if (docs_url() && !docs_url()->empty()) {
      console::Style link;
      link.link(*docs_url());
      row("docs", console::Text::plain_block(*docs_url(), link));
    }

    console::Table content = console::Table::grid();
    content.add_column(std::string_view{});
    content.add_row({std::move(header)});
    content.add_row({console::Text::plain_block(detail())});
    if (context.row_count() > 0) content.add_row({std::move(context)});

    return pr::make_panel({std::move(content)}, "", *this, "error");
  } catch (const std::exception&) {
    // Reporting an error must not fail with another one, so a standard exception while styling or
    // drawing falls back to the unstyled text.
    return console::Text::plain_block(text());
  }
}

}  // namespace oru
