#pragma once
// The specs of the wrangling operations: renames, bounds for top and bottom
// coding, recodes, and where a transformed column goes.
//
//   w.rename_columns({{"Region", "region"}});
//   w.top_code({{"income", 250000}}, {.into = "income_capped"});
//   w.recode("sex", {{"F", oru::Value::list({"f", "female"})}}, {.replace = true});
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "oru/value.hpp"

namespace oru {

/// Old name to new name, in the caller's order.
using Renames = std::vector<std::pair<std::string, std::string>>;

/// Where transformed columns go: nothing (automatic names), one output name
/// (valid only with a single source column), or a mapping from source column
/// to output name (an unset or empty name falls back to the automatic one;
/// keys that are not source columns are ignored).
///   .into = "age_group"
///   .into = oru::Into::mapping({{"x", "x_capped"}})
class Into {
 public:
  using Entries = std::vector<std::pair<std::string, std::optional<std::string>>>;

  Into() noexcept = default;
  Into(std::nullopt_t) noexcept {}                                          // NOLINT(google-explicit-constructor)
  Into(const char* name) : v_(std::string(name)) {}                         // NOLINT(google-explicit-constructor)
  Into(std::string name) noexcept : v_(std::move(name)) {}                  // NOLINT(google-explicit-constructor)
  Into(Entries entries) noexcept : v_(std::move(entries)) {}                // NOLINT(google-explicit-constructor)
  Into(std::initializer_list<std::pair<std::string, std::string>> entries)  // NOLINT(google-explicit-constructor)
      : v_(Entries(entries.begin(), entries.end())) {}
  static Into mapping(Entries entries) { return Into(std::move(entries)); }

  [[nodiscard]] bool is_unset() const noexcept { return std::holds_alternative<std::monostate>(v_); }
  [[nodiscard]] const std::string* name() const noexcept { return std::get_if<std::string>(&v_); }
  [[nodiscard]] const Entries* entries() const noexcept { return std::get_if<Entries>(&v_); }

 private:
  std::variant<std::monostate, std::string, Entries> v_;
};

/// The options every transforming operation shares.
struct CodeOptions {
  /// Overwrite the source column in its place (wins over `into`).
  bool replace = false;
  Into into{};
};

/// Column name to bound (a number), processed in this order.
using CodeBounds = std::vector<std::pair<std::string, Value>>;

/// New value to the old value or values it replaces, in order: a list or
/// tuple lists several old values, a mapping its keys; anything else (a text
/// included) is one old value. When an old value is listed twice, the later
/// entry wins.
using Recodes = std::vector<std::pair<Value, Value>>;

}  // namespace oru
