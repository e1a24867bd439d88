// Estimate rows and the Taylor estimation entry.
#include <algorithm>
#include <cmath>
#include <exception>
#include <tuple>

#include <fmt/format.h>

#include "engine/design_kernels.hpp"
#include "engine/estimation/taylor_internal.hpp"

namespace oru::engine::estimation {

// Turns values, weights and an optional design into estimate rows carrying a standard error,
// limits, a coefficient of variation and a design effect, plus a covariance matrix where one is
// formed. _estimate_taylor checks the inputs, obtains a design index, sums the data by domain, and
// derives point estimates and variances from those sums. It passes the results, one domain at a
// time, to _estimate_taylor_no_domain, which calls make_row per category or once for a plain
// number. The sums must be filled before the estimates, variances and comparator, which read them.
// The finished rows are converted to ParamEst at the end.
ParamEst EstimateRow::to_param_est() const {
  return ParamEst{.by = by,
                  .by_level = by_level,
                  .y = y,
                  .y_level = y_level,
                  .x = x,
                  .x_level = x_level,
                  .est = est,
                  .se = se,
                  .cv = cv,
                  .lci = lci,
                  .uci = uci,
                  .deff = deff ? std::optional<Number>(*deff) : std::nullopt};
}

namespace {

// Holds a reference to the caller's arguments, so it must not outlive them. The proportion flag is
// worked out once by the caller because it is the same for all rows of a call.
struct RowInputs {
  const EstimateNoDomainArgs& args;
  bool is_prop;
};

// Builds one row from a point estimate and its variance. The limits start as est ± t·se and are
// then replaced in three cases: no standard error, a median with raw values, or a proportion. A
// missing level marks a row that belongs to no category.
EstimateRow make_row(const RowInputs& in, std::optional<Category> level, double est, double var,
                     std::optional<double> var_srs) {
  const auto& a = in.args;
  const double t = a.t_quantile;
  // The argument order matters: std::max returns its first argument when the comparison fails, so
  // NaN passes through here, while std::max(0.0, var) would turn it into 0.
  const double v = std::max(var, 0.0);  // a negative variance is 0; NaN stays NaN
  const double se = std::sqrt(v);
  double lci = est - t * se;
  double uci = est + t * se;
  // This test has to come before the proportion branch. There a NaN standard error fails se > 0.0,
  // giving a scale of 0 and an interval collapsed onto the estimate.
  if (std::isnan(se)) {
    // No standard error, no interval: whatever form the limits take, they
    // would otherwise claim a precision that nothing measured.
    lci = detail::kNaN;
    uci = detail::kNaN;
  } else if (a.param == PopParam::MEDIAN && a.raw_y) {
    try {
      // Thrown inside the try on purpose of control flow: the handler below catches it, so missing
      // weights lead to the symmetric limits and not to an error for the caller.
      if (!a.raw_w) throw ValueError("weights of the median's values are missing");
      const double p0 = a.p_target.value_or(0.5);
      const double se_p = a.med_se_p.value_or(0.0);
      std::tie(lci, uci) = _quantile_ci_from_p(*a.raw_y, *a.raw_w, p0, se_p, t, a.q_method);
    } catch (const std::exception&) {
      // Any standard exception from the quantile interval ends here, so a median row still gets
      // limits, in the symmetric form.
      lci = est - t * se;
      uci = est + t * se;
    }
  } else if (in.is_prop) {
    // The logit is not finite at 0 or 1 and est * (1 - est) would be a zero divisor, so the limits
    // are set to the estimate itself.
    if (est <= 0.0 || est >= 1.0) {
      lci = est;
      uci = est;
    } else {
      // Symmetric on the logit scale with the delta-method standard error;
      // an exponential beyond the reals puts the limit at 0. A standard
      // error of 0 collapses the interval to the estimate.
      const double scale = se > 0.0 ? se / (est * (1.0 - est)) : 0.0;
      // With est = 0.5, se = 0.05 and t = 2, scale is 0.05 / 0.25 = 0.2 and L is 0, so the limits
      // are 1 / (1 + exp(0.4)) ≈ 0.401 and 1 / (1 + exp(-0.4)) ≈ 0.599. Both stay within 0 and 1,
      // which est ± t·se does not ensure.
      const double L = std::log(est / (1.0 - est));
      lci = 1.0 / (1.0 + std::exp(-(L - t * scale)));
      uci = 1.0 / (1.0 + std::exp(-(L + t * scale)));
    }
  }
  EstimateRow row;
  row.y = a.y_name;
  row.y_level = std::move(level);
  row.x = a.x_name;
  row.est = est;
  row.se = se;
  // An estimate of 0 has an infinite coefficient of variation, unless its
  // standard error is not a number either.
  row.cv = est != 0.0 || std::isnan(se) ? se / est : detail::kInf;
  row.lci = lci;
  row.uci = uci;
  // The ratio uses the clamped variance. It stays unset when the comparator is absent, zero,
  // negative or NaN, since NaN > 0.0 is false. A variance of 0.0025 against 0.002 gives 1.25.
  if (var_srs && *var_srs > 0.0) row.deff = v / *var_srs;
  return row;
}

}  // namespace

// Accepts either a mapping per category for both estimate and variance, giving one row per
// category, or a plain number for both, giving a single row. Domain fields are left unset for the
// caller to fill.
std::vector<EstimateRow> _estimate_taylor_no_domain(const EstimateNoDomainArgs& args) {
  // The mean of a factor is a share per category, so it gets logit limits like PROP. A total or
  // ratio of a factor keeps the symmetric ones.
  const bool is_prop = args.param == PopParam::PROP || (args.as_factor && args.param == PopParam::MEAN);
  const RowInputs in{args, is_prop};
  std::vector<EstimateRow> rows;
  const auto* est_map = std::get_if<DomainScalarMap>(&args.estimate);
  const auto* var_map = std::get_if<DomainScalarMap>(&args.variance);
  if (est_map && var_map) {
    // A comparator that is not a mapping yields a null pointer here, and the rows then simply have
    // no design effect. The single-number case below throws instead.
    const DomainScalarMap* srs_map =
        args.variance_srswor_normalized ? std::get_if<DomainScalarMap>(&*args.variance_srswor_normalized) : nullptr;
    rows.reserve(var_map->size());
    // The variance mapping sets which rows exist and their order. A category without an estimate
    // gets 0.0, and one found only among the estimates produces no row.
    for (const auto& [k, var] : *var_map) {
      const double* e = est_map->find(k);
      std::optional<double> srs;
      if (srs_map)
        if (const double* s = srs_map->find(k)) srs = *s;
      rows.push_back(make_row(in, k, e ? *e : 0.0, var, srs));
    }
    return rows;
  }
  const auto* est = std::get_if<double>(&args.estimate);
  const auto* var = std::get_if<double>(&args.variance);
  // Reached when the two shapes differ as well, for example a mapping of estimates with a single
  // variance.
  if (!est || !var) throw TypeError("estimate and variance must both be numbers or both be mappings per category");
  std::optional<double> srs;
  if (args.variance_srswor_normalized) {
    const auto* s = std::get_if<double>(&*args.variance_srswor_normalized);
    if (!s) throw TypeError("the comparator variance of a single estimate must be a number");
    srs = *s;
  }
  rows.push_back(make_row(in, std::nullopt, *est, *var, srs));
  return rows;
}

namespace {

/// The entry of an insertion-ordered map at position `g`.
template <class M>
const auto& nth(const M& m, std::size_t g) {
  // There is no bounds check, so g must be below the map's size. The result refers into the map
  // and is valid only as long as the map is.
  return (m.begin() + static_cast<std::ptrdiff_t>(g))->second;
}

/// The variances of the estimates of every (domain, category), each on its
/// own, from the scores score_covariance would form for `param`.
std::vector<double> estimate_variances(PopParam param, const detail::YData& y, std::span<const double> w,
                                       std::optional<std::span<const double>> x, const detail::Domains& dom,
                                       const detail::Sums& sums, const detail::DesignIndex& design,
                                       bool by_domain) {
  const std::size_t G = dom.G;
  // Results are laid out domain by domain, with category k of domain g at g * K + k. For K = 3,
  // category 1 of domain 2 is at index 7.
  const std::size_t K = y.K();
  // The category index of each record. It stays empty for numeric y, whose values are passed on
  // directly instead.
  std::vector<std::uint32_t> col;
  if (y.categorical) {
    col.resize(w.size());
    for (std::size_t i = 0; i < col.size(); ++i) col[i] = y.col(i);
  }
  std::vector<double> share;
  std::vector<double> den;
  std::span<const double> xs{};
  switch (param) {
    case PopParam::MEAN:
    case PopParam::PROP:
      share.resize(G * K);
      den.resize(G);
      for (std::size_t g = 0; g < G; ++g) {
        if (y.categorical) {
          // Share of each category in its domain; a domain of zero weight divides by 1.
          den[g] = by_domain && sums.W[g] == 0.0 ? 1.0 : sums.W[g];
          for (std::size_t k = 0; k < K; ++k) share[g * K + k] = sums.S[g * K + k] / den[g];
        } else {
          // Without domains this is true whatever the total weight. With domains, one lacking
          // positive weight gets a share of 0 and an infinite denominator, and any finite number
          // divided by infinity is 0, so no NaN arises from 0 / 0.
          const bool valid = !by_domain || sums.W[g] > 0.0;
          share[g] = valid ? sums.T[g] / sums.W[g] : 0.0;
          den[g] = valid ? sums.W[g] : detail::kInf;
        }
      }
      break;
    case PopParam::TOTAL:
      break;
    case PopParam::RATIO:
      if (!x) throw ValueError(by_domain ? "x required for RATIO" : "x must be provided for ratio estimation");
      // Only the call without domains refuses a zero total of x, and it does so before anything is
      // divided by it.
      if (!by_domain && sums.X[0] == 0.0) throw ZeroDivisionError("Weighted sum of x is zero in ratio estimation.");
      xs = *x;
      share.resize(G * K);
      den.resize(G);
      for (std::size_t g = 0; g < G; ++g) {
        const bool valid = !by_domain || sums.W[g] > 0.0;
        den[g] = valid ? sums.X[g] : detail::kInf;
        for (std::size_t k = 0; k < K; ++k) {
          // The numerator is the category's own weighted sum for a factor and the domain's total
          // for numeric y.
          const double num = y.categorical ? sums.S[g * K + k] : sums.T[g];
          share[g * K + k] = valid && sums.X[g] != 0.0 ? num / sums.X[g] : 0.0;
        }
      }
      break;
    case PopParam::MEDIAN:
      // Both callers rule MEDIAN out when they choose this route, so the throw guards against a
      // new caller that does not.
      throw NotImplementedError("Scores for MEDIAN are not implemented via this path.");
  }
  // Exactly one of col and y carries data, depending on whether y is categorical. For TOTAL, share
  // and den are empty, and x is filled only for RATIO.
  return detail::level_variances(design, {.w = w,
                                          .col = col,
                                          .K = K,
                                          .dom = dom.codes,
                                          .G = G,
                                          .y = y.categorical ? std::span<const double>() : y.reals,
                                          .x = xs,
                                          .share = share,
                                          .den = den});
}

/// Whether the estimates' variances are computed each on its own, without
/// their covariance: when a limit on their number is given and they are
/// more, or their covariance would need more memory than allowed.
bool each_on_its_own(const EstimateTaylorArgs& args, const detail::DesignIndex& design, const detail::Domains& dom,
                     const detail::YData& y) {
  if (!args.covariance_up_to) return false;
  // The limit itself is still allowed: 4 domains of 5 levels make 20 estimates, which keep their
  // covariance at a limit of 20 and lose it at 19. With no limit given, the memory test is left to
  // check_covariance_memory.
  return dom.G * y.K() > *args.covariance_up_to ||
         detail::covariance_bytes(design, dom.G, y.K()) > detail::kMaxCovarianceBytes;
}

/// Refuses a covariance beyond the memory limit, naming the variable, its
/// levels and its domains.
void check_covariance_memory(const EstimateTaylorArgs& args, const detail::DesignIndex& design,
                             const detail::YData& y, const detail::Domains& dom) {
  const std::size_t K = y.K();
  const std::size_t G = dom.G;
  const std::uint64_t bytes = detail::covariance_bytes(design, G, K);
  // Leaves early so that the text below is put together only when a refusal is due.
  if (bytes <= detail::kMaxCovarianceBytes) return;
  std::string what;
  const std::string name = repr_text(args.y_name);
  std::string domains;
  if (dom.by) {
    domains = fmt::format("{} domains", G);
    if (args.by_name && !args.by_name->empty()) {
      std::string names;
      for (const std::string& b : *args.by_name) names += (names.empty() ? "" : ", ") + repr_text(b);
      domains += " of " + names;
    }
  }
  // The wording follows the shape of the matrix. With 3 domains of 4 levels it speaks of 12
  // estimates, 4 levels in each of 3 domains. Numeric y without domains is not sent here by the
  // caller, so the last wording can rely on domains being filled.
  if (y.categorical && !dom.by) {
    what = fmt::format("The covariance of the {} levels of {}", K, name);
  } else if (y.categorical) {
    what = fmt::format("The covariance of the {} estimates of {} ({} levels in each of {})", G * K, name, K, domains);
  } else {
    what = fmt::format("The covariance of the estimates of {} in {}", name, domains);
  }
  detail::check_covariance_bytes(bytes, what);
}

}  // namespace

// Entry point for all parameters. The work splits on whether domains are given, because medians
// and the single-number result are handled only without them; both branches end in the same list
// of rows.
TaylorResult _estimate_taylor(const EstimateTaylorArgs& args) {
  const std::size_t n = args.wgt.size();
  // Records are matched by position across all arrays, and later loops index them up to n, so the
  // lengths are compared before any element is read.
  detail::check_length(args.y.size(), "y", n, "samp_weight");
  if (args.x) detail::check_length(args.y.size(), "y", args.x->size(), "x");
  if (args.by && args.by->size() != args.y.size()) throw ValueError("domain must be the same length as y.");
  if (args.stratum && args.stratum->size() != n) throw ValueError("stratum must have the same length as y_score.");
  if (args.psu) detail::check_length(n, "samp_weight", args.psu->size(), "psu");
  if (args.ssu) detail::check_length(n, "samp_weight", args.ssu->size(), "ssu");

  // These live at function scope because the label pointers taken below may refer to them until
  // the rows are finished.
  std::optional<Labels> by_store;
  std::optional<Labels> stratum_store;
  std::optional<Labels> psu_store;
  const Labels* B = detail::uniform_kinds(args.by, by_store);
  const Labels* S = detail::uniform_kinds(args.stratum, stratum_store);
  const Labels* P = detail::uniform_kinds(args.psu, psu_store);

  // Keeps an index built here alive for the reference below. An index passed in is checked only
  // for its record count; the strata, units and fpc given alongside are not compared with it.
  std::optional<detail::DesignIndex> own_design;
  if (args.design_index && args.design_index->n != n)
    throw ValueError("The design index must cover the same records as y.");
  if (!args.design_index) own_design = detail::index_design(n, S, P, args.fpc, args.wgt);
  const detail::DesignIndex& design = args.design_index ? *args.design_index : *own_design;
  // A t distribution needs positive degrees of freedom, so a design with none is treated as having
  // 1. The raised value is also the one reported in the result.
  const std::int64_t df_eff = std::max<std::int64_t>(design.df, 1);
  // Two-sided limits: alpha = 0.05 asks for the 0.975 quantile.
  const double t = detail::t_quantile(static_cast<double>(df_eff), 1.0 - args.alpha / 2.0);

  const PopParam param = args.param;
  const bool categorical = param == PopParam::PROP || args.as_factor;
  // Drops an x supplied with any other parameter, so it cannot affect the sums or the checks.
  const std::optional<std::span<const double>> x = param == PopParam::RATIO ? args.x : std::nullopt;
  const std::span<const double> w = args.wgt;
  const detail::YData y = detail::prepare_y(args.y, categorical, Category(1), false);
  // This default applies to the interval in the rows. The numeric median itself still demands an
  // explicit method further down.
  const QuantileMethod row_q = args.q_method.value_or(QuantileMethod::MIDDLE);
  const std::optional<double> p_target = param == PopParam::MEDIAN ? std::optional<double>(0.5) : std::nullopt;
  // The fallback names go to the check of the totals; the rows carry the caller's names unchanged.
  const std::string_view y_name = args.y_name.empty() ? std::string_view("y") : std::string_view(args.y_name);
  const std::string_view x_name = args.x_name ? std::string_view(*args.x_name) : std::string_view("x");

  std::vector<EstimateRow> rows;
  TaylorResult result;
  result.degrees_of_freedom = df_eff;

  if (!B) {
    const detail::Domains dom;
    // Requires a factor, since a single number has just one variance and gains nothing from
    // skipping the matrix.
    const bool per_level = categorical && param != PopParam::MEDIAN && each_on_its_own(args, design, dom, y);
    const bool units = !per_level && detail::unit_road(param, design, dom.G, y.K());
    detail::Sums sums;
    detail::UnitSums unit_sums;
    // Both routes have to fill sums, which the checks, the estimates and the comparator read
    // afterwards. The choice also fixes which covariance routine is used later.
    if (units) {
      unit_sums = detail::unit_sums(y, w, x, dom, design, sums);
    } else {
      sums = detail::domain_sums(y, w, x, dom);
    }
    detail::check_totals_finite(param, sums, y, w, x, y_name, x_name);
    EstValue est;
    VarianceResult var;
    detail::SortedValues own_sorted;
    const detail::SortedValues* sorted_p = args.sorted;
    const bool scalar_median = param == PopParam::MEDIAN && !categorical;
    if (scalar_median) {
      // One sort serves the median, its scores, its standard error and its limits.
      if (!args.q_method) throw ValueError("q_method required for MEDIAN.");
      if (n == 0) throw IndexError("the weighted median needs at least one value");
      // Sorted values from the caller replace the sort here, so they must cover the same records.
      if (sorted_p && sorted_p->n_records != n) throw ValueError("The sorted values must be as many as y.");
      if (!sorted_p) {
        own_sorted = detail::sort_values(y.reals, w);
        sorted_p = &own_sorted;
      }
    }
    const detail::SortedValues& sorted = sorted_p ? *sorted_p : own_sorted;
    if (scalar_median) {
      // The quantile is not asked for when the total weight is 0; that case is refused on the next
      // line. The negated comparison there also refuses a NaN total.
      est = sorted.total == 0.0 ? detail::kNaN : sorted.quantile(0.5, args.q_method);
      if (!(sorted.total > 0.0)) throw ValueError("Weights must sum to a positive value.");
      var = detail::median_variance(y.reals, w, sorted, args.q_method, design);
    } else {
      est = detail::point_estimates(param, y, w, x, args.q_method, dom, sums, false);
      if (param == PopParam::MEDIAN) {
        // The median of a factor takes the general variance routine, which receives the unprepared
        // y. An absent stratum or unit is passed as an empty LabelsRef.
        var = _get_variance_no_domain({.param = param,
                                       .y = args.y,
                                       .wgt = w,
                                       .stratum = S ? LabelsRef(*S) : LabelsRef(),
                                       .psu = P ? LabelsRef(*P) : LabelsRef(),
                                       .q_method = args.q_method,
                                       .fpc = args.fpc,
                                       .as_factor = args.as_factor});
      } else if (per_level) {
        // One variance per category, in category order. No matrix is formed on this route, so the
        // result's covariance keeps its default value.
        const std::vector<double> v = estimate_variances(param, y, w, x, dom, sums, design, false);
        DomainScalarMap m;
        for (std::size_t k = 0; k < v.size(); ++k) m.set(y.dummies.categories[k], v[k]);
        var.variance = std::move(m);
      } else {
        // Must run before the matrix is built. Numeric y is exempt because its matrix holds a
        // single value.
        if (categorical) check_covariance_memory(args, design, y, dom);
        var.covariance = units ? detail::unit_score_covariance(param, y, unit_sums, sums, design, false, x.has_value())
                               : detail::score_covariance(param, y, w, x, dom, sums, design, false);
        if (categorical) {
          DomainScalarMap m;
          const std::size_t K = y.K();
          // Picks the diagonal: for K = 3 the entries 0, 4 and 8.
          for (std::size_t k = 0; k < K; ++k) m.set(y.dummies.categories[k], var.covariance.data[k * K + k]);
          var.variance = std::move(m);
        } else {
          var.variance = var.covariance.data[0];
        }
      }
    }
    std::optional<EstValue> var_srs;
    if (args.deff) var_srs = detail::srs_comparator(param, y, w, x, dom, sums, false);

    std::optional<double> med_se_p;
    std::optional<std::span<const double>> raw_y;
    std::optional<std::span<const double>> raw_w;
    if (scalar_median) {
      // The standard error of the share of weight strictly below the
      // half-way value; absent when no value of a record that carries
      // weight lies below it.
      const double qhat = sorted.quantile(0.5, QuantileMethod::LINEAR);
      // The half-way value uses the LINEAR method whatever q_method the caller chose for the
      // median itself.
      double below = 0.0;
      bool any_below = false;
      for (std::size_t i = 0; i < n; ++i) {
        if (y.reals[i] < qhat && w[i] != 0.0) {
          below += w[i];
          any_below = true;
        }
      }
      if (any_below) {
        double W = 0.0;
        for (std::size_t i = 0; i < n; ++i) W += w[i];
        const double share = below / W;
        // The scores are centred on the share, so they sum to 0. For values 1, 2, 3, 4 of weight 1
        // and a half-way value of 2.5, the share is 0.5 and the scores are 0.125, 0.125, -0.125
        // and -0.125.
        const Matrix cov_u = detail::stratified_covariance(design, 1, 1, nullptr, [&](std::size_t i, double* z) {
          z[0] = w[i] * ((y.reals[i] < qhat ? 1.0 : 0.0) - share) / W;
        });
        // If this stays unset, make_row uses a standard error of 0 for the share.
        med_se_p = std::sqrt(cov_u.data[0]);
      }
      // The limits do not depend on the order of the records.
      raw_y = std::span<const double>(sorted.ys);
      // These spans point into the sorted values, which must outlive the call below. Their
      // presence is what makes make_row use the quantile interval; a factor's median has none and
      // gets symmetric limits.
      raw_w = std::span<const double>(sorted.ws);
    }
    rows = _estimate_taylor_no_domain({.param = param,
                                       .y_name = args.y_name,
                                       .x_name = args.x_name,
                                       .estimate = std::move(est),
                                       .variance = std::move(var.variance),
                                       .variance_srswor_normalized = std::move(var_srs),
                                       .t_quantile = t,
                                       .q_method = row_q,
                                       .as_factor = args.as_factor,
                                       .raw_y = raw_y,
                                       .raw_w = raw_w,
                                       .med_se_p = med_se_p,
                                       .p_target = p_target});
    // The variance was moved out of var just above, but the covariance is a separate member and is
    // still intact here.
    result.covariance = std::move(var.covariance);
  } else {
    const detail::Domains dom = detail::domains_of(*B);
    // Unlike the branch without domains, numeric y qualifies too, because it has one estimate per
    // domain.
    const bool per_level = param != PopParam::MEDIAN && each_on_its_own(args, design, dom, y);
    const bool units = !per_level && detail::unit_road(param, design, dom.G, y.K());
    detail::Sums sums;
    detail::UnitSums unit_sums;
    if (units) {
      unit_sums = detail::unit_sums(y, w, x, dom, design, sums);
    } else {
      sums = detail::domain_sums(y, w, x, dom);
    }
    detail::check_totals_finite(param, sums, y, w, x, y_name, x_name);
    const EstValue est = detail::point_estimates(param, y, w, x, args.q_method, dom, sums, true);
    // Medians by domain end here, after the totals check and the point estimates, so an error from
    // either of those is reported first.
    if (param == PopParam::MEDIAN) throw NotImplementedError("Vectorized MEDIAN not supported yet.");
    Matrix cov;
    std::vector<double> diag;
    if (per_level) {
      diag = estimate_variances(param, y, w, x, dom, sums, design, true);
    } else {
      // Checked for numeric y as well, since its matrix grows with the square of the number of
      // domains.
      check_covariance_memory(args, design, y, dom);
      cov = units ? detail::unit_score_covariance(param, y, unit_sums, sums, design, true, x.has_value())
                  : detail::score_covariance(param, y, w, x, dom, sums, design, true);
      // Copies the diagonal so that both routes hand the loop below the same layout, g * K + k.
      diag.resize(cov.rows);
      for (std::size_t c = 0; c < cov.rows; ++c) diag[c] = cov.data[c * cov.cols + c];
    }
    std::optional<EstValue> var_srs;
    if (args.deff) var_srs = detail::srs_comparator(param, y, w, x, dom, sums, true);
    const std::size_t K = y.K();
    for (std::size_t g = 0; g < dom.G; ++g) {
      // A domain without positive weight keeps its row, but its variance becomes NaN, and make_row
      // then gives NaN limits. Only a weight of exactly 0 is listed as weightless; a negative or
      // NaN sum is not.
      const bool positive = sums.W[g] > 0.0;
      if (sums.W[g] == 0.0) result.weightless_domains.push_back(B->levels()[g]);
      EstValue est_d;
      EstValue var_d;
      std::optional<EstValue> srs_d;
      if (categorical) {
        // Domains are matched by position, so the estimates, the variances and the levels of B
        // must share one order.
        est_d = nth(std::get<DomainCatMap>(est), g);
        DomainScalarMap v;
        for (std::size_t k = 0; k < K; ++k) {
          v.set(y.dummies.categories[k], positive ? diag[g * K + k] : detail::kNaN);
        }
        var_d = std::move(v);
        if (var_srs)
          if (const auto* m = std::get_if<DomainCatMap>(&*var_srs); m && !m->empty()) srs_d = nth(*m, g);
      } else {
        est_d = nth(std::get<DomainScalarMap>(est), g);
        var_d = positive ? diag[g] : detail::kNaN;
        if (var_srs)
          if (const auto* m = std::get_if<DomainScalarMap>(&*var_srs); m && !m->empty()) srs_d = nth(*m, g);
      }
      std::vector<EstimateRow> entries = _estimate_taylor_no_domain({.param = param,
                                                                     .y_name = args.y_name,
                                                                     .x_name = args.x_name,
                                                                     .estimate = std::move(est_d),
                                                                     .variance = std::move(var_d),
                                                                     .variance_srswor_normalized = std::move(srs_d),
                                                                     .t_quantile = t,
                                                                     .q_method = row_q,
                                                                     .as_factor = args.as_factor,
                                                                     .p_target = p_target});
      // The rows come back without a domain, so it is added here. by_level holds a single level
      // even if by_name lists several variables. Rows end up grouped by domain, with categories in
      // order inside it.
      for (auto& e : entries) {
        e.by = args.by_name;
        e.by_level = std::vector<Category>{B->levels()[g]};
        rows.push_back(std::move(e));
      }
    }
    // Empty when the variances were computed each on its own.
    result.covariance = std::move(cov);
  }

  result.rows.reserve(rows.size());
  for (const auto& r : rows) result.rows.push_back(r.to_param_est());
  return result;
}

}  // namespace oru::engine::estimation
