// The sample record: construction, hash, finite-population correction,
// properties and the in-place setters.
#include "oru/core/design_changes.hpp"
#include "oru/core/sample.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>

#include "core/sample_fpc.hpp"
#include "core/sample_groups.hpp"
#include "core/sample_internals.hpp"
#include "frame/detail/keys.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/aggregate.hpp"
#include "oru/frame/cast.hpp"
#include "oru/frame/errors.hpp"

namespace oru {

namespace {

/// Every NaN of a real column becomes a null; other columns stay shared.
frame::DataFrame nan_to_null(const frame::DataFrame& df) {
  // Starts as a copy of the table and replaces only the columns that need it. The loop walks df,
  // not out, so replacing a column does not disturb it.
  frame::DataFrame out = df;
  for (const frame::Series& s : df.series()) {
    const frame::Column& c = s.column();
    if (!c.dtype().is_real()) continue;
    const std::size_t n = c.size();
    // Generic over the element type, because the values must be read as double or float according
    // to the column's dtype.
    auto rebuild = [&](auto values) {
      std::size_t first_nan = n;
      for (std::size_t i = 0; i < n; ++i) {
        // A NaN beneath an existing null does not count, since that row is null already. A column
        // with no other NaN returns early and stays shared.
        if (std::isnan(values[i]) && c.is_valid(i)) {
          first_nan = i;
          break;
        }
      }
      if (first_nan == n) return;
      // Starts with every row valid and then takes over the old mask; an empty mask means that the
      // column had no nulls, so there is nothing to copy.
      frame::Validity valid(n, 1);
      const auto old = c.validity();
      if (!old.empty()) std::copy(old.begin(), old.end(), valid.begin());
      // Rows before first_nan need no second look. The values 1, NaN, 3 end with the mask 1, 0, 1;
      // the stored values themselves are not touched.
      for (std::size_t i = first_nan; i < n; ++i) {
        if (std::isnan(values[i])) valid[i] = 0;
      }
      out = out.with_column(frame::Series(s.name(), c.with_validity(std::move(valid))));
    };
    if (c.dtype().id() == frame::TypeId::Float64) {
      rebuild(c.values<double>());
    } else {
      rebuild(c.values<float>());
    }
  }
  return out;
}

std::string quoted(std::string_view s) { return repr_text(s); }

// Whole numbers are shown without a decimal part, so 120.0 reads 120, while 120.5 goes to
// format_real. The limit of 1e15 keeps the cast well inside the 64-bit range.
std::string number_text(double x) {
  if (std::isfinite(x) && x == std::floor(x) && std::fabs(x) < 1e15) {
    return std::to_string(static_cast<std::int64_t>(x));
  }
  return format_real(x);
}

/// The text a category key is looked up by in a table of key texts.
std::string key_text(const Category& c) { return c.is_text() ? c.as_text() : c.str(); }

// The steps of the finite-population correction (defined with it, below).
Fpc fpc_from_sizes(const frame::DataFrame& df, const InternalDesign& internal, const Fpc& pop_size);
Fpc pop_size_from_column(const frame::DataFrame& df, const InternalDesign& internal, const std::string& col);

}  // namespace

// ---------------------------------------------------------------------------
// dtype predicates

bool detail::_is_integer_dtype(const frame::DataType& dt) noexcept {
  return std::find(INTEGER_DTYPES.begin(), INTEGER_DTYPES.end(), dt.id()) != INTEGER_DTYPES.end();
}

bool detail::_is_numeric_dtype(const frame::DataType& dt) noexcept {
  return _is_integer_dtype(dt) ||
         std::find(FLOAT_DTYPES.begin(), FLOAT_DTYPES.end(), dt.id()) != FLOAT_DTYPES.end();
}

// ---------------------------------------------------------------------------
// LabelMap

LabelMap::LabelMap(std::initializer_list<Entry> entries) {
  // Goes through set, so a repeated name keeps its first position and takes the last label.
  for (const auto& [name, label] : entries) set(name, label);
}

// entries_ holds the pairs in insertion order and index_ maps each name to its position there;
// every change must keep the two in step. The pointer returned leads into entries_, so do not keep
// it across a later set or erase.
const questionnaire::Label* LabelMap::find(std::string_view name) const {
  const auto it = index_.find(std::string(name));
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

const questionnaire::Label& LabelMap::at(std::string_view name) const {
  if (const auto* l = find(name)) return *l;
  throw KeyError(quoted(name));
}

// Relabelling a known name leaves its position alone; a new name goes to the end.
void LabelMap::set(const std::string& name, questionnaire::Label label) {
  if (const auto it = index_.find(name); it != index_.end()) {
    entries_[it->second].second = std::move(label);
    return;
  }
  // The size before the append is the position the new entry will take, so the index has to be
  // written first.
  index_.emplace(name, entries_.size());
  entries_.emplace_back(name, std::move(label));
}

bool LabelMap::erase(std::string_view name) {
  const auto it = index_.find(std::string(name));
  if (it == index_.end()) return false;
  // Copied out because erasing from the index invalidates the iterator, and the position is still
  // needed below.
  const std::size_t pos = it->second;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(pos));
  index_.erase(it);
  // Entries behind the gap have moved up by one. After erasing position 1 of three, the name at 2
  // must point to 1, or find would return the wrong label or read past the end.
  for (auto& [k, p] : index_) {
    if (p > pos) --p;
  }
  return true;
}

std::vector<std::string> LabelMap::keys() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.first);
  return out;
}

