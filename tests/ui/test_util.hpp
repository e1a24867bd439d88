#pragma once
// Helpers shared by the console renderer's tests.
#include <sstream>
#include <string>
#include <vector>

#include "oru/ui/console.hpp"

namespace oru::console::testing {

inline std::string plain(const Renderable& r, int width) { return render_to_string(r, {.width = width}); }

inline std::string styled(const Renderable& r, int width) {
  return render_to_string(r, {.width = width, .styled = true});
}

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Raw-string goldens start with a line feed after R"( for readability.
inline std::string golden(const char* text) {
  std::string s(text);
  if (!s.empty() && s.front() == '\n') s.erase(0, 1);
  return s;
}

}  // namespace oru::console::testing
