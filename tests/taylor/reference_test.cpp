// Means, totals, ratios and proportions, overall and by domain, with their
// standard errors, limits and covariances, against reference numbers from R's
// survey package (tests/data/taylor/make_reference.R) on a synthetic
// stratified cluster sample, under three designs.
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "common.hpp"

namespace taylor_test {
namespace {

// Holds the estimator to numbers computed elsewhere. read_csv splits a file into text fields,
// load_sample turns the sample into parallel columns, and load_reference files each expected row
// under its design and its (stat, by, level) key. The test then walks the designs, runs the
// estimator on the same records with and without domains, and looks each result up by key. The
// loaders read fields by position, so the column order of both CSV files is part of the contract.
// Commas are split without regard to quotes.
std::vector<std::vector<std::string>> read_csv(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    // A file with CRLF endings would otherwise leave the carriage return in the last field, and d1
    // would no longer match the domain name.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> fields;
    std::stringstream ss(line);
    std::string f;
    while (std::getline(ss, f, ',')) fields.push_back(f);
    // getline yields nothing after a final comma: "a,b," gives two fields, so the empty third one
    // is added here.
    if (!line.empty() && line.back() == ',') fields.emplace_back();
    rows.push_back(std::move(fields));
  }
  return rows;
}

// One record is one index across all eight vectors, so a loop that fills them must push to each.
struct Data {
  std::vector<std::int64_t> stratum, psu, bin;
  std::vector<double> w, y, x;
  std::vector<std::string> cat3, dom;
};

Data load_sample() {
  const auto rows = read_csv(std::string(ORU_TEST_DATA_DIR) + "/taylor/sample.csv");
  Data d;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const auto& r = rows[i];
    d.stratum.push_back(std::stoll(r[0]));
    d.psu.push_back(std::stoll(r[1]));
    d.w.push_back(std::stod(r[2]));
    d.y.push_back(std::stod(r[3]));
    d.x.push_back(std::stod(r[4]));
    d.cat3.push_back(r[5]);
    d.bin.push_back(std::stoll(r[6]));
    d.dom.push_back(r[7]);
  }
  return d;
}

// lci and uci mean something only when has_limits is true; otherwise they hold 0.0 as filler.
struct Ref {
  double est, se, lci, uci;
  bool has_limits;
};

/// design -> (stat, by, level) -> numbers
std::map<std::string, std::map<std::tuple<std::string, std::string, std::string>, Ref>> load_reference() {
  const auto rows = read_csv(std::string(ORU_TEST_DATA_DIR) + "/taylor/reference.csv");
  std::map<std::string, std::map<std::tuple<std::string, std::string, std::string>, Ref>> out;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const auto& r = rows[i];
    // The lower limit alone decides for both; the text NA must not reach std::stod, which throws
    // on it.
    const bool limits = r[6] != "NA";
    // A covariance or the degrees of freedom also sits in est, and a repeated key would overwrite
    // the earlier row.
    out[r[0]][{r[1], r[2], r[3]}] =
        Ref{std::stod(r[4]), std::stod(r[5]), limits ? std::stod(r[6]) : 0.0, limits ? std::stod(r[7]) : 0.0, limits};
  }
  return out;
}

void expect_close(double got, double want, const std::string& what) {
  EXPECT_NEAR(got, want, 1e-9 * std::max(1.0, std::fabs(want))) << what;
}


