#pragma once
// Shared by the Wrangling accessor's sources: the two ways its errors are built.
#include <optional>
#include <string>

#include "oru/errors/method_errors.hpp"

namespace oru::wrangling_detail {

/// Rethrows the failure being handled as a MethodError whose detail is the
/// failure's text and whose cause is the failure. Call only inside a catch.
[[noreturn]] void rethrow_wrapped(std::string title, std::string code, std::string where,
                                  std::optional<std::string> hint);

/// A refusal built by the accessor itself.
[[nodiscard]] MethodError refusal(std::string title, std::string detail, std::string code, std::string where,
                                  std::optional<std::string> hint);

}  // namespace oru::wrangling_detail
