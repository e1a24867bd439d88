/*
 * Checks how a print width is chosen. The printing resolver asks the result's own width, its class
 * width, the module setting for its type and ORU_PRINT_WIDTH in turn, and takes the first one
 * above 20; the default is used without that check. The package's resolver also asks the terminal
 * before the default. Class widths, module settings and environment variables are process-wide, so
 * the fixture clears the first two around each test and guards set the variables for one scope.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "oru/exceptions.hpp"
#include "oru/ui/console.hpp"
#include "oru/ui/printing.hpp"
#include "oru/ui/ui.hpp"
#include "support/process_state.hpp"

namespace {

using oru::Value;
using oru::ui::printing::PrintWidthSetting;
using oru_test::EnvGuard;

// A result with all three sources of its own: an instance width, a class
// width and a module setting.
struct Result {
  // Without a value the resolver moves on to the class width.
  std::optional<int> own;
  std::optional<int> print_width() const { return own; }
  // Static, so `DerivedResult` sees the same object and any width set in it.
  static inline PrintWidthSetting PRINT_WIDTH;
};
// Adds nothing, but is a separate type and so has a module setting of its own.
struct DerivedResult : Result {};

// A collection of results: an empty one counts as no owner.
struct Results {
  std::vector<int> items;
  std::optional<int> own;
  // Zero here is what makes the printing resolver pass over the collection.
  std::size_t size() const { return items.size(); }
  std::optional<int> print_width() const { return own; }
};

// The resolver must also compile and work for a type with neither a width method nor a class
// setting.
struct NoSources {};

// Resets the process-wide settings of the fixture types around each test.
class Width : public ::testing::Test {
 protected:
  // Cleared before as well as after, so a test does not depend on how the one before it ended.
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    Result::PRINT_WIDTH.set(std::nullopt);
    // A null value removes the setting.
    oru::ui::printing::set_module_print_width<Result>(Value());
    oru::ui::printing::set_module_print_width<DerivedResult>(Value());
    oru::ui::printing::set_module_print_width<Results>(Value());
  }
};

struct LadderCase {
  const char* name;
  std::optional<int> own;
  std::optional<int> class_width;
  Value module;                     // null: not set
  std::optional<std::string> env;  // nullopt: unset
  int default_;
  int expected;
};

TEST_F(Width, LadderFirstValidSourceWins) {
  // The bound is strict: 21 is accepted and 20 is not, and a refused value passes the search on
  // instead of ending it. Own 20 with class 100 therefore gives 100. Text may have outer blanks, a
  // sign and single underscores between digits, so "1_000" is 1000, while "80.5" and "0x78" give
  // nothing. A number too large for int is ignored, not wrapped.
  const LadderCase cases[] = {
      {"own 21 is the smallest width", 21, 100, Value(), "150", 120, 21},
      {"own 20 falls through to the class", 20, 100, Value(), std::nullopt, 120, 100},
      {"class width when no own width", std::nullopt, 100, Value(), "150", 120, 100},
      {"own width beats the environment", 100, std::nullopt, Value(), "150", 120, 100},
      {"class 20 falls through to the module", std::nullopt, 20, Value("100"), std::nullopt, 120, 100},
      {"module text 100", std::nullopt, std::nullopt, Value("100"), "150", 120, 100},
      {"module real is truncated", std::nullopt, std::nullopt, Value(99.9), std::nullopt, 120, 99},
      {"module integer", std::nullopt, std::nullopt, Value(64), "150", 120, 64},
      {"module text abc falls to the environment", std::nullopt, std::nullopt, Value("abc"), "150", 120, 150},
      {"module flag is never a width", std::nullopt, std::nullopt, Value(true), std::nullopt, 120, 120},
      {"module 20 falls through", std::nullopt, std::nullopt, Value(20), std::nullopt, 88, 88},
      {"module infinity gives nothing", std::nullopt, std::nullopt, Value(std::numeric_limits<double>::infinity()), std::nullopt, 88, 88},
      {"environment with blanks", std::nullopt, std::nullopt, Value(), " 150 ", 120, 150},
      {"environment with underscores", std::nullopt, std::nullopt, Value(), "1_000", 120, 1000},
      {"environment with a sign", std::nullopt, std::nullopt, Value(), "+90", 120, 90},
      {"environment 20", std::nullopt, std::nullopt, Value(), "20", 120, 120},
      {"environment 21", std::nullopt, std::nullopt, Value(), "21", 65, 21},
      {"environment abc", std::nullopt, std::nullopt, Value(), "abc", 120, 120},
      {"environment empty", std::nullopt, std::nullopt, Value(), "", 65, 65},
      {"environment with a unit", std::nullopt, std::nullopt, Value(), "120px", 88, 88},
      {"environment with a decimal point", std::nullopt, std::nullopt, Value(), "80.5", 88, 88},
      {"environment hexadecimal", std::nullopt, std::nullopt, Value(), "0x78", 88, 88},
      {"environment double underscore", std::nullopt, std::nullopt, Value(), "1__000", 88, 88},
      {"environment beyond int", std::nullopt, std::nullopt, Value(), "99999999999", 88, 88},
      {"environment unset", std::nullopt, std::nullopt, Value(), std::nullopt, 120, 120},
      {"default is not held to the bound", std::nullopt, std::nullopt, Value(), std::nullopt, 5, 5},
  };
  for (const LadderCase& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    Result::PRINT_WIDTH.set(c.class_width);
    oru::ui::printing::set_module_print_width<Result>(c.module);
    // Always set or unset by the row, so a value in the caller's environment cannot decide the
    // result.
    const EnvGuard env{{"ORU_PRINT_WIDTH", c.env}};
    EXPECT_EQ(oru::ui::printing::resolve_width(Result{c.own}, c.default_), c.expected);
  }
}

TEST_F(Width, ClassWidthIsInheritedButModuleSettingIsPerType) {
  // Unset, so that only the class and module settings can supply a width.
  const EnvGuard env{{"ORU_PRINT_WIDTH", std::nullopt}};
  Result::PRINT_WIDTH.set(100);
  EXPECT_EQ(oru::ui::printing::resolve_width(DerivedResult{}), 100);

  Result::PRINT_WIDTH.set(std::nullopt);
  oru::ui::printing::set_module_print_width<Result>(Value(90));
  EXPECT_EQ(oru::ui::printing::resolve_width(Result{}), 90);
  // The setting for the base type is not looked up for the derived one, which leaves the built-in
  // default of 120.
  EXPECT_EQ(oru::ui::printing::resolve_width(DerivedResult{}), 120);
  ASSERT_TRUE(oru::ui::printing::module_print_width<Result>().has_value());
  // The value is kept as given and turned into a number only when a width is resolved.
  EXPECT_EQ(*oru::ui::printing::module_print_width<Result>(), Value(90));
  oru::ui::printing::set_module_print_width<Result>(Value());
  EXPECT_FALSE(oru::ui::printing::module_print_width<Result>().has_value());
}

TEST_F(Width, ChoosingTheObject) {
  // COLUMNS is set to a usable width on purpose: if the resolver ever read it, 200 would show up.
  const EnvGuard env{{"ORU_PRINT_WIDTH", "77"}, {"COLUMNS", "200"}};
  const Result x{50};
  const Result y{60};
  // No object at all: the environment variable, else the default; the
  // terminal's width (COLUMNS) is never used.
  EXPECT_EQ(oru::ui::printing::resolve_width(), 77);
  // Arguments are the owner, the default and a second object that counts only when there is no
  // owner. Here that gives 50; with `x` as the owner, `y` is ignored.
  EXPECT_EQ(oru::ui::printing::resolve_width(nullptr, 88, x), 50);
  EXPECT_EQ(oru::ui::printing::resolve_width(x, 88, y), 50);
  EXPECT_EQ(oru::ui::printing::resolve_width(&x), 50);
  // A null pointer counts as no object, so the environment answers.
  EXPECT_EQ(oru::ui::printing::resolve_width(static_cast<const Result*>(nullptr)), 77);
  EXPECT_EQ(oru::ui::printing::resolve_width(NoSources{}), 77);

  // An empty collection is no owner: its own width is skipped, and `obj` is
  // taken instead when given.
  const Results empty{{}, 100};
  const Results full{{1}, 100};
  EXPECT_EQ(oru::ui::printing::resolve_width(empty, 88), 77);
  // The empty owner's 100 is passed over and the 60 of `y` is taken.
  EXPECT_EQ(oru::ui::printing::resolve_width(empty, 88, y), 60);
  EXPECT_EQ(oru::ui::printing::resolve_width(full, 88), 100);
  // ... but as `obj` it is not tested for length.
  EXPECT_EQ(oru::ui::printing::resolve_width(nullptr, 88, empty), 100);

  // Hides the 77 set above, so the defaults show: 120 built in, or the 88 passed. Guards end in
  // reverse order, so the outer one still restores last.
  const EnvGuard unset{{"ORU_PRINT_WIDTH", std::nullopt}};
  EXPECT_EQ(oru::ui::printing::resolve_width(), 120);
  EXPECT_EQ(oru::ui::printing::resolve_width(empty, 88), 88);
}

TEST(WidthConversion, AsIntConvertsOrGivesNothing) {
  struct Case {
    Value in;
    std::optional<std::int64_t> out;
  };
  // This is conversion only, with no lower bound, and a flag does convert, to 1 or 0, although it
  // is refused as a width. Reals are cut towards zero, so -99.9 gives -99. Text must be a whole
  // decimal number: "007" is 7, and an underscore at either end gives nothing.
  const Case cases[] = {
      {Value(100), 100},          {Value(true), 1},           {Value(false), 0},
      {Value(99.9), 99},          {Value(-99.9), -99},        {Value(std::numeric_limits<double>::quiet_NaN()), std::nullopt},
      {Value("100"), 100},        {Value(" \t100\n"), 100},   {Value("-5"), -5},
      {Value("+1_000"), 1000},    {Value("007"), 7},          {Value("_1"), std::nullopt},
      {Value("1_"), std::nullopt}, {Value("12.5"), std::nullopt}, {Value("0x78"), std::nullopt},
      {Value(""), std::nullopt},  {Value("+"), std::nullopt}, {Value("1 2"), std::nullopt},
      {Value(), std::nullopt},    {Value::list({1}), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.repr());
    EXPECT_EQ(oru::ui::printing::detail::as_int(c.in), c.out);
  }
}

TEST(WidthSetter, CheckPrintWidth) {
  EXPECT_EQ(oru::ui::printing::check_print_width(21), 21);
  // No value is accepted, as it stands for clearing the width.
  EXPECT_EQ(oru::ui::printing::check_print_width(std::nullopt), std::nullopt);
  // The bound itself, 20, is refused. A try block is used so that the message can be compared too.
  for (int bad : {20, 0, -5}) {
    try {
      (void)oru::ui::printing::check_print_width(bad);
      // Reached only when nothing was thrown.
      ADD_FAILURE() << bad << " was accepted";
    } catch (const oru::ValueError& e) {
      EXPECT_STREQ(e.what(), "print width must be > 20 characters.");
    }
  }
}

// The package's simpler resolver also falls back to the terminal's width
// (COLUMNS, or the terminal of standard output) and defaults to 88.
TEST_F(Width, PackageResolverFallsBackToTheTerminal) {
  // Both variables are unset first; the blocks below set them again for their own scope.
  const EnvGuard env{{"ORU_PRINT_WIDTH", std::nullopt}, {"COLUMNS", std::nullopt}};
  // Descriptor 1 is standard output. When it is a terminal its size would be used, so the default
  // can be checked only when it is not.
  const bool stdout_is_terminal = oru::console::query_terminal_size(1).has_value();
  if (!stdout_is_terminal) {
    EXPECT_EQ(oru::ui::resolve_width(), 88);
    EXPECT_EQ(oru::ui::resolve_width(nullptr, 10), 10);
    // A lone number is taken as the default, and like any default it may be below 21.
    EXPECT_EQ(oru::ui::resolve_width(10), 10);
  }
  {
    const EnvGuard columns{{"COLUMNS", "132"}};
    EXPECT_EQ(oru::ui::resolve_width(), 132);
    EXPECT_EQ(oru::ui::resolve_width(Result{100}), 100);
  }
  {
    const EnvGuard columns{{"COLUMNS", "20"}};
    // 20 columns fail the same strict bound, so the default of 70 is used.
    EXPECT_EQ(oru::ui::resolve_width(nullptr, 70), 70);
  }
  {
    const EnvGuard columns{{"COLUMNS", "132"}, {"ORU_PRINT_WIDTH", "20"}};
    // The variable is refused at 20, and the search goes on to the terminal's 132.
    EXPECT_EQ(oru::ui::resolve_width(), 132);
  }
  {
    const EnvGuard columns{{"COLUMNS", "132"}, {"ORU_PRINT_WIDTH", "21"}};
    EXPECT_EQ(oru::ui::resolve_width(), 21);
    oru::ui::printing::set_module_print_width<Result>(Value("120"));
    // The module setting, given as text, beats the variable's 21.
    EXPECT_EQ(oru::ui::resolve_width(Result{}), 120);
    EXPECT_EQ(oru::ui::resolve_width(Result{100}), 100);
    Result::PRINT_WIDTH.set(90);
    // The module setting of 120 is still in place, so this shows that the class width comes before
    // it.
    EXPECT_EQ(oru::ui::resolve_width(Result{}), 90);
  }
  {
    // An empty collection still counts as the object here.
    const EnvGuard columns{{"COLUMNS", "132"}, {"ORU_PRINT_WIDTH", "150"}};
    EXPECT_EQ(oru::ui::resolve_width(Results{{}, 100}), 100);
    // With no width of its own, the collection leaves the choice to the variable, which comes
    // before COLUMNS.
    EXPECT_EQ(oru::ui::resolve_width(Results{{}, std::nullopt}), 150);
  }
}

}  // namespace
