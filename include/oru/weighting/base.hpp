#pragma once
// Weighting: weight adjustments and replicate weights; its operations change
// the sample. Reached through the Sample; the accessor holds a reference to
// its sample, never a copy and never ownership.
//
//   s.weighting().normalize();                                // mean weight 1
//   s.weighting().poststratify(oru::DomainKeyMap{{"a", 60.0}, {"b", 40.0}}, {.by = "region"});
//   s.weighting().adjust_nr("status", "region", {.resp_mapping = ...});
//   s.weighting().rake({.controls = controls});
//   s.weighting().create_jk_wgts();
//
// The weight-changing operations build the new table and design first and
// replace them together at the end: a failure leaves the sample as it was.
// Replicate-weight columns are complete weights (the design weight times the
// replicate's coefficient of the row's primary unit).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "oru/category.hpp"
#include "oru/core/matrix.hpp"
#include "oru/core/terms.hpp"
#include "oru/core/types.hpp"
#include "oru/utils/random_state.hpp"
#include "oru/value.hpp"
#include "oru/weighting/types.hpp"

namespace oru::frame {
class DataFrame;
}  // namespace oru::frame

namespace oru {

class Sample;

struct CreateBrrOptions {
  /// Unset or empty: "oru_brr_wgt".
  std::optional<std::string> rep_prefix{};
  /// Fay's coefficient, 0 <= f < 1.
  double fay_coef = 0.0;
  /// Leave out rows with a missing (or non-finite) weight, stratum or unit.
  bool drop_nulls = false;
};

struct CreateJkOptions {
  /// Unset or empty: "oru_jnk_wgt".
  std::optional<std::string> rep_prefix{};
  bool drop_nulls = false;
};

struct CreateBsOptions {
  /// Unset or empty: "oru_boot_wgt".
  std::optional<std::string> rep_prefix{};
  bool drop_nulls = false;
  /// The same seed gives the same replicates.
  RandomState rstate{};
};

struct AdjustNrOptions {
  /// From "rr", "nr", "in", "uk" to the status column's code ("rr" required;
  /// a list code stands for each of its members); unset: the column holds
  /// those texts.
  std::optional<std::vector<std::pair<std::string, Value>>> resp_mapping{};
  /// Name of the new weight column (made unique); unset: the operation's
  /// prefix followed by the weight column's name.
  std::optional<std::string> wgt_name{};
  /// Overwrite the weight column itself (not together with wgt_name).
  bool replace = false;
  /// Prefix of the adjusted replicate columns; unset: the operation's prefix
  /// followed by the design's replicate prefix.
  std::optional<std::string> rep_wgts_prefix{};
  /// Leave the replicate columns alone.
  bool ignore_reps = false;
  /// Spread the weight of "uk" units over all units of known eligibility
  /// (true) or over the respondents alone (false).
  bool unknown_to_inelig = true;
  /// Record the new columns in the design.
  bool update_design_wgts = true;
  /// Keep only respondent rows afterwards.
  bool keep_resp = true;
};

struct NormalizeOptions {
  /// Domains: a column name, Cat or Cross.
  std::optional<Feature> by{};
  /// Name of the new weight column (made unique); unset: the operation's
  /// prefix followed by the weight column's name.
  std::optional<std::string> wgt_name{};
  /// Overwrite the weight column itself (not together with wgt_name).
  bool replace = false;
  /// Prefix of the adjusted replicate columns; unset: the operation's prefix
  /// followed by the design's replicate prefix.
  std::optional<std::string> rep_wgts_prefix{};
  /// Leave the replicate columns alone.
  bool ignore_reps = false;
  /// Record the new columns in the design.
  bool update_design_wgts = true;
};

struct PoststratifyOptions {
  /// Shares of the current total, one number or per domain key.
  WeightControl factors{};
  std::optional<Feature> by{};
  /// Name of the new weight column (made unique); unset: the operation's
  /// prefix followed by the weight column's name.
  std::optional<std::string> wgt_name{};
  /// Overwrite the weight column itself (not together with wgt_name).
  bool replace = false;
  /// Prefix of the adjusted replicate columns; unset: the operation's prefix
  /// followed by the design's replicate prefix.
  std::optional<std::string> rep_wgts_prefix{};
  /// Leave the replicate columns alone.
  bool ignore_reps = false;
  /// Record the new columns in the design.
  bool update_design_wgts = true;
};

struct MarginsTemplateOptions {
  /// "level" (a missing value becomes na_label) or "error".
  std::string cat_na = "level";
  std::string na_label = "__NA__";
};

struct RakeOptions {
  /// Control totals per margin (column) and category.
  std::optional<ControlsType> controls{};
  /// Or adjustment factors per margin and category.
  std::optional<ControlsType> factors{};
  /// Name of the new weight column (made unique); unset: the operation's
  /// prefix followed by the weight column's name.
  std::optional<std::string> wgt_name{};
  /// Overwrite the weight column itself (not together with wgt_name).
  bool replace = false;
  /// Prefix of the adjusted replicate columns; unset: the operation's prefix
  /// followed by the design's replicate prefix.
  std::optional<std::string> rep_wgts_prefix{};
  /// Leave the replicate columns alone.
  bool ignore_reps = false;
  /// Bounds on raked / initial weight (inclusive).
  std::optional<double> ll_bound{};
  std::optional<double> up_bound{};
  /// Converged when no weight changes by this much, relative to its size, in
  /// a pass; a positive finite number.
  double tol = 0.0001;
  /// At least 1.
  std::int64_t max_iter = 100;
  bool display_iter = false;
  /// Record the new columns in the design.
  bool update_design_wgts = true;
};

struct AuxMatrixOptions {
  std::optional<Feature> by{};
  /// "error", "level" or "drop": what a missing `by` value does.
  std::string by_na = "error";
  std::string na_label = "__NA__";
};

/// One scale for every record, or one per record.
using CalibrationScale = std::variant<double, std::vector<double>>;

struct CalibrateOptions {
  std::optional<Feature> by{};
  CalibrationScale scale = 1.0;
  /// Refused: no bounded calibration.
  bool bounded = false;
  /// Return the g-weights instead of the calibrated weights.
  bool additive = false;
  /// The new column; an existing column of that name is refused.
  std::string wgt_name = "calib_wgt";
  /// With update_design_wgts: the design's weight becomes wgt_name (and its
  /// replicate weights the calibrated replicates).
  bool replace = false;
  bool update_design_wgts = true;
};

struct CalibrateMatrixOptions {
  std::optional<Feature> by{};
  CalibrationScale scale = 1.0;
  std::string wgt_name = "calib_wgt";
  bool replace = false;
  bool update_design_wgts = true;
  /// Column labels in column order, to match a control keyed by label (which
  /// is refused without them).
  std::optional<std::vector<Value>> labels{};
  bool bounded = false;
  bool additive = false;
};

class Weighting {
 public:
  explicit Weighting(Sample& sample) noexcept : _sample(sample) {}
  [[nodiscard]] Sample& sample() const noexcept { return _sample; }

