/*
 * Implements an eager table as a list of named columns of equal length plus a stored row count.
 * The public constructor enforces equal lengths and unique names. Several operations fill the
 * column list and the height directly, so they bypass that check and must keep both rules
 * themselves. Operations are const and return a new frame, or a copy of this one when nothing
 * would change. Row operations end in a per-column take, filter, slice or append, with shuffle and
 * sample routed through take, and head and tail through slice.
 */
#include "oru/frame/dataframe.hpp"

#include <algorithm>
#include <limits>
#include <numeric>
#include <string>
#include <unordered_set>

#include "oru/exceptions.hpp"
#include "oru/rng/generator.hpp"

namespace oru::frame {

namespace {

// Never returns, so callers can use it as the whole body of a length test and carry on knowing the
// sizes agree.
[[noreturn]] void length_mismatch(const std::string& name, std::size_t got, std::size_t want) {
  throw ValueError("column '" + name + "' has length " + std::to_string(got) + ", expected " + std::to_string(want));
}

// The type is tested first because the caller goes on to read the mask as bytes, one per row.
void check_mask(const Column& mask, std::size_t height) {
  if (mask.dtype().id() != TypeId::Boolean) {
    throw TypeError("filter mask must be of type `Boolean`, not `" + mask.dtype().to_string() + "`");
  }
  if (mask.size() != height) {
    throw ValueError("filter mask has length " + std::to_string(mask.size()) + ", frame has height " +
                     std::to_string(height));
  }
}

}  // namespace

DataFrame::DataFrame() = default;
DataFrame::DataFrame(const DataFrame& other) = default;
DataFrame::DataFrame(DataFrame&& other) noexcept = default;
DataFrame& DataFrame::operator=(const DataFrame& other) = default;
DataFrame& DataFrame::operator=(DataFrame&& other) noexcept = default;
DataFrame::~DataFrame() = default;

// The first column fixes the height and the others are measured against it: lengths 3, 3, 2 throw
// for the third with got 2 and want 3. An empty list gives height 0.
DataFrame::DataFrame(std::vector<Series> columns) : columns_(std::move(columns)) {
  height_ = columns_.empty() ? 0 : columns_.front().size();
  // The set holds views of the column names rather than copies, so the columns must not move or be
  // renamed while it is in use.
  std::unordered_set<std::string_view> names;
  names.reserve(columns_.size());
  for (const auto& s : columns_) {
    if (s.size() != height_) length_mismatch(s.name(), s.size(), height_);
    if (!names.insert(s.name()).second) throw DuplicateColumn(s.name());
  }
}

// ------------------------------------------------------------------ access

std::vector<std::string> DataFrame::columns() const {
  std::vector<std::string> out;
  out.reserve(columns_.size());
  for (const auto& s : columns_) out.push_back(s.name());
  return out;
}

FrameSchema DataFrame::schema() const {
  FrameSchema out;
  out.reserve(columns_.size());
  for (const auto& s : columns_) out.emplace_back(s.name(), s.dtype());
  return out;
}

bool DataFrame::has_column(std::string_view name) const noexcept { return index_of(name).has_value(); }

// A linear scan, so each lookup by name costs time in proportion to the width. Names are unique in
// a frame, so the first hit is the only one.
std::optional<std::size_t> DataFrame::index_of(std::string_view name) const noexcept {
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i].name() == name) return i;
  }
  return std::nullopt;
}

// The reference points into this frame's own column list and is valid only while the frame lives
// and is not assigned to.
const Series& DataFrame::column(std::string_view name) const {
  const auto i = index_of(name);
  if (!i) throw ColumnNotFound(std::string(name));
  return columns_[*i];
}

const Series& DataFrame::column_at(std::size_t i) const {
  if (i >= columns_.size()) {
    throw IndexError("column index " + std::to_string(i) + " is out of bounds for a frame of width " +
                     std::to_string(columns_.size()));
  }
  return columns_[i];
}

// ------------------------------------------------------------------ column operations

DataFrame DataFrame::select(const std::vector<std::string>& names) const {
  // Output follows the order of the request, not of the frame. An unknown name throws in column(),
  // and a name requested twice is refused by the constructor below.
  std::vector<Series> out;
  out.reserve(names.size());
  for (const auto& n : names) out.push_back(column(n));
  DataFrame df(std::move(out));
  if (!df.columns_.empty()) df.height_ = height_;
  return df;
}

DataFrame DataFrame::drop(const std::vector<std::string>& names, bool strict) const {
  // Strict mode checks every name before any column is copied. Otherwise unknown names are
  // ignored, since the loop below only asks which existing columns are listed.
  if (strict) {
    for (const auto& n : names) {
      if (!has_column(n)) throw ColumnNotFound(n);
    }
  }
  std::vector<Series> out;
  for (const auto& s : columns_) {
    if (std::find(names.begin(), names.end(), s.name()) == names.end()) out.push_back(s);
  }
  return DataFrame(std::move(out));
}

