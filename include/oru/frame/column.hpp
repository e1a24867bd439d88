#pragma once
// Column: an immutable, shared, typed array with a validity mask.
//
// A null (missing) value and a NaN are different things: a null is a cleared
// validity entry, a NaN is a valid real. Buffers are shared between copies, so
// copying a Column (or a frame of them) costs O(1) per column.
//
// Physical layout by type:
//   Boolean            uint8_t (0/1)
//   IntN / UIntN       the C++ integer of that width
//   Float32 / Float64  float / double
//   String             UTF-8 bytes with n + 1 offsets
//   Categorical, Enum  uint32_t codes into a shared dictionary of texts
//                      (Categorical: first-occurrence order; Enum: the type's)
//   Date               int32_t days since 1970-01-01
//   Datetime, Duration int64_t counts of the type's time unit
//   Time               int64_t nanoseconds since midnight
//   Object             oru::Value
//   Null               no buffer (every entry is null)
// A null entry's physical value is unspecified (kept zero/empty by builders).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "oru/frame/dtype.hpp"
#include "oru/value.hpp"

namespace oru::frame {

namespace detail {
struct ColumnAccess;
}

/// Texts stored back to back: value i is bytes[offsets[i], offsets[i + 1]).
struct StringData {
  std::vector<std::uint64_t> offsets{0};
  std::string bytes;

  [[nodiscard]] std::size_t size() const noexcept { return offsets.size() - 1; }
  [[nodiscard]] std::string_view at(std::size_t i) const noexcept {
    return std::string_view(bytes).substr(offsets[i], offsets[i + 1] - offsets[i]);
  }
  void push_back(std::string_view s) {
    bytes.append(s);
    offsets.push_back(bytes.size());
  }
  void reserve(std::size_t n, std::size_t total_bytes = 0) {
    offsets.reserve(n + 1);
    if (total_bytes) bytes.reserve(total_bytes);
  }
};

/// Codes into a shared dictionary.
struct DictData {
  std::vector<std::uint32_t> codes;
  std::shared_ptr<const std::vector<std::string>> dictionary;
};

using Validity = std::vector<std::uint8_t>;  // 1 = valid, 0 = null; empty = all valid

class Column {
 public:
  using Buffer = std::variant<std::monostate, std::vector<std::uint8_t>, std::vector<std::int8_t>,
                              std::vector<std::int16_t>, std::vector<std::int32_t>, std::vector<std::int64_t>,
                              std::vector<std::uint16_t>, std::vector<std::uint32_t>,
                              std::vector<std::uint64_t>, std::vector<float>, std::vector<double>, StringData,
                              DictData, std::vector<Value>>;

  /// An empty column of type Null.
  Column();

  // ---- builders (validity: empty = all valid; else one entry per value) ----
  /// A column of the physical buffer `data` with type `dtype`. ValueError when
  /// the buffer does not fit the type or the validity length differs.
  Column(DataType dtype, Buffer data, Validity validity = {});
  /// A column of n nulls.
  static Column nulls(std::size_t n, DataType dtype = DataType::Null());
  static Column from_bool(std::vector<std::uint8_t> v, Validity valid = {});
  static Column from_int64(std::vector<std::int64_t> v, Validity valid = {});
  static Column from_int32(std::vector<std::int32_t> v, Validity valid = {});
  static Column from_uint32(std::vector<std::uint32_t> v, Validity valid = {});
  static Column from_double(std::vector<double> v, Validity valid = {});
  static Column from_strings(const std::vector<std::string>& v, Validity valid = {});
  static Column from_optional_strings(const std::vector<std::optional<std::string>>& v);
  static Column from_optional_doubles(const std::vector<std::optional<double>>& v);
  static Column from_optional_int64(const std::vector<std::optional<std::int64_t>>& v);
  /// Categorical from texts: dictionary in first-occurrence order.
  static Column categorical_from_strings(const std::vector<std::optional<std::string>>& v);
  /// Categorical or Enum from codes and a dictionary (codes checked against it).
  static Column from_codes(DataType dtype, std::vector<std::uint32_t> codes,
                           std::shared_ptr<const std::vector<std::string>> dictionary, Validity valid = {});
  /// Values of any kind: a column of the narrowest type that holds them all
  /// (all null: Null; flags only: Boolean; integers, with or without flags:
  /// Int64; any real among numbers: Float64; texts only: String; anything
  /// else, texts mixed with numbers included: Object); nulls are nulls.
  static Column from_values(const std::vector<Value>& v);
  /// Values converted to `dtype`: flags, integers and integral reals to integer
  /// types, numbers to reals, flags to Boolean, texts to String, Categorical and
  /// Enum, ISO texts to Date, Datetime and Time, anything to Object. TypeError
  /// names a value of the wrong kind, ValueError one that does not fit (300 for
  /// Int8, 2.5 for Int64, a text outside an Enum's categories).
  static Column from_values(const std::vector<Value>& v, const DataType& dtype);
  /// One value repeated n times.
  static Column repeat(const Value& v, std::size_t n, std::optional<DataType> dtype = std::nullopt);

