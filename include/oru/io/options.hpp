#pragma once
// The options of the file functions that the file engines share with them:
// the CSV encodings and Parquet compressions, the reader options of the
// labelled formats (SAS, SPSS, Stata) and one writer struct per labelled
// format. Filled with designated initialisers:
//
//   oru::io::write_stata(s, "survey.dta", {.version = 14});
//   oru::io::read_spss("survey.sav", {.columns = {"age", "sex"}, .row_limit = 100});
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "oru/core/types.hpp"

namespace oru::io {

enum class CsvEncoding : std::uint8_t { Utf8, Utf16, Latin1 };

enum class ParquetCompression : std::uint8_t { Snappy, Zstd, Gzip, Uncompressed };

/// Options of the SAS, SPSS and Stata readers.
struct LabelledReadOptions {
  /// The columns to keep, in this order (one name or a list); unset keeps
  /// every column in the file's order. The whole file is read either way,
  /// and the labels cover every variable of the file.
  ColumnsArg columns{};
  /// Character set of the file's texts (an iconv name such as
  /// "WINDOWS-1252") for SAS and SPSS files that declare none or the wrong
  /// one; unset uses what the file declares. Stata files are always read as
  /// they declare: a Stata reader logs a warning and ignores it.
  std::optional<std::string> encoding = std::nullopt;
  /// Rows skipped at the start of the file.
  std::size_t row_offset = 0;
  /// At most this many rows are read; unset reads them all.
  std::optional<std::size_t> row_limit = std::nullopt;

  /// {'columns': None, 'encoding': None, 'row_offset': 0, 'row_limit': None}, for log lines.
  [[nodiscard]] std::string to_string() const;
};

/// Options of the SAS writer.
struct SasWriteOptions {
  /// "sas7bdat", "xpt" (XPORT v8) or "xpt5" (XPORT v5: names of at most 8
  /// bytes, labels of 40, texts of 200); unset takes it from the extension,
  /// ".sas7bdat" or ".xpt".
  std::optional<std::string> format = std::nullopt;
  /// Only UTF-8 is written: unset, empty or "UTF-8".
  std::optional<std::string> encoding = std::nullopt;
  std::string file_label{};

  /// {'format': None, 'encoding': None, 'file_label': ''}, for log lines.
  [[nodiscard]] std::string to_string() const;
};

/// Options of the SPSS writer. A path ending in ".zsav" is written
/// zlib-compressed.
struct SpssWriteOptions {
  /// Only UTF-8 is written: unset, empty or "UTF-8".
  std::optional<std::string> encoding = std::nullopt;
  std::string file_label{};

  /// {'encoding': None, 'file_label': ''}, for log lines.
  [[nodiscard]] std::string to_string() const;
};

/// Options of the Stata writer. Stata files carry their own character set,
/// so an `encoding` is ignored, with the warning "Stata engine does not
/// support 'encoding'. It will be ignored." on the logger
/// "oru.engine.io.stata".
struct StataWriteOptions {
  /// A Stata release, 8 to 18, or a dta format number, 104 to 119.
  int version = 15;
  /// Ignored, with a warning (see above).
  std::optional<std::string> encoding = std::nullopt;
  std::string file_label{};

  /// {'version': 15, 'encoding': None, 'file_label': ''}, for log lines.
  [[nodiscard]] std::string to_string() const;
};

}  // namespace oru::io
