// The Wrangling accessor: variable and value labels, and record filtering
// with the singleton check.
#include <algorithm>
#include <exception>
#include <unordered_set>

#include "core/sample_internals.hpp"
#include "wrangling/wrangling_errors.hpp"
#include "oru/errors/dimension_errors.hpp"
#include "oru/errors/label_errors.hpp"
#include "oru/errors/method_errors.hpp"
#include "oru/exceptions.hpp"
#include "oru/wrangling/base.hpp"

namespace oru {

using wrangling_detail::refusal;

// ---------------------------------------------------------------------------
// Labels

namespace {

constexpr std::string_view kWhereLabels = "wrangling.apply_labels";

// Throws at the first real-valued code that is NaN; codes of other kinds are not tested. NaN does
// not compare equal even to itself, so it cannot serve as a lookup key. For a variable "age" the
// reported place ends in " (age)"; the global mapping passes no variable.
void check_nan_keys(const questionnaire::ValueLabels& mapping, const std::string& where,
                    const std::optional<std::string>& var) {
  for (const auto& [code, text] : mapping) {
    if (code.kind() == Category::Kind::Real && code.is_nan()) {
      std::string w = where;
      if (var && !var->empty()) w += " (" + *var + ")";
      throw LabelError::nan_key_forbidden(w);
    }
  }
}

bool allows_value_labels(MeasurementType m) {
  return m == MeasurementType::NOMINAL || m == MeasurementType::ORDINAL || m == MeasurementType::BOOLEAN;
}

}  // namespace

// Labels are paired with variables by position. The method drops or refuses unknown variables,
// checks the categories, builds all records, and only then writes to the label map, so a refused
// pair leaves the existing labels as they were.
Sample& Wrangling::apply_labels(const ColumnsArg& cols, const ColumnsArg& labels,
                                const std::optional<LabelCategories>& categories, const ApplyLabelsOptions& options) {
  std::vector<std::string> vs = cols.names();
  std::vector<std::string> ls = labels.names();
  if (vs.size() != ls.size()) {
    ErrorOptions o;
    o.code = "LABELS_LENGTH_MISMATCH";
    o.where = std::string(kWhereLabels);
    o.expected = Value("len(vars) == len(labels)");
    o.got = Value::dict(ValueDict{{"vars", static_cast<std::int64_t>(vs.size())},
                                  {"labels", static_cast<std::int64_t>(ls.size())}});
    o.hint = "Provide one label per variable name.";
    throw MethodError("Label assignment mismatch",
                      "Lengths differ: vars=" + std::to_string(vs.size()) + " labels=" + std::to_string(ls.size()),
                      std::move(o));
  }

  const frame::DataFrame& data = detail::internals(_sample)._data();
  std::vector<std::string> missing;
  for (const std::string& v : vs)
    if (!data.has_column(v)) missing.push_back(v);
  if (!missing.empty()) {
    // Strict mode reports all the missing variables in one error, together with the columns that
    // exist.
    if (options.strict) {
      throw DimensionError::missing_columns(std::string(kWhereLabels), "vars", missing,
                                            {.available = data.columns()});
    }
    // Names and labels are filtered in step so that the pairing survives. With vars {a, x, b},
    // labels {A, X, B} and no column x, the lists become {a, b} and {A, B}.
    std::vector<std::string> kv;
    std::vector<std::string> kl;
    for (std::size_t i = 0; i < vs.size(); ++i) {
      if (data.has_column(vs[i])) {
        kv.push_back(vs[i]);
        kl.push_back(ls[i]);
      }
    }
    vs = std::move(kv);
    ls = std::move(kl);
    if (vs.empty()) {
      // Nothing to label: the call succeeds with a label map in place.
      if (_sample.labels() == nullptr) detail::internals(_sample)._set_labels(LabelMap{});
      return _sample;
    }
  }

  // At most one of these is set, because the categories hold either one mapping for all variables
  // or one per variable. Both point into `categories`, which outlives their use here.
  const questionnaire::ValueLabels* global = nullptr;
  const PerVarCategories* per_var = nullptr;
  if (categories) {
    global = std::get_if<questionnaire::ValueLabels>(&*categories);
    per_var = std::get_if<PerVarCategories>(&*categories);
  }
  // Mappings are checked even for variables that are not being labelled in this call.
  if (global) check_nan_keys(*global, std::string(kWhereLabels) + ":global", std::nullopt);
  if (per_var) {
    for (const auto& [name, mapping] : *per_var)
      if (mapping) check_nan_keys(*mapping, std::string(kWhereLabels), name);
  }

  // Every pair is checked before any record is written.
  const LabelMap* current = detail::internals(_sample)._labels();
  // Starts with the variables already labelled and grows in the loop below. Without `overwrite`, a
  // variable listed twice in one call is therefore refused at its second place.
  std::unordered_set<std::string> labelled;
  if (current) {
    for (const auto& entry : *current) labelled.insert(entry.first);
  }
  std::vector<std::pair<std::string, questionnaire::Label>> records;
  records.reserve(vs.size());
  for (std::size_t i = 0; i < vs.size(); ++i) {
    const std::string& v = vs[i];
    if (!options.overwrite && labelled.count(v)) {
      throw MethodError::not_applicable(
          std::string(kWhereLabels), "apply_labels",
          "variable '" + v + "' already has labels; set overwrite=True to replace",
          {.param = v, .hint = "Pass overwrite=True to replace existing label mapping.", .docs_url = std::nullopt});
    }
    const questionnaire::ValueLabels* mapping = global;
    // With per-variable categories the global mapping plays no part. A variable that has no entry,
    // or an entry without a mapping, ends with null and gets a text label only.
    if (per_var) {
      mapping = nullptr;
      for (const auto& [name, m] : *per_var)
        if (name == v) mapping = m ? &*m : nullptr;
    }
    // An empty mapping counts as none, so the measurement type is not checked for it.
    if (mapping == nullptr || mapping->empty()) {
      records.emplace_back(v, questionnaire::Label(ls[i]));
    } else {
      // The type is tested only when the schema knows the variable; without a schema entry the
      // value labels are accepted.
      if (const auto m = _sample.schema().get(v); m && !allows_value_labels(m->mtype())) {
        throw MethodError::not_applicable(
            std::string(kWhereLabels), "value labels",
            "variable '" + v + "' is measured as " + std::string(enum_name(m->mtype())),
            {.param = v,
             .hint = "Value labels are supported for NOMINAL/ORDINAL/BOOLEAN only. Remove `categories` or convert "
                     "the measurement type.",
             .docs_url = std::nullopt});
      }
      records.emplace_back(v, questionnaire::Label(ls[i], *mapping));
    }
    labelled.insert(v);
  }

  // labels() is null until a map has been stored, so one must be in place before the reference
  // below is taken.
  if (_sample.labels() == nullptr) detail::internals(_sample)._set_labels(LabelMap{});
  LabelMap& target = *_sample.labels();
  for (auto& [v, label] : records) target.set(v, std::move(label));
  return _sample;
}

// ---------------------------------------------------------------------------
// Record filtering

std::optional<frame::Expr> Wrangling::_compile_where_to_frame_expr(const WhereArg& where) const {
  // Joins from the left: p, q, r become (p and q) and r. No parts give no expression, which
  // filter_records takes as "keep every row".
  auto conjunction = [](const std::vector<frame::Expr>& parts) -> std::optional<frame::Expr> {
    if (parts.empty()) return std::nullopt;
    frame::Expr out = parts.front();
    for (std::size_t i = 1; i < parts.size(); ++i) out = out.and_(parts[i]);
    return out;
  };
  return std::visit(
      [&](const auto& w) -> std::optional<frame::Expr> {
        using W = std::decay_t<decltype(w)>;
        if constexpr (std::is_same_v<W, std::monostate>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<W, WhereMapping>) {
          std::vector<frame::Expr> parts;
          // A sequence asks for membership and a single value for equality. With region given as
          // [1, 2] and sex as 1, a row must have region 1 or 2 and also sex 1.
          for (const auto& [name, wanted] : w) {
            const frame::Expr c = frame::col(name);
            parts.push_back(wanted.is_sequence() ? c.is_in(wanted.items()) : (c == wanted));
          }
          return conjunction(parts);
        } else if constexpr (std::is_same_v<W, std::vector<FilterExpr>>) {
          std::vector<frame::Expr> parts;
          for (const FilterExpr& f : w)
            parts.push_back(std::visit([](const auto& e) { return to_frame_expr(e); }, f));
          return conjunction(parts);
        } else {
          return to_frame_expr(w);
        }
      },
      where);
}

// Builds the filtered table and, if asked, checks it for singletons before the sample is touched.
// The `on_singletons` setting decides whether a finding stops the call, gives a warning or passes
// silently.
Sample& Wrangling::filter_records(const WhereArg& where, const FilterOptions& options) {
  static constexpr std::string_view kWhere = "wrangling.filter_records";
  if (std::holds_alternative<std::monostate>(where)) return _sample;
  try {
    std::optional<frame::Expr> predicate = _compile_where_to_frame_expr(where);
    // This comes before the negation, so an empty condition keeps all rows even with `negate`.
    if (!predicate) return _sample;
    if (options.negate) predicate = predicate->not_();
    frame::DataFrame candidate = detail::internals(_sample)._data().filter(*predicate);

    // The check runs on the candidate table: a refusal leaves the sample as it was.
    std::optional<std::optional<std::vector<SingletonKey>>> found;
    // The outer optional in `found` tells whether the check ran, the inner one whether it left a
    // list. The count stays 0 when either is missing.
    std::size_t n_groups = 0;
    if (options.check_singletons) {
      // The check records its result in the sample it runs on, so it is given a separate one that
      // holds the candidate table.
      Sample probe = detail::internals(_sample)._replace_data(candidate);
      detail::internals(probe)._check_for_singletons();
      found = detail::internals(probe)._singletons();
      n_groups = *found ? (*found)->size() : 0;
      if (n_groups > 0 && options.on_singletons == "error") {
        throw refusal("Singletons detected after filtering",
                      "Found " + std::to_string(n_groups) + " singleton group(s).", "SINGLETONS_AFTER_FILTER",
                      std::string(kWhere), "Collapse strata, adjust PSUs, or handle via the singleton utilities.");
      }
    }
    // Past this point the filter is accepted. A "warn" finding is reported after the store, so the
    // sample is already filtered when the warning is issued.
    detail::internals(_sample)._set_data(std::move(candidate));
    if (found) detail::internals(_sample)._set_singletons(std::move(*found));
    if (n_groups > 0 && options.on_singletons == "warn") {
      _sample.warn("SINGLETONS_DETECTED", "Singleton PSUs/strata detected after filtering",
                   "Found " + std::to_string(n_groups) + " singleton group(s).", std::string(kWhere));
    }
    return _sample;
  } catch (const OruError&) {
    // The library's own errors, including the refusal thrown above, keep their type and code. Only
    // foreign exceptions are wrapped as FILTER_FAILED.
    throw;
  } catch (...) {
    wrangling_detail::rethrow_wrapped("Filter failed", "FILTER_FAILED", std::string(kWhere), std::nullopt);
  }
}

}  // namespace oru
