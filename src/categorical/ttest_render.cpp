// The outward forms of t-test results: plain text, console drawings, text
// forms with their plain fallbacks, show, and the exports (records, a data
// table, Markdown).
#include <algorithm>
#include <exception>
#include <iostream>
#include <ostream>

#include <fmt/format.h>

#include "oru/categorical/ttest.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/ui/console.hpp"
#include "oru/ui/printing.hpp"
#include "utils/number_formats.hpp"
#include "categorical/front_internal.hpp"
#include "categorical/ttest_render_blocks.hpp"

namespace oru {

namespace {

const std::vector<std::string>& plain_headers() {
  // The order must match the cells of row_of, and the count of eight must match the separator row
  // in `markdown`. Built once and shared by reference.
  static const std::vector<std::string> h{"Group", "Level", "y_level", "Estimate", "Std Err", "CV", "Lower", "Upper"};
  return h;
}

// Both alternatives of Number are printed with `dec` fixed decimals, but an integer is passed on
// as an integer and not converted to double first. plain_number below is the form without fixed
// decimals.
std::string num_text(const Number& n, int dec) {
  if (const auto* i = std::get_if<std::int64_t>(&n)) return utils::_fmt_fixed(*i, {.dec = dec});
  return utils::_fmt_fixed(std::get<double>(n), {.dec = dec});
}

/// A number's plain text form: integers as digits, reals always with a point or an exponent.
std::string plain_number(const Number& n) {
  if (const auto* i = std::get_if<std::int64_t>(&n)) return std::to_string(*i);
  return format_real(std::get<double>(n));
}

/// Level text: every level as its value (false and 0 included, so that each
/// row says which group it is); empty only for an unset level or an empty text.
std::string level_text(const std::optional<Category>& c) {
  if (!c) return {};
  return c->str();
}
std::string level_text(const std::optional<std::string>& s) { return s ? *s : std::string(); }

/// Quoted form: texts in quotes (escaped), numbers and flags as they print.
std::string quoted(const Category& c) { return c.is_text() ? repr_text(c.as_text()) : c.str(); }

/// The domain a two-group test was run within ("region='north'"), or empty
/// for a test over all rows.
std::string domain_text(const TTestTwoGroups& tt, const char* equals) {
  // The first row with both a domain variable and a level speaks for the whole test, as its rows
  // are taken to share one domain. `equals` lets the plain heading write "region='north'" and the
  // drawing and Markdown write "region = 'north'".
  for (const auto& e : tt.estimates)
    if (e.by && e.by_level) return *e.by + equals + quoted(*e.by_level);
  return {};
}

std::vector<std::string> row_of(const TtestEst& e, int dec) {
  // One cell for each entry of plain_headers, in the same order. Labels that are unset become
  // empty cells, so the columns stay aligned. The domain is not among them and is shown by the
  // callers through domain_text.
  return {level_text(e.group),  level_text(e.group_level), level_text(e.y_level),
          num_text(e.est, dec), num_text(e.se, dec),       num_text(e.cv, dec),
          num_text(e.lci, dec), num_text(e.uci, dec)};
}

std::string strip_trailing_breaks(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// ---- console pieces ----

console::Table styled_table() {
  // The estimates table and the test statistic tables all start from these options, so a change
  // here alters each of them alike.
  console::TableOptions options;
  options.box = console::Box::HORIZONTALS;
  options.header_style = console::Style("bold");
  options.show_header = true;
  options.show_edge = false;
  options.show_lines = false;
  options.pad_edge = false;
  options.expand = false;
  options.highlight = false;
  return console::Table(std::move(options));
}

void add_text_column(console::Table& t, const std::string& h) {
  // Labels stay on one line and are cut with an ellipsis when the table is too narrow.
  t.add_column(console::Text::plain(h), console::ColumnOptions{.justify = console::Justify::left,
                                                               .no_wrap = true,
                                                               .overflow = console::Overflow::ellipsis});
}
void add_number_column(console::Table& t, const std::string& h) {
  // Numbers may wrap and are folded, not cut, since a number with some of its digits dropped would
  // read as a different number.
  t.add_column(console::Text::plain(h), console::ColumnOptions{.justify = console::Justify::right,
                                                               .no_wrap = false,
                                                               .overflow = console::Overflow::fold});
}
void add_row(console::Table& t, const std::vector<std::string>& cells) {
  std::vector<console::Renderable> r;
  r.reserve(cells.size());
  for (const auto& c : cells) r.emplace_back(console::Text::plain(c));
  t.add_row(std::move(r));
}

/// The estimates table: the optional columns present among the estimates, then the values.
console::Table estimates_table(const std::vector<TtestEst>& ests) {
  // The three flags decide both the headers and the cells of each row below; the two uses must
  // agree in order, or the cells would slide under the wrong heading. A column appears when at
  // least one row has a value, and the other rows show it blank. For an empty list all three are
  // false and just the number headers remain.
  const bool show_group = std::any_of(ests.begin(), ests.end(), [](const TtestEst& e) { return e.group.has_value(); });
  const bool show_level =
      std::any_of(ests.begin(), ests.end(), [](const TtestEst& e) { return e.group_level.has_value(); });
  const bool show_ylev = std::any_of(ests.begin(), ests.end(), [](const TtestEst& e) { return e.y_level.has_value(); });
  console::Table t = styled_table();
  if (show_group) add_text_column(t, "Group");
  if (show_level) add_text_column(t, "Level");
  if (show_ylev) add_text_column(t, "y_level");
  for (const char* h : {"Estimate", "Std Err", "CV", "Lower", "Upper"}) add_number_column(t, h);
  for (const auto& e : ests) {
    std::vector<std::string> cells;
    if (show_group) cells.push_back(level_text(e.group));
    if (show_level) cells.push_back(level_text(e.group_level));
    if (show_ylev) cells.push_back(level_text(e.y_level));
    // Pointers, because an initializer list cannot hold references; this visits the five fields
    // without copying them. Their order follows the headers above.
    for (const Number* v : {&e.est, &e.se, &e.cv, &e.lci, &e.uci}) cells.push_back(num_text(*v, 4));
    add_row(t, cells);
  }
  return t;
}

std::vector<std::string> stats_cells(const TTestStats& s) {
  // Five cells in the order t, df, p(<), p(>), p(≠), which both render methods use for their
  // headers. A change of order here has to be made in both.
  return {utils::_fmt_fixed(s.value, {.dec = 4}), num_text(s.df, 4), ttests::_fmt_p(s.p_value.less_than),
          ttests::_fmt_p(s.p_value.greater_than), ttests::_fmt_p(s.p_value.not_equal)};
}

template <class T>
int resolve_for(const T& obj, int default_) {
  // Tries the width for this object, then the one for the default alone, then the one without
  // arguments. A width of 20 or less counts as unusable in the first two steps, while the last is
  // returned whatever it is.
  const int w = ui::printing::resolve_width(obj, default_);
  if (w > 20) return w;
  const int w2 = ui::printing::resolve_width(default_);
  if (w2 > 20) return w2;
  return ui::printing::resolve_width();
}

/// The styled drawing of a record at its width, trailing line breaks removed.
template <class T>
std::string styled_text(const T& obj) {
  // An exception from `render` or from the drawing passes through to the callers, each of which
  // catches it and turns to a text form.
  const int width = ttests::_resolve_width_for(obj);
  return strip_trailing_breaks(console::render_to_string(
      obj.render(), console::RenderOptions{.width = width, .styled = true, .soft_wrap = true}));
}

/// Styled output is drawn with terminal styling, which only a terminal
/// receives; `plain` gives the plain-text form.
template <class T>
void show_record(const T& obj, std::ostream& out, bool use_rich, std::string (*plain)(const T&)) {
  // The plain form goes to the stream without write_styled and does not draw anything, so it does
  // not depend on the console code succeeding.
  if (!use_rich) {
    out << plain(obj) << "\n";
    return;
  }
  try {
    // Drawn into a string first, so that a failure writes nothing.
    const std::string text = styled_text(obj);
    console::write_styled(out, text) << "\n";
    return;
  } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): the text form below is the answer
  }
  // `to_string` tries the drawing once more and then gives its own plain text, so this line still
  // yields output when the drawing is what failed.
  console::write_styled(out, obj.to_string()) << "\n";
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared building blocks

namespace ttests {

std::string _fmt_p(double p, double small) {
  // With small = 0.001, p = 0.0004 prints as "<0.001" and p = 0.0312 as "0.0312"; p equal to
  // `small` takes the fixed form. A NaN compares false and so goes to the fixed format too, not to
  // the "<" form.
  if (p < small) return "<" + fmt::format("{:g}", small);
  return utils::_fmt_fixed(p, {.dec = 4});
}

std::vector<TtestEst> _iter_estimates_sorted(const std::vector<TtestEst>& ests, const std::string& group_var,
                                             const std::vector<Category>& order) {
  // Tested before the size of `order`, so a test without estimates gives no rows whatever its
  // levels are. With estimates, `order` must hold exactly two levels.
  if (ests.empty()) return {};
  if (order.size() < 2) throw ValueError(fmt::format("not enough values to unpack (expected 2, got {})", order.size()));
  if (order.size() > 2) throw ValueError("too many values to unpack (expected 2)");
  const Category& g1 = order[0];
  const Category& g2 = order[1];
  std::vector<TtestEst> first;
  std::vector<TtestEst> second;
  std::vector<TtestEst> rest;
  // Rows are split into those of the first level, those of the second, and the rest, and no row is
  // dropped. This keeps the levels in the order of the test, which need not be alphabetical: with
  // order {"b", "a"}, rows a, b and one of another variable come out as b, a, other.
  for (const auto& e : ests) {
    // The variable must match as well as the level, so that a row of another variable with an
    // equal level lands in `rest`.
    const bool of_var = e.group && *e.group == group_var;
    if (of_var && e.group_level && *e.group_level == g1) {
      first.push_back(e);
    } else if (of_var && e.group_level && *e.group_level == g2) {
      second.push_back(e);
    } else {
      rest.push_back(e);
    }
  }
  using Key = std::tuple<std::string, std::string, std::string>;
  // Within a part the outcome level decides first, then the group name and level. All are compared
  // as text, so "10" sorts before "2", and a row without an outcome level sorts as "None".
  auto key = [](const TtestEst& e) {
    return Key(e.y_level ? e.y_level->str() : std::string("None"), level_text(e.group), level_text(e.group_level));
  };
  std::vector<TtestEst> out;
  out.reserve(ests.size());
  for (auto* part : {&first, &second, &rest}) {
    // The sort is stable, so rows with equal keys keep the order in which they came.
    std::stable_sort(part->begin(), part->end(), [&](const TtestEst& a, const TtestEst& b) { return key(a) < key(b); });
    out.insert(out.end(), part->begin(), part->end());
  }
  return out;
}

std::vector<std::vector<std::string>> _rows_for_plain(const TTestOneGroup& tt, int dec) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(tt.estimates.size());
  // One-sample rows keep their stored order; there are no two levels to arrange them by.
  for (const auto& e : tt.estimates) rows.push_back(row_of(e, dec));
  return rows;
}

std::vector<std::vector<std::string>> _rows_for_plain(const TTestTwoGroups& tt, int dec) {
  // Has to precede the test of `groups`: without estimates there is nothing to order, so unset
  // groups are no error then.
  if (tt.estimates.empty()) return {};
  if (!tt.groups) throw ValueError("not enough values to unpack (expected 2, got 0)");
  std::vector<std::vector<std::string>> rows;
  for (const auto& e : _iter_estimates_sorted(tt.estimates, tt.groups->var, tt.groups->levels))
    rows.push_back(row_of(e, dec));
  return rows;
}

std::string _render_plain_table(const std::vector<std::string>& headers,
                                const std::vector<std::vector<std::string>>& rows) {
  return detail::plain_table(headers, rows);
}

std::string _stats_summary_line(const TTestOneGroup& tt) {
  // The empty result tells callers to leave out the line together with the break before it.
  if (!tt.stats) return {};
  const TTestStats& s = *tt.stats;
  return "t=" + utils::_fmt_fixed(s.value, {.dec = 4}) + ", df=" + num_text(s.df, 4) +
         ", p(two-sided)=" + _fmt_p(s.p_value.not_equal) + ", p(<)=" + _fmt_p(s.p_value.less_than) +
         ", p(>)=" + _fmt_p(s.p_value.greater_than);
}

std::string _stats_summary_line(const TTestTwoGroups& tt) {
  if (!tt.stats) return {};
  std::vector<std::string> parts;
  // Adds one segment per variance assumption that is present. Unlike the one-sample line, it gives
  // the two-sided p-value alone; the one-sided ones appear in the drawing.
  auto part = [&](const char* label, const std::optional<TTestStats>& s) {
    if (!s) return;
    parts.push_back(std::string(label) + "t=" + utils::_fmt_fixed(s->value, {.dec = 4}) + ", df=" + num_text(s->df, 4) +
                    ", p(two-sided)=" + _fmt_p(s->p_value.not_equal));
  };
  part("equal-var: ", tt.stats->equal_var);
  part("unequal-var: ", tt.stats->unequal_var);
  std::string out;
  // The separator goes before every segment but the first, so a single assumption prints without "
  // | ". If neither is present the result is empty, as when there are no statistics.
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? " | " : "") + parts[i];
  return out;
}

std::string _plain_one_sample(const TTestOneGroup& tt) {
  // The hypothesized mean is written as given, so an integer 0 shows as "0", whereas the drawing
  // shows it with four decimals. The table and summary use the default decimals of the helpers.
  std::string out = "One-sample t-test \u00b7 y='" + tt.y + "' \u00b7 H0: \u03bc = " + plain_number(tt.mean_h0) +
                    " \u00b7 \u03b1=" + format_real(tt.alpha) + "\n" +
                    _render_plain_table(plain_headers(), _rows_for_plain(tt));
  const std::string summary = _stats_summary_line(tt);
  if (!summary.empty()) out += "\n" + summary;
  return out;
}

std::string _plain_two_sample(const TTestTwoGroups& tt) {
  // The heading indexes both levels, so the count is tested here and not left to the callers: this
  // function does not run the full validation itself.
  if (!tt.groups || tt.groups->levels.size() != 2)
    throw ValueError(fmt::format("{} values to unpack (expected 2)",
                                 tt.groups && tt.groups->levels.size() > 2 ? "too many" : "not enough"));
  const GroupLevels& g = *tt.groups;
  // The heading names the domain because the table has no column for it; without this, the tests
  // of different domains would look alike.
  const std::string domain = domain_text(tt, "=");
  std::string out = "Two-sample t-test (" + std::string(tt.paired ? "paired" : "unpaired") + ") \u00b7 y='" + tt.y +
                    "' \u00b7 " + g.var + "=[" + quoted(g.levels[0]) + " vs " + quoted(g.levels[1]) + "]" +
                    (domain.empty() ? std::string() : " \u00b7 within " + domain) +
                    " \u00b7 \u03b1=" + format_real(tt.alpha) + "\n" +
                    _render_plain_table(plain_headers(), _rows_for_plain(tt));
  const std::string summary = _stats_summary_line(tt);
  if (!summary.empty()) out += "\n" + summary;
  return out;
}

// One overload per record type gives styled_text a name to call, while the template that does the
// work stays local to this file.
int _resolve_width_for(const TTestOneGroup& obj, int default_) { return resolve_for(obj, default_); }
int _resolve_width_for(const TTestTwoGroups& obj, int default_) { return resolve_for(obj, default_); }
int _resolve_width_for(const TTestResults& obj, int default_) { return resolve_for(obj, default_); }

}  // namespace ttests

