// The command-line entry and the start-up decisions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "oru/cli.hpp"
#include "oru/logging/logging.hpp"
#include "oru/oru.hpp"
#include "startup_steps.hpp"
#include "support/process_state.hpp"

namespace {

using oru_test::EnvGuard;

constexpr const char* kWelcome = "Welcome to oru! Use `oru --help` for commands (coming soon).\n";

TEST(CommandLine, ChoosesTheLineByTheFirstArgumentOnly) {
  struct Case {
    std::vector<std::string_view> args;
    std::string expected;
  };
  const std::string version = "oru version 0.2.0\n";
  const std::vector<Case> cases = {
      {{}, kWelcome},
      {{"--version"}, version},
      {{"--version", "--help", "x"}, version},
      {{"x", "--version"}, kWelcome},
      {{"--help"}, kWelcome},
      {{"--Version"}, kWelcome},
      {{"--VERSION"}, kWelcome},
      {{"-v"}, kWelcome},
      {{"-V"}, kWelcome},
      {{"--version=1"}, kWelcome},
      {{" --version"}, kWelcome},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    EXPECT_EQ(oru::cli::run(c.args, out), 0);
    EXPECT_EQ(out.str(), c.expected) << "args[0]=" << (c.args.empty() ? "<none>" : c.args[0]);
  }
}

TEST(CommandLine, ArgvFormSkipsTheProgramName) {
  const char* argv_version[] = {"oru", "--version", nullptr};
  std::ostringstream out;
  EXPECT_EQ(oru::cli::run(2, argv_version, out), 0);
  EXPECT_EQ(out.str(), "oru version " + std::string(oru::version_text) + "\n");

  // The program name itself is never read as an argument.
  const char* argv_name_only[] = {"--version", nullptr};
  std::ostringstream out2;
  EXPECT_EQ(oru::cli::run(1, argv_name_only, out2), 0);
  EXPECT_EQ(out2.str(), kWelcome);
}

TEST(StartUp, VersionText) {
  EXPECT_STREQ(oru::version_text, "0.2.0");
  EXPECT_EQ(oru::cli::version_line(), "oru version 0.2.0");
}

TEST(StartUp, StyledInstallDecision) {
  struct Case {
    std::optional<std::string_view> rich;
    bool terminal;
    bool test_run;
    bool wanted;
  };
  const std::vector<Case> cases = {
      // on in any case: whatever the terminal and the test run say
      {"YES", false, true, true},
      {"1", false, true, true},
      {"True", false, false, true},
      {"on", false, true, true},
      // off: never, even on a terminal
      {"0", true, false, false},
      {"OFF", true, false, false},
      {"no", true, false, false},
      {"false", true, false, false},
      // auto: only on a terminal outside a test run
      {std::nullopt, true, false, true},
      {std::nullopt, false, false, false},
      {std::nullopt, true, true, false},
      {"auto", true, false, true},
      {"", true, false, true},
      {"", false, false, false},
      // blanks are not removed, unknown words count as auto
      {" on", false, false, false},
      {" on", true, false, true},
      {"off ", true, false, true},
      {"enabled", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(oru::_styled_install_wanted(c.rich, c.terminal, c.test_run), c.wanted)
        << "ORU_RICH=" << (c.rich ? std::string(*c.rich) : "<unset>") << " terminal=" << c.terminal
        << " test_run=" << c.test_run;
  }
}

TEST(StartUp, TestRunMarkerIsPresenceOfACTestVariable) {
  {
    EnvGuard env{{"CTEST_INTERACTIVE_DEBUG_MODE", std::nullopt}, {"DASHBOARD_TEST_FROM_CTEST", std::nullopt}};
    EXPECT_FALSE(oru::_test_run_marker_present());
  }
  {
    EnvGuard env{{"CTEST_INTERACTIVE_DEBUG_MODE", ""}, {"DASHBOARD_TEST_FROM_CTEST", std::nullopt}};
    EXPECT_TRUE(oru::_test_run_marker_present());
  }
  {
    EnvGuard env{{"CTEST_INTERACTIVE_DEBUG_MODE", std::nullopt}, {"DASHBOARD_TEST_FROM_CTEST", "3.25"}};
    EXPECT_TRUE(oru::_test_run_marker_present());
  }
  {
    // CI says nothing about a test run.
    EnvGuard env{{"CTEST_INTERACTIVE_DEBUG_MODE", std::nullopt},
                 {"DASHBOARD_TEST_FROM_CTEST", std::nullopt},
                 {"CI", "true"}};
    EXPECT_FALSE(oru::_test_run_marker_present());
  }
}

TEST(StartUp, ConsoleWidthFromEnvironment) {
  struct Case {
    std::optional<std::string_view> value;
    int width;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 120}, {"", 120},      {"   ", 120},   {"80", 80},        {" 80 ", 80},
      {"+90", 90},         {"80.5", 120},  {"wide", 120},  {"8 0", 120},      {"21", 21},
      // 20 or less (zero and negatives included) would give an unusable console
      {"20", 120},         {"5", 120},     {"0", 120},     {"-40", 120},
      {"100000", 100000},  {"100001", 120}, {"99999999999999999999", 120},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(oru::_startup_console_width(c.value), c.width)
        << "ORU_PRINT_WIDTH=" << (c.value ? std::string(*c.value) : "<unset>");
  }
}

TEST(StartUp, LibraryRecordsStaySilentUntilLoggingIsSetUp) {
  oru::initialize();
  auto& logger = oru::logging::get_logger("oru.core.sample");
  {
    oru_test::CaptureCerr err;
    logger.warning("%s", "nobody listens");
    EXPECT_EQ(err.text(), "");
  }
  auto capture = std::make_shared<oru::logging::CapturingHandler>();
  oru::logging::root_logger().add_handler(capture);
  logger.warning("%s", "now heard");
  oru::logging::root_logger().remove_handler(capture);
  EXPECT_EQ(capture->messages(), std::vector<std::string>{"now heard"});
}

// Run in a child process by LoadingTheLibraryInstallsNothing; skipped otherwise.
TEST(StartUp, DISABLED_ChildSeesNothingInstalledAtLoad) {
  EXPECT_FALSE(oru::_styled_output_installed());
}

TEST(StartUp, LoadingTheLibraryInstallsNothing) {
  // ORU_RICH=1 asks for the styled display whenever start-up runs; a fresh
  // process that loads the library and calls nothing must still have none.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command = "ORU_RICH=1 '" + self +
                              "' --gtest_also_run_disabled_tests"
                              " --gtest_filter=StartUp.DISABLED_ChildSeesNothingInstalledAtLoad >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

// Runs last in this file's order on purpose: a successful install stays for
// the rest of the process.
TEST(StartUp, InstallsOnceAndNeverAgain) {
  if (oru::_styled_output_installed()) GTEST_SKIP() << "installed earlier in this process (run on a terminal)";
  {
    EnvGuard env{{"ORU_RICH", "0"}};
    oru::_maybe_install_styled();
    EXPECT_FALSE(oru::_styled_output_installed());
  }
  {
    EnvGuard env{{"ORU_RICH", "YES"}, {"ORU_PRINT_WIDTH", "10"}};
    oru::_maybe_install_styled();
    EXPECT_TRUE(oru::_styled_output_installed());
  }
  {
    // Once installed, the switch no longer matters.
    EnvGuard env{{"ORU_RICH", "off"}};
    oru::_maybe_install_styled();
    EXPECT_TRUE(oru::_styled_output_installed());
  }
  oru::initialize();
  oru::initialize();
  EXPECT_TRUE(oru::_styled_output_installed());
}

}  // namespace
