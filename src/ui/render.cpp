// Renderables: construction, measurement and drawing of tables, panels,
// groups and padding.
#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <memory>
#include <numeric>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/render_internal.hpp"
#include "oru/exceptions.hpp"
#include "oru/ui/renderable.hpp"

namespace oru::console {

// ---- Renderable ----

namespace {
// The type of the argument picks the alternative that Node's variant holds. The node is const from
// the start, so a Renderable's value cannot be altered through it after construction.
std::shared_ptr<const detail::Node> make_node(auto value) {
  return std::make_shared<const detail::Node>(detail::Node{std::move(value)});
}
}  // namespace

Renderable::Renderable() : node_(make_node(Text())) {}
Renderable::Renderable(Text text) : node_(make_node(std::move(text))) {}
Renderable::Renderable(std::string_view plain_text) : node_(make_node(Text::plain(plain_text))) {}
// A null pointer becomes empty text, because building a string_view from null is undefined
// behaviour.
Renderable::Renderable(const char* plain_text)
    : node_(make_node(Text::plain(plain_text == nullptr ? std::string_view() : std::string_view(plain_text)))) {}
Renderable::Renderable(const std::string& plain_text) : node_(make_node(Text::plain(plain_text))) {}
Renderable::Renderable(Table table) : node_(make_node(std::move(table))) {}
Renderable::Renderable(Panel panel) : node_(make_node(std::move(panel))) {}
Renderable::Renderable(Group group) : node_(make_node(std::move(group))) {}
Renderable::Renderable(Padding padding) : node_(make_node(std::move(padding))) {}

// Like the four accessors below, this gives null when the node holds another alternative. The
// pointer leads into the shared node, so it must not outlive it.
const Text* Renderable::as_text() const noexcept { return std::get_if<Text>(&node_->value); }
const Table* Renderable::as_table() const noexcept { return std::get_if<Table>(&node_->value); }
const Panel* Renderable::as_panel() const noexcept { return std::get_if<Panel>(&node_->value); }
const Group* Renderable::as_group() const noexcept { return std::get_if<Group>(&node_->value); }
const Padding* Renderable::as_padding() const noexcept { return std::get_if<Padding>(&node_->value); }

// ---- Boxes ----

namespace {

// One box row: left edge, line, column divider, right edge.
struct BoxRow {
  // Each glyph must fill exactly one cell: the drawing code appends edges and dividers with a
  // fixed width of 1 and repeats the line glyph once per cell.
  std::string_view left, line, divider, right;
  // Tables leave out a rule whose row is blank instead of printing an empty line. One visible
  // glyph is enough to keep it: the top of kMinimalHeavyHead is drawn because of its divider.
  bool blank() const noexcept { return left == " " && line == " " && divider == " " && right == " "; }
};

struct BoxGlyphs {
  // The constants below are aggregates, so this order is the order of their initialisers. Tables
  // may use all six rows; panels take only top, body and bottom.
  BoxRow top, head, head_rule, body, row_rule, bottom;
};

constexpr BoxRow kBlank{" ", " ", " ", " "};

constexpr BoxGlyphs kRounded{{"╭", "─", "┬", "╮"}, {"│", " ", "│", "│"}, {"├", "─", "┼", "┤"},
                             {"│", " ", "│", "│"}, {"├", "─", "┼", "┤"}, {"╰", "─", "┴", "╯"}};
constexpr BoxGlyphs kHorizontals{{"─", "─", "─", "─"}, kBlank, {"─", "─", "─", "─"},
                                 kBlank,               {"─", "─", "─", "─"}, {"─", "─", "─", "─"}};
constexpr BoxGlyphs kSimple{kBlank, kBlank, {" ", "─", "─", " "}, kBlank, {" ", "─", "─", " "}, kBlank};
constexpr BoxGlyphs kSimpleHeavy{kBlank, kBlank, {" ", "━", "━", " "}, kBlank, {" ", "─", "─", " "}, kBlank};
constexpr BoxGlyphs kMinimalHeavyHead{{" ", " ", "╷", " "}, {" ", " ", "│", " "}, {" ", "━", "┿", " "},
                                      {" ", " ", "│", " "}, {" ", "─", "┼", " "}, {" ", " ", "╵", " "}};
constexpr BoxGlyphs kNone{kBlank, kBlank, kBlank, kBlank, kBlank, kBlank};

// SIMPLE and SIMPLE_HEAD share one glyph set, so they draw the same. NONE leaves the switch and
// reaches the final return, which also gives every path a valid reference to a constant with
// static lifetime.
const BoxGlyphs& glyphs_of(Box box) noexcept {
  switch (box) {
    case Box::ROUNDED:
      return kRounded;
    case Box::HORIZONTALS:
      return kHorizontals;
    case Box::SIMPLE:
    case Box::SIMPLE_HEAD:
      return kSimple;
    case Box::SIMPLE_HEAVY:
      return kSimpleHeavy;
    case Box::MINIMAL_HEAVY_HEAD:
      return kMinimalHeavyHead;
    case Box::NONE:
      break;
  }
  return kNone;
}

// Searched in both directions, by name and by value, so a new Box needs an entry here as well as a
// case in glyphs_of. The array size has to grow with it.
constexpr std::array<std::pair<std::string_view, Box>, 7> kBoxNames = {{{"NONE", Box::NONE},
                                                                        {"ROUNDED", Box::ROUNDED},
                                                                        {"HORIZONTALS", Box::HORIZONTALS},
                                                                        {"SIMPLE", Box::SIMPLE},
                                                                        {"SIMPLE_HEAD", Box::SIMPLE_HEAD},
                                                                        {"SIMPLE_HEAVY", Box::SIMPLE_HEAVY},
                                                                        {"MINIMAL_HEAVY_HEAD", Box::MINIMAL_HEAVY_HEAD}}};

// Sizes are held in cells; anything beyond the widest drawing is a mistake.
constexpr int kMaxCells = 100000;

// Both ends are allowed: 0 and 100000 pass, -1 and 100001 throw. The upper limit also keeps later
// int sums small, for instance a panel frame of at most 2 + 2 * 100000 cells.
void check_non_negative(int value, const char* what) {
  if (value < 0 || value > kMaxCells) {
    throw ValueError(std::string(what) + " must be between 0 and " + std::to_string(kMaxCells) + "; got " +
                     std::to_string(value));
  }
}

}  // namespace

// The match is exact and case-sensitive: "ROUNDED" is found, while "rounded" gives nullopt.
std::optional<Box> box_by_name(std::string_view name) noexcept {
  for (const auto& [n, b] : kBoxNames) {
    if (n == name) return b;
  }
  return std::nullopt;
}

std::string_view box_name(Box box) noexcept {
  for (const auto& [n, b] : kBoxNames) {
    if (b == box) return n;
  }
  return "NONE";
}

// ---- Padding, Panel ----

Padding::Padding(Renderable content, Edges edges, bool expand)
    : content_(std::move(content)), edges_(edges), expand_(expand) {
  check_non_negative(edges.top, "padding top");
  check_non_negative(edges.right, "padding right");
  check_non_negative(edges.bottom, "padding bottom");
  check_non_negative(edges.left, "padding left");
}

Panel::Panel(Renderable content, PanelOptions options) : content_(std::move(content)), options_(std::move(options)) {
  // The checks read options_ and not the parameter, which has been moved from by this point. A
  // throw here means that no Panel with bad padding comes into being.
  check_non_negative(options_.padding.vertical, "panel padding");
  check_non_negative(options_.padding.horizontal, "panel padding");
}

// ---- Table ----

Table::Table(TableOptions options) : options_(std::move(options)) {
  check_non_negative(options_.padding.vertical, "table padding");
  check_non_negative(options_.padding.horizontal, "table padding");
}

// Sets up a borderless layout in which padding appears only between columns. With horizontal
// padding 1, the outer sides get 0 and each inner left padding collapses against its neighbour's
// right padding, leaving a gap of 1 cell instead of 2.
Table Table::grid(Spacing padding, bool expand) {
  TableOptions o;
  o.box = Box::NONE;
  o.show_header = false;
  o.show_edge = false;
  o.pad_edge = false;
  o.padding = padding;
  o.collapse_padding = true;
  o.expand = expand;
  return Table(std::move(o));
}

Table& Table::add_column(Text header, ColumnOptions options) {
  // Cells lie in one flat vector, with the column count as the row stride. Adding a column after
  // the first row would make cell() look up earlier rows at the wrong positions.
  if (!row_styles_.empty()) throw ValueError("columns cannot be added to a table that already has rows");
  if (options.min_width) check_non_negative(*options.min_width, "min_width");
  if (options.max_width) check_non_negative(*options.max_width, "max_width");
  // Equal limits are accepted and pin the measured width to that one value. A limit that is not
  // set takes no part in the comparison.
  if (options.min_width && options.max_width && *options.min_width > *options.max_width) {
    throw ValueError("min_width " + std::to_string(*options.min_width) + " is greater than max_width " +
                     std::to_string(*options.max_width));
  }
  columns_.push_back(Column{std::move(header), std::move(options)});
  return *this;
}

Table& Table::add_column(std::string_view header, ColumnOptions options) {
  return add_column(Text::plain(header), std::move(options));
}

Table& Table::add_row(std::vector<Renderable> cells, Style row_style) {
  if (cells.size() > columns_.size()) {
    throw ValueError("a row of " + std::to_string(cells.size()) + " cells does not fit a table of " +
                     std::to_string(columns_.size()) + " columns");
  }
  for (auto& c : cells) cells_.push_back(std::move(c));
  // Short rows are filled up with empty text so that each row takes exactly columns_.size() slots:
  // 2 cells in a table of 5 columns gain 3 more. The loop above moved the elements out, but the
  // vector's size is unchanged, so it still tells where filling begins.
  for (std::size_t k = cells.size(); k < columns_.size(); ++k) cells_.emplace_back();
  row_styles_.push_back(std::move(row_style));
  return *this;
}

const Renderable& Table::cell(std::size_t row, std::size_t column) const {
  if (row >= row_count() || column >= column_count()) {
    throw IndexError("cell (" + std::to_string(row) + ", " + std::to_string(column) + ") is outside a table of " +
                     std::to_string(row_count()) + " rows and " + std::to_string(column_count()) + " columns");
  }
  // Row-major lookup: with 3 columns, cell (2, 1) is at index 2 * 3 + 1 = 7. The check above must
  // come first, since a column that is too large could otherwise land on a cell of the next row.
  return cells_[row * columns_.size() + column];
}

const Style& Table::row_style(std::size_t row) const {
  if (row >= row_count()) {
    throw IndexError("row " + std::to_string(row) + " is outside a table of " + std::to_string(row_count()) +
                     " rows");
  }
  return row_styles_[row];
}

// ---- Drawing ----

namespace detail {

namespace {

// The horizontal frame of a table: padding per column and the glyph columns.
struct TableFrame {
  std::vector<int> pad_left, pad_right;
  bool boxed = false;  // dividers between columns
  bool edges = false;  // outer edge columns
  int extra = 0;       // cells that are not column content
};

// Works out everything in a table's width that is not column content. Three columns with padding 1
// on both sides, dividers and outer edges give extra = 6 + 2 + 2 = 10. Measuring and drawing both
// use this result, so they agree on the width.
TableFrame frame_of(const Table& t) {
  const auto& o = t.options();
  const std::size_t n = t.column_count();
  TableFrame f;
  f.pad_left.assign(n, o.padding.horizontal);
  f.pad_right.assign(n, o.padding.horizontal);
  // With no columns, front() and back() below would be undefined and the divider count n - 1 would
  // be negative.
  if (n == 0) return f;
  if (!o.pad_edge) {
    f.pad_left.front() = 0;
    f.pad_right.back() = 0;
  }
  if (o.collapse_padding) {
    // A left padding keeps only what exceeds the right padding of the column before it, so the gap
    // is the larger of the two and not their sum.
    for (std::size_t i = 1; i < n; ++i) f.pad_left[i] = std::max(0, f.pad_left[i] - f.pad_right[i - 1]);
  }
  f.boxed = o.box != Box::NONE;
  f.edges = f.boxed && o.show_edge;
  f.extra = std::accumulate(f.pad_left.begin(), f.pad_left.end(), 0) +
            std::accumulate(f.pad_right.begin(), f.pad_right.end(), 0) + (f.boxed ? static_cast<int>(n) - 1 : 0) +
            (f.edges ? 2 : 0);
  return f;
}

// Text is measured directly so that the column's no_wrap counts. Other content goes through
// measure, which limits the result to max_width.
Measurement measure_cell(const Renderable& cell, const ColumnOptions& column, int max_width) {
  if (const Text* text = cell.as_text()) return measure_text(*text, column.no_wrap);
  return measure(cell, max_width);
}

// Takes the widest minimum and the widest natural width over the cells of each column, and the
// header only if it is shown. The column's limits are applied afterwards: a natural width of 30
// with max_width 20 becomes 20. The last step keeps min no larger than max, which allocate_widths
// builds on.
std::vector<Measurement> measure_columns(const Table& t, int max_width) {
  const std::size_t n = t.column_count();
  std::vector<Measurement> m(n);
  for (std::size_t c = 0; c < n; ++c) {
    const auto& col = t.columns()[c];
    Measurement r{0, 0};
    if (t.options().show_header) r = measure_text(col.header, col.options.no_wrap);
    for (std::size_t row = 0; row < t.row_count(); ++row) {
      const Measurement x = measure_cell(t.cell(row, c), col.options, max_width);
      r.min = std::max(r.min, x.min);
      r.max = std::max(r.max, x.max);
    }
    if (col.options.max_width) {
      r.max = std::min(r.max, *col.options.max_width);
      r.min = std::min(r.min, *col.options.max_width);
    }
    if (col.options.min_width) {
      r.max = std::max(r.max, *col.options.min_width);
      r.min = std::max(r.min, *col.options.min_width);
    }
    r.min = std::min(r.min, r.max);
    m[c] = r;
  }
  return m;
}

// Takes up to `excess` cells from the widths, down to the floors, in
// proportion to what each column can give. Returns what could not be taken.
long long reduce(std::vector<int>& widths, const std::vector<int>& floors, long long excess) {
  const std::size_t n = widths.size();
  std::vector<long long> slack(n);
  long long total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    slack[i] = std::max(0, widths[i] - floors[i]);
    total += slack[i];
  }
  if (total == 0 || excess <= 0) return std::max(0LL, excess);
  // Not enough slack for the whole excess: every column drops to its floor and the caller learns
  // what is still missing.
  if (total <= excess) {
    for (std::size_t i = 0; i < n; ++i) widths[i] -= static_cast<int>(slack[i]);
    return excess - total;
  }
  long long taken = 0;
  std::vector<long long> cut(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Division rounds down, so the cuts may fall short of the excess. Slacks 5, 3 and 2 with
    // excess 4 give cuts 2, 1 and 0, one too few; the loop below adds it to the first column,
    // which has 3 left. The product is formed in long long because it can exceed an int.
    cut[i] = excess * slack[i] / total;
    taken += cut[i];
  }
  // The rounding remainder goes to the columns with the most slack left.
  while (taken < excess) {
    std::size_t best = n;
    for (std::size_t i = 0; i < n; ++i) {
      // The strict comparison lets the leftmost column win a tie, so the same input always gives
      // the same widths.
      if (slack[i] - cut[i] > 0 && (best == n || slack[i] - cut[i] > slack[best] - cut[best])) best = i;
    }
    if (best == n) break;
    ++cut[best];
    ++taken;
  }
  for (std::size_t i = 0; i < n; ++i) widths[i] -= static_cast<int>(cut[i]);
  return excess - taken;
}

// Turns measurements into final widths, starting from the natural ones. Spare budget is handed out
// only when the table expands; a shortfall is taken back in two passes through reduce. The budget
// may be negative when the frame alone is wider than the space, and the widths may then add up to
// more than the budget.
std::vector<int> allocate_widths(const Table& t, const std::vector<Measurement>& m, int budget) {
  const std::size_t n = m.size();
  std::vector<int> w(n);
  long long total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    w[i] = m[i].max;
    total += w[i];
  }
  if (t.options().expand && total < budget) {
    // Widen in proportion to the natural widths, up to each column's maximum.
    std::vector<std::size_t> growable;
    long long weight = 0;
    for (std::size_t i = 0; i < n; ++i) {
      // A column with a max_width never grows here. If every column has one, growable stays empty
      // and the table remains narrower than the budget.
      if (!t.columns()[i].options.max_width) {
        growable.push_back(i);
        // Counting an empty column as 1 lets it take a share and keeps the divisor from being
        // zero.
        weight += std::max(w[i], 1);
      }
    }
    long long extra = budget - total;
    long long given = 0;
    for (const std::size_t i : growable) {
      const long long add = extra * std::max(w[i], 1) / weight;
      w[i] += static_cast<int>(add);
      given += add;
    }
    // Hands out the cells lost to rounding, one per column from the left. Widths 4 and 2 with
    // budget 11 have 5 to spare: the shares are 3 and 1, and the last cell goes to the first
    // column, giving 8 and 3. The test for an empty list also stops the modulo from dividing by
    // zero.
    for (std::size_t k = 0; given < extra && !growable.empty(); k = (k + 1) % growable.size()) {
      ++w[growable[k]];
      ++given;
    }
    return w;
  }
  long long excess = total - budget;
  if (excess <= 0) return w;
  // First the columns that may wrap, down to their longest word.
  std::vector<int> floors(n);
  for (std::size_t i = 0; i < n; ++i) {
    // A no_wrap column keeps its full width in this pass. Another one with width 20 and longest
    // word 7 may shrink to 7, and the floor is never above the current width.
    floors[i] = t.columns()[i].options.no_wrap ? w[i] : std::min(w[i], std::max(m[i].min, 1));
  }
  excess = reduce(w, floors, excess);
  if (excess <= 0) return w;
  // Then every column, down to one cell.
  for (std::size_t i = 0; i < n; ++i) floors[i] = std::min(w[i], 1);
  // The remainder is dropped on purpose: columns are not squeezed below one cell, and render_table
  // crops whatever still sticks out.
  reduce(w, floors, excess);
  return w;
}

// Gives the lines of one cell, each exactly `width` cells wide when width is positive. append_row
// relies on this, as it places the lines side by side without measuring them again.
Lines render_cell(const Renderable& cell, const ColumnOptions& col, int width, const Style& fill, bool highlight) {
  // One empty line instead of none, so the cell still counts as one line high.
  if (width <= 0) return Lines(1);
  if (const Text* text = cell.as_text()) {
    TextLayout layout;
    layout.width = width;
    layout.justify = col.justify;
    layout.overflow = col.overflow;
    layout.no_wrap = col.no_wrap;
    layout.pad = true;
    layout.fill = fill;
    // Numbers are highlighted only in text that has no spans and no style of its own, so styling
    // chosen by the caller is left as it is.
    Lines lines = highlight && text->spans().empty() && text->style().is_null()
                      ? layout_text(highlight_numbers(*text), layout)
                      : layout_text(*text, layout);
    for (auto& line : lines) {
      if (line.width != width) fit(line, width, fill);
    }
    return lines;
  }
  // Nested content gets a default context, so soft wrapping does not reach into a cell, where a
  // line of unlimited length would break the columns.
  Lines lines = render(cell, width, RenderContext{});
  if (lines.empty()) lines.resize(1);
  for (auto& line : lines) {
    restyle_under(line, fill);
    // Nested content is shifted as a block of cells by adding blanks on the left; fit then fills
    // the right. Unless the column is right-justified, half the gap goes left: a line of 5 in a
    // width of 10 gets 2 blanks before it and 3 after.
    if (col.justify != Justify::left && line.width < width) {
      const int gap = width - line.width;
      Line out;
      out.append_spaces(col.justify == Justify::right ? gap : gap / 2, fill);
      out.append_line(line);
      line = std::move(out);
    }
    fit(line, width, fill);
  }
  return lines;
}

// Builds a horizontal rule whose dividers fall in the same cells as those of append_row, by
// running the line glyph across padding and content together. Widths 3 and 4 with padding 1,
// dividers and edges give 1 + 5 + 1 + 6 + 1 = 14 cells.
Line rule_line(const BoxRow& row, const TableFrame& f, const std::vector<int>& widths, const Style& border) {
  Line line;
  if (f.edges) line.append(row.left, 1, border);
  for (std::size_t i = 0; i < widths.size(); ++i) {
    if (i > 0 && f.boxed) line.append(row.divider, 1, border);
    line.append_repeated(row.line, f.pad_left[i] + widths[i] + f.pad_right[i], border);
  }
  if (f.edges) line.append(row.right, 1, border);
  return line;
}

// Draws one table row as tall as its tallest cell plus the vertical padding above and below.
// Shorter cells stay at the top and are filled with blanks: with padding 1 and cells of 1 and 3
// lines, the row has 5 lines and the first cell's text is on the second.
void append_row(Lines& out, const Table& t, const TableFrame& f, const std::vector<int>& widths, const BoxRow& row,
                std::vector<Lines>& cells, const std::vector<Style>& fills) {
  const auto& o = t.options();
  const std::size_t n = widths.size();
  const int vpad = o.padding.vertical;
  std::size_t height = 0;
  for (const auto& c : cells) height = std::max(height, c.size());
  const std::size_t total = height + 2 * static_cast<std::size_t>(vpad);
  for (std::size_t k = 0; k < total; ++k) {
    Line line;
    if (f.edges) line.append(row.left, 1, o.border_style);
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0 && f.boxed) line.append(row.divider, 1, o.border_style);
      line.append_spaces(f.pad_left[i], fills[i]);
      // The first comparison must stay in front, because k - vpad is unsigned and would wrap to a
      // huge number in the upper padding.
      const bool content = k >= static_cast<std::size_t>(vpad) && k - static_cast<std::size_t>(vpad) < cells[i].size();
      if (content) {
        line.append_line(cells[i][k - static_cast<std::size_t>(vpad)]);
      } else {
        line.append_spaces(widths[i], fills[i]);
      }
      line.append_spaces(f.pad_right[i], fills[i]);
    }
    if (f.edges) line.append(row.right, 1, o.border_style);
    out.push_back(std::move(line));
  }
}