// ---------------------------------------------------------------------------
// One group

console::Renderable TTestOneGroup::render() const {
  // Pieces are drawn in the order they are added, with empty texts as blank lines. Nothing is
  // validated here, since no group levels are indexed; an empty list of estimates simply draws a
  // table without rows.
  console::Group g;
  g.add(console::Text::plain("One-sample t-test", console::Style("bold")));
  g.add(console::Text::plain("Y = " + repr_text(y)));
  g.add(console::Text::plain("H\u2080: \u03bc = " + num_text(mean_h0, 4)));
  g.add(console::Text::plain(""));
  g.add(estimates_table(estimates));
  // Without statistics both the heading and the table are left out, so no empty section is drawn.
  if (stats) {
    console::Table st = styled_table();
    for (const char* h : {"t", "df", "p(<)", "p(>)", "p(\u2260)"}) add_number_column(st, h);
    add_row(st, stats_cells(*stats));
    g.add(console::Text::plain(""));
    g.add(console::Text::plain("Test statistic", console::Style("bold")));
    g.add(std::move(st));
  }
  return g;
}

std::string TTestOneGroup::to_string() const {
  // Kept outside the `try`, so that an invalid record raises its own error. Inside, the catch
  // would swallow it and the plain text of a bad record would be returned.
  ttests::_validate_one_sample(*this);
  try {
    return styled_text(*this);
  } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): the plain text below is the answer
  }
  return ttests::_plain_one_sample(*this);
}

