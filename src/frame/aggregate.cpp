/*
 * Reduces a column to one value per group, or to a single value for the whole column. Both entry
 * points end in `reduce`, which checks the options and picks a driver by aggregate kind; the
 * driver chooses a result type and hands the typed values to a kernel. Kernels are templates over
 * the value type and an id source, so the grouped and ungrouped forms share their code. Group ids
 * index the output arrays directly, so they have to be range-checked before `reduce` is called. An
 * empty validity span means that no entry is null.
 */
#include "oru/frame/aggregate.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>

#include "frame/detail/keys.hpp"
#include "oru/exceptions.hpp"
#include "oru/value.hpp"

namespace oru::frame {
namespace {

using detail::physical;

// Group of each entry: one group for whole-column aggregates, ids otherwise.
// A template parameter, so both forms compile to tight loops.
struct OneGroup {
  std::uint32_t operator[](std::size_t /*i*/) const noexcept { return 0; }
};
// Borrows the id array, which must outlive the call and have an entry for each row. Nothing is
// checked here; `aggregate_groups` verifies length and range beforehand.
struct ByIds {
  const std::uint32_t* p;
  std::uint32_t operator[](std::size_t i) const noexcept { return p[i]; }
};

using Valid = std::span<const std::uint8_t>;


[[noreturn]] void unsupported(AggKind k, const DataType& t) {
  throw TypeError(std::string("cannot compute ") + agg_kind_name(k) + " of a column of type " + t.to_string());
}

/// Validity from per-entry flags: empty when every entry is valid.
Validity validity_of(std::vector<std::uint8_t> ok) {
  // A column of length 0 also gets the empty form, since `all_of` is true for an empty range.
  if (std::all_of(ok.begin(), ok.end(), [](std::uint8_t x) { return x != 0; })) return {};
  return ok;
}

/// Calls f(span<const T>) with the values of a numeric or Boolean column.
template <class F>
void visit_numeric(const Column& c, F&& f) {
  // Turns the runtime type into a compile-time one, so `f` must compile for every span type
  // listed. Booleans share the branch of UInt8 because they are stored as bytes.
  switch (c.dtype().id()) {
    case TypeId::Boolean:
    case TypeId::UInt8:
      return f(physical<std::uint8_t>(c));
    case TypeId::Int8:
      return f(physical<std::int8_t>(c));
    case TypeId::Int16:
      return f(physical<std::int16_t>(c));
    case TypeId::Int32:
      return f(physical<std::int32_t>(c));
    case TypeId::Int64:
      return f(physical<std::int64_t>(c));
    case TypeId::UInt16:
      return f(physical<std::uint16_t>(c));
    case TypeId::UInt32:
      return f(physical<std::uint32_t>(c));
    case TypeId::UInt64:
      return f(physical<std::uint64_t>(c));
    case TypeId::Float32:
      return f(physical<float>(c));
    case TypeId::Float64:
      return f(physical<double>(c));
    default:
      detail::throw_physical_mismatch(c);
  }
}

/// Numeric, Boolean or temporal values (the physical integers of dates and times).
template <class F>
void visit_ordered(const Column& c, F&& f) {
  // Dates and times compare correctly as their stored integers, so they need no kernels of their
  // own; other types go on to `visit_numeric`.
  switch (c.dtype().id()) {
    case TypeId::Date:
      return f(physical<std::int32_t>(c));
    case TypeId::Datetime:
    case TypeId::Time:
    case TypeId::Duration:
      return f(physical<std::int64_t>(c));
    default:
      return visit_numeric(c, std::forward<F>(f));
  }
}

bool is_numeric_or_bool(const DataType& t) { return t.is_integer() || t.is_real() || t.id() == TypeId::Boolean; }

// ---- kernels ----------------------------------------------------------------

template <class Ids>
std::vector<std::uint64_t> count_valid(Valid valid, std::size_t n, Ids ids, std::size_t ng) {
  std::vector<std::uint64_t> out(ng, 0);
  if (valid.empty()) {
    for (std::size_t i = 0; i < n; ++i) ++out[ids[i]];
  } else {
    // Adds the flag itself instead of branching, so valid entries must be marked with exactly 1.
    // `n` is passed separately because the validity span may be empty while the column is not.
    for (std::size_t i = 0; i < n; ++i) out[ids[i]] += valid[i];
  }
  return out;
}

template <class T, class Ids>
std::vector<std::int64_t> sum_ints(std::span<const T> v, Valid valid, Ids ids, std::size_t ng) {
  std::vector<std::int64_t> out(ng, 0);
  const std::size_t n = v.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (!valid.empty() && !valid[i]) continue;
    if constexpr (std::is_same_v<T, std::uint64_t>) {
      // Tested before the cast below, which would turn a UInt64 value above the Int64 maximum into
      // a negative number and give a wrong sum without an overflow.
      if (v[i] > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        throw OverflowError("sum does not fit in Int64");
      }
    }
    std::int64_t& s = out[ids[i]];
    // The running total is checked at each step, so the order of rows matters: the Int64 maximum
    // followed by 1 and -1 throws, although the full sum would fit.
    if (__builtin_add_overflow(s, static_cast<std::int64_t>(v[i]), &s)) throw OverflowError("sum does not fit in Int64");
  }
  return out;
}

// Groups without a valid entry keep 0.0, which `do_sum` returns as the sum and `group_means`
// divides only if the count is positive.
template <class T, class Ids>
std::vector<double> sum_reals(std::span<const T> v, Valid valid, Ids ids, std::size_t ng) {
  std::vector<double> out(ng, 0.0);
  const std::size_t n = v.size();
  if (valid.empty()) {
    for (std::size_t i = 0; i < n; ++i) out[ids[i]] += static_cast<double>(v[i]);
  } else {
    // A null entry's physical value is unspecified: select 0 rather than multiply.
    for (std::size_t i = 0; i < n; ++i) out[ids[i]] += valid[i] ? static_cast<double>(v[i]) : 0.0;
  }
  return out;
}

// A 128-bit accumulator: a group of 64-bit integers sums exactly before the
// one rounding to double, so large values that cancel leave no error behind.
__extension__ using Wide = __int128;

/// Per-group means: integers summed exactly then divided once; reals summed
/// in double. Groups without a valid entry get 0 (the caller marks them null).
template <class T, class Ids>
std::vector<double> group_means(std::span<const T> v, Valid valid, Ids ids, const std::vector<std::uint64_t>& cnt) {
  const std::size_t ng = cnt.size();
  std::vector<double> out;
  if constexpr (std::is_integral_v<T>) {
    std::vector<Wide> sums(ng, 0);
    const std::size_t n = v.size();
    for (std::size_t i = 0; i < n; ++i) {
      if (!valid.empty() && !valid[i]) continue;
      sums[ids[i]] += static_cast<Wide>(v[i]);
    }
    out.resize(ng, 0.0);
    for (std::size_t g = 0; g < ng; ++g) {
      // Skips the division by zero for empty groups. `cnt` must come from `count_valid` with the
      // same validity and ids, or the sums and counts would describe different entries.
      if (cnt[g] == 0) continue;
      const auto count = static_cast<Wide>(cnt[g]);
      // Whole part exactly, then the remainder: one rounding for each term.
      const Wide q = sums[g] / count;
      const Wide r = sums[g] % count;
      // For a sum of 7 over 2 entries q is 3 and r is 1, giving 3 + 0.5. Division truncates toward
      // zero and the remainder keeps the sign, so -7 gives -3 - 0.5 and the same formula holds.
      out[g] = static_cast<double>(q) + static_cast<double>(r) / static_cast<double>(cnt[g]);
    }
  } else {
    out = sum_reals(v, valid, ids, ng);
    for (std::size_t g = 0; g < ng; ++g) out[g] = cnt[g] > 0 ? out[g] / static_cast<double>(cnt[g]) : 0.0;
  }
  return out;
}

/// Sum of squared deviations from each group's mean.
template <class T, class Ids>
std::vector<double> squared_deviations(std::span<const T> v, Valid valid, Ids ids, const std::vector<double>& mean) {
  std::vector<double> out(mean.size(), 0.0);
  const std::size_t n = v.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (!valid.empty() && !valid[i]) continue;
    const std::uint32_t g = ids[i];
    const double d = static_cast<double>(v[i]) - mean[g];
    out[g] += d * d;
  }
  return out;
}

