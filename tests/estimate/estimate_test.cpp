/*
 * Exercises the object that holds estimation results: how its rows convert to mappings and tables,
 * how its width, decimals and layout settings are checked and resolved, and how it is drawn as a
 * panel or as text. Rows are written by hand, so no estimator runs and the expected cells can be
 * worked out from the literals. Print settings also live at class level and in the environment,
 * which tests share, so the fixture clears them before a test starts. Cell formatting is checked
 * directly through an access class first, and the same rules are then seen again in the drawn
 * panel.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "estimation/estimate_access.hpp"
#include "oru/estimation/estimate.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/ui/console.hpp"
#include "oru/ui/printing.hpp"
#include "support/numbers.hpp"

namespace {

using oru::Category;
using oru::DecimalsMap;
using oru::EstMethod;
using oru::Estimate;
using oru::ParamEst;
using oru::PopParam;
using oru::Value;
using Names = std::vector<std::string>;
using Levels = std::vector<Category>;
namespace printing = oru::ui::printing;

using oru_test::kNaN;
using oru_test::kInf;

ParamEst row(double est, double se = 0.1) {
  return ParamEst{.y = "income", .est = est, .se = se, .cv = se / est, .lci = est - 2 * se, .uci = est + 2 * se};
}

/// No width or decimals source but the defaults; restores what it changed.
class EstimateTest : public ::testing::Test {
 protected:
  // Puts the width and decimals sources back to their defaults, so that a test sees just the
  // settings it makes itself.
  void SetUp() override {
    // The value is copied into a string before the variable is removed, since the pointer from
    // getenv may not survive a change to the environment.
    if (const char* env = std::getenv("ORU_PRINT_WIDTH")) saved_env_ = env;
    ::unsetenv("ORU_PRINT_WIDTH");
    ::unsetenv("ORU_PRINT_PANEL");
    // These are static members that outlive the Estimate objects, so a value left by one test
    // would change the widths and decimals another test expects.
    Estimate::PRINT_WIDTH.set(std::nullopt);
    Estimate::DECIMALS.set({});
    printing::set_module_print_width<Estimate>(nullptr);
  }
  // Runs even when an assertion has ended the test early, so class settings made by a failing test
  // do not reach the next one.
  void TearDown() override {
    if (saved_env_) ::setenv("ORU_PRINT_WIDTH", saved_env_->c_str(), 1);
    Estimate::PRINT_WIDTH.set(std::nullopt);
    Estimate::DECIMALS.set({});
  }

  // Draws without escape codes at a width given by the caller, so the result can be compared with
  // literal text and does not depend on the width settings.
  static std::string plain(const Estimate& e, int width = 100) {
    return oru::console::render_to_string(e.render(), {.width = width, .styled = false, .soft_wrap = false});
  }

 private:
  // Empty when the variable was not set at all, which is a different state from being set to an
  // empty string.
  std::optional<std::string> saved_env_;
};

// ---------------------------------------------------------------------------
// ParamEst

TEST(ParamEstTest, MappingKeepsFieldOrderKindsAndUnsetFields) {
  // Mixes an integer bound with doubles, an infinity and a NaN, to show that the kind of each
  // number survives the conversion.
  const ParamEst minimal{.y = "y", .est = 1.5, .se = 0.5, .cv = kInf, .lci = std::int64_t{1}, .uci = kNaN};
  const ParamEst full{.by = Names{"region", "sex"},
                      .by_level = Levels{"north", 2},
                      .y = "smoker",
                      .y_level = Category(true),
                      .x = "hh",
                      .x_level = Category(3.5),
                      .est = std::int64_t{7},
                      .se = 0.25,
                      .cv = 0.1,
                      .lci = 6.0,
                      .uci = 8.0,
                      .deff = 1.25};
  // The mapping has an order of its own: y and the numbers come first, then the optional fields.
  // The struct declares by and by_level first, as the initialisers above must follow declaration
  // order.
  const std::vector<std::string> order{"y",  "est",      "se",      "cv", "lci",     "uci",
                                       "by", "by_level", "y_level", "x",  "x_level", "deff"};
  // Both rows must give the same twelve keys, so an unset field shows up as null and is not
  // dropped.
  for (const ParamEst* r : {&minimal, &full}) {
    const nlohmann::ordered_json d = r->to_dict();
    std::vector<std::string> keys;
    for (const auto& item : d.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, order);
  }

  const nlohmann::ordered_json m = minimal.to_dict();
  for (const char* k : {"by", "by_level", "y_level", "x", "x_level", "deff"}) EXPECT_TRUE(m[k].is_null()) << k;
  // The json value holds infinity and NaN as ordinary doubles; they would turn into null only when
  // written out as json text.
  EXPECT_TRUE(std::isinf(m["cv"].get<double>()));
  EXPECT_TRUE(std::isnan(m["uci"].get<double>()));
  EXPECT_TRUE(m["lci"].is_number_integer());
  EXPECT_TRUE(m["est"].is_number_float());

  const nlohmann::ordered_json f = full.to_dict();
  EXPECT_EQ(f["by"], nlohmann::ordered_json::parse(R"(["region", "sex"])"));
  EXPECT_EQ(f["by_level"], nlohmann::ordered_json::parse(R"(["north", 2])"));
  EXPECT_TRUE(f["by_level"][1].is_number_integer());
  EXPECT_EQ(f["y_level"], true);
  EXPECT_EQ(f["x"], "hh");
  EXPECT_EQ(f["x_level"], 3.5);
  EXPECT_EQ(f["est"], 7);
  // The equality above would also accept 7.0, because the json library compares numbers across
  // kinds, so the integer kind needs its own check.
  EXPECT_TRUE(f["est"].is_number_integer());
  EXPECT_EQ(f["deff"], 1.25);
}

// ---------------------------------------------------------------------------
// Estimate: construction and settings

TEST_F(EstimateTest, FreshResultHasItsInitialValues) {
  const Estimate e(PopParam::RATIO, 0.1);
  EXPECT_EQ(e.param, PopParam::RATIO);
  EXPECT_EQ(e.alpha, 0.1);
  EXPECT_EQ(e.q_method, oru::QuantileMethod::LINEAR);
  EXPECT_EQ(e.method, EstMethod::TAYLOR);
  EXPECT_TRUE(e.estimates.empty());
  EXPECT_EQ(e.covariance.rows, 0U);
  EXPECT_EQ(e.covariance.cols, 0U);
  EXPECT_TRUE(e.strata.empty() && e.singletons.empty() && e.domains.empty());
  EXPECT_EQ(e.n_strata, 0);
  EXPECT_EQ(e.n_psus, 0);
  EXPECT_EQ(e.degrees_freedom, 0);
  EXPECT_FALSE(e.as_factor);
  EXPECT_EQ(e.layout(), "auto");
  // The empty alternative means that the instance has no decimals setting, which leaves the choice
  // to the class.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(e.decimals()));
  EXPECT_FALSE(e.print_width().has_value());
  EXPECT_EQ(Estimate(PopParam::MEAN).alpha, 0.05);
}

TEST_F(EstimateTest, PrintWidthSettersValidateAndKeepTheEarlierSetting) {
  Estimate e(PopParam::MEAN);
  // The limit is exclusive, so 21 is the smallest width accepted. The setter returns the object
  // itself, which allows the chained call further down.
  EXPECT_EQ(&e.set_print_width(21), &e);
  EXPECT_EQ(e.print_width(), 21);
  try {
    e.set_print_width(20);
    FAIL() << "width 20 accepted";
  } catch (const oru::ValueError& err) {
    EXPECT_STREQ(err.what(), "print width must be > 20 characters.");
  }
  // The refused width must be rejected before anything is stored, so the earlier 21 is still in
  // force.
  EXPECT_EQ(e.print_width(), 21);
  EXPECT_EQ(printing::resolve_width(e), 21);

  // Cleared: the class, then the environment, then 120.
  e.set_print_width(std::nullopt);
  EXPECT_FALSE(e.print_width().has_value());
  EXPECT_EQ(printing::resolve_width(e), 120);
  Estimate::set_default_print_width(100);
  EXPECT_EQ(printing::resolve_width(e), 100);
  // The instance outranks the class, so 50 wins over 100. The temporary lives until the end of the
  // full expression, which keeps the returned reference valid during the call.
  EXPECT_EQ(printing::resolve_width(Estimate(PopParam::TOTAL).set_print_width(50)), 50);
  try {
    Estimate::set_default_print_width(20);
    FAIL() << "class width 20 accepted";
  } catch (const oru::ValueError& err) {
    EXPECT_STREQ(err.what(), "class print width must be > 20 characters.");
  }
  EXPECT_EQ(Estimate::PRINT_WIDTH.get(), 100);
  // The class default has to go first: it ranks above the environment, so with 100 still in place
  // the 90 would not show.
  Estimate::set_default_print_width(std::nullopt);
  ::setenv("ORU_PRINT_WIDTH", "90", 1);
  EXPECT_EQ(printing::resolve_width(e), 90);
}

TEST_F(EstimateTest, DecimalsAndLayoutSettersValidate) {
  Estimate e(PopParam::MEAN);
  e.set_decimals(DecimalsMap{{"est", 1}, {"cv", 3}});
  try {
    // One known and one unknown key: the map is refused as a whole, so est keeps 1 and does not
    // become 2.
    e.set_decimals(DecimalsMap{{"est", 2}, {"p_value", 3}});
    FAIL() << "unknown key accepted";
  } catch (const oru::ValueError& err) {
    EXPECT_STREQ(err.what(), "Unknown decimals key; allowed: ('est', 'se', 'lci', 'uci', 'cv', 'deff')");
  }
  EXPECT_EQ(std::get<DecimalsMap>(e.decimals()), (DecimalsMap{{"est", 1}, {"cv", 3}}));
  // An empty map is still a setting, distinct from the cleared state that {} produces below.
  e.set_decimals(DecimalsMap{});
  EXPECT_TRUE(std::get<DecimalsMap>(e.decimals()).empty());
  // The setter lets a negative count through; it fails later, when a double is formatted.
  e.set_decimals(-1);
  EXPECT_EQ(std::get<int>(e.decimals()), -1);
  e.set_decimals({});
  EXPECT_TRUE(std::holds_alternative<std::monostate>(e.decimals()));

  e.set_layout("vertical");
  // There are no rows at this point, so this captures the placeholder text, which is checked at
  // the end of the test.
  const std::string vertical = plain(Estimate(e));
  // Layout names are case-sensitive, and an empty name does not stand for the default.
  for (const char* bad : {"Auto", "grid", ""}) {
    try {
      e.set_layout(bad);
      FAIL() << bad;
    } catch (const oru::ValueError& err) {
      EXPECT_STREQ(err.what(), "layout must be 'auto', 'horizontal', or 'vertical'");
    }
  }
  EXPECT_EQ(e.layout(), "vertical");
  e.estimates = {row(2.0)};
  const std::string drawn_vertical = plain(e);
  e.set_layout("horizontal");
  // The same row is drawn identically under both layouts, so the setting is stored and checked
  // without altering this drawing.
  EXPECT_EQ(plain(e), drawn_vertical);
  EXPECT_EQ(vertical, "<no estimates>");
}

// ---------------------------------------------------------------------------
// Number formatting

struct FormatCase {
  const char* name;
  // Left as {} it means no setting; an int covers all columns, while a map covers just the columns
  // it names.
  oru::DecimalsSetting decimals;
  const char* col;
  Value value;
  const char* expected;
};

TEST_F(EstimateTest, FormatsCellsByColumnAndDecimals) {
  // Doubles get four decimals and thousands separators by default, but cv and deff are not
  // grouped, and cv is multiplied by 100 and shown with two decimals: 0.05234 becomes 5.23 and
  // 12.5 becomes 1250.00. The tie cases use values that binary doubles hold exactly, so they are
  // true ties and go to the even digit: 0.125 gives 0.12 and 0.375 gives 0.38. Integers are
  // grouped but neither scaled nor given decimals, even under cv.
  const FormatCase cases[] = {
      {"est_grouped", {}, "est", 1234567.891, "1,234,567.8910"},
      {"negative_grouped", {}, "lci", -1234.5, "-1,234.5000"},
      {"se_small", {}, "se", 0.00012, "0.0001"},
      {"cv_percent", {}, "cv", 0.05234, "5.23"},
      {"cv_not_grouped", {}, "cv", 12.5, "1250.00"},
      {"deff_not_grouped", {}, "deff", 1234.56789, "1234.5679"},
      {"other_column", {}, "p", 0.5, "0.5000"},
      {"tie_to_even_down", 2, "est", 0.125, "0.12"},
      {"tie_to_even_up", 2, "est", 0.375, "0.38"},
      {"zero_decimals_down", 0, "est", 1234.5, "1,234"},
      {"zero_decimals_up", 0, "est", 1235.5, "1,236"},
      {"int_setting_covers_cv", 2, "cv", 0.05234, "5.23"},
      {"int_setting_covers_deff", 2, "deff", 1.23456, "1.23"},
      {"map_named", DecimalsMap{{"est", 1}}, "est", 2.25, "2.2"},
      {"map_other_keeps_default", DecimalsMap{{"est", 1}}, "se", 0.123456, "0.1235"},
      {"map_cv_default", DecimalsMap{{"est", 1}}, "cv", 0.05234, "5.23"},
      {"integer_ignores_decimals", 2, "est", Value(std::int64_t{1234567}), "1,234,567"},
      {"integer_cv_not_scaled", {}, "cv", Value(std::int64_t{-1234}), "-1,234"},
      {"cv_infinite", {}, "cv", kInf, "inf"},
      {"est_nan", {}, "est", kNaN, "nan"},
      {"se_negative_infinite", {}, "se", -kInf, "-inf"},
      {"missing", {}, "est", Value(), ""},
      {"text", {}, "region", Value("north"), "north"},
  };
  for (const auto& c : cases) {
    // A new object per case keeps the decimals of one case out of the next.
    Estimate e(PopParam::MEAN);
    e.set_decimals(c.decimals);
    EXPECT_EQ(oru::detail::EstimateAccess::_format_val(e, c.col, c.value), c.expected) << c.name;
  }
}

TEST_F(EstimateTest, PrecisionComesFromTheInstanceElseTheClass) {
  Estimate e(PopParam::MEAN);
  EXPECT_EQ(oru::detail::EstimateAccess::_get_precision(e, "est"), 4);
  EXPECT_EQ(oru::detail::EstimateAccess::_get_precision(e, "cv"), 2);
  // A single number at class level replaces the defaults of all columns, including the separate
  // default of 2 for cv.
  Estimate::DECIMALS.set(1);
  EXPECT_EQ(oru::detail::EstimateAccess::_get_precision(e, "est"), 1);
  EXPECT_EQ(oru::detail::EstimateAccess::_get_precision(e, "cv"), 1);
  // An instance setting wins outright: the class is not consulted per column.
  e.set_decimals(DecimalsMap{{"se", 3}});
  EXPECT_EQ(oru::detail::EstimateAccess::_get_precision(e, "se"), 3);
  // est is not in the instance's map, so it falls to the built-in 4 and not to the class's 1.
  EXPECT_EQ(oru::detail::EstimateAccess::_get_precision(e, "est"), 4);
  e.set_decimals(0);
  EXPECT_EQ(oru::detail::EstimateAccess::_get_precision(e, "cv"), 0);
  e.set_decimals({});
  // With the instance cleared the class counts again, giving 1 where the built-in default would be
  // 4.
  EXPECT_EQ(oru::detail::EstimateAccess::_get_precision(e, "deff"), 1);
}

TEST_F(EstimateTest, NegativeDecimalsFailTheDrawingAndTheTextFormFallsBack) {
  Estimate e(PopParam::MEAN);
  e.estimates = {row(2.0)};
  e.degrees_freedom = 9;
  e.set_decimals(-1);
  EXPECT_THROW((void)oru::detail::EstimateAccess::_format_val(e, "est", 1.0), oru::ValueError);
  EXPECT_THROW((void)e.render(), oru::ValueError);
  // Drawing fails on the negative count, yet the text form does not throw: it gives the short
  // summary, in which levels is the number of rows.
  EXPECT_EQ(e.to_string(), "Estimate(param=Mean, levels=1, df=9)");
  // Integers do not go through the fixed-point conversion.
  EXPECT_EQ(oru::detail::EstimateAccess::_format_val(e, "est", Value(std::int64_t{5})), "5");
}

// ---------------------------------------------------------------------------
// Export

TEST_F(EstimateTest, RowsExportAsMappingsAndATable) {
  Estimate empty(PopParam::MEAN);
  EXPECT_TRUE(empty.to_dicts().empty());
  // Without rows the tables have no columns at all, rather than a header over zero rows.
  EXPECT_EQ(empty.to_frame().width(), 0U);
  EXPECT_EQ(empty.to_frame_printable().width(), 0U);

  Estimate e(PopParam::PROP);
  // Only the first row has a design effect, so the export must make the column and leave a null in
  // the second row.
  e.estimates = {
      ParamEst{.by = Names{"region"}, .by_level = Levels{"north"}, .y = "smoker", .y_level = Category(1),
               .est = 0.25, .se = 0.05, .cv = 0.2, .lci = 0.16, .uci = 0.37, .deff = 1.5},
      ParamEst{.by = Names{"region"}, .by_level = Levels{"south"}, .y = "smoker", .y_level = Category(1),
               .est = 0.5, .se = 0.1, .cv = 0.2, .lci = 0.3, .uci = 0.7},
  };
  const auto dicts = e.to_dicts();
  ASSERT_EQ(dicts.size(), 2U);
  EXPECT_EQ(dicts[0], e.estimates[0].to_dict());
  EXPECT_EQ(dicts[1], e.estimates[1].to_dict());

  const oru::frame::DataFrame t = e.to_frame();
  EXPECT_EQ(t.columns(), (Names{"y", "est", "se", "cv", "lci", "uci", "by", "by_level", "y_level", "x", "x_level",
                                "deff"}));
  ASSERT_EQ(t.height(), 2U);
  EXPECT_EQ(t.column("y").value(1), Value("smoker"));
  EXPECT_EQ(t.column("est").value(1), Value(0.5));
  // The list of levels becomes one tuple cell, even when it holds a single level.
  EXPECT_EQ(t.column("by_level").value(0), Value::tuple({Value("north")}));
  EXPECT_EQ(t.column("y_level").value(0), Value(1));
  EXPECT_TRUE(t.column("x").value(0).is_null());
  EXPECT_EQ(t.column("deff").value(0), Value(1.5));
  EXPECT_TRUE(t.column("deff").value(1).is_null());
}

// One header case: rows supply the names of the domain and category columns, param and as_factor
// decide whether a category column appears, and columns is the whole expected header in order.
struct DisplayCase {
  const char* name;
  PopParam param;
  bool as_factor;
  std::vector<ParamEst> rows;
  Names columns;
};

TEST_F(EstimateTest, DisplayTableColumnsFollowTheFirstRowAndTheParameter) {
  const ParamEst mean = row(2.0);
  ParamEst mean_deff = row(3.0);
  mean_deff.deff = 1.1;
  const ParamEst by_region{.by = Names{"region"}, .by_level = Levels{"north"}, .y = "smoker", .y_level = Category(0),
                           .est = 0.25, .se = 0.05, .cv = 0.2, .lci = 0.16, .uci = 0.37};
  const ParamEst two_domains{.by = Names{"sex", "region"}, .by_level = Levels{1, "north"}, .y = "income",
                             .est = 2.0, .se = 0.1, .cv = 0.05, .lci = 1.8, .uci = 2.2};
  // The category column is named after y and appears for a proportion or with as_factor, even if
  // the row has no y_level, as in mean_as_factor. A design effect in any row is enough for the
  // deff column: in the second case the first row has none. Here cv follows the bounds, unlike in
  // the export.
  const DisplayCase cases[] = {
      {"mean", PopParam::MEAN, false, {mean}, {"est", "se", "lci", "uci", "cv"}},
      {"mean_deff_in_one_row", PopParam::MEAN, false, {mean, mean_deff}, {"est", "se", "lci", "uci", "cv", "deff"}},
      {"prop_by_region", PopParam::PROP, false, {by_region},
       {"region", "smoker", "est", "se", "lci", "uci", "cv"}},
      {"mean_as_factor", PopParam::MEAN, true, {mean}, {"income", "est", "se", "lci", "uci", "cv"}},
      {"two_domain_columns", PopParam::TOTAL, false, {two_domains},
       {"sex", "region", "est", "se", "lci", "uci", "cv"}},
  };
  for (const auto& c : cases) {
    Estimate e(c.param);
    e.as_factor = c.as_factor;
    e.estimates = c.rows;
    EXPECT_EQ(e.to_frame_printable().columns(), c.columns) << c.name;
  }
}

TEST_F(EstimateTest, DisplayCellsHoldLevelTextsAndMissingCells) {
  Estimate e(PopParam::PROP);
  // The category is the double 1.0 and the first level the integer 1, so their texts must differ:
  // "1.0" against "1".
  e.estimates = {
      ParamEst{.by = Names{"sex", "region"}, .by_level = Levels{1, "north"}, .y = "smoker", .y_level = Category(1.0),
               .est = 0.25, .se = 0.05, .cv = 0.2, .lci = 0.16, .uci = 0.37, .deff = 1.5},
      // No levels at all: "None" in every domain column; no category: "None".
      ParamEst{.y = "smoker", .est = 0.5, .se = 0.1, .cv = 0.2, .lci = 0.3, .uci = 0.7},
      // Fewer levels than domain columns: a missing cell.
      ParamEst{.by = Names{"sex", "region"}, .by_level = Levels{2}, .y = "smoker", .y_level = Category("yes"),
               .est = 0.5, .se = 0.1, .cv = 0.2, .lci = 0.3, .uci = 0.7},
  };
  const oru::frame::DataFrame t = e.to_frame_printable();
  EXPECT_EQ(t.column("sex").to_values(), (std::vector<Value>{Value("1"), Value("None"), Value("2")}));
  // Two kinds of absence are kept apart: a row with no levels gives the text "None", while a list
  // that is too short gives a null cell.
  EXPECT_EQ(t.column("region").to_values(), (std::vector<Value>{Value("north"), Value("None"), Value()}));
  EXPECT_EQ(t.column("smoker").to_values(), (std::vector<Value>{Value("1.0"), Value("None"), Value("yes")}));
  // Numeric columns keep their numbers here; turning them into text is left to the drawing.
  EXPECT_EQ(t.column("deff").to_values(), (std::vector<Value>{Value(1.5), Value(), Value()}));
}

// ---------------------------------------------------------------------------
// Rendering

TEST_F(EstimateTest, PanelDrawsTheFormattedTable) {
  Estimate e(PopParam::PROP);
  e.estimates = {
      ParamEst{.by = Names{"region"}, .by_level = Levels{"north"}, .y = "smoker", .y_level = Category(0),
               .est = 1234567.891, .se = 0.00012, .cv = 0.05234, .lci = 0.125, .uci = kNaN, .deff = 1.23456},
      ParamEst{.by = Names{"region"}, .by_level = Levels{"south"}, .y = "smoker", .y_level = Category(1),
               .est = 0.5, .se = 0.1, .cv = kInf, .lci = 0.3, .uci = 0.7},
  };
  // The title uses the short upper-case parameter name and the method. The cells follow the
  // formatting rules: cv 0.05234 appears as 5.23 under a percent heading, NaN and infinity as
  // words, and the unset deff as a blank. The panel fits its content and stays narrower than the
  // 100 columns allowed.
  const std::string expected =
      "╭──────────────────────────── Estimate: PROP (TAYLOR) ────────────────────────────╮\n"
      "│  region   smoker              est       se      lci      uci   cv (%)     deff  │\n"
      "│  ━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━  │\n"
      "│  north    0        1,234,567.8910   0.0001   0.1250      nan     5.23   1.2346  │\n"
      "│  south    1                0.5000   0.1000   0.3000   0.7000      inf           │\n"
      "╰─────────────────────────────────────────────────────────────────────────────────╯";
  EXPECT_EQ(plain(e), expected);

  e.method = EstMethod::BOOTSTRAP;
  e.set_decimals(2);
  const std::string two = plain(e);
  EXPECT_NE(two.find("Estimate: PROP (BOOTSTRAP)"), std::string::npos);
  EXPECT_NE(two.find("1,234,567.89"), std::string::npos);
  // The surrounding spaces matter: without them the four-decimal text 0.1250 would match as well.
  EXPECT_NE(two.find(" 0.12 "), std::string::npos);  // 0.125: ties to even
}

TEST_F(EstimateTest, EmptyResultDrawsAPlaceholder) {
  const Estimate e(PopParam::MEAN);
  const oru::console::Renderable r = e.render();
  // A fatal check, because the lines below dereference this pointer.
  ASSERT_NE(r.as_text(), nullptr);
  EXPECT_EQ(r.as_text()->str(), "<no estimates>");
  EXPECT_EQ(r.as_text()->style(), oru::console::Style("italic dim"));
  EXPECT_EQ(oru::console::strip_ansi(e.to_string()), "<no estimates>");
  EXPECT_EQ(e.repr(), "Estimate(param=Mean, levels=0, df=0)");
}

TEST_F(EstimateTest, TextFormIsTheStyledDrawingAtTheResolvedWidth) {
  Estimate e(PopParam::MEAN);
  e.estimates = {row(2.0), row(3.0)};
  // 120 is also the fallback width, so by itself it would not prove that the instance setting is
  // used; 40 does.
  for (int width : {120, 40}) {
    e.set_print_width(width);
    const std::string text = e.to_string();
    EXPECT_NE(text.find("\x1b["), std::string::npos);
    EXPECT_EQ(oru::console::strip_ansi(text),
              oru::console::render_to_string(e.render(), {.width = width, .styled = false, .soft_wrap = false}));
    // No line break at the end, so the caller decides what follows the drawing.
    EXPECT_NE(text.back(), '\n');
  }
  std::ostringstream os;
  // The object still has width 40 from the last pass of the loop, so the stream output and the
  // text form are drawn at the same width.
  oru::console::force_terminal(os) << e;
  EXPECT_EQ(os.str(), e.to_string());
}

TEST_F(EstimateTest, ShortRepresentationUsesValueTexts) {
  Estimate e(PopParam::PROP);
  e.method = EstMethod::BOOTSTRAP;
  e.estimates = {row(0.1), row(0.2), row(0.3), row(0.4)};
  e.degrees_freedom = 30;
  // The summary spells the parameter as "Proportion", where the panel title has PROP; it counts
  // the four rows as levels and leaves the method out.
  EXPECT_EQ(e.repr(), "Estimate(param=Proportion, levels=4, df=30)");
}

}  // namespace