// Order does not matter: names are unique in each map, so equal sizes and a match for every entry
// of a are enough.
bool operator==(const LabelMap& a, const LabelMap& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [name, label] : a.entries_) {
    const auto* other = b.find(name);
    if (other == nullptr || !(*other == label)) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Construction

Sample::Sample() : state_(std::make_unique<detail::SampleState>()) {}

Sample::~Sample() = default;

// A move hands the state over in a new box, so that the moved-from sample
// keeps one (as moved-from values, without caches) and the registered
// accessors, bound to the old object, stay behind.
Sample::Sample(Sample&& other) noexcept : state_(std::make_unique<detail::SampleState>(std::move(*other.state_))) {}

// The sample assigned to keeps its identity, and so its registered accessors.
Sample& Sample::operator=(Sample&& other) noexcept {
  // Moves into the box already held instead of swapping boxes; a self-move is skipped so that the
  // state is not moved onto itself.
  if (this != &other) *state_ = std::move(*other.state_);
  return *this;
}

Sample::Sample(frame::DataFrame data, std::optional<Design> design)
    : Sample(std::move(data), std::move(design), nullptr) {}

// The working constructor. It settles the design, then the table, then the keys, and stores them
// only after that, because the checks at the end read the stored state. built_by may be null; it
// only offers keys to reuse.
Sample::Sample(frame::DataFrame data, std::optional<Design> design, const detail::SampleState* built_by) : Sample() {
  // Design: a copy of the caller's, with the reserved row index when it names none.
  const bool has_design = design.has_value();
  Design d = has_design ? std::move(*design) : Design(DesignFields{.row_index = std::string(ORU_ROW_INDEX)});
  // A row index named by the caller is kept; from here on the design has one in every case.
  if (!d.row_index()) d = d.update({.row_index = std::string(ORU_ROW_INDEX)});

  // Data: NaN → null, then the row index first when it is absent.
  frame::DataFrame df = nan_to_null(data);
  if (!df.has_column(ORU_ROW_INDEX)) df = df.with_row_index(std::string(ORU_ROW_INDEX));

  InternalDesign internal;
  std::vector<detail::BuiltKey> built;
  if (has_design) {
    // Keys that `built_by` built from the very columns the table holds are
    // what building them again would give.
    std::optional<ConcatenatedCols> held;
    // An empty result means that the stored keys do not fit this table and design, and the keys
    // are then built afresh.
    if (built_by != nullptr) held = detail::_held_keys(df, d, built_by->built_keys);
    ConcatenatedCols keys = held ? std::move(*held) : detail::_create_concatenated_cols_from_lists(df, d);
    // Taken while keys is still whole, since its table is moved out on the next line.
    built = detail::_built_keys(keys);
    df = std::move(keys.data);
    const std::string& suffix = internal.suffix;
    // A name is recorded only for a role that has a key, so an empty optional later means that the
    // design lacks the role.
    if (!keys.stratum.empty()) internal.stratum = "stratum" + suffix;
    if (!keys.psu.empty()) internal.psu = "psu" + suffix;
    if (!keys.ssu.empty()) internal.ssu = "ssu" + suffix;
  }

  state_->design = std::move(d);
  state_->internal_design = std::move(internal);
  state_->warnings = std::make_shared<WarningStore>();
  state_->data = std::move(df);
  state_->built_keys = std::move(built);
  // Inferred from the stored table, so it has to come after the data is in place and covers the
  // row index and key columns as well.
  state_->schema = std::make_shared<Schema>(Schema::infer(state_->data));
  if (auto labels = detail::_init_labels_from_schema(*state_->schema))
    state_->labels = std::make_shared<LabelMap>(std::move(*labels));
  state_->print_width.reset();
  _check_for_singletons();
  _validate_design();

  // The population-size column needs the validated table and the key
  // columns. The correction itself is derived when an analysis asks for it,
  // from the data as they are then: here the sizes are only checked.
  if (state_->design.pop_size()) {
    (void)fpc_from_sizes(state_->data, state_->internal_design,
                         pop_size_from_column(state_->data, state_->internal_design, *state_->design.pop_size()));
  }
}

// No labels are derived from a schema, so a newly built sample has none and labels() returns null
// until some are set.
std::optional<LabelMap> detail::_init_labels_from_schema(const Schema& /*schema*/) { return std::nullopt; }

// Puts a new map in place of the old one, or none at all, so a pointer taken from labels() earlier
// should not be used afterwards.
void Sample::_set_labels(std::optional<LabelMap> labels) {
  if (labels) {
    state_->labels = std::make_shared<LabelMap>(std::move(*labels));
  } else {
    state_->labels.reset();
  }
}

// ---------------------------------------------------------------------------
// Hash

std::size_t Sample::hash() const {
  // Row hashes do not depend on the order of the columns; the design's hash
  // leads the sequence, the rows follow in table order.
  const std::vector<std::uint64_t> rows = state_->data.hash_rows();
  std::uint64_t h = frame::detail::mix64(static_cast<std::uint64_t>(state_->design.hash()) ^ 0x9e3779b97f4a7c15ULL);
  // The row count goes in before the rows, so it shapes the result on its own.
  h = frame::detail::mix64(h + rows.size());
  // Each step depends on the hash so far, so the same rows in another order will in general give
  // another value.
  for (const std::uint64_t r : rows) h = frame::detail::mix64(h ^ (r + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)));
  return static_cast<std::size_t>(h);
}

