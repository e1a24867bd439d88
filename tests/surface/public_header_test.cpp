// What a program that includes only the public header can do, and the
// README's promises about that program and the install recipe.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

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
