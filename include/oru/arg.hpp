#pragma once
// Arg<T>: an argument that can be not given, given as unset, or given a value.
//
// Copy-with-changes operations (Design::update, fill_missing, clone, ...) need
// to tell "leave this field alone" (not given) from "clear this field" (unset).
// `std::optional` has only two states, so those operations take Arg<T>:
//
//   d.update({.stratum = "region"});     // set
//   d.update({.stratum = oru::unset});   // clear
//   d.update({});                        // stratum not given: kept
#include <optional>
#include <type_traits>
#include <utility>

#include "oru/exceptions.hpp"

namespace oru {

/// Marker for "given, as unset".
struct Unset {
  friend constexpr bool operator==(Unset, Unset) noexcept { return true; }
};
inline constexpr Unset unset{};

template <class T>
class Arg {
 public:
  enum class State { NotGiven, Unset, Value };

  constexpr Arg() noexcept = default;
  constexpr Arg(Unset) noexcept : state_(State::Unset) {}  // NOLINT: implicit by design
  constexpr Arg(std::nullopt_t) noexcept : state_(State::Unset) {}  // NOLINT
  template <class U = T,
            std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                 !std::is_same_v<std::decay_t<U>, Arg> &&
                                 !std::is_same_v<std::decay_t<U>, Unset> &&
                                 !std::is_same_v<std::decay_t<U>, std::nullopt_t>,
                             int> = 0>
  constexpr Arg(U&& v) : state_(State::Value), value_(std::forward<U>(v)) {}  // NOLINT

  /// An Arg that is given: the value when `v` holds one, else unset.
  static Arg from_optional(std::optional<T> v) {
    return v ? Arg(std::move(*v)) : Arg(unset);
  }

  [[nodiscard]] constexpr State state() const noexcept { return state_; }
  [[nodiscard]] constexpr bool given() const noexcept { return state_ != State::NotGiven; }
  [[nodiscard]] constexpr bool is_unset() const noexcept { return state_ == State::Unset; }
  [[nodiscard]] constexpr bool has_value() const noexcept { return state_ == State::Value; }

  [[nodiscard]] const T& value() const {
    if (!value_) throw ValueError("Arg holds no value");
    return *value_;
  }

  /// The value to store after applying this argument to `current`:
  /// not given keeps `current`, unset clears it, a value replaces it.
  [[nodiscard]] std::optional<T> apply_to(const std::optional<T>& current) const {
    switch (state_) {
      case State::NotGiven: return current;
      case State::Unset: return std::nullopt;
      case State::Value: return value_;
    }
    return current;
  }

  /// The given state as an optional (unset → nullopt); not given → `fallback`.
  [[nodiscard]] std::optional<T> or_else(std::optional<T> fallback) const { return apply_to(fallback); }

 private:
  State state_ = State::NotGiven;
  std::optional<T> value_;
};

}  // namespace oru
