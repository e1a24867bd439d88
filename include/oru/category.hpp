#pragma once
// oru::Category: a category label (text, integer, real or flag), and the
// insertion-ordered map keyed by it.
//
// Equality follows the numeric tower: 1 == 1.0 == true; a text never equals a
// number; NaN equals nothing (not even itself). Integers and reals compare
// exactly (2^53 + 1 != 2^53 as a real).
//
// Total order (category_less): numbers before texts. Numbers by value, with a
// tie between equal values of different kinds broken flag < integer < real so
// that the order is strict; NaN after every number. Texts by code point.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "oru/exceptions.hpp"
#include "oru/value.hpp"

namespace oru {

/// A number where integer and real must stay apart in results or printing.
using Number = std::variant<std::int64_t, double>;

/// The levels of one column, in level order: texts, numbers, flags, or null
/// for the missing value.
using Categories = std::vector<Value>;

/// The text form of a Number (integer "3", real "3.0").
std::string number_repr(const Number& n);
inline double number_to_double(const Number& n) {
  return std::holds_alternative<std::int64_t>(n) ? static_cast<double>(std::get<std::int64_t>(n))
                                                  : std::get<double>(n);
}

class Category {
 public:
  enum class Kind : std::uint8_t { Bool, Int, Real, Text };

  Category();
  Category(bool b);       // NOLINT
  Category(int i);        // NOLINT
  Category(long i);       // NOLINT
  Category(long long i);  // NOLINT
  Category(unsigned i);   // NOLINT
  /// Unsigned values above INT64_MAX cannot be held exactly: OverflowError.
  Category(unsigned long i);                                           // NOLINT
  Category(unsigned long long i);                                      // NOLINT
  Category(double d);                                                  // NOLINT
  Category(const char* s);                                             // NOLINT
  Category(std::string s);                                             // NOLINT
  Category(std::string_view s);                                        // NOLINT
  // Defined in the library (with the constructors above), so that includers
  // do not each compile the variant's machinery.
  Category(const Category& other);
  Category(Category&& other) noexcept;
  Category& operator=(const Category& other);
  Category& operator=(Category&& other) noexcept;
  ~Category();

  /// A category from a Value: flag, integer, real or text; TypeError otherwise.
  static Category from_value(const Value& v);

  [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
  [[nodiscard]] bool is_text() const noexcept { return kind() == Kind::Text; }
  [[nodiscard]] bool is_number() const noexcept { return !is_text(); }
  [[nodiscard]] bool is_nan() const noexcept;

  [[nodiscard]] bool as_bool() const;            // TypeError unless a flag
  [[nodiscard]] std::int64_t as_int() const;     // flag or integer
  [[nodiscard]] double as_real() const;          // any number
  [[nodiscard]] const std::string& as_text() const;  // TypeError unless a text

  [[nodiscard]] Value to_value() const;
  [[nodiscard]] std::string repr() const;  // 'a', 1, 1.0, True
  [[nodiscard]] std::string str() const;   // a, 1, 1.0, True

  friend bool operator==(const Category& a, const Category& b) noexcept;
  [[nodiscard]] std::size_t hash() const noexcept;

 private:
  std::variant<bool, std::int64_t, double, std::string> v_;
};

/// The library's one total order on categories (see above).
bool category_less(const Category& a, const Category& b) noexcept;
/// Three-way form of category_less (equivalent values compare equal; NaN ~ NaN).
std::weak_ordering category_compare(const Category& a, const Category& b) noexcept;

std::ostream& operator<<(std::ostream& os, const Category& c);

struct CategoryHash {
  std::size_t operator()(const Category& c) const noexcept { return c.hash(); }
};
struct CategoryLess {
  bool operator()(const Category& a, const Category& b) const noexcept { return category_less(a, b); }
};

/// An insertion-ordered map. Re-setting a key keeps its position; erasing
/// keeps the order of the rest. Keys are found through `Hash` and the key's
/// own equality.
template <class K, class V, class Hash>
class OrderedMap {
 public:
  using Entry = std::pair<K, V>;

  OrderedMap() = default;
  OrderedMap(std::initializer_list<Entry> entries) {
    for (const auto& e : entries) set(e.first, e.second);
  }

  /// Sets `key` to `value`; an existing key keeps its position.
  V& set(const K& key, V value) {
    if (auto it = index_.find(key); it != index_.end()) {
      entries_[it->second].second = std::move(value);
      return entries_[it->second].second;
    }
    index_.emplace(key, entries_.size());
    entries_.emplace_back(key, std::move(value));
    return entries_.back().second;
  }
  /// The value under `key`, default-constructed and appended when absent.
  V& operator[](const K& key) {
    if (auto it = index_.find(key); it != index_.end()) return entries_[it->second].second;
    return set(key, V{});
  }
  [[nodiscard]] const V* find(const K& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  [[nodiscard]] V* find(const K& key) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  [[nodiscard]] const V& at(const K& key) const {
    if (const V* v = find(key)) return *v;
    throw KeyError(key.repr());
  }
  [[nodiscard]] bool contains(const K& key) const { return index_.count(key) != 0; }
  bool erase(const K& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return false;
    std::size_t pos = it->second;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(pos));
    index_.erase(it);
    for (auto& [k, p] : index_)
      if (p > pos) --p;
    return true;
  }
  void clear() {
    entries_.clear();
    index_.clear();
  }

  [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }
  [[nodiscard]] bool empty() const noexcept { return entries_.empty(); }
  [[nodiscard]] auto begin() const noexcept { return entries_.begin(); }
  [[nodiscard]] auto end() const noexcept { return entries_.end(); }
  [[nodiscard]] auto begin() noexcept { return entries_.begin(); }
  [[nodiscard]] auto end() noexcept { return entries_.end(); }
  [[nodiscard]] std::vector<K> keys() const {
    std::vector<K> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_) out.push_back(e.first);
    return out;
  }

  friend bool operator==(const OrderedMap& a, const OrderedMap& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [k, v] : a.entries_) {
      const V* other = b.find(k);
      if (!other || !(*other == v)) return false;
    }
    return true;
  }

 private:
  std::vector<Entry> entries_;
  std::unordered_map<K, std::size_t, Hash> index_;
};

/// An insertion-ordered map keyed by Category (1, 1.0 and true are one key;
/// a text never equals a number).
template <class V>
class CategoryMap : public OrderedMap<Category, V, CategoryHash> {
 public:
  using OrderedMap<Category, V, CategoryHash>::OrderedMap;
};

}  // namespace oru

template <>
struct std::hash<oru::Category> {
  std::size_t operator()(const oru::Category& c) const noexcept { return c.hash(); }
};
