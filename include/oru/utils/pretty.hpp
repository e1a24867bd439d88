#pragma once
// Whether output to a stream is drawn styled by the console renderer or
// written as plain text, decided from the environment and the stream, and
// the printing of an error in either form.
//
// Two decisions with different rules, both reading the environment afresh:
//  * for log handlers (should_use_styled, want_styled_default): plain unless
//    the stream is a terminal, NO_COLOR and CI are unset or empty and TERM is
//    set and not "dumb";
//  * for error printing: plain when CI or NO_COLOR is
//    non-empty or TERM is "dumb" (an unset TERM does not count), else the
//    stream's terminal answer.
// ORU_USE_RICH ("1", "true", "yes", "on" / "0", "false", "no", "off", any
// case, blanks around ignored) overrides both.
#include <concepts>
#include <exception>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "oru/ui/console.hpp"

namespace oru::utils {

/// The log handlers' default rule: the stream is a terminal, NO_COLOR is
/// unset or empty, TERM is set and not "dumb", CI is unset or empty.
[[nodiscard]] bool want_styled_default(const std::ostream& stream);

/// ORU_USE_RICH when it is a flag, else want_styled_default(stream).
[[nodiscard]] bool should_use_styled(const std::ostream& stream);
/// The same for the standard error stream.
[[nodiscard]] bool should_use_styled();

struct PrintErrorOptions {
  /// The stream to write; null means the standard error stream.
  std::ostream* stream = nullptr;
  /// Styled (true) or plain (false); unset decides by the error-printing rule.
  std::optional<bool> prefer_styled{};
};

namespace detail {
/// The error-printing decision for a stream.
[[nodiscard]] bool should_use_styled_for_errors(const std::ostream& stream);
std::ostream& standard_error() noexcept;
/// Draws through a console with default settings on the stream; false when
/// the drawing fails.
bool print_styled(std::ostream& stream, const console::Renderable& renderable) noexcept;
void write_line(std::ostream& stream, std::string_view text);

template <class E>
console::Renderable error_renderable(const E& err) {
  if constexpr (console::HasRender<E>) {
    return console::Renderable(err.render());
  } else if constexpr (std::is_base_of_v<std::exception, E>) {
    return console::exception_renderable(err);
  } else {
    return console::Renderable(err);
  }
}

template <class E>
std::string error_text(const E& err) {
  if constexpr (requires { { err.to_string() } -> std::convertible_to<std::string>; }) {
    return err.to_string();
  } else if constexpr (std::is_base_of_v<std::exception, E>) {
    return err.what();
  } else {
    return std::string(err);
  }
}
}  // namespace detail

/// Prints an error (a std::exception, a result with render() and
/// to_string(), or a text): styled through a console on the stream, or, when
/// plain is chosen or the styled drawing fails, its text form and one line feed.
template <class E>
void print_error(const E& err, const PrintErrorOptions& options = {}) {
  std::ostream& stream = options.stream != nullptr ? *options.stream : detail::standard_error();
  const bool styled = options.prefer_styled ? *options.prefer_styled : detail::should_use_styled_for_errors(stream);
  if (styled) {
    try {
      if (detail::print_styled(stream, detail::error_renderable(err))) return;
    } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): plain text below
    }
  }
  detail::write_line(stream, detail::error_text(err));
}

}  // namespace oru::utils
