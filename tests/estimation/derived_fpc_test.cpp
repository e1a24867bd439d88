// The finite population correction follows the strata as the data hold them
// now: after the stratum labels of a declared sample are swapped or renamed,
// every road (estimates, design effects, tables, t-tests, regression) gives
// the standard errors of the same data declared afresh, checked against R's
// survey package (tests/data/estimation/make_recode_fpc_reference.R).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/sample_internals.hpp"
#include "csv.hpp"
#include "fixtures.hpp"
#include "oru/categorical/base.hpp"
#include "oru/categorical/table.hpp"
#include "oru/categorical/ttest.hpp"
#include "oru/core/sample.hpp"
#include "oru/estimation/base.hpp"
#include "oru/regression/glm.hpp"
#include "oru/wrangling/base.hpp"

namespace oru::estimation_test {
namespace {


/// The reference numbers: statistic -> (estimate, standard error).
std::map<std::string, std::pair<double, double>> recode_reference() {
  const CsvText t = read_csv_text(kDir + "recode_fpc_reference.csv");
  std::map<std::string, std::pair<double, double>> out;
  for (const auto& r : t.rows) out[r[0]] = {std::stod(r[1]), std::stod(r[2])};
  return out;
}

/// The sample of the R script, with a response and a category that miss one
/// value each, so that some analyses run on a subset of the rows.
fr::DataFrame recode_sample() {
  fr::DataFrame df = read_csv_frame(kDir + "recode_fpc_sample.csv");
  std::vector<std::optional<double>> y_n;
  for (const double v : df.to_doubles("y")) y_n.emplace_back(v);
  y_n[2] = std::nullopt;
  std::vector<std::optional<std::string>> cat_n;
  for (std::size_t i = 0; i < df.height(); ++i) cat_n.emplace_back(df.column("cat").value(i).as_text());
  cat_n[9] = std::nullopt;
  return df.with_column(fr::Series("y_n", fr::Column::from_optional_doubles(y_n)))
      .with_column(fr::Series("cat_n", fr::Column::from_optional_strings(cat_n)));
}

const DesignFields kDesign{.stratum = "h", .wgt = "w", .psu = "psu", .pop_size = "N"};

/// The standard errors of every road, in a fixed order.
std::vector<double> road_ses(Sample& s) {
  std::vector<double> out;
  Estimation e = s.estimation();
  out.push_back(num(e.mean("y").estimates.at(0).se));
  out.push_back(num(e.total("y").estimates.at(0).se));
  out.push_back(num(*e.mean("y", {.deff = true}).estimates.at(0).deff));
  out.push_back(num(e.mean("y_n", {.drop_nulls = true}).estimates.at(0).se));
  out.push_back(num(s.categorical().tabulate("cat").estimates().at(0).se));
  out.push_back(num(s.categorical().tabulate("cat_n", {.drop_nulls = true}).estimates().at(0).se));
  out.push_back(num(s.categorical().ttest_one_group("y", Number(0.0)).estimates.at(0).se));
  GLM full = s.glm();
  full.fit("y", {.x = {"x"}, .tol = 1e-13});
  out.push_back(full.coefs().at(0).se());
  out.push_back(full.coefs().at(1).se());
  GLM some = s.glm();
  some.fit("y_n", {.x = {"x"}, .tol = 1e-13});
  out.push_back(some.coefs().at(1).se());
  return out;
}

TEST(FinitePopulationCorrection, FollowsTheStrataWhenTheirLabelsChange) {
  const auto ref = recode_reference();
  const struct {
    const char* name;
    std::function<void(Sample&)> change;
    std::vector<std::string> labels;  // of h afterwards
  } cases[] = {
      {"labels swapped by recode",
       [](Sample& s) { s.wrangling().recode("h", {{"b", "a"}, {"a", "b"}}, {.replace = true}); },
       {"b", "b", "b", "b", "b", "b", "a", "a", "a", "a", "a", "a", "a", "a"}},
      {"labels renamed by recode",
       [](Sample& s) { s.wrangling().recode("h", {{"north", "a"}, {"south", "b"}}, {.replace = true}); },
       {"north", "north", "north", "north", "north", "north", "south", "south", "south", "south", "south", "south",
        "south", "south"}},
      {"labels swapped by set_data",
       [](Sample& s) {
         std::vector<std::string> h;
         for (std::size_t i = 0; i < s.n_records(); ++i) h.emplace_back(i < 6 ? "b" : "a");
         s.set_data(oru::detail::internals(s)._data().with_column(fr::Series("h", fr::Column::from_strings(h))));
       },
       {"b", "b", "b", "b", "b", "b", "a", "a", "a", "a", "a", "a", "a", "a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sample s(recode_sample(), Design(kDesign));
    (void)s.estimation().mean("y");  // the index of the old labels is built and kept
    c.change(s);
    std::vector<std::string> labels;
    for (std::size_t i = 0; i < s.n_records(); ++i)
      labels.push_back(oru::detail::internals(s)._data().column("h").value(i).as_text());
    ASSERT_EQ(labels, c.labels);

    // The correction is keyed by the labels as they are now.
    Sample fresh(s.data(), Design(kDesign));
    EXPECT_EQ(s.fpc(), fresh.fpc());

    // R's numbers for the same data declared afresh.
    const Estimate mean = s.estimation().mean("y");
    EXPECT_NEAR(num(mean.estimates.at(0).est), ref.at("mean").first, 1e-12);
    EXPECT_NEAR(num(mean.estimates.at(0).se), ref.at("mean").second, 1e-9 * ref.at("mean").second);
    EXPECT_NEAR(num(s.estimation().total("y").estimates.at(0).se), ref.at("total").second,
                1e-9 * ref.at("total").second);
    const Table table = s.categorical().tabulate("cat");
    ASSERT_EQ(table.estimates().at(0).rowvar, "u");
    EXPECT_NEAR(num(table.estimates().at(0).se), ref.at("prop_u").second, 1e-9 * ref.at("prop_u").second);
    EXPECT_NEAR(num(s.categorical().ttest_one_group("y", Number(0.0)).estimates.at(0).se), ref.at("mean").second,
                1e-9 * ref.at("mean").second);
    GLM model = s.glm();
    model.fit("y", {.x = {"x"}, .tol = 1e-13});
    EXPECT_NEAR(model.coefs().at(0).se(), ref.at("glm_intercept").second, 1e-8 * ref.at("glm_intercept").second);
    EXPECT_NEAR(model.coefs().at(1).se(), ref.at("glm_x").second, 1e-8 * ref.at("glm_x").second);

    // Every road, over all rows and over a subset of them, as on the sample declared afresh.
    const std::vector<double> got = road_ses(s);
    const std::vector<double> want = road_ses(fresh);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], want[k], 1e-12 * want[k]) << "road " << k;
  }
}

TEST(FinitePopulationCorrection, FollowsNewPopulationSizes) {
  Sample s(recode_sample(), Design(kDesign));
  const double before = num(s.estimation().mean("y").estimates.at(0).se);
  // Stratum a now counts 30 PSUs instead of 5.
  std::vector<std::int64_t> N;
  for (const double v : oru::detail::internals(s)._data().to_doubles("N"))
    N.push_back(v == 5.0 ? 30 : static_cast<std::int64_t>(v));
  s.set_data(oru::detail::internals(s)._data().with_column(fr::Series("N", fr::Column::from_int64(N))));
  Sample fresh(s.data(), Design(kDesign));
  EXPECT_EQ(s.fpc(), fresh.fpc());
  const double after = num(s.estimation().mean("y").estimates.at(0).se);
  EXPECT_NE(after, before);
  EXPECT_DOUBLE_EQ(after, num(fresh.estimation().mean("y").estimates.at(0).se));
}

}  // namespace
}  // namespace oru::estimation_test