/// Best entry per group; NaN beats every number (it propagates).
template <bool IsMax, class T, class Ids>
void extreme(std::span<const T> v, Valid valid, Ids ids, std::vector<T>& best, std::vector<std::uint8_t>& seen) {
  const std::size_t n = v.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (!valid.empty() && !valid[i]) continue;
    const std::uint32_t g = ids[i];
    const T x = v[i];
    // The first valid entry is taken without comparing. `best` starts out zero-filled, so
    // otherwise the minimum of 5 and 7 would come out as 0.
    if (!seen[g]) {
      best[g] = x;
      seen[g] = 1;
      continue;
    }
    if constexpr (std::is_floating_point_v<T>) {
      // Only NaN differs from itself. Once stored it stays, because the comparison below is false
      // whenever one side is NaN.
      if (x != x) {
        best[g] = x;
        continue;
      }
    }
    if (IsMax ? best[g] < x : x < best[g]) best[g] = x;
  }
}

// Counts are returned as UInt32 columns; a larger count throws here instead of being cut off by
// the cast.
std::vector<std::uint32_t> to_u32(const std::vector<std::uint64_t>& counts) {
  std::vector<std::uint32_t> out(counts.size());
  for (std::size_t g = 0; g < counts.size(); ++g) {
    if (counts[g] > std::numeric_limits<std::uint32_t>::max()) throw OverflowError("count does not fit in UInt32");
    out[g] = static_cast<std::uint32_t>(counts[g]);
  }
  return out;
}

