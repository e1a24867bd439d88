// Evaluation of expression trees over a frame, and the kernels that pick
// entries from several columns (conditionals, fills, replacements, windows).
#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>
#include <utility>

#include "frame/detail/column_impl.hpp"
#include "frame/detail/keys.hpp"
#include "frame/expr_internal.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/cast.hpp"

namespace oru::frame::detail {

namespace {

// Builds n copies of the first entry; an empty source yields n default values, so v[0] is not read
// from it.
template <class T>
std::vector<T> repeat_one(const std::vector<T>& v, std::size_t n) {
  return std::vector<T>(n, v.empty() ? T{} : v[0]);
}

// Gather of plain values: out[i] = src[pick[i]][local(i)], a one-row source
// standing for every row.
template <class T>
std::vector<T> gather_plain(const std::vector<const std::vector<T>*>& src, std::span<const std::uint32_t> pick,
                            const std::vector<std::size_t>* local, std::size_t n) {
  // No index is checked in here: each pick[i] must be below src.size(), and each source must hold
  // either one entry or enough entries for the rows that pick it.
  std::vector<T> out(n);
  const std::size_t k = src.size();
  std::vector<const T*> ptr(k);
  std::vector<std::size_t> step(k);
  for (std::size_t s = 0; s < k; ++s) {
    ptr[s] = src[s]->data();
    // A step of 0 turns every row index into 0, so a one-row source is read at its only entry
    // without a branch in the loop. For row 7 the index is 7 * 0 = 0 there, and 7 * 1 = 7 in a
    // full source.
    step[s] = src[s]->size() == 1 ? 0 : 1;
  }
  if (local) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t s = pick[i];
      out[i] = ptr[s][(*local)[i] * step[s]];
    }
  } else if (k == 2 && step[0] == 1 && step[1] == 1) {
    // With exactly two full-length sources, pick holds only 0 or 1 and can serve directly as the
    // condition, with no pointer lookup or multiplication per row.
    const T* a = ptr[0];
    const T* b = ptr[1];
    for (std::size_t i = 0; i < n; ++i) out[i] = pick[i] ? b[i] : a[i];
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t s = pick[i];
      out[i] = ptr[s][i * step[s]];
    }
  }
  return out;
}

// Maps an output row to a row of its picked source: the same row when the sources line up with the
// output, or the position in `local` when each source holds only its own group's rows.
std::size_t row_of(std::size_t i, const std::vector<std::size_t>* local) { return local ? (*local)[i] : i; }

