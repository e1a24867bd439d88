// Top, bottom and two-sided coding, and the output-column naming rule every
// transforming operation shares.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "core/sample_internals.hpp"
#include "fixtures.hpp"

namespace oru::wrangling_test {
namespace {

// A fresh sample for each use, so one case cannot affect the next. x is whole numbers with a null
// and y is real, which lets tests watch both null handling and number types.
Sample small() { return Sample(table(R"({"x": [5, 10, 15, null], "y": [1.5, 2.5, 3.5, 4.5]})")); }

// Checks the choice of output column in two steps: into is first normalized to a mapping by source
// column, then one target name is picked or refused.
TEST(OutputColumns, NamingRule) {
  // "oru_y_top_coded" is present from the start, so the automatic name collides for y but is free
  // for x.
  const fr::DataFrame df = table(R"({"x": [1], "y": [2], "oru_y_top_coded": [3]})");
  struct Case {
    std::string name;
    std::string src;
    bool replace;
    ew::Into into;
    std::string expected;  // "!" + message for a refusal
  };
  // Replace returns the source name and skips the collision check that would otherwise refuse an
  // existing column. Without replace, naming the source in into is refused, so overwriting has to
  // be asked for explicitly. An empty or unset name, or a mapping that omits the source, falls
  // back to the automatic name.
  const std::vector<Case> cases{
      {"automatic", "x", false, {}, "oru_x_top_coded"},
      {"replace wins over into", "x", true, ew::Into("z"), "x"},
      {"into text", "x", false, ew::Into("z"), "z"},
      {"into mapping", "x", false, ew::Into({{"x", "xx"}, {"q", "qq"}}), "xx"},
      {"empty name falls back", "x", false, ew::Into::mapping({{"x", ""}}), "oru_x_top_coded"},
      {"unset name falls back", "x", false, ew::Into::mapping({{"x", std::nullopt}}), "oru_x_top_coded"},
      {"mapping without the source", "x", false, ew::Into({{"q", "qq"}}), "oru_x_top_coded"},
      {"automatic name exists", "y", false, {}, "!Output column 'oru_y_top_coded' already exists. Choose a different name via into=."},
      {"into names the source", "x", false, ew::Into("x"), "!Output column 'x' already exists. Choose a different name via into=."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto into_map = ew::_normalize_into(c.into, {c.src});
    // The leading "!" selects the refusal branch and is cut off before comparing. An expected
    // value must not be empty, since front() needs a character.
    if (c.expected.front() == '!') {
      EXPECT_EQ(message_of<ValueError>([&] { (void)ew::_target_name({df, c.src, c.replace, into_map, "top_coded"}); }),
                c.expected.substr(1));
    } else {
      EXPECT_EQ(ew::_target_name({df, c.src, c.replace, into_map, "top_coded"}), c.expected);
    }
  }
  // One text cannot name two outputs, so this is refused before any target is chosen.
  EXPECT_EQ(message_of<ValueError>([] { (void)ew::_normalize_into(ew::Into("z"), {"a", "b"}); }),
            "into as a string is only valid when a single input column is provided.");
  // With no into given there is no mapping at all, rather than an empty one.
  EXPECT_FALSE(ew::_normalize_into({}, {"a"}));
}

// Each coding runs on its own sample and is checked for the output name, the output values and an
// untouched source column.
TEST(Coding, TopBottomAndClamp) {
  struct Case {
    std::string name;
    std::function<Sample&(Wrangling)> call;
    std::string out;
    Names values;
  };
  // With a top of 10, 5 stays and 15 becomes 10; the clamp to (6, 12) turns 5, 10, 15 into 6, 10,
  // 12. Nulls stay null throughout. A real bound makes the output real even where the value is
  // kept, so 5 reads "5.0". Equal bounds are allowed and give one constant value.
  const std::vector<Case> cases{
      {"top", [](Wrangling w) -> Sample& { return w.top_code({{"x", 10}}); }, "oru_x_top_coded",
       {"5", "10", "10", "None"}},
      {"bottom", [](Wrangling w) -> Sample& { return w.bottom_code({{"x", 10}}); }, "oru_x_bottom_coded",
       {"10", "10", "15", "None"}},
      {"clamp", [](Wrangling w) -> Sample& { return w.bottom_and_top_code({{"x", Value::tuple({6, 12})}}); },
       "oru_x_bottom_and_top_coded", {"6", "10", "12", "None"}},
      {"clamp to one value", [](Wrangling w) -> Sample& { return w.bottom_and_top_code({{"x", Value::list({7, 7})}}); },
       "oru_x_bottom_and_top_coded", {"7", "7", "7", "None"}},
      {"real bound", [](Wrangling w) -> Sample& { return w.top_code({{"x", 9.5}}); }, "oru_x_top_coded",
       {"5.0", "9.5", "9.5", "None"}},
      {"values at the bounds stay", [](Wrangling w) -> Sample& { return w.bottom_and_top_code({{"x", Value::tuple({5, 15})}}); },
       "oru_x_bottom_and_top_coded", {"5", "10", "15", "None"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sample s = small();
    // The call hands back the same sample, not a copy, which is what makes chaining possible.
    EXPECT_EQ(&c.call(s.wrangling()), &s);
    // New columns are appended, so the output is the last one.
    EXPECT_EQ(oru::detail::internals(s)._data().columns().back(), c.out);
    EXPECT_EQ(reprs(oru::detail::internals(s)._data(), c.out), c.values);
    EXPECT_EQ(reprs(oru::detail::internals(s)._data(), "x"), (Names{"5", "10", "15", "None"}));
  }
}

TEST(Coding, ReplaceOverwritesInPlaceAndSeveralColumnsAppendInOrder) {
  Sample s = small();
  // Replace wins over into, so no column called "ignored" appears.
  s.wrangling().top_code({{"x", 10}}, {.replace = true, .into = "ignored"});
  EXPECT_EQ(oru::detail::internals(s)._data().columns(), (Names{"oru_row_index", "x", "y"}));
  EXPECT_EQ(reprs(oru::detail::internals(s)._data(), "x"), (Names{"5", "10", "10", "None"}));

  // Outputs are appended in the order of the request, y before x, not in the order of the table's
  // columns.
  s.wrangling().bottom_code({{"y", 2.0}, {"x", 6}});
  EXPECT_EQ(oru::detail::internals(s)._data().columns(),
            (Names{"oru_row_index", "x", "y", "oru_y_bottom_coded", "oru_x_bottom_coded"}));
}

// Coding is all or nothing: a failure in any entry must leave neither a new column nor a changed
// value behind.
TEST(Coding, FailuresLeaveTheTableAsItWas) {
  struct Case {
    std::string name;
    std::function<void(Wrangling)> call;
    std::string message;
  };
  // Several cases put a good entry first, such as x before the missing "nope", to prove that its
  // finished result is not stored. When two outputs share a name, the second collides with the
  // first although "c" is not in the table. Text for into is refused with two columns even when
  // replace would make it irrelevant. A mapping of two entries has the right length but no bottom
  // and top order, so it fails as well.
  const std::vector<Case> cases{
      {"second column missing", [](Wrangling w) { w.top_code({{"x", 1}, {"nope", 2}}); },
       "Column not found for top-code: 'nope'"},
      {"bottom missing", [](Wrangling w) { w.bottom_code({{"nope", 2}}); }, "Column not found for bottom-code: 'nope'"},
      {"clamp missing", [](Wrangling w) { w.bottom_and_top_code({{"nope", Value::tuple({1, 2})}}); },
       "Column not found for clamp: 'nope'"},
      {"two outputs one name", [](Wrangling w) { w.top_code({{"x", 1}, {"y", 2}}, {.into = ew::Into({{"x", "c"}, {"y", "c"}})}); },
       "Output column 'c' already exists. Choose a different name via into=."},
      {"text into with two columns", [](Wrangling w) { w.top_code({{"x", 1}, {"y", 2}}, {.replace = true, .into = "c"}); },
       "into as a string is only valid when a single input column is provided."},
      {"three bounds", [](Wrangling w) { w.bottom_and_top_code({{"x", Value::list({1, 2, 3})}}); },
       "Bounds for 'x' must be a tuple or list of length 2 (bottom, top)."},
      {"a mapping of two", [](Wrangling w) { w.bottom_and_top_code({{"x", Value::dict(ValueDict{{1, 2}, {3, 4}})}}); },
       "Bounds for 'x' must be a tuple or list of length 2 (bottom, top)."},
      {"missing bottom", [](Wrangling w) { w.bottom_and_top_code({{"x", Value::tuple({Value(), 5})}}); },
       "Both bottom and top values must be provided for 'x'."},
      {"bottom above top", [](Wrangling w) { w.bottom_and_top_code({{"x", Value::tuple({5, 1})}}); },
       "bottom must not be > top"},
      // A NaN or missing bound compares false with every value: nothing would change.
      {"NaN top", [](Wrangling w) { w.top_code({{"y", std::nan("")}}); },
       "Bound for 'y' in top_codes must be a number. Got nan."},
      {"missing top", [](Wrangling w) { w.top_code({{"x", Value()}}); },
       "Bound for 'x' in top_codes must be a number. Got None."},
      {"NaN bottom after a good one", [](Wrangling w) { w.bottom_code({{"x", 6}, {"y", std::nan("")}}); },
       "Bound for 'y' in bottom_codes must be a number. Got nan."},
      {"NaN in a clamp", [](Wrangling w) { w.bottom_and_top_code({{"x", Value::tuple({std::nan(""), 5})}}); },
       "Bounds for 'x' in bottom_and_top_codes must be numbers. Got (nan, 5)."},
      {"NaN top of a clamp", [](Wrangling w) { w.bottom_and_top_code({{"y", Value::list({1.0, std::nan("")})}}); },
       "Bounds for 'y' in bottom_and_top_codes must be numbers. Got [1.0, nan]."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sample s = small();
    const Snapshot before = snap(s);
    try {
      c.call(s.wrangling());
      // Records the failure without leaving the test, so the comparison with the snapshot still
      // runs.
      ADD_FAILURE() << "no failure";
    } catch (const std::exception& e) {
      // Catching std::exception lets one table cover refusals of different types; the message
      // alone tells them apart.
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    expect_unchanged(s, before);
  }
  // Coding twice without a new name: the second call fails, the first result stays.
  Sample s = small();
  s.wrangling().top_code({{"x", 10}});
  const Snapshot once = snap(s);
  // The automatic name "oru_x_top_coded" is taken by the first call, so the bound of 8 must not
  // overwrite the values coded at 10.
  EXPECT_THROW(s.wrangling().top_code({{"x", 8}}), ValueError);
  expect_unchanged(s, once);
}

// No columns requested means no work, even with a text for into, which otherwise requires exactly
// one input column.
TEST(Coding, EmptyMappingReturnsTheSampleUnchanged) {
  Sample s = small();
  const Snapshot before = snap(s);
  s.wrangling().top_code({}, {.into = "z"});
  s.wrangling().bottom_code({});
  s.wrangling().bottom_and_top_code({});
  expect_unchanged(s, before);
}

// The design finds its weight by column name, so coding in place changes the weights it uses
// without any update to the design: 5.0 and 9.0 both become 4.0.
TEST(Coding, DesignColumnsCanBeCoded) {
  Sample s(table(R"({"w": [1.0, 5.0, 9.0]})"), Design({.wgt = "w"}));
  s.wrangling().top_code({{"w", 4.0}}, {.replace = true});
  EXPECT_EQ(reprs(oru::detail::internals(s)._data(), "w"), (Names{"1.0", "4.0", "4.0"}));
  EXPECT_EQ(oru::detail::internals(s)._design().wgt(), std::optional<std::string>("w"));
}

}  // namespace
}  // namespace oru::wrangling_test
