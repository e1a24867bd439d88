#pragma once
// Fitted survey GLMs side by side: per term each model's estimate and
// standard error, then a few model statistics per model.
//
//   oru::ModelComparison cmp = oru::compare_models({&m1, &m2}, std::nullopt);
//   std::cout << oru::ui::printing::render_styled_to_str(cmp, 100);
//
// compare() takes a list of objects of one kind (models, prediction records
// or arrays) and hands them to the matching comparison.
#include <iosfwd>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "oru/frame/dataframe.hpp"
#include "oru/regression/glm.hpp"
#include "oru/ui/renderable.hpp"

namespace oru {

/// Container for model comparison results with publication-quality printing.
class ModelComparison {
 public:
  ModelComparison(frame::DataFrame coefs, frame::DataFrame stats, std::vector<std::string> names)
      : coefs_(std::move(coefs)), stats_(std::move(stats)), names_(std::move(names)) {}

  /// "term", then per model "<name>_est" and "<name>_se".
  [[nodiscard]] const frame::DataFrame& coefs() const noexcept { return coefs_; }
  /// "stat", then one column per model.
  [[nodiscard]] const frame::DataFrame& stats() const noexcept { return stats_; }
  [[nodiscard]] const std::vector<std::string>& names() const noexcept { return names_; }

  /// "<ModelComparison: 2 models>"
  [[nodiscard]] std::string repr() const;
  /// The text form is the short representation.
  [[nodiscard]] std::string to_string() const { return repr(); }
  /// One borderless table: estimates over (standard errors), then the statistics.
  [[nodiscard]] console::Renderable render() const;

 private:
  frame::DataFrame coefs_;
  frame::DataFrame stats_;
  std::vector<std::string> names_;
};

std::ostream& operator<<(std::ostream& os, const ModelComparison& c);

/// The default metrics of compare_models.
inline const std::vector<std::string>& default_comparison_metrics() {
  static const std::vector<std::string> m{"n", "aic", "bic", "r_squared_adj"};
  return m;
}

/// Compare multiple fitted GLM models side-by-side. Without names the models
/// are "Model 1", "Model 2", ...; ValueError when the names and the models
/// differ in number, when a name is given twice, or when a model is named
/// "stat" (the label column of the statistics table); ModelError "Model not
/// fitted" for a model that was never fitted. Unknown metrics give missing
/// cells.
[[nodiscard]] ModelComparison compare_models(const std::vector<const GLM*>& models,
                                             const std::optional<std::vector<std::string>>& names,
                                             const std::vector<std::string>& metrics = default_comparison_metrics());

/// Not implemented yet: prints "Comparing <k> Predictions (Not implemented yet)...".
void compare_predictions(const std::vector<const GLMPred*>& preds, const std::optional<std::vector<std::string>>& names);

/// Not implemented yet: does nothing.
void compare_arrays(const std::vector<std::vector<double>>& arrays, const std::optional<std::vector<std::string>>& names);

/// One object to compare.
using Comparable = std::variant<const GLM*, const GLMPred*, std::vector<double>>;

/// The universal comparison: dispatches on the kind of the first object.
/// Models give a comparison; predictions and arrays give nothing. ValueError
/// "No objects provided to compare." for none; TypeError when a model is
/// followed by another kind ("Cannot compare mixed types. All objects must be
/// GLM instances.") or a prediction by another kind ("All objects must be
/// GLMPred instances.").
std::optional<ModelComparison> compare(const std::vector<Comparable>& objects,
                                       const std::optional<std::vector<std::string>>& names = std::nullopt,
                                       const std::vector<std::string>& metrics = default_comparison_metrics());

/// The same for models only.
[[nodiscard]] ModelComparison compare(const std::vector<const GLM*>& models,
                                      const std::optional<std::vector<std::string>>& names = std::nullopt,
                                      const std::vector<std::string>& metrics = default_comparison_metrics());

}  // namespace oru
