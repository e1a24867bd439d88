#pragma once
// The file engine of the frame: CSV and Parquet files read into frames,
// scanned lazily and written from frames. DuckDB does the parsing and the
// encoding; frames never pass through SQL on their way in or out.
//
// Types of the columns read (DuckDB type → frame type):
//   BOOLEAN → Boolean; TINYINT … BIGINT → Int8 … Int64; UTINYINT … UBIGINT →
//   UInt8 … UInt64; FLOAT → Float32; DOUBLE → Float64 (NaN stays NaN, NULL is
//   null); VARCHAR → String; DATE → Date; TIMESTAMP → Datetime("us"),
//   TIMESTAMP_MS → Datetime("ms"), TIMESTAMP_NS → Datetime("ns"),
//   TIMESTAMP_S → Datetime("ms") (seconds scaled); TIMESTAMP WITH TIME ZONE →
//   Datetime("us", "UTC"); TIME → Time; INTERVAL → Duration("us") (an interval
//   with months has no fixed length and fails to read); ENUM → Enum with the
//   same categories; the NULL type → Null. A CSV column without a dtype is
//   read as texts and typed from every one of them (csv_texts.hpp): flags
//   only when its texts are true and false, in any case (DuckDB's other
//   words for flags, yes/no, t/f …, stay texts), integers, reals, dates,
//   datetimes and times as written, whatever row they sit in; the columns
//   of datetimes written with a zone or the day first are left to DuckDB's
//   types as below (and stay String when DuckDB cannot read all their
//   texts). The columns dtypes ask to read as integers or Date are read as
//   texts too and refuse a value the type does not hold exactly (a
//   fraction, a time of day). DuckDB reads datetimes and times of day in
//   microseconds and drops further digits: a CSV column without a dtype of
//   datetimes, of datetimes with an offset or "Z", or of times of day, one of
//   whose fields (within n_rows) has more than six fraction digits, is read
//   exactly, as Datetime("ns"), Datetime("ns", "UTC") (the instants in UTC)
//   or Time. A field whose fraction has a digit other than 0 past the ninth
//   fails the read, naming the column: nanoseconds are the finest unit. A
//   column read with the dtype Time or a Datetime in "ns" keeps nanoseconds
//   too, and fails alike on such a field. A column read with a Datetime
//   dtype of any unit, naive or zoned, reads a field as a column without a
//   dtype of such datetimes reads it: a datetime with a UTC offset ("+01",
//   "+05:30", "-0800", "Z", after a blank or not) or a zone name ("CET",
//   "Europe/Paris"), its time to the second or to the minute, gives its
//   instant in UTC, without the zone when the dtype has none, and datetimes
//   written in a form DuckDB finds for the file (day first, "01/02/2020
//   10:00:00") are read in it. Under a dtype a field that is no datetime
//   fails the read (or drops its row with ignore_errors): a column DuckDB
//   finds zoned never makes it a null; without one, the column stays texts.
//   A datetime whose offset no zone has, its hours past 23 or its minutes
//   or seconds past 59 ("+25:00"), where DuckDB would shift it, fails the
//   read with a dtype or without one. A datetime without a zone is the time
//   in UTC whatever zones the column's other fields name. Without a dtype,
//   a column whose datetimes carry a zone, in any row, is a Datetime in UTC
//   however the zone is written (DuckDB finds "... UTC" naive where it finds
//   "Z" or "+00" zoned). A datetime past n_rows never fails the read for its
//   zone, though DuckDB converts a few rows past the limit.
//   A CSV header's names are kept as the file spells them, trimmed of the
//   space separators at their ends (blanks, no-break spaces, em spaces ...)
//   as DuckDB trims them: DuckDB would rename a name that equals an earlier
//   one but for case ("id" beside "ID" becomes "id_1"). A header field that
//   is empty (or only spaces, of any kind) names its column column<i>, as a
//   file without a header does (i its position from 0), followed by "_1",
//   "_2" ... while the file names another column so. Options, filters and
//   messages name the columns as the file does, exactly (case counts).
//   DECIMAL, HUGEINT and UHUGEINT become Float64: a frame has no decimal or
//   128-bit column, and the nearest double is kept (digits beyond about 15
//   significant ones are rounded). Any other type (BLOB, LIST, STRUCT, UUID,
//   TIME WITH TIME ZONE …) fails with TypeError naming the column.
//
// Types of the columns written (frame type → DuckDB type):
//   the reverse of the above for Boolean, integers, reals, String, Date,
//   Datetime (a zoned one as TIMESTAMP WITH TIME ZONE, in microseconds) and
//   Time (microseconds); Categorical and Enum as ENUM (texts in CSV);
//   in CSV without a datetime_format a Datetime in nanoseconds, naive or
//   zoned (in UTC, "+00"), to the nanosecond over the whole range: the
//   writer spells as DuckDB spells timestamps a column holding one DuckDB
//   would not give back (it spells none before 1677-09-22, takes the last
//   for its infinity marker and keeps zoned ones in microseconds); in CSV
//   without a date_format or datetime_format dates and datetimes of the
//   year 0 as ISO 8601 spells them ("0000-06-01", which a column without a
//   dtype reads as a date, where DuckDB writes "0001-06-01 (BC)"), and
//   zoned datetimes past 2^53 milliseconds from 1970 (287396, 283458 BC)
//   to their unit, where DuckDB may spell the next even millisecond: the
//   writer spells a column holding one as DuckDB spells the others; in CSV
//   a Time to the nanosecond, and the end of the day ("24:00:00", which
//   the dtype Time reads), the writer spelling as DuckDB spells times
//   ("HH:MM:SS", the fraction without its trailing zeros) a column holding
//   a fraction of a microsecond (no datetime_format applies to times);
//   Duration as INTERVAL in CSV and as a BIGINT count in Parquet (Parquet's
//   INTERVAL keeps milliseconds only): in CSV the writer spells a column
//   holding a duration of a billion hours or more, whose time DuckDB would
//   not read back, as DuckDB spells intervals of days and a time ("41666666
//   days 16:00:00"); Null as an INTEGER column of nulls.
//   Object columns cannot be written (TypeError).
//   A Parquet file written here also records the frame types of its columns
//   in its key-value metadata (key "oru.frame_schema"), so that Categorical,
//   Enum (with unused categories), zoned or millisecond Datetime, Duration
//   and Null columns read back as they were written. Other tools ignore it.
//
// Failures:
//   - std::filesystem::filesystem_error for the operating system's failures:
//     a missing file or folder (errc::no_such_file_or_directory), a folder
//     where a file is expected (errc::is_a_directory), a file that may not be
//     read or written (errc::permission_denied), a path through something
//     that is not a folder (errc::not_a_directory), a FIFO, a device or a
//     socket where a regular file is expected (errc::invalid_argument).
//     Callers map these with oru::map_os_error.
//   - FileEngineError (an oru::RuntimeError) for failures that DuckDB reports:
//     kind() Parse when the file's contents cannot be read as the format (a
//     malformed CSV row, a value that does not convert to the column's type,
//     a TIME beyond the day, a file that is not Parquet), Io for DuckDB's own
//     input/output failures, Other for the rest (out of memory, interrupted).
//     A CSV file's Parse failure says, in the library's terms, which line is
//     wrong and how (a field too many or too few, a quote never closed, bytes
//     that are not UTF-8, a value that does not read as its column's type)
//     and which options help. "infinity" and "-infinity" in a CSV column read
//     as Date or Datetime are such a failure too, naming the line: DuckDB
//     takes them for its infinite dates, which no frame date holds. So are,
//     before anything is read, a UTF-16 file that the option encoding does
//     not read as such (and any big-endian UTF-16 file, which DuckDB does not
//     read), skip_rows at or past the end of the file, a blank line where
//     the header is expected (DuckDB would read the names under it as data),
//     a header of comment and blank lines alone (an empty file) and a header
//     holding a NUL byte (no column name holds one).
//   - oru::ValueError for invalid options (in CSV also options that cannot
//     go together: a null text holding the separator, or when writing the
//     quote character; an escape character equal to the separator; a comment
//     character equal to the separator, the quote or the escape character;
//     in CSV and Parquet a list of columns naming none, or one twice), its
//     message naming the file and the option ("cannot read the CSV file
//     '/data/a.csv': the options comment and separator must differ (both
//     ',')"), and for remote paths: anything with "://" in it is refused
//     before DuckDB sees it; only
//     local files are read and written. Also for a CSV header that names two
//     columns alike, for a path to read holding a backslash together with
//     '*', '?' or '[', and, before anything is written, for what a file
//     would not give back as it was: an empty column name, two names that
//     differ only in the case of ASCII letters, in CSV a name that starts or
//     ends with a blank (a space separator), names, texts and categories
//     that are not valid UTF-8, datetimes outside DuckDB's timestamps
//     (290309-12-22 BC to 294247-01-10; nanoseconds short of the last,
//     DuckDB's infinity marker, but in CSV without a datetime_format; in
//     CSV with one naive nanoseconds from 1677-09-22, the first DuckDB
//     spells as text, and zoned datetimes within 2^53 milliseconds of
//     1970, which DuckDB spells exactly), dates outside its dates (5877642-06-25 BC to
//     5881580-07-10), times outside the day (in CSV outside [00:00:00,
//     24:00:00], in Parquet outside [00:00:00, 24:00:00)), in Parquet
//     times with a fraction of a microsecond, zoned datetimes (those in
//     Parquet or with a datetime_format) with a fraction of a microsecond
//     (both are stored in microseconds), and in CSV durations with a
//     fraction of a microsecond or, in milliseconds, longer than 64 bits
//     of microseconds hold (106751991 days 04:00:54.775).
//
// Paths are literal: a path names exactly one file, even when its name holds
// '*', '?' or '[' (it is never taken as a pattern matching other files).
//   - for a column that CSV options (columns, dtypes) name but the file
//     lacks, oru::ValueError naming the file, the option, the columns absent
//     and the file's columns; for Parquet options frame::ColumnNotFound;
//     oru::TypeError for a column type one side cannot hold.
//
// Writing is atomic: the file is written to a temporary file in the target
// folder and renamed over the target only once complete, so a failed write
// leaves an existing file untouched and no temporary file behind. A symbolic
// link is written through (the file it points to is replaced), the replaced
// file's mode is kept, and a target this process may not write is refused
// (errc::permission_denied) as a folder it may not write into is.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "oru/exceptions.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/frame/dtype.hpp"
#include "oru/frame/lazy.hpp"
#include "oru/io/options.hpp"