// Sums are kept in long long and capped at kMaxCells before they are narrowed to int. A table
// without columns measures zero even when it is set to expand.
Measurement measure_table(const Table& t, int max_width) {
  if (t.column_count() == 0) return {0, 0};
  const TableFrame f = frame_of(t);
  const auto m = measure_columns(t, max_width);
  long long lo = f.extra;
  long long hi = f.extra;
  for (const auto& c : m) {
    lo += c.min;
    hi += c.max;
  }
  Measurement r{static_cast<int>(std::min<long long>(lo, kMaxCells)), static_cast<int>(std::min<long long>(hi, kMaxCells))};
  if (t.options().expand) r.max = std::max(r.max, max_width);
  return r;
}

Lines render_table(const Table& t, int width) {
  Lines out;
  const std::size_t n = t.column_count();
  // Without columns nothing is drawn, not even the title.
  if (n == 0) return out;
  const auto& o = t.options();
  const TableFrame f = frame_of(t);
  const auto m = measure_columns(t, width);
  const std::vector<int> widths = allocate_widths(t, m, width - f.extra);
  long long table_width = f.extra;
  for (const int w : widths) table_width += w;
  const BoxGlyphs& g = glyphs_of(o.box);

  if (!o.title.empty()) {
    TextLayout layout;
    // The title is centred over the table as it will be seen, so its width is the smaller of table
    // and available width, and at least 1 for the layout.
    layout.width = static_cast<int>(std::max<long long>(std::min<long long>(table_width, width), 1));
    layout.justify = Justify::center;
    layout.pad = true;
    Text title = o.title;
    title.set_style(o.title_style + o.title.style());
    for (auto& line : layout_text(title, layout)) out.push_back(std::move(line));
  }
  if (f.edges && !g.top.blank()) out.push_back(rule_line(g.top, f, widths, o.border_style));

  std::vector<Lines> cells(n);
  std::vector<Style> fills(n);
  if (o.show_header) {
    for (std::size_t i = 0; i < n; ++i) {
      const auto& col = t.columns()[i];
      fills[i] = o.header_style + col.options.header_style;
      cells[i] = render_cell(Renderable(col.header), col.options, widths[i], fills[i], false);
    }
    append_row(out, t, f, widths, f.boxed ? g.head : kBlank, cells, fills);
    if (f.boxed && !g.head_rule.blank()) out.push_back(rule_line(g.head_rule, f, widths, o.border_style));
  }
  for (std::size_t r = 0; r < t.row_count(); ++r) {
    // The test on r puts rules between rows only; the line under the header comes from head_rule,
    // and the closing one from bottom.
    if (r > 0 && o.show_lines && f.boxed && !g.row_rule.blank()) {
      out.push_back(rule_line(g.row_rule, f, widths, o.border_style));
    }
    for (std::size_t i = 0; i < n; ++i) {
      const auto& col = t.columns()[i];
      fills[i] = col.options.style + t.row_style(r);
      cells[i] = render_cell(t.cell(r, i), col.options, widths[i], fills[i], o.highlight);
    }
    append_row(out, t, f, widths, f.boxed ? g.body : kBlank, cells, fills);
  }
  if (f.edges && !g.bottom.blank()) out.push_back(rule_line(g.bottom, f, widths, o.border_style));
  // Needed when columns of one cell plus the frame are still too wide. Five columns with padding
  // 1, dividers and edges take 16 + 5 = 21 cells; at width 15 the last 6 are cut, right edge
  // included.
  for (auto& line : out) crop(line, width);
  return out;
}

