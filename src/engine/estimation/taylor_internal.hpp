#pragma once
// Shared pieces of the Taylor engine's sources: trusted construction of
// Labels, the prepared design (strata, primary units, correction factors),
// the prepared analysis variable and domains, and the covariance kernel that
// accumulates primary-unit score totals without materialising a score matrix.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "oru/engine/estimation/taylor.hpp"

namespace oru::engine::estimation {

/// Builds Labels whose invariants the caller has already established.
struct LabelsAccess {
  static Labels make(std::vector<std::uint32_t> codes, std::vector<Category> levels) {
    return Labels(std::move(codes), std::move(levels));
  }
};

namespace detail {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr std::uint32_t kEmptyId = std::numeric_limits<std::uint32_t>::max();

/// An open-addressing hash map from 64-bit keys to 32-bit ids, for
/// factorising large label arrays with few distinct values.
class FlatIdMap {
 public:
  explicit FlatIdMap(std::size_t expected = 16);
  /// The id of `key`, or `next` (inserted) when the key is new.
  std::uint32_t find_or_insert(std::uint64_t key, std::uint32_t next);

 private:
  void grow();
  std::vector<std::uint64_t> keys_;
  std::vector<std::uint32_t> ids_;  // UINT32_MAX marks an empty slot
  std::size_t size_ = 0;
  std::size_t mask_ = 0;
};

/// Labels whose levels mix texts and numbers, with every level replaced by
/// its text form (so 1 and "1" become one label); nullopt when the kinds do
/// not mix.
std::optional<Labels> text_forms_if_mixed(const Labels& labels);

/// The categories of labels in their order, and per level its category's column.
struct Categorised {
  std::vector<Category> categories{};
  std::vector<std::uint32_t> col_of_level{};
};
Categorised categorise(const Labels& labels, const Category& prop_positive, bool ensure_positive_first);

/// Categorises labels (see _get_dummies_and_categories).
Dummies dummies_of(const Labels& labels, const Category& prop_positive, bool ensure_positive_first);

/// The length check shared by the entries: ValueError with the library's
/// shared message when `n_other` differs from `n`.
void check_length(std::size_t n, std::string_view n_name, std::size_t n_other, std::string_view other_name);

// ---------------------------------------------------------------------------
// The analysis variable, domains and their sums

/// The analysis variable prepared once: reals, or categories. The category
/// of record i is col(i): read through the labels' codes and a table per
/// level, or from dummies.codes when those were materialised.
struct YData {
  YData() = default;
  // Moves keep the label buffers that level_codes may point into; copies would not.
  YData(YData&&) = default;
  YData& operator=(YData&&) = default;
  YData(const YData&) = delete;
  YData& operator=(const YData&) = delete;

