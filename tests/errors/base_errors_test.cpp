/*
 * Checks OruError as a shared error record that can be rendered in many ways: plain text, one-line
 * summary, short representation, JSON mapping, ANSI, Markdown and HTML. The constructor takes a
 * title, a detail and an options aggregate; the renderers then read the same fields but apply
 * their own length limits and their own rules for unset or empty values. Copies refer to one
 * record, so a setter called on a copy is visible through the original. Most renderings are
 * compared as whole strings, spaces and line feeds included, so a layout change has to be made in
 * the tables as well.
 */
#include "oru/errors/base_errors.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "errors/text_util.hpp"

namespace {

using oru::ErrorOptions;
using oru::OruError;
using oru::Value;
using oru::ValueDict;

// Builds runs of exact length for both sides of a cut-off. The parentheses matter: braces would
// select the character-list constructor.
std::string repeat(char c, std::size_t n) { return std::string(n, c); }

// ---- construction and identity ------------------------------------------------------

TEST(OruError, BareErrorDefaults) {
  const OruError e("Bad thing", "It broke.");
  EXPECT_EQ(e.code(), "ORU_ERROR");
  // to_string() matches text() with an indent of 2 and surround on: the line feeds at both ends
  // come from surround, the two spaces from the indent.
  EXPECT_EQ(e.to_string(), "\n  \u274C Bad thing [ORU_ERROR]\n  It broke.\n");
  EXPECT_STREQ(e.what(), e.to_string().c_str());
  EXPECT_EQ(e.summary(), "ORU_ERROR: Bad thing \u2014 It broke.");
  EXPECT_EQ(e.repr(), "OruError(title='Bad thing', detail='It broke.', code='ORU_ERROR')");
  // Unset fields stay in the mapping as null, so a reader finds the same keys for each error. The
  // HTTP status is not among them.
  EXPECT_EQ(e.to_dict().dump(),
            R"({"error":{"code":"ORU_ERROR","title":"Bad thing","detail":"It broke.","where":null,"param":null,)"
            R"("expected":null,"got":null,"hint":null,"docs_url":null,"extra":null}})");
  EXPECT_EQ(e.http_status(), 400);
  EXPECT_FALSE(e.panel_border_override());
}

TEST(OruError, CopiesShareOneRecordAndCompareByIdentity) {
  const OruError a("T", "D");
  const OruError b("T", "D");
  // Same title and detail, yet not equal: equality asks whether two objects share a record, not
  // whether their fields match.
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a == a);

  OruError original("T", "D");
  try {
    // Throwing copies the object, and the handler copies it again, so the setters below act two
    // copies away from original and must still reach it.
    throw original;
  } catch (const OruError& caught) {
    OruError copy = caught;  // the copy a handler keeps
    EXPECT_TRUE(copy == original);
    copy.set_code("CHANGED").set_where("x.y");
  }
  EXPECT_EQ(original.code(), "CHANGED");
  EXPECT_EQ(original.where(), "x.y");
}

// A pointer from what() has to outlive a later setter and a second what() call. Rebuilding the
// message in the same buffer would leave the earlier pointer dangling or showing the new text.
TEST(OruError, WhatStaysValidAfterAFieldChanges) {
  OruError e("T", "first");
  const char* before = e.what();
  e.set_detail("second");
  const char* after = e.what();
  // Both pointers are read only now, after the second what() call, because a reused buffer would
  // show up only at this point.
  EXPECT_EQ(std::string(before), "\n  \u274C T [ORU_ERROR]\n  first\n");
  EXPECT_EQ(std::string(after), "\n  \u274C T [ORU_ERROR]\n  second\n");
}

TEST(OruError, NullGotOrExpectedCountsAsUnset) {
  // A null Value means "not given", unlike an empty string, which counts as a given expected value
  // in the tables below. Designated initializers must follow declaration order, hence got before
  // expected here, although the renderings print expected first.
  const OruError e("T", "D", {.got = Value(), .expected = Value(nullptr)});
  EXPECT_FALSE(e.got());
  EXPECT_FALSE(e.expected());
}

