#pragma once
// Shared pieces of the CSV and Parquet file engine: path checks, the type
// mapping between DuckDB and the frame, result materialisation, failure
// translation and the SQL of the readers.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "engine/io/frame_files.hpp"
#include "oru/frame/dataframe.hpp"
#include "oru/frame/dtype.hpp"
#include "oru/frame/expr.hpp"
#include "platform/duckdb/session.hpp"

namespace oru::engine::io::detail {

namespace duck = oru::platform::duckdb;

// ---- small shared checks ----

/// Throws the filesystem error of `what` on `path` with the errno `err`.
[[noreturn]] void os_failure(const std::string& what, const std::string& path, int err);
[[noreturn]] void os_failure(const std::string& what, const std::string& path, std::errc code);
/// Units per second of a frame time unit.
std::int64_t per_second(frame::TimeUnit u);
/// Microseconds in a day.
inline constexpr std::int64_t kMicrosPerDay = 86'400'000'000LL;

// ---- paths ----

/// The absolute, lexically normal form of a local path, as DuckDB receives
/// it. ValueError for a remote path (anything with "://"), an empty path or
/// one holding a NUL character.
std::string local_path(const std::filesystem::path& path);
/// `path` (a local_path) as DuckDB's readers take it: escaped so that it
/// names exactly that file, never the files it would match as a pattern.
std::string literal_path(const std::string& path);
/// A regular file that this process may read, or filesystem_error. Returns its size in bytes.
std::uint64_t check_readable_file(const std::string& path);

/// What tells one version of a file from another: the file itself (device
/// and inode), its size and its time of last writing. (Not the time of its
/// last change of status: a file replaced at its path has one link less.)
struct FileVersion {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t written_ns = 0;

  FileVersion() = default;
  explicit FileVersion(const struct stat& st)
      : device(st.st_dev),
        inode(st.st_ino),
        size(st.st_size),
        written_ns(std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec) {}
  bool operator==(const FileVersion&) const = default;
};
/// check_readable_file, returning the version of the file found.
FileVersion readable_file_version(const std::string& path);

/// The name under which `fd` opens the file it holds, where the system
/// names open files (/proc/self/fd, /dev/fd); empty otherwise.
std::string name_of_open_file(int fd);
/// `message` with every mention of `name` (a file's other name; not the
/// start of a longer number) given as `path`.
std::string renamed_in(std::string message, const std::string& name, const std::string& path);

/// The name under which every look at the file at `path` (a local_path)
/// opens it on this thread: while a read holds that file open
/// (read_one_version), the system's name of the open file, so that each
/// look meets the version the read began with; else `path` itself.
std::string opened_name(const std::string& path);

enum class Format : std::uint8_t { Csv, Parquet };

/// Runs `read` on one version of the file at `path` (a local_path), whole:
/// the file is held open while `read` looks at it (opened_name), as many
/// times as it does (its statements, its own looks at the bytes), and
/// `read` runs again when the file was written in place meanwhile, a few
/// times at most, then fails naming the file. A file replaced at its path
/// meanwhile is read as it was when held. A read already holding the file
/// on this thread runs `read` as it is. Failures that name the file under
/// its held name name it by `path`.
void read_one_version(const std::string& path, Format format, const std::function<void()>& read);
/// read_one_version of a `read` that gives a value.
template <class F>
auto one_version(const std::string& path, Format format, F&& read) {
  std::optional<decltype(read())> out;
  read_one_version(path, format, [&] { out.emplace(read()); });
  return std::move(*out);
}

/// The options of one read or write of a file, refused in its name.
struct FileOptions {
  Format format;
  bool write;
  const std::string& path;  // local_path form
  /// The ValueError of options that this read or write does not take:
  /// the file named, then `reason`, which names the options.
  [[noreturn]] void refuse(const std::string& reason) const;
  /// The text of a refusal of this read or write: the file named, then `reason`.
  [[nodiscard]] std::string refusal(const std::string& reason) const;
};
/// Refuses (FileOptions::refuse) the option `option` unless `c` is one
/// ASCII character other than NUL or a line break.
void check_char(char c, const char* option, const FileOptions& of);
/// The zone of a zoned Datetime dtype that DuckDB does not know by that
/// name (the one zone database texts with zone names are read by), if any.
std::optional<std::string> unknown_time_zone(const frame::DataType& dtype);

/// The exception for a DuckDB failure on `path`: FileEngineError with the
/// kind that DuckDB's error category gives, or filesystem_error when DuckDB
/// reports a missing file or a refused permission.
[[noreturn]] void rethrow_engine_failure(const duck::Error& e, const std::string& path);

/// rethrow_engine_failure for a Parquet file: a file whose contents cannot be
/// read as Parquet is named in the message, in the library's words.
[[noreturn]] void rethrow_parquet_failure(const duck::Error& e, const std::string& path);

/// DuckDB's message without the statement it quotes ("LINE 1: ...").
std::string clean_message(std::string_view message);

/// A value that no well-formed file holds (a TIME beyond the day, say). The
/// readers report it as FileEngineError of kind Parse on the file's path.
class MalformedValue : public oru::ValueError {
 public:
  using oru::ValueError::ValueError;
};

/// DuckDB's infinity marker in a date or datetime column of a CSV file
/// ("infinity" or "-infinity" in the text): no date, and not the extreme
/// date it is stored as. The readers report it with its line.
class InfiniteValue : public MalformedValue {
 public:
  InfiniteValue(std::string column, bool negative, bool date)
      : MalformedValue("column " + column + " holds an infinite value"),
        column_(std::move(column)),
        negative_(negative),
        date_(date) {}
  [[nodiscard]] const std::string& column() const noexcept { return column_; }
  [[nodiscard]] bool negative() const noexcept { return negative_; }
  /// A DATE column (else a timestamp).
  [[nodiscard]] bool date() const noexcept { return date_; }