// ---------------------------------------------------------------------------
// Finite-population correction

namespace {

/// A table with key columns of its strata and primary units, and their names.
struct KeyedTable {
  frame::DataFrame data{};
  InternalDesign internal{};
};

/// `data` with the key columns of the design's strata and primary units
/// built from the values their columns hold now (as the constructor builds
/// them), in place of any stored ones.
KeyedTable current_keys(const frame::DataFrame& data, const Design& design) {
  // The stored keys are not consulted, so the groups follow the design passed in and the present
  // values. A design with neither strata nor primary units gets its table back unchanged, with
  // both names unset.
  KeyedTable out{data, {}};
  const std::vector<std::string> strata = detail::_to_cols(design.stratum());
  const std::vector<std::string> psus = detail::_to_cols(design.psu());
  ConcatGroups groups;
  if (!strata.empty()) {
    groups.emplace_back("stratum", strata);
    // The name must match the column that _concatenate_cols produces, hence the same suffix is
    // passed to it as rename_suffix below.
    out.internal.stratum = "stratum" + out.internal.suffix;
  }
  if (!psus.empty()) {
    groups.emplace_back("psu", psus);
    out.internal.psu = "psu" + out.internal.suffix;
  }
  if (!groups.empty()) {
    out.data = detail::_concatenate_cols(data, groups,
                                         {.sep = "__by__",
                                          .null_token = "__Null__",
                                          .categorical = true,
                                          .drop_original = false,
                                          .rename_suffix = out.internal.suffix});
  }
  return out;
}

/// The number of sampling units of every stratum (distinct PSUs, or rows
/// without PSUs), by the stratum's key text.
std::unordered_map<std::string, std::int64_t> units_by_stratum(const frame::DataFrame& df,
                                                               const InternalDesign& internal) {
  // The design must have strata, since the stratum name is read unchecked. A stratum whose three
  // rows hold PSUs p, p and q counts 2 units; without PSUs it counts 3.
  const detail::RowGroups strata(df.column(*internal.stratum).column());
  const std::vector<std::uint32_t> units = internal.psu ? strata.distinct_per_group(df.column(*internal.psu).column())
                                                        : strata.rows_per_group();
  std::unordered_map<std::string, std::int64_t> out;
  for (std::size_t k = 0; k < units.size(); ++k) {
    // A group without units is left out, and fpc_from_sizes reads the missing entry as 0.
    if (units[k] > 0) out.emplace(strata.key(k), units[k]);
  }
  return out;
}

/// Factors 1 − n_h / N_h for the key columns `internal` names in `df`.
Fpc fpc_from_sizes(const frame::DataFrame& df, const InternalDesign& internal, const Fpc& pop_size) {
  // With 20 units sampled out of 100 the factor is 1 - 20/100 = 0.8, and a full census gives 0.
  // The two checks keep it between 0 and 1: the first rules out a zero or non-finite divisor, the
  // second a negative result.
  auto factor = [](double N, std::int64_t n, const std::string& where) -> double {
    if (!std::isfinite(N) || N <= 0) {
      throw ValueError("Population size" + where + " must be a finite number above 0; got " + format_real(N) + ".");
    }
    if (N < static_cast<double>(n)) {
      throw ValueError("Population size" + where + " (" + number_text(N) + ") is smaller than the " +
                       std::to_string(n) + " sampled unit(s).");
    }
    return 1.0 - static_cast<double>(n) / N;
  };
  // One size for the whole population: the sampled units are the distinct PSUs, or the rows when
  // the design has none. Strata play no part in this branch.
  if (const auto* one = std::get_if<Number>(&pop_size)) {
    std::int64_t n = 0;
    if (internal.psu) {
      const detail::RowGroups units(df.column(*internal.psu).column());
      // Counts groups, not rows, and passes over groups that no row belongs to.
      for (const std::uint32_t rows : units.rows_per_group()) n += rows > 0 ? 1 : 0;
    } else {
      n = static_cast<std::int64_t>(df.height());
    }
    return Number(factor(number_to_double(*one), n, ""));
  }
  const auto& per_stratum = std::get<CategoryMap<Number>>(pop_size);
  if (!internal.stratum) throw ValueError("pop_size given per stratum, but the design has no stratum.");
  const auto units = units_by_stratum(df, internal);
  CategoryMap<Number> out;
  // Driven by the sizes given, not by the strata in the data. A size for a stratum without sampled
  // units has n = 0 and so the factor 1.
  for (const auto& [key, N] : per_stratum) {
    const std::string text = key_text(key);
    const auto it = units.find(text);
    const std::int64_t n = it == units.end() ? 0 : it->second;
    // The result keeps the caller's own key; its text form serves only for the lookup and the
    // message.
    out.set(key, Number(factor(number_to_double(N), n, " of stratum " + quoted(text))));
  }
  return out;
}

/// Population sizes from the column `col` of `df`: one for the whole table,
/// or one per stratum of the key column `internal` names.
Fpc pop_size_from_column(const frame::DataFrame& df, const InternalDesign& internal, const std::string& col) {
  // Reads the sizes and insists that they are consistent: one value throughout without strata, or
  // one per stratum. Comparing them with the sample is left to fpc_from_sizes, which takes this
  // result.
  if (!df.has_column(col)) {
    throw ValueError("Design references columns not found in data: " + repr_list({col}));
  }
  const frame::Column& c = df.column(col).column();
  if (!detail::_is_numeric_dtype(c.dtype())) {
    throw TypeError("pop_size must be a Number or a dict[Category, Number]; column " + quoted(col) + " holds " +
                    c.dtype().to_string() + " values.");
  }
  const std::vector<double> N = c.to_doubles();
  const std::size_t n = N.size();
  const std::string name = quoted(col);
  if (!internal.stratum) {
    std::optional<double> value;
    for (std::size_t i = 0; i < n; ++i) {
      // Nulls are tested on the column itself, because the vector of doubles has no mask to tell
      // them by.
      if (c.is_null(i)) throw ValueError("Population size column " + name + " has missing values.");
      if (!value) {
        value = N[i];
      } else if (N[i] != *value) {
        throw ValueError("Population size column " + name +
                         " must hold one value for a design without strata; found " + number_text(*value) +
                         " and " + number_text(N[i]) + ".");
      }
    }
    if (!value) return Number(std::int64_t{1});  // no rows: nothing to correct
    return Number(*value);
  }
  // Gives each row the number of its stratum, so the loop below can keep one size per group in
  // plain vectors.
  const detail::RowGroups g(df.column(*internal.stratum).column());
  const auto ids = g.ids();
  std::vector<double> per(g.count(), std::numeric_limits<double>::quiet_NaN());
  // Records which groups have a size; the NaN in per is only a filler and is not tested.
  std::vector<std::uint8_t> seen(g.count(), 0);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t id = ids[i];
    if (c.is_null(i)) {
      throw ValueError("Population size column " + name + " is missing in stratum " + quoted(g.key(id)) + ".");
    }
    if (!seen[id]) {
      seen[id] = 1;
      // The first row of a stratum sets its size and later rows must repeat it: 100, 100 passes,
      // while 100, 120 raises the error naming both.
      per[id] = N[i];
    } else if (N[i] != per[id]) {
      throw ValueError("Population size column " + name + " must be constant within each stratum; stratum " +
                       quoted(g.key(id)) + " holds " + number_text(per[id]) + " and " + number_text(N[i]) + ".");
    }
  }
  CategoryMap<Number> out;
  for (std::size_t k = 0; k < g.count(); ++k) {
    // The key is made from the group's text, the same text by which units_by_stratum files its
    // counts, so the two meet again in fpc_from_sizes.
    if (seen[k]) out.set(Category(g.key(k)), Number(per[k]));
  }
  return out;
}

}  // namespace