// The title drawn on a panel's top border: one line of at most `room` cells.
Line panel_title(const Panel& p, int room) {
  const auto& o = p.options();
  TextLayout layout;
  layout.width = room;
  layout.no_wrap = true;
  layout.overflow = Overflow::ellipsis;
  layout.fill = o.border_style;
  Lines lines = layout_text(o.title, layout);
  return lines.empty() ? Line{} : std::move(lines.front());
}

// Only the first line counts because panel_title shows no more than that: "ab\ncdef" measures 2.
int first_line_width(const Text& text) {
  const auto nl = text.str().find('\n');
  return cell_width(nl == std::string::npos ? std::string_view(text.str()) : std::string_view(text.str()).substr(0, nl));
}

Measurement measure_panel(const Panel& p, int max_width) {
  const auto& o = p.options();
  const int frame = 2 + 2 * o.padding.horizontal;
  const Measurement c = measure(p.content(), std::max(max_width - frame, 1));
  Measurement r{c.min + frame, c.max + frame};
  // The 6 cells are two corners, a blank on either side of the title and at least one border glyph
  // beyond each blank. render_panel subtracts the same amount, so both places must change
  // together.
  if (!o.title.empty()) r.max = std::max(r.max, first_line_width(o.title) + 6);
  if (o.expand) r.max = std::max(r.max, max_width);
  return r;
}

