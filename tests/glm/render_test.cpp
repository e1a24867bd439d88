// Drawing of a GLM fit and of a model comparison, the number formats of the
// statistics grid, and the comparison's tables and errors.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "oru/errors/model_errors.hpp"
#include "oru/evaluation/compare.hpp"
#include "oru/exceptions.hpp"
#include "oru/regression/glm.hpp"
#include "oru/ui/printing.hpp"
#include "oru/ui/text.hpp"
#include "regression/glm_steps.hpp"
#include "utils/number_formats.hpp"

namespace oru {
namespace {

using glm_test::Column;
using glm_test::Series;

// Draws fitted GLMs and model comparisons to text, strips the colour codes with plain, and holds
// the result against golden files under this directory, or against patterns and single cells where
// a whole golden text would say too much. Real fits come from the shared 16-row sample; hand_fit
// builds a fit directly when a test needs statistics that a real fit would not leave unset. The
// print width can live on one accessor or on the whole GLM class. The class-wide one is shared by
// the tests of a process, so a test that sets it has to clear it again.
const std::string kGolden = std::string(ORU_TEST_DATA_DIR) + "/glm/golden/";

// Removes only escape sequences that end in m, those for colour and style: "\x1b[1;31mGLM\x1b[0m"
// becomes "GLM". Box-drawing characters and spacing stay, so layout is still compared exactly.
std::string plain(const std::string& s) { return std::regex_replace(s, std::regex("\x1b\\[[0-9;]*m"), ""); }

// Trailing newlines are dropped because a golden file may end in one while drawn text does not.
// Trailing spaces are kept and count as a difference. A file that cannot be opened reads as an
// empty string, so the comparison with drawn text fails instead of being skipped.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

/// The small sample with a long region column name, so that the table is
/// wider than 88 cells.
Sample long_names_sample() {
  frame::DataFrame t = glm_test::small_table();
  // Only the covariate is renamed; h, w and p keep their names, so the design below still finds
  // its columns. A fit on this sample has to use the long name in Cat.
  t = t.rename({{"region", "administrative_region_of_household"}});
  return Sample(t, Design({.stratum = "h", .wgt = "w", .psu = "p"}));
}

TEST(GlmRender, FitAtWidths88And120MatchesTheGoldenTexts) {
  Sample s = long_names_sample();
  GLM m = s.glm();
  m.fit("y", {.x = {"x", Cat("administrative_region_of_household")}});
  struct Case {
    std::optional<int> width;
    std::string file;
  };
  // An unset width comes first and must give the 88-cell drawing, which makes 88 the default. The
  // second round leaves 120 on the accessor, and the check on the fit after the loop relies on
  // that: the fit still draws at 88, so the accessor's width does not leak into it.
  for (const auto& c : std::vector<Case>{{std::nullopt, "fit_88.txt"}, {120, "fit_120.txt"}}) {
    SCOPED_TRACE(c.file);
    if (c.width) {
      m.set_print_width(*c.width);
    } else {
      m.set_print_width(std::nullopt);
    }
    const std::string text = m.to_string();
    EXPECT_EQ(plain(text), read_file(kGolden + c.file));
    EXPECT_NE(text.back(), '\n');
    EXPECT_NE(text.back(), ' ');
  }
  // The fit itself, with no width of its own, draws at 88.
  EXPECT_EQ(plain(m.fitted()->to_string()), read_file(kGolden + "fit_88.txt"));
  // The class-wide width reaches accessors made before it was set; an
  // accessor's own width comes first.
  m.set_print_width(std::nullopt);
  // The accessor's own width was cleared just above; otherwise it would win and this call would
  // have no visible effect. The next two checks walk the order of precedence: 120 from the class,
  // then 88 from the accessor while the class still says 120.
  GLM::set_default_print_width(Value(120));
  EXPECT_EQ(plain(m.to_string()), read_file(kGolden + "fit_120.txt"));
  m.set_print_width(88);
  EXPECT_EQ(plain(m.to_string()), read_file(kGolden + "fit_88.txt"));
  // The class-wide width outlives this test, so it is cleared here; later tests that set no width
  // would otherwise draw at 120.
  GLM::set_default_print_width(std::nullopt);
}

/// True when one line of `text` holds every cell, in order.
bool on_one_line(const std::string& text, const std::vector<std::string>& cells) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::size_t at = 0;
    bool all = true;
    for (const auto& c : cells) {
      // The search resumes where the previous cell ended, so cells must follow each other without
      // overlapping. In "x 1.5 0.2" the cells 1.5 and 0.2 are found at 2 and 6; asked for in the
      // reverse order, 0.2 ends at 9 and 1.5 is no longer found. Matching is by substring, so 1.5
      // would also be found inside 11.5.
      at = line.find(c, at);
      if (at == std::string::npos) {
        all = false;
        break;
      }
      at += c.size();
    }
    if (all) return true;
  }
  return false;
}

