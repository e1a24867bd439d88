#pragma once
// oru_io: reads and writes SAS (sas7bdat, XPORT), SPSS (sav, zsav) and Stata
// (dta) files with their labels, built on ReadStat.
//
// What each format carries, read and written:
//
// - Numbers. SAS and SPSS: 8-byte reals only (XPORT: IBM reals of magnitude
//   below 2^249). Stata: int8, int16, int32, float and double.
// - Texts. SAS: fixed width (XPORT v5: 200 bytes). SPSS: fixed width, up to
//   32766 bytes. Stata: str1 to str2045, and strL from dta 117 on.
// - Variable labels. SAS and SPSS: 256 bytes (XPORT v5: 40). Stata: 80
//   characters (bytes before dta 118, 32 bytes before dta 108).
// - File label. sas7bdat: 256 bytes; XPORT: 40; SPSS: 64; Stata: 80 characters.
// - Value labels. SAS: none read, dropped on writing. SPSS: numeric and text
//   codes, texts of 120 bytes. Stata: integer and tagged codes, texts of 32000
//   bytes.
// - Missing cells. SAS: "." and .A to .Z, ._; SPSS: system-missing, and
//   user-missing by declaration; Stata: "." and .a to .z.
// - Missing-value declarations. SPSS only: up to 3 values, or a range and 1
//   value (texts: 3 values).
// - Measure, alignment, display width. SPSS only (alignment is written but
//   ReadStat does not read it back).
//
// Writers refuse what a format cannot hold (a longer label, a name the format
// does not allow, a value out of a type's range, a display format the file
// cannot keep as given) rather than cut or change it, naming the column and
// the rule. XPORT files give a display format back in its plain form (name,
// width, period, decimals: "DATE9." whether "DATE9." or "DATE9" was written).
//
// What no format here can carry, and what is lost on the way, is listed in
// oru_io/LIMITATIONS.md:
// - SAS data files hold no value labels (SAS keeps them in format catalogs):
//   the SAS writer drops the "values" of its metadata and the reader returns none.
// - Missing texts: only SPSS has them (user-missing); elsewhere a missing text
//   is written as the empty text.
// - Tagged missing values exist in SAS and Stata only (Stata from dta 113 on);
//   writing one to SPSS or to an older dta format fails.
// - SPSS user-missing cells keep their value when written to SAS or Stata,
//   which cannot declare them missing.
// - Texts are UTF-8 in and out. Stata files before release 14 (dta 117 and
//   older) store Windows-1252: the writer converts and fails for characters
//   that it cannot represent; the reader converts back.
//
// Every function throws oru_io::Error and nothing else but std::bad_alloc.
// Writers write a temporary file in the target's folder and rename it over the
// target, so a failed write never leaves a partial file behind.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "oru_io/error.hpp"
#include "oru_io/metadata.hpp"
#include "oru_io/table.hpp"

namespace oru_io {

/// What a reader returns: the data, the labels, and facts about the file.
struct ReadResult {
  Table data;
  Metadata metadata;
  FileInfo file_info;
};

struct ReadOptions {
  /// Character set of the file's texts (an iconv name such as "WINDOWS-1252"),
  /// for files that declare none or the wrong one (XPORT, old SPSS files);
  /// unset or empty to use what the file declares (Stata files before release
  /// 14: Windows-1252). Texts come out in UTF-8 either way; a text that is not
  /// valid UTF-8 fails the read, asking for the encoding.
  std::optional<std::string> encoding = std::nullopt;
  /// Rows to skip at the start.
  std::size_t row_offset = 0;
  /// Most rows to read; unset for all.
  std::optional<std::size_t> row_limit = std::nullopt;
};

/// Reads a SAS data file: sas7bdat or XPORT (v5 or v8), told apart by content.
ReadResult read_sas(const std::string& path, const ReadOptions& options = {});
/// Reads an SPSS system file, sav or zsav.
ReadResult read_spss(const std::string& path, const ReadOptions& options = {});
/// Reads a Stata file, dta formats 104 to 119.
ReadResult read_stata(const std::string& path, const ReadOptions& options = {});

struct SasWriteOptions {
  /// Variable labels by column ("variables": name -> label, values, missing).
  /// Every entry must name a column. Value labels are dropped (see above);
  /// missing declarations are refused, SAS files have none.
  Metadata metadata = {};
  /// "sas7bdat", "xpt" (XPORT v8: 32-byte names, long labels) or "xpt5"
  /// (XPORT v5: 8-byte names, 40-byte labels, 200-byte texts); "xport" and
  /// "xport5" are the same as "xpt" and "xpt5". Unset: from the extension,
  /// ".sas7bdat" or ".xpt".
  std::optional<std::string> format = std::nullopt;
  /// Only UTF-8 is written; unset, empty or "UTF-8" (any case, with or without
  /// the hyphen) are accepted and anything else is refused.
  std::optional<std::string> encoding = std::nullopt;
  std::string file_label = {};
};

struct SpssWriteOptions {
  /// Variable labels, value labels and user-missing declarations by column.
  /// Every entry must name a column; codes must be numbers for a numeric
  /// column and texts for a text column.
  Metadata metadata = {};
  /// As for SAS: only UTF-8.
  std::optional<std::string> encoding = std::nullopt;
  std::string file_label = {};
};

/// Column name -> variable label, in order.
using VarLabels = std::vector<std::pair<std::string, std::string>>;
/// Column name -> value labels, in order.
using ValueLabelsByColumn = std::vector<std::pair<std::string, ValueLabels>>;

struct StataWriteOptions {
  /// Every name must be a column.
  std::optional<VarLabels> var_labels = std::nullopt;
  /// Codes must be integers (or integral reals) from -2147483647 to
  /// 2147483620, or MissingTag 'a'..'z' (dta 113 and later); only numeric
  /// columns take labels.
  std::optional<ValueLabelsByColumn> value_labels = std::nullopt;
  /// A Stata release, 8 to 18 (8-9: dta 113, 10-11: 114, 12: 115, 13: 117,
  /// 14 and later: 118), or a dta format number, 104 to 119 but 116 (never a Stata format).
  int version = 15;
  std::string file_label = {};
};

void write_sas(const Table& table, const std::string& path, const SasWriteOptions& options = {});
/// Writes a sav file (bytecode-compressed), or a zlib-compressed zsav file when
/// the path ends in ".zsav" (any case).
void write_spss(const Table& table, const std::string& path, const SpssWriteOptions& options = {});
void write_stata(const Table& table, const std::string& path, const StataWriteOptions& options = {});

}  // namespace oru_io
