// The type mapping between DuckDB and the frame, and the conversion of
// result chunks into frame columns.
#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>

#include "engine/io/frame_files_internal.hpp"
#include "frame/detail/column_impl.hpp"
#include "oru/frame/errors.hpp"
#include "oru/value.hpp"

namespace oru::engine::io::detail {

using frame::Column;
using frame::DataType;
using frame::TimeUnit;
using frame::TypeId;

std::int64_t per_second(frame::TimeUnit u) {
  switch (u) {
    case frame::TimeUnit::Milliseconds: return 1'000;
    case frame::TimeUnit::Microseconds: return 1'000'000;
    case frame::TimeUnit::Nanoseconds: return 1'000'000'000;
  }
  return 1'000'000;
}

namespace {

using frame::detail::reserve_large;

/// Room for `need` entries, growing geometrically when the total is not known.
template <class V>
void grow(V& v, std::size_t need) {
  if (need > v.capacity()) reserve_large(v, std::max<std::size_t>({need, 2 * v.capacity(), 4096}));
}

const char* duck_type_name(duckdb_type t) {
  switch (t) {
    case DUCKDB_TYPE_BLOB: return "BLOB";
    case DUCKDB_TYPE_LIST: return "LIST";
    case DUCKDB_TYPE_STRUCT: return "STRUCT";
    case DUCKDB_TYPE_MAP: return "MAP";
    case DUCKDB_TYPE_UUID: return "UUID";
    case DUCKDB_TYPE_UNION: return "UNION";
    case DUCKDB_TYPE_BIT: return "BIT";
    case DUCKDB_TYPE_TIME_TZ: return "TIME WITH TIME ZONE";
    case DUCKDB_TYPE_ARRAY: return "ARRAY";
    case DUCKDB_TYPE_VARINT: return "VARINT";
    default: return "an unsupported type";
  }
}


/// Rescales a count of `from` units to `to` units: exact when finer, floored
/// when coarser. False when the result does not fit in 64 bits.
bool rescale(std::int64_t v, std::int64_t from, std::int64_t to, std::int64_t& out) {
  if (from == to) {
    out = v;
    return true;
  }
  if (to > from) return !__builtin_mul_overflow(v, to / from, &out);
  const std::int64_t f = from / to;
  std::int64_t q = v / f;
  if (v % f != 0 && v < 0) --q;
  out = q;
  return true;
}

/// The validity bits of a vector (null: every row valid).
struct Mask {
  const std::uint64_t* bits;
  [[nodiscard]] bool valid(std::size_t i) const noexcept { return duck::row_valid(bits, i); }
  [[nodiscard]] bool all_valid(std::size_t n) const noexcept {
    if (bits == nullptr) return true;
    const std::size_t words = n / 64;
    for (std::size_t w = 0; w < words; ++w)
      if (bits[w] != ~std::uint64_t{0}) return false;
    const std::size_t rest = n % 64;
    return rest == 0 || (bits[words] & ((std::uint64_t{1} << rest) - 1)) == ((std::uint64_t{1} << rest) - 1);
  }
};

/// The validity bytes of a column being built: empty until a null appears.
class ValidityBuilder {
 public:
  /// Records rows [base, base + n) from `mask`; returns whether any is null.
  bool append(const Mask& m, std::size_t base, std::size_t n) {
    if (m.all_valid(n)) {
      if (!bytes_.empty()) {
        grow(bytes_, base + n);
        bytes_.resize(base + n, 1);
      }
      return false;
    }
    if (bytes_.empty()) {
      reserve_large(bytes_, std::max<std::size_t>(2 * (base + n), 4096));
      bytes_.assign(base, 1);
    }
    grow(bytes_, base + n);
    bytes_.resize(base + n);
    for (std::size_t i = 0; i < n; ++i) bytes_[base + i] = m.valid(i) ? 1 : 0;
    return true;
  }
  [[nodiscard]] bool valid(std::size_t row) const noexcept { return bytes_.empty() || bytes_[row] != 0; }
  frame::Validity take() { return std::move(bytes_); }

 private:
  frame::Validity bytes_;
};

/// Fixed-width values converted one by one (`Conv` may throw for a valid row).
template <class Src, class Dst, class Conv>
class FixedReader final : public ColumnReader {
 public:
  FixedReader(DataType dtype, Conv conv) : dtype_(std::move(dtype)), conv_(conv) {}
  [[nodiscard]] const DataType& dtype() const noexcept override { return dtype_; }
  void reserve(std::size_t rows) override { reserve_large(values_, rows); }
  void append(duckdb_vector v, std::size_t n) override {
    const Src* data = static_cast<const Src*>(duckdb_vector_get_data(v));
    const Mask mask{duckdb_vector_get_validity(v)};
    const std::size_t base = values_.size();
    grow(values_, base + n);
    values_.resize(base + n);
    Dst* out = values_.data() + base;
    if (!validity_.append(mask, base, n)) {
      if constexpr (std::is_same_v<Src, Dst> && std::is_same_v<Conv, std::nullptr_t>) {
        std::memcpy(out, data, n * sizeof(Dst));
      } else {
        for (std::size_t i = 0; i < n; ++i) out[i] = conv_(data[i]);
      }
      return;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (mask.valid(i)) {
        if constexpr (std::is_same_v<Conv, std::nullptr_t>) {
          out[i] = static_cast<Dst>(data[i]);
        } else {
          out[i] = conv_(data[i]);
        }
      } else {
        out[i] = Dst{};
      }
    }
  }
  Column finish() override { return Column(dtype_, std::move(values_), validity_.take()); }

