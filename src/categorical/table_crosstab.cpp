// The wide cross-tab view of a Table: one row per row level and, for a
// two-way table, one column per column level.
#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "oru/categorical/table.hpp"
#include "categorical/table_display.hpp"
#include "engine/categorical/tabulation.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/cast.hpp"
#include "oru/frame/dataframe.hpp"

namespace oru {

namespace {

/// A level of the view: its value (kept in the level list's own type), its
/// text, and its canonical label (see canonical_of_level).
struct Level {
  // The value fills the row-label column, the text names a column and takes the exact match, and
  // the canonical form is used only when no text matches.
  Value value;
  std::string text;
  std::string canonical;
};

/// The one canonical text through which cell labels and levels are matched,
/// whatever the level's type: the tabulation's normal form of the text the
/// data table writes for the value (a flag "true" or "false", a number its
/// shortest form, a text trimmed).
std::string canonical_of_label(std::string_view label) { return engine::categorical::_norm_label(label); }
std::string canonical_of_level(const Category& level) {
  // A flag is spelled out here so that it has the same "true" or "false" text that a cell label
  // carries.
  if (level.kind() == Category::Kind::Bool) return level.as_bool() ? "true" : "false";
  return *engine::categorical::_norm_label(std::optional<Category>(level));
}

// A non-empty given list fixes the levels and their order, and `sort` is then ignored. Otherwise
// the distinct labels of the cells become text levels. A list that is given but empty also takes
// its levels from the cells, but leaves them in order of first occurrence even when `sort` is set.
std::vector<Level> levels_for(const std::optional<std::vector<Category>>& given, const std::vector<CellEst>& cells,
                              bool rows, bool sort) {
  std::vector<Level> out;
  std::unordered_map<std::string, bool> seen;
  if (given && !given->empty()) {
    std::vector<Category> uniq;
    // Duplicates are dropped by Category equality and the first one keeps its place, so a repeated
    // level does not produce a second row or column.
    for (const auto& c : *given)
      if (std::find(uniq.begin(), uniq.end(), c) == uniq.end()) uniq.push_back(c);
    for (const auto& c : uniq)
      out.push_back(Level{.value = c.to_value(), .text = c.str(), .canonical = canonical_of_level(c)});
    return out;
  }
  // Levels from the cells, in order of first occurrence.
  std::vector<std::string> texts;
  for (const auto& c : cells) {
    const std::string& t = rows ? c.rowvar : c.colvar;
    if (seen.emplace(t, true).second) texts.push_back(t);
  }
  // Sorting trims the labels first and then orders them by numeric key: "10", "9", "2" become "2",
  // "9", "10", where plain text order would give "10", "2", "9". A trimmed level still finds its
  // untrimmed cells, because level_of falls back to canonical labels.
  if (sort && !given) {
    for (auto& t : texts) t = tables::_norm_label(t);
    std::vector<tables::NumKey> keys;
    keys.reserve(texts.size());
    for (const auto& t : texts) keys.push_back(tables::_numkey(t));
    std::vector<std::size_t> order(texts.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Positions are sorted, not the texts, because the keys are looked up by original position.
    // The stable sort keeps labels with equal keys in order of first occurrence.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::vector<std::string> sorted;
    sorted.reserve(texts.size());
    for (const std::size_t i : order) sorted.push_back(texts[i]);
    texts = std::move(sorted);
  }
  for (auto& t : texts) out.push_back(Level{.value = Value(t), .text = t, .canonical = canonical_of_label(t)});
  return out;
}

/// The position of a cell label among the levels, or -1. A label matches a
/// level written as it is, else through their canonical labels.
std::ptrdiff_t level_of(const std::vector<Level>& levels, const std::string& label) {
  // Both scans run from the end, so where several levels match, the last one is taken. The exact
  // pass must finish before the canonical one starts, or a level that is merely equivalent could
  // win over the one written exactly like the label.
  for (std::size_t i = levels.size(); i-- > 0;)
    if (levels[i].text == label) return static_cast<std::ptrdiff_t>(i);
  const std::string canonical = canonical_of_label(label);
  for (std::size_t i = levels.size(); i-- > 0;)
    if (levels[i].canonical == canonical) return static_cast<std::ptrdiff_t>(i);
  return -1;
}

// Integers stay integers and reals stay reals. An unknown statistic name gives a null value and no
// error: alone it ends as an all-missing column, and within a composed cell it prints as "NA".
Value stat_value(const CellEst& c, const std::string& stat) {
  auto num = [](const Number& n) {
    if (const auto* i = std::get_if<std::int64_t>(&n)) return Value(*i);
    return Value(std::get<double>(n));
  };
  if (stat == "est") return num(c.est);
  if (stat == "se") return num(c.se);
  if (stat == "cv") return num(c.cv);
  if (stat == "lci") return num(c.lci);
  if (stat == "uci") return num(c.uci);
  if (stat == "rowvar") return Value(c.rowvar);
  if (stat == "colvar") return Value(c.colvar);
  return Value();
}

/// A column of one statistic's values, numeric: text and all-missing columns
/// become 64-bit reals (a text that is no number fails there).
frame::Column numeric_column(const std::vector<Value>& values) {
  frame::Column col = frame::Column::from_values(values);
  const frame::TypeId id = col.dtype().id();
  // The cast gives a column without a single value a definite numeric type, so its type does not
  // depend on whether cells were found.
  if (id == frame::TypeId::Null || id == frame::TypeId::String)
    col = frame::cast(col, frame::DataType::Float64(), true);
  return col;
}

// The column is rebuilt from its values, so its type is inferred again with the fill included and
// may differ from the type of `col`.
frame::Column fill_column(const frame::Column& col, const Value& fill) {
  std::vector<Value> v = col.to_values();
  for (auto& x : v)
    if (x.is_null()) x = fill;
  return frame::Column::from_values(v);
}

std::string lower(std::string s) {
  // The detour through unsigned char is required: std::tolower is undefined for negative values,
  // which a plain char can hold for bytes outside ASCII.
  for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

/// The composed text of one cell from its statistics' texts.
std::string compose(const std::vector<std::string>& stats, const std::vector<std::string>& texts,
                    const std::string& mode) {
  auto has = [&](const char* name) { return std::find(stats.begin(), stats.end(), name) != stats.end(); };
  // Precondition: `name` is among `stats`. A missing name would index one past the end of `texts`,
  // so each use below is guarded by est_se or est_ci. `texts` must run parallel to `stats`.
  auto S = [&](const char* name) {
    const auto it = std::find(stats.begin(), stats.end(), name);
    return texts[static_cast<std::size_t>(it - stats.begin())];
  };
  auto comma = [&]() {
    std::string s;
    for (std::size_t i = 0; i < texts.size(); ++i) s += (i ? ", " : "") + texts[i];
    return s;
  };
  // A mode whose statistics are not all present falls through to the automatic choice, as does an
  // unknown mode. With est, lci and uci, mode "pm" fails its test for se and ends as "0.5 [0.4,
  // 0.6]". When se and both limits are present, the automatic choice prefers se.
  const std::string m = mode.empty() ? std::string("auto") : lower(mode);
  const bool est_se = has("est") && has("se");
  const bool est_ci = has("est") && has("lci") && has("uci");
  if (m == "pm" && est_se) return S("est") + " \u00b1 " + S("se");
  if (m == "ci" && est_ci) return S("est") + " [" + S("lci") + ", " + S("uci") + "]";
  if (m == "slash" && est_se) return S("est") + "/" + S("se");
  if (m == "comma") return comma();
  if (est_se) return S("est") + " \u00b1 " + S("se");
  if (est_ci) return S("est") + " [" + S("lci") + ", " + S("uci") + "]";
  return comma();
}

frame::Column level_values_column(const std::vector<Level>& levels) {
  std::vector<Value> v;
  v.reserve(levels.size());
  for (const auto& l : levels) v.push_back(l.value);
  frame::Column c = frame::Column::from_values(v);
  // A column of the Null type is turned into text, so that the label column has a usable type even
  // without a value to infer it from.
  if (c.dtype().id() == frame::TypeId::Null) c = frame::cast(c, frame::DataType::String(), false);
  return c;
}

}  // namespace

// `stat` must not be null, since a std::string is built from it.
frame::DataFrame Table::crosstab(const char* stat, const CrosstabOptions& options) const {
  return crosstab(std::vector<std::string>{std::string(stat)}, options);
}

frame::DataFrame Table::crosstab(const std::vector<std::string>& stats, const CrosstabOptions& options) const {
  if (stats.empty()) throw ValueError("crosstab needs at least one statistic");
  // Without estimates the result is a text column with no rows, even if row levels were declared.
  if (estimates_.empty()) {
    return frame::DataFrame({frame::Series(rowvar_, frame::Column::from_strings({}))});
  }
  const std::vector<Level> rows = levels_for(rowvals_, estimates_, true, options.sort_rows);
  const std::size_t R = rows.size();
  const bool one = stats.size() == 1;
  // Both conditions are needed: a table typed ONE_WAY is shown as one-way even if it has a column
  // variable.
  const bool two_way = colvar_.has_value() && type_ != TableType::ONE_WAY;

  auto cell_text = [&](const CellEst& c) {
    std::vector<std::string> texts;
    texts.reserve(stats.size());
    for (const auto& s : stats) texts.push_back(tables::_fmt_cell(stat_value(c, s), options.precision));
    return compose(stats, texts, options.cellfmt);
  };

  std::vector<frame::Series> out;
  out.emplace_back(rowvar_, level_values_column(rows));

  if (!two_way) {
    // The last cell of each row level wins.
    std::vector<std::ptrdiff_t> last(R, -1);
    for (std::size_t i = 0; i < estimates_.size(); ++i) {
      // A cell whose label matches no level is left out of the view.
      const std::ptrdiff_t r = level_of(rows, estimates_[i].rowvar);
      if (r >= 0) last[static_cast<std::size_t>(r)] = static_cast<std::ptrdiff_t>(i);
    }
    if (one) {
      std::vector<Value> v(R);
      for (std::size_t r = 0; r < R; ++r)
        if (last[r] >= 0) v[r] = stat_value(estimates_[static_cast<std::size_t>(last[r])], stats[0]);
      frame::Column col = numeric_column(v);
      out.emplace_back(stats[0], options.fill_missing ? fill_column(col, *options.fill_missing) : col);
    } else {
      std::vector<Value> v(R);
      for (std::size_t r = 0; r < R; ++r) {
        if (last[r] >= 0) {
          // A composed cell is text, so the fill value goes only to row levels without a cell. A
          // missing statistic inside a cell has already become "NA" and is not filled.
          v[r] = Value(cell_text(estimates_[static_cast<std::size_t>(last[r])]));
        } else if (options.fill_missing) {
          v[r] = *options.fill_missing;
        }
      }
      frame::Column col = frame::Column::from_values(v);
      if (col.dtype().id() == frame::TypeId::Null) col = frame::cast(col, frame::DataType::String(), false);
      out.emplace_back("value", std::move(col));
    }
    return frame::DataFrame(std::move(out));
  }

  const std::vector<Level> cols = levels_for(colvals_, estimates_, false, options.sort_cols);
  const std::size_t C = cols.size();
  // The grid is flat and row by row: with three columns, row 1 and column 2 sit at 1 * 3 + 2 = 5.
  // Entries index into estimates_, and -1 means no cell.
  std::vector<std::ptrdiff_t> at(R * C, -1);
  std::vector<char> col_present(C, 0);
  for (std::size_t i = 0; i < estimates_.size(); ++i) {
    const std::ptrdiff_t c = level_of(cols, estimates_[i].colvar);
    // The column is marked before the row is checked, so a column counts as present even if its
    // cells all have unknown row labels.
    if (c >= 0) col_present[static_cast<std::size_t>(c)] = 1;
    const std::ptrdiff_t r = level_of(rows, estimates_[i].rowvar);
    if (r < 0 || c < 0) continue;
    std::ptrdiff_t& slot = at[static_cast<std::size_t>(r) * C + static_cast<std::size_t>(c)];
    // Two cells in one slot are an error for a single statistic, whereas with several statistics
    // the later cell replaces the earlier one.
    if (one && slot >= 0) {
      throw ValueError("crosstab: two cells share the row level " + repr_text(estimates_[i].rowvar) +
                       " and the column level " + repr_text(estimates_[i].colvar));
    }
    slot = static_cast<std::ptrdiff_t>(i);
  }
  // Columns of levels that have cells come first, then the others.
  std::vector<std::size_t> col_order;
  // For levels a, b, c with cells only in a and c, the columns come out as a, c, b. Level order is
  // kept within each of the two groups.
  for (std::size_t c = 0; c < C; ++c)
    if (col_present[c]) col_order.push_back(c);
  for (std::size_t c = 0; c < C; ++c)
    if (!col_present[c]) col_order.push_back(c);

  for (const std::size_t c : col_order) {
    std::vector<Value> v(R);
    for (std::size_t r = 0; r < R; ++r) {
      const std::ptrdiff_t i = at[r * C + c];
      if (i < 0) continue;
      const CellEst& cell = estimates_[static_cast<std::size_t>(i)];
      v[r] = one ? stat_value(cell, stats[0]) : Value(cell_text(cell));
    }
    frame::Column col;
    // With several statistics, a column without cells has no composed text, so it becomes an empty
    // numeric column and not a text one.
    if (one || !col_present[c]) {
      col = numeric_column(v);
      // Integers are widened to reals before the fill, so the column is already real when
      // fill_column infers its type again.
      if (one && options.fill_missing) col = frame::cast(col, frame::DataType::Float64(), true);
    } else {
      col = frame::Column::from_values(v);
    }
    if (options.fill_missing) col = fill_column(col, *options.fill_missing);
    out.emplace_back(cols[c].text, std::move(col));
  }
  return frame::DataFrame(std::move(out));
}

}  // namespace oru
