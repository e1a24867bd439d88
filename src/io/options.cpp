// The text forms of the labelled formats' options, for log lines.
#include "oru/io/options.hpp"

#include <string>

#include "oru/value.hpp"

namespace oru::io {

// Writes a Python-style dict. An unset column choice prints None, while a set one goes through
// repr_list even if it names nothing. With nothing chosen but offset 5 and limit 10, the text is
// {'columns': None, 'encoding': None, 'row_offset': 5, 'row_limit': 10}.
std::string LabelledReadOptions::to_string() const {
  const std::string cols = columns.is_unset() ? "None" : repr_list(columns.names());
  return "{'columns': " + cols + ", 'encoding': " + (encoding ? repr_text(*encoding) : "None") +
         ", 'row_offset': " + std::to_string(row_offset) +
         ", 'row_limit': " + (row_limit ? std::to_string(*row_limit) : "None") + "}";
}

std::string SasWriteOptions::to_string() const {
  return "{'format': " + (format ? repr_text(*format) : std::string("None")) +
         ", 'encoding': " + (encoding ? repr_text(*encoding) : std::string("None")) +
         ", 'file_label': " + repr_text(file_label) + "}";
}

// The file label is quoted even when empty, so it never prints as None; only the optional encoding
// does.
std::string SpssWriteOptions::to_string() const {
  return "{'encoding': " + (encoding ? repr_text(*encoding) : std::string("None")) +
         ", 'file_label': " + repr_text(file_label) + "}";
}

std::string StataWriteOptions::to_string() const {
  return "{'version': " + std::to_string(version) +
         ", 'encoding': " + (encoding ? repr_text(*encoding) : std::string("None")) +
         ", 'file_label': " + repr_text(file_label) + "}";
}

}  // namespace oru::io
