// Labels and their factories, category order and indicators, group sums.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <numeric>
#include <string>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "engine/estimation/taylor_internal.hpp"
#include "oru/utils/checks.hpp"

namespace oru::engine::estimation {

namespace detail {

namespace {

// Marks a free slot, so it can never serve as an id. check_count keeps every id handed out by the
// Labels factories below it.
constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();

// Spreads the key's high bits into the low ones, which are the bits the slot mask keeps. Whole
// numbers stored as doubles need this: 1.0 and 2.0 differ only in their top bits and would
// otherwise start probing at the same slot. Each step is invertible, so distinct keys keep
// distinct hashes before masking.
std::uint64_t mix(std::uint64_t x) noexcept {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

}  // namespace

// The capacity is the smallest power of two that is at least 16 and at least twice `expected`, so
// the default of 16 gives 32 slots. It must be a power of two because `cap - 1` serves as a bit
// mask in place of a modulo.
FlatIdMap::FlatIdMap(std::size_t expected) {
  std::size_t cap = 16;
  while (cap < expected * 2) cap <<= 1;
  keys_.assign(cap, 0);
  ids_.assign(cap, kEmpty);
  mask_ = cap - 1;
}

void FlatIdMap::grow() {
  std::vector<std::uint64_t> keys(keys_.size() * 2, 0);
  std::vector<std::uint32_t> ids(ids_.size() * 2, kEmpty);
  const std::size_t mask = keys.size() - 1;
  // Slots depend on the mask, so every entry is probed afresh in the larger table. The old keys
  // are distinct, hence no equality test, and size_ stays as it was.
  for (std::size_t s = 0; s < keys_.size(); ++s) {
    if (ids_[s] == kEmpty) continue;
    std::size_t j = mix(keys_[s]) & mask;
    while (ids[j] != kEmpty) j = (j + 1) & mask;
    keys[j] = keys_[s];
    ids[j] = ids_[s];
  }
  keys_.swap(keys);
  ids_.swap(ids);
  mask_ = mask;
}

// Probes linearly from the key's hashed slot until it meets the key or a free slot. The key is
// stored beside the id because the id alone marks occupancy: a key of 0 is a valid key. `next`
// must not be kEmpty, or the filled slot would still read as free.
std::uint32_t FlatIdMap::find_or_insert(std::uint64_t key, std::uint32_t next) {
  std::size_t j = mix(key) & mask_;
  while (ids_[j] != kEmpty) {
    if (keys_[j] == key) return ids_[j];
    j = (j + 1) & mask_;
  }
  keys_[j] = key;
  ids_[j] = next;
  // Doubling once more than half the slots are taken guarantees free slots, without which the
  // probe loops would not end on an absent key. With 32 slots, the 17th new key triggers growth to
  // 64.
  if (++size_ * 2 > keys_.size()) grow();
  return next;
}

void check_length(std::size_t n, std::string_view n_name, std::size_t n_other, std::string_view other_name) {
  if (n_other != n) check_same_length({NamedLength(n, n_name), NamedLength(n_other, other_name)});
}

}  // namespace detail

namespace {

using detail::FlatIdMap;

/// Sorts the first-seen distinct values and renumbers the provisional codes.
template <class V, class Less>
Labels finish(std::vector<std::uint32_t> prov, const std::vector<V>& distinct, Less less,
              const std::vector<Category>& as_levels) {
  // `order` lists the provisional ids by rank and `rank` is its inverse. Values first seen as 5,
  // 2, 9 give order 1, 0, 2 and levels 2, 5, 9; provisional codes 0, 1, 2 then become 1, 0, 2.
  // `as_levels` must run parallel to `distinct`.
  std::vector<std::uint32_t> order(distinct.size());
  std::iota(order.begin(), order.end(), 0U);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return less(distinct[a], distinct[b]); });
  std::vector<std::uint32_t> rank(distinct.size());
  std::vector<Category> levels;
  levels.reserve(distinct.size());
  for (std::size_t r = 0; r < order.size(); ++r) {
    rank[order[r]] = static_cast<std::uint32_t>(r);
    levels.push_back(as_levels[order[r]]);
  }
  // Values that were first seen in ascending order already have their final codes, which saves a
  // second pass over the records.
  bool identity = true;
  for (std::size_t r = 0; r < rank.size(); ++r) identity = identity && rank[r] == r;
  if (!identity)
    for (auto& c : prov) c = rank[c];
  return LabelsAccess::make(std::move(prov), std::move(levels));
}

// Turns a double into a key whose bit equality means "same label". NaN has many bit patterns, so
// they are all replaced by one, and every NaN record ends up under a single label.
std::uint64_t double_key(double v) noexcept {
  if (v == 0.0) v = 0.0;  // -0.0 and 0.0 are one label
  if (std::isnan(v)) v = detail::kNaN;
  return std::bit_cast<std::uint64_t>(v);
}

// There are at most n distinct labels, so refusing n at the 32-bit maximum keeps every id below
// kEmptyId.
void check_count(std::size_t n) {
  if (n >= std::numeric_limits<std::uint32_t>::max()) {
    throw ValueError(fmt::format("too many records for labels: {}", n));
  }
}

}  // namespace

