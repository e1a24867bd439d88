#pragma once
// Names of the columns the library adds to a caller's data, the prefixes they
// are built from, the default print width, and three builders of column names.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace oru {

/// The library's default print width, in characters.
inline constexpr int ORU_DEFAULT_PRINT_WIDTH = 120;

/// Prefix of the library's public column names.
inline constexpr std::string_view ORU_PREFIX = "oru_";
/// Prefix of private temporary column names.
inline constexpr std::string_view ORU_PRIV_PREFIX = "__oru__";

/// The row-index column that numbers the records of a sample.
inline constexpr std::string_view ORU_ROW_INDEX = "oru_row_index";
/// How many times each selected unit was drawn.
inline constexpr std::string_view ORU_HIT = "oru_number_of_hits";
/// The selection probability of each selected unit.
inline constexpr std::string_view ORU_PROB = "oru_prob_selection";
/// The design weight of each selected unit.
inline constexpr std::string_view ORU_WEIGHT = "oru_sample_weight";
/// The same name as ORU_HIT.
inline constexpr std::string_view ORU_NUMBER_OF_HITS = "oru_number_of_hits";
/// The same name as ORU_PROB.
inline constexpr std::string_view ORU_PROB_SELECTION = "oru_prob_selection";

namespace detail {
/// Prefix of internal columns (the same text as ORU_PRIV_PREFIX).
inline constexpr std::string_view INTERNAL_PREFIX = "__oru__";
/// Suffix of the internal key columns that join the values of a design group.
inline constexpr std::string_view INTERNAL_CONCAT_SUFFIX = "_oru_internal_cols_concatenated";
}  // namespace detail

/// The name of replicate column number `i`: "oru_rep_wgt_" and `i` padded with
/// zeros to at least three characters, a minus sign included (1 → oru_rep_wgt_001,
/// 1000 → oru_rep_wgt_1000, -5 → oru_rep_wgt_-05).
[[nodiscard]] std::string rep_col(std::int64_t i);

/// A private temporary column name: "__oru__tmp_" followed by `tag`.
[[nodiscard]] std::string tmp_col(std::string_view tag);

/// `name` when it is not among `cols`; otherwise the first of name_1, name_2, …
/// that is not. Names compare exactly (case-sensitive).
[[nodiscard]] std::string ensure_new_col(std::span<const std::string> cols, std::string_view name);

}  // namespace oru
