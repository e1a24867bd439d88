// Point estimators: means, totals, proportions, ratios and medians, overall,
// per category and per domain.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include <fmt/format.h>

#include "engine/estimation/taylor_internal.hpp"
#include "oru/exceptions.hpp"
#include "oru/utils/checks.hpp"
#include "oru/value.hpp"

namespace oru::engine::estimation {

namespace detail {

// A text reaches the parsing below only when it is a categorical text level; booleans become 1 or
// 0 and numbers return at once. Whatever cannot be read as a number raises ValueError naming both
// the variable and the offending level.
double level_as_real(const Category& c, std::string_view what) {
  switch (c.kind()) {
    case Category::Kind::Bool: return c.as_bool() ? 1.0 : 0.0;
    case Category::Kind::Int:
    case Category::Kind::Real: return c.as_real();
    case Category::Kind::Text: break;
  }
  const Category norm = to_stringnumber(c);
  if (norm.is_number()) return norm.as_real();
  // Texts such as "nan" or "inf" read as reals too.
  std::string_view t = c.as_text();
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
  // std::from_chars does not accept a leading plus sign, so "+inf" would be refused if the sign
  // stayed.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  double v = 0.0;
  const auto res = std::from_chars(t.data(), t.data() + t.size(), v);
  // The parse must consume the whole text: "12abc" stops at the "a" and is refused instead of
  // being read as 12. A value out of double's range sets an error code and is refused as well.
  if (!t.empty() && res.ec == std::errc() && res.ptr == t.data() + t.size()) return v;
  throw ValueError(fmt::format("{} must hold numbers; {} is not a number", what, c.repr()));
}

YData prepare_y(const ValuesRef& y, bool categorical, const Category& prop_positive, bool materialise_codes) {
  YData d;
  d.categorical = categorical;
  if (categorical) {
    // Reals treated as categories are first turned into labels held in the result itself, because
    // level_codes below is a bare pointer into the labels' codes. When the caller brings the
    // labels, they must outlive the returned YData.
    if (!y.is_labels()) d.own_labels = Labels::from(y.reals());
    const Labels& labels = y.is_labels() ? y.labels() : *d.own_labels;
    if (materialise_codes) {
      d.dummies = dummies_of(labels, prop_positive, true);
    } else {
      // This branch keeps the level codes and a table from level to column, so no per-record
      // dummies are built here.
      Categorised c = categorise(labels, prop_positive, true);
      d.dummies.categories = std::move(c.categories);
      d.col_of_level = std::move(c.col_of_level);
      d.level_codes = labels.codes().data();
    }
  } else if (y.is_labels()) {
    const Labels& l = y.labels();
    std::vector<double> level_reals(l.n_levels());
    // Each level is converted once and the records then look their value up by code, so a million
    // records over five levels cost five conversions. A level that no record uses is converted
    // too, and raises if it is not a number.
    for (std::size_t j = 0; j < l.n_levels(); ++j) level_reals[j] = level_as_real(l.levels()[j]);
    d.owned.resize(l.size());
    const auto codes = l.codes();
    for (std::size_t i = 0; i < l.size(); ++i) d.owned[i] = level_reals[codes[i]];
    d.reals = d.owned;
  } else {
    d.reals = y.reals();
  }
  return d;
}

// The result holds pointers to the codes and levels of the labels, which must therefore stay alive
// and unchanged while the domains are in use.
Domains domains_of(const Labels& by) {
  return Domains{by.n_levels(), by.codes().data(), &by.levels(), true};
}

// Adds up the weights per domain (W) and, for a categorical y, the weights per domain and category
// (S), otherwise the weighted values per domain (T). The sums not needed stay empty, which the
// finiteness check relies on. Lengths are not checked here: w sets the number of records, and y, x
// and the codes must cover them.
Sums domain_sums(const YData& y, std::span<const double> w, std::optional<std::span<const double>> x,
                 const Domains& dom) {
  Sums s;
  s.G = dom.G;
  s.K = y.K();
  const std::size_t n = w.size();
  s.W.assign(s.G, 0.0);
  if (x) s.X.assign(s.G, 0.0);
  if (y.categorical) {
    s.S.assign(s.G * s.K, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t g = dom.codes ? dom.codes[i] : 0;
      s.W[g] += w[i];
      // S is laid out with the domain outer and the category inner: with K = 3, domain 2 and
      // category 1 fall in cell 2 * 3 + 1 = 7.
      s.S[g * s.K + y.col(i)] += w[i];
    }
  } else {
    s.T.assign(s.G, 0.0);
    const double* yy = y.reals.data();
    if (dom.by) {
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t g = dom.codes[i];
          s.W[g] += w[i];
        s.T[g] += w[i] * yy[i];
      }
    } else {
      double W = 0.0;
      double T = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        W += w[i];
        T += w[i] * yy[i];
      }
      s.W[0] = W;
      s.T[0] = T;
    }
  }
  if (x) {
    const double* xx = x->data();
    for (std::size_t i = 0; i < n; ++i) s.X[dom.codes ? dom.codes[i] : 0] += w[i] * xx[i];
  }
  return s;
}