 private:
  DataType dtype_;
  Conv conv_;
  std::vector<Dst> values_;
  ValidityBuilder validity_;
};

template <class Src, class Dst = Src>
std::unique_ptr<ColumnReader> copy_reader(DataType dtype) {
  return std::make_unique<FixedReader<Src, Dst, std::nullptr_t>>(std::move(dtype), nullptr);
}

template <class Src, class Dst, class Conv>
std::unique_ptr<ColumnReader> conv_reader(DataType dtype, Conv conv) {
  return std::make_unique<FixedReader<Src, Dst, Conv>>(std::move(dtype), conv);
}

std::string_view text_of(const duckdb_string_t& s) {
  const std::uint32_t len = s.value.inlined.length;
  return len <= 12 ? std::string_view(s.value.inlined.inlined, len) : std::string_view(s.value.pointer.ptr, len);
}

class StringReader final : public ColumnReader {
 public:
  [[nodiscard]] const DataType& dtype() const noexcept override { return dtype_; }
  void reserve(std::size_t rows) override {
    rows_ = rows;
    reserve_large(data_.offsets, rows + 1);
  }
  void append(duckdb_vector v, std::size_t n) override {
    const auto* data = static_cast<const duckdb_string_t*>(duckdb_vector_get_data(v));
    const Mask mask{duckdb_vector_get_validity(v)};
    const std::size_t base = data_.offsets.size() - 1;
    const bool nulls = validity_.append(mask, base, n);
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (!nulls || mask.valid(i)) bytes += data[i].value.inlined.length;
    }
    if (base == 0 && rows_ > n && n > 0) {
      // The first chunk's texts foretell the rest: room for all of them at once.
      reserve_large(data_.bytes, bytes / n * rows_ + bytes / n * rows_ / 8);
    }
    grow(data_.bytes, data_.bytes.size() + bytes);
    grow(data_.offsets, base + n + 1);
    data_.offsets.resize(base + n + 1);
    std::uint64_t* off = data_.offsets.data() + base + 1;
    for (std::size_t i = 0; i < n; ++i) {
      if (!nulls || mask.valid(i)) data_.bytes.append(text_of(data[i]));
      off[i] = data_.bytes.size();
    }
  }
  Column finish() override { return Column(dtype_, std::move(data_), validity_.take()); }

 private:
  DataType dtype_ = DataType::String();
  frame::StringData data_;
  ValidityBuilder validity_;
  std::size_t rows_ = 0;
};

/// Hash and equality that look texts up by string_view without copying.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

/// Texts turned into codes: a Categorical grows its dictionary in order of
/// first occurrence, an Enum looks each text up among its categories.
class DictReader final : public ColumnReader {
 public:
  DictReader(DataType dtype, std::string name) : dtype_(std::move(dtype)), name_(std::move(name)) {
    if (dtype_.id() == TypeId::Enum) {
      const auto& cats = dtype_.enum_categories();
      for (std::uint32_t i = 0; i < cats.size(); ++i) codes_of_.emplace(cats[i], i);
    }
  }
  [[nodiscard]] const DataType& dtype() const noexcept override { return dtype_; }
  void reserve(std::size_t rows) override { reserve_large(codes_, rows); }
  void append(duckdb_vector v, std::size_t n) override {
    const auto* data = static_cast<const duckdb_string_t*>(duckdb_vector_get_data(v));
    const Mask mask{duckdb_vector_get_validity(v)};
    const std::size_t base = codes_.size();
    const bool nulls = validity_.append(mask, base, n);
    grow(codes_, base + n);
    codes_.resize(base + n);
    for (std::size_t i = 0; i < n; ++i) {
      if (nulls && !mask.valid(i)) {
        codes_[base + i] = 0;
        continue;
      }
      const std::string_view text = text_of(data[i]);
      auto it = codes_of_.find(text);
      if (it == codes_of_.end()) {
        if (dtype_.id() == TypeId::Enum) {
          throw oru::ValueError("column " + repr_text(name_) + " holds " + repr_text(text) +
                                ", which is not among the categories of " + dtype_.to_string());
        }
        it = codes_of_.emplace(std::string(text), static_cast<std::uint32_t>(dictionary_.size())).first;
        dictionary_.emplace_back(text);
      }
      codes_[base + i] = it->second;
    }
  }
  Column finish() override {
    auto dict = dtype_.id() == TypeId::Enum ? dtype_.enum_categories_ptr()
                                             : std::make_shared<const std::vector<std::string>>(std::move(dictionary_));
    return Column::from_codes(dtype_, std::move(codes_), std::move(dict), validity_.take());
  }

