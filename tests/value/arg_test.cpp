/*
 * Checks how an optional argument tells "not given" from "given as unset" and from a value, and
 * what each does to a current setting: the first keeps it, the second clears it, the third
 * replaces it. One table of update options drives the state queries and apply_to together, so the
 * two are held to the same answer.
 */
#include "oru/arg.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using oru::Arg;

// Designated initialisers leave an unnamed member at its default, which is the not-given state.
struct UpdateOptions {
  Arg<std::string> stratum{};
  Arg<double> fpc{};
};

TEST(ArgTest, ThreeStatesApplyToCurrent) {
  const std::optional<std::string> current = "old";
  struct Case {
    const char* name;
    UpdateOptions opts;
    Arg<std::string>::State state;
    std::optional<std::string> after;
  };
  const Case cases[] = {
      {"not given", {}, Arg<std::string>::State::NotGiven, "old"},
      {"unset", {.stratum = oru::unset}, Arg<std::string>::State::Unset, std::nullopt},
      {"nullopt", {.stratum = std::nullopt}, Arg<std::string>::State::Unset, std::nullopt},
      {"value", {.stratum = "region"}, Arg<std::string>::State::Value, "region"},
      {"empty text is a value", {.stratum = std::string()}, Arg<std::string>::State::Value, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& a = c.opts.stratum;
    EXPECT_EQ(a.state(), c.state);
    EXPECT_EQ(a.given(), c.state != Arg<std::string>::State::NotGiven);
    EXPECT_EQ(a.is_unset(), c.state == Arg<std::string>::State::Unset);
    EXPECT_EQ(a.has_value(), c.state == Arg<std::string>::State::Value);
    EXPECT_EQ(a.apply_to(current), c.after);
    EXPECT_EQ(a.or_else(current), c.after);
    // value() throws when no value is held, so it is read only after has_value().
    if (a.has_value()) {
      EXPECT_EQ(a.value(), *c.after);
    } else {
      EXPECT_THROW((void)a.value(), oru::ValueError);
    }
    // An absent current value stays absent unless a value is given.
    EXPECT_EQ(a.apply_to(std::nullopt).has_value(), a.has_value());
  }
}

TEST(ArgTest, FromOptionalIsAlwaysGiven) {
  EXPECT_TRUE(Arg<double>::from_optional(std::nullopt).is_unset());
  const auto v = Arg<double>::from_optional(0.25);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v.value(), 0.25);
  // Zero is a value like others: 0.0 replaces 0.5 instead of being taken for absent.
  EXPECT_EQ(UpdateOptions{.fpc = 0.0}.fpc.apply_to(0.5), 0.0);
}

}  // namespace