void TTestOneGroup::show(const TTestShowOptions& options) const { show(std::cout, options); }
void TTestOneGroup::show(std::ostream& out, const TTestShowOptions& options) const {
  // Runs before any output, so an invalid record leaves the stream untouched in both the styled
  // and the plain mode.
  ttests::_validate_one_sample(*this);
  show_record(*this, out, options.use_rich, &ttests::_plain_one_sample);
}

// ---------------------------------------------------------------------------
// Two groups

console::Renderable TTestTwoGroups::render() const {
  // Validates although `to_string` and `show` do so too, because TTestResults::render calls this
  // method directly. The lines below dereference `groups` and index two levels, which need this
  // check to have passed.
  ttests::_validate_two_sample(*this);
  const GroupLevels& gl = *groups;
  console::Group g;
  g.add(console::Text::plain(std::string("Two-sample t-test (") + (paired ? "paired" : "unpaired") + ")",
                             console::Style("bold")));
  g.add(console::Text::plain("Y = " + repr_text(y)));
  g.add(console::Text::plain("Groups: " + gl.var + " = [" + quoted(gl.levels[0]) + " vs " + quoted(gl.levels[1]) +
                             "]"));
  if (const std::string domain = domain_text(*this, " = "); !domain.empty())
    g.add(console::Text::plain("Domain: " + domain));
  g.add(console::Text::plain(""));
  // The same ordering as in the plain table, so rows follow the level order shown in the "Groups"
  // line.
  g.add(estimates_table(ttests::_iter_estimates_sorted(estimates, gl.var, gl.levels)));
  // `stats` may be set with neither variance form in it; testing both members avoids a heading
  // above an empty table.
  if (stats && (stats->equal_var || stats->unequal_var)) {
    console::Table st = styled_table();
    add_text_column(st, "Assumption");
    for (const char* h : {"t", "df", "p(<)", "p(>)", "p(\u2260)"}) add_number_column(st, h);
    // The pairs hold pointers to the optionals, so `*s` is the optional to test and `**s` the
    // statistics. The equal-variance row comes first when both are present.
    for (const auto& [label, s] : {std::pair{"equal var", &stats->equal_var}, {"unequal var", &stats->unequal_var}}) {
      if (!*s) continue;
      // The label fills the "Assumption" column, which stats_cells does not supply; with it the
      // row has six cells for six headers.
      std::vector<std::string> cells{label};
      for (auto& c : stats_cells(**s)) cells.push_back(std::move(c));
      add_row(st, cells);
    }
    g.add(console::Text::plain(""));
    g.add(console::Text::plain("Test statistic(s)", console::Style("bold")));
    g.add(std::move(st));
  }
  return g;
}

