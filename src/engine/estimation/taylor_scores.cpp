// Dense linearization scores. The engine's own variance steps form the same
// scores record by record inside the covariance kernel; these functions give
// them as a matrix for callers that want the scores themselves.
#include <fmt/format.h>

#include "engine/estimation/taylor_internal.hpp"

namespace oru::engine::estimation {

namespace {

void check_rows(const Matrix& y, std::span<const double> wgt) {
  detail::check_length(y.rows, "y", wgt.size(), "samp_weight");
}

}  // namespace

// Each score is w (y - mu) / W, with mu the column's weighted mean, so a column's scores sum to
// zero up to rounding. With y = 1, 3 and weights 1, 3 the weights sum to 4, mu is 2.5 and the
// scores are -0.375 and 0.375.
Matrix _scores_mean(const ScoresArgs& args) {
  const Matrix& y = args.y;
  check_rows(y, args.wgt);
  const std::size_t n = y.rows;
  const std::size_t k = y.cols;
  double den = 0.0;
  for (const double w : args.wgt) den += w;
  std::vector<double> mu(k, 0.0);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < k; ++j) mu[j] += args.wgt[i] * y.data[i * k + j];
  for (auto& m : mu) m /= den;
  Matrix out(n, k);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < k; ++j) out.data[i * k + j] = args.wgt[i] * (y.data[i * k + j] - mu[j]) / den;
  return out;
}

// The scores are the plain products w y, neither centred nor divided, so a column sums to the
// estimated total.
Matrix _scores_total(const ScoresArgs& args) {
  const Matrix& y = args.y;
  check_rows(y, args.wgt);
  Matrix out(y.rows, y.cols);
  for (std::size_t i = 0; i < y.rows; ++i)
    for (std::size_t j = 0; j < y.cols; ++j) out.data[i * y.cols + j] = args.wgt[i] * y.data[i * y.cols + j];
  return out;
}

Matrix _scores_ratio(const ScoresRatioArgs& args) {
  const Matrix& y = args.y;
  const Matrix& x = args.x;
  check_rows(y, args.wgt);
  detail::check_length(y.rows, "y", x.rows, "x");
  const std::size_t n = y.rows;
  const std::size_t k = y.cols;
  if (x.cols != 1 && x.cols != k) {
    throw ValueError(fmt::format("x must have one column or as many as y ({}), got {}", k, x.cols));
  }
  // A single column of x serves as the denominator for each column of y; otherwise column j of x
  // goes with column j of y.
  auto xv = [&](std::size_t i, std::size_t j) { return x.data[i * x.cols + (x.cols == 1 ? 0 : j)]; };
  std::vector<double> den(k, 0.0);
  std::vector<double> num(k, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < k; ++j) {
      den[j] += args.wgt[i] * xv(i, j);
      num[j] += args.wgt[i] * y.data[i * k + j];
    }
  }
  // Tested before any score is formed, because both r and the score divide by den[j].
  for (const double d : den)
    if (d == 0.0) throw ZeroDivisionError("Weighted sum of x is zero in ratio estimation.");
  Matrix out(n, k);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < k; ++j) {
      const double r = num[j] / den[j];
      out.data[i * k + j] = args.wgt[i] * (y.data[i * k + j] - r * xv(i, j)) / den[j];
    }
  }
  return out;
}

// The test for x stands before the switch because the RATIO case dereferences args.x. MEDIAN
// leaves the switch and reaches the throw; its scores are formed in _scores_for_variance.
Matrix _score_variable(const ScoreVariableArgs& args) {
  if (args.param == PopParam::RATIO && !args.x) throw ValueError("x must be provided for ratio estimation");
  switch (args.param) {
    case PopParam::MEAN:
    case PopParam::PROP: return _scores_mean({.y = args.y, .wgt = args.wgt});
    case PopParam::TOTAL: return _scores_total({.y = args.y, .wgt = args.wgt});
    case PopParam::RATIO: return _scores_ratio({.y = args.y, .wgt = args.wgt, .x = *args.x});
    case PopParam::MEDIAN: break;
  }
  throw NotImplementedError("Scores for MEDIAN are not implemented via this path.");
}

Matrix _scores_for_variance(const ScoresForVarianceArgs& args) {
  if (args.param != PopParam::MEDIAN) {
    return _score_variable({.param = args.param,
                            .y = args.Y,
                            .wgt = args.wgt,
                            .x = args.param == PopParam::RATIO ? args.x : std::nullopt});
  }
  const Matrix& Y = args.Y;
  // The sort below reads Y.data as one run of values, which is a single variable only when there
  // is one column.
  if (Y.cols != 1) throw ValueError("MEDIAN requires a single target variable (not categorical).");
  if (!args.q_method) throw ValueError("q_method required for MEDIAN.");
  check_rows(Y, args.wgt);
  const detail::SortedValues sorted = detail::sort_values(Y.data, args.wgt);
  const double W = sorted.total;
  // Written as a negation so that a NaN total is refused too.
  if (!(W > 0.0)) throw ValueError("Weights must sum to a positive value.");
  const double q = sorted.quantile(0.5, args.q_method);
  Matrix out(Y.rows, 1);
  // A value equal to the median counts as not above it. The centre is the fixed 0.5, not the share
  // actually found, so the scores need not sum to zero. With W = 8, a record of weight 2 scores
  // 0.125 above q and -0.125 otherwise.
  for (std::size_t i = 0; i < Y.rows; ++i) out.data[i] = (args.wgt[i] / W) * ((Y.data[i] > q ? 1.0 : 0.0) - 0.5);
  return out;
}

}  // namespace oru::engine::estimation
