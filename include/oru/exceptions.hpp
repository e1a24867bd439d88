#pragma once
// The standard error kinds of the library. Each derives from the closest
// standard exception, and what() is the exact message the caller should see.
#include <stdexcept>
#include <string>

namespace oru {

/// An argument has the right type but an invalid value.
class ValueError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

/// A key (column, category, option) is missing.
class KeyError : public std::out_of_range {
 public:
  using std::out_of_range::out_of_range;
};

/// An argument has the wrong type.
class TypeError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

/// A failure detected at run time that fits no other kind.
class RuntimeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The operation exists but is not available for these arguments.
class NotImplementedError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

/// A division by zero that the caller must hear about (floating point raises nothing by itself).
class ZeroDivisionError : public std::domain_error {
 public:
  using std::domain_error::domain_error;
};

/// A position outside a sequence.
class IndexError : public std::out_of_range {
 public:
  using std::out_of_range::out_of_range;
};

/// A condition the caller's arguments must meet failed: a broken
/// precondition reported like any other error (never a stop of the
/// process); the message may be empty.
class AssertionError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

/// A result too large for its type.
class OverflowError : public std::overflow_error {
 public:
  using std::overflow_error::overflow_error;
};

}  // namespace oru