// Common kernel behind choose, the conditionals, the fills, replace and the general window case.
// It trusts its caller on pick values and source lengths: choose checks them for outside callers,
// while the functions here build picks that are in range. All sources must already share one type,
// so callers cast first.
Column choose_impl(const std::vector<Column>& sources, std::span<const std::uint32_t> pick,
                   const std::vector<std::size_t>* local, std::size_t n) {
  if (sources.empty()) throw oru::ValueError("choose: no sources");
  const DataType dtype = sources.front().dtype();
  for (const Column& s : sources)
    if (!(s.dtype() == dtype)) throw oru::TypeError("choose: sources of different types");
  if (dtype.id() == TypeId::Null) return Column::nulls(n);

  // Validity.
  Validity valid;
  // An empty validity stands for "all valid", so the mask is built only when some source has
  // nulls. An entry's validity comes from the source that was picked, so nulls in sources that
  // lose a row have no effect on it.
  const bool any_nulls = std::any_of(sources.begin(), sources.end(), [](const Column& c) { return c.has_nulls(); });
  if (any_nulls) {
    valid.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      const Column& s = sources[pick[i]];
      valid[i] = s.is_valid(s.size() == 1 ? 0 : row_of(i, local)) ? 1 : 0;
    }
  }

  // The buffer kind of the first source selects the branch, and the other sources are then read as
  // that same kind. This relies on the type check above.
  return std::visit(
      [&](const auto& first) -> Column {
        using B = std::decay_t<decltype(first)>;
        if constexpr (std::is_same_v<B, std::monostate>) {
          return Column::nulls(n, dtype);
        } else if constexpr (std::is_same_v<B, StringData>) {
          std::vector<const StringData*> src;
          for (const Column& s : sources) src.push_back(&s.strings());
          const auto at = [&](std::size_t i) {
            const std::uint32_t s = pick[i];
            return src[s]->at(src[s]->size() == 1 ? 0 : row_of(i, local));
          };
          // The first pass adds up the text lengths so that the second can append into storage
          // reserved once.
          std::size_t total = 0;
          for (std::size_t i = 0; i < n; ++i) total += at(i).size();
          StringData out;
          out.reserve(n, total);
          for (std::size_t i = 0; i < n; ++i) out.push_back(at(i));
          return make_column(dtype, Column::Buffer(std::move(out)), std::move(valid));
        } else if constexpr (std::is_same_v<B, DictData>) {
          // Codes into one dictionary: the first source's, extended by the
          // texts of the others in their order.
          auto dict = first.dictionary;
          std::vector<std::vector<std::uint32_t>> remap(sources.size());
          bool same = true;
          // The pointer comparison comes first because columns often share one dictionary, which
          // avoids comparing the texts. When all dictionaries agree, codes are copied unchanged
          // and remap stays unfilled.
          for (const Column& s : sources) same = same && (s.dict().dictionary == dict || *s.dict().dictionary == *dict);
          if (!same) {
            // Works on a copy, since the first source still refers to its own dictionary. With
            // dictionaries [a, b] and [b, c] the merged one is [a, b, c] and remap[1] is [1, 2],
            // so code 1 of the second source becomes 2.
            auto merged = std::make_shared<std::vector<std::string>>(*dict);
            // The index holds views into `merged` (reserved, so never moved)
            // and into the sources' dictionaries, which outlive it.
            std::size_t most = 0;
            for (const Column& s : sources) most += s.dict().dictionary->size();
            // Has to happen before the index is filled: a short string may keep its characters
            // inside the string object, so a reallocation would leave the views dangling. The sum
            // of all dictionary sizes is an upper bound, as shared texts are added once.
            merged->reserve(most);
            std::unordered_map<std::string_view, std::uint32_t> index;
            for (std::size_t c = 0; c < merged->size(); ++c) index.emplace((*merged)[c], static_cast<std::uint32_t>(c));
            for (std::size_t s = 0; s < sources.size(); ++s) {
              const auto& d = *sources[s].dict().dictionary;
              remap[s].resize(d.size());
              for (std::size_t c = 0; c < d.size(); ++c) {
                auto it = index.find(d[c]);
                if (it == index.end()) {
                  const auto code = static_cast<std::uint32_t>(merged->size());
                  merged->push_back(d[c]);
                  it = index.emplace(std::string_view(d[c]), code).first;
                }
                remap[s][c] = it->second;
              }
            }
            dict = std::move(merged);
          }
          // Codes start at 0, and null rows skipped below keep that value; the validity mask is
          // what marks them as null.
          std::vector<std::uint32_t> codes(n);
          for (std::size_t i = 0; i < n; ++i) {
            if (!valid.empty() && !valid[i]) continue;  // a null's code may point nowhere
            const std::uint32_t s = pick[i];
            const auto& c = sources[s].dict().codes;
            const std::uint32_t code = c[c.size() == 1 ? 0 : row_of(i, local)];
            codes[i] = same ? code : remap[s][code];
          }
          return make_column(dtype, Column::Buffer(DictData{std::move(codes), std::move(dict)}), std::move(valid));
        } else {
          std::vector<const B*> src;
          for (const Column& s : sources) src.push_back(&std::get<B>(s.buffer()));
          using T = typename B::value_type;
          return make_column(dtype, Column::Buffer(gather_plain<T>(src, pick, local, n)), std::move(valid));
        }
      },
      sources.front().buffer());
}

// Returns the column as it is when the type already matches, so callers can apply it to every
// operand without testing first.
Column cast_to(const Column& c, const DataType& t) { return c.dtype() == t ? c : cast(c, t, true); }

const Column& column_of(const DataFrame& df, const std::string& name) { return df.column(name).column(); }

