#pragma once
// GLMPred: the result type of a prediction from a fitted survey GLM. The
// prediction itself is not computed yet: a GLMPred holds the fit and the
// table it was asked for.
#include <memory>
#include <optional>

#include "oru/frame/dataframe.hpp"

namespace oru {

class GLMFit;

/// Container for prediction results.
class GLMPred {
 public:
  GLMPred() = default;
  GLMPred(std::shared_ptr<const GLMFit> fit, std::optional<frame::DataFrame> new_data)
      : fit_(std::move(fit)), new_data_(std::move(new_data)) {}

  /// The fit the prediction was asked of (null for an empty record).
  [[nodiscard]] const std::shared_ptr<const GLMFit>& fit() const noexcept { return fit_; }
  /// The table to predict for; unset means the sample's own rows.
  [[nodiscard]] const std::optional<frame::DataFrame>& new_data() const noexcept { return new_data_; }

 private:
  std::shared_ptr<const GLMFit> fit_{};
  std::optional<frame::DataFrame> new_data_{};
};

}  // namespace oru
