// The README and the two scripts describe the build in words: these checks
// keep those words in step with each other. They read text only; that the
// README's smallest program and the installed headers build is checked by the
// consumer_build test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

const fs::path& repository_root() {
  static const fs::path root = fs::path(ORU_TEST_DATA_DIR) / ".." / "..";
  return root;
}

std::string repository_text(const fs::path& relative) {
  const fs::path path = repository_root() / relative;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// The body of the first fenced block of `language` after `heading`.
std::string fenced_block_after(const std::string& text, const std::string& heading, const std::string& language) {
  const std::size_t at = text.find(heading);
  if (at == std::string::npos) return {};
  const std::string fence = "```" + language + "\n";
  const std::size_t open = text.find(fence, at);
  if (open == std::string::npos) return {};
  const std::size_t body = open + fence.size();
  const std::size_t close = text.find("```\n", body);
  return close == std::string::npos ? std::string() : text.substr(body, close - body);
}

TEST(ReadmeText, InstallRecipeSwitchesOffTestsBenchmarksAndExamples) {
  const std::string recipe = fenced_block_after(repository_text("README.md"), "## Using the installed library", "sh");
  ASSERT_FALSE(recipe.empty());
  for (const char* option : {"-DORU_BUILD_TESTS=OFF", "-DORU_BUILD_BENCH=OFF", "-DORU_BUILD_EXAMPLES=OFF"}) {
    EXPECT_NE(recipe.find(option), std::string::npos) << option;
  }
}

// The install recipe switches options off in build/, which the two commands
// reuse: each command's configure line must switch on again what it builds.
TEST(ScriptText, EachCommandSwitchesOnTheOptionsItBuilds) {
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
    EXPECT_NE(repository_text(c.script).find(c.option), std::string::npos) << c.script << " " << c.option;
  }
}

TEST(ReadmeText, StartUpParagraphNamesItsHeader) {
  const std::string readme = repository_text("README.md");
  const std::size_t call = readme.find("oru::initialize(");
  ASSERT_NE(call, std::string::npos);
  const std::size_t start = readme.rfind("\n\n", call);
  const std::size_t end = readme.find("\n\n", call);
  const std::string paragraph = readme.substr(start, end - start);
  EXPECT_NE(paragraph.find("`oru/oru_init.hpp`"), std::string::npos) << paragraph;
}

}  // namespace
