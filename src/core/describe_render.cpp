// The text forms of a column description: the short representation, the
// cell formatters, the print width, the sectioned console panel and the
// plain fallback.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/describe_steps.hpp"
#include "frame/detail/temporal.hpp"
#include "oru/core/describe.hpp"
#include "oru/ui/console.hpp"
#include "oru/ui/printing.hpp"
#include "oru/ui/renderable.hpp"

namespace oru {

// The one shared definition of this static setting; _resolve_width_for passes the whole
// description to the shared resolver, so the setting is not read directly here.
ui::printing::PrintWidthSetting DescribeResult::PRINT_WIDTH;

namespace {

// Stands in a cell for an unset value, so that it cannot be mistaken for a zero or an empty text.
constexpr std::string_view kDash = "\u2014";
constexpr std::string_view kEllipsis = "\u2026";

std::string flag(bool b) { return b ? "True" : "False"; }

/// Reals as a parenthesised tuple: "(0.05, 0.5)", "(0.5,)", "()".
std::string real_tuple(const std::vector<double>& xs) {
  std::string out = "(";
  for (std::size_t i = 0; i < xs.size(); ++i) {
    if (i) out += ", ";
    out += format_real(xs[i]);
  }
  if (xs.size() == 1) out += ",";
  out += ")";
  return out;
}

/// A whole text read as a real (blanks around allowed), else nothing.
std::optional<double> parse_real(const std::string& s) {
  // strtod skips leading blanks itself, so only trailing ones need the loop below. It also accepts
  // "inf", "nan", exponents and hexadecimal, and reads the decimal point by the C locale.
  const char* begin = s.c_str();
  char* end = nullptr;
  const double v = std::strtod(begin, &end);
  // Nothing was consumed, as with "" or "abc"; without this test strtod's 0 would pass for a
  // value.
  if (end == begin) return std::nullopt;
  while (*end == ' ' || *end == '\t' || *end == '\n') ++end;
  // Anything left over refuses the whole text: "12 " gives 12, while "12abc" stops at the "a" and
  // gives nothing.
  if (*end != '\0') return std::nullopt;
  return v;
}

/// A value as a real: numbers and flags directly, texts when they read as one.
std::optional<double> as_real(const Value& v) {
  if (v.is_number()) return v.as_real();
  if (v.is_text()) return parse_real(v.as_text());
  return std::nullopt;
}

// Lifts an optional statistic into the optional Value that _f takes; unset stays unset and ends up
// as a dash.
std::optional<Value> opt(const std::optional<double>& x) {
  if (!x) return std::nullopt;
  return Value(*x);
}

// An empty weight name counts as no name, so weighted_line never writes an empty "(weight_col=)".
bool has_weight_col(const std::optional<std::string>& w) { return w.has_value() && !w->empty(); }

// Shared by the panel and the plain fallback so that both word it alike, for example "Weighted:
// True (weight_col=w)".
std::string weighted_line(const DescribeResult& r) {
  std::string out = "Weighted: " + flag(r.weighted);
  if (has_weight_col(r.weight_col)) out += " (weight_col=" + *r.weight_col + ")";
  return out;
}

// Pads to at least two digits, 7 to "07". Callers pass hour, minute and second parts that are not
// negative.
std::string two(std::int64_t v) { return fmt::format("{:02d}", v); }

/// "YYYY-MM-DD" of days since the epoch, for any year a count of days or
/// microseconds reaches.
std::string date_text(std::int64_t days) {
  std::string out;
  frame::detail::append_date(out, days);
  return out;
}

/// "YYYY-MM-DDTHH:MM:SS" of microseconds since the epoch (fraction dropped).
std::string datetime_text(std::int64_t micros) {
  const std::int64_t per_day = 86'400'000'000LL;
  std::int64_t days = micros / per_day;
  std::int64_t rest = micros % per_day;
  // Integer division truncates toward zero, so an instant before 1970 leaves a negative rest.
  // Borrowing a day repairs it: -1 microsecond becomes day -1 with 86'399'999'999 left, that is
  // 1969-12-31T23:59:59.
  if (rest < 0) {
    rest += per_day;
    --days;
  }
  const std::int64_t secs = rest / 1'000'000;
  // For example, 11045 seconds give 11045 / 3600 = 3, 11045 / 60 % 60 = 4 and 11045 % 60 = 5,
  // written "03:04:05".
  return date_text(days) + "T" + two(secs / 3600) + ":" + two(secs / 60 % 60) + ":" + two(secs % 60);
}

// ---- the sections ----

struct Col {
  // Only a view: the headers are string literals, which outlive every table built from them.
  std::string_view header;
  console::Justify justify;
  bool no_wrap;
  // Unset leaves the console's own default overflow in place; the Boolean section relies on this.
  std::optional<console::Overflow> overflow;
};

constexpr auto L = console::Justify::left;
constexpr auto R = console::Justify::right;
constexpr auto ELL = console::Overflow::ellipsis;
constexpr auto FOLD = console::Overflow::fold;

// Builds an empty table with the look that all sections share, so a change here alters every one
// of them. Rows are added by the caller in the order of `cols`.
console::Table section_table(const std::vector<Col>& cols, const std::string& header_style) {
  console::TableOptions o;
  o.box = console::Box::HORIZONTALS;
  o.header_style = header_style;
  o.show_header = true;
  o.show_edge = false;
  o.show_lines = false;
  o.pad_edge = false;
  o.expand = false;
  console::Table t(o);
  for (const Col& c : cols) {
    console::ColumnOptions co;
    co.justify = c.justify;
    co.no_wrap = c.no_wrap;
    if (c.overflow) co.overflow = *c.overflow;
    t.add_column(c.header, co);
  }
  return t;
}

// Turns one row of texts into plain cells, left to right. Callers list one text per column, with
// empty strings where a cell stays blank, since position alone ties a text to its header.
std::vector<console::Renderable> cells(std::initializer_list<std::string> texts) {
  std::vector<console::Renderable> out;
  out.reserve(texts.size());
  for (const std::string& s : texts) out.emplace_back(console::Text::plain(s));
  return out;
}

// A level "yes" with count 12 and proportion 0.25 reads "yes: 12 (25.00%)". The count goes through
// _f, so 1234567 is shortened to 1.23457e+06.
std::string level_line(const Freq& f) {
  return f.level.str() + ": " + _f(Value(f.count)) + " (" + _perc(Value(f.prop)) + ")";
}

// An absent side shows a dash and not "0 / 0.00%", which keeps "no figure" apart from a counted
// zero.
std::string bool_cell(const std::optional<Freq>& f) {
  if (!f) return std::string(kDash);
  return _f(Value(f->count)) + " / " + _perc(Value(f->prop));
}

}  // namespace

// The explicit return type makes the visitor yield a reference to the base part instead of a copy.
// It compiles only while every alternative derives from DescribeBase, and the reference lives no
// longer than `item`.
const DescribeBase& describe_base(const DescribeItem& item) noexcept {
  return std::visit([](const auto& rec) -> const DescribeBase& { return rec; }, item);
}

// ---------------------------------------------------------------------------
// Formatters

std::string _f(const std::optional<Value>& x) {
  if (!x || x->is_null()) return std::string(kDash);
  const std::optional<double> v = as_real(*x);
  // A text that does not read as a number is shown unchanged, so a minimum or a level count may
  // pass through here whatever its type.
  if (!v) return x->str();
  // NaN and infinities are spelled out here so that the text does not depend on the formatter,
  // which can put a sign before a NaN.
  if (std::isnan(*v)) return "nan";
  if (std::isinf(*v)) return *v > 0 ? "inf" : "-inf";
  // Six significant digits: 1234567 becomes "1.23457e+06" and 0.1 stays "0.1".
  return fmt::format("{:.6g}", *v);
}

// Makes no detour through a real, so this step does not round to six digits; the integer cells of
// the String section use it for that reason.
std::string _s(const std::optional<Value>& x) {
  if (!x || x->is_null()) return std::string(kDash);
  return x->str();
}

std::string _perc(const std::optional<Value>& x) {
  if (!x || x->is_null()) return std::string(kDash);
  const std::optional<double> v = as_real(*x);
  // Unlike _f, a text that is no number gives a dash, because a percent sign after it would mean
  // nothing.
  if (!v) return std::string(kDash);
  // The tests below look at the product, not the input: a huge finite value can overflow to
  // infinity in this multiplication.
  const double p = *v * 100.0;
  if (std::isnan(p)) return "nan%";
  if (std::isinf(p)) return p > 0 ? "inf%" : "-inf%";
  return fmt::format("{:.2f}%", p);
}

// The kind fixes the unit of the stored integer: days for a date, microseconds for a datetime,
// nanoseconds for a time. Mixing them up would give a plausible but wrong text.
std::string _fmt_dt(const std::optional<TemporalValue>& x) {
  if (!x) return std::string(kDash);
  switch (x->kind) {
    case TemporalValue::Kind::Date: return date_text(x->value);
    case TemporalValue::Kind::Datetime: {
      // The instant is stored in UTC; a zone-aware one is written with its
      // UTC offset, so the text names the same instant.
      std::string out = datetime_text(x->value);
      // The offset is the same for every zone, because the digits are already UTC; the zone only
      // decides whether an offset is written at all.
      if (x->time_zone) out += "+00:00";
      return out;
    }
    case TemporalValue::Kind::Time: {
      const std::int64_t ns = x->value;
      const std::int64_t secs = ns / 1'000'000'000;
      // Digits below a microsecond are dropped. 11'045'000'006'000 ns give 11045 seconds and 6
      // microseconds, hence "03:04:05.000006"; with a zero fraction the point is left out too.
      const std::int64_t micros = ns / 1000 % 1'000'000;
      std::string out = two(secs / 3600) + ":" + two(secs / 60 % 60) + ":" + two(secs % 60);
      if (micros != 0) out += fmt::format(".{:06d}", micros);
      return out;
    }
    case TemporalValue::Kind::Duration: return std::to_string(x->value) + "us";
  }
  // Each listed kind returns above, so this is reached only by a kind outside the enumeration.
  return std::string(kDash);
}

// Passes the raw tick count on as microseconds, so it holds only while TimePoint counts in
// microseconds.
std::string _fmt_dt(DescribeResult::TimePoint t) { return datetime_text(t.time_since_epoch().count()) + "+00:00"; }

int _resolve_width_for(const DescribeResult& obj, int default_) {
  // The shared resolver first (with the object, then without it); the
  // terminal's width only when both give nothing usable.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The try sits inside the loop so that a failure of the first source still lets the second one
    // answer.
    try {
      const int w = attempt == 0 ? ui::printing::resolve_width(obj, default_) : ui::printing::resolve_width(default_);
      // The bound is strict: a width of exactly 20 is passed over like a missing one.
      if (w > 20) return w;
    } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): the next source decides
    }
  }
  const console::TerminalSize size = console::terminal_size({default_, 24});
  if (size.columns > 20) return size.columns;
  // The last resort is returned unchecked, even when the caller's default is itself 20 or less.
  return default_;
}