// Sources are looked up in the original frame, not in the partly renamed copy, so mapping a to b
// and b to a swaps the two names.
DataFrame DataFrame::rename(const std::vector<std::pair<std::string, std::string>>& mapping) const {
  std::vector<Series> out = columns_;
  std::vector<std::uint8_t> renamed(columns_.size(), 0);
  for (const auto& [from, to] : mapping) {
    const auto i = index_of(from);
    if (!i) throw ColumnNotFound(from);
    if (renamed[*i]) throw ValueError("column '" + from + "' is renamed more than once");
    renamed[*i] = 1;
    out[*i] = columns_[*i].rename(to);
  }
  // Uniqueness is tested only after the whole mapping is applied, because a swap passes through a
  // state where both columns share a name. The result is assembled without the checking
  // constructor, so this test is what keeps names unique.
  std::unordered_set<std::string_view> names;
  for (const auto& s : out) {
    if (!names.insert(s.name()).second) throw DuplicateColumn(s.name());
  }
  DataFrame df;
  df.columns_ = std::move(out);
  df.height_ = height_;
  return df;
}

// A column with an existing name is replaced in place and keeps its position; a new name goes at
// the end. The length must match unless the frame has no columns, in which case the new column
// sets the height.
DataFrame DataFrame::with_column(Series s) const {
  if (!columns_.empty() && s.size() != height_) length_mismatch(s.name(), s.size(), height_);
  DataFrame df = *this;
  if (const auto i = index_of(s.name())) {
    df.columns_[*i] = std::move(s);
  } else {
    // Reads the size before the next line moves the series away.
    df.height_ = s.size();
    df.columns_.push_back(std::move(s));
  }
  return df;
}

DataFrame DataFrame::insert_column(std::size_t index, Series s) const {
  // An index equal to the width is allowed and appends; only larger ones throw.
  if (index > columns_.size()) {
    throw IndexError("insert position " + std::to_string(index) + " is out of bounds for a frame of width " +
                     std::to_string(columns_.size()));
  }
  if (has_column(s.name())) throw DuplicateColumn(s.name());
  if (!columns_.empty() && s.size() != height_) length_mismatch(s.name(), s.size(), height_);
  DataFrame df = *this;
  df.height_ = s.size();
  df.columns_.insert(df.columns_.begin() + static_cast<std::ptrdiff_t>(index), std::move(s));
  return df;
}

DataFrame DataFrame::with_row_index(std::string name, std::uint32_t offset) const {
  // Checks the last index in 64 bits: offset 4294967290 with 6 rows ends at 4294967295 and fits,
  // while 7 rows would not. The test for a positive height keeps the subtraction from wrapping on
  // an empty frame.
  if (height_ > 0 && static_cast<std::uint64_t>(offset) + height_ - 1 > std::numeric_limits<std::uint32_t>::max()) {
    throw ValueError("row index from " + std::to_string(offset) + " over " + std::to_string(height_) +
                     " rows does not fit UInt32");
  }
  std::vector<std::uint32_t> idx(height_);
  std::iota(idx.begin(), idx.end(), offset);
  return insert_column(0, Series(std::move(name), Column::from_uint32(std::move(idx))));
}

// ------------------------------------------------------------------ row operations

DataFrame DataFrame::take(std::span<const std::size_t> indices) const {
  for (const std::size_t i : indices) {
    if (i >= height_) {
      throw IndexError("row index " + std::to_string(i) + " is out of bounds for a frame of height " +
                       std::to_string(height_));
    }
  }
  DataFrame df;
  df.columns_.reserve(columns_.size());
  for (const auto& s : columns_) df.columns_.emplace_back(s.name(), s.column().take(indices));
  df.height_ = columns_.empty() ? 0 : indices.size();
  return df;
}

DataFrame DataFrame::filter(const Column& mask) const {
  check_mask(mask, height_);
  // A null mask entry drops its row like false.
  std::span<const std::uint8_t> keep = mask.values<std::uint8_t>();
  // Declared outside the branch because keep may end up viewing it, and it has to live until the
  // last column is filtered.
  std::vector<std::uint8_t> combined;
  if (mask.has_nulls()) {
    const auto valid = mask.validity();
    combined.resize(height_);
    for (std::size_t i = 0; i < height_; ++i) combined[i] = keep[i] != 0 && valid[i] != 0;
    keep = combined;
  }
  // Counting first gives the new height and lets a mask that keeps every row return a plain copy.
  std::size_t kept = 0;
  for (const auto b : keep) kept += b != 0;
  if (kept == height_) return *this;
  DataFrame df;
  df.columns_.reserve(columns_.size());
  for (const auto& s : columns_) df.columns_.emplace_back(s.name(), s.column().filter(keep));
  df.height_ = kept;
  return df;
}

