// Calibration: auxiliary matrices from terms, targets lined up with the
// matrix columns, and linear calibration of the design weight and of every
// replicate column to the same totals.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <span>
#include <string>

#include "core/sample_internals.hpp"
#include "oru/core/design_changes.hpp"
#include "oru/core/sample.hpp"
#include "engine/weighting/adj_calibration.hpp"
#include "frame/detail/column_impl.hpp"
#include "frame/detail/column_views.hpp"
#include "oru/errors/dimension_errors.hpp"
#include "oru/errors/method_errors.hpp"
#include "oru/exceptions.hpp"
#include "weighting/weight_update.hpp"

namespace oru {

namespace wd = weighting_detail;
namespace ew = engine::weighting;

namespace weighting_detail {

/// Where the values of the auxiliary columns are kept while calibration
/// reads them, besides the table itself (whose reals and integers are read in
/// place): the codes of Cat terms and the columns that had to be computed
/// (products of a Cross, conversions of other types). Deques, whose entries
/// never move, so that the views of them stay valid.
struct AuxStore {
  std::deque<DomainLabels> labels;
  std::deque<std::vector<double>> reals;
};

/// The columns of one expanded term, one real per record each, as views;
/// and a label each.
struct Expanded {
  std::vector<ew::AuxRows::Column> cols;
  std::vector<Value> labels;
};

/// A column-name term as calibration reads it: a missing value (or NaN)
/// counts as 0. Reals and integers are read in place.
ew::AuxRows::Column continuous_view(const frame::Column& c, AuxStore& store) {
  ew::AuxRows::Column out;
  const std::span<const std::uint8_t> valid = c.validity();
  const std::uint8_t* valid_ptr = valid.empty() ? nullptr : valid.data();
  const frame::Column::Buffer& buffer = c.buffer();
  if (c.dtype().id() == frame::TypeId::Float64) {
    if (const auto* v = std::get_if<std::vector<double>>(&buffer); v != nullptr && v->size() >= c.size()) {
      out.reals = v->data();
      out.valid = valid_ptr;
      return out;
    }
  }
  if (c.dtype().id() == frame::TypeId::Int64) {
    if (const auto* v = std::get_if<std::vector<std::int64_t>>(&buffer); v != nullptr && v->size() >= c.size()) {
      out.ints = v->data();
      out.valid = valid_ptr;
      return out;
    }
  }
  std::vector<double> v = c.to_doubles();  // TypeError for a column that holds no numbers
  for (double& x : v)
    if (std::isnan(x)) x = 0.0;
  out.raw = store.reals.emplace_back(std::move(v)).data();
  return out;
}

Expanded _expand_term(const Feature& term, const frame::DataFrame& df, const std::string& where, AuxStore& store) {
  Expanded out;
  if (const auto* name = term.get_if<std::string>()) {
    if (!df.has_column(*name)) throw KeyError(where + ": Continuous term '" + *name + "' not found in data.");
    out.cols.push_back(continuous_view(df.column(*name).column(), store));
    out.labels.emplace_back(*name);
    return out;
  }
  if (const auto* cat = term.get_if<Cat>()) {
    if (!df.has_column(cat->name())) throw KeyError(where + ": Cat variable '" + cat->name() + "' not found.");
    const DomainLabels& lv = store.labels.emplace_back(labels_of_column(df.column(cat->name()).column()));
    std::vector<std::uint8_t> keep(lv.n_groups(), 1);
    if (cat->ref()) {
      const Value ref = cat->ref()->to_value();
      bool found = false;
      for (std::size_t g = 0; g < lv.n_groups(); ++g)
        if (lv.levels[g] == ref) keep[g] = 0, found = true;
      if (!found)
        throw ValueError(where + ": Reference level '" + cat->ref()->str() + "' not found in '" + cat->name() + "'.");
    }
    // One indicator per kept level, read from the codes.
    for (std::size_t g = 0; g < lv.n_groups(); ++g) {
      if (!keep[g]) continue;
      ew::AuxRows::Column c;
      c.codes = lv.codes.data();
      c.level = static_cast<std::uint32_t>(g);
      out.cols.push_back(c);
      out.labels.push_back(lv.levels[g]);
    }
    return out;
  }
  if (const auto* x = term.get_if<Cross>()) {
    const Expanded l = _expand_term(x->left(), df, where, store);
    const Expanded r = _expand_term(x->right(), df, where, store);
    auto parts = [](const Value& v) { return v.is_tuple() ? v.items() : std::vector<Value>{v}; };
    const std::size_t n = df.height();
    for (std::size_t a = 0; a < l.cols.size(); ++a)
      for (std::size_t b = 0; b < r.cols.size(); ++b) {
        std::vector<double> prod;
        frame::detail::reserve_large(prod, n);
        for (std::size_t i = 0; i < n; ++i) prod.push_back(l.cols[a].at(i) * r.cols[b].at(i));
        ew::AuxRows::Column c;
        c.raw = store.reals.emplace_back(std::move(prod)).data();
        out.cols.push_back(c);
        std::vector<Value> items = parts(l.labels[a]);
        const std::vector<Value> right = parts(r.labels[b]);
        items.insert(items.end(), right.begin(), right.end());
        out.labels.push_back(Value::tuple(std::move(items)));
      }
    return out;
  }
  throw TypeError("Unsupported term type: RE");
}

std::vector<double> _match_term_targets(const std::vector<Value>& labels, const TermTarget& target,
                                        const std::string& term_name) {
  if (const auto* d = std::get_if<double>(&target)) {
    if (labels.size() != 1)
      throw ValueError("Scalar target provided for term '" + term_name + "' which expanded to " +
                       std::to_string(labels.size()) + " columns. Use a dict mapping labels to values.");
    return {*d};
  }
  const auto& m = std::get<KeyMap<double>>(target);
  std::vector<std::string> missing;
  for (const Value& l : labels)
    if (!m.contains(l)) missing.push_back(l.repr());
  if (!missing.empty()) {
    std::string list = "[";
    for (std::size_t i = 0; i < missing.size(); ++i) list += (i ? ", " : "") + missing[i];
    throw ValueError("Missing targets for term '" + term_name + "': " + list + "]");
  }
  std::vector<double> out;
  out.reserve(labels.size());
  for (const Value& l : labels) out.push_back(m.at(l));
  return out;
}

namespace {

struct Built {
  /// The templates; the matrix itself is left empty (see matrix_of).
  AuxMatrix aux;
  /// The table the columns are read from, kept alive with them.
  frame::DataFrame data;
  AuxStore store;
  /// One view per matrix column, in column order, over every record.
  std::vector<ew::AuxRows::Column> cols;
  /// The records the matrix holds (`by` values dropped by by_na='drop' leave records out).
  std::vector<std::uint8_t> keep;
  bool dropped = false;
  /// The labels of each term, in term order.
  std::vector<std::vector<Value>> term_labels;
  /// Per column-name term with missing values among the records of the
  /// matrix, the column and the numbers (from 1) of those records.
  std::vector<std::pair<std::string, std::vector<std::size_t>>> missing;
};

/// One label per matrix column, in column order. Terms may share labels (two
/// Cat terms coded 1/2 and 1/2/3): a label that more than one column carries
/// is paired with its term's text form, ("Cat('agegrp')", 1), so that every
/// column keeps a label of its own (targets are still given by the plain
/// labels); any other label stays as it is.
std::vector<Value> column_labels(const std::vector<Feature>& terms, const std::vector<std::vector<Value>>& term_labels) {
  KeyMap<std::size_t> uses;
  for (const auto& tl : term_labels)
    for (const Value& l : tl) {
      const std::size_t* n = uses.find(l);
      uses.set(l, n ? *n + 1 : 1);
    }
  std::vector<Value> out;
  for (std::size_t t = 0; t < terms.size(); ++t)
    for (const Value& l : term_labels[t])
      out.push_back(uses.at(l) > 1 ? Value::tuple({Value(terms[t].to_string()), l}) : l);
  return out;
}

/// The column-name terms within `term` (itself, or the sides of a Cross), each once.
void continuous_columns(const Feature& term, std::vector<std::string>& out) {
  if (const auto* name = term.get_if<std::string>()) {
    if (std::find(out.begin(), out.end(), *name) == out.end()) out.push_back(*name);
  } else if (const auto* x = term.get_if<Cross>()) {
    continuous_columns(x->left(), out);
    continuous_columns(x->right(), out);
  }
}

/// Per column-name term of `terms` with missing values, the column and the
/// numbers (from 1) of the records missing it among those `keep` marks:
/// _expand_term counts them as 0, which leaves those records out of meeting
/// the term's totals.
std::vector<std::pair<std::string, std::vector<std::size_t>>> missing_in_continuous(
    const frame::DataFrame& data, const std::vector<Feature>& terms, const std::vector<std::uint8_t>& keep) {
  std::vector<std::string> names;
  for (const Feature& t : terms) continuous_columns(t, names);
  std::vector<std::pair<std::string, std::vector<std::size_t>>> out;
  for (const std::string& name : names) {
    const frame::Column& c = data.column(name).column();
    if (!c.has_nulls() && !c.dtype().is_real()) continue;  // nothing reads as NaN
    std::vector<double> converted;
    const std::span<const double> v = frame::detail::column_reals(c, converted);
    std::vector<std::size_t> records;
    for (std::size_t i = 0; i < v.size(); ++i)
      if (keep[i] && std::isnan(v[i])) records.push_back(i + 1);
    if (!records.empty()) out.emplace_back(name, std::move(records));
  }
  return out;
}

/// Notes the records whose column-name term is missing (counted as 0 in
/// the auxiliary matrix) as a MISSING_AUX_VALUES warning per column.
void note_missing_aux(Sample& s, const std::vector<std::pair<std::string, std::vector<std::size_t>>>& missing,
                      const std::string& where, const std::string& param) {
  for (const auto& [name, records] : missing) {
    std::vector<std::string> first;
    for (std::size_t i = 0; i < records.size() && i < 10; ++i) first.push_back(std::to_string(records[i]));
    const std::string list = shortened_list(first, records.size());
    const bool one = records.size() == 1;
    s.warn("MISSING_AUX_VALUES", "Missing values in a calibration variable",
           repr_text(name) + " is missing in " +
               (one ? "record " + list : std::to_string(records.size()) + " records (" + list + ")") +
               "; calibration counts it as 0 there, so " + (one ? "that record does" : "those records do") +
               " not help meet the totals of " + repr_text(name) + ".",
           where,
           {.param = param,
            .hint = "Impute the missing values, or leave those records out, if they should not count as 0.",
            .var = name});
  }
}

Built build(const Sample& s, const std::vector<Feature>& x, const AuxMatrixOptions& o) {
  const std::string where = "Sample.weighting.build_aux_matrix";
  Built b;
  b.data = s.data();
  const frame::DataFrame& data = b.data;
  std::vector<std::string> by_cols;
  if (o.by) {
    by_cols = _extract_cols_from_term(*o.by);
    std::vector<std::string> missing;
    for (const auto& c : by_cols)
      if (!data.has_column(c)) missing.push_back(c);
    if (!missing.empty()) throw TypeError("`by` term refers to columns not present in data: " + repr_list(missing));
  }
  if (x.empty()) throw MethodError::not_applicable(where, "aux builder", "No terms specified.");
  // A term given twice would give two columns one label: no template could
  // hold a total for each.
  for (std::size_t i = 0; i < x.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (x[j] == x[i]) throw ValueError("Term '" + x[i].to_string() + "' is given more than once in `x`.");
  std::vector<ew::AuxRows::Column>& cols = b.cols;
  for (const Feature& t : x) {
    Expanded e = _expand_term(t, data, where, b.store);
    b.term_labels.push_back(e.labels);
    cols.insert(cols.end(), e.cols.begin(), e.cols.end());
  }
  if (cols.empty()) throw MethodError::not_applicable(where, "aux builder", "Terms produced no columns.");
  // One entry per column, keyed by the labels that calibrate names columns by.
  for (const Value& l : column_labels(x, b.term_labels)) b.aux.template_global.set(l, std::nan(""));
  if (b.aux.template_global.size() != cols.size())
    throw RuntimeError("Internal error: Design matrix label alignment mismatch.");
  b.keep.assign(data.height(), 1);
  std::vector<std::uint8_t>& keep = b.keep;
  bool& dropped = b.dropped;
  if (o.by) {
    if (o.by_na != "error" && o.by_na != "level" && o.by_na != "drop")
      throw ValueError("by_na must be 'error', 'level', or 'drop'.");
    bool any_null = false;
    for (const auto& c : by_cols) any_null = any_null || data.column(c).column().has_nulls();
    if (any_null && o.by_na == "error")
      throw DimensionError("Missing values in `by` columns", "Nulls found in " + repr_list(by_cols) + ".",
                           {.code = "BY_NA",
                            .where = where,
                            .param = "by",
                            .hint = "Use by_na='level' or 'drop', or fix data."});
    if (any_null && o.by_na == "drop")
      for (const auto& c : by_cols) {
        const frame::Column& col = data.column(c).column();
        for (std::size_t i = 0; i < keep.size(); ++i)
          if (col.is_null(i)) keep[i] = 0, dropped = true;
      }
    DomainLabels dom = labels_of_columns(data, by_cols);
    std::vector<Value> keys;
    for (Value lv : dom.levels) {
      auto fix = [&](const Value& v) { return v.is_null() && o.by_na == "level" ? Value(o.na_label) : v; };
      if (lv.is_tuple()) {
        std::vector<Value> items;
        bool has_null = false;
        for (const Value& it : lv.items()) has_null = has_null || it.is_null(), items.push_back(fix(it));
        if (has_null && o.by_na == "drop") continue;
        lv = Value::tuple(std::move(items));
      } else {
        if (lv.is_null() && o.by_na == "drop") continue;
        lv = fix(lv);
      }
      keys.push_back(lv);
    }
    std::stable_sort(keys.begin(), keys.end(),
                     [](const Value& a, const Value& c) { return ew::compare_labels(a, c) < 0; });
    for (const Value& k : keys)
      if (!b.aux.template_by.contains(k)) b.aux.template_by.set(k, b.aux.template_global);
    b.aux.by_domain = true;
  }
  b.missing = missing_in_continuous(data, x, keep);
  return b;
}

/// The auxiliary matrix of `b`: the kept records' rows, written once in
/// order into room that is not filled first.
Matrix matrix_of(const Built& b) {
  const ew::AuxRows all(b.keep.size(), b.cols);
  const std::size_t k = b.cols.size();
  std::vector<std::size_t> kept;
  if (b.dropped)
    for (std::size_t i = 0; i < b.keep.size(); ++i)
      if (b.keep[i]) kept.push_back(i);
  const std::size_t n = b.dropped ? kept.size() : b.keep.size();
  std::vector<double> data;
  frame::detail::reserve_large(data, n * k);
  constexpr std::size_t kBlock = 256;
  std::vector<double> buf(kBlock * k);
  for (std::size_t j0 = 0; j0 < n; j0 += kBlock) {
    const std::size_t len = std::min(kBlock, n - j0);
    const double* rows = all.block(j0, len, kept, buf.data());
    data.insert(data.end(), rows, rows + len * k);
  }
  return Matrix(n, k, std::move(data));
}

std::string set_text(const std::vector<Value>& items) {
  if (items.empty()) return "set()";
  std::string out = "{";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i].repr();
  return out + "}";
}

std::string list_text(const std::vector<Value>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i].repr();
  return out + "]";
}

/// Refuses a replicate that gives no weight to any record of an auxiliary
/// column (a category) whose control total is not 0, or to a whole domain
/// with such a total: no calibration of that replicate can meet the totals,
/// and the error names the replicate and the category rather than the
/// singular system it leads to.
void refuse_unreachable(const std::string& rep, std::span<const double> w, const ew::AuxRows& X,
                        const MatrixControl& ctl, const DomainLabels* dom,
                        const std::optional<std::vector<Value>>& labels) {
  const std::size_t n = X.rows();
  const std::size_t k = X.cols();
  if (w.size() != n) return;  // the kernel refuses the shapes
  const std::size_t G = dom ? dom->n_groups() : 1;
  if (dom && dom->n_rows() != n) return;
  // Per group and column, the weight reaching the column's records.
  std::vector<double> reach(G * k, 0.0);
  std::vector<double> row(k);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t g = dom ? dom->codes[i] : 0;
    if (g >= G) return;
    const double* x = X.row(i, row.data());
    for (std::size_t j = 0; j < k; ++j) reach[g * k + j] += std::fabs(w[i] * x[j]);
  }
  auto label_of = [&](std::size_t j, const KeyMap<double>* keyed) {
    if (labels && j < labels->size()) return (*labels)[j].repr();
    if (keyed && j < keyed->size()) return keyed->keys()[j].repr();
    return "column " + std::to_string(j + 1);
  };
  for (std::size_t g = 0; g < G; ++g) {
    // The totals of the group, as the kernel reads them.
    std::vector<double> tx;
    const KeyMap<double>* keyed = nullptr;
    if (!dom) {
      if (const auto* v = std::get_if<std::vector<double>>(&ctl)) {
        tx = *v;
      } else if (const auto* m = std::get_if<KeyMap<double>>(&ctl)) {
        keyed = m;
        for (const auto& e : *m) tx.push_back(e.second);
      } else {
        for (const auto& e : std::get<KeyMap<DomainControl>>(ctl))
          if (const auto* d = std::get_if<double>(&e.second)) tx.push_back(*d);
      }
    } else if (const auto* m = std::get_if<KeyMap<double>>(&ctl)) {
      if (const double* v = m->find(dom->levels[g])) tx = {*v};
    } else if (const auto* per = std::get_if<KeyMap<DomainControl>>(&ctl)) {
      if (const DomainControl* c = per->find(dom->levels[g])) {
        if (const auto* d = std::get_if<double>(c)) tx = {*d};
        if (const auto* km = std::get_if<KeyMap<double>>(c)) {
          keyed = km;
          for (const auto& e : *km) tx.push_back(e.second);
        }
      }
    }
    if (tx.size() != k) continue;  // no control, or one the kernel refuses
    const std::string in_domain = dom ? " in domain " + dom->levels[g].repr() : std::string();
    const bool none = std::all_of(reach.begin() + static_cast<std::ptrdiff_t>(g * k),
                                  reach.begin() + static_cast<std::ptrdiff_t>((g + 1) * k),
                                  [](double r) { return r == 0.0; });
    const bool any_target = std::any_of(tx.begin(), tx.end(), [](double t) { return t != 0.0; });
    if (dom && none && any_target)
      throw ValueError("Cannot calibrate replicate " + repr_text(rep) + ": it gives no weight to any record" +
                       in_domain + ", whose control totals are not 0.");
    for (std::size_t j = 0; j < k; ++j)
      if (reach[g * k + j] == 0.0 && tx[j] != 0.0)
        throw ValueError("Cannot calibrate replicate " + repr_text(rep) + ": it gives no weight to any record of " +
                         "category " + label_of(j, keyed) + in_domain + ", whose control total is " +
                         format_real(tx[j]) + ".");
  }
}

/// Refuses a control total that is not a finite number: the kernel would
/// spread it into every calibrated weight (all NaN or infinite). The total is
/// named by its label (or column number) and, with domains, its domain.
void refuse_non_finite_totals(const MatrixControl& ctl, const std::optional<std::vector<Value>>& labels) {
  auto refuse = [](const std::string& what, double t) {
    if (!std::isfinite(t))
      throw ValueError("Control total for " + what + " must be finite. Got " + format_real(t) + ".");
  };
  auto in_domain = [](const Value& key) { return "domain " + key.repr(); };
  if (const auto* v = std::get_if<std::vector<double>>(&ctl)) {
    for (std::size_t j = 0; j < v->size(); ++j)
      refuse(labels && j < labels->size() ? (*labels)[j].repr() : "column " + std::to_string(j + 1), (*v)[j]);
  } else if (const auto* m = std::get_if<KeyMap<double>>(&ctl)) {
    for (const auto& [key, t] : *m) refuse(key.repr(), t);
  } else {
    for (const auto& [key, c] : std::get<KeyMap<DomainControl>>(ctl)) {
      if (const auto* d = std::get_if<double>(&c)) refuse(in_domain(key), *d);
      if (const auto* km = std::get_if<KeyMap<double>>(&c))
        for (const auto& [label, t] : *km) refuse(label.repr() + " in " + in_domain(key), t);
    }
  }
}

/// Refuses an auxiliary value that is not a finite number: it would make
/// every calibrated weight of its group NaN. The column is named by its label
/// (or number), the record by its position.
void refuse_non_finite_columns(const ew::AuxRows& X, const std::optional<std::vector<Value>>& labels) {
  const std::size_t k = X.cols();
  const std::size_t n = X.rows();
  auto refuse = [&](std::size_t i, std::size_t j, double v) {
    const std::string column = labels && j < labels->size() ? (*labels)[j].repr() : std::to_string(j + 1);
    throw ValueError("Auxiliary column " + column + " holds " + format_real(v) + " in record " +
                     std::to_string(i + 1) + "; calibration needs finite values.");
  };
  if (const double* m = X.matrix()) {
    for (std::size_t p = 0; p < n * k; ++p)
      if (!std::isfinite(m[p])) refuse(p / k, p % k, m[p]);
    return;
  }
  // Column by column, each read in order; the first record (then column)
  // holding a value that is not finite is named, as a row-major scan would.
  std::size_t first = n;
  std::size_t at = k;
  for (std::size_t j = 0; j < k; ++j) {
    const ew::AuxRows::Column& c = X.columns()[j];
    if (c.codes != nullptr || c.ints != nullptr) continue;  // always finite
    // A branch-free look first, as most columns hold none; a NaN of a
    // column-name term reads as 0.
    bool any = false;
    if (c.reals != nullptr) {
      constexpr double inf = std::numeric_limits<double>::infinity();
      for (std::size_t i = 0; i < first; ++i) any |= std::fabs(c.reals[i]) == inf;
    } else {
      constexpr double largest = std::numeric_limits<double>::max();
      for (std::size_t i = 0; i < first; ++i) any |= !(std::fabs(c.raw[i]) <= largest);
    }
    if (!any) continue;
    for (std::size_t i = 0; i < first; ++i)
      if (!std::isfinite(c.at(i))) {
        first = i;
        at = j;
        break;
      }
  }
  if (first < n) refuse(first, at, X.columns()[at].at(first));
}

constexpr const char* kNeedsLabels =
    "A control keyed by label needs `labels`, the label of each column of aux_vars in column order (for a matrix "
    "from build_aux_matrix, the keys of its template), so that each total reaches the column its key names.";

/// Refuses `labels` that do not name each column of aux_vars once: totals
/// matched through them would go to the wrong columns, or one total to two.
void check_labels(const std::vector<Value>& labels, std::size_t columns) {
  if (labels.size() != columns)
    throw ValueError("`labels` must give one label per column of aux_vars: " + std::to_string(labels.size()) +
                     " labels for " + std::to_string(columns) + " columns.");
  KeyMap<bool> seen;
  for (const Value& l : labels) {
    if (seen.contains(l))
      throw ValueError("`labels` gives the label " + l.repr() +
                       " to more than one column of aux_vars; each column needs a label of its own.");
    seen.set(l, true);
  }
}

/// Totals keyed by label, as a mapping in column order (the order of
/// `labels`); every label must have a key and every key be a label.
/// `in_domain` names the domain (" for domain 'a'") or is empty.
KeyMap<double> in_label_order(const KeyMap<double>& m, const std::vector<Value>& labels, const std::string& in_domain) {
  std::vector<Value> missing;
  std::vector<Value> extra;
  for (const Value& l : labels)
    if (!m.contains(l)) missing.push_back(l);
  KeyMap<bool> label_set;
  for (const Value& l : labels) label_set.set(l, true);
  for (const auto& [key, v] : m)
    if (!label_set.contains(key)) extra.push_back(key);
  if (!missing.empty() || !extra.empty())
    throw ValueError("Control keys mismatch" + in_domain + ". Missing: " + list_text(missing) + ", Extra: " +
                     list_text(extra));
  KeyMap<double> out;
  for (const Value& l : labels) out.set(l, m.at(l));
  return out;
}

struct Calibrated {
  std::vector<double> w;
  std::string wgt;
};

/// The checks and the kernel run of calibrate_matrix, for the design weight,
/// over `aux` (a view of `matrix` when calibrate_matrix was given one).
Calibrated run_calibration(const Sample& s, const Matrix* matrix, const ew::AuxRows& aux,
                           const MatrixControl& control, const CalibrateMatrixOptions& o,
                           std::optional<DomainLabels>* domain_out, MatrixControl* control_out) {
  const std::string where = "Sample.weighting.calibrate_matrix";
  const frame::DataFrame data = s.data();
  const std::optional<std::string>& wgt = detail::internals(s)._design().wgt();
  if (!wgt || !data.has_column(*wgt)) {
    std::vector<Value> allowed;
    for (const auto& c : data.columns()) allowed.emplace_back(c);
    throw MethodError::invalid_choice(where, "design.wgt", wgt ? Value(*wgt) : Value(), allowed,
                                      {.hint = "Design must reference an existing weight column."});
  }
  // The design weight is read in place when it holds reals without nulls.
  std::vector<double> converted;
  const std::span<const double> w = reals_of(data, *wgt, converted);
  if (matrix != nullptr && matrix->data.size() != matrix->rows * matrix->cols)
    throw ValueError("aux_vars must be a matrix with one row per record.");
  if (aux.rows() != data.height())
    throw DimensionError("Shape mismatch",
                         "aux_vars has " + std::to_string(aux.rows()) + " rows; data has " +
                             std::to_string(data.height()) + " records.",
                         {.code = "SHAPE_MISMATCH",
                          .where = where,
                          .param = "aux_vars",
                          .got = Value("(n=" + std::to_string(aux.rows()) + "," + std::to_string(aux.cols()) + ")"),
                          .expected = Value("(n," + std::to_string(aux.cols()) + ") with n=" +
                                            std::to_string(data.height()))});
  std::optional<ByTerm> by = _normalize_by_term(data, o.by, "by", where);
  if (o.labels) check_labels(*o.labels, aux.cols());
  MatrixControl ctl = control;
  // The matrix does not know its columns' labels: totals keyed by label can
  // only reach their columns through `labels`. Read in key order they would
  // go to whatever column holds that position.
  if (!by && std::holds_alternative<KeyMap<double>>(control)) {
    const auto& m = std::get<KeyMap<double>>(control);
    if (!o.labels) throw ValueError(kNeedsLabels);
    ctl = in_label_order(m, *o.labels, "");
  }
  // The same per domain, for totals keyed by label. A domain whose totals
  // are not one per column is left to the kernel, which says so.
  if (by && std::holds_alternative<KeyMap<DomainControl>>(control)) {
    KeyMap<DomainControl> per = std::get<KeyMap<DomainControl>>(control);
    for (auto& [key, c] : per) {
      const auto* m = std::get_if<KeyMap<double>>(&c);
      if (m == nullptr) continue;
      if (!o.labels) {
        if (m->size() == aux.cols()) throw ValueError(kNeedsLabels);
        continue;
      }
      c = DomainControl(in_label_order(*m, *o.labels, " for domain " + key.repr()));
    }
    ctl = std::move(per);
  }
  const DomainLabels* dom = by ? &by->labels : nullptr;
  refuse_non_finite_totals(ctl, o.labels);
  refuse_non_finite_columns(aux, o.labels);
  refuse_missing_weights("calibrate", "weight " + repr_text(*wgt), w);
  Calibrated out;
  out.w = ew::_calibrate({.samp_weight = w,
                          .aux_rows = &aux,
                          .control = ctl,
                          .domain = dom,
                          .scale = o.scale,
                          .bounded = o.bounded,
                          .additive = o.additive});
  refuse_overflowing_weights("Control totals", *wgt, w, out.w);
  out.wgt = *wgt;
  if (by) *domain_out = std::move(by->labels);
  *control_out = std::move(ctl);
  return out;
}

}  // namespace

}  // namespace weighting_detail