 private:
  DataType dtype_;
  std::string name_;
  std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> codes_of_;
  std::vector<std::string> dictionary_;
  std::vector<std::uint32_t> codes_;
  ValidityBuilder validity_;
};

/// An ENUM vector: its codes kept, its members as the dictionary.
template <class Code>
class EnumReader final : public ColumnReader {
 public:
  EnumReader(DataType dtype, std::shared_ptr<const std::vector<std::string>> dict)
      : dtype_(std::move(dtype)), dict_(std::move(dict)) {}
  [[nodiscard]] const DataType& dtype() const noexcept override { return dtype_; }
  void reserve(std::size_t rows) override { reserve_large(codes_, rows); }
  void append(duckdb_vector v, std::size_t n) override {
    const Code* data = static_cast<const Code*>(duckdb_vector_get_data(v));
    const Mask mask{duckdb_vector_get_validity(v)};
    const std::size_t base = codes_.size();
    const bool nulls = validity_.append(mask, base, n);
    grow(codes_, base + n);
    codes_.resize(base + n);
    for (std::size_t i = 0; i < n; ++i) codes_[base + i] = (!nulls || mask.valid(i)) ? data[i] : 0;
  }
  Column finish() override { return Column::from_codes(dtype_, std::move(codes_), dict_, validity_.take()); }

 private:
  DataType dtype_;
  std::shared_ptr<const std::vector<std::string>> dict_;
  std::vector<std::uint32_t> codes_;
  ValidityBuilder validity_;
};

class NullReader final : public ColumnReader {
 public:
  [[nodiscard]] const DataType& dtype() const noexcept override { return dtype_; }
  void append(duckdb_vector, std::size_t n) override { rows_ += n; }
  Column finish() override { return Column::nulls(rows_); }

 private:
  DataType dtype_ = DataType::Null();
  std::size_t rows_ = 0;
};

double pow10(int scale) {
  double p = 1.0;
  for (int i = 0; i < scale; ++i) p *= 10.0;
  return p;
}

double huge_to_double(const duckdb_hugeint& h) {
  if (h.upper >= 0) return static_cast<double>(h.upper) * 18446744073709551616.0 + static_cast<double>(h.lower);
  // Negative: the magnitude in two's complement, so that small values stay exact.
  const std::uint64_t lo = ~h.lower + 1;
  const std::uint64_t hi = ~static_cast<std::uint64_t>(h.upper) + (lo == 0 ? 1 : 0);
  return -(static_cast<double>(hi) * 18446744073709551616.0 + static_cast<double>(lo));
}
double uhuge_to_double(const duckdb_uhugeint& h) {
  return static_cast<double>(h.upper) * 18446744073709551616.0 + static_cast<double>(h.lower);
}

/// DuckDB's infinity markers: the largest value of the type and its negation.
template <class T>
constexpr bool is_infinity_marker(T v) noexcept {
  return v == std::numeric_limits<T>::max() || v == -std::numeric_limits<T>::max();
}

/// A timestamp column in `from_unit` units per second, as Datetime `target`.
std::unique_ptr<ColumnReader> timestamp_reader(std::int64_t from_per_second, const DataType& target,
                                               const std::string& name, bool refuse_infinite) {
  const std::int64_t to = per_second(target.time_unit());
  if (from_per_second == to && !refuse_infinite) return copy_reader<std::int64_t>(target);
  const std::string unit = frame::time_unit_name(target.time_unit());
  return conv_reader<std::int64_t, std::int64_t>(
      target, [from_per_second, to, name, unit, refuse_infinite](std::int64_t v) {
        if (refuse_infinite && is_infinity_marker(v)) throw InfiniteValue(name, v < 0, false);
        std::int64_t out = 0;
        if (!rescale(v, from_per_second, to, out)) {
          throw oru::ValueError("column " + repr_text(name) + " holds a time outside the range of datetimes in " +
                                unit);
        }
        return out;
      });
}

}  // namespace

std::string sql_type_name(const DataType& dtype) {
  switch (dtype.id()) {
    case TypeId::Boolean: return "BOOLEAN";
    case TypeId::Int8: return "TINYINT";
    case TypeId::Int16: return "SMALLINT";
    case TypeId::Int32: return "INTEGER";
    case TypeId::Int64: return "BIGINT";
    case TypeId::UInt8: return "UTINYINT";
    case TypeId::UInt16: return "USMALLINT";
    case TypeId::UInt32: return "UINTEGER";
    case TypeId::UInt64: return "UBIGINT";
    case TypeId::Float32: return "FLOAT";
    case TypeId::Float64: return "DOUBLE";
    case TypeId::String:
    case TypeId::Categorical:
    case TypeId::Enum: return "VARCHAR";
    case TypeId::Date: return "DATE";
    case TypeId::Time: return "TIME";
    case TypeId::Datetime:
      if (dtype.time_zone()) return "TIMESTAMP WITH TIME ZONE";
      switch (dtype.time_unit()) {
        case TimeUnit::Milliseconds: return "TIMESTAMP_MS";
        case TimeUnit::Microseconds: return "TIMESTAMP";
        case TimeUnit::Nanoseconds: return "TIMESTAMP_NS";
      }
      return "TIMESTAMP";
    case TypeId::Duration: return "INTERVAL";
    case TypeId::Null: return "INTEGER";
    default: break;
  }
  throw oru::TypeError("a column of type " + dtype.to_string() + " cannot be stored in a CSV or Parquet file");
}

