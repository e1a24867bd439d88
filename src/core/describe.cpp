// The column-description engine: column resolution, the weight column, the
// per-type summaries and their dispatch, and Sample::describe.
//
// Every summary works on one column in a few O(n) passes: levels are counted
// on the codes of one factorisation, quantiles come from one sort of the
// non-missing values (or a selection for a single median), and nothing builds
// a text per row except the conversion of a non-text column to text, which
// the string summary needs anyway.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "frame/detail/keys.hpp"
#include "oru/core/describe.hpp"
#include "oru/core/sample.hpp"
#include "oru/core/schema.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/cast.hpp"
#include "oru/frame/dataframe.hpp"

namespace oru {

namespace {

namespace fd = frame::detail;

/// The weight column as 64-bit reals (missing weights stay missing), or
/// unset when no weight column is named.
std::optional<frame::Column> weight_series(const frame::DataFrame& df, const std::optional<std::string>& weight_col) {
  if (!weight_col) return std::nullopt;
  if (!df.has_column(*weight_col)) throw KeyError("Weight column " + repr_text(*weight_col) + " not found.");
  return frame::cast(df.column(*weight_col).column(), frame::DataType::Float64(), true, *weight_col);
}

/// Weights as plain reals, a missing weight read as 0 (it adds nothing).
std::vector<double> weights_or_zero(const frame::Column& w) {
  const auto v = w.values<double>();
  std::vector<double> out(v.begin(), v.end());
  if (w.has_nulls()) {
    for (std::size_t i = 0; i < out.size(); ++i)
      if (w.is_null(i)) out[i] = 0.0;
  }
  return out;
}

/// Position (k - 1) * p rounded half away from zero; nullopt outside the values.
std::optional<std::size_t> nearest_rank(std::size_t k, double p) {
  if (k == 0 || !(p >= 0.0 && p <= 1.0)) return std::nullopt;
  const double pos = std::round(static_cast<double>(k - 1) * p);  // std::round: halves away from zero
  if (pos < 0.0 || pos > static_cast<double>(k - 1)) return std::nullopt;
  return static_cast<std::size_t>(pos);
}

/// Ascending order with NaN after every number.
void sort_values(std::vector<double>& v) {
  const auto nan_begin = std::partition(v.begin(), v.end(), [](double x) { return !std::isnan(x); });
  std::sort(v.begin(), nan_begin);
}

/// The number of non-missing entries of `c` and their values as reals, in row order.
struct CleanReals {
  std::int64_t n_missing = 0;
  std::vector<double> values;
};

CleanReals series_missing_and_clean(const frame::Column& reals) {
  CleanReals out;
  const auto v = reals.values<double>();
  out.n_missing = static_cast<std::int64_t>(reals.null_count());
  if (out.n_missing == 0) {
    out.values.assign(v.begin(), v.end());
    return out;
  }
  out.values.reserve(v.size() - static_cast<std::size_t>(out.n_missing));
  for (std::size_t i = 0; i < v.size(); ++i)
    if (reals.is_valid(i)) out.values.push_back(v[i]);
  return out;
}

/// Values and weights after the drop_nulls step shared by the level summaries:
/// the rows kept (all, or the non-missing ones) and their weights.
struct Prepared {
  frame::Column values;
  std::optional<std::vector<double>> weights;
};

Prepared prepare(const frame::DataFrame& df, const frame::Column& values, const DescribeColumnOptions& o) {
  Prepared p;
  std::optional<frame::Column> w = weight_series(df, o.weight_col);
  if (o.drop_nulls && values.has_nulls()) {
    std::vector<std::uint8_t> keep(values.size());
    for (std::size_t i = 0; i < keep.size(); ++i) keep[i] = values.is_valid(i) ? 1 : 0;
    p.values = values.filter(keep);
    if (w) w = w->filter(keep);
  } else {
    p.values = values;
  }
  if (w) p.weights = weights_or_zero(*w);
  return p;
}

/// The levels of a column, counted (or weighted) on the codes of one
/// factorisation: the `top_k` heaviest, largest first, ties in order of first
/// appearance. Shares are of all the values given (or of all their weight),
/// whatever top_k keeps.
std::vector<Freq> build_freqs(const frame::Column& s, bool weighted, const std::optional<std::vector<double>>& w,
                              std::int64_t top_k) {
  const std::size_t n = s.size();
  if (n == 0) return {};
  const bool use_w = weighted && w.has_value();
  if (use_w && w->size() != n) throw ValueError("weights and values differ in length");
  const fd::Codes codes = fd::factorize(s);
  const std::size_t L = codes.cardinality();
  std::vector<double> count(L, 0.0);
  double denominator = 0.0;
  if (use_w) {
    const double* wv = w->data();
    for (std::size_t i = 0; i < n; ++i) {
      count[codes.codes[i]] += wv[i];
      denominator += wv[i];
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) count[codes.codes[i]] += 1.0;
    denominator = static_cast<double>(n);
  }
  const std::size_t keep = top_k <= 0 ? 0 : std::min<std::size_t>(L, static_cast<std::size_t>(top_k));
  std::vector<std::uint32_t> order(L);
  std::iota(order.begin(), order.end(), 0U);
  // Codes number the levels in order of first appearance, so the code breaks ties.
  auto heavier = [&](std::uint32_t a, std::uint32_t b) {
    if (count[a] != count[b]) return count[a] > count[b];
    return a < b;
  };
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(keep), order.end(), heavier);
  std::vector<Freq> out;
  out.reserve(keep);
  for (std::size_t r = 0; r < keep; ++r) {
    const std::uint32_t code = order[r];
    const double c = count[code];
    out.push_back(
        Freq{.level = s.value(codes.first[code]), .count = c, .prop = denominator > 0.0 ? c / denominator : 0.0});
  }
  return out;
}

/// The numeric statistics shared by the continuous and discrete summaries.
struct NumericStats {
  std::int64_t n = 0;
  std::int64_t n_missing = 0;
  std::optional<double> mean, std, var, min, p25, p50, p75, max, sum;
  std::vector<Quantile> percentiles;
};

NumericStats numeric_stats(const frame::DataFrame& df, const std::string& col, const DescribeColumnOptions& o) {
  const frame::Column base = frame::cast(df.column(col).column(), frame::DataType::Float64(), true, col);
  NumericStats r;
  r.n = static_cast<std::int64_t>(df.height());
  CleanReals clean = series_missing_and_clean(base);
  r.n_missing = clean.n_missing;
  std::vector<double>& x = clean.values;
  const std::size_t k = x.size();

  if (k > 0) {
    double s = 0.0;
    for (const double v : x) s += v;
    r.sum = s;
    r.mean = s / static_cast<double>(k);
    if (k > 1) {
      double ss = 0.0;
      for (const double v : x) ss += (v - *r.mean) * (v - *r.mean);
      r.var = ss / static_cast<double>(k - 1);
      r.std = std::sqrt(*r.var);
    }
  }

  // Weighted mean and total, from the rows whose value is present.
  if (o.weighted) {
    if (const std::optional<frame::Column> w = weight_series(df, o.weight_col)) {
      const auto wv = w->values<double>();
      const auto xv = base.values<double>();
      double total = 0.0;
      double wsum = 0.0;
      for (std::size_t i = 0; i < base.size(); ++i) {
        if (base.is_null(i) || w->is_null(i)) continue;
        total += wv[i];
        wsum += xv[i] * wv[i];
      }
      if (total > 0.0 && k > 0) {
        r.sum = wsum;
        r.mean = wsum / total;
      }
    }
  }

  // Order statistics from one sort (sorting last: the sums above read row order).
  if (k > 0) {
    sort_values(x);
    r.min = x.front();
    r.max = x.back();
    r.p25 = x[*nearest_rank(k, 0.25)];
    r.p50 = x[*nearest_rank(k, 0.5)];
    r.p75 = x[*nearest_rank(k, 0.75)];
  }
  r.percentiles.reserve(o.percentiles.size());
  for (const double p : o.percentiles) {
    std::optional<double> value;
    if (!o.weighted) {
      if (const auto pos = nearest_rank(k, p)) value = x[*pos];
    }
    r.percentiles.push_back(Quantile{.p = p, .value = value});
  }
  return r;
}

template <class Record>
void fill_base(Record& rec, const std::string& col, MeasurementType mtype, std::int64_t n, std::int64_t n_missing,
               const DescribeColumnOptions& o) {
  rec.name = col;
  rec.mtype = mtype;
  rec.n = n;
  rec.n_missing = n_missing;
  rec.weighted = o.weighted;
  rec.drop_nulls = o.drop_nulls;
}

template <class Record>
void copy_numeric(Record& rec, const NumericStats& s) {
  rec.mean = s.mean;
  rec.std = s.std;
  rec.var = s.var;
  rec.min = s.min;
  rec.p25 = s.p25;
  rec.p50 = s.p50;
  rec.p75 = s.p75;
  rec.max = s.max;
  rec.sum = s.sum;
}

/// Characters of a UTF-8 text (code points).
std::int64_t char_length(std::string_view s) noexcept {
  std::int64_t n = 0;
  for (const char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0U) != 0x80U) ++n;
  return n;
}

