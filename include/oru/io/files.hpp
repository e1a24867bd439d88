#pragma once
// The library's file functions: CSV, Parquet, SPSS, Stata and SAS files read
// into frames, scanned lazily, written from samples, and turned into samples.
//
//   oru::Sample s = oru::create_from_spss("survey.sav");     // data and labels
//   oru::frame::DataFrame df = oru::read_csv("survey.csv", {.separator = ';'});
//   oru::write_stata(s, "survey.dta", {.version = 14});
//
// Options (oru/io/options.hpp): CSV and Parquet have a reader struct and a
// writer struct each; the labelled formats share one reader struct and have
// one writer struct each.
//
// Every call is logged at DEBUG on the logger "oru.io.base" (only shown once
// logging is switched on): "<where>: path=<path>, opts=<options>" first, then
// "<where> ok: rows=<n>, cols=<n>, elapsed=<ms> ms" after a read or "<where>
// done in <ms> ms" after a scan or a write, where <where> names the operation
// ("io.read_csv", "io.write_stata" …). A read whose file has none of its
// format's usual extensions logs a warning and goes on.
//
// Failures reach the caller as oru::IoError (oru/errors/io_errors.hpp) whose
// where() is the operation and whose cause() is the underlying failure:
//   - FILE_NOT_FOUND, NOT_A_FILE: a read or a scan of a path where no file
//     is (checked before the read, and when the scan is made), or the
//     engine's own report of it; a FIFO, a device or a socket given to any
//     call (its detail names which);
//   - PERMISSION_DENIED: a file or folder that may not be read or written
//     (a read-only file is not replaced, even in a folder that allows it);
//   - READSTAT_PARSE_FAILED ("SPSS parse error", "STATA parse error" …): an
//     SPSS, Stata or SAS file whose contents cannot be read as its format;
//   - IO_READ_FAILED titled "CSV parse error" or "PARQUET parse error": a CSV
//     or Parquet file whose contents cannot be read as its format; for CSV
//     the detail names the line, what is wrong there and the options that
//     help (a date or datetime written "infinity" or "-infinity" is such a
//     failure too: no date holds it; so is a datetime whose UTC offset no
//     zone has, such as "+25:00" or "+12:75");
//   - IO_WRITE_FAILED titled "Write refused": a write that the writer's own
//     checks refused before touching the file, with the reason as the detail
//     (a column that cannot be stored in the format, a name the format does
//     not allow, a label too long, an unknown option value, options that
//     cannot go together such as a CSV null_value holding the separator …);
//   - IO_READ_FAILED titled "Read refused": a read that the reader's own
//     checks refused, with the reason as the detail (an option that does not
//     fit the file, such as `columns` or `dtypes` naming a column it does not
//     hold, or a header that names one column twice);
//   - "Read refused" or "Write refused" for a remote path (anything with
//     "://" in it), by every call in the same words: only local files are
//     read and written;
//   - IO_READ_FAILED, IO_WRITE_FAILED ("Unexpected read failure", "Unexpected
//     write failure"): anything else, with the underlying message as the
//     detail (a write into a folder that does not exist, a full disk …).
//
// Paths are literal: a name holding '*', '?' or '[' reads exactly that file.
// Every writer replaces its target atomically, writes through a symbolic
// link to the file it points to, and keeps the replaced file's mode.
//
// Writers given a Sample write its stored table without the internal key
// columns of its design groups (names ending in
// "_oru_internal_cols_concatenated"): the user's columns and the row index
// "oru_row_index", so that a file read back with another design builds fresh
// keys. A CSV or Parquet writer given a frame writes it unchanged.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "oru/core/sample.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/frame/dtype.hpp"
#include "oru/frame/lazy.hpp"
#include "oru/io/options.hpp"

