// What a program that includes only the public header can do, and what the
// installed headers declare. That every installed header compiles in a
// project of its own, with nothing but the installed tree, is checked by the
// consumer_build test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "oru/oru.hpp"

namespace {

namespace fs = std::filesystem;

TEST(PublicHeader, FileErrorsCanBeCaughtByTheirFamily) {
  const fs::path missing = fs::temp_directory_path() / "oru-no-such-file-for-header-test.csv";
  try {
    (void)oru::io::read_csv(missing);
    FAIL() << "reading a missing file succeeded";
  } catch (const oru::IoError& e) {
    EXPECT_EQ(e.code(), "FILE_NOT_FOUND");
  }
  // Every structured error family is reachable from the one header.
  static_assert(std::is_base_of_v<oru::OruError, oru::IoError>);
  static_assert(std::is_base_of_v<oru::OruError, oru::SingletonError>);
  static_assert(std::is_base_of_v<oru::OruError, oru::LabelError>);
  static_assert(std::is_base_of_v<oru::OruError, oru::MethodError>);
}

// The identifiers of a header's code, with their line numbers; comments,
// texts and characters are passed over.
std::vector<std::pair<std::string, int>> identifiers_of(const std::string& code) {
  std::vector<std::pair<std::string, int>> out;
  int line = 1;
  auto is_word = [](char ch) {
    return ch == '_' || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
  };
  for (std::size_t i = 0; i < code.size();) {
    const char ch = code[i];
    if (ch == '\n') {
      ++line;
      ++i;
    } else if (code.compare(i, 2, "//") == 0) {
      i = code.find('\n', i);
      if (i == std::string::npos) break;
    } else if (code.compare(i, 2, "/*") == 0) {
      const std::size_t end = code.find("*/", i + 2);
      for (std::size_t k = i; k < end && k < code.size(); ++k) line += code[k] == '\n' ? 1 : 0;
      i = end == std::string::npos ? code.size() : end + 2;
    } else if (ch == '"' || ch == '\'') {
      std::size_t k = i + 1;
      while (k < code.size() && code[k] != ch) k += code[k] == '\\' ? 2 : 1;
      i = k + 1;
    } else if (is_word(ch)) {
      // A number may hold digit separators (60'000).
      const bool number = ch >= '0' && ch <= '9';
      std::size_t k = i;
      while (k < code.size() &&
             (is_word(code[k]) || (number && code[k] == '\'' && k + 1 < code.size() && is_word(code[k + 1]))))
        ++k;
      if (!number) out.emplace_back(code.substr(i, k - i), line);
      i = k;
    } else {
      ++i;
    }
  }
  return out;
}

// An underscore followed by a capital, or a double underscore, is reserved to
// the compiler and the standard library in every scope: the installed headers
// declare no such name (internal names live in `detail` namespaces instead).
TEST(InstalledHeaders, DeclareNoReservedNames) {
  const fs::path root = fs::path(ORU_TEST_DATA_DIR) / ".." / ".." / "include" / "oru";
  std::vector<std::string> reserved;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string code((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const auto& [name, line] : identifiers_of(code)) {
      const bool underscore_capital = name.size() > 1 && name[0] == '_' && name[1] >= 'A' && name[1] <= 'Z';
      if (underscore_capital || name.find("__") != std::string::npos) {
        reserved.push_back(fs::relative(entry.path(), root).string() + ":" + std::to_string(line) + ": " + name);
      }
    }
  }
  EXPECT_TRUE(reserved.empty()) << ::testing::PrintToString(reserved);
}

}  // namespace
