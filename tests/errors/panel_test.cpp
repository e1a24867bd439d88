// The console drawing of an error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oru/errors/base_errors.hpp"
#include "oru/errors/dimension_errors.hpp"
#include "oru/ui/console.hpp"
#include "oru/ui/printing.hpp"

namespace {

using oru::OruError;

// Raw-string goldens start with a line feed after R"( for readability.
std::string golden(const char* text) { return std::string(text + 1); }

// Draws without styling at a width limit of 60. The box shrinks to its content, so the limit only
// matters for longer texts.
std::string plain(const OruError& e) { return oru::console::render_to_string(e.render(), {.width = 60}); }

TEST(ErrorPanel, PlainDrawings) {
  struct Case {
    const char* name;
    OruError error;
    std::string expected;
  };
  // Widths count terminal cells, and the cross mark takes two: the header of the first row is 16
  // cells, plus one space of padding on each side, which gives the 18 dashes. Rows are drawn in a
  // fixed order with expected before got, although the options name got first. Labels are padded
  // to the longest, expected, so values start in one column.
  const std::vector<Case> cases = {
      {"no context: header and body only", OruError("T", "D"), golden(R"(
╭──────────────────╮
│ ❌ T [ORU_ERROR] │
│ D                │
╰──────────────────╯)")},
      {"empty expected adds no row", OruError("T", "D", {.expected = ""}), golden(R"(
╭──────────────────╮
│ ❌ T [ORU_ERROR] │
│ D                │
╰──────────────────╯)")},
      {"context rows in order, labels beside values",
       OruError("Bad", "Line one.\nLine two.", {.code = "C", .where = "a.b", .param = "p", .got = 3,
                                                 .expected = "x", .hint = "Do this.", .docs_url = "https://d"}),
       golden(R"(
╭────────────────────╮
│ ❌ Bad [C]         │
│ Line one.          │
│ Line two.          │
│ where    a.b       │
│ param    p         │
│ expected x         │
│ got      3         │
│ hint     Do this.  │
│ docs     https://d │
╰────────────────────╯)")},
  };
  for (const Case& c : cases) EXPECT_EQ(plain(c.error), c.expected) << c.name << "\n" << plain(c.error);
}

TEST(ErrorPanel, StyledDrawingUsesTheErrorStyles) {
  const OruError e("T", "D", {.hint = "h", .docs_url = "https://d"});
  // The width must match the one in plain, or the final comparison of the two drawings would fail
  // for long texts.
  const std::string styled = oru::ui::printing::render_styled_to_str(e, 60);
  EXPECT_NE(styled.find("\x1b[31m\u256D"), std::string::npos) << styled;            // red border
  EXPECT_NE(styled.find("\x1b[1;31m\u274C T"), std::string::npos) << styled;        // bold red title
  EXPECT_NE(styled.find("\x1b[2m [ORU_ERROR]\x1b[0m"), std::string::npos) << styled;  // dim code
  EXPECT_NE(styled.find("\x1b[32mh\x1b[0m"), std::string::npos) << styled;          // green hint
  EXPECT_NE(styled.find("\x1b]8;;https://d"), std::string::npos) << styled;         // docs as a link
  // Stripping has to remove the link sequences as well as the colours, because the plain drawing
  // shows the bare address.
  EXPECT_EQ(oru::console::strip_ansi(styled), plain(OruError("T", "D", {.hint = "h", .docs_url = "https://d"})));
}

TEST(ErrorPanel, OverridesReachTheStyles) {
  const OruError e("T", "D", {.panel_border_override = "green", .title_style_override = "blue"});
  const std::string styled = oru::ui::printing::render_styled_to_str(e, 60);
  EXPECT_NE(styled.find("\x1b[32m\u256D"), std::string::npos) << styled;
  // The override replaces the whole title style, bold included: the sequence is 34 alone, not
  // 1;34.
  EXPECT_NE(styled.find("\x1b[34m\u274C T"), std::string::npos) << styled;
  // Families draw the same way.
  const auto d = oru::DimensionError::empty_estimates("x");
  EXPECT_NE(plain(d).find("No estimates to display [EMPTY_ESTIMATES]"), std::string::npos);
}

TEST(ErrorPanel, FallsBackToTheTextForm) {
  // A title style that is no style cannot be drawn: the text form stands in.
  const OruError e("T", "D", {.title_style_override = "not-a-style"});
  const oru::console::Renderable r = e.render();
  // Fatal on purpose, since the next line dereferences the pointer. A bad style must not make
  // render throw.
  ASSERT_NE(r.as_text(), nullptr);
  EXPECT_EQ(r.as_text()->str(), e.to_string());
}

}  // namespace
