// Degrees of freedom, the stratified with-replacement variance, scores,
// variances without and by domains, the median's standard error and the SRS
// comparator.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "common.hpp"

namespace taylor_test {
namespace {

using QM = QuantileMethod;


// Checks the variance code layer by layer: degrees of freedom, the variance of a given score
// matrix, the scores themselves, the functions that go from data to variance with and without
// domains, and the simple random sampling comparator. Expected numbers come mostly from small data
// that can be worked by hand, or from a second route to the same matrix. For the second kind
// make_sample supplies a seeded sample and reference_cov computes the covariance from dense
// scores. Error tables hold each call as a lambda and compare the exact message text.
TEST(TaylorVariance, DegreesOfFreedom) {
  struct Case {
    std::string name;
    std::size_t n;
    std::vector<std::string> stratum;
    std::vector<std::string> psu;
    std::int64_t want;
  };
  // The count is units minus strata, with records as units where no psu is given and a single
  // stratum where no strata are. Reused labels: stratum A has units 1 and 2, B has 1, 2 and 3, so
  // 5 - 2 = 3. Eight records in three strata give 8 - 3 = 5. No rows give 0, not -1.
  const std::vector<Case> cases = {
      {"no rows", 0, {}, {}, 0},
      {"one row", 1, {}, {}, 0},
      {"fifty rows", 50, {}, {}, 49},
      {"units without strata", 5, {}, {"1", "1", "2", "3", "3"}, 2},
      {"strata without units", 8, {"a", "a", "a", "b", "c", "c", "c", "c"}, {}, 5},
      {"unit labels reused across strata", 8, {"A", "A", "A", "B", "B", "B", "B", "B"},
       {"1", "2", "2", "1", "2", "3", "3", "1"}, 3},
      {"a stratum with one unit adds nothing", 3, {"A", "A", "B"}, {"1", "2", "7"}, 1},
      {"strata need not be adjacent", 4, {"B", "A", "B", "A"}, {"1", "1", "2", "2"}, 2},
  };
  for (const auto& c : cases) {
    const std::vector<double> w(c.n, 1.0);
    const est::Labels s = texts(c.stratum);
    const est::Labels p = texts(c.psu);
    const auto df = est::_degrees_of_freedom({.wgt = w,
                                              .stratum = c.stratum.empty() ? est::LabelsRef() : est::LabelsRef(s),
                                              .psu = c.psu.empty() ? est::LabelsRef() : est::LabelsRef(p)});
    EXPECT_EQ(df, c.want) << c.name;
  }
}

TEST(TaylorVariance, StratifiedWithReplacement) {
  // The expected values below rest on these four scores and on m / (m - 1) times the squared
  // deviations of the m unit totals, summed over strata.
  const Matrix scores(4, 1, std::vector<double>{1, 2, 3, 4});
  const est::Labels psu_ab = texts({"a", "a", "b", "b"});
  const est::Labels psu_12 = texts({"1", "2", "1", "2"});
  const est::Labels strata = texts({"1", "1", "2", "2"});
  struct Case {
    std::string name;
    est::LabelsRef stratum;
    est::LabelsRef psu;
    est::Fpc fpc;
    double want;
  };
  // With no design the mean is 2.5 and 4/3 x 5 = 20/3. Units a and b total 3 and 7, so 2 x (4 + 4)
  // = 16. With one unit in each of two strata, the records stand in for units and each stratum
  // gives 2 x (0.25 + 0.25) = 1, in all 2. A factor mapping scales only the stratum it names: 0.5
  // x 1 + 1 = 1.5.
  const std::vector<Case> cases = {
      {"no design", {}, {}, 1.0, 20.0 / 3.0},
      {"two units", {}, psu_ab, 1.0, 16.0},
      {"one unit per stratum: records", strata, psu_ab, 1.0, 2.0},
      {"units reused across strata", strata, psu_12, 1.0, 2.0},
      {"strata of records", strata, {}, 1.0, 2.0},
      {"factor 0", {}, {}, 0.0, 0.0},
      {"factor one half", {}, {}, 0.5, 10.0 / 3.0},
      {"factor one half over units", {}, psu_ab, 0.5, 8.0},
      {"factor of one stratum", strata, {}, oru::CategoryMap<double>{{"1", 0.5}}, 1.5},
      {"a mapping without strata changes nothing", {}, {}, oru::CategoryMap<double>{{"1", 0.5}}, 20.0 / 3.0},
  };
  for (const auto& c : cases) {
    const Matrix v = est::_taylor_variance({.y_score = scores, .stratum = c.stratum, .psu = c.psu, .fpc = c.fpc});
    expect_matrix_near(v, 1, 1, {c.want});
    // The matrix check is not given the case name, so it is added here. HasFailure stays true for
    // the rest of the test, so the first name printed is the case that failed.
    if (::testing::Test::HasFailure()) ADD_FAILURE() << c.name;
  }
  const est::Labels short_strata = texts({"1", "2"});
  try {
    (void)est::_taylor_variance({.y_score = scores, .stratum = short_strata});
    ADD_FAILURE();
  } catch (const oru::ValueError& e) {
    EXPECT_STREQ(e.what(), "stratum must have the same length as y_score.");
  }
  // No records still give a matrix of the full size, 2 x 2 for two columns, filled with zeros.
  expect_matrix_near(est::_taylor_variance({.y_score = Matrix(0, 2)}), 2, 2, {0, 0, 0, 0});
}

TEST(TaylorVariance, SeveralColumnsAndRecordOrder) {
  // Row-major pairs, so record 1 is (2, 5). The strata alternate and both use unit labels 1 and 2,
  // which makes the result depend on matching records to units and not on their position.
  const Matrix scores(6, 2, std::vector<double>{1, 0, 2, 5, 3, 1, 4, 4, 8, 2, 6, 7});
  const est::Labels strata = texts({"x", "y", "x", "y", "x", "y"});
  const est::Labels psu = texts({"1", "1", "2", "2", "2", "3"});
  const Matrix v = est::_taylor_variance({.y_score = scores, .stratum = strata, .psu = psu});
  ASSERT_EQ(v.rows, 2U);
  EXPECT_DOUBLE_EQ(v.data[1], v.data[2]);
  for (std::size_t j = 0; j < 2; ++j) {
    Matrix col(6, 1);
    for (std::size_t i = 0; i < 6; ++i) col.data[i] = scores.data[i * 2 + j];
    // A column's variance must not depend on the columns it is computed with, so the diagonal
    // equals the result for that column alone.
    const Matrix vj = est::_taylor_variance({.y_score = col, .stratum = strata, .psu = psu});
    EXPECT_NEAR(v.data[j * 2 + j], vj.data[0], 1e-12);
  }
  // Reversed records, same matrix.
  Matrix rev(6, 2);
  std::vector<std::string> s_rev;
  std::vector<std::string> p_rev;
  for (std::size_t i = 0; i < 6; ++i) {
    // Row i takes record 5 - i, in scores and labels alike, so the design is unchanged and only
    // the order differs.
    rev.data[i * 2] = scores.data[(5 - i) * 2];
    rev.data[i * 2 + 1] = scores.data[(5 - i) * 2 + 1];
    s_rev.push_back(strata.label(5 - i).as_text());
    p_rev.push_back(psu.label(5 - i).as_text());
  }
  const est::Labels sr = texts(s_rev);
  const est::Labels pr = texts(p_rev);
  const Matrix vr = est::_taylor_variance({.y_score = rev, .stratum = sr, .psu = pr});
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(v.data[i], vr.data[i], 1e-12);
}

TEST(TaylorVariance, ManyStrataAndUnitLabels) {
  // 300 strata and 600 unit labels are too many (stratum, unit) cells to
  // tabulate; the same design with unit labels reused across strata is
  // tabulated. Every third stratum has a single unit of two records.
  const std::size_t H = 300;
  std::vector<std::string> stratum, unique_psu, reused_psu;
  std::vector<double> scores;
  for (std::size_t h = 0; h < H; ++h) {
    for (std::size_t r = 0; r < 2; ++r) {
      stratum.push_back(std::to_string(h));
      const std::size_t unit = h % 3 == 0 ? 0 : r;
      unique_psu.push_back(std::to_string(h) + "-" + std::to_string(unit));
      reused_psu.push_back(std::to_string(unit));
      // The two scores of a stratum lie 3 or 8 apart, so each stratum adds 9 or 64 and the total
      // cannot be zero, which the relative tolerance below needs.
      scores.push_back(static_cast<double>((h * 7 + r * 3) % 11) - 4.5);
    }
  }
  const est::Labels S = texts(stratum);
  const est::Labels Pu = texts(unique_psu);
  const est::Labels Pr = texts(reused_psu);
  const Matrix y(scores.size(), 1, scores);
  const Matrix a = est::_taylor_variance({.y_score = y, .stratum = S, .psu = Pu});
  const Matrix b = est::_taylor_variance({.y_score = y, .stratum = S, .psu = Pr});
  EXPECT_NEAR(a.data[0], b.data[0], 1e-10 * std::abs(b.data[0]));
  const std::vector<double> w(scores.size(), 1.0);
  // 100 strata hold one unit and 200 hold two: 500 units minus 300 strata is 200 under either
  // labelling.
  EXPECT_EQ(est::_degrees_of_freedom({.wgt = w, .stratum = S, .psu = Pu}), 200);
  EXPECT_EQ(est::_degrees_of_freedom({.wgt = w, .stratum = S, .psu = Pr}), 200);
}

TEST(TaylorVariance, OneStratumAndBlocks) {
  const Matrix y(4, 1, std::vector<double>{1, 2, 3, 4});
  // Units are given as codes from 0, with their count alongside. Totals 3 and 7 again give 16;
  // without codes the four records are the units, and a single row has no spread and gives 0
  // instead of a division by zero.
  const std::vector<std::uint32_t> codes = {0, 0, 1, 1};
  expect_matrix_near(est::_variance_stratum_between_optimized({.y_score_s = y, .psu_indices = codes, .n_psus = 2}),
                     1, 1, {16});
  expect_matrix_near(est::_variance_stratum_between_optimized({.y_score_s = y}), 1, 1, {20.0 / 3.0});
  expect_matrix_near(est::_variance_stratum_between_optimized({.y_score_s = Matrix(1, 1, 5.0)}), 1, 1, {0});

  // Blocks may differ in size; entries between blocks are zero, and no blocks give a matrix
  // without rows.
  const Matrix b = est::_block_diag({.blocks = {Matrix(1, 1, 2.0), Matrix(2, 2, std::vector<double>{1, 3, 3, 4})}});
  expect_matrix_near(b, 3, 3, {2, 0, 0, 0, 1, 3, 0, 3, 4});
  EXPECT_EQ(est::_block_diag({}).rows, 0U);
}

TEST(TaylorScores, DenseScores) {
  const Matrix y(3, 2, std::vector<double>{1, 0, 2, 1, 3, 0});
  const std::vector<double> w = {1, 1, 2};
  const Matrix m = est::_scores_mean({.y = y, .wgt = w});
  // Mean scores are weighted deviations from the weighted mean, so they cancel in each column;
  // total scores are plain w y, such as 2 x 3 = 6 in the last row.
  for (std::size_t j = 0; j < 2; ++j) EXPECT_NEAR(m.data[j] + m.data[2 + j] + m.data[4 + j], 0.0, 1e-15);
  expect_matrix_near(est::_scores_total({.y = y, .wgt = w}), 3, 2, {1, 0, 2, 1, 6, 0});
  // One column of x serves every column of y.
  const Matrix x(3, 1, std::vector<double>{1, 1, 1});
  const Matrix r = est::_scores_ratio({.y = y, .wgt = w, .x = x});
  // X = 4; R = (9/4, 1/4)
  expect_matrix_near(r, 3, 2, {(1 - 2.25) / 4, (0 - 0.25) / 4, (2 - 2.25) / 4, (1 - 0.25) / 4,
                               2 * (3 - 2.25) / 4, 2 * (0 - 0.25) / 4});
  // The first column of x sums to 4 under the weights and the second to 0; one zero column is
  // enough for the error.
  const Matrix x2(3, 2, std::vector<double>{1, 0, 1, 0, 1, 0});
  try {
    (void)est::_scores_ratio({.y = y, .wgt = w, .x = x2});
    ADD_FAILURE();
  } catch (const oru::ZeroDivisionError& e) {
    EXPECT_STREQ(e.what(), "Weighted sum of x is zero in ratio estimation.");
  }
  // Median: -0.5 w / W at or below the median, +0.5 w / W above, in record order.
  const Matrix ym(4, 1, std::vector<double>{4, 1, 3, 2});
  const std::vector<double> w4 = {1, 1, 1, 1};
  // The weighted median under LOWER is 2, so values 4 and 3 get 0.5 x 1/4 = 0.125 and values 1 and
  // 2 get -0.125.
  expect_matrix_near(est::_scores_for_variance({.param = PopParam::MEDIAN, .Y = ym, .wgt = w4, .q_method = QM::LOWER}),
                     4, 1, {0.125, -0.125, 0.125, -0.125});

  struct Case {
    std::string name;
    std::function<void()> call;
    std::string message;
  };
  // The first case lacks a rule as well as having two columns, and so pins which check comes
  // first. The last one pins that _score_variable refuses the median although _scores_for_variance
  // computes it.
  const std::vector<Case> cases = {
      {"median of two columns, no rule",
       [&] { (void)est::_scores_for_variance({.param = PopParam::MEDIAN, .Y = y, .wgt = w}); },
       "MEDIAN requires a single target variable (not categorical)."},
      {"median without rule", [&] { (void)est::_scores_for_variance({.param = PopParam::MEDIAN, .Y = ym, .wgt = w4}); },
       "q_method required for MEDIAN."},
      {"median of zero weights",
       [&] {
         const std::vector<double> z = {0, 0, 0, 0};
         (void)est::_scores_for_variance({.param = PopParam::MEDIAN, .Y = ym, .wgt = z, .q_method = QM::LOWER});
       },
       "Weights must sum to a positive value."},
      {"ratio without x", [&] { (void)est::_score_variable({.param = PopParam::RATIO, .y = y, .wgt = w}); },
       "x must be provided for ratio estimation"},
      {"median through the variable path",
       [&] { (void)est::_score_variable({.param = PopParam::MEDIAN, .y = ym, .wgt = w4}); },
       "Scores for MEDIAN are not implemented via this path."},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.name << ": no error";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.name;
    }
  }
}

// ---------------------------------------------------------------------------
// A small stratified cluster sample with one single-unit stratum and one
// stratum without units' spread, to compare the engine with the plain
// formulas.

struct Sample {
  // Parallel columns, one record per index; psu names repeat between strata, and cat takes values
  // from 0 to 2.
  std::vector<double> y, x, w;
  std::vector<std::string> stratum, psu, dom;
  std::vector<std::int64_t> cat;
};

Sample make_sample() {
  Sample s;
  std::uint64_t state = 12345;
  // Keeps the upper 53 bits and divides by 2^53, so the result is in [0, 1) and never 1. A result
  // of 1 would put cat at 3, outside the three categories.
  auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  // s2 has a single unit, which sends it through the rule that falls back on records.
  const std::vector<std::pair<std::string, int>> strata = {{"s1", 3}, {"s2", 1}, {"s3", 4}};
  for (const auto& [h, n_psu] : strata) {
    for (int p = 0; p < n_psu; ++p) {
      // From 2 to 5 records; at least two are needed in s2, whose records have to supply the
      // variance.
      const int m = 2 + static_cast<int>(next() * 4);
      for (int r = 0; r < m; ++r) {
        s.stratum.push_back(h);
        s.psu.push_back("p" + std::to_string(p));
        s.y.push_back(10 * next() + p);
        // x stays at 1 or more, so no ratio has a zero denominator.
        s.x.push_back(1 + 5 * next());
        s.w.push_back(1 + 3 * next());
        s.cat.push_back(static_cast<std::int64_t>(next() * 3));
        // d1 takes about half of the records; the second draw happens only for the rest and splits
        // them between d2 and d3. The number of draws per record therefore varies, and a change
        // here shifts all later records.
        s.dom.push_back(next() < 0.5 ? "d1" : (next() < 0.5 ? "d2" : "d3"));
      }
    }
  }
  return s;
}

/// The stratified with-replacement covariance of dense scores, straight from
/// its definition (units within strata; records where a stratum has fewer
/// than two units).
Eigen::MatrixXd reference_cov(const Eigen::MatrixXd& Z, const std::vector<std::string>& stratum,
                              const std::vector<std::string>& psu) {
  Eigen::MatrixXd cov = Eigen::MatrixXd::Zero(Z.cols(), Z.cols());
  // Nested by stratum first, so equal psu names in different strata stay separate units.
  std::map<std::string, std::map<std::string, Eigen::RowVectorXd>> totals;
  std::map<std::string, std::vector<Eigen::RowVectorXd>> records;
  for (Eigen::Index i = 0; i < Z.rows(); ++i) {
    const std::string& h = stratum[static_cast<std::size_t>(i)];
    auto& t = totals[h][psu[static_cast<std::size_t>(i)]];
    // A new map entry is a vector of size 0 and has to be zeroed to the right width before a row
    // can be added to it.
    if (t.size() == 0) t = Eigen::RowVectorXd::Zero(Z.cols());
    t += Z.row(i);
    records[h].push_back(Z.row(i));
  }
  for (const auto& [h, units] : totals) {
    std::vector<Eigen::RowVectorXd> rows;
    // With one unit there is no spread between units, so the stratum's records take its place.
    if (units.size() > 1) {
      for (const auto& [u, t] : units) rows.push_back(t);
    } else {
      rows = records[h];
    }
    const double m = static_cast<double>(rows.size());
    // A stratum of one record adds nothing; m - 1 would be 0 below.
    if (m < 2) continue;
    Eigen::RowVectorXd mean = Eigen::RowVectorXd::Zero(Z.cols());
    for (const auto& r : rows) mean += r / m;
    for (const auto& r : rows) cov += m / (m - 1) * (r - mean).transpose() * (r - mean);
  }
  return cov;
}

TEST(TaylorVariance, DomainsAgreeWithDenseScores) {
  const Sample s = make_sample();
  const std::size_t n = s.y.size();
  const est::Labels S = texts(s.stratum);
  const est::Labels P = texts(s.psu);
  const est::Labels D = texts(s.dom);
  const std::vector<std::string> no_psu(n, "");
  const std::size_t G = 3;

  for (const bool with_psu : {true, false}) {
    const est::LabelsRef psu = with_psu ? est::LabelsRef(P) : est::LabelsRef();
    const auto& psu_names = with_psu ? s.psu : no_psu;
    // Record-level units need distinct names in the reference.
    std::vector<std::string> unit_names(n);
    // With no units every record is its own; the row number as name keeps reference_cov from
    // merging records.
    for (std::size_t i = 0; i < n; ++i) unit_names[i] = with_psu ? psu_names[i] : std::to_string(i);

    // Proportions of a three-category variable by domain.
    {
      const auto r = est::_get_variance_by(
          {.param = PopParam::PROP, .y = est::ValuesRef(est::Labels::from(s.cat)), .wgt = s.w, .by = D,
           .stratum = S, .psu = psu});
      const std::size_t K = 3;
      Eigen::MatrixXd W = Eigen::MatrixXd::Zero(G, 1);
      Eigen::MatrixXd Sg = Eigen::MatrixXd::Zero(G, K);
      std::vector<std::size_t> g_of(n), col_of(n);
      for (std::size_t i = 0; i < n; ++i) {
        g_of[i] = D.codes()[i];
        // categories: 1 first, then 0, 2
        col_of[i] = s.cat[i] == 1 ? 0 : (s.cat[i] == 0 ? 1 : 2);
        W(g_of[i], 0) += s.w[i];
        Sg(g_of[i], col_of[i]) += s.w[i];
      }
      // One column per pair of domain and category, at g * K + k. A record fills only its own
      // domain's columns and stays zero in the others, but its row remains, so a unit without
      // members in a domain still counts with a zero total.
      Eigen::MatrixXd Z = Eigen::MatrixXd::Zero(n, G * K);
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t g = g_of[i];
        for (std::size_t k = 0; k < K; ++k) {
          const double ind = col_of[i] == k ? 1.0 : 0.0;
          // Linearized share: the indicator minus the domain's share, times w / W. For a record in
          // category k with a share of 0.25 the factor before w / W is 0.75.
          Z(i, g * K + k) = (ind - Sg(g, k) / W(g, 0)) * s.w[i] / W(g, 0);
        }
      }
      const Eigen::MatrixXd ref = reference_cov(Z, s.stratum, unit_names);
      ASSERT_EQ(r.covariance.rows, G * K);
      for (std::size_t a = 0; a < G * K; ++a)
        for (std::size_t b = 0; b < G * K; ++b)
          EXPECT_NEAR(r.covariance.data[a * G * K + b], ref(a, b), 1e-13) << with_psu << " " << a << "," << b;
    }
    // Ratios by domain.
    {
      const auto r = est::_get_variance_by(
          {.param = PopParam::RATIO, .y = s.y, .wgt = s.w, .by = D, .x = s.x, .stratum = S, .psu = psu});
      std::vector<double> T(G, 0), X(G, 0);
      for (std::size_t i = 0; i < n; ++i) {
        T[D.codes()[i]] += s.w[i] * s.y[i];
        X[D.codes()[i]] += s.w[i] * s.x[i];
      }
      Eigen::MatrixXd Z = Eigen::MatrixXd::Zero(n, G);
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t g = D.codes()[i];
        // Linearized ratio: the residual y - R x of the record's own domain, weighted and divided
        // by that domain's weighted x total.
        Z(i, g) = s.w[i] * (s.y[i] - T[g] / X[g] * s.x[i]) / X[g];
      }
      const Eigen::MatrixXd ref = reference_cov(Z, s.stratum, unit_names);
      for (std::size_t a = 0; a < G; ++a)
        for (std::size_t b = 0; b < G; ++b) EXPECT_NEAR(r.covariance.data[a * G + b], ref(a, b), 1e-13);
    }
  }
}

