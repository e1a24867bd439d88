// CSV read failures in the library's terms: which file, which line, what is
// wrong there, and which of the reader's options help. DuckDB's own reports
// recommend options of its own, name no line when its detection of the
// file's dialect gives up, and may quote another line than the bad one.
#include <utf8proc.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/io/csv_texts.hpp"
#include "engine/io/frame_files_internal.hpp"
#include "oru/value.hpp"

namespace oru::engine::io::detail {

namespace {

using frame::DataType;

bool mentions(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

/// Hands the bytes of a file to `take` block by block until it returns false.
template <class F>
void read_blocks(const std::string& path, F&& take) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(opened_name(path).c_str(), "rb"), &std::fclose);
  if (!file) return;
  std::vector<char> block(std::size_t{1} << 20);
  std::size_t n = 0;
  while ((n = std::fread(block.data(), 1, block.size(), file.get())) > 0) {
    if (!take(std::string_view(block.data(), n))) return;
  }
}

/// read_blocks where `take(bytes, carry)` may leave in `carry` the end of
/// `bytes` that it cannot decide on alone (a sequence cut by the end of a
/// block); it comes again in front of the next block, and stays in `carry`
/// after the last.
template <class F>
void read_blocks_carried(const std::string& path, std::string& carry, F&& take) {
  std::string joined;
  read_blocks(path, [&](std::string_view block) {
    std::string_view bytes = block;
    if (!carry.empty()) {
      joined = carry + std::string(block);
      bytes = joined;
    }
    carry.clear();
    return take(bytes, carry);
  });
}

/// The byte order mark that may open a UTF-8 file (no character of its first line).
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

/// Follows the records of a CSV file as the reader splits them: lines
/// skipped at the top, comment lines (those starting with the comment
/// character: one within a line is data), blank lines (a record only in a
/// file of one column), quoted fields across lines, doubled and escaped
/// quotes. Only for encodings whose separators, quotes and line breaks are
/// single ASCII bytes (UTF-8, Latin-1).
class RecordWalker {
 public:
  /// `columns`: the fields of each record, when known (0: not known).
  RecordWalker(const CsvReadOptions& o, std::size_t columns)
      : o_(o), columns_(columns), skip_left_(o.skip_rows), mark_left_(o.encoding == CsvEncoding::Utf8 ? 3 : 0) {}

  /// Whether the record `on_record` is called for holds a NUL byte.
  [[nodiscard]] bool record_holds_nul() const noexcept { return nul_; }

  /// Feeds bytes; `on_record(start_line, fields)` is called for each record
  /// that ends and returns whether to go on. Returns false once stopped.
  template <class F>
  bool feed(std::string_view bytes, F&& on_record) {
    for (const char c : bytes) {
      if (mark_left_ > 0) {
        if (c == kUtf8Mark[3 - mark_left_]) {
          --mark_left_;
          continue;
        }
        mark_left_ = 0;
      }
      if (pending_cr_) {
        pending_cr_ = false;
        if (c == '\n') continue;  // "\r\n" ends one line
      }
      const bool line_break = c == '\n' || c == '\r';
      if (c == '\r') pending_cr_ = true;
      if (skip_left_ > 0) {
        // DuckDB passes over comment lines among the skipped ones without
        // counting them.
        if (line_break) {
          ++line_;
          if (!skip_comment_) --skip_left_;
          skip_started_ = false;
          skip_comment_ = false;
        } else if (!skip_started_) {
          skip_started_ = true;
          skip_comment_ = o_.comment && c == *o_.comment;
        }
        continue;
      }
      if (in_quote_) {
        nul_ = nul_ || c == '\0';
        if (line_break) {
          ++line_;
        } else if (escape_next_) {
          escape_next_ = false;
        } else if (o_.escape_char && c == *o_.escape_char && c != o_.quote_char) {
          escape_next_ = true;
        } else if (o_.quote_char && c == *o_.quote_char) {
          in_quote_ = false;  // a doubled quote opens the field again at once
        }
        continue;
      }
      if (line_break) {
        const bool go_on = end_line(on_record);
        ++line_;
        if (!go_on) return false;
        continue;
      }
      if (in_comment_) continue;
      if (!started_) {
        started_ = true;
        start_line_ = line_;
        if (o_.comment && c == *o_.comment) {
          in_comment_ = true;
          continue;
        }
      }
      nul_ = nul_ || c == '\0';
      if (c != ' ') content_ = true;
      if (o_.quote_char && c == *o_.quote_char) in_quote_ = true;
      if (c == o_.separator) ++separators_;
    }
    return true;
  }

  /// The record the file ends in without a line break, if any.
  template <class F>
  void finish(F&& on_record) {
    if (started_ || in_quote_) (void)end_line(on_record);
  }

 private:
  template <class F>
  bool end_line(F&& on_record) {
    bool go_on = true;
    if (!started_) {
      // A blank line: a record of one null field in a file of one column,
      // nothing in the others.
      if (columns_ == 1) go_on = on_record(line_, std::size_t{1});
    } else if (content_ || in_quote_) {
      go_on = on_record(start_line_, separators_ + 1);
    }
    started_ = false;
    content_ = false;
    in_comment_ = false;
    in_quote_ = false;
    escape_next_ = false;
    nul_ = false;
    separators_ = 0;
    return go_on;
  }

