#pragma once
// The estimation accessor's internal steps (method resolution, the factorised
// design, a request's prepared arrays, the replicate road), for the
// library's tests; callers of the library reach none of them.
#include <optional>
#include <string>

#include "oru/estimation/base.hpp"

namespace oru::detail {

struct EstimationAccess {
  [[nodiscard]] static EstMethod _resolve_method(const Estimation& e, std::optional<EstMethod> user_method) {
    return e._resolve_method(user_method);
  }
  static const EstimationCache& _get_factorized_design(Estimation& e) { return e._get_factorized_design(); }
  [[nodiscard]] static PreparedRequest _prepare_data_and_design(Estimation& e, const std::optional<std::string>& y,
                                                                const std::optional<std::string>& x,
                                                                const ColumnsArg& by, bool drop_nulls,
                                                                bool with_rep_weights = false) {
    return e._prepare_data_and_design(y, x, by, drop_nulls, with_rep_weights);
  }
  [[nodiscard]] static Estimate _replicate_estimate(Estimation& e, EstMethod method, PopParam param,
                                                    const std::string& y, const ReplicateOptions& options = {}) {
    return e._replicate_estimate(method, param, y, options);
  }
  // The same on an accessor made for the one call (`s.estimation()`).
  [[nodiscard]] static PreparedRequest _prepare_data_and_design(Estimation&& e, const std::optional<std::string>& y,
                                                                const std::optional<std::string>& x,
                                                                const ColumnsArg& by, bool drop_nulls,
                                                                bool with_rep_weights = false) {
    return _prepare_data_and_design(e, y, x, by, drop_nulls, with_rep_weights);
  }
  [[nodiscard]] static Estimate _replicate_estimate(Estimation&& e, EstMethod method, PopParam param,
                                                    const std::string& y, const ReplicateOptions& options = {}) {
    return _replicate_estimate(e, method, param, y, options);
  }
};

}  // namespace oru::detail
