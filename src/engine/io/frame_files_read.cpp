// Reading CSV and Parquet files into frames.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

#include "engine/io/csv_texts.hpp"
#include "engine/io/frame_files_internal.hpp"
#include "oru/frame/errors.hpp"
#include "oru/value.hpp"

namespace oru::engine::io::detail {

namespace fs = std::filesystem;
using frame::DataType;
using frame::TypeId;

// ---- paths and failures ----

std::string local_path(const fs::path& path) {
  const std::string raw = path.string();
  if (raw.empty()) throw oru::ValueError("the path is empty");
  check_local(path);
  if (raw.find('\0') != std::string::npos) throw oru::ValueError("a path must not contain a NUL character");
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) os_failure("cannot find the file", raw, ec.value());
  return absolute.string();
}

std::string literal_path(const std::string& path) {
  // DuckDB reads every file a path matches as a pattern; a bracket holding
  // one character matches exactly that character, so each pattern character
  // stands for itself. In a pattern DuckDB also takes a backslash for a
  // folder separator, so such a name cannot be given exactly: refused.
  const bool pattern = path.find_first_of("*?[") != std::string::npos;
  if (!pattern) return path;
  if (path.find('\\') != std::string::npos) {
    throw oru::ValueError("the path " + repr_text(path) +
                          " holds a backslash together with '*', '?' or '[', which cannot be read exactly; "
                          "rename the file");
  }
  std::string out;
  out.reserve(path.size() + 8);
  for (const char c : path) {
    if (c == '*' || c == '?' || c == '[') {
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

[[noreturn]] void os_failure(const std::string& what, const std::string& path, std::errc code) {
  throw fs::filesystem_error(what, fs::path(path), std::make_error_code(code));
}

[[noreturn]] void os_failure(const std::string& what, const std::string& path, int err) {
  throw fs::filesystem_error(what, fs::path(path), std::error_code(err, std::generic_category()));
}

std::string FileOptions::refusal(const std::string& reason) const {
  return std::string(write ? "cannot write the " : "cannot read the ") + (format == Format::Csv ? "CSV" : "Parquet") +
         " file " + repr_text(path) + ": " + reason;
}

void FileOptions::refuse(const std::string& reason) const { throw oru::ValueError(refusal(reason)); }

void check_char(char c, const char* option, const FileOptions& of) {
  const auto u = static_cast<unsigned char>(c);
  if (u == 0 || u > 0x7F || c == '\n' || c == '\r') {
    of.refuse(std::string("the option ") + option + " must be one ASCII character other than a line break; got " +
              repr_text(std::string(1, c)));
  }
}

std::optional<std::string> unknown_time_zone(const frame::DataType& dtype) {
  if (dtype.id() != TypeId::Datetime || !dtype.time_zone()) return std::nullopt;
  const std::string& zone = *dtype.time_zone();
  if (zone == "UTC") return std::nullopt;
  // Names once found are kept: a read or write asks once per zoned column.
  static std::mutex mutex;
  static std::set<std::string, std::less<>> known;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    if (known.count(zone) != 0) return std::nullopt;
  }
  duck::Connection con = duck::connect_shared();
  duck::PreparedStatement found = con.prepare("SELECT 1 FROM pg_timezone_names() WHERE name = ?");
  found.bind(1, std::string_view(zone));
  if (found.execute().row_count() == 0) return zone;
  const std::lock_guard<std::mutex> lock(mutex);
  known.insert(zone);
  return std::nullopt;
}

namespace {


mode_t file_mode(const std::string& path) {
  struct stat st {};
  return ::stat(opened_name(path).c_str(), &st) == 0 ? st.st_mode : 0;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

namespace {

void check_regular(const std::string& path, const struct stat& st) {
  if (S_ISDIR(st.st_mode)) os_failure("cannot read the file", path, std::errc::is_a_directory);
  // A FIFO or a device would be waited on, or read without end.
  if (!S_ISREG(st.st_mode)) os_failure("not a regular file", path, std::errc::invalid_argument);
}

/// A descriptor open for reading on the regular file at `path`, whose status
/// is left in `st`; filesystem_error when there is none.
int open_regular_file(const std::string& path, struct stat& st) {
  const std::string name = opened_name(path);
  if (::stat(name.c_str(), &st) != 0) os_failure("cannot read the file", path, errno);
  check_regular(path, st);
  // Non-blocking, so that a named pipe does not wait for a writer here.
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) os_failure("cannot read the file", path, errno);
  // Another file may have taken the path between the two looks.
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    os_failure("cannot read the file", path, err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    check_regular(path, st);
  }
  return fd;
}

}  // namespace

std::uint64_t check_readable_file(const std::string& path) {
  return static_cast<std::uint64_t>(readable_file_version(path).size);
}

FileVersion readable_file_version(const std::string& path) {
  struct stat st {};
  ::close(open_regular_file(path, st));
  return FileVersion(st);
}

std::string clean_message(std::string_view message) {
  std::string_view m = message;
  const auto line = m.find("\nLINE ");
  if (line != std::string_view::npos) m = m.substr(0, line);
  while (!m.empty() && (m.back() == '\n' || m.back() == ' ' || m.back() == '\r')) m.remove_suffix(1);
  return std::string(m);
}

void rethrow_engine_failure(const duck::Error& e, const std::string& path) {
  const std::string msg = clean_message(e.what());
  switch (e.type()) {
    case DUCKDB_ERROR_IO:
      if (contains(msg, "No files found that match the pattern") || contains(msg, "No such file or directory")) {
        os_failure(msg, path, std::errc::no_such_file_or_directory);
      }
      if (contains(msg, "Permission denied")) os_failure(msg, path, std::errc::permission_denied);
      if (contains(msg, "Is a directory")) os_failure(msg, path, std::errc::is_a_directory);
      if (contains(msg, "No space left on device")) os_failure(msg, path, std::errc::no_space_on_device);
      throw FileEngineError(FileErrorKind::Io, path, msg);
    case DUCKDB_ERROR_INVALID:  // what a damaged Parquet footer gives
    case DUCKDB_ERROR_INVALID_INPUT:
    case DUCKDB_ERROR_CONVERSION:
    case DUCKDB_ERROR_OUT_OF_RANGE:
    case DUCKDB_ERROR_MISMATCH_TYPE:
    case DUCKDB_ERROR_DECIMAL:
    case DUCKDB_ERROR_SERIALIZATION:
    case DUCKDB_ERROR_PARSER:
      throw FileEngineError(FileErrorKind::Parse, path, msg);
    default: throw FileEngineError(FileErrorKind::Other, path, msg);
  }
}

namespace {

/// DuckDB's message without the category it starts with ("Invalid Input
/// Error: ").
std::string_view without_category(std::string_view message) {
  constexpr std::string_view kMark = " Error: ";
  const auto at = message.find(kMark);
  if (at == std::string_view::npos) return message;
  const std::string_view head = message.substr(0, at);
  const bool words = std::all_of(head.begin(), head.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ' ';
  });
  return words ? message.substr(at + kMark.size()) : message;
}

/// The column that DuckDB's binder failure `message` says the file lacks
/// ("Referenced column "k" not found in FROM clause!", or, where the
/// statement converts the column under its own name, "Column "k" referenced
/// that exists in the SELECT clause - but ..."), if it says so.
std::optional<std::string> unbound_column(std::string_view message) {
  for (const auto& [start_text, end_text] :
       {std::pair<std::string_view, std::string_view>{"Referenced column \"", "\" not found"},
        std::pair<std::string_view, std::string_view>{"Column \"", "\" referenced that exists in the SELECT clause"},
        // A type told for a column the file lacks.
        std::pair<std::string_view, std::string_view>{"Columns with names: \"", "\" do not exist"}}) {
    const auto start = message.find(start_text);
    if (start == std::string_view::npos) continue;
    const auto from = start + start_text.size();
    const auto end = message.find(end_text, from);
    if (end == std::string_view::npos) continue;
    return std::string(message.substr(from, end - from));
  }
  return std::nullopt;
}

}  // namespace

// DuckDB does not always name the file (a footer it cannot make sense of),
// and when it does, the reader's handle may stand for it (HeldFile puts the
// path back).
void rethrow_parquet_failure(const duck::Error& e, const std::string& path) {
  try {
    rethrow_engine_failure(e, path);
  } catch (const FileEngineError& failure) {
    if (failure.kind() != FileErrorKind::Parse) throw;
    throw FileEngineError(FileErrorKind::Parse, path,
                          "the file " + repr_text(path) + " cannot be read as Parquet: " +
                              std::string(without_category(failure.what())));
  }
}

// ---- parameters ----

void bind_all(duck::PreparedStatement& stmt, const std::vector<Param>& params, std::size_t first) {
  std::size_t i = first;
  for (const Param& p : params) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::string>) {
            stmt.bind(i, std::string_view(v));
          } else if constexpr (std::is_same_v<T, FileParam>) {
            if (v.view) {
              stmt.bind(i, std::string_view(csv_copy(v.path, *v.view).name));
              return;
            }
            const std::string name = opened_name(v.path);
            stmt.bind(i, std::string_view(name == v.path ? literal_path(name) : name));
          } else if constexpr (std::is_same_v<T, ViewComment>) {
            const std::optional<char> comment = csv_copy(v.path, *v.view).comment;
            stmt.bind(i, comment ? std::string_view(&*comment, 1) : std::string_view());
          } else if constexpr (std::is_same_v<T, DateParam>) {
            stmt.bind_date(i, v.days);
          } else {
            stmt.bind(i, v);
          }
        },
        p);
    ++i;
  }
}

// ---- the sources ----

namespace {


std::string char_literal(char c) { return duck::quote_literal(std::string(1, c)); }

const char* encoding_name(CsvEncoding e) {
  switch (e) {
    case CsvEncoding::Utf8: return "utf-8";
    case CsvEncoding::Utf16: return "utf-16";
    case CsvEncoding::Latin1: return "latin-1";
  }
  return "utf-8";
}

void check_unique(const std::vector<std::string>& names, const char* option, const FileOptions& of) {
  std::set<std::string> seen;
  for (const auto& n : names) {
    if (!seen.insert(n).second) of.refuse(std::string("the option ") + option + " names " + repr_text(n) + " twice");
  }
}

/// Refuses the option columns of a read when it names no column, or one
/// twice: a CSV and a Parquet read alike.
void check_columns(const std::optional<std::vector<std::string>>& columns, const FileOptions& of) {
  if (!columns) return;
  if (columns->empty()) {
    of.refuse("the option columns names no column: name at least one, or leave it unset to read them all");
  }
  check_unique(*columns, "columns", of);
}

/// The types a dtype may ask of a CSV column: those the reader converts
/// texts to, and Duration, which DuckDB reads.
bool csv_override_supported(const DataType& t) { return converted_strictly(t) || t.id() == TypeId::Duration; }

/// The DuckDB type a CSV column of frame type `dtype` is read as, when the
/// statement does not convert it (converted_in_sql): times of day in
/// nanoseconds (TIME_NS), as a frame holds them.
std::string csv_type_name(const DataType& dtype) {
  if (dtype.id() == TypeId::Time) return "TIME_NS";
  return sql_type_name(dtype);
}

}  // namespace

bool converted_in_sql(const DataType& dtype) { return dtype.id() == TypeId::Datetime && dtype.time_zone(); }

namespace {

/// What follows the seconds of a time before its zone: a fraction if any,
/// then a blank if any. (The minutes stand for the seconds of a time
/// written without them.)
constexpr std::string_view kAfterSeconds = ":[0-9]{2}([.][0-9]*)? ?";

/// A text of a time with a zone of its own: a UTC offset ("+01", "-08:00"),
/// "Z" or a zone name ("NZ", "CET", "Europe/Paris"), as a regular
/// expression. Any letter after the time counts: a text that is no datetime
/// is refused by either conversion.
std::string own_zone_pattern() { return "'" + std::string(kAfterSeconds) + "([+-][0-9]|[A-Za-z])'"; }

/// A text of a time whose UTC offset no zone has: hours past 23, minutes or
/// seconds past 59 ("+25:00", "+12:75", "-0860", "+01:00:60"), as a regular
/// expression. (time_texts looks for the same in the bytes.)
std::string impossible_offset_pattern() {
  return "'" + std::string(kAfterSeconds) +
         "[+-]((2[4-9]|[3-9][0-9])|[0-9]{2}:?[6-9][0-9]|[0-9]{2}:?[0-9]{2}:?[6-9][0-9])'";
}

}  // namespace

std::string converted_sql(const std::string& column, const DataType& dtype, bool strict) {
  const std::string cast = strict ? "CAST(" : "TRY_CAST(";
  // DuckDB shifts a datetime by any offset it is given, even one that no
  // zone has ("+25:00"): such a text is refused as one that does not
  // convert. DuckDB's conversion to TIMESTAMP WITH TIME ZONE also reads a
  // text without a zone in the zone named by an earlier text of the column;
  // such a text is read as the others without a zone are, as the time in UTC.
  // A text with a zone goes to it in a form it reads as the reader does
  // (zoned_text_function: "10:00 CET" with its seconds, "10:00:00 +01:00"
  // without the blank). A fraction of a second with a digit other than 0
  // past a unit coarser than nanoseconds does not convert: DuckDB would drop
  // the digit (one past the ninth is refused before the read: settle_nanos).
  const std::string impossible =
      strict ? "error('the UTC offset of ' || " + column + " || ' is out of range')" : std::string("NULL");
  std::string finer;
  if (dtype.time_unit() != frame::TimeUnit::Nanoseconds) {
    const int digits = dtype.time_unit() == frame::TimeUnit::Milliseconds ? 3 : 6;
    finer = " WHEN regexp_matches(" + column + ", ':[0-9]{2}[.][0-9]{" + std::to_string(digits) +
            "}[0-9]*[1-9]') THEN " +
            (strict ? "error('the fraction of ' || " + column + " || ' is finer than its unit')" : std::string("NULL"));
  }
  const std::string instant = "(CASE WHEN regexp_matches(" + column + ", " + impossible_offset_pattern() + ") THEN " +
                              impossible + finer + " WHEN regexp_matches(" + column + ", " + own_zone_pattern() +
                              ") THEN " + cast + zoned_text_function().name + "(" + column + ") AS TIMESTAMPTZ) ELSE " +
                              cast + cast + column + " AS TIMESTAMP) AS TIMESTAMPTZ) END)";
  if (dtype.time_unit() != frame::TimeUnit::Nanoseconds) return instant;
  // TIMESTAMP WITH TIME ZONE holds microseconds: the seventh to ninth digits
  // of the fraction are added to them. An infinity marker stays one.
  const std::string beyond_micros = "CAST(rpad(regexp_extract(" + column +
                                    ", ':[0-9]{2}[.][0-9]{6}([0-9]{1,3})', 1), 3, '0') AS BIGINT)";
  const std::string nanos = "CASE WHEN isinf(" + instant + ") THEN CAST(" + column + " AS TIMESTAMP_NS) " +
                            "ELSE make_timestamp_ns(epoch_us(" + instant + ") * 1000 + " + beyond_micros + ") END";
  return strict ? nanos : "try(" + nanos + ")";
}