TEST(TaylorVariance, OneDomainEqualsNoDomain) {
  const Sample s = make_sample();
  const est::Labels S = texts(s.stratum);
  const est::Labels P = texts(s.psu);
  // A domain that holds all records must change nothing, so the route by domain is checked against
  // the one without.
  const est::Labels one = texts(std::vector<std::string>(s.y.size(), "all"));
  const est::Labels cat = est::Labels::from(s.cat);
  for (PopParam param : {PopParam::MEAN, PopParam::TOTAL, PopParam::RATIO, PopParam::PROP}) {
    const est::ValuesRef y = param == PopParam::PROP ? est::ValuesRef(cat) : est::ValuesRef(s.y);
    const auto by = est::_get_variance_by(
        {.param = param, .y = y, .wgt = s.w, .by = one, .x = s.x, .stratum = S, .psu = P});
    const auto no = est::_get_variance_no_domain(
        {.param = param, .y = y, .wgt = s.w, .x = s.x, .stratum = S, .psu = P});
    ASSERT_EQ(by.covariance.data.size(), no.covariance.data.size());
    for (std::size_t i = 0; i < no.covariance.data.size(); ++i)
      EXPECT_NEAR(by.covariance.data[i], no.covariance.data[i], 1e-12 * std::abs(no.covariance.data[i]) + 1e-18);
    // The dense scores of the same parameter give the same matrix.
    Matrix Y = param == PopParam::PROP ? est::_get_dummies_and_categories({.y = cat}).indicator()
                                       : Matrix(s.y.size(), 1, s.y);
    // A third route: explicit scores, one row per record, passed on to the variance function. For
    // proportions Y holds one indicator column per category.
    const Matrix scores = est::_scores_for_variance(
        {.param = param, .Y = Y, .wgt = s.w, .x = Matrix(s.x.size(), 1, s.x)});
    const Matrix dense = est::_taylor_variance({.y_score = scores, .stratum = S, .psu = P});
    for (std::size_t i = 0; i < no.covariance.data.size(); ++i)
      EXPECT_NEAR(dense.data[i], no.covariance.data[i], 1e-12 * std::abs(no.covariance.data[i]) + 1e-18);
  }
}

