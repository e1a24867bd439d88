// The Table record: construction and its checks, the presentation settings,
// copies, exports, and the table module's label keys.
#include "oru/categorical/table.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "oru/errors/method_errors.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/ui/printing.hpp"
#include "categorical/table_access.hpp"
#include "categorical/table_display.hpp"
#include "detail/json_values.hpp"
#include "detail/label_parsing.hpp"

namespace oru {

namespace {

// The mutex and the value it guards live in function-local statics, built on first use, so other
// static objects may reach them during start-up whatever the order of initialisation.
std::mutex& class_decimals_mutex() {
  static std::mutex m;
  return m;
}
DecimalsSetting& class_decimals_value() {
  static DecimalsSetting v;
  return v;
}

using detail::number_json;

using detail::category_json;

// An absent list is written as null and an empty one as [], which keeps the two cases apart for a
// reader of the JSON.
nlohmann::ordered_json levels_json(const std::optional<std::vector<Category>>& levels) {
  if (!levels) return nullptr;
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& l : *levels) out.push_back(category_json(l));
  return out;
}

// Settles one optional field of a copy. With `only_if_none` a present value stays, and an absent
// one is filled only when `given` holds a value. Otherwise the Arg itself decides through
// apply_to, since it can tell a field that was not given from one that was.
template <class T>
std::optional<T> pick(const std::optional<T>& current, const Arg<T>& given, bool only_if_none) {
  if (only_if_none) {
    if (current) return current;
    return given.has_value() ? std::optional<T>(given.value()) : std::nullopt;
  }
  return given.apply_to(current);
}

bool is_decimal_key(std::string_view k) {
  return std::find(detail::TableAccess::DECIMAL_KEYS.begin(), detail::TableAccess::DECIMAL_KEYS.end(), k) !=
         detail::TableAccess::DECIMAL_KEYS.end();
}

}  // namespace

// ---------------------------------------------------------------------------
// Cells

CellEst CellEst::from_param(const ParamEst& param_est) {
  // Both names stay empty when the level is absent or is not text.
  std::string row;
  std::string col;
  if (param_est.y_level && param_est.y_level->is_text()) {
    const std::string& level = param_est.y_level->as_text();
    constexpr std::string_view sep = "__by__";
    std::vector<std::string> parts;
    // For "a__by__b" the separator is found at 1, so "a" is stored and the search resumes at 8,
    // where the rest, "b", becomes the last part. A text without the separator gives one part, the
    // whole text.
    std::size_t start = 0;
    while (true) {
      const std::size_t pos = level.find(sep, start);
      if (pos == std::string::npos) {
        parts.push_back(level.substr(start));
        break;
      }
      parts.push_back(level.substr(start, pos - start));
      start = pos + sep.size();
    }
    // Two parts name a row and a column, one part names a row alone. Any other number of parts
    // leaves both names empty.
    if (parts.size() == 2) {
      row = parts[0];
      col = parts[1];
    } else if (parts.size() == 1) {
      row = parts[0];
    }
  }
  return CellEst{.rowvar = std::move(row),
                 .colvar = std::move(col),
                 .est = param_est.est,
                 .se = param_est.se,
                 .cv = param_est.cv,
                 .lci = param_est.lci,
                 .uci = param_est.uci};
}

// ordered_json keeps the order of insertion, so the order of these assignments is the order of the
// keys in the output.
nlohmann::ordered_json CellEst::to_dict() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["rowvar"] = rowvar;
  j["colvar"] = colvar;
  j["est"] = number_json(est);
  j["se"] = number_json(se);
  j["cv"] = number_json(cv);
  j["lci"] = number_json(lci);
  j["uci"] = number_json(uci);
  return j;
}

// ---------------------------------------------------------------------------
// Construction

DecimalsSetting TableClassDecimals::get() const {
  // Returns a copy, made while the lock is still held, so a later set from another thread cannot
  // change what the caller is reading.
  const std::lock_guard lock(class_decimals_mutex());
  return class_decimals_value();
}

void TableClassDecimals::set(DecimalsSetting setting) {
  const std::lock_guard lock(class_decimals_mutex());
  class_decimals_value() = std::move(setting);
}

ui::printing::PrintWidthSetting Table::PRINT_WIDTH;
// Holds no setting itself: get and set go to the one value behind the mutex, which serves all
// tables without decimals of their own.
TableClassDecimals Table::DECIMALS;