Labels Labels::from(std::span<const double> values) {
  check_count(values.size());
  FlatIdMap map;
  std::vector<std::uint32_t> prov(values.size());
  std::vector<double> distinct;
  // Runs of equal values are common in sorted or grouped data.
  std::uint64_t last_key = 0;
  // Until a first value has been looked up, this sentinel disables the run shortcut. Comparing
  // keys alone would fail for a leading 0.0, whose key equals the initial last_key of 0.
  std::uint32_t last_id = detail::kEmptyId;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::uint64_t key = double_key(values[i]);
    if (last_id != detail::kEmptyId && key == last_key) {
      prov[i] = last_id;
      continue;
    }
    const auto next = static_cast<std::uint32_t>(distinct.size());
    const std::uint32_t id = map.find_or_insert(key, next);
    // Ids already in the map are below distinct.size(), so `id == next` holds exactly when the key
    // is new. The value is rebuilt from the key, so the level is the normalised one (0.0 for
    // -0.0).
    if (id == next) distinct.push_back(std::bit_cast<double>(key));
    prov[i] = id;
    last_key = key;
    last_id = id;
  }
  std::vector<Category> as_levels(distinct.begin(), distinct.end());
  return finish(std::move(prov), distinct,
                [](double a, double b) {
                  // NaN is ordered after every number. A plain `a < b` would make NaN equivalent
                  // to everything, which is not the strict weak ordering std::stable_sort
                  // requires.
                  if (std::isnan(a)) return false;
                  if (std::isnan(b)) return true;
                  return a < b;
                },
                as_levels);
}

Labels Labels::from(std::span<const std::int64_t> values) {
  check_count(values.size());
  FlatIdMap map;
  std::vector<std::uint32_t> prov(values.size());
  std::vector<std::int64_t> distinct;
  std::int64_t last = 0;
  std::uint32_t last_id = detail::kEmptyId;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (last_id != detail::kEmptyId && values[i] == last) {
      prov[i] = last_id;
      continue;
    }
    const auto next = static_cast<std::uint32_t>(distinct.size());
    // The conversion to unsigned is one to one, so negative values keep distinct keys. Sorting
    // later uses the signed values in `distinct`, not these keys.
    const std::uint32_t id = map.find_or_insert(static_cast<std::uint64_t>(values[i]), next);
    if (id == next) distinct.push_back(values[i]);
    prov[i] = id;
    last = values[i];
    last_id = id;
  }
  std::vector<Category> as_levels(distinct.begin(), distinct.end());
  return finish(std::move(prov), distinct, std::less<>(), as_levels);
}