/// A temporal entry as the summary records it.
TemporalValue temporal_at(const frame::Column& c, std::size_t i) {
  const frame::DataType& dt = c.dtype();
  TemporalValue t;
  auto to_micros = [&](std::int64_t v) -> std::int64_t {
    switch (dt.time_unit()) {
      case frame::TimeUnit::Nanoseconds: return v >= 0 ? v / 1000 : -((-v + 999) / 1000);
      case frame::TimeUnit::Milliseconds: return v * 1000;
      case frame::TimeUnit::Microseconds: break;
    }
    return v;
  };
  switch (dt.id()) {
    case frame::TypeId::Date:
      t.kind = TemporalValue::Kind::Date;
      t.value = c.values<std::int32_t>()[i];
      break;
    case frame::TypeId::Datetime:
      t.kind = TemporalValue::Kind::Datetime;
      t.value = to_micros(c.values<std::int64_t>()[i]);
      t.time_zone = dt.time_zone();
      break;
    case frame::TypeId::Time:
      t.kind = TemporalValue::Kind::Time;
      t.value = c.values<std::int64_t>()[i];
      break;
    default:
      t.kind = TemporalValue::Kind::Duration;
      t.value = to_micros(c.values<std::int64_t>()[i]);
      break;
  }
  return t;
}

}  // namespace