// An empty span counts as finite, so sums that were never filled pass.
bool all_finite(std::span<const double> v) {
  return std::all_of(v.begin(), v.end(), [](double d) { return std::isfinite(d); });
}

void refuse_total_overflow(std::string_view name) {
  throw OverflowError(fmt::format("Numeric overflow: the weighted total of {} is not finite.", repr_text(name)));
}

// Raises only when finite inputs gave a sum that is not finite, as two weights of 1e308 do. When
// an input already holds NaN or infinity the function returns quietly and the value carries
// through to the estimate.
void check_totals_finite(PopParam param, const Sums& sums, const YData& y, std::span<const double> w,
                         std::optional<std::span<const double>> x, std::string_view y_name,
                         std::string_view x_name) {
  auto finite = [](const std::vector<double>& v) { return all_finite(v); };
  // The weighted total of y plays no part in a median, so its overflow is ignored there. A
  // categorical y has no T; its sums are in S and are judged along with the weights.
  const bool y_ok = param == PopParam::MEDIAN || y.categorical || finite(sums.T);
  const bool x_ok = !x || finite(sums.X);
  const bool w_ok = finite(sums.W) && finite(sums.S);
  if (y_ok && x_ok && w_ok) return;
  // Only now, on the way to a refusal, are the inputs read again.
  if (!all_finite(w) || (!y.categorical && !all_finite(y.reals)) || (x && !all_finite(*x))) return;
  if (!w_ok) throw OverflowError("Numeric overflow: the total of the weights is not finite.");
  // The weights are reported first, then y, and x only when y's total is finite.
  refuse_total_overflow(y_ok ? x_name : y_name);
}

namespace {

/// The records of each domain, in record order (a stable counting sort).
std::vector<std::size_t> records_by_domain(const Domains& dom, std::size_t n, std::vector<std::size_t>& begin) {
  // Counts are stored one place to the right so that the running sum turns them into starts. Codes
  // 1, 0, 1 with two domains give begin = 0, 1, 3 and the record order 1, 0, 2.
  begin.assign(dom.G + 1, 0);
  for (std::size_t i = 0; i < n; ++i) ++begin[(dom.codes ? dom.codes[i] : 0) + 1];
  for (std::size_t g = 0; g < dom.G; ++g) begin[g + 1] += begin[g];
  // The write positions advance in a copy, since the caller still needs begin to delimit each
  // domain.
  std::vector<std::size_t> pos(begin.begin(), begin.end() - 1);
  std::vector<std::size_t> idx(n);
  for (std::size_t i = 0; i < n; ++i) idx[pos[dom.codes ? dom.codes[i] : 0]++] = i;
  return idx;
}

/// Weighted medians per (domain, category), NaN where the domain's weights
/// sum to exactly 0 (or, by domains, to 0 or less).
std::vector<double> medians(const YData& y, std::span<const double> w, const Domains& dom, const Sums& sums,
                            std::optional<QuantileMethod> q_method, bool by_domain) {
  const std::size_t K = y.K();
  std::vector<double> out(dom.G * K, kNaN);
  if (!by_domain && !y.categorical && w.empty()) throw IndexError("the weighted median needs at least one value");
  std::vector<std::size_t> begin;
  const std::vector<std::size_t> idx = records_by_domain(dom, w.size(), begin);
  std::vector<double> gy;
  std::vector<double> gw;
  for (std::size_t g = 0; g < dom.G; ++g) {
    // Written as a negation so that a NaN sum of weights is skipped too; the cells keep the NaN
    // they were filled with.
    if (by_domain && !(sums.W[g] > 0.0)) continue;
    gy.clear();
    gw.clear();
    // The weights are gathered once per domain and serve all its categories; gy is refilled in the
    // same record order so that values and weights stay paired.
    for (std::size_t j = begin[g]; j < begin[g + 1]; ++j) gw.push_back(w[idx[j]]);
    for (std::size_t k = 0; k < K; ++k) {
      gy.clear();
      for (std::size_t j = begin[g]; j < begin[g + 1]; ++j) {
        const std::size_t i = idx[j];
        // For a category the median is that of its 0/1 indicator over all the domain's records,
        // not only over those in the category.
        gy.push_back(y.categorical ? (y.col(i) == k ? 1.0 : 0.0) : y.reals[i]);
      }
      const SortedValues s = sort_values(gy, gw);
      out[g * K + k] = s.total == 0.0 ? kNaN : s.quantile(0.5, q_method);
    }
  }
  return out;
}

}  // namespace