TEST(TaylorVariance, SmallDomainExamples) {
  const std::vector<double> y = {1, 2, 3, 4};
  const std::vector<double> w = {1, 1, 1, 1};
  const est::Labels by = texts({"a", "a", "b", "b"});

  // Domain a has mean 1.5 and scores -0.25 and 0.25, zero for the other two records: 4/3 x 0.125 =
  // 1/6. The two score columns share no record and each sums to zero, so their covariance is 0.
  auto mean = est::_get_variance_by({.param = PopParam::MEAN, .y = y, .wgt = w, .by = by});
  EXPECT_EQ(std::get<DomainScalarMap>(mean.variance).keys(), (std::vector<Category>{"a", "b"}));
  expect_matrix_near(mean.covariance, 2, 2, {1.0 / 6, 0, 0, 1.0 / 6});

  // Records outside the domain count as 0: column a is 1, 2, 0, 0 with mean 0.75, giving 4/3 x
  // 2.75 = 11/3. The column means are not zero here, hence the covariance 4/3 x (-4 x 0.75 x 1.75)
  // = -7.
  auto total = est::_get_variance_by({.param = PopParam::TOTAL, .y = y, .wgt = w, .by = by});
  expect_matrix_near(total.covariance, 2, 2, {11.0 / 3, -7, -7, 17});

  const std::vector<double> y01 = {1, 0, 1, 1};
  auto prop = est::_get_variance_by({.param = PopParam::PROP, .y = y01, .wgt = w, .by = by});
  const auto& pv = std::get<DomainCatMap>(prop.variance);
  EXPECT_NEAR(pv.at("a").at(1), 1.0 / 6, 1e-15);
  EXPECT_NEAR(pv.at("a").at(0), 1.0 / 6, 1e-15);
  EXPECT_EQ(pv.at("b").at(1), 0.0);
  const double s = 1.0 / 6;
  // Order a:1, a:0, b:1, b:0. The two shares of a domain sum to 1, hence -s, and domain b has only
  // ones and so no variance.
  expect_matrix_near(prop.covariance, 4, 4, {s, -s, 0, 0, -s, s, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});

  // as_factor turns the total into a count for each category. For a:1 the indicator is 1, 0, 0, 0,
  // so the variance is 4/3 x 0.75 = 1; with b:1 the covariance is 4/3 x (-4 x 0.25 x 0.5) = -2/3.
  auto counts = est::_get_variance_by({.param = PopParam::TOTAL, .y = y01, .wgt = w, .by = by, .as_factor = true});
  const auto& cv = std::get<DomainCatMap>(counts.variance);
  EXPECT_NEAR(cv.at("a").at(1), 1.0, 1e-14);
  EXPECT_NEAR(cv.at("a").at(0), 1.0, 1e-14);
  EXPECT_NEAR(cv.at("b").at(1), 4.0 / 3, 1e-14);
  EXPECT_NEAR(cv.at("b").at(0), 0.0, 1e-14);
  EXPECT_NEAR(counts.covariance.data[0 * 4 + 1], -1.0 / 3, 1e-14);
  EXPECT_NEAR(counts.covariance.data[0 * 4 + 2], -2.0 / 3, 1e-14);

  // A domain of zero weight: NaN, no error.
  const std::vector<double> w0 = {0, 0, 1, 1};
  // The domain without weight must not spoil the other: b keeps its 1/6.
  auto z = est::_get_variance_by({.param = PopParam::MEAN, .y = y, .wgt = w0, .by = by});
  EXPECT_TRUE(std::isnan(std::get<DomainScalarMap>(z.variance).at("a")));
  EXPECT_NEAR(std::get<DomainScalarMap>(z.variance).at("b"), 1.0 / 6, 1e-14);

  // Without domains: PROP on 0/1 gives 1 then 0, equal variances, negative covariance.
  auto p0 = est::_get_variance_no_domain({.param = PopParam::PROP, .y = y01, .wgt = w});
  EXPECT_EQ(std::get<DomainScalarMap>(p0.variance).keys(), (std::vector<Category>{1, 0}));
  EXPECT_NEAR(p0.covariance.data[0], p0.covariance.data[3], 1e-15);
  EXPECT_NEAR(p0.covariance.data[1], -p0.covariance.data[0], 1e-15);
  auto m0 = est::_get_variance_no_domain({.param = PopParam::MEAN, .y = y01, .wgt = w, .as_factor = true});
  EXPECT_EQ(m0.covariance, p0.covariance);
}

