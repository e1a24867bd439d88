// Margins of many rows and of few or many levels: raking holds each margin's
// codes in 1, 2 or 4 bytes as its levels allow, and walks the rows in
// blocks. Whatever the widths, the weights must be those of raking margin by
// margin, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "frame/detail/keys.hpp"
#include "oru/core/sample.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/weighting/base.hpp"
#include "fixtures.hpp"
// The reproducible stream the benchmarks make their data with.
#include "../../bench/stream.hpp"

namespace fr = oru::frame;
namespace fd = oru::frame::detail;

namespace {

using oru_bench::Stream;

/// Level g of a text margin: its texts sort as their numbers do.
std::string text_level(std::uint32_t g) {
  std::string t = std::to_string(g);
  return "L" + std::string(6 - t.size(), '0') + t;
}

std::vector<std::uint32_t> widened(const fd::CompactCodeVector& codes) {
  return std::visit([](const auto& v) { return std::vector<std::uint32_t>(v.begin(), v.end()); }, codes);
}

// Codes held in the fewest bytes are the codes of factorize, whatever the
// column's type, with nulls, and as the levels outgrow one and two bytes
// part way through the column.
TEST(MarginCodes, CompactCodesAreTheCodesInTheFewestBytes) {
  struct Case {
    std::string name;
    fr::Column column;
    std::size_t width;
  };
  auto ints = [](std::size_t n, std::int64_t levels) {
    std::vector<std::int64_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::int64_t>((i * 7919) % static_cast<std::size_t>(levels));
    return v;
  };
  auto texts = [](std::size_t n, std::uint32_t levels) {
    std::vector<std::string> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = text_level(static_cast<std::uint32_t>((i * 31) % levels));
    return v;
  };
  // Levels repeating in turn, and one more level in the last row only.
  auto one_more_last = [](std::size_t n, std::int64_t levels) {
    std::vector<std::int64_t> v(n);
    for (std::size_t i = 0; i + 1 < n; ++i) v[i] = static_cast<std::int64_t>(i % static_cast<std::size_t>(levels));
    v[n - 1] = levels;
    return v;
  };
  std::vector<std::optional<std::string>> categories;
  for (std::size_t i = 0; i < 1000; ++i)
    categories.push_back(i % 7 == 3 ? std::nullopt : std::optional<std::string>(text_level(i % 290)));
  std::vector<double> reals(3000);
  for (std::size_t i = 0; i < reals.size(); ++i)
    reals[i] = i % 11 == 0 ? std::nan("") : 0.5 * static_cast<double>(i % 260);
  fr::Validity some_null(5000, 1);
  for (std::size_t i = 0; i < some_null.size(); i += 13) some_null[i] = 0;
  const Case cases[] = {
      {"ints of 3 levels", fr::Column::from_int64(ints(5000, 3)), 1},
      {"ints of 256 levels", fr::Column::from_int64(ints(5000, 256)), 1},
      {"ints of 257 levels", fr::Column::from_int64(ints(5000, 257)), 2},
      {"ints of 300 levels with nulls", fr::Column::from_int64(ints(5000, 300), some_null), 2},
      {"ints of 70000 levels", fr::Column::from_int64(ints(200000, 70000)), 4},
      {"ints of 256 levels and one more last", fr::Column::from_int64(one_more_last(3000, 256)), 2},
      {"ints of 65536 levels and one more last", fr::Column::from_int64(one_more_last(140000, 65536)), 4},
      {"texts of 3 levels", fr::Column::from_strings(texts(5000, 3)), 1},
      {"texts of 300 levels", fr::Column::from_strings(texts(5000, 300)), 2},
      {"categories of 290 levels with nulls", fr::Column::categorical_from_strings(categories), 2},
      {"reals with NaN", fr::Column::from_double(reals), 2},
      {"flags", fr::Column::from_bool({1, 0, 0, 1}), 1},
      {"empty", fr::Column::from_int64({}), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fd::Codes wide = fd::factorize(c.column);
    const fd::CompactCodes compact = fd::factorize_compact(c.column);
    EXPECT_EQ(std::visit([](const auto& v) { return sizeof(v[0]); }, compact.codes), c.width);
    EXPECT_EQ(widened(compact.codes), wide.codes);
    EXPECT_EQ(compact.first, wide.first);
    EXPECT_EQ(compact.null_code, wide.null_code);
  }
}

/// Raking margin by margin: each pass takes every margin in turn, scales the
/// weights by its categories' control totals over their current totals, and
/// stops once no weight changed by tol or more relative to its size (plus
/// 1e-8 of the mean absolute weight).
std::vector<double> rake_margin_by_margin(std::vector<double> w, const std::vector<std::vector<std::uint32_t>>& codes,
                                          const std::vector<std::vector<double>>& targets, double tol) {
  const std::size_t n = w.size();
  for (int pass = 0; pass < 100; ++pass) {
    const std::vector<double> prev = w;
    for (std::size_t m = 0; m < codes.size(); ++m) {
      std::vector<double> totals(targets[m].size(), 0.0);
      for (std::size_t i = 0; i < n; ++i) totals[codes[m][i]] += w[i];
      std::vector<double> f(totals.size());
      for (std::size_t g = 0; g < f.size(); ++g)
        f[g] = totals[g] == 0.0 ? (targets[m][g] == 0.0 ? 1.0 : 0.0) : targets[m][g] / totals[g];
      for (std::size_t i = 0; i < n; ++i) w[i] *= f[codes[m][i]];
    }
    double abs_sum = 0.0;
    for (const double p : prev) abs_sum += std::fabs(p);
    const double mean = abs_sum / static_cast<double>(n);
    const double tiny = mean > 0.0 ? 1e-08 * mean : 1e-08;
    double worst = 0.0;
    for (std::size_t i = 0; i < n; ++i)
      worst = std::max(worst, std::fabs(w[i] - prev[i]) / (std::fabs(prev[i]) + tiny));
    if (worst < tol) break;
  }
  return w;
}

TEST(MarginCodes, RakingMarginsOfAnyWidthIsRakingMarginByMargin) {
  // Margins as (levels, text): the rows run over several blocks and end
  // part way through one; codes of 1 and 2 bytes, alone and together.
  struct Margin {
    std::uint32_t levels;
    bool text;
  };
  struct Case {
    std::string name;
    std::size_t rows;
    std::vector<Margin> margins;
  };
  const Case cases[] = {
      {"a whole number and a text of few levels", 9001, {{10, false}, {3, true}}},
      {"one text of 300 levels", 9001, {{300, true}}},
      {"few, many and few levels", 20011, {{4, false}, {300, true}, {7, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stream st{7};
    std::vector<double> w(c.rows);
    for (double& x : w) x = 1.0 + static_cast<double>(st.next() % 9000) / 1000.0;
    std::vector<fr::Series> columns{fr::Series("w", fr::Column::from_double(w))};
    std::vector<std::vector<std::uint32_t>> codes;
    std::vector<std::vector<double>> targets;
    oru::ControlsType controls;
    for (std::size_t m = 0; m < c.margins.size(); ++m) {
      const Margin& mg = c.margins[m];
      // Every level appears: the first rows take them in turn, the rest at random.
      std::vector<std::uint32_t> code(c.rows);
      for (std::size_t i = 0; i < c.rows; ++i)
        code[i] = i < mg.levels ? static_cast<std::uint32_t>(i) : static_cast<std::uint32_t>(st.next() % mg.levels);
      const std::string name = "m" + std::to_string(m);
      if (mg.text) {
        std::vector<std::string> v(c.rows);
        for (std::size_t i = 0; i < c.rows; ++i) v[i] = text_level(code[i]);
        columns.emplace_back(name, fr::Column::from_strings(v));
      } else {
        std::vector<std::int64_t> v(code.begin(), code.end());
        columns.emplace_back(name, fr::Column::from_int64(v));
      }
      // Unequal totals adding up to the same sum in every margin.
      std::vector<double> t(mg.levels);
      double sum = 0.0;
      for (std::uint32_t g = 0; g < mg.levels; ++g) sum += t[g] = 1.0 + 0.1 * static_cast<double>(g % 3);
      oru::DomainScalarMap totals;
      for (std::uint32_t g = 0; g < mg.levels; ++g) {
        t[g] = 1e6 * t[g] / sum;
        if (mg.text) {
          totals.set(oru::Category(text_level(g)), t[g]);
        } else {
          totals.set(static_cast<std::int64_t>(g), t[g]);
        }
      }
      controls.set(name, std::move(totals));
      codes.push_back(std::move(code));
      targets.push_back(std::move(t));
    }
    oru::Sample s(fr::DataFrame(columns), oru::Design({.wgt = "w"}));
    s.weighting().rake({.controls = controls, .tol = 1e-6});
    const std::vector<double> got = oru_weighting_test::col(s, "oru_raked_w");
    const std::vector<double> want = rake_margin_by_margin(w, codes, targets, 1e-6);
    ASSERT_EQ(got.size(), want.size());
    std::size_t differ = 0;
    for (std::size_t i = 0; i < got.size(); ++i) differ += got[i] != want[i];
    EXPECT_EQ(differ, 0U) << "first: " << [&] {
      for (std::size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i])
          return std::to_string(i) + ": " + std::to_string(got[i]) + " vs " + std::to_string(want[i]);
      return std::string("none");
    }();
  }
}

}  // namespace