// The first condition that holds picks its value; otherwise the last source.
Column evaluate_when(const ExprNode& n, const DataFrame& df) {
  // Inputs are laid out as condition, value, condition, value, ..., otherwise. Five inputs give (5
  // - 1) / 2 = 2 pairs, with the last source at index 4. Every condition and value is evaluated on
  // the whole frame, so an error in a branch surfaces even if no row would pick it.
  const std::size_t pairs = (n.inputs.size() - 1) / 2;
  std::vector<Column> conds(pairs);
  std::vector<Column> values(pairs + 1);
  std::vector<std::size_t> lengths;
  for (std::size_t i = 0; i < pairs; ++i) {
    conds[i] = evaluate_node(n.inputs[2 * i], df);
    values[i] = evaluate_node(n.inputs[2 * i + 1], df);
    const DataType& ct = conds[i].dtype();
    if (ct.id() != TypeId::Boolean && ct.id() != TypeId::Null)
      throw oru::TypeError("when: a condition must be Boolean, got " + ct.to_string());
  }
  values[pairs] = evaluate_node(n.inputs.back(), df);
  // The result type covers all branches, including those no row picks, so it depends on the
  // operand types and not on the data.
  DataType out = values[pairs].dtype();
  for (std::size_t i = 0; i < pairs; ++i) out = common_dtype(out, values[i].dtype(), "when/then");
  std::size_t len = 1;
  bool full = false;
  // One-row operands stretch and are ignored here; the others must agree. `full` tells "no full
  // operand yet" from a real length, so an empty operand sets len to 0 and then conflicts with one
  // of length 3. If all operands have one row, len stays 1.
  const auto note = [&](const Column& c) {
    if (c.size() != 1) {
      if (full && c.size() != len) throw oru::ValueError("when/then: operands of lengths " + std::to_string(len) +
                                                         " and " + std::to_string(c.size()));
      len = c.size();
      full = true;
    }
  };
  for (const Column& c : conds) note(c);
  for (const Column& c : values) note(c);
  for (Column& v : values) v = cast_to(v, out);
  // Each row starts out on the last source, index `pairs`, and keeps it unless a condition below
  // claims it.
  std::vector<std::uint32_t> pick(len, static_cast<std::uint32_t>(pairs));
  // Runs from the last condition to the first so that earlier ones overwrite later ones. If
  // conditions 0 and 1 both hold for a row, pick becomes 1 and then 0, and the first wins.
  for (std::size_t k = pairs; k-- > 0;) {
    const Column& c = conds[k];
    if (c.dtype().id() == TypeId::Null) continue;  // a null condition is false
    const auto v = c.values<std::uint8_t>();
    const auto valid = c.validity();
    const auto code = static_cast<std::uint32_t>(k);
    if (c.size() == 1) {
      if (v[0] && c.is_valid(0)) std::fill(pick.begin(), pick.end(), code);
    } else if (valid.empty()) {
      for (std::size_t i = 0; i < len; ++i) pick[i] = v[i] ? code : pick[i];
    } else {
      // A null condition has validity 0, so the combined test is 0 whatever value byte lies
      // beneath it, and the row keeps its current pick.
      for (std::size_t i = 0; i < len; ++i) pick[i] = (v[i] & valid[i]) ? code : pick[i];
    }
  }
  return choose_impl(values, pick, nullptr, len);
}

// Takes the entry of x where it is valid and the fill elsewhere. With x = [1, null, 3] and fill
// [9], pick is [0, 1, 0] and the result [1, 9, 3]. A null in the fill leaves that row null.
Column evaluate_fill_null(const ExprNode& n, const DataFrame& df) {
  const Column x = evaluate_node(n.inputs[0], df);
  const Column f = evaluate_node(n.inputs[1], df);
  const DataType t = common_dtype(x.dtype(), f.dtype(), "fill_null");
  const std::size_t len = common_length({x.size(), f.size()});
  // Even with nothing to fill, the cast and the broadcast are applied, so type and length match
  // what the filling path would give.
  if (x.null_count() == 0) return broadcast(cast_to(x, t), len);
  std::vector<std::uint32_t> pick(len);
  for (std::size_t i = 0; i < len; ++i) pick[i] = x.is_valid(x.size() == 1 ? 0 : i) ? 0 : 1;
  return choose_impl({cast_to(x, t), cast_to(f, t)}, pick, nullptr, len);
}

// Sets pick to 1 where the entry is NaN and 0 elsewhere, overwriting the whole vector. pick must
// already have the output length; a one-row v is reread through step 0.
template <class T>
void nan_pick(std::span<const T> v, std::vector<std::uint32_t>& pick) {
  const std::size_t step = v.size() == 1 ? 0 : 1;
  for (std::size_t i = 0; i < pick.size(); ++i) pick[i] = std::isnan(v[i * step]) ? 1 : 0;
}

