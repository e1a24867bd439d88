// Conversions between oru_io's tables and label metadata and the library's
// frames and Labels.
#include "engine/io/core.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "oru/exceptions.hpp"
#include "oru/frame/column.hpp"
#include "oru/value.hpp"

namespace oru::engine::io {

namespace {

using frame::Column;
using frame::DataType;
using frame::TypeId;
using frame::Validity;

std::string quoted(const std::string& name) { return repr_text(name); }

// ---------------------------------------------------------------------------
// oru_io → frame

// Validity of a column read: a missing cell of any kind is a null, and so is
// a NaN that nobody marked (which only a hand-built table can hold).
Validity read_validity(const sio::Column& c, std::size_t n) {
  Validity valid;
  const bool numeric = c.is_numeric();
  for (std::size_t i = 0; i < n; ++i) {
    // The numeric test comes first because a text column has an empty numbers vector, as
    // column_from_oruio has checked, so indexing it would read out of bounds.
    const bool missing = c.is_missing(i) || (numeric && std::isnan(c.numbers[i]));
    // The first null creates the vector with every row set to 1, which also covers the rows
    // already passed; later nulls only clear their own entry.
    if (missing && valid.empty()) valid.assign(n, 1);
    if (missing) valid[i] = 0;
  }
  return valid;
}

// Narrows the doubles that oru_io holds to T, refusing a value that T cannot hold exactly. For
// Int8, 12.5 fails the trunc test and 200 fails the upper bound, while -128 passes. Null rows are
// skipped before the test and keep the 0 they were filled with.
template <class T>
Column integer_from_numbers(const sio::Column& c, std::size_t n, DataType dtype, Validity valid) {
  std::vector<T> out(n, T{0});
  // Both limits are exact as doubles for the 8, 16 and 32-bit types used here. The maximum of a
  // 64-bit type would round up to 2^63 and let through a value that overflows the cast.
  const auto lo = static_cast<double>(std::numeric_limits<T>::min());
  const auto hi = static_cast<double>(std::numeric_limits<T>::max());
  for (std::size_t i = 0; i < n; ++i) {
    if (!valid.empty() && valid[i] == 0) continue;
    const double x = c.numbers[i];
    // An infinity equals its own trunc, so the range comparisons are what reject it. NaN never
    // gets here, because read_validity has made it a null.
    if (x != std::trunc(x) || x < lo || x > hi) {
      throw ValueError("oru-io returned a malformed table: column " + quoted(c.name) + " of type " +
                       sio::to_string(c.type) + " holds " + format_real(x) + " at row " + std::to_string(i) + ".");
    }
    out[i] = static_cast<T>(x);
  }
  return Column(std::move(dtype), std::move(out), std::move(valid));
}

// Checks the shape first, since everything after it indexes numbers, strings and the validity up
// to n without further checks. The vector that does not belong to the column's type must be empty,
// and missing holds either nothing or one entry per row.
Column column_from_oruio(const sio::Column& c, std::size_t n) {
  if (c.size() != n || (!c.missing.empty() && c.missing.size() != n) ||
      (c.is_numeric() ? !c.strings.empty() : !c.numbers.empty())) {
    throw ValueError("oru-io returned a malformed table: column " + quoted(c.name) +
                     " does not hold one value of its type per row.");
  }
  Validity valid = read_validity(c, n);
  switch (c.type) {
    case sio::StorageType::Int8: return integer_from_numbers<std::int8_t>(c, n, DataType::Int8(), std::move(valid));
    case sio::StorageType::Int16:
      return integer_from_numbers<std::int16_t>(c, n, DataType::Int16(), std::move(valid));
    case sio::StorageType::Int32:
      return integer_from_numbers<std::int32_t>(c, n, DataType::Int32(), std::move(valid));
    case sio::StorageType::Float: {
      std::vector<float> out(n, 0.0F);
      for (std::size_t i = 0; i < n; ++i) {
        if (valid.empty() || valid[i] != 0) out[i] = static_cast<float>(c.numbers[i]);
      }
      return Column(DataType::Float32(), std::move(out), std::move(valid));
    }
    case sio::StorageType::Double: {
      std::vector<double> out(c.numbers);
      // The copy brings along whatever number the table held in a missing cell, so those rows are
      // reset to 0.0, the same filler the other numeric types leave under a null.
      if (!valid.empty()) {
        for (std::size_t i = 0; i < n; ++i) {
          if (valid[i] == 0) out[i] = 0.0;
        }
      }
      return Column(DataType::Float64(), std::move(out), std::move(valid));
    }
    case sio::StorageType::String:
    case sio::StorageType::LongString: {
      frame::StringData out;
      std::size_t bytes = 0;
      // The sum also counts texts in rows that are null, so it is an upper bound on the bytes
      // appended below.
      for (const std::string& s : c.strings) bytes += s.size();
      out.reserve(n, bytes);
      for (std::size_t i = 0; i < n; ++i) {
        // A null row still appends an empty text; without it the later texts would shift up a row
        // and no longer match the validity.
        out.push_back(valid.empty() || valid[i] != 0 ? std::string_view(c.strings[i]) : std::string_view());
      }
      return Column(DataType::String(), std::move(out), std::move(valid));
    }
  }
  throw ValueError("oru-io returned a column of an unknown storage type: " + quoted(c.name) + ".");
}

// ---------------------------------------------------------------------------
// frame → oru_io

// The integer storage types in order of width, with the values Stata allows
// in each (the rest of each type's range codes Stata's missing values).
struct IntegerTarget {
  sio::StorageType type;
  std::int64_t lo;
  std::int64_t hi;
};
// Must stay sorted from narrow to wide, because first_target returns positions in this array and
// integer_to_oruio takes the first entry that fits.
constexpr IntegerTarget kIntegerTargets[] = {
    {sio::StorageType::Int8, -127, 100},
    {sio::StorageType::Int16, -32767, 32740},
    {sio::StorageType::Int32, -2147483647, 2147483620},
};
// Up to 2^53 = 9007199254740992 every integer has its own double; 2^53 + 1 would already round to
// a neighbour.
constexpr std::int64_t kExactDouble = std::int64_t{1} << 53;

// The narrowest integer target a column of this type starts from.
std::size_t first_target(TypeId id) {
  switch (id) {
    case TypeId::Boolean:
    case TypeId::Int8: return 0;
    case TypeId::Int16:
    case TypeId::UInt8: return 1;
    default: return 2;
  }
}

// An empty span means there are no nulls, so the loop does nothing. Callers size and fill the
// values first, then mark the nulls.
void mark_nulls(sio::Column& out, std::span<const std::uint8_t> valid) {
  for (std::size_t i = 0; i < valid.size(); ++i) {
    if (valid[i] == 0) out.set_missing(i, {sio::MissingKind::System, 0});
  }
}

// Works in two passes: the first finds the least and greatest valid value, from which the storage
// type is chosen, and the second copies the values as doubles. An Int8 column holding 5 and 120
// becomes Int16, as 120 is above 100; an Int64 column holding 3000000000 fits no integer target
// and becomes Double.
template <class T>
sio::Column integer_to_oruio(const std::string& name, std::span<const T> v, std::span<const std::uint8_t> valid,
                             TypeId id) {
  const std::size_t n = v.size();
  std::int64_t lo = 0;
  std::int64_t hi = 0;
  bool any = false;
  bool beyond_int64 = false;  // an unsigned 64-bit value above INT64_MAX
  for (std::size_t i = 0; i < n; ++i) {
    if (!valid.empty() && valid[i] == 0) continue;
    // Compiled for 64-bit unsigned values only. One above INT64_MAX would turn negative in the
    // cast below and distort lo, so it is recorded in the flag and left out of the range.
    if constexpr (std::is_unsigned_v<T> && sizeof(T) == 8) {
      if (v[i] > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        beyond_int64 = true;
        continue;
      }
    }
    const auto x = static_cast<std::int64_t>(v[i]);
    lo = any ? std::min(lo, x) : x;
    hi = any ? std::max(hi, x) : x;
    any = true;
  }
  sio::Column out;
  out.name = name;
  // Double stands unless the loop below finds an integer target that holds the whole range.
  out.type = sio::StorageType::Double;
  if (!beyond_int64) {
    for (std::size_t t = first_target(id); t < std::size(kIntegerTargets); ++t) {
      // With no valid value there is no range to test, so the first target is taken: an Int64
      // column of nulls is stored as Int32.
      if (!any || (lo >= kIntegerTargets[t].lo && hi <= kIntegerTargets[t].hi)) {
        out.type = kIntegerTargets[t].type;
        break;
      }
    }
  }
  // The bounds cover valid rows only, so a number lying under a null cannot cause the refusal.
  // Exactly 2^53 is still accepted.
  if (out.type == sio::StorageType::Double && (beyond_int64 || lo < -kExactDouble || hi > kExactDouble)) {
    throw ValueError("Column " + quoted(name) +
                     " holds integers beyond 2^53, which SAS, SPSS and Stata files cannot store exactly.");
  }
  out.numbers.resize(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    if (valid.empty() || valid[i] != 0) out.numbers[i] = static_cast<double>(v[i]);
  }
  mark_nulls(out, valid);
  return out;
}

// A null is written as NaN and also marked missing, while a NaN in a valid row passes through
// without a mark.
template <class T>
sio::Column real_to_oruio(const std::string& name, std::span<const T> v, std::span<const std::uint8_t> valid,
                          sio::StorageType type) {
  sio::Column out;
  out.name = name;
  out.type = type;
  out.numbers.resize(v.size());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t i = 0; i < v.size(); ++i) {
    out.numbers[i] = valid.empty() || valid[i] != 0 ? static_cast<double>(v[i]) : nan;
  }
  mark_nulls(out, valid);
  return out;
}

sio::Column column_to_oruio(const frame::Series& s) {
  const Column& c = s.column();
  const std::span<const std::uint8_t> valid = c.validity();
  const TypeId id = c.dtype().id();
  switch (id) {
    case TypeId::Boolean:
    case TypeId::UInt8: return integer_to_oruio(s.name(), c.values<std::uint8_t>(), valid, id);
    case TypeId::Int8: return integer_to_oruio(s.name(), c.values<std::int8_t>(), valid, id);
    case TypeId::Int16: return integer_to_oruio(s.name(), c.values<std::int16_t>(), valid, id);
    case TypeId::Int32: return integer_to_oruio(s.name(), c.values<std::int32_t>(), valid, id);
    case TypeId::Int64: return integer_to_oruio(s.name(), c.values<std::int64_t>(), valid, id);
    case TypeId::UInt16: return integer_to_oruio(s.name(), c.values<std::uint16_t>(), valid, id);
    case TypeId::UInt32: return integer_to_oruio(s.name(), c.values<std::uint32_t>(), valid, id);
    case TypeId::UInt64: return integer_to_oruio(s.name(), c.values<std::uint64_t>(), valid, id);
    case TypeId::Float32: return real_to_oruio(s.name(), c.values<float>(), valid, sio::StorageType::Float);
    case TypeId::Float64: return real_to_oruio(s.name(), c.values<double>(), valid, sio::StorageType::Double);
    // A column of this type has no values to read, so each row gets both a NaN and a missing mark.
    // The storage type is left at the default of sio::Column.
    case TypeId::Null: {
      sio::Column out;
      out.name = s.name();
      out.numbers.assign(c.size(), std::numeric_limits<double>::quiet_NaN());
      out.missing.assign(c.size(), {sio::MissingKind::System, 0});
      return out;
    }
    case TypeId::String:
    case TypeId::Categorical:
    case TypeId::Enum: {
      sio::Column out;
      out.name = s.name();
      out.type = sio::StorageType::String;
      out.strings.resize(c.size());
      for (std::size_t i = 0; i < c.size(); ++i) {
        // Null rows keep the empty text from the resize, and mark_nulls then tells them apart from
        // real empty texts.
        if (valid.empty() || valid[i] != 0) out.strings[i] = std::string(c.str(i));
      }
      mark_nulls(out, valid);
      return out;
    }
    default: break;
  }
  throw TypeError("Column " + quoted(s.name()) + " of type " + c.dtype().to_string() +
                  " cannot be written to a SAS, SPSS or Stata file; convert it to numbers or texts first.");
}

}  // namespace