  // ---- shape and validity ----
  [[nodiscard]] const DataType& dtype() const noexcept;
  [[nodiscard]] std::size_t size() const noexcept;
  [[nodiscard]] std::size_t null_count() const noexcept;
  [[nodiscard]] bool has_nulls() const noexcept { return null_count() != 0; }
  [[nodiscard]] bool is_valid(std::size_t i) const noexcept;
  [[nodiscard]] bool is_null(std::size_t i) const noexcept { return !is_valid(i); }
  /// The validity bytes, or an empty span when every entry is valid.
  [[nodiscard]] std::span<const std::uint8_t> validity() const noexcept;

  // ---- physical access (TypeError when T is not this column's physical type;
  //      values<std::uint32_t>() of a Categorical or Enum column gives its codes) ----
  template <class T>
  [[nodiscard]] std::span<const T> values() const;
  [[nodiscard]] const Buffer& buffer() const noexcept;
  [[nodiscard]] const StringData& strings() const;  // String
  [[nodiscard]] const DictData& dict() const;       // Categorical, Enum
  [[nodiscard]] std::string_view str(std::size_t i) const;  // String, Categorical, Enum
  [[nodiscard]] const std::vector<std::string>& categories() const;  // Categorical, Enum

  // ---- logical access ----
  /// Entry i as a Value (null, flag, integer, real, text; dates and times as ISO texts;
  /// durations as integers of the unit; objects as they are). IndexError when out of range.
  [[nodiscard]] Value value(std::size_t i) const;
  [[nodiscard]] std::vector<Value> to_values() const;
  /// Numeric column (or Boolean) as doubles, null → NaN. TypeError for other types.
  [[nodiscard]] std::vector<double> to_doubles() const;

  // ---- derived columns (new buffers; O(n)) ----
  [[nodiscard]] Column slice(std::size_t offset, std::size_t length) const;  // clamped
  /// Rows at `indices` (IndexError when one is out of range).
  [[nodiscard]] Column take(std::span<const std::size_t> indices) const;
  /// Rows at `indices`; a negative index gives a null (used by left joins).
  [[nodiscard]] Column take_or_null(std::span<const std::int64_t> indices) const;
  /// Rows whose mask entry is 1.
  [[nodiscard]] Column filter(std::span<const std::uint8_t> mask) const;
  /// The same values with a new validity (ValueError on length mismatch).
  [[nodiscard]] Column with_validity(Validity valid) const;
  /// Concatenation with another column of the same type (ValueError otherwise).
  [[nodiscard]] Column append(const Column& other) const;

  /// True when both columns have the same type, length, validity and values
  /// (NaN equal to NaN here: this is identity of content, not arithmetic).
  [[nodiscard]] bool equals(const Column& other) const;

 private:
  friend struct detail::ColumnAccess;
  struct Impl;
  explicit Column(std::shared_ptr<const Impl> impl);
  std::shared_ptr<const Impl> impl_;
};

}  // namespace oru::frame
