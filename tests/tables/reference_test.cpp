// Tables of a stratified clustered design and of a one-stage cluster design
// against reference numbers made offline with R's survey package
// (tests/data/tables/make_reference.R).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <string>

#include "estimation/csv.hpp"
#include "oru/categorical/base.hpp"
#include "oru/core/sample.hpp"
#include "engine/categorical/tabulation.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/utils/distributions.hpp"

namespace {

using oru::Table;
using oru::number_to_double;

std::string data_path(const std::string& file) { return std::string(ORU_TEST_DATA_DIR) + "/tables/" + file; }

// The file is read once, on the first call, into a function-local static that later calls and
// tests share. Column 0 is the key and column 1 the number; a repeated key keeps its last value,
// while a short row or a non-numeric value throws. If loading throws, the static stays unset and
// the next call tries again.
const std::map<std::string, double>& reference() {
  static const std::map<std::string, double> ref = [] {
    std::map<std::string, double> m;
    const auto text = oru::estimation_test::read_csv_text(data_path("tables_reference.csv"));
    for (const auto& row : text.rows) m[row.at(0)] = std::stod(row.at(1));
    return m;
  }();
  return ref;
}

// Keys join their parts with bars, design name first, such as "strat|prop|1|10". An absent key
// throws, so a misspelt key or a stale reference file fails the test instead of being compared
// with a default 0.
double ref_value(const std::string& key) {
  const auto it = reference().find(key);
  if (it == reference().end()) throw std::runtime_error("no reference value " + key);
  return it->second;
}

/// Relative agreement (absolute for a reference of 0).
void expect_rel(double got, double want, const std::string& what, double tol = 1e-8) {
  // The tolerance scales with the reference: 250 at 1e-8 allows 0.0000025. The factor of 1 for a
  // reference of 0 keeps the tolerance from shrinking to nothing. A result that is not a number
  // fails, because its difference is never within the tolerance.
  EXPECT_NEAR(got, want, tol * (want == 0.0 ? 1.0 : std::fabs(want))) << what;
}

// R's logit limits come from an iteratively fitted quasi-binomial model whose
// convergence criterion (1e-8 on the deviance) leaves differences of a few
// 1e-8 in the limits of small cells.
constexpr double kLogitTol = 1e-6;

// Any name other than "strat" falls through to the cluster design, so a further design needs its
// own branch here as well as its own reference keys.
oru::Design design_of(const std::string& name) {
  if (name == "strat") return oru::Design({.stratum = "stratum", .wgt = "w", .psu = "psu"});
  return oru::Design({.wgt = "w", .psu = "cluster"});
}

// The parameter is the design's name. It picks the design in design_of and is also the first part
// of every reference key, so the two uses must stay in step.
class ReferenceTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ReferenceTest, CellProportionsLimitsAndTestsAgree) {
  const std::string d = GetParam();
  oru::Sample s(oru::estimation_test::read_csv_frame(data_path("tables_data.csv")), design_of(d));
  const Table t = s.categorical().tabulate("r", "c");
  // Three row levels by four column levels give 12 cells. This is an ASSERT because the next
  // checks index the list directly.
  ASSERT_EQ(t.estimates().size(), 12U);
  // Row levels 1, 2, 3 and column levels 1, 2, 3, 10 in numeric order.
  EXPECT_EQ(t.estimates()[3].rowvar, "1");
  // Index 3 is the last cell of the first row. A text sort would put "10" straight after "1", at
  // index 1.
  EXPECT_EQ(t.estimates()[3].colvar, "10");
  // The key is built from the cell's own labels, so this loop checks values whatever order the
  // cells come in; order is pinned by the two checks before it.
  for (const auto& cell : t.estimates()) {
    const std::string key = cell.rowvar + "|" + cell.colvar;
    expect_rel(number_to_double(cell.est), ref_value(d + "|prop|" + key), key + " est");
    expect_rel(number_to_double(cell.se), ref_value(d + "|prop_se|" + key), key + " se");
    expect_rel(number_to_double(cell.lci), ref_value(d + "|logit_lci|" + key), key + " lci", kLogitTol);
    expect_rel(number_to_double(cell.uci), ref_value(d + "|logit_uci|" + key), key + " uci", kLogitTol);
  }
  const oru::TableStats& st = *t.stats();
  expect_rel(number_to_double(st.pearson_unadj.value()), ref_value(d + "|pearson_x2"), "X2");
  // The degrees of freedom are (3 - 1) x (4 - 1) = 6. They must be held as the integer alternative
  // of the variant, otherwise std::get throws.
  EXPECT_EQ(std::get<std::int64_t>(st.pearson_unadj.df()), 6);
  expect_rel(number_to_double(st.lr_unadj.value()), ref_value(d + "|lr_g2"), "G2");
  expect_rel(number_to_double(st.pearson_adj->value()), ref_value(d + "|F"), "F");
  expect_rel(number_to_double(st.pearson_adj->df_num()), ref_value(d + "|F_ndf"), "ndf");
  expect_rel(number_to_double(st.pearson_adj->df_den()), ref_value(d + "|F_ddf"), "ddf");
  expect_rel(number_to_double(st.pearson_adj->p_value()), ref_value(d + "|F_p"), "F p");
  expect_rel(number_to_double(st.lr_adj->value()), ref_value(d + "|lr_F"), "LR F");
  expect_rel(number_to_double(st.lr_adj->p_value()), ref_value(d + "|lr_F_p"), "LR F p");
  // The first-order form: X2 over the mean generalised design effect.
  const double mean_deff = number_to_double(st.pearson_unadj.value()) / number_to_double(st.pearson_adj->value()) / 6.0;
  // F is X2 / (6 x mean design effect), so the effect is recovered by division. With X2 = 12 and F
  // = 1.6 it is 12 / 1.6 / 6 = 1.25, and the statistic referred to chi-square with 6 degrees of
  // freedom is 12 / 1.25 = 9.6, which is 6F.
  expect_rel(oru::dist::chi2_sf(number_to_double(st.pearson_unadj.value()) / mean_deff, 6.0), ref_value(d + "|Chisq_p"),
             "first-order p");
}

