#pragma once
// Timed steps: log_step runs one step of work and logs, under the caller's
// logger, "<msg> start <fields>" and "<msg> done ms=<elapsed> <fields>" at the
// debug level (only when debug is enabled as the step starts), or
// "<msg> failed <fields>" at the error level with the error attached when the
// step throws, which then propagates unchanged.
#include <chrono>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "oru/logging/logging.hpp"

namespace oru::utils {

namespace detail {
void log_step_start(const logging::Logger& logger, std::string_view msg, const logging::Fields& fields);
void log_step_done(const logging::Logger& logger, std::string_view msg, const logging::Fields& fields,
                   std::chrono::steady_clock::time_point start);
/// Logs the failed line with the exception being handled; call from a catch block.
void log_step_failed(const logging::Logger& logger, std::string_view msg, const logging::Fields& fields);
}  // namespace detail

/// Runs `step()` as a timed step and returns what it returns.
template <class F>
decltype(auto) log_step(const logging::Logger& logger, std::string_view msg, const logging::Fields& fields,
                        F&& step) {
  const auto start = std::chrono::steady_clock::now();
  const bool debug = logger.is_enabled_for(logging::DEBUG);
  if (debug) detail::log_step_start(logger, msg, fields);
  try {
    using Result = std::invoke_result_t<F&&>;
    if constexpr (std::is_void_v<Result>) {
      std::forward<F>(step)();
      if (debug) detail::log_step_done(logger, msg, fields, start);
    } else {
      Result result = std::forward<F>(step)();
      if (debug) detail::log_step_done(logger, msg, fields, start);
      return result;
    }
  } catch (...) {
    detail::log_step_failed(logger, msg, fields);
    throw;
  }
}

/// The same without fields.
template <class F>
decltype(auto) log_step(const logging::Logger& logger, std::string_view msg, F&& step) {
  return log_step(logger, msg, logging::Fields{}, std::forward<F>(step));
}

}  // namespace oru::utils