  bool categorical = false;
  std::span<const double> reals{};
  std::vector<double> owned{};
  /// dummies.categories always holds the categories of a categorical variable.
  Dummies dummies{};
  const std::uint32_t* level_codes = nullptr;
  std::vector<std::uint32_t> col_of_level{};
  std::optional<Labels> own_labels{};
  [[nodiscard]] std::size_t K() const noexcept { return categorical ? dummies.categories.size() : 1; }
  [[nodiscard]] std::uint32_t col(std::size_t i) const noexcept {
    return level_codes ? col_of_level[level_codes[i]] : dummies.codes[i];
  }
};

/// Reals as they are (labels read as reals), or the categories of `y`; with
/// `materialise_codes` false the per-record categories are read through the
/// labels' codes instead of being copied.
YData prepare_y(const ValuesRef& y, bool categorical, const Category& prop_positive, bool materialise_codes = true);

/// G domains and per record its domain code; one domain without codes.
struct Domains {
  std::size_t G = 1;
  const std::uint32_t* codes = nullptr;
  const std::vector<Category>* levels = nullptr;
};
Domains domains_of(const Labels& by);

/// Per domain, in record order: record counts, weight sums, weighted sums of
/// y (reals) or of each category's indicator (G x K), and of x when given.
struct Sums {
  std::size_t G = 1;
  std::size_t K = 1;
  std::vector<std::size_t> count{};
  std::vector<double> W{};
  std::vector<double> T{};
  std::vector<double> S{};
  std::vector<double> X{};
};
Sums domain_sums(const YData& y, std::span<const double> w, std::optional<std::span<const double>> x,
                 const Domains& dom);

/// The point estimates: without domains (`by_domain` false) a number or a
/// mapping per category; by domains a mapping per domain.
EstValue point_estimates(PopParam param, const YData& y, std::span<const double> w,
                         std::optional<std::span<const double>> x, std::optional<QuantileMethod> q_method,
                         const Domains& dom, const Sums& sums, bool by_domain);

/// The comparator of the design effect (see _srs_variance_wor_normalized_weights).
EstValue srs_comparator(PopParam param, const YData& y, std::span<const double> w,
                        std::optional<std::span<const double>> x, const Domains& dom, const Sums& sums,
                        bool by_domain);

// ---------------------------------------------------------------------------
// Design

/// The design prepared for the variance kernel.
///
/// A stratum is "unit level" when it holds at least two primary units: its
/// units are then the primary units, numbered contiguously stratum by
/// stratum. Otherwise (no primary units, or one) its records are its units.
struct DesignIndex {
  std::size_t n = 0;
  std::size_t n_strata = 1;
  /// Stratum code per record; null for one stratum.
  const std::uint32_t* stratum = nullptr;
  /// Primary-unit code per record and the number of unit labels; null without units.
  const std::uint32_t* psu = nullptr;
  std::size_t n_psu_labels = 0;
  /// Per (stratum, unit label) cell its unit (unit-level strata) or -1.
  std::vector<std::int32_t> cell_unit{};
  /// Per record its unit or -1, when the cells would be too many to tabulate.
  std::vector<std::int32_t> unit{};
  /// Per stratum: its first unit; n_strata + 1 entries (unit-level strata only hold units).
  std::vector<std::uint32_t> unit_begin{};
  /// Per stratum: number of records, number of distinct primary units (0 without psu).
  std::vector<std::size_t> n_records{};
  std::vector<std::size_t> n_psus{};
  /// Per stratum: the correction factor.
  std::vector<double> fpc{};
  bool has_psu = false;
  bool any_record_level = false;
  std::int64_t df = 0;

