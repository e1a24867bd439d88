// The print width of a sample: its own and the one shared by every sample;
// whether samples print in a panel.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "oru/core/sample.hpp"
#include "oru/exceptions.hpp"
#include "oru/ui/printing.hpp"
#include "oru/value.hpp"

#include "core/sample_internals.hpp"

namespace oru {

ui::printing::PrintWidthSetting Sample::PRINT_WIDTH;
std::atomic<bool> Sample::PRINT_PANEL{true};

namespace {

std::optional<int> checked_width(const Value& width, std::string_view prefix) {
  return ui::printing::detail::checked_print_width(width, prefix);
}

}  // namespace

Sample& Sample::set_print_width(const Value& width) {
  state_->print_width = checked_width(width, "print width");
  return *this;
}

Sample& Sample::set_print_width(std::nullopt_t) {
  state_->print_width.reset();
  return *this;
}

void Sample::set_default_print_width(const Value& width) { PRINT_WIDTH.set(checked_width(width, "class print width")); }

void Sample::set_default_print_width(std::nullopt_t) { PRINT_WIDTH.set(std::nullopt); }

}  // namespace oru
