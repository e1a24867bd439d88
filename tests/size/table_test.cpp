// The calculator's result as a data table, as plain text and as a console
// drawing: row order, labels, size cells, width and panel settings.
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "common.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/size/base.hpp"
#include "oru/ui/console.hpp"
#include "size/samp_size_access.hpp"
#include "support/process_state.hpp"

namespace size_test {
namespace {

using oru::Category;
using oru::SampSize;
using oru::Value;
using Access = oru::detail::SampSizeAccess;
using Map = oru::CategoryMap<double>;

// Turns a column into text cell by cell, so labels of differing kinds, such as the integer strata
// 0, 1, 2 used further down, can be compared with plain strings in row order.
std::vector<std::string> text_column(const oru::frame::DataFrame& t, const std::string& name) {
  std::vector<std::string> out;
  for (const auto& v : t.column(name).to_values()) out.push_back(v.as_text());
  return out;
}

// A stratified one-proportion result over the given strata, in that order.
SampSize stratified_prop(const std::vector<std::string>& strata) {
  // Both maps are filled in the caller's order, so tests can tell sorted rows from rows left as
  // given.
  Map deff;
  Map p;
  for (std::size_t i = 0; i < strata.size(); ++i) {
    deff.set(strata[i], 1.0);
    // The proportion depends on position, which gives each stratum its own size: 0.1, 0.2 and 0.3
    // yield 139, 246 and 323 at a margin of 0.05. At most nine strata fit, because a tenth would
    // get p = 1.0.
    p.set(strata[i], 0.1 + 0.1 * static_cast<double>(i));
  }
  // A design effect of 1 leaves the base size unchanged while its map supplies the strata names.
  SampSize s({.deff = deff, .stratified = true});
  s.estimate_prop(p, 0.05);
  return s;
}

// A stratified two-group result with 0.5 against 0.3 in each stratum. Equal inputs give 91 per
// group everywhere, so tests built on it look at labels, row order and layout rather than at
// differing sizes.
SampSize stratified_pairs(const std::vector<std::string>& strata) {
  Map deff;
  Map p;
  for (const auto& k : strata) {
    deff.set(k, 1.0);
    p.set(k, 0.5);
  }
  SampSize s({.deff = deff, .stratified = true});
  s.compare_props(p, 0.3);
  return s;
}

// ---------------------------------------------------------------------------
// Size cells and natural keys

TEST(SizeCells, FormatTable) {
  struct Case {
    Value in;
    std::string out;
  };
  // Near-integers print without a decimal: 12 + 1e-10 gives "12", but 12 + 2e-9 is already too far
  // off and gives "12.0". Other numbers get one decimal, rounded from the stored binary value,
  // with exact ties going to the even digit: 12.25 gives "12.2" and 12.75 gives "12.8", while
  // 12.35 is stored slightly below its decimal form and gives "12.3". Negative zero and tiny
  // negatives lose their sign, numeric text is parsed first, and other text passes through.
  const std::vector<Case> cases{
      {12, "12"},       {2.5, "2.5"},     {0.25, "0.2"},    {0.05, "0.1"},           {2.95, "3.0"},
      {-0.0, "0"},      {true, "1"},      {"7", "7"},       {" 7.25 ", "7.2"},       {Value(), "None"},
      {385.0, "385"},   {0.9999999999, "1"}, {384.99999999, "385.0"}, {12.25, "12.2"}, {12.75, "12.8"},
      {12.35, "12.3"},  {-3.05, "-3.0"},  {1e20, "100000000000000000000"}, {-1e-12, "0"}, {12 + 1e-10, "12"},
      {12 + 2e-9, "12.0"}, {std::nan(""), "nan"}, {HUGE_VAL, "inf"}, {-HUGE_VAL, "-inf"}, {"abc", "abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(Access::_fmt_num(c.in), c.out) << c.in.repr();
}

// The key is a rank plus chunks. Rank 0 holds an absent stratum and the overall-like names, rank 1
// the rest. In rank 1, text and digit chunks alternate and begin with text, hence the empty chunks
// around "7"; this way text is compared with text and digits with digits at the same position.
TEST(NaturalKey, PiecesAndOrder) {
  using Chunk = SampSize::NatChunk;
  EXPECT_EQ(Access::_nat_key(std::nullopt), (SampSize::NatKey{0, {Chunk{false, ""}}}));
  EXPECT_EQ(Access::_nat_key(Category(" Overall ")), (SampSize::NatKey{0, {Chunk{false, "overall"}}}));
  EXPECT_EQ(Access::_nat_key(Category("Region10")),
            (SampSize::NatKey{1, {Chunk{false, "region"}, Chunk{true, "10"}, Chunk{false, ""}}}));
  EXPECT_EQ(Access::_nat_key(Category(7)), (SampSize::NatKey{1, {Chunk{false, ""}, Chunk{true, "7"}, Chunk{false, ""}}}));
  EXPECT_EQ(Access::_nat_key(Category("a1b22")),
            (SampSize::NatKey{1, {Chunk{false, "a"}, Chunk{true, "1"}, Chunk{false, "b"}, Chunk{true, "22"},
                                  Chunk{false, ""}}}));
  const auto key = [](const char* s) { return Access::_nat_key(Category(s)); };
  EXPECT_LT(key("region2"), key("region10"));
  EXPECT_LT(key("overall"), key("region2"));
  // Digit chunks compare by value, so leading zeros do not count.
  EXPECT_EQ(key("r01"), key("r1"));
  EXPECT_EQ(key("Region2"), key(" region2 "));
  // Overall-like names share rank 0, so their text decides among them.
  EXPECT_LT(key("all"), key("national"));
  EXPECT_LT(key("national"), key("overall"));
  EXPECT_LT(key("g9"), key("g10"));
  // These digit runs are too long for a 64-bit integer and differ only in the last digit, which a
  // double would lose. The comparison therefore has to work on the digits themselves.
  EXPECT_LT(key("a99999999999999999999998"), key("a99999999999999999999999"));
}

// ---------------------------------------------------------------------------
// The result table

TEST(SizeTable, EmptyAndOneGroup) {
  EXPECT_EQ(SampSize().to_frame().columns(), (std::vector<std::string>{"n0", "n1_fpc", "n2_deff", "n"}));
  // A stratified calculator shows its stratum column even before any estimate, so the header does
  // not depend on there being rows.
  const auto empty = SampSize({.stratified = true, .n_strata = 2}).to_frame();
  EXPECT_EQ(empty.columns(), (std::vector<std::string>{"stratum", "n0", "n1_fpc", "n2_deff", "n"}));
  EXPECT_EQ(empty.height(), 0U);

  SampSize s;
  s.estimate_prop(0.5, 0.05);
  const auto t = s.to_frame();
  EXPECT_EQ(t.columns(), (std::vector<std::string>{"n0", "n1_fpc", "n2_deff", "n"}));
  EXPECT_EQ(t.column("n").to_doubles(), (std::vector<double>{385}));
  // Asking for the stratum column on an unstratified result adds it, with "overall" as the label
  // of the single row.
  EXPECT_EQ(text_column(s.to_frame({.include_stratum = true}), "stratum"), (std::vector<std::string>{"overall"}));
}

TEST(SizeTable, NaturalOverallFirstOrder) {
  struct Case {
    std::vector<std::string> strata;
    oru::SizeTableOptions options;
    std::vector<std::string> want;
  };
  // Natural order puts region2 before region10; with natural = false the texts are compared
  // character by character, and "region10" comes first because '1' is below '2'. With
  // overall_first = false, national goes last even though it sorts before north as text. An
  // order_by that names no column raises no error and leaves the input order.
  const std::vector<Case> cases{
      {{"region10", "region2", "Region1"}, {}, {"Region1", "region2", "region10"}},
      {{"region10", "region2", "Region1"}, {.natural = false}, {"Region1", "region10", "region2"}},
      {{"north", "national"}, {}, {"national", "north"}},
      {{"north", "national"}, {.overall_first = false}, {"north", "national"}},
      {{"north", "national"}, {.ascending = false}, {"north", "national"}},
      {{"b", "overall", "a"}, {}, {"overall", "a", "b"}},
      {{"b", "overall", "a"}, {.order_by = "nothing"}, {"b", "overall", "a"}},
  };
  for (const auto& c : cases) {
    // The first expected label identifies the failing case in the test output.
    SCOPED_TRACE(c.want.front());
    EXPECT_EQ(text_column(stratified_prop(c.strata).to_frame(c.options), "stratum"), c.want);
  }
  // Sorting by a size column.
  const SampSize s = stratified_prop({"a", "b", "c"});  // p 0.1, 0.2, 0.3: n 139, 246, 323
  // The sizes already rise in input order, so it is the descending call that has to move rows.
  EXPECT_EQ(s.to_frame({.order_by = "n"}).column("n").to_doubles(), (std::vector<double>{139, 246, 323}));
  EXPECT_EQ(s.to_frame({.order_by = "n", .ascending = false}).column("n").to_doubles(),
            (std::vector<double>{323, 246, 139}));
  const auto no_stratum = s.to_frame({.include_stratum = false});
  EXPECT_FALSE(no_stratum.has_column("stratum"));
}

TEST(SizeTable, TwoGroupRows) {
  SampSize s;
  s.compare_props(0.5, 0.3);
  const auto t = s.to_frame();
  EXPECT_EQ(t.columns(), (std::vector<std::string>{"group", "n0", "n1_fpc", "n2_deff", "n"}));
  EXPECT_EQ(text_column(t, "group"), (std::vector<std::string>{"g1", "g2"}));
  // Rows are sorted by label, not kept in the order the labels were passed: control precedes
  // treatment.
  EXPECT_EQ(text_column(s.to_frame({.group_labels = std::vector<std::string>{"treatment", "control"}}), "group"),
            (std::vector<std::string>{"control", "treatment"}));
  // Exactly one label per group is required; a list of another length is rejected rather than cut
  // or padded.
  expect_error<oru::ValueError>(
      [&] { (void)s.to_frame({.group_labels = std::vector<std::string>{"a", "b", "c"}}); }, "group_labels length 3 != 2");

  const auto strat = stratified_pairs({"region10", "region2"});
  // The ascending option does not affect a stratified comparison: both values give natural stratum
  // order with g1 before g2 inside each stratum.
  for (const bool ascending : {true, false}) {
    const auto st = strat.to_frame({.ascending = ascending});
    EXPECT_EQ(text_column(st, "stratum"), (std::vector<std::string>{"region2", "region2", "region10", "region10"}));
    EXPECT_EQ(text_column(st, "group"), (std::vector<std::string>{"g1", "g2", "g1", "g2"}));
  }
}

// A stratum that is present but false-like (0, "") is that stratum; only an
// absent stratum is the overall row.
TEST(SizeTable, FalseLikeStrataKeepTheirLabel) {
  SampSize counted({.stratified = true, .n_strata = 3});
  // Stratum 0 has p = 0.5 and thus size 385, which lets the text check below recognise its row.
  counted.estimate_prop(Map{{0, 0.5}, {1, 0.1}, {2, 0.2}}, 0.05);
  EXPECT_EQ(text_column(counted.to_frame(), "stratum"), (std::vector<std::string>{"0", "1", "2"}));
  const std::string ascii = Access::_format_table_ascii(counted);
  EXPECT_EQ(ascii.find("overall"), std::string::npos) << ascii;
  // The leading newline ties the match to the start of a row. The label takes the seven cells of
  // the "stratum" header, then come two separating blanks, so eight blanks follow the "0".
  EXPECT_NE(ascii.find("\n0        385"), std::string::npos) << ascii;

  SampSize empty_key({.deff = Map{{"", 1.0}, {"b", 1.0}}, .stratified = true});
  empty_key.estimate_prop(Map{{"", 0.5}, {"b", 0.1}}, 0.05);
  EXPECT_EQ(text_column(empty_key.to_frame(), "stratum"), (std::vector<std::string>{"", "b"}));
  EXPECT_EQ(Access::_format_table_ascii(empty_key).find("overall"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Plain text

TEST(SizeAscii, Layouts) {
  EXPECT_EQ(Access::_format_table_ascii(SampSize()), "<no sizes>");
  SampSize one;
  one.estimate_prop(0.5, 0.05);
  // Each column is as wide as its longest cell or header, numbers are right-aligned, labels
  // left-aligned, and two blanks separate columns. The text ends without a newline.
  EXPECT_EQ(Access::_format_table_ascii(one),
            " n0  n1_fpc  n2_deff    n\n"
            "---  ------  -------  ---\n"
            "385     385      385  385");

  // region10 is given first and so has p = 0.1 and size 139; sorting must move the sizes together
  // with their labels.
  EXPECT_EQ(Access::_format_table_ascii(stratified_prop({"region10", "region2"})),
            "stratum    n0  n1_fpc  n2_deff    n\n"
            "--------  ---  ------  -------  ---\n"
            "region2   246     246      246  246\n"
            "region10  139     139      139  139");

  SampSize pairs;
  pairs.compare_props(0.5, 0.3);
  EXPECT_EQ(Access::_format_table_ascii(pairs),
            "group  n0  n1_fpc  n2_deff   n\n"
            "-----  --  ------  -------  --\n"
            "g1     91      91       91  91\n"
            "g2     91      91       91  91");

  const std::string strat = Access::_format_table_ascii(stratified_pairs({"b", "a"}));
  EXPECT_EQ(strat,
            "stratum  group  n0  n1_fpc  n2_deff   n\n"
            "-------  -----  --  ------  -------  --\n"
            "a        g1     91      91       91  91\n"
            "a        g2     91      91       91  91\n"
            "b        g1     91      91       91  91\n"
            "b        g2     91      91       91  91");
  EXPECT_EQ(strat.find('\t'), std::string::npos);
}

// ---------------------------------------------------------------------------
// Rendering

std::string plain(const SampSize& s) { return oru::console::strip_ansi(s.to_string()); }

// Splits at newlines and keeps empty lines. Text ending in a newline yields an extra empty last
// element, and empty text yields one empty line, so the line counts checked below also depend on
// there being no trailing newline.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const auto nl = text.find('\n', start);
    // The count must be npos on the last line; nl - start would be meaningless when no newline was
    // found.
    out.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

TEST(SizeRendering, PanelAtDefaultWidth) {
  // nullopt unsets a variable, so settings in the caller's environment cannot change the drawing.
  const oru_test::EnvGuard env{{"ORU_PRINT_PANEL", std::nullopt}, {"ORU_PRINT_WIDTH", std::nullopt}};
  // The row is 385, then 5000 * 385 / 5384 = 357.5 raised to 358, then 358 * 1.5 = 537, then 537 /
  // 0.8 = 671.25 raised to 672.
  SampSize s({.pop_size = 5000, .deff = 1.5, .resp_rate = 0.8});
  s.estimate_prop(0.5, 0.05);
  const std::string text = plain(s);
  EXPECT_EQ(text,
            "  ╭────────── Sample Size ───────────╮\n"
            "  │     n0   n1_fpc   n2_deff     n  │\n"
            "  │    ━━━━━━━━━━━━━━━━━━━━━━━━━━━━  │\n"
            "  │    385      358       537   672  │\n"
            "  ╰──────────────────────────────────╯");
  EXPECT_EQ(s.repr(), s.to_string());
  std::ostringstream os;
  // A string stream is no terminal by itself. Marking it as one makes the stream operator write
  // the same text as to_string, any escape codes included.
  oru::console::force_terminal(os) << s;
  EXPECT_EQ(os.str(), s.to_string());

  // Without a result: the header alone; stratified adds the stratum column.
  const std::string empty = plain(SampSize({.stratified = true, .n_strata = 2}));
  EXPECT_NE(empty.find("stratum   n0   n1_fpc   n2_deff   n"), std::string::npos) << empty;
  for (const auto& line : lines_of(empty)) EXPECT_EQ(line.substr(0, 2), "  ");
}

TEST(SizeRendering, StratifiedComparisonAt88) {
  const oru_test::EnvGuard env{{"ORU_PRINT_PANEL", std::nullopt}, {"ORU_PRINT_WIDTH", std::nullopt}};
  const std::string text = plain(stratified_pairs({"region10", "region2"}));
  const auto lines = lines_of(text);
  // Eight lines are the top border, header, rule, four rows and bottom border. The assertion must
  // stop the test on a mismatch, since fixed indexes are used next.
  ASSERT_EQ(lines.size(), 8U) << text;
  EXPECT_NE(lines[0].find("Sample Size"), std::string::npos);
  EXPECT_NE(lines[1].find("stratum    group   n0   n1_fpc   n2_deff    n"), std::string::npos) << text;
  EXPECT_NE(lines[3].find("region2    g1      91       91        91   91"), std::string::npos) << text;
  EXPECT_NE(lines[6].find("region10   g2"), std::string::npos) << text;
  for (const auto& line : lines) EXPECT_EQ(line.substr(0, 2), "  ");
  EXPECT_NE(text.back(), '\n');

  // At width 88 each of the two label columns is at most 17 cells wide.
  const std::string long_label = "abcdefghijklmnopqrstuvwxyz";
  const std::string wrapped = plain(stratified_pairs({long_label}));
  EXPECT_EQ(wrapped.find(long_label), std::string::npos) << wrapped;
  // The 26-letter label is folded, not shortened to fit: its first 17 letters stay together on one
  // line, and the full label no longer occurs unbroken.
  EXPECT_NE(wrapped.find(long_label.substr(0, 17)), std::string::npos) << wrapped;
}

// A stratified calculator through the whole chain (base, population
// correction, design effect, response rate), printed both ways.
TEST(SizeRendering, StratifiedFullChainPrintedBothWays) {
  const oru_test::EnvGuard env{{"ORU_PRINT_PANEL", std::nullopt}, {"ORU_PRINT_WIDTH", std::nullopt}};
  // South is listed before north in the maps, while the tables below show north first.
  SampSize s({.pop_size = Map{{"south", 1000}, {"north", 5000}},
              .deff = Map{{"south", 1.2}, {"north", 1.5}},
              .resp_rate = Map{{"south", 0.9}, {"north", 0.8}},
              .stratified = true});
  // south: 385 -> 1000 * 385 / 1384 -> 279 -> 334.8 -> 372.2
  s.estimate_prop(0.5, Map{{"south", 0.05}, {"north", 0.05}});
  // Each stage is rounded up before the next one uses it. For south, 334.8 becomes 335 and 335 /
  // 0.9 = 372.2 becomes 373; dividing the unrounded 334.8 would have given 372.
  EXPECT_EQ(Access::_format_table_ascii(s),
            "stratum   n0  n1_fpc  n2_deff    n\n"
            "-------  ---  ------  -------  ---\n"
            "north    385     358      537  672\n"
            "south    385     279      335  373");
  EXPECT_EQ(plain(s),
            "  ╭─────────────── Sample Size ────────────────╮\n"
            "  │    stratum    n0   n1_fpc   n2_deff     n  │\n"
            "  │    ━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━  │\n"
            "  │    north     385      358       537   672  │\n"
            "  │    south     385      279       335   373  │\n"
            "  ╰────────────────────────────────────────────╯");
  // south: 62 -> 1000 * 62 / 1061 -> 59 -> 70.8 -> 78.9
  s.estimate_mean(Map{{"north", 10}, {"south", 20}}, 5);
  // A new estimate replaces the previous result but keeps the population, design effect and
  // response rate. North goes 16, 5000 * 16 / 5015 = 15.95 raised to 16, then 24, then 30.
  EXPECT_EQ(Access::_format_table_ascii(s),
            "stratum  n0  n1_fpc  n2_deff   n\n"
            "-------  --  ------  -------  --\n"
            "north    16      16       24  30\n"
            "south    62      59       71  79");
  // south: 354 -> 1000 * 354 / 1353 -> 262 -> 314.4 -> 350
  s.compare_props(Map{{"north", 0.5}, {"south", 0.4}}, 0.3);
  // Each group is corrected against the whole stratum population, not half of it: north gives 5000
  // * 91 / 5090 = 89.4, raised to 90. For south, 315 / 0.9 must stay 350 and not be pushed to 351
  // by rounding up.
  EXPECT_EQ(Access::_format_table_ascii(s),
            "stratum  group   n0  n1_fpc  n2_deff    n\n"
            "-------  -----  ---  ------  -------  ---\n"
            "north    g1      91      90      135  169\n"
            "north    g2      91      90      135  169\n"
            "south    g1     354     262      315  350\n"
            "south    g2     354     262      315  350");
  EXPECT_EQ(plain(s),
            "  ╭─────────────────── Sample Size ────────────────────╮\n"
            "  │    stratum   group    n0   n1_fpc   n2_deff     n  │\n"
            "  │    ━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━  │\n"
            "  │    north     g1       91       90       135   169  │\n"
            "  │    north     g2       91       90       135   169  │\n"
            "  │    south     g1      354      262       315   350  │\n"
            "  │    south     g2      354      262       315   350  │\n"
            "  ╰────────────────────────────────────────────────────╯");
}

TEST(SizeRendering, PanelSwitchTitleAndBorder) {
  const oru_test::EnvGuard env{{"ORU_PRINT_PANEL", std::nullopt}};
  SampSize s;
  s.estimate_prop(0.5, 0.05);
  EXPECT_EQ(Access::_panel_settings_for(s), (SampSize::PanelSettings{true, "Sample Size", "cyan"}));
  struct Case {
    std::optional<std::string> env;
    bool show;
  };
  // Letter case is ignored, but blanks are not trimmed: "no " does not count as "no" and leaves
  // the panel on. Each case holds a value, which the dereferences in the messages rely on.
  for (const Case& c : {Case{"OFF", false}, Case{"0", false}, Case{"no", false}, Case{"no ", true}, Case{"yes", true},
                       Case{"1", true}}) {
    const oru_test::EnvGuard inner{{"ORU_PRINT_PANEL", c.env}};
    EXPECT_EQ(Access::_panel_settings_for(s).show, c.show) << *c.env;
    // The corner character occurs only in the panel frame, so finding it tells whether the panel
    // was really drawn.
    EXPECT_EQ(plain(s).find("╭") != std::string::npos, c.show) << *c.env;
  }
  {
    const oru_test::EnvGuard inner{{"ORU_PRINT_PANEL", "off"}};
    // The table alone, its margin of 2 and the two-blank indent kept.
    EXPECT_EQ(plain(s),
              "      n0   n1_fpc   n2_deff     n \n"
              "     ━━━━━━━━━━━━━━━━━━━━━━━━━━━━ \n"
              "     385      385       385   385 ");
  }
  // The class switch gives way to the printing module's panel switch.
  SampSize::set_print_panel(false);
  EXPECT_TRUE(Access::_panel_settings_for(s).show);
  // These setters change the class, not s, so each one is put back before the test ends; otherwise
  // later tests in the same process would draw with the altered settings.
  SampSize::set_print_panel(true);

  SampSize::set_panel_title("Plan");
  EXPECT_NE(plain(s).find("Plan"), std::string::npos);
  // Without a title the panel is drawn with no heading; it does not fall back to the default text.
  SampSize::set_panel_title(std::nullopt);
  EXPECT_EQ(plain(s).find("Sample Size"), std::string::npos);
  SampSize::set_panel_title("Sample Size");
  SampSize::set_panel_border("");
  EXPECT_EQ(Access::_panel_settings_for(s).border, "cyan");  // the theme's size border
  SampSize::set_panel_border("cyan");
}

TEST(SizeRendering, PrintWidth) {
  const SampSize s;
  struct Case {
    std::optional<std::string> env;
    int width;
  };
  // The smallest width accepted is 21. Values of 20 or less, fractions and words fall back to 88,
  // and surrounding blanks are ignored, unlike in the panel switch.
  for (const Case& c : {Case{std::nullopt, 88}, Case{"132", 132}, Case{"21", 21}, Case{"20", 88}, Case{"100.5", 88},
                       Case{"wide", 88}, Case{" 120 ", 120}}) {
    const oru_test::EnvGuard env{{"ORU_PRINT_WIDTH", c.env}};
    // The first case has no value, so value_or is needed here in place of a dereference.
    EXPECT_EQ(Access::_resolve_width_for(s), c.width) << c.env.value_or("unset");
  }
  const oru_test::EnvGuard env{{"ORU_PRINT_WIDTH", std::nullopt}};
  // With the variable unset, the class-wide width decides. Storing 20 directly is accepted but
  // ignored on reading, whereas set_default_print_width refuses the same number with an error.
  SampSize::PRINT_WIDTH.set(100);
  EXPECT_EQ(Access::_resolve_width_for(s), 100);
  SampSize::PRINT_WIDTH.set(20);
  EXPECT_EQ(Access::_resolve_width_for(s), 88);
  // Clears the class-wide width so that neither the last check nor later tests see it.
  SampSize::PRINT_WIDTH.set(std::nullopt);
  EXPECT_THROW(SampSize::set_default_print_width(20), oru::ValueError);
  // A default of 20 or less: the printing module's own default.
  EXPECT_EQ(Access::_resolve_width_for(s, 10), 120);
}

TEST(SizeRendering, StyledTableAndConsoleHook) {
  const oru_test::EnvGuard env{{"ORU_PRINT_PANEL", std::nullopt}};
  SampSize s;
  s.compare_props(0.5, 0.3);
  const auto table = s.to_styled_table("Groups");
  // One group column plus the four size columns; the two rows are the two groups.
  ASSERT_EQ(table.column_count(), 5U);
  EXPECT_EQ(table.row_count(), 2U);
  // The width is passed explicitly, so only the panel variable had to be unset for this test.
  const std::string drawn =
      oru::console::strip_ansi(oru::console::render_to_string(oru::console::Renderable(table), {.width = 88}));
  EXPECT_NE(drawn.find("Groups"), std::string::npos);
  EXPECT_NE(drawn.find("g1"), std::string::npos);
  // render() supplies the complete panel with its title, while to_styled_table gives just the
  // table under the title passed in.
  const std::string hook = oru::console::strip_ansi(oru::console::render_to_string(s.render(), {.width = 88}));
  EXPECT_NE(hook.find("Sample Size"), std::string::npos);
  EXPECT_NE(hook.find("│    g2      91       91        91   91  │"), std::string::npos) << hook;
}

TEST(SizePadding, IndentAndSurround) {
  // The final newline is dropped and blank lines are indented too. The third argument adds one
  // newline before and one after, and an indent of 0 still drops the final newline.
  EXPECT_EQ(Access::_pad_and_surround("a\n\nb\n"), "  a\n  \n  b");
  EXPECT_EQ(Access::_pad_and_surround("a\n\nb\n", 2, true), "\n  a\n  \n  b\n");
  EXPECT_EQ(Access::_pad_and_surround("a\n\nb\n", 0), "a\n\nb");
}

}  // namespace
}  // namespace size_test
