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

/// The covariance of the proportions of the K cells of a table (cell of
/// record i: cell[i]). The design, codes and weights must outlive it.
class CellCovariance {
 public:
  CellCovariance(const estimation::detail::DesignIndex& design, std::span<const std::uint32_t> cell,
                 std::span<const double> w, std::size_t K);
  /// Of the proportions p (W the weights' sum): scores w_i (1[cell = k] - p_k) / W.
  [[nodiscard]] Matrix proportions(std::span<const double> p, double W) const;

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

/// The four tests of an nr x nc table from the proportions of every cell of
/// its grid (row level outer, column level inner; an empty cell 0), their
/// design covariance over the same grid, the number of records that carry
/// weight (the sample size of X2 and G2) and the design's degrees of freedom
/// (DesignIndex::df: units less strata, counting those that carry weight).
TableStats rao_scott(std::size_t nr, std::size_t nc, std::span<const double> p, const Matrix& cov, double n_obs,
                     double design_df);

/// The bytes the tests of an nr x nc table need over the design: the
/// covariance of its cells and the matrices of the design effects.
std::uint64_t rao_scott_bytes(const estimation::detail::DesignIndex& design, std::size_t nr, std::size_t nc);

}  // namespace oru::engine::categorical::detail