// The shape of the result follows two choices: a single number, a map by category, a map by
// domain, or a map by domain of maps by category. The sums must come from domain_sums with the
// same y, x and domains.
EstValue point_estimates(PopParam param, const YData& y, std::span<const double> w,
                         std::optional<std::span<const double>> x, std::optional<QuantileMethod> q_method,
                         const Domains& dom, const Sums& sums, bool by_domain) {
  const std::size_t K = y.K();
  std::vector<double> med;
  // Medians are computed for all cells in one go, since scalar is called cell by cell. Without a
  // method med stays empty, and scalar raises before reading it.
  if (param == PopParam::MEDIAN && q_method) med = medians(y, w, dom, sums, q_method, by_domain);

  auto scalar = [&](std::size_t g, std::size_t k) -> double {
    const double num = y.categorical ? sums.S[g * K + k] : sums.T[g];
    switch (param) {
      case PopParam::MEAN:
      case PopParam::PROP:
        // By domain, this is not reached for a sum of zero, because such domains are given NaN
        // without calling scalar.
        if (sums.W[g] == 0.0) throw ZeroDivisionError("Sum of weights is zero.");
        return num / sums.W[g];
      case PopParam::TOTAL: return num;
      case PopParam::RATIO:
        if (!x) throw ValueError("x required for RATIO");
        // Unlike an empty domain, a domain with positive weight whose weighted x sums to zero
        // makes the whole call fail.
        if (sums.X[g] == 0.0) throw ZeroDivisionError("Weighted sum of x is zero in ratio estimation.");
        return num / sums.X[g];
      case PopParam::MEDIAN:
        if (!q_method) throw ValueError("q_method required for MEDIAN.");
        return med[g * K + k];
    }
    return kNaN;
  };
  auto per_category = [&](std::size_t g, bool nan) {
    DomainScalarMap m;
    for (std::size_t k = 0; k < K; ++k) m.set(y.dummies.categories[k], nan ? kNaN : scalar(g, k));
    return m;
  };

  if (!by_domain) {
    if (y.categorical) return per_category(0, false);
    return scalar(0, 0);
  }
  if (y.categorical) {
    DomainCatMap out;
    // A domain without positive weight keeps its entry with every category set to NaN, so all
    // domains show the same categories.
    for (std::size_t g = 0; g < dom.G; ++g) out.set((*dom.levels)[g], per_category(g, !(sums.W[g] > 0.0)));
    return out;
  }
  DomainScalarMap out;
  for (std::size_t g = 0; g < dom.G; ++g) out.set((*dom.levels)[g], sums.W[g] > 0.0 ? scalar(g, 0) : kNaN);
  return out;
}

}  // namespace detail

// For y = 2, 4 with weights 1, 3 the sums are T = 14 and W = 4, giving 3.5. Empty input leaves W
// at zero and raises, as do weights that cancel out.
double _point_mean(const PointArgs& args) {
  detail::check_length(args.y.size(), "y", args.wgt.size(), "samp_weight");
  double W = 0.0;
  double T = 0.0;
  for (std::size_t i = 0; i < args.y.size(); ++i) {
    W += args.wgt[i];
    T += args.wgt[i] * args.y[i];
  }
  if (W == 0.0) throw ZeroDivisionError("Sum of weights is zero.");
  return T / W;
}

