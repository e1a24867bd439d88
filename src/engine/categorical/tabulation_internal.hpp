#pragma once
// Pieces of the tabulation engine shared by its sources: level ordering, the
// cell covariances and the tests of independence on cell positions.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/estimation/taylor_internal.hpp"
#include "oru/engine/categorical/tabulation.hpp"

namespace oru::engine::categorical::detail {

/// The levels of one table variable in table order: per level (in the
/// Labels' order) its position, and per position its label.
struct OrderedLevels {
  std::vector<std::uint32_t> rank{};
  std::vector<std::string> labels{};
};
OrderedLevels order_levels(const Labels& labels);

/// The K x K covariance of the cell proportions p (cell of record i:
/// cell[i]; W the weights' sum): scores w_i (1[cell = k] - p_k) / W.
Matrix proportion_covariance(const estimation::detail::DesignIndex& design, std::span<const std::uint32_t> cell,
                             std::span<const double> w, std::span<const double> p, double W);
/// The K x K covariance of the cell totals: scores w_i 1[cell = k].
Matrix total_covariance(const estimation::detail::DesignIndex& design, std::span<const std::uint32_t> cell,
                        std::span<const double> w, std::size_t K);

/// The four tests from the cells' (row, column) positions on an nr x nc
/// grid, their proportions and the proportions' design covariance.
TableStats rao_scott(std::size_t nr, std::size_t nc, const std::vector<std::pair<std::size_t, std::size_t>>& pos,
                     const std::vector<double>& p, const Matrix& cov, double n_obs, double n_strata, double n_psus);

}  // namespace oru::engine::categorical::detail