// ---------------------------------------------------------------------------
// Per-type summaries

DescribeContinuous _desc_continuous(const frame::DataFrame& df, const std::string& col, const Measurement& m,
                                    const DescribeColumnOptions& options) {
  const NumericStats s = numeric_stats(df, col, options);
  DescribeContinuous rec;
  fill_base(rec, col, m.mtype(), s.n, s.n_missing, options);
  copy_numeric(rec, s);
  rec.percentiles = s.percentiles;
  return rec;
}

DescribeDiscrete _desc_discrete(const frame::DataFrame& df, const std::string& col, const Measurement& m,
                                const DescribeColumnOptions& options) {
  const NumericStats s = numeric_stats(df, col, options);
  const Prepared p = prepare(df, df.column(col).column(), options);
  DescribeDiscrete rec;
  fill_base(rec, col, m.mtype(), s.n, s.n_missing, options);
  copy_numeric(rec, s);
  rec.levels = build_freqs(p.values, options.weighted, p.weights, options.top_k);
  return rec;
}

DescribeItem _desc_nominal_or_ordinal(const frame::DataFrame& df, const std::string& col, const Measurement& /*m*/,
                                      const DescribeColumnOptions& options, bool ordinal) {
  const frame::Column& c = df.column(col).column();
  const Prepared p = prepare(df, c, options);
  DescribeCategorical fields;
  fill_base(fields, col, ordinal ? MeasurementType::ORDINAL : MeasurementType::NOMINAL,
            static_cast<std::int64_t>(df.height()), static_cast<std::int64_t>(c.null_count()), options);
  fields.levels = build_freqs(p.values, options.weighted, p.weights, options.top_k);
  fields.n_levels = static_cast<std::int64_t>(fields.levels.size());
  if (!fields.levels.empty()) fields.mode = fields.levels.front().level;
  fields.truncated = false;
  if (ordinal) {
    DescribeOrdinal rec;
    static_cast<DescribeCategorical&>(rec) = std::move(fields);
    return rec;
  }
  DescribeNominal rec;
  static_cast<DescribeCategorical&>(rec) = std::move(fields);
  return rec;
}