std::string TTestTwoGroups::to_string() const {
  ttests::_validate_two_sample(*this);
  try {
    return styled_text(*this);
  } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): the plain text below is the answer
  }
  return ttests::_plain_two_sample(*this);
}

void TTestTwoGroups::show(const TTestShowOptions& options) const { show(std::cout, options); }
void TTestTwoGroups::show(std::ostream& out, const TTestShowOptions& options) const {
  ttests::_validate_two_sample(*this);
  show_record(*this, out, options.use_rich, &ttests::_plain_two_sample);
}

// ---------------------------------------------------------------------------
// The collection

console::Renderable TTestResults::render() const {
  console::Group content;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (i > 0) content.add(console::Text::plain(""));
    // Both record types have a `render`, so one generic lambda serves either. An invalid two-group
    // item throws here and the whole drawing is given up.
    console::Renderable r = std::visit([](const auto& t) { return t.render(); }, items_[i]);
    content.add(console::Padding(std::move(r), console::Edges{.left = 2}));
  }
  return ui::printing::make_panel({console::Renderable(std::move(content))}, "t-test results", *this, "ttest");
}

std::string TTestResults::to_string() const {
  try {
    return styled_text(*this);
  } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): the plain text below is the answer
  }
  // The fallback loses the panel but not necessarily the styling, since each item's `to_string`
  // tries its own drawing first. It also validates, so an invalid item that stopped the drawing
  // raises its error from here. An empty collection gives an empty text.
  std::string out;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (i > 0) out += "\n\n";
    out += std::visit([](const auto& t) { return t.to_string(); }, items_[i]);
  }
  return out;
}