  const CsvReadOptions& o_;
  std::size_t columns_;
  std::size_t skip_left_;
  bool skip_started_ = false;  // a skipped line has begun
  bool skip_comment_ = false;  // it is a comment line
  std::size_t mark_left_;  // bytes of a byte order mark still to be met
  std::size_t line_ = 1;
  std::size_t start_line_ = 1;
  std::size_t separators_ = 0;
  bool pending_cr_ = false;
  bool started_ = false;
  bool content_ = false;
  bool in_quote_ = false;
  bool escape_next_ = false;
  bool in_comment_ = false;
  bool nul_ = false;
};

/// The value after `key` up to the end of its line, or nothing.
std::optional<std::string> after(std::string_view message, std::string_view key) {
  const auto at = message.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = message.substr(at + key.size());
  rest = rest.substr(0, rest.find('\n'));
  return std::string(rest);
}

/// The number at the start of `text`, or nothing.
std::optional<std::size_t> leading_number(std::string_view text) {
  std::size_t n = 0;
  std::size_t i = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') n = n * 10 + static_cast<std::size_t>(text[i++] - '0');
  if (i == 0) return std::nullopt;
  return n;
}

/// The text between the first two double quotes after `key`, or nothing.
std::optional<std::string> quoted_after(std::string_view message, std::string_view key) {
  const auto at = message.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const auto open = message.find('"', at + key.size());
  if (open == std::string_view::npos) return std::nullopt;
  const auto close = message.find('"', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(message.substr(open + 1, close - open - 1));
}

/// The frame type that a CSV column of DuckDB type `duck_type` reads as
/// (DuckDB's name when no frame type gives it).
std::string frame_type_name(std::string_view duck_type) {
  using frame::TimeUnit;
  const DataType candidates[] = {
      DataType::Boolean(), DataType::Int8(),    DataType::Int16(),   DataType::Int32(),   DataType::Int64(),
      DataType::UInt8(),   DataType::UInt16(),  DataType::UInt32(),  DataType::UInt64(),  DataType::Float32(),
      DataType::Float64(), DataType::String(),  DataType::Date(),    DataType::Time(),
      DataType::Datetime(TimeUnit::Microseconds), DataType::Datetime(TimeUnit::Milliseconds),
      DataType::Datetime(TimeUnit::Nanoseconds), DataType::Datetime(TimeUnit::Microseconds, "UTC"),
      DataType::Duration(TimeUnit::Microseconds),
  };
  for (const DataType& t : candidates)
    if (sql_type_name(t) == duck_type) return t.to_string();
  return std::string(duck_type);
}

std::string char_text(const std::optional<char>& c) { return c ? repr_text(std::string(1, *c)) : "None"; }

/// "the CSV file '/data/x.csv'".
std::string file_text(const ReadPlan& plan) { return "the CSV file " + repr_text(plan.path); }

[[noreturn]] void parse_failure(const ReadPlan& plan, const std::string& message) {
  throw FileEngineError(FileErrorKind::Parse, plan.path, message);
}

/// The options that decide how lines split into fields, with their values.
std::string dialect_options(const CsvReadOptions& o) {
  return "separator (now " + char_text(o.separator) + "), quote_char (now " + char_text(o.quote_char) +
         "), escape_char (now " + char_text(o.escape_char) + "), comment (now " + char_text(o.comment) +
         ") and skip_rows (now " + std::to_string(o.skip_rows) + ")";
}

/// The plan with the file's column names settled (as it is when they cannot be).
ReadPlan with_names(const ReadPlan& plan) {
  if (plan.names_settled) return plan;
  try {
    return settle_names(plan);
  } catch (const std::exception&) {  // DuckDB's names are reported then
    return plan;
  }
}

/// The file's name of the column that DuckDB names `name` in its report of a
/// failure to read `plan`.
std::string reported_column(const ReadPlan& plan, const std::string& name) {
  if (plan.names_settled) return file_column(plan.renamed, name);
  return engine_column(with_names(plan), name);
}

/// Ends `sql` with the plan's limit on rows, if it has one.
void limit_rows(const ReadPlan& plan, std::string& sql, std::vector<Param>& params) {
  if (!plan.n_rows) return;
  sql += " LIMIT ?";
  params.emplace_back(static_cast<std::int64_t>(std::min<std::size_t>(*plan.n_rows, INT64_MAX)));
}

/// DuckDB's report of its failure to read the file of `plan`, if it fails.
std::optional<std::string> failure_of(const ReadPlan& plan) {
  std::string sql = "SELECT * FROM " + plan.source.sql;
  std::vector<Param> params = plan.source.params;
  limit_rows(plan, sql, params);
  try {
    duck::Connection con = duck::connect_shared();
    auto stmt = con.prepare(sql);
    bind_all(stmt, params);
    (void)stmt.execute();
  } catch (const duck::Error& e) {
    return clean_message(e.what());
  }
  return std::nullopt;
}

/// The line of the file of `plan` that DuckDB's report `message` of its
/// failure to read it names, if it names one: DuckDB numbers the lines of
/// the copy it reads in the file's place, if any.
std::optional<std::size_t> reported_line(const ReadPlan& plan, std::string_view message) {
  const auto line_text = after(message, "CSV Error on Line: ");
  const auto line = line_text ? leading_number(*line_text) : std::nullopt;
  if (!line || !plan.view) return line;
  return csv_file_line(plan.path, *plan.view, *line);
}

/// The end of the message for a text of column `column` (when known) that
/// does not read as `type` (empty: not known), from ", which does not read".
std::string unread_text_advice(const ReadPlan& plan, const std::optional<std::string>& column,
                               const std::string& type, bool impossible_offset = false) {
  // A column the reader chose to read in nanoseconds, for the fraction
  // digits of some of its datetimes, holds one beyond their range.
  const bool nanos = column && std::find(plan.nanos.begin(), plan.nanos.end(), *column) != plan.nanos.end();
  std::string why;
  if (impossible_offset) {
    why = " (its UTC offset is out of range: at most 23 hours, 59 minutes and 59 seconds)";
  } else if (nanos) {
    why = " (the column is read in nanoseconds, which reach from 1677-09-21 to 2262-04-11, because a datetime in it "
          "has more than six fraction digits)";
  }
  return (type.empty() ? std::string(", which does not read as the column's type")
                       : ", which does not read as " + type) +
         why +
         "; read the column as String with dtypes, list the text in null_values if it marks a missing value, "
         "or set ignore_errors to skip such lines";
}

/// The message for DuckDB's report `message` of a malformed line; nothing
/// when it names no line.
std::optional<std::string> malformed_line(const ReadPlan& plan, std::string_view message) {
  const auto line = reported_line(plan, message);
  if (!line) return std::nullopt;
  const CsvReadOptions& o = plan.csv_options;
  const std::string where = "line " + std::to_string(*line) + " of " + file_text(plan);
  if (const auto count = after(message, "Expected Number of Columns: ")) {
    const auto expected = leading_number(*count);
    const auto found_text = after(*count, "Found: ");
    const auto found = found_text ? leading_number(*found_text) : std::nullopt;
    if (expected && found) {
      return where + " has " + std::to_string(*found) + (*found == 1 ? " field" : " fields") + " where " +
             (o.has_header ? "the header has " : "the first line has ") + std::to_string(*expected) +
             "; check the options " + dialect_options(o) + ", or set ignore_errors to skip such lines";
    }
  }
  if (mentions(message, "unterminated quote")) {
    return where + " opens a quoted field that is never closed; check the options quote_char (now " +
           char_text(o.quote_char) + ") and escape_char (now " + char_text(o.escape_char) +
           "), or set quote_char to None to read quotes as text";
  }
  if (const auto size = after(message, "Maximum line size of ")) {
    return where + " is longer than " + std::to_string(leading_number(*size).value_or(0)) +
           " bytes, the most a line may hold; a quote that is never closed often causes this: check the options " +
           "quote_char (now " + char_text(o.quote_char) + ") and escape_char (now " + char_text(o.escape_char) + ")";
  }
  if (const auto value = quoted_after(message, "Could not convert string ")) {
    auto column = quoted_after(message, "Error when converting column ");
    if (column && !plan.names_settled) {
      // DuckDB names a column whose name it makes up by the header's field
      // (empty for a field of spaces other than blanks): its report is taken
      // again under the names it is told.
      const ReadPlan named = with_names(plan);
      if (!named.renamed.empty()) {
        if (const auto again = failure_of(named)) {
          if (auto explained = malformed_line(named, *again)) return explained;
        }
      }
    }
    if (column) column = reported_column(plan, *column);
    // DuckDB quotes the value as "..." and the type after it as '...'.
    std::string type;
    const auto to = message.find("\" to '");
    if (to != std::string_view::npos) {
      const auto end = message.find('\'', to + 6);
      if (end != std::string_view::npos) type = frame_type_name(message.substr(to + 6, end - to - 6));
    }
    // Times of day and zoned datetimes in nanoseconds are read as DuckDB
    // types of another name (TIME_NS, TIMESTAMP_NS): named as asked.
    for (const auto& [name, wanted] : plan.wanted) {
      if (column && name == *column && (wanted.id() == frame::TypeId::Time || wanted.id() == frame::TypeId::Datetime)) {
        type = wanted.to_string();
      }
    }
    return where + " holds " + repr_text(*value) + (column ? " in column " + repr_text(*column) : std::string()) +
           unread_text_advice(plan, column, type);
  }
  return where + " cannot be read; check the options " + dialect_options(o) +
         ", or set ignore_errors to skip such lines";
}

/// The first malformed line DuckDB finds when it splits the file as told,
/// without detecting anything: what a failed detection does not say.
std::optional<std::string> strict_diagnosis(const ReadPlan& plan) {
  if (plan.csv_options.encoding == CsvEncoding::Utf16) return std::nullopt;
  const auto fields = csv_first_record_fields(plan.path, plan.csv_options);
  if (!fields) return std::nullopt;
  const Query strict = csv_strict_source(plan.path, plan.csv_options, *fields, plan.view.get());
  try {
    duck::Connection con = duck::connect_shared();
    auto stmt = con.prepare("SELECT count(*) FROM " + strict.sql);
    bind_all(stmt, strict.params);
    (void)stmt.execute();
  } catch (const duck::Error& e) {
    return malformed_line(plan, clean_message(e.what()));
  }
  return std::nullopt;
}

/// Whether DuckDB's failure is about the file's contents (not the file system).
bool is_contents_failure(const duck::Error& e) {
  switch (e.type()) {
    case DUCKDB_ERROR_INVALID:
    case DUCKDB_ERROR_INVALID_INPUT:
    case DUCKDB_ERROR_CONVERSION:
    case DUCKDB_ERROR_OUT_OF_RANGE:
    case DUCKDB_ERROR_PARSER: return true;
    default: return false;
  }
}

}  // namespace

namespace {

/// The first record of a CSV file (the header when it has one).
struct FirstRecord {
  std::size_t line = 0;  // from 1, where it starts
  std::size_t fields = 0;
  bool nul = false;  // whether it holds a NUL byte
};

/// The first record of a CSV file, or nothing when it cannot be told (a
/// UTF-16 file, no record: lines of comments and blanks alone).
std::optional<FirstRecord> first_record(const std::string& path, const CsvReadOptions& options) {
  if (options.encoding == CsvEncoding::Utf16) return std::nullopt;
  RecordWalker walker(options, 0);
  std::optional<FirstRecord> found;
  const auto first = [&](std::size_t line, std::size_t n) {
    found = FirstRecord{line, n, walker.record_holds_nul()};
    return false;
  };
  read_blocks(path, [&](std::string_view bytes) { return walker.feed(bytes, first); });
  if (!found) walker.finish(first);
  return found;
}

}  // namespace

std::optional<std::size_t> csv_first_record_fields(const std::string& path, const CsvReadOptions& options) {
  const std::optional<FirstRecord> first = first_record(path, options);
  return first ? std::optional<std::size_t>(first->fields) : std::nullopt;
}

std::optional<std::size_t> csv_record_line(const std::string& path, const CsvReadOptions& options,
                                           std::size_t columns, std::size_t record) {
  if (options.encoding == CsvEncoding::Utf16 || options.ignore_errors) return std::nullopt;
  RecordWalker walker(options, columns);
  std::size_t seen = 0;
  const std::size_t wanted = record + (options.has_header ? 1 : 0);
  std::optional<std::size_t> line;
  const auto count = [&](std::size_t start, std::size_t) {
    if (seen++ < wanted) return true;
    line = start;
    return false;
  };
  read_blocks(path, [&](std::string_view bytes) { return walker.feed(bytes, count); });
  if (!line) walker.finish(count);
  return line;
}

bool holds_byte(const std::string& path, char byte) {
  bool held = false;
  read_blocks(path, [&](std::string_view bytes) {
    held = bytes.find(byte) != std::string_view::npos;
    return !held;
  });
  return held;
}

std::optional<std::size_t> first_non_utf8_line(const std::string& path) {
  std::size_t line = 1;
  std::string carry;  // a sequence cut by the end of a block
  std::optional<std::size_t> found;
  read_blocks_carried(path, carry, [&](std::string_view bytes, std::string& undecided) {
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(bytes.data());
    std::size_t i = 0;
    while (i < bytes.size()) {
      if (p[i] < 0x80) {
        if (p[i] == '\n') ++line;
        ++i;
        continue;
      }
      const std::size_t left = bytes.size() - i;
      utf8proc_int32_t cp = 0;
      const auto len = utf8proc_iterate(p + i, static_cast<utf8proc_ssize_t>(std::min<std::size_t>(left, 4)), &cp);
      if (len <= 0) {
        if (left < 4) {  // perhaps cut: decided with the next block
          undecided.assign(bytes.substr(i));
          return true;
        }
        found = line;
        return false;
      }
      i += static_cast<std::size_t>(len);
    }
    return true;
  });
  if (!found && !carry.empty()) found = line;
  return found;
}

namespace {

const char* encoding_option(CsvEncoding e) {
  switch (e) {
    case CsvEncoding::Utf8: return "CsvEncoding::Utf8";
    case CsvEncoding::Utf16: return "CsvEncoding::Utf16";
    case CsvEncoding::Latin1: return "CsvEncoding::Latin1";
  }
  return "CsvEncoding::Utf8";
}

enum class Utf16Order : std::uint8_t { None, Little, Big };

/// Whether the bytes that open a file are UTF-16, and in which byte order:
/// by its byte order mark, else by the zero bytes that every character of
/// the ASCII range has in UTF-16 (on the right of each pair in little-endian
/// order, on the left in big-endian order). Text in other scripts without a
/// mark cannot be told apart this way and gives None.
Utf16Order utf16_order(std::string_view head) {
  if (head.size() >= 2) {
    const auto b0 = static_cast<unsigned char>(head[0]);
    const auto b1 = static_cast<unsigned char>(head[1]);
    if (b0 == 0xFF && b1 == 0xFE) return Utf16Order::Little;
    if (b0 == 0xFE && b1 == 0xFF) return Utf16Order::Big;
  }
  const std::size_t pairs = head.size() / 2;
  std::size_t little = 0;
  std::size_t big = 0;
  for (std::size_t i = 0; i < pairs; ++i) {
    const bool left_zero = head[2 * i] == '\0';
    const bool right_zero = head[2 * i + 1] == '\0';
    little += !left_zero && right_zero ? 1 : 0;
    big += left_zero && !right_zero ? 1 : 0;
  }
  if (pairs > 0 && 2 * little > pairs) return Utf16Order::Little;
  if (pairs > 0 && 2 * big > pairs) return Utf16Order::Big;
  return Utf16Order::None;
}

/// The opening bytes of a file (up to 4 KiB).
std::string file_head(const std::string& path) {
  std::string head;
  read_blocks(path, [&](std::string_view bytes) {
    head.assign(bytes.substr(0, 4096));
    return false;
  });
  return head;
}

/// The lines at the top of a file as the reader counts them (a line break is
/// "\n", "\r\n" or "\r"; a last line without a line break counts).
struct FileStart {
  /// Lines seen: every line of the file when it has no more than `wanted`.
  std::size_t lines = 0;
  /// Whether the first line after the skipped ones and the comment lines
  /// below them exists and holds only blanks.
  bool next_blank = false;
  /// That line's number (from 1).
  std::size_t next_line = 0;
  /// When it is blank: the lines of blanks from it to the first line that
  /// holds more (comment lines not counted).
  std::size_t blank_lines = 0;
};

/// The lines of a file of one-byte characters (UTF-8, Latin-1), or of
/// little-endian UTF-16 when `utf16` (whose line breaks and blanks are the
/// same characters in two bytes). Lines starting with `comment` are passed
/// over, and are not among the `wanted` skipped ones (as DuckDB skips lines).
FileStart file_start(const std::string& path, std::size_t wanted, bool utf16,
                     std::optional<char> comment = std::nullopt) {
  FileStart out;
  bool pending_cr = false;
  bool in_line = false;  // a line has begun and not ended
  bool blank = true;     // the current line holds only blanks so far
  bool comment_line = false;
  std::size_t skipped = 0;
  bool first = true;
  bool done = false;
  const std::size_t width = utf16 ? 2 : 1;
  // The end of a line: whether to go on.
  const auto line_end = [&] {
    ++out.lines;
    if (comment_line) return true;
    if (skipped < wanted) {
      ++skipped;
      return true;
    }
    if (out.next_line == 0) {
      out.next_blank = blank;
      out.next_line = out.lines;
      if (!blank) return false;
    }
    if (!blank) return false;
    ++out.blank_lines;
    return true;
  };
  read_blocks(path, [&](std::string_view bytes) {
    if (first) {  // a byte order mark
      if (!utf16 && bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
      if (utf16 && bytes.starts_with("\xFF\xFE")) bytes.remove_prefix(2);
    }
    first = false;
    // Blocks hold an even number of bytes but perhaps the last, whose odd
    // byte is no character.
    for (std::size_t i = 0; i + width <= bytes.size(); i += width) {
      const auto low = static_cast<unsigned char>(bytes[i]);
      const unsigned c = utf16 ? (low | static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8) : low;
      if (pending_cr) {
        pending_cr = false;
        if (c == '\n') continue;
      }
      if (c == '\n' || c == '\r') {
        pending_cr = c == '\r';
        const bool go_on = line_end();
        in_line = false;
        blank = true;
        comment_line = false;
        if (!go_on) {
          done = true;
          return false;
        }
        continue;
      }
      if (!in_line && comment && c == static_cast<unsigned char>(*comment)) comment_line = true;
      in_line = true;
      if (c != ' ') blank = false;
    }
    return true;
  });
  if (!done && in_line) (void)line_end();
  return out;
}

}  // namespace

void check_csv_start(const std::string& path, const CsvReadOptions& o) {
  const std::string file = "the CSV file " + repr_text(path);
  const auto refuse = [&](const std::string& message) {
    throw FileEngineError(FileErrorKind::Parse, path, message);
  };
  const Utf16Order order = utf16_order(file_head(path));
  if (order == Utf16Order::Big) {
    refuse(file + " is UTF-16 in big-endian byte order, which the reader does not take (the option encoding, now " +
           encoding_option(o.encoding) +
           ", reads UTF-8, Latin-1 or little-endian UTF-16); convert the file to UTF-8 first");
  }
  if (order == Utf16Order::Little && o.encoding != CsvEncoding::Utf16) {
    refuse(file + " is UTF-16 (little-endian), not " + (o.encoding == CsvEncoding::Latin1 ? "Latin-1" : "UTF-8") +
           "; set the option encoding to CsvEncoding::Utf16 (now " + encoding_option(o.encoding) + ")");
  }
  // Lines of a file read as UTF-16 that does not look it are DuckDB's to count.
  if (o.encoding == CsvEncoding::Utf16 && order != Utf16Order::Little) return;
  const FileStart start = file_start(path, o.skip_rows, o.encoding == CsvEncoding::Utf16, o.comment);
  // Emptied since its size was looked at, or a byte-order mark alone.
  if (start.lines == 0) refuse(file + " is empty");
  if (o.skip_rows >= start.lines) {
    refuse("the option skip_rows (now " + std::to_string(o.skip_rows) + ") skips past the end of " + file +
           ", which has " + std::to_string(start.lines) + (start.lines == 1 ? " line" : " lines") +
           "; nothing is left to read");
  }
  const bool blank_first = o.has_header && start.next_blank && start.next_line == o.skip_rows + 1;
  if (blank_first) {
    const std::string line = std::to_string(o.skip_rows + 1);
    refuse("line " + line + " of " + file + " is blank where the header is expected: the column names below it " +
           "would be read as data; set the option skip_rows to " + line + " (now " + std::to_string(o.skip_rows) +
           ") to skip the blank line, or remove it from the file");
  }
  if (o.encoding == CsvEncoding::Utf16) return;
  const std::optional<FirstRecord> header = first_record(path, o);
  // Lines of comments and blanks alone: no header, no row (DuckDB makes up
  // rows of nulls for the blank lines of a file read without a header).
  if (!header) refuse(file + " is empty");
  if (o.has_header && start.next_blank) {
    // A blank line below comment lines, where DuckDB expects the header and
    // would read the column names below it as data; skip_rows passes over
    // the blank lines (not the comment lines).
    const std::string above = std::to_string(o.skip_rows + start.blank_lines);
    refuse("line " + std::to_string(start.next_line) + " of " + file +
           " is blank where the header is expected, below comment lines: the column names below it would be read "
           "as data; set the option skip_rows to " + above + " (now " + std::to_string(o.skip_rows) +
           ") to skip the lines above the header, or remove the blank lines from the file");
  }
  if (!o.has_header) return;
  if (header->nul) {
    const std::string line = std::to_string(header->line);
    refuse("line " + line + " of " + file + ", its header, holds a NUL byte, which no column name can hold; " +
           "remove it from the file, or set the options has_header to False and skip_rows to " + line + " (now " +
           std::to_string(o.skip_rows) + ") to read the columns as column0, column1, ...");
  }
}

namespace {

// The looks at the bytes after a ':' of a time (at `colon` in `bytes`):
// each gives 1 when they are of a kind, 0 when not, and -1 when they end
// before it is known (the end of a file then decides against it).

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

/// ':', digits, '.' and seven digits: a fraction finer than microseconds.
int nanos_at(std::string_view bytes, std::size_t colon) {
  std::size_t i = colon + 1;
  const std::size_t start = i;
  while (i < bytes.size() && is_digit(bytes[i])) ++i;
  if (i == bytes.size()) return -1;
  if (i == start || bytes[i] != '.') return 0;
  for (std::size_t k = 1; k <= 7; ++k) {
    if (i + k == bytes.size()) return -1;
    if (!is_digit(bytes[i + k])) return 0;
  }
  return 1;
}

/// The offset whose hours start at `at`: two digits each for the hours, the
/// minutes and the seconds, with a ':' before the minutes and the seconds or
/// without. 1 when a field passes what a clock shows (hours 23, minutes and
/// seconds 59), decided at the first field that does.
int impossible_at(std::string_view bytes, std::size_t at) {
  std::size_t i = at;
  for (int field = 0; field < 3; ++field) {
    if (field > 0 && i < bytes.size() && bytes[i] == ':') ++i;
    if (i + 2 > bytes.size()) return -1;
    if (!is_digit(bytes[i]) || !is_digit(bytes[i + 1])) return 0;
    const int value = (bytes[i] - '0') * 10 + (bytes[i + 1] - '0');
    if (value > (field == 0 ? 23 : 59)) return 1;
    i += 2;
  }
  return 0;
}

/// The zone of a time: any (an offset or a name), a name, an offset that no
/// zone has.
struct ZoneVerdict {
  int any = 0;
  int name = 0;
  int impossible = 0;
};

/// ':', two digits, a fraction if any, a blank if any, then a sign and a
/// digit (an offset) or three letters (a name; not "AM" or "PM").
ZoneVerdict zone_at(std::string_view bytes, std::size_t colon) {
  constexpr ZoneVerdict kUndecided{-1, -1, -1};
  std::size_t i = colon + 1;
  for (std::size_t k = 0; k < 2; ++k, ++i) {
    if (i == bytes.size()) return kUndecided;
    if (!is_digit(bytes[i])) return ZoneVerdict{};
  }
  if (i < bytes.size() && bytes[i] == '.') {
    ++i;
    while (i < bytes.size() && is_digit(bytes[i])) ++i;
  }
  if (i < bytes.size() && bytes[i] == ' ') ++i;
  if (i + 1 >= bytes.size()) return kUndecided;
  if (bytes[i] == '+' || bytes[i] == '-') {
    if (!is_digit(bytes[i + 1])) return ZoneVerdict{};
    return ZoneVerdict{1, 0, impossible_at(bytes, i + 1)};
  }
  for (std::size_t k = 0; k < 3; ++k) {
    if (i + k == bytes.size()) return kUndecided;
    if (!is_letter(bytes[i + k])) return ZoneVerdict{};
  }
  return ZoneVerdict{1, 1, 0};
}

/// Whether the time in `text` has a UTC offset that no zone has.
bool has_impossible_offset(std::string_view text) {
  for (std::size_t colon = text.find(':'); colon != std::string_view::npos; colon = text.find(':', colon + 1)) {
    if (zone_at(text, colon).impossible == 1) return true;
  }
  return false;
}

}  // namespace

TimeTexts time_texts(const std::string& path) {
  TimeTexts found;
  std::string carry;  // from a ':' that the end of a block left undecided
  read_blocks_carried(path, carry, [&](std::string_view bytes, std::string& undecided) {
    std::size_t from = 0;
    while (true) {
      const std::size_t colon = bytes.find(':', from);
      if (colon == std::string_view::npos) return true;
      const int nanos = found.nanos ? 0 : nanos_at(bytes, colon);
      const bool zones_known = found.zones && found.names && found.impossible;
      const ZoneVerdict zone = zones_known ? ZoneVerdict{} : zone_at(bytes, colon);
      found.nanos = found.nanos || nanos == 1;
      found.zones = found.zones || zone.any == 1;
      found.names = found.names || zone.name == 1;
      found.impossible = found.impossible || zone.impossible == 1;
      if (found.nanos && found.zones && found.names && found.impossible) return false;
      if (nanos < 0 || zone.any < 0 || zone.impossible < 0) {
        undecided.assign(bytes.substr(colon));
        return true;
      }
      from = colon + 1;
    }
  });
  return found;
}

namespace {

/// `o` with the escape and comment characters it leaves unset as DuckDB
/// finds them (sniff_csv) for the CSV file at `path`, read through `view`
/// if any; unset still when DuckDB finds none or cannot tell.
CsvReadOptions sniffed_dialect(duck::Connection& con, const std::string& path, const CsvReadOptions& o,
                               const CsvView* view) {
  CsvReadOptions dialect = o;
  if (dialect.escape_char && dialect.comment) return dialect;
  try {
    const Query sniff = csv_sniff_source(path, o, view);
    auto sniffed = con.prepare("SELECT Escape, Comment FROM " + sniff.sql);
    bind_all(sniffed, sniff.params);
    duck::Result found = sniffed.execute();
    const frame::DataFrame d = materialize(found);
    const auto one_char = [&](std::size_t c) -> std::optional<char> {
      const frame::Column& col = d.column_at(c).column();
      if (d.height() == 0 || col.is_null(0) || col.str(0).size() != 1) return std::nullopt;
      return col.str(0)[0];
    };
    if (!dialect.escape_char) dialect.escape_char = one_char(0);
    if (!dialect.comment) dialect.comment = one_char(1);
  } catch (const duck::Error&) {  // NOLINT(bugprone-empty-catch): the options' own dialect stands then
  }
  return dialect;
}

/// The line (from 1) on which data record `row` (from 0) of the CSV file of
/// `plan` starts, when it can be told.
std::optional<std::size_t> data_record_line(duck::Connection& con, const ReadPlan& plan, std::size_t row) {
  std::size_t columns = 0;
  try {
    // The columns of the file.
    auto described = con.prepare("SELECT * FROM " + plan.untyped_source.sql + " LIMIT 0");
    bind_all(described, plan.untyped_source.params);
    columns = described.execute().column_count();
  } catch (const duck::Error&) {  // NOLINT(bugprone-empty-catch): the row is named without its line
  }
  if (columns == 0) return std::nullopt;
  // The quoting and comments DuckDB found in it.
  const CsvReadOptions dialect = sniffed_dialect(con, plan.path, plan.csv_options, plan.view.get());
  return csv_record_line(plan.path, dialect, columns, row);
}

/// The statement's own conversion of texts (converted_in_sql) failed: the
/// first text of the file that does not convert, its column and its row.
std::optional<std::string> converted_failure(const ReadPlan& plan) {
  std::vector<std::pair<std::string, DataType>> converted;
  for (const auto& [name, dtype] : plan.csv_options.dtypes)
    if (converted_in_sql(dtype)) converted.emplace_back(name, dtype);
  if (converted.empty()) return std::nullopt;
  CsvReadOptions texts = plan.csv_options;
  for (auto& [name, dtype] : texts.dtypes)
    if (converted_in_sql(dtype)) dtype = DataType::String();
  const Query source = csv_query(plan.path, texts, true, plan.renamed, std::nullopt, plan.view.get());
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < converted.size(); ++i) {
    const std::string c = sql_column(plan.renamed, converted[i].first);
    sql += (i ? ", " : "") +
           ("CASE WHEN " + converted_sql(c, converted[i].second, false) + " IS NULL THEN " + c + " END");
  }
  sql += " FROM " + source.sql;
  std::vector<Param> params = source.params;
  limit_rows(plan, sql, params);
  try {
    duck::Connection con = duck::connect_shared();
    auto stmt = con.prepare(sql);
    bind_all(stmt, params);
    duck::Result r = stmt.execute();
    // The texts that do not convert, the others null: the first in the file's order.
    const frame::DataFrame unread = materialize(r);
    for (std::size_t row = 0; row < unread.height(); ++row) {
      for (std::size_t c = 0; c < converted.size(); ++c) {
        const frame::Column& texts_of = unread.column_at(c).column();
        if (texts_of.is_null(row)) continue;
        const std::string& column = converted[c].first;
        std::string type = converted[c].second.to_string();
        for (const auto& [name, wanted] : plan.wanted)
          if (name == column) type = wanted.to_string();  // named as asked
        const auto line = data_record_line(con, plan, row);
        return (line ? "line " + std::to_string(*line) + " of " : std::string()) + file_text(plan) + " holds " +
               repr_text(std::string(texts_of.str(row))) + " in column " + repr_text(column) +
               (line ? std::string() : " in row " + std::to_string(row + 1) + " of its data") +
               unread_text_advice(plan, column, type, has_impossible_offset(texts_of.str(row)));
      }
    }
  } catch (const duck::Error&) {  // NOLINT(bugprone-empty-catch): DuckDB's own report stands then
  }
  return std::nullopt;
}

}  // namespace

void rethrow_csv_failure(const duck::Error& e, const ReadPlan& plan) {
  if (!is_contents_failure(e)) rethrow_engine_failure(e, plan.path);
  const std::string message = clean_message(e.what());
  const CsvReadOptions& o = plan.csv_options;
  if (mentions(message, "Invalid unicode") && o.encoding == CsvEncoding::Utf8) {
    const auto line = first_non_utf8_line(plan.path);
    parse_failure(plan, (line ? "line " + std::to_string(*line) + " of " : std::string()) + file_text(plan) +
                            " is not valid UTF-8; set the option encoding to the file's (now CsvEncoding::Utf8; "
                            "CsvEncoding::Latin1 reads Latin-1 files, CsvEncoding::Utf16 UTF-16 files)");
  }
  if (auto explained = malformed_line(plan, message)) parse_failure(plan, *explained);
  // The statement's conversion refuses a UTC offset that no zone has by an
  // error of its own, of DuckDB's kind for invalid input.
  if (e.type() == DUCKDB_ERROR_CONVERSION || e.type() == DUCKDB_ERROR_OUT_OF_RANGE ||
      e.type() == DUCKDB_ERROR_INVALID_INPUT) {
    if (auto explained = converted_failure(plan)) parse_failure(plan, *explained);
  }
  if (mentions(message, "Error when sniffing file")) {
    if (auto explained = strict_diagnosis(plan)) parse_failure(plan, *explained);
    parse_failure(plan, file_text(plan) + " cannot be read: its lines do not split alike into fields; check the "
                                          "options " + dialect_options(o) +
                            ", or set ignore_errors to skip lines that do not split as the others");
  }
  rethrow_engine_failure(e, plan.path);
}

void throw_csv_infinity(duck::Connection& con, const ReadPlan& plan, const InfiniteValue& e) {
  // Before the names are settled the column is named as DuckDB names it.
  const ReadPlan named = with_names(plan);
  const std::string column = plan.names_settled ? e.column() : engine_column(named, e.column());
  // The row: the file's rows in order, without the plan's filters.
  std::optional<std::size_t> row;
  try {
    std::string sql = "SELECT " + sql_column(named.renamed, column) + " FROM " + named.source.sql;
    std::vector<Param> params = named.source.params;
    limit_rows(plan, sql, params);
    auto stmt = con.prepare(sql);
    bind_all(stmt, params);
    duck::Result r = stmt.execute();
    const bool days = r.column_type(0).id() == DUCKDB_TYPE_DATE;
    std::size_t base = 0;
    while (!row) {
      const duck::DataChunk chunk = r.next_chunk();
      if (!chunk) break;
      const duckdb_vector v = chunk.vector(0);
      const std::uint64_t* valid = duckdb_vector_get_validity(v);
      const void* data = duckdb_vector_get_data(v);
      for (std::size_t i = 0; i < chunk.size() && !row; ++i) {
        if (!duck::row_valid(valid, i)) continue;
        bool marker = false;
        if (days) {
          const std::int32_t d = static_cast<const std::int32_t*>(data)[i];
          marker = d == INT32_MAX || d == -INT32_MAX;
        } else {
          const std::int64_t t = static_cast<const std::int64_t*>(data)[i];
          marker = t == INT64_MAX || t == -INT64_MAX;
        }
        if (marker) row = base + i;
      }
      base += chunk.size();
    }
  } catch (const duck::Error&) {  // NOLINT(bugprone-empty-catch): the value is reported without its line
  }
  const std::optional<std::size_t> line = row ? data_record_line(con, named, *row) : std::nullopt;
  std::string at;
  if (line) {
    at = " at line " + std::to_string(*line);
  } else if (row) {
    at = " in row " + std::to_string(*row + 1) + " of its data";
  }
  const std::string text = e.negative() ? "-infinity" : "infinity";
  parse_failure(plan, file_text(plan) + " holds " + repr_text(text) + " in column " + repr_text(column) + at +
                          ", which is no " + (e.date() ? "date" : "datetime") +
                          "; list it in the option null_values to read it as a null, or read the column as "
                          "String with dtypes");
}

}  // namespace oru::engine::io::detail

