// DataFrame operations on keys: unique, n_unique, group_by, join, pivot, hash_rows.
#include <algorithm>
#include <numeric>
#include <string>
#include <unordered_set>
#include <utility>

#include "frame/detail/keys.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/aggregate.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/frame/group_by.hpp"

namespace oru::frame {
namespace {

// The pointers refer to columns owned by df, which must outlive them unchanged. An unknown name
// throws here, so the call also validates the names.
std::vector<const Column*> key_columns(const DataFrame& df, const std::vector<std::string>& names) {
  std::vector<const Column*> out;
  out.reserve(names.size());
  for (const std::string& n : names) out.push_back(&df.column(n).column());
  return out;
}

void check_distinct(const std::vector<std::string>& names, const char* what) {
  std::unordered_set<std::string> seen;
  for (const std::string& n : names) {
    if (!seen.insert(n).second) throw ValueError(std::string(what) + ": column '" + n + "' is given twice");
  }
}

// Only a given subset needs the duplicate check, because a frame's own names are already unique.
std::vector<std::string> subset_or_all(const DataFrame& df, const std::optional<std::vector<std::string>>& subset) {
  if (!subset) return df.columns();
  check_distinct(*subset, "unique");
  return *subset;
}

}  // namespace

// ---- unique and n_unique ----------------------------------------------------

DataFrame DataFrame::unique(const std::optional<std::vector<std::string>>& subset) const {
  const auto names = subset_or_all(*this, subset);
  // Resolved before the empty-frame return, so an unknown column name throws even when there are
  // no rows.
  const auto cols = key_columns(*this, names);
  if (height_ == 0) return *this;
  if (cols.empty()) {
    // Every row agrees on no columns: the first row stands for all.
    const std::size_t first[] = {0};
    return take(first);
  }
  const Groups g = group_rows(cols);
  // As many groups as rows means no duplicates, so the frame is returned without gathering rows.
  if (g.count() == height_) return *this;
  return take(g.first_row);
}

// Follows the same special cases as unique(), so the count equals the height of its result, but no
// rows are gathered.
std::size_t DataFrame::n_unique(const std::optional<std::vector<std::string>>& subset) const {
  const auto names = subset_or_all(*this, subset);
  const auto cols = key_columns(*this, names);
  if (height_ == 0) return 0;
  if (cols.empty()) return 1;
  return group_rows(cols).count();
}

GroupBy DataFrame::group_by(std::vector<std::string> keys) const { return GroupBy(*this, std::move(keys)); }

// ---- joins ------------------------------------------------------------------

DataFrame DataFrame::join(const DataFrame& right, const std::vector<std::string>& left_on,
                          const std::vector<std::string>& right_on, const JoinOptions& options) const {
  if (left_on.empty()) throw ValueError("join needs at least one key column");
  if (left_on.size() != right_on.size()) {
    throw ValueError("join: " + std::to_string(left_on.size()) + " left key column(s) but " +
                     std::to_string(right_on.size()) + " right key column(s)");
  }
  check_distinct(left_on, "join");
  check_distinct(right_on, "join");
  const auto lcols = key_columns(*this, left_on);
  const auto rcols = key_columns(right, right_on);
  const std::size_t nl = height_;
  const std::size_t nr = right.height();

  // Keys of both sides in one code space; a row with a null key never matches.
  std::vector<detail::Codes> parts;
  parts.reserve(lcols.size());
  for (std::size_t k = 0; k < lcols.size(); ++k) {
    detail::check_key_types(lcols[k]->dtype(), rcols[k]->dtype());
    // Both columns are coded together, left rows first. Entry i below nl is left row i, and entry
    // nl + j is right row j, which is why rcode starts at nl further down.
    const Column* pair[] = {lcols[k], rcols[k]};
    parts.push_back(detail::factorize(pair));
  }
  detail::Codes acc;
  std::vector<std::uint8_t> has_null;  // per code of the key tuple
  if (parts.size() == 1) {
    acc = std::move(parts[0]);
    has_null.assign(acc.cardinality(), 0);
    if (acc.null_code != detail::kNoCode) has_null[acc.null_code] = 1;
  } else {
    // Copied, not moved, because the null scan below still reads the codes of every part,
    // including the first.
    acc = parts[0];
    for (std::size_t k = 1; k < parts.size(); ++k) detail::combine_codes(acc, parts[k]);
    // Rows sharing a tuple code share every part's code: the first row tells.
    has_null.assign(acc.cardinality(), 0);
    for (std::uint32_t c = 0; c < acc.cardinality(); ++c) {
      // p is a position in the joint numbering of left and right rows, so it can index any part's
      // codes directly. One null component is enough to mark the whole tuple.
      const std::size_t p = acc.first[c];
      for (const detail::Codes& part : parts) has_null[c] |= part.codes[p] == part.null_code;
    }
  }
  const std::uint32_t card = acc.cardinality();
  const std::uint32_t* lcode = acc.codes.data();
  const std::uint32_t* rcode = acc.codes.data() + nl;

  // Right rows by key, in right order (a counting sort).
  std::vector<std::uint32_t> start(static_cast<std::size_t>(card) + 1, 0);
  for (std::size_t j = 0; j < nr; ++j) {
    if (!has_null[rcode[j]]) ++start[rcode[j] + 1];
  }
  std::partial_sum(start.begin(), start.end(), start.begin());
  std::vector<std::uint32_t> right_rows(start[card]);
  {
    // A separate write cursor per code, since start itself must stay intact for matches() and the
    // fill loop.
    std::vector<std::uint32_t> pos(start.begin(), start.end() - 1);
    for (std::size_t j = 0; j < nr; ++j) {
      if (!has_null[rcode[j]]) right_rows[pos[rcode[j]]++] = static_cast<std::uint32_t>(j);
    }
  }
  auto matches = [&](std::size_t i) -> std::size_t {
    return has_null[lcode[i]] ? 0 : start[lcode[i] + 1] - start[lcode[i]];
  };

  // Each left row appears at most once, in its original order, however many right rows match. A
  // left row with a null key has no match, so Anti keeps it and Semi drops it.
  if (options.how == JoinHow::Semi || options.how == JoinHow::Anti) {
    const bool want = options.how == JoinHow::Semi;
    std::vector<std::size_t> rows;
    for (std::size_t i = 0; i < nl; ++i) {
      if ((matches(i) > 0) == want) rows.push_back(i);
    }
    if (rows.size() == nl) return *this;
    return take(rows);
  }

  // Output rows: sized first, so the (large) index buffers are allocated once,
  // and the left side is reused as it is when every left row appears once in order.
  const bool left = options.how == JoinHow::Left;
  std::size_t total = 0;
  bool left_unchanged = true;
  for (std::size_t i = 0; i < nl; ++i) {
    const std::size_t m = matches(i);
    // For match counts 1, 0, 2 an inner join yields 3 rows and a left join 4, as the unmatched row
    // is kept once. The count of 2 also clears left_unchanged.
    total += m == 0 ? (left ? 1 : 0) : m;
    left_unchanged = left_unchanged && (m == 1 || (m == 0 && left));
  }
  std::vector<std::size_t> li;
  std::vector<std::int64_t> ri;
  detail::resize_large(ri, total);
  // When the left side is reused, li stays empty, and the loop below must not write to it.
  if (!left_unchanged) detail::resize_large(li, total);
  std::size_t o = 0;
  for (std::size_t i = 0; i < nl; ++i) {
    const std::size_t m = matches(i);
    if (m == 0) {
      if (left) {
        if (!left_unchanged) li[o] = i;
        // The -1 asks take_or_null for a null entry. li and ri share the position o, so li has to
        // be written before o advances.
        ri[o++] = -1;
      }
      continue;
    }
    const std::uint32_t b = start[lcode[i]];
    for (std::size_t k = 0; k < m; ++k) {
      if (!left_unchanged) li[o] = i;
      ri[o++] = right_rows[b + k];
    }
  }

  std::vector<Series> out;
  out.reserve(width() + right.width());
  for (const Series& s : columns_) {
    out.emplace_back(s.name(), left_unchanged ? s.column() : s.column().take(li));
  }
  // Right key columns are left out, so the result shows key values from the left side only.
  std::unordered_set<std::string> right_keys(right_on.begin(), right_on.end());
  for (const Series& s : right.series()) {
    if (right_keys.count(s.name()) != 0) continue;
    std::string name = s.name();
    // Only clashes with left names get the suffix. If the suffixed name is taken as well, the
    // constructor at the end throws DuplicateColumn.
    if (has_column(name)) name += options.suffix;
    // An empty right table has no row to read, not even for a null entry.
    out.emplace_back(std::move(name), nr == 0 ? Column::nulls(ri.size(), s.dtype()) : s.column().take_or_null(ri));
  }
  return DataFrame(std::move(out));
}

// ---- pivot ------------------------------------------------------------------

namespace {

/// The column name a level of `on` gives: its text form, flags as true/false.
std::string level_name(const Column& c, std::size_t row) {
  if (c.is_null(row)) return "null";
  const Value v = c.value(row);
  if (v.is_bool()) return v.as_bool() ? "true" : "false";
  return v.str();
}

// Used for the duplicate-cell message: a single key is shown bare, several as a tuple.
std::string index_repr(const std::vector<const Column*>& index, std::size_t row) {
  if (index.size() == 1) return index[0]->value(row).repr();
  Value::List items;
  for (const Column* c : index) items.push_back(c->value(row));
  return Value::tuple(std::move(items)).repr();
}

}  // namespace

// Each distinct index tuple becomes a row and each level of the on column a column. A combination
// may occur at most once, because values are placed and never aggregated.
DataFrame DataFrame::pivot(const std::vector<std::string>& index, const std::string& on,
                           const std::string& values) const {
  if (index.empty()) throw ValueError("pivot needs at least one index column");
  check_distinct(index, "pivot");
  if (std::find(index.begin(), index.end(), on) != index.end()) {
    throw ValueError("pivot: column '" + on + "' cannot be both an index and the 'on' column");
  }
  if (values == on || std::find(index.begin(), index.end(), values) != index.end()) {
    throw ValueError("pivot: the values column '" + values + "' cannot also be an index or the 'on' column");
  }
  const auto icols = key_columns(*this, index);
  const Column& on_col = column(on).column();
  const Column& val_col = column(values).column();

  const Groups rows = group_rows(icols);
  const detail::Codes lv = detail::factorize(on_col);
  const std::size_t ng = rows.count();
  const std::size_t nl = lv.cardinality();

  // Level order: first occurrence, or the dictionary order of a Categorical
  // or Enum (a null level after the dictionary's).
  std::vector<std::uint32_t> order(nl);
  std::iota(order.begin(), order.end(), 0u);
  const TypeId on_type = on_col.dtype().id();
  if (on_type == TypeId::Categorical || on_type == TypeId::Enum) {
    const DictData& d = on_col.dict();
    auto rank = [&](std::uint32_t level) -> std::uint64_t {
      // Level codes are not dictionary codes, so the dictionary code is read from a row where the
      // level occurs.
      const std::size_t r = lv.first[level];
      return on_col.is_null(r) ? std::uint64_t{1} << 40 : d.codes[r];
    };
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return rank(a) < rank(b); });
  }

  // cell[l * ng + g]: the row holding level l of group g, or -1.
  std::vector<std::int64_t> cell(nl * ng, -1);
  for (std::size_t i = 0; i < height_; ++i) {
    std::int64_t& c = cell[static_cast<std::size_t>(lv.codes[i]) * ng + rows.ids[i]];
    // A non-negative entry means an earlier row already claimed this level and group.
    if (c >= 0) {
      throw ValueError("pivot: more than one row for index " + index_repr(icols, i) + " and " + on + "=" +
                       on_col.value(i).repr() + "; aggregate the rows first");
    }
    c = static_cast<std::int64_t>(i);
  }

  std::vector<Series> out;
  out.reserve(index.size() + nl);
  // One representative row per group supplies the index values, in the same group order the cells
  // use, so all output columns line up.
  for (std::size_t k = 0; k < index.size(); ++k) out.emplace_back(index[k], icols[k]->take(rows.first_row));
  for (const std::uint32_t l : order) {
    // Keeping each level's groups contiguous lets this be a view into cell with no copy.
    // Combinations that never occurred are still -1 and become nulls.
    const std::span<const std::int64_t> idx(cell.data() + static_cast<std::size_t>(l) * ng, ng);
    out.emplace_back(level_name(on_col, lv.first[l]), val_col.take_or_null(idx));
  }
  return DataFrame(std::move(out));
}

// ---- row hashes -------------------------------------------------------------

std::vector<std::uint64_t> DataFrame::hash_rows() const {
  std::vector<std::uint64_t> acc(height_, 0);
  for (const Series& s : columns_) detail::add_column_hashes(s.name(), s.column(), acc);
  const std::uint64_t salt = detail::mix64(0x726f775f68617368ULL + columns_.size());
  for (std::uint64_t& h : acc) h = detail::mix64(h ^ salt);
  return acc;
}

}  // namespace oru::frame
