#pragma once
// Data types of the columnar frame engine.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace oru::frame {

enum class TypeId : std::uint8_t {
  Null,
  Boolean,
  Int8,
  Int16,
  Int32,
  Int64,
  UInt8,
  UInt16,
  UInt32,
  UInt64,
  Float32,
  Float64,
  String,
  Categorical,  // dictionary in first-occurrence order
  Enum,         // declared dictionary, part of the type
  Date,         // days since 1970-01-01 (int32)
  Datetime,     // count of time units since 1970-01-01T00:00 UTC (int64)
  Time,         // nanoseconds since midnight (int64)
  Duration,     // count of time units (int64)
  Object,       // any oru::Value
  // Tags only: type inference can name them, no column holds them.
  Decimal,
  Binary,
  List,
  Struct,
};

enum class TimeUnit : std::uint8_t { Nanoseconds, Microseconds, Milliseconds };

/// "ns", "us", "ms".
const char* time_unit_name(TimeUnit u) noexcept;

class DataType {
 public:
  DataType() noexcept = default;  // Null
  explicit DataType(TypeId id) noexcept : id_(id) {}

  static DataType Null() noexcept { return DataType(TypeId::Null); }
  static DataType Boolean() noexcept { return DataType(TypeId::Boolean); }
  static DataType Int8() noexcept { return DataType(TypeId::Int8); }
  static DataType Int16() noexcept { return DataType(TypeId::Int16); }
  static DataType Int32() noexcept { return DataType(TypeId::Int32); }
  static DataType Int64() noexcept { return DataType(TypeId::Int64); }
  static DataType UInt8() noexcept { return DataType(TypeId::UInt8); }
  static DataType UInt16() noexcept { return DataType(TypeId::UInt16); }
  static DataType UInt32() noexcept { return DataType(TypeId::UInt32); }
  static DataType UInt64() noexcept { return DataType(TypeId::UInt64); }
  static DataType Float32() noexcept { return DataType(TypeId::Float32); }
  static DataType Float64() noexcept { return DataType(TypeId::Float64); }
  static DataType String() noexcept { return DataType(TypeId::String); }
  static DataType Categorical() noexcept { return DataType(TypeId::Categorical); }
  /// Declared categories; duplicates are refused (ValueError).
  static DataType Enum(std::vector<std::string> categories);
  static DataType Date() noexcept { return DataType(TypeId::Date); }
  static DataType Datetime(TimeUnit unit = TimeUnit::Microseconds,
                           std::optional<std::string> time_zone = std::nullopt);
  static DataType Time() noexcept { return DataType(TypeId::Time); }
  static DataType Duration(TimeUnit unit = TimeUnit::Microseconds);
  static DataType Object() noexcept { return DataType(TypeId::Object); }
  static DataType Decimal(int precision, int scale);
  static DataType Binary() noexcept { return DataType(TypeId::Binary); }
  static DataType List(const DataType& inner);
  static DataType Struct(std::vector<std::pair<std::string, DataType>> fields);

  [[nodiscard]] TypeId id() const noexcept { return id_; }
  [[nodiscard]] TimeUnit time_unit() const noexcept { return unit_; }
  [[nodiscard]] const std::optional<std::string>& time_zone() const noexcept { return tz_; }
  /// The declared categories of an Enum; empty for any other type.
  [[nodiscard]] const std::vector<std::string>& enum_categories() const noexcept;
  /// Shared handle of the Enum's categories (null for other types).
  [[nodiscard]] const std::shared_ptr<const std::vector<std::string>>& enum_categories_ptr() const noexcept {
    return cats_;
  }
  [[nodiscard]] int precision() const noexcept { return precision_; }
  [[nodiscard]] int scale() const noexcept { return scale_; }
  /// Inner type of a List (Null otherwise).
  [[nodiscard]] DataType inner() const;
  [[nodiscard]] const std::vector<std::pair<std::string, DataType>>& struct_fields() const noexcept;

  // Taxonomy.
  [[nodiscard]] bool is_signed_integer() const noexcept;
  [[nodiscard]] bool is_unsigned_integer() const noexcept;
  [[nodiscard]] bool is_integer() const noexcept;
  [[nodiscard]] bool is_real() const noexcept;     // Float32, Float64
  [[nodiscard]] bool is_numeric() const noexcept;  // integer, real or Decimal
  [[nodiscard]] bool is_temporal() const noexcept;  // Date, Datetime, Time, Duration
  [[nodiscard]] bool is_text_like() const noexcept;  // String, Categorical, Enum
  [[nodiscard]] bool is_nested() const noexcept;     // List, Struct
  /// Size in bytes of one value of an integer or real type (0 otherwise).
  [[nodiscard]] int byte_width() const noexcept;

  /// "Int64", "Float64", "String", "Boolean", "Categorical", "Enum(categories=['a', 'b'])",
  /// "Date", "Datetime(time_unit='us', time_zone=None)", "Time", "Duration(time_unit='us')",
  /// "Null", "Object", "Decimal(precision=10, scale=2)", "Binary", "List(Int64)", "Struct(...)".
  [[nodiscard]] std::string to_string() const;

  friend bool operator==(const DataType& a, const DataType& b) noexcept;

 private:
  TypeId id_ = TypeId::Null;
  TimeUnit unit_ = TimeUnit::Microseconds;
  int precision_ = 0;
  int scale_ = 0;
  std::optional<std::string> tz_;
  std::shared_ptr<const std::vector<std::string>> cats_;           // Enum
  std::shared_ptr<const std::vector<std::pair<std::string, DataType>>> fields_;  // List (one field) / Struct
};

/// The supertype two columns are brought to by arithmetic, concatenation and
/// comparisons: equal types stay; Null gives way to anything; integer widths
/// widen (signed with unsigned goes to the next signed width that holds both,
/// Int64 with UInt64 to Float64); integer with real gives Float64 (Float32 only
/// for Float32 with Int8/Int16/UInt8/UInt16); Categorical/Enum with String gives
/// String; Boolean with a number gives that number's type. Anything else (text
/// with a number, a date with a text, ...) has no supertype: std::nullopt.
/// Comparisons check that the types meet but compare numbers exactly: an
/// integer is not rounded to the supertype first (see expr.hpp).
std::optional<DataType> supertype(const DataType& a, const DataType& b);

}  // namespace oru::frame
