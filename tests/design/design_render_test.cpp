/*
 * Checks the text forms of a Design: the one-line repr(), the aligned plain-text listing, and the
 * boxed panel reached through to_string(), the stream operator and show(). Expected texts are
 * written out in full, so a change in spacing, field order or quoting fails here. The panel tests
 * run in a fixture because the panel's width depends on process-wide settings: a class value, a
 * module value and the environment variable ORU_PRINT_WIDTH. One shared example design feeds both
 * the plain listing and the panel, which lets their contents be compared by eye.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "oru/core/design.hpp"
#include "oru/ui/console.hpp"
#include "oru/ui/printing.hpp"
#include "core/design_access.hpp"

namespace {

using oru::Design;
using oru::detail::DesignAccess;
using oru::EstMethod;
using oru::NameSpec;
using oru::RepWeights;
using Names = std::vector<std::string>;
namespace printing = oru::ui::printing;

/// No width source but the caller's default, and restores what it changed.
class DesignRender : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied into a std::string before unsetenv, since the pointer from getenv may
    // stop being valid once the environment changes.
    if (const char* env = std::getenv("ORU_PRINT_WIDTH")) saved_env_ = env;
    ::unsetenv("ORU_PRINT_WIDTH");
    // The class and module widths are cleared here and again in TearDown; unlike the environment
    // value, what they held before is not saved.
    Design::PRINT_WIDTH.set(std::nullopt);
    printing::set_module_print_width<Design>(nullptr);
  }
  void TearDown() override {
    if (saved_env_) ::setenv("ORU_PRINT_WIDTH", saved_env_->c_str(), 1);
    Design::PRINT_WIDTH.set(std::nullopt);
    printing::set_module_print_width<Design>(nullptr);
  }

 private:
  // Holds no value when the variable was not set on entry. A variable set to an empty text still
  // counts as set and is kept as an empty string.
  std::optional<std::string> saved_env_;
};

// Splits at '\n' only, so a '\r' stays inside its line. A final line end adds no empty last line:
// "a\n" gives one line, while "a\n\nb" gives three.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Width is counted in terminal cells after colour codes are removed. Bytes would mislead, as a
// border character such as ─ takes three bytes in UTF-8 but one cell. Empty text gives 0.
int widest_line(const std::string& text) {
  int widest = 0;
  for (const std::string& line : lines_of(oru::console::strip_ansi(text)))
    widest = std::max(widest, oru::console::cell_width(line));
  return widest;
}

TEST(DesignRepr, Parts) {
  struct Case {
    Design design;
    const char* expected;
  };
  // Unset fields are left out and wr appears only when true, but rep_wgts is printed even when it
  // is None. Fields come out in repr's own order, with psu and ssu ahead of wgt, whatever the
  // order of the initializers. A name holding a single quote switches to double quotes, whereas
  // the replicate prefix stays in single quotes. The Fay coefficient is not part of this form, as
  // the row with 0.5 shows.
  const Case cases[] = {
      {Design(), "Design(rep_wgts=None)"},
      {Design({.stratum = "region", .wgt = "w", .psu = Names{"district", "village"}, .wr = true}),
       "Design(stratum='region', psu=('district', 'village'), wgt='w', wr=True, rep_wgts=None)"},
      {Design({.row_index = "oru_row_index", .wgt = "w", .rep_wgts = RepWeights(EstMethod::BRR, "brr_", 4)}),
       "Design(row_index='oru_row_index', wgt='w', rep_wgts=BRR(n_reps=4, prefix='brr_', df=None))"},
      {Design({.rep_wgts = RepWeights(EstMethod::BOOTSTRAP, "bs", 200, {.df = 150})}),
       "Design(rep_wgts=BOOTSTRAP(n_reps=200, prefix='bs', df=150))"},
      {Design({.rep_wgts = RepWeights(EstMethod::JACKKNIFE, "j'k", 5, {.fay_coef = 0.5})}),
       "Design(rep_wgts=JACKKNIFE(n_reps=5, prefix='j'k', df=None))"},
      {Design({.stratum = Names{"region"}}), "Design(stratum=('region',), rep_wgts=None)"},
      {Design({.wgt = "o'brien"}), "Design(wgt=\"o'brien\", rep_wgts=None)"},
      {Design({.wgt = "w", .wr = false}), "Design(wgt='w', rep_wgts=None)"},
      {Design({.row_index = "i",
               .stratum = "s",
               .wgt = "w",
               .prob = "p",
               .hit = "h",
               .mos = "m",
               .psu = "u",
               .ssu = "v",
               .pop_size = "n",
               .wr = true}),
       "Design(row_index='i', stratum='s', psu='u', ssu='v', wgt='w', prob='p', hit='h', mos='m', pop_size='n', "
       "wr=True, rep_wgts=None)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.design.repr(), c.expected);
}

TEST(DesignRepr, Helpers) {
  EXPECT_EQ(DesignAccess::_fmt_tuple_names(NameSpec()), "None");
  // A Design refuses an empty sequence at construction, so this form can only be tried on the
  // helper itself.
  EXPECT_EQ(DesignAccess::_fmt_tuple_names(NameSpec(Names{})), "()");
  EXPECT_EQ(DesignAccess::_fmt_tuple_names(NameSpec("a")), "a");
  // Names carry no quotes here, unlike in repr(). The trailing comma is what tells a tuple of one
  // name from a plain name.
  EXPECT_EQ(DesignAccess::_fmt_tuple_names(NameSpec(Names{"region"})), "(region,)");
  EXPECT_EQ(DesignAccess::_fmt_tuple_names(NameSpec(Names{"district", "village"})), "(district, village)");
  EXPECT_EQ(DesignAccess::_repweights_summary(Design()), "None");
  EXPECT_EQ(DesignAccess::_repweights_summary(Design({.rep_wgts = RepWeights(EstMethod::BRR, "brr_", 4)})),
            "RepWeights(method=BRR, prefix='brr_', n_reps=4, fay=0.0)");
}

// Built on the first call and then shared by the tests, so the returned reference stays valid
// between them. It leaves ssu, prob, hit, mos and pop_size unset, which puts both given values and
// None in one output.
const Design& example() {
  static const Design d({.row_index = "id",
                         .stratum = Names{"region"},
                         .wgt = "w",
                         .psu = Names{"district", "village"},
                         .wr = true,
                         .rep_wgts = RepWeights(EstMethod::BRR, "brr_", 4)});
  return d;
}

TEST(DesignPlainText, TwelveAlignedLines) {
  // Labels are padded to 17 characters, the length of "Replicate weights", so that the colons line
  // up. The text ends without a line end.
  EXPECT_EQ(oru::detail::design_plain_text(example()),
            "  Design\n"
            "    Row index        : id\n"
            "    Stratum          : (region,)\n"
            "    PSU              : (district, village)\n"
            "    SSU              : None\n"
            "    Weight           : w\n"
            "    With replacement : True\n"
            "    Prob             : None\n"
            "    Hit              : None\n"
            "    MOS              : None\n"
            "    Population size  : None\n"
            "    Replicate weights: RepWeights(method=BRR, prefix='brr_', n_reps=4, fay=0.0)");
  // With replacement is a plain bool, so an empty design prints False for it and None for the
  // rest.
  EXPECT_EQ(oru::detail::design_plain_text(Design()),
            "  Design\n"
            "    Row index        : None\n"
            "    Stratum          : None\n"
            "    PSU              : None\n"
            "    SSU              : None\n"
            "    Weight           : None\n"
            "    With replacement : False\n"
            "    Prob             : None\n"
            "    Hit              : None\n"
            "    MOS              : None\n"
            "    Population size  : None\n"
            "    Replicate weights: None");
}

TEST_F(DesignRender, GoldenAtDefaultWidth) {
  // clang-format off
  const std::string expected =
      "  ╭─────────────────────────────────── Design ───────────────────────────────────╮\n"
      "  │ Field               Value                                                    │\n"
      "  │ ──────────────────────────────────────────────────────────────────────────── │\n"
      "  │ Row index           id                                                       │\n"
      "  │ Stratum             (region,)                                                │\n"
      "  │ PSU                 (district, village)                                      │\n"
      "  │ SSU                 None                                                     │\n"
      "  │ Weight              w                                                        │\n"
      "  │ With replacement    True                                                     │\n"
      "  │ Prob                None                                                     │\n"
      "  │ Hit                 None                                                     │\n"
      "  │ MOS                 None                                                     │\n"
      "  │ Population size     None                                                     │\n"
      "  │ Replicate weights   RepWeights(method=BRR, prefix='brr_', n_reps=4, fay=0.0) │\n"
      "  ╰──────────────────────────────────────────────────────────────────────────────╯";
  // clang-format on
  const std::string text = example().to_string();
  // The panel shrinks to its content instead of filling the 120 cells allowed: borders and padding
  // take 4, the label column with its gap 20 and the replicate weights text 56, which makes 80,
  // plus 2 of indentation.
  EXPECT_EQ(oru::console::strip_ansi(text), expected);
  // Styled as on a terminal: the theme's cyan border and a bold header.
  EXPECT_NE(text.find("\x1b[36m╭"), std::string::npos);
  EXPECT_NE(text.find("\x1b[1mField"), std::string::npos);

  // The terminal form, on streams marked as terminals.
  std::ostringstream os;
  oru::console::force_terminal(os) << example();
  EXPECT_EQ(os.str(), text);
  oru::console::force_terminal(std::cout);
  ::testing::internal::CaptureStdout();
  example().show();
  const std::string shown = ::testing::internal::GetCapturedStdout();
  // The terminal mark stays on std::cout until it is taken off, so leaving it would affect later
  // tests that print there.
  oru::console::force_terminal(std::cout, false);
  // show() ends the line itself, since to_string() returns no final line end.
  EXPECT_EQ(shown, text + "\n");
}

TEST_F(DesignRender, EmptyDesignShowsNone) {
  const std::string text = oru::console::strip_ansi(Design().to_string());
  const std::vector<std::string> lines = lines_of(text);
  // Top border, header, rule, eleven fields and bottom border make 15. The assertion must stop the
  // test on a mismatch, because the lines below are read by index.
  ASSERT_EQ(lines.size(), 15U);
  EXPECT_EQ(lines[3], "  │ Row index           None  │");
  EXPECT_EQ(lines[8], "  │ With replacement    False │");
  EXPECT_EQ(lines[13], "  │ Replicate weights   None  │");
}

TEST_F(DesignRender, EveryLineIndentedAndNoTrailingLineEnd) {
  // The last two designs are the hard ones: a value that folds over several lines, and one with
  // line breaks inside it, which must neither start an unindented line nor leave a '\r' at the
  // end.
  const Design designs[] = {
      Design(),
      example(),
      Design({.stratum = std::string(300, 's'), .pop_size = "N"}),
      Design({.wgt = "a\nb\r"}),
  };
  for (const Design& d : designs) {
    const std::string text = d.to_string();
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n');
    EXPECT_NE(text.back(), '\r');
    // rfind with position 0 tests only the start of the line. Colour codes are not stripped here,
    // so the two blanks must come before any of them.
    for (const std::string& line : lines_of(text)) EXPECT_EQ(line.rfind("  ", 0), 0U) << line;
  }
}

TEST_F(DesignRender, PrintWidth) {
  // A value too long for any width: the panel fills the width, the value folds.
  const Design wide({.stratum = std::string(300, 's')});
  struct Case {
    const char* name;
    std::optional<int> class_width;
    std::optional<const char*> module_width;
    std::optional<const char*> env;
    int expected;
  };
  // The class width wins over the environment, and so does the module setting; with none of them
  // the width is 120. A width of 20 is skipped rather than raised to some minimum, so the result
  // falls back to 120.
  const Case cases[] = {
      {"default", std::nullopt, std::nullopt, std::nullopt, 120},
      {"class width", 100, std::nullopt, std::nullopt, 100},
      {"class width of 20 is passed over", 20, std::nullopt, std::nullopt, 120},
      {"class width before the environment", 100, std::nullopt, "60", 100},
      {"module setting", std::nullopt, "90", "60", 90},
      {"environment", std::nullopt, std::nullopt, "60", 60},
      {"environment of 20 is passed over", std::nullopt, std::nullopt, "20", 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row sets or clears all three sources, so that no row inherits a width from the one
    // before it.
    Design::PRINT_WIDTH.set(c.class_width);
    printing::set_module_print_width<Design>(c.module_width ? oru::Value(*c.module_width) : oru::Value());
    if (c.env) {
      ::setenv("ORU_PRINT_WIDTH", *c.env, 1);
    } else {
      ::unsetenv("ORU_PRINT_WIDTH");
    }
    // Two blanks of indentation on top of the drawing's width.
    EXPECT_EQ(widest_line(wide.to_string()), c.expected + 2);
  }
}

}  // namespace