Column evaluate_fill_nan(const ExprNode& n, const DataFrame& df) {
  const Column x = evaluate_node(n.inputs[0], df);
  // Only real types can hold a NaN, so anything else comes back unchanged and the fill expression
  // is not even evaluated.
  if (!x.dtype().is_real()) return x;
  const Column f = evaluate_node(n.inputs[1], df);
  const DataType t = common_dtype(x.dtype(), f.dtype(), "fill_nan");
  const std::size_t len = common_length({x.size(), f.size()});
  std::vector<std::uint32_t> pick(len);
  if (x.dtype().id() == TypeId::Float32)
    nan_pick(x.values<float>(), pick);
  else
    nan_pick(x.values<double>(), pick);
  // A null entry stays null: its physical value is not a NaN that counts.
  for (std::size_t i = 0; i < len; ++i)
    if (!x.is_valid(x.size() == 1 ? 0 : i)) pick[i] = 0;
  return choose_impl({cast_to(x, t), cast_to(f, t)}, pick, nullptr, len);
}

// An entry is in the list when match_values gives it a position, that is 0 or more. Null entries
// get -1 and so a 0 byte, but the validity copied from x makes them null in the result rather than
// false.
Column evaluate_is_in(const ExprNode& n, const DataFrame& df) {
  const Column x = evaluate_node(n.inputs[0], df);
  const std::vector<std::int64_t> idx = match_values(x, n.values, "is_in");
  std::vector<std::uint8_t> out(x.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = idx[i] >= 0 ? 1 : 0;
  Validity valid(x.validity().begin(), x.validity().end());
  return make_column(DataType::Boolean(), Column::Buffer(std::move(out)), std::move(valid));
}

Column evaluate_between(const ExprNode& n, const DataFrame& df) {
  const Column x = evaluate_node(n.inputs[0], df);
  const Column lo = evaluate_node(n.inputs[1], df);
  const Column hi = evaluate_node(n.inputs[2], df);
  // Each bound is inclusive or strict on its own; when neither flag is set, both comparisons are
  // strict. With Left and bounds 1 and 3, the tests are x >= 1 and x < 3, so 1 and 2 pass and 3
  // does not.
  const bool lo_in = n.closed == ClosedInterval::Both || n.closed == ClosedInterval::Left;
  const bool hi_in = n.closed == ClosedInterval::Both || n.closed == ClosedInterval::Right;
  const Column a = compare(lo_in ? BinaryOp::Ge : BinaryOp::Gt, x, lo);
  const Column b = compare(hi_in ? BinaryOp::Le : BinaryOp::Lt, x, hi);
  return logical(BinaryOp::And, a, b);
}

Column evaluate_replace(const ExprNode& n, const DataFrame& df) {
  const Column x = evaluate_node(n.inputs[0], df);
  if (n.values.empty()) return x;
  std::vector<Value> olds;
  std::vector<Column> sources;
  DataType out = x.dtype();
  std::vector<Column> news;
  // The values are a flat list of old, new, old, new, so the count must be even: each step reads i
  // + 1. The result type must hold x as well as all the new values, because unmatched entries
  // stay.
  for (std::size_t i = 0; i < n.values.size(); i += 2) {
    olds.push_back(n.values[i]);
    news.push_back(lit(n.values[i + 1]).node().literal_column);
    out = common_dtype(out, news.back().dtype(), "replace");
  }
  // Matching uses x in its own type, before the cast to the result type, so the old values are
  // compared with the entries as they were.
  const std::vector<std::int64_t> idx = match_values(x, olds, "replace");
  sources.push_back(cast_to(x, out));
  for (const Column& c : news) sources.push_back(cast_to(c, out));
  std::vector<std::uint32_t> pick(x.size());
  // Source 0 is x itself and source j + 1 is the j-th new value, so the -1 of an unmatched or null
  // entry becomes 0 and keeps it. With pairs 1 to 10 and 2 to 20, x = [2, 5, 1] gives idx [1, -1,
  // 0], pick [2, 0, 1] and the result [20, 5, 10].
  for (std::size_t i = 0; i < pick.size(); ++i) pick[i] = static_cast<std::uint32_t>(idx[i] + 1);
  return choose_impl(sources, pick, nullptr, x.size());
}

Column evaluate_map_elements(const ExprNode& n, const DataFrame& df) {
  const Column x = evaluate_node(n.inputs[0], df);
  // The function is called only for valid entries, in row order; a null's slot keeps its default
  // Value. The result is built with the type stored in the node, not one inferred from what the
  // function returned.
  std::vector<Value> out(x.size());
  for (std::size_t i = 0; i < x.size(); ++i)
    if (x.is_valid(i)) out[i] = n.fn(x.value(i));
  return Column::from_values(out, n.dtype);
}

// Lets evaluate_window recognise an aggregate behind any number of renames. The reference points
// into the expression tree, so it must not outlive it.
const ExprNode& strip_alias(const ExprNode& n) {
  const ExprNode* p = &n;
  while (p->kind == ExprKind::Alias) p = &p->inputs.front().node();
  return *p;
}

// Searches the whole subtree, stopping at the first window found. A nested window depends on which
// rows it sees, so evaluate_window must not take its shortcuts around one.
bool has_window(const Expr& e) {
  const ExprNode& n = e.node();
  if (n.kind == ExprKind::Window) return true;
  return std::any_of(n.inputs.begin(), n.inputs.end(), has_window);
}

Column evaluate_window(const ExprNode& n, const DataFrame& df) {
  const Expr& inner = n.inputs.front();
  // With no aggregate or nested window inside, grouping is taken to make no difference, so the
  // expression is evaluated once on the whole frame and the keys are not looked up.
  if (!inner.has_aggregate() && !has_window(inner)) return broadcast(evaluate_node(inner, df), df.height());

  std::vector<const Column*> keys;
  keys.reserve(n.keys.size());
  for (const auto& k : n.keys) keys.push_back(&column_of(df, k));
  const Groups groups = group_rows(keys);
  const std::size_t rows = df.height();

  const ExprNode& core = strip_alias(inner.node());
  // Shortcut for a single aggregate over a plain input: one evaluation on the whole frame, one
  // value per group, then spread back by group number. With ids [0, 1, 0] and group values [5, 7]
  // the rows receive [5, 7, 5].
  if (core.kind == ExprKind::Aggregate && !core.inputs.front().has_aggregate() && !has_window(core.inputs.front())) {
    const Column values = broadcast(evaluate_node(core.inputs.front(), df), rows);
    const Column per_group = aggregate_groups(values, groups, core.agg, core.agg_options);
    std::vector<std::size_t> at(groups.ids.begin(), groups.ids.end());
    return per_group.take(at);
  }

  // General case: the expression evaluated on each group's rows (of the
  // columns it reads only).
  const DataFrame base = df.select(inner.root_names());
  const std::size_t ng = groups.count();
  std::vector<std::size_t> size(ng, 0);
  std::vector<std::size_t> local(rows);
  // Numbers each row within its group while counting the group sizes. Ids [0, 1, 0, 1, 1] give
  // local [0, 0, 1, 1, 2] and sizes [2, 3].
  for (std::size_t i = 0; i < rows; ++i) local[i] = size[groups.ids[i]]++;
  std::vector<std::vector<std::size_t>> members(ng);
  for (std::size_t g = 0; g < ng; ++g) members[g].reserve(size[g]);
  // Rows are added in ascending order, the same order that numbered `local`, so
  // members[g][local[i]] is i for each row i of group g. The final gather needs this to put values
  // back on their own rows.
  for (std::size_t i = 0; i < rows; ++i) members[groups.ids[i]].push_back(i);
  std::vector<Column> results(ng);
  DataType out;
  for (std::size_t g = 0; g < ng; ++g) {
    const DataFrame sub = base.take(members[g]);
    results[g] = evaluate_node(inner, sub);
    // A group may give one value, repeated over its rows, or one value per row; any other length
    // could not be lined up with the rows.
    if (results[g].size() != 1 && results[g].size() != size[g])
      throw oru::ValueError("over: a group of " + std::to_string(size[g]) + " rows gave " +
                            std::to_string(results[g].size()) + " values");
    out = g == 0 ? results[g].dtype() : common_dtype(out, results[g].dtype(), "over");
  }
  // With no groups nothing was evaluated and `out` was never set, so the type is inferred from the
  // schema instead.
  if (ng == 0) return Column::nulls(0, infer_node(inner, df.schema()));
  for (Column& r : results) r = cast_to(r, out);
  // Each group's result acts as one source: the group id picks the source and `local` the entry in
  // it. One-row results repeat through the one-row rule of choose_impl.
  return choose_impl(results, groups.ids, &local, rows);
}

}  // namespace