namespace {

// The map and `distinct` hold views into the caller's texts, so no text is copied while scanning;
// `values` has to stay unchanged until the levels are built.
template <class S>
Labels labels_from_texts(std::span<const S> values) {
  check_count(values.size());
  std::unordered_map<std::string_view, std::uint32_t> map;
  std::vector<std::uint32_t> prov(values.size());
  std::vector<std::string_view> distinct;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string_view s(values[i]);
    auto [it, inserted] = map.try_emplace(s, static_cast<std::uint32_t>(distinct.size()));
    if (inserted) distinct.push_back(s);
    prov[i] = it->second;
  }
  std::vector<Category> as_levels(distinct.begin(), distinct.end());
  return finish(std::move(prov), distinct, std::less<>(), as_levels);
}

}  // namespace

Labels Labels::from(std::span<const std::string> values) { return labels_from_texts(values); }
Labels Labels::from(std::span<const std::string_view> values) { return labels_from_texts(values); }

Labels Labels::from(std::span<const Category> values) {
  check_count(values.size());
  std::unordered_map<Category, std::uint32_t, CategoryHash> map;
  std::vector<std::uint32_t> prov(values.size());
  std::vector<Category> distinct;
  // NaN labels bypass the map and share the id of the first one met, so the result does not rest
  // on how the map's equality treats NaN.
  std::uint32_t nan_id = detail::kEmptyId;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const Category& c = values[i];
    if (c.is_nan()) {
      if (nan_id == detail::kEmptyId) {
        nan_id = static_cast<std::uint32_t>(distinct.size());
        distinct.push_back(c);
      }
      prov[i] = nan_id;
      continue;
    }
    auto [it, inserted] = map.try_emplace(c, static_cast<std::uint32_t>(distinct.size()));
    if (inserted) distinct.push_back(c);
    prov[i] = it->second;
  }
  return finish(std::move(prov), distinct, CategoryLess{}, distinct);
}

// Accepts levels in any order, with duplicates or unused entries, and returns sorted, distinct,
// used ones. Levels b, a, b, c with codes 0, 2, 1 keep b, a, b; factorising those gives 1, 0, 1,
// so the result has levels a, b and codes 1, 1, 0.
Labels Labels::from_codes(std::vector<std::uint32_t> codes, std::vector<Category> levels) {
  const std::size_t L = levels.size();
  std::vector<char> used(L, 0);
  for (const std::uint32_t c : codes) {
    if (c >= L) throw ValueError(fmt::format("label code {} is not below the number of levels ({})", c, L));
    used[c] = 1;
  }
  std::vector<Category> kept;
  std::vector<std::uint32_t> kept_of(L, detail::kEmptyId);
  for (std::size_t l = 0; l < L; ++l) {
    if (!used[l]) continue;
    kept_of[l] = static_cast<std::uint32_t>(kept.size());
    kept.push_back(levels[l]);
  }
  // Merge equal levels and sort them: factorise the kept levels themselves.
  const Labels of_levels = Labels::from(std::span<const Category>(kept));
  // Unused levels keep the placeholder 0 here; it is never read, since no code refers to them.
  std::vector<std::uint32_t> remap(L, 0);
  for (std::size_t l = 0; l < L; ++l)
    if (kept_of[l] != detail::kEmptyId) remap[l] = of_levels.codes()[kept_of[l]];
  for (auto& c : codes) c = remap[c];
  return LabelsAccess::make(std::move(codes), of_levels.levels());
}

