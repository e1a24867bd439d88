// The design effect of a Taylor estimate: the Taylor engine's variance over
// the simple-random-sampling comparator with its finite-population factor.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "engine/estimation/design_effect.hpp"
#include "engine/estimation/taylor_internal.hpp"
#include "oru/exceptions.hpp"

namespace oru::engine::estimation {

namespace {

using detail::kNaN;

// An empty `by` asks for the whole sample. Design fields are passed through unchanged, so the
// strata, clusters and correction shape the numerator only.
TaylorResult taylor(const DeffArgs& args, LabelsRef by) {
  return _estimate_taylor({.param = args.param,
                           .y = args.y,
                           .y_name = "y",
                           .wgt = args.wgt,
                           .x = args.x,
                           .x_name = "x",
                           .stratum = args.stratum,
                           .psu = args.psu,
                           .by = by,
                           .fpc = args.fpc});
}

// `wgt` is always set here, so the comparator's unit-weight default never applies. A given `x` has
// its length checked even when the parameter is not RATIO.
SrsVarianceWorArgs comparator_args(const DeffArgs& args) {
  return {.param = args.param, .y = args.y, .x = args.x, .wgt = args.wgt};
}

double sum(std::span<const double> v) {
  double s = 0.0;
  for (const double x : v) s += x;
  return s;
}

}  // namespace

// The comparator comes first: it refuses a parameter without one (MEDIAN)
// before the Taylor engine spends a pass on it.

double _deff_t(const DeffArgs& args) {
  const double v = _srs_variance_wor(comparator_args(args));
  const TaylorResult res = taylor(args, {});
  if (res.rows.empty()) return kNaN;
  const double se = number_to_double(res.rows.front().se);
  const double s = sum(args.wgt);
  // A weight sum that is not positive gives a factor of 0, which the test on `d` below turns into
  // NaN.
  const double f = s > 0.0 ? 1.0 - static_cast<double>(args.wgt.size()) / s : 0.0;
  const double d = v * f;
  if (d <= 0.0) return kNaN;
  // With se 2, v 5 and 50 records whose weights sum to 250, the factor is 0.8, the denominator 4
  // and the design effect 1.
  return se * se / d;
}

DomainScalarMap _deff_t(const DeffArgs& args, const Labels& by) {
  // This call also checks that `y`, the weights and `by` agree in length, which the weight loop
  // below relies on when it indexes by record.
  const DomainScalarMap vmap = _srs_variance_wor(comparator_args(args), by);
  const TaylorResult res = taylor(args, by);

  // Weight sum and record count of every domain.
  const std::size_t n_domains = by.n_levels();
  std::vector<double> weight_sum(n_domains, 0.0);
  std::vector<double> count(n_domains, 0.0);
  const auto codes = by.codes();
  for (std::size_t i = 0; i < codes.size(); ++i) {
    weight_sum[codes[i]] += args.wgt[i];
    count[codes[i]] += 1.0;
  }
  // Taylor rows name their domain by label, while the sums are stored by code; this map leads from
  // one to the other.
  CategoryMap<std::size_t> domain_index;
  for (std::size_t d = 0; d < n_domains; ++d) domain_index.set(by.levels()[d], d);

  DomainScalarMap out;
  for (const ParamEst& row : res.rows) {
    // Only rows tied to exactly one domain level can be matched to a comparator.
    if (!row.by_level || row.by_level->size() != 1) continue;
    const Category& level = row.by_level->front();
    const double* v = vmap.find(level);
    const std::size_t* d = domain_index.find(level);
    if (v == nullptr || d == nullptr) {
      out.set(level, kNaN);
      continue;
    }
    const double sd = weight_sum[*d];
    if (sd == 0.0 || *v == 0.0) {
      out.set(level, kNaN);
      continue;
    }
    // 10 records with weights summing to 40 give 1 - 10 / 40 = 0.75.
    const double f = 1.0 - count[*d] / sd;
    if (f == 0.0) {
      out.set(level, kNaN);
      continue;
    }
    const double se = number_to_double(row.se);
    // Rows sharing a level write to the same key.
    out.set(level, se * se / (f * *v));
  }
  return out;
}

double _deff_scalar(const ParamEst& est, const DeffArgs& args) {
  const double s = sum(args.wgt);
  // Tested before the division by `s`, and before the comparator is computed.
  if (s == 0.0) return kNaN;
  const double v = _srs_variance_wor(comparator_args(args));
  const double f = 1.0 - static_cast<double>(args.wgt.size()) / s;
  const double a = v * f;
  // Only an exact zero is refused, so the sign carries through: 4 records with weights summing to
  // 2 have the factor 1 - 4 / 2 = -1.
  if (a == 0.0) return kNaN;
  const double se = number_to_double(est.se);
  return se * se / a;
}

}  // namespace oru::engine::estimation