namespace oru::io {

// ---- CSV (.csv, .tsv, .txt) ----

/// The file's rows as a frame. A column without a dtype takes the first type
/// of Boolean (texts true and false, in any case), Int64 (integers written
/// without a plus sign or leading zeros), Float64 (reals, NaN and infinities
/// too), Date, Datetime (in nanoseconds when a fraction has more than six
/// digits), Time and String that every text of the column, in every row
/// read, is written in, and each value is read as written: the order of the
/// rows never changes a type or a value ("-0" beside reals is -0.0; a whole
/// number that neither Int64 nor a double holds exactly keeps its column
/// String). A datetime with a UTC offset, "Z" or " UTC" (to the minute too)
/// is its instant, and a column holding one is a Datetime in UTC. Dates and
/// datetimes written with a zone name or the day first are typed as DuckDB
/// reads them; a column whose texts DuckDB cannot all read so stays String.
/// A file whose lines end in "\r\n" and then "\n" (lines appended on another
/// system) reads as one whose lines all end alike.
[[nodiscard]] frame::DataFrame read_csv(const std::filesystem::path& path, const CsvReadOptions& options = {});
/// A lazy frame over the file. The path is checked at once, as a read checks
/// it: scan_csv fails with FILE_NOT_FOUND where no file is, NOT_A_FILE for a
/// folder, a FIFO or a device (none is opened), and PERMISSION_DENIED for a
/// file that may not be read. So is the start of the file, as read_csv
/// plans it: an empty file, a blank header line, skip_rows past the end,
/// and (when the options name columns or dtypes) a name the header lacks
/// fail here too. No row is read until the plan asks for it. A collect()
/// of a file not yet typed reads it once: the columns the plan names are
/// read as the types the texts of the first rows call for, while every
/// text of theirs is typed, and the rows are kept when every text bears
/// those types out (the file's other columns are not typed). Otherwise,
/// and for schema() and a plan of dtypes, columns, n_rows or
/// ignore_errors, the first use reads every row once, whose texts its
/// columns' types depend on (read_csv), keeping none of their values, and
/// then the rows the plan asks for. The types found so are
/// remembered for the last few files, by path, version and options: a later
/// scan of the unchanged file does not type it again, and converts whole
/// numbers, flags and finite reals in the statement that reads the file, so
/// that a filter on them holds only the rows that pass. The file is checked
/// again each time the plan reads it (schema(), columns(), collect()): what
/// fails then fails as a read of the file would, as an
/// IoError whose where() is "io.scan_csv". A file changed since the scan
/// last read it (another file put in its place, or the file rewritten: its
/// device, inode, size or time of last writing differ) is planned again, so
/// that each use gives what read_csv of the file gives at that moment. A
/// plan naming a column that the file lacks fails as an IoError naming the
/// file and its columns.
[[nodiscard]] frame::LazyFrame scan_csv(const std::filesystem::path& path, const CsvReadOptions& options = {});
void write_csv(const Sample& sample, const std::filesystem::path& path, const CsvWriteOptions& options = {});
void write_csv(const frame::DataFrame& df, const std::filesystem::path& path, const CsvWriteOptions& options = {});
/// A sample of the file's rows with the default design (row index only).
[[nodiscard]] Sample create_from_csv(const std::filesystem::path& path, const CsvReadOptions& options = {});
/// The same, naming the sample (an empty name leaves it unnamed).
[[nodiscard]] Sample create_from_csv(const std::filesystem::path& path, const CsvReadOptions& options,
                                     std::string name);

// ---- Parquet (.parquet, .pqt) ----

[[nodiscard]] frame::DataFrame read_parquet(const std::filesystem::path& path,
                                            const ParquetReadOptions& options = {});
/// A lazy frame over the file, as scan_csv (where() "io.scan_parquet"): the
/// path is checked at once, but nothing of the file is read, not even its
/// columns, until the plan asks for it; the columns option is checked
/// against the file then.
[[nodiscard]] frame::LazyFrame scan_parquet(const std::filesystem::path& path,
                                            const ParquetReadOptions& options = {});
void write_parquet(const Sample& sample, const std::filesystem::path& path,
                   const ParquetWriteOptions& options = {});
void write_parquet(const frame::DataFrame& df, const std::filesystem::path& path,
                   const ParquetWriteOptions& options = {});
[[nodiscard]] Sample create_from_parquet(const std::filesystem::path& path, const ParquetReadOptions& options = {});
/// The same, naming the sample (an empty name leaves it unnamed).
[[nodiscard]] Sample create_from_parquet(const std::filesystem::path& path, const ParquetReadOptions& options,
                                     std::string name);

// ---- SPSS (.sav, .zsav) ----

[[nodiscard]] frame::DataFrame read_spss(const std::filesystem::path& path, const LabelledReadOptions& options = {});
/// Writes the sample with its labels: variable labels, and value labels with
/// numeric codes on numeric columns and text codes on text columns.
void write_spss(const Sample& sample, const std::filesystem::path& path, const SpssWriteOptions& options = {});
/// A sample of the file's rows carrying the file's labels.
[[nodiscard]] Sample create_from_spss(const std::filesystem::path& path, const LabelledReadOptions& options = {});
/// The same, naming the sample (an empty name leaves it unnamed).
[[nodiscard]] Sample create_from_spss(const std::filesystem::path& path, const LabelledReadOptions& options,
                                     std::string name);

inline frame::DataFrame read_sav(const std::filesystem::path& path, const LabelledReadOptions& options = {}) {
  return read_spss(path, options);
}
inline void write_sav(const Sample& sample, const std::filesystem::path& path, const SpssWriteOptions& options = {}) {
  write_spss(sample, path, options);
}
inline Sample create_from_sav(const std::filesystem::path& path, const LabelledReadOptions& options = {}) {
  return create_from_spss(path, options);
}
inline Sample create_from_sav(const std::filesystem::path& path, const LabelledReadOptions& options,
                                     std::string name) {
  return create_from_spss(path, options, std::move(name));
}

// ---- Stata (.dta) ----

[[nodiscard]] frame::DataFrame read_stata(const std::filesystem::path& path, const LabelledReadOptions& options = {});
/// Writes the sample with its labels (value labels on numeric columns only,
/// with integer codes).
void write_stata(const Sample& sample, const std::filesystem::path& path, const StataWriteOptions& options = {});
[[nodiscard]] Sample create_from_stata(const std::filesystem::path& path, const LabelledReadOptions& options = {});
/// The same, naming the sample (an empty name leaves it unnamed).
[[nodiscard]] Sample create_from_stata(const std::filesystem::path& path, const LabelledReadOptions& options,
                                     std::string name);

inline frame::DataFrame read_dta(const std::filesystem::path& path, const LabelledReadOptions& options = {}) {
  return read_stata(path, options);
}
inline void write_dta(const Sample& sample, const std::filesystem::path& path, const StataWriteOptions& options = {}) {
  write_stata(sample, path, options);
}
inline Sample create_from_dta(const std::filesystem::path& path, const LabelledReadOptions& options = {}) {
  return create_from_stata(path, options);
}
inline Sample create_from_dta(const std::filesystem::path& path, const LabelledReadOptions& options,
                                     std::string name) {
  return create_from_stata(path, options, std::move(name));
}

// ---- SAS (.sas7bdat, .xpt) ----

[[nodiscard]] frame::DataFrame read_sas(const std::filesystem::path& path, const LabelledReadOptions& options = {});
/// Writes the sample with its variable labels (SAS data files hold no value labels).
void write_sas(const Sample& sample, const std::filesystem::path& path, const SasWriteOptions& options = {});
[[nodiscard]] Sample create_from_sas(const std::filesystem::path& path, const LabelledReadOptions& options = {});
/// The same, naming the sample (an empty name leaves it unnamed).
[[nodiscard]] Sample create_from_sas(const std::filesystem::path& path, const LabelledReadOptions& options,
                                     std::string name);

}  // namespace oru::io
