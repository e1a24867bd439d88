// Deriving samples and tables from a sample: shallow copies with another
// table, removal of rows with invalid weights, cloning, warnings, the
// columns hidden from summaries and the preparation of the column
// description.
#include <cmath>
#include <exception>

#include "oru/core/design_changes.hpp"
#include "oru/core/sample.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/cast.hpp"

#include "core/sample_internals.hpp"

namespace oru {

// ---------------------------------------------------------------------------
// Data replacement

Sample Sample::_replace_data(frame::DataFrame data) const {
  Sample s;
  s.state_->data = std::move(data);
  s.state_->fpc = state_->fpc;
  s.state_->skipped_strata = state_->skipped_strata;
  s.state_->design = state_->design;
  s.state_->labels = state_->labels;
  s.state_->schema = state_->schema;
  s.state_->singletons = state_->singletons;
  s.state_->internal_design = state_->internal_design;
  s.state_->warnings = state_->warnings;
  s.state_->warnings_mutex = state_->warnings_mutex;
  s.state_->print_width = state_->print_width;
  // Registered accessors hold a reference to their own sample: the copy
  // builds its own on first use.
  return s;
}

RemoveInvalidWeightResult Sample::_remove_invalid_weight(const RemoveInvalidWeightOptions& options) {
  const frame::DataFrame& df = options.df ? *options.df : state_->data;
  const auto n_in = static_cast<std::int64_t>(df.height());
  if (!options.wgt_col) return {df, {n_in, n_in, 0}};
  const std::string& w = *options.wgt_col;
  if (!df.has_column(w)) throw ValueError("Weight column " + repr_text(w) + " not found in data.");

  // Values that do not read as reals count as missing, like nulls.
  const frame::Column& c = df.column(w).column();
  std::vector<double> x;
  try {
    x = frame::cast(c, frame::DataType::Float64(), false).to_doubles();
  } catch (const TypeError&) {
    x.assign(c.size(), std::nan(""));
  }
  std::vector<std::uint8_t> keep(x.size());
  std::int64_t n_out = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    keep[i] = std::isfinite(x[i]) && x[i] > 0.0 ? 1 : 0;
    n_out += keep[i];
  }
  const WeightRowCounts counts{n_in, n_out, n_in - n_out};
  frame::DataFrame out = n_out == n_in ? df : df.filter(frame::Column::from_bool(std::move(keep)));

  if (counts.n_removed > 0) {
    try {
      warn("INVALID_WEIGHT_ROWS_REMOVED", "Rows removed due to invalid weights",
           "Removed " + std::to_string(counts.n_removed) + " row(s) where " + repr_text(w) + " was NaN/inf/<=0.",
           "sample._remove_invalid_weight",
           {.level = Severity::INFO,
            .param = w,
            .expected = std::nullopt,
            .got = std::nullopt,
            .hint = std::nullopt,
            .docs_url = std::nullopt,
            .extra = ValueDict{{"n_in", counts.n_in}, {"n_out", counts.n_out}, {"n_removed", counts.n_removed}},
            .var = std::nullopt,
            .rows = std::nullopt});
    } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): the removal stands without its warning
    }
  }
  return {std::move(out), counts};
}

// ---------------------------------------------------------------------------
// Cloning

Sample Sample::clone() const { return clone(CloneOptions{}); }

Sample Sample::clone(const CloneOptions& options) const {
  const frame::DataFrame& data = options.data.has_value() ? options.data.value() : state_->data;
  std::optional<Design> design = options.design.given() ? options.design.apply_to(std::nullopt) : state_->design;

  std::optional<LabelMap> labels;
  if (options.labels.given()) {
    labels = options.labels.apply_to(std::nullopt);
  } else if (state_->labels) {
    labels = *state_->labels;
  }

  // The same table and design: the key columns built for them serve again.
  const bool same_basis = !options.data.has_value() && !options.design.given();
  Sample s(data, std::move(design), same_basis ? state_.get() : nullptr);
  if (options.rep_wgts.given()) s.state_->design = s.state_->design.update({.rep_wgts = options.rep_wgts});
  if (labels) {
    s._check_labels_against_df(*labels);
    s.state_->labels = std::make_shared<LabelMap>(std::move(*labels));
  }
  s._check_rep_wgts_against_df(s.state_->design.rep_wgts());
  // The correction belongs to the data and the design it was computed for:
  // with either replaced, the constructor's correction for the new pair stands.
  if (same_basis) s.state_->fpc = state_->fpc;
  // Strata left out of the variance by a singleton repair stay left out,
  // whatever the new data (certainty and combine build their samples here).
  if (!state_->skipped_strata.empty()) s._set_skipped_strata(state_->skipped_strata);
  return s;
}