namespace oru::engine::io::detail {

namespace {

/// Whether `text` holds a fraction of a second with a digit other than 0 past the ninth.
bool finer_than_nanos(std::string_view text) {
  for (std::size_t dot = text.find('.'); dot != std::string_view::npos; dot = text.find('.', dot + 1)) {
    std::size_t end = dot + 1;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    for (std::size_t i = dot + 10; i < end; ++i)
      if (text[i] != '0') return true;
  }
  return false;
}

}  // namespace

void throw_unread_text(const ReadPlan& plan, const std::string& column, std::size_t row, std::string_view text,
                       const frame::DataType& dtype) {
  duck::Connection con = duck::connect_shared();
  const std::optional<std::size_t> line = data_record_line(con, plan, row);
  // An infinity marker is no date, though other tools write one for it.
  std::string_view bare = trimmed(text);
  const bool negative = !bare.empty() && bare.front() == '-';
  if (!bare.empty() && (bare.front() == '-' || bare.front() == '+')) bare.remove_prefix(1);
  const bool infinite = equals_folded(bare, "infinity") || equals_folded(bare, "inf");
  const bool timed = dtype.id() == frame::TypeId::Time || dtype.id() == frame::TypeId::Datetime;
  if (timed && finer_than_nanos(text)) {
    parse_failure(plan, (line ? "line " + std::to_string(*line) + " of " : std::string()) + file_text(plan) +
                            " holds " + repr_text(std::string(text)) + " in column " + repr_text(column) +
                            (line ? std::string() : " in row " + std::to_string(row + 1) + " of its data") +
                            ", whose fraction of a second has more than nine digits; " +
                            (dtype.id() == frame::TypeId::Time ? "a Time" : "a Datetime") +
                            " holds nanoseconds at the finest: round the values in the file to nine fraction "
                            "digits, or read the column as String with dtypes");
  }
  const bool dated = dtype.id() == frame::TypeId::Date || dtype.id() == frame::TypeId::Datetime;
  if (dated && infinite) {
    parse_failure(plan, file_text(plan) + " holds " + repr_text(negative ? "-infinity" : "infinity") + " in column " +
                            repr_text(column) +
                            (line ? " at line " + std::to_string(*line) : " in row " + std::to_string(row + 1) +
                                                                              " of its data") +
                            ", which is no " + (dtype.id() == frame::TypeId::Date ? "date" : "datetime") +
                            "; list it in the option null_values to read it as a null, or read the column as "
                            "String with dtypes");
  }
  parse_failure(plan, (line ? "line " + std::to_string(*line) + " of " : std::string()) + file_text(plan) +
                          " holds " + repr_text(std::string(text)) + " in column " + repr_text(column) +
                          (line ? std::string() : " in row " + std::to_string(row + 1) + " of its data") +
                          unread_text_advice(plan, column, dtype.to_string(), has_impossible_offset(text)));
}

namespace {

/// Follows a CSV file's bytes as the reader splits its records, to tell the
/// line ends that end a line (of a record, a skipped line or a comment
/// line) from those within quoted fields, which are data, and comment lines
/// (those starting with the comment character outside quotes) from the
/// others; and, fed a copy to write, writes the bytes DuckDB is to read in
/// the file's place. Only for encodings whose separators, quotes and line
/// breaks are single ASCII bytes (UTF-8, Latin-1). Its state is a few
/// flags: the copy takes one pass and no memory beside its blocks, and an
/// entry for each run of comment lines it leaves out.
class LineEnds {
 public:
  /// Marked comment lines in a row from which a run is left out of the
  /// copy: an entry of CopyLines costs what as many marked lines do.
  static constexpr std::size_t kLeftOutRun = 8;

