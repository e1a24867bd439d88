#pragma once
// Category codes as the questionnaire metadata holds them: value-label
// mappings (code to text), sets of codes, and the kinds of missing codes.
//
// Codes compare as oru::Category does: 1, 1.0 and true are one code, a text
// never equals a number, and NaN equals no code (not even another NaN).
#include <cstddef>
#include <initializer_list>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "oru/category.hpp"
#include "oru/core/enumerations.hpp"

namespace oru::questionnaire {

/// Value labels: code to display text, in insertion order.
using ValueLabels = CategoryMap<std::string>;
/// The kind of each missing code, in insertion order.
using MissingKindMap = CategoryMap<MissingKind>;
/// A set of missing-value kinds.
using MissingKindSet = std::set<MissingKind>;

/// A set of codes. It keeps the order in which codes first arrived (so
/// everything written from it is reproducible); two sets are equal when they
/// hold the same codes, whatever their order. Adding a code equal to one
/// already present keeps the first.
class CodeSet {
 public:
  CodeSet() = default;
  CodeSet(std::initializer_list<Category> codes) {
    for (const Category& c : codes) insert(c);
  }
  explicit CodeSet(const std::vector<Category>& codes) {
    for (const Category& c : codes) insert(c);
  }

  /// Adds `code`; false when an equal code is already present.
  bool insert(const Category& code) {
    if (index_.count(code) != 0) return false;
    index_.insert(code);
    codes_.push_back(code);
    return true;
  }
  [[nodiscard]] bool contains(const Category& code) const { return index_.count(code) != 0; }

  [[nodiscard]] std::size_t size() const noexcept { return codes_.size(); }
  [[nodiscard]] bool empty() const noexcept { return codes_.empty(); }
  [[nodiscard]] auto begin() const noexcept { return codes_.begin(); }
  [[nodiscard]] auto end() const noexcept { return codes_.end(); }
  [[nodiscard]] const std::vector<Category>& codes() const noexcept { return codes_; }

  friend bool operator==(const CodeSet& a, const CodeSet& b) {
    if (a.size() != b.size()) return false;
    for (const Category& c : a.codes_)
      if (!b.contains(c)) return false;
    return true;
  }

 private:
  std::vector<Category> codes_;
  std::unordered_set<Category, CategoryHash> index_;
};

}  // namespace oru::questionnaire