  // ---- replicate weights ----
  /// Balanced repeated replication for designs with exactly 2 units per
  /// stratum; n_reps is a lower bound on the number of replicates, refused
  /// below 2 or when the replicates would not fit in memory.
  ///
  /// Jackknife and BRR replicates record the design's degrees of freedom as
  /// the Taylor variance counts them: per stratum its units that hold a
  /// record of weight other than 0, less one (at least 1 in all). Units and
  /// strata of weight 0 alone (nonrespondents kept in the data) add none.
  Sample& create_brr_wgts(std::optional<std::int64_t> n_reps = std::nullopt, const CreateBrrOptions& options = {});
  /// Delete-one-unit jackknife: one replicate per primary unit.
  Sample& create_jk_wgts(const CreateJkOptions& options = {});
  /// Rescaling bootstrap; n_reps unset is refused, and so is an n_reps below 2
  /// ("n_reps must be >= 2. Got 0.") or one whose columns would not fit in
  /// memory, before anything is drawn.
  Sample& create_bs_wgts(std::optional<std::int64_t> n_reps = 500, const CreateBsOptions& options = {});

  // ---- adjustments ----
  /// Non-response adjustment within the classes of `by` (unset: one class).
  /// A status column with no respondent is refused, naming its values; rows
  /// left without a status (weight 0) are noted as an UNMAPPED_RESP_STATUS
  /// warning on the sample. Classes are judged by the weight they carry, in
  /// the design weight and in each replicate: a class whose non-respondents
  /// (or units of unknown eligibility) carry weight that no unit of weight in
  /// the class can take is refused, naming the class and the weight column;
  /// a class without any weight keeps its weights of 0.
  Sample& adjust_nr(const std::string& resp_status, const std::optional<Feature>& by,
                    const AdjustNrOptions& options = {});
  /// Weights scaled to the row count (unset), a total, or totals per domain.
  /// Totals must be finite and >= 0, and not all 0. A positive target for a
  /// domain (or a sample) whose weights add up to 0 cannot be met and is
  /// refused, naming it and the weight column.
  Sample& normalize(const WeightControl& controls = {}, const NormalizeOptions& options = {});
  /// Post-stratification to totals (or factors) per domain. Totals and
  /// factors must be finite and >= 0, and not all 0. A class whose weights
  /// add up to 0 is refused as one missing from the data when its total is
  /// positive, and so is a single total for weights that add up to 0.
  Sample& poststratify(const WeightControl& controls = {}, const PoststratifyOptions& options = {});

