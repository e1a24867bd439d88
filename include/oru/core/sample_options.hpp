#pragma once
// The options of Sample's views, warnings, description, cloning and
// category setting, filled with designated initialisers:
//
//   s.show_data({"age", "sex"}, {.how = "tail", .n = 10});
//   s.clone({.data = new_table});
//
// oru/core/sample.hpp declares the calls; each has a shorter form without
// its options.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "oru/arg.hpp"
#include "oru/core/design.hpp"
#include "oru/core/types.hpp"
#include "oru/core/warnings.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/questionnaire/labels.hpp"
#include "oru/utils/random_state.hpp"
#include "oru/value.hpp"

namespace oru {

/// A sort direction: one flag for every key, or one flag per key.
class DescendingArg {
 public:
  DescendingArg() noexcept = default;
  DescendingArg(bool flag) noexcept : flags_{flag} {}  // NOLINT(google-explicit-constructor)
  DescendingArg(std::vector<bool> flags) noexcept : per_key_(true), flags_(std::move(flags)) {}  // NOLINT
  DescendingArg(std::initializer_list<bool> flags) : per_key_(true), flags_(flags) {}

  [[nodiscard]] bool per_key() const noexcept { return per_key_; }
  /// The single flag, or the flags per key.
  [[nodiscard]] const std::vector<bool>& flags() const noexcept { return flags_; }

 private:
  bool per_key_ = false;
  std::vector<bool> flags_{false};
};

struct ShowDataOptions {
  /// "head", "tail" or "sample" (exact).
  std::string how = "head";
  /// Unset: every row of the selection.
  std::optional<std::int64_t> n = 5;
  ColumnsArg sort_by{};
  DescendingArg descending{};
  bool nulls_last = false;
  RandomState rstate{};
};

struct ShowRecordsOptions {
  ColumnsArg columns{};
  ColumnsArg order_by{};
  DescendingArg descending{};
  bool nulls_last = false;
  /// Page length; unset: every remaining row.
  std::optional<std::int64_t> n = 5;
  std::int64_t offset = 0;
};

/// Options of Sample::warn (the code, title, detail and where are required).
struct WarnOptions {
  Severity level = Severity::WARNING;
  std::optional<std::string> param{};
  std::optional<Value> expected{};
  std::optional<Value> got{};
  std::optional<std::string> hint{};
  std::optional<std::string> docs_url{};
  std::optional<ValueDict> extra{};
  std::optional<std::string> var{};
  std::optional<std::vector<std::int64_t>> rows{};
};

struct DescribeOptions {
  bool weighted = false;
  /// With `weighted` and no weight column, the design's weight column.
  std::optional<std::string> weight_col{};
  bool drop_nulls = true;
  std::int64_t top_k = 10;
  std::vector<double> percentiles{0.05, 0.25, 0.5, 0.75, 0.95};
};

/// What clone replaces: each not given (keep), unset, or a value.
struct CloneOptions {
  /// Unset counts as not given: the sample's stored table.
  Arg<frame::DataFrame> data{};
  /// Unset: no design (the new sample's design holds only the row index).
  Arg<Design> design{};
  /// Unset: no replicate weights; a value replaces them.
  Arg<RepWeights> rep_wgts{};
  /// Unset: the labels the constructor derives (unset).
  Arg<LabelMap> labels{};
};

struct SetCategoriesSampleOptions {
  std::optional<bool> ordered{};
};

}  // namespace oru