std::unique_ptr<ColumnReader> make_column_reader(const duck::LogicalType& type, const std::string& name,
                                                 const std::optional<DataType>& wanted, bool refuse_infinite) {
  const duckdb_type id = type.id();
  const auto want = [&](TypeId t) { return wanted && wanted->id() == t; };
  if (want(TypeId::Null)) return std::make_unique<NullReader>();
  switch (id) {
    case DUCKDB_TYPE_SQLNULL: return std::make_unique<NullReader>();
    case DUCKDB_TYPE_BOOLEAN:
      return conv_reader<std::uint8_t, std::uint8_t>(DataType::Boolean(),
                                                     [](std::uint8_t b) -> std::uint8_t { return b != 0 ? 1 : 0; });
    case DUCKDB_TYPE_TINYINT: return copy_reader<std::int8_t>(DataType::Int8());
    case DUCKDB_TYPE_SMALLINT: return copy_reader<std::int16_t>(DataType::Int16());
    case DUCKDB_TYPE_INTEGER: return copy_reader<std::int32_t>(DataType::Int32());
    case DUCKDB_TYPE_BIGINT:
      if (want(TypeId::Duration)) return copy_reader<std::int64_t>(*wanted);
      if (want(TypeId::Time)) {
        // A CSV file's TIME_NS, passed on as nanoseconds since midnight.
        return conv_reader<std::int64_t, std::int64_t>(DataType::Time(), [name](std::int64_t ns) {
          if (ns < 0 || ns > kMicrosPerDay * 1000) {
            throw MalformedValue("column " + repr_text(name) + " holds the time " + std::to_string(ns) +
                                 " nanoseconds, outside a day (0 to " + std::to_string(kMicrosPerDay * 1000) + ")");
          }
          return ns;
        });
      }
      return copy_reader<std::int64_t>(DataType::Int64());
    case DUCKDB_TYPE_UTINYINT: return copy_reader<std::uint8_t>(DataType::UInt8());
    case DUCKDB_TYPE_USMALLINT: return copy_reader<std::uint16_t>(DataType::UInt16());
    case DUCKDB_TYPE_UINTEGER: return copy_reader<std::uint32_t>(DataType::UInt32());
    case DUCKDB_TYPE_UBIGINT: return copy_reader<std::uint64_t>(DataType::UInt64());
    case DUCKDB_TYPE_FLOAT: return copy_reader<float>(DataType::Float32());
    case DUCKDB_TYPE_DOUBLE: return copy_reader<double>(DataType::Float64());
    case DUCKDB_TYPE_DATE:
      if (!refuse_infinite) return copy_reader<std::int32_t>(DataType::Date());
      return conv_reader<std::int32_t, std::int32_t>(DataType::Date(), [name](std::int32_t days) {
        if (is_infinity_marker(days)) throw InfiniteValue(name, days < 0, true);
        return days;
      });
    case DUCKDB_TYPE_TIME:
      // DuckDB passes a file's TIME on as it stands: beyond the day it is
      // not a time of day, and its nanoseconds would not fit in 64 bits.
      return conv_reader<std::int64_t, std::int64_t>(DataType::Time(), [name](std::int64_t us) {
        if (us < 0 || us > kMicrosPerDay) {
          throw MalformedValue("column " + repr_text(name) + " holds the TIME value " + std::to_string(us) +
                               " microseconds, outside a day (0 to " + std::to_string(kMicrosPerDay) + ")");
        }
        return us * 1000;
      });
    case DUCKDB_TYPE_TIMESTAMP:
    case DUCKDB_TYPE_TIMESTAMP_MS:
    case DUCKDB_TYPE_TIMESTAMP_NS:
    case DUCKDB_TYPE_TIMESTAMP_S:
    case DUCKDB_TYPE_TIMESTAMP_TZ: {
      const std::int64_t from = id == DUCKDB_TYPE_TIMESTAMP_MS ? 1'000
                                : id == DUCKDB_TYPE_TIMESTAMP_NS ? 1'000'000'000
                                : id == DUCKDB_TYPE_TIMESTAMP_S  ? 1
                                                                 : 1'000'000;
      DataType natural = id == DUCKDB_TYPE_TIMESTAMP_MS || id == DUCKDB_TYPE_TIMESTAMP_S
                             ? DataType::Datetime(TimeUnit::Milliseconds)
                         : id == DUCKDB_TYPE_TIMESTAMP_NS ? DataType::Datetime(TimeUnit::Nanoseconds)
                         : id == DUCKDB_TYPE_TIMESTAMP_TZ ? DataType::Datetime(TimeUnit::Microseconds, "UTC")
                                                          : DataType::Datetime(TimeUnit::Microseconds);
      return timestamp_reader(from, want(TypeId::Datetime) ? *wanted : natural, name, refuse_infinite);
    }
    case DUCKDB_TYPE_INTERVAL: {
      const DataType target = want(TypeId::Duration) ? *wanted : DataType::Duration(TimeUnit::Microseconds);
      const std::int64_t to = per_second(target.time_unit());
      return conv_reader<duckdb_interval, std::int64_t>(target, [name, to](const duckdb_interval& iv) {
        std::int64_t us = 0;
        std::int64_t out = 0;
        if (iv.months != 0) {
          throw oru::ValueError("column " + repr_text(name) +
                                " holds an interval of months, which has no fixed length and cannot be a Duration");
        }
        if (__builtin_mul_overflow(static_cast<std::int64_t>(iv.days), kMicrosPerDay, &us) ||
            __builtin_add_overflow(us, iv.micros, &us) || !rescale(us, 1'000'000, to, out)) {
          throw oru::ValueError("column " + repr_text(name) + " holds an interval too long for a Duration");
        }
        return out;
      });
    }
    case DUCKDB_TYPE_DECIMAL: {
      const double scale = pow10(type.decimal_scale());
      switch (type.decimal_storage()) {
        case DUCKDB_TYPE_SMALLINT:
          return conv_reader<std::int16_t, double>(DataType::Float64(),
                                                   [scale](std::int16_t v) { return static_cast<double>(v) / scale; });
        case DUCKDB_TYPE_INTEGER:
          return conv_reader<std::int32_t, double>(DataType::Float64(),
                                                   [scale](std::int32_t v) { return static_cast<double>(v) / scale; });
        case DUCKDB_TYPE_BIGINT:
          return conv_reader<std::int64_t, double>(DataType::Float64(),
                                                   [scale](std::int64_t v) { return static_cast<double>(v) / scale; });
        default:
          return conv_reader<duckdb_hugeint, double>(
              DataType::Float64(), [scale](const duckdb_hugeint& v) { return huge_to_double(v) / scale; });
      }
    }
    case DUCKDB_TYPE_HUGEINT:
      return conv_reader<duckdb_hugeint, double>(DataType::Float64(), huge_to_double);
    case DUCKDB_TYPE_UHUGEINT:
      return conv_reader<duckdb_uhugeint, double>(DataType::Float64(), uhuge_to_double);
    case DUCKDB_TYPE_VARCHAR:
      if (want(TypeId::Categorical) || want(TypeId::Enum)) return std::make_unique<DictReader>(*wanted, name);
      return std::make_unique<StringReader>();
    case DUCKDB_TYPE_ENUM: {
      const auto members = type.enum_members();
      auto dict = std::make_shared<const std::vector<std::string>>(members);
      DataType dtype = want(TypeId::Categorical) ? DataType::Categorical() : DataType::Enum(members);
      switch (type.enum_storage()) {
        case DUCKDB_TYPE_UTINYINT: return std::make_unique<EnumReader<std::uint8_t>>(std::move(dtype), std::move(dict));
        case DUCKDB_TYPE_USMALLINT:
          return std::make_unique<EnumReader<std::uint16_t>>(std::move(dtype), std::move(dict));
        default: return std::make_unique<EnumReader<std::uint32_t>>(std::move(dtype), std::move(dict));
      }
    }
    default: break;
  }
  throw oru::TypeError("column " + repr_text(name) + " has the DuckDB type " + duck_type_name(id) +
                       ", which no frame column can hold");
}

