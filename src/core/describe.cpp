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
#include <span>
#include <type_traits>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/sample_internals.hpp"
#include "frame/detail/keys.hpp"
#include "core/describe_steps.hpp"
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
/// unset when no weight column is named. A Float64 column is used as it is.
std::optional<frame::Column> weight_series(const frame::DataFrame& df, const std::optional<std::string>& weight_col) {
  if (!weight_col) return std::nullopt;
  if (!df.has_column(*weight_col)) throw KeyError("Weight column " + repr_text(*weight_col) + " not found.");
  return frame::cast(df.column(*weight_col).column(), frame::DataType::Float64(), true, *weight_col);
}

/// Weights read in place; a missing weight adds nothing.
struct Weights {
  std::optional<frame::Column> column;
  std::span<const double> w;
  std::span<const std::uint8_t> valid;

  explicit Weights(std::optional<frame::Column> c) : column(std::move(c)) {
    if (column) {
      w = column->values<double>();
      valid = column->validity();
    }
  }
  [[nodiscard]] bool present() const noexcept { return column.has_value(); }
  [[nodiscard]] double at(std::size_t i) const noexcept { return valid.empty() || valid[i] ? w[i] : 0.0; }
  [[nodiscard]] bool missing(std::size_t i) const noexcept { return !valid.empty() && !valid[i]; }
};

bool is_valid(std::span<const std::uint8_t> valid, std::size_t i) noexcept { return valid.empty() || valid[i] != 0; }

/// Position (k - 1) * p rounded half away from zero; nullopt outside the values.
std::optional<std::size_t> nearest_rank(std::size_t k, double p) {
  if (k == 0 || !(p >= 0.0 && p <= 1.0)) return std::nullopt;
  const double pos = std::round(static_cast<double>(k - 1) * p);  // std::round: halves away from zero
  if (pos < 0.0 || pos > static_cast<double>(k - 1)) return std::nullopt;
  return static_cast<std::size_t>(pos);
}

/// Puts the order statistic of every wanted position (ascending, distinct,
/// each below x.size()) in its place, by nested selections.
void select_positions(std::vector<double>& x, std::size_t lo, std::size_t hi, const std::size_t* pos_begin,
                      const std::size_t* pos_end) {
  if (pos_begin == pos_end || lo >= hi) return;
  const std::size_t* mid = pos_begin + (pos_end - pos_begin) / 2;
  const auto base = x.begin();
  std::nth_element(base + static_cast<std::ptrdiff_t>(lo), base + static_cast<std::ptrdiff_t>(*mid),
                   base + static_cast<std::ptrdiff_t>(hi));
  select_positions(x, lo, *mid, pos_begin, mid);
  select_positions(x, *mid + 1, hi, mid + 1, pos_end);
}

/// The order statistics at `wanted` (ascending, distinct, each below
/// x.size()) of values without NaN whose extremes are `lo` and `hi`.
/// Two passes bucket the values by magnitude; only the buckets that hold a
/// wanted rank are then searched. Skewed data that crowds a wanted rank into
/// one large bucket falls back to selection on the whole array.
std::vector<double> order_statistics(std::vector<double>& x, const std::vector<std::size_t>& wanted, double lo,
                                     double hi) {
  const std::size_t m = x.size();
  std::vector<double> out(wanted.size(), lo);
  if (wanted.empty() || lo == hi) return out;
  constexpr std::size_t kBuckets = 4096;
  const double scale = static_cast<double>(kBuckets) / (hi - lo);
  auto whole = [&] {
    select_positions(x, 0, m, wanted.data(), wanted.data() + wanted.size());
    for (std::size_t j = 0; j < wanted.size(); ++j) out[j] = x[wanted[j]];
    return out;
  };
  if (m < 8 * kBuckets || !std::isfinite(scale) || !std::isfinite(hi - lo)) return whole();
  auto bucket = [&](double v) {
    const double b = (v - lo) * scale;
    return b >= static_cast<double>(kBuckets - 1) ? kBuckets - 1 : static_cast<std::size_t>(b);
  };
  std::vector<std::size_t> start(kBuckets + 1, 0);
  std::vector<double> bmin(kBuckets, std::numeric_limits<double>::infinity());
  std::vector<double> bmax(kBuckets, -std::numeric_limits<double>::infinity());
  for (const double v : x) {
    const std::size_t b = bucket(v);
    ++start[b + 1];
    bmin[b] = std::min(bmin[b], v);
    bmax[b] = std::max(bmax[b], v);
  }
  for (std::size_t b = 0; b < kBuckets; ++b) start[b + 1] += start[b];
  // The bucket of each wanted rank, and the space its values need; a bucket
  // of equal values answers without being searched.
  std::vector<std::size_t> of(wanted.size());
  std::vector<std::ptrdiff_t> slot(kBuckets, -1);
  std::size_t gathered = 0;
  for (std::size_t j = 0; j < wanted.size(); ++j) {
    const std::size_t b =
        static_cast<std::size_t>(std::upper_bound(start.begin(), start.end(), wanted[j]) - start.begin() - 1);
    of[j] = b;
    if (bmin[b] == bmax[b]) continue;
    if (slot[b] < 0) {
      slot[b] = static_cast<std::ptrdiff_t>(gathered);
      gathered += start[b + 1] - start[b];
    }
  }
  if (gathered > m / 4) return whole();
  if (gathered == 0) {
    for (std::size_t j = 0; j < wanted.size(); ++j) out[j] = bmin[of[j]];
    return out;
  }
  std::vector<double> pool(gathered);
  std::vector<std::size_t> fill(kBuckets, 0);
  for (const double v : x) {
    const std::size_t b = bucket(v);
    if (slot[b] >= 0) pool[static_cast<std::size_t>(slot[b]) + fill[b]++] = v;
  }
  for (std::size_t j = 0; j < wanted.size(); ++j) {
    const std::size_t b = of[j];
    if (slot[b] < 0) {
      out[j] = bmin[b];
      continue;
    }
    const auto first = pool.begin() + slot[b];
    const auto nth = first + static_cast<std::ptrdiff_t>(wanted[j] - start[b]);
    std::nth_element(first, nth, first + static_cast<std::ptrdiff_t>(start[b + 1] - start[b]));
    out[j] = *nth;
  }
  return out;
}

