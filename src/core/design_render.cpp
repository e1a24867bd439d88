// The renderings of a design: the short representation, the drawing (a
// two-column table of the fields in a panel titled "Design"), the text form
// and its plain fallback.
#include <array>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>

#include "oru/core/design.hpp"
#include "oru/ui/console.hpp"
#include "oru/ui/printing.hpp"
#include "oru/value.hpp"
#include "core/design_access.hpp"

namespace oru {

namespace {

namespace printing = ui::printing;

// An absent name becomes the word None, so a table cell has text for an unset field too.
std::string plain(const std::optional<std::string>& name) { return name ? *name : std::string("None"); }

struct Row {
  // A view is enough because display_rows fills the labels from string literals, which outlive the
  // rows; a label built at run time would dangle.
  std::string_view label;
  std::string value;
};

/// The fields in display order: the units follow the stratum and wr follows
/// the weight, unlike the record's own order.
std::array<Row, 11> display_rows(const Design& d) {
  // Unset fields keep their row and read None, unlike repr(), which leaves most of them out.
  return {{
      {"Row index", plain(d.row_index())},
      {"Stratum", detail::DesignAccess::_fmt_tuple_names(d.stratum())},
      {"PSU", detail::DesignAccess::_fmt_tuple_names(d.psu())},
      {"SSU", detail::DesignAccess::_fmt_tuple_names(d.ssu())},
      {"Weight", plain(d.wgt())},
      {"With replacement", d.wr() ? "True" : "False"},
      {"Prob", plain(d.prob())},
      {"Hit", plain(d.hit())},
      {"MOS", plain(d.mos())},
      {"Population size", plain(d.pop_size())},
      {"Replicate weights", detail::DesignAccess::_repweights_summary(d)},
  }};
}

}  // namespace

// Names appear without quotes: an unset spec gives None, a single name stands bare, and the items
// a and b give (a, b).
std::string Design::_fmt_tuple_names(const NameSpec& x) {
  if (x.is_unset()) return "None";
  if (x.is_name()) return x.name();
  std::string out = "(";
  for (std::size_t i = 0; i < x.items().size(); ++i) {
    if (i > 0) out += ", ";
    out += x.items()[i];
  }
  // A one-item tuple keeps a trailing comma, (a,), which tells it apart from a bare name.
  if (x.items().size() == 1) out += ",";
  out += ")";
  return out;
}

std::string Design::_repweights_summary() const { return f_.rep_wgts ? f_.rep_wgts->repr() : std::string("None"); }

// Only fields that are set are listed, except rep_wgts, which appears even when absent. A design
// with nothing but wr set gives Design(wr=True, rep_wgts=None).
std::string Design::repr() const {
  std::string out = "Design(";
  bool first = true;
  // The flag is captured by reference and shared by all the calls, so the comma goes before every
  // part but the first, whichever field that is.
  auto part = [&](std::string_view name, const std::string& value) {
    if (!first) out += ", ";
    first = false;
    out += name;
    out += "=";
    out += value;
  };
  auto single = [&](std::string_view name, const std::optional<std::string>& value) {
    if (value) part(name, repr_text(*value));
  };
  // An empty tuple counts as unset here and is skipped, though the table would show it as ().
  auto multi = [&](std::string_view name, const NameSpec& value) {
    if (value.is_name() || (value.is_tuple() && !value.items().empty())) part(name, value.repr());
  };
  single("row_index", f_.row_index);
  multi("stratum", f_.stratum);
  multi("psu", f_.psu);
  multi("ssu", f_.ssu);
  single("wgt", f_.wgt);
  single("prob", f_.prob);
  single("hit", f_.hit);
  single("mos", f_.mos);
  single("pop_size", f_.pop_size);
  if (f_.wr) part("wr", "True");
  if (f_.rep_wgts) {
    // The member name here (BRR, BOOTSTRAP), the display text in RepWeights' own form.
    const RepWeights& rw = *f_.rep_wgts;
    // Four BRR replicates with prefix r and no df give BRR(n_reps=4, prefix='r', df=None).
    std::string v(enum_name(rw.method()));
    v += "(n_reps=";
    v += std::to_string(rw.n_reps());
    v += ", prefix='";
    v += rw.prefix();
    v += "', df=";
    v += rw.df() ? std::to_string(*rw.df()) : std::string("None");
    v += ")";
    part("rep_wgts", v);
  } else {
    part("rep_wgts", "None");
  }
  out += ")";
  return out;
}

console::Renderable Design::render() const {
  console::TableOptions options;
  options.show_header = true;
  options.header_style = console::Style("bold");
  options.box = console::Box::HORIZONTALS;
  options.show_edge = false;
  options.show_lines = false;
  options.pad_edge = false;
  options.expand = false;
  console::Table table(std::move(options));
  table.add_column("Field", {.justify = console::Justify::left, .no_wrap = true});
  table.add_column("Value", {.justify = console::Justify::left, .no_wrap = false, .overflow = console::Overflow::fold});
  for (const Row& row : display_rows(*this))
    table.add_row({console::Text::plain(row.label), console::Text::plain(row.value)});
  return printing::make_panel({console::Renderable(std::move(table))}, "Design", *this, "estimate");
}

// Nothing derived from std::exception may leave a noexcept function, so the drawn panel is tried
// first and a failure in it falls through to the plain text.
std::string Design::to_string() const noexcept {
  try {
    const int width = printing::resolve_width(*this);
    std::string text =
        console::render_to_string(render(), console::RenderOptions{.width = width, .styled = true, .soft_wrap = true});
    return printing::pad(text, {.indent = 2, .surround = false});
  } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): the plain road is the answer
  }
  // The fallback allocates strings as well, so it needs a guard of its own.
  try {
    return detail::design_plain_text(*this);
  } catch (const std::exception&) {
    return {};  // only an allocation failure gets here
  }
}

// Adds the line end that operator<< leaves to its caller.
void Design::show() const { console::write_styled(std::cout, to_string()) << '\n'; }

std::ostream& operator<<(std::ostream& os, const Design& d) { return console::write_styled(os, d.to_string()); }

namespace detail {

std::string design_plain_text(const Design& d) {
  std::string out = "Design";
  for (const Row& row : display_rows(d)) {
    out += "\n  ";
    out += row.label;
    // Pads each label to 17 characters, the length of "Replicate weights", so that the colons line
    // up; PSU gets 14 spaces. A longer label would wrap the unsigned subtraction to a huge count,
    // so the width must grow with the longest label.
    out.append(17 - row.label.size(), ' ');
    out += ": ";
    out += row.value;
  }
  return printing::pad(out, {.indent = 2, .surround = false});
}

}  // namespace detail

}  // namespace oru