Table::Table(TableArgs args) {
  const double a = args.alpha;
  // Written as a negated range test so that NaN, which fails both comparisons, is refused too. The
  // bounds 0 and 1 are themselves out of range.
  if (!(a > 0.0 && a < 1.0)) {
    throw MethodError::invalid_range("Table.__init__", "alpha", Value(a),
                                     {.min_ = Value(0.0),
                                      .max_ = Value(1.0),
                                      .hint = std::string("Alpha is a probability; try something like 0.05.")});
  }
  // Tests for presence, not content: even an empty string as colvar is refused here, so a one-way
  // table has to pass nullopt.
  if (args.type == TableType::ONE_WAY && args.colvar) {
    throw MethodError::not_applicable("Table.__init__", "TableType.ONE_WAY", "ONE_WAY tables must have colvar=None",
                                      {.param = std::string("colvar")});
  }
  if (args.type == TableType::TWO_WAY && (!args.colvar || args.colvar->empty())) {
    throw MethodError::not_applicable("Table.__init__", "TableType.TWO_WAY",
                                      "TWO_WAY tables must have a non-empty colvar",
                                      {.param = std::string("colvar"),
                                       .hint = std::string("Pass the column name used for columns in the cross-tab.")});
  }
  // Members are filled only after the checks have passed, and `args` is moved from here on, so a
  // new check that reads it belongs above this line.
  type_ = args.type;
  rowvar_ = std::move(args.rowvar);
  colvar_ = std::move(args.colvar);
  estimates_ = std::move(args.estimates);
  stats_ = std::move(args.stats);
  alpha_ = a;
  rowvals_ = std::move(args.rowvals);
  colvals_ = std::move(args.colvals);
}

// Leaves out colvar and colvals, so the constructor's one-way check cannot fail; alpha is still
// checked there.
Table Table::one_way(OneWayArgs args) {
  return Table(TableArgs{.type = TableType::ONE_WAY,
                         .rowvar = std::move(args.rowvar),
                         .colvar = std::nullopt,
                         .estimates = std::move(args.estimates),
                         .stats = std::move(args.stats),
                         .rowvals = std::move(args.rowvals),
                         .colvals = std::nullopt,
                         .alpha = args.alpha});
}

Table Table::two_way(TwoWayArgs args) {
  return Table(TableArgs{.type = TableType::TWO_WAY,
                         .rowvar = std::move(args.rowvar),
                         .colvar = std::move(args.colvar),
                         .estimates = std::move(args.estimates),
                         .stats = std::move(args.stats),
                         .rowvals = std::move(args.rowvals),
                         .colvals = std::move(args.colvals),
                         .alpha = args.alpha});
}

// ---------------------------------------------------------------------------
// Presentation settings

Table& Table::set_decimals(DecimalsSetting setting) {
  // The setting is stored as given. Unknown keys in a map raise no error here, unlike in the
  // overload below; _normalize_decimals drops them when the setting is read.
  decimals_ = std::move(setting);
  return *this;
}

Table& Table::set_decimals(std::optional<int> every, const std::vector<std::pair<std::string, int>>& overrides) {
  // With nothing given the table's own setting is cleared, and _decimals_map turns to the
  // class-wide one again.
  if (!every && overrides.empty()) {
    decimals_ = std::monostate{};
    return *this;
  }
  // The map is built aside and stored at the end, so an unknown key throws with the earlier
  // setting still in place. Overrides are written after `every` and win over it: 3 with {"se", 5}
  // gives 5 for se and 3 for the other keys. For a key listed twice the last value counts.
  DecimalsMap m;
  if (every)
    for (std::string_view k : DECIMAL_KEYS) m[std::string(k)] = *every;
  for (const auto& [key, value] : overrides) {
    if (!is_decimal_key(key)) {
      throw ValueError("Unknown key " + repr_text(key) + "; allowed: ('est', 'se', 'cv', 'lci', 'uci')");
    }
    m[key] = value;
  }
  decimals_ = std::move(m);
  return *this;
}

Table& Table::set_print_width(std::optional<int> width) {
  // The smallest width accepted is 21. Passing nullopt clears the table's own width.
  if (width && *width <= 20) throw ValueError("print_width must be > 20 or None");
  print_width_ = width;
  return *this;
}

Table& Table::style(const TableStyleOptions& options) {
  if (options.decimals) set_decimals(*options.decimals);
  // An absent option means "leave as it is", so a print width can be cleared through
  // set_print_width but not through this call.
  if (options.print_width) set_print_width(options.print_width);
  return *this;
}

