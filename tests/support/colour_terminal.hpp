#pragma once
// Styled output follows NO_COLOR and TERM. Test programs whose expected
// drawings carry colour codes include this once (in a source of their own):
// it pins a colour terminal's settings for the whole run, so that the
// environment the tests are started from cannot change those drawings.
// Tests of the environment's effect still set the variables themselves.
#include <gtest/gtest.h>

#include <cstdlib>

namespace oru_test {

class ColourTerminalEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ::unsetenv("NO_COLOR");
    ::setenv("TERM", "xterm-256color", 1);
  }
};

inline ::testing::Environment* const colour_terminal_environment =
    ::testing::AddGlobalTestEnvironment(new ColourTerminalEnvironment);

}  // namespace oru_test