  /// `mark`: the byte each comment line is written as in the copy (the rest
  /// of the line dropped), if any, runs of kLeftOutRun or more left out
  /// (lines()); with `one_kind`, the copy's line ends
  /// ("\r\n", "\n" or "\r" alone) that end lines are "\n"; with
  /// `drop_order_mark`, the copy leaves out the byte order mark of a UTF-8
  /// file; with `columns` (the fields of the first record), the NUL bytes
  /// of a record's fields past as many are looked for, and are "x" in the
  /// copy.
  LineEnds(const CsvReadOptions& o, std::optional<char> mark, bool one_kind, bool drop_order_mark = false,
           std::size_t columns = 0)
      : drop_order_mark_(drop_order_mark),
        columns_(columns),
        separator_(o.separator),
        quote_(o.quote_char),
        escape_(o.escape_char && o.escape_char != o.quote_char ? o.escape_char : std::nullopt),
        comment_(o.comment),
        mark_(mark),
        one_kind_(one_kind),
        skip_left_(o.skip_rows),
        mark_left_(o.encoding == CsvEncoding::Utf8 ? 3 : 0) {
    for (const char c : {'\r', '\n'}) plain_out_[static_cast<unsigned char>(c)] = false;
    if (quote_) plain_out_[static_cast<unsigned char>(*quote_)] = false;
    plain_in_[static_cast<unsigned char>('\r')] = false;
    if (quote_) plain_in_[static_cast<unsigned char>(*quote_)] = false;
    if (escape_) plain_in_[static_cast<unsigned char>(*escape_)] = false;
    if (columns_ > 0) {
      plain_in_[0] = false;
      plain_out_[0] = false;
      plain_out_[static_cast<unsigned char>(separator_)] = false;
    }
  }

