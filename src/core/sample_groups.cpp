// Grouping helpers of the sample (see sample_groups.hpp).
#include "core/sample_groups.hpp"

#include <string_view>
#include <unordered_set>

#include "frame/detail/keys.hpp"
#include "oru/frame/aggregate.hpp"

namespace oru::detail {

namespace {

/// A Categorical column without nulls whose dictionary texts are distinct:
/// its codes already number its groups.
bool codes_are_groups(const frame::Column& c) {
  if (c.dtype().id() != frame::TypeId::Categorical || c.has_nulls()) return false;
  const auto& dict = c.categories();
  std::unordered_set<std::string_view> seen;
  seen.reserve(dict.size() * 2);
  for (const auto& t : dict) {
    // Two codes with one text would split a single group in two, so a repeated text sends the
    // column to the general grouping.
    if (!seen.insert(t).second) return false;
  }
  return true;
}

}  // namespace

bool is_plain_row_numbering(const frame::Column& c) {
  if (c.dtype().id() != frame::TypeId::UInt32 || c.has_nulls()) return false;
  const auto v = c.values<std::uint32_t>();
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != i) return false;
  }
  return true;
}

// Keeps a pointer to the key, and may view its codes and dictionary, so the column must outlive
// this object.
RowGroups::RowGroups(const frame::Column& key) : column_(&key) {
  if (codes_are_groups(key)) {
    ids_ = key.values<std::uint32_t>();
    dict_ = &key.categories();
    // Texts that no row uses count too: with dictionary a, b, c and codes 0, 2, 0 there are three
    // groups, of 2, 0 and 1 rows.
    count_ = dict_->size();
    return;
  }
  const frame::Column* keys[1] = {&key};
  frame::Groups g = frame::group_rows(keys);
  owned_ = std::move(g.ids);
  first_row_ = std::move(g.first_row);
  // The view is taken after the move, once owned_ holds the ids.
  ids_ = owned_;
  count_ = first_row_.size();
}

std::string RowGroups::key(std::size_t k) const {
  if (dict_ != nullptr) return (*dict_)[k];
  // Without a dictionary, the group's text is read from the first row that belongs to it.
  return column_->value(first_row_[k]).str();
}

std::vector<std::uint32_t> RowGroups::rows_per_group() const {
  std::vector<std::uint32_t> out(count_, 0);
  for (const std::uint32_t id : ids_) ++out[id];
  return out;
}

std::vector<std::uint32_t> RowGroups::distinct_per_group(const frame::Column& inner) const {
  // Row numbers never repeat, so each row is its own distinct value and counting rows suffices.
  if (is_plain_row_numbering(inner)) return rows_per_group();
  if (codes_are_groups(inner)) {
    return frame::detail::distinct_per_group(ids_, count_, inner.values<std::uint32_t>(),
                                             static_cast<std::uint32_t>(inner.categories().size()));
  }
  const frame::detail::Codes c = frame::detail::factorize(inner);
  return frame::detail::distinct_per_group(ids_, count_, c.codes, c.cardinality());
}

}  // namespace oru::detail