TEST(TaylorVariance, MedianStandardError) {
  std::vector<double> y20(20);
  for (int i = 0; i < 20; ++i) y20[static_cast<std::size_t>(i)] = i + 1;
  const std::vector<double> w20(20, 1.0);
  const auto r20 = est::_get_variance_no_domain({.param = PopParam::MEDIAN, .y = y20, .wgt = w20, .q_method = QM::HIGHER});
  // The expected value agrees with an interval for the share turned back into data values: it runs
  // from about 0.26 to 0.74, which picks 6 and 15 out of 1 to 20, and with t = 2.093 for 19
  // degrees of freedom (9 / (2 x 2.093))^2 is about 4.6225.
  EXPECT_NEAR(std::get<double>(r20.variance), 4.6224964725663824, 1e-12);
  expect_matrix_near(r20.covariance, 1, 1, {4.6224964725663824}, 1e-12);

  // The share interval is clipped to [0, 1]: every rule then spans the data.
  const std::vector<double> y4 = {1, 2, 3, 4};
  const std::vector<double> w4 = {1, 1, 1, 1};
  for (QM q : {QM::HIGHER, QM::LOWER}) {
    const auto r = est::_get_variance_no_domain({.param = PopParam::MEDIAN, .y = y4, .wgt = w4, .q_method = q});
    // The values run from 1 to 4, and t for 3 degrees of freedom is about 3.1824: (3 / (2 x
    // 3.1824))^2 is about 0.22216.
    EXPECT_NEAR(std::get<double>(r.variance), 0.22215717710178662, 1e-14);
  }
  // Whatever the weights, equal values leave an interval of width 0, so the result is exactly 0.
  const std::vector<double> same = {5, 5, 5};
  const std::vector<double> w3 = {1, 2, 3};
  EXPECT_EQ(std::get<double>(
                est::_get_variance_no_domain({.param = PopParam::MEDIAN, .y = same, .wgt = w3, .q_method = QM::LINEAR})
                    .variance),
            0.0);
}

