// The command-line entry: the version line or the welcome line.
#include "oru/cli.hpp"

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "oru/oru_init.hpp"
#include "oru/version.hpp"

namespace oru::cli {

std::string version_line() {
  const std::string_view version = oru::version_text;
  return "oru version " + std::string(version.empty() ? std::string_view("unknown") : version);
}

int run(std::span<const std::string_view> args, std::ostream& out) {
  // The library's own program shows uncaught errors styled, where the
  // environment allows it.
  initialize({.uncaught_error_display = true});
  if (!args.empty() && args.front() == "--version") {
    out << version_line() << '\n';
  } else {
    out << "Welcome to oru! Use `oru --help` for commands (coming soon).\n";
  }
  return 0;
}

int run(int argc, const char* const* argv, std::ostream& out) {
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
  return run(std::span<const std::string_view>(args), out);
}

}  // namespace oru::cli
