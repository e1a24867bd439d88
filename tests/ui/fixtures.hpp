#pragma once
// Helpers shared by the console-printing tests.
#include "oru/ui/printing.hpp"

namespace oru_ui_test {

/// An object that carries style overrides, as printable records do.
struct Styled {
  oru::ui::printing::StyleOverrides overrides;
  oru::ui::printing::StyleOverrides style_overrides() const { return overrides; }
};

}  // namespace oru_ui_test