// ---------------------------------------------------------------------------
// Short representation and text forms

std::string DescribeResult::repr() const {
  std::size_t cont = 0, disc = 0, cat = 0, boolean = 0, str = 0, dt = 0;
  for (const DescribeItem& item : items) {
    // Nominal and ordinal columns share one count. The closing else takes whatever is not named
    // before it, so a new item type would be counted as "dt" until it gets its own branch.
    std::visit(
        [&](const auto& rec) {
          using T = std::decay_t<decltype(rec)>;
          if constexpr (std::is_same_v<T, DescribeContinuous>)
            ++cont;
          else if constexpr (std::is_same_v<T, DescribeDiscrete>)
            ++disc;
          else if constexpr (std::is_same_v<T, DescribeNominal> || std::is_same_v<T, DescribeOrdinal>)
            ++cat;
          else if constexpr (std::is_same_v<T, DescribeBoolean>)
            ++boolean;
          else if constexpr (std::is_same_v<T, DescribeString>)
            ++str;
          else
            ++dt;
        },
        item);
  }
  std::string summary;
  // The list fixes the order of the summary and kinds with no columns are skipped: two continuous
  // columns and one string column give "cont=2, str=1".
  for (const auto& [key, count] : {std::pair<std::string_view, std::size_t>{"cont", cont},
                                   {"disc", disc},
                                   {"cat", cat},
                                   {"bool", boolean},
                                   {"str", str},
                                   {"dt", dt}}) {
    if (count == 0) continue;
    if (!summary.empty()) summary += ", ";
    summary += fmt::format("{}={}", key, count);
  }
  return fmt::format("DescribeResult(n={}, {}; weighted={}, drop_nulls={}, top_k={}, percentiles={})", items.size(),
                     summary, flag(weighted), flag(drop_nulls), top_k, real_tuple(percentiles));
}