namespace {

const DataType* find_wanted(const WantedTypes& wanted, const std::string& name) {
  for (const auto& [n, t] : wanted)
    if (n == name) return &t;
  return nullptr;
}

std::vector<std::unique_ptr<ColumnReader>> readers_for(duck::Result& result, const WantedTypes& wanted,
                                                       std::vector<std::string>& names, bool refuse_infinite,
                                                       const ReaderFactory& factory = {}) {
  const std::size_t n = result.column_count();
  std::vector<std::unique_ptr<ColumnReader>> readers;
  readers.reserve(n);
  names.clear();
  for (std::size_t c = 0; c < n; ++c) {
    names.push_back(result.column_name(c));
    if (factory) {
      if (auto own = factory(names.back(), result.column_type(c))) {
        readers.push_back(std::move(own));
        continue;
      }
    }
    const DataType* w = find_wanted(wanted, names.back());
    readers.push_back(make_column_reader(result.column_type(c), names.back(),
                                         w ? std::optional<DataType>(*w) : std::nullopt, refuse_infinite));
  }
  return readers;
}

}  // namespace

frame::FrameSchema result_schema(duck::Result& result, const WantedTypes& wanted) {
  std::vector<std::string> names;
  const auto readers = readers_for(result, wanted, names, false);
  frame::FrameSchema schema;
  schema.reserve(names.size());
  for (std::size_t c = 0; c < names.size(); ++c) schema.emplace_back(names[c], readers[c]->dtype());
  return schema;
}