// Sizes include null entries, unlike `count_valid`. With a single group the size is the row count
// itself, so no loop is needed.
std::vector<std::uint64_t> group_sizes(std::size_t n, OneGroup /*ids*/, std::size_t ng) {
  std::vector<std::uint64_t> out(ng, 0);
  if (ng > 0) out[0] = n;
  return out;
}
std::vector<std::uint64_t> group_sizes(std::size_t n, ByIds ids, std::size_t ng) {
  std::vector<std::uint64_t> out(ng, 0);
  for (std::size_t i = 0; i < n; ++i) ++out[ids[i]];
  return out;
}

// ---- per-kind drivers -------------------------------------------------------

template <class Ids>
Column do_sum(const Column& c, Ids ids, std::size_t ng) {
  // Groups without a valid entry sum to 0, not null. Reals give Float64, integers and Booleans
  // Int64, and a Duration keeps its own type; a column of type Null gives 0.0 for each group.
  const DataType& t = c.dtype();
  if (t.id() == TypeId::Null) return Column::from_double(std::vector<double>(ng, 0.0));
  if (t.is_real()) {
    std::vector<double> s;
    visit_numeric(c, [&](auto v) { s = sum_reals(v, c.validity(), ids, ng); });
    return Column::from_double(std::move(s));
  }
  if (is_numeric_or_bool(t) || t.id() == TypeId::Duration) {
    std::vector<std::int64_t> s;
    visit_ordered(c, [&](auto v) {
      // Real columns have already returned above, but the visitor is still compiled for float and
      // double; the condition keeps `sum_ints` from being instantiated for them.
      if constexpr (std::is_integral_v<typename decltype(v)::value_type>) s = sum_ints(v, c.validity(), ids, ng);
    });
    if (t.id() == TypeId::Duration) return Column(t, Column::Buffer(std::move(s)));
    return Column::from_int64(std::move(s));
  }
  unsupported(AggKind::Sum, t);
}

template <class Ids>
Column do_mean(const Column& c, Ids ids, std::size_t ng) {
  const DataType& t = c.dtype();
  if (t.id() == TypeId::Null) return Column::nulls(ng, DataType::Float64());
  if (!is_numeric_or_bool(t)) unsupported(AggKind::Mean, t);
  const auto cnt = count_valid(c.validity(), c.size(), ids, ng);
  std::vector<double> s;
  visit_numeric(c, [&](auto v) { s = group_means(v, c.validity(), ids, cnt); });
  std::vector<std::uint8_t> ok(ng);
  // A group with no valid entry has no mean, so the 0 that `group_means` left there is marked
  // null.
  for (std::size_t g = 0; g < ng; ++g) ok[g] = cnt[g] > 0;
  return Column::from_double(std::move(s), validity_of(std::move(ok)));
}

