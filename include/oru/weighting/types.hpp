#pragma once
// Value types of the weighting operations: maps keyed by domain keys (a plain
// value for one column, a tuple for several), the controls and factors of
// normalisation and post-stratification, and the targets of calibration.
//
//   oru::DomainKeyMap totals{{"a", 60.0}, {"b", 40.0}};
//   oru::DomainKeyMap pairs{{oru::Value::tuple({"a", "m"}), 10.0}};
//   s.weighting().poststratify(totals, {.by = "region"});
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "oru/category.hpp"
#include "oru/core/matrix.hpp"
#include "oru/core/terms.hpp"
#include "oru/core/types.hpp"
#include "oru/exceptions.hpp"
#include "oru/value.hpp"

namespace oru {

/// An insertion-ordered map keyed by Value (equality of the numeric tower:
/// 1 == 1.0, a text never equals a number, tuples element by element).
/// Re-setting a key keeps its position.
template <class V>
class KeyMap : public OrderedMap<Value, V, ValueHash> {
 public:
  using OrderedMap<Value, V, ValueHash>::OrderedMap;
  /// The entries of a category map, in its order.
  template <class W>
  explicit KeyMap(const CategoryMap<W>& m) {
    for (const auto& [k, v] : m) this->set(k.to_value(), V(v));
  }
};

/// One number per domain key (a plain value, or a tuple for several columns).
using DomainKeyMap = KeyMap<double>;

/// The controls (or factors) of normalize and poststratify: unset, one number,
/// or one number per domain key.
class WeightControl {
 public:
  WeightControl() noexcept = default;
  WeightControl(std::nullopt_t) noexcept {}                       // NOLINT(google-explicit-constructor)
  WeightControl(double x) noexcept : v_(x) {}                     // NOLINT(google-explicit-constructor)
  WeightControl(int x) noexcept : v_(static_cast<double>(x)) {}   // NOLINT(google-explicit-constructor)
  WeightControl(long x) noexcept : v_(static_cast<double>(x)) {}  // NOLINT(google-explicit-constructor)
  WeightControl(long long x) noexcept : v_(static_cast<double>(x)) {}  // NOLINT(google-explicit-constructor)
  WeightControl(DomainKeyMap m) : v_(std::move(m)) {}             // NOLINT(google-explicit-constructor)
  WeightControl(const DomainScalarMap& m) : v_(DomainKeyMap(m)) {}  // NOLINT(google-explicit-constructor)
  WeightControl(std::initializer_list<DomainKeyMap::Entry> entries)  // NOLINT(google-explicit-constructor)
      : v_(DomainKeyMap(entries)) {}

  [[nodiscard]] bool is_unset() const noexcept { return std::holds_alternative<std::monostate>(v_); }
  [[nodiscard]] bool is_number() const noexcept { return std::holds_alternative<double>(v_); }
  [[nodiscard]] bool is_map() const noexcept { return std::holds_alternative<DomainKeyMap>(v_); }
  [[nodiscard]] double number() const { return std::get<double>(v_); }
  [[nodiscard]] const DomainKeyMap& map() const { return std::get<DomainKeyMap>(v_); }

 private:
  std::variant<std::monostate, double, DomainKeyMap> v_;
};

/// The target of one calibration term: one number (a term of one column), or
/// one number per label of the term's columns.
using TermTarget = std::variant<double, KeyMap<double>>;
/// Calibration targets per term, in calibration order.
using TermTargets = std::vector<std::pair<Feature, TermTarget>>;
/// The controls of Weighting::calibrate: per term (no `by`), or per domain key
/// a mapping of per-term targets (with `by`).
using CalibrationControls = std::variant<TermTargets, KeyMap<TermTargets>>;

/// The control of one domain in calibrate_matrix: unset (the domain keeps its
/// weights), one total, or totals keyed by column label. Keyed totals need
/// `labels`, the label of each column: each total then reaches the column its
/// key names, in whatever order the keys were set; without `labels` the call
/// is refused.
using DomainControl = std::variant<std::monostate, double, KeyMap<double>>;
/// The control of calibrate_matrix: totals in column order; totals keyed by
/// column label (without `by`; they need `labels`, which say the label of
/// each column); or, with `by`, one control per domain key (a KeyMap<double>
/// with `by` gives one total per domain).
using MatrixControl = std::variant<std::vector<double>, KeyMap<double>, KeyMap<DomainControl>>;

/// The auxiliary matrix of calibration with its template of targets: labels
/// to NaN, or per domain key (sorted) such a mapping. Filled in, the template
/// is the control of calibrate_matrix, with its keys as the column labels:
///
///   oru::AuxMatrix aux = s.weighting().build_aux_matrix({oru::Cat("sex"), oru::Cat("agegrp")});
///   // keys ("Cat('sex')", 1), ("Cat('sex')", 2), ("Cat('agegrp')", 1), ("Cat('agegrp')", 2), 3
///   const std::vector<oru::Value> labels = aux.template_global.keys();
///   for (auto& [label, total] : aux.template_global) total = ...;
///   s.weighting().calibrate_matrix(aux.matrix, aux.template_global, {.labels = labels});
///
/// Each total then reaches the column its key names, in whatever order the
/// keys of the control were set. Per domain, the same with each domain's
/// template filled in place and the keys of one of them as labels:
///
///   oru::AuxMatrix aux = s.weighting().build_aux_matrix({oru::Cat("sex")}, {.by = oru::Feature("g")});
///   oru::KeyMap<oru::DomainControl> control;
///   for (auto& [domain, tpl] : aux.template_by) {
///     for (auto& [label, total] : tpl) total = ...;
///     control.set(domain, oru::DomainControl(tpl));
///   }
///   s.weighting().calibrate_matrix(aux.matrix, control,
///                                  {.by = oru::Feature("g"), .labels = aux.template_by.begin()->second.keys()});
struct AuxMatrix {
  /// One row per record, one column per expanded term column (row-major).
  Matrix matrix{};
  /// One entry per matrix column, in column order, keyed by the column's
  /// label; a label that several terms give (Cat("sex") coded 1/2 beside
  /// Cat("agegrp") coded 1/2/3) is paired with its term's text form,
  /// ("Cat('agegrp')", 1), as calibrate names such a column in its messages.
  KeyMap<double> template_global{};
  /// Per domain key (sorted ascending) a copy of the global template; empty without `by`.
  KeyMap<KeyMap<double>> template_by{};
  /// True when the template is per domain.
  bool by_domain = false;
};

}  // namespace oru
