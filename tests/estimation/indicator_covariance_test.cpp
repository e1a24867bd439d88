// The covariance of scores in indicator form (a record's weight in its own
// category's column less a multiple of its block's shared vector) equals the
// covariance the general kernel computes from the same scores written out
// densely: on designs of records as units, of primary units, mixing both,
// with strata of one record, correction factors (one negative), domains,
// categories or domains missing from a stratum, and a category holding
// nearly every record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/design_kernels.hpp"
#include "engine/estimation/taylor.hpp"

// Named: the folder's tests are compiled together.
namespace indicator_covariance_test {

namespace est = oru::engine::estimation;
namespace ed = oru::engine::estimation::detail;

/// A small generator, the same on every platform.
struct Lcg {
  std::uint64_t s;
  std::uint64_t next() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return s >> 33;
  }
  double uniform() { return static_cast<double>(next() % 1000000) / 1000000.0; }
};

/// A design: per stratum its primary units' sizes (records per unit).
struct Shape {
  const char* name;
  bool strata;
  bool psu;
  std::vector<std::vector<std::size_t>> units;  // per stratum, the units' sizes
  bool grouped;                                 // records in unit order, else shuffled
  std::uint64_t rare = 0;                       // else category 0 but 1 in `rare` records in category 1
};

struct Records {
  std::vector<std::int64_t> stratum, psu;
  std::vector<std::uint32_t> cat, dom;
  std::vector<double> w, x;
};

constexpr std::size_t kLevels = 5;
constexpr std::size_t kDomains = 3;

