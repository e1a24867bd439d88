/*
 * Turns row labels into dense integer codes numbered in ascending label order, so that later
 * passes can index arrays by code instead of comparing values. Rows are first coded in order of
 * appearance, then renumbered through a sort by compare_labels. Several columns are factorised
 * separately and merged in combine_labels, which packs the part codes into one 64-bit key when the
 * product of the level counts fits, and otherwise groups tuples of values through
 * factorize_labels. sum_by_code then uses such codes to add row values into their groups.
 */
#include "engine/weighting/labels.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <unordered_map>

#include "oru/exceptions.hpp"

namespace oru::engine::weighting {

namespace {

// Kinds that share a rank are compared by content: booleans, integers and reals by value, tuples
// and lists element by element. Different ranks settle the order before any content is read.
int kind_rank(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return 0;
    case Value::Kind::Bool:
    case Value::Kind::Int:
    case Value::Kind::Real: return 1;
    case Value::Kind::Text: return 2;
    case Value::Kind::Tuple:
    case Value::Kind::List: return 3;
    case Value::Kind::Dict: return 4;
  }
  return 4;
}

// Two operands that are not real are compared as 64-bit integers, since doubles would merge
// neighbours above 2^53 such as 9007199254740992 and 9007199254740993.
int compare_numbers(const Value& a, const Value& b) {
  if (!a.is_real() && !b.is_real()) {
    const std::int64_t x = a.as_int();
    const std::int64_t y = b.as_int();
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  const double x = a.as_real();
  const double y = b.as_real();
  const bool nx = std::isnan(x);
  const bool ny = std::isnan(y);
  // Without this branch both comparisons below would be false for NaN, which would then tie with
  // every number and break the strict weak ordering that std::stable_sort requires.
  if (nx || ny) return nx == ny ? 0 : (nx ? 1 : -1);
  return x < y ? -1 : (x > y ? 1 : 0);
}

/// Codes renumbered so that they follow the ascending order of their levels.
DomainLabels sorted_from_first(std::vector<std::uint32_t> first_codes, std::vector<Value> first_levels) {
  const std::size_t k = first_levels.size();
  std::vector<std::uint32_t> order(k);
  std::iota(order.begin(), order.end(), 0U);
  // Positions are sorted rather than the levels, because the old code of each level is still
  // needed to renumber the rows.
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return compare_labels(first_levels[a], first_levels[b]) < 0;
  });
  std::vector<std::uint32_t> rank(k);
  DomainLabels out;
  out.levels.reserve(k);
  for (std::size_t j = 0; j < k; ++j) {
    // rank inverts order, from old code to new. First levels {b, c, a} give order {2, 0, 1} and
    // rank {1, 2, 0}, so row codes 0, 1, 2 become 1, 2, 0.
    rank[order[j]] = static_cast<std::uint32_t>(j);
    out.levels.push_back(std::move(first_levels[order[j]]));
  }
  for (auto& c : first_codes) c = rank[c];
  out.codes = std::move(first_codes);
  return out;
}

}  // namespace

int compare_labels(const Value& a, const Value& b) {
  const int ra = kind_rank(a);
  const int rb = kind_rank(b);
  if (ra != rb) return ra < rb ? -1 : 1;
  switch (ra) {
    case 0: return 0;
    case 1: return compare_numbers(a, b);
    case 2: {
      const int c = a.as_text().compare(b.as_text());
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case 3: {
      const auto& x = a.items();
      const auto& y = b.items();
      const std::size_t m = std::min(x.size(), y.size());
      for (std::size_t i = 0; i < m; ++i)
        if (const int c = compare_labels(x[i], y[i]); c != 0) return c;
      // When one sequence is a prefix of the other, the shorter comes first: (1, 2) before (1, 2,
      // 0).
      return x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
    }
    default: {
      const std::string sa = a.repr();
      const std::string sb = b.repr();
      return sa < sb ? -1 : (sa > sb ? 1 : 0);
    }
  }
}

DomainLabels factorize_labels(std::span<const Value> values) {
  // NaN equals nothing under Value equality; one NaN label is one group here.
  std::unordered_map<Value, std::uint32_t, ValueHash> index;
  std::vector<std::uint32_t> codes(values.size());
  std::vector<Value> levels;
  std::uint32_t nan_code = UINT32_MAX;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const Value& v = values[i];
    if (v.is_real() && std::isnan(v.as_real())) {
      if (nan_code == UINT32_MAX) {
        nan_code = static_cast<std::uint32_t>(levels.size());
        levels.push_back(v);
      }
      codes[i] = nan_code;
      continue;
    }
    // emplace leaves an existing entry alone, so the proposed code takes effect only for a new
    // label and it->second is the right code either way.
    auto [it, inserted] = index.emplace(v, static_cast<std::uint32_t>(levels.size()));
    if (inserted) levels.push_back(v);
    codes[i] = it->second;
  }
  return sorted_from_first(std::move(codes), std::move(levels));
}

