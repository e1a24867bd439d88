// The outward forms of a Table: display headers and rows, the plain-text
// grid, the styled panel, the text form, the short representation, printing.
#include <algorithm>
#include <exception>
#include <iostream>
#include <ostream>
#include <unordered_set>

#include <fmt/format.h>

#include "oru/categorical/table.hpp"
#include "oru/exceptions.hpp"
#include "oru/ui/console.hpp"
#include "oru/ui/printing.hpp"
#include "utils/number_formats.hpp"
#include "categorical/front_internal.hpp"
#include "categorical/table_access.hpp"
#include "categorical/table_display.hpp"

namespace oru {

namespace tables {

namespace {

// Integers are passed on as they are, because a double cannot hold every 64-bit integer above 2^53
// exactly.
std::string fmt_number(const Number& n, int dec) {
  if (const auto* i = std::get_if<std::int64_t>(&n)) return utils::_fmt_fixed(*i, {.dec = dec});
  return utils::_fmt_fixed(std::get<double>(n), {.dec = dec});
}

/// The text forms of a level list, when it is usable for ordering: not
/// empty and already in numeric-aware order.
std::optional<std::vector<std::string>> usable_levels(const std::optional<std::vector<Category>>& levels) {
  // Unset means that the caller orders by the labels' own keys. Levels "Low", "Medium", "High" are
  // refused, since "High" sorts before "Medium" as text, so their declared order does not affect
  // the display.
  if (!levels || levels->empty()) return std::nullopt;
  std::vector<std::string> texts;
  texts.reserve(levels->size());
  for (const auto& l : *levels) texts.push_back(l.str());
  if (!_is_levels_numerically_sorted(texts)) return std::nullopt;
  return texts;
}

}  // namespace

std::vector<std::string> _headers_for_display(const Table& tbl) {
  std::vector<std::string> h{"Row"};
  if (tbl.is_crosstab()) h.emplace_back("Col");
  for (const char* name : {"Estimate", "Std Err", "CV", "Lower", "Upper"}) h.emplace_back(name);
  return h;
}

// The cells are not moved. A list of positions is sorted by keys computed once per cell, and the
// rows are then written in that order. Every sort is stable, so cells with equal keys stay in the
// table's order.
std::vector<std::vector<std::string>> _rows_for_display(const Table& tbl, const std::optional<DecimalsMap>& dec_map,
                                                        int default_dec) {
  const bool with_col = tbl.colvar().has_value();
  const std::vector<CellEst>& cells = tbl.estimates();
  std::vector<std::size_t> order(cells.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;

  const auto rows = usable_levels(tbl.rowvals());
  const auto cols = usable_levels(tbl.colvals());
  if (with_col) {
    // One usable level list is enough to switch both halves of the key to LevelIndexKey, because
    // the pair needs one type throughout. The side without a list passes a null pointer. Pairs
    // compare the row first and the column second.
    if (rows || cols) {
      std::vector<std::pair<LevelIndexKey, LevelIndexKey>> keys;
      keys.reserve(cells.size());
      for (const auto& c : cells)
        keys.emplace_back(_level_index_key(c.rowvar, rows ? &*rows : nullptr),
                          _level_index_key(c.colvar, cols ? &*cols : nullptr));
      std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    } else {
      std::vector<std::pair<NumKey, NumKey>> keys;
      keys.reserve(cells.size());
      for (const auto& c : cells) keys.emplace_back(_numkey(c.rowvar), _numkey(c.colvar));
      std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    }
  } else if (rows) {
    std::vector<LevelIndexKey> keys;
    keys.reserve(cells.size());
    for (const auto& c : cells) keys.push_back(_level_index_key(c.rowvar, &*rows));
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  } else {
    std::vector<NumKey> keys;
    keys.reserve(cells.size());
    for (const auto& c : cells) keys.push_back(_numkey(c.rowvar));
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  }

  // With a map holding only est = 2 and a default of 5, est is written with two decimals and the
  // other four statistics with five.
  auto dec_of = [&](std::string_view key) {
    if (dec_map && !dec_map->empty())
      if (auto it = dec_map->find(key); it != dec_map->end()) return it->second;
    return default_dec;
  };
  const int d_est = dec_of("est");
  const int d_se = dec_of("se");
  const int d_cv = dec_of("cv");
  const int d_lci = dec_of("lci");
  const int d_uci = dec_of("uci");

  std::vector<std::vector<std::string>> out;
  out.reserve(cells.size());
  for (const std::size_t i : order) {
    const CellEst& c = cells[i];
    std::vector<std::string> row;
    row.reserve(7);
    // The order of these pushes must follow _headers_for_display: seven texts with a column label,
    // six without. The texts carry no names, so a swap would put numbers under the wrong header
    // without an error.
    row.push_back(c.rowvar);
    if (with_col) row.push_back(c.colvar);
    row.push_back(fmt_number(c.est, d_est));
    row.push_back(fmt_number(c.se, d_se));
    row.push_back(fmt_number(c.cv, d_cv));
    row.push_back(fmt_number(c.lci, d_lci));
    row.push_back(fmt_number(c.uci, d_uci));
    out.push_back(std::move(row));
  }
  return out;
}

namespace {

}  // namespace

std::string render_plain_table(const std::vector<std::string>& headers,
                               const std::vector<std::vector<std::string>>& rows) {
  // Headers and rows are built by separate functions, so their widths are compared here, before
  // the grid is drawn. No rows at all is accepted.
  for (const auto& r : rows)
    if (r.size() != headers.size()) throw ValueError("every row must have as many cells as there are headers");
  return oru::detail::plain_table(headers, rows);
}

// The styled panel is tried only on request. If it throws a standard exception, the plain table
// prepared beforehand is written in its place, so the caller sees no error from the styled
// attempt.
void show_table(const Table& tbl, const TableShowOptions& options, std::ostream& out) {
  // The plain form is prepared first: its failures reach the caller.
  const DecimalsMap dec = oru::detail::TableAccess::_decimals_map(tbl, options.decimals);
  const std::vector<std::string> headers = _headers_for_display(tbl);
  const std::vector<std::vector<std::string>> rows = _rows_for_display(tbl, dec, options.decimals);
  if (options.use_rich) {
    try {
      // Drawn into a string first, so that a failure writes nothing.
      const std::string text = console::render_to_string(
          tbl.render(), {.width = oru::detail::TableAccess::_resolve_print_width(tbl), .styled = true, .soft_wrap = false});
      console::write_styled(out, text) << "\n";
      return;
    } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): the plain table below is the answer
    }
  }
  out << render_plain_table(headers, rows) << "\n";
}

// The cross-tab uses this only when it joins several statistics into one text. With precision 2, a
// value of 0.5 reads "0.50" and a null reads "NA"; a single statistic keeps its numeric value and
// its null.
std::string _fmt_cell(const Value& v, int precision) {
  if (v.is_null()) return "NA";
  return utils::_fmt_fixed(v, {.dec = precision});
}

}  // namespace tables