// Counts, means and squared deviations are computed in that order, each step needing the one
// before. For 1, 3, 5 the mean is 3 and the squares add up to 8; with `ddof` 1 the variance is 8 /
// 2 = 4 and the standard deviation 2.
template <class Ids>
Column do_var(const Column& c, Ids ids, std::size_t ng, bool root, int ddof) {
  const DataType& t = c.dtype();
  if (t.id() == TypeId::Null) return Column::nulls(ng, DataType::Float64());
  if (!is_numeric_or_bool(t)) unsupported(root ? AggKind::Std : AggKind::Var, t);
  const auto cnt = count_valid(c.validity(), c.size(), ids, ng);
  std::vector<double> mean;
  visit_numeric(c, [&](auto v) { mean = group_means(v, c.validity(), ids, cnt); });
  std::vector<double> m2;
  visit_numeric(c, [&](auto v) { m2 = squared_deviations(v, c.validity(), ids, mean); });
  std::vector<std::uint8_t> ok(ng);
  // The cast relies on `check_options` having refused a negative `ddof`, which would turn into a
  // huge unsigned number.
  const auto d = static_cast<std::uint64_t>(ddof);
  for (std::size_t g = 0; g < ng; ++g) {
    // A group needs more valid entries than `ddof`, otherwise its result is null: one entry with
    // `ddof` 1 has no variance. The test also keeps the unsigned subtraction below from wrapping
    // around.
    ok[g] = cnt[g] > d;
    if (!ok[g]) {
      m2[g] = 0.0;
      continue;
    }
    const double var = m2[g] / static_cast<double>(cnt[g] - d);
    m2[g] = root ? std::sqrt(var) : var;
  }
  return Column::from_double(std::move(m2), validity_of(std::move(ok)));
}

/// Row index of the smallest (largest) text per group, or -1.
template <bool IsMax, class Ids>
std::vector<std::int64_t> best_text_rows(const Column& c, Ids ids, std::size_t ng) {
  std::vector<std::int64_t> best(ng, -1);
  const auto valid = c.validity();
  const std::size_t n = c.size();
  // Both directions are strict, so among equal texts the earliest row is kept.
  auto better = [](auto a, auto b) { return IsMax ? b < a : a < b; };  // a better than b
  if (c.dtype().id() == TypeId::String) {
    const StringData& s = c.strings();
    for (std::size_t i = 0; i < n; ++i) {
      if (!valid.empty() && !valid[i]) continue;
      std::int64_t& b = best[ids[i]];
      if (b < 0 || better(s.at(i), s.at(static_cast<std::size_t>(b)))) b = static_cast<std::int64_t>(i);
    }
    return best;
  }
  // Categorical: lexical order of the texts; Enum: the declared order of its categories.
  const DictData& d = c.dict();
  // Entries are compared by the rank of their code, so texts are compared only while the
  // dictionary is sorted and not once per row. The ranks start as the codes themselves, which
  // already is the declared order of an Enum.
  const std::size_t dn = d.dictionary ? d.dictionary->size() : 0;
  std::vector<std::uint32_t> rank(dn);
  std::iota(rank.begin(), rank.end(), 0u);
  if (c.dtype().id() == TypeId::Categorical) {
    std::vector<std::uint32_t> order(dn);
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return (*d.dictionary)[a] < (*d.dictionary)[b]; });
    // Inverts the sorted order. For the dictionary ("b", "a") `order` is (1, 0), so code 0 gets
    // rank 1 and code 1 rank 0, and "a" comes before "b".
    for (std::uint32_t r = 0; r < dn; ++r) rank[order[r]] = r;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!valid.empty() && !valid[i]) continue;
    // Guards the lookup in `rank` below. The code of the current best row needs no new test, as
    // that row passed this one earlier; codes of null entries are skipped and never looked up.
    if (d.codes[i] >= dn) throw RuntimeError("categorical code out of range of its dictionary");
    std::int64_t& b = best[ids[i]];
    if (b < 0 || better(rank[d.codes[i]], rank[d.codes[static_cast<std::size_t>(b)]])) {
      b = static_cast<std::int64_t>(i);
    }
  }
  return best;
}

