// What a program that includes only the public header can do, and the
// README's promises about that program and the install recipe.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "oru/oru.hpp"

namespace {

namespace fs = std::filesystem;

std::string read_source_file(const std::string& relative) {
  const fs::path path = fs::path(ORU_TEST_DATA_DIR) / ".." / ".." / relative;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// The body of the first fenced block of `language` after `heading`.
std::string fenced_block(const std::string& text, const std::string& heading, const std::string& language) {
  const std::size_t at = text.find(heading);
  if (at == std::string::npos) return {};
  const std::string fence = "```" + language + "\n";
  const std::size_t open = text.find(fence, at);
  if (open == std::string::npos) return {};
  const std::size_t body = open + fence.size();
  const std::size_t close = text.find("```\n", body);
  return close == std::string::npos ? std::string() : text.substr(body, close - body);
}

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

TEST(Readme, SmallestProgramIsTheExampleTheBuildCompiles) {
  const std::string readme = read_source_file("README.md");
  const std::string snippet = fenced_block(readme, "## Using the installed library", "cpp");
  ASSERT_FALSE(snippet.empty());
  EXPECT_EQ(snippet, read_source_file("examples/quickstart.cpp"));
  EXPECT_NE(snippet.find("#include <iostream>"), std::string::npos);
}

TEST(Readme, InstallRecipeBuildsOnlyTheLibrariesAndTheProgram) {
  const std::string recipe = fenced_block(read_source_file("README.md"), "## Using the installed library", "sh");
  ASSERT_FALSE(recipe.empty());
  for (const char* option : {"-DORU_BUILD_TESTS=OFF", "-DORU_BUILD_BENCH=OFF", "-DORU_BUILD_EXAMPLES=OFF"}) {
    EXPECT_NE(recipe.find(option), std::string::npos) << option;
  }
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

// The install recipe switches options off in build/, which the two commands
// reuse: each command must switch on again what it builds, whatever ran before.
TEST(Readme, EachCommandSwitchesOnWhatItBuilds) {
  struct Case {
    const char* script;
    const char* option;
  };
  const Case cases[] = {
      {"scripts/main.sh", "-DORU_BUILD_EXAMPLES=ON"},
      {"scripts/test.sh", "-DORU_BUILD_TESTS=ON"},
      {"scripts/test.sh", "-DORU_BUILD_BENCH=ON"},
      {"scripts/test.sh", "-DORU_BUILD_EXAMPLES=ON"},
  };
  for (const Case& c : cases) {
    EXPECT_NE(read_source_file(c.script).find(c.option), std::string::npos) << c.script << " " << c.option;
  }
}

TEST(Readme, StartUpIsShownWithItsHeader) {
  const std::string readme = read_source_file("README.md");
  const std::size_t call = readme.find("oru::initialize(");
  ASSERT_NE(call, std::string::npos);
  const std::size_t start = readme.rfind("\n\n", call);
  const std::size_t end = readme.find("\n\n", call);
  const std::string paragraph = readme.substr(start, end - start);
  EXPECT_NE(paragraph.find("`oru/oru_init.hpp`"), std::string::npos) << paragraph;
}

}  // namespace
