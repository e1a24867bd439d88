#pragma once
// Levels, log records and the printf-style message formatting of oru::logging.
#include <array>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <exception>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "oru/value.hpp"

namespace oru::logging {

/// The standard levels. Any other non-negative integer is a valid custom
/// level; a record is let through when its level is at or above a threshold.
enum Level : int { NOTSET = 0, DEBUG = 10, INFO = 20, WARNING = 30, ERROR = 40, CRITICAL = 50 };

/// "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL", "NOTSET", a name given by
/// add_level_name, or "Level N" for any other level.
[[nodiscard]] std::string level_name(int level);
/// Names a custom level (or renames a standard one). ValueError for a
/// negative level or an empty name.
void add_level_name(int level, std::string_view name);

/// Extra key/value fields carried by a record, in the order given.
using Fields = std::vector<std::pair<std::string, Value>>;

namespace detail {

/// One argument of a printf-style message, referring to the caller's value
/// for the duration of the logging call.
struct FormatArg {
  enum class Kind : unsigned char { Null, Bool, Int, UInt, Real, Text, Value, Custom };
  using Writer = void (*)(std::string& out, const void* object);

  Kind kind = Kind::Null;
  bool flag = false;
  long long integer = 0;
  unsigned long long uinteger = 0;
  double real = 0.0;
  std::string_view text;
  const void* object = nullptr;  // Value or custom object
  Writer write_str = nullptr;    // custom objects: the text form
  Writer write_repr = nullptr;   // custom objects: the short representation
};

/// Appends what `os << object` writes, through `write`.
void append_streamed(std::string& out, const void* object, void (*write)(std::ostream&, const void*));

template <class T>
inline constexpr bool dependent_false = false;

template <class T>
FormatArg make_arg(const T& v) {
  FormatArg a;
  if constexpr (std::is_same_v<T, bool>) {
    a.kind = FormatArg::Kind::Bool;
    a.flag = v;
  } else if constexpr (std::is_same_v<T, char>) {
    a.kind = FormatArg::Kind::Text;
    a.text = std::string_view(&v, 1);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    a.kind = FormatArg::Kind::Int;
    a.integer = v;
  } else if constexpr (std::is_integral_v<T>) {
    a.kind = FormatArg::Kind::UInt;
    a.uinteger = v;
  } else if constexpr (std::is_floating_point_v<T>) {
    a.kind = FormatArg::Kind::Real;
    a.real = static_cast<double>(v);
  } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
    a.kind = FormatArg::Kind::Null;
  } else if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>) {
    if (v != nullptr) {
      a.kind = FormatArg::Kind::Text;
      a.text = std::string_view(v);
    }
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    a.kind = FormatArg::Kind::Text;
    a.text = std::string_view(v);
  } else if constexpr (std::is_same_v<T, Value>) {
    a.kind = FormatArg::Kind::Value;
    a.object = &v;
  } else if constexpr (requires(const T& x) { { x.str() } -> std::convertible_to<std::string>; }) {
    a.kind = FormatArg::Kind::Custom;
    a.object = &v;
    a.write_str = [](std::string& out, const void* p) { out += static_cast<const T*>(p)->str(); };
    if constexpr (requires(const T& x) { { x.repr() } -> std::convertible_to<std::string>; }) {
      a.write_repr = [](std::string& out, const void* p) { out += static_cast<const T*>(p)->repr(); };
    }
  } else if constexpr (requires(std::ostream& os, const T& x) { os << x; }) {
    a.kind = FormatArg::Kind::Custom;
    a.object = &v;
    a.write_str = [](std::string& out, const void* p) {
      append_streamed(out, p, [](std::ostream& os, const void* q) { os << *static_cast<const T*>(q); });
    };
  } else if constexpr (std::is_enum_v<T>) {
    return make_arg(static_cast<std::underlying_type_t<T>>(v));
  } else {
    static_assert(dependent_false<T>, "a log argument needs a text form: a number, a text, an oru::Value, "
                                      "a str() member or an operator<<");
  }
  return a;
}

/// Formats `format` with `args`; see format_message.
[[nodiscard]] std::string format_message(std::string_view format, std::span<const FormatArg> args);

/// A message whose formatting waits until a handler asks for the text.
struct PendingMessage {
  std::string_view format;
  std::span<const FormatArg> args;
};

}  // namespace detail

/// printf-style formatting of log messages, safe for any argument:
///   %s  the text form (texts as they are, reals always with a point or an
///       exponent, flags True/False, oru::Value by its str(), other objects by
///       a str() member or operator<<)
///   %r  the short representation (texts quoted, oru::Value by its repr(),
///       objects by a repr() member when they have one, else as %s)
///   %d, %i  an integer (reals are truncated; flags give 1 and 0)
///   %f  a real with 6 decimals, %.Nf with N decimals
///   %%  a percent sign
/// An optional "-" or "0" flag and a width may precede the conversion (%5s,
/// %-8s, %03d), and a precision cuts %s and %r to at most N characters.
/// Without arguments the format is returned unchanged, so a message holding a
/// "%" can be logged as is. Logging never fails on a bad format: a wrong
/// number of arguments, an unknown conversion or an argument a conversion
/// cannot take gives the format followed by " [log format error: <reason>;
/// args: <short representations>]".
template <class... Args>
[[nodiscard]] std::string format_message(std::string_view format, const Args&... args) {
  const std::array<detail::FormatArg, sizeof...(Args)> packed{detail::make_arg(args)...};
  return detail::format_message(format, packed);
}

/// A demangled type name and what() for a std::exception ("oru::ValueError:
/// bad value"), "unknown exception" for anything else, "" for none.
[[nodiscard]] std::string describe_exception(const std::exception_ptr& e);

/// One logged event. Records that loggers create carry their message
/// unformatted until the first call of message(); a copy of a record is
/// always complete and independent of the logging call.
class LogRecord {
 public:
  using Clock = std::chrono::system_clock;

  LogRecord(std::string name, int level, std::string message, Fields extra = {},
            std::exception_ptr exception = nullptr, Clock::time_point time = Clock::now());
  LogRecord(const LogRecord& other);
  LogRecord(LogRecord&& other);
  LogRecord& operator=(const LogRecord& other);
  LogRecord& operator=(LogRecord&& other);
  ~LogRecord() = default;

  /// The name of the logger that created the record.
  [[nodiscard]] const std::string& name() const noexcept { return name_; }
  [[nodiscard]] int level() const noexcept { return level_; }
  [[nodiscard]] const std::string& level_name() const noexcept { return level_name_; }
  /// The message with its arguments filled in.
  [[nodiscard]] const std::string& message() const;
  /// When the record was created (system clock, sub-second precision).
  [[nodiscard]] Clock::time_point time() const noexcept { return time_; }
  [[nodiscard]] const Fields& extra() const noexcept { return extra_; }
  /// The extra field of that key, or null.
  [[nodiscard]] const Value* field(std::string_view key) const noexcept;
  /// The exception attached by Logger::exception, or null.
  [[nodiscard]] const std::exception_ptr& exception() const noexcept { return exception_; }

 private:
  friend class Logger;
  LogRecord(std::string_view name, int level, const detail::PendingMessage* pending, Fields extra,
            std::exception_ptr exception);

  std::string name_;
  int level_ = NOTSET;
  std::string level_name_;
  mutable std::string message_;
  mutable const detail::PendingMessage* pending_ = nullptr;
  Clock::time_point time_;
  Fields extra_;
  std::exception_ptr exception_;
};

}  // namespace oru::logging
