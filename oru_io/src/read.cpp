// The three readers: ReadStat's parser callbacks fill a Table, its Metadata and
// the FileInfo.

#include <readstat.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "oru_io/oru_io.hpp"
#include "text.hpp"

namespace oru_io {
namespace {

namespace fs = std::filesystem;

// Selects the ReadStat parser to run. The callbacks also branch on it for details that only one
// format has, such as SPSS missing ranges or Stata label fields.
enum class InFormat { Sas7bdat, Xport, Sav, Dta };

const char* family_name(InFormat f) {
  switch (f) {
    case InFormat::Sas7bdat:
    case InFormat::Xport: return "SAS";
    case InFormat::Sav: return "SPSS";
    case InFormat::Dta: return "Stata";
  }
  return "";
}

// Takes a null pointer as an empty text. Unlike Reader::text it does not check for UTF-8 and so
// cannot fail the read, which suits encoding names and ReadStat's own messages.
std::string text_or_empty(const char* s) { return s ? std::string(s) : std::string(); }

// Lets unique_ptr free the parser on every way out of read_file, exceptions included.
struct ParserDeleter {
  void operator()(readstat_parser_t* p) const noexcept { readstat_parser_free(p); }
};

// Everything one parse builds. ReadStat is C: nothing may be thrown through
// it, so each callback catches, keeps the exception and asks ReadStat to stop.
struct Reader {
  InFormat format;
  std::string path;
  // Caps what the header's counts may reserve, and tells file_ends where the tail begins.
  std::uintmax_t file_size = 0;
  bool keep_values = true;  // false for a row limit of 0: ReadStat reads 0 as "no limit"
  // Computed by on_metadata and used by on_variable. Stays 0 when the header gives no positive row
  // count or no values are kept.
  std::size_t rows_to_reserve = 0;
  std::string legacy_encoding = "WINDOWS-1252";  // of Stata files before release 14
  ReadResult result;
  // Filled by on_value_label under each set's name and joined to the variables only after the
  // parse, so a set may arrive before or after the variables that name it.
  std::unordered_map<std::string, ValueLabels> label_sets;
  std::string messages;
  // Set by guarded and rethrown by read_file once the parser has returned.
  std::exception_ptr failure;

  // Texts leave oru_io as UTF-8. A file whose texts are in another character
  // set that it does not declare needs the caller to name it.
  std::string text(const char* s) const { return text(s ? std::string_view(s) : std::string_view()); }
  std::string text(std::string_view s) const {
    std::string out(s);
    if (!detail::is_valid_utf8(out)) {
      corrupt("a text is not valid UTF-8; give the file's encoding (such as \"WINDOWS-1252\")");
    }
    return out;
  }

