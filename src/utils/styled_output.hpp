#pragma once
// The pieces of the styled-or-plain decisions: an environment flag and the
// terminal test.
#include <iosfwd>
#include <optional>

#include "oru/utils/pretty.hpp"

namespace oru::utils {

/// The environment variable as a flag: true for "1", "true", "yes", "on",
/// false for "0", "false", "no", "off" (blanks around and case ignored),
/// nullopt when unset or anything else.
[[nodiscard]] std::optional<bool> _env_flag(const char* name);

/// Whether the stream is a terminal.
[[nodiscard]] bool _tty(const std::ostream& stream);

}  // namespace oru::utils