AuxMatrix Weighting::build_aux_matrix(const std::vector<Feature>& x, const AuxMatrixOptions& options) {
  wd::Built b = wd::build(_sample, x, options);
  b.aux.matrix = wd::matrix_of(b);
  // The matrix holds 0 where a column term is missing, and calibrate_matrix
  // cannot tell such a 0 from a value: the records are noted here, as
  // calibrate notes them.
  wd::note_missing_aux(_sample, b.missing, "Sample.weighting.build_aux_matrix", "x");
  return std::move(b.aux);
}

AuxMatrix Weighting::control_aux_template(const std::vector<Feature>& x, const AuxMatrixOptions& options) {
  return wd::build(_sample, x, options).aux;
}

std::vector<double> Weighting::calibrate_matrix_weights(const Matrix& aux_vars, const MatrixControl& control,
                                                        const CalibrateMatrixOptions& o) {
  std::optional<wd::DomainLabels> dom;
  MatrixControl ctl;
  return wd::run_calibration(_sample, &aux_vars, ew::AuxRows(aux_vars), control, o, &dom, &ctl).w;
}

namespace weighting_detail {
namespace {

/// calibrate_matrix over `aux` (a view of `matrix` when it was given one):
/// the design weight and every replicate calibrated, then stored together.
Sample& calibrate_rows(Sample& sample, const Matrix* matrix, const ew::AuxRows& aux, const MatrixControl& control,
                       const CalibrateMatrixOptions& o) {
  const std::string where = "Sample.weighting.calibrate_matrix";
  std::optional<DomainLabels> dom;
  MatrixControl ctl;
  Calibrated c = run_calibration(sample, matrix, aux, control, o, &dom, &ctl);
  const frame::DataFrame data = sample.data();
  // The calibrated weights always go to a new column; an existing one (such
  // as the "calib_wgt" of an earlier calibration) is never overwritten.
  auto refuse_name = [&](const std::string& name) {
    throw MethodError("Column already exists",
                      "Column " + repr_text(name) + " already exists in the data; calibration writes its weights to a "
                          "new column named by wgt_name (" + repr_text(o.wgt_name) + ").",
                      {.code = "COLUMN_EXISTS",
                       .where = where,
                       .param = "wgt_name",
                       .got = Value(name),
                       .hint = "Choose a new column name with wgt_name=... (or drop the existing one first); "
                               "replace=True then makes the new column the design's weight."});
  };
  if (data.has_column(o.wgt_name)) refuse_name(o.wgt_name);
  frame::DataFrame df = detail::internals(sample)._data();
  const Design& design = detail::internals(sample)._design();
  Design new_design = design;
  const bool switch_design = o.replace && o.update_design_wgts;
  if (switch_design) new_design = new_design.update({.wgt = o.wgt_name});
  // The replicates are calibrated like the design weight, each to the same
  // totals, so that replicate variances of calibrated estimates hold.
  std::vector<std::pair<std::string, std::vector<double>>> rep_cols;
  if (design.rep_wgts() && !o.additive) {
    const RepWeights& rw = *design.rep_wgts();
    const std::string prefix = o.wgt_name + "_rep";
    const std::vector<std::string> names = _name_rep_cols(prefix, rw.n_reps());
    for (const auto& name : names)
      if (df.has_column(name)) refuse_name(name);
    const std::vector<std::string> cols = rw.columns();
    // A replicate column of reals without nulls is read in place; others are
    // converted into one reused buffer.
    std::vector<double> converted;
    for (std::size_t r = 0; r < cols.size(); ++r) {
      const std::span<const double> wr = reals_of(df, cols[r], converted);
      refuse_missing_weights("calibrate", "replicate " + repr_text(cols[r]), wr);
      std::vector<double> calibrated;
      try {
        calibrated = ew::_calibrate({.samp_weight = wr,
                                     .aux_rows = &aux,
                                     .control = ctl,
                                     .domain = dom ? &*dom : nullptr,
                                     .scale = o.scale,
                                     .bounded = o.bounded,
                                     .additive = false});
      } catch (const ValueError&) {
        // Looked for only when the totals cannot be met, so that calibrating
        // many replicates costs no extra pass.
        refuse_unreachable(cols[r], wr, aux, ctl, dom ? &*dom : nullptr, o.labels);
        throw;
      }
      refuse_overflowing_weights("Control totals", cols[r], wr, calibrated);
      rep_cols.emplace_back(names[r], std::move(calibrated));
    }
    if (switch_design) new_design = new_design.update_rep_weights({.prefix = prefix});
  }
  df = df.with_column(frame::Series(o.wgt_name, real_column(std::move(c.w))));
  for (auto& [name, v] : rep_cols) df = df.with_column(frame::Series(name, real_column(std::move(v))));
  sample.set_data(std::move(df));
  sample.set_design(std::move(new_design));
  return sample;
}

}  // namespace
}  // namespace weighting_detail