TEST(TaylorVariance, Errors) {
  const std::vector<double> y = {1, 2, 3, 4};
  const std::vector<double> w = {1, 1, 1, 1};
  const std::vector<double> zero = {0, 0, 0, 0};
  const est::Labels by = texts({"a", "a", "b", "b"});
  const est::Labels cat3 = texts({"a", "b", "c", "a"});
  struct Case {
    std::string name;
    std::function<void()> call;
    std::string message;
  };
  // The routes with and without domains word an absent x differently, and both texts are pinned
  // here. The handler takes any std::exception, so the text and not the type is compared.
  const std::vector<Case> cases = {
      {"median by domain",
       [&] { (void)est::_get_variance_by({.param = PopParam::MEDIAN, .y = y, .wgt = w, .by = by, .q_method = QM::LOWER}); },
       "Vectorized MEDIAN not supported yet."},
      {"ratio by domain without x", [&] { (void)est::_get_variance_by({.param = PopParam::RATIO, .y = y, .wgt = w, .by = by}); },
       "x required for RATIO"},
      {"ratio without x", [&] { (void)est::_get_variance_no_domain({.param = PopParam::RATIO, .y = y, .wgt = w}); },
       "x must be provided for ratio estimation"},
      {"ratio over a zero x",
       [&] { (void)est::_get_variance_no_domain({.param = PopParam::RATIO, .y = y, .wgt = w, .x = zero}); },
       "Weighted sum of x is zero in ratio estimation."},
      {"categorical median",
       [&] {
         (void)est::_get_variance_no_domain(
             {.param = PopParam::MEDIAN, .y = cat3, .wgt = w, .q_method = QM::LOWER, .as_factor = true});
       },
       "MEDIAN requires a single target variable (not categorical)."},
      {"median without rule", [&] { (void)est::_get_variance_no_domain({.param = PopParam::MEDIAN, .y = y, .wgt = w}); },
       "q_method required for MEDIAN."},
      {"median of zero weights",
       [&] { (void)est::_get_variance_no_domain({.param = PopParam::MEDIAN, .y = y, .wgt = zero, .q_method = QM::LOWER}); },
       "Weights must sum to a positive value."},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.name << ": no error";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.name;
    }
  }
}