TEST(OruError, CatchableAsStandardException) {
  try {
    // Caught by base reference, so the object is not sliced and what() still returns the formatted
    // message.
    throw OruError("T", "D");
  } catch (const std::exception& ex) {
    EXPECT_NE(std::string(ex.what()).find("T [ORU_ERROR]"), std::string::npos);
  }
}

// ---- text ----------------------------------------------------------------------------

TEST(OruError, TextForms) {
  // 120 characters is the longest got that text() prints whole. One more and it keeps 117 plus the
  // ellipsis, so the result drops to 118 characters.
  const std::string got120 = repeat('g', 120);
  const std::string got121 = repeat('g', 121);
  struct Case {
    const char* name;
    OruError error;
    int indent;
    bool surround;
    std::string expected;
  };
  // Empty where, param, hint and docs_url are treated as absent, but an empty expected still
  // prints its label. Indentation goes only to lines with visible content: with indent 2, the
  // detail line of three spaces stays three spaces and the empty one stays empty. Values print in
  // their own text form, such as True and ['a', 1.0].
  const std::vector<Case> cases = {
      {"every field", OruError("Bad", "Detail.", {.code = "C", .where = "a.b", .param = "p", .got = 3, .expected = "x",
                                                  .hint = "Do this.", .docs_url = "https://d"}),
       2, true,
       "\n  \u274C Bad [C]\n  Detail.\n  - where: a.b\n  - param: p\n  - expected: x\n  - got: 3\n"
       "  Hint: Do this.\n  Docs: https://d\n"},
      {"no indent, no surround", OruError("T", "D", {.where = "w"}), 0, false, "\u274C T [ORU_ERROR]\nD\n- where: w"},
      {"negative indent adds nothing", OruError("T", "D"), -3, false, "\u274C T [ORU_ERROR]\nD"},
      {"empty where, param, hint and docs give no line",
       OruError("T", "D", {.where = "", .param = "", .hint = "", .docs_url = ""}), 0, false, "\u274C T [ORU_ERROR]\nD"},
      {"empty expected still gives its line", OruError("T", "D", {.expected = ""}), 0, false,
       "\u274C T [ORU_ERROR]\nD\n- expected: "},
      {"got of 120 characters whole", OruError("T", "D", {.got = got120}), 0, false,
       "\u274C T [ORU_ERROR]\nD\n- got: " + got120},
      {"got of 121 characters cut to 117 and an ellipsis", OruError("T", "D", {.got = got121}), 0, false,
       "\u274C T [ORU_ERROR]\nD\n- got: " + repeat('g', 117) + "\u2026"},
      {"blank lines in the detail stay blank", OruError("T", "a\n\n   \nb"), 2, false,
       "  \u274C T [ORU_ERROR]\n  a\n\n   \n  b"},
      {"empty detail line stays empty", OruError("T", "", {.hint = "h"}), 2, false,
       "  \u274C T [ORU_ERROR]\n\n  Hint: h"},
      {"values in their text form", OruError("T", "D", {.got = Value::list({"a", 1.0}), .expected = true}), 0, false,
       "\u274C T [ORU_ERROR]\nD\n- expected: True\n- got: ['a', 1.0]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.text(c.indent, c.surround), c.expected) << c.name;
  }
}

TEST(OruError, Summaries) {
  struct Case {
    const char* name;
    OruError error;
    std::string expected;
  };
  // The first row sets docs_url, extra and http_status as well, and none of them may appear in the
  // summary. An empty expected keeps its bracket, with a space after the label.
  const std::vector<Case> cases = {
      {"every part", OruError("Bad", "Detail.", {.code = "C", .where = "a.b", .param = "p", .got = 3,
                                                  .expected = "x", .hint = "Do this.", .docs_url = "https://d",
                                                  .extra = ValueDict{{"k", 1}}, .http_status = 500}),
       "C: Bad \u2014 Detail. [at a.b] [param p] [expected x] [got 3] \u2192 Do this."},
      {"empty where and hint leave no part", OruError("T", "D", {.where = "", .hint = ""}),
       "ORU_ERROR: T \u2014 D"},
      {"empty expected", OruError("T", "D", {.expected = ""}), "ORU_ERROR: T \u2014 D [expected ]"},
      {"long got cut like text", OruError("T", "D", {.got = repeat('x', 121)}),
       "ORU_ERROR: T \u2014 D [got " + repeat('x', 117) + "\u2026]"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.summary(), c.expected) << c.name;
}

// ---- short representation ------------------------------------------------------------------

TEST(OruError, ShortRepresentations) {
  // The limit of 80 applies to the quoted form. 79 letters plus two quotes make 81, so the result
  // is the opening quote, 78 letters and the ellipsis; the closing quote is cut away.
  const std::string title79 = repeat('t', 79);
  ValueDict big;
  // {'k': '<196 x>'}: 201 characters in its short representation.
  big.set("k", repeat('x', 192));
  // Seven characters before the run and two after it turn 192 into 201, one over the limit for
  // extra. The assertion is fatal because the row built on this size would prove nothing if the
  // size were off.
  ASSERT_EQ(Value(big).repr().size(), 201U);
  ValueDict fits;
  // One letter fewer gives 200 characters, the longest extra that is shown.
  fits.set("k", repeat('x', 191));
  struct Case {
    const char* name;
    OruError error;
    std::string expected;
  };
  // Title and got are shortened when too long, but extra is shown whole or dropped, so no
  // half-printed dictionary appears. Unlike in text(), an empty where is printed here, which tells
  // it apart from an unset one. A status of 404 shows, while the default of 400 leaves no item in
  // the other rows.
  const std::vector<Case> cases = {
      {"title of 79 characters is cut", OruError(title79, "D"),
       "OruError(title='" + repeat('t', 78) + "\u2026, detail='D', code='ORU_ERROR')"},
      {"empty where shows, unset does not", OruError("T", "D", {.where = ""}),
       "OruError(title='T', detail='D', code='ORU_ERROR', where='')"},
      {"items in order, expected before got",
       OruError("T", "D", {.code = "C", .where = "w", .param = "p", .got = 1, .expected = 2, .hint = "h",
                           .docs_url = "u", .extra = ValueDict{{"a", 1}}, .http_status = 404}),
       "OruError(title='T', detail='D', code='C', where='w', param='p', expected=2, got=1, hint='h', docs_url='u', "
       "extra={'a': 1}, http_status=404)"},
      {"empty extra is left out", OruError("T", "D", {.extra = ValueDict{}}),
       "OruError(title='T', detail='D', code='ORU_ERROR')"},
      {"extra of 201 characters is left out whole", OruError("T", "D", {.extra = big}),
       "OruError(title='T', detail='D', code='ORU_ERROR')"},
      {"extra of 200 characters shows", OruError("T", "D", {.extra = fits}),
       "OruError(title='T', detail='D', code='ORU_ERROR', extra=" + Value(fits).repr() + ")"},
      {"long got cut at 80", OruError("T", "D", {.got = repeat('g', 100)}),
       "OruError(title='T', detail='D', code='ORU_ERROR', got='" + repeat('g', 78) + "\u2026)"},
      {"style overrides never show", OruError("T", "D", {.panel_border_override = "green"}),
       "OruError(title='T', detail='D', code='ORU_ERROR')"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.repr(), c.expected) << c.name;
}

// ---- mapping form --------------------------------------------------------------------------

TEST(OruError, MappingForms) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    OruError error;
    const char* key;
    nlohmann::ordered_json expected;
  };
  // got becomes a string, cut so that the ellipsis fits within 120: 121 characters give 119 plus
  // the ellipsis, not the 117 that text() keeps. expected keeps its type, so a tuple of 1 and 2.5
  // turns into a JSON array of numbers. An empty extra is written as null, the same as an unset
  // one.
  const std::vector<Case> cases = {
      {"got of 121 characters cut to 119 and an ellipsis", OruError("T", "D", {.got = repeat('g', 121)}), "got",
       repeat('g', 119) + "\u2026"},
      {"got of 120 characters whole", OruError("T", "D", {.got = repeat('g', 120)}), "got", repeat('g', 120)},
      {"got as its text", OruError("T", "D", {.got = Value::list({1, "a"})}), "got", "[1, 'a']"},
      {"expected kept as a value", OruError("T", "D", {.expected = Value::tuple({1, 2.5})}), "expected",
       nlohmann::ordered_json::array({1, 2.5})},
      {"empty extra is null", OruError("T", "D", {.extra = ValueDict{}}), "extra", nullptr},
      {"extra copied", OruError("T", "D", {.extra = ValueDict{{"path", "a.csv"}, {"n", 2}}}), "extra",
       nlohmann::ordered_json::parse(R"({"path":"a.csv","n":2})")},
  };
  for (const Case& c : cases) {
    // d is const, so operator[] cannot insert a missing key as it would on a mutable object; the
    // keys read below have to exist.
    const auto d = c.error.to_dict();
    ASSERT_EQ(d.size(), 1U);
    EXPECT_EQ(d["error"][c.key], c.expected) << c.name;
  }
  // A non-finite real stays a real in the mapping and is written as null.
  const auto d = OruError("T", "D", {.expected = nan}).to_dict();
  // NaN differs from itself, so an equality check could not confirm it. The null appears only when
  // dump() writes the text, as JSON has no form for NaN.
  EXPECT_TRUE(std::isnan(d["error"]["expected"].get<double>()));
  EXPECT_NE(d.dump().find("\"expected\":null"), std::string::npos);
  // Keys in their fixed order.
  std::vector<std::string> keys;
  for (const auto& [k, v] : d["error"].items()) keys.push_back(k);
  // The whole list is compared, so an added, missing or moved key fails. Here expected comes
  // before got, as in the printed forms.
  EXPECT_EQ(keys, (std::vector<std::string>{"code", "title", "detail", "where", "param", "expected", "got", "hint",
                                            "docs_url", "extra"}));
}

TEST(OruError, ShortAndEscapeHelpers) {
  EXPECT_EQ(oru::errors_detail::_short(Value()), "None");
  // The ellipsis counts towards the limit: a limit of n keeps n - 1 characters, so 1 leaves the
  // ellipsis alone, and 12345 at limit 3 becomes "12" plus the ellipsis.
  EXPECT_EQ(oru::errors_detail::_short("ab", 1), "\u2026");
  EXPECT_EQ(oru::errors_detail::_short("ab", 2), "ab");
  EXPECT_EQ(oru::errors_detail::_short("\u00e9\u00e9\u00e9", 2), "\u00e9\u2026");  // code points, not bytes
  EXPECT_EQ(oru::errors_detail::_short(12345, 3), "12\u2026");
  // Null escapes to nothing, whereas _short turns it into "None".
  EXPECT_EQ(oru::errors_detail::_escape(Value()), "");
  // The ampersand has to be replaced before the other characters, or the entities just produced
  // would be escaped a second time. Text that already looks escaped is not recognised, so "&lt;"
  // comes out as "&amp;lt;". Single quotes stay as they are.
  EXPECT_EQ(oru::errors_detail::_escape("&lt; <a href=\"x\">'q'</a>"),
            "&amp;lt; &lt;a href=&quot;x&quot;&gt;'q'&lt;/a&gt;");
  EXPECT_EQ(oru::errors_detail::_escape(2.0), "2.0");
}

// ---- ANSI and Markdown -------------------------------------------------------------------

TEST(OruError, AnsiForms) {
  // Bold title and dim code, each closed by its own reset so that the style does not run on into
  // the following text.
  const std::string head = "\x1b[1m\u274C T\x1b[0m  \x1b[2m[C]\x1b[0m";
  struct Case {
    const char* name;
    OruError error;
    std::string expected;
  };
  // Context and hint have fixed places, and an empty one still takes up a line when something
  // follows. Trailing whitespace is removed only at the very end of the output: "D  " alone loses
  // its spaces, but keeps them before a docs line, which then follows after four line feeds. got
  // is cut sooner than in text(): 80 characters stay whole, 81 become 77 plus the ellipsis.
  const std::vector<Case> cases = {
      {"title, detail and code only: two lines", OruError("T", "D", {.code = "C"}), head + "\nD"},
      {"hint without context keeps the empty context line", OruError("T", "D", {.code = "C", .hint = "h"}),
       head + "\nD\n\n\x1b[32mHint:\x1b[0m h"},
      {"context parts joined by a middle dot",
       OruError("T", "D", {.code = "C", .where = "w", .param = "p", .got = 1, .expected = "e"}),
       head + "\nD\n\x1b[2mat\x1b[0m w \u00B7 \x1b[2mparam\x1b[0m p \u00B7 \x1b[2mexpected\x1b[0m e \u00B7 "
              "\x1b[2mgot\x1b[0m 1"},
      {"got of 80 characters whole", OruError("T", "D", {.code = "C", .got = repeat('g', 80)}),
       head + "\nD\n\x1b[2mgot\x1b[0m " + repeat('g', 80)},
      {"got of 81 characters cut to 77", OruError("T", "D", {.code = "C", .got = repeat('g', 81)}),
       head + "\nD\n\x1b[2mgot\x1b[0m " + repeat('g', 77) + "\u2026"},
      {"trailing spaces of a last detail are removed", OruError("T", "D  ", {.code = "C"}), head + "\nD"},
      {"trailing spaces stay before a docs line", OruError("T", "D  ", {.code = "C", .docs_url = "u"}),
       head + "\nD  \n\n\n\x1b[33mDocs:\x1b[0m u"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.ansi(), c.expected) << c.name;
}

TEST(OruError, MarkdownForms) {
  struct Case {
    const char* name;
    OruError error;
    std::string expected;
  };
  // Field values sit in backticks, so an empty expected leaves an empty pair while an empty where
  // drops its bullet. got follows the mapping's limit, 119 plus the ellipsis for 121 characters.
  // The hint is a block quote and the docs address a link.
  const std::vector<Case> cases = {
      {"bare", OruError("T", "D"), "**\u274C T** `[ORU_ERROR]`\nD"},
      {"everything", OruError("T", "D", {.code = "C", .where = "w", .param = "p", .got = 1, .expected = "e",
                                         .hint = "h", .docs_url = "u"}),
       "**\u274C T** `[C]`\nD\n- **where**: `w`\n- **param**: `p`\n- **expected**: `e`\n- **got**: `1`\n"
       "> \U0001F4A1 **Hint:** h\n[Docs](u)"},
      {"empty where gives no bullet, empty expected an empty one", OruError("T", "D", {.where = "", .expected = ""}),
       "**\u274C T** `[ORU_ERROR]`\nD\n- **expected**: ``"},
      {"got of 121 characters cut to 119", OruError("T", "D", {.got = repeat('g', 121)}),
       "**\u274C T** `[ORU_ERROR]`\nD\n- **got**: `" + repeat('g', 119) + "\u2026`"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.markdown(), c.expected) << c.name;
}

// ---- HTML ----------------------------------------------------------------------------

TEST(OruError, HtmlTemplateKeepsItsLines) {
  // Parts that are not set leave their indentation and line feed behind: four lines of eight
  // spaces inside the list for the optional bullets, and two of six spaces after it for hint and
  // docs link. Trimming these lines, here or in the template, breaks the comparison.
  const std::string expected =
      "\n"
      "<div role=\"alert\" class=\"rounded-xl border border-rose-200 bg-white p-4 text-rose-800 shadow-sm\">\n"
      "  <div class=\"flex items-start gap-3\">\n"
      "    <div class=\"mt-1\">\u274C</div>\n"
      "    <div class=\"flex-1\">\n"
      "      <p class=\"font-semibold\">T <span class=\"text-slate-500\">[ORU_ERROR]</span></p>\n"
      "      <p class=\"text-sm mt-1\">D</p>\n"
      "      <ul class=\"text-sm text-slate-700 mt-2 space-y-1\">\n"
      "        \n"
      "        \n"
      "        \n"
      "        \n"
      "      </ul>\n"
      "      \n"
      "      \n"
      "    </div>\n"
      "  </div>\n"
      "</div>\n";
  EXPECT_EQ(OruError("T", "D").html(), expected);
}

TEST(OruError, HtmlEscapesEveryValue) {
  struct Case {
    const char* name;
    OruError error;
    std::string fragment;
  };
  const std::vector<Case> cases = {
      {"title", OruError("a<b", "D"), "<p class=\"font-semibold\">a&lt;b <span"},
      {"code, which can carry caller text", OruError("T", "D", {.code = "<X&>"}), "[&lt;X&amp;&gt;]</span>"},
      {"where", OruError("T", "D", {.where = "w<"}), "<li><span class=\"text-slate-500\">Where:</span> w&lt;</li>"},
      {"param", OruError("T", "D", {.param = "p\""}),
       "<li><span class=\"text-slate-500\">Param:</span> p&quot;</li>"},
      {"expected", OruError("T", "D", {.expected = ""}), "<li><span class=\"text-slate-500\">Expected:</span> </li>"},
      {"got escaped after the cut", OruError("T", "D", {.got = repeat('<', 121)}),
       "<li><span class=\"text-slate-500\">Got:</span> " + [] {
         // The cut counts raw characters and escaping follows: 121 signs shrink to 119, each then
         // written as the four characters of "&lt;". In the opposite order the limit would count
         // entity characters and could split one in the middle.
         std::string s;
         for (int i = 0; i < 119; ++i) s += "&lt;";
         return s;
       }() + "\u2026</li>"},
      {"hint", OruError("T", "D", {.hint = "use <b>"}),
       "      <p class=\"text-sm mt-2\"><span class=\"font-semibold text-teal-700\">Hint:</span> use &lt;b&gt;</p>\n"},
      {"https link", OruError("T", "D", {.docs_url = "https://x.org/?a=1&b=\"2\""}),
       "      <a href=\"https://x.org/?a=1&amp;b=&quot;2&quot;\" "
       "class=\"text-sm text-blue-700 underline mt-2 inline-block\">Docs</a>\n"},
      {"http link, any case", OruError("T", "D", {.docs_url = "HTTP://x"}), "<a href=\"HTTP://x\" class="},
      {"script address is not a link", OruError("T", "D", {.docs_url = "javascript:alert(1)"}),
       "      <a class=\"text-sm text-blue-700 underline mt-2 inline-block\">Docs</a>\n"},
      {"address with a leading blank is not a link", OruError("T", "D", {.docs_url = " https://x"}),
       "      <a class=\"text-sm text-blue-700 underline mt-2 inline-block\">Docs</a>\n"},
  };
  for (const Case& c : cases) {
    const std::string html = c.error.html();
    // Only the fragment is searched for, so the whole page is printed on failure to show what came
    // out instead.
    EXPECT_NE(html.find(c.fragment), std::string::npos) << c.name << "\n" << html;
  }
  // Stronger than the table rows: finding the bare anchor does not exclude a target elsewhere, so
  // here the whole output must be free of "href".
  EXPECT_EQ(OruError("T", "D", {.docs_url = "javascript:x"}).html().find("href"), std::string::npos);
}

}  // namespace