// ---------------------------------------------------------------------------
// Table rendering

console::Renderable Table::render() const {
  std::vector<std::string> headers = tables::_headers_for_display(*this);
  if (!is_crosstab()) headers.erase(std::remove(headers.begin(), headers.end(), "Col"), headers.end());
  // The fallback of 4 decimals is given both to the map and to _rows_for_display below, so that a
  // key the map lacks gets the same number. The plain-text form uses 5 in the same way.
  const DecimalsMap dec = _decimals_map(4);

  console::TableOptions options;
  options.box = console::Box::HORIZONTALS;
  options.header_style = console::Style("bold");
  options.show_header = true;
  options.show_edge = false;
  options.show_lines = false;
  options.pad_edge = false;
  options.expand = false;
  options.highlight = false;
  console::Table grid(std::move(options));
  for (const auto& h : headers) {
    // Labels stay on one line and are shortened with an ellipsis when space is short. Numbers are
    // right-aligned and may fold onto another line, since a shortened number would be misread.
    const bool label = h == "Row" || h == "Col";
    grid.add_column(console::Text::plain(h),
                    label ? console::ColumnOptions{.justify = console::Justify::left,
                                                   .no_wrap = true,
                                                   .overflow = console::Overflow::ellipsis}
                          : console::ColumnOptions{.justify = console::Justify::right,
                                                   .no_wrap = false,
                                                   .overflow = console::Overflow::fold});
  }
  for (auto& row : tables::_rows_for_display(*this, dec, 4)) {
    std::vector<console::Renderable> cells;
    cells.reserve(row.size());
    for (auto& t : row) cells.emplace_back(console::Text::plain(t));
    grid.add_row(std::move(cells));
  }
  console::Group body;
  body.add(console::Text::plain("Type=" + tables::_enum_label(type_), console::Style("bold")));
  body.add(console::Text::plain("Alpha=" + format_real(alpha_), console::Style("bold")));
  // The top edge of 1 leaves a blank line between the Alpha line and the grid. The grid is moved
  // into the body here, so rows and columns must be complete before this point.
  body.add(console::Padding(console::Renderable(std::move(grid)), console::Edges{.top = 1}));
  return ui::printing::make_panel({console::Renderable(std::move(body))}, "Table", *this, "estimate");
}

// Three sources are tried in turn: the table together with the default, the default alone, then no
// argument at all. The first two count only above 20, so a width of exactly 20 is passed over. The
// last result is returned unchecked, so callers can still receive a small width.
int Table::_resolve_print_width(int default_) const {
  const int w = ui::printing::resolve_width(*this, default_);
  if (w > 20) return w;
  const int w2 = ui::printing::resolve_width(default_);
  if (w2 > 20) return w2;
  return ui::printing::resolve_width();
}