TEST(TaylorComparator, SrsVariance) {
  const std::vector<double> y = {1, 0, 1, 1};
  const std::vector<double> w10 = {10, 10, 10, 10};
  // The mean is 0.75, s2 = 0.75 / 3 = 0.25, and f = 1 - 4/40 = 0.9 from the sum of the weights, so
  // s2 / 4 x f = 0.05625. The total is this times 40^2, that is 90.
  EXPECT_NEAR(std::get<double>(est::_srs_variance_wor_normalized_weights({.param = PopParam::MEAN, .y = y, .wgt = w10})),
              0.05625, 1e-15);
  EXPECT_NEAR(std::get<double>(est::_srs_variance_wor_normalized_weights({.param = PopParam::TOTAL, .y = y, .wgt = w10})),
              90.0, 1e-11);
  const auto prop = std::get<DomainScalarMap>(
      est::_srs_variance_wor_normalized_weights({.param = PopParam::PROP, .y = y, .wgt = w10}));
  EXPECT_EQ(prop.keys(), (std::vector<Category>{1, 0}));
  EXPECT_NEAR(prop.at(1), 0.05625, 1e-15);
  EXPECT_NEAR(prop.at(0), 0.05625, 1e-15);

  const std::vector<double> yr = {2, 5};
  const std::vector<double> xr = {1, 2};
  const std::vector<double> w5 = {5, 5};
  // R = 7/3 leaves residuals -1/3 and 1/3, so s2 = 2/9; halved, divided by the squared mean of x,
  // 2.25, and times f = 1 - 2/10 = 0.8, this is 3.2/81.
  EXPECT_NEAR(std::get<double>(
                  est::_srs_variance_wor_normalized_weights({.param = PopParam::RATIO, .y = yr, .wgt = w5, .x = xr})),
              3.2 / 81, 1e-15);

  const std::vector<double> ones = {1, 1, 1, 1};
  const std::vector<double> halves = {0.5, 0.5, 0.5, 0.5};
  // Weights that sum to n give f = 1 - 4/4 = 0. With halves the sum is 2 and f = -1: the factor is
  // passed on unclipped, so the result is negative.
  EXPECT_EQ(std::get<double>(est::_srs_variance_wor_normalized_weights({.param = PopParam::MEAN, .y = y, .wgt = ones})), 0.0);
  EXPECT_NEAR(std::get<double>(est::_srs_variance_wor_normalized_weights({.param = PopParam::MEAN, .y = y, .wgt = halves})),
              -0.0625, 1e-15);
  // For the median the comparator answers NaN instead of throwing.
  EXPECT_TRUE(std::isnan(std::get<double>(est::_srs_variance_wor_normalized_weights(
      {.param = PopParam::MEDIAN, .y = y, .wgt = w10}))));

  // Too few records: NaN, or an empty mapping by domain.
  const std::vector<double> one = {3};
  const std::vector<double> w1 = {2};
  const est::Labels by1 = texts({"a"});
  EXPECT_TRUE(std::isnan(std::get<double>(est::_srs_variance_wor_normalized_weights({.param = PopParam::MEAN, .y = one, .wgt = w1}))));
  EXPECT_TRUE(std::get<DomainScalarMap>(
                  est::_srs_variance_wor_normalized_weights({.param = PopParam::MEAN, .y = one, .wgt = w1, .by = by1}))
                  .empty());

  // Domains ascending; a domain of one record is NaN.
  const std::vector<double> y5 = {1, 0, 1, 1, 4};
  const std::vector<double> w5b = {10, 10, 10, 10, 10};
  const est::Labels by = texts({"b", "a", "b", "a", "c"});
  const auto dm = std::get<DomainScalarMap>(
      est::_srs_variance_wor_normalized_weights({.param = PopParam::MEAN, .y = y5, .wgt = w5b, .by = by}));
  EXPECT_EQ(dm.keys(), (std::vector<Category>{"a", "b", "c"}));
  EXPECT_TRUE(std::isnan(dm.at("c")));
  // Domain a: values 0, 1 with weights 10: s2 = 0.5, V = 0.25, f = 0.9.
  EXPECT_NEAR(dm.at("a"), 0.225, 1e-15);
}