namespace {

/// The name under which DuckDB reads column `name` of the file.
std::string sql_name(const SqlNames& renamed, const std::string& name) {
  for (const auto& [file, duck_name] : renamed)
    if (file == name) return duck_name;
  return name;
}

/// DuckDB's buffers for a CSV file of short lines (csv_buffer_size).
constexpr std::size_t kSmallBuffer = std::size_t{4} << 20;
/// DuckDB's buffers for the rows of a CSV file of short lines, where no
/// record was found longer (csv_buffer_size).
constexpr std::size_t kShortBuffer = std::size_t{1} << 20;

/// The size of DuckDB's buffers for the CSV file at `path`: 4 MB, twice the
/// longest line DuckDB reads (2,000,000 bytes; a buffer may not be smaller
/// than a line), so that its threads share a large file in more parts and
/// each holds a buffer of 4 MB rather than 32. A file of long lines, whose
/// first line is longer than 2 kB, has room for a chunk of DuckDB's rows
/// (2,048) of that length in a buffer, up to 32 MB: each thread holds a
/// chunk of every column of the rows it reads, and a wide file shared among
/// many threads would cost several such chunks.
///
/// The statements that read a file's rows take buffers of 1 MB for a file
/// of short lines (`least`). DuckDB's threads read the buffers of a file
/// as batches of its rows, and a result streamed in the rows' order holds
/// a batch read ahead until those before it are fetched: small batches let
/// more threads read at once within the same memory. A record longer than
/// such a buffer is refused by DuckDB, and the read is made again in the
/// larger buffers (ReadPlan::long_records).
std::size_t csv_buffer_size(const std::string& path, std::size_t least = kSmallBuffer) {
  constexpr std::size_t kLarge = std::size_t{32} << 20;
  constexpr std::size_t kChunkRows = 2048;
  constexpr std::size_t kLooked = kLarge / kChunkRows;  // a longer line calls for the largest buffer
  // Only a regular file is looked at: the bytes of a pipe would be taken from its reader.
  const int fd = ::open(opened_name(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return least;
  struct stat st {};
  std::string head(kLooked, '\0');
  const ssize_t n = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::pread(fd, head.data(), head.size(), 0) : -1;
  ::close(fd);
  if (n <= 0) return least;
  const std::size_t line = std::string_view(head.data(), static_cast<std::size_t>(n)).find('\n');
  const std::size_t length = line == std::string_view::npos ? kLooked : line + 1;
  return std::clamp(length * kChunkRows, least, kLarge);
}

}  // namespace

Query csv_query(const std::string& path, const CsvReadOptions& o, bool with_types, const SqlNames& renamed,
                const std::optional<TextColumns>& texts, const CsvView* view, bool short_buffers) {
  std::string sql = "read_csv(?";
  sql += ", delim = " + char_literal(o.separator);
  sql += std::string(", header = ") + (o.has_header ? "true" : "false");
  sql += ", quote = " + (o.quote_char ? char_literal(*o.quote_char) : std::string("''"));
  if (o.escape_char) sql += ", escape = " + char_literal(*o.escape_char);
  // Without a comment character no line is skipped: DuckDB would otherwise
  // guess one ('#') and drop the lines that start with it.
  // A copy's comment character is bound when the statement runs, with the
  // copy made for the read (csv_copy).
  sql += ", comment = " + (view ? std::string("?") : o.comment ? char_literal(*o.comment) : std::string("''"));
  sql += ", nullstr = [";
  for (std::size_t i = 0; i < o.null_values.size(); ++i) sql += (i ? ", " : "") + duck::quote_literal(o.null_values[i]);
  sql += "]";
  // A quoted field is a text even when it spells a null: "" stays empty.
  sql += ", allow_quoted_nulls = false";
  sql += ", skip = " + std::to_string(o.skip_rows);
  sql += std::string(", encoding = '") + encoding_name(o.encoding) + "'";
  if (o.ignore_errors) sql += ", ignore_errors = true";
  // The file's own columns only: no partition columns made up from folder
  // names such as year=2020.
  sql += ", hive_partitioning = false";
  // Under ignore_errors DuckDB skips a record longer than its buffer as it
  // skips a record it cannot read: the small buffers would lose it.
  const bool small = short_buffers && !o.ignore_errors;
  sql += ", buffer_size = " + std::to_string(csv_buffer_size(path, small ? kShortBuffer : kSmallBuffer));
  if (!renamed.empty()) {
    // DuckDB is told every column's name, in the file's order.
    sql += ", names = [";
    for (std::size_t i = 0; i < renamed.size(); ++i) sql += (i ? ", " : "") + duck::quote_literal(renamed[i].second);
    sql += "]";
  }
  // Times of day are read in nanoseconds (TIME_NS), as a frame holds them;
  // the C API does not pass that type on, so they leave as counts. Zoned
  // datetimes are converted from the texts (converted_in_sql).
  std::string replaced;
  std::string unreadable;
  const auto engine_typed = [&](const std::string& name) {
    return std::find(texts->engine_typed.begin(), texts->engine_typed.end(), name) != texts->engine_typed.end();
  };
  std::string types;
  if (with_types && texts) {
    const auto native = [&](const std::string& name) -> const DataType* {
      for (const auto& [typed, dtype] : texts->native)
        if (typed == name) return &dtype;
      return nullptr;
    };
    if (texts->engine_typed.empty() && texts->native.empty()) {
      // DuckDB would convert a text past the rows it chose a type on to that
      // type, rounding and truncating: every column is read as written. Its
      // sniffer is told so, or it tries every type on every column first,
      // which dominates the read of a file of thousands of columns.
      sql += ", all_varchar = true, auto_type_candidates = ['VARCHAR']";
    } else {
      for (const auto& name : texts->file_columns) {
        const bool asked = std::any_of(o.dtypes.begin(), o.dtypes.end(), [&](const auto& d) { return d.first == name; });
        if (asked || engine_typed(name)) continue;
        const DataType* as = native(name);
        types += (types.empty() ? "" : ", ") + duck::quote_literal(sql_name(renamed, name)) + ": '" +
                 (as != nullptr ? csv_type_name(*as) : std::string("VARCHAR")) + "'";
      }
    }
  }
  if (with_types && !o.dtypes.empty()) {
    for (std::size_t i = 0; i < o.dtypes.size(); ++i) {
      const std::string name = sql_name(renamed, o.dtypes[i].first);
      const DataType& dtype = o.dtypes[i].second;
      // Read as texts that the reader converts exactly, unless DuckDB is
      // left to read the column (a form only it reads, such as zone names).
      const bool strict = texts && converted_strictly(dtype) && !engine_typed(o.dtypes[i].first);
      const bool converted = !strict && converted_in_sql(dtype);
      const bool as_text = converted || strict;
      types += (types.empty() ? "" : ", ") + duck::quote_literal(name) + ": '" +
               (as_text ? "VARCHAR" : csv_type_name(dtype)) + "'";
      const std::string column = duck::quote_identifier(name);
      if (strict) continue;
      if (dtype.id() == TypeId::Time) {
        replaced += (replaced.empty() ? "" : ", ") + ("epoch_ns(" + column + ") AS " + column);
      } else if (converted) {
        const std::string tried = converted_sql(column, dtype, false);
        replaced += (replaced.empty() ? "" : ", ") + (o.ignore_errors ? tried : converted_sql(column, dtype, true)) +
                    " AS " + column;
        // Rows whose text does not convert are skipped, as DuckDB skips those it cannot read.
        unreadable += (unreadable.empty() ? "" : " OR ") + ("(" + column + " IS NOT NULL AND " + tried + " IS NULL)");
      }
    }
  }
  if (!types.empty()) sql += ", types = {" + types + "}";
  sql += ")";
  if (!replaced.empty()) {
    sql = "(SELECT * REPLACE (" + replaced + ") FROM " + sql +
          (o.ignore_errors && !unreadable.empty() ? " WHERE NOT (" + unreadable + ")" : std::string()) + ")";
  }
  (void)literal_path(path);  // refuses a name DuckDB cannot read exactly
  // The file, under the name it is held by when the statement runs, or its
  // copy for the read then.
  if (view) {
    auto described = std::make_shared<const CsvView>(*view);
    return Query{std::move(sql), {FileParam{path, described}, ViewComment{path, described}}};
  }
  return Query{std::move(sql), {FileParam{path}}};
}

namespace {

void validate(const CsvReadOptions& o, const std::string& path) {
  const FileOptions of{Format::Csv, false, path};
  const auto apart = [&](const char* option, char c, const char* other) {
    of.refuse(std::string("the options ") + option + " and " + other + " must differ (both " +
              repr_text(std::string(1, c)) + ")");
  };
  check_char(o.separator, "separator", of);
  if (o.quote_char) {
    check_char(*o.quote_char, "quote_char", of);
    if (*o.quote_char == o.separator) apart("quote_char", o.separator, "separator");
  }
  if (o.escape_char) {
    check_char(*o.escape_char, "escape_char", of);
    if (*o.escape_char == o.separator) apart("escape_char", o.separator, "separator");
  }
  if (o.comment) {
    check_char(*o.comment, "comment", of);
    if (*o.comment == o.separator) apart("comment", o.separator, "separator");
    if (o.quote_char && *o.comment == *o.quote_char) apart("comment", *o.comment, "quote_char");
    if (o.escape_char && *o.comment == *o.escape_char) apart("comment", *o.comment, "escape_char");
  }
  if (o.null_values.empty()) {
    of.refuse("the option null_values must hold at least one text (the default is the empty field)");
  }
  for (const auto& null_text : o.null_values) {
    // A field never holds the separator or a line break unquoted, and a
    // quoted field is never null.
    if (null_text.find(o.separator) != std::string::npos) {
      of.refuse("the option null_values holds " + repr_text(null_text) + ", which holds the separator (now " +
                repr_text(std::string(1, o.separator)) + "): no field reads so; list null texts without it");
    }
    if (null_text.find_first_of("\r\n") != std::string::npos) {
      of.refuse("the option null_values holds " + repr_text(null_text) +
                ", which holds a line break: no field reads so; list null texts without it");
    }
    // DuckDB takes no null text that holds the quote or the escape character.
    for (const auto& [c, option] : {std::pair{o.quote_char, "quote_char"}, std::pair{o.escape_char, "escape_char"}}) {
      if (c && null_text.find(*c) != std::string::npos) {
        of.refuse("the option null_values holds " + repr_text(null_text) + ", which holds the " + option + " (now " +
                  repr_text(std::string(1, *c)) + "), which a null text must not hold; list null texts without it");
      }
    }
  }
  check_columns(o.columns, of);
  std::vector<std::string> typed;
  for (const auto& [name, dtype] : o.dtypes) {
    typed.push_back(name);
    if (!csv_override_supported(dtype)) {
      of.refuse("the option dtypes asks for column " + repr_text(name) + " as " + dtype.to_string() +
                ", which a CSV column cannot be read as");
    }
    if (const auto zone = unknown_time_zone(dtype)) {
      of.refuse("the option dtypes asks for column " + repr_text(name) + " as " + dtype.to_string() +
                ", whose time zone " + repr_text(*zone) + " is unknown; name a zone of the IANA database, such as " +
                "'UTC' or 'Europe/Paris'");
    }
  }
  check_unique(typed, "dtypes", of);
}

/// Refuses the CSV file at `path`, which holds nothing: DuckDB would make up
/// a text column "column0" for it, without rows.
[[noreturn]] void refuse_empty_csv(const std::string& path) {
  throw FileEngineError(FileErrorKind::Parse, path, "the CSV file " + repr_text(path) + " is empty");
}

}  // namespace

std::string_view trim_space_separators(std::string_view name) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(name.data());
  const auto space = [](const utf8proc_uint8_t* at, std::size_t left) -> std::size_t {
    utf8proc_int32_t cp = 0;
    const auto len = utf8proc_iterate(at, static_cast<utf8proc_ssize_t>(left), &cp);
    return len > 0 && utf8proc_category(cp) == UTF8PROC_CATEGORY_ZS ? static_cast<std::size_t>(len) : 0;
  };
  std::size_t begin = 0;
  while (begin < name.size()) {
    const std::size_t len = space(p + begin, name.size() - begin);
    if (len == 0) break;
    begin += len;
  }
  std::size_t end = name.size();
  while (end > begin) {
    std::size_t last = end - 1;  // the start of the last code point
    while (last > begin && (p[last] & 0xC0) == 0x80) --last;
    if (space(p + last, end - last) != end - last) break;
    end = last;
  }
  return name.substr(begin, end - begin);
}

std::string duckdb_name_key(std::string_view name) {
  std::string key(name);
  for (char& ch : key)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return key;
}

std::string sql_column(const SqlNames& renamed, const std::string& name) {
  return duck::quote_identifier(sql_name(renamed, name));
}

std::string file_column(const SqlNames& renamed, const std::string& duck_name) {
  for (const auto& [file, duck] : renamed)
    if (duck == duck_name) return file;
  return duck_name;
}

Query csv_source(const std::string& path, const CsvReadOptions& options) {
  validate(options, path);
  return csv_query(path, options, true);
}

namespace {

/// The options of the statements over a CSV plan's file.
CsvReadOptions plan_options(const ReadPlan& plan) {
  CsvReadOptions o = plan.csv_options;
  if (plan.lines_past_rows_skipped) o.ignore_errors = true;
  return o;
}

/// The plan's source without type overrides (ReadPlan::untyped_source).
Query untyped_plan_source(const ReadPlan& plan) {
  return csv_query(plan.path, plan_options(plan), false, plan.renamed, std::nullopt, plan.view.get(),
                   !plan.long_records);
}

}  // namespace

Query plan_source(const ReadPlan& plan) {
  const CsvReadOptions o = plan_options(plan);
  WantedTypes native;
  if (plan.text_types) {
    for (const auto& [name, dtype] : *plan.text_types)
      if (read_natively(plan, name)) native.emplace_back(name, dtype);
  }
  return csv_query(plan.path, o, true, plan.renamed, TextColumns{plan.engine_typed, plan.file_columns, native},
                   plan.view.get(), !plan.long_records);
}

bool typed_from_texts(const ReadPlan& plan, const std::string& name) {
  if (plan.format != Format::Csv) return false;
  const auto same = [&](const auto& typed) { return typed.first == name; };
  if (std::any_of(plan.csv_options.dtypes.begin(), plan.csv_options.dtypes.end(), same)) return false;
  return std::find(plan.engine_typed.begin(), plan.engine_typed.end(), name) == plan.engine_typed.end();
}

const DataType* strict_dtype(const ReadPlan& plan, const std::string& name) {
  if (plan.format != Format::Csv) return nullptr;
  if (std::find(plan.engine_typed.begin(), plan.engine_typed.end(), name) != plan.engine_typed.end()) return nullptr;
  // The frame type asked for: the DuckDB type a column is told may differ
  // (instants in UTC for a naive Datetime whose texts carry zones).
  for (const auto& [typed, dtype] : plan.wanted)
    if (typed == name) return converted_strictly(dtype) ? &dtype : nullptr;
  for (const auto& [typed, dtype] : plan.csv_options.dtypes)
    if (typed == name) return converted_strictly(dtype) ? &dtype : nullptr;
  return nullptr;
}

bool read_natively(const ReadPlan& plan, const std::string& name) {
  // The types are told by name: the file's names must be known.
  return plan.text_types && !plan.file_columns.empty() &&
         std::find(plan.sql_converted.begin(), plan.sql_converted.end(), name) != plan.sql_converted.end();
}

frame::FrameSchema sql_typed_schema(const ReadPlan& plan, const frame::FrameSchema& schema) {
  frame::FrameSchema out;
  // Under ignore_errors the row limit counts the rows that the dtypes'
  // conversions keep, which the reader tells after the statement: the rows
  // within it are those of a read without conditions.
  if (plan.format == Format::Csv && plan.n_rows && plan.csv_options.ignore_errors &&
      !plan.csv_options.dtypes.empty()) {
    return out;
  }
  for (const auto& column : schema) {
    if (column.second.id() != TypeId::String && typed_from_texts(plan, column.first) &&
        !read_natively(plan, column.first)) {
      continue;
    }
    if (strict_dtype(plan, column.first) != nullptr) continue;
    out.push_back(column);
  }
  return out;
}

Query parquet_source(const std::string& path) {
  // The file's own columns only: no partition columns made up from folder
  // names such as year=2020.
  (void)literal_path(path);  // refuses a name DuckDB cannot read exactly
  return Query{"read_parquet(?, hive_partitioning = false)", {FileParam{path}}};
}

Query csv_strict_source(const std::string& path, const CsvReadOptions& options, std::size_t columns,
                        const CsvView* view) {
  CsvReadOptions strict = options;
  strict.ignore_errors = false;
  Query q = csv_query(path, strict, false, {}, std::nullopt, view);
  q.sql.pop_back();  // the closing parenthesis
  q.sql += ", auto_detect = false, columns = {";
  for (std::size_t c = 0; c < columns; ++c) q.sql += (c ? ", 'c" : "'c") + std::to_string(c) + "': 'VARCHAR'";
  q.sql += "})";
  return q;
}

Query csv_sniff_source(const std::string& path, const CsvReadOptions& options, const CsvView* view) {
  Query q = csv_query(path, options, false, {}, std::nullopt, view);
  q.sql.replace(0, q.sql.find('('), "sniff_csv");
  return q;
}

ReadPlan csv_plan(const fs::path& source, const CsvReadOptions& options) {
  ReadPlan plan;
  plan.format = Format::Csv;
  plan.path = local_path(source);
  validate(options, plan.path);
  plan.wanted = options.dtypes;
  plan.columns = options.columns;
  plan.n_rows = options.n_rows;
  if (check_readable_file(plan.path) == 0 && S_ISREG(file_mode(plan.path))) refuse_empty_csv(plan.path);
  check_csv_start(plan.path, options);
  plan.csv_options = options;
  // DuckDB would end a line's fields at a comment character within it, and
  // misreads lines of a file whose line ends mix where it does not refuse
  // it: the file is looked at for both before it is read.
  plan.view = csv_view(plan.path, options);
  plan.untyped_source = untyped_plan_source(plan);
  plan.source = plan_source(plan);
  // Names the options give are matched with the file's before anything is read.
  if (options.columns || !options.dtypes.empty()) plan = settle_names(std::move(plan));
  return settle_asked_datetimes(std::move(plan));
}

ReadPlan parquet_plan(const fs::path& source, const ParquetReadOptions& options) {
  ReadPlan plan;
  plan.format = Format::Parquet;
  plan.path = local_path(source);
  check_columns(options.columns, FileOptions{Format::Parquet, false, plan.path});
  plan.source = parquet_source(plan.path);
  plan.untyped_source = plan.source;
  plan.columns = options.columns;
  plan.n_rows = options.n_rows;
  check_readable_file(plan.path);
  return plan;
}

// ---- running a plan ----

namespace {

std::string select_list(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + duck::quote_identifier(names[i]);
  return out;
}

/// The frame types a Parquet file of ours recorded; nothing for other files.
/// `source` is the plan's read_parquet call, whose file is read.
WantedTypes parquet_wanted(duck::Connection& con, const Query& source) {
  auto stmt = con.prepare("SELECT decode(value) FROM parquet_kv_metadata(?) WHERE key = encode(?)");
  bind_all(stmt, {source.params.at(0)});
  stmt.bind(2, kSchemaKey);
  duck::Result r = stmt.execute();
  frame::DataFrame df = materialize(r);
  if (df.height() == 0 || df.column_at(0).dtype().id() != TypeId::String || df.column_at(0).column().is_null(0)) {
    return {};
  }
  return decode_schema(df.column_at(0).column().str(0));
}

/// "'a'" or "'a', 'b'".
std::string name_list(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + repr_text(n);
  return out;
}

/// Refuses names of `option` that the file's columns `file_columns` lack.
void check_named(const ReadPlan& plan, const std::vector<std::string>& file_columns,
                 const std::vector<std::string>& names, const char* option) {
  std::vector<std::string> absent;
  for (const auto& n : names)
    if (std::find(file_columns.begin(), file_columns.end(), n) == file_columns.end()) absent.push_back(n);
  if (absent.empty()) return;
  throw oru::ValueError(std::string("the option ") + option + " names " +
                        (absent.size() == 1 ? "a column" : "columns") + " that the " +
                        (plan.format == Format::Csv ? "CSV" : "Parquet") + " file " + repr_text(plan.path) +
                        " does not have: " + name_list(absent) + "; its columns are " + repr_list(file_columns));
}

/// Names the first column that the plan asks for but the file lacks.
void report_missing_columns(duck::Connection& con, const ReadPlan& plan,
                            const std::optional<std::vector<std::string>>& columns) {
  auto stmt = con.prepare("SELECT * FROM " + plan.untyped_source.sql + " LIMIT 0");
  bind_all(stmt, plan.untyped_source.params);
  duck::Result r = stmt.execute();
  std::set<std::string> names;
  for (std::size_t c = 0; c < r.column_count(); ++c) names.insert(r.column_name(c));
  const auto lacks = [&](const std::string& name) { return names.count(sql_name(plan.renamed, name)) == 0; };
  if (plan.format == Format::Csv) {
    for (const auto& [name, dtype] : plan.wanted)
      if (lacks(name)) throw frame::ColumnNotFound(name);
  }
  for (const auto* list : {&plan.columns, &columns}) {
    if (!*list) continue;
    for (const auto& name : **list)
      if (lacks(name)) throw frame::ColumnNotFound(name);
  }
}

/// Refuses names of a Parquet plan's `columns` option that the file does
/// not spell so, as a CSV read refuses them (check_named): DuckDB matches
/// names without regard to case, and would read "age" as the column "Age".
void check_parquet_columns(duck::Connection& con, const ReadPlan& plan) {
  if (!plan.columns) return;
  auto stmt = con.prepare("SELECT * FROM " + plan.untyped_source.sql + " LIMIT 0");
  bind_all(stmt, plan.untyped_source.params);
  duck::Result r = stmt.execute();
  std::vector<std::string> names;
  for (std::size_t c = 0; c < r.column_count(); ++c) names.push_back(r.column_name(c));
  check_named(plan, names, *plan.columns, "columns");
}

struct Statement {
  std::string sql;
  std::vector<Param> params;
};

/// The SQL function that converts column `name` of the plan to its dtype in
/// the statement (exact_sql_function), if the plan's read has it do so: the
/// file read strictly, with the file's names, by a read that keeps values.
std::optional<std::string> exact_in_sql(const ReadPlan& plan, const std::string& name) {
  if (plan.format != Format::Csv || !plan.exact_in_sql || plan.types_only || plan.csv_options.ignore_errors ||
      !plan.names_settled || !plan.typed_as_read) {
    return std::nullopt;
  }
  const DataType* asked = strict_dtype(plan, name);
  return asked ? exact_sql_function(*asked) : std::nullopt;
}

Statement build(const ReadPlan& plan, const std::optional<std::vector<std::string>>& columns,
                const std::vector<std::string>& conditions, const std::vector<Param>& condition_params,
                bool schema_only) {
  Statement st;
  const auto& cols = columns ? columns : plan.columns;
  std::string list = cols ? select_list(*cols) : std::string("*");
  bool exact = false;
  if (!schema_only && plan.names_settled) {
    for (const std::string& name : cols ? *cols : plan.file_columns) exact = exact || exact_in_sql(plan, name);
  }
  if (exact) {
    // The dtypes' columns converted in the statement, each under its name.
    list.clear();
    for (const std::string& name : cols ? *cols : plan.file_columns) {
      const std::string column = sql_column(plan.renamed, name);
      const std::optional<std::string> function = exact_in_sql(plan, name);
      list += (list.empty() ? "" : ", ") + (function ? *function + "(" + column + ")" : column) + " AS " +
              duck::quote_identifier(name);
    }
  } else if (!plan.renamed.empty()) {
    // Each column under the file's name, from DuckDB's.
    list.clear();
    for (const std::string& name : cols ? *cols : plan.file_columns) {
      list += (list.empty() ? "" : ", ") + sql_column(plan.renamed, name) + " AS " + duck::quote_identifier(name);
    }
  }
  st.sql = "SELECT " + list + " FROM ";
  st.params = plan.source.params;
  if (plan.n_rows) {
    // The row limit applies to the file, before any filter.
    st.sql += "(SELECT * FROM " + plan.source.sql + " LIMIT ?) AS src";
    st.params.emplace_back(static_cast<std::int64_t>(std::min<std::size_t>(*plan.n_rows, INT64_MAX)));
  } else {
    st.sql += plan.source.sql + " AS src";
  }
  for (std::size_t i = 0; i < conditions.size(); ++i) st.sql += (i ? " AND (" : " WHERE (") + conditions[i] + ")";
  st.params.insert(st.params.end(), condition_params.begin(), condition_params.end());
  if (schema_only) st.sql += " LIMIT 0";
  return st;
}

}  // namespace

std::string name_of_open_file(int fd) {
  struct stat own {};
  if (::fstat(fd, &own) != 0) return {};
  for (const char* folder : {"/proc/self/fd/", "/dev/fd/"}) {
    std::string name = folder + std::to_string(fd);
    struct stat named {};
    if (::stat(name.c_str(), &named) == 0 && named.st_dev == own.st_dev && named.st_ino == own.st_ino) return name;
  }
  return {};
}

std::string renamed_in(std::string message, const std::string& name, const std::string& path) {
  for (std::size_t at = message.find(name); at != std::string::npos; at = message.find(name, at)) {
    const std::size_t end = at + name.size();
    // Not the start of a longer number: /proc/self/fd/4 in /proc/self/fd/42.
    if (end < message.size() && message[end] >= '0' && message[end] <= '9') {
      at = end;
      continue;
    }
    message.replace(at, name.size(), path);
    at += path.size();
  }
  return message;
}

namespace {

/// A file held open for one read. Every look of this thread at its path
/// meanwhile (DuckDB's statements, the reader's own looks at the bytes)
/// opens the system's name of the open file (opened_name), so that each
/// meets this one file even when a writer replaces it at its path. Where
/// the system gives open files no name, the path is read, and a
/// replacement shows as a change.
class HeldFile {
 public:
  explicit HeldFile(const std::string& path) : path_(path) {
    struct stat st {};
    fd_ = open_regular_file(path, st);
    opened_ = FileVersion(st);
    try {
      engine_path_ = name_of_open_file(fd_);
      by_path_ = engine_path_.empty();
      if (by_path_) engine_path_ = path;
      held().emplace_back(path_, engine_path_);
    } catch (...) {
      ::close(fd_);
      throw;
    }
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile() {
    held().pop_back();
    // The copies made for this read go with it, unless an outer read holds the file too.
    if (!holds(path_)) drop_csv_copies(path_);
    ::close(fd_);
  }

  /// Whether this thread holds the file at `path`.
  static bool holds(const std::string& path) { return name_of(path) != nullptr; }
  /// The name under which this thread reads the file at `path`, if it holds it.
  static const std::string* name_of(const std::string& path) {
    for (auto it = held().rbegin(); it != held().rend(); ++it)
      if (it->first == path) return &it->second;
    return nullptr;
  }

  /// Whether the file read may not be the one opened, whole: it was written
  /// in place, or (read by its path) replaced or removed.
  [[nodiscard]] bool changed() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || FileVersion(st) != opened_) return true;
    if (!by_path_) return false;
    return ::stat(path_.c_str(), &st) != 0 || FileVersion(st) != opened_;
  }