  [[nodiscard]] std::size_t n_units() const noexcept { return unit_begin.empty() ? 0 : unit_begin.back(); }
  /// The unit of record i, or -1 in a record-level stratum (n_units() > 0).
  [[nodiscard]] std::int32_t unit_of(std::size_t i) const noexcept {
    if (!unit.empty()) return unit[i];
    const std::size_t h = stratum ? stratum[i] : 0;
    return cell_unit[h * n_psu_labels + psu[i]];
  }
  [[nodiscard]] bool unit_level(std::size_t h) const noexcept { return has_psu && n_psus[h] > 1; }
};

/// Prepares the design; `stratum` and `psu` must already hold n codes.
DesignIndex index_design(std::size_t n, const Labels* stratum, const Labels* psu, const Fpc& fpc);

/// Student t quantile at probability `prob` with `df` degrees of freedom.
double t_quantile(double df, double prob);

// ---------------------------------------------------------------------------
// The covariance kernel

/// The stratified with-replacement covariance of score totals.
///
/// Every record i belongs to one block g (a domain; 0 without domains) and
/// has K scores, written by `scores(i, z)`; they sit in columns g*K .. g*K+K-1
/// of a G*K-column score matrix that is never formed. Unit-level strata
/// accumulate the units' totals (units x columns); record-level strata
/// accumulate, per stratum and block, the scores' sums and then their
/// cross-products centred on the stratum mean, from which the stratum's
/// covariance follows exactly (a record outside block g contributes the
/// squared mean there, and -m times the product of the means across blocks).
template <class Scores>
Matrix stratified_covariance(const DesignIndex& d, std::size_t G, std::size_t K, const std::uint32_t* block,
                             const Scores& scores) {
  using RowMat = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  const std::size_t C = G * K;
  RowMat cov = RowMat::Zero(static_cast<Eigen::Index>(C), static_cast<Eigen::Index>(C));
  Matrix out(C, C, 0.0);
  if (d.n == 0 || C == 0) return out;

  const std::size_t H = d.n_strata;
  const std::size_t U = d.n_units();
  const bool has_units = U > 0;
  std::vector<double> T(has_units ? U * C : 0, 0.0);
  std::vector<double> zsum(d.any_record_level ? H * C : 0, 0.0);
  std::vector<double> zcount(d.any_record_level ? H * G : 0, 0.0);
  std::vector<double> z(K, 0.0);

  // Pass 1: unit totals, and per (stratum, block) sums of record-level scores.
  for (std::size_t i = 0; i < d.n; ++i) {
    const std::size_t g = block ? block[i] : 0;
    scores(i, z.data());
    const std::int32_t u = has_units ? d.unit_of(i) : -1;
    if (u >= 0) {
      double* t = &T[static_cast<std::size_t>(u) * C + g * K];
      for (std::size_t k = 0; k < K; ++k) t[k] += z[k];
    } else {
      const std::size_t h = d.stratum ? d.stratum[i] : 0;
      double* s = &zsum[h * C + g * K];
      for (std::size_t k = 0; k < K; ++k) s[k] += z[k];
      zcount[h * G + g] += 1.0;
    }
  }

  // Unit-level strata: centre each unit's totals on its stratum's mean and
  // scale by sqrt(|f m / (m - 1)|); the covariance is then one rank update per sign.
  if (has_units) {
    Eigen::Map<RowMat> Tm(T.data(), static_cast<Eigen::Index>(U), static_cast<Eigen::Index>(C));
    bool any_negative = false;
    for (std::size_t h = 0; h < H; ++h) {
      const auto b = static_cast<Eigen::Index>(d.unit_begin[h]);
      const auto m = static_cast<Eigen::Index>(d.unit_begin[h + 1] - d.unit_begin[h]);
      if (m == 0) continue;
      auto rows = Tm.middleRows(b, m);
      const Eigen::RowVectorXd mean = rows.colwise().mean();
      rows.rowwise() -= mean;
      const double alpha = d.fpc[h] * static_cast<double>(m) / static_cast<double>(m - 1);
      if (alpha < 0) any_negative = true;
      rows *= std::sqrt(std::fabs(alpha));
    }
    if (!any_negative) {
      cov.selfadjointView<Eigen::Lower>().rankUpdate(Tm.transpose(), 1.0);
    } else {
      for (std::size_t h = 0; h < H; ++h) {
        const auto b = static_cast<Eigen::Index>(d.unit_begin[h]);
        const auto m = static_cast<Eigen::Index>(d.unit_begin[h + 1] - d.unit_begin[h]);
        if (m == 0) continue;
        const double sign = d.fpc[h] < 0 ? -1.0 : 1.0;
        cov.selfadjointView<Eigen::Lower>().rankUpdate(Tm.middleRows(b, m).transpose(), sign);
      }
    }
    cov.template triangularView<Eigen::StrictlyUpper>() = cov.transpose();
  }

  if (d.any_record_level) {
    // Stratum means of the record-level scores.
    std::vector<double> zbar(H * C, 0.0);
    for (std::size_t h = 0; h < H; ++h) {
      if (d.unit_level(h) || d.n_records[h] < 2) continue;
      const double m = static_cast<double>(d.n_records[h]);
      for (std::size_t c = 0; c < C; ++c) zbar[h * C + c] = zsum[h * C + c] / m;
    }
    // Pass 2: centred cross-products within each (stratum, block).
    std::vector<double> B(H * G * K * K, 0.0);
    for (std::size_t i = 0; i < d.n; ++i) {
      if (has_units && d.unit_of(i) >= 0) continue;
      const std::size_t h = d.stratum ? d.stratum[i] : 0;
      if (d.n_records[h] < 2) continue;
      const std::size_t g = block ? block[i] : 0;
      scores(i, z.data());
      const double* zb = &zbar[h * C + g * K];
      for (std::size_t k = 0; k < K; ++k) z[k] -= zb[k];
      double* b = &B[(h * G + g) * K * K];
      for (std::size_t k = 0; k < K; ++k) {
        const double zk = z[k];
        for (std::size_t l = 0; l < K; ++l) b[k * K + l] += zk * z[l];
      }
    }
    std::vector<std::size_t> present;
    for (std::size_t h = 0; h < H; ++h) {
      if (d.unit_level(h) || d.n_records[h] < 2) continue;
      const double m = static_cast<double>(d.n_records[h]);
      const double alpha = d.fpc[h] * m / (m - 1.0);
      present.clear();
      for (std::size_t g = 0; g < G; ++g)
        if (zcount[h * G + g] > 0) present.push_back(g);
      const double* zb = &zbar[h * C];
      for (const std::size_t g : present) {
        const double rest = m - zcount[h * G + g];
        const double* b = &B[(h * G + g) * K * K];
        for (std::size_t k = 0; k < K; ++k) {
          for (std::size_t l = 0; l < K; ++l) {
            const auto r = static_cast<Eigen::Index>(g * K + k);
            const auto c = static_cast<Eigen::Index>(g * K + l);
            cov(r, c) += alpha * (b[k * K + l] + rest * zb[g * K + k] * zb[g * K + l]);
          }
        }
        for (const std::size_t g2 : present) {
          if (g2 == g) continue;
          for (std::size_t k = 0; k < K; ++k) {
            for (std::size_t l = 0; l < K; ++l) {
              const auto r = static_cast<Eigen::Index>(g * K + k);
              const auto c = static_cast<Eigen::Index>(g2 * K + l);
              cov(r, c) -= alpha * m * zb[g * K + k] * zb[g2 * K + l];
            }
          }
        }
      }
    }
  }

  std::copy(cov.data(), cov.data() + C * C, out.data.begin());
  return out;
}

// ---------------------------------------------------------------------------
// Sorted values for quantiles

/// Values sorted ascending (stable) with their weights and the weights'
/// total. The cumulative shares are formed on the fly, as running sums
/// divided by the total, when a quantile is read.
struct SortedValues {
  SortedValues() = default;
  // Moves keep the buffers the views point into; copies would not.
  SortedValues(SortedValues&&) = default;
  SortedValues& operator=(SortedValues&&) = default;
  SortedValues(const SortedValues&) = delete;
  SortedValues& operator=(const SortedValues&) = delete;

