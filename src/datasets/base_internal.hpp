#pragma once
// The loader's internal steps, reachable by its tests.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "oru/datasets/base.hpp"
#include "oru/frame/expr.hpp"
#include "oru/value.hpp"

namespace oru::datasets::detail {

/// Refuses (ValueError) a dataset name that is not one plain file name:
/// letters, digits, ".", "_" and "-" only, not empty, not "." or "..".
void check_dataset_name(std::string_view name);

/// One boolean frame expression from a where-specification.
[[nodiscard]] frame::Expr _to_frame_expr(const Value& where);

/// The where-specification as compact JSON (no spaces, keys in their order,
/// tuples as arrays, non-ASCII characters as \u escapes). TypeError for a
/// mapping key that is a list, tuple or mapping; ValueError for NaN or an
/// infinity and for texts that are not UTF-8.
[[nodiscard]] std::string where_to_json(const Value& where);

/// `n` sort directions from one flag or from one flag per key; ValueError
/// "Length of `descending` must match `order_by`." otherwise.
[[nodiscard]] std::vector<bool> _desc_flags(const SortDescending& desc, std::size_t n);

/// Makes sure the dataset's Parquet file is in the cache folder and returns
/// its path as text: downloads `url` to a unique temporary file, checks that
/// it is a complete Parquet file and moves it into place; a cached file is
/// reused unless `force`.
[[nodiscard]] std::string _download_parquet_cached(const std::string& url, const std::string& slug, bool force = false);

}  // namespace oru::datasets::detail