template <bool IsMax, class Ids>
Column do_extreme(const Column& c, Ids ids, std::size_t ng) {
  const DataType& t = c.dtype();
  const AggKind kind = IsMax ? AggKind::Max : AggKind::Min;
  switch (t.id()) {
    case TypeId::Null:
      return Column::nulls(ng, t);
    case TypeId::String:
    case TypeId::Categorical:
    case TypeId::Enum: {
      if (c.size() == 0) return Column::nulls(ng, t);
      const auto rows = best_text_rows<IsMax>(c, ids, ng);
      // Taking rows from the source column keeps its type and dictionary; a group still at -1
      // becomes null.
      return c.take_or_null(rows);
    }
    case TypeId::Object:
      unsupported(kind, t);
    default:
      break;
  }
  if (!is_numeric_or_bool(t) && !t.is_temporal()) unsupported(kind, t);
  Column result;
  visit_ordered(c, [&](auto v) {
    using T = typename decltype(v)::value_type;
    std::vector<T> best(ng, T{});
    std::vector<std::uint8_t> seen(ng, 0);
    extreme<IsMax>(v, c.validity(), ids, best, seen);
    // `seen` doubles as the validity: a group that never met a valid entry is null, and the zero
    // left in `best` stays hidden.
    result = Column(t, Column::Buffer(std::move(best)), validity_of(std::move(seen)));
  });
  return result;
}

// Expects at least one entry, sorted and free of NaN; with `n` at 0 the subtraction would wrap
// around. For 10, 20, 30, 40 and q = 0.25 the position h is 0.75, between entries 0 and 1: Lower
// gives 10, Higher 20, Nearest 20, Midpoint 15 and Linear 17.5.
double quantile_of_sorted(const double* x, std::size_t n, double q, QuantileMethod m) {
  const double h = q * static_cast<double>(n - 1);
  const auto last = static_cast<double>(n - 1);
  const auto lo = static_cast<std::size_t>(std::clamp(std::floor(h), 0.0, last));
  const auto hi = static_cast<std::size_t>(std::clamp(std::ceil(h), 0.0, last));
  switch (m) {
    case QuantileMethod::Nearest:
      // Halves round away from zero: position 1.5 takes entry 2.
      return x[static_cast<std::size_t>(std::clamp(std::round(h), 0.0, last))];
    case QuantileMethod::Lower:
      return x[lo];
    case QuantileMethod::Higher:
      return x[hi];
    case QuantileMethod::Midpoint:
      return lo == hi ? x[lo] : (x[lo] + x[hi]) / 2.0;
    case QuantileMethod::Linear:
      // An exact position returns the entry itself. Interpolating there would compute infinity
      // minus infinity for an infinite entry and give NaN.
      return lo == hi ? x[lo] : x[lo] + (h - static_cast<double>(lo)) * (x[hi] - x[lo]);
  }
  return x[lo];
}

