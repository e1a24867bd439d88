#pragma once
// The replicate-weight variance engine: estimates recomputed with every
// replicate-weight column (bootstrap, BRR with Fay's coefficient, jackknife)
// and the variance taken from their spread, returned as the same estimate
// rows as the Taylor engine. It reaches the Taylor engine only through its
// point estimators, its category indicators and its row builder.
//
// Arguments are passed in one args struct per function, filled with
// designated initialisers.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "oru/category.hpp"
#include "oru/core/enumerations.hpp"
#include "oru/core/matrix.hpp"
#include "oru/core/types.hpp"
#include "engine/estimation/taylor.hpp"
#include "oru/estimation/estimate.hpp"

namespace oru::engine::estimation {

/// Replicate weights: one column of n_rows weights per replicate. A view of
/// the caller's columns (which must outlive it) or an owner of its own;
/// copies share the columns.
class RepWeightsMatrix {
 public:
  RepWeightsMatrix() = default;

  /// Views the caller's columns; ValueError when a column is not n_rows long.
  static RepWeightsMatrix view(std::vector<std::span<const double>> columns, std::size_t n_rows);
  /// Takes the columns over; ValueError when a column is not n_rows long.
  static RepWeightsMatrix own(std::vector<std::vector<double>> columns, std::size_t n_rows);
  /// The columns of a records x replicates matrix.
  static RepWeightsMatrix from_matrix(const Matrix& m);

  [[nodiscard]] std::size_t n_rows() const noexcept { return n_rows_; }
  [[nodiscard]] std::size_t n_reps() const noexcept { return cols_.size(); }
  /// Replicate r's weights (unchecked).
  [[nodiscard]] std::span<const double> column(std::size_t r) const noexcept { return cols_[r]; }

 private:
  std::vector<std::span<const double>> cols_{};
  std::size_t n_rows_ = 0;
  std::shared_ptr<const std::vector<std::vector<double>>> owned_{};
};

/// Checks that every length equals n; ValueError "Array #i length L != n." otherwise.
void _ensure_same_length(std::size_t n, std::initializer_list<std::size_t> lengths);

struct RepPointNoDomainArgs {
  PopParam param = PopParam::MEAN;
  std::span<const double> y{};
  RepWeightsMatrix rep_w{};
  std::optional<std::span<const double>> x = std::nullopt;
};
/// The whole-sample estimate of every replicate (one per replicate).
std::vector<double> _rep_point_no_domain(const RepPointNoDomainArgs& args);

struct RepPointByDomainArgs {
  PopParam param = PopParam::MEAN;
  std::span<const double> y{};
  RepWeightsMatrix rep_w{};
  std::span<const std::uint32_t> domain_ids{};
  std::size_t n_domains = 0;
  std::optional<std::span<const double>> x = std::nullopt;
};
/// The estimates of every replicate for every domain: domains x replicates.
Matrix _rep_point_by_domain(const RepPointByDomainArgs& args);

struct RepCoefsArgs {
  EstMethod method = EstMethod::BOOTSTRAP;
  std::optional<std::vector<double>> rep_coefs = std::nullopt;
  std::optional<std::int64_t> n_reps = std::nullopt;
  double fay_coef = 0.0;
};
/// The per-replicate coefficients of the variance sum: those given, or those
/// that the method, the number of replicates and Fay's coefficient determine.
std::vector<double> _rep_coefs(const RepCoefsArgs& args);

struct ComputeVarianceArgs {
  EstMethod method = EstMethod::BOOTSTRAP;
  /// The full-sample estimates.
  std::span<const double> theta_hat{};
  /// Estimates x replicates.
  Matrix theta_reps{};
  /// One coefficient, or one per replicate.
  std::span<const double> rep_coefs{};
  bool conservative = false;
};
/// The replicate variance of each full-sample estimate: sum over r of
/// c_r (theta_r - centre)^2, the centre being the mean of the replicate
/// estimates, or the full-sample estimate when `conservative` (the jackknife
/// reaches the same sum through its pseudo-values).
std::vector<double> _compute_variance_vectorized(const ComputeVarianceArgs& args);

/// A domain that holds no weight in some replicates: its estimates there
/// divide by zero, and so do its standard errors.
struct WeightlessDomain {
  Category domain{};
  /// Replicate numbers from 0, ascending.
  std::vector<std::size_t> replicates{};
};

struct GetVarianceArgs {
  EstMethod method = EstMethod::BOOTSTRAP;
  PopParam param = PopParam::MEAN;
  ValuesRef y{};
  std::span<const double> wgt{};
  RepWeightsMatrix rep_w{};
  std::span<const double> rep_coefs{};
  std::optional<std::span<const double>> x = std::nullopt;
  LabelsRef by{};
  bool conservative = false;
  /// The full-sample estimate, when the caller has it already.
  std::optional<EstValue> est_full = std::nullopt;
  bool as_factor = false;
  /// The names of y and x in the refusal of a replicate total that overflows.
  std::string y_name = "y";
  std::string x_name = "x";
  /// When given and `by` is, filled with the domains whose estimates divide
  /// by a replicate weight total of 0 (means, proportions and ratios; a
  /// total divides by nothing).
  std::vector<WeightlessDomain>* weightless_domains = nullptr;
};
/// The replicate variance of the estimate of `param`: a number, one per
/// category, one per domain, or one per domain and category. OverflowError
/// when a replicate's weighted total leaves the range of reals although its
/// inputs are finite.
EstValue _get_variance(const GetVarianceArgs& args);

struct EstimateReplicatesArgs {
  EstMethod method = EstMethod::BOOTSTRAP;
  PopParam param = PopParam::MEAN;
  ValuesRef y{};
  std::string y_name{};
  std::span<const double> wgt{};
  RepWeightsMatrix rep_w{};
  std::int64_t n_reps = 0;
  std::int64_t degrees_of_freedom = 0;
  double fay_coef = 0.0;
  std::optional<std::span<const double>> x = std::nullopt;
  std::optional<std::string> x_name = std::nullopt;
  std::optional<std::vector<double>> rep_coefs = std::nullopt;
  LabelsRef by{};
  std::optional<std::vector<std::string>> by_name = std::nullopt;
  bool conservative = false;
  bool as_factor = false;
  std::optional<QuantileMethod> q_method = std::nullopt;
  double alpha = 0.05;
  /// As in GetVarianceArgs.
  std::vector<WeightlessDomain>* weightless_domains = nullptr;
};
/// The entry of the replicate-weight road: the full-sample estimate, its
/// replicate variance, the Student t quantile at 1 - alpha / 2 and the
/// estimate rows, overall or per domain.
std::vector<ParamEst> _estimate_replicates(const EstimateReplicatesArgs& args);

}  // namespace oru::engine::estimation