// ---------------------------------------------------------------------------
// Warnings

OruWarning Sample::warn(WarningCode code, std::string title, std::string detail, std::string where) {
  return warn(std::move(code), std::move(title), std::move(detail), std::move(where), WarnOptions{});
}

OruWarning Sample::warn(WarningCode code, std::string title, std::string detail, std::string where,
                        const WarnOptions& options) {
  OruWarning w(std::move(code), std::move(title), std::move(detail),
               {.where = std::move(where),
                .level = options.level,
                .param = options.param,
                .expected = options.expected,
                .got = options.got,
                .hint = options.hint,
                .docs_url = options.docs_url,
                .extra = options.extra,
                .var = options.var,
                .rows = options.rows,
                .ts = std::nullopt});
  const std::lock_guard<std::mutex> lock(*state_->warnings_mutex);
  state_->warnings->add(w);
  return w;
}

// ---------------------------------------------------------------------------
// Hidden columns and the description's inputs

std::set<std::string> detail::_hidden_columns_for_ui(const Sample& sample) {
  const frame::DataFrame& data = internals(sample)._data();
  const InternalDesign& internal = internals(sample)._internal_design();
  std::set<std::string> out;
  if (data.has_column(ORU_ROW_INDEX)) out.insert(std::string(ORU_ROW_INDEX));
  for (const auto* k : {&internal.stratum, &internal.psu, &internal.ssu}) {
    if (*k && !(*k)->empty() && data.has_column(**k)) out.insert(**k);
  }
  const std::string& suffix = internal.suffix;
  if (!suffix.empty()) {
    for (const auto& s : data.series()) {
      const std::string& name = s.name();
      if (!name.ends_with(suffix)) continue;
      for (const std::string_view prefix : {"stratum", "psu", "ssu", "by"}) {
        if (name.starts_with(prefix)) {
          out.insert(name);
          break;
        }
      }
    }
  }
  return out;
}

DescribeArgs Sample::_describe_args(const std::optional<std::vector<std::string>>& columns,
                                    const DescribeOptions& options) {
  std::optional<std::string> weight_col = options.weight_col;
  if (options.weighted && !weight_col) weight_col = state_->design.wgt();

  const std::set<std::string> hidden = detail::_hidden_columns_for_ui(*this);
  std::vector<std::string> cols;
  std::vector<std::string> unknown;
  if (!columns) {
    for (const auto& s : state_->data.series()) {
      if (!hidden.count(s.name())) cols.push_back(s.name());
    }
  } else {
    for (const auto& c : *columns) {
      if (!state_->data.has_column(c)) {
        unknown.push_back(c);
      } else if (!hidden.count(c)) {
        cols.push_back(c);
      }
    }
  }
  if (cols.empty() && !unknown.empty()) {
    // Nothing to describe because of names the table lacks: say which.
    std::string names;
    for (std::size_t i = 0; i < unknown.size(); ++i) names += (i ? ", " : "") + repr_text(unknown[i]);
    throw ValueError("No visible columns to describe: " + names +
                     (unknown.size() == 1 ? " is not a column" : " are not columns") + " of the data.");
  }
  if (cols.empty()) throw ValueError("No visible columns to describe after excluding internal design columns.");

  state_->schema->align_to_dataframe(state_->data);
  return DescribeArgs{.df = state_->data,
                      .schema = *state_->schema,
                      .columns = std::move(cols),
                      .weighted = options.weighted,
                      .weight_col = std::move(weight_col),
                      .drop_nulls = options.drop_nulls,
                      .top_k = options.top_k,
                      .percentiles = options.percentiles};
}

}  // namespace oru
