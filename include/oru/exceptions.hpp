#pragma once
// The standard error kinds of the library. Each derives from the closest
// standard exception and from oru::Error, and what() is the exact message the
// caller should see.
#include <stdexcept>
#include <string>
#include <string_view>

#include "oru/error.hpp"

namespace oru {

/// An argument has the right type but an invalid value.
class ValueError : public detail::StandardError<std::invalid_argument> {
 public:
  using detail::StandardError<std::invalid_argument>::StandardError;
  [[nodiscard]] std::string_view type_name() const noexcept override { return "ValueError"; }
};

/// A key (column, category, option) is missing.
class KeyError : public detail::StandardError<std::out_of_range> {
 public:
  using detail::StandardError<std::out_of_range>::StandardError;
  [[nodiscard]] std::string_view type_name() const noexcept override { return "KeyError"; }
};

/// An argument has the wrong type.
class TypeError : public detail::StandardError<std::invalid_argument> {
 public:
  using detail::StandardError<std::invalid_argument>::StandardError;
  [[nodiscard]] std::string_view type_name() const noexcept override { return "TypeError"; }
};

/// A failure detected at run time that fits no other kind.
class RuntimeError : public detail::StandardError<std::runtime_error> {
 public:
  using detail::StandardError<std::runtime_error>::StandardError;
  [[nodiscard]] std::string_view type_name() const noexcept override { return "RuntimeError"; }
};

/// The operation exists but is not available for these arguments.
class NotImplementedError : public detail::StandardError<std::logic_error> {
 public:
  using detail::StandardError<std::logic_error>::StandardError;
  [[nodiscard]] std::string_view type_name() const noexcept override { return "NotImplementedError"; }
};

/// A division by zero that the caller must hear about (floating point raises nothing by itself).
class ZeroDivisionError : public detail::StandardError<std::domain_error> {
 public:
  using detail::StandardError<std::domain_error>::StandardError;
  [[nodiscard]] std::string_view type_name() const noexcept override { return "ZeroDivisionError"; }
};

/// A position outside a sequence.
class IndexError : public detail::StandardError<std::out_of_range> {
 public:
  using detail::StandardError<std::out_of_range>::StandardError;
  [[nodiscard]] std::string_view type_name() const noexcept override { return "IndexError"; }
};

/// A condition the caller's arguments must meet failed: a broken
/// precondition reported like any other error (never a stop of the
/// process); the message may be empty.
class AssertionError : public detail::StandardError<std::logic_error> {
 public:
  using detail::StandardError<std::logic_error>::StandardError;
  [[nodiscard]] std::string_view type_name() const noexcept override { return "AssertionError"; }
};

/// A result too large for its type.
class OverflowError : public detail::StandardError<std::overflow_error> {
 public:
  using detail::StandardError<std::overflow_error>::StandardError;
  [[nodiscard]] std::string_view type_name() const noexcept override { return "OverflowError"; }
};

}  // namespace oru
