// The outward forms of an Estimate: row mappings, data tables, the display
// table drawn in a titled panel, the text form and the short representation.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <exception>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "oru/estimation/estimate.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/ui/console.hpp"
#include "oru/ui/printing.hpp"

namespace oru {

namespace {

// Integers stay integers here, and that decides the later formatting: `_format_val` prints an Int
// without decimals and a Real with the column's precision.
Value number_value(const Number& n) {
  if (const auto* i = std::get_if<std::int64_t>(&n)) return Value(*i);
  return Value(std::get<double>(n));
}

// Counterpart of the JSON helper for table values: an empty optional becomes a null Value and
// `conv` is not called.
template <class T, class F>
Value optional_value(const std::optional<T>& v, F&& conv) {
  if (!v) return Value();
  return conv(*v);
}

Value category_value(const Category& c) { return c.to_value(); }

/// The row as the mapping the data tables are built from (ParamEst::to_dict's keys and order).
ValueDict row_values(const ParamEst& r) {
  ValueDict d;
  d.set("y", Value(r.y));
  d.set("est", number_value(r.est));
  d.set("se", number_value(r.se));
  d.set("cv", number_value(r.cv));
  d.set("lci", number_value(r.lci));
  d.set("uci", number_value(r.uci));
  // Group names and levels go in as tuples, so one cell holds the whole combination and a row
  // stays one row however many grouping columns there are.
  d.set("by", optional_value(r.by, [](const std::vector<std::string>& names) {
          Value::List items;
          items.reserve(names.size());
          for (const auto& n : names) items.emplace_back(n);
          return Value::tuple(std::move(items));
        }));
  d.set("by_level", optional_value(r.by_level, [](const std::vector<Category>& levels) {
          Value::List items;
          items.reserve(levels.size());
          for (const auto& l : levels) items.push_back(l.to_value());
          return Value::tuple(std::move(items));
        }));
  d.set("y_level", optional_value(r.y_level, category_value));
  d.set("x", optional_value(r.x, [](const std::string& s) { return Value(s); }));
  d.set("x_level", optional_value(r.x_level, category_value));
  d.set("deff", optional_value(r.deff, number_value));
  return d;
}

/// "1234567" -> "1,234,567"; a leading "-" stays in front.
std::string group_thousands(std::string_view digits) {
  std::string_view sign;
  if (!digits.empty() && digits.front() == '-') {
    sign = digits.substr(0, 1);
    digits.remove_prefix(1);
  }
  std::string out(sign);
  out.reserve(sign.size() + digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever the digits still to come are a multiple of three. With 7 digits
    // that is before index 1 (6 left) and index 4 (3 left); `i > 0` stops "123" from becoming
    // ",123".
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

/// The decimal nearest to the exact value of `v` with `decimals` digits after
/// the point (ties to even), "nan", "inf" or "-inf"; thousands separators in
/// the integer part on request.
std::string fixed_point(double v, int decimals, bool grouped) {
  if (decimals < 0) throw ValueError("decimals must not be negative");
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // Every digit of a double beyond the 1074th after the point is 0, and its
  // integer part has at most 309 digits.
  constexpr int kExactDigits = 1100;
  const int exact = decimals < kExactDigits ? decimals : kExactDigits;
  // 330 characters beyond the decimals leave room for a sign, 309 integer digits and the point,
  // 311 in total, so the conversion below has space for the largest double.
  std::string buf(static_cast<std::size_t>(exact) + 330, '\0');
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, exact);
  if (res.ec != std::errc{}) throw ValueError("number too long to format");
  buf.resize(static_cast<std::size_t>(res.ptr - buf.data()));
  // Digits past the cap are known to be zero, so they are appended as text: 1200 decimals means
  // 1100 from `to_chars` and 100 zeros here.
  if (decimals > exact) buf.append(static_cast<std::size_t>(decimals - exact), '0');
  if (!grouped) return buf;
  // With 0 decimals there is no point in the text and `find` gives npos; `substr` then takes the
  // whole string and the append of the fraction below is skipped.
  const std::size_t point = buf.find('.');
  const std::string_view whole = std::string_view(buf).substr(0, point);
  std::string out = group_thousands(whole);
  if (point != std::string::npos) out.append(buf, point, std::string::npos);
  return out;
}

// The columns that get thousands separators when real. The others, such as "cv" and "deff", are
// printed ungrouped.
bool is_grouped_column(std::string_view col) { return col == "est" || col == "se" || col == "lci" || col == "uci"; }

bool is_decimal_key(std::string_view col) {
  for (std::string_view k : detail::DECIMAL_KEYS)
    if (k == col) return true;
  return false;
}

}  // namespace

std::vector<nlohmann::ordered_json> Estimate::to_dicts() const {
  std::vector<nlohmann::ordered_json> out;
  out.reserve(estimates.size());
  for (const auto& r : estimates) out.push_back(r.to_dict());
  return out;
}

frame::DataFrame Estimate::to_frame() const {
  // Without rows there are no columns to derive, so an empty frame is returned;
  // `to_frame_printable` does the same and `render` detects it by its height of 0.
  if (estimates.empty()) return frame::DataFrame();
  std::vector<ValueDict> rows;
  rows.reserve(estimates.size());
  for (const auto& r : estimates) rows.push_back(row_values(r));
  return frame::DataFrame::from_rows(rows);
}

// Builds the display columns in their final order: grouping columns, the category if shown, then
// the numbers. The grouping names and the category heading are taken from the first row and
// applied to the rest, so the rows of one estimate must share `by` and `y`.
frame::DataFrame Estimate::to_frame_printable() const {
  if (estimates.empty()) return frame::DataFrame();
  const ParamEst& first = estimates.front();
  const std::vector<std::string> by_cols = first.by ? *first.by : std::vector<std::string>{};
  const std::string& y_col = first.y;
  // A category column makes sense only where one variable yields a row per level: for proportions,
  // or when the variable was treated as a factor.
  const bool show_category = param == PopParam::PROP || as_factor;

  std::vector<ValueDict> rows;
  rows.reserve(estimates.size());
  for (const auto& r : estimates) {
    ValueDict d;
    if (!by_cols.empty()) {
      // Two kinds of gap are kept apart. A row with no levels shows the text "None" in each
      // grouping column; a row with too few levels gets null, printed as blank, for the rest. With
      // columns a and b and the single level "x", a is "x" and b is blank.
      const bool has_levels = r.by_level && !r.by_level->empty();
      for (std::size_t i = 0; i < by_cols.size(); ++i) {
        if (!has_levels) {
          d.set(Value(by_cols[i]), Value("None"));
        } else if (i < r.by_level->size()) {
          d.set(Value(by_cols[i]), Value((*r.by_level)[i].str()));
        } else {
          d.set(Value(by_cols[i]), Value());
        }
      }
    }
    if (show_category) d.set(Value(y_col), Value(r.y_level ? r.y_level->str() : std::string("None")));
    d.set("est", number_value(r.est));
    d.set("se", number_value(r.se));
    d.set("lci", number_value(r.lci));
    d.set("uci", number_value(r.uci));
    d.set("cv", number_value(r.cv));
    // The key is set only when the row has a value, so results without a design effect show no
    // such column instead of an empty one.
    if (r.deff) d.set("deff", number_value(*r.deff));
    rows.push_back(std::move(d));
  }
  return frame::DataFrame::from_rows(rows);
}

// Looks up the decimals for one column: the estimate's own setting first, then the class-wide one,
// then the built-in 4, or 2 for "cv". A plain integer applies to every column.
int Estimate::_get_precision(std::string_view col) const {
  const int fallback = col == "cv" ? 2 : 4;
  // The class setting is consulted only when the estimate has none at all. An own map that lacks
  // `col` therefore goes straight to the built-in fallback, not to the class map.
  const DecimalsSetting setting = std::holds_alternative<std::monostate>(decimals()) ? DECIMALS.get() : decimals();
  if (const auto* all = std::get_if<int>(&setting)) return *all;
  if (const auto* by_column = std::get_if<DecimalsMap>(&setting)) {
    if (auto it = by_column->find(col); it != by_column->end()) return it->second;
  }
  return fallback;
}

std::string Estimate::_format_val(std::string_view col, const Value& v) const {
  switch (v.kind()) {
    case Value::Kind::Null:
      return {};
    case Value::Kind::Int:
      // Integers are grouped in any column and ignore the precision setting: 12345 gives "12,345"
      // even under "cv".
      return group_thousands(std::to_string(v.as_int()));
    case Value::Kind::Real: {
      const int p = _get_precision(col);
      // The coefficient of variation is stored as a ratio and shown in percent, matching the "cv
      // (%)" heading: 0.125 with 2 decimals prints as "12.50".
      if (col == "cv") return fixed_point(v.as_real() * 100.0, p, false);
      return fixed_point(v.as_real(), p, is_grouped_column(col));
    }
    default:
      return v.str();
  }
}

console::Renderable Estimate::render() const {
  const frame::DataFrame table = to_frame_printable();
  // Stops before the table is set up, so an estimate without rows gives a short dimmed text and no
  // panel.
  if (table.height() == 0) return console::Text::plain("<no estimates>", "italic dim");

  console::TableOptions options;
  options.show_header = true;
  options.header_style = console::Style("bold");
  options.box = console::Box::SIMPLE_HEAVY;
  options.show_edge = true;
  options.show_lines = false;
  options.pad_edge = false;
  options.expand = false;
  console::Table out(std::move(options));
  const std::vector<std::string> names = table.columns();
  for (const auto& name : names) {
    // Only the heading changes. The lookups below keep using the raw column name, since
    // `_format_val` and `is_decimal_key` recognise "cv" and not "cv (%)".
    const std::string header = name == "cv" ? std::string("cv (%)") : name;
    out.add_column(console::Text::plain(header),
                   {.justify = is_decimal_key(name) ? console::Justify::right : console::Justify::left});
  }
  for (std::size_t r = 0; r < table.height(); ++r) {
    std::vector<console::Renderable> cells;
    cells.reserve(names.size());
    for (std::size_t c = 0; c < names.size(); ++c)
      cells.emplace_back(console::Text::plain(_format_val(names[c], table.column_at(c).value(r))));
    out.add_row(std::move(cells));
  }
  const std::string title =
      fmt::format("Estimate: [bold]{}[/bold] ({})", enum_name(param), enum_name(method));
  return ui::printing::make_panel({console::Renderable(std::move(out))}, title, *this, "estimate");
}

// Must not throw, so it has two fallbacks: if rendering fails the short form is returned, and if
// that fails too, an empty string. Trailing line breaks are stripped from the rendered text, which
// leaves the final newline to the caller.
std::string Estimate::to_string() const noexcept {
  try {
    const int width = ui::printing::resolve_width(*this);
    std::string text =
        console::render_to_string(render(), console::RenderOptions{.width = width, .styled = true, .soft_wrap = false});
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): the short representation is the answer
  }
  try {
    return repr();
  } catch (const std::exception&) {
    return {};  // only an allocation failure gets here
  }
}

// Needs no table, width or console, which is why `to_string` can fall back on it. The "levels"
// figure is the number of estimate rows.
std::string Estimate::repr() const {
  return fmt::format("Estimate(param={}, levels={}, df={})", enum_value(param), estimates.size(), degrees_freedom);
}

std::ostream& operator<<(std::ostream& os, const Estimate& e) { return console::write_styled(os, e.to_string()); }

}  // namespace oru
