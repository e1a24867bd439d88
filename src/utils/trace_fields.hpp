#pragma once
// The text of a timed step's fields.
#include <string>

#include "oru/logging/logging.hpp"

namespace oru::utils {

/// The fields as "key=value" pairs joined by blanks, in the given order; each
/// value in its plain text form, cut to 117 characters and "…" when longer
/// than 120 characters. Nothing is quoted or escaped.
[[nodiscard]] std::string _kv(const logging::Fields& items);

}  // namespace oru::utils