  /// `message` of DuckDB's with the file under its own path.
  [[nodiscard]] std::string in_own_words(std::string message) const {
    message = without_copy_names(path_, std::move(message));
    return by_path_ ? message : renamed_in(std::move(message), engine_path_, path_);
  }

 private:
  /// The files this thread holds, by path, with the names they are read under.
  static std::vector<std::pair<std::string, std::string>>& held() {
    thread_local std::vector<std::pair<std::string, std::string>> files;
    return files;
  }

  std::string path_;
  int fd_ = -1;
  FileVersion opened_;
  std::string engine_path_;
  bool by_path_ = false;
};

}  // namespace

std::string opened_name(const std::string& path) {
  const std::string* name = HeldFile::name_of(path);
  return name != nullptr ? *name : path;
}

void read_one_version(const std::string& path, Format format, const std::function<void()>& read) {
  if (HeldFile::holds(path)) {
    read();
    return;
  }
  constexpr int kAttempts = 5;
  for (int attempt = 1;; ++attempt) {
    {
      const HeldFile file(path);
      try {
        read();
        if (!file.changed()) return;
      } catch (const FileEngineError& e) {
        // A failure on a file that changed may be the change's doing.
        if (!file.changed()) throw FileEngineError(e.kind(), e.path(), file.in_own_words(e.what()));
      } catch (const duck::Error& e) {
        // DuckDB's failure that no step of the read put in other words: the
        // file's all the same, named by its path.
        if (!file.changed()) {
          try {
            rethrow_engine_failure(e, path);
          } catch (const FileEngineError& failure) {
            throw FileEngineError(failure.kind(), path, file.in_own_words(failure.what()));
          }
        }
      } catch (const std::exception&) {
        if (!file.changed()) throw;
      }
    }
    if (attempt == kAttempts) {
      throw FileEngineError(FileErrorKind::Io, path,
                            std::string("the ") + (format == Format::Csv ? "CSV" : "Parquet") + " file " +
                                repr_text(path) + " changed while it was read, " + std::to_string(kAttempts) +
                                " times in a row; read it again when nothing writes to it");
    }
  }
}

