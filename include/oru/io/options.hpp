#pragma once
// The options of the file functions, which the file engines take as they
// are: the CSV and Parquet reader and writer options (with the CSV encodings
// and Parquet compressions), the reader options of the labelled formats
// (SAS, SPSS, Stata) and one writer struct per labelled format. Filled with
// designated initialisers:
//
//   oru::io::read_csv("survey.csv", {.separator = ';', .n_rows = 100});
//   oru::io::write_stata(s, "survey.dta", {.version = 14});
//   oru::io::read_spss("survey.sav", {.columns = {"age", "sex"}, .row_limit = 100});
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "oru/core/types.hpp"
#include "oru/frame/dtype.hpp"

namespace oru::io {

enum class CsvEncoding : std::uint8_t { Utf8, Utf16, Latin1 };

enum class ParquetCompression : std::uint8_t { Snappy, Zstd, Gzip, Uncompressed };

/// Options of read_csv, scan_csv and create_from_csv.
struct CsvReadOptions {
  /// The field separator: one ASCII character other than a quote or a line break.
  char separator = ',';
  /// Whether the first line (after skip_rows) names the columns. Without a
  /// header the columns are named column0, column1, …; so is the column of
  /// a header field that is empty or holds only space separators (with "_1"
  /// added when the file names another column so: "C1," followed by an em
  /// space names C1 and column1). Names lose the space separators at their
  /// ends. The space separators are the characters of Unicode category Zs:
  /// the space, the no-break space U+00A0, U+1680, U+2000 to U+200A (the en
  /// and em spaces among them), U+202F, U+205F and the ideographic space
  /// U+3000. Other blanks are kept, at the ends of a name and as a name of
  /// their own: the tab, vertical tab and form feed, U+0085 (next line),
  /// U+2028 (line separator) and U+2029 (paragraph separator); a header
  /// field of one tab names its column "\t".
  bool has_header = true;
  /// The columns to read, in this order, each once (a list naming none is
  /// refused); nothing reads them all.
  std::optional<std::vector<std::string>> columns = std::nullopt;
  /// Types of some columns instead of the detected ones (Boolean, integers,
  /// reals, String, Categorical, Enum, Date, Datetime, Time, Duration). Each
  /// text but a Duration's is converted exactly: a value that does not
  /// convert, or that the type cannot hold exactly, fails the read naming the
  /// column and the line (or drops its row with ignore_errors, n_rows
  /// counting the rows kept): a fraction under an integer type ("1.5";
  /// "1.0", "1e3", "+5" and "007" read as integers), a time of day or
  /// anything after the date under Date ("2020-01-02 10h30",
  /// "2020-01-02T10"), a fraction digit other than 0
  /// past a Datetime's or a Time's unit (".1234569" under "us"; ".1230000"
  /// reads), a finite real past Float32's range ("1e39"; "0.1" reads as the
  /// nearest Float32), a text an Enum does not list, "infinity" under Date
  /// or Datetime. Boolean takes true/t/yes/y/1 and false/f/no/n/0 in any
  /// case. (A column without a dtype never fails on a value: it takes the
  /// type all its texts call for, String at the least.) A Datetime of any
  /// unit, naive or zoned, reads a text as a column without a dtype reads it, wherever
  /// its row stands: a datetime with a UTC offset, "Z" or a zone name
  /// ("CET", "Europe/Paris") as its instant in UTC (without the zone when it
  /// has none), a datetime without a zone as the time in UTC whatever zones
  /// the column's other texts name, and datetimes in the form found for the
  /// file (day first, "01/02/2020 10:00:00") in that form; an offset whose
  /// hours pass 23, or whose minutes or seconds pass 59 ("+25:00"), is no
  /// offset and does not convert. Time and a Datetime in "ns" refuse a
  /// fraction of a second with a digit other than 0 past the ninth, as that
  /// column does. A Datetime's zone must be one of the IANA database's names
  /// ("UTC", "Europe/Paris"); another is refused before the file is read.
  /// Duration reads the interval texts DuckDB reads ("1 day", "2 hours",
  /// "-1 day 02:00:00", "36:00:00.5") to the microsecond, dropping finer
  /// digits, and floors them to whole milliseconds under "ms"; a text that is
  /// no interval fails the read (or drops its row with ignore_errors), and so
  /// does an interval of months or years ("1 month"), which has no fixed
  /// length.
  std::vector<std::pair<std::string, frame::DataType>> dtypes{};
  /// Unquoted fields read as null. By default only empty fields are null; a
  /// list given here replaces that default. A quoted field is always a text,
  /// so "" stays an empty text. A null text holding the separator, a line
  /// break, the quote_char or the escape_char is refused.
  std::vector<std::string> null_values{""};
  /// Lines skipped at the top of the file, before the header.
  std::size_t skip_rows = 0;
  /// At most this many rows are read; the columns' types come from those
  /// rows alone, and a line past them that cannot be read does not fail the
  /// read.
  std::optional<std::size_t> n_rows = std::nullopt;
  /// The quote character; nothing reads every field as it stands.
  std::optional<char> quote_char = '"';
  /// The character that escapes a quote inside a quoted field; nothing
  /// detects it (a doubled quote is the usual form).
  std::optional<char> escape_char = std::nullopt;
  CsvEncoding encoding = CsvEncoding::Utf8;
  /// Lines starting with this character are skipped (elsewhere in a line it
  /// is data); unset skips no line (a line starting with '#' is data).
  std::optional<char> comment = std::nullopt;
  /// Rows that cannot be parsed or converted are dropped instead of failing the read.
  bool ignore_errors = false;

