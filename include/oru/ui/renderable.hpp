#pragma once
// Renderables of the console renderer: text, tables, panels, groups and
// padding. They are plain values; the drawing happens in render_to_string or
// Console::print (console.hpp), at a width in terminal cells.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "oru/ui/style.hpp"
#include "oru/ui/text.hpp"

namespace oru::console {

namespace detail {
struct Node;
}

class Table;
class Panel;
class Group;
class Padding;

/// Any drawable thing. Copies share the drawn value, which never changes.
/// Strings convert implicitly and are always data text (never markup).
class Renderable {
 public:
  /// An empty text: draws as one empty line.
  Renderable();
  Renderable(Text text);                    // NOLINT(google-explicit-constructor)
  Renderable(std::string_view plain_text);  // NOLINT(google-explicit-constructor)
  Renderable(const char* plain_text);       // NOLINT(google-explicit-constructor)
  Renderable(const std::string& plain_text);  // NOLINT(google-explicit-constructor)
  Renderable(Table table);                  // NOLINT(google-explicit-constructor)
  Renderable(Panel panel);                  // NOLINT(google-explicit-constructor)
  Renderable(Group group);                  // NOLINT(google-explicit-constructor)
  Renderable(Padding padding);              // NOLINT(google-explicit-constructor)

  /// The text when this renderable is a Text, else nullptr.
  const Text* as_text() const noexcept;
  const Table* as_table() const noexcept;
  const Panel* as_panel() const noexcept;
  const Group* as_group() const noexcept;
  const Padding* as_padding() const noexcept;

  const detail::Node& node() const noexcept { return *node_; }

 private:
  std::shared_ptr<const detail::Node> node_;
};

enum class Justify : std::uint8_t { left, center, right };

/// What a cell does with text wider than its column.
enum class Overflow : std::uint8_t {
  fold,      ///< continue on further lines, breaking inside words if needed
  ellipsis,  ///< cut, ending in "…"
  crop,      ///< cut
};

/// Space inside a cell or panel: lines above and below, cells left and right.
struct Spacing {
  int vertical = 0;
  int horizontal = 0;
};

/// Space around a renderable, per side (in lines and cells).
struct Edges {
  int top = 0;
  int right = 0;
  int bottom = 0;
  int left = 0;
};

/// Box styles of tables and panels. Each box row is drawn from four glyphs
/// (left edge, line, column divider, right edge), each one cell wide. Rows
/// whose four glyphs are all blank are not drawn, so the SIMPLE family adds no
/// empty lines above or below a table. Drawn with the default padding (0, 1),
/// show_edge and pad_edge on and show_lines on, for columns "a" and "b" and
/// rows "1 2" and "3 4" (trailing blanks not shown):
///
///   ROUNDED        HORIZONTALS    SIMPLE,        SIMPLE_HEAVY   MINIMAL_HEAVY_HEAD
///                                 SIMPLE_HEAD
///   ╭───┬───╮      ─────────        a   b          a   b            ╷
///   │ a │ b │        a   b         ───────        ━━━━━━━          a │ b
///   ├───┼───┤      ─────────        1   2          1   2          ━━━┿━━━
///   │ 1 │ 2 │        1   2         ───────        ───────          1 │ 2
///   ├───┼───┤      ─────────        3   4          3   4          ───┼───
///   │ 3 │ 4 │        3   4                                         3 │ 4
///   ╰───┴───╯      ─────────                                         ╵
///
/// NONE draws no glyphs at all: columns are separated by their padding only
/// (" a  b ", " 1  2 ", " 3  4 " above; a grid collapses the padding).
///
/// SIMPLE and SIMPLE_HEAD draw the same. The SIMPLE family and
/// MINIMAL_HEAVY_HEAD have blank outer edges, so with show_edge they keep a
/// one-cell margin on each side; without it that margin and the top and
/// bottom rows go. Rules between rows (show_lines) are light in every box.
enum class Box : std::uint8_t {
  NONE,
  ROUNDED,
  HORIZONTALS,
  SIMPLE,
  SIMPLE_HEAD,
  SIMPLE_HEAVY,
  MINIMAL_HEAVY_HEAD,
};

/// The box of a name written as above ("ROUNDED", "SIMPLE_HEAVY" ...; exact
/// and case-sensitive); std::nullopt for any other name.
std::optional<Box> box_by_name(std::string_view name) noexcept;
/// The name of a box, as box_by_name reads it.
std::string_view box_name(Box box) noexcept;

/// Renderables stacked vertically, each drawn at the full width.
class Group {
 public:
  Group() = default;
  Group(std::vector<Renderable> items) : items_(std::move(items)) {}  // NOLINT
  Group(std::initializer_list<Renderable> items) : items_(items) {}
  Group& add(Renderable item) {
    items_.push_back(std::move(item));
    return *this;
  }
  const std::vector<Renderable>& items() const noexcept { return items_; }

