#pragma once
// SingletonError: strata that hold a single primary sampling unit, for which
// the design-based variance cannot be estimated.
//
// It has no family code: an error built without a code keeps "ORU_ERROR";
// from_singletons gives "SINGLETON_ERROR".
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "oru/errors/base_errors.hpp"

namespace oru {

/// What the error reads of one singleton stratum. A field left unset is
/// written as "<unknown>" (keys) or 0 (the count).
struct SingletonInfoLike {
  /// The stratum's key value; describes the stratum when stratum_values is unset or empty.
  std::optional<std::string> stratum_key{};
  /// The value of each stratum variable in this stratum (text keys).
  std::optional<ValueDict> stratum_values{};
  /// The key of the stratum's single PSU.
  std::optional<std::string> psu_key{};
  /// The number of rows in the stratum.
  std::optional<std::int64_t> n_observations{};
};

namespace singleton_errors {
ErrorInit from_singletons(const std::vector<SingletonInfoLike>& singletons, std::optional<std::string> where);
}

class SingletonError : public OruError {
 public:
  using OruError::OruError;

  [[nodiscard]] std::string_view type_name() const noexcept override { return "SingletonError"; }
  [[nodiscard]] std::string repr() const override { return full_repr(); }

  /// "N singleton PSU(s) detected" (SINGLETON_ERROR): the detail lists the
  /// first five strata and the three repairs the sample offers; extra holds
  /// every record under "singletons".
  template <std::derived_from<SingletonError> Self = SingletonError>
  static Self from_singletons(const std::vector<SingletonInfoLike>& singletons,
                              std::optional<std::string> where = "singleton_handling") {
    return Self(singleton_errors::from_singletons(singletons, std::move(where)));
  }
};

}  // namespace oru