// Draws a panel from the outside in: total width pw, then inner without the two borders, then
// content_width without the horizontal padding. The lower bounds keep content at one cell or more
// even when the panel has no room for it.
Lines render_panel(const Panel& p, int width) {
  const auto& o = p.options();
  const BoxGlyphs& g = glyphs_of(o.box);
  const int ph = o.padding.horizontal;
  const int pw = o.expand ? width : std::min(width, measure_panel(p, width).max);
  const int inner = std::max(pw - 2, 0);
  const int content_width = std::max(inner - 2 * ph, 1);

  Lines out;
  // Top border, with the title when there is room for it.
  Line top;
  top.append(g.top.left, 1, o.border_style);
  const int title_room = inner - 4;
  if (!o.title.empty() && title_room >= 1) {
    Line title = panel_title(p, title_room);
    // The title takes at most inner - 4 cells, so rest is at least 2 and each side keeps a border
    // glyph. With inner 20 and a title of 7, rest is 11: centred gives 5 and 6, right-aligned 10
    // and 1.
    const int rest = inner - title.width - 2;
    int left = rest / 2;
    if (o.title_align == Justify::left) left = 1;
    if (o.title_align == Justify::right) left = rest - 1;
    top.append_repeated(g.top.line, left, o.border_style);
    top.append(" ", 1, o.border_style);
    top.append_line(title);
    top.append(" ", 1, o.border_style);
    top.append_repeated(g.top.line, rest - left, o.border_style);
  } else {
    top.append_repeated(g.top.line, inner, o.border_style);
  }
  top.append(g.top.right, 1, o.border_style);
  out.push_back(std::move(top));

  // A null pointer asks for a blank line, used for vertical padding. Content is copied first
  // because fit changes the line it is given.
  auto side_line = [&](const Line* content) {
    Line line;
    line.append(g.body.left, 1, o.border_style);
    line.append_spaces(ph, Style());
    if (content != nullptr) {
      Line c = *content;
      fit(c, content_width, Style());
      line.append_line(c);
    } else {
      line.append_spaces(content_width, Style());
    }
    line.append_spaces(ph, Style());
    line.append(g.body.right, 1, o.border_style);
    return line;
  };
  for (int k = 0; k < o.padding.vertical; ++k) out.push_back(side_line(nullptr));
  for (const auto& line : render(p.content(), content_width, RenderContext{})) out.push_back(side_line(&line));
  for (int k = 0; k < o.padding.vertical; ++k) out.push_back(side_line(nullptr));

  Line bottom;
  bottom.append(g.bottom.left, 1, o.border_style);
  bottom.append_repeated(g.bottom.line, inner, o.border_style);
  bottom.append(g.bottom.right, 1, o.border_style);
  out.push_back(std::move(bottom));
  // In very narrow spaces the side lines outgrow the panel: width 4 with horizontal padding 2
  // still makes 1 + 2 + 1 + 2 + 1 = 7 cells, which are cut back to 4.
  for (auto& line : out) crop(line, width);
  return out;
}

