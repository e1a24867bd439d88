// Records of weight 0 add no degree of freedom: one sample with and without
// a few records of weight 0 (a stratum of them, a primary unit of them inside
// a stratum, some inside weighted units, and in designs without strata,
// without primary units and without either) gives the same design degrees of
// freedom to the limits of means, totals, ratios, proportions and domain
// means, to one-sample, two-group and per-domain t-tests, and to a two-way
// table's Rao-Scott F test and cell limits, and the same unadjusted Pearson
// and likelihood-ratio statistics (those of the records that carry weight);
// and every figure agrees with R's survey package
// (tests/data/estimation/make_zero_weight_df_reference.R). Nor do they move a
// median, its standard error or its limits, under any rule. A level (or a
// cell) that only records of weight 0 hold is no row, column, cell or group
// of a table or t-test, as one absent from the data is not; a domain that
// only they hold keeps its NaN tests, as an estimate by domain keeps its
// NaN row, and a warning says why.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "csv.hpp"
#include "fixtures.hpp"
#include "oru/categorical/base.hpp"
#include "oru/core/sample.hpp"
#include "oru/core/warnings.hpp"
#include "oru/estimation/base.hpp"
#include "oru/frame/cast.hpp"

namespace oru::estimation_test::zero_weight_df {
namespace {

double reference(const std::string& key) {
  static const std::map<std::string, double> values = [] {
    std::map<std::string, double> out;
    for (const auto& row : read_csv_text(kDir + "zero_weight_df_reference.csv").rows) out[row[0]] = std::stod(row[1]);
    return out;
  }();
  const auto it = values.find(key);
  if (it == values.end()) throw std::runtime_error("no reference value " + key);
  return it->second;
}

/// The eight records of the sample and those of weight 0 that `variant` adds
/// (column set), or the eight alone for an empty variant.
fr::DataFrame records(const std::string& variant) {
  const fr::DataFrame all = read_csv_frame(kDir + "zero_weight_df_sample.csv");
  const frame::Column& set = all.column("set").column();
  std::vector<std::size_t> rows;
  for (std::size_t i = 0; i < all.height(); ++i)
    if (set.str(i) == "base" || set.str(i) == variant) rows.push_back(i);
  return all.take(rows);
}

/// The figures R gives (est, se, lci, uci, t, p, F, ...) and the degrees of
/// freedom, keyed as the reference file keys them.
struct Figures {
  std::map<std::string, double> value{};
  std::map<std::string, double> df{};
};

void put_row(Figures& f, const std::string& key, const ParamEst& row) {
  f.value[key + "|est"] = num(row.est);
  f.value[key + "|se"] = num(row.se);
  f.value[key + "|lci"] = num(row.lci);
  f.value[key + "|uci"] = num(row.uci);
}

void put_test(Figures& f, const std::string& key, const TTestStats& st) {
  f.value[key + "|t"] = st.value;
  f.value[key + "|p"] = st.p_value.not_equal;
  f.df[key + "|df"] = num(st.df);
}

Figures figures(Sample& s) {
  Figures f;
  Estimation e = s.estimation();
  for (const auto& [key, est] : {std::pair<std::string, Estimate>{"mean", e.mean("y")},
                                 std::pair<std::string, Estimate>{"total", e.total("y")},
                                 std::pair<std::string, Estimate>{"ratio", e.ratio("y", "x")}}) {
    put_row(f, key, est.estimates.at(0));
    f.df[key + "|df"] = static_cast<double>(est.degrees_freedom);
  }
  // A median: its degrees of freedom only (no reference for its limits).
  f.df["median|df"] = static_cast<double>(e.median("y", {.q_method = QuantileMethod::MIDDLE}).degrees_freedom);
  for (const ParamEst& row : e.prop("cat").estimates)
    if (row.y_level == Category("s")) put_row(f, "prop", row);
  const Estimate by = e.mean("y", {.by = "dom"});
  for (const ParamEst& row : by.estimates) put_row(f, "mean_by|" + row.by_level->at(0).as_text(), row);
  f.df["mean_by|df"] = static_cast<double>(by.degrees_freedom);

  Categorical c = s.categorical();
  put_test(f, "ttest_one", *c.ttest_one_group("y", 5).stats);
  const TTestResults two = c.ttest("y", {.group = "g"});
  const auto& t2 = std::get<TTestTwoGroups>(two[0]);
  EXPECT_EQ(t2.groups->levels, (std::vector<Category>{"f", "m"}));
  put_test(f, "ttest_two", *t2.stats->equal_var);
  const TTestResults per_domain = c.ttest("y", {.mean_h0 = 5, .by = "dom"});
  for (std::size_t k = 0; k < per_domain.size(); ++k) {
    const auto& t = std::get<TTestOneGroup>(per_domain[k]);
    put_test(f, "ttest_by|" + t.estimates.at(0).group_level->as_text(), *t.stats);
  }

  const Table table = c.tabulate("cat", "g");
  const FDist& F = *table.stats()->pearson_adj;
  f.value["table|F"] = num(F.value());
  f.value["table|p"] = num(F.p_value());
  f.df["table|ndf"] = num(F.df_num());
  f.df["table|ddf"] = num(F.df_den());
  f.value["table|X2"] = num(table.stats()->pearson_unadj.value());
  f.value["table|X2_p"] = num(table.stats()->pearson_unadj.p_value());
  f.value["table|G2"] = num(table.stats()->lr_unadj.value());
  f.value["table|G2_p"] = num(table.stats()->lr_unadj.p_value());
  for (const CellEst& cell : table.estimates()) {
    if (cell.rowvar != "s" || cell.colvar != "m") continue;
    f.value["cell|s|m|est"] = num(cell.est);
    f.value["cell|s|m|se"] = num(cell.se);
    f.value["cell|s|m|lci"] = num(cell.lci);
    f.value["cell|s|m|uci"] = num(cell.uci);
  }
  return f;
}

/// Every figure and degree of freedom of `got` is R's for `variant`.
void expect_reference(const Figures& got, const std::string& variant) {
  ASSERT_EQ(got.df.size(), 11U);
  for (const auto& [key, df] : got.df) {
    // An estimate by domain, and a median, take the design's (R's degf).
    const bool design_df = key == "mean_by|df" || key == "median|df";
    EXPECT_EQ(df, reference(variant + "|" + (design_df ? std::string("mean|df") : key))) << key;
  }
  ASSERT_EQ(got.value.size(), 42U);
  for (const auto& [key, v] : got.value) {
    const double want = reference(variant + "|" + key);
    // R's logit limits come from an iteratively fitted model.
    const bool logit = key.rfind("prop|", 0) == 0 || key.rfind("cell|", 0) == 0;
    const double tol = (logit && (key.ends_with("lci") || key.ends_with("uci"))) ? 1e-6 : 1e-9;
    EXPECT_NEAR(v, want, tol * std::fabs(want)) << key;
  }
}

TEST(ZeroWeightDegreesOfFreedom, RecordsOfWeightZeroAddNone) {
  struct Case {
    std::string variant;
    Design design;
  };
  const std::vector<Case> cases{
      {"z", Design({.stratum = "h", .wgt = "w", .psu = "u"})},
      {"unit_a", Design({.stratum = "h", .wgt = "w", .psu = "u"})},
      {"in_unit", Design({.stratum = "h", .wgt = "w", .psu = "u"})},
      {"no_strata", Design({.wgt = "w", .psu = "u"})},
      {"no_psu", Design({.stratum = "h", .wgt = "w"})},
      {"srs", Design({.wgt = "w"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    Sample with_zero(records(c.variant), c.design);
    Sample without(records(""), c.design);
    ASSERT_GT(with_zero.data().height(), without.data().height());
    const Figures got = figures(with_zero);
    const Figures base = figures(without);
    // The degrees of freedom are those of the records that carry weight, and R's.
    for (const auto& [key, df] : got.df) EXPECT_EQ(df, base.df.at(key)) << key;
    // The unadjusted tests of the table are those of the records that carry
    // weight, whatever the design.
    for (const std::string key : {"table|X2", "table|X2_p", "table|G2", "table|G2_p"})
      EXPECT_NEAR(got.value.at(key), base.value.at(key), 1e-12 * std::fabs(base.value.at(key))) << key;
    // Every figure is R's (the variance, and so the limits, change where the
    // records of weight 0 form units of a stratum that holds weight).
    expect_reference(got, c.variant);
  }
}

TEST(ZeroWeightDegreesOfFreedom, RecordsOfWeightZeroMoveNoMedian) {
  // Records of weight 0 of value 100 (above every weighted value), 5.5
  // (between the neighbours of the median) and 0 (below every value), in a
  // stratum of their own, in units of their own, or inside weighted units.
  // `variance_stays`: they lie inside units that carry weight or in a
  // stratum of their own, so the variance of the share below the median, and
  // with it the standard error and limits, are those without them.
  struct Case {
    std::string variant;
    Design design;
    bool variance_stays;
  };
  const Design stratified({.stratum = "h", .wgt = "w", .psu = "u"});
  const std::vector<Case> cases{
      {"z", stratified, true},
      {"in_unit", stratified, true},
      {"between", stratified, true},
      {"below", stratified, true},
      {"unit_a", stratified, false},
      {"no_strata", Design({.wgt = "w", .psu = "u"}), false},
      {"no_psu", Design({.stratum = "h", .wgt = "w"}), false},
      {"srs", Design({.wgt = "w"}), false},
  };
  for (const Case& c : cases) {
    Sample with_zero(records(c.variant), c.design);
    Sample without(records(""), c.design);
    ASSERT_GT(with_zero.data().height(), without.data().height()) << c.variant;
    for (const QuantileMethod q : {QuantileMethod::LOWER, QuantileMethod::HIGHER, QuantileMethod::NEAREST,
                                   QuantileMethod::LINEAR, QuantileMethod::MIDDLE}) {
      SCOPED_TRACE(c.variant + " " + std::string(enum_value(q)));
      const ParamEst got = with_zero.estimation().median("y", {.q_method = q}).estimates.at(0);
      const ParamEst want = without.estimation().median("y", {.q_method = q}).estimates.at(0);
      EXPECT_EQ(num(got.est), num(want.est));
      if (c.variance_stays) {
        EXPECT_EQ(num(got.se), num(want.se));
        EXPECT_EQ(num(got.lci), num(want.lci));
        EXPECT_EQ(num(got.uci), num(want.uci));
        // R's rule "math" is HIGHER here (no cumulative share is exactly
        // 0.5), "hf4" is LINEAR; R's standard error of a step rule is ours.
        if (q == QuantileMethod::HIGHER) {
          EXPECT_EQ(num(got.est), reference(c.variant + "|median|math|est"));
          const double se = reference(c.variant + "|median|math|se");
          EXPECT_NEAR(num(got.se), se, 1e-9 * se);
        }
        if (q == QuantileMethod::LINEAR) {
          EXPECT_NEAR(num(got.est), reference(c.variant + "|median|hf4|est"), 1e-12);
        }
      }
    }
  }

  // With replicate weights: a replicate weight of 0 on a record of design
  // weight (as rw1 ... rw4 hold) keeps its record; a record of design weight
  // 0 inside a weighted unit, whatever its replicate weights, moves nothing
  // (its income lies between the neighbours of the median).
  const fr::DataFrame base = households();
  const fr::DataFrame extra = table(R"({
    "stratum": ["c"], "psu": [1], "w": [0.0], "income": [40.0], "expend": [20.0], "educ": ["low"], "sex": [1],
    "region": ["north"], "rw1": [5.0], "rw2": [5.0], "rw3": [5.0], "rw4": [5.0]})");
  Sample with_zero(base.vstack(extra), replicate_design());
  Sample without(base, replicate_design());
  Sample taylor(base, taylor_design());
  for (const QuantileMethod q : {QuantileMethod::LOWER, QuantileMethod::HIGHER, QuantileMethod::NEAREST,
                                 QuantileMethod::LINEAR, QuantileMethod::MIDDLE}) {
    SCOPED_TRACE("replicate weights " + std::string(enum_value(q)));
    const ParamEst got = with_zero.estimation().median("income", {.q_method = q}).estimates.at(0);
    for (Sample* s : {&without, &taylor}) {
      const ParamEst want = s->estimation().median("income", {.q_method = q}).estimates.at(0);
      EXPECT_EQ(num(got.est), num(want.est));
      EXPECT_EQ(num(got.se), num(want.se));
      EXPECT_EQ(num(got.lci), num(want.lci));
      EXPECT_EQ(num(got.uci), num(want.uci));
    }
  }
}


// ---------------------------------------------------------------------------
// A level that only records of weight 0 hold

/// `got` and `want` (mapping forms of records) alike: the same keys, texts
/// and structure, numbers equal to 1e-12 relative (NaN to NaN).
void expect_same_json(const nlohmann::ordered_json& got, const nlohmann::ordered_json& want, const std::string& at) {
  if (got.is_number() && want.is_number()) {
    const double a = got.get<double>();
    const double b = want.get<double>();
    if ((std::isnan(a) && std::isnan(b)) || a == b) return;
    EXPECT_LE(std::fabs(a - b), 1e-12 * std::max(std::fabs(a), std::fabs(b))) << at << ": " << a << " vs " << b;
    return;
  }
  ASSERT_EQ(got.type(), want.type()) << at << ": " << got.dump() << " vs " << want.dump();
  if (got.is_object()) {
    ASSERT_EQ(got.size(), want.size()) << at;
    auto g = got.begin();
    for (auto w = want.begin(); w != want.end(); ++w, ++g) {
      ASSERT_EQ(g.key(), w.key()) << at;
      expect_same_json(g.value(), w.value(), at + "." + w.key());
    }
  } else if (got.is_array()) {
    ASSERT_EQ(got.size(), want.size()) << at << ": " << got.dump() << " vs " << want.dump();
    for (std::size_t k = 0; k < got.size(); ++k) expect_same_json(got[k], want[k], at + "[" + std::to_string(k) + "]");
  } else {
    EXPECT_EQ(got, want) << at;
  }
}

/// What a caller sees of tables and t-tests: per analysis its mapping form
/// and its text (drawing, cross-tab view), and per test by domain the
/// mapping form of each domain's test, keyed by the domain.
struct Seen {
  std::map<std::string, nlohmann::ordered_json> json{};
  std::map<std::string, std::string> text{};
};

/// One-way and two-way tables of `row` (by `col`) in every unit.
void see_tables(Seen& seen, Sample& s, const std::string& row, const std::optional<std::string>& col) {
  const std::vector<std::pair<std::string, TabulateOptions>> units{
      {"proportion", {}},
      {"percent", {.units = TableUnits::PERCENT}},
      {"count", {.units = TableUnits::COUNT}},
      {"count_total", {.count_total = 1000.0}}};
  for (const auto& [unit, options] : units) {
    const Table t = col ? s.categorical().tabulate(row, *col, options) : s.categorical().tabulate(row, options);
    const std::string key = "table|" + row + "|" + col.value_or("") + "|" + unit;
    seen.json[key] = t.to_dict();
    seen.text[key] = t.to_string();
    seen.text[key + "|crosstab"] = t.crosstab({"est", "se", "lci", "uci"}).to_string();
  }
}

/// The mapping form of each test, keyed by `key` and, by domain, the domain.
void see_tests(Seen& seen, const std::string& key, const TTestResults& res, bool by_domain) {
  if (!by_domain) seen.text[key] = res.to_string();
  for (const TTestItem& item : res) {
    std::string domain;
    if (const auto* one = std::get_if<TTestOneGroup>(&item)) {
      if (by_domain) domain = one->estimates.at(0).group_level->as_text();
      seen.json[key + "|" + domain] = one->to_dict();
    } else {
      const auto& two = std::get<TTestTwoGroups>(item);
      if (by_domain) domain = two.estimates.at(0).by_level->as_text();
      seen.json[key + "|" + domain] = two.to_dict();
    }
  }
}

Seen seen_of(Sample& s) {
  Seen seen;
  see_tables(seen, s, "cat", std::string("g"));
  see_tables(seen, s, "g", std::string("cat"));
  see_tables(seen, s, "cat", std::nullopt);
  see_tables(seen, s, "g", std::nullopt);
  Categorical c = s.categorical();
  see_tests(seen, "ttest|g", c.ttest("y", {.mean_h0 = 1, .group = "g"}), false);
  see_tests(seen, "ttest|cat", c.ttest("y", {.group = "cat"}), false);
  see_tests(seen, "ttest|g|paired", c.ttest("y", {.group = "g", .y_pair = "x"}), false);
  see_tests(seen, "ttest|dom", c.ttest("y", {.mean_h0 = 5, .by = "dom"}), true);
  see_tests(seen, "ttest|cat|dom", c.ttest("y", {.group = "cat", .by = "dom"}), true);
  return seen;
}

/// The warnings of a sample as "CODE: detail".
std::vector<std::string> warnings_of(const Sample& s) {
  std::vector<std::string> out;
  for (const OruWarning& w : s.warnings()) out.push_back(w.code() + ": " + w.detail());
  return out;
}

/// The tables and t-tests of the sample with the records of `variant`,
/// whose level is held by them alone, against those without them and R's.
/// `variance_stays`: the records lie in a stratum of their own or inside
/// weighted units, so that every figure is that of the sample without them.
void expect_level_is_none(const std::string& variant, bool variance_stays) {
  const Design design({.stratum = "h", .wgt = "w", .psu = "u"});
  const std::string weightless_domain =
      "ZERO_WEIGHT: Domain 'w' of 'dom' holds no weight in the analysed rows: its estimates, their standard "
      "errors and its test are NaN.";
  const bool own_domain = variant == "own_dom" || variant == "own_all";
  Sample with_zero(records(variant), design);
  Sample without(records(""), design);
  ASSERT_GT(with_zero.data().height(), without.data().height());

  const Seen got = seen_of(with_zero);
  const Seen want = seen_of(without);
  // A domain without weight keeps its tests, NaN, as an estimate by
  // domain keeps its row, and says why in a warning instead of blaming
  // the degrees of freedom.
  std::vector<std::string> warned = warnings_of(without);
  if (own_domain) warned.push_back(weightless_domain);
  EXPECT_EQ(warnings_of(with_zero), warned);
  for (const auto& [key, json] : got.json) {
    if (want.json.count(key) != 0) continue;
    ASSERT_TRUE(own_domain && key.ends_with("|w")) << key;
    const nlohmann::ordered_json& stats = json.at("stats");
    for (const nlohmann::ordered_json& st :
         stats.contains("df") ? std::vector{stats} : std::vector{stats.at("equal_var"), stats.at("unequal_var")}) {
      EXPECT_EQ(st.at("df"), 0.0) << key;
      EXPECT_TRUE(std::isnan(st.at("value").get<double>())) << key;
    }
    ASSERT_EQ(json.at("estimates").size(), key.starts_with("ttest|dom") ? 1U : 2U) << key;
    for (const auto& e : json.at("estimates")) EXPECT_TRUE(std::isnan(e.at("est").get<double>())) << key;
  }
  if (variance_stays) {
    // Every table and test, drawn and as numbers, is that of the sample
    // without those records.
    for (const auto& [key, json] : want.json) {
      ASSERT_EQ(got.json.count(key), 1U) << key;
      expect_same_json(got.json.at(key), json, key);
    }
    EXPECT_EQ(got.text, want.text);
  } else {
    // Their units change the variance; the levels are those without them.
    for (const auto& [key, json] : want.json) {
      ASSERT_EQ(got.json.count(key), 1U) << key;
      for (const char* field : {"rowvals", "colvals", "groups"}) {
        if (json.contains(field)) {
          EXPECT_EQ(got.json.at(key)[field], json[field]) << key << " " << field;
        }
      }
      if (!key.starts_with("table|")) continue;
      ASSERT_EQ(got.json.at(key)["estimates"].size(), json["estimates"].size()) << key;
      for (std::size_t k = 0; k < json["estimates"].size(); ++k)
        for (const char* label : {"rowvar", "colvar"})
          EXPECT_EQ(got.json.at(key)["estimates"][k][label], json["estimates"][k][label]) << key;
    }
  }

  // And every figure is R's for the sample in which that level is no
  // level; the tests of the domain without weight are NaN.
  Sample again(records(variant), design);
  Figures f = figures(again);
  for (auto it = f.value.begin(); it != f.value.end();) {
    if (it->first.find("|w|") == std::string::npos) {
      ++it;
      continue;
    }
    EXPECT_TRUE(own_domain) << it->first;
    EXPECT_TRUE(std::isnan(it->second)) << it->first;
    it = f.value.erase(it);
  }
  if (own_domain) {
    EXPECT_EQ(f.df.at("ttest_by|w|df"), 0.0);
  }
  f.df.erase("ttest_by|w|df");
  expect_reference(f, variant);
}

TEST(ZeroWeightLevels, ALevelOnlyRecordsOfWeightZeroHoldIsNone) {
  // Records of weight 0 holding a level that no weighted record holds: in
  // the row variable cat ("r"), in the column variable and group g ("x"), in
  // the domain dom ("w"), or in all three (in a unit of their own inside a
  // weighted stratum, which changes the variance).
  for (const auto& [variant, variance_stays] : std::vector<std::pair<std::string, bool>>{
           {"own_cat", true}, {"own_g", true}, {"own_dom", true}, {"own_all", false}}) {
    SCOPED_TRACE(variant);
    EXPECT_NO_THROW(expect_level_is_none(variant, variance_stays));
  }
}

TEST(ZeroWeightLevels, ACodedColumnKeepsItsOrderWithoutTheLevel) {
  // cat as an enumeration whose declared order puts the level "r" of the
  // records of weight 0 between the others, and declares one level no
  // record holds: both are left out, the others keep the declared order.
  const fr::DataType coded = fr::DataType::Enum({"t", "r", "unused", "s"});
  auto with_coded_cat = [&](const fr::DataFrame& d) {
    return d.with_column(fr::Series("cat", fr::cast(d.column("cat").column(), coded)));
  };
  const Design design({.stratum = "h", .wgt = "w", .psu = "u"});
  Sample with_zero(with_coded_cat(records("own_cat")), design);
  Sample without(with_coded_cat(records("")), design);
  Seen got;
  Seen want;
  see_tables(got, with_zero, "cat", std::string("g"));
  see_tables(want, without, "cat", std::string("g"));
  see_tables(got, with_zero, "g", std::string("cat"));
  see_tables(want, without, "g", std::string("cat"));
  EXPECT_EQ(want.json.at("table|cat|g|proportion")["rowvals"], nlohmann::ordered_json({"t", "s"}));
  for (const auto& [key, json] : want.json) expect_same_json(got.json.at(key), json, key);
  EXPECT_EQ(got.text, want.text);
}

TEST(ZeroWeightLevels, ACombinationOnlyRecordsOfWeightZeroHoldIsNoCell) {
  // A table whose cell (b, 0) holds no record, and a record of weight 0 in
  // that cell inside a weighted unit: the same table.
  const fr::DataFrame base = read_csv_frame(std::string(ORU_TEST_DATA_DIR) + "/tables/empty_cells_small.csv");
  const fr::DataFrame extra = table(R"({"st": ["S1"], "psu": [2], "w": [0.0], "f": ["b"], "b": [0]})");
  const Design design({.stratum = "st", .wgt = "w", .psu = "psu"});
  Sample with_zero(base.vstack(extra), design);
  Sample without(base, design);
  Seen got;
  Seen want;
  see_tables(got, with_zero, "f", std::string("b"));
  see_tables(want, without, "f", std::string("b"));
  for (const auto& [key, json] : want.json) expect_same_json(got.json.at(key), json, key);
  EXPECT_EQ(got.text, want.text);
}
}  // namespace
}  // namespace oru::estimation_test::zero_weight_df
