// The tests of independence of two-way tables with and without empty cells
// against reference numbers made offline with R's survey package
// (tests/data/tables/make_empty_cells_reference.R): X2, G2 and the design
// effects are taken over the full grid of row by column levels, an empty
// cell counting with proportion 0.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <vector>
#include <string>

#include "estimation/csv.hpp"
#include "oru/categorical/base.hpp"
#include "oru/core/sample.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/utils/distributions.hpp"

namespace {

using oru::number_to_double;

std::string empty_cells_path(const std::string& file) { return std::string(ORU_TEST_DATA_DIR) + "/tables/" + file; }

// Looks up one reference value by a key of the form "case|quantity", such as "small|x2". The file
// is read on the first call and kept for later ones; if a key came twice, the later row would
// stand.
double empty_cells_ref(const std::string& key) {
  static const std::map<std::string, double> ref = [] {
    std::map<std::string, double> m;
    const auto text = oru::estimation_test::read_csv_text(empty_cells_path("empty_cells_reference.csv"));
    // at() and stod throw on a short row or a text that is not a number, so a damaged file ends
    // the test instead of supplying zeros.
    for (const auto& row : text.rows) m[row.at(0)] = std::stod(row.at(1));
    return m;
  }();
  const auto it = ref.find(key);
  // A misspelt key must not pass for a reference of 0, so it throws and names itself.
  if (it == ref.end()) throw std::runtime_error("no reference value " + key);
  return it->second;
}

TEST(EmptyCellsReference, BothTestsAgreeWithAndWithoutEmptyCells) {
  struct Case {
    const char* key;
    const char* file;
    oru::Design design;
    const char* row;
    const char* col;
  };
  const oru::Design strat({.stratum = "stratum", .wgt = "w", .psu = "psu"});
  const oru::Design clus({.wgt = "w", .psu = "cluster"});
  // The larger file is used under two designs, stratified and clustered, and with two column
  // variables, so a disagreement can be traced to the design or to the empty cells.
  const std::vector<Case> cases{
      {"small", "empty_cells_small.csv", oru::Design({.stratum = "st", .wgt = "w", .psu = "psu"}), "f", "b"},
      {"strat_full", "empty_cells_data.csv", strat, "r", "c"},
      {"strat_sparse", "empty_cells_data.csv", strat, "r", "cs"},
      {"clus_full", "empty_cells_data.csv", clus, "r", "c"},
      {"clus_sparse", "empty_cells_data.csv", clus, "r", "cs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    oru::Sample s(oru::estimation_test::read_csv_frame(empty_cells_path(c.file)), c.design);
    const oru::Table t = s.categorical().tabulate(c.row, c.col);
    const std::string k = std::string(c.key) + "|";
    // Only the cells that hold records are shown.
    EXPECT_EQ(static_cast<double>(t.estimates().size()), empty_cells_ref(k + "cells"));
    const oru::TableStats& st = *t.stats();
    auto expect_rel = [](double got, double want, const char* what) {
      // The bound is relative because the quantities range from p-values to test statistics.
      EXPECT_NEAR(got, want, 1e-8 * std::fabs(want)) << what;
    };
    expect_rel(number_to_double(st.pearson_unadj.value()), empty_cells_ref(k + "x2"), "X2");
    expect_rel(number_to_double(st.lr_unadj.value()), empty_cells_ref(k + "g2"), "G2");
    // The two adjusted tests share their degrees of freedom, so both are held to the same pair of
    // reference values.
    for (const auto* adj : {&*st.pearson_adj, &*st.lr_adj}) {
      expect_rel(number_to_double(adj->df_num()), empty_cells_ref(k + "ndf"), "ndf");
      expect_rel(number_to_double(adj->df_den()), empty_cells_ref(k + "ddf"), "ddf");
    }
    expect_rel(number_to_double(st.pearson_adj->value()), empty_cells_ref(k + "F"), "F");
    expect_rel(number_to_double(st.pearson_adj->p_value()), empty_cells_ref(k + "F_p"), "F p");
    expect_rel(number_to_double(st.lr_adj->value()), empty_cells_ref(k + "lr_F"), "LR F");
    expect_rel(number_to_double(st.lr_adj->p_value()), empty_cells_ref(k + "lr_F_p"), "LR F p");
    // The first-order form: X2 over the mean generalised design effect.
    const double df = static_cast<double>(std::get<std::int64_t>(st.pearson_unadj.df()));
    const double x2 = number_to_double(st.pearson_unadj.value());
    // F is X2 / (df * mean design effect), solved here for the mean design effect. With X2 = 12, F
    // = 3 and df = 2 it is 12 / 3 / 2 = 2, and the corrected statistic below is 12 / 2 = 6.
    const double mean_deff = x2 / number_to_double(st.pearson_adj->value()) / df;
    expect_rel(oru::dist::chi2_sf(x2 / mean_deff, df), empty_cells_ref(k + "Chisq_p"), "first-order p");
  }
}

}  // namespace
