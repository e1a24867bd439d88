// The README and the two scripts describe the build and the library's
// settings in words: these checks keep those words in step with the scripts
// and the sources. They read text only; that the README's smallest program and
// the installed headers build is checked by the consumer_build test.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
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

// A consumer's find_package(oru) fails on every dependency the installed
// package file asks for, so the recipe must name each of them.
TEST(ReadmeText, InstallRecipeNamesEveryPackageTheConfigFinds) {
  const std::string readme = repository_text("README.md");
  const std::size_t from = readme.find("## Using the installed library");
  ASSERT_NE(from, std::string::npos);
  const std::string section = readme.substr(from, readme.find("\n## ", from + 1) - from);
  const std::string config = repository_text("cmake/oruConfig.cmake.in");
  const std::string call = "find_dependency(";
  std::set<std::string> names;
  for (std::size_t at = config.find(call); at != std::string::npos; at = config.find(call, at + 1)) {
    const std::size_t start = at + call.size();
    std::size_t end = start;
    while (end < config.size() && (std::isalnum(static_cast<unsigned char>(config[end])) || config[end] == '_')) ++end;
    names.insert(config.substr(start, end - start));
  }
  for (const std::string& name : names) {
    EXPECT_NE(section.find(name), std::string::npos) << name << " is found by oruConfig.cmake but the README's recipe does not say a consumer needs it";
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
      // CI builds the library and its tests with clang 14 too, as the README promises.
      {".ci/run", "bash scripts/test_clang.sh"},
      {"scripts/test_clang.sh", "-DCMAKE_CXX_COMPILER=clang++-14"},
      {"scripts/test_clang.sh", "-DORU_BUILD_TESTS=ON"},
      {"scripts/test_clang.sh", "-DORU_WERROR=ON"},
      {"scripts/test_clang.sh", "ctest --test-dir"},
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

// The names of the environment variables the sources read: the upper-case
// text given to std::getenv or to a helper whose name holds "env"
// (env_positive_int("COLUMNS"), _env_flag("ORU_USE_RICH"), ...).
std::set<std::string> environment_variables_read() {
  const auto is_word = [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) != 0 || ch == '_'; };
  std::set<std::string> names;
  for (const char* folder : {"src", "include", "oru_io", "apps"}) {
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(repository_root() / folder)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp" && ext != ".h")) continue;
      const std::string code = repository_text(fs::relative(entry.path(), repository_root()));
      for (std::size_t at = code.find("(\""); at != std::string::npos; at = code.find("(\"", at + 2)) {
        std::size_t callee = at;
        while (callee > 0 && is_word(code[callee - 1])) --callee;
        if (code.substr(callee, at - callee).find("env") == std::string::npos) continue;
        const std::size_t end = code.find('"', at + 2);
        const std::string name = code.substr(at + 2, end - at - 2);
        const bool upper = !name.empty() && name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") ==
                                                std::string::npos;
        if (upper) names.insert(name);
      }
    }
  }
  return names;
}

TEST(ReadmeText, ListsEveryEnvironmentVariableTheSourcesRead) {
  const std::set<std::string> names = environment_variables_read();
  // The scan itself must see the variables read through each kind of helper.
  for (const char* known : {"ORU_PRINT_WIDTH", "COLUMNS", "ORU_USE_RICH", "CI", "ORU_RICH", "ORUHUB_BASE_URL"}) {
    EXPECT_EQ(names.count(known), 1U) << known;
  }
  const std::string readme = repository_text("README.md");
  for (const std::string& name : names) {
    EXPECT_NE(readme.find("`" + name + "`"), std::string::npos) << name << " is read but not listed in the README";
  }
}

}  // namespace
