/*
 * Brings loosely typed arguments into plain vectors for the code behind them: column names, nested
 * column specifications, mapping keys and table weights. A dynamic column value becomes a ColSpec
 * tree in from_value, and _colspec_to_list flattens such a tree into names. MapArg captures the
 * keys of a named argument when it is constructed, and _get_keys_from_maps then checks that the
 * captured key sets agree. The functions share no state, and unusable input is reported by
 * throwing.
 */
#include "utils/argument_normalizers.hpp"

#include <algorithm>
#include <numeric>
#include <unordered_set>
#include <utility>

#include "oru/core/enumerations.hpp"
#include "oru/errors/method_errors.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/dataframe.hpp"

namespace oru {

// ---------------------------------------------------------------------------
// Column names

std::optional<std::vector<std::string>> _normalize_name_seq(const Value& names, std::string_view param,
                                                            std::string_view where) {
  // Null stays distinct from an empty sequence: null gives nullopt, while an empty sequence gives
  // an engaged, empty vector.
  if (names.is_null()) return std::nullopt;
  if (names.is_text()) return std::vector<std::string>{names.as_text()};
  if (!names.is_sequence()) {
    throw MethodError::invalid_type(std::string(where), std::string(param), names, "str | Sequence[str] | None",
                                    {.hint = "Pass a column name or a list/tuple of names.", .docs_url = {}});
  }
  std::vector<std::string> out;
  const Value::List& items = names.items();
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Value& item = items[i];
    // Nulls and empty texts are dropped, but i still counts them, so the index in an error is the
    // position in the caller's own sequence. Order and duplicates are kept: ["b", null, "a", "b"]
    // gives b, a, b.
    if (item.is_null()) continue;
    if (item.is_text()) {
      if (!item.as_text().empty()) out.push_back(item.as_text());
      continue;
    }
    // The parameter name is extended with the position, so a bad third item of "by" is reported as
    // "by[2]".
    const std::string index = std::to_string(i);
    std::string item_param(param);
    item_param += '[';
    item_param += index;
    item_param += ']';
    std::string hint = "Item at index ";
    hint += index;
    hint += " must be a string column name.";
    throw MethodError::invalid_type(std::string(where), item_param, item, "str",
                                    {.hint = std::move(hint), .docs_url = {}});
  }
  return out;
}

// Each name becomes a Name item, even an empty one; empty names are dropped later, in
// _colspec_to_list.
ColSpec::ColSpec(const std::vector<std::string>& names) : kind_(Kind::List) {
  items_.reserve(names.size());
  for (const auto& n : names) items_.emplace_back(n);
}

ColSpec ColSpec::from_value(const Value& spec) {
  if (spec.is_null()) return {};
  if (spec.is_text()) return ColSpec(spec.as_text());
  if (!spec.is_sequence()) {
    std::string msg = "Column spec must be str or Sequence[str], got ";
    msg += spec.type_name();
    throw TypeError(msg);
  }
  // Built without recursion, so that deep nesting cannot exhaust the stack:
  // each frame is a value's items and the list being filled for them.
  struct Frame {
    // Points into the caller's value, which must stay alive and unchanged while the tree is built.
    const Value::List* items;
    std::size_t next;
    std::vector<ColSpec> out;
  };
  std::vector<Frame> stack;
  // For ["a", ["b", null]] the outer frame takes a, then a second frame collects b and an unset
  // item. When that frame is exhausted, its list becomes the outer frame's second item.
  stack.push_back({&spec.items(), 0, {}});
  while (true) {
    Frame& top = stack.back();
    if (top.next == top.items->size()) {
      // The parentheses matter: with braces the initializer_list constructor would win and wrap
      // the list in one more level. The items are moved out before pop_back destroys the frame
      // that holds them.
      ColSpec done(std::move(top.out));
      stack.pop_back();
      if (stack.empty()) return done;
      stack.back().out.push_back(std::move(done));
      continue;
    }
    // next advances before a nested frame is pushed, so the parent resumes after this item. The
    // push may reallocate the stack and leave top dangling, hence top is not touched again in that
    // pass and is fetched anew in the next.
    const Value& item = (*top.items)[top.next++];
    if (item.is_null()) {
      top.out.emplace_back();
    } else if (item.is_text()) {
      top.out.emplace_back(item.as_text());
    } else if (item.is_sequence()) {
      stack.push_back({&item.items(), 0, {}});
    } else {
      std::string msg = "Column names must be strings; got ";
      msg += item.type_name();
      throw TypeError(msg);
    }
  }
}

// Unset items and empty names inside a list vanish, and duplicates stay: {"a", {"b", ""}, "a"}
// gives a, b, a. A specification that is itself a single name is returned as it is, without the
// test for emptiness.
std::vector<std::string> _colspec_to_list(const ColSpec& spec) {
  if (spec.is_unset()) return {};
  if (spec.is_name()) return {spec.name()};
  std::vector<std::string> out;
  // Depth-first in reading order, without recursion.
  std::vector<std::pair<const std::vector<ColSpec>*, std::size_t>> stack{{&spec.items(), 0}};
  while (!stack.empty()) {
    auto& [items, next] = stack.back();
    if (next == items->size()) {
      stack.pop_back();
      continue;
    }
    // The position must move on before emplace_back, which may reallocate the stack and invalidate
    // both bindings. item itself refers into the specification, not the stack, so it stays valid.
    const ColSpec& item = (*items)[next++];
    if (item.is_name()) {
      if (!item.name().empty()) out.push_back(item.name());
    } else if (item.is_list()) {
      stack.emplace_back(&item.items(), 0);
    }
  }
  return out;
}

