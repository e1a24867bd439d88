#pragma once
// Validators the numeric engines call before they touch data, the screening
// of missing values in the columns an analysis needs, and the canonical key
// of a category value.
//
// Arrays here are contiguous one-dimensional views, so "must be 1-D" is a
// property of the type: a scalar or a nested array does not convert.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "oru/category.hpp"
#include "oru/utils/random_state.hpp"
#include "oru/value.hpp"

namespace oru::frame {
class DataFrame;
}  // namespace oru::frame

namespace oru {

// ---------------------------------------------------------------------------
// Arrays and weights

/// The array itself, as a view (no copy, element type unchanged).
template <class T>
[[nodiscard]] constexpr std::span<const T> as_1d(std::span<const T> a) noexcept {
  return a;
}
template <class T>
[[nodiscard]] constexpr std::span<const T> as_1d(const std::vector<T>& a) noexcept {
  return std::span<const T>(a);
}
/// A view of a temporary would dangle.
template <class T>
std::span<const T> as_1d(std::vector<T>&&) = delete;

/// Reals already: the array itself, as a view (no copy).
[[nodiscard]] constexpr std::span<const double> as_float64_1d(std::span<const double> a) noexcept { return a; }
[[nodiscard]] inline std::span<const double> as_float64_1d(const std::vector<double>& a) noexcept { return a; }
std::span<const double> as_float64_1d(std::vector<double>&&) = delete;
/// Other numbers: a new array of 64-bit reals.
template <class T>
  requires(std::is_arithmetic_v<T> && !std::is_same_v<T, double>)
[[nodiscard]] std::vector<double> as_float64_1d(std::span<const T> a) {
  return std::vector<double>(a.begin(), a.end());
}
template <class T>
  requires(std::is_arithmetic_v<T> && !std::is_same_v<T, double>)
[[nodiscard]] std::vector<double> as_float64_1d(const std::vector<T>& a) {
  return std::vector<double>(a.begin(), a.end());
}

/// The length of one array, under the name messages give it. A
/// two-dimensional array is given by its number of rows.
struct NamedLength {
  NamedLength(std::size_t n, std::string_view array_name) noexcept : length(n), name(array_name) {}
  template <class A>
    requires requires(const A& a) { std::size(a); }
  NamedLength(const A& a, std::string_view array_name) noexcept(noexcept(std::size(a)))
      : length(static_cast<std::size_t>(std::size(a))), name(array_name) {}

