// Per-unit sums on a file grouped by unit (records summed run by run) and on
// the same records in no order (records summed one by one): the estimates,
// standard errors and covariances agree, whatever the labelling of the
// units, with strata of one unit, and with more cells than the index tables.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "common.hpp"
#include "engine/design_index.hpp"

namespace {

using namespace taylor_test;

// Builds a synthetic sample laid out unit by unit, shuffles a copy, and requires the engine to
// give the same answers for both to within rounding. Shape sets the layout, grouped and shuffled
// produce the two record orders, and Coded turns the label columns of each into engine labels. The
// test first checks that index_design reports runs for one order and none for the other, then
// compares estimates, standard errors and covariances, and last the variance of a plain score
// matrix. The generator is seeded by constants, so every run sees the same records.
struct Records {
  std::vector<std::int64_t> stratum, psu, dom;
  std::vector<std::string> level;
  std::vector<double> y, x, w;

  // Row i of the result is record order[i] of this one; all seven columns move together, so a
  // record keeps its weight and labels.
  [[nodiscard]] Records reordered(const std::vector<std::size_t>& order) const {
    Records r;
    for (const std::size_t i : order) {
      r.stratum.push_back(stratum[i]);
      r.psu.push_back(psu[i]);
      r.dom.push_back(dom[i]);
      r.level.push_back(level[i]);
      r.y.push_back(y[i]);
      r.x.push_back(x[i]);
      r.w.push_back(w[i]);
    }
    return r;
  }
};

// min_units must not exceed max_units and max_size must be at least 1, because grouped takes
// remainders by max_units - min_units + 1 and by max_size.
struct Shape {
  const char* name;
  std::size_t strata;
  std::size_t min_units, max_units;  // per stratum
  std::size_t max_size;              // records per unit: 1 .. max_size, one unit of 60
  bool labels_across_sample;         // else units numbered 1, 2, ... within each stratum
  bool stratum_of_one_unit;          // one more stratum holding a single unit
};

// A linear congruential step modulo 2^64, by unsigned wrap-around. The low bits of such a sequence
// repeat quickly, so only the upper 31 are returned.
std::uint64_t next(std::uint64_t& s) {
  s = s * 6364136223846793005ULL + 1442695040888963407ULL;
  return s >> 33;
}

/// Records unit by unit, stratum by stratum; the first unit's last five
/// records moved to the end, so that it comes in two runs.
Records grouped(const Shape& shape) {
  std::uint64_t s = 2026;
  Records r;
  const char* levels[] = {"a", "b", "c"};
  std::int64_t label = 0;
  // The single-unit stratum comes last: with 4 strata H is 5 and h = 4 is the lonely one.
  const std::size_t H = shape.strata + (shape.stratum_of_one_unit ? 1 : 0);
  for (std::size_t h = 0; h < H; ++h) {
    const bool lonely = h == shape.strata;
    // With 2 to 5 units the remainder modulo 4 is 0 to 3, so both bounds can occur.
    const std::size_t m =
        lonely ? 1 : shape.min_units + static_cast<std::size_t>(next(s) % (shape.max_units - shape.min_units + 1));
    for (std::size_t j = 0; j < m; ++j) {
      // Numbering within strata restarts at 1, so a label there names a unit only together with
      // its stratum.
      const std::int64_t unit = shape.labels_across_sample ? label++ : static_cast<std::int64_t>(j + 1);
      // The first unit needs its fixed 60 records because the rotation below cuts at 55 and 60.
      const std::size_t size = h == 0 && j == 0 ? 60 : 1 + static_cast<std::size_t>(next(s) % shape.max_size);
      for (std::size_t k = 0; k < size; ++k) {
        r.stratum.push_back(static_cast<std::int64_t>(h));
        r.psu.push_back(unit);
        r.dom.push_back(static_cast<std::int64_t>(next(s) % 4));
        r.level.emplace_back(levels[next(s) % 3]);
        r.y.push_back(static_cast<double>(next(s) % 100000) / 1000.0);
        r.x.push_back(1.0 + static_cast<double>(next(s) % 1000) / 1000.0);
        r.w.push_back(1.0 + static_cast<double>(next(s) % 9000) / 1000.0);
      }
    }
  }
  std::vector<std::size_t> order(r.w.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Positions 0 to 54 stay, record 60 moves to 55, and records 55 to 59 end up last.
  std::rotate(order.begin() + 55, order.begin() + 60, order.end());
  return r.reordered(order);
}

Records shuffled(const Records& r) {
  std::vector<std::size_t> order(r.w.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::uint64_t s = 7;
  // Fisher-Yates from the back: position i - 1 swaps with one of positions 0 to i - 1, itself
  // included, so order stays a permutation.
  for (std::size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[next(s) % i]);
  return r.reordered(order);
}

struct Coded {
  est::Labels S, P, D, L;
  explicit Coded(const Records& r)
      : S(est::Labels::from(std::span<const std::int64_t>(r.stratum))),
        P(est::Labels::from(std::span<const std::int64_t>(r.psu))),
        D(est::Labels::from(std::span<const std::int64_t>(r.dom))),
        L(est::Labels::from(std::span<const std::string>(r.level))) {}
};

// The tolerance can be this tight because the two sides should differ only in the order of their
// sums.
void expect_close(double got, double want, const std::string& what) {
  EXPECT_NEAR(got, want, 1e-12 * std::max(1.0, std::fabs(want))) << what;
}

void expect_same(const Matrix& got, const Matrix& want, const std::string& what) {
  // These assertions leave only this helper, not the test; they keep the loop from reading past a
  // smaller matrix.
  ASSERT_EQ(got.rows, want.rows) << what;
  ASSERT_EQ(got.cols, want.cols) << what;
  for (std::size_t i = 0; i < want.data.size(); ++i) expect_close(got.data[i], want.data[i], what + " entry " + std::to_string(i));
}

TEST(TaylorUnitRuns, GroupedAndShuffledRecordsAgree) {
  // The last shape has 300 strata of 2 units with 600 distinct labels, so 300 x 600 = 180000 cells
  // of stratum and unit.
  const std::vector<Shape> shapes = {
      {"units labelled across the sample", 4, 2, 5, 30, true, false},
      {"units numbered within strata", 4, 2, 5, 30, false, false},
      {"a stratum of one unit", 4, 2, 5, 12, true, true},
      {"more cells than the index tables", 300, 2, 2, 8, true, false},
  };
  struct Estimate {
    const char* name;
    PopParam param;
    bool text_y;  // the three-level text column
    bool by;
  };
  const std::vector<Estimate> estimates = {
      {"mean", PopParam::MEAN, false, false},         {"total", PopParam::TOTAL, false, false},
      {"ratio", PopParam::RATIO, false, false},       {"proportion", PopParam::PROP, true, false},
      {"ratio of a category", PopParam::RATIO, true, false}, {"mean by domain", PopParam::MEAN, false, true},
      {"proportion by domain", PopParam::PROP, true, true},  {"ratio by domain", PopParam::RATIO, false, true},
      {"total of a category by domain", PopParam::TOTAL, true, true},
  };
  for (const Shape& shape : shapes) {
    const Records a = grouped(shape);
    const Records b = shuffled(a);
    const Coded ca(a);
    const Coded cb(b);
    // Both roads are taken.
    const auto ia = est::detail::index_design(a.w.size(), &ca.S, &ca.P, est::Fpc{});
    const auto ib = est::detail::index_design(b.w.size(), &cb.S, &cb.P, est::Fpc{});
    // Without these two checks the comparison could pass with both samples going the same way, and
    // would then show nothing about the other.
    ASSERT_FALSE(ia.run_begin.empty()) << shape.name;
    ASSERT_TRUE(ib.run_begin.empty()) << shape.name;

    for (const Estimate& e : estimates) {
      const std::string what = std::string(shape.name) + ", " + e.name;
      // text_y picks the column and sets as_factor with it; x is passed for each parameter, ratio
      // or not.
      auto run = [&](const Records& r, const Coded& c) {
        return est::_estimate_taylor({.param = e.param,
                                      .y = e.text_y ? est::ValuesRef(c.L) : est::ValuesRef(r.y),
                                      .y_name = "y",
                                      .wgt = r.w,
                                      .x = std::span<const double>(r.x),
                                      .stratum = c.S,
                                      .psu = c.P,
                                      .by = e.by ? est::LabelsRef(c.D) : est::LabelsRef(),
                                      .deff = true,
                                      .as_factor = e.text_y});
      };
      const est::TaylorResult ra = run(a, ca);
      const est::TaylorResult rb = run(b, cb);
      ASSERT_EQ(ra.rows.size(), rb.rows.size()) << what;
      for (std::size_t k = 0; k < ra.rows.size(); ++k) {
        expect_close(oru::number_to_double(ra.rows[k].est), oru::number_to_double(rb.rows[k].est), what + " estimate");
        expect_close(oru::number_to_double(ra.rows[k].se), oru::number_to_double(rb.rows[k].se), what + " se");
      }
      expect_same(ra.covariance, rb.covariance, what + " covariance");
    }

    // Several scores per record, as a model's scores are totalled.
    auto scores = [](const Records& r) {
      // Row-major with three scores per record: w y, w x and w.
      Matrix m(r.w.size(), 3);
      for (std::size_t i = 0; i < r.w.size(); ++i) {
        m.data[i * 3] = r.w[i] * r.y[i];
        m.data[i * 3 + 1] = r.w[i] * r.x[i];
        m.data[i * 3 + 2] = r.w[i];
      }
      return m;
    };
    expect_same(est::_taylor_variance({.y_score = scores(a), .stratum = ca.S, .psu = ca.P}),
                est::_taylor_variance({.y_score = scores(b), .stratum = cb.S, .psu = cb.P}),
                std::string(shape.name) + ", score covariance");
  }
}

}  // namespace
