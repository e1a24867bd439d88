#pragma once
// The shared state behind a LabellingCatalog and its views.
//
// Readers load an immutable snapshot of the scheme table and work on it
// without a lock; writers take the re-entrant lock, build a new table and
// publish it. A snapshot stays valid for as long as a reader holds it.
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "oru/questionnaire/labels.hpp"

namespace oru::questionnaire::detail {

struct SchemeTable {
  /// In the order in which each id first entered the table.
  std::vector<CategoryScheme> order;
  /// id to position in `order`.
  std::unordered_map<std::string, std::size_t> index;

  /// Stores `s` under its id: in place when the id is present, else last.
  void put(const CategoryScheme& s) {
    if (auto it = index.find(s.id()); it != index.end()) {
      order[it->second] = s;
    } else {
      index.emplace(s.id(), order.size());
      order.push_back(s);
    }
  }
};

struct CatalogState {
  explicit CatalogState(std::string name_) : name(std::move(name_)) {}

  const std::string name;
  std::recursive_mutex lock;
  std::atomic<std::shared_ptr<const SchemeTable>> table{std::make_shared<const SchemeTable>()};
  /// The default locale, normalised; null when unset.
  std::atomic<std::shared_ptr<const std::string>> locale{};

  [[nodiscard]] std::shared_ptr<const SchemeTable> snapshot() const { return table.load(); }
  [[nodiscard]] std::optional<std::string> default_locale() const {
    auto p = locale.load();
    return p ? std::optional<std::string>(*p) : std::nullopt;
  }
  void set_default_locale(const std::optional<std::string>& normalised) {
    locale.store(normalised ? std::make_shared<const std::string>(*normalised) : nullptr);
  }
};

}  // namespace oru::questionnaire::detail