// ---- shared kernels ----

std::vector<std::uint8_t> full_validity(const Column& c, std::size_t n) {
  // Expands validity to one byte per row so that kernels need not handle the empty form. A one-row
  // column is repeated n times; for any other, n is expected to be its size, since its mask is
  // copied as it stands.
  if (c.size() == 1) return std::vector<std::uint8_t>(n, c.is_valid(0) ? 1 : 0);
  const auto v = c.validity();
  if (v.empty()) return std::vector<std::uint8_t>(n, 1);
  return std::vector<std::uint8_t>(v.begin(), v.end());
}

// Length 1 stretches to the others, which must all agree: {5, 1, 5} gives 5 and {1, 1} gives 1.
// Zero counts as a real length, so {0, 1} gives 0 while {3, 0} throws.
std::size_t common_length(std::initializer_list<std::size_t> lengths) {
  std::size_t n = 1;
  bool full = false;
  for (std::size_t l : lengths) {
    if (l == 1) continue;
    if (full && l != n)
      throw oru::ValueError("operands have different lengths: " + std::to_string(n) + " and " + std::to_string(l));
    n = l;
    full = true;
  }
  return n;
}

Column broadcast(const Column& c, std::size_t n) {
  if (c.size() == n) return c;
  if (c.size() != 1)
    throw oru::ValueError("cannot broadcast a column of length " + std::to_string(c.size()) + " to " +
                          std::to_string(n) + " rows");
  // Handled before the buffers are looked at, which is why the branches below can pass an empty
  // validity, meaning all valid.
  if (!c.is_valid(0)) return Column::nulls(n, c.dtype());
  return std::visit(
      [&](const auto& b) -> Column {
        using B = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<B, std::monostate>) {
          return Column::nulls(n, c.dtype());
        } else if constexpr (std::is_same_v<B, StringData>) {
          const std::string_view s = b.at(0);
          StringData out;
          out.reserve(n, s.size() * n);
          for (std::size_t i = 0; i < n; ++i) out.push_back(s);
          return make_column(c.dtype(), Column::Buffer(std::move(out)), {});
        } else if constexpr (std::is_same_v<B, DictData>) {
          // Only the code is repeated; the dictionary is shared with the source column.
          return make_column(c.dtype(), Column::Buffer(DictData{repeat_one(b.codes, n), b.dictionary}), {});
        } else {
          return make_column(c.dtype(), Column::Buffer(repeat_one(b, n)), {});
        }
      },
      c.buffer());
}

