/*
 * Implements an immutable, typed column: a value buffer held by shared pointer, an optional mask
 * of valid rows, a length and a null count. Data enters through builders that either run the
 * checks of the constructor taking a type, a buffer and a mask or, when they lay out the buffer
 * themselves, go straight to make_column; both ways end in ColumnAccess::make, which normalises
 * the mask and counts nulls. Loosely typed values pass through values_to_column, where a callback
 * decides whether a row that does not convert becomes null or raises an error. Readers dispatch on
 * the buffer's alternative and consult the logical type where several types share one layout.
 * Slicing, taking and filtering copy the chosen rows into a new buffer, but return the same shared
 * state when a slice or filter keeps every row.
 */
#include "oru/frame/column.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "detail/number_compare.hpp"
#include "frame/detail/column_impl.hpp"
#include "frame/detail/convert.hpp"
#include "frame/detail/temporal.hpp"
#include "oru/exceptions.hpp"

namespace oru::frame {

namespace detail {

// Maps a logical type to the position of its storage in the Column::Buffer variant. The
// constructor compares the result with `data.index()` and `nulls` switches on it, so the numbers
// must follow the order of the variant's alternatives. Types that share a number share a layout:
// Date is stored like Int32, and Datetime, Time and Duration like Int64. The result -1 means that
// no buffer can hold the type, and both callers turn it into a ValueError.
int physical_index(const DataType& dtype) noexcept {
  switch (dtype.id()) {
    case TypeId::Null:
      return 0;
    case TypeId::Boolean:
    case TypeId::UInt8:
      return 1;
    case TypeId::Int8:
      return 2;
    case TypeId::Int16:
      return 3;
    case TypeId::Int32:
    case TypeId::Date:
      return 4;
    case TypeId::Int64:
    case TypeId::Datetime:
    case TypeId::Time:
    case TypeId::Duration:
      return 5;
    case TypeId::UInt16:
      return 6;
    case TypeId::UInt32:
      return 7;
    case TypeId::UInt64:
      return 8;
    case TypeId::Float32:
      return 9;
    case TypeId::Float64:
      return 10;
    case TypeId::String:
      return 11;
    case TypeId::Categorical:
    case TypeId::Enum:
      return 12;
    case TypeId::Object:
      return 13;
    default:
      return -1;
  }
}

// Counts rows, not bytes. The monostate alternative of a Null column has no length of its own, so
// it reports 0 and callers must get the row count from elsewhere.
std::size_t buffer_length(const Column::Buffer& b) noexcept {
  return std::visit(
      [](const auto& v) -> std::size_t {
        using B = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<B, std::monostate>) {
          return 0;
        } else if constexpr (std::is_same_v<B, StringData>) {
          // n texts need n + 1 offsets, so a StringData without any offsets is answered here
          // before its `size()` is asked.
          return v.offsets.empty() ? 0 : v.size();
        } else if constexpr (std::is_same_v<B, DictData>) {
          return v.codes.size();
        } else {
          return v.size();
        }
      },
      b);
}

// The one place where a new Impl is filled in. It trusts its caller: neither the match between
// type and buffer nor the length of the mask is checked here. An empty `validity` means that all
// rows are valid, whatever the length.
Column ColumnAccess::make(DataType dtype, std::shared_ptr<const Column::Buffer> buffer, Validity validity,
                          std::size_t length) {
  auto impl = std::make_shared<Column::Impl>();
  impl->dtype = std::move(dtype);
  impl->buffer = std::move(buffer);
  impl->length = length;
  std::size_t valid = validity.empty() ? length : 0;
  if (!validity.empty()) {
    for (auto& b : validity) {
      // Any nonzero byte counts as valid, but it is stored as 1 so that the bytes can be summed. A
      // mask {1, 0, 2} over three rows becomes {1, 0, 1}, giving valid = 2 and a null count of 1.
      b = b != 0 ? 1 : 0;
      valid += b;
    }
  }
  impl->null_count = length - valid;
  // A mask is kept only if it marks at least one null. A mask of all ones is dropped, so the
  // absence of a mask and a null count of zero mean the same thing to the readers below.
  if (impl->null_count != 0) impl->validity = std::make_shared<const Validity>(std::move(validity));
  return Column(std::shared_ptr<const Column::Impl>(std::move(impl)));
}

// Takes the length explicitly, which a Null column needs because its buffer cannot tell it. The
// shared buffer also lets `with_validity` build a new column around existing data without copying
// it.
Column make_column(DataType dtype, std::shared_ptr<const Column::Buffer> buffer, Validity validity,
                   std::size_t length) {
  return ColumnAccess::make(std::move(dtype), std::move(buffer), std::move(validity), length);
}

Column make_column(DataType dtype, Column::Buffer buffer, Validity validity) {
  // The length has to be read before the next statement moves `buffer` and `validity` away. For
  // the Null type it comes from the mask, the only part that knows the number of rows.
  const std::size_t n =
      dtype.id() == TypeId::Null ? (validity.empty() ? 0 : validity.size()) : buffer_length(buffer);
  return make_column(std::move(dtype), std::make_shared<const Column::Buffer>(std::move(buffer)),
                     std::move(validity), n);
}

}  // namespace detail

using detail::make_column;

namespace {

// One empty dictionary shared by all columns that need it, so that `append` can recognise two of
// them as equal by pointer without comparing contents.
std::shared_ptr<const std::vector<std::string>> empty_dictionary() {
  static const auto kEmpty = std::make_shared<const std::vector<std::string>>();
  return kEmpty;
}

[[noreturn]] void index_error(std::size_t i, std::size_t n) {
  throw IndexError("index " + std::to_string(i) + " is out of bounds for a column of length " + std::to_string(n));
}

}  // namespace

// ------------------------------------------------------------------ builders

Column::Column() {
  static const Column kEmpty = make_column(DataType::Null(), std::make_shared<const Buffer>(), {}, 0);
  impl_ = kEmpty.impl_;
}