  /// Whether a record holds a NUL byte in a field past the first record's
  /// (looked for with `columns`).
  [[nodiscard]] bool nul_past_columns() const noexcept { return nul_past_; }

  /// Whether lines end in more than one of "\r\n", "\n" alone and "\r" alone.
  [[nodiscard]] bool mixed() const noexcept { return (crlf_ ? 1 : 0) + (lf_ ? 1 : 0) + (cr_ ? 1 : 0) > 1; }

  /// The runs of comment lines the copy left out, once finished.
  [[nodiscard]] const CopyLines& lines() const noexcept { return lines_; }

  /// Follows `bytes`, appending the copy's bytes for them to `out` if given.
  void feed(std::string_view bytes, std::string* out) {
    if (out == nullptr) {
      (void)follow<false>(bytes, nullptr);
      return;
    }
    // The copy of a block is no longer than the block, a "\r" held from
    // the one before and the comment lines held back before it.
    const std::size_t at = out->size();
    out->resize(at + bytes.size() + 1 + held_.size());
    char* const end = follow<true>(bytes, out->data() + at);
    out->resize(static_cast<std::size_t>(end - out->data()));
  }

  /// Follows `bytes`, writing the copy's bytes for them from `w` when
  /// `kCopy`; the end of what it wrote.
  template <bool kCopy>
  char* follow(std::string_view bytes, char* w) {
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    // The bytes of a run of marked comment lines are held back until the
    // run is known to be short (kept) or long (left out).
    const auto put = [&](char c) {
      if constexpr (kCopy) {
        if (run_ == 0) {
          *w++ = c;
        } else if (run_ < kLeftOutRun) {
          held_.push_back(c);
        }
      }
    };
    // A comment line begins a run or goes on with it.
    const auto comment_line = [&] {
      if (!mark_) return;
      if (run_ == 0) run_start_ = line_;
      if (++run_ == kLeftOutRun) held_.clear();
    };
    // A line other than a comment line begins: the run before it, if any,
    // is written or left out.
    const auto end_run = [&] {
      if (run_ > 0) w = close_run(w);
    };
    const auto put_run = [&](std::size_t from, std::size_t to) {
      if constexpr (kCopy) {
        std::memcpy(w, bytes.data() + from, to - from);
        w += to - from;
      }
    };
    while (i < n) {
      const char c = bytes[i];
      if (mark_left_ > 0) {
        if (c == kUtf8Mark[3 - mark_left_]) {
          --mark_left_;
          if (!drop_order_mark_) put(c);
          ++i;
          continue;
        }
        mark_left_ = 0;
      }
      if (pending_cr_) {
        pending_cr_ = false;
        if (c == '\n') {
          if (cr_ends_line_) {
            crlf_ = true;
            if (!one_kind_) put('\r');
            put('\n');
          } else {
            put('\r');
            put('\n');
          }
          ++i;
          continue;
        }
        if (cr_ends_line_) cr_ = true;
        put(cr_ends_line_ && one_kind_ ? '\n' : '\r');
      }
      if (in_quote_) {
        if (escape_next_) {
          escape_next_ = false;
          if (c == '\r') {
            pending_cr_ = true;
            cr_ends_line_ = false;
          } else {
            put(c);
          }
          ++i;
          continue;
        }
        // A run of bytes that change nothing.
        std::size_t end = i;
        while (end < n && plain_in_[static_cast<unsigned char>(bytes[end])]) ++end;
        if (end > i) {
          put_run(i, end);
          i = end;
          continue;
        }
        if (c == '\r') {
          pending_cr_ = true;
          cr_ends_line_ = false;
        } else if (c == '\0' && !(quote_ && c == *quote_) && !(escape_ && c == *escape_)) {
          put(nul_byte());
        } else {
          put(c);
          if (escape_ && c == *escape_) {
            escape_next_ = true;
          } else {
            in_quote_ = false;  // a doubled quote opens the field again at once
          }
        }
        ++i;
        continue;
      }
      if (c == '\r' || c == '\n') {
        if (line_start_) end_run();  // a blank line
        ++line_;
        if (c == '\r') {
          pending_cr_ = true;
          cr_ends_line_ = true;
        } else {
          lf_ = true;
          put('\n');
        }
        if (skip_left_ > 0 && !skip_comment_) --skip_left_;
        skip_comment_ = false;
        line_start_ = true;
        in_comment_ = false;
        field_ = 0;
        ++i;
        continue;
      }
      if (line_start_ && skip_left_ == 0) {
        if (comment_ && c == *comment_) {
          // Comment lines, each taken whole where it ends in "\n" within the
          // block (a file may hold millions).
          const char first = mark_ ? *mark_ : c;
          for (;;) {
            comment_line();
            put(first);
            std::size_t end = i + 1;
            while (end < n && bytes[end] != '\n' && bytes[end] != '\r') ++end;
            if (!mark_) put_run(i + 1, end);
            if (end == n || bytes[end] == '\r') {
              // Going on in the next block, or ending in "\r": byte by byte.
              line_start_ = false;
              in_comment_ = true;
              i = end;
              break;
            }
            put('\n');
            lf_ = true;
            ++line_;
            i = end + 1;
            if (i == n || bytes[i] != c) break;
          }
          continue;
        }
        line_start_ = false;
        end_run();
      }
      if (line_start_ && skip_left_ > 0) {
        line_start_ = false;
        skip_comment_ = comment_ && c == *comment_;  // not counted among the skipped lines
      }
      if (in_comment_ || skip_left_ > 0) {
        // The rest of a comment or skipped line: none of it is data.
        std::size_t end = i;
        while (end < n && bytes[end] != '\r' && bytes[end] != '\n') ++end;
        if (!(in_comment_ && mark_)) put_run(i, end);
        i = end;
        continue;
      }
      std::size_t end = i;
      while (end < n && plain_out_[static_cast<unsigned char>(bytes[end])]) ++end;
      if (end > i) {
        put_run(i, end);
        i = end;
        continue;
      }
      ++i;
      if (quote_ && c == *quote_) {
        put(c);
        in_quote_ = true;
      } else if (c == separator_) {
        put(c);
        ++field_;
      } else {
        put(nul_byte());
      }
    }
    return w;
  }