// Brings the three forms of the setting to one map. Only monostate gives nullopt; a map that is
// empty, or holds nothing but unknown keys, gives an empty map, which still counts as a setting in
// _decimals_map.
std::optional<DecimalsMap> Table::_normalize_decimals(const DecimalsSetting& conf) {
  if (std::holds_alternative<std::monostate>(conf)) return std::nullopt;
  DecimalsMap out;
  if (const auto* n = std::get_if<int>(&conf)) {
    for (std::string_view k : DECIMAL_KEYS) out[std::string(k)] = *n;
    return out;
  }
  for (const auto& [k, v] : std::get<DecimalsMap>(conf))
    if (is_decimal_key(k)) out[k] = v;
  return out;
}

// The table's setting and the class-wide one are not mixed key by key: the second is read only
// when the first is unset. With {est: 2} on the table, 4 for the class and a fallback of 3, est
// gets 2 and the other keys get 3, not 4. The result holds a value for each key in DECIMAL_KEYS.
DecimalsMap Table::_decimals_map(int fallback_each) const {
  std::optional<DecimalsMap> norm = _normalize_decimals(decimals_);
  if (!norm) norm = _normalize_decimals(DECIMALS.get());
  DecimalsMap out;
  for (std::string_view k : DECIMAL_KEYS) {
    const std::string key(k);
    int v = fallback_each;
    if (norm)
      if (auto it = norm->find(key); it != norm->end()) v = it->second;
    out[key] = v;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Copies

Table Table::_merge(bool only_if_none, const TableChanges& c) const {
  // A copy never changes the table type; the constructor checks the result
  // again and starts it without presentation settings.
  std::vector<CellEst> cells;
  if (only_if_none) {
    cells = estimates_;  // a built table always holds its (possibly empty) cell list
  } else if (c.estimates.has_value()) {
    cells = c.estimates.value();
  } else if (!c.estimates.is_unset()) {
    cells = estimates_;
  }
  // The type is carried over and the constructor runs its checks on the merged fields, so giving a
  // colvar to a one-way table, or an alpha outside the open range 0 to 1, throws here.
  return Table(TableArgs{.type = type_,
                         .rowvar = c.rowvar ? *c.rowvar : rowvar_,
                         .colvar = pick(colvar_, c.colvar, only_if_none),
                         .estimates = std::move(cells),
                         .stats = pick(stats_, c.stats, only_if_none),
                         .rowvals = pick(rowvals_, c.rowvals, only_if_none),
                         .colvals = pick(colvals_, c.colvals, only_if_none),
                         .alpha = c.alpha ? *c.alpha : alpha_});
}

Table Table::update(const TableChanges& changes) const { return _merge(false, changes); }
Table Table::fill_missing(const TableChanges& changes) const { return _merge(true, changes); }

Table Table::add_estimate(const CellEst& cell) const {
  // update replaces the cell list as a whole, so the present cells are copied first and the new
  // one is put after them. This table is left unchanged.
  std::vector<CellEst> cells = estimates_;
  cells.push_back(cell);
  return update({.estimates = std::move(cells)});
}

Table Table::extend_estimates(const std::vector<CellEst>& more) const {
  std::vector<CellEst> cells = estimates_;
  cells.insert(cells.end(), more.begin(), more.end());
  return update({.estimates = std::move(cells)});
}

Table Table::add_param(const ParamEst& param_est) const { return add_estimate(CellEst::from_param(param_est)); }

Table Table::extend_params(const std::vector<ParamEst>& params) const {
  // All parameters are converted first and appended in one step, so the present cells are not
  // copied again for each parameter.
  std::vector<CellEst> cells;
  cells.reserve(params.size());
  for (const auto& p : params) cells.push_back(CellEst::from_param(p));
  return extend_estimates(cells);
}

Table Table::set_stats(std::optional<TableStats> stats) const {
  return update({.stats = Arg<TableStats>::from_optional(std::move(stats))});
}

Table Table::set_levels(std::optional<std::vector<Category>> rowvals,
                        std::optional<std::vector<Category>> colvals) const {
  TableChanges c;
  if (rowvals) c.rowvals = std::move(*rowvals);
  if (colvals) c.colvals = std::move(*colvals);
  return update(c);
}

// ---------------------------------------------------------------------------
// Export

std::vector<nlohmann::ordered_json> Table::to_records(bool include_meta) const {
  std::vector<nlohmann::ordered_json> out;
  out.reserve(estimates_.size());
  // Gives one record per cell in stored order. The table's type and alpha are repeated in each, so
  // a record can be read on its own.
  for (const auto& cell : estimates_) {
    nlohmann::ordered_json r = cell.to_dict();
    if (include_meta) {
      r["table_type"] = tables::_enum_label(type_);
      r["alpha"] = alpha_;
    }
    out.push_back(std::move(r));
  }
  return out;
}

frame::DataFrame Table::to_frame() const {
  // A table without cells gives a frame without columns, so callers cannot count on the names
  // below being there.
  if (estimates_.empty()) return frame::DataFrame();
  const std::size_t n = estimates_.size();
  std::vector<std::string> rows(n);
  std::vector<std::string> cols(n);
  std::vector<double> est(n);
  std::vector<double> se(n);
  std::vector<double> lci(n);
  std::vector<double> uci(n);
  for (std::size_t i = 0; i < n; ++i) {
    const CellEst& c = estimates_[i];
    rows[i] = c.rowvar;
    cols[i] = c.colvar;
    est[i] = number_to_double(c.est);
    se[i] = number_to_double(c.se);
    lci[i] = number_to_double(c.lci);
    uci[i] = number_to_double(c.uci);
  }
  std::vector<frame::Series> series;
  series.emplace_back("rowvar", frame::Column::from_strings(rows));
  series.emplace_back("colvar", frame::Column::from_strings(cols));
  series.emplace_back("est", frame::Column::from_double(std::move(est)));
  series.emplace_back("se", frame::Column::from_double(std::move(se)));
  series.emplace_back("lci", frame::Column::from_double(std::move(lci)));
  series.emplace_back("uci", frame::Column::from_double(std::move(uci)));
  // The type and alpha belong to the whole table and are repeated n times to match the length of
  // the cell columns.
  series.emplace_back("table_type",
                      frame::Column::from_strings(std::vector<std::string>(n, tables::_enum_label(type_))));
  series.emplace_back("alpha", frame::Column::from_double(std::vector<double>(n, alpha_)));
  return frame::DataFrame(std::move(series));
}

nlohmann::ordered_json Table::to_dict() const {
  // Stays null when the table has no statistics. When it has, the unadjusted tests are written as
  // they stand, and an adjusted one that is absent becomes null under its key.
  nlohmann::ordered_json stats = nullptr;
  if (stats_) {
    stats = nlohmann::ordered_json::object();
    stats["pearson_unadj"] = stats_->pearson_unadj.to_dict();
    stats["pearson_adj"] = stats_->pearson_adj ? stats_->pearson_adj->to_dict() : nlohmann::ordered_json(nullptr);
    stats["lr_unadj"] = stats_->lr_unadj.to_dict();
    stats["lr_adj"] = stats_->lr_adj ? stats_->lr_adj->to_dict() : nlohmann::ordered_json(nullptr);
  }
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  // Writes the enum's name, while to_records and to_frame write its value through _enum_label.
  j["type"] = std::string(enum_name(type_));
  j["rowvar"] = rowvar_;
  j["colvar"] = colvar_ ? nlohmann::ordered_json(*colvar_) : nlohmann::ordered_json(nullptr);
  j["alpha"] = alpha_;
  j["rowvals"] = levels_json(rowvals_);
  j["colvals"] = levels_json(colvals_);
  nlohmann::ordered_json cells = nlohmann::ordered_json::array();
  for (const auto& c : estimates_) cells.push_back(c.to_dict());
  j["estimates"] = std::move(cells);
  j["stats"] = std::move(stats);
  return j;
}

// ---------------------------------------------------------------------------
// Label keys

namespace tables {

namespace {

using detail::trim;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

/// A real-number text as a general parser reads it: blanks around it, a
/// sign, digits with single underscores between them, a fraction, an
/// exponent, and the words for infinity and not-a-number.
std::optional<double> parse_real(std::string_view text) {
  std::string_view s = trim(text);
  if (s.empty()) return std::nullopt;
  std::string buf;
  buf.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '_') {
      // An underscore needs a digit on both sides: "1_000" is read as 1000, while "_1", "1_" and
      // "1__0" are no numbers. The test also keeps the neighbour lookups inside the text.
      if (i == 0 || i + 1 >= s.size() || !is_digit(s[i - 1]) || !is_digit(s[i + 1])) return std::nullopt;
      continue;
    }
    buf.push_back(s[i]);
  }
  std::string_view b = buf;
  bool negative = false;
  // from_chars takes a leading minus but no plus, so the sign is removed here and put back at the
  // return. A second sign is refused below, since "+-5" would otherwise pass as -5.
  if (!b.empty() && (b.front() == '+' || b.front() == '-')) {
    negative = b.front() == '-';
    b.remove_prefix(1);
  }
  if (b.empty() || b.front() == '+' || b.front() == '-') return std::nullopt;
  double v = 0.0;
  // Reads the longest prefix that forms a number, which is why the end pointer is compared with
  // the end of the text: "12 kg" stops after 12 and yields nullopt.
  const auto res = std::from_chars(b.data(), b.data() + b.size(), v, std::chars_format::general);
  if (res.ec == std::errc::result_out_of_range) {
    // Magnitudes beyond the reals read as infinity, tiny ones as zero.
    bool big = false;
    for (const char c : b) {
      if (c == 'e' || c == 'E') {
        big = b.find('-', static_cast<std::size_t>(&c - b.data())) == std::string_view::npos;
        break;
      }
    }
    v = big ? HUGE_VAL : 0.0;
  } else if (res.ec != std::errc{} || res.ptr != b.data() + b.size()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

}  // namespace

// Orders by class first: numbers (0), then intervals (1), then other text (2). Text compares as
// text, numbers and intervals by `first`, and `second` separates intervals with the same `first`.
bool operator<(const NumKey& a, const NumKey& b) noexcept {
  if (a.cls != b.cls) return a.cls < b.cls;
  if (a.cls == 2) return a.text < b.text;
  if (a.first != b.first) return a.first < b.first;
  if (a.cls == 1) return a.second < b.second;
  return false;
}

// Equality follows from the order, so keys made from "1" and "1.0" are equal although the labels
// differ.
bool operator==(const NumKey& a, const NumKey& b) noexcept { return !(a < b) && !(b < a); }

// Labels found among the levels (group 0) come before all others and follow their position there.
// The rest (group 1) go by class, then by text or by `first`.
bool operator<(const LevelIndexKey& a, const LevelIndexKey& b) noexcept {
  if (a.group != b.group) return a.group < b.group;
  if (a.group == 0) return a.position < b.position;
  if (a.cls != b.cls) return a.cls < b.cls;
  if (a.cls == 2) return a.text < b.text;
  return a.first < b.first;
}

std::string _norm_label(std::string_view x) { return std::string(trim(x)); }

std::optional<std::pair<double, double>> _interval_key_str(std::string_view s) { return detail::interval_bounds(s); }

NumKey _numkey(std::string_view s) {
  // Infinity and NaN are not taken as numbers and go on to the interval and text cases. A NaN in
  // `first` would compare as neither less nor greater and break the order that sorting needs.
  if (const auto v = parse_real(s); v && std::isfinite(*v)) return NumKey{.cls = 0, .first = *v};
  if (const auto iv = detail::interval_bounds(s)) return NumKey{.cls = 1, .first = iv->first, .second = iv->second};
  return NumKey{.cls = 2, .text = std::string(s)};
}

bool _is_levels_numerically_sorted(const std::vector<std::string>& levels) {
  NumKey prev;
  // Only neighbours are compared, and equal keys are allowed. {"1", "2", "10"} is sorted although
  // "10" precedes "2" as text; {"a", "1"} is not, since text ranks after numbers. An empty list or
  // a single level counts as sorted.
  for (std::size_t i = 0; i < levels.size(); ++i) {
    NumKey k = _numkey(levels[i]);
    if (i > 0 && k < prev) return false;
    prev = std::move(k);
  }
  return true;
}

LevelIndexKey _level_index_key(std::string_view v, const std::vector<std::string>* levels) {
  // Blanks are trimmed from the label here and from each level below, so " a " matches "a".
  const std::string label = _norm_label(v);
  if (levels) {
    // The later index wins when two levels share a label.
    for (std::size_t i = levels->size(); i-- > 0;) {
      if (_norm_label((*levels)[i]) == label) return LevelIndexKey{.group = 0, .position = i};
    }
  }
  // Reached when there is no list or no match. With levels {"b", "a"}, "a" gets group 0 and
  // position 1, while "10" gets group 1, class 0 and `first` 10, and so sorts after both levels.
  const NumKey k = _numkey(label);
  return LevelIndexKey{.group = 1, .cls = k.cls, .first = k.first, .text = k.text};
}

std::string _enum_label(TableType e) { return std::string(enum_value(e)); }

}  // namespace tables

}  // namespace oru
