// The three writers: a Table and its labels go through ReadStat's writer API
// into a temporary file that replaces the target once complete.

#include <readstat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "oru_io/atomic_file.hpp"
#include "oru_io/oru_io.hpp"
#include "text.hpp"

namespace oru_io {
namespace {

enum class OutFormat { Sas7bdat, Xport5, Xport8, Sav, Zsav, Dta };

bool is_sas(OutFormat f) { return f == OutFormat::Sas7bdat || f == OutFormat::Xport5 || f == OutFormat::Xport8; }
bool is_spss(OutFormat f) { return f == OutFormat::Sav || f == OutFormat::Zsav; }

const char* family_name(OutFormat f) {
  if (is_sas(f)) return "SAS";
  if (is_spss(f)) return "SPSS";
  return "Stata";
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Labels that one column carries into the file.
struct ColumnLabels {
  std::string label;
  const ValueLabels* values = nullptr;
  const std::vector<MissingRange>* missing = nullptr;
};

struct Target {
  OutFormat format = OutFormat::Sav;
  long dta_version = 0;      // dta format number
  bool windows1252 = false;  // dta before 118 stores texts in Windows-1252
};

struct WriterDeleter {
  void operator()(readstat_writer_t* w) const noexcept { readstat_writer_free(w); }
};

// What ReadStat's callbacks see.
struct Sink {
  detail::AtomicFile* file = nullptr;
  std::string messages;
};

ssize_t write_bytes(const void* data, size_t len, void* ctx) {
  auto* sink = static_cast<Sink*>(ctx);
  return sink->file->write(data, len) ? static_cast<ssize_t>(len) : -1;
}

void on_write_error(const char* message, void* ctx) {
  auto* sink = static_cast<Sink*>(ctx);
  try {
    std::string m = message ? message : "";
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    if (m.empty()) return;
    if (!sink->messages.empty()) sink->messages += "; ";
    sink->messages += m;
  } catch (...) {  // a lost message is no reason to crash
  }
}

ErrorKind write_error_kind(readstat_error_t e) {
  switch (e) {
    case READSTAT_ERROR_NAME_BEGINS_WITH_ILLEGAL_CHARACTER:
    case READSTAT_ERROR_NAME_CONTAINS_ILLEGAL_CHARACTER:
    case READSTAT_ERROR_NAME_IS_RESERVED_WORD:
    case READSTAT_ERROR_NAME_IS_TOO_LONG:
    case READSTAT_ERROR_NAME_IS_ZERO_LENGTH:
    case READSTAT_ERROR_STRING_VALUE_IS_TOO_LONG:
    case READSTAT_ERROR_NUMERIC_VALUE_IS_OUT_OF_RANGE:
    case READSTAT_ERROR_TAGGED_VALUE_IS_OUT_OF_RANGE:
    case READSTAT_ERROR_BAD_FORMAT_STRING:
    case READSTAT_ERROR_TOO_MANY_MISSING_VALUE_DEFINITIONS:
    case READSTAT_ERROR_NOTE_IS_TOO_LONG:
    case READSTAT_ERROR_BAD_TIMESTAMP_VALUE:
    case READSTAT_ERROR_BAD_TIMESTAMP_STRING: return ErrorKind::InvalidArgument;
    case READSTAT_ERROR_TAGGED_VALUES_NOT_SUPPORTED:
    case READSTAT_ERROR_UNSUPPORTED_FILE_FORMAT_VERSION:
    case READSTAT_ERROR_STRING_REFS_NOT_SUPPORTED:
    case READSTAT_ERROR_ROW_IS_TOO_WIDE_FOR_PAGE:
    case READSTAT_ERROR_TOO_MANY_COLUMNS:
    case READSTAT_ERROR_TOO_FEW_COLUMNS: return ErrorKind::Unsupported;
    default: return ErrorKind::WriteFailed;
  }
}

bool is_spss_format_text(std::string_view f) {
  std::size_t i = 0;
  while (i < f.size() && std::isalpha(static_cast<unsigned char>(f[i]))) ++i;
  if (i == 0 || i == f.size()) return false;
  const std::size_t digits = i;
  while (i < f.size() && std::isdigit(static_cast<unsigned char>(f[i]))) ++i;
  if (i == digits) return false;
  if (i == f.size()) return true;
  if (f[i] != '.') return false;
  ++i;
  const std::size_t decimals = i;
  while (i < f.size() && std::isdigit(static_cast<unsigned char>(f[i]))) ++i;
  return i == f.size() && i > decimals;
}

// The display format to pass on, or "" when the column's format belongs to
// another file format (a Stata "%9.0g" means nothing to SPSS). A text column
// of a SAS file keeps only a text ($) format: it may come from another
// program, such as SPSS's A20. The text formats of numeric columns are passed
// on, to be refused (format_problem).
std::string format_for(OutFormat f, const Column& c) {
  const std::string& fmt = c.format;
  if (fmt.empty()) return {};
  if (f == OutFormat::Dta) return fmt.front() == '%' ? fmt : std::string();
  if (is_spss(f)) return c.is_numeric() && is_spss_format_text(fmt) ? fmt : std::string();
  if (fmt.front() == '%') return {};
  return c.is_numeric() || fmt.front() == '$' ? fmt : std::string();
}

// Longest labels each format stores whole; ReadStat cuts longer ones, at times
// inside a character or into a file that no longer reads.
struct LabelLimits {
  std::size_t variable;     // variable label
  std::size_t file;         // file label
  std::size_t value = 0;    // value-label text; 0 where the format has none
  bool characters = false;  // variable and file labels count characters, not bytes
};

LabelLimits label_limits(OutFormat f, long dta_version) {
  switch (f) {
    case OutFormat::Dta:
      // Before dta 108, variable and file labels have 32 bytes, and dta 104
      // keeps value-label texts in slots of 8 bytes.
      if (dta_version < 108) return {32, 32, dta_version == 104 ? 8U : 32000U, false};
      return {80, 80, 32000, dta_version >= 118};
    case OutFormat::Sav:
    case OutFormat::Zsav: return {256, 64, 120, false};
    case OutFormat::Sas7bdat: return {256, 256, 0, false};
    case OutFormat::Xport8: return {256, 40, 0, false};
    case OutFormat::Xport5: return {40, 40, 0, false};
  }
  return {};
}

// Widest SPSS text column.
constexpr std::size_t kSpssMaxWidth = 32767;

// Whether ReadStat's SPSS reader cuts the last byte off the texts that fill
// the file's widest text column, when that column has this width. SPSS stores
// a text wider than 255 bytes as segments of 255 bytes, one segment for every
// 252 bytes of width; the reader loses the last byte when segments follow the
// one that holds it and it falls at certain places in an 8-byte unit. The
// writer gives text columns widths that read back whole: 32766 bytes at most,
// and 32504 where value labels ask for a multiple of 8.
bool spss_reader_cuts(std::size_t width) {
  if (width <= 255) return false;
  const std::size_t segment = (width - 1) / 255;  // the segment holding the last byte
  const std::size_t offset = (width - 1) % 255;   // and its place there
  const std::size_t after = (width + 251) / 252 - 1 - segment;
  return after > 0 && (offset + after) % 8 < after;
}

// SPSS keeps the reals of largest magnitude for itself: -DBL_MAX is its
// system-missing value, and DBL_MAX and the next real above -DBL_MAX stand for
// HIGHEST and LOWEST in missing-value ranges. Stored as data, labels or
// bounds, they read back as missing or infinite.
bool spss_reserved(double x) { return x == DBL_MAX || x == -DBL_MAX || x == std::nextafter(-DBL_MAX, 0.0); }

// Why such a value is refused, after the place it was found.
std::string spss_reserved_text(double x) {
  return detail::code_text(detail::numeric_code(x)) +
         " is one of the values SPSS keeps for missing values (-DBL_MAX, the next real above it, and DBL_MAX)";
}

// Stata keeps the largest values of each numeric type for its missing values
// (one before dta 113, 27 from dta 113 on: . and .a to .z), and ReadStat
// refuses a larger value with a message of its own. The largest value each
// type holds as a number:
double stata_largest(readstat_type_t type, long dta_version) {
  const bool tagged = dta_version >= 113;
  switch (type) {
    case READSTAT_TYPE_INT8: return tagged ? 100.0 : 126.0;
    case READSTAT_TYPE_INT16: return tagged ? 32740.0 : 32766.0;
    case READSTAT_TYPE_INT32: return tagged ? 2147483620.0 : 2147483646.0;
    case READSTAT_TYPE_FLOAT: return std::nextafter(0x1p127f, 0.0f);
    default: return std::nextafter(0x1p1023, 0.0);
  }
}

// The number whose IBM real is eight blanks, as an XPORT file would store it.
constexpr double kXportBlankNumber = 0x20202020202020p-184;

std::size_t utf8_length(std::string_view s) {
  std::size_t n = 0;
  for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool beyond_ascii(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// SPSS keeps these words for its syntax: no variable may be named by one.
bool spss_reserved_word(std::string_view name) {
  static constexpr std::string_view kWords[] = {"ALL", "AND", "BY", "EQ", "GE",   "GT", "LE",
                                                "LT",  "NE",  "NOT", "OR", "TO", "WITH"};
  return std::find(std::begin(kWords), std::end(kWords), name) != std::end(kWords);
}

// ---- column names ----
//
// The names each format takes; ReadStat refuses any other with a message of
// its own, so they are checked here, before anything is written.
// - SAS: ASCII letters, digits and '_', not starting with a digit; at most 32
//   bytes (8 in XPORT v5); not _N_, _ERROR_, _ALL_, _NUMERIC_ or _CHARACTER_.
// - SPSS: letters, digits (any character beyond ASCII counts as a letter) and
//   . _ $ # @, starting with a letter or @; at most 64 bytes; not one of the
//   words of its syntax.
// - Stata: ASCII letters, digits and '_' (from dta 118 on, characters beyond
//   ASCII too), not starting with a digit; at most 8, 32 or 128 bytes by
//   format; not one of Stata's reserved words, nor "str" and a digit.

// How a message shows the character at byte `at` of a name.
std::string character_at(std::string_view name, std::size_t at) {
  const char c = name[at];
  if (c == ' ') return "a blank";
  if (c == '\t') return "a tab";
  if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "a control character";
  std::size_t end = at + 1;
  while (end < name.size() && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) ++end;
  return "'" + std::string(name.substr(at, end - at)) + "'";
}

bool sas_reserved_word(std::string_view name) {
  static constexpr std::string_view kWords[] = {"_N_", "_ERROR_", "_ALL_", "_NUMERIC_", "_CHARACTER_"};
  return std::find(std::begin(kWords), std::end(kWords), name) != std::end(kWords);
}

bool stata_reserved_word(std::string_view name) {
  static constexpr std::string_view kWords[] = {"_all", "_b",    "byte",  "_coef", "_cons", "double", "float",
                                                "if",   "in",    "int",   "long",  "_n",    "_N",     "_pi",
                                                "_pred", "_rc",  "_skip", "strL",  "using", "with"};
  return std::find(std::begin(kWords), std::end(kWords), name) != std::end(kWords);
}

// Longest variable name (and so value-label name) of a dta format: its name
// fields have 9, 33 or 129 bytes, one of which ends the name.
std::size_t dta_name_limit(long dta_version) {
  if (dta_version >= 118) return 128;
  return dta_version >= 110 ? 32 : 8;
}

// Why a file of the target's format cannot take `name` (valid UTF-8, not
// empty) as a column name, or "" when it can.
std::string name_problem(OutFormat f, long dta_version, std::string_view name) {
  const bool dta = f == OutFormat::Dta;
  const bool old_dta = dta && dta_version < 118;
  const std::string names = old_dta ? "dta " + std::to_string(dta_version) + " names"
                                    : std::string(family_name(f)) + " names";
  const auto allowed = [&](char c) {
    if (ascii_letter(c) || ascii_digit(c) || c == '_') return true;
    if (beyond_ascii(c)) return is_spss(f) || (dta && !old_dta);
    return is_spss(f) && (c == '.' || c == '$' || c == '#' || c == '@');
  };
  std::string made_of;
  if (is_spss(f)) {
    made_of = "SPSS names are made of letters, digits and the characters . _ $ # @";
  } else {
    made_of = names + " are made of " + (is_sas(f) || old_dta ? "ASCII " : "") + "letters, digits and underscores";
  }
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (allowed(name[i])) continue;
    std::size_t last = name.size() - 1;  // where the last character starts
    while (last > 0 && (static_cast<unsigned char>(name[last]) & 0xC0) == 0x80) --last;
    const char* place = i == 0 ? "starts with " : i == last ? "ends with " : "holds ";
    return "the name " + std::string(place) + character_at(name, i) + "; " + made_of;
  }
  const char first = name.front();
  if (is_spss(f) ? !(ascii_letter(first) || beyond_ascii(first) || first == '@') : ascii_digit(first)) {
    return "the name starts with " + character_at(name, 0) + "; " + names +
           (is_spss(f) ? " start with a letter or @" : " start with a letter or an underscore");
  }
  const std::string quoted = "'" + std::string(name) + "'";
  if (is_sas(f) && sas_reserved_word(name)) return "SAS keeps the name " + quoted + " for itself";
  if (is_spss(f) && spss_reserved_word(name)) return "SPSS keeps the word " + quoted + " for its syntax";
  if (dta && stata_reserved_word(name)) return "Stata keeps the name " + quoted + " for itself";
  if (dta && name.starts_with("str") && name.size() > 3 && ascii_digit(name[3])) {
    return "Stata keeps names that start with 'str' and a digit for its text types";
  }
  if (f == OutFormat::Xport5 && name.size() > 8) {
    return "XPORT v5 names have at most 8 bytes (format \"xpt\" allows 32)";
  }
  if (dta && name.size() > dta_name_limit(dta_version)) {
    return "dta " + std::to_string(dta_version) + " names have at most " +
           std::to_string(dta_name_limit(dta_version)) + " bytes";
  }
  const std::size_t longest = is_sas(f) ? 32 : is_spss(f) ? 64 : name.size();
  if (name.size() > longest) {
    return "the name is too long (" + std::to_string(name.size()) + " bytes); " + names + " have at most " +
           std::to_string(longest) + " bytes";
  }
  return {};
}

// ---- XPORT display formats ----
//
// An XPORT variable record keeps a display format in three fields: the name
// (with the '$' of a text format; 8 bytes, and in version 8 up to 31 in an
// extra record), the width and the decimals (2-byte numbers). ReadStat splits
// a format into them only when it reads as an optional '$', a name of one or
// of three and more letters, digits and underscores that neither starts nor
// ends with a digit, a width, and a period followed by the decimals (which
// text formats do not take); it refuses any other text with a message of its
// own, and cuts longer names and larger numbers short without a word. So the
// writer refuses those itself, naming the column.

// Why XPORT files of format `f` cannot keep the display format `fmt`, or "".
std::string xport_format_problem(std::string_view fmt, OutFormat f) {
  const bool text = !fmt.empty() && fmt.front() == '$';
  std::size_t i = text ? 1 : 0;
  const std::size_t start = i;
  while (i < fmt.size() && (ascii_letter(fmt[i]) || ascii_digit(fmt[i]) || fmt[i] == '_')) ++i;
  std::size_t name_end = i;  // a name does not end with a digit: those are the width
  while (name_end > start && ascii_digit(fmt[name_end - 1])) --name_end;
  const std::string_view name = fmt.substr(start, name_end - start);
  const std::string_view width = fmt.substr(name_end, i - name_end);
  std::string_view decimals;
  if (i < fmt.size() && fmt[i] == '.') {
    const std::size_t from = ++i;
    while (i < fmt.size() && ascii_digit(fmt[i])) ++i;
    decimals = fmt.substr(from, i - from);
  }
  const std::string format = "the format '" + std::string(fmt) + "' ";
  if (i != fmt.size() || (!name.empty() && ascii_digit(name.front()))) {
    return format + "is not a SAS format: an optional $, a name, a width, and a period followed by the decimals, "
                    "such as DATE9., $CHAR10. or 8.2";
  }
  if (name.size() == 2) return format + "has a name of two characters, which this library cannot write to XPORT files";
  if (text && !decimals.empty()) return format + "gives decimals to a text format";
  const std::size_t name_bytes = name.size() + (text ? 1 : 0);
  if (f == OutFormat::Xport5 && name_bytes > 8) {
    return format + "has a name of " + std::to_string(name_bytes) +
           " bytes; XPORT v5 files hold format names of at most 8, the $ included (format \"xpt\" allows 31)";
  }
  if (name_bytes > 31) {
    return format + "has a name of " + std::to_string(name_bytes) +
           " bytes; XPORT files hold format names of at most 31, the $ included";
  }
  for (std::string_view digits : {width, decimals}) {
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    if (digits.size() > 5 || (digits.size() == 5 && digits > "32767")) {
      return format + "has a width or decimals above 32767, the most XPORT files hold";
    }
  }
  return {};
}

// ---- SPSS and Stata display formats ----
//
// SPSS stores a display format as a type code, a width and decimals, one byte
// each. ReadStat's writer turns a format into them only when its name (in any
// case) is one of the types below; it refuses any other name with a message
// of its own, when the file's dictionary is written, and cuts widths and
// decimals above 255 short without a word. It also writes the text formats
// (A, AHEX) for numbers, and its own reader then fails on an A. Stata stores the format text in a
// fixed field (7 bytes in dta 104, 12 up to dta 113, 49 up to dta 117, 57
// from dta 118 on), and ReadStat cuts a longer text to the field. ReadStat
// itself keeps no more than 255 bytes of any format, and its readers drop the
// blanks at the end of a format. So the writer refuses such formats itself,
// naming the column.

// The name of an SPSS format: the letters it starts with.
std::string_view spss_format_name_of(std::string_view fmt) {
  std::size_t i = 0;
  while (i < fmt.size() && ascii_letter(fmt[i])) ++i;
  return fmt.substr(0, i);
}

bool spss_format_name(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "A",        "ADATE",  "AHEX", "CCA",   "CCB",  "CCC",    "CCD",    "CCE", "COMMA", "DATE",
      "DATETIME", "DOLLAR", "DOT",  "DTIME", "E",    "EDATE",  "F",      "IB",  "JDATE", "MONTH",
      "MOYR",     "MTIME",  "N",    "P",     "PCT",  "PIB",    "PIBHEX", "PK",  "QYR",   "RB",
      "RBHEX",    "SDATE",  "TIME", "WKDAY", "WKYR", "YMDHMS", "Z"};
  const std::string upper = ascii_upper(name);
  return std::find(std::begin(kNames), std::end(kNames), upper) != std::end(kNames);
}

// Why SPSS files cannot keep `fmt` for a numeric column, or "". Only formats
// of numeric columns are passed on (format_for), as a name, a width and
// optional decimals: ReadStat makes a text column's format from its width.
// Its text formats are refused before (text_format_problem).
std::string spss_format_problem(std::string_view fmt) {
  const std::string_view name = spss_format_name_of(fmt);
  const std::size_t i = name.size();
  const std::size_t dot = fmt.find('.', i);
  const std::string format = "the format '" + std::string(fmt) + "' ";
  if (!spss_format_name(name)) {
    return format + "is not an SPSS format: SPSS has no format named '" + std::string(name) +
           "'; SPSS formats are a name such as F, COMMA, DATE or DATETIME, a width, and a period followed by the "
           "decimals where there are any, such as F8.2, COMMA10.2 or DATE11";
  }
  std::string_view width = fmt.substr(i, dot == std::string_view::npos ? std::string_view::npos : dot - i);
  std::string_view decimals = dot == std::string_view::npos ? std::string_view() : fmt.substr(dot + 1);
  for (std::string_view digits : {width, decimals}) {
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    if (digits.size() > 3 || (digits.size() == 3 && digits > "255")) {
      return format + "has a width or decimals above 255, the most SPSS files hold";
    }
  }
  // A width of 0 is no format SPSS has, and readers give such a format back
  // as its bare name ("DATE" for DATE0).
  if (width.find_first_not_of('0') == std::string_view::npos) {
    return format + "has a width of 0, which SPSS files cannot hold";
  }
  return {};
}

// A text format shows no number: SAS's ($CHAR10.), SPSS's (A, AHEX; ReadStat
// writes them, and its own reader then fails on the file) and Stata's
// (%-30s). Why `fmt`, the format of a numeric column, cannot show its
// numbers, or "".
std::string text_format_problem(OutFormat f, std::string_view fmt) {
  bool text = false;
  const char* examples = "";
  if (is_sas(f)) {
    text = fmt.starts_with('$');
    examples = "BEST12., 8.2 or DATE9.";
  } else if (is_spss(f)) {
    const std::string name = ascii_upper(spss_format_name_of(fmt));
    text = name == "A" || name == "AHEX";
    examples = "F8.2, COMMA10.2 or DATE11";
  } else {
    // %, an optional - or ~ (alignment), a width and s.
    std::size_t i = 1;
    if (i < fmt.size() && (fmt[i] == '-' || fmt[i] == '~')) ++i;
    const std::size_t digits = i;
    while (i < fmt.size() && ascii_digit(fmt[i])) ++i;
    text = fmt.starts_with('%') && i > digits && i + 1 == fmt.size() && fmt[i] == 's';
    examples = "%9.0g, %10.2f or %td";
  }
  if (!text) return {};
  return "the format '" + std::string(fmt) + "' is a text format, and the column holds numbers; " + family_name(f) +
         " numbers take formats such as " + examples;
}

// Longest display format a dta file keeps, in bytes.
std::size_t dta_format_limit(long dta_version) {
  if (dta_version == 104) return 7;
  if (dta_version < 114) return 12;
  return dta_version < 118 ? 49 : 57;
}

// Longest display format ReadStat keeps, in bytes.
constexpr std::size_t kMaxFormatBytes = 255;

// Why files of the target's format cannot keep the display format `fmt`
// (valid UTF-8, one format_for passes on) on a column of numbers or texts, or "".
std::string format_problem(OutFormat f, long dta_version, std::string_view fmt, bool numeric) {
  const std::string format = "the format '" + std::string(fmt) + "' ";
  // Files before dta 118 store each character in one byte.
  const std::size_t bytes = f == OutFormat::Dta && dta_version < 118 ? utf8_length(fmt) : fmt.size();
  if (f == OutFormat::Dta && bytes > dta_format_limit(dta_version)) {
    return format + "has " + std::to_string(bytes) + " bytes; dta " + std::to_string(dta_version) +
           " files hold display formats of at most " + std::to_string(dta_format_limit(dta_version));
  }
  if (bytes > kMaxFormatBytes) {
    return format + "has " + std::to_string(bytes) + " bytes; this library writes display formats of at most " +
           std::to_string(kMaxFormatBytes);
  }
  if (numeric) {
    if (std::string why = text_format_problem(f, fmt); !why.empty()) return why;
  }
  if (f == OutFormat::Xport5 || f == OutFormat::Xport8) return xport_format_problem(fmt, f);
  if (is_spss(f)) return spss_format_problem(fmt);
  // Stata and sas7bdat files keep the text as given, but readers drop the blanks at its end.
  if (!fmt.empty() && fmt.back() == ' ') return format + "ends with a blank, which readers of the file drop";
  return {};
}

// ---- SPSS short names ----
//
// An SPSS dictionary gives every variable a short name of up to 8 bytes, and
// readers find variables by it: the long-names record maps short names to
// the columns' names, and the very-long-strings record gives each text wider
// than 255 bytes its width under the short name of its first segment (such a
// text is stored as segments of up to 255 bytes, one for every 252 bytes of
// width, each a variable of its own). ReadStat makes the short names, and
// they need not be distinct:
// - a column's short name is its name in upper case, cut to 8 bytes; when an
//   earlier column has that one, it is "V<n>_A" (n the column's place from 1),
//   which is not checked in turn;
// - the segments after the first are named by the first 5 bytes of the
//   column's short name and one digit or letter, 1 to 9, A to Z, then 0, that
//   starts over after 36 segments; they are checked against nothing.
// So a column `a1` beside a 600-byte column `a` (segments A1 and A2), or
// columns v1 to v20 where v1 holds 10,000 bytes (its 36th segment is V10),
// give two variables one short name, and readers then keep a short name for
// a column's name or take a text's segments for columns. ReadStat's API sets
// no short names, so the writer mends the dictionary ReadStat wrote before
// the file is committed: a later column with the short name of an earlier one
// is given a new name of the same length (the long-names and very-long-strings
// records repeat it, and nothing in the file may move), and a segment whose
// name another variable has, or that is a word of SPSS syntax, a new name of
// up to 8 bytes. All other short names stay as ReadStat made them.

// New short names: a letter, then letters and digits, never one already taken
// and never a reserved word.
class ShortNames {
 public:
  void take(std::string name) { taken_.insert(std::move(name)); }
  // The first free name of `shortest` to `longest` bytes, shortest first.
  std::optional<std::string> fresh(std::size_t shortest, std::size_t longest) {
    static constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (std::size_t n = std::max<std::size_t>(shortest, 1); n <= std::min<std::size_t>(longest, 8); ++n) {
      std::uint64_t tail = 1;  // names of n bytes that share a first letter
      for (std::size_t k = 1; k < n; ++k) tail *= 36;
      for (std::uint64_t& k = next_[n]; k < 26 * tail; ++k) {
        std::string name(n, 'A');
        name[0] = static_cast<char>('A' + k / tail);
        std::uint64_t rest = k % tail;
        for (std::size_t i = n; i-- > 1; rest /= 36) name[i] = kDigits[rest % 36];
        if (spss_reserved_word(name) || !taken_.insert(name).second) continue;
        ++k;
        return name;
      }
    }
    return std::nullopt;
  }

 private:
  std::unordered_set<std::string> taken_;
  std::array<std::uint64_t, 9> next_{};  // where the search for names of each length goes on
};

// Where an SPSS dictionary keeps its short names.
struct SavDictionary {
  // Every variable record, segments included, continuations of a text's
  // 8-byte units left out.
  std::vector<std::streamoff> name_at;  // the 8-byte name field
  std::vector<std::string> names;       // as written, without the blanks that pad it
  std::vector<std::int32_t> widths;     // 0 for a number, else the width of the text or segment
  std::streamoff long_names_at = -1;    // "SHORT=long" entries, one per column, split by tabs
  std::string long_names;
  std::streamoff long_texts_at = -1;  // "SHORT=width\0" entries, one per text over 255 bytes, each ended by a tab
  std::string long_texts;
};

// Reads the dictionary of an SPSS file (sav or zsav, whose dictionary is not
// compressed either) up to its closing record; nullopt when it is not one.
std::optional<SavDictionary> read_sav_dictionary(std::istream& in) {
  constexpr std::streamoff kHeader = 176;
  constexpr std::int64_t kMostBytes = std::int64_t{1} << 31;  // more than any record this writer makes
  char header[kHeader];
  if (!in.read(header, kHeader)) return std::nullopt;
  std::int32_t layout = 0;  // 2 or 3, in the file's byte order
  std::memcpy(&layout, header + 64, 4);
  const bool swap = layout != 2 && layout != 3;
  const auto i32 = [&] {
    std::uint32_t v = 0;
    in.read(reinterpret_cast<char*>(&v), 4);
    if (swap) v = (v >> 24) | ((v >> 8) & 0xFF00U) | ((v << 8) & 0xFF0000U) | (v << 24);
    return static_cast<std::int32_t>(v);
  };
  const auto skip = [&](std::int64_t bytes) {
    if (bytes < 0 || bytes > kMostBytes) in.setstate(std::ios::failbit);
    if (in) in.seekg(bytes, std::ios::cur);
  };
  const auto bytes = [&](std::int64_t n) {
    std::string out;
    if (n < 0 || n > kMostBytes) {
      in.setstate(std::ios::failbit);
    } else {
      out.resize(static_cast<std::size_t>(n));
      in.read(out.data(), n);
    }
    return out;
  };

  SavDictionary d;
  while (in) {
    const std::int32_t record = i32();
    if (!in) break;
    switch (record) {
      case 2: {  // a variable
        const std::int32_t width = i32();
        const std::int32_t has_label = i32();
        const std::int32_t missing = i32();
        skip(8);  // print and write formats
        const std::streamoff at = in.tellg();
        std::string name = bytes(8);
        if (has_label != 0) skip((static_cast<std::int64_t>(i32()) + 3) / 4 * 4);
        skip(8 * std::abs(static_cast<std::int64_t>(missing)));
        if (width == -1) break;  // the rest of a text wider than 8 bytes
        name.erase(name.find_last_not_of(' ') + 1);
        d.name_at.push_back(at);
        d.names.push_back(std::move(name));
        d.widths.push_back(width);
        break;
      }
      case 3: {  // value labels, and then the variables they belong to
        for (std::int32_t n = i32(); in && n > 0; --n) {
          skip(8);
          const std::string length = bytes(1);
          if (in) skip((static_cast<unsigned char>(length[0]) + 8) / 8 * 8 - 1);
        }
        if (i32() != 4) return std::nullopt;
        skip(4 * static_cast<std::int64_t>(i32()));
        break;
      }
      case 6: skip(80 * static_cast<std::int64_t>(i32())); break;  // document lines
      case 7: {
        const std::int32_t kind = i32();
        const std::int64_t size = static_cast<std::int64_t>(i32()) * i32();
        if (kind == 13 || kind == 14) {
          (kind == 13 ? d.long_names_at : d.long_texts_at) = in.tellg();
          (kind == 13 ? d.long_names : d.long_texts) = bytes(size);
        } else {
          skip(size);
        }
        break;
      }
      case 999: return d;
      default: return std::nullopt;
    }
  }
  return std::nullopt;
}

class Job {
 public:
  Job(const Table& table, std::string path, Target target, std::vector<ColumnLabels> labels, std::string file_label)
      : table_(table),
        path_(std::move(path)),
        target_(target),
        labels_(std::move(labels)),
        file_label_(std::move(file_label)) {}

  void run();

 private:
  [[noreturn]] void fail(ErrorKind kind, const std::string& what, int code = 0) const {
    throw Error(kind, std::string("cannot write ") + family_name(target_.format) + " file '" + path_ + "': " + what,
                path_, code);
  }
  [[noreturn]] void fail_readstat(readstat_error_t rc, const std::string& where, const Sink& sink) const {
    std::string what = where.empty() ? std::string() : where + ": ";
    switch (rc) {
      case READSTAT_ERROR_NAME_BEGINS_WITH_ILLEGAL_CHARACTER:
      case READSTAT_ERROR_NAME_CONTAINS_ILLEGAL_CHARACTER:
      case READSTAT_ERROR_NAME_IS_RESERVED_WORD:
      case READSTAT_ERROR_NAME_IS_TOO_LONG:
      case READSTAT_ERROR_NAME_IS_ZERO_LENGTH:
        // Names are checked before ReadStat sees them (name_problem); a name
        // it refuses all the same is still reported in the library's words.
        fail(write_error_kind(rc), what + "the name is not one " + family_name(target_.format) + " files take",
             static_cast<int>(rc));
      // Likewise formats (format_problem) and the numbers each type holds (insert).
      case READSTAT_ERROR_BAD_FORMAT_STRING:
        fail(write_error_kind(rc),
             what + "a display format is not one " + family_name(target_.format) + " files take",
             static_cast<int>(rc));
      case READSTAT_ERROR_NUMERIC_VALUE_IS_OUT_OF_RANGE:
        fail(write_error_kind(rc),
             what + "a number is outside the range " + family_name(target_.format) + " files hold",
             static_cast<int>(rc));
      default: break;
    }
    what += readstat_error_message(rc) ? readstat_error_message(rc) : "unknown error";
    if (rc == READSTAT_ERROR_WRITE && !sink.file->failure().empty()) what += " (" + sink.file->failure() + ")";
    if (!sink.messages.empty()) what += " (" + sink.messages + ")";
    fail(write_error_kind(rc), what, static_cast<int>(rc));
  }
  // The text as the file stores it: checked UTF-8, converted for old Stata files.
  std::string text(std::string_view s, const std::string& where) const;
  // A label as the file stores it, refused when longer than the format keeps.
  std::string label_text(std::string_view s, std::size_t limit, bool characters, const std::string& where) const;
  const std::string& cell(std::size_t c, std::size_t row) const {
    return encoded_[c].empty() ? table_.columns[c].strings[row] : encoded_[c][row];
  }

  void check_table();
  void plan_columns();
  void check_xport_end() const;
  readstat_label_set_t* add_label_set(readstat_writer_t* w, std::size_t c);
  void add_missing_declarations(readstat_variable_t* v, std::size_t c);
  void insert(readstat_writer_t* w, std::size_t c, std::size_t row, const Sink& sink);
  void give_distinct_short_names(detail::AtomicFile& file) const;

  const Table& table_;
  std::string path_;
  Target target_;
  std::vector<ColumnLabels> labels_;
  std::string file_label_;

  std::vector<std::string> names_;    // as stored
  std::vector<std::string> formats_;  // as stored; empty for none
  std::vector<readstat_type_t> types_;
  std::vector<std::size_t> widths_;
  std::vector<std::vector<std::string>> encoded_;          // converted texts (old Stata only)
  std::vector<std::vector<readstat_string_ref_t*>> refs_;  // strL cells
  std::vector<readstat_variable_t*> vars_;
  std::deque<std::string> kept_texts_;  // texts ReadStat refers to without copying
};

std::string Job::text(std::string_view s, const std::string& where) const {
  if (!detail::is_valid_utf8(s)) fail(ErrorKind::InvalidArgument, where + ": the text is not valid UTF-8");
  if (s.find('\0') != std::string_view::npos) fail(ErrorKind::InvalidArgument, where + ": the text holds a NUL byte");
  if (!target_.windows1252) return std::string(s);
  auto converted = detail::utf8_to_windows1252(s);
  if (!converted) {
    fail(ErrorKind::Unsupported, where + ": the text has characters that dta " + std::to_string(target_.dta_version) +
                                     " files cannot store (they use Windows-1252; Stata 14 and later take UTF-8)");
  }
  return std::move(*converted);
}

std::string Job::label_text(std::string_view s, std::size_t limit, bool characters, const std::string& where) const {
  std::string out = text(s, where);
  const std::size_t length = characters ? utf8_length(out) : out.size();
  if (length > limit) {
    // The old dta formats with limits of their own are named by number.
    const std::string files = target_.format == OutFormat::Dta && target_.dta_version < 108
                                  ? "dta " + std::to_string(target_.dta_version) + " files"
                                  : std::string(family_name(target_.format)) + " files";
    fail(ErrorKind::InvalidArgument, where + " has " + std::to_string(length) +
                                         (characters ? " characters" : " bytes") + "; " + files + " take at most " +
                                         std::to_string(limit));
  }
  return out;
}

void Job::check_table() {
  try {
    table_.validate();
  } catch (const Error& e) {
    fail(e.kind(), e.what());
  }
  const OutFormat f = target_.format;
  if (table_.columns.empty() && f != OutFormat::Dta) {
    fail(ErrorKind::Unsupported, std::string(family_name(f)) + " files need at least one column");
  }
  if (table_.row_count() > static_cast<std::size_t>(INT_MAX)) {
    fail(ErrorKind::Unsupported, "more than " + std::to_string(INT_MAX) + " rows");
  }
  if (f != OutFormat::Dta) {  // SAS and SPSS names ignore case, beyond ASCII too
    std::unordered_map<std::string, const std::string*> seen;
    for (const Column& c : table_.columns) {
      const auto [it, fresh] = seen.emplace(detail::fold_case(c.name), &c.name);
      if (!fresh) {
        fail(ErrorKind::InvalidArgument, "columns '" + *it->second + "' and '" + c.name +
                                             "' differ only in case, which " + family_name(f) +
                                             " files cannot tell apart; rename one first");
      }
    }
  }
}

void Job::plan_columns() {
  const OutFormat f = target_.format;
  const std::size_t n = table_.columns.size();
  const std::size_t rows = table_.row_count();
  names_.resize(n);
  formats_.assign(n, {});
  types_.resize(n);
  widths_.assign(n, 0);
  encoded_.resize(n);
  for (std::size_t c = 0; c < n; ++c) {
    const Column& col = table_.columns[c];
    const std::string where = "column '" + col.name + "'";
    names_[c] = text(col.name, where);
    if (const std::string why = name_problem(f, target_.dta_version, col.name); !why.empty()) {
      fail(ErrorKind::InvalidArgument, where + ": " + why);
    }
    if (const std::string format = format_for(f, col); !format.empty()) {
      formats_[c] = text(format, "the format of column '" + col.name + "'");
      if (const std::string why = format_problem(f, target_.dta_version, format, col.is_numeric()); !why.empty()) {
        fail(ErrorKind::InvalidArgument, where + ": " + why);
      }
    }

    for (std::size_t row = 0; row < col.missing.size(); ++row) {
      const Missing m = col.missing[row];
      if (m.kind != MissingKind::Tagged) continue;
      const std::string at = where + ", row " + std::to_string(row);
      if (is_spss(f)) fail(ErrorKind::Unsupported, at + ": SPSS files have no tagged missing values");
      if (f == OutFormat::Dta && !(m.tag >= 'a' && m.tag <= 'z')) {
        fail(ErrorKind::InvalidArgument, at + ": Stata missing-value tags are 'a' to 'z'");
      }
      // .a to .z came with dta 113 (Stata 8).
      if (f == OutFormat::Dta && target_.dta_version < 113) {
        fail(ErrorKind::Unsupported, where + " holds tagged missing values (." + std::string(1, m.tag) +
                                         "), which dta " + std::to_string(target_.dta_version) +
                                         " cannot store; use version 113 or later");
      }
      if (is_sas(f) && !((m.tag >= 'A' && m.tag <= 'Z') || m.tag == '_')) {
        fail(ErrorKind::InvalidArgument, at + ": SAS missing-value tags are 'A' to 'Z' and '_'");
      }
    }

    if (col.is_numeric()) {
      types_[c] = READSTAT_TYPE_DOUBLE;
      if (f == OutFormat::Dta) {
        switch (col.type) {
          case StorageType::Int8: types_[c] = READSTAT_TYPE_INT8; break;
          case StorageType::Int16: types_[c] = READSTAT_TYPE_INT16; break;
          case StorageType::Int32: types_[c] = READSTAT_TYPE_INT32; break;
          case StorageType::Float: types_[c] = READSTAT_TYPE_FLOAT; break;
          default: break;
        }
      }
      continue;
    }

    std::size_t width = 1;
    if (target_.windows1252) encoded_[c].reserve(rows);
    for (std::size_t row = 0; row < rows; ++row) {
      const std::string& s = col.strings[row];
      // The message is built only for a text that fails.
      const bool ok = detail::is_valid_utf8(s) && s.find('\0') == std::string::npos;
      std::optional<std::string> converted;
      if (ok && target_.windows1252) converted = detail::utf8_to_windows1252(s);
      if (!ok || (target_.windows1252 && !converted)) (void)text(s, where + ", row " + std::to_string(row));
      if (converted) encoded_[c].push_back(std::move(*converted));
      width = std::max(width, cell(c, row).size());
    }
    if (is_spss(f)) {
      // Value-label codes and missing texts must fit the column.
      const auto cover = [&](const Code& code) {
        if (const auto* t = std::get_if<std::string>(&code)) width = std::max(width, t->size());
      };
      if (labels_[c].values) {
        for (const ValueLabel& vl : *labels_[c].values) cover(vl.code);
      }
      if (labels_[c].missing) {
        for (const MissingRange& r : *labels_[c].missing) cover(r.low);
      }
      // ReadStat gives the value labels of a text column wider than 8 bytes
      // the column's width rounded up to 8 bytes, and SPSS ignores them
      // unless the column is that wide too.
      const bool whole_units = width > 8 && labels_[c].values && !labels_[c].values->empty();
      const std::size_t longest = width;
      if (whole_units) width = (width + 7) / 8 * 8;
      while (width <= kSpssMaxWidth && spss_reader_cuts(width)) width += whole_units ? 8 : 1;
      if (width > kSpssMaxWidth) {
        fail(ErrorKind::Unsupported, where + ": a text of " + std::to_string(longest) +
                                         " bytes is longer than SPSS files allow (" +
                                         (whole_units ? "32504 in a column with value labels" : "32766") + ")");
      }
    }
    types_[c] = READSTAT_TYPE_STRING;
    widths_[c] = width;
    const std::string too_long = where + ": a text of " + std::to_string(width) + " bytes is longer than ";
    switch (f) {
      case OutFormat::Dta:
        if (target_.dta_version >= 117 && (col.type == StorageType::LongString || width > 2045)) {
          types_[c] = READSTAT_TYPE_STRING_REF;
          widths_[c] = 0;
        } else if (target_.dta_version < 117 && width > 244) {
          fail(ErrorKind::Unsupported, too_long + "dta " + std::to_string(target_.dta_version) +
                                           " files allow (244; Stata 13 and later take long texts)");
        }
        break;
      case OutFormat::Xport5:
        if (width > 200) fail(ErrorKind::Unsupported, too_long + "XPORT v5 files allow (200)");
        break;
      default:
        if (width > 32767) fail(ErrorKind::Unsupported, too_long + family_name(f) + " files allow (32767)");
        break;
    }
  }
}

// XPORT files record no row count and pad their last 80-byte record with
// blanks, so readers take rows made only of blanks at the end of the data for
// that padding and drop them. Such rows are refused rather than lost.
void Job::check_xport_end() const {
  const auto blank = [&](std::size_t row) {
    for (const Column& col : table_.columns) {
      if (col.is_numeric()) {
        // Missing cells are stored as '.' or a letter; user-missing ones keep their value.
        const MissingKind kind = col.missing_at(row).kind;
        if (kind == MissingKind::System || kind == MissingKind::Tagged || col.numbers[row] != kXportBlankNumber) {
          return false;
        }
      } else if (col.missing_at(row).kind != MissingKind::System &&
                 col.strings[row].find_first_not_of(' ') != std::string::npos) {
        return false;
      }
    }
    return true;
  };
  const std::size_t rows = table_.row_count();
  std::size_t first = rows;
  while (first > 0 && blank(first - 1)) --first;
  if (first == rows) return;
  const std::string which = first + 1 == rows
                                ? "row " + std::to_string(first) + " holds"
                                : "rows " + std::to_string(first) + " to " + std::to_string(rows - 1) + " hold";
  fail(ErrorKind::Unsupported, which + " only blanks at the end of the table: XPORT files cannot tell such rows from " +
                                   "their padding, and readers drop them");
}

readstat_label_set_t* Job::add_label_set(readstat_writer_t* w, std::size_t c) {
  const ValueLabels* values = labels_[c].values;
  if (!values || values->empty() || is_sas(target_.format)) return nullptr;
  const Column& col = table_.columns[c];
  const std::string where = "value labels of column '" + col.name + "'";
  const bool dta = target_.format == OutFormat::Dta;
  if (!col.is_numeric() && dta) {
    fail(ErrorKind::Unsupported, where + ": Stata attaches value labels to numeric columns only");
  }

  readstat_type_t set_type = READSTAT_TYPE_DOUBLE;
  if (dta) set_type = READSTAT_TYPE_INT32;
  if (!col.is_numeric()) set_type = READSTAT_TYPE_STRING;
  readstat_label_set_t* set = readstat_add_label_set(w, set_type, names_[c].c_str());
  if (!set) throw std::bad_alloc();

  std::set<double> numbers;
  std::set<std::string> texts;
  std::set<char> tags;
  for (const ValueLabel& vl : *values) {
    const std::string at = where + ", code " + detail::code_text(vl.code);
    const std::string label = label_text(vl.text, label_limits(target_.format, target_.dta_version).value, false, at);
    // dta 104 files store a label's text in its code's slot, an empty slot meaning no label.
    if (dta && target_.dta_version == 104 && label.empty()) {
      fail(ErrorKind::Unsupported, at + ": dta 104 files cannot store an empty value label");
    }
    if (const auto* tag = std::get_if<MissingTag>(&vl.code)) {
      if (!dta) fail(ErrorKind::Unsupported, at + ": SPSS files have no tagged missing values");
      if (!(tag->tag >= 'a' && tag->tag <= 'z')) fail(ErrorKind::InvalidArgument, at + ": Stata tags are 'a' to 'z'");
      if (target_.dta_version < 113) {
        fail(ErrorKind::Unsupported, at + ": dta " + std::to_string(target_.dta_version) +
                                         " cannot store tagged missing values; use version 113 or later");
      }
      if (!tags.insert(tag->tag).second) fail(ErrorKind::InvalidArgument, at + ": the code is labelled twice");
      readstat_label_tagged_value(set, tag->tag, label.c_str());
      continue;
    }
    if (const auto* s = std::get_if<std::string>(&vl.code)) {
      if (col.is_numeric()) {
        fail(dta ? ErrorKind::Unsupported : ErrorKind::InvalidArgument,
             at + ": a numeric column takes numeric codes only");
      }
      const std::string code = text(*s, at);
      if (!texts.insert(code).second) fail(ErrorKind::InvalidArgument, at + ": the code is labelled twice");
      readstat_label_string_value(set, code.c_str(), label.c_str());
      continue;
    }
    if (!col.is_numeric()) fail(ErrorKind::InvalidArgument, at + ": a text column takes text codes only");
    const double x = std::holds_alternative<std::int64_t>(vl.code)
                         ? static_cast<double>(std::get<std::int64_t>(vl.code))
                         : std::get<double>(vl.code);
    if (!std::isfinite(x)) fail(ErrorKind::InvalidArgument, at + ": codes must be finite numbers");
    if (!numbers.insert(x).second) fail(ErrorKind::InvalidArgument, at + ": the code is labelled twice");
    if (dta) {
      // Stata label keys are 4-byte integers below the range it reserves for missing values.
      if (x != std::trunc(x) || x < -2147483647.0 || x > 2147483620.0) {
        fail(ErrorKind::Unsupported, at + ": Stata value labels take integers from -2147483647 to 2147483620");
      }
      // ...and in dta 104, the numbers of the slots that hold the texts.
      if (target_.dta_version == 104 && (x < 0.0 || x > 1024.0)) {
        fail(ErrorKind::Unsupported, at + ": dta 104 value labels take integers from 0 to 1024");
      }
      readstat_label_int32_value(set, static_cast<std::int32_t>(x), label.c_str());
    } else {
      if (spss_reserved(x)) fail(ErrorKind::InvalidArgument, at + ": " + spss_reserved_text(x));
      readstat_label_double_value(set, x, label.c_str());
    }
  }
  return set;
}

void Job::add_missing_declarations(readstat_variable_t* v, std::size_t c) {
  const std::vector<MissingRange>* missing = labels_[c].missing;
  if (!missing || missing->empty()) return;
  const Column& col = table_.columns[c];
  const std::string where = "missing values of column '" + col.name + "'";
  if (!is_spss(target_.format)) {
    fail(ErrorKind::Unsupported, where + ": " + family_name(target_.format) + " files cannot declare missing values");
  }
  const auto number = [&](const Code& code) {
    if (const auto* i = std::get_if<std::int64_t>(&code)) return static_cast<double>(*i);
    if (const auto* d = std::get_if<double>(&code)) {
      if (std::isnan(*d)) fail(ErrorKind::InvalidArgument, where + ": a bound is NaN");
      if (spss_reserved(*d)) {
        fail(ErrorKind::InvalidArgument, where + ": " + spss_reserved_text(*d) + "; an open end is -inf or inf");
      }
      return *d;
    }
    fail(ErrorKind::InvalidArgument, where + ": a numeric column takes numeric missing values only");
  };
  if (!col.is_numeric()) {
    if (missing->size() > 3) fail(ErrorKind::InvalidArgument, where + ": SPSS allows at most 3 missing texts");
    for (const MissingRange& r : *missing) {
      const auto* lo = std::get_if<std::string>(&r.low);
      const auto* hi = std::get_if<std::string>(&r.high);
      if (!lo || !hi) fail(ErrorKind::InvalidArgument, where + ": a text column takes text missing values only");
      if (*lo != *hi) fail(ErrorKind::Unsupported, where + ": SPSS has no ranges of missing texts");
      std::string value = text(*lo, where);
      if (value.size() > 8) fail(ErrorKind::Unsupported, where + ": SPSS missing texts have at most 8 bytes");
      // ReadStat keeps the pointer, not a copy, until the file is written.
      const char* kept = kept_texts_.emplace_back(std::move(value)).c_str();
      const readstat_error_t rc = readstat_variable_add_missing_string_value(v, kept);
      if (rc != READSTAT_OK) fail(write_error_kind(rc), where + ": " + readstat_error_message(rc), rc);
    }
    return;
  }
  std::vector<double> values;
  std::vector<std::pair<double, double>> ranges;
  for (const MissingRange& r : *missing) {
    const double lo = number(r.low);
    const double hi = number(r.high);
    if (lo > hi) fail(ErrorKind::InvalidArgument, where + ": a range ends below its start");
    if (lo == hi) {
      values.push_back(lo);
    } else {
      ranges.emplace_back(lo, hi);
    }
  }
  if (ranges.size() > 1 || (ranges.size() == 1 && values.size() > 1) || values.size() > 3) {
    fail(ErrorKind::InvalidArgument, where + ": SPSS allows up to 3 values, or one range and one value");
  }
  for (const auto& [lo, hi] : ranges) {
    const readstat_error_t rc = readstat_variable_add_missing_double_range(v, lo, hi);
    if (rc != READSTAT_OK) fail(write_error_kind(rc), where + ": " + readstat_error_message(rc), rc);
  }
  for (const double x : values) {
    const readstat_error_t rc = readstat_variable_add_missing_double_value(v, x);
    if (rc != READSTAT_OK) fail(write_error_kind(rc), where + ": " + readstat_error_message(rc), rc);
  }
}

void Job::insert(readstat_writer_t* w, std::size_t c, std::size_t row, const Sink& sink) {
  const Column& col = table_.columns[c];
  readstat_variable_t* v = vars_[c];
  const Missing m = col.missing_at(row);
  readstat_error_t rc = READSTAT_OK;
  const auto at = [&] { return "column '" + col.name + "', row " + std::to_string(row); };
  if (col.is_numeric()) {
    const double x = col.numbers[row];
    if (m.kind == MissingKind::Tagged) {
      rc = readstat_insert_tagged_missing_value(w, v, m.tag);
    } else if (m.kind == MissingKind::System || std::isnan(x)) {
      rc = readstat_insert_missing_value(w, v);
    } else {
      // Stata's types stop short of their largest values (see stata_largest).
      const auto below_stata_missing = [&](double stored) {
        const double largest = stata_largest(types_[c], target_.dta_version);
        if (target_.format != OutFormat::Dta || !(stored > largest)) return;
        fail(ErrorKind::InvalidArgument, at() + ": " + detail::code_text(detail::numeric_code(x)) + " is above " +
                                             detail::code_text(detail::numeric_code(largest)) +
                                             ", the largest number Stata files hold in a column of type " +
                                             to_string(col.type) + " (the values above it stand for missing values)");
      };
      const auto integral = [&](double lo, double hi) {
        if (x != std::trunc(x) || x < lo || x > hi) {
          fail(ErrorKind::InvalidArgument, at() + ": " + detail::code_text(detail::numeric_code(x)) +
                                               " does not fit the column's type " + to_string(col.type));
        }
      };
      switch (types_[c]) {
        case READSTAT_TYPE_INT8:
          integral(INT8_MIN, INT8_MAX);
          below_stata_missing(x);
          rc = readstat_insert_int8_value(w, v, static_cast<std::int8_t>(x));
          break;
        case READSTAT_TYPE_INT16:
          integral(INT16_MIN, INT16_MAX);
          below_stata_missing(x);
          rc = readstat_insert_int16_value(w, v, static_cast<std::int16_t>(x));
          break;
        case READSTAT_TYPE_INT32:
          integral(INT32_MIN, INT32_MAX);
          below_stata_missing(x);
          rc = readstat_insert_int32_value(w, v, static_cast<std::int32_t>(x));
          break;
        case READSTAT_TYPE_FLOAT:
          if (std::isfinite(x) && std::fabs(x) > FLT_MAX) {
            fail(ErrorKind::InvalidArgument, at() + ": the value is too large for the column's type float");
          }
          below_stata_missing(static_cast<float>(x));  // as stored
          rc = readstat_insert_float_value(w, v, static_cast<float>(x));
          break;
        default:
          // ReadStat's conversion to IBM reals saturates silently from 2^249 on.
          if ((target_.format == OutFormat::Xport5 || target_.format == OutFormat::Xport8) &&
              !(std::fabs(x) < 0x1p249)) {
            fail(ErrorKind::InvalidArgument,
                 at() + ": XPORT files hold numbers of magnitude below 2^249 (about 9.0e74)");
          }
          if (is_spss(target_.format) && spss_reserved(x)) {
            fail(ErrorKind::InvalidArgument, at() + ": " + spss_reserved_text(x));
          }
          below_stata_missing(x);
          rc = readstat_insert_double_value(w, v, x);
          break;
      }
    }
  } else if (types_[c] == READSTAT_TYPE_STRING_REF) {
    rc = readstat_insert_string_ref(w, v, refs_[c][row]);
  } else {
    rc = readstat_insert_string_value(w, v, m.kind == MissingKind::System ? "" : cell(c, row).c_str());
  }
  if (rc != READSTAT_OK) fail_readstat(rc, at(), sink);
}

// See "SPSS short names" above.
void Job::give_distinct_short_names(detail::AtomicFile& file) const {
  if (!file.flush()) fail(ErrorKind::WriteFailed, file.failure());
  const auto broken = [&](const std::string& why) {
    fail(ErrorKind::WriteFailed, "the dictionary ReadStat wrote is not as expected (" + why + ")");
  };
  std::fstream io(file.temp_path(), std::ios::in | std::ios::out | std::ios::binary);
  if (!io) fail(ErrorKind::WriteFailed, "the temporary file cannot be opened again to complete it");
  const std::optional<SavDictionary> dictionary = read_sav_dictionary(io);
  if (!dictionary) broken("it does not read back");
  const SavDictionary& d = *dictionary;

  // The first record of each column; a text over 255 bytes has one record per segment.
  const std::size_t n = table_.columns.size();
  std::vector<std::size_t> first(n + 1, 0);
  for (std::size_t c = 0; c < n; ++c) {
    const bool numeric = types_[c] != READSTAT_TYPE_STRING;
    const std::size_t records = !numeric && widths_[c] > 255 ? (widths_[c] + 251) / 252 : 1;
    first[c + 1] = first[c] + records;
    for (std::size_t r = first[c]; r < first[c + 1] && r < d.names.size(); ++r) {
      if ((d.widths[r] == 0) != numeric) broken("variable " + std::to_string(r) + " has another type");
    }
  }
  if (first[n] != d.names.size()) {
    broken(std::to_string(d.names.size()) + " variables for " + std::to_string(n) + " columns");
  }

  ShortNames pool;
  for (const std::string& name : d.names) pool.take(ascii_upper(name));
  std::vector<std::string> names = d.names;  // as they will be
  std::vector<bool> renamed(names.size(), false);
  std::unordered_set<std::string> mains;
  for (std::size_t c = 0; c < n; ++c) {
    const std::size_t r = first[c];
    if (mains.insert(ascii_upper(names[r])).second) continue;
    const std::optional<std::string> name = pool.fresh(names[r].size(), names[r].size());
    if (!name) {
      fail(ErrorKind::Unsupported, "column '" + table_.columns[c].name + "': no short name of " +
                                       std::to_string(names[r].size()) + " bytes is left for it");
    }
    names[r] = *name;
    renamed[r] = true;
    mains.insert(*name);
  }
  std::unordered_set<std::string> segments;
  for (std::size_t c = 0; c < n; ++c) {
    for (std::size_t r = first[c] + 1; r < first[c + 1]; ++r) {
      const std::string name = ascii_upper(names[r]);
      if (!mains.count(name) && !spss_reserved_word(name) && segments.insert(name).second) continue;
      const std::optional<std::string> fresh = pool.fresh(std::max<std::size_t>(names[r].size(), 2), 8);
      if (!fresh) fail(ErrorKind::Unsupported, "column '" + table_.columns[c].name + "': no short name is left for it");
      names[r] = *fresh;
      renamed[r] = true;
    }
  }
  if (std::find(renamed.begin(), renamed.end(), true) == renamed.end()) return;

  // A column's short name also keys its entries in the long-names record (one
  // per column) and the very-long-strings record (one per text over 255 bytes).
  const auto rekey = [&](std::string& entries, std::size_t entry, const std::string& from, const std::string& to) {
    std::size_t at = 0;
    for (std::size_t k = 0; k < entry && at != std::string::npos; ++k) {
      at = entries.find('\t', at);
      if (at != std::string::npos) ++at;
    }
    if (at == std::string::npos || entries.compare(at, from.size() + 1, from + "=") != 0) {
      broken("no entry " + std::to_string(entry) + " for " + from);
    }
    entries.replace(at, from.size(), to);
  };
  std::string long_names = d.long_names;
  std::string long_texts = d.long_texts;
  std::size_t long_text = 0;  // texts over 255 bytes before column c
  for (std::size_t c = 0; c < n; ++c) {
    const std::size_t r = first[c];
    if (renamed[r]) {
      if (d.long_names_at < 0) broken("no long names");
      rekey(long_names, c, d.names[r], names[r]);
      if (first[c + 1] - r > 1) {
        if (d.long_texts_at < 0) broken("no widths of long texts");
        rekey(long_texts, long_text, d.names[r], names[r]);
      }
    }
    long_text += first[c + 1] - r > 1;
  }

  io.clear();
  for (std::size_t r = 0; r < names.size(); ++r) {
    if (!renamed[r]) continue;
    std::string field = names[r];
    field.resize(8, ' ');
    io.seekp(d.name_at[r]);
    io.write(field.data(), 8);
  }
  if (long_names != d.long_names) {
    io.seekp(d.long_names_at);
    io.write(long_names.data(), static_cast<std::streamsize>(long_names.size()));
  }
  if (long_texts != d.long_texts) {
    io.seekp(d.long_texts_at);
    io.write(long_texts.data(), static_cast<std::streamsize>(long_texts.size()));
  }
  io.close();
  if (io.fail()) fail(ErrorKind::WriteFailed, "the short names of its variables could not be written");
}

void Job::run() {
  check_table();
  plan_columns();
  const OutFormat f = target_.format;
  if (f == OutFormat::Xport5 || f == OutFormat::Xport8) check_xport_end();
  const std::size_t n = table_.columns.size();
  const std::size_t rows = table_.row_count();
  const LabelLimits limits = label_limits(f, target_.dta_version);
  const std::string file_label = label_text(file_label_, limits.file, limits.characters, "the file label");

  detail::AtomicFile file(path_);
  Sink sink;
  sink.file = &file;
  std::unique_ptr<readstat_writer_t, WriterDeleter> writer(readstat_writer_init());
  if (!writer) throw std::bad_alloc();
  readstat_writer_t* w = writer.get();
  readstat_set_data_writer(w, write_bytes);
  readstat_writer_set_error_handler(w, on_write_error);
  readstat_error_t rc = READSTAT_OK;
  if (!file_label.empty() && (rc = readstat_writer_set_file_label(w, file_label.c_str())) != READSTAT_OK) {
    fail_readstat(rc, "file label", sink);
  }
  switch (f) {
    case OutFormat::Dta:
      rc = readstat_writer_set_file_format_version(w, static_cast<uint8_t>(target_.dta_version));
      break;
    case OutFormat::Xport5: rc = readstat_writer_set_file_format_version(w, 5); break;
    case OutFormat::Xport8: rc = readstat_writer_set_file_format_version(w, 8); break;
    case OutFormat::Sav: rc = readstat_writer_set_compression(w, READSTAT_COMPRESS_ROWS); break;
    case OutFormat::Zsav: rc = readstat_writer_set_compression(w, READSTAT_COMPRESS_BINARY); break;
    case OutFormat::Sas7bdat: break;
  }
  if (rc != READSTAT_OK) fail_readstat(rc, "", sink);

  vars_.assign(n, nullptr);
  for (std::size_t c = 0; c < n; ++c) {
    const Column& col = table_.columns[c];
    readstat_label_set_t* set = add_label_set(w, c);
    readstat_variable_t* v = readstat_add_variable(w, names_[c].c_str(), types_[c], widths_[c]);
    if (!v) throw std::bad_alloc();
    vars_[c] = v;
    const std::string label =
        label_text(labels_[c].label, limits.variable, limits.characters, "the label of column '" + col.name + "'");
    if (!label.empty()) readstat_variable_set_label(v, label.c_str());
    if (!formats_[c].empty()) readstat_variable_set_format(v, formats_[c].c_str());
    if (set) readstat_variable_set_label_set(v, set);
    if (is_spss(f)) {
      switch (col.measure) {
        case Measure::Nominal: readstat_variable_set_measure(v, READSTAT_MEASURE_NOMINAL); break;
        case Measure::Ordinal: readstat_variable_set_measure(v, READSTAT_MEASURE_ORDINAL); break;
        case Measure::Scale: readstat_variable_set_measure(v, READSTAT_MEASURE_SCALE); break;
        case Measure::Unknown: break;
      }
      switch (col.alignment) {
        case Alignment::Left: readstat_variable_set_alignment(v, READSTAT_ALIGNMENT_LEFT); break;
        case Alignment::Center: readstat_variable_set_alignment(v, READSTAT_ALIGNMENT_CENTER); break;
        case Alignment::Right: readstat_variable_set_alignment(v, READSTAT_ALIGNMENT_RIGHT); break;
        case Alignment::Unknown: break;
      }
      // ReadStat makes a text column's print format as wide as its display
      // width, and SPSS refuses an A format wider than the column.
      if (col.display_width > 0 && col.is_numeric()) readstat_variable_set_display_width(v, col.display_width);
    }
    add_missing_declarations(v, c);
  }

  // Stata stores long texts once each, and ReadStat wants them all before the data.
  refs_.assign(n, {});
  for (std::size_t c = 0; c < n; ++c) {
    if (types_[c] != READSTAT_TYPE_STRING_REF) continue;
    std::unordered_map<std::string_view, readstat_string_ref_t*> distinct;
    refs_[c].resize(rows);
    for (std::size_t row = 0; row < rows; ++row) {
      const bool missing = table_.columns[c].missing_at(row).kind == MissingKind::System;
      const std::string_view s = missing ? std::string_view() : std::string_view(cell(c, row));
      auto [it, added] = distinct.try_emplace(s, nullptr);
      if (added) {
        it->second = readstat_add_string_ref(w, std::string(s).c_str());
        if (!it->second) throw std::bad_alloc();
      }
      refs_[c][row] = it->second;
    }
  }

  switch (f) {
    case OutFormat::Sas7bdat: rc = readstat_begin_writing_sas7bdat(w, &sink, static_cast<long>(rows)); break;
    case OutFormat::Xport5:
    case OutFormat::Xport8: rc = readstat_begin_writing_xport(w, &sink, static_cast<long>(rows)); break;
    case OutFormat::Sav:
    case OutFormat::Zsav: rc = readstat_begin_writing_sav(w, &sink, static_cast<long>(rows)); break;
    case OutFormat::Dta: rc = readstat_begin_writing_dta(w, &sink, static_cast<long>(rows)); break;
  }
  if (rc != READSTAT_OK) fail_readstat(rc, "", sink);
  if ((rc = readstat_validate_metadata(w)) != READSTAT_OK) fail_readstat(rc, "", sink);
  for (std::size_t c = 0; c < n; ++c) {
    if ((rc = readstat_validate_variable(w, vars_[c])) != READSTAT_OK) {
      fail_readstat(rc, "column '" + table_.columns[c].name + "'", sink);
    }
  }

  for (std::size_t row = 0; row < rows; ++row) {
    // The first row starts with the file's dictionary: what fails there is no
    // row's fault, so none is named.
    if ((rc = readstat_begin_row(w)) != READSTAT_OK) {
      fail_readstat(rc, row == 0 ? std::string() : "row " + std::to_string(row), sink);
    }
    for (std::size_t c = 0; c < n; ++c) insert(w, c, row, sink);
    if ((rc = readstat_end_row(w)) != READSTAT_OK) fail_readstat(rc, "row " + std::to_string(row), sink);
  }
  if ((rc = readstat_end_writing(w)) != READSTAT_OK) fail_readstat(rc, "", sink);
  writer.reset();
  if (is_spss(f)) give_distinct_short_names(file);
  file.commit();
}

void check_encoding(const std::optional<std::string>& encoding, const char* family, const std::string& path) {
  if (!encoding || encoding->empty()) return;
  std::string e;
  for (const char c : *encoding) {
    if (c != '-' && c != '_') e += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (e != "utf8") {
    throw Error(ErrorKind::Unsupported,
                std::string("cannot write ") + family + " file '" + path + "': files are written in UTF-8, not '" +
                    *encoding + "'",
                path);
  }
}

// Resolves each named label entry to its column; every name must be a column, once.
template <class Entries, class Name, class Apply>
void assign_by_name(const Table& table, const Entries& entries, const char* family, const std::string& path,
                    const char* what, Name name_of, Apply apply) {
  std::unordered_set<std::string> seen;
  for (const auto& entry : entries) {
    const std::string& name = name_of(entry);
    const auto fail = [&](const std::string& why) {
      throw Error(ErrorKind::InvalidArgument,
                  std::string("cannot write ") + family + " file '" + path + "': " + what + " " + why, path);
    };
    if (!seen.insert(name).second) fail("name '" + name + "' twice");
    std::size_t c = 0;
    while (c < table.columns.size() && table.columns[c].name != name) ++c;
    if (c == table.columns.size()) fail("name '" + name + "', which is not a column");
    apply(c, entry);
  }
}

std::vector<ColumnLabels> labels_from_metadata(const Table& table, const Metadata& metadata, OutFormat f,
                                               const std::string& path) {
  std::vector<ColumnLabels> labels(table.columns.size());
  assign_by_name(
      table, metadata.variables, family_name(f), path, "metadata",
      [](const Variable& v) -> const std::string& { return v.name; },
      [&](std::size_t c, const Variable& v) {
        labels[c].label = v.label;
        labels[c].values = &v.values;
        labels[c].missing = &v.missing;
      });
  return labels;
}

long dta_format(int version, const std::string& path) {
  // dta 116 was never a Stata format: ReadStat writes a file under that number
  // that no reader, its own included, recognises.
  if (version == 116)
    throw Error(ErrorKind::Unsupported,
                "cannot write Stata file '" + path + "': dta format 116 does not exist; use 115 or 117", path);
  if (version >= 104 && version <= 119) return version;
  switch (version) {
    case 8:
    case 9: return 113;
    case 10:
    case 11: return 114;
    case 12: return 115;
    case 13: return 117;
    default: break;
  }
  if (version >= 14 && version <= 18) return 118;
  throw Error(ErrorKind::Unsupported,
              "cannot write Stata file '" + path + "': version " + std::to_string(version) +
                  " is neither a Stata release from 8 to 18 nor a dta format from 104 to 119",
              path);
}

}  // namespace

void write_sas(const Table& table, const std::string& path, const SasWriteOptions& options) {
  check_encoding(options.encoding, "SAS", path);
  std::string format;
  if (options.format && !options.format->empty()) {
    format = lower(*options.format);
  } else {
    format = lower(std::filesystem::path(path).extension().string());
    if (!format.empty()) format.erase(0, 1);
    if (format != "sas7bdat" && format != "xpt") {
      throw Error(ErrorKind::InvalidArgument,
                  "cannot write SAS file '" + path +
                      "': the extension is neither .sas7bdat nor .xpt; give the format (\"sas7bdat\", \"xpt\" or "
                      "\"xpt5\")",
                  path);
    }
  }
  Target target;
  if (format == "sas7bdat") {
    target.format = OutFormat::Sas7bdat;
  } else if (format == "xpt" || format == "xport") {
    target.format = OutFormat::Xport8;
  } else if (format == "xpt5" || format == "xport5") {
    target.format = OutFormat::Xport5;
  } else {
    throw Error(ErrorKind::Unsupported,
                "cannot write SAS file '" + path + "': unknown format '" + *options.format +
                    "' (\"sas7bdat\", \"xpt\" or \"xpt5\")",
                path);
  }
  Job(table, path, target, labels_from_metadata(table, options.metadata, target.format, path), options.file_label)
      .run();
}

void write_spss(const Table& table, const std::string& path, const SpssWriteOptions& options) {
  check_encoding(options.encoding, "SPSS", path);
  Target target;
  target.format = lower(std::filesystem::path(path).extension().string()) == ".zsav" ? OutFormat::Zsav : OutFormat::Sav;
  Job(table, path, target, labels_from_metadata(table, options.metadata, target.format, path), options.file_label)
      .run();
}

void write_stata(const Table& table, const std::string& path, const StataWriteOptions& options) {
  Target target;
  target.format = OutFormat::Dta;
  target.dta_version = dta_format(options.version, path);
  target.windows1252 = target.dta_version < 118;
  std::vector<ColumnLabels> labels(table.columns.size());
  if (options.var_labels) {
    assign_by_name(
        table, *options.var_labels, "Stata", path, "var_labels",
        [](const auto& e) -> const std::string& { return e.first; },
        [&](std::size_t c, const auto& e) { labels[c].label = e.second; });
  }
  if (options.value_labels) {
    assign_by_name(
        table, *options.value_labels, "Stata", path, "value_labels",
        [](const auto& e) -> const std::string& { return e.first; },
        [&](std::size_t c, const auto& e) { labels[c].values = &e.second; });
  }
  Job(table, path, target, std::move(labels), options.file_label).run();
}

}  // namespace oru_io