  // Being noreturn, it can end a function that must return a value, as storage_type does. Inside a
  // callback the exception travels no further than guarded.
  [[noreturn]] void corrupt(const std::string& what) const {
    throw Error(ErrorKind::ParseFailed,
                std::string("cannot read ") + family_name(format) + " file '" + path + "': " + what, path);
  }
};

// Runs a callback's body on the Reader that read_file gave the parser as its context. An exception
// is stored and turned into an abort code; read_file looks for the stored one before ReadStat's
// return code, so the caller gets the specific error and not a general "aborted".
template <class F>
int guarded(void* ctx, F&& f) noexcept {
  auto* r = static_cast<Reader*>(ctx);
  try {
    f(*r);
    return READSTAT_HANDLER_OK;
  } catch (...) {
    r->failure = std::current_exception();
    return READSTAT_HANDLER_ABORT;
  }
}

// Has to run before the variables and values arrive: dta_label_name and the strL branch of
// on_value depend on format_version, and on_variable on rows_to_reserve.
int on_metadata(readstat_metadata_t* m, void* ctx) {
  return guarded(ctx, [m](Reader& r) {
    FileInfo& info = r.result.file_info;
    info.format_version = readstat_get_file_format_version(m);
    info.file_label = r.text(readstat_get_file_label(m));
    info.table_name = r.text(readstat_get_table_name(m));
    info.encoding = text_or_empty(readstat_get_file_encoding(m));
    info.creation_time = static_cast<std::int64_t>(readstat_get_creation_time(m));
    info.modified_time = static_cast<std::int64_t>(readstat_get_modified_time(m));
    info.is_64bit = readstat_get_file_format_is_64bit(m) != 0;
    switch (readstat_get_compression(m)) {
      case READSTAT_COMPRESS_ROWS: info.compression = Compression::Rows; break;
      case READSTAT_COMPRESS_BINARY: info.compression = Compression::Binary; break;
      default: info.compression = Compression::None; break;
    }
    switch (readstat_get_endianness(m)) {
      case READSTAT_ENDIAN_LITTLE: info.endianness = Endianness::Little; break;
      case READSTAT_ENDIAN_BIG: info.endianness = Endianness::Big; break;
      default: info.endianness = Endianness::Unknown; break;
    }
    // The header's counts are not trusted beyond what the file could hold.
    const int vars = readstat_get_var_count(m);
    if (vars > 0) {
      // A header claiming 30,000 variables in a 2,000-byte file reserves 2,000 entries. This is no
      // limit on what is read: the vectors still grow if more variables arrive.
      const auto n = static_cast<std::size_t>(std::min<std::uintmax_t>(static_cast<std::uintmax_t>(vars), r.file_size));
      r.result.data.columns.reserve(n);
      r.result.metadata.variables.reserve(n);
    }
    const int rows = readstat_get_row_count(m);
    if (rows > 0 && r.keep_values) {
      // With 1,000 bytes, 10 variables and a claim of 2,000,000 rows this gives 1000 / 10 + 1 =
      // 101 rows to reserve per column. The max keeps a count of zero or below from being used as
      // the divisor. Columns that need more rows grow as usual.
      const std::uintmax_t per_column = r.file_size / static_cast<std::uintmax_t>(std::max(vars, 1)) + 1;
      r.rows_to_reserve =
          static_cast<std::size_t>(std::min<std::uintmax_t>(static_cast<std::uintmax_t>(rows), per_column));
    }
  });
}

// Notes keep their order of arrival. One that is not valid UTF-8 stops the whole parse.
int on_note(int, const char* note, void* ctx) {
  return guarded(ctx, [note](Reader& r) { r.result.file_info.notes.push_back(r.text(note)); });
}

StorageType storage_type(const Reader& r, readstat_variable_t* v) {
  switch (readstat_variable_get_type(v)) {
    case READSTAT_TYPE_INT8: return StorageType::Int8;
    case READSTAT_TYPE_INT16: return StorageType::Int16;
    case READSTAT_TYPE_INT32: return StorageType::Int32;
    case READSTAT_TYPE_FLOAT: return StorageType::Float;
    case READSTAT_TYPE_DOUBLE: return StorageType::Double;
    case READSTAT_TYPE_STRING_REF: return StorageType::LongString;
    case READSTAT_TYPE_STRING:
      // ReadStat hands Stata strL columns over as texts of no fixed width.
      return r.format == InFormat::Dta && readstat_variable_get_storage_width(v) == 0 ? StorageType::LongString
                                                                                      : StorageType::String;
  }
  r.corrupt("a variable has an unknown type");
}

// Gives value-label keys and the bounds of SPSS missing ranges one common form. The tag is tested
// first, since the switch on the type would otherwise turn a tagged missing value into a plain
// number and lose its tag.
Code value_code(const Reader& r, readstat_value_t value) {
  if (readstat_value_is_tagged_missing(value)) return MissingTag{readstat_value_tag(value)};
  switch (readstat_value_type(value)) {
    case READSTAT_TYPE_STRING:
    case READSTAT_TYPE_STRING_REF: return r.text(readstat_string_value(value));
    case READSTAT_TYPE_INT8:
    case READSTAT_TYPE_INT16:
    // A double holds every 32-bit integer exactly, so the detour through one changes no code.
    case READSTAT_TYPE_INT32: return static_cast<std::int64_t>(readstat_double_value(value));
    case READSTAT_TYPE_FLOAT:
    case READSTAT_TYPE_DOUBLE: break;
  }
  return detail::numeric_code(readstat_double_value(value));
}

// The value-label name of a Stata variable, which ReadStat hands over as it
// sits in the file: a field of 9, 33 or 129 bytes, by the file's format, that
// need not end with a zero byte. Nothing past the field is read.
std::string_view dta_label_name(const Reader& r, const char* field) {
  // Relies on on_metadata having stored the version. A version 117 file has a 33-byte field; if no
  // zero byte is found in it, std::find returns its end and all 33 bytes form the name. The view
  // points into the caller's buffer, so on_variable copies it through Reader::text at once.
  const std::int64_t version = r.result.file_info.format_version;
  const std::size_t width = version >= 118 ? 129 : version >= 110 ? 33 : 9;
  return {field, static_cast<std::size_t>(std::find(field, field + width, '\0') - field)};
}

// Builds one Column and one Variable and appends both at the end, so that position k in the data
// and position k in the metadata describe the same variable.
int on_variable(int index, readstat_variable_t* v, const char* val_labels, void* ctx) {
  return guarded(ctx, [&](Reader& r) {
    Table& table = r.result.data;
    // on_value finds a column by its variable index, so variable k must become element k. With two
    // columns present only index 2 is accepted; a repeated or skipped index ends the read.
    if (index < 0 || static_cast<std::size_t>(index) != table.columns.size()) {
      r.corrupt("variable " + std::to_string(index) + " arrives out of order");
    }
    Column col;
    col.name = r.text(readstat_variable_get_name(v));
    col.type = storage_type(r, v);
    col.format = r.text(readstat_variable_get_format(v));
    // XPORT keeps a format as its name, width and decimals, and ReadStat
    // joins them without the period that ends the name and width of a SAS
    // format ("DATE9" for DATE9.). The period is put back; a format with
    // decimals has it already.
    if (r.format == InFormat::Xport && !col.format.empty() && col.format.find('.') == std::string::npos) {
      col.format += '.';
    }
    col.storage_width = readstat_variable_get_storage_width(v);
    Variable var;
    var.name = col.name;
    var.label = r.text(readstat_variable_get_label(v));

    // Display width, measure, alignment and declared missing values are taken over for SPSS files
    // only. Elsewhere these fields keep their defaults, as they do here for a measure or alignment
    // that matches no case.
    if (r.format == InFormat::Sav) {
      col.display_width = readstat_variable_get_display_width(v);
      switch (readstat_variable_get_measure(v)) {
        case READSTAT_MEASURE_NOMINAL: col.measure = Measure::Nominal; break;
        case READSTAT_MEASURE_ORDINAL: col.measure = Measure::Ordinal; break;
        case READSTAT_MEASURE_SCALE: col.measure = Measure::Scale; break;
        default: break;
      }
      switch (readstat_variable_get_alignment(v)) {
        case READSTAT_ALIGNMENT_LEFT: col.alignment = Alignment::Left; break;
        case READSTAT_ALIGNMENT_CENTER: col.alignment = Alignment::Center; break;
        case READSTAT_ALIGNMENT_RIGHT: col.alignment = Alignment::Right; break;
        default: break;
      }
      const int ranges = readstat_variable_get_missing_ranges_count(v);
      if (ranges < 0 || ranges > 32)
        r.corrupt("variable '" + col.name + "' declares " + std::to_string(ranges) + " missing values");
      for (int k = 0; k < ranges; ++k) {
        var.missing.push_back(MissingRange{value_code(r, readstat_variable_get_missing_range_lo(v, k)),
                                           value_code(r, readstat_variable_get_missing_range_hi(v, k))});
      }
    }
    // SAS readers pass the variable's format name here, which names a format
    // catalog entry rather than labels inside this file.
    if (val_labels && *val_labels && (r.format == InFormat::Sav || r.format == InFormat::Dta)) {
      var.label_set = r.format == InFormat::Dta ? r.text(dta_label_name(r, val_labels)) : r.text(val_labels);
    }
    // Only the vector that the column's type uses gets memory; the other stays empty, as
    // Table::validate demands.
    if (col.is_numeric()) {
      col.numbers.reserve(r.rows_to_reserve);
    } else {
      col.strings.reserve(r.rows_to_reserve);
    }
    table.columns.push_back(std::move(col));
    r.result.metadata.variables.push_back(std::move(var));
  });
}

// Appends one cell to its column. No separate row counter is kept: the column's size before the
// append is the row number.
int on_value(int obs_index, readstat_variable_t* v, readstat_value_t value, void* ctx) {
  return guarded(ctx, [&](Reader& r) {
    // For a row limit of 0 the parser was given no limit and still delivers values. Dropping them
    // leaves each column with its description and no rows.
    if (!r.keep_values) return;
    Table& table = r.result.data;
    const int index = readstat_variable_get_index(v);
    if (index < 0 || static_cast<std::size_t>(index) >= table.columns.size()) {
      r.corrupt("a value belongs to no declared variable");
    }
    Column& col = table.columns[static_cast<std::size_t>(index)];
    const std::size_t row = col.size();
    // A column holding three values accepts only row 3 next, so a repeated or skipped cell is
    // refused. Rows must count from 0 here even when a row offset is set.
    if (obs_index < 0 || static_cast<std::size_t>(obs_index) != row) {
      r.corrupt("row " + std::to_string(obs_index) + " of variable '" + col.name + "' arrives out of order");
    }
    const bool text_value = readstat_value_type_class(value) == READSTAT_TYPE_CLASS_STRING;
    // The two flags must differ. Equal flags mean either a text for a numeric column or a number
    // for a text column, and the cell would land in the wrong vector.
    if (text_value == col.is_numeric()) {
      r.corrupt("variable '" + col.name + "' holds a value of another type in row " + std::to_string(row));
    }
    Missing m;
    // The first match decides, so a cell gets a single kind. Declared missing values are asked
    // about only for SPSS, the one format whose ranges on_variable takes over.
    if (readstat_value_is_tagged_missing(value)) {
      m = Missing{MissingKind::Tagged, readstat_value_tag(value)};
    } else if (readstat_value_is_system_missing(value)) {
      m = Missing{MissingKind::System, 0};
    } else if (r.format == InFormat::Sav && readstat_value_is_defined_missing(value, v)) {
      m = Missing{MissingKind::User, 0};
    }
    if (col.is_numeric()) {
      // A user-missing number keeps its value: 99 declared missing is stored as 99 with a User
      // flag, so it can still be matched to its label. System and tagged missing values have no
      // number to keep and become NaN.
      const bool empty = m.kind == MissingKind::System || m.kind == MissingKind::Tagged;
      col.numbers.push_back(empty ? std::numeric_limits<double>::quiet_NaN() : readstat_double_value(value));
    } else if (col.type == StorageType::LongString && r.result.file_info.format_version < 118) {
      // ReadStat converts str# texts of Stata files before release 14 from
      // their character set but hands strL texts over as stored.
      const char* raw = readstat_string_value(value);
      // A null text is converted as an empty one. The result is checked for UTF-8 as well, since
      // this branch bypasses Reader::text, which checks the other texts.
      auto converted = detail::convert_text(raw ? raw : "", r.legacy_encoding.c_str(), "UTF-8");
      if (!converted || !detail::is_valid_utf8(*converted)) {
        r.corrupt("a long text of variable '" + col.name + "' is not valid " + r.legacy_encoding +
                  "; give the file's encoding");
      }
      col.strings.push_back(std::move(*converted));
    } else {
      col.strings.push_back(r.text(readstat_string_value(value)));
    }
    // Flags begin with a column's first missing value. If rows 0 to 2 are present and row 3 is
    // missing, resize(3) adds three default flags and row 3's follows. From then on each row adds
    // one, keeping flags and rows equal in number. A column with nothing missing keeps an empty
    // vector.
    if (m.kind != MissingKind::None || !col.missing.empty()) {
      col.missing.resize(row);  // no-op once the flags have started
      col.missing.push_back(m);
    }
  });
}

int on_value_label(const char* set, readstat_value_t value, const char* label, void* ctx) {
  return guarded(ctx, [&](Reader& r) {
    // The first label of a set creates its entry. Labels stay in order of arrival, and a code that
    // comes twice is kept twice.
    r.label_sets[r.text(set)].push_back(ValueLabel{value_code(r, value), r.text(label)});
  });
}

// Only collects: the parse goes on, and the texts are shown if it ends with an error code.
// Trailing newlines and spaces are cut so that "bad header\n" and "row 3" join as "bad header; row
// 3"; a message of nothing else is dropped.
void on_error(const char* message, void* ctx) {
  auto* r = static_cast<Reader*>(ctx);
  try {
    std::string m = text_or_empty(message);
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    if (m.empty()) return;
    if (!r->messages.empty()) r->messages += "; ";
    r->messages += m;
  } catch (...) {  // a message lost to memory exhaustion is no reason to crash
  }
}

// Codes not listed, among them failed reads and seeks, count as ParseFailed. Aborts caused by a
// callback's exception do not get here, because read_file rethrows that exception first.
ErrorKind read_error_kind(readstat_error_t e) {
  switch (e) {
    case READSTAT_ERROR_OPEN: return ErrorKind::OpenFailed;
    case READSTAT_ERROR_UNSUPPORTED_COMPRESSION:
    case READSTAT_ERROR_UNSUPPORTED_CHARSET:
    case READSTAT_ERROR_UNSUPPORTED_FILE_FORMAT_VERSION: return ErrorKind::Unsupported;
    default: return ErrorKind::ParseFailed;
  }
}

// The first and last bytes of a file, as far as it has them.
struct FileEnds {
  std::string head;
  std::string tail;
};

// The head is read from a file of any size, the tail only if the file has at least n bytes; below
// that it stays empty and matches no ending. In a file shorter than 2n the two overlap. A file
// that cannot be opened gives two empty texts.
FileEnds file_ends(const std::string& path, std::uintmax_t size, std::size_t n) {
  FileEnds ends;
  std::ifstream in(path, std::ios::binary);
  const std::size_t take = static_cast<std::size_t>(std::min<std::uintmax_t>(size, n));
  ends.head.resize(take);
  in.read(ends.head.data(), static_cast<std::streamsize>(take));
  // Cuts the text to the bytes really read; the rest would be zero bytes put there by resize.
  ends.head.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  if (size >= n) {
    // A short first read leaves the stream in a failed state, in which seekg and the second read
    // would do nothing.
    in.clear();
    in.seekg(static_cast<std::streamoff>(size - n));
    ends.tail.resize(n);
    in.read(ends.tail.data(), static_cast<std::streamsize>(n));
    ends.tail.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  }
  return ends;
}

// A file of another format can reach ReadStat's parser as a file of an
// unknown version; it is told apart by its first bytes. ReadStat also accepts
// some cut-off files without complaint: a dta file missing its value labels,
// or an XPORT file ending inside a row. Both formats have a fixed ending that
// such a file lacks.
void check_signature_and_end(Reader& r, InFormat format) {
  static constexpr std::string_view kDtaOpen = "<stata_dta>";
  static constexpr std::string_view kDtaClose = "</stata_dta>";
  // The closing tag's 12 bytes also suffice for the 11-byte opening tag and the shorter signatures
  // below, so one read at each end serves all formats.
  const FileEnds ends = file_ends(r.path, r.file_size, kDtaClose.size());
  if (format == InFormat::Dta) {
    const bool xml = ends.head.starts_with(kDtaOpen);
    // dta files before release 13 start with their format number, 102 to 115.
    const bool old = !ends.head.empty() && static_cast<unsigned char>(ends.head[0]) >= 102 &&
                     static_cast<unsigned char>(ends.head[0]) <= 115;
    // The older layout is recognised by its first byte alone: 114 passes, while the letter P (80)
    // does not. It has no closing tag, so the ending is checked for the tagged layout only. An
    // empty file fails both tests.
    if (!xml && !old) r.corrupt("it is not a Stata file");
    if (xml && ends.tail != kDtaClose) r.corrupt("the file is truncated");
  } else if (format == InFormat::Sav) {
    if (!ends.head.starts_with("$FL2") && !ends.head.starts_with("$FL3")) r.corrupt("it is not an SPSS system file");
  } else if (format == InFormat::Xport && r.file_size % 80 != 0) {
    // A file of 1,650 bytes is 20 records and 50 bytes over, so it is refused. One that ends on a
    // record boundary is left to the parser.
    r.corrupt("the file is truncated (XPORT files are made of 80-byte records)");
  }
}

// XPORT files, v5 and v8, open with this record; sas7bdat files with a binary magic number.
bool looks_like_xport(const Reader& r) {
  static constexpr std::string_view kXportStart = "HEADER RECORD*******LIB";
  return file_ends(r.path, r.file_size, kXportStart.size()).head == kXportStart;
}

// The public readers all end here. The path and signature are checked first, then the parser is
// set up and run, and its callbacks fill r. Only after the errors are sorted out and the row
// counts agree are labels attached and the file's description completed, so a failed read returns
// no partial table.
ReadResult read_file(InFormat format, const std::string& path, const ReadOptions& options) {
  Reader r;
  r.format = format;
  r.path = path;
  // Stays right if the format changes to Xport below, as both SAS formats share one family name.
  const std::string what = std::string("cannot read ") + family_name(format) + " file '" + path + "': ";

  // The overloads taking an error_code keep std::filesystem from throwing its own exceptions, so
  // that callers see Error with a kind and the path.
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (!fs::exists(st)) throw Error(ErrorKind::NotFound, what + "no such file", path);
  if (fs::is_directory(st)) throw Error(ErrorKind::OpenFailed, what + "it is a folder", path);
  r.file_size = fs::file_size(path, ec);
  if (ec) throw Error(ErrorKind::OpenFailed, what + ec.message(), path);

  // Both copies change together: r.format steers the callbacks, the local one picks the parser.
  // This has to come before the signature check, which applies the 80-byte rule to Xport only.
  if (format == InFormat::Sas7bdat && looks_like_xport(r)) r.format = format = InFormat::Xport;
  check_signature_and_end(r, format);

  std::unique_ptr<readstat_parser_t, ParserDeleter> parser(readstat_parser_init());
  if (!parser) throw std::bad_alloc();
  readstat_parser_t* p = parser.get();
  readstat_set_metadata_handler(p, on_metadata);
  readstat_set_note_handler(p, on_note);
  readstat_set_variable_handler(p, on_variable);
  readstat_set_value_handler(p, on_value);
  readstat_set_value_label_handler(p, on_value_label);
  readstat_set_error_handler(p, on_error);

  // ReadStat takes both numbers as long. An oversized offset is refused because a smaller one
  // would return other rows; an oversized limit can be lowered, as it still exceeds what a file is
  // likely to hold.
  constexpr auto kLongMax = static_cast<std::size_t>(std::numeric_limits<long>::max());
  if (options.row_offset > kLongMax)
    throw Error(ErrorKind::InvalidArgument, what + "the row offset is too large", path);
  if (options.row_offset > 0) readstat_set_row_offset(p, static_cast<long>(options.row_offset));
  if (options.row_limit) {
    if (*options.row_limit == 0) {
      r.keep_values = false;
    } else {
      readstat_set_row_limit(p, static_cast<long>(std::min(*options.row_limit, kLongMax)));
    }
  }
  // The named encoding serves twice: ReadStat converts with it, and on_value uses it for the strL
  // texts that ReadStat leaves unconverted. An empty name counts as none given.
  if (options.encoding && !options.encoding->empty()) {
    readstat_set_file_character_encoding(p, options.encoding->c_str());
    r.legacy_encoding = *options.encoding;
  }

  readstat_error_t rc = READSTAT_OK;
  // All callbacks run inside this call and receive the address of r, which therefore must not move
  // until the parser returns.
  switch (format) {
    case InFormat::Sas7bdat: rc = readstat_parse_sas7bdat(p, path.c_str(), &r); break;
    case InFormat::Xport: rc = readstat_parse_xport(p, path.c_str(), &r); break;
    case InFormat::Sav: rc = readstat_parse_sav(p, path.c_str(), &r); break;
    case InFormat::Dta: rc = readstat_parse_dta(p, path.c_str(), &r); break;
  }
  if (r.failure) std::rethrow_exception(r.failure);
  if (rc != READSTAT_OK) {
    std::string message = what;
    // Running out of bytes can mean a cut-off file or one of another format, so the message offers
    // both causes.
    if (rc == READSTAT_ERROR_READ || rc == READSTAT_ERROR_SEEK) {
      message += "the file ends early or is not a " + std::string(family_name(format)) +
                 " file (ReadStat: " + text_or_empty(readstat_error_message(rc)) + ")";
    } else {
      message += text_or_empty(readstat_error_message(rc));
    }
    if (rc == READSTAT_ERROR_UNSUPPORTED_CHARSET && options.encoding && !options.encoding->empty()) {
      message += " ('" + *options.encoding + "')";
    }
    if (!r.messages.empty()) message += " (" + r.messages + ")";
    throw Error(read_error_kind(rc), message, path, static_cast<int>(rc));
  }

  Table& table = r.result.data;
  // on_value checks the order within a column but not that each row reached every column. A parse
  // that stops inside a row could leave columns of 10 and 9 values, which is caught here.
  const std::size_t rows = table.row_count();
  for (const Column& c : table.columns) {
    if (c.size() != rows)
      r.corrupt("variable '" + c.name + "' has " + std::to_string(c.size()) + " rows, not " + std::to_string(rows));
  }
  for (Variable& var : r.result.metadata.variables) {
    if (var.label_set.empty()) continue;
    // Each variable gets its own copy, since several may name the same set. If the file holds no
    // such set, the name stays and the values remain empty.
    const auto it = r.label_sets.find(var.label_set);
    if (it != r.label_sets.end()) var.values = it->second;
  }

  FileInfo& info = r.result.file_info;
  switch (format) {
    case InFormat::Sas7bdat: info.format = "sas7bdat"; break;
    case InFormat::Xport: info.format = "xport"; break;
    case InFormat::Sav: info.format = info.compression == Compression::Binary ? "zsav" : "sav"; break;
    case InFormat::Dta: info.format = "dta"; break;
  }
  // Counts the rows actually kept, not the header's figure: after an offset or a limit it is the
  // size of the returned table.
  info.row_count = static_cast<std::int64_t>(rows);
  info.variable_count = static_cast<std::int64_t>(table.columns.size());
  // A member of a local object is not moved by a plain return, so without std::move the whole
  // table would be copied.
  return std::move(r.result);
}

}  // namespace

// Accepts XPORT files too: Sas7bdat is only the first assumption, which read_file corrects from
// the file's opening bytes.
ReadResult read_sas(const std::string& path, const ReadOptions& options) {
  return read_file(InFormat::Sas7bdat, path, options);
}

ReadResult read_spss(const std::string& path, const ReadOptions& options) {
  return read_file(InFormat::Sav, path, options);
}

ReadResult read_stata(const std::string& path, const ReadOptions& options) {
  return read_file(InFormat::Dta, path, options);
}

}  // namespace oru_io
