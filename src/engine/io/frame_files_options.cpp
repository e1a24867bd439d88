// Text forms of the CSV and Parquet options, for log lines.
#include <string>

#include "engine/io/frame_files.hpp"
#include "oru/value.hpp"

namespace oru::io {

namespace {

// Renders each set of read and write options as one line of text shaped like a Python dict. The
// small helpers turn single values into Python spellings, and the four to_string methods join them
// with fixed keys in a fixed order. Nothing is kept between calls.
std::string flag(bool b) { return b ? "True" : "False"; }

std::string text(char c) { return repr_text(std::string(1, c)); }

std::string opt_text(const std::optional<char>& c) { return c ? text(*c) : "None"; }

// An unset option gives a bare None, while a set text goes through repr_text, so the two stay
// apart.
std::string opt_text(const std::optional<std::string>& s) { return s ? repr_text(*s) : "None"; }

// Tests presence, not value: a limit of 0 prints as 0, not None.
std::string opt_count(const std::optional<std::size_t>& n) { return n ? std::to_string(*n) : "None"; }

std::string opt_list(const std::optional<std::vector<std::string>>& names) {
  return names ? repr_list(*names) : "None";
}

const char* encoding_text(CsvEncoding e) {
  switch (e) {
    case CsvEncoding::Utf8: return "'utf8'";
    case CsvEncoding::Utf16: return "'utf16'";
    case CsvEncoding::Latin1: return "'latin1'";
  }
  // Reached only by a value outside the enumerators.
  return "'utf8'";
}

const char* compression_text(ParquetCompression c) {
  switch (c) {
    case ParquetCompression::Snappy: return "'snappy'";
    case ParquetCompression::Zstd: return "'zstd'";
    case ParquetCompression::Gzip: return "'gzip'";
    case ParquetCompression::Uncompressed: return "'uncompressed'";
  }
  return "'snappy'";
}

}  // namespace

// Besides logging, settle_scan puts this text in its key for remembered column types, so an option
// left out here would let reads that differ in it share one result.
std::string CsvReadOptions::to_string() const {
  std::string types = "{";
  for (std::size_t i = 0; i < dtypes.size(); ++i) {
    // The comma goes before every entry but the first; no dtypes gives {}.
    types += (i ? ", " : "") + repr_text(dtypes[i].first) + ": " + dtypes[i].second.to_string();
  }
  types += "}";
  return "{'separator': " + text(separator) + ", 'has_header': " + flag(has_header) + ", 'columns': " +
         opt_list(columns) + ", 'dtypes': " + types + ", 'null_values': " + repr_list(null_values) +
         ", 'skip_rows': " + std::to_string(skip_rows) + ", 'n_rows': " + opt_count(n_rows) +
         ", 'quote_char': " + opt_text(quote_char) + ", 'escape_char': " + opt_text(escape_char) +
         ", 'encoding': " + encoding_text(encoding) + ", 'comment': " + opt_text(comment) +
         ", 'ignore_errors': " + flag(ignore_errors) + "}";
}

std::string ParquetReadOptions::to_string() const {
  return "{'columns': " + opt_list(columns) + ", 'n_rows': " + opt_count(n_rows) + "}";
}

std::string CsvWriteOptions::to_string() const {
  return "{'separator': " + text(separator) + ", 'include_header': " + flag(include_header) +
         ", 'quote_char': " + text(quote_char) + ", 'null_value': " + repr_text(null_value) +
         ", 'date_format': " + opt_text(date_format) + ", 'datetime_format': " + opt_text(datetime_format) + "}";
}

std::string ParquetWriteOptions::to_string() const {
  // The std::string wrapper is needed because compression_text returns a const char*, and two
  // pointers cannot be added.
  return std::string("{'compression': ") + compression_text(compression) +
         ", 'row_group_size': " + std::to_string(row_group_size) + "}";
}

}  // namespace oru::io