Sample& Weighting::calibrate_matrix(const Matrix& aux_vars, const MatrixControl& control,
                                    const CalibrateMatrixOptions& o) {
  return wd::calibrate_rows(_sample, &aux_vars, ew::AuxRows(aux_vars), control, o);
}

Sample& Weighting::calibrate(const CalibrationControls& controls, const CalibrateOptions& o) {
  const std::string where = "Sample.weighting.calibrate";
  const auto* global = std::get_if<TermTargets>(&controls);
  const auto* per_domain = std::get_if<KeyMap<TermTargets>>(&controls);
  if ((global && global->empty()) || (per_domain && per_domain->empty()))
    throw MethodError::not_applicable(where, "calibrate", "`controls` must be a non-empty dictionary.",
                                      {.param = "controls"});
  if (o.by && global) {
    const std::string type = std::holds_alternative<double>(global->front().second) ? "float" : "dict";
    throw TypeError("When `by` is used, `controls` values must be dictionaries of targets. Got " + type + ".");
  }
  if (!o.by && per_domain)
    throw TypeError("Without `by`, `controls` must map terms to targets; per-domain targets need `by`.");
  // A term given twice would give the matrix two columns of one label, which
  // no target list can line up with.
  auto refuse_repeated_terms = [](const TermTargets& targets, const std::string& in_domain) {
    for (std::size_t i = 0; i < targets.size(); ++i)
      for (std::size_t j = 0; j < i; ++j)
        if (targets[j].first == targets[i].first)
          throw ValueError("Term '" + targets[i].first.to_string() + "' is given more than once in `controls`" +
                           in_domain + ".");
  };
  if (global) {
    refuse_repeated_terms(*global, "");
  } else {
    for (const auto& [key, targets] : *per_domain) refuse_repeated_terms(targets, " for domain '" + key.str() + "'");
  }
  std::vector<Feature> terms;
  if (global)
    for (const auto& [t, v] : *global) terms.push_back(t);
  else
    for (const auto& [t, v] : per_domain->begin()->second) terms.push_back(t);
  const wd::Built b = wd::build(_sample, terms, {.by = o.by});
  // Each term's targets go to its own columns, in column order, whether or
  // not its labels are also another term's; the columns are named as the
  // template names them.
  const std::vector<Value> label_list = b.aux.template_global.keys();
  if (label_list.size() != b.cols.size())
    throw RuntimeError("Internal error: Design matrix label alignment mismatch.");
  MatrixControl control;
  if (global) {
    std::vector<double> tx;
    for (std::size_t t = 0; t < terms.size(); ++t) {
      const std::vector<double> v = wd::_match_term_targets(b.term_labels[t], (*global)[t].second, terms[t].to_string());
      tx.insert(tx.end(), v.begin(), v.end());
    }
    control = std::move(tx);
  } else {
    std::vector<Value> missing;
    std::vector<Value> extra;
    for (const auto& [k, v] : b.aux.template_by)
      if (!per_domain->contains(k)) missing.push_back(k);
    for (const auto& [k, v] : *per_domain)
      if (!b.aux.template_by.contains(k)) extra.push_back(k);
    if (!missing.empty() || !extra.empty())
      throw ValueError("Domain mismatch in controls. Missing=" + wd::set_text(missing) + ", Extra=" +
                       wd::set_text(extra));
    KeyMap<DomainControl> per;
    for (const auto& [key, targets] : *per_domain) {
      std::size_t pos = 0;
      KeyMap<double> dc;
      for (std::size_t t = 0; t < terms.size(); ++t) {
        const TermTarget* tg = nullptr;
        for (const auto& [f, v] : targets)
          if (f == terms[t]) {
            tg = &v;
            break;
          }
        if (tg == nullptr)
          throw ValueError("Missing specification for term '" + terms[t].to_string() + "' in domain '" + key.str() +
                           "'.");
        const std::vector<Value>& tl = b.term_labels[t];
        const std::vector<double> v = wd::_match_term_targets(tl, *tg, terms[t].to_string());
        for (std::size_t j = 0; j < v.size(); ++j) dc.set(label_list[pos + j], v[j]);
        pos += tl.size();
      }
      // The domain's totals are read in column order: one per column.
      if (dc.size() != label_list.size())
        throw RuntimeError("Internal error: Design matrix label alignment mismatch.");
      per.set(key, DomainControl(std::move(dc)));
    }
    control = std::move(per);
  }
  const CalibrateMatrixOptions options{.by = o.by,
                                       .scale = o.scale,
                                       .wgt_name = o.wgt_name,
                                       .replace = o.replace,
                                       .update_design_wgts = o.update_design_wgts,
                                       .labels = label_list,
                                       .bounded = o.bounded,
                                       .additive = o.additive};
  // The columns are read where they are, without an n × k copy; only
  // records left out by `by` need the matrix of those kept.
  if (b.dropped) {
    const Matrix m = wd::matrix_of(b);
    wd::calibrate_rows(_sample, &m, ew::AuxRows(m), control, options);
  } else {
    wd::calibrate_rows(_sample, nullptr, ew::AuxRows(b.keep.size(), b.cols), control, options);
  }
  // Noted once the calibration is stored, so that a refused call notes nothing.
  wd::note_missing_aux(_sample, b.missing, where, "controls");
  return _sample;
}

}  // namespace oru
