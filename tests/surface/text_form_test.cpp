// The text form of a sample (styled and plain), its print width and panel
// settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/sample_print.hpp"
#include "fixtures.hpp"
#include "oru/exceptions.hpp"
#include "oru/ui/console.hpp"
#include "oru/ui/printing.hpp"
#include "support/process_state.hpp"

namespace surface_test {

using oru_test::CaptureCerr;
using oru_test::EnvGuard;
namespace {

using oru::Design;
using oru::DesignFields;
using oru::Sample;
using oru::Value;

/// Terminal cells of a line without escape codes (every character here is one cell).
std::size_t cells(const std::string& line) {
  std::size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx, so masking with 0xC0 leaves 0x80 and they are
  // skipped. The corner U+256D is the bytes E2 95 AD: only E2 counts, which gives one cell instead
  // of three.
  for (const unsigned char c : line)
    if ((c & 0xC0U) != 0x80U) ++n;
  return n;
}

// Pass text that has gone through strip_ansi, because cells() would count the bytes of an escape
// sequence as visible. An empty text gives 0.
std::size_t widest_line(const std::string& text) {
  std::size_t w = 0;
  for (const std::string& line : split_lines(text)) w = std::max(w, cells(line));
  return w;
}

/// No width or panel setting from outside reaches the tests below.
class SampleTextForm : public ::testing::Test {
 protected:
  // The default width belongs to the class, not to one sample, so a value left by another test in
  // the same process would change the widths here.
  void SetUp() override { Sample::set_default_print_width(std::nullopt); }
  void TearDown() override {
    Sample::set_default_print_width(std::nullopt);
    // PRINT_PANEL is shared by the whole process too. PanelSwitches leaves it false after its last
    // case, and SetUp does not set it, so later tests rely on this line.
    Sample::PRINT_PANEL.store(true);
  }
  // As a member, the guard is built before SetUp and destroyed after TearDown, so both variables
  // stay unset for the whole test body. A test that needs a value puts a second guard inside a
  // narrower scope.
  EnvGuard env_{{"ORU_PRINT_WIDTH", std::nullopt}, {"ORU_PRINT_PANEL", std::nullopt}};
};

TEST_F(SampleTextForm, PlainFormLayout) {
  const Sample s = survey();
  ASSERT_EQ(s.n_columns(), 7U);
  // The whole text is compared, so padding counts: the line between the two blocks holds two
  // blanks rather than nothing, and the last line has no newline after it.
  const std::string expected =
      "  Survey Data:\n"
      "    Number of rows: 12\n"
      "    Number of columns: 7\n"
      "    Number of strata: 3\n"
      "    Number of PSUs: 6\n"
      "  \n"
      "  Survey Design:\n"
      "    Row index         : oru_row_index\n"
      "    Stratum           : region\n"
      "    PSU               : cluster\n"
      "    SSU               : None\n"
      "    Weight            : w\n"
      "    With replacement  : False\n"
      "    Prob              : None\n"
      "    Hit               : None\n"
      "    MOS               : None\n"
      "    Population size   : None\n"
      "    Replicate weights : None";
  EXPECT_EQ(oru::detail::sample_plain_text(s), expected);
}

TEST_F(SampleTextForm, CountsAndDesignValues) {
  struct Case {
    const char* name;
    Sample sample;
    std::vector<std::string> expected_lines;
  };
  // "no design" passes one column but expects two, since the sample adds oru_row_index to the
  // table.
  std::vector<Case> cases;
  cases.push_back({"no design",
                   Sample(table(R"({"a": [1, 2, 3]})")),
                   {"    Number of rows: 3", "    Number of columns: 2", "    Number of strata: None",
                    "    Number of PSUs: None", "    Stratum           : None", "    PSU               : None",
                    "    Weight            : None", "    With replacement  : False"}});
  // With no rows the counts read None rather than 0, even though the design names a stratum and a
  // PSU; the design block still shows the column names.
  cases.push_back({"no rows",
                   Sample(table(R"({"s": [], "p": []})"), Design(DesignFields{.stratum = "s", .psu = "p"})),
                   {"    Number of rows: 0", "    Number of strata: None", "    Number of PSUs: None",
                    "    Stratum           : s"}});
  // Strata are counted over the combined columns: (a, 1) and (b, 1) make 2 although u holds a
  // single value. A list of one name prints as a one-element tuple with its trailing comma, (c,).
  // The prefix rw with 2 replicates corresponds to the columns rw1 and rw2.
  cases.push_back(
      {"tuples, wr and replicate weights",
       Sample(table(R"({"r": ["a", "b"], "u": [1, 1], "c": [1, 2], "rw1": [1.0, 1.0], "rw2": [1.0, 1.0]})"),
              Design(DesignFields{.stratum = std::vector<std::string>{"r", "u"},
                                  .psu = std::vector<std::string>{"c"},
                                  .wr = true,
                                  .rep_wgts = oru::RepWeights(oru::EstMethod::BOOTSTRAP, "rw", 2)})),
       {"    Number of strata: 2", "    Number of PSUs: 2", "    Stratum           : (r, u)",
        "    PSU               : (c,)", "    With replacement  : True",
        "    Replicate weights : RepWeights(method=Bootstrap, prefix='rw', n_reps=2)"}});
  for (const Case& c : cases) {
    const std::vector<std::string> lines = split_lines(oru::detail::sample_plain_text(c.sample));
    // Whole lines are matched, indentation included, but not their order or any extra lines. The
    // exact layout is held by PlainFormLayout.
    for (const std::string& want : c.expected_lines)
      EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << c.name << ": no line '" << want << "'";
  }
}

TEST_F(SampleTextForm, StyledFormInPanel) {
  const Sample s = survey();
  const std::string text = s.to_string();
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(text.find("\x1b["), std::string::npos) << "the styled form keeps its style sequences";
  // This runs on the raw text, so the two-blank indent must come before any style sequence on the
  // line, not after it.
  for (const std::string& line : split_lines(text)) EXPECT_EQ(line.substr(0, 2), "  ") << line;

  const std::string plain = oru::console::strip_ansi(text);
  for (const char* part : {"Sample", "Survey Data:", "Number of rows: 12", "Number of columns: 7",
                           "Number of strata: 3", "Number of PSUs: 6", "Survey Design:", "Field", "Value",
                           "Row index", "oru_row_index", "Replicate weights", "\u256d", "\u2501"}) {
    EXPECT_NE(plain.find(part), std::string::npos) << part;
  }
  // No width is set on the sample, the class or the environment, so the panel may take 65 cells;
  // the other 2 are the indent in front of it.
  EXPECT_LE(widest_line(plain), 65U + 2U);

  std::ostringstream out;
  // A string stream is not a terminal, so it is marked as one to have the styled form written to
  // it. The inserted text must then equal to_string() exactly, with no newline added.
  oru::console::force_terminal(out) << s;
  EXPECT_EQ(out.str(), text);
}

TEST_F(SampleTextForm, PanelSwitches) {
  const Sample s = survey();
  struct Case {
    const char* env;  // ORU_PRINT_PANEL
    bool class_panel;
    bool panel;
  };
  // The panel needs both switches on. An off word counts in any letter case (off, OFF, No), while
  // " OFF " with its blanks is not recognised and leaves the panel on. The variable cannot turn on
  // what the class turned off: "on" with a false class switch still gives no panel.
  const std::vector<Case> cases = {
      {nullptr, true, true}, {"off", true, false}, {"OFF", true, false}, {"No", true, false},
      {"0", true, false},    {"false", true, false},
      // the shared switch does not trim blanks
      {" OFF ", true, true}, {"yes", true, true},
      // panels off for the class whatever the switch says
      {nullptr, false, false}, {"on", false, false},
  };
  for (const Case& c : cases) {
    // The guard lives for one pass of the loop, so each case starts again from the unset state of
    // the fixture.
    EnvGuard env{{"ORU_PRINT_PANEL", c.env ? std::optional<std::string>(c.env) : std::nullopt}};
    Sample::PRINT_PANEL.store(c.class_panel);
    const std::string plain = oru::console::strip_ansi(s.to_string());
    EXPECT_EQ(plain.find("\u256d") != std::string::npos, c.panel) << (c.env ? c.env : "<unset>");
    // The title goes away together with the border. The check works because the headings and the
    // table do not hold the word "Sample" themselves.
    EXPECT_EQ(plain.find("Sample") != std::string::npos, c.panel) << (c.env ? c.env : "<unset>");
    // Without the panel the headings and the table stay.
    EXPECT_NE(plain.find("Survey Design:"), std::string::npos);
    EXPECT_NE(plain.find("Replicate weights"), std::string::npos);
    for (const std::string& line : split_lines(plain)) EXPECT_EQ(line.substr(0, 2), "  ");
  }
}

TEST_F(SampleTextForm, LongValuesFoldWithinTheValueColumn) {
  // A name of 90 equal letters has no blank to break at, so it has to be cut inside the word, and
  // every piece can be found again as a run of 's'.
  const std::string long_name(90, 's');
  const std::string json = "{\"" + long_name + "\": [\"a\", \"b\"], \"p\": [1, 2]}";
  Sample s(table(json), Design(DesignFields{.stratum = long_name, .psu = "p"}));
  for (const int width : {30, 65}) {
    s.set_print_width(width);
    const std::string plain = oru::console::strip_ansi(s.to_string());
    EXPECT_LE(widest_line(plain), static_cast<std::size_t>(width) + 2U) << width;
    // The name is cut into pieces no wider than the value column allows.
    std::size_t longest_run = 0;
    std::size_t pieces = 0;
    for (const std::string& line : split_lines(plain)) {
      // Two letters are searched for, so that the single 's' in labels such as "Hit" rows or
      // "Replicate weights" is not taken for a piece of the name.
      const std::size_t start = line.find("ss");
      if (start == std::string::npos) continue;
      const std::size_t end = line.find_first_not_of('s', start);
      ++pieces;
      longest_run = std::max(longest_run, (end == std::string::npos ? line.size() : end) - start);
    }
    // At width 65 a piece holds at most 65 - 22 = 43 letters, so 90 letters need three lines (43 +
    // 43 + 4). At width 30 the limit is max(20, 8) = 20, which needs at least five.
    EXPECT_GE(pieces, 3U) << width;
    EXPECT_LE(longest_run, static_cast<std::size_t>(std::max(20, width - 22))) << width;
    // The field column never wraps: each of the eleven labels takes exactly
    // one line, cut short (with an ellipsis) on a console too narrow for it.
    const std::vector<std::string> lines = split_lines(plain);
    const auto row_index_line = std::find_if(lines.begin(), lines.end(),
                                             [](const std::string& l) { return l.find("Row index") != std::string::npos; });
    ASSERT_NE(row_index_line, lines.end());
    const std::size_t label_col = row_index_line->find("Row index");
    std::vector<std::string> labels;
    // The walk starts at the first table row and stops at the line with the panel's lower left
    // corner, so only table lines are read.
    for (auto it = row_index_line; it != lines.end() && it->find("\u2570") == std::string::npos; ++it) {
      // The label runs from the label column to the next double blank. On a line that only
      // continues a folded value the label cell is blank, so the cut is empty and the line adds no
      // label.
      const std::string cell = it->substr(label_col, it->find("  ", label_col) - label_col);
      if (!cell.empty() && cell != " ") labels.push_back(cell);
    }
    const std::vector<std::string> full = {"Row index", "Stratum", "PSU", "SSU", "Weight", "With replacement",
                                           "Prob", "Hit", "MOS", "Population size", "Replicate weights"};
    // A label that wrapped would add an entry here, and a row that got lost would remove one. This
    // must be an ASSERT because the loop below indexes labels by the positions of full.
    ASSERT_EQ(labels.size(), full.size()) << plain;
    for (std::size_t i = 0; i < full.size(); ++i) {
      std::string shown = labels[i];
      const std::string ellipsis = "\u2026";
      // The ellipsis is one character but three bytes in UTF-8, so it is compared and removed as a
      // whole string. What is left must be the beginning of the full label.
      if (shown.size() >= ellipsis.size() && shown.compare(shown.size() - ellipsis.size(), ellipsis.size(), ellipsis) == 0)
        shown.resize(shown.size() - ellipsis.size());
      EXPECT_EQ(full[i].substr(0, shown.size()), shown) << width;
    }
    if (width == 65) {
      EXPECT_NE(plain.find("Replicate weights"), std::string::npos);
      EXPECT_NE(plain.find("With replacement"), std::string::npos);
    }
  }
}

TEST_F(SampleTextForm, WidthResolution) {
  Sample a = survey();
  const Sample b = survey();
  // With nothing set anywhere, the second argument is returned as the fallback.
  EXPECT_EQ(oru::ui::printing::resolve_width(b, 65), 65);

  Sample::set_default_print_width(100);
  a.set_print_width(70);
  // The width of the sample itself (70) wins over the class default (100); b has none of its own
  // and takes 100.
  EXPECT_EQ(oru::ui::printing::resolve_width(a, 65), 70);
  EXPECT_EQ(oru::ui::printing::resolve_width(b, 65), 100);
  EXPECT_LE(widest_line(oru::console::strip_ansi(a.to_string())), 72U);
  // The class default is cleared so that the cases below show the environment variable against the
  // fallback alone.
  Sample::set_default_print_width(std::nullopt);

  struct Case {
    const char* env;
    int width;
  };
  // A variable that cannot be used is ignored without an error: "20" is not above the limit of 20,
  // and "wide" and "80.5" are not whole numbers, so all three give 65. Blanks around a number are
  // accepted, so " 90 " gives 90.
  for (const Case& c : std::vector<Case>{{"20", 65}, {"wide", 65}, {"80.5", 65}, {"80", 80}, {" 90 ", 90}}) {
    EnvGuard env{{"ORU_PRINT_WIDTH", c.env}};
    EXPECT_EQ(oru::ui::printing::resolve_width(b, 65), c.width) << c.env;
  }
}

// This test does not use the fixture, so nothing resets the class default afterwards; the last
// lines of the body must leave it unset.
TEST(SamplePrintWidth, SettersConvertAndCheck) {
  struct Case {
    Value given;
    std::optional<int> stored;  // nullopt: the setter throws
    const char* error;          // message of the failure, for both setters after the prefix
    bool type_error;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Numbers are converted before the range check: 80.9 is cut to 80, and true becomes 1, which
  // fails as too small and not as a wrong type. Text must be a whole number, so "80.5" is a type
  // error although the number 80.9 is accepted. 21 is the smallest width allowed.
  const std::vector<Case> cases = {
      {21, 21, "", false},
      {80.9, 80, "", false},
      {"100", 100, "", false},
      {" 100 ", 100, "", false},
      {20, std::nullopt, " must be > 20 characters.", false},
      {-5, std::nullopt, " must be > 20 characters.", false},
      {true, std::nullopt, " must be > 20 characters.", false},
      {"wide", std::nullopt, " must be int or None; got 'wide'", true},
      {"80.5", std::nullopt, " must be int or None; got '80.5'", true},
      {nan, std::nullopt, " must be int or None; got nan", true},
      {Value::list({1}), std::nullopt, " must be int or None; got [1]", true},
  };
  for (const Case& c : cases) {
    Sample s = survey();
    // The two starting widths differ from each other and from every stored result, so a setter
    // that did nothing, or wrote to the wrong place, would show.
    s.set_print_width(50);
    Sample::set_default_print_width(60);
    if (c.stored) {
      EXPECT_EQ(&s.set_print_width(c.given), &s);
      EXPECT_EQ(s.print_width(), c.stored) << c.given.repr();
      Sample::set_default_print_width(c.given);
      EXPECT_EQ(Sample::PRINT_WIDTH.get(), c.stored) << c.given.repr();
    } else {
      // Both setters share the end of the message and differ in the prefix. The exception type is
      // checked through the handler that catches it; an exception of some other type leaves the
      // lambda and fails the test.
      const auto check = [&](auto&& set, const std::string& prefix) {
        try {
          set();
          ADD_FAILURE() << "no failure for " << c.given.repr();
        } catch (const oru::TypeError& e) {
          EXPECT_TRUE(c.type_error) << c.given.repr();
          EXPECT_EQ(std::string(e.what()), prefix + c.error);
        } catch (const oru::ValueError& e) {
          EXPECT_FALSE(c.type_error) << c.given.repr();
          EXPECT_EQ(std::string(e.what()), prefix + c.error);
        }
      };
      check([&] { s.set_print_width(c.given); }, "print width");
      check([&] { Sample::set_default_print_width(c.given); }, "class print width");
      // A failed setter keeps the width held so far.
      EXPECT_EQ(s.print_width(), 50);
      EXPECT_EQ(Sample::PRINT_WIDTH.get(), 60);
    }
  }
  // Unset clears both.
  Sample s = survey();
  s.set_print_width(40);
  EXPECT_EQ(&s.set_print_width(std::nullopt), &s);
  EXPECT_EQ(s.print_width(), std::nullopt);
  // The width is set again so that the second way to unset, an empty Value, has something to
  // clear.
  s.set_print_width(40);
  s.set_print_width(Value());
  EXPECT_EQ(s.print_width(), std::nullopt);
  Sample::set_default_print_width(Value());
  EXPECT_EQ(Sample::PRINT_WIDTH.get(), std::nullopt);
  Sample::set_default_print_width(40);
  Sample::set_default_print_width(std::nullopt);
  EXPECT_EQ(Sample::PRINT_WIDTH.get(), std::nullopt);
}

}  // namespace
}  // namespace surface_test
