#pragma once
// Start-up of the library: run once per process, before the first sample is
// built. Cheap to include: it declares start-up's options and its one call.

namespace oru {

/// What the caller asks of start-up.
struct StartupOptions {
  /// Install the console renderer's styled display of uncaught errors on
  /// standard error, when ORU_RICH allows ("1", "true", "on", "yes": always;
  /// "0", "false", "off", "no": never; otherwise only when standard error is
  /// a terminal and no automated test run is in progress). The library never
  /// replaces a process's handler of uncaught errors unless the caller asks
  /// for it here.
  bool uncaught_error_display = false;
};

/// Runs the library's start-up and returns. Loading the library runs
/// nothing: what start-up prepares is also prepared on first use, so callers
/// need not call it unless they want the styled display of uncaught errors.
/// The common part runs once per process (later calls, from any thread,
/// return at once); asking for the display in a later call still installs it.
///
/// Start-up leaves the library's logger "oru" with its discarding handler (the
/// library stays silent until the caller sets up logging). Should a step
/// throw, the exception reaches the caller and the next call starts over.
void initialize(StartupOptions options = {});

}  // namespace oru
