// The t-test records: estimate rows from Taylor rows, mapping forms and their
// decoding, the collection's operations, and the checks run before printing.
#include "oru/categorical/ttest.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "oru/errors/dimension_errors.hpp"
#include "oru/errors/method_errors.hpp"
#include "oru/estimation/estimate.hpp"
#include "oru/exceptions.hpp"
#include "detail/json_values.hpp"
#include "categorical/ttest_render_blocks.hpp"

namespace oru {

namespace {

using json = nlohmann::ordered_json;

using detail::number_json;

using detail::category_json;

// An unset optional is written as JSON null and its key stays in the object, so the readers
// further down must accept null as well as an absent key. `conv` sees a value that is known to be
// held.
template <class T, class F>
json optional_json(const std::optional<T>& v, F&& conv) {
  if (!v) return nullptr;
  return conv(*v);
}

json text_json(const std::string& s) { return s; }

// The alternative of Number follows the JSON type: 12 stays a std::int64_t, 12.5 becomes a double,
// and null reads as NaN. Text reaches `get<double>`, whose type error ttest_from_dict turns into a
// ValueError.
Number number_from(const json& j) {
  if (j.is_number_integer()) return j.get<std::int64_t>();
  if (j.is_null()) return std::numeric_limits<double>::quiet_NaN();
  return j.get<double>();
}

// The integer test has to come before `is_number`, which is also true for integers; swapped, level
// 3 would come back as the real 3.0. Null means no level, and an array or object fails in the last
// `get`.
std::optional<Category> category_from(const json& j) {
  if (j.is_null()) return std::nullopt;
  if (j.is_boolean()) return Category(j.get<bool>());
  if (j.is_number_integer()) return Category(j.get<std::int64_t>());
  if (j.is_number()) return Category(j.get<double>());
  return Category(j.get<std::string>());
}

std::optional<std::string> text_from(const json& j) {
  if (j.is_null()) return std::nullopt;
  return j.get<std::string>();
}

// Absence alone raises the KeyError; a key that holds null passes, and its reader decides what
// null means. The result refers into `d`, so it must not outlive it.
const json& required(const json& d, const char* key) {
  if (!d.contains(key)) throw KeyError(std::string("'") + key + "'");
  return d.at(key);
}

// Null counts as absent here. The JSON library prints NaN as null, so a NaN p-value written to
// text and parsed again falls back to NaN in stats_from instead of failing.
double real_or(const json& d, const char* key, double fallback) {
  if (!d.contains(key) || d.at(key).is_null()) return fallback;
  return d.at(key).get<double>();
}

TtestEst est_from(const json& d) {
  // The `json()` default gives null for an absent key, so absent and null both leave an optional
  // field unset. Braced initializers run in order, so with several required keys absent the error
  // names the first of y, est, se, cv, lci, uci.
  return TtestEst{.by = text_from(d.value("by", json())),
                  .by_level = category_from(d.value("by_level", json())),
                  .group = text_from(d.value("group", json())),
                  .group_level = category_from(d.value("group_level", json())),
                  .y = required(d, "y").get<std::string>(),
                  .y_level = category_from(d.value("y_level", json())),
                  .est = number_from(required(d, "est")),
                  .se = number_from(required(d, "se")),
                  .cv = number_from(required(d, "cv")),
                  .lci = number_from(required(d, "lci")),
                  .uci = number_from(required(d, "uci"))};
}

TTestStats stats_from(const json& d) {
  // `p_value` itself must be present, but each of its three probabilities may be absent or null
  // and then reads as NaN.
  const json& p = required(d, "p_value");
  return TTestStats{.df = number_from(required(d, "df")),
                    .value = number_to_double(number_from(required(d, "value"))),
                    .p_value = ComparisonProb{.less_than = real_or(p, "less_than", NAN),
                                              .greater_than = real_or(p, "greater_than", NAN),
                                              .not_equal = real_or(p, "not_equal", NAN)}};
}

std::vector<TtestEst> estimates_from(const json& d) {
  // An absent, null or non-array "estimates" yields an empty list, not an error. Such a record can
  // be loaded, and the checks before printing are what refuse it.
  std::vector<TtestEst> out;
  if (d.contains("estimates") && d.at("estimates").is_array())
    for (const auto& e : d.at("estimates")) out.push_back(est_from(e));
  return out;
}

json estimates_json(const std::vector<TtestEst>& ests) {
  json a = json::array();
  for (const auto& e : ests) a.push_back(e.to_dict());
  return a;
}

Value levels_value(const std::vector<Category>& levels) {
  Value::List items;
  for (const auto& l : levels) items.push_back(l.to_value());
  return Value::tuple(std::move(items));
}

/// Distinct levels in ascending order.
std::vector<Category> sorted_distinct(std::vector<Category> v) {
  // `std::unique` drops equal neighbours and nothing else, so the sort must come first: {2, 1, 2}
  // becomes {1, 2, 2} and then {1, 2}.
  std::sort(v.begin(), v.end(), [](const Category& a, const Category& b) { return category_less(a, b); });
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

bool contains(const std::vector<Category>& v, const Category& c) { return std::find(v.begin(), v.end(), c) != v.end(); }

void check_alpha(double alpha, const char* where) {
  // Written as a negated range test so that NaN, for which both comparisons are false, is refused
  // too. The bounds themselves, 0 and 1, are refused as well.
  if (!(alpha > 0.0 && alpha < 1.0))
    throw MethodError::invalid_range(where, "alpha", Value(alpha), {.min_ = Value(0.0), .max_ = Value(1.0)});
}

}  // namespace

// ---------------------------------------------------------------------------
// Records

TtestEst TtestEst::from_param(const ParamEst& param_est) {
  std::optional<std::string> group;
  std::optional<Category> group_level;
  if (param_est.by) {
    std::string name;
    // Several variables become one name: {"region", "sex"} gives "region__by__sex". An empty list
    // gives an empty name, which _validate_two_sample passes over.
    for (std::size_t i = 0; i < param_est.by->size(); ++i) name += (i ? "__by__" : "") + (*param_est.by)[i];
    group = std::move(name);
  }
  if (param_est.by_level) {
    // A single level keeps its own type, so an integer level still compares equal to the group
    // levels of a test. Several levels can only be joined as text, in the order and with the
    // separator used for the names above.
    if (param_est.by_level->size() == 1) {
      group_level = param_est.by_level->front();
    } else {
      std::string text;
      for (std::size_t i = 0; i < param_est.by_level->size(); ++i)
        text += (i ? "__by__" : "") + (*param_est.by_level)[i].str();
      group_level = Category(std::move(text));
    }
  }
  // The estimate's `by` goes into `group`; the row's own `by` stays unset because it names the
  // domain a test was run within, which domain_text shows.
  return TtestEst{.by = std::nullopt,
                  .by_level = std::nullopt,
                  .group = std::move(group),
                  .group_level = std::move(group_level),
                  .y = param_est.y,
                  .y_level = param_est.y_level,
                  .est = param_est.est,
                  .se = param_est.se,
                  .cv = param_est.cv,
                  .lci = param_est.lci,
                  .uci = param_est.uci};
}

json TtestEst::to_dict() const {
  // These keys are the ones est_from reads back, so a key renamed here must be renamed there too.
  json d = json::object();
  d["by"] = optional_json(by, text_json);
  d["by_level"] = optional_json(by_level, category_json);
  d["group"] = optional_json(group, text_json);
  d["group_level"] = optional_json(group_level, category_json);
  d["y"] = y;
  d["y_level"] = optional_json(y_level, category_json);
  d["est"] = number_json(est);
  d["se"] = number_json(se);
  d["cv"] = number_json(cv);
  d["lci"] = number_json(lci);
  d["uci"] = number_json(uci);
  return d;
}

json ComparisonProb::to_dict() const {
  json d = json::object();
  d["less_than"] = less_than;
  d["greater_than"] = greater_than;
  d["not_equal"] = not_equal;
  return d;
}

json TTestStats::to_dict() const {
  json d = json::object();
  d["df"] = number_json(df);
  d["value"] = value;
  d["p_value"] = p_value.to_dict();
  return d;
}

json GroupLevels::to_dict() const {
  json d = json::object();
  d["var"] = var;
  json a = json::array();
  for (const auto& l : levels) a.push_back(category_json(l));
  d["levels"] = std::move(a);
  return d;
}

json TwoVarianceStats::to_dict() const {
  json d = json::object();
  d["equal_var"] = optional_json(equal_var, [](const TTestStats& s) { return s.to_dict(); });
  d["unequal_var"] = optional_json(unequal_var, [](const TTestStats& s) { return s.to_dict(); });
  return d;
}

json TTestOneGroup::to_dict() const {
  json d = json::object();
  // "kind" tells the two record types apart when ttest_from_json reads the mapping; the two-group
  // form writes "two".
  d["kind"] = "one";
  d["y"] = y;
  d["mean_h0"] = number_json(mean_h0);
  d["estimates"] = estimates_json(estimates);
  d["stats"] = optional_json(stats, [](const TTestStats& s) { return s.to_dict(); });
  d["alpha"] = alpha;
  return d;
}

json TTestTwoGroups::to_dict() const {
  json d = json::object();
  d["kind"] = "two";
  d["y"] = y;
  d["paired"] = paired;
  d["groups"] = optional_json(groups, [](const GroupLevels& g) { return g.to_dict(); });
  d["estimates"] = estimates_json(estimates);
  d["stats"] = optional_json(stats, [](const TwoVarianceStats& s) { return s.to_dict(); });
  d["alpha"] = alpha;
  return d;
}

namespace {

TTestItem ttest_from_json(const json& dict) {
  const std::string kind = required(dict, "kind").get<std::string>();
  if (kind == "one") {
    TTestOneGroup t{.y = required(dict, "y").get<std::string>()};
    // With "mean_h0" absent or null the record keeps its member default. "alpha" below falls back
    // to 0.05 instead, and its range is not checked until printing.
    if (dict.contains("mean_h0") && !dict.at("mean_h0").is_null()) t.mean_h0 = number_from(dict.at("mean_h0"));
    t.estimates = estimates_from(dict);
    if (dict.contains("stats") && !dict.at("stats").is_null()) t.stats = stats_from(dict.at("stats"));
    t.alpha = real_or(dict, "alpha", 0.05);
    return t;
  }
  if (kind == "two") {
    TTestTwoGroups t{.y = required(dict, "y").get<std::string>(), .groups = std::nullopt};
    // An absent "paired" means false, but an explicit null is a type error of the JSON library and
    // so ends as a ValueError.
    t.paired = dict.value("paired", false);
    // The key "groups" must be present even when its value is null, as to_dict writes it for a
    // record without groups.
    const json& g = required(dict, "groups");
    if (!g.is_null()) {
      GroupLevels gl{.var = required(g, "var").get<std::string>(), .levels = {}};
      // A null level becomes a default Category instead of being skipped, so the number of levels,
      // which the two-sample check needs to be 2, does not shrink.
      for (const auto& l : required(g, "levels")) gl.levels.push_back(category_from(l).value_or(Category()));
      t.groups = std::move(gl);
    }
    t.estimates = estimates_from(dict);
    if (dict.contains("stats") && !dict.at("stats").is_null()) {
      const json& s = dict.at("stats");
      // Each variance form is read on its own. A "stats" object that holds neither still sets
      // `stats`, so code that uses it must test both members.
      TwoVarianceStats tv;
      if (s.contains("equal_var") && !s.at("equal_var").is_null()) tv.equal_var = stats_from(s.at("equal_var"));
      if (s.contains("unequal_var") && !s.at("unequal_var").is_null())
        tv.unequal_var = stats_from(s.at("unequal_var"));
      t.stats = tv;
    }
    t.alpha = real_or(dict, "alpha", 0.05);
    return t;
  }
  throw ValueError("unknown t-test kind '" + kind + "'; expected 'one' or 'two'");
}

}  // namespace

TTestItem ttest_from_dict(const json& dict) {
  // A field of the wrong JSON type is the caller's bad value, reported as the
  // library's own error rather than the JSON library's.
  try {
    return ttest_from_json(dict);
  } catch (const json::exception& e) {
    // The JSON library's exceptions are the ones converted; the KeyError of `required` and the
    // ValueError for an unknown kind pass through as they are.
    throw ValueError(std::string("ttest_from_dict: malformed t-test record: ") + e.what());
  }
}

// ---------------------------------------------------------------------------
// The collection

const TTestItem& TTestResults::operator[](std::ptrdiff_t i) const {
  // The size is made signed first, so that negative indices can count from the end: with 3 items,
  // -1 gives 2, while -4 gives -1 and is refused.
  const auto n = static_cast<std::ptrdiff_t>(items_.size());
  const std::ptrdiff_t k = i < 0 ? i + n : i;
  if (k < 0 || k >= n) throw IndexError("tuple index out of range");
  return items_[static_cast<std::size_t>(k)];
}

std::vector<TTestItem> TTestResults::slice(std::ptrdiff_t start, std::ptrdiff_t stop) const {
  const auto n = static_cast<std::ptrdiff_t>(items_.size());
  // Bounds outside the collection are clamped, not refused. With 3 items, slice(-2, 10) turns into
  // 1 and 3 and copies the last two items.
  auto clamp = [n](std::ptrdiff_t v) { return std::clamp(v < 0 ? v + n : v, std::ptrdiff_t{0}, n); };
  const std::ptrdiff_t a = clamp(start);
  const std::ptrdiff_t b = clamp(stop);
  // A reversed range must stop here, because building a vector from iterators in the wrong order
  // is undefined behaviour.
  if (a >= b) return {};
  return {items_.begin() + a, items_.begin() + b};
}

// ---------------------------------------------------------------------------
// Checks before printing

namespace ttests {

void _validate_one_sample(const TTestOneGroup& tt) {
  check_alpha(tt.alpha, "TTestOneGroup");
  if (tt.estimates.empty()) throw DimensionError::empty_estimates("TTestOneGroup", {.param = "estimates"});
}

void _validate_two_sample(const TTestTwoGroups& tt) {
  check_alpha(tt.alpha, "TTestTwoGroups");
  // Tested before anything reads `tt.groups`, which is dereferenced further down. Callers that
  // index levels[0] and levels[1] rely on this check.
  if (!tt.groups || tt.groups->levels.size() != 2)
    throw MethodError::invalid_choice("TTestTwoGroups", "groups.levels",
                                      tt.groups ? levels_value(tt.groups->levels) : Value(),
                                      {Value("tuple of length 2")},
                                      {.hint = "Provide exactly two group levels for a two-sample t-test."});
  if (tt.estimates.empty()) throw DimensionError::empty_estimates("TTestTwoGroups", {.param = "estimates"});
  const std::string& gvar = tt.groups->var;
  const std::vector<Category> expected = sorted_distinct(tt.groups->levels);
  std::vector<Category> got;
  std::set<std::string> others;
  for (const auto& e : tt.estimates) {
    if (e.group && *e.group == gvar) {
      // A row of the grouping variable without a level has no level to check.
      if (e.group_level) got.push_back(*e.group_level);
    } else if (e.group && !e.group->empty()) {
      // Collected in a set so that each foreign variable is named once, in sorted order, however
      // many rows carry it. Rows with an unset or empty group are accepted.
      others.insert(*e.group);
    }
  }
  if (!others.empty())
    throw MethodError::not_applicable(
        "TTestTwoGroups", "estimates",
        "found estimates for other group variables " + repr_list({others.begin(), others.end()}) +
            "; expected only '" + gvar + "'",
        {.param = "estimates"});
  got = sorted_distinct(std::move(got));
  // The check runs one way. With expected levels {1, 2}, rows for level 1 alone pass, while rows
  // for 1 and 3 raise an error that lists both sets in ascending order.
  for (const auto& g : got)
    if (!contains(expected, g)) throw DimensionError::group_levels_mismatch("TTestTwoGroups", gvar, expected, got);
}

}  // namespace ttests

}  // namespace oru
