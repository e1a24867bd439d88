// Drawing of a GLM fit: a statistics grid and a coefficient table inside a
// titled panel; the text forms capture it at the resolved print width.
#include <cmath>
#include <ostream>
#include <string>

#include <fmt/format.h>

#include "oru/console/text.hpp"
#include "oru/regression/glm.hpp"
#include "oru/ui/printing.hpp"
#include "oru/utils/formats.hpp"

namespace oru {

namespace regression {

std::string _fmt_smart(std::optional<double> x) {
  if (!x) return "-";
  const double v = *x;
  if (v == 0.0) return "0.0000";
  const double a = std::fabs(v);
  if (a >= 1000000.0 || a < 0.0001) return fmt::format("{:.4e}", v);
  return fmt::format("{:.4f}", v);
}

std::string _fmt_p(double p, double small) {
  if (p < small) return "<" + fmt::format("{:g}", small);
  return fmt::format("{:.4f}", p);
}

}  // namespace regression

namespace {

constexpr int kDefaultWidth = 88;

std::string fixed(double x) { return utils::_fmt_fixed(x); }
std::string fixed(const std::optional<double>& x) { return x ? utils::_fmt_fixed(*x) : std::string(); }

std::string rstrip(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\t')) s.pop_back();
  return s;
}

}  // namespace

console::Renderable GLMFit::render() const {
  using console::Justify;
  using console::Text;
  if (v_.coefs.empty()) return Text::plain("Empty GLM Model", console::Style("red"));
  const GLMStats& st = v_.stats;
  const std::string df_resid = number_repr(st.wald().df_den());

  console::Table grid = console::Table::grid(console::Spacing{0, 2});
  grid.add_column("", {.style = console::Style("bold")});
  grid.add_column("", {.justify = Justify::right});
  grid.add_column("", {.style = console::Style("bold")});
  grid.add_column("", {.justify = Justify::right});
  using regression::_fmt_smart;
  grid.add_row({Text::plain("Observations"), Text::plain(std::to_string(st.n())), Text::plain("AIC"),
                Text::plain(_fmt_smart(st.aic()))});
  grid.add_row({Text::plain("Df Residuals"), Text::plain(df_resid), Text::plain("BIC"),
                Text::plain(_fmt_smart(st.bic()))});
  grid.add_row({Text::plain("Deviance"), Text::plain(_fmt_smart(st.deviance())), Text::plain("Scale"),
                Text::plain(_fmt_smart(st.scale()))});
  if (st.r_squared()) {
    grid.add_row({Text::plain("R-squared"), Text::plain(fixed(st.r_squared())), Text::plain("R-sq (adj)"),
                  Text::plain(fixed(st.r_squared_adj()))});
  }
  if (st.iterations() && *st.iterations() != 0) {
    grid.add_row({Text::plain(""), Text::plain(""), Text::plain("Iterations"),
                  Text::plain(std::to_string(*st.iterations()))});
  }
  grid.add_row({Text::plain("F-stat (adj)"), Text::plain(fixed(number_to_double(st.wald_adj().value()))),
                Text::plain("Prob (F-adj)"),
                Text::plain(regression::_fmt_p(number_to_double(st.wald_adj().p_value())))});

  console::Table table(console::TableOptions{.box = console::Box::SIMPLE_HEAVY,
                                             .header_style = console::Style("bold"),
                                             .show_header = true,
                                             .show_edge = true,
                                             .show_lines = false,
                                             .pad_edge = false,
                                             .expand = false});
  table.add_column("Term", {.justify = Justify::left});
  for (const char* h : {"Coef.", "Std.Err.", "t", "P>|t|", "[0.025", "0.975]"}) {
    table.add_column(h, {.justify = Justify::right});
  }
  for (const GLMCoef& c : v_.coefs) {
    const double t = c.wald() ? number_to_double(c.wald()->value()) : 0.0;
    const double p = c.wald() ? number_to_double(c.wald()->p_value()) : 1.0;
    const Text p_cell = p < 0.05 ? Text::plain(regression::_fmt_p(p), console::Style("bold red"))
                                 : Text::plain(regression::_fmt_p(p));
    table.add_row({Text::plain(c.term()), Text::plain(fixed(c.est())), Text::plain(fixed(c.se())),
                   Text::plain(fixed(t)), p_cell, Text::plain(fixed(c.lci())), Text::plain(fixed(c.uci()))});
  }

  console::Group content{Text::plain("Modeling: " + v_.y, console::Style("dim")), Text::plain(""), grid,
                         Text::plain(""), table};
  const std::string title = "GLM: " + v_.family + " (" + v_.link + ")";
  return ui::printing::make_panel({console::Renderable(std::move(content))},
                                  console::escape_markup(title), "estimate");
}

std::string GLMFit::repr() const { return "GLMFit(n=" + std::to_string(v_.stats.n()) + ", family=" + v_.family + ")"; }

std::string GLMFit::to_string() const {
  const int width = ui::printing::resolve_width(*this, kDefaultWidth);
  return rstrip(ui::printing::render_styled_to_str(render(), width));
}

std::ostream& operator<<(std::ostream& os, const GLMFit& fit) { return console::write_styled(os, fit.to_string()); }

console::Renderable GLM::render() const {
  if (!fitted_) return console::Text::plain("GLM (Unfitted)", console::Style("dim"));
  return fitted_->render();
}

std::string GLM::to_string() const {
  if (!fitted_) return repr();
  const int width = ui::printing::resolve_width(*this, kDefaultWidth);
  return rstrip(ui::printing::render_styled_to_str(fitted_->render(), width));
}

std::ostream& operator<<(std::ostream& os, const GLM& glm) { return console::write_styled(os, glm.to_string()); }

}  // namespace oru