  /// A NUL byte of a record's field as the copy holds it: a field past the
  /// first record's is data that DuckDB, ignoring lines with more fields,
  /// may take for an empty one (keeping the line) or not, from one read to
  /// the next; "x" in its place has the line skipped every time.
  char nul_byte() {
    if (field_ < columns_) return '\0';
    nul_past_ = true;
    return 'x';
  }

  /// The end of the file: a "\r" it ends in, and a run of comment lines.
  void finish(std::string* out) {
    if (pending_cr_) {
      pending_cr_ = false;
      if (cr_ends_line_) cr_ = true;
      if (out != nullptr && run_ < kLeftOutRun) {
        (run_ == 0 ? *out : held_).push_back(cr_ends_line_ && one_kind_ ? '\n' : '\r');
      }
    }
    if (run_ == 0) return;
    if (out == nullptr) {
      (void)close_run(nullptr);
      return;
    }
    const std::size_t at = out->size();
    out->resize(at + held_.size());
    (void)close_run(out->data() + at);
  }

 private:
  bool drop_order_mark_;
  std::size_t columns_;
  char separator_;
  std::size_t field_ = 0;  // of the record, from 0
  bool nul_past_ = false;
  std::optional<char> quote_;
  std::optional<char> escape_;
  std::optional<char> comment_;
  std::optional<char> mark_;
  bool one_kind_;
  std::size_t skip_left_;
  std::size_t mark_left_;  // bytes of a byte order mark still to be met
  /// The bytes that change nothing outside quotes and within them.
  std::array<bool, 256> plain_out_ = filled(true);
  std::array<bool, 256> plain_in_ = filled(true);
  bool crlf_ = false;  // a line ending in "\r\n"
  bool lf_ = false;    // a line ending in "\n" alone
  bool cr_ = false;    // a line ending in "\r" alone
  bool pending_cr_ = false;
  bool cr_ends_line_ = false;  // the pending "\r" stands outside quotes
  bool line_start_ = true;
  bool in_comment_ = false;
  bool skip_comment_ = false;  // the skipped line is a comment line
  bool in_quote_ = false;
  bool escape_next_ = false;
  std::size_t line_ = 1;       // of the file, as DuckDB counts lines: their ends outside quotes
  std::size_t run_ = 0;        // marked comment lines in a row, up to the line followed
  std::size_t run_start_ = 0;  // the line the run starts on
  std::string held_;           // the copy's bytes for the run while it is short
  std::size_t left_out_ = 0;   // lines left out of the copy so far
  CopyLines lines_;

