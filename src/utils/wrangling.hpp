#pragma once
// Two small table utilities: the strata with a single primary sampling unit,
// and NaN turned into nulls with the rows missing a value dropped.
// Both read the table they are given and return a new result.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oru::frame {
class DataFrame;
class Series;
}  // namespace oru::frame

namespace oru {

/// NaN in every real column becomes null (named or not), then the rows with a
/// null in any of the named columns are dropped; unset names are skipped
/// (with none left, no row is dropped). Rows and columns keep their order
/// and types. frame::ColumnNotFound for a name that is not a column.
[[nodiscard]] frame::DataFrame _remove_nans(const frame::DataFrame& data,
                                            const std::vector<std::optional<std::string>>& cols_null);

/// The strata holding exactly one distinct non-null PSU value, one entry per
/// stratum in order of first appearance, as a series named and typed like the
/// stratum column (empty when there is none). Rows with a null stratum form a
/// stratum of their own. frame::ColumnNotFound for a missing column.
[[nodiscard]] frame::Series _get_single_psu_strata(const frame::DataFrame& data, std::string_view stratum,
                                                   std::string_view psu);

}  // namespace oru