 private:
  std::string column_;
  bool negative_;
  bool date_;
};

// ---- types ----

/// The DuckDB type name of a frame type, for SQL (column definitions, CSV
/// type overrides): "BIGINT", "TIMESTAMP_MS", "TIMESTAMP WITH TIME ZONE" ...
/// Categorical and Enum give "VARCHAR" (the engine converts the texts
/// itself). TypeError for a type DuckDB cannot take.
std::string sql_type_name(const frame::DataType& dtype);

/// Whether a CSV column of frame type `dtype` is read as texts and converted
/// by the statement (converted_sql): a zoned datetime, read as the instant
/// in UTC of a datetime with an offset or a zone name. DuckDB's CSV reader
/// would make a text that does not convert to TIMESTAMP WITH TIME ZONE a
/// null, where its conversion refuses it, and it reads no zone name into
/// TIMESTAMP_NS.
bool converted_in_sql(const frame::DataType& dtype);
/// The SQL of the instants of the texts of `column` (a quoted identifier)
/// as a column of frame type `dtype` (converted_in_sql) is read: TIMESTAMP
/// WITH TIME ZONE, or in nanoseconds TIMESTAMP_NS. A text without a zone is
/// the time in UTC (DuckDB's own conversion would read it in the zone an
/// earlier text named), and one whose UTC offset no zone has (hours past
/// 23, minutes or seconds past 59) does not convert (DuckDB would shift it).
/// `strict` fails the statement on a text that does not convert (with
/// DuckDB's error for invalid input for such an offset), else it gives a
/// null.
std::string converted_sql(const std::string& column, const frame::DataType& dtype, bool strict);

/// Builds one frame column from a result column, chunk after chunk.
class ColumnReader {
 public:
  virtual ~ColumnReader() = default;
  [[nodiscard]] virtual const frame::DataType& dtype() const noexcept = 0;
  /// Room for `rows` rows in all (a hint).
  virtual void reserve(std::size_t rows) { (void)rows; }
  /// Rows [0, n) of `vector`.
  virtual void append(duckdb_vector vector, std::size_t n) = 0;
  /// The column of every row appended.
  [[nodiscard]] virtual frame::Column finish() = 0;
};

/// The reader of a result column of DuckDB type `type`, named `name` (for
/// messages). `wanted` asks for a frame type other than the natural one:
/// Categorical or Enum from VARCHAR or ENUM, Datetime of another unit or
/// zone from a timestamp, Duration or Time (nanoseconds) from BIGINT, Null
/// from anything. TypeError when the DuckDB type has no frame counterpart or
/// cannot give `wanted`.
/// `refuse_infinite` makes DuckDB's infinity markers in DATE and TIMESTAMP
/// columns an InfiniteValue instead of the extreme values they are stored as.
std::unique_ptr<ColumnReader> make_column_reader(const duck::LogicalType& type, const std::string& name,
                                                 const std::optional<frame::DataType>& wanted = std::nullopt,
                                                 bool refuse_infinite = false);

/// Frame types wanted for some columns of a result, by name.
using WantedTypes = std::vector<std::pair<std::string, frame::DataType>>;

/// The reader of result column `name` (of DuckDB type `type`) when it is
/// not the usual one, else nothing.
using ReaderFactory =
    std::function<std::unique_ptr<ColumnReader>(const std::string& name, const duck::LogicalType& type)>;

/// The frame schema a result will give (its chunks need not be read).
frame::FrameSchema result_schema(duck::Result& result, const WantedTypes& wanted = {});
/// What foretells the rows of a streamed result, which are not counted
/// before they are read: the bytes of the text it is read from, and the most
/// rows it may give. Nothing foretold: `bytes` 0.
struct TextSize {
  std::uint64_t bytes = 0;
  std::size_t max_rows = SIZE_MAX;
};
/// Every row of `result` as a frame; `refuse_infinite` as make_column_reader;
/// `factory`, when given, makes the readers of the columns it names. The
/// columns are read on several threads at once. The buffers of a streamed
/// result are sized on `text`, as its first texts foretell the rest.
frame::DataFrame materialize(duck::Result& result, const WantedTypes& wanted = {}, bool refuse_infinite = false,
                             const ReaderFactory& factory = {}, TextSize text = {});

// ---- Parquet schema metadata ----

inline constexpr std::string_view kSchemaKey = "oru.frame_schema";
/// The frame types of `df` as the JSON text stored under kSchemaKey.
std::string encode_schema(const frame::FrameSchema& schema);
/// The types recorded by encode_schema; nothing when the text is not ours.
WantedTypes decode_schema(std::string_view json);

// ---- reading ----

/// A DATE parameter: days since 1970-01-01.
struct DateParam {
  std::int32_t days = 0;
};
class CsvView;
/// The file a statement reads: bound as the name it is read under when the
/// statement runs (opened_name, as DuckDB's readers take it), so that a
/// plan kept from one read to the next reads the version its read holds.
/// With `view`, the name of the copy of that version that DuckDB reads in
/// its place (csv_copy).
struct FileParam {
  std::string path;  // local_path form
  std::shared_ptr<const CsvView> view = nullptr;
};
/// The comment character DuckDB is told for the copy of the file at `path`
/// that `view` describes, bound when the statement runs: the byte that
/// marks its comment lines depends on the bytes of the version read.
struct ViewComment {
  std::string path;  // local_path form
  std::shared_ptr<const CsvView> view;
};
/// Parameters bound to a statement, in the order of its ? marks.
using Param = std::variant<bool, std::int64_t, std::uint64_t, double, std::string, DateParam, FileParam, ViewComment>;

/// A SELECT over a file and the parameters it binds.
struct Query {
  std::string sql;
  std::vector<Param> params;
};

/// Columns that DuckDB reads under another name than the file's: DuckDB
/// compares names without regard to the case of ASCII letters and gives a
/// header name that equals an earlier one but for case a suffix ("id" beside
/// "ID" becomes "id_1"), and makes up names of its own for empty header
/// fields, which may even equal a name of the file. Such a file's columns
/// are read under names DuckDB is told: pairs of the file's name and the
/// name told, for every column in the file's order.
using SqlNames = std::vector<std::pair<std::string, std::string>>;
/// `name` without the space separators at its ends (a blank, a no-break
/// space, an em space, an ideographic space ...): what DuckDB trims from the
/// names of a CSV header. Other characters (tabs, line separators) stay.
std::string_view trim_space_separators(std::string_view name);
/// A column name as DuckDB compares names: without regard to the case of
/// ASCII letters.
std::string duckdb_name_key(std::string_view name);
/// The quoted SQL identifier of column `name`: DuckDB's name for it when
/// `renamed` holds one.
std::string sql_column(const SqlNames& renamed, const std::string& name);
/// The file's name of the column DuckDB calls `duck_name`.
std::string file_column(const SqlNames& renamed, const std::string& duck_name);

/// How a CSV source reads the columns that no dtype asks a type of: as
/// texts, which the reader types from every text of the file (csv_texts.hpp),
/// but for the columns `engine_typed`, which DuckDB types. `file_columns`
/// names every column of the file (needed when `engine_typed` is not empty).
/// The columns that dtypes ask for are read as texts too, and converted
/// exactly (csv_dtypes.hpp), unless `engine_typed` names them.
struct TextColumns {
  const std::vector<std::string>& engine_typed;
  const std::vector<std::string>& file_columns;
  /// Columns whose texts were found to be, every one, as DuckDB's reader
  /// writes the values of their type (ReadPlan::sql_converted): read as it.
  const WantedTypes& native = {};
};

/// How DuckDB is to read a CSV file in whose place it reads a copy of its
/// bytes, where the file as it stands would read otherwise than as
/// written, each line keeping its number (but for long runs of comment
/// lines, below):
///   - Lines ending in "\r\n" and in "\n" or "\r" alone (lines appended on
///     another system) all end in "\n": DuckDB's strict reading refuses the
///     file, and its lenient one, or its reading with a comment character,
///     reads lines otherwise (quotes, comments and malformed lines alike);
///     the copy reads as the file written so. Line ends within quoted
///     fields are data, kept as written.
///   - A byte order mark before a comment line is left out (DuckDB takes
///     the line for data); a NUL byte in a field past the first record's is
///     "x" (DuckDB, ignoring malformed lines, may take such a field for an
///     empty one).
///   - DuckDB takes a comment character anywhere outside quotes for the
///     start of a comment, ending the line's fields there, where only a line
///     that starts with it is a comment. When it stands within a line, each
///     comment line of the copy is one byte that no other line holds, which
///     DuckDB is told for the comment character; runs of many such lines
///     are left out of the copy, and the lines DuckDB names in the copy are
///     taken back to the file's (CopyLines).
/// A plan keeps only this description: the copy itself is made from the
/// version of the file a read holds, for that read alone (csv_copy).
/// What a copy of a CSV file changes of its bytes.
struct CopyChanges {
  /// Each comment line is one byte that no other line holds, runs of many
  /// left out (the comment character stands within lines).
  bool comment_lines_marked = false;
  /// Every line end outside quotes is "\n" (the file's mix).
  bool line_ends_made_one_kind = false;
  /// The byte order mark before a comment line is left out.
  bool mark_dropped = false;
  /// The fields of the first record, when NUL bytes of fields past them are
  /// "x"; 0 otherwise.
  std::size_t nul_past_columns = 0;
  /// The file holds a byte DuckDB may take for the escape of its quotes
  /// ('\\', '\''), asked of DuckDB before comment lines are followed.
  bool other_escape = false;
  bool operator==(const CopyChanges&) const = default;
};
class CsvView {
 public:
  CsvView(CsvReadOptions options, CopyChanges changes) : options_(std::move(options)), changes_(changes) {}
  /// The options the file is read with.
  [[nodiscard]] const CsvReadOptions& options() const noexcept { return options_; }
  /// What the copy changes of the file's bytes.
  [[nodiscard]] const CopyChanges& changes() const noexcept { return changes_; }
  /// Whether the comment lines of the copy are each one byte that no other
  /// line holds, runs of many left out (the comment character stands
  /// within lines).
  [[nodiscard]] bool comment_lines_marked() const noexcept { return changes_.comment_lines_marked; }
  /// Whether the file's line ends mix, made one kind in the copy.
  [[nodiscard]] bool line_ends_made_one_kind() const noexcept { return changes_.line_ends_made_one_kind; }

