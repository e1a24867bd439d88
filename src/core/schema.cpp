// Measurement records, the column schema, its inference from a frame's column
// types, and its lookup, editing and alignment.
#include "oru/core/schema.hpp"

#include "oru/frame/aggregate.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <unordered_set>

#include "core/schema_access.hpp"
#include "oru/exceptions.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/frame/dtype.hpp"

namespace oru {

// ---- Measurement ----

struct Measurement::Data {
  // The constructor and update fill these fields by position, so their order matters: unit and
  // notes share a type, and swapping them would still compile but mix up their contents. The
  // record is const once built, so a change always means a new record.
  MeasurementType mtype;
  std::optional<Categories> categories;
  std::optional<std::string> unit;
  std::optional<std::string> notes;
  bool na_as_level;
};

Measurement::Measurement(MeasurementType mtype, MeasurementOptions options)
    : data_(std::make_shared<const Data>(Data{mtype, std::move(options.categories), std::move(options.unit),
                                              std::move(options.notes), options.na_as_level})) {}

MeasurementType Measurement::mtype() const noexcept { return data_->mtype; }
// The reference points into the shared record and is valid only while some Measurement holds that
// record. A later update does not alter it, since update builds another record.
const std::optional<Categories>& Measurement::categories() const noexcept { return data_->categories; }
const std::optional<std::string>& Measurement::unit() const noexcept { return data_->unit; }
const std::optional<std::string>& Measurement::notes() const noexcept { return data_->notes; }
bool Measurement::na_as_level() const noexcept { return data_->na_as_level; }

// Fields that always have a value fall back to the current one. The optional fields go through
// apply_to instead, because a change to them may keep, clear or replace what is there.
Measurement Measurement::update(const MeasurementUpdate& changes) const {
  return Measurement(std::make_shared<const Data>(Data{
      changes.mtype.value_or(data_->mtype),
      changes.categories.apply_to(data_->categories),
      changes.unit.apply_to(data_->unit),
      changes.notes.apply_to(data_->notes),
      changes.na_as_level.value_or(data_->na_as_level),
  }));
}

namespace {

// A record must equal itself, so a NaN level matches a NaN level at the same
// place (value equality alone would make such a record unequal to itself).
bool same_level(const Value& a, const Value& b) {
  if (a.is_real() && b.is_real() && std::isnan(a.as_real()) && std::isnan(b.as_real())) return true;
  return a == b;
}

bool same_categories(const std::optional<Categories>& a, const std::optional<Categories>& b) {
  // Unset categories differ from an empty list. When both are set, std::equal with both end
  // iterators compares length and order as well, so {a, b} and {b, a} are unequal.
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return std::equal(a->begin(), a->end(), b->begin(), b->end(), same_level);
}

}  // namespace

bool operator==(const Measurement& a, const Measurement& b) {
  // Two handles on the same record are equal without comparing any field.
  if (a.data_ == b.data_) return true;
  return a.mtype() == b.mtype() && a.unit() == b.unit() && a.notes() == b.notes() &&
         a.na_as_level() == b.na_as_level() && same_categories(a.categories(), b.categories());
}

// ---- MeasurementMap ----

std::size_t MeasurementMap::NameHash::operator()(std::string_view s) const noexcept {
  // Hashing through a view gives the same result for a std::string key and a string_view, so
  // lookups need no temporary string.
  return std::hash<std::string_view>{}(s);
}

// Going through set means that a name listed twice keeps its first place and takes the last
// measurement.
MeasurementMap::MeasurementMap(std::initializer_list<Entry> entries) {
  for (const auto& [name, m] : entries) set(name, m);
}

// The pointer leads into entries_, so it should not be kept across a set or an erase, which may
// move the entries.
const Measurement* MeasurementMap::find(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

// index_ maps each name to its position in entries_. A known name is replaced where it stands; a
// new one goes to the end, and its position is the size before the append.
void MeasurementMap::set(const std::string& name, Measurement m) {
  if (auto it = index_.find(name); it != index_.end()) {
    entries_[it->second].second = std::move(m);
    return;
  }
  index_.emplace(name, entries_.size());
  entries_.emplace_back(name, std::move(m));
}

bool MeasurementMap::erase(std::string_view name) {
  auto it = index_.find(name);
  if (it == index_.end()) return false;
  const std::size_t pos = it->second;
  index_.erase(it);
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(pos));
  // Every entry after the removed one has moved down a place, so its stored position must follow.
  // Erasing b from a, b, c moves c from 2 to 1; a stale index would make find return the wrong
  // entry or read past the end.
  for (std::size_t i = pos; i < entries_.size(); ++i) index_.find(entries_[i].first)->second = i;
  return true;
}

std::vector<std::string> MeasurementMap::keys() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.first);
  return out;
}