Column::Column(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

// The checking entry point for data laid out by a caller. It confirms that buffer, mask and type
// agree, repairs what can be repaired in place (Boolean bytes, codes of null rows, a missing
// dictionary) and throws ValueError for the rest. The repairs need the buffer by value, before it
// becomes const and shared.
Column::Column(DataType dtype, Buffer data, Validity validity) {
  const int want = detail::physical_index(dtype);
  if (want < 0) {
    throw ValueError("no column can hold values of type `" + dtype.to_string() + "`");
  }
  if (static_cast<int>(data.index()) != want) {
    throw ValueError("the buffer does not hold values of type `" + dtype.to_string() + "`");
  }
  std::size_t n = 0;
  if (dtype.id() == TypeId::Null) {
    // The buffer of a Null column is empty, so the mask doubles as its length: three zero bytes
    // make a column of three nulls, and an empty mask makes one of length 0.
    n = validity.size();
    if (std::any_of(validity.begin(), validity.end(), [](std::uint8_t b) { return b != 0; })) {
      throw ValueError("a column of type `Null` holds only nulls");
    }
  } else {
    n = detail::buffer_length(data);
    if (!validity.empty() && validity.size() != n) {
      throw ValueError("validity length " + std::to_string(validity.size()) + " differs from column length " +
                       std::to_string(n));
    }
  }
  // Captures the mask by reference, so it can be used only until `validity` is moved into
  // make_column at the end.
  auto valid_at = [&](std::size_t i) { return validity.empty() || validity[i] != 0; };
  switch (dtype.id()) {
    case TypeId::Boolean: {
      // Brings each truth value to 0 or 1, because `equals` compares the stored bytes directly and
      // a 2 would otherwise differ from a 1.
      for (auto& b : std::get<std::vector<std::uint8_t>>(data)) b = b != 0 ? 1 : 0;
      break;
    }
    case TypeId::String: {
      const auto& s = std::get<StringData>(data);
      // Together with the loop below this puts each text inside the bytes: the first offset is 0,
      // none decreases, and the last one does not pass the end. The last may lie before the end,
      // so `bytes` can carry an unused tail that `append` has to leave out.
      if (s.offsets.empty() || s.offsets.front() != 0 || s.offsets.back() > s.bytes.size()) {
        throw ValueError("string offsets do not fit the bytes");
      }
      for (std::size_t i = 1; i < s.offsets.size(); ++i) {
        if (s.offsets[i] < s.offsets[i - 1]) throw ValueError("string offsets must not decrease");
      }
      break;
    }
    case TypeId::Categorical:
    case TypeId::Enum: {
      auto& d = std::get<DictData>(data);
      if (dtype.id() == TypeId::Enum) {
        // The pointers are compared first because that is cheap; the contents are compared only
        // when they differ. Order counts, since a code is a position: categories {a, b} do not
        // accept a dictionary {b, a}.
        if (d.dictionary && d.dictionary != dtype.enum_categories_ptr() &&
            *d.dictionary != dtype.enum_categories()) {
          throw ValueError("the dictionary differs from the categories of `" + dtype.to_string() + "`");
        }
        // Equal contents are replaced by the pointer of the type itself, so the caller's copy is
        // not kept alive.
        d.dictionary = dtype.enum_categories_ptr();
      } else if (!d.dictionary) {
        d.dictionary = empty_dictionary();
      } else {
        // Two entries with the same text would give one category two codes. The views in the set
        // point into the dictionary, which is not changed while the set exists.
        std::unordered_set<std::string_view> seen;
        seen.reserve(d.dictionary->size());
        for (const auto& t : *d.dictionary) {
          if (!seen.insert(t).second) throw ValueError("duplicate dictionary entry " + repr_text(t));
        }
      }
      const std::size_t size = d.dictionary->size();
      for (std::size_t i = 0; i < d.codes.size(); ++i) {
        // Valid rows must have a code inside the dictionary, while null rows may arrive with any
        // code. With 3 entries, a valid code 3 throws, but a null row with code 3 is reset to 0.
        if (d.codes[i] >= size) {
          if (valid_at(i)) {
            throw ValueError("code " + std::to_string(d.codes[i]) + " at row " + std::to_string(i) +
                             " is outside a dictionary of " + std::to_string(size) + " entries");
          }
          d.codes[i] = 0;  // keep str() of a null entry in bounds
        }
      }
      break;
    }
    default:
      break;
  }
  // The length `n` was taken before the buffer is moved here. Only the finished implementation is
  // kept from the temporary column.
  impl_ = make_column(std::move(dtype), std::make_shared<const Buffer>(std::move(data)), std::move(validity), n).impl_;
}

// Builds n null rows with a buffer of full length, so that code which walks the buffer without
// looking at the mask still finds an element for each row. The case numbers are those of
// `physical_index`. With n = 0 the mask is empty too, and the result is an empty column without
// nulls.
Column Column::nulls(std::size_t n, DataType dtype) {
  Validity zeros(n, 0);
  switch (detail::physical_index(dtype)) {
    case 0:
      return make_column(std::move(dtype), std::make_shared<const Buffer>(), std::move(zeros), n);
    case 1:
      return make_column(std::move(dtype), Buffer(std::vector<std::uint8_t>(n)), std::move(zeros));
    case 2:
      return make_column(std::move(dtype), Buffer(std::vector<std::int8_t>(n)), std::move(zeros));
    case 3:
      return make_column(std::move(dtype), Buffer(std::vector<std::int16_t>(n)), std::move(zeros));
    case 4:
      return make_column(std::move(dtype), Buffer(std::vector<std::int32_t>(n)), std::move(zeros));
    case 5:
      return make_column(std::move(dtype), Buffer(std::vector<std::int64_t>(n)), std::move(zeros));
    case 6:
      return make_column(std::move(dtype), Buffer(std::vector<std::uint16_t>(n)), std::move(zeros));
    case 7:
      return make_column(std::move(dtype), Buffer(std::vector<std::uint32_t>(n)), std::move(zeros));
    case 8:
      return make_column(std::move(dtype), Buffer(std::vector<std::uint64_t>(n)), std::move(zeros));
    case 9:
      return make_column(std::move(dtype), Buffer(std::vector<float>(n)), std::move(zeros));
    case 10:
      return make_column(std::move(dtype), Buffer(std::vector<double>(n)), std::move(zeros));
    case 11: {
      StringData s;
      // n empty texts need n + 1 offsets, all of them 0, even when n is 0.
      s.offsets.assign(n + 1, 0);
      return make_column(std::move(dtype), Buffer(std::move(s)), std::move(zeros));
    }
    case 12: {
      DictData d;
      d.codes.assign(n, 0);
      // The categories must be fetched before `dtype` is moved in the next statement. A null
      // Categorical gets the empty dictionary, so its codes of 0 point at no entry; `str` allows
      // for that.
      d.dictionary = dtype.id() == TypeId::Enum ? dtype.enum_categories_ptr() : empty_dictionary();
      return make_column(std::move(dtype), Buffer(std::move(d)), std::move(zeros));
    }
    case 13:
      return make_column(std::move(dtype), Buffer(std::vector<Value>(n)), std::move(zeros));
    default:
      throw ValueError("no column can hold values of type `" + dtype.to_string() + "`");
  }
}

Column Column::from_bool(std::vector<std::uint8_t> v, Validity valid) {
  return Column(DataType::Boolean(), Buffer(std::move(v)), std::move(valid));
}
Column Column::from_int64(std::vector<std::int64_t> v, Validity valid) {
  return Column(DataType::Int64(), Buffer(std::move(v)), std::move(valid));
}
Column Column::from_int32(std::vector<std::int32_t> v, Validity valid) {
  return Column(DataType::Int32(), Buffer(std::move(v)), std::move(valid));
}
Column Column::from_uint32(std::vector<std::uint32_t> v, Validity valid) {
  return Column(DataType::UInt32(), Buffer(std::move(v)), std::move(valid));
}
Column Column::from_double(std::vector<double> v, Validity valid) {
  return Column(DataType::Float64(), Buffer(std::move(v)), std::move(valid));
}

// Adds up the text sizes first so that the bytes can be reserved once. The mask comes from the
// caller and is checked by the constructor: a length other than that of `v` throws, unless the
// mask is empty.
Column Column::from_strings(const std::vector<std::string>& v, Validity valid) {
  StringData s;
  std::size_t total = 0;
  for (const auto& t : v) total += t.size();
  s.reserve(v.size(), total);
  for (const auto& t : v) s.push_back(t);
  return Column(DataType::String(), Buffer(std::move(s)), std::move(valid));
}

// Mask and offsets are built side by side here and agree by construction, so the checking
// constructor is bypassed.
Column Column::from_optional_strings(const std::vector<std::optional<std::string>>& v) {
  StringData s;
  Validity valid(v.size(), 1);
  s.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i]) {
      s.push_back(*v[i]);
    } else {
      // A null row still needs an offset. Without the empty text, later rows would move up by one
      // and no longer line up with their mask bytes.
      s.push_back({});
      valid[i] = 0;
    }
  }
  return make_column(DataType::String(), Buffer(std::move(s)), std::move(valid));
}