// ---------------------------------------------------------------------------

frame::DataFrame to_frame(const sio::Table& table) {
  // This one count is handed to every column, so a column of another length is refused in
  // column_from_oruio before a frame is built.
  const std::size_t n = table.row_count();
  std::vector<frame::Series> out;
  out.reserve(table.column_count());
  for (const sio::Column& c : table.columns) out.emplace_back(c.name, column_from_oruio(c, n));
  return frame::DataFrame(std::move(out));
}

sio::Table to_writer_table(const frame::DataFrame& df) {
  sio::Table out;
  out.columns.reserve(df.width());
  for (const frame::Series& s : df.series()) out.columns.push_back(column_to_oruio(s));
  return out;
}

LabelMap labels_from_oruio_meta(const sio::Metadata& meta) {
  LabelMap out;
  for (const sio::Variable& v : meta.variables) {
    if (v.name.empty()) continue;
    std::optional<questionnaire::ValueLabels> categories;
    // An engaged but empty set is never produced: a variable without value labels leaves the
    // optional unset.
    if (!v.values.empty()) {
      categories.emplace();
      for (const sio::ValueLabel& vl : v.values) categories->set(detail::code_to_category(vl.code), vl.text);
    }
    out.set(v.name, Label(v.label, std::move(categories)));
  }
  return out;
}

