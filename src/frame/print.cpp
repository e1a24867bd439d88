// The boxed text form of a frame:
//
//   shape: (3, 2)
//   ┌─────┬──────┐
//   │ a   │ b    │
//   │ i64 │ str  │
//   ├─────┼──────┤
//   │   1 │ "x"  │
//   │   2 │ null │
//   │  10 │ "z"  │
//   └─────┴──────┘
//
// Numbers are right-aligned, everything else left-aligned. Frames taller than
// ten rows show their first and last five rows around a row of "…".
#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <ostream>
#include <string>

#include "frame/detail/temporal.hpp"
#include "oru/frame/dataframe.hpp"

namespace oru::frame {

namespace {

// Halved in to_string() for the rows at the top and at the bottom, so it should stay even.
constexpr std::size_t kMaxRows = 10;
// Counted in terminal cells, not bytes, and applied to column names and values but not to type
// names.
constexpr std::size_t kMaxCellWidth = 40;

std::string short_name(const DataType& t) {
  switch (t.id()) {
    case TypeId::Null:
      return "null";
    case TypeId::Boolean:
      return "bool";
    case TypeId::Int8:
      return "i8";
    case TypeId::Int16:
      return "i16";
    case TypeId::Int32:
      return "i32";
    case TypeId::Int64:
      return "i64";
    case TypeId::UInt8:
      return "u8";
    case TypeId::UInt16:
      return "u16";
    case TypeId::UInt32:
      return "u32";
    case TypeId::UInt64:
      return "u64";
    case TypeId::Float32:
      return "f32";
    case TypeId::Float64:
      return "f64";
    case TypeId::String:
      return "str";
    case TypeId::Categorical:
      return "cat";
    case TypeId::Enum:
      return "enum";
    case TypeId::Date:
      return "date";
    case TypeId::Datetime:
      // The zone follows the unit after a comma, and only when one is set.
      return std::string("datetime[") + time_unit_name(t.time_unit()) + (t.time_zone() ? ", " + *t.time_zone() : "") +
             "]";
    case TypeId::Time:
      return "time";
    case TypeId::Duration:
      return std::string("duration[") + time_unit_name(t.time_unit()) + "]";
    case TypeId::Object:
      return "object";
    // Types without a short form here show their full text, which can make a column wider than
    // kMaxCellWidth.
    default:
      return t.to_string();
  }
}

/// Terminal cells taken by a UTF-8 text (invalid bytes count one each).
std::size_t display_width(std::string_view s) {
  std::size_t w = 0;
  auto p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  auto len = static_cast<utf8proc_ssize_t>(s.size());
  while (len > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, len, &cp);
    if (n <= 0) {
      // utf8proc_iterate() gives a negative count for invalid bytes; stepping over a single byte
      // keeps the loop moving forward.
      n = 1;
      cp = 0xFFFD;
    }
    // Combining marks take no cell and wide East Asian characters take two, so neither the byte
    // count nor the number of code points would line up the box.
    const int cw = utf8proc_charwidth(cp);
    w += cw > 0 ? static_cast<std::size_t>(cw) : 0;
    p += n;
    len -= n;
  }
  return w;
}

/// Cuts a text to at most `max` cells, ending it with "…" when cut.
std::string fit(std::string s, std::size_t max) {
  // A text that fits exactly is kept whole; room for the "…" is only set aside once a cut is
  // certain.
  if (display_width(s) <= max) return s;
  std::string out;
  std::size_t w = 0;
  auto p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  auto len = static_cast<utf8proc_ssize_t>(s.size());
  while (len > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, len, &cp);
    if (n <= 0) n = 1;
    const int cw = std::max(0, utf8proc_charwidth(cp));
    // The extra 1 is the cell of the "…". With max = 5, "abcdefg" keeps "abcd", since adding e
    // would need 4 + 1 + 1 = 6 cells. A two-cell character that no longer fits is left out whole,
    // so the result can be a cell short of the limit.
    if (w + static_cast<std::size_t>(cw) + 1 > max) break;
    out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
    w += static_cast<std::size_t>(cw);
    p += n;
    len -= n;
  }
  return out + "…";
}

// The text of one value before any cutting. Text values are quoted, which tells the string "null"
// from a missing value.
std::string cell(const Column& c, std::size_t i) {
  // Comes first, so that the branches below only read values that are present.
  if (c.is_null(i)) return "null";
  const DataType& t = c.dtype();
  switch (t.id()) {
    case TypeId::Boolean:
      // Booleans are stored as bytes, not as bool.
      return c.values<std::uint8_t>()[i] ? "true" : "false";
    case TypeId::Float32:
      return format_real(static_cast<double>(c.values<float>()[i]));
    case TypeId::Float64:
      return format_real(c.values<double>()[i]);
    case TypeId::UInt64:
      return std::to_string(c.values<std::uint64_t>()[i]);
    case TypeId::String:
    case TypeId::Categorical:
    case TypeId::Enum:
    {
      std::string quoted;
      quoted.reserve(c.str(i).size() + 2);
      quoted += '"';
      quoted += c.str(i);
      quoted += '"';
      return quoted;
    }
    case TypeId::Object:
      return c.values<Value>()[i].repr();
    case TypeId::Duration:
      // The stored count is printed as it is, followed directly by its unit, without conversion
      // into larger units.
      return std::to_string(c.values<std::int64_t>()[i]) + time_unit_name(t.time_unit());
    // The narrower integers, Int64 and the dates and times end up here and use the text form of
    // their value.
    default:
      return c.value(i).str();
  }
}

