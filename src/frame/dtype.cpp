/*
 * Builds, classifies, prints, compares and merges column types. A type is an id plus the
 * parameters that id needs; the factories fill these in, and the other methods look at the id
 * before they read them. Category lists and child fields sit behind shared pointers to constant
 * vectors, so copies of a type can share them. Printing and equality recurse through nested types,
 * and supertype builds on equality and the classifying predicates to find one type for two inputs.
 */
#include "oru/frame/dtype.hpp"

#include <algorithm>
#include <set>
#include <string>

#include "oru/exceptions.hpp"
#include "oru/value.hpp"

namespace oru::frame {

const char* time_unit_name(TimeUnit u) noexcept {
  switch (u) {
    case TimeUnit::Nanoseconds:
      return "ns";
    case TimeUnit::Microseconds:
      return "us";
    case TimeUnit::Milliseconds:
      return "ms";
  }
  // Reached only when the value is none of the enumerators above; microseconds serve as the
  // fallback.
  return "us";
}

// Keeps the categories in the order given, which counts for equality. A repeated entry throws
// before any type is built: "a", "b", "a" fails at the third.
DataType DataType::Enum(std::vector<std::string> categories) {
  std::set<std::string> seen;
  for (const auto& c : categories) {
    if (!seen.insert(c).second) {
      throw ValueError("Enum categories must be unique; found duplicate " + repr_text(c));
    }
  }
  DataType t(TypeId::Enum);
  t.cats_ = std::make_shared<const std::vector<std::string>>(std::move(categories));
  return t;
}

// The time zone is stored as given, without a check of its name; an empty optional means a
// datetime without a zone.
DataType DataType::Datetime(TimeUnit unit, std::optional<std::string> time_zone) {
  DataType t(TypeId::Datetime);
  t.unit_ = unit;
  t.tz_ = std::move(time_zone);
  return t;
}

DataType DataType::Duration(TimeUnit unit) {
  DataType t(TypeId::Duration);
  t.unit_ = unit;
  return t;
}

DataType DataType::Decimal(int precision, int scale) {
  // The scale may equal the precision: (5, 5) passes, while (5, 6) and (39, 0) throw.
  if (precision < 1 || precision > 38 || scale < 0 || scale > precision) {
    throw ValueError("invalid Decimal precision/scale: (" + std::to_string(precision) + ", " +
                     std::to_string(scale) + ")");
  }
  DataType t(TypeId::Decimal);
  t.precision_ = precision;
  t.scale_ = scale;
  return t;
}

DataType DataType::List(const DataType& inner) {
  DataType t(TypeId::List);
  // The element type is kept as a single field with an empty name, so List and Struct share one
  // storage member and one equality path.
  t.fields_ = std::make_shared<const std::vector<std::pair<std::string, DataType>>>(
      std::vector<std::pair<std::string, DataType>>{{"", inner}});
  return t;
}

DataType DataType::Struct(std::vector<std::pair<std::string, DataType>> fields) {
  DataType t(TypeId::Struct);
  t.fields_ = std::make_shared<const std::vector<std::pair<std::string, DataType>>>(std::move(fields));
  return t;
}

// Other types get a static empty list, so the returned reference is valid for them too. For an
// Enum it points into the shared list and lasts as long as some type holds that list.
const std::vector<std::string>& DataType::enum_categories() const noexcept {
  static const std::vector<std::string> kEmpty;
  return (id_ == TypeId::Enum && cats_) ? *cats_ : kEmpty;
}

// Gives Null for anything that is not a List, so the result alone cannot tell such a type from a
// List of Null; check the id first.
DataType DataType::inner() const {
  if (id_ == TypeId::List && fields_ && !fields_->empty()) return fields_->front().second;
  return DataType::Null();
}

// A List also fills fields_, but the id test hides its unnamed field here.
const std::vector<std::pair<std::string, DataType>>& DataType::struct_fields() const noexcept {
  static const std::vector<std::pair<std::string, DataType>> kEmpty;
  return (id_ == TypeId::Struct && fields_) ? *fields_ : kEmpty;
}

bool DataType::is_signed_integer() const noexcept {
  return id_ == TypeId::Int8 || id_ == TypeId::Int16 || id_ == TypeId::Int32 || id_ == TypeId::Int64;
}
bool DataType::is_unsigned_integer() const noexcept {
  return id_ == TypeId::UInt8 || id_ == TypeId::UInt16 || id_ == TypeId::UInt32 || id_ == TypeId::UInt64;
}
bool DataType::is_integer() const noexcept { return is_signed_integer() || is_unsigned_integer(); }
bool DataType::is_real() const noexcept { return id_ == TypeId::Float32 || id_ == TypeId::Float64; }
// Decimal counts as numeric but neither as integer nor as real, so code that tests those two
// separately leaves it out.
bool DataType::is_numeric() const noexcept { return is_integer() || is_real() || id_ == TypeId::Decimal; }
bool DataType::is_temporal() const noexcept {
  return id_ == TypeId::Date || id_ == TypeId::Datetime || id_ == TypeId::Time || id_ == TypeId::Duration;
}
bool DataType::is_text_like() const noexcept {
  return id_ == TypeId::String || id_ == TypeId::Categorical || id_ == TypeId::Enum;
}
bool DataType::is_nested() const noexcept { return id_ == TypeId::List || id_ == TypeId::Struct; }

// Bytes per entry for integers and reals. Every other type gives 0, flags, temporal types and
// Decimal included, so 0 must not be used as a size.
int DataType::byte_width() const noexcept {
  switch (id_) {
    case TypeId::Int8:
    case TypeId::UInt8:
      return 1;
    case TypeId::Int16:
    case TypeId::UInt16:
      return 2;
    case TypeId::Int32:
    case TypeId::UInt32:
    case TypeId::Float32:
      return 4;
    case TypeId::Int64:
    case TypeId::UInt64:
    case TypeId::Float64:
      return 8;
    default:
      return 0;
  }
}

std::string DataType::to_string() const {
  switch (id_) {
    case TypeId::Null:
      return "Null";
    case TypeId::Boolean:
      return "Boolean";
    case TypeId::Int8:
      return "Int8";
    case TypeId::Int16:
      return "Int16";
    case TypeId::Int32:
      return "Int32";
    case TypeId::Int64:
      return "Int64";
    case TypeId::UInt8:
      return "UInt8";
    case TypeId::UInt16:
      return "UInt16";
    case TypeId::UInt32:
      return "UInt32";
    case TypeId::UInt64:
      return "UInt64";
    case TypeId::Float32:
      return "Float32";
    case TypeId::Float64:
      return "Float64";
    case TypeId::String:
      return "String";
    case TypeId::Categorical:
      return "Categorical";
    case TypeId::Enum:
      return "Enum(categories=" + repr_list(enum_categories()) + ")";
    case TypeId::Date:
      return "Date";
    case TypeId::Datetime:
      return std::string("Datetime(time_unit='") + time_unit_name(unit_) +
             "', time_zone=" + (tz_ ? repr_text(*tz_) : std::string("None")) + ")";
    case TypeId::Time:
      return "Time";
    case TypeId::Duration:
      return std::string("Duration(time_unit='") + time_unit_name(unit_) + "')";
    case TypeId::Object:
      return "Object";
    case TypeId::Decimal:
      return "Decimal(precision=" + std::to_string(precision_) + ", scale=" + std::to_string(scale_) + ")";
    case TypeId::Binary:
      return "Binary";
    case TypeId::List:
      return "List(" + inner().to_string() + ")";
    case TypeId::Struct: {
      std::string out = "Struct({";
      bool first = true;
      for (const auto& [name, t] : struct_fields()) {
        if (!first) out += ", ";
        first = false;
        out += repr_text(name) + ": " + t.to_string();
      }
      return out + "})";
    }
  }
  return "Unknown";
}

// Compares only the parameters that the id uses; types without parameters are equal as soon as
// their ids are.
bool operator==(const DataType& a, const DataType& b) noexcept {
  if (a.id_ != b.id_) return false;
  switch (a.id_) {
    case TypeId::Datetime:
      return a.unit_ == b.unit_ && a.tz_ == b.tz_;
    case TypeId::Duration:
      return a.unit_ == b.unit_;
    case TypeId::Enum:
      // The pointer test is a shortcut for copies of one type. Otherwise the lists are compared
      // entry by entry, so the same categories in another order make a different type.
      return a.cats_ == b.cats_ || a.enum_categories() == b.enum_categories();
    case TypeId::Decimal:
      return a.precision_ == b.precision_ && a.scale_ == b.scale_;
    case TypeId::List:
    case TypeId::Struct: {
      if (a.fields_ == b.fields_) return true;
      // Two absent lists were already found equal by the pointer test; here just one side may be
      // absent, and dereferencing it would be invalid.
      if (!a.fields_ || !b.fields_) return false;
      // Compares names and types pairwise and in order, coming back to this operator for nested
      // types.
      return *a.fields_ == *b.fields_;
    }
    default:
      return true;
  }
}

namespace {

// Any id not listed counts as 64 bits, so callers must pass integer types only; supertype makes
// sure of that.
int int_bits(TypeId id) {
  switch (id) {
    case TypeId::Int8:
    case TypeId::UInt8:
      return 8;
    case TypeId::Int16:
    case TypeId::UInt16:
      return 16;
    case TypeId::Int32:
    case TypeId::UInt32:
      return 32;
    default:
      return 64;
  }
}

DataType signed_of_bits(int bits) {
  switch (bits) {
    case 8:
      return DataType::Int8();
    case 16:
      return DataType::Int16();
    case 32:
      return DataType::Int32();
    default:
      return DataType::Int64();
  }
}

DataType unsigned_of_bits(int bits) {
  switch (bits) {
    case 8:
      return DataType::UInt8();
    case 16:
      return DataType::UInt16();
    case 32:
      return DataType::UInt32();
    default:
      return DataType::UInt64();
  }
}

}  // namespace

// Tries its rules in turn and gives the same answer with the arguments swapped. Pairs that no rule
// covers yield an empty result, for example two Datetime types with different units, or a Decimal
// with an integer.
std::optional<DataType> supertype(const DataType& a, const DataType& b) {
  if (a == b) return a;
  if (a.id() == TypeId::Null) return b;
  if (b.id() == TypeId::Null) return a;
  const bool a_num = a.is_integer() || a.is_real();
  const bool b_num = b.is_integer() || b.is_real();
  // A flag gives way to the number type it meets: Boolean with Int8 gives Int8.
  if (a.id() == TypeId::Boolean && b_num) return b;
  if (b.id() == TypeId::Boolean && a_num) return a;
  if (a.is_integer() && b.is_integer()) {
    const int ab = int_bits(a.id());
    const int bb = int_bits(b.id());
    if (a.is_signed_integer() == b.is_signed_integer()) {
      return a.is_signed_integer() ? signed_of_bits(std::max(ab, bb)) : unsigned_of_bits(std::max(ab, bb));
    }
    const int sbits = a.is_signed_integer() ? ab : bb;
    const int ubits = a.is_signed_integer() ? bb : ab;
    // A signed type wider than the unsigned one already holds all its values: Int32 with UInt8
    // gives Int32.
    if (sbits > ubits) return signed_of_bits(sbits);
    // No signed integer type here holds all of UInt64, so the result is real, and integers beyond
    // 2^53 may be rounded.
    if (ubits == 64) return DataType::Float64();
    // Doubling the unsigned width makes room for the sign: UInt32 with Int8 gives Int64, UInt8
    // with Int8 gives Int16.
    return signed_of_bits(ubits * 2);
  }
  if (a_num && b_num) {
    // At least one side is real.
    if (a.id() == TypeId::Float64 || b.id() == TypeId::Float64) return DataType::Float64();
    const DataType& other = a.id() == TypeId::Float32 ? b : a;
    if (other.id() == TypeId::Float32) return DataType::Float32();
    // Float32 represents integers exactly up to 2^24, so 8-bit and 16-bit integers fit; wider ones
    // need Float64.
    return int_bits(other.id()) <= 16 ? DataType::Float32() : DataType::Float64();
  }
  const bool a_cat = a.id() == TypeId::Categorical || a.id() == TypeId::Enum;
  const bool b_cat = b.id() == TypeId::Categorical || b.id() == TypeId::Enum;
  // Category types merge only through String. Categorical with Enum, or two Enums with different
  // categories, have no common type.
  if ((a_cat && b.id() == TypeId::String) || (b_cat && a.id() == TypeId::String)) return DataType::String();
  return std::nullopt;
}

}  // namespace oru::frame