namespace {

/// A column of present values, null where the optional is empty.
template <class T>
Column from_optionals(const std::vector<std::optional<T>>& v, DataType dtype) {
  // Null rows keep the value-initialised element, so the buffer holds a zero wherever the mask
  // says null.
  std::vector<T> d(v.size());
  Validity valid(v.size(), 1);
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i]) {
      d[i] = *v[i];
    } else {
      valid[i] = 0;
    }
  }
  return make_column(std::move(dtype), Column::Buffer(std::move(d)), std::move(valid));
}

}  // namespace

Column Column::from_optional_doubles(const std::vector<std::optional<double>>& v) {
  return from_optionals(v, DataType::Float64());
}

Column Column::from_optional_int64(const std::vector<std::optional<std::int64_t>>& v) {
  return from_optionals(v, DataType::Int64());
}

// Numbers the texts in the order of their first appearance. For {"b", "a", null, "b"} the
// dictionary is {"b", "a"}, the codes are {0, 1, 0, 0} and the mask is {1, 1, 0, 1}; the 0 of the
// null row is only a placeholder.
Column Column::categorical_from_strings(const std::vector<std::optional<std::string>>& v) {
  auto dict = std::make_shared<std::vector<std::string>>();
  // The keys must not view the strings inside `dict`: that vector reallocates as it grows, which
  // can move short strings and leave the views dangling.
  std::unordered_map<std::string_view, std::uint32_t> index;
  DictData d;
  d.codes.resize(v.size());
  Validity valid(v.size(), 1);
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (!v[i]) {
      valid[i] = 0;
      continue;
    }
    auto it = index.find(*v[i]);
    if (it == index.end()) {
      const auto code = static_cast<std::uint32_t>(dict->size());
      it = index.emplace(std::string_view(*v[i]), code).first;  // views the caller's text, alive for the loop
      dict->push_back(*v[i]);
    }
    d.codes[i] = it->second;
  }
  d.dictionary = std::move(dict);
  return make_column(DataType::Categorical(), Buffer(std::move(d)), std::move(valid));
}

// Rejects other types with a message about codes before the constructor would complain about the
// buffer. Code ranges, duplicate entries and a missing dictionary are then dealt with by the
// constructor.
Column Column::from_codes(DataType dtype, std::vector<std::uint32_t> codes,
                          std::shared_ptr<const std::vector<std::string>> dictionary, Validity valid) {
  if (dtype.id() != TypeId::Categorical && dtype.id() != TypeId::Enum) {
    throw ValueError("codes need a Categorical or Enum type, not `" + dtype.to_string() + "`");
  }
  return Column(std::move(dtype), Buffer(DictData{std::move(codes), std::move(dictionary)}), std::move(valid));
}

// Picks a type from the kinds present, then converts. Nulls do not influence the choice. Among
// numbers the widest kind wins: Real over Int over Bool, so {true, 2, null} becomes an Int64
// column of 1, 2 and null. Text next to a number, as in {1, "a"}, falls back to Object, which
// stores the values as they are.
Column Column::from_values(const std::vector<Value>& v) {
  bool any_bool = false, any_int = false, any_real = false, any_text = false, any_other = false;
  for (const auto& x : v) {
    switch (x.kind()) {
      case Value::Kind::Null:
        break;
      case Value::Kind::Bool:
        any_bool = true;
        break;
      case Value::Kind::Int:
        any_int = true;
        break;
      case Value::Kind::Real:
        any_real = true;
        break;
      case Value::Kind::Text:
        any_text = true;
        break;
      default:
        any_other = true;
        break;
    }
  }
  const bool any_number = any_bool || any_int || any_real;
  DataType t;
  if (any_other || (any_text && any_number)) {
    t = DataType::Object();
  } else if (any_text) {
    t = DataType::String();
  } else if (any_real) {
    t = DataType::Float64();
  } else if (any_int) {
    t = DataType::Int64();
  } else if (any_bool) {
    t = DataType::Boolean();
  } else {
    return Column::nulls(v.size());
  }
  // The callback does nothing, so a value that failed to convert would become null rather than
  // raise an error.
  return detail::values_to_column(v, t, [](std::size_t, detail::ConvertFailure) {});
}

// Converts to a type chosen by the caller. The callback throws at the first row that does not
// convert, so no partly filled column is returned: a value of the wrong kind gives TypeError, one
// of a usable kind that does not fit gives ValueError.
Column Column::from_values(const std::vector<Value>& v, const DataType& dtype) {
  return detail::values_to_column(v, dtype, [&](std::size_t i, detail::ConvertFailure f) {
    if (f == detail::ConvertFailure::WrongKind) {
      throw TypeError("cannot put " + v[i].repr() + " (" + std::string(v[i].type_name()) +
                      ") into a column of type `" + dtype.to_string() + "`");
    }
    throw ValueError("value " + v[i].repr() + " does not fit type `" + dtype.to_string() + "`");
  });
}

namespace {

template <class T>
Column repeat_vector(const Column& one, const std::vector<T>& v, std::size_t n) {
  // The parentheses matter: with braces, a numeric T could select the initializer-list constructor
  // and give a vector of two elements instead of n copies.
  return make_column(one.dtype(), Column::Buffer(std::vector<T>(n, v.empty() ? T{} : v[0])),
                     one.is_valid(0) ? Validity{} : Validity(n, 0));
}

}  // namespace