namespace {

/// A CSV file whose header DuckDB cannot name by itself (two of the names it
/// makes up for it are alike): its plan needs the names settled first.
struct UnboundHeader {};
/// A CSV line that DuckDB cannot read past the rows n_rows asks for.
struct UnreadLinePastRows {};
/// DuckDB refused a record longer than the small buffers of a file of short
/// lines: the plan is made again with larger ones (with_long_records), and
/// kept so by a scan.
struct LongRecords {};
/// A CSV file whose lines end in "\r\n" and "\n" alike: read through `view`.
struct MixedLineEnds {
  std::shared_ptr<const CsvView> view;
};
/// A dtype's conversion in the statement met a text the dtype does not
/// hold (exact_in_sql): read the texts again, to name its line.
struct ExactRefused {};

/// `plan` whose sources are made again, the way DuckDB reads its file changed.
ReadPlan with_sources_remade(ReadPlan plan) {
  plan.source = plan_source(plan);
  plan.untyped_source = untyped_plan_source(plan);
  return plan;
}

/// `plan` whose DuckDB skips the lines it cannot read, all of them past the
/// rows n_rows asks for.
ReadPlan with_lines_past_rows_skipped(ReadPlan plan) {
  plan.lines_past_rows_skipped = true;
  return with_sources_remade(std::move(plan));
}

/// `plan` read in buffers that hold any line DuckDB reads: a record is
/// longer than the buffers of a file of short lines (csv_buffer_size).
ReadPlan with_long_records(ReadPlan plan) {
  plan.long_records = true;
  return with_sources_remade(std::move(plan));
}

/// The view of the plan's CSV file that DuckDB is to read after its failure
/// `e` to split the file's lines, which its strict reading gives for lines
/// that end in "\r\n" and in "\n" alone; nothing when the file's line ends
/// are one kind, or DuckDB reads a view already. The plan looked at them
/// before the read; they are looked at again only when DuckDB could not
/// split the lines of the file (rewritten since).
std::shared_ptr<const CsvView> line_ends_view(const ReadPlan& plan, const duck::Error& e) {
  if (plan.view) return nullptr;
  const std::string_view message = e.what();
  const bool unsplit = message.find("Error when sniffing file") != std::string_view::npos ||
                       message.find("state machine reached an invalid state") != std::string_view::npos;
  if (!unsplit) return nullptr;
  // Looked at before the read: the file was rewritten since.
  auto view = csv_view(plan.path, plan.csv_options);
  return view && view->line_ends_made_one_kind() ? view : nullptr;
}

/// `plan` whose file DuckDB reads through `view`.
ReadPlan with_view(ReadPlan plan, std::shared_ptr<const CsvView> view) {
  plan.view = std::move(view);
  return with_sources_remade(std::move(plan));
}

/// Whether DuckDB's failure `e` to read the plan's CSV file is on a line
/// past the last of the rows its n_rows asks for: DuckDB reads ahead of
/// its row limit, but no row past it is the read's.
bool past_the_rows(const ReadPlan& plan, const duck::Error& e) {
  if (plan.format != Format::Csv || !plan.n_rows || *plan.n_rows == 0 || plan.csv_options.ignore_errors ||
      plan.lines_past_rows_skipped) {
    return false;
  }
  // DuckDB names the line it cannot read, unless its sniffer found no way
  // to split the file's lines alike: then the first line that splits
  // otherwise than the first is the one.
  std::optional<std::size_t> line = csv_failure_line(e, plan);
  if (!line && std::string_view(e.what()).find("Error when sniffing file") != std::string_view::npos) {
    line = first_unlike_record_line(plan);
  }
  if (!line) return false;
  const std::optional<std::size_t> columns =
      plan.names_settled ? std::optional<std::size_t>(plan.file_columns.size())
                         : csv_first_record_fields(plan.path, plan.csv_options);
  if (!columns) return false;
  const std::optional<std::size_t> last = csv_record_line(plan.path, plan.csv_options, *columns, *plan.n_rows - 1);
  return last && *line > *last;
}

bool types_in_engine_serve(const ReadPlan& read);

}  // namespace

void add_read_functions() {
  static const bool added = [] {
    duck::add_shared_function(text_type_aggregate());
    duck::add_shared_function(texts_seen_function());
    duck::add_shared_function(zoned_text_function());
    add_exact_sql_functions();
    return true;
  }();
  (void)added;
}

namespace {

template <class F>
auto run_once(const ReadPlan& plan, const std::optional<std::vector<std::string>>& columns, F&& body) {
  add_read_functions();
  // The types of a file's columns do not depend on the order of its rows,
  // unless n_rows takes the first of them.
  // An aggregate's result has no order: the types found in DuckDB take the
  // database every other read uses, no second one.
  const bool any_order = plan.types_only && !plan.n_rows && !types_in_engine_serve(plan);
  duck::Connection con = duck::connect_shared(any_order ? duck::RowOrder::Any : duck::RowOrder::Kept);
  try {
    WantedTypes wanted = plan.wanted;
    if (plan.format == Format::Parquet) {
      check_parquet_columns(con, plan);
      wanted = parquet_wanted(con, plan.source);
    }
    return body(con, plan, wanted);
  } catch (const InfiniteValue& e) {
    throw_csv_infinity(con, plan, e);
  } catch (const MalformedValue& e) {
    throw FileEngineError(FileErrorKind::Parse, plan.path, e.what());
  } catch (const duck::Error& e) {
    if (plan.exact_in_sql && std::string_view(e.what()).find(kExactRefusal) != std::string_view::npos) {
      throw ExactRefused{};
    }
    if (plan.format == Format::Csv && !plan.long_records &&
        std::string_view(e.what()).find("Maximum line size of ") != std::string_view::npos) {
      throw LongRecords{};
    }
    // Emptied since it was planned (as a writer rewrites a file in place).
    if (plan.format == Format::Csv && check_readable_file(plan.path) == 0) refuse_empty_csv(plan.path);
    if (past_the_rows(plan, e)) throw UnreadLinePastRows{};
    if (plan.format == Format::Csv) {
      if (auto view = line_ends_view(plan, e)) throw MixedLineEnds{std::move(view)};
    }
    // Before the names are settled nothing is named but by DuckDB itself.
    if (plan.format == Format::Csv && !plan.names_settled && e.type() == DUCKDB_ERROR_BINDER) throw UnboundHeader{};
    if (e.type() == DUCKDB_ERROR_BINDER && (columns || plan.columns || !plan.wanted.empty())) {
      try {
        report_missing_columns(con, plan, columns);
      } catch (const duck::Error&) {  // NOLINT(bugprone-empty-catch): the original failure is reported below
      }
    }
    // A column a filter names, say, that the file as read lacks: the plan was
    // made for another state of the file than DuckDB read.
    if (e.type() == DUCKDB_ERROR_BINDER) {
      if (auto name = unbound_column(e.what())) throw frame::ColumnNotFound(file_column(plan.renamed, *name));
    }
    if (plan.format == Format::Csv) rethrow_csv_failure(e, plan);
    rethrow_parquet_failure(e, plan.path);
  }
}

/// `body(con, plan, wanted)` on a connection, with the frame types wanted
/// for the plan's columns; DuckDB's failures as the library's. A Parquet
/// file's types and rows come from one version of it (read_one_version).
template <class F>
auto run(const ReadPlan& plan, const std::optional<std::vector<std::string>>& columns, F&& body) {
  return one_version(plan.path, plan.format, [&] { return run_once(plan, columns, body); });
}

/// Whether the CSV file of `plan` holds a line that is no comment.
bool csv_has_line(const ReadPlan& plan);

/// Whether `names` are those DuckDB makes up for a CSV file that holds
/// nothing: one text column "column0".
bool made_up_names(const std::vector<std::string>& names) { return names.size() == 1 && names[0] == "column0"; }

/// Refuses as empty a file that a plan whose names were settled on its
/// lines met emptied (as a writer rewrites a file in place): DuckDB made up
/// its column for `read`, all the file's columns.
void refuse_emptied_read(const ReadPlan& plan, const std::optional<std::vector<std::string>>& columns,
                         const frame::DataFrame& read) {
  if (plan.format != Format::Csv || columns || plan.columns || read.height() != 0) return;
  if (!made_up_names(read.columns())) return;
  if (plan.names_settled && (!made_up_names(plan.file_columns) || check_readable_file(plan.path) == 0)) {
    refuse_empty_csv(plan.path);
  }
  // A file of comment lines alone holds no line to read: no header, no row.
  if (plan.csv_options.comment && !csv_has_line(plan)) refuse_empty_csv(plan.path);
}

}  // namespace

