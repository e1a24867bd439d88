// Start-up of the library: the once-per-process initialisation and the
// installation of styled output for interactive use.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "oru/core/constants.hpp"
#include "oru/logging/logging.hpp"
#include "oru/oru_init.hpp"
#include "oru/ui/console.hpp"
#include "startup_steps.hpp"

namespace oru {

namespace {

std::optional<std::string_view> env(const char* name) noexcept {
  const char* v = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read-only use
  if (v == nullptr) return std::nullopt;
  return std::string_view(v);
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Set once the display is installed and never cleared.
std::atomic<bool> g_styled_installed{false};
// Serialises installers so two threads never install twice.
std::mutex g_install_mutex;

constexpr int kMinStartupWidth = 21;
constexpr int kMaxStartupWidth = 100000;

}  // namespace

bool _styled_install_wanted(std::optional<std::string_view> oru_rich, bool stderr_is_terminal,
                            bool test_run) noexcept {
  try {
    const std::string mode = lower_ascii(oru_rich.value_or("auto"));
    if (mode == "0" || mode == "false" || mode == "off" || mode == "no") return false;
    if (mode == "1" || mode == "true" || mode == "on" || mode == "yes") return true;
    return stderr_is_terminal && !test_run;
  } catch (const std::exception&) {
    return false;  // only an allocation failure gets here
  }
}

bool _test_run_marker_present() noexcept {
  return env("CTEST_INTERACTIVE_DEBUG_MODE").has_value() || env("DASHBOARD_TEST_FROM_CTEST").has_value();
}

int _startup_console_width(std::optional<std::string_view> value) noexcept {
  if (!value) return ORU_DEFAULT_PRINT_WIDTH;
  std::string_view s = *value;
  const auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return ORU_DEFAULT_PRINT_WIDTH;
  long long width = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), width);
  if (ec != std::errc() || end != s.data() + s.size()) return ORU_DEFAULT_PRINT_WIDTH;
  // A console narrower than a table's frame draws nothing useful, and the
  // renderer refuses widths beyond its limit: both get the default instead.
  if (width < kMinStartupWidth || width > kMaxStartupWidth) return ORU_DEFAULT_PRINT_WIDTH;
  return static_cast<int>(width);
}

bool _styled_output_installed() noexcept { return g_styled_installed.load(std::memory_order_acquire); }

void _maybe_install_styled() {
  if (_styled_output_installed()) return;
  // Every input of the decision is read before the switch is compared.
  const std::optional<std::string_view> mode = env("ORU_RICH");
  const bool terminal = console::is_terminal_fd(2);
  const bool test_run = _test_run_marker_present();
  if (!_styled_install_wanted(mode, terminal, test_run)) return;

  const std::lock_guard<std::mutex> lock(g_install_mutex);
  if (_styled_output_installed()) return;
  try {
    const int width = _startup_console_width(env("ORU_PRINT_WIDTH"));
    console::install_uncaught_error_display(console::UncaughtErrorOptions{.width = width, .styled = std::nullopt});
    g_styled_installed.store(true, std::memory_order_release);
  } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): start-up never fails for styled output
  }
}

void initialize(StartupOptions options) {
  static const bool started = [] {
    // The library's logger carries its discarding handler from its creation
    // on; asking for it here makes sure it exists before anything logs.
    (void)logging::get_logger("oru");
    return true;
  }();
  (void)started;
  if (options.uncaught_error_display) _maybe_install_styled();
}

}  // namespace oru