// Converts the value once as a column of one row, then copies that row's stored form n times. Type
// inference and conversion errors are therefore those of `from_values`, and an unfit value throws
// even when n is 0.
Column Column::repeat(const Value& v, std::size_t n, std::optional<DataType> dtype) {
  const Column one = dtype ? from_values({v}, *dtype) : from_values({v});
  // Covers a null input for each type. Beyond this point row 0 of `one` is valid, so its stored
  // element can be copied and the new columns need no mask.
  if (one.null_count() == 1) return Column::nulls(n, one.dtype());
  return std::visit(
      [&](const auto& b) -> Column {
        using B = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<B, std::monostate>) {
          return Column::nulls(n, one.dtype());
        } else if constexpr (std::is_same_v<B, StringData>) {
          const std::string_view s = b.at(0);
          StringData out;
          out.reserve(n, s.size() * n);
          for (std::size_t i = 0; i < n; ++i) out.push_back(s);
          return make_column(one.dtype(), Buffer(std::move(out)), {});
        } else if constexpr (std::is_same_v<B, DictData>) {
          // All rows share one code, and the dictionary is shared with `one` instead of being
          // copied.
          return make_column(one.dtype(), Buffer(DictData{std::vector<std::uint32_t>(n, b.codes[0]), b.dictionary}),
                             {});
        } else {
          return repeat_vector(one, b, n);
        }
      },
      one.buffer());
}

// ------------------------------------------------------------------ shape

const DataType& Column::dtype() const noexcept { return impl_->dtype; }
std::size_t Column::size() const noexcept { return impl_->length; }
std::size_t Column::null_count() const noexcept { return impl_->null_count; }

// Without a mask the answer is true for any index, even one past the end; with a mask an index
// past the end gives false. Callers that need a bounds check must do it first, as `value` does.
bool Column::is_valid(std::size_t i) const noexcept {
  const auto& v = impl_->validity;
  return !v || (i < v->size() && (*v)[i] != 0);
}

// An empty span means that there are no nulls, not that there are no rows. Code that indexes the
// result has to test for this first.
std::span<const std::uint8_t> Column::validity() const noexcept {
  if (!impl_->validity) return {};
  return std::span<const std::uint8_t>(*impl_->validity);
}

const Column::Buffer& Column::buffer() const noexcept { return *impl_->buffer; }

// Gives direct access to the stored elements; T must be the storage type, so a Date column is read
// as int32 and a Boolean one as uint8. The span views the column's buffer and must not outlive it.
// Null rows are included with whatever placeholder they hold, so the mask has to be consulted
// separately.
template <class T>
std::span<const T> Column::values() const {
  const Buffer& b = *impl_->buffer;
  // Codes live inside a DictData, not in a plain vector, so a request for uint32 also has to try
  // that alternative. A caller that must tell codes from real UInt32 values has to look at the
  // type.
  if constexpr (std::is_same_v<T, std::uint32_t>) {
    if (const auto* d = std::get_if<DictData>(&b)) return std::span<const T>(d->codes);
  }
  if (const auto* v = std::get_if<std::vector<T>>(&b)) return std::span<const T>(*v);
  throw TypeError("column of type `" + impl_->dtype.to_string() + "` does not hold the requested values");
}

// The template body is in this source file, so other translation units can link only against the
// instantiations listed here. A new storage type needs its own line.
template std::span<const std::uint8_t> Column::values<std::uint8_t>() const;
template std::span<const std::int8_t> Column::values<std::int8_t>() const;
template std::span<const std::int16_t> Column::values<std::int16_t>() const;
template std::span<const std::int32_t> Column::values<std::int32_t>() const;
template std::span<const std::int64_t> Column::values<std::int64_t>() const;
template std::span<const std::uint16_t> Column::values<std::uint16_t>() const;
template std::span<const std::uint32_t> Column::values<std::uint32_t>() const;
template std::span<const std::uint64_t> Column::values<std::uint64_t>() const;
template std::span<const float> Column::values<float>() const;
template std::span<const double> Column::values<double>() const;
template std::span<const Value> Column::values<Value>() const;

const StringData& Column::strings() const {
  if (const auto* s = std::get_if<StringData>(impl_->buffer.get())) return *s;
  throw TypeError("column of type `" + impl_->dtype.to_string() + "` holds no texts");
}

const DictData& Column::dict() const {
  if (const auto* d = std::get_if<DictData>(impl_->buffer.get())) return *d;
  throw TypeError("column of type `" + impl_->dtype.to_string() + "` has no dictionary");
}

// Works for String, Categorical and Enum, and ignores the mask: a null row returns its stored
// placeholder, so callers test `is_valid` first. The view points into the column's buffer or
// dictionary.
std::string_view Column::str(std::size_t i) const {
  if (i >= size()) index_error(i, size());
  if (const auto* s = std::get_if<StringData>(impl_->buffer.get())) return s->at(i);
  if (const auto* d = std::get_if<DictData>(impl_->buffer.get())) {
    const auto code = d->codes[i];
    // An all-null Categorical can hold codes of 0 with an empty dictionary. The range test turns
    // that into an empty view instead of a read past the end.
    return code < d->dictionary->size() ? std::string_view((*d->dictionary)[code]) : std::string_view();
  }
  throw TypeError("column of type `" + impl_->dtype.to_string() + "` holds no texts");
}

const std::vector<std::string>& Column::categories() const { return *dict().dictionary; }

// ------------------------------------------------------------------ logical access

Value Column::value(std::size_t i) const {
  if (i >= size()) index_error(i, size());
  if (!is_valid(i)) return Value();
  const TypeId id = impl_->dtype.id();
  return std::visit(
      [&](const auto& b) -> Value {
        using B = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<B, std::monostate>) {
          return Value();
        } else if constexpr (std::is_same_v<B, StringData>) {
          return Value(b.at(i));
        } else if constexpr (std::is_same_v<B, DictData>) {
          return Value(str(i));
        } else if constexpr (std::is_same_v<B, std::vector<Value>>) {
          return b[i];
        } else if constexpr (std::is_same_v<B, std::vector<std::uint8_t>>) {
          // Boolean and UInt8 share a byte vector, and only the type tells whether a 1 means true
          // or the number one.
          if (id == TypeId::Boolean) return Value(b[i] != 0);
          return Value(static_cast<std::int64_t>(b[i]));
        } else if constexpr (std::is_floating_point_v<typename B::value_type>) {
          return Value(static_cast<double>(b[i]));
        } else if constexpr (std::is_same_v<B, std::vector<std::uint64_t>>) {
          // Passed on as unsigned, because a cast to int64 would turn values from 2^63 upwards
          // negative.
          return Value(static_cast<unsigned long long>(b[i]));
        } else {
          // The remaining integer widths arrive here, among them the 32-bit and 64-bit vectors
          // that also store dates and times. Date, Datetime and Time come out as text; Duration
          // falls to the default and comes out as its plain count.
          std::string text;
          switch (id) {
            case TypeId::Date:
              detail::append_date(text, b[i]);
              return Value(std::move(text));
            case TypeId::Datetime:
              detail::append_datetime(text, b[i], impl_->dtype.time_unit());
              return Value(std::move(text));
            case TypeId::Time:
              detail::append_time(text, b[i]);
              return Value(std::move(text));
            default:
              return Value(static_cast<std::int64_t>(b[i]));
          }
        }
      },
      *impl_->buffer);
}

