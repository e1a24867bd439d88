#pragma once
// The conversion engine shared by message formatting and record formatters.
#include <cstddef>
#include <string>
#include <string_view>

#include "oru/logging/record.hpp"

namespace oru::logging::detail {

/// One parsed conversion: %[flags][width][.precision]conversion.
struct Spec {
  bool left = false;   // "-": pad on the right
  bool zero = false;   // "0": pad numbers with zeros
  int width = -1;      // minimum width in characters (code points)
  int precision = -1;  // decimals of %f; most characters of %s and %r
  char conversion = 's';
};

/// Parses a conversion starting at `format[i]` (just after the "%" or after
/// the "(key)"); on success `i` is past the conversion character and the
/// result is empty, else it is the reason of the failure.
std::string parse_spec(std::string_view format, std::size_t& i, Spec& spec);

/// Appends `arg` converted by `spec`; on failure appends nothing and returns
/// the reason.
std::string convert(std::string& out, const Spec& spec, const FormatArg& arg);

/// The short representation of an argument, for error notes.
std::string arg_repr(const FormatArg& arg);

}  // namespace oru::logging::detail