DomainLabels factorize_label_rows(const std::vector<std::vector<Value>>& columns) {
  std::vector<DomainLabels> parts;
  parts.reserve(columns.size());
  for (const auto& c : columns) parts.push_back(factorize_labels(c));
  // The pointers refer to elements of parts, so they are taken once parts is complete and no
  // longer reallocates.
  std::vector<const DomainLabels*> ptrs;
  for (const auto& p : parts) ptrs.push_back(&p);
  return combine_labels(ptrs);
}

DomainLabels combine_labels(const std::vector<const DomainLabels*>& parts) {
  if (parts.empty()) return {};
  const std::size_t n = parts.front()->n_rows();
  for (const DomainLabels* p : parts)
    if (p->n_rows() != n) throw ValueError("Label columns must have the same length.");
  // Mixed-radix keys keep the lexicographic order of the parts' codes.
  bool fits = true;
  std::uint64_t prod = 1;
  for (const DomainLabels* p : parts) {
    // A part without levels counts as radix 1, which keeps the divisions by k here and in the
    // decoding defined.
    const auto k = static_cast<std::uint64_t>(std::max<std::size_t>(1, p->n_groups()));
    // Dividing the limit instead of multiplying first means the test itself cannot overflow; prod
    // stays at or below 2^62.
    if (prod > (std::uint64_t{1} << 62) / k) {
      fits = false;
      break;
    }
    prod *= k;
  }
  std::vector<std::uint32_t> codes(n);
  std::vector<std::vector<std::uint32_t>> combos;  // part codes of each new code
  if (fits) {
    std::vector<std::uint64_t> keys(n, 0);
    for (const DomainLabels* p : parts) {
      const auto k = static_cast<std::uint64_t>(std::max<std::size_t>(1, p->n_groups()));
      // The first part is the most significant digit. With 3 and 4 levels, part codes (2, 1) give
      // 2 * 4 + 1 = 9.
      for (std::size_t i = 0; i < n; ++i) keys[i] = keys[i] * k + p->codes[i];
    }
    std::unordered_map<std::uint64_t, std::uint32_t> index;
    std::vector<std::uint64_t> distinct;
    for (std::size_t i = 0; i < n; ++i) {
      auto [it, inserted] = index.emplace(keys[i], static_cast<std::uint32_t>(distinct.size()));
      if (inserted) distinct.push_back(keys[i]);
      codes[i] = it->second;
    }
    std::vector<std::uint32_t> order(distinct.size());
    std::iota(order.begin(), order.end(), 0U);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return distinct[a] < distinct[b]; });
    std::vector<std::uint32_t> rank(distinct.size());
    for (std::size_t j = 0; j < order.size(); ++j) rank[order[j]] = static_cast<std::uint32_t>(j);
    for (auto& c : codes) c = rank[c];
    DomainLabels out;
    out.levels.reserve(order.size());
    for (const std::uint32_t o : order) {
      std::uint64_t key = distinct[o];
      std::vector<Value> items(parts.size());
      // Digits come off from the last part backwards: key 9 with radices 3 and 4 gives 9 % 4 = 1,
      // then 9 / 4 = 2 for the first part.
      for (std::size_t j = parts.size(); j-- > 0;) {
        const auto k = static_cast<std::uint64_t>(std::max<std::size_t>(1, parts[j]->n_groups()));
        items[j] = parts[j]->levels[static_cast<std::size_t>(key % k)];
        key /= k;
      }
      out.levels.push_back(Value::tuple(std::move(items)));
    }
    out.codes = std::move(codes);
    return out;
  }
  // Too many combinations for one integer key: group by the tuples themselves.
  std::vector<Value> tuples(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<Value> items;
    items.reserve(parts.size());
    for (const DomainLabels* p : parts) items.push_back(p->levels[p->codes[i]]);
    tuples[i] = Value::tuple(std::move(items));
  }
  return factorize_labels(tuples);
}

std::vector<double> sum_by_code(std::span<const double> values, CodeSpan codes, std::size_t n_groups) {
  if (values.size() != code_count(codes)) throw ValueError("Values and group codes must have the same length.");
  std::vector<double> out(n_groups, 0.0);
  // The code width is resolved once, outside the row loop. Groups without rows keep 0.0, and a
  // code out of range throws before anything is written through it.
  std::visit(
      [&](auto c) {
        for (std::size_t i = 0; i < values.size(); ++i) {
          const std::size_t g = c[i];
          if (g >= n_groups) throw IndexError("Group code out of range.");
          out[g] += values[i];
        }
      },
      codes);
  return out;
}

CodeSpan CompactLabels::code_span() const noexcept {
  // The span refers to the storage of codes, so it is valid only while this object lives and its
  // codes are not reallocated.
  return std::visit([](const auto& v) -> CodeSpan { return std::span(v.data(), v.size()); }, codes);
}

std::size_t code_count(const CodeSpan& codes) noexcept {
  return std::visit([](auto c) { return c.size(); }, codes);
}

}  // namespace oru::engine::weighting