  // ---- raking ----
  /// Per margin, the categories present in the column (numbers first by
  /// value, then texts) mapped to NaN, ready to be filled with totals.
  [[nodiscard]] ControlsType controls_margins_template(const std::vector<std::pair<std::string, std::string>>& margins,
                                                       const MarginsTemplateOptions& options = {});
  /// Raking to marginal controls. A design weight that has not converged
  /// after max_iter passes keeps its last weights and is noted on the sample
  /// as a CONVERGENCE_FAILED warning naming the column; replicates that have
  /// not are noted together in one such warning naming them.
  Sample& rake(const RakeOptions& options);

  // ---- calibration ----
  /// The auxiliary matrix of the terms `x` and its template of totals, one
  /// entry per column (see AuxMatrix). A term given twice is refused. A
  /// column-name term missing in some records is 0 there in the matrix; the
  /// records are noted on the sample as a MISSING_AUX_VALUES warning naming
  /// the column, as calibrate notes them.
  [[nodiscard]] AuxMatrix build_aux_matrix(const std::vector<Feature>& x, const AuxMatrixOptions& options = {});
  /// The template part of build_aux_matrix.
  [[nodiscard]] AuxMatrix control_aux_template(const std::vector<Feature>& x, const AuxMatrixOptions& options = {});
  /// Linear calibration to targets per term: each term once, each target finite.
  /// Terms may share labels (Cat("sex") coded 1/2 beside Cat("agegrp") coded
  /// 1/2/3): each term's targets, keyed by its own labels, go to its own
  /// columns, and messages name such a label with its term, ("Cat('agegrp')", 1).
  /// A column-name term missing in some records counts as 0 there; the
  /// records are noted on the sample as a MISSING_AUX_VALUES warning naming
  /// the column.
  Sample& calibrate(const CalibrationControls& controls, const CalibrateOptions& options = {});
  /// Linear calibration from a ready matrix (one row per record). Totals
  /// keyed by label (a KeyMap<double> without `by`, or per domain with `by`)
  /// need `labels`, the label of each matrix column in column order, each
  /// label once (see AuxMatrix); without them the call is refused, as the
  /// matrix does not say which column a key names. Totals that the weights
  /// cannot meet (columns linearly dependent, totals inconsistent with them)
  /// are refused; the sample is not changed.
  Sample& calibrate_matrix(const Matrix& aux_vars, const MatrixControl& control,
                           const CalibrateMatrixOptions& options = {});
  /// The calibrated weights alone; the sample is not changed.
  [[nodiscard]] std::vector<double> calibrate_matrix_weights(const Matrix& aux_vars, const MatrixControl& control,
                                                             const CalibrateMatrixOptions& options = {});

 private:
  Sample& _sample;
};

}  // namespace oru
