// The degrees of freedom that jackknife and BRR replicate weights record
// count only the units and strata that hold weight: one sample with and
// without a stratum of records of weight 0 gives the same mean, standard
// error, degrees of freedom and limits, as R's survey package gives them
// (tests/data/weighting/make_replicate_df.R).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/sample_internals.hpp"
#include "estimation/csv.hpp"
#include "oru/core/sample.hpp"
#include "oru/estimation/base.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/weighting/base.hpp"
#include "fixtures.hpp"

namespace oru_weighting_test::replicate_df {

namespace fr = oru::frame;
using oru::Design;
using oru::Sample;

namespace {

std::string path(const std::string& file) { return std::string(ORU_TEST_DATA_DIR) + "/weighting/" + file; }

/// The 24 records of the "base" set, and those of `set` when it is another.
Sample sample(const std::string& set) {
  const fr::DataFrame all = oru::estimation_test::read_csv_frame(path("replicate_df_data.csv"));
  const fr::Column& sets = all.column("set").column();
  std::vector<std::size_t> rows;
  for (std::size_t i = 0; i < all.height(); ++i)
    if (sets.str(i) == "base" || sets.str(i) == set) rows.push_back(i);
  return Sample(all.take(rows), Design({.stratum = "stratum", .wgt = "w", .psu = "psu"}));
}

/// R's figure `column` for `method` on `set`.
double reference(const std::string& method, const std::string& set, const std::string& column) {
  static const fr::DataFrame ref = oru::estimation_test::read_csv_frame(path("replicate_df.csv"));
  for (std::size_t i = 0; i < ref.height(); ++i)
    if (ref.column("method").value(i).as_text() == method && ref.column("set").value(i).as_text() == set)
      return ref.column(column).value(i).as_real();
  throw std::runtime_error("no reference " + method + " " + set);
}

double num(const oru::Number& v) { return oru::number_to_double(v); }

}  // namespace

TEST(ReplicateDegreesOfFreedom, StratumOfWeightZeroAddsNoneAsInR) {
  struct Case {
    std::string method;
    std::function<void(Sample&)> create;
  };
  const std::vector<Case> cases{
      {"JK", [](Sample& s) { s.weighting().create_jk_wgts(); }},
      {"BRR", [](Sample& s) { s.weighting().create_brr_wgts(); }},
      {"Fay", [](Sample& s) { s.weighting().create_brr_wgts(std::nullopt, {.fay_coef = 0.5}); }},
  };
  for (const Case& c : cases)
    for (const std::string set : {"base", "zero"}) {
      SCOPED_TRACE(c.method + " " + set);
      Sample s = sample(set);
      c.create(s);
      const auto want_df = static_cast<std::int64_t>(reference(c.method, set, "df"));
      EXPECT_EQ(oru::detail::internals(s)._design().rep_wgts()->df(), want_df);
      const oru::Estimate e = s.estimation().mean("y");
      EXPECT_EQ(e.degrees_freedom, want_df);
      const oru::ParamEst& row = e.estimates.at(0);
      EXPECT_NEAR(num(row.est), reference(c.method, set, "mean"), 1e-9);
      EXPECT_NEAR(num(row.se), reference(c.method, set, "se"), 1e-9);
      EXPECT_NEAR(num(row.lci), reference(c.method, set, "lci"), 1e-9);
      EXPECT_NEAR(num(row.uci), reference(c.method, set, "uci"), 1e-9);
    }
}

// A design in which a single unit holds weight has no degree of freedom to
// count; the record keeps one, the floor of the Taylor limits, rather than
// refusing to create the replicates.
TEST(ReplicateDegreesOfFreedom, OneUnitOfWeightKeepsOne) {
  struct Case {
    std::string name;
    Design design;
    std::function<void(Sample&)> create;
  };
  const std::vector<Case> cases{
      {"JK unstratified", Design({.wgt = "w", .psu = "u"}), [](Sample& s) { s.weighting().create_jk_wgts(); }},
      {"JK stratified", Design({.stratum = "h", .wgt = "w", .psu = "u"}),
       [](Sample& s) { s.weighting().create_jk_wgts(); }},
      {"BRR", Design({.stratum = "h", .wgt = "w", .psu = "u"}),
       [](Sample& s) { s.weighting().create_brr_wgts(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sample s(table(R"({"h": [1, 1, 1, 2, 2], "u": [1, 1, 2, 3, 4],
                       "w": [2.0, 3.0, 0.0, 0.0, 0.0]})"),
             c.design);
    c.create(s);
    EXPECT_EQ(oru::detail::internals(s)._design().rep_wgts()->df(), 1);
  }
}

}  // namespace oru_weighting_test::replicate_df