/// Levels of a column counted in one pass over integer codes: rows and
/// weight per level among the kept rows (all, or the non-missing ones).
struct LevelTable {
  std::vector<std::uint32_t> codes_owned;
  std::span<const std::uint32_t> codes;
  /// First row of each level (the null level included).
  std::vector<std::size_t> first;
  /// The level of missing entries, or fd::kNoCode.
  std::uint32_t null_code = fd::kNoCode;
  std::vector<double> rows;
  std::vector<double> weight;
  double n_kept = 0.0;
  double w_kept = 0.0;
  /// Dictionary texts of a Categorical or Enum column (null otherwise).
  const std::vector<std::string>* dict = nullptr;

  [[nodiscard]] std::size_t size() const noexcept { return first.size(); }
};

/// A Categorical or Enum column whose dictionary texts are distinct: its
/// codes already number its levels.
bool dictionary_levels(const frame::Column& c) {
  if (!c.dtype().is_text_like() || c.dtype().id() == frame::TypeId::String) return false;
  const auto& dict = c.categories();
  std::unordered_set<std::string_view> seen;
  seen.reserve(dict.size() * 2);
  for (const auto& t : dict)
    if (!seen.insert(t).second) return false;
  return true;
}

LevelTable count_levels(const frame::Column& c, bool drop_nulls, const Weights& w) {
  LevelTable t;
  const std::size_t n = c.size();
  const auto valid = c.validity();
  if (dictionary_levels(c)) {
    t.codes = c.values<std::uint32_t>();
    t.dict = &c.categories();
    t.first.assign(t.dict->size(), std::numeric_limits<std::size_t>::max());
    if (c.has_nulls()) {
      t.null_code = static_cast<std::uint32_t>(t.dict->size());
      t.first.push_back(std::numeric_limits<std::size_t>::max());
    }
  } else {
    fd::Codes k = fd::factorize(c);
    t.codes_owned = std::move(k.codes);
    t.codes = t.codes_owned;
    t.first = std::move(k.first);
    t.null_code = k.null_code;
  }
  const std::size_t L = t.first.size();
  t.rows.assign(L, 0.0);
  if (w.present()) t.weight.assign(L, 0.0);
  const bool dict_codes = t.dict != nullptr;
  for (std::size_t i = 0; i < n; ++i) {
    const bool ok = is_valid(valid, i);
    if (!ok && drop_nulls) continue;
    const std::uint32_t code = ok || !dict_codes ? t.codes[i] : t.null_code;
    if (dict_codes && t.first[code] > i) t.first[code] = i;
    t.rows[code] += 1.0;
    if (w.present()) {
      const double x = w.at(i);
      t.weight[code] += x;
      t.w_kept += x;
    }
  }
  t.n_kept = 0.0;
  for (const double r : t.rows) t.n_kept += r;
  return t;
}