std::vector<Value> Column::to_values() const {
  std::vector<Value> out;
  out.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) out.push_back(value(i));
  return out;
}

// Returns one double per row, with NaN for nulls, so a null and a stored NaN cannot be told apart
// in the result. Booleans become 0 and 1. Integers beyond 2^53 in magnitude may be rounded to the
// nearest double.
std::vector<double> Column::to_doubles() const {
  const DataType& t = impl_->dtype;
  const std::size_t n = size();
  if (t.id() == TypeId::Null) return std::vector<double>(n, std::numeric_limits<double>::quiet_NaN());
  if (!(t.is_integer() || t.is_real() || t.id() == TypeId::Boolean)) {
    throw TypeError("column of type `" + t.to_string() + "` is not numeric");
  }
  // Converted straight into fresh room: a zero fill first would only be
  // overwritten.
  std::vector<double> out;
  std::visit(
      [&](const auto& b) {
        using B = std::decay_t<decltype(b)>;
        if constexpr (detail::is_numeric_buffer<B>) {
          detail::reserve_large(out, n);
          out.insert(out.end(), b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
        }
      },
      *impl_->buffer);
  out.resize(n);
  // Runs after the conversion because null rows were copied with their placeholders, mostly zeros
  // that would pass for real data.
  if (impl_->validity) {
    const auto& v = *impl_->validity;
    for (std::size_t i = 0; i < n; ++i) {
      if (!v[i]) out[i] = std::numeric_limits<double>::quiet_NaN();
    }
  }
  return out;
}

// ------------------------------------------------------------------ derived columns

namespace {

// Gathers rows through an index function; `idx(k)` is the source row of output row k.
template <class Index>
Column gather(const Column& c, std::size_t m, Index idx, Validity validity) {
  const DataType& t = c.dtype();
  return std::visit(
      [&](const auto& b) -> Column {
        using B = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<B, std::monostate>) {
          return Column::nulls(m, t);
        } else if constexpr (std::is_same_v<B, StringData>) {
          // Two passes: the first turns text lengths into offsets, the second copies into bytes
          // allocated once at their final size. With source offsets {0, 2, 5} and rows {1, 0}, the
          // lengths 3 and 2 give the new offsets {0, 3, 5}.
          StringData out;
          out.offsets.resize(m + 1);
          out.offsets[0] = 0;
          std::uint64_t total = 0;
          for (std::size_t k = 0; k < m; ++k) {
            const std::size_t i = idx(k);
            total += b.offsets[i + 1] - b.offsets[i];
            out.offsets[k + 1] = total;
          }
          out.bytes.resize(total);
          char* dst = out.bytes.data();
          for (std::size_t k = 0; k < m; ++k) {
            const std::size_t i = idx(k);
            const std::size_t len = b.offsets[i + 1] - b.offsets[i];
            if (len) std::memcpy(dst, b.bytes.data() + b.offsets[i], len);
            dst += len;
          }
          return make_column(t, Column::Buffer(std::move(out)), std::move(validity));
        } else if constexpr (std::is_same_v<B, DictData>) {
          auto codes = detail::large_vector<std::uint32_t>(m);
          for (std::size_t k = 0; k < m; ++k) codes[k] = b.codes[idx(k)];
          // Only codes are gathered; the dictionary is shared whole, so it can keep entries that
          // no remaining row uses.
          return make_column(t, Column::Buffer(DictData{std::move(codes), b.dictionary}), std::move(validity));
        } else if constexpr (detail::is_numeric_buffer<B>) {
          auto out = detail::large_vector<typename B::value_type>(m);
          for (std::size_t k = 0; k < m; ++k) out[k] = b[idx(k)];
          return make_column(t, Column::Buffer(std::move(out)), std::move(validity));
        } else {
          B out(m);
          for (std::size_t k = 0; k < m; ++k) out[k] = b[idx(k)];
          return make_column(t, Column::Buffer(std::move(out)), std::move(validity));
        }
      },
      c.buffer());
}

// An empty mask stays empty, since rows taken from a column without nulls are valid too. Indexing
// it would read past its end. The indices must have been checked by the caller.
Validity gather_validity(std::span<const std::uint8_t> v, std::span<const std::size_t> idx) {
  if (v.empty()) return {};
  Validity out(idx.size());
  for (std::size_t k = 0; k < idx.size(); ++k) out[k] = v[idx[k]];
  return out;
}

}  // namespace

// Clamps instead of throwing: on 10 rows, offset 8 with length 5 gives the last 2 rows, and an
// offset past the end gives an empty column of the same type. The result is a copy, not a view,
// except for the full range, which returns the same shared column.
Column Column::slice(std::size_t offset, std::size_t length) const {
  const std::size_t n = size();
  if (offset >= n) offset = n;
  // Comparing with `n - offset` avoids adding offset and length, a sum that could wrap around for
  // a very large length.
  length = std::min(length, n - offset);
  if (offset == 0 && length == n) return *this;
  Validity valid;
  if (impl_->validity) valid.assign(impl_->validity->begin() + offset, impl_->validity->begin() + offset + length);
  return gather(*this, length, [offset](std::size_t k) { return offset + k; }, std::move(valid));
}

// Indices may repeat and come in any order. All are checked before the first row is copied,
// because neither `gather` nor `gather_validity` checks them.
Column Column::take(std::span<const std::size_t> indices) const {
  const std::size_t n = size();
  for (const std::size_t i : indices) {
    if (i >= n) index_error(i, n);
  }
  return gather(*this, indices.size(), [indices](std::size_t k) { return indices[k]; },
                gather_validity(validity(), indices));
}

// Like `take`, but a negative index produces a null row. On a column of three rows without nulls,
// {2, -1, 0} gives row 2, a null and row 0, with the mask {1, 0, 1}.
Column Column::take_or_null(std::span<const std::int64_t> indices) const {
  const std::size_t n = size();
  bool any_null = false;
  for (const std::int64_t i : indices) {
    if (i < 0) {
      any_null = true;
    } else if (static_cast<std::uint64_t>(i) >= n) {
      index_error(static_cast<std::size_t>(i), n);
    }
  }
  // Nothing to gather from: every index is negative (checked above), so every
  // entry is null. Gathering would read element 0 of an empty buffer.
  if (n == 0) return Column::nulls(indices.size(), dtype());
  Validity valid;
  const auto v = validity();
  // A mask is needed if either source of nulls is present: a negative index or a null in the
  // column itself. Otherwise it stays empty, which means that all rows are valid.
  if (any_null || !v.empty()) {
    valid.resize(indices.size());
    for (std::size_t k = 0; k < indices.size(); ++k) {
      const std::int64_t i = indices[k];
      valid[k] = i < 0 ? 0 : (v.empty() ? 1 : v[static_cast<std::size_t>(i)]);
    }
  }
  return gather(*this, indices.size(),
                [indices](std::size_t k) { return indices[k] < 0 ? 0 : static_cast<std::size_t>(indices[k]); },
                std::move(valid));
}

