// Column description: the cell formatters, the print width, the sectioned
// panel (golden texts at 88 and 120 characters) and the plain fallback.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/describe_access.hpp"
#include "core/describe_steps.hpp"
#include "oru/core/describe.hpp"
#include "oru/ui/console.hpp"
#include "oru/ui/printing.hpp"
#include "support/process_state.hpp"

namespace oru {
namespace {

using MT = MeasurementType;
using oru_test::EnvGuard;
using DescribeAccess = detail::DescribeResultAccess;

// Builds a UTC time point from calendar parts, down to the microsecond. The tests pass a fixed
// time so the generated_at line of the expected panels never depends on the clock.
DescribeResult::TimePoint at(int y, unsigned m, unsigned d, int hh, int mm, int ss, int us) {
  using namespace std::chrono;
  // Converting the calendar date to sys_days gives a whole number of days since 1970-01-01, to
  // which the time of day can then be added as plain durations.
  const sys_days date = year_month_day{year{y}, month{m}, std::chrono::day{d}};
  return time_point_cast<microseconds>(date + hours{hh} + minutes{mm} + seconds{ss} + microseconds{us});
}

// Fills the fields that the records of all kinds share. R appears in no parameter, so callers must
// name it, as in base<DescribeNominal>. Whatever a caller leaves alone keeps its default, and an
// unset statistic is what the panel prints as a dash.
template <class R>
R base(std::string name, MT t, std::int64_t n, std::int64_t miss) {
  R r;
  r.name = std::move(name);
  r.mtype = t;
  r.n = n;
  r.n_missing = miss;
  return r;
}

/// One item of every kind, with the edge cells: a truncated level list with
/// a missing level, an ordinal without levels, an unset true row, no time zone.
DescribeResult every_kind() {
  // The figures are picked for how they print in the 120 panel: 2512.345678 is cut to six
  // significant digits as 2512.35, 1.5e-7 becomes 1.5e-07, 0.0 loses its decimals and 2.5e6 turns
  // into 2.5e+06.
  auto cont = base<DescribeContinuous>("income", MT::CONTINUOUS, 120, 3);
  cont.mean = 2512.345678;
  cont.std = 1.5e-7;
  cont.min = 0.0;
  cont.p25 = 10.25;
  cont.p50 = 2000.0;
  cont.p75 = 3000.5;
  cont.max = 2.5e6;
  cont.sum = 293944.444;
  // With just the mean set, the other statistics in the age row come out as dashes.
  auto disc = base<DescribeDiscrete>("age", MT::DISCRETE, 120, 0);
  disc.mean = 41.5;
  auto nom = base<DescribeNominal>("region", MT::NOMINAL, 120, 4);
  // Shares print as percentages with two decimals: 1/3 gives 33.33% and 1/30 gives 3.33%. The
  // level held as Value() is the missing one and prints as None.
  nom.levels = {{"north", 60.0, 0.5}, {"south", 40.0, 1.0 / 3.0}, {Value(), 4.0, 1.0 / 30.0}};
  nom.n_levels = 3;
  nom.mode = Value("north");
  // The flag adds the ellipsis after the first level in the top column. It is set by hand here and
  // does not follow from the three levels above.
  nom.truncated = true;
  // Every row of this column is missing, so its level count prints as 0 and both mode and top
  // print as dashes.
  auto ord = base<DescribeOrdinal>("grade", MT::ORDINAL, 120, 120);
  auto flag = base<DescribeBoolean>("member", MT::BOOLEAN, 120, 0);
  // true_ stays unset on purpose: its cell must show a dash, not 0 / 0.00%.
  flag.false_ = Freq{false, 120.0, 1.0};
  auto text = base<DescribeString>("comment", MT::STRING, 120, 7);
  text.n_unique = 95;
  // A shortest length of zero is a real value and must print as 0, unlike an unset one.
  text.len_min = 0;
  text.len_max = 240;
  auto when = base<DescribeDatetime>("visit", MT::DATETIME, 120, 1);
  // A Date value counts days since 1970-01-01, so 19724 is 2024-01-02 and prints without a time.
  when.min = TemporalValue{TemporalValue::Kind::Date, 19724, std::nullopt};
  // A Datetime value counts microseconds. This one lies half a second past 12:00:00 and the
  // fraction is dropped in the panel. The zone in the value yields the +00:00 suffix, while the tz
  // column reads the record's own field, which is unset, hence the dash.
  when.max = TemporalValue{TemporalValue::Kind::Datetime, 1'717'243'200'500'000LL, std::string("UTC")};
  // The items are deliberately out of section order. The panel must group them by kind, so age,
  // the last item, joins income under Numeric, and within a section the order of the items is
  // kept.
  return DescribeResult{.items = {text, cont, nom, flag, ord, when, disc},
                        .weighted = true,
                        .weight_col = "wt",
                        .drop_nulls = true,
                        .top_k = 10,
                        .percentiles = {0.25, 0.75},
                        .generated_at = at(2025, 3, 4, 10, 11, 12, 345678)};
}

// Removes the terminal styling so that the panel can be compared with the golden texts character
// by character.
std::string plain(const DescribeResult& r) { return console::strip_ansi(r.to_string()); }

// At 88 characters the numeric table does not fit, so its columns are squeezed: names and types
// are cut with an ellipsis, while headers and numbers wrap onto a second line, as in 2512. above
// 35. The other tables fit and keep their natural widths. Spaces before the right border are part
// of the comparison, so an editor must not touch them.
const char* const kGolden88 =
    R"(╭────────────────────────────────────── Describe ──────────────────────────────────────╮
│ Columns: 7                                                                           │
│ Weighted: True (weight_col=wt)                                                       │
│ drop_nulls: True                                                                     │
│ percentiles: (0.25, 0.75)                                                            │
│ generated_at: 2025-03-04T10:11:12+00:00                                              │
│                                                                                      │
│ Numeric                                                                              │
│                                                                                      │
│   name   type     n   mis    mean     std   min    p25   p50     p75     max     sum │
│                         s                                                            │
│   ────────────────────────────────────────────────────────────────────────────────── │
│   inc…   Con…   120     3   2512.   1.5e-     0   10.2   200   3000.   2.5e+   29394 │
│                                35      07            5     0       5      06       4 │
│   age    Dis…   120     0    41.5       —     —      —     —       —       —       — │
│                                                                                      │
│ Categorical                                                                          │
│                                                                                      │
│   name     type        n   miss   levels   mode    top                               │
│   ──────────────────────────────────────────────────────────────────────             │
│   region   nominal   120      4        3   north   north: 60 (50.00%)  …             │
│                                                    south: 40 (33.33%)                │
│                                                    None: 4 (3.33%)                   │
│   grade    ordinal   120    120        0   —       —                                 │
│                                                                                      │
│ Boolean                                                                              │
│                                                                                      │
│   name       n   miss   False (count / prop)   True (count / prop)                   │
│   ────────────────────────────────────────────────────────────────                   │
│   member   120      0          120 / 100.00%                     —                   │
│                                                                                      │
│ String                                                                               │
│                                                                                      │
│   name        n   miss   unique   shortest   longest                                 │
│   ──────────────────────────────────────────────────                                 │
│   comment   120      7       95          0       240                                 │
│                                                                                      │
│ Datetime                                                                             │
│                                                                                      │
│   name      n   miss          min                         max   tz                   │
│   ────────────────────────────────────────────────────────────────                   │
│   visit   120      1   2024-01-02   2024-06-01T12:00:00+00:00    —                   │
╰──────────────────────────────────────────────────────────────────────────────────────╯)";

// With 120 characters allowed, the numeric table needs no wrapping. The width is a limit and not a
// fixed size: the panel closes around its widest row and ends up 107 characters wide.
const char* const kGolden120 =
    R"(╭─────────────────────────────────────────────── Describe ────────────────────────────────────────────────╮
│ Columns: 7                                                                                              │
│ Weighted: True (weight_col=wt)                                                                          │
│ drop_nulls: True                                                                                        │
│ percentiles: (0.25, 0.75)                                                                               │
│ generated_at: 2025-03-04T10:11:12+00:00                                                                 │
│                                                                                                         │
│ Numeric                                                                                                 │
│                                                                                                         │
│   name     type           n   miss      mean       std   min     p25    p50      p75       max      sum │
│   ───────────────────────────────────────────────────────────────────────────────────────────────────── │
│   income   Continuous   120      3   2512.35   1.5e-07     0   10.25   2000   3000.5   2.5e+06   293944 │
│   age      Discrete     120      0      41.5         —     —       —      —        —         —        — │
│                                                                                                         │
│ Categorical                                                                                             │
│                                                                                                         │
│   name     type        n   miss   levels   mode    top                                                  │
│   ──────────────────────────────────────────────────────────────────────                                │
│   region   nominal   120      4        3   north   north: 60 (50.00%)  …                                │
│                                                    south: 40 (33.33%)                                   │
│                                                    None: 4 (3.33%)                                      │
│   grade    ordinal   120    120        0   —       —                                                    │
│                                                                                                         │
│ Boolean                                                                                                 │
│                                                                                                         │
│   name       n   miss   False (count / prop)   True (count / prop)                                      │
│   ────────────────────────────────────────────────────────────────                                      │
│   member   120      0          120 / 100.00%                     —                                      │
│                                                                                                         │
│ String                                                                                                  │
│                                                                                                         │
│   name        n   miss   unique   shortest   longest                                                    │
│   ──────────────────────────────────────────────────                                                    │
│   comment   120      7       95          0       240                                                    │
│                                                                                                         │
│ Datetime                                                                                                │
│                                                                                                         │
│   name      n   miss          min                         max   tz                                      │
│   ────────────────────────────────────────────────────────────────                                      │
│   visit   120      1   2024-01-02   2024-06-01T12:00:00+00:00    —                                      │
╰─────────────────────────────────────────────────────────────────────────────────────────────────────────╯)";

// Checks one result at the default width, at a width set in code, and through the stream operator.
TEST(DescribeRender, SectionedPanelAtBothWidths) {
  // Clears the variable first, since a width set in the environment that runs the tests would
  // otherwise change the layout.
  EnvGuard env{{"ORU_PRINT_WIDTH", std::nullopt}};
  const DescribeResult r = every_kind();
  // With neither source set, the width is 88.
  EXPECT_EQ(plain(r), kGolden88);
  const std::string styled = r.to_string();
  EXPECT_NE(styled.find("\x1b["), std::string::npos);  // styled for a terminal
  // The text ends at the closing border, which leaves the line break to whoever prints it.
  EXPECT_NE(styled.back(), '\n');
  // PRINT_WIDTH belongs to the class and not to r, so the new width applies to every result in the
  // process until it is reset.
  DescribeResult::PRINT_WIDTH.set(120);
  EXPECT_EQ(plain(r), kGolden120);
  // Resetting does double duty: the stream check below expects 88 again, and later tests in the
  // same process must not inherit 120. The checks above are EXPECT and not ASSERT, so a mismatch
  // still reaches this line.
  DescribeResult::PRINT_WIDTH.set(std::nullopt);
  std::ostringstream os;
  // Streaming must give the same panel as to_string, once the styling is stripped.
  os << r;
  EXPECT_EQ(console::strip_ansi(os.str()), kGolden88);
}

// Pins the empty lines between header and sections, and the header text for options left at their
// defaults.
TEST(DescribeRender, HeaderAndSectionSpacing) {
  EnvGuard env{{"ORU_PRINT_WIDTH", std::nullopt}};
  const auto t = at(2025, 3, 4, 10, 11, 12, 0);
  // No items: the header lines, one empty line, no section.
  const DescribeResult empty{.items = {}, .weighted = false, .weight_col = "w", .percentiles = {}, .generated_at = t};
  // The box shrinks to its longest line, here generated_at. drop_nulls was not given and shows its
  // default of True, and an empty list of percentiles prints as a bare pair of parentheses.
  EXPECT_EQ(plain(empty),
            "╭─────────────── Describe ────────────────╮\n"
            "│ Columns: 0                              │\n"
            "│ Weighted: False (weight_col=w)          │\n"
            "│ drop_nulls: True                        │\n"
            "│ percentiles: ()                         │\n"
            "│ generated_at: 2025-03-04T10:11:12+00:00 │\n"
            "│                                         │\n"
            "╰─────────────────────────────────────────╯");
  // A categorical section alone opens with its own empty line after the header's.
  auto nom = DescribeNominal{};
  nom.name = "g";
  // A single percentile prints with a trailing comma, (0.5,), in the way Python writes a tuple of
  // one element.
  const DescribeResult cat{.items = {nom}, .weight_col = "", .percentiles = {0.5}, .generated_at = t};
  const std::string text = plain(cat);
  EXPECT_NE(text.find("│ Weighted: False "), std::string::npos);
  EXPECT_NE(text.find("│ percentiles: (0.5,) "), std::string::npos);
  // The offset +00:00 is the last text of the header, so the slice from here to the section title
  // holds just the line end, the empty lines and their borders.
  const auto header_end = text.find("+00:00");
  const auto title = text.find("Categorical");
  const std::string between = text.substr(header_end, title - header_end);
  std::size_t lines = 0;
  // Adds one for each line break. The border characters in the slice do not matter to the count.
  for (const char c : between) lines += c == '\n';
  EXPECT_EQ(lines, 3U);  // end of header line, two empty lines
}

// The fallback carries the header lines alone: no border, no tables for the three items, and no
// line break at the end. The fraction of a second is dropped here as in the panel.
TEST(DescribeRender, PlainFallback) {
  const DescribeResult r{.items = {DescribeContinuous{}, DescribeBoolean{}, DescribeString{}},
                         .weighted = true,
                         .weight_col = "wt",
                         .drop_nulls = true,
                         .percentiles = {0.25, 0.75},
                         .generated_at = at(2025, 3, 4, 10, 11, 12, 345678)};
  EXPECT_EQ(DescribeAccess::_plain_text(r),
            "Describe\nColumns: 3\nWeighted: True (weight_col=wt)\ndrop_nulls: True\npercentiles: (0.25, 0.75)\n"
            "generated_at: 2025-03-04T10:11:12+00:00");
  // Whether the parentheses appear depends on the weight column having a name, not on the weighted
  // flag. An unweighted result with a named column, the next case, still shows it.
  const DescribeResult unnamed{.weighted = false, .weight_col = "", .percentiles = {0.5}};
  // The line breaks on both sides of the searched text make the match cover the whole line, so a
  // stray pair of parentheses would fail.
  EXPECT_NE(DescribeAccess::_plain_text(unnamed).find("\nWeighted: False\n"), std::string::npos);
  const DescribeResult named{.weighted = false, .weight_col = "wt", .percentiles = {0.5}};
  EXPECT_NE(DescribeAccess::_plain_text(named).find("\nWeighted: False (weight_col=wt)\n"), std::string::npos);
}

// Runs one set of inputs through all three cell formatters, then the date formatter through its
// own set.
TEST(DescribeRender, Formatters) {
  const std::string dash = "\u2014";
  const struct {
    std::optional<Value> x;
    // _f prints a number in compact form with up to six significant digits, _s prints the value as
    // text, and _perc multiplies by 100 and keeps two decimals. For 0.123456 the last gives
    // 12.35%. The text "2.50" is read as a number by _f and _perc but left untouched by _s, while
    // "abc" has no percentage and gives a dash. true counts as 1 except in _s.
    std::string f, s, perc;
  } cases[] = {
      {std::nullopt, dash, dash, dash},
      {Value(), dash, dash, dash},
      {Value(2.5e6), "2.5e+06", "2500000.0", "250000000.00%"},
      {Value(1.5e-7), "1.5e-07", "1.5e-07", "0.00%"},
      {Value(3.0), "3", "3.0", "300.00%"},
      {Value(0.1), "0.1", "0.1", "10.00%"},
      {Value(0.123456), "0.123456", "0.123456", "12.35%"},
      {Value(1), "1", "1", "100.00%"},
      {Value("2.50"), "2.5", "2.50", "250.00%"},
      {Value("abc"), "abc", "abc", dash},
      {Value(true), "1", "True", "100.00%"},
      {Value(std::nan("")), "nan", "nan", "nan%"},
  };
  for (const auto& c : cases) {
    // An unset optional has no value to describe, so it needs its own label.
    const std::string label = c.x ? c.x->repr() : "unset";
    EXPECT_EQ(_f(c.x), c.f) << label;
    EXPECT_EQ(_s(c.x), c.s) << label;
    EXPECT_EQ(_perc(c.x), c.perc) << label;
  }

  using K = TemporalValue::Kind;
  // Datetime counts microseconds and drops the fraction, rounding down: one microsecond before
  // 1970 is 1969-12-31T23:59:59, not 1970. Time counts nanoseconds and does keep a fraction:
  // 11,045,000,678,000 is 11045 seconds plus 678 microseconds, so 03:04:05.000678. A zero fraction
  // is left out. The offset appears just when the value has a zone.
  const struct {
    std::optional<TemporalValue> t;
    std::string want;
  } dates[] = {
      {std::nullopt, dash},
      {TemporalValue{K::Datetime, 1'704'164'645'678'000LL, std::string("UTC")}, "2024-01-02T03:04:05+00:00"},
      {TemporalValue{K::Datetime, 1'704'164'645'678'000LL, std::nullopt}, "2024-01-02T03:04:05"},
      {TemporalValue{K::Datetime, -1, std::nullopt}, "1969-12-31T23:59:59"},
      {TemporalValue{K::Date, 19724, std::nullopt}, "2024-01-02"},
      {TemporalValue{K::Time, 11'045'000'678'000LL, std::nullopt}, "03:04:05.000678"},
      {TemporalValue{K::Time, 11'045'000'000'000LL, std::nullopt}, "03:04:05"},
  };
  for (const auto& c : dates) EXPECT_EQ(_fmt_dt(c.t), c.want);
}

// Walks through the sources of the width in turn: the one set in code, then ORU_PRINT_WIDTH, then
// 88. The steps build on each other, because each leaves its setting in place for the next.
TEST(DescribeRender, PrintWidthSources) {
  const DescribeResult r{};
  EnvGuard env{{"ORU_PRINT_WIDTH", std::nullopt}};
  EXPECT_EQ(_resolve_width_for(r), 88);
  env.set("ORU_PRINT_WIDTH", "100");
  EXPECT_EQ(_resolve_width_for(r), 100);
  // One value is not a number and the other is too small to hold a panel. Both are passed over
  // without an error, and the default applies.
  for (const char* bad : {"abc", "20"}) {
    env.set("ORU_PRINT_WIDTH", bad);
    EXPECT_EQ(_resolve_width_for(r), 88) << bad;
  }
  // The environment still holds the rejected 20 at this point, so the width set in code stands in
  // for the default.
  DescribeResult::PRINT_WIDTH.set(130);
  EXPECT_EQ(_resolve_width_for(r), 130);
  DescribeResult::PRINT_WIDTH.set(20);  // ignored: the next source applies
  env.set("ORU_PRINT_WIDTH", "95");
  EXPECT_EQ(_resolve_width_for(r), 95);
  // Clears the class-wide width, which would otherwise stay at 20 for the tests that follow.
  DescribeResult::PRINT_WIDTH.set(std::nullopt);
}

}  // namespace
}  // namespace oru
