#pragma once
// The column schema of a sample: for each column one Measurement record that
// says how the column is measured, its levels, unit, notes and whether missing
// values count as a level.
//
//   oru::Schema s = oru::Schema::infer(df);     // types from the column types
//   s.set_type("income", oru::MeasurementType::CONTINUOUS);
//   s.set_categories("edu", {"low", "mid", "high"}, {.ordered = true});
//   s.set_unit("income", "USD");
//   s.align_to_dataframe(changed_df);           // drop stale, infer new columns
//
// A Measurement is an immutable value (copies share one record); a change
// stores a new record under the column's name, so a record obtained earlier
// keeps its values. The schema keeps its columns in insertion order: a changed
// entry keeps its place and a new column goes last.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "oru/arg.hpp"
#include "oru/category.hpp"
#include "oru/core/enumerations.hpp"
#include "oru/value.hpp"

namespace oru::frame {
class DataFrame;
class DataType;
}  // namespace oru::frame

namespace oru {

namespace detail {
/// Most category values a schema preview shows.
inline constexpr std::size_t CAT_PREVIEW_MAX = 6;
struct SchemaAccess;
}  // namespace detail

/// The fields of a Measurement besides its type.
struct MeasurementOptions {
  std::optional<Categories> categories{};
  std::optional<std::string> unit{};
  std::optional<std::string> notes{};
  bool na_as_level = false;
};

/// Changes for Measurement::update: a field not given is kept, unset clears it.
struct MeasurementUpdate {
  std::optional<MeasurementType> mtype{};
  Arg<Categories> categories{};
  Arg<std::string> unit{};
  Arg<std::string> notes{};
  std::optional<bool> na_as_level{};
};

/// How one column is measured. Construction stores the values as given.
class Measurement {
 public:
  explicit Measurement(MeasurementType mtype, MeasurementOptions options = {});

  [[nodiscard]] MeasurementType mtype() const noexcept;
  /// The levels, or unset.
  [[nodiscard]] const std::optional<Categories>& categories() const noexcept;
  [[nodiscard]] const std::optional<std::string>& unit() const noexcept;
  [[nodiscard]] const std::optional<std::string>& notes() const noexcept;
  /// Whether missing values count as a level of the column.
  [[nodiscard]] bool na_as_level() const noexcept;

  /// A new record with the given fields changed.
  [[nodiscard]] Measurement update(const MeasurementUpdate& changes) const;

  /// All five fields equal (categories element by element; a NaN level
  /// equals a NaN level at the same place).
  friend bool operator==(const Measurement& a, const Measurement& b);

 private:
  struct Data;
  explicit Measurement(std::shared_ptr<const Data> data) noexcept : data_(std::move(data)) {}
  std::shared_ptr<const Data> data_;
};

/// An insertion-ordered mapping from column name to Measurement. Setting an
/// existing name replaces its record in place; a new name goes last; erasing
/// closes the gap.
class MeasurementMap {
 public:
  using Entry = std::pair<std::string, Measurement>;

  MeasurementMap() = default;
  MeasurementMap(std::initializer_list<Entry> entries);

  [[nodiscard]] const Measurement* find(std::string_view name) const;
  [[nodiscard]] bool contains(std::string_view name) const { return find(name) != nullptr; }
  void set(const std::string& name, Measurement m);
  bool erase(std::string_view name);

  [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }
  [[nodiscard]] bool empty() const noexcept { return entries_.empty(); }
  [[nodiscard]] std::vector<Entry>::const_iterator begin() const noexcept { return entries_.begin(); }
  [[nodiscard]] std::vector<Entry>::const_iterator end() const noexcept { return entries_.end(); }
  /// The column names in order.
  [[nodiscard]] std::vector<std::string> keys() const;

  /// The same names with equal records, whatever their order.
  friend bool operator==(const MeasurementMap& a, const MeasurementMap& b);

 private:
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept;
  };
  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> index_;
};

struct SetTypeOptions {
  /// Keep the unit, notes, missing-as-level flag and (for a categorical type)
  /// the categories of the current entry.
  bool keep_meta = true;
};

struct SetCategoriesOptions {
  /// true: ORDINAL; false: NOMINAL; unset: the current categorical type
  /// (NOMINAL, ORDINAL or BOOLEAN), else NOMINAL.
  std::optional<bool> ordered{};
};

/// One Measurement per column, in insertion order. Not bound to a table: it
/// may lack columns a table has or hold columns it lacks until
/// align_to_dataframe brings the two in line.
class Schema {
 public:
  explicit Schema(MeasurementMap measurements = {});

  /// One entry per column of `df`, in its column order: the type from the
  /// column's data type; categories for enumerated columns (their declared
  /// list), boolean columns (false, true) and categorical columns with at most
  /// 2000 distinct values, a missing value counting as one (the distinct
  /// values in order of first occurrence, missing included).
  [[nodiscard]] static Schema infer(const frame::DataFrame& df);

  [[nodiscard]] const MeasurementMap& measurements() const noexcept { return measurements_; }

  /// The record of `col`, or unset when the schema has none.
  [[nodiscard]] std::optional<Measurement> get(std::string_view col) const;
  /// Stores `m` as the record of `col`.
  void set(const std::string& col, Measurement m);
  /// A new record of type `mtype` for `col` (created when absent).
  void set_type(const std::string& col, MeasurementType mtype, const SetTypeOptions& options = {});
  /// The levels of `col`, in the given order, with a categorical type.
  /// KeyError when the schema has no entry for `col`, as for the setters below.
  void set_categories(const std::string& col, Categories categories, const SetCategoriesOptions& options = {});
  void set_na_as_level(const std::string& col, bool flag);
  /// Unset clears the unit.
  void set_unit(const std::string& col, std::optional<std::string> unit);
  /// Unset clears the notes.
  void set_notes(const std::string& col, std::optional<std::string> notes);
  /// Drops the entries of columns `df` lacks and infers entries for the
  /// columns of `df` that have none (appended in `df`'s column order). Kept
  /// entries stay as they are, even when their column's data type changed.
  void align_to_dataframe(const frame::DataFrame& df);

  /// Schema(n=2, {age: num/disc, sex: cat}); at most six columns listed.
  [[nodiscard]] std::string repr() const;
  /// The console table drawn at 120 characters with ANSI styling.
  [[nodiscard]] std::string to_string() const;

  friend bool operator==(const Schema& a, const Schema& b) { return a.measurements_ == b.measurements_; }

 private:
  friend struct detail::SchemaAccess;

  /// The record of `col`; KeyError "Schema has no entry for column 'x'".
  [[nodiscard]] const Measurement& _require(std::string_view col) const;
  /// The plain-text table.
  [[nodiscard]] std::string _repr_text() const;
  /// The console table drawn at 120 characters with ANSI styling.
  [[nodiscard]] std::string _repr_styled() const;

  MeasurementMap measurements_;
};

/// Writes the text form, with its escape codes only where the stream is a
/// terminal (console::write_styled).
std::ostream& operator<<(std::ostream& os, const Schema& s);

}  // namespace oru