  std::size_t length;
  std::string_view name;
};

/// Every array as long as the first. ValueError "Arrays must share the same
/// length: y=10, samp_weight=9" (every array listed, in order) at the first
/// one that differs. No array or one array always passes.
void check_same_length(std::initializer_list<NamedLength> arrays);
void check_same_length(std::span<const NamedLength> arrays);

/// A significance level strictly between 0 and 1. ValueError "alpha must be
/// in (0,1)" otherwise (NaN fails too). Every analysis that takes a level
/// checks it here, before any work.
void check_alpha(double alpha);

/// No negative weight, none NaN or infinite, and a positive sum (zeros are
/// fine; an empty array fails). ValueError "Weights must be finite and sum to
/// a positive value.".
void check_weights_finite_positive(std::span<const double> w);

struct ValidateXywOptions {
  /// The auxiliary variable.
  std::optional<std::span<const double>> x = std::nullopt;
  /// Refuse a missing x: ValueError "Parameter x must be provided.".
  bool require_x = false;
};

/// Views of the validated arrays (the caller's storage).
struct XywArrays {
  std::span<const double> y;
  std::span<const double> w;
  std::optional<std::span<const double>> x;
};

/// y and w of one length (named "y" and "samp_weight"), valid weights, then
/// x (when given) as long as y. NaN in y and x passes.
[[nodiscard]] XywArrays validate_xyw(std::span<const double> y, std::span<const double> w,
                                     const ValidateXywOptions& options = {});

/// A generator for the random state: unset gives one from fresh entropy, a
/// generator is returned itself, an integer seeds a new one (ValueError
/// "expected non-negative integer" when negative). A seed sequence is refused:
/// TypeError "Unsupported random state type: SeedSequence".
[[nodiscard]] std::shared_ptr<rng::Generator> check_random_state(const RandomState& rstate = {});

// ---------------------------------------------------------------------------
// Number keys

/// The canonical key of a category value, so that the integer 1, the real 1.0
/// and the texts "1", "1.0", " 1e0 " all give the integer 1:
/// - a flag stays a flag;
/// - an integer stays; a whole real becomes that integer (-0.0 gives 0), any
///   other real (2.5, NaN, ±inf) stays a real, as does a whole real beyond the
///   64-bit range;
/// - a text of decimal digits (of any script) becomes its integer; other text
///   is read as a real (white space around it, a sign, digits with a point and
///   an exponent, single underscores between digits, inf/infinity/nan) and
///   then keyed as a real would be, except that NaN, infinities (also by
///   overflow: "1e400") and whole numbers beyond the 64-bit range give the
///   text itself, untouched; text that does not read ("abc", "0x10", "") is
///   its own key;
/// - bytes are decoded as UTF-8 first (ValueError when they are not UTF-8);
/// - a null Value gives "None"; a list, tuple or mapping its text form.
[[nodiscard]] Category to_stringnumber(const Value& token);
[[nodiscard]] Category to_stringnumber(const Category& token);
[[nodiscard]] Category to_stringnumber(bool token);
[[nodiscard]] Category to_stringnumber(double token);
[[nodiscard]] Category to_stringnumber(std::int64_t token);
[[nodiscard]] Category to_stringnumber(std::string_view token);
[[nodiscard]] inline Category to_stringnumber(const char* token) { return to_stringnumber(std::string_view(token)); }
[[nodiscard]] inline Category to_stringnumber(const std::string& token) {
  return to_stringnumber(std::string_view(token));
}
template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, std::int64_t>)
[[nodiscard]] Category to_stringnumber(T token) {
  return Category(token);  // OverflowError for an unsigned value above INT64_MAX
}
[[nodiscard]] inline Category to_stringnumber(float token) { return to_stringnumber(static_cast<double>(token)); }
/// UTF-8 bytes.
[[nodiscard]] Category to_stringnumber(std::span<const std::uint8_t> token);

// ---------------------------------------------------------------------------
// Missing values

struct DropMissingOptions {
  /// Also drop rows holding +inf or -inf in a real column of `cols`.
  bool treat_infinite_as_missing = false;
};

/// Per row of `df`, 1 when it has no null in any column of `cols`, no NaN in
/// a real column among them (and, on request, no infinity), else 0; empty
/// when every row passes. KeyError "Columns not found: ['age', 'region']"
/// when names are not columns of `df`.
[[nodiscard]] std::vector<std::uint8_t> rows_without_missing(const frame::DataFrame& df,
                                                             const std::vector<std::string>& cols,
                                                             const DropMissingOptions& options = {});

/// The rows of `df` that rows_without_missing keeps, in their order. Empty
/// `cols`: `df` as it is.
[[nodiscard]] frame::DataFrame drop_missing(const frame::DataFrame& df, const std::vector<std::string>& cols,
                                            const DropMissingOptions& options = {});

/// Refuses nulls in the columns of `subset`, and NaN or infinities in the real
/// ones among them, naming every fault in one ValueError: "Missing or invalid
/// values found in required columns; set drop_nulls=True to automatically drop
/// them. Affected: a (NULL), c (NULL), b (NaN), c (±∞)" (nulls first in
/// subset order, then NaN and infinities per real column). A table without
/// rows or an empty subset passes unchecked; otherwise a name that is not a
/// column raises frame::ColumnNotFound. A column named twice counts once.
void assert_no_missing(const frame::DataFrame& df, const std::vector<std::string>& subset);

}  // namespace oru