namespace {

/// The columns of a result converted by a few threads while the caller
/// fetches its chunks. Each column's reader takes the chunks in order, but
/// the columns go at their own pace: a thread takes whichever column has
/// chunks waiting and is not being converted, so that no column waits on
/// the slowest one, and a chunk is let go once every column has it. The
/// fetching waits while the chunks held reach their bound, so that a
/// streamed result's texts are never all held at once.
class ColumnPipeline {
 public:
  ColumnPipeline(const std::vector<std::unique_ptr<ColumnReader>>& readers, std::size_t max_values)
      : readers_(readers), next_(readers.size(), 0), max_values_(max_values) {
    for (std::size_t c = 0; c < readers.size(); ++c) {
      free_.emplace(0, c);
      progress_.insert(0);
    }
    const std::size_t cores = std::max(1U, std::thread::hardware_concurrency());
    const std::size_t threads = std::max<std::size_t>(1, std::min({readers.size(), cores, std::size_t{8}}));
    for (std::size_t t = 0; t < threads; ++t) pool_.emplace_back([this] { work(); });
  }
  ColumnPipeline(const ColumnPipeline&) = delete;
  ColumnPipeline& operator=(const ColumnPipeline&) = delete;
  ~ColumnPipeline() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    work_.notify_all();
    for (auto& t : pool_) t.join();
  }

  /// Hands `chunk` on. Once a column failed, later chunks are let go: the
  /// result is still fetched to its end, so that DuckDB's own failures
  /// further on win over the conversion's, as when every row is fetched
  /// before any is converted, and whichever thread is quicker.
  void push(duck::DataChunk chunk) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto room = [&] { return values_ < max_values_ || held_.empty() || failed_at_ != kNone; };
    if (!room()) {
      // Short runs are taken too while the fetching waits.
      waiting_ = true;
      if (idle_ > 0) work_.notify_all();
      room_.wait(lock, room);
      waiting_ = false;
    }
    if (failed_at_ != kNone) return;
    values_ += chunk.size() * readers_.size();
    held_.push_back(std::move(chunk));
    // One thread is woken; it wakes the next if more columns wait.
    if (idle_ > 0) work_.notify_one();
  }

  /// Waits until every column has every chunk pushed, then rethrows the
  /// first failure in the order of the rows, then of the columns, as one
  /// thread would meet it.
  void finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    waiting_ = true;
    work_.notify_all();
    done_.wait(lock, [&] { return all_done(); });
    waiting_ = false;
    std::size_t first = kNone;
    for (std::size_t c = 0; c < failures_.size(); ++c) {
      if (failures_[c].error && (first == kNone || failures_[c].chunk < failures_[first].chunk)) first = c;
    }
    if (first != kNone) std::rethrow_exception(failures_[first].error);
  }

  /// Stops the threads' work after the chunks they hold (a failure of the fetching).
  void abandon() {
    std::unique_lock<std::mutex> lock(mutex_);
    failed_at_ = 0;
    waiting_ = true;
    done_.wait(lock, [&] { return busy_ == 0; });
    waiting_ = false;
  }

 private:
  static constexpr std::size_t kNone = SIZE_MAX;
  struct Failure {
    std::size_t chunk = kNone;
    std::exception_ptr error;
  };

  /// The chunks the columns still taking chunks have to take: none after
  /// the first failure is of use.
  std::size_t end() const { return std::min(base_ + held_.size(), failed_at_); }
  /// Whether every column has taken every chunk it has to.
  bool all_done() const { return busy_ == 0 && (free_.empty() || free_.begin()->first >= end()); }

  /// The column furthest behind of those waiting for a thread (it holds the
  /// oldest chunks), if any: a column waits once it has a run of chunks to
  /// take, or any while the fetching thread waits, so that a thread is not
  /// woken for every chunk that comes. Every column has every chunk pushed,
  /// so the one furthest behind has the most to take: found in time
  /// logarithmic in the columns, however many a file has.
  std::size_t waiting_column() const {
    if (free_.empty()) return kNone;
    const auto [next, c] = *free_.begin();
    if (next >= end() || (!waiting_ && end() - next < kRun)) return kNone;
    return c;
  }

  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      const std::size_t pick = waiting_column();
      if (pick == kNone) {
        if (stop_) return;
        ++idle_;
        work_.wait(lock);
        --idle_;
        continue;
      }
      const std::size_t from = next_[pick];
      const std::size_t to = std::min(end(), from + kRun);
      free_.erase({from, pick});
      ++busy_;
      if (idle_ > 0 && waiting_column() != kNone) work_.notify_one();
      // Pointers, taken under the lock: a deque's elements stay where they
      // are as others are added or let go, its index does not.
      std::array<const duck::DataChunk*, kRun> run{};
      for (std::size_t i = from; i < to; ++i) run[i - from] = &held_[i - base_];
      lock.unlock();
      std::size_t converted = 0;
      std::exception_ptr error;
      for (std::size_t i = 0; i < to - from; ++i) {
        const duck::DataChunk* chunk = run[i];
        try {
          readers_[pick]->append(chunk->vector(pick), chunk->size());
        } catch (...) {
          error = std::current_exception();
          break;
        }
        ++converted;
      }
      lock.lock();
      --busy_;
      next_[pick] = from + converted;
      progress_.erase(progress_.find(from));
      // A column that failed takes no more chunks, and holds none.
      if (error) {
        if (failures_.size() < next_.size()) failures_.resize(next_.size());
        failures_[pick] = {from + converted, error};
        failed_at_ = std::min(failed_at_, from + converted + 1);
      } else {
        progress_.insert(from + converted);
        free_.emplace(from + converted, pick);
      }
      release();
      // The fetching thread waits for room or for the end, if at all.
      if (waiting_) {
        room_.notify_one();
        done_.notify_one();
      }
    }
  }

  /// Lets go of the chunks every column has taken.
  void release() {
    const std::size_t taken = progress_.empty() ? base_ + held_.size() : *progress_.begin();
    while (base_ < taken && !held_.empty()) {
      values_ -= held_.front().size() * readers_.size();
      held_.pop_front();
      ++base_;
    }
  }

  // Chunks a thread converts of one column before it looks again.
  static constexpr std::size_t kRun = 8;
  const std::vector<std::unique_ptr<ColumnReader>>& readers_;
  std::deque<duck::DataChunk> held_;
  std::size_t base_ = 0;
  std::size_t values_ = 0;
  std::vector<std::size_t> next_;
  // The columns no thread converts and that have not failed, by the chunk
  // each takes next; the next chunk of every column that has not failed.
  std::set<std::pair<std::size_t, std::size_t>> free_;
  std::multiset<std::size_t> progress_;
  std::size_t busy_ = 0;  // columns being converted
  std::vector<Failure> failures_;
  std::size_t failed_at_ = kNone;
  std::size_t max_values_;
  bool stop_ = false;
  std::size_t idle_ = 0;   // threads waiting for a column
  bool waiting_ = false;   // the fetching thread waits
  std::vector<std::thread> pool_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable room_;
  std::condition_variable done_;
};