TEST(TaylorComparator, EveryCategoryFromItsOwnIndicator) {
  // Codes 1, 2, 3 and texts give the comparator of each category's share,
  // keyed like the estimates.
  const std::vector<double> codes = {1, 2, 3, 1};
  const est::Labels words = texts({"x", "y", "z", "x"});
  const std::vector<double> w = {10, 10, 10, 10};
  const auto a = std::get<DomainScalarMap>(
      est::_srs_variance_wor_normalized_weights({.param = PopParam::PROP, .y = codes, .wgt = w}));
  EXPECT_EQ(a.keys(), (std::vector<Category>{1, 2, 3}));
  // Code 1 has share 1/2, so s2 = 4 x 0.25 / 3 = 1/3 and 1/3 / 4 x 0.9 = 0.075; codes 2 and 3 have
  // share 1/4, s2 = 1/4, and give 0.05625.
  EXPECT_NEAR(a.at(1), 0.075, 1e-15);
  EXPECT_NEAR(a.at(2), 0.05625, 1e-15);
  EXPECT_NEAR(a.at(3), 0.05625, 1e-15);
  const auto b = std::get<DomainScalarMap>(
      est::_srs_variance_wor_normalized_weights({.param = PopParam::MEAN, .y = words, .wgt = w, .as_factor = true}));
  EXPECT_EQ(b.keys(), (std::vector<Category>{"x", "y", "z"}));
  EXPECT_NEAR(b.at("x"), 0.075, 1e-15);
  // Totals of the categories: W^2 / k x s2 x f.
  const auto t = std::get<DomainScalarMap>(
      est::_srs_variance_wor_normalized_weights({.param = PopParam::TOTAL, .y = words, .wgt = w, .as_factor = true}));
  EXPECT_NEAR(t.at("x"), 1600.0 / 4 * (1.0 / 3) * 0.9, 1e-10);
  // By domain: every domain carries every category.
  const est::Labels by = texts({"d", "d", "e", "e"});
  const auto d = std::get<DomainCatMap>(
      est::_srs_variance_wor_normalized_weights({.param = PopParam::PROP, .y = words, .wgt = w, .by = by}));
  EXPECT_EQ(d.keys(), (std::vector<Category>{"d", "e"}));
  // Domain e has no y among its records, yet the key is there.
  EXPECT_EQ(d.at("e").keys(), (std::vector<Category>{"x", "y", "z"}));
  // Domain d holds x and y: p = 1/2 each, s2 = 2 x 1/4, V = s2 / 2, f = 1 - 2/20.
  EXPECT_NEAR(d.at("d").at("x"), 0.25 * 0.9, 1e-15);
  // z does not occur in d: share 0 and variance 0, but not an absent key.
  EXPECT_NEAR(d.at("d").at("z"), 0.0, 1e-15);
}

}  // namespace
}  // namespace taylor_test
