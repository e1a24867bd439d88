// The cleaning engine: output-column naming, top and bottom coding,
// recoding, categorizing, renaming and label re-keying. Column-name cleaning
// lives in clean_names.cpp.
#include "engine/wrangling/cleaning.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "detail/number_compare.hpp"
#include "oru/category.hpp"
#include "oru/core/sample.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/cut.hpp"
#include "oru/frame/expr.hpp"
#include "oru/questionnaire/labels.hpp"

namespace oru::engine::wrangling {

namespace fr = oru::frame;

// ---------------------------------------------------------------------------
// Output columns

std::optional<IntoMap> _normalize_into(const Into& into, const std::vector<std::string>& cols) {
  // No value means that the caller gave no names at all, and _target_name then builds automatic
  // ones. Entries with a missing or empty destination are dropped below, so those columns also
  // fall back to the automatic name.
  if (into.is_unset()) return std::nullopt;
  if (const std::string* name = into.name()) {
    if (cols.size() != 1) throw ValueError("into as a string is only valid when a single input column is provided.");
    return IntoMap{{cols.front(), *name}};
  }
  IntoMap out;
  for (const auto& [src, dst] : *into.entries()) {
    if (dst && !dst->empty()) out.emplace_back(src, *dst);
  }
  return out;
}

// Picks the output column: the source itself under replace, else the first non-empty entry for the
// source in the map, else an automatic name such as "oru_age_top_coded" for column "age" with
// suffix "top_coded". Without replace an existing column is never a valid target, not even the
// source.
std::string _target_name(const TargetNameArgs& args) {
  if (args.replace) return args.src_col;
  std::string name;
  if (args.into_map && !args.into_map->empty()) {
    for (const auto& [src, dst] : *args.into_map) {
      if (src == args.src_col && !dst.empty()) {
        name = dst;
        break;
      }
    }
  }
  if (name.empty()) name = "oru_" + args.src_col + "_" + std::string(args.auto_suffix);
  // Callers that loop over several columns pass the frame built so far, so two sources sent to the
  // same output name are caught at the second one.
  if (args.data.has_column(name))
    throw ValueError("Output column " + repr_text(name) + " already exists. Choose a different name via into=.");
  return name;
}

namespace {

// _normalize_into needs the column names only to count them and to attach a single string to the
// one column present.
std::vector<std::string> keys_of(const CodeBounds& bounds) {
  std::vector<std::string> out;
  out.reserve(bounds.size());
  for (const auto& kv : bounds) out.push_back(kv.first);
  return out;
}

enum class Side : std::uint8_t { Top, Bottom };

/// A NaN or missing bound compares false with every value: the coding would
/// succeed and change nothing.
bool unusable_bound(const Value& bound) { return bound.is_null() || (bound.is_real() && std::isnan(bound.as_real())); }

// Shared body of top and bottom coding; the side picks the comparison, the suffix and the wording
// of the errors. With a top bound of 100 the value 120 becomes 100 and 99 stays; with a bottom
// bound of 0 the value -5 becomes 0.
fr::DataFrame code_one_side(const fr::DataFrame& data, const CodeBounds& codes, const CodeOptions& options,
                            Side side) {
  if (codes.empty()) return data;
  const std::optional<IntoMap> into_map = _normalize_into(options.into, keys_of(codes));
  const bool top = side == Side::Top;
  const std::string_view missing = top ? "Column not found for top-code: " : "Column not found for bottom-code: ";
  const std::string_view suffix = top ? "top_coded" : "bottom_coded";
  const std::string_view argument = top ? "top_codes" : "bottom_codes";
  // Results gather in a separate frame, so an error at a later column leaves the caller's frame as
  // it was.
  fr::DataFrame out = data;
  for (const auto& [column, bound] : codes) {
    if (!out.has_column(column)) throw KeyError(std::string(missing) + repr_text(column));
    if (unusable_bound(bound))
      throw ValueError("Bound for " + repr_text(column) + " in " + std::string(argument) + " must be a number. Got " +
                       bound.repr() + ".");
    // Resolved against the growing frame, so outputs added for earlier columns count as taken.
    const std::string name = _target_name({out, column, options.replace, into_map, suffix});
    const fr::Expr x = fr::col(column);
    const fr::Expr beyond = top ? (x >= bound) : (x <= bound);
    out = out.with_columns({fr::when(beyond).then(bound).otherwise(x).alias(name)});
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Top and bottom coding

fr::DataFrame _top_code(const fr::DataFrame& data, const CodeBounds& top_codes, const CodeOptions& options) {
  return code_one_side(data, top_codes, options, Side::Top);
}

fr::DataFrame _bottom_code(const fr::DataFrame& data, const CodeBounds& bottom_codes, const CodeOptions& options) {
  return code_one_side(data, bottom_codes, options, Side::Bottom);
}

// Clamps to both bounds in one output column, which two separate calls without replace would
// spread over two. Each entry must hold exactly (bottom, top); equal bounds are accepted and turn
// the numbers on either side into that one value.
fr::DataFrame _bottom_and_top_code(const fr::DataFrame& data, const CodeBounds& bottom_and_top_codes,
                                   const CodeOptions& options) {
  if (bottom_and_top_codes.empty()) return data;
  const std::optional<IntoMap> into_map = _normalize_into(options.into, keys_of(bottom_and_top_codes));
  fr::DataFrame out = data;
  for (const auto& [column, bounds] : bottom_and_top_codes) {
    if (!out.has_column(column)) throw KeyError("Column not found for clamp: " + repr_text(column));
    if (!bounds.is_sequence() || bounds.items().size() != 2)
      throw ValueError("Bounds for " + repr_text(column) + " must be a tuple or list of length 2 (bottom, top).");
    const Value& bottom = bounds.items()[0];
    const Value& top = bounds.items()[1];
    // Missing bounds are tested first to get their own message; what the next check still catches
    // is NaN.
    if (bottom.is_null() || top.is_null())
      throw ValueError("Both bottom and top values must be provided for " + repr_text(column) + ".");
    if (unusable_bound(bottom) || unusable_bound(top))
      throw ValueError("Bounds for " + repr_text(column) + " in bottom_and_top_codes must be numbers. Got " +
                       bounds.repr() + ".");
    // The NaN check has to come before this line, since a comparison with NaN is false and would
    // let the pair through.
    if (bottom.as_real() > top.as_real()) throw ValueError("bottom must not be > top");
    const std::string name = _target_name({out, column, options.replace, into_map, "bottom_and_top_coded"});
    const fr::Expr x = fr::col(column);
    // The floor is applied first and the cap then works on the floored value. With bounds (0,
    // 100), -5 becomes 0, 250 becomes 100 and 40 passes both steps unchanged.
    const fr::Expr floored = fr::when(x < bottom).then(bottom).otherwise(x);
    out = out.with_columns({fr::when(floored > top).then(top).otherwise(floored).alias(name)});
  }
  return out;
}

// ---------------------------------------------------------------------------
// Recoding

std::vector<Value> _as_iterable(const Value& x) {
  // Lets a recode rule list its old values as a sequence, as the keys of a dict or as one single
  // value, which becomes a list of one. An empty sequence gives an empty list, and such a rule
  // matches nothing.
  if (x.is_sequence()) return x.items();
  if (x.is_dict()) {
    std::vector<Value> keys;
    keys.reserve(x.as_dict().size());
    for (const auto& kv : x.as_dict()) keys.push_back(kv.first);
    return keys;
  }
  return {x};
}

namespace {

// Guards the calls to Category::from_value below: nulls, sequences and dicts are never used as
// lookup keys.
bool is_category_value(const Value& v) { return v.is_bool() || v.is_int() || v.is_real() || v.is_text(); }

/// Old values by exact number: integers (flags as 0 and 1, integral reals as
/// the integer they equal) apart from the other reals, so that an integer
/// beyond 2^53 never meets its rounded neighbour. A later entry wins.
class NumberKeys {
 public:
  // Stores positions in the flat pair list rather than the new values. Assigning through
  // operator[] overwrites an earlier position, which is how the later entry wins. Old values that
  // are not numbers, such as texts, are passed over.
  explicit NumberKeys(const std::vector<std::pair<Value, Value>>& flat) {
    for (std::size_t k = 0; k < flat.size(); ++k) {
      const Value& old = flat[k].first;
      if (old.is_bool() || old.is_int()) {
        ints_[old.as_int()] = k;
      } else if (old.is_real()) {
        const double d = old.as_real();
        std::int64_t i = 0;
        // 3.0 is filed under the integer 3, while 2.5 goes to the reals. A given number therefore
        // lives in one map only, and the lookups below must follow the same split.
        if (oru::detail::real_as_exact_int(d, i)) {
          // NaN is left out because it equals nothing, itself included, and could never be found
          // again.
          ints_[i] = k;  // -0.0 and 0.0 are the integer 0
        } else if (!std::isnan(d)) {
          reals_[d] = k;
        }
      }
    }
  }
  [[nodiscard]] const std::size_t* find(std::int64_t v) const { return lookup(ints_, v); }
  // Values up to 2^63 − 1 use the integer map. Larger ones can only equal a key given as a real,
  // and the cast may round: 2^63 + 1 becomes 2^63 as a double, so the exact comparison rejects it,
  // while 2^63 itself is looked up.
  [[nodiscard]] const std::size_t* find(std::uint64_t v) const {
    if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return find(static_cast<std::int64_t>(v));
    }
    const auto d = static_cast<double>(v);
    return oru::detail::compare_uint_real(v, d) == 0 ? lookup(reals_, d) : nullptr;
  }
  // Splits the number the same way as the constructor, so 1.0 finds a key given as 1 or true.
  [[nodiscard]] const std::size_t* find(double d) const {
    std::int64_t i = 0;
    if (oru::detail::real_as_exact_int(d, i)) return find(i);
    return std::isnan(d) ? nullptr : lookup(reals_, d);
  }

 private:
  template <class M, class K>
  static const std::size_t* lookup(const M& m, K key) {
    // The pointer refers into the map and holds as long as the keys object does, since nothing is
    // inserted after construction.
    const auto it = m.find(key);
    return it == m.end() ? nullptr : &it->second;
  }
  std::unordered_map<std::int64_t, std::size_t> ints_;
  std::unordered_map<double, std::size_t> reals_;
};

// Texts for the listed numbers of a numeric column, as an Object column: one
// pass over the numbers, a hash lookup each, and unlisted entries kept as
// they are. Numbers match by exact value (1 matches 1.0 and true; 2^53 + 1
// does not match 2^53); NaN matches nothing; nulls stay null.
template <class T>
void recode_rows(std::span<const T> xs, const fr::Column& src, const NumberKeys& keys,
                 const std::vector<std::pair<Value, Value>>& flat, std::vector<Value>& out) {
  // An empty validity span means that no row is marked as null. Null rows are skipped and keep the
  // default value that the caller put into `out`, which must already have one slot per row.
  const auto valid = src.validity();
  for (std::size_t i = 0; i < xs.size(); ++i) {
    if (!valid.empty() && valid[i] == 0) continue;
    using K = std::conditional_t<std::is_floating_point_v<T>, double,
                                 std::conditional_t<std::is_signed_v<T>, std::int64_t, std::uint64_t>>;
    // Each element is widened to the 64-bit type of its own kind to pick the matching overload. A
    // float widens exactly, so a stored 0.1f, about 0.100000001, does not match the key 0.1.
    const std::size_t* k = keys.find(static_cast<K>(xs[i]));
    out[i] = k == nullptr ? src.value(i) : flat[*k].second;
  }
}

// Dispatches on the stored type so that each column is read in its native form. Going through
// doubles for all of them would merge 64-bit integers beyond 2^53 with their neighbours.
fr::Column recode_numbers_to_objects(const fr::Column& src, const std::vector<std::pair<Value, Value>>& flat) {
  const NumberKeys keys(flat);
  std::vector<Value> out(src.size());
  switch (src.dtype().id()) {
    // Flags are read as bytes and take the unsigned path, where 0 and 1 meet keys given as false,
    // true, 0 or 1.
    case fr::TypeId::Boolean: recode_rows(src.values<std::uint8_t>(), src, keys, flat, out); break;
    case fr::TypeId::Int8: recode_rows(src.values<std::int8_t>(), src, keys, flat, out); break;
    case fr::TypeId::Int16: recode_rows(src.values<std::int16_t>(), src, keys, flat, out); break;
    case fr::TypeId::Int32: recode_rows(src.values<std::int32_t>(), src, keys, flat, out); break;
    case fr::TypeId::Int64: recode_rows(src.values<std::int64_t>(), src, keys, flat, out); break;
    case fr::TypeId::UInt8: recode_rows(src.values<std::uint8_t>(), src, keys, flat, out); break;
    case fr::TypeId::UInt16: recode_rows(src.values<std::uint16_t>(), src, keys, flat, out); break;
    case fr::TypeId::UInt32: recode_rows(src.values<std::uint32_t>(), src, keys, flat, out); break;
    case fr::TypeId::UInt64: recode_rows(src.values<std::uint64_t>(), src, keys, flat, out); break;
    case fr::TypeId::Float32: recode_rows(src.values<float>(), src, keys, flat, out); break;
    case fr::TypeId::Float64: recode_rows(src.values<double>(), src, keys, flat, out); break;
    default: {
      const std::vector<double> xs = src.to_doubles();
      recode_rows(std::span<const double>(xs), src, keys, flat, out);
    }
  }
  // The source's validity goes along unchanged, so exactly the rows that were null before are null
  // in the result.
  const auto valid = src.validity();
  fr::Validity validity(valid.begin(), valid.end());
  return fr::Column(fr::DataType::Object(), std::move(out), std::move(validity));
}

bool is_plain_number_type(const fr::DataType& t) { return t.is_integer() || t.is_real() || t.id() == fr::TypeId::Boolean; }

/// The first entry of `pairs` (one that lists old values) whose new value has
/// no common type with the source and the new values before it, as the
/// engine's replace meets them; none when they all meet.
std::optional<std::size_t> first_type_clash(const fr::DataType& source,
                                            const std::vector<std::pair<Value, std::vector<Value>>>& pairs) {
  // The type is carried from pair to pair, so a new value may fit the source alone and still clash
  // with one accepted earlier. The returned index also fits args.recodes, because the caller
  // builds `pairs` in that order.
  fr::DataType t = source;
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    // A rule without old values adds nothing to the flat list, so its new value cannot affect the
    // type.
    if (pairs[p].second.empty()) continue;
    // A one-value column is built only to learn which type the engine infers for the new value.
    const std::optional<fr::DataType> common = fr::supertype(t, fr::Column::from_values({pairs[p].first}).dtype());
    if (!common) return p;
    t = *common;
  }
  return std::nullopt;
}

/// The recoded values of a column as a column of their own narrowest type:
/// the new values' type when every value is recoded, the generic object type
/// when untouched values of another kind stay beside them. Matching as in the
/// element-wise form (1 matches 1.0; a text never matches a number); nulls
/// stay null; a later pair wins.
fr::Column recode_to_new_values(const fr::Column& src, const std::vector<std::pair<Value, Value>>& flat) {
  // Turns the rules into one lookup from old to new value, then fills the rows; the column type is
  // inferred from the finished rows and not from the source.
  std::unordered_map<Category, Value> inv;
  for (const auto& [old, new_value] : flat)
    if (is_category_value(old)) inv[Category::from_value(old)] = new_value;
  std::vector<Value> out(src.size());
  for (std::size_t i = 0; i < src.size(); ++i) {
    if (src.is_null(i)) continue;
    Value v = src.value(i);
    if (is_category_value(v)) {
      if (const auto it = inv.find(Category::from_value(v)); it != inv.end()) {
        out[i] = it->second;
        continue;
      }
    }
    // Values that no rule names, and kinds that cannot be a key, are carried over as they are.
    out[i] = std::move(v);
  }
  return fr::Column::from_values(out);
}

}  // namespace

// Prepares the rules once, then sends each column down one of four paths: number columns with only
// text targets, other non-text columns with only text targets, columns whose type cannot hold the
// new values, and the engine's own replace for the rest. Results gather in `out`, so a later
// column sees the outputs of earlier ones.
fr::DataFrame _recode(const fr::DataFrame& data, const RecodeArgs& args) {
  // `cols` wins when both are given.
  const std::optional<std::vector<std::string>>& source = args.cols ? args.cols : args.varnames;
  if (!source) throw ValueError("You must provide either `varnames` or `cols`.");
  const std::vector<std::string>& cols = *source;

  std::vector<std::pair<Value, std::vector<Value>>> pairs;
  pairs.reserve(args.recodes.size());
  for (const auto& [new_value, old_values] : args.recodes) pairs.emplace_back(new_value, _as_iterable(old_values));
  // The emptiness test matters because all_of is true for an empty list; without rules the column
  // goes through the ordinary replace with no pairs.
  const bool only_string_targets =
      !pairs.empty() && std::all_of(pairs.begin(), pairs.end(), [](const auto& p) { return p.first.is_text(); });

  const std::optional<IntoMap> into_map = _normalize_into(args.into, cols);

  // The engine's replace takes (old, new) pairs; a later pair wins, as here.
  std::vector<std::pair<Value, Value>> flat;
  // The rules "low": [1, 2] and "high": [3] become (1, low), (2, low), (3, high). Rule order is
  // kept, since each path lets the later pair win.
  for (const auto& [new_value, olds] : pairs)
    for (const Value& old : olds) flat.emplace_back(old, new_value);

  fr::DataFrame out = data;
  for (const std::string& column : cols) {
    if (!out.has_column(column)) throw KeyError("recode: " + repr_text(column));
    const bool source_is_text = out.column(column).dtype().id() == fr::TypeId::String;
    const std::string name = _target_name({out, column, args.replace, into_map, "recoded"});
    fr::Expr expr;
    // Read from `out` and not from `data`, so under replace a column listed twice is recoded from
    // its already recoded values.
    const fr::Column& src = out.column(column).column();
    // Unlisted numbers must stay numbers beside the new texts, so the result is an Object column
    // and not a text column.
    if (only_string_targets && is_plain_number_type(src.dtype())) {
      out = out.with_column(fr::Series(name, recode_numbers_to_objects(src, flat)));
      continue;
    }
    if (only_string_targets && !source_is_text) {
      // Texts meeting numbers: an Object column holding both kinds.
      auto inv = std::make_shared<std::unordered_map<Category, Value>>();
      // The map sits behind a shared pointer because the lambda is stored in the expression and
      // has to own what it reads when the expression runs.
      for (const auto& [old, new_value] : flat) {
        if (is_category_value(old)) (*inv)[Category::from_value(old)] = new_value;
      }
      expr = fr::col(column).map_elements(
          [inv](const Value& v) -> Value {
            if (!is_category_value(v)) return v;
            const auto it = inv->find(Category::from_value(v));
            return it == inv->end() ? v : it->second;
          },
          fr::DataType::Object());
    } else if (const std::optional<std::size_t> clash = first_type_clash(src.dtype(), pairs)) {
      // New values that cannot share the source's type (numbers for a text
      // column): a new column takes the type of the new values; the column
      // itself cannot change its type under replace.
      if (args.replace) {
        // The clash index points at the rule as the caller wrote it, so the message can show its
        // old values in their original form.
        const auto& [new_value, old_values] = args.recodes[*clash];
        throw TypeError("recode: column " + repr_text(column) + " holds " + src.dtype().to_string() +
                        " values and cannot take the new value " + new_value.repr() + " of the rule " +
                        new_value.repr() + ": " + old_values.repr() +
                        ". Recode into a new column (without replace), or give new values of the column's type.");
      }
      // Like the number path, this one adds a finished column and skips the expression step at the
      // end of the loop.
      out = out.with_column(fr::Series(name, recode_to_new_values(src, flat)));
      continue;
    } else {
      expr = fr::col(column).replace(flat);
    }
    // Reached only by the two paths that built an expression; the alias decides whether the source
    // is overwritten or a new column appears.
    out = out.with_columns({expr.alias(name)});
  }
  return out;
}

// ---------------------------------------------------------------------------
// Categorizing

std::string _edge_text(const Value& edge) {
  // Real edges go through format_real, while other edges use their own text form.
  if (edge.is_real()) return format_real(edge.as_real());
  return edge.str();
}

// Checks the arguments, turns the edges into exact numbers, names the output, builds labels where
// none are given and leaves the binning to fr::cut. All checks on the edges run before the output
// name is resolved, so a bad edge is reported ahead of a name conflict.
fr::DataFrame _categorize(const fr::DataFrame& data, const CategorizeArgs& args) {
  const std::optional<std::string>& source = args.col ? args.col : args.varname;
  if (!source) throw ValueError("You must provide `col` (preferred) or `varname`).");
  const std::string& column = *source;
  if (!data.has_column(column)) throw KeyError("Column not found for categorize: " + repr_text(column));
  if (!args.bins || args.bins->size() < 2) throw ValueError("Bins must contain at least two edges.");
  const std::vector<Value>& bins = *args.bins;
  // N edges enclose N − 1 intervals: the edges 0, 18, 65 take two labels.
  if (args.labels && args.labels->size() + 1 != bins.size())
    throw ValueError("Labels must be one fewer than number of bin edges.");

  // Integer edges stay integers, so that integers beyond 2^53 are binned exactly.
  std::vector<Number> edges;
  edges.reserve(bins.size());
  for (const Value& b : bins) {
    if (!(b.is_int() || b.is_real() || b.is_bool())) throw TypeError("Bin edges must be numbers.");
    // Flags count as the integers 0 and 1.
    edges.push_back(b.is_real() ? Number(b.as_real()) : Number(b.as_int()));
  }
  // Wraps either alternative of the number in a Category, so that an integer edge and a real edge
  // can be compared with each other.
  auto category = [](const Number& n) { return std::visit([](auto v) { return Category(v); }, n); };
  for (std::size_t i = 0; i < edges.size(); ++i) {
    // NaN is unordered: an edge of NaN would make its neighbours' intervals empty.
    const auto* real = std::get_if<double>(&edges[i]);
    // NaN is tested on every edge, the first included, and the order from the second on. Equal
    // neighbours are refused as well: 0, 10, 10 throws.
    if ((real && std::isnan(*real)) || (i > 0 && category_compare(category(edges[i]), category(edges[i - 1])) <= 0))
      throw ValueError("Bin edges must be strictly increasing.");
  }

  const std::optional<IntoMap> into_map = _normalize_into(args.into, {column});
  const std::string name = _target_name({data, column, args.replace, into_map, "categorized"});

  std::vector<Value> labels;
  if (args.labels) {
    labels = *args.labels;
  } else {
    labels.reserve(bins.size() - 1);
    // The edges 0, 18, 65 give "(0, 18]" and "(18, 65]" when intervals are closed on the right,
    // otherwise "[0, 18)" and "[18, 65)".
    for (std::size_t i = 0; i + 1 < bins.size(); ++i) {
      const std::string a = _edge_text(bins[i]);
      const std::string b = _edge_text(bins[i + 1]);
      labels.emplace_back(args.right ? "(" + a + ", " + b + "]" : "[" + a + ", " + b + ")");
    }
  }
  // The same `right` flag shapes the automatic labels and the binning; the two must agree, or a
  // value equal to an edge would sit under a label that excludes it.
  fr::Column binned = fr::cut(data.column(column).column(), edges, labels, args.right);
  return data.with_column(fr::Series(name, std::move(binned)));
}

// ---------------------------------------------------------------------------
// Renaming

fr::DataFrame _rename(const fr::DataFrame& data, const Renames& renames) {
  // Validates the whole mapping before the frame is touched: repeated sources first, then repeated
  // destinations, then unknown columns. A swap such as a to b together with b to a passes these
  // checks.
  if (renames.empty()) return data;
  std::unordered_set<std::string> olds;
  std::unordered_set<std::string> news;
  std::vector<std::string> all_new;
  for (const auto& [from, to] : renames) {
    if (!olds.insert(from).second) throw ValueError("Duplicate source column in renames mapping");
  }
  bool duplicate_new = false;
  // The loop runs to the end before throwing, so that the message can list every destination and
  // not just those up to the repeat.
  for (const auto& [from, to] : renames) {
    all_new.push_back(to);
    duplicate_new = !news.insert(to).second || duplicate_new;
  }
  if (duplicate_new) throw ValueError("Duplicate destination names in renames: " + repr_list(all_new));
  // Unknown columns are collected so that one error names all of them.
  std::vector<std::string> missing;
  for (const auto& [from, to] : renames)
    if (!data.has_column(from)) missing.push_back(from);
  if (!missing.empty()) throw KeyError("Columns not found: " + repr_list(missing));
  return data.rename(renames);
}

// Moves labels to the new column names after a rename. A null pointer gives no value, which keeps
// "no labels" apart from an empty map.
std::optional<LabelMap> _update_label_keys(const LabelMap* labels, const Renames& renames) {
  if (labels == nullptr) return std::nullopt;
  if (renames.empty() || labels->empty()) return *labels;
  std::unordered_map<std::string, std::string> to;
  // emplace keeps the first entry for a repeated source; a mapping accepted by _rename has no
  // repeats.
  for (const auto& [from, dst] : renames) to.emplace(from, dst);
  LabelMap out;
  // Each label is looked up once under its old key and written into a fresh map, so a swap of a
  // and b exchanges the labels instead of overwriting one. Renamed columns without a label add
  // nothing.
  for (const auto& [key, label] : *labels) {
    const auto it = to.find(key);
    out.set(it == to.end() ? key : it->second, label);
  }
  return out;
}

}  // namespace oru::engine::wrangling
