#pragma once
// MissingSpec: the answer codes that stand for a missing answer, sorted into
// seven fixed kinds (don't know, refusal, skipped, system missing, not
// applicable, prefer not to answer, missing by design).
//
//   oru::questionnaire::MissingSpec spec({.dont_know = {-1}, .refusal = {"DK"}});
//   spec.is_missing_code(-1.0);   // true: -1 and -1.0 are one code
//   spec.to_string();             // MissingSpec(dont_know=[-1], refusal=['DK'], ...)
//
// Codes are texts, integers or reals; a NaN real is a valid code, matched by
// NaN in is_missing_code and in equality. Flags are refused. These kinds are
// not the MissingKind of category schemes; nothing converts between them.
#include <array>
#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "oru/category.hpp"
#include "oru/questionnaire/codes.hpp"

namespace oru::questionnaire {

/// The codes of each kind, in the fixed order of the kinds.
struct MissingSpecArgs {
  std::vector<Category> dont_know{};
  std::vector<Category> refusal{};
  std::vector<Category> skipped{};
  std::vector<Category> system_missing{};
  std::vector<Category> not_applicable{};
  std::vector<Category> prefer_not_to_answer{};
  std::vector<Category> missing_by_design{};
};

class MissingSpec {
 public:
  /// The kind names, in their fixed order.
  static constexpr std::array<std::string_view, 7> kinds{"dont_know",      "refusal",
                                                          "skipped",        "system_missing",
                                                          "not_applicable", "prefer_not_to_answer",
                                                          "missing_by_design"};

  /// Lists keep their codes in the order given, repeats included. TypeError
  /// naming the first kind (in the fixed order) that holds a flag.
  explicit MissingSpec(MissingSpecArgs args = {});

  [[nodiscard]] const std::vector<Category>& dont_know() const noexcept { return data_[0]; }
  [[nodiscard]] const std::vector<Category>& refusal() const noexcept { return data_[1]; }
  [[nodiscard]] const std::vector<Category>& skipped() const noexcept { return data_[2]; }
  [[nodiscard]] const std::vector<Category>& system_missing() const noexcept { return data_[3]; }
  [[nodiscard]] const std::vector<Category>& not_applicable() const noexcept { return data_[4]; }
  [[nodiscard]] const std::vector<Category>& prefer_not_to_answer() const noexcept { return data_[5]; }
  [[nodiscard]] const std::vector<Category>& missing_by_design() const noexcept { return data_[6]; }

  /// Every code but NaN once (the first of equal codes stays).
  [[nodiscard]] CodeSet get_all_missing_codes() const;
  /// NaN: whether some kind holds a NaN code; otherwise whether `value`
  /// equals one of the codes (true counts as 1, false as 0).
  [[nodiscard]] bool is_missing_code(const Category& value) const;

  /// MissingSpec(dont_know=[...], refusal=[...], ..., missing_by_design=[...])
  [[nodiscard]] std::string to_string() const;
  [[nodiscard]] std::string repr() const { return to_string(); }

  /// Kind by kind, position by position; two NaN codes match.
  friend bool operator==(const MissingSpec& a, const MissingSpec& b);

 private:
  std::array<std::vector<Category>, 7> data_;
  bool has_nan_code_ = false;
};

std::ostream& operator<<(std::ostream& os, const MissingSpec& spec);

}  // namespace oru::questionnaire
