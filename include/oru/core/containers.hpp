#pragma once
// Test-statistic records: a statistic with its reference distribution's
// degrees of freedom and its p-value. Immutable values; fields keep the kind
// they were given (an integer stays an integer, a real a real).
//
// Equality and hashing compare numbers by value, so df = 1 equals df = 1.0.
// Records of different types never compare equal (they are different types).
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "oru/category.hpp"

namespace oru {

/// A chi-square statistic.
class ChiSquare {
 public:
  ChiSquare(Number df, Number value, Number p_value) noexcept : df_(df), value_(value), p_value_(p_value) {}

  [[nodiscard]] const Number& df() const noexcept { return df_; }
  [[nodiscard]] const Number& value() const noexcept { return value_; }
  [[nodiscard]] const Number& p_value() const noexcept { return p_value_; }

  /// ChiSquare(df=1, value=0.0, p_value=1.0)
  [[nodiscard]] std::string repr() const;
  [[nodiscard]] std::string to_string() const { return repr(); }
  /// {"df": …, "value": …, "p_value": …}
  [[nodiscard]] nlohmann::ordered_json to_dict() const;

  friend bool operator==(const ChiSquare& a, const ChiSquare& b) noexcept;
  [[nodiscard]] std::size_t hash() const noexcept;

 private:
  Number df_;
  Number value_;
  Number p_value_;
};

/// An F statistic with numerator and denominator degrees of freedom.
class FDist {
 public:
  FDist(Number df_num, Number df_den, Number value, Number p_value) noexcept
      : df_num_(df_num), df_den_(df_den), value_(value), p_value_(p_value) {}

  [[nodiscard]] const Number& df_num() const noexcept { return df_num_; }
  [[nodiscard]] const Number& df_den() const noexcept { return df_den_; }
  [[nodiscard]] const Number& value() const noexcept { return value_; }
  [[nodiscard]] const Number& p_value() const noexcept { return p_value_; }

  /// FDist(df_num=3, df_den=40.7, value=2.5, p_value=0.07)
  [[nodiscard]] std::string repr() const;
  [[nodiscard]] std::string to_string() const { return repr(); }
  /// {"df_num": …, "df_den": …, "value": …, "p_value": …}
  [[nodiscard]] nlohmann::ordered_json to_dict() const;

  friend bool operator==(const FDist& a, const FDist& b) noexcept;
  [[nodiscard]] std::size_t hash() const noexcept;

 private:
  Number df_num_;
  Number df_den_;
  Number value_;
  Number p_value_;
};

/// A t statistic.
class TDist {
 public:
  TDist(Number df, Number value, Number p_value) noexcept : df_(df), value_(value), p_value_(p_value) {}

  [[nodiscard]] const Number& df() const noexcept { return df_; }
  [[nodiscard]] const Number& value() const noexcept { return value_; }
  [[nodiscard]] const Number& p_value() const noexcept { return p_value_; }

  /// TDist(df=12, value=-1.5, p_value=0.16)
  [[nodiscard]] std::string repr() const;
  [[nodiscard]] std::string to_string() const { return repr(); }
  /// {"df": …, "value": …, "p_value": …}
  [[nodiscard]] nlohmann::ordered_json to_dict() const;

  friend bool operator==(const TDist& a, const TDist& b) noexcept;
  [[nodiscard]] std::size_t hash() const noexcept;

 private:
  Number df_;
  Number value_;
  Number p_value_;
};

std::ostream& operator<<(std::ostream& os, const ChiSquare& r);
std::ostream& operator<<(std::ostream& os, const FDist& r);
std::ostream& operator<<(std::ostream& os, const TDist& r);

}  // namespace oru

template <>
struct std::hash<oru::ChiSquare> {
  std::size_t operator()(const oru::ChiSquare& r) const noexcept { return r.hash(); }
};
template <>
struct std::hash<oru::FDist> {
  std::size_t operator()(const oru::FDist& r) const noexcept { return r.hash(); }
};
template <>
struct std::hash<oru::TDist> {
  std::size_t operator()(const oru::TDist& r) const noexcept { return r.hash(); }
};