// Checked entry point to choose_impl: it verifies what that kernel takes for granted, namely pick
// length, source indices and source lengths. Passing no `local` means full sources are read at the
// output row.
Column choose(const std::vector<Column>& sources, std::span<const std::uint32_t> pick, std::size_t n) {
  if (pick.size() != n) throw oru::ValueError("choose: pick length differs from the row count");
  for (std::uint32_t p : pick)
    if (p >= sources.size()) throw oru::IndexError("choose: source index out of range");
  for (const Column& s : sources)
    if (s.size() != 1 && s.size() != n) throw oru::ValueError("choose: a source of the wrong length");
  return choose_impl(sources, pick, nullptr, n);
}

// Gives each entry of `a` the position of the equal listed value, or -1. The listed values are
// encoded together with `a`, so equal values share a code, and a table from code to position then
// answers each row with one lookup.
std::vector<std::int64_t> match_values(const Column& a, const std::vector<Value>& values, const char* what) {
  std::vector<std::int64_t> out(a.size(), -1);
  const DataType& t = a.dtype();
  // Runs before the early return, so the list is checked against the type even when the column is
  // empty or all null.
  check_match_values(t, values, what);
  if (t.id() == TypeId::Null || a.size() == 0) return out;

  // The listed values as columns that compare with `a` by value, each entry
  // remembering its place in the list. Items that can never equal an entry
  // of `a` (a null, a flag against numbers...) are left out.
  std::vector<Column> lists;
  std::vector<std::vector<std::int64_t>> positions;
  const auto refuse = [&](const Value& v) {
    throw oru::TypeError(std::string(what) + ": cannot compare " + t.to_string() + " with the " +
                         std::string(v.type_name()) + " " + v.repr());
  };
  std::vector<Value> items;
  std::vector<std::int64_t> pos;
  // Closes the current list and empties both buffers for the next one. lists[l] and positions[l]
  // must stay parallel, entry by entry, because the table below reads them with the same indices.
  const auto add = [&](Column c) {
    lists.push_back(std::move(c));
    positions.push_back(std::move(pos));
    pos.clear();
    items.clear();
  };
  if (t.id() == TypeId::Boolean) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      const Value& v = values[i];
      if (v.is_null()) continue;
      if (!v.is_number()) refuse(v);
      const double d = v.as_real();
      // Only 0 and 1 can equal a flag. For the list [1, 2, 0.0], true is kept with position 0 and
      // false with position 2, while 2 is dropped.
      if (d == 0.0 || d == 1.0) {
        items.emplace_back(d == 1.0);
        pos.push_back(static_cast<std::int64_t>(i));
      }
    }
    add(Column::from_values(items, DataType::Boolean()));
  } else if (t.is_integer() || t.is_real()) {
    // Integers and reals go into separate columns, because a double cannot represent every integer
    // above 2^53. The reals wait in their own buffers, since the first add clears items and pos.
    std::vector<Value> reals;
    std::vector<std::int64_t> real_pos;
    for (std::size_t i = 0; i < values.size(); ++i) {
      const Value& v = values[i];
      if (v.is_null()) continue;
      if (!v.is_number()) refuse(v);
      if (v.is_real()) {
        reals.push_back(v);
        real_pos.push_back(static_cast<std::int64_t>(i));
      } else {
        items.emplace_back(v.as_int());
        pos.push_back(static_cast<std::int64_t>(i));
      }
    }
    add(Column::from_values(items, DataType::Int64()));
    items = std::move(reals);
    pos = std::move(real_pos);
    add(Column::from_values(items, DataType::Float64()));
  } else if (t.is_text_like()) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      const Value& v = values[i];
      if (v.is_null()) continue;
      if (!v.is_text()) refuse(v);
      items.push_back(v);
      pos.push_back(static_cast<std::int64_t>(i));
    }
    add(Column::from_values(items, DataType::String()));
  } else if (t.is_temporal()) {
    // Texts read as this type (ISO forms), integers as its stored count.
    for (std::size_t i = 0; i < values.size(); ++i) {
      const Value& v = values[i];
      if (v.is_null()) continue;
      if (!v.is_text() && !v.is_int()) refuse(v);
      items.push_back(v);
      pos.push_back(static_cast<std::int64_t>(i));
    }
    // Texts and integers reach the temporal type through different casts, so they are split into
    // two lists, each carrying its original positions along.
    std::vector<Value> texts;
    std::vector<Value> ints;
    std::vector<std::int64_t> text_pos;
    std::vector<std::int64_t> int_pos;
    for (std::size_t j = 0; j < items.size(); ++j) {
      (items[j].is_text() ? texts : ints).push_back(items[j]);
      (items[j].is_text() ? text_pos : int_pos).push_back(pos[j]);
    }
    items = texts;
    pos = std::move(text_pos);
    // The cast is not strict, so a text that cannot be read becomes a null entry, which the table
    // loop skips, instead of stopping the whole match.
    add(cast(Column::from_values(texts, DataType::String()), t, false));
    items = ints;
    pos = std::move(int_pos);
    add(cast(Column::from_values(ints, DataType::Int64()), t, false));
  } else if (t.id() == TypeId::Object) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (values[i].is_null()) continue;
      items.push_back(values[i]);
      pos.push_back(static_cast<std::int64_t>(i));
    }
    add(Column::from_values(items, DataType::Object()));
  } else {
    throw oru::TypeError(std::string(what) + ": values of type " + t.to_string() + " cannot be matched");
  }

  // `a` goes first, so its codes fill the first a.size() places and the lists follow in order. The
  // addresses are taken only now because growing `lists` could have moved its columns.
  std::vector<const Column*> cols{&a};
  for (const Column& c : lists) cols.push_back(&c);
  const Codes codes = factorize(cols);
  std::vector<std::int64_t> code_to_pos(codes.cardinality(), -1);
  // Runs over the stacked codes in step with the lists. It advances in the loop header so that a
  // skipped null entry still uses up its place.
  std::size_t at = a.size();
  for (std::size_t l = 0; l < lists.size(); ++l) {
    for (std::size_t j = 0; j < lists[l].size(); ++j, ++at) {
      if (!lists[l].is_valid(j)) continue;  // a text that is no date of this type
      std::int64_t& slot = code_to_pos[codes.codes[at]];
      // The maximum is needed because lists are not visited in listing order: for [2, 2.0, 2]
      // against numbers, the integers bring positions 0 and 2 first and the real brings 1
      // afterwards, which must not replace 2.
      slot = std::max(slot, positions[l][j]);  // the later listing wins
    }
  }
  const auto valid = a.validity();
  // Null entries are passed over and keep the -1 they started with, whatever code they were given.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (valid.empty() || valid[i]) out[i] = code_to_pos[codes.codes[i]];
  return out;
}