  /// {'separator': ',', 'has_header': True, 'columns': None, ...}: every
  /// option in declaration order, for log lines.
  [[nodiscard]] std::string to_string() const;
};

/// Options of read_parquet, scan_parquet and create_from_parquet.
struct ParquetReadOptions {
  /// The columns to read, in this order, each once (a list naming none is
  /// refused); nothing reads them all.
  std::optional<std::vector<std::string>> columns = std::nullopt;
  /// At most this many rows are read.
  std::optional<std::size_t> n_rows = std::nullopt;

  /// {'columns': None, 'n_rows': None}, for log lines.
  [[nodiscard]] std::string to_string() const;
};

/// Options of write_csv.
struct CsvWriteOptions {
  /// The field separator: one ASCII character other than the quote or a line break.
  char separator = ',';
  bool include_header = true;
  /// Fields holding the separator, the quote or a line break are quoted with
  /// it; a quote inside is doubled.
  char quote_char = '"';
  /// The text written for a null. An empty text written as a value is quoted
  /// ("") when it would read back as this null text. It must not hold the
  /// separator, the quote character or a line break.
  std::string null_value{};
  /// strftime-style patterns for dates and datetimes ("%d/%m/%Y"); nothing
  /// writes ISO 8601 (the years before 0 as "0002-01-01 (BC)"; a Datetime
  /// in nanoseconds to the nanosecond, over its whole range). With a
  /// pattern DuckDB spells the datetimes: one in nanoseconds is refused
  /// before 1677-09-22 (naive), at the range's last nanosecond, and with a
  /// fraction of a microsecond when zoned; so is a zoned one in milli- or
  /// microseconds past 2^53 milliseconds from 1970 (before 283458 BC or
  /// after 287396-10-12), which DuckDB may spell a millisecond off. With a
  /// pattern a date or a datetime before the year 0 (1 BC) is refused: DuckDB
  /// spells its year with a minus ("-1-01-01"), which no reader takes. Times
  /// of day take no pattern: "HH:MM:SS" and the fraction to the
  /// nanosecond, from 00:00:00 to the end of the day, "24:00:00".
  std::optional<std::string> date_format = std::nullopt;
  std::optional<std::string> datetime_format = std::nullopt;

  /// {'separator': ',', 'include_header': True, ...}: every option in
  /// declaration order, for log lines.
  [[nodiscard]] std::string to_string() const;
};

/// Options of write_parquet.
struct ParquetWriteOptions {
  ParquetCompression compression = ParquetCompression::Snappy;
  /// Rows per row group (at least 1).
  std::size_t row_group_size = 122880;

  /// {'compression': 'snappy', 'row_group_size': 122880}, for log lines.
  [[nodiscard]] std::string to_string() const;
};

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
  /// A Stata release, 8 to 18, or a dta format number, 104 to 119 but 116.
  int version = 15;
  /// Ignored, with a warning (see above).
  std::optional<std::string> encoding = std::nullopt;
  std::string file_label{};

  /// {'version': 15, 'encoding': None, 'file_label': ''}, for log lines.
  [[nodiscard]] std::string to_string() const;
};

}  // namespace oru::io
