// The sample-size calculator's result as a data table, as plain text and as
// a console drawing, with the settings those renderings read.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <ostream>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "../questionnaire/text.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/size/base.hpp"
#include "oru/ui/console.hpp"
#include "utils/number_formats.hpp"

namespace oru {

namespace qt = questionnaire::detail;

namespace {

// Lays the rows out through two separate routes that share these column names. to_frame builds a
// numeric table, with one line per stratum or, for two-group sizes, per stratum and group, and
// throws when a size is unset or single numbers and pairs are mixed. to_string and to_styled_table
// draw that table and, if building it throws, fall back to _format_table_ascii, which reads the
// rows itself and can show unset sizes. render puts the styled table in a panel and falls back to
// to_string. TableKey orders the frame, NatKey the plain text.
const std::vector<std::string> kSizeColumns{"n0", "n1_fpc", "n2_deff", "n"};

// Label columns are left-aligned and shown as they are; the others count as numbers, which are
// right-aligned and pass through _fmt_num.
bool is_label_column(std::string_view name) { return name == "stratum" || name == "group"; }

// Only an absent stratum is the overall row: a stratum 0 or "" is that stratum.
std::string label_of(const Size& s) { return s.stratum ? s.stratum->str() : std::string("overall"); }

// Gives null when the cell holds a single number. The pointer leads into the argument, so it must
// not outlive that cell.
const std::pair<Number, Number>* pair_of(const SizeCell& c) { return std::get_if<std::pair<Number, Number>>(&c); }
const std::pair<Number, Number>* pair_of(const std::optional<SizeCell>& c) { return c ? pair_of(*c) : nullptr; }

// The four size fields of a row in column order.
std::array<const std::optional<SizeCell>, 4> fields_of(const Size& s) {
  // n0 and n are wrapped in optionals only so that loops can treat the four fields alike; n1_fpc
  // and n2_deff are the ones that can be unset.
  return {std::optional<SizeCell>(s.n0), s.n1_fpc, s.n2_deff, std::optional<SizeCell>(s.n)};
}

// An unset field is an error here, not a missing value: one single-number row without n1_fpc makes
// to_frame throw and sends to_string to the plain-text table.
double real_of(const std::optional<SizeCell>& c, std::string_view field) {
  if (!c) throw TypeError(fmt::format("the size {} is unset and cannot be converted to a real", field));
  if (const auto* n = std::get_if<Number>(&*c)) return number_to_double(*n);
  throw TypeError(fmt::format("the size {} holds a pair of group sizes, not one number", field));
}

// The group index starts at zero but the message counts from one, so index 2 is reported as group
// 3.
double group_real(const std::optional<SizeCell>& c, std::string_view field, std::size_t group) {
  const auto* p = pair_of(c);
  if (!p) throw TypeError(fmt::format("the size {} holds no group sizes", field));
  if (group > 1) throw IndexError(fmt::format("the size {} has no group {}", field, group + 1));
  return number_to_double(group == 0 ? p->first : p->second);
}

Value value_of(const Number& n) {
  if (const auto* i = std::get_if<std::int64_t>(&n)) return Value(*i);
  return Value(std::get<double>(n));
}

// The number of groups of a two-group row (its pair length), or none.
std::optional<std::size_t> group_count(const Size& s) {
  // An empty entry stands for a field that is unset or holds one number; the check below treats
  // both alike.
  std::optional<std::size_t> lengths[4];
  bool any = false;
  const auto f = fields_of(s);
  for (std::size_t i = 0; i < 4; ++i) {
    if (pair_of(f[i])) {
      lengths[i] = 2;
      any = true;
    }
  }
  if (!any) return std::nullopt;
  for (const auto& len : lengths) {
    // Comparing with the first entry is enough to demand that all four fields are pairs once one
    // of them is. A row with pairs in n0 and n but nothing in between throws with {'n0': 2,
    // 'n1_fpc': None, 'n2_deff': None, 'n': 2}.
    if (len != lengths[0]) {
      std::string text = "{";
      for (std::size_t i = 0; i < 4; ++i) {
        if (i) text += ", ";
        text += fmt::format("'{}': {}", kSizeColumns[i], lengths[i] ? std::to_string(*lengths[i]) : "None");
      }
      text += '}';
      throw ValueError("Inconsistent tuple lengths within a Size: " + text);
    }
  }
  return lengths[0];
}

// Natural keys of the result table (on the lower-cased label, not trimmed).
struct TableKey {
  // The lower value sorts first: with overall_first an overall label gets 0 and other labels 1,
  // otherwise the reverse.
  int overall = 0;
  std::string prefix;
  std::int64_t number = 0;
};

// Only ASCII digits count, so the scans can go byte by byte: the bytes of a multi-byte UTF-8
// character never fall in this range.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Splits a label into its text without the digits and the value of its first digit run. "Zone
// 12b3" gives the prefix "zone b" and the number 12; later runs are dropped, so "Zone 12b4" gets
// an equal key. A label without digits keeps the number 0.
TableKey table_key(const std::string& label, bool overall_first) {
  const std::string low = qt::unicode_lower(label);
  const int flag = (low.empty() || low == "overall" || low == "all" || low == "national") ? 1 : 0;
  TableKey key;
  key.overall = overall_first ? 1 - flag : flag;
  bool seen_number = false;
  for (std::size_t i = 0; i < low.size();) {
    if (!is_digit(low[i])) {
      key.prefix += low[i++];
      continue;
    }
    std::size_t j = i;
    while (j < low.size() && is_digit(low[j])) ++j;
    if (!seen_number) {
      seen_number = true;
      // A run beyond the 64-bit range counts as the largest value.
      std::int64_t v = 0;
      for (std::size_t k = i; k < j; ++k) {
        const int d = low[k] - '0';
        // Tests whether v * 10 + d would overflow before computing it. With v at
        // 922337203685477580, a digit 7 still fits and gives the largest value exactly, while for
        // a digit 8 the limit drops to 922337203685477579 and the number is capped.
        if (v > (std::numeric_limits<std::int64_t>::max() - d) / 10) {
          v = std::numeric_limits<std::int64_t>::max();
          break;
        }
        v = v * 10 + d;
      }
      key.number = v;
    }
    i = j;
  }
  return key;
}

// Puts the overall flag before the text and the text before the number, so under one prefix 2
// comes before 10.
int compare_key3(const TableKey& a, const TableKey& b) {
  if (a.overall != b.overall) return a.overall < b.overall ? -1 : 1;
  if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
  if (a.number != b.number) return a.number < b.number ? -1 : 1;
  return 0;
}

// Leaves the overall flag out, so the overall_first value given to table_key has no effect on this
// order.
int compare_key2(const TableKey& a, const TableKey& b) {
  if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
  if (a.number != b.number) return a.number < b.number ? -1 : 1;
  return 0;
}

// One row of the result table before it becomes columns.
struct TableRow {
  std::string stratum;
  // Stays empty when the rows hold single numbers; build then adds no group column.
  std::string group;
  // Follows the order of kSizeColumns; sorting and column building both index it by position.
  std::array<double, 4> sizes{};
};

std::size_t code_points(std::string_view s) { return qt::count_code_points(s); }

std::string pad_cell(const std::string& cell, std::size_t width, bool left) {
  // Counted in code points, because a byte count would make a cell with accented letters look
  // wider than it is and pad it too little.
  const std::size_t len = code_points(cell);
  // Besides leaving long text whole, this keeps the unsigned subtraction below from wrapping
  // round.
  if (len >= width) return cell;
  const std::string fill(width - len, ' ');
  return left ? cell + fill : fill + cell;
}

}  // namespace

// ---------------------------------------------------------------------------
// Helpers

std::string SampSize::_fmt_num(const Value& x) {
  // Numbers, and text that reads as a number from end to end, are rounded for display; every other
  // value comes back as its own text.
  double r = 0.0;
  if (x.is_null()) return x.str();
  if (x.is_bool() || x.is_int() || x.is_real()) {
    r = x.as_real();
  } else if (x.is_text()) {
    const std::string_view t = qt::strip_unicode_space(x.as_text());
    // Copied because strtod needs a terminated string, which a view does not promise.
    const std::string text(t);
    char* end = nullptr;
    r = std::strtod(text.c_str(), &end);
    // Parsing must reach the last byte: for "12 kg" strtod stops after 12, so the text is returned
    // unchanged. Blank text ends here too.
    if (text.empty() || end != text.c_str() + text.size()) return x.str();
  } else {
    return x.str();
  }
  // strtod also accepts words such as "inf" and "nan", so this test must follow the parsing.
  if (!std::isfinite(r)) return x.str();
  const double nearest = std::nearbyint(r);
  // The tolerance hides floating-point noise: 384.0000000001 is shown as 384.
  if (std::fabs(r - nearest) < 1e-9) {
    // A tiny negative value rounds to negative zero, which the format below would print as "-0".
    if (nearest == 0.0) return "0";
    return fmt::format("{:.0f}", nearest);
  }
  return utils::_fmt_num(r, utils::NumOptions{.sig = std::nullopt, .dec = 1});
}

// Compares rank first, then chunk by chunk; if all shared chunks are equal, the key with fewer
// chunks comes first.
bool operator<(const SampSize::NatKey& a, const SampSize::NatKey& b) {
  if (a.rank != b.rank) return a.rank < b.rank;
  const std::size_t n = std::min(a.chunks.size(), b.chunks.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& x = a.chunks[i];
    const auto& y = b.chunks[i];
    if (x.number != y.number) return x.number;  // never at one position; numbers first if it happens
    if (x.number) {
      // Digit runs are compared as text, so no length of number can overflow. _nat_key has removed
      // leading zeros, so the longer run is the larger number and 9 comes before 10; runs of equal
      // length compare digit by digit.
      if (x.text.size() != y.text.size()) return x.text.size() < y.text.size();
      if (x.text != y.text) return x.text < y.text;
    } else if (x.text != y.text) {
      return x.text < y.text;
    }
  }
  return a.chunks.size() < b.chunks.size();
}

// Cuts the trimmed, lower-cased label into text and digit chunks in turn, starting and ending with
// text that may be empty: "A10" gives "a", "10", "" and "7" gives "", "7", "". Text thus sits at
// even positions and digits at odd ones, which lets operator< compare like with like. Unlike
// table_key, it keeps every digit run.
SampSize::NatKey SampSize::_nat_key(const std::optional<Category>& label) {
  // An absent label shares rank 0 with "overall" but has an empty chunk, so it sorts ahead of that
  // word.
  if (!label) return NatKey{0, {NatChunk{false, ""}}};
  const std::string text = qt::unicode_lower(qt::strip_unicode_space(label->str()));
  NatKey key;
  key.rank = (text.empty() || text == "overall" || text == "all" || text == "national") ? 0 : 1;
  std::string piece;
  for (std::size_t i = 0; i < text.size();) {
    if (!is_digit(text[i])) {
      piece += text[i++];
      continue;
    }
    key.chunks.push_back(NatChunk{false, piece});
    piece.clear();
    std::size_t j = i;
    while (j < text.size() && is_digit(text[j])) ++j;
    // Skips leading zeros but stops at the last digit, so 007 becomes 7 and 000 becomes 0.
    std::size_t start = i;
    while (start + 1 < j && text[start] == '0') ++start;
    key.chunks.push_back(NatChunk{true, text.substr(start, j - start)});
    i = j;
  }
  key.chunks.push_back(NatChunk{false, piece});
  return key;
}

std::string SampSize::_pad_and_surround(std::string_view text, int indent, bool surround) {
  return ui::printing::pad(text, ui::printing::PadOptions{.indent = indent, .surround = surround});
}

SampSize::PanelSettings SampSize::_panel_settings_for(const SampSize& /*obj*/, std::string_view feature_key) {
  // The visibility is settled in rising priority: this starting value, then panel_enabled for the
  // feature, then the environment variable. The border passes through styles, and the title stays
  // as it starts.
  PanelSettings out{print_panel(), panel_title(), panel_border()};
  out.show = ui::printing::panel_enabled(feature_key);
  out.border = ui::printing::styles(feature_key, ui::printing::StyleOptions{.kind = {}, .title = {}, .border = out.border,
                                                                            .header = {}})
                   .border;
  if (const char* env = std::getenv("ORU_PRINT_PANEL")) {
    std::string v(env);
    // tolower is undefined for negative char values, hence the step through unsigned char.
    for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Any value except these four words turns the panel on, the empty string included.
    out.show = !(v == "0" || v == "false" || v == "off" || v == "no");
  }
  return out;
}

int SampSize::_resolve_width_for(const SampSize& obj, int default_) {
  // A width of 20 or less is rejected in the first two attempts; the last one is taken as it
  // comes.
  if (const int w = ui::printing::resolve_width(obj, default_); w > 20) return w;
  if (const int w = ui::printing::resolve_width(default_); w > 20) return w;
  return ui::printing::resolve_width();
}

// ---------------------------------------------------------------------------
// The result table

frame::DataFrame SampSize::to_frame(const SizeTableOptions& o) const {
  // Without an explicit option the column follows the design; the same choice sets the default
  // sort order below.
  const bool include_stratum = o.include_stratum.value_or(configs_.stratified);
  const std::vector<Size> rows = _iter_sizes();

  const auto build = [&](const std::vector<TableRow>& table, bool with_group) {
    std::vector<frame::Series> cols;
    if (include_stratum) {
      std::vector<std::string> v;
      v.reserve(table.size());
      for (const auto& r : table) v.push_back(r.stratum);
      cols.emplace_back("stratum", frame::Column::from_strings(v));
    }
    if (with_group) {
      std::vector<std::string> v;
      v.reserve(table.size());
      for (const auto& r : table) v.push_back(r.group);
      cols.emplace_back("group", frame::Column::from_strings(v));
    }
    for (std::size_t c = 0; c < 4; ++c) {
      std::vector<double> v;
      v.reserve(table.size());
      for (const auto& r : table) v.push_back(r.sizes[c]);
      cols.emplace_back(kSizeColumns[c], frame::Column::from_double(std::move(v)));
    }
    return frame::DataFrame(std::move(cols));
  };
  // An empty result still gets its size columns, but no group column, since there is no row to
  // show whether groups exist.
  if (rows.empty()) return build({}, false);

  // Layout: one group per row, or the group count of the pairs.
  std::optional<std::size_t> groups;
  // Rows of single numbers are passed over here. If another row holds pairs, they fail later in
  // group_real, so the two kinds cannot share a table.
  for (const auto& s : rows) {
    const auto g = group_count(s);
    if (!g) continue;
    if (!groups) {
      groups = g;
    } else if (*g != *groups) {
      throw ValueError(fmt::format("Inconsistent tuple lengths across strata: expected {}, got {}", *groups, *g));
    }
  }

  std::vector<TableRow> table;
  if (!groups) {
    for (const auto& s : rows) {
      const auto f = fields_of(s);
      TableRow r{label_of(s), {}, {}};
      for (std::size_t c = 0; c < 4; ++c) r.sizes[c] = real_of(f[c], kSizeColumns[c]);
      table.push_back(std::move(r));
    }
  } else {
    std::vector<std::string> labels;
    // An empty label list counts as none given and leads to g1 and g2.
    if (o.group_labels && !o.group_labels->empty()) {
      if (o.group_labels->size() != *groups)
        throw ValueError(fmt::format("group_labels length {} != {}", o.group_labels->size(), *groups));
      labels = *o.group_labels;
    } else {
      for (std::size_t g = 0; g < *groups; ++g) labels.push_back("g" + std::to_string(g + 1));
    }
    for (const auto& s : rows) {
      const auto f = fields_of(s);
      // Spreads a row over its groups: a pair of 100 and 120 in n puts 100 on the first group's
      // line and 120 on the second's.
      for (std::size_t g = 0; g < *groups; ++g) {
        TableRow r{label_of(s), labels[g], {}};
        for (std::size_t c = 0; c < 4; ++c) r.sizes[c] = group_real(f[c], kSizeColumns[c], g);
        table.push_back(std::move(r));
      }
    }
  }
  const bool with_group = groups.has_value();

  // The default order uses the first of stratum, group and n that applies to this table.
  const std::string order_by =
      o.order_by ? *o.order_by : (include_stratum ? std::string("stratum") : (with_group ? "group" : "n"));
  // Positions are sorted in place of the rows, whose strings then move only once, at the end.
  std::vector<std::size_t> idx(table.size());
  std::iota(idx.begin(), idx.end(), std::size_t{0});
  const bool desc = !o.ascending;
  const auto sort_by = [&](auto cmp) {  // cmp: negative, zero or positive
    std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
      const int c = cmp(table[a], table[b]);
      // Descending order flips the test and does not reverse the result, so rows that tie keep
      // their original order in both directions.
      return desc ? c > 0 : c < 0;
    });
  };
  // A name that matches no column of this table reaches none of the branches, and the rows stay in
  // calculator order.
  const auto size_col = std::find(kSizeColumns.begin(), kSizeColumns.end(), order_by);
  if (order_by == "stratum" && include_stratum) {
    if (o.natural) {
      sort_by([&](const TableRow& a, const TableRow& b) {
        return compare_key3(table_key(a.stratum, o.overall_first), table_key(b.stratum, o.overall_first));
      });
    } else {
      sort_by([](const TableRow& a, const TableRow& b) { return a.stratum.compare(b.stratum); });
    }
  } else if (order_by == "group" && with_group) {
    if (o.natural) {
      sort_by([](const TableRow& a, const TableRow& b) {
        return compare_key2(table_key(a.group, true), table_key(b.group, true));
      });
    } else {
      sort_by([](const TableRow& a, const TableRow& b) { return a.group.compare(b.group); });
    }
  } else if (size_col != kSizeColumns.end()) {
    const auto c = static_cast<std::size_t>(size_col - kSizeColumns.begin());
    sort_by([c](const TableRow& a, const TableRow& b) {
      // Returns a sign and not the difference, because a difference such as 0.4 would become 0 as
      // an int and look like a tie.
      return a.sizes[c] < b.sizes[c] ? -1 : (b.sizes[c] < a.sizes[c] ? 1 : 0);
    });
  }
  // Strata and groups of a comparison: one final ascending order by stratum
  // prefix and number, then group prefix and number.
  if (include_stratum && with_group && (order_by == "stratum" || order_by == "group")) {
    // Being stable, this sort leaves the order made above in place only among rows whose stratum
    // and group keys both tie.
    std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
      const int s = compare_key2(table_key(table[a].stratum, true), table_key(table[b].stratum, true));
      if (s != 0) return s < 0;
      return compare_key2(table_key(table[a].group, true), table_key(table[b].group, true)) < 0;
    });
  }
  std::vector<TableRow> sorted;
  sorted.reserve(table.size());
  // Moving is possible because idx holds each position exactly once and the table is not read
  // again.
  for (std::size_t i : idx) sorted.push_back(std::move(table[i]));
  return build(sorted, with_group);
}