// Uses no console or theme call, so to_string can still fall back on it when the panel cannot be
// drawn.
std::string DescribeResult::_plain_text() const {
  return fmt::format("Describe\nColumns: {}\n{}\ndrop_nulls: {}\npercentiles: {}\ngenerated_at: {}", items.size(),
                     weighted_line(*this), flag(drop_nulls), real_tuple(percentiles), _fmt_dt(generated_at));
}

// Writes the heading lines, sorts the items into five groups, adds one titled table per non-empty
// group and wraps everything in a panel. The order of the blocks below is the order of the
// sections on screen.
console::Renderable DescribeResult::render() const {
  ui::printing::Styles st{.border = "cyan", .header = "bold", .title = "bold"};
  // A theme may fail or leave entries empty. The defaults are set first and replaced only by
  // non-empty entries, so the tables have a header style either way.
  try {
    const ui::printing::Styles themed = ui::printing::styles(
        *this, ui::printing::StyleOptions{.kind = "estimate", .title = {}, .border = {}, .header = {}});
    if (!themed.border.empty()) st.border = themed.border;
    if (!themed.header.empty()) st.header = themed.header;
    if (!themed.title.empty()) st.title = themed.title;
  } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): the default styles stay
  }

  std::vector<console::Renderable> body;
  body.emplace_back(console::Text::plain("Columns: " + std::to_string(items.size())));
  body.emplace_back(console::Text::plain(weighted_line(*this)));
  body.emplace_back(console::Text::plain("drop_nulls: " + flag(drop_nulls)));
  body.emplace_back(console::Text::plain("percentiles: " + real_tuple(percentiles)));
  body.emplace_back(console::Text::plain("generated_at: " + _fmt_dt(generated_at)));
  body.emplace_back(console::Text::plain(""));

  // The groups hold pointers into `items`, which stays untouched during rendering. Within a
  // section the columns keep the order they have in the description.
  std::vector<const DescribeItem*> numeric, categorical, booleans, strings, datetimes;
  for (const DescribeItem& item : items) {
    // Depends on the order of the variant's alternatives. If that order changes, these numbers and
    // the index 3 and 4 lookups below must change with it; otherwise std::get throws, or a numeric
    // row is silently skipped.
    switch (item.index()) {
      case 0:
      case 1: numeric.push_back(&item); break;
      case 2: datetimes.push_back(&item); break;
      case 3:
      case 4: categorical.push_back(&item); break;
      case 5: booleans.push_back(&item); break;
      default: strings.push_back(&item); break;
    }
  }

  // Numeric, when present, is the first section: it follows the header's empty line directly.
  auto section = [&](std::string_view title, console::Table table) {
    if (title != "Numeric") body.emplace_back(console::Text::plain(""));
    body.emplace_back(console::Text::plain(title, console::Style("bold")));
    body.emplace_back(console::Text::plain(""));
    body.emplace_back(console::Padding(console::Renderable(std::move(table)), console::Edges{0, 0, 0, 2}));
  };

  if (!numeric.empty()) {
    // Names may be cut with an ellipsis, but figures use fold, so a narrow panel does not replace
    // digits with an ellipsis.
    console::Table t = section_table({{"name", L, true, ELL},
                                      {"type", L, true, ELL},
                                      {"n", R, true, FOLD},
                                      {"miss", R, true, FOLD},
                                      {"mean", R, true, FOLD},
                                      {"std", R, true, FOLD},
                                      {"min", R, true, FOLD},
                                      {"p25", R, true, FOLD},
                                      {"p50", R, true, FOLD},
                                      {"p75", R, true, FOLD},
                                      {"max", R, true, FOLD},
                                      {"sum", R, true, FOLD}},
                                     st.header);
    for (const DescribeItem* item : numeric) {
      std::visit(
          [&](const auto& r) {
            using T = std::decay_t<decltype(r)>;
            // The visitor is compiled for every alternative, and only these two are used with the
            // statistics below; without the test the other types would have to offer those members
            // too.
            if constexpr (std::is_same_v<T, DescribeContinuous> || std::is_same_v<T, DescribeDiscrete>) {
              // Counts are written with all their digits, statistics with six significant ones; a
              // mean or percentile that is unset becomes a dash.
              t.add_row(
                  cells({r.name, std::is_same_v<T, DescribeContinuous> ? "Continuous" : "Discrete", std::to_string(r.n),
                         std::to_string(r.n_missing), _f(opt(r.mean)), _f(opt(r.std)), _f(opt(r.min)), _f(opt(r.p25)),
                         _f(opt(r.p50)), _f(opt(r.p75)), _f(opt(r.max)), _f(opt(r.sum))}));
            }
          },
          *item);
    }
    section("Numeric", std::move(t));
  }

  if (!categorical.empty()) {
    console::Table t = section_table({{"name", L, true, ELL},
                                      {"type", L, true, ELL},
                                      {"n", R, true, FOLD},
                                      {"miss", R, true, FOLD},
                                      {"levels", R, true, FOLD},
                                      {"mode", L, false, ELL},
                                      {"top", L, false, ELL}},
                                     st.header);
    for (const DescribeItem* item : categorical) {
      const bool nominal = item->index() == 3;
      // Both branches are cast to the common base so that the conditional has one type and binds a
      // reference, without copying the record and its levels.
      const DescribeCategorical& r = nominal ? static_cast<const DescribeCategorical&>(std::get<3>(*item))
                                             : static_cast<const DescribeCategorical&>(std::get<4>(*item));
      // A column without levels still gets its row, so it does not vanish from the section; the
      // loop below would add none.
      if (r.levels.empty()) {
        t.add_row(cells({r.name, nominal ? "nominal" : "ordinal", std::to_string(r.n), std::to_string(r.n_missing),
                         std::to_string(r.n_levels), _s(r.mode), std::string(kDash)}));
        continue;
      }
      // The first level shares a row with the column's own figures. Later levels fill only the
      // last cell, so three levels take three rows and the name appears once.
      for (std::size_t i = 0; i < r.levels.size(); ++i) {
        std::string top = level_line(r.levels[i]);
        if (i == 0) {
          // The mark for a shortened level list goes on the first line, beside the column's
          // figures.
          if (r.truncated) top += "  " + std::string(kEllipsis);
          t.add_row(cells({r.name, nominal ? "nominal" : "ordinal", std::to_string(r.n), std::to_string(r.n_missing),
                           std::to_string(r.n_levels), _s(r.mode), top}));
        } else {
          t.add_row(cells({"", "", "", "", "", "", top}));
        }
      }
    }
    section("Categorical", std::move(t));
  }

  if (!booleans.empty()) {
    console::Table t = section_table({{"name", L, true, std::nullopt},
                                      {"n", R, true, std::nullopt},
                                      {"miss", R, true, std::nullopt},
                                      {"False (count / prop)", R, true, std::nullopt},
                                      {"True (count / prop)", R, true, std::nullopt}},
                                     st.header);
    for (const DescribeItem* item : booleans) {
      const auto& r = std::get<DescribeBoolean>(*item);
      // The false side comes before the true side, matching the two headers above.
      t.add_row(
          cells({r.name, std::to_string(r.n), std::to_string(r.n_missing), bool_cell(r.false_), bool_cell(r.true_)}));
    }
    section("Boolean", std::move(t));
  }

  if (!strings.empty()) {
    console::Table t = section_table({{"name", L, true, ELL},
                                      {"n", R, true, FOLD},
                                      {"miss", R, true, FOLD},
                                      {"unique", R, true, FOLD},
                                      {"shortest", R, true, FOLD},
                                      {"longest", R, true, FOLD}},
                                     st.header);
    // The integer counterpart of opt, kept apart so that lengths and counts reach _s as integers
    // and not as reals.
    auto int_opt = [](const std::optional<std::int64_t>& v) -> std::optional<Value> {
      if (!v) return std::nullopt;
      return Value(*v);
    };
    for (const DescribeItem* item : strings) {
      const auto& r = std::get<DescribeString>(*item);
      t.add_row(cells({r.name, std::to_string(r.n), std::to_string(r.n_missing), _s(int_opt(r.n_unique)),
                       _s(int_opt(r.len_min)), _s(int_opt(r.len_max))}));
    }
    section("String", std::move(t));
  }

  if (!datetimes.empty()) {
    console::Table t = section_table({{"name", L, true, ELL},
                                      {"n", R, true, FOLD},
                                      {"miss", R, true, FOLD},
                                      {"min", R, true, FOLD},
                                      {"max", R, true, FOLD},
                                      {"tz", R, false, FOLD}},
                                     st.header);
    for (const DescribeItem* item : datetimes) {
      const auto& r = std::get<DescribeDatetime>(*item);
      // An empty zone name is treated like an unset one. This is the only column here that may
      // wrap, since zone names can be long.
      t.add_row(cells({r.name, std::to_string(r.n), std::to_string(r.n_missing), _fmt_dt(r.min), _fmt_dt(r.max),
                       (r.tz && !r.tz->empty()) ? *r.tz : std::string(kDash)}));
    }
    section("Datetime", std::move(t));
  }

  // The body is moved into the group, so nothing may be appended to it after this point.
  return ui::printing::make_panel({console::Renderable(console::Group(std::move(body)))}, "Describe", *this,
                                  "estimate");
}

std::string DescribeResult::to_string() const {
  try {
    const int width = _resolve_width_for(*this);
    // An empty result means that no styled text could be made; control then leaves the try block
    // and reaches the plain text, just as it does after an exception.
    if (auto text = ui::printing::detail::try_render_styled(render(), width, true)) {
      while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
      // Moves the text out of the optional instead of copying it.
      return *std::move(text);
    }
  } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): the plain lines below are the answer
  }
  return _plain_text();
}

std::ostream& operator<<(std::ostream& os, const DescribeResult& r) { return console::write_styled(os, r.to_string()); }

}  // namespace oru