// Order plays no part. Names are unique within a map, so equal sizes and a match for each name of
// `a` are enough.
bool operator==(const MeasurementMap& a, const MeasurementMap& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [name, m] : a) {
    const Measurement* other = b.find(name);
    if (other == nullptr || !(*other == m)) return false;
  }
  return true;
}

// ---- inference ----

MeasurementType _infer_type_from_frame(const frame::DataType& dt) {
  using frame::TypeId;
  // The type id is the base type: time units, time zones, declared
  // categories, inner types and decimal precision play no part.
  if (dt.is_real()) return MeasurementType::CONTINUOUS;
  if (dt.is_integer()) return MeasurementType::DISCRETE;
  switch (dt.id()) {
    case TypeId::Boolean: return MeasurementType::BOOLEAN;
    case TypeId::String: return MeasurementType::STRING;
    // Both kinds come out as NOMINAL even if their categories have an order; ORDINAL has to be set
    // afterwards, for instance through set_categories.
    case TypeId::Categorical:
    case TypeId::Enum: return MeasurementType::NOMINAL;
    default: break;
  }
  if (dt.is_temporal()) return MeasurementType::DATETIME;
  // Types that none of the tests above claim are treated as text.
  return MeasurementType::STRING;
}

namespace {

// Up to this many distinct values (a missing value counting as one) the
// levels of a categorical column are read from its data.
constexpr std::size_t kMaxInferredLevels = 2000;

/// The distinct values of one column in order of first occurrence (missing
/// included), or unset when there are more than kMaxInferredLevels. One pass
/// counts; the values are gathered only when they are few enough.
std::optional<Categories> read_levels(const frame::Series& column) {
  const frame::Column& c = column.column();
  // This route keeps one byte per dictionary text, so it is limited to dictionaries of at most
  // 1,048,576 entries. Larger ones and other column types are grouped further down.
  if (c.dtype().id() == frame::TypeId::Categorical && c.dict().dictionary->size() <= (std::size_t{1} << 20)) {
    // The codes say which texts occur: one scan for their first rows.
    const frame::DictData& dd = c.dict();
    const std::size_t D = dd.dictionary->size();
    std::vector<std::uint8_t> seen(D, 0);
    std::vector<std::size_t> first;
    if (!c.has_nulls()) {
      // Once every text has been met, the rest of the rows add nothing.
      const std::uint32_t* codes = dd.codes.data();
      // With three texts and rows a, b, a, c, `first` becomes 0, 1, 3 and the scan stops there,
      // however many rows follow.
      for (std::size_t i = 0; i < c.size() && first.size() < D; ++i) {
        std::uint8_t& m = seen[codes[i]];
        if (m) continue;
        m = 1;
        first.push_back(i);
        // Exactly 2000 levels are still accepted; the 2001st gives up at once without reading the
        // remaining rows.
        if (first.size() > kMaxInferredLevels) return std::nullopt;
      }
      return c.take(first).to_values();
    }
    // Here the scan cannot stop once every text has been met, because the first missing value may
    // still lie ahead. It takes one place among the levels, and the code of a missing row is never
    // read.
    bool null_seen = false;
    for (std::size_t i = 0; i < c.size(); ++i) {
      if (c.is_null(i)) {
        if (null_seen) continue;
        null_seen = true;
      } else {
        std::uint8_t& m = seen[dd.codes[i]];
        if (m) continue;
        m = 1;
      }
      first.push_back(i);
      if (first.size() > kMaxInferredLevels) return std::nullopt;
    }
    return c.take(first).to_values();
  }
  const frame::Column* keys[] = {&c};
  const frame::Groups g = frame::group_rows(keys);
  // The whole column has been grouped by now, so the limit spares only the gathering of the
  // values.
  if (g.count() > kMaxInferredLevels) return std::nullopt;
  return c.take(g.first_row).to_values();
}

std::optional<Categories> infer_categories(const frame::Series& column, MeasurementType mtype) {
  const frame::DataType& dt = column.dtype();
  // An Enum lists its declared categories in their declared order, including those that no row
  // uses, and has no limit on their number.
  if (dt.id() == frame::TypeId::Enum) {
    try {
      const auto& declared = dt.enum_categories();
      return Categories(declared.begin(), declared.end());
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  // Both values are listed even when the column holds only one of them.
  if (mtype == MeasurementType::BOOLEAN) return Categories{Value(false), Value(true)};
  if (mtype == MeasurementType::NOMINAL) {
    // Levels are a convenience: a column whose values cannot be read keeps
    // its type and simply has no categories.
    try {
      return read_levels(column);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Decides whether set_type keeps the categories and whether set_categories may leave the type as
// it is.
bool is_categorical_kind(MeasurementType t) {
  return t == MeasurementType::NOMINAL || t == MeasurementType::ORDINAL || t == MeasurementType::BOOLEAN;
}

}  // namespace

Schema::Schema(MeasurementMap measurements) : measurements_(std::move(measurements)) {}

Schema Schema::infer(const frame::DataFrame& df) {
  MeasurementMap m;
  for (const frame::Series& column : df.series()) {
    const MeasurementType mtype = _infer_type_from_frame(column.dtype());
    m.set(column.name(), Measurement(mtype, {.categories = infer_categories(column, mtype)}));
  }
  return Schema(std::move(m));
}

// ---- lookup and editing ----

std::optional<Measurement> Schema::get(std::string_view col) const {
  // Hands out a copy, so changing it does not touch the schema, and an unknown column is no error
  // here, unlike in _require.
  if (const Measurement* m = measurements_.find(col)) return *m;
  return std::nullopt;
}

const Measurement& Schema::_require(std::string_view col) const {
  if (const Measurement* m = measurements_.find(col)) return *m;
  std::string msg = "Schema has no entry for column '";
  msg += col;
  msg += '\'';
  throw KeyError(msg);
}

void Schema::set(const std::string& col, Measurement m) { measurements_.set(col, std::move(m)); }

void Schema::set_type(const std::string& col, MeasurementType mtype, const SetTypeOptions& options) {
  const Measurement* current = measurements_.find(col);
  // A column without an entry, or a call without keep_meta, gets a fresh record below that holds
  // only the type, so any unit, notes and categories are gone.
  if (options.keep_meta && current != nullptr) {
    // Categories survive only a move between categorical kinds; leaving them
    // drops them for good.
    Arg<Categories> categories = is_categorical_kind(mtype) ? Arg<Categories>() : Arg<Categories>(unset);
    measurements_.set(col, current->update({.mtype = mtype, .categories = std::move(categories)}));
    return;
  }
  measurements_.set(col, Measurement(mtype));
}

void Schema::set_categories(const std::string& col, Categories categories, const SetCategoriesOptions& options) {
  const Measurement& current = _require(col);
  MeasurementType mtype = MeasurementType::NOMINAL;
  // An explicit `ordered` decides the type. Without it a categorical kind stays as it is, so
  // BOOLEAN remains BOOLEAN, while DISCRETE, for example, becomes NOMINAL.
  if (options.ordered.has_value()) {
    mtype = *options.ordered ? MeasurementType::ORDINAL : MeasurementType::NOMINAL;
  } else if (is_categorical_kind(current.mtype())) {
    mtype = current.mtype();
  }
  measurements_.set(col, current.update({.mtype = mtype, .categories = std::move(categories)}));
}

void Schema::set_na_as_level(const std::string& col, bool flag) {
  // The column must already have an entry, otherwise _require throws a KeyError; set_unit and
  // set_notes behave the same way, whereas set and set_type add a new entry.
  measurements_.set(col, _require(col).update({.na_as_level = flag}));
}

void Schema::set_unit(const std::string& col, std::optional<std::string> unit) {
  measurements_.set(col, _require(col).update({.unit = Arg<std::string>::from_optional(std::move(unit))}));
}

void Schema::set_notes(const std::string& col, std::optional<std::string> notes) {
  measurements_.set(col, _require(col).update({.notes = Arg<std::string>::from_optional(std::move(notes))}));
}

// Entries for columns that are still present stay untouched, even if the column's type has changed
// since. New columns go to the end, so the schema's order may differ from the table's: entries a,
// b against columns d, a become a, d.
void Schema::align_to_dataframe(const frame::DataFrame& df) {
  const std::vector<std::string> table_columns = df.columns();
  const std::unordered_set<std::string> in_table(table_columns.begin(), table_columns.end());
  // keys() returns a separate list, so erasing inside the loop does not disturb the iteration.
  for (const std::string& name : measurements_.keys())
    if (in_table.count(name) == 0) measurements_.erase(name);

  std::vector<std::string> missing;
  for (const std::string& name : table_columns)
    if (!measurements_.contains(name)) missing.push_back(name);
  if (missing.empty()) return;

  // Only the missing columns are inferred, which avoids reading levels for the others. The loop
  // binds to a member of the temporary schema, and that keeps the whole temporary alive until the
  // loop ends.
  for (const auto& [name, m] : infer(df.select(missing)).measurements_) measurements_.set(name, m);
}

}  // namespace oru
