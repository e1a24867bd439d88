#pragma once
// A small reader of plain CSV files (a header line, comma-separated fields,
// optional double quotes around a field, no commas or line breaks inside
// fields) for the test data: texts stay texts, and a column whose every field
// reads as a number becomes Int64 or Float64.
#include <charconv>
#include <cstdint>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "oru/frame/dataframe.hpp"

namespace oru::estimation_test {

struct CsvText {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
};

inline std::vector<std::string> split_csv_line(const std::string& line) {
  std::vector<std::string> out;
  std::string field;
  for (const char ch : line) {
    if (ch == ',') {
      out.push_back(field);
      field.clear();
    } else if (ch != '"' && ch != '\r') {
      field += ch;
    }
  }
  out.push_back(field);
  return out;
}

inline CsvText read_csv_text(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path);
  CsvText t;
  std::string line;
  std::getline(in, line);
  t.header = split_csv_line(line);
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    t.rows.push_back(split_csv_line(line));
    if (t.rows.back().size() != t.header.size()) throw std::runtime_error("ragged line in " + path);
  }
  return t;
}

inline frame::DataFrame read_csv_frame(const std::string& path) {
  const CsvText t = read_csv_text(path);
  std::vector<frame::Series> cols;
  for (std::size_t j = 0; j < t.header.size(); ++j) {
    bool ints = true;
    bool reals = true;
    std::vector<std::int64_t> iv;
    std::vector<double> dv;
    std::vector<std::string> sv;
    for (const auto& row : t.rows) {
      const std::string& f = row[j];
      sv.push_back(f);
      std::int64_t i = 0;
      double d = 0.0;
      const auto ri = std::from_chars(f.data(), f.data() + f.size(), i);
      ints = ints && !f.empty() && ri.ec == std::errc() && ri.ptr == f.data() + f.size();
      const auto rd = std::from_chars(f.data(), f.data() + f.size(), d);
      reals = reals && !f.empty() && rd.ec == std::errc() && rd.ptr == f.data() + f.size();
      iv.push_back(i);
      dv.push_back(d);
    }
    if (ints) {
      cols.emplace_back(t.header[j], frame::Column::from_int64(iv));
    } else if (reals) {
      cols.emplace_back(t.header[j], frame::Column::from_double(dv));
    } else {
      cols.emplace_back(t.header[j], frame::Column::from_strings(sv));
    }
  }
  return frame::DataFrame(cols);
}

}  // namespace oru::estimation_test
