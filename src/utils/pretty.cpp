/*
 * Decides whether a stream gets styled output, and holds the small writers that go with that
 * decision. The variable ORU_USE_RICH is asked first and settles the matter when it reads as a
 * flag; otherwise CI, NO_COLOR, TERM and the terminal test decide. The environment is read anew on
 * each call, so a change takes effect at the next one.
 */
#include "oru/utils/pretty.hpp"

#include <cstdlib>
#include <iostream>
#include <string>

#include "utils/styled_output.hpp"

namespace oru::utils {

namespace {

// Whether the environment variable is set to a non-empty text.
bool env_set(const char* name) {
  const char* raw = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
  // Only presence counts, not meaning: CI=0 is set, while an empty CI is not.
  return raw != nullptr && *raw != '\0';
}

bool is_space(char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }

}  // namespace

std::optional<bool> _env_flag(const char* name) {
  const char* raw = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
  if (raw == nullptr) return std::nullopt;
  std::string_view v(raw);
  while (!v.empty() && is_space(v.front())) v.remove_prefix(1);
  while (!v.empty() && is_space(v.back())) v.remove_suffix(1);
  // Copied because the text belongs to the environment and must not be changed in place. " Yes "
  // is trimmed, lowered to "yes" and gives true; "maybe" gives nullopt, so callers go on to their
  // own defaults.
  std::string lower(v);
  for (char& ch : lower)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  if (lower == "1" || lower == "true" || lower == "yes" || lower == "on") return true;
  if (lower == "0" || lower == "false" || lower == "no" || lower == "off") return false;
  return std::nullopt;
}

bool _tty(const std::ostream& stream) { return console::is_terminal(stream); }

// Differs from should_use_styled in one case: a missing TERM does not rule out styling here,
// whereas want_styled_default treats it as "dumb".
bool detail::should_use_styled_for_errors(const std::ostream& stream) {
  if (const auto flag = _env_flag("ORU_USE_RICH")) return *flag;
  if (env_set("CI") || env_set("NO_COLOR")) return false;
  const char* term = std::getenv("TERM");  // NOLINT(concurrency-mt-unsafe)
  if (term != nullptr && std::string_view(term) == "dumb") return false;
  return _tty(stream);
}

bool want_styled_default(const std::ostream& stream) {
  if (!_tty(stream)) return false;
  if (env_set("NO_COLOR")) return false;
  const char* term = std::getenv("TERM");  // NOLINT(concurrency-mt-unsafe)
  if (std::string_view(term != nullptr ? term : "dumb") == "dumb") return false;
  return !env_set("CI");
}

bool should_use_styled(const std::ostream& stream) {
  // The flag overrides even the terminal test, so "1" styles output that goes to a file or pipe.
  if (const auto flag = _env_flag("ORU_USE_RICH")) return *flag;
  return want_styled_default(stream);
}

bool should_use_styled() { return should_use_styled(std::cerr); }

namespace detail {

std::ostream& standard_error() noexcept { return std::cerr; }

// A std::exception while drawing becomes a false result, which leaves the caller free to write
// something simpler.
bool print_styled(std::ostream& stream, const console::Renderable& renderable) noexcept {
  try {
    console::Console console(stream);
    console.print(renderable);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void write_line(std::ostream& stream, std::string_view text) {
  stream << text << '\n';
  // Flushed so that the line appears at once even on a buffered stream.
  stream.flush();
}

}  // namespace detail

}  // namespace oru::utils