Measurement measure_padding(const Padding& p, int max_width) {
  const auto& e = p.edges();
  const int side = e.left + e.right;
  const Measurement c = measure(p.content(), std::max(max_width - side, 1));
  Measurement r{c.min + side, c.max + side};
  if (p.expand()) r.max = std::max(r.max, max_width);
  return r;
}

Lines render_padding(const Padding& p, int width, const RenderContext& context) {
  const auto& e = p.edges();
  const int side = e.left + e.right;
  // Blanks at the end of lines are written only if the padding expands or has a right edge.
  // Otherwise lines end with their content and blank lines have width 0, so left padding alone
  // leaves no trailing spaces.
  const bool full = p.expand() || e.right > 0;
  const int pw = p.expand() ? width : std::min(width, measure_padding(p, width).max);
  const int content_width = std::max(pw - side, 1);
  Lines out;
  auto blank = [&]() {
    Line line;
    if (full) line.append_spaces(pw, Style());
    return line;
  };
  for (int k = 0; k < e.top; ++k) out.push_back(blank());
  // The context is passed on here, unlike in tables and panels, so text inside padding can stay
  // unwrapped.
  for (auto& line : render(p.content(), content_width, context)) {
    Line l;
    l.append_spaces(e.left, Style());
    if (full) fit(line, content_width, Style());
    l.append_line(line);
    if (full) l.append_spaces(e.right, Style());
    out.push_back(std::move(l));
  }
  for (int k = 0; k < e.bottom; ++k) out.push_back(blank());
  // Soft-wrapped lines may be longer than width by design, and cropping would lose their text.
  if (!context.soft_wrap) {
    for (auto& line : out) crop(line, width);
  }
  return out;
}

}  // namespace