namespace oru::engine::io {

// The options are the public file functions' own (oru/io/options.hpp): one
// set of structs, so that a field added to one is seen by the other.
using CsvEncoding = ::oru::io::CsvEncoding;
using ParquetCompression = ::oru::io::ParquetCompression;
using CsvReadOptions = ::oru::io::CsvReadOptions;
using ParquetReadOptions = ::oru::io::ParquetReadOptions;
using CsvWriteOptions = ::oru::io::CsvWriteOptions;
using ParquetWriteOptions = ::oru::io::ParquetWriteOptions;

/// What kind of failure DuckDB reported.
enum class FileErrorKind : std::uint8_t { Parse, Io, Other };

/// A failure of reading or writing that DuckDB reported. what() is DuckDB's
/// message (without the statement it ran), or for a CSV file that cannot be
/// read the library's own account of it.
class FileEngineError : public oru::RuntimeError {
 public:
  FileEngineError(FileErrorKind kind, std::filesystem::path path, const std::string& message)
      : oru::RuntimeError(message), kind_(kind), path_(std::move(path)) {}
  [[nodiscard]] FileErrorKind kind() const noexcept { return kind_; }
  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

 private:
  FileErrorKind kind_;
  std::filesystem::path path_;
};

/// A failure of the frame's own evaluation of a scan's filters over the rows
/// it read (the file came to hold other types than the scan was planned
/// on): the caller gets `cause` as the frame raised it, as it would from the
/// frame of the file.
class FrameEvaluationFailure : public std::exception {
 public:
  explicit FrameEvaluationFailure(std::exception_ptr cause) : cause_(std::move(cause)) {}
  [[nodiscard]] const std::exception_ptr& cause() const noexcept { return cause_; }
  [[nodiscard]] const char* what() const noexcept override { return "the frame's evaluation failed"; }

