#pragma once
// Shared helpers of the Taylor engine tests.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/estimation/taylor.hpp"
#include "oru/utils/checks.hpp"

namespace taylor_test {

namespace est = oru::engine::estimation;

/// A result number as a real.
inline double num(const oru::Number& n) { return oru::number_to_double(n); }
using oru::Category;
using oru::DomainCatMap;
using oru::DomainScalarMap;
using oru::Matrix;
using oru::PopParam;
using oru::QuantileMethod;

inline est::Labels texts(const std::vector<std::string>& v) { return est::Labels::from(v); }

inline est::Labels cats(const std::vector<Category>& v) { return est::Labels::from(std::span<const Category>(v)); }

/// Keys of a mapping, in order.
template <class M>
std::vector<Category> keys_of(const M& m) {
  return m.keys();
}

/// Matrix entries near the expected ones (row-major).
inline void expect_matrix_near(const Matrix& m, std::size_t rows, std::size_t cols, const std::vector<double>& want,
                               double tol = 1e-12) {
  ASSERT_EQ(m.rows, rows);
  ASSERT_EQ(m.cols, cols);
  ASSERT_EQ(want.size(), rows * cols);
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(m.data[i], want[i], tol) << "entry " << i;
}

}  // namespace taylor_test