namespace {

// Branch-free compaction: every element is written, the cursor advances only
// for kept ones (the output has one spare slot for the last write).
template <class T>
std::vector<T> compact(const std::vector<T>& src, std::span<const std::uint8_t> mask, std::size_t kept) {
  // For src {7, 8, 9} and mask {1, 0, 1}, the 8 is written to slot 1 and then overwritten by the
  // 9. If the last elements are dropped, they land in slot `kept`, which is the spare one;
  // `resize` then cuts it off. `kept` must equal the number of nonzero mask bytes, or the writes
  // would leave the buffer.
  std::vector<T> out = detail::large_vector<T>(kept + 1);
  T* dst = out.data();
  std::size_t k = 0;
  const std::size_t n = src.size();
  for (std::size_t i = 0; i < n; ++i) {
    dst[k] = src[i];
    k += mask[i] != 0;
  }
  out.resize(kept);
  return out;
}

}  // namespace

// Keeps the rows whose mask byte is nonzero. Numbers and codes go through `compact`; the other
// buffers build a list of kept rows and use `gather`.
Column Column::filter(std::span<const std::uint8_t> mask) const {
  const std::size_t n = size();
  if (mask.size() != n) {
    throw ValueError("filter mask has length " + std::to_string(mask.size()) + ", column has " + std::to_string(n));
  }
  std::size_t kept = 0;
  for (const auto b : mask) kept += b != 0;
  // Nothing is dropped, so the shared state is returned without a copy.
  if (kept == n) return *this;
  Validity valid;
  // The column's own mask is compacted with the same filter mask, which keeps it aligned with the
  // data.
  if (impl_->validity) valid = compact(*impl_->validity, mask, kept);
  return std::visit(
      [&](const auto& b) -> Column {
        using B = std::decay_t<decltype(b)>;
        if constexpr (detail::is_numeric_buffer<B>) {
          return make_column(dtype(), Buffer(compact(b, mask, kept)), std::move(valid));
        } else if constexpr (std::is_same_v<B, DictData>) {
          return make_column(dtype(), Buffer(DictData{compact(b.codes, mask, kept), b.dictionary}), std::move(valid));
        } else {
          std::vector<std::size_t> idx;
          idx.reserve(kept);
          for (std::size_t i = 0; i < n; ++i) {
            if (mask[i]) idx.push_back(i);
          }
          return gather(*this, kept, [&idx](std::size_t k) { return idx[k]; }, std::move(valid));
        }
      },
      buffer());
}

// Replaces the mask and shares the buffer. The new mask is not merged with the old one: an empty
// mask makes all rows valid, and a row that was null then shows whatever the buffer stores there.
Column Column::with_validity(Validity valid) const {
  if (!valid.empty() && valid.size() != size()) {
    throw ValueError("validity length " + std::to_string(valid.size()) + " differs from column length " +
                     std::to_string(size()));
  }
  // The rows of a Null column have no values, so no mask can make them valid, and the column is
  // returned unchanged.
  if (impl_->dtype.id() == TypeId::Null) return *this;
  return make_column(impl_->dtype, impl_->buffer, std::move(valid), size());
}

// Joins two columns of equal type into a new one. If one side is empty, the other is returned as
// it is, together with its dictionary, and nothing is merged.
Column Column::append(const Column& other) const {
  if (!(dtype() == other.dtype())) {
    throw ValueError("cannot append a column of type `" + other.dtype().to_string() + "` to one of type `" +
                     dtype().to_string() + "`");
  }
  const std::size_t n1 = size(), n2 = other.size();
  if (n2 == 0) return *this;
  if (n1 == 0) return other;
  Validity valid;
  if (impl_->validity || other.impl_->validity) {
    // Starts with all rows valid, so a side without a mask needs no work and only existing masks
    // are copied over their part.
    valid.assign(n1 + n2, 1);
    if (impl_->validity) std::copy(impl_->validity->begin(), impl_->validity->end(), valid.begin());
    if (other.impl_->validity) {
      std::copy(other.impl_->validity->begin(), other.impl_->validity->end(), valid.begin() + static_cast<std::ptrdiff_t>(n1));
    }
  }
  return std::visit(
      [&](const auto& a) -> Column {
        using B = std::decay_t<decltype(a)>;
        // The type check above is what makes this safe to ask for: equal types map to the same
        // alternative. Otherwise `std::get` would throw.
        const auto& b = std::get<B>(other.buffer());
        if constexpr (std::is_same_v<B, std::monostate>) {
          return Column::nulls(n1 + n2, dtype());
        } else if constexpr (std::is_same_v<B, StringData>) {
          StringData out;
          out.bytes.reserve(a.bytes.size() + b.bytes.size());
          // Copies only up to the last offset. Bytes after it belong to no text, and taking them
          // along would shift the second column's texts away from their offsets.
          out.bytes.append(a.bytes, 0, a.offsets.back());
          out.offsets = a.offsets;
          out.offsets.reserve(n1 + n2 + 1);
          const std::uint64_t base = a.offsets.back();
          out.bytes.append(b.bytes, 0, b.offsets.back());
          // Starts at 1 because the second column's leading 0 coincides with the first column's
          // end. Offsets {0, 2, 5} followed by {0, 3} give {0, 2, 5, 8}.
          for (std::size_t i = 1; i <= n2; ++i) out.offsets.push_back(base + b.offsets[i]);
          return make_column(dtype(), Column::Buffer(std::move(out)), std::move(valid));
        } else if constexpr (std::is_same_v<B, DictData>) {
          std::vector<std::uint32_t> codes(a.codes);
          codes.reserve(n1 + n2);
          // With the same dictionary the codes mean the same on both sides and can be joined as
          // they are. The pointer test spares comparing the texts in the common case of a shared
          // dictionary.
          if (a.dictionary == b.dictionary || *a.dictionary == *b.dictionary) {
            codes.insert(codes.end(), b.codes.begin(), b.codes.end());
            return make_column(dtype(), Column::Buffer(DictData{std::move(codes), a.dictionary}), std::move(valid));
          }
          // Two categorical dictionaries: the second's entries are re-coded into
          // the first's, new texts appended in their order of occurrence.
          auto dict = std::make_shared<std::vector<std::string>>(*a.dictionary);
          // The keys view the two source dictionaries, which stay unchanged during the merge, and
          // not `dict`, whose strings may move as it grows.
          std::unordered_map<std::string_view, std::uint32_t> index;
          for (std::uint32_t k = 0; k < a.dictionary->size(); ++k) index.emplace((*a.dictionary)[k], k);
          // With dictionaries {x, y} and {z, y} and second codes {1, 0, 1}, y is found as 1, z is
          // added as 2, and the codes 1, 2, 1 are appended. Entries that no valid row uses are not
          // added.
          std::vector<std::uint32_t> remap(b.dictionary->size(), 0);
          // A separate flag is needed because 0 is a proper result in `remap` and cannot stand for
          // an entry that has not been looked up yet.
          std::vector<std::uint8_t> mapped(b.dictionary->size(), 0);
          for (std::size_t i = 0; i < n2; ++i) {
            // The code of a null row is a placeholder and may point past an empty dictionary, so
            // it must not be used as an index into `remap`.
            if (!other.is_valid(i)) {
              codes.push_back(0);
              continue;
            }
            const std::uint32_t c = b.codes[i];
            if (!mapped[c]) {
              const std::string& text = (*b.dictionary)[c];
              auto it = index.find(text);
              if (it == index.end()) {
                remap[c] = static_cast<std::uint32_t>(dict->size());
                index.emplace(text, remap[c]);
                dict->push_back(text);
              } else {
                remap[c] = it->second;
              }
              mapped[c] = 1;
            }
            codes.push_back(remap[c]);
          }
          return make_column(dtype(), Column::Buffer(DictData{std::move(codes), std::move(dict)}), std::move(valid));
        } else {
          B out;
          out.reserve(n1 + n2);
          out.insert(out.end(), a.begin(), a.end());
          out.insert(out.end(), b.begin(), b.end());
          return make_column(dtype(), Column::Buffer(std::move(out)), std::move(valid));
        }
      },
      buffer());
}