/// The `top_k` heaviest levels, largest first, ties in order of first
/// appearance. Shares are of all kept rows (or of all their weight), so they
/// do not depend on top_k.
std::vector<Freq> build_freqs(const frame::Column& c, const LevelTable& t, bool use_weights, std::int64_t top_k) {
  const std::vector<double>& count = use_weights ? t.weight : t.rows;
  const double denominator = use_weights ? t.w_kept : t.n_kept;
  std::vector<std::uint32_t> order;
  order.reserve(t.size());
  for (std::uint32_t k = 0; k < t.size(); ++k)
    if (t.rows[k] > 0.0) order.push_back(k);
  const std::size_t keep = top_k <= 0 ? 0 : std::min<std::size_t>(order.size(), static_cast<std::size_t>(top_k));
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(keep), order.end(),
                    [&](std::uint32_t a, std::uint32_t b) {
                      if (count[a] != count[b]) return count[a] > count[b];
                      return t.first[a] < t.first[b];
                    });
  std::vector<Freq> out;
  out.reserve(keep);
  for (std::size_t r = 0; r < keep; ++r) {
    const std::uint32_t code = order[r];
    const double x = count[code];
    out.push_back(Freq{.level = code == t.null_code ? Value() : c.value(t.first[code]),
                       .count = x,
                       .prop = denominator > 0.0 ? x / denominator : 0.0});
  }
  return out;
}

/// Levels of a column as the level summaries count them.
std::vector<Freq> column_freqs(const frame::DataFrame& df, const frame::Column& c, const DescribeColumnOptions& o) {
  // The weight column is looked up even when the summary is not weighted.
  const Weights w(weight_series(df, o.weight_col));
  const LevelTable t = count_levels(c, o.drop_nulls, w);
  return build_freqs(c, t, o.weighted && w.present(), o.top_k);
}

/// The numeric statistics shared by the continuous and discrete summaries.
struct NumericStats {
  std::int64_t n = 0;
  std::int64_t n_missing = 0;
  std::optional<double> mean, std, var, min, p25, p50, p75, max, sum;
  std::vector<Quantile> percentiles;
};

/// The non-missing values of a numeric column as reals, in row order, read
/// from its own buffer (other types go through the strict cast to reals).
void clean_reals(const frame::Column& c, const std::string& col, std::vector<double>& out) {
  out.clear();
  const frame::DataType& dt = c.dtype();
  const bool direct = dt.is_integer() || dt.is_real() || dt.id() == frame::TypeId::Boolean;
  const frame::Column reals = direct ? c : frame::cast(c, frame::DataType::Float64(), true, col);
  const auto valid = reals.validity();
  out.reserve(reals.size() - reals.null_count());
  std::visit(
      [&](const auto& buf) {
        using B = std::decay_t<decltype(buf)>;
        if constexpr (requires { typename B::value_type; }) {
          using T = typename B::value_type;
          if constexpr (std::is_arithmetic_v<T>) {
            for (std::size_t i = 0; i < buf.size(); ++i)
              if (is_valid(valid, i)) out.push_back(static_cast<double>(buf[i]));
          }
        }
      },
      reals.buffer());
  if (out.size() != reals.size() - reals.null_count()) throw TypeError("column " + repr_text(col) + " is not numeric");
}

/// Scratch space for the values of one numeric column, reused by the
/// columns of one description so that each does not fault in fresh pages.
thread_local std::vector<double>* scratch_values = nullptr;

class ScratchScope {
 public:
  ScratchScope() : previous_(scratch_values) { scratch_values = &buffer_; }
  ~ScratchScope() { scratch_values = previous_; }
  ScratchScope(const ScratchScope&) = delete;
  ScratchScope& operator=(const ScratchScope&) = delete;

 private:
  std::vector<double> buffer_;
  std::vector<double>* previous_;
};