std::vector<std::string> _normalize_columns_arg(const frame::DataFrame& data,
                                                const std::optional<std::vector<std::string>>& columns) {
  // Only nullopt selects every column of the data; an empty vector is passed on as an empty
  // selection. Names are not checked against the data here.
  if (!columns) return data.columns();
  return *columns;
}

std::vector<std::string> _normalize_columns_arg(const frame::DataFrame& data, std::string_view column) {
  if (column == "*") return data.columns();
  return {std::string(column)};
}

// ---------------------------------------------------------------------------
// Mappings

MapArg::MapArg(std::string_view name, const Value& value) : name_(name) {
  // keys_ stays unset for other values, which is how _get_keys_from_maps knows to skip them. An
  // empty dict differs: it sets keys_ to an empty vector.
  if (!value.is_dict()) return;
  std::vector<Category> keys;
  keys.reserve(value.as_dict().size());
  for (const auto& [k, v] : value.as_dict()) keys.push_back(Category::from_value(k));
  keys_ = std::move(keys);
}

namespace {

// Sorting makes the message repeatable, since the keys come from hash sets with no fixed order.
// The vector is taken by value so that it can be sorted in place.
std::string repr_sorted(std::vector<Category> keys) {
  std::sort(keys.begin(), keys.end(), CategoryLess{});
  std::string out = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i) out += ", ";
    out += keys[i].repr();
  }
  out += ']';
  return out;
}

}  // namespace

// The first mapping is the reference, and each later mapping must hold the same set of keys. Order
// may differ between them; the result follows the reference's order.
std::vector<Category> _get_keys_from_maps(std::span<const MapArg> args) {
  const MapArg* ref = nullptr;
  for (const auto& a : args) {
    if (a.keys()) {
      ref = &a;
      break;
    }
  }
  if (!ref) throw ValueError("No dict-like arguments were provided.");
  const std::vector<Category>& ref_keys = *ref->keys();
  // Only the reference is tested for emptiness. A later empty mapping fails the comparison
  // instead, with all reference keys listed as missing.
  if (ref_keys.empty()) {
    std::string msg = "Argument '";
    msg += ref->name();
    msg += "' is an empty mapping.";
    throw ValueError(msg);
  }
  const std::unordered_set<Category, CategoryHash> ref_set(ref_keys.begin(), ref_keys.end());

  // Starting after ref skips nothing of interest, because the arguments before it were found to
  // have no keys.
  for (const MapArg* a = ref + 1; a != args.data() + args.size(); ++a) {
    if (!a->keys()) continue;
    const std::unordered_set<Category, CategoryHash> other(a->keys()->begin(), a->keys()->end());
    // With reference keys a, b and other keys b, c, missing receives a and extra receives c. The
    // first argument that disagrees ends the check.
    std::vector<Category> missing;
    std::vector<Category> extra;
    for (const auto& k : ref_set) {
      if (!other.count(k)) missing.push_back(k);
    }
    for (const auto& k : other) {
      if (!ref_set.count(k)) extra.push_back(k);
    }
    if (missing.empty() && extra.empty()) continue;

    std::string msg = "Keys of '";
    msg += a->name();
    msg += "' do not match '";
    msg += ref->name();
    msg += "'. ";
    if (!missing.empty()) {
      msg += "missing: ";
      msg += repr_sorted(std::move(missing));
      if (!extra.empty()) msg += "; ";
    }
    if (!extra.empty()) {
      msg += "extra: ";
      msg += repr_sorted(std::move(extra));
    }
    throw ValueError(msg);
  }
  return ref_keys;
}

// ---------------------------------------------------------------------------
// Weights

std::vector<double> _scale_weights_for_units(std::span<const double> w, TableUnits units,
                                             std::optional<double> count_total) {
  const double total = std::accumulate(w.begin(), w.end(), 0.0);
  std::vector<double> out(w.begin(), w.end());
  // A zero total, as from an empty span, would mean dividing by zero below, so the weights come
  // back unscaled whatever the units or count_total.
  if (total == 0.0) return out;

  const auto scale = [&](double factor) {
    for (double& x : out) x *= factor;
    return out;
  };
  // A given count_total takes precedence over units. Weights 1 and 3 with a count_total of 200 are
  // multiplied by 50 and give 50 and 150; without it, PROPORTION gives 0.25 and 0.75, and PERCENT
  // gives 25 and 75.
  if (count_total) return scale(*count_total / total);
  switch (units) {
    case TableUnits::PROPORTION:
      // Dividing directly rounds once per weight; multiplying by 1 / total would round twice.
      for (double& x : out) x /= total;
      return out;
    case TableUnits::PERCENT:
      return scale(100.0 / total);
    case TableUnits::COUNT:
      return out;
  }
  // Reached only when units holds a value outside the three cases above, for instance through a
  // cast.
  std::string msg = "Unsupported unit type: ";
  msg += std::to_string(static_cast<int>(units));
  throw ValueError(msg);
}

}  // namespace oru