 private:
  CsvReadOptions options_;
  CopyChanges changes_;
};
/// The view of the CSV file at `path` read with `options` (one pass over
/// its bytes, a second over one whose line ends are not all of a kind
/// outside quotes); nothing when DuckDB reads the file as written, or
/// cannot be told otherwise (UTF-16).
std::shared_ptr<const CsvView> csv_view(const std::string& path, const CsvReadOptions& options);
/// The runs of comment lines that a copy of a CSV file leaves out, to take
/// the lines DuckDB numbers in the copy (as it counts them: line ends
/// outside quoted fields) back to the file's. A run costs an entry here
/// where its lines would cost bytes of the copy each.
class CopyLines {
 public:
  /// Lines `lines` of the file are left out before line `copy_line` of the
  /// copy (runs in the order of the file).
  void left_out(std::size_t copy_line, std::size_t lines) {
    const std::size_t before = runs_.empty() ? 0 : runs_.back().second;
    runs_.emplace_back(copy_line, before + lines);
  }
  /// The file's number of line `copy_line` of the copy.
  [[nodiscard]] std::size_t file_line(std::size_t copy_line) const noexcept {
    std::size_t before = 0;
    // The last run left out before the line.
    std::size_t lo = 0;
    std::size_t hi = runs_.size();
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (runs_[mid].first <= copy_line) {
        before = runs_[mid].second;
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return copy_line + before;
  }

 private:
  /// For each run, the copy's line after it and the lines left out up to it.
  std::vector<std::pair<std::size_t, std::size_t>> runs_;
};

/// Where the bytes of a copy go, block after block.
using CopySink = std::function<void(std::string_view bytes)>;
/// Writes the bytes of `view` of the CSV file at `path` (as held) to `sink`,
/// and gives the comment character DuckDB is told for them; `lines` is
/// given the runs of comment lines the copy leaves out. FileEngineError
/// of kind Parse when the comment character stands within a line of a file
/// that holds every other ASCII character. `restart` empties what `sink`
/// was given, for a copy made again with another comment character.
std::optional<char> write_csv_view(const std::string& path, const CsvView& view, const CopySink& sink,
                                   const std::function<void()>& restart, CopyLines& lines);

/// The copy of the CSV file at `path` that `view` describes, made from the
/// version of the file this thread's read holds (read_one_version) when the
/// read first asks for it, and dropped when that read ends: a plan kept
/// between reads holds neither a descriptor nor a copy. It is held in a
/// memory file, or where the system gives open files no name (no /proc), in
/// a temporary file removed with it. Refused in the file's name, never
/// ending the process, when the process may not write a file that large
/// (its file-size limit, ulimit -f). Gives the name DuckDB opens the copy
/// by, and the comment character it is told.
struct CsvCopyName {
  std::string name;
  std::optional<char> comment;
};
CsvCopyName csv_copy(const std::string& path, const CsvView& view);
/// The file's number of the line that DuckDB numbers `line` in the copy of
/// the CSV file at `path` that `view` describes (csv_copy): the copy leaves
/// out runs of comment lines.
std::size_t csv_file_line(const std::string& path, const CsvView& view, std::size_t line);
/// Drops the copies of the file at `path` that this thread's read made.
void drop_csv_copies(const std::string& path) noexcept;
/// drop_csv_copies while the read goes on: its messages still name the
/// file for the copies it made.
void release_csv_copies(const std::string& path) noexcept;
/// `message` with every name of a copy of the file at `path` that this
/// thread's read made given as `path`.
std::string without_copy_names(const std::string& path, std::string message);

/// The read_csv call of `options` (with the type overrides of its dtypes
/// when `with_types`), its path bound as the first parameter; the file's
/// columns named as `renamed` says; the columns without a dtype read as
/// `texts` says, when given, else as DuckDB finds them. With `view`, DuckDB
/// reads the view in the file's place.
/// With `short_buffers`, a file of short lines is read in buffers of 1 MB
/// (csv_buffer_size), which hold no line longer than that, unless the
/// options ignore errors.
Query csv_query(const std::string& path, const CsvReadOptions& options, bool with_types,
                const SqlNames& renamed = {}, const std::optional<TextColumns>& texts = std::nullopt,
                const CsvView* view = nullptr, bool short_buffers = false);
/// The table function call that reads the file: read_csv(?, ...) or
/// read_parquet(?), its path bound as the first parameter.
Query csv_source(const std::string& path, const CsvReadOptions& options);
Query parquet_source(const std::string& path);

/// The SQL condition of `predicate` over a source of frame schema `schema`,
/// with its literals appended to `params`; nothing when the predicate is not
/// one the engine translates (the plan applies it after the scan). A
/// translated condition is null, false or true exactly where the frame's own
/// evaluation is. Columns are named as `renamed` says.
std::optional<std::string> translate_predicate(const frame::Expr& predicate, const frame::FrameSchema& schema,
                                               std::vector<Param>& params, const SqlNames& renamed = {});

/// Binds `params` to `stmt` from parameter `first` on.
void bind_all(duck::PreparedStatement& stmt, const std::vector<Param>& params, std::size_t first = 1);

/// What the bytes of a file may hold: a time with more than six fraction
/// digits (':', digits, '.' and seven digits), a time with a zone (':', two
/// digits, a fraction if any, a blank if any, then a UTC offset, '+' or '-'
/// and a digit, or a zone name, three ASCII letters), a time with a zone
/// name, and a time with an offset that no zone has (hours past 23,
/// minutes or seconds past 59: "+25:00", "+12:75"). False rules it out for
/// files whose text is ASCII-compatible.
struct TimeTexts {
  bool nanos = false;
  bool zones = false;
  bool names = false;
  bool impossible = false;
};

/// A file read as a frame: the source's columns (`columns` or all), the
/// types wanted for some, filters and a row limit.
struct ReadPlan {
  Format format = Format::Csv;
  std::string path;  // local_path form
  Query source;
  /// The source without the CSV type overrides, to list the file's columns
  /// when an override names a missing one.
  Query untyped_source;
  WantedTypes wanted;  // the CSV type overrides; Parquet reads its own at run time
  std::optional<std::vector<std::string>> columns;  // what the options ask for
  std::optional<std::size_t> n_rows;
  /// The row limit the options ask for, when n_rows was raised to make up
  /// for rows that a dtype's conversion drops under ignore_errors.
  std::optional<std::size_t> rows_kept;
  /// CSV: the options the sources were made from, and whether the types
  /// DuckDB detects were checked (settle_csv: flags and datetimes).
  CsvReadOptions csv_options{};
  bool flags_settled = false;
  /// CSV: whether the file's column names are known (settle_names), the
  /// names DuckDB is told when its own are not the file's (empty: DuckDB
  /// names the columns from the header as the file does), and every column
  /// of the file in order, as the file names them.
  bool names_settled = false;
  SqlNames renamed;
  std::vector<std::string> file_columns;
  /// CSV: DuckDB's own names of the columns, in order, when it is told
  /// others: what a plan whose names were not settled reads them as.
  std::vector<std::string> engine_names;
  /// CSV: the columns read in nanoseconds because a datetime in them has
  /// more than six fraction digits.
  std::vector<std::string> nanos;
  /// CSV: what the file's bytes may hold (time_texts), once looked at.
  std::optional<TimeTexts> texts;
  /// CSV: the columns without a dtype whose texts are datetimes in forms
  /// that DuckDB reads (TextTyping::Kind::Engine), which it types; the other
  /// columns are read as texts and typed by the reader.
  std::vector<std::string> engine_typed;
  /// CSV: columns whose texts DuckDB was left to type and could not read:
  /// they stay texts (String), as any column holding a text of no type.
  std::vector<std::string> texts_kept;
  /// CSV: the columns of `engine_typed` whose texts carry a zone: they hold
  /// instants, Datetimes in UTC wherever their zoned texts stand.
  std::vector<std::string> zoned;
  /// CSV: the columns of `engine_typed` holding a UTC offset that no zone
  /// has: their reading refuses it (or drops its row with ignore_errors),
  /// where another text DuckDB cannot read keeps a column texts.
  std::vector<std::string> refusing;
  /// CSV: the plan that read every column but `engine_typed` as texts,
  /// before DuckDB was left to type those (nothing when none is).
  std::shared_ptr<const ReadPlan> texts_plan;
  /// CSV: the rows that plan read: DuckDB drops a row whose text it cannot
  /// type under ignore_errors.
  std::size_t texts_plan_rows = 0;
  /// CSV: whether the columns read as texts are typed as their chunks come
  /// (typing_reader), rather than kept as texts and typed whole. Rows that a
  /// dtype's conversion drops under ignore_errors must not count in another
  /// column's type: such a read is made again with the texts kept.
  bool typed_as_read = true;
  /// CSV: whether the dtypes that exact_sql_function serves convert their
  /// columns in the statement: cleared to read them as texts again, when a
  /// text does not read, for the line it stands on and ignore_errors.
  bool exact_in_sql = true;
  /// CSV: whether DuckDB skips lines it cannot read (as with ignore_errors):
  /// set when the first such line lies past the rows n_rows asks for.
  bool lines_past_rows_skipped = false;
  /// CSV: whether DuckDB reads the rows in buffers large enough for any
  /// line it reads (csv_buffer_size): set when a record is longer than the
  /// smaller buffers that share a file of short lines among more threads.
  bool long_records = false;
  /// CSV: the copy of the file DuckDB reads in its place, if any (CsvView).
  std::shared_ptr<const CsvView> view;
  /// CSV: whether the read finds the types of the columns typed from their
  /// texts and keeps none of their values (settle_scan).
  bool types_only = false;
  /// CSV: the types the texts of the file (within n_rows) call for, by
  /// column, once a read of every row found them: what later reads of the
  /// plan (filtered, or of some columns) convert the texts to.
  std::optional<WantedTypes> text_types;
  /// CSV: the columns of text_types whose texts DuckDB's reader converts to
  /// their type exactly as the reader does (whole numbers, flags, finite
  /// reals within a double's range, each without blanks around it): later
  /// reads have DuckDB read them as that type.
  std::vector<std::string> sql_converted;
};

/// Whether DuckDB reads column `name` of a CSV plan as its found type
/// (ReadPlan::sql_converted), rather than as texts the reader types.
bool read_natively(const ReadPlan& plan, const std::string& name);

/// The source of a CSV plan: its options, names and dtypes, the columns
/// without a dtype read as texts but for those DuckDB types.
Query plan_source(const ReadPlan& plan);
/// Whether column `name` of a CSV plan is read as texts and typed by the
/// reader (no dtype, not engine-typed).
bool typed_from_texts(const ReadPlan& plan, const std::string& name);
/// Whether a dtype of a CSV plan asks for column `name` as a type that the
/// reader converts from its texts (converted_strictly), the type if so.
const frame::DataType* strict_dtype(const ReadPlan& plan, const std::string& name);
/// `schema` without the columns whose SQL values are texts the reader types
/// afterwards: what conditions may be translated on. The columns DuckDB
/// reads as their found types (read_natively) stay. Nothing for a plan whose
/// row limit counts the rows that dtypes keep under ignore_errors.
frame::FrameSchema sql_typed_schema(const ReadPlan& plan, const frame::FrameSchema& schema);
/// A scan's plan settled on its file, and the schema it gives.
struct SettledScan {
  ReadPlan plan;
  frame::FrameSchema schema;
};
/// The plan of a scan settled on its file as it is, and its schema. A CSV
/// plan has its names settled and its text types found (text_types): the
/// file is read once whole, unless this version of the file was settled
/// before with the same options (the last few files are remembered).
SettledScan settle_scan(ReadPlan plan);
/// What a scan expects of its CSV file before it types every text: the plan
/// with its names settled, the types the texts of the file's first rows
/// call for, and the version of the file looked at.
struct ExpectedScan {
  ReadPlan plan;
  frame::FrameSchema schema;
  FileVersion version;
  /// The texts of every row of the file (String columns, named as the file
  /// names them), when it is small and the first rows read were all its rows.
  std::shared_ptr<const frame::DataFrame> texts;
};
/// The expectation of a CSV plan that reads every column from its texts and
/// asks for every row (no dtype, column list, row limit or ignore_errors);
/// nothing for another plan, or when DuckDB fails to read the file.
std::optional<ExpectedScan> expect_scan(const ReadPlan& planned);
/// The columns `columns` of the rows of `scan`'s file for which every one of
/// `predicates` holds, from `texts`, the texts of every row that expect_scan
/// kept (ExpectedScan::texts): the columns `checked` (as read_expecting's)
/// typed as a read of the whole file types them. Nothing when a checked
/// column's texts call for another type than expected.
std::optional<frame::DataFrame> read_from_texts(const ExpectedScan& scan, const frame::DataFrame& texts,
                                                const std::vector<std::string>& columns,
                                                const std::vector<frame::Expr>& predicates,
                                                const std::vector<std::string>& checked);
/// The names that the statement of read_expecting gives the columns
/// `checked`, read as their expected types: names of its own, which no
/// column of a file can take from them.
SqlNames expected_sql_names(const std::vector<std::string>& checked);
/// The columns `columns` of the rows of `scan`'s file for which every one of
/// `conditions` (translated on the expected types of the columns `compared`,
/// those their roots name, under expected_sql_names) holds, read in one pass
/// that also types every text of the columns `checked` (every column the
/// scan's plan names, which holds `columns` and `compared`). Nothing when a checked column's texts
/// call for another type than expected (or for one the pass does not read:
/// dates and times), when DuckDB fails, or when the file changed since it
/// was looked at: the scan then types the file first.
std::optional<frame::DataFrame> read_expecting(const ExpectedScan& scan, const std::vector<std::string>& columns,
                                               const std::vector<std::string>& compared,
                                               const std::vector<std::string>& conditions,
                                               const std::vector<Param>& condition_params,
                                               const std::vector<std::string>& checked);
/// Makes the functions the statements of reads call known to the shared
/// databases, once; called before a read connects.
void add_read_functions();

/// Forgets the types found for the file at `path` (a local_path): it was
/// rewritten without its version changing (within one tick of the clock, at
/// the same size), and is to be typed again.
void forget_found_types(const std::string& path);

/// The plan of read_csv / scan_csv and of read_parquet / scan_parquet
/// (the Parquet plan reads the file's schema metadata).
ReadPlan csv_plan(const std::filesystem::path& source, const CsvReadOptions& options);
ReadPlan parquet_plan(const std::filesystem::path& source, const ParquetReadOptions& options);

/// A CSV plan with the file's column names settled: DuckDB's names
/// `duck_names` (those of its `SELECT *`; described when not given), with
/// the names DuckDB changed given back as the file spells them; when DuckDB
/// may have changed one, or cannot name the columns at all (its names for
/// the header clash), the header is read and DuckDB is told the names.
/// Refuses a header that names two columns alike and columns or dtypes
/// naming a column the file lacks (ValueError).
ReadPlan settle_names(ReadPlan plan, const std::optional<std::vector<std::string>>& duck_names = std::nullopt);
/// The file's name of the column DuckDB names `engine_name` by itself, for a
/// plan whose names settle_names settled.
std::string engine_column(const ReadPlan& plan, const std::string& engine_name);
/// A CSV plan settled on `schema`, what its `SELECT *` gives before: the
/// names (settle_names, when not yet settled), and the types DuckDB detects
/// that would not give the file's values back:
///   - DuckDB's CSV sniffer also takes yes/no and t/f (any case) for flags,
///     which would turn labels such as "Yes"/"No" into true/false. Columns
///     read as flags without a dtype, whose texts in the first rows (as many
///     as the sniffer reads, within the row limit) are not only true and
///     false (any case), are read as String.
///   - DuckDB reads datetimes and times in microseconds, dropping further
///     digits. Datetime (naive or zoned) and Time columns without a dtype
///     that hold a value with more than six fraction digits (in any row
///     within the row limit) are read in nanoseconds; a value with a digit
///     other than 0 past the ninth is refused (FileEngineError of kind
///     Parse), naming the column, in these columns and in those a dtype
///     asks to read in nanoseconds (Time, Datetime in "ns").
///   - DuckDB's TIMESTAMP drops a datetime's UTC offset, and it and
///     TIMESTAMP_NS refuse a zone name. Columns read so without a dtype
///     (naive datetimes in the rows DuckDB chose the type on, also those
///     read in nanoseconds for their fractions) whose texts hold a zone (an
///     offset or a zone name) in any row, past the row limit too, are read
///     as the instants in UTC, converted by the statement
///     (converted_in_sql). They keep their naive frame type, but for a zone
///     in the rows DuckDB chose the type on (which it finds naive only for
///     "... UTC"): such a column is zoned in UTC, as DuckDB finds one of "Z"
///     or "+00".
///   - DuckDB's CSV reader makes a text that is no datetime a null in a
///     column it found zoned, shifts a datetime by an offset that no zone
///     has, and reads a text without a zone in the zone an earlier text
///     named. Such columns without a dtype are read through the statement's
///     conversion, which refuses the text (or drops its row with
///     ignore_errors); with `read`, the rows the plan gave, only those
///     holding a null, unless the file's bytes hold a zone name or such an
///     offset.
ReadPlan settle_csv(ReadPlan plan, const frame::FrameSchema& schema, const frame::DataFrame* read = nullptr);
/// A CSV plan whose columns that dtypes ask to read as Datetime are read so
/// that every unit, naive or zoned, reads a text alike, as a column without
/// a dtype does; settled before the file is read (its names settled):
///   - A column whose texts hold a zone (a UTC offset or a zone name), in
///     any row, past the row limit too (DuckDB converts a few rows past it,
///     and its TIMESTAMP types would refuse a zone name), is read as the
///     instants in UTC (converted_in_sql), naive or zoned.
///   - When DuckDB reads the file's datetimes in a form it found them
///     written in (day first, say), which it does for TIMESTAMP only, the
///     other columns are read as TIMESTAMP too (but those of nanoseconds
///     whose fractions have more than six digits), then given the unit and
///     zone asked for.
ReadPlan settle_asked_datetimes(ReadPlan plan);

/// The conditions given to run_plan were translated on types that the file
/// no longer holds (rewritten unnoticed, its version as it was): the scan
/// that made them is to plan its file again.
struct StaleConditions {};

/// Runs `plan`: `columns` (a subset of the plan's columns, all when unset)
/// of the rows passing `conditions` (SQL from translate_predicate with its
/// parameters). A CSV plan that is not settled is settled on the result
/// (read again when a column becomes text); only a settled plan takes
/// conditions.
frame::DataFrame run_plan(const ReadPlan& plan, const std::optional<std::vector<std::string>>& columns,
                          const std::vector<std::string>& conditions, const std::vector<Param>& condition_params);
/// The schema run_plan gives without a column subset, found without reading rows.
frame::FrameSchema plan_schema(const ReadPlan& plan);

// ---- CSV failures in the library's terms ----

/// The read_csv call of `options` without type detection: every one of
/// `columns` fields a text. Its failures name the first malformed line.
Query csv_strict_source(const std::string& path, const CsvReadOptions& options, std::size_t columns,
                        const CsvView* view = nullptr);
/// The sniff_csv call of `options`: the dialect DuckDB finds for the file.
Query csv_sniff_source(const std::string& path, const CsvReadOptions& options, const CsvView* view = nullptr);
/// The number of fields of the first record of a CSV file (the header when
/// it has one), or nothing when it cannot be told (a UTF-16 file, no record).
std::optional<std::size_t> csv_first_record_fields(const std::string& path, const CsvReadOptions& options);
/// The line (from 1) on which data record `record` (from 0, after the
/// header) of a CSV file of `columns` fields starts, or nothing when it
/// cannot be told (a UTF-16 file, rows dropped with ignore_errors, a file
/// with fewer records).
std::optional<std::size_t> csv_record_line(const std::string& path, const CsvReadOptions& options,
                                           std::size_t columns, std::size_t record);
/// The line (from 1) on which the first record of the CSV file of `plan`
/// starts that splits into another number of fields than the first, if any.
std::optional<std::size_t> first_unlike_record_line(const ReadPlan& plan);
/// The line (from 1) of the CSV file of `plan` on which DuckDB's failure
/// `e` to read it says it cannot be read, if it says.
std::optional<std::size_t> csv_failure_line(const duck::Error& e, const ReadPlan& plan);
/// Refuses, as FileEngineError of kind Parse, a CSV file that `options`
/// cannot read as it is, before DuckDB sees it: a UTF-16 file read as UTF-8
/// or Latin-1 (DuckDB reads it as text with zero bytes, or fails to find its
/// fields), a big-endian UTF-16 file (DuckDB reads little-endian only),
/// skip_rows at or past the end, a blank line where the header is expected
/// (DuckDB would read the names under it as data), a file with a header of
/// comment and blank lines alone (empty: DuckDB would make up a column for
/// it) and a header holding a NUL byte (no column name holds one: DuckDB
/// cuts the name there).
void check_csv_start(const std::string& path, const CsvReadOptions& options);
/// What the bytes of the file at `path` may hold.
TimeTexts time_texts(const std::string& path);
/// The line (from 1) of the first byte sequence that is not UTF-8, if any.
std::optional<std::size_t> first_non_utf8_line(const std::string& path);
/// Whether the file at `path` holds the byte `byte` (looked for until met).
bool holds_byte(const std::string& path, char byte);

/// The FileEngineError of kind Parse for DuckDB's failure `e` to read the
/// CSV file of `plan`: the file, the line, the cause and the options that
/// help, in the library's terms. Other failures as rethrow_engine_failure.
[[noreturn]] void rethrow_csv_failure(const duck::Error& e, const ReadPlan& plan);
/// The FileEngineError of kind Parse for text `text` of column `column`,
/// in data row `row` (from 0, the file's rows in order), which does not
/// read as `dtype`, naming its line.
[[noreturn]] void throw_unread_text(const ReadPlan& plan, const std::string& column, std::size_t row,
                                    std::string_view text, const frame::DataType& dtype);
/// The FileEngineError of kind Parse for an infinity marker met in column
/// `e.column()` of the CSV file of `plan`, naming its line.
[[noreturn]] void throw_csv_infinity(duck::Connection& con, const ReadPlan& plan, const InfiniteValue& e);

}  // namespace oru::engine::io::detail