WriterLabels build_metadata_from_labels(const frame::DataFrame& df, const LabelMap& labels_by_var) {
  WriterLabels out;
  for (const frame::Series& s : df.series()) {
    const Label* label = labels_by_var.find(s.name());
    if (label == nullptr) continue;
    if (!label->label().empty()) out.var_labels.emplace_back(s.name(), label->label());
    // Categories may be absent or present but empty; neither yields an entry. The codes are
    // converted with default options, so a text such as ".a" stays a text here.
    if (label->categories() && !label->categories()->empty()) {
      out.value_labels.emplace_back(s.name(), detail::to_value_labels(*label->categories()));
    }
  }
  return out;
}

namespace detail {

// The tag 'a' becomes the two-character text ".a", which category_to_code turns back into a tag
// when tagged_texts is set. Other alternatives go to Category as they are, keeping their kind.
Category code_to_category(const sio::Code& code) {
  return std::visit(
      [](const auto& c) -> Category {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, sio::MissingTag>) {
          return Category(std::string{'.', c.tag});
        } else {
          return Category(c);
        }
      },
      code);
}

sio::Code category_to_code(const Category& c, CodeOptions options) {
  switch (c.kind()) {
    case Category::Kind::Bool: return std::int64_t{c.as_bool() ? 1 : 0};
    case Category::Kind::Int: return c.as_int();
    case Category::Kind::Real: return c.as_real();
    case Category::Kind::Text: {
      const std::string& t = c.as_text();
      // Only a dot followed by one lowercase ASCII letter counts as a tag: ".b" becomes the tag
      // 'b', while ".", ".B" and ".ab" remain texts.
      if (options.tagged_texts && t.size() == 2 && t[0] == '.' && t[1] >= 'a' && t[1] <= 'z') {
        return sio::MissingTag{t[1]};
      }
      return t;
    }
  }
  return c.as_text();
}

