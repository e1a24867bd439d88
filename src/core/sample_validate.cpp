// Design validation against the data: the row index, the columns the design
// names, the replicate-weight columns and the types of the weight,
// probability, size and hit columns. The checks only read and stop at the
// first failure.
#include <cstdint>
#include <string>
#include <vector>

#include "core/sample_groups.hpp"
#include "core/sample_internals.hpp"
#include "oru/core/sample.hpp"
#include "oru/exceptions.hpp"

namespace oru {


void Sample::_validate_design() const {
  const frame::DataFrame& df = state_->data;
  const Design& d = state_->design;

  // 1–2. Row index.
  if (!d.row_index() || d.row_index()->empty()) throw ValueError("Design.row_index must be a non-empty string.");
  const std::string& ri = *d.row_index();
  if (!df.has_column(ri)) throw ValueError("Design.row_index " + repr_text(ri) + " not found in data columns.");

  // 3. Every referenced column (the population size is checked where it is read).
  {
    std::vector<std::string> missing;
    for (const auto& c : d.specified_fields({.ignore_cols = {"wr", "pop_size"}})) {
      if (!df.has_column(c)) missing.push_back(c);
    }
    if (!missing.empty()) throw ValueError("Design references columns not found in data: " + repr_list(missing));
  }

  // 4. Replicate weights: every column under the prefix counts.
  if (const auto& rw = d.rep_wgts()) {
    std::vector<std::string> found;
    for (const auto& s : df.series()) {
      if (s.name().starts_with(rw->prefix())) found.push_back(s.name());
    }
    if (found.empty()) {
      throw ValueError("No columns found starting with replication prefix " + repr_text(rw->prefix()) + ".");
    }
    if (rw->n_reps() != static_cast<std::int64_t>(found.size())) {
      throw ValueError("RepWeights.n_reps (" + std::to_string(rw->n_reps()) +
                       ") does not match number of columns found (" + std::to_string(found.size()) + ").");
    }
    std::vector<std::string> bad;
    for (const auto& c : found) {
      if (!detail::_is_numeric_dtype(df.column(c).dtype())) bad.push_back(c);
    }
    if (!bad.empty()) {
      const bool more = bad.size() > 3;
      if (more) bad.resize(3);
      throw TypeError("Replicate weight columns must be numeric; got non-numeric types for: " + repr_list(bad) +
                      (more ? "..." : ""));
    }
  }

  // 5–8. Types of the weight, probability, size and hit columns.
  if (const auto& w = d.wgt()) {
    if (!df.has_column(*w)) throw ValueError("Weight column " + repr_text(*w) + " not found in data.");
    if (!detail::_is_numeric_dtype(df.column(*w).dtype())) {
      throw TypeError("Weight column " + repr_text(*w) + " must be numeric.");
    }
  }
  if (const auto& p = d.prob(); p && !detail::_is_numeric_dtype(df.column(*p).dtype())) {
    throw TypeError("'prob' column " + repr_text(*p) + " must be numeric.");
  }
  if (const auto& m = d.mos(); m && !detail::_is_numeric_dtype(df.column(*m).dtype())) {
    throw TypeError("'mos' column " + repr_text(*m) + " must be numeric.");
  }
  if (const auto& h = d.hit(); h && !detail::_is_integer_dtype(df.column(*h).dtype())) {
    throw TypeError("'hit' column " + repr_text(*h) + " must be an integer dtype.");
  }

  // 9–10. Row-index values: complete and unique.
  const frame::Column& idx = df.column(ri).column();
  if (idx.has_nulls()) throw ValueError("row_index contains nulls.");
  if (!detail::is_plain_row_numbering(idx) && df.n_unique(std::vector<std::string>{ri}) != df.height()) {
    throw ValueError("row_index must be unique.");
  }
}

void Sample::_check_labels_against_df(const LabelMap& labels) const {
  std::vector<std::string> unknown;
  for (const auto& [name, label] : labels) {
    if (!state_->data.has_column(name)) unknown.push_back(name);
  }
  if (!unknown.empty()) throw ValueError("Labels refer to unknown columns: " + repr_list(unknown));
}

void Sample::_check_rep_wgts_against_df(const std::optional<RepWeights>& rw) const {
  if (!rw) return;
  std::vector<std::string> missing;
  for (const auto& c : rw->columns()) {
    if (!state_->data.has_column(c)) missing.push_back(c);
  }
  if (!missing.empty()) throw ValueError("Replicate weight columns not in data: " + repr_list(missing));
}

}  // namespace oru
