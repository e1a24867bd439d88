#pragma once
// The steps of start-up: the styled display of uncaught errors, its ORU_RICH
// decision and console width, and the test-run marker.
#include <optional>
#include <string_view>

#include "oru/oru_init.hpp"

namespace oru {

/// Installs the styled display of uncaught errors once per process, when
/// _styled_install_wanted says so for the current environment, at the width of
/// _startup_console_width. Does nothing once installed; a failure while
/// installing is dropped silently and leaves it uninstalled, so a later call
/// tries again.
void _maybe_install_styled();

/// Whether _maybe_install_styled has installed the display in this process.
[[nodiscard]] bool _styled_output_installed() noexcept;

/// The ORU_RICH decision. `oru_rich` is the variable's value (nullopt when
/// unset), compared lower-cased and untrimmed: "1", "true", "on", "yes" install
/// always; "0", "false", "off", "no" never; anything else (unset and "auto"
/// included) only when standard error is a terminal and no test run is in
/// progress.
[[nodiscard]] bool _styled_install_wanted(std::optional<std::string_view> oru_rich, bool stderr_is_terminal,
                                          bool test_run) noexcept;

/// Whether an automated test run is in progress: CTest marks every test it
/// runs with CTEST_INTERACTIVE_DEBUG_MODE (interactive runs) or
/// DASHBOARD_TEST_FROM_CTEST (dashboard runs); the presence of either counts,
/// whatever its value.
[[nodiscard]] bool _test_run_marker_present() noexcept;

/// The width of the start-up console from the value of ORU_PRINT_WIDTH
/// (nullopt when unset): a whole decimal number (one sign and surrounding
/// blanks allowed) between 21 and 100000 is used as it is; anything else,
/// unset, empty, 20 or less, or a number the console cannot take, gives
/// ORU_DEFAULT_PRINT_WIDTH (120).
[[nodiscard]] int _startup_console_width(std::optional<std::string_view> value) noexcept;

}  // namespace oru
