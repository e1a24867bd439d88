#pragma once
// The changes that Design::update, Design::fill_missing and
// Design::update_rep_weights take, filled with designated initialisers:
//
//   d.update({.stratum = oru::unset, .wgt = "w2"});
//   d.update_rep_weights({.method = oru::EstMethod::BRR, .prefix = "brr_", .n_reps = 4});
#include <cstdint>
#include <string>
#include <vector>

#include "oru/arg.hpp"
#include "oru/core/design.hpp"
#include "oru/core/enumerations.hpp"

namespace oru {

/// Changes for Design::update and Design::fill_missing: each field not given
/// (the default), given as oru::unset, or given a value. wr given as unset
/// means false, its default.
///
///   d.update({.wgt = "w2"});                               // set
///   d.update({.wgt = oru::unset});                         // clear
///   d.update({.psu = std::vector<std::string>{"a", "b"}});  // a tuple of names
struct DesignChanges {
  Arg<std::string> row_index{};
  Arg<NameSpec> stratum{};
  Arg<std::string> wgt{};
  Arg<std::string> prob{};
  Arg<std::string> hit{};
  Arg<std::string> mos{};
  Arg<NameSpec> psu{};
  Arg<NameSpec> ssu{};
  Arg<std::string> pop_size{};
  Arg<bool> wr{};
  Arg<RepWeights> rep_wgts{};
};

/// Changes for Design::update_rep_weights, one per field of RepWeights.
struct RepWeightsChanges {
  /// Unset removes the replicate weights (the other changes are then ignored).
  Arg<EstMethod> method{};
  /// Unset counts as an empty prefix, which RepWeights refuses.
  Arg<std::string> prefix{};
  /// Unset is refused.
  Arg<std::int64_t> n_reps{};
  /// Unset restores the default 0.0.
  Arg<double> fay_coef{};
  /// Unset clears the degrees of freedom.
  Arg<std::int64_t> df{};
  /// Not given: kept while method and n_reps stay the same, dropped otherwise.
  /// Unset clears them.
  Arg<std::vector<double>> rep_coefs{};
};

}  // namespace oru
