// An estimate over no rows at all (an empty sample, or every row dropped for
// missing values) is refused with an error naming the variable, on the Taylor
// and the replicate road, with and without domains.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "oru/core/sample.hpp"
#include "oru/estimation/base.hpp"

namespace oru::estimation_test {
namespace {

using fr::Column;
using fr::Series;

/// The households' columns with no rows (`empty`), or with every income null.
fr::DataFrame no_usable_rows(bool empty) {
  const fr::DataFrame h = households();
  if (empty) return h.head(0);
  std::vector<std::optional<double>> income(h.height());
  return h.with_column(Series("income", Column::from_optional_doubles(income)));
}

TEST(EmptyAnalysis, EstimatesOverNoRowsAreRefusedNamingTheVariable) {
  struct DesignCase {
    std::string name;
    Design design;
  };
  const std::vector<DesignCase> designs{
      {"weights only", Design({.wgt = "w"})},
      {"strata and PSUs", taylor_design()},
      {"PSUs without strata", Design({.wgt = "w", .psu = "psu"})},
      {"replicates", replicate_design()},
  };
  using Call = std::function<Estimate(Estimation&, const ColumnsArg&, bool)>;
  struct CallCase {
    std::string name;
    Call call;
  };
  const std::vector<CallCase> calls{
      {"mean",
       [](Estimation& e, const ColumnsArg& by, bool d) { return e.mean("income", {.by = by, .drop_nulls = d}); }},
      {"total",
       [](Estimation& e, const ColumnsArg& by, bool d) { return e.total("income", {.by = by, .drop_nulls = d}); }},
      {"prop",
       [](Estimation& e, const ColumnsArg& by, bool d) { return e.prop("income", {.by = by, .drop_nulls = d}); }},
      {"ratio", [](Estimation& e, const ColumnsArg& by,
                   bool d) { return e.ratio("income", "expend", {.by = by, .drop_nulls = d}); }},
      {"median",
       [](Estimation& e, const ColumnsArg& by, bool d) { return e.median("income", {.by = by, .drop_nulls = d}); }},
  };
  for (const bool empty : {true, false}) {
    for (const DesignCase& dc : designs) {
      Sample s(no_usable_rows(empty), dc.design);
      for (const CallCase& cc : calls) {
        for (const ColumnsArg& by : {ColumnsArg(), ColumnsArg("region")}) {
          // An empty sample is refused whether or not missing values are dropped.
          for (const bool drop_nulls : empty ? std::vector<bool>{false, true} : std::vector<bool>{true}) {
            SCOPED_TRACE((empty ? "empty sample, " : "all rows dropped, ") + dc.name + ", " + cc.name +
                         (by.is_unset() ? "" : " by region") + (drop_nulls ? ", drop_nulls" : ""));
            Estimation e = s.estimation();
            const std::string msg = message_of<ValueError>([&] { (void)cc.call(e, by, drop_nulls); });
            EXPECT_NE(msg.find("'income'"), std::string::npos) << msg;
            EXPECT_NE(msg.find(empty ? "the sample has no rows" : "after dropping rows with missing values"),
                      std::string::npos)
                << msg;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace oru::estimation_test