// The design must name a population-size column, since it is read unchecked. Sizes and unit counts
// use the same rebuilt keys, so they refer to the same strata.
Fpc detail::population_fpc(const frame::DataFrame& data, const Design& design) {
  const KeyedTable keyed = current_keys(data, design);
  return fpc_from_sizes(keyed.data, keyed.internal, pop_size_from_column(keyed.data, keyed.internal, *design.pop_size()));
}

// The sizes come from the caller here; the design supplies only the strata and primary units to
// count by.
Fpc Sample::_calculate_fpc(const Fpc& pop_size) const {
  const KeyedTable keyed = current_keys(state_->data, state_->design);
  return fpc_from_sizes(keyed.data, keyed.internal, pop_size);
}

// ---------------------------------------------------------------------------
// Properties

Design Sample::design() const { return state_->design; }

std::optional<RepWeights> Sample::rep_wgts() const { return state_->design.rep_wgts(); }

// Null when the sample has no labels, so test it before use.
LabelMap* Sample::labels() noexcept { return state_->labels.get(); }

const LabelMap* Sample::labels() const noexcept { return state_->labels.get(); }

std::size_t Sample::n_records() const noexcept { return state_->data.height(); }

std::size_t Sample::n_columns() const noexcept { return state_->data.width(); }