// Nothing is divided here, so empty input gives 0 rather than an error.
double _point_total(const PointArgs& args) {
  detail::check_length(args.y.size(), "y", args.wgt.size(), "samp_weight");
  double T = 0.0;
  for (std::size_t i = 0; i < args.y.size(); ++i) T += args.wgt[i] * args.y[i];
  return T;
}

// The guard is on the weighted x, not on the weights: y = 2, 4 and x = 1, 3 with unit weights give
// 6 / 4 = 1.5.
double _point_ratio(const PointRatioArgs& args) {
  detail::check_length(args.y.size(), "y", args.wgt.size(), "samp_weight");
  detail::check_length(args.y.size(), "y", args.x.size(), "x");
  double T = 0.0;
  double X = 0.0;
  for (std::size_t i = 0; i < args.y.size(); ++i) {
    T += args.wgt[i] * args.y[i];
    X += args.wgt[i] * args.x[i];
  }
  if (X == 0.0) throw ZeroDivisionError("Weighted sum of x is zero in ratio estimation.");
  return T / X;
}

// Optional arguments are checked only for the parameter that needs them, so a missing x or
// q_method does not disturb a mean or a total.
double _get_point_scalar(const PointScalarArgs& args) {
  switch (args.param) {
    case PopParam::MEAN:
    case PopParam::PROP: return _point_mean({.y = args.y, .wgt = args.wgt});
    case PopParam::TOTAL: return _point_total({.y = args.y, .wgt = args.wgt});
    case PopParam::RATIO:
      if (!args.x) throw ValueError("x required for RATIO");
      return _point_ratio({.y = args.y, .wgt = args.wgt, .x = *args.x});
    case PopParam::MEDIAN:
      if (!args.q_method) throw ValueError("q_method required for MEDIAN.");
      return _weighted_median({.y = args.y, .wgt = args.wgt, .q_method = args.q_method});
  }
  return detail::kNaN;
}

namespace {

void check_point_lengths(std::size_t n_y, std::span<const double> wgt, std::optional<std::span<const double>> x) {
  detail::check_length(n_y, "y", wgt.size(), "samp_weight");
  if (x) detail::check_length(n_y, "y", x->size(), "x");
}

}  // namespace

EstValue _get_point_no_domain(const PointNoDomainArgs& args) {
  // This must come before domain_sums, which indexes y and x by the weights' length without
  // checking.
  check_point_lengths(args.y.size(), args.wgt, args.x);
  const bool categorical = args.param == PopParam::PROP || args.as_factor;
  const detail::YData y = detail::prepare_y(args.y, categorical, args.prop_positive, false);
  // x is dropped for other parameters, which spares its sum, though its length has been checked
  // above all the same. A ratio without x passes here and is refused in point_estimates.
  const std::optional<std::span<const double>> x = args.param == PopParam::RATIO ? args.x : std::nullopt;
  const detail::Domains dom;
  const detail::Sums sums = detail::domain_sums(y, args.wgt, x, dom);
  return detail::point_estimates(args.param, y, args.wgt, x, args.q_method, dom, sums, false);
}

EstValue _get_point_by(const PointByArgs& args) {
  if (!args.by) throw ValueError("by is required for estimates by domain");
  // The codes are read once per record in the sums, so a shorter domain variable would be read
  // past its end.
  if (args.by->size() != args.y.size()) throw ValueError("domain must be the same length as y.");
  check_point_lengths(args.y.size(), args.wgt, args.x);
  const bool categorical = args.param == PopParam::PROP || args.as_factor;
  const detail::YData y = detail::prepare_y(args.y, categorical, args.prop_positive, false);
  const std::optional<std::span<const double>> x = args.param == PopParam::RATIO ? args.x : std::nullopt;
  const detail::Domains dom = detail::domains_of(*args.by);
  const detail::Sums sums = detail::domain_sums(y, args.wgt, x, dom);
  // The final flag selects results keyed by domain level, even when there is just one domain, and
  // NaN in place of an error where a domain's weights do not sum to more than zero.
  return detail::point_estimates(args.param, y, args.wgt, x, args.q_method, dom, sums, true);
}

}  // namespace oru::engine::estimation
