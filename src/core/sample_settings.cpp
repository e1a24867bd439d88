// The print width of a sample: its own and the one shared by every sample.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "oru/core/sample.hpp"
#include "oru/exceptions.hpp"
#include "oru/ui/printing.hpp"
#include "oru/value.hpp"

namespace oru {

ui::printing::PrintWidthSetting Sample::PRINT_WIDTH;

namespace {

constexpr int kMinPrintWidth = 21;

/// The width a setter stores for `width`: unset for null; else the value
/// converted to an integer (reals truncated toward zero, flags 0 or 1, texts
/// holding a decimal integer read). `prefix` leads both messages.
std::optional<int> checked_width(const Value& width, std::string_view prefix) {
  if (width.is_null()) return std::nullopt;
  const std::optional<std::int64_t> converted = ui::printing::detail::_as_int(width);
  if (!converted) throw TypeError(std::string(prefix) + " must be int or None; got " + width.repr());
  if (*converted < kMinPrintWidth) throw ValueError(std::string(prefix) + " must be > 20 characters.");
  return static_cast<int>(*converted);
}

}  // namespace

Sample& Sample::set_print_width(const Value& width) {
  print_width_ = checked_width(width, "print width");
  return *this;
}

Sample& Sample::set_print_width(std::nullopt_t) {
  print_width_.reset();
  return *this;
}

void Sample::set_default_print_width(const Value& width) { PRINT_WIDTH.set(checked_width(width, "class print width")); }

void Sample::set_default_print_width(std::nullopt_t) { PRINT_WIDTH.set(std::nullopt); }

}  // namespace oru