Schema& Sample::schema() noexcept { return *state_->schema; }

const Schema& Sample::schema() const noexcept { return *state_->schema; }

WarningStore& Sample::warnings() noexcept { return *state_->warnings; }

const WarningStore& Sample::warnings() const noexcept { return *state_->warnings; }

std::optional<int> Sample::print_width() const noexcept { return state_->print_width; }

const std::optional<std::string>& Sample::name() const noexcept { return state_->name; }

Sample& Sample::set_name(std::optional<std::string> name) {
  // An empty name is stored as no name, so readers need to test only for absence.
  state_->name = (name && !name->empty()) ? std::move(name) : std::nullopt;
  return *this;
}

// Gives the table without the key columns, which exist for grouping and are not the caller's data.
// The row index stays in.
frame::DataFrame Sample::data() const {
  std::vector<std::string> keys;
  const std::array<std::pair<const std::optional<std::string>*, const char*>, 3> groups{
      {{&state_->internal_design.stratum, "strata"},
       {&state_->internal_design.psu, "primary units"},
       {&state_->internal_design.ssu, "secondary units"}}};
  for (const auto& group : groups) {
    const std::optional<std::string>& k = *group.first;
    if (!k || k->empty()) continue;
    // Each recorded key must be present before any is dropped, so the error can say which role
    // lost its key.
    if (!state_->data.has_column(*k)) {
      // The key is an internal column: the caller is told what made it go.
      throw frame::ColumnNotFound(*k, std::string("the sample's table lacks the key of its ") + group.second +
                                          ": set_data was given a table whose design columns differ from the "
                                          "stored ones or are missing; build a new Sample from that table instead");
    }
    keys.push_back(*k);
  }
  if (keys.empty()) return state_->data;
  return state_->data.drop(keys, true);
}

