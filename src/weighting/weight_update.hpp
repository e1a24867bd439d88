#pragma once
// Shared pieces of the Weighting accessor's sources: domain labels from the
// sample's columns, real columns, and the common road of the weight-changing
// operations (new weight column, adjusted replicate columns, design update,
// one commit at the end).
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "oru/core/design.hpp"
#include "oru/core/terms.hpp"
#include "engine/weighting/labels.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/weighting/base.hpp"
#include "weighting/weighting_steps.hpp"

namespace oru::weighting_detail {

using engine::weighting::DomainLabels;

/// The labels of one column (its values) or of several (tuples), factorised.
[[nodiscard]] DomainLabels labels_of_columns(const frame::DataFrame& df, const std::vector<std::string>& cols);
/// The labels of one column.
[[nodiscard]] DomainLabels labels_of_column(const frame::Column& col);
/// The labels of one column, each code in the fewest bytes that hold them
/// all (the same codes and levels as labels_of_column).
[[nodiscard]] engine::weighting::CompactLabels compact_labels_of_column(const frame::Column& col);

struct ByTerm {
  std::vector<std::string> cols;
  DomainLabels labels;
};

/// The `by` labels of a term, or unset for no term (TypeError for a term
/// naming columns the table lacks).
[[nodiscard]] std::optional<ByTerm> _normalize_by_term(const frame::DataFrame& df, const std::optional<Feature>& by,
                                                       const std::string& param_name, const std::string& where);

/// Reals as a Float64 column, NaN stored as null.
[[nodiscard]] frame::Column real_column(std::vector<double> v);
/// A numeric column as reals (null as NaN): its own buffer when it holds
/// reals without nulls, else `owned`, filled with the converted values.
[[nodiscard]] std::span<const double> reals_of(const frame::DataFrame& df, const std::string& col,
                                               std::vector<double>& owned);

/// Where the results of a weight-changing operation go.
struct OutputChoice {
  std::optional<std::string> wgt_name;
  bool replace = false;
  std::optional<std::string> rep_wgts_prefix;
  bool ignore_reps = false;
  bool update_design_wgts = true;
};

template <class O>
[[nodiscard]] OutputChoice output_choice(const O& o) {
  return {o.wgt_name, o.replace, o.rep_wgts_prefix, o.ignore_reps, o.update_design_wgts};
}

/// The values that differ between the weight-changing operations.
struct FrontSpec {
  std::string column_prefix;
  std::string rep_prefix;
  /// adjust_nr takes an empty wgt_name as a name; the others as not given.
  bool empty_name_counts = false;
};

/// Adjusts every replicate column: columns in, adjusted columns out.
using RepKernel = std::function<std::vector<std::vector<double>>(const std::vector<std::span<const double>>&)>;

/// The end of the road of normalize, poststratify, adjust_nr and rake: the
/// new weight column, the adjusted replicate columns, the design, an optional
/// row filter, then the sample's table and design replaced together.
void commit_adjusted(Sample& s, frame::DataFrame df, const Design& design, const std::string& wgt,
                     std::vector<double> new_w, const OutputChoice& o, const FrontSpec& spec,
                     const RepKernel& rep_kernel, const std::optional<frame::Column>& keep_mask = std::nullopt);

/// The design's weight column after the shared checks: TypeError "Sample
/// weight is None! Set design.wgt before calling <op>." and KeyError "Weight
/// column 'w' not found in data.".
[[nodiscard]] std::string checked_weight(const frame::DataFrame& df, const Design& design, const std::string& op);

/// ValueError "Control totals for <quoted_name> must be finite and
/// non-negative." unless every total is a finite number of at least 0.
/// `noun` names the numbers ("control totals", "factors").
void check_control_totals(const std::string& quoted_name, std::span<const double> totals,
                          std::string_view noun = "control totals");
/// ValueError "All-zero control totals for <quoted_name> not allowed." when
/// there are totals and every one is 0: every weight would become 0.
void check_not_all_zero(const std::string& quoted_name, std::span<const double> totals,
                        std::string_view noun = "control totals");
/// ValueError "Control totals for <quoted_name> must have a finite sum." when
/// the totals add up to more than the largest finite number: the weights
/// would meet them with an infinite total.
void check_finite_sum(const std::string& quoted_name, std::span<const double> totals);
/// ValueError "<what> would make the weights from <column> or their sum exceed
/// the largest finite number." when a weight that was finite in `before` is
/// not finite in `after`, or the new weights add up to an infinite total.
/// `what` names the totals or factors at fault ("Control totals for 'region'").
void refuse_overflowing_weights(std::string_view what, const std::string& column, std::span<const double> before,
                                std::span<const double> after);
/// ValueError "Cannot <op> <who>: it gives no weight to <part>, whose control
/// total is <total>.": scaling cannot lift a part of no weight to a positive
/// total. `who` names the weight column ("replicate 'p2'"), `part` the
/// category or class ("class 'zz'"), `noun` the total ("target (its row
/// count)").
[[noreturn]] void refuse_weightless(std::string_view op, const std::string& who, const std::string& part,
                                    double total, std::string_view noun = "control total");
/// ValueError "Cannot <op> <who>: it is missing in record 3. ..." (or "in 12
/// records (3, 5, ..., and 2 more)", the first ten by number from 1) when a
/// weight of `w` is missing (read as NaN): a missing weight would spread into
/// the totals the operation meets, and with them into the other weights. `who`
/// names the weight column ("weight 'w'", "replicate 'p2'").
void refuse_missing_weights(std::string_view op, const std::string& who, std::span<const double> w);
/// How the totals of a weight-changing operation are named in its messages:
/// `fallback` quoted without domains, else the `by` column or columns.
[[nodiscard]] std::string quoted_totals_name(const std::optional<ByTerm>& by, const std::string& fallback);
/// The `first` items of a list of `total` joined with ", ", then ", and N
/// more" for the rest: how a warning names the records or columns it concerns.
[[nodiscard]] std::string shortened_list(const std::vector<std::string>& first, std::size_t total);

}  // namespace oru::weighting_detail