// The stream operators go through `to_string`, so printing an invalid record with `<<` raises the
// same error as converting it.
std::ostream& operator<<(std::ostream& os, const TTestOneGroup& t) { return console::write_styled(os, t.to_string()); }
std::ostream& operator<<(std::ostream& os, const TTestTwoGroups& t) { return console::write_styled(os, t.to_string()); }
std::ostream& operator<<(std::ostream& os, const TTestResults& t) { return console::write_styled(os, t.to_string()); }

// ---------------------------------------------------------------------------
// Export

namespace {

ValueDict estimate_record(const TtestEst& e) {
  // Integers stay integers and reals stay reals, unlike the text forms, which round. Unset labels
  // become an empty Value instead of being skipped, so each record has the same keys in the same
  // order and the records line up as columns of a frame.
  auto num = [](const Number& n) {
    if (const auto* i = std::get_if<std::int64_t>(&n)) return Value(*i);
    return Value(std::get<double>(n));
  };
  auto cat = [](const std::optional<Category>& c) { return c ? c->to_value() : Value(); };
  auto txt = [](const std::optional<std::string>& s) { return s ? Value(*s) : Value(); };
  ValueDict d;
  d.set("y", Value(e.y));
  d.set("y_level", cat(e.y_level));
  d.set("group", txt(e.group));
  d.set("group_level", cat(e.group_level));
  // The domain has its own two entries here, whereas the printed tables show it in a heading or
  // not at all.
  d.set("by", txt(e.by));
  d.set("by_level", cat(e.by_level));
  d.set("est", num(e.est));
  d.set("se", num(e.se));
  d.set("cv", num(e.cv));
  d.set("lci", num(e.lci));
  d.set("uci", num(e.uci));
  return d;
}

std::string markdown(const std::vector<std::vector<std::string>>& rows, const std::string& summary) {
  // Joins cells into one table row: {"a", "b"} gives "| a | b |". Cell text goes in unchanged.
  auto line = [](const std::vector<std::string>& cells) {
    std::string s = "| ";
    for (std::size_t i = 0; i < cells.size(); ++i) s += (i ? " | " : "") + cells[i];
    return s + " |";
  };
  std::string out = line(plain_headers());
  // One "---" for each of the eight plain headers. A column added there needs one more here, or
  // the text is no longer read as a table.
  out += "\n| --- | --- | --- | --- | --- | --- | --- | --- |";
  for (const auto& r : rows) out += "\n" + line(r);
  // The blank line ends the table, so that the summary is not taken for another row of it.
  if (!summary.empty()) out += "\n\n" + summary;
  return out;
}

}  // namespace