TEST_P(ReferenceTest, CellTotalsPercentagesAndCountsAgree) {
  const std::string d = GetParam();
  oru::Sample s(oru::estimation_test::read_csv_frame(data_path("tables_data.csv")), design_of(d));
  const Table counts = s.categorical().tabulate("r", "c", {.units = oru::TableUnits::COUNT});
  const Table pct = s.categorical().tabulate("r", "c", {.units = oru::TableUnits::PERCENT});
  const Table scaled = s.categorical().tabulate("r", "c", {.count_total = 5000.0});
  const double tq = ref_value(d + "|tq");
  // One index walks all three tables, which relies on the units leaving the cell order unchanged.
  // The key comes from the count table alone.
  for (std::size_t i = 0; i < counts.estimates().size(); ++i) {
    const auto& c = counts.estimates()[i];
    const std::string key = c.rowvar + "|" + c.colvar;
    const double total = ref_value(d + "|total|" + key);
    const double total_se = ref_value(d + "|total_se|" + key);
    expect_rel(number_to_double(c.est), total, key + " total");
    expect_rel(number_to_double(c.se), total_se, key + " total se");
    // Totals have symmetric limits, unlike the logit limits of proportions: a total of 200 with
    // standard error 10 and a multiplier of 2 gives 180 and 220.
    expect_rel(number_to_double(c.lci), total - tq * total_se, key + " total lci");
    expect_rel(number_to_double(c.uci), total + tq * total_se, key + " total uci");
    // Percentages and scaled counts are the proportions, limits and all, scaled.
    for (const auto& [tbl, f] : {std::pair{&pct, 100.0}, std::pair{&scaled, 5000.0}}) {
      const auto& p = tbl->estimates()[i];
      // A proportion of 0.12 becomes 12 as a percentage and 600 under a count total of 5000. The
      // tolerance is relative, so the same one serves both scales.
      expect_rel(number_to_double(p.est), f * ref_value(d + "|prop|" + key), key + " scaled est");
      expect_rel(number_to_double(p.se), f * ref_value(d + "|prop_se|" + key), key + " scaled se");
      expect_rel(number_to_double(p.lci), f * ref_value(d + "|logit_lci|" + key), key + " scaled lci", kLogitTol);
      expect_rel(number_to_double(p.uci), f * ref_value(d + "|logit_uci|" + key), key + " scaled uci", kLogitTol);
    }
  }
  // The tests are those of the proportions whatever the units.
  const oru::TableStats a = *pct.stats();
  // The statistics are copied into a value because the table they come from is a temporary that
  // dies at the end of this statement; a reference into it would dangle.
  const oru::TableStats b = *s.categorical().tabulate("r", "c").stats();
  expect_rel(number_to_double(a.pearson_unadj.value()), number_to_double(b.pearson_unadj.value()), "X2", 1e-12);
  expect_rel(number_to_double(a.lr_adj->value()), number_to_double(b.lr_adj->value()), "LR F", 1e-12);
  expect_rel(number_to_double(a.pearson_adj->df_den()), number_to_double(b.pearson_adj->df_den()), "ddf", 1e-12);
}