NumericStats numeric_stats(const frame::DataFrame& df, const std::string& col, const DescribeColumnOptions& o) {
  const frame::Column& base = df.column(col).column();
  NumericStats r;
  r.n = static_cast<std::int64_t>(df.height());
  r.n_missing = static_cast<std::int64_t>(base.null_count());
  std::vector<double> own;
  std::vector<double>& x = scratch_values != nullptr ? *scratch_values : own;
  clean_reals(base, col, x);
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
    const Weights w(weight_series(df, o.weight_col));
    if (w.present()) {
      const auto valid = base.validity();
      double total = 0.0;
      double wsum = 0.0;
      std::size_t j = 0;  // position in x, which holds the present values in row order
      for (std::size_t i = 0; i < base.size(); ++i) {
        if (!is_valid(valid, i)) continue;
        const double xi = x[j++];
        if (w.missing(i)) continue;
        total += w.w[i];
        wsum += xi * w.w[i];
      }
      if (total > 0.0 && k > 0) {
        r.sum = wsum;
        r.mean = wsum / total;
      }
    }
  }

  // Order statistics by selection; NaN orders after every number.
  std::vector<std::size_t> wanted;
  auto want = [&](double p) {
    if (const auto pos = nearest_rank(k, p)) wanted.push_back(*pos);
  };
  want(0.25);
  want(0.5);
  want(0.75);
  if (!o.weighted)
    for (const double p : o.percentiles) want(p);
  const std::size_t m =
      static_cast<std::size_t>(std::partition(x.begin(), x.end(), [](double v) { return !std::isnan(v); }) - x.begin());
  double lo = std::numeric_limits<double>::quiet_NaN();
  double hi = lo;
  if (m > 0) {
    const auto [a, b] = std::minmax_element(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(m));
    lo = *a;
    hi = *b;
  }
  if (k > 0) {
    r.min = lo;
    r.max = m < k ? std::numeric_limits<double>::quiet_NaN() : hi;
  }
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  wanted.erase(std::lower_bound(wanted.begin(), wanted.end(), m), wanted.end());
  x.resize(m);
  const std::vector<double> stats = order_statistics(x, wanted, lo, hi);
  auto at = [&](std::size_t pos) {
    const auto it = std::lower_bound(wanted.begin(), wanted.end(), pos);
    return it != wanted.end() && *it == pos ? stats[static_cast<std::size_t>(it - wanted.begin())]
                                            : std::numeric_limits<double>::quiet_NaN();
  };
  if (k > 0) {
    r.p25 = at(*nearest_rank(k, 0.25));
    r.p50 = at(*nearest_rank(k, 0.5));
    r.p75 = at(*nearest_rank(k, 0.75));
  }
  r.percentiles.reserve(o.percentiles.size());
  for (const double p : o.percentiles) {
    std::optional<double> value;
    if (!o.weighted) {
      if (const auto pos = nearest_rank(k, p)) value = at(*pos);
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

void copy_numeric(DescribeNumeric& rec, const NumericStats& s) {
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

/// A temporal entry as the summary records it, or nothing when microseconds
/// cannot hold it (millisecond counts beyond about 292,000 years either side).
std::optional<TemporalValue> temporal_at(const frame::Column& c, std::size_t i) {
  const frame::DataType& dt = c.dtype();
  TemporalValue t;
  auto to_micros = [&](std::int64_t v) -> std::optional<std::int64_t> {
    switch (dt.time_unit()) {
      case frame::TimeUnit::Nanoseconds: {
        // Floored, without negating v (which overflows at the lowest values).
        const std::int64_t q = v / 1000;
        return v % 1000 < 0 ? q - 1 : q;
      }
      case frame::TimeUnit::Milliseconds: {
        std::int64_t us = 0;
        if (__builtin_mul_overflow(v, std::int64_t{1000}, &us)) return std::nullopt;
        return us;
      }
      case frame::TimeUnit::Microseconds: break;
    }
    return v;
  };
  switch (dt.id()) {
    case frame::TypeId::Date:
      t.kind = TemporalValue::Kind::Date;
      t.value = c.values<std::int32_t>()[i];
      break;
    case frame::TypeId::Datetime: {
      t.kind = TemporalValue::Kind::Datetime;
      const auto us = to_micros(c.values<std::int64_t>()[i]);
      if (!us) return std::nullopt;
      t.value = *us;
      t.time_zone = dt.time_zone();
      break;
    }
    case frame::TypeId::Time:
      t.kind = TemporalValue::Kind::Time;
      t.value = c.values<std::int64_t>()[i];
      break;
    default: {
      t.kind = TemporalValue::Kind::Duration;
      const auto us = to_micros(c.values<std::int64_t>()[i]);
      if (!us) return std::nullopt;
      t.value = *us;
      break;
    }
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
  DescribeDiscrete rec;
  fill_base(rec, col, m.mtype(), s.n, s.n_missing, options);
  copy_numeric(rec, s);
  rec.levels = column_freqs(df, df.column(col).column(), options);
  return rec;
}

DescribeItem _desc_nominal_or_ordinal(const frame::DataFrame& df, const std::string& col, const Measurement& /*m*/,
                                      const DescribeColumnOptions& options, bool ordinal) {
  const frame::Column& c = df.column(col).column();
  DescribeCategorical fields;
  fill_base(fields, col, ordinal ? MeasurementType::ORDINAL : MeasurementType::NOMINAL,
            static_cast<std::int64_t>(df.height()), static_cast<std::int64_t>(c.null_count()), options);
  fields.levels = column_freqs(df, c, options);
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
  const Weights w(weight_series(df, options.weight_col));
  DescribeBoolean rec;
  fill_base(rec, col, MeasurementType::BOOLEAN, static_cast<std::int64_t>(df.height()),
            static_cast<std::int64_t>(flags.null_count()), options);
  const std::size_t n = flags.size();
  const std::size_t kept = options.drop_nulls ? n - flags.null_count() : n;
  if (kept == 0) return rec;

  // A missing flag is neither true nor false: kept (drop_nulls false), it
  // counts only in the denominator.
  const auto b = flags.values<std::uint8_t>();
  const auto valid = flags.validity();
  const bool use_w = options.weighted && w.present();
  double t = 0.0;
  double f = 0.0;
  double total = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const bool ok = is_valid(valid, i);
    if (!ok && options.drop_nulls) continue;
    const double x = use_w ? w.at(i) : 1.0;
    total += x;
    if (ok) (b[i] ? t : f) += x;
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
  const auto valid = c.validity();
  auto extremes = [&](auto values) {
    std::optional<std::size_t> lo;
    std::optional<std::size_t> hi;
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (!is_valid(valid, i)) continue;
      if (!lo || values[i] < values[*lo]) lo = i;
      if (!hi || values[i] > values[*hi]) hi = i;
    }
    if (!lo) return;
    // Like any failure to take the extremes, one that cannot be recorded
    // leaves both unset.
    std::optional<TemporalValue> min = temporal_at(c, *lo);
    std::optional<TemporalValue> max = temporal_at(c, *hi);
    if (min && max) {
      rec.min = std::move(min);
      rec.max = std::move(max);
    }
  };
  if (c.dtype().id() == frame::TypeId::Date) {
    extremes(c.values<std::int32_t>());
  } else {
    extremes(c.values<std::int64_t>());
  }
  rec.tz = std::nullopt;
  return rec;
}

DescribeString _desc_string(const frame::DataFrame& df, const std::string& col, const Measurement& /*m*/,
                            const DescribeColumnOptions& options) {
  const frame::Column& raw = df.column(col).column();
  // Text columns are read as they are; Categorical and Enum ones by their codes.
  const frame::Column text = raw.dtype().is_text_like() ? raw : frame::cast(raw, frame::DataType::String(), true, col);
  const Weights w(weight_series(df, options.weight_col));
  DescribeString rec;
  fill_base(rec, col, MeasurementType::STRING, static_cast<std::int64_t>(df.height()),
            static_cast<std::int64_t>(text.null_count()), options);
  const LevelTable t = count_levels(text, options.drop_nulls, w);
  rec.top = build_freqs(text, t, options.weighted && w.present(), options.top_k);

  // Distinct values and lengths per level: one length per distinct text.
  std::vector<std::pair<std::int64_t, double>> lengths;  // (length, rows)
  std::int64_t n_unique = 0;
  for (std::uint32_t k = 0; k < t.size(); ++k) {
    if (t.rows[k] <= 0.0) continue;
    ++n_unique;
    if (k == t.null_code) continue;
    const std::string_view s = t.dict ? std::string_view((*t.dict)[k]) : text.str(t.first[k]);
    lengths.emplace_back(char_length(s), t.rows[k]);
  }
  rec.n_unique = n_unique;
  if (!lengths.empty()) {
    std::sort(lengths.begin(), lengths.end());
    double rows = 0.0;
    double total = 0.0;
    for (const auto& [len, r] : lengths) {
      rows += r;
      total += static_cast<double>(len) * r;
    }
    rec.len_min = lengths.front().first;
    rec.len_max = lengths.back().first;
    rec.len_mean = total / rows;
    const double mid = static_cast<double>(*nearest_rank(static_cast<std::size_t>(rows), 0.5));
    double seen = 0.0;
    for (const auto& [len, r] : lengths) {
      seen += r;
      if (seen > mid) {
        rec.len_p50 = static_cast<double>(len);
        break;
      }
    }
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
  const ScratchScope scratch;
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

DescribeResult Sample::describe() { return describe(std::nullopt, DescribeOptions{}); }

DescribeResult Sample::describe(const std::optional<std::vector<std::string>>& columns) {
  return describe(columns, DescribeOptions{});
}

DescribeResult Sample::describe(const std::optional<std::vector<std::string>>& columns,
                                const DescribeOptions& options) {
  return run_describe(_describe_args(columns, options));
}

}  // namespace oru