// An unset text gives an empty string even with `surround`, while an empty text with `surround`
// gives two newlines. Trailing newlines are dropped first, so they add no padded blank lines at
// the end.
std::string Table::_pad_and_surround(std::optional<std::string_view> text, int indent, bool surround) {
  if (!text) return {};
  std::string s(*text);
  while (!s.empty() && s.back() == '\n') s.pop_back();
  // Each line is padded, blank ones included: with an indent of 2, "a\n\nb" becomes "  a\n  \n
  // b". Without an indent the text skips this block and keeps its inner line breaks as they are.
  if (indent > 0 && !s.empty()) {
    const std::string pad(static_cast<std::size_t>(indent), ' ');
    std::vector<std::string> lines;
    std::string cur;
    for (std::size_t i = 0; i < s.size();) {
      const auto c = static_cast<unsigned char>(s[i]);
      std::size_t boundary = 0;
      if (c == '\r') {
        // A carriage return followed by a newline counts as one boundary; taken separately, the
        // pair would add an empty line. The length is tested before the next byte is read, here
        // and in the longer sequences below.
        boundary = i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
      } else if (c == '\n' || c == '\v' || c == '\f' || c == 0x1C || c == 0x1D || c == 0x1E) {
        boundary = 1;
      } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) {
        // The separators U+0085, U+2028 and U+2029 are matched as whole UTF-8 sequences and
        // skipped whole, so no stray bytes of them begin the next line.
        boundary = 2;
      } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
        boundary = 3;
      }
      if (boundary > 0) {
        lines.push_back(std::move(cur));
        // A moved-from string has an unspecified value, so it must be cleared before it collects
        // the next line.
        cur.clear();
        i += boundary;
      } else {
        cur.push_back(s[i]);
        ++i;
      }
    }
    // Text after the last boundary is a line; a boundary at the very end adds none.
    if (!cur.empty()) lines.push_back(std::move(cur));
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // Lines are joined with a plain newline whatever boundary split them, so "a\r\nb" comes out
      // with a single "\n" between its lines.
      if (i > 0) out += '\n';
      out += pad;
      out += lines[i];
    }
    s = std::move(out);
  }
  if (surround) return "\n" + s + "\n";
  return s;
}

std::string Table::_plain_text() const {
  const std::vector<std::string> headers = tables::_headers_for_display(*this);
  const auto rows = tables::_rows_for_display(*this, _decimals_map(5), 5);
  std::string meta = tables::_enum_label(type_) + " \u00b7 row=" + repr_text(rowvar_);
  // An empty column name is treated like an unset one and left out of the title line.
  if (colvar_ && !colvar_->empty()) meta += " \u00b7 col=" + repr_text(*colvar_);
  // The title and the grid are padded together, so both start at the same indent. An error from
  // the row check in render_plain_table passes through to the caller.
  return _pad_and_surround(meta + "\n" + tables::render_plain_table(headers, rows), 2, false);
}

// The styled panel comes first and the plain text is the fallback. That fallback runs outside the
// try block, so its own errors do reach the caller.
std::string Table::to_string() const {
  try {
    const int width = _resolve_print_width();
    std::string text =
        console::render_to_string(render(), console::RenderOptions{.width = width, .styled = true, .soft_wrap = true});
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return _pad_and_surround(text, 2, false);
  } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): the plain table below is the answer
  }
  return _plain_text();
}

std::string Table::repr() const {
  const std::size_t n = estimates_.size();
  // Labels are compared exactly as written, without trimming or canonical matching, so "1" and "
  // 1" count as two levels.
  auto distinct = [&](bool rows) {
    std::unordered_set<std::string> seen;
    for (const auto& c : estimates_) seen.insert(rows ? c.rowvar : c.colvar);
    return seen.size();
  };
  // A declared level list is counted by its size, whether or not each level has a cell. Only
  // without a list are the labels in the cells counted.
  const std::size_t r = rowvals_ ? rowvals_->size() : distinct(true);
  std::string parts = "type=" + std::string(enum_name(type_)) + ", rowvar=" + repr_text(rowvar_);
  if (is_crosstab()) {
    const std::size_t c = colvals_ ? colvals_->size() : distinct(false);
    parts += ", colvar=" + (colvar_ ? repr_text(*colvar_) : std::string("None"));
    // Rows come first: three row levels and two column levels read "levels=3x2".
    parts += fmt::format(", levels={}x{}", r, c);
  } else {
    parts += fmt::format(", levels={}", r);
  }
  // Here n is the number of estimate cells, not of observations. The general format drops trailing
  // zeros, so an alpha of 0.050 reads 0.05.
  parts += fmt::format(", n={}, alpha={:g}", n, alpha_);
  return "Table(" + parts + ")";
}

void Table::show(const TableShowOptions& options) const { tables::show_table(*this, options, std::cout); }

// The text from to_string may carry styling, so it goes through write_styled and not straight into
// the stream.
std::ostream& operator<<(std::ostream& os, const Table& t) { return console::write_styled(os, t.to_string()); }

}  // namespace oru