DescribeBoolean _desc_boolean(const frame::DataFrame& df, const std::string& col, const Measurement& /*m*/,
                              const DescribeColumnOptions& options) {
  const frame::Column flags = frame::cast(df.column(col).column(), frame::DataType::Boolean(), true, col);
  const Prepared p = prepare(df, flags, options);
  DescribeBoolean rec;
  fill_base(rec, col, MeasurementType::BOOLEAN, static_cast<std::int64_t>(df.height()),
            static_cast<std::int64_t>(flags.null_count()), options);
  const std::size_t n = p.values.size();
  if (n == 0) return rec;

  // A missing flag is neither true nor false: it counts only in the denominator.
  const auto b = p.values.values<std::uint8_t>();
  double t = 0.0;
  double f = 0.0;
  double total = 0.0;
  if (options.weighted && p.weights) {
    const std::vector<double>& w = *p.weights;
    for (std::size_t i = 0; i < n; ++i) {
      total += w[i];
      if (p.values.is_null(i)) continue;
      (b[i] ? t : f) += w[i];
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      if (p.values.is_null(i)) continue;
      (b[i] ? t : f) += 1.0;
    }
    total = static_cast<double>(n);
  }
  auto share = [total](double x) { return total > 0.0 ? x / total : 0.0; };
  rec.false_ = Freq{.level = false, .count = f, .prop = share(f)};
  rec.true_ = Freq{.level = true, .count = t, .prop = share(t)};
  return rec;
}

DescribeDatetime _desc_datetime(const frame::DataFrame& df, const std::string& col, const Measurement& /*m*/,
                                const DescribeColumnOptions& options) {
  const frame::Column& c = df.column(col).column();
  DescribeDatetime rec;
  fill_base(rec, col, MeasurementType::DATETIME, static_cast<std::int64_t>(df.height()),
            static_cast<std::int64_t>(c.null_count()), options);
  // A column of another type has no temporal extremes: both stay unset.
  if (!c.dtype().is_temporal()) return rec;
  std::optional<std::size_t> lo;
  std::optional<std::size_t> hi;
  auto raw = [&](std::size_t i) -> std::int64_t {
    return c.dtype().id() == frame::TypeId::Date ? c.values<std::int32_t>()[i] : c.values<std::int64_t>()[i];
  };
  for (std::size_t i = 0; i < c.size(); ++i) {
    if (c.is_null(i)) continue;
    const std::int64_t v = raw(i);
    if (!lo || v < raw(*lo)) lo = i;
    if (!hi || v > raw(*hi)) hi = i;
  }
  if (lo) {
    rec.min = temporal_at(c, *lo);
    rec.max = temporal_at(c, *hi);
  }
  rec.tz = std::nullopt;
  return rec;
}

