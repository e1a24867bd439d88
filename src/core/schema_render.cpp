// The schema's three text forms: the one-line short representation, the
// plain-text table and the console table. They stand apart from the shared
// result rendering: no print-width setting, panel or theme applies, and the
// console table is always drawn at 120 characters.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema_access.hpp"
#include "oru/core/schema.hpp"
#include "oru/ui/console.hpp"
#include "oru/ui/renderable.hpp"

namespace oru {

namespace {

constexpr int kConsoleWidth = 120;
constexpr std::size_t kNamesInRepr = 6;
constexpr std::size_t kCategoriesCellWidth = 32;
constexpr std::size_t kLeastNameWidth = 6;  // "Column"
constexpr std::size_t kLeastTypeWidth = 4;  // "Type"

/// Length in code points, the unit the plain table pads in.
std::size_t length(std::string_view s) {
  std::size_t n = 0;
  for (const char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0U) != 0x80U) ++n;
  return n;
}

/// `s` followed by blanks up to `width` code points; never cut.
std::string pad_right(std::string_view s, std::size_t width) {
  std::string out(s);
  const std::size_t n = length(s);
  if (n < width) out.append(width - n, ' ');
  return out;
}

bool present(const std::optional<std::string>& s) { return s.has_value() && !s->empty(); }

/// The unit, then the notes behind `notes_lead`, joined by a blank.
std::string unit_and_notes(const Measurement& m, std::string_view notes_lead) {
  std::string out;
  if (present(m.unit())) out = *m.unit();
  if (present(m.notes())) {
    if (!out.empty()) out += ' ';
    out += notes_lead;
    out += *m.notes();
  }
  return out;
}

std::string rstrip(std::string s) {
  const auto last = s.find_last_not_of(" \t\n\r\f\v");
  s.erase(last == std::string::npos ? 0 : last + 1);
  return s;
}

}  // namespace

std::string _fmt_mtype(MeasurementType mtype) {
  switch (mtype) {
    case MeasurementType::CONTINUOUS: return "num/cont";
    case MeasurementType::DISCRETE: return "num/disc";
    case MeasurementType::NOMINAL: return "cat";
    case MeasurementType::ORDINAL: return "ord";
    case MeasurementType::STRING: return "str";
    case MeasurementType::BOOLEAN: return "bool";
    case MeasurementType::DATETIME: return "datetime";
  }
  return std::to_string(static_cast<int>(mtype));
}

std::string _fmt_categories(const std::optional<Categories>& categories) {
  if (!categories) return "—";
  const std::size_t n = categories->size();
  if (n == 0) return "[]";
  std::string joined;
  const std::size_t shown = n < detail::CAT_PREVIEW_MAX ? n : detail::CAT_PREVIEW_MAX;
  for (std::size_t i = 0; i < shown; ++i) {
    if (i) joined += ", ";
    joined += (*categories)[i].str();
  }
  if (n > detail::CAT_PREVIEW_MAX) joined += ", …";
  std::string out = "[";
  out += joined;
  out += "] (n=";
  out += std::to_string(n);
  out += ')';
  return out;
}

std::string Schema::repr() const {
  std::string out = "Schema(n=";
  out += std::to_string(measurements_.size());
  out += ", {";
  std::size_t i = 0;
  for (const auto& [name, m] : measurements_) {
    if (i == kNamesInRepr) break;
    if (i) out += ", ";
    out += name;
    out += ": ";
    out += _fmt_mtype(m.mtype());
    ++i;
  }
  if (measurements_.size() > kNamesInRepr) {
    out += ", ... (+";
    out += std::to_string(measurements_.size() - kNamesInRepr);
    out += " more)";
  }
  out += "})";
  return out;
}

std::string Schema::_repr_text() const {
  std::size_t name_width = kLeastNameWidth;
  std::size_t type_width = kLeastTypeWidth;
  for (const auto& [name, m] : measurements_) {
    name_width = std::max(name_width, length(name));
    type_width = std::max(type_width, length(_fmt_mtype(m.mtype())));
  }

  std::string out = "Schema (columns=";
  out += std::to_string(measurements_.size());
  out += ")\n";
  std::string header = pad_right("Column", name_width);
  header += "  ";
  header += pad_right("Type", type_width);
  header += "  Categories                       NA  Unit/Notes";
  out += header;
  out += '\n';
  out.append(length(header), '-');
  for (const auto& [name, m] : measurements_) {
    out += '\n';
    out += pad_right(name, name_width);
    out += "  ";
    out += pad_right(_fmt_mtype(m.mtype()), type_width);
    out += "  ";
    out += pad_right(_fmt_categories(m.categories()), kCategoriesCellWidth);
    out += "  ";
    out += m.na_as_level() ? "Y" : "N";
    out += "  ";
    const std::string cell = unit_and_notes(m, "-- ");
    out += cell.empty() ? "—" : cell;
  }
  return out;
}

std::string Schema::_repr_styled() const {
  console::Text title = console::Text::plain("Schema", "bold");
  title.append(" (columns=" + std::to_string(measurements_.size()) + ")");

  console::Table table(console::TableOptions{.box = console::Box::NONE, .header_style = "bold", .pad_edge = false});
  table.add_column("Column", {.style = "bold cyan"});
  table.add_column("Type", {.style = "green"});
  table.add_column("Categories");
  table.add_column("NA", {.justify = console::Justify::center});
  table.add_column("Unit / Notes", {.style = "dim"});
  for (const auto& [name, m] : measurements_) {
    table.add_row({console::Text::plain(name), console::Text::plain(_fmt_mtype(m.mtype())),
                   console::Text::plain(_fmt_categories(m.categories())),
                   console::Text::plain(m.na_as_level() ? "✓" : "—"),
                   console::Text::plain(unit_and_notes(m, "— "))});
  }

  const console::Group drawing{console::Renderable(std::move(title)), console::Renderable(std::move(table))};
  return rstrip(console::render_to_string(console::Renderable(drawing), {.width = kConsoleWidth, .styled = true}));
}

// The console renderer is part of the library, so the text form is always
// the console table; the plain table is there for callers that want no
// styling at all.
std::string Schema::to_string() const { return _repr_styled(); }

std::ostream& operator<<(std::ostream& os, const Schema& s) { return console::write_styled(os, s.to_string()); }

}  // namespace oru