namespace {

/// The frame types wanted of DuckDB's result: those of the plan but the
/// columns whose texts the reader converts itself (strict_dtype).
WantedTypes engine_wanted(const ReadPlan& plan, WantedTypes wanted) {
  if (plan.format == Format::Csv) {
    std::erase_if(wanted, [&](const auto& w) { return strict_dtype(plan, w.first) != nullptr; });
  }
  return wanted;
}

/// What the typing readers of a read found, by column.
using TypingOutcomes = std::map<std::string, std::shared_ptr<TypingOutcome>>;
/// What the readers of the columns a dtype asks for found, by column.
using StrictOutcomes = std::map<std::string, std::shared_ptr<StrictRows>>;

const DataType* text_type(const ReadPlan& plan, const std::string& name) {
  if (!plan.text_types) return nullptr;
  for (const auto& [typed, dtype] : *plan.text_types)
    if (typed == name) return &dtype;
  return nullptr;
}

frame::DataFrame run_plan_impl(const ReadPlan& plan, const std::optional<std::vector<std::string>>& columns,
                               const std::vector<std::string>& conditions, const std::vector<Param>& condition_params,
                               ReadPlan* final_plan);

/// `schema` as DuckDB types the plan's file: the columns read as texts (and
/// converted by the statement) are texts to it.
frame::FrameSchema engine_schema(const ReadPlan& plan, frame::FrameSchema schema) {
  for (auto& column : schema)
    if (typed_from_texts(plan, column.first)) column.second = DataType::String();
  return schema;
}

void read_as_instants(ReadPlan& plan, const std::string& name, const DataType& frame_type);

/// A plan like `plan`, which read `rows` rows, whose columns `engine` DuckDB
/// types itself (`zoned` those whose texts carry a zone), settled on DuckDB's
/// types before it reads: a datetime with a zone name where DuckDB found
/// naive ones would fail the read.
ReadPlan with_engine_typed(const ReadPlan& plan, const std::vector<std::string>& engine,
                           const std::vector<std::string>& zoned, const std::vector<std::string>& refusing,
                           std::size_t rows, const std::vector<std::string>& finer = {}) {
  ReadPlan again = plan.names_settled ? plan : settle_names(plan);
  for (const auto& name : engine) {
    // Each column is left to DuckDB once: a loop would never end.
    if (std::find(again.engine_typed.begin(), again.engine_typed.end(), name) != again.engine_typed.end() ||
        std::find(again.texts_kept.begin(), again.texts_kept.end(), name) != again.texts_kept.end()) {
      throw oru::RuntimeError("the CSV reader left column " + repr_text(name) + " to DuckDB twice");
    }
  }
  if (!again.texts_plan) {
    again.texts_plan = std::make_shared<const ReadPlan>(again);
    again.texts_plan_rows = rows;
  }
  again.engine_typed.insert(again.engine_typed.end(), engine.begin(), engine.end());
  again.zoned.insert(again.zoned.end(), zoned.begin(), zoned.end());
  // Datetimes with zone names are read as their instants by the statement,
  // whatever type DuckDB's sniffer finds on its first rows (it takes a file
  // of thousands of them for texts).
  for (const auto& name : zoned) {
    const bool nanos = std::find(finer.begin(), finer.end(), name) != finer.end();
    const DataType instants =
        DataType::Datetime(nanos ? frame::TimeUnit::Nanoseconds : frame::TimeUnit::Microseconds, "UTC");
    read_as_instants(again, name, instants);
  }
  again.refusing.insert(again.refusing.end(), refusing.begin(), refusing.end());
  // DuckDB's types of those columns are checked as any it finds.
  again.flags_settled = false;
  again.text_types.reset();
  again.source = plan_source(again);
  return settle_csv(again, engine_schema(again, plan_schema(again)));
}

/// The frame of the plan `used` from `df`, the `read_rows` rows it read
/// (fewer in `df` when only the types were wanted): the columns
/// read as texts converted to their types. Columns whose texts DuckDB types
/// itself, and rows dropped under ignore_errors within a row limit, read the
/// file again.
frame::DataFrame typed_texts(const ReadPlan& used, frame::DataFrame df, std::size_t read_rows,
                             const TypingOutcomes& outcomes,
                             const StrictOutcomes& strict,
                             const std::optional<std::vector<std::string>>& columns,
                             const std::vector<std::string>& conditions, const std::vector<Param>& condition_params,
                             ReadPlan* final_plan) {
  std::vector<std::string> engine;
  std::vector<std::string> zoned;
  std::vector<std::string> finer;
  std::vector<std::string> refusing;
  // The dtypes' conversions first: a row they drop (ignore_errors) adds no text to the others.
  std::vector<std::uint8_t> keep;
  std::size_t dropped = 0;
  std::vector<frame::Series> series;
  series.reserve(df.width());
  for (std::size_t c = 0; c < df.width(); ++c) {
    const frame::Series& s = df.column_at(c);
    const DataType* asked = strict_dtype(used, s.name());
    const auto as_read = strict.find(s.name());
    if (asked == nullptr || (as_read == strict.end() && s.column().dtype().id() != TypeId::String)) {
      series.push_back(s);
      continue;
    }
    std::vector<std::size_t> unread;
    std::string first_text;
    std::optional<frame::Column> converted;
    if (as_read != strict.end()) {
      // Converted as its chunks came.
      if (!as_read->second->engine) {
        converted = s.column();
        unread = as_read->second->unread;
        first_text = as_read->second->first_text;
      }
    } else {
      converted = strict_texts_as(s.column(), *asked, unread);
      if (!unread.empty()) first_text = std::string(s.column().str(unread.front()));
    }
    if (!converted) {
      engine.push_back(s.name());
      series.push_back(s);
      continue;
    }
    if (!unread.empty()) {
      if (!used.csv_options.ignore_errors) {
        // The rows of a filtered read are not the file's, nor those of a read
        // of the types alone, in any order: the file's tell the line.
        if (!conditions.empty() || used.types_only) {
          ReadPlan ordered = used;
          ordered.types_only = false;
          return run_plan_impl(ordered, std::nullopt, {}, {}, nullptr);
        }
        throw_unread_text(used, s.name(), unread.front(), first_text, *asked);
      }
      if (keep.empty()) keep.assign(df.height(), 1);
      for (const std::size_t row : unread) {
        dropped += keep[row];
        keep[row] = 0;
      }
    }
    series.emplace_back(s.name(), std::move(*converted));
  }
  if (!engine.empty()) {
    return run_plan_impl(with_engine_typed(used, engine, zoned, refusing, read_rows, finer), columns, conditions,
                         condition_params, final_plan);
  }
  df = frame::DataFrame(std::move(series));
  if (dropped > 0 && !outcomes.empty()) {
    ReadPlan whole = used;
    whole.typed_as_read = false;
    frame::DataFrame out = run_plan_impl(whole, columns, conditions, condition_params, final_plan);
    if (final_plan != nullptr) final_plan->typed_as_read = true;
    return out;
  }
  if (dropped > 0) {
    // The row limit counts the rows kept. A read that kept too few reads
    // twice as many rows; one that kept more reads again up to the row that
    // completes the limit, so that the types come from the rows returned.
    const std::size_t target = used.rows_kept.value_or(used.n_rows.value_or(0));
    const std::size_t kept = read_rows - dropped;
    const bool more_rows = used.n_rows && read_rows == *used.n_rows;
    if (used.n_rows && ((more_rows && kept < target) || kept > target)) {
      ReadPlan again = used;
      again.rows_kept = target;
      if (kept < target) {
        again.n_rows = std::max(2 * *used.n_rows, *used.n_rows + (target - kept));
      } else {
        std::size_t seen = 0;
        std::size_t end = 0;
        while (seen < target) seen += keep[end++];
        again.n_rows = end;
      }
      frame::DataFrame out = run_plan_impl(again, columns, conditions, condition_params, final_plan);
      if (final_plan != nullptr) {
        final_plan->n_rows = target;
        final_plan->rows_kept.reset();
      }
      return out;
    }
    df = df.filter(frame::Column::from_bool(std::move(keep)));
  }
  // Then the columns typed from their texts.
  WantedTypes found;
  std::vector<std::string> lost;
  series.clear();
  for (std::size_t c = 0; c < df.width(); ++c) {
    const frame::Series& s = df.column_at(c);
    if (!typed_from_texts(used, s.name())) {
      const DataType& dtype = s.column().dtype();
      const bool naive_instants = std::find(used.zoned.begin(), used.zoned.end(), s.name()) != used.zoned.end() &&
                                  dtype.id() == TypeId::Datetime && !dtype.time_zone();
      if (!naive_instants) {
        series.push_back(s);
        continue;
      }
      // Instants read where DuckDB found naive datetimes in the first rows:
      // in UTC, as where it finds the zones first.
      const auto values = s.column().values<std::int64_t>();
      const auto valid = s.column().validity();
      series.emplace_back(s.name(), frame::Column(DataType::Datetime(dtype.time_unit(), "UTC"),
                                                  std::vector<std::int64_t>(values.begin(), values.end()),
                                                  frame::Validity(valid.begin(), valid.end())));
      continue;
    }
    if (const auto typed = outcomes.find(s.name()); typed != outcomes.end()) {
      series.push_back(s);
      switch (typed->second->kind) {
        case TypingOutcome::Kind::Typed: found.emplace_back(s.name(), s.column().dtype()); break;
        case TypingOutcome::Kind::Engine:
          engine.push_back(s.name());
          if (typed->second->zoned) zoned.push_back(s.name());
          if (typed->second->zoned && typed->second->nanos) finer.push_back(s.name());
          if (typed->second->refused) refusing.push_back(s.name());
          break;
        case TypingOutcome::Kind::Lost: lost.push_back(s.name()); break;
      }
      continue;
    }
    if (const DataType* known = text_type(used, s.name())) {
      // Read by DuckDB as its type (read_natively).
      if (s.column().dtype() == *known && known->id() != TypeId::String) {
        series.push_back(s);
        continue;
      }
      if (std::optional<frame::Column> converted = texts_as(s.column(), *known)) {
        series.emplace_back(s.name(), std::move(*converted));
        continue;
      }
    }
    const bool kept = std::find(used.texts_kept.begin(), used.texts_kept.end(), s.name()) != used.texts_kept.end();
    TextTyping typing = kept ? TextTyping{} : text_typing(s.column());
    if (typing.kind == TextTyping::Kind::Engine) {
      engine.push_back(s.name());
      if (typing.zoned) zoned.push_back(s.name());
      if (typing.zoned && typing.nanos) finer.push_back(s.name());
      if (typing.refused) refusing.push_back(s.name());
      series.push_back(s);
      continue;
    }
    found.emplace_back(s.name(), typing.dtype);
    series.emplace_back(s.name(), typing.column ? std::move(*typing.column) : s.column());
  }
  if (!lost.empty()) {
    // Their texts call for String: read again, as they stand.
    ReadPlan texts = used;
    texts.texts_kept.insert(texts.texts_kept.end(), lost.begin(), lost.end());
    return run_plan_impl(texts, columns, conditions, condition_params, final_plan);
  }
  if (!engine.empty()) {
    return run_plan_impl(with_engine_typed(used, engine, zoned, refusing, read_rows, finer), columns, conditions,
                         condition_params, final_plan);
  }
  if (final_plan != nullptr) {
    *final_plan = used;
    // Only a read of every column and row finds the types of the file.
    if (!final_plan->text_types && !columns && conditions.empty()) {
      // Whole numbers, flags and plain reals without blanks: DuckDB's reader
      // gives the values the reader gives, in later reads.
      final_plan->sql_converted.clear();
      for (const auto& [name, dtype] : found) {
        const auto typed = outcomes.find(name);
        if (typed == outcomes.end() || typed->second->kind != TypingOutcome::Kind::Typed) continue;
        if (!typed->second->unpadded) continue;
        if (dtype.id() == TypeId::Int64 || dtype.id() == TypeId::Boolean ||
            (dtype.id() == TypeId::Float64 && typed->second->plain_reals)) {
          final_plan->sql_converted.push_back(name);
        }
      }
      final_plan->text_types = std::move(found);
    }
  }
  return frame::DataFrame(std::move(series));
}

/// The plan that read the file as texts before DuckDB was left to type the
/// columns of `plan` it could not read (a text it refuses, or a row it drops
/// under ignore_errors): those stay texts, as a text of no type keeps any
/// column texts.
std::optional<ReadPlan> engine_texts_kept(const ReadPlan& plan) {
  if (!plan.texts_plan) return std::nullopt;
  ReadPlan texts = *plan.texts_plan;
  std::vector<std::string> engine;
  std::vector<std::string> zoned;
  std::vector<std::string> refusing;
  const auto among = [](const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  for (const auto& name : plan.engine_typed) {
    // A type a dtype asks for is DuckDB's to read, and so is an offset that
    // no zone has: their failures stand.
    const auto asked = [&](const auto& typed) { return typed.first == name; };
    if (std::any_of(texts.csv_options.dtypes.begin(), texts.csv_options.dtypes.end(), asked)) {
      texts.engine_typed.push_back(name);
    } else if (among(plan.refusing, name)) {
      engine.push_back(name);
      refusing.push_back(name);
      if (among(plan.zoned, name)) zoned.push_back(name);
    } else {
      texts.texts_kept.push_back(name);
    }
  }
  if (texts.texts_kept.size() == plan.texts_plan->texts_kept.size()) return std::nullopt;
  texts.source = plan_source(texts);
  if (!engine.empty()) return with_engine_typed(texts, engine, zoned, refusing, plan.texts_plan_rows);
  return texts;
}

/// Whether types_in_engine finds the types of the read of `read`: a read
/// of the types alone whose columns are all read as texts and typed from
/// them (or kept as texts), neither a dtype's nor one DuckDB types itself.
bool types_in_engine_serve(const ReadPlan& read) {
  if (!read.types_only || read.format != Format::Csv || !read.typed_as_read) return false;
  if (!read.names_settled) {
    // Every column as DuckDB names it.
    return read.csv_options.dtypes.empty() && read.engine_typed.empty() && read.texts_kept.empty() &&
           !read.text_types && !read.columns;
  }
  if (read.file_columns.empty()) return false;
  const std::vector<std::string>& names = read.columns ? *read.columns : read.file_columns;
  return std::all_of(names.begin(), names.end(), [&](const std::string& name) {
    return typed_from_texts(read, name) && !read_natively(read, name);
  });
}

/// The types of the columns of `st`, a statement of `read` that finds types
/// alone, found by DuckDB on all its threads: one TypeFinder a column and a
/// thread, joined, with no text copied out of DuckDB. Columns of no value of
/// their type, one row or none (`rows` receives the rows read), and what
/// their texts call for in `outcomes`. Nothing when a column of the
/// statement is not a column of texts typed so (a dtype's, or one DuckDB
/// types itself): the statement is then read as it stands.
std::optional<frame::DataFrame> types_in_engine(duck::Connection& con, const ReadPlan& read, const Statement& st,
                                                TypingOutcomes& outcomes, std::size_t& rows) {
  if (!types_in_engine_serve(read)) return std::nullopt;
  std::vector<std::string> names;
  std::vector<bool> typed;
  std::string sql = "SELECT count(*)";
  if (!read.names_settled) {
    // Every column as DuckDB names it, typed from its texts: one finder
    // each, the results under the columns' names.
    sql += ", oru_text_type(COLUMNS(*))";
  } else {
    // The columns as the statement names them: the file's.
    for (const std::string& name : read.columns ? *read.columns : read.file_columns) {
      const bool kept = std::find(read.texts_kept.begin(), read.texts_kept.end(), name) != read.texts_kept.end();
      names.push_back(name);
      typed.push_back(!kept);
      if (!kept) sql += ", oru_text_type(" + duck::quote_identifier(name) + ")";
    }
  }
  auto count = con.prepare(sql + " FROM (" + st.sql + ") AS texts");
  bind_all(count, st.params);
  duck::Result r = count.execute();
  if (!read.names_settled) {
    for (std::size_t c = 1; c < r.column_count(); ++c) names.push_back(r.column_name(c));
    typed.assign(names.size(), true);
  }
  const std::size_t n = names.size();
  duck::DataChunk chunk = r.next_chunk();
  if (!chunk || chunk.size() != 1) throw oru::RuntimeError("DuckDB gave no count of the rows of a CSV file");
  rows = static_cast<std::size_t>(static_cast<const std::int64_t*>(duckdb_vector_get_data(chunk.vector(0)))[0]);
  std::vector<frame::Series> series;
  std::size_t at = 1;
  for (std::size_t c = 0; c < n; ++c) {
    DataType dtype = DataType::String();
    if (typed[c]) {
      const auto bits = static_cast<const std::uint64_t*>(duckdb_vector_get_data(chunk.vector(at++)))[0];
      auto outcome = std::make_shared<TypingOutcome>();
      const DataType* known = text_type(read, names[c]);
      dtype = TypeFinder::from_bits(bits).found(known ? std::optional<DataType>(*known) : std::nullopt, *outcome);
      outcomes[names[c]] = std::move(outcome);
    }
    series.emplace_back(names[c], frame::Column::nulls(std::min<std::size_t>(rows, 1), dtype));
  }
  return frame::DataFrame(std::move(series));
}

/// Whether the read of `read` has the reader type a column from its texts
/// (typing_reader): a CSV read of columns without a dtype, neither kept as
/// texts nor read as a type found before. Before the file's names are
/// known, a read without dtypes.
bool types_texts(const ReadPlan& read, const std::optional<std::vector<std::string>>& columns) {
  if (read.format != Format::Csv || !read.typed_as_read) return false;
  const std::vector<std::string>& names = columns ? *columns : read.columns ? *read.columns : read.file_columns;
  if (!read.names_settled || names.empty()) return read.csv_options.dtypes.empty();
  return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
    return typed_from_texts(read, name) && !read_natively(read, name) &&
           std::find(read.texts_kept.begin(), read.texts_kept.end(), name) == read.texts_kept.end();
  });
}

/// The size of the plan's CSV file, which foretells the rows of its read.
TextSize text_size(const ReadPlan& read) {
  TextSize size;
  struct stat st {};
  if (::stat(opened_name(read.path).c_str(), &st) == 0 && st.st_size > 0) {
    size.bytes = static_cast<std::uint64_t>(st.st_size);
  }
  if (read.n_rows) size.max_rows = *read.n_rows;
  return size;
}