// Compares type, null positions and the values of valid rows; placeholders under nulls do not
// count. NaN equals NaN here, unlike with `==`, so a column with NaNs equals a copy of itself.
bool Column::equals(const Column& other) const {
  if (impl_ == other.impl_) return true;
  if (!(dtype() == other.dtype()) || size() != other.size() || null_count() != other.null_count()) return false;
  const std::size_t n = size();
  // Equal null counts do not mean equal positions: {1, 0} and {0, 1} have one null each.
  for (std::size_t i = 0; i < n; ++i) {
    if (is_valid(i) != other.is_valid(i)) return false;
  }
  return std::visit(
      [&](const auto& a) -> bool {
        using B = std::decay_t<decltype(a)>;
        const auto& b = std::get<B>(other.buffer());
        if constexpr (std::is_same_v<B, std::monostate>) {
          return true;
        } else if constexpr (std::is_same_v<B, StringData> || std::is_same_v<B, DictData>) {
          // Compares texts instead of codes, because the same data can be coded differently.
          // Dictionary {a, b} with codes {0, 1} equals dictionary {b, a} with codes {1, 0}.
          for (std::size_t i = 0; i < n; ++i) {
            if (is_valid(i) && str(i) != other.str(i)) return false;
          }
          return true;
        } else if constexpr (std::is_same_v<B, std::vector<Value>>) {
          for (std::size_t i = 0; i < n; ++i) {
            if (!is_valid(i)) continue;
            const Value& x = a[i];
            const Value& y = b[i];
            const bool both_nan = x.is_real() && y.is_real() && std::isnan(x.as_real()) && std::isnan(y.as_real());
            // The kinds must match as well, so the integer 1 and the real 1.0 in Object columns
            // count as different even if `==` accepts them.
            if (!both_nan && (x.kind() != y.kind() || !(x == y))) return false;
          }
          return true;
        } else {
          using T = typename B::value_type;
          for (std::size_t i = 0; i < n; ++i) {
            if (!is_valid(i)) continue;
            if constexpr (std::is_floating_point_v<T>) {
              if (std::isnan(a[i]) && std::isnan(b[i])) continue;
            }
            if (a[i] != b[i]) return false;
          }
          return true;
        }
      },
      buffer());
}

// ------------------------------------------------------------------ values → column

