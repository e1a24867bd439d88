// The Table record: construction checks, presentation settings, copies,
// exports and the wide cross-tab view.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "categorical/table_access.hpp"
#include "categorical/table_display.hpp"
#include "oru/categorical/table.hpp"
#include "oru/errors/method_errors.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/dataframe.hpp"

namespace {

using oru::Category;
using oru::CellEst;
using oru::Table;
using oru::detail::TableAccess;
using oru::TableArgs;
using oru::TableType;

// The default se, cv, lci and uci are part of the expected texts further down, such as "0.512 ±
// 0.031" and "[0.450, 0.574]" in the composed cells, so changing a default here breaks those
// literals.
CellEst cell(std::string row, std::string col, double est, double se = 0.031, double cv = 6.09, double lci = 0.45,
             double uci = 0.574) {
  return CellEst{.rowvar = std::move(row), .colvar = std::move(col), .est = est, .se = se, .cv = cv, .lci = lci,
                 .uci = uci};
}

// Leaves lr_adj empty so that the export test meets a null statistic beside filled ones. The
// chi-square degrees of freedom are an integer and the F ones are doubles, which shows in the
// dumped JSON as 1 against 1.0.
oru::TableStats some_stats() {
  return oru::TableStats{.pearson_unadj = oru::ChiSquare(std::int64_t{1}, 2.5, 0.11),
                         .pearson_adj = oru::FDist(1.0, 9.0, 2.0, 0.19),
                         .lr_unadj = oru::ChiSquare(std::int64_t{1}, 2.6, 0.1),
                         .lr_adj = std::nullopt};
}

// Turns the outcome of a call into one string, code then detail, so that a list of cases can
// compare refusals and successes with the same EXPECT_EQ. Only MethodError is caught; another
// exception type escapes and fails the test.
template <class F>
std::string method_error_code(F&& fn) {
  try {
    fn();
  } catch (const oru::MethodError& e) {
    return e.code() + " " + e.detail();
  }
  return "no error";
}

TEST(TableRecord, ConstructionChecks) {
  struct Case {
    const char* name;
    TableArgs args;
    std::string want;  // code and detail, or "no error"
  };
  // Both ends of the alpha range are excluded: 0 and 1 are refused, while 1e-9 and 0.999 pass. NaN
  // has its own case because it compares false with every number, so a test for "too low or too
  // high" alone would let it through. The last case breaks two rules at once, alpha 2.0 and a
  // missing colvar, and fixes which one is reported.
  const std::vector<Case> cases{
      {"alpha 0", {.rowvar = "a", .alpha = 0.0}, "INVALID_RANGE Parameter 'alpha' is out of range."},
      {"alpha 1", {.rowvar = "a", .alpha = 1.0}, "INVALID_RANGE Parameter 'alpha' is out of range."},
      {"alpha negative", {.rowvar = "a", .alpha = -0.1}, "INVALID_RANGE Parameter 'alpha' is out of range."},
      {"alpha nan", {.rowvar = "a", .alpha = NAN}, "INVALID_RANGE Parameter 'alpha' is out of range."},
      {"alpha tiny", {.rowvar = "a", .alpha = 1e-9}, "no error"},
      {"alpha 0.999", {.rowvar = "a", .alpha = 0.999}, "no error"},
      {"one-way with empty colvar", {.type = TableType::ONE_WAY, .rowvar = "a", .colvar = ""},
       "METHOD_NOT_APPLICABLE 'TableType.ONE_WAY' cannot be used here: ONE_WAY tables must have colvar=None."},
      {"two-way without colvar", {.type = TableType::TWO_WAY, .rowvar = "a"},
       "METHOD_NOT_APPLICABLE 'TableType.TWO_WAY' cannot be used here: TWO_WAY tables must have a non-empty colvar."},
      {"two-way with empty colvar", {.type = TableType::TWO_WAY, .rowvar = "a", .colvar = ""},
       "METHOD_NOT_APPLICABLE 'TableType.TWO_WAY' cannot be used here: TWO_WAY tables must have a non-empty colvar."},
      {"alpha reported first", {.type = TableType::TWO_WAY, .rowvar = "a", .alpha = 2.0},
       "INVALID_RANGE Parameter 'alpha' is out of range."},
  };
  for (const auto& c : cases) EXPECT_EQ(method_error_code([&] { Table t(c.args); }), c.want) << c.name;

  // The cases above compare only code and detail; the remaining fields of the error are checked
  // here. FAIL() leaves the test at once if the constructor does not throw.
  try {
    Table t({.rowvar = "a", .alpha = 0.0});
    FAIL();
  } catch (const oru::MethodError& e) {
    EXPECT_EQ(e.where(), "Table.__init__");
    EXPECT_EQ(e.hint(), "Alpha is a probability; try something like 0.05.");
    EXPECT_EQ(e.expected(), "0.0 < alpha < 1.0");
  }
  try {
    // No alpha is given, so the default of 0.05 passes its check and the error comes from the
    // missing colvar.
    Table t({.type = TableType::TWO_WAY, .rowvar = "a"});
    FAIL();
  } catch (const oru::MethodError& e) {
    EXPECT_EQ(e.hint(), "Pass the column name used for columns in the cross-tab.");
    EXPECT_EQ(e.param(), "colvar");
  }
}

TEST(TableRecord, ClassConstructorsAndDefaults) {
  const Table one = Table::one_way({.rowvar = "region"});
  EXPECT_EQ(one.type(), TableType::ONE_WAY);
  EXPECT_FALSE(one.colvar().has_value());
  EXPECT_TRUE(one.estimates().empty());
  // One assertion covers three optionals: it fails as soon as one of them holds a value, even an
  // empty list.
  EXPECT_FALSE(one.stats() || one.rowvals() || one.colvals());
  EXPECT_EQ(one.alpha(), 0.05);
  EXPECT_FALSE(one.is_crosstab());
  EXPECT_TRUE(std::holds_alternative<std::monostate>(one.decimals()));
  EXPECT_FALSE(one.print_width());
  EXPECT_TRUE(Table::two_way({.rowvar = "a", .colvar = "b"}).is_crosstab());
  EXPECT_THROW((void)Table::two_way({.rowvar = "a", .colvar = ""}), oru::MethodError);
  // An empty level list stays a list.
  EXPECT_TRUE(Table::one_way({.rowvar = "a", .rowvals = std::vector<Category>{}}).rowvals()->empty());
}

TEST(TableRecord, PresentationSettings) {
  // The same table goes through the whole sequence, so each expectation depends on the settings
  // left by the calls before it.
  Table t = Table::one_way({.rowvar = "a"});
  t.set_decimals(2);
  EXPECT_EQ(std::get<int>(t.decimals()), 2);
  t.set_decimals(oru::DecimalsMap{{"est", 1}, {"other", 9}});
  EXPECT_EQ(std::get<oru::DecimalsMap>(t.decimals()).at("other"), 9);  // stored as given
  // The resolved map holds just the five cell statistics: est keeps its 1, the four keys not set
  // take the fallback 4, and the stored key "other" is left out.
  EXPECT_EQ(TableAccess::_decimals_map(t, 4), (oru::DecimalsMap{{"est", 1}, {"se", 4}, {"cv", 4}, {"lci", 4}, {"uci", 4}}));

  // A base number with overrides is expanded when stored: all five keys are written with 2, then
  // cv is replaced by 3.
  t.set_decimals(2, {{"cv", 3}});
  EXPECT_EQ(std::get<oru::DecimalsMap>(t.decimals()),
            (oru::DecimalsMap{{"est", 2}, {"se", 2}, {"cv", 3}, {"lci", 2}, {"uci", 2}}));
  // One unknown key refuses the whole call, even with the valid est beside it.
  EXPECT_THROW(t.set_decimals(std::nullopt, {{"est", 1}, {"deff", 2}}), oru::ValueError);
  try {
    t.set_decimals(std::nullopt, {{"deff", 2}});
  } catch (const oru::ValueError& e) {
    EXPECT_STREQ(e.what(), "Unknown key 'deff'; allowed: ('est', 'se', 'cv', 'lci', 'uci')");
  }
  EXPECT_EQ(std::get<oru::DecimalsMap>(t.decimals()).at("cv"), 3);  // unchanged after the failure
  // Without a base number the overrides are stored as they are. The size of 2 shows that they are
  // neither expanded to five keys nor merged into the earlier map, which held cv = 3.
  t.set_decimals(std::nullopt, {{"est", 0}, {"se", 1}});
  EXPECT_EQ(std::get<oru::DecimalsMap>(t.decimals()).size(), 2U);
  // No base and no overrides clears the setting, so the table is back to having no decimals of its
  // own.
  t.set_decimals(std::nullopt, {});
  EXPECT_TRUE(std::holds_alternative<std::monostate>(t.decimals()));

  // 21 is the smallest width accepted: 20 is refused, and the refused call leaves the earlier 21
  // in place.
  t.set_print_width(21);
  EXPECT_EQ(t.print_width(), 21);
  EXPECT_THROW(t.set_print_width(20), oru::ValueError);
  EXPECT_EQ(t.print_width(), 21);
  t.set_print_width(std::nullopt);
  EXPECT_FALSE(t.print_width());
  // style: the decimals are kept although the width then fails.
  EXPECT_THROW(t.style({.decimals = oru::DecimalsSetting(2), .print_width = 10}), oru::ValueError);
  // The decimals were cleared further up, so this 2 can only come from the style call that threw.
  EXPECT_EQ(std::get<int>(t.decimals()), 2);
}

TEST(TableRecord, DecimalsMapFallsBackToTheClassSetting) {
  // Table::DECIMALS is shared by all tables in the process. Resetting it in a destructor also
  // covers an early exit from the test; otherwise the 3 set below would leak into tests that run
  // later.
  struct Restore {
    ~Restore() { Table::DECIMALS.set(std::monostate{}); }
  } restore;
  Table t = Table::one_way({.rowvar = "a"});
  // Neither the table nor the class has a setting here, so the fallback argument fills every key.
  EXPECT_EQ(TableAccess::_decimals_map(t, 5).at("uci"), 5);
  // A class map may be partial: se takes its 2 and the other keys take the fallback 4.
  Table::DECIMALS.set(oru::DecimalsMap{{"se", 2}});
  EXPECT_EQ(TableAccess::_decimals_map(t, 4), (oru::DecimalsMap{{"est", 4}, {"se", 2}, {"cv", 4}, {"lci", 4}, {"uci", 4}}));
  Table::DECIMALS.set(3);
  t.set_decimals(oru::DecimalsMap{{"cv", 1}});  // a table setting replaces the class setting as a whole
  // The class setting of 3 appears nowhere in the result: keys missing from the table's own map go
  // straight to the fallback 4.
  EXPECT_EQ(TableAccess::_decimals_map(t, 4), (oru::DecimalsMap{{"est", 4}, {"se", 4}, {"cv", 1}, {"lci", 4}, {"uci", 4}}));
  // Zero decimals is a real setting and must not be mistaken for "not set", which would give 4
  // below.
  t.set_decimals(0);
  EXPECT_EQ(TableAccess::_decimals_map(t, 4).at("est"), 0);
}

TEST(TableRecord, CellFromEstimateRow) {
  struct Case {
    std::optional<Category> level;
    std::string row;
    std::string col;
  };
  // A text level is split at "__by__": one part fills the row, two fill row and column, and three
  // leave both empty. A trailing separator gives an empty column. A missing level and an integer
  // level also leave both labels empty.
  const std::vector<Case> cases{{Category("North"), "North", ""},      {Category("North__by__Urban"), "North", "Urban"},
                                {Category("a__by__b__by__c"), "", ""}, {Category("North__by__"), "North", ""},
                                {Category(""), "", ""},                {std::nullopt, "", ""},
                                {Category(3), "", ""}};
  for (const auto& c : cases) {
    // The five numbers all differ, so a neighbouring field copied into uci by mistake would show.
    const oru::ParamEst p{.y = "y", .y_level = c.level, .est = 0.5, .se = 0.1, .cv = 0.2, .lci = 0.3, .uci = 0.7};
    const CellEst got = CellEst::from_param(p);
    EXPECT_EQ(got.rowvar, c.row);
    EXPECT_EQ(got.colvar, c.col);
    EXPECT_EQ(oru::number_to_double(got.uci), 0.7);
  }
  // Comparing the dumped text fixes the key order as well as the values, and shows that est is
  // exported unrounded.
  EXPECT_EQ(cell("a", "", 0.1234567).to_dict().dump(),
            R"({"rowvar":"a","colvar":"","est":0.1234567,"se":0.031,"cv":6.09,"lci":0.45,"uci":0.574})");
}

TEST(TableRecord, CopiesUpdateAndFill) {
  Table src = Table::two_way({.rowvar = "r", .colvar = "c", .estimates = {cell("a", "x", 0.5)},
                              .rowvals = std::vector<Category>{"a"}});
  // Set only so that the copy below can show that these two settings are dropped.
  src.set_decimals(2).set_print_width(40);

  const Table same = src.update();
  EXPECT_EQ(same.estimates(), src.estimates());
  EXPECT_TRUE(std::holds_alternative<std::monostate>(same.decimals()));  // presentation is not carried
  EXPECT_FALSE(same.print_width());

  // An omitted field keeps the source's value, while oru::unset clears it: row levels become
  // absent and estimates become empty. Clearing colvar is refused, because a two-way table cannot
  // exist without one.
  EXPECT_FALSE(src.update({.rowvals = oru::unset}).rowvals());
  EXPECT_TRUE(src.update({.estimates = oru::unset}).estimates().empty());
  EXPECT_THROW((void)src.update({.colvar = oru::unset}), oru::MethodError);
  EXPECT_EQ(src.update({.rowvar = std::string("rr"), .alpha = 0.1}).alpha(), 0.1);

  // fill_missing fills only unset fields; rowvar and alpha are replaced.
  const Table filled = src.fill_missing({.rowvar = std::string("z"),
                                         .estimates = std::vector<CellEst>{},
                                         .stats = some_stats(),
                                         .rowvals = std::vector<Category>{"b"},
                                         .colvals = std::vector<Category>{"x"},
                                         .alpha = 0.2});
  // The source already has one cell and row level "a", so the empty cell list and "b" are ignored.
  // It has no stats or column levels, so those are taken from the arguments.
  EXPECT_EQ(filled.rowvar(), "z");
  EXPECT_EQ(filled.estimates().size(), 1U);
  EXPECT_TRUE(filled.stats().has_value());
  EXPECT_EQ(*filled.rowvals(), std::vector<Category>{"a"});
  EXPECT_EQ(*filled.colvals(), std::vector<Category>{"x"});
  EXPECT_EQ(filled.alpha(), 0.2);
  // A one-way table has no colvar, yet filling one in is an error, since the result would break
  // the one-way rule.
  EXPECT_THROW((void)Table::one_way({.rowvar = "a"}).fill_missing({.colvar = std::string("c")}), oru::MethodError);

  // Cells are appended, never merged.
  const Table added = src.add_estimate(cell("a", "x", 0.5)).add_param(
      oru::ParamEst{.y = "y", .y_level = Category("b__by__y"), .est = 0.1, .se = 0.0, .cv = 0.0, .lci = 0, .uci = 0});
  // The source's cell, an identical second one and the converted estimate make three. The label
  // "b__by__y" puts "y" in the column.
  ASSERT_EQ(added.estimates().size(), 3U);
  EXPECT_EQ(added.estimates()[2].colvar, "y");
  EXPECT_EQ(src.extend_estimates({cell("q", "w", 1), cell("e", "r", 2)}).estimates().back().rowvar, "e");

  // Passing nullopt means different things in the two setters: set_stats clears the statistics,
  // whereas set_levels leaves that side's levels as they were, so the rows stay {"a"}.
  EXPECT_FALSE(src.set_stats(some_stats()).set_stats(std::nullopt).stats());
  EXPECT_EQ(*src.set_levels(std::nullopt, std::vector<Category>{1, 2}).rowvals(), std::vector<Category>{"a"});
  EXPECT_EQ(src.set_levels(std::nullopt, std::vector<Category>{1, 2}).colvals()->size(), 2U);
}

TEST(TableRecord, Exports) {
  const Table t = Table::two_way({.rowvar = "r", .colvar = "c", .estimates = {cell("a", "x", 0.5), cell("b", "y", 0.25)},
                                  .stats = some_stats(), .rowvals = std::vector<Category>{"a", "b"}, .alpha = 0.1});
  const auto recs = t.to_records();
  ASSERT_EQ(recs.size(), 2U);
  // By default each record is the cell's own dictionary with the table type and alpha appended;
  // passing false leaves these two out.
  EXPECT_EQ(recs[1].dump(),
            R"({"rowvar":"b","colvar":"y","est":0.25,"se":0.031,"cv":6.09,"lci":0.45,"uci":0.574,"table_type":"Two-Way","alpha":0.1})");
  EXPECT_EQ(t.to_records(false)[0], t.estimates()[0].to_dict());

  const oru::frame::DataFrame df = t.to_frame();
  // The frame has no cv column, although the records do.
  EXPECT_EQ(df.columns(),
            (std::vector<std::string>{"rowvar", "colvar", "est", "se", "lci", "uci", "table_type", "alpha"}));
  EXPECT_EQ(df.height(), 2U);
  // Without cells the frame has no columns at all, rather than empty ones.
  EXPECT_EQ(Table::one_way({.rowvar = "a"}).to_frame().width(), 0U);

  const nlohmann::ordered_json j = t.to_dict();
  // The dictionary spells the type "TWO_WAY", while the records use "Two-Way". Unset column levels
  // stay in the dictionary as null instead of losing their key.
  EXPECT_EQ(j["type"], "TWO_WAY");
  EXPECT_EQ(j["colvals"], nullptr);
  EXPECT_EQ(j["rowvals"].dump(), R"(["a","b"])");
  EXPECT_EQ(j["stats"].dump(),
            R"({"pearson_unadj":{"df":1,"value":2.5,"p_value":0.11},"pearson_adj":{"df_num":1.0,"df_den":9.0,"value":2.0,"p_value":0.19},"lr_unadj":{"df":1,"value":2.6,"p_value":0.1},"lr_adj":null})");
  std::vector<std::string> keys;
  // An ordered_json iterates in insertion order, so this checks the order in which the keys were
  // written.
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"type", "rowvar", "colvar", "alpha", "rowvals", "colvals", "estimates",
                                            "stats"}));
  EXPECT_EQ(Table::one_way({.rowvar = "a"}).to_dict()["stats"], nullptr);
}

