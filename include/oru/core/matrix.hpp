#pragma once
// oru::Matrix: a small dense matrix of reals, row-major, owned by value.
//
// The light public carrier of covariance matrices and similar results; the
// numerical work happens elsewhere (Eigen inside the engines). Element access
// through at() is range-checked.
#include <cstddef>
#include <utility>
#include <vector>

#include "oru/exceptions.hpp"

namespace oru {

struct Matrix {
  std::size_t rows{0};
  std::size_t cols{0};
  /// rows * cols values, row after row.
  std::vector<double> data{};

  Matrix() = default;
  /// A rows x cols matrix filled with `fill`.
  Matrix(std::size_t r, std::size_t c, double fill = 0.0) : rows(r), cols(c), data(r * c, fill) {}
  /// A rows x cols matrix over `values` (row-major); ValueError when the size differs.
  Matrix(std::size_t r, std::size_t c, std::vector<double> values) : rows(r), cols(c), data(std::move(values)) {
    if (data.size() != r * c) throw ValueError("matrix data size does not match its shape");
  }

  [[nodiscard]] bool empty() const noexcept { return data.empty(); }
  [[nodiscard]] double& at(std::size_t i, std::size_t j) {
    check(i, j);
    return data[i * cols + j];
  }
  [[nodiscard]] double at(std::size_t i, std::size_t j) const {
    check(i, j);
    return data[i * cols + j];
  }

  friend bool operator==(const Matrix&, const Matrix&) = default;

 private:
  void check(std::size_t i, std::size_t j) const {
    if (i >= rows || j >= cols || i * cols + j >= data.size()) throw ValueError("matrix index out of range");
  }
};

}  // namespace oru