DescribeString _desc_string(const frame::DataFrame& df, const std::string& col, const Measurement& /*m*/,
                            const DescribeColumnOptions& options) {
  const frame::Column& raw = df.column(col).column();
  // Categorical and Enum columns keep their codes: their levels and lengths
  // are read per dictionary entry instead of per row.
  const frame::Column text = raw.dtype().is_text_like() ? raw : frame::cast(raw, frame::DataType::String(), true, col);
  const Prepared p = prepare(df, text, options);
  DescribeString rec;
  fill_base(rec, col, MeasurementType::STRING, static_cast<std::int64_t>(df.height()),
            static_cast<std::int64_t>(text.null_count()), options);
  rec.top = build_freqs(p.values, options.weighted, p.weights, options.top_k);

  const frame::Column& v = p.values;
  const std::size_t n = v.size();
  std::vector<std::int64_t> lengths;
  lengths.reserve(n - v.null_count());
  std::int64_t n_unique = 0;
  if (v.dtype().id() == frame::TypeId::String) {
    const fd::Codes codes = fd::factorize(v);
    n_unique = codes.cardinality();
    for (std::size_t i = 0; i < n; ++i)
      if (v.is_valid(i)) lengths.push_back(char_length(v.str(i)));
  } else {
    // Codes into a dictionary: distinct texts among the used entries.
    const auto codes = v.values<std::uint32_t>();
    const std::vector<std::string>& dict = v.categories();
    std::vector<std::int64_t> dict_len(dict.size());
    for (std::size_t d = 0; d < dict.size(); ++d) dict_len[d] = char_length(dict[d]);
    std::vector<std::uint8_t> used(dict.size(), 0);
    bool any_null = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (v.is_null(i)) {
        any_null = true;
        continue;
      }
      used[codes[i]] = 1;
      lengths.push_back(dict_len[codes[i]]);
    }
    std::unordered_set<std::string_view> distinct;
    for (std::size_t d = 0; d < dict.size(); ++d)
      if (used[d]) distinct.insert(dict[d]);
    n_unique = static_cast<std::int64_t>(distinct.size()) + (any_null ? 1 : 0);
  }
  rec.n_unique = n_unique;
  if (!lengths.empty()) {
    const std::size_t k = lengths.size();
    const auto [mn, mx] = std::minmax_element(lengths.begin(), lengths.end());
    rec.len_min = *mn;
    rec.len_max = *mx;
    double s = 0.0;
    for (const std::int64_t l : lengths) s += static_cast<double>(l);
    rec.len_mean = s / static_cast<double>(k);
    const std::size_t mid = *nearest_rank(k, 0.5);
    std::nth_element(lengths.begin(), lengths.begin() + static_cast<std::ptrdiff_t>(mid), lengths.end());
    rec.len_p50 = static_cast<double>(lengths[mid]);
  }
  rec.truncated = false;
  return rec;
}

// ---------------------------------------------------------------------------
// Engine

std::vector<std::string> _resolve_columns(const frame::DataFrame& df,
                                          const std::optional<std::vector<std::string>>& columns) {
  if (!columns) return df.columns();
  std::vector<std::string> out;
  out.reserve(columns->size());
  for (const std::string& c : *columns) {
    if (!df.has_column(c)) throw KeyError("Column " + repr_text(c) + " not found in data.");
    out.push_back(c);
  }
  return out;
}

DescribeResult run_describe(const DescribeArgs& args) {
  const std::vector<std::string> cols = _resolve_columns(args.df, args.columns);
  const DescribeColumnOptions o{.weighted = args.weighted,
                                .weight_col = args.weight_col,
                                .drop_nulls = args.drop_nulls,
                                .top_k = args.top_k,
                                .percentiles = args.percentiles};
  DescribeResult r;
  r.items.reserve(cols.size());
  for (const std::string& col : cols) {
    const std::optional<Measurement> m = args.schema.get(col);
    // Sample::describe aligns the schema first; a caller that does not gets this.
    if (!m) throw RuntimeError("");
    switch (m->mtype()) {
      case MeasurementType::CONTINUOUS: r.items.emplace_back(_desc_continuous(args.df, col, *m, o)); break;
      case MeasurementType::DISCRETE: r.items.emplace_back(_desc_discrete(args.df, col, *m, o)); break;
      case MeasurementType::NOMINAL: r.items.push_back(_desc_nominal_or_ordinal(args.df, col, *m, o, false)); break;
      case MeasurementType::ORDINAL: r.items.push_back(_desc_nominal_or_ordinal(args.df, col, *m, o, true)); break;
      case MeasurementType::BOOLEAN: r.items.emplace_back(_desc_boolean(args.df, col, *m, o)); break;
      case MeasurementType::DATETIME: r.items.emplace_back(_desc_datetime(args.df, col, *m, o)); break;
      default: r.items.emplace_back(_desc_string(args.df, col, *m, o)); break;
    }
  }
  r.weighted = args.weighted;
  r.weight_col = args.weight_col;
  r.drop_nulls = args.drop_nulls;
  r.top_k = args.top_k;
  r.percentiles = args.percentiles;
  r.generated_at = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  r.notes = std::nullopt;
  return r;
}

DescribeResult Sample::describe(const std::optional<std::vector<std::string>>& columns,
                                const DescribeOptions& options) {
  return run_describe(_describe_args(columns, options));
}

}  // namespace oru
