#pragma once
// The command-line entry of the program `oru`: it answers "--version" and
// otherwise greets. Kept apart from main() so that it can be tested.
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

namespace oru::cli {

/// "oru version " followed by the version the library was built with, or by
/// "unknown" when the build recorded none.
[[nodiscard]] std::string version_line();

/// Writes exactly one line to `out` and returns the exit status 0. `args` are
/// the program's arguments after its name. When the first of them is exactly
/// "--version", the line is version_line() and the rest are ignored; any other
/// call ("--help" and no arguments included) writes "Welcome to oru! Use
/// `oru --help` for commands (coming soon).".
int run(std::span<const std::string_view> args, std::ostream& out);

/// The same from main()'s arguments (argv[0] is the program name).
int run(int argc, const char* const* argv, std::ostream& out);

}  // namespace oru::cli