TEST(TableCrosstab, OneStatisticAndComposedCells) {
  // Three of the six possible cells are given: (f, 1) is absent and level 2 has none. The integer
  // levels must match the text labels "1" and "3", and "m" comes first so that sorting the rows is
  // visible.
  const Table two = Table::two_way({.rowvar = "sex",
                                    .colvar = "region",
                                    .estimates = {cell("m", "1", 0.512), cell("f", "3", 0.25, NAN), cell("m", "3", -0.25)},
                                    .colvals = std::vector<Category>{1, 2, 3}});
  // Numbers: rows sorted (f, m), columns with cells first, then the empty level 2.
  const auto est = two.crosstab("est");
  EXPECT_EQ(est.columns(), (std::vector<std::string>{"sex", "1", "3", "2"}));
  EXPECT_EQ(est.column("sex").value(0).str(), "f");
  EXPECT_TRUE(est.column("1").value(0).is_null());
  EXPECT_EQ(est.column("3").value(1).as_real(), -0.25);
  // A level without cells still gets a numeric column, not one of unknown type.
  EXPECT_EQ(est.column("2").dtype().id(), oru::frame::TypeId::Float64);

  const auto filled = two.crosstab("est", {.fill_missing = oru::Value(0)});
  EXPECT_EQ(filled.column("1").value(0).as_real(), 0.0);

  struct Case {
    std::vector<std::string> stats;
    std::string fmt;
    int precision;
    std::string want;  // the cell (m, 1)
  };
  // The order of the requested statistics matters only for "comma"; the other forms put est first.
  // A form that lacks its statistics falls back: "ci" without limits uses ±, and "PM" without se
  // joins with commas. When se and both limits are present, "auto" chooses se. An unknown format
  // behaves like "auto", and an unknown statistic prints NA. In the last case 0.031 at one decimal
  // becomes 0.0.
  const std::vector<Case> cases{
      {{"se", "est"}, "auto", 3, "0.512 \u00b1 0.031"}, {{"se", "est"}, "pm", 3, "0.512 \u00b1 0.031"},
      {{"se", "est"}, "ci", 3, "0.512 \u00b1 0.031"},   {{"se", "est"}, "slash", 3, "0.512/0.031"},
      {{"se", "est"}, "comma", 3, "0.031, 0.512"},      {{"est", "se", "cv"}, "", 3, "0.512 \u00b1 0.031"},
      {{"est", "lci", "uci"}, "auto", 3, "0.512 [0.450, 0.574]"},
      {{"est", "lci", "uci", "se"}, "auto", 3, "0.512 \u00b1 0.031"},
      {{"est", "cv"}, "PM", 3, "0.512, 6.090"},         {{"est", "deff"}, "auto", 3, "0.512, NA"},
      {{"est", "se"}, "bogus", 1, "0.5 \u00b1 0.0"},
  };
  for (const auto& c : cases) {
    const auto wide = two.crosstab(c.stats, {.precision = c.precision, .cellfmt = c.fmt});
    // Rows are sorted f, m, so index 1 is the row of "m".
    EXPECT_EQ(wide.column("1").value(1).as_text(), c.want) << c.fmt;
    // A pair without a cell stays null rather than becoming a text such as "NA ± NA".
    EXPECT_TRUE(wide.column("2").value(0).is_null());
  }
  // A not-a-number statistic prints as such, precision rounds half away from zero.
  EXPECT_EQ(two.crosstab({"est", "se"}, {.precision = 1}).column("3").value(0).as_text(), "0.3 \u00b1 nan");
  // 0.25 is exact in binary and so a true tie: rounding half to even would give -0.2 here. In the
  // same way 2.5 gives 3 below, not 2.
  EXPECT_EQ(two.crosstab({"est", "se"}, {.precision = 1}).column("3").value(1).as_text(), "-0.3 \u00b1 0.0");
  EXPECT_EQ(oru::tables::_fmt_cell(oru::Value(0.1235), 3), "0.124");
  EXPECT_EQ(oru::tables::_fmt_cell(oru::Value(2.5), 0), "3");
  EXPECT_EQ(oru::tables::_fmt_cell(oru::Value(), 3), "NA");

  EXPECT_THROW((void)two.crosstab(std::vector<std::string>{}), oru::ValueError);
  // Two cells on one level pair: the pivot of one statistic refuses them.
  EXPECT_THROW((void)two.add_estimate(cell("m", "1", 0.1)).crosstab("est"), oru::ValueError);
}

