// Comparison of fitted survey GLMs: the aligned coefficient table, the
// statistics table and their drawing.
#include <cmath>
#include <iostream>
#include <map>
#include <string>
#include <unordered_map>

#include "oru/errors/model_errors.hpp"
#include "oru/evaluation/compare.hpp"
#include "oru/exceptions.hpp"
#include "oru/ui/text.hpp"
#include "utils/number_formats.hpp"

namespace oru {

namespace {

/// "r_squared_adj" -> "R Squared Adj": blanks for underscores, then every
/// letter after a non-letter upper case and the others lower case.
std::string title_case(const std::string& metric) {
  std::string out;
  bool prev_letter = false;
  for (char ch : metric) {
    // The blank is put in before the letter test, so an underscore ends the word: in
    // "r_squared_adj" the s and the a each follow a non-letter and become upper case. Digits end a
    // word as well, so "log10p" gives "Log10P".
    if (ch == '_') ch = ' ';
    // `isalpha`, `tolower` and `toupper` are undefined for negative values, which a plain char can
    // hold for non-ASCII bytes.
    const auto u = static_cast<unsigned char>(ch);
    const bool letter = std::isalpha(u) != 0;
    if (letter) ch = static_cast<char>(prev_letter ? std::tolower(u) : std::toupper(u));
    prev_letter = letter;
    out.push_back(ch);
  }
  return out;
}

/// A statistic cell: "-" when missing, whole numbers as integers.
std::string stat_cell(const Value& v) {
  if (v.is_null()) return "-";
  if (v.is_int() || v.is_bool()) return std::to_string(v.as_int());
  const double x = v.as_real();
  // Whole reals print like integers, so 12.0 becomes "12" while 12.5 goes to the fixed format. The
  // bound stays below the Int64 maximum of about 9.22e18, which keeps the cast defined, and the
  // finite test keeps NaN and infinities out of it.
  if (std::isfinite(x) && x == std::trunc(x) && std::fabs(x) < 9.0e18) {
    return std::to_string(static_cast<std::int64_t>(x));
  }
  return utils::_fmt_fixed(x);
}

}  // namespace

std::string ModelComparison::repr() const {
  return "<ModelComparison: " + std::to_string(names_.size()) + " models>";
}

std::ostream& operator<<(std::ostream& os, const ModelComparison& c) { return os << c.repr(); }

// Draws both tables under one set of headings: first the coefficients, then the statistics, with
// one column per model in the order of `names_`. The cells are fetched by column name, so the
// names built here must match those `compare_models` creates.
console::Renderable ModelComparison::render() const {
  using console::Text;
  console::Table table(console::TableOptions{.box = console::Box::NONE,
                                             .header_style = console::Style("bold magenta"),
                                             .show_header = true,
                                             .padding = console::Spacing{0, 2}});
  table.add_column("Term", {.style = console::Style("bold")});
  for (const auto& name : names_) table.add_column(name, {.justify = console::Justify::center});

  // A table without columns has no "term" column to look up, so it is skipped; the same guard
  // protects the "stat" lookup below.
  if (coefs_.width() > 0) {
    const frame::Column& terms = coefs_.column("term").column();
    for (std::size_t r = 0; r < coefs_.height(); ++r) {
      std::vector<console::Renderable> cells{Text::plain(terms.value(r).str())};
      for (const auto& name : names_) {
        const Value est = coefs_.column(name + "_est").column().value(r);
        // A null estimate means this model does not contain the term, so the cell is a dash and
        // the standard error is not read.
        if (est.is_null()) {
          cells.emplace_back(Text::plain("-"));
          continue;
        }
        const Value se = coefs_.column(name + "_se").column().value(r);
        // Each filled cell takes two lines, the estimate above and its standard error in dimmed
        // brackets below.
        Text cell = Text::plain_block(utils::_fmt_fixed(est) + "\n");
        cell.append("(" + utils::_fmt_fixed(se) + ")", console::Style("dim"));
        cells.emplace_back(std::move(cell));
      }
      table.add_row(std::move(cells));
    }
  }
  if (stats_.width() > 0) {
    const frame::Column& labels = stats_.column("stat").column();
    for (std::size_t r = 0; r < stats_.height(); ++r) {
      std::vector<console::Renderable> cells{Text::plain(title_case(labels.value(r).str()), console::Style("italic"))};
      for (const auto& name : names_) cells.emplace_back(Text::plain(stat_cell(stats_.column(name).column().value(r))));
      table.add_row(std::move(cells));
    }
  }
  return table;
}

// Validates first and builds afterwards: names, then fitted state, then the two tables. The model
// pointers are only read during the call, and the result holds tables and names, not the models.
ModelComparison compare_models(const std::vector<const GLM*>& models,
                               const std::optional<std::vector<std::string>>& names_in,
                               const std::vector<std::string>& metrics) {
  std::vector<std::string> names;
  if (names_in) {
    names = *names_in;
  } else {
    // Default names count from 1, so two models become "Model 1" and "Model 2".
    for (std::size_t i = 1; i <= models.size(); ++i) names.push_back("Model " + std::to_string(i));
  }
  if (names.size() != models.size()) {
    throw ValueError("Length of 'names' (" + std::to_string(names.size()) + ") must match length of 'models' (" +
                     std::to_string(models.size()) + ").");
  }
  for (std::size_t m = 0; m < names.size(); ++m) {
    // "term" needs no such ban: in the coefficient table a model's columns carry a suffix, so that
    // name gives "term_est" and "term_se", which do not clash with the "term" column.
    if (names[m] == "stat") {
      throw ValueError("A model cannot be named 'stat': the statistics table uses that column for the metric names.");
    }
    // Two models under one name would share one column: one of them would
    // silently drop out of the table.
    for (std::size_t k = 0; k < m; ++k) {
      if (names[k] == names[m]) {
        throw ValueError("Model names must be distinct; " + repr_text(names[m]) + " appears twice in 'names'.");
      }
    }
  }
  // A model that was never fitted has nothing to show: its columns would be
  // all missing, which reads like a comparison that worked.
  for (std::size_t m = 0; m < models.size(); ++m) {
    // A null pointer is reported as an unfitted model; this check must come before the loops
    // below, which dereference each pointer.
    if (!models[m] || !models[m]->fitted()) {
      throw ModelError::not_fitted(
          "compare_models", {.method = "compare", .hint = "Fit " + repr_text(names[m]) + " before comparing it."});
    }
  }

  // Terms in order of first appearance; per term and model name its pair.
  std::vector<std::string> terms;
  std::unordered_map<std::string, std::unordered_map<std::string, std::pair<double, double>>> cells;
  for (std::size_t m = 0; m < models.size(); ++m) {
    for (const GLMCoef& c : models[m]->coefs()) {
      // `try_emplace` reports whether the term is new, so it joins `terms` once however many
      // models use it. The separate vector is needed because an unordered map would lose the
      // order. Models with terms (a, b) and (b, c) give the rows a, b, c.
      auto [it, fresh] = cells.try_emplace(c.term());
      if (fresh) terms.push_back(c.term());
      it->second[names[m]] = {c.est(), c.se()};
    }
  }

  std::vector<frame::Series> cols;
  cols.emplace_back("term", frame::Column::from_strings(terms));
  for (const auto& name : names) {
    // Both vectors start out as empty optionals, one per term. Entries for terms the model lacks
    // are left alone and become nulls in the columns.
    std::vector<std::optional<double>> est(terms.size());
    std::vector<std::optional<double>> se(terms.size());
    for (std::size_t t = 0; t < terms.size(); ++t) {
      // Indexing with [] inserts nothing here, because each entry of `terms` was added together
      // with its key in `cells`.
      const auto& by_model = cells[terms[t]];
      if (auto it = by_model.find(name); it != by_model.end()) {
        est[t] = it->second.first;
        se[t] = it->second.second;
      }
    }
    cols.emplace_back(name + "_est", frame::Column::from_optional_doubles(est));
    cols.emplace_back(name + "_se", frame::Column::from_optional_doubles(se));
  }
  frame::DataFrame coef_table(std::move(cols));

  std::vector<ValueDict> rows;
  for (const auto& metric : metrics) {
    ValueDict row;
    row.set("stat", metric);
    for (std::size_t m = 0; m < models.size(); ++m) {
      // Starts as null and stays so when the model's statistics have no field of that name;
      // `stat_cell` shows it as "-". A metric known to only some models still gets its row.
      Value v;
      if (auto f = models[m]->stats().field(metric)) v = *f;
      row.set(names[m], v);
    }
    rows.push_back(std::move(row));
  }
  frame::DataFrame stat_table = frame::DataFrame::from_rows(rows);
  return ModelComparison(std::move(coef_table), std::move(stat_table), names);
}

void compare_predictions(const std::vector<const GLMPred*>& preds,
                         const std::optional<std::vector<std::string>>& /*names*/) {
  std::cout << "Comparing " << preds.size() << " Predictions (Not implemented yet)...\n";
}

void compare_arrays(const std::vector<std::vector<double>>& /*arrays*/,
                    const std::optional<std::vector<std::string>>& /*names*/) {}

std::optional<ModelComparison> compare(const std::vector<Comparable>& objects,
                                       const std::optional<std::vector<std::string>>& names,
                                       const std::vector<std::string>& metrics) {
  // Must come first, since `front()` on an empty vector is undefined.
  if (objects.empty()) throw ValueError("No objects provided to compare.");
  // The first object picks the branch. In the model and prediction branches a later object of
  // another type raises TypeError before any comparison starts.
  if (std::holds_alternative<const GLM*>(objects.front())) {
    std::vector<const GLM*> models;
    for (const auto& o : objects) {
      const auto* m = std::get_if<const GLM*>(&o);
      if (!m) throw TypeError("Cannot compare mixed types. All objects must be GLM instances.");
      // Null pointers are passed on as they are; `compare_models` rejects them along with unfitted
      // models.
      models.push_back(*m);
    }
    // The only branch that gives a table; the other two end in an empty optional, so callers have
    // to test the result.
    return compare_models(models, names, metrics);
  }
  if (std::holds_alternative<const GLMPred*>(objects.front())) {
    std::vector<const GLMPred*> preds;
    for (const auto& o : objects) {
      const auto* pr = std::get_if<const GLMPred*>(&o);
      if (!pr) throw TypeError("All objects must be GLMPred instances.");
      preds.push_back(*pr);
    }
    compare_predictions(preds, names);
    return std::nullopt;
  }
  std::vector<std::vector<double>> arrays;
  for (const auto& o : objects)
    if (const auto* a = std::get_if<std::vector<double>>(&o)) arrays.push_back(*a);
  compare_arrays(arrays, names);
  return std::nullopt;
}

// For callers who hold only models: no variant to unpack, and the result is a table, not an
// optional. The empty list is refused here because `compare_models` does not test for it.
ModelComparison compare(const std::vector<const GLM*>& models, const std::optional<std::vector<std::string>>& names,
                        const std::vector<std::string>& metrics) {
  if (models.empty()) throw ValueError("No objects provided to compare.");
  return compare_models(models, names, metrics);
}

}  // namespace oru