TEST(GlmRender, NumbersAreNeverBrokenAcrossLinesAtAnyWidth) {
  Sample s = long_names_sample();
  // The same model with a response a hundred million times larger: longer numbers.
  frame::DataFrame big = glm_test::small_table().rename({{"region", "administrative_region_of_household"}});
  std::vector<double> y = big.column("y").to_doubles();
  // With the identity link, estimates, standard errors and limits grow by the same factor, while t
  // and p stay as they were. The first response goes from 1.9 to 190000000, which widens some
  // columns only.
  for (double& v : y) v *= 1e8;
  Sample s_big(big.with_column(Series("y", Column::from_double(y))), Design({.stratum = "h", .wgt = "w", .psu = "p"}));
  for (Sample* sample : {&s, &s_big}) {
    GLM m = sample->glm();
    m.fit("y", {.x = {"x", Cat("administrative_region_of_household")}});
    const GLMStats& st = m.stats();
    // The widths run from far too narrow for the table to more than it needs, with several close
    // together between 60 and 100, where the drawing may change from one form to the other.
    for (const int width : {21, 30, 45, 60, 70, 78, 80, 88, 100, 120, 160}) {
      SCOPED_TRACE(width);
      m.set_print_width(width);
      const std::string text = plain(m.to_string());
      // Each coefficient's numbers stand whole on the line of its row.
      for (const GLMCoef& c : m.coefs()) {
        // The expected cells go through the same formatters as the table and are listed in its
        // column order: estimate, standard error, t, p, lower and upper limit. A number split by
        // wrapping, or a row spread over two lines, makes the search fail.
        const std::vector<std::string> cells{
            utils::_fmt_fixed(c.est()), utils::_fmt_fixed(c.se()),
            utils::_fmt_fixed(number_to_double(c.wald()->value())),
            regression::_fmt_p(number_to_double(c.wald()->p_value())), utils::_fmt_fixed(c.lci()),
            utils::_fmt_fixed(c.uci())};
        EXPECT_TRUE(on_one_line(text, cells)) << c.term() << "\n" << text;
      }
      for (const auto& v : {regression::_fmt_smart(st.aic()), regression::_fmt_smart(st.deviance()),
                            utils::_fmt_fixed(number_to_double(st.wald_adj().value()))}) {
        EXPECT_TRUE(on_one_line(text, {v})) << v << "\n" << text;
      }
      // The panel fits the width; where it cannot, the plain form is given.
      const bool panel = text.rfind("\u256d", 0) == 0;
      if (panel) {
        std::istringstream in(text);
        // Width is measured in terminal cells, not bytes: a box corner takes three bytes in UTF-8
        // but one cell, so size() would reject lines that fit.
        for (std::string line; std::getline(in, line);) EXPECT_LE(console::cell_width(line), width) << line;
      } else {
        EXPECT_EQ(text.rfind("GLM: Gaussian (identity)\nModeling: y\n", 0), 0U) << text;
        EXPECT_TRUE(on_one_line(text, {"Term", "|", "Coef.", "|", "Std.Err.", "|", "t", "|", "P>|t|"})) << text;
      }
      // Together with the next line this pins the choice of form at both ends: widths 21 to 60
      // must give the plain form, 120 and 160 the panel. From 70 to 100 either is accepted, as the
      // longer numbers of the scaled response may need more room.
      EXPECT_TRUE(width > 60 || !panel) << text;
      EXPECT_TRUE(width < 120 || panel) << text;
    }
  }
}

// Skips fitting, so a test can leave chosen statistics unset or pass no coefficients at all.
// Fields missing from the initialiser keep their defaults.
GLMFit hand_fit(GLMStats::Init st, std::vector<GLMCoef> coefs) {
  return GLMFit(GLMFit::Init{.y = "y", .family = "Gaussian", .link = "identity", .stats = GLMStats(st), .coefs = std::move(coefs)});
}