TEST(TableCrosstab, OneWayRows) {
  // Each est equals the cell's position in the list, so the values below tell which cell a row
  // came from. The label "2" occurs twice, with 2 and 6.
  const Table one = Table::one_way(
      {.rowvar = "v", .estimates = {cell("10", "", 1), cell("2", "", 2), cell("(0, 5]", "", 3), cell("abc", "", 4),
                                    cell("1.5", "", 5), cell("2", "", 6)}});
  const auto se = one.crosstab("se");
  EXPECT_EQ(se.columns(), (std::vector<std::string>{"v", "se"}));
  std::vector<std::string> rows;
  for (std::size_t i = 0; i < se.height(); ++i) rows.push_back(se.column("v").value(i).as_text());
  // Numeric labels come first and sort by value; as text, "10" would precede "2". Labels that are
  // not numbers follow. Six cells give five rows because the two cells labelled "2" share one.
  EXPECT_EQ(rows, (std::vector<std::string>{"1.5", "2", "10", "(0, 5]", "abc"}));
  // The later of two cells with the same label wins.
  const auto est = one.crosstab("est");
  EXPECT_EQ(est.column("est").value(1).as_real(), 6.0);
  // Without sorting, the rows start with the first cell given, "10".
  const auto unsorted = one.crosstab("est", {.sort_rows = false});
  EXPECT_EQ(unsorted.column("v").value(0).as_text(), "10");

  // Explicit levels: exactly these rows, in this order; a cell outside them is dropped.
  const Table levels = Table::one_way({.rowvar = "v", .estimates = {cell("a", "", 1), cell("c", "", 2)},
                                       .rowvals = std::vector<Category>{"b", "a", "z"}});
  // Levels "b" and "z" have no cell and show the fill value, while cell "c" is in no level and
  // disappears. Several statistics go into one column named "value", where a single one gives its
  // own name to the column.
  const auto v = levels.crosstab({"est", "se"}, {.fill_missing = oru::Value("-")});
  EXPECT_EQ(v.columns(), (std::vector<std::string>{"v", "value"}));
  EXPECT_EQ(v.column("v").value(0).as_text(), "b");
  EXPECT_EQ(v.column("value").value(0).as_text(), "-");
  EXPECT_EQ(v.column("value").value(1).as_text(), "1.000 \u00b1 0.031");
  EXPECT_EQ(v.height(), 3U);
  // Numeric level lists match the cells' canonical labels.
  const Table numeric = Table::one_way({.rowvar = "v", .estimates = {cell("1", "", 7), cell("2", "", 8)},
                                        .rowvals = std::vector<Category>{1.0, 2.0}});
  // The levels are the doubles 1.0 and 2.0 and the cells are labelled "1" and "2"; a level
  // rendered as "2.0" would find no cell, and 8 would be missing here.
  EXPECT_EQ(numeric.crosstab("est").column("est").value(1).as_real(), 8.0);
  // No cells: one empty text column.
  const auto empty = Table::one_way({.rowvar = "v"}).crosstab({"est", "se"});
  // Just the row variable's column remains; no "value" column is made when there are no cells.
  EXPECT_EQ(empty.columns(), std::vector<std::string>{"v"});
  EXPECT_EQ(empty.height(), 0U);
}

}  // namespace
