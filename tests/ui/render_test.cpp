/*
 * Checks the builders for tables and panels, the rendering of objects to text and the indenting of
 * blocks. Most checks run against two sets of functions, the printing module and the package
 * level, which agree in much but differ in details such as wrapping. Tables and panels are
 * inspected through their options without being drawn, while rendering is checked on the resulting
 * string. Small result types whose methods throw on purpose drive the chain of fallbacks from
 * drawing to text form to repr.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "oru/ui/console.hpp"
#include "oru/ui/printing.hpp"
#include "oru/ui/ui.hpp"
#include "fixtures.hpp"

namespace {

namespace console = oru::console;
namespace printing = oru::ui::printing;
using printing::MakeTableOptions;
using printing::StyleOverrides;

using oru_ui_test::Styled;

// The check for empty comes first because back() must not be called on an empty string.
bool ends_with_line_end(const std::string& s) { return !s.empty() && (s.back() == '\n' || s.back() == '\r'); }

TEST(MakeTable, VariantsChooseBoxAndEdge) {
  struct Case {
    const char* variant;
    console::Box box;
    bool show_edge;
  };
  // Variant names are matched exactly, letter case included. "HEADER_ONLY", an unknown name and an
  // empty one all end up as the rounded box with its edge, without an error.
  const Case cases[] = {
      {"rounded", console::Box::ROUNDED, true},
      {"header_only", console::Box::HORIZONTALS, false},
      {"minimal_head", console::Box::MINIMAL_HEAVY_HEAD, false},
      {"HEADER_ONLY", console::Box::ROUNDED, true},
      {"Minimal_Head", console::Box::ROUNDED, true},
      {"fancy", console::Box::ROUNDED, true},
      {"", console::Box::ROUNDED, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    const console::Table t = printing::make_table({"a", "b"}, {.numeric = {}, .kind = "panel", .variant = c.variant});
    const console::TableOptions& o = t.options();
    EXPECT_EQ(o.box, c.box);
    EXPECT_EQ(o.show_edge, c.show_edge);
    EXPECT_TRUE(o.show_header);
    EXPECT_FALSE(o.pad_edge);
    EXPECT_FALSE(o.expand);
    EXPECT_FALSE(o.show_lines);
    EXPECT_EQ(o.padding.vertical, 0);
    EXPECT_EQ(o.padding.horizontal, 1);
    EXPECT_EQ(t.row_count(), 0U);
  }
}

TEST(MakeTable, NumericColumnsAndHeaderStyle) {
  struct Case {
    const char* name;
    std::vector<std::string> numeric;
    // One entry for each column in order, telling whether it should be treated as numeric.
    std::vector<bool> right;
  };
  const Case cases[] = {
      {"no numeric columns", {}, {false, false, false}},
      {"one numeric column", {"est"}, {false, true, false}},
      {"unknown names change nothing", {"other"}, {false, false, false}},
      {"all numeric", {"y", "est", "se"}, {true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const console::Table t = printing::make_table({"y", "est", "se"}, {.numeric = c.numeric});
    // Stops the test here if the count is wrong, since the loop indexes the columns from 0 to 2.
    ASSERT_EQ(t.column_count(), 3U);
    for (std::size_t i = 0; i < 3; ++i) {
      const console::ColumnOptions& col = t.columns()[i].options;
      EXPECT_EQ(col.justify, c.right[i] ? console::Justify::right : console::Justify::left) << i;
      // Being numeric decides two things together, right alignment and no wrapping. The overflow
      // stays at fold, so a number too long for its column is broken over lines rather than cut.
      EXPECT_EQ(col.no_wrap, c.right[i]) << i;
      EXPECT_EQ(col.overflow, console::Overflow::fold) << i;
    }
    EXPECT_EQ(t.columns()[1].header.str(), "est");
  }

  EXPECT_EQ(printing::make_table({"a"}).options().header_style, console::Style("bold"));
  EXPECT_EQ(printing::make_table({"a"}, {.kind = "error"}).options().header_style, console::Style("bold red"));
  const Styled obj{{.panel_border = "", .header_style = "italic", .title_style = ""}};
  // The object's own header style wins over the kind: "error" alone would give bold red, as the
  // check above shows.
  EXPECT_EQ(printing::make_table({"a"}, obj, {.kind = "error"}).options().header_style, console::Style("italic"));
}

TEST(MakeTable, PackageVariantIsAlwaysRounded) {
  // Takes the numeric columns as a plain second argument and offers no variant here, but treats
  // them by the same rules: right aligned, not wrapped, folded when too long.
  const console::Table t = oru::ui::make_table({"name", "n"}, {"n"});
  EXPECT_EQ(t.options().box, console::Box::ROUNDED);
  EXPECT_FALSE(t.options().pad_edge);
  EXPECT_TRUE(t.options().show_edge);
  EXPECT_EQ(t.options().header_style, console::Style("bold"));
  ASSERT_EQ(t.column_count(), 2U);
  EXPECT_EQ(t.columns()[0].options.justify, console::Justify::left);
  EXPECT_FALSE(t.columns()[0].options.no_wrap);
  EXPECT_EQ(t.columns()[1].options.justify, console::Justify::right);
  EXPECT_TRUE(t.columns()[1].options.no_wrap);
  EXPECT_EQ(t.columns()[1].options.overflow, console::Overflow::fold);
  const Styled obj{{.panel_border = "", .header_style = "italic", .title_style = ""}};
  EXPECT_EQ(oru::ui::make_table({"a"}, {}, obj).options().header_style, console::Style("italic"));
}

TEST(MakePanel, TitleBorderAndLayout) {
  // A panel without children is valid and still shows its title.
  const console::Panel empty = printing::make_panel({}, "Design", "estimate");
  EXPECT_EQ(empty.options().title.str(), "Design");
  EXPECT_EQ(empty.options().border_style, console::Style("cyan"));
  EXPECT_EQ(empty.options().padding.vertical, 0);
  EXPECT_EQ(empty.options().padding.horizontal, 1);
  EXPECT_FALSE(empty.options().expand);
  const std::string drawn = console::strip_ansi(printing::render_styled_to_str(empty, 40));
  EXPECT_NE(drawn.find("Design"), std::string::npos);

  EXPECT_EQ(printing::make_panel({"x"}, "", "error").options().border_style, console::Style("red"));
  // A null object counts as no object, so the border colour falls to the kind.
  EXPECT_EQ(printing::make_panel({"x"}, "", nullptr, "error").options().border_style, console::Style("red"));
  const Styled green{{.panel_border = "green"}};
  EXPECT_EQ(printing::make_panel({"x"}, "T", green).options().border_style, console::Style("green"));
  // The order of precedence for the border is the object's own style, then the kind, then cyan.
  EXPECT_EQ(printing::make_panel({"x"}, "T", green, "error").options().border_style, console::Style("green"));

  // The title may carry markup.
  const console::Panel marked = printing::make_panel({"x"}, "[bold]Mean[/bold] of y");
  // str() gives the title without its tags, so the markup was parsed rather than kept as text.
  EXPECT_EQ(marked.options().title.str(), "Mean of y");

  // Children stack in order.
  const std::string two = console::strip_ansi(printing::render_styled_to_str(printing::make_panel({"first", "second"}, "T"), 40));
  EXPECT_LT(two.find("first"), two.find("second"));

  const console::Panel package = oru::ui::make_panel({}, "Title", green);
  EXPECT_EQ(package.options().title.str(), "Title");
  EXPECT_EQ(package.options().border_style, console::Style("green"));
  EXPECT_EQ(oru::ui::make_panel({}, "Title").options().border_style, console::Style("cyan"));
}

TEST(RenderToText, StyledTextWithoutTrailingLineEnds) {
  const console::Text red = console::Text::from_markup("[red]alert[/red]\n\n");
  const std::string styled = printing::render_styled_to_str(red, 40);
  EXPECT_NE(styled.find('\x1b'), std::string::npos);
  // The text ends in two line feeds and both are removed. The escape sequence that closes the
  // style must not hide them, so the end is checked on the styled string itself.
  EXPECT_FALSE(ends_with_line_end(styled));
  EXPECT_EQ(console::strip_ansi(styled), "alert");

  // Lines are broken at the width by the rendering module and kept whole by
  // the package's soft-wrapping variant.
  const std::string long_line(60, 'x');
  // 60 characters at a width of 30 have to be broken. Line ends at the end of the result are
  // removed, so the line feed found must lie between two parts of the text.
  EXPECT_NE(printing::render_styled_to_str(long_line, 30).find('\n'), std::string::npos);
  EXPECT_EQ(oru::ui::render_styled_to_str(long_line, 30), long_line);

  // An unusable width gives the plain text form.
  EXPECT_EQ(printing::render_styled_to_str(red, 0), "alert");
  EXPECT_EQ(oru::ui::render_styled_to_str(red, -3), "alert");
  // A table has no ready text, so at an unusable width it is still drawn, but without escape
  // sequences.
  const std::string table = printing::render_styled_to_str(printing::make_table({"col"}), 0);
  EXPECT_NE(table.find("col"), std::string::npos);
  EXPECT_EQ(table.find('\x1b'), std::string::npos);
}

// A result whose drawing always fails; its text form is made by rendering
// itself, so a naive fallback would recurse without end.
struct SelfRendering {
  // A pointer, because the methods that count are const and the count has to be read outside the
  // object.
  int* text_form_calls;
  console::Renderable render() const { throw std::runtime_error("cannot draw"); }
  std::string to_string() const {
    ++*text_form_calls;
    // Calls the renderer again for the same object while the first call is still waiting for this
    // text. The inner call must not ask for the text form once more.
    return "text:" + printing::render_styled_to_str(*this, 80);
  }
  std::string repr() const { return "SelfRendering()"; }
};

// A result whose drawing fails but whose text form stands on its own.
struct PlainFallback {
  console::Renderable render() const { throw std::runtime_error("cannot draw"); }
  std::string to_string() const { return "plain form"; }
  std::string repr() const { return "PlainFallback()"; }
};

// A result whose text form fails as well.
struct BrokenText {
  console::Renderable render() const { throw std::runtime_error("cannot draw"); }
  std::string to_string() const { throw std::runtime_error("no text"); }
  std::string repr() const { return "BrokenText()"; }
};

// A result that draws fine.
struct Fine {
  console::Renderable render() const { return printing::make_panel({"ok"}, "Fine"); }
  std::string to_string() const { return "unused"; }
};

TEST(RenderToText, FallbacksEndWithoutRecursion) {
  int calls = 0;
  const SelfRendering self{&calls};
  // The drawing throws, so to_string runs and renders the object again. That drawing throws too,
  // but the guard is now active, so the inner call returns repr, and the outer text becomes
  // "text:" followed by "SelfRendering()". to_string has run once.
  EXPECT_EQ(printing::render_styled_to_str(self, 80), "text:SelfRendering()");
  EXPECT_EQ(calls, 1);
  // The guard is released afterwards: the same thing happens again.
  EXPECT_EQ(printing::render_styled_to_str(self, 80), "text:SelfRendering()");
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(printing::detail::FallbackGuard::active());
  EXPECT_EQ(oru::ui::render_styled_to_str(self, 80), "text:SelfRendering()");

  EXPECT_EQ(printing::render_styled_to_str(PlainFallback{}, 80), "plain form");
  // Both the drawing and the text form throw, which leaves repr as the last step of the chain.
  EXPECT_EQ(printing::render_styled_to_str(BrokenText{}, 80), "BrokenText()");

  const std::string fine = printing::render_styled_to_str(Fine{}, 80);
  EXPECT_NE(console::strip_ansi(fine).find("ok"), std::string::npos);
  // A drawable result at an unusable width takes its text form.
  EXPECT_EQ(printing::render_styled_to_str(Fine{}, 0), "unused");
}

TEST(Pad, Table) {
  struct Case {
    const char* name;
    // No value and an empty string differ: with surround the first still gives nothing, the second
    // gives the two line feeds.
    std::optional<std::string> text;
    int indent;
    bool surround;
    std::string expected;
  };
  // Line feeds at the end are removed first, then the text is split at line breaks and each line
  // is indented, empty ones in the middle included. So "a\n\nb" with indent 2 becomes "  a\n  \n
  // b". With an indent of 0 or less the text is not split, which is why "a\r\n" keeps its CR and
  // gives "a\r". Surround adds one line feed before and one after the result.
  const Case cases[] = {
      {"nothing", std::nullopt, 2, false, ""},
      {"nothing, surround", std::nullopt, 2, true, ""},
      {"empty", "", 2, false, ""},
      {"empty, surround", "", 2, true, "\n\n"},
      {"line feeds only", "\n\n", 2, false, ""},
      {"line feeds only, surround", "\n\n", 2, true, "\n\n"},
      {"empty middle line", "a\n\nb", 2, false, "  a\n  \n  b"},
      {"trailing line feeds go", "a\nb\n\n", 2, false, "  a\n  b"},
      {"surround", "a", 2, true, "\n  a\n"},
      {"wider indent", "a\nb", 4, false, "    a\n    b"},
      {"CR LF is one break", "a\r\nb", 2, false, "  a\n  b"},
      {"CR alone", "a\rb", 2, false, "  a\n  b"},
      {"vertical tab and form feed", "a\vb\fc", 1, false, " a\n b\n c"},
      {"file separator", "a\x1c" "b", 1, false, " a\n b"},
      {"next line", "a\u0085b", 1, false, " a\n b"},
      {"line separator", "a\u2028b", 1, false, " a\n b"},
      {"paragraph separator", "a\u2029b", 1, false, " a\n b"},
      {"other non-ASCII stays", "\u00e9\u2027", 1, false, " \u00e9\u2027"},
      {"indent 0 keeps a trailing CR", "a\r\n", 0, false, "a\r"},
      {"indent 0 keeps the breaks", "a\r\nb\n", 0, false, "a\r\nb"},
      {"negative indent", "a\nb", -1, true, "\na\nb\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The view points into the string held by the case, which lives in the array until the test
    // ends.
    const std::optional<std::string_view> text = c.text ? std::optional<std::string_view>(*c.text) : std::nullopt;
    EXPECT_EQ(printing::pad(text, {.indent = c.indent, .surround = c.surround}), c.expected);
    EXPECT_EQ(oru::ui::pad(text, {.indent = c.indent, .surround = c.surround}), c.expected);
  }
  // The defaults are an indent of 2 and no surrounding line feeds.
  EXPECT_EQ(printing::pad("x"), "  x");
}

}  // namespace