Labels _labels1d(std::span<const Labels> columns) {
  if (columns.empty()) throw ValueError("_labels1d needs at least one label column");
  const std::size_t n = columns[0].size();
  for (std::size_t j = 1; j < columns.size(); ++j) {
    if (columns[j].size() != n) {
      throw ValueError(fmt::format("label columns must share the same length: {} and {}", n, columns[j].size()));
    }
  }
  // Combine column by column: the pair (tuple so far, next label) keys in
  // lexicographic order because both codes are ranks.
  std::vector<std::uint32_t> codes(columns[0].codes().begin(), columns[0].codes().end());
  // Indexed by combined code and rebuilt for each further column, so the order of `parts` must
  // match the ranks held in `codes`.
  std::vector<std::vector<std::uint32_t>> parts;  // per combined code, its per-column codes
  parts.reserve(columns[0].n_levels());
  for (std::uint32_t l = 0; l < columns[0].n_levels(); ++l) parts.push_back({l});
  for (std::size_t j = 1; j < columns.size(); ++j) {
    const std::uint64_t L = columns[j].n_levels();
    std::vector<std::uint64_t> keys(n);
    const auto cj = columns[j].codes();
    // Since cj[i] < L, the key is unique per pair and can be split again with / and %. With L = 3
    // the pair (2, 1) becomes 7, and 7 / 3 = 2, 7 % 3 = 1. Two 32-bit factors fit in 64 bits.
    for (std::size_t i = 0; i < n; ++i) keys[i] = static_cast<std::uint64_t>(codes[i]) * L + cj[i];
    std::vector<std::uint64_t> distinct(keys);
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    std::vector<std::vector<std::uint32_t>> next_parts;
    next_parts.reserve(distinct.size());
    for (const std::uint64_t k : distinct) {
      auto p = parts[static_cast<std::size_t>(k / L)];
      p.push_back(static_cast<std::uint32_t>(k % L));
      next_parts.push_back(std::move(p));
    }
    for (std::size_t i = 0; i < n; ++i) {
      // Every key is present in `distinct`, so the lower bound is an exact hit and its index is
      // the pair's rank. Only pairs that occur get a code, which keeps the codes dense.
      codes[i] = static_cast<std::uint32_t>(std::lower_bound(distinct.begin(), distinct.end(), keys[i]) -
                                            distinct.begin());
    }
    parts = std::move(next_parts);
  }
  std::vector<Category> levels;
  levels.reserve(parts.size());
  for (const auto& p : parts) {
    std::string text = "(";
    for (std::size_t j = 0; j < p.size(); ++j) {
      if (j > 0) text += ", ";
      text += columns[j].levels()[p[j]].repr();
    }
    // A single column is written like a Python one-element tuple, with a trailing comma. The
    // levels stay in the order of their column codes rather than of these texts, so a numeric 2
    // stays ahead of 10.
    if (p.size() == 1) text += ",";
    text += ")";
    levels.emplace_back(std::move(text));
  }
  return LabelsAccess::make(std::move(codes), std::move(levels));
}

