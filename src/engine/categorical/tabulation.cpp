// The tabulation engine: level labels and their order, cells from estimate
// rows, and the table entry (cell estimates, their covariance, the tests).
#include "engine/categorical/tabulation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "detail/label_parsing.hpp"
#include "engine/categorical/tabulation_internal.hpp"
#include "engine/estimation/taylor_internal.hpp"
#include "oru/exceptions.hpp"

namespace oru::engine::categorical {

namespace est = oru::engine::estimation;
namespace tdet = oru::tables::detail;

// ---------------------------------------------------------------------------
// Labels

namespace {

std::string number_label(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  if (x == std::floor(x)) {
    if (std::fabs(x) < 9.0e18) return std::to_string(static_cast<std::int64_t>(x));
    return fmt::format("{:.0f}", x);
  }
  return format_real(x);
}

double category_real(const Category& v) {
  switch (v.kind()) {
    case Category::Kind::Bool: return v.as_bool() ? 1.0 : 0.0;
    case Category::Kind::Int: return static_cast<double>(v.as_int());
    default: return v.as_real();
  }
}

}  // namespace

std::string _norm_label(std::string_view text) {
  const std::string_view t = tdet::trim(text);
  if (tdet::is_plain_number(t)) return number_label(tdet::plain_number_value(t));
  return std::string(t);
}

std::optional<std::string> _norm_label(const std::optional<Category>& v) {
  if (!v) return std::nullopt;
  if (v->is_text()) return _norm_label(std::string_view(v->as_text()));
  return number_label(category_real(*v));
}

std::optional<std::pair<double, double>> _intervalsort_key(std::string_view v) { return tdet::interval_bounds(v); }

SortKey _numsort_key(std::string_view v) {
  const std::string_view t = tdet::trim(v);
  if (tdet::is_plain_number(t)) return SortKey{.cls = 0, .first = tdet::plain_number_value(t)};
  if (const auto iv = tdet::interval_bounds(v)) return SortKey{.cls = 1, .first = iv->first, .second = iv->second};
  return SortKey{.cls = 2, .text = std::string(v)};
}

SortKey _numsort_key(const Category& v) {
  if (v.is_text()) return _numsort_key(std::string_view(v.as_text()));
  return SortKey{.cls = 0, .first = category_real(v)};
}

std::vector<CellEst> _rows_from_est(const std::vector<ParamEst>& est_results, bool is_two_way) {
  std::vector<CellEst> cells;
  cells.reserve(est_results.size());
  for (const auto& r : est_results) {
    std::string row;
    std::string col;
    if (is_two_way && r.y_level && r.y_level->is_text()) {
      const CellEst split = CellEst::from_param(r);
      row = split.rowvar;
      col = split.colvar;
    } else if (r.y_level) {
      row = r.y_level->is_text() ? r.y_level->as_text() : r.y_level->str();
    }
    auto real = [](const Number& n) { return Number(number_to_double(n)); };
    cells.push_back(CellEst{.rowvar = _norm_label(std::string_view(row)),
                            .colvar = is_two_way ? _norm_label(std::string_view(col)) : std::string(),
                            .est = real(r.est),
                            .se = real(r.se),
                            .cv = real(r.cv),
                            .lci = real(r.lci),
                            .uci = real(r.uci)});
  }
  std::vector<std::size_t> order(cells.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::vector<std::pair<SortKey, SortKey>> keys;
  keys.reserve(cells.size());
  for (const auto& c : cells)
    keys.emplace_back(_numsort_key(std::string_view(c.rowvar)),
                      is_two_way ? _numsort_key(std::string_view(c.colvar)) : SortKey{});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<CellEst> out;
  out.reserve(cells.size());
  for (const std::size_t i : order) out.push_back(std::move(cells[i]));
  return out;
}

// ---------------------------------------------------------------------------
// Entry

namespace detail {

OrderedLevels order_levels(const Labels& labels, std::span<const std::string> texts) {
  const std::size_t L = labels.n_levels();
  if (!texts.empty() && texts.size() != L) throw ValueError("the level texts must hold one text per level");
  OrderedLevels out;
  std::vector<std::string> label(L);
  for (std::size_t k = 0; k < L; ++k)
    label[k] = texts.empty() ? *_norm_label(std::optional<Category>(labels.levels()[k])) : _norm_label(std::string_view(texts[k]));
  // Distinct levels whose canonical labels coincide ("007" and "7") keep
  // their own texts, so that they stay apart on the page as in the cells.
  std::unordered_map<std::string, std::size_t> count;
  for (const auto& l : label) ++count[l];
  for (std::size_t k = 0; k < L; ++k)
    if (count[label[k]] > 1) label[k] = texts.empty() ? labels.levels()[k].str() : texts[k];
  std::vector<SortKey> keys;
  keys.reserve(L);
  for (const auto& l : label) keys.push_back(_numsort_key(std::string_view(l)));
  std::vector<std::uint32_t> order(L);
  for (std::size_t k = 0; k < L; ++k) order[k] = static_cast<std::uint32_t>(k);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
  out.rank.assign(L, 0);
  out.labels.reserve(L);
  for (std::size_t pos = 0; pos < L; ++pos) {
    out.rank[order[pos]] = static_cast<std::uint32_t>(pos);
    out.labels.push_back(std::move(label[order[pos]]));
  }
  return out;
}

}  // namespace detail

TabulateResult _tabulate(const TabulateArgs& args) {
  if (!args.row) throw ValueError("the row variable is required");
  const std::size_t n = args.wgt.size();
  est::detail::check_length(n, "samp_weight", args.row->size(), "row");
  if (args.col) est::detail::check_length(n, "samp_weight", args.col->size(), "col");
  if (args.stratum && args.stratum->size() != n) throw ValueError("stratum must have the same length as y_score.");
  if (args.psu) est::detail::check_length(n, "samp_weight", args.psu->size(), "psu");
  if (args.ssu) est::detail::check_length(n, "samp_weight", args.ssu->size(), "ssu");

  const bool two_way = static_cast<bool>(args.col);
  const detail::OrderedLevels rows = detail::order_levels(*args.row, args.row_texts);
  const detail::OrderedLevels cols =
      two_way ? detail::order_levels(*args.col, args.col_texts) : detail::OrderedLevels{{0}, {""}};
  const std::size_t R = rows.labels.size();
  const std::size_t C = cols.labels.size();

  std::optional<Labels> stratum_store;
  std::optional<Labels> psu_store;
  const Labels* St = est::detail::uniform_kinds(args.stratum, stratum_store);
  const Labels* Ps = est::detail::uniform_kinds(args.psu, psu_store);
  std::optional<est::detail::DesignIndex> own_design;
  if (args.design_index && args.design_index->n != n)
    throw ValueError("The design index must cover the same records as the table.");
  if (!args.design_index) own_design = est::detail::index_design(n, St, Ps, args.fpc, args.wgt);
  const est::detail::DesignIndex& design = args.design_index ? *args.design_index : *own_design;

  // The tests need the covariance of every cell of the grid: refused here,
  // before the grid is allocated, when that is beyond the memory allowed.
  if (two_way) {
    est::detail::check_covariance_bytes(
        detail::rao_scott_bytes(design, R, C),
        fmt::format("The tests of independence of {} ({} levels) by {} ({} levels), over {} cells,",
                    repr_text(args.row_name), R, repr_text(args.col_name), C,
                    static_cast<std::uint64_t>(R) * static_cast<std::uint64_t>(C)));
  }
  const std::size_t G = R * C;
  if (C != 0 && (R > std::numeric_limits<std::uint32_t>::max() / C))
    throw ValueError("too many row and column levels for one table");

  // One pass: per record its grid position, per grid position the weight
  // (summed in four interleaved partial sums, so that records of one
  // position do not wait for each other) and whether a record of weight
  // other than 0 holds it: a combination that only records of weight 0 hold
  // is no cell, as one absent from the data is not.
  const std::span<const double> w = args.wgt;
  const auto rc = args.row->codes();
  const std::uint32_t* cc = two_way ? args.col->codes().data() : nullptr;
  std::vector<std::uint32_t> grid(n);
  std::vector<double> S4(4 * G, 0.0);
  std::vector<std::uint8_t> held(G, 0);
  std::size_t carried = 0;  // records of weight other than 0
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t g = rows.rank[rc[i]] * static_cast<std::uint32_t>(C) + (cc ? cols.rank[cc[i]] : 0U);
    grid[i] = g;
    S4[(i & 3) * G + g] += w[i];
    if (w[i] != 0.0) {
      held[g] = 1;
      ++carried;
    }
  }
  std::vector<double> S(G, 0.0);
  double W = 0.0;
  for (std::size_t g = 0; g < G; ++g) {
    S[g] = (S4[g] + S4[G + g]) + (S4[2 * G + g] + S4[3 * G + g]);
    W += S[g];
  }
  S4 = {};
  // The cells are the grid positions that hold weight, in grid order (row
  // level, then column level).
  std::vector<std::uint32_t> grid_of;
  for (std::size_t g = 0; g < G; ++g)
    if (held[g]) grid_of.push_back(static_cast<std::uint32_t>(g));
  const std::size_t K = grid_of.size();
  if (W == 0.0) throw ZeroDivisionError("Sum of weights is zero.");

  const double df_eff = static_cast<double>(std::max<std::int64_t>(design.df, 1));
  const double t = est::detail::t_quantile(df_eff, 1.0 - args.alpha / 2.0);

  std::vector<double> p(K);
  for (std::size_t k = 0; k < K; ++k) p[k] = S[grid_of[k]] / W;
  std::vector<double> p_grid(G);
  for (std::size_t g = 0; g < G; ++g) p_grid[g] = S[g] / W;

  TabulateResult result;
  result.row_labels = rows.labels;
  if (two_way) result.col_labels = cols.labels;

  // The tests of a two-way table need the covariance of the proportions of
  // every cell of the grid; its diagonal holds their variances.
  Matrix cov;
  if (two_way) cov = detail::CellCovariance(design, grid, w, G).proportions(p_grid, W);

  // The cells' variances, of their proportions or of their totals, each on
  // its own where the covariance is not there (a grid position without
  // records has none).
  const bool proportions = args.scale.has_value() ||
                           (args.units ? *args.units != TableUnits::COUNT : !(std::fabs(W - 1.0) > 1e-6));
  const std::vector<double> Ws{W};
  std::vector<double> var;
  if (proportions && two_way) {
    var.resize(G);
    for (std::size_t g = 0; g < G; ++g) var[g] = cov.data[g * G + g];
  } else if (proportions) {
    var = est::detail::level_variances(design, {.w = w, .col = grid, .K = G, .share = p_grid, .den = Ws});
  } else {
    var = est::detail::level_variances(design, {.w = w, .col = grid, .K = G});
  }
  DomainScalarMap est_map;
  DomainScalarMap var_map;
  for (std::size_t k = 0; k < K; ++k) {
    est_map.set(Category(static_cast<std::int64_t>(k)), proportions ? p[k] : S[grid_of[k]]);
    var_map.set(Category(static_cast<std::int64_t>(k)), var[grid_of[k]]);
  }
  const std::vector<est::EstimateRow> rows_est =
      est::_estimate_taylor_no_domain({.param = proportions ? PopParam::PROP : PopParam::TOTAL,
                                       .y_name = "",
                                       .estimate = std::move(est_map),
                                       .variance = std::move(var_map),
                                       .t_quantile = t,
                                       .as_factor = true});
  const double scale = args.scale.value_or(1.0);
  result.cells.reserve(K);
  for (std::size_t k = 0; k < K; ++k) {
    const est::EstimateRow& r = rows_est[k];
    const std::uint32_t g = grid_of[k];
    result.cells.push_back(CellEst{.rowvar = rows.labels[g / C],
                                   .colvar = two_way ? cols.labels[g % C] : std::string(),
                                   .est = r.est * scale,
                                   .se = r.se * scale,
                                   .cv = r.cv,
                                   .lci = r.lci * scale,
                                   .uci = r.uci * scale});
  }

  if (two_way) {
    // X2 and G2 are of a sample of the records that carry weight: a record
    // of weight 0 (a nonrespondent kept in the data) adds nothing to them.
    result.stats =
        detail::rao_scott(R, C, p_grid, cov, static_cast<double>(carried), static_cast<double>(design.df));
  }
  return result;
}

}  // namespace oru::engine::categorical
