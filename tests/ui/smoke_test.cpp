/*
 * Links against the printing code and checks one `pad` result.
 */
#include <gtest/gtest.h>

#include "oru/ui/printing.hpp"

TEST(UiSmoke, Builds) { EXPECT_EQ(oru::ui::printing::pad("a"), "  a"); }
