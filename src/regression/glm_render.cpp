// Drawing of a GLM fit: a statistics grid and a coefficient table inside a
// titled panel; the text forms capture it at the resolved print width, or
// give the plain form where the numbers would not fit whole.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "categorical/front_internal.hpp"
#include "oru/regression/glm.hpp"
#include "oru/ui/console.hpp"
#include "oru/ui/printing.hpp"
#include "oru/ui/text.hpp"
#include "regression/glm_steps.hpp"
#include "utils/number_formats.hpp"

namespace oru {

namespace regression {

std::string _fmt_smart(std::optional<double> x) {
  if (!x) return "-";
  const double v = *x;
  // Not a number prints as "nan" whatever its sign bit (0/0 sets it).
  if (std::isnan(v)) return "nan";
  if (v == 0.0) return "0.0000";
  const double a = std::fabs(v);
  if (a >= 1000000.0 || a < 0.0001) return fmt::format("{:.4e}", v);
  return fmt::format("{:.4f}", v);
}

std::string _fmt_p(double p, double small) {
  if (std::isnan(p)) return "nan";
  if (p < small) return "<" + fmt::format("{:g}", small);
  return fmt::format("{:.4f}", p);
}

}  // namespace regression

namespace {

constexpr int kDefaultWidth = 88;
/// The term column is folded down to this width at the narrowest (or its own
/// width when narrower); a width that cannot hold it beside the numbers gets
/// the plain form instead, so that no number is ever broken across lines.
constexpr int kNarrowestTerm = 10;
/// Wide enough to draw anything unbroken when measuring.
constexpr int kMeasureWidth = 100000;

std::string fixed(double x) { return utils::_fmt_fixed(x); }
std::string fixed(const std::optional<double>& x) { return x ? utils::_fmt_fixed(*x) : std::string(); }

std::string rstrip(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\t')) s.pop_back();
  return s;
}

/// The statistics, four cells a row: label, value, label, value.
std::vector<std::array<std::string, 4>> statistics_rows(const GLMStats& st) {
  using regression::_fmt_smart;
  std::vector<std::array<std::string, 4>> rows;
  rows.push_back({"Observations", std::to_string(st.n()), "AIC", _fmt_smart(st.aic())});
  rows.push_back({"Df Residuals", number_repr(st.wald().df_den()), "BIC", _fmt_smart(st.bic())});
  rows.push_back({"Deviance", _fmt_smart(st.deviance()), "Scale", _fmt_smart(st.scale())});
  if (st.r_squared()) rows.push_back({"R-squared", fixed(st.r_squared()), "R-sq (adj)", fixed(st.r_squared_adj())});
  if (st.iterations() && *st.iterations() != 0) {
    rows.push_back({"", "", "Iterations", std::to_string(*st.iterations())});
  }
  // A model test that could not be computed (NaN) shows as missing.
  const double f_adj = number_to_double(st.wald_adj().value());
  const double p_adj = number_to_double(st.wald_adj().p_value());
  rows.push_back({"F-stat (adj)", std::isnan(f_adj) ? "-" : fixed(f_adj), "Prob (F-adj)",
                  std::isnan(p_adj) ? "-" : regression::_fmt_p(p_adj)});
  return rows;
}

const std::array<std::string, 7>& coefficient_headers() {
  static const std::array<std::string, 7> h{"Term", "Coef.", "Std.Err.", "t", "P>|t|", "[0.025", "0.975]"};
  return h;
}

/// A coefficient's cells as the table shows them, and whether its p-value is below 0.05.
std::pair<std::array<std::string, 7>, bool> coefficient_cells(const GLMCoef& c) {
  const double t = c.wald() ? number_to_double(c.wald()->value()) : 0.0;
  const double p = c.wald() ? number_to_double(c.wald()->p_value()) : 1.0;
  return {{c.term(), fixed(c.est()), fixed(c.se()), fixed(t), regression::_fmt_p(p), fixed(c.lci()), fixed(c.uci())},
          p < 0.05};
}

/// The statistics grid and the coefficient table, the term column at most
/// `term_width` cells wide (folded) when given.
std::pair<console::Table, console::Table> styled_parts(const GLMFit& fit, std::optional<int> term_width) {
  using console::Justify;
  using console::Text;
  console::Table grid = console::Table::grid(console::Spacing{0, 2});
  grid.add_column("", {.style = console::Style("bold")});
  grid.add_column("", {.justify = Justify::right});
  grid.add_column("", {.style = console::Style("bold")});
  grid.add_column("", {.justify = Justify::right});
  for (const auto& r : statistics_rows(fit.stats()))
    grid.add_row({Text::plain(r[0]), Text::plain(r[1]), Text::plain(r[2]), Text::plain(r[3])});

  console::Table table(console::TableOptions{.box = console::Box::SIMPLE_HEAVY,
                                             .header_style = console::Style("bold"),
                                             .show_header = true,
                                             .show_edge = true,
                                             .show_lines = false,
                                             .pad_edge = false,
                                             .expand = false});
  const auto& headers = coefficient_headers();
  table.add_column(headers[0], {.justify = Justify::left, .max_width = term_width});
  for (std::size_t j = 1; j < headers.size(); ++j) table.add_column(headers[j], {.justify = Justify::right});
  for (const GLMCoef& c : fit.coefs()) {
    const auto [cells, significant] = coefficient_cells(c);
    const Text p_cell = significant ? Text::plain(cells[4], console::Style("bold red")) : Text::plain(cells[4]);
    table.add_row({Text::plain(cells[0]), Text::plain(cells[1]), Text::plain(cells[2]), Text::plain(cells[3]), p_cell,
                   Text::plain(cells[5]), Text::plain(cells[6])});
  }
  return {std::move(grid), std::move(table)};
}

std::string title_of(const GLMFit& fit) { return "GLM: " + fit.family() + " (" + fit.link() + ")"; }

console::Renderable styled(const GLMFit& fit, std::optional<int> term_width) {
  using console::Text;
  if (fit.coefs().empty()) return Text::plain("Empty GLM Model", console::Style("red"));
  auto [grid, table] = styled_parts(fit, term_width);
  console::Group content{Text::plain("Modeling: " + fit.y(), console::Style("dim")), Text::plain(""), grid,
                         Text::plain(""), table};
  return ui::printing::make_panel({console::Renderable(std::move(content))}, console::escape_markup(title_of(fit)),
                                  "estimate");
}

/// The width in cells that the panel's grid and table take with the term
/// column `term_width` cells wide.
int drawn_width(const GLMFit& fit, int term_width) {
  auto [grid, table] = styled_parts(fit, term_width);
  const console::Panel panel =
      ui::printing::make_panel({console::Renderable(console::Group{grid, table})}, "", "estimate");
  const std::string text = console::render_to_string(panel, {.width = kMeasureWidth, .styled = false});
  int widest = 0;
  std::size_t begin = 0;
  while (begin <= text.size()) {
    const std::size_t end = std::min(text.find('\n', begin), text.size());
    widest = std::max(widest, console::cell_width(std::string_view(text).substr(begin, end - begin)));
    begin = end + 1;
  }
  return widest;
}

/// The plain form: the title, the statistics one a line, and the
/// coefficients as a plain-text table. Lines may be wider than a narrow
/// print width, but no number is broken.
std::string plain_form(const GLMFit& fit) {
  std::string out = title_of(fit) + "\nModeling: " + fit.y() + "\n\n";
  std::vector<std::pair<std::string, std::string>> stats;
  std::size_t label_width = 0;
  for (const auto& r : statistics_rows(fit.stats())) {
    for (std::size_t k = 0; k < 4; k += 2) {
      if (r[k].empty()) continue;
      stats.emplace_back(r[k], r[k + 1]);
      label_width = std::max(label_width, r[k].size());
    }
  }
  for (const auto& [label, value] : stats) {
    out += label + std::string(label_width - label.size() + 2, ' ') + value + "\n";
  }
  const auto& h = coefficient_headers();
  std::vector<std::vector<std::string>> rows;
  for (const GLMCoef& c : fit.coefs()) {
    const auto cells = coefficient_cells(c).first;
    rows.emplace_back(cells.begin(), cells.end());
  }
  return out + "\n" + detail::plain_table(std::vector<std::string>(h.begin(), h.end()), rows);
}

/// The text form at `width`: the styled panel with the term column folded
/// as far as needed, or the plain form when even then the numbers would not fit.
std::string text_at(const GLMFit& fit, int width) {
  if (fit.coefs().empty()) return rstrip(ui::printing::render_styled_to_str(fit.render(), width));
  int term = console::cell_width(coefficient_headers()[0]);
  for (const GLMCoef& c : fit.coefs()) term = std::max(term, console::cell_width(c.term()));
  const int narrowest = std::min(term, kNarrowestTerm);
  const int needed = drawn_width(fit, narrowest);
  if (needed > width) return rstrip(plain_form(fit));
  return rstrip(ui::printing::render_styled_to_str(styled(fit, narrowest + (width - needed)), width));
}

}  // namespace

console::Renderable GLMFit::render() const { return styled(*this, std::nullopt); }

std::string GLMFit::repr() const { return "GLMFit(n=" + std::to_string(v_.stats.n()) + ", family=" + v_.family + ")"; }

std::string GLMFit::to_string() const { return text_at(*this, ui::printing::resolve_width(*this, kDefaultWidth)); }

std::ostream& operator<<(std::ostream& os, const GLMFit& fit) { return console::write_styled(os, fit.to_string()); }

console::Renderable GLM::render() const {
  if (!fitted_) return console::Text::plain("GLM (Unfitted)", console::Style("dim"));
  return fitted_->render();
}

std::string GLM::to_string() const {
  if (!fitted_) return repr();
  return text_at(*fitted_, ui::printing::resolve_width(*this, kDefaultWidth));
}

std::ostream& operator<<(std::ostream& os, const GLM& glm) { return console::write_styled(os, glm.to_string()); }

}  // namespace oru