  /// The sorted values and weights: views of the input when it was already
  /// ascending, else of own_y and own_w.
  std::span<const double> ys{};
  std::span<const double> ws{};
  std::vector<double> own_y{};
  std::vector<double> own_w{};
  double total = 0.0;

  /// The quantile rule at share p (the total must not be 0).
  [[nodiscard]] double quantile(double p, std::optional<QuantileMethod> q_method) const;
  /// The value at share p, interpolating linearly between neighbours (at
  /// least one value; the total must not be 0).
  [[nodiscard]] double value_at_share(double p) const;
};

/// Sorts `y` with `w` (stable; `w` has at least as many entries as `y`). The
/// result may view the inputs, which must outlive it.
SortedValues sort_values(std::span<const double> y, std::span<const double> w);

/// The quantile rule on sorted values (no argument checks).
double quantile_rule(std::span<const double> ys, std::span<const double> cdf, double p,
                     std::optional<QuantileMethod> q_method);


/// The covariance of the estimates of every (domain, category) from the
/// scores of `param`: by domains (`by_domain`) with the domain rules (records
/// of domains without positive weight score 0), otherwise the whole-sample
/// scores. MEDIAN is not handled here.
Matrix score_covariance(PopParam param, const YData& y, std::span<const double> w,
                        std::optional<std::span<const double>> x, const Domains& dom, const Sums& sums,
                        const DesignIndex& design, bool by_domain);

/// The median's variance without domains by Woodruff's method, from values
/// already sorted with their weights; returns (variance, 1 x 1 covariance).
VarianceResult median_variance(std::span<const double> y, std::span<const double> w, const SortedValues& sorted,
                               std::optional<QuantileMethod> q_method, const DesignIndex& design);

}  // namespace detail
}  // namespace oru::engine::estimation
