#pragma once
// Small samples and helpers shared by the surface tests.
#include <cstddef>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "oru/core/sample.hpp"
#include "oru/frame/dataframe.hpp"

namespace surface_test {

namespace fr = oru::frame;

inline const std::string kStratumKey = "stratum_oru_internal_cols_concatenated";

inline fr::DataFrame table(std::string_view json) { return fr::DataFrame::from_json(json); }

/// Twelve rows in three strata (region) of two clusters each, with weight w.
inline oru::Sample survey() {
  return oru::Sample(table(R"({
      "region":  ["A", "A", "A", "A", "B", "B", "B", "B", "C", "C", "C", "C"],
      "cluster": [1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2],
      "w":       [1.0, 1.0, 2.0, 2.0, 1.5, 1.5, 1.5, 1.5, 3.0, 3.0, 1.0, 1.0],
      "y":       [10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21]})"),
                     oru::Design(oru::DesignFields{.stratum = "region", .wgt = "w", .psu = "cluster"}));
}

/// The entries of a column in their plain text form ("None" for null).
inline std::vector<std::string> texts(const fr::DataFrame& df, std::string_view col) {
  std::vector<std::string> out;
  const fr::Column& c = df.column(col).column();
  for (std::size_t i = 0; i < c.size(); ++i) out.push_back(c.value(i).str());
  return out;
}

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  if (!text.empty() && text.back() == '\n') lines.emplace_back();
  return lines;
}

}  // namespace surface_test