  /// Ends the run of marked comment lines followed: a long one is left out
  /// of the copy, a short one's bytes are written from `w` (when copying);
  /// the end of what was written.
  char* close_run(char* w) {
    if (run_ >= kLeftOutRun) {
      lines_.left_out(run_start_ - left_out_, run_);
      left_out_ += run_;
    } else if (w != nullptr) {
      std::memcpy(w, held_.data(), held_.size());
      w += held_.size();
    }
    run_ = 0;
    held_.clear();
    return w;
  }

  static std::array<bool, 256> filled(bool v) {
    std::array<bool, 256> a{};
    a.fill(v);
    return a;
  }
};

/// What the passes over a CSV file's bytes find of its line ends and of its
/// comment character.
struct FileLines {
  /// Lines (outside quoted fields) end in "\r\n" and otherwise.
  bool mixed = false;
  /// The comment character stands within a line that does not start with
  /// it, or starts a line holding a quote (which may close a quoted field
  /// that the line lies in, data following it): where DuckDB might end a
  /// line's data at it.
  bool comment_within = false;
  /// A UTF-8 byte order mark stands before a comment line: DuckDB does not
  /// take the line for one.
  bool mark_before_comment = false;
  /// Read with ignore_errors, a record holds a NUL byte in a field past the
  /// first record's `columns` (LineEnds::nul_byte).
  bool nul_past_columns = false;
  std::size_t columns = 0;
  /// Read with a comment character, a quote and no escape character: the
  /// file holds a byte that DuckDB may find its escape ('\\', '\'').
  bool other_escape = false;
};

/// The line ends are looked at first as bytes: a file without "\r" (found
/// as the library's search for a byte finds it), or whose every "\r" and
/// "\n" make "\r\n", has lines of one kind; only another is followed record
/// by record (a line end within quotes is data). Comment characters are
/// looked for when the options have one, as the search for a byte finds
/// them: a file without one within its lines costs little more than
/// reading it.
FileLines file_lines(const std::string& path, const CsvReadOptions& o) {
  FileLines found;
  char last = '\n';  // the byte before the block: the file starts a line
  bool in_comment_line = false;
  bool first = true;
  bool any_cr = false;   // a "\r"
  bool lone = false;     // a "\r" or "\n" alone
  bool looked = false;   // both are met: the records are to be followed
  bool nul = false;      // a NUL byte, in a file read with ignore_errors
  const bool escape_unknown = o.comment && o.quote_char && !o.escape_char;
  read_blocks(path, [&](std::string_view bytes) {
    if (first && o.encoding == CsvEncoding::Utf8 && bytes.starts_with(kUtf8Mark)) {
      bytes.remove_prefix(3);
      found.mark_before_comment = o.comment && o.skip_rows == 0 && bytes.starts_with(*o.comment);
    }
    first = false;
    if (bytes.empty()) return true;
    const auto before = [&](std::size_t at) { return at > 0 ? bytes[at - 1] : last; };
    nul = nul || (o.ignore_errors && std::memchr(bytes.data(), '\0', bytes.size()) != nullptr);
    if (escape_unknown && !found.other_escape) {
      found.other_escape = std::memchr(bytes.data(), '\\', bytes.size()) != nullptr ||
                           std::memchr(bytes.data(), '\'', bytes.size()) != nullptr;
    }
    if (!looked) {
      const std::size_t n = bytes.size();
      if (last == '\r' && bytes[0] != '\n') lone = true;
      if (std::memchr(bytes.data(), '\r', n) == nullptr) {
        // Every "\n" of the block stands alone, but one that ends a "\r\n".
        const std::size_t from = last == '\r' && bytes[0] == '\n' ? 1 : 0;
        lone = lone || std::memchr(bytes.data() + from, '\n', n - from) != nullptr;
      } else {
        std::size_t lf = 0;
        std::size_t cr = 0;
        std::size_t pairs = 0;
        for (std::size_t i = 0; i + 1 < n; ++i) {
          const bool is_cr = bytes[i] == '\r';
          cr += is_cr ? 1 : 0;
          lf += bytes[i] == '\n' ? 1 : 0;
          pairs += is_cr && bytes[i + 1] == '\n' ? 1 : 0;
        }
        lf += bytes[n - 1] == '\n' ? 1 : 0;  // the last "\r" is decided with the next block
        if (bytes[0] == '\n' && last == '\r') --lf;
        any_cr = true;
        lone = lone || lf > pairs || cr > pairs;  // the block's last "\r" is not counted
      }
      looked = any_cr && lone;
    }
    // The end of the comment line running from `start` (the end of the
    // block when it goes on in the next).
    const auto comment_line_end = [&](std::size_t start) {
      const std::size_t end = bytes.find_first_of("\r\n", start);
      const std::string_view line = bytes.substr(start, end == std::string_view::npos ? end : end - start);
      if (o.quote_char && line.find(*o.quote_char) != std::string_view::npos) found.comment_within = true;
      in_comment_line = end == std::string_view::npos;
      return in_comment_line ? bytes.size() : end;
    };
    std::size_t from = in_comment_line ? comment_line_end(0) : 0;
    while (o.comment && !found.comment_within && from < bytes.size()) {
      const std::size_t at = bytes.find(*o.comment, from);
      if (at == std::string_view::npos) break;
      if (before(at) != '\n' && before(at) != '\r') {
        found.comment_within = true;
        break;
      }
      from = comment_line_end(at);
    }
    last = bytes.back();
    return !looked || (o.comment && !found.comment_within) || (o.ignore_errors && !nul) ||
           (escape_unknown && !found.other_escape);
  });
  const bool unlike_ends = any_cr && (lone || last == '\r');
  if (!unlike_ends && !nul) return found;
  // Line ends of more than one kind (those within quotes are data), or NUL
  // bytes: the records are followed.
  const std::size_t columns = nul ? csv_first_record_fields(path, o).value_or(0) : 0;
  LineEnds ends(o, std::nullopt, false, false, columns);
  read_blocks(path, [&](std::string_view bytes) {
    ends.feed(bytes, nullptr);
    return (unlike_ends && !ends.mixed()) || (columns > 0 && !ends.nul_past_columns());
  });
  ends.finish(nullptr);
  found.mixed = ends.mixed();
  found.nul_past_columns = ends.nul_past_columns();
  found.columns = columns;
  return found;
}

/// Which bytes the file holds.
std::array<bool, 256> bytes_held(const std::string& path) {
  std::array<bool, 256> held{};
  read_blocks(path, [&](std::string_view bytes) {
    for (const char c : bytes) held[static_cast<unsigned char>(c)] = true;
    return true;
  });
  return held;
}

}  // namespace

namespace {

/// The first ASCII byte that `held` does not hold, and that no option of
/// the dialect may take; nothing when none is left.
std::optional<char> free_byte(const std::array<bool, 256>& held, const CsvReadOptions& o) {
  for (int b = 1; b < 0x7F; ++b) {
    const char c = static_cast<char>(b);
    const bool taken = held[static_cast<unsigned char>(b)] || c == '\n' || c == '\r' || c == ' ' || c == '"' ||
                       c == '\'' || c == '\\' || c == o.separator || c == o.quote_char || c == o.escape_char;
    if (!taken) return c;
  }
  return std::nullopt;
}

/// Writes the copy of the file at `path` that `view` describes to `sink`,
/// its comment lines followed as `dialect` splits records and each written
/// as `comment` where the comment character stands within lines, the runs
/// left out given to `lines`. False, with part of the copy written, when
/// the file holds `comment` itself.
bool copy_to(const std::string& path, const CsvView& view, const CsvReadOptions& dialect,
             std::optional<char> comment, const CopySink& sink, CopyLines& lines) {
  const CopyChanges& c = view.changes();
  const std::optional<char> mark = c.comment_lines_marked ? comment : std::nullopt;
  LineEnds ends(dialect, mark, c.line_ends_made_one_kind, c.mark_dropped, c.nul_past_columns);
  std::string out;
  bool met = false;
  read_blocks(path, [&](std::string_view bytes) {
    met = mark && std::memchr(bytes.data(), *mark, bytes.size()) != nullptr;
    if (met) return false;
    out.clear();
    ends.feed(bytes, &out);
    sink(out);
    return true;
  });
  if (met) return false;
  out.clear();
  ends.finish(&out);
  sink(out);
  lines = ends.lines();
  return true;
}

}  // namespace

std::shared_ptr<const CsvView> csv_view(const std::string& path, const CsvReadOptions& o) {
  if (o.encoding == CsvEncoding::Utf16) return nullptr;
  const FileLines lines = file_lines(path, o);
  if (!lines.mixed && !lines.comment_within && !lines.mark_before_comment && !lines.nul_past_columns) return nullptr;
  CopyChanges changes;
  changes.comment_lines_marked = lines.comment_within;
  changes.line_ends_made_one_kind = lines.mixed;
  changes.mark_dropped = lines.mark_before_comment;
  changes.nul_past_columns = lines.nul_past_columns ? lines.columns : 0;
  changes.other_escape = lines.other_escape;
  return std::make_shared<const CsvView>(o, changes);
}

std::optional<char> write_csv_view(const std::string& path, const CsvView& view, const CopySink& sink,
                                   const std::function<void()>& restart, CopyLines& lines) {
  const CsvReadOptions& o = view.options();
  const CopyChanges& c = view.changes();
  // The comment lines, as the reader splits records (a line within a quoted
  // field is none, its quotes escaped as DuckDB finds them). A quote doubled
  // within a quoted field is followed as a field closed and opened again,
  // with the quote for its escape or none: DuckDB's finding of the escape
  // (a read of the file's sample, long in a file of many comment lines) is
  // asked only when the file holds another ('\\', '\'').
  CsvReadOptions dialect = o;
  if (c.comment_lines_marked && o.quote_char && !o.escape_char && c.other_escape) {
    duck::Connection con = duck::connect_shared();
    dialect = sniffed_dialect(con, path, o, nullptr);
  }
  if (!c.comment_lines_marked) {
    (void)copy_to(path, view, dialect, o.comment, sink, lines);
    return o.comment;
  }
  // DuckDB's comment character over the copy, where the file's stands
  // within lines: an ASCII byte that the file does not hold, and that no
  // other option of the dialect may take. The first such byte serves in
  // most files, found absent as the copy is made; else the file's bytes are
  // looked at for one, and the copy is made again.
  const std::optional<char> first = free_byte({}, o);
  if (copy_to(path, view, dialect, first, sink, lines)) return first;
  const std::optional<char> comment = free_byte(bytes_held(path), o);
  if (!comment) {
    throw FileEngineError(FileErrorKind::Parse, path,
                          "the CSV file " + repr_text(path) + " holds its comment character (now " +
                              char_text(o.comment) + ") within lines, and every other ASCII character, so that " +
                              "none is left to tell its comment lines by: remove the comment lines from the " +
                              "file and leave the option comment unset");
  }
  restart();
  (void)copy_to(path, view, dialect, comment, sink, lines);
  return comment;
}

std::optional<std::size_t> csv_failure_line(const duck::Error& e, const ReadPlan& plan) {
  return reported_line(plan, e.what());
}

std::optional<std::size_t> first_unlike_record_line(const ReadPlan& plan) {
  const CsvReadOptions& o = plan.csv_options;
  if (o.encoding == CsvEncoding::Utf16) return std::nullopt;
  const auto fields = csv_first_record_fields(plan.path, o);
  if (!fields) return std::nullopt;
  RecordWalker walker(o, *fields);
  std::optional<std::size_t> found;
  const auto check = [&](std::size_t line, std::size_t n) {
    if (n != *fields) found = line;
    return !found;
  };
  read_blocks(plan.path, [&](std::string_view bytes) { return walker.feed(bytes, check); });
  if (!found) walker.finish(check);
  return found;
}

}  // namespace oru::engine::io::detail
