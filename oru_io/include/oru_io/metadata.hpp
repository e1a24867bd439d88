#pragma once
// Labels, missing-value declarations and file facts that travel beside a table.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace oru_io {

/// The code of a tagged missing value used as a value-label key (Stata .a to .z).
struct MissingTag {
  char tag = 0;
  friend bool operator==(const MissingTag&, const MissingTag&) = default;
};

/// A value-label key or a missing-value bound. Numeric codes are integers where
/// the format stores integers (Stata label keys always); formats that store
/// keys as reals (SPSS) give integral keys as integers and the others as
/// reals. Text codes are UTF-8.
using Code = std::variant<std::int64_t, double, std::string, MissingTag>;

/// One value label: a code and its text.
struct ValueLabel {
  Code code{};
  std::string text{};
  friend bool operator==(const ValueLabel&, const ValueLabel&) = default;
};

/// Value labels in the order the file lists them (or the caller gave them).
using ValueLabels = std::vector<ValueLabel>;

/// A declared missing value (low == high) or range (SPSS). Ranges are numeric;
/// an open end is -inf or +inf ("LOWEST THRU x", "x THRU HIGHEST").
struct MissingRange {
  Code low{};
  Code high{};
  friend bool operator==(const MissingRange&, const MissingRange&) = default;
};

/// What the file says about one variable beyond its values.
struct Variable {
  std::string name{};
  std::string label{};                  ///< variable label; empty for none
  ValueLabels values{};                 ///< value labels; empty for none
  std::vector<MissingRange> missing{};  ///< SPSS user-missing declarations
  /// Name of the value-label set the file attaches (Stata label name, SPSS
  /// generated set name); empty for none. Readers only; writers ignore it.
  std::string label_set{};
  friend bool operator==(const Variable&, const Variable&) = default;
};

/// Labels of every variable, in column order.
struct Metadata {
  std::vector<Variable> variables{};

  /// The entry of that exact name, or nullptr.
  const Variable* find(std::string_view name) const noexcept;
};

enum class Compression : std::uint8_t {
  None,
  Rows,    ///< SAS RLE / SPSS bytecode compression
  Binary,  ///< SAS RDC / SPSS zlib compression (.zsav)
};
enum class Endianness : std::uint8_t { Unknown, Little, Big };

/// Facts about the file that was read.
struct FileInfo {
  std::string format{};             ///< "sas7bdat", "xport", "sav", "zsav" or "dta"
  std::int64_t format_version = 0;  ///< dta release (e.g. 118), XPORT 5 or 8, SAV 2 or 3, sas7bdat 9
  std::string file_label{};
  std::string table_name{};        ///< SAS member name; empty for the others
  std::string encoding{};          ///< character set the file declares; empty when it declares none
  std::int64_t creation_time = 0;  ///< seconds since 1970-01-01 UTC; 0 when unknown
  std::int64_t modified_time = 0;  ///< seconds since 1970-01-01 UTC; 0 when unknown
  std::int64_t row_count = 0;      ///< rows read (after the row offset and limit)
  std::int64_t variable_count = 0;
  Compression compression = Compression::None;
  Endianness endianness = Endianness::Unknown;
  bool is_64bit = false;             ///< SAS files written by a 64-bit SAS
  std::vector<std::string> notes{};  ///< Stata notes, SPSS document lines
};

}  // namespace oru_io
