#pragma once
// Pieces of the tabulation engine shared by its sources: level ordering, the
// cell covariances and the tests of independence on cell positions.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/estimation/taylor_internal.hpp"
#include "engine/categorical/tabulation.hpp"

namespace oru::engine::categorical::detail {

/// The levels of one table variable in table order: per level (in the
/// Labels' order) its position, and per position its label.
struct OrderedLevels {
  std::vector<std::uint32_t> rank{};
  std::vector<std::string> labels{};
};
/// `texts`, when not empty, holds one text per level, read in its place.
OrderedLevels order_levels(const Labels& labels, std::span<const std::string> texts);

/// The covariances of the K cells of a table (cell of record i: cell[i]).
/// The design, codes and weights must outlive it.
class CellCovariance {
 public:
  CellCovariance(const estimation::detail::DesignIndex& design, std::span<const std::uint32_t> cell,
                 std::span<const double> w, std::size_t K);
  /// Of the proportions p (W the weights' sum): scores w_i (1[cell = k] - p_k) / W.
  [[nodiscard]] Matrix proportions(std::span<const double> p, double W) const;
  /// Of the totals: scores w_i 1[cell = k].
  [[nodiscard]] Matrix totals() const;

 private:
  const estimation::detail::DesignIndex& design_;
  std::span<const std::uint32_t> cell_;
  std::span<const double> w_;
  std::size_t K_;
  /// Per unit its weight in each cell and in all, when the units carry the variance.
  std::vector<double> unit_sums_{};
  std::vector<double> unit_weight_{};
  std::optional<Labels> unit_strata_{};
  std::optional<Labels> unit_labels_{};
  std::optional<estimation::detail::DesignIndex> units_{};
};

/// The four tests from the cells' (row, column) positions on an nr x nc
/// grid, their proportions and the proportions' design covariance.
TableStats rao_scott(std::size_t nr, std::size_t nc, const std::vector<std::pair<std::size_t, std::size_t>>& pos,
                     const std::vector<double>& p, const Matrix& cov, double n_obs, double n_strata, double n_psus);

}  // namespace oru::engine::categorical::detail