Records records_of(const Shape& shape, std::uint64_t seed) {
  Lcg g{seed};
  Records r;
  std::int64_t label = 0;
  for (std::size_t h = 0; h < shape.units.size(); ++h) {
    for (const std::size_t size : shape.units[h]) {
      for (std::size_t j = 0; j < size; ++j) {
        r.stratum.push_back(static_cast<std::int64_t>(h));
        r.psu.push_back(label);
        // Category 4 never in stratum 0, domain 2 never in stratum 1.
        const auto levels = h == 0 ? kLevels - 1 : kLevels;
        const std::uint64_t draw = g.next();
        r.cat.push_back(static_cast<std::uint32_t>(shape.rare ? (draw % shape.rare == 0 ? 1 : 0) : draw % levels));
        const auto domains = h == 1 ? kDomains - 1 : kDomains;
        r.dom.push_back(static_cast<std::uint32_t>(g.next() % domains));
        r.w.push_back(0.5 + 20.0 * g.uniform());
        r.x.push_back(1.0 + 4.0 * g.uniform());
      }
      ++label;
    }
  }
  if (!shape.grouped) {
    std::vector<std::size_t> order(r.w.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    for (std::size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[g.next() % i]);
    Records s;
    for (const std::size_t i : order) {
      s.stratum.push_back(r.stratum[i]);
      s.psu.push_back(r.psu[i]);
      s.cat.push_back(r.cat[i]);
      s.dom.push_back(r.dom[i]);
      s.w.push_back(r.w[i]);
      s.x.push_back(r.x[i]);
    }
    return s;
  }
  return r;
}

enum class Form { kTotal, kProportion, kRatio };

void expect_same_covariance(const oru::Matrix& got, const oru::Matrix& want, const std::string& what) {
  ASSERT_EQ(got.rows, want.rows) << what;
  ASSERT_EQ(got.cols, want.cols) << what;
  const std::size_t C = want.rows;
  double largest = 0.0;
  for (const double v : want.data) largest = std::max(largest, std::fabs(v));
  ASSERT_GT(largest, 0.0) << what;
  for (std::size_t r = 0; r < C; ++r) {
    for (std::size_t c = 0; c < C; ++c) {
      // Relative to the entries' own scale: their variances' geometric mean.
      const double scale =
          std::max(std::sqrt(std::fabs(want.data[r * C + r] * want.data[c * C + c])), 1e-6 * largest);
      EXPECT_NEAR(got.data[r * C + c], want.data[r * C + c], 1e-12 * scale)
          << what << ", entry (" << r << ", " << c << ")";
    }
  }
}

TEST(IndicatorCovariance, EqualsTheCovarianceOfTheDenseScores) {
  const std::vector<Shape> shapes = {
      {"records as units", false, false, {{37}}, true},
      {"records as units in strata, one of a single record", true, false, {{14}, {9}, {1}, {17}}, false},
      {"strata of primary units", true, true, {{3, 5, 2}, {4, 1}, {6, 2, 3, 2}}, false},
      {"strata of primary units, records grouped in runs", true, true, {{20, 24}, {18, 22, 25}, {21, 19}}, true},
      {"primary units without strata", false, true, {{4, 7, 1, 5, 3}}, false},
      {"mixed: a stratum of one unit and one of one record", true, true, {{3, 5}, {8}, {4, 2, 6}, {1}, {6}}, false},
      // A share close to 1: the sums over the few records outside its
      // column must not be left as differences of sums over nearly all.
      {"records as units, one category in nearly every record", true, false, {{9000}, {7000}, {3}}, false, 3000},
  };
  struct Scores {
    const char* name;
    Form form;
    bool by;
  };
  const std::vector<Scores> scores = {
      {"totals", Form::kTotal, false},         {"proportions", Form::kProportion, false},
      {"ratios", Form::kRatio, false},         {"totals by domain", Form::kTotal, true},
      {"proportions by domain", Form::kProportion, true}, {"ratios by domain", Form::kRatio, true},
  };
  std::uint64_t seed = 11;
  for (const Shape& shape : shapes) {
    const Records r = records_of(shape, seed++);
    const std::size_t n = r.w.size();
    const est::Labels S = est::Labels::from(r.stratum);
    const est::Labels P = est::Labels::from(r.psu);
    const std::size_t H = shape.units.size();
    oru::CategoryMap<double> one_negative;
    for (std::size_t h = 0; h < H; ++h)
      one_negative.set(oru::Category(static_cast<std::int64_t>(h)), h == 2 ? -0.4 : 0.3 + 0.1 * static_cast<double>(h));
    std::vector<std::pair<std::string, est::Fpc>> factors = {{"no correction", est::Fpc(1.0)},
                                                             {"a correction of 0.6", est::Fpc(0.6)}};
    if (shape.strata) {
      factors.emplace_back("one stratum's correction negative", est::Fpc(one_negative));
    } else {
      factors.emplace_back("a negative correction", est::Fpc(-0.25));
    }
    for (const auto& [fpc_name, fpc] : factors) {
      const ed::DesignIndex d =
          ed::index_design(n, shape.strata ? &S : nullptr, shape.psu ? &P : nullptr, fpc);
      for (const Scores& sc : scores) {
        const std::string what = std::string(shape.name) + ", " + fpc_name + ", " + sc.name;
        const std::size_t G = sc.by ? kDomains : 1;
        const std::size_t K = kLevels;
        const std::uint32_t* block = sc.by ? r.dom.data() : nullptr;
        auto g_of = [&](std::size_t i) -> std::size_t { return block ? block[i] : 0; };
        // The blocks' denominators and shared vectors, as the estimates would have them.
        std::vector<double> W(G, 0.0), X(G, 0.0), S_k(G * K, 0.0);
        for (std::size_t i = 0; i < n; ++i) {
          W[g_of(i)] += r.w[i];
          X[g_of(i)] += r.w[i] * r.x[i];
          S_k[g_of(i) * K + r.cat[i]] += r.w[i];
        }
        std::vector<double> den(G, 1.0), v(G * K, 0.0);
        for (std::size_t g = 0; g < G; ++g) {
          den[g] = sc.form == Form::kRatio ? X[g] : sc.form == Form::kProportion ? W[g] : 1.0;
          for (std::size_t k = 0; k < K; ++k) v[g * K + k] = S_k[g * K + k] / den[g];
        }
        auto indicator = [&](std::size_t i) {
          const double w = r.w[i] / den[g_of(i)];
          switch (sc.form) {
            case Form::kTotal: return ed::IndicatorScore{r.cat[i], r.w[i], 0.0};
            case Form::kProportion: return ed::IndicatorScore{r.cat[i], w, w};
            case Form::kRatio: break;
          }
          return ed::IndicatorScore{r.cat[i], w, w * r.x[i]};
        };
        const double* vp = sc.form == Form::kTotal ? nullptr : v.data();
        const oru::Matrix want = ed::stratified_covariance(d, G, K, block, [&](std::size_t i, double* z) {
          const ed::IndicatorScore s = indicator(i);
          const double* vg = vp ? vp + g_of(i) * K : nullptr;
          for (std::size_t k = 0; k < K; ++k) z[k] = -(vg ? s.b * vg[k] : 0.0);
          z[s.k] += s.a;
        });
        const oru::Matrix got = ed::indicator_covariance(d, G, K, block, vp, indicator);
        expect_same_covariance(got, want, what);
      }
    }
  }
}

}  // namespace indicator_covariance_test