template <class Ids>
Column do_quantile(const Column& c, Ids ids, std::size_t ng, const AggOptions& opt) {
  const DataType& t = c.dtype();
  if (t.id() == TypeId::Null) return Column::nulls(ng, DataType::Float64());
  if (!is_numeric_or_bool(t)) unsupported(AggKind::Quantile, t);
  const auto valid = c.validity();
  const std::size_t n = c.size();
  const auto cnt = count_valid(valid, n, ids, ng);
  // Valid entries as reals, laid out group after group (a counting sort by group).
  std::vector<std::size_t> offset(ng + 1, 0);
  // Running totals of the counts mark where each group's slice starts: counts of 2, 0 and 3 give
  // offsets 0, 2, 2 and 5. The last one is the number of valid entries and sizes the buffer.
  for (std::size_t g = 0; g < ng; ++g) offset[g + 1] = offset[g] + cnt[g];
  std::vector<double> buf(offset[ng]);
  {
    // Write cursors, one per group, that advance as entries are placed. They are a copy because
    // `offset` is needed unchanged to find the slices afterwards.
    std::vector<std::size_t> pos(offset.begin(), offset.end() - 1);
    visit_numeric(c, [&](auto v) {
      for (std::size_t i = 0; i < n; ++i) {
        if (!valid.empty() && !valid[i]) continue;
        buf[pos[ids[i]]++] = static_cast<double>(v[i]);
      }
    });
  }
  std::vector<double> out(ng, 0.0);
  std::vector<std::uint8_t> ok(ng, 0);
  for (std::size_t g = 0; g < ng; ++g) {
    double* first = buf.data() + offset[g];
    const std::size_t k = cnt[g];
    if (k == 0) continue;
    ok[g] = 1;
    // Handled before sorting, since NaN breaks the ordering `std::sort` requires. A group
    // containing one gets NaN as its quantile, just as NaN wins in `extreme`.
    if (std::any_of(first, first + k, [](double x) { return x != x; })) {
      out[g] = std::numeric_limits<double>::quiet_NaN();
      continue;
    }
    std::sort(first, first + k);
    out[g] = quantile_of_sorted(first, k, opt.quantile, opt.method);
  }
  return Column::from_double(std::move(out), validity_of(std::move(ok)));
}

// Picks the row by position alone, so a null in the first or last place is returned as null and
// not skipped.
template <class Ids>
Column do_first_last(const Column& c, Ids ids, std::size_t ng, bool last) {
  const std::size_t n = c.size();
  if (n == 0) return Column::nulls(ng, c.dtype());
  std::vector<std::int64_t> rows(ng, -1);
  if (last) {
    for (std::size_t i = 0; i < n; ++i) rows[ids[i]] = static_cast<std::int64_t>(i);
  } else {
    // Walks backwards so that the last write to each group is its earliest row. The decrement sits
    // in the condition because an unsigned `i` could never fall below 0 to end the loop.
    for (std::size_t i = n; i-- > 0;) rows[ids[i]] = static_cast<std::int64_t>(i);
  }
  return c.take_or_null(rows);
}

std::vector<std::uint32_t> distinct_counts(const Column& c, OneGroup /*ids*/, std::size_t ng) {
  return std::vector<std::uint32_t>(ng, detail::factorize(c).cardinality());
}
// The column is factorized once as a whole, then the distinct codes are counted inside each group;
// this avoids factorizing each group separately.
std::vector<std::uint32_t> distinct_counts(const Column& c, ByIds ids, std::size_t ng) {
  const detail::Codes codes = detail::factorize(c);
  return detail::distinct_per_group(std::span<const std::uint32_t>(ids.p, c.size()), ng, codes.codes,
                                    codes.cardinality());
}

void check_options(AggKind kind, const AggOptions& opt) {
  if ((kind == AggKind::Var || kind == AggKind::Std) && opt.ddof < 0) {
    throw ValueError("ddof must be non-negative, got " + std::to_string(opt.ddof));
  }
  // Written as a negated range test so that NaN, for which both comparisons are false, is refused
  // as well.
  if (kind == AggKind::Quantile && !(opt.quantile >= 0.0 && opt.quantile <= 1.0)) {
    throw ValueError("quantile must be between 0 and 1, got " + format_real(opt.quantile));
  }
}

