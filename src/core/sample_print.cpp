// The text form of a sample: its counts and its design, drawn as a table in a
// titled panel, or as aligned plain text when the drawing fails.
#include "core/sample_internals.hpp"
#include "core/sample_print.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "oru/core/sample.hpp"
#include "oru/ui/console.hpp"
#include "oru/ui/printing.hpp"
#include "core/design_access.hpp"

namespace oru {

namespace {

namespace printing = ui::printing;
using Summary = std::vector<std::pair<std::string, std::string>>;

constexpr int kSampleDefaultWidth = 65;
constexpr int kValueColumnFloor = 20;
constexpr int kValueColumnReserve = 22;

std::string text_or_none(const std::optional<std::string>& x) { return x ? *x : std::string("None"); }
std::string count_or_none(const std::optional<std::size_t>& x) { return x ? std::to_string(*x) : std::string("None"); }

/// Rows of a view, or unset when it is empty or cannot be built.
template <class View>
std::optional<std::size_t> distinct_count(View&& view) noexcept {
  try {
    const frame::DataFrame df = view();
    if (df.width() == 0 || df.height() == 0) return std::nullopt;
    return df.height();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

/// The four count lines after "Survey Data:", each led by two blanks.
std::vector<std::string> count_lines(const Sample& s) {
  const std::size_t rows = s.n_records();
  const std::size_t cols = s.n_columns();
  const auto strata = distinct_count([&] { return s.strata(); });
  const auto psus = distinct_count([&] { return s.psus(); });
  return {
      "  Number of rows: " + std::to_string(rows),
      "  Number of columns: " + std::to_string(cols),
      "  Number of strata: " + count_or_none(strata),
      "  Number of PSUs: " + count_or_none(psus),
  };
}

std::string plain_form(const std::vector<std::string>& counts, const Summary& summary) {
  std::size_t label_width = 0;
  for (const auto& [label, value] : summary) label_width = std::max(label_width, label.size());
  std::string out = "Survey Data:";
  for (const std::string& line : counts) out += "\n" + line;
  out += "\n\nSurvey Design:";
  for (const auto& [label, value] : summary) {
    out += "\n  ";
    out += label;
    out.append(label_width - label.size(), ' ');
    out += " : ";
    out += value;
  }
  return printing::pad(out, {.indent = 2, .surround = false});
}

std::string styled_form(const Sample& s, const std::vector<std::string>& counts, const Summary& summary) {
  // The three lookups, in this order; the styles are asked for whether or not
  // a panel is drawn.
  const int width = printing::resolve_width(s, kSampleDefaultWidth);
  const bool panel = Sample::PRINT_PANEL.load() && printing::panel_enabled(s);
  const printing::Styles styles = printing::styles(
      "sample", printing::StyleOptions{.kind = {}, .title = {}, .border = std::string(Sample::PANEL_BORDER), .header = {}});

  // The value column stays within max(20, width - 22) cells and, room
  // permitting, leaves the labels their full width: the panel's frame and
  // padding, the table's indent, edges and gap take the rest.
  int label_width = 0;
  for (const auto& entry : summary) label_width = std::max(label_width, console::Text::plain(entry.first).cell_width());
  const int frame = (panel ? 4 : 0) + 2 + 2 + 2;
  const int value_width =
      std::min(std::max(kValueColumnFloor, width - kValueColumnReserve), std::max(kValueColumnFloor, width - frame - label_width));

  console::TableOptions table_options;
  table_options.box = console::Box::SIMPLE_HEAVY;
  table_options.show_edge = true;
  table_options.header_style = console::Style("bold");
  table_options.pad_edge = false;
  table_options.expand = false;
  console::Table table(std::move(table_options));
  // Labels never break onto a second line; on a console too narrow for them
  // they are cut short instead.
  table.add_column("Field", {.justify = console::Justify::left, .no_wrap = true, .overflow = console::Overflow::ellipsis});
  table.add_column("Value", {.justify = console::Justify::left,
                             .no_wrap = false,
                             .overflow = console::Overflow::fold,
                             .max_width = value_width});
  for (const auto& [label, value] : summary) table.add_row({console::Text::plain(label), console::Text::plain(value)});

  std::string count_block;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (i > 0) count_block += "\n";
    count_block += counts[i];
  }
  console::Group content{
      console::Text::plain("Survey Data:", "bold"),
      console::Text::plain_block(count_block),
      console::Text(),
      console::Text::plain("Survey Design:", "bold"),
      console::Padding(console::Renderable(std::move(table)), console::Edges{.top = 0, .right = 0, .bottom = 0, .left = 2}),
  };

  console::Renderable drawing(std::move(content));
  if (panel) {
    const std::string title_style = styles.title.empty() ? std::string("bold") : styles.title;
    const std::string border_style = styles.border.empty() ? std::string("cyan") : styles.border;
    const std::string title = "[" + title_style + "]" + std::string(Sample::PANEL_TITLE) + "[/" + title_style + "]";
    console::PanelOptions panel_options;
    panel_options.title = console::Text::from_markup(title);
    panel_options.border_style = console::Style(border_style);
    panel_options.padding = console::Spacing{0, 1};
    drawing = console::Panel(std::move(drawing), std::move(panel_options));
  }
  std::string text =
      console::render_to_string(drawing, console::RenderOptions{.width = width, .styled = true, .soft_wrap = true});
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return printing::pad(text, {.indent = 2, .surround = false});
}

}  // namespace

Summary Sample::_design_summary() const {
  const Design& d = state_->design;
  return {
      {"Row index", text_or_none(d.row_index())},
      {"Stratum", detail::DesignAccess::_fmt_tuple_names(d.stratum())},
      {"PSU", detail::DesignAccess::_fmt_tuple_names(d.psu())},
      {"SSU", detail::DesignAccess::_fmt_tuple_names(d.ssu())},
      {"Weight", text_or_none(d.wgt())},
      {"With replacement", d.wr() ? "True" : "False"},
      {"Prob", text_or_none(d.prob())},
      {"Hit", text_or_none(d.hit())},
      {"MOS", text_or_none(d.mos())},
      {"Population size", text_or_none(d.pop_size())},
      {"Replicate weights", d.rep_wgts() ? d.rep_wgts()->to_string() : std::string("None")},
  };
}

std::string Sample::to_string() const {
  const std::vector<std::string> counts = count_lines(*this);
  const Summary summary = _design_summary();
  try {
    return styled_form(*this, counts, summary);
  } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): the plain form is the answer
  }
  return plain_form(counts, summary);
}

std::ostream& operator<<(std::ostream& os, const Sample& s) { return console::write_styled(os, s.to_string()); }

namespace detail {

std::string sample_plain_text(const Sample& s) {
  return plain_form(count_lines(s), detail::internals(s)._design_summary());
}

}  // namespace detail

}  // namespace oru