TEST(GlmRender, StatisticsRowsFollowWhatIsSet) {
  const GLMCoef plain_coef({.term = "a", .est = 1.5, .se = 0.25, .lci = 1.0, .uci = 2.0});
  struct Case {
    std::string name;
    GLMStats::Init stats;
    std::vector<std::string> present, absent;
  };
  // Entries in present are regular expressions, hence the escaped brackets and dots; entries in
  // absent are searched for literally. The R-squared pattern runs up to the panel's border, so it
  // also proves that the adjusted figure's cell is blank, with no dash or zero in it.
  const std::vector<Case> cases = {
      {"no R-squared, no iterations", {.n = 5, .aic = 3.0}, {"Observations", "F-stat \\(adj\\)"}, {"R-squared", "Iterations"}},
      {"R-squared without the adjusted one", {.n = 5, .r_squared = 0.5}, {"R-squared +0\\.50000  R-sq \\(adj\\) +│"}, {}},
      {"zero iterations", {.n = 5, .iterations = 0}, {}, {"Iterations"}},
      {"iterations", {.n = 5, .iterations = 7}, {"Iterations"}, {}},
      {"unset criteria", {.n = 5}, {"AIC +- ", "BIC +- "}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = plain(hand_fit(c.stats, {plain_coef}).to_string());
    for (const auto& p : c.present) EXPECT_TRUE(std::regex_search(text, std::regex(p))) << p << "\n" << text;
    for (const auto& a : c.absent) EXPECT_EQ(text.find(a), std::string::npos) << a << "\n" << text;
  }
  // A coefficient without a test shows t 0 and p 1.
  const std::string text = plain(hand_fit({.n = 5}, {plain_coef}).to_string());
  // The t shown is a placeholder, not estimate over standard error, which would be 1.5 / 0.25 = 6.
  EXPECT_TRUE(std::regex_search(text, std::regex("a +1\\.50000 +0\\.25000 +0\\.00000 +1\\.0000 +1\\.00000 +2\\.00000")))
      << text;
  // No coefficients: only the red text.
  const GLMFit empty = hand_fit({.n = 5}, {});
  EXPECT_EQ(plain(empty.to_string()), "Empty GLM Model");
  // The raw text must differ from the stripped one, which shows that escape codes are there.
  EXPECT_NE(empty.to_string(), "Empty GLM Model");  // styled
  EXPECT_EQ(empty.repr(), "GLMFit(n=5, family=Gaussian)");
}

TEST(GlmRender, NumberFormats) {
  struct Smart {
    std::optional<double> x;
    std::string text;
  };
  // The values sit on both sides of each change of format: 999999.5 is still fixed while 1000000
  // turns scientific, and 0.0001 is fixed while 0.00009 is not. Zero is small too but stays fixed,
  // and negative zero loses its sign.
  for (const auto& c : std::vector<Smart>{{std::nullopt, "-"},
                                          {0.0, "0.0000"},
                                          {-0.0, "0.0000"},
                                          {1000000.0, "1.0000e+06"},
                                          {999999.5, "999999.5000"},
                                          {0.0001, "0.0001"},
                                          {0.00009, "9.0000e-05"},
                                          {-2.5, "-2.5000"},
                                          {std::numeric_limits<double>::quiet_NaN(), "nan"},
                                          // 0/0 gives a NaN whose sign bit is set: still "nan".
                                          {std::copysign(std::numeric_limits<double>::quiet_NaN(), -1.0), "nan"},
                                          {-std::numeric_limits<double>::infinity(), "-inf"}}) {
    EXPECT_EQ(regression::_fmt_smart(c.x), c.text);
  }
  for (const double nan : {std::numeric_limits<double>::quiet_NaN(),
                           std::copysign(std::numeric_limits<double>::quiet_NaN(), -1.0)})
    EXPECT_EQ(regression::_fmt_p(nan), "nan");
  // The cut-off is strict: 0.001 itself is printed as a number. Above it four decimals are kept,
  // so 0.04999 rounds to 0.0500.
  EXPECT_EQ(regression::_fmt_p(0.0004), "<0.001");
  EXPECT_EQ(regression::_fmt_p(0.001), "0.0010");
  EXPECT_EQ(regression::_fmt_p(0.04999), "0.0500");
  // The second argument replaces the 0.001 threshold and also appears in the text.
  EXPECT_EQ(regression::_fmt_p(0.2, 0.5), "<0.5");
}

// An accessor without a fit has two placeholders: render gives the one for display, the stream
// operator the bracketed one. Neither may throw.
TEST(GlmRender, UnfittedAccessorDrawsAPlaceholder) {
  Sample s = glm_test::small_sample();
  const GLM m = s.glm();
  EXPECT_EQ(plain(ui::printing::render_styled_to_str(m.render(), 88)), "GLM (Unfitted)");
  std::ostringstream os;
  os << m;
  EXPECT_EQ(os.str(), "<GLM: Unfitted>");
}

// ---------------------------------------------------------------------------
// Comparison

TEST(ModelComparisonTest, AlignsTermsAndMatchesTheGoldenText) {
  Sample s = glm_test::small_sample();
  GLM a = s.glm();
  a.fit("y", {.x = {"x", Cat("region")}});
  GLM b = s.glm();
  b.fit("y", {.x = {"x", "c"}});
  GLM c = s.glm();
  c.fit("y");
  const GLM* others[] = {&b, &c};
  const ModelComparison cmp = a.compare(others);
  EXPECT_EQ(cmp.names(), (std::vector<std::string>{"Current", "Model 1", "Model 2"}));
  EXPECT_EQ(cmp.coefs().columns(), (std::vector<std::string>{"term", "Current_est", "Current_se", "Model 1_est",
                                                             "Model 1_se", "Model 2_est", "Model 2_se"}));
  std::vector<std::string> terms;
  for (const Value& v : cmp.coefs().column("term").to_values()) terms.push_back(v.str());
  // Terms are the union over the models in order of first appearance. The first model brings the
  // intercept, x and two regions, North being the level without a row; the second adds only c,
  // which lands last; the third has just the intercept.
  EXPECT_EQ(terms, (std::vector<std::string>{"_intercept_", "x", "region_South", "region_east", "c"}));
  // A term missing from a model is null, not zero. Row 2 is region_South, which Model 1 lacks; row
  // 4 is c, which Current lacks; row 1 is x, which Model 2 lacks.
  EXPECT_TRUE(cmp.coefs().column("Model 1_est").value(2).is_null());
  EXPECT_TRUE(cmp.coefs().column("Current_se").value(4).is_null());
  EXPECT_TRUE(cmp.coefs().column("Model 2_est").value(1).is_null());
  EXPECT_EQ(cmp.stats().columns(), (std::vector<std::string>{"stat", "Current", "Model 1", "Model 2"}));
  EXPECT_EQ(cmp.repr(), "<ModelComparison: 3 models>");
  EXPECT_EQ(plain(ui::printing::render_styled_to_str(cmp, 100)), read_file(kGolden + "comparison.txt"));
}

TEST(ModelComparisonTest, NamesMetricsAndCells) {
  Sample s = glm_test::small_sample();
  GLM a = s.glm();
  a.fit("y", {.x = {"x"}});
  GLM b = s.glm();
  b.fit("y");
  // Default names; a single other model.
  EXPECT_EQ(compare_models({&a, &b, &a}, std::nullopt).names(),
            (std::vector<std::string>{"Model 1", "Model 2", "Model 3"}));
  EXPECT_EQ(a.compare(b).names(), (std::vector<std::string>{"Current", "Model 1"}));
  try {
    (void)compare_models({&a, &b, &a}, std::vector<std::string>{"p", "q"});
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Length of 'names' (2) must match length of 'models' (3).");
  }
  // The number of names matches here, so the name itself is what gets refused: the statistics
  // table already has a column called stat.
  EXPECT_THROW((void)compare_models({&a}, std::vector<std::string>{"stat"}), ValueError);

  // An unknown metric: its row is all "-"; whole numbers print as integers.
  const ModelComparison cmp = compare_models({&a, &b}, std::vector<std::string>{"A", "B"}, {"deviance", "n", "nope"});
  const std::string text = plain(ui::printing::render_styled_to_str(cmp, 100));
  EXPECT_NE(text.find("Nope"), std::string::npos);
  EXPECT_TRUE(std::regex_search(text, std::regex("N +16 +16"))) << text;
  // Rows follow the order of the requested metrics, so row 2 is the unknown one. It is null in the
  // table and becomes a dash only when drawn.
  EXPECT_TRUE(cmp.stats().column("A").value(2).is_null());
  // No metrics: an empty statistics table.
  EXPECT_EQ(compare_models({&a}, std::nullopt, {}).stats().height(), 0U);
}

// A model that was never fitted once gave a column of missing cells, and a
// name given twice silently dropped one model: each is refused on every
// entry, before anything is built.
TEST(ModelComparisonTest, UnfittedModelsAndRepeatedNamesAreRefused) {
  Sample s = glm_test::small_sample();
  GLM a = s.glm();
  a.fit("y", {.x = {"x"}});
  GLM b = s.glm();
  b.fit("y");
  const GLM unfitted = s.glm();
  struct Case {
    std::string name;
    std::function<void()> call;
    std::string model;  // the unfitted model's name; empty: a repeated name
  };
  // The expected names show how each entry labels models by default: GLM::compare calls its own
  // object Current and numbers the others from 1, while compare numbers by position, so the third
  // object is Model 3. Given names replace these in the error as well.
  const std::vector<Case> cases{
      {"GLM::compare, unfitted other", [&] { (void)a.compare(unfitted); }, "Model 1"},
      {"GLM::compare, unfitted self", [&] { (void)unfitted.compare(a); }, "Current"},
      {"compare_models, named", [&] { (void)compare_models({&a, &unfitted}, std::vector<std::string>{"A", "B"}); }, "B"},
      {"compare", [&] { (void)compare(std::vector<Comparable>{&a, &b, &unfitted}); }, "Model 3"},
      {"GLM::compare, one name twice",
       [&] { (void)a.compare(b, std::vector<std::string>{"same", "same"}); }, ""},
      {"compare_models, one name twice",
       [&] { (void)compare_models({&a, &b, &a}, std::vector<std::string>{"A", "B", "A"}); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.call();
      // A non-fatal failure, so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const ModelError& e) {
      // Each handler first checks that its kind of error was due: a case with a model name expects
      // the unfitted error, one without expects the repeated-name error. An error of the wrong
      // kind therefore fails even though it is caught.
      EXPECT_FALSE(c.model.empty()) << e.what();
      EXPECT_EQ(e.code(), "MODEL_NOT_FITTED");
      EXPECT_EQ(e.detail(), "Cannot call 'compare' because the model has not been fitted yet.");
      EXPECT_EQ(e.hint(), "Fit '" + c.model + "' before comparing it.");
    } catch (const ValueError& e) {
      EXPECT_TRUE(c.model.empty()) << e.what();
      // The repeated name follows from the case title: the GLM:: case passes "same" twice, the
      // other one repeats "A".
      const std::string twice = c.name.rfind("GLM::", 0) == 0 ? "'same'" : "'A'";
      EXPECT_EQ(std::string(e.what()), "Model names must be distinct; " + twice + " appears twice in 'names'.");
    }
  }
  // Distinct names for the same fitted model twice are fine.
  EXPECT_EQ(compare_models({&a, &a}, std::vector<std::string>{"A", "B"}).names(),
            (std::vector<std::string>{"A", "B"}));
}

TEST(ModelComparisonTest, UniversalEntryDispatchesOnTheFirstObject) {
  Sample s = glm_test::small_sample();
  GLM a = s.glm();
  a.fit("y", {.x = {"x"}});
  const GLMPred pred;
  try {
    (void)compare(std::vector<Comparable>{});
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "No objects provided to compare.");
  }
  // The same two objects are passed in both orders. The first one picks the branch, and each
  // branch words its type error differently.
  try {
    (void)compare(std::vector<Comparable>{&a, &pred});
    FAIL();
  } catch (const TypeError& e) {
    EXPECT_STREQ(e.what(), "Cannot compare mixed types. All objects must be GLM instances.");
  }
  try {
    (void)compare(std::vector<Comparable>{&pred, &a});
    FAIL();
  } catch (const TypeError& e) {
    EXPECT_STREQ(e.what(), "All objects must be GLMPred instances.");
  }
  // A first object that is neither a GLM nor a prediction gives an empty result without an error,
  // even with a GLM after it.
  EXPECT_FALSE(compare(std::vector<Comparable>{std::vector<double>{1.0}, &a}));
  // Capture has to start before the call and be collected right after it, since the message goes
  // to standard output and the returned value is empty.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(compare(std::vector<Comparable>{&pred, &pred}));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Comparing 2 Predictions (Not implemented yet)...\n");
  const auto cmp = compare(std::vector<Comparable>{&a, &a});
  // Fatal on purpose: the next line dereferences the result.
  ASSERT_TRUE(cmp);
  EXPECT_EQ(cmp->names(), (std::vector<std::string>{"Model 1", "Model 2"}));
}

}  // namespace
}  // namespace oru