template <class Ids>
Column reduce(const Column& c, Ids ids, std::size_t ng, AggKind kind, const AggOptions& opt) {
  // Runs before any driver, as `do_var` and `do_quantile` depend on these limits. Options that do
  // not concern the requested kind are not looked at.
  check_options(kind, opt);
  const std::size_t n = c.size();
  switch (kind) {
    case AggKind::Sum:
      return do_sum(c, ids, ng);
    case AggKind::Mean:
      return do_mean(c, ids, ng);
    case AggKind::Min:
      return do_extreme<false>(c, ids, ng);
    case AggKind::Max:
      return do_extreme<true>(c, ids, ng);
    case AggKind::Var:
      return do_var(c, ids, ng, false, opt.ddof);
    case AggKind::Std:
      return do_var(c, ids, ng, true, opt.ddof);
    case AggKind::Count:
      return Column::from_uint32(to_u32(count_valid(c.validity(), n, ids, ng)));
    case AggKind::Len:
      return Column::from_uint32(to_u32(group_sizes(n, ids, ng)));
    case AggKind::NullCount: {
      auto sizes = group_sizes(n, ids, ng);
      // Nulls are the group size minus the valid entries. In a column of type Null the size
      // already is the answer, so the subtraction is skipped.
      if (c.dtype().id() != TypeId::Null) {
        const auto cnt = count_valid(c.validity(), n, ids, ng);
        for (std::size_t g = 0; g < ng; ++g) sizes[g] -= cnt[g];
      }
      return Column::from_uint32(to_u32(sizes));
    }
    case AggKind::NUnique:
      return Column::from_uint32(distinct_counts(c, ids, ng));
    case AggKind::First:
      return do_first_last(c, ids, ng, false);
    case AggKind::Last:
      return do_first_last(c, ids, ng, true);
    case AggKind::Quantile:
      return do_quantile(c, ids, ng, opt);
  }
  throw ValueError("unknown aggregate");
}

}  // namespace

Column aggregate(const Column& values, AggKind kind, const AggOptions& options) {
  // The group count is fixed at 1, so an empty column still gives one row: a sum of 0, a count of
  // 0, or a null mean.
  return reduce(values, OneGroup{}, 1, kind, options);
}

Groups group_rows(std::span<const Column* const> keys) {
  if (keys.empty()) throw ValueError("grouping needs at least one key column");
  // The first pass tests `keys[0]` for null before its size is read, so the comparison of lengths
  // is valid from the start.
  for (const Column* k : keys) {
    if (k == nullptr) throw ValueError("grouping got a null key column");
    if (k->size() != keys[0]->size()) throw ValueError("key columns differ in length");
  }
  detail::Codes acc = detail::factorize(*keys[0]);
  // Folds in one key column at a time: two rows share a group only if they agree on every key so
  // far. The lengths were compared above because the codes are combined row by row.
  for (std::size_t j = 1; j < keys.size(); ++j) detail::combine_codes(acc, detail::factorize(*keys[j]));
  return Groups{std::move(acc.codes), std::move(acc.first)};
}

Column aggregate_groups(const Column& values, const Groups& groups, AggKind kind, const AggOptions& options) {
  const std::size_t n = values.size();
  if (groups.ids.size() != n) {
    throw ValueError("the groups cover " + std::to_string(groups.ids.size()) + " rows but the column has " +
                     std::to_string(n));
  }
  const std::size_t ng = groups.count();
  std::uint32_t top = 0;
  for (const std::uint32_t g : groups.ids) top = std::max(top, g);
  // This one check on the largest id stands in for a bounds test on each access in the kernels.
  // Without rows `top` stays 0 and there may be 0 groups, which is valid, hence the test on `n`.
  if (n > 0 && top >= ng) {
    throw IndexError("group id " + std::to_string(top) + " out of range for " + std::to_string(ng) + " groups");
  }
  return reduce(values, ByIds{groups.ids.data()}, ng, kind, options);
}

// These names also appear in the error text of `unsupported`. The return after the switch covers a
// value outside the enumerators.
const char* agg_kind_name(AggKind kind) noexcept {
  switch (kind) {
    case AggKind::Sum: return "sum";
    case AggKind::Mean: return "mean";
    case AggKind::Min: return "min";
    case AggKind::Max: return "max";
    case AggKind::Var: return "var";
    case AggKind::Std: return "std";
    case AggKind::Count: return "count";
    case AggKind::NullCount: return "null_count";
    case AggKind::NUnique: return "n_unique";
    case AggKind::First: return "first";
    case AggKind::Last: return "last";
    case AggKind::Quantile: return "quantile";
    case AggKind::Len: return "len";
  }
  return "aggregate";
}

}  // namespace oru::frame