sio::ValueLabels to_value_labels(const questionnaire::ValueLabels& categories, CodeOptions options) {
  sio::ValueLabels out;
  out.reserve(categories.size());
  for (const auto& [code, text] : categories) out.push_back({category_to_code(code, options), text});
  return out;
}

sio::Metadata writer_metadata(const frame::DataFrame& df, const LabelMap& labels_by_var) {
  sio::Metadata out;
  out.variables.reserve(df.width());
  for (const frame::Series& s : df.series()) {
    // An entry is added even for a column without a Label, so that the variables match the frame's
    // columns one for one and in the same order.
    sio::Variable v;
    v.name = s.name();
    if (const Label* label = labels_by_var.find(s.name())) {
      v.label = label->label();
      if (label->categories() && !label->categories()->empty()) v.values = to_value_labels(*label->categories());
    }
    out.variables.push_back(std::move(v));
  }
  return out;
}

// The whole table is converted before the column choice is applied, so a malformed column raises
// an error even when it was not chosen. The labels come from the full metadata and are not
// narrowed with the frame.
LabelledRead finish_read(sio::ReadResult result, const ColumnsArg& columns) {
  LabelledRead out;
  out.data = to_frame(result.data);
  result.data = {};  // the frame holds its own copy; free the table's early
  if (!columns.is_unset()) out.data = out.data.select(columns.names());
  out.labels = labels_from_oruio_meta(result.metadata);
  out.file_info = std::move(result.file_info);
  return out;
}

}  // namespace detail

}  // namespace oru::engine::io