namespace detail {

std::optional<Labels> text_forms_if_mixed(const Labels& labels) {
  bool any_text = false;
  bool any_number = false;
  // Any level that is not text counts as a number here, flags included.
  for (const auto& l : labels.levels()) (l.is_text() ? any_text : any_number) = true;
  if (!(any_text && any_number)) return std::nullopt;
  std::vector<Category> texts;
  texts.reserve(labels.n_levels());
  for (const auto& l : labels.levels()) texts.emplace_back(l.str());
  // The texts run parallel to the old levels, so the old codes still index them; from_codes then
  // merges texts that became equal and sorts again.
  return Labels::from_codes(std::vector<std::uint32_t>(labels.codes().begin(), labels.codes().end()),
                            std::move(texts));
}

// The result may point into `storage`, which must therefore outlive it. When the kinds do not mix,
// `storage` is emptied and the caller's own labels are returned.
const Labels* uniform_kinds(LabelsRef labels, std::optional<Labels>& storage) {
  if (!labels) return nullptr;
  storage = text_forms_if_mixed(*labels);
  return storage ? &*storage : labels.get();
}

namespace {

/// Whether `s` reads as an optional sign followed by digits with an optional
/// fraction, or by a point and digits.
bool numeric_looking(std::string_view s) {
  // The whole text must match: "-1.25" and ".5" pass, while "5.", "1e3" and the empty text do not.
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  auto digits = [&] {
    const std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > start;
  };
  if (i < s.size() && s[i] == '.') {
    ++i;
    return digits() && i == s.size();
  }
  if (!digits()) return false;
  if (i == s.size()) return true;
  if (s[i] != '.') return false;
  ++i;
  return digits() && i == s.size();
}

std::string_view strip(std::string_view s) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// Rank 0 holds numbers, rank 1 texts that read as numbers, rank 2 other texts. Ranks 0 and 1
// compare by `number`, rank 2 by `text`; the unused field keeps its default.
struct SortKey {
  int rank = 0;
  double number = 0.0;
  std::string text{};
};

// The rank outweighs the value, so the number 10 precedes the text "9", which precedes "b". Flags
// are keyed by the words "True" and "False", which places False first.
SortKey sort_key(const Category& c) {
  if (c.kind() == Category::Kind::Int || c.kind() == Category::Kind::Real) return {0, c.as_real(), {}};
  std::string s = c.kind() == Category::Kind::Bool ? (c.as_bool() ? "True" : "False") : c.as_text();
  std::string_view t = strip(s);
  if (numeric_looking(t)) {
    // std::from_chars accepts a minus sign but no leading plus. A text whose number is out of
    // range fails the conversion and falls through to rank 2.
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    double v = 0.0;
    const auto res = std::from_chars(t.data(), t.data() + t.size(), v);
    if (res.ec == std::errc() && res.ptr == t.data() + t.size()) return {1, v, {}};
  }
  return {2, 0.0, std::move(s)};
}

// Comparing `number` directly is a valid ordering only without NaN; categorise refuses NaN before
// it builds any key.
bool key_less(const SortKey& a, const SortKey& b) {
  if (a.rank != b.rank) return a.rank < b.rank;
  if (a.rank < 2) return a.number < b.number;
  return a.text < b.text;
}

}  // namespace

// Works per level rather than per record: levels are normalised and merged into categories, the
// categories are sorted, and the two mappings are chained into one column per level. Records are
// read only to find the order of first occurrence.
Categorised categorise(const Labels& labels, const Category& prop_positive, bool ensure_positive_first) {
  const std::size_t n = labels.size();
  const std::size_t L = labels.n_levels();
  const auto codes = labels.codes();

  // Levels in order of first occurrence.
  std::vector<std::uint32_t> first_order;
  first_order.reserve(L);
  {
    std::vector<char> seen(L, 0);
    // Stops as soon as every level has been seen, which is often long before the last record.
    for (std::size_t i = 0; i < n && first_order.size() < L; ++i) {
      if (!seen[codes[i]]) {
        seen[codes[i]] = 1;
        first_order.push_back(codes[i]);
      }
    }
  }
  // Normalise every level and merge equal ones; the first occurrence gives
  // the category its kind.
  std::vector<Category> cats;
  std::vector<std::uint32_t> cat_of_level(L, 0);
  std::unordered_map<Category, std::uint32_t, CategoryHash> index;
  for (const std::uint32_t l : first_order) {
    Category norm = to_stringnumber(labels.levels()[l]);
    if (norm.is_nan()) throw ValueError("Categories cannot be formed from NaN values.");
    auto [it, inserted] = index.try_emplace(norm, static_cast<std::uint32_t>(cats.size()));
    if (inserted) cats.push_back(std::move(norm));
    cat_of_level[l] = it->second;
  }
  // Stable sort on the category key.
  std::vector<SortKey> keys;
  keys.reserve(cats.size());
  for (const auto& c : cats) keys.push_back(sort_key(c));
  std::vector<std::uint32_t> order(cats.size());
  std::iota(order.begin(), order.end(), 0U);
  // Different categories can have equal keys, as the texts "1" and "1.0" do; stability then keeps
  // them in order of first occurrence.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return key_less(keys[a], keys[b]); });
  if (ensure_positive_first) {
    const Category pos = to_stringnumber(prop_positive);
    // A positive category that does not occur is no error: the sorted order is simply left alone.
    const auto it = std::find_if(order.begin(), order.end(), [&](std::uint32_t c) { return cats[c] == pos; });
    if (it != order.end()) {
      // The category keeps its own kind: a flag stays a flag (True before False).
      const std::uint32_t c = *it;
      // The index was copied out first because erase invalidates the iterator. The other
      // categories keep their relative order: 0, 1, 2 with positive 1 becomes 1, 0, 2.
      order.erase(it);
      order.insert(order.begin(), c);
      if (cats[c].kind() != Category::Kind::Bool) cats[c] = pos;
    }
  }
  Categorised out;
  out.categories.reserve(cats.size());
  std::vector<std::uint32_t> position(cats.size());
  for (std::size_t r = 0; r < order.size(); ++r) {
    // `position` inverts `order`, turning a category's first-seen index into its output column,
    // which col_of_level needs below.
    position[order[r]] = static_cast<std::uint32_t>(r);
    out.categories.push_back(cats[order[r]]);
  }
  out.col_of_level.assign(L, 0);
  for (std::size_t l = 0; l < L; ++l) out.col_of_level[l] = position[cat_of_level[l]];
  return out;
}

Dummies dummies_of(const Labels& labels, const Category& prop_positive, bool ensure_positive_first) {
  Categorised c = categorise(labels, prop_positive, ensure_positive_first);
  Dummies out;
  out.categories = std::move(c.categories);
  const auto codes = labels.codes();
  out.codes.resize(codes.size());
  // Normalising and sorting were done once per level, so each record costs only a table lookup.
  for (std::size_t i = 0; i < codes.size(); ++i) out.codes[i] = c.col_of_level[codes[i]];
  return out;
}

}  // namespace detail

