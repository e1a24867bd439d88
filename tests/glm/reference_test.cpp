// Survey GLM fits end to end through Sample::glm() against R's survey
// package (tests/data/glm/make_reference.R): svyglm coefficients and vcov,
// the design degrees of freedom, and regTermTest's Wald F for all terms, on
// a stratified clustered sample whose PSU codes restart in every stratum,
// with and without a finite-population correction; the log-link fits also
// with the response in other units.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "../estimation/csv.hpp"
#include "oru/core/sample.hpp"
#include "engine/regression/glm.hpp"
#include "oru/regression/glm.hpp"

namespace oru {
namespace {

const std::string kDir = std::string(ORU_TEST_DATA_DIR) + "/glm/";

struct Ref {
  std::vector<double> coef;
  std::vector<double> vcov;  // row-major
  double degf = 0, F = 0, F_df = 0, F_p = 0, dispersion = 0;
};

std::map<std::pair<std::string, int>, Ref> references() {
  const auto t = estimation_test::read_csv_text(kDir + "reference.csv");
  std::map<std::pair<std::string, int>, Ref> out;
  for (const auto& r : t.rows) {
    Ref& ref = out[{r[0], std::stoi(r[1])}];
    const std::string& kind = r[2];
    const double v = std::stod(r[5]);
    if (kind == "coef") ref.coef.push_back(v);
    if (kind == "vcov") ref.vcov.push_back(v);
    if (kind == "degf") ref.degf = v;
    if (kind == "wald_F") ref.F = v;
    if (kind == "wald_df") ref.F_df = v;
    if (kind == "wald_p") ref.F_p = v;
    if (kind == "dispersion") ref.dispersion = v;
  }
  return out;
}

void expect_rel(double got, double want, double tol, const std::string& what) {
  EXPECT_NEAR(got, want, tol * std::max(1.0, std::fabs(want))) << what;
}

TEST(GlmReference, CoefficientsCovarianceAndWaldTestMatchSvyglm) {
  const frame::DataFrame data = estimation_test::read_csv_frame(kDir + "sample.csv");
  ASSERT_EQ(data.height(), 187U);
  const auto refs = references();
  struct Case {
    std::string model, y, family, link;
  };
  const std::vector<Case> cases = {
      {"gaussian_identity", "y_g", "gaussian", "identity"},
      {"binomial_logit", "y_b", "binomial", "logit"},
      {"poisson_log", "y_c", "poisson", "log"},
      {"gamma_log", "y_p", "gamma", "log"},
      {"inversegaussian_inverse_squared", "y_p", "inversegaussian", "inverse_squared"},
      {"poisson_identity", "y_c", "poisson", "identity"},
      {"gaussian_log", "y_p", "gaussian", "log"},
  };
  for (const int fpc : {0, 1}) {
    DesignFields f{.stratum = "stratum", .wgt = "w", .psu = "psu"};
    if (fpc) f.pop_size = "npop";
    for (const auto& c : cases) {
      // Under the log link the same fits with the response in other units:
      // only the intercept moves, by the unit's logarithm.
      for (const double unit : c.link == "log" ? std::vector<double>{1.0, 1e-13, 1e10, 1e13} : std::vector<double>{1.0}) {
        std::ostringstream trace;
        trace << c.model << (fpc ? " with fpc" : " without fpc") << ", response times " << unit;
        SCOPED_TRACE(trace.str());
        std::vector<double> y = data.column(c.y).to_doubles();
        for (double& v : y) v *= unit;
        Sample s(data.with_column(frame::Series(c.y, frame::Column::from_double(y))), Design(f));
        const Ref& ref = refs.at({c.model, fpc});
        GLM m = s.glm();
        m.fit(c.y, {.x = {"x1", Cat("region")}, .family = c.family, .link = c.link, .tol = 1e-13});
        const auto& coefs = m.coefs();
        ASSERT_EQ(coefs.size(), ref.coef.size());
        const std::size_t p = coefs.size();
        const std::vector<std::string> terms = {"_intercept_", "x1", "region_B", "region_C"};
        for (std::size_t i = 0; i < p; ++i) {
          EXPECT_EQ(coefs[i].term(), terms[i]);
          expect_rel(coefs[i].est(), ref.coef[i] + (i == 0 ? std::log(unit) : 0.0), 1e-8, "coef " + terms[i]);
          expect_rel(coefs[i].se() * coefs[i].se(), ref.vcov[i * p + i], 1e-8, "variance " + terms[i]);
        }
        EXPECT_DOUBLE_EQ(number_to_double(coefs[0].wald()->df()), ref.degf);
        const FDist& w = m.stats().wald();
        expect_rel(number_to_double(w.value()), ref.F, 1e-7, "Wald F");
        EXPECT_DOUBLE_EQ(number_to_double(w.df_num()), ref.F_df);
        EXPECT_DOUBLE_EQ(number_to_double(w.df_den()), ref.degf);
        expect_rel(number_to_double(w.p_value()), ref.F_p, 1e-7, "Wald p");
      }
    }
  }
}

// The engine entry on the same table: the whole covariance matrix, and the
// dispersion, the weighted mean of the squared Pearson residuals.
TEST(GlmReference, EngineCovarianceMatrixAndDispersionMatchSvyglm) {
  frame::DataFrame data = estimation_test::read_csv_frame(kDir + "sample.csv");
  const std::size_t n = data.height();
  std::vector<double> one(n, 1.0), b(n), c(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string r = data.column("region").value(i).str();
    b[i] = r == "B" ? 1.0 : 0.0;
    c[i] = r == "C" ? 1.0 : 0.0;
  }
  data = data.with_column(frame::Series("_intercept_", frame::Column::from_double(one)))
             .with_column(frame::Series("region_B", frame::Column::from_double(b)))
             .with_column(frame::Series("region_C", frame::Column::from_double(c)));
  const auto refs = references();
  const std::vector<std::tuple<std::string, std::string, std::string, std::string, bool>> cases = {
      {"gaussian_identity", "y_g", "gaussian", "identity", true},
      {"binomial_logit", "y_b", "binomial", "logit", false},
      {"gamma_log", "y_p", "gamma", "log", true},
      {"inversegaussian_inverse_squared", "y_p", "inversegaussian", "inverse_squared", true},
  };
  for (const auto& [model, y, family, link, has_scale] : cases) {
    SCOPED_TRACE(model);
    const Ref& ref = refs.at({model, 0});
    const auto r = engine::regression::fit_glm_engine({.data = data,
                                                       .y = y,
                                                       .features = {"_intercept_", "x1", "region_B", "region_C"},
                                                       .weight = "w",
                                                       .family = family,
                                                       .link = link,
                                                       .stratum = Value("stratum"),
                                                       .psu = Value("psu"),
                                                       .tol = 1e-13});
    ASSERT_EQ(r.cov_params.data.size(), ref.vcov.size());
    for (std::size_t k = 0; k < ref.vcov.size(); ++k) {
      EXPECT_NEAR(r.cov_params.data[k], ref.vcov[k], 1e-8 * std::fabs(ref.vcov[k]) + 1e-15) << "entry " << k;
    }
    EXPECT_DOUBLE_EQ(r.df_resid, ref.degf);
    if (has_scale) {
      // R reports the weighted variance of the Pearson residuals: centred,
      // and with the factor n / (n - 1); the scale here is their weighted
      // mean square. The residuals' weighted mean is 0 under these links
      // with an intercept, but not under 1/mu^2 for the inverse Gaussian,
      // where centring moves R's figure in the seventh digit.
      const double nn = static_cast<double>(n);
      const double tol = family == "inversegaussian" ? 1e-5 : 1e-8;
      EXPECT_NEAR(r.scale * nn / (nn - 1.0), ref.dispersion, tol * ref.dispersion);
    } else {
      EXPECT_EQ(r.scale, 1.0);
    }
  }
}

}  // namespace
}  // namespace oru
