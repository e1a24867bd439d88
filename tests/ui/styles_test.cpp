/*
 * Checks how border, header and title styles are chosen from explicit arguments, a result's own
 * texts, the kind and the active theme, and how a feature key leads to a kind. Most tests walk a
 * table of cases, with SCOPED_TRACE naming the row that failed. The active theme is process-wide
 * and the style functions read it on each call, so a test that changes it does so through a scope
 * object that puts the old one back. The default-theme expectations hold only while that is kept
 * up.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "oru/ui/printing.hpp"
#include "oru/ui/theme.hpp"
#include "oru/ui/ui.hpp"
#include "ui/text_settings.hpp"
#include "support/process_state.hpp"
#include "fixtures.hpp"

namespace {

using oru::ui::printing::StyleOptions;
using oru::ui::printing::StyleOverrides;
using oru::ui::printing::Styles;
using oru::ui::theme::Components;
using oru::ui::theme::Theme;
using oru_test::EnvGuard;

// A result that carries its own style texts.
using oru_ui_test::Styled;
// Has no style texts of its own, so the lookup must accept such a type and use the kind and theme
// alone.
struct Unstyled {};

// Restores the active theme after a test that changes it.
class ThemeScope {
 public:
  // The old theme is copied in the initializer list, before the body replaces it. Saving after
  // `set_theme` would keep the new theme and restore nothing.
  explicit ThemeScope(Theme theme) : saved_(oru::ui::theme::THEME()) { oru::ui::theme::set_theme(std::move(theme)); }
  // A copy would set the saved theme a second time when destroyed, perhaps over a change made in
  // between.
  ThemeScope(const ThemeScope&) = delete;
  ThemeScope& operator=(const ThemeScope&) = delete;
  ~ThemeScope() { oru::ui::theme::set_theme(saved_); }

 private:
  // Held by value, so replacing the active theme leaves it intact.
  Theme saved_;
};

// The order is border, header, title. The order of the options differs: kind, title, border,
// header.
const Styles kPlain{"cyan", "bold", "bold"};
// The error kind changes all three texts, while the other kinds differ from the plain style in the
// border alone.
const Styles kError{"red", "bold red", "bold red"};

// Each text is settled on its own: an explicit option wins, then the object's text, then the
// kind's theme field. An empty text counts as not given at every step. With an object border of
// green, `.border = "blue"` gives blue, but `.border = ""` gives green.
TEST(Styles, DefaultTheme) {
  struct Case {
    const char* name;
    // A callable lets each row use a different overload: no argument, key, options, object or bare
    // overrides.
    std::function<Styles()> call;
    Styles expected;
  };
  const Case cases[] = {
      {"no arguments", [] { return oru::ui::printing::styles(); }, kPlain},
      {"feature key ttest.results", [] { return oru::ui::printing::styles("ttest.results"); }, kPlain},
      {"kind estimate", [] { return oru::ui::printing::styles({.kind = "estimate"}); }, kPlain},
      {"kind error", [] { return oru::ui::printing::styles({.kind = "error"}); }, kError},
      {"error key ignores kind",
       [] { return oru::ui::printing::styles("io.error.panel", {.kind = "estimate"}); }, kError},
      {"kind is case-sensitive", [] { return oru::ui::printing::styles({.kind = "Error"}); }, kPlain},
      {"no object, kind error", [] { return oru::ui::printing::styles(nullptr, {.kind = "error"}); }, kError},
      {"object without overrides, kind error", [] { return oru::ui::printing::styles(Unstyled{}, {.kind = "error"}); },
       kError},
      {"object border override",
       [] { return oru::ui::printing::styles(Styled{{.panel_border = "green"}}); },
       Styles{"green", "bold", "bold"}},
      {"explicit border beats the object",
       [] { return oru::ui::printing::styles(Styled{{.panel_border = "green"}}, {.border = "blue"}); },
       Styles{"blue", "bold", "bold"}},
      {"empty border counts as not given",
       [] { return oru::ui::printing::styles(Styled{{.panel_border = "green"}}, {.border = ""}); },
       Styles{"green", "bold", "bold"}},
      {"empty overrides change nothing",
       [] { return oru::ui::printing::styles(Styled{{.panel_border = "", .header_style = "", .title_style = ""}},
                                             {.kind = "error"}); },
       kError},
      {"header and title overrides over the error kind",
       [] {
         // The empty border leaves the error kind's red in place, while italic and dim each
         // replace "bold red".
         return oru::ui::printing::styles(Styled{{.panel_border = "", .header_style = "italic", .title_style = "dim"}},
                                          {.kind = "error"});
       },
       Styles{"red", "italic", "dim"}},
      {"explicit header and title win",
       [] {
         // An empty kind acts like no kind, so the border is the default cyan. The object's italic
         // and dim lose to reverse and underline.
         return oru::ui::printing::styles(Styled{{.panel_border = "", .header_style = "italic", .title_style = "dim"}},
                                          {.kind = "", .title = "underline", .border = "", .header = "reverse"});
       },
       Styles{"cyan", "reverse", "underline"}},
      {"overrides passed directly",
       [] { return oru::ui::printing::styles(StyleOverrides{.panel_border = "yellow"}); },
       Styles{"yellow", "bold", "bold"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.expected);
  }
}

// The border fields all hold different colours, so reading the wrong field shows up as a wrong
// colour. Header and title have separate fields for errors only; the other kinds share italic and
// underline.
TEST(Styles, KindsReadTheirOwnThemeFields) {
  const ThemeScope scope(Theme{Components{.panel_border = "white",
                                          .header_style = "italic",
                                          .title_style = "underline",
                                          .sample_border = "yellow",
                                          .estimate_border = "blue",
                                          .ttest_border = "green",
                                          .size_border = "magenta",
                                          .error_border = "red",
                                          .error_header_style = "bold red",
                                          .error_title_style = "dim red"}});
  struct Case {
    // Read as a feature key when `is_key` is true, otherwise passed on unchanged as the kind.
    const char* key_or_kind;
    bool is_key;
    Styles expected;
  };
  const Case cases[] = {
      {"panel", false, {"white", "italic", "underline"}},
      {"table", false, {"white", "italic", "underline"}},  // a kind is not mapped
      {"estimate", false, {"blue", "italic", "underline"}},
      {"ttest", false, {"green", "italic", "underline"}},
      {"sample", false, {"yellow", "italic", "underline"}},
      {"size", false, {"magenta", "italic", "underline"}},
      {"error", false, {"red", "bold red", "dim red"}},
      {"survey.table", true, {"blue", "italic", "underline"}},
      {"sampsize.results", true, {"magenta", "italic", "underline"}},
      {"sample.size", true, {"yellow", "italic", "underline"}},
      {"TTEST.results", true, {"green", "italic", "underline"}},
      {"", true, {"white", "italic", "underline"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key_or_kind);
    // A key is first mapped to a kind, but a kind is taken literally. So the key "survey.table"
    // gives the blue estimate border, while the unknown kind "table" ends up with the white panel
    // border.
    const Styles got = c.is_key ? oru::ui::printing::styles(std::string_view(c.key_or_kind))
                                : oru::ui::printing::styles({.kind = c.key_or_kind});
    EXPECT_EQ(got, c.expected);
  }
  // The package's styles read the general fields only.
  EXPECT_EQ(oru::ui::styles(), (Styles{"white", "italic", "underline"}));
  EXPECT_EQ(oru::ui::styles(Styled{{.panel_border = "green"}}), (Styles{"green", "italic", "underline"}));
  // Fallback works field by field: the empty border and header come from the theme, and only the
  // title is replaced.
  EXPECT_EQ(oru::ui::styles(Styled{{.panel_border = "", .header_style = "", .title_style = "dim"}}),
            (Styles{"white", "italic", "dim"}));
}

// Words are found anywhere in the key and in any case. When several occur, a fixed order decides:
// "estimate.table.error" is an error, and "sample_size" is a sample although it also contains
// "size". A key without a known word gives "panel".
TEST(Styles, FeatureKindFromKey) {
  struct Case {
    const char* key;
    const char* kind;
  };
  const Case cases[] = {
      {"", "panel"},
      {"ERROR", "error"},
      {"estimate.table.error", "error"},
      {"my_estimate", "estimate"},
      {"ttest.results", "ttest"},
      {"sampsize.results", "size"},
      {"sample_size", "sample"},
      {"Survey Table", "estimate"},
      {"describe", "panel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(oru::ui::printing::_feature_kind_from_key(c.key), c.kind);
  }
}

// Only the off words turn the panel off, in any case but without trimming, so " off" leaves it on.
// Unset and empty also mean on.
TEST(Styles, PanelEnabledReadsOruPrintPanel) {
  struct Case {
    std::optional<std::string> value;
    bool enabled;
  };
  const Case cases[] = {
      {std::nullopt, true}, {"OFF", false}, {"No", false},   {"0", false},   {"False", false},
      {" off", true},       {"off ", true}, {"1", true},     {"yes", true},  {"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    // Made inside the loop, so each row's guard ends before the next row sets its value.
    const EnvGuard env{{"ORU_PRINT_PANEL", c.value}};
    EXPECT_EQ(oru::ui::printing::panel_enabled(), c.enabled);
    // The feature key has no influence on the answer.
    EXPECT_EQ(oru::ui::printing::panel_enabled("ttest.results"), c.enabled);
  }
}

TEST(Theme, DefaultsEqualityAndPalette) {
  const Components c;
  EXPECT_EQ(c.panel_border, "cyan");
  EXPECT_EQ(c.error_header_style, "bold red");
  // Holds only if no earlier test has left another theme active.
  EXPECT_EQ(oru::ui::theme::THEME(), Theme{});

  Theme other;
  other.components.size_border = "magenta";
  EXPECT_NE(other, Theme{});
  // Equal themes must hash alike, or unordered containers could not find them.
  EXPECT_EQ(std::hash<Theme>{}(Theme{}), std::hash<Theme>{}(Theme{Components{}}));

  {
    const ThemeScope scope(other);
    EXPECT_EQ(oru::ui::theme::THEME(), other);
    EXPECT_EQ(oru::ui::printing::styles({.kind = "size"}).border, "magenta");
  }
  // The scope above has ended, so the default must be active again.
  EXPECT_EQ(oru::ui::theme::THEME(), Theme{});

  // Fatal on mismatch, because the lines below index into the palette.
  ASSERT_EQ(oru::ui::theme::PALETTE.size(), 3U);
  EXPECT_EQ(oru::ui::theme::PALETTE[0].name, "brand");
  EXPECT_EQ(oru::ui::theme::PALETTE[0].shades[2].key, "500");
  EXPECT_EQ(oru::ui::theme::PALETTE[0].shades[2].color, "#14B8A6");
  EXPECT_EQ(oru::ui::theme::PALETTE[1].shades.back().color, "#0F172A");
  ASSERT_EQ(oru::ui::theme::PALETTE[2].shades.size(), 3U);
  EXPECT_EQ(oru::ui::theme::PALETTE[2].shades[2].key, "error");
  EXPECT_EQ(oru::ui::theme::PALETTE[2].shades[2].color, "#EF4444");
}

}  // namespace
