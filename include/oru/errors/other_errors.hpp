#pragma once
// Plain error classes over OruError: no family code, no factories, and the
// cut short representation of OruError under their own names.
#include <string_view>

#include "oru/errors/base_errors.hpp"

namespace oru {

/// Only one PSU in the stratum.
class SinglePSUError : public OruError {
 public:
  using OruError::OruError;
  [[nodiscard]] std::string_view type_name() const noexcept override { return "SinglePSUError"; }
};

/// Not a valid probability.
class ProbError : public OruError {
 public:
  using OruError::OruError;
  [[nodiscard]] std::string_view type_name() const noexcept override { return "ProbError"; }
};

/// A certainty-unit failure.
class CertaintyError : public OruError {
 public:
  using OruError::OruError;
  [[nodiscard]] std::string_view type_name() const noexcept override { return "CertaintyError"; }
};

/// Plain classes that share their names with the MethodError and
/// DimensionError families but are unrelated to them: a handler for one does
/// not catch the other. Nothing in the library throws them.
namespace other_errors {

/// Method not applicable.
class MethodError : public OruError {
 public:
  using OruError::OruError;
  [[nodiscard]] std::string_view type_name() const noexcept override { return "MethodError"; }
};

/// Dimension not applicable.
class DimensionError : public OruError {
 public:
  using OruError::OruError;
  [[nodiscard]] std::string_view type_name() const noexcept override { return "DimensionError"; }
};

}  // namespace other_errors
}  // namespace oru
