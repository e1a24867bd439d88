// The Estimation accessor: method resolution, the Taylor and replicate roads
// of the public operations, and the building of their Estimate.
#include "oru/estimation/base.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/design_access.hpp"
#include "core/sample_internals.hpp"
#include "estimation/base_internal.hpp"
#include "oru/exceptions.hpp"
#include "oru/utils/checks.hpp"
#include "oru/core/sample.hpp"
#include "oru/core/sample_options.hpp"
#include "oru/core/warnings.hpp"

namespace oru {

// Defined beside the accessor, not with the sample, so that the sample's
// sources do not depend on the analysis fronts.
Estimation Sample::estimation() { return Estimation(*this); }

namespace detail {

namespace {

/// The reals of a denominator column; a clear refusal for one that holds no numbers.
std::span<const double> denominator_reals(const frame::Column& c, const std::string& name,
                                          std::vector<double>& owned) {
  const frame::DataType& dt = c.dtype();
  if (!(dt.is_integer() || dt.is_real() || dt.id() == frame::TypeId::Boolean))
    throw ValueError(fmt::format("Column {} must hold numbers to be the denominator of a ratio; its type is {}.",
                                 repr_text(name), dt.to_string()));
  return column_reals(c, owned);
}

/// The name of the accessor's operation for `param` (replicate road).
std::string_view operation_name(PopParam param) {
  switch (param) {
    case PopParam::MEAN: return "mean";
    case PopParam::TOTAL: return "total";
    case PopParam::PROP: return "prop";
    case PopParam::RATIO: return "ratio";
    case PopParam::MEDIAN: return "median";
  }
  return "estimate";
}

/// Records on the sample the replicate columns that hold no weight in the
/// analysed rows: their estimates that divide by the weights are NaN, and so
/// are the standard errors built on them. Gives the numbers of those columns.
std::vector<std::size_t> warn_weightless_replicates(Sample& sample, const PreparedRequest& p, const RepWeights& rw,
                                                    PopParam param) {
  const std::vector<std::string> names = rw.columns();
  std::vector<std::string> empty;
  std::vector<std::size_t> numbers;
  for (std::size_t r = 0; r < p.rep_weights->n_reps() && r < names.size(); ++r) {
    const std::span<const double> w = p.rep_weights->column(r);
    if (std::all_of(w.begin(), w.end(), [](double v) { return v == 0.0; })) {
      empty.push_back(names[r]);
      numbers.push_back(r);
    }
  }
  if (empty.empty()) return numbers;
  const std::string detail =
      (empty.size() == 1 ? "Replicate weight column " + repr_text(empty[0]) + " holds"
                         : "Replicate weight columns " + repr_list(empty) + " hold") +
      " no weight in the analysed rows: the replicate estimates that divide by the weights are NaN, and so are "
      "their standard errors.";
  sample.warn(WarnCode::ZERO_WEIGHT, "Replicate without weight", detail,
              "Estimation." + std::string(operation_name(param)),
              {.var = empty.size() == 1 ? std::optional<std::string>(empty[0]) : std::nullopt});
  return numbers;
}

/// The `by` columns as a message names them: 'd', or ['d', 'h'].
std::string by_columns_text(const PreparedRequest& p) {
  return p.by_cols.size() == 1 ? repr_text(p.by_cols[0]) : repr_list(p.by_cols);
}

/// A domain as a message names it: the caller's level of the `by` column,
/// or a tuple of levels when there are several columns.
std::string domain_text(const PreparedRequest& p, const Category& domain) {
  const std::vector<Category>* levels = p.domain_map.find(domain);
  if (levels && levels->size() > 1) {
    std::string text;
    for (const Category& c : *levels) text += (text.empty() ? "(" : ", ") + c.repr();
    return text + ")";
  }
  return levels && levels->size() == 1 ? (*levels)[0].repr() : domain.repr();
}

/// Records on the sample, one warning per domain, the domains that hold no
/// weight in the analysed rows: a Taylor estimate there divides by zero, or
/// (a total) stands for nothing, and is NaN with its standard error.
void warn_weightless_taylor_domains(Sample& sample, const PreparedRequest& p, PopParam param,
                                    const std::vector<Category>& domains) {
  const std::string by_text = by_columns_text(p);
  for (const Category& d : domains) {
    warn_weightless_domain(sample, domain_text(p, d), by_text, "its estimates and their standard errors",
                           "Estimation." + std::string(operation_name(param)),
                           p.by_cols.size() == 1 ? std::optional<std::string>(p.by_cols[0]) : std::nullopt);
  }
}

/// Records on the sample, one warning per domain, the replicate columns in
/// which a domain holds no weight: its replicate estimates there divide by
/// zero, and its standard errors are NaN. Columns without weight in every
/// analysed row are left out: their own warning says so already.
void warn_weightless_domains(Sample& sample, const PreparedRequest& p, const RepWeights& rw, PopParam param,
                             const std::vector<est::WeightlessDomain>& domains,
                             const std::vector<std::size_t>& weightless_columns) {
  const std::vector<std::string> names = rw.columns();
  const std::string by_text = by_columns_text(p);
  for (const est::WeightlessDomain& d : domains) {
    std::vector<std::string> columns;
    for (const std::size_t r : d.replicates)
      if (r < names.size() && !std::binary_search(weightless_columns.begin(), weightless_columns.end(), r))
        columns.push_back(names[r]);
    if (columns.empty()) continue;
    const std::string detail =
        "Domain " + domain_text(p, d.domain) + " of " + by_text + " holds no weight in replicate weight " +
        (columns.size() == 1 ? "column " + repr_text(columns[0]) : "columns " + repr_list(columns)) +
        ": its replicate estimates there divide by zero, so its standard errors are NaN.";
    sample.warn(WarnCode::ZERO_WEIGHT, "Domain without weight in a replicate", detail,
                "Estimation." + std::string(operation_name(param)),
                {.var = columns.size() == 1 ? std::optional<std::string>(columns[0]) : std::nullopt});
  }
}

}  // namespace

void warn_weightless_domain(Sample& sample, const std::string& domain, const std::string& by,
                            std::string_view nan_figures, const std::string& where, std::optional<std::string> var) {
  const std::string detail = "Domain " + domain + " of " + by + " holds no weight in the analysed rows: " +
                             std::string(nan_figures) + " are NaN.";
  sample.warn(WarnCode::ZERO_WEIGHT, "Domain without weight", detail, where, {.var = std::move(var)});
}

PsuCounts count_psus(std::size_t n, const est::Labels* stratum, const est::Labels* psu) {
  PsuCounts out;
  const std::size_t H = stratum ? stratum->n_levels() : 1;
  const std::uint32_t* sc = stratum ? stratum->codes().data() : nullptr;
  if (!psu) {
    out.per_stratum.assign(H, 0);
    for (std::size_t i = 0; i < n; ++i) ++out.per_stratum[sc ? sc[i] : 0];
  } else {
    const std::uint32_t* pc = psu->codes().data();
    out.per_stratum = est::detail::distinct_pairs(n, H, psu->n_levels(),
                                                  [&](std::size_t i, std::size_t& h, std::size_t& u) {
                                                    h = sc ? sc[i] : 0;
                                                    u = pc[i];
                                                    return true;
                                                  });
  }
  for (const std::size_t m : out.per_stratum) out.total += m;
  return out;
}

Estimate _build_estimate_result(std::vector<ParamEst> est_list, Matrix est_cov, PopParam param, double alpha,
                                const PreparedRequest& p, bool as_factor, EstMethod method,
                                std::int64_t degrees_of_freedom) {
  Estimate e(param, alpha);
  e.method = method;
  e.covariance = std::move(est_cov);
  e.as_factor = as_factor;

  const est::Labels* by_labels = p.by_labels();
  if (!p.by_cols.empty() && by_labels) {
    // Each engine row carries its domain's internal key; the caller sees the
    // levels of the `by` columns.
    for (ParamEst& row : est_list) {
      if (row.by_level) {
        const std::vector<Category>& lvl = *row.by_level;
        const std::vector<Category>* levels = lvl.size() == 1 ? p.domain_map.find(lvl[0]) : nullptr;
        std::vector<Category> keyed = levels ? *levels : lvl;
        row.by_level = std::move(keyed);
      }
      row.by = p.by_cols;
    }
    e.domains = by_labels->levels();
  }
  e.estimates = std::move(est_list);

  const est::Labels* stratum = p.stratum();
  const est::Labels* psu = p.psu();
  if (stratum) {
    e.strata = stratum->levels();
    e.n_strata = static_cast<std::int64_t>(e.strata.size());
  }
  // The counts are the design's, units of weight 0 included; they come
  // with the sample's design index when every row is analysed, and a subset
  // of rows is counted afresh.
  if (const est::detail::DesignIndex* d = p.design_index()) {
    std::size_t total = 0;
    for (std::size_t h = 0; h < d->n_strata; ++h) total += d->has_psu ? d->n_psus[h] : d->n_records[h];
    if (stratum || psu) e.n_psus = static_cast<std::int64_t>(total);
  } else if (stratum || psu) {
    e.n_psus = static_cast<std::int64_t>(count_psus(p.n, stratum, psu).total);
  }
  e.degrees_freedom = degrees_of_freedom;
  return e;
}

}  // namespace detail

Estimation::Estimation(Sample& sample) noexcept : _sample(&sample) {}

EstMethod Estimation::_resolve_method(std::optional<EstMethod> user_method) const {
  if (user_method) return *user_method;
  if (const auto& rw = detail::internals(*_sample)._design().rep_wgts()) return rw->method();
  return EstMethod::TAYLOR;
}

// ---------------------------------------------------------------------------
// Public operations

Estimate Estimation::mean(const std::string& y, const MeanOptions& o) {
  check_alpha(o.alpha);
  const EstMethod method = _resolve_method(o.method);
  if (method == EstMethod::TAYLOR)
    return _taylor_mean(y, PopParam::MEAN, o.by, o.deff, o.as_factor, o.alpha, o.drop_nulls);
  return _replicate_estimate(
      method, PopParam::MEAN, y,
      {.by = o.by, .fay_coef = o.fay_coef, .as_factor = o.as_factor, .alpha = o.alpha, .drop_nulls = o.drop_nulls});
}

Estimate Estimation::total(const std::string& y, const TotalOptions& o) {
  check_alpha(o.alpha);
  const EstMethod method = _resolve_method(o.method);
  if (method == EstMethod::TAYLOR) return _taylor_total(y, o.by, o.deff, o.as_factor, o.alpha, o.drop_nulls);
  return _replicate_estimate(
      method, PopParam::TOTAL, y,
      {.by = o.by, .fay_coef = o.fay_coef, .as_factor = o.as_factor, .alpha = o.alpha, .drop_nulls = o.drop_nulls});
}

Estimate Estimation::prop(const std::string& y, const PropOptions& o) {
  check_alpha(o.alpha);
  const EstMethod method = _resolve_method(o.method);
  if (method == EstMethod::TAYLOR) return _taylor_mean(y, PopParam::PROP, o.by, o.deff, true, o.alpha, o.drop_nulls);
  return _replicate_estimate(
      method, PopParam::PROP, y,
      {.by = o.by, .fay_coef = o.fay_coef, .as_factor = true, .alpha = o.alpha, .drop_nulls = o.drop_nulls});
}

Estimate Estimation::ratio(const std::string& y, const std::string& x, const RatioOptions& o) {
  check_alpha(o.alpha);
  const EstMethod method = _resolve_method(o.method);
  if (method == EstMethod::TAYLOR) return _taylor_ratio(y, x, o.by, o.deff, o.alpha, o.drop_nulls);
  return _replicate_estimate(
      method, PopParam::RATIO, y,
      {.x = x, .by = o.by, .fay_coef = o.fay_coef, .alpha = o.alpha, .drop_nulls = o.drop_nulls});
}

Estimate Estimation::median(const std::string& y, const MedianOptions& o) {
  check_alpha(o.alpha);
  return _taylor_road(PopParam::MEDIAN, y, std::nullopt, o.by, o.deff, o.as_factor, o.alpha, o.drop_nulls,
                      o.q_method);
}

// ---------------------------------------------------------------------------
// Taylor road

Estimate Estimation::_taylor_mean(const std::string& y, PopParam param, const ColumnsArg& by, bool deff,
                                  bool as_factor, double alpha, bool drop_nulls) {
  return _taylor_road(param, y, std::nullopt, by, deff, as_factor, alpha, drop_nulls, std::nullopt);
}

Estimate Estimation::_taylor_total(const std::string& y, const ColumnsArg& by, bool deff, bool as_factor,
                                   double alpha, bool drop_nulls) {
  return _taylor_road(PopParam::TOTAL, y, std::nullopt, by, deff, as_factor, alpha, drop_nulls, std::nullopt);
}

Estimate Estimation::_taylor_ratio(const std::string& y, const std::string& x, const ColumnsArg& by, bool deff,
                                   double alpha, bool drop_nulls) {
  return _taylor_road(PopParam::RATIO, y, x, by, deff, false, alpha, drop_nulls, std::nullopt);
}

Estimate Estimation::_taylor_road(PopParam param, const std::string& y, const std::optional<std::string>& x,
                                  const ColumnsArg& by, bool deff, bool as_factor, double alpha, bool drop_nulls,
                                  std::optional<QuantileMethod> q_method) {
  namespace est = engine::estimation;
  const detail::PreparedRequest p = _prepare_data_and_design(y, x, by, drop_nulls);
  if (!p.y) throw ValueError("y must name a column.");
  const bool categorical = param == PopParam::PROP || as_factor;
  detail::AnalysisValues yv;
  const est::ValuesRef y_ref = detail::request_values(*_sample, p, y, categorical, yv);
  std::vector<double> x_owned;
  std::optional<std::span<const double>> x_reals;
  if (p.x) x_reals = detail::denominator_reals(*p.x, *x, x_owned);

  // A median of every row reads the column sorted once with the design's weights.
  std::shared_ptr<const est::detail::SortedValues> sorted;
  if (param == PopParam::MEDIAN && !categorical && !p.masked && !y_ref.is_labels())
    sorted = detail::internals(*_sample)._sorted_values(y);

  est::TaylorResult res = est::_estimate_taylor(
      {.param = param,
       .y = y_ref,
       .y_name = y,
       .wgt = p.wgt,
       .x = x_reals,
       .x_name = x,
       .stratum = p.stratum() ? est::LabelsRef(*p.stratum()) : est::LabelsRef(),
       .psu = p.psu() ? est::LabelsRef(*p.psu()) : est::LabelsRef(),
       .ssu = p.ssu() ? est::LabelsRef(*p.ssu()) : est::LabelsRef(),
       .by = p.by_labels() ? est::LabelsRef(*p.by_labels()) : est::LabelsRef(),
       .by_name = p.by_cols.empty() ? std::nullopt : std::optional<std::vector<std::string>>(p.by_cols),
       .deff = deff,
       .fpc = p.fpc(),
       .q_method = q_method,
       .as_factor = as_factor,
       .alpha = alpha,
       .design_index = p.design_index(),
       .sorted = sorted.get(),
       .covariance_up_to = detail::kEstimateCovarianceUpTo});
  const std::vector<Category> weightless_domains = std::move(res.weightless_domains);
  Estimate e = detail::_build_estimate_result(std::move(res.rows), std::move(res.covariance), param, alpha, p,
                                              as_factor, EstMethod::TAYLOR, res.degrees_of_freedom);
  if (q_method) e.q_method = *q_method;
  detail::warn_weightless_taylor_domains(*_sample, p, param, weightless_domains);
  return e;
}

// ---------------------------------------------------------------------------
// Replicate road

Estimate Estimation::_replicate_estimate(EstMethod method, PopParam param, const std::string& y,
                                         const ReplicateOptions& o) {
  namespace est = engine::estimation;
  if (method != EstMethod::BRR && method != EstMethod::BOOTSTRAP && method != EstMethod::JACKKNIFE)
    throw ValueError(fmt::format("Method {} is not a valid replication method.", enum_value(method)));
  const detail::PreparedRequest p = _prepare_data_and_design(y, o.x, o.by, o.drop_nulls, true);
  const std::optional<RepWeights>& rw = detail::internals(*_sample)._design().rep_wgts();
  if (!rw || !p.rep_weights) throw ValueError("Replication weights are required for replication-based estimation.");

  const std::int64_t n_reps = rw->n_reps();
  const std::int64_t df = rw->df() && *rw->df() > 0 ? *rw->df() : std::max<std::int64_t>(1, n_reps - 1);
  // The call's coefficient meets the range the design's own is held to: the
  // variance divides by (1 - f)^2, so 1.5 would pass for 0.5.
  detail::check_fay_coef(o.fay_coef);
  const double fay_coef = o.fay_coef != 0.0 ? o.fay_coef : rw->fay_coef();

  if (!p.y) throw ValueError("y must name a column.");
  const bool categorical = param == PopParam::PROP || o.as_factor;
  detail::AnalysisValues yv;
  const est::ValuesRef y_ref = detail::request_values(*_sample, p, y, categorical, yv);
  std::vector<double> x_owned;
  std::optional<std::span<const double>> x_reals;
  if (p.x) x_reals = detail::denominator_reals(*p.x, *o.x, x_owned);

  std::vector<est::WeightlessDomain> weightless_domains;
  std::vector<ParamEst> rows = est::_estimate_replicates(
      {.method = method,
       .param = param,
       .y = y_ref,
       .y_name = y,
       .wgt = p.wgt,
       .rep_w = *p.rep_weights,
       .n_reps = n_reps,
       .degrees_of_freedom = df,
       .fay_coef = fay_coef,
       .x = x_reals,
       .x_name = o.x,
       // Per-replicate coefficients recorded with the weights (a stratified
       // jackknife) win over the method's single coefficient.
       .rep_coefs = rw->rep_coefs(),
       .by = p.by_labels() ? est::LabelsRef(*p.by_labels()) : est::LabelsRef(),
       .by_name = p.by_cols.empty() ? std::nullopt : std::optional<std::vector<std::string>>(p.by_cols),
       .as_factor = o.as_factor,
       .alpha = o.alpha,
       .weightless_domains = &weightless_domains});
  Estimate e = detail::_build_estimate_result(std::move(rows), Matrix{}, param, o.alpha, p, o.as_factor, method, df);
  const std::vector<std::size_t> weightless_columns = detail::warn_weightless_replicates(*_sample, p, *rw, param);
  detail::warn_weightless_domains(*_sample, p, *rw, param, weightless_domains, weightless_columns);
  return e;
}

}  // namespace oru