frame::DataFrame run_plan_impl(const ReadPlan& plan, const std::optional<std::vector<std::string>>& columns,
                               const std::vector<std::string>& conditions, const std::vector<Param>& condition_params,
                               ReadPlan* final_plan) {
  frame::DataFrame df;
  TypingOutcomes outcomes;
  StrictOutcomes strict;
  // The rows read, where the frame read holds fewer (types found in DuckDB).
  std::optional<std::size_t> counted;
  try {
    df = run(plan, columns, [&](duck::Connection& con, const ReadPlan& read, const WantedTypes& wanted) {
      const Statement st = build(read, columns, conditions, condition_params, false);
      if (types_in_engine_serve(read)) {
        outcomes.clear();
        std::size_t rows = 0;
        if (std::optional<frame::DataFrame> found = types_in_engine(con, read, st, outcomes, rows)) {
          counted = rows;
          return std::move(*found);
        }
      }
      auto stmt = con.prepare(st.sql);
      bind_all(stmt, st.params);
      // Materialised: DuckDB reads with all its threads at once (they wait
      // on a streamed result's small buffer), and the row count sizes every
      // buffer before the first chunk is copied. A read that finds types
      // alone streams: it keeps no value, and holding every text of the file
      // at once would cost more memory than the values. So does a read of a
      // file of long lines whose columns are typed from their texts: each
      // chunk of texts, thousands of columns wide, is typed as it comes and
      // let go, and its few buffers are read on few threads anyway.
      const bool streamed = read.types_only || types_texts(read, columns);
      duck::Result r = streamed ? stmt.execute_streaming() : stmt.execute();
      // DuckDB holds every row of a materialised read: the copy it read them
      // from is not held while they become a frame (a later statement makes
      // it again). A streamed read goes on reading the copy.
      if (!streamed && read.view) release_csv_copies(read.path);
      // The columns read as texts are typed as their chunks come, without
      // keeping texts that convert.
      outcomes.clear();
      strict.clear();
      ReaderFactory typing;
      if (read.format == Format::Csv && read.typed_as_read) {
        typing = [&](const std::string& name, const duck::LogicalType& type) -> std::unique_ptr<ColumnReader> {
          if (type.id() != DUCKDB_TYPE_VARCHAR) return nullptr;
          if (const DataType* asked = strict_dtype(read, name)) {
            // A dtype's texts are converted as they come, not held as texts first.
            auto rows = std::make_shared<StrictRows>();
            strict[name] = rows;
            return strict_reader(*asked, rows);
          }
          if (!typed_from_texts(read, name)) return nullptr;
          if (std::find(read.texts_kept.begin(), read.texts_kept.end(), name) != read.texts_kept.end()) return nullptr;
          auto outcome = std::make_shared<TypingOutcome>();
          outcomes[name] = outcome;
          const DataType* known = text_type(read, name);
          return typing_reader(known ? std::optional<DataType>(*known) : std::nullopt, outcome,
                               make_column_reader(type, name), !read.types_only);
        };
      }
      // A CSV file spells infinite dates out; they are no dates (Parquet
      // files of other tools store them as the extreme values they read as).
      return materialize(r, engine_wanted(read, wanted), read.format == Format::Csv, typing,
                         streamed && !read.types_only ? text_size(read) : TextSize{});
    });
  } catch (const UnboundHeader&) {
    return run_plan_impl(settle_names(plan), columns, conditions, condition_params, final_plan);
  } catch (const MixedLineEnds& mixed) {
    return run_plan_impl(with_view(plan, mixed.view), columns, conditions, condition_params, final_plan);
  } catch (const ExactRefused&) {
    ReadPlan texts = plan;
    texts.exact_in_sql = false;
    return run_plan_impl(texts, columns, conditions, condition_params, final_plan);
  } catch (const UnreadLinePastRows&) {
    return run_plan_impl(with_lines_past_rows_skipped(plan), columns, conditions, condition_params, final_plan);
  } catch (const LongRecords&) {
    return run_plan_impl(with_long_records(plan), columns, conditions, condition_params, final_plan);
  } catch (const FileEngineError& e) {
    if (!plan.sql_converted.empty() && e.kind() == FileErrorKind::Parse) {
      // DuckDB read a column as its found type and failed: the file is not
      // what was found (rewritten unnoticed); its texts are read again.
      // Conditions made on the found types are the scan's to make again.
      if (!conditions.empty()) throw StaleConditions{};
      ReadPlan texts_read = plan;
      texts_read.sql_converted.clear();
      texts_read.source = plan_source(texts_read);
      return run_plan_impl(texts_read, columns, conditions, condition_params, final_plan);
    }
    const std::optional<ReadPlan> texts =
        plan.format == Format::Csv && e.kind() == FileErrorKind::Parse ? engine_texts_kept(plan) : std::nullopt;
    if (!texts) throw;
    // A failure of another column than those DuckDB was left to type stands.
    try {
      return run_plan_impl(*texts, columns, conditions, condition_params, final_plan);
    } catch (const FileEngineError&) {
      throw e;
    }
  }
  const std::size_t read_rows = counted.value_or(df.height());
  // Only a read of every row within the row limit the texts were read to
  // tells whether DuckDB dropped one: a filtered read keeps fewer by its
  // filter (and is made on a plan settled by a read of every row), a read
  // to another limit (n_rows raised for the rows a dtype drops, or given
  // back) other rows.
  if (plan.texts_plan && plan.csv_options.ignore_errors && conditions.empty() &&
      plan.n_rows == plan.texts_plan->n_rows && read_rows < plan.texts_plan_rows) {
    if (const std::optional<ReadPlan> texts = engine_texts_kept(plan)) {
      return run_plan_impl(*texts, columns, conditions, condition_params, final_plan);
    }
  }
  refuse_emptied_read(plan, columns, df);
  if (plan.format != Format::Csv) {
    if (final_plan != nullptr) *final_plan = plan;
    return df;
  }
  if (plan.flags_settled) {
    return typed_texts(plan, std::move(df), read_rows, outcomes, strict, columns, conditions, condition_params,
                       final_plan);
  }
  // Checked on the result, so that a file whose names and types DuckDB
  // reads as they are costs nothing more.
  // DuckDB's types are checked; the columns typed from their texts are texts to it.
  ReadPlan settled = settle_csv(plan, engine_schema(plan, df.schema()), &df);
  if (!plan.names_settled && !settled.renamed.empty() && settled.file_columns.size() == df.width()) {
    // Read under DuckDB's own names: given the file's, by position.
    std::vector<std::pair<std::string, std::string>> back;
    for (std::size_t i = 0; i < df.width(); ++i) {
      const std::string& own = df.column_at(i).name();
      if (own != settled.file_columns[i]) back.emplace_back(own, settled.file_columns[i]);
    }
    df = df.rename(back);
    TypingOutcomes renamed;
    for (auto& entry : outcomes) {
      const std::string& name = entry.first;
      const auto at = std::find_if(back.begin(), back.end(), [&](const auto& pair) { return pair.first == name; });
      renamed[at == back.end() ? name : at->second] = std::move(entry.second);
    }
    outcomes = std::move(renamed);
  }
  if (settled.wanted.size() == plan.wanted.size() && settled.csv_options.dtypes == plan.csv_options.dtypes) {
    return typed_texts(settled, std::move(df), read_rows, outcomes, strict, columns, conditions, condition_params,
                       final_plan);
  }
  return run_plan_impl(settled, columns, conditions, condition_params, final_plan);
}

}  // namespace

frame::DataFrame run_plan(const ReadPlan& plan, const std::optional<std::vector<std::string>>& columns,
                          const std::vector<std::string>& conditions, const std::vector<Param>& condition_params) {
  if (columns && plan.format == Format::Csv && plan.csv_options.ignore_errors) {
    // A row whose text a dtype does not read is dropped whichever columns
    // are asked for: the columns of the dtypes are read too.
    std::vector<std::string> read = *columns;
    const auto among = [](const std::vector<std::string>& names, const std::string& name) {
      return std::find(names.begin(), names.end(), name) != names.end();
    };
    for (const auto& [name, dtype] : plan.csv_options.dtypes) {
      if (!among(read, name) && (!plan.columns || among(*plan.columns, name))) read.push_back(name);
    }
    if (read.size() != columns->size()) {
      return run_plan_impl(plan, read, conditions, condition_params, nullptr).select(*columns);
    }
  }
  return run_plan_impl(plan, columns, conditions, condition_params, nullptr);
}

namespace {

/// The types found for the last few CSV files, by the file's path, version
/// and read options: a later scan of an unchanged file does not type it again.
class FoundTypes {
 public:
  std::optional<SettledScan> find(const std::string& key, const FileVersion& version) {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->key != key) continue;
      if (it->version != version) {
        entries_.erase(it);
        return std::nullopt;
      }
      entries_.splice(entries_.begin(), entries_, it);  // the most recently used first
      return *entries_.front().found;
    }
    return std::nullopt;
  }
  void forget(const std::string& path) {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(entries_, [&](const Entry& e) { return e.key.starts_with(path + '\n'); });
  }
  void keep(std::string key, const FileVersion& version, const SettledScan& found) {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(entries_, [&](const Entry& e) { return e.key == key; });
    entries_.push_front({std::move(key), version, std::make_shared<const SettledScan>(found)});
    if (entries_.size() > kKept) entries_.pop_back();
  }

 private:
  static constexpr std::size_t kKept = 16;
  struct Entry {
    std::string key;
    FileVersion version;
    std::shared_ptr<const SettledScan> found;
  };
  std::mutex mutex_;
  std::list<Entry> entries_;
};

FoundTypes& found_types() {
  static FoundTypes found;
  return found;
}

}  // namespace

void forget_found_types(const std::string& path) { found_types().forget(path); }

namespace {

/// The schema of a CSV plan whose text types are found: the found types
/// when every column is typed from its texts, else as DuckDB reads it.
frame::FrameSchema found_schema(const ReadPlan& plan) {
  if (plan.text_types && plan.names_settled && !plan.file_columns.empty() && !plan.columns &&
      plan.text_types->size() == plan.file_columns.size()) {
    frame::FrameSchema schema;
    for (std::size_t i = 0; i < plan.file_columns.size(); ++i) {
      const auto& [name, dtype] = (*plan.text_types)[i];
      if (name != plan.file_columns[i] || !typed_from_texts(plan, name)) return plan_schema(plan);
      schema.emplace_back(name, dtype);
    }
    return schema;
  }
  return plan_schema(plan);
}

}  // namespace

SettledScan settle_scan(ReadPlan plan) {
  if (plan.format != Format::Csv) {
    frame::FrameSchema schema = plan_schema(plan);
    return {std::move(plan), std::move(schema)};
  }
  // The options as the plan reads them, and the types asked for (a naive
  // and a zoned Datetime read the same texts alike, then differ).
  std::string key = plan.path + '\n' + plan.csv_options.to_string() + '\n' + (plan.names_settled ? "named" : "unnamed");
  for (const auto& [name, dtype] : plan.wanted) key += '\n' + name + ": " + dtype.to_string();
  const FileVersion version = readable_file_version(plan.path);
  if (std::optional<SettledScan> known = found_types().find(key, version)) return std::move(*known);
  SettledScan out;
  if (plan.text_types && plan.flags_settled) {
    out.plan = std::move(plan);
  } else {
    // Only the types are wanted: the columns typed from their texts keep no
    // value. The read settles the names too, as DuckDB gives them.
    plan.types_only = true;
    run_plan_impl(plan, std::nullopt, {}, {}, &out.plan);
    out.plan.types_only = false;
    if (!out.plan.sql_converted.empty()) out.plan.source = plan_source(out.plan);
  }
  // A column that a filter names is looked up among the file's names.
  if (!out.plan.names_settled) out.plan = settle_names(std::move(out.plan));
  out.schema = found_schema(out.plan);
  // Kept only when the file was not changed while it was read. A plan that
  // reads a copy of the file holds none: each read makes its own.
  if (readable_file_version(out.plan.path) == version) found_types().keep(key, version, out);
  return out;
}

namespace {

/// `name` without one trailing "_<digits>", if it has one.
std::optional<std::string_view> without_suffix(std::string_view name) {
  const auto us = name.rfind('_');
  if (us == std::string_view::npos || us + 1 == name.size()) return std::nullopt;
  for (std::size_t i = us + 1; i < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
  return name.substr(0, us);
}

/// Whether `name` is "<prefix><digits>".
bool is_numbered(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

/// Whether DuckDB may have named one of `names` otherwise than the file: a
/// name that, without suffixes "_<digits>", is empty or equals another one
/// but for case, or one that DuckDB makes up for a header field that is
/// empty ("column<digits>", also the names DuckDB is told) or of spaces
/// other than blanks ("C<digits>").
bool may_be_renamed(const std::vector<std::string>& names) {
  std::set<std::string> folded;
  for (const auto& n : names) folded.insert(duckdb_name_key(n));
  for (const auto& n : names) {
    if (is_numbered(n, "column") || is_numbered(n, "C")) return true;
    std::string_view stem = n;
    while (const auto shorter = without_suffix(stem)) {
      stem = *shorter;
      if (stem.empty() || folded.count(duckdb_name_key(stem))) return true;
    }
  }
  return false;
}

/// The names DuckDB is told for columns whose file names are `names`: by
/// position, so that no two are alike even to DuckDB, which compares names
/// without regard to case and would refuse to bind such a pair.
SqlNames told_names(const std::vector<std::string>& names) {
  SqlNames out;
  out.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) out.emplace_back(names[i], "column" + std::to_string(i));
  return out;
}

/// The names of the columns whose header fields are `fields` (null fields
/// given as empty), by position: each field without the space separators
/// at its ends (trim_space_separators: a tab stays), and for a field left
/// empty the name a file without a header gives its column, "column<i>" (i
/// its position from 0, with as many digits as the last position), followed
/// by "_1", "_2" ... while the file names another column so.
std::vector<std::string> header_names(const std::vector<std::string>& fields) {
  std::vector<std::string> names;
  std::set<std::string> taken;
  for (const auto& field : fields) {
    names.emplace_back(trim_space_separators(field));
    if (!names.back().empty()) taken.insert(names.back());
  }
  const std::size_t digits = std::to_string(fields.empty() ? 0 : fields.size() - 1).size();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!names[i].empty()) continue;
    const std::string number = std::to_string(i);
    const std::string made_up = "column" + std::string(digits - std::min(digits, number.size()), '0') + number;
    std::string name = made_up;
    for (std::size_t n = 1; taken.count(name) != 0; ++n) name = made_up + "_" + std::to_string(n);
    taken.insert(name);
    names[i] = std::move(name);
  }
  return names;
}