/// The rows of a text of `text.bytes` bytes whose first rows are `batch`:
/// its texts' bytes a row, a separator or line end after each field, and
/// for a column DuckDB converted, a typical width. Nothing (0) when the
/// batch foretells nothing.
std::size_t foretold_rows(const std::vector<duck::DataChunk>& batch, const std::vector<bool>& texts,
                          const TextSize& text) {
  constexpr std::uint64_t kConvertedWidth = 8;
  std::uint64_t bytes = 0;
  std::size_t rows = 0;
  for (const duck::DataChunk& chunk : batch) {
    const std::size_t n = chunk.size();
    rows += n;
    bytes += n * texts.size();
    for (std::size_t c = 0; c < texts.size(); ++c) {
      if (!texts[c]) {
        bytes += n * kConvertedWidth;
        continue;
      }
      duckdb_vector v = chunk.vector(c);
      const auto* data = static_cast<const duckdb_string_t*>(duckdb_vector_get_data(v));
      const Mask mask{duckdb_vector_get_validity(v)};
      for (std::size_t i = 0; i < n; ++i) {
        if (mask.valid(i)) bytes += data[i].value.inlined.length;
      }
    }
  }
  if (rows == 0 || bytes == 0) return 0;
  const auto foretold = static_cast<std::size_t>(static_cast<double>(text.bytes) / static_cast<double>(bytes) *
                                                 static_cast<double>(rows)) + 1;
  return std::min(std::max(foretold, rows), text.max_rows);
}

/// The frame of the columns `readers` built.
frame::DataFrame frame_of(const std::vector<std::string>& names,
                          const std::vector<std::unique_ptr<ColumnReader>>& readers) {
  std::vector<frame::Series> series;
  series.reserve(names.size());
  for (std::size_t c = 0; c < names.size(); ++c) series.emplace_back(names[c], readers[c]->finish());
  return frame::DataFrame(std::move(series));
}

}  // namespace