// Computes 1 + variance / mean² of the weights, with the variance divided by n. Weights 1 and 3
// have mean 2 and variance 1, so the result is 1 + 1/4 = 1.25; equal weights give 1. An empty
// table gives NaN, with a weight column through 0/0 and without one by the explicit case.
double Sample::deff_w() const {
  const std::size_t n = state_->data.height();
  if (!state_->design.wgt()) return n == 0 ? std::numeric_limits<double>::quiet_NaN() : 1.0;
  const std::vector<double> w = state_->data.to_doubles(*state_->design.wgt());
  double sum = 0.0;
  for (const double x : w) sum += x;
  const double m = sum / static_cast<double>(n);
  double ss = 0.0;
  for (const double x : w) ss += (x - m) * (x - m);
  return 1.0 + (ss / static_cast<double>(n)) / (m * m);
}

namespace {

// An unset role, or one made of empty names only, gives an empty list, which the callers take to
// mean that the design lacks the role.
std::vector<std::string> role_columns(const NameSpec& spec) {
  std::vector<std::string> out;
  for (auto& name : spec.names()) {
    if (!name.empty()) out.push_back(std::move(name));
  }
  return out;
}

// Sorting by every selected column, nulls first, makes the order independent of how the rows stood
// in the table.
frame::DataFrame distinct_sorted(const frame::DataFrame& df, const std::vector<std::string>& cols) {
  const frame::DataFrame sel = df.select(cols).unique();
  std::vector<frame::SortKey> keys;
  keys.reserve(cols.size());
  for (const auto& c : cols) keys.push_back(frame::SortKey{.column = c, .descending = false, .nulls_last = false});
  return sel.sort(keys);
}

}  // namespace

// Without strata the result is a frame with no columns, not an error.
frame::DataFrame Sample::strata() const {
  const auto s = role_columns(state_->design.stratum());
  if (s.empty()) return frame::DataFrame();
  return distinct_sorted(state_->data, s);
}

frame::DataFrame Sample::psus() const {
  auto p = role_columns(state_->design.psu());
  if (p.empty()) return frame::DataFrame();
  // Stratum columns come first because a PSU code may recur between strata: code 1 in strata A and
  // B is two units and must give two rows.
  std::vector<std::string> cols = role_columns(state_->design.stratum());
  cols.insert(cols.end(), p.begin(), p.end());
  return distinct_sorted(state_->data, cols);
}

// Lists each secondary unit with its stratum and primary unit, for the same reason as psus();
// roles the design lacks add no columns.
frame::DataFrame Sample::ssus() const {
  auto u = role_columns(state_->design.ssu());
  if (u.empty()) return frame::DataFrame();
  std::vector<std::string> cols = role_columns(state_->design.stratum());
  const auto p = role_columns(state_->design.psu());
  cols.insert(cols.end(), p.begin(), p.end());
  cols.insert(cols.end(), u.begin(), u.end());
  return distinct_sorted(state_->data, cols);
}

// ---------------------------------------------------------------------------
// Setters

Sample& Sample::set_type(const std::string& col, MeasurementType mtype) {
  // Changes the schema in place, so a reference obtained from schema() sees it too. Like the other
  // setters it returns the sample, so calls can be chained.
  state_->schema->set_type(col, mtype);
  return *this;
}

Sample& Sample::set_categories(const std::string& col, Categories categories) {
  return set_categories(col, std::move(categories), SetCategoriesSampleOptions{});
}

Sample& Sample::set_categories(const std::string& col, Categories categories,
                               const SetCategoriesSampleOptions& options) {
  state_->schema->set_categories(col, std::move(categories), {.ordered = options.ordered});
  return *this;
}

Sample& Sample::set_na_as_level(const std::string& col, bool flag) {
  state_->schema->set_na_as_level(col, flag);
  return *this;
}

Sample& Sample::set_data(frame::DataFrame data) {
  // A row index already in the table is kept as it is; only a table without one is numbered.
  if (!data.has_column(ORU_ROW_INDEX)) data = data.with_row_index(std::string(ORU_ROW_INDEX));
  // New values in a design column must regroup the keys; they are built
  // before anything is stored, so a refused table leaves the sample as it was.
  data = _with_current_keys(std::move(data));
  state_->data = std::move(data);
  // Has to follow the assignment, because it works on the state and must see the new table there.
  detail::_drop_keys_not_held(*state_);
  return *this;
}

Sample& Sample::update_data(frame::DataFrame data) { return set_data(std::move(data)); }

Sample& Sample::set_design(Design design) {
  // Later corrections follow the new design, since _calculate_fpc builds its keys from the design
  // held at the time of the call.
  state_->design = std::move(design);
  return *this;
}

Sample& Sample::update_design(Design design) { return set_design(std::move(design)); }

}  // namespace oru