namespace detail {

namespace {

using FailFn = std::function<void(std::size_t, ConvertFailure)>;

// Converts to a T-wide integer column without wrapping or rounding: a number that does not fit is
// reported, not changed. Inside the switch, `continue` goes to the next row after success or a
// null, while `break` leads to the failure code below the switch.
template <class T>
Column values_to_integers(std::span<const Value> values, const DataType& dtype, const FailFn& fail) {
  const std::size_t n = values.size();
  std::vector<T> out(n);
  Validity valid(n, 1);
  for (std::size_t i = 0; i < n; ++i) {
    const Value& v = values[i];
    std::optional<ConvertFailure> bad;
    switch (v.kind()) {
      case Value::Kind::Null:
        valid[i] = 0;
        continue;
      case Value::Kind::Bool:
        out[i] = static_cast<T>(v.as_bool() ? 1 : 0);
        continue;
      case Value::Kind::Int: {
        const std::int64_t x = v.as_int();
        // UInt64 has its own branch because its maximum does not fit the int64 used for the bounds
        // in the other branch. Any non-negative int64 fits, so one test is enough.
        if constexpr (std::is_same_v<T, std::uint64_t>) {
          if (x >= 0) {
            out[i] = static_cast<T>(x);
            continue;
          }
        } else {
          // The limits are widened to int64 before comparing, which avoids comparing signed with
          // unsigned. For Int8, 127 is accepted and 128 is reported as out of range.
          if (x >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
              x <= static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
            out[i] = static_cast<T>(x);
            continue;
          }
        }
        bad = ConvertFailure::OutOfRange;
        break;
      }
      case Value::Kind::Real: {
        const double d = v.as_real();
        if constexpr (std::is_same_v<T, std::uint64_t>) {
          // The bound is 2^64, exact as a double, and must be excluded because the largest UInt64
          // is one less. Fractions fail the `trunc` test and NaN fails `d >= 0`, so the cast below
          // is always defined.
          if (d >= 0 && d < 18446744073709551616.0 && std::trunc(d) == d) {
            out[i] = static_cast<T>(d);
            continue;
          }
        } else {
          std::int64_t k = 0;
          if (oru::detail::real_as_exact_int(d, k) && k >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
              k <= static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
            out[i] = static_cast<T>(k);
            continue;
          }
        }
        bad = ConvertFailure::OutOfRange;
        break;
      }
      default:
        bad = ConvertFailure::WrongKind;
        break;
    }
    // The row is marked null before the callback runs, so a callback that returns leaves a
    // consistent column behind.
    valid[i] = 0;
    fail(i, *bad);
  }
  return make_column(dtype, Column::Buffer(std::move(out)), std::move(valid));
}

// Accepts numbers only; texts are reported, not parsed. Float32 rounds to the nearest float
// without a report, so 0.1 is stored slightly changed, unlike the strict integer conversion above.
template <class T>
Column values_to_reals(std::span<const Value> values, const DataType& dtype, const FailFn& fail) {
  const std::size_t n = values.size();
  std::vector<T> out(n);
  Validity valid(n, 1);
  for (std::size_t i = 0; i < n; ++i) {
    const Value& v = values[i];
    if (v.is_null()) {
      valid[i] = 0;
    } else if (v.is_number()) {
      out[i] = static_cast<T>(v.as_real());
    } else {
      valid[i] = 0;
      fail(i, ConvertFailure::WrongKind);
    }
  }
  return make_column(dtype, Column::Buffer(std::move(out)), std::move(valid));
}

}  // namespace

// Converts loosely typed values to the given type, one branch per storage layout. Nulls become
// null rows without a report. Values of an unsuitable kind are reported as WrongKind, and suitable
// ones that the type cannot represent as OutOfRange, which `from_values` turns into different
// exceptions.
Column values_to_column(std::span<const Value> values, const DataType& dtype, const FailFn& fail) {
  const std::size_t n = values.size();
  switch (dtype.id()) {
    case TypeId::Null: {
      for (std::size_t i = 0; i < n; ++i) {
        if (!values[i].is_null()) fail(i, ConvertFailure::WrongKind);
      }
      return Column::nulls(n);
    }
    case TypeId::Boolean: {
      std::vector<std::uint8_t> out(n);
      Validity valid(n, 1);
      for (std::size_t i = 0; i < n; ++i) {
        const Value& v = values[i];
        // Only real truth values are accepted; the integers 0 and 1 are reported as WrongKind.
        if (v.is_bool()) {
          out[i] = v.as_bool() ? 1 : 0;
        } else {
          valid[i] = 0;
          if (!v.is_null()) fail(i, ConvertFailure::WrongKind);
        }
      }
      return make_column(dtype, Column::Buffer(std::move(out)), std::move(valid));
    }
    case TypeId::Int8:
      return values_to_integers<std::int8_t>(values, dtype, fail);
    case TypeId::Int16:
      return values_to_integers<std::int16_t>(values, dtype, fail);
    case TypeId::Int32:
      return values_to_integers<std::int32_t>(values, dtype, fail);
    case TypeId::Int64:
    case TypeId::Duration:
      return values_to_integers<std::int64_t>(values, dtype, fail);
    case TypeId::UInt8:
      return values_to_integers<std::uint8_t>(values, dtype, fail);
    case TypeId::UInt16:
      return values_to_integers<std::uint16_t>(values, dtype, fail);
    case TypeId::UInt32:
      return values_to_integers<std::uint32_t>(values, dtype, fail);
    case TypeId::UInt64:
      return values_to_integers<std::uint64_t>(values, dtype, fail);
    case TypeId::Float32:
      return values_to_reals<float>(values, dtype, fail);
    case TypeId::Float64:
      return values_to_reals<double>(values, dtype, fail);
    case TypeId::String: {
      StringData out;
      out.reserve(n);
      Validity valid(n, 1);
      for (std::size_t i = 0; i < n; ++i) {
        const Value& v = values[i];
        if (v.is_text()) {
          out.push_back(v.as_text());
          continue;
        }
        // Appends an empty text even for a row that fails, so that the offsets keep one step per
        // row.
        out.push_back({});
        valid[i] = 0;
        if (!v.is_null()) fail(i, ConvertFailure::WrongKind);
      }
      return make_column(dtype, Column::Buffer(std::move(out)), std::move(valid));
    }
    case TypeId::Categorical:
    case TypeId::Enum: {
      const bool is_enum = dtype.id() == TypeId::Enum;
      std::shared_ptr<std::vector<std::string>> dict;
      // A Categorical collects its dictionary while reading, whereas an Enum looks texts up in the
      // fixed categories of its type and never adds to them. `dict` therefore stays null for an
      // Enum.
      if (!is_enum) dict = std::make_shared<std::vector<std::string>>();
      const std::vector<std::string>& cats = is_enum ? dtype.enum_categories() : *dict;
      std::unordered_map<std::string_view, std::uint32_t> index;
      if (is_enum) {
        for (std::uint32_t k = 0; k < cats.size(); ++k) index.emplace(cats[k], k);
      }
      std::vector<std::uint32_t> codes(n, 0);
      Validity valid(n, 1);
      for (std::size_t i = 0; i < n; ++i) {
        const Value& v = values[i];
        if (!v.is_text()) {
          valid[i] = 0;
          if (!v.is_null()) fail(i, ConvertFailure::WrongKind);
          continue;
        }
        const std::string& text = v.as_text();
        auto it = index.find(text);
        if (it != index.end()) {
          codes[i] = it->second;
        } else if (is_enum) {
          valid[i] = 0;
          fail(i, ConvertFailure::OutOfRange);
        } else {
          const auto code = static_cast<std::uint32_t>(dict->size());
          index.emplace(text, code);  // views the caller's value, alive for the loop
          dict->push_back(text);
          codes[i] = code;
        }
      }
      // An Enum shares the category list of its type; a Categorical hands over the dictionary
      // built above, which becomes const from here on.
      std::shared_ptr<const std::vector<std::string>> d =
          is_enum ? dtype.enum_categories_ptr() : std::shared_ptr<const std::vector<std::string>>(std::move(dict));
      return make_column(dtype, Column::Buffer(DictData{std::move(codes), std::move(d)}), std::move(valid));
    }
    case TypeId::Date:
    case TypeId::Datetime:
    case TypeId::Time: {
      const TypeId id = dtype.id();
      // Only one of the two vectors is sized and used: Date is stored in 32 bits, Datetime and
      // Time in 64, matching `physical_index`.
      std::vector<std::int32_t> days;
      std::vector<std::int64_t> counts;
      if (id == TypeId::Date) {
        days.resize(n);
      } else {
        counts.resize(n);
      }
      Validity valid(n, 1);
      for (std::size_t i = 0; i < n; ++i) {
        const Value& v = values[i];
        if (!v.is_text()) {
          valid[i] = 0;
          if (!v.is_null()) fail(i, ConvertFailure::WrongKind);
          continue;
        }
        // The parsers write straight into the row's slot. Only Datetime needs the time unit of the
        // type. A text that does not parse counts as OutOfRange, since text is the right kind
        // here.
        const bool ok = id == TypeId::Date       ? parse_date(v.as_text(), days[i])
                        : id == TypeId::Datetime ? parse_datetime(v.as_text(), dtype.time_unit(), counts[i])
                                                 : parse_time(v.as_text(), counts[i]);
        if (!ok) {
          valid[i] = 0;
          fail(i, ConvertFailure::OutOfRange);
        }
      }
      if (id == TypeId::Date) return make_column(dtype, Column::Buffer(std::move(days)), std::move(valid));
      return make_column(dtype, Column::Buffer(std::move(counts)), std::move(valid));
    }
    case TypeId::Object: {
      // Object accepts values of each kind, so `fail` is never called; the mask only repeats which
      // of the copied values are null.
      std::vector<Value> out(values.begin(), values.end());
      Validity valid(n, 1);
      for (std::size_t i = 0; i < n; ++i) valid[i] = out[i].is_null() ? 0 : 1;
      return make_column(dtype, Column::Buffer(std::move(out)), std::move(valid));
    }
    default:
      throw TypeError("no column can hold values of type `" + dtype.to_string() + "`");
  }
}

}  // namespace detail

}  // namespace oru::frame