Matrix Dummies::indicator() const {
  const std::size_t K = categories.size();
  Matrix m(codes.size(), K, 0.0);
  // The matrix is row-major, with K columns per record, and each row gets a single 1 in its
  // category's column.
  for (std::size_t i = 0; i < codes.size(); ++i) m.data[i * K + codes[i]] = 1.0;
  return m;
}

Dummies _get_dummies_and_categories(const GetDummiesArgs& args) {
  if (args.y.is_labels()) return detail::dummies_of(args.y.labels(), args.prop_positive, args.ensure_positive_first);
  // Reals are factorised first, so both kinds of input follow the same category rules.
  const Labels labels = Labels::from(args.y.reals());
  return detail::dummies_of(labels, args.prop_positive, args.ensure_positive_first);
}

// Adds each row into its group's row of the result. Values 1, 2, 4 in groups 0, 2, 0 with n_groups
// = 3 give 5, 0, 2: a group without rows stays at 0.
Matrix _sum_by_group_indices(const Matrix& values, std::span<const std::uint32_t> group_indices,
                             std::size_t n_groups) {
  if (group_indices.size() != values.rows) {
    throw ValueError(fmt::format("group_indices must have one code per row: {} codes for {} rows",
                                 group_indices.size(), values.rows));
  }
  const std::size_t k = values.cols;
  Matrix out(n_groups, k, 0.0);
  for (std::size_t i = 0; i < values.rows; ++i) {
    const std::size_t g = group_indices[i];
    // Checked before the row is added, since the index addresses `out` directly.
    if (g >= n_groups) throw ValueError(fmt::format("group index {} is not below n_groups ({})", g, n_groups));
    for (std::size_t c = 0; c < k; ++c) out.data[g * k + c] += values.data[i * k + c];
  }
  return out;
}

}  // namespace oru::engine::estimation