/// The read of the plan's file without a header or dtypes: every line a row
/// of texts as it stands.
Query lines_query(const ReadPlan& plan) {
  CsvReadOptions o = plan.csv_options;
  o.has_header = false;
  o.dtypes.clear();
  o.ignore_errors = false;
  Query q = csv_query(plan.path, o, false, {}, std::nullopt, plan.view.get());
  q.sql.pop_back();  // the closing parenthesis
  q.sql += ", all_varchar = true, auto_type_candidates = ['VARCHAR'])";
  return q;
}

/// The fields of the header line, as they stand in the file (texts; an empty
/// field is empty); nothing when DuckDB cannot split it.
std::optional<std::vector<std::string>> header_fields(duck::Connection& con, const ReadPlan& plan) {
  const Query q = lines_query(plan);
  auto stmt = con.prepare("SELECT * FROM " + q.sql + " LIMIT 1");
  bind_all(stmt, q.params);
  duck::Result r = stmt.execute();
  const frame::DataFrame df = materialize(r);
  if (df.height() != 1) return std::nullopt;
  std::vector<std::string> out;
  for (std::size_t c = 0; c < df.width(); ++c) {
    const frame::Column& col = df.column_at(c).column();
    if (col.dtype().id() != TypeId::String) return std::nullopt;
    out.push_back(col.is_null(0) ? std::string() : std::string(col.str(0)));
  }
  return out;
}

bool csv_has_line(const ReadPlan& plan) {
  const Query q = lines_query(plan);
  duck::Connection con = duck::connect_shared();
  try {
    auto stmt = con.prepare("SELECT 1 FROM " + q.sql + " LIMIT 1");
    bind_all(stmt, q.params);
    duck::Result r = stmt.execute();
    return r.row_count() == 1;
  } catch (const duck::Error& e) {
    // A line DuckDB cannot read (a quote never closed) is one, refused as a read of it is.
    rethrow_csv_failure(e, plan);
  }
}

/// Refuses as empty a file that DuckDB read while it held nothing (emptied
/// and written again in place, as editors and the shell's > do), where the
/// plan saw it hold lines: DuckDB then names one column "column0" (`duck`,
/// its names). `fields`, the header's fields as read now when the file has a
/// header, tell: a header names its column so only when it reads so, and a
/// file that held a header when planned (a blank one is refused then) lacks
/// a first line now only when it was emptied, or holds comments alone.
void refuse_made_up_column(const ReadPlan& plan, const std::vector<std::string>& duck,
                           const std::optional<std::vector<std::string>>& fields) {
  if (!made_up_names(duck)) return;
  const CsvReadOptions& o = plan.csv_options;
  bool emptied = false;
  if (o.has_header && fields) {
    emptied = header_names(*fields) != duck;
  } else if (o.has_header && !o.comment) {
    emptied = true;
  } else {
    emptied = check_readable_file(plan.path) == 0;
  }
  if (emptied) refuse_empty_csv(plan.path);
}

}  // namespace

ReadPlan settle_names(ReadPlan plan, const std::optional<std::vector<std::string>>& duck_names) {
  plan.names_settled = true;
  if (plan.format != Format::Csv) return plan;
  duck::Connection con = duck::connect_shared();
  std::vector<std::string> duck;
  // DuckDB's failure to name the columns itself: two of the names it makes
  // up for a header are alike, and no statement over the file binds.
  std::optional<duck::Error> unbound;
  try {
    if (duck_names) {
      duck = *duck_names;
    } else {
      auto stmt = con.prepare("SELECT * FROM " + plan.untyped_source.sql + " LIMIT 0");
      bind_all(stmt, plan.untyped_source.params);
      duck::Result r = stmt.execute();
      for (std::size_t c = 0; c < r.column_count(); ++c) duck.emplace_back(r.column_name(c));
    }
  } catch (const duck::Error& e) {
    if (auto view = line_ends_view(plan, e)) {
      return settle_names(with_view(std::move(plan), std::move(view)), duck_names);
    }
    if (past_the_rows(plan, e)) return settle_names(with_lines_past_rows_skipped(std::move(plan)), duck_names);
    if (e.type() != DUCKDB_ERROR_BINDER || !plan.csv_options.has_header) rethrow_csv_failure(e, plan);
    unbound = e;
  }
  try {
    std::vector<std::string> names = duck;
    const std::optional<std::vector<std::string>> raw =
        plan.csv_options.has_header && (unbound || may_be_renamed(duck)) ? header_fields(con, plan) : std::nullopt;
    refuse_made_up_column(plan, duck, raw);
    if (raw && (unbound || raw->size() == duck.size())) {
      // DuckDB trims space separators from header names, names empty ones
      // itself and renames names that clash with an earlier one, and its
      // made-up names may clash with the file's: the file's names are taken
      // by position, and DuckDB is told names of its own for them.
      names = header_names(*raw);
      for (std::size_t i = 0; i < names.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
          if (names[i] != names[j]) continue;
          CsvReadOptions no_header = plan.csv_options;
          no_header.has_header = false;
          no_header.ignore_errors = false;
          const auto line = csv_record_line(plan.path, no_header, names.size(), 0);
          const std::string skip = line ? std::to_string(*line) : std::string("the header's line number");
          throw oru::ValueError(
              "the header of the CSV file " + repr_text(plan.path) + (line ? " (line " + skip + ")" : std::string()) +
              " names columns " + std::to_string(j + 1) + " and " + std::to_string(i + 1) + " both " +
              repr_text(names[i]) + ", and a frame holds one column of a name; rename one in the file, or set "
              "the options has_header to False and skip_rows to " + skip + " (now " +
              std::to_string(plan.csv_options.skip_rows) + ") to read the columns as column0, column1, ...");
        }
      }
      plan.renamed = told_names(names);
      plan.engine_names = std::move(duck);
    } else if (unbound) {
      rethrow_csv_failure(*unbound, plan);
    }
    plan.file_columns = std::move(names);
  } catch (const duck::Error& e) {
    rethrow_csv_failure(e, plan);
  }
  if (plan.columns) check_named(plan, plan.file_columns, *plan.columns, "columns");
  std::vector<std::string> typed;
  for (const auto& [name, dtype] : plan.csv_options.dtypes) typed.push_back(name);
  check_named(plan, plan.file_columns, typed, "dtypes");
  if (!plan.renamed.empty()) {
    plan.source = plan_source(plan);
    plan.untyped_source = untyped_plan_source(plan);
  }
  return plan;
}

std::string engine_column(const ReadPlan& plan, const std::string& engine_name) {
  if (plan.engine_names.size() == plan.file_columns.size()) {
    const auto at = std::find(plan.engine_names.begin(), plan.engine_names.end(), engine_name);
    if (at != plan.engine_names.end()) return plan.file_columns[static_cast<std::size_t>(at - plan.engine_names.begin())];
  }
  return engine_name;
}

namespace {

/// The columns of `schema` that a CSV plan reads as flags although no dtype asks for it.
std::vector<std::string> unasked_flags(const ReadPlan& plan, const frame::FrameSchema& schema) {
  std::vector<std::string> out;
  for (const auto& column : schema) {
    if (column.second.id() != TypeId::Boolean) continue;
    const std::string& name = column.first;
    const auto same_name = [&](const auto& w) { return w.first == name; };
    if (std::none_of(plan.wanted.begin(), plan.wanted.end(), same_name)) out.push_back(name);
  }
  return out;
}

/// The columns of `schema` that a CSV plan reads in microseconds (DuckDB's
/// unit for datetimes and times of day) although no dtype asks for it, each
/// with the type that reads it in nanoseconds.
WantedTypes unasked_micros(const ReadPlan& plan, const frame::FrameSchema& schema) {
  using frame::TimeUnit;
  WantedTypes out;
  for (const auto& column : schema) {
    const std::string& name = column.first;
    const DataType& dtype = column.second;
    DataType finer = DataType::Time();
    if (dtype == DataType::Datetime(TimeUnit::Microseconds)) {
      finer = DataType::Datetime(TimeUnit::Nanoseconds);
    } else if (dtype.id() == TypeId::Datetime && dtype.time_unit() == TimeUnit::Microseconds && dtype.time_zone()) {
      finer = DataType::Datetime(TimeUnit::Nanoseconds, *dtype.time_zone());
    } else if (dtype.id() != TypeId::Time) {
      continue;
    }
    const auto same_name = [&](const auto& w) { return w.first == name; };
    if (std::none_of(plan.wanted.begin(), plan.wanted.end(), same_name)) out.emplace_back(name, finer);
  }
  return out;
}

/// The row of `exprs` (aggregates over the columns `names` of the plan's
/// file, read as texts, over its rows up to `limit`).
frame::DataFrame check_texts(const ReadPlan& plan, const std::vector<std::string>& names,
                             const std::vector<std::string>& exprs, std::optional<std::size_t> limit) {
  CsvReadOptions texts = plan.csv_options;
  for (const auto& name : names) {
    std::erase_if(texts.dtypes, [&](const auto& typed) { return typed.first == name; });
    texts.dtypes.emplace_back(name, DataType::String());
  }
  const Query source = csv_query(plan.path, texts, true, plan.renamed, std::nullopt, plan.view.get());
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < exprs.size(); ++i) sql += (i ? ", " : "") + exprs[i];
  std::vector<Param> params = source.params;
  if (limit) {
    sql += " FROM (SELECT * FROM " + source.sql + " LIMIT ?) AS src";
    params.emplace_back(static_cast<std::int64_t>(std::min<std::size_t>(*limit, INT64_MAX)));
  } else {
    sql += " FROM " + source.sql + " AS src";
  }
  duck::Connection con = duck::connect_shared();
  try {
    auto stmt = con.prepare(sql);
    bind_all(stmt, params);
    duck::Result r = stmt.execute();
    return materialize(r);
  } catch (const duck::Error& e) {
    rethrow_csv_failure(e, plan);
  }
}

/// Reads the columns `columns` as the types paired with them from then on.
void retype(ReadPlan& plan, const WantedTypes& columns) {
  if (columns.empty()) return;
  for (const auto& column : columns) {
    plan.csv_options.dtypes.push_back(column);
    plan.wanted.push_back(column);
  }
  plan.source = plan_source(plan);
}

/// A time with a zone after its seconds: a UTC offset or a zone name (what
/// time_texts looks for in the bytes), as a regular expression.
constexpr std::string_view kZoneText = "':[0-9]{2}([.][0-9]*)? ?([+-][0-9]|[A-Za-z]{3})'";
/// As many rows as DuckDB's sniffer reads to choose the types.
constexpr std::size_t kSniffedRows = 20'480;
/// A fraction of a second with more than six digits.
constexpr std::string_view kFinerThanMicros = "'[.][0-9]{7}'";

/// The aggregate telling whether a text of column `name` matches `pattern`.
std::string any_text_matches(const ReadPlan& plan, const std::string& name, std::string_view pattern) {
  return "coalesce(bool_or(regexp_matches(" + sql_column(plan.renamed, name) + ", " + std::string(pattern) +
         ")), false)";
}

/// What the bytes of the plan's file may hold, looked at once per plan.
TimeTexts file_texts(ReadPlan& plan) {
  if (!plan.texts) {
    plan.texts = plan.csv_options.encoding == CsvEncoding::Utf16 ? TimeTexts{true, true, true, true}
                                                                : time_texts(plan.path);
  }
  return *plan.texts;
}

/// Reads the columns `flags` as String where their first rows hold other
/// texts than true and false.
ReadPlan settle_flags(ReadPlan plan, const std::vector<std::string>& flags) {
  if (flags.empty()) return plan;
  std::vector<std::string> exprs;
  for (const auto& name : flags) {
    exprs.push_back("coalesce(bool_and(lower(trim(" + sql_column(plan.renamed, name) +
                    ")) IN ('true', 'false')), true)");
  }
  const frame::DataFrame held =
      check_texts(plan, flags, exprs, std::min(plan.n_rows.value_or(kSniffedRows), kSniffedRows));
  WantedTypes texts;
  for (std::size_t i = 0; i < flags.size(); ++i) {
    if (!held.column_at(i).column().value(0).as_bool()) texts.emplace_back(flags[i], DataType::String());
  }
  retype(plan, texts);
  return plan;
}

/// The columns that dtypes ask to read in nanoseconds (Time, Datetime in
/// "ns"), with their types.
WantedTypes asked_nanos(const ReadPlan& plan) {
  WantedTypes out;
  for (const auto& [name, dtype] : plan.wanted) {
    const bool nanos = dtype.id() == TypeId::Time ||
                       (dtype.id() == TypeId::Datetime && dtype.time_unit() == frame::TimeUnit::Nanoseconds);
    // The reader converts most of them itself, refusing such a text naming its line.
    if (nanos && strict_dtype(plan, name) == nullptr) out.emplace_back(name, dtype);
  }
  return out;
}

/// Reads the columns `micros` (each with its type in nanoseconds) in
/// nanoseconds where a datetime or time in them has more than six fraction
/// digits. Refuses, naming the column, one of them or of the columns dtypes
/// ask to read in nanoseconds whose fraction has a digit other than 0 past
/// the ninth, which nanoseconds do not hold (DuckDB would drop it).
ReadPlan settle_nanos(ReadPlan plan, const WantedTypes& micros, const TimeTexts& texts) {
  WantedTypes checked = micros;
  const WantedTypes asked = asked_nanos(plan);
  checked.insert(checked.end(), asked.begin(), asked.end());
  if (checked.empty() || !texts.nanos) return plan;
  std::vector<std::string> names;
  std::vector<std::string> exprs;
  for (std::size_t i = 0; i < checked.size(); ++i) {
    const std::string column = sql_column(plan.renamed, checked[i].first);
    names.push_back(checked[i].first);
    exprs.push_back("min(" + column + ") FILTER (WHERE regexp_matches(" + column + ", '[.][0-9]{9}[0-9]*[1-9]'))");
    if (i < micros.size()) exprs.push_back(any_text_matches(plan, checked[i].first, kFinerThanMicros));
  }
  const frame::DataFrame found = check_texts(plan, names, exprs, plan.n_rows);
  WantedTypes finer;
  std::size_t at = 0;
  for (std::size_t i = 0; i < checked.size(); ++i) {
    const frame::Column& beyond = found.column_at(at++).column();
    if (!beyond.is_null(0)) {
      const DataType& type = checked[i].second;
      throw FileEngineError(
          FileErrorKind::Parse, plan.path,
          "column " + repr_text(names[i]) + " of the CSV file " + repr_text(plan.path) + " holds " +
              repr_text(std::string(beyond.str(0))) + ", whose fraction of a second has more than nine digits; " +
              (type.id() == TypeId::Time ? "a Time" : "a Datetime") +
              " holds nanoseconds at the finest: round the values in the file to nine fraction digits, or read the "
              "column as String with dtypes");
    }
    if (i >= micros.size() || !found.column_at(at++).column().value(0).as_bool()) continue;
    finer.push_back(micros[i]);
    if (micros[i].second.id() == TypeId::Datetime) plan.nanos.push_back(names[i]);
  }
  retype(plan, finer);
  return plan;
}