// ---------------------------------------------------------------------------
// Plain text

std::string SampSize::_format_table_ascii() const {
  const std::vector<Size> rows = _iter_sizes();
  if (rows.empty()) return "<no sizes>";
  const bool stratified = configs_.stratified;
  bool pair_mode = false;
  // The final size n alone decides the layout; one row with a pair there gives the whole table a
  // group column.
  for (const auto& s : rows) pair_mode = pair_mode || pair_of(s.n) != nullptr;

  std::vector<std::string> headers;
  if (stratified) headers.emplace_back("stratum");
  if (pair_mode) headers.emplace_back("group");
  headers.insert(headers.end(), kSizeColumns.begin(), kSizeColumns.end());

  struct Line {
    std::optional<Category> stratum;
    std::string label;
    std::string group;
    std::vector<std::string> cells;
  };
  std::vector<Line> lines;
  const auto cell_text = [](const std::optional<SizeCell>& c, std::optional<std::size_t> group) -> std::string {
    // An unset size becomes the text of a null Value. This is how a row that real_of or
    // group_count refuses can still be shown.
    if (!c) return _fmt_num(Value());
    if (group) {
      const auto* p = pair_of(*c);
      if (!p) throw TypeError("a size of a two-group row holds no group sizes");
      if (*group > 1) throw IndexError("a size of a two-group row has fewer groups than its final size");
      return _fmt_num(value_of(*group == 0 ? p->first : p->second));
    }
    if (const auto* n = std::get_if<Number>(&*c)) return _fmt_num(value_of(*n));
    // A pair met outside pair mode, in a field other than n, is shown as one tuple in a single
    // cell.
    return _fmt_num(Value::tuple({value_of(pair_of(*c)->first), value_of(pair_of(*c)->second)}));
  };
  for (const auto& s : rows) {
    const auto f = fields_of(s);
    // In pair mode a row whose n is a single number adds no lines.
    const std::size_t m = pair_mode ? (pair_of(s.n) ? 2 : 0) : 1;
    for (std::size_t g = 0; g < m; ++g) {
      Line line{s.stratum, label_of(s), pair_mode ? "g" + std::to_string(g + 1) : std::string(), {}};
      if (stratified) line.cells.push_back(line.label);
      if (pair_mode) line.cells.push_back(line.group);
      for (const auto& field : f)
        line.cells.push_back(cell_text(field, pair_mode ? std::optional<std::size_t>(g) : std::nullopt));
      lines.push_back(std::move(line));
    }
  }
  if (pair_mode) {
    // The group decides only between lines whose strata tie, and is the sole key when there is no
    // stratum column. Equal keys keep the calculator's order.
    std::stable_sort(lines.begin(), lines.end(), [stratified](const Line& a, const Line& b) {
      const NatKey ga = _nat_key(Category(a.group));
      const NatKey gb = _nat_key(Category(b.group));
      if (stratified) {
        const NatKey la = _nat_key(Category(a.label));
        const NatKey lb = _nat_key(Category(b.label));
        if (la < lb) return true;
        if (lb < la) return false;
      }
      return ga < gb;
    });
  } else if (stratified) {
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
      return _nat_key(Category(a.label)) < _nat_key(Category(b.label));
    });
  }

  // Each column is as wide as its longest cell or its header, measured in code points as pad_cell
  // does.
  std::vector<std::size_t> widths(headers.size());
  for (std::size_t c = 0; c < headers.size(); ++c) {
    widths[c] = code_points(headers[c]);
    for (const auto& l : lines) widths[c] = std::max(widths[c], code_points(l.cells[c]));
  }
  const auto line_of = [&](const std::vector<std::string>& cells) {
    std::string out;
    for (std::size_t c = 0; c < cells.size(); ++c) {
      if (c) out += "  ";
      out += pad_cell(cells[c], widths[c], is_label_column(headers[c]));
    }
    return out;
  };
  std::vector<std::string> rule;
  // Each dash run already fills its column, so line_of only adds the same two-space gaps as in the
  // other lines.
  for (std::size_t w : widths) rule.emplace_back(w, '-');
  std::string out = line_of(headers);
  out += '\n';
  out += line_of(rule);
  for (const auto& l : lines) {
    out += '\n';
    out += line_of(l.cells);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Console drawing

namespace {

console::Renderable with_margin(console::Table table) {
  return console::Group{console::Renderable(console::Padding(console::Renderable(std::move(table)), {0, 0, 0, 2}))};
}

console::Renderable in_panel(console::Renderable content, const SampSize::PanelSettings& ps) {
  // With the panel off, the content passes through unchanged and the title and border are not
  // used.
  if (!ps.show) return content;
  console::PanelOptions po;
  if (ps.title) po.title = console::Text::plain(*ps.title);
  po.border_style = console::Style(ps.border);
  return console::Panel(std::move(content), std::move(po));
}

}  // namespace

std::string SampSize::to_string() const {
  std::optional<frame::DataFrame> table;
  // to_frame refuses unset sizes and mixed shapes, so a result with an unset intermediate size
  // ends up as plain text here.
  try {
    table = to_frame();
  } catch (const std::exception&) {
    return _pad_and_surround(_format_table_ascii(), 2, false);
  }
  const int width = _resolve_width_for(*this);
  console::TableOptions to;
  to.box = console::Box::SIMPLE_HEAVY;
  to.show_lines = false;
  to.show_edge = true;
  to.header_style = console::Style("bold");
  to.pad_edge = false;
  to.highlight = true;
  to.expand = false;
  console::Table t(std::move(to));

  const std::vector<std::string> names = table->columns();
  std::size_t n_numeric = 0;
  for (const auto& name : names) n_numeric += is_label_column(name) ? 0 : 1;
  const std::size_t n_text = names.size() - n_numeric;
  // Sets aside 12 places per number column and 6 more, and shares the rest among the label
  // columns. At width 120 with four number columns, 54 are reserved and 66 remain: 66 for one
  // label column or 33 for each of two. At width 60 the floors apply, giving 16 for one label
  // column or 10 for each of two.
  const int reserved = 6 + 12 * static_cast<int>(n_numeric);
  const int avail_for_text = std::max(16, width - reserved);
  // The inner maximum prevents a division by zero when the table has no label column.
  const int per_text = std::max(10, avail_for_text / static_cast<int>(std::max<std::size_t>(1, n_text)));
  for (const auto& name : names) {
    if (is_label_column(name)) {
      t.add_column(console::Text::plain(name), {.justify = console::Justify::left,
                                                .no_wrap = false,
                                                .overflow = console::Overflow::fold,
                                                .min_width = std::nullopt,
                                                .max_width = per_text});
    } else {
      // Numbers must stay on one line, while long labels fold within the width worked out above.
      t.add_column(console::Text::plain(name), {.justify = console::Justify::right, .no_wrap = true});
    }
  }
  for (std::size_t r = 0; r < table->height(); ++r) {
    std::vector<console::Renderable> cells;
    cells.reserve(names.size());
    for (std::size_t c = 0; c < names.size(); ++c) {
      const Value v = table->column_at(c).value(r);
      const std::string text = is_label_column(names[c]) ? (v.is_null() ? std::string() : v.str()) : _fmt_num(v);
      cells.emplace_back(console::Text::plain(text));
    }
    t.add_row(std::move(cells));
  }
  const PanelSettings ps = _panel_settings_for(*this);
  std::string text = console::render_to_string(in_panel(with_margin(std::move(t)), ps),
                                               console::RenderOptions{.width = width, .styled = true, .soft_wrap = true});
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // The trailing line breaks are stripped first, so that the padding is applied to the drawing
  // itself and not to empty lines after it.
  return _pad_and_surround(text, 2, false);
}

console::Table SampSize::to_styled_table(std::optional<std::string> title) const {
  console::TableOptions to;
  if (title) to.title = console::Text::plain(*title);
  to.box = console::Box::SIMPLE;
  to.header_style = console::Style("bold");
  to.pad_edge = false;
  std::optional<frame::DataFrame> table;
  try {
    table = to_frame();
  } catch (const std::exception&) {
    // The options are moved either here or after the try block, never twice, because this branch
    // returns.
    console::Table fallback(std::move(to));
    fallback.add_column("output");
    fallback.add_row({console::Renderable(console::Text::plain_block(_format_table_ascii()))});
    return fallback;
  }
  console::Table t(std::move(to));
  const std::vector<std::string> names = table->columns();
  for (const auto& name : names) {
    t.add_column(console::Text::plain(name),
                 {.justify = is_label_column(name) ? console::Justify::left : console::Justify::right,
                  .no_wrap = false,
                  .overflow = console::Overflow::fold});
  }
  for (std::size_t r = 0; r < table->height(); ++r) {
    std::vector<console::Renderable> cells;
    for (std::size_t c = 0; c < names.size(); ++c) {
      const Value v = table->column_at(c).value(r);
      cells.emplace_back(console::Text::plain(is_label_column(names[c]) ? v.str() : _fmt_num(v)));
    }
    t.add_row(std::move(cells));
  }
  return t;
}

console::Renderable SampSize::render() const {
  try {
    // The table is built without a title; a title from the panel settings goes on the panel.
    return in_panel(with_margin(to_styled_table()), _panel_settings_for(*this));
  } catch (const std::exception&) {
    // Uses to_string, which has its own way back to plain text if the frame cannot be built.
    return console::Renderable(console::Text::plain_block(to_string()));
  }
}

std::ostream& operator<<(std::ostream& os, const SampSize& s) { return console::write_styled(os, s.to_string()); }

}  // namespace oru