 private:
  std::vector<Renderable> items_;
};

/// Blank space around a renderable. Without expand the result is as wide as
/// the content plus the left and right space; with expand it fills the width.
/// Throws oru::ValueError for a side outside 0..100000.
class Padding {
 public:
  Padding(Renderable content, Edges edges, bool expand = false);
  const Renderable& content() const noexcept { return content_; }
  const Edges& edges() const noexcept { return edges_; }
  bool expand() const noexcept { return expand_; }

 private:
  Renderable content_;
  Edges edges_;
  bool expand_;
};

struct PanelOptions {
  /// Drawn on the top border, one line, cut with "…" when too long; an empty
  /// title draws none. Build it with Text::from_markup for markup.
  Text title{};
  Justify title_align = Justify::center;
  /// Style of the frame; the title is drawn in it too, under its own styles.
  Style border_style{};
  Box box = Box::ROUNDED;
  Spacing padding{0, 1};
  /// Fill the whole width instead of fitting the content (and the title).
  bool expand = false;
};

/// A renderable inside a box with an optional title on its top border:
///
///   ╭─ Estimate ─╮     title_align left, padding (0, 1)
///   │ content    │
///   ╰────────────╯
///
/// Throws oru::ValueError for a padding outside 0..100000.
class Panel {
 public:
  explicit Panel(Renderable content, PanelOptions options = {});
  const Renderable& content() const noexcept { return content_; }
  const PanelOptions& options() const noexcept { return options_; }

 private:
  Renderable content_;
  PanelOptions options_;
};

struct ColumnOptions {
  Justify justify = Justify::left;
  /// Never break the text at blanks; text wider than the column still
  /// follows `overflow`.
  bool no_wrap = false;
  Overflow overflow = Overflow::fold;
  /// Bounds of the content width in cells (padding excluded).
  std::optional<int> min_width{};
  std::optional<int> max_width{};
  /// Style of the column's body cells, padding included.
  Style style{};
  /// Style of the column's header cell, over the table's header_style.
  Style header_style{};
};

struct Column {
  Text header{};
  ColumnOptions options{};
};

struct TableOptions {
  /// Drawn centred above the table, wrapped to its width; none when empty.
  Text title{};
  Style title_style{};
  Box box = Box::ROUNDED;
  Style border_style{};
  Style header_style = "bold";
  bool show_header = true;
  /// Draw the outer frame: the top and bottom rows and the left and right edges.
  bool show_edge = true;
  /// Draw a rule between body rows.
  bool show_lines = false;
  /// Keep the horizontal padding at the table's outer left and right edges.
  bool pad_edge = true;
  /// Padding of every cell (lines above and below, cells left and right).
  Spacing padding{0, 1};
  /// Neighbouring paddings overlap: the gap between columns is the larger of
  /// the two instead of their sum.
  bool collapse_padding = false;
  /// Fill the whole width, widening the columns in proportion.
  bool expand = false;
  /// Numbers in unstyled text cells are drawn in "bold cyan".
  bool highlight = false;
};

/// A table of text cells, or of any renderables.
///
/// Column widths: each column takes its natural width (its widest cell or
/// header). When the table is too wide, the columns that may wrap give up
/// width first, in proportion to how much they can lose before a word would
/// break; then every column shrinks in proportion, down to one cell; cells
/// then fold or cut as their column says. A table that cannot fit even so is
/// cut at the width. Rendering never fails for lack of room.
class Table {
 public:
  /// Throws oru::ValueError for a padding outside 0..100000.
  explicit Table(TableOptions options = {});
  /// A key/value layout: no box, no header, no outer padding, collapsed padding.
  static Table grid(Spacing padding = {0, 0}, bool expand = false);

  /// Adds a column; throws oru::ValueError for a min_width or max_width
  /// outside 0..100000 or min_width above max_width, or when rows were
  /// already added.
  Table& add_column(Text header, ColumnOptions options = {});
  /// Adds a column whose header is data text.
  Table& add_column(std::string_view header, ColumnOptions options = {});
  /// Adds a row; fewer cells than columns leave the rest empty. Throws
  /// oru::ValueError when the row has more cells than the table has columns.
  Table& add_row(std::vector<Renderable> cells, Style row_style = {});

  const TableOptions& options() const noexcept { return options_; }
  const std::vector<Column>& columns() const noexcept { return columns_; }
  std::size_t column_count() const noexcept { return columns_.size(); }
  std::size_t row_count() const noexcept { return row_styles_.size(); }
  /// The cell at (row, column); throws oru::IndexError when out of range.
  const Renderable& cell(std::size_t row, std::size_t column) const;
  const Style& row_style(std::size_t row) const;

 private:
  TableOptions options_;
  std::vector<Column> columns_;
  std::vector<Renderable> cells_;  // row-major, column_count() per row
  std::vector<Style> row_styles_;
};

}  // namespace oru::console
