#pragma once
// The shapes of values the library's operations take and return, named once.
//
// Number and Category live in oru/category.hpp and the missing-argument marker
// in oru/arg.hpp (the "not given" state of oru::Arg<T>); this header brings
// them in with the rest of the vocabulary.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "oru/arg.hpp"
#include "oru/category.hpp"

namespace oru::frame {
class DataFrame;
}  // namespace oru::frame

namespace oru {

// Number (integer or real, kept apart) and Category (text, integer, real or
// flag naming a domain or level) come from oru/category.hpp.

/// A data table of the frame engine.
using DF = frame::DataFrame;

/// The element type of a numeric array: a flag, integer or real type.
template <class T>
concept DT = std::is_arithmetic_v<T>;

/// A numeric array as the engines read it: a view of contiguous reals.
using Array = std::span<const double>;
/// An owned array of reals.
using FloatArray = std::vector<double>;
/// An owned array of 64-bit signed integers.
using IntArray = std::vector<std::int64_t>;

/// One number per domain level, in insertion order.
using DomainScalarMap = CategoryMap<double>;
/// Per domain level, one number per category.
using DomainCatMap = CategoryMap<DomainScalarMap>;
/// Per variable name, the control total of each of its levels.
using ControlsType = CategoryMap<DomainScalarMap>;

/// Unset, one column name, or a list of names.
///   .columns = "age"   .columns = {"age", "sex"}   .columns = std::nullopt
class ColumnsArg {
 public:
  ColumnsArg() noexcept = default;
  ColumnsArg(std::nullopt_t) noexcept {}  // NOLINT(google-explicit-constructor)
  ColumnsArg(const char* name) : ColumnsArg(std::string(name)) {}  // NOLINT
  ColumnsArg(std::string name) : kind_(Kind::Name), names_{std::move(name)} {}  // NOLINT
  ColumnsArg(std::string_view name) : ColumnsArg(std::string(name)) {}  // NOLINT
  ColumnsArg(std::vector<std::string> names) noexcept : kind_(Kind::List), names_(std::move(names)) {}  // NOLINT
  ColumnsArg(std::initializer_list<std::string> names) : kind_(Kind::List), names_(names) {}

  [[nodiscard]] bool is_unset() const noexcept { return kind_ == Kind::Unset; }
  [[nodiscard]] bool is_name() const noexcept { return kind_ == Kind::Name; }
  [[nodiscard]] bool is_list() const noexcept { return kind_ == Kind::List; }
  /// The one name, or the names of the list; nothing when unset.
  [[nodiscard]] const std::vector<std::string>& names() const noexcept { return names_; }

 private:
  enum class Kind : std::uint8_t { Unset, Name, List };
  Kind kind_ = Kind::Unset;
  std::vector<std::string> names_;
};

namespace detail {
/// True when the argument was left out, as opposed to given (as unset or as a value).
template <class T>
[[nodiscard]] constexpr bool is_MissingType(const Arg<T>& arg) noexcept {
  return !arg.given();
}
}  // namespace detail

}  // namespace oru