frame::DataFrame materialize(duck::Result& result, const WantedTypes& wanted, bool refuse_infinite,
                             const ReaderFactory& factory, TextSize text) {
  std::vector<std::string> names;
  const auto readers = readers_for(result, wanted, names, refuse_infinite, factory);
  // Known only of a materialised result.
  if (const std::size_t held = result.row_count(); held > 0) {
    // DuckDB holds every row already and a chunk is fetched as a copy: it
    // is converted at once, while in this core's cache. Handing it to other
    // threads costs more than the conversion saves.
    for (const auto& r : readers) r->reserve(held);
    while (duck::DataChunk chunk = result.next_chunk()) {
      for (std::size_t c = 0; c < readers.size(); ++c) readers[c]->append(chunk.vector(c), chunk.size());
    }
    return frame_of(names, readers);
  }
  // The first chunks foretell a streamed result's rows, so that no buffer
  // grows by copies as the chunks come.
  constexpr std::size_t kFirst = 16;
  std::vector<duck::DataChunk> first;
  while (first.size() < kFirst) {
    duck::DataChunk chunk = result.next_chunk();
    if (!chunk) break;
    first.push_back(std::move(chunk));
  }
  std::size_t rows = 0;
  if (text.bytes > 0) {
    std::vector<bool> texts(readers.size());
    for (std::size_t c = 0; c < texts.size(); ++c) texts[c] = result.column_type(c).id() == DUCKDB_TYPE_VARCHAR;
    rows = foretold_rows(first, texts, text);
  }
  if (rows > 0) {
    for (const auto& r : readers) r->reserve(rows);
  }
  if (!first.empty()) {
    // Bounded so that a file of thousands of columns holds few chunks.
    const std::size_t bound = std::max<std::size_t>(std::size_t{1} << 20, readers.size() * 2048 * 2);
    ColumnPipeline pipeline(readers, bound);
    try {
      for (auto& chunk : first) pipeline.push(std::move(chunk));
      first.clear();
      while (duck::DataChunk chunk = result.next_chunk()) pipeline.push(std::move(chunk));
    } catch (...) {
      pipeline.abandon();
      throw;
    }
    pipeline.finish();
  }
  return frame_of(names, readers);
}

// ---- schema metadata ----

namespace {

const char* unit_text(TimeUnit u) { return frame::time_unit_name(u); }

std::optional<TimeUnit> unit_of(const std::string& s) {
  if (s == "ms") return TimeUnit::Milliseconds;
  if (s == "us") return TimeUnit::Microseconds;
  if (s == "ns") return TimeUnit::Nanoseconds;
  return std::nullopt;
}

}  // namespace

std::string encode_schema(const frame::FrameSchema& schema) {
  nlohmann::ordered_json columns = nlohmann::ordered_json::array();
  for (const auto& [name, dtype] : schema) {
    nlohmann::ordered_json c;
    c["name"] = name;
    switch (dtype.id()) {
      case TypeId::Categorical: c["type"] = "Categorical"; break;
      case TypeId::Enum:
        c["type"] = "Enum";
        c["categories"] = dtype.enum_categories();
        break;
      case TypeId::Datetime:
        c["type"] = "Datetime";
        c["time_unit"] = unit_text(dtype.time_unit());
        if (dtype.time_zone()) c["time_zone"] = *dtype.time_zone();
        break;
      case TypeId::Duration:
        c["type"] = "Duration";
        c["time_unit"] = unit_text(dtype.time_unit());
        break;
      case TypeId::Null: c["type"] = "Null"; break;
      default: continue;  // DuckDB's own type reads back as it was
    }
    columns.push_back(std::move(c));
  }
  nlohmann::ordered_json doc;
  doc["version"] = 1;
  doc["columns"] = std::move(columns);
  // ASCII only: the text travels inside an SQL literal and a Parquet blob.
  return doc.dump(-1, ' ', true);
}

WantedTypes decode_schema(std::string_view json) {
  WantedTypes out;
  const auto doc = nlohmann::json::parse(json, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("columns") || !doc["columns"].is_array()) return out;
  for (const auto& c : doc["columns"]) {
    if (!c.is_object() || !c.contains("name") || !c["name"].is_string() || !c.contains("type") ||
        !c["type"].is_string()) {
      continue;
    }
    const std::string name = c["name"].get<std::string>();
    const std::string type = c["type"].get<std::string>();
    try {
      if (type == "Categorical") {
        out.emplace_back(name, DataType::Categorical());
      } else if (type == "Enum" && c.contains("categories") && c["categories"].is_array()) {
        out.emplace_back(name, DataType::Enum(c["categories"].get<std::vector<std::string>>()));
      } else if ((type == "Datetime" || type == "Duration") && c.contains("time_unit") && c["time_unit"].is_string()) {
        const auto unit = unit_of(c["time_unit"].get<std::string>());
        if (!unit) continue;
        if (type == "Duration") {
          out.emplace_back(name, DataType::Duration(*unit));
        } else {
          std::optional<std::string> zone;
          if (c.contains("time_zone") && c["time_zone"].is_string()) zone = c["time_zone"].get<std::string>();
          out.emplace_back(name, DataType::Datetime(*unit, zone));
        }
      } else if (type == "Null") {
        out.emplace_back(name, DataType::Null());
      }
    } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): a malformed entry is ignored
    }
  }
  return out;
}

}  // namespace oru::engine::io::detail