// A one-way table has no second variable to test against, so it carries no statistics and its
// cells have an empty column label.
TEST_P(ReferenceTest, OneWayProportionsAgree) {
  const std::string d = GetParam();
  oru::Sample s(oru::estimation_test::read_csv_frame(data_path("tables_data.csv")), design_of(d));
  const Table t = s.categorical().tabulate("r");
  EXPECT_FALSE(t.stats().has_value());
  ASSERT_EQ(t.estimates().size(), 3U);
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string k = std::to_string(i + 1);
    EXPECT_EQ(t.estimates()[i].rowvar, k);
    EXPECT_EQ(t.estimates()[i].colvar, "");
    expect_rel(number_to_double(t.estimates()[i].est), ref_value(d + "|oneway_prop|" + k), "one-way est " + k);
    expect_rel(number_to_double(t.estimates()[i].se), ref_value(d + "|oneway_prop_se|" + k), "one-way se " + k);
  }
}

// Each TEST_P above runs once per name, giving six tests. The names must match the prefixes in the
// reference file; "clus" reaches the cluster design through the fallthrough in design_of.
INSTANTIATE_TEST_SUITE_P(Designs, ReferenceTest, ::testing::Values("strat", "clus"));

TEST(ReferenceCovariance, EngineCovarianceMatchesTheCellVcov) {
  // The test step's statistics are unchanged when it is handed the reference
  // covariance in place of the engine's own: the two agree.
  oru::Sample s(oru::estimation_test::read_csv_frame(data_path("tables_data.csv")), design_of("strat"));
  const Table t = s.categorical().tabulate("r", "c");
  const auto& cells = t.estimates();
  // The matrix is row-major and follows the order of the cells, so row i and column i both belong
  // to cells[i]. Filling it by label keeps that true whatever order the reference file uses.
  oru::Matrix v(cells.size(), cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i)
    for (std::size_t j = 0; j < cells.size(); ++j)
      v.data[i * cells.size() + j] = ref_value("strat|vcov|" + cells[i].rowvar + "|" + cells[i].colvar + "|" +
                                         cells[j].rowvar + "|" + cells[j].colvar);
  const auto data = oru::estimation_test::read_csv_frame(data_path("tables_data.csv"));
  const auto strata = oru::engine::estimation::Labels::from(data.column("stratum").column().values<std::int64_t>());
  // Unit numbers may repeat between strata, so stratum and unit are merged into one code: stratum
  // 2, unit 3 becomes 23. The codes stay distinct only while unit numbers are 0 to 9, since
  // stratum 1, unit 12 would also give 22, the code of stratum 2, unit 2.
  std::vector<std::int64_t> units;
  for (std::size_t i = 0; i < data.height(); ++i)
    units.push_back(data.column("stratum").column().values<std::int64_t>()[i] * 10 +
                    data.column("psu").column().values<std::int64_t>()[i]);
  const auto psu = oru::engine::estimation::Labels::from(std::span<const std::int64_t>(units));
  const oru::TableStats st = oru::engine::categorical::_rao_scott_adjustments(
      {.cell_rows = cells,
       .tbl_est_cov_prop = v,
       .unique_rows = {"1", "2", "3"},
       .unique_cols = {"1", "2", "3", "10"},
       .n_obs = data.height(),
       .stratum = strata,
       .psu = psu});
  expect_rel(number_to_double(st.pearson_adj->value()), ref_value("strat|F"), "F");
  expect_rel(number_to_double(st.pearson_adj->df_num()), ref_value("strat|F_ndf"), "ndf");
  expect_rel(number_to_double(st.lr_adj->value()), ref_value("strat|lr_F"), "LR F");

  // The cells in reverse order, with the covariance's rows and columns alike.
  const std::size_t K = cells.size();
  std::vector<oru::CellEst> reversed(cells.rbegin(), cells.rend());
  oru::Matrix vr(K, K);
  // Reversing the cells means reversing both axes. With K = 12, entry (0, 1) of the new matrix is
  // entry (11, 10) of the old one, at index 11 x 12 + 10 = 142.
  for (std::size_t i = 0; i < K; ++i)
    for (std::size_t j = 0; j < K; ++j) vr.data[i * K + j] = v.data[(K - 1 - i) * K + (K - 1 - j)];
  // The level lists keep their original order while the cells are reversed, so equal results show
  // that cells are placed by their labels and not by their position.
  const oru::TableStats rs = oru::engine::categorical::_rao_scott_adjustments({.cell_rows = reversed,
                                                                               .tbl_est_cov_prop = vr,
                                                                               .unique_rows = {"1", "2", "3"},
                                                                               .unique_cols = {"1", "2", "3", "10"},
                                                                               .n_obs = data.height(),
                                                                               .stratum = strata,
                                                                               .psu = psu});
  expect_rel(number_to_double(rs.pearson_adj->value()), number_to_double(st.pearson_adj->value()), "F reordered",
             1e-10);
  expect_rel(number_to_double(rs.lr_adj->df_den()), number_to_double(st.lr_adj->df_den()), "ddf reordered", 1e-10);
  expect_rel(number_to_double(rs.pearson_unadj.value()), number_to_double(st.pearson_unadj.value()),
             "X2 reordered", 1e-12);
}

}  // namespace
