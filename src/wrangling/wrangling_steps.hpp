#pragma once
// The wrangling module's own steps: compiled outputs of mutate and the
// re-keying of a design after renames.
#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include "oru/wrangling/base.hpp"

namespace oru {

/// A compiled output: a named native expression or a named column.
using OutputObj = std::variant<frame::Expr, frame::Series>;

/// The output of one definition, named `out_name`. ValueError "Series
/// length 3 != n_rows 5 for 'z'" and "Sequence length 2 != n_rows 5 for 'z'".
[[nodiscard]] OutputObj _as_output_obj(const MutateOutput& obj, const std::string& out_name, std::size_t n_rows);

// ---------------------------------------------------------------------------
// Design re-keying

/// The new name of a renamed column, else the name itself; unset stays unset.
[[nodiscard]] std::optional<std::string> _map_name_in_design(const std::optional<std::string>& design_field,
                                                             const Renames& renames);
/// A single name stays a single name, a tuple a tuple of the same length.
[[nodiscard]] NameSpec _map_tuple_in_design(const NameSpec& design_field, const Renames& renames);
/// The design whose column references follow `renames` (the design itself
/// for an empty mapping). Replicate columns renamed to another prefix
/// followed by 1 … n take that prefix; other replicate renames are a
/// ValueError of RepWeights.
[[nodiscard]] Design _design_with_renamed_columns(const Design& design, const Renames& renames);

}  // namespace oru