// Durations count as numbers because cell() prints them as a count with a unit.
bool right_aligned(const DataType& t) { return t.is_integer() || t.is_real() || t.id() == TypeId::Duration; }

std::string pad(const std::string& s, std::size_t width, bool right) {
  const std::size_t w = display_width(s);
  // The sizes are unsigned: without the test, a text wider than the column would wrap around to a
  // huge fill.
  const std::string fill(width > w ? width - w : 0, ' ');
  return right ? fill + s : s + fill;
}

// Takes a string rather than a char because "─" is several bytes long in UTF-8.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  out.reserve(unit.size() * n);
  for (std::size_t k = 0; k < n; ++k) out += unit;
  return out;
}

}  // namespace

// Works in two passes: it first collects the texts and the width of each column, then draws, since
// no line can be padded before the widest text of its column is known.
std::string DataFrame::to_string() const {
  std::string out = "shape: (" + std::to_string(height_) + ", " + std::to_string(width()) + ")\n";
  if (columns_.empty()) return out + "┌┐\n└┘";

  std::vector<std::size_t> shown;  // rows to show; SIZE_MAX marks the "…" row
  if (height_ <= kMaxRows) {
    for (std::size_t i = 0; i < height_; ++i) shown.push_back(i);
  } else {
    for (std::size_t i = 0; i < kMaxRows / 2; ++i) shown.push_back(i);
    // With 11 rows this gives 0 to 4, the marker and 6 to 10, so only row 5 is hidden.
    shown.push_back(static_cast<std::size_t>(-1));
    // Cannot wrap below zero, as this branch has more than kMaxRows rows.
    for (std::size_t i = height_ - kMaxRows / 2; i < height_; ++i) shown.push_back(i);
  }

  const std::size_t w = columns_.size();
  std::vector<std::vector<std::string>> cells(w);
  std::vector<std::string> names(w), types(w);
  std::vector<std::size_t> widths(w, 1);
  for (std::size_t c = 0; c < w; ++c) {
    const Series& s = columns_[c];
    names[c] = fit(s.name(), kMaxCellWidth);
    types[c] = short_name(s.dtype());
    widths[c] = std::max({widths[c], display_width(names[c]), display_width(types[c])});
    for (const std::size_t i : shown) {
      // The marker must be tested before cell() is called, because it is not a valid row index.
      // The texts are stored in the order of `shown`, so position r means the same line in both.
      std::string text = i == static_cast<std::size_t>(-1) ? "…" : fit(cell(s.column(), i), kMaxCellWidth);
      widths[c] = std::max(widths[c], display_width(text));
      cells[c].push_back(std::move(text));
    }
  }

  auto rule = [&](std::string_view left, std::string_view mid, std::string_view right) {
    std::string line(left);
    for (std::size_t c = 0; c < w; ++c) {
      if (c) line += mid;
      // The 2 covers the spaces that row() puts on either side of a text: a column of width 3 gets
      // 5 dashes.
      line += repeat("─", widths[c] + 2);
    }
    line += right;
    line += '\n';
    return line;
  };
  // `text_of` and `right_of` are called with a column index, so the same code draws names, types
  // and values.
  auto row = [&](auto&& text_of, auto&& right_of) {
    std::string line = "│";
    for (std::size_t c = 0; c < w; ++c) {
      line += ' ';
      line += pad(text_of(c), widths[c], right_of(c));
      line += " │";
    }
    line += '\n';
    return line;
  };

  out += rule("┌", "┬", "┐");
  // Names and types are left-aligned even above right-aligned numbers.
  out += row([&](std::size_t c) { return names[c]; }, [](std::size_t) { return false; });
  out += row([&](std::size_t c) { return types[c]; }, [](std::size_t) { return false; });
  out += rule("├", "┼", "┤");
  for (std::size_t r = 0; r < shown.size(); ++r) {
    // The "…" line stays left-aligned in all columns, including numeric ones.
    const bool ellipsis = shown[r] == static_cast<std::size_t>(-1);
    out += row([&](std::size_t c) { return cells[c][r]; },
               [&](std::size_t c) { return !ellipsis && right_aligned(columns_[c].dtype()); });
  }
  out += rule("└", "┴", "┘");
  out.pop_back();  // no newline after the last line
  return out;
}

std::ostream& operator<<(std::ostream& os, const DataFrame& df) { return os << df.to_string(); }

}  // namespace oru::frame