 private:
  std::exception_ptr cause_;
};

/// The rows of a CSV file, with their types, from one version of the file
/// even while another writer replaces it at its path: every look the read
/// takes at the file (its names, the types its texts call for, its rows)
/// meets the file it opened first. A file written in place while it is
/// read is read again, and after five such changes in a row the read fails
/// (FileEngineError of kind Io) naming the file.
[[nodiscard]] frame::DataFrame read_csv(const std::filesystem::path& source, const CsvReadOptions& options = {});
/// The rows of a Parquet file, with their types, from one version of the
/// file even while another writer replaces it at its path.
[[nodiscard]] frame::DataFrame read_parquet(const std::filesystem::path& source,
                                            const ParquetReadOptions& options = {});

/// A lazy frame over a CSV file. Each use (schema(), collect()) reads one
/// version of the file, as read_csv does. The path is checked now (it must name a
/// readable file); the schema is found when a plan asks for it, and rows are
/// read when the plan is collected: only the columns the plan needs, with
/// simple filters (a column compared with a literal, null tests, membership
/// in a list of literals, and their conjunctions, disjunctions and
/// negations) applied while reading. n_rows limits the rows taken from the
/// file before any filter.
/// The plan (names, flag and nanosecond columns, schema) is kept while the
/// file stays the version it was made for: the same device, inode, size and
/// time of last writing (to the nanosecond). Each use of a file changed since
/// (replaced, rewritten, emptied) plans again, so that schema() and collect()
/// give what read_csv gives at that moment, or fail as it fails. A plan that
/// names a column the file lacks fails with frame::ColumnNotFound naming the
/// file and its columns.
[[nodiscard]] frame::LazyFrame scan_csv(const std::filesystem::path& source, const CsvReadOptions& options = {});
/// A lazy frame over a Parquet file, as scan_csv.
[[nodiscard]] frame::LazyFrame scan_parquet(const std::filesystem::path& source,
                                            const ParquetReadOptions& options = {});
/// The sources of the lazy frames of scan_csv and scan_parquet, for a caller
/// that wraps them. Each time the file is read (the schema found, rows
/// scanned) it is checked again as when the scan was made, so that a path
/// that no longer names a readable regular file fails as the readers do, and
/// a FIFO put in the file's place is never opened.
[[nodiscard]] std::shared_ptr<const frame::ScanSource> csv_scan_source(const std::filesystem::path& source,
                                                                       const CsvReadOptions& options = {});
[[nodiscard]] std::shared_ptr<const frame::ScanSource> parquet_scan_source(const std::filesystem::path& source,
                                                                           const ParquetReadOptions& options = {});

/// ValueError for a remote path (anything with "://" in it): only local
/// files are read and written.
void check_local(const std::filesystem::path& path);

/// Writes `df` to `file` as CSV, replacing an existing file.
void write_csv(const frame::DataFrame& df, const std::filesystem::path& file, const CsvWriteOptions& options = {});
/// Writes `df` to `file` as Parquet, replacing an existing file.
void write_parquet(const frame::DataFrame& df, const std::filesystem::path& file,
                   const ParquetWriteOptions& options = {});

}  // namespace oru::engine::io
