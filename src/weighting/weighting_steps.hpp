#pragma once
// The weighting module's own steps: the canonical PSU table, replicate column
// names, column checks, unique names, the columns of a term, and the
// numeric-aware order of labels.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "oru/weighting/base.hpp"

namespace oru {

/// The distinct rows of `by_cols`, sorted by those columns in order, nulls first.
[[nodiscard]] frame::DataFrame _canonical_psu_table(const frame::DataFrame& df, const std::vector<std::string>& by_cols);
/// prefix1 … prefixN (no zero padding); nothing for n_reps < 1.
[[nodiscard]] std::vector<std::string> _name_rep_cols(const std::string& prefix, std::int64_t n_reps);
/// MethodError INVALID_CHOICE (param "columns") naming the absent columns.
void _ensure_columns(const frame::DataFrame& df, const std::vector<std::string>& cols, const std::string& where);
/// `base`, or base_1, base_2, … : the first not in `existing`.
[[nodiscard]] std::string _unique_name(const std::string& base, const std::vector<std::string>& existing);
/// The columns a term names, in term order, repeats kept. TypeError
/// "Unsupported term type for grouping: RE" for a random-effect term.
[[nodiscard]] std::vector<std::string> _extract_cols_from_term(const Feature& term);
/// The numeric-aware sort key of one label: (0, number) for a label that
/// reads as a number, else (1, label).
[[nodiscard]] std::pair<int, Value> _num_sort_key_token(const Value& tok);
/// The key of a label; a tuple gives the keys of its elements.
[[nodiscard]] std::vector<std::pair<int, Value>> _num_sort_key_label(const Value& lbl);
/// Order of two labels by their numeric-aware keys.
[[nodiscard]] bool _num_sort_key_less(const Value& a, const Value& b);

}  // namespace oru
