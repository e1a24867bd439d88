#pragma once
// The columnar table that oru_io reads into and writes from.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace oru_io {

/// How a column is stored in the file. Readers record it and writers keep it
/// where the target format has the type, so a round trip keeps the type.
enum class StorageType : std::uint8_t {
  Int8,        ///< Stata byte
  Int16,       ///< Stata int
  Int32,       ///< Stata long
  Float,       ///< Stata float (4-byte real)
  Double,      ///< 8-byte real: every SAS and SPSS number, Stata double
  String,      ///< fixed-width text: Stata str#, SPSS A, SAS character
  LongString,  ///< Stata strL
};

/// True for the five numeric storage types.
constexpr bool is_numeric(StorageType t) noexcept { return t != StorageType::String && t != StorageType::LongString; }

/// The name of a storage type, such as "int8" or "strL".
const char* to_string(StorageType t) noexcept;

/// Why a cell is missing.
enum class MissingKind : std::uint8_t {
  None,    ///< not missing
  System,  ///< the plain missing value: Stata and SAS ".", SPSS system-missing
  Tagged,  ///< a tagged missing value: Stata .a to .z, SAS .A to .Z and ._
  User,    ///< SPSS user-missing: the value is kept and declared missing by the variable
};

/// The missing state of one cell. `tag` is the tag character of a Tagged cell
/// ('a'..'z' for Stata, 'A'..'Z' or '_' for SAS) and 0 otherwise.
struct Missing {
  MissingKind kind = MissingKind::None;
  char tag = 0;
  friend bool operator==(const Missing&, const Missing&) = default;
};

/// SPSS measurement level.
enum class Measure : std::uint8_t { Unknown, Nominal, Ordinal, Scale };
/// SPSS column alignment.
enum class Alignment : std::uint8_t { Unknown, Left, Center, Right };

/// One named column. A numeric column (see `is_numeric`) holds its values in
/// `numbers` and leaves `strings` empty; a text column holds UTF-8 texts in
/// `strings` and leaves `numbers` empty. `missing` is either empty (no cell is
/// missing) or holds one entry per row.
///
/// A System or Tagged cell holds NaN in `numbers`; a User cell (SPSS) holds its
/// value. Writers also take a NaN in a cell that is not marked missing as
/// system-missing. Writers write a User cell's value: what makes it missing in
/// an SPSS file is the column's declaration in the metadata. Text cells can be
/// User-missing (SPSS only); the other formats have no missing texts, and a
/// System-missing text is written as "".
struct Column {
  std::string name{};
  StorageType type = StorageType::Double;
  std::vector<double> numbers{};
  std::vector<std::string> strings{};
  std::vector<Missing> missing{};

  /// Display format as the file states it: "%9.0g" (Stata), "F8.2" (SPSS),
  /// "DATE9." (SAS); empty when none. Writers pass on a format that has the
  /// target format's syntax and ignore one of another format's; one with the
  /// syntax that the file cannot keep as given is refused (see LIMITATIONS.md).
  std::string format{};
  /// Display width in characters (SPSS; 0 when unknown).
  int display_width = 0;
  /// Bytes per value in the file, as read. Writers size text columns by their
  /// longest value and do not use this.
  std::size_t storage_width = 0;
  Measure measure = Measure::Unknown;
  Alignment alignment = Alignment::Unknown;

  /// A numeric column of the given values, none missing.
  static Column numeric(std::string name, std::vector<double> values, StorageType type = StorageType::Double);
  /// A text column of the given values, none missing.
  static Column text(std::string name, std::vector<std::string> values, StorageType type = StorageType::String);

  bool is_numeric() const noexcept { return oru_io::is_numeric(type); }
  /// Number of rows: the length of `numbers` or `strings`, as the type says.
  std::size_t size() const noexcept { return is_numeric() ? numbers.size() : strings.size(); }
  /// The missing state of a row; `{}` (None) when `missing` is empty or the row is past it.
  Missing missing_at(std::size_t row) const noexcept { return row < missing.size() ? missing[row] : Missing{}; }
  bool is_missing(std::size_t row) const noexcept { return missing_at(row).kind != MissingKind::None; }
  /// Marks a row; `missing` grows to the column's length on first use. Rows
  /// past the end are ignored.
  void set_missing(std::size_t row, Missing m);
};

/// A table: columns of equal length, in order.
struct Table {
  std::vector<Column> columns{};

  /// Rows of the first column; 0 for a table without columns.
  std::size_t row_count() const noexcept { return columns.empty() ? 0 : columns.front().size(); }
  std::size_t column_count() const noexcept { return columns.size(); }
  /// The column of that exact name, or nullptr.
  const Column* find(std::string_view name) const noexcept;
  Column* find(std::string_view name) noexcept;

  /// Throws Error(InvalidArgument) for a column of another length than the
  /// first, a `missing` of the wrong length, values in the vector that the
  /// type does not use, an empty or repeated name, or a Tagged cell without a
  /// tag.
  void validate() const;
};

}  // namespace oru_io
