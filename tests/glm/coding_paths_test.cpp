// Category terms are fitted from their codes; the same model with the dummy
// columns written out as numbers must give the same coefficients and
// standard errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <cmath>
#include <string>
#include <vector>

#include "engine/design_index.hpp"
#include "fixtures.hpp"
#include "engine/regression/glm.hpp"
#include "oru/exceptions.hpp"
#include "oru/regression/glm.hpp"

namespace oru {
namespace {

using glm_test::Column;
using glm_test::Series;
using glm_test::small_table;

TEST(GlmCoding, CategoryTermsMatchTheirDummiesWrittenOut) {
  struct Case {
    std::string what;
    std::string y;
    std::string family;
    std::vector<Feature> x;
    bool intercept;
  };
  // Each case names the response and family to fit it with. Together they vary the reference
  // level, the order of terms and the intercept, as these decide which dummy columns a category
  // expands to.
  const std::vector<Case> cases = {
      {"one category and a number", "y", "gaussian", {Cat("region"), "x"}, true},
      {"two categories, one with its own reference", "b", "binomial",
       {Cat("region", Category(std::string("east"))), Cat("h"), "x"}, true},
      // region and grade code the same split of the rows: grade's columns
      // are aliased (NaN) either way.
      {"a category aliased with another", "y", "gaussian", {Cat("region"), Cat("grade")}, true},
      {"a number before a category", "y", "gamma", {"x", Cat("grade")}, true},
      {"a category without the intercept", "c", "poisson", {Cat("grade"), "x"}, false},
  };
  const frame::DataFrame base = small_table();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both samples use the same stratum, weight and PSU columns, so differences in the standard
    // errors can come only from how the terms are coded.
    Sample coded(base, Design({.stratum = "h", .wgt = "w", .psu = "p"}));
    GLM a = coded.glm();
    a.fit(c.y, {.x = c.x, .intercept = c.intercept, .family = c.family});

    // The same columns as numbers, named after the coded terms.
    frame::DataFrame t = base;
    std::vector<Feature> written;
    // The dummies are derived from the terms the coded fit reports, not from a list of levels.
    // That leaves out the reference level and keeps the coefficient order, so the two fits can be
    // compared by position.
    for (const auto& coef : a.coefs()) {
      const std::string& term = coef.term();
      // The second fit adds its own intercept through the option; a written column would duplicate
      // it.
      if (term == "_intercept_") continue;
      if (term == "x") {
        written.emplace_back(std::string("x"));
        continue;
      }
      // A category term reads column_level and is cut at the first underscore. A level may
      // therefore contain underscores, but a category column used in these cases may not.
      const std::size_t cut = term.find('_');
      ASSERT_NE(cut, std::string::npos) << term;
      const std::string column = term.substr(0, cut);
      const std::string level = term.substr(cut + 1);
      const frame::Column& src = base.column(column).column();
      std::vector<double> d(base.height());
      // Levels are compared as text because the term name holds text; this also covers a category
      // over a column that isn't a string.
      for (std::size_t i = 0; i < d.size(); ++i) d[i] = src.value(i).str() == level ? 1.0 : 0.0;
      // with_column returns a new frame, so the result is assigned back to collect the dummies one
      // by one. The names now differ from the coded terms, which is why the check below goes by
      // index.
      t = t.with_column(Series("d_" + term, Column::from_double(d)));
      written.emplace_back("d_" + term);
    }
    Sample plain(t, Design({.stratum = "h", .wgt = "w", .psu = "p"}));
    GLM b = plain.glm();
    b.fit(c.y, {.x = written, .intercept = c.intercept, .family = c.family});

    // Stops here on a mismatch, since the loop indexes both lists with the same j.
    ASSERT_EQ(a.coefs().size(), b.coefs().size());
    for (std::size_t j = 0; j < a.coefs().size(); ++j) {
      const auto& ca = a.coefs()[j];
      const auto& cb = b.coefs()[j];
      // NaN is handled apart because EXPECT_NEAR fails on it: an aliased column must be NaN in
      // both fits. Otherwise the bound is relative for values above 1 in size and an absolute
      // 1e-12 below that, so a coefficient near zero doesn't demand impossible precision.
      auto same = [&](double u, double v, const char* what) {
        if (std::isnan(v)) {
          EXPECT_TRUE(std::isnan(u)) << what << " " << ca.term();
        } else {
          EXPECT_NEAR(u, v, 1e-12 * std::max(1.0, std::fabs(v))) << what << " " << ca.term();
        }
      };
      same(ca.est(), cb.est(), "estimate");
      same(ca.se(), cb.se(), "standard error");
    }
    // Equal iteration counts show that both codings also took the same number of steps to
    // converge, not just that they ended close together.
    EXPECT_EQ(a.stats().iterations(), b.stats().iterations());
    EXPECT_NEAR(a.stats().deviance(), b.stats().deviance(), 1e-10 * std::max(1.0, b.stats().deviance()));
  }
}

TEST(GlmCoding, LongRunsOfOnePsuAndShuffledRowsGiveTheSameFit) {
  // 2,400 rows sorted by stratum and PSU (3 strata of 4 PSUs of 200 rows):
  // the units' score totals are summed a run at a time, and for a category
  // term level by level within long runs. The same rows shuffled (runs of a
  // row or two) and the dummies written out as numbers must agree.
  const std::size_t n = 2400;
  // A fixed seed and a hand-written generator give the same data on every run and with every
  // standard library, which std distributions don't promise.
  std::uint64_t state = 12345;
  auto uniform = [&] {
    // Unsigned arithmetic wraps modulo 2^64, which the recurrence relies on.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // Dropping 11 bits leaves 53, as many as a double holds exactly; dividing by 2^53 gives a
    // value in [0, 1), so 1 itself never comes out.
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  std::vector<std::int64_t> h(n), psu(n);
  std::vector<std::string> g(n);
  std::vector<double> x(n), y(n), b(n), w(n);
  const std::vector<std::string> levels = {"a", "b", "c", "d"};
  for (std::size_t i = 0; i < n; ++i) {
    // Row 1000 falls in stratum 1000 / 800 = 1 and PSU (1000 / 200) % 4 = 1. PSU numbers start
    // again in each stratum, so a unit is known only by stratum and PSU together.
    h[i] = static_cast<std::int64_t>(i / 800);
    psu[i] = static_cast<std::int64_t>((i / 200) % 4);
    // uniform() stays below 1, so the product stays below 4 and the index is within levels.
    const auto lvl = static_cast<std::size_t>(uniform() * 4);
    g[i] = levels[lvl];
    x[i] = uniform() * 3;
    // The PSU term gives rows of one unit a shared shift, so the clusters matter to the standard
    // errors.
    const double eta = -0.4 + 0.5 * x[i] + 0.3 * static_cast<double>(lvl) + 0.2 * static_cast<double>(psu[i] % 3);
    y[i] = eta + uniform();
    // Draws a 0/1 response with logistic probability in eta, which suits the binomial fit, while y
    // serves the gaussian one.
    b[i] = uniform() < 1 / (1 + std::exp(-eta)) ? 1.0 : 0.0;
    w[i] = 1 + 4 * uniform();
  }
  // Rebuilds the table in a given row order. All columns, dummies included, are filled from the
  // same index i, so a row stays intact when it moves.
  auto table = [&](const std::vector<std::size_t>& order) {
    std::vector<std::int64_t> h2, p2;
    std::vector<std::string> g2;
    std::vector<double> x2, y2, b2, w2;
    std::vector<std::vector<double>> d(levels.size());
    for (const std::size_t i : order) {
      h2.push_back(h[i]);
      p2.push_back(psu[i]);
      g2.push_back(g[i]);
      x2.push_back(x[i]);
      y2.push_back(y[i]);
      b2.push_back(b[i]);
      w2.push_back(w[i]);
      for (std::size_t l = 0; l < levels.size(); ++l) d[l].push_back(g[i] == levels[l] ? 1.0 : 0.0);
    }
    // There is no column for level a: it is the reference of the coded term, and a dummy for it
    // would be collinear with the intercept and the other three.
    return frame::DataFrame({Series("h", Column::from_int64(h2)), Series("p", Column::from_int64(p2)),
                             Series("g", Column::from_strings(g2)), Series("x", Column::from_double(x2)),
                             Series("y", Column::from_double(y2)), Series("b", Column::from_double(b2)),
                             Series("w", Column::from_double(w2)), Series("g_b", Column::from_double(d[1])),
                             Series("g_c", Column::from_double(d[2])), Series("g_d", Column::from_double(d[3]))});
  };
  std::vector<std::size_t> sorted(n);
  for (std::size_t i = 0; i < n; ++i) sorted[i] = i;
  std::vector<std::size_t> shuffled = sorted;
  // Fisher-Yates shuffle: position i swaps with one drawn from 0 to i, and the loop stops at 1
  // because position 0 has nothing left to swap with.
  for (std::size_t i = n - 1; i > 0; --i) std::swap(shuffled[i], shuffled[static_cast<std::size_t>(uniform() * (i + 1))]);
  const frame::DataFrame ts = table(sorted);
  const frame::DataFrame tu = table(shuffled);

  for (const std::string family : {"gaussian", "binomial"}) {
    SCOPED_TRACE(family);
    const std::string resp = family == "gaussian" ? "y" : "b";
    // Returns estimate and standard error in turn for each coefficient, so entry 3 is the standard
    // error of the second one.
    auto fit = [&](const frame::DataFrame& t, std::vector<Feature> terms) {
      Sample s(t, Design({.stratum = "h", .wgt = "w", .psu = "p"}));
      GLM m = s.glm();
      m.fit(resp, {.x = std::move(terms), .family = family});
      std::vector<double> out;
      for (const auto& c : m.coefs()) {
        out.push_back(c.est());
        out.push_back(c.se());
      }
      return out;
    };
    // The coded fit on sorted rows is the yardstick. The written terms are listed in level order
    // with x last, to line up with the coefficients of the coded fit.
    const std::vector<double> coded = fit(ts, {Cat("g"), "x"});
    const std::vector<double> written = fit(ts, {"g_b", "g_c", "g_d", "x"});
    const std::vector<double> coded_shuffled = fit(tu, {Cat("g"), "x"});
    const std::vector<double> written_shuffled = fit(tu, {"g_b", "g_c", "g_d", "x"});
    // Intercept, three levels and x make 5 coefficients with two numbers each. Without this check,
    // equally short lists could agree while a term is missing.
    ASSERT_EQ(coded.size(), 10U);
    for (const auto* other : {&written, &coded_shuffled, &written_shuffled}) {
      ASSERT_EQ(other->size(), coded.size());
      // The bound is wider than in the test above, since shuffling changes the order of summation
      // and with it the rounding.
      for (std::size_t k = 0; k < coded.size(); ++k)
        EXPECT_NEAR((*other)[k], coded[k], 1e-10 * std::max(1.0, std::fabs(coded[k]))) << "entry " << k;
    }
  }
}

TEST(GlmCoding, APreparedDesignIndexGivesTheSameFitAsTheDesignColumns) {
  namespace est = engine::estimation;
  namespace eng = engine::regression;
  // The engine is called directly here, so the intercept is an ordinary column of ones that the
  // feature lists name.
  const frame::DataFrame t = small_table().with_column(
      Series("_intercept_", Column::from_double(std::vector<double>(small_table().height(), 1.0))));
  auto ints = [&](const std::string& name) {
    std::vector<std::int64_t> out;
    for (const double v : t.column(name).to_doubles()) out.push_back(static_cast<std::int64_t>(v));
    return out;
  };
  const std::vector<std::int64_t> h = ints("h");
  const std::vector<std::int64_t> p = ints("p");
  const est::Labels S = est::Labels::from(std::span<const std::int64_t>(h));
  const est::Labels P = est::Labels::from(std::span<const std::int64_t>(p));
  // The correction is given in two forms: keyed by stratum level for the fit that reads the design
  // columns, and as a plain list in level order for the index. Both must hold 0.9 for the first
  // level and 0.6 for the second.
  CategoryMap<double> per_stratum;
  per_stratum.set(S.levels()[0], 0.9);
  per_stratum.set(S.levels()[1], 0.6);
  // Built with an empty Fpc; the factors are put in by hand on the next line, so their order has
  // to follow S.levels().
  est::detail::DesignIndex index = est::detail::index_design(t.height(), &S, &P, est::Fpc{});
  index.fpc = {0.9, 0.6};

  for (const std::string family : {"gaussian", "binomial"}) {
    SCOPED_TRACE(family);
    const std::string y = family == "gaussian" ? "y" : "b";
    const std::string link = family == "gaussian" ? "identity" : "logit";
    const eng::GLMEngineResult a = eng::fit_glm_engine({.data = t,
                                                        .y = y,
                                                        .features = {"_intercept_", "x"},
                                                        .weight = "w",
                                                        .family = family,
                                                        .link = link,
                                                        .stratum = Value("h"),
                                                        .psu = Value("p"),
                                                        .fpc = est::Fpc(per_stratum)});
    // Gets no stratum, psu or fpc: strata, units and correction must all come from the index. It
    // is passed by address, so it has to outlive the call.
    const eng::GLMEngineResult b = eng::fit_glm_engine({.data = t,
                                                        .y = y,
                                                        .features = {"_intercept_", "x"},
                                                        .weight = "w",
                                                        .family = family,
                                                        .link = link,
                                                        .design_index = &index});
    ASSERT_EQ(a.params.size(), b.params.size());
    for (std::size_t j = 0; j < a.params.size(); ++j) EXPECT_NEAR(a.params[j], b.params[j], 1e-12);
    // Covariances can be tiny, so the bound is relative to the entry; the added 1e-300 keeps it
    // above zero where an entry is exactly 0.
    for (std::size_t k = 0; k < a.cov_params.data.size(); ++k)
      EXPECT_NEAR(a.cov_params.data[k], b.cov_params.data[k], 1e-12 * std::fabs(a.cov_params.data[k]) + 1e-300);
    EXPECT_EQ(a.df_resid, b.df_resid);
    EXPECT_DOUBLE_EQ(a.scale, b.scale);
    // The correction is applied: without it the covariance is larger.
    const eng::GLMEngineResult c = eng::fit_glm_engine({.data = t,
                                                        .y = y,
                                                        .features = {"_intercept_", "x"},
                                                        .weight = "w",
                                                        .family = family,
                                                        .link = link,
                                                        .stratum = Value("h"),
                                                        .psu = Value("p")});
    // Entry 0 is the variance of the first feature, the intercept. Both factors are below 1, so
    // leaving them out must raise it; otherwise a and b could agree simply by both ignoring the
    // correction.
    EXPECT_GT(c.cov_params.data[0], b.cov_params.data[0]);
  }
  // An index over other rows is refused.
  est::detail::DesignIndex short_index = est::detail::index_design(0, nullptr, nullptr, est::Fpc{});
  // The index was built for 0 rows and without labels, so its row count doesn't fit t and the call
  // must throw instead of fitting.
  EXPECT_THROW((void)eng::fit_glm_engine({.data = t,
                                          .y = "y",
                                          .features = {"_intercept_", "x"},
                                          .weight = "w",
                                          .family = "gaussian",
                                          .link = "identity",
                                          .design_index = &short_index}),
               ValueError);
}

}  // namespace
}  // namespace oru