std::vector<ValueDict> ttest_to_records(const TTestOneGroup& tt, const TTestRecordsOptions& options) {
  std::vector<ValueDict> out;
  out.reserve(tt.estimates.size());
  for (const auto& e : tt.estimates) {
    ValueDict d = estimate_record(e);
    // Facts about the whole test are repeated on every row, after the estimate's own entries. With
    // no estimates there are no rows, and these facts do not appear either.
    if (options.include_meta) {
      d.set("kind", Value("one"));
      d.set("alpha", Value(tt.alpha));
      // Keeps the alternative held by the Number, so an integer mean is exported as an integer.
      d.set("mean_h0", std::holds_alternative<std::int64_t>(tt.mean_h0) ? Value(std::get<std::int64_t>(tt.mean_h0))
                                                                        : Value(std::get<double>(tt.mean_h0)));
    }
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<ValueDict> ttest_to_records(const TTestTwoGroups& tt, const TTestRecordsOptions& options) {
  std::vector<ValueDict> out;
  out.reserve(tt.estimates.size());
  // Records keep the stored order of the estimates and need no valid pair of groups, in contrast
  // to the printed and Markdown tables, which sort by the two levels.
  for (const auto& e : tt.estimates) {
    ValueDict d = estimate_record(e);
    if (options.include_meta) {
      d.set("kind", Value("two"));
      d.set("alpha", Value(tt.alpha));
      d.set("paired", Value(tt.paired));
      // The entry is set even without groups, to an empty Value, so the keys do not differ between
      // tests.
      d.set("group_var", tt.groups ? Value(tt.groups->var) : Value());
    }
    out.push_back(std::move(d));
  }
  return out;
}

// Frames are built from the records with the default record options, so their columns follow the
// keys set in ttest_to_records.
frame::DataFrame ttest_to_frame(const TTestOneGroup& tt) { return frame::DataFrame::from_rows(ttest_to_records(tt)); }
frame::DataFrame ttest_to_frame(const TTestTwoGroups& tt) { return frame::DataFrame::from_rows(ttest_to_records(tt)); }

std::string ttest_to_markdown(const TTestOneGroup& tt, const TTestMarkdownOptions& options) {
  // No validation happens on this path: a test without estimates gives the two header lines alone,
  // followed by the summary if there are statistics.
  return markdown(ttests::_rows_for_plain(tt, options.dec), ttests::_stats_summary_line(tt));
}
std::string ttest_to_markdown(const TTestTwoGroups& tt, const TTestMarkdownOptions& options) {
  // _rows_for_plain raises a ValueError when there are estimates but not exactly two group levels.
  std::string out = markdown(ttests::_rows_for_plain(tt, options.dec), ttests::_stats_summary_line(tt));
  // A test run within a domain says which one above its table.
  if (const std::string domain = domain_text(tt, " = "); !domain.empty()) out = "Domain: " + domain + "\n\n" + out;
  return out;
}

}  // namespace oru