TEST(TaylorReference, AgreesWithSurveyPackage) {
  const Data d = load_sample();
  // read_csv only records a failure for an unreadable file and goes on, so the test has to stop
  // here when the columns are empty.
  ASSERT_GT(d.y.size(), 200U);
  const auto ref = load_reference();
  const est::Labels strata = est::Labels::from(d.stratum);
  const est::Labels psu = est::Labels::from(d.psu);
  // The design without strata needs labels made from stratum and psu together, since equal psu
  // numbers in two strata would otherwise merge into one unit.
  const std::vector<est::Labels> pair = {strata, psu};
  const est::Labels psu_ids = est::_labels1d(pair);
  const est::Labels cat3 = texts(d.cat3);
  const est::Labels bin = est::Labels::from(d.bin);
  const est::Labels dom = texts(d.dom);

  struct Design {
    std::string name;
    est::LabelsRef stratum;
    est::LabelsRef psu;
  };
  const std::vector<Design> designs = {
      {"strata_psu", strata, psu}, {"strata_only", strata, {}}, {"psu_only", {}, psu_ids}};
  // Catches a design that the reference file has and the list above lacks; the reverse case throws
  // in ref.at.
  ASSERT_EQ(ref.size(), designs.size());

  for (const auto& des : designs) {
    SCOPED_TRACE(des.name);
    const auto& R = ref.at(des.name);
    // Overall rows carry empty by and level fields, hence the defaults; a missing key throws
    // instead of comparing with zeros.
    auto at = [&](const std::string& stat, const std::string& by = "", const std::string& level = "") {
      return R.at({stat, by, level});
    };
    auto run = [&](PopParam param, est::ValuesRef y, bool with_x, bool by_dom) {
      return est::_estimate_taylor({.param = param,
                                    .y = y,
                                    .y_name = "y",
                                    .wgt = d.w,
                                    .x = with_x ? std::optional<std::span<const double>>(d.x) : std::nullopt,
                                    .stratum = des.stratum,
                                    .psu = des.psu,
                                    .by = by_dom ? est::LabelsRef(dom) : est::LabelsRef()});
    };

    // The reference keeps the count as a double in est, so it is cast back before an exact
    // comparison.
    EXPECT_EQ(est::_degrees_of_freedom({.wgt = d.w, .stratum = des.stratum, .psu = des.psu}),
              static_cast<std::int64_t>(at("df").est));

    const std::vector<std::pair<std::string, PopParam>> scalars = {
        {"mean", PopParam::MEAN}, {"total", PopParam::TOTAL}, {"ratio", PopParam::RATIO}};
    for (const auto& [stat, param] : scalars) {
      // x is supplied for the ratio only; the other parameters run with std::nullopt.
      const auto res = run(param, d.y, param == PopParam::RATIO, false);
      const Ref r = at(stat);
      ASSERT_EQ(res.rows.size(), 1U);
      expect_close(num(res.rows[0].est), r.est, stat + " est");
      expect_close(num(res.rows[0].se), r.se, stat + " se");
      if (r.has_limits) {
        expect_close(num(res.rows[0].lci), r.lci, stat + " lci");
        expect_close(num(res.rows[0].uci), r.uci, stat + " uci");
      }
    }

    // Proportions of a three-category variable, and their covariance.
    const auto p = run(PopParam::PROP, cat3, false, false);
    ASSERT_EQ(p.rows.size(), 3U);
    const std::vector<std::string> levels = {"a", "b", "c"};
    for (std::size_t k = 0; k < 3; ++k) {
      EXPECT_EQ(*p.rows[k].y_level, Category(levels[k]));
      expect_close(num(p.rows[k].est), at("prop_cat3", "", levels[k]).est, "prop est " + levels[k]);
      expect_close(num(p.rows[k].se), at("prop_cat3", "", levels[k]).se, "prop se " + levels[k]);
    }
    // Row-major 3 x 3: entry 1 is row a, column b.
    expect_close(p.covariance.data[1], at("cov_prop_cat3", "a", "b").est, "prop cov");

    // A 0/1 variable: category 1 first, with logit limits.
    const auto b = run(PopParam::PROP, bin, false, false);
    const Ref rb = at("prop_bin1", "", "1");
    EXPECT_EQ(*b.rows[0].y_level, Category(1));
    expect_close(num(b.rows[0].est), rb.est, "bin est");
    expect_close(num(b.rows[0].se), rb.se, "bin se");
    expect_close(num(b.rows[0].lci), rb.lci, "bin lci");
    expect_close(num(b.rows[0].uci), rb.uci, "bin uci");

    // By domain.
    const std::vector<std::string> doms = {"d1", "d2", "d3"};
    const std::vector<std::pair<std::string, PopParam>> by_stats = {
        {"mean_by", PopParam::MEAN}, {"total_by", PopParam::TOTAL}, {"ratio_by", PopParam::RATIO}};
    for (const auto& [stat, param] : by_stats) {
      const auto res = run(param, d.y, param == PopParam::RATIO, true);
      ASSERT_EQ(res.rows.size(), 3U);
      for (std::size_t g = 0; g < 3; ++g) {
        EXPECT_EQ((*res.rows[g].by_level)[0], Category(doms[g]));
        expect_close(num(res.rows[g].est), at(stat, doms[g]).est, stat + " est " + doms[g]);
        expect_close(num(res.rows[g].se), at(stat, doms[g]).se, stat + " se " + doms[g]);
      }
      if (param == PopParam::MEAN) {
        // Entry (g, h) of the 3 x 3 matrix is at g * 3 + h, so these are entries 1 and 5.
        expect_close(res.covariance.data[0 * 3 + 1], at("cov_mean_by", "d1", "d2").est, "cov d1 d2");
        expect_close(res.covariance.data[1 * 3 + 2], at("cov_mean_by", "d2", "d3").est, "cov d2 d3");
      }
      if (param == PopParam::TOTAL) {
        expect_close(res.covariance.data[0 * 3 + 2], at("cov_total_by", "d1", "d3").est, "cov d1 d3");
      }
    }
    const auto pb = run(PopParam::PROP, cat3, false, true);
    ASSERT_EQ(pb.rows.size(), 9U);
    for (std::size_t g = 0; g < 3; ++g) {
      for (std::size_t k = 0; k < 3; ++k) {
        // Categories run fastest within a domain: d2 with c is row 1 * 3 + 2 = 5.
        const auto& row = pb.rows[g * 3 + k];
        const Ref r = at("prop_by", doms[g], levels[k]);
        expect_close(num(row.est), r.est, "prop_by est " + doms[g] + levels[k]);
        expect_close(num(row.se), r.se, "prop_by se " + doms[g] + levels[k]);
      }
    }
    // The 9 x 9 matrix follows the row order, so column 4 = 1 * 3 + 1 is d2:b against row 0, d1:a.
    expect_close(pb.covariance.data[0 * 9 + 4], at("cov_prop_by", "d1:a", "d2:b").est, "prop_by cov");
  }
}

}  // namespace
}  // namespace taylor_test