// Picks the measuring function by content and recurses through nested renderables. Items of a
// group are stacked, so the widest one counts and not the sum; an empty group gives zero. The
// result keeps min <= max <= max_width: text with min 12 and max 30 in 10 cells becomes 10 and 10.
Measurement measure(const Renderable& renderable, int max_width) {
  const auto& v = renderable.node().value;
  Measurement r;
  if (const auto* text = std::get_if<Text>(&v)) {
    r = measure_text(*text, false);
  } else if (const auto* table = std::get_if<Table>(&v)) {
    r = measure_table(*table, max_width);
  } else if (const auto* panel = std::get_if<Panel>(&v)) {
    r = measure_panel(*panel, max_width);
  } else if (const auto* group = std::get_if<Group>(&v)) {
    for (const auto& item : group->items()) {
      const Measurement m = measure(item, max_width);
      r.min = std::max(r.min, m.min);
      r.max = std::max(r.max, m.max);
    }
  } else if (const auto* padding = std::get_if<Padding>(&v)) {
    r = measure_padding(*padding, max_width);
  }
  r.max = std::min(r.max, max_width);
  r.min = std::min(r.min, r.max);
  return r;
}

// Draws by content type, with groups stacking the lines of their items in order. Soft wrapping
// affects text reached directly or through groups and padding; tables and panels do not receive
// the context and stay bound to width.
Lines render(const Renderable& renderable, int width, const RenderContext& context) {
  const auto& v = renderable.node().value;
  if (const auto* text = std::get_if<Text>(&v)) {
    TextLayout layout;
    layout.width = width;
    layout.unbounded = context.soft_wrap;
    return layout_text(*text, layout);
  }
  if (const auto* table = std::get_if<Table>(&v)) return render_table(*table, width);
  if (const auto* panel = std::get_if<Panel>(&v)) return render_panel(*panel, width);
  if (const auto* group = std::get_if<Group>(&v)) {
    Lines out;
    for (const auto& item : group->items()) {
      Lines part = render(item, width, context);
      std::move(part.begin(), part.end(), std::back_inserter(out));
    }
    return out;
  }
  if (const auto* padding = std::get_if<Padding>(&v)) return render_padding(*padding, width, context);
  return {};
}

}  // namespace detail
}  // namespace oru::console