// ---- the evaluator ----

Column evaluate_node(const Expr& e, const DataFrame& df) {
  const ExprNode& n = e.node();
  // Children are evaluated only when a case asks for them, so a case that finishes early, such as
  // a fused one, skips that work.
  const auto in = [&](std::size_t i) { return evaluate_node(n.inputs.at(i), df); };
  switch (n.kind) {
    case ExprKind::Column: return column_of(df, n.name);
    case ExprKind::Literal: return n.literal_column;
    case ExprKind::Alias: return in(0);
    case ExprKind::Binary: {
      // The fused path is tried before any child is evaluated and may answer for the expression as
      // a whole; when it returns nothing, the ordinary route below computes the operands one by
      // one.
      if (auto fused = fused_real(e, df)) return std::move(*fused);
      const Column a = in(0);
      const Column b = in(1);
      switch (n.bop) {
        case BinaryOp::Add:
        case BinaryOp::Sub:
        case BinaryOp::Mul:
        case BinaryOp::Div:
        case BinaryOp::Pow: return arithmetic(n.bop, a, b);
        case BinaryOp::And:
        case BinaryOp::Or: return logical(n.bop, a, b);
        // Every operator not named above is treated as a comparison, so a new arithmetic or
        // logical operator needs its own case label.
        default: return compare(n.bop, a, b);
      }
    }
    case ExprKind::Unary: {
      if (auto fused = fused_real(e, df)) return std::move(*fused);
      return unary(n.uop, in(0));
    }
    case ExprKind::Round: return round_column(in(0), static_cast<int>(n.integer));
    case ExprKind::Clip: {
      // A null bound is turned into an absent one before it reaches clip_column.
      const auto bound = [](const Value& v) { return v.is_null() ? std::nullopt : std::optional<Value>(v); };
      return clip_column(in(0), bound(n.values[0]), bound(n.values[1]));
    }
    case ExprKind::FillNull: return evaluate_fill_null(n, df);
    case ExprKind::FillNan: return evaluate_fill_nan(n, df);
    case ExprKind::IsIn: return evaluate_is_in(n, df);
    case ExprKind::Between: return evaluate_between(n, df);
    case ExprKind::When: return evaluate_when(n, df);
    case ExprKind::Cast: return cast(in(0), n.dtype, n.strict, n.inputs.front().output_name());
    case ExprKind::Text: return text_kernel(n, in(0));
    case ExprKind::ConcatStr: {
      std::vector<Column> cols;
      cols.reserve(n.inputs.size());
      for (const Expr& x : n.inputs) cols.push_back(evaluate_node(x, df));
      return concat_text(cols, n.texts.at(0));
    }
    case ExprKind::Replace: return evaluate_replace(n, df);
    case ExprKind::MapElements: return evaluate_map_elements(n, df);
    case ExprKind::Aggregate: {
      const Column x = in(0);
      (void)aggregate_dtype(n.agg, x.dtype());  // the engine's own type check and message
      return aggregate(x, n.agg, n.agg_options);
    }
    case ExprKind::Window: return evaluate_window(n, df);
  }
  // Reached only by a kind with no case above, since each case returns.
  throw oru::RuntimeError("unknown expression node");
}

}  // namespace oru::frame::detail