// A negative offset counts from the end, and both ends are clamped rather than refused. With
// height 10, offset -3 and length 5, start is 7, rest is 3 and len is 3. An offset past the end
// yields zero rows.
DataFrame DataFrame::slice(std::int64_t offset, std::optional<std::size_t> length) const {
  const auto h = static_cast<std::int64_t>(height_);
  std::int64_t start = offset < 0 ? h + offset : offset;
  start = std::clamp<std::int64_t>(start, 0, h);
  const auto rest = static_cast<std::size_t>(h - start);
  const std::size_t len = length ? std::min(*length, rest) : rest;
  if (start == 0 && len == height_) return *this;
  DataFrame df;
  df.columns_.reserve(columns_.size());
  for (const auto& s : columns_) {
    df.columns_.emplace_back(s.name(), s.column().slice(static_cast<std::size_t>(start), len));
  }
  df.height_ = columns_.empty() ? 0 : len;
  return df;
}

DataFrame DataFrame::head(std::size_t n) const { return slice(0, n); }

DataFrame DataFrame::tail(std::size_t n) const {
  // Limiting n to the height first keeps the subtraction below from wrapping when n exceeds the
  // number of rows.
  const std::size_t len = std::min(n, height_);
  return slice(static_cast<std::int64_t>(height_ - len), len);
}

// A frame without columns acts as neutral on either side. Otherwise columns are paired by
// position, and name and type must both agree; nothing is reordered or cast.
DataFrame DataFrame::vstack(const DataFrame& other) const {
  if (columns_.empty()) return other;
  if (other.columns_.empty()) return *this;
  if (width() != other.width()) {
    throw ValueError("cannot stack a frame of width " + std::to_string(other.width()) + " onto one of width " +
                     std::to_string(width()));
  }
  DataFrame df;
  df.columns_.reserve(columns_.size());
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    const Series& a = columns_[i];
    const Series& b = other.columns_[i];
    if (a.name() != b.name()) {
      throw ValueError("cannot stack: column " + std::to_string(i) + " is named '" + b.name() + "', expected '" +
                       a.name() + "'");
    }
    if (!(a.dtype() == b.dtype())) {
      throw TypeError("cannot stack column '" + a.name() + "' of type `" + b.dtype().to_string() +
                      "` onto type `" + a.dtype().to_string() + "`");
    }
    df.columns_.emplace_back(a.name(), a.column().append(b.column()));
  }
  df.height_ = height_ + other.height_;
  return df;
}

DataFrame DataFrame::shuffle(std::uint64_t seed) const {
  rng::Generator gen(seed);
  // The generator works in signed 64-bit numbers while take wants size_t, hence the second vector.
  const std::vector<std::int64_t> perm = gen.permutation(static_cast<std::int64_t>(height_));
  const std::vector<std::size_t> idx(perm.begin(), perm.end());
  return take(idx);
}

// Drawing is without replacement, so n may not exceed the height; that is checked before the
// generator is used.
DataFrame DataFrame::sample(std::size_t n, std::uint64_t seed) const {
  if (n > height_) {
    throw ValueError("cannot take a sample of " + std::to_string(n) + " rows from a frame of height " +
                     std::to_string(height_));
  }
  rng::Generator gen(seed);
  const std::vector<std::int64_t> drawn =
      gen.choice(static_cast<std::int64_t>(height_), static_cast<std::int64_t>(n), {.replace = false});
  std::vector<std::size_t> idx(drawn.begin(), drawn.end());
  std::sort(idx.begin(), idx.end());  // chosen rows keep table order
  return take(idx);
}

// ------------------------------------------------------------------ conversions

std::vector<double> DataFrame::to_doubles(std::string_view name) const { return column(name).to_doubles(); }

std::vector<Value> DataFrame::to_values(std::string_view name) const { return column(name).to_values(); }

// Columns are visited in frame order and a single value is read from each, so converting many rows
// costs one lookup per cell.
ValueDict DataFrame::row(std::size_t i) const {
  if (i >= height_) {
    throw IndexError("row index " + std::to_string(i) + " is out of bounds for a frame of height " +
                     std::to_string(height_));
  }
  ValueDict d;
  for (const auto& s : columns_) d.set(Value(s.name()), s.value(i));
  return d;
}

std::vector<ValueDict> DataFrame::rows() const {
  std::vector<ValueDict> out;
  out.reserve(height_);
  for (std::size_t i = 0; i < height_; ++i) out.push_back(row(i));
  return out;
}

// Column order and names count as well as content: the same columns in another order compare
// unequal.
bool DataFrame::equals(const DataFrame& other) const {
  if (width() != other.width() || height_ != other.height_) return false;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i].name() != other.columns_[i].name()) return false;
    if (!columns_[i].column().equals(other.columns_[i].column())) return false;
  }
  return true;
}

}  // namespace oru::frame
