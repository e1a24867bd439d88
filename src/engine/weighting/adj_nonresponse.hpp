#pragma once
// Non-response adjustment kernel: within each adjustment class the weight of
// non-respondents (and of units of undetermined eligibility) is moved onto
// the respondents (and ineligibles). Works on a weight vector or on several
// weight columns at once (the replicates), sharing statuses and classes.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/weighting/labels.hpp"
#include "oru/value.hpp"

namespace oru::engine::weighting {

/// The four standard statuses, and None for a status that maps to none.
enum class RespStatus : std::uint8_t { None, RR, NR, IN, UK };

/// From standard status ("rr", "nr", "in", "uk") to the caller's code, in the
/// caller's order. A list or tuple code stands for each of its members.
using RespMapping = std::vector<std::pair<std::string, Value>>;

/// The standard status of every row, from the distinct status values
/// (`levels`) and each row's code into them. Without a mapping only the texts
/// "rr", "nr", "in", "uk" count. With one, "rr" is required (ValueError "The
/// response dictionary must contain the key 'rr'!"); a later key wins; when
/// some row maps to no status the warning line is printed once.
[[nodiscard]] std::vector<RespStatus> _response(std::span<const Value> levels, std::span<const std::uint32_t> codes,
                                                const std::optional<RespMapping>& resp_mapping);

/// Element-wise num / den of sums of weights: den 0 gives num / (1e-10 ·
/// scale), `scale` the typical size of the weights (num / 1e-10 for weights
/// of size 1), and 0 / 0 gives NaN.
[[nodiscard]] std::vector<double> _safe_div_arr(std::span<const double> num, std::span<const double> den,
                                                 double scale = 1.0);

/// Per column of `values` (each n long), the sums per group: one vector of
/// n_groups per column.
[[nodiscard]] std::vector<std::vector<double>> _sum_by_group(const std::vector<std::span<const double>>& values,
                                                             std::span<const std::uint32_t> group_ids,
                                                             std::size_t n_groups);

/// The adjusted weight columns (one per column of `wgts`, rows in order).
/// `adj_class` null: one class. Each column is judged by its own weights: a
/// class whose non-respondents carry weight while its respondents carry none
/// is refused (ValueError naming the column, from `who`, and the class): that
/// weight would be lost. So is a class whose units of unknown eligibility
/// carry weight that no unit can receive: no respondent, non-respondent or
/// ineligible unit that carries weight, or, when `unknown_to_inelig` is false,
/// no respondent that does. Records of weight 0 thus change no refusal and no
/// weight; a class without any weight keeps the factor 1, its records 0.
/// `who` names the columns in messages ("weight 'w'", "replicate 'r2'"), one
/// per column; empty: "the weights".
[[nodiscard]] std::vector<std::vector<double>> _adjust_nr(const std::vector<std::span<const double>>& wgts,
                                                          const DomainLabels* adj_class,
                                                          std::span<const RespStatus> resp_status,
                                                          bool unknown_to_inelig = true,
                                                          std::span<const std::string> who = {});

}  // namespace oru::engine::weighting