/// Reads column `name` as the instants of its texts (converted_in_sql), in
/// frame type `frame_type`: DuckDB's TIMESTAMP and TIMESTAMP_MS drop a UTC
/// offset and refuse a zone name, TIMESTAMP_NS refuses a zone name, where a
/// column without a dtype gives the instant in UTC of either.
void read_as_instants(ReadPlan& plan, const std::string& name, const DataType& frame_type) {
  const DataType instants = DataType::Datetime(frame_type.time_unit(), "UTC");
  const auto same_name = [&](const auto& typed) { return typed.first == name; };
  auto& dtypes = plan.csv_options.dtypes;
  const auto told = std::find_if(dtypes.begin(), dtypes.end(), same_name);
  if (told != dtypes.end()) {
    told->second = instants;
  } else {
    dtypes.emplace_back(name, instants);
  }
  const auto wanted = std::find_if(plan.wanted.begin(), plan.wanted.end(), same_name);
  if (wanted != plan.wanted.end()) {
    wanted->second = frame_type;
  } else {
    plan.wanted.emplace_back(name, frame_type);
  }
}

/// Reads as instants (read_as_instants) the datetime columns `naive` that
/// DuckDB found naive (each with its frame type) whose texts hold a zone.
/// The texts are looked at in every row, past the plan's row limit too:
/// DuckDB converts the rows around the limit as well, and would refuse a
/// zone name there. A column with a zone in the rows DuckDB chose the types
/// on, which it finds naive only for zones it reads as UTC ("2020-01-01
/// 10:00:00 UTC"), is zoned in UTC, as DuckDB finds a column of "Z", "+00"
/// or "GMT"; one whose zones come later keeps the type DuckDB chose.
ReadPlan settle_offsets(ReadPlan plan, const WantedTypes& naive, const TimeTexts& texts) {
  if (naive.empty() || !texts.zones) return plan;
  const auto look = [&](const WantedTypes& columns, std::optional<std::size_t> limit) {
    std::vector<std::string> names;
    std::vector<std::string> exprs;
    for (const auto& column : columns) {
      names.push_back(column.first);
      exprs.push_back(any_text_matches(plan, column.first, kZoneText));
    }
    const frame::DataFrame found = check_texts(plan, names, exprs, limit);
    std::vector<bool> holds;
    for (std::size_t i = 0; i < columns.size(); ++i) holds.push_back(found.column_at(i).column().value(0).as_bool());
    return holds;
  };
  const std::vector<bool> sampled = look(naive, kSniffedRows);
  WantedTypes later;
  bool changed = false;
  for (std::size_t i = 0; i < naive.size(); ++i) {
    if (!sampled[i]) {
      later.push_back(naive[i]);
      continue;
    }
    read_as_instants(plan, naive[i].first, DataType::Datetime(naive[i].second.time_unit(), "UTC"));
    changed = true;
  }
  if (!later.empty()) {
    const std::vector<bool> found = look(later, std::nullopt);
    for (std::size_t i = 0; i < later.size(); ++i) {
      if (!found[i]) continue;
      read_as_instants(plan, later[i].first, later[i].second);
      changed = true;
    }
  }
  if (changed) plan.source = plan_source(plan);
  return plan;
}

/// The columns of `schema` that no dtype asks for and that DuckDB reads as
/// naive datetimes, with their frame types: in microseconds or milliseconds,
/// or in nanoseconds where the plan reads them so for the digits of their
/// fractions (settle_nanos), through DuckDB's TIMESTAMP_NS. (Those a dtype
/// asks for are settled before the file is read: settle_asked_datetimes.)
WantedTypes naive_datetimes(const ReadPlan& plan, const frame::FrameSchema& schema) {
  WantedTypes out;
  for (const auto& column : schema) {
    const std::string& name = column.first;
    const DataType& type = column.second;
    if (type.id() != TypeId::Datetime || type.time_zone()) continue;
    const auto same_name = [&](const auto& w) { return w.first == name; };
    const auto wanted = std::find_if(plan.wanted.begin(), plan.wanted.end(), same_name);
    if (wanted == plan.wanted.end()) {
      if (type.time_unit() != frame::TimeUnit::Nanoseconds) out.emplace_back(name, type);
      continue;
    }
    // Read in nanoseconds for its fractions, and not yet as instants.
    const DataType ns = DataType::Datetime(frame::TimeUnit::Nanoseconds);
    const auto& told = plan.csv_options.dtypes;
    const bool finer = std::find(plan.nanos.begin(), plan.nanos.end(), name) != plan.nanos.end();
    const auto told_type = std::find_if(told.begin(), told.end(), same_name);
    if (finer && wanted->second == ns && told_type != told.end() && told_type->second == ns) {
      out.emplace_back(name, ns);
    }
  }
  return out;
}

/// Reads the columns of `schema` that DuckDB found zoned, and no dtype asks
/// for, through the statement's conversion (converted_in_sql): DuckDB's CSV
/// reader makes a text past the rows it chose the types on that is no
/// datetime a null, where every other typed column refuses it (or drops its
/// row with ignore_errors), shifts a datetime by an offset that no zone has
/// ("+25:00"), and reads a text without a zone in the zone named by an
/// earlier text. `read`, the rows the plan gave, when there are, spares the
/// columns that hold no null when the file's bytes (`texts`) hold neither a
/// zone name nor such an offset: nothing was lost or shifted in them.
ReadPlan settle_zoned(ReadPlan plan, const frame::FrameSchema& schema, const frame::DataFrame* read,
                      const TimeTexts& texts) {
  const bool misread = texts.names || texts.impossible;
  WantedTypes strict;
  for (std::size_t i = 0; i < schema.size(); ++i) {
    const std::string& name = schema[i].first;
    const DataType& type = schema[i].second;
    if (type.id() != TypeId::Datetime || !type.time_zone()) continue;
    const auto same_name = [&](const auto& w) { return w.first == name; };
    if (std::any_of(plan.wanted.begin(), plan.wanted.end(), same_name)) continue;
    if (read != nullptr && !misread && !read->column_at(i).column().has_nulls()) continue;
    strict.emplace_back(name, type);
  }
  retype(plan, strict);
  return plan;
}

/// Whether DuckDB reads the datetimes of the plan's file in a form it finds
/// them written in (day first, 01/02/2020 10:00:00, say) when the columns
/// `datetimes` are read as TIMESTAMP, the only type it reads so.
bool datetime_form_found(const ReadPlan& plan, const WantedTypes& datetimes) {
  CsvReadOptions told = plan.csv_options;
  // Times of day and zoned datetimes are read as other types than told (converted by the statement).
  std::erase_if(told.dtypes, [](const auto& typed) {
    return typed.second.id() == TypeId::Datetime || typed.second.id() == TypeId::Time;
  });
  for (const auto& column : datetimes) {
    told.dtypes.emplace_back(column.first, DataType::Datetime(frame::TimeUnit::Microseconds));
  }
  Query sniff = csv_query(plan.path, told, true, plan.renamed, std::nullopt, plan.view.get());
  sniff.sql.replace(0, sniff.sql.find('('), "sniff_csv");
  try {
    duck::Connection con = duck::connect_shared();
    auto stmt = con.prepare("SELECT TimestampFormat FROM " + sniff.sql);
    bind_all(stmt, sniff.params);
    duck::Result r = stmt.execute();
    const frame::DataFrame found = materialize(r);
    return found.height() == 1 && found.width() == 1 && !found.column_at(0).column().is_null(0);
  } catch (const duck::Error&) {  // NOLINT(bugprone-empty-catch): the read reports what keeps DuckDB from sniffing
    return false;
  }
}

}  // namespace

ReadPlan settle_asked_datetimes(ReadPlan plan) {
  using frame::TimeUnit;
  WantedTypes asked;
  for (const auto& typed : plan.csv_options.dtypes)
    if (typed.second.id() == TypeId::Datetime) asked.push_back(typed);
  if (asked.empty()) return plan;
  const auto told_timestamp = [](const auto& typed) {
    return typed.second == DataType::Datetime(TimeUnit::Microseconds);
  };
  // Only DuckDB's TIMESTAMP (a naive Datetime in "us") reads a form of its finding.
  const bool form = !std::all_of(asked.begin(), asked.end(), told_timestamp) && datetime_form_found(plan, asked);
  const bool naive =
      std::any_of(asked.begin(), asked.end(), [](const auto& typed) { return !typed.second.time_zone(); });
  if (!naive && !form) return plan;
  const TimeTexts texts = file_texts(plan);
  std::vector<std::string> names;
  std::vector<std::string> exprs;
  std::vector<std::optional<std::size_t>> zone_at(asked.size());
  std::vector<std::optional<std::size_t>> finer_at(asked.size());
  for (std::size_t i = 0; i < asked.size(); ++i) {
    const DataType& dtype = asked[i].second;
    names.push_back(asked[i].first);
    if (texts.zones && (!dtype.time_zone() || form)) {
      zone_at[i] = exprs.size();
      exprs.push_back(any_text_matches(plan, asked[i].first, kZoneText));
    }
    if (texts.nanos && form && dtype.time_unit() == TimeUnit::Nanoseconds) {
      finer_at[i] = exprs.size();
      exprs.push_back(any_text_matches(plan, asked[i].first, kFinerThanMicros));
    }
  }
  frame::DataFrame found;
  // Every row, past the row limit too: DuckDB converts the rows around the
  // limit as well, and would refuse a zone name there.
  if (!exprs.empty()) found = check_texts(plan, names, exprs, std::nullopt);
  const auto holds = [&](const std::optional<std::size_t>& at) {
    return at && found.column_at(*at).column().value(0).as_bool();
  };
  for (std::size_t i = 0; i < asked.size(); ++i) {
    const DataType& dtype = asked[i].second;
    if (holds(zone_at[i])) {
      // Datetimes with a zone are read as instants in every unit.
      if (!dtype.time_zone()) read_as_instants(plan, names[i], dtype);
    } else if (form && !holds(finer_at[i])) {
      // Read in the form DuckDB found, as TIMESTAMP, and given the unit and zone asked for.
      for (auto& typed : plan.csv_options.dtypes)
        if (typed.first == names[i]) typed.second = DataType::Datetime(TimeUnit::Microseconds);
    }
  }
  plan.source = plan_source(plan);
  return plan;
}

ReadPlan settle_csv(ReadPlan plan, const frame::FrameSchema& schema, const frame::DataFrame* read) {
  frame::FrameSchema named = schema;
  if (!plan.names_settled) {
    std::vector<std::string> duck_names;
    for (const auto& column : schema) duck_names.push_back(column.first);
    plan = settle_names(std::move(plan), duck_names);
    for (auto& column : named) column.first = engine_column(plan, column.first);
  }
  plan.flags_settled = true;
  if (plan.format != Format::Csv) return plan;
  const std::vector<std::string> flags = unasked_flags(plan, named);
  plan = settle_flags(std::move(plan), flags);
  const WantedTypes micros = unasked_micros(plan, named);
  const bool times = !micros.empty() || !asked_nanos(plan).empty() || !naive_datetimes(plan, named).empty();
  // A look at the bytes spares most files the reading of their datetimes as texts.
  const TimeTexts texts = times ? file_texts(plan) : TimeTexts{};
  plan = settle_nanos(std::move(plan), micros, texts);
  plan = settle_zoned(std::move(plan), named, read, texts);
  const WantedTypes naive = naive_datetimes(plan, named);
  return settle_offsets(std::move(plan), naive, texts);
}

frame::FrameSchema plan_schema(const ReadPlan& plan) {
  try {
    frame::FrameSchema schema =
        run(plan, std::nullopt, [&](duck::Connection& con, const ReadPlan& read, const WantedTypes& wanted) {
          const Statement st = build(read, std::nullopt, {}, {}, true);
          auto stmt = con.prepare(st.sql);
          bind_all(stmt, st.params);
          duck::Result r = stmt.execute();
          return result_schema(r, engine_wanted(read, wanted));
        });
    if (plan.format == Format::Csv) {
      // Columns read as texts have the types the reader gives them.
      for (auto& [name, dtype] : schema) {
        if (const DataType* asked = strict_dtype(plan, name)) {
          dtype = *asked;
        } else if (const DataType* found = text_type(plan, name); found && typed_from_texts(plan, name)) {
          dtype = *found;
        }
      }
    }
    return schema;
  } catch (const LongRecords&) {
    return plan_schema(with_long_records(plan));
  } catch (const UnboundHeader&) {
    // Named as DuckDB is told to name the columns, as a plan whose names are
    // not settled names them by DuckDB's names.
    const ReadPlan named = settle_names(plan);
    frame::FrameSchema schema = plan_schema(named);
    for (auto& column : schema) column.first = sql_name(named.renamed, column.first);
    return schema;
  }
}

}  // namespace oru::engine::io::detail

namespace oru::engine::io {

void check_local(const std::filesystem::path& path) {
  const std::string raw = path.string();
  if (raw.find("://") != std::string::npos) {
    throw oru::ValueError("remote paths are not supported: " + repr_text(raw) +
                          "; only local files can be read or written");
  }
}

frame::DataFrame read_csv(const std::filesystem::path& source, const CsvReadOptions& options) {
  // The options are refused before the file is looked at.
  const std::string path = detail::local_path(source);
  detail::validate(options, path);
  return detail::one_version(path, detail::Format::Csv, [&] {
    return detail::run_plan(detail::csv_plan(source, options), std::nullopt, {}, {});
  });
}

frame::DataFrame read_parquet(const std::filesystem::path& source, const ParquetReadOptions& options) {
  const std::string path = detail::local_path(source);
  detail::check_columns(options.columns, detail::FileOptions{detail::Format::Parquet, false, path});
  return detail::one_version(path, detail::Format::Parquet, [&] {
    return detail::run_plan(detail::parquet_plan(source, options), std::nullopt, {}, {});
  });
}

}  // namespace oru::engine::io
