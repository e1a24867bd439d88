// The estimate records: the row mapping, and the presentation settings of a
// result.
#include "oru/estimation/estimate.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "oru/exceptions.hpp"
#include "oru/ui/printing.hpp"
#include "detail/json_values.hpp"

namespace oru {

namespace {

using detail::number_json;

using detail::category_json;

// An empty optional becomes JSON null; `conv` runs only when there is a value, so converters need
// no empty case of their own.
template <class T, class F>
nlohmann::ordered_json optional_json(const std::optional<T>& v, F&& conv) {
  if (!v) return nullptr;
  return conv(*v);
}

// A function-local static is built on first use, under the language's thread-safe initialisation,
// so the class setting can be read or set even while other globals are still being constructed.
std::mutex& class_decimals_mutex() {
  static std::mutex m;
  return m;
}
DecimalsSetting& class_decimals_value() {
  static DecimalsSetting value;
  return value;
}

}  // namespace

// `ordered_json` keeps insertion order, so the order of these assignments is the key order a
// reader of the mapping sees. Absent optional fields still get their key, with null.
nlohmann::ordered_json ParamEst::to_dict() const {
  nlohmann::ordered_json d = nlohmann::ordered_json::object();
  d["y"] = y;
  d["est"] = number_json(est);
  d["se"] = number_json(se);
  d["cv"] = number_json(cv);
  d["lci"] = number_json(lci);
  d["uci"] = number_json(uci);
  d["by"] = optional_json(by, [](const std::vector<std::string>& names) { return nlohmann::ordered_json(names); });
  d["by_level"] = optional_json(by_level, [](const std::vector<Category>& levels) {
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    for (const auto& l : levels) a.push_back(category_json(l));
    return a;
  });
  d["y_level"] = optional_json(y_level, category_json);
  d["x"] = optional_json(x, [](const std::string& s) { return nlohmann::ordered_json(s); });
  d["x_level"] = optional_json(x_level, category_json);
  d["deff"] = optional_json(deff, number_json);
  return d;
}

// Returns a copy made under the lock; a reference would let the caller read the setting while
// `set` replaces it.
DecimalsSetting ClassDecimals::get() const {
  const std::lock_guard lock(class_decimals_mutex());
  return class_decimals_value();
}

void ClassDecimals::set(DecimalsSetting setting) {
  const std::lock_guard lock(class_decimals_mutex());
  class_decimals_value() = std::move(setting);
}

ui::printing::PrintWidthSetting Estimate::PRINT_WIDTH;
ClassDecimals Estimate::DECIMALS;

Estimate& Estimate::set_print_width(std::optional<int> width) {
  print_width_ = ui::printing::check_print_width(width);
  return *this;
}

void Estimate::set_default_print_width(std::optional<int> width) {
  // The limit is exclusive: 20 is rejected and 21 accepted. An empty width skips the test and is
  // passed on.
  if (width && *width <= 20) throw ValueError("class print width must be > 20 characters.");
  PRINT_WIDTH.set(width);
}

// Keys are checked before anything is stored, so a throw leaves the previous setting in place.
void Estimate::set_decimals(DecimalsSetting setting) {
  if (const auto* by_column = std::get_if<DecimalsMap>(&setting)) {
    for (const auto& entry : *by_column) {
      const auto& keys = detail::DECIMAL_KEYS;
      if (std::find(keys.begin(), keys.end(), entry.first) == keys.end()) {
        throw ValueError("Unknown decimals key; allowed: ('est', 'se', 'lci', 'uci', 'cv', 'deff')");
      }
    }
  }
  // The stored setting is const and is replaced as a whole, never edited, so other holders of the
  // old pointer keep seeing the old values.
  decimals_ = std::make_shared<const DecimalsSetting>(std::move(setting));
}

// A null pointer means no setting was given; the shared static then supplies something to refer
// to. The reference may dangle after the next `set_decimals`.
const DecimalsSetting& Estimate::decimals() const noexcept {
  static const DecimalsSetting unset{};
  return decimals_ ? *decimals_ : unset;
}

void Estimate::set_layout(std::string_view layout) {
  if (layout != "auto" && layout != "horizontal" && layout != "vertical") {
    throw ValueError("layout must be 'auto', 'horizontal', or 'vertical'");
  }
  layout_ = std::string(layout);
}

}  // namespace oru
